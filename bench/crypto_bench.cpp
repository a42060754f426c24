// crypto_bench.cpp — throughput of every CRC-32 implementation and of CFB
// encryption and decryption with every block cipher implementation, on
// 1 KiB, 4 KiB and 64 KiB (the largest payload), and how much faster the
// fast paths are than the byte table and the AES tables. Then the CRC of
// the plaintext together with the stream, with the CRC implementation
// Crc32Update runs: in two passes (crc_then_enc, dec_then_crc) and in the
// one pass of EncryptWithCrc and DecryptWithCrc (enc_with_crc,
// dec_with_crc), MB/s of payload, and the one pass against the two.
//
// Usage: ryipc_crypto_bench [--json] [--batch-ms N]
//   --json        the figures as one JSON object on standard output
//   --batch-ms N  the least duration of one timed batch (default 40)
//
// Every figure is the median of seven batches, each repeating the
// operation until it has run for at least the batch duration, timed with
// QueryPerformanceCounter. MB is 10^6 bytes. An implementation this CPU
// lacks is left out, and so are the ratios that need it.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "crc32/crc32.h"
#include "crypto/cfb.h"
#include "crypto/cipher_context.h"

namespace {

using ryipc::CipherImplementation;
using ryipc::detail::Crc32Implementation;

constexpr std::size_t kSizes[] = {1024, 4096, 65536};
constexpr std::size_t kLargest = 65536;
constexpr int kBatches = 7;

struct Result {
  std::string implementation;
  std::string operation;  // "crc32", "cfb_encrypt", "cfb_decrypt", "enc_with_crc", ...
  std::size_t size;
  double mbPerSecond;
};

struct Ratio {
  std::string operation;
  std::string implementation;
  std::string baseline;
  std::size_t size;
  double ratio;
};

double Seconds(LONGLONG ticks) {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  return static_cast<double>(ticks) / static_cast<double>(frequency);
}

LONGLONG Now() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Results feed this, so that no run can be optimised away.
volatile std::uint32_t sink;

// Measure returns the median MB/s of `operation()` over `size` bytes.
template <typename Operation>
double Measure(std::size_t size, double batchSeconds, Operation operation) {
  // Calibrate: double the repetitions until one batch lasts long enough.
  long repetitions = 1;
  for (;;) {
    const LONGLONG start = Now();
    for (long i = 0; i < repetitions; ++i) operation();
    if (Seconds(Now() - start) >= batchSeconds) break;
    repetitions *= 2;
  }
  std::vector<double> rates;
  for (int batch = 0; batch < kBatches; ++batch) {
    const LONGLONG start = Now();
    for (long i = 0; i < repetitions; ++i) operation();
    const double seconds = Seconds(Now() - start);
    rates.push_back(static_cast<double>(size) * static_cast<double>(repetitions) / seconds / 1e6);
  }
  std::sort(rates.begin(), rates.end());
  return rates[kBatches / 2];
}

const Result* Find(const std::vector<Result>& results, const std::string& operation,
                   const std::string& implementation, std::size_t size) {
  for (const Result& result : results) {
    if (result.operation == operation && result.implementation == implementation &&
        result.size == size) {
      return &result;
    }
  }
  return nullptr;
}

void PrintText(const std::vector<Result>& results, const std::vector<Ratio>& ratios) {
  std::printf("%-12s %-10s", "operation", "impl");
  for (std::size_t size : kSizes) std::printf(" %9zu B", size);
  std::printf("   (MB/s)\n");
  for (std::size_t i = 0; i < results.size(); i += std::size(kSizes)) {
    std::printf("%-12s %-10s", results[i].operation.c_str(), results[i].implementation.c_str());
    for (std::size_t j = 0; j < std::size(kSizes); ++j) {
      std::printf(" %11.0f", results[i + j].mbPerSecond);
    }
    std::printf("\n");
  }
  std::printf("\nratios at %zu bytes:\n", kLargest);
  for (const Ratio& ratio : ratios) {
    std::printf("  %-12s %s / %s = %.1fx\n", ratio.operation.c_str(), ratio.implementation.c_str(),
                ratio.baseline.c_str(), ratio.ratio);
  }
}

void PrintJson(const std::vector<Result>& results, const std::vector<Ratio>& ratios) {
  std::printf("{\n  \"results\": [\n");
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    std::printf(
        "    {\"implementation\": \"%s\", \"operation\": \"%s\", \"size\": %zu, "
        "\"mb_per_second\": %.1f}%s\n",
        r.implementation.c_str(), r.operation.c_str(), r.size, r.mbPerSecond,
        i + 1 < results.size() ? "," : "");
  }
  std::printf("  ],\n  \"ratios\": [\n");
  for (std::size_t i = 0; i < ratios.size(); ++i) {
    const Ratio& r = ratios[i];
    std::printf(
        "    {\"operation\": \"%s\", \"implementation\": \"%s\", \"baseline\": \"%s\", "
        "\"size\": %zu, \"ratio\": %.2f}%s\n",
        r.operation.c_str(), r.implementation.c_str(), r.baseline.c_str(), r.size, r.ratio,
        i + 1 < ratios.size() ? "," : "");
  }
  std::printf("  ]\n}\n");
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--json] [--batch-ms N]\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  double batchSeconds = 0.040;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--json") {
      json = true;
    } else if (argument == "--batch-ms" && i + 1 < argc) {
      const int ms = std::atoi(argv[++i]);
      if (ms <= 0) return Usage(argv[0]);
      batchSeconds = ms / 1000.0;
    } else {
      return Usage(argv[0]);
    }
  }

  std::vector<std::uint8_t> buffer(kLargest);
  std::uint32_t seed = 12345;
  for (auto& byte : buffer) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  const std::uint8_t* const data = buffer.data();

  std::vector<Result> results;
  using CrcFunction = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, const std::uint8_t*);
  const struct {
    Crc32Implementation kind;
    CrcFunction update;
  } crcs[] = {
      {Crc32Implementation::kPortable, ryipc::detail::Crc32UpdatePortable},
      {Crc32Implementation::kSlicing8, ryipc::detail::Crc32UpdateSlicing8},
      {Crc32Implementation::kClmul, ryipc::detail::Crc32UpdateClmul},
  };
  for (const auto& crc : crcs) {
    if (!ryipc::detail::Crc32ImplementationSupported(crc.kind)) continue;
    for (std::size_t size : kSizes) {
      const double rate = Measure(
          size, batchSeconds, [&] { sink = sink + crc.update(0xFFFFFFFFu, data, data + size); });
      results.push_back({ryipc::detail::Crc32ImplementationName(crc.kind), "crc32", size, rate});
    }
  }

  // Encrypted and decrypted in place, through Encrypt and Decrypt on byte
  // pointers, as the library calls them.
  const std::uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
  std::uint8_t* const bytes = buffer.data();
  for (const CipherImplementation kind :
       {CipherImplementation::kPortable, CipherImplementation::kAesNi}) {
    ryipc::CipherContext context{};
    if (!ryipc::detail::SetCipherKeyWith(context, key, kind)) continue;
    const char* name = ryipc::detail::CipherImplementationName(kind);
    for (std::size_t size : kSizes) {
      const double rate = Measure(size, batchSeconds, [&] {
        ryipc::Encrypt(context, bytes, bytes + size, bytes);
        sink = sink + bytes[0];
      });
      results.push_back({name, "cfb_encrypt", size, rate});
    }
    for (std::size_t size : kSizes) {
      const double rate = Measure(size, batchSeconds, [&] {
        ryipc::Decrypt(context, bytes, bytes + size, bytes);
        sink = sink + bytes[0];
      });
      results.push_back({name, "cfb_decrypt", size, rate});
    }
    // The CRC of the plaintext and the stream: as two passes (Crc32Update,
    // then Encrypt; Decrypt, then Crc32Update) and as the one pass of
    // EncryptWithCrc and DecryptWithCrc, with the CRC implementation
    // Crc32Update runs.
    for (std::size_t size : kSizes) {
      const double rate = Measure(size, batchSeconds, [&] {
        sink = sink + ryipc::Crc32Update(0xFFFFFFFFu, bytes, bytes + size);
        ryipc::Encrypt(context, bytes, bytes + size, bytes);
      });
      results.push_back({name, "crc_then_enc", size, rate});
    }
    for (std::size_t size : kSizes) {
      const double rate = Measure(size, batchSeconds, [&] {
        sink = sink + ryipc::EncryptWithCrc(context, 0xFFFFFFFFu, bytes, size, bytes);
      });
      results.push_back({name, "enc_with_crc", size, rate});
    }
    for (std::size_t size : kSizes) {
      const double rate = Measure(size, batchSeconds, [&] {
        ryipc::Decrypt(context, bytes, bytes + size, bytes);
        sink = sink + ryipc::Crc32Update(0xFFFFFFFFu, bytes, bytes + size);
      });
      results.push_back({name, "dec_then_crc", size, rate});
    }
    for (std::size_t size : kSizes) {
      const double rate = Measure(size, batchSeconds, [&] {
        sink = sink + ryipc::DecryptWithCrc(context, 0xFFFFFFFFu, bytes, size, bytes);
      });
      results.push_back({name, "dec_with_crc", size, rate});
    }
    ::SecureZeroMemory(&context, sizeof context);
  }

  // The fastest CRC against the byte table; AES-NI against the tables.
  std::vector<Ratio> ratios;
  const Result* crcBase = Find(results, "crc32", "Portable", kLargest);
  const Result* crcBest = nullptr;
  for (const Result& result : results) {
    if (result.operation == "crc32" && result.size == kLargest &&
        (crcBest == nullptr || result.mbPerSecond > crcBest->mbPerSecond)) {
      crcBest = &result;
    }
  }
  if (crcBase != nullptr && crcBest != nullptr) {
    ratios.push_back({"crc32", crcBest->implementation, "Portable", kLargest,
                      crcBest->mbPerSecond / crcBase->mbPerSecond});
  }
  for (const char* operation : {"cfb_encrypt", "cfb_decrypt"}) {
    const Result* base = Find(results, operation, "Portable", kLargest);
    const Result* fast = Find(results, operation, "AesNi", kLargest);
    if (base != nullptr && fast != nullptr) {
      ratios.push_back(
          {operation, "AesNi", "Portable", kLargest, fast->mbPerSecond / base->mbPerSecond});
    }
  }

  // One pass against two, with the same cipher and CRC implementations.
  const std::pair<const char*, const char*> passes[] = {{"enc_with_crc", "crc_then_enc"},
                                                        {"dec_with_crc", "dec_then_crc"}};
  for (const auto& [fused, separate] : passes) {
    for (const char* implementation : {"Portable", "AesNi"}) {
      const Result* one = Find(results, fused, implementation, kLargest);
      const Result* two = Find(results, separate, implementation, kLargest);
      if (one != nullptr && two != nullptr) {
        ratios.push_back({fused, implementation, std::string(separate) + " " + implementation,
                          kLargest, one->mbPerSecond / two->mbPerSecond});
      }
    }
  }

  if (json) {
    PrintJson(results, ratios);
  } else {
    PrintText(results, ratios);
  }
  return 0;
}
