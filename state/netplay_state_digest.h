// Machine state digests: 32-bit CRC-32s over fixed parts of the machine, which rollback peers and
// the self-check compare instead of whole states. Each is the standard CRC-32 over the listed
// fields in their little-endian memory form; a device blob's CRC is over the bytes its snapshot
// write produces. Reading a digest changes nothing in the machine.
//
// Core digest: CRC over five part CRCs (cpu, clocks, timers, RAM, dirty-RAM map). The CPU part
// covers gpr, pc, hi, lo, SR, Cause, EPC and the GTE registers, not the other COP0 registers;
// the clocks part takes psx_cycle_count as stored, so cycles still pending in a compiled-code
// batch do not count.
//
// The device blobs are written into scratch buffers that grow to the device's size and are kept
// for the process, so the per-tick digests do not allocate; the digests are therefore not
// reentrant (main thread only).
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

struct NetplayCoreDigestParts {
    uint32_t cpu, clocks, timers, ram, dirty, core;
};

struct NetplaySioDigestParts {
    uint32_t part[5];  // registers, pads, cards, pacing, interrupt and rumble tail
};

// Zeroes out, then fills it for a non-null context; nothing with a null out.
void netplay_core_digest_parts(const GuestCpuContext* context, NetplayCoreDigestParts* out);
uint32_t netplay_core_digest(const GuestCpuContext* context);
// The core digest of parts with the CPU part taken from context: the same machine with another
// register file (the live PC where parts were taken with it cleared). 0 for a null argument.
uint32_t netplay_core_digest_with_cpu(const NetplayCoreDigestParts* parts, const GuestCpuContext* context);
// CRC over the core digest and the CD-ROM blob's CRC.
uint32_t netplay_master_digest(const GuestCpuContext* context);
uint32_t netplay_cdrom_digest(void);
// GPU blob then the whole VRAM.
uint32_t netplay_av_digest(void);
// CRC over the SPU blob's CRC and SPU RAM (the blob's CRC alone in regs-only mode).
uint32_t netplay_spu_digest(void);
uint32_t netplay_spu_regs_digest(void);
uint32_t netplay_mdec_digest(void);
// CRC over the SPU digest and the MDEC blob's CRC.
uint32_t netplay_aux_digest(void);
uint32_t netplay_spad_digest(void);
uint32_t netplay_dma_digest(void);
// The SIO blob without its last part (rumble and interrupt metadata), when the part ends agree.
uint32_t netplay_sio_digest(void);
void netplay_sio_digest_parts(NetplaySioDigestParts* out);
// CRC over aux, CD-ROM blob, scratchpad, DMA blob and SIO digests.
uint32_t netplay_baseline_ext_digest(void);

// Copies the whole context into dst with the PC word zeroed; returns dst.
GuestCpuContext* psx_netplay_rb_cpu_for_present_digest(GuestCpuContext* dst, const GuestCpuContext* context);

}  // extern "C"
