// pipe_names.h — names of pipes and events that no other test uses, so that
// tests run in parallel, and the local path of a pipe.
#ifndef RYIPC_TESTS_SUPPORT_PIPE_NAMES_H_
#define RYIPC_TESTS_SUPPORT_PIPE_NAMES_H_

#include <string>

namespace testsupport {

// UniquePipeName returns a pipe name no other test (in this or any other
// process) uses: "ryipc-test.<pid>.<suite>.<test>.<counter>".
std::wstring UniquePipeName();
std::string UniquePipeNameA();

// PipeNameTraits<CharT>::UniqueName is UniquePipeName in the character type
// of a typed test that runs for both.
template <typename CharT>
struct PipeNameTraits;
template <>
struct PipeNameTraits<char> {
  static std::string UniqueName() { return UniquePipeNameA(); }
};
template <>
struct PipeNameTraits<wchar_t> {
  static std::wstring UniqueName() { return UniquePipeName(); }
};

// PipePath is the local path "\\.\pipe\<name>" of a pipe.
std::wstring PipePath(const std::wstring& name);
std::string PipePath(const std::string& name);

// EventName names an event that a test and its peer both open, derived
// from a pipe name so it is unique too.
std::wstring EventName(const std::wstring& pipeName, const wchar_t* purpose);

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_PIPE_NAMES_H_
