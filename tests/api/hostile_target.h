// hostile_target.h — what the hostile-peer tests and their target server
// (a peer process, hostile_target_peer.cpp) agree on: the target's handler
// rule, its census request and report, its events and its exit codes.
#ifndef RYIPC_TESTS_API_HOSTILE_TARGET_H_
#define RYIPC_TESTS_API_HOSTILE_TARGET_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "support/frame_model.h"
#include "support/pipe_names.h"

namespace hostile {

// The target's handler echoes a request that fits the reply capacity. One
// that does not is refused with ERROR_INSUFFICIENT_BUFFER after the handler
// has written and reported as much of it as fits, which the server must
// drop: a refusal carries no payload. The census code alone is answered
// with a CensusReport.
inline testsupport::HandlerAnswer EchoRule(DWORD, const testsupport::Bytes& request,
                                           DWORD replyCapacity) {
  if (request.value.size() > replyCapacity) {
    return {ERROR_INSUFFICIENT_BUFFER, testsupport::Bytes(request.value.data(), replyCapacity)};
  }
  return {ERROR_SUCCESS, request};
}

// A code that no attack sends; it asks for the census.
constexpr DWORD kCensusCode = 0x00CE05A5;

// CensusReport is the target's view of itself, taken in its handler.
#pragma pack(push, 4)
struct CensusReport {
  std::uint32_t connections;     // open right now, the census's own included
  std::uint32_t handles;         // open handles of the process
  std::uint64_t privateBytes;    // its commit charge (PagefileUsage)
  std::uint32_t acceptFailures;  // RyIpcWaitForConnect failures other than the stop
  std::uint32_t threadFailures;  // connections closed for want of a thread
  // The accept loop's calls of RyIpcWaitForConnect so far, and whether it
  // is inside one: a count is steady only while it waits there, since the
  // call holds an event of its own.
  std::uint32_t acceptCalls;
  std::uint32_t accepting;
};
#pragma pack(pop)

// The events the test makes before it starts the target: "ready" once it
// listens, "stop" to end it.
inline std::wstring ReadyEvent(const std::wstring& pipeName) {
  return testsupport::EventName(pipeName, L"ready");
}
inline std::wstring StopEvent(const std::wstring& pipeName) {
  return testsupport::EventName(pipeName, L"stop");
}

// Exit codes of the target besides 0: stopped cleanly.
constexpr int kBadArguments = 90;
constexpr int kServerFailed = 91;
constexpr int kConnectionsLeft = 92;  // still serving when the stop ran out of time

}  // namespace hostile

#endif  // RYIPC_TESTS_API_HOSTILE_TARGET_H_
