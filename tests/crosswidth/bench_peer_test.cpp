// bench_peer_test.cpp — `ryipcctl bench` of this build measures against
// echo servers run by the other width's ryipcctl: every implementation
// crosses the width, the key reaches the peer, every reply is compared, and
// the report names both widths.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/json.h"
#include "support/program.h"

#ifdef RYIPC_OTHER_WIDTH_RYIPCCTL

namespace {

constexpr int kOwnWidth = 8 * sizeof(void*);

// OtherWidthRyipcctl is the full path of the other build's ryipcctl.exe, as
// the bench starts it.
std::wstring OtherWidthRyipcctl() {
  const std::wstring relative = testsupport::ProgramPath(RYIPC_OTHER_WIDTH_RYIPCCTL);
  wchar_t full[MAX_PATH];
  const DWORD length = ::GetFullPathNameW(relative.c_str(), MAX_PATH, full, nullptr);
  EXPECT_GT(length, 0u) << ::GetLastError();
  return std::wstring(full, length);
}

std::string Narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());  // the build paths are ASCII
}

TEST(BenchAgainstTheOtherWidth, EveryImplementationCrossesTheWidthAndEveryReplyIsChecked) {
  const std::wstring peer = OtherWidthRyipcctl();
  ASSERT_NE(::GetFileAttributesW(peer.c_str()), INVALID_FILE_ATTRIBUTES) << Narrow(peer);
  constexpr int kCalls = 20;
  std::string out, err;
  ASSERT_EQ(testsupport::RunProgram(
                L"ryipcctl.exe",
                {L"bench", L"--calls", std::to_wstring(kCalls), L"--size", L"0,4096", L"--key",
                 L"000102030405060708090a0b0c0d0e0f", L"--peer", peer, L"--json"},
                &out, &err),
            0)
      << err;
  const auto json = testsupport::ParseJson(out);
  ASSERT_TRUE(json) << out;
  for (const char* field : {"client_width", "peer_width", "peer", "processes", "results"}) {
    ASSERT_NE(json->Member(field), nullptr) << field;
  }
  EXPECT_EQ(json->Member("client_width")->number, kOwnWidth);
  EXPECT_EQ(json->Member("peer_width")->number, kOwnWidth == 32 ? 64 : 32)
      << "the servers did not run in the other width's process";
  EXPECT_EQ(json->Member("peer")->string, Narrow(peer));
  EXPECT_TRUE(json->Member("processes")->boolean) << "--peer implies --processes";

  const auto& rows = json->Member("results")->array;
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Member("size")->number);
    for (const char* impl : {"ryipc", "ryipc_encrypted", "plain", "same_calls", "minimal_framed"}) {
      const auto* figures = row.Member(impl);
      ASSERT_NE(figures, nullptr) << impl;
      ASSERT_NE(figures->Member("replies_checked"), nullptr) << impl;
      EXPECT_EQ(figures->Member("replies_checked")->number, kCalls) << impl;
      EXPECT_GT(figures->Member("calls_per_second")->number, 0) << impl;
    }
  }
}

}  // namespace

#endif  // RYIPC_OTHER_WIDTH_RYIPCCTL
