// Commands over the frame history, snapshots and fingerprints, the display ring and frame
// recording. They read what frame_history and the recording hooks keep and never change a record.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/frame_count.h"
#include "base/text_append.h"
#include "debug/debug_client_file.h"
#include "debug/debug_hex_arg.h"
#include "debug/debug_hooks.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/frame_history.h"
#include "debug/png_encode.h"
#include "debug/video_commands.h"

// Answers debug client requests by looking up ring records and formatting them as JSON replies
// that carry the request's id. A handler reads its arguments from the raw request text, answers
// the first bad one with an error and stops, then formats what it found. Small replies are built
// on the stack, and long lists in a heap buffer sized from the clamped entry count and freed after
// the send. The two picture exports share ring_frame for their checks and write to a file the
// client names, so only the path and sizes travel back. cmd_set_snapshot and cmd_record_frame are
// the ones that change state, and what they set affects later recording.
enum : int {
    FRAME_RANGE_MAX = 200,  // frames per frame_range / frame_timeseries request, exclusive
    FRAME_RANGE_BYTES = 256 * FRAME_RANGE_MAX,
    FRAME_SERIES_BYTES = 320 * FRAME_RANGE_MAX,
    PATH_CAP = 512,
    HEX_ADDR_CAP = 32,
    RECORD_DUMP_DEFAULT = 1500,
    RECORD_DUMP_MAX = 4000,
};

// The text goes into the JSON string without escaping, so pass fixed messages free of quotes and
// backslashes. Messages with client-dependent detail go through debug_client_file_fail instead.
static void fail(int id, const char* text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text); }

static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The held record of frame f whose frame number is f; null otherwise.
static const FrameHistoryRecord* matching_record(uint64_t f) {
    const FrameHistoryRecord* r = frame_history_slot(f);
    // The number must be compared because the history count can move on without a record being
    // written, which leaves an older frame's data in the slot.
    return r != nullptr && r->frame == uint32_t(f) ? r : nullptr;
}

void cmd_frame(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}

void cmd_history(int id, const char*) {
    // With a count of 40,000 the oldest is 4,000 and the newest 39,999. An empty history reports 0
    // for both, the same as a history holding just frame 0, so a client has to look at count to
    // tell them apart.
    const uint64_t count = frame_history_count();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          (unsigned long long)count,
                          (unsigned long long)(count > FRAME_HISTORY_SIZE ? count - FRAME_HISTORY_SIZE : 0),
                          (unsigned long long)(count ? count - 1 : 0));
}

void cmd_get_frame(int id, const char* req) {
    // The default of -1 lets one test catch both an absent number and a negative one.
    const int frame = json_get_int(req, "frame", -1);
    if (frame < 0) return fail(id, "missing frame");
    const FrameHistoryRecord* r = frame_history_slot(uint64_t(frame));
    if (r == nullptr) return fail(id, "frame not in buffer");
    // Kept apart from the error above: here the frame lies in the held range, but its slot carries
    // another frame's data.
    if (r->frame != uint32_t(frame)) return fail(id, "frame record mismatch");
    char text[2048];
    size_t n = text_appendf(
        text, sizeof text, 0,
        "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
        "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"display\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"disabled\":%u},\"pad_buttons\":\"0x%04X\","
        "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
        "\"last_func\":\"%s\",\"gpr\":[",
        id, r->frame, r->verify, r->diff_count, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, r->disp_x, r->disp_y,
        r->disp_w, r->disp_h, r->disp_disabled, r->pad, r->sio_stat, r->sio_ctrl, r->dispatch_count,
        (unsigned long long)r->total, r->last_func);
    // n carries the write position from call to call, so each append continues where the last one
    // ended.
    for (int i = 0; i < 32; i++) n = text_appendf(text, sizeof text, n, "%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
    text_appendf(text, sizeof text, n, "]}");
    debug_server_send_line(text);
}

// start/end of frame_range and frame_timeseries; 0 after answering a failure. 64-bit, so that a
// window ending at the largest int does not overflow the loop over it.
static int read_frame_window(int id, const char* req, int64_t* start, int64_t* end) {
    long long first = 0, last = 0;
    // The || stops at the first bad argument, so a request with both wrong still gets a single
    // error reply.
    if (!debug_read_ranged(id, req, "start", 0, INT32_MAX, &first) ||
        !debug_read_ranged(id, req, "end", 0, INT32_MAX, &last))
        return 0;
    *start = first;
    *end = last;
    // The limit itself is refused: 0 to 198 is 199 frames and passes, 0 to 199 is 200 and fails.
    // An end before the start passes too, since 10 to 5 gives -4, and the loop over it then yields
    // an empty list.
    if (*end - *start + 1 >= FRAME_RANGE_MAX) {
        fail(id, "max 200 frames per request");
        return 0;
    }
    return 1;
}

// Shared body of the two window commands. Both give one entry per requested frame, in order, so a
// client can find a frame by its position. A frame without a matching record becomes null in the
// series form and an object with available false in the other.
static void frame_window(int id, const char* req, bool series) {
    int64_t start, end;
    if (!read_frame_window(id, req, &start, &end)) return;
    // Both sizes are fixed for the largest window, at 320 or 256 bytes a frame, so the buffer does
    // not depend on the request. A new field in an entry has to stay within that allowance.
    const size_t size = series ? FRAME_SERIES_BYTES : FRAME_RANGE_BYTES;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return fail(id, "alloc failed");
    size_t n = text_appendf(text, size, 0, "{\"id\":%d,\"ok\":true,\"%s\":[", id, series ? "ts" : "frames");
    for (int64_t f = start; f <= end; f++) {
        const char* comma = f > start ? "," : "";
        const FrameHistoryRecord* r = matching_record(uint64_t(f));
        if (r == nullptr)
            n = series ? text_appendf(text, size, n, "%snull", comma)
                       : text_appendf(text, size, n, "%s{\"frame\":%lld,\"available\":false}", comma, (long long)f);
        else if (series)
            n = text_appendf(text, size, n,
                             "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\","
                             "\"pad\":\"0x%04X\",\"dc\":%u}",
                             comma, r->frame, r->verify, r->sr, r->i_stat, r->i_mask, r->pad, r->dispatch_count);
        else
            n = text_appendf(text, size, n,
                             "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                             comma, r->frame, r->verify, r->sr, r->i_stat, r->pad);
    }
    text_appendf(text, size, n, "]}");
    debug_server_send_line(text);
    std::free(text);
}

void cmd_frame_range(int id, const char* req) { frame_window(id, req, false); }
void cmd_frame_timeseries(int id, const char* req) { frame_window(id, req, true); }

void cmd_first_failure(int id, const char*) {
    const uint64_t count = frame_history_count();
    // The scan starts at the oldest frame still held, for example 4,000 when the count is 40,000,
    // so the answer is the earliest failure in the history and not necessarily the earliest of the
    // run.
    const uint64_t oldest = count > FRAME_HISTORY_SIZE ? count - FRAME_HISTORY_SIZE : 0;
    for (uint64_t f = oldest; f < count; f++) {
        const FrameHistoryRecord* r = matching_record(f);
        // Only 0 is a failure. Unverified frames carry -1 and are passed over, so a run without
        // verification reports no failures.
        if (r != nullptr && r->verify == 0) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                                  r->diff_count);
            return;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void cmd_set_snapshot(int id, const char* req) {
    const int slot = json_get_int(req, "slot", -1);
    // The cast turns -1, whether given or defaulted, into 4,294,967,295, so one comparison refuses
    // negative and too large slots alike.
    if (uint32_t(slot) >= FRAME_SNAPSHOT_SLOTS) return fail(id, "invalid slot (0-3)");
    uint32_t addr = 0;
    if (!json_get_hex_text(req, "addr", HEX_ADDR_CAP, &addr)) return fail(id, "missing addr");
    // The address applies to later recordings. Records already held keep the snap_addr they were
    // made with, which is why cmd_read_frame_ram looks there and not at the current slot setting.
    frame_snapshot_set(uint32_t(slot), addr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void cmd_get_snapshots(int id, const char*) {
    char text[512];
    size_t n = text_appendf(text, sizeof text, 0, "{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
    // All the slots are listed, inactive ones included, so a client can see which are free.
    for (uint32_t k = 0; k < FRAME_SNAPSHOT_SLOTS; k++)
        n = text_appendf(text, sizeof text, n, "%s{\"slot\":%u,\"addr\":\"0x%08X\",\"active\":%d}", k ? "," : "", k,
                         frame_snapshot_addr(k), frame_snapshot_active(k));
    text_appendf(text, sizeof text, n, "]}");
    debug_server_send_line(text);
}

void cmd_read_frame_ram(int id, const char* req) {
    const int frame = json_get_int(req, "frame", -1);
    if (frame < 0) return fail(id, "missing frame");
    if (!frame_history_exists()) return fail(id, "ring buffer not allocated");
    uint32_t addr = 0;
    if (!json_get_hex_text(req, "addr", HEX_ADDR_CAP, &addr)) return fail(id, "missing addr");
    // A length outside 1 to 128 is clamped rather than refused, and the reply's len tells how many
    // bytes were really read.
    const int len = clamp(json_get_int(req, "len", 1), 1, int(FRAME_SNAPSHOT_BYTES));
    const FrameHistoryRecord* r = frame_history_slot(uint64_t(frame));
    if (r == nullptr) return fail(id, "frame not in buffer");
    for (uint32_t k = 0; k < FRAME_SNAPSHOT_SLOTS; k++) {
        const uint32_t d = r->snap_addr[k];
        // The whole requested range must lie inside one snapshot; a read is never joined from two.
        // With a snapshot at 0x80010000, address 0x80010070 and length 16 end exactly at its edge
        // and pass, while length 17 does not. A snapshot address of 0 counts as an empty slot. The
        // sums are 64-bit so that a range near the top of the address space cannot wrap round and
        // seem to fit. Addresses are compared as plain numbers, so use the same form that was
        // given to set_snapshot.
        if (d == 0 || d > addr || uint64_t(addr) + uint32_t(len) > uint64_t(d) + FRAME_SNAPSHOT_BYTES) continue;
        char hex[2 * FRAME_SNAPSHOT_BYTES + 1];
        // Each call writes two digits and a terminator, which the next pair overwrites. The size
        // of 3 leaves room for both.
        for (int i = 0; i < len; i++) std::snprintf(hex + 2 * i, 3, "%02x", r->snap[k][addr - d + uint32_t(i)]);
        hex[2 * len] = '\0';
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id,
                              frame, addr, len, hex);
        return;
    }
    fail(id, "address not in any snapshot region for this frame");
}

void cmd_frame_fingerprint(int id, const char* req) {
    const int count = clamp(json_get_int(req, "count", 1024), 1, int(FINGERPRINT_RING_SIZE));
    // A negative bound, which is also the default, leaves that side of the frame filter open.
    const int lo = json_get_int(req, "frame_lo", -1);
    const int hi = json_get_int(req, "frame_hi", -1);
    const uint64_t total = fingerprint_total();
    const uint32_t available = total < FINGERPRINT_RING_SIZE ? uint32_t(total) : FINGERPRINT_RING_SIZE;
    // Until the ring has filled, the oldest record is at index 0. After that it is at the head,
    // the next slot to be overwritten.
    const uint32_t oldest = total < FINGERPRINT_RING_SIZE ? 0 : fingerprint_head();
    // The size follows the clamped count, not the number of matches: the default 1,024 entries
    // take 224 * 1,024 + 512 = 229,888 bytes.
    const size_t size = size_t(224) * uint32_t(count) + 512;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return fail(id, "oom");
    size_t n = text_appendf(text, size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                            (unsigned long long)total, available);
    int emitted = 0;
    // Goes from oldest to newest and stops after count matches, so a request without bounds gets
    // the oldest entries. To reach recent ones, give frame_lo or a larger count.
    for (uint32_t i = 0; i < available && emitted < count; i++) {
        // The index may run past the end of the ring because fingerprint_at wraps it: with the
        // head at 10, i = 32,760 gives 32,770, which is slot 2.
        const FingerprintRecord* r = fingerprint_at(oldest + i);
        // The bound is known to be non-negative here, so the unsigned comparison is exact.
        if (lo >= 0 && r->frame < uint32_t(lo)) continue;
        if (hi >= 0 && r->frame > uint32_t(hi)) continue;
        n = text_appendf(text, size, n,
                         "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"mmio\":\"0x%016llx\","
                         "\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"cyc\":%llu}",
                         emitted ? "," : "", r->frame, (unsigned long long)r->wr_hash, (unsigned long long)r->pc_hash,
                         (unsigned long long)r->write_count, (unsigned long long)r->mmio_hash,
                         (unsigned long long)r->mmio_count, (unsigned long long)r->sp_hash,
                         (unsigned long long)r->sp_count, (unsigned long long)r->cycle);
        emitted++;
    }
    text_appendf(text, size, n, "]}\n");
    debug_server_send_line(text);
    std::free(text);
}

/* ------------------------------------------------------------------ display ring */

void cmd_display_ring_stats(int id, const char*) {
    uint32_t valid = 0, oldest = 0, newest = 0;
    // The started test comes first in the condition because display_ring_slot gives null for a
    // ring that was never started, and the body dereferences it.
    for (uint32_t i = 0; display_ring_started() && i < DISPLAY_RING_SLOTS; i++) {
        const DisplayRingSlot* s = display_ring_slot(i);
        if (!s->valid) continue;
        // The first valid slot seeds both values. Without the valid == 0 test, oldest would keep
        // its initial 0.
        if (valid == 0 || s->frame < oldest) oldest = s->frame;
        if (valid == 0 || s->frame > newest) newest = s->frame;
        valid++;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%u,\"valid\":%u,\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, DISPLAY_RING_SLOTS, valid, oldest, newest);
}

// The slot holding frame (after the shared checks); null after answering a failure.
static const DisplayRingSlot* ring_frame(int id, const char* req, char path[PATH_CAP], int* frame) {
    *frame = json_get_int(req, "frame", -1);
    // The request is checked before the ring, so a bad path is reported even when the frame is not
    // held. Neither check reads a slot.
    if (*frame < 0) {
        fail(id, "missing frame");
        return nullptr;
    }
    char why[DEBUG_CLIENT_WHY_CAP];
    // Zero means the argument is absent, and a negative result means it was given but refused,
    // with the reason in why.
    const int given = debug_client_path_arg(req, "path", path, PATH_CAP, why);
    if (given == 0) {
        fail(id, "missing path");
        return nullptr;
    }
    if (given < 0) {
        debug_client_file_fail(id, "error", "cannot open file", why);
        return nullptr;
    }
    if (debug_client_path_check(path, why) != 0) {
        debug_client_file_fail(id, "error", "cannot open file", why);
        return nullptr;
    }
    // Must stay ahead of the slot lookup, which returns null until the ring has started.
    if (!display_ring_started()) {
        fail(id, "display ring not started");
        return nullptr;
    }
    const DisplayRingSlot* s = display_ring_slot(uint32_t(*frame));
    // Frames 64 apart share a slot: 100 and 164 both map to 36. The stored number shows which one
    // is there now.
    if (!s->valid || s->frame != uint32_t(*frame)) {
        fail(id, "frame not in display ring");
        return nullptr;
    }
    return s;
}

// 15-bit to 8-bit RGB: each channel's five bits moved to the top, bit 15 ignored, no colour model.
static void bgr15_to_rgb(const uint16_t* px, uint32_t count, uint8_t* rgb) {
    // Red comes from the low five bits, then green, then blue. The low three bits of each result
    // stay zero, so full intensity is 31 << 3 = 248, not 255: 0x7FFF becomes 248, 248, 248 and
    // 0x001F becomes 248, 0, 0.
    for (uint32_t i = 0; i < count; i++) {
        const uint16_t p = px[i];
        rgb[3 * i] = uint8_t((p & 31) << 3);
        rgb[3 * i + 1] = uint8_t(((p >> 5) & 31) << 3);
        rgb[3 * i + 2] = uint8_t(((p >> 10) & 31) << 3);
    }
}

void cmd_display_ring_get(int id, const char* req) {
    char path[PATH_CAP];
    int frame = 0;
    const DisplayRingSlot* s = ring_frame(id, req, path, &frame);
    if (s == nullptr) return;
    // The pixels are read as 15-bit words below, which would be wrong for a 24-bit picture.
    // cmd_display_ring_aux has no such limit, as it copies raw VRAM.
    if (s->depth24) return fail(id, "frame is 24bpp scanout (unsupported)");
    const uint32_t count = uint32_t(s->width) * s->height;
    // The extra byte keeps the request above zero for an empty picture, since malloc(0) may return
    // null and would look like a failed allocation.
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(count) * 3 + 1));
    if (rgb == nullptr) return fail(id, "alloc failed");
    bgr15_to_rgb(s->pixels, count, rgb);
    char why[DEBUG_CLIENT_WHY_CAP];
    // Created only after the slot check and the conversion, so those failures leave the client's
    // path untouched.
    FILE* file = debug_client_file_create(path, why);
    if (file == nullptr) {
        std::free(rgb);
        return debug_client_file_fail(id, "error", "cannot open file", why);
    }
    // A write that fails (a full disk) fails the command rather than leave a cut picture behind
    // a success.
    const int ok = png_write_rgb(file, rgb, s->width, s->height);
    if (!ok) debug_client_file_discard(file);
    // A file that was written in full can still fail here, so success is reported only after the
    // close. After a discard there is nothing left to close.
    const int closed = ok ? debug_client_file_close(file, path, why) : 0;
    // Freed once, ahead of both failure returns, so neither of them leaks it.
    std::free(rgb);
    if (!ok) return fail(id, "png encode failed");
    if (closed != 0) return debug_client_file_fail(id, "error", "png encode failed", why);
    char escaped[1024];
    // A quote or backslash in the path would otherwise end or corrupt the JSON string of the
    // reply.
    json_escape_string(escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, frame,
                          escaped, s->width, s->height);
}

void cmd_display_ring_aux(int id, const char* req) {
    char path[PATH_CAP];
    int frame = 0;
    const DisplayRingSlot* s = ring_frame(id, req, path, &frame);
    if (s == nullptr) return;
    // VRAM words are little-endian on this host already. What did not reach the file fails the
    // command: a cut copy is not reported as written.
    char why[DEBUG_CLIENT_WHY_CAP];
    // Writes the whole 1024 x 512 copy, 1,048,576 bytes without a header, whatever the picture's
    // size or depth.
    if (debug_client_file_write(path, s->vram, sizeof(uint16_t) * DISPLAY_RING_VRAM_WORDS, why) != 0)
        return debug_client_file_fail(id, "error", "cannot write file", why);
    const size_t words = DISPLAY_RING_VRAM_WORDS;
    char escaped[1024];
    json_escape_string(escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%zu}", id, frame, escaped,
                          words);
}

/* ------------------------------------------------------------------ frame recording */

static const char* record_kind_name(uint8_t kind) {
    // The order is the numbering of the kind field, so entries must not be moved:
    // cmd_record_reads_dump picks its records by kind 3, the "mmior" entry here. A kind past the
    // end prints as "?".
    static const char* const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

void cmd_record_frame(int id, const char* req) {
    const int frame = json_get_int(req, "frame", -1);
    uint32_t lo = 0, hi = 0;
    // Arming takes the address range along with the frame, so the current range is read first and
    // handed back unchanged.
    debug_server_record_range(&lo, &hi);
    // An absent or negative frame is passed on as exactly -1.
    debug_server_record_arm(frame < 0 ? -1 : frame, lo, hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          (long long)debug_server_record_armed_frame(), (unsigned long long)s_frame_count);
}

void cmd_record_frame_dump(int id, const char* req) {
    // The offset counts raw records before the kind filter. To page through filtered output,
    // continue from the last returned i plus one, not from offset plus the number of entries.
    int offset = json_get_int(req, "offset", 0);
    if (offset < 0) offset = 0;
    const int count = clamp(json_get_int(req, "count", RECORD_DUMP_DEFAULT), 1, RECORD_DUMP_MAX);
    const int kind = json_get_int(req, "kind", -1);
    const uint32_t total = debug_server_record_count();
    // The largest request takes 160 * 4,000 + 512 = 640,512 bytes.
    const size_t size = size_t(160) * uint32_t(count) + 512;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return fail(id, "oom");
    size_t n = text_appendf(text, size, 0,
                            "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
                            id, (long long)debug_server_record_armed_frame(), total, debug_server_record_overflow(), offset);
    int written = 0;
    for (uint32_t i = uint32_t(offset); i < total && written < count; i++) {
        const PsxRecordEntry* e = debug_server_record_get(i);
        // The total in the reply still counts all kinds, so with a filter it can exceed the number
        // of entries a client will ever collect.
        if (kind >= 0 && e->kind != kind) continue;
        n = text_appendf(text, size, n,
                         "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                         "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                         written ? "," : "", i, record_kind_name(e->kind), e->address, e->value, e->pc, e->ra,
                         (unsigned long long)e->cycle);
        written++;
    }
    text_appendf(text, size, n, "]}\n");
    debug_server_send_line(text);
    std::free(text);
}

void cmd_record_reads_dump(int id, const char* req) {
    // Here the offset counts only the matching reads, unlike in cmd_record_frame_dump, so the next
    // page starts at offset plus the number of entries received.
    int offset = json_get_int(req, "offset", 0);
    if (offset < 0) offset = 0;
    const int count = clamp(json_get_int(req, "count", RECORD_DUMP_DEFAULT), 1, RECORD_DUMP_MAX);
    const uint32_t total = debug_server_record_count();
    const size_t size = size_t(112) * uint32_t(count) + 512;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return fail(id, "oom");
    size_t n = text_appendf(text, size, 0, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[",
                            id, (long long)debug_server_record_armed_frame(), total, offset);
    int seen = 0, written = 0;
    for (uint32_t i = 0; i < total && written < count; i++) {
        const PsxRecordEntry* e = debug_server_record_get(i);
        if (e->kind != 3) continue;
        // The counter moves on for each matching read, skipped or not: with offset 2, the reads
        // seen as 0 and 1 are dropped and the third is written.
        if (seen++ < offset) continue;
        n = text_appendf(text, size, n, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                         written ? "," : "", i, e->address, e->value, e->pc);
        written++;
    }
    text_appendf(text, size, n, "]}\n");
    debug_server_send_line(text);
    std::free(text);
}
