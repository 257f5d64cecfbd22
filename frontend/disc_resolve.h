// Which disc image the drive mounts: the upward search for files near the executable, the lookup
// of runtime files (game.toml, relative disc paths), the normalisation of a chosen disc (a .cue is
// replaced by its sibling .bin), the identity check against the expected serial with its two user
// messages, the session-start resolution and the region label of a serial. Opening and
// identifying the image is the disc identity service's job.
#pragma once

#include <filesystem>
#include <string>

struct DiscCheck {
    bool ok = false;          // the image was found and opened
    bool iso_found = false;   // an ISO 9660 volume was found
    bool serial_ok = false;   // no serial expected, or it was found in the early metadata
    std::string message;
};

// Path helpers the BIOS rules share: file-system errors count as "does not exist" and a path that
// cannot be made absolute stays as given.
bool path_exists_quietly(const std::filesystem::path& path);
std::filesystem::path absolute_or_same(const std::filesystem::path& path);

// The first directory from start upward that contains relative; empty when none.
std::filesystem::path find_upward(std::filesystem::path start, const std::filesystem::path& relative);
// Absolute path of an existing file: as given, next to the executable, or upward from there.
std::filesystem::path resolve_existing_runtime_path(const char* name, const char* argv0);
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& path);
DiscCheck validate_disc_image(const std::filesystem::path& path, const std::string& expected_serial);
// False only when the image was not found ("Disc Image Not Found"); a wrong or unidentified
// image is accepted after the "Disc Image Warning" text.
bool validate_disc_for_launch(const std::filesystem::path& path, const std::string& expected_serial);
// The disc to mount, or empty (the prompt texts were printed). explicit_disc is --disc's value;
// configured_from names the file that set configured, for the line that says it is not there.
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path& configured, const char* explicit_disc,
                                               const std::string& expected_serial, const char* argv0,
                                               const std::filesystem::path& configured_from = {});
// "(USA)", "(Europe)", "(Japan)" or "".
std::string region_label_from_serial(const std::string& serial);
