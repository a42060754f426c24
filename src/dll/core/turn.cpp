// turn.cpp — taking and giving a turn, and the wait of the threads that
// find it held.
#include "core/turn.h"

#include "core/last_error.h"

namespace ryipc {

Turn::~Turn() {
  if (event_ != nullptr) {
    const KeepLastError keep;
    ::CloseHandle(event_);
  }
}

HANDLE Turn::WaitEvent() noexcept {
  if (HANDLE made = event_; made != nullptr) return made;
  HANDLE made = ::CreateEventW(nullptr, FALSE /* auto reset */, FALSE, nullptr);
  if (made == nullptr) return nullptr;
  // Two first waiters may race: one event is kept, the other closed.
  HANDLE const prior = static_cast<HANDLE>(::InterlockedCompareExchangePointer(
      reinterpret_cast<void* volatile*>(&event_), made, nullptr));
  if (prior == nullptr) return made;
  ::CloseHandle(made);
  return prior;
}

DWORD Turn::Take(HANDLE cancel, HANDLE stop) noexcept {
  const DWORD self = ::GetCurrentThreadId();
  if (::InterlockedCompareExchange(&held_, 1, 0) == 0) {
    holder_ = self;
    return kTaken;
  }
  if (holder_ == self) return ERROR_POSSIBLE_DEADLOCK;
  // Made before this thread counts as waiting, so a thread that gives the
  // turn back and sees a waiter always finds the event.
  const HANDLE event = WaitEvent();
  if (event == nullptr) return ::GetLastError();
  ::InterlockedIncrement(&waiters_);
  // The stop and the cancel come first: when they and the turn's event are
  // signalled together, the wait ends on them and leaves the event's wake
  // to the next waiter.
  HANDLE waits[3];
  DWORD count = 0;
  if (stop != nullptr) waits[count++] = stop;
  if (cancel != nullptr) waits[count++] = cancel;
  waits[count++] = event;
  DWORD result = kTaken;
  for (;;) {
    // After counting as a waiter: a turn given back before this point is
    // taken here, one given back after it signals the event.
    if (::InterlockedCompareExchange(&held_, 1, 0) == 0) break;
    const DWORD woken = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0 + count - 1) continue;  // the turn was given back
    if (woken >= WAIT_OBJECT_0 + count) {
      result = ::GetLastError();
    } else if (waits[woken - WAIT_OBJECT_0] == stop) {
      result = kStopped;
    } else {
      result = ERROR_OPERATION_ABORTED;
    }
    break;
  }
  ::InterlockedDecrement(&waiters_);
  if (result == kTaken) holder_ = self;
  return result;
}

void Turn::Give() noexcept {
  holder_ = 0;
  ::InterlockedExchange(&held_, 0);
  // Read after the turn is free: a thread that counted itself as a waiter
  // before this point is woken, one that counts itself later finds the turn
  // free before it waits.
  if (waiters_ != 0) {
    const KeepLastError keep;
    ::SetEvent(event_);
  }
}

}  // namespace ryipc
