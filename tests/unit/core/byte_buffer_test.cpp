// byte_buffer_test.cpp — a payload buffer marked secret is wiped before the
// heap gets it back, whichever way it is let go; others are freed as they
// are.
#include "core/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/freed_blocks.h"

namespace ryipc {
namespace {

constexpr std::size_t kSize = 4096;

// The ways a buffer lets its block go.
enum class LetGo { kReset, kReallocate, kDestroy };

struct LetGoCase {
  const char* name;
  bool secret;
  LetGo how;
};
void PrintTo(const LetGoCase& c, std::ostream* out) { *out << c.name; }

const LetGoCase kLetGoCases[] = {
    {"SecretReset", true, LetGo::kReset},
    {"SecretReallocated", true, LetGo::kReallocate},
    {"SecretDestroyed", true, LetGo::kDestroy},
    {"ClearDestroyed", false, LetGo::kDestroy},
};

class ByteBufferLetGoTest : public ::testing::TestWithParam<LetGoCase> {};

TEST_P(ByteBufferLetGoTest, SecretBlockIsAllZeroWhenFreed) {
  const LetGoCase& c = GetParam();
  testsupport::ScopedFreedBlocks freed;
  {
    ByteBuffer buffer;
    ASSERT_TRUE(buffer.Allocate(kSize, c.secret));
    ASSERT_NE(buffer.Get(), nullptr);
    EXPECT_EQ(buffer.Size(), kSize);
    std::memset(buffer.Get(), 0xA5, kSize);  // plaintext, say
    if (c.how == LetGo::kReset) {
      buffer.Reset();
    } else if (c.how == LetGo::kReallocate) {
      ASSERT_TRUE(buffer.Allocate(16, false));
    }
    if (c.how != LetGo::kDestroy) {
      EXPECT_EQ(freed.Count(), 1u) << "freed before the scope ends";
    }
  }
  ASSERT_EQ(freed.Count(), c.how == LetGo::kReallocate ? 2u : 1u);
  const testsupport::FreedBlock block = freed.At(0);
  EXPECT_GE(block.size, kSize);
  // A clear block keeps its bytes, which shows that the record sees them.
  EXPECT_EQ(block.allZero, c.secret);
}

INSTANTIATE_TEST_SUITE_P(Ways, ByteBufferLetGoTest, ::testing::ValuesIn(kLetGoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ByteBufferTest, EmptyBufferAllocatesNothing) {
  testsupport::ScopedFreedBlocks freed;
  {
    ByteBuffer buffer;
    ASSERT_TRUE(buffer.Allocate(0, true));
    EXPECT_EQ(buffer.Get(), nullptr);
    EXPECT_EQ(buffer.Size(), 0u);
  }
  EXPECT_EQ(freed.Count(), 0u);
}

}  // namespace
}  // namespace ryipc
