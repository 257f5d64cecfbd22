// The reference copy of the game's text that lets compiled code run. Compiled code replaces the
// boot executable's instructions only while RAM still holds the bytes it was compiled from; the
// machine core compares RAM against this copy. Taken from the local executable game.toml names,
// else from the disc (the same file name, else SYSTEM.CNF's boot file), once per session.
#pragma once

#include <cstdint>
#include <string>

// Executables above this size are not read: the text must fit the 2 MiB of guest RAM.
constexpr uint64_t kTextImageReadCap = (2u << 20) + 2048;

void arm_text_image_guard(const std::string& local_exe, uint32_t load_address, const std::string& disc_path);

// The boot file named by a SYSTEM.CNF text (the name after "cdrom:", without directories), or "".
std::string text_guard_boot_name(const char* system_cnf);
