// Set-up shared by the benchmarks that need a machine.
#pragma once

// Boots the bus once per process with a zero-filled BIOS image (written to a temporary file and
// removed again).
void bench_boot_memory_once();
