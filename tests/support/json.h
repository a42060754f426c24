// json.h — a small JSON reader for checking what programs write.
#ifndef RYIPC_TESTS_SUPPORT_JSON_H_
#define RYIPC_TESTS_SUPPORT_JSON_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// JsonValue is one parsed value: null, bool, number, string, array or
// object.
struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<JsonValue> array;
  std::map<std::string, JsonValue> object;

  // Member returns the named member of an object, or null when absent.
  const JsonValue* Member(const std::string& name) const {
    const auto found = object.find(name);
    return found != object.end() ? &found->second : nullptr;
  }
};

// ParseJson parses a whole text; nullopt when it is not valid JSON.
std::optional<JsonValue> ParseJson(const std::string& text);

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_JSON_H_
