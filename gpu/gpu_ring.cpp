// GP0 ring and GPU diagnostics.
//
// Every executed GP0 command passes gp0_ring_record once: the entry at the head is filled with the
// command's first words and the guest context of the moment, then the head moves on (wrapping at
// GP0_RING_CAP) and the total grows. A VRAM copy (opcode 0x80) also searches the guest stack for
// return addresses, to tell which code moved the picture. The upload (A0) and read (C0) histories
// are filled by the port code: begin opens an entry for the transfer, each data word counts into
// it. They only record; nothing in the emulation reads them back.
#include "gpu/gpu_ring.h"

#include <cstdlib>
#include <cstring>

#include "base/diag_hooks.h"
#include "base/frame_count.h"
#include "base/guest_peek.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"

// Keeps four independent diagnostic records in static storage: the command ring, the upload
// history, the read history and the shaded-quad capture. The ring overwrites its oldest entry when
// full, while the other three stop taking new entries. Recorders copy guest registers through
// debug_cpu_ptr at the moment of the call, and a null pointer leaves those values at zero. For the
// two histories, begin selects a slot that note_word then fills, so begin has to come first. The
// query functions at the end of each section read the same statics, and gpu_ring_reset returns
// them to empty.
enum : uint32_t {
    RAM_BYTES = 0x200000,
    STACK_SCAN_WORDS = 256,
    RETURN_LO = 0x80010000,
    RETURN_HI = 0x8011FFFF,
    OPCODE_VRAM_COPY = 0x80,
};

// data keeps the first four words only, while received goes on counting, so a long upload shows a
// received value well above 4.
struct A0HistoryEntry {
    uint16_t x, y, w, h;
    uint32_t data[4];
    int32_t received;
    uint32_t function;
    uint32_t sp, ra, s1, s2, a0, a1;
    uint32_t frame;
    uint32_t stack[A0_STACK_WORDS];
};

struct C0HistoryEntry {
    uint16_t x, y, w, h;
    uint32_t function, sp, s1;
    uint32_t data[4];
    int32_t read;
};

// Null until the first recorded command, so each reader tests it, or a total of zero, before
// touching a slot.
static Gp0RingEntry* gp0_ring;
// The slot the next command will use. Once the ring has filled it is also the oldest entry.
static uint32_t gp0_ring_head;
static uint64_t gp0_ring_seq;
uint32_t g_gp0_last_copy_sp;

static A0HistoryEntry a0_history[A0_HISTORY_CAP];
static int32_t a0_history_count;
// Stays on the latest upload after its last word, since uploads have no end call. It is -1 only
// before the first one.
static int32_t a0_capture_slot = -1;
static ShadedQuadCapture sq_cap_buf[SHADED_QUAD_CAP];
static int32_t sq_cap_armed, sq_cap_count;
static C0HistoryEntry c0_history_fwd[C0_HISTORY_CAP];
static int32_t c0_history_count_fwd;
static int32_t c0_capture_slot_fwd = -1;

/* ------------------------------------------------------------------ the command ring */

static uint32_t ram_word(const uint8_t* ram, uint32_t offset) {
    uint32_t w;
    // The mask 0x1FFFFC both wraps the offset into 2 MiB and clears the two low bits, so 0x200006
    // reads the word at 4 and the copy never leaves RAM.
    std::memcpy(&w, ram + (offset & (RAM_BYTES - 4)), 4);
    return w;
}

// A MIPS call returns past its delay slot, so the call sits 8 bytes before the return address: for
// 0x80010008 the word at RAM offset 0x10000 is tested. Opcode 3 is JAL; opcode 0 with function 9
// is JALR.
static bool follows_call(const uint8_t* ram, uint32_t value) {
    const uint32_t site = ram_word(ram, (value - 8) & (RAM_BYTES - 1));
    const uint32_t op = site >> 26;
    return op == 3 || (op == 0 && (site & 0x3F) == 9);
}

// The return addresses on the guest stack above sp: words in the game's code range that sit right
// after a call; without any, the first code-range words at all.
static void record_stack_returns(Gp0RingEntry* e) {
    const uint32_t sp = debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0;
    const uint8_t* ram = g_guest_peek->ram();
    if (ram == nullptr) {
        e->stack_pointer = g_gp0_last_copy_sp;
        return;
    }
    g_gp0_last_copy_sp = sp;
    e->stack_pointer = sp;
    if ((sp & 0x1F800000) != 0) return;  // not main RAM (the scratchpad, for one)
    // Drops the segment bits and aligns to a word, turning 0x801FFF02 into RAM offset 0x1FFF00.
    const uint32_t base = sp & 0x1FFFFC;
    // The strict pass wins if it finds even one address. The second pass drops the call test and
    // runs only when the first found nothing; if it finds none either, stack_returns stays zero.
    for (int pass = 0; pass < 2; pass++) {
        uint32_t found = 0;
        for (uint32_t i = 0; i < STACK_SCAN_WORDS && found < GP0_RING_STACK_RETURNS; i++) {
            // The scan wraps at the end of RAM: from base 0x1FFFF0 the fifth word comes from
            // offset 0.
            const uint32_t v = ram_word(ram, (base + 4 * i) & (RAM_BYTES - 1));
            if (v < RETURN_LO || v > RETURN_HI || (v & 3) != 0) continue;
            if (pass == 0 && !follows_call(ram, v)) continue;
            e->stack_returns[found++] = v;
        }
        if (found != 0) return;
    }
}

// words must hold at least one word, since the opcode is taken from it whatever count says. A
// command that arrives while the allocation fails is dropped and does not raise the total.
void gp0_ring_record(const uint32_t* words, int count) {
    if (gp0_ring == nullptr) {
        gp0_ring = static_cast<Gp0RingEntry*>(std::calloc(GP0_RING_CAP, sizeof(Gp0RingEntry)));
        if (gp0_ring == nullptr) return;  // tried again at the next command
    }
    Gp0RingEntry* e = &gp0_ring[gp0_ring_head];
    // Slots are reused after the wrap, so the words and stack fields this command does not fill
    // must not keep values from the old one.
    std::memset(e, 0, sizeof *e);
    e->frame = uint32_t(s_frame_count);
    // Only the low 32 bits of the running total; the first entry gets 0.
    e->sequence = uint32_t(gp0_ring_seq);
    e->source = g_gpu.gp0_cmd_source_addr;
    e->store_pc = g_debug_last_store_pc;
    e->function = g_debug_current_func_addr;
    e->return_address = debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0;
    e->opcode = uint8_t(words[0] >> 24);
    // The stored count can exceed the stored words: a count of 300 gives 255 here with 12 words
    // kept, so a reader must limit itself to GP0_RING_MAX_WORDS.
    e->word_count = count > 255 ? 255 : uint8_t(count);
    e->ot_rank = gp0_ot_rank;
    const int kept = count < int(GP0_RING_MAX_WORDS) ? count : int(GP0_RING_MAX_WORDS);
    for (int i = 0; i < kept; i++) e->words[i] = words[i];
    if (e->opcode == OPCODE_VRAM_COPY) record_stack_returns(e);
    gp0_ring_head = (gp0_ring_head + 1) % GP0_RING_CAP;
    gp0_ring_seq++;
}

uint64_t gpu_gp0_ring_total(void) { return gp0_ring_seq; }
uint32_t gpu_gp0_ring_capacity(void) { return GP0_RING_CAP; }
uint32_t gpu_gp0_ring_max_words(void) { return GP0_RING_MAX_WORDS; }

// The held entries oldest first: from slot 0 until the ring filled, from the head afterwards.
static uint32_t ring_oldest_slot(void) { return gp0_ring_seq < GP0_RING_CAP ? 0 : gp0_ring_head; }
static uint32_t ring_held(void) { return gp0_ring_seq < GP0_RING_CAP ? uint32_t(gp0_ring_seq) : GP0_RING_CAP; }

// Walks the whole held range because entries are not indexed by frame. When more than max entries
// match, the oldest ones are returned.
int gpu_gp0_ring_dump_frame(uint32_t frame, Gp0RingEntry* out, int max) {
    if (max <= 0 || gp0_ring == nullptr || gp0_ring_seq == 0) return 0;
    int n = 0;
    const uint32_t start = ring_oldest_slot(), held = ring_held();
    for (uint32_t k = 0; k < held && n < max; k++) {
        const Gp0RingEntry& e = gp0_ring[(start + k) % GP0_RING_CAP];
        if (e.frame == frame) out[n++] = e;
    }
    return n;
}

void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest) {
    uint32_t lo = 0, hi = 0;
    if (gp0_ring != nullptr && gp0_ring_seq != 0) {
        lo = gp0_ring[ring_oldest_slot()].frame;
        // Adding the capacity before subtracting 1 keeps the unsigned sum from going below zero:
        // head 0 gives slot 1048575.
        hi = gp0_ring[(gp0_ring_head + GP0_RING_CAP - 1) % GP0_RING_CAP].frame;
    }
    if (oldest) *oldest = lo;
    if (newest) *newest = hi;
}

/* ------------------------------------------------------------------ transfer histories */

void gpu_a0_history_begin(int x, int y, int w, int h) {
    if (a0_history_count >= int32_t(A0_HISTORY_CAP)) return;  // later uploads count into the last slot
    A0HistoryEntry& e = a0_history[a0_history_count];
    e = A0HistoryEntry{};
    e.x = uint16_t(x);
    e.y = uint16_t(y);
    e.w = uint16_t(w);
    e.h = uint16_t(h);
    e.function = g_debug_current_func_addr;
    e.frame = uint32_t(s_frame_count);
    if (const GuestCpuContext* c = debug_cpu_ptr) {
        e.sp = c->gpr[29];
        e.ra = c->gpr[31];
        e.s1 = c->gpr[17];
        e.s2 = c->gpr[18];
        e.a0 = c->gpr[4];
        e.a1 = c->gpr[5];
        // Stack words while they lie inside RAM.
        const uint32_t offset = e.sp & (RAM_BYTES - 1);
        // The + 3 requires the word's last byte to be inside RAM. At offset 0x1FFFF8 two words are
        // read and the remaining eight stay zero.
        for (uint32_t i = 0; i < A0_STACK_WORDS && offset + 4 * i + 3 < RAM_BYTES; i++)
            e.stack[i] = g_guest_peek->read_word(e.sp + 4 * i);
    }
    a0_capture_slot = a0_history_count++;
}

void gpu_a0_history_note_word(uint32_t word) {
    if (a0_capture_slot < 0) return;
    A0HistoryEntry& e = a0_history[a0_capture_slot];
    if (e.received >= 0 && e.received < 4) e.data[e.received] = word;
    e.received++;
}

void gpu_c0_history_begin(int x, int y, int w, int h) {
    // When the history is full and the last read has ended, no slot is open, so words of later
    // reads are ignored rather than counted into an old entry.
    if (c0_history_count_fwd >= int32_t(C0_HISTORY_CAP)) return;
    C0HistoryEntry& e = c0_history_fwd[c0_history_count_fwd];
    e = C0HistoryEntry{};
    e.x = uint16_t(x);
    e.y = uint16_t(y);
    e.w = uint16_t(w);
    e.h = uint16_t(h);
    e.function = g_debug_current_func_addr;
    if (const GuestCpuContext* c = debug_cpu_ptr) {
        e.sp = c->gpr[29];
        e.s1 = c->gpr[17];
    }
    c0_capture_slot_fwd = c0_history_count_fwd++;
}

void gpu_c0_history_note_word(uint32_t word, int ended) {
    if (c0_capture_slot_fwd < 0) return;
    C0HistoryEntry& e = c0_history_fwd[c0_capture_slot_fwd];
    if (e.read >= 0 && e.read < 4) e.data[e.read] = word;
    e.read++;
    // Closed after the word is counted, so the final word of a read is included.
    if (ended) c0_capture_slot_fwd = -1;
}

int gpu_get_a0_count(void) { return a0_history_count; }

static const A0HistoryEntry* a0_at(int i) { return i >= 0 && i < a0_history_count ? &a0_history[i] : nullptr; }

// Each output pointer may be null. Words are returned as int with the same bits, so 0x80000000 and
// above appear negative.
int gpu_get_a0_history(int i, int* x, int* y, int* w, int* h, int* word0, int* word1, int* received) {
    const A0HistoryEntry* e = a0_at(i);
    if (e == nullptr) return 0;
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (w) *w = e->w;
    if (h) *h = e->h;
    if (word0) *word0 = int(e->data[0]);
    if (word1) *word1 = int(e->data[1]);
    if (received) *received = e->received;
    return 1;
}

int gpu_get_a0_extra(int i, int* function, int* sp, int* ra, int* s1, uint32_t stack[A0_STACK_WORDS]) {
    const A0HistoryEntry* e = a0_at(i);
    if (e == nullptr) return 0;
    if (function) *function = int(e->function);
    if (sp) *sp = int(e->sp);
    if (ra) *ra = int(e->ra);
    if (s1) *s1 = int(e->s1);
    // The size comes from the entry because the stack parameter is really a pointer; its own
    // sizeof would be the pointer's size.
    if (stack) std::memcpy(stack, e->stack, sizeof e->stack);
    return 1;
}

int gpu_get_a0_src(int i, int* s2, int* a0, int* a1, int* frame) {
    const A0HistoryEntry* e = a0_at(i);
    if (e == nullptr) return 0;
    if (s2) *s2 = int(e->s2);
    if (a0) *a0 = int(e->a0);
    if (a1) *a1 = int(e->a1);
    if (frame) *frame = int(e->frame);
    return 1;
}

int gpu_get_c0_count(void) { return c0_history_count_fwd; }

int gpu_get_c0_history(int i, int* x, int* y, int* w, int* h, int* function, int* sp, int* s1, int* word0,
                       int* word1, int* read) {
    if (i < 0 || i >= c0_history_count_fwd) return 0;
    const C0HistoryEntry& e = c0_history_fwd[i];
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (w) *w = e.w;
    if (h) *h = e.h;
    if (function) *function = int(e.function);
    if (sp) *sp = int(e.sp);
    if (s1) *s1 = int(e.s1);
    if (word0) *word0 = int(e.data[0]);
    if (word1) *word1 = int(e.data[1]);
    if (read) *read = e.read;
    return 1;
}

/* ------------------------------------------------------------------ shaded-quad capture */

void gpu_arm_shaded_quad_capture(void) {
    sq_cap_armed = 1;
    sq_cap_count = 0;
}

int gpu_shaded_quad_capture_armed(void) { return sq_cap_armed; }

void gpu_shaded_quad_capture_note(const int x[4], const int y[4], const uint32_t colour[4]) {
    // A full buffer leaves the capture armed; only fetching the result or a reset disarms it.
    if (!sq_cap_armed || sq_cap_count >= int32_t(SHADED_QUAD_CAP)) return;
    ShadedQuadCapture& c = sq_cap_buf[sq_cap_count++];
    for (int i = 0; i < 4; i++) {
        c.x[i] = x[i];
        c.y[i] = y[i];
        c.colour[i] = colour[i] & 0xFFFFFF;
    }
}

int gpu_get_shaded_quad_capture(ShadedQuadCapture** out) {
    sq_cap_armed = 0;
    // Hands out the static buffer itself, so a later armed capture overwrites what the caller is
    // looking at.
    if (out) *out = sq_cap_buf;
    return sq_cap_count;
}

// Resetting the counters is enough: old entries become unreachable, and a slot is cleared before
// it is used again.
void gpu_ring_reset(void) {
    sq_cap_armed = 0;
    sq_cap_count = 0;
    gp0_ring_head = 0;
    gp0_ring_seq = 0;
    g_gp0_last_copy_sp = 0;
    a0_history_count = 0;
    a0_capture_slot = -1;
    c0_history_count_fwd = 0;
    c0_capture_slot_fwd = -1;
}
