/*
 * ryipc.h — request/reply calls between processes over Win32 named pipes.
 *
 * A server creates a server on a pipe name, accepts clients one after
 * another and serves each request through an InvokeHandler; a client
 * connects by pipe name (locally or on a named machine) and makes calls.
 * Every call carries a 32-bit code, a request of 0 to 65536 bytes and a
 * reply buffer of 0 to 65536 bytes.
 *
 * Exports, each at a fixed ordinal (ordinal 1 is not used); each has a
 * PFN_ typedef (at the end) for callers that bind with GetProcAddress:
 *    2 RyIpcCreateServer        7 RyIpcConnect
 *    3 RyIpcCreateServerEx      8 RyIpcConnectEx
 *    4 RyIpcWaitForConnect      9 RyIpcCall
 *    5 RyIpcInvoke             10 RyIpcSetClientPrivacy
 *    6 RyIpcCloseServer        11 RyIpcCloseClient
 *                              12 RyIpcGetClientIdentity
 *
 * Error convention, shared by every export: a non-zero result is success;
 * 0 is failure, and GetLastError() then holds a Win32 error code. On
 * success the last-error value is left as the system left it. Besides the
 * system's own codes, the library sets:
 *   ERROR_INVALID_PARAMETER    (87)   an argument check failed
 *   ERROR_INVALID_HANDLE       (6)    a handle that is not (or no longer)
 *                                     open, or that was closed while the
 *                                     export ran on it
 *   ERROR_INVALID_NAME         (123)  a client's pipe name that leaves the
 *                                     pipe namespace, or a narrow name that
 *                                     the ANSI code page does not convert
 *   ERROR_OUTOFMEMORY          (14)   a record or key schedule not allocated
 *   ERROR_NO_MORE_USER_HANDLES (1158) 65535 connections, or 65535 servers,
 *                                     already open
 *   ERROR_UNIDENTIFIED_ERROR   (1287) an internal failure while building a
 *                                     server or a pipe path
 *   ERROR_INVALID_DATA         (13)   a malformed or truncated frame
 *   ERROR_CRC                  (23)   a frame whose checksum does not match
 *   ERROR_ACCESS_DENIED        (5)    the server's access check refused
 *   ERROR_BUFFER_OVERFLOW      (111)  a handler reported more than the
 *                                     client's reply capacity
 *   ERROR_NO_USER_SESSION_KEY  (1394) an encrypted payload reached an end
 *                                     that holds no key
 *   ERROR_BAD_PIPE             (230)  the connection is out of step: an
 *                                     earlier exchange on it stopped half-way
 *   ERROR_POSSIBLE_DEADLOCK    (1131) an InvokeHandler called RyIpcCall,
 *                                     RyIpcInvoke or RyIpcSetClientPrivacy
 *                                     on the handle it serves
 * A status returned by the server's InvokeHandler becomes the error code of
 * the client's RyIpcCall. A cancelEvent that cannot be waited on (not a
 * handle, or not one of an event) fails an export that has to wait with the
 * wait's own code, 6 for a bad handle, never with 995.
 *
 * Threads: any export may be called from any thread, on any handle, at any
 * time, closes included.
 * - RyIpcCall, RyIpcInvoke and RyIpcSetClientPrivacy on one ClientHandle
 *   run one at a time: an export that finds another one running on the
 *   handle waits for its turn, then runs whole, so calls from several
 *   threads each get their own reply. Who waits longest is not served
 *   first. A call or invoke whose cancelEvent is signalled while it waits
 *   for its turn ends with 995 having sent and read nothing, so the
 *   connection stays in step; RyIpcSetClientPrivacy waits without a
 *   cancel.
 * - Two RyIpcWaitForConnect on one ServerHandle run one after the other in
 *   the same way; the second's cancelEvent ends its wait with 995.
 * - RyIpcCloseClient returns at once. Every RyIpcCall and RyIpcInvoke
 *   running on the handle, and every export waiting for its turn there,
 *   ends promptly with 6; an invoke whose InvokeHandler runs ends once the
 *   handler returns (with 1 if its reply still went out). The pipe and the
 *   key go when the last of them has returned.
 * - RyIpcCloseServer ends a RyIpcWaitForConnect running on the server, or
 *   waiting for its turn, with 6, and returns once it has ended, which is
 *   at once.
 * - A closed handle's value is refused with 6 from then on, also while a
 *   later handle holds its slot (see "Security" for the limit of that).
 * - An InvokeHandler runs holding its connection's turn: an RyIpcCall,
 *   RyIpcInvoke or RyIpcSetClientPrivacy that it makes on that same handle
 *   fails at once with 1131 instead of waiting for itself; on any other
 *   handle it runs as usual.
 * - RyIpcGetClientIdentity takes no turn: it runs beside any export on the
 *   handle, and from an InvokeHandler on the handle it serves. A close
 *   while it runs ends it with 6, or it returns 1 having finished first.
 * RyIpcCloseServer and the RyIpcCloseClient calls of the server's
 * connections may run on any threads in any order.
 *
 * Out of step: frames carry no request id, so a connection whose exchange
 * stopped half-way (a transfer failed or was cancelled after the request
 * began to go out, a reply was refused before its payload was read, or a
 * status reply announced a payload, which is never read) would pass one
 * request's reply off as another's. Such a connection fails every later
 * RyIpcCall and RyIpcInvoke with ERROR_BAD_PIPE (230) at once, until it is
 * closed. A complete exchange (a status reply with a replySize of 0, as
 * this library's servers send it; a reply refused with 23 or 1394 after
 * its payload was read) and a server's wait for a request that ended with
 * nothing read (a cancel, or a zero-length message; see RyIpcInvoke) leave
 * it in step.
 *
 * Security, in short (the README's "Security" says more):
 * - The pipe's DACL admits local users (remote ones only with
 *   RYIPC_PIPE_ACCESS_NETWORK); the ACCESS_ code bits add a check of the
 *   impersonated client, but the client chooses the code, so a handler
 *   doing privileged work must refuse codes without the bits it needs.
 * - Privacy hides payloads from a reader without the key, nothing more: no
 *   integrity, no peer authentication. In the path, bits can be flipped,
 *   headers edited, CRCs patched, frames replayed or sent the other way, and
 *   a keyed client accepts a reply in clear; a keyed server serves clients
 *   without a key. One fixed IV: equal payloads give equal ciphertexts, and
 *   the first 16 bytes of every payload share one keystream block. The CRC
 *   of the plaintext travels in clear.
 * - Each header and each payload must arrive with one write; a split one
 *   is refused (13), never reassembled.
 * - Whoever creates a pipe name first owns it; the library sets no limit
 *   per client; a closed handle's value returns after 65,536 reuses of its
 *   slot; the AES fallback for CPUs without AES-NI is not constant-time.
 * These are properties of the protocol and stay; where they matter, carry
 * the calls over a transport with authenticated encryption.
 *
 * Plain C and C++ both compile against this header.
 */
#ifndef RYIPC_H_
#define RYIPC_H_

#include <windows.h>

/* Version of this header and of the library built from it. The build reads
 * these three numbers, so the DLL's version resource, the package and
 * `ryipcctl --version` always agree with them. */
#define RYIPC_VERSION_MAJOR 0
#define RYIPC_VERSION_MINOR 1
#define RYIPC_VERSION_PATCH 0

/* RYIPC_API is the linkage of the exports: imported for users. The DLL
 * itself exports through its module-definition file. */
#ifndef RYIPC_API
#ifdef RYIPC_BUILDING_DLL
#define RYIPC_API
#else
#define RYIPC_API __declspec(dllimport)
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A server made by RyIpcCreateServer or RyIpcCreateServerEx; never NULL. */
typedef struct RyIpcServer* ServerHandle;

/* One open connection, client side or server side; never 0. */
typedef DWORD ClientHandle;

/* Largest request, and largest reply capacity, of one call, in bytes. */
#define RYIPC_MAX_PAYLOAD 65536u

/* Length of a privacy key, in bytes (AES-128). */
#define RYIPC_KEY_SIZE 16u

/* Frame header: size on the wire, version, and the flag of an encrypted
 * payload. */
#define RYIPC_HEADER_SIZE 20u
#define RYIPC_PROTOCOL_VERSION 1u
#define RYIPC_FLAG_ENCRYPTED 0x0001u

/* Bits of a request code that the server interprets; all other bits belong
 * to the application and reach the handler unchanged (these do too).
 *   SEPARATE_BUFFERS: the handler gets a reply buffer apart from the
 *                     request; without it both share one buffer.
 *   ACCESS_READ:      the client must be granted FILE_READ_DATA by the
 *                     server's security descriptor, or the call fails with 5.
 *   ACCESS_WRITE:     the same for FILE_WRITE_DATA.
 * Note that the client chooses the code: a handler that needs a right should
 * itself refuse codes that lack the bit. */
#define RYIPC_CODE_SEPARATE_BUFFERS 0x08000000u
#define RYIPC_CODE_ACCESS_READ 0x10000000u
#define RYIPC_CODE_ACCESS_WRITE 0x20000000u

/* pipeAccessFlags of RyIpcCreateServerEx. Without NETWORK, clients on other
 * machines are denied by the pipe's DACL; with ANONYMOUS, anonymous logons
 * may open the pipe. */
#define RYIPC_PIPE_ACCESS_NETWORK 0x1u
#define RYIPC_PIPE_ACCESS_ANONYMOUS 0x2u

/* InvokeHandler serves one request on the server. It runs on the thread
 * that called RyIpcInvoke, with that thread's own identity (see
 * RyIpcInvoke), never as the client.
 *   handlerContext  the value given to RyIpcInvoke
 *   code            the request's code, all 32 bits
 *   request         the plaintext request; NULL when requestSize is 0
 *   requestSize     0 to 65536
 *   reply           where to write the reply, room for replyCapacity bytes;
 *                   without RYIPC_CODE_SEPARATE_BUFFERS it is the same
 *                   buffer as request (read the request before writing)
 *   replyCapacity   the client's reply buffer size, 0 to 65536
 *   replySize       0 on entry; set it to the number of bytes written
 * Returns 0 for success, or a Win32 code that the client's RyIpcCall fails
 * with (a reply with a non-zero status carries no payload). */
typedef DWORD(WINAPI* InvokeHandler)(void* handlerContext, DWORD code, const void* request,
                                     DWORD requestSize, void* reply, DWORD replyCapacity,
                                     DWORD* replySize);

/* ---- server ---------------------------------------------------------- */

/* RyIpcCreateServer creates a server on the local pipe "\\.\pipe\<pipeName>"
 * (ANSI name; see Narrow names at RyIpcConnect) with its first listening
 * instance, so clients can open it at once. Network clients are refused;
 * the access check of requests runs against the default descriptor (full
 * access for Authenticated Users and LocalSystem).
 * Returns the server, or NULL: 87 for a NULL pipeName, 123 for a name that
 * does not convert from the ANSI code page or that would leave the pipe
 * namespace (the rule of RyIpcConnect), 1287 for an internal failure,
 * 14 or 1158 when the table of open servers cannot take it (1158: 65535
 * servers open), else the failing system call's code (e.g. of
 * CreateNamedPipeW).
 * Ordinal 2. */
RYIPC_API ServerHandle WINAPI RyIpcCreateServer(const char* pipeName);

/* RyIpcCreateServerEx is RyIpcCreateServer with a UTF-16 pipeName, the
 * creator security descriptor for the per-request access check
 * (securityDescriptor, NULL for the default; only read during the call) and
 * RYIPC_PIPE_ACCESS_ flags for the pipe's own DACL (other bits ignored).
 * Returns the server, or NULL with the codes of RyIpcCreateServer.
 * Ordinal 3. */
RYIPC_API ServerHandle WINAPI RyIpcCreateServerEx(const WCHAR* pipeName,
                                                  PSECURITY_DESCRIPTOR securityDescriptor,
                                                  DWORD pipeAccessFlags);

/* RyIpcWaitForConnect waits until a client connects to the server, or until
 * cancelEvent (optional; only waited on, never reset) is signalled, and
 * returns the connection as a new server-side handle. A new listening
 * instance takes the accepted one's place, so the next client can connect
 * at once.
 * One wait at a time per server: a second one waits until the first has
 * returned (see "Threads").
 * Returns the handle, or 0: 87 for a NULL server, 6 for a value that is not
 * an open server (see RyIpcCloseServer) or when RyIpcCloseServer closed the
 * server during the wait, 995 when cancelEvent ended the wait (the server
 * keeps listening),
 * 14 or 1158 when the connection cannot be recorded (the client is dropped),
 * else the system's code.
 * Ordinal 4. */
RYIPC_API ClientHandle WINAPI RyIpcWaitForConnect(ServerHandle server, HANDLE cancelEvent);

/* RyIpcInvoke receives one request on a server-side connection, runs the
 * access check that its code asks for, calls handler and sends the reply.
 * Damaged, wrongly keyed or refused requests are answered with a status
 * (23, 1394, 5) instead of calling the handler; that still returns 1.
 * cancelEvent (optional) ends a wait with 995: for the handle's turn while
 * another export runs on it (see "Threads"), or for a transfer. It is
 * looked at only while the call has to wait: a free turn is taken, and a
 * client that keeps the pipe full (requests written
 * back to back) is served without any wait, so a server that stops through
 * this event must also check it between calls, e.g.
 * WaitForSingleObject(cancelEvent, 0) before each RyIpcInvoke.
 * The access check impersonates the client for a moment; afterwards the
 * thread has its own identity back: the token it was impersonating when it
 * called (a thread may lower its rights before serving), or none. Should
 * that identity not be restored, the process ends rather than run on as
 * someone else.
 * Returns 1 when a reply was sent, or 0: 87 for a 0 client or a NULL
 * handler, 6 for a handle that is not an open server-side connection or
 * that RyIpcCloseClient closed during the call, 1131 when called from an
 * InvokeHandler on the handle it serves, 13
 * for a malformed request, 111 when the handler reports more than the
 * client's capacity (nothing is sent), 14 when the request's buffers cannot
 * be allocated (nothing is sent), 109 when the client has gone, 230 when the
 * connection is out of step, else the system's code.
 * A failure once a request has begun to arrive (13, 14, 111, the code of an
 * access check that could not run, a transfer that failed or was cancelled
 * during the request or the reply) leaves the connection out of step, since
 * its client still waits for a reply: close it with RyIpcCloseClient. A wait
 * for a request that ended with nothing read leaves it in step: 995 from
 * cancelEvent (the usual way to stop), a wait for the turn, or 13 for a
 * zero-length message that the client wrote, which holds no byte of a
 * request; the next RyIpcInvoke serves the request that follows it.
 * Ordinal 5. */
RYIPC_API BOOL WINAPI RyIpcInvoke(ClientHandle client, void* handlerContext, InvokeHandler handler,
                                  HANDLE cancelEvent);

/* RyIpcCloseServer stops listening and gives up the caller's hold on the
 * server. Connections it accepted stay usable; the server's record is freed
 * when the last of them is closed.
 * A RyIpcWaitForConnect running on the server, or waiting for its turn,
 * ends with 6; the close returns once it has ended, which is at once.
 * A ServerHandle is a slot index and the slot's generation, as a
 * ClientHandle is, so a value that is not an open server is refused with 6
 * before anything is followed: a server already closed (a second close,
 * also once a later server holds its slot), or a value never returned by
 * RyIpcCreateServer or RyIpcCreateServerEx.
 * Returns 1, or 0: 87 for a NULL server, 6 for a value that is not an open
 * server.
 * Ordinal 6. */
RYIPC_API BOOL WINAPI RyIpcCloseServer(ServerHandle server);

/* ---- client ---------------------------------------------------------- */

/* RyIpcConnect opens a connection to the local pipe "\\.\pipe\<pipeName>"
 * (ANSI name). While every instance is busy it waits up to timeout
 * milliseconds: 0 means the server's default (5 seconds), 0xFFFFFFFF no
 * limit, and 1 fails at once with ERROR_PIPE_BUSY (231). A missing pipe is
 * not waited for. The pipe is opened at the identification level: the
 * server end can learn who the client is and check its access, but cannot
 * act as the client.
 * A name whose path, normalised as the system does ("/" counts as "\",
 * "." and ".." components, trailing dots and spaces), would no longer name
 * something inside "\\.\pipe\" is refused with ERROR_INVALID_NAME (123)
 * before anything is opened: "..\C:\file" would otherwise open that file.
 * A component made only of dots and spaces, other than "." and "..", is
 * refused too, since systems trim such components differently. Trailing
 * dots and spaces count as the system trims them: a component that a
 * separator follows loses one trailing dot, so "..\pipe.\NAME" reaches the
 * pipe NAME and passes, while "..\pipe..\NAME" and "..\pipe \NAME" (no
 * "pipe" after that trim) are refused. Names with dots inside ("a.b",
 * "a..b") and of any characters pass unchanged.
 * Narrow names: the name is converted from the ANSI code page (CP_ACP,
 * whatever SetFileApisToOEM chose) to UTF-16, strictly, and then checked
 * and opened as RyIpcConnectEx does, so the name checked is the name
 * opened. A name that does not convert cleanly is refused with 123: under
 * a double-byte code page (932, 936, 949, 950) one with a lead byte that no
 * valid trail byte follows, e.g. "x\..<lead byte>", which a lax conversion
 * could shorten to "x\.." (the pipe root). RyIpcCreateServer converts its
 * name the same way, so a narrow server and a narrow client of one name
 * meet, and a wide client reaches a narrow server by the converted name.
 * Returns the handle, or 0: 87 for a NULL pipeName, 123 for a name that
 * leaves the pipe namespace or does not convert, 231 when still busy, 14
 * or 1158 when the connection cannot be recorded, 1287 for an internal
 * failure, else the system's code (2 for no such pipe).
 * Ordinal 7. */
RYIPC_API ClientHandle WINAPI RyIpcConnect(const char* pipeName, DWORD timeout);

/* RyIpcConnectEx is RyIpcConnect with UTF-16 names and an optional
 * serverName: NULL opens "\\.\pipe\<pipeName>", else
 * "\\<serverName>\pipe\<pipeName>". The pipe name must stay inside
 * "\\<serverName>\pipe\" as for RyIpcConnect; a serverName that is empty,
 * holds "\" or "/", is "?" or is made only of dots and spaces (other than
 * ".", this machine) is refused with 123 too.
 * Returns the handle, or 0 with the codes of RyIpcConnect.
 * Ordinal 8. */
RYIPC_API ClientHandle WINAPI RyIpcConnectEx(const WCHAR* serverName, const WCHAR* pipeName,
                                             DWORD timeout);

/* ---- calls ----------------------------------------------------------- */

/* RyIpcCall sends one request (code, requestSize bytes at request) and waits
 * for its reply, which is written to reply (room for replyCapacity bytes);
 * its length is stored through replySize (optional, 0 after any failure).
 * request may be NULL when requestSize is 0, reply when replyCapacity is 0.
 * Calls on one handle from several threads run one at a time (see
 * "Threads"). cancelEvent (optional) ends a wait with 995: for the handle's
 * turn (nothing sent, the connection stays in step), or for a transfer.
 * Returns 1, or 0: 87 for bad arguments (a 0 client, a NULL buffer with a
 * size, a size above 65536), 6 for a handle that is not open or that
 * RyIpcCloseClient closed during the call, 1131 when called from an
 * InvokeHandler on the handle it serves, 13 for a
 * malformed reply, 23 for a reply that fails its checksum, 1394 for an
 * encrypted reply without a key, 14 when an encrypted request cannot be
 * staged (nothing is sent), the server's status (the handler's own, or 23,
 * 1394, 5 for a refused request), 230 when the connection is out of step,
 * else the system's code (109: the server has gone).
 * A status reply leaves the connection in step only when its replySize is
 * 0. One that announces a payload still fails the call with its status,
 * but the payload is not read (a status carries none), so the connection
 * is out of step: the bytes would otherwise be taken for the next reply.
 * After a call fails with any code other than a server status (and 87, 14
 * or 1131, which send nothing, and 6, after which the handle is closed),
 * close the handle and connect again: the connection is most likely out of
 * step, and 230 is all it will give.
 * Ordinal 9. */
RYIPC_API BOOL WINAPI RyIpcCall(ClientHandle client, DWORD code, const void* request,
                                DWORD requestSize, void* reply, DWORD replyCapacity,
                                DWORD* replySize, HANDLE cancelEvent);

/* ---- connection ------------------------------------------------------ */

/* RyIpcSetClientPrivacy sets the AES-128 key (RYIPC_KEY_SIZE bytes at key,
 * read during the call only) on one end of a connection, either side; from
 * then on that end encrypts the payloads it sends. Both ends must set the
 * same key. A NULL key switches privacy off.
 * The key never changes under a running exchange: while an RyIpcCall or
 * RyIpcInvoke runs on the handle this waits for it to return, without a
 * cancel; a close of the handle ends that wait (see "Threads").
 * Returns 1, or 0: 6 for a handle that is not open or that RyIpcCloseClient
 * closed during the wait, 1131 when called from an InvokeHandler on the
 * handle it serves, 14 when the key schedule cannot be allocated (privacy
 * is then off).
 * Ordinal 10. */
RYIPC_API BOOL WINAPI RyIpcSetClientPrivacy(ClientHandle client, const BYTE* key);

/* RyIpcCloseClient closes a connection of either side: its pipe, its key,
 * and its hold on the server that accepted it. It returns at once, also
 * while other threads run exports on the handle: those end with 6 (see
 * "Threads"), and what the connection holds goes when the last of them has
 * returned.
 * Returns 1, or 0 with 6 for a handle that is not open (0 included).
 * Ordinal 11. */
RYIPC_API BOOL WINAPI RyIpcCloseClient(ClientHandle client);

/* ---- identity -------------------------------------------------------- */

/* RYIPC_IDENTITY_USER: RyIpcClientIdentity.userSid holds the client's user. */
#define RYIPC_IDENTITY_USER 0x1u
/* Largest SID (SECURITY_MAX_SID_SIZE). */
#define RYIPC_MAX_SID_SIZE 68u

/* Who is at the other end of a server-side connection. */
typedef struct RyIpcClientIdentity {
  DWORD size;                       /* in: sizeof(RyIpcClientIdentity) */
  DWORD flags;                      /* out: RYIPC_IDENTITY_ bits */
  DWORD processId;                  /* out: the client's process id */
  DWORD sessionId;                  /* out: the client's session id */
  BYTE userSid[RYIPC_MAX_SID_SIZE]; /* out: with RYIPC_IDENTITY_USER, the user's SID */
} RyIpcClientIdentity;

/* RyIpcGetClientIdentity tells who is at the other end of a server-side
 * connection: the client's process id (GetNamedPipeClientProcessId), its
 * session id (GetNamedPipeClientSessionId) and, where the connection allows
 * it, its user. Set identity->size first: only the first
 * sizeof(RyIpcClientIdentity) bytes are written, so a larger size (the
 * struct of a later version) is accepted. Out fields not set are 0, and so
 * is every byte of userSid after the SID.
 * The user is read from the client's token: the thread impersonates the
 * client for a moment and then gets its own identity back, as in the access
 * check of RyIpcInvoke (the token it was impersonating when it called, or
 * none; should that fail, the process ends). A client opened at the
 * identification level, as RyIpcConnect opens, can be identified this way.
 * Windows lets a server impersonate its client only once it has read from
 * the pipe, so before the first request it refuses (1368), and the call
 * still succeeds, with RYIPC_IDENTITY_USER clear. The flag is clear
 * whenever the user could not be read (impersonation refused, the token not
 * opened or not read): take a clear flag as "user unknown", never as a user.
 * Wine impersonates the server's own token, from the start: there the user
 * given is the server's.
 * It takes no turn (see "Threads"): an InvokeHandler may call it on the
 * handle it serves, and it runs while other exports run on the handle.
 * The ids are those the system recorded for the client's end of the pipe;
 * a process id may name another process once that client has ended.
 * The client has gone (closed its end, or ended): under Wine the call
 * succeeds, with the ids the client had. The Win32 documentation names no
 * code for this, so on Windows the call may succeed in the same way or
 * fail with the system's code for a pipe that has lost its client: 233
 * (ERROR_PIPE_NOT_CONNECTED), 232 (ERROR_NO_DATA) or 109 (ERROR_BROKEN_PIPE).
 * Returns 1, or 0: 87 for a NULL identity or an identity->size below
 * sizeof(RyIpcClientIdentity), checked first, and nothing is written; else
 * with the out fields zeroed: 6 for a handle that is not open (0 included),
 * for a client-side handle (the rule of RyIpcInvoke) or when
 * RyIpcCloseClient closed the handle during the call, else the code of
 * GetNamedPipeClientProcessId or GetNamedPipeClientSessionId, which could
 * not read the client's ids.
 * Ordinal 12. */
RYIPC_API BOOL WINAPI RyIpcGetClientIdentity(ClientHandle client, RyIpcClientIdentity* identity);

/* ---- binding at run time --------------------------------------------- */

/* The type of every export, for callers that find it with GetProcAddress,
 * by name or by the ordinal its comment gives. */
typedef ServerHandle(WINAPI* PFN_RyIpcCreateServer)(const char* pipeName);
typedef ServerHandle(WINAPI* PFN_RyIpcCreateServerEx)(const WCHAR* pipeName,
                                                      PSECURITY_DESCRIPTOR securityDescriptor,
                                                      DWORD pipeAccessFlags);
typedef ClientHandle(WINAPI* PFN_RyIpcWaitForConnect)(ServerHandle server, HANDLE cancelEvent);
typedef BOOL(WINAPI* PFN_RyIpcInvoke)(ClientHandle client, void* handlerContext,
                                      InvokeHandler handler, HANDLE cancelEvent);
typedef BOOL(WINAPI* PFN_RyIpcCloseServer)(ServerHandle server);
typedef ClientHandle(WINAPI* PFN_RyIpcConnect)(const char* pipeName, DWORD timeout);
typedef ClientHandle(WINAPI* PFN_RyIpcConnectEx)(const WCHAR* serverName, const WCHAR* pipeName,
                                                 DWORD timeout);
typedef BOOL(WINAPI* PFN_RyIpcCall)(ClientHandle client, DWORD code, const void* request,
                                    DWORD requestSize, void* reply, DWORD replyCapacity,
                                    DWORD* replySize, HANDLE cancelEvent);
typedef BOOL(WINAPI* PFN_RyIpcSetClientPrivacy)(ClientHandle client, const BYTE* key);
typedef BOOL(WINAPI* PFN_RyIpcCloseClient)(ClientHandle client);
typedef BOOL(WINAPI* PFN_RyIpcGetClientIdentity)(ClientHandle client,
                                                 RyIpcClientIdentity* identity);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* RYIPC_H_ */
