// Disc identity: what the chosen disc image is. One call resolves the path, opens the image for
// its track table (whose SHA-256 fingerprint netplay peers compare), looks for the ISO 9660
// volume descriptor, finds the boot serial in the first 16 MiB (the BOOT line of SYSTEM.CNF),
// derives the region, optionally computes the CRC-32 of the data file, and checks the game's
// netplay disc expectation. Works on files only, keeps nothing between calls, never throws for a
// bad or missing image: every problem ends up as flags and a message in the record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace KrovanethV4 {

struct DiscIdentity {
    bool readable = false;         // the image (CHD) or its data file could be opened
    bool iso9660 = false;          // a primary volume descriptor was found
    std::string volume_id;         // its identifier, trailing spaces and tabs removed
    std::string serial;            // AAAA-NNNNN or empty
    std::string region;            // "NTSC-U", "PAL", "NTSC-J" or empty
    bool serial_expected = false;
    bool serial_match = false;
    bool crc_computed = false;
    uint32_t crc32 = 0;
    bool crc_check = false;
    bool crc_match = false;
    bool cue_mounted = false;
    bool bin_fallback = false;
    bool cue_substituted = false;
    bool toc_opened = false;
    int32_t track_count = 0;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;   // 64 lower-case hex digits, or empty
    bool netplay_ok = true;
    std::string netplay_message;
    std::string error;             // the last problem met; empty when none
};

struct NetplayDiscExpect {
    bool require_cue = false;
    int32_t required_tracks = 0;   // 0 or less: any
    bool has_required_leadout_lba = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;  // empty: any
};

DiscIdentity identify_disc(const std::filesystem::path& disc_path, const std::string& expected_serial,
                           uint32_t expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect* expect);

// Sets netplay_ok and netplay_message from the first expectation rule the identity breaks.
void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);

}  // namespace KrovanethV4
