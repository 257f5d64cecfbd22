// Per-frame records of a started debug server: the frame history (the guest's state at the end
// of each host frame, with up to four 128-byte snapshots of guest memory), the fingerprint ring
// and the display ring (the displayed picture and a whole VRAM copy of the last 64 frames).
//
// The host frame calls debug_frame_history_host_frame once per frame, before it counts the frame;
// it records only while the server listens, so a run that never starts the server pays one
// status check. The server's start allocates the history and resets it; the display ring's
// 84 MiB are taken on its first record.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

enum : uint32_t {
    FRAME_HISTORY_SIZE = 36000,
    FRAME_SNAPSHOT_SLOTS = 4,
    FRAME_SNAPSHOT_BYTES = 128,
    FINGERPRINT_RING_SIZE = 32768,
    DISPLAY_RING_SLOTS = 64,
    DISPLAY_RING_MAX_WIDTH = 640,
    DISPLAY_RING_MAX_HEIGHT = 256,
    DISPLAY_RING_PIXELS = DISPLAY_RING_MAX_WIDTH * DISPLAY_RING_MAX_HEIGHT,
    DISPLAY_RING_VRAM_WORDS = 1024 * 512,
};

struct FrameHistoryRecord {
    uint32_t frame;
    int32_t verify;  // -1 not verified, 0 failed
    int32_t diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo, sr, cause, epc, i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h;
    uint8_t disp_disabled;
    uint16_t pad, sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total;
    char last_func[32];
    uint32_t snap_addr[FRAME_SNAPSHOT_SLOTS];
    uint8_t snap[FRAME_SNAPSHOT_SLOTS][FRAME_SNAPSHOT_BYTES];
};

struct FingerprintRecord {
    uint32_t frame;
    uint64_t wr_hash, pc_hash, write_count, mmio_hash, mmio_count, sp_hash, sp_count, cycle;
};

struct DisplayRingSlot {
    uint32_t frame;
    uint16_t width, height;  // at most 640 x 256
    uint8_t depth24, valid;
    uint16_t* pixels;  // width x height 15-bit pixels, row after row
    uint16_t* vram;    // 1024 x 512 words
};

// The fingerprint accumulators: exported for compiled code; nothing in the runtime updates them.
extern uint64_t g_fp_wr_hash, g_fp_pc_hash, g_fp_write_count, g_fp_mmio_hash, g_fp_mmio_count, g_fp_sp_hash,
    g_fp_sp_count;

// At server start: allocate the history when absent, reset its count, clear the snapshot slots.
void frame_history_server_start(void);
// Records frame f (history, display ring, fingerprint) and sets the history count to f + 1.
// Nothing without the history or a registered CPU context; returns 1 when it recorded.
int frame_history_record(uint64_t f);
// The host frame's call, once per frame before the frame is counted: records s_frame_count while
// the server listens (with FMV quiet on, only the history count moves).
void debug_frame_history_host_frame(void);

// Test entry: frees the history and the fingerprints, as before the first server start.
void frame_history_release_for_test(void);

int frame_history_exists(void);
uint64_t frame_history_count(void);
void frame_history_set_count(uint64_t count);
// The record of a held frame (null when not held); it may carry another frame number.
const FrameHistoryRecord* frame_history_slot(uint64_t frame);

void frame_snapshot_set(uint32_t slot, uint32_t address);  // slot < 4
uint32_t frame_snapshot_addr(uint32_t slot);
int frame_snapshot_active(uint32_t slot);

uint64_t fingerprint_total(void);
const FingerprintRecord* fingerprint_at(uint32_t index);  // index mod 32,768
uint32_t fingerprint_head(void);

// Null while the display ring was never started.
const DisplayRingSlot* display_ring_slot(uint32_t index);  // index mod 64
int display_ring_started(void);

// Freeze-dump exporter (declared with the others in freeze_heartbeat.h).
void debug_server_freeze_dump_frame_history_json(FILE* file, unsigned cap);

}  // extern "C"
