// flood_client.h — a client that keeps its connection's pipe full of
// requests, for tests of servers that must stop or end connections whatever
// their clients do.
#ifndef RYIPC_TESTS_SUPPORT_FLOOD_CLIENT_H_
#define RYIPC_TESTS_SUPPORT_FLOOD_CLIENT_H_

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/reference_frame.h"
#include "unique_handle.h"

namespace testsupport {

// EmptyRequest is a request for `code` with no payload: 20 bytes that are
// a whole frame.
RawHeader EmptyRequest(std::uint32_t code = 1);

// FloodClient opens "\\.\pipe\<name>" (waiting while every instance is
// busy) and keeps it full: one thread writes
// empty requests back to back, so none of the server's reads of a request
// ever has to wait. With kRead another thread takes the replies as fast as
// they come, so none of its reply writes waits either; with kLeft nobody
// reads them, as a client that does not take its replies, until the
// server's reply writes wait on it.
class FloodClient {
 public:
  enum class Replies { kRead, kLeft };
  explicit FloodClient(const std::wstring& name, Replies replies = Replies::kRead);
  // The pipe closes once both threads are done with it.
  ~FloodClient();
  FloodClient(const FloodClient&) = delete;
  FloodClient& operator=(const FloodClient&) = delete;

  bool IsValid() const { return pipe_.IsValid(); }
  unsigned RepliesRead() const { return replies_; }
  unsigned RequestsWritten() const { return requests_; }

 private:
  bool Transfer(RawHeader* header, bool write);

  ryipc::UniqueHandle pipe_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> replies_{0};
  std::atomic<unsigned> requests_{0};
  std::atomic<int> running_{0};  // threads still transferring
  std::thread writer_, reader_;
};

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_FLOOD_CLIENT_H_
