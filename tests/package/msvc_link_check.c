/*
 * msvc_link_check.c — a program whose every call into ryipc.dll is bound
 * through lib/ryipc.lib by lld-link. It has its own entry point and uses
 * kernel32 only, so nothing but the import library connects it to the DLL.
 * Each export is called once with a result that only the DLL itself can
 * give; the exit code is the number of checks that failed, and each failure
 * is written to standard output.
 */
#include "ryipc.h"

static HANDLE out;
static DWORD failures;

static void Write(const char* text) {
  DWORD length = 0, written;
  while (text[length] != '\0') ++length;
  WriteFile(out, text, length, &written, NULL);
}

static void WriteNumber(DWORD value) {
  char digits[12];
  int at = 11;
  digits[at] = '\0';
  do {
    digits[--at] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Write(digits + at);
}

/* Check records a failure unless `ok` holds and, for a failed call, the last
 * error is `expectedError`. */
static void Check(const char* what, int ok, DWORD expectedError) {
  const DWORD error = GetLastError();
  if (ok && (expectedError == 0 || error == expectedError)) return;
  ++failures;
  Write("FAILED: ");
  Write(what);
  Write(" (last error ");
  WriteNumber(error);
  Write(")\r\n");
}

static DWORD WINAPI Echo(void* context, DWORD code, const void* request, DWORD requestSize,
                         void* reply, DWORD replyCapacity, DWORD* replySize) {
  (void)context;
  (void)request;
  (void)reply; /* one buffer: the request is already where the reply goes */
  if (code != 7 || requestSize > replyCapacity) return ERROR_INVALID_DATA;
  *replySize = requestSize;
  return 0;
}

static DWORD WINAPI ServeOne(LPVOID parameter) {
  return RyIpcInvoke((ClientHandle)(UINT_PTR)parameter, NULL, Echo, NULL) ? 0 : GetLastError();
}

/* "ryipc-msvc-link-<suffix>-<process id>" */
static void PipeName(char* name, const char* suffix) {
  static const char prefix[] = "ryipc-msvc-link-";
  DWORD id = GetCurrentProcessId(), i = 0, j;
  char digits[12];
  int at = 0;
  for (j = 0; prefix[j] != '\0'; ++j) name[i++] = prefix[j];
  for (j = 0; suffix[j] != '\0'; ++j) name[i++] = suffix[j];
  name[i++] = '-';
  do {
    digits[at++] = (char)('0' + id % 10);
    id /= 10;
  } while (id != 0);
  while (at > 0) name[i++] = digits[--at];
  name[i] = '\0';
}

void WINAPI Start(void) {
  char missing[64], name[64], reply[16];
  DWORD replySize = 99, served = 1;
  ServerHandle server;
  ClientHandle client, accepted;
  RyIpcClientIdentity identity;
  HANDLE thread;
  out = GetStdHandle(STD_OUTPUT_HANDLE);
  PipeName(missing, "missing");
  PipeName(name, "echo");

  /* The argument checks: only the DLL sets these codes. */
  Check("RyIpcCreateServer(NULL)", RyIpcCreateServer(NULL) == NULL, ERROR_INVALID_PARAMETER);
  Check("RyIpcCreateServerEx(NULL)", RyIpcCreateServerEx(NULL, NULL, 0) == NULL,
        ERROR_INVALID_PARAMETER);
  Check("RyIpcCloseServer(NULL)", !RyIpcCloseServer(NULL), ERROR_INVALID_PARAMETER);
  Check("RyIpcConnectEx(NULL)", RyIpcConnectEx(NULL, NULL, 0) == 0, ERROR_INVALID_PARAMETER);
  Check("RyIpcInvoke(0)", !RyIpcInvoke(0, NULL, Echo, NULL), ERROR_INVALID_PARAMETER);
  Check("RyIpcCall(0)", !RyIpcCall(0, 1, NULL, 0, NULL, 0, &replySize, NULL) && replySize == 0,
        ERROR_INVALID_PARAMETER);
  Check("RyIpcSetClientPrivacy(0)", !RyIpcSetClientPrivacy(0, NULL), ERROR_INVALID_HANDLE);
  Check("RyIpcCloseClient(0)", !RyIpcCloseClient(0), ERROR_INVALID_HANDLE);
  Check("RyIpcGetClientIdentity(NULL)", !RyIpcGetClientIdentity(0, NULL), ERROR_INVALID_PARAMETER);
  Check("RyIpcConnect(a missing pipe)", RyIpcConnect(missing, 1) == 0, ERROR_FILE_NOT_FOUND);

  /* One call through every other export, the handler a stdcall callback. */
  server = RyIpcCreateServer(name);
  Check("RyIpcCreateServer", server != NULL, 0);
  if (server != NULL) {
    client = RyIpcConnect(name, 1000);
    Check("RyIpcConnect", client != 0, 0);
    accepted = RyIpcWaitForConnect(server, NULL);
    Check("RyIpcWaitForConnect", accepted != 0, 0);
    identity.size = sizeof identity;
    Check(
        "RyIpcGetClientIdentity",
        RyIpcGetClientIdentity(accepted, &identity) && identity.processId == GetCurrentProcessId(),
        0);
    if (client != 0 && accepted != 0) {
      thread = CreateThread(NULL, 0, ServeOne, (LPVOID)(UINT_PTR)accepted, 0, NULL);
      Check("RyIpcCall",
            RyIpcCall(client, 7, "ping", 4, reply, sizeof reply, &replySize, NULL) &&
                replySize == 4 && reply[0] == 'p' && reply[3] == 'g',
            0);
      if (thread != NULL) {
        WaitForSingleObject(thread, INFINITE);
        GetExitCodeThread(thread, &served);
        CloseHandle(thread);
      }
      Check("RyIpcInvoke", served == 0, 0);
    }
    Check("RyIpcCloseClient(client side)", client == 0 || RyIpcCloseClient(client), 0);
    Check("RyIpcCloseClient(server side)", accepted == 0 || RyIpcCloseClient(accepted), 0);
    Check("RyIpcCloseServer", RyIpcCloseServer(server), 0);
  }
  if (failures == 0) Write("all eleven exports reached through ryipc.lib\r\n");
  ExitProcess(failures);
}
