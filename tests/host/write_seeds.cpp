// write_seeds.cpp — writes the fuzzer's seed corpus (tests/host/corpus):
// a few valid request frames, each header followed by its payload, their
// CRCs and ciphertexts made from the rules alone (the bitwise CRC, the
// reference cipher under kKey).
// Usage: ryipc_write_seeds DIRECTORY
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/frame_rules.h"
#include "support/bytes.h"
#include "support/reference_cipher.h"

namespace {

using testsupport::Bytes;

struct Frame {
  std::uint32_t code;
  std::uint16_t flags;  // bit 0 encrypts the payload under kKey
  std::uint32_t replyCapacity;
  std::string plaintext;
};

// Lays out one frame as it travels: the header, then the payload, encrypted when bit 0 of the
// flags is set.
Bytes Wire(const Frame& frame) {
  ryipc::MessageHeader header =
      ryipc::MakeRequestHeader(frame.code, static_cast<std::uint32_t>(frame.plaintext.size()),
                               frame.replyCapacity, frame.flags);
  const Bytes plaintext(frame.plaintext.data(), frame.plaintext.size());
  // The CRC covers the plaintext, so it is taken before the encryption; the header already carries
  // its flags and sizes, which the CRC covers too.
  header.crc = payloadtest::BitwiseCrc(header, plaintext);
  Bytes wire(&header, sizeof header);
  // Bit 0 alone decides: flags 0xFFFE leave the payload clear, 1 encrypts it.
  const Bytes payload = (frame.flags & 1u) != 0
                            ? testsupport::EncryptedPayload(hostfuzz::kKey, plaintext)
                            : plaintext;
  wire.value.insert(wire.value.end(), payload.value.begin(), payload.value.end());
  return wire;
}

// Joins the frames with nothing between them, since the announced size in each header is what
// tells a reader where the next one starts. The directory must exist, because fopen creates only
// the file.
bool Write(const std::string& path, const std::vector<Frame>& frames) {
  Bytes all;
  for (const Frame& frame : frames) {
    const Bytes wire = Wire(frame);
    all.value.insert(all.value.end(), wire.value.begin(), wire.value.end());
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(all.value.data(), 1, all.value.size(), file) == all.value.size();
  // The file is closed first, so it is closed even after a short write, and an error that shows
  // only when the buffer is flushed still counts as a failure.
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string text = "the quick brown fox jumps over the lazy dog, twice over";
  // One file per entry, named after it. The pipelined seed holds a clear frame of 20 + 17 bytes
  // and a keyed one of 20 + 33, 90 bytes in all; the second one's reply capacity of 8 is below its
  // 33 bytes, so an echo of it has to be cut.
  const struct {
    const char* name;
    std::vector<Frame> frames;
  } seeds[] = {
      {"clear-abc", {{1, 0, 256, "abc"}}},
      {"clear-empty", {{0x38000007u, 0, 65536, ""}}},
      {"clear-other-flag-bits", {{0x08000002u, 0xFFFE, 16, "flags"}}},
      {"keyed-text", {{0x18000005u, 1, 64, text}}},
      {"keyed-empty-unflagged", {{0x20000004u, 0, 0, ""}}},
      {"pipelined-clear-then-keyed",
       {{3, 0, 100, text.substr(0, 17)}, {4, 1, 8, text.substr(0, 33)}}},
  };
  // The first failure ends the run with 1, and files written before it stay.
  for (const auto& seed : seeds) {
    if (!Write(dir + "/" + seed.name, seed.frames)) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), seed.name);
      return 1;
    }
  }
  return 0;
}
