// raw_pipe.h — a hand-driven end of a named pipe, server or client, for
// tests that check the bytes on the wire and play peers that misbehave.
#ifndef RYIPC_TESTS_SUPPORT_RAW_PIPE_H_
#define RYIPC_TESTS_SUPPORT_RAW_PIPE_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "support/bytes.h"
#include "support/reference_frame.h"
#include "unique_handle.h"

namespace testsupport {

// Which end a RawPipe is. The server end reads requests and writes
// replies; the client end the other way round.
enum class PipeEnd { kServer, kClient };
constexpr PipeEnd kServerEnd = PipeEnd::kServer;
constexpr PipeEnd kClientEnd = PipeEnd::kClient;

// RawPipe is one end of the pipe "\\.\pipe\<name>", driven synchronously
// (every operation blocks, so it runs on a thread of the test). The server
// end is a new instance with the modes the library's servers use (message
// type, byte reads, up to `maxInstances`); the client end opens the pipe.
class RawPipe {
 public:
  RawPipe(PipeEnd end, const std::wstring& name, DWORD maxInstances = 1);

  bool IsValid() const { return pipe_.IsValid(); }
  // Close closes the end now, as a peer that goes away does.
  void Close();
  HANDLE Get() const { return pipe_.Get(); }
  // Accept (server end) waits for a client; a client that came first
  // counts too.
  bool Accept();
  // Read reads exactly `size` bytes; false when the pipe fails first.
  bool Read(void* buffer, DWORD size);
  bool Write(const void* buffer, DWORD size);
  // ReadFrame reads a header and the payload it announces: a request's on
  // the server end, a reply's on the client end.
  bool ReadFrame(RawHeader& header, Bytes& payload);
  // WriteFrame writes a header (crc computed over it and `payload` unless
  // `crc` is given) followed by `payload` as it stands.
  bool WriteFrame(RawHeader header, const Bytes& payload, const std::uint32_t* crc = nullptr);
  // Available returns the bytes waiting to be read (PeekNamedPipe), or -1
  // when the peek fails.
  long long Available() const;

 private:
  PipeEnd end_;
  ryipc::UniqueHandle pipe_;
};

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_RAW_PIPE_H_
