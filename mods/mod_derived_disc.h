// Disc digests and derived disc images for the mod runtime's commit.
//
// A plan names the game by SHA-256 digests, checks the stock bytes under its disc overlays by the
// digest of that range, and may ship a VCDIFF patch that turns the stock image into a new one.
// The new image is built once per plan by the xdelta3 decoder (KROVANETH_XDELTA3, or "xdelta3"
// beside the executable, started with an argument vector and no PATH search), checked against the
// plan's size and digest, and kept as <mods>/cache/<plan fingerprint>.bin; later commits of the
// same plan reuse it after re-checking only the patch. Digests are 64 lower-case hex characters.
// Every function answers true, or false with the message assigned to *error (may be null).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_packages.h"
#include "mods/mod_resolution.h"

namespace KrovanethV4 {

// The digest of a game executable or disc image (an empty path gives an empty digest). Resolved
// as a disc path first: a CHD image is hashed over its raw sectors, anything else over the data
// file's bytes.
bool sha256_file(const std::filesystem::path& path, std::string* out_hex, std::string* error);

// The data file behind an image path: a cue sheet's first FILE, else the path itself; empty
// after a failure.
std::filesystem::path raw_image_path(const std::filesystem::path& path, std::string* error);

// The digest of `length` bytes at `offset` of the stock disc, in raw 2,352-byte sector space
// (disc_raw) or in 2,048-byte user-data space (disc_user: on a raw image only the user bytes of
// each sector are hashed).
bool sha256_disc_range(const std::filesystem::path& disc_path, ModPatchTarget target, uint64_t offset,
                       uint64_t length, std::string* out_hex, std::string* error);

// Builds or reuses the plan's derived disc under <mods_root>/cache from the stock image at
// disc_path; *out_path is the image to mount, empty when the plan has none.
bool materialize_derived_disc(const std::filesystem::path& mods_root, const std::filesystem::path& disc_path,
                              const ModResolution& plan, std::filesystem::path* out_path, std::string* error);

// Removes the temporaries "<fingerprint>.tmp.<pid>" under <mods_root>/cache of builds whose
// process is gone (a runtime killed with SIGKILL mid-build); called once at start-up.
void remove_stale_derived_disc_temporaries(const std::filesystem::path& mods_root);

}  // namespace KrovanethV4
