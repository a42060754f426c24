// reference_cipher.h — AES-128 and CFB-128 written out plainly from their
// definitions, independent of the library's cipher, to make the ciphertexts
// that the tests' peers send and expect.
#ifndef RYIPC_TESTS_SUPPORT_REFERENCE_CIPHER_H_
#define RYIPC_TESTS_SUPPORT_REFERENCE_CIPHER_H_

#include <cstdint>

#include "support/bytes.h"

namespace testsupport {

// ReferenceAes128Encrypt encrypts one 16-byte block under a 16-byte key.
void ReferenceAes128Encrypt(const std::uint8_t key[16], const std::uint8_t in[16],
                            std::uint8_t out[16]);

// ReferenceCfb128Encrypt is full-block cipher feedback from `iv`; a last
// partial block uses the leading bytes of its keystream block.
Bytes ReferenceCfb128Encrypt(const std::uint8_t key[16], const std::uint8_t iv[16],
                             const Bytes& plaintext);

// ReferenceCfb128Decrypt undoes ReferenceCfb128Encrypt: the feedback is the
// ciphertext received, so any bytes decrypt, to garbage under a wrong key.
Bytes ReferenceCfb128Decrypt(const std::uint8_t key[16], const std::uint8_t iv[16],
                             const Bytes& ciphertext);

// kPayloadIv is the fixed initialisation vector that every encrypted
// payload starts from, written out here so the tests do not trust the
// library's own definition.
inline constexpr std::uint8_t kPayloadIv[16] = {
    0x54, 0x28, 0x3d, 0x11, 0x3a, 0xd0, 0xe2, 0xf0, 0x28, 0x0f, 0x91, 0x4d, 0xae, 0xa1, 0x70, 0x33,
};

// EncryptedPayload is `plaintext` as it goes on the wire under `key`.
inline Bytes EncryptedPayload(const std::uint8_t key[16], const Bytes& plaintext) {
  return ReferenceCfb128Encrypt(key, kPayloadIv, plaintext);
}

// DecryptedPayload is what a receiver holding `key` reads from `ciphertext`.
inline Bytes DecryptedPayload(const std::uint8_t key[16], const Bytes& ciphertext) {
  return ReferenceCfb128Decrypt(key, kPayloadIv, ciphertext);
}

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_REFERENCE_CIPHER_H_
