// CHD disc images: track metadata into spans and the track table, and sector reads through a
// one-hunk cache.
//
// Tracks follow each other in the LBA space without gaps, while in the file each track's frames
// start on a CHD frame number that is a multiple of 4. A pregap whose type starts with V is stored
// inside the track's FRAMES; any other pregap is not stored and reads as zeros.
#include "disc/chd_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "disc/chd_cd_sector.h"

namespace PS1 {

namespace {

// Maps a disc's LBAs to frames in the CHD and returns them as 2,352-byte sectors. chd_image_open
// turns the track metadata into spans, each a run of LBAs that is either stored from some CHD
// frame on or silent, and read_chd_raw looks an LBA up in them and copies from the cached hunk.
// Both work on one CHDState, whose buffer and cached hunk number change on reads. For tracks
// stored without sync and header, chd_frame_to_raw_sector can then rebuild the sector in place.
constexpr int kMaxTracks = 99;
constexpr size_t kMetadataText = 256;

// The position of a word is cast to CHDTrackMode, so this list must keep the order of that enum.
const char* const kModeWords[] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                  "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};

bool mode_from_word(const char* word, CHDTrackMode& mode) {
    for (size_t i = 0; i < sizeof kModeWords / sizeof kModeWords[0]; ++i) {
        if (std::strcmp(word, kModeWords[i]) == 0) {
            mode = CHDTrackMode(i);
            return true;
        }
    }
    return false;
}

// The text arrays hold 63 characters and a terminator, matching the %63s limits in the scans. The
// older entry form has no pregap fields, so pregap then stays 0.
struct TrackEntry {
    int number = 0;
    char type[64] = {};
    int frames = 0;
    int pregap = 0;
    char pregap_type[64] = {};
};

// The index-th track entry: CHT2 first, then the older CHTR. False with an empty error when there
// is no such entry, so the track list is complete.
bool read_track_entry(ChdFile& chd, uint32_t index, TrackEntry& t, std::string& error) {
    std::string data, ignored;
    char text[kMetadataText] = {};
    char subtype[64], pregap_sub[64];
    int postgap = 0;
    if (chd_get_metadata(chd, kChdMetaCdTrack2, index, data, ignored) == ChdMetadataResult::found) {
        // Copies at most 255 bytes into the zeroed buffer, so the text is terminated for sscanf
        // even if the stored entry is not.
        std::memcpy(text, data.data(), std::min(data.size(), kMetadataText - 1));
        if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                        &t.number, t.type, subtype, &t.frames, &t.pregap, t.pregap_type, pregap_sub, &postgap) != 8) {
            error = "malformed CD track metadata";
            return false;
        }
        return true;
    }
    ChdMetadataResult r = chd_get_metadata(chd, kChdMetaCdTrack, index, data, error);
    if (r == ChdMetadataResult::not_found) {
        error.clear();
        return false;
    }
    if (r == ChdMetadataResult::failed) return false;
    std::memcpy(text, data.data(), std::min(data.size(), kMetadataText - 1));
    if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &t.number, t.type, subtype, &t.frames) != 4) {
        error = "malformed CD track metadata";
        return false;
    }
    return true;
}

bool build_tracks(CHDState& s, std::vector<CDTrack>& tracks, std::string& error) {
    // Two positions advance separately: lba on the disc and chd_frame in the file. They drift
    // apart through pregaps that are not stored and through the padding after a track.
    uint64_t lba = 0, chd_frame = 0;
    for (int i = 0; i < kMaxTracks; ++i) {
        TrackEntry t;
        if (!read_track_entry(*s.chd, uint32_t(i), t, error)) {
            if (!error.empty()) return false;
            break;
        }
        CHDTrackMode mode;
        // Requires the numbers 1, 2, 3 and so on without gaps, and at least one frame.
        if (t.number != i + 1 || t.frames <= 0 || !mode_from_word(t.type, mode)) {
            error = "CD track metadata of track " + std::to_string(i + 1) + " is not valid";
            return false;
        }
        const uint64_t pregap_lba = lba;
        uint64_t data_lba = lba, start = lba;
        if (t.pregap > 0) {
            if (t.pregap_type[0] == 'V' || t.pregap_type[0] == 'v') {
                // The stored pregap is part of FRAMES, so only the track's start moves. At LBA 0
                // with FRAMES 1000 and PREGAP 150, the start is 150 and the next track begins at
                // 1000; unstored, the start is also 150 but the next begins at 1150. The minimum
                // keeps the start from passing the track's end.
                start = lba + uint64_t(std::min(t.pregap, t.frames));
            } else {
                s.spans.push_back(CHDSpan{uint32_t(lba), uint32_t(t.pregap), 0, mode, false});
                data_lba = start = lba + uint64_t(t.pregap);
            }
        }
        // LBAs are 32-bit; a table that runs past them describes no disc.
        if (data_lba + uint64_t(t.frames) > 0xFFFFFFFFull) {
            error = "CD track metadata runs past the LBA range";
            return false;
        }
        s.spans.push_back(CHDSpan{uint32_t(data_lba), uint32_t(t.frames), chd_frame, mode, true});
        tracks.push_back(CDTrack{t.number, mode == CHDTrackMode::AUDIO, uint32_t(start), uint32_t(pregap_lba)});
        lba = data_lba + uint64_t(t.frames);
        // Rounds up to the next multiple of 4: after 1,001 frames from 0 the next track is at CHD
        // frame 1004, while its LBA is 1001.
        chd_frame = (chd_frame + uint64_t(t.frames) + 3) / 4 * 4;
    }
    if (tracks.empty()) {
        error = "the CHD holds no CD track metadata";
        return false;
    }
    s.frame_count = uint32_t(lba);
    return true;
}

}  // namespace

// Clears both outputs first and fills them only at the end, so a failed open leaves no state and
// no tracks behind.
bool chd_image_open(const std::string& path, std::unique_ptr<CHDState>& state, std::vector<CDTrack>& tracks,
                    std::string& error) {
    state.reset();
    tracks.clear();
    auto s = std::make_unique<CHDState>();
    s->chd = chd_open(path, error);
    if (s->chd == nullptr) return false;
    const ChdHeader& h = chd_get_header(*s->chd);
    if (h.hunk_bytes == 0 || h.hunk_bytes % kChdFrameBytes != 0) {
        error = "CHD hunk size is not a whole number of CD frames";
        return false;
    }
    s->hunk_bytes = h.hunk_bytes;
    s->frames_per_hunk = h.hunk_bytes / kChdFrameBytes;
    s->hunk_buffer.resize(h.hunk_bytes);
    std::vector<CDTrack> built;
    if (!build_tracks(*s, built, error)) return false;
    state = std::move(s);
    tracks = std::move(built);
    return true;
}

bool read_chd_raw(CHDState& s, uint32_t lba, uint8_t* out, CHDTrackMode* mode_out) {
    const CHDSpan* span = nullptr;
    for (const CHDSpan& sp : s.spans) {
        // The first test keeps the unsigned subtraction from wrapping.
        if (lba >= sp.first_lba && lba - sp.first_lba < sp.frames) {
            span = &sp;
            break;
        }
    }
    if (span == nullptr) return false;
    if (mode_out) *mode_out = span->mode;
    if (!span->stored) {
        std::memset(out, 0, kChdSectorBytes);
        return true;
    }
    // With a span at LBA 1001 and CHD frame 1004, LBA 1011 is frame 1014; at 8 frames a hunk that
    // is hunk 126, frame 6, byte 14,688.
    const uint64_t frame = span->chd_frame + (lba - span->first_lba);
    const uint64_t hunk = frame / s.frames_per_hunk;
    const size_t offset = size_t(frame % s.frames_per_hunk) * kChdFrameBytes;
    if (hunk > 0xFFFFFFFFull || offset + kChdSectorBytes > s.hunk_buffer.size()) return false;
    if (int64_t(hunk) != s.cached_hunk) {
        if (!chd_read(*s.chd, uint32_t(hunk), s.hunk_buffer.data(), s.last_error)) {
            // A failed read may have overwritten the buffer, so the hunk cached before is gone
            // too.
            s.cached_hunk = -1;
            return false;
        }
        s.cached_hunk = int32_t(hunk);
    }
    std::memcpy(out, s.hunk_buffer.data() + offset, kChdSectorBytes);
    // CHD audio is big-endian. The swap is done on the caller's copy; done in the cache, a second
    // read of the same frame would swap it back.
    if (span->mode == CHDTrackMode::AUDIO)
        for (size_t i = 0; i + 1 < kChdSectorBytes; i += 2) std::swap(out[i], out[i + 1]);
    return true;
}

// In a raw sector 12 bytes of sync and 4 of header come first, then 8 of subheader in mode 2,
// which gives 16 and 24.
uint32_t chd_user_data_offset(CHDTrackMode mode) {
    switch (mode) {
    case CHDTrackMode::MODE1_RAW: return 16;
    case CHDTrackMode::MODE2_RAW: case CHDTrackMode::AUDIO: return 24;
    case CHDTrackMode::MODE2: case CHDTrackMode::MODE2_FORM_MIX: return 8;  // after the subheader
    default: return 0;  // MODE1, MODE2_FORM1, MODE2_FORM2 keep the payload alone
    }
}

bool chd_frame_to_raw_sector(CHDTrackMode mode, uint32_t lba, uint8_t* frame) {
    switch (mode) {
    case CHDTrackMode::MODE1: {
        uint8_t user[2048];
        // The new sector is written over the frame that holds the payload, so the payload is
        // copied out first.
        std::memcpy(user, frame, sizeof user);
        cd_sector_build_mode1(lba, user, frame);
        return true;
    }
    case CHDTrackMode::MODE2: case CHDTrackMode::MODE2_FORM_MIX:
        // Makes room for the 16 bytes of sync and header. The ranges overlap, which needs memmove,
        // and the header may be written only after the move.
        std::memmove(frame + 16, frame, kChdSectorBytes - 16);
        cd_sector_write_header(lba, 2, frame);
        return true;
    case CHDTrackMode::MODE2_FORM1: case CHDTrackMode::MODE2_FORM2: return false;
    // The raw modes and audio are full sectors already and stay as they are.
    default: return true;
    }
}

}  // namespace PS1
