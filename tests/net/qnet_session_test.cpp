// Sessions on one injected clock, talking through a relay that changes nothing unless a test says
// so: handshake and the first ticks, delay changes committed at the agreed tick, clamped delay
// requests, four seats with two empty ones, BYE and the never-heard time-out, a lost START, the
// first-copy and epoch rules for inputs, inputs lost below the peer's newest (acknowledged,
// resent and taken however old), the rollback message queues and the statistics, and the
// datagrams a running match ignores (and counts) because they are no peer's or outside its range.
#include "net/qnet_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/qnet_protocol.h"
#include "net/qnet_session_state.h"
#include "state/rbe_input_hist.h"
#include "tests/support/loopback_udp.h"
#include "tests/net/session_pair.h"

namespace {

constexpr uint32_t kSessionId = 0x5E55;  // the mesh's session id
constexpr uint64_t kRounds = 200000;

void noop_sample(uint32_t, QNetInputFrame*, void*) {}
void noop_publish(uint32_t, const QNetInputFrame*, int, void*) {}

TEST(QnetSession, CreateRefusesBadConfigurations) {
    QNetSessionCallbacks cb{};
    cb.sample_local = noop_sample;
    cb.publish = noop_publish;
    struct Case {
        uint8_t players, slot;
        bool ok;
    } cases[] = {{2, 0, true}, {8, 7, true}, {1, 0, false}, {9, 0, false}, {2, 2, false}, {4, 5, false}};
    for (const Case& c : cases) {
        QNetSessionConfig config{};
        config.players = c.players;
        config.local_slot = c.slot;
        config.input_delay = 2;
        QNetSession* s = qnet_session_create(&config, &cb);
        EXPECT_EQ(s != nullptr, c.ok) << int(c.players) << " seats, slot " << int(c.slot);
        qnet_session_destroy(s);
    }
    QNetSessionConfig config{};
    config.players = 2;
    EXPECT_EQ(qnet_session_create(&config, nullptr), nullptr);
    QNetSessionCallbacks no_publish = cb;
    no_publish.publish = nullptr;
    EXPECT_EQ(qnet_session_create(&config, &no_publish), nullptr);
    EXPECT_EQ(qnet_session_sim_tick(nullptr), 0u);
    EXPECT_EQ(qnet_session_local_slot(nullptr), -1);
    EXPECT_EQ(qnet_session_try_admit(nullptr, 0), 0);
}

TEST(QnetSession, StartsWithNeutralDelayInputsAndSamplesForTickTwoFirst) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_until_started(kRounds));
    for (size_t i = 0; i < 2; ++i) {
        QNetSession* s = mesh.peer(i).session;
        QNetInputFrame f{};
        for (uint32_t t = 0; t < 2; ++t) {
            ASSERT_EQ(qnet_session_peek_input(s, int(i), t, &f), 1) << t;
            EXPECT_EQ(f.length, 0) << "neutral";
        }
        EXPECT_EQ(qnet_session_peek_input(s, int(i), 2, &f), 0) << "nothing sampled yet";
    }
    ASSERT_TRUE(mesh.run_ticks(2, kRounds));
    QNetInputFrame f{}, expected{};
    session_test_payload(1, 0, &expected);
    ASSERT_EQ(qnet_session_peek_input(mesh.peer(1).session, 1, 2, &f), 1);
    EXPECT_EQ(f.length, expected.length) << "the sample of tick 0 is the input of tick 2";
    EXPECT_EQ(std::memcmp(f.payload, expected.payload, f.length), 0);
    EXPECT_EQ(mesh.peer(0).rows_hash(2), mesh.peer(1).rows_hash(2));
}

// Steps both peers one tick at a time to `tick` exactly (neither runs ahead of it).
bool step_both_to(SessionMesh& mesh, uint32_t tick) {
    for (uint64_t r = 0; r < kRounds; ++r) {
        bool there = true;
        for (size_t i = 0; i < mesh.size(); ++i) {
            QNetSession* s = mesh.peer(i).session;
            qnet_session_pump(s);
            const uint32_t t = qnet_session_sim_tick(s);
            if (t >= tick) continue;
            there = false;
            qnet_session_prepare_local_tip(s, t);
            if (qnet_session_try_admit(s, t)) qnet_session_advance(s);
        }
        udp_relay_pump(mesh.relay(), mesh.now());
        mesh.advance_clock(1);
        if (there) return true;
    }
    return false;
}

TEST(QnetSession, DelayChangeCommitsOnBothSidesAtTheAgreedTick) {
    SessionMeshOptions options;
    options.delay = 4;
    options.relay.jitter_max_ms = 5;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_until_started(kRounds));
    ASSERT_TRUE(step_both_to(mesh, 100));
    QNetSession* a = mesh.peer(0).session;
    QNetSession* b = mesh.peer(1).session;
    ASSERT_EQ(qnet_session_sim_tick(a), 100u);
    EXPECT_EQ(qnet_session_request_delay_change(b, 6), 1);  // effective at 100 + 2 x 4 + 8
    EXPECT_EQ(qnet_session_request_delay_change(b, 6), 1) << "re-announced";
    ASSERT_TRUE(step_both_to(mesh, 115));
    EXPECT_EQ(qnet_session_committed_delay(a), 4);
    EXPECT_EQ(qnet_session_committed_delay(b), 4);
    ASSERT_TRUE(step_both_to(mesh, 116));
    EXPECT_EQ(qnet_session_committed_delay(a), 6);
    EXPECT_EQ(qnet_session_committed_delay(b), 6);

    // The rows stay identical across the change.
    ASSERT_TRUE(step_both_to(mesh, 200));
    EXPECT_EQ(mesh.peer(0).rows_hash(200), mesh.peer(1).rows_hash(200));
    EXPECT_EQ(qnet_session_input_desync(a, nullptr, nullptr, nullptr), 0);

    // Requests outside 2..20 are clamped; a request for the committed delay changes nothing.
    EXPECT_EQ(qnet_session_request_delay_change(a, 6), 0);
    struct Case {
        uint32_t asked;
        uint8_t committed;
    } cases[] = {{25, 20}, {1, 2}, {0x103, 3}};
    for (const Case& c : cases) {
        const uint32_t from = qnet_session_sim_tick(a);
        const uint8_t before = qnet_session_committed_delay(a);
        ASSERT_EQ(qnet_session_request_delay_change(a, c.asked), 1) << c.asked;
        ASSERT_TRUE(step_both_to(mesh, from + 2u * before + 8u)) << c.asked;
        EXPECT_EQ(qnet_session_committed_delay(a), c.committed) << c.asked;
        EXPECT_EQ(qnet_session_committed_delay(b), c.committed) << c.asked;
        ASSERT_TRUE(step_both_to(mesh, qnet_session_sim_tick(a) + 30)) << c.asked;
    }
    const uint32_t end = qnet_session_sim_tick(a);
    EXPECT_EQ(mesh.peer(0).rows_hash(end), mesh.peer(1).rows_hash(end));
}

TEST(QnetSession, FourSeatsWithTwoEmptyNeverWaitForThem) {
    SessionMeshOptions options;
    options.players = 4;
    options.occupied_mask = 0b0101;
    options.seats = {0, 2};
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_ticks(300, kRounds));
    EXPECT_EQ(mesh.peer(0).rows_hash(300), mesh.peer(1).rows_hash(300));
    QNetInputFrame f{};
    QNetSession* a = mesh.peer(0).session;
    ASSERT_EQ(qnet_session_peek_remote_input(a, 1, 77, &f), 1);
    EXPECT_EQ(f.tick, 77u);
    EXPECT_EQ(f.length, 0);
    EXPECT_EQ(qnet_session_peek_remote_input(a, 0, 77, &f), 0) << "the local seat is not remote";
    QNetSessionStats st;
    qnet_session_get_stats(a, &st);
    EXPECT_EQ(st.players, 4);
    EXPECT_GE(st.admitted, 300u);

    // The same two sessions with every seat counted as occupied never start: seats 1 and 3 never
    // say READY.
    options.occupied_mask = 0;
    SessionMesh full(options);
    ASSERT_TRUE(full.ok());
    EXPECT_FALSE(full.run_until_started(2000));
}

TEST(QnetSession, ByeIsSeenWithinOnePumpAndSilenceOnlyAfterTheTimeOut) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_ticks(10, kRounds));
    QNetSession* a = mesh.peer(0).session;
    QNetSession* b = mesh.peer(1).session;
    EXPECT_EQ(qnet_session_peer_disconnected(b, 1500), 0);
    QNetSessionStats st;
    qnet_session_get_stats(b, &st);
    ASSERT_LT(st.since_recv_ms, 10u);
    mesh.advance_clock(1499 - st.since_recv_ms);
    EXPECT_EQ(qnet_session_peer_disconnected(b, 1500), 0);
    EXPECT_EQ(qnet_session_longest_silence_ms(b), 1499u);
    mesh.advance_clock(1);
    EXPECT_EQ(qnet_session_peer_disconnected(b, 1500), 1) << "the last packet is 1,500 ms old";
    qnet_session_touch_peer_liveness(b);
    EXPECT_EQ(qnet_session_peer_disconnected(b, 1500), 0);
    EXPECT_EQ(qnet_session_longest_silence_ms(b), 0u);

    qnet_session_pump(b);  // takes what the last rounds delivered
    EXPECT_EQ(qnet_session_wait_recv(b, 0), 0) << "nothing waiting";
    ASSERT_EQ(qnet_session_send_bye(a), 0);
    udp_relay_pump(mesh.relay(), mesh.now());
    EXPECT_EQ(qnet_session_wait_recv(b, 1000), 1);
    qnet_session_pump(b);
    EXPECT_EQ(qnet_session_peer_disconnected(b, 1500), 1);
    EXPECT_EQ(qnet_session_peer_disconnected(b, 0), 1) << "a BYE answers even a zero time-out";
    qnet_session_get_stats(b, &st);
    EXPECT_EQ(st.peer_bye, 1u);
    EXPECT_EQ(qnet_session_peer_disconnected(a, 0), 0);
}

// Three seats: seat 2 goes silent while seats 0 and 1 keep talking to each other. Each seat is
// watched on its own, so both others find seat 2 lost once it was silent for the time-out, though
// packets from seat 1 keep arriving; the longest silence is seat 2's too.
TEST(QnetSession, ASilentSeatOfThreeIsLostWhileTheOthersKeepTalking) {
    SessionMeshOptions options;
    options.players = 3;
    options.seats = {0, 1, 2};
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_ticks(20, kRounds));
    auto rounds_without_seat2 = [&](int ms) {
        for (int r = 0; r < ms; ++r) {
            for (size_t i = 0; i < 2; ++i) {
                QNetSession* s = mesh.peer(i).session;
                qnet_session_pump(s);
                qnet_session_try_admit(s, qnet_session_sim_tick(s));
            }
            udp_relay_pump(mesh.relay(), mesh.now());
            mesh.advance_clock(1);
        }
    };
    rounds_without_seat2(1000);
    for (size_t i = 0; i < 2; ++i) {
        QNetSessionStats st;
        qnet_session_get_stats(mesh.peer(i).session, &st);
        EXPECT_LT(st.since_recv_ms, 10u) << "seat " << i << " still hears the other";
        EXPECT_GE(qnet_session_longest_silence_ms(mesh.peer(i).session), 1000u) << "seat " << i << " misses seat 2";
        EXPECT_EQ(qnet_session_peer_disconnected(mesh.peer(i).session, 1500), 0) << "seat " << i;
    }
    rounds_without_seat2(600);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(qnet_session_peer_disconnected(mesh.peer(i).session, 1500), 1) << "seat " << i << " lost seat 2";
    EXPECT_EQ(qnet_session_peer_disconnected(mesh.peer(2).session, 0), 0);
}

uint64_t s_virtual_ms;
uint64_t virtual_clock(void*) { return s_virtual_ms; }

TEST(QnetSession, NeverHeardFromReportsDisconnectedOnlyAfterTheLongTimeOut) {
    struct Case {
        uint32_t timeout_ms;
        uint64_t limit_ms;
    } cases[] = {{1500, 90000}, {2000, 120000}};
    for (const Case& c : cases) {
        s_virtual_ms = 5000;  // far from the monotonic clock: every reading must come from this one
        QNetSessionConfig config{};
        config.players = 2;
        config.input_delay = 2;
        QNetSessionCallbacks cb{};
        cb.sample_local = noop_sample;
        cb.publish = noop_publish;
        cb.now_ms = virtual_clock;
        QNetSession* s = qnet_session_create(&config, &cb);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(qnet_session_peer_disconnected(s, c.timeout_ms), 0) << "not started: no verdict";
        ASSERT_EQ(qnet_session_start_lan(s, "127.0.0.1:0", nullptr), 0);
        qnet_session_pump(s);
        s_virtual_ms += c.limit_ms;
        EXPECT_EQ(qnet_session_peer_disconnected(s, c.timeout_ms), 0) << c.timeout_ms;
        s_virtual_ms += 1;
        EXPECT_EQ(qnet_session_peer_disconnected(s, c.timeout_ms), 1) << c.timeout_ms;
        EXPECT_EQ(qnet_session_peer_disconnected(s, 0), 0);
        qnet_session_destroy(s);
    }
}

TEST(QnetSession, LostStartIsRepeatedToTheSeatStillSayingReady) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    int starts_dropped = 0;
    udp_relay_set_script(mesh.relay(), [&](int from, const uint8_t* data, size_t length) {
        if (from != 0 || length < 6 || starts_dropped > 0) return false;
        if ((data[4] | data[5] << 8) != QNET_PKT_START) return false;
        ++starts_dropped;
        return true;
    });
    ASSERT_TRUE(mesh.run_ticks(20, kRounds));
    EXPECT_EQ(starts_dropped, 1);
    EXPECT_EQ(mesh.peer(0).rows_hash(20), mesh.peer(1).rows_hash(20));
}

TEST(QnetSession, HostDelayIsAdoptedOnlyInRangeAndAStartWhileRunningIsIgnored) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_until_started(kRounds));
    QNetSession* b = mesh.peer(1).session;
    auto inject = [&](const uint8_t* buf, int n) {
        mesh.inject_to(1, buf, n);
        udp_relay_pump(mesh.relay(), mesh.now());
        qnet_session_pump(b);
    };
    uint8_t buf[QNET_PROTO_MAX_PACKET];
    struct Case {
        uint8_t host_delay;
        uint8_t expected;
    } cases[] = {{1, 2}, {21, 2}, {5, 5}};  // running, but still at tick 0: an in-range delay is taken
    for (const Case& c : cases) {
        inject(buf, qnet_proto_encode_hello(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 0, 2, c.host_delay, QNET_MODE_UNTOLD));
        EXPECT_EQ(qnet_session_committed_delay(b), c.expected) << int(c.host_delay);
    }
    inject(buf, qnet_proto_encode_start(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 50));
    EXPECT_EQ(qnet_session_sim_tick(b), 0u) << "START while running is ignored";
    inject(buf, qnet_proto_encode_bye(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId + 1, 0));
    EXPECT_EQ(qnet_session_peer_disconnected(b, 0), 0) << "another session's BYE is not ours";
}

TEST(QnetSession, RemoteInputKeepsTheFirstCopyAndIgnoresAnotherEpoch) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_until_started(kRounds));
    QNetSession* b = mesh.peer(1).session;  // nothing admits, so seat 0's tick 5 is not sent yet
    auto send_input = [&](uint16_t epoch, uint8_t byte, uint32_t ack) {
        QNetInputFrame f{};
        f.tick = 5;
        f.length = 1;
        f.payload[0] = byte;
        uint8_t buf[QNET_PROTO_MAX_PACKET];
        const int n = qnet_proto_encode_input(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 0, epoch, ack, &f, 1);
        mesh.inject_to(1, buf, n);
        udp_relay_pump(mesh.relay(), mesh.now());
        qnet_session_pump(b);
    };
    send_input(1, 0xEE, 0);  // another epoch: ignored entirely
    QNetInputFrame got{};
    EXPECT_EQ(qnet_session_peek_remote_input(b, 0, 5, &got), 0);
    send_input(0, 0x11, 3);
    send_input(0, 0x22, 3);
    ASSERT_EQ(qnet_session_peek_remote_input(b, 0, 5, &got), 1);
    EXPECT_EQ(got.payload[0], 0x11) << "the first copy wins";
    EXPECT_GE(qnet_session_remote_arrival_age_ms(b, 0, 5), 0);
    EXPECT_EQ(qnet_session_remote_arrival_age_ms(b, 0, 6), -1);
    EXPECT_EQ(qnet_session_remote_arrival_age_ms(b, 1, 5), -1) << "the local seat";
}

TEST(QnetSession, RollbackQueuesKeepTheirBoundsAndValues) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    QNetSession* a = mesh.peer(0).session;
    QNetSession* b = mesh.peer(1).session;
    ASSERT_TRUE(mesh.run_until_started(kRounds));
    auto deliver = [&] {  // more than one pump's worth of datagrams may be waiting
        udp_relay_pump(mesh.relay(), mesh.now());
        for (int i = 0; i < 3; ++i) qnet_session_pump(b);
    };

    for (uint32_t i = 0; i < 9; ++i) ASSERT_EQ(qnet_session_send_rb_sync(a, 100 + i, i, 2 * i, 3 * i, 1, 3, 5), 0);
    for (uint32_t i = 0; i < 65; ++i) ASSERT_EQ(qnet_session_send_rb_frame_commit(a, 500 + i, i * 7), 0);
    deliver();
    uint32_t epoch = 0, ta = 0, tb = 0, tc = 0;
    uint8_t slot_field = 0, op = 0, flags = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        ASSERT_EQ(qnet_session_take_rb_sync(b, &epoch, &ta, &tb, &tc, &slot_field, &op, &flags, nullptr), 1) << i;
        EXPECT_EQ(epoch, 100 + i);
        EXPECT_EQ(tc, 3 * i);
        EXPECT_EQ(op, 3);
        EXPECT_EQ(flags, 5);
    }
    EXPECT_EQ(qnet_session_take_rb_sync(b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0)
        << "the ninth was dropped";
    uint32_t tick = 0, digest = 0;
    for (uint32_t i = 1; i < 65; ++i) {
        int seat = -1;
        ASSERT_EQ(qnet_session_take_rb_frame_commit(b, &tick, &digest, &seat), 1) << i;
        EXPECT_EQ(tick, 500 + i) << "the oldest one was overwritten";
        EXPECT_EQ(digest, i * 7);
        EXPECT_EQ(seat, 0) << "the seat whose machine it is";
    }
    EXPECT_EQ(qnet_session_take_rb_frame_commit(b, &tick, &digest, nullptr), 0);

    // Seal rows arrive as frames with their own ticks; the analog byte reads back as 0 or 1.
    uint8_t cells[QNET_SEAL_ROWS_MAX][QNET_SEAL_ROW_CELL] = {};
    for (uint32_t i = 0; i < QNET_SEAL_ROWS_MAX; ++i) {
        cells[i][0] = uint8_t(i);
        cells[i][1] = 0xF0;
        cells[i][2] = uint8_t(-int(i));
        cells[i][4] = i == 3 ? 5 : 0;
        cells[i][5] = i & 1;
        cells[i][6] = 1;
    }
    uint8_t buf[QNET_PROTO_MAX_PACKET];
    int n = qnet_proto_encode_rb_seal_rows(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 0, 9, 40, 80, 0, 48, cells,
                                           QNET_SEAL_ROWS_MAX);
    mesh.inject_to(1, buf, n);
    deliver();
    RbeInputFrame rows[QNET_SEAL_ROWS_MAX];
    uint16_t count = 0;
    uint32_t first = 0, base = 0, target = 0;
    uint8_t seat = 9;
    ASSERT_EQ(qnet_session_take_rb_seal_rows(b, &epoch, &base, &target, &seat, &first, rows, &count, nullptr), 1);
    EXPECT_EQ(count, QNET_SEAL_ROWS_MAX);
    EXPECT_EQ(first, 48u);
    EXPECT_EQ(seat, 0);
    for (uint32_t i = 0; i < QNET_SEAL_ROWS_MAX; ++i) {
        EXPECT_EQ(rows[i].tick, 48 + i);
        EXPECT_EQ(rows[i].buttons, 0xF000 | i);
        EXPECT_EQ(rows[i].stick_x, int8_t(-int(i)));
        EXPECT_EQ(rows[i].analog, i == 3 ? 1 : 0);
        EXPECT_EQ(rows[i].predicted, i & 1);
        EXPECT_EQ(rows[i].valid, 1);
    }

    // A sent seal round-trips through the session's own wire form.
    RbeInputFrame sent[2] = {};
    sent[0] = RbeInputFrame{.tick = 0, .buttons = 0x1234, .stick_x = -5, .stick_y = 7, .predicted = 1, .valid = 1, .analog = 1};
    sent[1] = RbeInputFrame{.tick = 0, .buttons = 0xFFFF, .stick_x = 0, .stick_y = 0, .predicted = 0, .valid = 0, .analog = 9};
    ASSERT_EQ(qnet_session_send_rb_seal_rows(a, 3, 4, 5, 1, 200, sent, 2), 0);
    EXPECT_EQ(qnet_session_send_rb_seal_rows(a, 3, 4, 5, 1, 200, nullptr, 2), -1);
    ASSERT_EQ(qnet_session_send_rb_baseline(a, 11, 12, 13, 1, 14, 15), 0);
    ASSERT_EQ(qnet_session_send_rb_post(a, 21, 22, 23, 24, 9), 0);
    ASSERT_EQ(qnet_session_send_rb_resolved(a, 31), 0);
    deliver();
    ASSERT_EQ(qnet_session_take_rb_seal_rows(b, nullptr, nullptr, nullptr, &seat, &first, rows, &count, nullptr), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(rows[0].tick, 200u);
    EXPECT_EQ(rows[0].buttons, 0x1234);
    EXPECT_EQ(rows[0].stick_x, -5);
    EXPECT_EQ(rows[0].stick_y, 7);
    EXPECT_EQ(rows[1].tick, 201u);
    EXPECT_EQ(rows[1].analog, 1) << "analog as 0 or 1";
    EXPECT_EQ(rows[1].valid, 0);
    uint32_t v[6] = {};
    ASSERT_EQ(qnet_session_take_rb_baseline(b, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], nullptr), 1);
    EXPECT_EQ(v[0], 11u);
    EXPECT_EQ(v[5], 15u);
    uint8_t flag = 0;
    ASSERT_EQ(qnet_session_take_rb_post(b, &v[0], &v[1], &v[2], &v[3], &flag, nullptr), 1);
    EXPECT_EQ(v[3], 24u);
    EXPECT_EQ(flag, 1) << "the flag travels as 0 or 1";
    ASSERT_EQ(qnet_session_take_rb_resolved(b, &v[0], nullptr), 1);
    EXPECT_EQ(v[0], 31u);

    // Our own seat's messages and, behind a peer filter, other seats' are not queued.
    n = qnet_proto_encode_rb_resolved(buf, sizeof buf, QNET_PROTO_MAGIC, kSessionId, 1, 77);
    mesh.inject_to(1, buf, n);
    deliver();
    EXPECT_EQ(qnet_session_take_rb_resolved(b, nullptr, nullptr), 0);
    qnet_session_set_rb_peer_slot(b, 3);
    ASSERT_EQ(qnet_session_send_rb_post(a, 1, 2, 3, 4, 0), 0);
    deliver();
    EXPECT_EQ(qnet_session_take_rb_post(b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// Three seats: every queued episode message keeps the seat that sent it, so the rollback layer can
// tell an episode's leader from the other followers.
TEST(QnetSession, RollbackMessagesKeepTheirSendersSeat) {
    SessionMeshOptions options;
    options.players = 3;
    options.seats = {0, 1, 2};
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_until_started(kRounds));
    QNetSession* hub = mesh.peer(0).session;
    for (uint8_t seat = 1; seat <= 2; ++seat) {
        QNetSession* s = mesh.peer(seat).session;
        ASSERT_EQ(qnet_session_send_rb_sync(s, 8 + seat, 1, 2, 3, 0, 1, 0), 0);
        const RbeInputFrame row{};
        ASSERT_EQ(qnet_session_send_rb_seal_rows(s, 8 + seat, 1, 2, seat, 0, &row, 1), 0);
        ASSERT_EQ(qnet_session_send_rb_baseline(s, 8 + seat, 1, 2, 1, 3, 4), 0);
        ASSERT_EQ(qnet_session_send_rb_post(s, 8 + seat, 2, 3, 4, 0), 0);
        ASSERT_EQ(qnet_session_send_rb_resolved(s, 40 + seat), 0);
        udp_relay_pump(mesh.relay(), mesh.now());
        for (int i = 0; i < 3; ++i) qnet_session_pump(hub);
        uint8_t from = 9;
        uint32_t epoch = 0, tick = 0;
        ASSERT_EQ(qnet_session_take_rb_sync(hub, &epoch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &from), 1);
        EXPECT_EQ(from, seat);
        EXPECT_EQ(epoch, 8u + seat);
        from = 9;
        ASSERT_EQ(qnet_session_take_rb_seal_rows(hub, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &from), 1);
        EXPECT_EQ(from, seat);
        from = 9;
        ASSERT_EQ(qnet_session_take_rb_baseline(hub, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &from), 1);
        EXPECT_EQ(from, seat);
        from = 9;
        ASSERT_EQ(qnet_session_take_rb_post(hub, nullptr, nullptr, nullptr, nullptr, nullptr, &from), 1);
        EXPECT_EQ(from, seat);
        from = 9;
        ASSERT_EQ(qnet_session_take_rb_resolved(hub, &tick, &from), 1);
        EXPECT_EQ(from, seat);
        EXPECT_EQ(tick, 40u + seat);
    }
}

// Three seats whose inputs reach different ticks: the statistics name both the quickest seat's
// newest tick and the slowest seat's, the one a rollback admit's prediction cap counts from.
TEST(QnetSession, StatisticsNameTheSlowestRemoteSeatsTip) {
    SessionMeshOptions options;
    options.players = 3;
    options.seats = {0, 1, 2};
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_until_started(kRounds));
    const uint32_t reach[3] = {0, 8, 4};  // seat 0 (the hub) only listens
    QNetSession* hub = mesh.peer(0).session;
    QNetSessionStats st{};
    for (int round = 0; round < 400; ++round) {
        for (uint8_t seat = 1; seat <= 2; ++seat) {
            QNetSession* s = mesh.peer(seat).session;
            const uint32_t t = qnet_session_sim_tick(s);
            if (t < reach[seat] && qnet_session_prepare_local_tip(s, t)) qnet_session_set_sim_tick(s, t + 1);
            qnet_session_pump(s);
        }
        udp_relay_pump(mesh.relay(), mesh.now());
        qnet_session_pump(hub);
        mesh.advance_clock(1);
        qnet_session_get_stats(hub, &st);
        if (st.remote_tip >= reach[1] && st.slowest_remote_tip >= reach[2] && round > 100) break;
    }
    // prepare_local_tip sends each seat's input up to its tick plus the delay.
    EXPECT_EQ(st.remote_tip, reach[1] - 1 + options.delay);
    EXPECT_EQ(st.slowest_remote_tip, reach[2] - 1 + options.delay);
    EXPECT_EQ(st.remote_lead, int32_t(st.remote_tip - st.sim_tick));
}

TEST(QnetSession, RollbackSendsNeedARunningSession) {
    QNetSessionConfig config{};
    config.players = 2;
    config.local_slot = 1;
    config.input_delay = 2;
    config.magic = QNET_PROTO_MAGIC;
    QNetSessionCallbacks cb{};
    cb.sample_local = noop_sample;
    cb.publish = noop_publish;
    QNetSession* s = qnet_session_create(&config, &cb);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(qnet_session_start_lan(s, "127.0.0.1:0", nullptr), 0);
    EXPECT_EQ(qnet_session_send_rb_post(s, 1, 2, 3, 4, 1), -1);
    EXPECT_EQ(qnet_session_send_rb_frame_commit(s, 1, 2), -1);
    EXPECT_EQ(qnet_session_send_rb_post(nullptr, 1, 2, 3, 4, 1), -1);
    EXPECT_EQ(qnet_session_take_rb_post(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    qnet_session_destroy(s);
}

TEST(QnetSession, StatisticsOfALanSession) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_ticks(50, kRounds));
    QNetSessionStats st;
    std::memset(&st, 0xAB, sizeof st);
    qnet_session_get_stats(mesh.peer(1).session, &st);
    EXPECT_STREQ(st.path, "lan");
    EXPECT_EQ(st.ice_state, 0);
    EXPECT_STREQ(st.local_addr, "");
    EXPECT_STREQ(st.remote_addr, "");
    EXPECT_EQ(st.local_slot, 1);
    EXPECT_EQ(st.players, 2);
    EXPECT_EQ(st.delay, 2);
    EXPECT_EQ(st.running, 1u);
    EXPECT_GE(st.admitted, 50u);
    EXPECT_GT(st.packets_received, 0u);
    EXPECT_GT(st.input_packets_sent, 0u);
    EXPECT_EQ(st.packets_ignored, 0u) << "a clean match ignores nothing";
    EXPECT_GE(st.remote_tip, st.sim_tick) << "the peer's inputs run ahead by the delay";
    EXPECT_EQ(st.remote_lead, int32_t(st.remote_tip - st.sim_tick));
    EXPECT_EQ(st.xfer_active, 0u);

    std::memset(&st, 0xAB, sizeof st);
    qnet_session_get_stats(nullptr, &st);
    EXPECT_EQ(st.sim_tick, 0u);
    EXPECT_STREQ(st.path, "");
    qnet_session_get_stats(nullptr, nullptr);

    const char* names[] = {"ok", "not_running", "state_xfer", "sim_mismatch", "desync", "wait_local_input",
                           "wait_remote_input", "wait_confirm", "unknown"};
    for (uint32_t code = 0; code < 9; ++code) EXPECT_STREQ(qnet_admit_stall_name(code), names[code]);
    EXPECT_STREQ(qnet_version_string(), "0.1.0");
}

TEST(QnetSession, AdmissionStallCodes) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    QNetSession* a = mesh.peer(0).session;
    EXPECT_EQ(qnet_session_try_admit(a, 0), 0);
    QNetSessionStats st;
    qnet_session_get_stats(a, &st);
    EXPECT_EQ(st.stall, uint32_t(QNET_STALL_NOT_RUNNING));
    ASSERT_TRUE(mesh.run_until_started(kRounds));
    EXPECT_EQ(qnet_session_try_admit(a, 7), 0);
    qnet_session_get_stats(a, &st);
    EXPECT_EQ(st.stall, uint32_t(QNET_STALL_SIM_MISMATCH));
    EXPECT_EQ(st.stall_episodes, 1u) << "one run of stalls";
    EXPECT_EQ(st.stall_run, 2u);
    // At tick 2 admission samples tick 4 only; tick 2 itself waits for the local tip.
    qnet_session_set_sim_tick(a, 2);
    EXPECT_EQ(qnet_session_try_admit(a, 2), 0);
    qnet_session_get_stats(a, &st);
    EXPECT_EQ(st.stall, uint32_t(QNET_STALL_WAIT_LOCAL_INPUT));
    // Then it needs the peer's input, which the peer does not sample while it does not admit.
    ASSERT_EQ(qnet_session_prepare_local_tip(a, 2), 1);
    EXPECT_EQ(qnet_session_try_admit(a, 2), 0);
    qnet_session_get_stats(a, &st);
    EXPECT_EQ(st.stall, uint32_t(QNET_STALL_WAIT_REMOTE_INPUT));
}

}  // namespace

namespace {

// Seat 0 admits a tick whose confirmation never reaches seat 1, then only pumps (as a front end
// that holds its admits until the peer's lead recovers): its pump repeats the confirmation, so
// seat 1 catches up instead of waiting for it for ever.
TEST(QnetSession, PumpRepeatsTheConfirmationAPeerBehindStillWaitsFor) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_ticks(10, kRounds));
    bool drop_confirms = true;
    udp_relay_set_script(mesh.relay(), [&](int from, const uint8_t* data, size_t length) {
        return drop_confirms && from == 0 && length >= 6 && (data[4] | data[5] << 8) == QNET_PKT_INPUT_CONFIRM;
    });
    QNetSession* a = mesh.peer(0).session;
    QNetSession* b = mesh.peer(1).session;
    for (int r = 0; r < 400; ++r) mesh.round();
    const uint32_t ahead = qnet_session_sim_tick(a);
    ASSERT_GT(ahead, qnet_session_sim_tick(b)) << "seat 1 waits for seat 0's confirmation";

    drop_confirms = false;
    for (int r = 0; r < 2000 && qnet_session_sim_tick(b) < ahead; ++r) {
        qnet_session_pump(a);  // seat 0 no longer tries to admit
        qnet_session_pump(b);
        const uint32_t tick = qnet_session_sim_tick(b);
        if (qnet_session_try_admit(b, tick)) qnet_session_advance(b);
        udp_relay_pump(mesh.relay(), mesh.now());
        mesh.advance_clock(1);
    }
    EXPECT_EQ(qnet_session_sim_tick(b), ahead);
    EXPECT_EQ(qnet_session_input_desync(b, nullptr, nullptr, nullptr), 0);
}

// Every datagram that is not the peer's, or not of the session's range, arrives at seat 1 of a
// running match (from the peer's own address unless the row says otherwise) and must change
// nothing: no BYE, no desync, no transfer blocking input, no delay change. Each is counted as
// ignored, the out-of-range delays are refused with one line, and the match then goes on to the
// same rows on both sides.
TEST(QnetSession, DatagramsNotOfThePeerOrTheRangeAreIgnoredAndCounted) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_ticks(40, kRounds));
    QNetSession* b = mesh.peer(1).session;
    const uint32_t far = qnet_session_sim_tick(b) + 100000u;

    LoopbackUdpSocket stranger;
    QNetSessionStats st;
    qnet_session_get_stats(b, &st);
    sockaddr_in b_address{};
    socklen_t b_length = sizeof b_address;
    ASSERT_EQ(getsockname(b->transport.socket, reinterpret_cast<sockaddr*>(&b_address), &b_length), 0);

    struct Row {
        const char* what;
        std::vector<uint8_t> datagram;
        bool from_stranger = false;
        const char* line = nullptr;  // the one line it is refused with
    };
    auto packet = [](auto encode) {
        std::vector<uint8_t> buf(QNET_PROTO_MAX_PACKET);
        const int n = encode(buf.data(), buf.size());
        buf.resize(size_t(n > 0 ? n : 0));
        return buf;
    };
    const uint32_t m = QNET_PROTO_MAGIC, id = kSessionId;
    std::vector<Row> rows = {
        {"BYE naming our own seat", packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_bye(d, c, m, id, 1); })},
        {"BYE of a seat the match has not", packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_bye(d, c, m, id, 5); })},
        {"BYE from another address", packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_bye(d, c, m, id, 0); }), true},
        {"INPUT_CONFIRM far ahead with another hash",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_input_confirm(d, c, m, id, 0, 0, far, 0xBAD); })},
        {"INPUT_CONFIRM naming our own seat",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_input_confirm(d, c, m, id, 1, 0, 3, 0xBAD); })},
        {"STATE_BEGIN naming our own seat",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_state_begin(d, c, m, id, 1, 0, 0, 77, 4096, 1); })},
        {"STATE_BEGIN from another address",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_state_begin(d, c, m, id, 0, 0, 0, 78, 4096, 1); }),
         true},
        {"STATE_PROBE of a seat the match has not",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_state_probe(d, c, m, id, 6, 2, 0, 4096, 1); })},
        {"DELAY_SYNC to delay 0", packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_delay_sync(d, c, m, id, 0, 0); }),
         false, "qnet_session: DELAY_SYNC with delay 0 refused (outside 2..20)\n"},
        {"DELAY_SYNC to delay 200",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_delay_sync(d, c, m, id, 200, far); })},
        {"DELAY_SYNC to delay 1", packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_delay_sync(d, c, m, id, 1, 0); })},
        {"DELAY_SYNC to delay 21", packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_delay_sync(d, c, m, id, 21, 0); })},
        {"DELAY_SYNC taking effect far ahead",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_delay_sync(d, c, m, id, 4, far); })},
        {"START at another tick", packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_start(d, c, m, id, 50); })},
        {"READY of a seat the match has not",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_ready(d, c, m, id, 7, 0, QNET_MODE_UNTOLD); })},
        {"RB_SYNC of a seat the match has not",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_rb_sync(d, c, m, id, 3, 1, 2, 3, 4, 0, 1, 0); })},
        {"RB_FRAME_COMMIT far ahead",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_rb_frame_commit(d, c, m, id, 0, far, 0xBAD); })},
        {"RB_SYNC beginning an episode far ahead",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_rb_sync(d, c, m, id, 0, 9, far, far, far, 0, 1, 0); })},
        {"RB_SEAL_ROWS far ahead", packet([&](uint8_t* d, size_t c) {
             return qnet_proto_encode_rb_seal_rows(d, c, m, id, 0, 9, far, far, 0, far, nullptr, 0);
         })},
        {"RB_BASELINE far ahead",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_rb_baseline(d, c, m, id, 0, 9, far, 1, 1, 2, 0); })},
        {"RB_POST far ahead",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_rb_post(d, c, m, id, 0, 9, far, 1, 2, 1); })},
        {"RB_RESOLVED far ahead",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_rb_resolved(d, c, m, id, 0, far); })},
        {"HELLO for another seat count",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_hello(d, c, m, id, 0, 3, 2, QNET_MODE_UNTOLD); })},
        {"READY for another seat count",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_ready(d, c, m, id, 0, 3, QNET_MODE_ROLLBACK); })},
        {"HELLO naming our own seat",
         packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_hello(d, c, m, id, 1, 2, 2, QNET_MODE_UNTOLD); })},
    };
    const uint8_t delay = qnet_session_committed_delay(b);
    uint32_t ignored = st.packets_ignored;
    ASSERT_EQ(ignored, 0u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_FALSE(row.datagram.empty());
        testing::internal::CaptureStderr();
        if (row.from_stranger) {
            sendto(stranger.fd, row.datagram.data(), row.datagram.size(), 0,
                   reinterpret_cast<const sockaddr*>(&b_address), sizeof b_address);
        } else {
            mesh.inject_to(1, row.datagram.data(), int(row.datagram.size()));
            udp_relay_pump(mesh.relay(), mesh.now());
        }
        ASSERT_EQ(qnet_session_wait_recv(b, 5000), 1) << "the datagram arrives";
        qnet_session_pump(b);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, row.line ? row.line : "");
        qnet_session_get_stats(b, &st);
        EXPECT_EQ(st.packets_ignored, ++ignored);
        EXPECT_EQ(qnet_session_peer_disconnected(b, 0), 0);
        EXPECT_EQ(qnet_session_input_desync(b, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(qnet_session_state_busy(b), 0);
        EXPECT_EQ(qnet_session_committed_delay(b), delay);
        EXPECT_EQ(qnet_session_is_running(b), 1);
        QNetSeatEvidence evidence{};
        ASSERT_EQ(qnet_session_seat_evidence(b, 0, &evidence), 1);
        EXPECT_EQ(evidence.rb_messages, 0u) << "nothing ignored counts as a sign of the peer's mode";
        EXPECT_EQ(qnet_session_take_rb_frame_commit(b, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(qnet_session_take_rb_sync(b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        QNetSessionStats a_st;
        qnet_session_get_stats(mesh.peer(0).session, &a_st);
        EXPECT_EQ(a_st.packets_ignored, 0u) << "nothing reached the other side";
    }
    // The match goes on: it admits further, to the same rows on both sides, with no delay change.
    const uint32_t sim = qnet_session_sim_tick(b);
    ASSERT_TRUE(mesh.run_ticks(sim + 40, kRounds));
    EXPECT_EQ(mesh.peer(0).rows_hash(sim + 40), mesh.peer(1).rows_hash(sim + 40));
    EXPECT_EQ(qnet_session_committed_delay(b), delay);
    qnet_session_get_stats(b, &st);
    EXPECT_EQ(st.packets_ignored, ignored) << "the match's own datagrams are all taken";
}

// A rollback seal past the first 1,024 ticks, whose first row is an index into the episode's rows
// (0 here): its ticks are near, so it is taken, not dropped as out of the window.
TEST(QnetSession, ASealPastTheFirstThousandTicksIsTakenWhateverItsFirstRowIndex) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_ticks(1100, kRounds * 4));
    QNetSession* b = mesh.peer(1).session;
    const uint32_t sim = qnet_session_sim_tick(b);
    ASSERT_GT(sim, 1024u + 16u);
    QNetSessionStats st;
    qnet_session_get_stats(b, &st);
    const uint32_t ignored = st.packets_ignored;
    uint8_t d[QNET_PROTO_MAX_PACKET];
    const int n = qnet_proto_encode_rb_seal_rows(d, sizeof d, QNET_PROTO_MAGIC, kSessionId, 0, 9, sim - 8, sim, 0, 0,
                                                 nullptr, 0);
    ASSERT_GT(n, 0);
    mesh.inject_to(1, d, n);
    udp_relay_pump(mesh.relay(), mesh.now());
    ASSERT_EQ(qnet_session_wait_recv(b, 5000), 1) << "the datagram arrives";
    qnet_session_pump(b);
    qnet_session_get_stats(b, &st);
    EXPECT_EQ(st.packets_ignored, ignored);
}

// Greetings that contradict the match, in a table: each pair of sessions greets for a long time
// and never runs; nothing is decided in the first second, and once the greetings were kept up for
// two seconds each side names the one mismatch, with the seat its peer's greetings named and what
// they told.
TEST(QnetSession, GreetingsThatContradictTheMatchBindNothingAndAreNamedOnceKeptUp) {
    struct Row {
        const char* what;
        SessionMeshOptions options;
        int kind;
        int seat[2];
        uint32_t told[2];
    };
    auto options = [](std::vector<uint8_t> seats, std::vector<uint8_t> modes, std::vector<uint8_t> players,
                      std::vector<uint32_t> ids) {
        SessionMeshOptions o;
        o.seats = seats;
        o.modes = modes;
        o.players_of = players;
        o.session_ids = ids;
        return o;
    };
    const uint8_t rb = QNET_MODE_ROLLBACK, ds = QNET_MODE_DELAY_SYNC;
    const Row rows[] = {
        {"rollback against delay-sync", options({0, 1}, {rb, ds}, {}, {}), QNET_MISMATCH_MODE, {1, 0}, {ds, rb}},
        {"two seats against three", options({0, 1}, {ds, ds}, {2, 3}, {}), QNET_MISMATCH_SEATS, {1, 0}, {3, 2}},
        {"another session id", options({0, 1}, {ds, ds}, {}, {0x5E55, 0x5E56}), QNET_MISMATCH_SESSION_ID, {1, 0},
         {0x5E56, 0x5E55}},
        {"both seat 0", options({0, 0}, {ds, ds}, {}, {}), QNET_MISMATCH_SLOT, {0, 0}, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SessionMesh mesh(row.options);
        ASSERT_TRUE(mesh.ok());
        int seat = -1;
        uint32_t told = 0;
        for (int r = 0; r < 1000; ++r) mesh.round();
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(qnet_session_is_running(mesh.peer(i).session), 0);
            EXPECT_EQ(qnet_session_start_mismatch(mesh.peer(i).session, &seat, &told), QNET_MISMATCH_NONE)
                << "one second of greetings decides nothing";
        }
        for (int r = 0; r < 1500; ++r) mesh.round();
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE("session " + std::to_string(i));
            EXPECT_EQ(qnet_session_is_running(mesh.peer(i).session), 0);
            EXPECT_EQ(qnet_session_start_mismatch(mesh.peer(i).session, &seat, &told), row.kind);
            EXPECT_EQ(seat, row.seat[i]);
            EXPECT_EQ(told, row.told[i]);
            QNetSessionStats st;
            qnet_session_get_stats(mesh.peer(i).session, &st);
            EXPECT_EQ(st.packets_received, 0u) << "a contradicting greeting is nobody's";
        }
    }
}

// A peer that tells the same mode and seat count, or tells nothing (a peer of before the
// greetings told them), is seated and the match runs; the mode it told is kept.
TEST(QnetSession, AGreetingThatTellsTheSameOrNothingSeatsItsPeer) {
    for (uint8_t other : {uint8_t(QNET_MODE_ROLLBACK), uint8_t(QNET_MODE_UNTOLD)}) {
        SCOPED_TRACE(int(other));
        SessionMeshOptions o;
        o.modes = {QNET_MODE_ROLLBACK, other};
        SessionMesh mesh(o);
        ASSERT_TRUE(mesh.ok());
        ASSERT_TRUE(mesh.run_ticks(20, kRounds));
        EXPECT_EQ(qnet_session_seat_told_mode(mesh.peer(0).session, 1), other);
        EXPECT_EQ(qnet_session_seat_told_mode(mesh.peer(1).session, 0), QNET_MODE_ROLLBACK);
        EXPECT_EQ(qnet_session_start_mismatch(mesh.peer(0).session, nullptr, nullptr), QNET_MISMATCH_NONE);
        EXPECT_EQ(qnet_session_inputs_from_every_seat(mesh.peer(0).session), 1);
    }
}

// Confirmations of one tick do not grow with the round trip: on a path of 20-80 ms each way with
// 2 % loss, three seats send at most three INPUT_CONFIRM for each INPUT, and the match admits the
// same rows everywhere.
TEST(QnetSession, ConfirmationsStayFewOnALongLossyPath) {
    SessionMeshOptions o;
    o.players = 3;
    o.seats = {0, 1, 2};
    o.relay.seed = 146;
    o.relay.drop_rate = 0.02;
    o.relay.delay_min_ms = 20;
    o.relay.delay_max_ms = 80;
    SessionMesh mesh(o);
    ASSERT_TRUE(mesh.ok());
    uint64_t inputs = 0, confirms = 0;
    udp_relay_set_script(mesh.relay(), [&](int, const uint8_t* data, size_t length) {
        if (length < 6) return false;
        const uint16_t type = uint16_t(data[4] | data[5] << 8);
        inputs += type == QNET_PKT_INPUT;
        confirms += type == QNET_PKT_INPUT_CONFIRM;
        return false;
    });
    ASSERT_TRUE(mesh.run_ticks(600, kRounds * 4));
    EXPECT_EQ(mesh.peer(0).rows_hash(600), mesh.peer(1).rows_hash(600));
    EXPECT_EQ(mesh.peer(0).rows_hash(600), mesh.peer(2).rows_hash(600));
    ASSERT_GT(inputs, 0u);
    EXPECT_LE(confirms, 3 * inputs) << confirms << " confirmations for " << inputs << " inputs";
    RecordProperty("INPUT_CONFIRM per 100 INPUT", int(100 * confirms / inputs));
}

// Plays every seat of the mesh as a rollback front end does: each samples and moves on every tick
// whether or not the others' inputs came (it predicts), while `lost_seat`'s INPUT packets are lost
// for ticks 40..109. Then checks that every other seat holds that seat's every input the rings
// reach (ticks up to 130 plus the delay).
void expect_inputs_lost_for_70_ticks_all_arrive(SessionMesh& mesh, const SessionMeshOptions& options, int lost_seat) {
    constexpr uint32_t kHoleFrom = 40, kHoleTo = 110, kLast = 130;
    bool cut = false;
    udp_relay_set_script(mesh.relay(), [&](int from, const uint8_t* data, size_t length) {
        QNetPacket p{};
        return from == lost_seat && cut && qnet_proto_decode(data, length, QNET_PROTO_MAGIC, &p) == 0 &&
               p.type == QNET_PKT_INPUT;
    });
    for (uint32_t tick = 0; tick <= kLast; ++tick) {
        cut = tick >= kHoleFrom && tick < kHoleTo;
        for (size_t i = 0; i < mesh.size(); ++i) {
            QNetSession* s = mesh.peer(i).session;
            ASSERT_EQ(qnet_session_sim_tick(s), tick);
            ASSERT_EQ(qnet_session_prepare_local_tip(s, tick), 1);
            qnet_session_advance(s);
        }
        for (int r = 0; r < 16; ++r) mesh.round(false);
    }
    QNetSession* sender = mesh.peer(size_t(lost_seat)).session;
    const uint32_t end = kLast + options.delay;  // the last tick the seat sampled
    for (size_t at = 0; at < mesh.size(); ++at) {
        if (int(at) == lost_seat) continue;
        for (uint32_t t = end > QNET_RING_TICKS - 1 ? end - (QNET_RING_TICKS - 1) : 0; t <= end; ++t) {
            QNetInputFrame got{};
            ASSERT_EQ(qnet_session_peek_remote_input(mesh.peer(at).session, uint32_t(lost_seat), t, &got), 1)
                << "seat " << lost_seat << "'s input of tick " << t << " never reached seat " << at;
            QNetInputFrame want{};
            ASSERT_EQ(qnet_session_peek_input(sender, uint32_t(lost_seat), t, &want), 1) << t;
            EXPECT_EQ(got.length, want.length) << t;
            EXPECT_EQ(std::memcmp(got.payload, want.payload, want.length), 0) << t;
        }
    }
}

// Seat 0's inputs to seat 1 are lost for 70 ticks, more than a bundle's newest ticks and more than
// the old reach of 64, while seat 1's acknowledgements keep reaching seat 0: seat 1 acknowledges
// only up to the hole, seat 0 resends it, seat 1 takes it though far below the newest input it
// holds, and in the end holds every tick the rings reach.
TEST(QnetSession, InputsLostBelowThePeersNewestAreResentAndTakenHoweverOld) {
    SessionMeshOptions options;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_until_started(kRounds));
    expect_inputs_lost_for_70_ticks_all_arrive(mesh, options, 0);
}

// Around a hub every seat hears every INPUT, and its acknowledgement once spoke for the sender's
// next seat alone: seat 2, whose inputs seat 0 and seat 1 both lost, took seat 0's acknowledgement
// of seat 1's inputs as its own and never sent them again.
TEST(QnetSession, AroundAHubASeatResendsTheInputsAnyOtherSeatLost) {
    SessionMeshOptions options;
    options.players = 3;
    options.seats = {0, 1, 2};
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());
    ASSERT_TRUE(mesh.run_until_started(kRounds));
    expect_inputs_lost_for_70_ticks_all_arrive(mesh, options, 2);
}

}  // namespace

