// Real media made locally: PNGs drawn from the prompt, speech with espeak-ng,
// songs and H.264/AAC videos from ffmpeg's synthetic sources.
#pragma once
#include <string>
#include <vector>

namespace mivo::account {

struct MediaError {
  std::string message;
};

// Each writes the file at `path` and answers an empty string, or the failure.
std::string renderPng(const std::string& path, int width, int height, const std::string& prompt, int index);
// `format`: mp3, wav, flac, opus (in Ogg), aac (ADTS) or pcm (24 kHz 16-bit mono).
std::string renderSpeech(const std::string& path, const std::string& text, double speed,
                         const std::string& format = "mp3");
// A tone sequence of `seconds`, seeded by `seed`; `vocal` adds a second voice.
std::string renderSongMp3(const std::string& path, const std::string& seed, double seconds, bool vocal);
std::string renderVideoMp4(const std::string& path, int width, int height, double seconds, bool withSound,
                           const std::string& prompt);

// Runs a program with its arguments (no shell); answers its exit status.
int runProgram(const std::vector<std::string>& argv);
// Ends the programs running now and refuses new ones (-1): the service is stopping.
void stopPrograms();

}  // namespace mivo::account
