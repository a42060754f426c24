// peers.cpp — see peers.h.
#include "support/peers.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "support/run_summary.h"

namespace testsupport {
namespace {

// Lets one executable act as test runner or as a named child process. RYIPC_PEER_MAIN registers
// functions in this map during static initialisation, SpawnPeer relaunches the program with
// --peer=NAME, and RunTestsOrPeer in the child looks the name up and runs it. The map is a
// function-local static so that it exists at the first registration, whichever source file is
// initialised first.
std::map<std::string, PeerMain>& Peers() {
  static std::map<std::string, PeerMain> peers;
  return peers;
}

}  // namespace

bool RegisterPeer(const char* name, PeerMain main) {
  Peers()[name] = main;
  return true;
}

Peer SpawnPeer(const std::string& name, const std::vector<std::wstring>& args,
               ChildProcess::Streams streams) {
  // Must stay the first argument, because RunTestsOrPeer looks for it only at index 1.
  std::vector<std::wstring> all{L"--peer=" + std::wstring(name.begin(), name.end())};
  all.insert(all.end(), args.begin(), args.end());
  return Peer(ThisProgramPath(), all, streams);
}

int RunPeer(const std::string& name, const std::vector<std::wstring>& args, DWORD timeoutMs) {
  return SpawnPeer(name, args).WaitForExit(timeoutMs);
}

void PeerCheckFailed(const char* file, int line, const char* expression) {
  std::fprintf(stderr, "%s(%d): peer check failed: %s\n", file, line, expression);
  std::fflush(stderr);
}

int RunTestsOrPeer(int argc, char** argv) {
  int wideCount = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &wideCount);
  // rfind from position 0 matches only at the start; the prefix is 7 characters, so "--peer=Echo"
  // yields "Echo".
  if (wide != nullptr && wideCount >= 2 && std::wstring(wide[1]).rfind(L"--peer=", 0) == 0) {
    const std::wstring wideName = std::wstring(wide[1]).substr(7);
    const std::string name(wideName.begin(), wideName.end());
    // Copied before LocalFree, which releases the strings along with the pointer array.
    const std::vector<std::wstring> args(wide + 2, wide + wideCount);
    ::LocalFree(wide);
    const auto found = Peers().find(name);
    if (found == Peers().end()) {
      std::fprintf(stderr, "no peer named %s\n", name.c_str());
      return 98;
    }
    const int code = found->second(args);
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
  }
  if (wide != nullptr) ::LocalFree(wide);
  ::testing::InitGoogleTest(&argc, argv);
  AddRunSummary();
  return RUN_ALL_TESTS();
}

}  // namespace testsupport
