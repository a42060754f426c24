// reference_cipher_test.cpp — the tests' own AES-128 and CFB-128 against the
// published vectors, so the ciphertexts made with them can be trusted.
#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/reference_cipher.h"

namespace {

using testsupport::Bytes;
using testsupport::FromHex;

// FIPS-197 appendix C.1 (AES-128).
TEST(ReferenceCipherTest, Aes128MatchesTheStandardsExample) {
  const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plaintext = FromHex("00112233445566778899aabbccddeeff");
  Bytes ciphertext(std::vector<std::uint8_t>(16));
  testsupport::ReferenceAes128Encrypt(key.value.data(), plaintext.value.data(),
                                      ciphertext.value.data());
  EXPECT_EQ(ciphertext, FromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

// SP 800-38A F.3.13 (CFB128-AES128.Encrypt), whole and cut short inside
// the last block, which must be the leading bytes of the whole.
TEST(ReferenceCipherTest, Cfb128MatchesTheModesExampleWholeAndCutShort) {
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plaintext = FromHex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  const Bytes expected = FromHex(
      "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
      "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6");
  EXPECT_EQ(testsupport::ReferenceCfb128Encrypt(key.value.data(), iv.value.data(), plaintext),
            expected);

  const Bytes shortPlaintext(plaintext.value.data(), 37);
  EXPECT_EQ(testsupport::ReferenceCfb128Encrypt(key.value.data(), iv.value.data(), shortPlaintext),
            Bytes(expected.value.data(), 37));
}

// SP 800-38A F.3.14 (CFB128-AES128.Decrypt), cut short inside a block too.
TEST(ReferenceCipherTest, Cfb128DecryptsTheModesExampleWholeAndCutShort) {
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes ciphertext = FromHex(
      "3b3fd92eb72dad20333449f8e83cfb4a c8a64537a0b3a93fcde3cdad9f1ce58b"
      "26751f67a3cbb140b1808cf187a4f4df c04b05357c5d1c0eeac4c66f9ff7f2e6");
  const Bytes expected = FromHex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  EXPECT_EQ(testsupport::ReferenceCfb128Decrypt(key.value.data(), iv.value.data(), ciphertext),
            expected);
  const Bytes cut(ciphertext.value.data(), 21);
  EXPECT_EQ(testsupport::ReferenceCfb128Decrypt(key.value.data(), iv.value.data(), cut),
            Bytes(expected.value.data(), 21));
}

}  // namespace
