// pipe_name.h — whether a pipe path, a client's or a server's, stays inside the pipe
// namespace once the system has normalised it.
#ifndef RYIPC_SRC_DLL_PIPE_PIPE_NAME_H_
#define RYIPC_SRC_DLL_PIPE_PIPE_NAME_H_

namespace ryipc {

// StaysInPipeNamespace tells whether the client path composed from
// `serverName` (null: this machine) and `pipeName` still names something
// below "\\.\pipe\" or "\\<serverName>\pipe\" after the system's path
// normalisation. That normalisation treats "/" as "\", drops empty and "."
// components, lets ".." remove the component before it (climbing out of
// "\\.\pipe\" turns "\\.\pipe\..\C:\f" into the file "\\.\C:\f") and trims
// trailing dots and spaces. Systems differ in where they trim, so a
// component made only of dots and spaces, other than "." and "..", is
// refused: it might become "..", vanish or stay a name. Where a component
// is followed by a separator, Windows and Wine alike drop a single
// trailing dot, so a first component "pipe." counts as "pipe":
// "..\pipe.\svc" reaches the pipe "svc". "pipe..", "pipe " and "pipe. "
// are still no "pipe" after that trim, and are refused.
//
// Refused are: a name that ends anywhere but below a first component
// "pipe" ("..\C:\f", "a\..", "" name nothing inside), a name whose ".."
// climbs above the server's root, although a server root may stop it
// there, an unclear component ("...", ".. ", " "), and a server name that is empty, holds a
// separator, is "?" (whose path the system does not normalise) or is made only of dots and spaces
// (other than ".", this machine). Every other name passes unchanged: single dots, "a..b",
// non-ASCII characters, and ".." that stays inside ("a\..\b",
// "..\pipe\b", "..\pipe.\b").
//
// Narrow names come here widened (WidenName, narrow_name.h), so that a
// double-byte character is never mistaken for a separator and the name
// checked is the name opened.
bool StaysInPipeNamespace(const wchar_t* serverName, const wchar_t* pipeName) noexcept;

}  // namespace ryipc

#endif  // RYIPC_SRC_DLL_PIPE_PIPE_NAME_H_
