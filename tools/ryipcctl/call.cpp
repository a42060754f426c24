// call.cpp — `ryipcctl call`: one request and its reply.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <thread>

#include "commands.h"
#include "console.h"
#include "ryipc.h"

namespace ryipcctl {

int Call(const CallOptions& options) {
  const HANDLE cancel = InterruptEvent();
  const std::wstring pipe = Widen(options.pipe);
  const std::wstring server = Widen(options.server);
  const ClientHandle client =
      RyIpcConnectEx(options.server.empty() ? nullptr : server.c_str(), pipe.c_str(),
                     options.timeoutMs);
  if (client == 0) {
    std::fprintf(stderr, "ryipcctl: cannot connect to %s: %s\n", options.pipe.c_str(),
                 DescribeError(::GetLastError()).c_str());
    return kExitFailed;
  }
  if (!options.key.empty() && !RyIpcSetClientPrivacy(client, options.key.data())) {
    std::fprintf(stderr, "ryipcctl: cannot set the key: %s\n",
                 DescribeError(::GetLastError()).c_str());
    RyIpcCloseClient(client);
    return kExitFailed;
  }

  // --cancel-after plays the user who gives up waiting.
  std::thread canceller;
  if (options.cancelAfterMs != 0) {
    canceller = std::thread([&] {
      if (::WaitForSingleObject(cancel, options.cancelAfterMs) == WAIT_TIMEOUT) ::SetEvent(cancel);
    });
  }
  const DWORD code = options.code | options.access |
                     (options.separate ? RYIPC_CODE_SEPARATE_BUFFERS : 0);
  Bytes reply(options.replyCapacity);
  DWORD replySize = 0;
  const BOOL ok = RyIpcCall(client, code, options.request.empty() ? nullptr : options.request.data(),
                            static_cast<DWORD>(options.request.size()),
                            reply.empty() ? nullptr : reply.data(),
                            options.replyCapacity, &replySize, cancel);
  const DWORD error = ::GetLastError();
  if (canceller.joinable()) {
    ::SetEvent(cancel);  // ends the canceller's wait
    canceller.join();
  }
  RyIpcCloseClient(client);
  if (!ok) {
    std::fprintf(stderr, "ryipcctl: call failed: error %s\n", DescribeError(error).c_str());
    return kExitFailed;
  }

  reply.resize(replySize);
  if (options.raw) {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    std::fwrite(reply.data(), 1, reply.size(), stdout);
  } else if (IsPrintable(reply)) {
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    if (!reply.empty() && reply.back() != '\n') std::fputc('\n', stdout);
  } else {
    std::fputs(HexDump(reply).c_str(), stdout);
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace ryipcctl
