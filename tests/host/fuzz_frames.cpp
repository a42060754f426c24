// fuzz_frames.cpp — the libFuzzer target: arbitrary bytes as what a server
// reads from its pipe, one request frame after another (a header of 20
// bytes, then the payload it announces), received by an end without a key
// and by one with kKey, under every CRC-32 and block cipher implementation
// of this CPU. Each outcome is checked against the protocol's rules, worked
// out here independently of the library (a bitwise CRC, the reference
// cipher):
//   - the header is refused exactly when its version is not 1 or a size is
//     above 65536, and then nothing more is read;
//   - flag bit 0 alone marks an encrypted payload; an empty one never is;
//   - an encrypted payload without a key is refused (1394), untouched;
//   - otherwise the frame is accepted exactly when the CRC over the header
//     (crc field 0) and the plaintext matches, and refused with 23
//     otherwise, the payload decrypted in place either way;
//   - the reply the server then seals in place (the request's plaintext
//     echoed up to the reply capacity, or a refusal's empty one) carries the
//     right flags and CRC and the reference ciphertext, and the client
//     opens it again to the same bytes; a request sealed by a client into a
//     separate buffer likewise opens at the server.
// Every payload sits in a heap block of exactly its size, so the sanitizers
// catch any access past it. A broken rule aborts with what was broken.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/platform.h"
#include "crc32/crc32.h"
#include "crypto/cipher_context.h"
#include "host/frame_rules.h"
#include "protocol/frame.h"
#include "protocol/payload.h"
#include "support/bytes.h"
#include "support/reference_cipher.h"
#include "unit/protocol/payload_reference.h"

namespace {

using hostfuzz::kKey;
using payloadtest::BitwiseCrc;
using payloadtest::ExactBlock;
using ryipc::CipherContext;
using ryipc::CipherImplementation;
using ryipc::MessageHeader;
using testsupport::Bytes;

constexpr std::size_t kHeaderBytes = sizeof(MessageHeader);
// Frames read from one input, so that pipelined requests are covered
// without one input running long.
constexpr int kMostFrames = 8;

void Require(bool holds, const char* rule) {
  if (!holds) {
    std::fprintf(stderr, "rule broken: %s\n", rule);
    std::abort();
  }
}

// The reference cipher is written for clarity, not speed, so each input
// works a payload's ciphertext or plaintext out once for all the ends and
// implementations that need it.
class Reference {
 public:
  void Clear() {
    encrypted_.clear();
    decrypted_.clear();
  }
  const Bytes& Encrypted(const Bytes& plaintext) {
    auto found = encrypted_.find(plaintext.value);
    if (found == encrypted_.end()) {
      found =
          encrypted_.emplace(plaintext.value, testsupport::EncryptedPayload(kKey, plaintext)).first;
    }
    return found->second;
  }
  const Bytes& Decrypted(const Bytes& ciphertext) {
    auto found = decrypted_.find(ciphertext.value);
    if (found == decrypted_.end()) {
      Bytes plaintext = testsupport::DecryptedPayload(kKey, ciphertext);
      found = decrypted_.emplace(ciphertext.value, std::move(plaintext)).first;
    }
    return found->second;
  }

 private:
  std::map<std::vector<std::uint8_t>, Bytes> encrypted_;
  std::map<std::vector<std::uint8_t>, Bytes> decrypted_;
};

Reference reference;

bool Flagged(const MessageHeader& header) { return (header.flags & 1u) != 0; }

// ExpectSealed checks a frame that `sealer` (null: no key) sealed from
// `plaintext` into `wire`, and that a receiver with the same key opens it.
void ExpectSealed(const MessageHeader& sealed, const MessageHeader& before,
                  const CipherContext* sealer, const Bytes& plaintext, const Bytes& wire) {
  const bool flag = sealer != nullptr && !plaintext.value.empty();
  Require(sealed.flags == (flag ? 1u : 0u),
          "a sealed frame is flagged exactly when keyed and not empty");
  Require(sealed.version == before.version && sealed.code == before.code &&
              sealed.requestSize == before.requestSize && sealed.replySize == before.replySize,
          "sealing changes only flags and crc");
  Require(sealed.crc == BitwiseCrc(sealed, plaintext),
          "the sealed crc covers header and plaintext");
  Require(wire == (flag ? reference.Encrypted(plaintext) : plaintext),
          "the sealed payload is the plaintext, or its reference ciphertext when flagged");

  MessageHeader received = sealed;
  const ryipc::FrameCheck check(received);
  const ExactBlock payload(wire);
  Require(
      ryipc::OpenPayload(received, check, sealer, payload.Data(), payload.Size()) == ERROR_SUCCESS,
      "a sealed frame opens with the key it was sealed with");
  Require(payload.Contents() == plaintext, "a sealed frame opens to its plaintext");
}

// ReceiveRequest reads one frame from [data, data + size) as the server
// does and answers it; returns the bytes it took, or 0 when the exchange
// ends (a short header or payload, a refused header).
std::size_t ReceiveRequest(const std::uint8_t* data, std::size_t size,
                           const CipherContext* cipher) {
  if (size < kHeaderBytes) return 0;
  MessageHeader header;
  std::memcpy(&header, data, kHeaderBytes);
  const MessageHeader sent = header;

  const bool valid = sent.version == 1 && sent.requestSize <= 65536 && sent.replyCapacity <= 65536;
  Require(ryipc::IsValidRequestHeader(header) == valid,
          "a request header is valid exactly with version 1 and both sizes within 65536");
  if (!valid) return 0;

  const ryipc::FrameCheck check(header);
  Require(header.crc == 0, "the check takes the crc out of the header");
  MessageHeader zeroed = sent;
  zeroed.crc = 0;
  Require(std::memcmp(&header, &zeroed, kHeaderBytes) == 0, "the check changes nothing else");

  const std::uint32_t requestSize = sent.requestSize;
  if (size - kHeaderBytes < requestSize) return 0;  // the read comes up short
  const Bytes wire(data + kHeaderBytes, requestSize);
  const ExactBlock payload(wire);
  const DWORD status = ryipc::OpenPayload(header, check, cipher, payload.Data(), payload.Size());

  const bool encrypted = Flagged(sent) && requestSize != 0;
  Bytes plaintext = wire;
  if (encrypted && cipher == nullptr) {
    Require(status == ERROR_NO_USER_SESSION_KEY,
            "an encrypted payload without a key is refused with 1394");
    Require(payload.Contents() == wire, "a payload refused for want of a key is left as it came");
  } else {
    if (encrypted) plaintext = reference.Decrypted(wire);
    const bool intact = BitwiseCrc(sent, plaintext) == sent.crc;
    Require(status == (intact ? ERROR_SUCCESS : ERROR_CRC),
            "a frame is accepted exactly when the crc over header and plaintext matches, else 23");
    Require(payload.Contents() == plaintext, "an opened payload holds the plaintext");
  }

  // The reply, in the request's header: an echo of the plaintext up to the
  // reply capacity, or a refusal's empty payload, sealed in place.
  const std::uint32_t replySize =
      status == ERROR_SUCCESS ? std::min(requestSize, sent.replyCapacity) : 0;
  const Bytes replyPlaintext(plaintext.value.data(), replySize);
  header.status = status;
  header.replySize = replySize;
  const MessageHeader unsealed = header;
  const ExactBlock reply(replyPlaintext);
  ryipc::SealPayload(header, cipher, reply.Data(), reply.Size(), reply.Data());
  ExpectSealed(header, unsealed, cipher, replyPlaintext, reply.Contents());

  // The client's next request, sealed from the plaintext into a separate
  // buffer; the caller's bytes are left alone.
  MessageHeader request = ryipc::MakeRequestHeader(sent.code, requestSize, sent.replyCapacity, 0);
  const MessageHeader requestBefore = request;
  const ExactBlock caller(plaintext);
  const ExactBlock scratch(plaintext);
  ryipc::SealPayload(request, cipher, caller.Data(), caller.Size(), scratch.Data());
  Require(caller.Contents() == plaintext, "sealing into a separate buffer leaves the input alone");
  Require(ryipc::IsValidRequestHeader(request), "a sealed request header is valid");
  ExpectSealed(request, requestBefore, cipher, plaintext,
               Flagged(request) ? scratch.Contents() : plaintext);

  return kHeaderBytes + requestSize;
}

struct Ends {
  std::vector<ryipc::detail::Crc32Implementation> crcs;
  std::vector<CipherContext> keyed;  // one context per cipher implementation
};

const Ends& TheEnds() {
  static const Ends ends = [] {
    Ends made;
    using ryipc::detail::Crc32Implementation;
    for (const auto crc : {Crc32Implementation::kPortable, Crc32Implementation::kSlicing8,
                           Crc32Implementation::kClmul}) {
      if (ryipc::detail::Crc32ImplementationSupported(crc)) made.crcs.push_back(crc);
    }
    for (const auto kind : {CipherImplementation::kPortable, CipherImplementation::kAesNi}) {
      CipherContext context{};
      if (ryipc::detail::SetCipherKeyWith(context, kKey, kind)) made.keyed.push_back(context);
    }
    return made;
  }();
  return ends;
}

void ReceiveAll(const std::uint8_t* data, std::size_t size, const CipherContext* cipher) {
  for (int frame = 0; frame < kMostFrames; ++frame) {
    const std::size_t taken = ReceiveRequest(data, size, cipher);
    if (taken == 0) return;
    data += taken;
    size -= taken;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Ends& ends = TheEnds();
  reference.Clear();
  for (const auto crc : ends.crcs) {
    Require(ryipc::detail::ForceCrc32Implementation(crc), "a supported CRC-32 implementation runs");
    ReceiveAll(data, size, nullptr);
    for (const CipherContext& context : ends.keyed) ReceiveAll(data, size, &context);
  }
  return 0;
}
