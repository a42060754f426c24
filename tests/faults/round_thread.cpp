// round_thread.cpp — see round_thread.h.
#include "faults/round_thread.h"

#include "support/timeouts.h"
#include "unique_handle.h"

namespace testsupport {
namespace {

DWORD WINAPI RunSteps(void* parameter);

}  // namespace

RoundEnd RunRound(const std::shared_ptr<RoundSteps>& steps, FaultPeer& peer, DWORD firstWaitMs) {
  RoundEnd end;
  // A thread of the system's own, not a std::thread: the thread library
  // keeps an event of each thread it has made for its next thread, which
  // the count of handles would take for a leak.
  auto* held = new std::shared_ptr<RoundSteps>(steps);
  const ryipc::UniqueHandle thread(::CreateThread(nullptr, 0, RunSteps, held, 0, nullptr));
  if (!thread.IsValid()) {
    delete held;
    end.problem = "no thread for the round";
    return end;
  }
  const auto ended = [&](DWORD timeoutMs) {
    return ::WaitForSingleObject(steps->ended.Get(), timeoutMs) == WAIT_OBJECT_0;
  };
  if (!ended(firstWaitMs)) {
    end.waitedForPeer = true;
    peer.Stop();
    if (!ended(kActionTimeoutMs)) {
      peer.Restart();
      if (!ended(kActionTimeoutMs)) {
        end.hung = true;
        end.problem = "hung: did not return even once the peer had gone";
        return end;
      }
    }
  }
  ::WaitForSingleObject(thread.Get(), INFINITE);
  return end;
}

namespace {

DWORD WINAPI RunSteps(void* parameter) {
  const std::unique_ptr<std::shared_ptr<RoundSteps>> held(
      static_cast<std::shared_ptr<RoundSteps>*>(parameter));
  (*held)->Run();
  ::SetEvent((*held)->ended.Get());
  return 0;
}

}  // namespace
}  // namespace testsupport
