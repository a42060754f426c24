// options.cpp — see options.h.
#include "options.h"

#include <cctype>
#include <cstdio>

#include "files.h"
#include "key_file.h"
#include "ryipc.h"

namespace ryipcctl {

// CLI11 takes a non-empty string from a validator as the error to show and an empty one as
// success, so each Check function here returns its message or "".
std::string CheckKey(const std::string& text) {
  return ParseKey(text) ? "" : "a key is 32 hex digits (16 bytes)";
}

std::string CheckNumber(const std::string& text) {
  return ParseNumber(text) ? "" : "expected a number, decimal or 0x hex";
}

std::string CheckAccess(const std::string& text) {
  DWORD bits = 0;
  return ParseAccess(text, bits) ? "" : "expected read, write or read,write";
}

std::string CheckHex(const std::string& text) {
  std::size_t digits = 0;
  // Separators are skipped wherever they stand, so "01:02 0a-ff" counts 8 digits and passes; empty
  // text counts 0 and passes too.
  for (const char ch : text) {
    if (ch == ' ' || ch == ':' || ch == '-') continue;
    // The cast matters: a negative char passed to isxdigit is undefined behaviour.
    if (!std::isxdigit(static_cast<unsigned char>(ch))) {
      return std::string("'") + ch + "' is not a hex digit";
    }
    ++digits;
  }
  if (digits % 2 != 0) {
    return std::to_string(digits) + " hex digits: a byte is two, so the count must be even";
  }
  return "";
}

std::string CheckPipeName(const std::string& text) {
  return text.empty() ? "the pipe name is empty" : "";
}

std::string CheckServerName(const std::string& text) {
  if (text.empty()) return "the machine name is empty (leave --server out for this machine)";
  if (text.find_first_of("\\/") != std::string::npos) {
    return "'" + text + "' is not a machine name: give the name alone, without \\ or /";
  }
  return "";
}

std::string CheckPayloadSize(const std::string& text) {
  const std::optional<DWORD> size = ParseNumber(text);
  if (!size) return "'" + text + "' is not a number";
  // A size equal to the limit still passes.
  if (*size > RYIPC_MAX_PAYLOAD) {
    return text + " is more than the " + std::to_string(RYIPC_MAX_PAYLOAD) + " bytes of a payload";
  }
  return "";
}

// Matches whole strings only, so "read, write" with a space is refused; `bits` is left untouched
// on false.
bool ParseAccess(const std::string& text, DWORD& bits) {
  if (text == "read") {
    bits = RYIPC_CODE_ACCESS_READ;
  } else if (text == "write") {
    bits = RYIPC_CODE_ACCESS_WRITE;
  } else if (text == "read,write" || text == "write,read") {
    bits = RYIPC_CODE_ACCESS_READ | RYIPC_CODE_ACCESS_WRITE;
  } else {
    return false;
  }
  return true;
}

// The options write into text_ and file_ by reference, so this object must stay alive and in place
// until parsing is over. Giving both options is a parse error.
KeyOptions::KeyOptions(CLI::App& command, const std::string& keyHelp) {
  CLI::Option* key = command.add_option("--key", text_, keyHelp)->check(CheckKey);
  command
      .add_option("--key-file", file_,
                  "Read the privacy key (32 hex digits) from a file, or from standard input for -")
      ->check(CLI::Validator(
          [](std::string& path) { return path == "-" ? std::string() : CheckExistingFile(path); },
          "FILE"))
      ->excludes(key);
}

bool KeyOptions::Resolve(Bytes& key) const {
  key.clear();
  // The dereference relies on CheckKey having accepted this same text during parsing.
  if (!text_.empty()) key = *ParseKey(text_);
  if (file_.empty()) return true;
  // With "-" this consumes a line of standard input, so a second Resolve would read the line after
  // the key.
  const std::optional<Bytes> fromFile = ReadKeyFile(file_);
  if (!fromFile) {
    std::fprintf(stderr, "--key-file: %s does not hold 32 hex digits\n",
                 file_ == "-" ? "standard input" : file_.c_str());
    return false;
  }
  key = *fromFile;
  return true;
}

}  // namespace ryipcctl
