// A memoisable guest function for the data-shard tests and benchmark, built in RAM.
//
// f(a0 = in, a1 = out): v0 = in[0] (word) + (in[8] + 1) (byte); it writes in[8] + 1 back to in[8]
// and reads it again (so in[8] is read before it is written), stores v0 to out[0], and spins a
// countdown of loop_count iterations in t3 so the call takes some thousands of cycles.
#pragma once

#include <cstdint>

// Writes the function at address (KSEG0 RAM); answers its size in bytes.
uint32_t data_shard_program_place(uint32_t address, uint32_t loop_count);
// A function that reads I_STAT into v0 and returns.
uint32_t data_shard_io_program_place(uint32_t address);
