// cipher_context.cpp — setting up, using and releasing a key schedule.
#include "crypto/cipher_context.h"

#include <cstring>

#include "core/cpu_features.h"
#include "core/platform.h"
#include "crypto/aes_ni.h"

namespace ryipc {
namespace {

void SetKeyPortable(CipherContext& context, const std::uint8_t* key) noexcept {
  // No byte-order schedule of an earlier key is left behind.
  std::memset(context.roundKeyBytes, 0, sizeof context.roundKeyBytes);
  context.rounds = AesSetEncryptKeyPortable(context.roundKeys, key, 128);
  context.implementation = CipherImplementation::kPortable;
}

// SetKeyAesNi expands with AESKEYGENASSIST and derives the word schedule
// from the bytes, so no key byte indexes a table here.
void SetKeyAesNi(CipherContext& context, const std::uint8_t* key) noexcept {
  detail::AesSetEncryptKeyAesNi(context.roundKeyBytes, key);
  for (int i = 0; i < 44; ++i) {
    const std::uint8_t* word = context.roundKeyBytes + 4 * i;
    context.roundKeys[i] = (std::uint32_t{word[0]} << 24) | (std::uint32_t{word[1]} << 16) |
                           (std::uint32_t{word[2]} << 8) | std::uint32_t{word[3]};
  }
  context.rounds = 10;
  context.implementation = CipherImplementation::kAesNi;
}

}  // namespace

void SetCipherKey(CipherContext& context, const std::uint8_t* key) noexcept {
  if (CpuCanRunAesNi()) {
    SetKeyAesNi(context, key);
  } else {
    SetKeyPortable(context, key);
  }
}

namespace detail {

const char* CipherImplementationName(CipherImplementation implementation) noexcept {
  switch (implementation) {
    case CipherImplementation::kPortable: return "Portable";
    case CipherImplementation::kAesNi: return "AesNi";
  }
  return "?";
}

bool CipherImplementationSupported(CipherImplementation implementation) noexcept {
  switch (implementation) {
    case CipherImplementation::kPortable: return true;
    case CipherImplementation::kAesNi: return CpuCanRunAesNi();
  }
  return false;
}

bool SetCipherKeyWith(CipherContext& context, const std::uint8_t* key,
                      CipherImplementation implementation) noexcept {
  switch (implementation) {
    case CipherImplementation::kPortable: SetKeyPortable(context, key); return true;
    case CipherImplementation::kAesNi:
      if (!CpuCanRunAesNi()) return false;
      SetKeyAesNi(context, key);
      return true;
  }
  return false;
}

}  // namespace detail

void CipherContextDeleter::operator()(CipherContext* context) const noexcept {
  if (context == nullptr) return;
  // SecureZeroMemory is not optimised away, unlike a plain memset before
  // delete. sizeof covers both forms of the schedule.
  ::SecureZeroMemory(context, sizeof *context);
  delete context;
}

}  // namespace ryipc
