// Shadow-check, idle-skip and profile commands: the block- and function-level lockstep shadow
// windows, idle-loop skipping, the VSync-poll fast path with its event-horizon sites, and the
// stack and call-entry profiles. A switch argument acts only when it is exactly 0 or 1; any other
// value, the default -1 included, only reports.
#include <cstdlib>

#include "base/env_switch.h"
#include "core/lockstep_shadow.h"
#include "core/psx_cycles.h"
#include "core/vsync_query_hle.h"
#include "debug/crash_trace.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/stack_profile.h"
#include "debug/steer_commands.h"

enum : int {
    LOCKSTEP_JSON_CAP = 4 * 1024,
    LOCKSTEP_FUNC_JSON_CAP = 8 * 1024,
    VSYNC_JSON_CAP = 2 * 1024,
    STACK_PROFILE_CAP = 24 * 1024,
    CE_PROFILE_CAP = 48 * 1024,
};

static bool is_switch(int value) { return value == 0 || value == 1; }

// A window changes only when both bounds are given; one bound alone changes nothing.
static void lockstep_common(int id, const char* json, const char* key, size_t cap, void (*set_record_only)(int),
                            void (*set_window)(uint32_t, uint32_t), int (*render)(char*, size_t)) {
    const int lo = json_get_int(json, "lo", -1), hi = json_get_int(json, "hi", -1);
    const int record_only = json_get_int(json, "record_only", -1);
    if (record_only >= 0) set_record_only(record_only);
    if (lo >= 0 && hi >= 0) set_window(uint32_t(lo), uint32_t(hi));
    char* buf = static_cast<char*>(std::malloc(cap));
    if (buf == nullptr) return debug_reply_error(id, "oom");
    buf[0] = '\0';
    render(buf, cap);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, buf[0] ? buf : "{}");
    std::free(buf);
}

void cmd_lockstep(int id, const char* json) {
    lockstep_common(id, json, "lockstep", LOCKSTEP_JSON_CAP, ls_set_record_only, ls_set_window, ls_get_diverge_json);
}

void cmd_lockstep_func(int id, const char* json) {
    lockstep_common(id, json, "lockstep_func", LOCKSTEP_FUNC_JSON_CAP, ls_func_set_record_only, ls_func_set_window,
                    ls_get_func_json);
}

// Reports the switch itself (the detector still keeps skipping off under netplay and the
// self-check); a switch nobody set yet reads the environment as the detector would.
void cmd_idle_skip(int id, const char* json) {
    const int enable = json_get_int(json, "enable", -1);
    if (is_switch(enable)) g_idle_skip_enabled = enable;
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = env_switch_on(EnvSwitchId::PSX_IDLE_SKIP) ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,"
                          "\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
                          id, g_idle_skip_enabled, (unsigned long long)g_idle_skip_count,
                          (unsigned long long)g_idle_skip_cycles, g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

void cmd_vsync_query_hle(int id, const char* json) {
    const int enable = json_get_int(json, "enable", -1), horizon = json_get_int(json, "horizon", -1);
    const int extra = json_get_int(json, "extra", -1);
    if (is_switch(enable)) psx_vsync_query_hle_set_enabled(enable);
    if (is_switch(horizon)) psx_vsync_query_hle_set_horizon_enabled(horizon);
    if (is_switch(extra)) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
    char stats[VSYNC_JSON_CAP];
    stats[0] = '\0';
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

static void send_profile(int id, const char* key, int cap, int (*render)(char*, int)) {
    char* buf = static_cast<char*>(std::malloc(size_t(cap)));
    if (buf == nullptr) return debug_reply_error(id, "oom");
    buf[0] = '\0';
    render(buf, cap);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, buf[0] ? buf : "{}");
    std::free(buf);
}

void cmd_stack_profile(int id, const char*) { send_profile(id, "sp", STACK_PROFILE_CAP, stack_profile_json); }
void cmd_ce_profile(int id, const char*) { send_profile(id, "ce", CE_PROFILE_CAP, ce_profile_json); }
