// Recording BIOS backends: one shared log and one scripted action.
#include "tests/support/test_backends.h"

#include <utility>

#include "core/dirty_ram_interp.h"

namespace {

std::vector<TestDispatchRecord> s_log;
std::function<void(GuestCpuContext*, uint32_t)> s_action;

void record(TestDispatchKind kind, GuestCpuContext* ctx, uint32_t pc, uint32_t return_pc) {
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
