// Disc identity. The track table comes from a reader on the image to mount; everything else for
// raw images (cue sheets included) reads the data file directly, raw sector headers and all, so
// the serial scan and the CRC-32 see the file exactly as it is stored.
#include "disc/disc_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "base/user_file.h"
#include "base/psx_sha256.h"
#include "disc/cue_sheet.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"

namespace KrovanethV4 {

namespace {

namespace fs = std::filesystem;

// Caps the serial scan of a raw image at its first 16 MiB. The CHD limit below covers the same
// amount of user data: 8,192 sectors of 2,048 bytes are 16 MiB as well.
constexpr size_t kScanBytes = 16u << 20;
constexpr uint32_t kChdScanSectors = 8192;
constexpr size_t kCrcChunk = 1u << 20;
constexpr size_t kBootPathCap = 33;
// The primary volume descriptor sits in sector 16. In a raw image that is byte 16 * 2352 = 37,632,
// plus 24 for the 12 sync bytes, 4 header bytes and 8 subheader bytes of a Mode 2 sector: 37,656.
// A cooked image has no such bytes, so it starts at 32,768.
constexpr uint64_t kRawDescriptorOffset = 16 * 2352 + 24;
constexpr uint64_t kCookedDescriptorOffset = 16 * 2048;

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_primary_descriptor(const uint8_t* d) { return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1; }

// The identifier is a fixed field of 32 bytes padded at the end, so trailing spaces and tabs are
// cut. A field of blanks alone gives an empty string.
std::string descriptor_volume_id(const uint8_t* d) {
    std::string id(reinterpret_cast<const char*>(d + 40), 32);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
    return id;
}

// Finds the first "cdrom:" tag, in any letter case, whose file name reduces to four letters and
// five digits. For "cdrom:\SLUS_012.34;1" the path stops at the semicolon, punctuation is dropped
// to leave SLUS01234, and the result is "SLUS-01234". A tag followed by another kind of name is
// passed over and the scan goes on; empty when none fits.
std::string scan_boot_serial(const uint8_t* buf, size_t len) {
    static constexpr char kTag[] = "cdrom:";
    constexpr size_t kTagLen = 6;
    if (len < kTagLen + 1) return {};
    // Stopping while at least one byte follows the tag keeps every buf[start + k] inside the
    // buffer.
    for (size_t start = 0; start + kTagLen < len; ++start) {
        bool match = true;
        for (size_t k = 0; k < kTagLen && match; ++k) match = ascii_upper(char(buf[start + k])) == ascii_upper(kTag[k]);
        if (!match) continue;

        size_t pos = start + kTagLen;
        while (pos < len && (buf[pos] == '\\' || buf[pos] == '/')) ++pos;
        std::string path;
        // The cap bounds what is collected when the tag is followed by bytes with no terminator,
        // as can happen in binary data.
        while (pos < len && path.size() < kBootPathCap) {
            char c = char(buf[pos]);
            if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            path.push_back(c);
            ++pos;
        }
        // Only the last path component can hold the serial; folder names would otherwise put their
        // letters in front of it.
        size_t slash = path.find_last_of("\\/");
        if (slash != std::string::npos) path.erase(0, slash + 1);
        std::string name;
        for (char c : path)
            if (is_alpha(c) || is_digit(c)) name.push_back(ascii_upper(c));

        if (name.size() >= 9 && std::all_of(name.begin(), name.begin() + 4, is_alpha) &&
            std::all_of(name.begin() + 4, name.begin() + 9, is_digit))
            return name.substr(0, 4) + "-" + name.substr(4, 5);
    }
    return {};
}

// Looks at the first four characters only, in any letter case, so the digits are not checked. A
// serial that is too short or has an unlisted prefix gives an empty region.
std::string region_from_serial(const std::string& serial) {
    if (serial.size() < 4) return {};
    std::string prefix = ascii_upper_copy(std::string_view(serial).substr(0, 4));
    static const struct {
        const char* prefix;
        const char* region;
    } kRegions[] = {
        {"SCUS", "NTSC-U"}, {"SLUS", "NTSC-U"}, {"LSP9", "NTSC-U"}, {"SCES", "PAL"},    {"SLES", "PAL"},
        {"SCED", "PAL"},    {"SLED", "PAL"},    {"SCPS", "NTSC-J"}, {"SLPS", "NTSC-J"}, {"SLPM", "NTSC-J"},
        {"SCPM", "NTSC-J"}, {"ESPM", "NTSC-J"},
    };
    for (const auto& r : kRegions)
        if (prefix == r.prefix) return r.region;
    return {};
}

bool buffer_contains(const std::vector<uint8_t>& buf, const std::string& needle) {
    // std::search finds an empty needle at the very start, which would count as a match in any
    // buffer that holds data.
    if (needle.empty()) return false;
    return std::search(buf.begin(), buf.end(), needle.begin(), needle.end()) != buf.end();
}

// The expected serial is confirmed by its own text, by its boot-file form (ABCD-12345 is the file
// ABCD_123.45 on the disc), or by the serial the boot line gave.
void serial_test(DiscIdentity& id, const std::vector<uint8_t>& buf, const std::string& expected) {
    std::string e = ascii_upper_copy(expected);
    // Only a ten-character serial with its dash at index 4 is rewritten: SLUS-01234 splits into
    // SLUS, 012 and 34 and becomes SLUS_012.34. Any other shape is searched for as it stands.
    std::string f = (e.size() == 10 && e[4] == '-') ? e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2) : e;
    id.serial_match = buffer_contains(buf, e) || buffer_contains(buf, f) || (!id.serial.empty() && id.serial == e);
}

void take_serial(DiscIdentity& id, const std::vector<uint8_t>& buf, const std::string& expected) {
    // The scan result must be stored before serial_test runs, because the test also compares
    // id.serial with the expected serial.
    id.serial = scan_boot_serial(buf.data(), buf.size());
    if (id.serial_expected) serial_test(id, buf, expected);
}

void take_region(DiscIdentity& id, const std::string& expected) {
    // Without a serial from the disc, the region comes from the expected serial, so a filled
    // region does not prove that the disc was recognised.
    id.region = region_from_serial(id.serial.empty() ? expected : id.serial);
}

// Hashes a text form of the track table: track count, lead-out, then each track's audio flag,
// start and pregap. The result is compared as a string with a required fingerprint, so a change to
// this text, its order or the hex digits' lower case makes stored fingerprints stop matching.
std::string toc_fingerprint(const PS1::ISOReader& reader, int32_t track_count, uint32_t leadout) {
    std::string text = "krovaneth-toc-v1\ntracks=" + std::to_string(track_count) + "\nleadout=" +
                       std::to_string(leadout) + "\n";
    for (int32_t i = 1; i <= track_count; ++i) {
        text += "t=" + std::to_string(i) + ",a=" + (reader.TrackIsAudio(i) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(i)) + ",pregap=" + std::to_string(reader.TrackPregapLBA(i)) +
                "\n";
    }
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return hex;
}

void inspect_toc(DiscIdentity& id, const fs::path& mount_path) {
    PS1::ISOReader reader;
    if (!reader.Open(mount_path.string())) {
        id.toc_opened = false;
        // An earlier error is kept. identify_raw or identify_chd may still replace this one with a
        // more specific reason.
        if (id.error.empty())
            id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        return;
    }
    id.toc_opened = true;
    // The count is raised to at least 1, so the fingerprint text always describes track 1.
    id.track_count = std::max<int32_t>(1, int32_t(reader.TrackCount()));
    id.leadout_lba = reader.GetSectorCount();
    id.toc_fingerprint = toc_fingerprint(reader, id.track_count, id.leadout_lba);
}

void identify_chd(DiscIdentity& id, const fs::path& mount_path, const std::string& expected, uint32_t expected_crc,
                  bool compute_crc) {
    PS1::ISOReader reader;
    if (!reader.Open(mount_path.string())) {
        id.error = "Could not open or decode the CHD disc image.";
        return;
    }
    id.readable = true;
    uint8_t sector[PS1::kSectorUserBytes];
    // ReadSector delivers user bytes, so sector 16 can be checked directly, without the two file
    // offsets that identify_raw has to try.
    if (!reader.ReadSector(16, sector) || !is_primary_descriptor(sector)) {
        id.error = "No ISO9660 CD001 header was found in the CHD data track.";
        take_region(id, expected);
        return;
    }
    id.iso9660 = true;
    id.volume_id = descriptor_volume_id(sector);

    // A short image is scanned whole; a longer one up to 8,192 sectors. One failed sector ends the
    // scan, and no serial is then taken from the partial buffer.
    uint32_t n = std::min(reader.GetSectorCount(), kChdScanSectors);
    std::vector<uint8_t> buf(size_t(n) * PS1::kSectorUserBytes);
    bool scanned = true;
    for (uint32_t lba = 0; lba < n && scanned; ++lba) scanned = reader.ReadSector(lba, buf.data() + size_t(lba) * PS1::kSectorUserBytes);
    if (scanned)
        take_serial(id, buf, expected);
    else
        id.error = "The CHD header is present, but its data track could not be scanned.";
    take_region(id, expected);

    if (!compute_crc) return;
    // CRC-32 starts from all ones and is inverted at the end, so the register is carried through
    // the sectors and only the final value is stored.
    uint32_t reg = 0xFFFFFFFFu;
    uint8_t raw[PS1::kSectorRawBytes];
    for (uint32_t lba = 0; lba < reader.GetSectorCount(); ++lba) {
        if (!reader.ReadRawSector(lba, raw)) {
            id.crc_computed = false;
            id.error = "The CHD opened, but a raw sector could not be decoded.";
            return;
        }
        reg = crc32_update(reg, raw, sizeof raw);
    }
    id.crc32 = reader.GetSectorCount() ? ~reg : 0;
    id.crc_computed = true;
    // A match is reported only when the caller asked for the check; otherwise the CRC is still
    // stored but crc_match is false.
    id.crc_match = id.crc_check && id.crc32 == expected_crc;
}

// Reads exactly n bytes at offset; false on a short read or an error.
bool read_at(int fd, uint64_t offset, void* dst, size_t n) {
    // pread may return fewer bytes than asked, so the loop continues from what has arrived. It
    // leaves the descriptor's file position alone, so probes, scan and CRC can read in any order.
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, static_cast<char*>(dst) + got, n - got, off_t(offset + got));
        // An interrupted call has transferred nothing and is simply repeated. A return of 0 means
        // the end of the file, which is a failure here because n bytes were required.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

bool probe_descriptor(int fd, uint64_t offset, uint8_t* out) {
    return read_at(fd, offset, out, PS1::kSectorUserBytes) && is_primary_descriptor(out);
}

// Works on the data file in steps: open, find the descriptor, scan for the serial, then run the
// optional CRC. Netplay expectations are applied on every way out, since they depend on the track
// table read earlier and not on whether this file could be read.
void identify_raw(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected, uint32_t expected_crc,
                  bool compute_crc, const NetplayDiscExpect* expect) {
    // When resolution found nothing mountable, data_path is still the requested cue sheet; its
    // text is no disc image, and the resolution's sentence says what is wrong.
    bool nothing_mountable = !res.message.empty() && !res.bin_fallback && !res.cue_substituted;
    std::string why;
    const int fd = nothing_mountable ? -1 : user_file_open(res.data_path.c_str(), USER_FILE_REGULAR, 0, &why);
    if (fd < 0) {
        // A folder, a name too long, a link that leads nowhere or a file it may not read is said as
        // such; a missing one plainly.
        bool plain = nothing_mountable || errno == ENOENT;
        std::error_code ec;
        // Opening a dangling link gives ENOENT just like a missing file. symlink_status looks at
        // the link itself, which tells the two apart and lets the message name the target.
        if (!nothing_mountable && errno == ENOENT && fs::is_symlink(fs::symlink_status(res.data_path, ec))) {
            why = res.data_path.string() + ": is a symbolic link to " + fs::read_symlink(res.data_path, ec).string() +
                  ", which does not exist";
            plain = false;
        }
        id.error = !res.message.empty() ? res.message
                   : plain              ? "Could not open the disc image or its CUE-referenced BIN file."
                                        : "Could not open the disc image or its CUE-referenced BIN file: " + why + ".";
        if (expect)
            apply_netplay_disc_expect(id, *expect);
        else if (!id.toc_opened)
            id.netplay_ok = false;
        return;
    }
    id.readable = true;
    struct stat st;
    // A failed fstat counts as size 0, which skips both probes and ends in the missing-header
    // error.
    const uint64_t size = fstat(fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;

    uint8_t sector[PS1::kSectorUserBytes];
    bool found = false;
    // The raw descriptor ends at 37,656 + 2,048 = 39,704, so a file needs at least that size for
    // the raw probe. The cooked one ends at 32,768 + 2,048 = 34,816; a file between the two sizes
    // gets only the cooked probe.
    if (size > 39703)
        found = probe_descriptor(fd, kRawDescriptorOffset, sector) || probe_descriptor(fd, kCookedDescriptorOffset, sector);
    else if (size >= 34816)
        found = probe_descriptor(fd, kCookedDescriptorOffset, sector);
    if (!found) {
        close(fd);
        id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        take_region(id, expected);
        if (expect) apply_netplay_disc_expect(id, *expect);
        return;
    }
    id.iso9660 = true;
    id.volume_id = descriptor_volume_id(sector);

    // Sized to the file when that is under 16 MiB, because read_at fails unless it can fill the
    // whole buffer.
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(size, kScanBytes)));
    if (read_at(fd, 0, buf.data(), buf.size()))
        take_serial(id, buf, expected);
    else
        id.error = "The ISO header is present, but the image could not be scanned.";
    take_region(id, expected);

    // The CRC covers the data file alone, from its first byte and with raw sector headers
    // included; other BIN files of a cue sheet do not enter it.
    if (compute_crc) {
        std::vector<char> chunk(kCrcChunk);
        uint32_t reg = 0xFFFFFFFFu;
        for (uint64_t at = 0;;) {
            const ssize_t got = pread(fd, chunk.data(), chunk.size(), off_t(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            reg = crc32_update(reg, chunk.data(), uint64_t(got));
            at += uint64_t(got);
        }
        id.crc32 = ~reg;
        id.crc_computed = true;
        id.crc_match = id.crc_check && id.crc32 == expected_crc;
    }
    close(fd);
    if (expect) apply_netplay_disc_expect(id, *expect);
}

}  // namespace

// Judges the disc from fields already filled in: toc_opened, cue_mounted, bin_fallback,
// track_count, leadout_lba and toc_fingerprint. The first failed condition supplies the message,
// and passing them all returns early with netplay_ok true. The TOC test comes first because the
// later values mean nothing without an opened track table. A required track count below 1, an
// unset lead-out or an empty fingerprint skips that condition.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
    id.netplay_ok = true;
    id.netplay_message.clear();
    char text[160];
    if (!id.toc_opened) {
        id.netplay_message = "Disc TOC could not be opened for netplay.";
    } else if (expect.require_cue && !(id.cue_mounted && !id.bin_fallback)) {
        id.netplay_message = "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (expect.required_tracks >= 1 && expect.required_tracks != id.track_count) {
        std::snprintf(text, sizeof text, "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      int(id.track_count), int(expect.required_tracks));
        id.netplay_message = text;
    } else if (expect.has_required_leadout_lba && id.leadout_lba != expect.required_leadout_lba) {
        std::snprintf(text, sizeof text, "Disc lead-out LBA %u != required %u.", unsigned(id.leadout_lba),
                      unsigned(expect.required_leadout_lba));
        id.netplay_message = text;
    } else if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint) {
        id.netplay_message = "Disc TOC fingerprint does not match this build's required dump.";
    } else {
        return;
    }
    id.netplay_ok = false;
}

// check_crc and compute_crc are separate: the second decides whether the image is read through for
// its CRC, the first whether the result may count as a match.
DiscIdentity identify_disc(const fs::path& disc_path, const std::string& expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
    DiscIdentity id;
    id.crc_check = check_crc;
    id.serial_expected = !expected_serial.empty();

    // Nothing is read from a disc that is no plain file: the first read could wait for ever.
    id.error = disc_special_file_refusal(disc_path);
    if (!id.error.empty()) {
        id.netplay_ok = false;
        return id;
    }
    DiscPathResolution res = resolve_disc_path(disc_path);
    // These flags and the inspect_toc results must be in place before identify_raw, which hands id
    // to the netplay test.
    id.cue_mounted = res.cue_mounted;
    id.bin_fallback = res.bin_fallback;
    id.cue_substituted = res.cue_substituted;

    inspect_toc(id, res.mount_path);

    // The mounted path decides, not the requested one, since resolution may lead to a different
    // file.
    if (path_has_extension_ci(res.mount_path, ".chd"))
        identify_chd(id, res.mount_path, expected_serial, expected_crc, compute_crc);
    else
        identify_raw(id, res, expected_serial, expected_crc, compute_crc, expect);
    return id;
}

}  // namespace KrovanethV4
