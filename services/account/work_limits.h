// What one request may ask of the workers. A free grant must not buy an hour of a worker or a
// gigabyte of disk: the text of one speech is bounded before it is charged, the audio it
// makes and every render's time are bounded while it runs.
#pragma once
#include <cstddef>
#include <string>

namespace mivo::account {

// Characters of one speech's text, or of a cloned voice's preview.
constexpr size_t kMaxSpeechChars = 5000;
// Speech up to this length takes about a second: short work, beside pictures.
constexpr size_t kShortSpeechChars = 1000;
// Pictures of up to this many pixels in all (one of 2048x2048, four of 1024x1024) take well under
// a second: short work. Four of 4096x4096 take a worker several seconds, up to half a minute.
constexpr int64_t kShortImagePixels = 2048 * 2048;
// The longest audio one speech makes (5,000 characters at half speed take about 53 minutes).
constexpr int kMaxSpeechSeconds = 3600;
// How long one render (all the pictures of a task together) may run before it is ended and its
// task fails (and is refunded); a video's has its own.
constexpr int kRenderTimeLimitMs = 120'000;
constexpr int kVideoRenderTimeLimitMs = 600'000;
// How long work charged in all may wait for space on the disk for its media before it is
// ended and refunded (its wait is looked at every half second).
constexpr int64_t kSpaceWaitLimitMs = 10 * 60'000;
// Videos are encoded at no more than this rate (Mbit/s): 30 s at 4096x4096 stay near 30 MB.
constexpr int kVideoMaxMbps = 8;

// Characters (code points) of a UTF-8 text.
inline size_t textChars(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

inline std::string speechTooLongMessage(size_t chars) {
  return "文本过长：一次语音最多 " + std::to_string(kMaxSpeechChars) + " 字，本次 " + std::to_string(chars) +
         " 字。请分段生成";
}

}  // namespace mivo::account
