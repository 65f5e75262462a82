#include "lib/shell/input_order.h"

#include <gtest/gtest.h>

using mivo::shell::InputOrder;
using K = InputOrder::Kind;
using Ids = std::vector<std::uint64_t>;

TEST(InputOrder, PassesEverythingWhileThePageKeepsUp) {
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_EQ(o.key_seen(), Ids{});
  EXPECT_TRUE(o.admit(K::KeyUp, 2));
  EXPECT_TRUE(o.admit(K::Motion, 3));
  EXPECT_TRUE(o.admit(K::Press, 4));
  EXPECT_TRUE(o.admit(K::Release, 5));
  EXPECT_EQ(o.button_seen(), Ids{});
  EXPECT_EQ(o.button_seen(), Ids{});
  EXPECT_TRUE(o.admit(K::Key, 6));
  EXPECT_FALSE(o.holding());
  EXPECT_FALSE(o.needs_probe());
}

TEST(InputOrder, AClickWaitsForTheKeysBeforeItAndLaterKeysWaitForTheClick) {
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_TRUE(o.admit(K::Key, 2));
  EXPECT_TRUE(o.admit(K::Motion, 3));  // a move alone does not wait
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

TEST(InputOrder, KeysAfterAClickThatWentAtOnceWaitForItsReport) {
  // WebKit's mouse queue may still hold the press behind a move: a key must not overtake it.
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Motion, 1));
  EXPECT_TRUE(o.admit(K::Press, 2));
  EXPECT_TRUE(o.admit(K::Release, 3));
  EXPECT_FALSE(o.admit(K::Key, 4));
  EXPECT_EQ(o.button_seen(), Ids{});
  EXPECT_EQ(o.button_seen(), (Ids{4}));
}

TEST(InputOrder, HeldInputWaitsForReportsHoweverLongTheyTake) {
  // Nothing in the record lets go by itself: only reports and probe answers do.
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_FALSE(o.admit(K::Press, 2));
  EXPECT_TRUE(o.needs_probe());
  o.probe_sent();
  EXPECT_EQ(o.key_seen(), (Ids{2}));  // the report came before the probe's answer
  EXPECT_EQ(o.probe_answered(), Ids{});
  EXPECT_EQ(o.pending_keys(), 0u);
}

// A report that never comes: each probe that meets no report of a queue drops the oldest
// event counted in it, so the held input goes only after every event before it could be taken.
TEST(InputOrder, ProbesFindOutKeysThePageNeverReported) {
  struct Case {
    const char* name;
    std::vector<K> handed;  // before the click
    std::size_t quiet_probes;  // probes that meet no report until the click goes
  };
  const std::vector<Case> cases = {
      // The first probe speaks for nothing: no answer came before it.
      {"one key", {K::Key}, 2},
      {"press and release", {K::Key, K::KeyUp}, 2},
      {"release before the press", {K::KeyUp, K::Key}, 3},
      {"three keys", {K::Key, K::KeyUp, K::Key, K::KeyUp, K::Key}, 6},
  };
  for (const auto& c : cases) {
    InputOrder o;
    std::uint64_t id = 0;
    for (K k : c.handed) EXPECT_TRUE(o.admit(k, ++id)) << c.name;
    const std::uint64_t click = ++id;
    EXPECT_FALSE(o.admit(K::Press, click)) << c.name;
    Ids out;
    std::size_t probes = 0;
    while (out.empty() && probes < 20) {
      EXPECT_TRUE(o.needs_probe()) << c.name;
      o.probe_sent();
      out = o.probe_answered();
      ++probes;
    }
    EXPECT_EQ(out, Ids{click}) << c.name;
    // The last press decides: a release after it is no reason to hold the click.
    EXPECT_LE(probes, c.quiet_probes) << c.name;
    EXPECT_FALSE(o.needs_probe()) << c.name;
  }
}

TEST(InputOrder, AProbeThatMeetsAReportOfAQueueLeavesThatQueueAlone) {
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_TRUE(o.admit(K::Key, 2));
  EXPECT_FALSE(o.admit(K::Press, 3));
  o.probe_sent();
  EXPECT_EQ(o.key_seen(), Ids{});  // key 1 arrived during the probe, key 2 may still be on its way
  EXPECT_EQ(o.probe_answered(), Ids{});
  EXPECT_EQ(o.pending_keys(), 1u);
  o.probe_sent();
  EXPECT_EQ(o.probe_answered(), Ids{3});  // the next probe met nothing: key 2 went unreported
}

// The page reports a key as it starts on it: a probe sent while it still works on that key
// is behind that key alone, the next one still waits in WebKit, so a quiet answer drops nothing.
TEST(InputOrder, AQuietProbeAfterAReportDropsNoKeyStillOnItsWay) {
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_TRUE(o.admit(K::Key, 2));
  EXPECT_FALSE(o.admit(K::Press, 3));
  o.probe_sent();
  EXPECT_EQ(o.probe_answered(), Ids{});  // first answer: key 1 may still have been on its way
  EXPECT_EQ(o.key_seen(), Ids{});        // key 1; key 2 now goes to the page
  o.probe_sent();                        // a report since the last answer
  EXPECT_EQ(o.probe_answered(), Ids{});
  EXPECT_EQ(o.pending_keys(), 1u);
  EXPECT_EQ(o.key_seen(), Ids{3});
}

TEST(InputOrder, AClickOnAScrollBarHoldsLaterKeysUntilAProbeFindsItTaken) {
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Motion, 1));
  EXPECT_TRUE(o.admit(K::Press, 2));
  EXPECT_TRUE(o.admit(K::Release, 3));
  EXPECT_FALSE(o.admit(K::Key, 4));
  EXPECT_FALSE(o.admit(K::KeyUp, 5));
  Ids out;
  for (int i = 0; i < 3 && out.empty(); ++i) {
    o.probe_sent();
    out = o.probe_answered();
    EXPECT_EQ(out.empty(), i < 2) << i;  // a first answer, the press, then the release; the move has no report
  }
  EXPECT_EQ(out, (Ids{4, 5}));
}

// A move has no page event: however many went before a click, the click's report frees
// the keys after it, and a press held behind keys takes the drag's moves along, in order.
TEST(InputOrder, MovesNeverWaitForAReportAndGoWithTheirHeldPress) {
  InputOrder o;
  for (std::uint64_t id = 1; id <= 50; ++id) EXPECT_TRUE(o.admit(K::Motion, id));
  EXPECT_TRUE(o.admit(K::Press, 51));
  for (std::uint64_t id = 52; id <= 100; ++id) EXPECT_TRUE(o.admit(K::Motion, id));
  EXPECT_TRUE(o.admit(K::Release, 101));
  EXPECT_TRUE(o.admit(K::Motion, 102));
  EXPECT_EQ(o.button_seen(), Ids{});
  EXPECT_EQ(o.button_seen(), Ids{});
  EXPECT_EQ(o.pending_buttons(), 0u);
  EXPECT_TRUE(o.admit(K::Key, 103));
  EXPECT_FALSE(o.needs_probe());

  EXPECT_FALSE(o.admit(K::Press, 104));  // behind key 103
  Ids drag = {104};
  for (std::uint64_t id = 105; id <= 110; ++id) {
    EXPECT_FALSE(o.admit(K::Motion, id));
    drag.push_back(id);
  }
  EXPECT_FALSE(o.admit(K::Release, 111));
  drag.push_back(111);
  EXPECT_EQ(o.key_seen(), drag);
  EXPECT_TRUE(o.admit(K::Motion, 112));
  EXPECT_FALSE(o.holding());
}

TEST(InputOrder, AKeyReleaseTheHostNeverHandedOverDoesNotLetAClickPassAKeyPress) {
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_TRUE(o.admit(K::KeyUp, 2));
  EXPECT_TRUE(o.admit(K::Key, 3));
  EXPECT_TRUE(o.admit(K::KeyUp, 4));
  EXPECT_FALSE(o.admit(K::Press, 5));
  EXPECT_EQ(o.key_up_seen(), Ids{});  // before the first press was seen: not one of these
  EXPECT_EQ(o.pending_keys(), 2u);
  EXPECT_EQ(o.key_seen(), Ids{});
  EXPECT_EQ(o.key_up_seen(), Ids{});
  EXPECT_EQ(o.key_seen(), (Ids{5}));
}

TEST(InputOrder, ReportsOfInputNeverHandedOverAndAStaleProbeChangeNothing) {
  InputOrder o;
  EXPECT_EQ(o.key_seen(), Ids{});  // a key the host never saw
  EXPECT_EQ(o.button_seen(), Ids{});
  EXPECT_EQ(o.probe_answered(), Ids{});  // never sent
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_FALSE(o.admit(K::Press, 2));
  EXPECT_FALSE(o.admit(K::Key, 3));
  o.probe_sent();
  EXPECT_EQ(o.release_all(), (Ids{2, 3}));
  EXPECT_EQ(o.probe_answered(), Ids{});  // for the page before
  EXPECT_EQ(o.pending_keys(), 0u);
  EXPECT_EQ(o.pending_buttons(), 0u);
  EXPECT_TRUE(o.admit(K::Press, 4));
}
