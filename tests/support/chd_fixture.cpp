// CHD fixtures: source discs written as cue sheets and BIN files, CHD files from chdman or from
// our own small v5 writer.
#include "tests/support/chd_fixture.h"

#include <zstd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "disc/chd_cd_sector.h"
#include "disc/chd_file.h"
#include "tests/support/child_output.h"
#include "tests/support/iso9660_writer.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Reset for every disc, so that a disc's bytes do not depend on what was written before it.
uint64_t s_noise = 0;

// A xorshift generator: a state of zero would stay zero for good, so cooked_data_track must seed
// it before the first call.
uint8_t noise_byte() {
    s_noise ^= s_noise << 13;
    s_noise ^= s_noise >> 7;
    s_noise ^= s_noise << 17;
    return uint8_t(s_noise >> 24);
}

void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

void write_text(const fs::path& p, const std::string& text) {
    write_bytes(p, std::vector<uint8_t>(text.begin(), text.end()));
}

// An ISO 9660 image with a boot line, padded to `sectors` with runs of 6 patterned and 3 random
// sectors.
std::vector<uint8_t> cooked_data_track(uint32_t sectors) {
    // The audio track's noise carries on from the state this track leaves, so the order in which
    // the tracks are built is part of the disc's bytes.
    s_noise = 0x2545F4914F6CDD1Dull;
    IsoImageSpec spec;
    spec.volume_id = "CHD_TEST";
    spec.files.push_back({"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\ABCD_123.45;1\r\nTCB = 4\r\n")});
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    spec.files.push_back({"DATA/FILE.BIN", data});
    std::vector<uint8_t> cooked = build_iso9660(spec).cooked;
    for (uint32_t s = uint32_t(cooked.size() / 2048); s < sectors; ++s) {
        size_t at = cooked.size();
        cooked.resize(at + 2048);
        // Sectors 15, 16 and 17 are random, for example, as 15 % 9 is 6. A patterned sector holds
        // runs of 16 equal bytes: sector 30 begins with 30 * 13 = 390, cut to 0x86.
        bool random = s % 9 >= 6;
        for (size_t i = 0; i < 2048; ++i) cooked[at + i] = random ? noise_byte() : uint8_t((s * 13 + i / 16) & 0xFF);
    }
    // Takes effect when the ISO image alone is longer than the track asked for, which then loses
    // its tail.
    cooked.resize(size_t(sectors) * 2048);
    return cooked;
}

}  // namespace

// Writes one BIN file per track and returns both tracks joined in image, for comparison with what
// is read back. The audio file includes its pregap, so image holds data_sectors + 150 +
// audio_sectors sectors.
ChdSourceDisc write_mode2_audio_disc(const fs::path& dir, const std::string& stem, uint32_t data_sectors,
                                     uint32_t audio_sectors) {
    ChdSourceDisc disc;
    disc.data_sectors = data_sectors;
    std::vector<uint8_t> data = iso_cooked_to_raw(cooked_data_track(data_sectors));

    // The 150 sectors are two seconds at 75 sectors a second, which is why the cue sheet puts
    // INDEX 01 of track 2 at 00:02:00.
    const uint32_t audio_total = 150 + audio_sectors;
    std::vector<uint8_t> audio(size_t(audio_total) * 2352);
    for (uint32_t s = 0; s < audio_total; ++s) {
        uint8_t* sector = &audio[size_t(s) * 2352];
        // The kind changes every 40 sectors, counted from the start of the pregap. Sectors 150 to
        // 159 are quiet (150 / 40 = 3, remainder 0), 160 to 199 are tone and 200 to 239 noise.
        int run = (s / 40) % 3;  // quiet, tone, noise
        for (size_t i = 0; i < 2352; i += 2) {
            int16_t v = 0;
            if (s < 150 || run == 0) v = int16_t((i / 2) % 5) - 2;
            else if (run == 1) v = int16_t(((i / 2 + s * 588) % 200) * 300 - 30000);
            else v = int16_t(noise_byte() << 8 | noise_byte());
            // BIN audio is little-endian, so the low byte goes first; chd_frames_hunk swaps the
            // pairs for the CHD side.
            sector[i] = uint8_t(v);
            sector[i + 1] = uint8_t(uint16_t(v) >> 8);
        }
    }
    write_bytes(dir / (stem + " (Track 1).bin"), data);
    write_bytes(dir / (stem + " (Track 2).bin"), audio);
    disc.cue = dir / (stem + ".cue");
    write_text(disc.cue, "FILE \"" + stem + " (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                         "FILE \"" + stem + " (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                         "    INDEX 01 00:02:00\n");
    // The move empties data, so it has to come after the track was written to its file.
    disc.image = std::move(data);
    disc.image.insert(disc.image.end(), audio.begin(), audio.end());
    return disc;
}

// Expands each 2,048-byte sector to a raw Mode 1 sector numbered from 0, and keeps the raw bytes
// in image as well as in the BIN file.
ChdSourceDisc write_mode1_disc(const fs::path& dir, const std::string& stem, uint32_t sectors) {
    ChdSourceDisc disc;
    disc.data_sectors = sectors;
    std::vector<uint8_t> cooked = cooked_data_track(sectors);
    disc.image.resize(size_t(sectors) * 2352);
    for (uint32_t s = 0; s < sectors; ++s)
        PS1::cd_sector_build_mode1(s, &cooked[size_t(s) * 2048], &disc.image[size_t(s) * 2352]);
    write_bytes(dir / (stem + ".bin"), disc.image);
    disc.cue = dir / (stem + ".cue");
    write_text(disc.cue, "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    return disc;
}

bool chdman_createcd(const fs::path& cue, const fs::path& chd, const std::string& codecs) {
    std::vector<std::string> argv = {"chdman", "createcd", "-f", "-i", cue.string(), "-o", chd.string()};
    // Without -c chdman picks its own default codecs.
    if (!codecs.empty()) {
        argv.push_back("-c");
        argv.push_back(codecs);
    }
    std::string ignored;
    // chdman 0.251 writes some small CHDs whose map fails its own check; its verify catches them.
    return run_and_capture_stdout(argv, &ignored) && fs::exists(chd) &&
           run_and_capture_stdout({"chdman", "verify", "-i", chd.string()}, &ignored);
}

ChdSourceDisc write_cooked_disc(const fs::path& dir, const std::string& stem, const ChdCookedLayout& layout) {
    ChdSourceDisc disc;
    disc.data_sectors = kChdCookedSectors;
    disc.image.resize(size_t(kChdCookedSectors) * layout.payload);
    // The second term shifts the pattern by one per sector. With a payload of 2048 the first term
    // alone would repeat in every sector, as 2048 * 11 is a multiple of 256.
    for (size_t i = 0; i < disc.image.size(); ++i) disc.image[i] = uint8_t(i * 11 + i / layout.payload);
    write_bytes(dir / (stem + ".bin"), disc.image);
    disc.cue = dir / (stem + ".cue");
    write_text(disc.cue, "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 " + layout.cue_type + "\n    INDEX 01 00:00:00\n");
    return disc;
}

std::string chd_fixture_codec_file(const std::string& codecs) {
    return "game-" + (codecs.empty() ? std::string("default") : codecs) + ".chd";
}

std::string chd_fixture_cooked_file(const ChdCookedLayout& layout) {
    std::string name = std::string("cooked-") + layout.cue_type + ".chd";
    // A slash in the cue type would be taken for a folder: MODE1/2048 becomes
    // cooked-MODE1_2048.chd.
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

// Marker file whose presence says that the whole set was made.
static constexpr const char* kSetComplete = "complete";

bool chd_fixture_set_make(const fs::path& dir, std::string* error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The marker goes first and is written again last, so a run that stops halfway leaves a folder
    // that does not pass for a finished set.
    fs::remove(dir / kSetComplete, ec);
    auto make = [&](const ChdSourceDisc& disc, const std::string& name, const std::string& codecs) {
        if (chdman_createcd(disc.cue, dir / name, codecs)) return true;
        if (error) *error = "chdman createcd failed for " + name;
        return false;
    };
    // One source disc serves all the codec lists, so those CHD files differ in compression and not
    // in content.
    const ChdSourceDisc game = write_mode2_audio_disc(dir, "game");
    for (const char* codecs : kChdFixtureCodecs)
        if (!make(game, chd_fixture_codec_file(codecs), codecs)) return false;
    if (!make(write_mode1_disc(dir, "mode1"), "mode1.chd", "")) return false;
    if (!make(write_mode2_audio_disc(dir, "seed", 72, 40), "seed.chd", "")) return false;
    for (const ChdCookedLayout& layout : kChdCookedLayouts) {
        const std::string name = chd_fixture_cooked_file(layout);
        // Cutting the four characters of ".chd" gives the stem for the BIN and cue files.
        if (!make(write_cooked_disc(dir, name.substr(0, name.size() - 4), layout), name, "")) return false;
    }
    write_text(dir / kSetComplete, "");
    return true;
}

// The shared set when the build made it, else one made here for the rest of the process.
static const fs::path& chd_fixture_set_dir() {
    // Worked out once per process. A set that could not be made is remembered as an empty path,
    // and later calls do not try again.
    static const fs::path dir = [] {
#ifdef PSX_CHD_FIXTURE_DIR
        const fs::path shared = PSX_CHD_FIXTURE_DIR;
        std::error_code ec;
        if (fs::exists(shared / kSetComplete, ec)) return shared;
#endif
        // Static, so the folder's owner outlives this lambda and the path handed out stays good.
        static TempDir own;
        return chd_fixture_set_make(own.path(), nullptr) ? own.path() : fs::path();
    }();
    return dir;
}

// Returns an empty path when there is no set; otherwise the name is joined to the folder without a
// check that the file exists.
fs::path chd_fixture_set_file(const std::string& name) {
    const fs::path& dir = chd_fixture_set_dir();
    return dir.empty() ? fs::path() : dir / name;
}

std::string chd_track_text(int track, const std::string& type, int frames, int pregap, const std::string& pregap_type) {
    return "TRACK:" + std::to_string(track) + " TYPE:" + type + " SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
           " PREGAP:" + std::to_string(pregap) + " PGTYPE:" + pregap_type + " PGSUB:NONE POSTGAP:0";
}

// Lays sectors out as CHD frames of 2,448 bytes: 2,352 of sector data and 96 of subcode, which
// stays zero. Audio samples are swapped to big-endian, the order CHD stores them in.
std::vector<uint8_t> chd_frames_hunk(const std::vector<uint8_t>& sectors, uint32_t first_sector, uint32_t frames,
                                     bool audio) {
    std::vector<uint8_t> hunk(size_t(frames) * 2448, 0);
    for (uint32_t f = 0; f < frames; ++f) {
        size_t from = size_t(first_sector + f) * 2352;
        // Frames past the end of the sectors stay zero, so a short last hunk still has its full
        // size.
        if (from + 2352 > sectors.size()) break;
        std::memcpy(&hunk[size_t(f) * 2448], &sectors[from], 2352);
        if (audio)
            for (size_t i = 0; i < 2352; i += 2) std::swap(hunk[size_t(f) * 2448 + i], hunk[size_t(f) * 2448 + i + 1]);
    }
    return hunk;
}

namespace {

// Writes the low bytes of v, highest first, over space that must already exist: 124 in 4 bytes
// becomes 00 00 00 7C.
void put_be(std::vector<uint8_t>& out, size_t at, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[at + size_t(i)] = uint8_t(v);
}

// Packs values with the highest bit first: 5 and then 1, each in 4 bits, make the byte 0x51.
// Unused bits of the last byte stay zero.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t bit = 0;
    void put(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i, ++bit) {
            if (bit / 8 >= bytes.size()) bytes.push_back(0);
            if ((value >> i) & 1) bytes[bit / 8] |= uint8_t(0x80 >> (bit % 8));
        }
    }
};

}  // namespace

// Builds the file in the order header, metadata, hunk data, map. The header is laid down first as
// 124 zero bytes, and offsets are filled in as each part's place becomes known. The hash fields
// from byte 64 on stay zero.
std::vector<uint8_t> chd_write_v5(const ChdWriteSpec& spec) {
    std::vector<uint8_t> file(124, 0);
    std::memcpy(file.data(), "MComprHD", 8);
    put_be(file, 8, 124, 4);
    put_be(file, 12, 5, 4);
    for (int i = 0; i < 4; ++i) put_be(file, 16 + 4 * size_t(i), spec.compressors[i], 4);
    // A logical size of zero in the spec means whole hunks; a spec sets it when the disc's size is
    // to be something else.
    uint64_t logical = spec.logical_bytes ? spec.logical_bytes : uint64_t(spec.hunks.size()) * spec.hunk_bytes;
    put_be(file, 32, logical, 8);
    put_be(file, 56, spec.hunk_bytes, 4);
    put_be(file, 60, spec.unit_bytes, 4);

    // Metadata chain, each entry pointing at the next.
    put_be(file, 48, spec.tracks.empty() ? 0 : file.size(), 8);
    for (size_t t = 0; t < spec.tracks.size(); ++t) {
        size_t at = file.size();
        // The length counts the text's closing zero byte, which the resize supplies.
        size_t length = spec.tracks[t].size() + 1;
        file.resize(at + 16 + length, 0);
        put_be(file, at, 0x43485432, 4);  // CHT2
        file[at + 4] = 0x01;
        put_be(file, at + 5, length, 3);
        std::memcpy(&file[at + 16], spec.tracks[t].data(), spec.tracks[t].size());
        // After the resize the file's end is where the next entry will start. The last entry keeps
        // a next offset of zero, which ends the chain.
        if (t + 1 < spec.tracks.size()) put_be(file, at + 8, file.size(), 8);
    }

    const uint64_t first_offset = file.size();
    // Payloads lie back to back in hunk order, which lets the map derive each offset by adding
    // lengths. A self hunk stores nothing.
    for (const ChdHunkSpec& h : spec.hunks)
        if (h.kind != ChdHunkSpec::self) file.insert(file.end(), h.payload.begin(), h.payload.end());

    BitWriter bits;
    for (int i = 0; i < 16; ++i) bits.put(4, 4);  // every type a 4-bit code: the code is the type
    // The types of all hunks come before any length or CRC, hence two passes over the hunks.
    // Values 0 to 3 name a compressor slot, 4 is stored and 5 is a copy of another hunk.
    for (const ChdHunkSpec& h : spec.hunks)
        bits.put(h.kind == ChdHunkSpec::codec ? h.codec_index : h.kind == ChdHunkSpec::none ? 4 : 5, 4);
    std::vector<uint8_t> records;  // the decoded map, which its CRC covers
    uint64_t offset = first_offset;
    for (const ChdHunkSpec& h : spec.hunks) {
        // A decoded record is the type in 1 byte, the length in 3, the offset in 6 and the CRC in
        // 2, all big-endian.
        uint8_t r[12] = {};
        uint64_t length = 0, where = offset;
        if (h.kind == ChdHunkSpec::codec) {
            r[0] = h.codec_index;
            length = h.payload.size();
            bits.put(length, 24);
            bits.put(h.crc, 16);
        } else if (h.kind == ChdHunkSpec::none) {
            r[0] = 4;
            // The length of a stored hunk is not written, as a reader takes it to be the hunk
            // size. Its payload must therefore be exactly hunk_bytes long, or the offsets of later
            // hunks would be wrong.
            length = spec.hunk_bytes;
            bits.put(h.crc, 16);
        } else {
            r[0] = 5;
            where = h.self_hunk;
            // A copy has the number of its source hunk in the offset field; its length and CRC
            // stay zero in the record.
            bits.put(h.self_hunk, 24);
        }
        if (h.kind != ChdHunkSpec::self) {
            for (int i = 0; i < 3; ++i) r[1 + i] = uint8_t(length >> (16 - 8 * i));
            for (int i = 0; i < 6; ++i) r[4 + i] = uint8_t(where >> (40 - 8 * i));
            r[10] = uint8_t(h.crc >> 8);
            r[11] = uint8_t(h.crc);
            offset += length;
        } else {
            for (int i = 0; i < 6; ++i) r[4 + i] = uint8_t(where >> (40 - 8 * i));
        }
        records.insert(records.end(), r, r + sizeof r);
    }

    size_t map_at = file.size();
    put_be(file, 40, map_at, 8);
    // The map's own 16-byte header: packed size in 4 bytes, first offset in 6, CRC in 2, three bit
    // widths and one byte left zero.
    file.resize(map_at + 16, 0);
    put_be(file, map_at, bits.bytes.size(), 4);
    put_be(file, map_at + 4, first_offset, 6);
    put_be(file, map_at + 10, PS1::chd_crc16(records.data(), records.size()), 2);
    // The widths must match the 24-bit puts above, or a reader would lose its place in the bit
    // stream.
    file[map_at + 12] = 24;  // length bits
    file[map_at + 13] = 24;  // self bits
    file[map_at + 14] = 0;   // parent bits
    file.insert(file.end(), bits.bytes.begin(), bits.bytes.end());
    return file;
}

// Packs a hunk as the CD zstd codec does: a bitmap with one bit per frame, the packed sector
// data's length, that data, then the packed subcode, which runs to the end. A set bit in drop_ecc
// clears that frame's sync and ECC, which a reader has to rebuild; 0x05 does so for frames 0 and
// 2.
std::vector<uint8_t> chd_cd_zstd_hunk(const std::vector<uint8_t>& hunk, uint32_t frames, uint8_t drop_ecc) {
    std::vector<uint8_t> sectors(size_t(frames) * 2352), subcode(size_t(frames) * 96);
    for (uint32_t f = 0; f < frames; ++f) {
        std::memcpy(&sectors[size_t(f) * 2352], &hunk[size_t(f) * 2448], 2352);
        std::memcpy(&subcode[size_t(f) * 96], &hunk[size_t(f) * 2448 + 2352], 96);
        if (f < 8 && ((drop_ecc >> f) & 1)) {
            std::memset(&sectors[size_t(f) * 2352], 0, 12);
            // The ECC fills the last 276 bytes of a sector, as 2076 + 276 = 2352.
            std::memset(&sectors[size_t(f) * 2352 + 2076], 0, 276);
        }
    }
    auto pack = [](const std::vector<uint8_t>& in) {
        std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
        // The buffer starts at the worst-case size and is cut to what was really packed.
        out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
        return out;
    };
    std::vector<uint8_t> base = pack(sectors), sub = pack(subcode);
    // At least one frame is needed, since the first bitmap byte is written unconditionally; 4
    // frames take 1 byte.
    std::vector<uint8_t> out((frames + 7) / 8, 0);
    out[0] = drop_ecc;
    out.push_back(uint8_t(base.size() >> 8));
    out.push_back(uint8_t(base.size()));
    out.insert(out.end(), base.begin(), base.end());
    out.insert(out.end(), sub.begin(), sub.end());
    return out;
}

namespace {

ChdHunkSpec own_codec_hunk(const std::vector<uint8_t>& hunk, uint8_t drop_ecc) {
    ChdHunkSpec h;
    h.kind = ChdHunkSpec::codec;
    h.payload = chd_cd_zstd_hunk(hunk, kChdOwnFramesPerHunk, drop_ecc);
    // The CRC covers the hunk before its sync and ECC were dropped, so it matches only once a
    // reader has restored them.
    h.crc = PS1::chd_crc16(hunk.data(), hunk.size());
    return h;
}

ChdHunkSpec own_stored_hunk(const std::vector<uint8_t>& hunk) {
    ChdHunkSpec h;
    h.kind = ChdHunkSpec::none;
    h.payload = hunk;
    h.crc = PS1::chd_crc16(hunk.data(), hunk.size());
    return h;
}

}  // namespace

// Makes a disc of 16 Mode 1 sectors and 6 audio sectors in six hunks that cover compressed, stored
// and copied hunks, and returns the expected sectors beside the file.
ChdOwnDisc make_own_chd_disc() {
    const uint32_t hunk_bytes = kChdOwnFramesPerHunk * 2448;
    ChdOwnDisc d;
    d.sectors.resize(22 * 2352);
    uint8_t user[2048];
    for (uint32_t s = 0; s < 16; ++s) {
        // Sectors 8 to 11 repeat 0 to 3, built with the same sector number so that their headers
        // match too. That makes the third hunk equal to the first, as its self reference requires.
        uint32_t like = (s >= 8 && s < 12) ? s - 8 : s;
        for (int i = 0; i < 2048; ++i) user[i] = uint8_t(like * 29 + i / 7);
        PS1::cd_sector_build_mode1(like, user, &d.sectors[size_t(s) * 2352]);
    }
    for (size_t i = 16 * 2352; i < d.sectors.size(); ++i) d.sectors[i] = uint8_t(i * 5 + 0x12);

    d.spec.compressors[0] = PS1::kChdCodecCdZstd;
    d.spec.hunk_bytes = hunk_bytes;
    d.spec.tracks = {chd_track_text(1, "MODE1_RAW", 16), chd_track_text(2, "AUDIO", 6, 150, "AUDIO")};
    auto hunk = [&](uint32_t first, uint32_t frames, bool audio) {
        std::vector<uint8_t> h = chd_frames_hunk(d.sectors, first, frames, audio);
        // The last hunk has just two frames and is filled up with zeros, because a stored payload
        // must be a whole hunk.
        h.resize(hunk_bytes, 0);
        return h;
    };
    ChdHunkSpec copy;
    copy.kind = ChdHunkSpec::self;
    copy.self_hunk = 0;
    // The first hunk drops sync and ECC in all four frames, the fourth in frames 0 and 2 only. The
    // audio hunk drops nothing, as audio sectors have neither.
    d.spec.hunks = {own_codec_hunk(hunk(0, 4, false), 0x0F), own_stored_hunk(hunk(4, 4, false)), copy,
                    own_codec_hunk(hunk(12, 4, false), 0x05), own_codec_hunk(hunk(16, 4, true), 0),
                    own_stored_hunk(hunk(20, 2, true))};
    d.file = chd_write_v5(d.spec);
    uint64_t map_at = 0;
    // Reads the map's offset back from header bytes 40 to 47, where chd_write_v5 put it, so
    // callers can reach the map in the file.
    for (int i = 0; i < 8; ++i) map_at = map_at << 8 | d.file[40 + size_t(i)];
    d.map_at = size_t(map_at);
    return d;
}
