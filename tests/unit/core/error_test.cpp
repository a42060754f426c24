// error_test.cpp — the rendering of Win32 codes, the exceptions' messages and
// copies, and the indenting detail stream.
#include "core/error_text.h"

#include <gtest/gtest.h>

#include <exception>
#include <iomanip>
#include <sstream>
#include <string>

#include "core/scoped.h"

namespace ryipc {
namespace {

// SystemMessage asks FormatMessageW itself for the text of `code`, the way
// the rendering does, and returns false when the system has none. Message
// texts are the platform's own (Wine's differ from Windows'), so the tests
// compare with this, never with fixed strings.
bool SystemMessage(DWORD code, std::wstring* text) {
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call store the address of a new block here, which is
  // why a pointer to this pointer is passed, cast to the plain buffer type.
  wchar_t* message = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  // Zero means the call failed: there is no block to release, the caller's text stays as it was,
  // and the last error still holds the reason.
  if (length == 0) return false;
  // Takes the block over before the assignment, which can throw, so that it is released on that
  // way out too.
  const ScopedLocalMemory<wchar_t> owner(message);
  text->assign(message, length);
  return true;
}

// The expected output for a WindowsError. Each call uses a fresh stream, so the base is decimal
// and no flags carry over from an earlier rendering.
std::wstring Rendered(DWORD code) {
  std::wostringstream out;
  out << SystemErrorText{code, "WinAPI Error "};
  return out.str();
}

TEST(SystemErrorTextTest, CodeWithSystemTextIsWrittenAsThatTextAlone) {
  std::wstring message;
  ASSERT_TRUE(SystemMessage(ERROR_ACCESS_DENIED, &message)) << "error " << ::GetLastError();
  ASSERT_EQ(message.back(), L'\n') << "the system's texts end with a line break";

  std::wostringstream out;
  out << std::hex;  // a number, if one were written, would show in any base
  out << SystemErrorText{ERROR_ACCESS_DENIED, "prefix "};
  // Compares the whole output, so a prefix or a number beside the system's text would fail the
  // test.
  EXPECT_EQ(out.str(), message);
  EXPECT_TRUE(out.good());
}

// Codes from 0x40000000 up are written in hexadecimal whatever the stream's base; lower ones
// follow the stream, so 0x3FFFFFFF comes out as 1073741823 or as 3fffffff.
struct FallbackCase {
  const char* name;
  DWORD code;
  bool callerSetHex;      // the stream is in hexadecimal before the insertion
  const wchar_t* digits;  // what follows the prefix
  // A code below 0x40000000 leaves the base alone. A higher one leaves the stream in decimal, even
  // if the caller had set hexadecimal before.
  bool hexAfterwards;
};
// clang-format off
constexpr FallbackCase kFallbackCases[] = {
    {"BelowFlaggedCodesInDecimal",       0x3FFFFFFF, false, L"1073741823", false},
    {"BelowFlaggedCodesInTheCallersHex", 0x3FFFFFFF, true,  L"3fffffff",   true},
    {"FirstFlaggedCodeInHex",            0x40000000, false, L"40000000",   false},
    {"FlaggedCodeLeavesTheCallersHex",   0x40000000, true,  L"40000000",   false},
    {"AllBitsSetInHex",                  0xFFFFFFFF, false, L"ffffffff",   false},
};
// clang-format on
void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.name; }

class SystemErrorTextFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(SystemErrorTextFallbackTest, WritesThePrefixAndTheNumber) {
  const FallbackCase& c = GetParam();
  std::wstring message;
  // Which codes have a text depends on the system. With a text, the rendering would write that
  // instead of the prefix and number, so the case is skipped rather than failed.
  if (SystemMessage(c.code, &message)) {
    GTEST_SKIP() << "the system has a message for 0x" << std::hex << c.code
                 << ", so the fallback cannot be shown with it";
  }

  std::wostringstream out;
  if (c.callerSetHex) out << std::hex;
  out << SystemErrorText{c.code, "WinAPI Error "};
  EXPECT_EQ(out.str(), std::wstring(L"WinAPI Error ") + c.digits);
  // Masks out the base bits because a new stream has other flags set as well.
  EXPECT_EQ(out.flags() & std::ios_base::basefield,
            c.hexAfterwards ? std::ios_base::hex : std::ios_base::dec);
}

INSTANTIATE_TEST_SUITE_P(CodesWithoutText, SystemErrorTextFallbackTest,
                         ::testing::ValuesIn(kFallbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsErrorTest, HasAnEmptyWhatAndPrintsOnlyTheRenderingOfItsCode) {
  for (const DWORD code : {DWORD{ERROR_ACCESS_DENIED}, DWORD{0x3FFFFFFF}}) {
    SCOPED_TRACE(code);
    const WindowsError error(code);
    EXPECT_EQ(error.errorCode, code);
    EXPECT_STREQ(error.what(), "");

    std::wostringstream printed;
    // The cast leaves only the base type visible at the call, so the code's rendering has to come
    // from the object's real type.
    Print(static_cast<const Exception&>(error), printed);
    EXPECT_EQ(printed.str(), Rendered(code));
  }
}

// Each base needs a throw of its own, since one throw enters only one handler. If a handler did
// not match, the exception would leave the test body and fail it.
TEST(WindowsErrorTest, ThrownErrorIsCaughtAsEachOfItsBases) {
  try {
    throw WindowsError(ERROR_PIPE_BUSY);
  } catch (const WindowsError& error) {
    EXPECT_EQ(error.errorCode, static_cast<DWORD>(ERROR_PIPE_BUSY));
  }
  try {
    throw WindowsError(ERROR_PIPE_BUSY);
  } catch (const Exception& error) {
    // Caught by reference, so the object is still a whole WindowsError and prints its code through
    // the base.
    std::wostringstream printed;
    Print(error, printed);
    EXPECT_EQ(printed.str(), Rendered(ERROR_PIPE_BUSY));
  }
  try {
    throw WindowsError(ERROR_PIPE_BUSY);
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "");
  }
}

// Width 6 pads "ab" with four stars. Inserting an empty string would still write six of them, so
// the empty result of the last two rows shows that nothing is inserted at all.
struct PrintCase {
  const char* name;
  const char* text;
  const wchar_t* printed;  // into a stream with width 6 and fill '*'
};
// clang-format off
constexpr PrintCase kPrintCases[] = {
    {"Text",   "ab",    L"****ab"},
    {"Null",   nullptr, L""},
    {"Empty",  "",      L""},
};
// clang-format on
void PrintTo(const PrintCase& c, std::ostream* out) { *out << c.name; }

class ExceptionPrintTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(ExceptionPrintTest, WritesItsTextAsANarrowStringOrNothing) {
  const Exception exception(GetParam().text);
  EXPECT_STREQ(exception.what(), GetParam().text != nullptr ? GetParam().text : "");

  std::wostringstream out;
  // The width applies to the next insertion only, so the text must go out in one piece: written
  // character by character, "ab" would come out as "*****ab".
  out << std::setw(6) << std::setfill(L'*');
  Print(exception, out);
  EXPECT_EQ(out.str(), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(Texts, ExceptionPrintTest, ::testing::ValuesIn(kPrintCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The indent is written when the first character of a line arrives, not after the line feed that
// precedes it. A line feed on an empty line is itself that first character and gets the two
// spaces.
struct IndentCase {
  const char* name;
  const wchar_t* written;
  const wchar_t* details;
};
// clang-format off
constexpr IndentCase kIndentCases[] = {
    {"Nothing",                  L"",            L""},
    {"FirstLineIsIndented",      L"ab",          L"  ab"},
    {"EveryLineIsIndented",      L"ab\nc",       L"  ab\n  c"},
    {"FinalLineFeedHasNoIndent", L"ab\n",        L"  ab\n"},
    {"LoneLineFeed",             L"\n",          L"  \n"},
    {"EmptyLines",               L"\n\n",        L"  \n  \n"},
    {"CarriageReturnIsOrdinary", L"a\r\nb\rc",   L"  a\r\n  b\rc"},
};
// clang-format on
void PrintTo(const IndentCase& c, std::ostream* out) { *out << c.name; }

class DetailStreamTest : public ::testing::TestWithParam<IndentCase> {};

TEST_P(DetailStreamTest, IndentsEveryLineByTwoSpaces) {
  Exception exception("message");
  exception.detailStream << GetParam().written;
  EXPECT_TRUE(exception.detailStream.good());
  EXPECT_EQ(exception.details, GetParam().details) << "no flush needed";
}

INSTANTIATE_TEST_SUITE_P(Texts, DetailStreamTest, ::testing::ValuesIn(kIndentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The line state has to last from one insertion to the next: the indent of the second line is
// still owed after the first call and is paid when 'x' comes.
TEST(DetailStreamIndentTest, CharacterAfterALoneLineFeedIsIndentedWhenItArrives) {
  WindowsError error(ERROR_ACCESS_DENIED);
  error.detailStream << L'\n';
  EXPECT_EQ(error.details, L"  \n");
  error.detailStream << L'x';
  EXPECT_EQ(error.details, L"  \n  x");
}

TEST(ContainerStreamBufTest, EndOfFileReturnsZeroAndAppendsNothing) {
  using Traits = std::char_traits<wchar_t>;
  std::wstring container = L"x";
  // Starting the filter with false means it is not at the start of a line, so 'y' below is
  // appended without spaces.
  ContainerStreamBuf<std::wstring, Traits, AddSpacesAfterLF<2, 0>> buffer(
      container, AddSpacesAfterLF<2, 0>{false});

  // Zero differs from the end-of-file value, so a stream would not take this result for a failure.
  EXPECT_EQ(buffer.overflow(Traits::eof()), Traits::int_type{0});
  EXPECT_EQ(container, L"x");
  EXPECT_EQ(buffer.overflow(L'y'), Traits::int_type{L'y'});
  EXPECT_EQ(container, L"xy") << "the filter starts as given";
}

// RefuseR appends every character but 'r', which it refuses.
struct RefuseR {
  bool apply(std::wstring& container, wchar_t ch) {
    // Refuses before touching the container, so a refused character leaves no trace in it.
    if (ch == L'r') return false;
    container.push_back(ch);
    return true;
  }
};

TEST(ContainerStreamBufTest, RefusedCharacterFailsTheInsertion) {
  std::wstring container;
  OStreamT<ContainerStreamBuf<std::wstring, std::char_traits<wchar_t>, RefuseR>> stream(container,
                                                                                        RefuseR{});
  stream << L"ab";
  ASSERT_TRUE(stream.good());
  // The insertion stops at 'r', so 's' never reaches the container although the filter would
  // accept it.
  stream << L"rs";
  EXPECT_TRUE(stream.bad());
  EXPECT_EQ(container, L"ab");
}

TEST(DetailStreamTest, RefusedCharacterMakesTheWriterBadAndItTakesNothingMore) {
  std::wstring container;
  FilteredWriter<std::wstring, RefuseR> writer(container, RefuseR{});
  writer << L"ab";
  ASSERT_TRUE(writer.good());
  // Both 's', later in the same insertion, and 't', in the next one, would pass the filter; they
  // are dropped because the writer is already bad.
  writer << L"rs" << L't';
  EXPECT_TRUE(writer.bad());
  EXPECT_EQ(container, L"ab");
}

// The copy must inherit whether a line has just begun. Starting afresh would turn MidLine into "
// a  b", and assuming the middle of a line would turn AtLineStart into "  a\nb".
struct CopyCase {
  const char* name;
  const wchar_t* beforeCopy;  // written into the source
  const wchar_t* intoCopy;    // written into the copy afterwards
  const wchar_t* copyDetails;
};
// clang-format off
constexpr CopyCase kCopyCases[] = {
    {"AtLineStart", L"a\n", L"b", L"  a\n  b"},
    {"MidLine",     L"a",   L"b", L"  ab"},
    {"Fresh",       L"",    L"b", L"  b"},
};
// clang-format on
void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

class ExceptionCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ExceptionCopyTest, CopyWritesIntoItsOwnDetailsAndContinuesTheLineState) {
  static const char kText[] = "message";
  Exception source(kText);
  source.detailStream << GetParam().beforeCopy;
  // Taken before the copy is written to, so the last check shows whether that text ended up in the
  // source's string instead.
  const std::wstring sourceDetails = source.details;

  Exception copy(source);
  EXPECT_EQ(copy.text, kText) << "the pointer is shared, not copied";
  copy.detailStream << GetParam().intoCopy;
  EXPECT_EQ(copy.details, GetParam().copyDetails);
  EXPECT_EQ(source.details, sourceDetails);
}

INSTANTIATE_TEST_SUITE_P(States, ExceptionCopyTest, ::testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsErrorTest, CopyMadeByTheRuntimeKeepsTheCodeAndTheDetails) {
  WindowsError original(ERROR_PIPE_BUSY);
  original.detailStream << L"a";
  // The source is left in the middle of a line, so the 'b' added after the rethrow must follow 'a'
  // without an indent.
  const std::exception_ptr thrown = std::make_exception_ptr(original);  // copies
  try {
    std::rethrow_exception(thrown);
  } catch (WindowsError& copy) {
    EXPECT_EQ(copy.errorCode, static_cast<DWORD>(ERROR_PIPE_BUSY));
    copy.detailStream << L"b";
    EXPECT_EQ(copy.details, L"  ab");
  }
  // The caught object was a separate one: what the handler wrote has not reached the original.
  EXPECT_EQ(original.details, L"  a");
}

}  // namespace
}  // namespace ryipc
