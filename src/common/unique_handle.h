// unique_handle.h — the one owner of a kernel HANDLE for the programs around
// the library (the tests and ryipcctl), which do not see its internal
// headers.
#ifndef RYIPC_SRC_COMMON_UNIQUE_HANDLE_H_
#define RYIPC_SRC_COMMON_UNIQUE_HANDLE_H_

#include <windows.h>

#include <utility>

namespace ryipc {

// UniqueHandle owns one kernel HANDLE and closes it when it goes out of
// scope. Both null and INVALID_HANDLE_VALUE mean "no handle", since the
// system returns either for a failure. Closing keeps the thread's last
// error, so a failure can be reported after its owners have run.
class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  bool IsValid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // Get is the handle as it was given, INVALID_HANDLE_VALUE included.
  HANDLE Get() const noexcept { return handle_; }
  // Release gives the handle up without closing it; the owner is empty.
  [[nodiscard]] HANDLE Release() noexcept { return std::exchange(handle_, nullptr); }

  // Reset closes the handle held (if any) and owns `handle` instead.
  void Reset(HANDLE handle = nullptr) noexcept {
    if (handle == handle_) return;
    const DWORD error = ::GetLastError();
    if (IsValid()) ::CloseHandle(handle_);
    handle_ = handle;
    ::SetLastError(error);
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace ryipc

#endif  // RYIPC_SRC_COMMON_UNIQUE_HANDLE_H_
