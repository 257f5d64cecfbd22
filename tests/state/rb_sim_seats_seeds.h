// The seeds of the seeded rollback matches of rb_sim_seats_test.cpp, per kind: rows that pass
// (a sample of them runs in CI; RbSimSeatsSweep finds the others) and the open seeds of 1-200
// that still fail on the layer, each with what it showed when last swept (600 ticks): "never settled"
// (a seat stalled, or the seats never agreed to the end; the seats' ticks), the first tick whose
// digests or inputs differ, the fault's seat and tick, the fork repairs the host asked for and
// the seats announced, and the messages a full bottleneck queue dropped.
#pragma once

#include <cstdint>
#include <vector>

namespace rb_sim_seeds {

struct OpenSeed {
    uint64_t seed;
    const char* shows;
};

// 200 of seeds 1-200 passed the sweep after a cooldown around a hub held back only the mismatches
// its ended episodes took up; seed 166 then failed (inputs differ from 207: a seat stood agreed on
// a tick only its pin had held, reported an older one in its NACKs and refused every load reopened
// from it, until the host repaired the seats as a fork) and passes since the pin hands the agreed
// tick's state to the ring. These 20 run in CI: seeds that failed once and pass now (156 and 166
// since that sweep), and the rows before that still pass. The seeds of 1-200 not listed pass too
// (the sweep finds a seed that stops).
const uint64_t kThreeSeatsRows[] = {
    1, 2, 3, 4, 6, 7, 8, 9, 10, 12, 15, 19, 23, 39, 94, 104, 152, 156, 159, 166,
};

// 200 of seeds 1-200 pass (the sweep after an older episode's abort no longer realigned a seat
// under the episode it had loaded since); these 28 run in CI. Seed 35, open while the hub's links
// overflowed the 1 Mbit/s queue with inputs resent and commits repeated (the seats played apart
// from tick 32 on), passes since last session's merge; seed 103 passed once a follower's abort of an episode its leader had committed no
// longer realigned the leader under the next episode, whose commit then pinned the realigned state
// as its tip (the seats' digests parted from 312 with every input equal).
const uint64_t kThreeSeatsBottleneckRows[] = {
    1,  2,  3,  4,  5,  6,   7,   10,  11,  13,  14,  16,  21,  23,
    27, 35, 42, 50, 67, 95, 103, 104, 122, 132, 133, 155, 173, 182,
};

// Soak seeds behind 1 Mbit/s (3,000 ticks) that asked a repair with no fault and never needed one,
// pass now and are not run in CI (each takes a quarter of a minute): 741000004 and 747000003. In both
// the three seats committed a tip (284; 640), an episode from it matched its baselines and the hub
// aborted it on another seat's digest of the next tick, from a run on other inputs (in 741000004 a
// guest's competing episode); the abort capped loads at the tip itself, so the hub realigned below it
// (283; 639) and dropped it, while a guest the abort never reached stood agreed on it (or past it) and
// NACKed every load below; nothing lay between the NACK's floor and the cap, and the hub asked host
// state from inside the layer. A replay that parts after matched baselines now caps loads above its
// load, and a follower's replay answers to its leader's digests alone, so neither seed aborts a
// replay on another run's digest any more (each aborted one or two before).
inline const std::vector<OpenSeed> kThreeSeatsBottleneckOpen = {};

// 199 of seeds 1-200 pass (the sweep after a seat that agreed past a correction followed it from
// below and the hub's fork watch followed a split above a digest that never came); these 18 run in
// CI. Seeds 20 and 112 passed once the simulation resent inputs around the hub back to the first
// hole (a guest's input lost past the 16-tick window never reached the other seats), 178 once the
// hub's watch saw above the lost digest.
const uint64_t kThreeSeatsFaultRows[] = {
    1, 2, 3, 4, 6, 7, 9, 11, 12, 19, 20, 22, 23, 33, 47, 51, 112, 178,
};

inline const std::vector<OpenSeed> kThreeSeatsFaultOpen = {};

// 72 seeds that pass (found by the sweep; seeds that failed once and pass now among them: 74, 98,
// 109, 147, 174 and 182 passed once inputs and frame commits between two seats were no longer lost
// for good; 91 and 111, whose host repaired a mismatch with no fault behind it after the fault's
// was done, once a mismatch had to stand its persistence on the clock too, not only in the ticks a
// seat ran catching up after a realign).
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
// 1384000004: the flip landed on 688, two ticks past the seeded 686 (replayed, not run live), and
// every seat had confirmed 687 already, so the fault counted as repaired before it was noticed and
// its own repair as one outside it; the fault's repair is now judged past the tick it landed on.
// 1786000029 asked a host-state repair at 767 with no fault behind it, long before the fault at
// 1,448: seat 1's correction of 768 went out as its path's outage began (frames 822-844), every
// copy was lost until it ended, and seat 0's fork watch saw its guess of 767 stand 32 ticks and
// asked the repair just as the first copy after the outage could arrive. The watch's persistence
// now counts afresh while a seat goes unheard.
const uint64_t kTwoSeatsFaultSoakRows[] = {113000043, 113000048, 113000060, 122000100, 1384000004, 1786000029};

// Soak seeds (3,000 ticks) of three seats that once failed. The seats' inputs parted where a
// seat's input lost past the window never reached another seat around the hub: 85000009 (and, with
// a fault, 172000009, which then stood apart for good once another guest's rows raised a held tip
// past live ticks run on a guess and that seat committed the hold there). The guests' corrections
// were refused for good while the seats' agreed ticks stood apart: 101000000, 101000007. Without a
// fault a guest played a guess of another seat's input past the episode its leader had just
// aborted, and waited out the abort's cooldown uncorrected until the host's digest watch repaired
// the seats (84000001: seat 2 played seat 0's input of 1926 as f98f, seat 0 played f55f); the host
// itself opened a repair for a guess whose load lay past the inputs kept while the seats' agreed
// tick lagged behind the storm's cooldowns (83000012, 85000018). With a fault the hub's watermark
// waited on a guest's lost digest below a guest's uncorrected guess, saw no split, asked no repair,
// and the seats played forked to the end: 171000005, 172000007.
// A guest ran a tick on a guess and, while its correction waited out a cooldown, sent that guess's
// digest again as an overdue commit; it reached the hub after the hub primed its confirmation for
// an episode replaying the tick, and the hub aborted on a divergence and asked a fork repair with
// no fault behind it: 202000003 (a seat now withholds the commits of a guess it owes a correction).
// These failed once too and pass now, not run in CI (each takes half a minute): 84000022 (an
// input lost past the window), 172000014 (a seat that yielded after loading played on from another
// tick's state), 222000005 and 222000010 (a guest's NACK floor refused every correction),
// 235000013, 236000001, and with a fault 722000009: its inputs parted from tick 929, long before
// the fault at 2,498. A guest refused the hub's load of 912 past the frontier its follow went by
// (896, what the other seats resolved) yet named its agreed tick 848 in its NACKs; the hub went
// back to 848 and the other guest with it, past the inputs the first guest still kept, the seats'
// agreed ticks stood there and the correction of 929 was refused ("no confirmed snap ...
// agreed=848") until the fork watch repaired the seats at 960. It passes since a NACK names the
// frontier its follow refused by. 954000001 (a fault at 657) had its inputs apart from 620 on the
// same rule. 1224000008 (1 Mbit/s) passes since a match settles only once every seat holds the last
// ticks' inputs: it was judged with a correction of 2995 on its way. 1006000075 (three seats) never
// settled, every seat stuck at tick 145 or below, while a seat that realigned kept the other seats'
// digests of the ticks past its realign; it passes with the confirmation reset whole there.
// 1305000007 (three seats, not run in CI) had its inputs apart from tick 2365: all three seats
// committed tip 2364 and held it as their agreed tick (the tip-hold's pin), but two seats opening
// a correction of 2365 each clamped their load to the interval snapshot 2352 ("choose_load clamp
// 2364→2352 (peer RESOLVED; hc_iv=2352)") while the third seat's RESOLVED still lagged, and every
// seat that had committed 2364 refused 2352 as behind its agreed tip; the load choice then refused
// 2352 at the NACK's floor ("no confirmed snap ... agreed=2364") until the fork watch repaired the
// seats. The load choice now loads the agreed tick, its digests confirmed, where a NACK's floor
// refuses the snapshot below. Vouching for that tick wherever the RESOLVED lagged (a first form of
// the mend) replaced nearly every such clamp and parted two seeds that pass now: 1627000001 (three
// seats, a fault at 745; never settled, inputs apart from 895), and 1504000038 (three seats), which
// played on from a load of 2128 that its seat never ran into that state: the hub had followed a
// load of 2128 (pinning it), the episode's leader aborted, and the hub realigned to 2120, dropping
// its snapshots past 2120 but not the pin; it then followed another episode's load of 2128 from the
// pin, yielded it after the load to a third epoch that the others aborted, and ran on at 2121 from
// the state of 2128 until a later realign put it right. A realign now takes the pin past its tick
// with the ring's snapshots.
// A seat raised its agreed tick onto the frontier of the one seat whose NACK it took, a tick a third
// seat had not resolved and held no snapshot of: the seats refused each other's loads (below the
// agreed tick, or of a snapshot missing) until the host's fork watch repaired a fork with no fault
// behind it (407000056: the correction of 1244 refused 42 times; 402000074), or for good (404000049,
// never settled). The host read the fork cap before the agreed tick's move cleared it: its load lay
// below a NACK's floor and it repaired a fork that was not there (403000057). These pass now; so
// does 406000020, not run in CI, which forked where three seats opened a correction of 663 at once
// and every seat yielded to the host's epoch, which its leader had already ended on a NACK: the
// abort's cooldown held the correction back past the fork watch's persistence (that rule stands).
// Three seats, a fault, 1 Mbit/s, not run in CI: 611000015 failed the verdict on fork repairs. Long
// after its fault's repair (every seat past 1,249 by 1,260), the hub followed a guest's NACK that
// stood ahead (floor 1,440, frontier 1,456), refused every load at or below the floor, and asked a
// host state repair at 1,483 from inside the layer: a repair where a correction was owed. It passes
// since a NACK raises the agreed tick only as far as every other seat resolved.
// Two more pass since, not run in CI. 1902000073 had its inputs apart from 825: two guests had
// committed the hub's episode of 818-822, one of them on the hub's POST while the other's was on
// its way, when a late copy of the BEGIN reached the first and it NACKed it ("already committed");
// the hub took that NACK for a seat ahead, aborted its own episode and realigned to 818, below the
// tip the guests had committed, and the seats refused each other's loads from then on. A NACK from
// a follower whose POST matched the leader's now leaves the episode running. 1903000026 had a
// host-state repair with no fault behind it: a guest whose correction of 2031 was refused
// realigned to 2012 and ran 2013 on with the right inputs, but the correction still counted as
// owed, so it kept back its commits of the ticks run again; the hub held only the guessed run's
// digest of 2031 and repaired the seats. A realign now takes up a correction owed above its tick.
const uint64_t kThreeSeatsSoakRows[] = {83000012,  84000001,  85000009,  85000018,  101000000,
                                        101000007, 202000003, 403000057, 404000049, 407000056};
const uint64_t kThreeSeatsFaultSoakRows[] = {171000005, 172000007, 172000009};

// Soak seeds (3,000 ticks) of two seats with a fault behind the bottleneck that once failed: after
// the repair a seat's correction of a tick below the repair's (the host's input there, which its
// guess had got wrong while the seats were apart) was asked for again and again; the layer gave up
// its held tip for it, the seats parted, and the host repaired them every few seconds to the end
// (never settled): 121000061. A seat that yielded a dual initiation after its episode loaded
// waited to follow the winner, whose load lay later, and ran on from its own load, dropping the
// winner's snapshot; it refused the winner for want of it, and the host repaired a fork with no
// fault behind it (inputs differed below the repair): 192000077, which after that mend still
// repaired at tick 1,111, before the fault, a mismatch a late input was about to correct, until
// the mismatch had to stand its persistence on the clock. The two-seat soak rows above
// (113000043, 113000048, 113000060) asked such a repair after their fault's too.
const uint64_t kTwoSeatsFaultBottleneckSoakRows[] = {121000061, 192000077};

// 65 seeds that pass (found by the sweep; seeds that failed once and pass now among them: 1, 6,
// 12, 76, 92, 98, 109, 123, 149, 180 and 182 passed once inputs and frame commits between two seats
// were no longer lost for good; 1, 7, 19, 82, 111, 149, 183, 186, 191 and 196, whose host repaired a
// mismatch with no fault behind it, once a mismatch had to stand its persistence on the clock).
const uint64_t kTwoSeatsFaultBottleneckRows[] = {
    1, 4, 6, 7, 10, 12, 19, 34, 38, 39, 40, 42, 50, 54, 56, 62, 68, 71, 74, 76,
    82, 85, 87, 88, 90, 92, 93, 96, 98, 99, 101, 105, 109, 110, 111, 112, 113, 118, 122, 123,
    127, 135, 140, 149, 150, 152, 154, 155, 157, 168, 169, 170, 171, 172, 174, 177, 178, 180, 182, 183,
    186, 191, 193, 194, 196,
};

}  // namespace rb_sim_seeds
