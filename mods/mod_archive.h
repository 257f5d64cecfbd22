// Package files: archives, overlay payloads and patch data are read whole, with one size limit
// for all, by the same function; paths taken from an archive or a manifest are joined under a
// package directory only when they are safe relative names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_packages.h"

namespace KrovanethV4 {

// Largest file read_file accepts: 256 MiB.
constexpr uint64_t kModFileMaxBytes = 268435456;

// Longest name safe_archive_name accepts.
constexpr size_t kModArchiveNameMaxBytes = 512;

// Whether a relative path from an archive or a manifest may be joined under a package
// directory: 1 to 512 bytes, no leading "/" or "\\", no drive prefix ("C:"), and after lexical
// normalisation no empty, "." or ".." component (so "a/../b" is "b", while "..", "a/.." and
// "a/b/" are refused). A backslash elsewhere is an ordinary character.
bool safe_archive_name(const std::string& name);

// Reads the whole regular file into *out. On failure *error (may be null) becomes "cannot open
// <path>" (followed by ": it is a folder, not a file" or ": not a regular file" for what is no
// file), "archive is too large" (above the limit; nothing is read) or "cannot read <path>"; *out
// keeps its contents when the file cannot be opened.
bool read_file(const std::filesystem::path& path, ModBytes* out, std::string* error);

}  // namespace KrovanethV4
