// The benchmarks' machine: a bus booted once per process on a zero-filled BIOS image.
#include "bench/bench_machine.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/memory.h"

void bench_boot_memory_once() {
    static bool booted = false;
    if (booted) return;
    std::string path = "/tmp/psx-bench-bios-" + std::to_string(getpid()) + ".bin";
    std::vector<char> zeros(PSX_BIOS_SIZE, 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
    }
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
    memory_init(path.c_str());
    std::remove(path.c_str());
    booted = true;
}
