// error_category_test.cpp — ryipc::category() on the library's own codes,
// on codes it passes through from the system, and on application statuses:
// what each compares equal to, and what its message says.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "ryipc.hpp"

namespace {

struct CategoryCase {
  const char* name;
  DWORD code;
  bool application;
  std::errc condition;  // what it compares equal to, when `portable`
  bool portable;
  const char* inMessage;  // a part of the message
};

// A code without a portable condition must compare equal to no std::errc:
// these are the ones a caller could mistake it for.
constexpr std::errc kLookalikes[] = {std::errc::timed_out, std::errc::operation_canceled,
                                     std::errc::permission_denied, std::errc::invalid_argument,
                                     std::errc::broken_pipe};

const CategoryCase kCases[] = {
    {"OutOfStep", ERROR_BAD_PIPE, false, {}, false, "out of step"},
    {"Deadline", ERROR_TIMEOUT, false, std::errc::timed_out, true, "deadline"},
    {"Cancelled", ERROR_OPERATION_ABORTED, false, std::errc::operation_canceled, true, "cancel"},
    {"AccessCheck", ERROR_ACCESS_DENIED, false, std::errc::permission_denied, true, "denied"},
    {"NotOpen", ERROR_INVALID_HANDLE, false, std::errc::bad_file_descriptor, true, "not open"},
    {"Arguments", ERROR_INVALID_PARAMETER, false, std::errc::invalid_argument, true, "argument"},
    {"ServerGone", ERROR_BROKEN_PIPE, false, std::errc::broken_pipe, true, "gone"},
    {"Checksum", ERROR_CRC, false, std::errc::bad_message, true, "checksum"},
    {"OwnHandle", ERROR_POSSIBLE_DEADLOCK, false, std::errc::resource_deadlock_would_occur, true,
     "handler"},
    {"NoKey", ERROR_NO_USER_SESSION_KEY, false, {}, false, "key"},
    {"ApplicationStatus", 0x20000007u, true, {}, false, "application status 0x20000007"},
    // Bit 29 alone decides, whatever the other bits say: 5 with it is the
    // application's, never the access check's.
    {"ApplicationFive", 0x20000005u, true, {}, false, "application status 0x20000005"},
    {"HandlerThrew", ryipc::status_handler_exception, true, {}, false, "threw"},
};

class CategoryTest : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(CategoryTest, NamesTheCodeAndComparesAsDocumented) {
  const CategoryCase& c = GetParam();
  const std::error_code ec = ryipc::make_error_code(c.code);
  EXPECT_STREQ(ec.category().name(), "ryipc");
  EXPECT_EQ(static_cast<DWORD>(ec.value()), c.code);
  EXPECT_TRUE(ec) << "a failure is never an empty code";
  EXPECT_EQ(ryipc::is_application_status(c.code), c.application);
  EXPECT_NE(ec.message().find(c.inMessage), std::string::npos) << ec.message();
  if (c.portable) {
    EXPECT_EQ(ec, c.condition);
  } else {
    for (const std::errc lookalike : kLookalikes) EXPECT_NE(ec, lookalike);
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, CategoryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CategoryCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CategoryTest, SystemCodesKeepTheSystemsMessage) {
  // One the library never sets itself: the system's text, not a number.
  const std::string logon = ryipc::make_error_code(ERROR_LOGON_FAILURE).message();
  EXPECT_FALSE(logon.empty());
  EXPECT_EQ(logon.find("error 1326"), std::string::npos) << logon;
  EXPECT_NE(logon.back(), '\n');
  // One the system has no text for: its number.
  EXPECT_EQ(ryipc::make_error_code(0x0000FFFEu).message(), "error 65534");
}

TEST(CategoryTest, ApplicationStatusesAreTheirValueWithBit29) {
  EXPECT_EQ(ryipc::application_status(7), 0x20000007u);
  EXPECT_EQ(ryipc::application_status(0x20000007u), 0x20000007u);
  EXPECT_FALSE(ryipc::is_application_status(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(ryipc::is_application_status(ryipc::status_handler_exception));
}

TEST(CategoryTest, AThrownErrorCarriesItsCodeAndWhatFailed) {
  try {
    ryipc::detail::throw_if(ryipc::make_error_code(ERROR_BAD_PIPE), "ryipc::client::call");
    FAIL() << "nothing thrown";
  } catch (const ryipc::error& e) {
    EXPECT_EQ(e.win32(), static_cast<DWORD>(ERROR_BAD_PIPE));
    EXPECT_EQ(e.code().category(), ryipc::category());
    EXPECT_NE(std::string(e.what()).find("ryipc::client::call"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(ryipc::detail::throw_if(std::error_code(), "nothing"));
}

}  // namespace
