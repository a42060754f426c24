// ryipc/handle.hpp — owners of what the client and the server hold: a
// kernel HANDLE, an event, and a privacy key that is wiped when it goes;
// the lock guards and the longest wait both sides take.
// Part of ryipc.hpp; include that.
#ifndef RYIPC_HANDLE_HPP_
#define RYIPC_HANDLE_HPP_

#include <windows.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <system_error>
#include <utility>

#include "ryipc.h"
#include "ryipc/bytes.hpp"
#include "ryipc/error.hpp"

namespace ryipc {

// The longest wait that options take: 2^32 - 2 ms (about 49.7 days), the
// longest finite wait of the system's own time-outs.
inline constexpr std::chrono::milliseconds max_wait{0xFFFFFFFEll};

// unique_handle owns one kernel HANDLE and closes it with CloseHandle when
// it goes. Null and INVALID_HANDLE_VALUE both mean "none", since the
// system returns either for a failure. Closing keeps the thread's last
// error, so a failure can still be reported after its owners have run.
// Move-only; one owner is not to be used from two threads at once.
class unique_handle {
 public:
  constexpr unique_handle() noexcept = default;
  // Takes ownership of `handle` (which may be null or INVALID_HANDLE_VALUE).
  explicit unique_handle(HANDLE handle) noexcept : handle_(handle) {}
  unique_handle(unique_handle&& other) noexcept : handle_(other.release()) {}
  unique_handle& operator=(unique_handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;
  ~unique_handle() { reset(); }

  // valid: a handle is held (neither null nor INVALID_HANDLE_VALUE).
  bool valid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const noexcept { return valid(); }
  // get is the handle as it was given, INVALID_HANDLE_VALUE included.
  HANDLE get() const noexcept { return handle_; }
  // release gives the handle up without closing it; the owner is empty.
  [[nodiscard]] HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
  // reset closes the handle held, if any, and owns `handle` instead.
  void reset(HANDLE handle = nullptr) noexcept {
    if (handle == handle_) return;
    const DWORD error = ::GetLastError();
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
    ::SetLastError(error);
  }

 private:
  HANDLE handle_ = nullptr;
};

// unique_event owns an unnamed event object: a stop or cancel signal to
// hand to ryipc (a client call's cancel_event, a server's stop). A default
// one holds no event; set, reset and is_set on it fail with 6.
// set and reset may be called from any thread; the owner itself is
// move-only.
class unique_event {
 public:
  enum class reset_mode {
    manual,     // stays set until reset: every waiter sees it
    automatic,  // one waiter sees it, which resets it
  };

  unique_event() noexcept = default;

  // create makes a new event, set or not. Fails with the system's code.
  static unique_event create(reset_mode mode, bool initially_set, std::error_code& ec) noexcept {
    unique_event event;
    event.handle_.reset(::CreateEventW(nullptr, mode == reset_mode::manual ? TRUE : FALSE,
                                       initially_set ? TRUE : FALSE, nullptr));
    ec = event.handle_ ? std::error_code() : last_error();
    return event;
  }
  static unique_event create(reset_mode mode = reset_mode::manual, bool initially_set = false) {
    std::error_code ec;
    unique_event event = create(mode, initially_set, ec);
    detail::throw_if(ec, "ryipc::unique_event::create");
    return event;
  }

  // set signals the event; reset clears it.
  void set(std::error_code& ec) const noexcept {
    ec = !handle_                         ? make_error_code(ERROR_INVALID_HANDLE)
         : ::SetEvent(handle_.get()) != 0 ? std::error_code()
                                          : last_error();
  }
  void set() const {
    std::error_code ec;
    set(ec);
    detail::throw_if(ec, "ryipc::unique_event::set");
  }
  void reset(std::error_code& ec) const noexcept {
    ec = !handle_                           ? make_error_code(ERROR_INVALID_HANDLE)
         : ::ResetEvent(handle_.get()) != 0 ? std::error_code()
                                            : last_error();
  }
  void reset() const {
    std::error_code ec;
    reset(ec);
    detail::throw_if(ec, "ryipc::unique_event::reset");
  }
  // is_set looks without waiting (an automatic event that is set is reset
  // by the look); false for an owner without an event.
  bool is_set() const noexcept {
    return handle_ && ::WaitForSingleObject(handle_.get(), 0) == WAIT_OBJECT_0;
  }

  // get is the event's handle, to wait on or to pass to an export; null
  // for an owner without one.
  HANDLE get() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return handle_.valid(); }

 private:
  unique_handle handle_;
};

namespace detail {

// srw_exclusive and srw_shared hold a slim reader/writer lock for one
// scope.
class srw_exclusive {
 public:
  explicit srw_exclusive(SRWLOCK& lock) noexcept : lock_(lock) {
    ::AcquireSRWLockExclusive(&lock_);
  }
  ~srw_exclusive() { ::ReleaseSRWLockExclusive(&lock_); }
  srw_exclusive(const srw_exclusive&) = delete;
  srw_exclusive& operator=(const srw_exclusive&) = delete;

 private:
  SRWLOCK& lock_;
};
class srw_shared {
 public:
  explicit srw_shared(SRWLOCK& lock) noexcept : lock_(lock) { ::AcquireSRWLockShared(&lock_); }
  ~srw_shared() { ::ReleaseSRWLockShared(&lock_); }
  srw_shared(const srw_shared&) = delete;
  srw_shared& operator=(const srw_shared&) = delete;

 private:
  SRWLOCK& lock_;
};

// secure_wipe writes zeros through a volatile pointer, so the compiler
// cannot drop the stores as dead, even right before the memory is freed.
inline void secure_wipe(void* data, std::size_t size) noexcept {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  while (size-- != 0) *bytes++ = 0;
}

}  // namespace detail

// key is a privacy key: the 16 bytes of AES-128 that both ends of a
// connection set (see client::set_key). Every key wipes its bytes when it is
// destroyed, and a key moved from is wiped at once, so copies do not linger
// in freed memory. Copyable: each copy wipes its own bytes. Nothing prints
// a key. The bytes are read with data(); a default key is 16 zero bytes.
class key {
 public:
  static constexpr std::size_t size_bytes = RYIPC_KEY_SIZE;

  key() noexcept = default;
  explicit key(const std::array<unsigned char, size_bytes>& bytes) noexcept {
    assign(bytes.data());
  }
  explicit key(const std::array<std::byte, size_bytes>& bytes) noexcept { assign(bytes.data()); }
  explicit key(const unsigned char (&bytes)[size_bytes]) noexcept { assign(bytes); }

  // from_bytes takes a key from exactly 16 bytes; any other size fails with
  // 87 (and gives a zero key).
  static key from_bytes(bytes_view bytes, std::error_code& ec) noexcept {
    key result;
    if (bytes.size() != size_bytes || bytes.data() == nullptr) {
      ec = make_error_code(ERROR_INVALID_PARAMETER);
      return result;
    }
    result.assign(bytes.data());
    ec.clear();
    return result;
  }
  static key from_bytes(bytes_view bytes) {
    std::error_code ec;
    key result = from_bytes(bytes, ec);
    detail::throw_if(ec, "ryipc::key::from_bytes");
    return result;
  }

  key(const key& other) noexcept { assign(other.bytes_); }
  key& operator=(const key& other) noexcept {
    if (this != &other) assign(other.bytes_);
    return *this;
  }
  key(key&& other) noexcept {
    assign(other.bytes_);
    other.wipe();
  }
  key& operator=(key&& other) noexcept {
    if (this != &other) {
      assign(other.bytes_);
      other.wipe();
    }
    return *this;
  }
  ~key() { wipe(); }

  // data is the key's 16 bytes, as RyIpcSetClientPrivacy takes them.
  const BYTE* data() const noexcept { return bytes_; }
  static constexpr std::size_t size() noexcept { return size_bytes; }
  // wipe sets every byte to zero.
  void wipe() noexcept { detail::secure_wipe(bytes_, sizeof bytes_); }

 private:
  void assign(const void* bytes) noexcept {
    const auto* from = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size_bytes; ++i) bytes_[i] = from[i];
  }

  BYTE bytes_[size_bytes] = {};
};

}  // namespace ryipc

#endif  // RYIPC_HANDLE_HPP_
