// server_harness.cpp — see server_harness.h.
#include "cpp/server_harness.h"

#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/events.h"
#include "support/timeouts.h"
#include "support/watchdog.h"
#include "unique_handle.h"

namespace servertest {

// Helpers that keep the server's tests from hanging and let them see what the server did. Calls
// through CClient carry a cancel event, waits on EventLog and WaitUntil end after
// kActionTimeoutMs, and WithinBound ends the whole process when an action does not return.
// EventLog's observer appends under a lock and wakes the waiters, which count the recorded events
// again.
DWORD Echo(ryipc::request_context& context) {
  context.write_reply(context.request());
  return 0;
}

using testsupport::kActionTimeoutMs;

CClient::CClient(const std::wstring& pipe)
    : client_(RyIpcConnectEx(nullptr, pipe.c_str(), kActionTimeoutMs)) {}

CClient::~CClient() { Close(); }

void CClient::Close() {
  if (client_ != 0) RyIpcCloseClient(client_);
  client_ = 0;
}

CClient::Reply CClient::Call(DWORD code, const std::string& request, DWORD capacity) const {
  Reply reply;
  reply.bytes.resize(capacity);
  DWORD size = 0;
  testsupport::ScopedEvent cancel;
  // Declared after the event, so it is destroyed first and never outlives the event it was given.
  const testsupport::Watchdog watchdog(cancel.Get());
  if (RyIpcCall(client_, code, request.data(), static_cast<DWORD>(request.size()),
                reply.bytes.data(), capacity, &size, cancel.Get())) {
    reply.bytes.resize(size);
  } else {
    // Read before anything else, because a later call could overwrite the thread's last error.
    reply.error = ::GetLastError();
    reply.bytes.clear();
  }
  return reply;
}

ryipc::connection_observer EventLog::Observer() {
  // The observer holds a plain pointer to this log, so the log must outlive the serving that
  // reports to it.
  return [this](const ryipc::connection_event& event) {
    const std::lock_guard<std::mutex> hold(lock_);
    events_.push_back({event.kind, event.connection_id, event.reason,
                       static_cast<DWORD>(event.error.value()),
                       event.client != nullptr ? event.client->process_id() : 0, event.calls});
    changed_.notify_all();
  };
}

int EventLog::Count(ryipc::connection_event_kind kind, ryipc::end_reason reason) const {
  const std::lock_guard<std::mutex> hold(lock_);
  int count = 0;
  for (const Event& event : events_) {
    // A comparison adds 1 or 0. The reason none matches every reason, so events whose own reason
    // is none cannot be counted apart.
    count += event.kind == kind && (reason == ryipc::end_reason::none || event.reason == reason);
  }
  return count;
}

bool EventLog::WaitForCount(int count, ryipc::connection_event_kind kind,
                            ryipc::end_reason reason) const {
  std::unique_lock<std::mutex> hold(lock_);
  // The predicate counts for itself: Count would lock the mutex this thread already holds. The
  // wait releases it while sleeping, so the observer can append.
  return changed_.wait_for(hold, std::chrono::milliseconds(kActionTimeoutMs), [&] {
    int seen = 0;
    for (const Event& event : events_) {
      seen += event.kind == kind && (reason == ryipc::end_reason::none || event.reason == reason);
    }
    return seen >= count;
  });
}

std::vector<EventLog::Event> EventLog::Events() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return events_;
}

int CountThreads() {
  const ryipc::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot.IsValid()) return -1;
  const DWORD self = ::GetCurrentProcessId();
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = ::Thread32First(snapshot.Get(), &entry); more;
       more = ::Thread32Next(snapshot.Get(), &entry)) {
    count += entry.th32OwnerProcessID == self;
  }
  return count;
}

void WithinBound(const char* what, const std::function<void()>& action) {
  testsupport::ScopedEvent done;
  // A second thread keeps the time, since the calling thread may be stuck inside the action.
  std::thread guard([&done, what] {
    if (::WaitForSingleObject(done.Get(), kActionTimeoutMs) != WAIT_OBJECT_0) {
      std::fprintf(stderr, "%s has not returned after %lu ms\n", what,
                   static_cast<unsigned long>(kActionTimeoutMs));
      std::fflush(stderr);
      ::TerminateProcess(::GetCurrentProcess(), 3);
    }
  });
  action();
  ::SetEvent(done.Get());
  guard.join();
}

void StopWithinBound(ryipc::server& server) {
  WithinBound("ryipc::server::stop()", [&server] { server.stop(); });
}

bool WaitUntil(const std::function<bool()>& condition) {
  for (DWORD waited = 0; waited < kActionTimeoutMs; waited += 10) {
    if (condition()) return true;
    ::Sleep(10);
  }
  // One last look, for a condition that came true during the final sleep.
  return condition();
}

}  // namespace servertest
