// Rollback episode machine: creation and normalisation, targets and light tips, sealing and
// extension, phase changes and the resolved-through tick, peer rows (authority, refusals, the
// predicted-never-overwrites-confirmed rule), the event queue's bound, and two machines exchanging
// their sealed rows in the layer's chunks of 24 until both tables agree.
#include "state/qnet_rb.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace {

RbeInputFrame frame(uint32_t tick, uint16_t buttons, int8_t x = 0, uint8_t predicted = 0) {
    RbeInputFrame f{};
    f.tick = tick;
    f.buttons = buttons;
    f.stick_x = x;
    f.predicted = predicted;
    f.valid = 1;
    return f;
}

// One peer's inputs as its input history would answer them: (slot, tick) -> frame.
struct InputRows {
    std::map<std::pair<int32_t, uint32_t>, RbeInputFrame> rows;
    int asks = 0;

    void put(int32_t slot, const RbeInputFrame& f) { rows[{slot, f.tick}] = f; }
};

bool rows_get_input_row(void* context, int32_t slot, uint32_t tick, RbeInputFrame* out) {
    InputRows* in = static_cast<InputRows*>(context);
    ++in->asks;
    auto it = in->rows.find({slot, tick});
    if (it == in->rows.end()) return false;
    *out = it->second;
    return true;
}

long no_load(void*, uint32_t, const void*, uint64_t) { return 0; }
int no_advance(void*) { return 0; }

QNetRbHost host_for(InputRows* rows) {
    QNetRbHost h{};
    h.context = rows;
    h.load_state = no_load;
    h.advance_sim = no_advance;
    h.get_input_row = rows_get_input_row;
    return h;
}

QNetRbConfig layer_config(int32_t local_slot, int32_t players) {
    // What the console rollback layer passes.
    return QNetRbConfig{local_slot, 2, 0, players, 24, 0, 24};
}

void begin(QNetRb* rb, QNetRbEpisode e) { qnet_rb_begin_episode(rb, &e); }

bool same_frame(const RbeInputFrame& a, const RbeInputFrame& b) {
    return a.tick == b.tick && a.buttons == b.buttons && a.stick_x == b.stick_x && a.stick_y == b.stick_y &&
           a.predicted == b.predicted && a.valid == b.valid && a.analog == b.analog;
}

struct Machine {
    QNetRb* rb = nullptr;
    explicit Machine(QNetRb* r) : rb(r) {}
    ~Machine() { qnet_rb_destroy(rb); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
};

QNetRbEpisode episode(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, uint8_t from_peer = 0) {
    QNetRbEpisode e{};
    e.epoch_id = epoch;
    e.mismatch_tick = mismatch;
    e.load_tick = load;
    e.target_tick = target;
    e.corrected_slot = 1;
    e.from_peer = from_peer;
    return e;
}

TEST(QNetRbCreate, RefusesMissingRecordsCallbacksAndSlots) {
    InputRows rows;
    QNetRbHost host = host_for(&rows);
    QNetRbConfig config = layer_config(0, 2);
    EXPECT_EQ(qnet_rb_create(nullptr, &host), nullptr);
    EXPECT_EQ(qnet_rb_create(&config, nullptr), nullptr);
    for (int missing = 0; missing < 3; ++missing) {
        QNetRbHost h = host;
        if (missing == 0) h.load_state = nullptr;
        if (missing == 1) h.advance_sim = nullptr;
        if (missing == 2) h.get_input_row = nullptr;
        EXPECT_EQ(qnet_rb_create(&config, &h), nullptr) << missing;
    }
    // save_state, state_digest and hash_confirm_through are optional.
    Machine ok(qnet_rb_create(&config, &host));
    ASSERT_NE(ok.rb, nullptr);
    EXPECT_EQ(qnet_rb_get_phase(ok.rb), QNET_RB_PHASE_LIVE);
    EXPECT_EQ(qnet_rb_get_corrected_slot(ok.rb), -1);
    EXPECT_FALSE(qnet_rb_is_active(ok.rb));
    EXPECT_EQ(qnet_rb_resolved_through(ok.rb), 0u);
}

// Normalisation, observed through the getters and through what a seal of 0..999 and the
// completeness of seats answer (ring ticks bound the span; players bound the seats checked).
TEST(QNetRbCreate, NormalisesTheConfiguration) {
    struct Case {
        QNetRbConfig config;
        bool created;
        int32_t runway, slack, depth;
        uint32_t span;     // of a seal of 0..999
        int32_t players;   // observed: the first seat whose rows are missing makes the seal incomplete
    } cases[] = {
        {{0, 2, 0, 0, 24, 0, 24}, true, 24, 2, 24, 128, 2},        // the layer's record
        {{2, 2, 0, 2, 0, 0, 0}, false, 0, 0, 0, 0, 0},             // local slot not below players
        {{1, 2, 0, 0, 0, 0, 0}, true, 0, 0, 16, 128, 2},           // players 0 -> 2
        {{7, 2, 0, 12, 0, 0, 0}, true, 0, 0, 16, 128, 8},          // players above 8 -> 8
        {{8, 2, 0, 9, 0, 0, 0}, false, 0, 0, 0, 0, 0},             // slot 8 of 8 players
        {{0, 2, 300, 2, 40, 12, 40}, true, 32, 8, 32, 128, 2},     // caps
        {{0, 2, 1, 2, 24, -1, 0}, true, 24, 0, 16, 1, 2},          // one-row ring; slack -1 -> 0
        {{0, 2, 0, 2, 0, 5, 0}, true, 0, 5, 16, 128, 2},           // slack kept without a runway
        {{0, 2, 64, 3, 10, 5, 20}, true, 10, 5, 20, 64, 3},
        {{0, 2, -4, 2, 0, 0, 0}, true, 0, 0, 16, 128, 2},          // ring ticks below 1 -> 128
    };
    for (const Case& c : cases) {
        InputRows rows;
        // Every seat confirmed on every tick, so only the player count decides completeness.
        for (int32_t slot = 0; slot < 8; ++slot)
            for (uint32_t t = 0; t < 64; ++t) rows.put(slot, frame(t, 0xFFFF));
        QNetRbHost host = host_for(&rows);
        Machine m(qnet_rb_create(&c.config, &host));
        ASSERT_EQ(m.rb != nullptr, c.created) << c.config.local_slot << "/" << c.config.players;
        if (!m.rb) continue;
        EXPECT_EQ(qnet_rb_get_tip_runway(m.rb), c.runway);
        EXPECT_EQ(qnet_rb_get_tip_seal_slack(m.rb), c.slack);
        EXPECT_EQ(qnet_rb_get_light_tip_max_depth(m.rb), c.depth);
        begin(m.rb, episode(1, 0, 0, 999));
        qnet_rb_seal_inputs(m.rb, 0, 999);
        EXPECT_EQ(qnet_rb_get_seal_span(m.rb), c.span);
        EXPECT_TRUE(qnet_rb_all_peer_seal_rows_complete(m.rb));
        // Take the last counted seat's rows away (unless it is local): the seal must turn incomplete.
        int32_t last = c.players - 1;
        if (last == c.config.local_slot) last = c.players - 2;
        for (uint32_t t = 0; t < 64; ++t) rows.rows.erase({last, t});
        begin(m.rb, episode(2, 0, 0, 999));
        qnet_rb_seal_inputs(m.rb, 0, 999);
        EXPECT_FALSE(qnet_rb_all_peer_seal_rows_complete(m.rb)) << "players " << c.players;
    }
}

TEST(QNetRbNull, EveryOperationAnswersNeutrally) {
    RbeInputFrame f{};
    uint32_t n = 5;
    EXPECT_EQ(qnet_rb_get_corrected_slot(nullptr), -1);
    EXPECT_EQ(qnet_rb_get_light_tip_max_depth(nullptr), 16);
    EXPECT_EQ(qnet_rb_get_phase(nullptr), 0);
    EXPECT_FALSE(qnet_rb_is_active(nullptr));
    EXPECT_FALSE(qnet_rb_enter_tip_hold(nullptr));
    EXPECT_FALSE(qnet_rb_extend_target(nullptr, 5));
    EXPECT_FALSE(qnet_rb_get_sealed_frame(nullptr, 0, 0, &f));
    EXPECT_FALSE(qnet_rb_export_seal_rows_chunk(nullptr, 0, 0, 24, &f, &n));
    EXPECT_FALSE(qnet_rb_apply_peer_seal_rows(nullptr, 0, 0, 0, 0, 0, &f, 1));
    EXPECT_FALSE(qnet_rb_all_peer_seal_rows_complete(nullptr));
    EXPECT_EQ(qnet_rb_suggest_target(nullptr, 100, 90), 0u);
    EXPECT_EQ(qnet_rb_decide_stick_replace(nullptr, nullptr, nullptr, 1), 0);
    qnet_rb_seal_inputs(nullptr, 0, 10);
    qnet_rb_session_reset(nullptr);
    qnet_rb_destroy(nullptr);
}

TEST(QNetRbTargets, SuggestAddsTheSlackUnlessItOverflows) {
    InputRows rows;
    QNetRbHost host = host_for(&rows);
    QNetRbConfig with_slack = layer_config(0, 2);  // slack 0 with a runway -> 2
    QNetRbConfig no_slack{0, 2, 0, 2, 0, 0, 0};
    Machine a(qnet_rb_create(&with_slack, &host));
    Machine b(qnet_rb_create(&no_slack, &host));
    struct Case { QNetRb* rb; uint32_t mismatch, floor, want; } cases[] = {
        {a.rb, 100, 90, 102}, {a.rb, 100, 120, 122}, {a.rb, 0xFFFFFFFEu, 0, 0xFFFFFFFEu},
        {a.rb, 0xFFFFFFFDu, 0, 0xFFFFFFFFu}, {b.rb, 100, 90, 100}, {b.rb, 5, 7, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qnet_rb_suggest_target(c.rb, c.mismatch, c.floor), c.want) << c.mismatch << "," << c.floor;
}

TEST(QNetRbTargets, LightTipCandidates) {
    struct Case { uint32_t load, target, through; int32_t depth; bool want; } cases[] = {
        {100, 102, 0, 16, true},    // no resolved tick: at most 2 deep
        {100, 110, 0, 16, false},
        {100, 110, 95, 16, true},   // load after the resolved tick, 10 within the depth
        {100, 110, 95, 8, false},   // 10 beyond the depth
        {100, 110, 100, 16, true},  // load at the resolved tick
        {100, 110, 101, 16, false}, // load before it
        {100, 99, 0, 16, false},    // target behind load
        {100, 100, 0, 16, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qnet_rb_is_light_tip_candidate_ex(c.load, c.target, c.through, c.depth), c.want)
            << c.load << ".." << c.target << " through " << c.through << " depth " << c.depth;
        if (c.depth == 16) {
            EXPECT_EQ(qnet_rb_is_light_tip_candidate(c.load, c.target, c.through), c.want);
        }
    }
}

TEST(QNetRbBegin, RecommendsALightTipOnlyForOwnShallowEpisodes) {
    InputRows rows;
    QNetRbHost host = host_for(&rows);
    QNetRbConfig config = layer_config(0, 2);
    Machine m(qnet_rb_create(&config, &host));
    struct Case { QNetRbEpisode e; uint32_t through; bool light; } cases[] = {
        {episode(8, 100, 100, 102), 0, true},
        {episode(8, 100, 100, 102, 1), 0, false},   // a peer's episode
        {episode(8, 100, 100, 110), 0, false},
        {episode(8, 100, 100, 110), 95, true},      // within the layer's depth of 24
        {episode(8, 100, 100, 130), 95, false},     // 30 deep
    };
    for (const Case& c : cases) {
        qnet_rb_set_peer_convergence(m.rb, c.through);
        qnet_rb_demote_resolved_through(m.rb, c.through);
        qnet_rb_begin_episode(m.rb, &c.e);
        EXPECT_EQ(qnet_rb_recommend_light_tip(m.rb), c.light) << c.e.load_tick << ".." << c.e.target_tick;
        EXPECT_EQ(qnet_rb_get_phase(m.rb), QNET_RB_PHASE_SEAL);
        EXPECT_EQ(qnet_rb_get_epoch_id(m.rb), 8u);
        EXPECT_EQ(qnet_rb_get_corrected_slot(m.rb), 1);
        EXPECT_EQ(qnet_rb_is_from_peer_notify(m.rb), c.e.from_peer != 0);
    }
}

TEST(QNetRbSeal, SpanTargetAndWhichRowsAreTaken) {
    InputRows rows;
    for (uint32_t t = 0; t < 300; ++t) {
        rows.put(0, frame(t, 0xFFF0, 0, t % 2));       // local: only sampled (not predicted) rows
        rows.put(1, frame(t, 0xFF00, 0, t % 3 == 0));  // remote: only confirmed rows are taken
    }
    RbeInputFrame invalid = frame(20, 0x1234);
    invalid.valid = 0;
    rows.put(1, invalid);
    QNetRbHost host = host_for(&rows);
    QNetRbConfig config = layer_config(0, 2);
    Machine m(qnet_rb_create(&config, &host));

    struct Case { uint32_t from, to, span, target; } cases[] = {
        {10, 20, 11, 20}, {10, 200, 128, 137}, {7, 7, 1, 7},
    };
    for (const Case& c : cases) {
        begin(m.rb, episode(1, c.from, c.from, c.to));
        qnet_rb_seal_inputs(m.rb, c.from, c.to);
        EXPECT_TRUE(qnet_rb_inputs_sealed(m.rb));
        EXPECT_EQ(qnet_rb_get_seal_span(m.rb), c.span);
        EXPECT_EQ(qnet_rb_get_seal_base_tick(m.rb), c.from);
        EXPECT_EQ(qnet_rb_get_target_tick(m.rb), c.target);
        EXPECT_TRUE(qnet_rb_tick_in_sealed_span(m.rb, c.from));
        EXPECT_TRUE(qnet_rb_tick_in_sealed_span(m.rb, c.target));
        EXPECT_FALSE(qnet_rb_tick_in_sealed_span(m.rb, c.target + 1));
        EXPECT_FALSE(qnet_rb_tick_in_sealed_span(m.rb, c.from - 1));
    }
    begin(m.rb, episode(1, 10, 10, 30));
    qnet_rb_seal_inputs(m.rb, 10, 30);
    RbeInputFrame out{};
    EXPECT_FALSE(qnet_rb_get_sealed_frame(m.rb, 0, 11, &out));  // a local predicted row is never sealed
    EXPECT_EQ(out.tick, 11u);
    EXPECT_TRUE(qnet_rb_get_sealed_frame(m.rb, 0, 12, &out));
    EXPECT_EQ(out.predicted, 0);
    EXPECT_FALSE(qnet_rb_get_sealed_frame(m.rb, 1, 12, &out));  // remote predicted row left empty
    EXPECT_EQ(out.tick, 12u);
    EXPECT_TRUE(qnet_rb_get_sealed_frame(m.rb, 1, 13, &out));
    EXPECT_EQ(out.buttons, 0xFF00);
    EXPECT_FALSE(qnet_rb_get_sealed_frame(m.rb, 1, 20, &out));  // an invalid remote row is not taken
    EXPECT_FALSE(qnet_rb_get_sealed_frame(m.rb, 8, 13, &out));
    EXPECT_FALSE(qnet_rb_get_sealed_frame(m.rb, -1, 13, &out));
    EXPECT_FALSE(qnet_rb_seat_row_authoritative(m.rb, 1, 12));
    EXPECT_TRUE(qnet_rb_seat_row_authoritative(m.rb, 1, 13));
    EXPECT_FALSE(qnet_rb_seat_row_authoritative(m.rb, 0, 11));
    EXPECT_TRUE(qnet_rb_seat_row_authoritative(m.rb, 0, 12));
    EXPECT_FALSE(qnet_rb_local_rows_sampled(m.rb));
    EXPECT_FALSE(qnet_rb_peer_seal_rows_complete(m.rb, 1));

    // Refused seals leave the seal as it was.
    qnet_rb_seal_inputs(m.rb, 40, 39);
    qnet_rb_seal_inputs(m.rb, 0, 0xFFFFFFFFu);
    EXPECT_EQ(qnet_rb_get_seal_base_tick(m.rb), 10u);
    EXPECT_EQ(qnet_rb_get_seal_span(m.rb), 21u);
}

// Extension: the span it gives, the refusals, and verify going back to replay.
TEST(QNetRbExtend, SpanRefusalsAndPhase) {
    InputRows rows;
    for (uint32_t t = 0; t < 200; ++t) rows.put(1, frame(t, 0xFFFE));
    QNetRbHost host = host_for(&rows);
    QNetRbConfig config = layer_config(0, 2);
    struct Case {
        int32_t phase;
        bool seal;
        uint32_t tip;
        bool ok;
        uint32_t span, target;
        int32_t phase_after;
    } cases[] = {
        {QNET_RB_PHASE_BASELINE, true, 30, true, 21, 30, QNET_RB_PHASE_BASELINE},
        {QNET_RB_PHASE_REPLAY, true, 73, true, 64, 73, QNET_RB_PHASE_REPLAY},  // 64 rows fit
        {QNET_RB_PHASE_REPLAY, true, 74, false, 11, 20, QNET_RB_PHASE_REPLAY},
        {QNET_RB_PHASE_REPLAY, true, 80, false, 11, 20, QNET_RB_PHASE_REPLAY},  // 71 rows exceed 64
        {QNET_RB_PHASE_VERIFY, true, 25, true, 16, 25, QNET_RB_PHASE_REPLAY},
        {QNET_RB_PHASE_VERIFY, true, 15, true, 11, 20, QNET_RB_PHASE_REPLAY},  // not beyond the target
        {QNET_RB_PHASE_TIP_HOLD, true, 22, true, 13, 22, QNET_RB_PHASE_TIP_HOLD},
        {QNET_RB_PHASE_LIVE, true, 22, false, 11, 20, QNET_RB_PHASE_LIVE},
        {QNET_RB_PHASE_COMMIT, true, 22, false, 11, 20, QNET_RB_PHASE_COMMIT},
        {QNET_RB_PHASE_ABORT, true, 22, false, 11, 20, QNET_RB_PHASE_ABORT},
        {QNET_RB_PHASE_REPLAY, false, 22, false, 0, 20, QNET_RB_PHASE_REPLAY},
    };
    for (const Case& c : cases) {
        Machine m(qnet_rb_create(&config, &host));
        begin(m.rb, episode(1, 12, 10, 20));
        if (c.seal) qnet_rb_seal_inputs(m.rb, 10, 20);
        qnet_rb_set_phase(m.rb, c.phase);
        EXPECT_EQ(qnet_rb_can_extend_target(m.rb, c.tip), c.ok) << c.phase << " tip " << c.tip;
        EXPECT_EQ(qnet_rb_get_seal_span(m.rb), c.seal ? 11u : 0u);  // the question changes nothing
        EXPECT_EQ(qnet_rb_extend_target(m.rb, c.tip), c.ok) << c.phase << " tip " << c.tip;
        EXPECT_EQ(qnet_rb_get_seal_span(m.rb), c.span);
        EXPECT_EQ(qnet_rb_get_target_tick(m.rb), c.target);
        EXPECT_EQ(qnet_rb_get_phase(m.rb), c.phase_after);
        if (c.ok && c.tip > 20) {
            // The new rows are read like a seal's.
            RbeInputFrame out{};
            EXPECT_TRUE(qnet_rb_get_sealed_frame(m.rb, 1, c.tip, &out));
            EXPECT_TRUE(qnet_rb_seat_row_authoritative(m.rb, 1, c.tip));
        }
    }
    // A one-row ring cannot grow.
    QNetRbConfig tiny{0, 2, 1, 2, 24, 0, 24};
    Machine t(qnet_rb_create(&tiny, &host));
    begin(t.rb, episode(1, 10, 10, 10));
    qnet_rb_seal_inputs(t.rb, 10, 10);
    EXPECT_FALSE(qnet_rb_extend_target(t.rb, 11));
}

TEST(QNetRbResign, RereadsOneSlotTakesOnlySampledRowsAndNeverClearsMarks) {
    InputRows rows;
    for (uint32_t t = 10; t <= 20; ++t) rows.put(1, frame(t, 0xFFF0, 0, 1));
    QNetRbHost host = host_for(&rows);
    QNetRbConfig config = layer_config(0, 2);
    Machine m(qnet_rb_create(&config, &host));
    begin(m.rb, episode(1, 10, 10, 20));
    qnet_rb_seal_inputs(m.rb, 10, 20);
    EXPECT_FALSE(qnet_rb_seat_row_authoritative(m.rb, 1, 12));

    for (uint32_t t = 12; t <= 14; ++t) rows.put(1, frame(t, 0xAAAA));
    EXPECT_TRUE(qnet_rb_resign_slot_range(m.rb, 1, 5, 14));  // the part before the span is skipped
    RbeInputFrame out{};
    EXPECT_TRUE(qnet_rb_get_sealed_frame(m.rb, 1, 13, &out));
    EXPECT_EQ(out.buttons, 0xAAAA);
    EXPECT_TRUE(qnet_rb_seat_row_authoritative(m.rb, 1, 13));
    // A predicted re-read is no input of the seat: it seals nothing, and a sealed row keeps its
    // frame (and its mark) rather than passing an invented one off as the seat's.
    EXPECT_FALSE(qnet_rb_get_sealed_frame(m.rb, 1, 11, &out));
    EXPECT_FALSE(qnet_rb_seat_row_authoritative(m.rb, 1, 11));
    for (uint32_t t = 12; t <= 14; ++t) rows.put(1, frame(t, 0xBBBB, 0, 1));
    EXPECT_TRUE(qnet_rb_resign_slot_range(m.rb, 1, 12, 0xFFFFFFFFu));
    EXPECT_TRUE(qnet_rb_seat_row_authoritative(m.rb, 1, 13));
    EXPECT_TRUE(qnet_rb_get_sealed_frame(m.rb, 1, 13, &out));
    EXPECT_EQ(out.buttons, 0xAAAA);
    EXPECT_EQ(out.predicted, 0);
    // The local seat's own row likewise: an invented frame leaves it empty until its pad is sampled.
    rows.put(0, frame(15, 0xCCCC, 0, 1));
    EXPECT_TRUE(qnet_rb_resign_slot_range(m.rb, 0, 15, 15));
    EXPECT_FALSE(qnet_rb_get_sealed_frame(m.rb, 0, 15, &out));
    EXPECT_FALSE(qnet_rb_seat_row_authoritative(m.rb, 0, 15));
    rows.put(0, frame(15, 0xCCCC));
    EXPECT_TRUE(qnet_rb_resign_slot_range(m.rb, 0, 15, 15));
    EXPECT_TRUE(qnet_rb_seat_row_authoritative(m.rb, 0, 15));

    EXPECT_FALSE(qnet_rb_resign_slot_range(m.rb, 8, 10, 12));
    EXPECT_FALSE(qnet_rb_resign_slot_range(m.rb, 1, 14, 12));
}

// Phases, commit and abort, and the resolved-through tick.
TEST(QNetRbPhases, ResolvedThroughOnlyRisesAndSurvivesReset) {
    InputRows rows;
    QNetRbHost host = host_for(&rows);
    QNetRbConfig config = layer_config(0, 2);
    Machine m(qnet_rb_create(&config, &host));

    begin(m.rb, episode(9, 40, 38, 45));
    EXPECT_FALSE(qnet_rb_enter_tip_hold(m.rb));  // not sealed, not verifying
    qnet_rb_seal_inputs(m.rb, 38, 45);
    qnet_rb_set_phase(m.rb, QNET_RB_PHASE_REPLAY);
    EXPECT_FALSE(qnet_rb_enter_tip_hold(m.rb));  // not verifying
    EXPECT_TRUE(qnet_rb_is_resimulating(m.rb));
    qnet_rb_set_phase(m.rb, QNET_RB_PHASE_VERIFY);
    EXPECT_TRUE(qnet_rb_enter_tip_hold(m.rb));
    EXPECT_TRUE(qnet_rb_is_tip_holding(m.rb));
    EXPECT_FALSE(qnet_rb_is_resimulating(m.rb));
    EXPECT_EQ(qnet_rb_resolved_through(m.rb), 45u);

    qnet_rb_on_post_diverge(m.rb);
    EXPECT_EQ(qnet_rb_get_phase(m.rb), QNET_RB_PHASE_VERIFY);
    qnet_rb_session_reset(m.rb);
    EXPECT_EQ(qnet_rb_get_phase(m.rb), QNET_RB_PHASE_LIVE);
    EXPECT_EQ(qnet_rb_get_corrected_slot(m.rb), -1);
    EXPECT_EQ(qnet_rb_get_epoch_id(m.rb), 0u);
    EXPECT_FALSE(qnet_rb_inputs_sealed(m.rb));
    EXPECT_EQ(qnet_rb_get_seal_span(m.rb), 0u);
    EXPECT_EQ(qnet_rb_get_seal_base_tick(m.rb), 0u);
    EXPECT_EQ(qnet_rb_resolved_through(m.rb), 45u);  // survives

    // Commit and abort raise it to their target, never lower it.
    struct Case { int32_t phase; uint32_t target, want; } cases[] = {
        {QNET_RB_PHASE_COMMIT, 60, 60}, {QNET_RB_PHASE_ABORT, 50, 60}, {QNET_RB_PHASE_ABORT, 70, 70},
        {QNET_RB_PHASE_REPLAY, 90, 70},
    };
    for (const Case& c : cases) {
        begin(m.rb, episode(9, c.target, c.target, c.target));
        qnet_rb_set_phase(m.rb, c.phase);
        EXPECT_EQ(qnet_rb_resolved_through(m.rb), c.want) << c.phase << " target " << c.target;
    }
    begin(m.rb, episode(9, 80, 80, 80));
    qnet_rb_on_post_match(m.rb);
    EXPECT_EQ(qnet_rb_get_phase(m.rb), QNET_RB_PHASE_COMMIT);
    EXPECT_EQ(qnet_rb_resolved_through(m.rb), 80u);
    begin(m.rb, episode(9, 85, 85, 85));
    qnet_rb_commit_promote_sealed(m.rb);
    EXPECT_EQ(qnet_rb_resolved_through(m.rb), 85u);

    qnet_rb_set_peer_convergence(m.rb, 84);
    EXPECT_EQ(qnet_rb_resolved_through(m.rb), 85u);
    qnet_rb_set_peer_convergence(m.rb, 99);
    EXPECT_EQ(qnet_rb_resolved_through(m.rb), 99u);
    qnet_rb_demote_resolved_through(m.rb, 120);
    EXPECT_EQ(qnet_rb_resolved_through(m.rb), 99u);
    qnet_rb_demote_resolved_through(m.rb, 30);
    EXPECT_EQ(qnet_rb_resolved_through(m.rb), 30u);
}

TEST(QNetRbEvents, QueueHoldsSevenAndDropsTheEighth) {
    InputRows rows;
    QNetRbHost host = host_for(&rows);
    QNetRbConfig config = layer_config(0, 2);
    Machine m(qnet_rb_create(&config, &host));
    EXPECT_FALSE(qnet_rb_has_pending_events(m.rb));
    for (uint32_t i = 1; i <= 8; ++i) {
        QNetRbEvent e{i, 100 + i, 0, 0};
        qnet_rb_enqueue_event(m.rb, &e);
    }
    QNetRbEvent out{};
    for (uint32_t i = 1; i <= 7; ++i) {
        ASSERT_TRUE(qnet_rb_drain_next_event(m.rb, &out));
        EXPECT_EQ(out.kind, i);
        EXPECT_EQ(out.tick, 100 + i);
    }
    EXPECT_FALSE(qnet_rb_drain_next_event(m.rb, &out));  // the 8th was dropped

    // Around the wrap: after draining one, one more fits.
    for (uint32_t i = 1; i <= 7; ++i) {
        QNetRbEvent e{i, 0, 0, 0};
        qnet_rb_enqueue_event(m.rb, &e);
    }
    ASSERT_TRUE(qnet_rb_drain_next_event(m.rb, &out));
    QNetRbEvent late{42, 0, 0, 0};
    qnet_rb_enqueue_event(m.rb, &late);
    qnet_rb_enqueue_event(m.rb, &late);  // full again: dropped
    uint32_t seen = 0, last = 0;
    while (qnet_rb_drain_next_event(m.rb, &out)) {
        ++seen;
        last = out.kind;
    }
    EXPECT_EQ(seen, 7u);
    EXPECT_EQ(last, 42u);

    qnet_rb_enqueue_event(m.rb, &late);
    qnet_rb_session_reset(m.rb);
    EXPECT_FALSE(qnet_rb_has_pending_events(m.rb));
}

// Peer rows: refusals, authority marks, and a predicted row never overwriting a confirmed one.
TEST(QNetRbPeerRows, RefusalsAndTheConfirmedRowRule) {
    InputRows rows;
    for (uint32_t t = 10; t <= 15; ++t) rows.put(1, frame(t, 0x0F0F));  // confirmed for 10..15
    QNetRbHost host = host_for(&rows);
    QNetRbConfig config = layer_config(0, 2);
    Machine m(qnet_rb_create(&config, &host));
    begin(m.rb, episode(16, 12, 10, 20));
    qnet_rb_seal_inputs(m.rb, 10, 20);

    std::vector<RbeInputFrame> in;
    for (uint32_t r = 0; r < 11; ++r) in.push_back(frame(999, 0x1111, 5, 1));  // all predicted
    in[7].valid = 0;  // skipped
    struct Refused { uint32_t epoch, base, target; int32_t seat; } refused[] = {
        {17, 10, 20, 1}, {16, 11, 20, 1}, {16, 10, 19, 1}, {16, 10, 20, 8}, {16, 10, 20, -1}, {16, 10, 90, 1},
    };
    for (const Refused& r : refused)
        EXPECT_FALSE(qnet_rb_apply_peer_seal_rows(m.rb, r.epoch, r.base, r.target, r.seat, 0, in.data(), 11))
            << r.epoch << " " << r.base << " " << r.target << " " << r.seat;
    EXPECT_FALSE(qnet_rb_apply_peer_seal_rows(m.rb, 16, 10, 20, 1, 0, nullptr, 11));
    EXPECT_EQ(qnet_rb_get_target_tick(m.rb), 20u);  // the refused extension to 90 changed nothing

    // Rows the peer did not sample (predicted) count for nothing: no row taken, none marked.
    ASSERT_TRUE(qnet_rb_apply_peer_seal_rows(m.rb, 16, 10, 20, 1, 0, in.data(), 11));
    RbeInputFrame out{};
    for (uint32_t t = 10; t <= 20; ++t) {
        const bool got = qnet_rb_get_sealed_frame(m.rb, 1, t, &out);
        EXPECT_EQ(out.tick, t);
        if (t <= 15) {
            EXPECT_EQ(out.buttons, 0x0F0F) << t;  // the confirmed row stands
            EXPECT_EQ(out.predicted, 0);
        } else {
            EXPECT_FALSE(got) << t;
        }
        EXPECT_EQ(qnet_rb_seat_row_authoritative(m.rb, 1, t), t <= 15) << t;
    }
    EXPECT_FALSE(qnet_rb_peer_seal_rows_complete(m.rb, 1));
    // Sampled rows are taken and marked, over the local seat's confirmed ones too; an invalid one
    // is skipped.
    for (RbeInputFrame& f : in) f = frame(999, 0x2222);
    in[7].valid = 0;
    ASSERT_TRUE(qnet_rb_apply_peer_seal_rows(m.rb, 16, 10, 20, 1, 0, in.data(), 11));
    for (uint32_t t = 10; t <= 20; ++t) {
        const bool got = qnet_rb_get_sealed_frame(m.rb, 1, t, &out);
        if (t == 17) {
            EXPECT_FALSE(got);
        } else {
            EXPECT_EQ(out.buttons, 0x2222) << t;
        }
        EXPECT_EQ(qnet_rb_seat_row_authoritative(m.rb, 1, t), t != 17) << t;
    }
    EXPECT_FALSE(qnet_rb_peer_seal_rows_complete(m.rb, 1));
    RbeInputFrame fill = frame(0, 0x2222);
    ASSERT_TRUE(qnet_rb_apply_peer_seal_rows(m.rb, 16, 10, 20, 1, 7, &fill, 1));
    EXPECT_TRUE(qnet_rb_peer_seal_rows_complete(m.rb, 1));
    EXPECT_TRUE(qnet_rb_all_peer_seal_rows_complete(m.rb));
    EXPECT_TRUE(qnet_rb_get_sealed_frame(m.rb, 1, 17, &out));
    EXPECT_EQ(out.buttons, 0x2222);
    // Rows past the span are ignored; a peer target beyond ours extends ours first.
    ASSERT_TRUE(qnet_rb_apply_peer_seal_rows(m.rb, 16, 10, 20, 1, 11, &fill, 1));
    EXPECT_EQ(qnet_rb_get_seal_span(m.rb), 11u);
    qnet_rb_set_phase(m.rb, QNET_RB_PHASE_VERIFY);
    ASSERT_TRUE(qnet_rb_apply_peer_seal_rows(m.rb, 16, 10, 24, 1, 11, &fill, 1));
    EXPECT_EQ(qnet_rb_get_seal_span(m.rb), 15u);
    EXPECT_EQ(qnet_rb_get_phase(m.rb), QNET_RB_PHASE_REPLAY);
    EXPECT_FALSE(qnet_rb_peer_seal_rows_complete(m.rb, 1));  // rows 22..24 not yet covered
}

TEST(QNetRbExport, ChunksOfTheSpan) {
    InputRows rows;
    for (uint32_t t = 0; t < 100; ++t) rows.put(0, frame(t, uint16_t(t)));
    QNetRbHost host = host_for(&rows);
    QNetRbConfig config = layer_config(0, 2);
    Machine m(qnet_rb_create(&config, &host));
    RbeInputFrame out[24];
    uint32_t n = 99;
    EXPECT_FALSE(qnet_rb_export_seal_rows_chunk(m.rb, 0, 0, 24, out, &n));  // not sealed
    begin(m.rb, episode(1, 0, 0, 49));
    qnet_rb_seal_inputs(m.rb, 0, 49);
    struct Case { uint32_t offset, max, n; } cases[] = {{0, 24, 24}, {24, 24, 24}, {48, 24, 2}, {50, 24, 0}, {70, 24, 0}, {3, 5, 5}};
    for (const Case& c : cases) {
        ASSERT_TRUE(qnet_rb_export_seal_rows_chunk(m.rb, 0, c.offset, c.max, out, &n));
        EXPECT_EQ(n, c.n) << c.offset;
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(out[i].tick, c.offset + i);
    }
    EXPECT_FALSE(qnet_rb_export_seal_rows_chunk(m.rb, 8, 0, 24, out, &n));
    EXPECT_FALSE(qnet_rb_export_seal_rows_chunk(m.rb, 0, 0, 24, nullptr, &n));
    EXPECT_FALSE(qnet_rb_export_seal_rows_chunk(m.rb, 0, 0, 24, out, nullptr));
}

// Sends a machine's own seat to another in the layer's chunks of 24.
void send_own_rows(QNetRb* from, int32_t seat, QNetRb* to) {
    RbeInputFrame chunk[24];
    uint32_t n = 0;
    for (uint32_t offset = 0;; offset += n) {
        ASSERT_TRUE(qnet_rb_export_seal_rows_chunk(from, seat, offset, 24, chunk, &n));
        if (n == 0) break;
        ASSERT_TRUE(qnet_rb_apply_peer_seal_rows(to, qnet_rb_get_epoch_id(from), qnet_rb_get_seal_base_tick(from),
                                                 qnet_rb_get_target_tick(from), seat, offset, chunk, n));
    }
}

// Two peers: each knows its own seat and has only a confirmed prefix of the other's (the rest
// predicted, and different on each side). The leader seals 100..140, the follower, having run
// further, 100..150. After each sends its own seat in chunks of 24 (and the leader once more after
// its target moved out) the sealed tables are identical and complete on both sides.
TEST(QNetRbTwoPeers, ExchangedRowsGiveIdenticalTables) {
    InputRows a_in, b_in;
    for (uint32_t t = 90; t <= 160; ++t) {
        a_in.put(0, frame(t, uint16_t(0xF000 | t), int8_t(t % 50)));
        b_in.put(1, frame(t, uint16_t(0x0F00 | t), int8_t(-(int(t) % 40))));
        // What each side holds of the other: confirmed up to 105, then its own prediction.
        if (t <= 105) {
            b_in.put(0, frame(t, uint16_t(0xF000 | t), int8_t(t % 50)));
            a_in.put(1, frame(t, uint16_t(0x0F00 | t), int8_t(-(int(t) % 40))));
        } else {
            b_in.put(0, frame(t, 0xFFFF, 0, 1));
            a_in.put(1, frame(t, 0xFFFE, 3, 1));
        }
    }
    QNetRbHost a_host = host_for(&a_in), b_host = host_for(&b_in);
    QNetRbConfig a_config = layer_config(0, 2), b_config = layer_config(1, 2);
    Machine a(qnet_rb_create(&a_config, &a_host)), b(qnet_rb_create(&b_config, &b_host));

    const uint32_t epoch = 3 * 8 + 0;  // episode counter 3 of slot 0
    begin(a.rb, episode(epoch, 104, 100, 140));
    qnet_rb_seal_inputs(a.rb, 100, 140);
    begin(b.rb, episode(epoch, 104, 100, 150, 1));
    qnet_rb_seal_inputs(b.rb, 100, 150);
    qnet_rb_set_phase(a.rb, QNET_RB_PHASE_BASELINE);
    qnet_rb_set_phase(b.rb, QNET_RB_PHASE_BASELINE);
    EXPECT_FALSE(qnet_rb_all_peer_seal_rows_complete(a.rb));
    EXPECT_FALSE(qnet_rb_all_peer_seal_rows_complete(b.rb));

    // The leader's rows name a target behind the follower's: refused until the leader catches up.
    RbeInputFrame chunk[24];
    uint32_t n = 0;
    ASSERT_TRUE(qnet_rb_export_seal_rows_chunk(a.rb, 0, 0, 24, chunk, &n));
    EXPECT_FALSE(qnet_rb_apply_peer_seal_rows(b.rb, epoch, 100, 140, 0, 0, chunk, n));
    send_own_rows(b.rb, 1, a.rb);  // extends the leader to 150
    EXPECT_EQ(qnet_rb_get_target_tick(a.rb), 150u);
    send_own_rows(a.rb, 0, b.rb);

    for (QNetRb* rb : {a.rb, b.rb}) {
        EXPECT_TRUE(qnet_rb_all_peer_seal_rows_complete(rb));
        EXPECT_EQ(qnet_rb_get_seal_span(rb), 51u);
        EXPECT_EQ(qnet_rb_get_target_tick(rb), 150u);
    }
    for (int32_t seat = 0; seat < 2; ++seat) {
        for (uint32_t t = 100; t <= 150; ++t) {
            RbeInputFrame fa{}, fb{};
            EXPECT_TRUE(qnet_rb_get_sealed_frame(a.rb, seat, t, &fa)) << seat << "@" << t;
            EXPECT_TRUE(qnet_rb_get_sealed_frame(b.rb, seat, t, &fb)) << seat << "@" << t;
            EXPECT_TRUE(same_frame(fa, fb)) << seat << "@" << t;
            EXPECT_EQ(fa.predicted, 0) << seat << "@" << t;
            EXPECT_TRUE(qnet_rb_seat_row_authoritative(a.rb, seat, t));
            EXPECT_TRUE(qnet_rb_seat_row_authoritative(b.rb, seat, t));
        }
    }
}

// A seal of 90 rows: chunks beyond row 63 are copied but not counted for completeness.
TEST(QNetRbTwoPeers, RowsBeyondTheMaskAreCopiedAndCompletenessStopsAt64) {
    InputRows a_in, b_in;
    for (uint32_t t = 0; t < 90; ++t) {
        a_in.put(0, frame(t, uint16_t(t)));
        b_in.put(1, frame(t, uint16_t(0x100 + t)));
    }
    QNetRbHost a_host = host_for(&a_in), b_host = host_for(&b_in);
    QNetRbConfig a_config = layer_config(0, 2), b_config = layer_config(1, 2);
    Machine a(qnet_rb_create(&a_config, &a_host)), b(qnet_rb_create(&b_config, &b_host));
    for (QNetRb* rb : {a.rb, b.rb}) {
        begin(rb, episode(8, 0, 0, 89));
        qnet_rb_seal_inputs(rb, 0, 89);
    }
    RbeInputFrame chunk[24];
    uint32_t n = 0;
    // Only the last chunk (rows 72..89) first: nothing countable arrives.
    ASSERT_TRUE(qnet_rb_export_seal_rows_chunk(a.rb, 0, 72, 24, chunk, &n));
    EXPECT_EQ(n, 18u);
    ASSERT_TRUE(qnet_rb_apply_peer_seal_rows(b.rb, 8, 0, 89, 0, 72, chunk, n));
    EXPECT_FALSE(qnet_rb_peer_seal_rows_complete(b.rb, 0));
    RbeInputFrame out{};
    EXPECT_TRUE(qnet_rb_get_sealed_frame(b.rb, 0, 80, &out));
    EXPECT_EQ(out.buttons, 80);
    EXPECT_TRUE(qnet_rb_seat_row_authoritative(b.rb, 0, 80));  // by its confirmed frame
    send_own_rows(a.rb, 0, b.rb);
    EXPECT_TRUE(qnet_rb_all_peer_seal_rows_complete(b.rb));
}

// The contract decision runs with the host's hook slots.
int g_promote_answer = 0;
int promote_hook(void*) { return g_promote_answer; }

TEST(QNetRbContract, DecisionUsesTheHostsHooks) {
    InputRows rows;
    QNetRbHost host = host_for(&rows);
    host.contract.hash_confirm_promote = promote_hook;
    QNetRbConfig config = layer_config(0, 2);
    Machine m(qnet_rb_create(&config, &host));
    QNetInputContractFrame used{50, 0xFFFF, 30, 0, 1}, confirmed{50, 0xFFFF, 34, 2, 0};
    g_promote_answer = 1;
    EXPECT_EQ(qnet_rb_decide_stick_replace(m.rb, &used, &confirmed, 1), QNET_STICK_REPLACE_HASH_CONFIRMED);
    g_promote_answer = 0;
    EXPECT_EQ(qnet_rb_decide_stick_replace(m.rb, &used, &confirmed, 1), QNET_STICK_REPLACE_DENY);
    EXPECT_EQ(qnet_rb_decide_stick_replace(m.rb, &used, &used, 1), QNET_STICK_REPLACE_IDENTICAL);
}

}  // namespace
