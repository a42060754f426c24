// payload_reference.h — what the payload tests (and the fuzzer on the build
// machine) work out without the library: a frame's CRC-32 bit by bit (the
// support's reference frame, for the library's header type), and payloads
// in heap blocks of exactly their size.
#ifndef RYIPC_TESTS_UNIT_PROTOCOL_PAYLOAD_REFERENCE_H_
#define RYIPC_TESTS_UNIT_PROTOCOL_PAYLOAD_REFERENCE_H_

#include <cstdint>
#include <cstring>
#include <memory>

#include "protocol/frame.h"
#include "support/bytes.h"
#include "support/reference_frame.h"

namespace payloadtest {

// BitwiseCrc is testsupport::FrameCrc of `header` (its crc field taken as
// 0) followed by `plaintext`: the library's header is read as the bytes it
// puts on the wire.
inline std::uint32_t BitwiseCrc(const ryipc::MessageHeader& header,
                                const testsupport::Bytes& plaintext) {
  static_assert(sizeof header == sizeof(testsupport::RawHeader), "one header on the wire");
  testsupport::RawHeader raw;
  std::memcpy(&raw, &header, sizeof raw);
  return testsupport::FrameCrc(raw, plaintext.value.data(), plaintext.value.size());
}

// ExactBlock holds a payload in a heap block of exactly its size, so that
// the sanitizer build catches a read or write past it; null when empty, as
// the library's receive buffers are.
class ExactBlock {
 public:
  explicit ExactBlock(const testsupport::Bytes& bytes)
      : size_(static_cast<std::uint32_t>(bytes.value.size())) {
    if (size_ != 0) {
      bytes_.reset(new std::uint8_t[size_]);
      std::memcpy(bytes_.get(), bytes.value.data(), size_);
    }
  }
  std::uint8_t* Data() const { return bytes_.get(); }
  std::uint32_t Size() const { return size_; }
  testsupport::Bytes Contents() const { return testsupport::Bytes(bytes_.get(), size_); }

 private:
  std::uint32_t size_;
  std::unique_ptr<std::uint8_t[]> bytes_;
};

}  // namespace payloadtest

#endif  // RYIPC_TESTS_UNIT_PROTOCOL_PAYLOAD_REFERENCE_H_
