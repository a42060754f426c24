// console.h — Ctrl+C as a cancel event, and whether a stream is a console.
#ifndef RYIPC_TOOLS_RYIPCCTL_CONSOLE_H_
#define RYIPC_TOOLS_RYIPCCTL_CONSOLE_H_

#include <windows.h>

namespace ryipcctl {

// InterruptEvent returns a manual-reset event that Ctrl+C and Ctrl+Break
// (and closing the console) set, for use as the library's cancelEvent.
// `event`, when given on the first call, is the event to set (a named stop
// event, say); else one is made.
HANDLE InterruptEvent(HANDLE event = nullptr);

// IsConsole tells whether a standard handle (STD_OUTPUT_HANDLE, ...) is a
// console rather than a file or pipe.
bool IsConsole(DWORD standardHandle);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_CONSOLE_H_
