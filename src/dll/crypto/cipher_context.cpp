// cipher_context.cpp — setting up, using and releasing a key schedule.
#include "crypto/cipher_context.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "crypto/aes_ni.h"

namespace ryipc {
namespace {

// What CPUID said about AES-NI: 0 not asked yet, 1 no, 2 yes. Asked once,
// at the first key set-up; constant-initialised.
std::atomic<int> aesNiState{0};

bool CpuHasAesNi() noexcept {
  int state = aesNiState.load(std::memory_order_relaxed);
  if (state == 0) {
    state = detail::AesNiSupported() ? 2 : 1;
    aesNiState.store(state, std::memory_order_relaxed);
  }
  return state == 2;
}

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
  if (CpuHasAesNi()) {
    SetKeyAesNi(context, key);
  } else {
    SetKeyPortable(context, key);
  }
}

void CipherEncryptBlock(const CipherContext& context, const std::uint8_t in[kAesBlockBytes],
                        std::uint8_t out[kAesBlockBytes]) noexcept {
  if (context.implementation == CipherImplementation::kAesNi) {
    detail::AesEncryptBlockAesNi(context.roundKeyBytes, in, out);
  } else {
    AesEncryptBlockPortable(context.roundKeys, context.rounds, in, out);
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
    case CipherImplementation::kAesNi: return CpuHasAesNi();
  }
  return false;
}

bool SetCipherKeyWith(CipherContext& context, const std::uint8_t* key,
                      CipherImplementation implementation) noexcept {
  switch (implementation) {
    case CipherImplementation::kPortable: SetKeyPortable(context, key); return true;
    case CipherImplementation::kAesNi:
      if (!CpuHasAesNi()) return false;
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
