// key_test.cpp — the pieces under ryipc::client: a key leaves no copy of
// its bytes behind (read in storage the test owns, once the key is
// destroyed or moved from), the byte views see what the containers hold,
// and the event owner refuses to act without an event.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ryipc.hpp"

namespace {

const std::array<unsigned char, RYIPC_KEY_SIZE> kBytes = {1, 2,  3,  4,  5,  6,  7,  8,
                                                          9, 10, 11, 12, 13, 14, 15, 16};

bool AllZero(const unsigned char* bytes, std::size_t size) {
  return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

// The key is made in a buffer of the test's own, so that its bytes can be
// read there after its destructor ran: none of them is left.
TEST(KeyTest, ADestroyedKeyLeavesZerosWhereItWas) {
  alignas(ryipc::key) unsigned char storage[sizeof(ryipc::key)];
  ryipc::key* key = new (storage) ryipc::key(kBytes);
  ASSERT_TRUE(std::equal(kBytes.begin(), kBytes.end(), key->data()));
  ASSERT_FALSE(AllZero(storage, sizeof storage));
  key->~key();
  EXPECT_TRUE(AllZero(storage, sizeof storage));
}

TEST(KeyTest, CopiesKeepTheBytesAndAKeyMovedFromIsWiped) {
  ryipc::key original(kBytes);
  ryipc::key copy(original);
  EXPECT_TRUE(std::equal(kBytes.begin(), kBytes.end(), copy.data()));

  const ryipc::key moved(std::move(original));
  EXPECT_TRUE(std::equal(kBytes.begin(), kBytes.end(), moved.data()));
  EXPECT_TRUE(AllZero(original.data(), original.size()));  // NOLINT(bugprone-use-after-move)

  ryipc::key assigned;
  assigned = std::move(copy);
  EXPECT_TRUE(std::equal(kBytes.begin(), kBytes.end(), assigned.data()));
  EXPECT_TRUE(AllZero(copy.data(), copy.size()));  // NOLINT(bugprone-use-after-move)
}

TEST(KeyTest, FromBytesTakesExactlySixteen) {
  std::error_code ec;
  const ryipc::key key = ryipc::key::from_bytes(kBytes, ec);
  EXPECT_FALSE(ec);
  EXPECT_TRUE(std::equal(kBytes.begin(), kBytes.end(), key.data()));
  for (const std::size_t size : {std::size_t{0}, std::size_t{15}, std::size_t{17}}) {
    SCOPED_TRACE(size);
    const std::vector<unsigned char> bytes(size, 0xAA);
    const ryipc::key refused = ryipc::key::from_bytes(bytes, ec);
    EXPECT_EQ(ec.value(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(AllZero(refused.data(), refused.size()));
    EXPECT_THROW(ryipc::key::from_bytes(bytes), ryipc::error);
  }
}

// Text is its characters without the terminating zero, wherever it comes
// from; other containers are all of their elements.
TEST(BytesViewTest, ViewsSeeWhatTheContainersHold) {
  char text[16] = "four";
  const std::string string = "three";
  const std::vector<std::byte> vector(7);
  const unsigned char array[3] = {1, 2, 3};
  const std::array<signed char, 9> stdArray{};
  struct Case {
    const char* name;
    ryipc::bytes_view view;
    const void* data;
    std::size_t size;
  };
  const Case cases[] = {
      {"string literal", "hello", nullptr, 5},
      {"char array", text, text, 4},
      {"std::string", string, string.data(), 5},
      {"std::string_view", std::string_view("ab"), nullptr, 2},
      {"vector of std::byte", vector, vector.data(), 7},
      {"unsigned char array", array, array, 3},
      {"std::array", stdArray, stdArray.data(), 9},
      {"pointer and size", {array, 2}, array, 2},
      {"null pointer", static_cast<const char*>(nullptr), nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.view.size(), c.size);
    if (c.data != nullptr) {
      EXPECT_EQ(c.view.data(), c.data);
    }
  }

  std::string reply(10, ' ');
  std::vector<std::byte> buffer(32);
  unsigned char raw[4];
  const ryipc::mutable_bytes_view views[] = {reply, buffer, raw, {raw, 2}};
  EXPECT_EQ(views[0].data(), reply.data());
  EXPECT_EQ(views[0].size(), 10u);
  EXPECT_EQ(views[1].size(), 32u);
  EXPECT_EQ(views[2].size(), 4u);
  EXPECT_EQ(views[3].size(), 2u);
  static_assert(!std::is_convertible_v<const std::string&, ryipc::mutable_bytes_view>,
                "a const container is no place for a reply");
  static_assert(!std::is_convertible_v<const std::vector<int>&, ryipc::bytes_view>,
                "only byte-sized elements");
}

TEST(UniqueEventTest, SetsResetsAndRefusesWithoutAnEvent) {
  const ryipc::unique_event event = ryipc::unique_event::create();
  EXPECT_FALSE(event.is_set());
  event.set();
  EXPECT_TRUE(event.is_set());
  EXPECT_TRUE(event.is_set());  // manual reset: still set
  event.reset();
  EXPECT_FALSE(event.is_set());

  const ryipc::unique_event automatic =
      ryipc::unique_event::create(ryipc::unique_event::reset_mode::automatic, true);
  EXPECT_TRUE(automatic.is_set());
  EXPECT_FALSE(automatic.is_set());  // the first look reset it

  const ryipc::unique_event none;
  std::error_code ec;
  none.set(ec);
  EXPECT_EQ(ec.value(), ERROR_INVALID_HANDLE);
  none.reset(ec);
  EXPECT_EQ(ec.value(), ERROR_INVALID_HANDLE);
  EXPECT_THROW(none.set(), ryipc::error);
  EXPECT_FALSE(none.is_set());
}

}  // namespace
