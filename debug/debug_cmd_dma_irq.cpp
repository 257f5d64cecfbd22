// DMA, interrupt and kernel-state commands: the DMA controller and its transfer trace, the
// interrupt controller and its I_MASK write trace, the watched-word ring, the active BIOS image
// and the kernel's event control blocks.
#include <algorithm>
#include <cstdlib>

#include "base/diag_hooks.h"
#include "base/frame_count.h"
#include "base/irq_lines.h"
#include "audio_input/sio.h"
#include "core/bios_backend.h"
#include "core/dma.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "core/memory.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/trace_commands.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"

// Reports live controller state and recorded traces as JSON replies, reading shared emulator
// globals without changing them, apart from the command that clears the DMA trace. Some commands
// build the whole reply in a DebugText and send it once, which needs memory and a length check.
// Others stream it in pieces, so the order of the sends is what makes the JSON valid. Ring dumps
// take the last n records from a running total and print them oldest first. Event control blocks
// are read either straight from guest memory or from a snapshot ring that evcb_ring_server_start
// must allocate first.
enum : uint32_t { DMA_TRACE_CAP = 16384, EVCB_ENTRY_BYTES = 28, EVCB_MAX_ENTRIES = 32, RAM_BYTES = 0x200000 };


// Bit 31 as the interrupt controller sees it: the force bit, or the master enable with a flag.
static uint32_t dicr_seen(uint32_t dicr) {
    // Bit 15 forces the interrupt by itself. The flags in bits 24 to 30 count only while bit 23 is
    // set: 0x01800000 reads back as 0x81800000, but 0x01000000 stays as it is.
    const bool irq = (dicr & 0x8000) || ((dicr & 0x800000) && (dicr & 0x7F000000));
    // The stored bit 31 is dropped before the computed one is added, so a stale 0x80000000 reads
    // back as 0.
    return (dicr & 0x7FFFFFFF) | (irq ? 0x80000000u : 0);
}

// The controller state is copied into a local first, and the whole reply is formatted from that
// copy.
void cmd_dma_state(int id, const char*) {
    DmaDebugState s{};
    dma_debug_get_state(&s);
    DebugText t{};
    if (debug_text_open(&t, 2048) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr,
                      dicr_seen(s.dicr));
    for (uint32_t ch = 0; ch < DMA_CHANNELS; ch++) {
        const DmaDebugChannel& c = s.channels[ch];
        debug_text_printf(&t, "%s{\"ch\":%u,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                              "\"remaining_words\":%u,\"cycles_accum\":%u}",
                          ch ? "," : "", ch, c.madr, c.bcr, c.chcr, c.active, c.remaining_words, c.cycles_accum);
    }
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

// Copies up to count trace entries into a temporary array, then formats them. The array belongs to
// this function and is freed on both the error path and the normal one.
void cmd_dma_trace_dump(int id, const char* json) {
    const uint32_t count = uint32_t(clamp_int(json_get_int(json, "count", 256), 1, int(DMA_TRACE_CAP)));
    DmaTraceEntry* entries = static_cast<DmaTraceEntry*>(std::malloc(sizeof(DmaTraceEntry) * count));
    DebugText t{};
    // The text buffer is opened only if the array was allocated. Freeing a null array does
    // nothing, so one error path serves both failures.
    if (entries == nullptr || debug_text_open(&t, size_t(count) * 512 + 256) != 0) {
        std::free(entries);
        return debug_reply_error(id, "oom");
    }
    uint64_t total = 0;
    const uint32_t n = dma_debug_get_trace(entries, count, &total);
    // Until the ring has filled, the oldest record is number 0. At a total of 20000 it is 20000 -
    // 16384 = 3616.
    const uint64_t oldest = total > DMA_TRACE_CAP ? total - DMA_TRACE_CAP : 0;
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)oldest);
    // Leaves 512 bytes of the buffer for the entry that crosses the budget and for the closing
    // text. For count 1 the budget is 256 of 768 bytes.
    const size_t budget = size_t(count) * 512 - 256;
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < n && t.len < budget; i++) {
        const DmaTraceEntry& e = entries[i];
        const char* kind = e.kind == 'S' ? "start" : e.kind == 'W' ? "write" : e.kind == 'C' ? "complete" : "unknown";
        // Both DICR values pass through dicr_seen, so bit 31 here agrees with what the state
        // commands print.
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":\"0x%08X\","
                          "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                          "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                          "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                          emitted ? "," : "", (unsigned long long)e.seq, e.frame, kind, int(e.channel), e.words, e.madr,
                          e.bcr, e.chcr, e.dpcr, dicr_seen(e.dicr_before), dicr_seen(e.dicr_after), e.istat_before,
                          e.istat_after, e.current_func, e.last_store_pc);
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%u}", emitted);
    // The text already holds everything formatted from the entries, so the array can go before the
    // send.
    std::free(entries);
    debug_text_send(&t);
}

void cmd_dma_trace_clear(int id, const char*) {
    dma_debug_clear_trace();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// The interrupt registers are globals and are reported even without a CPU context; the status
// register then reads as 0. Pending is I_STAT masked by I_MASK, so a raised but masked line shows
// in i_stat alone. A status register of 0x00400401 gives 1 for IEc, IM2 and BEV.
void cmd_irq_state(int id, const char*) {
    const GuestCpuContext* c = debug_cpu_ptr;
    const uint32_t sr = c ? c->cop0[COP0_SR] : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                          "\"cop0_sr\":\"0x%08X\",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
                          id, g_i_stat, g_i_mask, g_i_stat & g_i_mask, sr, sr & 1, (sr >> 10) & 1, (sr >> 22) & 1,
                          dma_get_dpcr(), dicr_seen(dma_get_dicr()));
}

// Streams the newest I_MASK writes, oldest first. The count in the header is the number of records
// examined, before only_b7c drops those that did not clear bit 7, so the array can be shorter.
void cmd_imask_trace(int id, const char* json) {
    int count = json_get_int(json, "count", 64);
    // Without this a negative count would become a huge unsigned number in the min below and
    // return the whole ring.
    if (count <= 0) count = 1;
    const bool only_b7c = json_get_int(json, "only_b7c", 0) != 0;
    uint32_t head = 0, total = 0;
    const ImaskTraceRecord* ring = memory_get_imask_trace(&head, &total);
    const uint32_t held = std::min<uint32_t>(total, IMASK_TRACE_SIZE);
    const uint32_t n = std::min<uint32_t>(uint32_t(count), held);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%u,\"bit7_clears\":%u,\"total\":%u,\"count\":%u,\"entries\":[",
                          id, memory_get_imask_bit7_set_count(), memory_get_imask_bit7_clear_count(), total, n);
    // The filter can skip the record at k = 0, so the comma depends on whether something was
    // written, not on k.
    bool first = true;
    for (uint32_t k = 0; ring && k < n; k++) {
        // The n records end just before head. Adding the ring size before subtracting n keeps the
        // unsigned sum from going below zero: with head 2 and n 5 the walk starts three slots
        // before the end of the ring and finishes at slot 1.
        const ImaskTraceRecord& r = ring[(head + IMASK_TRACE_SIZE - n + k) % IMASK_TRACE_SIZE];
        if (only_b7c && !r.bit7_cleared) continue;
        if (!first) debug_server_send_line(",");
        debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%u,"
                              "\"b7s\":%u,\"b7c\":%u,\"exc\":%u}",
                              r.previous_mask & 0x7FF, r.new_mask & 0x7FF, r.func_addr, r.store_pc, r.width_bits,
                              r.bit7_set, r.bit7_cleared, r.in_exception);
        first = false;
    }
    debug_server_send_line("]}");
}

// Record number s sits in slot s modulo the ring size, so the last n are found from the total
// alone, with no separate head. The walk stops at 7936 of the 8192 bytes, which leaves room for
// one more record and the closing brackets.
void cmd_d44_ring(int id, const char*) {
    const uint64_t total = g_d44_seq;
    const uint64_t n = std::min<uint64_t>(total, MEMORY_WORD_WATCH_RING_SIZE);
    DebugText t{};
    if (debug_text_open(&t, 8192) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (uint64_t k = 0; k < n && t.len < 7936; k++) {
        const MemoryWordWatchRecord& r = g_d44_ring[(total - n + k) % MEMORY_WORD_WATCH_RING_SIZE];
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                          "\"dma_depth\":%u,\"dma_ch\":%u,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                          k ? "," : "", (unsigned long long)r.seq, r.frame, r.previous_value, r.new_value, r.store_pc,
                          r.dma_depth, r.dma_channel, r.dma_address, r.dma_block_control);
    }
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

// Compares the active image's expected word sum with the one computed for the loaded BIOS. With no
// active backend or image, the numeric image fields are reported as 0 and the command still
// replies.
void cmd_bios_info(int id, const char*) {
    const PsxBiosImage* im = psx_bios_active ? psx_bios_active->image : nullptr;
    char image_id[1024], sha[1024];
    json_escape_string(image_id, im ? im->image_id : nullptr);
    json_escape_string(sha, im ? im->sha256 : nullptr);
    const uint32_t loaded = memory_get_bios_checksum();
    // Zero stands in when there is no image, so match also tests im; otherwise a loaded sum of 0
    // would count as a match.
    const uint32_t wordsum = im ? im->image_wordsum : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                          "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                          "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                          "\"loaded_wordsum\":\"%08X\",\"match\":%d}",
                          id, image_id, sha, im ? im->crc32 : 0, im ? im->size : 0, im ? int(im->bundled != 0) : 0,
                          im ? im->kbless_ram_lo : 0, im ? im->kbless_ram_hi : 0, im ? im->kbless_rom_off : 0,
                          im ? im->shell_entry_phys : 0, im ? im->deliver_event_ret : 0, wordsum, loaded,
                          im && loaded == wordsum ? 1 : 0);
}

// Builds the word from four byte reads, lowest address least significant: bytes 78 56 34 12 give
// 0x12345678. The address need not be aligned, and the result does not depend on the host's byte
// order.
static uint32_t guest_le_word(uint32_t address) {
    return uint32_t(psx_read_byte(address)) | uint32_t(psx_read_byte(address + 1)) << 8 |
           uint32_t(psx_read_byte(address + 2)) << 16 | uint32_t(psx_read_byte(address + 3)) << 24;
}

// Reads the event table from guest memory at the time of the request, not from the snapshot ring.
// The CPU context is needed for the a0, a1 and v0 values, so the command refuses without it.
void cmd_evcb_snapshot(int id, const char*) {
    const GuestCpuContext* c = debug_cpu_ptr;
    if (c == nullptr) return debug_reply_error(id, "no cpu ptr");
    // The kernel keeps the table's address and its size in bytes in these two words. Both are
    // guest data and may hold anything before the kernel sets them up, hence the limits applied
    // next.
    const uint32_t base = guest_le_word(0x80000120), size = guest_le_word(0x80000124);
    // A size of 448 bytes gives 16 entries; a partial entry at the end is dropped.
    uint32_t count = std::min<uint32_t>(size / EVCB_ENTRY_BYTES, EVCB_MAX_ENTRIES);
    // Reduces the address to an offset in the 2 MB of RAM, whichever segment it was given in:
    // 0xA000E028 becomes 0xE028. The loop below then drops entries that would cross the end of
    // RAM. At offset 0x1FFFC0 64 bytes remain, so at most 2 entries of 28 bytes are kept.
    const uint32_t ram = base & 0x1FFFFF;
    while (count > 0 && ram + count * EVCB_ENTRY_BYTES > RAM_BYTES) count--;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    // The members match those of a snapshot in the walk dump. This one has no place in the ring,
    // so both sequence numbers are fixed at the largest 64-bit value and the tag is constant.
    debug_server_send_fmt("{\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\","
                          "\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\","
                          "\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,\"flag_755A\":\"0x%08X\","
                          "\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
                          base, size, count, c->gpr[REG_A0], c->gpr[REG_A1], c->gpr[REG_V0],
                          guest_le_word(0x80007514), uint32_t(psx_read_byte(0x8000755A)), guest_le_word(0x800075C0),
                          uint32_t(s_frame_count));
    for (uint32_t i = 0; i < count; i++) {
        // The offset stays below 0x200000, so OR-ing in the segment base equals adding it.
        const uint32_t e = 0x80000000u | (ram + i * EVCB_ENTRY_BYTES);
        if (i) debug_server_send_line(",");
        // Prints the first five words, 20 of the entry's 28 bytes.
        debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                              "\"fhandler\":\"0x%08X\"}",
                              i, guest_le_word(e), guest_le_word(e + 4), guest_le_word(e + 8), guest_le_word(e + 12),
                              guest_le_word(e + 16));
    }
    // Closes the entry list and the snapshot object; the next line closes the reply itself.
    debug_server_send_line("]}");
    debug_server_send_line("}");
}

// Prints counters as they stand and computes no rate. A caller gets one by sampling twice and
// dividing the difference by the elapsed time or frames.
void cmd_vblank_rate(int id, const char*) {
    PsxInterruptCheckPathDiag path{};
    psx_interrupt_check_path_diag(&path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%u,"
                          "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%d}",
                          id, (unsigned long long)g_vblank_raise_count, (unsigned long long)path.deliveries_vblank,
                          g_pollhack_vblank_count, g_doff_min_last, g_doff_max_last, g_doff_cnt_last);
}

void cmd_cycles_to_next_event(int id, const char*) {
    // Read once so that the four per-source queries and the printed i_mask use the same value. The
    // combined figure comes from a call that takes no mask.
    const uint32_t mask = g_i_mask;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
                          "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, g_i_stat, mask, cycles_to_next_event(), timers_cycles_to_irq(mask),
                          cdrom_cycles_to_irq(mask), dma_cycles_to_irq(mask), sio_cycles_to_irq(mask));
}

/* The EvCB walk ring: allocated by the server start; nothing records into it yet. */

enum : uint32_t { EVCB_RING_CAP = 4096 };
// One copy of the event table with the registers and kernel variables around it. Each row of
// entries holds class, status, spec, mode and fhandler, in that order. A nonzero exit makes the
// dump tag the snapshot "exit", and zero "entry".
struct EvcbSnapshot {
    uint64_t seq, fn_entry_seq;
    uint8_t exit;
    uint32_t base, total_bytes, entry_count, a0, a1, v0, counter_7514, flag_755a, flag_75c0, frame;
    uint32_t entries[EVCB_MAX_ENTRIES][5];
};
// Null until the server start allocates it, and the dump tests for that. Nothing frees it.
static EvcbSnapshot* s_evcb_ring;
// s_evcb_ring_seq is the snapshot total, which the dump reduces modulo EVCB_RING_CAP to find
// slots.
static uint64_t s_evcb_ring_seq, s_evcb_ring_entry_count, s_evcb_ring_exit_count, s_evcb_unwound_count;
static int32_t s_evcb_pending_active;

// Returns 0 when the ring is available and -1 when allocation failed. A repeated call keeps the
// existing buffer but resets the counters, and with the total at 0 the dump shows none of its
// former contents.
int evcb_ring_server_start(void) {
    // About 2.9 MB, zeroed: 4096 snapshots of roughly 700 bytes each.
    if (s_evcb_ring == nullptr) s_evcb_ring = static_cast<EvcbSnapshot*>(std::calloc(EVCB_RING_CAP, sizeof(EvcbSnapshot)));
    s_evcb_ring_seq = s_evcb_ring_entry_count = s_evcb_ring_exit_count = s_evcb_unwound_count = 0;
    s_evcb_pending_active = 0;
    return s_evcb_ring ? 0 : -1;
}

// Touches the counters and not the ring, so it answers even if the allocation failed.
void cmd_evcb_walk_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"unwound_count\":%llu,"
                          "\"pending_active\":%d,\"ring_cap\":%u,\"max_entries\":%u}",
                          id, (unsigned long long)s_evcb_ring_seq, (unsigned long long)s_evcb_ring_entry_count,
                          (unsigned long long)s_evcb_ring_exit_count, (unsigned long long)s_evcb_unwound_count,
                          s_evcb_pending_active, EVCB_RING_CAP, EVCB_MAX_ENTRIES);
}

// Streams the newest count snapshots, oldest first.
void cmd_evcb_walk_dump(int id, const char* json) {
    if (s_evcb_ring == nullptr) return debug_reply_error(id, "evcb ring not allocated");
    const uint64_t count = uint64_t(clamp_int(json_get_int(json, "count", 8), 1, int(EVCB_RING_CAP)));
    const uint64_t total = s_evcb_ring_seq;
    // Limited by what was recorded, what the ring can hold and what was asked for. With a total of
    // 5000 and count 8, snapshots 4992 to 4999 come from slots 896 to 903.
    const uint64_t n = std::min<uint64_t>(std::min<uint64_t>(total, EVCB_RING_CAP), count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%llu,"
                          "\"snapshots\":[",
                          id, (unsigned long long)total, (unsigned long long)s_evcb_ring_entry_count,
                          (unsigned long long)s_evcb_ring_exit_count, (unsigned long long)n);
    for (uint64_t k = 0; k < n; k++) {
        const EvcbSnapshot& s = s_evcb_ring[(total - n + k) % EVCB_RING_CAP];
        if (k) debug_server_send_line(",");
        debug_server_send_fmt("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
                              "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
                              "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
                              (unsigned long long)s.seq, (unsigned long long)s.fn_entry_seq, s.exit ? "exit" : "entry",
                              s.base, s.total_bytes, s.entry_count, s.a0, s.a1, s.v0, s.counter_7514, s.flag_755a,
                              s.flag_75c0, s.frame);
        // The stored entry_count is checked against the array size too, so a larger count cannot
        // read past the rows.
        for (uint32_t i = 0; i < s.entry_count && i < EVCB_MAX_ENTRIES; i++) {
            if (i) debug_server_send_line(",");
            debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                                  "\"fhandler\":\"0x%08X\"}",
                                  i, s.entries[i][0], s.entries[i][1], s.entries[i][2], s.entries[i][3], s.entries[i][4]);
        }
        // Ends the entry list and this snapshot; the same text after the loop ends the snapshot
        // list and the reply.
        debug_server_send_line("]}");
    }
    debug_server_send_line("]}");
}
