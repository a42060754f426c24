// console.cpp — see console.h.
#include "console.h"

namespace ryipcctl {
namespace {

HANDLE interruptEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
  ::SetEvent(interruptEvent);
  return TRUE;  // handled: the program shuts down by itself
}

}  // namespace

HANDLE InterruptEvent(HANDLE event) {
  if (interruptEvent == nullptr) {
    interruptEvent = event != nullptr ? event : ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  }
  return interruptEvent;
}

bool IsConsole(DWORD standardHandle) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(standardHandle), &mode) != FALSE;
}

}  // namespace ryipcctl
