// Prints the recorded fatal reason at exit, for death tests to match.
#include "tests/support/fatal_reason.h"

#include <cstdio>
#include <cstdlib>

#include "debug/crash_trace.h"

static void print_fatal_reason(void) {
    std::fprintf(stderr, "reason: %s\n", g_psx_fatal_reason ? g_psx_fatal_reason : "(none)");
}

void fatal_reason_print_at_exit(void) { std::atexit(print_fatal_reason); }
