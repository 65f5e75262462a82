// The programs behind generated media: a pipeline's reader that stops ends its writer, a
// render past its time limit or out of room on the disk is ended (a picture too), and speech
// past its length fails.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "crypto.h"
#include "media.h"

using namespace mivo::account;
namespace fs = std::filesystem;

namespace {
// A render's limits: its time and the disk's room (no shared end).
RenderLimits within(int timeLimitMs, std::function<bool()> roomLeft = nullptr) {
  RenderLimits limits;
  limits.timeLimitMs = timeLimitMs;
  limits.roomLeft = std::move(roomLeft);
  return limits;
}
}  // namespace

TEST(MediaPrograms, AWriterWhoseReaderStoppedEndsEvenWhereTheServiceIgnoresSigpipe) {
  // The service ignores SIGPIPE for its sockets; its children must not inherit that.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  RunEnd end = RunEnd::timedOut;
  auto ends = runPipeline({{"yes"}, {"head", "-c", "10"}}, within(10'000), &end);
  std::signal(SIGPIPE, previous);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(end, RunEnd::finished);
  EXPECT_EQ(ends[0].signal, SIGPIPE);
  EXPECT_EQ(ends[1].exitCode, 0);
}

TEST(MediaPrograms, ARunPastItsTimeLimitOrWithoutRoomOnTheDiskIsEnded) {
  const std::vector<std::pair<RenderLimits, RunEnd>> cases = {
      {within(50), RunEnd::timedOut},
      {within(600'000, [] { return false; }), RunEnd::noRoom},
  };
  for (const auto& [limits, expected] : cases) {
    RunEnd end = RunEnd::finished;
    auto ends = runPipeline({{"sleep", "600"}, {"cat"}}, limits, &end);
    EXPECT_EQ(end, expected);
    EXPECT_EQ(ends[0].signal, SIGKILL);
  }
  RunEnd end = RunEnd::timedOut;
  EXPECT_EQ(runProgram({"true"}, within(10'000, [] { return true; }), &end), 0);
  EXPECT_EQ(end, RunEnd::finished);
}

TEST(MediaPrograms, SpeechLongerThanItsBoundFailsAndOneWithinItIsMade) {
  const fs::path dir = fs::temp_directory_path() / ("mivo-speech-" + randomHex(6));
  fs::create_directories(dir);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "这是一个测试句子，我们用它来看语音合成。";
  const std::string longOne = (dir / "long.mp3").string(), shortOne = (dir / "short.mp3").string();
  EXPECT_EQ(renderSpeech(longOne, text, 1, "mp3", {}, 2), "语音超过 2 秒");
  EXPECT_EQ(renderSpeech(shortOne, "你好。", 1, "mp3", {}, 2), "");
  EXPECT_GT(fs::file_size(shortOne), 0u);
  // Nothing but the outputs: no whole WAV, no text file left beside them.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().extension(), ".mp3") << entry.path();
    ++files;
  }
  EXPECT_LE(files, 2u);
  fs::remove_all(dir);
}

TEST(MediaPrograms, APicturePastItsTimeLimitOrWithoutRoomOnTheDiskIsEnded) {
  const fs::path dir = fs::temp_directory_path() / ("mivo-picture-" + randomHex(6));
  fs::create_directories(dir);
  const std::string path = (dir / "p.png").string();
  // A limit already spent by the renders before it (the pictures of one task share theirs).
  RenderLimits spent = within(600'000);
  spent.until = std::chrono::steady_clock::now();
  const std::vector<std::pair<RenderLimits, std::string>> cases = {
      {within(1), renderTimedOut(1)},
      {spent, renderTimedOut(600'000)},
      {within(600'000, [] { return false; }), kRenderNoRoom},
      {within(600'000, [] { return true; }), ""},
  };
  for (const auto& [limits, expected] : cases) EXPECT_EQ(renderPng(path, 2048, 2048, "灯塔", 0, limits), expected);
  EXPECT_GT(fs::file_size(path), 0u);
  fs::remove_all(dir);
}
