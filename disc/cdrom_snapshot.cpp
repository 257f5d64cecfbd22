// CD-ROM snapshot: the controller's guest-visible state as one flat little-endian blob of
// CDROM_SNAPSHOT_BYTES, for savestates, rewind, rollback and the netplay digests.
//
// The blob is captured into a plain record (CdromSnap) whose fields cdrom_snap_fields lists in
// blob order; times are stored as cycles from now, so two machines in the same guest state write
// the same bytes whatever their host frame. Of the sector ring only the read slot is kept: a
// restore puts it in slot 0 and empties the rest. Reading checks the size, reads the record,
// checks every field against what the controller itself can hold and only then applies it, so a
// refused blob leaves the controller as it was. Not in the blob: the open disc, the volume
// latches, the warm routes, the rings and counters.
#include <cstring>

#include "base/pst_cursor.h"
#include "base/pst_fields.h"
#include "disc/cdrom.h"
#include "disc/cdrom_accel.h"
#include "disc/cdrom_state.h"
#include "disc/cdrom_trace.h"

namespace {

// Turns the live controller state into a fixed-size byte image and back, with this record as the
// halfway stop and one field list that both directions walk. Saving runs capture, which reads g_cd
// and the three speed globals, and passes the record to a writer. Loading runs a reader over the
// same list, then snap_plausible, then apply, which ends by rescheduling the read deadline from
// the restored state. Signed values sit here as their u32 bit patterns. Padding inside the struct
// never reaches the blob, because fields are visited one at a time.
struct CdromSnap {
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag;
    uint32_t intc_request_latched, irq_generation, intc_latched_generation, cycles_to_present;
    uint8_t param_fifo[CDROM_FIFO_BYTES];
    uint32_t param_count;
    uint8_t response_fifo[CDROM_FIFO_BYTES];
    uint32_t response_read, response_count;
    uint8_t slot_data[CDROM_SLOT_BYTES];
    // slot_unread follows from pos and size, so apply does not read it back; it still takes up
    // four bytes of the layout.
    uint32_t slot_pos, slot_unread, slot_size;
    uint8_t last_sector_buffer[CDROM_SLOT_BYTES];
    uint32_t last_sector_lba, last_sector_size;
    // Written as zeros, because capture clears the whole record first, and ignored by apply. The
    // bytes keep the later fields at their offsets.
    uint8_t reserved[16];
    uint32_t last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw, last_sector_raw_mode;
    uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;
    uint8_t seek_min, seek_sec, seek_sect;
    uint32_t setloc_lba, setloc_seek_far, reading, read_min, read_sec, read_sect;
    uint8_t mode_reg, read_cmd;
    uint32_t read_delay;
    uint8_t filter_file, filter_channel, cd_muted;
    uint32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end_pending;
    uint64_t cdda_sectors_played;
    uint32_t hist_l_prev, hist_l_before, hist_r_prev, hist_r_before;
    uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
    uint32_t xa_stream_active, disc_speed_divisor, game_divisor, instant_max_per_frame;
    uint8_t pending_cmd;
    uint32_t pending_active, cycles_to_pending, pending_stage;
    uint8_t queued_cmd;
    uint8_t queued_params[CDROM_FIFO_BYTES];
    uint32_t queued_count, queued_active;
    uint8_t pending_dataready, pending_dataready_stat;
};

// The order of the visits is the blob format: the comma operator runs them left to right. Swapping
// two fields of equal size would keep the total, and so pass the size check below, yet make
// existing blobs load into the wrong fields. S is const when writing and mutable when reading, so
// one list serves both passes and they cannot drift apart.
template <typename S, typename Visit>
constexpr void cdrom_snap_fields(S& s, Visit&& v) {
    v(s.index_reg), v(s.stat_reg), v(s.request_reg), v(s.irq_enable), v(s.irq_flag);
    v(s.intc_request_latched), v(s.irq_generation), v(s.intc_latched_generation), v(s.cycles_to_present);
    v(s.param_fifo), v(s.param_count);
    v(s.response_fifo), v(s.response_read), v(s.response_count);
    v(s.slot_data), v(s.slot_pos), v(s.slot_unread), v(s.slot_size);
    v(s.last_sector_buffer), v(s.last_sector_lba), v(s.last_sector_size), v(s.reserved), v(s.last_sector_frame);
    v(s.last_sector_mode), v(s.last_sector_have_raw), v(s.last_sector_raw_mode);
    v(s.last_sector_xa_file), v(s.last_sector_xa_channel), v(s.last_sector_xa_submode), v(s.last_sector_xa_coding);
    v(s.seek_min), v(s.seek_sec), v(s.seek_sect);
    v(s.setloc_lba), v(s.setloc_seek_far), v(s.reading), v(s.read_min), v(s.read_sec), v(s.read_sect);
    v(s.mode_reg), v(s.read_cmd), v(s.read_delay);
    v(s.filter_file), v(s.filter_channel), v(s.cd_muted);
    v(s.cdda_playing), v(s.cdda_track), v(s.cdda_lba), v(s.cdda_delay), v(s.cdda_data_end_pending);
    v(s.cdda_sectors_played);
    v(s.hist_l_prev), v(s.hist_l_before), v(s.hist_r_prev), v(s.hist_r_before);
    v(s.xa_stream_file), v(s.xa_stream_channel), v(s.xa_stream_coding);
    v(s.xa_stream_active), v(s.disc_speed_divisor), v(s.game_divisor), v(s.instant_max_per_frame);
    v(s.pending_cmd), v(s.pending_active), v(s.cycles_to_pending), v(s.pending_stage);
    v(s.queued_cmd), v(s.queued_params), v(s.queued_count), v(s.queued_active);
    v(s.pending_dataready), v(s.pending_dataready_stat);
}

// A function template cannot be passed as an argument by itself, so this lambda wraps it for the
// compile-time size count.
constexpr auto kCdromFields = [](auto& s, auto&& v) { cdrom_snap_fields(s, v); };
// The total is the packed sum of the field widths, not sizeof(CdromSnap), which may include
// padding. Adding, removing or resizing a visited field stops the build here until the section
// size is changed too.
static_assert(pst_fields_bytes<CdromSnap>(kCdromFields) == CDROM_SNAPSHOT_BYTES, "the CD-ROM section is 4,931 bytes");

// Copies only and changes nothing in the controller, so a snapshot can be taken in the middle of a
// read.
void capture(CdromSnap& s) {
    const CdromState& c = g_cd;
    // The mask keeps the index inside the eight slots: 7 stays 7, and 8 would wrap to 0.
    const CdromSlot& slot = c.sector_ring[uint32_t(c.ring_read) & (CDROM_RING_SLOTS - 1)];
    // Clearing first gives every field a defined value, including reserved, which is not assigned
    // below. Without it, stack leftovers would make two equal states write different bytes.
    s = CdromSnap{};
    s.index_reg = c.index_reg;
    s.stat_reg = c.stat_reg;
    s.request_reg = c.request_reg;
    s.irq_enable = c.irq_enable;
    s.irq_flag = c.irq_flag;
    s.intc_request_latched = uint32_t(c.cdrom_intc_request_latched);
    s.irq_generation = uint32_t(c.cdrom_irq_generation);
    s.intc_latched_generation = uint32_t(c.cdrom_intc_latched_generation);
    // Stored as a distance because absolute cycle counts differ between sessions. With the clock
    // at 1,000 and the interrupt due at 6,000 this is 5,000.
    s.cycles_to_present = cdrom_cycles_until(c.cdrom_irq_present_due);
    std::memcpy(s.param_fifo, c.param_fifo, sizeof s.param_fifo);
    s.param_count = uint32_t(c.param_count);
    std::memcpy(s.response_fifo, c.response_fifo, sizeof s.response_fifo);
    s.response_read = uint32_t(c.response_read);
    s.response_count = uint32_t(c.response_count);
    std::memcpy(s.slot_data, slot.data, sizeof s.slot_data);
    s.slot_pos = uint32_t(slot.pos);
    s.slot_unread = uint32_t(cdrom_slot_unread(slot));
    s.slot_size = uint32_t(slot.size);
    std::memcpy(s.last_sector_buffer, c.last_sector_buffer, sizeof s.last_sector_buffer);
    // -1, meaning no sector yet, is stored as 0xFFFFFFFF and becomes -1 again through the signed
    // cast in apply.
    s.last_sector_lba = uint32_t(c.last_sector_lba);
    s.last_sector_size = uint32_t(c.last_sector_size);
    s.last_sector_frame = 0;  // host time: two machines in one guest state write the same blob
    s.last_sector_mode = c.last_sector_mode;
    s.last_sector_have_raw = c.last_sector_have_raw;
    s.last_sector_raw_mode = c.last_sector_raw_mode;
    s.last_sector_xa_file = c.last_sector_xa_file;
    s.last_sector_xa_channel = c.last_sector_xa_channel;
    s.last_sector_xa_submode = c.last_sector_xa_submode;
    s.last_sector_xa_coding = c.last_sector_xa_coding;
    s.seek_min = c.seek_min;
    s.seek_sec = c.seek_sec;
    s.seek_sect = c.seek_sect;
    s.setloc_lba = uint32_t(c.setloc_lba);
    s.setloc_seek_far = uint32_t(c.setloc_seek_far);
    s.reading = uint32_t(c.reading);
    s.read_min = uint32_t(c.read_min);
    s.read_sec = uint32_t(c.read_sec);
    s.read_sect = uint32_t(c.read_sect);
    s.mode_reg = c.mode_reg;
    s.read_cmd = c.read_cmd;
    // The countdown can be below zero, since the read step subtracts whole batches of cycles. The
    // cast keeps the bits: -500 is stored as 0xFFFFFE0C and comes back as -500.
    s.read_delay = uint32_t(c.read_delay);
    s.filter_file = c.filter_file;
    s.filter_channel = c.filter_channel;
    s.cd_muted = c.cd_muted;
    s.cdda_playing = uint32_t(c.cdda_playing);
    s.cdda_track = uint32_t(c.cdda_track);
    s.cdda_lba = uint32_t(c.cdda_lba);
    s.cdda_delay = uint32_t(c.cdda_delay);
    s.cdda_data_end_pending = uint32_t(c.cdda_data_end_pending);
    s.cdda_sectors_played = c.cdda_sectors_played;
    s.hist_l_prev = uint32_t(c.xa_hist_l[0]);
    s.hist_l_before = uint32_t(c.xa_hist_l[1]);
    s.hist_r_prev = uint32_t(c.xa_hist_r[0]);
    s.hist_r_before = uint32_t(c.xa_hist_r[1]);
    s.xa_stream_file = c.xa_stream_file;
    s.xa_stream_channel = c.xa_stream_channel;
    s.xa_stream_coding = c.xa_stream_coding;
    s.xa_stream_active = uint32_t(c.xa_stream_active);
    s.disc_speed_divisor = uint32_t(g_disc_speed_divisor);
    s.game_divisor = uint32_t(g_game_divisor);
    s.instant_max_per_frame = uint32_t(g_instant_max_per_frame);
    s.pending_cmd = c.pending.cmd;
    s.pending_active = uint32_t(c.pending.active);
    // The due time counts only while a response is active, so an inactive one writes 0 rather than
    // whatever time was left in the record.
    s.cycles_to_pending = c.pending.active ? cdrom_cycles_until(c.pending.due) : 0;
    s.pending_stage = uint32_t(c.pending.stage);
    s.queued_cmd = c.queued_cmd.cmd;
    std::memcpy(s.queued_params, c.queued_cmd.params, sizeof s.queued_params);
    s.queued_count = uint32_t(c.queued_cmd.count);
    s.queued_active = uint32_t(c.queued_cmd.active);
    s.pending_dataready = c.pending_dataready;
    s.pending_dataready_stat = c.pending_dataready_stat;
}

// Positions the controller can reach: LBAs of disc times up to minute 0xFFFF (or -1 for none),
// small enough that the distance and time arithmetic on them cannot overflow.
constexpr int32_t kMaxPosition = 0xFFFF;
// -150, the LBA of disc time 00:00:00. The range therefore also admits the -1 that stands for no
// position.
constexpr int32_t kMinLba = -int32_t(CDROM_LBA_OFFSET);
// 65,536 minutes of 4,500 sectors is 294,912,000, well inside int32_t.
constexpr int32_t kMaxLba = (kMaxPosition + 1) * int32_t(CDROM_SECTORS_PER_MINUTE);

// Each check names the field it refuses, for the loader's line ("cdrom section: index_reg 4 is
// outside 0..3"); the values are the section's u32 words, most of them read as signed.
#define IN_RANGE(field, lo, hi) (pst_field_within(#field, int64_t(s.field), (lo), (hi)) != 0)
// Goes through int32_t first, so a stored 0xFFFFFFFF is tested as -1 and not as 4,294,967,295.
// Both macros expect the record to be in scope under the name s.
#define SIGNED_IN_RANGE(field, lo, hi) (pst_field_within(#field, int64_t(int32_t(s.field)), (lo), (hi)) != 0)

// Every field the controller uses as an index, a count, a flag or in position arithmetic holds a
// value the controller itself could have stored.
bool snap_plausible(const CdromSnap& s) {
    // The chain stops at the first value outside its range, so the fields after it are not tested.
    // Both slot_size and slot_pos are missing from this function because apply bounds them itself.
    const bool flags = IN_RANGE(intc_request_latched, 0, 1) && IN_RANGE(setloc_seek_far, 0, 1) && IN_RANGE(reading, 0, 1) &&
                       IN_RANGE(cdda_playing, 0, 1) && IN_RANGE(cdda_data_end_pending, 0, 1) &&
                       IN_RANGE(xa_stream_active, 0, 1) && IN_RANGE(pending_active, 0, 1) && IN_RANGE(queued_active, 0, 1) &&
                       IN_RANGE(pending_dataready, 0, 1) && IN_RANGE(pending_stage, 0, 1);
    if (!flags) return false;
    if (!IN_RANGE(index_reg, 0, 3) || !IN_RANGE(irq_enable, 0, 0x1F) || !IN_RANGE(irq_flag, 0, 0x1F)) return false;
    // The upper bound is inclusive: 16 is a full FIFO, or a response that has been read to its
    // end.
    if (!IN_RANGE(param_count, 0, CDROM_FIFO_BYTES) || !IN_RANGE(response_count, 0, CDROM_FIFO_BYTES) ||
        !IN_RANGE(response_read, 0, CDROM_FIFO_BYTES) || !IN_RANGE(queued_count, 0, CDROM_FIFO_BYTES))
        return false;
    if (!IN_RANGE(last_sector_size, 0, CDROM_SLOT_BYTES) || !SIGNED_IN_RANGE(last_sector_lba, kMinLba, kMaxLba) ||
        !SIGNED_IN_RANGE(setloc_lba, kMinLba, kMaxLba) || !SIGNED_IN_RANGE(cdda_lba, kMinLba, kMaxLba))
        return false;
    // Seconds and sectors may go up to 255 and not just 59 and 74, because start_read_stream
    // copies them from the byte-wide Setloc fields unchanged. cdrom_advance_read_position wraps
    // such values to 0 on its next step.
    if (!IN_RANGE(read_min, 0, kMaxPosition) || !IN_RANGE(read_sec, 0, 0xFF) || !IN_RANGE(read_sect, 0, 0xFF) ||
        !IN_RANGE(cdda_track, 0, 99))
        return false;
    // The decoder history holds 16-bit samples in 32-bit fields, so anything wider could not have
    // come from decoding.
    if (!SIGNED_IN_RANGE(hist_l_prev, -32768, 32767) || !SIGNED_IN_RANGE(hist_l_before, -32768, 32767) ||
        !SIGNED_IN_RANGE(hist_r_prev, -32768, 32767) || !SIGNED_IN_RANGE(hist_r_before, -32768, 32767))
        return false;
    // The instant rate must be at least 1, the same rule cdrom_set_instant_rate keeps by ignoring
    // zero and negative values. The divisors may be 0.
    return SIGNED_IN_RANGE(disc_speed_divisor, 0, INT32_MAX) && SIGNED_IN_RANGE(game_divisor, 0, INT32_MAX) &&
           SIGNED_IN_RANGE(instant_max_per_frame, 1, INT32_MAX);
}
#undef IN_RANGE
#undef SIGNED_IN_RANGE

// Cycles from the blob as a time: now + cycles when positive, else 0.
uint64_t due_after(uint32_t cycles) {
    // An unset time and one already reached are both stored as 0, and both come back as 0, the
    // mark for none. Values above 0x7FFFFFFF turn negative here and are treated the same way.
    const int32_t d = int32_t(cycles);
    return d > 0 ? cdrom_now() + uint64_t(d) : 0;
}

// Overwrites the live controller without checking most fields, so it must only be given a record
// that passed snap_plausible. It cannot fail halfway.
void apply(const CdromSnap& s) {
    CdromState& c = g_cd;
    c.index_reg = s.index_reg;
    c.stat_reg = s.stat_reg;
    c.request_reg = s.request_reg;
    c.irq_enable = s.irq_enable;
    c.irq_flag = s.irq_flag;
    c.cdrom_intc_request_latched = int32_t(s.intc_request_latched);
    c.cdrom_irq_generation = int32_t(s.irq_generation);
    c.cdrom_intc_latched_generation = int32_t(s.intc_latched_generation);
    c.cdrom_irq_present_due = due_after(s.cycles_to_present);
    std::memcpy(c.param_fifo, s.param_fifo, sizeof c.param_fifo);
    c.param_count = int32_t(s.param_count);
    std::memcpy(c.response_fifo, s.response_fifo, sizeof c.response_fifo);
    c.response_read = int32_t(s.response_read);
    c.response_count = int32_t(s.response_count);

    // The read slot becomes slot 0; the rest of the ring and the pended INT1's slot start empty.
    for (CdromSlot& slot : c.sector_ring) {
        // Every slot is wiped, not just slot 0, so no sector from before the restore can be read
        // or counted as dropped unread.
        std::memset(slot.data, 0, sizeof slot.data);
        slot.size = slot.pos = 0;
    }
    CdromSlot& slot = c.sector_ring[0];
    std::memcpy(slot.data, s.slot_data, sizeof slot.data);
    const int32_t size = int32_t(s.slot_size);
    // The size is settled before the position, because the position is bounded by it. An
    // impossible size leaves an empty slot.
    slot.size = size < 0 || size > int32_t(CDROM_SLOT_BYTES) ? 0 : size;
    const int32_t pos = int32_t(s.slot_pos);
    // A position equal to the size is valid and means the slot is used up: with 2,048 bytes, 2,048
    // is kept while 2,052 restarts at 0.
    slot.pos = pos < 0 || pos > slot.size ? 0 : pos;
    // Both indexes point at slot 0, so the next sector goes to slot 1 and the restored one stays
    // readable until that sector is announced.
    c.ring_read = c.ring_write = 0;
    // When the read step pends an INT1 it moves ring_read to the same slot, and the read slot is
    // the one restored into slot 0.
    c.pending_dataready_slot = 0;
    c.pending_present_due = 0;

    std::memcpy(c.last_sector_buffer, s.last_sector_buffer, sizeof c.last_sector_buffer);
    c.last_sector_lba = int32_t(s.last_sector_lba);
    c.last_sector_size = int32_t(s.last_sector_size);
    // Zero makes cdrom_load_in_progress skip its hangover test, so a restore alone does not look
    // like a recent load. An active data read still counts.
    c.last_sector_frame = 0;
    c.last_sector_mode = s.last_sector_mode;
    c.last_sector_have_raw = s.last_sector_have_raw;
    c.last_sector_raw_mode = s.last_sector_raw_mode;
    c.last_sector_xa_file = s.last_sector_xa_file;
    c.last_sector_xa_channel = s.last_sector_xa_channel;
    c.last_sector_xa_submode = s.last_sector_xa_submode;
    c.last_sector_xa_coding = s.last_sector_xa_coding;
    c.seek_min = s.seek_min;
    c.seek_sec = s.seek_sec;
    c.seek_sect = s.seek_sect;
    c.setloc_lba = int32_t(s.setloc_lba);
    c.setloc_pending = 0;
    c.setloc_seek_far = int32_t(s.setloc_seek_far);
    c.reading = int32_t(s.reading);
    c.read_min = int32_t(s.read_min);
    c.read_sec = int32_t(s.read_sec);
    c.read_sect = int32_t(s.read_sect);
    c.mode_reg = s.mode_reg;
    c.read_cmd = s.read_cmd;
    c.read_delay = int32_t(s.read_delay);
    c.filter_file = s.filter_file;
    c.filter_channel = s.filter_channel;
    c.cd_muted = s.cd_muted;
    c.cdda_playing = int32_t(s.cdda_playing);
    c.cdda_track = int32_t(s.cdda_track);
    c.cdda_lba = int32_t(s.cdda_lba);
    c.cdda_delay = int32_t(s.cdda_delay);
    c.cdda_data_end_pending = int32_t(s.cdda_data_end_pending);
    c.cdda_sectors_played = s.cdda_sectors_played;
    c.xa_hist_l[0] = int32_t(s.hist_l_prev);
    c.xa_hist_l[1] = int32_t(s.hist_l_before);
    c.xa_hist_r[0] = int32_t(s.hist_r_prev);
    c.xa_hist_r[1] = int32_t(s.hist_r_before);
    c.xa_stream_file = s.xa_stream_file;
    c.xa_stream_channel = s.xa_stream_channel;
    c.xa_stream_coding = s.xa_stream_coding;
    c.xa_stream_active = int32_t(s.xa_stream_active);
    // These three live outside g_cd, so restoring a snapshot also brings back the speed settings
    // that were in force when it was taken.
    g_disc_speed_divisor = int32_t(s.disc_speed_divisor);
    g_game_divisor = int32_t(s.game_divisor);
    g_instant_max_per_frame = int32_t(s.instant_max_per_frame);

    c.pending.cmd = s.pending_cmd;
    c.pending.active = int32_t(s.pending_active);
    c.pending.stage = int32_t(s.pending_stage);
    const int32_t to_pending = int32_t(s.cycles_to_pending);
    // Unlike due_after, an active response with no cycles left becomes due now. A due time of 0
    // would mean none, although the response is still owed.
    c.pending.due = c.pending.active ? cdrom_now() + uint64_t(to_pending > 0 ? to_pending : 0) : 0;
    c.queued_cmd.cmd = s.queued_cmd;
    std::memcpy(c.queued_cmd.params, s.queued_params, sizeof c.queued_cmd.params);
    c.queued_cmd.count = int32_t(s.queued_count);
    c.queued_cmd.active = int32_t(s.queued_active);
    c.pending_dataready = s.pending_dataready;
    c.pending_dataready_stat = s.pending_dataready_stat;
    // Timing records are not part of the blob, so the link to a pended one is dropped even when
    // pending_dataready has just been restored as set.
    cdrom_timing_forget_pended();
    // Must come after reading and read_delay are restored, since it works out the deadline from
    // them.
    cdrom_resync_deadlines_after_restore();
}

// Stops at the first field that does not fit (the write pass of a too-small buffer).
void cdrom_snap_emit(PstCursor* cursor) {
    // Left uninitialised here because capture assigns the whole record before anything is read
    // from it.
    CdromSnap s;
    capture(s);
    PstWriter w{cursor};
    // The const cast selects the read-only form of the field list, so the write pass cannot alter
    // the record.
    cdrom_snap_fields(static_cast<const CdromSnap&>(s), w);
}

}  // namespace

uint32_t cdrom_snapshot_bytes(void) { return CDROM_SNAPSHOT_BYTES; }

// The caller must provide at least CDROM_SNAPSHOT_BYTES of room; no length is passed, so the end
// of the buffer is assumed. A null buffer writes nothing.
void cdrom_snapshot_write(void* buffer) {
    if (buffer == nullptr) return;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    PstCursor c{bytes, bytes + CDROM_SNAPSHOT_BYTES, 0};
    cdrom_snap_emit(&c);
}

// Returns 1 once the state is applied and 0 when the blob is refused. The length must match
// exactly, so a longer buffer is refused as well as a shorter one.
int cdrom_snapshot_read(const void* buffer, uint32_t length) {
    if (buffer == nullptr || length != CDROM_SNAPSHOT_BYTES) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    // The cursor type is shared with the writer and holds a mutable pointer, hence the const_cast
    // on the caller's buffer.
    PstCursor c{const_cast<uint8_t*>(bytes), bytes + length, 0};
    CdromSnap s{};
    PstReader r{&c};
    cdrom_snap_fields(s, r);
    // The range check comes last because it needs a completely read record. The cursor must also
    // stand exactly at the end, so that no bytes are left over.
    if (!r.ok || c.cur != bytes + length || !snap_plausible(s)) return 0;
    apply(s);
    return 1;
}

// The scheduled time is not stored in the blob, so it is rebuilt from the countdown: 2,000 cycles
// left at cycle 50,000 schedules 52,000.
void cdrom_resync_deadlines_after_restore(void) {
    const CdromState& c = g_cd;
    // With no stream running the deadline is cleared, so one set before the restore does not
    // linger.
    if (!c.reading) cdrom_timing_schedule(0);
    else if (c.read_delay > 0) cdrom_timing_schedule(cdrom_now() + uint64_t(c.read_delay));
}
