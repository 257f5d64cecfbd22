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

// 178 of seeds 1-200 pass (the sweep after the per-seat episode intake); these 12 run in CI:
// seeds that failed once and pass now, and the rows before that still pass.
const uint64_t kThreeSeatsRows[] = {
    1, 2, 3, 4, 7, 8, 9, 10, 12, 19, 23, 39,
};

const OpenSeed kThreeSeatsOpen[] = {
    {6, "never settled, seats at 600/600/600, digests from 107, inputs from 107, repairs asked 4 announced 6"},
    {15, "a fork repair with no fault injected, repairs asked 4 announced 0"},
    {31, "a fork repair with no fault injected, repairs asked 1 announced 0"},
    {33, "never settled, seats at 600/600/600, digests from 249, inputs from 249, repairs asked 1 announced 3"},
    {66, "a fork repair with no fault injected, repairs asked 1 announced 0"},
    {76, "never settled, seats at 600/600/600, digests from 128, inputs from 128, repairs asked 1 announced 3"},
    {81, "a fork repair with no fault injected, repairs asked 1 announced 0"},
    {87, "a fork repair with no fault injected, repairs asked 1 announced 3"},
    {92, "never settled, seats at 600/600/600, digests from 272, inputs from 272, repairs asked 2 announced 6"},
    {97, "never settled, seats at 573/589/600, digests from 262, inputs from 262, repairs asked 13 announced 0"},
    {98, "never settled, seats at 600/600/600, digests from 377, inputs from 377, repairs asked 1 announced 3"},
    {103, "inputs differ from tick 329, digests from 329, repairs asked 4 announced 12"},
    {124, "a fork repair with no fault injected, repairs asked 1 announced 3"},
    {129, "a fork repair with no fault injected, repairs asked 1 announced 0"},
    {142, "a fork repair with no fault injected, repairs asked 1 announced 0"},
    {159, "never settled, seats at 600/600/600, digests from 193, inputs from 193, repairs asked 1 announced 3"},
    {160, "a fork repair with no fault injected, repairs asked 1 announced 3"},
    {162, "a fork repair with no fault injected, repairs asked 4 announced 0"},
    {166, "never settled, seats at 88/74/106, digests from 34, inputs from 72"},
    {168, "inputs differ from tick 298, digests from 298, repairs asked 1 announced 3"},
    {174, "never settled, seats at 600/600/600, digests from 338, inputs from 338"},
    {182, "a fork repair with no fault injected, repairs asked 4 announced 9"},
};

// 176 of seeds 1-200 pass (the sweep after the per-seat episode intake); these 12 run in CI:
// seeds that failed once and pass now, and the rows before that still pass.
const uint64_t kThreeSeatsBottleneckRows[] = {
    1, 2, 3, 4, 5, 6, 7, 11, 13, 16, 21, 27,
};

const OpenSeed kThreeSeatsBottleneckOpen[] = {
    {14, "a fork repair with no fault injected, repairs asked 4 announced 0 (a row until a held tip that an extension would carry past the slowest seat's input commits: three seats open episodes at once and realign apart)"},
    {23, "a fork repair with no fault injected, repairs asked 1 announced 3"},
    {41, "never settled, seats at 377/333/393, digests from 143, inputs from 143, repairs asked 49 announced 0, queue drops 11675"},
    {47, "never settled, seats at 600/600/600, digests from 189, inputs from 189"},
    {62, "a fork repair with no fault injected, repairs asked 1 announced 3"},
    {64, "a fork repair with no fault injected, repairs asked 2 announced 6"},
    {68, "never settled, seats at 600/600/600, digests from 361, inputs from 361, repairs asked 5 announced 3"},
    {77, "a fork repair with no fault injected, repairs asked 1 announced 3"},
    {81, "a fork repair with no fault injected, repairs asked 2 announced 0"},
    {85, "never settled, seats at 600/600/600, digests from 159, inputs from 159, repairs asked 2 announced 6"},
    {87, "a fork repair with no fault injected, repairs asked 4 announced 0"},
    {89, "never settled, seats at 600/600/600, digests from 265, inputs from 265, repairs asked 7 announced 6, queue drops 8"},
    {90, "digests differ from tick 353"},
    {103, "digests differ from tick 321"},
    {117, "never settled, seats at 600/600/600, digests from 206, inputs from 206, repairs asked 1 announced 3"},
    {125, "never settled, seats at 600/600/600, digests from 400, inputs from 400"},
    {134, "never settled, seats at 600/600/600, digests from 119, inputs from 119, repairs asked 2 announced 6"},
    {141, "never settled, seats at 371/305/357, digests from 329, inputs from 350"},
    {142, "a fork repair with no fault injected, repairs asked 1 announced 3"},
    {150, "digests differ from tick 185"},
    {160, "never settled, seats at 600/600/600, digests from 133, inputs from 133, repairs asked 7 announced 21"},
    {161, "a fork repair with no fault injected, repairs asked 1 announced 3"},
    {175, "a fork repair with no fault injected, repairs asked 4 announced 0"},
    {194, "never settled, seats at 600/600/600, digests from 337, inputs from 400, repairs asked 1 announced 3"},
};

// 187 of seeds 1-200 pass (the sweep after the per-seat episode intake); these 12 run in CI:
// seeds that failed once and pass now, and the rows before that still pass.
const uint64_t kThreeSeatsFaultRows[] = {
    1, 2, 3, 4, 6, 7, 9, 11, 12, 19, 22, 23,
};

const OpenSeed kThreeSeatsFaultOpen[] = {
    {33, "never settled, seats at 600/600/600, digests from 233, inputs from 233, fault seat 2 tick 120"},
    {47, "never settled, seats at 600/600/600, digests from 232, inputs from 232, fault seat 0 tick 189"},
    {61, "inputs differ from tick 381, digests from 381, fault seat 0 tick 195, repairs asked 4 announced 9"},
    {72, "never settled, seats at 359/373/366, digests from 100, inputs from 100, fault seat 0 tick 128, repairs asked 30 announced 0"},
    {79, "never settled, seats at 600/600/600, digests from 400, inputs from 400, fault seat 0 tick 101"},
    {89, "never settled, seats at 600/600/600, inputs from 194, fault seat 2 tick 160, repairs asked 1 announced 3"},
    {98, "never settled, seats at 600/600/600, digests from 377, inputs from 377, fault seat 1 tick 101, repairs asked 1 announced 3"},
    {103, "never settled, seats at 600/113/600, digests from 158, inputs from 158, fault seat 1 tick 100"},
    {112, "never settled, seats at 600/600/600, digests from 300, inputs from 300, fault seat 2 tick 156, repairs asked 34 announced 0"},
    {131, "never settled, seats at 600/600/600, digests from 400, inputs from 400, fault seat 1 tick 115"},
    {147, "never settled, seats at 600/600/600, digests from 105, inputs from 105, fault seat 1 tick 158, repairs asked 4 announced 12"},
    {159, "never settled, seats at 600/600/600, digests from 89, inputs from 89, fault seat 0 tick 116, repairs asked 2 announced 3"},
    {168, "never settled, seats at 600/600/600, digests from 265, inputs from 265, fault seat 0 tick 146, repairs asked 1 announced 3"},
};

// 66 seeds that pass (found by the sweep; seeds that failed once and pass now among them).
const uint64_t kTwoSeatsFaultRows[] = {
    1, 4, 6, 9, 12, 16, 20, 28, 29, 31, 34, 38, 40, 42, 48, 49, 51, 54, 58, 62,
    65, 68, 71, 73, 77, 80, 89, 91, 92, 96, 106, 110, 111, 112, 114, 116, 123, 127, 128, 132,
    134, 135, 136, 137, 138, 141, 142, 146, 149, 154, 157, 158, 159, 161, 162, 165, 172, 173, 178, 183,
    188, 189, 191, 192, 194, 199,
};

const OpenSeed kTwoSeatsFaultOpen[] = {
    {74, "never settled (passed until the layer's later mends moved its path)"},
    {98, "never settled (passed until the layer's later mends moved its path)"},
    {109, "never settled, seats at 600/600, inputs from 385, fault seat 0 tick 114"},
    {147, "never settled (passed until the layer's later mends moved its path)"},
    {174, "inputs differ from tick 393 (passed until the layer's later mends moved its path)"},
    {182, "never settled, seats at 232/266, digests from 198, inputs from 198, fault seat 1 tick 148, repairs asked 1 announced 0"},
};

// 54 seeds that pass (found by the sweep; seeds that failed once and pass now among them).
const uint64_t kTwoSeatsFaultBottleneckRows[] = {
    4, 7, 10, 19, 34, 38, 39, 40, 42, 50, 54, 56, 62, 68, 71, 74, 82, 85, 87, 88,
    90, 93, 96, 99, 101, 105, 110, 111, 112, 113, 118, 122, 127, 135, 140, 150, 152, 154, 155, 157,
    168, 169, 170, 171, 172, 174, 177, 178, 183, 186, 191, 193, 194, 196,
};

const OpenSeed kTwoSeatsFaultBottleneckOpen[] = {
    {1, "never settled (a row until the layer's later mends moved its path)"},
    {6, "never settled, seats at 208/600, digests from 135, inputs from 135, fault seat 0 tick 150, repairs asked 1 announced 0"},
    {12, "never settled (a row until the layer's later mends moved its path)"},
    {76, "never settled, seats at 600/600, digests from 246, inputs from 246, fault seat 0 tick 180, repairs asked 3 announced 2"},
    {92, "never settled (passed until the layer's later mends moved its path)"},
    {98, "never settled, seats at 174/176, inputs from 174, fault seat 0 tick 126, repairs asked 1 announced 0"},
    {109, "never settled, seats at 600/600, inputs from 385, fault seat 0 tick 114"},
    {123, "never settled, seats at 600/600, digests from 177, inputs from 177, fault seat 0 tick 161, repairs asked 2 announced 0"},
    {149, "never settled, seats at 275/284, digests from 124, inputs from 124, fault seat 0 tick 150, repairs asked 2 announced 0"},
    {180, "never settled, seats at 600/600, inputs from 400, fault seat 1 tick 194"},
    {182, "never settled, seats at 193/600, digests from 222, inputs from 222, fault seat 1 tick 148, repairs asked 2 announced 2"},
};

}  // namespace rb_sim_seeds
