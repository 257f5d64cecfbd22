// Prints the first fatal reason at exit, for death tests to match.
#include "tests/support/fatal_reason.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diag_hooks.h"

// The table in force when the handler was registered, with its fatal halt wrapped so that the
// reason is kept first: the wrapped halt ends the process, and the reason is printed at exit.
static const DiagHookTable* s_inner;
static DiagHookTable s_recording;
static char s_reason[512];
static bool s_have_reason;

static void recording_fatal_halt(const char* reason) {
    if (!s_have_reason) {
        std::snprintf(s_reason, sizeof s_reason, "%s", reason ? reason : "(fatal)");
        s_have_reason = true;
    }
    s_inner->fatal_halt(reason);
}

static void print_fatal_reason(void) {
    std::fprintf(stderr, "reason: %s\n", s_have_reason ? s_reason : "(none)");
}

void fatal_reason_print_at_exit(void) {
    s_inner = g_diag_hooks;
    s_recording = *g_diag_hooks;
    s_recording.fatal_halt = recording_fatal_halt;
    diag_hooks_install(&s_recording);
    std::atexit(print_fatal_reason);
}
