// Rollback hash confirmation: the watermark walk in either arrival order, a disagreement stopping
// it one tick short with the peek reporting both digests, priming, the stale-gap heal, and the
// first disagreement anywhere in the rings (a match that ends forked).
#include "state/rbe_hash_confirm.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Note {
    bool peer;
    uint32_t tick;
    uint32_t digest;
};

uint32_t digest_of(uint32_t tick) { return 0xA5000000u ^ (tick * 2654435761u); }

// Notes for ticks first..last on both sides, in the given interleaving.
enum class Order { LocalFirst, PeerFirst, Interleaved, PeerReversed };

std::vector<Note> notes_for(uint32_t first, uint32_t last, Order order, uint32_t bad_tick = 0xFFFFFFFF) {
    std::vector<Note> local, peer, all;
    for (uint32_t t = first; t <= last; ++t) {
        local.push_back({false, t, digest_of(t)});
        peer.push_back({true, t, t == bad_tick ? ~digest_of(t) : digest_of(t)});
    }
    switch (order) {
    case Order::LocalFirst: all = local; all.insert(all.end(), peer.begin(), peer.end()); break;
    case Order::PeerFirst: all = peer; all.insert(all.end(), local.begin(), local.end()); break;
    case Order::Interleaved:
        for (size_t i = 0; i < local.size(); ++i) all.push_back(local[i]), all.push_back(peer[i]);
        break;
    case Order::PeerReversed:
        all = local;
        all.insert(all.end(), peer.rbegin(), peer.rend());
        break;
    }
    return all;
}

void apply_notes(RbeHashConfirm* hc, const std::vector<Note>& notes) {
    for (const Note& n : notes) {
        if (n.peer) rbe_hc_note_peer(hc, n.tick, n.digest);
        else rbe_hc_note_local(hc, n.tick, n.digest);
    }
}

TEST(HashConfirm, WatermarkTable) {
    struct Case {
        const char* what;
        bool primed;
        uint32_t prime_at;
        uint32_t first, last, bad_tick;
        bool expect_set;
        uint32_t expect_through;
        bool expect_mismatch;
    } cases[] = {
        {"ticks 0..9 agree", false, 0, 0, 9, 0xFFFFFFFF, true, 9, false},
        {"disagreement at 5 stops at 4", false, 0, 0, 9, 5, true, 4, true},
        {"disagreement at 0 confirms nothing", false, 0, 0, 9, 0, false, 0, true},
        {"without priming confirmation begins at 0", false, 0, 1, 9, 0xFFFFFFFF, false, 0, false},
        {"primed at 100, notes 101..102", true, 100, 101, 102, 0xFFFFFFFF, true, 102, false},
        {"primed at 100, notes for 99 change nothing", true, 100, 99, 99, 0xFFFFFFFF, true, 100, false},
        {"primed at 100, disagreement at 101", true, 100, 101, 110, 101, true, 100, true},
        {"primed at the last tick never advances", true, 0xFFFFFFFF, 0, 3, 0xFFFFFFFF, true, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        for (Order order : {Order::LocalFirst, Order::PeerFirst, Order::Interleaved, Order::PeerReversed}) {
            RbeHashConfirm hc{};
            rbe_hc_reset(&hc);
            if (c.primed) rbe_hc_prime_after(&hc, c.prime_at);
            apply_notes(&hc, notes_for(c.first, c.last, order, c.bad_tick));
            SCOPED_TRACE(::testing::Message() << c.what << " order " << int(order));
            EXPECT_EQ(hc.confirmed_set != 0, c.expect_set);
            EXPECT_EQ(rbe_hc_resolved_through(&hc), c.expect_through);
            uint32_t tick = 0, local = 0, peer = 0;
            EXPECT_EQ(rbe_hc_peek_mismatch(&hc, &tick, &local, &peer), c.expect_mismatch ? 1 : 0);
            if (c.expect_mismatch) {
                EXPECT_EQ(tick, c.bad_tick);
                EXPECT_EQ(local, digest_of(c.bad_tick));
                EXPECT_EQ(peer, ~digest_of(c.bad_tick));
            }
        }
    }
}

TEST(HashConfirm, ResolvedThroughZeroIsAmbiguousConfirmThroughIsNot) {
    RbeHashConfirm hc{};
    rbe_hc_reset(&hc);
    EXPECT_EQ(rbe_hc_resolved_through(&hc), 0u);
    EXPECT_FALSE(rbe_hc_confirm_through(&hc, 0));
    rbe_hc_note_local(&hc, 0, 7);
    rbe_hc_note_peer(&hc, 0, 7);
    EXPECT_EQ(rbe_hc_resolved_through(&hc), 0u);
    EXPECT_TRUE(rbe_hc_confirm_through(&hc, 0));
    EXPECT_FALSE(rbe_hc_confirm_through(&hc, 1));
}

TEST(HashConfirm, PeekLooksOnlyJustPastTheWatermark) {
    RbeHashConfirm hc{};
    rbe_hc_prime_after(&hc, 10);
    // A disagreement at 13 while 11 and 12 are still missing on the peer side is not reported.
    for (uint32_t t = 11; t <= 13; ++t) rbe_hc_note_local(&hc, t, t);
    rbe_hc_note_peer(&hc, 13, 99);
    EXPECT_EQ(rbe_hc_peek_mismatch(&hc, nullptr, nullptr, nullptr), 0);
    rbe_hc_note_peer(&hc, 11, 11);
    rbe_hc_note_peer(&hc, 12, 12);
    EXPECT_EQ(rbe_hc_resolved_through(&hc), 12u);
    uint32_t tick = 0;
    EXPECT_EQ(rbe_hc_peek_mismatch(&hc, &tick, nullptr, nullptr), 1);
    EXPECT_EQ(tick, 13u);
}

TEST(HashConfirm, DigestQueriesAnswerOnlyForTheTickHeld) {
    RbeHashConfirm hc{};
    rbe_hc_reset(&hc);
    rbe_hc_note_local(&hc, 5, 0x55);
    rbe_hc_note_peer(&hc, 5 + RBE_HC_TICKS, 0x66);
    uint32_t d = 0;
    EXPECT_EQ(rbe_hc_local_digest(&hc, 5, &d), 1);
    EXPECT_EQ(d, 0x55u);
    EXPECT_EQ(rbe_hc_local_digest(&hc, 5, nullptr), 1);
    EXPECT_EQ(rbe_hc_peer_digest(&hc, 5, &d), 0);
    EXPECT_EQ(rbe_hc_peer_digest(&hc, 5 + RBE_HC_TICKS, &d), 1);
    EXPECT_EQ(d, 0x66u);
    rbe_hc_note_local(&hc, 5 + RBE_HC_TICKS, 1);
    EXPECT_EQ(rbe_hc_local_digest(&hc, 5, &d), 0);
    EXPECT_EQ(rbe_hc_local_digest(nullptr, 5, &d), 0);
}

// One tick's two digests, noted on both sides, or only locally when the peer's never came.
struct Pair {
    uint32_t tick, local, peer;
    bool local_only = false;
};

// A record primed after tick 10 (or left unset) with the pairs noted.
RbeHashConfirm noted(bool primed, const std::vector<Pair>& pairs) {
    RbeHashConfirm hc{};
    rbe_hc_reset(&hc);
    if (primed) rbe_hc_prime_after(&hc, 10);
    for (const Pair& p : pairs) {
        rbe_hc_note_local(&hc, p.tick, p.local);
        if (!p.local_only) rbe_hc_note_peer(&hc, p.tick, p.peer);
    }
    return hc;
}

TEST(HashConfirm, HealTable) {
    struct Case {
        const char* what;
        bool primed;
        std::vector<Pair> pairs;
        int expect_moved;
        uint32_t expect_through;
    } cases[] = {
        {"gap at 11, agreeing pairs at 12 and 40", true, {{12, 1, 1}, {40, 2, 2}}, 1, 40},
        {"disagreeing pair at 30 refuses", true, {{12, 1, 1}, {30, 3, 4}, {40, 2, 2}}, 0, 10},
        {"next tick held by both sides waits", true, {{11, 1, 2}, {40, 2, 2}}, 0, 10},
        {"the peer's digest of 11 lost, agreeing pairs at 12 and 13", true, {{11, 1, 0, true}, {12, 1, 1}, {13, 2, 2}}, 1,
         13},
        {"the peer's digest of 11 lost, a disagreement above", true, {{11, 1, 0, true}, {12, 1, 5}}, 0, 10},
        {"no pair above the watermark", true, {{5, 1, 1}}, 0, 10},
        {"unset watermark never heals", false, {{12, 1, 1}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RbeHashConfirm hc = noted(c.primed, c.pairs);
        EXPECT_EQ(rbe_hc_heal_stale_gap(&hc), c.expect_moved);
        EXPECT_EQ(rbe_hc_resolved_through(&hc), c.expect_through);
    }
}

// A fork whose tick just past the watermark has left the rings is still found further up; a pair
// that agrees, a tick held on one side only or a pair at or below the watermark is no fork.
TEST(HashConfirm, FirstDisagreementTable) {
    struct Case {
        const char* what;
        bool primed;
        std::vector<Pair> pairs;
        int expect_found;
        uint32_t expect_tick, expect_local, expect_peer;
    } cases[] = {
        {"agreeing pairs", true, {{11, 1, 1}, {12, 2, 2}}, 0, 0, 0, 0},
        {"the lowest of two disagreements", true, {{40, 4, 5}, {12, 1, 1}, {30, 3, 6}}, 1, 30, 3, 6},
        {"a tick held locally only", true, {{12, 1, 2, true}}, 0, 0, 0, 0},
        {"a disagreement below the watermark", true, {{9, 1, 2}}, 0, 0, 0, 0},
        {"unset watermark: tick 0 counts", false, {{0, 7, 8}, {1, 1, 1}}, 1, 0, 7, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RbeHashConfirm hc = noted(c.primed, c.pairs);
        uint32_t tick = 0, local = 0, peer = 0;
        EXPECT_EQ(rbe_hc_first_disagreement(&hc, &tick, &local, &peer), c.expect_found);
        if (!c.expect_found) continue;
        EXPECT_EQ(tick, c.expect_tick);
        EXPECT_EQ(local, c.expect_local);
        EXPECT_EQ(peer, c.expect_peer);
    }
    // A fork at 11 that went on: once 11 has left the rings, the peek sees nothing, this still does.
    RbeHashConfirm hc{};
    rbe_hc_prime_after(&hc, 10);
    for (uint32_t t = 11; t <= 11 + RBE_HC_TICKS; ++t) {
        rbe_hc_note_local(&hc, t, t);
        rbe_hc_note_peer(&hc, t, ~t);
    }
    EXPECT_EQ(rbe_hc_peek_mismatch(&hc, nullptr, nullptr, nullptr), 0);
    uint32_t tick = 0;
    EXPECT_EQ(rbe_hc_first_disagreement(&hc, &tick, nullptr, nullptr), 1);
    EXPECT_EQ(tick, 12u);
}

TEST(HashConfirm, HealAfterTheGapAgesOutThenTheWalkContinues) {
    RbeHashConfirm hc{};
    rbe_hc_prime_after(&hc, 10);
    // Tick 11 arrived only locally and was then overwritten by tick 139.
    rbe_hc_note_local(&hc, 11, 1);
    for (uint32_t t = 12; t <= 139; ++t) {
        rbe_hc_note_local(&hc, t, t);
        if (t != 139) rbe_hc_note_peer(&hc, t, t);
    }
    EXPECT_EQ(rbe_hc_resolved_through(&hc), 10u);
    EXPECT_EQ(rbe_hc_heal_stale_gap(&hc), 1);
    EXPECT_EQ(rbe_hc_resolved_through(&hc), 138u);
    rbe_hc_note_peer(&hc, 139, 139);
    EXPECT_EQ(rbe_hc_resolved_through(&hc), 139u);
}

TEST(HashConfirm, MissingRecordIsHarmless) {
    rbe_hc_reset(nullptr);
    rbe_hc_prime_after(nullptr, 3);
    rbe_hc_note_local(nullptr, 0, 0);
    rbe_hc_note_peer(nullptr, 0, 0);
    EXPECT_EQ(rbe_hc_resolved_through(nullptr), 0u);
    EXPECT_FALSE(rbe_hc_confirm_through(nullptr, 0));
    EXPECT_EQ(rbe_hc_peek_mismatch(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rbe_hc_heal_stale_gap(nullptr), 0);
    EXPECT_EQ(rbe_hc_first_disagreement(nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace

namespace {

// Three seats: the local seat and two peers, each peer's digests in its own ring. What one peer
// sent of a tick never stands in for the other's: a tick is confirmed only when both sent it and
// agree with the local digest; a stale digest of one never overwrites or confirms against the
// other's.
struct SeatNote {
    int ring;  // -1 local, else the peer's ring
    uint32_t tick;
    bool bad;  // a digest of another timeline (a mispredicted run)
};

void apply_seat_notes(RbeHashConfirm* hc, const std::vector<SeatNote>& notes) {
    for (const SeatNote& n : notes) {
        const uint32_t d = n.bad ? ~digest_of(n.tick) : digest_of(n.tick);
        if (n.ring < 0) rbe_hc_note_local(hc, n.tick, d);
        else rbe_hc_note_peer_of(hc, uint32_t(n.ring), n.tick, d);
    }
}

TEST(HashConfirmSeats, EveryPeerMustAgreeBeforeATickIsConfirmed) {
    struct Case {
        const char* what;
        std::vector<SeatNote> notes;
        bool set;
        uint32_t through;
        bool mismatch;
        uint32_t first_disagreement;  // 0: none
    };
    const Case cases[] = {
        {"both peers agree on 0..2", {{-1, 0, 0}, {-1, 1, 0}, {-1, 2, 0}, {0, 0, 0}, {0, 1, 0}, {0, 2, 0},
                                      {1, 0, 0}, {1, 1, 0}, {1, 2, 0}}, true, 2, false, 0},
        {"one peer's agreement alone confirms nothing", {{-1, 0, 0}, {-1, 1, 0}, {0, 0, 0}, {0, 1, 0}},
         false, 0, false, 0},
        {"the second peer stops the walk where it has not sent",
         {{-1, 0, 0}, {-1, 1, 0}, {-1, 2, 0}, {0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {1, 0, 0}}, true, 0, false, 0},
        {"a mispredicted digest of one peer is a mismatch though the other agrees",
         {{-1, 0, 0}, {-1, 1, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}}, true, 0, true, 1},
        {"the other peer's later agreeing digest does not overwrite it",
         {{-1, 0, 0}, {-1, 1, 0}, {1, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 1, 0}}, true, 0, true, 1},
        {"the mispredicted peer's corrected digest confirms",
         {{-1, 0, 0}, {-1, 1, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}, {1, 1, 0}}, true, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RbeHashConfirm hc{};
        rbe_hc_set_peers(&hc, 2);
        apply_seat_notes(&hc, c.notes);
        EXPECT_EQ(rbe_hc_confirm_through(&hc, 0), c.set);
        EXPECT_EQ(rbe_hc_resolved_through(&hc), c.through);
        uint32_t m = 0, local = 0, peer = 0;
        EXPECT_EQ(rbe_hc_peek_mismatch(&hc, &m, &local, &peer), c.mismatch ? 1 : 0);
        if (c.mismatch) EXPECT_EQ(peer, ~digest_of(m)) << "the peek names the peer digest that differs";
        uint32_t first = 0;
        EXPECT_EQ(rbe_hc_first_disagreement(&hc, &first, nullptr, nullptr), c.first_disagreement ? 1 : 0);
        if (c.first_disagreement) EXPECT_EQ(first, c.first_disagreement);
    }
}

// The peer digest of a tick is answered once every peer sent it, and equals the local digest
// only when every peer's does; the stale-gap heal needs every peer's digest of the tick it lands on.
TEST(HashConfirmSeats, PeerDigestAndHealAskEveryPeer) {
    RbeHashConfirm hc{};
    rbe_hc_set_peers(&hc, 2);
    rbe_hc_prime_after(&hc, 9);
    EXPECT_EQ(hc.peers, 2) << "priming keeps the match's peer count";
    apply_seat_notes(&hc, {{-1, 11, 0}, {-1, 12, 0}, {0, 11, 0}, {0, 12, 0}, {1, 11, 1}});
    uint32_t d = 0;
    EXPECT_EQ(rbe_hc_peer_digest(&hc, 12, &d), 0) << "the second peer has not sent tick 12";
    ASSERT_EQ(rbe_hc_peer_digest(&hc, 11, &d), 1);
    EXPECT_EQ(d, ~digest_of(11)) << "one peer differs: the answer is that peer's digest";
    EXPECT_EQ(rbe_hc_heal_stale_gap(&hc), 0) << "tick 11 is split between the peers";
    apply_seat_notes(&hc, {{1, 11, 0}});
    EXPECT_EQ(rbe_hc_heal_stale_gap(&hc), 1) << "tick 10 was never sent; 11 is agreed by every seat";
    EXPECT_EQ(rbe_hc_resolved_through(&hc), 11u) << "not 12: the second peer has not sent it";
    rbe_hc_reset(&hc);
    EXPECT_EQ(hc.peers, 2) << "a reset keeps it too";
}

TEST(HashConfirmSeats, PeerIndexCountsTheOtherSeats) {
    struct Case {
        int32_t local, seat;
        uint32_t ring;
    } cases[] = {{0, 1, 0}, {0, 2, 1}, {1, 0, 0}, {1, 2, 1}, {2, 0, 0}, {2, 1, 1}, {0, 4, 3}, {0, 9, 0}, {1, 1, 0}};
    for (const Case& c : cases) EXPECT_EQ(rbe_hc_peer_index(c.local, c.seat), c.ring) << c.local << " " << c.seat;
}

}  // namespace
