// What the GPU recorded, over the debug server: the GP0 command ring (its figures and one
// frame's commands), the histories of the first uploads and reads, the shaded-quad capture and the
// GP1 trace. The GPU keeps all of it; these handlers read it, except that capture_quads arms the
// capture.
#include <cstdint>
#include <cstdlib>

#include "base/text_append.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/video_commands.h"
#include "gpu/gpu_ring.h"

// Turns the GPU's recorded history into JSON replies. Handlers ask the GPU for a count or a
// frame's entries, then append records to a text buffer until the records or the room run out. The
// limits in this enum sit below their buffer sizes; the gap is the room kept for the record in
// progress and the closing brackets, so a limit and its buffer must change together. A count in a
// reply is the number the GPU reported, which can exceed the records listed once a limit stops the
// loop.
enum : int {
    FRAME_DUMP_DEFAULT = 8192,
    FRAME_DUMP_MAX = 65536,
    FRAME_DUMP_ENTRY_BYTES = 400,
    FRAME_DUMP_WORD_SLACK = 224,
    A0_REPLY_BYTES = 65536,
    A0_REPLY_LIMIT = 65035,
    C0_REPLY_BYTES = 8192,
    C0_REPLY_LIMIT = 7892,
    QUADS_REPLY_BYTES = 8192,
    QUADS_REPLY_LIMIT = 7936,
    OP_VRAM_COPY = 0x80,
};

static void fail(int id, const char* text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text); }
static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void cmd_gpu_ring_stats(int id, const char*) {
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
                          "\"newest_frame\":%u}",
                          id, (unsigned long long)gpu_gp0_ring_total(), gpu_gp0_ring_capacity(),
                          gpu_gp0_ring_max_words(), oldest, newest);
}

// Copies up to count commands of one frame out of the ring, then formats the copies. The frame is
// required because a negative number, also the default, marks it as missing. A frame with no
// commands gives a valid reply with an empty list.
void cmd_gpu_frame_dump(int id, const char* req) {
    const int frame = json_get_int(req, "frame", -1);
    if (frame < 0) return fail(id, "missing frame");
    const int count = clamp(json_get_int(req, "count", FRAME_DUMP_DEFAULT), 1, FRAME_DUMP_MAX);
    Gp0RingEntry* entries = static_cast<Gp0RingEntry*>(std::malloc(size_t(count) * sizeof(Gp0RingEntry)));
    if (entries == nullptr) return fail(id, "alloc failed");
    const int n = gpu_gp0_ring_dump_frame(uint32_t(frame), entries, count);
    // The budget sets where the last entry may start, and the extra 256 bytes carry what follows.
    // For two commands the budget is 800, the buffer 1056, and the word lists stop at 800 + 224 =
    // 1024.
    const size_t budget = size_t(FRAME_DUMP_ENTRY_BYTES) * size_t(n), size = budget + 256;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) {
        std::free(entries);
        return fail(id, "alloc failed");
    }
    size_t len = text_appendf(text, size, 0, "{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%d,\"max_words\":%u,\"entries\":[",
                              id, frame, n, gpu_gp0_ring_max_words());
    for (int i = 0; i < n && len < budget; i++) {
        const Gp0RingEntry& e = entries[i];
        len = text_appendf(text, size, len,
                           "%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%u,\"pc\":\"0x%08X\","
                           "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"w\":[",
                           i ? "," : "", e.sequence, e.opcode, e.word_count, e.source, e.ot_rank, e.store_pc,
                           e.function, e.return_address);
        // A command can be longer than the ring's fixed word array. The reply's n gives the full
        // length, while w lists at most GP0_RING_MAX_WORDS, and reading past that would leave the
        // array.
        const int words = e.word_count < GP0_RING_MAX_WORDS ? e.word_count : int(GP0_RING_MAX_WORDS);
        for (int w = 0; w < words && len < budget + FRAME_DUMP_WORD_SLACK; w++)
            len = text_appendf(text, size, len, "%s\"0x%08X\"", w ? "," : "", e.words[w]);
        len = text_appendf(text, size, len, "]");
        // Copies within VRAM also carry the stack pointer and the return addresses found on the
        // stack, which show the chain of callers. The first zero ends that list, so a shorter
        // chain needs no count.
        if (e.opcode == OP_VRAM_COPY) {
            len = text_appendf(text, size, len, ",\"csp\":\"0x%08X\",\"bld\":[", e.stack_pointer);
            for (int r = 0; r < int(GP0_RING_STACK_RETURNS) && e.stack_returns[r] != 0 &&
                            len < budget + FRAME_DUMP_WORD_SLACK;
                 r++)
                len = text_appendf(text, size, len, "%s\"0x%08X\"", r ? "," : "", e.stack_returns[r]);
            len = text_appendf(text, size, len, "]");
        }
        len = text_appendf(text, size, len, "}");
    }
    text_appendf(text, size, len, "]}");
    debug_server_send_line(text);
    std::free(text);
    std::free(entries);
}

// Nothing in this runtime records GP1 writes, so the trace is always empty; the reply keeps the
// shape a client reads.
void cmd_gp1_dump(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

// Reports the recorded uploads, joining three GPU queries for the same index into one record. The
// 64 KB text lives on the heap, unlike the 8 KB replies below.
void cmd_a0_history(int id, const char*) {
    char* text = static_cast<char*>(std::malloc(A0_REPLY_BYTES));
    if (text == nullptr) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
    const int count = gpu_get_a0_count();
    size_t len = text_appendf(text, A0_REPLY_BYTES, 0, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    // A record starts only while at least 65536 - 65035 = 501 bytes remain.
    for (int i = 0; i < count && len <= A0_REPLY_LIMIT; i++) {
        int x, y, w, h, w0, w1, received, func, sp, ra, s1, s2, a0, a1, frame;
        uint32_t stack[A0_STACK_WORDS];
        gpu_get_a0_history(i, &x, &y, &w, &h, &w0, &w1, &received);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stack);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        // The GPU hands addresses and words over as int; the casts give %08X the unsigned type it
        // expects, so a value with the top bit set prints as its eight hex digits.
        len = text_appendf(text, A0_REPLY_BYTES, len,
                           "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\","
                           "\"words\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\","
                           "\"s2\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%d,\"stk\":[",
                           i ? "," : "", i, x, y, w, h, uint32_t(w0), uint32_t(w1), received, uint32_t(func),
                           uint32_t(sp), uint32_t(ra), uint32_t(s1), uint32_t(s2), uint32_t(a0), uint32_t(a1), frame);
        for (int k = 0; k < int(A0_STACK_WORDS); k++)
            len = text_appendf(text, A0_REPLY_BYTES, len, "%s\"0x%08X\"", k ? "," : "", stack[k]);
        len = text_appendf(text, A0_REPLY_BYTES, len, "]}");
    }
    text_appendf(text, A0_REPLY_BYTES, len, "]}");
    debug_server_send_line(text);
    std::free(text);
}

void cmd_c0_history(int id, const char*) {
    char text[C0_REPLY_BYTES];
    const int count = gpu_get_c0_count();
    size_t len = text_appendf(text, sizeof text, 0, "{\"id\":%d,\"ok\":true,\"count\":%d,\"reads\":[", id, count);
    // A record takes under 200 bytes, so one started just below the limit fits in the 300 bytes
    // left, together with the closing brackets.
    for (int i = 0; i < count && len < C0_REPLY_LIMIT; i++) {
        int x, y, w, h, func, sp, s1, w0, w1, reads;
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &reads);
        len = text_appendf(text, sizeof text, len,
                           "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                           "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                           i ? "," : "", i, x, y, w, h, uint32_t(func), uint32_t(sp), uint32_t(s1), uint32_t(w0),
                           uint32_t(w1), reads);
    }
    text_appendf(text, sizeof text, len, "]}");
    debug_server_send_line(text);
}

// Only arms the capture and replies at once; the quads are fetched later with cmd_get_quads.
void cmd_capture_quads(int id, const char*) {
    gpu_arm_shaded_quad_capture();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// The GPU lends a pointer to its own array, so nothing is freed here. With a count of 0 the
// pointer is not touched and may stay null.
void cmd_get_quads(int id, const char*) {
    ShadedQuadCapture* quads = nullptr;
    const int count = gpu_get_shaded_quad_capture(&quads);
    char text[QUADS_REPLY_BYTES];
    size_t len = text_appendf(text, sizeof text, 0, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, count);
    // Each quad prints its corners as x, y pairs in v and one colour per corner in c, under 170
    // bytes in all, which fits the 256 kept free.
    for (int i = 0; i < count && len < QUADS_REPLY_LIMIT; i++) {
        const ShadedQuadCapture& q = quads[i];
        len = text_appendf(text, sizeof text, len,
                           "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                           i ? "," : "", q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], q.colour[0],
                           q.colour[1], q.colour[2], q.colour[3]);
    }
    text_appendf(text, sizeof text, len, "]}");
    debug_server_send_line(text);
}
