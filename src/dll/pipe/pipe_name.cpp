// pipe_name.cpp — the pipe-namespace check of client paths, by walking the
// name's components as the system's normalisation would.
#include "pipe/pipe_name.h"

namespace ryipc {
namespace {

bool IsSeparator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

// Component is what the normalisation makes of one path component.
enum class Component { kName, kCurrent, kParent, kUnclear };

// Classify reads [begin, end). Only "." and ".." are relative; a component
// of nothing but dots and spaces otherwise ("...", ".. ", " ") is unclear:
// systems trim trailing dots and spaces in different places, so it may
// become "..", vanish or stay a name.
Component Classify(const wchar_t* begin, const wchar_t* end) noexcept {
  for (const wchar_t* c = begin; c != end; ++c) {
    if (*c != L'.' && *c != L' ') return Component::kName;
  }
  const bool isDot = end - begin == 1 && begin[0] == L'.';
  const bool isDotDot = end - begin == 2 && begin[0] == L'.' && begin[1] == L'.';
  return isDot ? Component::kCurrent : isDotDot ? Component::kParent : Component::kUnclear;
}

bool IsAcceptableServerName(const wchar_t* serverName) noexcept {
  const wchar_t* end = serverName;
  while (*end != L'\0') {
    if (IsSeparator(*end)) return false;
    ++end;
  }
  if (end == serverName) return false;  // "\\\pipe\": no server at all
  // "\\?\" paths go to the system unnormalised, outside these rules.
  if (end - serverName == 1 && *serverName == L'?') return false;
  // "." is this machine's device form.
  const Component kind = Classify(serverName, end);
  return kind == Component::kName || kind == Component::kCurrent;
}

// IsPipeComponent tells whether [begin, end) is "pipe" in any case. Only
// ASCII letters count: a character that some case mapping turns into one
// of them is refused, which errs on the safe side.
bool IsPipeComponent(const wchar_t* begin, const wchar_t* end) noexcept {
  static constexpr wchar_t kPipe[] = L"pipe";
  if (end - begin != 4) return false;
  for (int i = 0; i < 4; ++i) {
    if ((begin[i] | 0x20) != kPipe[i]) return false;
  }
  return true;
}

// WithoutTrailingDot is the end of the component [begin, end) once the
// system's normalisation has trimmed it where a separator follows: a single
// trailing dot goes ("pipe." is "pipe", "pipe.." is "pipe."), spaces stay.
// (The last component loses every trailing dot and space, but a first
// component that is also the last ends the path at the pipe root, which is
// refused whatever it is.)
const wchar_t* WithoutTrailingDot(const wchar_t* begin, const wchar_t* end) noexcept {
  return end != begin && end[-1] == L'.' ? end - 1 : end;
}

// StaysBelowPipeRoot walks "pipe\<pipeName>" from the root of the path
// ("\\.\" or "\\<server>\") as the normalisation does: a name component goes
// one level down, ".." one level up. The path must end at least one level
// below a first component that is "pipe" once trimmed; climbing above the
// root is refused, although a server root might stop there.
bool StaysBelowPipeRoot(const wchar_t* pipeName) noexcept {
  int depth = 1;          // components below the root, "pipe" first
  bool underPipe = true;  // the first component is "pipe"
  const wchar_t* c = pipeName;
  while (*c != L'\0') {
    while (IsSeparator(*c)) ++c;  // a run of separators is one
    const wchar_t* const begin = c;
    while (*c != L'\0' && !IsSeparator(*c)) ++c;
    if (c == begin) break;
    switch (Classify(begin, c)) {
      case Component::kName:
        // Compared as the system leaves it: "..\pipe.\svc" reaches "svc".
        if (depth++ == 0) underPipe = IsPipeComponent(begin, WithoutTrailingDot(begin, c));
        break;
      case Component::kCurrent: break;
      case Component::kParent:
        if (--depth < 0) return false;
        break;
      case Component::kUnclear: return false;
    }
  }
  return depth >= 2 && underPipe;
}

}  // namespace

bool StaysInPipeNamespace(const wchar_t* serverName, const wchar_t* pipeName) noexcept {
  if (serverName != nullptr && !IsAcceptableServerName(serverName)) return false;
  return StaysBelowPipeRoot(pipeName);
}

}  // namespace ryipc
