/*
 * Draws PNGs in this process with cairo and pango, and makes speech, songs and videos by running
 * espeak-ng and ffmpeg as child processes. The external renders build argument lists and go
 * through runPipeline, directly or by way of runProgram, which spawns the stages, watches the time
 * and the disk, and reaps the children. A render answers an empty string for success, and cutShort
 * turns a stop at the limits into its message. Running children are kept in one set under a mutex,
 * so that stopPrograms can kill them from another thread while the thread that started them still
 * does the reaping.
 */
#include "media.h"

#include <cairo.h>
#include <fcntl.h>
#include <pango/pangocairo.h>
#include <poll.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "work_limits.h"

extern char** environ;

namespace mivo::account {
namespace {

// The same text gives the same seed within one run. The value of std::hash depends on the standard
// library, so it must not be stored or compared between builds.
uint32_t seedOf(const std::string& text) {
  return static_cast<uint32_t>(std::hash<std::string>{}(text));
}

// Fixed three decimals for ffmpeg's arguments: 345 becomes "345.000" and 2.5 becomes "2.500".
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// The programs running now, so that a stop can end them.
std::mutex gProgramsMutex;
// A pid enters under the mutex right after its spawn and leaves once it is reaped, since the
// system may then give the number to another process.
std::set<pid_t> gPrograms;
// Nothing sets this back: after a stop, runPipeline spawns no further program in this process.
bool gProgramsStopped = false;

}  // namespace

// Rounds up to whole seconds: 1500 ms is told as 2 seconds, 120000 ms as 120.
std::string renderTimedOut(int timeLimitMs) {
  return "生成超过 " + std::to_string((timeLimitMs + 999) / 1000) + " 秒仍未完成";
}

// Whole minutes are told as minutes, anything else as seconds: 600 gives 10 分钟, 90 gives 90 秒.
std::string speechTooLong(int maxSeconds) {
  return "语音超过 " + (maxSeconds % 60 ? std::to_string(maxSeconds) + " 秒" : std::to_string(maxSeconds / 60) + " 分钟");
}

// Sets the flag under the mutex that runPipeline holds while spawning, so a pipeline either has
// its children in the set by now or starts none. This only kills; the runPipeline call that
// started a child still waits for it and takes it out of the set.
void stopPrograms() {
  std::lock_guard<std::mutex> lock(gProgramsMutex);
  gProgramsStopped = true;
  for (pid_t pid : gPrograms) ::kill(pid, SIGKILL);
}

namespace {

// Children get SIGPIPE back (the service ignores it for its sockets): a speaker whose encoder
// stopped reading must end. SIGINT and SIGTERM stay blocked as in the service, so that a stop
// ends its programs only after it has marked their work to be taken up again.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without this flag posix_spawn ignores the set of default signals. The signal mask is not
    // among the flags, so children inherit it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// A shared `until` wins; otherwise the time starts at this call. Both users look at the result
// only when timeLimitMs is above 0, so `until` alone sets no limit.
std::chrono::steady_clock::time_point deadlineOf(const RenderLimits& limits) {
  return limits.until.value_or(std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.timeLimitMs));
}

// Owns one descriptor, with -1 for none. It must not be copied, as both copies would close the
// same number; the vectors below therefore get their size once and never grow.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A program ended by a signal keeps exitCode -1, so an exit code of 0 can only come from a normal
// exit.
ProgramEnd endOf(int status) {
  ProgramEnd e;
  if (WIFEXITED(status)) e.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

}  // namespace

// Answers one entry per stage, in order. A stage that was never started keeps the default of -1
// and no signal, so callers see it as failed. Each stage needs at least its program name, because
// args[0] is what gets spawned.
std::vector<ProgramEnd> runPipeline(const std::vector<std::vector<std::string>>& stages, const RenderLimits& limits,
                                    RunEnd* end) {
  if (end) *end = RunEnd::finished;
  const size_t n = stages.size();
  std::vector<ProgramEnd> ends(n);
  // pipes[i] joins stage i's output to stage i + 1's input; close-on-exec keeps them out of
  // every other child, and the dup2 of the file actions clears it on the ends a stage uses.
  std::vector<Fd> readEnds(n), writeEnds(n);
  // Makes one pipe fewer than there are stages, so a single program gets none. If a pipe cannot be
  // made, the Fd destructors close the earlier ones and nothing has been spawned yet.
  for (size_t i = 0; i + 1 < n; ++i) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return ends;
    readEnds[i].fd = p[0];
    writeEnds[i].fd = p[1];
  }
  static const SpawnAttr attr;
  std::vector<pid_t> pids(n, 0);
  {
    // Held over the whole loop: a stop comes before the first spawn or after the last, never
    // between two stages of one pipeline.
    std::lock_guard<std::mutex> lock(gProgramsMutex);
    for (size_t i = 0; i < n && !gProgramsStopped; ++i) {
      std::vector<char*> args;
      for (auto& a : stages[i]) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      // The first stage reads an empty input instead of the service's own, so no program can wait
      // for a terminal.
      if (i == 0) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      else posix_spawn_file_actions_adddup2(&actions, readEnds[i - 1].fd, 0);
      // What the last stage prints is dropped; its result has to go to a file named in its
      // arguments.
      if (i + 1 == n) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      else posix_spawn_file_actions_adddup2(&actions, writeEnds[i].fd, 1);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = 0;
      // A failed spawn leaves pids[i] at 0 and the loop goes on. The neighbours of the absent
      // stage then meet the end of their input or a broken pipe, and end by that.
      if (posix_spawnp(&pid, args[0], &actions, &attr.attr, args.data(), environ) == 0) {
        pids[i] = pid;
        gPrograms.insert(pid);
      }
      posix_spawn_file_actions_destroy(&actions);
    }
  }
  // Only the children hold the pipes now: a stage sees the end of its input when the one
  // before it ends.
  readEnds.clear();
  // Closing the parent's read ends matters as well: a writer gets SIGPIPE only when no process
  // holds the reading side, and renderSpeech tells speech that is too long by that signal.
  writeEnds.clear();

  // Waits on each child's pidfd, waking for the time limit and to look at the disk.
  const auto deadline = deadlineOf(limits);
  std::vector<Fd> pidfds(n);
  std::vector<size_t> running;
  for (size_t i = 0; i < n; ++i) {
    if (!pids[i]) continue;
    // A pidfd becomes readable when its process ends, so poll can wait for several children and a
    // time limit at once. A failed call gives -1, and one such failure moves the whole run to the
    // sleeping loop.
    pidfds[i].fd = static_cast<int>(syscall(SYS_pidfd_open, pids[i], 0));
    running.push_back(i);
  }
  // Answers true when the child needs no more waiting. With WNOHANG a result of 0 means it still
  // runs; an error other than EINTR counts as gone and leaves its entry at -1.
  auto reap = [&](size_t i, int flags) {
    int status = 0, waited = 0;
    while ((waited = waitpid(pids[i], &status, flags)) < 0 && errno == EINTR) {
    }
    if (waited == 0) return false;
    if (waited > 0) ends[i] = endOf(status);
    std::lock_guard<std::mutex> lock(gProgramsMutex);
    gPrograms.erase(pids[i]);
    return true;
  };
  bool pidfdsOk = std::all_of(running.begin(), running.end(), [&](size_t i) { return pidfds[i].fd >= 0; });
  while (!running.empty()) {
    int waitMs = -1;
    // A limit of 0 or less means no time limit, and waitMs stays at -1, which poll takes as
    // waiting without end.
    if (limits.timeLimitMs > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Never below 0, since 0 is the mark for a passed deadline on the next lines. The cast drops
      // fractions, so less than a whole millisecond left counts as timed out too.
      waitMs = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    // Time is judged before the disk: when both have run out, the run ends as timedOut and
    // roomLeft is not asked.
    const RunEnd cut = waitMs == 0 ? RunEnd::timedOut : limits.roomLeft && !limits.roomLeft() ? RunEnd::noRoom
                                                                                            : RunEnd::finished;
    if (cut != RunEnd::finished) {
      if (end) *end = cut;
      // All are killed before the first blocking wait, so that no stage runs on while another is
      // being reaped.
      for (size_t i : running) ::kill(pids[i], SIGKILL);
      for (size_t i : running) reap(i, 0);
      break;
    }
    // Caps the sleep so that the disk is looked at about four times a second: with 10000 ms left
    // it waits 250, with 80 ms left it waits 80.
    if (limits.roomLeft) waitMs = waitMs < 0 ? 250 : std::min(waitMs, 250);
    if (pidfdsOk) {
      std::vector<pollfd> fds;
      for (size_t i : running) fds.push_back({pidfds[i].fd, POLLIN, 0});
      // A timeout or an interrupted poll goes back to the top, where the time left and the disk
      // are judged anew.
      if (poll(fds.data(), fds.size(), waitMs) <= 0) continue;
    } else {
      // Without pidfds (an old kernel): look again every 20 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(waitMs < 0 ? 20 : std::min(waitMs, 20)));
    }
    std::vector<size_t> still;
    for (size_t i : running)
      if (!reap(i, WNOHANG)) still.push_back(i);
    running.swap(still);
  }
  return ends;
}

int runProgram(const std::vector<std::string>& argv, const RenderLimits& limits, RunEnd* end) {
  return runPipeline({argv}, limits, end)[0].exitCode;
}

DiskRoom diskRoom(const std::string& dir) {
  struct statvfs fs {};
  // Unknown (never seen here): nothing is held back.
  if (statvfs(dir.c_str(), &fs) != 0) return {INT64_MAX / 2, 0, INT64_MAX / 2};
  // statvfs counts its blocks in units of f_frsize, so both sums multiply by that.
  const auto size = static_cast<int64_t>(fs.f_blocks) * static_cast<int64_t>(fs.f_frsize);
  // Root may also use the blocks the file system keeps back; other users get only f_bavail.
  const auto free = static_cast<int64_t>(geteuid() == 0 ? fs.f_bfree : fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
  // The reserve is the smaller of 256 MiB and a twentieth of the disk: a 100 GiB disk reserves 256
  // MiB, a 4 GiB disk about 205 MiB.
  return {free, std::min<int64_t>(256 << 20, size / 20), size};
}

namespace {

// The failure of a render cut short by its limits, or an empty string.
std::string cutShort(RunEnd end, const RenderLimits& limits) {
  if (end == RunEnd::timedOut) return renderTimedOut(limits.timeLimitMs);
  if (end == RunEnd::noRoom) return kRenderNoRoom;
  return "";
}

// A PNG written a piece at a time, ended at the render's limits.
struct PngOut {
  std::FILE* file = nullptr;
  const RenderLimits* limits = nullptr;
  // nextRoomCheck starts at the zero of the clock, so the first piece already asks for room.
  std::chrono::steady_clock::time_point deadline, nextRoomCheck;
  RunEnd end = RunEnd::finished;
};

// Called by cairo for each piece of the file. An error answer makes cairo stop, but its status
// cannot tell why, so the cause is kept in `end` for renderPng.
cairo_status_t writePngPiece(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<PngOut*>(closure);
  const auto now = std::chrono::steady_clock::now();
  if (out->limits->timeLimitMs > 0 && now >= out->deadline) out->end = RunEnd::timedOut;
  else if (out->limits->roomLeft && now >= out->nextRoomCheck) {
    out->nextRoomCheck = now + std::chrono::milliseconds(250);
    if (!out->limits->roomLeft()) out->end = RunEnd::noRoom;
  }
  if (out->end != RunEnd::finished) return CAIRO_STATUS_WRITE_ERROR;
  return std::fwrite(data, 1, length, out->file) == length ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

// The picture follows from the size, the prompt and the index. The limits are checked only while
// the file is written, not while drawing, and a file left by a failed write is not removed here.
std::string renderPng(const std::string& path, int width, int height, const std::string& prompt, int index,
                      const RenderLimits& limits) {
  const auto deadline = deadlineOf(limits);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return "cannot create the image surface";
  }
  cairo_t* cr = cairo_create(surface);
  // The multiplier is odd, so with 32-bit wrapping different indexes give different seeds for one
  // prompt. Index 0 leaves the seed of the prompt as it is.
  uint32_t seed = seedOf(prompt) + static_cast<uint32_t>(index) * 2654435761u;
  double r = ((seed >> 16) & 255) / 255.0, g = ((seed >> 8) & 255) / 255.0, b = (seed & 255) / 255.0;
  cairo_pattern_t* pat = cairo_pattern_create_linear(0, 0, width, height);
  // The first colour keeps each channel between 0.25 and 0.75; the second lies between 0.1 and 0.5
  // and takes the channels in another order.
  cairo_pattern_add_color_stop_rgb(pat, 0, 0.25 + r * 0.5, 0.25 + g * 0.5, 0.25 + b * 0.5);
  cairo_pattern_add_color_stop_rgb(pat, 1, 0.1 + b * 0.4, 0.1 + r * 0.4, 0.1 + g * 0.4);
  cairo_set_source(cr, pat);
  cairo_paint(cr);
  cairo_pattern_destroy(pat);
  // A few shapes so that images of different prompts differ at a glance.
  for (int i = 0; i < 5; ++i) {
    uint32_t s = seed * (i + 7) + 97 * i;
    cairo_set_source_rgba(cr, ((s >> 3) & 255) / 255.0, ((s >> 11) & 255) / 255.0, ((s >> 19) & 255) / 255.0, 0.35);
    // Centre and radius come from digits and bits of s. For s = 123456 on a 1000 x 500 image the
    // centre is (456, 61.5), and the radius is 0.195 of the shorter side, 97.5. The radius stays
    // between 0.05 and 0.2975 of that side.
    cairo_arc(cr, (s % 1000) / 1000.0 * width, ((s / 1000) % 1000) / 1000.0 * height,
              (0.05 + ((s >> 5) % 100) / 400.0) * std::min(width, height), 0, 2 * M_PI);
    cairo_fill(cr);
  }
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK SC");
  // A fourteenth of the shorter side, but at least 8 pixels: 1024 gives 73, while 100 would give 7
  // and gets 8.
  pango_font_description_set_absolute_size(font, std::max(8, std::min(width, height) / 14) * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_width(layout, static_cast<int>(width * 0.86) * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  std::string text = prompt.size() > 400 ? prompt.substr(0, 400) : prompt;
  pango_layout_set_text(layout, text.c_str(), -1);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // The left margin of 7 % centres the 86 % wide text block. Text taller than the image starts at
  // the top edge instead of above it.
  cairo_move_to(cr, width * 0.07, std::max(0, (height - th) / 2));
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  PngOut out{std::fopen(path.c_str(), "wb"), &limits, deadline, {}};
  auto status = out.file ? cairo_surface_write_to_png_stream(surface, writePngPiece, &out) : CAIRO_STATUS_WRITE_ERROR;
  cairo_surface_destroy(surface);
  // fclose writes out what stdio still buffers, so a full disk may show only here.
  if (out.file && std::fclose(out.file) != 0) status = CAIRO_STATUS_WRITE_ERROR;
  // Looked at before the status, because a stop at the limits also reaches cairo as a write error.
  if (out.end != RunEnd::finished) return cutShort(out.end, limits);
  return status == CAIRO_STATUS_SUCCESS ? "" : "cannot write the PNG";
}

std::string renderSpeech(const std::string& path, const std::string& text, double speed, const std::string& format,
                         const RenderLimits& limits, int maxSeconds) {
  // The text goes to espeak-ng through a file, so its length and a leading dash do not matter to
  // the command line.
  const std::string txt = path + ".txt";
  {
    std::ofstream out(txt, std::ios::binary);
    out << text;
  }
  bool cjk = false;
  // In UTF-8 the lead bytes E4 to E9 cover U+4000 to U+9FFF, and continuation bytes never reach
  // that range. One such character, like 中 (E4 B8 AD), selects the Mandarin voice for the whole
  // text.
  for (unsigned char c : text)
    if (c >= 0xE4 && c <= 0xE9) cjk = true;
  // A speed of 0 or less counts as 1.0, giving 175 words a minute. The rest is held between 0.5
  // and 2.0: a speed of 3 gives 350, one of 0.25 gives 88.
  int wpm = static_cast<int>(std::lround(175 * std::clamp(speed <= 0 ? 1.0 : speed, 0.5, 2.0)));
  // An unknown format keeps this MP3 setting. Each choice names its container with -f, so the
  // extension of `path` does not matter.
  std::vector<std::string> encode = {"-codec:a", "libmp3lame", "-b:a", "96k", "-f", "mp3"};
  if (format == "wav") encode = {"-codec:a", "pcm_s16le", "-f", "wav"};
  else if (format == "flac") encode = {"-codec:a", "flac", "-f", "flac"};
  else if (format == "opus") encode = {"-codec:a", "libopus", "-b:a", "48k", "-f", "ogg"};
  else if (format == "aac") encode = {"-codec:a", "aac", "-b:a", "96k", "-f", "adts"};
  else if (format == "pcm") encode = {"-ar", "24000", "-ac", "1", "-codec:a", "pcm_s16le", "-f", "s16le"};
  // Puts the input first and -t after it, where it limits the length of the output. The same
  // function serves the voice and the tone.
  auto encoder = [&](std::vector<std::string> input) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y"};
    argv.insert(argv.end(), input.begin(), input.end());
    argv.insert(argv.end(), {"-t", std::to_string(maxSeconds)});
    argv.insert(argv.end(), encode.begin(), encode.end());
    argv.push_back(path);
    return argv;
  };
  // The voice goes straight into the encoder: no whole WAV is written first.
  RunEnd end = RunEnd::finished;
  auto ends = runPipeline({{"espeak-ng", "-v", cjk ? "cmn" : "en", "-s", std::to_string(wpm), "--stdout", "-f", txt},
                           encoder({"-f", "wav", "-i", "pipe:0"})},
                          limits, &end);
  // Removed after runPipeline has reaped both programs and before the first return, so every
  // outcome cleans it up.
  std::filesystem::remove(txt);
  if (end != RunEnd::finished) return cutShort(end, limits);
  if (ends[1].exitCode == 0) {
    if (ends[0].exitCode == 0) return "";
    // The encoder stopped at its limit while the voice still spoke.
    if (ends[0].signal == SIGPIPE) return speechTooLong(maxSeconds);
  }
  // An encoder that met a full disk before the check did: the speech waits for space, no tone stands in.
  if (limits.roomLeft && !limits.roomLeft()) return kRenderNoRoom;
  // Without a voice the answer is still real audio: a short tone.
  if (runProgram(encoder({"-f", "lavfi", "-i", "sine=frequency=330:duration=2"}), limits, &end) == 0) return "";
  // The second run sets `end` anew, so this speaks of the tone and not of the voice before it.
  return end != RunEnd::finished ? cutShort(end, limits) : "speech synthesis failed";
}

std::string renderSongMp3(const std::string& path, const std::string& seed, double seconds, bool vocal,
                          const RenderLimits& limits) {
  uint32_t s = seedOf(seed);
  // The base tone lies between 196 and 395 Hz. A seed of 1234 gives 230, with the second tone at
  // 345 and the vocal one at 460.
  double base = 196 + (s % 200);
  std::string d = num(seconds);
  // The peaks of the parts add up to at most 0.25 + 0.15 + 0.12 = 0.52, below full scale, so the
  // sum does not clip.
  std::string expr = "0.25*sin(2*PI*" + num(base) + "*t)*(0.6+0.4*sin(2*PI*2*t))+0.15*sin(2*PI*" + num(base * 1.5) +
                     "*t)";
  if (vocal) expr += "+0.12*sin(2*PI*" + num(base * 2) + "*t+3*sin(2*PI*5*t))";
  RunEnd end = RunEnd::finished;
  int rc = runProgram({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                       "aevalsrc=" + expr + ":s=44100:d=" + d, "-codec:a", "libmp3lame", "-b:a", "128k", "-f", "mp3",
                       path},
                      limits, &end);
  if (end != RunEnd::finished) return cutShort(end, limits);
  return rc == 0 ? "" : "song rendering failed";
}

std::string renderVideoMp4(const std::string& path, int width, int height, double seconds, bool withSound,
                           const std::string& prompt, const RenderLimits& limits) {
  // libx264 with yuv420p needs even sizes.
  width -= width % 2;
  height -= height % 2;
  std::string d = num(seconds);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                       ":rate=24:duration=" + d};
  // The tone takes its pitch from the prompt, between 220 and 659 Hz, and lasts as long as the
  // picture.
  if (withSound) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(220 + seedOf(prompt) % 440) + ":duration=" + d +
                                 ":sample_rate=48000"});
  }
  // A capped rate bounds the file by the length alone, whatever the size.
  argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-maxrate", std::to_string(kVideoMaxMbps) + "M",
                           "-bufsize", std::to_string(2 * kVideoMaxMbps) + "M", "-pix_fmt", "yuv420p", "-movflags",
                           "+faststart"});
  if (withSound) argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "128k", "-shortest"});
  else argv.push_back("-an");
  argv.insert(argv.end(), {"-f", "mp4", path});
  RunEnd end = RunEnd::finished;
  const int rc = runProgram(argv, limits, &end);
  if (end != RunEnd::finished) return cutShort(end, limits);
  return rc == 0 ? "" : "video rendering failed";
}

}  // namespace mivo::account
