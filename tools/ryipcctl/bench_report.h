// bench_report.h — the figures of a bench run, ryipc's ratios to each bare
// pipe (computed once), and the two ways to print them.
#ifndef RYIPC_TOOLS_RYIPCCTL_BENCH_REPORT_H_
#define RYIPC_TOOLS_RYIPCCTL_BENCH_REPORT_H_

#include <windows.h>

#include <string>
#include <vector>

#include "bench_measure.h"

namespace ryipcctl {

// Every implementation a row can hold, in the order they are printed.
enum class Variant { kRyipc, kRyipcEncrypted, kPlain, kSameCalls, kMinimalFramed };
constexpr int kVariantCount = 5;

struct VariantNames {
  Variant variant;
  const char* label;      // in the text table
  const char* ratioName;  // "ryipc / <ratioName>" in the text
  const char* json;       // member name in the JSON
};
extern const VariantNames kVariants[kVariantCount];

// Ratio is one implementation's calls per second over another's.
struct Ratio {
  Variant subject;   // ryipc, or ryipc encrypted
  std::string text;  // "ryipc / same-calls"
  std::string json;  // "ratio_same_calls"
  double value;
};

struct Row {
  DWORD size = 0;
  Figures figures[kVariantCount];
  bool measured[kVariantCount] = {};
  std::vector<Ratio> ratios;  // filled by AddRatios
};

// AddRatios computes the row's ratios: ryipc, and ryipc encrypted when it
// was measured, to every bare pipe.
void AddRatios(Row& row);

struct Report {
  DWORD calls = 0;
  DWORD connections = 1;
  bool processes = false;
  bool encrypted = false;
  int clientWidth = 0;  // pointer widths in bits
  int serverWidth = 0;
  std::string peer;  // the program that ran the servers, when not this one
  std::vector<Row> rows;
};

void PrintText(const Report& report);
void PrintJson(const Report& report);

}  // namespace ryipcctl

#endif  // RYIPC_TOOLS_RYIPCCTL_BENCH_REPORT_H_
