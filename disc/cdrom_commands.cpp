// CD-ROM commands: what each command byte does, its first response, and the second responses
// that come due later.
//
// exec_command runs a command from the parameter FIFO and sets its first response; a command
// with a second response schedules it (one at a time: a newer one replaces it). process_pending
// delivers the scheduled response once its cycle has come and no interrupt is unacknowledged.
#include <cstring>
#include <initializer_list>

#include "audio_input/spu.h"
#include "base/event_ring.h"
#include "disc/cdrom_accel.h"
#include "disc/cdrom_state.h"
#include "disc/cdrom_trace.h"
#include "disc/cdrom_xa.h"

// Turns command bytes into changes of drive state and the response bytes the guest reads.
// exec_command copies the parameter FIFO into a static buffer, run_command picks the handler, and
// the handler edits g_cd before it responds, because the status byte sent is stat_reg as it stands
// at that moment. Work that takes the drive time leaves a scheduled command byte behind;
// process_pending later uses it to make the closing status change and send the second response.
enum : uint8_t {
    EVENT_SOURCE_COMMAND = 17,
    ERROR_INVALID_TRACK = 0x10,
    ERROR_MOTOR_ON = 0x20,
    ERROR_NO_DISC = 0x80,
    TEST_VERSION = 0x20,
    GETTD_LEAD_OUT = 0xAA,
    GETID_LICENSE_LBA = 4,
};

// Bytes past the received count are zero, so param() on a missing parameter gives 0 and nothing
// left over from an earlier command.
static uint8_t s_cmd_params[CDROM_FIFO_BYTES];  // the running command's parameters
static int32_t s_cmd_param_count;

// The byte list exists only until this call returns, so the pointer handed on must not be kept.
static void respond(uint8_t code, std::initializer_list<uint8_t> bytes) {
    cdrom_set_interrupt(code, bytes.begin(), int(bytes.size()));
}

static void respond_stat(uint8_t code) { respond(code, {g_cd.stat_reg}); }

static uint8_t param(int i) { return s_cmd_params[i]; }

static int32_t seek_target_lba(void) { return cdrom_msf_to_lba(g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect); }

// Stop, Pause, Init and the like: no data read, no CD audio, no XA stream, an empty CD input.
static void stop_all_sound_and_data(void) {
    stop_read_stream();
    stop_cd_audio();
    reset_xa_state();
    spu_cd_audio_reset();
}

// The error bit goes into the response byte only; stat_reg is not changed, so the next command's
// status is free of it. The other error responses here work the same way.
static void invalid_command(void) { respond(CDROM_INT5_ERROR, {uint8_t(g_cd.stat_reg | CDROM_STAT_ERROR)}); }

/* ---------------------------------------------------------------------------------------------
 * Commands with their own rules
 * ------------------------------------------------------------------------------------------- */

static void cmd_setloc(void) {
    CdromState& c = g_cd;
    // With fewer than three parameters the old target stays and the command is still acknowledged.
    if (s_cmd_param_count >= 3) {
        // Must be taken before the seek fields are overwritten, since they are the fallback when
        // no sector has been read yet.
        const int32_t previous = c.last_sector_lba >= 0 ? c.last_sector_lba : seek_target_lba();
        c.seek_min = cdrom_from_bcd(param(0));
        c.seek_sec = cdrom_from_bcd(param(1));
        c.seek_sect = cdrom_from_bcd(param(2));
        const int32_t target = seek_target_lba();
        c.setloc_lba = target;
        c.setloc_pending = 1;
        // Widened to 64 bits so the difference of two 32-bit positions cannot overflow. A distance
        // of exactly CDROM_SEEK_NEAR_SECTORS, in either direction, still counts as near.
        const int64_t distance = int64_t(previous) - target;
        c.setloc_seek_far = (distance > CDROM_SEEK_NEAR_SECTORS || -distance > CDROM_SEEK_NEAR_SECTORS) ? 1 : 0;
        cdrom_warm_route_track_setloc(target);
    }
    respond_stat(CDROM_INT3_ACKNOWLEDGE);
}

// The track whose pregap holds lba: the last one whose pregap starts at or before it; 0 before
// track 1.
static int32_t track_at(int32_t lba) {
    // Goes through all tracks without stopping early, so the highest matching number wins. With
    // pregaps starting at 0, 1,000 and 5,000, LBA 1,200 gives track 2.
    const int32_t count = iso_track_count(g_cd.iso_handle);
    int32_t track = 0;
    for (int32_t t = 1; t <= count; t++)
        if (int64_t(iso_track_pregap_lba(g_cd.iso_handle, t)) <= lba) track = t;
    return track;
}

static void cmd_play(void) {
    CdromState& c = g_cd;
    // Track 0 or no parameter means playing from the last Setloc target; any other number plays
    // that track from its start.
    const int32_t requested = s_cmd_param_count >= 1 ? cdrom_from_bcd(param(0)) : 0;
    int32_t start = -1;
    int32_t track = 0;
    if (requested != 0) {
        if (requested > iso_track_count(c.iso_handle) || !iso_track_is_audio(c.iso_handle, requested)) {
            // Returns before anything is stopped, so a refused track number leaves a running read
            // or playback alone.
            respond(CDROM_INT5_ERROR, {uint8_t(c.stat_reg | CDROM_STAT_ERROR), ERROR_INVALID_TRACK});
            return;
        }
        track = requested;
        start = int32_t(iso_track_start_lba(c.iso_handle, track));
    } else {
        int32_t position = c.setloc_lba >= 0 ? c.setloc_lba : seek_target_lba();
        if (position < 0) position = 0;
        track = track_at(position);
        // start stays -1 when the position lies on a data track or before track 1, and then no CD
        // audio is started below.
        if (track != 0 && iso_track_is_audio(c.iso_handle, track)) start = position;
    }
    stop_read_stream();
    if (start >= 0) {
        spu_cd_audio_reset();
        start_cd_audio(start, track);
    }
    // 0x1D drops bits 1, 5, 6 and 7, so reading and seeking do not stay set beside playing. With
    // the console's usual status bits, 0x22 (motor on, reading) becomes 0x82.
    c.stat_reg = uint8_t((c.stat_reg & 0x1D) | CDROM_STAT_PLAYING | CDROM_STAT_MOTOR);
    respond_stat(CDROM_INT3_ACKNOWLEDGE);
}

static void cmd_read(uint8_t cmd) {
    CdromState& c = g_cd;
    const bool at_target = c.read_min == c.seek_min && c.read_sec == c.seek_sec && c.read_sect == c.seek_sect;
    // A repeated read command keeps the running stream and its position if no Setloc came in
    // between, or if the stream already stands at the new target. In all other cases the stream is
    // started anew.
    if (c.reading && (!c.setloc_pending || at_target))
        c.setloc_pending = 0;
    else
        start_read_stream(cmd);
    respond_stat(CDROM_INT3_ACKNOWLEDGE);
}

static void cmd_motor_on(void) {
    CdromState& c = g_cd;
    // A refused MotorOn schedules nothing, so a second response still pending from an earlier
    // command survives it.
    if (c.stat_reg & CDROM_STAT_MOTOR) {
        respond(CDROM_INT5_ERROR, {uint8_t(c.stat_reg | CDROM_STAT_ERROR), ERROR_MOTOR_ON});
        return;
    }
    respond_stat(CDROM_INT3_ACKNOWLEDGE);
    const uint32_t delay = cdrom_accel_scale_delay(CDROM_MOTOR_CYCLES);
    cdrom_schedule_second(CDROM_CMD_MOTORON, delay);
    cdrom_probe_count(CDROM_PROBE_MOTOR, delay);
}

static void cmd_stop(void) {
    stop_all_sound_and_data();
    // Clears bits 5 to 7 at once but leaves the motor bit, which goes only when process_pending
    // delivers the second response: 0x22 is 0x02 in the acknowledgement and 0x00 at completion.
    g_cd.stat_reg &= 0x1F;
    respond_stat(CDROM_INT3_ACKNOWLEDGE);
    const uint32_t delay = cdrom_accel_scale_delay(CDROM_MOTOR_CYCLES);
    cdrom_schedule_second(CDROM_CMD_STOP, delay);
    cdrom_probe_count(CDROM_PROBE_STOP, delay);
}

// The drive needs longer to pause the further out it is; single speed takes twice as long.
static uint32_t pause_delay(void) {
    const CdromState& c = g_cd;
    int32_t lba;
    if (c.reading) lba = cdrom_read_position_lba();
    else if (c.stat_reg & (CDROM_STAT_PLAYING | CDROM_STAT_READING)) lba = c.last_sector_lba;
    else return CDROM_PAUSE_IDLE_CYCLES;
    // last_sector_lba is negative while no sector has been read; converted to unsigned below, it
    // would give an enormous delay.
    if (lba < 0) lba = 0;
    // Multiplies before dividing, in 64 bits, so parts of a minute count: LBA 2,250 is half of
    // 4,500 sectors and adds half the per-minute cycles.
    uint64_t delay = CDROM_PAUSE_BASE_CYCLES + uint64_t(lba) * CDROM_PAUSE_PER_MINUTE_CYCLES / CDROM_SECTORS_PER_MINUTE;
    if (!(c.mode_reg & CDROM_MODE_DOUBLE_SPEED)) delay *= 2;
    return uint32_t(delay);
}

static void cmd_pause(void) {
    // Has to come first: the delay depends on the reading flag, the position and the status bits,
    // which the stops and the mask below are there to clear. Unlike the Stop, MotorOn and seek
    // delays, it does not go through cdrom_accel_scale_delay.
    const uint32_t delay = pause_delay();
    stop_all_sound_and_data();
    g_cd.stat_reg &= 0x5F;
    respond_stat(CDROM_INT3_ACKNOWLEDGE);
    cdrom_schedule_second(CDROM_CMD_PAUSE, delay);
    cdrom_probe_count(CDROM_PROBE_PAUSE, delay);
}

static void cmd_init(void) {
    stop_all_sound_and_data();
    // Assigned, not masked, so every earlier status bit is dropped, including a shell-open bit
    // that GetStat or an earlier Init left behind.
    g_cd.stat_reg = cdrom_has_disc() ? CDROM_STAT_MOTOR : CDROM_STAT_SHELL_OPEN;
    respond_stat(CDROM_INT3_ACKNOWLEDGE);
    cdrom_schedule_second(CDROM_CMD_INIT, CDROM_INIT_CYCLES);
}

static void cmd_setfilter(void) {
    if (s_cmd_param_count >= 2) {
        g_cd.filter_file = param(0);
        g_cd.filter_channel = param(1);
        // XA state built up under the old file and channel must not carry over to the new
        // selection.
        reset_xa_state();
    }
    respond_stat(CDROM_INT3_ACKNOWLEDGE);
}

static void cmd_setmode(void) {
    if (s_cmd_param_count >= 1) {
        g_cd.mode_reg = param(0);
        // Only a mode without XA-ADPCM drops the stream and the queued CD input; changing other
        // mode bits while it stays on leaves the sound running.
        if (!(g_cd.mode_reg & CDROM_MODE_XA_ADPCM)) {
            reset_xa_state();
            spu_cd_audio_reset();
        }
    }
    respond_stat(CDROM_INT3_ACKNOWLEDGE);
}

static void cmd_getlocl(void) {
    const CdromState& c = g_cd;
    // Before the first sector has been read, the answer falls back to the read position, and a raw
    // mode of 0 is reported as mode 2.
    const int32_t lba = c.last_sector_lba >= 0 ? c.last_sector_lba : cdrom_read_position_lba();
    uint8_t m, s, f;
    cdrom_lba_to_msf(lba, &m, &s, &f);
    const uint8_t mode = c.last_sector_raw_mode != 0 ? c.last_sector_raw_mode : 0x02;
    respond(CDROM_INT3_ACKNOWLEDGE, {cdrom_to_bcd(m), cdrom_to_bcd(s), cdrom_to_bcd(f), mode, c.last_sector_xa_file,
                                     c.last_sector_xa_channel, c.last_sector_xa_submode, c.last_sector_xa_coding});
}

static void cmd_getlocp(void) {
    const CdromState& c = g_cd;
    int32_t track = 1;
    int32_t lba;
    int64_t relative;
    if (c.cdda_playing) {
        track = c.cdda_track;
        lba = c.cdda_lba;
        // Relative to the track's start, so it is negative inside the pregap; the clamp below then
        // reports 00:00:00 there.
        relative = int64_t(lba) - int64_t(iso_track_start_lba(c.iso_handle, track));
    } else {
        // Without CD audio the best known position is used: the running read, then the last sector
        // read, then the seek target. The track stays 1 and the relative time is counted from LBA
        // 0.
        lba = c.reading ? cdrom_read_position_lba() : c.last_sector_lba >= 0 ? c.last_sector_lba : seek_target_lba();
        relative = lba;
    }
    if (relative < 0) relative = 0;
    // Split into minutes, seconds and sectors: 4,650 is one minute of 4,500 plus 150 sectors, so
    // 01:02:00.
    const uint32_t r = uint32_t(relative);
    uint8_t m, s, f;
    cdrom_lba_to_msf(lba, &m, &s, &f);
    respond(CDROM_INT3_ACKNOWLEDGE,
            {cdrom_to_bcd(uint32_t(track)), 0x01, cdrom_to_bcd(r / CDROM_SECTORS_PER_MINUTE),
             cdrom_to_bcd(r % CDROM_SECTORS_PER_MINUTE / CDROM_SECTORS_PER_SECOND),
             cdrom_to_bcd(r % CDROM_SECTORS_PER_SECOND), cdrom_to_bcd(m), cdrom_to_bcd(s), cdrom_to_bcd(f)});
}

static void cmd_gettn(void) {
    int32_t last = cdrom_has_disc() ? iso_track_count(g_cd.iso_handle) : 1;
    // At least one track is reported, also without a disc.
    if (last < 1) last = 1;
    respond(CDROM_INT3_ACKNOWLEDGE, {g_cd.stat_reg, 0x01, cdrom_to_bcd(uint32_t(last))});
}

static void cmd_gettd(void) {
    CdromState& c = g_cd;
    if (!cdrom_has_disc()) {
        respond(CDROM_INT5_ERROR, {uint8_t(c.stat_reg | CDROM_STAT_ERROR), ERROR_NO_DISC});
        return;
    }
    const int32_t track = s_cmd_param_count >= 1 ? cdrom_from_bcd(param(0)) : 0;
    uint32_t lba;
    // The lead-out code is compared as the raw byte because 0xAA is not a valid BCD number. No
    // parameter and track 0 also ask for the end of the disc.
    if (s_cmd_param_count == 0 || param(0) == GETTD_LEAD_OUT || track == 0)
        lba = iso_sector_count(c.iso_handle);
    else
        lba = track <= iso_track_count(c.iso_handle) ? iso_track_start_lba(c.iso_handle, track) : 0;
    const uint64_t a = uint64_t(lba) + CDROM_LBA_OFFSET;
    // Only minutes and seconds are sent; the odd sectors are cut off. With the usual offset of
    // 150, LBA 10,000 becomes 10,150, which is 02:15.
    respond(CDROM_INT3_ACKNOWLEDGE, {c.stat_reg, cdrom_to_bcd(uint32_t(a / CDROM_SECTORS_PER_MINUTE)),
                                     cdrom_to_bcd(uint32_t(a % CDROM_SECTORS_PER_MINUTE / CDROM_SECTORS_PER_SECOND))});
}

static void cmd_seek(uint8_t cmd) {
    CdromState& c = g_cd;
    if (!cdrom_has_disc()) {
        respond(CDROM_INT5_ERROR, {uint8_t(c.stat_reg | CDROM_STAT_ERROR | CDROM_STAT_SEEK_ERROR)});
        return;
    }
    reset_xa_state();
    spu_cd_audio_reset();
    stop_cd_audio();
    // The acknowledgement already shows seeking; process_pending clears the bit when the seek
    // completes.
    c.stat_reg = uint8_t((c.stat_reg | CDROM_STAT_SEEKING) & ~CDROM_STAT_PLAYING);
    respond_stat(CDROM_INT3_ACKNOWLEDGE);
    // Near or far was decided by the last Setloc. Completion resets the flag, so a second seek
    // without a new Setloc takes the near delay.
    const uint32_t delay = cdrom_accel_scale_delay(c.setloc_seek_far ? CDROM_SEEK_FAR_CYCLES : CDROM_SEEK_NEAR_CYCLES);
    cdrom_schedule_second(cmd, delay);
    cdrom_probe_count(CDROM_PROBE_SEEK, delay);
}

static void cmd_test(void) {
    if (s_cmd_param_count >= 1 && param(0) == TEST_VERSION)
        respond(CDROM_INT3_ACKNOWLEDGE, {0x94, 0x09, 0x19, 0xC0});
    else
        respond_stat(CDROM_INT3_ACKNOWLEDGE);
}

/* ---------------------------------------------------------------------------------------------
 * Dispatch
 * ------------------------------------------------------------------------------------------- */

static void run_command(uint8_t cmd) {
    CdromState& c = g_cd;
    const bool disc = cdrom_has_disc() != 0;
    switch (cmd) {
    case CDROM_CMD_GETSTAT:
        // The bit is stored in stat_reg, so the responses of later commands carry it too.
        c.stat_reg |= disc ? CDROM_STAT_MOTOR : CDROM_STAT_SHELL_OPEN;
        respond_stat(CDROM_INT3_ACKNOWLEDGE);
        break;
    case CDROM_CMD_SETLOC: cmd_setloc(); break;
    case CDROM_CMD_PLAY:
        // The disc is checked here because cmd_play, like cmd_read below, does not test for one
        // itself.
        if (disc) cmd_play();
        else invalid_command();
        break;
    case CDROM_CMD_READN:
    case CDROM_CMD_READS:
        if (disc) cmd_read(cmd);
        else invalid_command();
        break;
    case CDROM_CMD_MOTORON: cmd_motor_on(); break;
    case CDROM_CMD_STOP: cmd_stop(); break;
    case CDROM_CMD_PAUSE: cmd_pause(); break;
    case CDROM_CMD_INIT: cmd_init(); break;
    case CDROM_CMD_MUTE:
        c.cd_muted = 1;
        respond_stat(CDROM_INT3_ACKNOWLEDGE);
        break;
    case CDROM_CMD_DEMUTE:
        c.cd_muted = 0;
        respond_stat(CDROM_INT3_ACKNOWLEDGE);
        break;
    case CDROM_CMD_SETFILTER: cmd_setfilter(); break;
    case CDROM_CMD_SETMODE: cmd_setmode(); break;
    case CDROM_CMD_GETPARAM:
        respond(CDROM_INT3_ACKNOWLEDGE, {c.stat_reg, c.mode_reg, 0x00, c.filter_file, c.filter_channel});
        break;
    case CDROM_CMD_GETLOCL: cmd_getlocl(); break;
    case CDROM_CMD_GETLOCP: cmd_getlocp(); break;
    case CDROM_CMD_GETTN: cmd_gettn(); break;
    case CDROM_CMD_GETTD: cmd_gettd(); break;
    case CDROM_CMD_SEEKL:
    case CDROM_CMD_SEEKP: cmd_seek(cmd); break;
    case CDROM_CMD_TEST: cmd_test(); break;
    case CDROM_CMD_GETID:
        // Acknowledged with or without a disc; deliver_getid checks for one only when the second
        // response is due.
        respond_stat(CDROM_INT3_ACKNOWLEDGE);
        cdrom_schedule_second(CDROM_CMD_GETID, CDROM_GETID_CYCLES);
        break;
    case CDROM_CMD_READTOC:
        respond_stat(CDROM_INT3_ACKNOWLEDGE);
        cdrom_schedule_second(CDROM_CMD_READTOC, CDROM_READTOC_CYCLES);
        break;
    default: invalid_command(); break;
    }
}

void exec_command(uint8_t cmd) {
    CdromState& c = g_cd;
    cdrom_trace_record(CDROM_TRACE_COMMAND, 0, cmd, 0);
    event_ring_record_aux(EVENT_ENQ, EVENT_SOURCE_COMMAND, cmd);
    s_cmd_param_count = c.param_count;
    // The count is forced into 0 to CDROM_FIFO_BYTES because it sets the length of the copy below.
    if (s_cmd_param_count < 0) s_cmd_param_count = 0;
    if (s_cmd_param_count > int32_t(CDROM_FIFO_BYTES)) s_cmd_param_count = CDROM_FIFO_BYTES;
    std::memset(s_cmd_params, 0, sizeof s_cmd_params);
    std::memcpy(s_cmd_params, c.param_fifo, size_t(s_cmd_param_count));
    // Bytes of the previous response that the guest has not read are discarded before the handler
    // writes its own.
    c.response_read = c.response_count = 0;
    run_command(cmd);
    c.param_count = 0;
    // Comes after the handler, so the response and its interrupt code are in place when the
    // interrupt is raised.
    fire_cdrom_irq();
    cdrom_command_history_record(CDROM_TRACE_COMMAND, cmd, s_cmd_params, s_cmd_param_count);
    cdrom_bisect_command("ISSUE", cmd, s_cmd_params, s_cmd_param_count);
}

/* ---------------------------------------------------------------------------------------------
 * Second responses
 * ------------------------------------------------------------------------------------------- */

// The region letter of GetID's "SCEx", from the licence text in sector 4 ("... Entertainment
// Amer"/"Euro"/"Inc."); a disc without that text gets the Japanese letter.
static uint8_t license_region_letter(void) {
    uint8_t sector[CDROM_USER_BYTES];
    if (!iso_read_sector(g_cd.iso_handle, GETID_LICENSE_LBA, sector)) return 'I';
    static const char kPrefix[] = "Sony Computer Entertainment ";
    const size_t n = sizeof kPrefix - 1;
    // The bound keeps the prefix and the four letters after it inside the sector: the prefix is 28
    // characters, so the last start tried is 32 bytes before the end. The first match decides.
    for (size_t i = 0; i + n + 4 <= sizeof sector; i++) {
        if (std::memcmp(sector + i, kPrefix, n) != 0) continue;
        if (std::memcmp(sector + i + n, "Amer", 4) == 0) return 'A';
        if (std::memcmp(sector + i + n, "Euro", 4) == 0) return 'E';
        return 'I';
    }
    return 'I';
}

static void deliver_getid(void) {
    CdromState& c = g_cd;
    if (!cdrom_has_disc()) {
        respond(CDROM_INT5_ERROR, {uint8_t(c.stat_reg | CDROM_STAT_ID_ERROR), ERROR_NO_DISC});
        return;
    }
    respond(CDROM_INT2_COMPLETE, {c.stat_reg, 0x00, 0x20, 0x00, 'S', 'C', 'E', license_region_letter()});
}

// Does not check the due time or the interrupt state itself; the caller must have done so.
void process_pending(void) {
    CdromState& c = g_cd;
    // Only active and due are cleared: cmd is still needed by the switch and the closing trace
    // call.
    c.pending.active = 0;
    c.pending.due = 0;
    c.response_read = c.response_count = 0;
    switch (c.pending.cmd) {
    case CDROM_CMD_MOTORON:
        c.stat_reg |= CDROM_STAT_MOTOR;
        respond_stat(CDROM_INT2_COMPLETE);
        break;
    case CDROM_CMD_STOP:
        // Clears bit 1, the motor, as well as bits 5 to 7.
        c.stat_reg &= 0x1D;
        respond_stat(CDROM_INT2_COMPLETE);
        break;
    case CDROM_CMD_PAUSE:
        c.stat_reg &= 0xDF;
        respond_stat(CDROM_INT2_COMPLETE);
        break;
    case CDROM_CMD_INIT:
    case CDROM_CMD_READTOC: respond_stat(CDROM_INT2_COMPLETE); break;
    case CDROM_CMD_SEEKL:
    case CDROM_CMD_SEEKP:
        // The target now counts as reached, so neither the far distance nor the pending Setloc
        // affects later commands.
        c.setloc_seek_far = 0;
        c.setloc_pending = 0;
        c.stat_reg &= 0xBF;
        respond_stat(CDROM_INT2_COMPLETE);
        break;
    case CDROM_CMD_GETID: deliver_getid(); break;
    case CDROM_CMD_READN:
    case CDROM_CMD_READS:
        // Only a restored machine state leaves a read as the pending response.
        if (c.reading) {
            const int entered = read_sector_at(c.read_min, c.read_sec, c.read_sect);
            // Advances whether or not the sector entered the ring, so one that raises no data
            // interrupt is passed over and not read again.
            cdrom_advance_read_position();
            if (entered) {
                respond_stat(CDROM_INT1_DATA_READY);
                c.ring_read = c.ring_write;
            }
        }
        break;
    default: break;
    }
    cdrom_bisect_command("DONE", c.pending.cmd, nullptr, 0);
}
