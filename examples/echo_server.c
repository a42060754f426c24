/*
 * echo_server.c — the shortest correct ryipc server.
 *
 *   echo_server PIPE-NAME [KEY-HEX]
 *
 * Accepts clients one after another on \\.\pipe\PIPE-NAME and answers each
 * request with its own bytes. Each connection is served on a thread of its
 * own, so a slow client does not hold up the others. Ctrl+C (or Ctrl+Break)
 * stops it cleanly: one event cancels the waiting accept and every waiting
 * RyIpcInvoke, and every connection checks it before its next call.
 */
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "ryipc.h"

/* Set by Ctrl+C; the library only ever waits on it. */
static HANDLE stopEvent;

static BOOL WINAPI OnCtrlC(DWORD type) {
  (void)type;
  SetEvent(stopEvent);
  return TRUE;
}

/* The handler. Without RYIPC_CODE_SEPARATE_BUFFERS in the code, request and
 * reply are one buffer: the request is already where the reply goes. */
static DWORD WINAPI Echo(void* context, DWORD code, const void* request, DWORD requestSize,
                         void* reply, DWORD replyCapacity, DWORD* replySize) {
  (void)context;
  (void)code;
  if (requestSize > replyCapacity) return ERROR_INSUFFICIENT_BUFFER; /* the client sees 122 */
  if (requestSize != 0 && reply != request) memcpy(reply, request, requestSize);
  *replySize = requestSize;
  return 0; /* success: the reply bytes go back */
}

/* Only a key needs to reach the connection thread. */
static BYTE key[RYIPC_KEY_SIZE];
static int haveKey;

static DWORD WINAPI ServeConnection(LPVOID parameter) {
  ClientHandle client = (ClientHandle)(UINT_PTR)parameter;
  /* Privacy is per connection end: set the key the clients use. */
  if (haveKey) RyIpcSetClientPrivacy(client, key);
  /* One request per call, until the client goes (109) or we stop (995).
   * The stop is also checked between calls: a client that keeps the pipe
   * full is served without any wait, so the event given to RyIpcInvoke
   * would never be looked at. */
  while (WaitForSingleObject(stopEvent, 0) != WAIT_OBJECT_0 &&
         RyIpcInvoke(client, NULL, Echo, stopEvent)) {
  }
  RyIpcCloseClient(client);
  return 0;
}

static int ParseKey(const char* hex) {
  unsigned i;
  if (strlen(hex) != 2 * RYIPC_KEY_SIZE) return 0;
  for (i = 0; i < RYIPC_KEY_SIZE; ++i) {
    unsigned byte;
    if (sscanf(hex + 2 * i, "%2x", &byte) != 1) return 0;
    key[i] = (BYTE)byte;
  }
  return 1;
}

/* Consecutive failed accepts after which the server gives up. */
enum { kMaxAcceptFailures = 20 };

int main(int argc, char** argv) {
  ServerHandle server;
  WCHAR name[200];
  int acceptFailures = 0;
  DWORD backoffMs = 10;
  int exitCode = 0;
  if (argc < 2 || (argc > 2 && !(haveKey = ParseKey(argv[2])))) {
    fprintf(stderr, "usage: echo_server PIPE-NAME [KEY as 32 hex digits]\n");
    return 2;
  }
  MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, name, 200);

  stopEvent = CreateEventW(NULL, TRUE, FALSE, NULL); /* manual reset: stays set */
  SetConsoleCtrlHandler(OnCtrlC, TRUE);

  /* NULL descriptor: requests that ask for an access check are checked
   * against the default (Authenticated Users and LocalSystem). 0: clients
   * from other machines are refused. */
  server = RyIpcCreateServerEx(name, NULL, 0);
  if (server == NULL) {
    fprintf(stderr, "cannot create the server: error %lu\n", GetLastError());
    return 1;
  }
  printf("echo_server: listening on \\\\.\\pipe\\%s\n", argv[1]);
  fflush(stdout);

  for (;;) {
    HANDLE thread;
    ClientHandle client = RyIpcWaitForConnect(server, stopEvent);
    if (client == 0) {
      DWORD error = GetLastError();
      if (error == ERROR_OPERATION_ABORTED) break; /* Ctrl+C */
      fprintf(stderr, "accept failed: error %lu\n", error);
      /* An accept that keeps failing is not retried at full speed, nor for
       * ever: wait longer after each failure (Ctrl+C still ends the wait),
       * and give up after kMaxAcceptFailures in a row. */
      if (++acceptFailures == kMaxAcceptFailures) {
        exitCode = 1;
        break;
      }
      if (WaitForSingleObject(stopEvent, backoffMs) == WAIT_OBJECT_0) break;
      if (backoffMs < 1000) backoffMs *= 2;
      continue;
    }
    acceptFailures = 0;
    backoffMs = 10;
    thread = CreateThread(NULL, 0, ServeConnection, (LPVOID)(UINT_PTR)client, 0, NULL);
    if (thread == NULL) {
      /* This client goes; the others and the server stay. */
      fprintf(stderr, "cannot start a thread: error %lu\n", GetLastError());
      RyIpcCloseClient(client);
    } else {
      CloseHandle(thread);
    }
  }
  /* Connections already accepted stay usable after this; the stop event has
   * ended their waits too, and each thread closes its own handle. */
  RyIpcCloseServer(server);
  printf("echo_server: stopped\n");
  return exitCode;
}
