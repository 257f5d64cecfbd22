// Exit trace. Stack words are read through the context's read-word callback, exactly as the
// guest would see them.
#include "frontend/exit_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/atomic_file.h"
#include "debug/fntrace.h"

const char* const kExitTraceFileName = "psx_cps_exit_trace.json";

static void write_tail(FILE* f) {
    const uint64_t count = g_fntrace_ring ? g_fntrace_seq : 0;
    const uint64_t cap = EXIT_TRACE_TAIL_MAX;
    const uint64_t n = count < cap ? count : cap;
    for (uint64_t seq = count - n; seq < count; seq++) {
        const PsxFnTraceRecord& r = g_fntrace_ring[seq & FNTRACE_RING_MASK];
        std::fprintf(f,
                     "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                     (unsigned long long)seq, r.frame, r.target, r.ra, r.sp, r.a0, r.a1,
                     seq + 1 < count ? "," : "");
    }
}

static void write_stack(FILE* f, GuestCpuContext* context) {
    const uint32_t base = (context->gpr[29] - EXIT_TRACE_STACK_BELOW_SP) & ~3u;
    for (uint32_t i = 0; i < EXIT_TRACE_STACK_WORDS; i++) {
        const uint32_t addr = base + 4 * i;
        const uint32_t val = context->read_word ? context->read_word(addr) : 0;
        std::fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val,
                     i + 1 < EXIT_TRACE_STACK_WORDS ? "," : "");
    }
}

// Built in memory and written through the atomic writer: a full disk leaves the earlier trace,
// and says so, rather than an empty file.
int exit_trace_write(const char* path, GuestCpuContext* context) {
    char* text = nullptr;
    size_t length = 0;
    FILE* f = open_memstream(&text, &length);
    if (!f) return -1;
    std::fprintf(f, "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n",
                 context->pc, context->gpr[31], context->gpr[29]);
    std::fprintf(f, "  \"fntrace_seq\": %llu,\n  \"tail\": [\n", (unsigned long long)g_fntrace_seq);
    write_tail(f);
    std::fprintf(f, "  ],\n  \"stack\": [\n");
    write_stack(f, context);
    std::fprintf(f, "  ]\n}\n");
    const bool built = !std::ferror(f);
    std::fclose(f);
    AtomicFileFailure failure{};
    // The runtime's own name: a link planted there is replaced, never followed.
    const int rc = built ? atomic_file_write(path, text, length, &failure, ATOMIC_FILE_OWN_NAME) : -ENOMEM;
    std::free(text);
    if (rc == 0) return 0;
    char why[160];
    std::fprintf(stderr, "krovaneth: cannot write the exit trace %s: %s\n", path,
                 atomic_file_describe(rc, failure, why, sizeof why));
    return -1;
}
