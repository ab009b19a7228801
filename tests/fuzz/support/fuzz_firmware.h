// Runs a harness's body in a firmware thread: the simulated kernel boots once per process, on the
// first call, and one thread of it then runs every body it is handed, one at a time, while the
// caller (libFuzzer's loop or the replay) waits. A firmware halt ends the process.
#pragma once

#include <functional>

namespace fuzz {

void in_firmware(const std::function<void()>& body);

}  // namespace fuzz
