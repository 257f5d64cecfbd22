// GP0 ring and GPU diagnostics: records of what the game sends the GPU (every command, the first
// CPU-to-VRAM uploads and VRAM-to-CPU reads). Recording only; nothing in the emulation reads it.
#pragma once

#include <cstdint>

extern "C" {

// One executed command (count words), or a polyline command (count 1).
void gp0_ring_record(const uint32_t* words, int count);
// A CPU-to-VRAM upload starts / one of its data words arrived.
void gpu_a0_history_begin(int x, int y, int w, int h);
void gpu_a0_history_note_word(uint32_t word);
// A VRAM-to-CPU read starts / one word was read (ended: the transfer is over).
void gpu_c0_history_begin(int x, int y, int w, int h);
void gpu_c0_history_note_word(uint32_t word, int ended);

}  // extern "C"
