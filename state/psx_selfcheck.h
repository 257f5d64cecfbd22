// State self-check: saves and reloads the machine state at safe points to prove it round-trips.
#pragma once

extern "C" {

// Nonzero while the self-check is enabled (idle skipping is off then).
int psx_selfcheck_enabled(void);

}  // extern "C"
