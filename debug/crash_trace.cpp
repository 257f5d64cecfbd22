// Crash handling. The fatal reason is copied, because callers build it in buffers that the halt
// sequence outlives (at-exit work still reads it).
#include "debug/crash_trace.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

enum : uint32_t { FATAL_REASON_CAP = 16384 };

const char* g_psx_fatal_reason = nullptr;

static int32_t s_halted;
static char s_fatal_reason[FATAL_REASON_CAP];
static const char* s_dump_reason;

void psx_fatal_halt(const char* reason) {
    if (!s_halted) {
        s_halted = 1;
        if (reason == nullptr) reason = "(fatal)";
        std::strncpy(s_fatal_reason, reason, FATAL_REASON_CAP - 1);
        g_psx_fatal_reason = s_fatal_reason;
    }
    std::exit(1);
}

void psx_crash_trace_install_handlers(void) {}

void psx_crash_trace_dump(const char* reason) { s_dump_reason = reason; }

const char* psx_crash_trace_last_dump_reason(void) { return s_dump_reason; }
