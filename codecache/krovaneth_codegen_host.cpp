// Code-generation host. No generator or product build exists yet, so there is never a built
// product to forward or relaunch to: both calls return at once.
#include "codecache/krovaneth_codegen_host.h"

void psx_game_codegen_forward_if_built(int, char**) {}

void psx_game_codegen_relaunch_or_exit(const char*) {}
