// platform.cpp — see platform.h.
#include "support/platform.h"

#include <windows.h>

namespace testsupport {

// Detects Wine by looking up an export that Wine adds to ntdll at run time, so the program needs
// no link-time import that Windows lacks.
const char* WineVersion() {
  using GetVersion = const char*(__cdecl*)();
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  const auto version = reinterpret_cast<GetVersion>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
  return version != nullptr ? version() : nullptr;
}

}  // namespace testsupport
