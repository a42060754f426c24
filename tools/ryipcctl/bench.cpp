// bench.cpp — `ryipcctl bench`: round trips of ryipc against bare named
// pipes, measured in the same run with the same process layout and sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench_measure.h"
#include "bench_report.h"
#include "commands.h"
#include "console.h"
#include "files.h"
#include "self_process.h"

namespace ryipcctl {
namespace {

using Clock = std::chrono::steady_clock;

// Compares ryipc with bare pipes by running every implementation in turn over each payload size
// and printing one report. The command's options fill a BenchOptions, which Bench turns into a
// server host and, for each size, a set of subjects. All subjects are opened and their server
// widths compared before the first batch is timed, and their figures become one row of the report.
// The first failure ends the run with kExitFailed and prints no report, so partial figures never
// reach the output.
struct BenchOptions {
  std::vector<DWORD> sizes{0, 64, 1024, 4096, 16384, 65536};
  DWORD calls = 2000;
  Bytes key;
  DWORD connections = 1;
  bool processes = false;
  std::string peer;  // another ryipcctl to run the servers; implies processes
  bool json = false;
};

// Progress draws a bar on standard error once a run lasts over a second,
// and only when standard error is a console.
class Progress {
 public:
  explicit Progress(std::size_t total)
      : total_(total), console_(IsConsole(STD_ERROR_HANDLE)), start_(Clock::now()) {}
  ~Progress() {
    // The bar takes at most 47 columns, so 60 blanks wipe it and leave the cursor at the start of
    // the line.
    if (drawn_) std::fprintf(stderr, "\r%60s\r", "");
  }
  void Step(std::size_t done) {
    if (!console_ || Clock::now() - start_ < std::chrono::seconds(1)) return;
    const int width = 40;
    // With 3 of 12 steps done, 40 * 3 / 12 gives 10 marks, 30 blanks of padding and 25%. The total
    // must not be zero; Bench passes sizes times rounds, and rounds is at least 1.
    const int filled = static_cast<int>(width * done / total_);
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 width - filled, "", static_cast<int>(100 * done / total_));
    drawn_ = true;
  }

 private:
  std::size_t total_;
  bool console_;
  bool drawn_ = false;
  Clock::time_point start_;
};

// What each variant runs against.
struct Setup {
  Variant variant;
  ServerKind kind;
  bool keyed;
};
// The order here is the order in which the subjects take their turns within a round. A keyed entry
// is left out when no key was given.
constexpr Setup kSetups[] = {
    {Variant::kRyipc, ServerKind::kRyipc, false},
    {Variant::kRyipcEncrypted, ServerKind::kRyipc, true},
    {Variant::kPlain, ServerKind::kPlain, false},
    {Variant::kSameCalls, ServerKind::kSameCalls, false},
    {Variant::kMinimalFramed, ServerKind::kMinimalFramed, false},
};

int Bench(const BenchOptions& o) {
  ServerHost host;
  // A peer is another executable, so naming one forces the servers into a process even without
  // --processes.
  host.processes = o.processes || !o.peer.empty();
  host.peer = Widen(o.peer);
  Report report;
  report.calls = o.calls;
  report.connections = o.connections;
  report.processes = host.processes;
  report.encrypted = !o.key.empty();
  report.clientWidth = ThisWidth();
  report.peer = o.peer;
  // The implementations take turns in rounds of a few hundred calls, and
  // each size is done before the next, so that the machine's drifts (Wine's
  // scheduling above all) touch them alike.
  const DWORD rounds = std::max<DWORD>(1, std::min<DWORD>(20, o.calls / 200));
  Progress progress(static_cast<std::size_t>(o.sizes.size()) * rounds);
  std::size_t done = 0;
  for (const DWORD size : o.sizes) {
    struct Measured {
      Variant variant;
      std::unique_ptr<Subject> subject;
    };
    // Declared inside the loop, so the subjects of one size, with their clients and servers, are
    // destroyed before those of the next are made.
    std::vector<Measured> subjects;
    for (const Setup& setup : kSetups) {
      if (setup.keyed && !report.encrypted) continue;
      subjects.push_back({setup.variant, MakeSubject(setup.kind, setup.keyed ? o.key : Bytes{},
                                                     size, o.connections, host)});
    }
    for (const Measured& m : subjects) {
      const char* label = kVariants[static_cast<int>(m.variant)].label;
      if (!m.subject->Open()) {
        std::fprintf(stderr, "ryipcctl: bench: cannot connect to the %s server%s%s\n", label,
                     o.peer.empty() ? "" : " run by ", o.peer.c_str());
        return kExitFailed;
      }
      // Every server runs in a process of one width, which the report names.
      const int width = m.subject->ServerWidth();
      // Zero means not yet known in the report, so the first subject sets the width and each later
      // one, at this size or the next, must match it.
      if (report.serverWidth == 0) report.serverWidth = width;
      if (width == 0 || width != report.serverWidth) {
        std::fprintf(stderr, "ryipcctl: bench: cannot tell the width of the %s server\n", label);
        return kExitFailed;
      }
    }
    for (DWORD round = 0; round < rounds; ++round) {
      // The remainder goes to the first rounds, so the parts add up to the calls asked for: 650
      // calls in 3 rounds run as 217, 217 and 216.
      const DWORD calls = o.calls / rounds + (round < o.calls % rounds ? 1 : 0);
      for (const Measured& m : subjects) {
        const BatchOutcome outcome = m.subject->RunBatch(calls);
        if (outcome != BatchOutcome::kDone) {
          std::fprintf(
              stderr, "ryipcctl: bench: a %s round trip of %lu bytes %s\n",
              kVariants[static_cast<int>(m.variant)].label, size,
              outcome == BatchOutcome::kFailed ? "failed" : "brought a reply unlike its request");
          return kExitFailed;
        }
      }
      progress.Step(++done);
    }
    Row row;
    row.size = size;
    for (const Measured& m : subjects) {
      row.figures[static_cast<int>(m.variant)] = m.subject->Summary();
      // Marks which figures are real: without a key the encrypted variant has no subject, and its
      // entry stays unmarked.
      row.measured[static_cast<int>(m.variant)] = true;
    }
    AddRatios(row);
    report.rows.push_back(row);
  }
  if (o.json) {
    PrintJson(report);
  } else {
    PrintText(report);
  }
  return kExitOk;
}

}  // namespace

Command AddBenchCommand(CLI::App& app) {
  // CLI11 keeps references to these fields and writes them while parsing, after this function has
  // returned. The returned action holds the shared pointer, which keeps them alive until then.
  struct State {
    BenchOptions options;
    std::unique_ptr<KeyOptions> key;
  };
  auto state = std::make_shared<State>();
  BenchOptions& o = state->options;
  CLI::App* command =
      app.add_subcommand("bench", "Measure round trips against a plain named-pipe ping-pong");
  command->footer(
      "Beside ryipc (and, with --key, ryipc encrypted) it measures a plain overlapped pipe "
      "ping-pong without framing, a pipe that makes the same system calls as ryipc's call "
      "protocol (an event per call, a header and a payload each way), and a minimal framed pipe "
      "that moves the same bytes with the same writes on one event per connection and no other "
      "call.");
  command->add_option("--size", o.sizes, "Payload size(s) in bytes, e.g. --size 0,1024,65536")
      ->delimiter(',')
      ->check(CLI::Validator(CheckPayloadSize, "SIZE"));
  command->add_option("--calls", o.calls, "Round trips per size and implementation")
      ->check(CLI::Range(1u, 100000000u))
      ->capture_default_str();
  state->key = std::make_unique<KeyOptions>(
      *command, "Also measure ryipc with its payloads encrypted under this key (32 hex digits)");
  command->add_option("--connections", o.connections, "Client connections, each on its own thread")
      ->check(CLI::Range(1u, 64u))
      ->capture_default_str();
  command->add_flag("--processes", o.processes,
                    "Run the servers in a second process instead of threads");
  command
      ->add_option("--peer", o.peer,
                   "Run the servers in a second process of the ryipcctl.exe at this path, "
                   "typically the other width's; implies --processes")
      ->check(CLI::Validator(CheckExistingFile, "FILE"));
  command->add_flag("--json", o.json, "Write the figures as JSON");
  return {command, [state] {
            // The key can be resolved only once parsing has filled the options, hence here and not
            // above; a failure counts as a usage error.
            if (!state->key->Resolve(state->options.key)) return kExitUsage;
            return Bench(state->options);
          }};
}

}  // namespace ryipcctl
