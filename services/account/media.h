// Real media made locally: PNGs drawn from the prompt, speech with espeak-ng,
// songs and H.264/AAC videos from ffmpeg's synthetic sources.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "work_limits.h"

namespace mivo::account {

struct MediaError {
  std::string message;
};

// What a render may take: its time, and the disk while it runs (`roomLeft` is asked every
// 250 ms; false ends the render). With `until`, the time counts from before the render (the
// renders of one task share their limit).
struct RenderLimits {
  int timeLimitMs = kRenderTimeLimitMs;
  std::function<bool()> roomLeft;
  std::optional<std::chrono::steady_clock::time_point> until;
};
// How a run of programs ended, when it did not end by itself.
enum class RunEnd { finished, timedOut, noRoom };

// Each writes the file at `path` and answers an empty string, or the failure. A render still
// running at its time limit is ended and fails with `renderTimedOut`; one ended for the disk
// fails with `kRenderNoRoom`. Those and `speechTooLong` are said to the user; any other failure
// is a detail for the log.
std::string renderPng(const std::string& path, int width, int height, const std::string& prompt, int index,
                      const RenderLimits& limits);
// `format`: mp3, wav, flac, opus (in Ogg), aac (ADTS) or pcm (24 kHz 16-bit mono). Fails with
// `speechTooLong` when the audio would be longer than `maxSeconds`.
std::string renderSpeech(const std::string& path, const std::string& text, double speed, const std::string& format,
                         const RenderLimits& limits, int maxSeconds = kMaxSpeechSeconds);
// A tone sequence of `seconds`, seeded by `seed`; `vocal` adds a second voice.
std::string renderSongMp3(const std::string& path, const std::string& seed, double seconds, bool vocal,
                          const RenderLimits& limits);
std::string renderVideoMp4(const std::string& path, int width, int height, double seconds, bool withSound,
                           const std::string& prompt, const RenderLimits& limits);
// The failures said to the user, each the cause of a sentence that the service completes with
// what became of the points ("生成超过 120 秒仍未完成，已停止并退还点数").
std::string renderTimedOut(int timeLimitMs);
std::string speechTooLong(int maxSeconds);
inline constexpr const char* kRenderNoRoom = "no room left for media on the disk";

// The free space of the disk of `dir`, and the share of it that generated media leave to
// everything else (the database above all): 5 % of the disk, at most 256 MB.
struct DiskRoom {
  int64_t free = 0, reserve = 0, size = 0;
  int64_t forMedia() const { return free - reserve; }
};
DiskRoom diskRoom(const std::string& dir);

// How one program ended: its exit code, or -1 and the signal that ended it.
struct ProgramEnd {
  int exitCode = -1;
  int signal = 0;
};
// Runs programs (no shell), each one's output the next one's input; ends them all at the
// limits, and says why in `end`.
std::vector<ProgramEnd> runPipeline(const std::vector<std::vector<std::string>>& stages, const RenderLimits& limits,
                                    RunEnd* end = nullptr);
// Runs one program; answers its exit status (-1 when it did not exit).
int runProgram(const std::vector<std::string>& argv, const RenderLimits& limits = {}, RunEnd* end = nullptr);

// Ends the programs running now and refuses new ones (-1): the service is stopping.
void stopPrograms();

}  // namespace mivo::account
