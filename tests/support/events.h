// events.h — an owned event object for tests.
#ifndef RYIPC_TESTS_SUPPORT_EVENTS_H_
#define RYIPC_TESTS_SUPPORT_EVENTS_H_

#include <windows.h>

#include <string>

#include "unique_handle.h"

namespace testsupport {

// ScopedEvent owns a manual-reset event, unnamed unless a name is given.
class ScopedEvent {
 public:
  explicit ScopedEvent(const std::wstring& name = L"")
      : event_(::CreateEventW(nullptr, TRUE, FALSE, name.empty() ? nullptr : name.c_str())) {}
  HANDLE Get() const { return event_.Get(); }
  bool IsSet() const { return ::WaitForSingleObject(event_.Get(), 0) == WAIT_OBJECT_0; }

 private:
  ryipc::UniqueHandle event_;
};

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_EVENTS_H_
