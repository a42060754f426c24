// raw_pipe.cpp — see raw_pipe.h.
#include "support/raw_pipe.h"

namespace testsupport {
namespace {

bool ReadExactly(HANDLE pipe, void* buffer, DWORD size) {
  auto* at = static_cast<std::uint8_t*>(buffer);
  while (size != 0) {
    DWORD read = 0;
    if (!::ReadFile(pipe, at, size, &read, nullptr) || read == 0) return false;
    at += read;
    size -= read;
  }
  return true;
}

bool WriteAll(HANDLE pipe, const void* buffer, DWORD size) {
  DWORD written = 0;
  return size == 0 || (::WriteFile(pipe, buffer, size, &written, nullptr) && written == size);
}

}  // namespace

std::uint32_t ReferenceCrc32(const void* data, std::size_t size, std::uint32_t running) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    running ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) running = (running >> 1) ^ (0xEDB88320u & (0u - (running & 1)));
  }
  return running;
}

std::uint32_t FrameCrc(RawHeader header, const void* payload, std::size_t size) {
  header.crc = 0;
  return ~ReferenceCrc32(payload, size, ReferenceCrc32(&header, sizeof header));
}

RawServerPipe::RawServerPipe(const std::wstring& name, DWORD maxInstances) {
  const std::wstring path = L"\\\\.\\pipe\\" + name;
  pipe_ = ::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT, maxInstances,
                             4096, 4096, 5000, nullptr);
}

RawServerPipe::~RawServerPipe() { Close(); }

void RawServerPipe::Close() {
  if (IsValid()) ::CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
}

bool RawServerPipe::Accept() {
  return ::ConnectNamedPipe(pipe_, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
}

bool RawServerPipe::Read(void* buffer, DWORD size) { return ReadExactly(pipe_, buffer, size); }

bool RawServerPipe::Write(const void* buffer, DWORD size) { return WriteAll(pipe_, buffer, size); }

bool RawServerPipe::ReadFrame(RawHeader& header, Bytes& payload) {
  if (!Read(&header, sizeof header)) return false;
  payload.value.resize(header.sizeOrStatus);
  return payload.value.empty() || Read(payload.value.data(), header.sizeOrStatus);
}

bool RawServerPipe::WriteReply(RawHeader header, const Bytes& payload, const std::uint32_t* crc) {
  header.crc = crc != nullptr ? *crc : FrameCrc(header, payload.value.data(), payload.value.size());
  return Write(&header, sizeof header) &&
         Write(payload.value.data(), static_cast<DWORD>(payload.value.size()));
}

RawClientPipe::RawClientPipe(const std::wstring& name) {
  const std::wstring path = L"\\\\.\\pipe\\" + name;
  pipe_ = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr);
}

RawClientPipe::~RawClientPipe() { Close(); }

void RawClientPipe::Close() {
  if (IsValid()) ::CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
}

bool RawClientPipe::Read(void* buffer, DWORD size) { return ReadExactly(pipe_, buffer, size); }

bool RawClientPipe::Write(const void* buffer, DWORD size) { return WriteAll(pipe_, buffer, size); }

bool RawClientPipe::WriteRequest(RawHeader header, const Bytes& payload, const std::uint32_t* crc) {
  header.crc = crc != nullptr ? *crc : FrameCrc(header, payload.value.data(), payload.value.size());
  return Write(&header, sizeof header) &&
         Write(payload.value.data(), static_cast<DWORD>(payload.value.size()));
}

bool RawClientPipe::ReadFrame(RawHeader& header, Bytes& payload) {
  if (!Read(&header, sizeof header)) return false;
  payload.value.resize(header.capacityOrSize);
  return payload.value.empty() || Read(payload.value.data(), header.capacityOrSize);
}

long long RawClientPipe::Available() const {
  DWORD available = 0;
  if (!::PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return -1;
  return available;
}

}  // namespace testsupport
