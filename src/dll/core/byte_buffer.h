// byte_buffer.h — an owner of a heap block of payload bytes that wipes the
// block before freeing it when its bytes are secret.
#ifndef RYIPC_SRC_DLL_CORE_BYTE_BUFFER_H_
#define RYIPC_SRC_DLL_CORE_BYTE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "core/wipe.h"

namespace ryipc {

// ByteBuffer owns a heap block of bytes, or none. A block allocated as
// secret (it will hold decrypted or still unencrypted payload) is wiped
// before it is freed, whichever way its owner goes.
class ByteBuffer {
 public:
  ByteBuffer() noexcept = default;
  ~ByteBuffer() { Reset(); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Allocate replaces the block with a new one of `size` bytes, not
  // initialised; none for a size of 0. Returns false, with no block, when
  // memory is short.
  bool Allocate(std::size_t size, bool secret) noexcept {
    Reset();
    if (size == 0) return true;
    bytes_ = new (std::nothrow) std::uint8_t[size];
    if (bytes_ == nullptr) return false;
    size_ = size;
    secret_ = secret;
    return true;
  }

  // Get is the block's first byte; null when there is none.
  std::uint8_t* Get() const noexcept { return bytes_; }
  std::size_t Size() const noexcept { return size_; }

  // Reset wipes a secret block and frees it.
  void Reset() noexcept {
    if (bytes_ == nullptr) return;
    if (secret_) WipeMemory(bytes_, size_);
    delete[] std::exchange(bytes_, nullptr);
    size_ = 0;
    secret_ = false;
  }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
  bool secret_ = false;
};

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CORE_BYTE_BUFFER_H_
