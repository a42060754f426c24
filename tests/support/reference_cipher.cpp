// reference_cipher.cpp — see reference_cipher.h. Written for clarity, not
// speed: the S-box is derived from its definition (multiplicative inverse
// in GF(2^8), then the affine map) and each round is its four steps.
#include "support/reference_cipher.h"

#include <array>
#include <cstring>

namespace testsupport {
namespace {

using Block = std::array<std::uint8_t, 16>;  // column by column, as FIPS-197

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
std::uint8_t Multiply(std::uint8_t a, std::uint8_t b) {
  // Shift and add: each set bit of b XORs in the current a, which doubles on every pass.
  // Multiply(0x57, 3) adds 0x57 and then 0xae, giving 0xf9.
  std::uint8_t product = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (b & 1) product ^= a;
    // The top bit is read before the shift because the cast back to 8 bits drops it. The lost x^8
    // returns as its remainder 0x1b, so Multiply(0x80, 2) is 0x1b and not 0.
    const bool carry = (a & 0x80) != 0;
    a = static_cast<std::uint8_t>(a << 1);
    if (carry) a ^= 0x1b;
    b >>= 1;
  }
  return product;
}

// The operands widen to int, so the cast is what discards bits above the eighth: 0x81 by 1 is
// 0x102 | 0x01, cut to 0x03.
std::uint8_t RotateLeft(std::uint8_t value, int count) {
  return static_cast<std::uint8_t>(value << count | value >> (8 - count));
}

std::uint8_t SubByte(std::uint8_t value) {
  std::uint8_t inverse = 0;  // the inverse of 0 is taken as 0
  // Trial search: a nonzero value has exactly one inverse, so the first hit ends it. Zero skips
  // the loop and maps to 0x63. For 1 the inverse is 1, the rotations XOR to 0x1f, and the result
  // is 0x7c.
  for (int candidate = 1; candidate < 256 && value != 0; ++candidate) {
    if (Multiply(value, static_cast<std::uint8_t>(candidate)) == 1) {
      inverse = static_cast<std::uint8_t>(candidate);
      break;
    }
  }
  return static_cast<std::uint8_t>(inverse ^ RotateLeft(inverse, 1) ^ RotateLeft(inverse, 2) ^
                                   RotateLeft(inverse, 3) ^ RotateLeft(inverse, 4) ^ 0x63);
}

const std::array<std::uint8_t, 256>& SBox() {
  // Built on the first call and kept, since each entry can cost up to 255 multiplications and
  // every round reads the table 16 times.
  static const std::array<std::uint8_t, 256> box = [] {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) table[i] = SubByte(static_cast<std::uint8_t>(i));
    return table;
  }();
  return box;
}

// The 11 round keys of AES-128 (FIPS-197 section 5.2).
std::array<Block, 11> ExpandKey(const std::uint8_t key[16]) {
  // Four words for each of the 11 round keys; the first four are the key itself, the rest follow
  // from the word before and the word four back.
  std::uint8_t words[44][4];
  std::memcpy(words, key, 16);
  std::uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    std::uint8_t temp[4];
    std::memcpy(temp, words[i - 1], 4);
    if (i % 4 == 0) {
      // Saved because temp[0] is overwritten before temp[3] needs it. The word a b c d becomes
      // S(b) ^ rcon, S(c), S(d), S(a).
      const std::uint8_t first = temp[0];
      temp[0] = static_cast<std::uint8_t>(SBox()[temp[1]] ^ rcon);
      temp[1] = SBox()[temp[2]];
      temp[2] = SBox()[temp[3]];
      temp[3] = SBox()[first];
      // Doubling in the field keeps the constant nonzero past 0x80: the ten values used run 0x01,
      // 0x02 up to 0x80, then 0x1b and 0x36.
      rcon = Multiply(rcon, 2);
    }
    for (int j = 0; j < 4; ++j) words[i][j] = static_cast<std::uint8_t>(words[i - 4][j] ^ temp[j]);
  }
  std::array<Block, 11> roundKeys{};
  // Each copy spans four consecutive words, so round 10 takes words 40 to 43.
  for (int round = 0; round < 11; ++round)
    std::memcpy(roundKeys[round].data(), words[4 * round], 16);
  return roundKeys;
}

void AddRoundKey(Block& state, const Block& roundKey) {
  for (int i = 0; i < 16; ++i) state[i] ^= roundKey[i];
}

void SubBytes(Block& state) {
  for (auto& byte : state) byte = SBox()[byte];
}

// Row r moves r columns to the left; byte (row, column) is at 4 * column + row.
void ShiftRows(Block& state) {
  // The moves read from a copy, as in place they would overwrite bytes still to be read: row 1 of
  // column 3 (index 13) comes from column 0 (index 1).
  const Block before = state;
  for (int row = 1; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      state[4 * column + row] = before[4 * ((column + row) % 4) + row];
    }
  }
}

void MixColumns(Block& state) {
  for (int column = 0; column < 4; ++column) {
    std::uint8_t* c = &state[4 * column];
    // All four inputs are saved first because every output byte depends on each of them. A column
    // of four equal bytes v comes out unchanged, as 2v ^ 3v ^ v ^ v is v.
    const std::uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
    c[0] = static_cast<std::uint8_t>(Multiply(a0, 2) ^ Multiply(a1, 3) ^ a2 ^ a3);
    c[1] = static_cast<std::uint8_t>(a0 ^ Multiply(a1, 2) ^ Multiply(a2, 3) ^ a3);
    c[2] = static_cast<std::uint8_t>(a0 ^ a1 ^ Multiply(a2, 2) ^ Multiply(a3, 3));
    c[3] = static_cast<std::uint8_t>(Multiply(a0, 3) ^ a1 ^ a2 ^ Multiply(a3, 2));
  }
}

}  // namespace

void ReferenceAes128Encrypt(const std::uint8_t key[16], const std::uint8_t in[16],
                            std::uint8_t out[16]) {
  const std::array<Block, 11> roundKeys = ExpandKey(key);
  // The work is done on a local block and `out` is written last, so `out` may be the same buffer
  // as `in`.
  Block state;
  std::memcpy(state.data(), in, 16);
  AddRoundKey(state, roundKeys[0]);
  for (int round = 1; round <= 10; ++round) {
    SubBytes(state);
    ShiftRows(state);
    // The last round has no column mixing, as AES defines it; key 0 went in before the loop, so
    // the ten rounds use keys 1 to 10.
    if (round != 10) MixColumns(state);
    AddRoundKey(state, roundKeys[round]);
  }
  std::memcpy(out, state.data(), 16);
}

Bytes ReferenceCfb128Encrypt(const std::uint8_t key[16], const std::uint8_t iv[16],
                             const Bytes& plaintext) {
  // The copy only sets the length: there is no padding, and empty input gives empty output.
  Bytes ciphertext = plaintext;
  std::uint8_t feedback[16];
  std::memcpy(feedback, iv, 16);
  for (std::size_t start = 0; start < plaintext.value.size(); start += 16) {
    std::uint8_t keystream[16];
    ReferenceAes128Encrypt(key, feedback, keystream);
    // The second bound stops inside a short last block: 20 bytes take 16 from the first keystream
    // block and 4 from the next.
    for (std::size_t i = 0; i < 16 && start + i < plaintext.value.size(); ++i) {
      ciphertext.value[start + i] =
          static_cast<std::uint8_t>(plaintext.value[start + i] ^ keystream[i]);
      // The next block's feedback is this ciphertext. A short last block replaces only part of it,
      // which does no harm because the outer loop then ends.
      feedback[i] = ciphertext.value[start + i];
    }
  }
  return ciphertext;
}

Bytes ReferenceCfb128Decrypt(const std::uint8_t key[16], const std::uint8_t iv[16],
                             const Bytes& ciphertext) {
  Bytes plaintext = ciphertext;
  std::uint8_t feedback[16];
  std::memcpy(feedback, iv, 16);
  for (std::size_t start = 0; start < ciphertext.value.size(); start += 16) {
    std::uint8_t keystream[16];
    // Decryption also runs the cipher forwards, as it needs the same keystream that encryption
    // XORed in; no inverse cipher is required.
    ReferenceAes128Encrypt(key, feedback, keystream);
    for (std::size_t i = 0; i < 16 && start + i < ciphertext.value.size(); ++i) {
      feedback[i] = ciphertext.value[start + i];
      plaintext.value[start + i] =
          static_cast<std::uint8_t>(ciphertext.value[start + i] ^ keystream[i]);
    }
  }
  return plaintext;
}

}  // namespace testsupport
