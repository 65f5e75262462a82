/*
 * Reads a test-only time scale from the environment and renders it as one line of page script; an
 * absent or rejected value yields an empty script.
 */
#include "lib/platform/test_clock.h"

#include <cstdlib>
#include <cstdio>

namespace mivo::platform {

std::optional<double> scripted_time_scale() {
#if MIVO_TEST_HOOKS
  const char* text = std::getenv("MIVO_TEST_TIME_SCALE");
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const double scale = std::strtod(text, &end);
  // The negated range test also rejects NaN, and a trailing rest as in "0.5x" fails on the end
  // pointer.
  if (end == text || *end != '\0' || !(scale > 0 && scale <= 1)) return std::nullopt;
  return scale;
#else
  return std::nullopt;
#endif
}

std::string time_scale_script() {
  auto scale = scripted_time_scale();
  if (!scale) return {};
  char buf[96];
  std::snprintf(buf, sizeof buf, "globalThis.__mivoTimeScale = %.6g;\n", *scale);
  return buf;
}

}  // namespace mivo::platform
