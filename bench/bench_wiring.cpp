// The benchmarks run the machine as the runtime does: with its hook tables filled at start-up.
#include "frontend/runtime_wiring.h"

[[maybe_unused]] static const bool s_wired = (runtime_wiring_install(), true);
