// The session loop: machine bring-up, host set-up and the guest run, entered once start-up has
// settled the configuration, the BIOS and the disc.
#pragma once

#include "frontend/startup.h"

// Runs the session loop and returns the exit status.
int session_loop_run(StartupValues* values);
