// transfer_test.cpp — whole-buffer overlapped transfers: completion, short
// reads, cancellation and a peer that goes away.
#include "pipe/transfer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/scoped.h"
#include "support/pipe_pair.h"

namespace ryipc {
namespace {

bool IsSignalled(HANDLE event) { return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// A connected pair of overlapped byte-mode pipe ends, with a completion
// event and a cancel event for the transfers.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pipes_.Open(testsupport::PipeIo::kOverlapped, testsupport::PipeIo::kOverlapped))
        << ::GetLastError();
    event_.Reset(CreateCompletionEvent());
    cancel_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event_.IsValid() && cancel_.IsValid());
  }

  // Runs `action` on another thread after the test thread has had time to
  // start waiting (an ordering aid only: no result depends on the delay).
  std::thread Later(std::function<void()> action) {
    return std::thread([action] {
      ::Sleep(100);
      action();
    });
  }

  testsupport::PipePair pipes_;
  ScopedHandle event_, cancel_;
};

TEST_F(TransferTest, WholeBufferArrivesAndTheEventsServeTheNextTransfer) {
  std::vector<std::uint8_t> sent(65536);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> received(sent.size());
  ScopedHandle readerEvent(CreateCompletionEvent());
  bool readOk = false;
  std::thread reader([&] {
    readOk = ReadPipe(pipes_.Server(), received.data(), static_cast<DWORD>(received.size()),
                      readerEvent.Get(), nullptr);
  });
  EXPECT_TRUE(WritePipe(pipes_.Client(), sent.data(), static_cast<DWORD>(sent.size()), event_.Get(),
                        cancel_.Get()));
  reader.join();
  EXPECT_TRUE(readOk);
  EXPECT_EQ(received, sent);

  // The events are not reset after a transfer; the next one on each, in the
  // other direction, still waits for its own I/O.
  std::thread answer =
      Later([&] { WritePipe(pipes_.Server(), "back", 4, readerEvent.Get(), nullptr); });
  char back[4] = {};
  EXPECT_TRUE(ReadPipe(pipes_.Client(), back, 4, event_.Get(), cancel_.Get()));
  EXPECT_EQ(std::string(back, 4), "back");
  answer.join();
}

// A transfer starts on an event that an earlier one left signalled and must
// wait: the system resets the event as the I/O starts, so the wait lasts
// until this I/O completes, with a cancel event beside it or without.
TEST_F(TransferTest, EventLeftSignalledDoesNotEndTheNextPendingReadEarly) {
  for (const bool withCancel : {false, true}) {
    SCOPED_TRACE(withCancel ? "with a cancel event" : "without a cancel event");
    ::SetEvent(event_.Get());
    ScopedHandle writerEvent(CreateCompletionEvent());
    std::thread writer =
        Later([&] { WritePipe(pipes_.Client(), "late", 4, writerEvent.Get(), nullptr); });
    char buffer[4] = {};
    EXPECT_TRUE(
        ReadPipe(pipes_.Server(), buffer, 4, event_.Get(), withCancel ? cancel_.Get() : nullptr))
        << ::GetLastError();
    EXPECT_EQ(std::string(buffer, 4), "late");
    writer.join();
  }
}

TEST_F(TransferTest, SignalledCancelDoesNotStopATransferThatCompletesAtOnce) {
  const char data[4] = {'p', 'i', 'n', 'g'};
  ASSERT_TRUE(WritePipe(pipes_.Client(), data, 4, event_.Get(), nullptr));
  ::SetEvent(cancel_.Get());
  char received[4] = {};
  EXPECT_TRUE(ReadPipe(pipes_.Server(), received, 4, event_.Get(), cancel_.Get()));
  EXPECT_EQ(std::string(received, 4), "ping");
}

TEST_F(TransferTest, SignalledCancelAbortsAPendingRead) {
  ::SetEvent(cancel_.Get());
  char buffer[4];
  EXPECT_FALSE(ReadPipe(pipes_.Server(), buffer, 4, event_.Get(), cancel_.Get()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  // The aborted read is gone: data written now goes to the next read.
  ASSERT_TRUE(WritePipe(pipes_.Client(), "abcd", 4, event_.Get(), nullptr));
  ::ResetEvent(cancel_.Get());
  EXPECT_TRUE(ReadPipe(pipes_.Server(), buffer, 4, event_.Get(), cancel_.Get()));
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST_F(TransferTest, CancelWhileWaitingAbortsAPendingWrite) {
  // More than the pipe buffers hold, and nobody reads: the write pends.
  std::vector<std::uint8_t> data(256 * 1024);
  std::thread canceller = Later([&] { ::SetEvent(cancel_.Get()); });
  EXPECT_FALSE(WritePipe(pipes_.Client(), data.data(), static_cast<DWORD>(data.size()),
                         event_.Get(), cancel_.Get()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  canceller.join();
}

TEST_F(TransferTest, WriteTellsWhetherItHadToWait) {
  // The client's call decides from this whether a failed header write may
  // have left bytes behind.
  bool waited = true;
  ASSERT_TRUE(WritePipe(pipes_.Client(), "abcd", 4, event_.Get(), nullptr, &waited));
  EXPECT_FALSE(waited) << "a write the buffer takes at once";

  std::vector<std::uint8_t> data(256 * 1024);
  ::SetEvent(cancel_.Get());
  EXPECT_FALSE(WritePipe(pipes_.Client(), data.data(), static_cast<DWORD>(data.size()),
                         event_.Get(), cancel_.Get(), &waited));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_TRUE(waited) << "a write that pended and was cancelled";

  pipes_.CloseServer();
  waited = true;
  EXPECT_FALSE(WritePipe(pipes_.Client(), "x", 1, event_.Get(), nullptr, &waited));
  EXPECT_FALSE(waited) << "a write refused at once";
}

TEST_F(TransferTest, InvalidCancelHandleEndsAPendingReadWithTheWaitsCode) {
  char buffer[4];
  const HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7ffc));
  EXPECT_FALSE(ReadPipe(pipes_.Server(), buffer, 4, event_.Get(), bogus));
  // Not 995: no cancel was asked for; the wait failed.
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The read was cancelled and reaped: what the client writes next is
  // whole for the next read.
  ASSERT_TRUE(WritePipe(pipes_.Client(), "abcd", 4, event_.Get(), nullptr));
  EXPECT_TRUE(ReadPipe(pipes_.Server(), buffer, 4, event_.Get(), nullptr)) << ::GetLastError();
}

TEST_F(TransferTest, PeerClosingDuringAPendingReadPassesTheSystemsCodeOn) {
  std::thread closer = Later([&] { pipes_.CloseClient(); });
  char buffer[4];
  EXPECT_FALSE(ReadPipe(pipes_.Server(), buffer, 4, event_.Get(), cancel_.Get()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  closer.join();
}

TEST_F(TransferTest, ShortReadFailsWithInvalidDataWhetherAtOnceOrAfterWaiting) {
  char buffer[10];
  // At once: five bytes are there when the read starts.
  ASSERT_TRUE(WritePipe(pipes_.Client(), "12345", 5, event_.Get(), nullptr));
  EXPECT_FALSE(ReadPipe(pipes_.Server(), buffer, 10, event_.Get(), nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_TRUE(IsSignalled(event_.Get())) << "a failed read leaves the event as it was";

  // After waiting: the read pends, then five bytes arrive.
  ScopedHandle writerEvent(CreateCompletionEvent());
  std::thread writer =
      Later([&] { WritePipe(pipes_.Client(), "67890", 5, writerEvent.Get(), nullptr); });
  EXPECT_FALSE(ReadPipe(pipes_.Server(), buffer, 10, event_.Get(), nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  writer.join();
}

TEST_F(TransferTest, WriteToAClosedPeerFailsWithTheSystemsCode) {
  pipes_.CloseServer();
  EXPECT_FALSE(WritePipe(pipes_.Client(), "x", 1, event_.Get(), nullptr));
  const DWORD error = ::GetLastError();
  EXPECT_TRUE(error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
              error == ERROR_PIPE_NOT_CONNECTED)
      << error;
}

}  // namespace
}  // namespace ryipc
