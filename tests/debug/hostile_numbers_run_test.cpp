// Every command of the debug server with hostile numbers, through the built runtime:
// psx-runtime-testrom runs tests/guest/debug_target (which projects a vertex with the GTE every
// frame) once headless on the software path and once in a window on an Xvfb of the test's own
// with the OpenGL renderer. Each numeric argument of each command gets INT_MIN, -1, INT_MAX, 2^31
// and 2^63-1 in turn (the others keep their defaults), and every request is followed by a ping the
// main thread must answer: no number a client sends may crash the process, divide by zero or
// overflow (the sanitized build runs the same table and its runtime must report nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "debug/debug_commands.h"
#include "tests/mods/mod_store_fixtures.h"
#include "tests/support/background_child.h"
#include "tests/support/debug_client.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;

// The keys of each command that take a number (addresses and counts, read as integers or as
// hexadecimal text); paths, names and switch words are left out. Every command of the table has
// a row, so a new command cannot miss the test.
struct NumericKeys {
    // Must match the name in s_commands exactly, since both lookups compare the whole string.
    const char* command;
    // An empty string means the command takes no number; it is then sent once with only its id.
    // The keys are sent in the order written here.
    const char* keys;  // blank-separated
};
// A key costs five requests, one for each hostile number: "addr len" makes ten. When a command
// gains a numeric argument its key has to be added by hand, because the row test checks command
// names and not their keys.
const NumericKeys kNumericKeys[] = {
    {"phase_profile", "window"}, {"data_shards", "enable"}, {"vsync_query_hle", "enable extra horizon"},
    {"warm_cd_route", "enable"}, {"phase_hot", "top"}, {"idle_skip", "enable"}, {"lockstep", "hi lo record_only"},
    {"lockstep_func", "hi lo record_only"}, {"ping", ""}, {"parity_dump", "count transitions"},
    {"parity_ctl", "arm reset"}, {"devtrace_dump", "count cyc_hi cyc_lo src"}, {"devtrace_ctl", "arm reset"},
    {"game_options", ""}, {"stack_profile", ""}, {"xprobe", ""}, {"xprobe_arm", "frame_trip stk_kb warmup"},
    {"xprobe_watch", "targets"}, {"ce_profile", ""}, {"get_registers", ""}, {"read_ram", "addr len"},
    {"dump_ram", "addr len"}, {"write_ram", "addr val"}, {"mem_words", "addr count"}, {"kernel_bless", ""},
    {"synth_recurse", ""}, {"irq_state", ""}, {"vblank_rate", ""}, {"cycles_to_next_event", ""},
    {"timers_state", ""}, {"cdrom_state", ""}, {"cdrom_sector_dump", "len offset"},
    {"cdrom_sector_history", "count lba"}, {"cdrom_sector_history_clear", ""},
    {"cdrom_command_history", "count frame_hi frame_lo"}, {"cdrom_command_history_clear", ""},
    {"cdrom_trace_dump", "count frame_hi frame_lo"}, {"cdrom_trace_clear", ""}, {"dma_state", ""},
    {"dma_trace_dump", "count"}, {"dma_trace_clear", ""}, {"dma_cdrom_history", "count frame_hi frame_lo newest"},
    {"mc_status", ""}, {"spu_status", ""}, {"spu_voices", ""}, {"spu_ram", "addr len"}, {"spu_events", "count"},
    {"spu_events_reset", ""}, {"audio_stats", ""}, {"audio_wav", "count start tap"}, {"audio_events", "count"},
    {"card_buffer_dump", "len offset slot"}, {"sio_burst_stats", ""}, {"card_txn_dump", "count slot"},
    {"card_handoff", "count"}, {"card_data_writes", "count"}, {"card_data_writes_reset", ""},
    {"card_read_summary", ""}, {"card_read_summary_reset", ""}, {"sio_state", ""}, {"sio_arm_audit", ""},
    {"pace_state", ""}, {"chain_trace", ""}, {"sio_trace", "count"}, {"sio_trace_window", "after before"},
    {"sio_pc_trace", ""}, {"sio_pc_window", "byte_seq"}, {"sio_ctrl_reg_trace", "count"},
    {"sio_ctrl_reg_window", "after before"}, {"sio_ctrl_reg_clear", ""}, {"restore_trace", "count"},
    {"restore_trace_window", "after before byte_seq"}, {"restore_trace_clear", ""},
    {"thread_trace", "count current_tcb frame_hi frame_lo kind newest seq_lo target_tcb tcb"},
    {"thread_trace_clear", ""}, {"thread_ctx_ring", "count"},
    {"sreg_trace_dump", "count frame_hi frame_lo func_hi func_lo newest seq_lo tcb"},
    {"sreg_trace_find", "frame_hi frame_lo newest tcb window yield_only zero"}, {"sreg_trace_stats", ""},
    {"sreg_trace_clear", ""}, {"probe_trace", "count"}, {"probe_clear", ""}, {"dirty_ram_stats", ""},
    {"dirty_ram_unsupported", ""}, {"dirty_block_log", "target_hi target_lo"},
    {"dirty_flow_log", "target_hi target_lo"}, {"dirty_insn_log", "changed_only pc_hi pc_lo"},
    {"dirty_insn_dump_file", ""}, {"dirty_block_dump_file", ""}, {"fntrace_arm", "target"},
    {"fntrace_arm_clear", ""}, {"fntrace_armed", ""}, {"fntrace_clear", ""},
    {"fntrace_dump", "count seq_hi seq_lo target_hi target_lo"}, {"unknown_dispatch_log", "tail"},
    {"bioscall_dump", "index table tail"}, {"bios_info", ""}, {"hle_dump", "fn route since tail"},
    {"card_trace_dump", "addr_hi addr_lo count"}, {"sio_irq_dump", "count src"},
    {"sio_irq_window", "after before src"}, {"evcb_snapshot", ""}, {"evcb_walk_dump", "count"},
    {"evcb_walk_stats", ""}, {"imask_trace", "count only_b7c"}, {"watch", "addr"}, {"unwatch", "addr"},
    {"wtrace_arm", "hi lo"}, {"wtrace_disarm", "slot"}, {"wtrace_disarm_all", ""}, {"wtrace_reset", ""},
    {"wtrace_ranges", ""}, {"wtrace_dump", "addr_hi addr_lo count frame_hi frame_lo newest"},
    {"cdrom_timing_dump", "lba_hi lba_lo tail"}, {"wtrace_stats", ""},
    {"wtrace_boot_dump", "addr_hi addr_lo count newest"},
    {"wtrace_boot_summary", "addr_hi addr_lo count max_addrs newest"}, {"wtrace_boot_stats", ""},
    {"wtrace_boot_reset", ""}, {"wtrace_all_dump", "addr_hi addr_lo count newest"}, {"wtrace_all_stats", ""},
    {"wtrace_all_reset", ""}, {"wtrace_trans_dump", "addr_hi addr_lo count newest seq_lo"},
    {"wtrace_trans_stats", ""}, {"wtrace_trans_reset", ""},
    {"call_focus_dump", "count frame_hi frame_lo func func_hi func_lo newest seq_hi seq_lo"},
    {"call_focus_stats", ""}, {"call_focus_reset", ""}, {"wtrace_range", "hi lo"}, {"wtrace_add", "hi lo"},
    {"wtrace_del", "slot"}, {"wtrace_clear", ""}, {"freeze_check", "window"}, {"d44_ring", ""},
    {"irqctx_ring", "count frame_hi frame_lo"}, {"sp_ring", "count"}, {"disp_ring", "count"},
    {"cyc_watch", "end n pc"}, {"cyc_watch_dump", ""}, {"cyc_watch_clear", ""}, {"pc_probe_arm", "n pcs zq_intro"},
    {"pc_probe_dump", ""}, {"pc_probe_clear", ""}, {"mmio_dump", "addr count frame_hi frame_lo newest"},
    {"mmio_clear", ""}, {"rtrace_dump", "addr count frame_hi frame_lo newest"}, {"rtrace_clear", ""},
    {"rtrace_arm", "hi lo"}, {"rtrace_ranges", ""}, {"rtrace_stats", ""}, {"mdec_state", ""},
    {"mdec_trace", "count seq_hi seq_lo"}, {"fmv_state", ""}, {"mdec_trace_clear", ""}, {"set_input", "buttons"},
    {"press", "buttons frames"}, {"pad_status", ""}, {"clear_input", ""}, {"input_route_clear", ""},
    {"input_route_append", "buttons frames"}, {"input_route_start", ""}, {"input_route_stop", ""},
    {"input_route_status", ""}, {"savestate", "slot"}, {"savestate_status", ""}, {"turbo", "enabled on"},
    {"turbo_state", ""}, {"pause", ""}, {"continue", ""}, {"step", ""}, {"run_to_frame", ""},
    {"dirty_break_range", "hi lo"}, {"dirty_break_clear", ""}, {"dirty_break_state", ""}, {"quit", ""},
    {"dispatch_stats", ""}, {"dispatch_check", "addr"}, {"dispatch_tail", ""},
    {"card_mgr_trace", "before count newest"}, {"card_mgr_clear", ""}, {"fn_filter", "hi lo"}, {"fn_disable", ""},
    {"fn_clear", ""}, {"fn_stats", ""}, {"event_ring_dump", ""}, {"event_ring_tail", "n"}, {"event_ring_clear", ""},
    {"xlate", ""}, {"fn_entry_dump", "addr_hi addr_lo count seq_hi seq_lo"}, {"fn_entry_tail", "count"},
    {"fn_exit_dump", "addr_hi addr_lo count seq_hi seq_lo"}, {"overlay_dump", "lo"},
    {"cd_read_log", "lba_hi lba_lo max_entries tail"}, {"overlay_loader_status", ""},
    {"overlay_candidates", "lazy pc"}, {"overlay_native_ring", ""}, {"overlay_irq_suppress_on", ""},
    {"overlay_irq_suppress_off", ""}, {"overlay_irq_ratelimit", "n"}, {"overlay_native_event_granularity", ""},
    {"overlay_diff_on", ""}, {"overlay_diff_off", ""}, {"overlay_shadow_dump", ""}, {"overlay_shadow_detail", ""},
    {"overlay_fp_dump", ""}, {"dirty_insn_gate", "hi lo"}, {"insn_freeze", "addr nth"}, {"insn_freeze_status", ""},
    {"insn_freeze_target", "target"}, {"s3_smear_watch", "excl hi lo"}, {"callret_watch", "disarm hi lo"},
    {"insn_freeze_snapshot", ""}, {"ra_load_watch", "value"}, {"overlay_native_on", ""}, {"overlay_native_off", ""},
    {"overlay_native_block", "addr clear"}, {"overlay_cps_probe", "addr"}, {"overlay_capture_dump", ""},
    {"cdrom_instant_rate", "n"}, {"cd_overwrite", ""}, {"cdrom_bursts", "count"}, {"cdrom_timing", "reset"},
    {"turbo_loads", "n"}, {"turbo_audio_sink", "n"}, {"load_transitions", "count"}, {"autocompile_status", ""},
    {"autocompile_run", ""}, {"overlay_rescan", ""}, {"frame", ""}, {"frame_fingerprint", "count frame_hi frame_lo"},
    {"record_frame", "frame"}, {"record_frame_dump", "count kind offset"}, {"record_reads_dump", "count offset"},
    {"history", ""}, {"get_frame", "frame"}, {"frame_range", "end start"}, {"frame_timeseries", "end start"},
    {"first_failure", ""}, {"read_frame_ram", "addr frame len"}, {"set_snapshot", "addr slot"},
    {"get_snapshots", ""}, {"screenshot", ""}, {"screenshot_file", ""}, {"screenshot_hires", ""},
    {"display_ring_get", "frame"}, {"display_ring_aux", "frame"}, {"display_ring_stats", ""}, {"dump_buffer", "y"},
    {"wide_full", "base_x"}, {"wide_shot", ""}, {"gpu_state", ""}, {"gpu_opcodes", ""}, {"gpu_ring_stats", ""},
    {"gpu_frame_dump", "count frame"}, {"gp1_dump", ""}, {"a0_history", ""}, {"c0_history", ""},
    {"capture_quads", ""}, {"get_quads", ""}, {"capture_freeze", "frame"}, {"vram_peek", "h w x y"},
    {"gte_state", ""}, {"gte_ring_dump", "count"}, {"gte_intpl_dump", "count offset"}, {"gte_frame_stats", "frames"},
    {"gte_latch_dump", "count"}, {"geom_correction", ""}, {"pgxp", "cpu_mode geometry texture tolerance"},
    {"ws_aspect", "den num"}, {"ws_margin", "value"}, {"ws_hud_mode", "tag_rects"}, {"ws_far_threshold", "t"},
    {"ws_dome", "den num on"}, {"ws_dome_probe", "on thr"}, {"latency", "count raw window"}, {"ws_nw", "on"},
    {"present_ring", "n"}, {"ws_aspect_cone_site", "address"}, {"ws_backdrop_ring", ""}, {"ws_backdrop_margin", "m"},
    {"ws_census", "end start"}, {"vk_perf", "count"}, {"gl_wide_fast", "on"},
    {"ws_backdrop_stretch", "mode on pct thresh"}, {"ws_dbg_stretch", "clut hi lo mode pct"},
    {"qrvd_freshfix", "on validate"}, {"gl_coh_ring", "frame_min n"}, {"gl_present_ring", "n"},
    {"gl_fbo_peek", "h w x y"}, {"gl_vram_diff", ""}, {"gl_ws_ablate", "mode"}, {"gl_interp", ""},
    {"frame_perf", ""}, {"starv_ring", "count kind"}
};

// Kept as text so that they reach the JSON request digit for digit, including values that do not
// fit a 32-bit integer. The last is the largest signed 64-bit number.
const char* const kHostileNumbers[] = {"-2147483648", "-1", "2147483647", "2147483648", "9223372036854775807"};

// Combinations that once stopped the process, in order, each given a few frames to act: ratios
// whose terms overflowed to a divisor of 0 in the GTE's projection (the dome's only widens when
// the display ratio is 1:1), and rectangles whose far edge overflowed past the VRAM check.
const char* const kHostileRequests[] = {
    R"({"cmd":"ws_aspect","num":4,"den":3})",
    R"({"cmd":"ws_dome","on":1,"num":1,"den":1073741824})",
    R"({"cmd":"ws_dome","on":1,"num":1431655766,"den":1})",
    R"({"cmd":"ws_dome","on":0})",
    R"({"cmd":"ws_aspect","num":1073741824,"den":3})",
    R"({"cmd":"ws_aspect","num":3,"den":1073741824})",
    R"({"cmd":"ws_aspect","num":4,"den":3})",
    R"({"cmd":"gl_fbo_peek","x":2147483640,"y":0,"w":16,"h":1})",
    R"({"cmd":"gl_fbo_peek","x":0,"y":2147483640,"w":16,"h":16})",
    R"({"cmd":"vram_peek","x":2147483640,"y":2147483640,"w":16,"h":16})",
    R"({"cmd":"dump_buffer","y":2147483647})",
};

// Cuts at blanks and treats the closing NUL as one more blank, so the last key is stored by the
// same branch as the others. "addr len" gives addr and len; an empty string gives an empty list,
// which send_the_table takes as "no numeric keys".
std::vector<std::string> split_keys(const char* keys) {
    std::vector<std::string> out;
    std::string key;
    for (const char* p = keys;; p++) {
        if (*p == ' ' || *p == '\0') {
            // Skipping empty pieces means doubled or trailing blanks add no nameless key.
            if (!key.empty()) out.push_back(key);
            key.clear();
            // The test for the end comes after the key is stored; leaving the loop earlier would
            // lose the last key.
            if (*p == '\0') break;
        } else {
            key.push_back(*p);
        }
    }
    return out;
}

// Returns a pointer into the static table, or null when the command has no row; send_the_table
// stops with a fatal failure on null.
const NumericKeys* keys_of(const char* command) {
    for (const NumericKeys& row : kNumericKeys)
        if (std::strcmp(row.command, command) == 0) return &row;
    return nullptr;
}

// Needs no running runtime, so a missing row shows up by name here without starting a child
// process. The comparison goes from the server's table to the rows.
TEST(HostileNumbers, EveryCommandHasARowOfNumericKeys) {
    std::set<std::string> listed;
    for (const NumericKeys& row : kNumericKeys) listed.insert(row.command);
    // The command table has no length; an entry with a null name ends it.
    for (const DebugCommand* c = s_commands; c->name != nullptr; c++)
        EXPECT_TRUE(listed.count(c->name)) << c->name << " has no row in kNumericKeys";
}

// Whether the first line of a reply answers request id: {"id":N,... or the busy reply.
bool answers(const std::string& reply, int id) {
    // The comma belongs to the prefix: without it, a reply with id 1000 would pass for id 100. A
    // reply shorter than the prefix simply compares unequal.
    const std::string head = "{\"id\":" + std::to_string(id) + ",";
    // The busy reply carries no id, so it can only be recognised by its text and is accepted for
    // any request.
    return reply.compare(0, head.size(), head) == 0 || reply.rfind("{\"ok\":false,\"err\":\"emu busy or frozen\"}", 0) == 0;
}

// The table against one running runtime; the last failure's request names where it stopped.
void send_the_table(int port, BackgroundChild* run) {
    // Shared by the request builders and the exchange lambda: each request is written with the
    // current value, and the exchange then uses it up.
    int id = 100;
    // Keeps only the first reply that did not match, since later ones find it filled. It is
    // reported after the whole table has been sent, so one wrong reply does not hide a crash
    // further on.
    std::string failed;
    // Sends one request and then checks that the runtime is still alive. The result is false only
    // when the ping goes unanswered; a reply with the wrong id is noted in failed and the run goes
    // on.
    auto exchange = [&](const std::string& name, const std::string& request) {
        // The caller has already built its text with std::to_string(id) when this runs, so the
        // value taken here is the one in the request. Raising id anywhere else would put the two
        // out of step.
        const int this_id = id++;
        const std::string reply = debug_client_exchange(port, request + "\n");
        // synth_recurse answers nothing; a quoted ping is the I/O thread's, which answers with id 0.
        const int expected = name == "ping" ? 0 : this_id;
        // The reply is cut to 200 characters because a dump command can answer with a very long
        // line.
        if (name != "synth_recurse" && !answers(reply, expected) && failed.empty())
            failed = request + " -> " + reply.substr(0, 200);
        // Sent as a bare word and not as JSON; the answer is recognised by its frame field, which
        // the frame lambda below reads as well.
        const std::string pong = debug_client_exchange(port, "ping\n");
        if (pong.find("\"frame\":") == std::string::npos) {
            // The child's output is attached because it is the place where a crash or a sanitizer
            // report would show.
            ADD_FAILURE() << "no ping answer after " << request << ": " << pong << "\n" << run->out() << run->err();
            return false;
        }
        return true;
    };
    for (const DebugCommand* c = s_commands; c->name != nullptr; c++) {
        const std::string name = c->name;
        // This would end the run in the middle of the table; it is sent once at the very end
        // instead.
        if (name == "quit") continue;
        const NumericKeys* row = keys_of(c->name);
        // A fatal assertion leaves only this helper and not the calling test. Both callers have it
        // as their last statement, so nothing runs on after a dead runtime.
        ASSERT_NE(row, nullptr) << name;
        const std::vector<std::string> keys = split_keys(row->keys);
        if (keys.empty()) {
            // Commands without numbers are still sent, as they must answer with their id and leave
            // the main thread responsive too.
            ASSERT_TRUE(exchange(name, "{\"cmd\":\"" + name + "\",\"id\":" + std::to_string(id) + "}"));
            continue;
        }
        // One key is set per request and the others are left out, so a failure names the single
        // argument and value that caused it.
        for (const std::string& key : keys)
            for (const char* number : kHostileNumbers)
                ASSERT_TRUE(exchange(name, "{\"cmd\":\"" + name + "\",\"id\":" + std::to_string(id) + ",\"" + key +
                                               "\":" + number + "}"));
    }
    // Reads the current frame number from a ping; the 8 is the length of the searched text
    // "frame": with its quotes and colon, and stoull stops at the first character that is no
    // digit. 0 stands for no answer.
    auto frame = [&] {
        const std::string pong = debug_client_exchange(port, "ping\n");
        const size_t at = pong.find("\"frame\":");
        return at == std::string::npos ? 0ull : std::stoull(pong.substr(at + 8));
    };
    // The order matters: the display ratio set by one request is still in force for those after
    // it, and the dome requests rely on that.
    for (const char* request : kHostileRequests) {
        std::string line = request;
        // Position 1 is just behind the opening brace, so {"cmd":... becomes {"id":N,"cmd":... and
        // the fixed text needs no id of its own.
        line.insert(1, "\"id\":" + std::to_string(id) + ",");
        // The empty name matches neither special case in exchange, so each of these replies must
        // carry its own id.
        ASSERT_TRUE(exchange("", line));
        // Three more frames, or a run that stopped (no answer at all).
        const unsigned long long until = frame() + 3;
        // Starts at 0, the value for "no answer". The goal is at least 3, so a runtime that has
        // stopped cannot satisfy the check after the loop.
        unsigned long long now = 0;
        // Each pass is a full ping round trip, so the empty body still waits for the server. The
        // limit of 100000 ends the wait if the runtime keeps answering but its frame number no
        // longer moves.
        for (int i = 0; i < 100000 && (now = frame()) != 0 && now < until; i++) {
        }
        ASSERT_GE(now, until) << "the run stopped after " << line << "\n" << run->out() << run->err();
    }
    EXPECT_TRUE(failed.empty()) << "a reply without its id: " << failed;
    // The reply is checked first, so the exit waited for next is the one asked for here.
    EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":1}\n"), "{\"id\":1,\"ok\":true}\n");
    // Any ordinary exit status passes, even one that is not 0; sanitizer findings are looked for
    // separately in the error output below.
    EXPECT_GE(run->wait_exit(CHILD_EVENT_CEILING_MS), 0) << "ended by a signal\n" << run->out() << run->err();
    // By default the undefined behaviour sanitizer prints its report and lets the program
    // continue, so the exit status alone would not reveal it. In a build without sanitizers these
    // searches find nothing.
    for (const char* report : {"runtime error:", "AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer"})
        EXPECT_EQ(run->err().find(report), std::string::npos) << run->err();
}

// The runtime's folder: the program and its game.toml; the runtime is a link beside them.
std::string lay_out(const fs::path& dir) {
    // The tools folder sits directly in the build folder, so its parent leads to both the guest
    // program and the runtime.
    const fs::path build = fs::path(PSX_TOOLS_DIR) / "..";
    mod_store_fixtures::write_text(dir / "debug_target.exe",
                                   mod_store_fixtures::read_text(build / "tests/guest/debug_target.exe"));
    // A disc image of 32 sectors of 2048 zero bytes, 65536 in all, so that the runtime has a file
    // to open as its disc.
    mod_store_fixtures::write_text(dir / "blank.iso", std::string(32 * 2048, '\0'));
    // The names in it are relative to this folder, which is why the program and the disc image are
    // written beside it under exactly these names.
    mod_store_fixtures::write_text(dir / "game.toml",
                                   "[game]\nname = \"Debug Target\"\nexe = \"debug_target.exe\"\ndisc = \"blank.iso\"\n"
                                   "entry_pc = \"80010000\"\n[recompiler]\nseeds = \"seeds.txt\"\n");
    // The result is the path to start the runtime by, and becomes the first element of
    // runtime_argv.
    return child_program_in(dir / "bin", (build / "psx-runtime-testrom").string());
}

// The port is fixed by the caller, who needs the same number to wait for the listening line and to
// connect. Memory cards go to the temporary folder too, so a run does not touch cards kept
// elsewhere.
std::vector<std::string> runtime_argv(const fs::path& dir, const std::string& runtime, int port) {
    return {runtime, "--debug-port", std::to_string(port), "--no-launcher", "--game", (dir / "game.toml").string(),
            "--disc", (dir / "blank.iso").string(), "--memcard-dir", dir.string()};
}

TEST(HostileNumbers, HeadlessSoftwareRunAnswersEveryCommand) {
    // Declared before the child so that it is destroyed after it: the folder must exist for as
    // long as the runtime may use it.
    TempDir dir;
    const std::string runtime = lay_out(dir.path());
    const int port = free_loopback_tcp_port();
    // The runtime is started through env, which sets its working directory with -C and removes
    // PSX_EXIT_HALT from the inherited environment. The runtime's own arguments are appended
    // behind these.
    std::vector<std::string> argv = {"env", "-C", dir.path().string(), "-u", "PSX_EXIT_HALT"};
    for (const std::string& a : runtime_argv(dir.path(), runtime, port)) argv.push_back(a);
    argv.push_back("--headless");
    BackgroundChild run(argv);
    ASSERT_TRUE(run.started());
    // Connecting before this line appears could be refused. The port is part of the text, so the
    // line proves that this run listens where the test will connect.
    ASSERT_TRUE(run.wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port), CHILD_EVENT_CEILING_MS))
        << run.out() << run.err();
    send_the_table(port, &run);
}

// Numbers outside what a field holds, through the built runtime, one row each: the request, the
// reply (ok or the one-line reason naming the field and its range) and what was kept. A hex
// address wider than 32 bits saturates, so it never wraps round onto guest RAM.
TEST(HostileNumbers, OutOfRangeNumbersAreRefusedByFieldAndNeverWrap) {
    TempDir dir;
    const std::string runtime = lay_out(dir.path());
    const int port = free_loopback_tcp_port();
    std::vector<std::string> argv = {"env", "-C", dir.path().string(), "-u", "PSX_EXIT_HALT"};
    for (const std::string& a : runtime_argv(dir.path(), runtime, port)) argv.push_back(a);
    argv.push_back("--headless");
    BackgroundChild run(argv);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port), CHILD_EVENT_CEILING_MS))
        << run.out() << run.err();
    // The address is passed as quoted hexadecimal text, the same form the rows below use. The
    // whole reply is returned, so two reads can be compared as strings.
    const auto byte_at = [&](const char* address) {
        return debug_client_exchange(port, std::string("{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"") + address +
                                               "\",\"len\":1}\n");
    };
    // 0x18010000B cut to 32 bits is 0x8010000B, so this is the byte that a write which wrapped
    // would change.
    const std::string wrapped_before = byte_at("0x8010000B");
    // Uses the same id as the later query, because the complete replies are compared and a
    // different id alone would make them differ.
    const std::string status_before = debug_client_exchange(port, "{\"cmd\":\"savestate_status\",\"id\":1}\n");
    struct Row {
        const char* request;
        // Only the beginning of the expected reply: the read_ram row stops after the address, so
        // the bytes read there are not fixed by the test.
        const char* reply;
    };
    // The values sit where a 32-bit conversion goes wrong: 4294967295 would become -1, 4294967290
    // would become -6, and 2147483648 is one more than the largest signed value. Slot 12 is the
    // first beyond the range. In the frame_range row both numbers are too large, and the reply
    // names start.
    const Row rows[] = {
        {R"({"cmd":"write_ram","id":2,"addr":"0x18010000B","val":"0xF8"})", R"({"id":2,"ok":true})"},
        {R"({"cmd":"read_ram","id":3,"addr":"0x18010000B","len":1})", R"({"id":3,"ok":true,"addr":"0xFFFFFFFF",)"},
        {R"({"cmd":"savestate","id":4,"slot":12,"op":"load"})", R"({"id":4,"ok":false,"error":"slot 12 is outside 0..11"})"},
        {R"({"cmd":"savestate","id":5,"slot":"4294967295","op":"save"})",
         R"({"id":5,"ok":false,"error":"slot 4294967295 is outside 0..11"})"},
        {R"({"cmd":"frame_range","id":6,"start":4294967290,"end":4294967295})",
         R"({"id":6,"ok":false,"error":"start 4294967290 is outside 0..2147483647"})"},
        {R"({"cmd":"frame_timeseries","id":7,"start":0,"end":2147483648})",
         R"({"id":7,"ok":false,"error":"end 2147483648 is outside 0..2147483647"})"},
    };
    for (const Row& row : rows) {
        // Adds the request to any failure in this pass, as the checks below print only the reply.
        SCOPED_TRACE(row.request);
        const std::string reply = debug_client_exchange(port, std::string(row.request) + "\n");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(reply.rfind(row.reply, 0), 0u) << reply;
        // Exactly one newline means one reply line: a refused request must not be followed by a
        // second answer from the command itself.
        EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 1) << reply;
    }
    // The write row was answered with ok, so its reply cannot tell where the value went; only this
    // second read shows that RAM kept its byte.
    EXPECT_EQ(byte_at("0x8010000B"), wrapped_before) << "the write wrapped onto RAM";
    EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"savestate_status\",\"id\":1}\n"), status_before)
        << "a refused slot queued nothing";
    EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":1}\n"), "{\"id\":1,\"ok\":true}\n");
    EXPECT_GE(run.wait_exit(CHILD_EVENT_CEILING_MS), 0) << run.out() << run.err();
}

TEST(HostileNumbers, OpenGlWindowRunAnswersEveryCommand) {
    // The display is created first and so destroyed last; the runtime's window needs it until the
    // child has ended.
    XvfbServer xvfb(1280, 960);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    TempDir dir;
    const std::string runtime = lay_out(dir.path());
    const int port = free_loopback_tcp_port();
    // An inherited SDL_VIDEODRIVER or PSX_HEADLESS could keep the runtime from opening a window,
    // so both are removed, and DISPLAY points it at this test's own server. These entries must
    // precede the program, since env passes on whatever follows it as arguments.
    std::vector<std::string> argv = {"env", "-C", dir.path().string(), "-u", "PSX_EXIT_HALT", "-u", "SDL_VIDEODRIVER",
                                     "-u", "PSX_HEADLESS", "DISPLAY=" + xvfb.display(), window_child_leak_check_off()};
    for (const std::string& a : runtime_argv(dir.path(), runtime, port)) argv.push_back(a);
    argv.push_back("--renderer");
    argv.push_back("opengl");
    BackgroundChild run(argv);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port), CHILD_EVENT_CEILING_MS))
        << run.out() << run.err();
    // Listening alone does not show which renderer is in use. Waiting for this line makes sure the
    // table runs against OpenGL and not a second time against another path.
    ASSERT_TRUE(run.wait_for_output("krovaneth: renderer = opengl", CHILD_EVENT_CEILING_MS)) << run.out() << run.err();
    send_the_table(port, &run);
}

}  // namespace
