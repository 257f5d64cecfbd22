// Reading package files: archives, overlay payloads and patch data are read whole, with one size
// limit for all, by the same function.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_packages.h"

namespace KrovanethV4 {

// Largest file read_file accepts: 256 MiB.
constexpr uint64_t kModFileMaxBytes = 268435456;

// Reads the whole file into *out. On failure *error (may be null) becomes "cannot open <path>",
// "archive is too large" (above the limit, or a size that cannot be told; nothing is read) or
// "cannot read <path>"; *out keeps its contents when the file cannot be opened.
bool read_file(const std::filesystem::path& path, ModBytes* out, std::string* error);

}  // namespace KrovanethV4
