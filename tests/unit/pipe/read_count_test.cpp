// read_count_test.cpp — what a read tells of the bytes it took: whole,
// short, none for a zero-length message, none when cancelled or broken.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "core/scoped.h"
#include "pipe/transfer.h"
#include "support/pipe_pair.h"

namespace ryipc {
namespace {

// Write writes `size` bytes of `data` as one message (0: a zero-length one).
void Write(HANDLE pipe, const char* data, DWORD size) {
  ScopedHandle event(CreateCompletionEvent());
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  DWORD written = 0;
  if (!::WriteFile(pipe, data, size, &written, &overlapped)) {
    ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_TRUE(::GetOverlappedResult(pipe, &overlapped, &written, TRUE));
  }
  ASSERT_EQ(written, size);
}

// What the other end does, before a read of 8 bytes starts or while it
// waits, and what the read then reports.
struct CountedReadCase {
  const char* name;
  std::function<void(testsupport::PipePair& pipes, HANDLE cancel)> peer;
  bool whileWaiting;
  bool ok;
  DWORD error;  // when not ok
  DWORD moved;
};
void PrintTo(const CountedReadCase& c, std::ostream* out) { *out << c.name; }

void WriteWhole(testsupport::PipePair& pipes, HANDLE) { Write(pipes.Client(), "12345678", 8); }
void WriteShort(testsupport::PipePair& pipes, HANDLE) { Write(pipes.Client(), "123", 3); }
void WriteEmpty(testsupport::PipePair& pipes, HANDLE) { Write(pipes.Client(), "", 0); }
void Cancel(testsupport::PipePair&, HANDLE cancel) { ::SetEvent(cancel); }
void Leave(testsupport::PipePair& pipes, HANDLE) { pipes.CloseClient(); }

// clang-format off
const CountedReadCase kCountedReadCases[] = {
    // name                           peer        waiting ok     error                    moved
    {"Whole",                         WriteWhole, false,  true,  0,                       8},
    {"WholeWhileWaiting",             WriteWhole, true,   true,  0,                       8},
    {"Short",                         WriteShort, false,  false, ERROR_INVALID_DATA,      3},
    // Failed as a short read is, but nothing of a frame was taken.
    {"ZeroLengthMessage",             WriteEmpty, false,  false, ERROR_INVALID_DATA,      0},
    {"ZeroLengthMessageWhileWaiting", WriteEmpty, true,   false, ERROR_INVALID_DATA,      0},
    {"Cancelled",                     Cancel,     true,   false, ERROR_OPERATION_ABORTED, 0},
    {"PeerGone",                      Leave,      true,   false, ERROR_BROKEN_PIPE,       0},
};
// clang-format on

class CountedReadTest : public ::testing::TestWithParam<CountedReadCase> {};

TEST_P(CountedReadTest, ReportsTheBytesTheReadTookAndTheNextReadTakesWhatFollows) {
  const CountedReadCase& c = GetParam();
  testsupport::PipePair pipes;
  ASSERT_TRUE(pipes.Open(testsupport::PipeIo::kOverlapped, testsupport::PipeIo::kOverlapped))
      << ::GetLastError();
  ScopedHandle event(CreateCompletionEvent());
  ScopedHandle cancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.IsValid() && cancel.IsValid());
  std::thread peer;
  if (c.whileWaiting) {
    peer = std::thread([&] {
      ::Sleep(100);  // so that the read is usually waiting already; nothing depends on it
      c.peer(pipes, cancel.Get());
    });
  } else {
    c.peer(pipes, cancel.Get());
  }

  char buffer[8] = {};
  DWORD moved = 0xFFFFFFFF;
  const bool ok = ReadPipe(pipes.Server(), buffer, 8, event.Get(), cancel.Get(), &moved);
  const DWORD error = ::GetLastError();
  if (peer.joinable()) peer.join();
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(moved, c.moved);
  if (c.ok) {
    EXPECT_EQ(std::string(buffer, 8), "12345678");
  } else {
    EXPECT_EQ(error, c.error);
  }

  if (pipes.Client() == INVALID_HANDLE_VALUE) return;
  SCOPED_TRACE("the next read");
  ::ResetEvent(cancel.Get());
  Write(pipes.Client(), "whatnext", 8);
  EXPECT_TRUE(ReadPipe(pipes.Server(), buffer, 8, event.Get(), cancel.Get(), &moved))
      << ::GetLastError();
  EXPECT_EQ(moved, 8u);
  EXPECT_EQ(std::string(buffer, 8), "whatnext");
}

INSTANTIATE_TEST_SUITE_P(Reads, CountedReadTest, ::testing::ValuesIn(kCountedReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ryipc
