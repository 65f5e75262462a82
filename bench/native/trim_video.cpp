// Trimming a 60 s 1080p clip: the trim_video command against the same ffmpeg
// invocation run directly, in the same run, alternating which goes first.
// Prints the ratios of the fastest and of the median runs (the fastest is the
// steadier figure on a busy machine).
// Usage: bench_trim_video [rounds=5] [stretch seconds=10]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/commands/commands.h"
#include "lib/commands/ffmpeg.h"
#include "lib/commands/process.h"
#include "lib/commands/trim_video.h"

namespace fs = std::filesystem;
using namespace mivo;
using namespace mivo::commands;

namespace {

// Runs the job and its continuation inside submit, on the calling thread, so the timing of the
// command includes no wait for a worker.
struct InlineBlocking final : Blocking {
  void submit(std::string_view, std::function<Result<json>()> job, Done<json> then) override { then(job()); }
};

// Sorts its own copy and returns the middle element, the upper of the two middle ones for an even
// count: of 1, 2, 3 and 4 it gives 3. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double seconds_of(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, and max raises that to 1. At least one round is
  // needed, because the medians and minimums below read from lists with one entry per round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double stretch = argc > 2 ? std::atof(argv[2]) : 10.0;
  std::string tmpl = (fs::temp_directory_path() / "mivo-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, so from here on tmpl holds the name of
  // the folder it made.
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path project = fs::canonical(tmpl);
  const fs::path videos = project / "assets" / "videos";
  fs::create_directories(videos);
  const fs::path source = videos / "source.mp4";

  platform::FsScope scope;
  AppHandle app{scope};
  auto ffmpeg = resolve_ffmpeg_path(app);
  if (!ffmpeg) {
    std::fprintf(stderr, "%s\n", ffmpeg.error().c_str());
    return 1;
  }
  std::printf("making a 60 s 1080p source clip...\n");
  // Two generated inputs, a 30 fps test picture and a sine tone, give a clip with video and sound
  // and no need for a sample file. The ultrafast preset only shortens this setup, which is not
  // timed.
  auto made = process::run_captured(
      *ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc2=duration=60:size=1920x1080:rate=30", "-f", "lavfi", "-i",
                "sine=frequency=440:duration=60:sample_rate=48000", "-c:v", "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", source.string()});
  // Two failures end here: no result from the process call, which carries its own error text, and
  // a nonzero exit, for which ffmpeg's error output is printed.
  if (!made || made->exit_code != 0) {
    std::fprintf(stderr, "could not make the source clip: %s\n", made ? made->err.c_str() : made.error().c_str());
    return 1;
  }

  // With the default stretch the cut runs from 20 to 30 s. A stretch above 40 would ask for more
  // than the 60 s clip holds.
  const double start = 20.0, end = start + stretch;
  InlineBlocking blocking;
  std::vector<double> direct, command;
  for (int i = 0; i < rounds; ++i) {
    const fs::path direct_out = videos / ("direct_" + std::to_string(i) + ".mp4");
    // The argument list takes a start and a length, whereas trim_video takes a start and an end,
    // hence the subtraction; both then cut the same stretch.
    const auto args = ffmpeg_trim_args(source.string(), direct_out.string(), format_seconds(start),
                                       format_seconds(end - start), 0);
    const fs::path command_out = videos / ("command_" + std::to_string(i) + ".mp4");
    // Both lambdas add one time per round even if the run fails, which they only report. The two
    // lists therefore keep equal lengths, and back() below belongs to the current round.
    auto run_direct = [&] {
      direct.push_back(seconds_of([&] {
        auto r = process::run_captured(*ffmpeg, args);
        if (!r || r->exit_code != 0) std::fprintf(stderr, "direct run failed\n");
      }));
    };
    auto run_command = [&] {
      command.push_back(seconds_of([&] {
        auto r = trim_video(app, blocking, project.string(), source.string(), command_out.string(), start, end);
        if (!r) std::fprintf(stderr, "command failed: %s\n", r.error().c_str());
      }));
    };
    // Swapping the order each round keeps either side from being the one that regularly finds the
    // source already in the file cache.
    if (i % 2 == 0) {
      run_direct();
      run_command();
    } else {
      run_command();
      run_direct();
    }
    std::printf("round %d: direct %.3f s, command %.3f s\n", i + 1, direct.back(), command.back());
  }
  const double d = median(direct), c = median(command);
  const double dmin = *std::min_element(direct.begin(), direct.end());
  const double cmin = *std::min_element(command.begin(), command.end());
  std::printf("trim %.0f s of a 60 s 1080p clip, %d rounds (goal <= 1.05x):\n", stretch, rounds);
  std::printf("  fastest: direct ffmpeg %.3f s, trim_video %.3f s, ratio %.3fx\n", dmin, cmin, cmin / dmin);
  std::printf("  median:  direct ffmpeg %.3f s, trim_video %.3f s, ratio %.3fx\n", d, c, c / d);

  // Seek position: the argument list with the seek before the input against the
  // same list with the seek after it, at growing start times; the cost of the
  // first should not grow with the start, and both must give the same frames.
  auto probe = [&](const std::string& file, std::vector<std::string> extra) {
    // Decodes only the first video stream of a file and returns what ffmpeg prints, with the extra
    // arguments choosing the kind of hash. A failed run gives the word "failed" in place of a
    // hash.
    std::vector<std::string> a = {"-v", "error", "-i", file, "-map", "0:v:0"};
    a.insert(a.end(), extra.begin(), extra.end());
    auto r = process::run_captured(*ffmpeg, a);
    return r && r->exit_code == 0 ? r->out : std::string("failed");
  };
  std::printf("seek position, %.0f s stretch, fastest of %d rounds:\n", stretch, rounds);
  std::printf("  %-8s %14s %14s %9s %12s %12s %7s %11s\n", "start", "seek after (s)", "seek before (s)", "ratio",
              "after/first", "before/first", "frames", "first frame");
  double first_after = 0, first_before = 0;
  // With the default stretch of 10 s even the last start fits, ending at 58 s of the 60 s clip.
  for (double at : {2.0, 20.0, 48.0}) {
    const fs::path before_out = videos / "seek_before.mp4", after_out = videos / "seek_after.mp4";
    const auto before = ffmpeg_trim_args(source.string(), before_out.string(), format_seconds(at),
                                         format_seconds(stretch), 0);
    auto after = ffmpeg_trim_args(source.string(), after_out.string(), format_seconds(at), format_seconds(stretch), 0);
    // The list must hold "-ss", its value, "-i" and the input as four neighbours. Rotating them by
    // two turns "-ss 20 -i source" into "-i source -ss 20", which makes ffmpeg decode from the
    // beginning and drop frames up to the start.
    const auto ss = std::find(after.begin(), after.end(), "-ss");
    std::rotate(ss, ss + 2, ss + 4);  // "-i" input "-ss" start
    std::vector<double> tb, ta;
    for (int i = 0; i < rounds; ++i) {
      ta.push_back(seconds_of([&] { (void)process::run_captured(*ffmpeg, after); }));
      tb.push_back(seconds_of([&] { (void)process::run_captured(*ffmpeg, before); }));
    }
    const double a = *std::min_element(ta.begin(), ta.end()), b = *std::min_element(tb.begin(), tb.end());
    // The first start, 2 s, becomes the base of the growth columns, so its row shows 1.000x in
    // both. Later rows show how much slower each form is than at 2 s.
    if (first_after == 0) first_after = a, first_before = b;
    const std::string fa = probe(after_out.string(), {"-f", "framemd5", "-"});
    const std::string fb = probe(before_out.string(), {"-f", "framemd5", "-"});
    // Two failed probes return equal text, so equality alone would not prove that the frames
    // match.
    const bool same_frames = fa == fb && fa != "failed";
    const bool same_first = probe(after_out.string(), {"-frames:v", "1", "-f", "md5", "-"}) ==
                            probe(before_out.string(), {"-frames:v", "1", "-f", "md5", "-"});
    std::printf("  %-8s %14.3f %14.3f %8.3fx %11.3fx %11.3fx %7s %11s\n", (format_seconds(at) + " s").c_str(), a, b,
                b / a, a / first_after, b / first_before, same_frames ? "same" : "DIFFER",
                same_first ? "same" : "DIFFER");
  }
  fs::remove_all(project);
  return 0;
}
