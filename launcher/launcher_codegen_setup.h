// The setup host's members of the launcher's game information: start-up calls
// psx_game_codegen_setup_apply each time it fills the record, and the launcher then offers the
// setup wizard's generate, rebuild, toolchain and optimisation steps through them.
#pragma once

#include "launcher/launcher_api_records.h"

extern "C" {

// Fills the record's setup-host members from this game's code-generation host; returns 0.
int psx_game_codegen_setup_apply(MirvekLauncherCGameInfo* info);

}  // extern "C"
