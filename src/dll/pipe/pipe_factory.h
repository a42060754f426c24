// pipe_factory.h — the maker of a server's pipe instances: one local pipe
// path, fixed modes and sizes, and one DACL shared by every instance.
#ifndef RYIPC_SRC_DLL_PIPE_PIPE_FACTORY_H_
#define RYIPC_SRC_DLL_PIPE_PIPE_FACTORY_H_

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ryipc {

// kOpenMode: both directions, overlapped I/O. The instance does not insist on
// being the first of its name, and asks for no rights on its own security.
constexpr DWORD kOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
static_assert(kOpenMode == 0x40000003, "duplex, overlapped");

// kPipeMode: messages are written as messages but read as a byte stream, and
// calls block. Remote clients are refused by the DACL, not by the mode.
constexpr DWORD kPipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT;
static_assert(kPipeMode == 4, "message type, byte read mode, blocking");

// kMaxInstances: as many instances as the system allows.
constexpr DWORD kMaxInstances = PIPE_UNLIMITED_INSTANCES;
static_assert(kMaxInstances == 255, "unlimited instances");

// kPipeBufferSize is the in and out buffer size of every server instance.
constexpr DWORD kPipeBufferSize = 4096;

// kDefaultTimeoutMs is how long a client that waits for the pipe with
// NMPWAIT_USE_DEFAULT_WAIT waits for a free instance.
constexpr DWORD kDefaultTimeoutMs = 5000;

// kAdmitNetworkClients and kAdmitAnonymousClients are the bits of a
// server's pipeAccessFlags; all other bits are ignored.
constexpr DWORD kAdmitNetworkClients = 0x1;
constexpr DWORD kAdmitAnonymousClients = 0x2;

// NamePipeFactory makes the instances of one server's pipe. A server owns
// one and deletes it through this interface.
class NamePipeFactory {
 public:
  NamePipeFactory() = default;
  NamePipeFactory(const NamePipeFactory&) = delete;
  NamePipeFactory& operator=(const NamePipeFactory&) = delete;
  virtual ~NamePipeFactory();

  // createInstance creates one new server instance of the pipe and returns
  // its handle, which the caller owns. On failure it returns
  // INVALID_HANDLE_VALUE with the system's error in the thread's last error;
  // the factory stays usable. It may run on several threads at once.
  virtual HANDLE createInstance() noexcept = 0;
};

// NamePipeFactoryImpl builds, once, the path "\\.\pipe\<name>" and a
// security descriptor whose DACL reads, in this order:
//   deny  everything   NETWORK          unless kAdmitNetworkClients is set
//   allow everything   LocalSystem
//   allow everything   the default owner of the creating thread's token
//   allow read/write   Everyone
//   allow read/write   ANONYMOUS LOGON  only if kAdmitAnonymousClients is set
// where read/write (0x0012019B) lets a client use the pipe but not create
// instances of it, change its DACL or owner, or delete it. The token is the
// thread's impersonation token if it has one, else the process token.
//
// CharT is the type of the name given, char or wchar_t. A narrow name is
// widened from the ANSI code page (WidenName, CP_ACP), as a client's is, so
// that both forms make their instances with CreateNamedPipeW.
// The descriptor points into the factory's own ACL buffer, so the factory is
// neither copied nor moved. It never changes after construction.
template <typename CharT>
class NamePipeFactoryImpl final : public NamePipeFactory {
 public:
  // Builds the path from `pipeName` (not null; used as given, so an unusable
  // name shows only in createInstance) and the DACL from `pipeAccessFlags`.
  // Throws WindowsError with ERROR_INVALID_NAME, before anything else, for a
  // narrow name that does not convert cleanly; with the system's code when a
  // well-known SID cannot be converted, the token cannot be opened or its
  // owner read, or the DACL cannot be built or set; std::bad_alloc when
  // memory runs out. Nothing acquired on the way is kept.
  NamePipeFactoryImpl(const CharT* pipeName, DWORD pipeAccessFlags);
  // Frees the path and the ACL; the instances made stay open.
  ~NamePipeFactoryImpl() override;

  // createInstance makes an instance at pipePath() with kOpenMode, kPipeMode,
  // kMaxInstances, kPipeBufferSize both ways, kDefaultTimeoutMs and the
  // factory's descriptor, in a handle that child processes do not inherit.
  HANDLE createInstance() noexcept override;

  // pipePath returns "\\.\pipe\" followed by the name as given, widened.
  const std::wstring& pipePath() const noexcept { return pipePath_; }

  // dacl returns the DACL of every instance; daclSize is the size of its
  // buffer, which is exactly what the entries need.
  const ACL* dacl() const noexcept { return reinterpret_cast<const ACL*>(daclBuffer_.data()); }
  std::size_t daclSize() const noexcept { return daclBuffer_.size(); }

 private:
  // Absolute form, revision 1: a DACL present, not defaulted, pointing into
  // daclBuffer_; no owner, group or SACL.
  SECURITY_DESCRIPTOR pipeSecurity_;
  std::vector<BYTE> daclBuffer_;
  std::wstring pipePath_;
};

extern template class NamePipeFactoryImpl<char>;
extern template class NamePipeFactoryImpl<wchar_t>;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PIPE_PIPE_FACTORY_H_
