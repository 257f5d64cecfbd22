/* A test shard: native bodies for the functions of tests/guest/shard_overlay.s.
 *
 * It is compiled apart from the runtime, by gcc and by tcc, and sees the runtime only as the
 * shard contract does: the guest context by byte offsets and the callback table by slot
 * numbers. Nothing here includes a runtime header, so a change of either layout shows up as a
 * wrong result in the tests rather than being compiled in on both sides.
 *
 * FIXTURE_ABI overrides the ABI number it reports; FIXTURE_PAIR_ID makes it export a pair id. */
#include <stdint.h>
#include <string.h>

#ifndef FIXTURE_ABI
#define FIXTURE_ABI 21
#endif

/* Guest context offsets. */
#define CTX_GPR 0
#define CTX_PC 128
#define CTX_HI 132
#define CTX_LO 136
#define CTX_COP0 140
#define CTX_GTE_DATA 268
#define CTX_GTE_CTRL 396
#define CTX_READ_WORD 528
#define CTX_WRITE_WORD 536
#define CTX_READ_HALF 544
#define CTX_WRITE_HALF 552
#define CTX_READ_BYTE 560
#define CTX_WRITE_BYTE 568
#define CTX_MULDIV_BUSY 576
#define CTX_GTE_BUSY 584
#define CTX_READ_ABSORB 592
#define CTX_READ_ABSORB_WHICH 625
#define CTX_READ_FUDGE 626
#define CTX_LD_WHICH 627
#define CTX_LD_ABSORB 628

/* Callback slots used here. */
#define SLOT_CHECK_INTERRUPTS 1
#define SLOT_ADVANCE_CYCLES 3
#define SLOT_RESERVED 7
#define SLOT_NATIVE_BAD_ENTRY 16
#define SLOT_PGXP_HOOKS 42

typedef uint32_t (*read_word_fn)(uint32_t address);
typedef void (*write_fn)(uint32_t address, uint32_t value);

static void* const* s_table;
static uint32_t s_pending;         /* cycles counted, not yet charged */
static uint64_t s_charged;         /* cycles charged through slot 3 */
static uint32_t s_flush_misses;    /* stores after which cycles were still pending */
static uint32_t s_stores;

#define REG(ctx, i) (*(uint32_t*)((char*)(ctx) + CTX_GPR + 4 * (i)))
#define FIELD(ctx, type, off) (*(type*)((char*)(ctx) + (off)))

uint32_t overlay_abi(void) { return FIXTURE_ABI; }

#ifdef FIXTURE_PAIR_ID
uint64_t overlay_pair_id(void) { return FIXTURE_PAIR_ID; }
#endif

void overlay_init(void* const* table) { s_table = table; }

void overlay_flush_cycles(void) {
    if (s_pending == 0) return;
    uint32_t n = s_pending;
    s_pending = 0;
    s_charged += n;
    ((void (*)(uint32_t))s_table[SLOT_ADVANCE_CYCLES])(n);
}

/* A guest store: the bus must have charged our pending cycles by the time it returns. */
static void store_word(void* ctx, uint32_t address, uint32_t value) {
    FIELD(ctx, write_fn, CTX_WRITE_WORD)(address, value);
    s_stores++;
    if (s_pending != 0) s_flush_misses++;
}

/* 0x80100000: the checksum loop. */
void func_80100000(void* ctx) {
    uint32_t a0 = REG(ctx, 4), a1 = REG(ctx, 5), a2 = REG(ctx, 6);
    uint32_t v0 = 0, t0 = 0, t1 = 0;
    s_pending += 1;
    do {
        t0 = FIELD(ctx, read_word_fn, CTX_READ_WORD)(a0);
        a1 -= 1;
        v0 += t0;
        t1 = v0 << 3;
        v0 ^= t1;
        s_pending += 6;
        store_word(ctx, a2, v0);
        a0 += 4;
        a2 += 4;
        s_pending += 3;
    } while (a1 != 0);
    s_pending += 2;
    REG(ctx, 2) = v0;
    REG(ctx, 4) = a0;
    REG(ctx, 5) = a1;
    REG(ctx, 6) = a2;
    REG(ctx, 8) = t0;
    REG(ctx, 9) = t1;
}

/* 0x80100100: two stores into its own data words. */
void func_80100100(void* ctx) {
    s_pending += 4;
    REG(ctx, 8) = 0x80100000u;
    REG(ctx, 9) = 0x1234;
    store_word(ctx, 0x80100120u, 0x1234);
    s_pending += 1;
    store_word(ctx, 0x80100124u, 0x1234);
    s_pending += 2;
    REG(ctx, 2) = 7;
}

/* 0x80100200: refuses to run. */
void func_80100200(void* ctx) {
    ((void (*)(void*, int32_t, uint32_t))s_table[SLOT_NATIVE_BAD_ENTRY])(ctx, 0, 0x80100200u);
}

/* 0x80100300: eight interrupt check points, then returns 0. Remembers the context's PC at entry. */
static uint32_t s_entry_pc = 0xFFFFFFFFu;
void func_80100300(void* ctx) {
    s_entry_pc = FIELD(ctx, uint32_t, CTX_PC);
    for (int i = 0; i < 8; i++) ((void (*)(void*))s_table[SLOT_CHECK_INTERRUPTS])(ctx);
    REG(ctx, 2) = 0;
}

/* What the tests read back. */
void* const* fixture_callbacks(void) { return s_table; }
uint32_t fixture_flush_misses(void) { return s_flush_misses; }
uint32_t fixture_stores(void) { return s_stores; }
uint64_t fixture_cycles_charged(void) { return s_charged; }
uint32_t fixture_entry_pc(void) { return s_entry_pc; }
void* fixture_slot(int slot) { return s_table ? s_table[slot] : 0; }

/* Copies context fields, read by offset, into out (22 words): pc, hi, lo, SR, gte_data[0],
 * gte_ctrl[31], muldiv_busy_until (2 words), gte_busy_until (2), read_absorb[0], read_absorb[32],
 * read_absorb_which, read_fudge, ld_which, ld_absorb, r31, then the six memory callbacks' low
 * words are not copied: instead read_word is called on address 0x80000000. */
void fixture_read_fields(void* ctx, uint32_t* out) {
    uint64_t muldiv = FIELD(ctx, uint64_t, CTX_MULDIV_BUSY), gte = FIELD(ctx, uint64_t, CTX_GTE_BUSY);
    out[0] = FIELD(ctx, uint32_t, CTX_PC);
    out[1] = FIELD(ctx, uint32_t, CTX_HI);
    out[2] = FIELD(ctx, uint32_t, CTX_LO);
    out[3] = FIELD(ctx, uint32_t, CTX_COP0 + 4 * 12);
    out[4] = FIELD(ctx, uint32_t, CTX_GTE_DATA);
    out[5] = FIELD(ctx, uint32_t, CTX_GTE_CTRL + 4 * 31);
    out[6] = (uint32_t)muldiv;
    out[7] = (uint32_t)(muldiv >> 32);
    out[8] = (uint32_t)gte;
    out[9] = (uint32_t)(gte >> 32);
    out[10] = FIELD(ctx, uint8_t, CTX_READ_ABSORB);
    out[11] = FIELD(ctx, uint8_t, CTX_READ_ABSORB + 32);
    out[12] = FIELD(ctx, uint8_t, CTX_READ_ABSORB_WHICH);
    out[13] = FIELD(ctx, uint8_t, CTX_READ_FUDGE);
    out[14] = FIELD(ctx, uint8_t, CTX_LD_WHICH);
    out[15] = FIELD(ctx, uint32_t, CTX_LD_ABSORB);
    out[16] = REG(ctx, 31);
    out[17] = FIELD(ctx, read_word_fn, CTX_READ_WORD)(0x80000000u);
    out[18] = FIELD(ctx, void*, CTX_WRITE_HALF) != 0;
    out[19] = FIELD(ctx, void*, CTX_READ_HALF) != 0;
    out[20] = FIELD(ctx, void*, CTX_READ_BYTE) != 0;
    out[21] = FIELD(ctx, void*, CTX_WRITE_BYTE) != 0;
}

/* The shadow-diff overlay (tests/guest/shadow_overlay.s at 0x80100800). The tests hand in the
 * cycles and the context's timing tail (muldiv_busy_until to ld_absorb) a body leaves, as
 * generated code would compute them. */
#define CTX_TIMING_TAIL 576
#define CTX_TIMING_TAIL_BYTES 56

static uint32_t s_body_cycles;
static uint8_t s_timing_tail[CTX_TIMING_TAIL_BYTES];
static int s_timing_tail_set;
static void (*s_escape)(void);

void fixture_set_timing(const void* tail, uint32_t cycles) {
    s_body_cycles = cycles;
    s_timing_tail_set = tail != 0;
    if (tail) memcpy(s_timing_tail, tail, sizeof s_timing_tail);
}
void fixture_set_escape(void (*escape)(void)) { s_escape = escape; }

static void body_end(void* ctx) {
    s_pending += s_body_cycles;
    if (s_timing_tail_set) memcpy((char*)ctx + CTX_TIMING_TAIL, s_timing_tail, sizeof s_timing_tail);
}

/* 0x80100800: v0 = in[0] + in[1] stored to out[0]; v1 = 5 (a0 = in, a1 = out). */
static void sum_pair(void* ctx, uint32_t v1) {
    uint32_t a0 = REG(ctx, 4), a1 = REG(ctx, 5);
    uint32_t t0 = FIELD(ctx, read_word_fn, CTX_READ_WORD)(a0);
    uint32_t t1 = FIELD(ctx, read_word_fn, CTX_READ_WORD)(a0 + 4);
    uint32_t v0 = t0 + t1;
    FIELD(ctx, write_fn, CTX_WRITE_WORD)(a1, v0);
    REG(ctx, 2) = v0;
    REG(ctx, 3) = v1;
    REG(ctx, 8) = t0;
    REG(ctx, 9) = t1;
    body_end(ctx);
}
void func_80100800(void* ctx) { sum_pair(ctx, 5); }

/* 0x80100900: the same guest code, but this body leaves v1 = 6. */
void func_80100900(void* ctx) { sum_pair(ctx, 6); }

/* 0x80100A00: reads I_STAT into v0. */
void func_80100A00(void* ctx) {
    REG(ctx, 8) = 0x1F800000u;
    REG(ctx, 2) = FIELD(ctx, read_word_fn, CTX_READ_WORD)(0x1F801070u);
    body_end(ctx);
}

/* 0x80100B00: v0 = a0 + a0, after calling the escape the test installed (which does not return). */
void func_80100B00(void* ctx) {
    s_pending += 3;
    if (s_escape) s_escape();
    REG(ctx, 2) = REG(ctx, 4) + REG(ctx, 4);
    body_end(ctx);
}
