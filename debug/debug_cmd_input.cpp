// Scripted input, savestate, turbo, dirty-RAM break and game-option commands. The scripted input
// is read by the hooks a host calls once per pad sample (debug_hooks.h); the savestate requests
// go to the slot code, or through netplay on a session's host, and only queue: the check point
// performs them and savestate_status tells the outcome.
#include <cstdlib>
#include <cstring>

#include "audio_input/sio.h"
#include "base/frame_count.h"
#include "config/game_options.h"
#include "debug/debug_hooks.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/steer_commands.h"
#include "net/psx_netplay.h"
#include "state/savestate.h"

// Turns client requests into calls on the scripted-input, turbo and break state of the debug
// server, on the pad ports and on the savestate and option code, then replies with the outcome.
// Arguments are checked before anything is changed, and an error reply ends the command. Scripted
// input takes two forms: an override that press or set_input puts in place at once, and a route
// whose steps are appended while it is idle and then started. That state is kept by the called
// modules and not here, so the status commands read it back from them.
enum : int { AXIS_CENTRE = 0x80, OP_TEXT_CAP = 16, STATUS_JSON_CAP = 512, GAME_OPTIONS_JSON_CAP = 3072,
       GAME_OPTIONS_JSON_MAX = 1024 * 1024 };

/* ------------------------------------------------------------------ scripted input */

// The four axis keys: the override is on when any of them is 0 or more; a negative axis reads as
// the centre and one above 255 as 255.
static void apply_axes(const char* json) {
    // The key order is the layout of axes: lx lands at index 0 and ry at index 3.
    static const char* const kKeys[4] = {"lx", "ly", "rx", "ry"};
    uint8_t axes[4];
    int any = 0;
    for (int i = 0; i < 4; i++) {
        const int v = json_get_int(json, kKeys[i], -1);
        // One given axis turns the override on for all four: lx 0 alone yields 0x00, 0x80, 0x80,
        // 0x80.
        if (v >= 0) any = 1;
        axes[i] = uint8_t(v < 0 ? AXIS_CENTRE : v > 255 ? 255 : v);
    }
    // Called even when any is 0, so a request without axis keys hands over an off flag and does
    // not leave an earlier request's axes standing.
    debug_server_set_axis_override(any, axes);
}

void cmd_press(int id, const char* json) {
    const int buttons = json_get_int(json, "buttons", -1);
    // A missing key and a negative word get the same error; 0 is a valid button word and passes.
    if (buttons < 0) return debug_reply_error(id, "missing buttons");
    debug_server_set_input_override(buttons, json_get_int(json, "frames", 2));
    apply_axes(json);
    debug_reply_ok(id);
}

// Held until cleared.
void cmd_set_input(int id, const char* json) {
    int present = 0;
    // Presence is reported apart from the value, since 0 is itself a valid button word.
    const uint32_t buttons = json_get_hex(json, "buttons", 0, &present);
    if (!present) return debug_reply_error(id, "missing buttons");
    // Keeps the low 16 bits, so 0x1FFFF becomes 0xFFFF and the signed value handed on cannot be
    // negative. The frame count of 0 stands for no time limit.
    debug_server_set_input_override(int32_t(buttons & 0xFFFF), 0);
    apply_axes(json);
    debug_reply_ok(id);
}

void cmd_clear_input(int id, const char*) {
    debug_server_clear_input();
    debug_reply_ok(id);
}

void cmd_input_route_append(int id, const char* json) {
    const int frames = json_get_int(json, "frames", -1);
    const int buttons = json_get_int(json, "buttons", -1);
    PsxInputRouteStatus st{};
    debug_server_input_route_status(&st);
    // Steps can be added only while the route stands still, and this is settled before the
    // arguments are judged.
    if (st.active) return debug_reply_error(id, "input route is active");
    if (frames <= 0) return debug_reply_error(id, "frames must be positive");
    // The unsigned cast covers both ends with one test: the -1 of a missing key becomes 0xFFFFFFFF
    // and fails just as 0x10000 does.
    if (uint32_t(buttons) > 0xFFFFu) return debug_reply_error(id, "buttons must be a 16-bit pad word");
    const int steps = debug_server_input_route_append(frames, uint16_t(buttons));
    if (steps < 0) return debug_reply_error(id, "input route is full");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%d}", id, steps);
}

void cmd_input_route_start(int id, const char*) {
    const int steps = debug_server_input_route_start();
    if (steps < 0) return debug_reply_error(id, "input route is empty");
    // The frame counter is read after the start, so a client can line the route's steps up with
    // machine frames.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%d,\"start_frame\":%llu}", id, steps,
                          (unsigned long long)s_frame_count);
}

void cmd_input_route_stop(int id, const char*) {
    debug_server_input_route_stop();
    debug_reply_ok(id);
}

void cmd_input_route_clear(int id, const char*) {
    debug_server_input_route_clear();
    debug_reply_ok(id);
}

void cmd_input_route_status(int id, const char*) {
    PsxInputRouteStatus st{};
    debug_server_input_route_status(&st);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%d}", id,
                          st.active ? "true" : "false", st.steps, st.index, st.remaining);
}

static void append_pad_slot(DebugText* t, const char* key, int pad) {
    // The text added below begins with a comma, so the caller must already have printed a member
    // of the enclosing object. The sticks are preset so that defined bytes are printed whatever
    // the call fills in.
    uint8_t sticks[4] = {0, 0, 0, 0};
    sio_get_pad_sticks(pad, sticks);
    const int buttons = sio_get_pad_buttons_slot(pad);
    debug_text_printf(t, ",\"%s\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"sticks\":[%u,%u,%u,%u]}", key,
                      uint32_t(buttons) & 0xFFFF, sio_get_pad_connected(pad) ? "true" : "false",
                      sio_get_pad_analog(pad) ? "true" : "false", sticks[0], sticks[1], sticks[2], sticks[3]);
}

void cmd_pad_status(int id, const char*) {
    PsxInputOverrideState o{};
    debug_server_input_override_state(&o);
    DebugText t{};
    if (debug_text_open(&t, 1024) != 0) return debug_reply_error(id, "oom");
    // The first member, which gives append_pad_slot something to follow; it repeats the button
    // word of slot 0.
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\"", id, uint32_t(sio_get_pad_buttons_slot(0)) & 0xFFFF);
    append_pad_slot(&t, "slot0", 0);
    append_pad_slot(&t, "slot1", 1);
    debug_text_printf(&t, ",\"override\":%d,\"override_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s}",
                      o.buttons, o.frames, o.axes[0], o.axes[1], o.axes[2], o.axes[3], o.axes_on ? "true" : "false");
    debug_text_send(&t);
}

/* ------------------------------------------------------------------ savestates */

int debug_savestate_route(int netplay_active, int is_host) {
    // Outside a session the host flag has no influence: (0, 1) is offline. Inside one, (1, 1)
    // takes the netplay route and (1, 0) is refused.
    if (!netplay_active) return SAVESTATE_ROUTE_OFFLINE;
    return is_host ? SAVESTATE_ROUTE_NETPLAY_HOST : SAVESTATE_ROUTE_REFUSED;
}

void cmd_savestate(int id, const char* json) {
    long long slot_value = 0;
    // A false return means the slot was missing or out of range and the request has been answered,
    // so the handler sends nothing more.
    if (!debug_read_ranged(id, json, "slot", 0, SAVESTATE_SLOTS - 1, &slot_value)) return;
    const int slot = int(slot_value);
    char op[OP_TEXT_CAP];
    if (json_get_str(json, "op", op, sizeof op) == nullptr) return debug_reply_error(id, "missing op");
    const bool save = std::strcmp(op, "save") == 0;
    // After this test, an op that is not save can only be load, which the two queueing branches
    // rely on.
    if (!save && std::strcmp(op, "load") != 0) return debug_reply_error(id, "op must be save|load");
    int queued = 0;
    // The host query is made only during a session; otherwise 0 takes its place.
    switch (debug_savestate_route(psx_netplay_active(), psx_netplay_active() ? psx_netplay_is_host() : 0)) {
    case SAVESTATE_ROUTE_REFUSED:
        return debug_reply_error(id, "savestate refused (netplay guest; host-only)");
    case SAVESTATE_ROUTE_NETPLAY_HOST:
        queued = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
        break;
    default:
        queued = save ? savestate_request_save(slot) : savestate_request_load(slot);
        break;
    }
    // Both queues report refusal as 0 without a cause, so one error text lists the possible ones.
    if (!queued)
        return debug_reply_error(id, "savestate request refused (LLE run cannot load states; check slot / configuration "
                                     "/ netplay host)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

void cmd_savestate_status(int id, const char*) {
    char status[STATUS_JSON_CAP];
    status[0] = '\0';
    savestate_status_json(status, sizeof status);
    // The status text must be a bare list of members without braces, because it is set straight
    // behind the comma after ok.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, status);
}

/* ------------------------------------------------------------------ turbo, dirty-RAM break */

void cmd_turbo(int id, const char* json) {
    int value = json_get_int(json, "enabled", -1);
    // The second key is consulted only when enabled is missing or negative.
    if (value < 0) value = json_get_int(json, "on", -1);
    if (value < 0) return debug_reply_error(id, "missing enabled");
    debug_server_set_turbo(value != 0);
    // Reports the switch as read back from the server and does not echo the request.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, debug_server_turbo_enabled());
}

void cmd_turbo_state(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, debug_server_turbo_enabled());
}

void cmd_dirty_break_range(int id, const char* json) {
    int has_lo = 0, has_hi = 0;
    const uint32_t lo = json_get_hex(json, "lo", 0, &has_lo);
    // An absent bound reads as 0, which is a legal lo, so the presence flag and not the value
    // decides.
    if (!has_lo) return debug_reply_error(id, "missing lo");
    const uint32_t hi = json_get_hex(json, "hi", 0, &has_hi);
    if (!has_hi) return debug_reply_error(id, "missing hi");
    // Equal bounds are refused too: 0x1000 to 0x1000 fails, 0x1000 to 0x1004 passes. A refusal
    // leaves an earlier break as it was.
    if (lo >= hi) return debug_reply_error(id, "invalid range");
    debug_server_dirty_break_arm(lo, hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_dirty_break_state(int id, const char*) {
    PsxDirtyBreakHit h{};
    uint32_t lo = 0, hi = 0;
    debug_server_dirty_break_get(&h);
    debug_server_dirty_break_range(&lo, &hi);
    // The paused member is a fixed false in the format and is not read from any state.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
                          "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                          "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
                          id, debug_server_dirty_break_active() ? "true" : "false", lo, hi, (unsigned long long)h.hits,
                          h.target, h.ra, h.a0, h.a1, h.a2, h.a3, h.sp, h.frame);
}

void cmd_dirty_break_clear(int id, const char*) {
    debug_server_dirty_break_disarm();
    debug_reply_ok(id);
}

/* ------------------------------------------------------------------ game options */

// A store whose text outgrows the usual buffer is formatted again into a larger one (the store
// stops listing fields once its buffer is full): a reply cut inside an element would not be JSON.
void cmd_game_options(int id, const char*) {
    char fixed[GAME_OPTIONS_JSON_CAP];
    // A length below the buffer size means the text fitted with its terminator; exactly 3,072
    // already counts as cut.
    if (game_options_debug_json(fixed, sizeof fixed) < int(sizeof fixed))
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, fixed);
    // Starts at 6,144 bytes and doubles; the last try is 786,432, as the next doubling would pass
    // 1,048,576.
    for (size_t cap = 2 * sizeof fixed; cap <= GAME_OPTIONS_JSON_MAX; cap *= 2) {
        char* whole = static_cast<char*>(std::malloc(cap));
        if (whole == nullptr) break;
        // The store is formatted anew at each size, and a text that does not fit is freed unsent.
        if (game_options_debug_json(whole, cap) < int(cap)) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, whole);
            std::free(whole);
            return;
        }
        std::free(whole);
    }
    // Reached when an allocation fails and also when the text does not fit the largest buffer.
    debug_reply_error(id, "oom");
}
