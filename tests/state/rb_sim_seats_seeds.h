// The seeds of the seeded rollback matches of rb_sim_seats_test.cpp, per kind: rows that pass
// (a sample of them runs in CI; RbSimSeatsSweep finds the others) and the open seeds of 1-200
// that still fail on the layer, each with what it showed when found (600 ticks): "never settled"
// (a seat stalled, or the seats never agreed to the end; the seats' ticks), the first tick whose
// digests or inputs differ, the fault's seat and tick, the fork repairs the host asked for and
// the seats announced, the messages a full bottleneck queue dropped, and the layer's aborts with
// the reason of the last. A seed the layer's mends make pass moves from its kind's open seeds
// to its rows.
#pragma once

#include <cstdint>

namespace rb_sim_seeds {

struct OpenSeed {
    uint64_t seed;
    const char* shows;
};

// ThreeSeats: 169 of 200 seeds fail: 151 never settled, 15 a fork repair with no fault injected, 2 digests differ,
// 1 inputs differ. The layer's last abort in most of them: "peer abort epoch=N class=N" (101); "MEDIA-KF delta base
// differs" (18); "tie-break yield (dual initiation)" (13); "peer follow NACK load=N (peer tip=N ahead)" (10).
// 6 of the 31 seeds of 1-200 that pass.
const uint64_t kThreeSeatsRows[] = {
    3, 22, 45, 69, 102, 170,
};

const OpenSeed kThreeSeatsOpen[] = {
    {1, "never settled, seats at 600/600/600, digests from 288, inputs from 343, repairs asked 2 announced 2, 33 "
        "aborts, the last \"peer abort epoch=144 class=1\""},
    {2, "never settled, seats at 150/184/153, digests from 38, inputs from 38, repairs asked 2 announced 0, 18 "
        "aborts, the last \"peer abort epoch=40 class=1\""},
    {4, "a fork repair with no fault injected, repairs asked 1 announced 0, 28 aborts, the last \"peer abort "
        "epoch=129 class=1\""},
    {6, "never settled, seats at 600/600/600, digests from 54, inputs from 160, repairs asked 2 announced 2, 18 "
        "aborts, the last \"peer abort epoch=82 class=2\""},
    {7, "never settled, seats at 600/600/600, digests from 301, inputs from 301, repairs asked 3 announced 4, 174 "
        "aborts, the last \"verify timeout (peer POST missing)\""},
    {8, "never settled, seats at 339/427/303, digests from 300, inputs from 300, 4354 aborts, the last \"peer "
        "abort epoch=5312 class=1\""},
    {9, "never settled, seats at 600/600/600, digests from 236, inputs from 236, repairs asked 3 announced 0, "
        "1714 aborts, the last \"peer abort epoch=4680 class=1\""},
    {10, "never settled, seats at 581/600/600, digests from 287, inputs from 287, repairs asked 3 announced 3, "
         "118 aborts, the last \"peer abort epoch=368 class=1\""},
    {11, "never settled, seats at 600/600/600, digests from 214, inputs from 214, repairs asked 2 announced 0, 46 "
         "aborts, the last \"peer abort epoch=120 class=1\""},
    {12, "never settled, seats at 281/237/600, digests from 220, inputs from 220, 4380 aborts, the last "
         "\"tie-break yield (dual initiation)\""},
    {14, "never settled, seats at 600/600/600, digests from 117, inputs from 117, repairs asked 2 announced 0, 27 "
         "aborts, the last \"peer abort epoch=88 class=2\""},
    {15, "inputs differ from tick 400, digests from 400, repairs asked 2 announced 2, 87 aborts, the last "
         "\"baseline core mismatch local=9dac0652 peer=cfc8d9ab\""},
    {16, "never settled, seats at 600/600/600, digests from 269, inputs from 269, repairs asked 3 announced 0, "
         "108 aborts, the last \"peer abort epoch=344 class=1\""},
    {18, "never settled, seats at 600/600/600, digests from 288, inputs from 288, repairs asked 4 announced 4, 74 "
         "aborts, the last \"baseline core mismatch local=23fbdcb9 peer=284a58ef\""},
    {19, "never settled, seats at 600/600/600, digests from 79, inputs from 79, repairs asked 7 announced 10, 29 "
         "aborts, the last \"MEDIA-KF delta base differs\""},
    {20, "never settled, seats at 600/600/600, digests from 88, inputs from 88, repairs asked 1 announced 2, 50 "
         "aborts, the last \"peer follow NACK load=410 (peer tip=448 ahead)\""},
    {23, "never settled, seats at 341/600/600, digests from 61, inputs from 61, repairs asked 16 announced 2, 59 "
         "aborts, the last \"baseline core mismatch local=c2f06ed5 peer=493ea617\""},
    {24, "never settled, seats at 303/334/311, digests from 188, inputs from 188, repairs asked 1 announced 0, 19 "
         "aborts, the last \"peer abort epoch=89 class=1\""},
    {25, "never settled, seats at 600/600/600, digests from 111, inputs from 111, 40 aborts, the last \"peer "
         "abort epoch=184 class=2\""},
    {26, "never settled, seats at 600/600/600, digests from 31, inputs from 31, repairs asked 2 announced 1, 49 "
         "aborts, the last \"MEDIA-KF delta base differs\""},
    {30, "never settled, seats at 600/600/600, digests from 208, inputs from 208, repairs asked 27 announced 1, "
         "404 aborts, the last \"peer abort epoch=1488 class=2\""},
    {31, "never settled, seats at 600/536/600, digests from 145, inputs from 145, repairs asked 21 announced 2, "
         "79 aborts, the last \"MEDIA-KF delta base differs\""},
    {33, "never settled, seats at 543/38/27, digests from 11, inputs from 11, 4138 aborts, the last \"tie-break "
         "yield (dual initiation)\""},
    {34, "never settled, seats at 600/600/600, digests from 46, inputs from 46, repairs asked 3 announced 0, 35 "
         "aborts, the last \"peer abort epoch=104 class=1\""},
    {35, "never settled, seats at 600/600/600, digests from 334, inputs from 334, repairs asked 2 announced 0, 33 "
         "aborts, the last \"post core diverge local=beabff44 peer=27b7750f\""},
    {36, "never settled, seats at 281/416/417, digests from 106, inputs from 106, repairs asked 3 announced 0, 40 "
         "aborts, the last \"peer abort epoch=144 class=1\""},
    {37, "never settled, seats at 409/600/357, digests from 351, inputs from 351, repairs asked 1 announced 3, "
         "4455 aborts, the last \"tie-break yield (dual initiation)\""},
    {38, "digests differ from tick 321, 59 aborts, the last \"peer abort epoch=233 class=1\""},
    {39, "never settled, seats at 600/600/600, digests from 125, inputs from 125, repairs asked 1 announced 2, "
         "176 aborts, the last \"MEDIA-KF delta base differs\""},
    {40, "a fork repair with no fault injected, repairs asked 1 announced 0, 51 aborts, the last \"peer abort "
         "epoch=202 class=0\""},
    {41, "never settled, seats at 600/600/600, digests from 25, inputs from 25, repairs asked 3 announced 7, 23 "
         "aborts, the last \"MEDIA-KF delta base differs\""},
    {42, "never settled, seats at 600/600/600, digests from 64, inputs from 64, repairs asked 1 announced 2, 30 "
         "aborts, the last \"baseline core mismatch local=8a1e4c3b peer=d3a0f7be\""},
    {43, "never settled, seats at 539/545/600, digests from 146, inputs from 146, repairs asked 43 announced 0, "
         "140 aborts, the last \"peer abort epoch=400 class=1\""},
    {44, "never settled, seats at 600/600/600, digests from 50, inputs from 50, repairs asked 4 announced 4, 27 "
         "aborts, the last \"peer follow NACK load=202 (peer tip=272 ahead)\""},
    {46, "never settled, seats at 600/600/600, digests from 64, inputs from 64, repairs asked 5 announced 10, "
         "3234 aborts, the last \"MEDIA-KF delta base differs\""},
    {47, "never settled, seats at 600/600/600, digests from 124, inputs from 124, repairs asked 3 announced 4, 20 "
         "aborts, the last \"peer abort epoch=64 class=1\""},
    {48, "never settled, seats at 600/600/600, digests from 160, inputs from 160, repairs asked 20 announced 3, "
         "71 aborts, the last \"peer abort epoch=240 class=1\""},
    {49, "never settled, seats at 600/600/600, digests from 351, inputs from 351, repairs asked 1 announced 0, 37 "
         "aborts, the last \"peer abort epoch=153 class=2\""},
    {50, "never settled, seats at 600/600/600, digests from 219, inputs from 219, repairs asked 6 announced 2, 40 "
         "aborts, the last \"peer follow NACK load=368 (peer tip=432 ahead)\""},
    {51, "never settled, seats at 600/600/600, digests from 168, inputs from 168, repairs asked 5 announced 6, 35 "
         "aborts, the last \"MEDIA-KF delta base differs\""},
    {53, "never settled, seats at 600/600/600, digests from 65, inputs from 65, repairs asked 2 announced 0, 32 "
         "aborts, the last \"peer abort epoch=105 class=1\""},
    {54, "never settled, seats at 600/600/600, digests from 129, inputs from 136, repairs asked 2 announced 3, 32 "
         "aborts, the last \"peer abort epoch=88 class=1\""},
    {55, "never settled, seats at 600/600/600, digests from 95, inputs from 95, repairs asked 6 announced 8, 26 "
         "aborts, the last \"peer abort epoch=104 class=1\""},
    {56, "never settled, seats at 600/600/600, digests from 251, inputs from 251, repairs asked 4 announced 2, 48 "
         "aborts, the last \"peer abort epoch=168 class=2\""},
    {58, "a fork repair with no fault injected, repairs asked 1 announced 3, 36 aborts, the last \"peer follow "
         "NACK load=376 (peer tip=377 ahead)\""},
    {59, "a fork repair with no fault injected, repairs asked 2 announced 0, 554 aborts, the last \"peer abort "
         "epoch=1913 class=0\""},
    {60, "never settled, seats at 600/600/600, digests from 222, inputs from 222, repairs asked 3 announced 0, 37 "
         "aborts, the last \"peer abort epoch=136 class=1\""},
    {61, "never settled, seats at 197/130/600, digests from 125, inputs from 125, 4622 aborts, the last \"peer "
         "abort epoch=6424 class=1\""},
    {62, "never settled, seats at 600/600/600, digests from 15, inputs from 61, repairs asked 16 announced 2, 79 "
         "aborts, the last \"peer abort epoch=256 class=1\""},
    {63, "never settled, seats at 600/600/600, digests from 304, inputs from 304, 114 aborts, the last \"peer "
         "abort epoch=328 class=1\""},
    {65, "never settled, seats at 600/600/600, digests from 21, inputs from 100, repairs asked 3 announced 2, 32 "
         "aborts, the last \"baseline core mismatch local=9510617f peer=8c41bd16\""},
    {66, "never settled, seats at 600/600/600, digests from 327, inputs from 327, repairs asked 3 announced 0, 59 "
         "aborts, the last \"peer abort epoch=200 class=1\""},
    {67, "a fork repair with no fault injected, repairs asked 1 announced 3, 68 aborts, the last \"tie-break "
         "yield (dual initiation)\""},
    {70, "never settled, seats at 600/600/600, digests from 149, inputs from 149, repairs asked 3 announced 4, 27 "
         "aborts, the last \"peer abort epoch=120 class=1\""},
    {71, "a fork repair with no fault injected, repairs asked 1 announced 0, 41 aborts, the last \"peer abort "
         "epoch=224 class=1\""},
    {72, "never settled, seats at 600/600/600, digests from 400, inputs from 400, 22 aborts, the last \"peer "
         "follow NACK load=420 (peer tip=480 ahead)\""},
    {74, "digests differ from tick 53, 81 aborts, the last \"peer abort epoch=289 class=0\""},
    {75, "never settled, seats at 600/600/600, digests from 118, inputs from 118, repairs asked 3 announced 0, "
         "2413 aborts, the last \"peer abort epoch=3320 class=1\""},
    {76, "never settled, seats at 600/600/600, digests from 21, inputs from 21, repairs asked 5 announced 8, 13 "
         "aborts, the last \"MEDIA-KF delta base differs\""},
    {77, "never settled, seats at 600/600/600, digests from 328, inputs from 328, repairs asked 2 announced 0, 87 "
         "aborts, the last \"peer abort epoch=282 class=2\""},
    {78, "never settled, seats at 600/600/600, digests from 230, inputs from 230, repairs asked 4 announced 4, 29 "
         "aborts, the last \"MEDIA-KF delta base differs\""},
    {79, "never settled, seats at 600/600/600, digests from 187, inputs from 187, repairs asked 11 announced 2, "
         "48 aborts, the last \"MEDIA-KF delta base differs\""},
    {80, "never settled, seats at 425/600/457, digests from 348, inputs from 348, repairs asked 3 announced 0, 60 "
         "aborts, the last \"baseline core mismatch local=92b41c11 peer=305bc21c\""},
    {81, "a fork repair with no fault injected, repairs asked 1 announced 0, 72 aborts, the last \"tie-break "
         "yield (dual initiation)\""},
    {82, "never settled, seats at 600/600/600, digests from 253, inputs from 253, repairs asked 1 announced 0, 54 "
         "aborts, the last \"peer abort epoch=169 class=1\""},
    {83, "never settled, seats at 600/600/600, digests from 360, inputs from 360, repairs asked 3 announced 2, 41 "
         "aborts, the last \"verify timeout (peer POST missing)\""},
    {85, "never settled, seats at 600/600/600, digests from 201, inputs from 201, repairs asked 6 announced 6, 52 "
         "aborts, the last \"peer abort epoch=208 class=1\""},
    {87, "never settled, seats at 490/600/533, digests from 197, inputs from 197, repairs asked 27 announced 0, "
         "93 aborts, the last \"peer abort epoch=272 class=1\""},
    {88, "never settled, seats at 600/600/600, digests from 243, inputs from 243, repairs asked 3 announced 0, 33 "
         "aborts, the last \"peer abort epoch=120 class=1\""},
    {89, "never settled, seats at 600/600/600, digests from 134, inputs from 134, repairs asked 13 announced 0, "
         "14 aborts, the last \"peer follow NACK load=183 (peer tip=192 ahead)\""},
    {90, "never settled, seats at 268/267/241, digests from 243, inputs from 243, repairs asked 1 announced 3, "
         "5491 aborts, the last \"peer abort epoch=15649 class=0\""},
    {91, "never settled, seats at 600/600/600, digests from 104, inputs from 104, 334 aborts, the last \"peer "
         "abort epoch=1168 class=1\""},
    {92, "never settled, seats at 600/600/600, digests from 83, inputs from 83, repairs asked 2 announced 4, 50 "
         "aborts, the last \"MEDIA-KF delta base differs\""},
    {93, "never settled, seats at 600/600/600, digests from 199, inputs from 199, repairs asked 4 announced 6, 65 "
         "aborts, the last \"baseline core mismatch local=e451e8b4 peer=e05043b6\""},
    {94, "never settled, seats at 600/600/600, digests from 76, inputs from 76, 27 aborts, the last \"peer follow "
         "NACK load=364 (peer tip=368 ahead)\""},
    {95, "never settled, seats at 600/600/600, digests from 228, inputs from 228, repairs asked 3 announced 0, 39 "
         "aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {97, "never settled, seats at 600/600/600, digests from 26, inputs from 26, repairs asked 3 announced 0, 20 "
         "aborts, the last \"peer abort epoch=80 class=1\""},
    {98, "never settled, seats at 600/140/95, digests from 91, inputs from 91, 3531 aborts, the last \"tie-break "
         "yield (dual initiation)\""},
    {99, "never settled, seats at 600/600/600, digests from 100, inputs from 100, repairs asked 2 announced 0, 34 "
         "aborts, the last \"peer abort epoch=64 class=1\""},
    {100, "never settled, seats at 600/600/600, digests from 14, inputs from 14, repairs asked 1 announced 2, 117 "
          "aborts, the last \"peer follow NACK load=396\""},
    {101, "never settled, seats at 337/361/600, digests from 73, inputs from 73, repairs asked 1 announced 0, 421 "
          "aborts, the last \"peer abort epoch=2265 class=0\""},
    {103, "never settled, seats at 600/600/600, digests from 49, inputs from 49, repairs asked 7 announced 0, 30 "
          "aborts, the last \"peer abort epoch=74 class=1\""},
    {104, "never settled, seats at 508/525/528, digests from 150, inputs from 150, repairs asked 5 announced 11, "
          "37 aborts, the last \"peer abort epoch=128 class=2\""},
    {105, "never settled, seats at 600/600/600, digests from 221, inputs from 221, repairs asked 1 announced 0, "
          "16 aborts, the last \"peer abort epoch=104 class=1\""},
    {106, "never settled, seats at 600/600/600, digests from 315, inputs from 315, 37 aborts, the last \"peer "
          "abort epoch=168 class=3\""},
    {107, "never settled, seats at 600/600/600, digests from 315, inputs from 315, 247 aborts, the last \"peer "
          "follow NACK load=304\""},
    {108, "never settled, seats at 600/600/600, digests from 77, inputs from 77, repairs asked 1 announced 0, 43 "
          "aborts, the last \"peer follow NACK load=384 (peer tip=418 ahead)\""},
    {109, "never settled, seats at 600/600/600, digests from 177, inputs from 177, repairs asked 3 announced 0, "
          "54 aborts, the last \"peer abort epoch=160 class=1\""},
    {110, "never settled, seats at 600/600/600, digests from 270, inputs from 270, repairs asked 7 announced 7, "
          "41 aborts, the last \"MEDIA-KF delta base differs\""},
    {111, "never settled, seats at 600/600/600, digests from 235, inputs from 235, repairs asked 1 announced 3, "
          "31 aborts, the last \"baseline core mismatch local=21fbcda0 peer=f689c665\""},
    {112, "never settled, seats at 600/600/600, digests from 23, inputs from 23, 16 aborts, the last \"peer abort "
          "epoch=65 class=1\""},
    {113, "never settled, seats at 273/316/296, digests from 46, inputs from 98, repairs asked 5 announced 3, 32 "
          "aborts, the last \"peer abort epoch=104 class=1\""},
    {114, "never settled, seats at 405/433/377, digests from 259, inputs from 259, repairs asked 3 announced 2, "
          "52 aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {115, "never settled, seats at 600/600/600, digests from 256, inputs from 256, repairs asked 7 announced 2, "
          "50 aborts, the last \"peer abort epoch=224 class=1\""},
    {116, "a fork repair with no fault injected, repairs asked 1 announced 0, 35 aborts, the last \"peer abort "
          "epoch=122 class=0\""},
    {117, "never settled, seats at 585/321/600, digests from 170, inputs from 170, repairs asked 1 announced 0, "
          "714 aborts, the last \"peer abort epoch=2857 class=1\""},
    {118, "never settled, seats at 600/600/431, digests from 233, inputs from 233, repairs asked 29 announced 2, "
          "100 aborts, the last \"peer abort epoch=256 class=1\""},
    {119, "never settled, seats at 431/435/433, digests from 139, inputs from 139, repairs asked 3 announced 0, "
          "36 aborts, the last \"peer abort epoch=128 class=1\""},
    {120, "a fork repair with no fault injected, repairs asked 1 announced 0, 62 aborts, the last \"tie-break "
          "yield (dual initiation)\""},
    {121, "never settled, seats at 600/600/600, digests from 366, inputs from 366, repairs asked 3 announced 2, "
          "445 aborts, the last \"verify timeout (peer POST missing)\""},
    {122, "a fork repair with no fault injected, repairs asked 1 announced 3, 124 aborts, the last \"peer abort "
          "epoch=328 class=2\""},
    {123, "never settled, seats at 600/600/600, digests from 18, inputs from 18, repairs asked 1 announced 0, 13 "
          "aborts, the last \"peer abort epoch=32 class=1\""},
    {124, "never settled, seats at 600/600/600, digests from 169, inputs from 169, repairs asked 1 announced 2, "
          "477 aborts, the last \"MEDIA-KF delta base differs\""},
    {125, "never settled, seats at 290/294/295, digests from 131, inputs from 131, repairs asked 1 announced 0, "
          "25 aborts, the last \"peer abort epoch=105 class=2\""},
    {126, "never settled, seats at 600/600/600, digests from 95, inputs from 95, repairs asked 3 announced 0, 27 "
          "aborts, the last \"peer abort epoch=72 class=1\""},
    {127, "never settled, seats at 600/600/600, digests from 400, inputs from 400, repairs asked 3 announced 5, "
          "58 aborts, the last \"peer abort epoch=194 class=0\""},
    {128, "never settled, seats at 600/600/600, digests from 225, inputs from 225, repairs asked 2 announced 0, "
          "33 aborts, the last \"MEDIA-KF delta base differs\""},
    {129, "never settled, seats at 385/385/433, digests from 52, inputs from 293, repairs asked 1 announced 0, 45 "
          "aborts, the last \"peer abort epoch=153 class=1\""},
    {130, "never settled, seats at 600/600/600, digests from 191, inputs from 191, repairs asked 2 announced 0, "
          "783 aborts, the last \"peer abort epoch=2482 class=2\""},
    {131, "never settled, seats at 600/600/600, digests from 266, inputs from 266, repairs asked 3 announced 0, "
          "143 aborts, the last \"peer follow NACK load=288 (peer tip=293 ahead)\""},
    {132, "never settled, seats at 600/600/600, digests from 30, inputs from 30, repairs asked 6 announced 2, 29 "
          "aborts, the last \"verify timeout (peer POST missing)\""},
    {133, "never settled, seats at 273/277/279, digests from 81, inputs from 138, repairs asked 1 announced 0, 51 "
          "aborts, the last \"baseline core mismatch local=6f96cd47 peer=1725e86b\""},
    {134, "never settled, seats at 600/600/600, digests from 170, inputs from 170, repairs asked 2 announced 3, "
          "34 aborts, the last \"peer abort epoch=136 class=1\""},
    {135, "a fork repair with no fault injected, repairs asked 1 announced 3, 52 aborts, the last \"tip-extend "
          "abandon (peer committed below extension)\""},
    {136, "never settled, seats at 600/600/600, digests from 161, inputs from 161, repairs asked 3 announced 0, "
          "32 aborts, the last \"peer abort epoch=89 class=2\""},
    {137, "never settled, seats at 291/247/600, digests from 243, inputs from 243, 4293 aborts, the last "
          "\"tie-break yield (dual initiation)\""},
    {138, "never settled, seats at 600/600/600, digests from 375, inputs from 375, 164 aborts, the last \"peer "
          "abort epoch=578 class=0\""},
    {139, "never settled, seats at 239/246/250, digests from 48, inputs from 48, repairs asked 4 announced 2, 23 "
          "aborts, the last \"peer abort epoch=64 class=1\""},
    {140, "never settled, seats at 600/600/600, digests from 208, inputs from 208, repairs asked 1 announced 0, "
          "51 aborts, the last \"peer abort epoch=153 class=2\""},
    {141, "never settled, seats at 600/600/600, digests from 160, inputs from 160, 25 aborts, the last \"baseline "
          "core mismatch local=dcda240a peer=0b2f1b09\""},
    {142, "never settled, seats at 390/600/346, digests from 343, inputs from 343, 4050 aborts, the last \"peer "
          "follow NACK load=384\""},
    {143, "never settled, seats at 600/600/600, digests from 79, inputs from 79, repairs asked 1 announced 0, 33 "
          "aborts, the last \"peer abort epoch=98 class=1\""},
    {144, "never settled, seats at 600/600/600, digests from 52, inputs from 52, repairs asked 23 announced 2, 71 "
          "aborts, the last \"verify timeout (peer POST missing)\""},
    {146, "never settled, seats at 253/600/253, digests from 96, inputs from 96, repairs asked 2 announced 0, 30 "
          "aborts, the last \"peer abort epoch=98 class=1\""},
    {147, "never settled, seats at 600/600/600, digests from 141, inputs from 141, repairs asked 1 announced 0, "
          "20 aborts, the last \"baseline core mismatch local=e111af0c peer=a2cfe35e\""},
    {148, "never settled, seats at 600/600/600, digests from 191, inputs from 191, repairs asked 3 announced 4, "
          "55 aborts, the last \"MEDIA-KF delta base differs\""},
    {149, "never settled, seats at 600/600/600, digests from 400, inputs from 400, 56 aborts, the last \"peer "
          "abort epoch=192 class=2\""},
    {150, "never settled, seats at 165/215/213, digests from 53, inputs from 53, repairs asked 2 announced 0, 20 "
          "aborts, the last \"peer abort epoch=40 class=1\""},
    {151, "never settled, seats at 225/600/161, digests from 160, inputs from 160, repairs asked 1 announced 3, "
          "4280 aborts, the last \"peer abort epoch=5944 class=1\""},
    {152, "never settled, seats at 600/600/600, digests from 68, inputs from 68, repairs asked 1 announced 0, 28 "
          "aborts, the last \"peer abort epoch=80 class=1\""},
    {153, "never settled, seats at 600/600/600, digests from 62, inputs from 62, 70 aborts, the last \"peer abort "
          "epoch=217 class=0\""},
    {154, "never settled, seats at 600/600/600, digests from 50, inputs from 50, repairs asked 3 announced 0, 26 "
          "aborts, the last \"peer abort epoch=56 class=1\""},
    {155, "never settled, seats at 502/600/600, digests from 321, inputs from 321, repairs asked 3 announced 0, "
          "94 aborts, the last \"peer abort epoch=320 class=2\""},
    {157, "never settled, seats at 549/577/548, digests from 223, inputs from 223, repairs asked 33 announced 0, "
          "137 aborts, the last \"peer abort epoch=392 class=1\""},
    {158, "never settled, seats at 83/27/319, digests from 19, inputs from 19, 5202 aborts, the last \"tie-break "
          "yield (dual initiation)\""},
    {159, "never settled, seats at 600/600/600, digests from 205, inputs from 205, repairs asked 4 announced 4, "
          "40 aborts, the last \"peer abort epoch=184 class=1\""},
    {162, "a fork repair with no fault injected, digests from 360, repairs asked 2 announced 1, 39 aborts, the "
          "last \"tie-break yield (dual initiation)\""},
    {163, "never settled, seats at 600/217/129, digests from 124, inputs from 124, repairs asked 2 announced 0, "
          "1792 aborts, the last \"peer abort epoch=7153 class=0\""},
    {164, "never settled, seats at 444/552/433, digests from 45, inputs from 45, repairs asked 34 announced 2, "
          "106 aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {165, "never settled, seats at 600/600/600, digests from 96, inputs from 96, 45 aborts, the last \"peer abort "
          "epoch=184 class=1\""},
    {166, "never settled, seats at 600/600/600, digests from 53, inputs from 53, repairs asked 4 announced 3, 58 "
          "aborts, the last \"peer abort epoch=200 class=1\""},
    {167, "a fork repair with no fault injected, repairs asked 1 announced 3, 34 aborts, the last \"peer abort "
          "epoch=153 class=2\""},
    {168, "never settled, seats at 600/600/600, digests from 32, inputs from 32, repairs asked 5 announced 0, 24 "
          "aborts, the last \"peer abort epoch=65 class=1\""},
    {169, "never settled, seats at 600/600/600, digests from 245, inputs from 245, 45 aborts, the last \"peer "
          "abort epoch=162 class=2\""},
    {171, "never settled, seats at 600/600/600, digests from 375, inputs from 375, repairs asked 4 announced 0, "
          "45 aborts, the last \"peer abort epoch=216 class=1\""},
    {172, "never settled, seats at 600/600/600, digests from 93, inputs from 93, repairs asked 2 announced 0, 52 "
          "aborts, the last \"peer abort epoch=168 class=1\""},
    {173, "never settled, seats at 600/600/600, digests from 49, inputs from 49, repairs asked 1 announced 0, 17 "
          "aborts, the last \"peer abort epoch=40 class=1\""},
    {174, "never settled, seats at 600/600/600, digests from 44, inputs from 44, repairs asked 2 announced 0, 31 "
          "aborts, the last \"peer abort epoch=90 class=2\""},
    {175, "never settled, seats at 474/459/498, digests from 218, inputs from 315, repairs asked 26 announced 2, "
          "127 aborts, the last \"peer abort epoch=408 class=1\""},
    {176, "never settled, seats at 600/600/600, digests from 55, inputs from 55, 56 aborts, the last \"peer abort "
          "epoch=290 class=2\""},
    {177, "a fork repair with no fault injected, repairs asked 1 announced 0, 386 aborts, the last \"tie-break "
          "yield (dual initiation)\""},
    {179, "never settled, seats at 600/600/600, digests from 283, inputs from 283, repairs asked 3 announced 0, "
          "21 aborts, the last \"peer abort epoch=176 class=1\""},
    {180, "never settled, seats at 600/600/600, digests from 161, inputs from 161, repairs asked 1 announced 0, "
          "11 aborts, the last \"MEDIA-KF delta base differs\""},
    {181, "never settled, seats at 577/579/493, digests from 132, inputs from 132, repairs asked 49 announced 0, "
          "134 aborts, the last \"peer abort epoch=384 class=1\""},
    {182, "never settled, seats at 600/600/600, digests from 252, inputs from 252, repairs asked 3 announced 0, "
          "152 aborts, the last \"peer abort epoch=584 class=1\""},
    {184, "never settled, seats at 287/351/293, digests from 52, inputs from 52, repairs asked 2 announced 0, 15 "
          "aborts, the last \"peer abort epoch=72 class=1\""},
    {185, "never settled, seats at 600/600/600, digests from 46, inputs from 46, repairs asked 6 announced 10, 23 "
          "aborts, the last \"baseline core mismatch local=58508714 peer=b85e9697\""},
    {186, "never settled, seats at 600/600/600, digests from 84, inputs from 84, repairs asked 2 announced 0, 394 "
          "aborts, the last \"peer abort epoch=888 class=1\""},
    {188, "never settled, seats at 463/351/315, digests from 312, inputs from 312, repairs asked 2 announced 3, "
          "3177 aborts, the last \"peer follow NACK load=320\""},
    {189, "never settled, seats at 600/600/600, digests from 379, inputs from 379, repairs asked 2 announced 0, "
          "98 aborts, the last \"peer abort epoch=232 class=1\""},
    {190, "never settled, seats at 92/69/600, digests from 31, inputs from 31, 1289 aborts, the last \"peer "
          "follow NACK load=30 (peer tip=68 ahead)\""},
    {191, "a fork repair with no fault injected, repairs asked 1 announced 3, 62 aborts, the last \"tie-break "
          "yield (dual initiation)\""},
    {193, "never settled, seats at 600/225/201, digests from 198, inputs from 198, 3474 aborts, the last "
          "\"tie-break yield (dual initiation)\""},
    {194, "never settled, seats at 600/600/600, digests from 349, inputs from 349, repairs asked 2 announced 3, "
          "385 aborts, the last \"MEDIA-KF delta base differs\""},
    {195, "never settled, seats at 600/600/600, digests from 52, inputs from 52, repairs asked 6 announced 6, 32 "
          "aborts, the last \"MEDIA-KF delta base differs\""},
    {197, "never settled, seats at 600/600/600, digests from 344, inputs from 344, repairs asked 4 announced 5, "
          "37 aborts, the last \"verify timeout (peer POST missing)\""},
    {198, "never settled, seats at 600/600/600, digests from 30, inputs from 30, repairs asked 6 announced 0, 44 "
          "aborts, the last \"peer abort epoch=104 class=1\""},
    {199, "never settled, seats at 600/600/600, digests from 384, inputs from 384, 68 aborts, the last \"peer "
          "abort epoch=224 class=0\""},
    {200, "never settled, seats at 600/600/600, digests from 198, inputs from 198, repairs asked 3 announced 0, "
          "57 aborts, the last \"peer abort epoch=128 class=1\""},
};


// ThreeSeatsBottleneck: 167 of 200 seeds fail: 150 never settled, 13 a fork repair with no fault injected, 2 inputs
// differ, 2 digests differ. The layer's last abort in most of them: "peer abort epoch=N class=N" (87); "tie-break
// yield (dual initiation)" (19); "MEDIA-KF delta base differs" (16); "verify timeout (peer POST missing)" (8).
// 4 of the 33 seeds of 1-200 that pass.
const uint64_t kThreeSeatsBottleneckRows[] = {
    2, 38, 107, 163,
};

const OpenSeed kThreeSeatsBottleneckOpen[] = {
    {1, "never settled, seats at 345/600/476, digests from 97, inputs from 97, repairs asked 6 announced 2, queue "
        "drops 9, 51 aborts, the last \"peer abort epoch=161 class=1\""},
    {3, "never settled, seats at 168/600/133, digests from 126, inputs from 126, 4489 aborts, the last \"peer "
        "abort epoch=5992 class=1\""},
    {4, "never settled, seats at 377/517/525, digests from 168, inputs from 168, repairs asked 28 announced 0, "
        "queue drops 438, 103 aborts, the last \"peer abort epoch=264 class=1\""},
    {6, "inputs differ from tick 163, digests from 163, repairs asked 2 announced 6, 43 aborts, the last "
        "\"tie-break yield (dual initiation)\""},
    {7, "never settled, seats at 154/129/185, digests from 104, inputs from 104, 3047 aborts, the last \"peer "
        "follow NACK load=96 (peer tip=153 ahead)\""},
    {8, "never settled, seats at 600/600/600, digests from 222, inputs from 222, repairs asked 2 announced 0, 683 "
        "aborts, the last \"peer abort epoch=1400 class=1\""},
    {9, "never settled, seats at 600/600/600, digests from 366, inputs from 366, 62 aborts, the last \"baseline "
        "core mismatch local=d86b157b peer=18232b87\""},
    {10, "never settled, seats at 176/307/475, digests from 144, inputs from 159, repairs asked 1 announced 2, "
         "138 aborts, the last \"peer abort epoch=513 class=1\""},
    {11, "never settled, seats at 245/187/600, digests from 186, inputs from 186, 5000 aborts, the last \"peer "
         "abort epoch=8072 class=1\""},
    {13, "never settled, seats at 346/354/353, digests from 143, inputs from 143, repairs asked 2 announced 0, 20 "
         "aborts, the last \"peer abort epoch=112 class=1\""},
    {14, "never settled, seats at 600/600/600, digests from 67, inputs from 67, repairs asked 2 announced 2, 15 "
         "aborts, the last \"MEDIA-KF delta base differs\""},
    {15, "never settled, seats at 600/600/600, digests from 377, inputs from 377, 38 aborts, the last \"peer "
         "abort epoch=152 class=2\""},
    {16, "never settled, seats at 600/600/600, digests from 367, inputs from 367, repairs asked 3 announced 0, "
         "queue drops 769, 61 aborts, the last \"peer abort epoch=200 class=1\""},
    {17, "never settled, seats at 413/453/503, digests from 40, inputs from 181, repairs asked 3 announced 1, 255 "
         "aborts, the last \"peer abort epoch=888 class=1\""},
    {18, "never settled, seats at 600/600/600, digests from 145, inputs from 145, repairs asked 3 announced 0, "
         "queue drops 7339, 45 aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {19, "never settled, seats at 600/600/600, digests from 145, inputs from 145, repairs asked 2 announced 0, 60 "
         "aborts, the last \"baseline core mismatch local=ad8bab20 peer=cf954534\""},
    {20, "never settled, seats at 600/600/600, digests from 252, inputs from 252, repairs asked 2 announced 0, 39 "
         "aborts, the last \"MEDIA-KF delta base differs\""},
    {22, "never settled, seats at 600/600/600, digests from 382, inputs from 382, repairs asked 1 announced 1, 56 "
         "aborts, the last \"peer abort epoch=200 class=1\""},
    {23, "a fork repair with no fault injected, digests from 45, repairs asked 2 announced 3, 124 aborts, the "
         "last \"peer abort epoch=416 class=1\""},
    {24, "never settled, seats at 323/343/345, digests from 216, inputs from 216, repairs asked 2 announced 0, "
         "160 aborts, the last \"tie-break yield (dual initiation)\""},
    {25, "never settled, seats at 600/600/600, digests from 37, inputs from 37, repairs asked 6 announced 0, "
         "queue drops 2503, 44 aborts, the last \"peer abort epoch=104 class=1\""},
    {26, "never settled, seats at 600/600/600, digests from 46, inputs from 107, repairs asked 1 announced 2, 40 "
         "aborts, the last \"MEDIA-KF delta base differs\""},
    {28, "never settled, seats at 600/600/600, digests from 41, inputs from 370, 62 aborts, the last \"peer abort "
         "epoch=232 class=1\""},
    {29, "never settled, seats at 600/600/600, digests from 39, inputs from 265, repairs asked 3 announced 0, 369 "
         "aborts, the last \"peer abort epoch=1304 class=1\""},
    {31, "never settled, seats at 600/600/600, digests from 106, inputs from 106, repairs asked 4 announced 0, "
         "queue drops 3873, 34 aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {32, "never settled, seats at 177/143/600, digests from 149, inputs from 149, repairs asked 1 announced 0, 9 "
         "aborts, the last \"peer abort epoch=56 class=1\""},
    {33, "never settled, seats at 165/165/176, digests from 33, inputs from 33, repairs asked 1 announced 0, 25 "
         "aborts, the last \"baseline core mismatch local=996df404 peer=a9c2f877\""},
    {34, "never settled, seats at 348/361/389, digests from 240, inputs from 240, repairs asked 3 announced 0, 46 "
         "aborts, the last \"peer abort epoch=128 class=1\""},
    {35, "never settled, seats at 600/600/600, digests from 200, inputs from 200, repairs asked 1 announced 0, 40 "
         "aborts, the last \"peer abort epoch=162 class=2\""},
    {39, "never settled, seats at 222/170/600, digests from 51, inputs from 126, 4474 aborts, the last "
         "\"tie-break yield (dual initiation)\""},
    {41, "a fork repair with no fault injected, repairs asked 2 announced 3, 35 aborts, the last \"tie-break "
         "yield (dual initiation)\""},
    {42, "never settled, seats at 600/600/600, digests from 409, inputs from 409, repairs asked 3 announced 5, 31 "
         "aborts, the last \"MEDIA-KF delta base differs\""},
    {43, "never settled, seats at 600/600/600, digests from 10, inputs from 10, 21 aborts, the last \"peer abort "
         "epoch=104 class=1\""},
    {44, "never settled, seats at 600/600/600, digests from 93, inputs from 93, repairs asked 2 announced 0, 28 "
         "aborts, the last \"peer abort epoch=80 class=1\""},
    {45, "never settled, seats at 600/600/600, digests from 364, inputs from 364, 53 aborts, the last \"peer "
         "follow NACK load=387\""},
    {46, "never settled, seats at 600/600/600, digests from 108, inputs from 108, 354 aborts, the last \"peer "
         "abort epoch=1728 class=2\""},
    {47, "never settled, seats at 401/427/439, digests from 142, inputs from 142, repairs asked 1 announced 0, 47 "
         "aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {48, "never settled, seats at 600/600/600, digests from 81, inputs from 81, repairs asked 2 announced 0, 19 "
         "aborts, the last \"peer follow NACK load=128\""},
    {50, "never settled, seats at 600/600/600, digests from 48, inputs from 48, repairs asked 10 announced 10, 28 "
         "aborts, the last \"peer abort epoch=104 class=1\""},
    {51, "never settled, seats at 600/600/600, digests from 183, inputs from 183, repairs asked 2 announced 2, 50 "
         "aborts, the last \"baseline core mismatch local=e7b23897 peer=1e421da7\""},
    {52, "never settled, seats at 600/600/600, digests from 175, inputs from 175, repairs asked 7 announced 2, "
         "queue drops 9263, 283 aborts, the last \"verify timeout (peer POST missing)\""},
    {53, "never settled, seats at 600/600/600, digests from 65, inputs from 65, repairs asked 2 announced 0, 26 "
         "aborts, the last \"peer abort epoch=48 class=1\""},
    {54, "never settled, seats at 600/600/600, digests from 60, inputs from 60, repairs asked 6 announced 8, 24 "
         "aborts, the last \"peer abort epoch=88 class=1\""},
    {55, "never settled, seats at 600/333/600, digests from 95, inputs from 95, repairs asked 28 announced 2, "
         "queue drops 16, 86 aborts, the last \"peer abort epoch=256 class=1\""},
    {56, "a fork repair with no fault injected, digests from 161, repairs asked 1 announced 3, 71 aborts, the "
         "last \"peer abort epoch=216 class=2\""},
    {57, "never settled, seats at 600/600/600, digests from 126, inputs from 126, repairs asked 3 announced 4, 44 "
         "aborts, the last \"baseline core mismatch local=ea29ae9f peer=5b235541\""},
    {58, "never settled, seats at 600/600/600, digests from 381, inputs from 381, repairs asked 2 announced 2, 40 "
         "aborts, the last \"MEDIA-KF delta base differs\""},
    {59, "never settled, seats at 432/476/430, digests from 141, inputs from 141, repairs asked 5 announced 5, "
         "queue drops 13, 40 aborts, the last \"peer abort epoch=80 class=1\""},
    {60, "never settled, seats at 97/95/65, digests from 62, inputs from 62, repairs asked 1 announced 0, 9 "
         "aborts, the last \"tie-break yield (dual initiation)\""},
    {61, "never settled, seats at 273/317/472, digests from 74, inputs from 74, repairs asked 3 announced 0, 31 "
         "aborts, the last \"peer abort epoch=88 class=1\""},
    {62, "never settled, seats at 115/60/600, digests from 16, inputs from 16, 4575 aborts, the last \"tie-break "
         "yield (dual initiation)\""},
    {63, "never settled, seats at 600/600/600, digests from 326, inputs from 326, repairs asked 3 announced 7, "
         "queue drops 175, 198 aborts, the last \"verify timeout (peer POST missing)\""},
    {64, "never settled, seats at 600/600/600, digests from 42, inputs from 216, repairs asked 3 announced 4, 49 "
         "aborts, the last \"peer abort epoch=160 class=2\""},
    {65, "never settled, seats at 600/600/600, digests from 45, inputs from 45, repairs asked 3 announced 0, 20 "
         "aborts, the last \"peer follow NACK load=80\""},
    {66, "never settled, seats at 600/600/600, digests from 47, inputs from 47, repairs asked 2 announced 0, 20 "
         "aborts, the last \"MEDIA-KF delta base differs\""},
    {67, "never settled, seats at 600/600/600, digests from 138, inputs from 138, repairs asked 2 announced 2, 43 "
         "aborts, the last \"baseline core mismatch local=8bc2339c peer=dac83f19\""},
    {69, "never settled, seats at 229/600/373, digests from 217, inputs from 217, repairs asked 2 announced 3, "
         "963 aborts, the last \"peer follow NACK load=288\""},
    {70, "never settled, seats at 600/600/600, digests from 247, inputs from 247, repairs asked 4 announced 0, "
         "queue drops 6366, 79 aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {72, "never settled, seats at 600/600/600, digests from 131, inputs from 131, repairs asked 3 announced 3, 23 "
         "aborts, the last \"peer abort epoch=88 class=1\""},
    {73, "never settled, seats at 600/600/600, digests from 283, inputs from 283, repairs asked 2 announced 0, 55 "
         "aborts, the last \"peer abort epoch=168 class=1\""},
    {74, "a fork repair with no fault injected, repairs asked 1 announced 3, 69 aborts, the last \"peer abort "
         "epoch=193 class=0\""},
    {75, "never settled, seats at 113/60/600, digests from 16, inputs from 16, 4437 aborts, the last \"tie-break "
         "yield (dual initiation)\""},
    {76, "never settled, seats at 209/209/211, digests from 56, inputs from 56, repairs asked 1 announced 0, 15 "
         "aborts, the last \"peer abort epoch=57 class=2\""},
    {77, "never settled, seats at 600/600/600, digests from 54, inputs from 54, 18 aborts, the last \"baseline "
         "core mismatch local=0be4eace peer=d0e1d80c\""},
    {78, "never settled, seats at 600/600/600, digests from 127, inputs from 127, repairs asked 6 announced 2, "
         "queue drops 2394, 36 aborts, the last \"peer abort epoch=120 class=1\""},
    {79, "never settled, seats at 600/600/600, digests from 207, inputs from 207, repairs asked 2 announced 0, 39 "
         "aborts, the last \"peer abort epoch=96 class=1\""},
    {80, "never settled, seats at 600/600/600, digests from 275, inputs from 275, repairs asked 4 announced 0, 71 "
         "aborts, the last \"peer abort epoch=160 class=1\""},
    {81, "a fork repair with no fault injected, repairs asked 1 announced 0, 46 aborts, the last \"tie-break "
         "yield (dual initiation)\""},
    {82, "never settled, seats at 600/600/600, digests from 253, inputs from 253, repairs asked 3 announced 0, "
         "queue drops 161, 36 aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {83, "never settled, seats at 600/600/600, digests from 336, inputs from 336, 79 aborts, the last \"baseline "
         "core mismatch local=4aae070f peer=04c69501\""},
    {84, "never settled, seats at 600/600/600, digests from 101, inputs from 101, repairs asked 3 announced 0, "
         "queue drops 5660, 28 aborts, the last \"peer abort epoch=82 class=0\""},
    {85, "never settled, seats at 600/600/600, digests from 215, inputs from 215, repairs asked 3 announced 0, 31 "
         "aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {86, "a fork repair with no fault injected, repairs asked 1 announced 3, 51 aborts, the last \"tie-break "
         "yield (dual initiation)\""},
    {87, "never settled, seats at 543/600/549, digests from 217, inputs from 217, repairs asked 27 announced 0, "
         "queue drops 10, 96 aborts, the last \"peer abort epoch=272 class=1\""},
    {88, "never settled, seats at 600/600/600, digests from 354, inputs from 354, repairs asked 3 announced 2, "
         "queue drops 2283, 39 aborts, the last \"verify timeout (peer POST missing)\""},
    {89, "never settled, seats at 600/600/600, digests from 116, inputs from 116, repairs asked 1 announced 0, 34 "
         "aborts, the last \"baseline core mismatch local=055171e7 peer=27cb1ff0\""},
    {90, "never settled, seats at 600/600/600, digests from 65, inputs from 65, repairs asked 6 announced 10, 177 "
         "aborts, the last \"MEDIA-KF delta base differs\""},
    {91, "never settled, seats at 193/150/600, digests from 144, inputs from 144, 4674 aborts, the last \"peer "
         "abort epoch=6248 class=1\""},
    {92, "never settled, seats at 134/78/600, digests from 37, inputs from 37, 4103 aborts, the last \"peer abort "
         "epoch=4288 class=1\""},
    {93, "never settled, seats at 110/80/76, digests from 82, inputs from 82, repairs asked 1 announced 0, 6 "
         "aborts, the last \"peer abort epoch=24 class=1\""},
    {94, "never settled, seats at 180/203/181, digests from 153, inputs from 153, 860 aborts, the last \"peer "
         "follow NACK load=142 (peer tip=180 ahead)\""},
    {95, "never settled, seats at 110/75/600, digests from 69, inputs from 69, 4067 aborts, the last \"tie-break "
         "yield (dual initiation)\""},
    {96, "never settled, seats at 225/228/228, digests from 46, inputs from 46, repairs asked 2 announced 0, 22 "
         "aborts, the last \"peer abort epoch=56 class=1\""},
    {97, "inputs differ from tick 328, digests from 328, repairs asked 2 announced 4, 32 aborts, the last "
         "\"MEDIA-KF delta base differs\""},
    {99, "never settled, seats at 600/600/600, digests from 191, inputs from 191, repairs asked 23 announced 2, "
         "queue drops 18, 65 aborts, the last \"verify timeout (peer POST missing)\""},
    {100, "never settled, seats at 600/600/600, digests from 192, inputs from 192, repairs asked 1 announced 0, "
          "2362 aborts, the last \"peer abort epoch=3920 class=2\""},
    {101, "never settled, seats at 378/334/600, digests from 314, inputs from 314, 4270 aborts, the last "
          "\"tie-break yield (dual initiation)\""},
    {103, "never settled, seats at 600/600/600, digests from 136, inputs from 136, repairs asked 12 announced 2, "
          "queue drops 483, 59 aborts, the last \"MEDIA-KF delta base differs\""},
    {104, "never settled, seats at 301/341/359, digests from 158, inputs from 158, repairs asked 2 announced 0, "
          "535 aborts, the last \"peer abort epoch=1496 class=1\""},
    {105, "never settled, seats at 600/600/600, digests from 172, inputs from 172, repairs asked 1 announced 1, "
          "18 aborts, the last \"peer abort epoch=96 class=1\""},
    {108, "never settled, seats at 600/600/600, digests from 169, inputs from 169, repairs asked 1 announced 2, "
          "65 aborts, the last \"peer abort epoch=185 class=2\""},
    {109, "never settled, seats at 600/600/600, digests from 383, inputs from 383, 35 aborts, the last \"peer "
          "follow NACK load=384 (peer tip=480 ahead)\""},
    {110, "never settled, seats at 108/69/547, digests from 63, inputs from 63, 4042 aborts, the last \"tie-break "
          "yield (dual initiation)\""},
    {111, "never settled, seats at 600/600/600, digests from 63, inputs from 63, repairs asked 1 announced 0, 41 "
          "aborts, the last \"peer abort epoch=96 class=1\""},
    {112, "never settled, seats at 600/600/600, digests from 72, inputs from 72, repairs asked 3 announced 2, 35 "
          "aborts, the last \"baseline core mismatch local=a2d0f1e2 peer=0ee24154\""},
    {113, "never settled, seats at 440/444/457, digests from 265, inputs from 265, repairs asked 4 announced 2, "
          "28 aborts, the last \"tie-break yield (dual initiation)\""},
    {114, "never settled, seats at 600/600/600, digests from 304, inputs from 304, repairs asked 4 announced 3, "
          "queue drops 11, 69 aborts, the last \"verify timeout (peer POST missing)\""},
    {115, "never settled, seats at 300/332/299, digests from 43, inputs from 43, repairs asked 2 announced 0, 32 "
          "aborts, the last \"peer abort epoch=112 class=1\""},
    {116, "a fork repair with no fault injected, repairs asked 1 announced 0, 92 aborts, the last \"peer abort "
          "epoch=274 class=1\""},
    {117, "never settled, seats at 457/600/457, digests from 46, inputs from 157, repairs asked 23 announced 0, "
          "queue drops 23, 76 aborts, the last \"peer abort epoch=216 class=2\""},
    {118, "never settled, seats at 600/600/600, digests from 292, inputs from 292, 66 aborts, the last \"peer "
          "abort epoch=274 class=1\""},
    {120, "never settled, seats at 600/600/600, digests from 50, inputs from 50, repairs asked 2 announced 0, 14 "
          "aborts, the last \"peer abort epoch=40 class=1\""},
    {121, "a fork repair with no fault injected, repairs asked 2 announced 6, 125 aborts, the last \"tie-break "
          "yield (dual initiation)\""},
    {122, "never settled, seats at 600/600/600, digests from 159, inputs from 159, 23 aborts, the last \"peer "
          "abort epoch=89 class=1\""},
    {123, "never settled, seats at 600/600/600, digests from 195, inputs from 195, 72 aborts, the last \"baseline "
          "core mismatch local=8f109aa9 peer=9f363460\""},
    {124, "a fork repair with no fault injected, digests from 385, repairs asked 3 announced 2, queue drops 1511, "
          "61 aborts, the last \"verify timeout (peer POST missing)\""},
    {125, "never settled, seats at 552/581/600, digests from 47, inputs from 246, repairs asked 23 announced 0, "
          "queue drops 8, 132 aborts, the last \"peer abort epoch=400 class=1\""},
    {126, "never settled, seats at 377/471/472, digests from 240, inputs from 240, repairs asked 1 announced 0, "
          "63 aborts, the last \"peer abort epoch=208 class=1\""},
    {128, "never settled, seats at 600/600/600, digests from 188, inputs from 188, repairs asked 1 announced 0, "
          "48 aborts, the last \"peer abort epoch=208 class=2\""},
    {129, "digests differ from tick 56, 32 aborts, the last \"peer abort epoch=161 class=0\""},
    {130, "never settled, seats at 600/600/600, digests from 61, inputs from 61, repairs asked 1 announced 2, 37 "
          "aborts, the last \"MEDIA-KF delta base differs\""},
    {131, "never settled, seats at 600/600/600, digests from 348, inputs from 348, repairs asked 1 announced 0, "
          "75 aborts, the last \"post core diverge local=b3e7fcd5 peer=957d8c2d\""},
    {132, "never settled, seats at 600/600/600, digests from 265, inputs from 265, repairs asked 2 announced 0, "
          "275 aborts, the last \"peer abort epoch=1296 class=1\""},
    {134, "never settled, seats at 600/600/600, digests from 277, inputs from 277, 317 aborts, the last \"peer "
          "abort epoch=1088 class=2\""},
    {135, "never settled, seats at 600/600/600, digests from 345, inputs from 345, repairs asked 1 announced 3, "
          "33 aborts, the last \"peer abort epoch=104 class=2\""},
    {136, "never settled, seats at 600/600/600, digests from 155, inputs from 155, repairs asked 4 announced 0, "
          "queue drops 149, 77 aborts, the last \"peer follow NACK load=160 (peer tip=166 ahead)\""},
    {137, "never settled, seats at 600/600/600, digests from 339, inputs from 339, 39 aborts, the last \"peer "
          "abort epoch=160 class=1\""},
    {139, "never settled, seats at 600/600/600, digests from 299, inputs from 299, repairs asked 2 announced 3, "
          "64 aborts, the last \"baseline core mismatch local=82f6c067 peer=2dbf9518\""},
    {141, "never settled, seats at 600/600/600, digests from 89, inputs from 89, repairs asked 22 announced 0, "
          "queue drops 25, 35 aborts, the last \"peer abort epoch=112 class=1\""},
    {142, "never settled, seats at 600/233/297, digests from 194, inputs from 194, repairs asked 2 announced 0, "
          "3649 aborts, the last \"peer follow NACK load=208\""},
    {143, "never settled, seats at 600/121/97, digests from 84, inputs from 84, 4266 aborts, the last \"peer "
          "abort epoch=4729 class=1\""},
    {144, "never settled, seats at 245/157/153, digests from 47, inputs from 186, 913 aborts, the last \"peer "
          "follow NACK load=176\""},
    {145, "a fork repair with no fault injected, repairs asked 2 announced 0, 40 aborts, the last \"peer abort "
          "epoch=152 class=1\""},
    {146, "never settled, seats at 600/600/600, digests from 197, inputs from 197, repairs asked 1 announced 2, "
          "30 aborts, the last \"MEDIA-KF delta base differs\""},
    {147, "never settled, seats at 600/600/600, digests from 400, inputs from 400, 53 aborts, the last \"peer "
          "follow NACK load=391 (peer tip=406 ahead)\""},
    {149, "never settled, seats at 600/600/600, digests from 141, inputs from 141, repairs asked 3 announced 4, "
          "44 aborts, the last \"MEDIA-KF delta base differs\""},
    {150, "never settled, seats at 600/600/600, digests from 400, inputs from 400, repairs asked 4 announced 7, "
          "331 aborts, the last \"MEDIA-KF delta base differs\""},
    {151, "never settled, seats at 600/600/600, digests from 193, inputs from 193, repairs asked 4 announced 6, "
          "355 aborts, the last \"peer abort epoch=1352 class=0\""},
    {152, "never settled, seats at 284/253/600, digests from 57, inputs from 251, 4078 aborts, the last "
          "\"tie-break yield (dual initiation)\""},
    {153, "a fork repair with no fault injected, repairs asked 1 announced 3, 26 aborts, the last \"peer abort "
          "epoch=112 class=1\""},
    {154, "never settled, seats at 600/600/600, digests from 47, inputs from 363, repairs asked 1 announced 0, 68 "
          "aborts, the last \"peer abort epoch=248 class=1\""},
    {155, "never settled, seats at 600/600/600, digests from 43, inputs from 176, repairs asked 4 announced 6, 40 "
          "aborts, the last \"baseline core mismatch local=329a1509 peer=ac3052b6\""},
    {156, "never settled, seats at 600/600/600, digests from 245, inputs from 245, repairs asked 1 announced 3, "
          "41 aborts, the last \"peer abort epoch=130 class=2\""},
    {157, "never settled, seats at 126/78/600, digests from 34, inputs from 34, 3940 aborts, the last \"peer "
          "abort epoch=4256 class=1\""},
    {158, "a fork repair with no fault injected, repairs asked 1 announced 3, 19 aborts, the last \"peer abort "
          "epoch=130 class=0\""},
    {159, "never settled, seats at 266/269/277, digests from 98, inputs from 98, repairs asked 3 announced 0, 11 "
          "aborts, the last \"peer abort epoch=56 class=1\""},
    {161, "never settled, seats at 600/600/600, digests from 49, inputs from 235, repairs asked 3 announced 3, 36 "
          "aborts, the last \"peer abort epoch=120 class=1\""},
    {162, "never settled, seats at 600/600/600, digests from 44, inputs from 44, repairs asked 3 announced 0, "
          "queue drops 198, 26 aborts, the last \"peer abort epoch=80 class=1\""},
    {164, "never settled, seats at 600/600/600, digests from 49, inputs from 49, 14 aborts, the last \"peer abort "
          "epoch=33 class=1\""},
    {166, "never settled, seats at 600/600/600, digests from 331, inputs from 331, repairs asked 49 announced 0, "
          "53 aborts, the last \"baseline core mismatch local=8b427084 peer=7a8d4211\""},
    {167, "never settled, seats at 600/600/600, digests from 364, inputs from 364, repairs asked 6 announced 0, "
          "queue drops 6951, 124 aborts, the last \"peer abort epoch=328 class=1\""},
    {168, "never settled, seats at 104/77/600, digests from 73, inputs from 73, 4592 aborts, the last \"tie-break "
          "yield (dual initiation)\""},
    {170, "digests differ from tick 39, 37 aborts, the last \"peer abort epoch=185 class=1\""},
    {171, "never settled, seats at 600/600/600, digests from 382, inputs from 382, repairs asked 3 announced 2, "
          "queue drops 12004, 65 aborts, the last \"verify timeout (peer POST missing)\""},
    {172, "never settled, seats at 600/600/600, digests from 353, inputs from 401, repairs asked 1 announced 3, "
          "66 aborts, the last \"peer abort epoch=184 class=0\""},
    {173, "never settled, seats at 600/600/600, digests from 44, inputs from 103, repairs asked 3 announced 4, 33 "
          "aborts, the last \"peer abort epoch=96 class=2\""},
    {174, "never settled, seats at 600/600/600, digests from 144, inputs from 144, repairs asked 1 announced 0, "
          "44 aborts, the last \"peer abort epoch=144 class=1\""},
    {175, "never settled, seats at 600/600/600, digests from 56, inputs from 56, repairs asked 2 announced 0, 81 "
          "aborts, the last \"peer abort epoch=208 class=1\""},
    {176, "never settled, seats at 600/600/600, digests from 55, inputs from 55, repairs asked 6 announced 2, "
          "queue drops 1240, 36 aborts, the last \"peer follow NACK load=212 (peer tip=272 ahead)\""},
    {177, "never settled, seats at 600/600/600, digests from 181, inputs from 181, repairs asked 6 announced 4, "
          "43 aborts, the last \"peer abort epoch=136 class=1\""},
    {178, "a fork repair with no fault injected, repairs asked 2 announced 0, 61 aborts, the last \"peer follow "
          "NACK load=400 (peer tip=432 ahead)\""},
    {179, "never settled, seats at 600/600/600, digests from 189, inputs from 256, repairs asked 2 announced 4, "
          "queue drops 5371, 40 aborts, the last \"verify timeout (peer POST missing)\""},
    {181, "never settled, seats at 600/600/600, digests from 102, inputs from 102, repairs asked 3 announced 0, "
          "27 aborts, the last \"peer abort epoch=80 class=1\""},
    {182, "never settled, seats at 177/600/600, digests from 112, inputs from 130, repairs asked 1 announced 2, "
          "25 aborts, the last \"tie-break yield (dual initiation)\""},
    {185, "never settled, seats at 145/209/161, digests from 46, inputs from 46, repairs asked 1 announced 0, 16 "
          "aborts, the last \"tie-break yield (dual initiation)\""},
    {186, "never settled, seats at 600/600/600, digests from 400, inputs from 400, repairs asked 4 announced 0, "
          "queue drops 9, 47 aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {188, "never settled, seats at 600/600/600, digests from 61, inputs from 61, repairs asked 1 announced 0, 25 "
          "aborts, the last \"peer abort epoch=48 class=1\""},
    {189, "never settled, seats at 600/600/600, digests from 272, inputs from 333, repairs asked 3 announced 2, "
          "30 aborts, the last \"baseline core mismatch local=38feca14 peer=e2cb1c57\""},
    {191, "never settled, seats at 600/600/600, digests from 400, inputs from 400, repairs asked 23 announced 6, "
          "queue drops 10, 91 aborts, the last \"peer abort epoch=264 class=1\""},
    {193, "never settled, seats at 158/84/600, digests from 72, inputs from 72, 4133 aborts, the last \"tie-break "
          "yield (dual initiation)\""},
    {194, "never settled, seats at 600/600/600, digests from 126, inputs from 126, repairs asked 6 announced 10, "
          "21 aborts, the last \"MEDIA-KF delta base differs\""},
    {195, "never settled, seats at 600/600/600, digests from 52, inputs from 52, repairs asked 2 announced 3, 46 "
          "aborts, the last \"peer abort epoch=170 class=2\""},
    {196, "never settled, seats at 600/600/600, digests from 46, inputs from 147, repairs asked 1 announced 0, "
          "169 aborts, the last \"peer abort epoch=577 class=2\""},
    {197, "never settled, seats at 600/600/600, digests from 261, inputs from 261, repairs asked 3 announced 2, "
          "32 aborts, the last \"MEDIA-KF delta base differs\""},
    {198, "never settled, seats at 600/600/600, digests from 77, inputs from 77, 549 aborts, the last \"peer "
          "abort epoch=1136 class=1\""},
    {199, "never settled, seats at 600/600/141, digests from 43, inputs from 43, 780 aborts, the last \"peer "
          "follow NACK load=48\""},
    {200, "never settled, seats at 600/600/600, digests from 136, inputs from 136, repairs asked 4 announced 6, "
          "26 aborts, the last \"MEDIA-KF delta base differs\""},
};


// ThreeSeatsFault: 157 of 200 seeds fail: 151 never settled, 4 digests differ, 2 inputs differ. The layer's last
// abort in most of them: "peer abort epoch=N class=N" (85); "tie-break yield (dual initiation)" (18); "peer follow
// NACK load=N (peer tip=N ahead)" (12); "verify timeout (peer POST missing)" (12).
// 6 of the 43 seeds of 1-200 that pass.
const uint64_t kThreeSeatsFaultRows[] = {
    2, 52, 84, 131, 150, 172,
};

const OpenSeed kThreeSeatsFaultOpen[] = {
    {1, "never settled, seats at 600/600/600, digests from 77, inputs from 77, fault seat 0 tick 180, 19 aborts, "
        "the last \"peer abort epoch=80 class=1\""},
    {3, "never settled, seats at 600/600/600, digests from 77, inputs from 77, fault seat 0 tick 183, repairs "
        "asked 1 announced 2, 54 aborts, the last \"MEDIA-KF delta base differs\""},
    {4, "never settled, seats at 600/600/600, digests from 77, inputs from 97, fault seat 0 tick 155, repairs "
        "asked 1 announced 2, 23 aborts, the last \"peer abort epoch=88 class=2\""},
    {6, "never settled, seats at 166/285/97, digests from 95, inputs from 95, fault seat 2 tick 104, 4496 aborts, "
        "the last \"tie-break yield (dual initiation)\""},
    {7, "never settled, seats at 600/600/600, digests from 155, inputs from 155, fault seat 0 tick 117, 407 "
        "aborts, the last \"peer abort epoch=1184 class=0\""},
    {8, "never settled, seats at 600/600/600, digests from 162, inputs from 162, fault seat 1 tick 149, repairs "
        "asked 3 announced 0, 720 aborts, the last \"peer abort epoch=1480 class=1\""},
    {9, "never settled, seats at 600/600/600, digests from 108, inputs from 108, fault seat 0 tick 156, repairs "
        "asked 3 announced 0, 74 aborts, the last \"peer abort epoch=200 class=1\""},
    {10, "never settled, seats at 241/253/253, digests from 128, inputs from 128, fault seat 0 tick 182, repairs "
         "asked 2 announced 0, 35 aborts, the last \"peer abort epoch=88 class=1\""},
    {11, "never settled, seats at 600/600/600, digests from 400, inputs from 400, fault seat 0 tick 166, 31 "
         "aborts, the last \"peer follow NACK load=412 (peer tip=592 ahead)\""},
    {13, "never settled, seats at 600/600/600, digests from 335, inputs from 335, fault seat 2 tick 122, repairs "
         "asked 1 announced 2, 60 aborts, the last \"verify timeout (peer POST missing)\""},
    {15, "never settled, seats at 600/600/600, digests from 109, inputs from 192, fault seat 2 tick 197, repairs "
         "asked 2 announced 1, 32 aborts, the last \"peer abort epoch=144 class=2\""},
    {16, "never settled, seats at 600/600/600, digests from 100, inputs from 100, fault seat 2 tick 169, repairs "
         "asked 2 announced 5, 33 aborts, the last \"peer abort epoch=130 class=2\""},
    {17, "never settled, seats at 600/600/600, digests from 380, inputs from 380, fault seat 0 tick 186, 180 "
         "aborts, the last \"peer abort epoch=609 class=1\""},
    {18, "never settled, seats at 600/600/600, digests from 79, inputs from 79, fault seat 1 tick 122, repairs "
         "asked 45 announced 2, 140 aborts, the last \"baseline core mismatch local=a99c4224 peer=295fc47e\""},
    {19, "never settled, seats at 600/600/600, digests from 131, inputs from 131, fault seat 2 tick 166, repairs "
         "asked 5 announced 0, 48 aborts, the last \"peer abort epoch=144 class=1\""},
    {20, "never settled, seats at 157/131/131, digests from 133, inputs from 133, fault seat 1 tick 190, repairs "
         "asked 1 announced 0, 12 aborts, the last \"peer abort epoch=56 class=1\""},
    {21, "never settled, seats at 600/600/600, digests from 247, inputs from 247, fault seat 0 tick 140, repairs "
         "asked 3 announced 0, 55 aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {22, "never settled, seats at 600/600/600, digests from 382, inputs from 382, fault seat 2 tick 153, repairs "
         "asked 3 announced 2, 80 aborts, the last \"verify timeout (peer POST missing)\""},
    {23, "never settled, seats at 600/600/600, digests from 159, inputs from 159, fault seat 0 tick 146, repairs "
         "asked 2 announced 3, 34 aborts, the last \"peer abort epoch=128 class=1\""},
    {24, "never settled, seats at 600/600/600, digests from 188, inputs from 188, fault seat 2 tick 124, repairs "
         "asked 6 announced 4, 38 aborts, the last \"baseline core mismatch local=07c0e396 peer=d57a925e\""},
    {25, "never settled, seats at 600/600/600, digests from 134, inputs from 134, fault seat 2 tick 103, repairs "
         "asked 5 announced 2, 48 aborts, the last \"peer follow NACK load=275 (peer tip=352 ahead)\""},
    {26, "never settled, seats at 249/223/363, digests from 206, inputs from 206, fault seat 0 tick 146, 4213 "
         "aborts, the last \"peer abort epoch=5120 class=1\""},
    {27, "digests differ from tick 343, fault seat 0 tick 115, repairs asked 1 announced 0, 18 aborts, the last "
         "\"peer abort epoch=216 class=1\""},
    {29, "never settled, seats at 600/600/600, digests from 119, inputs from 119, fault seat 2 tick 154, repairs "
         "asked 4 announced 0, 42 aborts, the last \"peer abort epoch=114 class=2\""},
    {30, "inputs differ from tick 400, digests from 400, fault seat 2 tick 132, repairs asked 1 announced 0, 58 "
         "aborts, the last \"peer abort epoch=224 class=2\""},
    {31, "never settled, seats at 600/600/600, digests from 93, inputs from 93, fault seat 0 tick 131, 2464 "
         "aborts, the last \"peer abort epoch=7088 class=2\""},
    {32, "never settled, seats at 600/600/600, digests from 162, inputs from 162, fault seat 1 tick 107, repairs "
         "asked 5 announced 0, 35 aborts, the last \"peer abort epoch=138 class=2\""},
    {33, "inputs differ from tick 330, digests from 330, fault seat 2 tick 120, 240 aborts, the last \"peer abort "
         "epoch=1168 class=2\""},
    {34, "digests differ from tick 209, fault seat 2 tick 155, 840 aborts, the last \"tie-break yield (dual "
         "initiation)\""},
    {35, "never settled, seats at 600/600/600, digests from 334, inputs from 334, fault seat 2 tick 181, repairs "
         "asked 2 announced 0, 33 aborts, the last \"post core diverge local=beabff44 peer=27b7750f\""},
    {36, "never settled, seats at 225/169/215, digests from 112, inputs from 112, fault seat 0 tick 101, repairs "
         "asked 2 announced 0, 18 aborts, the last \"tie-break yield (dual initiation)\""},
    {37, "never settled, seats at 600/600/600, digests from 79, inputs from 79, fault seat 0 tick 131, repairs "
         "asked 2 announced 2, 26 aborts, the last \"peer follow NACK load=160 (peer tip=168 ahead)\""},
    {38, "never settled, seats at 537/353/321, digests from 306, inputs from 306, fault seat 2 tick 115, 3607 "
         "aborts, the last \"tie-break yield (dual initiation)\""},
    {39, "never settled, seats at 600/600/600, digests from 360, inputs from 360, fault seat 1 tick 197, repairs "
         "asked 20 announced 2, 116 aborts, the last \"verify timeout (peer POST missing)\""},
    {40, "never settled, seats at 600/600/600, digests from 289, inputs from 289, fault seat 2 tick 130, repairs "
         "asked 4 announced 0, 83 aborts, the last \"peer abort epoch=256 class=1\""},
    {41, "never settled, seats at 600/600/600, digests from 159, inputs from 159, fault seat 2 tick 191, repairs "
         "asked 3 announced 4, 40 aborts, the last \"MEDIA-KF delta base differs\""},
    {42, "never settled, seats at 272/272/304, digests from 139, inputs from 139, fault seat 2 tick 129, repairs "
         "asked 3 announced 0, 25 aborts, the last \"peer abort epoch=104 class=1\""},
    {43, "never settled, seats at 600/600/600, digests from 347, inputs from 347, fault seat 1 tick 155, 302 "
         "aborts, the last \"peer abort epoch=1002 class=0\""},
    {44, "never settled, seats at 600/600/600, digests from 50, inputs from 50, fault seat 0 tick 126, repairs "
         "asked 3 announced 0, 27 aborts, the last \"peer abort epoch=48 class=1\""},
    {45, "never settled, seats at 600/600/600, digests from 112, inputs from 112, fault seat 2 tick 162, repairs "
         "asked 6 announced 8, 123 aborts, the last \"MEDIA-KF delta base differs\""},
    {47, "never settled, seats at 600/600/360, digests from 55, inputs from 142, fault seat 0 tick 189, repairs "
         "asked 5 announced 6, 25 aborts, the last \"peer abort epoch=89 class=2\""},
    {48, "never settled, seats at 600/600/600, digests from 286, inputs from 286, fault seat 1 tick 188, 39 "
         "aborts, the last \"peer follow NACK load=408\""},
    {50, "never settled, seats at 600/600/600, digests from 48, inputs from 48, fault seat 1 tick 192, repairs "
         "asked 2 announced 4, 18 aborts, the last \"peer follow NACK load=272 (peer tip=320 ahead)\""},
    {51, "never settled, seats at 600/600/600, digests from 234, inputs from 234, fault seat 0 tick 126, 159 "
         "aborts, the last \"peer abort epoch=930 class=1\""},
    {53, "never settled, seats at 600/600/600, digests from 80, inputs from 80, fault seat 0 tick 154, repairs "
         "asked 4 announced 4, 34 aborts, the last \"peer abort epoch=128 class=1\""},
    {55, "never settled, seats at 600/600/600, digests from 95, inputs from 95, fault seat 1 tick 106, repairs "
         "asked 1 announced 0, 22 aborts, the last \"peer abort epoch=56 class=1\""},
    {56, "never settled, seats at 600/600/600, digests from 313, inputs from 313, fault seat 1 tick 110, 18 "
         "aborts, the last \"peer abort epoch=89 class=0\""},
    {57, "never settled, seats at 600/600/600, digests from 75, inputs from 75, fault seat 2 tick 101, repairs "
         "asked 4 announced 4, 51 aborts, the last \"MEDIA-KF delta base differs\""},
    {58, "never settled, seats at 303/307/306, digests from 39, inputs from 39, fault seat 0 tick 123, repairs "
         "asked 6 announced 10, 20 aborts, the last \"MEDIA-KF delta base differs\""},
    {59, "never settled, seats at 600/600/600, digests from 47, inputs from 258, fault seat 0 tick 164, repairs "
         "asked 2 announced 0, 63 aborts, the last \"peer abort epoch=160 class=1\""},
    {62, "never settled, seats at 600/600/600, digests from 85, inputs from 85, fault seat 1 tick 162, repairs "
         "asked 3 announced 3, 36 aborts, the last \"peer abort epoch=144 class=1\""},
    {63, "never settled, seats at 600/600/600, digests from 326, inputs from 326, fault seat 2 tick 144, repairs "
         "asked 1 announced 2, 29 aborts, the last \"peer follow NACK load=352 (peer tip=368 ahead)\""},
    {64, "digests differ from tick 335, fault seat 0 tick 138, repairs asked 1 announced 2, 34 aborts, the last "
         "\"peer abort epoch=170 class=1\""},
    {65, "never settled, seats at 600/600/600, digests from 174, inputs from 174, fault seat 0 tick 154, repairs "
         "asked 5 announced 8, 33 aborts, the last \"verify timeout (peer POST missing)\""},
    {66, "never settled, seats at 600/600/600, digests from 110, inputs from 110, fault seat 2 tick 123, repairs "
         "asked 2 announced 2, 25 aborts, the last \"peer follow NACK load=256 (peer tip=292 ahead)\""},
    {67, "never settled, seats at 600/600/600, digests from 250, inputs from 250, fault seat 1 tick 111, repairs "
         "asked 4 announced 2, 40 aborts, the last \"peer abort epoch=160 class=1\""},
    {68, "never settled, seats at 600/600/600, digests from 293, inputs from 293, fault seat 1 tick 117, repairs "
         "asked 2 announced 0, 49 aborts, the last \"peer abort epoch=224 class=1\""},
    {69, "never settled, seats at 600/600/600, digests from 203, inputs from 203, fault seat 1 tick 114, repairs "
         "asked 1 announced 2, 38 aborts, the last \"baseline core mismatch local=648f1dc8 peer=ce20136f\""},
    {71, "never settled, seats at 600/600/600, digests from 111, inputs from 111, fault seat 1 tick 179, repairs "
         "asked 5 announced 2, 39 aborts, the last \"peer abort epoch=128 class=1\""},
    {72, "never settled, seats at 600/600/600, digests from 86, inputs from 86, fault seat 0 tick 128, repairs "
         "asked 4 announced 0, 30 aborts, the last \"peer abort epoch=72 class=1\""},
    {74, "never settled, seats at 406/322/600, digests from 278, inputs from 278, fault seat 0 tick 114, repairs "
         "asked 1 announced 3, 4229 aborts, the last \"tie-break yield (dual initiation)\""},
    {75, "never settled, seats at 323/263/600, digests from 255, inputs from 255, fault seat 2 tick 197, repairs "
         "asked 1 announced 0, 4442 aborts, the last \"tie-break yield (dual initiation)\""},
    {76, "never settled, seats at 600/600/600, digests from 128, inputs from 128, fault seat 1 tick 197, repairs "
         "asked 2 announced 0, 33 aborts, the last \"baseline core mismatch local=9f782828 peer=da51421f\""},
    {77, "never settled, seats at 600/600/600, digests from 43, inputs from 43, fault seat 2 tick 117, repairs "
         "asked 2 announced 2, 14 aborts, the last \"MEDIA-KF delta base differs\""},
    {79, "never settled, seats at 600/600/600, digests from 63, inputs from 63, fault seat 0 tick 101, 33 aborts, "
         "the last \"peer abort epoch=72 class=2\""},
    {80, "never settled, seats at 425/600/457, digests from 348, inputs from 348, fault seat 2 tick 121, repairs "
         "asked 3 announced 0, 60 aborts, the last \"baseline core mismatch local=92b41c11 peer=305bc21c\""},
    {81, "never settled, seats at 600/600/600, digests from 54, inputs from 54, fault seat 1 tick 162, repairs "
         "asked 2 announced 1, 15 aborts, the last \"peer abort epoch=64 class=1\""},
    {82, "never settled, seats at 176/230/329, digests from 144, inputs from 151, fault seat 0 tick 176, repairs "
         "asked 1 announced 2, 84 aborts, the last \"peer abort epoch=337 class=1\""},
    {83, "never settled, seats at 180/145/600, digests from 140, inputs from 140, fault seat 2 tick 108, 4323 "
         "aborts, the last \"tie-break yield (dual initiation)\""},
    {85, "never settled, seats at 380/380/373, digests from 215, inputs from 215, fault seat 2 tick 130, repairs "
         "asked 3 announced 2, 349 aborts, the last \"tie-break yield (dual initiation)\""},
    {87, "never settled, seats at 600/600/600, digests from 145, inputs from 143, fault seat 2 tick 129, repairs "
         "asked 2 announced 0, 65 aborts, the last \"peer abort epoch=224 class=1\""},
    {88, "never settled, seats at 600/600/600, digests from 402, inputs from 402, fault seat 2 tick 159, 40 "
         "aborts, the last \"peer follow NACK load=407 (peer tip=432 ahead)\""},
    {89, "never settled, seats at 197/205/197, digests from 25, inputs from 25, fault seat 2 tick 160, repairs "
         "asked 1 announced 0, 30 aborts, the last \"tie-break yield (dual initiation)\""},
    {90, "never settled, seats at 110/429/82, digests from 66, inputs from 66, fault seat 2 tick 145, 4644 "
         "aborts, the last \"tie-break yield (dual initiation)\""},
    {91, "never settled, seats at 600/600/600, digests from 246, inputs from 246, fault seat 0 tick 101, repairs "
         "asked 6 announced 0, 83 aborts, the last \"peer abort epoch=264 class=1\""},
    {92, "never settled, seats at 432/422/480, digests from 64, inputs from 64, fault seat 2 tick 179, repairs "
         "asked 20 announced 5, 61 aborts, the last \"peer abort epoch=160 class=1\""},
    {93, "never settled, seats at 600/600/600, digests from 225, inputs from 225, fault seat 0 tick 172, repairs "
         "asked 9 announced 20, 30 aborts, the last \"tie-break yield (dual initiation)\""},
    {94, "never settled, seats at 600/600/600, digests from 153, inputs from 153, fault seat 1 tick 186, repairs "
         "asked 4 announced 0, 67 aborts, the last \"peer abort epoch=160 class=1\""},
    {95, "never settled, seats at 600/600/600, digests from 259, inputs from 259, fault seat 1 tick 180, repairs "
         "asked 3 announced 3, 1192 aborts, the last \"peer abort epoch=2872 class=1\""},
    {96, "never settled, seats at 358/361/361, digests from 162, inputs from 162, fault seat 0 tick 181, repairs "
         "asked 3 announced 0, 40 aborts, the last \"peer abort epoch=153 class=2\""},
    {97, "never settled, seats at 600/600/600, digests from 198, inputs from 198, fault seat 1 tick 131, repairs "
         "asked 6 announced 6, 240 aborts, the last \"baseline core mismatch local=1453eb02 peer=13598fe3\""},
    {98, "never settled, seats at 600/600/600, digests from 91, inputs from 91, fault seat 1 tick 101, repairs "
         "asked 1 announced 2, 29 aborts, the last \"peer abort epoch=129 class=1\""},
    {99, "never settled, seats at 517/600/600, digests from 191, inputs from 191, fault seat 0 tick 191, repairs "
         "asked 43 announced 0, 128 aborts, the last \"peer abort epoch=368 class=1\""},
    {100, "never settled, seats at 600/600/600, digests from 14, inputs from 14, fault seat 0 tick 116, repairs "
          "asked 5 announced 7, 243 aborts, the last \"MEDIA-KF delta base differs\""},
    {101, "never settled, seats at 600/600/600, digests from 73, inputs from 73, fault seat 1 tick 164, repairs "
          "asked 4 announced 0, 45 aborts, the last \"peer abort epoch=112 class=1\""},
    {103, "never settled, seats at 599/600/600, digests from 109, inputs from 109, fault seat 1 tick 100, repairs "
          "asked 33 announced 0, 137 aborts, the last \"peer abort epoch=464 class=1\""},
    {104, "never settled, seats at 600/600/600, digests from 204, inputs from 204, fault seat 1 tick 167, repairs "
          "asked 2 announced 3, 63 aborts, the last \"peer abort epoch=216 class=1\""},
    {105, "never settled, seats at 600/600/600, digests from 199, inputs from 199, fault seat 0 tick 186, repairs "
          "asked 2 announced 0, 29 aborts, the last \"peer abort epoch=104 class=1\""},
    {106, "never settled, seats at 600/600/600, digests from 356, inputs from 356, fault seat 0 tick 170, 47 "
          "aborts, the last \"peer abort epoch=160 class=2\""},
    {107, "never settled, seats at 600/600/600, digests from 152, inputs from 152, fault seat 1 tick 124, repairs "
          "asked 1 announced 3, 17 aborts, the last \"baseline core mismatch local=ce04c982 peer=79aefe72\""},
    {108, "never settled, seats at 600/600/600, inputs from 148, fault seat 1 tick 130, repairs asked 44 "
          "announced 0, 119 aborts, the last \"peer abort epoch=328 class=1\""},
    {109, "never settled, seats at 600/600/600, digests from 367, inputs from 367, fault seat 2 tick 126, repairs "
          "asked 25 announced 3, 104 aborts, the last \"peer follow NACK load=384 (peer tip=544 ahead)\""},
    {110, "never settled, seats at 110/55/398, digests from 54, inputs from 54, fault seat 1 tick 151, 4040 "
          "aborts, the last \"tie-break yield (dual initiation)\""},
    {111, "never settled, seats at 600/600/600, digests from 345, inputs from 345, fault seat 2 tick 165, repairs "
          "asked 2 announced 0, 91 aborts, the last \"peer abort epoch=224 class=1\""},
    {112, "never settled, seats at 600/600/600, digests from 47, inputs from 47, fault seat 2 tick 156, 23 "
          "aborts, the last \"peer follow NACK load=54 (peer tip=62 ahead)\""},
    {113, "never settled, seats at 600/600/600, digests from 29, inputs from 29, fault seat 1 tick 138, 26 "
          "aborts, the last \"baseline core mismatch local=8ac74ec9 peer=dd9e0405\""},
    {116, "never settled, seats at 600/600/600, digests from 227, inputs from 227, fault seat 1 tick 157, repairs "
          "asked 3 announced 4, 78 aborts, the last \"verify timeout (peer POST missing)\""},
    {117, "never settled, seats at 600/505/600, digests from 257, inputs from 257, fault seat 1 tick 122, repairs "
          "asked 30 announced 2, 131 aborts, the last \"peer abort epoch=400 class=1\""},
    {118, "never settled, seats at 600/600/600, digests from 89, inputs from 89, fault seat 2 tick 104, repairs "
          "asked 4 announced 2, 48 aborts, the last \"verify timeout (peer POST missing)\""},
    {119, "never settled, seats at 431/435/433, digests from 139, inputs from 139, fault seat 1 tick 140, repairs "
          "asked 3 announced 0, 36 aborts, the last \"peer abort epoch=128 class=1\""},
    {120, "never settled, seats at 600/600/600, digests from 149, inputs from 149, fault seat 1 tick 169, repairs "
          "asked 3 announced 5, 26 aborts, the last \"baseline core mismatch local=2c13b790 peer=ff9e95bb\""},
    {121, "never settled, seats at 600/369/600, digests from 376, inputs from 376, fault seat 0 tick 139, repairs "
          "asked 1 announced 2, 43 aborts, the last \"baseline core mismatch local=b493565d peer=99f64d87\""},
    {123, "never settled, seats at 600/600/600, digests from 282, inputs from 282, fault seat 0 tick 187, repairs "
          "asked 3 announced 0, 60 aborts, the last \"peer abort epoch=200 class=1\""},
    {125, "never settled, seats at 600/600/600, digests from 201, inputs from 188, fault seat 2 tick 180, repairs "
          "asked 1 announced 0, 53 aborts, the last \"peer abort epoch=152 class=1\""},
    {126, "never settled, seats at 549/577/600, digests from 196, inputs from 196, fault seat 0 tick 135, repairs "
          "asked 30 announced 0, 89 aborts, the last \"peer abort epoch=256 class=1\""},
    {127, "never settled, seats at 100/64/600, digests from 24, inputs from 24, fault seat 1 tick 105, 4741 "
          "aborts, the last \"tie-break yield (dual initiation)\""},
    {128, "never settled, seats at 429/488/421, digests from 113, inputs from 113, fault seat 1 tick 126, repairs "
          "asked 50 announced 0, 148 aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {129, "never settled, seats at 600/600/600, digests from 52, inputs from 293, fault seat 2 tick 120, repairs "
          "asked 2 announced 4, 17 aborts, the last \"peer abort epoch=121 class=0\""},
    {130, "never settled, seats at 600/600/600, digests from 286, inputs from 286, fault seat 0 tick 169, repairs "
          "asked 2 announced 2, 238 aborts, the last \"peer follow NACK load=408 (peer tip=496 ahead)\""},
    {132, "never settled, seats at 600/600/600, digests from 220, inputs from 220, fault seat 0 tick 147, repairs "
          "asked 2 announced 0, 105 aborts, the last \"baseline core mismatch local=3b780cd5 peer=3dcbbfe7\""},
    {134, "never settled, seats at 600/600/600, digests from 20, inputs from 20, fault seat 0 tick 148, repairs "
          "asked 1 announced 0, 55 aborts, the last \"peer abort epoch=216 class=1\""},
    {136, "never settled, seats at 600/600/600, digests from 37, inputs from 37, fault seat 1 tick 168, repairs "
          "asked 3 announced 0, 25 aborts, the last \"peer abort epoch=48 class=1\""},
    {137, "never settled, seats at 600/600/600, digests from 99, inputs from 99, fault seat 0 tick 129, repairs "
          "asked 4 announced 2, 32 aborts, the last \"verify timeout (peer POST missing)\""},
    {138, "never settled, seats at 600/600/600, digests from 145, inputs from 145, fault seat 1 tick 153, repairs "
          "asked 4 announced 0, 151 aborts, the last \"peer abort epoch=400 class=1\""},
    {139, "never settled, seats at 600/600/600, digests from 358, inputs from 358, fault seat 1 tick 185, repairs "
          "asked 1 announced 0, 44 aborts, the last \"peer abort epoch=200 class=1\""},
    {140, "never settled, seats at 98/62/578, digests from 55, inputs from 55, fault seat 2 tick 136, 4957 "
          "aborts, the last \"tie-break yield (dual initiation)\""},
    {141, "never settled, seats at 297/492/301, digests from 59, inputs from 89, fault seat 1 tick 131, repairs "
          "asked 48 announced 0, 127 aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {142, "never settled, seats at 600/600/600, digests from 193, inputs from 151, fault seat 1 tick 125, repairs "
          "asked 3 announced 2, 37 aborts, the last \"peer abort epoch=96 class=1\""},
    {146, "never settled, seats at 548/592/576, digests from 168, inputs from 168, fault seat 2 tick 193, repairs "
          "asked 28 announced 3, 126 aborts, the last \"peer abort epoch=392 class=1\""},
    {147, "never settled, seats at 600/600/600, digests from 34, inputs from 34, fault seat 1 tick 158, repairs "
          "asked 6 announced 2, 36 aborts, the last \"verify timeout (peer POST missing)\""},
    {149, "never settled, seats at 600/600/600, digests from 359, inputs from 359, fault seat 2 tick 159, repairs "
          "asked 2 announced 0, 57 aborts, the last \"peer abort epoch=240 class=2\""},
    {151, "never settled, seats at 600/600/600, digests from 235, inputs from 235, fault seat 0 tick 149, repairs "
          "asked 26 announced 2, 413 aborts, the last \"verify timeout (peer POST missing)\""},
    {152, "never settled, seats at 189/197/22, digests from 68, inputs from 68, fault seat 1 tick 106, repairs "
          "asked 1 announced 0, 27 aborts, the last \"tie-break yield (dual initiation)\""},
    {155, "never settled, seats at 600/600/600, digests from 397, inputs from 397, fault seat 1 tick 114, repairs "
          "asked 3 announced 0, 80 aborts, the last \"peer abort epoch=224 class=1\""},
    {156, "never settled, seats at 243/248/245, digests from 117, inputs from 109, fault seat 2 tick 108, repairs "
          "asked 2 announced 2, 37 aborts, the last \"MEDIA-KF delta base differs\""},
    {157, "never settled, seats at 600/600/600, digests from 214, inputs from 214, fault seat 0 tick 110, repairs "
          "asked 3 announced 0, 36 aborts, the last \"peer abort epoch=112 class=1\""},
    {159, "never settled, seats at 600/600/600, digests from 187, inputs from 187, fault seat 0 tick 116, repairs "
          "asked 1 announced 2, 60 aborts, the last \"peer abort epoch=186 class=1\""},
    {160, "never settled, seats at 600/600/600, digests from 149, inputs from 149, fault seat 0 tick 174, repairs "
          "asked 2 announced 0, 53 aborts, the last \"peer abort epoch=202 class=2\""},
    {161, "never settled, seats at 600/179/600, digests from 52, inputs from 52, fault seat 0 tick 193, 866 "
          "aborts, the last \"peer follow NACK load=96\""},
    {162, "never settled, seats at 600/600/600, digests from 82, inputs from 82, fault seat 2 tick 138, 31 "
          "aborts, the last \"peer follow NACK load=375 (peer tip=384 ahead)\""},
    {163, "never settled, seats at 600/600/600, digests from 275, inputs from 275, fault seat 0 tick 102, repairs "
          "asked 3 announced 2, 93 aborts, the last \"verify timeout (peer POST missing)\""},
    {164, "never settled, seats at 600/600/600, digests from 42, inputs from 42, fault seat 1 tick 167, repairs "
          "asked 3 announced 2, 28 aborts, the last \"peer abort epoch=72 class=1\""},
    {166, "never settled, seats at 600/600/600, digests from 53, inputs from 53, fault seat 0 tick 180, repairs "
          "asked 1 announced 2, 73 aborts, the last \"MEDIA-KF delta base differs\""},
    {167, "never settled, seats at 600/600/600, digests from 63, inputs from 63, fault seat 0 tick 127, repairs "
          "asked 3 announced 0, 53 aborts, the last \"peer abort epoch=144 class=1\""},
    {168, "never settled, seats at 447/471/599, digests from 56, inputs from 56, fault seat 0 tick 146, repairs "
          "asked 41 announced 0, 126 aborts, the last \"peer abort epoch=360 class=1\""},
    {169, "never settled, seats at 600/600/600, digests from 341, inputs from 341, fault seat 1 tick 127, repairs "
          "asked 1 announced 0, 80 aborts, the last \"peer abort epoch=248 class=1\""},
    {173, "never settled, seats at 600/600/600, digests from 389, inputs from 389, fault seat 0 tick 179, repairs "
          "asked 23 announced 0, 95 aborts, the last \"peer abort epoch=296 class=1\""},
    {175, "never settled, seats at 600/600/600, digests from 56, inputs from 56, fault seat 2 tick 181, repairs "
          "asked 3 announced 0, 31 aborts, the last \"peer abort epoch=64 class=1\""},
    {176, "digests differ from tick 35, fault seat 1 tick 104, repairs asked 1 announced 3, 51 aborts, the last "
          "\"tie-break yield (dual initiation)\""},
    {177, "never settled, seats at 600/600/600, digests from 393, inputs from 393, fault seat 1 tick 130, repairs "
          "asked 2 announced 0, 41 aborts, the last \"peer abort epoch=160 class=1\""},
    {178, "never settled, seats at 600/600/600, digests from 63, inputs from 63, fault seat 2 tick 138, repairs "
          "asked 1 announced 2, 733 aborts, the last \"peer abort epoch=1272 class=1\""},
    {179, "never settled, seats at 600/600/600, digests from 283, inputs from 283, fault seat 0 tick 154, repairs "
          "asked 3 announced 0, 21 aborts, the last \"peer abort epoch=176 class=1\""},
    {180, "never settled, seats at 600/600/600, digests from 409, inputs from 409, fault seat 0 tick 170, 1326 "
          "aborts, the last \"peer follow NACK load=408 (peer tip=432 ahead)\""},
    {181, "never settled, seats at 188/436/160, digests from 157, inputs from 157, fault seat 0 tick 194, 4724 "
          "aborts, the last \"tie-break yield (dual initiation)\""},
    {182, "never settled, seats at 600/600/600, digests from 193, inputs from 193, fault seat 2 tick 140, 144 "
          "aborts, the last \"verify timeout (peer POST missing)\""},
    {183, "never settled, seats at 600/600/600, digests from 337, inputs from 337, fault seat 2 tick 162, repairs "
          "asked 3 announced 0, 35 aborts, the last \"peer abort epoch=168 class=1\""},
    {184, "never settled, seats at 600/600/600, digests from 344, inputs from 344, fault seat 1 tick 185, repairs "
          "asked 1 announced 2, 50 aborts, the last \"MEDIA-KF delta base differs\""},
    {185, "never settled, seats at 600/600/600, digests from 46, inputs from 46, fault seat 1 tick 187, repairs "
          "asked 5 announced 6, 18 aborts, the last \"MEDIA-KF delta base differs\""},
    {186, "never settled, seats at 600/600/600, digests from 313, inputs from 313, fault seat 2 tick 199, repairs "
          "asked 18 announced 0, 110 aborts, the last \"peer abort epoch=288 class=1\""},
    {188, "never settled, seats at 600/600/600, digests from 56, inputs from 56, fault seat 0 tick 182, 50 "
          "aborts, the last \"peer abort epoch=128 class=1\""},
    {191, "never settled, seats at 600/600/600, digests from 152, inputs from 152, fault seat 2 tick 102, repairs "
          "asked 25 announced 2, 75 aborts, the last \"verify timeout (peer POST missing)\""},
    {193, "never settled, seats at 154/104/248, digests from 70, inputs from 70, fault seat 0 tick 150, 4284 "
          "aborts, the last \"peer follow NACK load=128\""},
    {195, "never settled, seats at 600/600/600, digests from 275, inputs from 275, fault seat 1 tick 102, repairs "
          "asked 3 announced 0, 581 aborts, the last \"peer abort epoch=1368 class=1\""},
    {196, "never settled, seats at 600/600/600, digests from 87, inputs from 87, fault seat 0 tick 140, repairs "
          "asked 20 announced 5, 220 aborts, the last \"peer abort epoch=688 class=1\""},
    {197, "never settled, seats at 317/600/293, digests from 271, inputs from 271, fault seat 2 tick 119, 4285 "
          "aborts, the last \"tie-break yield (dual initiation)\""},
    {199, "never settled, seats at 600/600/600, digests from 274, inputs from 274, fault seat 1 tick 122, repairs "
          "asked 36 announced 3, 108 aborts, the last \"peer abort epoch=296 class=1\""},
    {200, "never settled, seats at 600/600/600, digests from 79, inputs from 79, fault seat 1 tick 190, repairs "
          "asked 3 announced 0, 26 aborts, the last \"baseline core mismatch local=3c1a62bd peer=a266d8b0\""},
};


// TwoSeatsFault: 58 of 200 seeds fail: 38 never settled, 20 digests differ. The layer's last abort in most of them:
// "peer follow NACK load=N" (20); "tie-break yield (dual initiation)" (13); "peer abort epoch=N class=N" (12);
// "peer follow NACK load=N (peer tip=N ahead)" (6).
// 20 of the 142 seeds of 1-200 that pass.
const uint64_t kTwoSeatsFaultRows[] = {
    1, 11, 20, 27, 38, 47, 58, 67, 77, 85, 96, 103, 116, 124, 137, 148, 158, 169, 178, 187,
};

const OpenSeed kTwoSeatsFaultOpen[] = {
    {4, "digests differ from tick 311, fault seat 1 tick 147, 5 aborts, the last \"tie-break yield (dual "
        "initiation)\""},
    {6, "never settled, seats at 600/600, digests from 216, inputs from 216, fault seat 0 tick 150, repairs asked "
        "2 announced 4, 5 aborts, the last \"tie-break yield (dual initiation)\""},
    {9, "never settled, seats at 361/360, digests from 334, inputs from 334, fault seat 1 tick 141, repairs asked "
        "1 announced 0, 13 aborts, the last \"tie-break yield (dual initiation)\""},
    {12, "never settled, seats at 600/600, inputs from 187, fault seat 0 tick 185, repairs asked 3 announced 6, 6 "
         "aborts, the last \"peer follow NACK load=176\""},
    {16, "digests differ from tick 28, fault seat 1 tick 120, 1 abort, the last \"peer follow NACK load=168 (peer "
         "tip=176 ahead)\""},
    {28, "digests differ from tick 137, fault seat 1 tick 158, 2 aborts, the last \"peer follow NACK load=256\""},
    {29, "never settled, seats at 600/600, digests from 400, inputs from 400, fault seat 0 tick 171, repairs "
         "asked 1 announced 2, 5 aborts, the last \"peer follow NACK load=366\""},
    {31, "never settled, seats at 600/600, digests from 75, inputs from 75, fault seat 1 tick 135, repairs asked "
         "2 announced 0, 13 aborts, the last \"peer follow NACK load=64\""},
    {34, "never settled, seats at 600/600, digests from 259, inputs from 259, fault seat 1 tick 137, repairs "
         "asked 3 announced 2, 8 aborts, the last \"peer abort epoch=88 class=1\""},
    {40, "digests differ from tick 156, fault seat 0 tick 159, 3 aborts, the last \"tie-break yield (dual "
         "initiation)\""},
    {42, "never settled, seats at 600/600, digests from 325, inputs from 325, fault seat 1 tick 149, repairs "
         "asked 3 announced 2, 9 aborts, the last \"peer abort epoch=96 class=1\""},
    {48, "digests differ from tick 308, fault seat 0 tick 198, 4 aborts, the last \"peer follow NACK load=373 "
         "(peer tip=400 ahead)\""},
    {49, "digests differ from tick 168, fault seat 1 tick 170, 2 aborts, the last \"peer follow NACK load=96\""},
    {51, "never settled, seats at 600/600, inputs from 180, fault seat 1 tick 174, repairs asked 2 announced 0, 9 "
         "aborts, the last \"peer abort epoch=72 class=1\""},
    {54, "never settled, seats at 600/600, digests from 400, inputs from 400, fault seat 0 tick 144, repairs "
         "asked 28 announced 2, 13 aborts, the last \"peer abort epoch=80 class=1\""},
    {62, "never settled, seats at 600/600, digests from 286, inputs from 286, fault seat 1 tick 193, repairs "
         "asked 3 announced 0, 17 aborts, the last \"peer abort epoch=104 class=1\""},
    {65, "never settled, seats at 426/426, digests from 398, inputs from 398, fault seat 1 tick 193, repairs "
         "asked 2 announced 2, 8 aborts, the last \"tie-break yield (dual initiation)\""},
    {68, "digests differ from tick 265, fault seat 0 tick 169, 4 aborts, the last \"tie-break yield (dual "
         "initiation)\""},
    {71, "digests differ from tick 253, fault seat 0 tick 137, 3 aborts, the last \"peer follow NACK load=371 "
         "(peer tip=384 ahead)\""},
    {73, "never settled, seats at 600/600, digests from 201, inputs from 353, fault seat 0 tick 122, repairs "
         "asked 2 announced 2, 7 aborts, the last \"peer abort epoch=128 class=1\""},
    {80, "digests differ from tick 107, fault seat 1 tick 127, 3 aborts, the last \"peer follow NACK load=251 "
         "(peer tip=256 ahead)\""},
    {89, "never settled, seats at 600/600, digests from 199, inputs from 199, fault seat 0 tick 114, repairs "
         "asked 2 announced 0, 17 aborts, the last \"peer follow NACK load=192\""},
    {91, "digests differ from tick 117, fault seat 1 tick 129, repairs asked 1 announced 0, 6 aborts, the last "
         "\"tie-break yield (dual initiation)\""},
    {92, "never settled, seats at 263/257, digests from 79, inputs from 79, fault seat 0 tick 182, repairs asked "
         "24 announced 2, 2 aborts, the last \"tie-break yield (dual initiation)\""},
    {106, "digests differ from tick 212, fault seat 1 tick 119, 5 aborts, the last \"tie-break yield (dual "
          "initiation)\""},
    {109, "never settled, seats at 600/600, inputs from 385, fault seat 0 tick 114"},
    {110, "never settled, seats at 600/600, digests from 258, inputs from 197, fault seat 0 tick 169, repairs "
          "asked 19 announced 0, 10 aborts, the last \"peer abort epoch=88 class=1\""},
    {111, "never settled, seats at 600/600, digests from 370, inputs from 370, fault seat 0 tick 155, repairs "
          "asked 1 announced 2, 9 aborts, the last \"peer follow NACK load=368\""},
    {112, "never settled, seats at 156/164, digests from 73, inputs from 73, fault seat 0 tick 172, repairs asked "
          "1 announced 0, 2 aborts, the last \"peer follow NACK load=52 (peer tip=72 ahead)\""},
    {114, "never settled, seats at 600/600, digests from 272, inputs from 272, fault seat 0 tick 157, repairs "
          "asked 2 announced 4, 11 aborts, the last \"peer follow NACK load=304\""},
    {123, "never settled, seats at 600/600, digests from 224, inputs from 224, fault seat 0 tick 161, repairs "
          "asked 2 announced 4, 10 aborts, the last \"tie-break yield (dual initiation)\""},
    {127, "never settled, seats at 600/600, inputs from 158, fault seat 0 tick 152, repairs asked 1 announced 0, "
          "4 aborts, the last \"peer abort epoch=48 class=1\""},
    {128, "digests differ from tick 280, fault seat 1 tick 178, 4 aborts, the last \"tip-extend abandon (peer "
          "committed below extension)\""},
    {132, "never settled, seats at 600/600, digests from 385, inputs from 385, fault seat 0 tick 177, repairs "
          "asked 7472 announced 0, 14 aborts, the last \"peer abort epoch=136 class=1\""},
    {134, "never settled, seats at 600/600, inputs from 166, fault seat 0 tick 103, repairs asked 1 announced 0, "
          "5 aborts, the last \"peer follow NACK load=160\""},
    {135, "never settled, seats at 600/600, digests from 272, inputs from 272, fault seat 0 tick 100, repairs "
          "asked 3 announced 2, 9 aborts, the last \"peer abort epoch=88 class=1\""},
    {136, "digests differ from tick 294, fault seat 0 tick 122, 3 aborts, the last \"peer follow NACK load=208\""},
    {138, "digests differ from tick 325, fault seat 1 tick 141, 6 aborts, the last \"tip-extend abandon (peer "
          "committed below extension)\""},
    {141, "never settled, seats at 600/600, digests from 347, inputs from 347, fault seat 1 tick 137, repairs "
          "asked 2 announced 0, 22 aborts, the last \"peer follow NACK load=336\""},
    {142, "digests differ from tick 351, fault seat 1 tick 119, 6 aborts, the last \"peer follow NACK load=278\""},
    {146, "never settled, seats at 364/388, digests from 331, inputs from 331, fault seat 0 tick 186, repairs "
          "asked 4 announced 4, 7 aborts, the last \"tie-break yield (dual initiation)\""},
    {149, "never settled, seats at 174/181, digests from 78, inputs from 78, fault seat 0 tick 150, repairs asked "
          "28 announced 0, 2 aborts, the last \"tip-extend abandon (peer committed below extension)\""},
    {154, "never settled, seats at 600/600, digests from 70, inputs from 70, fault seat 0 tick 143, repairs asked "
          "3 announced 4, 3 aborts, the last \"peer follow NACK load=63\""},
    {157, "never settled, seats at 600/600, digests from 285, inputs from 285, fault seat 1 tick 185, repairs "
          "asked 2 announced 0, 14 aborts, the last \"peer follow NACK load=272\""},
    {159, "never settled, seats at 398/401, digests from 268, inputs from 268, fault seat 1 tick 185, repairs "
          "asked 3 announced 0, 10 aborts, the last \"peer abort epoch=56 class=1\""},
    {161, "never settled, seats at 600/600, inputs from 191, fault seat 1 tick 125, 5 aborts, the last \"peer "
          "follow NACK load=112 (peer tip=117 ahead)\""},
    {162, "never settled, seats at 367/600, digests from 309, inputs from 309, fault seat 0 tick 189, 2167 "
          "aborts, the last \"peer follow NACK load=304\""},
    {165, "digests differ from tick 185, fault seat 0 tick 153, 7 aborts, the last \"peer abort epoch=105 "
          "class=1\""},
    {172, "digests differ from tick 319, fault seat 0 tick 119, 4 aborts, the last \"peer follow NACK load=256\""},
    {173, "never settled, seats at 600/600, digests from 350, inputs from 350, fault seat 0 tick 115, repairs "
          "asked 9 announced 2, 30 aborts, the last \"tie-break yield (dual initiation)\""},
    {182, "never settled, seats at 232/266, digests from 198, inputs from 198, fault seat 1 tick 148, repairs "
          "asked 1 announced 0, 36 aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {183, "digests differ from tick 54, fault seat 1 tick 147, 2 aborts, the last \"tip-extend abandon (peer "
          "committed below extension)\""},
    {188, "never settled, seats at 600/600, digests from 197, inputs from 197, fault seat 1 tick 140, repairs "
          "asked 3 announced 4, 6 aborts, the last \"peer follow NACK load=192\""},
    {189, "digests differ from tick 137, fault seat 1 tick 157, 3 aborts, the last \"tip-extend abandon (peer "
          "committed below extension)\""},
    {191, "never settled, seats at 600/600, digests from 182, inputs from 182, fault seat 0 tick 111, 9 aborts, "
          "the last \"peer follow NACK load=112\""},
    {192, "never settled, seats at 600/600, digests from 281, inputs from 281, fault seat 0 tick 140, 4 aborts, "
          "the last \"peer follow NACK load=267\""},
    {194, "digests differ from tick 329, fault seat 1 tick 192, 6 aborts, the last \"tie-break yield (dual "
          "initiation)\""},
    {199, "never settled, seats at 600/600, digests from 400, inputs from 400, fault seat 0 tick 111, repairs "
          "asked 1 announced 2, 11 aborts, the last \"peer follow NACK load=399\""},
};


// TwoSeatsFaultBottleneck: 52 of 200 seeds fail: 41 never settled, 10 digests differ, 1 inputs differ. The layer's
// last abort in most of them: "peer abort epoch=N class=N" (19); "peer follow NACK load=N" (13); "peer follow NACK
// load=N (peer tip=N ahead)" (8); "tie-break yield (dual initiation)" (4).
// 20 of the 148 seeds of 1-200 that pass.
const uint64_t kTwoSeatsFaultBottleneckRows[] = {
    1, 12, 19, 27, 34, 46, 54, 63, 72, 81, 94, 106, 118, 129, 136, 145, 155, 163, 177, 189,
};

const OpenSeed kTwoSeatsFaultBottleneckOpen[] = {
    {4, "never settled, seats at 339/343, digests from 276, inputs from 276, fault seat 1 tick 147, repairs asked "
        "2 announced 0, 7 aborts, the last \"peer follow NACK load=262\""},
    {6, "never settled, seats at 208/600, digests from 135, inputs from 135, fault seat 0 tick 150, repairs asked "
        "1 announced 0, 2 aborts, the last \"peer follow NACK load=115 (peer tip=134 ahead)\""},
    {7, "never settled, seats at 600/600, inputs from 125, fault seat 1 tick 112, repairs asked 4 announced 4, "
        "queue drops 5, 16 aborts, the last \"peer abort epoch=56 class=1\""},
    {10, "digests differ from tick 90, fault seat 0 tick 136, 5 aborts, the last \"peer abort epoch=137 class=0\""},
    {38, "digests differ from tick 175, fault seat 0 tick 159, 4 aborts, the last \"peer follow NACK load=368\""},
    {39, "never settled, seats at 600/600, digests from 349, inputs from 349, fault seat 1 tick 195, repairs "
         "asked 1 announced 0, 8 aborts, the last \"peer abort epoch=113 class=1\""},
    {40, "never settled, seats at 600/600, digests from 126, inputs from 126, fault seat 0 tick 159, 6 aborts, "
         "the last \"peer follow NACK load=106\""},
    {42, "digests differ from tick 33, fault seat 1 tick 149"},
    {50, "never settled, seats at 600/600, digests from 260, inputs from 260, fault seat 0 tick 140, repairs "
         "asked 3 announced 2, queue drops 5, 11 aborts, the last \"peer abort epoch=64 class=1\""},
    {56, "never settled, seats at 372/380, digests from 340, inputs from 340, fault seat 0 tick 105, repairs "
         "asked 3 announced 4, 4 aborts, the last \"tie-break yield (dual initiation)\""},
    {62, "never settled, seats at 281/386, digests from 114, inputs from 114, fault seat 1 tick 193, repairs "
         "asked 21 announced 0, queue drops 3, 47 aborts, the last \"peer abort epoch=168 class=1\""},
    {68, "never settled, seats at 600/600, digests from 127, inputs from 127, fault seat 0 tick 169, repairs "
         "asked 4 announced 4, queue drops 5, 7 aborts, the last \"peer abort epoch=40 class=1\""},
    {74, "never settled, seats at 600/600, digests from 242, inputs from 242, fault seat 1 tick 107, repairs "
         "asked 1 announced 0, 8 aborts, the last \"peer abort epoch=81 class=1\""},
    {76, "never settled, seats at 600/600, digests from 246, inputs from 246, fault seat 0 tick 180, repairs "
         "asked 3 announced 2, 10 aborts, the last \"peer abort epoch=96 class=1\""},
    {82, "never settled, seats at 600/600, digests from 150, inputs from 150, fault seat 0 tick 157, repairs "
         "asked 24 announced 2, queue drops 7, 50 aborts, the last \"peer abort epoch=192 class=1\""},
    {85, "never settled, seats at 600/600, digests from 381, inputs from 381, fault seat 1 tick 151, 7 aborts, "
         "the last \"peer follow NACK load=360\""},
    {87, "digests differ from tick 153, fault seat 1 tick 174, 3 aborts, the last \"peer follow NACK load=388 "
         "(peer tip=422 ahead)\""},
    {88, "never settled, seats at 600/600, digests from 67, inputs from 67, fault seat 0 tick 161, repairs asked "
         "2 announced 0, 8 aborts, the last \"peer abort epoch=48 class=1\""},
    {90, "never settled, seats at 600/600, digests from 156, inputs from 156, fault seat 1 tick 110, repairs "
         "asked 12 announced 8, queue drops 3978, 4 aborts, the last \"peer follow NACK load=134\""},
    {96, "digests differ from tick 294, fault seat 1 tick 121, 5 aborts, the last \"peer follow NACK load=371 "
         "(peer tip=388 ahead)\""},
    {98, "never settled, seats at 174/176, inputs from 174, fault seat 0 tick 126, repairs asked 1 announced 0"},
    {99, "never settled, seats at 600/600, digests from 181, inputs from 181, fault seat 1 tick 143, repairs "
         "asked 2 announced 0, queue drops 5, 9 aborts, the last \"peer abort epoch=64 class=1\""},
    {101, "never settled, seats at 241/313, digests from 171, inputs from 171, fault seat 1 tick 173, repairs "
          "asked 1 announced 0, 38 aborts, the last \"seal timeout (peer missing snap / NACK lost)\""},
    {105, "never settled, seats at 600/600, digests from 60, inputs from 60, fault seat 0 tick 109, repairs asked "
          "4 announced 4, queue drops 3, 3 aborts, the last \"peer follow NACK load=35\""},
    {109, "never settled, seats at 600/600, inputs from 385, fault seat 0 tick 114"},
    {110, "never settled, seats at 600/600, digests from 351, inputs from 197, fault seat 0 tick 169, repairs "
          "asked 13 announced 2, queue drops 4, 11 aborts, the last \"seal timeout (peer missing snap / NACK "
          "lost)\""},
    {111, "never settled, seats at 600/600, inputs from 229, fault seat 0 tick 155, repairs asked 1 announced 0, "
          "9 aborts, the last \"peer abort epoch=72 class=1\""},
    {112, "never settled, seats at 600/600, digests from 160, inputs from 160, fault seat 0 tick 172, 5 aborts, "
          "the last \"peer follow NACK load=129\""},
    {113, "never settled, seats at 600/600, digests from 149, inputs from 149, fault seat 0 tick 132, repairs "
          "asked 3 announced 2, queue drops 1721, 7 aborts, the last \"peer abort epoch=56 class=1\""},
    {122, "never settled, seats at 454/454, digests from 262, inputs from 262, fault seat 1 tick 196, repairs "
          "asked 4 announced 2, queue drops 5, 12 aborts, the last \"peer abort epoch=136 class=1\""},
    {123, "never settled, seats at 600/600, digests from 177, inputs from 177, fault seat 0 tick 161, repairs "
          "asked 2 announced 0, 9 aborts, the last \"peer follow NACK load=176\""},
    {127, "never settled, seats at 140/147, digests from 65, inputs from 65, fault seat 0 tick 152, repairs asked "
          "1 announced 0, 2 aborts, the last \"peer follow NACK load=58 (peer tip=64 ahead)\""},
    {140, "digests differ from tick 268, fault seat 0 tick 121, 4 aborts, the last \"peer follow NACK load=375 "
          "(peer tip=375 ahead)\""},
    {149, "never settled, seats at 275/284, digests from 124, inputs from 124, fault seat 0 tick 150, repairs "
          "asked 2 announced 0, 6 aborts, the last \"peer abort epoch=41 class=1\""},
    {150, "digests differ from tick 292, fault seat 1 tick 190, 4 aborts, the last \"tip-extend abandon (peer "
          "committed below extension)\""},
    {152, "never settled, seats at 291/324, inputs from 149, fault seat 1 tick 122, repairs asked 3 announced 0, "
          "6 aborts, the last \"peer abort epoch=64 class=1\""},
    {157, "never settled, seats at 600/600, digests from 153, inputs from 153, fault seat 1 tick 185, repairs "
          "asked 6 announced 4, queue drops 5, 2 aborts, the last \"peer follow NACK load=139\""},
    {168, "never settled, seats at 244/252, digests from 204, inputs from 204, fault seat 0 tick 167, repairs "
          "asked 2 announced 2, 10 aborts, the last \"tie-break yield (dual initiation)\""},
    {169, "never settled, seats at 600/600, digests from 113, inputs from 113, fault seat 0 tick 192, repairs "
          "asked 14 announced 8, queue drops 5, 4 aborts, the last \"peer follow NACK load=100\""},
    {170, "never settled, seats at 600/600, digests from 230, inputs from 230, fault seat 0 tick 149, repairs "
          "asked 3 announced 2, queue drops 3923, 7 aborts, the last \"peer abort epoch=72 class=1\""},
    {171, "never settled, seats at 600/600, digests from 339, inputs from 342, fault seat 1 tick 142, repairs "
          "asked 2 announced 4, queue drops 14449, 9 aborts, the last \"peer follow NACK load=339\""},
    {172, "never settled, seats at 600/600, digests from 243, inputs from 243, fault seat 0 tick 119, repairs "
          "asked 3 announced 2, queue drops 5, 9 aborts, the last \"peer abort epoch=72 class=1\""},
    {174, "inputs differ from tick 393, digests from 393, fault seat 0 tick 166, repairs asked 1 announced 2, 4 "
          "aborts, the last \"tie-break yield (dual initiation)\""},
    {178, "digests differ from tick 71, fault seat 1 tick 119, 3 aborts, the last \"peer follow NACK load=350 "
          "(peer tip=352 ahead)\""},
    {180, "never settled, seats at 600/600, inputs from 400, fault seat 1 tick 194"},
    {182, "never settled, seats at 193/600, digests from 222, inputs from 222, fault seat 1 tick 148, repairs "
          "asked 2 announced 2, 4 aborts, the last \"handshake timeout (peer never sent its episode state)\""},
    {183, "digests differ from tick 217, fault seat 1 tick 147, 1 abort, the last \"tie-break yield (dual "
          "initiation)\""},
    {186, "digests differ from tick 309, fault seat 1 tick 112, 4 aborts, the last \"peer follow NACK load=144 "
          "(peer tip=160 ahead)\""},
    {191, "never settled, seats at 391/420, digests from 302, inputs from 302, fault seat 0 tick 111, repairs "
          "asked 3 announced 0, 8 aborts, the last \"peer abort epoch=88 class=1\""},
    {193, "never settled, seats at 600/600, digests from 342, inputs from 342, fault seat 1 tick 167, 3 aborts, "
          "the last \"peer follow NACK load=323 (peer tip=341 ahead)\""},
    {194, "never settled, seats at 284/600, digests from 204, inputs from 204, fault seat 1 tick 192, 1429 "
          "aborts, the last \"peer follow NACK load=192\""},
    {196, "never settled, seats at 600/600, digests from 323, inputs from 323, fault seat 0 tick 173, repairs "
          "asked 1 announced 2, queue drops 5, 14 aborts, the last \"peer follow NACK load=320\""},
};


}  // namespace rb_sim_seeds
