// Recording BIOS backends: one shared log and one scripted action.
#include "tests/support/test_backends.h"

#include <utility>

#include "core/dirty_ram_interp.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"

namespace {

// Stands in for a BIOS by logging every dispatch and running a scripted action where guest code
// would run. Both dispatch entries go through one recorder, and the log and the action are shared
// by all backends made here. The machine setup resets the hardware, activates such a backend and
// then installs the caller's action.
std::vector<TestDispatchRecord> s_log;
std::function<void(GuestCpuContext*, uint32_t)> s_action;

void record(TestDispatchKind kind, GuestCpuContext* ctx, uint32_t pc, uint32_t return_pc) {
    // The record is taken before the action runs, so it keeps the entry state even when the action
    // changes the context.
    s_log.push_back({kind, psx_bios_active, ctx, pc, return_pc, ctx->pc, ctx->gpr[31], g_exec_phase});
    if (s_action) s_action(ctx, pc);
}

void recording_dispatch(GuestCpuContext* ctx, uint32_t pc) {
    record(TestDispatchKind::Dispatch, ctx, pc, 0);
}

void recording_dispatch_call(GuestCpuContext* ctx, uint32_t target, uint32_t return_pc) {
    record(TestDispatchKind::Call, ctx, target, return_pc);
}

}  // namespace

PsxBiosBackend test_backend_recording(const PsxBiosImage* image, const PsxKernelBody* bodies,
                                      uint32_t body_count) {
    return PsxBiosBackend{image, recording_dispatch, recording_dispatch_call, bodies, body_count};
}

const std::vector<TestDispatchRecord>& test_backend_log(void) { return s_log; }
void test_backend_clear_log(void) { s_log.clear(); }

void test_backend_set_action(std::function<void(GuestCpuContext*, uint32_t)> action) {
    s_action = std::move(action);
}

bool test_backend_check_point_machine(GuestCpuContext* ctx, const std::string& bios_path,
                                      std::function<void(GuestCpuContext* ctx, uint32_t pc)> action) {
    // These are static so that their addresses stay valid after the return, while the backend is
    // still active.
    static const PsxBiosImage kBlankImage{0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "test-image", 0};
    static PsxBiosBackend backend;
    static const PsxBiosBackend* registry[1];
    memory_init(bios_path.c_str());
    memory_cpu_context_init(ctx);
    // The bus gets a pointer into ctx here, as the interrupt code does for the cause register
    // below, so ctx must outlive the use of the machine.
    memory_set_sr_ptr(&ctx->cop0[COP0_SR]);
    psx_cycles_reset_for_boot();
    timers_init();
    interrupts_init();
    psx_irq_set_cause_ptr(&ctx->cop0[COP0_CAUSE]);
    backend = test_backend_recording(&kBlankImage);
    registry[0] = &backend;
    psx_bios_registry_set(registry, 1);
    if (psx_bios_activate(&backend) != 1) return false;
    // Done after activation, so a test starts with an empty log; when activation fails, the
    // earlier log and action remain.
    test_backend_clear_log();
    test_backend_set_action(std::move(action));
    // The low half 0x2340 is below 0x8000, so addiu's sign extension leaves it positive and the
    // lui half needs no correction.
    psx_write_word(0x80000080, 0x3C1A8001);  // lui k0, 0x8001
    psx_write_word(0x80000084, 0x275A2340);  // addiu k0, k0, 0x2340
    return true;
}
