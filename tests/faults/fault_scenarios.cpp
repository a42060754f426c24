// fault_scenarios.cpp — see fault_scenarios.h.
#include "faults/fault_scenarios.h"

#include <cstring>
#include <thread>

#include "support/pipe_names.h"
#include "support/timeouts.h"
#include "unique_handle.h"

namespace testsupport {
namespace {

DWORD WINAPI Echo(void*, DWORD, const void* request, DWORD requestSize, void* reply,
                  DWORD replyCapacity, DWORD* replySize) {
  if (requestSize > replyCapacity) return ERROR_INSUFFICIENT_BUFFER;
  if (requestSize != 0) std::memmove(reply, request, requestSize);
  *replySize = requestSize;
  return ERROR_SUCCESS;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Pattern is a request whose echo shows any byte out of place.
std::vector<BYTE> Pattern(DWORD size) {
  std::vector<BYTE> bytes(size);
  for (DWORD i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 7 + 3);
  return bytes;
}

ActResult Verdict(BOOL ok) {
  ActResult result;
  result.ok = ok != FALSE;
  result.error = ok ? 0 : ::GetLastError();
  return result;
}

// OwnUser is the SID of this process's user, which the peer, its child,
// runs as too.
std::vector<BYTE> OwnUser() {
  HANDLE opened = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened)) return {};
  const ryipc::UniqueHandle token(opened);
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } block;
  DWORD length = 0;
  if (!::GetTokenInformation(token.Get(), TokenUser, &block, sizeof block, &length)) return {};
  const BYTE* const sid = static_cast<const BYTE*>(block.user.User.Sid);
  return std::vector<BYTE>(sid, sid + ::GetLengthSid(block.user.User.Sid));
}

// ClientIdentityProblem says what is wrong with what RyIpcGetClientIdentity
// left in `identity` for the peer's client (process `peer`): after a
// failure anything but zeros; after a success other ids, flags or a user
// than the peer's, or bytes in userSid without the flag. Empty when all is
// well.
std::string ClientIdentityProblem(bool ok, const RyIpcClientIdentity& identity, DWORD peer) {
  RyIpcClientIdentity zero;
  std::memset(&zero, 0, sizeof zero);
  zero.size = identity.size;
  if (!ok) {
    return std::memcmp(&zero, &identity, sizeof zero) == 0 ? "" : "a failure left its fields";
  }
  DWORD session = 0;
  if (identity.processId != peer) return "the process id is not the peer's";
  if (!::ProcessIdToSessionId(peer, &session) || identity.sessionId != session) {
    return "the session id is not the peer's";
  }
  if ((identity.flags & ~RYIPC_IDENTITY_USER) != 0) return "flags not defined";
  std::vector<BYTE> user;
  if ((identity.flags & RYIPC_IDENTITY_USER) != 0) {
    user = OwnUser();
    if (user.empty()) return "the peer's user is not known";
  }
  // The user's SID or none, then zeros.
  user.resize(RYIPC_MAX_SID_SIZE, 0);
  if (std::memcmp(identity.userSid, user.data(), RYIPC_MAX_SID_SIZE) != 0) {
    return (identity.flags & RYIPC_IDENTITY_USER) != 0 ? "the user is not the peer's"
                                                       : "userSid holds bytes without the flag";
  }
  return "";
}

}  // namespace

const char* ExportOf(Act act) {
  switch (act) {
    case Act::kConnect: return "RyIpcConnectEx";
    case Act::kConnectNarrow: return "RyIpcConnect";
    case Act::kCall: return "RyIpcCall";
    case Act::kCloseClient: return "RyIpcCloseClient";
    case Act::kCreateServer: return "RyIpcCreateServerEx";
    case Act::kCreateServerNarrow: return "RyIpcCreateServer";
    case Act::kWaitForConnect: return "RyIpcWaitForConnect";
    case Act::kInvoke: return "RyIpcInvoke";
    case Act::kCloseServer: return "RyIpcCloseServer";
    case Act::kSetPrivacy: return "RyIpcSetClientPrivacy";
    case Act::kGetIdentity: return "RyIpcGetClientIdentity";
  }
  return "?";
}

const std::vector<DWORD>& DocumentedCodes(Act act) {
  // ryipc.h, export by export; 87 and 6 (bad arguments, a handle not
  // open) are left out, since every scenario passes good ones.
  static const std::vector<DWORD> kConnect{2, 123, 231, 14, 1158, 1287};
  static const std::vector<DWORD> kCall{13, 23, 1394, 14, 230, 109};
  static const std::vector<DWORD> kCreate{123, 1287, 14, 1158};
  static const std::vector<DWORD> kWaitForConnect{14, 1158};
  static const std::vector<DWORD> kInvoke{13, 111, 14, 109, 230};
  static const std::vector<DWORD> kSetPrivacy{14};
  // The codes of a client that has gone.
  static const std::vector<DWORD> kGetIdentity{233, 232, 109};
  static const std::vector<DWORD> kNone{};
  switch (act) {
    case Act::kConnect:
    case Act::kConnectNarrow: return kConnect;
    case Act::kCall: return kCall;
    case Act::kCreateServer:
    case Act::kCreateServerNarrow: return kCreate;
    case Act::kWaitForConnect: return kWaitForConnect;
    case Act::kInvoke: return kInvoke;
    case Act::kSetPrivacy: return kSetPrivacy;
    case Act::kGetIdentity: return kGetIdentity;
    case Act::kCloseClient:
    case Act::kCloseServer: return kNone;
  }
  return kNone;
}

namespace {

constexpr DWORD kWait = kActionTimeoutMs;
constexpr DWORD kRead = RYIPC_CODE_ACCESS_READ;
constexpr DWORD kWrite = RYIPC_CODE_ACCESS_WRITE;

}  // namespace

void PrintTo(const ScenarioGroup& group, std::ostream* out) { *out << group.name; }

// Columns: name, setup, the peer's part, the export under test, code, size,
// keyed, cancelled before the act, the serving thread impersonating itself,
// the connect's timeout and, where given, another call holding the turn.
// clang-format off
const std::vector<ScenarioGroup>& ScenarioGroups() {
  static const std::vector<ScenarioGroup> groups{
      {"Connect", {
          {"connect-narrow",      Setup::kPeerServer, PeerAction::kServeEcho, Act::kConnectNarrow, 0, 0, false, false, false, kWait},
          {"connect-wide",        Setup::kPeerServer, PeerAction::kServeEcho, Act::kConnect,       0, 0, false, false, false, kWait},
          // Every instance taken: the connect waits its 100 ms and fails
          // with the wait's 121, as RyIpcConnect documents.
          {"connect-busy-narrow", Setup::kPeerServer, PeerAction::kHoldBusy,  Act::kConnectNarrow, 0, 0, false, false, false, 100},
          {"connect-busy-wide",   Setup::kPeerServer, PeerAction::kHoldBusy,  Act::kConnect,       0, 0, false, false, false, 100},
      }},
      {"CallsInClear", {
          {"call-0B",    Setup::kPeerServerAndClient, PeerAction::kServeEcho, Act::kCall, 0x1234, 0,     false, false, false, kWait},
          {"call-4KiB",  Setup::kPeerServerAndClient, PeerAction::kServeEcho, Act::kCall, 0x1234, 4096,  false, false, false, kWait},
          {"call-64KiB", Setup::kPeerServerAndClient, PeerAction::kServeEcho, Act::kCall, 0x1234, 65536, false, false, false, kWait},
      }},
      {"CallsKeyed", {
          {"keyed-call-0B",    Setup::kPeerServerAndClient, PeerAction::kServeEcho, Act::kCall, 0x1234, 0,     true, false, false, kWait},
          {"keyed-call-4KiB",  Setup::kPeerServerAndClient, PeerAction::kServeEcho, Act::kCall, 0x1234, 4096,  true, false, false, kWait},
          {"keyed-call-64KiB", Setup::kPeerServerAndClient, PeerAction::kServeEcho, Act::kCall, 0x1234, 65536, true, false, false, kWait},
      }},
      {"CreateServer", {
          {"create-narrow", Setup::kNone, PeerAction::kNothing, Act::kCreateServerNarrow, 0, 0, false, false, false, kWait},
          {"create-wide",   Setup::kNone, PeerAction::kNothing, Act::kCreateServer,       0, 0, false, false, false, kWait},
      }},
      {"Accept", {
          {"accept",                       Setup::kServerAndPeer, PeerAction::kCall,           Act::kWaitForConnect, 0x10, 0, false, false, false, kWait},
          // The accept meets a client that has gone, drops it and waits again.
          {"accept-after-departed-client", Setup::kServerAndPeer, PeerAction::kDepartThenCall, Act::kWaitForConnect, 0x11, 0, false, false, false, kWait},
      }},
      {"Invoke", {
          {"invoke-4KiB",                  Setup::kServerPeerAndConnection, PeerAction::kCall, Act::kInvoke, 0x21,                  4096,  false, false, false, kWait},
          {"invoke-keyed-64KiB",           Setup::kServerPeerAndConnection, PeerAction::kCall, Act::kInvoke, 0x22,                  65536, true,  false, false, kWait},
          {"invoke-read-0B",               Setup::kServerPeerAndConnection, PeerAction::kCall, Act::kInvoke, kRead | 0x23,          0,     false, false, false, kWait},
          {"invoke-read-write-keyed-4KiB", Setup::kServerPeerAndConnection, PeerAction::kCall, Act::kInvoke, kRead | kWrite | 0x24, 4096,  true,  false, false, kWait},
          // The thread serves with a token of its own, which it must get back.
          {"invoke-read-own-token",        Setup::kServerPeerAndConnection, PeerAction::kCall, Act::kInvoke, kRead | 0x25,          64,    false, false, true,  kWait},
      }},
      {"Cancel", {
          // The peer holds the request, so the call waits for its reply.
          {"cancel-call",             Setup::kPeerServerAndClient,     PeerAction::kServeHolding,  Act::kCall,           0x31, 64, false, true, false, kWait},
          {"cancel-wait-for-client",  Setup::kServerAndPeer,           PeerAction::kConnectOnStop, Act::kWaitForConnect, 0,    0,  false, true, false, kWait},
          {"cancel-wait-for-request", Setup::kServerPeerAndConnection, PeerAction::kConnectIdle,   Act::kInvoke,         0,    0,  false, true, false, kWait},
          // Another call on the handle holds the turn; this one waits for it.
          {"cancel-wait-for-turn",    Setup::kPeerServerAndClient,     PeerAction::kServeHolding,  Act::kCall,           0x32, 64, false, true, false, kWait, true},
      }},
      {"Identity", {
          {"identity",           Setup::kServerPeerAndConnection, PeerAction::kConnectIdle, Act::kGetIdentity, 0, 0, false, false, false, kWait},
          // The thread asks with a token of its own, which it must get back.
          {"identity-own-token", Setup::kServerPeerAndConnection, PeerAction::kConnectIdle, Act::kGetIdentity, 0, 0, false, false, true,  kWait},
      }},
      {"Close", {
          {"close-client",                 Setup::kPeerServerAndClient,     PeerAction::kServeEcho,   Act::kCloseClient, 0, 0, false, false, false, kWait},
          {"close-server",                 Setup::kServer,                  PeerAction::kNothing,     Act::kCloseServer, 0, 0, false, false, false, kWait},
          {"close-server-with-connection", Setup::kServerPeerAndConnection, PeerAction::kConnectIdle, Act::kCloseServer, 0, 0, false, false, false, kWait},
      }},
  };
  return groups;
}
// clang-format on

const Scenario* FindScenario(const std::vector<ScenarioGroup>& groups, const std::string& name) {
  for (const ScenarioGroup& group : groups) {
    for (const Scenario& scenario : group.scenarios) {
      if (name == scenario.name) return &scenario;
    }
  }
  return nullptr;
}

Round::Round(const Scenario& scenario, FaultPeer* peer, LONG number, RoundWatch* watch)
    : scenario_(scenario),
      peer_(peer),
      number_(number),
      watch_(watch),
      pipe_(peer->PipeName(number)) {
  if (scenario.cancelled) ::SetEvent(cancel_.Get());
}

Round::~Round() { Finish(); }

bool Round::Prepare(std::string* problem) {
  const auto fail = [problem](const char* what) {
    *problem = std::string(what) + " failed with " + std::to_string(::GetLastError());
    return false;
  };
  if (scenario_.ownToken) {
    if (!::ImpersonateSelf(SecurityImpersonation)) return fail("ImpersonateSelf");
    ownToken_ = ThreadTokenId();
  }
  const PeerOrder order{number_, scenario_.peer, scenario_.code, scenario_.size,
                        scenario_.keyed ? 1 : 0};
  switch (scenario_.setup) {
    case Setup::kNone: return true;
    case Setup::kPeerServer:
    case Setup::kPeerServerAndClient:
      if (!peer_->Start(order)) return fail("the peer's set-up");
      if (scenario_.setup == Setup::kPeerServer) return true;
      client_ = RyIpcConnectEx(nullptr, pipe_.c_str(), kActionTimeoutMs);
      if (client_ == 0) return fail("RyIpcConnectEx");
      if (scenario_.keyed && !RyIpcSetClientPrivacy(client_, kFaultKey)) {
        return fail("RyIpcSetClientPrivacy");
      }
      if (scenario_.turnHeld) return HoldTurn(problem);
      return true;
    case Setup::kServer:
    case Setup::kServerAndPeer:
    case Setup::kServerPeerAndConnection:
      server_ = RyIpcCreateServerEx(pipe_.c_str(), nullptr, 0);
      if (server_ == nullptr) return fail("RyIpcCreateServerEx");
      if (scenario_.setup == Setup::kServer) return true;
      if (!peer_->Start(order)) return fail("the peer's set-up");
      if (scenario_.setup == Setup::kServerAndPeer) return true;
      connection_ = RyIpcWaitForConnect(server_, peer_->Done());
      if (connection_ == 0) return fail("RyIpcWaitForConnect");
      if (scenario_.keyed && !RyIpcSetClientPrivacy(connection_, kFaultKey)) {
        return fail("RyIpcSetClientPrivacy");
      }
      return true;
  }
  return true;
}

// HoldingCall is the call that holds the turn: it waits for its reply,
// which the peer keeps, until Finish cancels it.
DWORD WINAPI Round::HoldingCall(void* parameter) {
  auto& round = *static_cast<Round*>(parameter);
  BYTE request[64] = {};
  BYTE reply[64];
  RyIpcCall(round.client_, 0x41, request, sizeof request, reply, sizeof reply, nullptr,
            round.holderCancel_.Get());
  return 0;
}

bool Round::HoldTurn(std::string* problem) {
  RoundWatch none;
  RoundWatch& watch = watch_ != nullptr ? *watch_ : none;
  watch.HolderStarting();
  holder_.Reset(::CreateThread(nullptr, 0, HoldingCall, this, 0, nullptr));
  if (!holder_.IsValid()) {
    *problem = "no thread for the call that holds the turn";
    return false;
  }
  // The peer says so once it holds that call's request: the call has had
  // the turn since before its request went out.
  if (::WaitForSingleObject(peer_->Done(), kActionTimeoutMs) != WAIT_OBJECT_0) {
    *problem = "the call that holds the turn never reached the peer";
    return false;
  }
  return watch.HolderSettled(problem);
}

ActResult Round::Act() {
  ActResult result = Call();
  // The waits of this process's server end on the peer's Done when the
  // peer has given up.
  const bool serverWait = scenario_.act == Act::kWaitForConnect || scenario_.act == Act::kInvoke;
  const HANDLE cancel = scenario_.cancelled ? cancel_.Get() : serverWait ? peer_->Done() : nullptr;
  result.cancelled = cancel != nullptr && ::WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0;
  return result;
}

template <typename Export>
bool Round::Exported(const Export& call) {
  if (watch_ != nullptr) watch_->BeforeExport();
  const bool ok = call();
  const DWORD error = ::GetLastError();
  if (watch_ != nullptr) watch_->AfterExport();
  ::SetLastError(error);
  return ok;
}

ActResult Round::Call() {
  const HANDLE cancel = scenario_.cancelled ? cancel_.Get() : nullptr;
  // The waits of this process's server end on the peer's Done when the
  // peer has given up.
  const HANDLE serverCancel = cancel != nullptr ? cancel : peer_->Done();
  // Whatever the round itself allocates is made before the export runs.
  const std::string narrow = Narrow(pipe_);
  switch (scenario_.act) {
    case Act::kConnect:
      return Verdict(Exported([&] {
        client_ = RyIpcConnectEx(nullptr, pipe_.c_str(), scenario_.timeout);
        return client_ != 0;
      }));
    case Act::kConnectNarrow:
      return Verdict(Exported([&] {
        client_ = RyIpcConnect(narrow.c_str(), scenario_.timeout);
        return client_ != 0;
      }));
    case Act::kCall: {
      const std::vector<BYTE> request = Pattern(scenario_.size);
      std::vector<BYTE> reply(scenario_.size, 0xEE);
      DWORD replySize = 0xFFFFFFFF;
      ActResult result = Verdict(Exported([&] {
        return RyIpcCall(client_, scenario_.code, request.empty() ? nullptr : request.data(),
                         scenario_.size, reply.empty() ? nullptr : reply.data(), scenario_.size,
                         &replySize, cancel) != FALSE;
      }));
      if (result.ok && (replySize != scenario_.size || reply != request)) {
        result.problem = "the reply is not the echo of the request";
      } else if (!result.ok && replySize != 0) {
        result.problem = "a failed call left a reply size";
      }
      return result;
    }
    case Act::kCloseClient: {
      const ActResult result =
          Verdict(Exported([&] { return RyIpcCloseClient(client_) != FALSE; }));
      if (result.ok) client_ = 0;
      return result;
    }
    case Act::kCreateServer:
      return Verdict(Exported([&] {
        server_ = RyIpcCreateServerEx(pipe_.c_str(), nullptr, RYIPC_PIPE_ACCESS_ANONYMOUS);
        return server_ != nullptr;
      }));
    case Act::kCreateServerNarrow:
      return Verdict(Exported([&] {
        server_ = RyIpcCreateServer(narrow.c_str());
        return server_ != nullptr;
      }));
    case Act::kWaitForConnect:
      return Verdict(Exported([&] {
        connection_ = RyIpcWaitForConnect(server_, serverCancel);
        return connection_ != 0;
      }));
    case Act::kInvoke:
      return Verdict(
          Exported([&] { return RyIpcInvoke(connection_, nullptr, Echo, serverCancel) != FALSE; }));
    case Act::kCloseServer: {
      const ActResult result =
          Verdict(Exported([&] { return RyIpcCloseServer(server_) != FALSE; }));
      if (result.ok) server_ = nullptr;
      return result;
    }
    case Act::kSetPrivacy:
      return Verdict(Exported([&] { return RyIpcSetClientPrivacy(client_, kFaultKey) != FALSE; }));
    case Act::kGetIdentity: {
      RyIpcClientIdentity identity;
      std::memset(&identity, 0xA5, sizeof identity);
      identity.size = sizeof identity;
      ActResult result = Verdict(
          Exported([&] { return RyIpcGetClientIdentity(connection_, &identity) != FALSE; }));
      result.problem = ClientIdentityProblem(result.ok, identity, peer_->ProcessId());
      return result;
    }
  }
  return ActResult{};
}

namespace {

// DeadlineEvent is signalled kActionTimeoutMs after it is made: the cancel
// event of a follow-up that would otherwise wait for ever. A timer, not a
// thread, so that the handles of the round stay the round's own.
class DeadlineEvent {
 public:
  DeadlineEvent() : timer_(::CreateWaitableTimerW(nullptr, TRUE, nullptr)) {
    LARGE_INTEGER due;
    due.QuadPart = -10000LL * kActionTimeoutMs;  // relative, in 100 ns
    ::SetWaitableTimer(timer_.Get(), &due, 0, nullptr, nullptr, FALSE);
  }
  HANDLE Get() const { return timer_.Get(); }

 private:
  ryipc::UniqueHandle timer_;
};

// Connector is what Connect, a thread, works on: it connects a client of
// this process to `pipe`, which its starter closes once the server has
// accepted.
struct Connector {
  std::wstring pipe;
  ClientHandle client = 0;
  DWORD error = 0;
};

DWORD WINAPI Connect(void* parameter) {
  auto& connector = *static_cast<Connector*>(parameter);
  connector.client = RyIpcConnectEx(nullptr, connector.pipe.c_str(), kActionTimeoutMs);
  if (connector.client == 0) connector.error = ::GetLastError();
  return 0;
}

}  // namespace

std::string Round::FollowUp(const ActResult& act, std::string* note) {
  if (act.ok) return "";
  if (scenario_.act == Act::kWaitForConnect && server_ != nullptr) return AcceptsAgain(note);
  // A peer that holds every request would hold the follow-up's too.
  if (scenario_.act == Act::kCall && scenario_.peer == PeerAction::kServeEcho) {
    return CallsInStep(note);
  }
  if (scenario_.act == Act::kInvoke) return InvokesInStep(note);
  if (scenario_.act == Act::kSetPrivacy) return PrivacyIsOff(note);
  if (scenario_.act == Act::kGetIdentity) return AnswersAgain(note);
  return "";
}

std::string Round::AnswersAgain(std::string* note) {
  if (connection_ == 0) return "";
  RyIpcClientIdentity identity;
  std::memset(&identity, 0xA5, sizeof identity);
  identity.size = sizeof identity;
  if (!RyIpcGetClientIdentity(connection_, &identity)) {
    return "the next query on the handle failed with " + std::to_string(::GetLastError());
  }
  const std::string problem = ClientIdentityProblem(true, identity, peer_->ProcessId());
  if (!problem.empty()) return "the next query: " + problem;
  *note = "then answers";
  return "";
}

std::string Round::InvokesInStep(std::string* note) {
  if (connection_ == 0) return "";
  // Signalled: with nothing to read, the invoke ends at once with 995.
  ScopedEvent stop;
  ::SetEvent(stop.Get());
  if (RyIpcInvoke(connection_, nullptr, Echo, stop.Get())) {
    *note = "then serves the request";
    return "";
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_BAD_PIPE) {
    *note = "then 230";
  } else if (error == ERROR_OPERATION_ABORTED) {
    *note = "then in step";
  } else {
    return "the next invoke on the handle failed with " + std::to_string(error) +
           ", neither in step nor refused with 230";
  }
  return "";
}

std::string Round::AcceptsAgain(std::string* note) {
  if (connection_ != 0) return "";
  // A client of its own, in case the peer's is gone: whichever comes first
  // is accepted.
  Connector connector{pipe_};
  const ryipc::UniqueHandle thread(::CreateThread(nullptr, 0, Connect, &connector, 0, nullptr));
  const DeadlineEvent deadline;
  connection_ = RyIpcWaitForConnect(server_, deadline.Get());
  const DWORD error = connection_ != 0 ? 0 : ::GetLastError();
  ::WaitForSingleObject(thread.Get(), INFINITE);
  if (connector.client != 0) RyIpcCloseClient(connector.client);
  if (connection_ == 0) {
    return "the server accepted no client after the failed accept (" + std::to_string(error) + ")";
  }
  *note = "then accepts";
  return "";
}

std::string Round::CallsInStep(std::string* note) {
  if (client_ == 0) return "";
  // Another pattern than the act's: a reply left over from the act would
  // show.
  std::vector<BYTE> request(16);
  for (DWORD i = 0; i < request.size(); ++i) request[i] = static_cast<BYTE>(0xC0 + i);
  std::vector<BYTE> reply(request.size());
  DWORD replySize = 0;
  const DeadlineEvent deadline;
  if (RyIpcCall(client_, 0x5678, request.data(), 16, reply.data(), 16, &replySize,
                deadline.Get())) {
    if (replySize != 16 || reply != request) {
      return "the next call on the handle got another request's reply";
    }
    *note = "then in step";
    return "";
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_BAD_PIPE) {
    *note = "then 230";
    return "";
  }
  return "the next call on the handle failed with " + std::to_string(error) +
         ", neither in step nor refused with 230";
}

std::string Round::PrivacyIsOff(std::string* note) {
  // A peer in clear echoes a call in clear.
  if (!scenario_.keyed) {
    std::string problem = CallsInStep(note);
    if (problem.empty() && *note == "then in step") *note = "then calls in clear";
    return problem;
  }
  // A keyed peer answers a call in clear with an encrypted reply, which an
  // end without a key reads and refuses; an end that kept its key would
  // take it.
  BYTE request[16] = {0xA5};
  BYTE reply[16];
  DWORD replySize = 0;
  const DeadlineEvent deadline;
  if (RyIpcCall(client_, 0x5679, request, sizeof request, reply, sizeof reply, &replySize,
                deadline.Get())) {
    return "the next call took a keyed reply: the end still holds a key";
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_USER_SESSION_KEY) {
    return "the next call failed with " + std::to_string(error) +
           ", not with the 1394 of a keyed reply to an end without a key";
  }
  *note = "then calls in clear (1394 for the keyed reply)";
  return "";
}

void Round::Finish() {
  if (holder_.IsValid()) {
    // Its handle is closed only once no call on it runs.
    ::SetEvent(holderCancel_.Get());
    ::WaitForSingleObject(holder_.Get(), INFINITE);
    holder_.Reset();
  }
  if (connection_ != 0) RyIpcCloseClient(std::exchange(connection_, 0));
  if (client_ != 0) RyIpcCloseClient(std::exchange(client_, 0));
  if (server_ != nullptr) RyIpcCloseServer(std::exchange(server_, nullptr));
}

std::string Round::IdentityProblem() {
  std::string problem;
  if (scenario_.ownToken) {
    if (ThreadTokenId() != ownToken_) problem = "the thread's own token was not put back; ";
    ::RevertToSelf();
  }
  HANDLE token = nullptr;
  if (::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    ::CloseHandle(token);
    problem += "the thread was left impersonating";
  } else if (::GetLastError() != ERROR_NO_TOKEN) {
    problem += "OpenThreadToken failed with " + std::to_string(::GetLastError());
  }
  return problem;
}

DWORD HealthCheck() {
  const std::wstring name = UniquePipeName();
  const ServerHandle server = RyIpcCreateServerEx(name.c_str(), nullptr, 0);
  if (server == nullptr) return ::GetLastError();
  DWORD error = 0;
  const ClientHandle client = RyIpcConnectEx(nullptr, name.c_str(), kActionTimeoutMs);
  const ClientHandle connection = client != 0 ? RyIpcWaitForConnect(server, nullptr) : 0;
  if (connection == 0) {
    error = ::GetLastError();
  } else if (!RyIpcSetClientPrivacy(client, kFaultKey) ||
             !RyIpcSetClientPrivacy(connection, kFaultKey)) {
    error = ::GetLastError();
  } else {
    // The call's failure ends the serving thread's wait.
    ScopedEvent callFailed;
    std::thread serving([&] { RyIpcInvoke(connection, nullptr, Echo, callFailed.Get()); });
    const std::vector<BYTE> request = Pattern(64);
    std::vector<BYTE> reply(64);
    DWORD replySize = 0;
    if (!RyIpcCall(client, 0x77, request.data(), 64, reply.data(), 64, &replySize, nullptr)) {
      error = ::GetLastError();
      ::SetEvent(callFailed.Get());
    } else if (replySize != 64 || reply != request) {
      error = ERROR_INVALID_DATA;
    }
    serving.join();
  }
  if (connection != 0) RyIpcCloseClient(connection);
  if (client != 0) RyIpcCloseClient(client);
  RyIpcCloseServer(server);
  return error;
}

}  // namespace testsupport
