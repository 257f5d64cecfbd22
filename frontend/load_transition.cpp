// Load transitions (see the header). Main thread only.
#include "frontend/load_transition.h"

#include "audio_input/sdl_compat.h"
#include "base/frame_count.h"

// Compares each noted frame's three flags with the last ones and stores a record only on a change;
// the running total numbers the records and, modulo the ring size, picks their slot.
static LoadTransitionRecord s_load_transitions[LOAD_TRANSITION_ENTRIES];
static uint64_t s_load_transition_total;
static int s_previous[3] = {-1, -1, -1};  // loading, disc read, fast; -1 unknown

void load_transition_session_reset(void) { s_previous[0] = s_previous[1] = s_previous[2] = -1; }

void load_transition_note(uint32_t load_run, int loading, int disc_read, int fast) {
    // Reduced to 0 or 1, so differing nonzero values are no change and -1 never matches.
    const int now[3] = {loading ? 1 : 0, disc_read ? 1 : 0, fast ? 1 : 0};
    if (now[0] == s_previous[0] && now[1] == s_previous[1] && now[2] == s_previous[2]) return;
    for (int i = 0; i < 3; i++) s_previous[i] = now[i];
    LoadTransitionRecord& r = s_load_transitions[s_load_transition_total % LOAD_TRANSITION_ENTRIES];
    r.frame = uint32_t(s_frame_count);
    r.host_ms = SDL_GetTicks();
    // Without the clamp, 65,536 would be stored as 0.
    r.load_run = uint16_t(load_run > 65535 ? 65535 : load_run);
    r.disc_read = uint8_t(now[1]);
    r.loading = uint8_t(now[0]);
    r.fast = uint8_t(now[2]);
    s_load_transition_total++;
}

uint64_t load_transition_total(void) { return s_load_transition_total; }

int load_transition_get(uint64_t seq, LoadTransitionRecord* out) {
    // With a total of 600, sequences 88 to 599 are held; the first test keeps the subtraction from
    // wrapping.
    if (seq >= s_load_transition_total || s_load_transition_total - seq > LOAD_TRANSITION_ENTRIES) return 0;
    if (out) *out = s_load_transitions[seq % LOAD_TRANSITION_ENTRIES];
    return 1;
}
