// Handlers of the steering command families: guest memory, registers and watchpoints; scripted
// input, savestates, turbo and the dirty-RAM break; the code cache and overlays; the shadow
// checks, idle skip and profiles. Each is a row of the command table.
#pragma once

extern "C" {

// Memory, registers, watchpoints.
void cmd_read_ram(int id, const char* request_json);
void cmd_write_ram(int id, const char* request_json);
void cmd_mem_words(int id, const char* request_json);
void cmd_get_registers(int id, const char* request_json);
void cmd_watch(int id, const char* request_json);
void cmd_unwatch(int id, const char* request_json);

// Scripted input.
void cmd_press(int id, const char* request_json);
void cmd_set_input(int id, const char* request_json);
void cmd_clear_input(int id, const char* request_json);
void cmd_input_route_append(int id, const char* request_json);
void cmd_input_route_start(int id, const char* request_json);
void cmd_input_route_stop(int id, const char* request_json);
void cmd_input_route_clear(int id, const char* request_json);
void cmd_input_route_status(int id, const char* request_json);
void cmd_pad_status(int id, const char* request_json);

// Savestates, turbo, the dirty-RAM break, game options.
void cmd_savestate(int id, const char* request_json);
void cmd_savestate_status(int id, const char* request_json);
void cmd_turbo(int id, const char* request_json);
void cmd_turbo_state(int id, const char* request_json);
void cmd_dirty_break_range(int id, const char* request_json);
void cmd_dirty_break_state(int id, const char* request_json);
void cmd_dirty_break_clear(int id, const char* request_json);
void cmd_game_options(int id, const char* request_json);

// Code cache and overlays.
void cmd_overlay_loader_status(int id, const char* request_json);
void cmd_overlay_rescan(int id, const char* request_json);
void cmd_overlay_dump(int id, const char* request_json);
void cmd_overlay_capture_dump(int id, const char* request_json);
void cmd_overlay_candidates(int id, const char* request_json);
void cmd_overlay_cps_probe(int id, const char* request_json);
void cmd_overlay_native_block(int id, const char* request_json);
void cmd_overlay_native_on(int id, const char* request_json);
void cmd_overlay_native_off(int id, const char* request_json);
void cmd_overlay_native_ring(int id, const char* request_json);
void cmd_overlay_native_event_granularity(int id, const char* request_json);
void cmd_overlay_fp_dump(int id, const char* request_json);
void cmd_overlay_shadow_dump(int id, const char* request_json);
void cmd_overlay_shadow_detail(int id, const char* request_json);
void cmd_overlay_diff_on(int id, const char* request_json);
void cmd_overlay_diff_off(int id, const char* request_json);
void cmd_overlay_irq_suppress_on(int id, const char* request_json);
void cmd_overlay_irq_ratelimit(int id, const char* request_json);
void cmd_overlay_irq_suppress_off(int id, const char* request_json);
void cmd_autocompile_run(int id, const char* request_json);
void cmd_autocompile_status(int id, const char* request_json);
void cmd_data_shards(int id, const char* request_json);

// Shadow checks, idle skip, profiles.
void cmd_lockstep(int id, const char* request_json);
void cmd_lockstep_func(int id, const char* request_json);
void cmd_idle_skip(int id, const char* request_json);
void cmd_vsync_query_hle(int id, const char* request_json);
void cmd_stack_profile(int id, const char* request_json);
void cmd_ce_profile(int id, const char* request_json);

// Where a savestate request goes: offline to the slot code, through netplay on the host, and
// nowhere for a netplay guest.
enum DebugSavestateRoute : int { SAVESTATE_ROUTE_OFFLINE = 0, SAVESTATE_ROUTE_NETPLAY_HOST = 1, SAVESTATE_ROUTE_REFUSED = 2 };
int debug_savestate_route(int netplay_active, int is_host);

}  // extern "C"
