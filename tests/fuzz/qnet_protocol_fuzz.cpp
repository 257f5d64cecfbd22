// Fuzz target: netplay datagrams of any shape. The first input byte picks whether the trailer is
// taken as given (testing the checksum gate) or recomputed over the rest (reaching the type and
// count checks behind it). Every packet the decoder accepts is encoded again from its fields and
// must decode to the same packet.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/qnet_protocol.h"

namespace {

// The decoder and the encoders are all given this one value, so a re-encoded packet is judged
// under the same magic as the input was.
constexpr uint32_t kMagic = QNET_PROTO_MAGIC;

// Rebuilds a datagram from the decoded fields alone and returns its length, or a negative number
// on failure. Each case has to pass on the fields that its packet type carries, because a field
// left out here would come back different in the second decode. A type without a case returns -1,
// which the caller treats as a failure, so a type newly accepted by the decoder needs a case here
// too.
int reencode(const QNetPacket& p, uint8_t* out, size_t cap) {
    uint32_t m = kMagic, s = p.session_id;
    switch (p.type) {
    case QNET_PKT_HELLO: return qnet_proto_encode_hello(out, cap, m, s, p.slot, p.player_count, p.input_delay, p.told_mode);
    case QNET_PKT_READY: return qnet_proto_encode_ready(out, cap, m, s, p.slot, p.player_count, p.told_mode);
    case QNET_PKT_START: return qnet_proto_encode_start(out, cap, m, s, p.start_tick);
    case QNET_PKT_INPUT:
        return qnet_proto_encode_input(out, cap, m, s, p.slot, p.input_epoch, p.ack_tick, p.frames, p.frame_count);
    case QNET_PKT_DELAY_SYNC: return qnet_proto_encode_delay_sync(out, cap, m, s, p.new_delay, p.effective_tick);
    case QNET_PKT_INPUT_CONFIRM:
        return qnet_proto_encode_input_confirm(out, cap, m, s, p.slot, p.input_epoch, p.confirm_tick, p.confirm_hash);
    case QNET_PKT_BYE: return qnet_proto_encode_bye(out, cap, m, s, p.slot);
    case QNET_PKT_STATE_BEGIN:
        return qnet_proto_encode_state_begin(out, cap, m, s, p.slot, p.op, p.op_arg, p.transfer_id, p.size, p.checksum);
    case QNET_PKT_STATE_CHUNK:
        return qnet_proto_encode_state_chunk(out, cap, m, s, p.slot, p.transfer_id, p.chunk_offset, p.chunk, p.chunk_length);
    case QNET_PKT_STATE_ACK:
        return qnet_proto_encode_state_ack_map(out, cap, m, s, p.slot, p.transfer_id, p.acked_bytes, p.ack_map,
                                               p.ack_map_bytes);
    case QNET_PKT_STATE_PROBE:
        return qnet_proto_encode_state_probe(out, cap, m, s, p.slot, p.op, p.op_arg, p.size, p.checksum);
    case QNET_PKT_STATE_PROBE_REPLY:
        return qnet_proto_encode_state_probe_reply(out, cap, m, s, p.slot, p.op, p.op_arg, p.probe_match, p.size, p.checksum);
    case QNET_PKT_SIO_MULTI_XFER:
        return qnet_proto_encode_sio_multi_xfer(out, cap, m, s, p.slot, p.sio_kind, p.sio_value, p.sio_arg0, p.sio_arg1);
    case QNET_PKT_RB_SYNC:
        return qnet_proto_encode_rb_sync(out, cap, m, s, p.slot, p.rb_epoch_id, p.rb_tick_a, p.rb_tick_b, p.rb_tick_c,
                                         p.rb_slot_field, p.rb_op, p.rb_flags);
    case QNET_PKT_RB_SEAL_ROWS:
        return qnet_proto_encode_rb_seal_rows(out, cap, m, s, p.slot, p.rb_epoch_id, p.rb_seal_base_tick, p.rb_target_tick,
                                              p.rb_seat, p.rb_first_row, p.rb_rows, p.rb_row_count);
    case QNET_PKT_RB_BASELINE:
        return qnet_proto_encode_rb_baseline(out, cap, m, s, p.slot, p.rb_epoch_id, p.rb_load_tick, p.rb_digest, p.rb_ready,
                                             p.rb_digest2, p.rb_aux);
    case QNET_PKT_RB_POST:
        return qnet_proto_encode_rb_post(out, cap, m, s, p.slot, p.rb_epoch_id, p.rb_tip_tick, p.rb_digest, p.rb_digest2,
                                         p.rb_post_flag);
    case QNET_PKT_RB_FRAME_COMMIT: return qnet_proto_encode_rb_frame_commit(out, cap, m, s, p.slot, p.rb_commit_tick, p.rb_commit_digest);
    case QNET_PKT_RB_RESOLVED: return qnet_proto_encode_rb_resolved(out, cap, m, s, p.slot, p.rb_resolved_through);
    default: return -1;
    }
}

// Static storage starts both packets as zeros. That matters because the final comparison covers
// the whole structs, including padding and fields the packet type does not use. Neither is cleared
// between inputs here, so the comparison depends on what the decoder leaves in them.
QNetPacket s_first, s_second;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Only the lowest bit counts: 0x01 and 0xFF reseal, 0x00 and 0x02 leave the trailer as it
    // came.
    bool reseal = data[0] & 1;
    // A copy, because the input is const and resealing overwrites its last bytes. A one-byte input
    // gives an empty datagram, which still goes to the decoder.
    std::vector<uint8_t> d(data + 1, data + size);
    // A datagram shorter than the trailer stays as it is; without this test the subtraction below
    // could wrap around.
    if (reseal && d.size() >= QNET_PROTO_TRAILER_BYTES) {
        uint32_t h = qnet_proto_checksum(d.data(), d.size() - 4);
        // The trailer is stored lowest byte first: a checksum of 0x11223344 ends the datagram with
        // 44 33 22 11.
        for (int i = 0; i < 4; ++i) d[d.size() - 4 + i] = uint8_t(h >> (8 * i));
    }
    // A refusal is an ordinary outcome for arbitrary bytes and ends the run; the checks below
    // concern accepted packets.
    if (qnet_proto_decode(d.data(), d.size(), kMagic, &s_first) != 0) return 0;
    // Checked before re-encoding, since the encoders are handed these counts together with the
    // arrays they describe.
    if (s_first.frame_count > QNET_INPUT_MAX_FRAMES || s_first.chunk_length > QNET_STATE_CHUNK_MAX ||
        s_first.rb_row_count > QNET_SEAL_ROWS_MAX)
        __builtin_trap();
    // Flags the encoders write as 0 or 1 come back that way.
    s_first.probe_match = s_first.probe_match ? 1 : 0;
    s_first.rb_post_flag = s_first.rb_post_flag ? 1 : 0;
    uint8_t again[QNET_PROTO_MAX_PACKET];
    int n = reencode(s_first, again, sizeof again);
    // The sign is tested first, so a negative result never reaches the cast to size_t, where it
    // would become a huge length.
    if (n < 0 || qnet_proto_decode(again, size_t(n), kMagic, &s_second) != 0) __builtin_trap();
    if (std::memcmp(&s_first, &s_second, sizeof s_first) != 0) __builtin_trap();
    return 0;
}

// Starting points for the fixed-seed replay driver: one packet of several kinds, marked for
// resealing so mutations reach the checks behind the trailer.
std::vector<std::string> fuzz_seeds() {
    std::vector<std::string> seeds;
    uint8_t b[QNET_PROTO_MAX_PACKET];
    // Copies the first n bytes of the shared buffer b behind a selector byte of 1. The encoder
    // call in the argument runs before the copy, so each packet is saved before the next one
    // overwrites b. A result of zero or less adds no seed.
    auto add = [&](int n) {
        if (n > 0) seeds.push_back(std::string(1, '\1') + std::string(reinterpret_cast<char*>(b), size_t(n)));
    };
    QNetInputFrame frames[3] = {};
    // Three consecutive ticks, 10 to 12, with 0, 8 and 16 in the second field so the frames
    // differ.
    for (int i = 0; i < 3; ++i) frames[i] = QNetInputFrame{uint32_t(10 + i), uint16_t(8 * i), {1, 2, 3}, 1, 0};
    uint8_t chunk[40] = {9, 8, 7};
    uint8_t rows[3][8] = {{1, 2, 3, 4, 5, 6, 7, 0}};
    add(qnet_proto_encode_hello(b, sizeof b, kMagic, 1, 0, 2, 3, QNET_MODE_ROLLBACK));
    add(qnet_proto_encode_start(b, sizeof b, kMagic, 1, 100));
    add(qnet_proto_encode_input(b, sizeof b, kMagic, 1, 0, 2, 3, frames, 3));
    add(qnet_proto_encode_state_chunk(b, sizeof b, kMagic, 1, 0, 5, 0, chunk, sizeof chunk));
    // The first three bytes of chunk (9, 8, 7) double as the acknowledgement map.
    add(qnet_proto_encode_state_ack_map(b, sizeof b, kMagic, 1, 0, 5, 1120, chunk, 3));
    add(qnet_proto_encode_state_probe_reply(b, sizeof b, kMagic, 1, 0, 1, 2, 1, 3, 4));
    add(qnet_proto_encode_rb_seal_rows(b, sizeof b, kMagic, 1, 0, 1, 2, 3, 1, 5, rows, 3));
    add(qnet_proto_encode_rb_post(b, sizeof b, kMagic, 1, 0, 1, 2, 3, 4, 1));
    add(qnet_proto_encode_rb_baseline(b, sizeof b, kMagic, 1, 0, 1, 2, 3, 1, 4, 5));
    return seeds;
}
