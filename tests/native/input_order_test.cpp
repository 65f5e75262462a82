#include "lib/shell/input_order.h"

#include <gtest/gtest.h>

using mivo::shell::InputOrder;
using K = InputOrder::Kind;
using Ids = std::vector<std::uint64_t>;

TEST(InputOrder, PassesEverythingWhileThePageKeepsUp) {
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_EQ(o.key_seen(), Ids{});
  EXPECT_TRUE(o.admit(K::Press, 2));
  EXPECT_TRUE(o.admit(K::Other, 3));
  EXPECT_FALSE(o.holding());
}

TEST(InputOrder, AClickWaitsForTheKeysBeforeItAndLaterKeysWaitForTheClick) {
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_TRUE(o.admit(K::Key, 2));
  EXPECT_TRUE(o.admit(K::Other, 3));  // a move alone does not wait
  EXPECT_FALSE(o.admit(K::Press, 4));
  EXPECT_FALSE(o.admit(K::Other, 5));  // its release
  EXPECT_FALSE(o.admit(K::Key, 6));      // typed after the click
  EXPECT_FALSE(o.admit(K::Press, 7));
  EXPECT_EQ(o.key_seen(), Ids{});
  // The second key reached the page: the click, its release and the next key go; the
  // second click waits for that key.
  EXPECT_EQ(o.key_seen(), (Ids{4, 5, 6}));
  EXPECT_EQ(o.pending_keys(), 1u);
  EXPECT_TRUE(o.holding());
  EXPECT_EQ(o.key_seen(), (Ids{7}));
  EXPECT_FALSE(o.holding());
}

TEST(InputOrder, ReportsBeyondTheKeysHandedOverAreIgnoredAndReleaseAllEmptiesIt) {
  InputOrder o;
  EXPECT_EQ(o.key_seen(), Ids{});  // a key the host never saw
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_FALSE(o.admit(K::Press, 2));
  EXPECT_FALSE(o.admit(K::Key, 3));
  EXPECT_EQ(o.release_all(), (Ids{2, 3}));
  EXPECT_EQ(o.pending_keys(), 0u);
  EXPECT_TRUE(o.admit(K::Press, 4));
}
