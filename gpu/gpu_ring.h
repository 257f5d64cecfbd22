// GP0 ring and GPU diagnostics: records of what the game sends the GPU (every command, the first
// CPU-to-VRAM uploads and VRAM-to-CPU reads). Recording only; nothing in the emulation reads it.
//
// The ring holds the last GP0_RING_CAP commands with the guest context that issued them (frame,
// packet address, storing PC, function, return address, ordering-table rank) and is allocated on
// the first command, so a run that never draws holds none of its ~104 MiB. The upload and read
// histories keep only the first A0_HISTORY_CAP / C0_HISTORY_CAP transfers and never wrap.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    GP0_RING_CAP = 1048576,
    GP0_RING_MAX_WORDS = 12,
    GP0_RING_STACK_RETURNS = 6,
    A0_HISTORY_CAP = 128,
    A0_STACK_WORDS = 10,
    C0_HISTORY_CAP = 32,
};

struct Gp0RingEntry {
    uint32_t frame;
    uint32_t sequence;
    uint32_t source;     // guest address of the packet, 0xFFFFFFFF unknown
    uint32_t store_pc;
    uint32_t function;
    uint32_t return_address;
    uint8_t opcode;
    uint8_t word_count;  // 255 when larger, 1 for a polyline command
    uint16_t ot_rank;
    uint32_t words[GP0_RING_MAX_WORDS];
    uint32_t stack_returns[GP0_RING_STACK_RETURNS];  // opcode 0x80 only
    uint32_t stack_pointer;                          // opcode 0x80 only
};
static_assert(sizeof(Gp0RingEntry) == 104, "ring entry layout");

// One executed command (count words), or a polyline command (count 1).
void gp0_ring_record(const uint32_t* words, int count);
// A CPU-to-VRAM upload starts / one of its data words arrived.
void gpu_a0_history_begin(int x, int y, int w, int h);
void gpu_a0_history_note_word(uint32_t word);
// A VRAM-to-CPU read starts / one word was read (ended: the transfer is over).
void gpu_c0_history_begin(int x, int y, int w, int h);
void gpu_c0_history_note_word(uint32_t word, int ended);

uint64_t gpu_gp0_ring_total(void);
uint32_t gpu_gp0_ring_capacity(void);
uint32_t gpu_gp0_ring_max_words(void);
// Copies the entries of one frame, oldest first, at most max; answers how many.
int gpu_gp0_ring_dump_frame(uint32_t frame, Gp0RingEntry* out, int max);
// Frames of the oldest and newest entries (0 and 0 when empty); either pointer may be null.
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest);
// The guest stack pointer seen by the last VRAM copy command.
extern uint32_t g_gp0_last_copy_sp;

// Upload history: 1 and the values, or 0 when i is outside [0, count).
int gpu_get_a0_count(void);
int gpu_get_a0_history(int i, int* x, int* y, int* w, int* h, int* word0, int* word1, int* received);
int gpu_get_a0_extra(int i, int* function, int* sp, int* ra, int* s1, uint32_t stack[A0_STACK_WORDS]);
int gpu_get_a0_src(int i, int* s2, int* a0, int* a1, int* frame);
// Read history, likewise.
int gpu_get_c0_count(void);
int gpu_get_c0_history(int i, int* x, int* y, int* w, int* h, int* function, int* sp, int* s1, int* word0,
                       int* word1, int* read);

// One-shot capture of shaded quads: armed, every shaded quad that survives culling is kept
// (positions after offset and widescreen adjustment, 24-bit colours) until SHADED_QUAD_CAP are held.
enum : uint32_t { SHADED_QUAD_CAP = 32 };
struct ShadedQuadCapture {
    int32_t x[4], y[4];
    uint32_t colour[4];
};
void gpu_arm_shaded_quad_capture(void);
int gpu_shaded_quad_capture_armed(void);
void gpu_shaded_quad_capture_note(const int x[4], const int y[4], const uint32_t colour[4]);
// Disarms, points out at the buffer and answers the count.
int gpu_get_shaded_quad_capture(ShadedQuadCapture** out);

// Test entry: empties the ring (its storage stays), both histories and the quad capture.
void gpu_ring_reset(void);

}  // extern "C"
