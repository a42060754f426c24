// watchdog.h — a bound on waits that would otherwise never end.
#ifndef RYIPC_TESTS_SUPPORT_WATCHDOG_H_
#define RYIPC_TESTS_SUPPORT_WATCHDOG_H_

#include <windows.h>

#include <thread>

#include "support/events.h"
#include "support/timeouts.h"

namespace testsupport {

// Watchdog signals `cancelEvent` should it still exist kActionTimeoutMs
// after it was made, so that a wait on that event which never ends fails
// instead of hanging the test.
class Watchdog {
 public:
  explicit Watchdog(HANDLE cancelEvent)
      : thread_([this, cancelEvent] {
          if (::WaitForSingleObject(done_.Get(), kActionTimeoutMs) != WAIT_OBJECT_0) {
            ::SetEvent(cancelEvent);
          }
        }) {}
  ~Watchdog() {
    ::SetEvent(done_.Get());
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  ScopedEvent done_;  // built before thread_, which waits on it
  std::thread thread_;
};

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_WATCHDOG_H_
