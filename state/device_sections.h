// The devices whose state travels as an opaque blob in the machine state (GPU, SPU, CD-ROM, DMA,
// SIO, MDEC), as one table: the state writer, the loader's all-or-nothing apply and the netplay
// digests walk it instead of naming each device's calls.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { DEVICE_SECTION_COUNT = 6 };

struct DeviceSection {
    uint32_t id;  // BootStateSectionId
    const char* name;
    uint32_t (*bytes)(void);
    void (*write)(void* buffer);                        // device_section bytes() into buffer
    int (*read)(const void* blob, uint32_t length);    // 1 restored, 0 rejected (nothing changed)
};

// In the writer's order: GPU, SPU, CD-ROM, DMA, SIO, MDEC.
extern const DeviceSection g_device_sections[DEVICE_SECTION_COUNT];
// The row for a section id; null when the id is not a device blob.
const DeviceSection* device_section_for(uint32_t id);

}  // extern "C"
