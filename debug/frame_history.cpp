// Frame history, fingerprints and display ring of a started debug server (see frame_history.h).
//
// Frame f lives in history record f mod 36,000, fingerprint record (write index) and display slot
// f mod 64. The history count is one more than the newest recorded frame, so the held frames are
// max(0, count - 36,000) .. count - 1; a held record whose frame number differs was never written
// (the server started later).
#include "debug/frame_history.h"

#include <cstdlib>
#include <cstring>

#include "audio_input/sio.h"
#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/frame_count.h"
#include "base/irq_lines.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"

// Records the machine's state once per host frame so that a debugger can look back over past
// frames. The server start allocates the history and fingerprint rings; from then on the
// host-frame hook, while the server listens, copies CPU, interrupt, display and pad state plus
// chosen memory snapshots into the history. The same pass samples the running fingerprint values
// and, if its switch is on, the screen and VRAM. Readers go through accessors that bound or wrap
// their index, and the freeze dump writes the newest held frames as JSON.
static const uint64_t kFingerprintSeed = 0x14650FB0739D0383ull;
// These values run on from frame to frame: recording samples them without resetting them, so a
// fingerprint record covers everything folded in so far, not one frame alone.
uint64_t g_fp_wr_hash = kFingerprintSeed, g_fp_pc_hash = kFingerprintSeed, g_fp_write_count = 0,
         g_fp_mmio_hash = kFingerprintSeed, g_fp_mmio_count = 0, g_fp_sp_hash = kFingerprintSeed,
         g_fp_sp_count = 0;

static FrameHistoryRecord* s_frame_history;  // FRAME_HISTORY_SIZE records, from the first server start
static uint64_t s_history_count;
static uint32_t s_snapshot_addrs[FRAME_SNAPSHOT_SLOTS];
static uint8_t s_snapshot_active[FRAME_SNAPSHOT_SLOTS];

static FingerprintRecord* s_fp_ring;  // allocated with the history
// The total keeps counting past the ring size, while the head is the next index to write. The
// newest record therefore sits just before the head, or at the last index when the head is 0.
static uint64_t s_fp_total;
static uint32_t s_fp_head;

static DisplayRingSlot s_disp_ring[DISPLAY_RING_SLOTS];
static uint16_t* s_disp_ring_px;  // 64 x (pixels + VRAM), taken on the first record

// A later start keeps the existing storage and its old records, and empties the history by setting
// its count to 0. Fingerprint total and head carry on. If the history allocation fails, recording
// stays off; if just the fingerprint one fails, history still works.
void frame_history_server_start(void) {
    if (s_frame_history == nullptr)
        s_frame_history = static_cast<FrameHistoryRecord*>(std::calloc(FRAME_HISTORY_SIZE, sizeof(FrameHistoryRecord)));
    if (s_fp_ring == nullptr)
        s_fp_ring = static_cast<FingerprintRecord*>(std::calloc(FINGERPRINT_RING_SIZE, sizeof(FingerprintRecord)));
    s_history_count = 0;
    std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
    std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
}

// Both pointers must become null, since the next start allocates only when it finds null. The
// display ring and the snapshot list are left as they are.
void frame_history_release_for_test(void) {
    std::free(s_frame_history);
    std::free(s_fp_ring);
    s_frame_history = nullptr;
    s_fp_ring = nullptr;
    s_history_count = s_fp_total = 0;
    s_fp_head = 0;
}

int frame_history_exists(void) { return s_frame_history != nullptr; }
uint64_t frame_history_count(void) { return s_history_count; }
void frame_history_set_count(uint64_t count) { s_history_count = count; }

// With a count of 36,001 the held frames are 1 to 36,000, so frame 0 yields null. The record's own
// frame number is not checked here; a caller must compare it, because the count can pass frames
// that were never stored.
const FrameHistoryRecord* frame_history_slot(uint64_t frame) {
    if (s_frame_history == nullptr || frame >= s_history_count) return nullptr;
    if (s_history_count > FRAME_HISTORY_SIZE && frame < s_history_count - FRAME_HISTORY_SIZE) return nullptr;
    return &s_frame_history[frame % FRAME_HISTORY_SIZE];
}

// Address 0 switches the slot off, so guest address 0 cannot be watched in that form.
void frame_snapshot_set(uint32_t slot, uint32_t address) {
    if (slot >= FRAME_SNAPSHOT_SLOTS) return;
    s_snapshot_addrs[slot] = address;
    s_snapshot_active[slot] = address != 0;
}
uint32_t frame_snapshot_addr(uint32_t slot) { return slot < FRAME_SNAPSHOT_SLOTS ? s_snapshot_addrs[slot] : 0; }
int frame_snapshot_active(uint32_t slot) { return slot < FRAME_SNAPSHOT_SLOTS ? s_snapshot_active[slot] : 0; }

uint64_t fingerprint_total(void) { return s_fp_total; }
uint32_t fingerprint_head(void) { return s_fp_head; }
// The index wraps, and entries not yet written come back as zeros from the allocation; callers
// need fingerprint_total to tell them apart.
const FingerprintRecord* fingerprint_at(uint32_t index) {
    return s_fp_ring ? &s_fp_ring[index % FINGERPRINT_RING_SIZE] : nullptr;
}

int display_ring_started(void) { return s_disp_ring_px != nullptr; }
const DisplayRingSlot* display_ring_slot(uint32_t index) {
    return s_disp_ring_px ? &s_disp_ring[index % DISPLAY_RING_SLOTS] : nullptr;
}

/* ------------------------------------------------------------------ recording */

static void record_history(uint64_t f, const GuestCpuContext* cpu) {
    FrameHistoryRecord& r = s_frame_history[f % FRAME_HISTORY_SIZE];
    // Clearing first matters because the slot may hold a frame from 36,000 frames ago: its
    // snapshot bytes would otherwise survive for slots now inactive.
    std::memset(&r, 0, sizeof r);
    r.frame = uint32_t(f);
    r.verify = -1;
    std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
    r.hi = cpu->hi;
    r.lo = cpu->lo;
    r.sr = cpu->cop0[COP0_SR];
    r.cause = cpu->cop0[COP0_CAUSE];
    r.epc = cpu->cop0[COP0_EPC];
    r.i_stat = g_i_stat;
    r.i_mask = g_i_mask;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    r.disp_x = uint16_t(info.x);
    r.disp_y = uint16_t(info.y);
    r.disp_w = uint16_t(info.width);
    r.disp_h = uint16_t(info.height);
    r.disp_disabled = uint8_t(info.disabled ? 1 : 0);
    r.pad = sio_get_pad_buttons();
    r.sio_stat = uint16_t(sio_peek_stat());
    r.sio_ctrl = uint16_t(sio_peek_ctrl());
    r.total = f;
    std::strcpy(r.last_func, "(no tracking)");
    for (uint32_t k = 0; k < FRAME_SNAPSHOT_SLOTS; k++) {
        r.snap_addr[k] = s_snapshot_addrs[k];
        if (!s_snapshot_active[k] || s_snapshot_addrs[k] == 0) continue;
        for (uint32_t i = 0; i < FRAME_SNAPSHOT_BYTES; i++) r.snap[k][i] = psx_read_byte(s_snapshot_addrs[k] + i);
    }
}

// The displayed area (at most 640 x 256) and the whole VRAM, from the CPU copy of VRAM.
static void record_display(uint64_t f) {
    if (s_disp_ring_px == nullptr) {
        // One block serves all slots. Each slot's share is its pixel area followed by its VRAM
        // copy, and the slot pointers point into the block without owning it.
        const size_t per_slot = DISPLAY_RING_PIXELS + DISPLAY_RING_VRAM_WORDS;
        s_disp_ring_px = static_cast<uint16_t*>(std::malloc(DISPLAY_RING_SLOTS * per_slot * sizeof(uint16_t)));
        if (s_disp_ring_px == nullptr) return;  // tried again next frame
        for (uint32_t i = 0; i < DISPLAY_RING_SLOTS; i++) {
            s_disp_ring[i] = DisplayRingSlot{};
            s_disp_ring[i].pixels = s_disp_ring_px + i * per_slot;
            s_disp_ring[i].vram = s_disp_ring[i].pixels + DISPLAY_RING_PIXELS;
        }
    }
    DisplayRingSlot& slot = s_disp_ring[f & (DISPLAY_RING_SLOTS - 1)];
    slot.frame = uint32_t(f);
    // The slot is invalid until the copies are done. With the display off or empty it stays so,
    // and the older frame's size and pixels remain beneath the new frame number.
    slot.valid = 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) return;
    const int w = info.width < int(DISPLAY_RING_MAX_WIDTH) ? info.width : int(DISPLAY_RING_MAX_WIDTH);
    const int h = info.height < int(DISPLAY_RING_MAX_HEIGHT) ? info.height : int(DISPLAY_RING_MAX_HEIGHT);
    slot.width = uint16_t(w);
    slot.height = uint16_t(h);
    slot.depth24 = uint8_t(info.depth24 ? 1 : 0);
    const uint16_t* vram = gpu_get_vram();
    // Whole rows can be copied only if the area lies inside the 1024 x 512 VRAM. An area at x 512
    // that is 640 wide ends at 1152, so it is read pixel by pixel instead. Both paths pack rows at
    // the clipped width w, so pixel (x, y) is at y * w + x.
    if (info.x >= 0 && info.y >= 0 && info.x + w <= 1024 && info.y + h <= 512) {
        for (int y = 0; y < h; y++) std::memcpy(slot.pixels + y * w, vram + (info.y + y) * 1024 + info.x, size_t(w) * 2);
    } else {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) slot.pixels[y * w + x] = gpu_vram_peek(uint32_t(info.x + x), uint32_t(info.y + y));
    }
    std::memcpy(slot.vram, vram, DISPLAY_RING_VRAM_WORDS * sizeof(uint16_t));
    slot.valid = 1;
}

int frame_history_record(uint64_t f) {
    if (s_frame_history == nullptr || debug_cpu_ptr == nullptr) return 0;
    record_history(f, debug_cpu_ptr);
    if (env_switch_on(EnvSwitchId::PSX_DISPLAY_RING)) record_display(f);
    if (s_fp_ring != nullptr) {
        // The fingerprint is stamped f + 1, one more than the history record of the same call;
        // matching the two rings must allow for that.
        s_fp_ring[s_fp_head] = FingerprintRecord{uint32_t(f + 1), g_fp_wr_hash,   g_fp_pc_hash,
                                                 g_fp_write_count, g_fp_mmio_hash, g_fp_mmio_count,
                                                 g_fp_sp_hash,     g_fp_sp_count,  psx_get_cycle_count()};
        s_fp_total++;
        s_fp_head = (s_fp_head + 1) % FINGERPRINT_RING_SIZE;
    }
    // The count follows f rather than adding one, so a jump forward leaves a gap of unwritten
    // frames and a lower f shrinks the visible range.
    s_history_count = f + 1;
    return 1;
}

void debug_frame_history_host_frame(void) {
    if (s_frame_history == nullptr) return;
    int listening = 0;
    debug_server_get_status(&listening, nullptr, nullptr);
    if (!listening) return;
    // In quiet mode the count moves on but nothing is stored, so the slot keeps whatever it held
    // before. The frame comparison in the dump exists for such gaps.
    if (debug_server_fmv_quiet()) {
        s_history_count = s_frame_count + 1;
        return;
    }
    frame_history_record(s_frame_count);
}

/* ------------------------------------------------------------------ freeze dump */

void debug_server_freeze_dump_frame_history_json(FILE* file, unsigned cap) {
    if (file == nullptr) return;
    std::fputc('[', file);
    if (s_frame_history != nullptr) {
        // The cap is applied first, then the ring limit. With a count of 40,000, a cap of 100
        // starts at 39,900, while a cap of 50,000 gives 0, which is raised to 4,000.
        uint64_t first = s_history_count > cap ? s_history_count - cap : 0;
        if (s_history_count > FRAME_HISTORY_SIZE && first < s_history_count - FRAME_HISTORY_SIZE)
            first = s_history_count - FRAME_HISTORY_SIZE;
        bool comma = false;
        for (uint64_t k = first; k < s_history_count; k++) {
            const FrameHistoryRecord& r = s_frame_history[k % FRAME_HISTORY_SIZE];
            // A slot that still holds another frame's record is passed over, so the output may
            // have fewer entries than the cap.
            if (r.frame != uint32_t(k)) continue;
            std::fprintf(file,
                         "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                         "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                         "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                         "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                         comma ? "," : "", r.frame, r.verify, r.sr, r.cause, r.epc, r.i_stat, r.i_mask, r.pad,
                         r.sio_stat, r.sio_ctrl, r.dispatch_count, (unsigned long long)r.total, r.disp_x, r.disp_y,
                         r.disp_w, r.disp_h, r.disp_disabled, r.last_func);
            // Set only after an entry is written, so skipped frames at the beginning leave no
            // stray comma. Without a history the result is an empty array, which is still valid
            // JSON.
            comma = true;
        }
    }
    std::fputc(']', file);
}
