#include "media.h"

#include <cairo.h>
#include <fcntl.h>
#include <pango/pangocairo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

extern char** environ;

namespace mivo::account {
namespace {

uint32_t seedOf(const std::string& text) {
  return static_cast<uint32_t>(std::hash<std::string>{}(text));
}

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// The programs running now, so that a stop can end them.
std::mutex gProgramsMutex;
std::set<pid_t> gPrograms;
bool gProgramsStopped = false;

}  // namespace

void stopPrograms() {
  std::lock_guard<std::mutex> lock(gProgramsMutex);
  gProgramsStopped = true;
  for (pid_t pid : gPrograms) ::kill(pid, SIGKILL);
}

int runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = -1;
  {
    std::lock_guard<std::mutex> lock(gProgramsMutex);
    if (!gProgramsStopped) rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    if (rc == 0) gPrograms.insert(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  int waited = 0;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(gProgramsMutex);
    gPrograms.erase(pid);
  }
  if (waited < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string renderPng(const std::string& path, int width, int height, const std::string& prompt, int index) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return "cannot create the image surface";
  }
  cairo_t* cr = cairo_create(surface);
  uint32_t seed = seedOf(prompt) + static_cast<uint32_t>(index) * 2654435761u;
  double r = ((seed >> 16) & 255) / 255.0, g = ((seed >> 8) & 255) / 255.0, b = (seed & 255) / 255.0;
  cairo_pattern_t* pat = cairo_pattern_create_linear(0, 0, width, height);
  cairo_pattern_add_color_stop_rgb(pat, 0, 0.25 + r * 0.5, 0.25 + g * 0.5, 0.25 + b * 0.5);
  cairo_pattern_add_color_stop_rgb(pat, 1, 0.1 + b * 0.4, 0.1 + r * 0.4, 0.1 + g * 0.4);
  cairo_set_source(cr, pat);
  cairo_paint(cr);
  cairo_pattern_destroy(pat);
  // A few shapes so that images of different prompts differ at a glance.
  for (int i = 0; i < 5; ++i) {
    uint32_t s = seed * (i + 7) + 97 * i;
    cairo_set_source_rgba(cr, ((s >> 3) & 255) / 255.0, ((s >> 11) & 255) / 255.0, ((s >> 19) & 255) / 255.0, 0.35);
    cairo_arc(cr, (s % 1000) / 1000.0 * width, ((s / 1000) % 1000) / 1000.0 * height,
              (0.05 + ((s >> 5) % 100) / 400.0) * std::min(width, height), 0, 2 * M_PI);
    cairo_fill(cr);
  }
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK SC");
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
  cairo_move_to(cr, width * 0.07, std::max(0, (height - th) / 2));
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  auto status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  return status == CAIRO_STATUS_SUCCESS ? "" : "cannot write the PNG";
}

std::string renderSpeech(const std::string& path, const std::string& text, double speed, const std::string& format) {
  const std::string wav = path + ".wav", txt = path + ".txt";
  {
    std::ofstream out(txt, std::ios::binary);
    out << text;
  }
  bool cjk = false;
  for (unsigned char c : text)
    if (c >= 0xE4 && c <= 0xE9) cjk = true;
  int wpm = static_cast<int>(std::lround(175 * std::clamp(speed <= 0 ? 1.0 : speed, 0.5, 2.0)));
  int rc = runProgram({"espeak-ng", "-v", cjk ? "cmn" : "en", "-s", std::to_string(wpm), "-w", wav, "-f", txt});
  std::filesystem::remove(txt);
  if (rc != 0) {
    // Without a voice the answer is still real audio: a short tone.
    rc = runProgram({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=frequency=330:duration=2", wav});
    if (rc != 0) return "speech synthesis failed";
  }
  std::vector<std::string> encode = {"-codec:a", "libmp3lame", "-b:a", "96k", "-f", "mp3"};
  if (format == "wav") encode = {"-codec:a", "pcm_s16le", "-f", "wav"};
  else if (format == "flac") encode = {"-codec:a", "flac", "-f", "flac"};
  else if (format == "opus") encode = {"-codec:a", "libopus", "-b:a", "48k", "-f", "ogg"};
  else if (format == "aac") encode = {"-codec:a", "aac", "-b:a", "96k", "-f", "adts"};
  else if (format == "pcm") encode = {"-ar", "24000", "-ac", "1", "-codec:a", "pcm_s16le", "-f", "s16le"};
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-i", wav};
  argv.insert(argv.end(), encode.begin(), encode.end());
  argv.push_back(path);
  rc = runProgram(argv);
  std::filesystem::remove(wav);
  return rc == 0 ? "" : format + " encoding failed";
}

std::string renderSongMp3(const std::string& path, const std::string& seed, double seconds, bool vocal) {
  uint32_t s = seedOf(seed);
  double base = 196 + (s % 200);
  std::string d = num(seconds);
  std::string expr = "0.25*sin(2*PI*" + num(base) + "*t)*(0.6+0.4*sin(2*PI*2*t))+0.15*sin(2*PI*" + num(base * 1.5) +
                     "*t)";
  if (vocal) expr += "+0.12*sin(2*PI*" + num(base * 2) + "*t+3*sin(2*PI*5*t))";
  int rc = runProgram({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                       "aevalsrc=" + expr + ":s=44100:d=" + d, "-codec:a", "libmp3lame", "-b:a", "128k", "-f", "mp3",
                       path});
  return rc == 0 ? "" : "song rendering failed";
}

std::string renderVideoMp4(const std::string& path, int width, int height, double seconds, bool withSound,
                           const std::string& prompt) {
  // libx264 with yuv420p needs even sizes.
  width -= width % 2;
  height -= height % 2;
  std::string d = num(seconds);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                       ":rate=24:duration=" + d};
  if (withSound) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(220 + seedOf(prompt) % 440) + ":duration=" + d +
                                 ":sample_rate=48000"});
  }
  argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
  if (withSound) argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "128k", "-shortest"});
  else argv.push_back("-an");
  argv.insert(argv.end(), {"-f", "mp4", path});
  return runProgram(argv) == 0 ? "" : "video rendering failed";
}

}  // namespace mivo::account
