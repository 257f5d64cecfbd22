// CD-ROM sound: XA-ADPCM sectors met during a data read, and CD audio tracks started by Play.
//
// An XA sector (mode 2, submode audio and real-time) read while the mode asks for XA-ADPCM is
// decoded here instead of reaching the guest: 18 sound groups of 128 bytes, each with eight
// units of 28 four-bit samples that a two-tap prediction filter expands, stereo (even units left,
// odd right) or mono; the histories carry over while the same file, channel and coding continue
// the stream. The 37,800 or 18,900 Hz result is stretched to 44,100 Hz by linear interpolation,
// passed through the CD volume matrix and pushed into the SPU's CD input. CD audio is already
// 44,100 Hz: one sector of 588 frames every 451,584 cycles (75 a second at any drive speed), with
// an INT1 position report every tenth sector when the mode asks for it and INT4 at the end of the
// last audio track in a row (or of the track, with auto-pause).
//
// Every buffer is static and sized for the largest case: nothing is allocated per sector.
#include "disc/cdrom_xa.h"

#include <cstdlib>
#include <cstring>

#include "audio_input/audio_trace.h"
#include "audio_input/spu.h"
#include "disc/cdrom_state.h"
#include "disc/cdrom_trace.h"

enum : int32_t {
    CDDA_SECTOR_CYCLES = 451584,
    CDDA_SECTOR_FRAMES = 588,
    CDDA_SECTORS_PER_STEP = 16,
    XA_GROUPS = 18,
    XA_GROUP_BYTES = 128,
    XA_UNIT_SAMPLES = 28,
    XA_MAX_SOURCE_FRAMES = 4032,
    XA_MAX_OUTPUT_FRAMES = 9408,
    OUTPUT_RATE = 44100,
    SILENCE_RUN_MIN = 64,          // runs longer than 63 frames are reported
    SILENCE_RUN_CAP = 0x3FFF,
    SILENCE_AFTER_RESAMPLING = 0x10000000,
};

enum : uint8_t {
    MODE_2 = 2,
    CODING_STEREO = 0x01,
    CODING_8BIT = 0x30,
    CDROM_TRACE_XA_DECODED = 'A',
    CDROM_TRACE_XA_UNDECODED = 'X',
    CDROM_TRACE_AUDIO_SKIPPED = 'a',  // an XA sector filtered out, or a CD audio sector played
};

// The prediction filters of the CD-ROM XA standard.
static const int32_t kXaK0[4] = {0, 60, 115, 98};
static const int32_t kXaK1[4] = {0, 0, -52, -55};

static int16_t s_source[XA_MAX_SOURCE_FRAMES * 2];
static int16_t s_output[XA_MAX_OUTPUT_FRAMES * 2];
static uint8_t s_cdda_raw[CDROM_RAW_BYTES];
static int16_t s_cdda_frames[CDDA_SECTOR_FRAMES * 2];

int cdrom_xa_stream_active(void) { return g_cd.xa_stream_active; }

int cdrom_fmv_stream_pending(void) {
    return g_cd.xa_stream_active || (g_cd.reading && (g_cd.mode_reg & CDROM_MODE_REAL_TIME) != 0);
}

void reset_xa_state(void) {
    CdromState& c = g_cd;
    c.xa_hist_l[0] = c.xa_hist_l[1] = 0;
    c.xa_hist_r[0] = c.xa_hist_r[1] = 0;
    c.xa_stream_file = c.xa_stream_channel = c.xa_stream_coding = 0xFF;
    c.xa_stream_active = 0;
}

void stop_cd_audio(void) {
    CdromState& c = g_cd;
    c.cdda_playing = 0;
    c.cdda_track = 0;
    c.cdda_delay = 0;
    c.cdda_data_end_pending = 0;
}

void start_cd_audio(int32_t lba, int32_t track) {
    CdromState& c = g_cd;
    c.cdda_playing = 1;
    c.cdda_track = track;
    c.cdda_lba = lba;
    c.cdda_delay = CDDA_SECTOR_CYCLES;
    c.cdda_data_end_pending = 0;
}

/* ---------------------------------------------------------------------------------------------
 * Shared steps
 * ------------------------------------------------------------------------------------------- */

static int32_t clamp16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// The CD volume matrix as applied (LL, LR, RL, RR); the identity leaves the frames alone.
static void apply_cd_volume(int16_t* frames, int32_t count) {
    const uint8_t* v = g_cd.cd_decode_vol;
    if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
    for (int32_t i = 0; i < count; i++) {
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        frames[2 * i] = int16_t(clamp16(((l * v[0]) >> 7) + ((r * v[2]) >> 7)));
        frames[2 * i + 1] = int16_t(clamp16(((l * v[1]) >> 7) + ((r * v[3]) >> 7)));
    }
}

// Reports every run of more than 63 silent frames to the audio trace.
static void trace_silence(const int16_t* frames, int32_t count, int32_t lba, uint32_t flag) {
    int32_t start = -1;
    for (int32_t i = 0; i <= count; i++) {
        const bool silent = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (silent) {
            if (start < 0) start = i;
            continue;
        }
        if (start >= 0 && i - start >= SILENCE_RUN_MIN) {
            const int32_t run = i - start > SILENCE_RUN_CAP ? SILENCE_RUN_CAP : i - start;
            audio_trace_event(AUDIO_EVENT_CD_SILENCE, lba, (uint32_t(run) | uint32_t(start) << 14) | flag);
        }
        start = -1;
    }
}

/* ---------------------------------------------------------------------------------------------
 * XA-ADPCM
 * ------------------------------------------------------------------------------------------- */

// One sound unit's 28 samples into every stride-th sample of out, advancing the history.
static void decode_unit(const uint8_t* group, int32_t unit, int32_t* hist, int16_t* out, int32_t stride) {
    const uint8_t param = group[4 + unit];
    int32_t shift = 12 - (param & 0x0F);
    if (shift < 0) shift = 0;
    const int32_t f = (param >> 4) & 3;
    for (int32_t n = 0; n < XA_UNIT_SAMPLES; n++) {
        const uint8_t byte = group[16 + unit / 2 + 4 * n];
        const int32_t nibble = int32_t(int8_t(uint8_t((unit & 1) ? byte & 0xF0 : byte << 4))) >> 4;
        const int32_t predicted = (kXaK0[f] * hist[0] + kXaK1[f] * hist[1] + 32) >> 6;
        const int32_t s = clamp16(nibble * (1 << shift) + predicted);
        hist[1] = hist[0];
        hist[0] = s;
        out[n * stride] = int16_t(s);
    }
}

// The sector's sound groups into s_source; returns the source frames.
static int32_t decode_sector(const uint8_t* raw, bool stereo) {
    CdromState& c = g_cd;
    const uint8_t* data = raw + CDROM_RAW_USER_OFFSET;
    int32_t frames = 0;
    for (int32_t g = 0; g < XA_GROUPS; g++) {
        const uint8_t* group = data + g * XA_GROUP_BYTES;
        if (stereo) {
            for (int32_t k = 0; k < 4; k++, frames += XA_UNIT_SAMPLES) {
                decode_unit(group, 2 * k, c.xa_hist_l, s_source + 2 * frames, 2);
                decode_unit(group, 2 * k + 1, c.xa_hist_r, s_source + 2 * frames + 1, 2);
            }
        } else {
            for (int32_t u = 0; u < 8; u++, frames += XA_UNIT_SAMPLES) {
                decode_unit(group, u, c.xa_hist_l, s_source + 2 * frames, 2);
                for (int32_t n = 0; n < XA_UNIT_SAMPLES; n++)
                    s_source[2 * (frames + n) + 1] = s_source[2 * (frames + n)];
            }
        }
    }
    if (!stereo) std::memcpy(c.xa_hist_r, c.xa_hist_l, sizeof c.xa_hist_r);
    return frames;
}

// Linear interpolation of s_source from rate to 44,100 Hz into s_output; returns the frames.
static int32_t resample_to_output(int32_t source_frames, int32_t rate) {
    int32_t i = 0, p = 0, out = 0;
    while (out < XA_MAX_OUTPUT_FRAMES && i < source_frames) {
        const int32_t j = i + 1 < source_frames ? i + 1 : i;
        for (int32_t ch = 0; ch < 2; ch++) {
            const int32_t a = s_source[2 * i + ch], b = s_source[2 * j + ch];
            // Neighbours may lie 65,535 apart: the product needs more than 32 bits.
            s_output[2 * out + ch] = int16_t(a + int64_t(b - a) * p / OUTPUT_RATE);
        }
        out++;
        p += rate;
        if (p > OUTPUT_RATE - 1) {
            p -= OUTPUT_RATE;
            i++;
        }
    }
    return out;
}

int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const uint8_t* info) {
    CdromState& c = g_cd;
    const uint8_t real_time_audio = CDROM_SUBMODE_AUDIO | CDROM_SUBMODE_REAL_TIME;
    if (!(c.mode_reg & CDROM_MODE_XA_ADPCM) || c.cd_muted || info[0] != MODE_2 ||
        (info[3] & real_time_audio) != real_time_audio)
        return 0;
    const uint8_t file = info[1], channel = info[2], coding = info[4];
    const uint32_t identity = uint32_t(file) << 16 | uint32_t(channel) << 8 | coding;
    if ((c.mode_reg & CDROM_MODE_XA_FILTER) && (file != c.filter_file || channel != c.filter_channel)) {
        cdrom_trace_record(CDROM_TRACE_AUDIO_SKIPPED, 0, identity, 0);
        return 0;
    }
    const uint8_t rate_code = (coding >> 2) & 3;
    if (rate_code > 1 || (coding & CODING_8BIT)) {
        cdrom_trace_record(CDROM_TRACE_XA_UNDECODED, 0, identity, 0);
        return 0;
    }
    const int32_t rate = rate_code == 0 ? 37800 : 18900;
    const bool stereo = (coding & CODING_STEREO) != 0;

    const bool continues = c.xa_stream_active && file == c.xa_stream_file && channel == c.xa_stream_channel &&
                           coding == c.xa_stream_coding;
    if (!continues) {
        c.xa_hist_l[0] = c.xa_hist_l[1] = c.xa_hist_r[0] = c.xa_hist_r[1] = 0;
        c.xa_stream_file = file;
        c.xa_stream_channel = channel;
        c.xa_stream_coding = coding;
        c.xa_stream_active = 1;
    }

    const int32_t source = decode_sector(raw, stereo);
    trace_silence(s_source, source, lba, 0);
    const int32_t count = resample_to_output(source, rate);
    apply_cd_volume(s_output, count);
    trace_silence(s_output, count, lba, SILENCE_AFTER_RESAMPLING);
    spu_cd_audio_push(s_output, count);
    cdrom_trace_record(CDROM_TRACE_XA_DECODED, 0,
                       uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(coding) << 8 |
                           (uint32_t(count >> 5) & 0xFF),
                       0);
    return 1;
}

/* ---------------------------------------------------------------------------------------------
 * CD audio
 * ------------------------------------------------------------------------------------------- */

// INT1 position report for the sector at cdda_lba: every tenth sector of a second, alternating
// absolute time and time within the track, with the peak of the left channel.
static void report_position(int32_t peak) {
    CdromState& c = g_cd;
    const int64_t a64 = int64_t(c.cdda_lba) + CDROM_LBA_OFFSET;
    const uint32_t a = a64 < 0 ? 0 : uint32_t(a64);
    const uint32_t s = a % CDROM_SECTORS_PER_MINUTE % CDROM_SECTORS_PER_SECOND;
    if (s % 10 != 0) return;
    const int32_t start = int32_t(iso_track_start_lba(c.iso_handle, c.cdda_track));
    uint8_t r[8];
    r[0] = c.stat_reg;
    r[1] = cdrom_to_bcd(uint32_t(c.cdda_track));
    r[2] = start <= c.cdda_lba ? 1 : 0;
    if ((s / 10) % 2 == 0) {
        r[3] = cdrom_to_bcd(a / CDROM_SECTORS_PER_MINUTE);
        r[4] = cdrom_to_bcd(a % CDROM_SECTORS_PER_MINUTE / CDROM_SECTORS_PER_SECOND);
        r[5] = cdrom_to_bcd(s);
    } else {
        const uint32_t d = uint32_t(std::abs(int64_t(c.cdda_lba) - start));
        r[3] = cdrom_to_bcd(d / CDROM_SECTORS_PER_MINUTE);
        r[4] = uint8_t(cdrom_to_bcd(d % CDROM_SECTORS_PER_MINUTE / CDROM_SECTORS_PER_SECOND) | 0x80);
        r[5] = cdrom_to_bcd(d % CDROM_SECTORS_PER_SECOND);
    }
    r[6] = uint8_t(peak);
    r[7] = uint8_t(peak >> 8);
    cdrom_set_interrupt(CDROM_INT1_DATA_READY, r, 8);
}

// Whether playback goes on past the sector just played (possibly into the next track).
static bool continue_after_sector(void) {
    CdromState& c = g_cd;
    const int32_t count = iso_track_count(c.iso_handle);
    const int64_t end = c.cdda_track > 0 && c.cdda_track < count
                            ? int64_t(iso_track_pregap_lba(c.iso_handle, c.cdda_track + 1))
                            : int64_t(iso_sector_count(c.iso_handle));
    if (end != 0 && c.cdda_lba < end) return true;
    const int32_t next = c.cdda_track + 1;
    if ((c.mode_reg & CDROM_MODE_AUTOPAUSE) || next > count || !iso_track_is_audio(c.iso_handle, next)) {
        c.cdda_playing = 0;
        c.cdda_track = 0;
        c.cdda_delay = 0;
        c.stat_reg &= 0x7F;
        c.cdda_data_end_pending = 1;
        if (c.irq_flag == 0) {
            cdrom_set_interrupt(CDROM_INT4_DATA_END, &c.stat_reg, 1);
            c.cdda_data_end_pending = 0;
        }
        return false;
    }
    c.cdda_track = next;
    return true;
}

static void play_sector(void) {
    CdromState& c = g_cd;
    if (c.iso_handle == nullptr || !iso_read_raw_sector(c.iso_handle, c.cdda_lba, s_cdda_raw, int(sizeof s_cdda_raw)))
        std::memset(s_cdda_raw, 0, sizeof s_cdda_raw);
    int32_t peak = 0;
    for (int32_t i = 0; i < CDDA_SECTOR_FRAMES * 2; i++) {
        const int16_t v = int16_t(uint16_t(s_cdda_raw[2 * i] | s_cdda_raw[2 * i + 1] << 8));
        s_cdda_frames[i] = v;
        if (!(i & 1)) {
            const int32_t a = v < 0 ? -int32_t(v) : v;
            if (a > peak) peak = a;
        }
    }
    if (peak > 0x7FFF) peak = 0x7FFF;
    if ((c.mode_reg & CDROM_MODE_REPORT) && c.irq_flag == 0) report_position(peak);
    if (c.cd_muted) std::memset(s_cdda_frames, 0, sizeof s_cdda_frames);
    apply_cd_volume(s_cdda_frames, CDDA_SECTOR_FRAMES);
    spu_cd_audio_push(s_cdda_frames, CDDA_SECTOR_FRAMES);
    c.cdda_sectors_played++;
    cdrom_trace_record(CDROM_TRACE_AUDIO_SKIPPED, 0, uint32_t(c.cdda_lba), uint8_t(c.cdda_track));
    c.cdda_delay += CDDA_SECTOR_CYCLES;
    c.cdda_lba++;
}

void process_cdda_stream(uint32_t cycles) {
    CdromState& c = g_cd;
    if (c.cdda_playing) {
        const int64_t left = int64_t(c.cdda_delay) - int64_t(cycles);
        c.cdda_delay = left < -0x7FFFFFFF ? -0x7FFFFFFF : int32_t(left);
        for (int32_t n = 0; c.cdda_delay <= 0 && n < CDDA_SECTORS_PER_STEP; n++) {
            play_sector();
            if (!continue_after_sector()) break;
            if (n == CDDA_SECTORS_PER_STEP - 1 && c.cdda_delay <= 0) c.cdda_delay = CDDA_SECTOR_CYCLES;
        }
    }
    if (c.cdda_data_end_pending && c.irq_flag == 0) {
        cdrom_set_interrupt(CDROM_INT4_DATA_END, &c.stat_reg, 1);
        c.cdda_data_end_pending = 0;
    }
}
