// raw_pipe.cpp — see raw_pipe.h.
#include "support/raw_pipe.h"

#include "support/pipe_names.h"

namespace testsupport {

// Drives one pipe end with blocking calls, framing each message as a header followed by its
// payload. ReadFrame and WriteFrame are built on Read and Write, which succeed only if the full
// size was transferred. The constructor does not report failure, so check IsValid first.
RawPipe::RawPipe(PipeEnd end, const std::wstring& name, DWORD maxInstances) : end_(end) {
  const std::wstring path = PipePath(name);
  pipe_.Reset(end == PipeEnd::kServer
                  ? ::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                       maxInstances, 4096, 4096, 5000, nullptr)
                  : ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
}

void RawPipe::Close() { pipe_.Reset(INVALID_HANDLE_VALUE); }

bool RawPipe::Accept() {
  // A client that connected between creation and this call makes ConnectNamedPipe fail with
  // ERROR_PIPE_CONNECTED, which still means connected.
  return ::ConnectNamedPipe(pipe_.Get(), nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
}

bool RawPipe::Read(void* buffer, DWORD size) {
  auto* at = static_cast<std::uint8_t*>(buffer);
  // One ReadFile may return less than asked: 8 bytes can arrive as 3 and then 5.
  while (size != 0) {
    DWORD read = 0;
    if (!::ReadFile(pipe_.Get(), at, size, &read, nullptr) || read == 0) return false;
    at += read;
    size -= read;
  }
  return true;
}

bool RawPipe::Write(const void* buffer, DWORD size) {
  DWORD written = 0;
  // Size 0 skips WriteFile, which on a message-type pipe would send an empty message.
  return size == 0 ||
         (::WriteFile(pipe_.Get(), buffer, size, &written, nullptr) && written == size);
}

bool RawPipe::ReadFrame(RawHeader& header, Bytes& payload) {
  if (!Read(&header, sizeof header)) return false;
  // The payload length sits in a different header field for requests and replies.
  const DWORD size = end_ == PipeEnd::kServer ? header.sizeOrStatus : header.capacityOrSize;
  payload.value.resize(size);
  return payload.value.empty() || Read(payload.value.data(), size);
}

bool RawPipe::WriteFrame(RawHeader header, const Bytes& payload, const std::uint32_t* crc) {
  header.crc = crc != nullptr ? *crc : FrameCrc(header, payload.value.data(), payload.value.size());
  return Write(&header, sizeof header) &&
         Write(payload.value.data(), static_cast<DWORD>(payload.value.size()));
}

long long RawPipe::Available() const {
  DWORD available = 0;
  // -1 keeps a failed peek apart from an empty pipe, which gives 0.
  if (!::PeekNamedPipe(pipe_.Get(), nullptr, 0, nullptr, &available, nullptr)) return -1;
  return available;
}

}  // namespace testsupport
