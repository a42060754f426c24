// scoped.h — owners of kernel handles and of blocks the system allocated.
#ifndef RYIPC_SRC_DLL_CORE_SCOPED_H_
#define RYIPC_SRC_DLL_CORE_SCOPED_H_

#include <windows.h>

#include <memory>
#include <utility>

#include "core/last_error.h"

namespace ryipc {

// ScopedHandle owns one kernel HANDLE and closes it when it goes out of
// scope. Both null and INVALID_HANDLE_VALUE mean "no handle". Closing keeps
// the thread's last error, so a failure path can set its error and still let
// its owners run.
class ScopedHandle {
 public:
  ScopedHandle() noexcept = default;
  explicit ScopedHandle(HANDLE handle) noexcept : handle_(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Take()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    Reset(other.Take());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { Reset(); }

  bool IsValid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const noexcept { return handle_; }
  [[nodiscard]] HANDLE Take() noexcept { return std::exchange(handle_, nullptr); }

  void Reset(HANDLE handle = nullptr) noexcept {
    if (handle == handle_) return;
    const KeepLastError keep;
    if (IsValid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// LocalFreeDeleter frees a block with LocalFree, keeping the last error.
struct LocalFreeDeleter {
  void operator()(void* block) const noexcept {
    const KeepLastError keep;
    ::LocalFree(block);
  }
};

// ScopedLocalMemory owns a block that the system allocated for the caller
// (a SID, a security descriptor) and frees it with LocalFree; null is no
// block.
template <typename T = void>
using ScopedLocalMemory = std::unique_ptr<T, LocalFreeDeleter>;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CORE_SCOPED_H_
