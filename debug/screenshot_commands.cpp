// Screenshot commands: the displayed picture (at console resolution, at the renderer's internal
// scale, widened for native-wide presentation), a whole wide surface and a fixed VRAM window,
// each written as a PNG at the path the client names (relative to the working directory, never
// above it).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_client_file.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/png_encode.h"
#include "debug/video_commands.h"
#include "debug/video_hooks.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/ws_config.h"

// Answers screenshot commands by settling the output path, bringing the picture into a heap
// buffer, writing it as a PNG and replying with JSON. Helpers that fail have already sent the
// error reply, so a command that gets a failure code from them just frees its buffer and returns;
// a second reply would answer the same id twice. Pictures read pixel by pixel go directly to
// write_png, while those the renderer delivers as 32-bit pixels pass through write_xrgb_png first.
// The hook table is the one piece of state kept between commands.
enum : int {
    SHOT_PATH_CAP = 512,
    WIDE_FULL_MAX_PIXELS = 4194304,
    DUMP_BUFFER_WIDTH = 512,
    DUMP_BUFFER_HEIGHT = 240,
};

// Null until a table is installed. The pointer is kept rather than a copy, so the table must
// outlive its use here.
static const DebugVideoHooks* s_video_hooks;

void debug_video_hooks_install(const DebugVideoHooks* hooks) { s_video_hooks = hooks; }
const DebugVideoHooks* debug_video_hooks(void) { return s_video_hooks; }
// Does nothing when there is no table or the table lacks this entry, so callers need not test for
// a renderer.
void debug_video_sync_gl(void) {
    if (s_video_hooks && s_video_hooks->gl_sync_cpu) s_video_hooks->gl_sync_cpu();
}
void debug_video_sync_all(void) {
    debug_video_sync_gl();
    if (s_video_hooks && s_video_hooks->vk_sync_cpu) s_video_hooks->vk_sync_cpu();
}

// The text goes into the JSON string unescaped, so it must hold no quotes or backslashes; the
// callers here pass literals.
static void fail(int id, const char* text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text); }

// The client's path or the command's own name; 0 after refusing a path outside the working
// directory.
static int read_path(int id, const char* req, char path[SHOT_PATH_CAP], const char* fallback) {
    char why[DEBUG_CLIENT_WHY_CAP];
    const int given = debug_client_path_arg(req, "path", path, SHOT_PATH_CAP, why);
    // Zero means the client named no path. The fallback then passes through the same check as a
    // client's path, while a negative result skips the check and goes straight to the refusal.
    if (given == 0) std::snprintf(path, SHOT_PATH_CAP, "%s", fallback);
    if (given >= 0 && debug_client_path_check(path, why) == 0) return 1;
    debug_client_file_fail(id, "error", "cannot open file", why);
    return 0;
}

// Writes the picture; 0 ok, else the failure already answered. A failed write (a full disk)
// fails the command rather than report a cut file as a screenshot.
static int write_png(int id, const char* path, const uint8_t* rgb, int w, int h) {
    char why[DEBUG_CLIENT_WHY_CAP];
    FILE* file = debug_client_file_create(path, why);
    if (file == nullptr) {
        debug_client_file_fail(id, "error", "cannot open file", why);
        return -1;
    }
    const int ok = png_write_rgb(file, rgb, uint32_t(w), uint32_t(h));
    if (!ok) {
        debug_client_file_discard(file);  // a picture cut short never replaces the old file
        fail(id, "png encode failed");
        return -1;
    }
    // Closing can fail too, so success is reported after it and not after the last write. The
    // comma operator sends the reply and then makes the function return -1.
    if (debug_client_file_close(file, path, why) != 0) return debug_client_file_fail(id, "error", "png encode failed", why), -1;
    return 0;
}

static void reply_shot(int id, const char* path, int w, int h) {
    // The path may come from the client, so quotes or backslashes in it would break the reply if
    // it were not escaped.
    char escaped[1024];
    json_escape_string(escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, escaped, w, h);
}

static bool display_off(const GpuDisplayInfo& info) { return info.disabled || info.width <= 0 || info.height <= 0; }

// 0x00RRGGBB pixels written as a PNG of packed RGB bytes, converted into a picture of its own: a
// byte store may alias the pixels, so converting over them would change pixels not yet read.
static int write_xrgb_png(int id, const char* path, const uint32_t* px, int w, int h) {
    const size_t count = size_t(w) * size_t(h);
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(count * 3));
    if (rgb == nullptr) {
        fail(id, "alloc failed");
        return -1;
    }
    // The red byte comes from bits 16 to 23 and the top byte is dropped: 0x00FF8040 is stored as
    // FF 80 40.
    for (size_t i = 0; i < count; i++) {
        const uint32_t p = px[i];
        rgb[3 * i] = uint8_t(p >> 16);
        rgb[3 * i + 1] = uint8_t(p >> 8);
        rgb[3 * i + 2] = uint8_t(p);
    }
    const int rc = write_png(id, path, rgb, w, h);
    std::free(rgb);
    return rc;
}

static void shot_file(int id, const char* req, const char* fallback) {
    char path[SHOT_PATH_CAP];
    if (!read_path(id, req, path, fallback)) return;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (display_off(info)) return fail(id, "display disabled");
    if (!info.depth24) debug_video_sync_all();
    // The clamped size is used for the allocation, the loop and the reply alike, so the three must
    // keep using w and h and not the values in info.
    const int w = info.width < int(GPU_DISPLAY_MAX_WIDTH) ? info.width : int(GPU_DISPLAY_MAX_WIDTH);
    const int h = info.height < int(GPU_DISPLAY_MAX_HEIGHT) ? info.height : int(GPU_DISPLAY_MAX_HEIGHT);
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 3));
    if (rgb == nullptr) return fail(id, "alloc failed");
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Rows are packed without padding, as the PNG writer expects: at w = 320, pixel (2, 1)
            // starts at byte (320 + 2) * 3 = 966.
            uint8_t* p = rgb + (size_t(y) * w + x) * 3;
            gpu_display_pixel_rgb(&info, x, y, &p[0], &p[1], &p[2]);
        }
    const int rc = write_png(id, path, rgb, w, h);
    std::free(rgb);
    if (rc == 0) reply_shot(id, path, w, h);
}

void cmd_screenshot_file(int id, const char* req) { shot_file(id, req, "psx_screenshot.png"); }

void cmd_screenshot_hires(int id, const char* req) {
    char path[SHOT_PATH_CAP];
    if (!read_path(id, req, path, "psx_screenshot_hires.png")) return;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (display_off(info)) return fail(id, "display disabled");
    if (info.depth24) return fail(id, "24bpp scanout (unsupported)");
    int scale = gr_scale();
    if (scale < 1) scale = 1;
    const int w = info.width < int(GPU_DISPLAY_MAX_WIDTH) ? info.width : int(GPU_DISPLAY_MAX_WIDTH);
    const int h = info.height < int(GPU_DISPLAY_MAX_HEIGHT) ? info.height : int(GPU_DISPLAY_MAX_HEIGHT);
    // The buffer is sized for the scaled picture: 320 x 240 at scale 2 is 640 x 480, or 307,200
    // pixels of 4 bytes.
    const size_t count = size_t(scale) * w * scale * h;
    uint32_t* px = static_cast<uint32_t*>(std::malloc(count * 4));
    if (px == nullptr) return fail(id, "alloc failed");
    int out_w = scale * w, out_h = scale * h;
    // When the scaled picture is refused, the console-resolution one is drawn into the same buffer
    // with its own shorter row pitch of 4 * w bytes. It fits because scale is at least 1, and the
    // reply then reports scale 1 with the smaller size.
    if (!gr_render_display_hires(px, 4 * scale * w, info.x, info.y, w, h)) {
        if (!gr_render_display(px, 4 * w, info.x, info.y, w, h)) {
            std::free(px);
            return fail(id, "no display surface");
        }
        scale = 1;
        out_w = w;
        out_h = h;
    }
    const int rc = write_xrgb_png(id, path, px, out_w, out_h);
    std::free(px);
    if (rc != 0) return;
    char escaped[1024];
    json_escape_string(escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id, escaped,
                          out_w, out_h, scale);
}

static void wide_shot(int id, const char* req, const char* fallback) {
    char path[SHOT_PATH_CAP];
    if (!read_path(id, req, path, fallback)) return;
    debug_video_sync_gl();
    if (!gr_wide_supported()) return fail(id, "active backend has no wide compositor");
    // The extra columns count console pixels, so they are added before scaling; zero or less means
    // there is no widened picture to take.
    const int extra = ws_nw_extra();
    if (extra <= 0) return fail(id, "native-wide not engaged (extra=0; need a wide game frame)");
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (display_off(info)) return fail(id, "display disabled");
    int scale = gr_scale();
    if (scale < 1) scale = 1;
    // With width 320, extra 106, height 240 and scale 2 the picture is 2 * 426 = 852 by 480
    // pixels.
    const int W = scale * (info.width + extra), H = scale * info.height;
    uint32_t* px = static_cast<uint32_t*>(std::malloc(size_t(W) * H * 4));
    if (px == nullptr) return fail(id, "alloc failed");
    if (gr_render_wide_display(px, 4 * W, info.x, info.y, info.height) < 1) {
        std::free(px);
        return fail(id, "no wide surface for displayed buffer");
    }
    const int rc = write_xrgb_png(id, path, px, W, H);
    std::free(px);
    if (rc == 0) reply_shot(id, path, W, H);
}

void cmd_wide_shot(int id, const char* req) { wide_shot(id, req, "psx_wide.png"); }

// Native-wide presentation on a renderer with wide surfaces makes the widened picture the
// screenshot; otherwise the console-resolution one. A given path is used either way.
void cmd_screenshot(int id, const char* req) {
    // The choice is made once. If wide_shot then fails, its error is the answer and the
    // console-resolution picture is not tried instead.
    if (gr_wide_supported() && ws_nw_extra() > 0)
        wide_shot(id, req, "psx_wide.png");
    else
        shot_file(id, req, "psx_screenshot.png");
}

void cmd_wide_full(int id, const char* req) {
    const int base_x = json_get_int(req, "base_x", 0);
    char path[SHOT_PATH_CAP];
    if (!read_path(id, req, path, "psx_wide_full.png")) return;
    debug_video_sync_gl();
    // The surface's size is known only after the dump, so the buffer is taken at the full limit:
    // 4,194,304 pixels of 4 bytes, or 16 MiB.
    uint32_t* px = static_cast<uint32_t*>(std::malloc(size_t(WIDE_FULL_MAX_PIXELS) * 4));
    if (px == nullptr) return fail(id, "alloc failed");
    int w = 0, h = 0;
    // The reported size is checked again before it drives the conversion, with the product taken
    // in 64 bits so that it cannot wrap past the limit. A 2048 x 2048 surface just fits.
    if (gr_wide_dump_full(px, WIDE_FULL_MAX_PIXELS, &w, &h, base_x) <= 0 || w <= 0 || h <= 0 ||
        int64_t(w) * h > WIDE_FULL_MAX_PIXELS) {
        std::free(px);
        return fail(id, "no wide surface (SW backend? native-wide engaged?)");
    }
    const int rc = write_xrgb_png(id, path, px, w, h);
    std::free(px);
    if (rc == 0) reply_shot(id, path, w, h);
}

// A 512 x 240 VRAM window from row y, read as a 15-bit display; rows wrap past 511.
void cmd_dump_buffer(int id, const char* req) {
    const int y0 = json_get_int(req, "y", 0);
    char path[SHOT_PATH_CAP];
    if (!read_path(id, req, path, "psx_buffer.png")) return;
    debug_video_sync_all();
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(DUMP_BUFFER_WIDTH * DUMP_BUFFER_HEIGHT * 3));
    if (rgb == nullptr) return fail(id, "alloc failed");
    for (int y = 0; y < DUMP_BUFFER_HEIGHT; y++) {
        // Each row is described as a display of its own, one line high, so the wrap is applied per
        // row. The unsigned sum makes a negative start wrap as well: y = -1 reads row 511 first
        // and then row 0.
        const GpuDisplayInfo row{0, int32_t((uint32_t(y0) + uint32_t(y)) & (GPU_VRAM_HEIGHT - 1)), DUMP_BUFFER_WIDTH, 1, 0, 0};
        for (int x = 0; x < DUMP_BUFFER_WIDTH; x++) {
            uint8_t* p = rgb + (size_t(y) * DUMP_BUFFER_WIDTH + x) * 3;
            gpu_display_pixel_rgb(&row, x, 0, &p[0], &p[1], &p[2]);
        }
    }
    const int rc = write_png(id, path, rgb, DUMP_BUFFER_WIDTH, DUMP_BUFFER_HEIGHT);
    std::free(rgb);
    if (rc != 0) return;
    char escaped[1024];
    json_escape_string(escaped, path);
    // The reply repeats y as the client gave it, not the wrapped row.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, escaped, y0);
}
