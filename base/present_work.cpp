// Counts of the presentation's host work (see present_work.h). Main thread only.
#include "base/present_work.h"

#include <cstddef>

static uint64_t s_counts[size_t(PresentWork::Count)];

void present_work_note(PresentWork kind) {
    if (kind < PresentWork::Count) s_counts[size_t(kind)]++;
}

uint64_t present_work_total(PresentWork kind) { return kind < PresentWork::Count ? s_counts[size_t(kind)] : 0; }

void present_work_reset(void) {
    for (uint64_t& c : s_counts) c = 0;
}
