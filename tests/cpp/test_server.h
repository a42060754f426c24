// test_server.h — a ryipc server in a child process of the test, made with
// the C exports, for the tests of ryipc::client: it accepts any number of
// connections, serves each on a thread of its own, and answers by the
// request's code.
#ifndef RYIPC_TESTS_CPP_TEST_SERVER_H_
#define RYIPC_TESTS_CPP_TEST_SERVER_H_

#include <windows.h>

#include <string>

#include "support/events.h"
#include "support/peers.h"

namespace cpptest {

// The request codes the server answers.
constexpr DWORD kEcho = 1;  // the request back
// Signals "holding", waits until the test releases held calls, then
// echoes.
constexpr DWORD kHold = 2;
// The status in the request's first 4 bytes (little-endian), no reply.
constexpr DWORD kStatus = 3;
// The connection's number as 4 bytes: 0 for the first connection the
// server accepted, 1 for the next, and so on.
constexpr DWORD kConnectionNumber = 4;

// TestServer runs the server on `pipe` until it is destroyed.
class TestServer {
 public:
  struct Settings {
    std::wstring keyHex;     // the key of every connection, as 32 hex digits; empty: none
    DWORD startDelayMs = 0;  // how long the child waits before it creates the server
  };

  explicit TestServer(std::wstring pipe) : TestServer(std::move(pipe), Settings()) {}
  TestServer(std::wstring pipe, const Settings& settings);
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  // Releases held calls, stops the server and waits for the child.
  ~TestServer();

  const std::wstring& Pipe() const { return pipe_; }
  // WaitUntilListening: the server has been created, so clients can
  // connect.
  bool WaitUntilListening();
  // WaitUntilHolding: a kHold call has reached the handler.
  bool WaitUntilHolding();
  // Release lets every kHold call, present and future, answer.
  void Release() { ::SetEvent(release_.Get()); }
  // Stop stops the server and returns the child's exit code (0: all well).
  int Stop();

 private:
  std::wstring pipe_;
  testsupport::ScopedEvent listening_, holding_, release_, stop_;
  testsupport::Peer peer_;
  bool stopped_ = false;
  int exitCode_ = -1;
};

}  // namespace cpptest

#endif  // RYIPC_TESTS_CPP_TEST_SERVER_H_
