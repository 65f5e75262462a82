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
  EXPECT_FALSE(o.admit(K::Release, 5));
  EXPECT_FALSE(o.admit(K::Key, 6));  // typed after the click
  EXPECT_FALSE(o.admit(K::Press, 7));
  EXPECT_EQ(o.key_seen(), Ids{});
  // The second key reached the page: the click goes; the next key waits until the page
  // has the click's press and release, the second click then for that key.
  EXPECT_EQ(o.key_seen(), (Ids{4, 5}));
  EXPECT_FALSE(o.admit(K::Key, 8));
  EXPECT_EQ(o.button_seen(), Ids{});
  EXPECT_EQ(o.button_seen(), (Ids{6}));
  EXPECT_EQ(o.pending_keys(), 1u);
  EXPECT_EQ(o.key_seen(), (Ids{7}));
  EXPECT_EQ(o.button_seen(), (Ids{8}));
  EXPECT_FALSE(o.holding());
  EXPECT_EQ(o.key_seen(), Ids{});
  EXPECT_EQ(o.pending_keys(), 0u);
}

TEST(InputOrder, AClickThePageNeverReportsStopsHoldingKeysWhenToldTo) {
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_FALSE(o.admit(K::Press, 2));
  EXPECT_FALSE(o.admit(K::Key, 3));
  EXPECT_EQ(o.key_seen(), (Ids{2}));
  EXPECT_TRUE(o.waiting_for_buttons());
  EXPECT_EQ(o.stop_waiting_for_buttons(), (Ids{3}));
  EXPECT_EQ(o.key_seen(), Ids{});
  EXPECT_TRUE(o.admit(K::Press, 4));  // a click the page keeps up with waits for nothing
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

TEST(InputOrder, AClickWaitsForKeysThePageNeverReportsUntilQuietProbesFindThemTaken) {
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_TRUE(o.admit(K::Key, 2));
  EXPECT_FALSE(o.admit(K::Press, 3));
  EXPECT_FALSE(o.admit(K::Release, 4));
  EXPECT_TRUE(o.needs_probe());
  // The first answer speaks for nothing: the page may still be on a key it reported.
  o.probe_sent();
  EXPECT_EQ(o.probe_answered(), Ids{});
  // A report between two probes: that probe drops nothing either.
  o.probe_sent();
  EXPECT_EQ(o.key_seen(), Ids{});
  EXPECT_EQ(o.probe_answered(), Ids{});
  EXPECT_EQ(o.pending_keys(), 1u);
  // Quiet since the last answer: the key before the probe was taken silently.
  o.probe_sent();
  EXPECT_EQ(o.probe_answered(), (Ids{3, 4}));
  EXPECT_FALSE(o.needs_probe());
  EXPECT_EQ(o.probe_answered(), Ids{});  // an answer with no probe out
}

TEST(InputOrder, AProbeDropsNoKeyHandedOverAfterItAndANewPageForgetsIt) {
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_FALSE(o.admit(K::Press, 2));
  o.probe_sent();
  EXPECT_EQ(o.probe_answered(), Ids{});
  o.probe_sent();
  EXPECT_EQ(o.key_seen(), (Ids{2}));
  EXPECT_FALSE(o.admit(K::Key, 3));
  EXPECT_EQ(o.button_seen(), (Ids{3}));
  EXPECT_FALSE(o.admit(K::Press, 4));
  // The probe out was sent before key 3 was handed over: its answer leaves key 3 counted.
  EXPECT_EQ(o.probe_answered(), Ids{});
  EXPECT_EQ(o.pending_keys(), 1u);
  EXPECT_EQ(o.release_all(), (Ids{4}));
  EXPECT_FALSE(o.needs_probe());
  EXPECT_EQ(o.probe_answered(), Ids{});
}
