// The executable's directory and the one-line path sidecars kept there. Everything the runtime
// keeps next to itself (settings.toml, the game.toml search, mods, bios.cfg, disc.cfg) is found
// from exe_dir_from_argv. A sidecar holds one path followed by "\n"; only its first line counts,
// with trailing CR/LF removed; an empty line means "no path chosen", which differs from a missing
// file (the retail BIOS is adopted only while bios.cfg does not exist at all).
#pragma once

#include <filesystem>

// The directory of $APPIMAGE when set and not empty; for a bare argv0 (found through PATH) the
// running executable's own folder (/proc/self/exe); else the parent of the absolute argv0; else
// ".". Never empty; the argv0 form is not canonicalised.
std::filesystem::path exe_dir_from_argv(const char* argv0);
std::filesystem::path sidecar_cfg_path(const char* argv0, const char* name);
// The recorded path, or empty when the sidecar is missing, unreadable or empty.
std::filesystem::path read_cached_path(const char* argv0, const char* name);
// Records value (an empty value writes a lone "\n"); a failed write is skipped silently.
void write_cached_path(const char* argv0, const char* name, const std::filesystem::path& value);
