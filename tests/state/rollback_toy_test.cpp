// The rollback primitives together on a toy machine: two peers exchange inputs three ticks late,
// each predicts the other by hold-last, keeps a snapshot per tick, and on a late input that the
// correction contract does not accept rolls back to the tick before it and replays. Digests of
// fully confirmed ticks travel the other way. Both peers must end on the state of a run that had
// every input on time, with the watermark through the last tick; a peer whose machine diverges
// on one tick must be caught there by the peek.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>

#include "state/qnet_input_contract.h"
#include "state/rbe_hash_confirm.h"
#include "state/rbe_input_hist.h"
#include "state/rbe_snap_ring.h"
#include "tests/state/toy_machine.h"

namespace {

constexpr uint32_t kTicks = 300;
constexpr uint32_t kDelay = 3;
constexpr uint64_t kSeed = 0xC0FFEEull;

// Seat s's true input at tick t: buttons that change every few ticks and a drifting stick.
RbeInputFrame scripted_input(int seat, uint32_t tick) {
    uint32_t phase = (tick / (7 + seat * 4)) * 2654435761u ^ uint32_t(seat) * 0x85EBCA6Bu;
    RbeInputFrame f{};
    f.tick = tick;
    f.buttons = uint16_t(0xFFFF ^ (1u << (phase % 16)));
    f.stick_x = int8_t(int32_t(phase >> 8) % 100);
    f.stick_y = int8_t((tick % 23 < 12) ? 0 : -40);
    f.analog = 1;
    f.valid = 1;
    return f;
}

struct Peer {
    int seat;
    ToyMachine machine;
    RbeInputHist hist;
    RbeHashConfirm hc{};
    RbeSnapRing* ring;
    uint32_t diverge_tick = 0xFFFFFFFF;  // every run of this tick flips a bit (a non-deterministic host)
    uint32_t rollbacks = 0;
    uint32_t silent_promotes = 0;
};

void run_tick(Peer& p, uint32_t tick) {
    RbeInputFrame pads[2];
    for (int s = 0; s < 2; ++s)
        if (!rbe_ih_get(&p.hist, s, tick, &pads[s])) rbe_ih_invent_hold_last(&p.hist, s, tick, &pads[s]);
    toy_step(p.machine, pads, 2);
    if (tick == p.diverge_tick) p.machine.words[17] ^= 1;
    uint64_t size = 0;
    void* blob = toy_snapshot(p.machine, &size);
    ASSERT_EQ(rbe_snap_ring_store(p.ring, tick, blob, size), 1);
}

int promote_if_confirmed(void* ctx) {
    auto* args = static_cast<std::pair<const RbeHashConfirm*, uint32_t>*>(ctx);
    return rbe_hc_confirm_through(args->first, args->second) ? 1 : 0;
}

// The other seat's input for tick arrives while `now` is the newest tick run.
void receive_input(Peer& p, const RbeInputFrame& confirmed, uint32_t now) {
    int remote = 1 - p.seat;
    RbeInputFrame used{};
    ASSERT_EQ(rbe_ih_get(&p.hist, remote, confirmed.tick, &used), 1);
    QNetInputContractFrame u, r;
    rbe_ih_frame_to_contract(&used, &u);
    rbe_ih_frame_to_contract(&confirmed, &r);
    std::pair<const RbeHashConfirm*, uint32_t> ctx{&p.hc, confirmed.tick};
    QNetInputContractHooks hooks{};
    hooks.context = &ctx;
    hooks.hash_confirm_promote = &promote_if_confirmed;
    int32_t code = qnet_input_contract_stick_replace_decide(&u, &r, confirmed.tick < now, nullptr, &hooks);
    ASSERT_EQ(rbe_ih_promote(&p.hist, remote, &confirmed), 1);
    // This machine feeds every input bit into its state, so only an identical input is harmless.
    if (code == QNET_STICK_REPLACE_IDENTICAL) {
        ++p.silent_promotes;
        return;
    }
    ++p.rollbacks;
    if (confirmed.tick == 0) {
        toy_reset(p.machine, kSeed);
    } else {
        uint64_t size = 0;
        const void* blob = rbe_snap_ring_peek(p.ring, confirmed.tick - 1, &size);
        ASSERT_TRUE(toy_restore(p.machine, blob, size));
    }
    // Snapshots past the load tick ran on the wrong input; replay makes them again.
    if (confirmed.tick == 0) rbe_snap_ring_clear(p.ring);
    else rbe_snap_ring_drop_after(p.ring, confirmed.tick - 1);
    for (uint32_t t = confirmed.tick; t <= now; ++t) {
        if (t > confirmed.tick) rbe_ih_invent_hold_last(&p.hist, remote, t, nullptr);  // re-predict from the fix
        run_tick(p, t);
    }
}

uint32_t confirmed_digest(const Peer& p, uint32_t tick) {
    uint64_t size = 0;
    const void* blob = rbe_snap_ring_peek(p.ring, tick, &size);
    return blob ? toy_digest(blob, size) : 0;
}

struct Match {
    Peer peers[2];
    Match() {
        for (int s = 0; s < 2; ++s) {
            Peer& p = peers[s];
            p.seat = s;
            toy_reset(p.machine, kSeed);
            rbe_ih_reset(&p.hist, 2);
            rbe_hc_reset(&p.hc);
            p.ring = rbe_snap_ring_create(RBE_SNAP_RING_DEFAULT_DEPTH);
        }
    }
    ~Match() {
        for (Peer& p : peers) rbe_snap_ring_destroy(p.ring);
    }

    void play(uint32_t ticks = kTicks) {
        for (uint32_t t = 0; t < ticks + kDelay; ++t) {
            uint32_t now = t < ticks ? t : ticks - 1;
            if (t < ticks) {
                for (Peer& p : peers) {
                    RbeInputFrame local = scripted_input(p.seat, t);
                    ASSERT_EQ(rbe_ih_put(&p.hist, p.seat, &local), 1);
                    run_tick(p, t);
                }
            }
            if (t < kDelay) continue;
            uint32_t arrived = t - kDelay;
            for (Peer& p : peers) receive_input(p, scripted_input(1 - p.seat, arrived), now);
            // Every input of `arrived` is now confirmed on both sides: exchange its digests.
            uint32_t d0 = confirmed_digest(peers[0], arrived), d1 = confirmed_digest(peers[1], arrived);
            rbe_hc_note_local(&peers[0].hc, arrived, d0);
            rbe_hc_note_peer(&peers[1].hc, arrived, d0);
            rbe_hc_note_local(&peers[1].hc, arrived, d1);
            rbe_hc_note_peer(&peers[0].hc, arrived, d1);
        }
    }
};

TEST(RollbackToy, LateInputsRollBackToTheOnTimeResult) {
    ToyMachine reference;
    toy_reset(reference, kSeed);
    for (uint32_t t = 0; t < kTicks; ++t) {
        RbeInputFrame pads[2] = {scripted_input(0, t), scripted_input(1, t)};
        toy_step(reference, pads, 2);
    }

    Match match;
    match.play();
    for (Peer& p : match.peers) {
        SCOPED_TRACE(p.seat);
        EXPECT_EQ(std::memcmp(p.machine.words, reference.words, sizeof reference.words), 0);
        EXPECT_EQ(rbe_hc_resolved_through(&p.hc), kTicks - 1);
        EXPECT_EQ(rbe_hc_peek_mismatch(&p.hc, nullptr, nullptr, nullptr), 0);
        EXPECT_GT(p.rollbacks, 10u) << "the script changes inputs often enough to need replays";
        EXPECT_GT(p.silent_promotes, 10u) << "held inputs are predicted right";
        EXPECT_EQ(rbe_snap_ring_count(p.ring), RBE_SNAP_RING_DEFAULT_DEPTH);
        EXPECT_EQ(rbe_snap_ring_newest_tick(p.ring), kTicks - 1);
    }
}

TEST(RollbackToy, CorruptedStateIsCaughtOnItsTick) {
    Match match;
    match.peers[1].diverge_tick = 120;
    match.play(140);
    for (Peer& p : match.peers) {
        SCOPED_TRACE(p.seat);
        EXPECT_EQ(rbe_hc_resolved_through(&p.hc), 119u);
        uint32_t tick = 0, local = 0, peer = 0;
        ASSERT_EQ(rbe_hc_peek_mismatch(&p.hc, &tick, &local, &peer), 1);
        EXPECT_EQ(tick, 120u);
        EXPECT_NE(local, peer);
        EXPECT_EQ(rbe_hc_heal_stale_gap(&p.hc), 0) << "the disagreeing tick is still held";
    }
}

}  // namespace
