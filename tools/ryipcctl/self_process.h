// self_process.h — this program started again as a child, or a ryipcctl of
// the other width in its place: the servers of `bench --processes` and of
// `demo`.
#ifndef RYIPC_TOOLS_RYIPCCTL_SELF_PROCESS_H_
#define RYIPC_TOOLS_RYIPCCTL_SELF_PROCESS_H_

#include <windows.h>

#include <optional>
#include <string>

#include "unique_handle.h"

namespace ryipcctl {

// SelfProcess owns the process handle of a running copy of this program
// (or of the ryipcctl that stands in for it).
class SelfProcess {
 public:
  // Destroying it closes the handle; the child runs on.
  bool IsValid() const { return process_.IsValid(); }
  HANDLE Get() const { return process_.Get(); }
  // Wait waits for the child's end; false when it still runs after
  // `timeoutMs`.
  bool Wait(DWORD timeoutMs) const;

 private:
  friend SelfProcess SpawnProgram(const std::wstring&, const std::wstring&,
                                  const std::optional<std::string>&, bool);
  ryipc::UniqueHandle process_;
};

// SpawnSelf starts this program with `arguments` (already quoted as they
// go on the command line, which everyone on the machine can read: never a
// secret). `input`, when given, is what the child reads on standard input,
// the road for a key; else the child shares this one's. `quiet` sends the
// child's standard output to NUL. An invalid result when it cannot start.
SelfProcess SpawnSelf(const std::wstring& arguments, const std::optional<std::string>& input,
                      bool quiet);

// SpawnProgram is SpawnSelf for the program at `path`.
SelfProcess SpawnProgram(const std::wstring& path, const std::wstring& arguments,
                         const std::optional<std::string>& input, bool quiet);

// ThisWidth is the pointer width of this program, in bits.
constexpr int ThisWidth() { return 8 * static_cast<int>(sizeof(void*)); }

// ProcessWidth is the pointer width, in bits, of the running `process`, as
// the system reports it; 0 when it cannot tell.
int ProcessWidth(HANDLE process);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_SELF_PROCESS_H_
