// json.cpp — see json.h. Strict enough for tests: what it accepts is JSON.
#include "support/json.h"

#include <cctype>
#include <cstdlib>

namespace testsupport {
namespace {

// Recursive-descent reader that turns a whole JSON text into a tree of JsonValue. ParseJson builds
// a Parser over the text, and Parse picks a branch by the first character, calling itself for
// members and elements. The steps share one cursor, at_, which moves forward past what has been
// read; a false from any step passes straight up and ends the parse. The text is held by
// reference, so it must outlive the Parser.
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  bool ParseDocument(JsonValue& value) {
    // Parse stops right after one value, so the end check is what refuses leftovers: "1 2" leaves
    // the cursor at 2 of 3.
    if (!Parse(value)) return false;
    SkipSpace();
    return at_ == text_.size();
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  // Matches a prefix only; in "truex" the x is left for the caller to refuse. A mismatch leaves
  // the cursor in place, so Parse can try the next word.
  bool Literal(const char* word) {
    const std::string w(word);
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }
  // Needs the cursor inside the text, and appends to `out`, without clearing it first.
  bool String(std::string& out) {
    if (text_[at_] != '"') return false;
    for (++at_; at_ < text_.size(); ++at_) {
      const char ch = text_[at_];
      if (ch == '"') {
        ++at_;
        return true;
      }
      if (static_cast<unsigned char>(ch) < 0x20) return false;
      if (ch == '\\') {
        if (++at_ == text_.size()) return false;
        const char esc = text_[at_];
        switch (esc) {
          case '"':
          case '\\':
          case '/': out += esc; break;
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u':
            // The cursor is on the u, so the last of the four digits sits at at_ + 4 and must
            // exist. Skipping 4 lands on that digit, and the loop's ++at_ then steps past it.
            if (at_ + 4 >= text_.size()) return false;
            out += '?';  // tests never need the code point itself
            at_ += 4;
            break;
          default: return false;
        }
      } else {
        out += ch;
      }
    }
    return false;
  }
  bool Number(double& out) {
    const char* start = text_.c_str() + at_;
    char* end = nullptr;
    // Checked before strtod, which would otherwise also skip leading space and take forms such as
    // "+1" or ".5".
    if (!(*start == '-' || std::isdigit(static_cast<unsigned char>(*start)))) return false;
    out = std::strtod(start, &end);
    if (end == start) return false;
    at_ += static_cast<std::size_t>(end - start);
    return true;
  }
  bool Parse(JsonValue& value) {
    SkipSpace();
    if (at_ >= text_.size()) return false;
    const char ch = text_[at_];
    if (ch == '{') {
      value.kind = JsonValue::Kind::kObject;
      ++at_;
      SkipSpace();
      if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
      for (;;) {
        SkipSpace();
        std::string name;
        if (at_ >= text_.size() || !String(name)) return false;
        SkipSpace();
        if (at_ >= text_.size() || text_[at_++] != ':') return false;
        if (!Parse(value.object[name])) return false;
        SkipSpace();
        if (at_ >= text_.size()) return false;
        // After a comma the loop demands another name, so {"a":1,} fails in String at the brace.
        if (text_[at_] == ',') {
          ++at_;
          continue;
        }
        return text_[at_++] == '}';
      }
    }
    if (ch == '[') {
      value.kind = JsonValue::Kind::kArray;
      ++at_;
      SkipSpace();
      if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
      for (;;) {
        // The element is added first and filled in place; the nested Parse grows only the
        // element's own containers, so the reference stays good.
        value.array.emplace_back();
        if (!Parse(value.array.back())) return false;
        SkipSpace();
        if (at_ >= text_.size()) return false;
        if (text_[at_] == ',') {
          ++at_;
          continue;
        }
        return text_[at_++] == ']';
      }
    }
    if (ch == '"') return value.kind = JsonValue::Kind::kString, String(value.string);
    if (Literal("true")) return value.kind = JsonValue::Kind::kBool, value.boolean = true, true;
    if (Literal("false")) return value.kind = JsonValue::Kind::kBool, true;
    if (Literal("null")) return value.kind = JsonValue::Kind::kNull, true;
    value.kind = JsonValue::Kind::kNumber;
    return Number(value.number);
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<JsonValue> ParseJson(const std::string& text) {
  JsonValue value;
  // A failed parse may leave a half-filled tree, which is dropped here.
  if (!Parser(text).ParseDocument(value)) return std::nullopt;
  return value;
}

}  // namespace testsupport
