// events.h — an owned event object for tests.
#ifndef RYIPC_TESTS_SUPPORT_EVENTS_H_
#define RYIPC_TESTS_SUPPORT_EVENTS_H_

#include <windows.h>

#include <string>

namespace testsupport {

// ScopedEvent owns a manual-reset event, unnamed unless a name is given.
class ScopedEvent {
 public:
  explicit ScopedEvent(const std::wstring& name = L"")
      : event_(::CreateEventW(nullptr, TRUE, FALSE, name.empty() ? nullptr : name.c_str())) {}
  ~ScopedEvent() {
    if (event_ != nullptr) ::CloseHandle(event_);
  }
  ScopedEvent(const ScopedEvent&) = delete;
  ScopedEvent& operator=(const ScopedEvent&) = delete;
  HANDLE Get() const { return event_; }
  bool IsSet() const { return ::WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE event_;
};

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_EVENTS_H_
