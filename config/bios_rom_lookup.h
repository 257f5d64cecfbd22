// Finding a BIOS image by its model: a profile or a command line may name SCPH1001.BIN where the
// user's file is called scph-1001.bin, or keeps it in a "bios" folder beside.
#pragma once

#include <filesystem>
#include <string>

namespace KrovanethV4 {
// Upper-case stem of the file name, keeping only the part after its last '-'.
std::string bios_model_token(const std::filesystem::path& file);
// The file itself when it exists, else a .bin/.rom with the same model token in its directory or
// that directory's "bios", else the input unchanged.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& file);
}  // namespace KrovanethV4
