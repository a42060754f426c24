// cipher_context.cpp — releasing a key schedule.
#include "crypto/cipher_context.h"

#include <windows.h>

namespace ryipc {

void CipherContextDeleter::operator()(CipherContext* context) const noexcept {
  if (context == nullptr) return;
  // SecureZeroMemory is not optimised away, unlike a plain memset before
  // delete.
  ::SecureZeroMemory(context, sizeof *context);
  delete context;
}

}  // namespace ryipc
