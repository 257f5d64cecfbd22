// SIO snapshot: the port, pad and card state as one little-endian section of the machine state
// (SIO_SNAPSHOT_BYTES), and the two older layouts that are still accepted: without the pad tail
// (mode locks, configuration capability, the multitap's addressing and read-all state, the rest of
// a long reply), and without the rumble block before it either.
//
// The port, the pad unit and the card unit each capture their fields into one SioSnap record;
// sio_snap_fields lists the record in section order for the writer, the reader and the size.
// Reading takes the whole section into a record, checks every field that the units use as an
// index, a state or a count, and only then hands the record back to the units, so a refused
// section leaves the port as it was.
#include "audio_input/sio.h"

#include <string>

#include "audio_input/sio_devices.h"
#include "base/pst_cursor.h"
#include "base/pst_fields.h"

namespace {

enum : uint32_t { RUMBLE_BLOCK_BYTES = 40, PAD_TAIL_BYTES = 44 };

// The card record: state 4, command 1, sector 2, MSB 1, LSB 1, data 128, index 4, checksum 1,
// FLAG 1; the live machine stores its slot after the state.
template <typename C, typename Slot, typename Visit>
constexpr void card_record_fields(C& c, Slot* slot, Visit&& v) {
    v(c.state);
    if (slot) v(*slot);
    v(c.cmd), v(c.sector), v(c.msb), v(c.lsb), v(c.data), v(c.idx), v(c.checksum), v(c.flag);
}

// Up to the interrupt block: the older layout.
template <typename S, typename Visit>
constexpr void sio_snap_fields_legacy(S& s, Visit&& v) {
    v(s.tx_data), v(s.rx_data), v(s.stat), v(s.mode), v(s.ctrl), v(s.baud);
    v(s.pad_analog), v(s.pad_connected), v(s.pad_state), v(s.selected_slot);
    v(s.pad_response), v(s.pad_response_len), v(s.pad_response_idx), v(s.pad_current_cmd);
    v(s.pad_in_config), v(s.pad_type_req);
    card_record_fields(s.mc, &s.mc_slot, v);
    for (auto& r : s.records) card_record_fields(r, static_cast<decltype(&s.mc_slot)>(nullptr), v);
    v(s.active_device), v(s.timing_active), v(s.shift_active), v(s.shift_byte), v(s.shift_remaining);
    v(s.tx_buffered), v(s.tx_buffer), v(s.shift_ack_irq_en), v(s.tx_buffer_ack_irq_en);
    v(s.pending_ack), v(s.ack_remaining), v(s.pending_ack_irq_en), v(s.bus_owner), v(s.bus_byte_index);
    v(s.irq_pending), v(s.irq_countdown), v(s.ack_visible_reads);
    v(s.irq_source), v(s.irq_slot), v(s.irq_delay), v(s.irq_mc_state), v(s.irq_byte_seq);
}

template <typename S, typename Visit>
constexpr void sio_snap_rumble_fields(S& s, Visit&& v) {
    v(s.rumble_map), v(s.rumble_small), v(s.rumble_large);
}

// The pad tail, versioned by its first byte.
template <typename S, typename Visit>
constexpr void sio_snap_pad_tail_fields(S& s, Visit&& v) {
    v(s.tail_version), v(s.pad_mode_locked), v(s.pad_config_capable), v(s.mtap_addr);
    v(s.mtap_req_this), v(s.mtap_returned), v(s.mtap_next_mode), v(s.pad_response_rest);
}

template <typename S, typename Visit>
constexpr void sio_snap_fields(S& s, Visit&& v) {
    sio_snap_fields_legacy(s, v);
    sio_snap_rumble_fields(s, v);
    sio_snap_pad_tail_fields(s, v);
}

constexpr auto kSioFields = [](auto& s, auto&& v) { sio_snap_fields(s, v); };
constexpr auto kSioLegacyFields = [](auto& s, auto&& v) { sio_snap_fields_legacy(s, v); };
constexpr auto kSioTailFields = [](auto& s, auto&& v) { sio_snap_pad_tail_fields(s, v); };
static_assert(pst_fields_bytes<SioSnap>(kSioFields) == SIO_SNAPSHOT_BYTES, "the SIO section is 637 bytes");
static_assert(pst_fields_bytes<SioSnap>(kSioLegacyFields) == SIO_SNAPSHOT_LEGACY_BYTES,
              "the oldest SIO section is 553 bytes");
static_assert(pst_fields_bytes<SioSnap>(kSioTailFields) == PAD_TAIL_BYTES, "the pad tail is 44 bytes");
static_assert(SIO_SNAPSHOT_NO_TAIL_BYTES - SIO_SNAPSHOT_LEGACY_BYTES == RUMBLE_BLOCK_BYTES,
              "the rumble block is 40 bytes");
static_assert(SIO_SNAPSHOT_BYTES - SIO_SNAPSHOT_NO_TAIL_BYTES == PAD_TAIL_BYTES, "the tail ends the section");
static_assert(sizeof(SioSnap{}.pad_response) + sizeof(SioSnap{}.pad_response_rest) == SIO_PAD_REPLY_MAX,
              "the section holds the longest reply");

// Each check names the field it refuses, for the loader's line ("sio section: pad_state 3 is
// outside 0..2").
#define IN_RANGE(field, lo, hi) (pst_field_within(#field, int64_t(s.field), (lo), (hi)) != 0)
#define SIGNED_IN_RANGE(field, lo, hi) (pst_field_within(#field, int64_t(int32_t(s.field)), (lo), (hi)) != 0)

// A card machine the card unit could be in: its data index stays inside the sector buffer and,
// in the states that take or send a data byte, points at one.
bool card_ok(const char* which, const SioCardSnap& s) {
    if (!IN_RANGE(state, 0, SIO_CARD_STATE_LAST) || !IN_RANGE(idx, 0, 128)) {
        const std::string field = pst_refusal();
        pst_refuse("%s %s", which, field.c_str());
        return false;
    }
    const bool data_byte_state = s.state == 10 || s.state == 14;
    if (data_byte_state && s.idx >= 128) {
        pst_refuse("%s idx 128 is past the frame's data in state %u", which, s.state);
        return false;
    }
    return true;
}

// Each entry of a per-pad or per-connector array within lo..hi; the refusal names the entry.
bool entries_within(const char* name, const uint8_t* v, int n, int lo, int hi) {
    for (int i = 0; i < n; i++)
        if (v[i] < lo || v[i] > hi) return pst_refuse("%s[%d] %d is outside %d..%d", name, i, v[i], lo, hi) != 0;
    return true;
}
#define ENTRIES_WITHIN(field, lo, hi) entries_within(#field, s.field, int(sizeof s.field), (lo), (hi))

// The tail's flags, multitap address and frame modes as the pad unit has them; with the tail the
// whole reply is kept, so its length must fit the reply buffer.
bool pad_tail_ok(const SioSnap& s) {
    return IN_RANGE(tail_version, SIO_PAD_TAIL_VERSION, SIO_PAD_TAIL_VERSION) && IN_RANGE(mtap_addr, 1, 4) &&
           IN_RANGE(pad_response_len, 0, SIO_PAD_REPLY_MAX) && ENTRIES_WITHIN(pad_mode_locked, 0, 1) &&
           ENTRIES_WITHIN(pad_config_capable, 0, 1) && ENTRIES_WITHIN(mtap_req_this, 0, 1) &&
           ENTRIES_WITHIN(mtap_returned, 0, 2) && ENTRIES_WITHIN(mtap_next_mode, 0, 2);
}
#undef ENTRIES_WITHIN

bool snap_plausible(const SioSnap& s) {
    const bool flags = IN_RANGE(timing_active, 0, 1) && IN_RANGE(shift_active, 0, 1) && IN_RANGE(tx_buffered, 0, 1) &&
                       IN_RANGE(shift_ack_irq_en, 0, 1) && IN_RANGE(tx_buffer_ack_irq_en, 0, 1) &&
                       IN_RANGE(pending_ack, 0, 1) && IN_RANGE(pending_ack_irq_en, 0, 1) && IN_RANGE(irq_pending, 0, 1);
    if (!flags) return false;
    if (!IN_RANGE(pad_state, 0, 2) || !IN_RANGE(active_device, 0, 2) || !IN_RANGE(bus_owner, 0, 3)) return false;
    if (!card_ok("mc", s.mc) || !IN_RANGE(mc_slot, 0, 1) || !card_ok("records[0]", s.records[0]) ||
        !card_ok("records[1]", s.records[1]))
        return false;
    // Countdowns and counters only ever count down to 0 or up from it.
    return SIGNED_IN_RANGE(shift_remaining, 0, INT32_MAX) && SIGNED_IN_RANGE(ack_remaining, 0, INT32_MAX) &&
           SIGNED_IN_RANGE(bus_byte_index, 0, INT32_MAX) && SIGNED_IN_RANGE(ack_visible_reads, 0, INT32_MAX);
}
#undef IN_RANGE
#undef SIGNED_IN_RANGE

void sio_snap_emit(PstCursor* c) {
    SioSnap s{};
    sio_port_snap_get(&s);
    sio_pad_snap_get(&s);
    sio_card_snap_get(&s);
    PstWriter w{c};
    sio_snap_fields(static_cast<const SioSnap&>(s), w);
}

}  // namespace

uint32_t sio_snapshot_bytes(void) { return SIO_SNAPSHOT_BYTES; }

void sio_snapshot_write(void* buffer) {
    if (buffer == nullptr) return;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    PstCursor c{bytes, bytes + SIO_SNAPSHOT_BYTES, 0};
    sio_snap_emit(&c);
}

int sio_snapshot_read(const void* buffer, uint32_t length) {
    if (buffer == nullptr) return 0;
    if (length != SIO_SNAPSHOT_BYTES && length != SIO_SNAPSHOT_NO_TAIL_BYTES && length != SIO_SNAPSHOT_LEGACY_BYTES)
        return pst_refuse("length %u is none of %u (with the pad tail), %u and %u", length, SIO_SNAPSHOT_BYTES,
                          SIO_SNAPSHOT_NO_TAIL_BYTES, SIO_SNAPSHOT_LEGACY_BYTES);
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    PstCursor c{const_cast<uint8_t*>(bytes), bytes + length, 0};
    SioSnap s{};
    PstReader r{&c};
    sio_snap_fields_legacy(s, r);
    const bool with_rumble = length >= SIO_SNAPSHOT_NO_TAIL_BYTES;
    const bool with_tail = length == SIO_SNAPSHOT_BYTES;
    if (with_rumble) sio_snap_rumble_fields(s, r);
    if (with_tail) sio_snap_pad_tail_fields(s, r);
    if (!r.ok || c.cur != bytes + length || !snap_plausible(s) || (with_tail && !pad_tail_ok(s))) return 0;
    sio_port_snap_set(s);
    sio_pad_snap_set(s, with_rumble, with_tail);
    sio_card_snap_set(s);
    return 1;
}

void sio_snapshot_section_ends(SioSnapshotEnds* out) {
    if (out == nullptr) return;
    *out = SioSnapshotEnds{10, 50, 487, 545, SIO_SNAPSHOT_BYTES};
}
