// Machine state digests. Every digest is crc32_compute / crc32_update over its fields; the device
// blobs are taken into per-use scratch buffers that only grow.
//
// RAM's CRC is the costly part of the per-tick core digest, and a tick writes few of RAM's pages:
// each 4 KiB page's CRC is kept with the page's version (boot_state_ram_versions) and hashed again
// only when the version moved; the page CRCs are then joined by CRC combination (the CRC of a
// followed by b, from the CRCs of a and b and b's length), which gives exactly the CRC of the
// whole 2 MiB.
#include "state/netplay_state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_input/sio.h"
#include "audio_input/spu.h"
#include "base/crc32.h"
#include "base/env_switch.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "state/boot_state.h"
#include "state/device_sections.h"

// A scratch buffer for one kind of device blob.
struct DigestScratch {
    uint8_t* data;
    uint32_t capacity;
};

static DigestScratch s_cdrom_scratch, s_gpu_scratch, s_sio_scratch, s_other_scratch;
static int32_t s_spu_regs_only = -1;  // -1: PSX_RB_SPU_DIG_REGS_ONLY not read yet
static EnvSwitchCopy s_spu_regs_only_copy{&s_spu_regs_only, -1};

// The device's current blob in scratch; null (and size 0) when the device has none or the buffer
// cannot grow.
static const uint8_t* device_blob(uint32_t id, DigestScratch* scratch, uint32_t* size) {
    const DeviceSection* device = device_section_for(id);
    *size = device ? device->bytes() : 0;
    if (*size == 0) return nullptr;
    if (scratch->capacity < *size) {
        void* grown = std::realloc(scratch->data, *size);
        if (!grown) {
            *size = 0;
            return nullptr;
        }
        scratch->data = static_cast<uint8_t*>(grown);
        scratch->capacity = *size;
    }
    device->write(scratch->data);
    return scratch->data;
}

static uint32_t blob_crc(uint32_t id, DigestScratch* scratch) {
    uint32_t size = 0;
    const uint8_t* blob = device_blob(id, scratch, &size);
    return blob ? crc32_compute(blob, size) : 0;
}

static uint32_t crc_of_words(const uint32_t* words, uint32_t count) { return crc32_compute(words, uint64_t(count) * 4); }

static uint32_t crc_final(uint32_t reg) { return reg ^ 0xFFFFFFFFu; }

enum : uint32_t { DIGEST_PAGE_BYTES = 4096, DIGEST_PAGES = PSX_RAM_SIZE / DIGEST_PAGE_BYTES, CRC_POLY = 0xEDB88320u };

static uint32_t s_page_crc[DIGEST_PAGES];
static uint32_t s_page_crc_version[DIGEST_PAGES];  // 0: not hashed (versions start at 1)
static uint32_t s_page_shift[4][256];           // multiplication by x^(8 * 4096), byte by byte

// a * b modulo the CRC polynomial, both in the reflected bit order of the register.
static uint32_t crc_multmodp(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m; m >>= 1) {
        if (a & m) product ^= b;
        b = (b & 1) ? (b >> 1) ^ CRC_POLY : b >> 1;
    }
    return product;
}

// x^(8 * bytes) modulo the polynomial: what a CRC is multiplied by when bytes more follow.
static uint32_t crc_shift_of(uint32_t bytes) {
    uint32_t square = 1u << 30;  // x^1
    uint32_t power = 1u << 31;   // x^0
    for (uint64_t n = uint64_t(bytes) * 8; n; n >>= 1) {
        if (n & 1) power = crc_multmodp(square, power);
        square = crc_multmodp(square, square);
    }
    return power;
}

static void page_shift_ready(void) {
    if (s_page_shift[0][1]) return;
    const uint32_t k = crc_shift_of(DIGEST_PAGE_BYTES);
    for (uint32_t lane = 0; lane < 4; lane++)
        for (uint32_t b = 0; b < 256; b++) s_page_shift[lane][b] = crc_multmodp(k, b << (8 * lane));
}

static uint32_t ram_crc(const uint8_t* ram) {
    page_shift_ready();
    const uint32_t* versions = boot_state_ram_versions();
    uint32_t crc = 0;
    for (uint32_t page = 0; page < DIGEST_PAGES; page++) {
        if (s_page_crc_version[page] != versions[page]) {
            s_page_crc[page] = crc32_compute(ram + uint64_t(page) * DIGEST_PAGE_BYTES, DIGEST_PAGE_BYTES);
            s_page_crc_version[page] = versions[page];
        }
        if (page == 0) {
            crc = s_page_crc[0];
            continue;
        }
        crc = s_page_shift[0][crc & 0xFF] ^ s_page_shift[1][(crc >> 8) & 0xFF] ^ s_page_shift[2][(crc >> 16) & 0xFF] ^
              s_page_shift[3][crc >> 24] ^ s_page_crc[page];
    }
    return crc;
}

static uint32_t cpu_part(const GuestCpuContext* ctx) {
    uint32_t reg = crc32_update(0xFFFFFFFFu, ctx->gpr, sizeof ctx->gpr);
    const uint32_t regs[6] = {ctx->pc, ctx->hi, ctx->lo, ctx->cop0[COP0_SR], ctx->cop0[COP0_CAUSE], ctx->cop0[COP0_EPC]};
    reg = crc32_update(reg, regs, sizeof regs);
    reg = crc32_update(reg, ctx->gte_data, sizeof ctx->gte_data);
    reg = crc32_update(reg, ctx->gte_ctrl, sizeof ctx->gte_ctrl);
    return crc_final(reg);
}

static uint32_t core_of(const NetplayCoreDigestParts* p) {
    const uint32_t parts[5] = {p->cpu, p->clocks, p->timers, p->ram, p->dirty};
    return crc_of_words(parts, 5);
}

void netplay_core_digest_parts(const GuestCpuContext* ctx, NetplayCoreDigestParts* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!ctx) return;

    out->cpu = cpu_part(ctx);

    uint32_t reg;
    const uint64_t cycles = psx_cycle_count;
    const uint32_t irq[3] = {g_i_stat, g_i_mask, interrupts_get_cycles_since_vblank()};
    reg = crc32_update(0xFFFFFFFFu, &cycles, sizeof cycles);
    reg = crc32_update(reg, irq, sizeof irq);
    reg = crc32_update(reg, g_psx_icache_tv, sizeof g_psx_icache_tv);
    out->clocks = crc_final(reg);

    uint8_t timers[TIMERS_SNAPSHOT_BYTES];
    timers_get_snapshot(timers);
    out->timers = crc32_compute(timers, sizeof timers);

    const uint8_t* ram = memory_get_ram_ptr();
    out->ram = ram ? ram_crc(ram) : 0;

    const uint32_t words = dirty_ram_get_bitmap_word_count();
    reg = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < words; i++) {
        const uint32_t w = dirty_ram_get_bitmap_word(i);
        reg = crc32_update(reg, &w, 4);
    }
    out->dirty = words ? crc_final(reg) : 0;

    out->core = core_of(out);
}

uint32_t netplay_core_digest_with_cpu(const NetplayCoreDigestParts* parts, const GuestCpuContext* ctx) {
    if (!parts || !ctx) return 0;
    NetplayCoreDigestParts p = *parts;
    p.cpu = cpu_part(ctx);
    return core_of(&p);
}

uint32_t netplay_core_digest(const GuestCpuContext* ctx) {
    NetplayCoreDigestParts parts;
    netplay_core_digest_parts(ctx, &parts);
    return parts.core;
}

uint32_t netplay_cdrom_digest(void) { return blob_crc(BOOT_STATE_CDROM, &s_cdrom_scratch); }

uint32_t netplay_master_digest(const GuestCpuContext* ctx) {
    if (!ctx) return 0;
    const uint32_t parts[2] = {netplay_core_digest(ctx), netplay_cdrom_digest()};
    return crc_of_words(parts, 2);
}

uint32_t netplay_av_digest(void) {
    uint32_t size = 0;
    const uint8_t* blob = device_blob(BOOT_STATE_GPU, &s_gpu_scratch, &size);
    uint32_t reg = blob ? crc32_update(0xFFFFFFFFu, blob, size) : 0xFFFFFFFFu;
    reg = crc32_update(reg, gpu_get_vram(), BOOT_STATE_VRAM_BYTES);
    return crc_final(reg);
}

static int spu_regs_only(void) {
    if (s_spu_regs_only < 0) {
        const char* value = env_text(EnvSwitchId::PSX_RB_SPU_DIG_REGS_ONLY);
        s_spu_regs_only = value && std::strcmp(value, "1") == 0;
        if (s_spu_regs_only)
            std::fprintf(stderr, "krovaneth: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM "
                                 "in spu/aux)\n");
    }
    return s_spu_regs_only;
}

uint32_t netplay_spu_regs_digest(void) { return blob_crc(BOOT_STATE_SPU, &s_other_scratch); }

uint32_t netplay_spu_digest(void) {
    const int regs_only = spu_regs_only();
    const uint32_t regs = netplay_spu_regs_digest();
    uint32_t reg = crc32_update(0xFFFFFFFFu, &regs, 4);
    const uint8_t* spu_ram = spu_get_ram_ptr();
    if (!regs_only && spu_ram) reg = crc32_update(reg, spu_ram, spu_get_ram_bytes());
    return crc_final(reg);
}

uint32_t netplay_mdec_digest(void) { return blob_crc(BOOT_STATE_MDEC, &s_other_scratch); }

uint32_t netplay_aux_digest(void) {
    const uint32_t parts[2] = {netplay_spu_digest(), netplay_mdec_digest()};
    return crc_of_words(parts, 2);
}

uint32_t netplay_spad_digest(void) { return crc32_compute(memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE); }

uint32_t netplay_dma_digest(void) { return blob_crc(BOOT_STATE_DMA, &s_other_scratch); }

// The SIO blob with its part ends; false when the blob cannot be taken.
static bool sio_blob(const uint8_t** blob, uint32_t* size, SioSnapshotEnds* ends) {
    *blob = device_blob(BOOT_STATE_SIO, &s_sio_scratch, size);
    sio_snapshot_section_ends(ends);
    return *blob != nullptr;
}

uint32_t netplay_sio_digest(void) {
    const uint8_t* blob;
    uint32_t size;
    SioSnapshotEnds ends;
    if (!sio_blob(&blob, &size, &ends)) return 0;
    const bool consistent = ends.total == size && ends.pacing <= size;
    return crc32_compute(blob, consistent ? ends.pacing : size);
}

void netplay_sio_digest_parts(NetplaySioDigestParts* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    const uint8_t* blob;
    uint32_t size;
    SioSnapshotEnds ends;
    if (!sio_blob(&blob, &size, &ends)) return;
    const uint32_t bounds[6] = {0, ends.registers, ends.pads, ends.cards, ends.pacing, size};
    if (ends.total != size) return;
    for (int i = 0; i < 5; i++)
        if (bounds[i] > bounds[i + 1]) return;
    for (int i = 0; i < 5; i++) out->part[i] = crc32_compute(blob + bounds[i], bounds[i + 1] - bounds[i]);
}

uint32_t netplay_baseline_ext_digest(void) {
    const uint32_t parts[5] = {netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(),
                               netplay_dma_digest(), netplay_sio_digest()};
    return crc_of_words(parts, 5);
}

GuestCpuContext* psx_netplay_rb_cpu_for_present_digest(GuestCpuContext* dst, const GuestCpuContext* ctx) {
    if (!dst || !ctx) return dst;
    std::memcpy(dst, ctx, sizeof *dst);
    dst->pc = 0;
    return dst;
}
