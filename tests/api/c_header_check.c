/* c_header_check.c — the public header compiled as plain C (C99, warnings
 * as errors), with every export and the handler type used as a C program
 * would use them. Linking this file also checks that the import library
 * resolves every stdcall name. */
#include "ryipc.h"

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

/* Called by the tests, so the references are kept. Every call here fails
 * its first argument check. */
int RyIpcCHeaderCheck(void);
int RyIpcCHeaderCheck(void) {
  InvokeHandler handler = CHeaderHandler;
  ServerHandle server = RyIpcCreateServer(NULL);
  DWORD replySize = 1;
  int failures = 0;
  failures += server != NULL;
  failures += RyIpcCreateServerEx(NULL, NULL, RYIPC_PIPE_ACCESS_NETWORK) != NULL;
  failures += RyIpcWaitForConnect(NULL, NULL) != 0;
  failures += RyIpcInvoke(0, NULL, handler, NULL) != FALSE;
  failures += RyIpcCloseServer(NULL) != FALSE;
  failures += RyIpcConnect(NULL, 0) != 0;
  failures += RyIpcConnectEx(NULL, NULL, 0) != 0;
  failures +=
      RyIpcCall(0, RYIPC_CODE_ACCESS_READ | RYIPC_CODE_ACCESS_WRITE | RYIPC_CODE_SEPARATE_BUFFERS,
                NULL, 0, NULL, 0, &replySize, NULL) != FALSE;
  failures += replySize != 0;
  failures += RyIpcSetClientPrivacy(0, NULL) != FALSE;
  failures += RyIpcCloseClient(0) != FALSE;
  failures += RYIPC_HEADER_SIZE != 20 || RYIPC_MAX_PAYLOAD != 65536 || RYIPC_KEY_SIZE != 16;
  return failures;
}
