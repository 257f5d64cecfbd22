// Code-generation host as start-up sees it: the setup host forwards to a built product, and
// relaunches one after a generate or rebuild.
#pragma once

extern "C" {

// In the setup host, replaces the process with the built product when one exists (and does not
// return then); otherwise returns.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// After a generate or rebuild: starts the built executable with --launcher, or returns when there
// is none (the caller then exits). disc_path may be null or empty.
void psx_game_codegen_relaunch_or_exit(const char* disc_path);

}  // extern "C"
