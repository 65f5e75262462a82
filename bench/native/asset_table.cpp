// Asset table benchmark: stored size against the plain files and against
// `brotli -q 11` of the same files, and lookup + decompression of the
// application module (first request, then the later ones served from memory)
// against a plain copy of its bytes. Prints ratios.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib/assets/asset_server.h"

using namespace mivo::assets;
using Clock = std::chrono::steady_clock;

namespace {

// Size of `brotli -q 11` of the bytes, through the command-line tool.
long cli_brotli_size(const std::vector<std::uint8_t>& plain) {
  char path[] = "/tmp/mivo-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  { std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(plain.data()), plain.size()); }
  close(fd);
  std::string cmd = std::string("brotli -q 11 -c ") + path + " | wc -c";
  FILE* p = popen(cmd.c_str(), "r");
  long n = -1;
  if (p) {
    if (std::fscanf(p, "%ld", &n) != 1) n = -1;
    pclose(p);
  }
  std::remove(path);
  return n;
}

template <class F>
double seconds_per_run(int runs, F&& f) {
  auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double>(Clock::now() - t0).count() / runs;
}

}  // namespace

int main() {
  auto table = embedded_table();
  std::size_t plain_total = 0, stored_total = 0;
  long cli_total = 0;
  const AssetRecord* app = nullptr;
  for (auto& r : table.records)
    if (r.key.starts_with("/assets/index-") && r.key.ends_with(".js")) app = &r;
  // The first request decodes the record; later ones are served from memory.
  double first_request = 0;
  if (app) {
    auto t0 = Clock::now();
    (void)get(table, app->key);
    first_request = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  for (auto& r : table.records) {
    plain_total += r.plain_size;
    stored_total += r.stored.size();
    auto plain = get(table, r.key);
    long cli = plain ? cli_brotli_size(*plain) : -1;
    if (cli < 0) {
      std::fprintf(stderr, "bench: brotli -q 11 failed for %.*s\n", int(r.key.size()), r.key.data());
      return 1;
    }
    cli_total += cli;
  }
  std::printf("files: %zu, plain %zu bytes, stored %zu bytes, brotli -q 11 %ld bytes\n", table.records.size(),
              plain_total, stored_total, cli_total);
  std::printf("stored / plain: %.4f\n", double(stored_total) / double(plain_total));
  std::printf("stored / brotli -q 11: %.4f\n", double(stored_total) / double(cli_total));

  if (!app) {
    std::printf("no application module (/assets/index-*.js) in the table\n");
    return 0;
  }
  auto plain = *get(table, app->key);
  volatile std::size_t sink = 0;
  const int runs = 200;
  double copy = seconds_per_run(runs, [&] {
    std::vector<std::uint8_t> out(plain.size());
    std::memcpy(out.data(), plain.data(), plain.size());
    sink = sink + out[out.size() / 2];
  });
  double served = seconds_per_run(runs, [&] {
    auto out = get(table, app->key);
    sink = sink + (*out)[out->size() / 2];
  });
  std::printf("application module %.*s: %zu bytes\n", int(app->key.size()), app->key.data(), plain.size());
  std::printf("first request (lookup + decompress): %.1f us, memcpy: %.1f us, ratio %.1f\n", first_request * 1e6,
              copy * 1e6, first_request / copy);
  std::printf("later requests (lookup + copy from memory): %.1f us, memcpy: %.1f us, ratio %.1f\n", served * 1e6,
              copy * 1e6, served / copy);
  return 0;
}
