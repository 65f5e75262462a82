// The work itself: pictures, speech, songs and videos made for an operation.
#include "service.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "crypto.h"
#include "media.h"
#include "service_util.h"
#include "work_limits.h"

namespace mivo::account {

namespace {

// A size that parseSize accepts wins over image_size and aspect_ratio. Otherwise the longer side
// comes from the tier and the ratio shortens the other: "2k" with "16:9" gives 2048 x 1152.
// isShortWork, mediaBound, workEstimateMs and workOp all size pictures here, so what is reserved
// matches what is drawn.
void imageSize(const json& r, int* w, int* h) {
  *w = 1024;
  *h = 1024;
  if (parseSize(str(r, "size"), w, h)) return;
  std::string tier = lower(str(r, "image_size"));
  int side = tier == "2k" ? 2048 : tier == "4k" ? 4096 : 1024;
  std::string ratio = str(r, "aspect_ratio");
  int a = 1, b = 1;
  // Both numbers must parse and lie in 1 to 32; an empty, half-written or extreme ratio gives a
  // square.
  if (std::sscanf(ratio.c_str(), "%d:%d", &a, &b) == 2 && a > 0 && b > 0 && a <= 32 && b <= 32) {
    if (a >= b) {
      *w = side;
      *h = std::max(16, side * b / a);
    } else {
      *h = side;
      *w = std::max(16, side * a / b);
    }
  } else {
    *w = *h = side;
  }
}

// Rounds before it clamps: 2.5 makes 3 pictures, a missing n or 0 makes 1, and 9 makes 4.
int imageCount(const json& r) { return static_cast<int>(std::clamp(std::lround(num(r, "n").value_or(1)), 1L, 4L)); }

// Here the resolution names the shorter side and the ratio lengthens the other: "480p" at 16:9
// gives 853 x 480. The cap of 4096 at the end cuts one side without rescaling the other, so "4k"
// at 21:9 comes out as 4096 x 2160, not 5040 x 2160.
void videoSize(const json& r, int* w, int* h) {
  if (parseSize(str(r, "size"), w, h)) return;
  std::string res = lower(str(r, "resolution"));
  int shortSide = res == "480p" ? 480 : res == "1080p" ? 1080 : res == "4k" || res == "2160p" ? 2160 : 720;
  std::string ratio = str(r, "aspect_ratio");
  if (ratio.empty()) ratio = str(r, "ratio");
  int a = 16, b = 9;
  // sscanf may have filled only one of the two ("4" sets a and leaves b at 9), so both are put
  // back to 16:9.
  if (std::sscanf(ratio.c_str(), "%d:%d", &a, &b) != 2 || a <= 0 || b <= 0 || a > 32 || b > 32) {
    a = 16;
    b = 9;
  }
  if (a >= b) {
    *h = shortSide;
    *w = shortSide * a / b;
  } else {
    *w = shortSide;
    *h = shortSide * b / a;
  }
  *w = std::min(*w, 4096);
  *h = std::min(*h, 4096);
}


}  // namespace

// The answer goes into the queued task: the spare worker takes only short work, and only while
// every other worker is busy. Music and video are never short.
bool Service::isShortWork(const std::string& kind, const json& r) {
  if (kind == "speech" || kind == "voiceClone")
    return textChars(str(r, kind == "speech" ? "input" : "text")) <= kShortSpeechChars;
  if (kind == "image" || kind == "imageEdit") {
    int w = 1024, h = 1024;
    imageSize(r, &w, &h);
    // The limit is inclusive and counts all pictures together: four of 1024x1024 are exactly
    // 4,194,304 pixels and still short.
    return int64_t{w} * h * imageCount(r) <= kShortImagePixels;
  }
  return kind == "chat";
}

// An upper bound, in bytes, of the disk space the work's media need. workerLoop starts a task only
// when this fits beside what running tasks have reserved, and holds it until the task ends. A
// bound set too low would let renders eat into the share of the disk kept free. 0 means no media,
// for which there is always room.
int64_t Service::mediaBound(const std::string& kind, const json& r) {
  constexpr int64_t kSlack = 64 << 10;
  if (kind == "image" || kind == "imageEdit") {
    int w = 1024, h = 1024;
    imageSize(r, &w, &h);
    return imageCount(r) * (int64_t{w} * h * 3 + kSlack);  // a PNG of these pictures stays under its raw pixels
  }
  if (kind == "speech" || kind == "voiceClone") {
    // Bytes a second of each format; about 0.32 s a character at speed 1 (Chinese, the slowest).
    static const std::map<std::string, int64_t> rates = {{"mp3", 12'000}, {"wav", 44'100}, {"flac", 30'000},
                                                         {"opus", 6'000},  {"aac", 12'000}, {"pcm", 48'000}};
    // An unknown or missing format is counted as MP3, the same fallback workOp uses; the two must
    // change together.
    const std::string format = kind == "speech" ? lower(str(r, "response_format")) : "mp3";
    const int64_t rate = rates.count(format) ? rates.at(format) : rates.at("mp3");
    const double speed = std::clamp(kind == "speech" ? num(r, "speed").value_or(1) : 1.0, 0.5, 2.0);
    // The 0.35 s a character and the 5 s on top leave a margin over the measured pace: 1,000
    // characters of MP3 at speed 1 count as 355 s, or 4,260,000 bytes before the slack. The 5 s
    // also cover the short default preview spoken for a cloned voice without text.
    const double seconds = std::min<double>(kMaxSpeechSeconds,
                                            0.35 * static_cast<double>(textChars(str(r, kind == "speech" ? "input" : "text"))) / speed + 5);
    return static_cast<int64_t>(seconds * static_cast<double>(rate)) + kSlack;
  }
  // Two clips of 16 s, the most and the longest workOp makes. A longer clip there needs a larger
  // bound here.
  if (kind == "music") return 2 * (16 * 16'000 + kSlack);
  if (kind == "video") {
    // The fast start rewrites the file once: two copies for a moment.
    return 2 * static_cast<int64_t>(videoSeconds(r) * (kVideoMaxMbps * 1e6 / 8 + 16'000)) + (1 << 20);
  }
  return 0;
}

// Only orders the queue: joinShare adds it to the owner's earlier work to get the task's place. It
// limits no render, so a poor estimate costs fairness between owners, not a failed task.
double Service::workEstimateMs(const std::string& kind, const json& r) {
  // Four pictures of 4096x4096 take about 3.5 s, a 15 s video at 3840x2160 about 15 s, 5,000
  // characters of speech up to 10 s.
  if (kind == "image" || kind == "imageEdit") {
    int w = 1024, h = 1024;
    imageSize(r, &w, &h);
    return static_cast<double>(int64_t{w} * h * imageCount(r)) / 20'000;
  }
  if (kind == "video") {
    int w = 1280, h = 720;
    videoSize(r, &w, &h);
    // 24 stands for frames a second: 5 s at 1280x720 come to about 553 ms.
    return static_cast<double>(int64_t{w} * h) * videoSeconds(r) * 24 / 200'000;
  }
  if (kind == "speech" || kind == "voiceClone") return 2.0 * static_cast<double>(textChars(str(r, kind == "speech" ? "input" : "text")));
  if (kind == "music") return 1000;
  return 1;
}

// Makes the media of one operation and returns the result that runOp hands to finishOp. Failures
// leave as exceptions, and their type decides what follows: DiskFull parks the task to run again
// later, WorkFailed shows its text to the user, and anything else shows a general cause. After any
// of them runOp deletes the files listed in made, so a later run starts afresh.
json Service::workOp(Op& op, std::vector<MadeMedia>& made) {
  const json& r = op.request;
  auto progress = [&](int p) { db_->exec("UPDATE ops SET progress = ? WHERE id = ?", {static_cast<int64_t>(p), op.id}); };
  // The failures the user is told apart from the details for the log.
  auto check = [](const std::string& err, const RenderLimits& limits) {
    if (err.empty()) return;
    if (err == kRenderNoRoom) throw DiskFull(err);
    // Errors are recognised by rebuilding their exact text, time limit included. So check must get
    // the same limits as the render it judges; with others, a timeout would reach the user as the
    // general cause.
    if (err == renderTimedOut(limits.timeLimitMs) || err == speechTooLong(kMaxSpeechSeconds)) throw WorkFailed(err);
    throw std::runtime_error(err);
  };
  // Registered before it is written: a render that fails leaves no part of its file behind.
  auto registerFile = [&](const std::string& id, const std::string& mime, const std::string& name) {
    made.push_back({id, mime, name});
    return origin() + "/media/" + id;
  };
  // Test control "renderLimitMs": a render's time limit, shortened.
  const json control = r.value("_mivo", json::object());
  auto limitsOf = [&](int timeLimitMs) {
    if (control.contains("renderLimitMs") && control["renderLimitMs"].is_number())
      timeLimitMs = control["renderLimitMs"].get<int>();
    RenderLimits limits;
    limits.timeLimitMs = timeLimitMs;
    // Ended before it takes the last half of the share of the disk kept free for everything else.
    limits.roomLeft = [dir = mediaDir_] {
      const DiskRoom room = diskRoom(dir);
      // Stricter than this at the start, where the whole reserve must stay free; a running render
      // may dip into it. With a reserve of 10 GB it is ended once 5 GB or less are free.
      return room.free > room.reserve / 2;
    };
    return limits;
  };
  const RenderLimits limits = limitsOf(kRenderTimeLimitMs);

  if (op.kind == "image" || op.kind == "imageEdit") {
    int w = 1024, h = 1024;
    imageSize(r, &w, &h);
    const int n = imageCount(r);
    // One time limit for all the pictures of the task.
    RenderLimits pictures = limits;
    // A fixed point in time, set before the loop: the fourth picture gets only what the first
    // three left over. timeLimitMs stays as it was, since check needs it to recognise the timeout.
    pictures.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.timeLimitMs);
    json data = json::array();
    for (int i = 0; i < n; ++i) {
      std::string path;
      std::string id = newMediaFile(".png", &path);
      std::string url = registerFile(id, "image/png", "image-" + std::to_string(i + 1) + ".png");
      check(renderPng(path, w, h, promptOf(r), i, pictures), pictures);
      data.push_back({{"url", url}, {"revised_prompt", promptOf(r)}});
      // Four pictures report 30, 50, 70 and 90; a single one goes straight to 90.
      progress(10 + 80 * (i + 1) / n);
    }
    return {{"created", nowMs() / 1000}, {"model", op.model}, {"size", std::to_string(w) + "x" + std::to_string(h)},
            {"data", data}};
  }
  if (op.kind == "speech") {
    // The audio format asked for (OpenAI's `response_format`), else MP3.
    static const std::map<std::string, std::string> types = {{"mp3", "audio/mpeg"}, {"wav", "audio/wav"},
                                                             {"flac", "audio/flac"}, {"opus", "audio/ogg"},
                                                             {"aac", "audio/aac"},  {"pcm", "audio/pcm"}};
    std::string format = lower(str(r, "response_format"));
    // From here on format is a key of types, so types.at below cannot throw, and no text of the
    // request gets into the file name unchecked.
    if (!types.count(format)) format = "mp3";
    std::string path;
    std::string id = newMediaFile("." + format, &path);
    std::string url = registerFile(id, types.at(format), "speech." + format);
    check(renderSpeech(path, str(r, "input"), num(r, "speed").value_or(1), format, limits), limits);
    return {{"model", op.model}, {"url", url}, {"audio_url", url}, {"format", format}, {"data", {{{"url", url}}}}};
  }
  if (op.kind == "voiceClone") {
    std::string path;
    std::string id = newMediaFile(".mp3", &path);
    std::string text = str(r, "text");
    std::string url = registerFile(id, "audio/mpeg", "voice-preview.mp3");
    check(renderSpeech(path, text.empty() ? "你好，这是克隆音色的试听。" : text, 1, "mp3", limits), limits);
    return {{"voice_id", str(r, "voice_id")},
            {"demo_audio", url},
            {"base_resp", {{"status_code", 0}, {"status_msg", "success"}}}};
  }
  if (op.kind == "music") {
    const std::string action = str(r, "action").empty() ? "generate" : str(r, "action");
    const std::string title = str(r, "title").empty() ? "MivoAI Studio" : str(r, "title");
    const std::string tags = str(r, "tags");
    // make_instrumental counts before instrumental; with neither, the song has no vocals.
    bool instrumental = flag(r, "make_instrumental", flag(r, "instrumental", true));
    json clips = json::array();
    auto addClip = [&](const std::string& seed, double seconds, bool vocal, const std::string& clipTitle,
                       const std::string& stem) {
      std::string path;
      std::string id = newMediaFile(".mp3", &path);
      std::string url = registerFile(id, "audio/mpeg", clipTitle + ".mp3");
      // If the second clip fails, the first goes too: both are in made, and the exception leaves
      // workOp before a result exists.
      check(renderSongMp3(path, seed, seconds, vocal, limits), limits);
      json clip = {{"id", "clip_" + randomHex(8)},   {"audio_id", "audio_" + randomHex(8)},
                   {"audio_url", url},              {"title", clipTitle},
                   {"duration", seconds},           {"tags", tags},
                   {"model_name", op.model},        {"status", "complete"}};
      if (!stem.empty()) clip["stem_type"] = stem;
      if (!instrumental && stem.empty()) clip["lyrics"] = promptOf(r);
      clips.push_back(clip);
      // Counts the clip just added, so it must follow push_back: 60 after the first, 90 after the
      // second.
      progress(30 + 30 * static_cast<int>(clips.size()));
    };
    // Built from the request alone, so the same prompt, tags and action give the same seed. The
    // suffixes added below set the two versions and the stem apart.
    const std::string seed = promptOf(r) + "|" + tags + "|" + action;
    if (action == "stems") {
      std::string stem = str(r, "stem_type").empty() ? "lead_vocal" : str(r, "stem_type");
      // The stem's name decides on vocals, not make_instrumental: "lead_vocal" has them, "drums"
      // does not.
      addClip(seed + "stem", 12, stem.find("vocal") != std::string::npos, title + " - " + stem, stem);
    } else {
      double seconds = action == "extend" ? 16 : 12;
      addClip(seed + "1", seconds, !instrumental, title, "");
      addClip(seed + "2", seconds, !instrumental, title + " (2)", "");
    }
    return {{"action", action}, {"clips", clips}};
  }
  if (op.kind == "video") {
    json spec = r;
    if (control.contains("resolution")) {
      spec["resolution"] = control["resolution"];
      // videoSize prefers size to resolution, so a size left in place would hide the test's
      // resolution.
      spec.erase("size");
    }
    int w = 1280, h = 720;
    videoSize(spec, &w, &h);
    double seconds = videoSeconds(r);
    bool sound = flag(r, "generate_audio", false);
    progress(20);
    std::string path;
    std::string id = newMediaFile(".mp4", &path);
    std::string url = registerFile(id, "video/mp4", "video.mp4");
    const RenderLimits videoLimits = limitsOf(kVideoRenderTimeLimitMs);
    check(renderVideoMp4(path, w, h, seconds, sound, promptOf(r), videoLimits), videoLimits);
    // The size is reported rounded down to even sides: 853 x 480 is given as 852x480. Without a
    // resolution in the request the shorter side names it, so 1280 x 720 gives "720p".
    return {{"video_url", url},
            {"model", op.model},
            {"size", std::to_string(w - w % 2) + "x" + std::to_string(h - h % 2)},
            {"resolution", str(spec, "resolution").empty() ? std::to_string(std::min(w, h)) + "p" : str(spec, "resolution")},
            {"duration", seconds},
            {"has_audio", sound}};
  }
  // Not a WorkFailed, so the kind stays in the log and the user sees only the general cause.
  throw std::runtime_error("unknown task kind");
}

}  // namespace mivo::account
