// The netplay packet protocol: the binary datagram format every session speaks, peer to peer, over
// LAN UDP, the LAN hub and ICE.
//
// A packet is one UDP datagram of at most 1,200 bytes: a 10-byte header (magic, type, session
// id), the type's fields at fixed offsets (little-endian, unaligned; byte 10 is the sender's slot
// except in START and DELAY_SYNC), then a variable part for INPUT, STATE_CHUNK and RB_SEAL_ROWS,
// and last a 4-byte FNV-1a trailer over everything before it. Each type has one encoder that
// writes the whole packet into the caller's buffer; one decoder validates and unpacks any packet
// into a caller-owned QNetPacket. Nothing allocates and nothing logs: failure is -1.
//
// qnet_checksum (the same function as qnet_proto_checksum) is the netplay stack's one hash, also
// used for state-blob checksums, resolved-input hashes and the rollback layer's digests.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    QNET_PROTO_MAGIC = 0x514E4554,  // "QNET" read big-endian; the wire bytes are "TENQ"
    QNET_PROTO_MAX_PACKET = 1200,
    QNET_PROTO_HEADER_BYTES = 10,
    QNET_PROTO_TRAILER_BYTES = 4,
    QNET_INPUT_MAX_FRAMES = 21,
    QNET_INPUT_PAYLOAD_MAX = 32,
    QNET_INPUT_FRAME_HEADER_BYTES = 6,  // u32 tick, u16 payload length
    QNET_STATE_CHUNK_MAX = 1120,
    // A STATE_ACK may carry, after its fixed fields, a map of the chunks held past the first missing
    // one (bit i of byte i / 8: chunk acked / 1,120 + 1 + i), so the sender resends only holes.
    QNET_STATE_ACK_MAP_BYTES = 32,
    QNET_SEAL_ROWS_MAX = 24,
    QNET_SEAL_ROW_BYTES = 7,
    QNET_SEAL_ROW_CELL = 8,  // rows travel in 7 bytes and are held in 8-byte cells
};

// What a greeting (HELLO byte 13, READY byte 12) tells of its sender: the greeting version in the
// high nibble and the sender's mode in the low one. Peers of before the version wrote 0 there (a
// reserved byte), and their READY no seat count at byte 11: they tell nothing, and a receiver
// must decide those only from sustained evidence.
enum : uint8_t {
    QNET_GREETING_VERSION = 1,
    QNET_MODE_UNTOLD = 0,
    QNET_MODE_DELAY_SYNC = 1,
    QNET_MODE_ROLLBACK = 2,
};

enum QNetPacketType : uint16_t {
    QNET_PKT_HELLO = 1,
    QNET_PKT_READY = 2,
    QNET_PKT_START = 3,
    QNET_PKT_INPUT = 4,
    QNET_PKT_DELAY_SYNC = 5,
    QNET_PKT_INPUT_CONFIRM = 6,
    QNET_PKT_BYE = 7,
    QNET_PKT_STATE_BEGIN = 8,
    QNET_PKT_STATE_CHUNK = 9,
    QNET_PKT_STATE_ACK = 10,
    QNET_PKT_STATE_PROBE = 11,
    QNET_PKT_STATE_PROBE_REPLY = 12,
    QNET_PKT_SIO_MULTI_XFER = 13,
    QNET_PKT_RB_SYNC = 20,
    QNET_PKT_RB_SEAL_ROWS = 21,
    QNET_PKT_RB_BASELINE = 22,
    QNET_PKT_RB_POST = 23,
    QNET_PKT_RB_FRAME_COMMIT = 24,
    QNET_PKT_RB_RESOLVED = 25,
};

// The first ten bytes of every packet, as they lie on the wire.
struct __attribute__((packed)) QNetPacketHeader {
    uint32_t magic;
    uint16_t type;
    uint32_t session_id;
};
static_assert(sizeof(QNetPacketHeader) == QNET_PROTO_HEADER_BYTES, "packet header is ten bytes");

// One tick of one seat's input, as the session rings and INPUT packets carry it.
struct QNetInputFrame {
    uint32_t tick;
    uint16_t length;  // payload bytes in use, at most 32
    uint8_t payload[QNET_INPUT_PAYLOAD_MAX];
    uint8_t valid;
    uint8_t pad;
};
static_assert(sizeof(QNetInputFrame) == 40, "QNetInputFrame layout");

// A decoded packet: the header, the sender slot and the fields of the decoded type; all else 0.
struct QNetPacket {
    uint16_t type;
    uint32_t session_id;
    uint8_t slot;

    uint8_t player_count;  // HELLO; READY that tells a mode (else 0)
    uint8_t input_delay;   // HELLO
    uint8_t told_mode;     // HELLO, READY: QNET_MODE_*; QNET_MODE_UNTOLD from a peer that tells nothing
    uint32_t start_tick;   // START

    uint32_t ack_tick;     // INPUT: last tick before the first hole in any other seat's inputs the sender holds
    uint16_t input_epoch;  // INPUT, INPUT_CONFIRM
    uint8_t frame_count;   // INPUT
    QNetInputFrame frames[QNET_INPUT_MAX_FRAMES];  // tick, length and payload set; valid left 0

    uint8_t new_delay;        // DELAY_SYNC
    uint32_t effective_tick;  // DELAY_SYNC

    uint32_t confirm_tick;  // INPUT_CONFIRM
    uint32_t confirm_hash;  // INPUT_CONFIRM

    uint8_t op;             // STATE_BEGIN, STATE_PROBE, STATE_PROBE_REPLY
    uint8_t op_arg;
    uint32_t transfer_id;   // STATE_BEGIN, STATE_CHUNK, STATE_ACK
    uint32_t size;          // STATE_BEGIN, STATE_PROBE, STATE_PROBE_REPLY
    uint32_t checksum;      // STATE_BEGIN blob checksum; the probes' blob hash
    uint32_t chunk_offset;  // STATE_CHUNK
    uint16_t chunk_length;
    uint8_t chunk[QNET_STATE_CHUNK_MAX];
    uint32_t acked_bytes;   // STATE_ACK
    uint8_t ack_map_bytes;  // STATE_ACK: 0 when it carries no map
    uint8_t ack_map[QNET_STATE_ACK_MAP_BYTES];
    uint8_t probe_match;    // STATE_PROBE_REPLY

    uint8_t sio_kind;  // SIO_MULTI_XFER (opaque to the session)
    uint32_t sio_value;
    uint16_t sio_arg0;
    uint16_t sio_arg1;

    uint32_t rb_epoch_id;       // RB_SYNC, RB_SEAL_ROWS, RB_BASELINE, RB_POST
    uint32_t rb_tick_a;         // RB_SYNC
    uint32_t rb_tick_b;
    uint32_t rb_tick_c;
    uint8_t rb_slot_field;      // RB_SYNC: the corrected seat
    uint8_t rb_op;
    uint8_t rb_flags;
    uint8_t rb_seat;            // RB_SEAL_ROWS
    uint32_t rb_seal_base_tick;
    uint32_t rb_target_tick;
    uint32_t rb_first_row;
    uint16_t rb_row_count;
    uint8_t rb_rows[QNET_SEAL_ROWS_MAX][QNET_SEAL_ROW_CELL];
    uint32_t rb_load_tick;      // RB_BASELINE
    uint32_t rb_ready;
    uint32_t rb_aux;
    uint32_t rb_tip_tick;       // RB_POST
    uint8_t rb_post_flag;
    uint32_t rb_digest;         // RB_BASELINE, RB_POST
    uint32_t rb_digest2;
    uint32_t rb_resolved_through;  // RB_RESOLVED
    uint32_t rb_commit_tick;       // RB_FRAME_COMMIT
    uint32_t rb_commit_digest;
};

// FNV-1a 32-bit: start 0x811C9DC5, per byte XOR then multiply by 16777619.
uint32_t qnet_proto_checksum(const void* data, size_t size);
uint32_t qnet_checksum(const void* data, size_t size);

// Encoders: each writes the whole packet (trailer included) into out and returns its length, or
// -1 when the capacity is too small or an argument is out of range.
// The greetings tell the sender's seat count and mode (QNET_MODE_*; QNET_MODE_UNTOLD writes the
// bytes a peer that tells nothing writes).
int qnet_proto_encode_hello(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t player_count, uint8_t input_delay, uint8_t mode);
int qnet_proto_encode_ready(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t player_count, uint8_t mode);
int qnet_proto_encode_start(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint32_t start_tick);
int qnet_proto_encode_input(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint16_t input_epoch, uint32_t ack_tick, const QNetInputFrame* frames, int frame_count);
int qnet_proto_encode_delay_sync(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id,
                                 uint8_t new_delay, uint32_t effective_tick);
int qnet_proto_encode_input_confirm(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint16_t input_epoch, uint32_t tick, uint32_t hash);
int qnet_proto_encode_bye(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot);
int qnet_proto_encode_state_begin(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t op_arg, uint32_t transfer_id, uint32_t size, uint32_t checksum);
int qnet_proto_encode_state_chunk(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t transfer_id, uint32_t offset, const uint8_t* data, uint32_t length);
int qnet_proto_encode_state_ack(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                uint32_t transfer_id, uint32_t acked_bytes);
// The same with the map of chunks held past the first missing one (map_bytes at most
// QNET_STATE_ACK_MAP_BYTES; 0 writes the plain 26-byte packet).
int qnet_proto_encode_state_ack_map(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint32_t transfer_id, uint32_t acked_bytes, const uint8_t* map, uint32_t map_bytes);
int qnet_proto_encode_state_probe(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t op_arg, uint32_t size, uint32_t hash);
int qnet_proto_encode_state_probe_reply(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id,
                                        uint8_t slot, uint8_t op, uint8_t op_arg, uint8_t match, uint32_t size,
                                        uint32_t hash);
int qnet_proto_encode_sio_multi_xfer(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t kind, uint32_t value, uint16_t arg0, uint16_t arg1);
int qnet_proto_encode_rb_sync(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t epoch_id, uint32_t tick_a, uint32_t tick_b, uint32_t tick_c,
                              uint8_t slot_field, uint8_t op, uint8_t flags);
// Rows are given in 8-byte cells of which the first seven travel; the count is clamped to 24.
int qnet_proto_encode_rb_seal_rows(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                   uint32_t epoch_id, uint32_t seal_base_tick, uint32_t target_tick, uint8_t seat,
                                   uint32_t first_row, const uint8_t (*rows)[QNET_SEAL_ROW_CELL], int row_count);
int qnet_proto_encode_rb_baseline(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t epoch_id, uint32_t load_tick, uint32_t digest, uint32_t ready,
                                  uint32_t digest2, uint32_t aux);
int qnet_proto_encode_rb_post(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t epoch_id, uint32_t tip_tick, uint32_t digest, uint32_t digest2, uint8_t flag);
int qnet_proto_encode_rb_frame_commit(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id,
                                      uint8_t slot, uint32_t tick, uint32_t digest);
int qnet_proto_encode_rb_resolved(uint8_t* out, size_t capacity, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t resolved_through);

// 0 and packet filled when data is a valid packet of this magic (any session id), else -1.
int qnet_proto_decode(const uint8_t* data, size_t length, uint32_t magic, QNetPacket* packet);

}  // extern "C"
