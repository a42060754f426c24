/* c_header_check.c — the public header compiled as plain C (C99, warnings
 * as errors), with every export and the handler type used as a C program
 * would use them. Linking this file also checks that the import library
 * resolves every stdcall name, and the PFN_ typedefs are checked against
 * the declarations and used, as a program that binds at run time uses them. */
#include "ryipc.h"

/* The header's largest SID is the system's. */
typedef char RyIpcMaxSidSizeIsTheSystems[RYIPC_MAX_SID_SIZE == SECURITY_MAX_SID_SIZE ? 1 : -1];

static DWORD WINAPI CHeaderHandler(void* context, DWORD code, const void* request,
                                   DWORD requestSize, void* reply, DWORD replyCapacity,
                                   DWORD* replySize) {
  (void)context;
  (void)code;
  (void)request;
  (void)requestSize;
  (void)reply;
  (void)replyCapacity;
  *replySize = 0;
  return 0;
}

/* AnyFunction is the type that every function pointer converts to and
 * from without a warning, as GetProcAddress's result must. */
typedef void (*AnyFunction)(void);

/* Found counts 1 unless `name` and `ordinal` both lead to `declared`, the
 * function the import library bound. */
static int Found(HMODULE dll, const char* name, WORD ordinal, AnyFunction declared) {
  const AnyFunction byName = (AnyFunction)GetProcAddress(dll, name);
  const AnyFunction byOrdinal = (AnyFunction)GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
  return byName == NULL || byName != byOrdinal || byName != declared;
}

/* BIND declares `name##Bound`, of the export's PFN_ type, and sets it from
 * GetProcAddress. The first assignment takes the declared function, so a
 * typedef of another type fails to compile (incompatible pointer types are
 * errors here); a name or ordinal that does not lead to it counts a
 * failure, and a NULL result ends the check. */
#define BIND(name, ordinal)                                          \
  PFN_##name name##Bound = name;                                     \
  failures += Found(dll, #name, ordinal, (AnyFunction)name##Bound);  \
  name##Bound = (PFN_##name)(AnyFunction)GetProcAddress(dll, #name); \
  if (name##Bound == NULL) return failures + 1

/* Called by the tests, so the references are kept. Every call here fails
 * its first argument check, and each goes through the bound pointer. */
int RyIpcCHeaderCheck(void);
int RyIpcCHeaderCheck(void) {
  InvokeHandler handler = CHeaderHandler;
  DWORD replySize = 1;
  RyIpcClientIdentity identity;
  int failures = 0;
  HMODULE dll = GetModuleHandleW(L"ryipc.dll");
  if (dll == NULL) return 1;
  BIND(RyIpcCreateServer, 2);
  BIND(RyIpcCreateServerEx, 3);
  BIND(RyIpcWaitForConnect, 4);
  BIND(RyIpcInvoke, 5);
  BIND(RyIpcCloseServer, 6);
  BIND(RyIpcConnect, 7);
  BIND(RyIpcConnectEx, 8);
  BIND(RyIpcCall, 9);
  BIND(RyIpcSetClientPrivacy, 10);
  BIND(RyIpcCloseClient, 11);
  BIND(RyIpcGetClientIdentity, 12);

  failures += RyIpcCreateServerBound(NULL) != NULL;
  failures += GetLastError() != ERROR_INVALID_PARAMETER;
  failures += RyIpcCreateServerExBound(NULL, NULL, RYIPC_PIPE_ACCESS_NETWORK) != NULL;
  failures += RyIpcWaitForConnectBound(NULL, NULL) != 0;
  failures += RyIpcInvokeBound(0, NULL, handler, NULL) != FALSE;
  failures += GetLastError() != ERROR_INVALID_PARAMETER;
  failures += RyIpcCloseServerBound(NULL) != FALSE;
  failures += RyIpcConnectBound(NULL, 0) != 0;
  failures += RyIpcConnectExBound(NULL, NULL, 0) != 0;
  failures += RyIpcCallBound(
                  0, RYIPC_CODE_ACCESS_READ | RYIPC_CODE_ACCESS_WRITE | RYIPC_CODE_SEPARATE_BUFFERS,
                  NULL, 0, NULL, 0, &replySize, NULL) != FALSE;
  failures += replySize != 0;
  failures += RyIpcSetClientPrivacyBound(0, NULL) != FALSE;
  failures += RyIpcCloseClientBound(0) != FALSE;
  failures += GetLastError() != ERROR_INVALID_HANDLE;
  identity.size = sizeof identity;
  identity.flags = RYIPC_IDENTITY_USER;
  identity.processId = 1;
  failures += RyIpcGetClientIdentityBound(0, &identity) != FALSE;
  failures += GetLastError() != ERROR_INVALID_HANDLE;
  failures += identity.flags != 0 || identity.processId != 0;
  failures += RyIpcGetClientIdentityBound(0, NULL) != FALSE;
  failures += GetLastError() != ERROR_INVALID_PARAMETER;
  failures += RYIPC_HEADER_SIZE != 20 || RYIPC_MAX_PAYLOAD != 65536 || RYIPC_KEY_SIZE != 16;
  return failures;
}
