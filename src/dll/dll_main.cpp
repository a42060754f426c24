// dll_main.cpp — process attach. The load-time state itself is built by the
// runtime's static initialisation, before DllMain runs.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // The library keeps no per-thread state.
    ::DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
