// The device blob table of the machine state.
#include "state/device_sections.h"

#include "audio_input/sio.h"
#include "audio_input/spu.h"
#include "core/dma.h"
#include "disc/cdrom.h"
#include "disc/mdec.h"
#include "gpu/gpu_snapshot.h"
#include "state/boot_state.h"

// The DMA and MDEC calls differ in their buffer types and results; these give them the table's.
static void dma_section_write(void* buffer) { dma_snapshot_write(static_cast<uint8_t*>(buffer)); }
// Passes the device's verdict through unchanged, so a 0 still means the blob was rejected.
static int dma_section_read(const void* blob, uint32_t length) {
    return dma_snapshot_read(static_cast<const uint8_t*>(blob), length);
}
// Has no result, to fit the table's write pointer; anything the call returns is dropped.
static void mdec_section_write(void* buffer) { mdec_snapshot_write(buffer); }

// Rows must fill all DEVICE_SECTION_COUNT slots: a shorter list still compiles and leaves a zeroed
// row with null calls, which a lookup of id 0 would match.
const DeviceSection g_device_sections[DEVICE_SECTION_COUNT] = {
    {BOOT_STATE_GPU, "gpu", gpu_snapshot_bytes, gpu_snapshot_write, gpu_snapshot_read},
    {BOOT_STATE_SPU, "spu", spu_snapshot_bytes, spu_snapshot_write, spu_snapshot_read},
    {BOOT_STATE_CDROM, "cdrom", cdrom_snapshot_bytes, cdrom_snapshot_write, cdrom_snapshot_read},
    {BOOT_STATE_DMA, "dma", dma_snapshot_bytes, dma_section_write, dma_section_read},
    {BOOT_STATE_SIO, "sio", sio_snapshot_bytes, sio_snapshot_write, sio_snapshot_read},
    {BOOT_STATE_MDEC, "mdec", mdec_snapshot_bytes, mdec_section_write, mdec_snapshot_read},
};

// Scans by id, so BOOT_STATE_DMA (12) finds the fourth row. The result points into the static
// table and must not be freed.
const DeviceSection* device_section_for(uint32_t id) {
    for (const DeviceSection& d : g_device_sections)
        if (d.id == id) return &d;
    return nullptr;
}
