// Which BIOS image a session loads. Generated code is valid only against the exact BIOS bytes it
// was compiled from, so a file is accepted only when its size and CRC-32 equal one of the
// compiled-in images of the backend registry, and accepting it activates that backend. Also here:
// relative BIOS names (model-token siblings, the executable's directory and its ancestors), the
// retail dump found near the executable, and the netplay rule that every peer boots the same BIOS.
// The setup host has an empty registry: nothing validates there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "config/bios_rom_lookup.h"
#include "core/bios_backend.h"

// The build's own OpenBIOS image, next to the executable.
extern const char* const kShippedBiosPath;

// Files above this size are never read for a BIOS check: no BIOS image is that large.
constexpr uint64_t kBiosFileReadCap = 8u << 20;

// Whether the registry holds any backend (the setup host's holds none).
bool bios_registry_has_backend();
// "ID (N KB), ..." for the user images of the registry, or "(this build ships its own BIOS)".
std::string bios_accepted_images();
// The first registered backend whose image has the file's size and CRC-32, or null. Writes the
// size once known and the CRC-32 once computed (outputs may be null).
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& file, uint32_t* crc_out,
                                            uint64_t* size_out);
// Activates the matching backend; otherwise prints "BIOS Mismatch" and returns false.
bool validate_bios_for_launch(const std::filesystem::path& file);

// Resolved path of a BIOS name, or empty for no name; a name found nowhere comes back unchanged.
std::filesystem::path resolve_bios_path(const char* name, const char* argv0);
// Canonical path of a retail SCPH-1001 dump near the executable (its directory, then each parent),
// or empty.
std::filesystem::path discover_retail_bios_near(const char* argv0);
// The BIOS file a session uses, validated and activated, or empty (the reason was printed).
std::filesystem::path resolve_bios_for_runtime(const char* explicit_bios, const char* argv0, bool explicit_given);
// Netplay session BIOS rule: false when no session token applies; otherwise out receives the path
// to use (empty: the built-in image).
bool resolve_match_session_bios_path(const std::filesystem::path& current, const std::string& explicit_bios,
                                     const char* argv0, std::filesystem::path* out);
// The BIOS preference shown to the launcher: the given argument, else bios.cfg, resolved and kept
// only when it exists; with neither and no bios.cfg at all, a retail dump near the executable is
// adopted and recorded in bios.cfg.
std::filesystem::path launcher_bios_preference(const std::string& bios_argument, bool given, const char* argv0);
