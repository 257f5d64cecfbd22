// Scriptable stand-ins for the five devices the cycle clock services (SIO, CD-ROM, DMA, timers,
// interrupt controller), installed through psx_devices_set_service_table so that a test sees
// every catch-up.
//
// Each fake keeps its own clock (the cycles it has been advanced through, starting at the
// install cycle) and a list of scheduled events at absolute cycles of that clock. It answers the
// distance to its nearest event, forgets events its clock has reached, and appends every advance
// to one log shared by all five, in call order. An event may carry an interrupt line; only those
// whose line is in the I_MASK value count for cycles_to_irq. The interrupt controller's events
// are the VBlanks the clock's conservative mode jumps to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum FakeDeviceId : uint32_t {
    FAKE_SIO,
    FAKE_CDROM,
    FAKE_DMA,
    FAKE_TIMERS,
    FAKE_INTERRUPTS,
    FAKE_DEVICE_COUNT,
};

struct FakeAdvance {
    std::string device;  // "sio", "cdrom", "dma", "timers", "interrupts"
    uint32_t cycles;
    uint64_t counter;  // psx_cycle_count while the device advanced
};

// Installs the fakes with every clock at start_cycle, no events, an empty log and no hook.
void fake_devices_install(uint64_t start_cycle);
// Puts the machine's own devices back.
void fake_devices_uninstall(void);

// An event at cycle at of the device's clock; irq_line -1 is an internal event.
void fake_device_schedule(FakeDeviceId id, uint64_t at, int irq_line = -1);
uint64_t fake_device_clock(FakeDeviceId id);
// The I_MASK value of the device's last cycles_to_irq query.
uint32_t fake_device_last_irq_mask(FakeDeviceId id);
const char* fake_device_name(FakeDeviceId id);

const std::vector<FakeAdvance>& fake_devices_log(void);
void fake_devices_clear_log(void);
// One device's advances, in order.
std::vector<uint32_t> fake_device_advances(FakeDeviceId id);

// Called after each advance, from inside the catch-up; an empty function removes it.
void fake_devices_set_advance_hook(std::function<void(FakeDeviceId, uint32_t)> hook);
