// hostile_streams.cpp — see hostile_streams.h.
#include "hostile_streams.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hostile_target.h"
#include "ryipc.h"
#include "support/raw_pipe.h"
#include "support/reference_cipher.h"

namespace hostile {
namespace {

using testsupport::Bytes;
using testsupport::RawHeader;

// Code() clears these two bits from its random word and then sets each one again by its own draw.
constexpr DWORD kAccessBits = RYIPC_CODE_ACCESS_READ | RYIPC_CODE_ACCESS_WRITE;
constexpr std::size_t kHeaderSize = sizeof(RawHeader);

// One frame under construction: its header and its payload as plaintext
// and as it goes on the wire.
struct Draft {
  // Serialized() sends the wire bytes while Reseal() checksums the plaintext, so a change to one
  // does not reach the other.
  RawHeader header{};
  Bytes plaintext;
  Bytes wire;

  // The checksum takes the header as it stands, so this has to run after the last header change
  // that it should cover.
  void Reseal() {
    header.crc = testsupport::FrameCrc(header, plaintext.value.data(), plaintext.value.size());
  }
  // The payload goes out whole whatever the header announces; the size mutations of the last frame
  // depend on that.
  Bytes Serialized() const {
    Bytes frame(&header, kHeaderSize);
    frame.value.insert(frame.value.end(), wire.value.begin(), wire.value.end());
    return frame;
  }
};

template <typename T, std::size_t N>
T Pick(std::mt19937& rng, const T (&values)[N]) {
  return values[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(value));
  return text;
}

}  // namespace

Bytes Stream::All() const {
  Bytes all;
  for (const Bytes& write : writes)
    all.value.insert(all.value.end(), write.value.begin(), write.value.end());
  return all;
}

// The keys are kept as pointers, not copies, so both buffers must outlive the maker. Frame() may
// seal with `key` even when the server has none. Equal seeds repeat a run only while the order and
// number of draws stay the same, and standard libraries may map the same generator output to
// different ranges.
StreamMaker::StreamMaker(std::uint32_t seed, const std::uint8_t* key, const std::uint8_t* otherKey,
                         bool serverHasKey)
    : rng_(seed), key_(key), otherKey_(otherKey), serverHasKey_(serverHasKey) {}

DWORD StreamMaker::Code() {
  // The application's bits at random, each interpreted bit in one of two.
  DWORD code = Word() & ~(RYIPC_CODE_SEPARATE_BUFFERS | kAccessBits);
  if (Chance(50)) code |= RYIPC_CODE_SEPARATE_BUFFERS;
  if (Chance(25)) code |= RYIPC_CODE_ACCESS_READ;
  if (Chance(25)) code |= RYIPC_CODE_ACCESS_WRITE;
  // Flipping the lowest bit keeps the census code out of every header built here.
  return code == kCensusCode ? code ^ 1 : code;
}

DWORD StreamMaker::PayloadSize() {
  static const DWORD kEdges[] = {0, 1, 15, 16, 17, 19, 20, 21, 4095, 4096, 4097};
  static const DWORD kLarge[] = {RYIPC_MAX_PAYLOAD, RYIPC_MAX_PAYLOAD - 1, 65520, 32768};
  // Out of 1000 draws, about 400 give 0 to 16 bytes, 300 give 17 to 256, 200 give 257 to 4096, 95
  // an edge and 5 a large size, which keeps big frames rare.
  const std::uint32_t band = Draw(1000);
  if (band < 400) return Draw(17);
  if (band < 700) return 17 + Draw(240);
  if (band < 900) return 257 + Draw(3840);
  if (band < 995) return Pick(rng_, kEdges);
  return Pick(rng_, kLarge);
}

// The size must not exceed RYIPC_MAX_PAYLOAD, or the unsigned subtraction wraps. A size of 100
// usually gives 100 to 164; at the maximum the slack is 0 and Draw(1) adds nothing.
DWORD StreamMaker::Capacity(DWORD size) {
  const std::uint32_t band = Draw(100);
  if (band < 55) return size + Draw(std::min<DWORD>(RYIPC_MAX_PAYLOAD - size, 64) + 1);
  if (band < 70) return size;
  if (band < 80) return Draw(size + 1);  // mostly too small for the echo
  if (band < 90) return RYIPC_MAX_PAYLOAD;
  return 0;
}

Bytes StreamMaker::Frame(bool last, std::string& what) {
  Draft draft;
  const DWORD size = PayloadSize();
  draft.header.version = RYIPC_PROTOCOL_VERSION;
  draft.header.code = Code();
  draft.header.sizeOrStatus = size;
  draft.header.capacityOrSize = Capacity(size);
  draft.plaintext.value.resize(size);
  // One payload in twenty keeps the zeros that resize() put there.
  if (!Chance(5)) {
    for (auto& byte : draft.plaintext.value) byte = static_cast<std::uint8_t>(rng_());
  }

  // How the payload is sealed: in clear, under the key, under another key,
  // or flagged but in clear.
  enum Seal { kClear, kKey, kOtherKey, kFlagOnly };
  const std::uint32_t band = Draw(100);
  // Without a server key, the other key is never picked: 70 in 100 frames are clear, 20 sealed
  // under key_ and 10 flagged only.
  const Seal seal = serverHasKey_ ? (band < 50   ? kKey
                                     : band < 75 ? kClear
                                     : band < 90 ? kOtherKey
                                                 : kFlagOnly)
                                  : (band < 70   ? kClear
                                     : band < 90 ? kKey
                                                 : kFlagOnly);
  static const char* const kSealNames[] = {"clear", "key", "other key", "flag only"};
  if (seal == kKey || seal == kOtherKey) {
    draft.wire = testsupport::EncryptedPayload(seal == kKey ? key_ : otherKey_, draft.plaintext);
  } else {
    draft.wire = draft.plaintext;
  }
  // An empty payload sealed under a key goes out unflagged, while flag-only sets the flag even at
  // size 0.
  if ((seal != kClear && size != 0) || seal == kFlagOnly) draft.header.flags = RYIPC_FLAG_ENCRYPTED;
  draft.Reseal();
  what += "[code " + Hex(draft.header.code) + " size " + std::to_string(size) + " capacity " +
          std::to_string(draft.header.capacityOrSize) + " " + kSealNames[seal];

  // Mutations that keep the frame as long as its header says.
  const int mutations = Chance(50) ? 0 : Chance(70) ? 1 : 2;
  // Half the frames get no mutation, 35% one and 15% two. They add up, so a later reseal replaces
  // a checksum that an earlier one damaged, though the text still lists both.
  for (int i = 0; i < mutations; ++i) {
    const bool reseal = Chance(50);
    switch (Draw(8)) {
      case 0:
        draft.header.crc ^= 1u << Draw(32);
        what += ", a crc bit";
        break;
      case 1:
        draft.header.crc = Word();
        what += ", a random crc";
        break;
      case 2:
        // Draw(0) would wrap its upper bound, so an empty payload is left alone.
        if (size != 0) {
          // The mask runs from 1 to 255, never 0, so the byte really changes.
          draft.wire.value[Draw(size)] ^= static_cast<std::uint8_t>(1 + Draw(255));
          what += ", a payload byte";
        }
        break;
      case 3:
        // Bit 0 is masked out and bit 1 forced on: a word of 0x12340001 adds just 0x0002.
        draft.header.flags |= static_cast<std::uint16_t>((Word() & 0xFFFE) | 2);
        if (reseal) draft.Reseal();
        what += reseal ? ", other flag bits (resealed)" : ", other flag bits";
        break;
      case 4:
        // The payload and checksum stay as they were, so a clear payload becomes one that merely
        // claims encryption.
        draft.header.flags ^= RYIPC_FLAG_ENCRYPTED;
        what += ", the encryption flag toggled";
        break;
      case 5:
        draft.header.code = Code();
        if (reseal) draft.Reseal();
        what += ", code " + Hex(draft.header.code) + (reseal ? " (resealed)" : "");
        break;
      case 6:
        draft.header.capacityOrSize = Capacity(size);
        if (reseal) draft.Reseal();
        what += ", capacity " + std::to_string(draft.header.capacityOrSize) +
                (reseal ? " (resealed)" : "");
        break;
      default: break;  // as made
    }
  }

  Bytes frame;
  // Mutations of the last frame alone: sizes and versions that the server
  // refuses, lengths other than the header says, cuts and run-ons.
  if (last && Chance(12)) {
    static const std::uint16_t kVersions[] = {0, 2, 0x0100, 0xFFFF};
    static const DWORD kBadSizes[] = {RYIPC_MAX_PAYLOAD + 1, 0x00020000, 0x7FFFFFFF, 0x80000000,
                                      0xFFFFFFFF};
    // Applied after the switch, so the cut and run-on cases, which return early, never use it.
    const bool reseal = Chance(50);
    switch (Draw(7)) {
      case 0:
        draft.header.version = Pick(rng_, kVersions);
        what += ", version " + std::to_string(draft.header.version);
        break;
      case 1:
        draft.header.sizeOrStatus = Pick(rng_, kBadSizes);
        // Sometimes followed by as many bytes as announced, so that only
        // the limit itself can refuse it.
        if (draft.header.sizeOrStatus == RYIPC_MAX_PAYLOAD + 1 && Chance(50)) {
          // The original payload stays in front and 0x6b fills the rest; a reseal still covers the
          // plaintext alone.
          draft.wire.value.resize(RYIPC_MAX_PAYLOAD + 1, 0x6b);
          what += ", all of";
        }
        what += ", request size " + Hex(draft.header.sizeOrStatus);
        break;
      case 2:
        draft.header.capacityOrSize =
            Chance(50) ? Pick(rng_, kBadSizes) : RYIPC_MAX_PAYLOAD + 1 + Draw(1u << 20);
        what += ", capacity " + Hex(draft.header.capacityOrSize);
        break;
      // The announced size stays within the limit, unlike case 1. For 100 bytes it is 101 up to
      // RYIPC_MAX_PAYLOAD; a payload already at the maximum skips the draw, which would be
      // Draw(0).
      case 3:
        // More announced than follows; none at all when the payload is empty.
        draft.header.sizeOrStatus = size == RYIPC_MAX_PAYLOAD || Chance(25)
                                        ? RYIPC_MAX_PAYLOAD
                                        : size + 1 + Draw(RYIPC_MAX_PAYLOAD - size);
        what += ", request size " + std::to_string(draft.header.sizeOrStatus);
        break;
      case 4:
        // Less announced than follows: the rest reads as the next header.
        if (size != 0) draft.header.sizeOrStatus = Draw(size);
        what += ", request size " + std::to_string(draft.header.sizeOrStatus);
        break;
      case 5: {
        frame = draft.Serialized();
        // At least one byte is kept and one lost: a 120-byte frame is cut after 1 to 119, possibly
        // inside the header.
        const std::size_t cut = 1 + Draw(static_cast<std::uint32_t>(frame.value.size() - 1));
        frame.value.resize(cut);
        what += ", cut after " + std::to_string(cut) + " bytes]";
        return frame;
      }
      default: {
        const std::uint32_t extra = 1 + Draw(48);
        frame = draft.Serialized();
        for (std::uint32_t i = 0; i < extra; ++i)
          frame.value.push_back(static_cast<std::uint8_t>(rng_()));
        what += ", " + std::to_string(extra) + " bytes run on]";
        return frame;
      }
    }
    // With a fresh checksum over the altered header, a refusal has to come from the field itself.
    if (reseal) draft.Reseal();
  }
  what += "]";
  return draft.Serialized();
}

Stream StreamMaker::Next() {
  Stream stream;
  const std::uint32_t band = Draw(100);
  // The last band gives 3 to 5 frames.
  stream.frames = band < 70 ? 1 : band < 90 ? 2 : 3 + Draw(3);
  const bool oneWrite = Chance(60);
  stream.what = oneWrite ? "one write: " : "a write a frame: ";
  Bytes all;
  for (std::size_t i = 0; i < stream.frames; ++i) {
    // Frame() appends to stream.what, so the prefix must already be there.
    const Bytes frame = Frame(i + 1 == stream.frames, stream.what);
    if (oneWrite) {
      all.value.insert(all.value.end(), frame.value.begin(), frame.value.end());
    } else {
      stream.writes.push_back(frame);
      stream.framesInWrite.push_back(1);
    }
  }
  if (oneWrite) {
    stream.writes.push_back(std::move(all));
    // Both vectors grow together, and the counts add up to stream.frames in either layout.
    stream.framesInWrite.push_back(stream.frames);
  }
  return stream;
}

}  // namespace hostile
