// narrow_name.h — a narrow (ANSI) pipe or server name in UTF-16, so that the
// name the checks read is the name the system opens.
#ifndef RYIPC_SRC_DLL_PIPE_NARROW_NAME_H_
#define RYIPC_SRC_DLL_PIPE_NARROW_NAME_H_

#include <windows.h>

#include <string>

namespace ryipc {

// WidenName converts the NUL-terminated `name` from `codePage` (CP_ACP for
// the exports' narrow names) and stores it in `wide`. A name that does not
// convert cleanly is refused, not repaired: a lead byte of a double-byte
// code page with no valid trail byte after it (at the end, or before a dot
// or a separator) or any other sequence that the code page does not
// define. A lax conversion would turn such bytes into a replacement
// character where the system's own, inside the narrow file functions,
// might drop them or swallow the byte after them, so that a name checked
// as "x\..?" would open "x\..".
// Returns false, with `wide` unspecified, for such a name (and for a code
// page the system does not have); throws std::bad_alloc.
bool WidenName(const char* name, UINT codePage, std::wstring& wide);

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PIPE_NARROW_NAME_H_
