// server_harness.h — what the tests of ryipc::server share: a C-API client,
// a record of the server's connection events, a count of this process's
// threads, a stop that may not hang the test run and the echo handler.
#ifndef RYIPC_TESTS_CPP_SERVER_HARNESS_H_
#define RYIPC_TESTS_CPP_SERVER_HARNESS_H_

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ryipc.h"
#include "ryipc.hpp"

namespace servertest {

// Echo answers each request with its own bytes.
DWORD Echo(ryipc::request_context& context);

// CClient is one connection made with the C API, so that the server's
// tests do not rest on the C++ client; closed with the object.
class CClient {
 public:
  explicit CClient(const std::wstring& pipe);
  ~CClient();
  CClient(const CClient&) = delete;
  CClient& operator=(const CClient&) = delete;

  ClientHandle Get() const { return client_; }
  bool IsValid() const { return client_ != 0; }
  void Close();

  // Reply is what one call gave: the reply, or the code it failed with.
  struct Reply {
    DWORD error = 0;  // 0: the call succeeded
    std::string bytes;
  };
  // Call sends `request` with `code` and room for `capacity` reply bytes;
  // a call that the server never answers fails after the tests' action
  // time-out.
  Reply Call(DWORD code, const std::string& request, DWORD capacity = 64) const;

 private:
  ClientHandle client_ = 0;
};

// EventLog records a server's connection events, for a test to wait on.
class EventLog {
 public:
  // Observer is what server_options::on_connection takes.
  ryipc::connection_observer Observer();

  // Count is how many events of `kind` (and, unless none, `reason`) came.
  int Count(ryipc::connection_event_kind kind,
            ryipc::end_reason reason = ryipc::end_reason::none) const;
  // WaitForCount waits until Count reaches `count`; false after the tests'
  // action time-out.
  bool WaitForCount(int count, ryipc::connection_event_kind kind,
                    ryipc::end_reason reason = ryipc::end_reason::none) const;
  // Event is the connection event as recorded.
  struct Event {
    ryipc::connection_event_kind kind;
    unsigned long long id;
    ryipc::end_reason reason;
    DWORD error;
    DWORD processId;  // 0 without an identity
    unsigned long long calls;
  };
  std::vector<Event> Events() const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

// CountThreads is the number of this process's threads, from a snapshot
// of the system's thread list.
int CountThreads();

// WithinBound runs `action` and returns once it has; an action that has
// not returned after the tests' action time-out ends the test program with
// a message naming `what`, since it would otherwise hang the run.
void WithinBound(const char* what, const std::function<void()>& action);

// StopWithinBound is server.stop() within the bound.
void StopWithinBound(ryipc::server& server);

// WaitUntil polls `condition` until it holds; false after the tests'
// action time-out.
bool WaitUntil(const std::function<bool()>& condition);

}  // namespace servertest

#endif  // RYIPC_TESTS_CPP_SERVER_HARNESS_H_
