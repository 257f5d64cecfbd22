// The runtime with the test backend: what a program does before runtime_main so that the session
// boots the executable its game.toml names on our own boot ROM (build/psx-runtime-testrom and the
// presentation benchmark share it).
#pragma once

#include <string>

// Installs the test backend's registry and the reset hook that loads the game's executable when
// the kernel is in RAM. False with the reason when the boot ROM is missing.
bool test_rom_runtime_prepare(std::string* error);
