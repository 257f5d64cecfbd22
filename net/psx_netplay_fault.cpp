// Fault injection for the fork repair: PSX_NET_FAULT_FLIP_RAM=<tick>:<hex address>[:<seat>] inverts
// one byte of main RAM once, on the peer that has the switch set (with a seat, only on the peer in
// that seat, so both peers may share one environment). It happens at the end of the first live
// tick from <tick> on, after the tick's digest went out and before its snapshot is taken: the
// peers agree on that tick, this peer's snapshot of it already carries the flip, and the fork
// shows from the next tick on. No input explains it, and a replay from this peer's own snapshot
// does not undo it: the rollback layer has to hand over the host's state. Unset, nothing happens;
// the switch is read once.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/env_switch.h"
#include "base/ram_written.h"
#include "base/guest_peek.h"
#include "net/psx_netplay_state.h"

enum : uint32_t { NP_FAULT_RAM_BYTES = 0x200000, NP_FAULT_RAM_MIRRORS = 0x800000 };

// -1 undecided, 0 nothing (unset, malformed, another seat's or done), 1 armed.
static int32_t s_fault_state = -1;
static EnvSwitchCopy s_fault_copy{&s_fault_state, -1};
static NpFaultFlip s_fault;

static bool fault_digit(char c) { return c >= '0' && c <= '9'; }

int np_fault_parse_flip(const char* text, NpFaultFlip* out) {
    if (!text || !fault_digit(text[0])) return 0;
    char* end = nullptr;
    const unsigned long long tick = std::strtoull(text, &end, 10);
    if (*end != ':' || tick > UINT32_MAX) return 0;
    const char* hex = end + 1;
    if (!std::isxdigit(static_cast<unsigned char>(hex[0]))) return 0;
    const unsigned long long address = std::strtoull(hex, &end, 16);
    // Main RAM in any segment (KUSEG, KSEG0, KSEG1), mirrors included.
    if (address > UINT32_MAX || (address & 0x1FFFFFFFu) >= NP_FAULT_RAM_MIRRORS) return 0;
    int32_t seat = -1;
    if (*end == ':') {
        const char* s = end + 1;
        if (!fault_digit(s[0])) return 0;
        const unsigned long v = std::strtoul(s, &end, 10);
        if (v > 4) return 0;
        seat = int32_t(v);
    }
    if (*end != '\0') return 0;
    *out = NpFaultFlip{uint32_t(tick), uint32_t(address), seat};
    return 1;
}

static void fault_decide(void) {
    s_fault_state = 0;
    const char* text = env_text(EnvSwitchId::PSX_NET_FAULT_FLIP_RAM);
    if (!text) return;
    if (!np_fault_parse_flip(text, &s_fault)) {
        std::printf("krovaneth: netplay fault PSX_NET_FAULT_FLIP_RAM=%s ignored (want <tick>:<hex address>[:<seat>])\n",
                    text);
        return;
    }
    if (s_fault.seat >= 0 && s_fault.seat != g_np.local_slot) return;
    s_fault_state = 1;
    std::printf("krovaneth: netplay fault flip-ram armed tick=%u addr=%08x slot=%d\n", s_fault.tick, s_fault.address,
                g_np.local_slot);
}

void np_fault_frame_end(uint32_t tick) {
    if (s_fault_state < 0) fault_decide();
    if (s_fault_state != 1 || tick < s_fault.tick) return;
    s_fault_state = 0;
    uint8_t* ram = g_guest_peek->ram();
    if (!ram) return;
    uint8_t& byte = ram[s_fault.address & (NP_FAULT_RAM_BYTES - 1)];
    const uint8_t was = byte;
    byte = uint8_t(~was);
    ram_written_mark_range(s_fault.address & (NP_FAULT_RAM_BYTES - 1), 1);
    std::printf("krovaneth: netplay fault flip-ram tick=%u addr=%08x %02x->%02x (slot %d)\n", tick, s_fault.address, was,
                byte, g_np.local_slot);
}
