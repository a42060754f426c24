// last_error.h — the thread's last error across clean-up, and failing with
// a code.
#ifndef RYIPC_SRC_DLL_CORE_LAST_ERROR_H_
#define RYIPC_SRC_DLL_CORE_LAST_ERROR_H_

#include <windows.h>

namespace ryipc {

// KeepLastError reads the thread's last error when it is built and sets it
// again when it goes out of scope, so that clean-up between the two (which
// may call the system) cannot overwrite the code of the failure it follows.
class KeepLastError {
 public:
  KeepLastError() noexcept : saved_(::GetLastError()) {}
  ~KeepLastError() { ::SetLastError(saved_); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  DWORD saved_;
};

// Fail sets `error` as the thread's last error and returns the failure
// value of Result (false, 0, null).
template <typename Result = bool>
Result Fail(DWORD error) noexcept {
  ::SetLastError(error);
  return Result{};
}

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CORE_LAST_ERROR_H_
