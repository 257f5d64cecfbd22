// State transfer and probes. A session on a fake ICE link (two functions that record what is sent
// and hand over scripted datagrams) shows the window rules and the receiver's acknowledgements
// exactly; sessions through the lossy relay move real blobs: 8 MiB at 10 % loss, and a transfer
// whose final acknowledgement is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "net/qnet_protocol.h"
#include "net/qnet_session.h"
#include "net/qnet_session_state.h"
#include "net/qnet_transport.h"
#include "net/qnet_xfer_window.h"
#include "tests/net/session_pair.h"

namespace {

// The hand-encoded packets of these tests carry this id. It matches the fake sessions through
// their config, and the LAN test injects packets with it into a mesh session as well.
constexpr uint32_t kSessionId = 0x5E55;
// The largest blob a transfer takes, 8 MiB. The tests use this size as the last one accepted and
// one byte more as the first one refused.
constexpr uint32_t kMaxBlob = 8388608;

// Stands in for the network and the clock of one session. The session keeps a raw pointer to it,
// both as callback user data and as transport context, so a FakeLink must outlive its session.
// `sent` grows until a test clears it, `inbox` is served oldest first, and `now` moves only when a
// test adds to it, which makes every time-out exact.
struct FakeLink {
    std::vector<std::vector<uint8_t>> sent;
    std::deque<std::vector<uint8_t>> inbox;
    uint64_t now = 1000000;
};

int fake_send(void* context, const void* data, int length) {
    auto* link = static_cast<FakeLink*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Copies the datagram, so the record stays valid whatever the session does with its buffer
    // afterwards. The full length is returned, so a send here always succeeds.
    link->sent.emplace_back(bytes, bytes + length);
    return length;
}

int fake_recv(void* context, void* buffer, int capacity, int* length) {
    auto* link = static_cast<FakeLink*>(context);
    // An empty inbox answers -1 at once and never blocks; `length` and the buffer are left alone.
    if (link->inbox.empty()) return -1;
    // The datagram is moved out before pop_front, which destroys the queue's element.
    const std::vector<uint8_t> d = std::move(link->inbox.front());
    link->inbox.pop_front();
    *length = int(d.size()) < capacity ? int(d.size()) : capacity;
    // Copies no more than the caller's buffer holds; the rest of a longer datagram is gone,
    // because it has already left the queue.
    std::memcpy(buffer, d.data(), size_t(*length));
    return 0;
}

uint64_t fake_clock(void* user) { return static_cast<FakeLink*>(user)->now; }
void noop_sample(uint32_t, QNetInputFrame*, void*) {}
void noop_publish(uint32_t, const QNetInputFrame*, int, void*) {}

// A running session of seat `slot` on the fake ICE link.
QNetSession* fake_ice_session(FakeLink* link, uint8_t slot) {
    QNetSessionConfig config{};
    // Two seats. By the tests' convention seat 0 is the host that sends state and seat 1 the one
    // that receives it.
    config.players = 2;
    config.local_slot = slot;
    config.input_delay = 2;
    config.resend_depth = 3;
    config.session_id = kSessionId;
    config.magic = QNET_PROTO_MAGIC;
    QNetSessionCallbacks cb{};
    cb.sample_local = noop_sample;
    cb.publish = noop_publish;
    cb.now_ms = fake_clock;
    // One pointer serves the clock callback here and the send and receive functions below, so all
    // of them see the same FakeLink.
    cb.user = link;
    QNetSession* s = qnet_session_create(&config, &cb);
    // The transport is initialised first and its fields are set afterwards, so nothing the
    // initialisation writes can replace the fake functions.
    qnet_transport_init(&s->transport);
    s->transport.mode = QNET_TRANSPORT_ICE;
    s->transport.ice_send = fake_send;
    s->transport.ice_recv = fake_recv;
    s->transport.ice_context = link;
    // The state is set by hand: no greeting is exchanged on the fake link, and the first datagrams
    // a test sees belong to the transfer itself. The caller owns the session and must destroy it.
    s->run_state = QNET_RUN_RUNNING;
    return s;
}

// Decodes all recorded datagrams again and keeps those of one type, in the order they were sent.
// front() is therefore the earliest since the last clear and back() the latest. Datagrams that do
// not decode are skipped without a failure.
std::vector<QNetPacket> sent_of_type(FakeLink& link, uint16_t type) {
    std::vector<QNetPacket> out;
    for (const auto& d : link.sent) {
        QNetPacket p;
        if (qnet_proto_decode(d.data(), d.size(), QNET_PROTO_MAGIC, &p) == 0 && p.type == type) out.push_back(p);
    }
    return out;
}

// Queues one datagram and lets the session receive it in the same call, so its answer is already
// in `link.sent` when this returns. A length of zero or less means the encoder failed. The
// assertion then leaves only this helper, and the calling test goes on with a failure recorded.
void deliver(FakeLink& link, QNetSession* s, const uint8_t* buf, int n) {
    ASSERT_GT(n, 0);
    link.inbox.emplace_back(buf, buf + n);
    qnet_session_receive(s);
}

// Plays the receiver: seat 1 reports `bytes` contiguous bytes of transfer `id`. Tests pass old
// counts and foreign ids on purpose.
void deliver_ack(FakeLink& link, QNetSession* s, uint32_t id, uint32_t bytes) {
    uint8_t buf[QNET_PROTO_MAX_PACKET];
    deliver(link, s, buf, qnet_proto_encode_state_ack(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 1, id, bytes));
}

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on every platform
// and run. Varied content also lets a comparison notice a chunk stored at the wrong offset, which
// a constant fill would hide.
std::vector<uint8_t> random_blob(size_t size, uint32_t seed) {
    std::vector<uint8_t> blob(size);
    std::mt19937 rng(seed);
    for (auto& b : blob) b = uint8_t(rng());
    return blob;
}

// Follows the ICE window through its whole life with exact numbers: an advancing acknowledgement
// adds 8192 bytes and 2 chunks and takes 5 ms off the time-out, while a time-out halves both
// limits down to a floor and adds 20 ms. No real time passes, so nothing expires between the
// steps.
TEST(QnetSessionXfer, IceWindowStartsGrowsHalvesBacksOffAndIsCarriedOver) {
    FakeLink link;
    QNetSession* s = fake_ice_session(&link, 0);
    const std::vector<uint8_t> blob = random_blob(200000, 1);
    ASSERT_EQ(qnet_session_state_begin(s, 2, 9, blob.data(), uint32_t(blob.size())), 0);
    // A reference, not a copy: the checks below read the live state after each acknowledgement and
    // pump, and also after the next transfer begins in the same session.
    const QNetXfer& x = s->xfer;
    EXPECT_EQ(x.window_bytes, 32768u);
    EXPECT_EQ(x.window_chunks, 16u);
    EXPECT_EQ(x.timeout_ms, 80u);
    EXPECT_EQ(sent_of_type(link, QNET_PKT_STATE_BEGIN).size(), 1u);
    // 32768 bytes would allow 29 full chunks of 1120 bytes, so the limit of 16 chunks is reached
    // first, after 17920 bytes.
    EXPECT_EQ(sent_of_type(link, QNET_PKT_STATE_CHUNK).size(), 16u) << "the chunk count limits the first pass";

    deliver_ack(link, s, x.id, 0);  // the answer to BEGIN advances nothing
    EXPECT_EQ(x.window_bytes, 32768u);
    deliver_ack(link, s, x.id, 1120);
    EXPECT_EQ(x.acked, 1120u);
    // 32768 + 8192 = 40960 bytes, and 16 + 2 = 18 chunks below. Growth depends on the acknowledged
    // offset moving forward, which is why the answer to BEGIN left the window alone.
    EXPECT_EQ(x.window_bytes, 40960u);
    EXPECT_EQ(x.window_chunks, 18u);
    EXPECT_EQ(x.timeout_ms, 75u);
    // An acknowledgement that was overtaken on the way reports an older, smaller count. Taking it
    // would move the offset back and send chunks again that have arrived.
    deliver_ack(link, s, x.id, 560);
    EXPECT_EQ(x.acked, 1120u) << "fewer bytes change nothing";
    EXPECT_EQ(x.window_bytes, 40960u);
    deliver_ack(link, s, x.id + 1, 5000);
    EXPECT_EQ(x.acked, 1120u) << "another transfer's acknowledgement";

    // A time-out goes back to the acknowledged offset and halves the window.
    s->xfer.window_bytes = 12288;
    // With 12288 bytes and 6 chunks set by hand, the halves would be 6144 and 3. Both lie under
    // the floors, so the time-out below must leave 8192 bytes and 4 chunks.
    s->xfer.window_chunks = 6;
    link.sent.clear();
    // Exactly the current time-out of 75 ms: the transfer must count as expired at the limit, not
    // one millisecond later.
    link.now += 75;
    qnet_session_pump(s);
    EXPECT_EQ(x.window_bytes, 8192u);
    EXPECT_EQ(x.window_chunks, 4u);
    EXPECT_EQ(x.timeout_ms, 95u);
    const auto resent = sent_of_type(link, QNET_PKT_STATE_CHUNK);
    ASSERT_FALSE(resent.empty());
    EXPECT_EQ(resent.front().chunk_offset, 1120u) << "go-back-N from the acknowledged offset";
    for (const QNetPacket& p : resent) EXPECT_LT(p.chunk_offset, 1120u + 8192u) << "within the halved window";
    for (int i = 0; i < 10; ++i) {
        // Each step waits the time-out as it stands at that moment, so every pump finds it expired
        // even while it grows. Ten rounds are enough to run into the limit of 180 ms, and the
        // window must stay on its floor throughout.
        link.now += x.timeout_ms;
        qnet_session_pump(s);
    }
    EXPECT_EQ(x.timeout_ms, 180u) << "the time-out stops growing";
    EXPECT_EQ(x.window_bytes, 8192u);
    EXPECT_EQ(x.window_chunks, 4u);
    qnet_session_state_finish(s, 0);

    // A transfer that completes with a window of 64 KiB and 24 chunks hands it to the next one.
    s->learned_window_bytes = s->learned_window_chunks = 0;
    // 4480 bytes are exactly four chunks. The learned window was cleared first, so this transfer
    // starts from 32768 bytes and 16 chunks and not from what the transfer before it left behind.
    ASSERT_EQ(qnet_session_state_begin(s, 0, 0, blob.data(), 4480), 0);
    // Four advancing acknowledgements give 32768 + 4 * 8192 = 65536 bytes and 16 + 4 * 2 = 24
    // chunks. The last one equals the blob's size and completes the transfer.
    for (uint32_t bytes : {1120u, 2240u, 3360u, 4480u}) deliver_ack(link, s, x.id, bytes);
    uint32_t size = 0;
    // The sender takes its finished transfer too, just as the receiver does. Outputs the caller
    // does not need may be null.
    ASSERT_EQ(qnet_session_state_take_ready(s, nullptr, nullptr, nullptr, &size), 1);
    EXPECT_EQ(size, 4480u);
    EXPECT_EQ(x.window_bytes, 65536u);
    EXPECT_EQ(x.window_chunks, 24u);
    qnet_session_state_finish(s, 0);
    ASSERT_EQ(qnet_session_state_begin(s, 0, 0, blob.data(), 100000), 0);
    EXPECT_EQ(x.window_bytes, 65536u);
    EXPECT_EQ(x.window_chunks, 24u);
    // Only the window is carried over; the time-out starts at 80 ms again.
    EXPECT_EQ(x.timeout_ms, 80u);
    qnet_session_destroy(s);
}

// The answer to BEGIN acknowledges 0 bytes, so the offset has never moved when the time-out comes.
// The timer has to run from the first chunks on, not only once some of them have been
// acknowledged.
TEST(QnetSessionXfer, ChunksBeforeTheFirstAcknowledgementAreSentAgainAfterTheTimeOut) {
    FakeLink link;
    QNetSession* s = fake_ice_session(&link, 0);
    const std::vector<uint8_t> blob = random_blob(50000, 2);
    ASSERT_EQ(qnet_session_state_begin(s, 0, 0, blob.data(), uint32_t(blob.size())), 0);
    deliver_ack(link, s, s->xfer.id, 0);  // BEGIN arrived; every chunk was lost
    // Forgets the first pass, so any chunk found below was sent by the pump after the time-out.
    link.sent.clear();
    link.now += 80;
    qnet_session_pump(s);
    const auto chunks = sent_of_type(link, QNET_PKT_STATE_CHUNK);
    ASSERT_FALSE(chunks.empty()) << "without an advancing acknowledgement the transfer would wait forever";
    EXPECT_EQ(chunks.front().chunk_offset, 0u);
    qnet_session_destroy(s);
}

// Plays the sender by hand against a receiving session. The 5000-byte blob makes four full chunks
// and a last one of 520 bytes, so both gaps and a short end are covered.
TEST(QnetSessionXfer, ReceiverAcknowledgesContiguousBytesAndChecksTheBlob) {
    FakeLink link;
    QNetSession* s = fake_ice_session(&link, 1);
    const std::vector<uint8_t> blob = random_blob(5000, 3);
    const uint32_t checksum = qnet_checksum(blob.data(), blob.size());
    uint8_t buf[QNET_PROTO_MAX_PACKET];
    // Announces a transfer from seat 0 with op 3 and arg 4, the values that the stats and
    // take_ready must report later.
    auto begin = [&](uint32_t id, uint32_t size, uint32_t sum) {
        deliver(link, s, buf,
                qnet_proto_encode_state_begin(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 0, 3, 4, id, size, sum));
    };
    auto chunk = [&](uint32_t id, uint32_t index) {
        const uint32_t offset = index * 1120;
        // The last chunk carries what is left: index 4 starts at 4480 and holds 5000 - 4480 = 520
        // bytes.
        const uint32_t length = uint32_t(blob.size()) - offset < 1120 ? uint32_t(blob.size()) - offset : 1120;
        deliver(link, s, buf,
                qnet_proto_encode_state_chunk(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 0, id, offset,
                                              blob.data() + offset, length));
    };
    auto last_ack = [&] {
        const auto acks = sent_of_type(link, QNET_PKT_STATE_ACK);
        // Without any acknowledgement the answer is ~0u, a count no blob can reach, so a missing
        // answer is not mistaken for an answer of 0.
        return acks.empty() ? ~0u : acks.back().acked_bytes;
    };

    // The oversized announcement uses the same id as the valid one after it, so a refused BEGIN
    // must not leave the id marked as used.
    begin(7, kMaxBlob + 1, 0);
    EXPECT_TRUE(sent_of_type(link, QNET_PKT_STATE_ACK).empty()) << "above 8 MiB is not a transfer";
    begin(7, uint32_t(blob.size()), checksum);
    EXPECT_EQ(last_ack(), 0u);
    // BEGIN alone already holds admission back, before the first chunk arrives. The attempt comes
    // before the stats are read, so the stall code is there to be checked.
    EXPECT_EQ(qnet_session_try_admit(s, 0), 0);
    QNetSessionStats st;
    qnet_session_get_stats(s, &st);
    EXPECT_EQ(st.stall, uint32_t(QNET_STALL_STATE_XFER));
    EXPECT_EQ(st.xfer_active, 1u);
    EXPECT_EQ(st.xfer_op, 3);
    EXPECT_EQ(st.xfer_sending, 0u);
    EXPECT_EQ(st.xfer_size, 5000u);

    std::vector<uint32_t> acks;
    // Chunk 2 arrives before chunk 1. The count stays at 1120 across the gap and jumps to 3360
    // once chunk 1 fills it, because chunk 2 was kept and needs no second sending.
    for (uint32_t index : {0u, 2u, 1u}) {
        chunk(7, index);
        acks.push_back(last_ack());
    }
    EXPECT_EQ(acks, (std::vector<uint32_t>{1120, 1120, 3360}));
    begin(7, uint32_t(blob.size()), checksum);
    EXPECT_EQ(last_ack(), 3360u) << "a resent BEGIN is answered with the count";
    EXPECT_EQ(qnet_session_state_busy(s), 1);
    // The short last chunk comes first and chunk 3 closes the gap, so completion must depend on
    // all chunks being there and not on the one that ends the blob.
    chunk(7, 4);
    chunk(7, 3);
    EXPECT_EQ(last_ack(), 5000u);
    const uint8_t* got = nullptr;
    uint32_t size = 0;
    uint8_t op = 0, arg = 0;
    ASSERT_EQ(qnet_session_state_take_ready(s, &op, &arg, &got, &size), 1);
    EXPECT_EQ(op, 3);
    EXPECT_EQ(arg, 4);
    ASSERT_EQ(size, 5000u);
    // The bytes belong to the session, since the test only receives a pointer. They are read
    // before the finish call ends the transfer.
    EXPECT_EQ(std::memcmp(got, blob.data(), size), 0);
    EXPECT_EQ(qnet_session_state_busy(s), 0);
    // Taking the blob ended the busy state, and finishing it must leave the inputs unblocked.
    qnet_session_state_finish(s, 0);
    EXPECT_EQ(s->input_blocked, 0);
    // A sender that missed the final acknowledgement announces the transfer again. Answering with
    // the full count lets it complete; starting over would receive a blob that has already been
    // used.
    begin(7, uint32_t(blob.size()), checksum);
    EXPECT_EQ(last_ack(), 5000u) << "the last finished transfer is acknowledged in full";

    // A blob whose checksum does not hold starts counting again and never completes.
    begin(8, uint32_t(blob.size()), checksum ^ 1);
    // The announced checksum differs in one bit, so all five chunks arrive and only the final
    // check fails. The count falls back to 0, which tells the sender that nothing of the blob is
    // held.
    for (uint32_t index = 0; index < 5; ++index) chunk(8, index);
    EXPECT_EQ(last_ack(), 0u);
    EXPECT_EQ(qnet_session_state_take_ready(s, nullptr, nullptr, nullptr, nullptr), 0);
    qnet_session_destroy(s);
}

// A chunk the sender never sends (off a chunk boundary, or short of its chunk's end) must not
// mark its chunk as arrived: the receiver would acknowledge, and check, bytes it does not hold.
TEST(QnetSessionXfer, AChunkOffItsBoundaryOrShortOfItsEndMarksNothing) {
    // 3000 bytes make chunks at 0, 1120 and 2240, the last one 760 bytes long. All the bad ranges
    // below stay inside the blob: 1200 + 1120 = 2320 crosses into chunk 2, and 2240 + 700 = 2940
    // stops 60 bytes short of the end.
    const std::vector<uint8_t> blob = random_blob(3000, 4);
    struct Case {
        const char* what;
        uint32_t offset, length;
    } cases[] = {
        {"starts inside chunk 0", 100, 1020},
        {"starts inside chunk 1 and runs past it", 1200, 1120},
        {"short of chunk 0's end", 0, 1000},
        {"short of the last chunk's end", 2240, 700},
    };
    for (const Case& c : cases) {
        FakeLink link;
        // Each case gets a fresh session, so transfer id 5 can be used every time and no chunk
        // mark is left from the case before.
        QNetSession* s = fake_ice_session(&link, 1);
        uint8_t buf[QNET_PROTO_MAX_PACKET];
        deliver(link, s, buf,
                qnet_proto_encode_state_begin(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 0, 3, 0, 5,
                                              uint32_t(blob.size()), qnet_checksum(blob.data(), blob.size())));
        deliver(link, s, buf,
                qnet_proto_encode_state_chunk(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 0, 5, c.offset,
                                              blob.data() + c.offset, c.length));
        EXPECT_EQ(s->xfer.received, 0u) << c.what;
        // The count alone would miss a mark behind a gap: a wrongly marked chunk 1 leaves the
        // contiguous bytes at 0. So the whole map is checked as well.
        for (uint8_t byte : s->xfer.chunk_map) EXPECT_EQ(byte, 0) << c.what;
        // The real chunks still complete the blob.
        for (uint32_t offset = 0; offset < blob.size(); offset += 1120) {
            const uint32_t length = uint32_t(blob.size()) - offset < 1120 ? uint32_t(blob.size()) - offset : 1120;
            deliver(link, s, buf,
                    qnet_proto_encode_state_chunk(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 0, 5, offset,
                                                  blob.data() + offset, length));
        }
        // Completion includes the checksum, so this also shows that the refused chunk left no
        // wrong bytes in the blob.
        EXPECT_EQ(qnet_session_state_take_ready(s, nullptr, nullptr, nullptr, nullptr), 1) << c.what;
        qnet_session_destroy(s);
    }
}

TEST(QnetSessionXfer, ChunkBoundariesSizeLimitsAndRefusals) {
    FakeLink link;
    QNetSession* s = fake_ice_session(&link, 0);
    // One byte more than the limit is really allocated, so the refusal of the oversized transfer
    // is tested with a valid buffer. The content does not matter here, hence the constant fill.
    std::vector<uint8_t> blob(kMaxBlob + 1, 0x5A);
    // A blob size and the payload lengths it must be cut into. 1120 bytes fill one chunk with no
    // empty one after it; 1121 bytes need a second chunk of a single byte.
    struct Case {
        uint32_t size;
        std::vector<uint16_t> chunks;
    } cases[] = {{1120, {1120}}, {1121, {1120, 1}}};
    for (const Case& c : cases) {
        link.sent.clear();
        ASSERT_EQ(qnet_session_state_begin(s, 0, 0, blob.data(), c.size), 0);
        std::vector<uint16_t> lengths;
        for (const QNetPacket& p : sent_of_type(link, QNET_PKT_STATE_CHUNK)) lengths.push_back(p.chunk_length);
        EXPECT_EQ(lengths, c.chunks) << c.size;
        EXPECT_EQ(qnet_session_state_begin(s, 0, 0, blob.data(), c.size), -1) << "one transfer at a time";
        EXPECT_EQ(qnet_session_state_probe(s, 1, 0, 0, 0), -1) << "no probe during a transfer";
        // Nothing is ever acknowledged on this link, so the transfer is ended by hand. Without
        // this the begin call of the next case would be refused.
        qnet_session_state_finish(s, 0);
    }
    // The refusals, one reason at a time: a byte too many, an empty blob, an op of 5, and no data.
    // The call after them shows that op 4 and exactly 8 MiB are still accepted, and that the
    // refusals left no transfer open.
    EXPECT_EQ(qnet_session_state_begin(s, 0, 0, blob.data(), kMaxBlob + 1), -1);
    EXPECT_EQ(qnet_session_state_begin(s, 0, 0, blob.data(), 0), -1);
    EXPECT_EQ(qnet_session_state_begin(s, 5, 0, blob.data(), 10), -1);
    EXPECT_EQ(qnet_session_state_begin(s, 0, 0, nullptr, 10), -1);
    ASSERT_EQ(qnet_session_state_begin(s, 4, 0, blob.data(), kMaxBlob), 0);
    qnet_session_state_finish(s, 0);
    qnet_session_destroy(s);

    FakeLink peer_link;
    QNetSession* peer = fake_ice_session(&peer_link, 1);
    EXPECT_EQ(qnet_session_state_begin(peer, 0, 0, blob.data(), 10), -1) << "only seat 0 sends state";
    EXPECT_EQ(qnet_session_state_probe(peer, 1, 0, 0, 0), -1);
    qnet_session_destroy(peer);
}

// Runs the mesh (admitting) until both sides have taken and finished the transfer; records the
// stall codes seen meanwhile.
bool run_transfer(SessionMesh& mesh, const std::vector<uint8_t>& blob, uint64_t max_rounds, bool* stalled_both,
                  std::vector<uint8_t>* received, bool* peer_finished = nullptr) {
    // Returns false when the rounds run out before both sides are done. At the end only the sizes
    // are compared, so callers must compare the content themselves. `received` is filled from side
    // 1.
    bool host_done = false, peer_done = false, stalled[2] = {false, false};
    for (uint64_t r = 0; r < max_rounds && !(host_done && peer_done); ++r) {
        mesh.round();
        for (size_t i = 0; i < 2; ++i) {
            QNetSession* s = mesh.peer(i).session;
            QNetSessionStats st;
            qnet_session_get_stats(s, &st);
            // The stall code is read before the transfer can be finished further down, because
            // finishing releases the inputs and the stall would be missed.
            if (st.stall == QNET_STALL_STATE_XFER) stalled[i] = true;
            const uint8_t* data = nullptr;
            uint32_t size = 0;
            // Zero means this side is not done yet. The host becomes ready through
            // acknowledgements and the peer through the blob itself, so they may finish in
            // different rounds.
            if (!qnet_session_state_take_ready(s, nullptr, nullptr, &data, &size)) continue;
            // Copied before the finish call, because the pointer refers to the session's own data.
            if (i == 1) received->assign(data, data + size);
            qnet_session_state_finish(s, 0);
            (i == 0 ? host_done : peer_done) = true;
            // Set during the run, not after it: a relay script that captured the flag by reference
            // can change its behaviour while the host is still waiting.
            if (i == 1 && peer_finished) *peer_finished = true;
        }
    }
    *stalled_both = stalled[0] && stalled[1];
    return host_done && peer_done && blob.size() == received->size();
}

// The largest blob, 7490 chunks, crosses a path that loses a tenth of its datagrams. The relay's
// fixed seed goes with a fixed blob, and the ticks before and after show that play stops for the
// transfer and then continues in step.
TEST(QnetSessionXfer, EightMegabytesCrossTenPercentLossWhileAdmissionWaits) {
    SessionMeshOptions options;
    options.relay.seed = 72;
    options.relay.drop_rate = 0.10;
    options.relay.jitter_max_ms = 2;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_ticks(30, 20000));
    const std::vector<uint8_t> blob = random_blob(kMaxBlob, 4);
    ASSERT_EQ(qnet_session_state_begin(mesh.peer(0).session, 1, 0, blob.data(), uint32_t(blob.size())), 0);
    bool stalled_both = false;
    std::vector<uint8_t> received;
    ASSERT_TRUE(run_transfer(mesh, blob, 20000, &stalled_both, &received)) << udp_relay_log_text(mesh.relay(), 30);
    EXPECT_EQ(qnet_checksum(received.data(), received.size()), qnet_checksum(blob.data(), blob.size()));
    EXPECT_TRUE(received == blob);
    EXPECT_TRUE(stalled_both) << "admission stalls with state_xfer on both sides during the transfer";
    // The path lost its tenth (the sender resends only holes, so the relay saw few copies).
    const UdpRelayCounters counters = udp_relay_counters(mesh.relay());
    // Compares percentages without a division: more than 8 of 100 received datagrams must have
    // been dropped. This leaves room below the nominal 10 % and still proves that the loss took
    // place.
    EXPECT_GT(counters.dropped * 100, counters.received * 8) << counters.dropped << " of " << counters.received;

    const size_t before = mesh.peer(0).published_ticks.size();
    ASSERT_TRUE(mesh.run_ticks(uint32_t(before) + 30, 20000)) << "admission resumes";
    // One side may have published more ticks than the other, so only the rows both have are
    // hashed.
    const size_t rows = std::min(mesh.peer(0).published_ticks.size(), mesh.peer(1).published_ticks.size());
    EXPECT_EQ(mesh.peer(0).rows_hash(rows), mesh.peer(1).rows_hash(rows));
}

// Behind a home's uplink (1 Mbit/s, a 64 KiB queue) the LAN sender holds its window to what the
// path delivers and paces its chunks at what the acknowledgements show arriving: the blob arrives
// at close to the link's rate, the queue never overflows, and the link carries the blob and few
// copies. A fixed 256 KiB window overfilled the queue, and each go-back sent it all again.
TEST(QnetSessionXfer, BehindASlowUplinkTheWindowFollowsThePathAndTheBlobArrivesNearTheLinkRate) {
    SessionMeshOptions options;
    options.relay.seed = 74;
    options.relay.jitter_max_ms = 2;
    // The limit applies in both directions, so acknowledgements share a slow link too. 1,000,000
    // bit/s is 125 bytes per millisecond, and a full queue of 65536 bytes alone would add about
    // 524 ms of delay.
    options.relay.rate_bps[0] = options.relay.rate_bps[1] = 1000000;
    options.relay.queue_limit_bytes = 65536;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_ticks(30, 20000));
    // Remembers where the transfer starts in the relay's log, so the datagrams of the start-up are
    // not counted later.
    const size_t log_before = udp_relay_log(mesh.relay()).size();
    const std::vector<uint8_t> blob = random_blob(300000, 6);
    const uint64_t start = mesh.now();
    ASSERT_EQ(qnet_session_state_begin(mesh.peer(0).session, 1, 0, blob.data(), uint32_t(blob.size())), 0);
    bool host_done = false, peer_done = false;
    std::vector<uint8_t> received;
    // 300,000 bytes and their headers take 2.5 s at 1 Mbit/s.
    for (uint64_t r = 0; r < 6000 && !(host_done && peer_done); ++r) {
        mesh.round();
        for (size_t i = 0; i < 2; ++i) {
            QNetSession* s = mesh.peer(i).session;
            const uint8_t* data = nullptr;
            uint32_t size = 0;
            if (!qnet_session_state_take_ready(s, nullptr, nullptr, &data, &size)) continue;
            if (i == 1) received.assign(data, data + size);
            qnet_session_state_finish(s, 0);
            (i == 0 ? host_done : peer_done) = true;
        }
    }
    const uint64_t took = mesh.now() - start;
    ASSERT_TRUE(host_done && peer_done) << "after " << took << " ms\n" << udp_relay_log_text(mesh.relay(), 30);
    EXPECT_TRUE(received == blob);
    EXPECT_LT(took, 3200u) << "at least 80 % of the link's rate";
    const auto& log = udp_relay_log(mesh.relay());
    uint64_t chunks = 0;
    // Counts the host's datagrams that are large enough for a full chunk of 1120 bytes and its
    // header. Inputs and other small packets fall below the limit of 1140 bytes.
    for (size_t i = log_before; i < log.size(); ++i) chunks += log[i].from_end == 0 && log[i].bytes >= 1140;
    // Rounds up: 300000 / 1120 is 267.9, so 268 chunks are needed. The check below allows fewer
    // than 268 * 11 / 10 = 294, which leaves at most 25 copies.
    const uint64_t needed = (blob.size() + 1119) / 1120;
    EXPECT_LT(chunks, needed * 11 / 10) << "the link carried the blob, not copies";
    EXPECT_LT(udp_relay_counters(mesh.relay()).queue_dropped, 10u) << "the queue never overflowed";
    std::printf("300,000 bytes behind 1 Mbit/s: %llu ms, %llu chunk datagrams for %llu chunks, %llu lost at the queue\n",
                static_cast<unsigned long long>(took), static_cast<unsigned long long>(chunks),
                static_cast<unsigned long long>(needed),
                static_cast<unsigned long long>(udp_relay_counters(mesh.relay()).queue_dropped));
}

// Paths that lose datagrams at random or deliver them in a shuffled order are not full: the
// sender resends the holes its receiver's map shows and keeps its window, so a whole machine
// state (3.6 MB) crosses at several hundred KiB/s and the link carries little beyond the losses.
// On 30 ms each way with a tenth lost, halving the window on each loss held it to 76 KiB/s; a
// path whose delay is drawn per datagram (50-200 ms) reorders chunks by up to 150 ms, which the
// sender learns from the chunks it took for lost and that came after all.
TEST(QnetSessionXfer, RandomLossAndReorderingAreNotReadAsAFullPath) {
    // One path and the two limits it must meet: a lowest rate, and the chunk datagrams sent as a
    // percentage of the chunks needed. 130 means that up to about three in ten may be sent again.
    struct Case {
        const char* what;
        uint32_t delay_min_ms, delay_max_ms;
        double loss;
        uint64_t min_kib_per_second;
        uint64_t copies_percent;  // chunk datagrams sent, as a share of the chunks
    } cases[] = {
        {"30 ms each way, 10 % lost", 30, 30, 0.10, 500, 130},
        {"50-200 ms each way, 2 % lost", 50, 200, 0.02, 250, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionMeshOptions options;
        options.relay.seed = 77;
        options.relay.drop_rate = c.loss;
        options.relay.delay_min_ms = c.delay_min_ms;
        options.relay.delay_max_ms = c.delay_max_ms;
        options.relay.jitter_max_ms = 2;
        SessionMesh mesh(options);
        ASSERT_TRUE(mesh.ok());
        ASSERT_TRUE(mesh.run_ticks(30, 40000));
        const size_t log_before = udp_relay_log(mesh.relay()).size();
        const std::vector<uint8_t> blob = random_blob(3600000, 8);
        const uint64_t start = mesh.now();
        ASSERT_EQ(qnet_session_state_begin(mesh.peer(0).session, 1, 0, blob.data(), uint32_t(blob.size())), 0);
        bool stalled_both = false;
        std::vector<uint8_t> received;
        ASSERT_TRUE(run_transfer(mesh, blob, 120000, &stalled_both, &received)) << udp_relay_log_text(mesh.relay(), 30);
        EXPECT_TRUE(received == blob);
        const uint64_t took = mesh.now() - start;
        // Multiplies before dividing, so whole-number rounding costs little. For 500 KiB/s the
        // 3,600,000 bytes may take at most 7031 ms, and for 250 KiB/s at most 14062 ms.
        const uint64_t kib_per_second = uint64_t(blob.size()) * 1000 / took / 1024;
        // On the relay's clock, so the figure is the protocol's alone and the same on every run.
        EXPECT_GE(kib_per_second, c.min_kib_per_second) << took << " ms";
        const auto& log = udp_relay_log(mesh.relay());
        uint64_t chunks = 0;
        for (size_t i = log_before; i < log.size(); ++i) chunks += log[i].from_end == 0 && log[i].bytes >= 1140;
        const uint64_t needed = (blob.size() + 1119) / 1120;
        // 3,600,000 bytes need 3215 chunks, so at 130 % the host may send at most 4179 chunk
        // datagrams.
        EXPECT_LT(chunks * 100, needed * c.copies_percent) << "the losses and a few more went again, not windows";
        std::printf("3,600,000 bytes, %s: %llu ms (%llu KiB/s), %llu chunk datagrams for %llu chunks\n", c.what,
                    static_cast<unsigned long long>(took), static_cast<unsigned long long>(kib_per_second),
                    static_cast<unsigned long long>(chunks), static_cast<unsigned long long>(needed));
    }
}

// The LAN window fed acknowledgements of ten chunks every 6 ms over a 60 ms round trip: random
// loss of a tenth leaves it growing to its cap; a round trip that rises past its margin, or a loss
// of more than a quarter, cuts it (at most once a round trip); a time-out halves it.
TEST(QnetSessionXfer, TheLanWindowBacksOffOnRisingDelayAndSustainedLossNotOnRandomLoss) {
    // One course of acknowledgements and whether it must cut the window. The two delay cases
    // differ only in the size of the rise: 2 ms has to pass as noise, 60 ms has to count as a
    // filling queue.
    struct Case {
        const char* name;
        uint32_t rtt_before, rtt_after;  // ms, before and after ack 40
        uint32_t lost_every;             // one ack in this many reports `lost` chunks missing (0: none)
        uint32_t lost;
        bool cut;
    } cases[] = {
        {"a tenth lost at random", 60, 60, 1, 1, false},
        {"steady delay, no loss", 60, 62, 0, 0, false},
        {"the round trip doubles", 60, 120, 0, 0, true},
        {"half lost", 60, 60, 1, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window is driven directly, without a session or a relay. Time is passed in as an
        // argument, so the result depends on these numbers alone.
        QNetXferWindow w;
        qnet_xfer_window_start(&w);
        uint64_t now = 1000;
        // 400 acknowledgements 6 ms apart cover 2.4 s, or 40 round trips of 60 ms. The delay
        // changes after the first 240 ms, when the window has already seen a steady round trip to
        // compare with.
        for (uint32_t ack = 0; ack < 400; ++ack, now += 6) {
            qnet_xfer_window_note_rtt(&w, ack < 40 ? c.rtt_before : c.rtt_after);
            // `lost_every` is tested first, so a value of 0 never reaches the modulo.
            const uint32_t lost = c.lost_every && ack % c.lost_every == 0 ? c.lost : 0;
            // Every report covers ten chunks, split into arrived and lost: one lost leaves 9
            // chunks or 10080 bytes, five lost leave 5 chunks or 5600 bytes. The limit of 9 keeps
            // at least one chunk acknowledged.
            qnet_xfer_window_note_ack(&w, (10 - std::min(lost, 9u)) * 1120, 10 - std::min(lost, 9u), lost, 0, now);
        }
        if (c.cut) {
            EXPECT_GT(w.cuts, 0u);
            // A cut alone is not enough: the window must still be below half its cap at the end,
            // so growth between the cuts may not win it back. The floor keeps the transfer moving.
            EXPECT_LT(w.cwnd, uint32_t(QNET_XFER_WINDOW_MAX) / 2);
            EXPECT_GE(w.cwnd, uint32_t(QNET_XFER_WINDOW_FLOOR));
        } else {
            EXPECT_EQ(w.cuts, 0u);
            EXPECT_EQ(w.cwnd, uint32_t(QNET_XFER_WINDOW_MAX));
        }
    }
    QNetXferWindow w;
    qnet_xfer_window_start(&w);
    qnet_xfer_window_note_rtt(&w, 60);
    // Both values are copied before the time-out is reported, because that call changes them in
    // place.
    const uint32_t window = w.cwnd, timeout = w.timeout_ms;
    qnet_xfer_window_note_timeout(&w, 5000);
    EXPECT_EQ(w.cwnd, std::max(window / 2, uint32_t(QNET_XFER_WINDOW_FLOOR)));
    // The LAN time-out doubles, unlike the ICE one in the first test, which grows by a fixed step.
    EXPECT_EQ(w.timeout_ms, 2 * timeout);
}

// The host cannot finish on its own: it needs an acknowledgement of the full size. The receiver
// has to keep answering after it has taken and finished the blob, or the host would wait for ever.
TEST(QnetSessionXfer, HostCompletesWhenTheFinalAcknowledgementIsLost) {
    for (uint32_t size : {1000u, 300000u}) {  // one chunk; more than the LAN window
        SessionMeshOptions options;
        SessionMesh mesh(options);
        ASSERT_TRUE(mesh.ok());
        ASSERT_TRUE(mesh.run_ticks(5, 20000));
        // Every full acknowledgement is lost until the receiver has finished with the blob.
        int final_acks_dropped = 0;
        bool peer_finished = false;
        udp_relay_set_script(mesh.relay(), [&](int from, const uint8_t* data, size_t length) {
            QNetPacket p;
            // Only the receiver's datagrams are of interest, and only until it has finished. From
            // then on everything passes, so the host's next attempt can be answered.
            if (from != 1 || peer_finished || qnet_proto_decode(data, length, QNET_PROTO_MAGIC, &p) != 0) return false;
            // Partial acknowledgements get through and the window moves as usual; only those
            // reporting the whole blob are lost. Returning true drops the datagram.
            if (p.type != QNET_PKT_STATE_ACK || p.acked_bytes != size) return false;
            ++final_acks_dropped;
            return true;
        });
        const std::vector<uint8_t> blob = random_blob(size, 5);
        ASSERT_EQ(qnet_session_state_begin(mesh.peer(0).session, 1, 0, blob.data(), size), 0);
        bool stalled_both = false;
        std::vector<uint8_t> received;
        ASSERT_TRUE(run_transfer(mesh, blob, 20000, &stalled_both, &received, &peer_finished)) << size;
        // Proves that the script really took an acknowledgement away; otherwise the test would
        // pass without testing the loss.
        EXPECT_GE(final_acks_dropped, 1) << size;
        EXPECT_TRUE(received == blob) << size;
    }
}

// Acknowledgements on the LAN are spaced out in time, so the end of a burst can fall into a gap.
// The clock moves by hand here, to show that a later pump sends what was held back, and sends it
// once.
TEST(QnetSessionXfer, LanReceiverAcknowledgesTheEndOfABurstOnItsNextPump) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_until_started(20000));
    std::vector<uint32_t> acks;
    // This script only listens: it notes the counts the peer acknowledges and returns false, so
    // nothing is dropped.
    udp_relay_set_script(mesh.relay(), [&](int from, const uint8_t* data, size_t length) {
        QNetPacket p;
        if (from == 1 && qnet_proto_decode(data, length, QNET_PROTO_MAGIC, &p) == 0 && p.type == QNET_PKT_STATE_ACK)
            acks.push_back(p.acked_bytes);
        return false;
    });
    QNetSession* peer = mesh.peer(1).session;
    // Ten chunks are announced but only five arrive. The transfer stays open, so the
    // acknowledgement of 5 * 1120 = 5600 bytes cannot come from completing the blob.
    const std::vector<uint8_t> blob = random_blob(10 * 1120, 6);
    uint8_t buf[QNET_PROTO_MAX_PACKET];
    mesh.inject_to(1, buf,
                   qnet_proto_encode_state_begin(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 0, 1, 0, 5,
                                                 uint32_t(blob.size()), qnet_checksum(blob.data(), blob.size())));
    for (uint32_t i = 0; i < 5; ++i)  // a burst within one millisecond
        mesh.inject_to(1, buf,
                       qnet_proto_encode_state_chunk(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 0, 5, i * 1120,
                                                     blob.data() + i * 1120, 1120));
    udp_relay_pump(mesh.relay(), mesh.now());
    qnet_session_pump(peer);
    // The relay is pumped again after the peer, so the script has seen the peer's answers before
    // they are checked. The same order is kept after each clock step below.
    udp_relay_pump(mesh.relay(), mesh.now());
    EXPECT_EQ(acks, std::vector<uint32_t>{0}) << "the chunks came too soon after the answer to BEGIN";
    mesh.advance_clock(4);
    qnet_session_pump(peer);
    udp_relay_pump(mesh.relay(), mesh.now());
    EXPECT_EQ(acks, (std::vector<uint32_t>{0, 5600})) << "nothing more arrives, and the sender must hear of it";
    mesh.advance_clock(4);
    qnet_session_pump(peer);
    udp_relay_pump(mesh.relay(), mesh.now());
    EXPECT_EQ(acks.size(), 2u) << "no repeat while nothing new arrived";
}

// A probe asks the peer about a state by size and hash without sending it. Size 0 must leave the
// inputs running, and any other size holds them back until the answer, so both kinds are run one
// after the other in the same session.
TEST(QnetSessionXfer, SizeZeroProbeIsAnsweredAndClearedWithoutBlockingInput) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_ticks(10, 20000));
    QNetSession* host = mesh.peer(0).session;
    QNetSession* peer = mesh.peer(1).session;
    ASSERT_EQ(qnet_session_state_probe(host, 1, 6, 0, 0xABCD), 0);
    EXPECT_EQ(qnet_session_state_probe(host, 1, 6, 0, 0xABCD), -1) << "still unanswered";
    uint8_t op = 0, arg = 0;
    // `size` starts at 1 so that the 0 expected below must have been written by the call.
    uint32_t size = 1, hash = 0;
    // Runs only until the probe shows up. If it never does, the loop ends after 200 rounds and the
    // assertion after it fails, so the test does not hang.
    for (int r = 0; r < 200 && !qnet_session_state_probe_pending(peer, nullptr, nullptr, nullptr, nullptr); ++r)
        mesh.round();
    ASSERT_EQ(qnet_session_state_probe_pending(peer, &op, &arg, &size, &hash), 1);
    EXPECT_EQ(op, 1);
    EXPECT_EQ(arg, 6);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(hash, 0xABCDu);
    const size_t before = mesh.peer(1).published_ticks.size();
    ASSERT_TRUE(mesh.run_ticks(uint32_t(before) + 5, 20000)) << "inputs flow while the probe waits";
    ASSERT_EQ(qnet_session_state_probe_reply(peer, 1), 0);
    EXPECT_EQ(qnet_session_state_probe_pending(peer, nullptr, nullptr, nullptr, nullptr), 0) << "cleared at once";
    QNetSessionStats st;
    qnet_session_get_stats(peer, &st);
    EXPECT_EQ(st.xfer_active, 0u);
    EXPECT_EQ(qnet_session_state_busy(peer), 0);
    EXPECT_EQ(qnet_session_state_probe_reply(peer, 1), -1) << "nothing left to answer";
    uint8_t match = 0;
    for (int r = 0; r < 200 && !qnet_session_state_probe_take_reply(host, &match); ++r) mesh.round();
    EXPECT_EQ(match, 1);
    // The host closes the first probe after taking its answer, before it starts the second one.
    qnet_session_state_probe_finish(host);

    // A sized probe holds inputs back on the peer until it is answered with a match. (Repeats of
    // the first probe sent before its answer arrived are answered as they come.)
    ASSERT_EQ(qnet_session_state_probe(host, 2, 0, 4096, 0x1234), 0);
    // Cleared because the loop runs until it reads 4096. The size tells the two probes apart: 0 is
    // a late repeat of the first, to be answered on the spot, and 4096 is the new one, to be left
    // pending.
    size = 0;
    for (int r = 0; r < 200 && size != 4096; ++r) {
        mesh.round();
        if (qnet_session_state_probe_pending(peer, nullptr, nullptr, &size, nullptr) && size == 0)
            qnet_session_state_probe_reply(peer, 1);
    }
    ASSERT_EQ(qnet_session_state_probe_pending(peer, nullptr, nullptr, &size, nullptr), 1);
    EXPECT_EQ(size, 4096u);
    // The peer tries its own next tick, which would be admitted if the probe did not hold it back.
    // The attempt also makes the stall code current for the stats below.
    EXPECT_EQ(qnet_session_try_admit(peer, qnet_session_sim_tick(peer)), 0);
    qnet_session_get_stats(peer, &st);
    EXPECT_EQ(st.stall, uint32_t(QNET_STALL_STATE_XFER));
    EXPECT_EQ(st.xfer_active, 1u);
    EXPECT_EQ(st.xfer_op, 2);
    ASSERT_EQ(qnet_session_state_probe_reply(peer, 1), 0);
    for (int r = 0; r < 200 && !qnet_session_state_probe_take_reply(host, &match); ++r) mesh.round();
    qnet_session_state_probe_finish(host);
    const size_t now_rows = mesh.peer(1).published_ticks.size();
    // Five more ticks show that the matching answer released the inputs, with no transfer needed.
    ASSERT_TRUE(mesh.run_ticks(uint32_t(now_rows) + 5, 20000));
}

// A miss answer holds the inputs back for the host's transfer; a host that gave up sends none, so
// the inputs flow again after a while, and a transfer that still comes starts as usual.
TEST(QnetSessionXfer, AMissedProbeWhoseTransferNeverComesReleasesTheInputs) {
    FakeLink link;
    QNetSession* guest = fake_ice_session(&link, 1);
    uint8_t buf[QNET_PROTO_MAX_PACKET];
    deliver(link, guest, buf,
            qnet_proto_encode_state_probe(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 0, 4, 0, 4096, 0x1234));
    ASSERT_EQ(qnet_session_state_probe_pending(guest, nullptr, nullptr, nullptr, nullptr), 1);
    // A 0 says that the peer does not hold the state, so it now expects the host to send it.
    ASSERT_EQ(qnet_session_state_probe_reply(guest, 0), 0);
    QNetSessionStats st;
    // Moves the clock, pumps so that time limits take effect, then tries to admit a tick. The
    // stats are read last, because the attempt is what shows whether the inputs are still held.
    const auto stall_after = [&](uint64_t ms) {
        link.now += ms;
        qnet_session_pump(guest);
        (void)qnet_session_try_admit(guest, qnet_session_sim_tick(guest));
        qnet_session_get_stats(guest, &st);
        return st.stall;
    };
    EXPECT_EQ(stall_after(2900), uint32_t(QNET_STALL_STATE_XFER)) << "still waiting for the transfer";
    // The steps add up: 2900 + 200 = 3100 ms after the answer, so the wait must end between these
    // two moments.
    EXPECT_NE(stall_after(200), uint32_t(QNET_STALL_STATE_XFER)) << "the host never began its transfer";
    EXPECT_EQ(st.xfer_active, 0u);
    deliver(link, guest, buf,
            qnet_proto_encode_state_begin(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 0, 4, 0, 9, 4096, 0x1234));
    EXPECT_EQ(qnet_session_state_busy(guest), 1) << "a late transfer still starts";
    qnet_session_destroy(guest);
}

// Inputs stop while a sized probe waits, so something else has to show each side that the other is
// still there. The script counts both kinds of packet per sender without dropping any.
TEST(QnetSessionXfer, BlockedInputSendsNoInputsButKeepsTheLinkAliveWithHello) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_ticks(5, 20000));
    int hellos[2] = {0, 0}, inputs[2] = {0, 0};
    udp_relay_set_script(mesh.relay(), [&](int from, const uint8_t* data, size_t length) {
        QNetPacket p;
        if (qnet_proto_decode(data, length, QNET_PROTO_MAGIC, &p) != 0) return false;
        hellos[from] += p.type == QNET_PKT_HELLO;
        inputs[from] += p.type == QNET_PKT_INPUT;
        return false;
    });
    ASSERT_EQ(qnet_session_state_probe(mesh.peer(0).session, 2, 0, 4096, 1), 0);  // never answered
    for (int r = 0; r < 50; ++r) mesh.round();  // the probe reaches the peer
    // Forgets what was sent before the block took hold on both sides, so the check for zero inputs
    // is exact. The script holds references to these counters, so they are cleared in place.
    hellos[0] = hellos[1] = inputs[0] = inputs[1] = 0;
    for (int r = 0; r < 1000; ++r) mesh.round();
    for (int side = 0; side < 2; ++side) {
        EXPECT_EQ(inputs[side], 0) << side;
        // 1000 rounds have room for about four HELLOs. One fewer or one more is allowed, because
        // the count can start anywhere between two of them.
        EXPECT_GE(hellos[side], 3) << side << ": a HELLO every 250 ms";
        EXPECT_LE(hellos[side], 5) << side;
    }
    // With no inputs arriving, the HELLOs alone must keep the peer from counting as disconnected.
    EXPECT_EQ(qnet_session_peer_disconnected(mesh.peer(1).session, 500), 0);
}

TEST(QnetSessionXfer, CardMessagesQueueAndTheOldestGivesWay) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    // Before the greeting there is no one to send to, so the message is refused and not kept for
    // later.
    EXPECT_EQ(qnet_session_send_sio_multi_xfer(mesh.peer(0).session, 1, 2, 3, 4), -1) << "nobody greeted yet";
    ASSERT_TRUE(mesh.run_until_started(20000));
    QNetSession* b = mesh.peer(1).session;
    // The loop index travels as the message's value, so the values read back show which messages
    // survived.
    for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(qnet_session_send_sio_multi_xfer(mesh.peer(0).session, 1, i, 0, 0), 0);
    // Everything is delivered in one go and nothing is polled in between. Otherwise the queue
    // would be emptied on the way and never reach its limit.
    udp_relay_pump(mesh.relay(), mesh.now());
    qnet_session_pump(b);
    // Each is sent twice: 40 arrive, the newest 32 stay.
    uint32_t value = 0;
    std::vector<uint32_t> got;
    while (qnet_session_poll_sio_multi_xfer(b, nullptr, &value, nullptr, nullptr)) got.push_back(value);
    ASSERT_EQ(got.size(), 32u);
    // The values arrive as pairs, 0, 0, 1, 1 up to 19, 19. Of the 40, the oldest 8 give way, which
    // are both copies of 0 to 3, so the queue starts at 4.
    EXPECT_EQ(got.front(), 4u);
    EXPECT_EQ(got.back(), 19u);
}

}  // namespace
