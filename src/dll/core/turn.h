// turn.h — one thread at a time through the exchanges of one handle, with
// a wait for the turn that the caller's cancel event or the handle's close
// can end.
#ifndef RYIPC_SRC_DLL_CORE_TURN_H_
#define RYIPC_SRC_DLL_CORE_TURN_H_

#include <windows.h>

namespace ryipc {

// Turn is held by one thread at a time. Taking a free turn and giving it
// back are one interlocked operation each, with no system call; only a
// thread that has to wait makes the turn's event (once, on first
// contention) and waits on it. Who waits longest is not favoured.
class Turn {
 public:
  Turn() noexcept = default;
  ~Turn();
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  // What Take returns besides a system error code.
  static constexpr DWORD kTaken = ERROR_SUCCESS;
  // `stop` was signalled before the turn came.
  static constexpr DWORD kStopped = ERROR_INVALID_HANDLE;

  // Take waits until the calling thread holds the turn, or until `cancel`
  // or `stop` (each optional, only waited on) is signalled. Returns kTaken;
  // kStopped; ERROR_OPERATION_ABORTED for `cancel`; ERROR_POSSIBLE_DEADLOCK
  // when the calling thread holds the turn already (a handler that calls
  // back on its own handle would otherwise wait for itself); or the
  // system's code when the event cannot be made or the wait fails (a bad
  // cancel handle). Only kTaken leaves the turn held.
  // A free turn is taken without looking at the events.
  DWORD Take(HANDLE cancel, HANDLE stop) noexcept;

  // Give hands the turn back, waking one waiting thread.
  void Give() noexcept;

 private:
  HANDLE WaitEvent() noexcept;

  volatile LONG held_ = 0;
  volatile LONG waiters_ = 0;
  volatile DWORD holder_ = 0;        // thread id of the holder, 0 while free
  HANDLE volatile event_ = nullptr;  // auto-reset; made by the first waiter
};

// TurnHeld gives a taken turn back when it goes out of scope.
class TurnHeld {
 public:
  explicit TurnHeld(Turn& turn) noexcept : turn_(turn) {}
  ~TurnHeld() { turn_.Give(); }
  TurnHeld(const TurnHeld&) = delete;
  TurnHeld& operator=(const TurnHeld&) = delete;

 private:
  Turn& turn_;
};

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_CORE_TURN_H_
