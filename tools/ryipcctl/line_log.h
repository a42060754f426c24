// line_log.h — lines on standard output, whole even when threads log at
// once.
#ifndef RYIPC_TOOLS_RYIPCCTL_LINE_LOG_H_
#define RYIPC_TOOLS_RYIPCCTL_LINE_LOG_H_

#include <cstdio>
#include <mutex>

namespace ryipcctl {

class LineLog {
 public:
  // Line prints one line (printf format, no line break in it) and flushes,
  // so a reader of the pipe sees it at once.
  template <typename... Args>
  void Line(const char* format, Args... args) {
    std::lock_guard<std::mutex> lock(lock_);
    std::printf(format, args...);
    std::printf("\n");
    std::fflush(stdout);
  }

 private:
  std::mutex lock_;
};

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_LINE_LOG_H_
