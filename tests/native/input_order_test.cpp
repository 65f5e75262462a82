#include "lib/shell/input_order.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(InputOrder, AClickWaitsForUnreportedKeysUntilTheMarkerBehindThemComesThrough) {
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_TRUE(o.admit(K::Key, 2));
  EXPECT_FALSE(o.needs_marker());  // nothing waits on them
  EXPECT_FALSE(o.admit(K::Press, 3));
  EXPECT_FALSE(o.admit(K::Release, 4));
  EXPECT_FALSE(o.needs_probe());  // no frame probe speaks for keys
  EXPECT_TRUE(o.needs_marker());
  EXPECT_FALSE(o.awaits_marker());
  EXPECT_EQ(o.marker_sent(5), 0);
  EXPECT_FALSE(o.needs_marker());  // one at a time
  EXPECT_TRUE(o.awaits_marker());
  // No report of the keys comes (an input method kept them): the marker's takes them.
  EXPECT_EQ(o.marker_seen(0), (Ids{3, 4}));
  EXPECT_EQ(o.pending_keys(), 0u);
  EXPECT_FALSE(o.awaits_marker());
}

TEST(InputOrder, AKeyWebKitHandsBackTakesItAndTheKeysBeforeItOnce) {
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_TRUE(o.admit(K::Key, 2));
  EXPECT_TRUE(o.admit(K::Key, 3));
  EXPECT_FALSE(o.admit(K::Press, 4));
  EXPECT_EQ(o.key_returned(2), Ids{});
  EXPECT_EQ(o.pending_keys(), 1u);
  // Handed back again, or never out: nothing more is taken.
  EXPECT_EQ(o.key_returned(2), Ids{});
  EXPECT_EQ(o.key_returned(99), Ids{});
  EXPECT_EQ(o.pending_keys(), 1u);
  EXPECT_EQ(o.key_seen(), (Ids{4}));
  // A marker no page took comes back the same way.
  EXPECT_EQ(o.button_seen(), Ids{});
  EXPECT_TRUE(o.admit(K::Key, 5));
  EXPECT_FALSE(o.admit(K::Press, 6));
  o.marker_sent(7);
  EXPECT_EQ(o.key_returned(7), (Ids{6}));
  EXPECT_FALSE(o.needs_marker());
  EXPECT_FALSE(o.awaits_marker());
}

TEST(InputOrder, ANewPageForgetsTheMarkerAndTheKeysOut) {
  InputOrder o;
  EXPECT_TRUE(o.admit(K::Key, 1));
  EXPECT_FALSE(o.admit(K::Press, 2));
  o.marker_sent(3);
  EXPECT_EQ(o.release_all(), (Ids{2}));
  EXPECT_EQ(o.pending_keys(), 0u);
  EXPECT_FALSE(o.needs_probe());
  EXPECT_EQ(o.probe_answered(), Ids{});  // an answer with no probe out
  EXPECT_EQ(o.button_seen(), Ids{});
  EXPECT_TRUE(o.admit(K::Key, 4));
  EXPECT_FALSE(o.admit(K::Press, 5));
  EXPECT_TRUE(o.needs_marker());  // the old marker is not waited for
}

// Each step of a sequence and the ids handed to the view by it ("-": none). Events: k a key,
// p a press, r a release, m a move; M a marker sent (its kind 0, 1, 2, 3 in turn); the page's
// reports: K a key, B a button, 0-3 a marker of that kind; N a new page (what it lets go);
// probes: F a frame probe answered, X one that failed, S one sent and A its answer (apart,
// as input may come between).
struct Sequence {
  const char* what;
  const char* steps;
  const char* handed;
};

std::string run(const char* steps) {
  InputOrder o;
  std::uint64_t next = 0;
  std::string out;
  auto add = [&](char step, const Ids& ids) {
    out += out.empty() ? "" : " ";
    out += step;
    out += ':';
    if (ids.empty()) out += '-';
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
  };
  for (const char* c = steps; *c; ++c) {
    const std::uint64_t id = ++next;
    switch (*c) {
      case 'k': case 'p': case 'r': case 'm': {
        const K kind = *c == 'k' ? K::Key : *c == 'p' ? K::Press : *c == 'r' ? K::Release : K::Other;
        add(*c, o.admit(kind, id) ? Ids{id} : Ids{});
        break;
      }
      case 'K': add(*c, o.key_seen()); break;
      case 'M': o.marker_sent(id); add(*c, {}); break;
      case '0': case '1': case '2': case '3': add(*c, o.marker_seen(*c - '0')); break;
      case 'N': add(*c, o.release_all()); break;
      case 'B': add(*c, o.button_seen()); break;
      case 'F': case 'X':
        EXPECT_TRUE(o.needs_probe()) << steps << " at " << (c - steps);
        o.probe_sent();
        add(*c, o.probe_answered(*c == 'F'));
        break;
      case 'S': o.probe_sent(); add(*c, {}); break;
      case 'A': add(*c, o.probe_answered()); break;
      default: ADD_FAILURE() << "step " << *c;
    }
  }
  return out;
}

TEST(InputOrder, KeysWaitForTheButtonsBeforeThemUntilReportedOrFoundTakenByFrameProbes) {
  const Sequence table[] = {
      {"a click, then keys: they go once the page has the press and the release", "prkkBB", "p:1 r:2 k:- k:- B:- B:3,4"},
      {"a drag: moves and buttons never wait for buttons", "pmmrBB", "p:1 m:2 m:3 r:4 B:- B:-"},
      {"a move after a waiting key waits behind it", "pkmB", "p:1 k:- m:- B:2,3"},
      {"a press after a waiting key waits for that key", "pkpBK", "p:1 k:- p:- B:2 K:3"},
      // Unreported press and release (a scroll bar, a frame): 2 x 2 + 3 answers.
      {"a click the page never reports", "prkFFFFFFF", "p:1 r:2 k:- F:- F:- F:- F:- F:- F:- F:3"},
      {"a report starts the count again, for the buttons still out", "prkFFFBFFFFF", "p:1 r:2 k:- F:- F:- F:- B:- F:- F:- F:- F:- F:3"},
      {"a failed probe counts nothing", "pkXXXFFFFF", "p:1 k:- X:- X:- X:- F:- F:- F:- F:- F:2"},
      {"an answer to a probe sent before a button counts nothing", "pSpAkFFFFFFF", "p:1 S:- p:3 A:- k:- F:- F:- F:- F:- F:- F:- F:5"},
      {"buttons found taken before a key is typed keep it waiting for nothing", "pFFFFFk", "p:1 F:- F:- F:- F:- F:- k:7"},
  };
  for (const Sequence& s : table) EXPECT_EQ(run(s.steps), s.handed) << s.what;
}

// Every way a held click goes to the page: it never waits for good while the page lives.
TEST(InputOrder, AHeldClickGoesOnEveryWordOfItsKeys) {
  const Sequence table[] = {
      {"the keys' reports", "kkprKK", "k:1 k:2 p:- r:- K:- K:3,4"},
      {"the keys' reports with a marker out; a report beyond them takes none", "kprMKK0", "k:1 p:- r:- M:- K:2,3 K:- 0:-"},
      {"the marker's report, also for keys never reported (an input method kept them)", "kkprMK0", "k:1 k:2 p:- r:- M:- K:- 0:3,4"},
      {"a marker that brought no word, and the next one's report", "kprMM1", "k:1 p:- r:- M:- M:- 1:2,3"},
      {"both markers' reports", "kprMM01", "k:1 p:- r:- M:- M:- 0:2,3 1:-"},
      {"a late marker's report speaks for no key typed after it", "kprMKBBkp0K", "k:1 p:- r:- M:- K:2,3 B:- B:- k:8 p:- 0:- K:9"},
      {"the next click's marker is of another kind than one left out", "kprMKBBkpM1", "k:1 p:- r:- M:- K:2,3 B:- B:- k:8 p:- M:- 1:9"},
      {"a new page: it gets the click", "kprN", "k:1 p:- r:- N:2,3"},
      {"a second click waits behind the first", "kprprK", "k:1 p:- r:- p:- r:- K:2,3,4,5"},
      {"keys typed after the click wait for it, then go", "kprkKBB", "k:1 p:- r:- k:- K:2,3 B:- B:4"},
  };
  for (const Sequence& s : table) EXPECT_EQ(run(s.steps), s.handed) << s.what;
}
