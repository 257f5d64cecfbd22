// Shared set-up of the GPU tests: the recording renderer behind a freshly initialised GPU.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include <string>

#include "gpu/gpu.h"
#include "tests/support/guest_runner.h"
#include "tests/support/recording_render_backend.h"

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        recording_backend_install();
        gpu_init();
        recording_backend_clear();
    }
    void TearDown() override { recording_backend_uninstall(); }

public:
    static void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) gpu_write_gp0(w);
    }
};

inline GpuDisplayInfo display(void) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info;
}

// A machine for GPU guest programs: a zero BIOS, the clock, interrupts and DMA reset, the software
// renderer at the given internal scale and a reset GPU.
void gpu_guest_machine(int scale);
// Runs a built guest program from RAM through the interpreter until its self-check marker.
GuestRun gpu_guest_run(const std::string& name, uint32_t load_address = 0x80010000);

// Every widescreen configuration value, stamp and site table back to its start-up value.
void ws_test_reset(void);

// Runs a fatal GPU operation in a child and expects exit status 1 with the fatal reason (printed
// by the child at exit) matching the pattern.
void expect_gpu_fatal(void (*operation)(uint32_t), uint32_t word, const char* pattern);
