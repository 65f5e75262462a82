#pragma once
// Test builds only: MIVO_TEST_TIME_SCALE (a number above 0 and at most 1) shortens the
// page's request time-outs and the windows derived from them, and the shell's wait for the
// page to close the window after a signal, so a test can wait one out.
#include <optional>
#include <string>

namespace mivo::platform {

// nullopt when unset or out of range (release builds always).
std::optional<double> scripted_time_scale();

// The page script that hands the scale over; empty when there is none.
std::string time_scale_script();

}  // namespace mivo::platform
