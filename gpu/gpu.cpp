// GPU ports. GP0 words are collected here into complete commands (handed to command execution),
// CPU-to-VRAM data is stored straight into VRAM, and polylines are drawn vertex by vertex as
// their words arrive; GP1 sets the display state and answers information queries through the
// GPUREAD latch. GPUSTAT and GPUREAD are assembled from the same state on every read.
#include <cstdio>

#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/event_ring.h"
#include "base/exec_state.h"
#include "base/irq_lines.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ring.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/gpu_widescreen.h"

// Words on GP0 drive a state machine held in g_gpu.gp0_state: an idle port reads the opcode and
// its length, and later words are parameters, VRAM pixels or polyline vertices until the port is
// idle again. A complete command runs from the buffer and may itself put the port into the pixel
// state. GP1 writes bypass that machine and change g_gpu directly, even in the middle of a
// command. Reads return pixels while a VRAM read is active and the latch otherwise.
GpuState g_gpu;
uint16_t g_vram[GPU_VRAM_PIXELS];
// Distinct values, oldest first; only the first ws_fb_n entries are valid.
int32_t ws_fb_base[WS_FB_BASE_CAP];
int32_t ws_fb_n;
uint32_t g_pollhack_vblank_count;

// Kept outside GpuState, so resets leave it running.
static uint64_t gp0_write_count;

enum : int32_t { EXEC_PHASE_GP0 = 4 };
enum : uint32_t {
    GPU_MESSAGE_CAP = 96,
    // Only the top four bits of each half-word are compared, so 0x55555555 ends a polyline just as
    // 0x50005000 does.
    POLYLINE_END_MASK = 0xF000F000,
    POLYLINE_END = 0x50005000,
    GPUSTAT_POLL_HACK_READS = 1000,
};

// Both values go to every format, so a format must take two unsigned arguments in this order.
// Longer text is cut at GPU_MESSAGE_CAP.
[[noreturn]] static void gpu_fatal(const char* format, uint32_t command, uint32_t word) {
    char message[GPU_MESSAGE_CAP];
    std::snprintf(message, sizeof message, format, command, word);
    diag_fatal_halt(message);
}

// Returns the total length including the command word, -1 for a polyline of open length and 0 for
// an unknown opcode. The range tests rise, so each relies on the ones before it having returned.
int gp0_command_word_count(uint32_t opcode) {
    opcode &= 0xFF;
    if (opcode == 0x02) return 3;
    if (opcode < 0x20) return 1;
    if (opcode < 0x40) {
        // polygons: three or four vertices, each with a colour when shaded and a texcoord when
        // textured, plus the command word
        const int vertices = (opcode & 0x08) ? 4 : 3;
        const int per_vertex = 1 + ((opcode & 0x10) ? 1 : 0) + ((opcode & 0x04) ? 1 : 0);
        // The first vertex takes its colour from the command word, hence the one subtracted when
        // shaded. Opcode 3C gives 1 + 4 * 3 - 1 = 12 words, and 20 gives 1 + 3 * 1 = 4.
        return 1 + vertices * per_vertex - ((opcode & 0x10) ? 1 : 0);
    }
    if (opcode < 0x60) {
        if (opcode & 0x08) return -1;
        return (opcode & 0x10) ? 4 : 3;
    }
    if (opcode < 0x80) {
        const int size_words = (opcode & 0x18) == 0 ? 1 : 0;  // only 60-67 carry a size word
        // Opcode 64 needs command, position, texcoord and size, so 4 words; 74 has no size word
        // and needs 3.
        return 2 + ((opcode & 0x04) ? 1 : 0) + size_words;
    }
    if (opcode < 0xA0) return 4;
    // The three words only describe a transfer; the pixels of A0-BF are counted separately in
    // vram_write_remaining.
    if (opcode < 0xE0) return 3;
    if (opcode < 0xF0) return 1;
    return opcode == 0xFF ? 1 : 0;
}

// GP1 command 00 passes 0 and so keeps the picture in VRAM, while everything in g_gpu, including a
// half-collected command, is dropped.
void gpu_reset_state(int clear_vram) {
    if (clear_vram) {
        for (uint16_t& pixel : g_vram) pixel = 0;
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_all();
    }
    gr_init(g_vram);
    g_gpu = GpuState{};
    split_trace_reset();
    gpu_ws_reset_frame_cache();
}

void gpu_init(void) { gpu_reset_state(1); }

void gpu_set_gp0_source(uint32_t source) { g_gpu.gp0_next_source_addr = source; }

/* GP0 */

// One CPU-to-VRAM data word: two pixels, low half first.
static void gp0_cpu_to_vram_word(uint32_t word) {
    GpuState& s = g_gpu;
    gpu_a0_history_note_word(word);
    // The position advances after each half, so with an odd width one word can finish a row and
    // begin the next.
    for (int half = 0; half < 2; ++half) {
        const uint16_t pixel = uint16_t(half == 0 ? word : word >> 16);
        // Positions wrap at the VRAM edges: start x 1022 with column 3 gives 1025 & 1023 = 1.
        const uint32_t x = (uint32_t(s.vram_write_x) + s.vram_write_col) & 1023;
        const uint32_t y = (uint32_t(s.vram_write_y) + s.vram_write_row) & 511;
        // With mask checking on, a pixel whose bit 15 is already set is kept, but the position
        // still moves on.
        if (!(s.check_mask_bit && (gr_vram_read(int(x), int(y)) & 0x8000))) {
            g_vram[y * GPU_VRAM_WIDTH + x] = s.set_mask_bit ? uint16_t(pixel | 0x8000) : pixel;
            if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
        }
        if (++s.vram_write_col >= s.vram_write_w) {
            s.vram_write_col = 0;
            if (++s.vram_write_row >= s.vram_write_h) {
                // For an odd pixel count the low half ends the transfer and the high half is
                // dropped. Returning here keeps the word counter below from committing a second
                // time.
                gp0_commit_cpu_to_vram();
                return;
            }
        }
    }
    // The counter starts at (w * h + 1) / 2, so the end of the rectangle above normally comes
    // first; this closes the transfer only if the two disagree.
    if (--s.vram_write_remaining <= 0) gp0_commit_cpu_to_vram();
}

// A segment that is too long is skipped, yet its end point still becomes the start of the next
// one. The limits match those of single lines.
static bool polyline_segment_fits(int32_t x, int32_t y) {
    const int32_t dx = x - g_gpu.polyline_prev_x;
    const int32_t dy = y - g_gpu.polyline_prev_y;
    return (dx < 0 ? -dx : dx) <= 1023 && (dy < 0 ? -dy : dy) <= 511;
}

// The draw offset is added here, so the stored previous vertex already contains it and must not be
// offset again.
static void polyline_vertex(uint32_t word, int32_t* x, int32_t* y) {
    *x = gpu_sext11(word & 0x7FF) + g_gpu.draw_offset_x;
    *y = gpu_sext11((word >> 16) & 0x7FF) + g_gpu.draw_offset_y;
}

static void gp0_mono_polyline_word(uint32_t word) {
    GpuState& s = g_gpu;
    // The marker is tested before decoding, so a vertex word matching the pattern ends the line.
    // The next word then starts a new command.
    if ((word & POLYLINE_END_MASK) == POLYLINE_END) {
        s.gp0_state = GP0_IDLE;
        return;
    }
    int32_t x, y;
    polyline_vertex(word, &x, &y);
    // The first vertex only sets the starting point, as there is nothing to connect it to.
    if (s.polyline_has_prev && polyline_segment_fits(x, y))
        gr_draw_line(s.polyline_prev_x, s.polyline_prev_y, x, y, s.polyline_color);
    s.polyline_prev_x = x;
    s.polyline_prev_y = y;
    s.polyline_has_prev = 1;
}

// Shaded polylines alternate colour and vertex words after the first vertex, whose colour came
// with the command word; the end marker is recognised in either position.
static void gp0_shaded_polyline_word(uint32_t word) {
    GpuState& s = g_gpu;
    if ((word & POLYLINE_END_MASK) == POLYLINE_END) {
        s.gp0_state = GP0_IDLE;
        return;
    }
    // The field holds 0 before the first vertex, 1 when a colour is due and 2 when a vertex is
    // due. Command colour c0, v0, c1, v1 thus draws v0 to v1 from c0 to c1.
    if (s.polyline_has_prev == 1) {
        s.polyline_color = gpu_color15(word);
        s.polyline_has_prev = 2;
        return;
    }
    int32_t x, y;
    polyline_vertex(word, &x, &y);
    if (s.polyline_has_prev == 2 && polyline_segment_fits(x, y))
        gr_draw_shaded_line(s.polyline_prev_x, s.polyline_prev_y, s.polyline_prev_c, x, y, s.polyline_color);
    s.polyline_prev_x = x;
    s.polyline_prev_y = y;
    s.polyline_prev_c = s.polyline_color;
    s.polyline_has_prev = 1;
}

static void gp0_start_command(uint32_t word) {
    GpuState& s = g_gpu;
    const uint32_t opcode = word >> 24;
    const int count = gp0_command_word_count(opcode);
    // The halt does not return, so the code below sees only -1 or a positive count.
    if (count == 0) gpu_fatal("GPU GP0 unknown command 0x%02X (word 0x%08X)", opcode, word);
    // Polylines never reach gp0_execute_command, so their counting, ring record and blend state
    // are handled here, once for the whole line. The ring receives only the command word.
    if (count < 0) {
        s.polyline_has_prev = 0;
        s.polyline_semi_trans = (word >> 25) & 1;
        s.polyline_color = s.polyline_prev_c = gpu_color15(word);
        gr_set_semi_transparency(s.polyline_semi_trans, s.semi_transparency);
        gp0_count_draw();
        gp0_count_opcode(opcode);
        gp0_ring_record(&word, 1);
        s.gp0_state = (word & (1u << 28)) ? GP0_SHADED_POLYLINE : GP0_MONO_POLYLINE;
        return;
    }
    s.gp0_cmd_buf[0] = word;
    // Latched with the first word, because the source address may change before the command is
    // complete.
    s.gp0_cmd_source_addr = s.gp0_next_source_addr;
    s.gp0_words_collected = 1;
    s.gp0_words_needed = count;
    if (count == 1)
        gp0_execute_command();
    else
        s.gp0_state = GP0_PARAMETERS;
}

// The execution phase is put back at the end, so a caller already inside another phase gets its
// own value again.
void gpu_write_gp0(uint32_t word) {
    const int32_t saved_phase = g_exec_phase;
    g_exec_phase = EXEC_PHASE_GP0;
    ++gp0_write_count;
    GpuState& s = g_gpu;
    switch (s.gp0_state) {
        case GP0_IDLE:
            gp0_start_command(word);
            break;
        case GP0_PARAMETERS:
            // The longest command is 12 words, a shaded textured quad, so the buffer must hold at
            // least that many.
            s.gp0_cmd_buf[s.gp0_words_collected++] = word;
            if (s.gp0_words_collected >= s.gp0_words_needed) {
                // The port goes idle before execution because a CPU-to-VRAM command sets
                // GP0_CPU_TO_VRAM itself. In the reverse order that state would be lost and its
                // pixels decoded as commands.
                s.gp0_state = GP0_IDLE;
                gp0_execute_command();
            }
            break;
        case GP0_CPU_TO_VRAM:
            gp0_cpu_to_vram_word(word);
            break;
        case GP0_MONO_POLYLINE:
            gp0_mono_polyline_word(word);
            break;
        default:
            gp0_shaded_polyline_word(word);
            break;
    }
    g_exec_phase = saved_phase;
}

uint64_t gpu_get_gp0_count(void) { return gp0_write_count; }

/* GP1 */

// The list of display start x values serves the native-wide drawing: known framebuffers.
static void ws_fb_note(int32_t x) {
    for (int32_t i = 0; i < ws_fb_n; ++i)
        if (ws_fb_base[i] == x) return;
    // A full list drops its oldest entry by shifting. Seeing a known value again does not refresh
    // its place.
    if (ws_fb_n == WS_FB_BASE_CAP) {
        for (int32_t i = 1; i < WS_FB_BASE_CAP; ++i) ws_fb_base[i - 1] = ws_fb_base[i];
        --ws_fb_n;
    }
    ws_fb_base[ws_fb_n++] = x;
}

static void gp1_set_display_disabled(uint32_t word) {
    GpuState& s = g_gpu;
    const int32_t disable = int32_t(word & 1);
    // Acts only on the change from shown to blanked, so the old flag must be read before it is
    // overwritten below.
    if (ws_clear_reveal && disable && !s.display_disabled && ws_mode == 2 && ws_fb_n > 0)
        for (int32_t i = 0; i < ws_fb_n; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
    s.display_disabled = disable;
}

// A 24-bit picture whose displayed height changes (or vanishes) starts over: presentation keeps
// the previous picture for a few frames instead of showing a half-uploaded one.
static void gp1_set_vertical_range(uint32_t word) {
    GpuState& s = g_gpu;
    const int32_t y1 = int32_t(word & 0x3FF);
    const int32_t y2 = int32_t((word >> 10) & 0x3FF);
    s.v_display_y1 = y1;
    s.v_display_y2 = y2;
    const bool non_empty = y1 < y2;
    // A remembered height of 0 means none has been seen yet. Going from 240 lines to y1 = 16, y2 =
    // 240 gives 224 and starts the hold.
    if (s.display_depth && s.s_d24_prev_disp_h != 0 && (!non_empty || s.s_d24_prev_disp_h != y2 - y1)) {
        s.s_d24_upload_x1 = 0;
        s.s_d24_present_hold = 3;
    }
    // An empty range leaves the remembered height alone, so returning to the same height does not
    // start the hold again.
    if (non_empty) s.s_d24_prev_disp_h = y2 - y1;
}

static void gp1_set_display_mode(uint32_t word) {
    GpuState& s = g_gpu;
    s.hres1 = int32_t(word & 3);
    s.vres = int32_t((word >> 2) & 1);
    s.video_mode = int32_t((word >> 3) & 1);
    const int32_t depth = int32_t((word >> 4) & 1);
    // Compared before the new depth is stored; afterwards a change could not be seen.
    if (depth != s.display_depth) s.s_d24_upload_x1 = 0;
    s.display_depth = depth;
    s.vertical_interlace = int32_t((word >> 5) & 1);
    if (!s.vertical_interlace) s.interlace_field = 0;
    s.hres2 = int32_t((word >> 6) & 1);
    s.reverse_flag = int32_t((word >> 7) & 1);
}

// Queries only fill the latch, which a later GPUREAD returns; indices not listed leave it
// unchanged.
static void gp1_info_query(uint32_t index) {
    GpuState& s = g_gpu;
    switch (index) {
        case 2:
            s.gpuread_latch = uint32_t(s.texture_window_value);
            break;
        case 3:
            // Packed as in E3: top 8 and left 4 give 0x2004.
            s.gpuread_latch = uint32_t(s.draw_area_top) << 10 | uint32_t(s.draw_area_left);
            break;
        case 4:
            s.gpuread_latch = uint32_t(s.draw_area_bottom) << 10 | uint32_t(s.draw_area_right);
            break;
        case 5:
            // The masks cut negative offsets back to 11 bits, so x = 2, y = -1 gives 0x3FF802 and
            // the sign of y does not spill upwards.
            s.gpuread_latch = ((uint32_t(s.draw_offset_y) << 11) & 0x3FF800) | (uint32_t(s.draw_offset_x) & 0x7FF);
            break;
        case 7:
            s.gpuread_latch = 2;  // GPU version
            break;
        case 8:
            s.gpuread_latch = 0;
            break;
        default:
            break;
    }
}

void gpu_write_gp1(uint32_t word) {
    GpuState& s = g_gpu;
    // The top two bits are ignored, so 0x45 acts as command 05.
    const uint32_t command = (word >> 24) & 0x3F;
    switch (command) {
        case 0x00:
            gpu_reset_state(0);
            return;
        case 0x01:
            // Abandons a partly collected command, polyline or upload; pixels already stored stay
            // in VRAM, and the next GP0 word is taken as a command.
            s.gp0_state = GP0_IDLE;
            s.gp0_words_collected = 0;
            s.gp0_words_needed = 0;
            s.vram_write_remaining = 0;
            return;
        case 0x02:
            s.irq1_flag = 0;
            return;
        case 0x03:
            gp1_set_display_disabled(word);
            return;
        case 0x04:
            s.dma_direction = int32_t(word & 3);
            return;
        case 0x05:
            s.display_area_x = int32_t(word & 0x3FF);
            s.display_area_y = int32_t((word >> 10) & 0x1FF);
            ws_fb_note(s.display_area_x);
            return;
        case 0x06:
            s.h_display_x1 = int32_t(word & 0xFFF);
            s.h_display_x2 = int32_t((word >> 12) & 0xFFF);
            return;
        case 0x07:
            gp1_set_vertical_range(word);
            return;
        case 0x08:
            gp1_set_display_mode(word);
            return;
        default:
            break;
    }
    if (command >= 0x10 && command <= 0x1F) {
        gp1_info_query(word & 0x0F);
        return;
    }
    gpu_fatal("GPU GP1 unknown command 0x%02X (word 0x%08X)", command, word);
}

/* GPUSTAT and GPUREAD */

static uint32_t gpustat_compose(void) {
    const GpuState& s = g_gpu;
    const uint32_t dma = uint32_t(s.dma_direction) & 3;
    // Bit 13 shows the field only while vertical interlace is on; the console reads 1 otherwise.
    const uint32_t field_bit = s.vertical_interlace ? uint32_t(s.interlace_field & 1) : 1u;
    // Bits 26 and 28 are constant ones, and bit 25 is set for any non-zero DMA direction. With
    // every field zero the result is 0x14002000.
    return uint32_t(s.texpage_x & 15) | uint32_t(s.texpage_y & 1) << 4 | uint32_t(s.semi_transparency & 3) << 5 |
           uint32_t(s.texpage_colors & 3) << 7 | uint32_t(s.dither_enabled & 1) << 9 |
           uint32_t(s.draw_to_display & 1) << 10 | uint32_t(s.set_mask_bit & 1) << 11 |
           uint32_t(s.check_mask_bit & 1) << 12 | field_bit << 13 |
           uint32_t(s.reverse_flag & 1) << 14 | uint32_t(s.texture_disable & 1) << 15 | uint32_t(s.hres2 & 1) << 16 |
           uint32_t(s.hres1 & 3) << 17 | uint32_t(s.vres & 1) << 19 | uint32_t(s.video_mode & 1) << 20 |
           uint32_t(s.display_depth & 1) << 21 | uint32_t(s.vertical_interlace & 1) << 22 |
           uint32_t(s.display_disabled & 1) << 23 | uint32_t(s.irq1_flag & 1) << 24 | uint32_t(dma != 0) << 25 |
           1u << 26 | uint32_t(s.vram_read_active & 1) << 27 | 1u << 28 | dma << 29 | uint32_t(s.lcf & 1) << 31;
}

// A game that polls GPUSTAT for the field bit 1000 times within one frame is spinning on a
// VBlank; with PSX_POLLHACK_VBLANK it gets one.
static void gpustat_poll_hack(void) {
    GpuState& s = g_gpu;
    // The first 999 reads only count; the 1000th falls through and starts over, even when the
    // switch is off.
    if (s.gpustat_poll_count + 1 < int32_t(GPUSTAT_POLL_HACK_READS)) {
        ++s.gpustat_poll_count;
        return;
    }
    s.gpustat_poll_count = 0;
    if (!env_switch_on(EnvSwitchId::PSX_POLLHACK_VBLANK)) return;
    s.lcf ^= 1;
    ++g_pollhack_vblank_count;
    psx_irq_raise(IRQ_VBLANK, 0);
    event_ring_record_aux(EVENT_DEQ, 16, 0xFFFFFFFF);
}

uint32_t gpu_read_gpustat(void) {
    // Runs before the word is composed, so the read that trips it already shows the flipped bit
    // 31.
    gpustat_poll_hack();
    return gpustat_compose();
}

// Stepping past the last pixel clears vram_read_active, which the caller tests between the two
// halves of a word.
static uint16_t gpuread_next_pixel(void) {
    GpuState& s = g_gpu;
    const int x = int((uint32_t(s.vram_read_x) + s.vram_read_col) & 1023);
    const int y = int((uint32_t(s.vram_read_y) + s.vram_read_row) & 511);
    const uint16_t pixel = gr_vram_read(x, y);
    if (++s.vram_read_col >= s.vram_read_w) {
        s.vram_read_col = 0;
        if (++s.vram_read_row >= s.vram_read_h) s.vram_read_active = 0;
    }
    return pixel;
}

uint32_t gpu_read_gpuread(void) {
    GpuState& s = g_gpu;
    if (!s.vram_read_active) return s.gpuread_latch;
    uint32_t word = gpuread_next_pixel();
    // An odd pixel count leaves the high half of the last word 0: a 3 x 1 read takes two words.
    if (s.vram_read_active) word |= uint32_t(gpuread_next_pixel()) << 16;
    gpu_c0_history_note_word(word, !s.vram_read_active);
    // Once the transfer is over, further reads repeat this last word until a query replaces it.
    s.gpuread_latch = word;
    return word;
}
