// Widescreen sprite tags and the primitive census.
//
// A configured sprite function of the game tags the packet it is about to fill (its a0) with the
// anchor x the game keeps at ws_anchor_addr; when the GPU later draws that packet, the command
// learns its anchor from the tag. Tags live in a 4096-slot open-addressed table probed over 8
// slots and age out by frame (fresh for 2 frames); they are never cleared. A command's packet is
// the linked-list header before its first word, so a command is tagged when its packet or its
// own first word is.
//
// The census records every drawing command (frame, source, first vertex, x extent, camera words,
// draw-area base, opcode, tag) in a ring of 2M records allocated at the first draw, for dumps.
#include <cstdio>
#include <cstdlib>

#include "base/frame_count.h"
#include "base/guest_peek.h"
#include "base/user_file.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/widescreen.h"

namespace {

enum : uint32_t {
    TAG_SLOTS = 4096,
    TAG_PROBE = 8,
    TAG_FRESH_AGE = 2,
    TAG_KEY_MASK = 0x1FFFFC,
    CENSUS_CAP = 0x200000,
    CENSUS_CAM_X = 0x1F800176,  // where the game keeps its camera
    CENSUS_CAM_Y = 0x1F800186,
};

struct WsTag {
    uint32_t addr;  // packet address masked 0x1FFFFC; 0 = empty
    uint32_t stamp;
    int32_t value;
};

struct CensusRecord {
    uint32_t frame, src;
    int16_t cam_x, cam_y, x, y, xmin, xmax, base_x;
    uint8_t opcode, tagged;
};
static_assert(sizeof(CensusRecord) == 24, "frame, source, seven 16-bit values, opcode, tag");

WsTag ws_tags[TAG_SLOTS];

int ws_census_on = 1;
CensusRecord* ws_census;
uint64_t ws_census_seq;

bool tag_fresh(const WsTag& t, uint32_t f) { return f - t.stamp <= TAG_FRESH_AGE; }
uint32_t tag_home(uint32_t key) { return (key >> 2) & (TAG_SLOTS - 1); }

void tag_insert(uint32_t key, int32_t value) {
    const uint32_t f = ws_frame_now(), home = tag_home(key);
    uint32_t slot = TAG_SLOTS;
    for (uint32_t i = 0; i < TAG_PROBE && slot == TAG_SLOTS; ++i) {
        const WsTag& t = ws_tags[(home + i) & (TAG_SLOTS - 1)];
        if (t.addr == 0 || t.addr == key) slot = (home + i) & (TAG_SLOTS - 1);
    }
    // Every slot holds another packet: the last stale one gives way, else the home slot.
    if (slot == TAG_SLOTS) {
        slot = home;
        for (uint32_t i = 1; i < TAG_PROBE; ++i) {
            const uint32_t s = (home + i) & (TAG_SLOTS - 1);
            if (!tag_fresh(ws_tags[s], f)) slot = s;
        }
    }
    ws_tags[slot] = WsTag{key, f, value};
}

bool tag_find(uint32_t key, int32_t* value) {
    if (key == 0) return false;
    const uint32_t f = ws_frame_now(), home = tag_home(key);
    for (uint32_t i = 0; i < TAG_PROBE; ++i) {
        const WsTag& t = ws_tags[(home + i) & (TAG_SLOTS - 1)];
        if (t.addr == key) {
            if (!tag_fresh(t, f)) return false;
            *value = t.value;
            return true;
        }
    }
    return false;
}

// The current command's tag: its packet's, else its first word's.
bool current_tag(int32_t* value) {
    uint32_t s;
    if (!ws_cmd_source(&s)) return false;
    return tag_find((s - 4) & TAG_KEY_MASK, value) || tag_find(s & TAG_KEY_MASK, value);
}

// x extent of a drawing command's vertices (lines and rectangles: their first x).
void command_x_extent(uint32_t opcode, int* xmin, int* xmax) {
    const uint32_t* w = g_gpu.gp0_cmd_buf;
    *xmin = *xmax = gpu_sext11(w[1]);
    if (opcode > 0x3F) return;
    const int vertices = (opcode & 0x08) ? 4 : 3;
    const int stride = 1 + ((opcode >> 2) & 1) + ((opcode >> 4) & 1);
    for (int i = 1; i < vertices; ++i) {
        const int x = gpu_sext11(w[1 + i * stride]);
        *xmin = x < *xmin ? x : *xmin;
        *xmax = x > *xmax ? x : *xmax;
    }
}

}  // namespace

int ws_cmd_source(uint32_t* address) {
    const uint32_t s = g_gpu.gp0_cmd_source_addr;
    if (s == GP0_SOURCE_UNKNOWN || (s & 0x1FFFFFFF) == GPU_GP0_PORT) return 0;
    *address = s;
    return 1;
}

void psx_ws_sprite_tag(GuestCpuContext* ctx) {
    if (ws_mode == 0 || ws_anchor_addr == 0) return;
    const uint32_t key = ctx->gpr[4] & TAG_KEY_MASK;
    if (key == 0) return;
    tag_insert(key, int16_t(ctx->read_word(ws_anchor_addr)));
    ws_last_tag_stamp = ws_frame_now();
}

int ws_packet_tagged(void) {
    int32_t value;
    return current_tag(&value);
}

int psx_ws_prim_is_tagged(void) { return ws_mode != 0 && ws_packet_tagged(); }

int ws_tagged_anchor(int* anchor) {
    if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
    int32_t value;
    if (!current_tag(&value)) return 0;
    *anchor = value;
    return 1;
}

/* ------------------------------------------------------------------------------ census */

void ws_census_note(uint32_t opcode) {
    if (!ws_census_on) return;
    if (ws_census == nullptr) {
        ws_census = static_cast<CensusRecord*>(std::calloc(CENSUS_CAP, sizeof(CensusRecord)));
        if (ws_census == nullptr) {
            ws_census_on = 0;
            return;
        }
    }
    const uint32_t* w = g_gpu.gp0_cmd_buf;
    int xmin, xmax;
    command_x_extent(opcode, &xmin, &xmax);
    CensusRecord& r = ws_census[ws_census_seq % CENSUS_CAP];
    r.frame = ws_frame_now();
    r.src = g_gpu.gp0_cmd_source_addr;
    r.cam_x = int16_t(g_guest_peek->read_half_raw(CENSUS_CAM_X));
    r.cam_y = int16_t(g_guest_peek->read_half_raw(CENSUS_CAM_Y));
    r.x = int16_t(gpu_sext11(w[1]));
    r.y = int16_t(gpu_sext11(w[1] >> 16));
    r.xmin = int16_t(xmin);
    r.xmax = int16_t(xmax);
    r.base_x = int16_t(g_gpu.draw_area_left);
    r.opcode = uint8_t(opcode);
    r.tagged = uint8_t(psx_ws_prim_is_tagged());
    ++ws_census_seq;
}

void gpu_ws_census_set(int on) { ws_census_on = on != 0; }
uint64_t gpu_ws_census_seq(void) { return ws_census_seq; }

static FILE* census_open_path(void* context) {
    const char* path = static_cast<const char*>(context);
    return path != nullptr ? user_file_create(path) : nullptr;
}

int gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path) {
    return gpu_ws_census_dump_with(first_frame, last_frame, census_open_path, const_cast<char*>(path));
}

int gpu_ws_census_dump_with(uint32_t first_frame, uint32_t last_frame, FILE* (*open_output)(void* context), void* context) {
    // Nothing recorded yet (the ring is made at the first record) is a census of no rows: the file
    // is written all the same, so that the answer's path names a file that holds what it says.
    FILE* f = open_output(context);
    if (f == nullptr) return -1;
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
    const uint64_t kept = ws_census_seq < CENSUS_CAP ? ws_census_seq : uint64_t(CENSUS_CAP);
    const uint64_t n = ws_census == nullptr ? 0 : kept;
    int lines = 0;
    for (uint64_t i = ws_census_seq - n; i < ws_census_seq; ++i) {
        const CensusRecord& r = ws_census[i % CENSUS_CAP];
        if (r.frame < first_frame || r.frame > last_frame) continue;
        std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src, r.cam_x, r.cam_y, r.x, r.y,
                     r.xmin, r.xmax, r.base_x, r.opcode, unsigned(r.tagged));
        ++lines;
    }
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok) return -1;
    return lines;
}
