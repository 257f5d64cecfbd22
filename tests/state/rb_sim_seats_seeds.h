// The seeds of the seeded rollback matches of rb_sim_seats_test.cpp, per kind: rows that pass
// (a sample of them runs in CI; RbSimSeatsSweep finds the others) and the open seeds of 1-200
// that still fail on the layer, each with what it showed when last swept (600 ticks): "never settled"
// (a seat stalled, or the seats never agreed to the end; the seats' ticks), the first tick whose
// digests or inputs differ, the fault's seat and tick, the fork repairs the host asked for and
// the seats announced, and the messages a full bottleneck queue dropped.
#pragma once

#include <cstdint>

namespace rb_sim_seeds {

struct OpenSeed {
    uint64_t seed;
    const char* shows;
};

// 199 of seeds 1-200 pass (the sweep after an episode that took up a realign's load gave it back
// when it ended before loading, and the host's digest watch waited its persistence on the clock
// too); these 18 run in CI: seeds that failed once and pass now, and the rows before that still
// pass. The seeds of 1-200 not listed pass too (the sweep finds a seed that stops).
const uint64_t kThreeSeatsRows[] = {
    1, 2, 3, 4, 6, 7, 8, 9, 10, 12, 15, 19, 23, 39, 94, 104, 152, 159,
};

const OpenSeed kThreeSeatsOpen[] = {
    {156, "a fork repair with no fault injected, repairs asked 2 announced 0: seat 1's corrected commit of tick 419 was lost and the hub kept its mispredicted one (the runtime repeats matched commits; the simulation sends each once) (passed until the hub waited its fork persistence on the clock)"},
};

// 200 of seeds 1-200 pass (the same sweep; 133 too, listed open below by its owner); these 25 run in CI.
const uint64_t kThreeSeatsBottleneckRows[] = {
    1, 2, 3, 4, 5, 6, 7, 10, 11, 13, 14, 16, 21, 23, 27, 42, 50, 67, 95, 104, 122, 132, 155, 173, 182,
};

const OpenSeed kThreeSeatsBottleneckOpen[] = {
    {133, "inputs differ from tick 275, repairs asked 1 announced 3: seat 1 never got the hub's input of 275 (lost in hub-1's partition, past the 16-tick input window the simulation sends again), played its guess after a realign below it"},
};

// 197 of seeds 1-200 pass (the same sweep); these 15 run in CI.
const uint64_t kThreeSeatsFaultRows[] = {
    1, 2, 3, 4, 6, 7, 9, 11, 12, 19, 22, 23, 33, 47, 51,
};

const OpenSeed kThreeSeatsFaultOpen[] = {
    {20, "inputs differ from tick 204, fault seat 1 tick 190, repairs asked 1 announced 3: seat 2 never got seat 1's input of 204 (past the 16-tick input window the simulation sends again)"},
    {112, "inputs differ from tick 400, fault seat 2 tick 156, repairs asked 2 announced 6: the hub and seat 2 never got seat 1's input of 400 (past the 16-tick input window the simulation sends again)"},
    {178, "never settled, digests from 292, inputs from 292, fault seat 2 tick 138, repairs asked 1 announced 3: both guests hold the hub's input of 292 and played a guess, their corrections refused (episodes behind their agreed ticks, cooldowns) (inputs differed from 312 until a fork heal's keyframe held no guess of a seat's input)"},
};

// 72 seeds that pass (found by the sweep; seeds that failed once and pass now among them: 74, 98,
// 109, 147, 174 and 182 passed once inputs and frame commits between two seats were no longer lost
// for good).
const uint64_t kTwoSeatsFaultRows[] = {
    1, 4, 6, 9, 12, 16, 20, 28, 29, 31, 34, 38, 40, 42, 48, 49, 51, 54, 58, 62,
    65, 68, 71, 73, 74, 77, 80, 89, 91, 92, 96, 98, 106, 109, 110, 111, 112, 114, 116, 123,
    127, 128, 132, 134, 135, 136, 137, 138, 141, 142, 146, 147, 149, 154, 157, 158, 159, 161, 162, 165,
    172, 173, 174, 178, 182, 183, 188, 189, 191, 192, 194, 199,
};

// Soak seeds (3,000 ticks) of two seats with a fault that once failed: the seats' inputs parted
// where one input of a seat never reached the other (it ran ahead of the input window while the
// other seat's acknowledgement named the hole): 113000043, 113000048, 113000060; the host never saw
// the fork, its confirmation held below the fork's tick, whose commit from the other seat was lost
// and never went again: 122000100.
const uint64_t kTwoSeatsFaultSoakRows[] = {113000043, 113000048, 113000060, 122000100};

// Soak seeds (3,000 ticks) of two seats with a fault behind the bottleneck that once failed: after
// the repair a seat's correction of a tick below the repair's (the host's input there, which its
// guess had got wrong while the seats were apart) was asked for again and again; the layer gave up
// its held tip for it, the seats parted, and the host repaired them every few seconds to the end
// (never settled): 121000061. A seat that yielded a dual initiation after its episode loaded
// waited to follow the winner, whose load lay later, and ran on from its own load, dropping the
// winner's snapshot; it refused the winner for want of it, and the host repaired a fork with no
// fault behind it (inputs differed below the repair): 192000077.
const uint64_t kTwoSeatsFaultBottleneckSoakRows[] = {121000061, 192000077};

// 65 seeds that pass (found by the sweep; seeds that failed once and pass now among them: 1, 6,
// 12, 76, 92, 98, 109, 123, 149, 180 and 182 passed once inputs and frame commits between two seats
// were no longer lost for good).
const uint64_t kTwoSeatsFaultBottleneckRows[] = {
    1, 4, 6, 7, 10, 12, 19, 34, 38, 39, 40, 42, 50, 54, 56, 62, 68, 71, 74, 76,
    82, 85, 87, 88, 90, 92, 93, 96, 98, 99, 101, 105, 109, 110, 111, 112, 113, 118, 122, 123,
    127, 135, 140, 149, 150, 152, 154, 155, 157, 168, 169, 170, 171, 172, 174, 177, 178, 180, 182, 183,
    186, 191, 193, 194, 196,
};

}  // namespace rb_sim_seeds
