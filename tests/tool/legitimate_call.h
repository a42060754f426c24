// legitimate_call.h — one well-formed call to a server, given up at a
// deadline instead of waiting for ever on a server that others keep busy.
#ifndef RYIPC_TESTS_TOOL_LEGITIMATE_CALL_H_
#define RYIPC_TESTS_TOOL_LEGITIMATE_CALL_H_

#include <windows.h>

#include <string>

namespace tooltest {

// CallWithin connects to `pipe`, waiting while every instance is busy, and
// makes one call with an empty request. True when a reply with status 0
// arrived within `timeoutMs` of the start; false too when the server
// closed the connection instead of answering.
bool CallWithin(const std::wstring& pipe, DWORD timeoutMs);

}  // namespace tooltest

#endif  // RYIPC_TESTS_TOOL_LEGITIMATE_CALL_H_
