// Real media made locally: PNGs drawn from the prompt, speech with espeak-ng,
// songs and H.264/AAC videos from ffmpeg's synthetic sources.
#pragma once
#include <string>
#include <vector>

#include "work_limits.h"

namespace mivo::account {

struct MediaError {
  std::string message;
};

// Each writes the file at `path` and answers an empty string, or the failure. A render still
// running after `timeLimitMs` is ended and fails with `renderTimedOut`.
std::string renderPng(const std::string& path, int width, int height, const std::string& prompt, int index);
// `format`: mp3, wav, flac, opus (in Ogg), aac (ADTS) or pcm (24 kHz 16-bit mono). Fails when
// the audio would be longer than `maxSeconds`.
std::string renderSpeech(const std::string& path, const std::string& text, double speed,
                         const std::string& format = "mp3", int timeLimitMs = kRenderTimeLimitMs,
                         int maxSeconds = kMaxSpeechSeconds);
// A tone sequence of `seconds`, seeded by `seed`; `vocal` adds a second voice.
std::string renderSongMp3(const std::string& path, const std::string& seed, double seconds, bool vocal,
                          int timeLimitMs = kRenderTimeLimitMs);
std::string renderVideoMp4(const std::string& path, int width, int height, double seconds, bool withSound,
                           const std::string& prompt, int timeLimitMs = kVideoRenderTimeLimitMs);
// The failure of a render ended by its time limit (a sentence for the user).
std::string renderTimedOut(int timeLimitMs);

// How one program ended: its exit code, or -1 and the signal that ended it.
struct ProgramEnd {
  int exitCode = -1;
  int signal = 0;
};
// Runs programs (no shell), each one's output the next one's input; ends them all when
// `timeLimitMs` (0: no limit) has passed, then sets `timedOut`.
std::vector<ProgramEnd> runPipeline(const std::vector<std::vector<std::string>>& stages, int timeLimitMs,
                                    bool* timedOut = nullptr);
// Runs one program; answers its exit status (-1 when it did not exit).
int runProgram(const std::vector<std::string>& argv, int timeLimitMs = 0, bool* timedOut = nullptr);
// Ends the programs running now and refuses new ones (-1): the service is stopping.
void stopPrograms();

}  // namespace mivo::account
