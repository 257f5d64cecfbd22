// Rewind.
//
// Flow: the host frame counts frames (psx_rewind_note_frame) and marks a capture due every
// interval; the next check point (psx_rewind_poll) writes a raw state with a usable resume PC
// into the ring under the frame number and appends a thumbnail record (oldest first; a full table
// drops its oldest, as the ring does). Opening the panel stops counting; accepting a record asks
// the next check point to load its tick, which drops every newer state and record and resumes the
// guest there. The panel image is redrawn only when something it shows changed.
#include "state/psx_rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_input/host_keymap.h"
#include "base/env_switch.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "disc/cdrom.h"
#include "disc/cdrom_xa.h"
#include "disc/mdec.h"
#include "gpu/gpu.h"
#include "state/boot_state.h"
#include "state/overlay_draw.h"
#include "state/rbe_snap_ring.h"
#include "state/savestate.h"
#include "state/state_frontend_hooks.h"

// Keeps a history of raw machine states while the guest runs and lets the player resume from one
// of them. A record lives in three places that must stay in step: the snapshot ring, keyed by
// frame number, and the parallel tables s_ticks and s_thumbs, whose first s_count entries run from
// oldest to newest. Frame and panel calls only set flags such as s_capture_due and s_load_pending;
// psx_rewind_poll acts on them, because it is handed the CPU context. Nothing is captured or
// loaded until psx_rewind_configure has allocated the tables.
enum : uint32_t {
    NO_CAPTURE = 0xFFFFFFFF,
    INTERVAL_DEFAULT = 15,
    FMV_INTERVAL_DEFAULT = 4,
    FMV_INTERVAL_MAX = 16,
    DEPTH_DEFAULT = 50,
    MOVIE_RECENT_PERIODS = 8,
    SLIDE_MS = 180,
    REPEAT_FIRST_MS = 280,
    REPEAT_NEXT_MS = 70,
    TOAST_SHORT_MS = 1200,
    TOAST_NETPLAY_MS = 1500,
    THUMB_PIXELS = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H,
};

// The values the settings and the switches take (the README lists them).
static const int64_t kIntervals[] = {1, 4, 8, 12, 15, 30};
static const int64_t kDepths[] = {50, 100, 150, 200};

enum : uint32_t {
    PANEL_FILL = 0xE0101218,
    PANEL_TITLE = 0xFFFFD24D,
    PANEL_TEXT = 0xFFE8E8E8,
    PANEL_MUTED = 0xFF888888,
    PANEL_CAPTION = 0xFFE2E5EB,
    PANEL_KEY = 0xFFAAAAAA,
    PANEL_FRAME = 0xFF3A3A3A,
    GLYPH_DPAD = 0xFFD7DCE6,
    GLYPH_CROSS = 0xFF5FA8FF,
    GLYPH_CIRCLE = 0xFFFF6B6B,
};

// tick repeats s_ticks at the same index. Lookups here go through s_ticks, so code that moves a
// record must move both.
struct RewindThumb {
    uint32_t tick;
    uint32_t pixels[THUMB_PIXELS];
};

// -1 until latch() runs, then the switch's value. A failed allocation forces it to 0, and later
// configure calls then return at once.
static int s_enabled = -1;
// -1 means no preference was given. These stay apart from the effective values so that latch() can
// still put the environment above them.
static int32_t s_interval_pref = -1, s_depth_pref = -1;
static uint32_t s_interval = INTERVAL_DEFAULT;
static uint32_t s_fmv_interval = FMV_INTERVAL_DEFAULT;
static uint32_t s_depth = DEPTH_DEFAULT;
static uint32_t s_table_depth;  // records the tables hold: the depth at configure time
static int s_configured;
static uint32_t s_bios, s_entry;
static RbeSnapRing* s_ring;
static RewindThumb* s_thumbs;
static uint32_t* s_ticks;
static int s_count;
static int s_sel;
static uint32_t s_frame;
static uint32_t s_last_capture_frame = NO_CAPTURE;
// Cleared by a successful capture, not by an attempt, so a check point that cannot save leaves the
// request for the next one.
static int s_capture_due;
static int s_open;
static float s_slide;
static int s_anim_dir;
static uint32_t s_anim_t0;
static int s_load_pending;
static uint32_t s_load_tick;
static int s_left_was, s_right_was, s_acc_was, s_can_was;
static int s_rep_dir;
static uint32_t s_rep_next;
static uint32_t s_panel[REWIND_PANEL_W * REWIND_PANEL_H];
static int s_panel_dirty = 1;

/* ---------------------------------------------------------------------------------------------
 * Settings
 * ------------------------------------------------------------------------------------------- */

// The nearest allowed value, ties to the smaller.
static uint32_t snap(int64_t value, const int64_t* allowed, size_t count) {
    int64_t best = allowed[0];
    for (size_t i = 1; i < count; i++) {
        const int64_t d_best = value > best ? value - best : best - value;
        const int64_t d = value > allowed[i] ? value - allowed[i] : allowed[i] - value;
        // Strictly less keeps the earlier entry on a tie, which is the smaller one because the
        // tables ascend: 10 is 2 away from both 8 and 12 and gives 8.
        if (d < d_best) best = allowed[i];
    }
    return uint32_t(best);
}

// Runs once, on the first call that needs the settings. The preference or default goes in as the
// starting value and a listed environment value replaces it.
static void latch(void) {
    if (s_enabled >= 0) return;
    s_enabled = env_switch_on(EnvSwitchId::PSX_REWIND);
    // A value the README does not list is refused in one line; the setting (or default) stays.
    int64_t interval = s_interval_pref > 0 ? int64_t(s_interval_pref) : int64_t(INTERVAL_DEFAULT);
    env_listed_number(EnvSwitchId::PSX_REWIND_INTERVAL, kIntervals, 6, &interval);
    s_interval = snap(interval, kIntervals, 6);
    const char* text = env_text(EnvSwitchId::PSX_REWIND_FMV_INTERVAL);
    s_fmv_interval = FMV_INTERVAL_DEFAULT;
    if (text && text[0]) {
        const int64_t fmv = env_number(EnvSwitchId::PSX_REWIND_FMV_INTERVAL, FMV_INTERVAL_DEFAULT);
        // Ends up in 1 to 16: 0 becomes 1, 7 stays 7, and both -3 and 20 become 16. An unset or
        // empty switch never gets here and keeps the default of 4.
        s_fmv_interval = uint32_t(fmv == 0 ? 1 : (fmv < 0 || fmv > FMV_INTERVAL_MAX) ? int64_t(FMV_INTERVAL_MAX) : fmv);
    }
    int64_t depth = s_depth_pref > 0 ? int64_t(s_depth_pref) : int64_t(DEPTH_DEFAULT);
    env_listed_number(EnvSwitchId::PSX_REWIND_DEPTH, kDepths, 4, &depth);
    s_depth = snap(depth, kDepths, 4);
}

// Zero or a negative number snaps to 50, so the stored preference is positive. Once latched,
// s_depth changes at once, but the tables keep s_table_depth entries until the next configure.
void psx_rewind_set_depth(int32_t depth) {
    s_depth_pref = int32_t(snap(depth, kDepths, 4));
    if (s_enabled >= 0) s_depth = uint32_t(s_depth_pref);
}

// Once latched, the new interval applies from the next counted frame and replaces even a value
// that came from the environment.
void psx_rewind_set_interval(int32_t interval) {
    s_interval_pref = int32_t(snap(interval, kIntervals, 6));
    if (s_enabled >= 0) s_interval = uint32_t(s_interval_pref);
}

/* ---------------------------------------------------------------------------------------------
 * Life cycle
 * ------------------------------------------------------------------------------------------- */

static void free_tables(void) {
    rbe_snap_ring_destroy(s_ring);
    s_ring = nullptr;
    std::free(s_thumbs);
    s_thumbs = nullptr;
    std::free(s_ticks);
    s_ticks = nullptr;
}

static void reset_panel_state(void) {
    // The count has to drop to 0 whenever the tables are freed: the functions that read s_ticks
    // check it first and would otherwise index a null table.
    s_count = 0;
    s_open = 0;
    s_slide = 0;
    s_anim_dir = 0;
    s_anim_t0 = 0;
    s_load_pending = 0;
    s_capture_due = 0;
}

// Starts over: existing records are discarded and frame counting restarts. The two values are kept
// because each save and load passes them along.
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc) {
    latch();
    if (!s_enabled) return;
    free_tables();
    s_bios = bios_checksum;
    s_entry = entry_pc;
    reset_panel_state();
    s_configured = 0;
    s_ring = rbe_snap_ring_create(s_depth);
    s_thumbs = static_cast<RewindThumb*>(std::calloc(s_depth, sizeof(RewindThumb)));
    s_ticks = static_cast<uint32_t*>(std::calloc(s_depth, sizeof(uint32_t)));
    // The three allocations stand or fall together, so the rest of the code can test the ring
    // alone.
    if (!s_ring || !s_thumbs || !s_ticks) {
        free_tables();
        std::printf("krovaneth: rewind alloc failed \xE2\x80\x94 disabled\n");
        s_enabled = 0;
        return;
    }
    // Captures compare against this size, not s_depth, which may change while the tables are in
    // use.
    s_table_depth = s_depth;
    s_configured = 1;
    s_frame = 0;
    s_last_capture_frame = NO_CAPTURE;
    s_sel = 0;
    s_panel_dirty = 1;
    // The time shown is interval times depth at 60 frames a second: 15 * 50 / 60 gives 12.5 s.
    // Movie captures come closer together and cover less.
    std::printf("krovaneth: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) \xE2\x80\x94 F8 / View / L3\n", s_interval,
                s_fmv_interval, s_depth, double(s_interval) * s_depth / 60.0);
}

void psx_rewind_shutdown(void) {
    free_tables();
    reset_panel_state();
    s_configured = 0;
}

// Latches the settings as a side effect, so a preference set after the first call no longer yields
// to the environment.
int psx_rewind_enabled(void) {
    latch();
    return s_enabled == 1 && s_configured && s_ring;
}

void psx_rewind_reset_for_test(void) {
    psx_rewind_shutdown();
    s_enabled = -1;
    s_interval_pref = s_depth_pref = -1;
    s_interval = INTERVAL_DEFAULT;
    s_fmv_interval = FMV_INTERVAL_DEFAULT;
    s_depth = DEPTH_DEFAULT;
    s_sel = 0;
    s_frame = 0;
    s_last_capture_frame = NO_CAPTURE;
    s_rep_dir = 0;
}

/* ---------------------------------------------------------------------------------------------
 * Frames, captures and loads
 * ------------------------------------------------------------------------------------------- */

static int movie_playing(void) {
    return gpu_display_is_depth24() || mdec_recently_active(MOVIE_RECENT_PERIODS) || cdrom_xa_stream_active();
}

void psx_rewind_note_frame(void) {
    // Frames with the panel open or netplay active are not counted, so ticks number counted frames
    // rather than elapsed time.
    if (!psx_rewind_enabled() || s_open || g_machine_hooks->netplay_active()) return;
    s_frame++;
    uint32_t interval = s_interval;
    // The movie interval can only shorten the wait. With the defaults and a last capture at frame
    // 30, the next is due at 45, or at 34 during a movie.
    if (movie_playing() && s_fmv_interval < interval) interval = s_fmv_interval;
    if (s_last_capture_frame == NO_CAPTURE || s_frame - s_last_capture_frame >= interval) s_capture_due = 1;
}

static void start_slide(int direction) {
    s_anim_dir = direction;
    // Zero means not started yet: the next present tick stamps its own time, since the callers
    // have no clock to pass.
    s_anim_t0 = 0;
}

// Leaves s_slide alone, so the image is still served while the panel slides out.
static void close_panel(void) {
    s_open = 0;
    start_slide(-1);
    s_panel_dirty = 1;
}

static void capture(GuestCpuContext* ctx, uint32_t hint_pc) {
    const uint32_t tick = s_frame;
    const uint32_t pc = savestate_pick_resume_pc(ctx, hint_pc);
    if (pc == 0) return;
    // The resume PC goes into a copy, so the running guest's own PC is untouched.
    GuestCpuContext copy = *ctx;
    copy.pc = pc;
    void* blob = nullptr;
    uint64_t size = 0;
    if (!boot_state_save_buffer_raw(&copy, s_bios, s_entry, &blob, &size)) return;
    // If the store fails the blob is still ours and is freed here; after a success it must not be,
    // as the ring holds it.
    if (!rbe_snap_ring_store(s_ring, tick, blob, size)) {
        std::free(blob);
        return;
    }
    // The tick can already be in the table: a capture still due when a load goes through runs with
    // s_frame set back to the loaded tick. That record is then overwritten in place, which keeps
    // ticks unique.
    int index = -1;
    for (int i = 0; i < s_count; i++)
        if (s_ticks[i] == tick) index = i;
    if (index < 0) {
        // A depth set after configuration applies at the next one: the tables keep their size.
        if (s_count >= int(s_table_depth)) {
            // Shifts out the oldest record: with 50 entries, 1 to 49 move to 0 to 48 and the new
            // one takes 49.
            std::memmove(s_thumbs, s_thumbs + 1, sizeof(RewindThumb) * (s_table_depth - 1));
            std::memmove(s_ticks, s_ticks + 1, sizeof(uint32_t) * (s_table_depth - 1));
            s_count--;
        }
        index = s_count++;
        s_sel = index;
    }
    s_ticks[index] = tick;
    s_thumbs[index].tick = tick;
    savestate_thumb_from_display(s_thumbs[index].pixels, 0);
    s_panel_dirty = 1;
    s_capture_due = 0;
    s_last_capture_frame = s_frame;
}

// Drops the records newer than tick, keeping their order.
static void truncate_after(uint32_t tick) {
    rbe_snap_ring_drop_after(s_ring, tick);
    int kept = 0;
    for (int i = 0; i < s_count; i++) {
        if (s_ticks[i] > tick) continue;
        // Skipping records already in place avoids needless copies and a memcpy onto itself.
        if (kept != i) {
            s_ticks[kept] = s_ticks[i];
            std::memcpy(&s_thumbs[kept], &s_thumbs[i], sizeof(RewindThumb));
        }
        kept++;
    }
    s_count = kept;
    // The record at tick itself is kept and can be loaded again. A selection beyond the end moves
    // to the newest one left.
    if (s_sel >= s_count) s_sel = s_count > 0 ? s_count - 1 : 0;
}

static void load_pending(GuestCpuContext* ctx) {
    // Cleared before anything can fail, so a refused load is dropped rather than repeated at each
    // check point.
    s_load_pending = 0;
    close_panel();
    if (!ctx) return;
    if (!psx_hle_scheduler_enabled()) {
        std::printf("krovaneth: rewind load needs HLE scheduler\n");
        return;
    }
    uint64_t size = 0;
    const void* blob = rbe_snap_ring_peek(s_ring, s_load_tick, &size);
    if (!blob || !boot_state_load_buffer(blob, size, s_bios, s_entry, ctx)) return;
    if (!savestate_resume_pc_usable(ctx->pc)) return;
    truncate_after(s_load_tick);
    // Counting continues from the loaded tick, so later captures get higher numbers than the
    // records kept and the table stays ascending. After loading tick 120 with interval 15, the
    // next capture is due at 135.
    s_frame = s_load_tick;
    s_last_capture_frame = s_load_tick;
    s_panel_dirty = 1;
    // The clocks, interrupts and disc drive must be brought in line with the restored state before
    // the last call, because control does not come back from a successful resume.
    psx_cycles_resync_after_restore(ctx);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    g_state_frontend_hooks->on_savestate_loaded();
    g_state_frontend_hooks->osd_push("Rewind loaded", TOAST_SHORT_MS);
    psx_scheduler_resume_at(ctx->pc);
}

void psx_rewind_poll(GuestCpuContext* ctx, uint32_t hint_pc) {
    if (!psx_rewind_enabled()) return;
    // A load goes before a capture, since a state taken now would be among those the load drops.
    if (s_load_pending) {
        load_pending(ctx);
        return;
    }
    // The flag may have been set just before the panel opened or netplay began, so both are tested
    // again here.
    if (s_capture_due && !s_open && ctx && !g_machine_hooks->netplay_active()) capture(ctx, hint_pc);
}

/* ---------------------------------------------------------------------------------------------
 * Panel
 * ------------------------------------------------------------------------------------------- */

int psx_rewind_toggle(void) {
    if (!psx_rewind_enabled()) return 0;
    if (g_machine_hooks->netplay_active()) {
        g_state_frontend_hooks->osd_push("Rewind off during netplay", TOAST_NETPLAY_MS);
        return 0;
    }
    if (s_open) {
        close_panel();
        return 1;
    }
    s_open = 1;
    start_slide(1);
    // Treats every button as already held, so the press that opened the panel does not also act
    // inside it; a button must be released before it counts.
    s_left_was = s_right_was = s_acc_was = s_can_was = 1;
    s_rep_dir = 0;
    s_sel = s_count > 0 ? s_count - 1 : 0;
    g_state_frontend_hooks->osd_push(s_count > 0 ? "Rewind" : "Rewind (no snaps yet)", TOAST_SHORT_MS);
    s_panel_dirty = 1;
    return 1;
}

int psx_rewind_is_open(void) { return s_open; }

void psx_rewind_move(int delta) {
    if (s_count == 0) return;
    int sel = s_sel + delta;
    // Stops at both ends without wrapping: with 50 records, moving right from 49 stays at 49.
    sel = sel < 0 ? 0 : sel >= s_count ? s_count - 1 : sel;
    s_sel = sel;
    s_panel_dirty = 1;
}

// Only notes which tick to load; the machine is untouched until the next psx_rewind_poll.
void psx_rewind_accept(void) {
    if (!s_open || s_count == 0) return;
    s_load_pending = 1;
    s_load_tick = s_ticks[s_sel];
    close_panel();
}

void psx_rewind_cancel(void) {
    if (s_open) close_panel();
}

static void remember_inputs(int left, int right, int accept, int cancel) {
    s_left_was = left;
    s_right_was = right;
    s_acc_was = accept;
    s_can_was = cancel;
}

// Acts on at most one input per call: cancel beats accept, and accept beats movement. Each path
// past the open check stores the current levels before acting, so a held button gives one edge.
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms) {
    if (!s_open) return;
    // Must be worked out before remember_inputs overwrites the previous levels.
    const int left_edge = left && !s_left_was, right_edge = right && !s_right_was;
    if (cancel && !s_can_was) {
        remember_inputs(left, right, accept, cancel);
        close_panel();
        return;
    }
    if (accept && !s_acc_was) {
        remember_inputs(left, right, accept, cancel);
        psx_rewind_accept();
        return;
    }
    remember_inputs(left, right, accept, cancel);
    if (left_edge || right_edge) {
        s_rep_dir = left_edge ? -1 : 1;
        psx_rewind_move(s_rep_dir);
        s_panel_dirty = 1;
        // A press at 1000 ms moves at once, then again at 1280, 1350 and so on while held, given
        // calls at those times.
        s_rep_next = now_ms + REPEAT_FIRST_MS;
        return;
    }
    if (!left && !right) {
        s_rep_dir = 0;
        return;
    }
    const int held = left ? -1 : 1;
    // The signed difference stays right when the millisecond counter wraps. s_rep_dir is 0 after
    // opening, so a direction held since then does not repeat until it is pressed anew.
    if (held == s_rep_dir && int32_t(now_ms - s_rep_next) >= 0) {
        psx_rewind_move(held);
        s_rep_next = now_ms + REPEAT_NEXT_MS;
    }
}

void psx_rewind_present_tick(uint64_t now_ms) {
    if (s_anim_dir == 0) return;
    const uint32_t now = uint32_t(now_ms);
    if (s_anim_t0 == 0) s_anim_t0 = now ? now : 1;
    const float t = float(uint32_t(now - s_anim_t0)) / float(SLIDE_MS);
    bool ended = t > 1.0f;
    if (!ended) {
        // Eases out: halfway, at 90 ms, t is 0.5 and e is 0.75, so an opening panel is at 0.75 and
        // a closing one at 0.25.
        const float e = 1.0f - (1.0f - t) * (1.0f - t);
        s_slide = s_anim_dir > 0 ? e : 1.0f - e;
        ended = s_anim_dir > 0 ? e >= 0.999f : s_slide <= 0.001f;
    }
    if (ended) {
        s_slide = s_anim_dir > 0 ? 1.0f : 0.0f;
        s_anim_dir = 0;
        s_anim_t0 = 0;
    }
}

float psx_rewind_slide(void) { return s_slide; }

// The extra tests cover the start of opening, when s_slide is still 0 but must be advanced by
// further presents.
int psx_rewind_needs_present(void) { return s_slide > 0.01f || s_open || s_anim_dir != 0; }

static void draw_record(OverlayImage* image, int index, int x, int y, int w, int h, int frame, uint32_t colour) {
    // Corners are inclusive. The larger rectangle goes down first and the picture covers its
    // middle, leaving a border of frame pixels.
    overlay_fill(image, x - frame, y - frame, x + w - 1 + frame, y + h - 1 + frame, colour);
    overlay_blit_scaled(image, x, y, w, h, s_thumbs[index].pixels, SAVESTATE_THUMB_W, SAVESTATE_THUMB_H, 0);
}

static void redraw_panel(void) {
    OverlayImage image = {s_panel, REWIND_PANEL_W, REWIND_PANEL_H};
    overlay_fill(&image, 0, 0, REWIND_PANEL_W - 1, REWIND_PANEL_H - 1, PANEL_FILL);
    overlay_text(&image, 12, 8, "REWIND", PANEL_TITLE, 1);
    char text[64];
    if (s_count > 0) {
        std::snprintf(text, sizeof text, "%d / %u   F%u", s_sel + 1, unsigned(s_count), s_ticks[s_sel]);
        overlay_text(&image, 120, 8, text, PANEL_TEXT, 1);
    } else {
        overlay_text(&image, 120, 8, "NO SNAPSHOTS YET", PANEL_MUTED, 1);
    }
    const int cy = 163, caption_y = 159;
    overlay_glyph_dpad(&image, 12, cy, GLYPH_DPAD);
    overlay_text(&image, 36, caption_y, "SEEK", PANEL_CAPTION, 1);
    overlay_glyph_cross(&image, 116, cy, GLYPH_CROSS);
    overlay_text(&image, 140, caption_y, "LOAD", PANEL_CAPTION, 1);
    overlay_glyph_circle(&image, 216, cy, GLYPH_CIRCLE, PANEL_FILL);
    overlay_text(&image, 240, caption_y, "CLOSE", PANEL_CAPTION, 1);
    std::snprintf(text, sizeof text, "%s MENU", overlay_hotkey_label(HOST_KEY_REWIND, "F8"));
    overlay_text(&image, 512, caption_y, text, PANEL_KEY, 1);
    if (s_count == 0) return;
    // Neighbours are 96 wide with a gap of 10, so they step by 106: 154, 48 and on to the left,
    // 390, 496 and on to the right. The extra 24 is how much wider the selected picture is.
    // Distant records get positions outside the panel, so the overlay calls have to clip.
    for (int k = 1; s_sel - k >= 0; k++) draw_record(&image, s_sel - k, 260 - 106 * k, 28, 96, 72, 1, PANEL_FRAME);
    for (int k = 1; s_sel + k < s_count; k++)
        draw_record(&image, s_sel + k, 260 + 106 * k + 24, 28, 96, 72, 1, PANEL_FRAME);
    draw_record(&image, s_sel, 260, 20, 120, 90, 3, PANEL_TITLE);
}

// The pointer is to the static panel buffer: the caller must not free it, and the next redraw
// changes its contents. A hidden panel stays dirty until it is visible again.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (s_slide <= 0.01f) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (s_panel_dirty) {
        redraw_panel();
        s_panel_dirty = 0;
    }
    if (pixels) *pixels = s_panel;
    if (width) *width = REWIND_PANEL_W;
    if (height) *height = REWIND_PANEL_H;
    return 1;
}

uint32_t psx_rewind_interval(void) { return s_interval; }
uint32_t psx_rewind_fmv_interval(void) { return s_fmv_interval; }
uint32_t psx_rewind_depth(void) { return s_depth; }
int psx_rewind_count(void) { return s_count; }
int psx_rewind_selected(void) { return s_sel; }
// Returns 0 for an index out of range. The first capture has tick 1, because s_frame is raised
// before a capture becomes due.
uint32_t psx_rewind_record_tick(int index) { return index >= 0 && index < s_count ? s_ticks[index] : 0; }
uint32_t psx_rewind_frame(void) { return s_frame; }
int psx_rewind_capture_due(void) { return s_capture_due; }
