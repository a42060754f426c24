// bench_report.cpp — see bench_report.h.
#include "bench_report.h"

#include <cstdio>

namespace ryipcctl {

// Turns the measured figures of a bench run into ratios and prints them as a text table or as one
// JSON object. AddRatios has to run on a row once its figures and measured flags are filled,
// because both printers only read the stored ratios. The name table here supplies the labels, the
// ratio texts and the JSON member names, so the two outputs stay in step. A variant that was not
// measured is skipped throughout and leaves no line, member or ratio behind.
const VariantNames kVariants[kVariantCount] = {
    {Variant::kRyipc, "ryipc", "ryipc", "ryipc"},
    {Variant::kRyipcEncrypted, "ryipc encrypted", "encrypted", "ryipc_encrypted"},
    {Variant::kPlain, "plain pipe", "plain", "plain"},
    {Variant::kSameCalls, "same-calls pipe", "same-calls", "same_calls"},
    {Variant::kMinimalFramed, "minimal framed", "minimal framed", "minimal_framed"},
};

namespace {

// The enum value is the index into kVariants and into a row's figures and measured arrays.
// kVariants must therefore keep the enum's order, or AddRatios would pair figures with another
// variant's names.
int Index(Variant v) { return static_cast<int>(v); }

// Machine describes where the figures were taken: the CPU's name as the
// system records it, and the number of logical processors.
std::string Machine() {
  wchar_t name[128] = {};
  // Offers one character less than the buffer holds, so the last element stays the zero it was
  // initialized to.
  DWORD bytes = sizeof name - sizeof name[0];
  std::string text;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                     L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, name,
                     &bytes) == ERROR_SUCCESS) {
    char narrow[256] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, name, -1, narrow, sizeof narrow, nullptr, nullptr);
    text = narrow;
    // A name of blanks only is erased whole here, since npos as a count means everything; the next
    // line then computes npos + 1, which wraps to 0 and erases nothing from an empty string.
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
  }
  SYSTEM_INFO info;
  ::GetNativeSystemInfo(&info);
  return (text.empty() ? std::string("unknown CPU") : text) + ", " +
         std::to_string(info.dwNumberOfProcessors) + " logical processors";
}

// The date is in UTC, so near midnight it can differ from the local one.
std::string Today() {
  SYSTEMTIME now;
  ::GetSystemTime(&now);
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
  return text;
}

// JsonName turns "same-calls" into "same_calls".
std::string JsonName(std::string text) {
  for (char& ch : text) {
    if (ch == '-' || ch == ' ') ch = '_';
  }
  return text;
}

// JsonString quotes `text` as a JSON string; paths bring backslashes.
std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char ch : text) {
    if (ch == '"' || ch == '\\') {
      quoted += '\\';
      quoted += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(ch));
      quoted += escape;
    } else {
      quoted += ch;
    }
  }
  return quoted + "\"";
}

// Where "servers in a second process (64-bit, PATH)" ran, for the text.
std::string Layout(const Report& report) {
  std::string text = "client " + std::to_string(report.clientWidth) + "-bit, servers ";
  // Servers in this process share the client's width, so serverWidth is printed only for a second
  // process.
  if (!report.processes) return text + "in this process (threads)";
  text += std::to_string(report.serverWidth) + "-bit in a second process";
  if (!report.peer.empty()) text += " (" + report.peer + ")";
  return text;
}

}  // namespace

void AddRatios(Row& row) {
  // Starting from an empty list lets a second call replace the ratios instead of doubling them.
  row.ratios.clear();
  // The subject is the outer loop, so ratios of one subject stay adjacent; PrintText relies on
  // that to place its semicolon.
  for (const Variant subject : {Variant::kRyipc, Variant::kRyipcEncrypted}) {
    if (!row.measured[Index(subject)]) continue;
    const VariantNames& s = kVariants[Index(subject)];
    for (const Variant base : {Variant::kPlain, Variant::kSameCalls, Variant::kMinimalFramed}) {
      if (!row.measured[Index(base)]) continue;
      const VariantNames& b = kVariants[Index(base)];
      // The ratio to the plain pipe came first and keeps its short name.
      std::string json = subject == Variant::kRyipc ? "ratio" : "ratio_encrypted";
      // For ryipc encrypted over the same-calls pipe this gives "ratio_encrypted_same_calls",
      // while the plain pipe adds no suffix.
      if (base != Variant::kPlain) json += "_" + JsonName(b.ratioName);
      // 8100 calls per second against 10000 gives 0.81; a value above 1 means the subject was
      // faster than the bare pipe.
      row.ratios.push_back(
          {subject, std::string(s.ratioName) + " / " + b.ratioName, json,
           row.figures[Index(subject)].callsPerSecond / row.figures[Index(base)].callsPerSecond});
    }
  }
}

void PrintText(const Report& report) {
  std::printf("%lu round trips per size and implementation over %lu connection(s), %s\n",
              report.calls, report.connections, Layout(report).c_str());
  std::printf("%s, %s\n", Machine().c_str(), Today().c_str());
  std::printf("  %-16s %10s %10s %10s %10s %10s   (latency in microseconds)\n", "", "calls/s",
              "p50", "p90", "p99", "max");
  for (const Row& r : report.rows) {
    std::printf("%lu bytes%s\n", r.size, r.size == 0 ? " (plain moves 1 byte)" : "");
    for (const VariantNames& v : kVariants) {
      if (!r.measured[Index(v.variant)]) continue;
      const Figures& f = r.figures[Index(v.variant)];
      std::printf("  %-16s %10.0f %10.1f %10.1f %10.1f %10.1f\n", v.label, f.callsPerSecond, f.p50,
                  f.p90, f.p99, f.max);
    }
    // "  ryipc / plain 0.81, ryipc / same-calls 1.19; encrypted / plain ..."
    std::printf(" ");
    for (std::size_t i = 0; i < r.ratios.size(); ++i) {
      const char* separator = i == 0                                           ? ""
                              : r.ratios[i].subject != r.ratios[i - 1].subject ? ";"
                                                                               : ",";
      std::printf("%s %s %.2f", separator, r.ratios[i].text.c_str(), r.ratios[i].value);
    }
    std::printf("\n");
  }
  // Variants that were not measured keep their default count of 0, so the sum needs no check of
  // the measured flags.
  std::uint64_t checked = 0;
  for (const Row& r : report.rows) {
    for (const Figures& f : r.figures) checked += f.repliesChecked;
  }
  std::printf("%llu replies compared with their requests, every one equal\n",
              static_cast<unsigned long long>(checked));
}

void PrintJson(const Report& report) {
  // The temporary strings behind the c_str() calls live until the end of the full expression, so
  // printf still reads valid text.
  std::printf(
      "{\"date\": \"%s\", \"machine\": %s, \"calls\": %lu, \"connections\": %lu, "
      "\"processes\": %s, \"encrypted\": %s, \"client_width\": %d, \"peer_width\": %d, "
      "\"peer\": %s, \"results\": [",
      Today().c_str(), JsonString(Machine()).c_str(), report.calls, report.connections,
      report.processes ? "true" : "false", report.encrypted ? "true" : "false", report.clientWidth,
      report.serverWidth, report.peer.empty() ? "null" : JsonString(report.peer).c_str());
  for (std::size_t i = 0; i < report.rows.size(); ++i) {
    const Row& r = report.rows[i];
    // The size comes first in each object, which lets every later member begin with its own comma
    // whichever variants were measured.
    std::printf("%s\n  {\"size\": %lu", i == 0 ? "" : ",", r.size);
    for (const VariantNames& v : kVariants) {
      if (!r.measured[Index(v.variant)]) continue;
      const Figures& f = r.figures[Index(v.variant)];
      std::printf(
          ", \"%s\": {\"calls_per_second\": %.1f, \"p50_us\": %.1f, \"p90_us\": %.1f, "
          "\"p99_us\": %.1f, \"max_us\": %.1f, \"replies_checked\": %llu}",
          v.json, f.callsPerSecond, f.p50, f.p90, f.p99, f.max,
          static_cast<unsigned long long>(f.repliesChecked));
    }
    for (const Ratio& ratio : r.ratios)
      std::printf(", \"%s\": %.3f", ratio.json.c_str(), ratio.value);
    std::printf("}");
  }
  std::printf("\n]}\n");
}

}  // namespace ryipcctl
