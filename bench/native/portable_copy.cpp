// Export and import of a project with 1 GB of generated assets against the
// floor measured in this run: `cp -r` of the assets plus `sha256sum` of them.
// MIVO_BENCH_MB changes the amount (default 1024).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "lib/commands/portable_folder.h"

namespace fs = std::filesystem;
using namespace mivo;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Fills one 1 MiB block with xorshift output and writes it repeatedly, cutting the last write to
// the bytes left, so a big file costs little time to make. The low byte of each state becomes one
// byte of the block.
void generate(const fs::path& file, std::size_t bytes, unsigned seed) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  std::vector<char> block(1 << 20);
  // Xorshift maps a zero state to zero, so the added 1 keeps seed 0 from filling the block with
  // zeros. Different seeds give the files different contents.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : block) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  for (std::size_t done = 0; done < bytes; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
}

}  // namespace

int main() {
  const char* mb_env = std::getenv("MIVO_BENCH_MB");
  const std::size_t total_mb = mb_env ? std::strtoul(mb_env, nullptr, 10) : 1024;
  const char* base = std::getenv("MIVO_BENCH_DIR");
  // The process id keeps two runs under the same base folder apart, and MIVO_BENCH_DIR lets the
  // run use another disk than the temp folder.
  const fs::path dir = fs::path(base ? base : fs::temp_directory_path().string()) /
                       ("mivo-bench-portable-" + std::to_string(::getpid()));
  const fs::path project = dir / "root/p1";

  // Four videos carry most of the bytes; many small images the rest.
  std::string refs;
  // Each video gets 15/64 of the total, so the four hold 15/16 of it. At 1024 MB that is 240 MB
  // each, and the remaining 64 MB become 256 images of 256 KB.
  const std::size_t video = (total_mb << 20) * 15 / 64;
  for (int i = 0; i < 4; ++i) {
    const std::string rel = "assets/videos/v" + std::to_string(i) + ".mp4";
    generate(project / rel, video, i + 1);
    refs += "\"" + rel + "\",";
  }
  const std::size_t small = 256 << 10;
  const std::size_t images = ((total_mb << 20) - 4 * video) / small;
  for (std::size_t i = 0; i < images; ++i) {
    const std::string rel = "assets/images/i" + std::to_string(i) + ".png";
    generate(project / rel, small, static_cast<unsigned>(100 + i));
    refs += "\"" + rel + "\",";
  }
  // Drops the comma after the last path, which JSON does not allow; the four videos are added on
  // each run, so the string is not empty here.
  refs.pop_back();
  const std::string snapshot = "{\"nodes\":[" + refs + "],\"edges\":[]}";
  ::sync();

  auto t = Clock::now();
  // Joining with && makes a failed copy end the run instead of giving a floor that is too low. The
  // hashes are thrown away because only the time of reading and hashing counts.
  const std::string floor_cmd = "cp -r '" + (project / "assets").string() + "' '" + (dir / "floor-copy").string() +
                                "' && find '" + (project / "assets").string() +
                                "' -type f -print0 | xargs -0 sha256sum > /dev/null";
  if (std::system(floor_cmd.c_str()) != 0) return 1;
  const double floor_s = seconds_since(t);

  t = Clock::now();
  auto exported = commands::export_portable_folder(project.string(), (dir / "out/Bench.mivoproject").string(), "Bench",
                                                   "2026-01-01T00:00:00.000Z", snapshot);
  const double export_s = seconds_since(t);
  if (!exported) {
    std::fprintf(stderr, "export failed: %s\n", exported.error().c_str());
    return 1;
  }

  // The target project folder is made before the clock restarts, so that its creation is not
  // counted as import time.
  fs::create_directories(dir / "root/p2/assets/images");
  t = Clock::now();
  auto imported = commands::import_portable_folder((dir / "out/Bench.mivoproject").string(), (dir / "root/p2").string());
  const double import_s = seconds_since(t);
  if (!imported) {
    std::fprintf(stderr, "import failed: %s\n", imported.error().c_str());
    return 1;
  }

  std::printf("assets: %zu MB in %zu files\n", total_mb, images + 4);
  std::printf("floor (cp -r + sha256sum): %8.3f s\n", floor_s);
  std::printf("export:                    %8.3f s  ratio %.2fx\n", export_s, export_s / floor_s);
  std::printf("import:                    %8.3f s  ratio %.2fx\n", import_s, import_s / floor_s);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing after the results are printed.
  fs::remove_all(dir, ec);
  return 0;
}
