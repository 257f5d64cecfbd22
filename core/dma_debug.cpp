// DMA diagnostics: the start/completion/DICR-write trace, the CD-ROM transfer history and the
// CD-ROM load log. None of it is machine state; the rings are allocated on their first record.
#include <cstdlib>
#include <cstring>

#include "base/diag_hooks.h"
#include "base/frame_count.h"
#include "core/dma.h"
#include "core/dma_state.h"
#include "core/memory.h"

namespace {

struct LoadLogEntry {
    int32_t lba;
    uint32_t address;
    uint32_t length;
};

DmaTraceEntry* s_trace;
// Counts the records made since the last clear. It is also the next entry's sequence number, and
// modulo the ring size it gives that entry's slot.
uint64_t s_trace_seq;
DmaCdromHistoryEntry* s_history;
uint64_t s_history_seq;
// While this is false, word and close calls are ignored, so words arriving outside a capture leave
// no trace.
bool s_history_open;
DmaCdromHistoryEntry s_current;  // the transfer being captured
LoadLogEntry* s_load_log;
// No clear or reset here touches this count, so load-log indexes stay unique for the whole
// process.
uint64_t s_load_log_total;

// The ring pointer stays null when calloc fails, so the caller drops that one record and the next
// record tries the allocation again.
template <typename T>
bool ensure(T** ring, uint32_t count) {
    if (!*ring) *ring = static_cast<T*>(std::calloc(count, sizeof(T)));
    return *ring != nullptr;
}

// Finds the window from the lifetime count, so no separate head index is kept. With capacity 8192,
// 10000 written and max 3, kept is 8192 and n is 3, so sequences 9997 to 9999 are copied from
// slots 1805 to 1807. Since n never exceeds written, the subtraction cannot wrap.
template <typename T>
uint32_t copy_newest(const T* ring, uint32_t capacity, uint64_t written, T* out, uint32_t max) {
    if (!ring || !out || max == 0) return 0;
    const uint64_t kept = written < capacity ? written : capacity;
    const uint32_t n = uint32_t(kept < max ? kept : max);
    for (uint32_t i = 0; i < n; i++) out[i] = ring[(written - n + i) % capacity];
    return n;
}

}  // namespace

// Channel registers, DPCR, DICR and I_STAT are sampled at the moment of the call. The caller
// therefore has to pass in the earlier DICR and I_STAT values, and call after its change for the
// "after" fields to show it.
void dma_trace_record(uint8_t kind, int channel, uint32_t words, uint32_t reg_address, uint32_t written,
                      uint32_t byte_mask, uint32_t dicr_before, uint32_t istat_before) {
    if (!ensure(&s_trace, DMA_TRACE_RING)) return;
    DmaTraceEntry& e = s_trace[s_trace_seq % DMA_TRACE_RING];
    e = DmaTraceEntry{};
    e.seq = s_trace_seq++;
    e.frame = uint32_t(s_frame_count);
    e.kind = kind;
    e.channel = int8_t(channel);
    e.words = words;
    e.reg_address = reg_address;
    e.written = written;
    e.byte_mask = byte_mask;
    // A DICR write passes channel -1, which must not index the channel array; its madr, bcr and
    // chcr stay 0 from the reset above.
    if (channel >= 0 && channel < int(DMA_CHANNELS)) {
        e.madr = g_dma.ch[channel].madr;
        e.bcr = g_dma.ch[channel].bcr;
        e.chcr = g_dma.ch[channel].chcr;
    }
    e.dpcr = g_dma.dpcr;
    e.dicr_before = dicr_before;
    e.dicr_after = dma_dicr_read_form(g_dma.dicr);
    e.istat_before = istat_before;
    e.istat_after = g_i_stat;
    e.current_func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
}

// Captures the starting state in s_current, outside the ring, so readers never see a half-finished
// transfer. The CD-ROM record's total_words must already be set. Opening again before a close
// discards the unfinished capture.
void dma_cdrom_history_open(uint32_t start_address) {
    const DmaChannelRegs& c = g_dma.ch[DMA_CH_CDROM];
    s_current = DmaCdromHistoryEntry{};
    s_current.frame = uint32_t(s_frame_count);
    s_current.start_address = start_address;
    s_current.bcr = c.bcr;
    s_current.chcr = c.chcr;
    s_current.dpcr = g_dma.dpcr;
    s_current.dicr = dma_dicr_read_form(g_dma.dicr);
    s_current.istat = g_i_stat;
    s_current.requested_words = g_dma.cdrom.total_words;
    s_current.func = g_debug_current_func_addr;
    s_current.pc = g_debug_last_store_pc;
    cdrom_debug_snapshot(&s_current.cdrom);
    s_history_open = true;
}

void dma_cdrom_history_word(uint32_t word) {
    if (!s_history_open) return;
    if (s_current.words < 16) s_current.first_words[s_current.words] = word;
    // Used as a 16-word circle: word 16 overwrites slot 0, word 17 slot 1, and so on. The close
    // puts it back in order.
    s_current.last_words[s_current.words % 16] = word;
    s_current.words++;
}

void dma_cdrom_history_close(uint32_t end_address) {
    if (!s_history_open) return;
    // Cleared before the allocation check, so a transfer is closed once even if its record has to
    // be dropped.
    s_history_open = false;
    if (!ensure(&s_history, DMA_CDROM_HISTORY_RING)) return;
    s_current.end_address = end_address;
    // Numbered at close, not at open, so sequence numbers have no gaps for discarded captures and
    // match the ring slot used below.
    s_current.seq = s_history_seq;
    s_current.frame_end = uint32_t(s_frame_count);
    s_current.dicr_end = dma_dicr_read_form(g_dma.dicr);
    s_current.istat_end = g_i_stat;
    s_current.completed = g_dma.cdrom.remaining_words == 0 ? 1 : 0;  // a cancel closes with words left
    // A separate snapshot keeps s_current.cdrom as it was at the start; two read-position fields
    // are all that is taken from the end state.
    CdromDebugState end{};
    cdrom_debug_snapshot(&end);
    s_current.read_pos_end = end.read_slot_pos;
    s_current.read_unread_end = end.read_slot_unread;
    // The last 16 words, oldest first.
    if (s_current.words > 16) {
        uint32_t ordered[16];
        // After 20 words, slots 0 to 3 hold words 16 to 19 and slots 4 to 15 hold words 4 to 15.
        // Starting at slot 20 % 16 = 4 yields words 4 to 19. The extra buffer keeps the rotation
        // from overwriting words it has yet to read.
        for (uint32_t i = 0; i < 16; i++) ordered[i] = s_current.last_words[(s_current.words + i) % 16];
        std::memcpy(s_current.last_words, ordered, sizeof ordered);
    }
    s_history[s_history_seq++ % DMA_CDROM_HISTORY_RING] = s_current;
}

void dma_cdrom_load_log_add(int32_t lba, uint32_t address, uint32_t length) {
    if (!ensure(&s_load_log, DMA_CDROM_LOAD_LOG)) return;
    s_load_log[s_load_log_total++ % DMA_CDROM_LOAD_LOG] = {lba, address, length};
}

// The load log is left alone, so its entries and total carry on across a reset.
void dma_debug_reset(void) {
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
}

uint32_t dma_debug_get_trace(DmaTraceEntry* out, uint32_t max, uint64_t* total) {
    if (total) *total = s_trace_seq;
    return copy_newest(s_trace, DMA_TRACE_RING, s_trace_seq, out, max);
}

// Resetting the count is enough to hide old entries, because readers bound themselves by it. The
// ring stays allocated and numbering restarts at 0.
void dma_debug_clear_trace(void) { s_trace_seq = 0; }

uint32_t dma_debug_get_cdrom_history(DmaCdromHistoryEntry* out, uint32_t max, uint64_t* total) {
    if (total) *total = s_history_seq;
    return copy_newest(s_history, DMA_CDROM_HISTORY_RING, s_history_seq, out, max);
}

int dma_debug_get_cdrom_history_entry(uint64_t seq, DmaCdromHistoryEntry* out) {
    // The first comparison on seq keeps the subtraction from wrapping. With 10000 recorded,
    // sequence 1808 is the oldest still held (10000 - 1808 = 8192), and 1807 has been overwritten.
    if (!s_history || seq >= s_history_seq || s_history_seq - seq > DMA_CDROM_HISTORY_RING) return 0;
    if (out) *out = s_history[seq % DMA_CDROM_HISTORY_RING];
    return 1;
}

// Also abandons a capture in progress; its remaining words and its close are ignored until the
// next open.
void dma_debug_clear_cdrom_history(void) {
    s_history_seq = 0;
    s_history_open = false;
}

void dma_debug_get_state(DmaDebugState* out) {
    if (!out) return;
    *out = DmaDebugState{};
    out->dpcr = g_dma.dpcr;
    out->dicr = dma_dicr_read_form(g_dma.dicr);
    for (uint32_t n = 0; n < DMA_CHANNELS; n++) {
        DmaDebugChannel& c = out->channels[n];
        c.madr = g_dma.ch[n].madr;
        c.bcr = g_dma.ch[n].bcr;
        c.chcr = g_dma.ch[n].chcr;
        // Three channels have a device-paced record; the others can only have a delayed
        // completion.
        const DmaAsyncRecord* r = n == DMA_CH_MDEC_IN    ? &g_dma.mdec_in
                                  : n == DMA_CH_MDEC_OUT ? &g_dma.mdec_out
                                  : n == DMA_CH_CDROM    ? &g_dma.cdrom
                                                         : nullptr;
        // An active record takes precedence. An idle one falls through to the delayed entry, where
        // cycles_accum counts down instead of up.
        if (r && r->active) {
            c.active = 1;
            c.remaining_words = r->remaining_words;
            c.cycles_accum = r->cycles_accum;
        } else {
            c.active = g_dma.delayed[n].pending;
            c.remaining_words = g_dma.delayed[n].words;
            c.cycles_accum = g_dma.delayed[n].cycles_left;
        }
    }
}

uint64_t cd_dma_log_get_total(void) { return s_load_log_total; }

void cd_dma_log_get_entry(uint64_t index, int32_t* lba, uint32_t* address, uint32_t* length) {
    // Same window test as the history lookup: the index must have been written and be at most one
    // ring length behind the total.
    const bool kept = s_load_log && index < s_load_log_total && s_load_log_total - index <= DMA_CDROM_LOAD_LOG;
    const LoadLogEntry e = kept ? s_load_log[index % DMA_CDROM_LOAD_LOG] : LoadLogEntry{-1, 0, 0};
    if (lba) *lba = e.lba;
    if (address) *address = e.address;
    if (length) *length = e.length;
}
