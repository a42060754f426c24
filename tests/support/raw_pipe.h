// raw_pipe.h — hand-driven ends of a named pipe, server or client, for
// tests that check the bytes on the wire and play peers that misbehave.
#ifndef RYIPC_TESTS_SUPPORT_RAW_PIPE_H_
#define RYIPC_TESTS_SUPPORT_RAW_PIPE_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "support/test_support.h"

namespace testsupport {

// RawHeader mirrors the 20-byte frame header, written out by hand here so
// the tests do not trust the library's own definition.
#pragma pack(push, 1)
struct RawHeader {
  std::uint16_t version;
  std::uint16_t flags;
  std::uint32_t code;
  std::uint32_t sizeOrStatus;    // request: requestSize; reply: status
  std::uint32_t capacityOrSize;  // request: replyCapacity; reply: replySize
  std::uint32_t crc;
};
#pragma pack(pop)
static_assert(sizeof(RawHeader) == 20, "frame header size");

// ReferenceCrc32 is a bitwise CRC-32 (reflected 0xEDB88320, start and final
// complement), independent of the library's.
std::uint32_t ReferenceCrc32(const void* data, std::size_t size,
                             std::uint32_t running = 0xFFFFFFFFu);

// FrameCrc is the checksum of a header (crc field taken as 0) and payload.
std::uint32_t FrameCrc(RawHeader header, const void* payload, std::size_t size);

// RawServerPipe is one server instance "\\.\pipe\<name>" with the modes the
// library's servers use (message type, byte reads), driven synchronously:
// every operation blocks, so it runs on a thread of the test.
class RawServerPipe {
 public:
  explicit RawServerPipe(const std::wstring& name, DWORD maxInstances = 1);
  ~RawServerPipe();
  RawServerPipe(const RawServerPipe&) = delete;
  RawServerPipe& operator=(const RawServerPipe&) = delete;

  bool IsValid() const { return pipe_ != INVALID_HANDLE_VALUE; }
  // Close closes the instance now, as a server that goes away does.
  void Close();
  HANDLE Get() const { return pipe_; }
  // Accept waits for a client; a client that came first counts too.
  bool Accept();
  // Read reads exactly `size` bytes; false when the pipe fails first.
  bool Read(void* buffer, DWORD size);
  bool Write(const void* buffer, DWORD size);
  // ReadFrame reads a header and the payload it announces as a request.
  bool ReadFrame(RawHeader& header, Bytes& payload);
  // WriteReply writes a reply header (crc computed unless `crc` is given)
  // followed by `payload` as it stands.
  bool WriteReply(RawHeader header, const Bytes& payload, const std::uint32_t* crc = nullptr);

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

// RawClientPipe is a client end opened on "\\.\pipe\<name>" for synchronous
// I/O (byte reads), as a hand-played client of a library server.
class RawClientPipe {
 public:
  explicit RawClientPipe(const std::wstring& name);
  ~RawClientPipe();
  RawClientPipe(const RawClientPipe&) = delete;
  RawClientPipe& operator=(const RawClientPipe&) = delete;

  bool IsValid() const { return pipe_ != INVALID_HANDLE_VALUE; }
  void Close();
  HANDLE Get() const { return pipe_; }
  // Read reads exactly `size` bytes; false when the pipe fails first.
  bool Read(void* buffer, DWORD size);
  bool Write(const void* buffer, DWORD size);
  // WriteRequest writes a request header (crc computed over it and `payload`
  // unless `crc` is given) followed by `payload` as it stands.
  bool WriteRequest(RawHeader header, const Bytes& payload, const std::uint32_t* crc = nullptr);
  // ReadFrame reads a header and the payload it announces as a reply.
  bool ReadFrame(RawHeader& header, Bytes& payload);
  // Available returns the bytes waiting to be read (PeekNamedPipe), or -1
  // when the peek fails.
  long long Available() const;

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_RAW_PIPE_H_
