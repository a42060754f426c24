// pipe_factory.cpp — the DACL of a server's pipe, built from the creating
// token, and the creation of its instances.
#include "pipe/pipe_factory.h"

#include <sddl.h>

#include "core/error.h"
#include "core/scoped.h"
#include "pipe/narrow_name.h"
#include "pipe/pipe_name.h"

namespace ryipc {
namespace {

constexpr wchar_t kLocalPipePrefix[] = L"\\\\.\\pipe\\";

static_assert(FILE_ALL_ACCESS == 0x001F01FF, "full control");
// Using the pipe, without FILE_CREATE_PIPE_INSTANCE, DELETE, WRITE_DAC or
// WRITE_OWNER.
constexpr DWORD kReadWriteAccess = SYNCHRONIZE | READ_CONTROL | FILE_WRITE_ATTRIBUTES |
                                   FILE_READ_ATTRIBUTES | FILE_WRITE_EA | FILE_READ_EA |
                                   FILE_WRITE_DATA | FILE_READ_DATA;
static_assert(kReadWriteAccess == 0x0012019B, "read and write the pipe");

// An entry's size is that of the ACE structure without the SidStart word
// that the SID overlays, plus the SID.
constexpr DWORD kAceSizeWithoutSid = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
static_assert(sizeof(ACCESS_DENIED_ACE) == sizeof(ACCESS_ALLOWED_ACE), "one size for both kinds");
static_assert(sizeof(ACL) == 8 && kAceSizeWithoutSid == 8, "the ACL layout");

// On this 32-bit target a TOKEN_OWNER (one pointer) followed by a SID of the
// largest possible size (SECURITY_MAX_SID_SIZE, 68 bytes) fits; should the
// system still ask for more, the buffer grows once.
constexpr DWORD kOwnerBufferSize = 72;

inline void ThrowLastErrorIf(bool failed) {
  if (failed) throw WindowsError(::GetLastError());
}

ScopedLocalMemory<> ConvertSid(const wchar_t* text) {
  PSID sid = nullptr;
  ThrowLastErrorIf(!::ConvertStringSidToSidW(text, &sid));
  return ScopedLocalMemory<>(sid);
}

// OpenCreatorToken opens, for queries, the token that the thread acts
// under: its impersonation token, or the process token if it has none.
ScopedHandle OpenCreatorToken() {
  HANDLE token = nullptr;
  // As self: the impersonated client may not be allowed to open the token.
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_TOKEN) throw WindowsError(error);
    ThrowLastErrorIf(!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  }
  return ScopedHandle(token);
}

// ReadTokenOwner returns a buffer that begins with the TOKEN_OWNER of `token`.
std::vector<BYTE> ReadTokenOwner(HANDLE token) {
  std::vector<BYTE> buffer(kOwnerBufferSize);
  DWORD length = static_cast<DWORD>(buffer.size());
  if (!::GetTokenInformation(token, TokenOwner, buffer.data(), length, &length)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) throw WindowsError(error);
    buffer.resize(length);
    ThrowLastErrorIf(!::GetTokenInformation(token, TokenOwner, buffer.data(), length, &length));
  }
  return buffer;
}

// LocalPipePath is "\\.\pipe\<name>" in UTF-16. A name that would leave
// the pipe namespace once the system has normalised it is refused here, as
// a client's is: whether CreateNamedPipeW itself refuses every such path is
// not documented, and "..\C:\f" must not become a file.
std::wstring LocalPipePath(const wchar_t* name) {
  if (!StaysInPipeNamespace(nullptr, name)) throw WindowsError(ERROR_INVALID_NAME);
  return kLocalPipePrefix + std::wstring(name);
}
std::wstring LocalPipePath(const char* name) {
  std::wstring wide;
  if (!WidenName(name, CP_ACP, wide)) throw WindowsError(ERROR_INVALID_NAME);
  return LocalPipePath(wide.c_str());
}

}  // namespace

NamePipeFactory::~NamePipeFactory() = default;

template <typename CharT>
NamePipeFactoryImpl<CharT>::NamePipeFactoryImpl(const CharT* pipeName, DWORD pipeAccessFlags)
    : pipeSecurity_{}, daclBuffer_(), pipePath_(LocalPipePath(pipeName)) {
  // Declared in this order so that they are freed in the reverse one, the
  // owner buffer first, whichever way the constructor ends.
  const ScopedLocalMemory<> localSystem = ConvertSid(L"S-1-5-18");
  const ScopedLocalMemory<> network = ConvertSid(L"S-1-5-2");
  const ScopedLocalMemory<> everyone = ConvertSid(L"S-1-1-0");
  const ScopedLocalMemory<> anonymous = ConvertSid(L"S-1-5-7");

  // Checked although it fails only for a revision it does not know: left
  // unchecked, its failure would surface as SetSecurityDescriptorDacl's
  // code, and the server would fail with a code not of the failing call.
  ThrowLastErrorIf(!::InitializeSecurityDescriptor(&pipeSecurity_, SECURITY_DESCRIPTOR_REVISION));

  const ScopedHandle token = OpenCreatorToken();
  const std::vector<BYTE> ownerBuffer = ReadTokenOwner(token.Get());
  const PSID owner = reinterpret_cast<const TOKEN_OWNER*>(ownerBuffer.data())->Owner;

  enum class Kind { kAllow, kDeny };
  struct Entry {
    bool added;
    Kind kind;
    DWORD mask;
    PSID sid;
  };
  const bool denyNetwork = (pipeAccessFlags & kAdmitNetworkClients) == 0;
  const bool allowAnonymous = (pipeAccessFlags & kAdmitAnonymousClients) != 0;
  // The deny entry comes first, so that it wins over the Everyone entry for
  // a network client. The owner entry stays even when the owner is
  // LocalSystem itself.
  // clang-format off
  const Entry entries[] = {
      {denyNetwork,    Kind::kDeny,  FILE_ALL_ACCESS,  network.get()},      // deny NETWORK
      {true,           Kind::kAllow, FILE_ALL_ACCESS,  localSystem.get()},  // allow LocalSystem
      {true,           Kind::kAllow, FILE_ALL_ACCESS,  owner},              // allow the owner
      {true,           Kind::kAllow, kReadWriteAccess, everyone.get()},     // allow Everyone
      {allowAnonymous, Kind::kAllow, kReadWriteAccess, anonymous.get()},    // allow ANONYMOUS LOGON
  };
  // clang-format on

  DWORD aclSize = sizeof(ACL);
  for (const Entry& entry : entries) {
    if (entry.added) aclSize += kAceSizeWithoutSid + ::GetLengthSid(entry.sid);
  }
  daclBuffer_.assign(aclSize, 0);
  const auto acl = reinterpret_cast<ACL*>(daclBuffer_.data());
  // Checked, so that the creation fails with this call's code rather than
  // with the first entry's ERROR_INVALID_ACL on an ACL never initialised.
  ThrowLastErrorIf(!::InitializeAcl(acl, aclSize, ACL_REVISION));
  for (const Entry& entry : entries) {
    if (!entry.added) continue;
    const BOOL addedOk = entry.kind == Kind::kDeny
                             ? ::AddAccessDeniedAce(acl, ACL_REVISION, entry.mask, entry.sid)
                             : ::AddAccessAllowedAce(acl, ACL_REVISION, entry.mask, entry.sid);
    ThrowLastErrorIf(!addedOk);
  }
  ThrowLastErrorIf(!::SetSecurityDescriptorDacl(&pipeSecurity_, TRUE, acl, FALSE));
}

template <typename CharT>
NamePipeFactoryImpl<CharT>::~NamePipeFactoryImpl() = default;

template <typename CharT>
HANDLE NamePipeFactoryImpl<CharT>::createInstance() noexcept {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = &pipeSecurity_;
  attributes.bInheritHandle = FALSE;
  return ::CreateNamedPipeW(pipePath_.c_str(), kOpenMode, kPipeMode,
                            kMaxInstances,      // 255: unlimited
                            kPipeBufferSize,    // out buffer
                            kPipeBufferSize,    // in buffer
                            kDefaultTimeoutMs,  // for NMPWAIT_USE_DEFAULT_WAIT
                            &attributes);
}

template class NamePipeFactoryImpl<char>;
template class NamePipeFactoryImpl<wchar_t>;

}  // namespace ryipc
