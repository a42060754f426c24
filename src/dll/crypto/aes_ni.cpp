// aes_ni.cpp — AES-128 and its CFB128 stream with the AES-NI instructions.
//
// Every function that touches an XMM register carries the target attribute,
// so only this code is built for AES-NI; callers check CpuCanRunAesNi()
// first. Round keys and data are read and written with unaligned loads and
// stores, so neither a CipherContext nor a payload needs 16-byte alignment.
#include "crypto/aes_ni.h"

#include <immintrin.h>
// clang declares the AES-NI, PCLMULQDQ and SSE4.1 intrinsics here unless the
// whole unit is built for them; elsewhere these are part of immintrin.h.
#include <smmintrin.h>
#include <wmmintrin.h>

#include "core/compiler.h"
#include "core/wipe.h"
#include "crc32/crc32.h"

namespace ryipc {
namespace detail {
namespace {

#define RYIPC_TARGET_AES RYIPC_TARGET("aes,sse2")
// A caller may enter with a 4-byte aligned stack (any 32-bit Windows code).
#define RYIPC_ENTRY_AES RYIPC_TARGET("aes,sse2") RYIPC_ALIGN_STACK

RYIPC_TARGET_AES inline __m128i Load(const std::uint8_t* bytes) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

RYIPC_TARGET_AES inline void Store(std::uint8_t* bytes, __m128i value) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), value);
}

RYIPC_TARGET_AES inline __m128i RoundKey(const std::uint8_t* roundKeyBytes, int round) noexcept {
  return Load(roundKeyBytes + kAesBlockBytes * round);
}

// ExpandKey is one step of the 128-bit key expansion: `assist` is
// AESKEYGENASSIST of the previous round key with the round constant, whose
// top word is SubWord(RotWord(w[i - 1])) ^ Rcon; each word of the new key
// is that XORed with all the words of the previous key up to its own.
RYIPC_TARGET_AES inline __m128i ExpandKey(__m128i key, __m128i assist) noexcept {
  assist = _mm_shuffle_epi32(assist, _MM_SHUFFLE(3, 3, 3, 3));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

// Encrypt runs the ten rounds on one block.
RYIPC_TARGET_AES inline __m128i Encrypt(const std::uint8_t* roundKeyBytes, __m128i block) noexcept {
  block = _mm_xor_si128(block, RoundKey(roundKeyBytes, 0));
  RYIPC_UNROLL(10)
  for (int round = 1; round < 10; ++round) {
    block = _mm_aesenc_si128(block, RoundKey(roundKeyBytes, round));
  }
  return _mm_aesenclast_si128(block, RoundKey(roundKeyBytes, 10));
}

// XorPartial writes the first `size` (below 16) bytes of `in` XOR
// `keystream` to `out`, each input byte read before its output byte is
// written.
RYIPC_TARGET_AES inline void XorPartial(__m128i keystream, const std::uint8_t* in, std::size_t size,
                                        std::uint8_t* out) noexcept {
  std::uint8_t bytes[kAesBlockBytes];
  Store(bytes, keystream);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(in[i] ^ bytes[i]);
  WipeMemory(bytes, sizeof bytes);  // the keystream does not outlive the stream
}

// kBlocksInFlight is how many keystream blocks decryption computes at once.
// 32-bit code has eight XMM registers: seven blocks and the round key fill
// them. Eight blocks spill to the stack every round and run at about half
// the speed of seven; four leave the AES unit idle part of the time.
// 64-bit code has sixteen, so eight blocks fit there.
constexpr int kBlocksInFlight = sizeof(void*) == 8 ? 8 : 7;

// KeystreamBlocks computes the keystream of kBlocksInFlight blocks into
// `state`: block 0 from `feedback`, block i from ciphertext block i - 1 at
// `in`. All of them are independent, so the AES unit works on all at once.
RYIPC_ALWAYS_INLINE RYIPC_TARGET_AES void KeystreamBlocks(
    const std::uint8_t* roundKeyBytes, __m128i feedback, const std::uint8_t* in,
    __m128i (&state)[kBlocksInFlight]) noexcept {
  const __m128i first = RoundKey(roundKeyBytes, 0);
  state[0] = _mm_xor_si128(feedback, first);
  RYIPC_UNROLL(8)
  for (int i = 1; i < kBlocksInFlight; ++i) {
    state[i] = _mm_xor_si128(Load(in + kAesBlockBytes * (i - 1)), first);
  }
  RYIPC_UNROLL(10)
  for (int round = 1; round < 10; ++round) {
    const __m128i key = RoundKey(roundKeyBytes, round);
    RYIPC_UNROLL(8)
    for (int i = 0; i < kBlocksInFlight; ++i) state[i] = _mm_aesenc_si128(state[i], key);
  }
  const __m128i last = RoundKey(roundKeyBytes, 10);
  RYIPC_UNROLL(8)
  for (int i = 0; i < kBlocksInFlight; ++i) state[i] = _mm_aesenclast_si128(state[i], last);
}

// DecryptBlocks decrypts kBlocksInFlight full blocks. `feedback` is the
// ciphertext block before them and becomes their last one; the ciphertext
// is read before any plaintext is written, and every output block is
// ciphertext XOR keystream, so `out` may be `in`.
RYIPC_TARGET_AES inline void DecryptBlocks(const std::uint8_t* roundKeyBytes, __m128i& feedback,
                                           const std::uint8_t* in, std::uint8_t* out) noexcept {
  __m128i state[kBlocksInFlight];
  KeystreamBlocks(roundKeyBytes, feedback, in, state);
  // Taken only now, so that it needs no register during the rounds, and
  // still before the stores below may overwrite it.
  feedback = Load(in + kAesBlockBytes * (kBlocksInFlight - 1));
  RYIPC_UNROLL(8)
  for (int i = 0; i < kBlocksInFlight; ++i) {
    Store(out + kAesBlockBytes * i, _mm_xor_si128(state[i], Load(in + kAesBlockBytes * i)));
  }
}

#define RYIPC_TARGET_AES_CLMUL RYIPC_TARGET("aes,pclmul,sse4.1")
#define RYIPC_ENTRY_AES_CLMUL RYIPC_TARGET("aes,pclmul,sse4.1") RYIPC_ALIGN_STACK

// kFoldBy[k] carries a lane k lanes on (k from 1 to kBlocksInFlight): the
// first half's multiplier in [0], the second's in [1].
struct FoldConstants {
  alignas(16) std::uint64_t halves[kBlocksInFlight + 1][2];
};
constexpr FoldConstants MakeFoldConstants() noexcept {
  FoldConstants constants{};
  for (int k = 1; k <= kBlocksInFlight; ++k) {
    constants.halves[k][0] = Crc32FoldMultiplier(128 * k + 32);
    constants.halves[k][1] = Crc32FoldMultiplier(128 * k - 32);
  }
  return constants;
}
constexpr FoldConstants kFoldBy = MakeFoldConstants();

RYIPC_TARGET_AES_CLMUL inline __m128i FoldBy(int lanes) noexcept {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kFoldBy.halves[lanes]));
}

// Carry carries `lane` on by the multipliers `fold`, without adding.
RYIPC_TARGET_AES_CLMUL inline __m128i Carry(__m128i lane, __m128i fold) noexcept {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, fold, 0x00),
                       _mm_clmulepi64_si128(lane, fold, 0x11));
}

// FoldLane carries `lane` one lane on and adds `data`.
RYIPC_TARGET_AES_CLMUL inline __m128i FoldLane(__m128i lane, __m128i fold1, __m128i data) noexcept {
  return _mm_xor_si128(Carry(lane, fold1), data);
}

// DecryptBlocksWithCrc is DecryptBlocks that also folds the plaintext
// blocks it writes into `crc`. Rather than one block after the other, which
// would make every block wait for the fold before it, the lane is carried
// over the whole group at once and each block i is carried over the
// kBlocksInFlight - 1 - i blocks after it: all but one of the folds are
// independent of each other.
RYIPC_TARGET_AES_CLMUL inline void DecryptBlocksWithCrc(const std::uint8_t* roundKeyBytes,
                                                        __m128i& feedback, __m128i& crc,
                                                        const std::uint8_t* in,
                                                        std::uint8_t* out) noexcept {
  __m128i state[kBlocksInFlight];
  KeystreamBlocks(roundKeyBytes, feedback, in, state);
  feedback = Load(in + kAesBlockBytes * (kBlocksInFlight - 1));
  __m128i sum = Carry(crc, FoldBy(kBlocksInFlight));
  RYIPC_UNROLL(8)
  for (int i = 0; i < kBlocksInFlight; ++i) {
    const __m128i plaintext = _mm_xor_si128(state[i], Load(in + kAesBlockBytes * i));
    Store(out + kAesBlockBytes * i, plaintext);
    const int after = kBlocksInFlight - 1 - i;
    sum = _mm_xor_si128(sum, after == 0 ? plaintext : Carry(plaintext, FoldBy(after)));
  }
  crc = sum;
}

}  // namespace

RYIPC_ENTRY_AES void AesSetEncryptKeyAesNi(std::uint8_t roundKeyBytes[kAesNiRoundKeyBytes],
                                           const std::uint8_t key[kAesBlockBytes]) noexcept {
  // The round constant must be an immediate, hence one line per round.
  __m128i k = Load(key);
  Store(roundKeyBytes, k);
  k = ExpandKey(k, _mm_aeskeygenassist_si128(k, 0x01));
  Store(roundKeyBytes + 16 * 1, k);
  k = ExpandKey(k, _mm_aeskeygenassist_si128(k, 0x02));
  Store(roundKeyBytes + 16 * 2, k);
  k = ExpandKey(k, _mm_aeskeygenassist_si128(k, 0x04));
  Store(roundKeyBytes + 16 * 3, k);
  k = ExpandKey(k, _mm_aeskeygenassist_si128(k, 0x08));
  Store(roundKeyBytes + 16 * 4, k);
  k = ExpandKey(k, _mm_aeskeygenassist_si128(k, 0x10));
  Store(roundKeyBytes + 16 * 5, k);
  k = ExpandKey(k, _mm_aeskeygenassist_si128(k, 0x20));
  Store(roundKeyBytes + 16 * 6, k);
  k = ExpandKey(k, _mm_aeskeygenassist_si128(k, 0x40));
  Store(roundKeyBytes + 16 * 7, k);
  k = ExpandKey(k, _mm_aeskeygenassist_si128(k, 0x80));
  Store(roundKeyBytes + 16 * 8, k);
  k = ExpandKey(k, _mm_aeskeygenassist_si128(k, 0x1b));
  Store(roundKeyBytes + 16 * 9, k);
  k = ExpandKey(k, _mm_aeskeygenassist_si128(k, 0x36));
  Store(roundKeyBytes + 16 * 10, k);
}

RYIPC_ENTRY_AES void AesEncryptBlockAesNi(const std::uint8_t roundKeyBytes[kAesNiRoundKeyBytes],
                                          const std::uint8_t in[kAesBlockBytes],
                                          std::uint8_t out[kAesBlockBytes]) noexcept {
  Store(out, Encrypt(roundKeyBytes, Load(in)));
}

RYIPC_ENTRY_AES void CfbEncryptAesNi(const std::uint8_t roundKeyBytes[kAesNiRoundKeyBytes],
                                     const std::uint8_t iv[kAesBlockBytes], const std::uint8_t* in,
                                     std::size_t size, std::uint8_t* out) noexcept {
  // The feedback register is the last ciphertext block, kept in a register.
  __m128i feedback = Load(iv);
  for (; size >= kAesBlockBytes;
       in += kAesBlockBytes, out += kAesBlockBytes, size -= kAesBlockBytes) {
    feedback = _mm_xor_si128(Encrypt(roundKeyBytes, feedback), Load(in));
    Store(out, feedback);
  }
  if (size != 0) XorPartial(Encrypt(roundKeyBytes, feedback), in, size, out);
}

RYIPC_ENTRY_AES void CfbDecryptAesNi(const std::uint8_t roundKeyBytes[kAesNiRoundKeyBytes],
                                     const std::uint8_t iv[kAesBlockBytes], const std::uint8_t* in,
                                     std::size_t size, std::uint8_t* out) noexcept {
  constexpr std::size_t kGroupBytes = kBlocksInFlight * kAesBlockBytes;
  __m128i feedback = Load(iv);
  for (; size >= kGroupBytes; in += kGroupBytes, out += kGroupBytes, size -= kGroupBytes) {
    DecryptBlocks(roundKeyBytes, feedback, in, out);
  }
  for (; size >= kAesBlockBytes;
       in += kAesBlockBytes, out += kAesBlockBytes, size -= kAesBlockBytes) {
    const __m128i ciphertext = Load(in);
    Store(out, _mm_xor_si128(Encrypt(roundKeyBytes, feedback), ciphertext));
    feedback = ciphertext;
  }
  if (size != 0) XorPartial(Encrypt(roundKeyBytes, feedback), in, size, out);
}

RYIPC_ENTRY_AES_CLMUL void CfbEncryptAesNiWithCrc(
    const std::uint8_t roundKeyBytes[kAesNiRoundKeyBytes], const std::uint8_t iv[kAesBlockBytes],
    std::uint32_t running, const std::uint8_t* in, std::size_t size, std::uint8_t* out,
    std::uint8_t lane[kAesBlockBytes]) noexcept {
  const __m128i fold1 = FoldBy(1);
  // The first block starts the lane; the running value goes into its first
  // four bytes, as the byte loop XORs it in.
  __m128i plaintext = Load(in);
  __m128i crc = _mm_xor_si128(plaintext, _mm_cvtsi32_si128(static_cast<int>(running)));
  __m128i feedback = _mm_xor_si128(Encrypt(roundKeyBytes, Load(iv)), plaintext);
  Store(out, feedback);
  in += kAesBlockBytes;
  out += kAesBlockBytes;
  size -= kAesBlockBytes;
  // Each block is read before its ciphertext is written. The fold does not
  // wait for the AES chain, so it runs in that chain's latency.
  for (; size >= kAesBlockBytes;
       in += kAesBlockBytes, out += kAesBlockBytes, size -= kAesBlockBytes) {
    plaintext = Load(in);
    crc = FoldLane(crc, fold1, plaintext);
    feedback = _mm_xor_si128(Encrypt(roundKeyBytes, feedback), plaintext);
    Store(out, feedback);
  }
  Store(lane, crc);
  if (size != 0) XorPartial(Encrypt(roundKeyBytes, feedback), in, size, out);
}

RYIPC_ENTRY_AES_CLMUL void CfbDecryptAesNiWithCrc(
    const std::uint8_t roundKeyBytes[kAesNiRoundKeyBytes], const std::uint8_t iv[kAesBlockBytes],
    std::uint32_t running, const std::uint8_t* in, std::size_t size, std::uint8_t* out,
    std::uint8_t lane[kAesBlockBytes]) noexcept {
  constexpr std::size_t kGroupBytes = kBlocksInFlight * kAesBlockBytes;
  // The first block alone starts the lane, so that the rest only fold.
  __m128i feedback = Load(in);
  __m128i plaintext = _mm_xor_si128(Encrypt(roundKeyBytes, Load(iv)), feedback);
  Store(out, plaintext);
  __m128i crc = _mm_xor_si128(plaintext, _mm_cvtsi32_si128(static_cast<int>(running)));
  in += kAesBlockBytes;
  out += kAesBlockBytes;
  size -= kAesBlockBytes;
  for (; size >= kGroupBytes; in += kGroupBytes, out += kGroupBytes, size -= kGroupBytes) {
    DecryptBlocksWithCrc(roundKeyBytes, feedback, crc, in, out);
  }
  const __m128i fold1 = FoldBy(1);
  for (; size >= kAesBlockBytes;
       in += kAesBlockBytes, out += kAesBlockBytes, size -= kAesBlockBytes) {
    const __m128i ciphertext = Load(in);
    plaintext = _mm_xor_si128(Encrypt(roundKeyBytes, feedback), ciphertext);
    Store(out, plaintext);
    crc = FoldLane(crc, fold1, plaintext);
    feedback = ciphertext;
  }
  Store(lane, crc);
  if (size != 0) XorPartial(Encrypt(roundKeyBytes, feedback), in, size, out);
}

#undef RYIPC_ENTRY_AES_CLMUL
#undef RYIPC_TARGET_AES_CLMUL
#undef RYIPC_ENTRY_AES
#undef RYIPC_TARGET_AES

}  // namespace detail
}  // namespace ryipc
