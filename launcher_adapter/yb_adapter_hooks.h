// What the launcher adapter needs from the start-up layer above it, handed down at bring-up: the
// BIOS file rules (name resolution near the executable, matching a file against the compiled-in
// backends), the session's disc fingerprint that the disc check records, the session's
// forced-digital-pads switch, the executable's directory, the upward search for a file beside it
// and the disc path form that launches. Until the table is installed, a
// BIOS name is used as given, no file matches a backend, the fingerprint goes nowhere, pads are
// not forced, the executable's directory is the current one ("."), nothing is found upward and a
// disc path is launched as given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct PsxBiosBackend;

struct YbAdapterHooks {
    std::filesystem::path (*resolve_bios_path)(const char* name, const char* argv0);
    const PsxBiosBackend* (*bios_backend_for_file)(const std::filesystem::path& file, uint32_t* crc_out,
                                                   uint64_t* size_out);
    bool (*bios_registry_has_backend)();  // some BIOS backend is compiled in
    std::string* session_disc_fp;        // TOC fingerprint of the last disc checked for netplay
    int32_t* session_netplay_disc_ok;    // that disc satisfies the netplay expectations
    const int32_t* force_digital_pads;   // the session forces digital pads
    // The directory of the executable (of the AppImage inside one) from argv0 (may be null).
    std::filesystem::path (*exe_dir_from_argv)(const char* argv0);
    // The nearest directory from start upward that holds relative; empty when none.
    std::filesystem::path (*find_upward)(std::filesystem::path start, const std::filesystem::path& relative);
    // A disc path as the game is launched with it: absolute, a .cue replaced by its sibling .bin.
    std::filesystem::path (*normalize_disc_path_for_launch)(const std::filesystem::path& path);
};

// Installs the table (null uninstalls); the table must outlive its use.
void yb_adapter_hooks_install(const YbAdapterHooks* hooks);
const YbAdapterHooks& yb_adapter_hooks(void);
