/*
 * echo_client.c — the shortest correct ryipc client.
 *
 *   echo_client PIPE-NAME TEXT [KEY-HEX]
 *
 * Connects to \\.\pipe\PIPE-NAME, optionally sets the privacy key (the
 * server must use the same one), sends TEXT and prints the reply.
 */
#include <stdio.h>
#include <string.h>

#include "ryipc.h"

int main(int argc, char** argv) {
  WCHAR name[200];
  BYTE key[RYIPC_KEY_SIZE];
  char reply[1024];
  DWORD replySize = 0;
  ClientHandle client;
  BOOL ok;
  DWORD error;

  if (argc < 3) {
    fprintf(stderr, "usage: echo_client PIPE-NAME TEXT [KEY as 32 hex digits]\n");
    return 2;
  }
  MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, name, 200);

  /* NULL server name: this machine. Wait up to 5 s while every instance of
   * the pipe is busy; a pipe that does not exist fails at once (2). */
  client = RyIpcConnectEx(NULL, name, 5000);
  if (client == 0) {
    fprintf(stderr, "cannot connect: error %lu\n", GetLastError());
    return 1;
  }

  if (argc > 3) {
    unsigned i;
    for (i = 0; i < RYIPC_KEY_SIZE; ++i) {
      unsigned byte = 0;
      if (strlen(argv[3]) != 2 * RYIPC_KEY_SIZE || sscanf(argv[3] + 2 * i, "%2x", &byte) != 1) {
        fprintf(stderr, "a key is 32 hex digits\n");
        RyIpcCloseClient(client);
        return 2;
      }
      key[i] = (BYTE)byte;
    }
    /* From now on this end encrypts what it sends. */
    RyIpcSetClientPrivacy(client, key);
  }

  /* Code 1 is ours to choose; no access bits, so no access check. NULL
   * cancel event: only the server's answer (or its going away) ends the
   * wait. */
  ok = RyIpcCall(client, 1, argv[2], (DWORD)strlen(argv[2]), reply, sizeof reply, &replySize, NULL);
  error = GetLastError(); /* read before any other call can change it */
  RyIpcCloseClient(client);
  if (!ok) {
    /* The library's own codes (23: checksum, 1394: no key at one end, ...)
     * or the server handler's status. */
    fprintf(stderr, "call failed: error %lu\n", error);
    return 1;
  }
  printf("%.*s\n", (int)replySize, reply);
  return 0;
}
