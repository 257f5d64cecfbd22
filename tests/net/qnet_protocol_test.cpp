// Packet protocol: every kind round-trips through its encoder and the decoder with its exact
// length and capacity, the wire starts with the magic's bytes, and the decoder refuses every
// malformed shape (trailer, magic, type, fixed size, counts and lengths against the bytes present).
#include "net/qnet_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Table-driven tests that run the packet encoders and qnet_proto_decode against each other and
// against bytes edited by hand. encode() turns an encoder lambda into a byte vector and decode()
// turns the bytes back into a packet, null when refused. The round-trip table feeds one loop; the
// refusal cases start from a valid packet or from short_packet(), change a few bytes and call
// reseal() so the checksum trailer matches again. That order matters: an edit left unsealed would
// be refused for its trailer and prove nothing about the field under test. Byte offsets in the
// edits are literal, so a change of wire layout must be carried into them.
constexpr uint32_t kMagic = QNET_PROTO_MAGIC;
constexpr uint32_t kSession = 0xA1B2C3D4;

using Bytes = std::vector<uint8_t>;
using Encoder = std::function<int(uint8_t*, size_t)>;

// Gives the packet on return code 0 and null otherwise, so callers can assert on the pointer. The
// raw code goes to rc when the caller passes one, which lets the refusal test tell -1 from other
// nonzero results.
std::unique_ptr<QNetPacket> decode(const Bytes& b, uint32_t magic = kMagic, int* rc = nullptr) {
    auto p = std::make_unique<QNetPacket>();
    int r = qnet_proto_decode(b.data(), b.size(), magic, p.get());
    if (rc) *rc = r;
    // The move is spelled out because p is an operand of the conditional, where it is not moved
    // implicitly, and a unique_ptr cannot be copied.
    return r == 0 ? std::move(p) : nullptr;
}

// Capacity is only what the encoder is told; the buffer behind it has QNET_PROTO_MAX_PACKET bytes.
// A refused encode comes back as an empty vector, so a size check reports it.
Bytes encode(const Encoder& enc, size_t capacity = QNET_PROTO_MAX_PACKET) {
    Bytes b(QNET_PROTO_MAX_PACKET);
    int n = enc(b.data(), capacity);
    b.resize(n < 0 ? 0 : size_t(n));
    return b;
}

// Rewrites the trailer after a test edits the bytes, so only the edit is judged.
void reseal(Bytes& b) {
    // The trailer is the last four bytes, low byte first, and the checksum covers what precedes
    // it. The vector must hold at least four bytes, or the subtraction wraps around.
    uint32_t h = qnet_proto_checksum(b.data(), b.size() - 4);
    for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = uint8_t(h >> (8 * i));
}

// Fills the first len payload bytes, so len must fit the payload array. Setting valid to 1 here
// gives the decoder's valid == 0 check a sender value that differs.
QNetInputFrame input_frame(uint32_t tick, uint16_t len, uint8_t fill) {
    QNetInputFrame f{};
    f.tick = tick;
    f.length = len;
    std::memset(f.payload, fill, len);
    f.valid = 1;
    return f;
}

// One row of the round-trip table: the encoder call with its arguments fixed, and the checks for
// the fields those arguments should come back in. Length and capacity are separate because some
// encoders demand more room than they write: HELLO writes 18 bytes but wants 20.
struct RoundTrip {
    const char* kind;
    uint16_t type;
    size_t length;    // exact bytes written
    size_t capacity;  // smallest buffer the encoder accepts
    Encoder enc;
    std::function<void(const QNetPacket&)> check;
};

// The sample data is static because the returned lambdas use it after this function has ended;
// static locals also need no capture.
std::vector<RoundTrip> round_trips() {
    // Payloads of 8, 0 and 32 bytes cover the empty and the full frame in one packet. The INPUT
    // length follows: 22 fixed bytes, 6 for each of 3 frame headers and 40 of payload make 80.
    static const QNetInputFrame frames[3] = {input_frame(100, 8, 0x11), input_frame(101, 0, 0), input_frame(102, 32, 0x33)};
    static uint8_t chunk[1120];
    // Multiplying by 7 gives neighbouring bytes different values, so a chunk copied from a shifted
    // position fails the comparison.
    for (size_t i = 0; i < sizeof chunk; ++i) chunk[i] = uint8_t(i * 7);
    static uint8_t rows[24][8];
    // The last cell byte is i * 16 + 7, which is never zero modulo 256. The later check that it
    // reads back as 0 therefore shows that it was dropped.
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 8; ++j) rows[i][j] = uint8_t(i * 16 + j);
    return {
        {"HELLO", QNET_PKT_HELLO, 18, 20, [](uint8_t* o, size_t c) { return qnet_proto_encode_hello(o, c, kMagic, kSession, 2, 4, 3, QNET_MODE_UNTOLD); },
         [](const QNetPacket& p) { EXPECT_EQ(p.slot, 2); EXPECT_EQ(p.player_count, 4); EXPECT_EQ(p.input_delay, 3); }},
        {"READY", QNET_PKT_READY, 18, 18, [](uint8_t* o, size_t c) { return qnet_proto_encode_ready(o, c, kMagic, kSession, 5, 0, QNET_MODE_UNTOLD); },
         [](const QNetPacket& p) { EXPECT_EQ(p.slot, 5); }},
        {"START", QNET_PKT_START, 18, 20, [](uint8_t* o, size_t c) { return qnet_proto_encode_start(o, c, kMagic, kSession, 0x01020304); },
         [](const QNetPacket& p) { EXPECT_EQ(p.start_tick, 0x01020304u); EXPECT_EQ(p.slot, 0) << "START carries no slot"; }},
        {"INPUT", QNET_PKT_INPUT, 22 + 6 * 3 + 40, 22 + 6 * 3 + 40,
         [](uint8_t* o, size_t c) { return qnet_proto_encode_input(o, c, kMagic, kSession, 1, 0xBEEF, 99, frames, 3); },
         [](const QNetPacket& p) {
             EXPECT_EQ(p.slot, 1);
             EXPECT_EQ(p.input_epoch, 0xBEEF);
             EXPECT_EQ(p.ack_tick, 99u);
             // A wrong count leaves this lambda at once, before the loop compares frames that were
             // not decoded.
             ASSERT_EQ(p.frame_count, 3);
             for (int i = 0; i < 3; ++i) {
                 EXPECT_EQ(p.frames[i].tick, frames[i].tick);
                 EXPECT_EQ(p.frames[i].length, frames[i].length);
                 // Only the declared length is compared; for the second frame that is zero bytes,
                 // which matches trivially.
                 EXPECT_EQ(std::memcmp(p.frames[i].payload, frames[i].payload, frames[i].length), 0);
                 EXPECT_EQ(p.frames[i].valid, 0) << "decoder leaves valid 0";
             }
         }},
        {"DELAY_SYNC", QNET_PKT_DELAY_SYNC, 22, 24, [](uint8_t* o, size_t c) { return qnet_proto_encode_delay_sync(o, c, kMagic, kSession, 6, 5000); },
         [](const QNetPacket& p) { EXPECT_EQ(p.new_delay, 6); EXPECT_EQ(p.effective_tick, 5000u); EXPECT_EQ(p.slot, 0); }},
        {"INPUT_CONFIRM", QNET_PKT_INPUT_CONFIRM, 26, 28,
         [](uint8_t* o, size_t c) { return qnet_proto_encode_input_confirm(o, c, kMagic, kSession, 3, 0x1234, 777, 0xCAFEBABE); },
         [](const QNetPacket& p) { EXPECT_EQ(p.slot, 3); EXPECT_EQ(p.input_epoch, 0x1234); EXPECT_EQ(p.confirm_tick, 777u); EXPECT_EQ(p.confirm_hash, 0xCAFEBABEu); }},
        {"BYE", QNET_PKT_BYE, 18, 18, [](uint8_t* o, size_t c) { return qnet_proto_encode_bye(o, c, kMagic, kSession, 7); },
         [](const QNetPacket& p) { EXPECT_EQ(p.slot, 7); }},
        {"STATE_BEGIN", QNET_PKT_STATE_BEGIN, 30, 32,
         [](uint8_t* o, size_t c) { return qnet_proto_encode_state_begin(o, c, kMagic, kSession, 1, 2, 3, 44, 3774873, 0x55AA55AA); },
         [](const QNetPacket& p) { EXPECT_EQ(p.op, 2); EXPECT_EQ(p.op_arg, 3); EXPECT_EQ(p.transfer_id, 44u); EXPECT_EQ(p.size, 3774873u); EXPECT_EQ(p.checksum, 0x55AA55AAu); }},
        {"STATE_CHUNK (full)", QNET_PKT_STATE_CHUNK, 1150, 1150,
         [](uint8_t* o, size_t c) { return qnet_proto_encode_state_chunk(o, c, kMagic, kSession, 1, 44, 1120 * 5, chunk, 1120); },
         [](const QNetPacket& p) {
             EXPECT_EQ(p.transfer_id, 44u);
             // 1120 * 5 is 5600, the byte offset of a sixth full chunk, so the offset on the wire
             // counts bytes and not chunks.
             EXPECT_EQ(p.chunk_offset, 5600u);
             ASSERT_EQ(p.chunk_length, 1120);
             EXPECT_EQ(std::memcmp(p.chunk, chunk, 1120), 0);
         }},
        {"STATE_ACK", QNET_PKT_STATE_ACK, 26, 26, [](uint8_t* o, size_t c) { return qnet_proto_encode_state_ack(o, c, kMagic, kSession, 0, 44, 11200); },
         [](const QNetPacket& p) { EXPECT_EQ(p.transfer_id, 44u); EXPECT_EQ(p.acked_bytes, 11200u); EXPECT_EQ(p.ack_map_bytes, 0); }},
        {"STATE_ACK (map of chunks held past the hole)", QNET_PKT_STATE_ACK, 29, 29,
         [](uint8_t* o, size_t c) {
             // Each map byte adds one to the plain 26-byte acknowledgement, giving 29 here. The
             // zero in the middle shows that the map is not cut at its first empty byte.
             static const uint8_t map[3] = {0x05, 0x00, 0x80};
             return qnet_proto_encode_state_ack_map(o, c, kMagic, kSession, 0, 44, 11200, map, 3);
         },
         [](const QNetPacket& p) {
             EXPECT_EQ(p.acked_bytes, 11200u);
             ASSERT_EQ(p.ack_map_bytes, 3);
             EXPECT_EQ(p.ack_map[0], 0x05);
             EXPECT_EQ(p.ack_map[2], 0x80);
         }},
        {"STATE_PROBE", QNET_PKT_STATE_PROBE, 26, 28, [](uint8_t* o, size_t c) { return qnet_proto_encode_state_probe(o, c, kMagic, kSession, 1, 9, 8, 1000, 0xABCD); },
         [](const QNetPacket& p) { EXPECT_EQ(p.op, 9); EXPECT_EQ(p.op_arg, 8); EXPECT_EQ(p.size, 1000u); EXPECT_EQ(p.checksum, 0xABCDu); EXPECT_EQ(p.probe_match, 0); }},
        {"STATE_PROBE_REPLY", QNET_PKT_STATE_PROBE_REPLY, 26, 28,
         [](uint8_t* o, size_t c) { return qnet_proto_encode_state_probe_reply(o, c, kMagic, kSession, 1, 9, 8, 200, 1000, 0xABCD); },
         [](const QNetPacket& p) { EXPECT_EQ(p.probe_match, 1) << "flag written as 0 or 1"; EXPECT_EQ(p.size, 1000u); EXPECT_EQ(p.checksum, 0xABCDu); }},
        {"SIO_MULTI_XFER", QNET_PKT_SIO_MULTI_XFER, 24, 24,
         [](uint8_t* o, size_t c) { return qnet_proto_encode_sio_multi_xfer(o, c, kMagic, kSession, 2, 5, 0xDEADBEEF, 0x1111, 0x2222); },
         [](const QNetPacket& p) { EXPECT_EQ(p.sio_kind, 5); EXPECT_EQ(p.sio_value, 0xDEADBEEFu); EXPECT_EQ(p.sio_arg0, 0x1111); EXPECT_EQ(p.sio_arg1, 0x2222); }},
        {"RB_SYNC", QNET_PKT_RB_SYNC, 34, 36,
         [](uint8_t* o, size_t c) { return qnet_proto_encode_rb_sync(o, c, kMagic, kSession, 1, 17, 100, 90, 130, 3, 1, 5); },
         [](const QNetPacket& p) {
             // The three ticks have different values, so fields swapped between encoder and
             // decoder show up.
             EXPECT_EQ(p.rb_epoch_id, 17u); EXPECT_EQ(p.rb_tick_a, 100u); EXPECT_EQ(p.rb_tick_b, 90u); EXPECT_EQ(p.rb_tick_c, 130u);
             EXPECT_EQ(p.rb_slot_field, 3); EXPECT_EQ(p.rb_op, 1); EXPECT_EQ(p.rb_flags, 5);
         }},
        {"RB_SEAL_ROWS (24 rows)", QNET_PKT_RB_SEAL_ROWS, 202, 202,
         [](uint8_t* o, size_t c) { return qnet_proto_encode_rb_seal_rows(o, c, kMagic, kSession, 1, 17, 90, 130, 2, 95, rows, 24); },
         [](const QNetPacket& p) {
             EXPECT_EQ(p.rb_epoch_id, 17u); EXPECT_EQ(p.rb_seal_base_tick, 90u); EXPECT_EQ(p.rb_target_tick, 130u);
             EXPECT_EQ(p.rb_seat, 2); EXPECT_EQ(p.rb_first_row, 95u);
             ASSERT_EQ(p.rb_row_count, 24);
             for (int i = 0; i < 24; ++i) {
                 // Seven of the eight bytes of a row are sent: 34 + 24 * 7 = 202, the length in
                 // the table.
                 EXPECT_EQ(std::memcmp(p.rb_rows[i], rows[i], 7), 0) << i;
                 EXPECT_EQ(p.rb_rows[i][7], 0) << "the eighth cell byte does not travel";
             }
         }},
        {"RB_SEAL_ROWS (no rows)", QNET_PKT_RB_SEAL_ROWS, 34, 34,
         [](uint8_t* o, size_t c) { return qnet_proto_encode_rb_seal_rows(o, c, kMagic, kSession, 1, 17, 90, 130, 2, 95, nullptr, 0); },
         [](const QNetPacket& p) { EXPECT_EQ(p.rb_row_count, 0); }},
        {"RB_BASELINE", QNET_PKT_RB_BASELINE, 40, 40,
         [](uint8_t* o, size_t c) { return qnet_proto_encode_rb_baseline(o, c, kMagic, kSession, 1, 17, 90, 0x11, 1, 0x22, 0x33); },
         [](const QNetPacket& p) {
             EXPECT_EQ(p.rb_epoch_id, 17u); EXPECT_EQ(p.rb_load_tick, 90u); EXPECT_EQ(p.rb_digest, 0x11u);
             EXPECT_EQ(p.rb_ready, 1u); EXPECT_EQ(p.rb_digest2, 0x22u); EXPECT_EQ(p.rb_aux, 0x33u);
         }},
        {"RB_POST", QNET_PKT_RB_POST, 32, 32,
         [](uint8_t* o, size_t c) { return qnet_proto_encode_rb_post(o, c, kMagic, kSession, 1, 17, 130, 0x44, 0x55, 9); },
         [](const QNetPacket& p) {
             // The encoder was given 9 for the post flag and the packet reads back 1, so any code
             // that needs the original number cannot get it from here.
             EXPECT_EQ(p.rb_epoch_id, 17u); EXPECT_EQ(p.rb_tip_tick, 130u); EXPECT_EQ(p.rb_digest, 0x44u);
             EXPECT_EQ(p.rb_digest2, 0x55u); EXPECT_EQ(p.rb_post_flag, 1);
         }},
        {"RB_FRAME_COMMIT", QNET_PKT_RB_FRAME_COMMIT, 24, 24,
         [](uint8_t* o, size_t c) { return qnet_proto_encode_rb_frame_commit(o, c, kMagic, kSession, 4, 321, 0x66); },
         [](const QNetPacket& p) { EXPECT_EQ(p.slot, 4); EXPECT_EQ(p.rb_commit_tick, 321u); EXPECT_EQ(p.rb_commit_digest, 0x66u); }},
        {"RB_RESOLVED", QNET_PKT_RB_RESOLVED, 20, 20, [](uint8_t* o, size_t c) { return qnet_proto_encode_rb_resolved(o, c, kMagic, kSession, 4, 320); },
         [](const QNetPacket& p) { EXPECT_EQ(p.rb_resolved_through, 320u); }},
    };
}

// Takes each row through a full-size encode, a decode, the row's own checks, the capacity edge and
// a null buffer. The asserts stop the test before a missing packet is dereferenced.
TEST(QnetProtocol, EveryKindRoundTripsWithItsExactLengthAndCapacity) {
    for (const RoundTrip& rt : round_trips()) {
        SCOPED_TRACE(rt.kind);
        Bytes b = encode(rt.enc);
        ASSERT_EQ(b.size(), rt.length);
        EXPECT_EQ(std::memcmp(b.data(), "TENQ", 4), 0);
        auto p = decode(b);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->type, rt.type);
        EXPECT_EQ(p->session_id, kSession);
        rt.check(*p);
        // The smallest capacity the encoder accepts, and one byte less.
        EXPECT_EQ(encode(rt.enc, rt.capacity).size(), rt.length);
        // The array is full size although the encoder is told one byte less than it needs, so an
        // encoder that wrote anyway would fail the check without overrunning the stack.
        uint8_t small[QNET_PROTO_MAX_PACKET];
        EXPECT_EQ(rt.enc(small, rt.capacity - 1), -1);
        // The capacity is sufficient here, so the refusal comes from the null buffer alone.
        EXPECT_EQ(rt.enc(nullptr, rt.capacity), -1);
        // Trailing bytes after a fixed packet are ignored once the trailer covers them.
        if (rt.type != QNET_PKT_INPUT) {
            // The extra bytes go in front of the trailer, since the decoder looks for the checksum
            // in the last four bytes. Only acceptance is checked. INPUT has its own trailing-bytes
            // test, which also checks the frame count.
            Bytes longer = b;
            longer.insert(longer.end() - 4, {0xEE, 0xEE});
            reseal(longer);
            EXPECT_TRUE(decode(longer));
        }
    }
}

// With no data the result is the 32-bit FNV offset basis, and a null pointer is fine at length 0.
// The one-letter case fixes the order of steps: FNV-1a xors the byte in first and then multiplies,
// where plain FNV-1 would give another value. The last line holds qnet_checksum to the same hash.
TEST(QnetProtocol, ChecksumIsFnv1a) {
    EXPECT_EQ(qnet_proto_checksum(nullptr, 0), 0x811C9DC5u);
    EXPECT_EQ(qnet_proto_checksum("a", 1), 0xE40C292Cu);
    EXPECT_EQ(qnet_checksum("foobar", 6), 0xBF9CF968u);
}

// Calls the encoders just inside and just outside their count and length limits. Out-of-range
// arguments give -1, except the seal-row count, which is clamped.
TEST(QnetProtocol, EncoderLimits) {
    uint8_t out[QNET_PROTO_MAX_PACKET];
    // One frame more than the limit of 21, so the call with 22 still points at real frames.
    QNetInputFrame frames[22];
    for (int i = 0; i < 22; ++i) frames[i] = input_frame(uint32_t(i), 32, 1);
    EXPECT_EQ(qnet_proto_encode_input(out, sizeof out, kMagic, kSession, 0, 0, 0, frames, 0), -1);
    EXPECT_EQ(qnet_proto_encode_input(out, sizeof out, kMagic, kSession, 0, 0, 0, frames, 22), -1);
    EXPECT_EQ(qnet_proto_encode_input(out, sizeof out, kMagic, kSession, 0, 0, 0, nullptr, 1), -1);
    // 22 + 21 * 6 + 21 * 32 = 820.
    EXPECT_EQ(qnet_proto_encode_input(out, sizeof out, kMagic, kSession, 0, 0, 0, frames, 21), 820) << "21 frames of 32 bytes";
    // The length is raised after the frame was built, because input_frame would otherwise fill 33
    // payload bytes.
    frames[1].length = 33;
    EXPECT_EQ(qnet_proto_encode_input(out, sizeof out, kMagic, kSession, 0, 0, 0, frames, 2), -1);
    // An INPUT with one empty frame takes only 22 + 6 = 28 bytes, so the refusal at 31 shows a
    // minimum capacity apart from the packet's length.
    QNetInputFrame one = input_frame(1, 0, 0);
    EXPECT_EQ(qnet_proto_encode_input(out, 31, kMagic, kSession, 0, 0, 0, &one, 1), -1) << "INPUT needs at least 32";

    // 1121 bytes, so that the call one over the 1120 limit is still backed by real data.
    uint8_t data[1121] = {};
    EXPECT_EQ(qnet_proto_encode_state_chunk(out, sizeof out, kMagic, kSession, 0, 1, 0, data, 0), -1);
    EXPECT_EQ(qnet_proto_encode_state_chunk(out, sizeof out, kMagic, kSession, 0, 1, 0, data, 1121), -1);
    EXPECT_EQ(qnet_proto_encode_state_chunk(out, sizeof out, kMagic, kSession, 0, 1, 0, nullptr, 10), -1);
    EXPECT_EQ(qnet_proto_encode_state_ack_map(out, sizeof out, kMagic, kSession, 0, 1, 0, data, 33), -1);
    EXPECT_EQ(qnet_proto_encode_state_ack_map(out, sizeof out, kMagic, kSession, 0, 1, 0, nullptr, 1), -1);
    // 26 bytes plus the largest map of 32.
    EXPECT_EQ(qnet_proto_encode_state_ack_map(out, sizeof out, kMagic, kSession, 0, 1, 0, data, 32), 58);

    uint8_t rows[30][8] = {};
    // Asking for 30 rows succeeds with 34 + 24 * 7 = 202 bytes. A caller with more than 24 rows
    // gets no error and has to send the rest itself.
    EXPECT_EQ(qnet_proto_encode_rb_seal_rows(out, sizeof out, kMagic, kSession, 0, 1, 2, 3, 0, 4, rows, 30), 202)
        << "row count clamps to 24";
    // Null rows are accepted only with a count of 0, as the empty entry in the round-trip table
    // shows.
    EXPECT_EQ(qnet_proto_encode_rb_seal_rows(out, sizeof out, kMagic, kSession, 0, 1, 2, 3, 0, 4, nullptr, 1), -1);
}

// Builds the malformed datagrams the decoder must refuse.
struct Malformed {
    const char* what;
    // Runs inside the test loop, so each case builds a fresh datagram and edits never carry over.
    std::function<Bytes()> make;
};

// Frame i starts at byte 18 + 10 * i, because each has a 6-byte header and 4 payload bytes; the
// offsets in the refusal cases rely on this. A third_len other than 4 would move the frames after
// it. At most 21 frames may be asked for.
Bytes valid_input(int frames_count, uint16_t third_len = 4) {
    QNetInputFrame frames[21];
    for (int i = 0; i < 21; ++i) frames[i] = input_frame(uint32_t(i), i == 2 ? third_len : 4, 0x42);
    return encode([&](uint8_t* o, size_t c) { return qnet_proto_encode_input(o, c, kMagic, kSession, 0, 0, 0, frames, frames_count); });
}

Bytes valid_ready() {
    return encode([](uint8_t* o, size_t c) { return qnet_proto_encode_ready(o, c, kMagic, kSession, 1, 2, QNET_MODE_DELAY_SYNC); });
}

// A packet of the given type cut to `length` bytes (header, zeros, then a sound trailer).
Bytes short_packet(uint16_t type, size_t length) {
    // Length must be at least 10: six bytes of magic and type, then the four-byte trailer. At
    // exactly 10 the trailer follows the type directly.
    Bytes b(length, 0);
    uint32_t magic = kMagic;
    // The magic is copied in the host's byte order, while the type below is written low byte first
    // on any host.
    std::memcpy(b.data(), &magic, 4);
    b[4] = uint8_t(type);
    b[5] = uint8_t(type >> 8);
    reseal(b);
    return b;
}

// The unknown types use 40 bytes, as long as RB_BASELINE, the longest fixed packet in the
// round-trip table, so shortness is not what gets them refused.
TEST(QnetProtocol, DecoderRefusesMalformedDatagrams) {
    std::vector<Malformed> cases = {
        {"wrong last byte", [] { Bytes b = valid_ready(); b.back() ^= 1; return b; }},
        {"wrong magic", [] { Bytes b = valid_ready(); b[0] = 'X'; reseal(b); return b; }},
        {"9 bytes", [] { Bytes b = valid_ready(); b.resize(9); return b; }},
        {"10-byte READY with a sound trailer", [] { return short_packet(QNET_PKT_READY, 10); }},
        {"17-byte READY with a sound trailer", [] { return short_packet(QNET_PKT_READY, 17); }},
        {"type 0", [] { return short_packet(0, 40); }},
        {"type 14", [] { return short_packet(14, 40); }},
        {"type 19", [] { return short_packet(19, 40); }},
        {"type 26", [] { return short_packet(26, 40); }},
        {"INPUT with 0 frames", [] { Bytes b = valid_input(1); b[11] = 0; reseal(b); return b; }},
        {"INPUT with 22 frames", [] { Bytes b = valid_input(21); b[11] = 22; reseal(b); return b; }},
        {"INPUT whose third frame declares 33 bytes", [] {
             Bytes b = valid_input(3);
             // The third frame starts at 18 + 2 * 10 = 38 and its length follows the four-byte
             // tick, at byte 42. Only the low byte is written; the high byte is already 0.
             b[18 + 2 * 10 + 4] = 33;
             reseal(b);
             return b;
         }},
        {"INPUT whose count runs past the bytes", [] { Bytes b = valid_input(3); b[11] = 4; reseal(b); return b; }},
        {"INPUT whose last payload runs into the trailer", [] {
             Bytes b = valid_input(3);
             // The packet has 52 bytes and its trailer starts at 48. A third payload of 6 bytes
             // would run from 44 to 50, inside the datagram but over the trailer, so the decoder
             // has to measure against the bytes before the trailer.
             b[18 + 2 * 10 + 4] = 6;
             reseal(b);
             return b;
         }},
        {"STATE_CHUNK of length 0", [] {
             uint8_t d[8] = {};
             Bytes b = encode([&](uint8_t* o, size_t c) { return qnet_proto_encode_state_chunk(o, c, kMagic, kSession, 0, 1, 0, d, 8); });
             // The length field is at bytes 22 and 23. The eight data bytes stay in place, so the
             // zero itself is what is wrong.
             b[22] = 0;
             reseal(b);
             return b;
         }},
        {"STATE_CHUNK of length 1121", [] {
             // 1151 is 30 fixed bytes plus 1121 of data. The declared bytes are really there,
             // which leaves the 1120 limit as the reason to refuse.
             Bytes b = short_packet(QNET_PKT_STATE_CHUNK, 1151);
             b[22] = uint8_t(1121 & 0xFF);
             b[23] = uint8_t(1121 >> 8);
             reseal(b);
             return b;
         }},
        {"STATE_CHUNK longer than the bytes present", [] {
             uint8_t d[8] = {};
             Bytes b = encode([&](uint8_t* o, size_t c) { return qnet_proto_encode_state_chunk(o, c, kMagic, kSession, 0, 1, 0, d, 8); });
             // Eight data bytes are present and nine are declared, so the ninth would be the first
             // byte of the trailer.
             b[22] = 9;
             reseal(b);
             return b;
         }},
        {"RB_SEAL_ROWS with 25 rows", [] {
             // The datagram has room for 25 rows at 7 bytes each, so it tests the limit of 24 and
             // not the size.
             Bytes b = short_packet(QNET_PKT_RB_SEAL_ROWS, 34 + 25 * 7);
             b[12] = 25;
             reseal(b);
             return b;
         }},
        {"RB_SEAL_ROWS whose high count byte is set", [] {
             Bytes b = short_packet(QNET_PKT_RB_SEAL_ROWS, 202);
             // Low byte 1 and high byte 1 make 257. Reading only the low byte would give one row,
             // which fits easily in 202 bytes, and the packet would pass.
             b[12] = 1;
             b[13] = 1;
             reseal(b);
             return b;
         }},
        {"RB_SEAL_ROWS with 24 rows in 201 bytes", [] {
             // One byte short of the 34 + 24 * 7 = 202 that 24 rows need, so the count is legal
             // and only the size is wrong.
             Bytes b = short_packet(QNET_PKT_RB_SEAL_ROWS, 201);
             b[12] = 24;
             reseal(b);
             return b;
         }},
    };
    for (const Malformed& m : cases) {
        Bytes b = m.make();
        // Starts at 0, the success value, so -1 can only have come from the decoder.
        int rc = 0;
        EXPECT_FALSE(decode(b, kMagic, &rc)) << m.what;
        EXPECT_EQ(rc, -1) << m.what;
    }
    QNetPacket p;
    // A valid datagram, so each call below has a single wrong argument.
    Bytes ok = valid_ready();
    EXPECT_EQ(qnet_proto_decode(ok.data(), ok.size(), kMagic ^ 1, &p), -1) << "magic differs from the expected one";
    EXPECT_EQ(qnet_proto_decode(nullptr, 18, kMagic, &p), -1);
    EXPECT_EQ(qnet_proto_decode(ok.data(), ok.size(), kMagic, nullptr), -1);
}

TEST(QnetProtocol, DecoderAcceptsTheLimitsAndTrailingInputBytes) {
    Bytes trailing = valid_input(2);
    // Seven bytes are enough to hold another 6-byte frame header. A decoder that read on while
    // bytes remained, instead of stopping at the count of 2, would try to parse a third frame.
    trailing.insert(trailing.end() - 4, {1, 2, 3, 4, 5, 6, 7});
    reseal(trailing);
    auto p = decode(trailing);
    ASSERT_TRUE(p) << "bytes after the last counted frame are ignored";
    EXPECT_EQ(p->frame_count, 2);

    // The lower and upper ends of the row count: 24 rows fill 202 bytes exactly, and 34 bytes with
    // a zero count hold none.
    Bytes rows24 = short_packet(QNET_PKT_RB_SEAL_ROWS, 202);
    rows24[12] = 24;
    reseal(rows24);
    EXPECT_TRUE(decode(rows24));
    EXPECT_TRUE(decode(short_packet(QNET_PKT_RB_SEAL_ROWS, 34))) << "0 rows";
}

// The greetings tell the sender's mode (and READY its seat count) in bytes older peers wrote as
// zeros: what such a peer sends reads as telling nothing, a later greeting version still tells its
// mode, and the bytes lie where the table says.
TEST(QnetProtocol, GreetingsTellTheModeAndSeatCountAndOldGreetingsTellNothing) {
    Bytes hello = encode([](uint8_t* o, size_t c) { return qnet_proto_encode_hello(o, c, kMagic, kSession, 1, 3, 4, QNET_MODE_ROLLBACK); });
    ASSERT_EQ(hello.size(), 18u);
    // The high nibble holds the greeting version and the low nibble the mode, at byte 13 in HELLO
    // and byte 12 in READY.
    EXPECT_EQ(hello[13], 0x12) << "version 1, mode 2";
    auto p = decode(hello);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->told_mode, QNET_MODE_ROLLBACK);
    EXPECT_EQ(p->player_count, 3);

    Bytes ready = encode([](uint8_t* o, size_t c) { return qnet_proto_encode_ready(o, c, kMagic, kSession, 2, 5, QNET_MODE_DELAY_SYNC); });
    ASSERT_EQ(ready.size(), 18u);
    EXPECT_EQ(ready[11], 5);
    EXPECT_EQ(ready[12], 0x11);
    p = decode(ready);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->told_mode, QNET_MODE_DELAY_SYNC);
    EXPECT_EQ(p->player_count, 5);

    // Older peers' greetings (zeros where the mode and seat count now go; without a version a
    // stray seat-count byte tells nothing either), and a later version, which keeps the mode in the
    // low nibble.
    struct Edit {
        const char* what;
        // Points at one of the two greetings above; the loop edits a copy, so the entries do not
        // affect each other.
        const Bytes* base;
        std::vector<std::pair<size_t, uint8_t>> bytes;
        // A READY without a version reads as 0 players even with a 7 in its count byte, while
        // HELLO keeps its 3, because there the player count does not depend on the version.
        uint8_t mode, players;
    } edits[] = {
        {"old READY", &ready, {{11, 0}, {12, 0}}, QNET_MODE_UNTOLD, 0},
        {"old READY with a stray count", &ready, {{11, 7}, {12, 0}}, QNET_MODE_UNTOLD, 0},
        {"old HELLO", &hello, {{13, 0}}, QNET_MODE_UNTOLD, 3},
        {"HELLO of a later version", &hello, {{13, 0x31}}, QNET_MODE_DELAY_SYNC, 3},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        Bytes b = *e.base;
        for (const auto& [at, value] : e.bytes) b[at] = value;
        reseal(b);
        p = decode(b);
        ASSERT_TRUE(p);
        // For the later version, 0x31 splits into version 3 and mode 1, which is still read as
        // delay sync.
        EXPECT_EQ(p->told_mode, e.mode);
        EXPECT_EQ(p->player_count, e.players);
    }
    // An untold mode writes what older peers wrote.
    Bytes untold = encode([](uint8_t* o, size_t c) { return qnet_proto_encode_ready(o, c, kMagic, kSession, 2, 5, QNET_MODE_UNTOLD); });
    // The seat count of 5 passed in is dropped along with the mode, so a caller that wants the
    // count sent must tell a mode too.
    EXPECT_EQ(untold[11], 0);
    EXPECT_EQ(untold[12], 0);
}

}  // namespace
