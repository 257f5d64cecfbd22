// The DMA controller's section of the machine state: 209 bytes, little-endian, packed.
//
//   0   84  channels 0-6: MADR, BCR, CHCR
//   84   4  DPCR
//   88   4  DICR as stored (bit 31 clear)
//   92  18  MDEC-in record: active, started (u8), total, remaining, cycles_accum, start_addr (u32)
//   110 18  MDEC-out record
//   128 18  CD-ROM record
//   146 63  delayed completions 0-6: pending (u8), words, cycles_left (u32)
#include <cstring>

#include "base/pst_cursor.h"
#include "core/dma.h"
#include "core/dma_state.h"

namespace {

struct Writer {
    uint8_t* p;
    void u8(uint8_t v) { *p++ = v; }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; i++) *p++ = uint8_t(v >> (8 * i));
    }
};

struct Reader {
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= uint32_t(*p++) << (8 * i);
        return v;
    }
};

void write_record(Writer& w, const DmaAsyncRecord& r) {
    w.u8(r.active);
    w.u8(r.started);
    w.u32(r.total_words);
    w.u32(r.remaining_words);
    w.u32(r.cycles_accum);
    w.u32(r.start_addr);
}

DmaAsyncRecord read_record(Reader& r) {
    DmaAsyncRecord a;
    a.active = r.u8();
    a.started = r.u8();
    a.total_words = r.u32();
    a.remaining_words = r.u32();
    a.cycles_accum = r.u32();
    a.start_addr = r.u32();
    return a;
}

int record_plausible(const char* name, const DmaAsyncRecord& a) {
    if (a.active > 1) return pst_refuse("%s active %u is over 1", name, a.active);
    if (a.started > 1) return pst_refuse("%s started %u is over 1", name, a.started);
    if (a.remaining_words > a.total_words)
        return pst_refuse("%s remaining_words %u is over total_words %u", name, a.remaining_words, a.total_words);
    return 1;
}

// Flags are 0 or 1 and a transfer has no more left than it started with.
int records_plausible(const DmaState& s) {
    if (!record_plausible("mdec_in", s.mdec_in) || !record_plausible("mdec_out", s.mdec_out) ||
        !record_plausible("cdrom", s.cdrom))
        return 0;
    for (uint32_t n = 0; n < DMA_CHANNELS; n++)
        if (s.delayed[n].pending > 1) return pst_refuse("channel %u pending %u is over 1", n, s.delayed[n].pending);
    return 1;
}

}  // namespace

uint32_t dma_snapshot_bytes(void) { return DMA_SNAPSHOT_BYTES; }

void dma_snapshot_write(uint8_t* out) {
    if (!out) return;
    Writer w{out};
    for (const DmaChannelRegs& c : g_dma.ch) {
        w.u32(c.madr);
        w.u32(c.bcr);
        w.u32(c.chcr);
    }
    w.u32(g_dma.dpcr);
    w.u32(g_dma.dicr & 0x7FFFFFFF);
    write_record(w, g_dma.mdec_in);
    write_record(w, g_dma.mdec_out);
    write_record(w, g_dma.cdrom);
    for (const DmaDelayed& d : g_dma.delayed) {
        w.u8(d.pending);
        w.u32(d.words);
        w.u32(d.cycles_left);
    }
}

int dma_snapshot_read(const uint8_t* in, size_t length) {
    if (!in || length != DMA_SNAPSHOT_BYTES) return 0;
    Reader r{in};
    DmaState s{};
    for (DmaChannelRegs& c : s.ch) {
        c.madr = r.u32() & DMA_MADR_MASK;
        c.bcr = r.u32();
        c.chcr = r.u32();
    }
    s.dpcr = r.u32();
    s.dicr = r.u32() & 0x7FFF803F;  // bit 31 is computed, bits 6-14 are not stored
    s.mdec_in = read_record(r);
    s.mdec_out = read_record(r);
    s.cdrom = read_record(r);
    for (DmaDelayed& d : s.delayed) {
        d.pending = r.u8();
        d.words = r.u32();
        d.cycles_left = r.u32();
    }
    if (!records_plausible(s)) return 0;
    g_dma = s;
    return 1;
}

static_assert(DMA_CHANNELS * 12 + 4 + 4 + 3 * 18 + DMA_CHANNELS * 9 == DMA_SNAPSHOT_BYTES, "snapshot layout");
