// Guest memory map and bus.
//
// A load or store first passes the shadow-record and data-shard hooks (rarely armed), then is
// decoded: RAM is tested first with one mask, everything else goes through the physical map.
// I/O accesses bring every device up to the current cycle before they reach the device, so a
// device always sees the exact cycle of the access; reads of the interrupt controller's
// registers, whose answer only a device event can change, do so only when one is due. RAM stores also feed code-write tracking.
#include "base/frame_count.h"
#include "core/memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio_input/sio.h"
#include "audio_input/spu.h"
#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/event_ring.h"
#include "base/guest_peek.h"
#include "base/lockstep.h"
#include "core/codecache_hooks.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_interp.h"
#include "core/dma.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "base/ram_written.h"
#include "base/user_file.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "disc/mdec.h"
#include "gpu/gpu.h"

static constexpr uint32_t kKseg2Base = 0xC0000000;
static constexpr uint32_t kRamMask = PSX_RAM_SIZE - 1;
static constexpr uint32_t kNonRamBits = 0x1F800000;  // zero for every RAM mirror
static constexpr uint32_t kModRegionBase = 0x1F000000;
static constexpr uint32_t kModRegionEnd = 0x1F800000;
static constexpr uint32_t kScratchpadBase = 0x1F800000;
static constexpr uint32_t kIoBase = 0x1F801000;
static constexpr uint32_t kIoEnd = 0x1F804000;
static constexpr uint32_t kBiosBase = 0x1FC00000;
static constexpr uint32_t kModGpuDmaLow24 = 0xF00000;

static uint8_t s_ram[PSX_RAM_SIZE];
static uint8_t s_scratchpad[PSX_SCRATCHPAD_SIZE];
static uint8_t s_bios_rom[PSX_BIOS_SIZE];
static uint32_t s_mem_ctrl[16];
static uint32_t s_ram_size_reg;
static uint32_t s_cache_ctrl;
static uint8_t s_mod_memory[PSX_MOD_REGION_SIZE];
static uint32_t s_mod_memory_used;
static uint8_t s_mod_gpu_dma_memory[PSX_MOD_REGION_SIZE];
static uint32_t s_mod_gpu_dma_memory_used;
static uint32_t* s_sr_ptr;
static uint32_t s_bios_checksum;
static int s_ls_op_active;  // keeps the shadow-record hooks from re-entering within one access

uint64_t g_guest_store_count;
uint64_t g_kseg2_ignored_reads;
uint64_t g_kseg2_ignored_writes;
uint64_t g_io_openbus_reads;
uint64_t g_io_openbus_writes;
uint64_t g_mmio_access_count;
uint64_t g_shadow_mmio_hits;
uint32_t g_shadow_mmio_watch;
uint64_t g_vblank_ack_count;

MemoryWordWatchRecord g_d44_ring[MEMORY_WORD_WATCH_RING_SIZE];
uint64_t g_d44_seq;

static ImaskTraceRecord s_imask_trace[IMASK_TRACE_SIZE];
static uint32_t s_imask_trace_idx;
static uint32_t s_imask_trace_count;
static uint32_t s_imask_bit7_set_count;
static uint32_t s_imask_bit7_clear_count;

/* ---------------------------------------------------------------------------------------------
 * Little-endian helpers. Word and half accesses are aligned down inside RAM, the scratchpad and
 * the ROM so that a stray unaligned access can never leave the buffers.
 * ------------------------------------------------------------------------------------------- */

static inline uint32_t load_le(const uint8_t* base, uint32_t offset, uint32_t width) {
    switch (width) {
    case 4: {
        uint32_t v;
        std::memcpy(&v, base + offset, 4);
        return v;
    }
    case 2: {
        uint16_t v;
        std::memcpy(&v, base + offset, 2);
        return v;
    }
    default:
        return base[offset];
    }
}

static inline void store_le(uint8_t* base, uint32_t offset, uint32_t width, uint32_t value) {
    switch (width) {
    case 4:
        std::memcpy(base + offset, &value, 4);
        break;
    case 2: {
        uint16_t v = uint16_t(value);
        std::memcpy(base + offset, &v, 2);
        break;
    }
    default:
        base[offset] = uint8_t(value);
        break;
    }
}

static inline uint32_t align_down(uint32_t offset, uint32_t width) { return offset & ~(width - 1); }

static inline uint32_t width_mask(uint32_t width) {
    return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

/* ---------------------------------------------------------------------------------------------
 * Interrupt registers.
 * ------------------------------------------------------------------------------------------- */

// A written 0 clears the status bit under the lane; a written 1 leaves it.
static void interrupt_acknowledge(uint32_t lane_value, uint32_t lane_mask) {
    uint32_t before = g_i_stat;
    g_i_stat &= ~(lane_mask & IRQ_LINE_MASK & ~lane_value);
    if ((before & 1u) && !(g_i_stat & 1u)) g_vblank_ack_count++;
    psx_irq_refresh_cause_ip2();
}

void interrupt_write_mask_masked(uint32_t value, uint32_t mask, uint32_t width_bits) {
    uint32_t old_mask = g_i_mask;
    uint32_t new_mask = (old_mask ^ ((value ^ old_mask) & mask)) & IRQ_LINE_MASK;
    uint8_t bit7_set = 0, bit7_cleared = 0;
    if ((old_mask & 0x80u) && !(new_mask & 0x80u)) {
        if (sio_card_should_hold_imask_bit7()) {
            new_mask |= 0x80u;
            g_i_stat |= 0x80u;
        } else {
            bit7_cleared = 1;
            s_imask_bit7_clear_count++;
        }
    } else if (!(old_mask & 0x80u) && (new_mask & 0x80u)) {
        bit7_set = 1;
        s_imask_bit7_set_count++;
    }
    g_i_mask = new_mask;

    ImaskTraceRecord& rec = s_imask_trace[s_imask_trace_idx];
    rec = ImaskTraceRecord{old_mask,      new_mask, g_debug_current_func_addr,
                           g_debug_last_store_pc, uint8_t(width_bits), bit7_set, bit7_cleared,
                           uint8_t(psx_get_in_exception() ? 1 : 0)};
    s_imask_trace_idx = (s_imask_trace_idx + 1) % IMASK_TRACE_SIZE;
    s_imask_trace_count++;

    sio_card_handoff_on_imask(old_mask, new_mask);
    psx_irq_refresh_cause_ip2();
}

uint32_t memory_get_imask_bit7_set_count(void) { return s_imask_bit7_set_count; }
uint32_t memory_get_imask_bit7_clear_count(void) { return s_imask_bit7_clear_count; }

const ImaskTraceRecord* memory_get_imask_trace(uint32_t* next_index, uint32_t* total_count) {
    if (next_index) *next_index = s_imask_trace_idx;
    if (total_count) *total_count = s_imask_trace_count;
    return s_imask_trace;
}

/* ---------------------------------------------------------------------------------------------
 * I/O window. Lanes: a half or byte access sees the bits of its address within the 32-bit
 * register; a merge writes only those bits.
 * ------------------------------------------------------------------------------------------- */

static inline uint32_t lane_shift(uint32_t p, uint32_t width) {
    return width == 4 ? 0 : 8 * (p & (width == 2 ? 2u : 3u));
}

static inline uint32_t lane_of(uint32_t reg, uint32_t p, uint32_t width) {
    return (reg >> lane_shift(p, width)) & width_mask(width);
}

static inline uint32_t merge_lane(uint32_t reg, uint32_t p, uint32_t width, uint32_t value) {
    uint32_t shift = lane_shift(p, width);
    uint32_t mask = width_mask(width) << shift;
    return (reg & ~mask) | ((value << shift) & mask);
}

static inline bool in_range(uint32_t p, uint32_t lo, uint32_t hi_inclusive) {
    return p >= lo && p <= hi_inclusive;
}

static uint32_t io_open_bus_read(void) {
    g_io_openbus_reads++;
    return 0;
}

static void io_open_bus_write(void) { g_io_openbus_writes++; }

static uint32_t io_read_registers(uint32_t p, uint32_t width) {
    const uint32_t aligned = p & ~3u;
    // The ranges do not overlap; the interrupt registers, which guest loops poll, come first.
    if (in_range(p, 0x1F801070, 0x1F801073)) {
        sio_tick(0);
        return lane_of(g_i_stat, p, width);
    }
    if (in_range(p, 0x1F801074, 0x1F801077)) return lane_of(g_i_mask, p, width);
    if (in_range(p, 0x1F801000, 0x1F80103F)) return lane_of(s_mem_ctrl[(aligned - kIoBase) >> 2], p, width);
    if (in_range(p, 0x1F801040, 0x1F80105F)) {
        if (width != 1) return sio_read(p) & width_mask(width);
        if (p <= 0x1F80104F) return sio_read(aligned) & 0xFF;
        return io_open_bus_read();
    }
    if (in_range(p, 0x1F801060, 0x1F801063)) return lane_of(s_ram_size_reg, p, width);
    if (in_range(p, 0x1F801080, 0x1F8010FF)) {
        if (width == 4) return dma_read(p);
        return lane_of(dma_read(aligned), p, width);
    }
    if (in_range(p, 0x1F801100, 0x1F80112F)) {
        if (width == 1) return io_open_bus_read();
        return timers_read(p) & width_mask(width);
    }
    if (in_range(p, 0x1F801800, 0x1F801803)) {
        if (width == 2) return io_open_bus_read();
        return cdrom_read(p) & width_mask(width);
    }
    if (p == GPU_GP0_PORT && width == 4) return gpu_read_gpuread();
    if (p == GPU_GP1_PORT && width == 4) return gpu_read_gpustat();
    // The console answers a half read of GPUSTAT with that half of the register (games poll the
    // low half with LHU); GPUREAD's halves stay open bus, since a read there moves the VRAM copy.
    if ((p == GPU_GP1_PORT || p == GPU_GP1_PORT + 2) && width == 2) return lane_of(gpu_read_gpustat(), p, 2);
    if (in_range(p, 0x1F801820, 0x1F801827)) {
        if (width == 4) return mdec_read(p);
        return lane_of(mdec_read(aligned), p, width);
    }
    if (in_range(p, 0x1F801C00, 0x1F801FFF)) {
        if (width == 1) return io_open_bus_read();
        return spu_read(p) & width_mask(width);
    }
    // Expansion 2: word and byte reads answer 0 without counting as open bus.
    if (in_range(p, 0x1F802000, 0x1F802FFF) && width != 2) return 0;
    return io_open_bus_read();
}

static void io_write_registers(uint32_t p, uint32_t width, uint32_t v) {
    const uint32_t aligned = p & ~3u;
    const uint32_t lane_mask = width_mask(width) << lane_shift(p, width);
    const uint32_t lane_value = (v << lane_shift(p, width)) & lane_mask;
    if (in_range(p, 0x1F801000, 0x1F80103F)) {
        uint32_t& reg = s_mem_ctrl[(aligned - kIoBase) >> 2];
        reg = merge_lane(reg, p, width, v);
        return;
    }
    if (in_range(p, 0x1F801040, 0x1F80105F)) {
        if (width == 1)
            sio_write(aligned, v & 0xFF);
        else
            sio_write(p, v & width_mask(width));
        return;
    }
    if (in_range(p, 0x1F801060, 0x1F801063)) {
        s_ram_size_reg = merge_lane(s_ram_size_reg, p, width, v);
        return;
    }
    if (in_range(p, 0x1F801070, 0x1F801073)) {
        interrupt_acknowledge(lane_value, lane_mask);
        return;
    }
    if (in_range(p, 0x1F801074, 0x1F801077)) {
        interrupt_write_mask_masked(lane_value, lane_mask, 8 * width);
        return;
    }
    if (in_range(p, 0x1F801080, 0x1F8010FF)) {
        if (width == 4)
            dma_write(p, v);
        else
            dma_write_masked(aligned, lane_value, lane_mask);
        return;
    }
    if (in_range(p, 0x1F801100, 0x1F80112F)) {
        if (width == 1)
            timers_write(aligned, merge_lane(timers_read(aligned), p, 1, v));
        else
            timers_write(p, v & width_mask(width));
        return;
    }
    if (in_range(p, 0x1F801800, 0x1F801803)) {
        if (width == 2) return io_open_bus_write();
        cdrom_write(p, v & width_mask(width));
        return;
    }
    if (p == GPU_GP0_PORT && width == 4) {
        uint32_t source = GPU_GP0_PORT;
        // The BIOS's GP0 copy loop: attribute the word to the RAM word it is copying from.
        if (g_debug_last_store_pc == 0xBFC38B1C && debug_cpu_ptr != nullptr)
            source = (debug_cpu_ptr->gpr[REG_A0] - 4) & 0x1FFFFC;
        gpu_set_gp0_source(source);
        gpu_write_gp0(v);
        return;
    }
    if (p == GPU_GP1_PORT && width == 4) {
        gpu_write_gp1(v);
        return;
    }
    if (in_range(p, 0x1F801820, 0x1F801827)) {
        if (width == 4)
            mdec_write(p, v);
        else
            mdec_write(aligned, merge_lane(mdec_read(aligned), p, width, v));
        return;
    }
    if (in_range(p, 0x1F801C00, 0x1F801FFF)) {
        if (width == 1) return io_open_bus_write();
        spu_write(p, v & width_mask(width));
        return;
    }
    if (in_range(p, 0x1F802000, 0x1F802FFF) && width != 2) return;
    io_open_bus_write();
}

uint32_t g_io_read_quiet;

// Only naturally aligned accesses reach a register; anything else is open bus.
static uint32_t io_read(uint32_t p, uint32_t width) {
    if (psx_io_is_event_register(p)) {
        const uint64_t catchups = g_psx_device_catchups;
        const uint32_t stat = g_i_stat, mask = g_i_mask;
        psx_devices_mmio_sync_if_due();
        g_mmio_access_count++;
        g_shadow_mmio_hits += g_shadow_mmio_watch;
        const uint32_t value = (p & (width - 1)) ? io_open_bus_read() : io_read_registers(p, width);
        if (g_io_read_traced) g_diag_hooks->debug_server_trace_mmio_read(p, value, width);
        // Nothing a check point reads has changed unless a catch-up ran or the read moved a line.
        g_io_read_quiet = catchups == g_psx_device_catchups && stat == g_i_stat && mask == g_i_mask;
        if (!g_io_read_quiet) psx_check_point_unsure();
        return value;
    }
    uint32_t value;
    // A counter polled in a loop: its count needs no catch-up of every device.
    if (width != 1 && !(p & (width - 1)) && psx_devices_read_count_lazy(p, &value)) {
        g_mmio_access_count++;
        g_shadow_mmio_hits += g_shadow_mmio_watch;
        value &= width_mask(width);
        g_io_read_quiet = 0;
        if (g_io_read_traced) g_diag_hooks->debug_server_trace_mmio_read(p, value, width);
        psx_check_point_unsure();
        return value;
    }
    psx_devices_mmio_sync();
    g_mmio_access_count++;
    g_shadow_mmio_hits += g_shadow_mmio_watch;
    value = (p & (width - 1)) ? io_open_bus_read() : io_read_registers(p, width);
    // The read may have side effects on its device (a FIFO popped, flags cleared); a count's has
    // none, so the devices' nearest event stays known for the reads after it.
    if (!timers_is_count_register(p)) psx_devices_mmio_touched();
    g_io_read_quiet = 0;
    if (g_io_read_traced) g_diag_hooks->debug_server_trace_mmio_read(p, value, width);
    psx_check_point_unsure();  // a register's side effect may raise or unmask a line
    return value;
}

static void io_write(uint32_t p, uint32_t width, uint32_t v) {
    psx_devices_mmio_sync();
    g_mmio_access_count++;
    g_shadow_mmio_hits += g_shadow_mmio_watch;
    g_diag_hooks->debug_server_trace_mmio_write(p, v, width);
    if (p & (width - 1))
        io_open_bus_write();
    else
        io_write_registers(p, width, v);
    psx_devices_mmio_write_done();
    psx_check_point_unsure();  // the write may raise or unmask a line
}

/* ---------------------------------------------------------------------------------------------
 * Raw accesses: the physical map.
 * ------------------------------------------------------------------------------------------- */

// The mod GPU-DMA region answers any non-RAM address whose low 24 bits are 0xF00000 and up, as
// long as the whole access lies in its allocated part.
static inline bool in_mod_gpu_dma(uint32_t phys, uint32_t width, uint32_t* offset) {
    uint32_t low24 = phys & 0xFFFFFF;
    if (low24 < kModGpuDmaLow24) return false;
    *offset = low24 - kModGpuDmaLow24;
    return *offset + width <= s_mod_gpu_dma_memory_used;
}

static uint32_t raw_load_non_ram(uint32_t address, uint32_t width) {
    uint32_t phys = address & 0x1FFFFFFF;
    // The I/O window first: no other region below answers inside it.
    if (phys >= kIoBase && phys < kIoEnd) return io_read(phys, width);
    uint32_t offset;
    if (in_mod_gpu_dma(phys, width, &offset)) return load_le(s_mod_gpu_dma_memory, offset, width);
    if (phys < kModRegionBase) return 0;
    if (phys < kModRegionEnd) {
        offset = phys - kModRegionBase;
        if (offset + width <= s_mod_memory_used) return load_le(s_mod_memory, offset, width);
        return width_mask(width);
    }
    if (phys < kScratchpadBase + PSX_SCRATCHPAD_SIZE)
        return load_le(s_scratchpad, align_down(phys - kScratchpadBase, width), width);
    if (phys >= kBiosBase && phys < kBiosBase + PSX_BIOS_SIZE)
        return load_le(s_bios_rom, align_down(phys - kBiosBase, width), width);
    return 0;
}

static inline uint32_t raw_load(uint32_t address, uint32_t width) {
    if (width == 4 && address == PSX_CACHE_CTRL_ADDRESS) return s_cache_ctrl;
    if (address >= kKseg2Base) {
        g_kseg2_ignored_reads++;
        return 0;
    }
    if ((address & kNonRamBits) == 0) {
        uint32_t p = align_down(address & kRamMask, width);
        uint32_t value = load_le(s_ram, p, width);
        if (width == 4 && g_ram_read_watch_active) g_diag_hooks->debug_server_trace_ram_read_watch(p, value);
        return value;
    }
    return raw_load_non_ram(address, width);
}

static inline uint32_t ram_word(uint32_t p) { return load_le(s_ram, p & 0x1FFFFC, 4); }

// Stores by BIOS routines that would overwrite the low vectors once the game runs.
static bool boot_protected_word_store(uint32_t p) {
    static constexpr uint32_t kLowWordStorePcs[] = {0x80012434, 0x800125AC, 0xBFC04E90, 0xBFC04EF0,
                                                    0xBFC05164, 0xBFC0D634, 0xBFC3EEB4, 0xBFC405E4,
                                                    0xBFC40788, 0xBFC41C50};
    const uint32_t pc = g_debug_last_store_pc;
    if (p <= 15 && pc == 0xBFC10A00) return true;
    if (p != 0) return false;
    for (uint32_t listed : kLowWordStorePcs)
        if (pc == listed) return true;
    return false;
}

// A memory-card event block of class 0xF0000011 already in state 0x4000 keeps that state against
// the store at this PC.
static constexpr uint32_t kCardEventStatePc = 0xBFC117E4;
static bool card_event_block_protected(uint32_t p, uint32_t v) {
    if (g_debug_last_store_pc != kCardEventStatePc || v != 0x2000 || p <= 3 || p + 8 > 0x1FFFFF) return false;
    if (!env_switch_on(EnvSwitchId::PSX_KIRN_CARD_EVCB_PROTECT)) return false;
    if (ram_word(p) != 0x4000 || ram_word(p - 4) != 0xF0000011 || ram_word(p + 8) != 0x2000) return false;
    uint32_t spec = ram_word(p + 4);
    return spec == 4 || spec == 0x8000 || spec == 0x100 || spec == 0x200 || spec == 0x2000;
}

static void record_word_watch(uint32_t v) {
    MemoryWordWatchRecord& rec = g_d44_ring[g_d44_seq & (MEMORY_WORD_WATCH_RING_SIZE - 1)];
    rec = MemoryWordWatchRecord{g_d44_seq,          v,
                                ram_word(MEMORY_WORD_WATCH_ADDRESS), g_debug_last_store_pc,
                                uint32_t(g_dma_exec_depth),          g_dma_current_channel,
                                g_dma_current_madr,                  g_dma_current_bcr,
                                uint32_t(s_frame_count)};
    g_d44_seq++;
}

// Whether dirty_ram_note_ram_store has anything to do for a store at p: below 64 KiB, inside the
// text image, or on a page that code ran from or an overlay is watched on.
static inline bool ram_store_needs_note(uint32_t p, uint32_t width) {
    const uint32_t page = p >> 12, bit = 1u << (page & 31), word = page >> 5;
    return p < 0x10000 || ((g_dirty_ram_exec_page_bitmap[word] | g_dirty_ram_overlay_watch_bitmap[word]) & bit) != 0 ||
           (p >= g_dirty_ram_text_ref_lo && p + width <= g_dirty_ram_text_ref_hi);
}

static inline __attribute__((always_inline)) void ram_store(uint32_t p, uint32_t width, uint32_t v) {
    if (width == 4) {
        if (g_fntrace_game_started && (boot_protected_word_store(p) || card_event_block_protected(p, v)))
            return;
        if (p == MEMORY_WORD_WATCH_ADDRESS) record_word_watch(v);
    }
    if (g_diag_store_traces_armed) {
        g_diag_hooks->debug_server_trace_write_check(p, load_le(s_ram, p, width), v, width);
        uint32_t initiator = (g_dma_exec_depth > 0 && g_dma_initiator_pc != 0) ? g_dma_initiator_pc
                                                                               : g_debug_last_store_pc;
        g_diag_hooks->parity_trace_note_write(p, width, initiator);
    }
    card_data_writes_check(p, v, width);
    if (ram_store_needs_note(p, width)) dirty_ram_note_ram_store(p, width, v);
    ram_written_note(p);
    store_le(s_ram, p, width, v);
}

// A store into the scratchpad at physical address phys, which lies inside it.
static inline void scratchpad_store(uint32_t phys, uint32_t width, uint32_t v) {
    uint32_t off = align_down(phys - kScratchpadBase, width);
    if (g_diag_store_traces_armed)
        g_diag_hooks->debug_server_trace_write_check(kScratchpadBase + off, load_le(s_scratchpad, off, width), v, width);
    store_le(s_scratchpad, off, width, v);
}

static void raw_store_non_ram(uint32_t address, uint32_t width, uint32_t v) {
    uint32_t phys = address & 0x1FFFFFFF;
    uint32_t offset;
    if (in_mod_gpu_dma(phys, width, &offset)) return store_le(s_mod_gpu_dma_memory, offset, width, v);
    if (phys < kModRegionBase) return;
    if (phys < kModRegionEnd) {
        offset = phys - kModRegionBase;
        if (offset + width <= s_mod_memory_used) store_le(s_mod_memory, offset, width, v);
        return;
    }
    if (phys < kScratchpadBase + PSX_SCRATCHPAD_SIZE) return scratchpad_store(phys, width, v);
    if (phys >= kIoBase && phys < kIoEnd) return io_write(phys, width, v);
    // BIOS ROM and the unmapped rest ignore stores.
}

static inline bool cache_isolated(void) { return s_sr_ptr != nullptr && (*s_sr_ptr & 0x10000u); }

static inline void raw_store(uint32_t address, uint32_t width, uint32_t v) {
    g_guest_store_count++;
    if (width == 4) {
        if (address == PSX_CACHE_CTRL_ADDRESS) {
            s_cache_ctrl = v;
            return;
        }
        if (address >= kKseg2Base) {
            g_kseg2_ignored_writes++;
            return;
        }
        if (cache_isolated()) return;
    } else {
        if (cache_isolated()) return;
        if (address >= kKseg2Base) {
            g_kseg2_ignored_writes++;
            return;
        }
    }
    if ((address & kNonRamBits) == 0) return ram_store(align_down(address & kRamMask, width), width, v);
    raw_store_non_ram(address, width, v & width_mask(width));
}

uint32_t psx_read_word_raw(uint32_t address) { return raw_load(address, 4); }
uint16_t psx_read_half_raw(uint32_t address) { return uint16_t(raw_load(address, 2)); }
uint8_t psx_read_byte_raw(uint32_t address) { return uint8_t(raw_load(address, 1)); }
void psx_write_word_raw(uint32_t address, uint32_t value) { raw_store(address, 4, value); }
void psx_write_half_raw(uint32_t address, uint32_t value) { raw_store(address, 2, value & 0xFFFF); }
void psx_write_byte_raw(uint32_t address, uint32_t value) { raw_store(address, 1, value & 0xFF); }

/* ---------------------------------------------------------------------------------------------
 * Public accesses: the hooks, then the raw access. Byte accesses reach the data-shard recorder
 * too: a memoised call that read or wrote a byte must be checked and replayed with it.
 * ------------------------------------------------------------------------------------------- */

static inline bool ls_may_record(void) {
    return g_ls_mode == LS_MODE_RECORD && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0;
}

static uint32_t hooked_load(uint32_t address, uint32_t width) {
    if (g_ls_mode == LS_MODE_REPLAY) return ls_read_hook(address, width, 0);
    if (g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception())
        g_codecache_hooks->ds_note_read(address, width);
    if (ls_may_record()) {
        s_ls_op_active = 1;
        uint32_t value = raw_load(address, width);
        s_ls_op_active = 0;
        if (!psx_get_in_exception()) ls_read_hook(address, width, value);
        return value;
    }
    return raw_load(address, width);
}

static inline uint32_t public_load(uint32_t address, uint32_t width) {
    if (__builtin_expect((g_ls_mode | g_ds_recording) != 0, 0)) return hooked_load(address, width);
    return raw_load(address, width);
}

static void public_store(uint32_t address, uint32_t width, uint32_t v) {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    if (g_ls_mode == LS_MODE_REPLAY) return ls_write_hook(address, width, v);
    if (g_ds_recording) {
        if (g_dma_exec_depth > 0)
            g_codecache_hooks->ds_note_dma_write();
        else if (!psx_get_in_exception())
            g_codecache_hooks->ds_note_write(address, width);
    }
    if (ls_may_record()) {
        if (!psx_get_in_exception()) ls_write_hook(address, width, v);
        s_ls_op_active = 1;
        raw_store(address, width, v);
        s_ls_op_active = 0;
        return;
    }
    raw_store(address, width, v);
}

uint32_t psx_read_word(uint32_t address) { return public_load(address, 4); }
uint16_t psx_read_half(uint32_t address) { return uint16_t(public_load(address, 2)); }
uint8_t psx_read_byte(uint32_t address) { return uint8_t(public_load(address, 1)); }
uint32_t psx_guest_read_word(uint32_t address) { return public_load(address, 4); }
uint16_t psx_guest_read_half(uint32_t address) { return uint16_t(public_load(address, 2)); }
uint8_t psx_guest_read_byte(uint32_t address) { return uint8_t(public_load(address, 1)); }
// Whether a store below KSEG2 lands in the scratchpad. The mod GPU-DMA region, which public
// stores try first, never answers there: the scratchpad's low 24 bits lie below its own.
static inline bool store_in_scratchpad(uint32_t address) {
    static_assert(((kScratchpadBase + PSX_SCRATCHPAD_SIZE - 1) & 0xFFFFFF) < kModGpuDmaLow24);
    static_assert(PSX_SCRATCHPAD_SIZE == 0x400 && (kScratchpadBase & 0x3FF) == 0);
    return (address & 0x1FFFFC00) == kScratchpadBase;
}

// Whether a RAM store at p is only its written-page note and its bytes: no boot protection or
// watched word can apply, no trace or card watch is armed, and dirty_ram_note_ram_store has
// nothing to do.
static inline bool ram_store_is_plain(uint32_t p, uint32_t width) {
    if (width == 4 && (g_fntrace_game_started || p == MEMORY_WORD_WATCH_ADDRESS)) return false;
    return (g_diag_store_traces_armed | g_card_data_writes_armed) == 0 && !ram_store_needs_note(p, width);
}

static __attribute__((noinline)) void ram_store_watched(uint32_t p, uint32_t width, uint32_t v) { ram_store(p, width, v); }

// A guest store to RAM or the scratchpad once the pending cycles are charged.
static inline __attribute__((always_inline)) void guest_store_charged(uint32_t address, uint32_t width, uint32_t v) {
    g_guest_store_count++;
    if (cache_isolated()) return;
    if (__builtin_expect((address & kNonRamBits) != 0, 0)) return scratchpad_store(address & 0x1FFFFFFF, width, v);
    const uint32_t p = align_down(address & kRamMask, width);
    if (__builtin_expect(!ram_store_is_plain(p, width), 0)) return ram_store_watched(p, width, v);
    ram_written_note(p);
    store_le(s_ram, p, width, v);
}

// Out of line (one per width): the flush is a call, and the stores without one then need no
// registers saved.
template <uint32_t kWidth>
static __attribute__((noinline)) void guest_store_flushing(uint32_t address, uint32_t v) {
    g_overlay_flush_pending_cycles();
    guest_store_charged(address, kWidth, v);
}

// The stores compiled code, shards and the interpreter make, most of them to RAM or the
// scratchpad with no hook armed: those cases run here, as public_store and raw_store would run
// them (the pending cycles charged, the store counted, an isolated cache honoured, the RAM store
// with its notes or the scratchpad store), and everything else takes public_store.
template <uint32_t width>
static inline __attribute__((always_inline)) void guest_store(uint32_t address, uint32_t v) {
    if (__builtin_expect((uint32_t(g_ls_mode) | g_ds_recording) != 0 || address >= kKseg2Base, 0))
        return public_store(address, width, v);
    if (__builtin_expect((address & kNonRamBits) != 0 && !store_in_scratchpad(address), 0))
        return public_store(address, width, v);
    if (g_overlay_flush_pending_cycles) return guest_store_flushing<width>(address, v);
    guest_store_charged(address, width, v);
}

void psx_write_word(uint32_t address, uint32_t value) { guest_store<4>(address, value); }
void psx_write_half(uint32_t address, uint32_t value) { guest_store<2>(address, value & 0xFFFF); }
void psx_write_byte(uint32_t address, uint32_t value) { guest_store<1>(address, value & 0xFF); }

// The stores that something sees one at a time (a hook, a trace, a guarded word or a watched
// address) go word by word; the rest is noted for the whole run and copied.
void psx_write_ram_words(uint32_t p, const uint32_t* words, uint32_t count) {
    const uint32_t bytes = 4 * count;
    const bool one_by_one = g_overlay_flush_pending_cycles != nullptr || g_ls_mode == LS_MODE_REPLAY ||
                            g_ds_recording || ls_may_record() || cache_isolated() || g_diag_store_traces_armed ||
                            g_card_data_writes_armed || (p & 3) != 0 || p + uint64_t(bytes) > PSX_RAM_SIZE ||
                            (g_fntrace_game_started && (p <= 15 || g_debug_last_store_pc == kCardEventStatePc)) ||
                            (MEMORY_WORD_WATCH_ADDRESS >= p && MEMORY_WORD_WATCH_ADDRESS - p < bytes);
    if (one_by_one || !dirty_ram_note_ram_words(p, bytes)) {
        for (uint32_t i = 0; i < count; i++) psx_write_word(p + 4 * i, words[i]);
        return;
    }
    g_guest_store_count += count;
    std::memcpy(s_ram + p, words, bytes);
    ram_written_mark_range(p, bytes);
}

/* ---------------------------------------------------------------------------------------------
 * Mod regions.
 * ------------------------------------------------------------------------------------------- */

static uint32_t mod_region_alloc(uint8_t* region, uint32_t* used, uint32_t guest_base, uint32_t length,
                                 uint32_t alignment) {
    if (length == 0 || (alignment & (alignment - 1)) != 0 || alignment > 4096) return 0;
    uint64_t align = alignment ? alignment : 1;
    uint64_t start = (uint64_t(*used) + align - 1) & ~(align - 1);
    if (start > PSX_MOD_REGION_SIZE || PSX_MOD_REGION_SIZE - start < length) return 0;
    std::memset(region + start, 0, length);
    *used = uint32_t(start + length);
    return guest_base + uint32_t(start);
}

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment) {
    return mod_region_alloc(s_mod_memory, &s_mod_memory_used, PSX_MOD_MEMORY_GUEST_BASE, length, alignment);
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment) {
    return mod_region_alloc(s_mod_gpu_dma_memory, &s_mod_gpu_dma_memory_used, PSX_MOD_GPU_DMA_GUEST_BASE,
                            length, alignment);
}

void psx_mod_memory_reset_for_test(void) { s_mod_memory_used = s_mod_gpu_dma_memory_used = 0; }

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
    uint32_t a24 = address & 0xFFFFFC;
    if (a24 >= kModGpuDmaLow24 && a24 - kModGpuDmaLow24 + 4 <= s_mod_gpu_dma_memory_used) return a24;
    return address & 0x1FFFFC;
}

/* ---------------------------------------------------------------------------------------------
 * Set-up.
 * ------------------------------------------------------------------------------------------- */

static void load_bios(const char* path) {
    std::string why;
    FILE* f = user_file_fopen(path, &why);
    if (f == nullptr) {
        if (errno == ENOENT)
            std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", path);
        else
            std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", why.c_str());
        std::exit(1);
    }
    size_t got = std::fread(s_bios_rom, 1, PSX_BIOS_SIZE, f);
    std::fclose(f);
    if (got < PSX_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, got, int(PSX_BIOS_SIZE));
        std::exit(1);
    }
    uint32_t sum = 0;
    for (uint32_t off = 0; off < PSX_BIOS_SIZE; off += 4) sum += load_le(s_bios_rom, off, 4);
    s_bios_checksum = sum;
}

void memory_init(const char* bios_path) {
    std::memset(s_ram, 0, sizeof s_ram);
    ram_written_mark_all();
    std::memset(s_scratchpad, 0, sizeof s_scratchpad);
    std::memset(s_mem_ctrl, 0, sizeof s_mem_ctrl);
    s_ram_size_reg = 0;
    g_i_stat = 0;
    g_i_mask = 0;
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
    load_bios(bios_path);
}

void memory_cpu_context_init(GuestCpuContext* context) {
    std::memset(context, 0, sizeof *context);
    context->read_word = psx_read_word;
    context->write_word = psx_write_word;
    context->read_half = psx_read_half;
    context->write_half = psx_write_half;
    context->read_byte = psx_read_byte;
    context->write_byte = psx_write_byte;
    context->ld_which = GUEST_NO_REGISTER;
}

uint8_t* memory_get_ram_ptr(void) { return s_ram; }
uint8_t* memory_get_scratchpad_ptr(void) { return s_scratchpad; }
const uint8_t* memory_get_bios_ptr(void) { return s_bios_rom; }
uint32_t memory_get_bios_checksum(void) { return s_bios_checksum; }
void memory_clear_low_boot_scratch(void) {
    std::memset(s_ram, 0, 16);
    ram_written_mark_range(0, 16);
}
void memory_set_sr_ptr(uint32_t* sr) { s_sr_ptr = sr; }
uint32_t memory_get_sr(void) { return s_sr_ptr ? *s_sr_ptr : 0; }

// The devices below the bus read guest memory through it (base/guest_peek.h); installed when the
// bus is linked in, before anything runs.
static const GuestPeekTable kBusPeek = {
    psx_read_byte,     psx_read_half,      psx_read_word, psx_read_half_raw, psx_read_word_raw,
    psx_mod_gpu_dma_resolve_address, memory_get_ram_ptr, memory_get_sr, psx_write_half,
};
[[maybe_unused]] static const bool s_bus_peek_installed = (guest_peek_install(&kBusPeek), true);
