// DMA controller: registers, starting channels, the transfers, completion and DICR.
//
// A CHCR write with the start bit set starts its channel when DPCR enables it. Synchronous
// channels move every word at once and leave a delayed completion whose cycles run down in
// dma_advance; the asynchronous ones (MDEC in/out, CD-ROM) keep a record and move words there.
// Every RAM write goes through the bus so that code-write tracking sees it, attributed to the
// guest store that started the transfer.
#include "core/dma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "audio_input/audio_trace.h"
#include "audio_input/spu.h"
#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/event_ring.h"
#include "core/codecache_hooks.h"
#include "core/dirty_ram.h"
#include "core/dma_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "disc/cdrom.h"
#include "disc/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_widescreen.h"

// The dicr field is held without its master flag (bit 31); dma_dicr_read_form derives that bit
// whenever the register is read or compared, so code that looks at g_dma.dicr directly must not
// test bit 31.
DmaState g_dma;

// Above zero while start_channel or dma_advance is at work. It is a count and not a flag, so that
// when one runs inside the other, the end of the inner one does not make the outer one look
// finished.
int32_t g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
uint32_t g_dma_current_channel = 0;
// Address and BCR as they stood when the latest channel started. They do not follow madr as words
// move.
uint32_t g_dma_current_madr = 0;
uint32_t g_dma_current_bcr = 0;

static uint32_t s_initiator_pc[DMA_CHANNELS];

// The entries are positional, so their order must follow the fields of DmaDeviceTable. Swapping
// two functions of the same signature would still compile and would send words the wrong way.
static const DmaDeviceTable kRealDevices = {
    mdec_dma_write_ready,     mdec_dma_write_word,      mdec_dma_write_words,        mdec_dma_read_ready,
    mdec_dma_read_word,       mdec_dma_read_words,      mdec_debug_dma_in_start,     mdec_debug_dma_in_end,
    mdec_debug_dma_out_start, mdec_debug_dma_out_end,   cdrom_dma_sector_word_count, cdrom_dma_ready,
    cdrom_dma_read,           cdrom_get_setloc_lba,
};
static const DmaDeviceTable* s_dev = &kRealDevices;

// Null puts the real devices back, so s_dev is never null and the transfers call through it
// unchecked.
void dma_set_device_table(const DmaDeviceTable* table) { s_dev = table ? table : &kRealDevices; }

enum : uint32_t {
    DICR_FORCE = 1u << 15,
    DICR_MASTER_ENABLE = 1u << 23,
    DICR_FLAGS = 0x7F000000,
    DICR_MASTER_FLAG = 1u << 31,
    DICR_WRITABLE = 0x00FF803F,  // bits 0-5, 15, 16-23; 6-14 are not stored and read 0
    // Aligns an address to a word and wraps it within 2 MB: 0x80200004 becomes 0x000004.
    RAM_ADDRESS_MASK = 0x1FFFFC,
    SYNC_MANUAL = 0,
    SYNC_BLOCK = 1,
    SYNC_LINKED_LIST = 2,
    LIST_END = 0xFFFFFF,
    // CD-ROM transfers that start at or above this RAM offset skip both overlay capture hooks and
    // the load log.
    CAPTURE_LIMIT = 0x1C0000,
    MDEC_OUT_BLOCK_WORDS = 256,  // words moved from the decoder per read
};

// The master flag reads 1 when the force bit is set, or when the master enable is set and at least
// one channel flag is up. For example 0x00840000 (master enable, channel 2 enable) reads back as
// it is, but with channel 2's flag up 0x04840000 reads as 0x84840000.
uint32_t dma_dicr_read_form(uint32_t stored) {
    const bool master = (stored & DICR_FORCE) || ((stored & DICR_MASTER_ENABLE) && (stored & DICR_FLAGS));
    return (stored & ~DICR_MASTER_FLAG) | (master ? uint32_t(DICR_MASTER_FLAG) : 0u);
}

// Bits 9-10 of CHCR. A value of 3 matches none of the named modes and is handled like manual mode.
static inline uint32_t sync_mode(uint32_t chcr) { return (chcr >> 9) & 3; }
// Callers add the step as uint32_t, so -4 relies on unsigned wraparound to count the address down.
static inline int32_t step_of(uint32_t chcr) { return (chcr & DMA_CHCR_STEP_BACK) ? -4 : 4; }
// Each channel owns four bits of DPCR and the top one enables it: bit 11 for channel 2, bit 15 for
// channel 3.
static inline bool channel_enabled(uint32_t n) { return (g_dma.dpcr >> (4 * n + 3)) & 1; }
static inline uint32_t ram_word(uint32_t address) {
    uint32_t w;
    std::memcpy(&w, memory_get_ram_ptr() + (address & RAM_ADDRESS_MASK), 4);
    return w;
}
static inline void ram_store(uint32_t address, uint32_t value) { psx_write_word(address & RAM_ADDRESS_MASK, value); }

// Words to RAM upward from address, wrapping at the end of RAM as word stores do.
static void ram_store_words(uint32_t address, const uint32_t* words, uint32_t count) {
    while (count > 0) {
        const uint32_t offset = address & RAM_ADDRESS_MASK;
        // Words left before the end of RAM. From offset 0x1FFFF8 there is room for 2; the rest
        // goes out in the next pass, where address 0x200000 masks to 0.
        const uint32_t room = (PSX_RAM_SIZE - offset) / 4;
        const uint32_t n = count < room ? count : room;
        psx_write_ram_words(offset, words, n);
        address += 4 * n;
        words += n;
        count -= n;
    }
}

// Clamps instead of wrapping, so a huge cycle grant cannot turn into a small one. advance_mdec_out
// also reads the clamped value 0xFFFFFFFF as an unlimited budget.
static uint32_t sat_add(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

/* ------------------------------------------------------------------------ completion */

static void complete(uint32_t n) {
    // Both values are taken before anything changes, so that the trace entry at the end shows the
    // state the completion found.
    const uint32_t dicr_before = dma_dicr_read_form(g_dma.dicr);
    const uint32_t istat_before = g_i_stat;
    g_dma.ch[n].chcr &= ~(DMA_CHCR_START | DMA_CHCR_TRIGGER);
    const uint32_t stored_before = g_dma.dicr;
    // The flag is set only if the channel's own enable bit and the master enable are both on.
    // Otherwise the transfer ends silently: CHCR loses its start bit, but no flag and no interrupt
    // follow.
    if ((g_dma.dicr >> (16 + n) & 1) && (g_dma.dicr & DICR_MASTER_ENABLE)) {
        g_dma.dicr |= 1u << (24 + n);
        // The interrupt is raised on the edge, not for each flag. If channel 3's flag is still
        // unacknowledged when channel 2 finishes, bit 26 is added to DICR but nothing is raised,
        // because the master flag was already up.
        const bool quiet_before = (stored_before & (DICR_FLAGS | DICR_FORCE)) == 0;
        if (quiet_before && (dma_dicr_read_form(g_dma.dicr) & DICR_MASTER_FLAG))
            psx_irq_raise(IRQ_DMA, int32_t((g_dma.dicr & DICR_FLAGS) >> 24));
    }
    dma_trace_record(DMA_TRACE_COMPLETE, int(n), g_dma.delayed[n].words, 0, 0, 0, dicr_before, istat_before);
    event_ring_record(EVENT_DMA_DONE, uint8_t(n));
    event_ring_record(EVENT_DEQ, uint8_t(n));
}

static void schedule_completion(uint32_t n, uint32_t words, uint32_t cycles) {
    // Overwrites a completion still pending on this channel. The start bit stays set until
    // dma_advance has run the cycles down, so the guest sees the channel as busy although its
    // words have already moved.
    g_dma.delayed[n] = {1, words, cycles};
    event_ring_record_aux(EVENT_DMA_SCHED, uint8_t(n), cycles);
}

// Null for the channels that move their words at once. cancel checks for it; the other users pass
// only the three asynchronous channels and dereference the result directly.
static DmaAsyncRecord* async_record(uint32_t n) {
    switch (n) {
    case DMA_CH_MDEC_IN: return &g_dma.mdec_in;
    case DMA_CH_MDEC_OUT: return &g_dma.mdec_out;
    case DMA_CH_CDROM: return &g_dma.cdrom;
    default: return nullptr;
    }
}

// Drops the record and any pending completion without touching CHCR or raising an interrupt.
static void cancel(uint32_t n) {
    if (DmaAsyncRecord* r = async_record(n)) {
        // Only an active record has an open history entry, so closing is tied to it to keep opens
        // and closes in pairs.
        if (n == DMA_CH_CDROM && r->active) dma_cdrom_history_close(g_dma.ch[n].madr);
        *r = DmaAsyncRecord{};
    }
    g_dma.delayed[n] = DmaDelayed{};
}

/* ------------------------------------------------------------------------ GPU */

static void gpu_send_word(uint32_t address) {
    const uint32_t a = address & RAM_ADDRESS_MASK;
    gpu_set_gp0_source(a);
    gpu_write_gp0(ram_word(a));
}

// The optional filter that drops an intro's wide sprite packets drawn late in the ordering table.
static int32_t s_intro_filter = -1;
static EnvSwitchCopy s_intro_filter_copy{&s_intro_filter, -1};

static bool intro_filter_on(void) {
    // -1 stands for undecided: the environment is consulted on first use and the answer is kept.
    if (s_intro_filter < 0) {
        // The older name counts only when the newer one is unset or empty.
        const EnvSwitchId newer = EnvSwitchId::PSX_ZQ_SIB_FLAP_LAST;
        const EnvSwitchId which = env_switch_set(newer) ? newer : EnvSwitchId::PSX_ZQ_OT_OPAQUE_LAST;
        s_intro_filter = env_switch_on(which) ? 1 : 0;
        if (s_intro_filter) std::printf("krovaneth: PSX_ZQ_SIB_FLAP_LAST enabled\n");
    }
    return s_intro_filter == 1;
}

// Sign-extends the low 11 bits by shifting them to the top and back: 0x13F gives 319, 0x7FF gives
// -1 and 0x400 gives -1024.
static int32_t coordinate_x(uint32_t word) { return int32_t(word << 21) >> 21; }

static bool intro_packet_dropped(uint32_t node, uint32_t count, int32_t empty_nodes) {
    // These tests need no RAM access, so most nodes of a table are let through before any payload
    // is read.
    if (empty_nodes < 1600 || empty_nodes > 2099 || count < 6) return false;
    const uint32_t first = psx_read_word_raw(psx_mod_gpu_dma_resolve_address(node + 4));
    if ((first >> 24) != 0x36) return false;
    int32_t widest = INT32_MIN;
    for (uint32_t offset : {4u, 12u, 20u}) {
        if (offset >= count) continue;
        const uint32_t w = psx_read_word_raw(psx_mod_gpu_dma_resolve_address(node + 4 + 4 * offset));
        const int32_t x = coordinate_x(w);
        if (x > widest) widest = x;
    }
    return widest >= 280;
}

// Walks an ordering table: each node is a header (payload count, next node) and its payload.
static uint32_t gpu_linked_list(uint32_t n) {
    const bool filter = intro_filter_on();
    gpu_ws_begin_linked_list();
    // The prepass gets the list's start address and must run before the walk sends the first
    // packet, while madr still holds that address.
    gpu_ws_prepass_linked_list(g_dma.ch[n].madr);
    uint32_t node = psx_mod_gpu_dma_resolve_address(g_dma.ch[n].madr) & 0xFFFFFF;
    uint32_t words = 0;
    int32_t empty_nodes = -1;
    uint32_t visited = 0;
    // The node limit ends a list whose links form a loop and never reach the end marker; madr is
    // then left at the node where the walk stopped.
    while (node != LIST_END && visited < DMA_LIST_NODE_LIMIT) {
        visited++;
        const uint32_t header = psx_read_word_raw(psx_mod_gpu_dma_resolve_address(node));
        const uint32_t count = header >> 24;
        gpu_set_gp0_linked_list_node(node, count);
        // Starts at -1 and becomes 0 at the first empty node, so it is one less than the number of
        // empty nodes seen: it reaches the filter's lower bound of 1600 at the 1601st.
        if (count == 0) empty_nodes = empty_nodes < 0 ? 0 : empty_nodes + 1;
        if (!(filter && intro_packet_dropped(node, count, empty_nodes))) {
            for (uint32_t i = 1; i <= count; i++) {
                const uint32_t a = psx_mod_gpu_dma_resolve_address(node + 4 * i);
                gpu_set_gp0_source(a);
                gpu_write_gp0(psx_read_word_raw(a));
            }
            // The header counts as a word, so empty nodes cost time too: three empty nodes and one
            // with 4 payload words make 3 + 5 = 8. A dropped packet adds nothing, not even its
            // header.
            words += 1 + count;
        }
        node = header & 0xFFFFFF;
    }
    // After a complete walk this is the end marker 0xFFFFFF, not the address of the last node.
    g_dma.ch[n].madr = node;
    gpu_ws_end_linked_list();
    return words;
}

static void start_gpu(uint32_t n) {
    DmaChannelRegs& c = g_dma.ch[n];
    const uint32_t mode = sync_mode(c.chcr);
    const int32_t step = step_of(c.chcr);
    uint32_t words = 0;
    if (mode == SYNC_LINKED_LIST && (c.chcr & DMA_CHCR_TO_DEVICE)) {
        words = gpu_linked_list(n);
    } else if (!(c.chcr & DMA_CHCR_TO_DEVICE)) {
        // Reading from the GPU moves data in block mode only. In the other modes words stays 0 and
        // the channel completes at once below.
        if (mode == SYNC_BLOCK) {
            words = (c.bcr & 0xFFFF) * (c.bcr >> 16);
            for (uint32_t i = 0; i < words; i++, c.madr += uint32_t(step)) ram_store(c.madr, gpu_read_gpuread());
        }
    } else {
        // Outside block mode a count of 0 means 0x10000 words. In block mode the plain product is
        // used, so a zero block size or block count sends nothing.
        words = mode == SYNC_BLOCK ? (c.bcr & 0xFFFF) * (c.bcr >> 16) : ((c.bcr & 0xFFFF) ? (c.bcr & 0xFFFF) : 0x10000);
        for (uint32_t i = 0; i < words; i++, c.madr += uint32_t(step)) gpu_send_word(c.madr);
    }
    if (mode == SYNC_BLOCK && words == 0) c.madr &= RAM_ADDRESS_MASK;
    // With no words there are no cycles to wait for, so the channel completes inside the CHCR
    // write.
    if (words == 0) {
        complete(n);
        return;
    }
    // The charge is one cycle per word. The data has already moved; only the end of the transfer
    // is delayed.
    schedule_completion(n, words, words);
}

/* ------------------------------------------------------------------------ other channels */

static void start_spu(uint32_t n, uint32_t length) {
    DmaChannelRegs& c = g_dma.ch[n];
    const int32_t step = step_of(c.chcr);
    // Saved because the loops advance c.madr, while the trace event reports where the transfer
    // began.
    const uint32_t first = c.madr;
    if (c.chcr & DMA_CHCR_TO_DEVICE) {
        for (uint32_t i = 0; i < length; i++, c.madr += uint32_t(step)) spu_dma_write(ram_word(c.madr));
        audio_trace_event(8, int32_t(length), first);
    } else {
        for (uint32_t i = 0; i < length; i++, c.madr += uint32_t(step)) ram_store(c.madr, spu_dma_read());
        audio_trace_event(11, int32_t(length), first);
    }
    // Multiplied in 64 bits and clamped, because a wrapped product would make a long transfer
    // finish early.
    const uint64_t cycles = uint64_t(length) * DMA_SPU_CYCLES_PER_WORD;
    schedule_completion(n, length, cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(cycles));
}

static void start_pio(uint32_t n, uint32_t length) {
    DmaChannelRegs& c = g_dma.ch[n];
    const int32_t step = step_of(c.chcr);
    // Nothing is attached here: reads fill RAM with zeros and writes go nowhere. madr still
    // advances by the full length, and the channel completes without delay.
    for (uint32_t i = 0; i < length; i++, c.madr += uint32_t(step))
        if (!(c.chcr & DMA_CHCR_TO_DEVICE)) ram_store(c.madr, 0);
    complete(n);
}

// Clears an ordering table: each entry links to the one below it, the last one ends the list.
static void start_otc(uint32_t n) {
    // Goes downward whatever the step bit says and leaves madr unchanged. With count 3 at 0x100,
    // 0x100 links to 0xFC, 0xFC links to 0xF8, and 0xF8 receives 0xFFFFFF.
    const DmaChannelRegs& c = g_dma.ch[n];
    const uint32_t count = (c.bcr & 0xFFFF) ? (c.bcr & 0xFFFF) : 0x10000;
    uint32_t address = c.madr;
    for (uint32_t i = 0; i < count; i++, address -= 4)
        ram_store(address, i + 1 == count ? LIST_END : (address - 4) & 0xFFFFFF);
    complete(n);
}

// Only opens the record; the words move in later calls of dma_advance, as cycles and the device
// allow.
static void start_async(uint32_t n, uint32_t length) {
    DmaAsyncRecord* r = async_record(n);
    const DmaChannelRegs& c = g_dma.ch[n];
    if (n == DMA_CH_CDROM) {
        // A CD-ROM transfer toward the drive is dropped: the start bit is cleared, but complete is
        // not called, so neither a flag nor an interrupt results.
        if (c.chcr & DMA_CHCR_TO_DEVICE) {
            g_dma.ch[n].chcr &= ~(DMA_CHCR_START | DMA_CHCR_TRIGGER);
            return;
        }
        // Writing CHCR with the start bit again during a transfer keeps the running record and its
        // progress. To restart, the guest must first write CHCR with the bit clear, which cancels.
        if (r->active) return;
        *r = DmaAsyncRecord{1, 0, length, length, 0, c.madr};
        dma_cdrom_history_open(c.madr);
        // No word would ever arrive to trigger the end in advance_cdrom, so an empty transfer is
        // closed and completed here.
        if (length == 0) {
            dma_cdrom_history_close(c.madr);
            *r = DmaAsyncRecord{};
            complete(n);
        }
        return;
    }
    if (r->active) return;
    *r = DmaAsyncRecord{1, 0, length, length, 0, 0};
    if (n == DMA_CH_MDEC_IN) s_dev->mdec_in_start(c.madr);
    else s_dev->mdec_out_start(c.madr);
    r->started = 1;
}

static uint32_t transfer_length(uint32_t n) {
    const DmaChannelRegs& c = g_dma.ch[n];
    const uint32_t low = c.bcr & 0xFFFF;
    // A CD-ROM block size of 0 takes its length from the drive's sector size instead of the usual
    // 0x10000.
    if (n == DMA_CH_CDROM && low == 0) return s_dev->cdrom_sector_word_count();
    const uint32_t block = low ? low : 0x10000;
    if (sync_mode(c.chcr) != SYNC_BLOCK) return block;
    // A block count of 0 is taken as 1. BCR 0x00020010 gives 16 * 2 = 32 words in block mode and
    // 16 in the other modes.
    const uint32_t count = (c.bcr >> 16) ? (c.bcr >> 16) : 1;
    return block * count;  // at most 0x10000 * 0xFFFF: fits
}

static void start_channel(uint32_t n) {
    DmaChannelRegs& c = g_dma.ch[n];
    if (!(c.chcr & DMA_CHCR_START) || !channel_enabled(n)) return;
    c.chcr &= ~DMA_CHCR_TRIGGER;
    const uint32_t length = transfer_length(n);
    dma_trace_record(DMA_TRACE_START, int(n), length, 0, 0, 0, dma_dicr_read_form(g_dma.dicr), g_i_stat);
    event_ring_record(EVENT_DMA_KICK, uint8_t(n));
    event_ring_record(EVENT_ENQ, uint8_t(n));
    // A linked list takes its length from its nodes and not from BCR, so the length check does not
    // apply; DMA_LIST_NODE_LIMIT bounds it instead.
    const bool linked_gpu = n == DMA_CH_GPU && sync_mode(c.chcr) == SYNC_LINKED_LIST;
    if (!linked_gpu && length > DMA_INSANE_WORDS) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", int(n),
                      length, c.madr, c.bcr, c.chcr);
        diag_fatal_halt(text);
    }
    s_initiator_pc[n] = g_debug_last_store_pc;
    // Must be set before the transfer runs, since the RAM writes made during it are attributed to
    // this PC.
    g_dma_initiator_pc = s_initiator_pc[n];
    g_dma_current_channel = n;
    g_dma_current_madr = c.madr;
    g_dma_current_bcr = c.bcr;
    g_dma_exec_depth++;
    switch (n) {
    case DMA_CH_MDEC_IN:
    case DMA_CH_MDEC_OUT:
    case DMA_CH_CDROM: start_async(n, length); break;
    case DMA_CH_GPU: start_gpu(n); break;
    case DMA_CH_SPU: start_spu(n, length); break;
    case DMA_CH_PIO: start_pio(n, length); break;
    default: start_otc(n); break;
    }
    c.madr &= DMA_MADR_MASK;  // the address a transfer leaves behind has 24 bits too
    g_dma_exec_depth--;
    if (g_dma_exec_depth == 0) g_dma_initiator_pc = 0;
}

/* ------------------------------------------------------------------------ registers */

void dma_init(void) {
    // The device table is left alone, so a table installed through dma_set_device_table survives a
    // reset.
    g_dma = DmaState{};
    g_dma.dpcr = DMA_DPCR_RESET;
    std::memset(s_initiator_pc, 0, sizeof s_initiator_pc);
    g_dma_exec_depth = 0;
    g_dma_initiator_pc = 0;
    dma_debug_reset();
}

uint32_t dma_get_dpcr(void) { return g_dma.dpcr; }
uint32_t dma_get_dicr(void) { return dma_dicr_read_form(g_dma.dicr); }

uint32_t dma_read(uint32_t address) {
    // Drops the segment bits so that all mirrors reach the same registers: 0xBF8010A8 becomes
    // 0x1F8010A8, which is channel 2 at offset 8, its CHCR.
    const uint32_t p = address & 0x1FFFFFFF;
    if (p == DMA_DPCR) return g_dma.dpcr;
    if (p == DMA_DICR) return dma_get_dicr();
    if (p >= DMA_BASE && p < DMA_BASE + 16 * DMA_CHANNELS) {
        const DmaChannelRegs& c = g_dma.ch[(p - DMA_BASE) >> 4];
        switch (p & 0xC) {
        case 0x0: return c.madr;
        case 0x4: return c.bcr;
        case 0x8: return c.chcr;
        default: return 0;
        }
    }
    g_io_openbus_reads++;
    return 0;
}

// flag_acks: the flag bits (24-30) actually written as 1.
static void write_dicr(uint32_t value, uint32_t flag_acks, uint32_t byte_mask) {
    const uint32_t before = dma_dicr_read_form(g_dma.dicr);
    const uint32_t istat_before = g_i_stat;
    // Writing 1 clears a flag and writing 0 keeps it: with flags 0x05000000 and an acknowledgement
    // of 0x01000000, 0x04000000 remains.
    const uint32_t flags = g_dma.dicr & DICR_FLAGS & ~flag_acks;
    g_dma.dicr = (value & DICR_WRITABLE) | flags;
    const bool master_before = before & DICR_MASTER_FLAG;
    // Raises only when the master flag goes from off to on, either through the force bit or by
    // enabling the master while flags are still up. Rewriting DICR with the master flag already on
    // raises nothing.
    if (!master_before && ((value & DICR_FORCE) || ((value & DICR_MASTER_ENABLE) && flags != 0)))
        psx_irq_raise(IRQ_DMA, int32_t(flags >> 24));
    dma_trace_record(DMA_TRACE_DICR_WRITE, -1, 0, DMA_DICR, value, byte_mask, before, istat_before);
}

static void write_channel(uint32_t p, uint32_t value, bool start_allowed) {
    const uint32_t n = (p - DMA_BASE) >> 4;
    DmaChannelRegs& c = g_dma.ch[n];
    switch (p & 0xC) {
    case 0x0: c.madr = value & DMA_MADR_MASK; break;
    case 0x4: c.bcr = value; break;
    case 0x8:
        c.chcr = value;
        // A partial write that misses the start bit's byte changes the stored CHCR but neither
        // starts nor cancels.
        if (!start_allowed) break;
        // Clearing the start bit aborts the transfer: words already moved stay where they are, and
        // no completion follows.
        if (!(value & DMA_CHCR_START)) cancel(n);
        else start_channel(n);
        break;
    default: break;  // +12 ignores writes
    }
}

void dma_write(uint32_t address, uint32_t value) {
    const uint32_t p = address & 0x1FFFFFFC;
    if (p == DMA_DPCR) {
        g_dma.dpcr = value;
    } else if (p == DMA_DICR) {
        write_dicr(value, value & DICR_FLAGS, 0xF);
    } else if (p >= DMA_BASE && p < DMA_BASE + 16 * DMA_CHANNELS) {
        write_channel(p, value, true);
    } else {
        g_io_openbus_writes++;
    }
}

void dma_write_masked(uint32_t address, uint32_t lane_value, uint32_t lane_mask) {
    const uint32_t p = address & 0x1FFFFFFC;
    // One bit per byte lane touched, used for the trace only: lane_mask 0x0000FF00 gives 2.
    uint32_t byte_mask = 0;
    for (int b = 0; b < 4; b++)
        if ((lane_mask >> (8 * b)) & 0xFF) byte_mask |= 1u << b;
    if (p == DMA_DICR) {
        // Flags outside the written lanes are not acknowledged by the merge.
        const uint32_t merged = (g_dma.dicr & ~lane_mask) | (lane_value & lane_mask);
        write_dicr(merged, lane_value & lane_mask & DICR_FLAGS, byte_mask);
        return;
    }
    const uint32_t merged = (dma_read(p) & ~lane_mask) | (lane_value & lane_mask);
    if (p >= DMA_BASE && p < DMA_BASE + 16 * DMA_CHANNELS) {
        // The start bit is in the top byte of CHCR, so the write acts on the channel only when
        // that whole byte is written. Otherwise a byte write to the low half would merge in the
        // old start bit and start the channel anew.
        write_channel(p, merged, (p & 0xC) != 0x8 || (lane_mask & 0xFF000000u) == 0xFF000000u);
        return;
    }
    dma_write(p, merged);
}

/* ------------------------------------------------------------------------ time */

static bool async_running(uint32_t n, const DmaAsyncRecord& r) {
    const uint32_t chcr = g_dma.ch[n].chcr;
    // Clearing the DPCR enable pauses a transfer instead of ending it: the record keeps its
    // remaining words and banked cycles and goes on once the channel is enabled again.
    return r.active && (chcr & DMA_CHCR_START) && channel_enabled(n);
}

static void finish_mdec(uint32_t n) {
    DmaAsyncRecord* r = async_record(n);
    // The end call comes before cancel, which wipes the record and with it total_words. complete
    // comes last, when the channel is already idle.
    if (n == DMA_CH_MDEC_IN) s_dev->mdec_in_end(0, r->total_words);
    else s_dev->mdec_out_end(g_dma.ch[n].madr);
    cancel(n);
    complete(n);
}

static void advance_mdec_in(uint32_t cycles) {
    DmaAsyncRecord& r = g_dma.mdec_in;
    DmaChannelRegs& c = g_dma.ch[DMA_CH_MDEC_IN];
    if (!async_running(DMA_CH_MDEC_IN, r)) return;
    // A transfer set up in the wrong direction is finished without moving a word, so the guest
    // does not wait for it forever.
    if (!(c.chcr & DMA_CHCR_TO_DEVICE)) {
        finish_mdec(DMA_CH_MDEC_IN);
        return;
    }
    r.cycles_accum = sat_add(r.cycles_accum, cycles);
    uint32_t moved = 0;
    // Each word costs one cycle. Cycles left over while the decoder is not ready stay banked, so
    // it may take a longer run of words once it is ready again.
    while (r.remaining_words > 0 && moved < r.cycles_accum && s_dev->mdec_write_ready()) {
        const uint32_t budget = r.cycles_accum - moved < r.remaining_words ? r.cycles_accum - moved : r.remaining_words;
        if (c.chcr & DMA_CHCR_STEP_BACK) {
            s_dev->mdec_write_word(ram_word(c.madr));
            c.madr -= 4;
            r.remaining_words--;
            moved++;
            continue;
        }
        const uint32_t offset = c.madr & RAM_ADDRESS_MASK;
        // The decoder reads straight from host memory, so a run must stop at the end of RAM. The
        // next pass wraps, because offset is masked again.
        const uint32_t until_end = (PSX_RAM_SIZE - offset) / 4;
        const uint32_t n = budget < until_end ? budget : until_end;
        const uint32_t* words = reinterpret_cast<const uint32_t*>(memory_get_ram_ptr() + offset);
        uint32_t used = s_dev->mdec_write_words(words, n);
        // A decoder that reports ready but takes nothing would otherwise keep this loop spinning.
        if (used == 0) break;
        // Guards the subtraction below: a count larger than offered would make the unsigned
        // remaining_words wrap.
        if (used > n) used = n;
        c.madr += 4 * used;
        r.remaining_words -= used;
        moved += used;
    }
    r.cycles_accum -= moved;
    if (r.remaining_words == 0) finish_mdec(DMA_CH_MDEC_IN);
}

// One block of the words the cycles pay for (at least two): one read from the decoder, then the
// block to RAM with the effects of storing its words one at a time. False when nothing came.
[[gnu::noinline]] static bool move_mdec_out_block(DmaAsyncRecord& r, DmaChannelRegs& c, bool unlimited, int32_t step) {
    uint32_t block[MDEC_OUT_BLOCK_WORDS];
    // The request is the smallest of three limits: what the banked cycles pay for, what the
    // transfer still needs, and the size of the local block.
    uint32_t want = unlimited ? r.remaining_words : r.cycles_accum / DMA_MDEC_OUT_CYCLES_PER_WORD;
    if (want > r.remaining_words) want = r.remaining_words;
    if (want > MDEC_OUT_BLOCK_WORDS) want = MDEC_OUT_BLOCK_WORDS;
    uint32_t got = s_dev->mdec_read_words(block, want);
    if (got == 0) return false;
    if (got > want) got = want;
    if (step > 0) {
        ram_store_words(c.madr, block, got);
        c.madr += 4 * got;
    } else {
        // ram_store_words only goes upward, so a backward transfer stores its words one by one.
        for (uint32_t i = 0; i < got; i++, c.madr += uint32_t(step)) ram_store(c.madr, block[i]);
    }
    r.remaining_words -= got;
    if (!unlimited) r.cycles_accum -= got * DMA_MDEC_OUT_CYCLES_PER_WORD;
    return true;
}

static void advance_mdec_out(uint32_t cycles) {
    DmaAsyncRecord& r = g_dma.mdec_out;
    DmaChannelRegs& c = g_dma.ch[DMA_CH_MDEC_OUT];
    if (!async_running(DMA_CH_MDEC_OUT, r)) return;
    if (c.chcr & DMA_CHCR_TO_DEVICE) {
        finish_mdec(DMA_CH_MDEC_OUT);
        return;
    }
    r.cycles_accum = sat_add(r.cycles_accum, cycles);
    // Once the bank has saturated, words are no longer charged, so it stays at this value until
    // the transfer ends.
    const bool unlimited = r.cycles_accum == 0xFFFFFFFFu;
    const int32_t step = step_of(c.chcr);
    // The words the cycles pay for leave in blocks, one ready check per block; a lone word (the
    // scheduler stopping at every word) goes as it is, where a block would only cost more.
    while (r.remaining_words > 0 && (unlimited || r.cycles_accum >= DMA_MDEC_OUT_CYCLES_PER_WORD) &&
           s_dev->mdec_read_ready()) {
        if (r.remaining_words > 1 && (unlimited || r.cycles_accum >= 2 * DMA_MDEC_OUT_CYCLES_PER_WORD)) {
            if (!move_mdec_out_block(r, c, unlimited, step)) break;
            continue;
        }
        ram_store(c.madr, s_dev->mdec_read_word());
        c.madr += uint32_t(step);
        r.remaining_words--;
        if (!unlimited) r.cycles_accum -= DMA_MDEC_OUT_CYCLES_PER_WORD;
    }
    if (r.remaining_words == 0) finish_mdec(DMA_CH_MDEC_OUT);
}

static void advance_cdrom(uint32_t cycles) {
    DmaAsyncRecord& r = g_dma.cdrom;
    DmaChannelRegs& c = g_dma.ch[DMA_CH_CDROM];
    // Returns before banking anything, so the time the drive spends getting ready is not saved up
    // for a burst, unlike in the MDEC channels.
    if (!dma_cdrom_transfer_active() || !s_dev->cdrom_ready()) return;
    r.cycles_accum = sat_add(r.cycles_accum, cycles);
    const uint32_t start = r.start_addr & RAM_ADDRESS_MASK;
    // Clipped at the end of RAM for the capture hooks and the log: a start of 0x1FF000 with 0x800
    // words would be 0x2000 bytes, but 0x1000 are reported.
    const uint32_t total_bytes = r.total_words * 4 < PSX_RAM_SIZE - start ? r.total_words * 4 : PSX_RAM_SIZE - start;
    // Both counts are equal only before the first word, the last moment at which the old contents
    // of the range can still be captured.
    if (r.remaining_words == r.total_words && start < CAPTURE_LIMIT) g_codecache_hooks->overlay_capture_before_dma(start, total_bytes);
    const int32_t step = step_of(c.chcr);
    uint32_t moved = 0;
    while (r.remaining_words > 0 && moved < r.cycles_accum && s_dev->cdrom_ready()) {
        const uint32_t word = s_dev->cdrom_read();
        const uint32_t a = c.madr & RAM_ADDRESS_MASK;
        psx_write_word(a, word);
        dirty_ram_mark_executable_range(a, 4);
        dma_cdrom_history_word(word);
        c.madr += uint32_t(step);
        r.remaining_words--;
        moved++;
    }
    r.cycles_accum -= moved;
    if (r.remaining_words > 0) return;
    // start and total_bytes describe the written range only if the address counted upward, so
    // backward transfers are not logged or captured.
    if (r.total_words != 0 && step > 0 && start < CAPTURE_LIMIT) {
        const int32_t lba = s_dev->cdrom_setloc_lba();
        // A negative position is left out of the load log, but the overlay capture still takes
        // place.
        if (lba >= 0) dma_cdrom_load_log_add(lba, start, total_bytes);
        g_codecache_hooks->overlay_capture_on_dma(start, total_bytes, memory_get_ram_ptr() + start);
    }
    dma_cdrom_history_close(c.madr);
    r = DmaAsyncRecord{};
    g_dma.delayed[DMA_CH_CDROM] = DmaDelayed{};
    complete(DMA_CH_CDROM);
}

void dma_advance(uint32_t cycles) {
    if (cycles == 0) return;
    g_dma_exec_depth++;
    advance_mdec_in(cycles);
    advance_mdec_out(cycles);
    advance_cdrom(cycles);
    // The transfers may carry madr past 24 bits. It is trimmed here, before the guest can read it
    // back.
    g_dma.ch[DMA_CH_MDEC_IN].madr &= DMA_MADR_MASK;
    g_dma.ch[DMA_CH_MDEC_OUT].madr &= DMA_MADR_MASK;
    g_dma.ch[DMA_CH_CDROM].madr &= DMA_MADR_MASK;
    for (uint32_t n = 0; n < DMA_CHANNELS; n++) {
        DmaDelayed& d = g_dma.delayed[n];
        if (!d.pending) continue;
        // Cycles equal to what is left complete the channel now: with 10 left, an advance of 4
        // leaves 6 and an advance of 10 finishes.
        if (cycles < d.cycles_left) {
            d.cycles_left -= cycles;
        } else {
            d = DmaDelayed{};
            complete(n);
        }
    }
    g_dma_exec_depth--;
}

int dma_cdrom_transfer_active(void) {
    const uint32_t chcr = g_dma.ch[DMA_CH_CDROM].chcr;
    // Also requires the direction from drive to RAM; bit 15 of DPCR is the enable bit of channel
    // 3.
    return g_dma.cdrom.active && (chcr & DMA_CHCR_START) && ((g_dma.dpcr >> 15) & 1) && !(chcr & DMA_CHCR_TO_DEVICE);
}

// The drive asks the controller whether its channel is moving a sector (it sits below the DMA
// controller); set up as soon as the controller is linked in.
[[maybe_unused]] static const bool s_cdrom_query_installed =
    (cdrom_set_dma_transfer_query(dma_cdrom_transfer_active), true);

static uint32_t async_cycles_to_irq(const DmaAsyncRecord& r) {
    // 0xFFFFFFFF means that no interrupt is in sight. With 100 words left and 30 cycles banked the
    // answer is 70.
    if (!r.active || r.remaining_words == 0) return 0xFFFFFFFFu;
    return r.cycles_accum >= r.remaining_words ? 0 : r.remaining_words - r.cycles_accum;
}

static uint32_t cycles_to_irq(uint32_t irq_mask, bool deliverable_only) {
    if (!((irq_mask >> IRQ_DMA) & 1)) return 0xFFFFFFFFu;
    auto counts = [&](uint32_t n) {
        // The same two enable bits that complete tests before it sets a flag. Without
        // deliverable_only, completions that would end silently count as well.
        return !deliverable_only || (((g_dma.dicr >> (16 + n)) & 1) && (g_dma.dicr & DICR_MASTER_ENABLE));
    };
    uint32_t best = 0xFFFFFFFFu;
    const uint32_t async_channels[3] = {DMA_CH_MDEC_IN, DMA_CH_MDEC_OUT, DMA_CH_CDROM};
    for (uint32_t n : async_channels) {
        if (!counts(n)) continue;
        const uint32_t c = async_cycles_to_irq(*async_record(n));
        if (c < best) best = c;
    }
    for (uint32_t n = 0; n < DMA_CHANNELS; n++)
        if (g_dma.delayed[n].pending && counts(n) && g_dma.delayed[n].cycles_left < best)
            best = g_dma.delayed[n].cycles_left;
    return best;
}

uint32_t dma_cycles_to_irq(uint32_t irq_mask) { return cycles_to_irq(irq_mask, false); }
uint32_t dma_cycles_to_deliverable_irq(uint32_t irq_mask) { return cycles_to_irq(irq_mask, true); }

// Gives the cycles until dma_advance next has work to do, whether or not an interrupt comes of it,
// so that a scheduler does not step past it.
uint32_t dma_cycles_to_internal_event(void) {
    uint32_t best = 0xFFFFFFFFu;
    struct Async {
        uint32_t n;
        const DmaAsyncRecord* r;
        bool wants_to_device;
    };
    const Async channels[3] = {{DMA_CH_MDEC_IN, &g_dma.mdec_in, true},
                               {DMA_CH_MDEC_OUT, &g_dma.mdec_out, false},
                               {DMA_CH_CDROM, &g_dma.cdrom, false}};
    for (const Async& a : channels) {
        if (!async_running(a.n, *a.r) || a.r->remaining_words == 0) continue;
        const bool to_device = g_dma.ch[a.n].chcr & DMA_CHCR_TO_DEVICE;
        // The next advance ends a transfer that runs in the wrong direction, so it is due at once.
        if (to_device != a.wants_to_device) return 1;
        // A device that is not ready sets no time of its own here, so the caller has to ask again
        // once the device's state has changed.
        uint32_t due = 0xFFFFFFFFu;
        if (a.n == DMA_CH_MDEC_IN && s_dev->mdec_write_ready()) due = 1;
        if (a.n == DMA_CH_CDROM && s_dev->cdrom_ready()) due = 1;
        // Due when the banked cycles pay for one word. The least answer is 1 and not 0, because
        // dma_advance returns at once when given 0 cycles.
        if (a.n == DMA_CH_MDEC_OUT && s_dev->mdec_read_ready())
            due = a.r->cycles_accum >= DMA_MDEC_OUT_CYCLES_PER_WORD ? 1 : DMA_MDEC_OUT_CYCLES_PER_WORD - a.r->cycles_accum;
        if (due < best) best = due;
    }
    for (uint32_t n = 0; n < DMA_CHANNELS; n++)
        if (g_dma.delayed[n].pending && g_dma.delayed[n].cycles_left < best) best = g_dma.delayed[n].cycles_left;
    return best;
}
