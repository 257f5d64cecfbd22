// The netplay packet protocol. Every encoder follows one shape: check the capacity the type needs
// (a few need two bytes more than they write), zero the fixed part, write the header and fields
// at their offsets, append the variable part, then seal with the FNV-1a trailer over everything
// written. The decoder checks, in order, the length, the magic, the trailer, the type and its
// fixed size, and then the variable part's counts against the bytes actually present, so no field
// is ever read past the datagram.
#include "net/qnet_protocol.h"

#include <algorithm>
#include <cstring>

namespace {

// Both peers must hash with the same two constants, or every packet fails the trailer check.
constexpr uint32_t kFnvOffset = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr size_t kInputMinCapacity = 32;

// Fixed length of each type on the wire, and the capacity its encoder asks for.
struct TypeLayout {
    // Covers the header, the fields with their unused gaps, and the 4-byte trailer. For a type
    // with a variable part it is the length with that part empty: INPUT is 18 + 4 = 22.
    uint16_t fixed;
    // The encoders of STATE_CHUNK, STATE_ACK and RB_SEAL_ROWS do not use this; they ask for
    // exactly the length they write.
    uint16_t capacity;
};

// The one table of types, shared by the encoders and the decoder. A new type needs a row here as
// well as a case in decode_fields, or its packets are refused. An unknown type leaves out unset.
bool layout_of(uint16_t type, TypeLayout* out) {
    switch (type) {
    case QNET_PKT_HELLO: *out = {18, 20}; return true;
    case QNET_PKT_READY: *out = {18, 18}; return true;
    case QNET_PKT_START: *out = {18, 20}; return true;
    case QNET_PKT_INPUT: *out = {22, kInputMinCapacity}; return true;
    case QNET_PKT_DELAY_SYNC: *out = {22, 24}; return true;
    case QNET_PKT_INPUT_CONFIRM: *out = {26, 28}; return true;
    case QNET_PKT_BYE: *out = {18, 18}; return true;
    case QNET_PKT_STATE_BEGIN: *out = {30, 32}; return true;
    case QNET_PKT_STATE_CHUNK: *out = {30, 30}; return true;
    case QNET_PKT_STATE_ACK: *out = {26, 26}; return true;
    case QNET_PKT_STATE_PROBE: *out = {26, 28}; return true;
    case QNET_PKT_STATE_PROBE_REPLY: *out = {26, 28}; return true;
    case QNET_PKT_SIO_MULTI_XFER: *out = {24, 24}; return true;
    case QNET_PKT_RB_SYNC: *out = {34, 36}; return true;
    case QNET_PKT_RB_SEAL_ROWS: *out = {34, 34}; return true;
    case QNET_PKT_RB_BASELINE: *out = {40, 40}; return true;
    case QNET_PKT_RB_POST: *out = {32, 32}; return true;
    case QNET_PKT_RB_FRAME_COMMIT: *out = {24, 24}; return true;
    case QNET_PKT_RB_RESOLVED: *out = {20, 20}; return true;
    default: return false;
    }
}

// Offsets of the variable parts.
constexpr size_t kInputFramesAt = 18;
// Each of these offsets plus the 4-byte trailer must equal the type's fixed length above, here 26
// + 4 = 30, because the decoder relies on that length before it reads the fields.
constexpr size_t kChunkDataAt = 26;
constexpr size_t kSealRowsAt = 30;
constexpr size_t kAckMapAt = 22;  // a STATE_ACK's map, when it has one, runs to the trailer

// Numbers go out low byte first, one byte at a time, so neither the host's byte order nor the
// alignment of p matters; some fields sit at odd offsets. 0x1234 is written as 34 12.
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Each byte is widened to unsigned before its shift; a plain int would have its sign bit hit when
// the top byte is 0x80 or more.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The magic takes bytes 0 to 3, the type 4 and 5 and the session id 6 to 9, so a type's own fields
// start at byte 10.
void write_header(uint8_t* out, uint16_t type, uint32_t magic, uint32_t session_id) {
    put32(out, magic);
    put16(out + 4, type);
    put32(out + 6, session_id);
}

// Starts a packet of `length` bytes (trailer included) that needs `capacity` bytes of buffer:
// null when it does not fit, else the buffer with the bytes zeroed and the header written.
uint8_t* begin_packet(uint8_t* out, size_t have, size_t capacity, size_t length, uint16_t type, uint32_t magic,
                      uint32_t session_id) {
    // Both tests are needed: an INPUT packet asks for 32 bytes at least, but its frames can make
    // it longer than that. A refusal leaves the buffer untouched.
    if (!out || have < capacity || have < length) return nullptr;
    // Encoders skip the gaps between their fields and count on this to send them as zeros; without
    // it, stale buffer bytes would go out and be hashed.
    std::memset(out, 0, length);
    write_header(out, type, magic, session_id);
    return out;
}

// Appends the trailer over the first length - 4 bytes and returns the packet length.
int seal(uint8_t* out, size_t length) {
    // This must be the last write, since a byte changed afterwards no longer matches the sum. A
    // START of 18 bytes hashes bytes 0 to 13 and stores the result at 14.
    put32(out + length - QNET_PROTO_TRAILER_BYTES, qnet_proto_checksum(out, length - QNET_PROTO_TRAILER_BYTES));
    return int(length);
}

// Begins a fixed-length packet of the type; the sender slot goes to byte 10 unless the type has none.
uint8_t* begin_fixed(uint8_t* out, size_t have, uint16_t type, uint32_t magic, uint32_t session_id) {
    TypeLayout l;
    // The result is not looked at, so callers may pass only types that layout_of knows.
    layout_of(type, &l);
    return begin_packet(out, have, l.capacity, l.fixed, type, magic, session_id);
}

int seal_fixed(uint8_t* out, uint16_t type) {
    TypeLayout l;
    layout_of(type, &l);
    return seal(out, l.fixed);
}

}  // namespace

uint32_t qnet_proto_checksum(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t h = kFnvOffset;
    for (size_t i = 0; i < size; ++i) {
        // The xor comes before the multiplication, which is what makes this FNV-1a rather than
        // FNV-1. The product wraps at 32 bits by design, and zero bytes hash to the starting value
        // without data being touched.
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

// The same hash for callers outside the packet code, so a change to the packet trailer's sum
// changes their values too.
uint32_t qnet_checksum(const void* data, size_t size) { return qnet_proto_checksum(data, size); }

/* ---------------------------------------------------------------------------------------------
 * Encoders
 * ------------------------------------------------------------------------------------------- */

// The byte a greeting tells its sender's mode in; 0 (what older peers write) for an untold mode.
static uint8_t greeting_byte(uint8_t mode) {
    // The version goes in the high nibble and the mode in the low one: version 1 with mode 3 would
    // give 0x13. A mode above 15 would spill into the version, so it is sent as untold.
    return mode == QNET_MODE_UNTOLD || mode > 0x0F ? 0 : uint8_t(QNET_GREETING_VERSION << 4 | mode);
}

// Any version from the first on tells the mode in the low nibble.
static uint8_t told_mode_of(uint8_t byte) {
    return (byte >> 4) >= QNET_GREETING_VERSION ? uint8_t(byte & 0x0F) : uint8_t(QNET_MODE_UNTOLD);
}

// HELLO fills each byte from 10 to 13, so it has no spare room: a further field would need a
// longer fixed length.
int qnet_proto_encode_hello(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t player_count, uint8_t input_delay, uint8_t mode) {
    uint8_t* p = begin_fixed(out, capacity, QNET_PKT_HELLO, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    p[11] = player_count;
    p[12] = input_delay;
    p[13] = greeting_byte(mode);
    return seal_fixed(p, QNET_PKT_HELLO);
}

// BYE carries only the slot.
static int encode_slot_only(uint8_t* out, size_t capacity, uint16_t type, uint32_t magic, uint32_t session_id,
                            uint8_t slot) {
    uint8_t* p = begin_fixed(out, capacity, type, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    return seal_fixed(p, type);
}

int qnet_proto_encode_ready(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t player_count, uint8_t mode) {
    uint8_t* p = begin_fixed(out, capacity, QNET_PKT_READY, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    // Byte 12 says whether byte 11 means anything, so the two are decided together; the decoder
    // applies the same rule and reads the count as 0 when no mode is told.
    const uint8_t told = greeting_byte(mode);
    p[11] = told ? player_count : 0;  // a seat count only beside a version
    p[12] = told;
    return seal_fixed(p, QNET_PKT_READY);
}

int qnet_proto_encode_bye(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot) {
    return encode_slot_only(out, capacity, QNET_PKT_BYE, magic, session_id, slot);
}

// START has no slot: the tick begins at byte 10, where other types keep theirs.
int qnet_proto_encode_start(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint32_t start_tick) {
    uint8_t* p = begin_fixed(out, capacity, QNET_PKT_START, magic, session_id);
    if (!p) return -1;
    put32(p + 10, start_tick);
    return seal_fixed(p, QNET_PKT_START);
}

int qnet_proto_encode_input(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint16_t input_epoch, uint32_t ack_tick, const QNetInputFrame* frames, int frame_count) {
    if (!frames || frame_count < 1 || frame_count > int(QNET_INPUT_MAX_FRAMES)) return -1;
    size_t length = kInputFramesAt + QNET_PROTO_TRAILER_BYTES;
    // The first pass checks and measures all frames before a byte is written, so an over-long
    // payload fails without leaving half a packet in the buffer.
    for (int i = 0; i < frame_count; ++i) {
        if (frames[i].length > QNET_INPUT_PAYLOAD_MAX) return -1;
        length += QNET_INPUT_FRAME_HEADER_BYTES + frames[i].length;
    }
    uint8_t* p = begin_packet(out, capacity, kInputMinCapacity, length, QNET_PKT_INPUT, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    p[11] = uint8_t(frame_count);
    put16(p + 12, input_epoch);
    put32(p + 14, ack_tick);
    // The second pass packs the frames without padding, each as tick, payload length and payload.
    // It adds up the same sizes as the first, so it ends exactly where the trailer goes.
    size_t at = kInputFramesAt;
    for (int i = 0; i < frame_count; ++i) {
        put32(p + at, frames[i].tick);
        put16(p + at + 4, frames[i].length);
        std::memcpy(p + at + QNET_INPUT_FRAME_HEADER_BYTES, frames[i].payload, frames[i].length);
        at += QNET_INPUT_FRAME_HEADER_BYTES + frames[i].length;
    }
    return seal(p, length);
}

int qnet_proto_encode_delay_sync(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id,
                                 uint8_t new_delay, uint32_t effective_tick) {
    uint8_t* p = begin_fixed(out, capacity, QNET_PKT_DELAY_SYNC, magic, session_id);
    if (!p) return -1;
    // Byte 10 holds the new delay instead of a slot, and bytes 11 to 13 stay zero so that the tick
    // sits at 14.
    p[10] = new_delay;
    put32(p + 14, effective_tick);
    return seal_fixed(p, QNET_PKT_DELAY_SYNC);
}

int qnet_proto_encode_input_confirm(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint16_t input_epoch, uint32_t tick, uint32_t hash) {
    uint8_t* p = begin_fixed(out, capacity, QNET_PKT_INPUT_CONFIRM, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    // The epoch sits at the odd offset 11 and ends at byte 12; byte 13 is left zero. The decoder
    // must read it from 11 too, not from 12 as in INPUT.
    put16(p + 11, input_epoch);
    put32(p + 14, tick);
    put32(p + 18, hash);
    return seal_fixed(p, QNET_PKT_INPUT_CONFIRM);
}

int qnet_proto_encode_state_begin(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t op_arg, uint32_t transfer_id, uint32_t size, uint32_t checksum) {
    uint8_t* p = begin_fixed(out, capacity, QNET_PKT_STATE_BEGIN, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    p[11] = op;
    p[12] = op_arg;
    put32(p + 14, transfer_id);
    put32(p + 18, size);
    put32(p + 22, checksum);
    return seal_fixed(p, QNET_PKT_STATE_BEGIN);
}

int qnet_proto_encode_state_chunk(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t transfer_id, uint32_t offset, const uint8_t* data, uint32_t length) {
    if (!data || length == 0 || length > QNET_STATE_CHUNK_MAX) return -1;
    // The length checks above keep this sum small. Total serves as both capacity and length, so a
    // buffer of exactly the packet's size will do: 100 data bytes need 26 + 100 + 4 = 130.
    size_t total = kChunkDataAt + length + QNET_PROTO_TRAILER_BYTES;
    uint8_t* p = begin_packet(out, capacity, total, total, QNET_PKT_STATE_CHUNK, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    put32(p + 14, transfer_id);
    put32(p + 18, offset);
    // The data length is sent explicitly, so the decoder need not infer it from the datagram's
    // size. Bytes 24 and 25 stay zero.
    put16(p + 22, uint16_t(length));
    std::memcpy(p + kChunkDataAt, data, length);
    return seal(p, total);
}

int qnet_proto_encode_state_ack(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                uint32_t transfer_id, uint32_t acked_bytes) {
    // An acknowledgement without a map is the map form with zero map bytes, 26 in all, so both
    // decode through the same case.
    return qnet_proto_encode_state_ack_map(out, capacity, magic, session_id, slot, transfer_id, acked_bytes, nullptr, 0);
}

int qnet_proto_encode_state_ack_map(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint32_t transfer_id, uint32_t acked_bytes, const uint8_t* map, uint32_t map_bytes) {
    if (map_bytes > QNET_STATE_ACK_MAP_BYTES || (map_bytes && !map)) return -1;
    // No field holds the map's size; the datagram's length implies it. Eight map bytes make 22 + 8
    // + 4 = 34, and the decoder gets them back as 34 - 4 - 22.
    const size_t total = kAckMapAt + map_bytes + QNET_PROTO_TRAILER_BYTES;
    uint8_t* p = begin_packet(out, capacity, total, total, QNET_PKT_STATE_ACK, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    put32(p + 14, transfer_id);
    put32(p + 18, acked_bytes);
    if (map_bytes) std::memcpy(p + kAckMapAt, map, map_bytes);
    return seal(p, total);
}

// The probe and its reply share a layout; the reply adds the match flag at byte 13.
static int encode_probe(uint8_t* out, size_t capacity, uint16_t type, uint32_t magic, uint32_t session_id,
                        uint8_t slot, uint8_t op, uint8_t op_arg, uint8_t match, uint32_t size, uint32_t hash) {
    uint8_t* p = begin_fixed(out, capacity, type, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    p[11] = op;
    p[12] = op_arg;
    // The probe passes 0 here, which equals the zeroed gap it would otherwise have.
    p[13] = match;
    put32(p + 14, size);
    put32(p + 18, hash);
    return seal_fixed(p, type);
}

int qnet_proto_encode_state_probe(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t op_arg, uint32_t size, uint32_t hash) {
    return encode_probe(out, capacity, QNET_PKT_STATE_PROBE, magic, session_id, slot, op, op_arg, 0, size, hash);
}

int qnet_proto_encode_state_probe_reply(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id,
                                        uint8_t slot, uint8_t op, uint8_t op_arg, uint8_t match, uint32_t size,
                                        uint32_t hash) {
    return encode_probe(out, capacity, QNET_PKT_STATE_PROBE_REPLY, magic, session_id, slot, op, op_arg,
                        match ? 1 : 0, size, hash);
}

int qnet_proto_encode_sio_multi_xfer(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t kind, uint32_t value, uint16_t arg0, uint16_t arg1) {
    uint8_t* p = begin_fixed(out, capacity, QNET_PKT_SIO_MULTI_XFER, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    p[11] = kind;
    // The value follows the kind at once, at byte 12, without the gap that puts most first 32-bit
    // fields of other types at 14.
    put32(p + 12, value);
    put16(p + 16, arg0);
    put16(p + 18, arg1);
    return seal_fixed(p, QNET_PKT_SIO_MULTI_XFER);
}

int qnet_proto_encode_rb_sync(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t epoch_id, uint32_t tick_a, uint32_t tick_b, uint32_t tick_c,
                              uint8_t slot_field, uint8_t op, uint8_t flags) {
    uint8_t* p = begin_fixed(out, capacity, QNET_PKT_RB_SYNC, magic, session_id);
    if (!p) return -1;
    // Byte 10 is the sender's slot, while byte 11 is a slot value of the message itself; the
    // decoder keeps them in separate fields.
    p[10] = slot;
    p[11] = slot_field;
    p[12] = op;
    p[13] = flags;
    put32(p + 14, epoch_id);
    put32(p + 18, tick_a);
    put32(p + 22, tick_b);
    put32(p + 26, tick_c);
    return seal_fixed(p, QNET_PKT_RB_SYNC);
}

int qnet_proto_encode_rb_seal_rows(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                   uint32_t epoch_id, uint32_t seal_base_tick, uint32_t target_tick, uint8_t seat,
                                   uint32_t first_row, const uint8_t (*rows)[QNET_SEAL_ROW_CELL], int row_count) {
    if (row_count < 0) return -1;
    // Too many rows are cut to the maximum rather than refused, and only the returned length shows
    // it. A caller with more rows has to send the rest in further packets, with first_row moved
    // on.
    if (row_count > int(QNET_SEAL_ROWS_MAX)) row_count = QNET_SEAL_ROWS_MAX;
    if (!rows && row_count != 0) return -1;
    size_t total = kSealRowsAt + size_t(row_count) * QNET_SEAL_ROW_BYTES + QNET_PROTO_TRAILER_BYTES;
    uint8_t* p = begin_packet(out, capacity, total, total, QNET_PKT_RB_SEAL_ROWS, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    p[11] = seat;
    // One byte is written, but the decoder reads two from here. That works because byte 13 is zero
    // and the low byte comes first: 5 rows travel as 05 00.
    p[12] = uint8_t(row_count);
    put32(p + 14, epoch_id);
    put32(p + 18, seal_base_tick);
    put32(p + 22, target_tick);
    put32(p + 26, first_row);
    // Rows lie QNET_SEAL_ROW_CELL bytes apart in the caller's array but QNET_SEAL_ROW_BYTES apart
    // on the wire, so they are copied one by one rather than as a block.
    for (int i = 0; i < row_count; ++i) std::memcpy(p + kSealRowsAt + size_t(i) * QNET_SEAL_ROW_BYTES, rows[i], QNET_SEAL_ROW_BYTES);
    return seal(p, total);
}

int qnet_proto_encode_rb_baseline(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t epoch_id, uint32_t load_tick, uint32_t digest, uint32_t ready,
                                  uint32_t digest2, uint32_t aux) {
    uint8_t* p = begin_fixed(out, capacity, QNET_PKT_RB_BASELINE, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    put32(p + 12, epoch_id);
    put32(p + 16, load_tick);
    put32(p + 20, digest);
    // Sent as the full 32-bit value it was given, unlike the flag in RB_POST, which is reduced to
    // 0 or 1.
    put32(p + 24, ready);
    put32(p + 28, digest2);
    put32(p + 32, aux);
    return seal_fixed(p, QNET_PKT_RB_BASELINE);
}

int qnet_proto_encode_rb_post(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t epoch_id, uint32_t tip_tick, uint32_t digest, uint32_t digest2, uint8_t flag) {
    uint8_t* p = begin_fixed(out, capacity, QNET_PKT_RB_POST, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    // Any nonzero flag goes out as 1. The decoder hands the byte over as it arrives.
    p[11] = flag ? 1 : 0;
    put32(p + 12, epoch_id);
    put32(p + 16, tip_tick);
    put32(p + 20, digest);
    put32(p + 24, digest2);
    return seal_fixed(p, QNET_PKT_RB_POST);
}

int qnet_proto_encode_rb_frame_commit(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id,
                                      uint8_t slot, uint32_t tick, uint32_t digest) {
    uint8_t* p = begin_fixed(out, capacity, QNET_PKT_RB_FRAME_COMMIT, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    // Byte 11 stays zero, so the tick starts at 12, as the first 32-bit field does in RB_BASELINE,
    // RB_POST and RB_RESOLVED.
    put32(p + 12, tick);
    put32(p + 16, digest);
    return seal_fixed(p, QNET_PKT_RB_FRAME_COMMIT);
}

int qnet_proto_encode_rb_resolved(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t resolved_through) {
    uint8_t* p = begin_fixed(out, capacity, QNET_PKT_RB_RESOLVED, magic, session_id);
    if (!p) return -1;
    p[10] = slot;
    put32(p + 12, resolved_through);
    return seal_fixed(p, QNET_PKT_RB_RESOLVED);
}

/* ---------------------------------------------------------------------------------------------
 * Decoder
 * ------------------------------------------------------------------------------------------- */

// INPUT frames follow each other up to the trailer; every count and length is checked against
// the bytes before it.
static bool decode_input_frames(const uint8_t* d, size_t body_end, QNetPacket* pk) {
    // The count is checked before the loop because it indexes pk->frames, which the sender could
    // otherwise overrun.
    uint8_t count = d[11];
    if (count < 1 || count > QNET_INPUT_MAX_FRAMES) return false;
    pk->frame_count = count;
    pk->input_epoch = get16(d + 12);
    pk->ack_tick = get32(d + 14);
    size_t at = kInputFramesAt;
    for (uint8_t i = 0; i < count; ++i) {
        // Comparing the bytes left, instead of adding to the offset, keeps the test free of
        // wrap-around; the first half makes sure the subtraction cannot go below zero.
        if (body_end < at || body_end - at < QNET_INPUT_FRAME_HEADER_BYTES) return false;
        uint16_t len = get16(d + at + 4);
        // This limit protects the fixed payload array of the frame, while the next test protects
        // the end of the datagram; the copy needs both.
        if (len > QNET_INPUT_PAYLOAD_MAX) return false;
        if (body_end - at - QNET_INPUT_FRAME_HEADER_BYTES < len) return false;
        QNetInputFrame& f = pk->frames[i];
        f.tick = get32(d + at);
        f.length = len;
        std::memcpy(f.payload, d + at + QNET_INPUT_FRAME_HEADER_BYTES, len);
        at += QNET_INPUT_FRAME_HEADER_BYTES + len;
    }
    // Bytes left between the last frame and the trailer are not an error and go unread.
    return true;
}

// The caller has checked the length against the type's fixed size, so fixed offsets are read here
// without further tests. Only a variable part needs its own check.
static bool decode_fields(const uint8_t* d, size_t length, QNetPacket* pk) {
    size_t body_end = length - QNET_PROTO_TRAILER_BYTES;
    switch (pk->type) {
    case QNET_PKT_HELLO:
        pk->player_count = d[11];
        pk->input_delay = d[12];
        pk->told_mode = told_mode_of(d[13]);
        return true;
    case QNET_PKT_READY:
        // The mode must be read first, since it decides whether the seat count in byte 11 counts
        // at all.
        pk->told_mode = told_mode_of(d[12]);
        pk->player_count = pk->told_mode != QNET_MODE_UNTOLD ? d[11] : 0;
        return true;
    case QNET_PKT_BYE: return true;
    case QNET_PKT_START:
        // The caller has already stored byte 10 as the slot, but here that is the tick's low byte.
        // A start tick of 300 (0x12C) would otherwise show up as slot 44.
        pk->slot = 0;
        pk->start_tick = get32(d + 10);
        return true;
    case QNET_PKT_INPUT: return decode_input_frames(d, body_end, pk);
    case QNET_PKT_DELAY_SYNC:
        // Byte 10 is the delay in this type, so the slot read from it is cleared.
        pk->slot = 0;
        pk->new_delay = d[10];
        pk->effective_tick = get32(d + 14);
        return true;
    case QNET_PKT_INPUT_CONFIRM:
        pk->input_epoch = get16(d + 11);
        pk->confirm_tick = get32(d + 14);
        pk->confirm_hash = get32(d + 18);
        return true;
    case QNET_PKT_STATE_BEGIN:
        pk->op = d[11];
        pk->op_arg = d[12];
        pk->transfer_id = get32(d + 14);
        pk->size = get32(d + 18);
        pk->checksum = get32(d + 22);
        return true;
    case QNET_PKT_STATE_CHUNK: {
        uint16_t len = get16(d + 22);
        // The fixed length only vouches for an empty chunk, so the stated length is tested again:
        // 100 bytes need a datagram of at least 130. A longer datagram is accepted and its extra
        // bytes are ignored.
        if (len < 1 || len > QNET_STATE_CHUNK_MAX || length < kChunkDataAt + len + QNET_PROTO_TRAILER_BYTES) return false;
        pk->transfer_id = get32(d + 14);
        pk->chunk_offset = get32(d + 18);
        pk->chunk_length = len;
        std::memcpy(pk->chunk, d + kChunkDataAt, len);
        return true;
    }
    case QNET_PKT_STATE_ACK: {
        pk->transfer_id = get32(d + 14);
        pk->acked_bytes = get32(d + 18);
        const size_t map = body_end > kAckMapAt ? body_end - kAckMapAt : 0;
        // Cut to the array's size before it is narrowed to one byte, as a long datagram could
        // otherwise wrap the count. Map bytes past the limit are dropped, not refused.
        pk->ack_map_bytes = uint8_t(std::min<size_t>(map, QNET_STATE_ACK_MAP_BYTES));
        std::memcpy(pk->ack_map, d + kAckMapAt, pk->ack_map_bytes);
        return true;
    }
    // Only the reply reads byte 13; a plain probe leaves probe_match at the zero set by the
    // caller, whatever that byte holds.
    case QNET_PKT_STATE_PROBE_REPLY: pk->probe_match = d[13]; [[fallthrough]];
    case QNET_PKT_STATE_PROBE:
        pk->op = d[11];
        pk->op_arg = d[12];
        pk->size = get32(d + 14);
        pk->checksum = get32(d + 18);
        return true;
    case QNET_PKT_SIO_MULTI_XFER:
        pk->sio_kind = d[11];
        pk->sio_value = get32(d + 12);
        pk->sio_arg0 = get16(d + 16);
        pk->sio_arg1 = get16(d + 18);
        return true;
    case QNET_PKT_RB_SYNC:
        pk->rb_slot_field = d[11];
        pk->rb_op = d[12];
        pk->rb_flags = d[13];
        pk->rb_epoch_id = get32(d + 14);
        pk->rb_tick_a = get32(d + 18);
        pk->rb_tick_b = get32(d + 22);
        pk->rb_tick_c = get32(d + 26);
        return true;
    case QNET_PKT_RB_SEAL_ROWS: {
        uint16_t rows = get16(d + 12);
        // The row limit comes first, so the product stays small and the copy below stays within
        // rb_rows. A packet with no rows passes and still delivers its ticks.
        if (rows > QNET_SEAL_ROWS_MAX || length < kSealRowsAt + size_t(rows) * QNET_SEAL_ROW_BYTES + QNET_PROTO_TRAILER_BYTES)
            return false;
        pk->rb_seat = d[11];
        pk->rb_row_count = rows;
        pk->rb_epoch_id = get32(d + 14);
        pk->rb_seal_base_tick = get32(d + 18);
        pk->rb_target_tick = get32(d + 22);
        pk->rb_first_row = get32(d + 26);
        for (uint16_t i = 0; i < rows; ++i)
            std::memcpy(pk->rb_rows[i], d + kSealRowsAt + size_t(i) * QNET_SEAL_ROW_BYTES, QNET_SEAL_ROW_BYTES);
        return true;
    }
    case QNET_PKT_RB_BASELINE:
        pk->rb_epoch_id = get32(d + 12);
        pk->rb_load_tick = get32(d + 16);
        pk->rb_digest = get32(d + 20);
        pk->rb_ready = get32(d + 24);
        pk->rb_digest2 = get32(d + 28);
        pk->rb_aux = get32(d + 32);
        return true;
    case QNET_PKT_RB_POST:
        pk->rb_post_flag = d[11];
        pk->rb_epoch_id = get32(d + 12);
        pk->rb_tip_tick = get32(d + 16);
        pk->rb_digest = get32(d + 20);
        pk->rb_digest2 = get32(d + 24);
        return true;
    case QNET_PKT_RB_FRAME_COMMIT:
        pk->rb_commit_tick = get32(d + 12);
        pk->rb_commit_digest = get32(d + 16);
        return true;
    case QNET_PKT_RB_RESOLVED: pk->rb_resolved_through = get32(d + 12); return true;
    default: return false;
    }
}

int qnet_proto_decode(const uint8_t* data, size_t length, uint32_t magic, QNetPacket* packet) {
    if (!packet) return -1;
    // Fields that do not belong to the decoded type therefore read as zero. Later failures can
    // leave some fields filled in, so a caller must not use the packet after -1.
    std::memset(packet, 0, sizeof *packet);
    if (!data || length < QNET_PROTO_HEADER_BYTES) return -1;
    if (get32(data) != magic) return -1;
    packet->type = get16(data + 4);
    packet->session_id = get32(data + 6);
    // The trailer is found from the received length, not from the type's size, so one check serves
    // fixed and variable packets. The header test above keeps this subtraction from wrapping.
    size_t body_end = length - QNET_PROTO_TRAILER_BYTES;
    if (qnet_proto_checksum(data, body_end) != get32(data + body_end)) return -1;
    TypeLayout layout;
    // Longer than the fixed size is allowed for all types, which lets variable parts through;
    // shorter is refused before any field is read.
    if (!layout_of(packet->type, &layout) || length < layout.fixed) return -1;
    // Set before decode_fields, because the types without a slot overwrite it with 0 there.
    packet->slot = data[10];
    if (!decode_fields(data, length, packet)) return -1;
    return 0;
}
