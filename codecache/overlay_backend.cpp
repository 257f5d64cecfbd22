// Loader backends, the code provider and the autocompile state.
#include "codecache/overlay_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/env_switch.h"
#include "base/user_file.h"
#include "codecache/overlay_loader.h"

// Settles which overlay compiler backend is in force and keeps the state of the background compile
// job. A configured name, an environment override and the presence of a toolchain reduce to gcc or
// tcc, while callers reach the job through the function table in s_provider. A finished job is
// handled in two steps: autocompile_service_finished marks it done, and the next
// autocompile_poll_main rescans the loader, sets the retry delay and returns to idle. All of this
// lives in plain statics without a lock, so calls from several threads need ordering by the
// caller.
static int32_t s_active;
static char s_backend_msg[256];

static int autocompile_configured_op(void) { return autocompile_configured(); }
// Filled by position: name, configured, request, busy, poll.
static const CodeProvider s_gcc = {"gcc", autocompile_configured_op, autocompile_request, autocompile_busy,
                                   autocompile_poll_main};
static const CodeProvider* s_provider = &s_gcc;

static char s_cmd[AUTOCOMPILE_CMD_CAP];
static char s_cwd[AUTOCOMPILE_DIR_CAP];
static char s_cache_dir[AUTOCOMPILE_DIR_CAP];
static char s_capture_path[AUTOCOMPILE_DIR_CAP];
static int32_t s_state = AUTOCOMPILE_IDLE;
static uint32_t s_runs, s_fails, s_rescans, s_consecutive_fails, s_shard_fail_total;
static int32_t s_shard_result_seen;
static uint64_t s_retry_not_before_ms;
static char s_degraded_reason[AUTOCOMPILE_REASON_CAP];
// The answer is kept after the first probe, so a later change of PATH goes unseen until
// autocompile_reset.
static int32_t s_toolchain = -1;  // -1: not probed yet

/* ------------------------------------------------------------------ backends */

static int32_t backend_code(const char* name) {
    if (name == nullptr) return OVERLAY_BACKEND_AUTO;
    if (std::strcmp(name, "gcc") == 0) return OVERLAY_BACKEND_GCC;
    if (std::strcmp(name, "tcc") == 0) return OVERLAY_BACKEND_TCC;
    if (std::strcmp(name, "auto-no-gcc") == 0) return OVERLAY_BACKEND_AUTO_NO_GCC;
    // "auto" and unknown names end here alike, which is why overlay_backend_resolve compares the
    // override with "auto" itself before calling this.
    return OVERLAY_BACKEND_AUTO;
}

const char* overlay_backend_name(int32_t code) {
    switch (code) {
        case OVERLAY_BACKEND_TCC: return "tcc";
        case OVERLAY_BACKEND_AUTO_NO_GCC: return "auto-no-gcc";
        case OVERLAY_BACKEND_GCC: return "gcc";
        default: return "auto";
    }
}

// The override beats the configured name, and the toolchain flag matters only for auto. With "gcc"
// configured, an override of "auto" and no toolchain, the result is tcc; an unknown override would
// leave it at gcc.
int32_t overlay_backend_resolve(const char* configured, int gcc_toolchain) {
    int32_t want = backend_code(configured);
    // The override counts only when it names a backend; "auto-no-gcc" there means tcc.
    const char* env = env_text(EnvSwitchId::PSX_OVERLAY_BACKEND);
    if (env != nullptr && env[0] != '\0') {
        if (std::strcmp(env, "auto") == 0)
            want = OVERLAY_BACKEND_AUTO;
        else if (backend_code(env) != OVERLAY_BACKEND_AUTO)
            want = backend_code(env);
    }
    int32_t effective;
    // An explicit gcc is honoured even when gcc_toolchain is 0.
    if (want == OVERLAY_BACKEND_GCC)
        effective = OVERLAY_BACKEND_GCC;
    else if (want == OVERLAY_BACKEND_TCC || want == OVERLAY_BACKEND_AUTO_NO_GCC)
        effective = OVERLAY_BACKEND_TCC;
    else
        effective = gcc_toolchain ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
    s_active = effective;
    // want is shown after the override was applied, so it can differ from the configured name.
    std::snprintf(s_backend_msg, sizeof s_backend_msg, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
                  overlay_backend_name(want), overlay_backend_name(effective), gcc_toolchain ? 1 : 0);
    return effective;
}

int32_t overlay_backend_active(void) { return s_active; }
const char* overlay_backend_last_msg(void) { return s_backend_msg; }

void code_provider_init(const char* configured, int gcc_toolchain) {
    overlay_backend_resolve(configured, gcc_toolchain);
    s_provider = &s_gcc;
}

const CodeProvider* code_provider_active(void) { return s_provider; }

/* ------------------------------------------------------------------ autocompile */

void autocompile_configure(const char* command, const char* working_dir) {
    // A null command is stored as empty text, which makes autocompile_configured return 0. Text
    // longer than the buffer is cut.
    std::snprintf(s_cmd, sizeof s_cmd, "%s", command ? command : "");
    std::snprintf(s_cwd, sizeof s_cwd, "%s", working_dir ? working_dir : "");
}

void autocompile_set_cache_paths(const char* cache_dir, const char* capture_path) {
    std::snprintf(s_cache_dir, sizeof s_cache_dir, "%s", cache_dir ? cache_dir : "");
    std::snprintf(s_capture_path, sizeof s_capture_path, "%s", capture_path ? capture_path : "");
}

int autocompile_configured(void) { return s_cmd[0] != '\0'; }
int autocompile_request(void) { return 0; }
// A finished job still counts as busy until autocompile_poll_main has rescanned, so no new request
// overlaps with it.
int autocompile_busy(void) { return s_state != AUTOCOMPILE_IDLE; }
void autocompile_shutdown(void) {}

void autocompile_service_finished(const char* degraded_reason) {
    s_state = AUTOCOMPILE_DONE;
    std::snprintf(s_degraded_reason, sizeof s_degraded_reason, "%s", degraded_reason ? degraded_reason : "");
}

void autocompile_poll_main(void) {
    if (s_state != AUTOCOMPILE_DONE) return;
    s_state = AUTOCOMPILE_IDLE;
    overlay_loader_rescan();
    s_rescans++;
    s_fails++;
    // The shift uses the count before it is raised below: counts 0, 1 and 2 give 1, 2 and 4 times
    // the base delay until a cap applies. Widening to 64 bits comes before the shift, so the
    // product is not cut to 32 bits.
    const uint32_t shift =
        s_consecutive_fails < AUTOCOMPILE_RETRY_MAX_SHIFT ? s_consecutive_fails : AUTOCOMPILE_RETRY_MAX_SHIFT;
    const uint64_t delay = uint64_t(AUTOCOMPILE_RETRY_BASE_MS) << shift;
    // Despite its name, the static holds a length of time in milliseconds, not a clock reading.
    s_retry_not_before_ms = delay < uint64_t(AUTOCOMPILE_RETRY_MAX_MS) ? delay : uint64_t(AUTOCOMPILE_RETRY_MAX_MS);
    if (s_consecutive_fails < AUTOCOMPILE_CONSECUTIVE_FAILS_MAX) s_consecutive_fails++;
}

uint64_t autocompile_retry_delay_ms(void) { return s_retry_not_before_ms; }
uint32_t autocompile_consecutive_fails(void) { return s_consecutive_fails; }

int autocompile_toolchain_available(void) {
    if (s_toolchain >= 0) return s_toolchain;
    s_toolchain = 0;
    const char* path = std::getenv("PATH");
    for (const char* s = path; s && *s && !s_toolchain;) {
        const char* end = std::strchr(s, ':');
        const size_t len = end ? size_t(end - s) : std::strlen(s);
        // An overlong last entry ends the search; one followed by a colon is merely skipped by the
        // length test below.
        if (len >= 480 && end == nullptr) break;
        // The longest accepted entry has 478 characters; with the slash, "clang" and the
        // terminator that makes 485 of the 512 bytes. Empty entries are passed over.
        if (len > 0 && len < 479) {
            for (const char* tool : {"gcc", "cc", "clang"}) {
                char candidate[512];
                std::snprintf(candidate, sizeof candidate, "%.*s/%s", int(len), s, tool);
                // Being able to open the file is the whole test; execute permission is not
                // checked.
                if (FILE* f = user_file_fopen(candidate)) {
                    std::fclose(f);
                    s_toolchain = 1;
                    break;
                }
            }
        }
        s = end ? end + 1 : s + len;
    }
    return s_toolchain;
}

const char* autocompile_degraded_reason(void) { return s_degraded_reason[0] ? s_degraded_reason : nullptr; }

// JSON string body of the reason, stopping once cap output characters are reached.
static void escape_reason(const char* in, char* out, size_t cap) {
    size_t n = 0;
    // The cap is tested before a piece is added, so a six-character escape starting at cap - 1
    // ends at cap + 5, where the terminator goes. The caller's 8 spare bytes cover this.
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(in); *s && n < cap; s++) {
        char buf[8];
        const char* piece = buf;
        if (*s == '"' || *s == '\\') {
            buf[0] = '\\';
            buf[1] = char(*s);
            buf[2] = '\0';
        } else if (*s == '\n') {
            piece = "\\n";
        } else if (*s == '\t') {
            piece = "\\t";
        } else if (*s == '\r') {
            // Dropping the carriage return turns a CR LF pair into a single \n escape.
            continue;
        } else if (*s < 0x20 || *s >= 0x80) {
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(*s));
        } else {
            buf[0] = char(*s);
            buf[1] = '\0';
        }
        const size_t len = std::strlen(piece);
        std::memcpy(out + n, piece, len);
        n += len;
    }
    out[n] = '\0';
}

int autocompile_status_json(char* buffer, size_t size) {
    // Indexed by s_state, so the order must follow the AUTOCOMPILE_ state values.
    static const char* const kStateNames[] = {"idle", "running", "done"};
    char reason[AUTOCOMPILE_REASON_JSON_CAP + 8];
    escape_reason(s_degraded_reason, reason, AUTOCOMPILE_REASON_JSON_CAP);
    // Returns the length the whole text needs, as snprintf does; a result of size or more means
    // the JSON was cut.
    return std::snprintf(
        buffer, size,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
        "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":%u,"
        "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
        "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
        "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
        "\"output_tail\":\"%s\"}",
        s_degraded_reason[0] ? 1 : 0, reason, autocompile_configured(), kStateNames[s_state], s_runs, s_fails,
        s_rescans, -1, s_consecutive_fails, static_cast<unsigned long long>(s_retry_not_before_ms), 0u, 0u, 0u,
        s_shard_fail_total, s_shard_result_seen, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull, "");
}

// Leaves s_provider as it is.
void autocompile_reset(void) {
    s_active = 0;
    s_backend_msg[0] = '\0';
    s_cmd[0] = s_cwd[0] = s_cache_dir[0] = s_capture_path[0] = '\0';
    s_state = AUTOCOMPILE_IDLE;
    s_runs = s_fails = s_rescans = s_consecutive_fails = s_shard_fail_total = 0;
    s_shard_result_seen = 0;
    s_retry_not_before_ms = 0;
    s_degraded_reason[0] = '\0';
    s_toolchain = -1;
}
