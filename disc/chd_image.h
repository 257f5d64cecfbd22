// CHD disc images: the reader's view of a CHD file. Open turns the CD track metadata into the
// reader's track table and into spans of LBAs, each pointing at the CHD frames that hold it (or at
// none, for a pregap the file does not store); a sector read finds its span, decodes the hunk
// that holds its frame (one decoded hunk is kept) and copies the frame out.
//
// A CHD frame is 2,448 bytes: the sector as the track stores it, then 96 bytes of sub-channel
// data that nothing reads. Raw tracks (MODE1_RAW, MODE2_RAW, AUDIO) store whole 2,352-byte
// sectors, audio with big-endian samples; cooked tracks store only the track's sector payload
// from byte 0 of the frame (2,048 bytes for MODE1 and MODE2_FORM1, 2,324 for MODE2_FORM2, 2,336
// with the Mode 2 subheader for MODE2 and MODE2_FORM_MIX).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc/chd_file.h"
#include "disc/iso_reader.h"

namespace PS1 {

enum class CHDTrackMode : uint8_t {
    MODE1 = 0,
    MODE1_RAW = 1,
    MODE2 = 2,
    MODE2_FORM1 = 3,
    MODE2_FORM2 = 4,
    MODE2_FORM_MIX = 5,
    MODE2_RAW = 6,
    AUDIO = 7,
};

struct CHDSpan {
    uint32_t first_lba = 0;
    uint32_t frames = 0;
    uint64_t chd_frame = 0;  // CHD frame that holds first_lba
    CHDTrackMode mode = CHDTrackMode::MODE1;
    bool stored = true;      // false: a pregap the file lacks, read as zeros
};

struct CHDState {
    ChdFile* chd = nullptr;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int32_t cached_hunk = -1;
    uint32_t frame_count = 0;
    std::vector<uint8_t> hunk_buffer;
    std::vector<CHDSpan> spans;
    std::string last_error;  // why the last failed read failed

    CHDState() = default;
    ~CHDState() { chd_close(chd); }
    CHDState(const CHDState&) = delete;
    CHDState& operator=(const CHDState&) = delete;
};

// The CHD branch of ISOReader::Open: opens path and builds the state and the track table. False
// with a reason, leaving both empty.
bool chd_image_open(const std::string& path, std::unique_ptr<CHDState>& state, std::vector<CDTrack>& tracks,
                    std::string& error);

// The 2,352 bytes of frame lba as the track stores them (audio turned to little-endian samples)
// into out; the span's mode into *mode_out when given.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* mode_out);

// Where a sector's 2,048 user bytes start in a frame of this mode.
uint32_t chd_user_data_offset(CHDTrackMode mode);
// Turns a frame read by read_chd_raw into the whole sector it stands for: a cooked MODE1 frame gets
// sync, header, EDC and ECC; a cooked MODE2 or MODE2_FORM_MIX frame gets sync and header in front
// of its 2,336 bytes. False for MODE2_FORM1 and MODE2_FORM2, whose subheader the file does not
// keep; raw modes are left as they are.
bool chd_frame_to_raw_sector(CHDTrackMode mode, uint32_t lba, uint8_t* frame);

}  // namespace PS1
