// Recording BIOS backends for tests.
//
// The backend's dispatch entries run no guest code: each records what it was handed and what the
// machine looked like on entry (the backend active at that moment, the context's PC and ra, the
// execution phase) in one log shared by every recording backend, then runs the scripted action,
// if any, in place of the guest function.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/bios_backend.h"

enum class TestDispatchKind { Dispatch, Call };

struct TestDispatchRecord {
    TestDispatchKind kind;
    const PsxBiosBackend* backend;  // psx_bios_active when the entry ran
    GuestCpuContext* ctx;
    uint32_t pc;         // dispatch PC, or the call's target
    uint32_t return_pc;  // the call's return PC; 0 for a dispatch
    uint32_t ctx_pc;     // ctx->pc on entry
    uint32_t ra;         // ctx->gpr[31] on entry
    int32_t exec_phase;  // g_exec_phase on entry
};

// A backend over image (may be null) whose two entries record; bodies are installed as given.
PsxBiosBackend test_backend_recording(const PsxBiosImage* image, const PsxKernelBody* bodies = nullptr,
                                      uint32_t body_count = 0);

const std::vector<TestDispatchRecord>& test_backend_log(void);
void test_backend_clear_log(void);
// Runs inside every recorded entry after recording; an empty function removes it.
void test_backend_set_action(std::function<void(GuestCpuContext* ctx, uint32_t pc)> action);

// A bare machine for check-point tests: a blank BIOS written to bios_path and loaded, the clock,
// timers and interrupt controller reset, ctx made the bus's context, a recording backend (kept
// here) active with action as its stand-in, and the RAM exception vector loading k0 with
// 0x80012340. False when the backend does not activate.
bool test_backend_check_point_machine(GuestCpuContext* ctx, const std::string& bios_path,
                                      std::function<void(GuestCpuContext* ctx, uint32_t pc)> action);
