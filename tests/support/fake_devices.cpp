// Fake serviced devices: own clocks, scheduled events and one shared advance log.
#include "tests/support/fake_devices.h"

#include <algorithm>

#include "core/psx_cycles.h"

namespace {

// A negative irq_line marks an event without an interrupt: fake_cycles_to_event counts it,
// fake_cycles_to_irq skips it.
struct FakeEvent {
    uint64_t at;
    int irq_line;
};

struct FakeDevice {
    uint64_t clock;
    std::vector<FakeEvent> events;  // unordered; queries take the minimum
    uint32_t last_irq_mask;
};

FakeDevice s_fakes[FAKE_DEVICE_COUNT];
std::vector<FakeAdvance> s_log;
std::function<void(FakeDeviceId, uint32_t)> s_hook;

const char* const kNames[FAKE_DEVICE_COUNT] = {"sio", "cdrom", "dma", "timers", "interrupts"};

uint32_t distance_to(const FakeDevice& d, bool irq_only, uint32_t irq_mask) {
    uint64_t best = 0xFFFFFFFFu;
    for (const FakeEvent& ev : d.events) {
        if (irq_only && (ev.irq_line < 0 || ((irq_mask >> ev.irq_line) & 1) == 0)) continue;
        // Comparing first keeps the unsigned subtraction from wrapping; an event already due is at
        // distance 0.
        best = std::min(best, ev.at > d.clock ? ev.at - d.clock : 0);
    }
    return uint32_t(best);
}

// The id is a template argument because the service table's functions receive no device argument;
// each instance is tied to its own entry of s_fakes.
template <FakeDeviceId id>
uint32_t fake_cycles_to_event(void) {
    return distance_to(s_fakes[id], false, 0);
}

template <FakeDeviceId id>
uint32_t fake_cycles_to_irq(uint32_t irq_mask) {
    s_fakes[id].last_irq_mask = irq_mask;
    return distance_to(s_fakes[id], true, irq_mask);
}

template <FakeDeviceId id>
void fake_advance(uint32_t cycles) {
    FakeDevice& d = s_fakes[id];
    d.clock += cycles;
    // Reached events must go, or the distance would stay 0 after the catch-up.
    std::erase_if(d.events, [&](const FakeEvent& ev) { return ev.at <= d.clock; });
    s_log.push_back({kNames[id], cycles, psx_cycle_count});
    // Runs last, so the hook sees the new clock, the remaining events and this advance in the log.
    if (s_hook) s_hook(id, cycles);
}

template <FakeDeviceId id>
constexpr PsxServicedDevice fake_entry() {
    return {kNames[id], fake_cycles_to_event<id>, fake_cycles_to_irq<id>, fake_advance<id>};
}

const PsxServicedDevice kFakeTable[FAKE_DEVICE_COUNT] = {
    fake_entry<FAKE_SIO>(),    fake_entry<FAKE_CDROM>(),      fake_entry<FAKE_DMA>(),
    fake_entry<FAKE_TIMERS>(), fake_entry<FAKE_INTERRUPTS>(),
};

}  // namespace

void fake_devices_install(uint64_t start_cycle) {
    for (FakeDevice& d : s_fakes) d = FakeDevice{start_cycle, {}, 0};
    s_log.clear();
    s_hook = nullptr;
    psx_devices_set_service_table(kFakeTable, FAKE_DEVICE_COUNT);
}

// Clocks and log stay readable afterwards; the hook is dropped because it may refer to a finished
// test's locals.
void fake_devices_uninstall(void) {
    psx_devices_set_service_table(nullptr, 0);
    s_hook = nullptr;
}

void fake_device_schedule(FakeDeviceId id, uint64_t at, int irq_line) {
    s_fakes[id].events.push_back({at, irq_line});
}

uint64_t fake_device_clock(FakeDeviceId id) { return s_fakes[id].clock; }
uint32_t fake_device_last_irq_mask(FakeDeviceId id) { return s_fakes[id].last_irq_mask; }
const char* fake_device_name(FakeDeviceId id) { return kNames[id]; }

const std::vector<FakeAdvance>& fake_devices_log(void) { return s_log; }
void fake_devices_clear_log(void) { s_log.clear(); }

std::vector<uint32_t> fake_device_advances(FakeDeviceId id) {
    std::vector<uint32_t> out;
    for (const FakeAdvance& a : s_log)
        if (a.device == kNames[id]) out.push_back(a.cycles);
    return out;
}

void fake_devices_set_advance_hook(std::function<void(FakeDeviceId, uint32_t)> hook) {
    s_hook = std::move(hook);
}
