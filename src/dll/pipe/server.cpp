// server.cpp — the life of a server record: creation, close and the private
// security that outlives the close.
#include "pipe/server.h"

#include <sddl.h>

#include <exception>

#include "core/error.h"
#include "core/last_error.h"
#include "core/scoped.h"
#include "pipe/pipe_factory.h"

namespace ryipc {
namespace {

// kDefaultSddl is the creator descriptor of a server made without one. One
// line per ACE:
//   (A;;FA;;;AU)  allow  file all access  Authenticated Users
//   (A;;FA;;;SY)  allow  file all access  LocalSystem
constexpr wchar_t kDefaultSddl[] = L"D:(A;;FA;;;AU)(A;;FA;;;SY)";

// FailCreation releases a half-built server and returns null, keeping the
// code of the failure that ended the creation.
ServerEndpoint* FailCreation(ServerEndpoint* server) noexcept {
  ReleaseHandleHold(server);
  return nullptr;
}

// BuildPrivateSecurity makes the private object security of a server from
// `creatorDescriptor`, with the process token's defaults for what it does
// not name and generic rights mapped as for files. Returns null with the
// last error set on failure.
PrivateSecurity BuildPrivateSecurity(PSECURITY_DESCRIPTOR creatorDescriptor) noexcept {
  HANDLE rawToken = nullptr;
  // The process token even when this thread impersonates: the server's
  // descriptor takes the server's own defaults, not a client's.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return nullptr;
  const ScopedHandle token(rawToken);
  GENERIC_MAPPING mapping = kFileGenericMapping;
  PSECURITY_DESCRIPTOR result = nullptr;
  if (!::CreatePrivateObjectSecurity(nullptr /* no parent */, creatorDescriptor, &result,
                                     FALSE /* not a directory */, token.Get(), &mapping)) {
    return nullptr;  // `token` closes, keeping the code
  }
  return PrivateSecurity(result);
}

}  // namespace

// clang-format off
const GENERIC_MAPPING kFileGenericMapping = {
    FILE_GENERIC_READ,     // 0x00120089
    FILE_GENERIC_WRITE,    // 0x00120116
    FILE_GENERIC_EXECUTE,  // 0x001200A0
    FILE_ALL_ACCESS,       // 0x001F01FF
};
// clang-format on

void CloseListening(ServerEndpoint& server) noexcept {
  const KeepLastError keep;
  server.listeningPipe.Reset();
  server.factory.reset();
}

void ReleaseHandleHold(ServerEndpoint* server) noexcept {
  CloseListening(*server);
  ReleaseServerReference(server);
}

template <typename CharT>
ServerEndpoint* CreateServerEndpoint(const CharT* pipeName, PSECURITY_DESCRIPTOR creatorDescriptor,
                                     DWORD pipeAccessFlags) noexcept {
  ServerEndpoint* server = nullptr;
  try {
    server = new ServerEndpoint();
    server->factory.reset(new NamePipeFactoryImpl<CharT>(pipeName, pipeAccessFlags));
  } catch (const WindowsError& error) {
    delete server;
    ::SetLastError(error.errorCode);
    return nullptr;
  } catch (const std::exception&) {
    delete server;
    ::SetLastError(ERROR_UNIDENTIFIED_ERROR);
    return nullptr;
  }

  server->closed.Reset(::CreateEventW(nullptr, TRUE /* manual reset */, FALSE, nullptr));
  if (!server->closed.IsValid()) return FailCreation(server);

  ScopedLocalMemory<> defaultDescriptor;
  if (creatorDescriptor == nullptr) {
    PSECURITY_DESCRIPTOR converted = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kDefaultSddl, SDDL_REVISION_1,
                                                                &converted, nullptr)) {
      return FailCreation(server);
    }
    defaultDescriptor.reset(converted);
    creatorDescriptor = converted;
  }
  server->privateSecurity = BuildPrivateSecurity(creatorDescriptor);
  defaultDescriptor.reset();  // keeps the last error
  if (server->privateSecurity == nullptr) return FailCreation(server);

  server->listeningPipe.Reset(server->factory->createInstance());
  if (!server->listeningPipe.IsValid()) return FailCreation(server);
  return server;
}

template ServerEndpoint* CreateServerEndpoint<char>(const char*, PSECURITY_DESCRIPTOR,
                                                    DWORD) noexcept;
template ServerEndpoint* CreateServerEndpoint<wchar_t>(const wchar_t*, PSECURITY_DESCRIPTOR,
                                                       DWORD) noexcept;

}  // namespace ryipc
