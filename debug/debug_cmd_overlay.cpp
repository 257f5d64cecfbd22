// Code-cache and overlay commands: the shard loader's status and dumps, native execution and its
// block list, the native/interpreter shadow diff, interrupt-check suppression in shard code, the
// capture store and autocapture, the code provider, data shards, and a dump of dirty RAM regions
// to files. Nearly every command is a getter or a switch of the code cache; guest addresses given
// to the loader are reduced to their physical part.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/crc32.h"
#include "codecache/data_shards.h"
#include "codecache/overlay_backend.h"
#include "codecache/overlay_capture.h"
#include "codecache/overlay_diag.h"
#include "codecache/overlay_dispatch.h"
#include "codecache/overlay_loader.h"
#include "codecache/shadow_diff.h"
#include "codecache/shard_candidates.h"
#include "core/dirty_ram.h"
#include "core/interrupt_check.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/debug_client_file.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/steer_commands.h"

// Turns client requests into calls on the code cache and formats the answers as JSON. A handler
// reads its optional arguments first, applies any change, and then reads the values it reports, so
// one command can both set and query. Short answers are formatted in one call, lists grow in a
// DebugText, and large dumps are rendered into a heap buffer of one of the sizes below. The
// settings themselves live in the loader, the autocapture and the data shards, and nothing is
// remembered here between requests. Only the RAM dump walks guest memory itself, using the dirty
// page bitmap.
enum : uint32_t {
    PHYS_MASK = 0x1FFFFFFF,
    STATUS_REPLY_CAP = 4096,
    STATUS_DIR_CAP = 512,
    STATUS_GAME_ID_CAP = 64,
    STATUS_CHECKED_MAX = 8,
    CANDIDATES_CAP = 64 * 1024,
    NATIVE_RING_JSON_CAP = 2 * 1024 * 1024,
    SHADOW_JSON_CAP = 256 * 1024,
    SHADOW_DETAIL_CAP = 8 * 1024,
    COMPILE_JSON_CAP = 4096,
    DS_JSON_CAP = 2048,
    PATH_CAP = 512,
    RAM_PAGE = 4096,
    RAM_BYTES = 2 * 1024 * 1024,
    OVERLAY_DUMP_DEFAULT_LO = 0x98000,
    OVERLAY_DUMP_REPLY_CAP = 64 * 1024,
    AUTOCAPTURE_WEDGED_MS = 30000,
};

// Copies text with each character of `special` preceded by a backslash, at most max characters.
static void escape_into(char* out, size_t out_size, const char* text, const char* special, size_t max) {
    // Counts the characters written, backslashes included, so max limits the escaped text and not
    // the source.
    size_t n = 0;
    // The margin of two leaves room for a backslash, its character and the closing zero. A null
    // text is treated as empty.
    for (const char* p = text ? text : ""; *p && n + 2 < out_size && n < max; p++) {
        if (std::strchr(special, *p)) {
            // An escape pair is written whole or not at all. With max 3, the text ab" stops after
            // ab, because a lone backslash at the end would escape the quote that closes the JSON
            // string.
            if (n + 2 > max) break;
            out[n++] = '\\';
        }
        out[n++] = *p;
    }
    out[n] = '\0';
}

// A dump rendered by the code cache into a heap buffer of cap bytes, sent inside the reply under
// key; a buffer that cannot be allocated answers "oom".
static void send_rendered(int id, const char* key, size_t cap, int (*render)(char*, size_t)) {
    char* buf = static_cast<char*>(std::malloc(cap));
    if (buf == nullptr) return debug_reply_error(id, "oom");
    // Makes the buffer a valid empty string even if render writes nothing.
    buf[0] = '\0';
    render(buf, cap);
    // The text is inserted without quotes or escaping, so render has to leave one complete JSON
    // value that fits in cap. Its return value is not looked at.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, buf);
    std::free(buf);
}

/* ------------------------------------------------------------------ loader status */

void cmd_overlay_loader_status(int id, const char*) {
    uint32_t active = 0, last_crc = 0, file_found = 0;
    int valid_regions = 0, regions_checked = 0, checked_count = 0;
    char cache_dir[STATUS_DIR_CAP] = "", game_id[STATUS_GAME_ID_CAP] = "";
    // Left unset on purpose: only the entries covered by checked_count are read below.
    uint32_t checked[STATUS_CHECKED_MAX];
    overlay_loader_get_status(&active, &valid_regions, &regions_checked, cache_dir, sizeof cache_dir, game_id,
                              sizeof game_id, checked, STATUS_CHECKED_MAX, &checked_count, &last_crc, &file_found);
    char dir_esc[2 * STATUS_DIR_CAP], msg_esc[2 * LOADER_MSG_CAP], id_esc[2 * STATUS_GAME_ID_CAP];
    // The three limits keep the escaped texts to 765 + 510 + 126 = 1401 characters, well inside
    // the reply's 4096 bytes with the numbers added. The limit for the game id is exactly 63
    // characters with each one escaped.
    escape_into(dir_esc, sizeof dir_esc, cache_dir, "\\", 765);
    escape_into(msg_esc, sizeof msg_esc, overlay_loader_last_msg(), "\\\"", 510);
    escape_into(id_esc, sizeof id_esc, game_id, "\\\"", 126);

    DebugText t{};
    if (debug_text_open(&t, STATUS_REPLY_CAP) != 0) return debug_reply_error(id, "oom");
    // The object stays open here. The later prints each begin with a comma and the last one closes
    // the brace, so a new group of fields belongs between them.
    debug_text_printf(&t,
                      "{\"id\":%d,\"ok\":true,\"active\":%u,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
                      "\"file_found\":%u,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
                      id, active, valid_regions, regions_checked, last_crc, file_found, dir_esc, id_esc, msg_esc);
    // The key is left out altogether when no checksum was tried, so a client has to accept its
    // absence.
    if (checked_count > 0) {
        debug_text_printf(&t, ",\"checked\":[");
        // The count is also held to the array's size, in case the loader reports more checks than
        // it had room to store.
        for (int i = 0; i < checked_count && i < int(STATUS_CHECKED_MAX); i++)
            debug_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", checked[i]);
        debug_text_printf(&t, "]");
    }
    // The order of the arguments ties these to the reply, not their names: loaded goes out as
    // "regions" and loaded2 as "loads".
    uint64_t loaded = 0, invalidations = 0, zero = 0, native = 0, interp = 0, stale = 0, loaded2 = 0, revalidations = 0;
    uint32_t wpc = 0, waddr = 0, wsize = 0;
    overlay_loader_get_counters(&loaded, &invalidations, &zero, &native, &interp, &stale, &wpc, &waddr, &wsize, &loaded2,
                                &revalidations);
    // Here too the reply's keys differ from the local names: selfmod is sent as
    // "r0_writes_since_invalid", and candidates and loaded3 as "r0_fn_lo" and "r0_fn_hi". Those
    // last two are cut to 32 bits because the format prints them as eight-digit addresses.
    uint64_t valid = 0, selfmod = 0, candidates = 0, loaded3 = 0, rehashes = 0, rehash_miss = 0;
    uint32_t crc_live = 0, crc_again = 0;
    overlay_loader_get_reload_debug(&valid, &selfmod, &candidates, &loaded3, &crc_live, &rehashes, &rehash_miss,
                                    &crc_again);
    debug_text_printf(&t,
                      ",\"regions\":%llu,\"loads\":%llu,\"invalidations\":%llu,\"revalidations\":%llu,"
                      "\"unregistered_funcs\":0,\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,"
                      "\"stale_blocked\":%llu,\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\","
                      "\"last_write_size\":%u",
                      (unsigned long long)loaded, (unsigned long long)loaded2, (unsigned long long)invalidations,
                      (unsigned long long)revalidations, (unsigned long long)native, (unsigned long long)interp,
                      (unsigned long long)stale, wpc, waddr, wsize);
    debug_text_printf(&t,
                      ",\"r0_valid\":%llu,\"r0_writes_since_invalid\":%llu,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
                      "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%llu,\"reval_crc_miss\":%llu,"
                      "\"last_reval_crc\":\"0x%08X\"",
                      (unsigned long long)valid, (unsigned long long)selfmod, uint32_t(candidates), uint32_t(loaded3),
                      crc_live, (unsigned long long)rehashes, (unsigned long long)rehash_miss, crc_again);
    debug_text_printf(&t,
                      ",\"gen_fastpath\":%llu,\"range_links\":%u,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
                      "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu",
                      (unsigned long long)overlay_loader_gen_fastpath(), overlay_loader_range_link_count(),
                      overlay_loader_range_index_overflow(), overlay_loader_lazy_manifest_count(),
                      overlay_loader_lazy_manifest_overflow(), (unsigned long long)overlay_loader_candidate_overflow(),
                      (unsigned long long)overlay_loader_pair_aliases());
    uint64_t defer = 0, delivery = 0, none = 0, sr = 0, cooldown = 0, nested = 0;
    psx_interrupt_delivery_diag(&defer, &delivery, &none, &sr, &cooldown, &nested);
    // The two image_warm fields are constant zeros, like "unregistered_funcs" above, and say
    // nothing about the loader. This print also closes the object.
    debug_text_printf(&t,
                      ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
                      "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,\"image_warm_loaded\":0,"
                      "\"image_warm_pending\":0}",
                      (unsigned long long)defer, (unsigned long long)delivery, (unsigned long long)none,
                      (unsigned long long)sr, (unsigned long long)cooldown, (unsigned long long)nested);
    debug_text_send(&t);
}

void cmd_overlay_rescan(int id, const char*) {
    overlay_loader_rescan();
    debug_reply_ok(id);
}

/* ------------------------------------------------------------------ dirty RAM regions to files */

static int page_dirty(uint32_t page) { return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1; }

// Each run of dirty pages from lo's page to the end of RAM becomes one file named after its
// CRC-32. The folder comes from the client: it is made beneath the working folder only.
void cmd_overlay_dump(int id, const char* json) {
    char dir[PATH_CAP];
    char why[DEBUG_CLIENT_WHY_CAP];
    // Negative means the folder was refused, with the reason in why; zero means none was given and
    // the default name is used; a positive result leaves the client's folder in dir.
    const int given = debug_client_path_arg(json, "dir", dir, sizeof dir, why);
    if (given < 0) return debug_client_file_fail(id, "error", "cannot make folder", why);
    if (!given) std::snprintf(dir, sizeof dir, "overlays");
    if (debug_client_folder_make(dir, why) != 0) return debug_client_file_fail(id, "error", "cannot make folder", why);
    // Taken as an offset into RAM and not masked, unlike the addresses handed to the loader.
    // 0x80098000 would be page 0x80098, far past the last of the 512 pages, and give an empty
    // list.
    const uint64_t lo = json_get_num(json, "lo", OVERLAY_DUMP_DEFAULT_LO, nullptr);
    const uint32_t pages = RAM_BYTES / RAM_PAGE;
    // Shifting by 12 divides by the page size, so a lo inside a page starts at that page's
    // beginning. The default 0x98000 gives page 152. Keeping 64 bits stops a huge lo from wrapping
    // round to a low page.
    const uint64_t start = lo >> 12;
    const uint8_t* ram = memory_get_ram_ptr();
    DebugText t{};
    if (debug_text_open(&t, OVERLAY_DUMP_REPLY_CAP) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
    int listed = 0, failed = 0;
    for (uint64_t page = start; page < pages;) {
        if (!page_dirty(uint32_t(page))) {
            page++;
            continue;
        }
        // One past the last dirty page of the run. If pages 152 and 153 are dirty and 154 is not,
        // end is 154 and the region is 0x98000 with size 0x2000.
        uint64_t end = page;
        while (end < pages && page_dirty(uint32_t(end))) end++;
        const uint32_t addr = uint32_t(page) * RAM_PAGE, size = uint32_t(end - page) * RAM_PAGE;
        // Computed over the whole run, so a change in any page, or one more dirty page beside it,
        // gives the file another name. Two runs with identical bytes share one name.
        const uint32_t crc = crc32_compute(ram + addr, size);
        // The extra 16 bytes hold the slash and the 12-character name: a folder of 511 characters
        // needs 511 + 1 + 12 + 1 = 525 of the 528.
        char name[16], path[PATH_CAP + 16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        std::snprintf(path, sizeof path, "%s/%s", dir, name);
        // The first file that cannot be written fails the command: a listed region is on disk.
        if (debug_client_file_write(path, ram + addr, size, why) != 0) {
            failed = 1;
            break;
        }
        // Leaves room for the closing text; regions beyond the reply's space are not listed.
        if (t.len + 128 < OVERLAY_DUMP_REPLY_CAP)
            debug_text_printf(&t, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                              listed++ ? "," : "", addr, size, crc, name);
        // Continues after the run whether or not it was listed, since its file has been written
        // either way.
        page = end;
    }
    // The partly built reply is dropped and has to be freed here, as it is not sent. Files written
    // for earlier runs are not removed.
    if (failed) {
        debug_text_free(&t);
        return debug_client_file_fail(id, "error", "cannot write file", why);
    }
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

void cmd_overlay_capture_dump(int id, const char*) {
    overlay_capture_write_json();
    // The count is that of the capture store, read after the write. It does not tell whether the
    // file was written.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id, overlay_capture_count());
}

/* ------------------------------------------------------------------ candidates and probes */

void cmd_overlay_candidates(int id, const char* json) {
    int has_pc = 0;
    // Removes the segment bits, so 0x80098000 and 0x00098000 ask about the same code. Whether a pc
    // was given is kept in has_pc, because 0 is also a possible address.
    const uint32_t pc = json_get_hex(json, "pc", 0, &has_pc) & PHYS_MASK;
    const int lazy = json_get_int(json, "lazy", 0);
    char* buf = static_cast<char*>(std::malloc(CANDIDATES_CAP));
    if (buf == nullptr) return debug_reply_error(id, "oom");
    buf[0] = '\0';
    // Without a pc the general dump is made and lazy has no effect.
    if (!has_pc)
        overlay_loader_dump_candidates(buf, CANDIDATES_CAP);
    else if (lazy != 0)
        overlay_loader_dump_lazy_at(pc, buf, CANDIDATES_CAP);
    else
        overlay_loader_dump_candidates_at(pc, buf, CANDIDATES_CAP);
    // An empty buffer is sent as an empty list, which keeps the reply valid JSON.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}", id, buf[0] ? buf : "[]");
    std::free(buf);
}

void cmd_overlay_cps_probe(int id, const char* json) {
    int present = 0;
    const uint32_t addr = json_get_hex(json, "addr", 0, &present);
    // The probe moves only when an address is given. A client can set it once, let the game run,
    // and then repeat the command without an address to read the result.
    if (present) overlay_loader_cps_probe_set(addr & PHYS_MASK);
    uint32_t probe = 0;
    uint64_t count = 0;
    int32_t chosen = 0, ci = 0, nranges = 0, matched = 0, outcome = 0, in_range = 0;
    overlay_loader_cps_probe_get(&probe, &count, &chosen, &ci, &nranges, &matched, &outcome, &in_range);
    // chosen is signed in the loader's interface, and the cast keeps its bits so that it prints as
    // an address.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
                          id, probe, (unsigned long long)count, uint32_t(chosen), ci, nranges, in_range, matched, outcome);
}

/* ------------------------------------------------------------------ native execution */

void cmd_overlay_native_block(int id, const char* json) {
    // Clearing comes before adding, so a request with both clear and addr replaces the whole list
    // with that one address.
    if (json_get_int(json, "clear", 0) != 0) overlay_loader_native_block_clear();
    int present = 0;
    const uint32_t addr = json_get_hex(json, "addr", 0, &present);
    if (present) overlay_loader_native_block_add(addr & PHYS_MASK);
    uint32_t list[NATIVE_BLOCK_CAP];
    const int n = overlay_loader_native_block_list(list, NATIVE_BLOCK_CAP);
    DebugText t{};
    // An entry takes at most 13 characters, comma and quotes included, so 16 for each leaves a
    // margin, and the 256 bytes cover the text around the list.
    if (debug_text_open(&t, 256 + 16 * NATIVE_BLOCK_CAP) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, n,
                      (unsigned long long)overlay_loader_native_block_hits());
    for (int i = 0; i < n; i++) debug_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", list[i]);
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

// The reply holds the value read back from the loader, not the one requested, so it shows the
// setting actually in force.
static void set_native_exec(int id, int on) {
    overlay_loader_set_native_exec(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}", id, overlay_loader_get_native_exec());
}
void cmd_overlay_native_on(int id, const char*) { set_native_exec(id, 1); }
void cmd_overlay_native_off(int id, const char*) { set_native_exec(id, 0); }

void cmd_overlay_native_ring(int id, const char*) {
    send_rendered(id, "ring", NATIVE_RING_JSON_CAP, overlay_loader_dump_native_ring);
}

// The compare is exact: any other text, letter case included, selects normal stepping.
void cmd_overlay_native_event_granularity(int id, const char* json) {
    char mode[32];
    // Returns before the flag is touched, so a request without a mode leaves the stepping as it
    // was.
    if (json_get_str(json, "mode", mode, sizeof mode) == nullptr)
        return debug_reply_error(id, "missing mode (conservative|normal)");
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
    // Named from the flag and not from the request, so a misspelt mode is visible to the client as
    // "normal".
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

void cmd_overlay_fp_dump(int id, const char* json) {
    char path[PATH_CAP];
    char why[DEBUG_CLIENT_WHY_CAP];
    FILE* file = debug_client_file_from_arg(id, json, "path", "overlay_fp.json", false, path, sizeof path,
                                            "cannot open file", why);
    // No reply is sent from here, because the helper was given the id and the error text to answer
    // with.
    if (file == nullptr) return;
    const int entries = overlay_loader_write_fp_stream(file);
    // A negative entry count is passed on as a failed write instead of returning early, so the
    // open file still goes through the finishing step.
    if (!debug_client_file_finish(id, file, path, entries >= 0, "cannot write file", why)) return;
    char escaped[1024];
    json_escape_string(escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, escaped, entries);
}

/* ------------------------------------------------------------------ shadow diff */

void cmd_overlay_shadow_dump(int id, const char*) { send_rendered(id, "shadow", SHADOW_JSON_CAP, overlay_loader_dump_shadow); }
void cmd_overlay_shadow_detail(int id, const char*) {
    send_rendered(id, "detail", SHADOW_DETAIL_CAP, overlay_loader_dump_shadow_detail);
}

// Answers with the mode read back from the loader, in the same way as set_native_exec.
static void set_diff_mode(int id, int on) {
    overlay_loader_set_diff_mode(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}", id, overlay_loader_get_diff_mode());
}
void cmd_overlay_diff_on(int id, const char*) { set_diff_mode(id, 1); }
void cmd_overlay_diff_off(int id, const char*) { set_diff_mode(id, 0); }

/* ------------------------------------------------------------------ interrupt-check suppression */

void cmd_overlay_irq_suppress_on(int id, const char*) {
    // The zero rate replaces any rate set earlier by cmd_overlay_irq_ratelimit, so suppression is
    // then on without one.
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

void cmd_overlay_irq_ratelimit(int id, const char* json) {
    int n = json_get_int(json, "n", 1);
    // Zero would mean no rate at all, as in cmd_overlay_irq_suppress_on, and a negative number
    // would become huge when cast: -1 turns into 4294967295. Both are raised to 1, and the reply
    // shows the value used.
    if (n <= 0) n = 1;
    overlay_loader_set_irq_suppress(1, uint32_t(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

void cmd_overlay_irq_suppress_off(int id, const char*) {
    int on = 0;
    uint32_t rate = 0;
    uint64_t suppressed = 0;
    // Read before the switch is turned off, so the number reported cannot be affected by what the
    // setter does to the counter. The call also fills on and rate, which the reply does not use.
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id,
                          (unsigned long long)suppressed);
}

/* ------------------------------------------------------------------ autocapture and compile */

void cmd_autocompile_run(int id, const char*) {
    const CodeProvider* p = code_provider_active();
    // With no active provider, or one without a request function, nothing is started and the
    // answer is still ok, with "started" 0.
    const int started = p && p->request ? p->request() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started,
                          p && p->name ? p->name : "");
}

void cmd_autocompile_status(int id, const char*) {
    int enabled = 0, gate_active = 0, job_pending = 0, provider_pending = 0;
    uint32_t triggers = 0, backoff = 0, futile = 0, job_attempts = 0, provider_attempts = 0;
    int32_t writer_state = 0;
    uint64_t last_pressure = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &last_pressure);
    overlay_autocapture_get_futility(&backoff, &futile);
    overlay_autocapture_get_gates(&gate_active, &writer_state, &job_pending, &job_attempts, &provider_pending,
                                  &provider_attempts);
    // Read once, so that "wedged" and "ms_since_sample" in the reply are based on the same moment.
    const uint64_t ms = overlay_autocapture_ms_since_sample();
    char compile[COMPILE_JSON_CAP];
    compile[0] = '\0';
    autocompile_status_json(compile, sizeof compile);
    // Wedged needs autocapture enabled and a sample older than the limit: 30000 ms still gives 0
    // and 30001 gives 1. While it is disabled an old sample is expected and does not count. The
    // compile status goes in as a complete JSON object, with {} standing in when none was written.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
        "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
        "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
        "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}",
        id, enabled, triggers, futile, backoff, (unsigned long long)last_pressure,
        (unsigned long long)overlay_autocapture_last_insns_delta(), enabled && ms > AUTOCAPTURE_WEDGED_MS ? 1 : 0,
        overlay_autocapture_gate_name(), (unsigned long long)ms, gate_active, writer_state, job_pending, job_attempts,
        provider_pending, provider_attempts, compile[0] ? compile : "{}");
}

void cmd_data_shards(int id, const char* json) {
    const int enable = json_get_int(json, "enable", -1);
    // The default of -1, like any value other than 0 and 1, changes nothing and makes the command
    // a plain query. The switch comes before the statistics are read, so they are taken under the
    // new setting.
    if (enable == 0 || enable == 1) ds_set_enabled(enable);
    char stats[DS_JSON_CAP];
    stats[0] = '\0';
    ds_stats_json(stats, sizeof stats);
    // Unlike the compile status above, stats is placed directly among the reply's own fields, so
    // ds_stats_json has to supply members without enclosing braces.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}
