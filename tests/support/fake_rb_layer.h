// A scripted console rollback layer, as the scheduler binding sees it: plain fields for the
// episode, movie and counter answers, and a boot digest gate that behaves as the layer's does
// (holds until both tick-0 core digests are known and equal; a mismatch holds for good until a
// matching pair arrives). install() routes the binding's questions here; uninstall() gives them back
// to the real layer. One instance at a time.
#pragma once

#include <cstdint>

struct FakeRbLayer {
    uint32_t rtt_ms = 0;
    int active = 0;  // any value; the binding must hand the scheduler exactly 0 or 1
    int tip_holding = 0;
    int lockstep_no_invent = 0;
    int media = 0, desync_hold = 0, heal_sticky = 0, settle = 0;
    uint32_t episodes = 0;
    uint64_t replay_ticks = 0;

    void note_local_dig0(uint32_t core) { local_valid = true, local_core = core; }
    void note_peer_dig0(uint32_t core) { peer_valid = true, peer_core = core; }
    int boot_dig0_gate() const { return local_valid && peer_valid && local_core == peer_core ? 0 : 1; }

    void install();
    void uninstall();

private:
    bool local_valid = false, peer_valid = false;
    uint32_t local_core = 0, peer_core = 0;
};
