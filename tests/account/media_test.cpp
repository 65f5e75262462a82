// The programs behind generated media: a pipeline's reader that stops ends its writer, a
// render past its time limit is ended, and speech past its length fails without a file.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "crypto.h"
#include "media.h"

using namespace mivo::account;
namespace fs = std::filesystem;

TEST(MediaPrograms, AWriterWhoseReaderStoppedEndsEvenWhereTheServiceIgnoresSigpipe) {
  // The service ignores SIGPIPE for its sockets; its children must not inherit that.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  bool timedOut = true;
  auto ends = runPipeline({{"yes"}, {"head", "-c", "10"}}, 10'000, &timedOut);
  std::signal(SIGPIPE, previous);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(ends[0].signal, SIGPIPE);
  EXPECT_EQ(ends[1].exitCode, 0);
}

TEST(MediaPrograms, ARunPastItsTimeLimitIsEnded) {
  bool timedOut = false;
  auto ends = runPipeline({{"sleep", "600"}, {"cat"}}, 50, &timedOut);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(ends[0].signal, SIGKILL);
  EXPECT_EQ(runProgram({"true"}, 10'000, &timedOut), 0);
  EXPECT_FALSE(timedOut);
}

TEST(MediaPrograms, SpeechLongerThanItsBoundFailsAndOneWithinItIsMade) {
  const fs::path dir = fs::temp_directory_path() / ("mivo-speech-" + randomHex(6));
  fs::create_directories(dir);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "这是一个测试句子，我们用它来看语音合成。";
  const std::string longOne = (dir / "long.mp3").string(), shortOne = (dir / "short.mp3").string();
  EXPECT_EQ(renderSpeech(longOne, text, 1, "mp3", 60'000, 2), "语音超过 2 秒，请缩短文本后重试");
  EXPECT_EQ(renderSpeech(shortOne, "你好。", 1, "mp3", 60'000, 2), "");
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
