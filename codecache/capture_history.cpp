// The durable capture history: one JSON line per distinct capture in
// "overlay_captures.addendum.jsonl" beside the capture file, and, with a persist directory, an
// immutable copy of each capture there named by game, session, sequence and signature.
//
// A version-2 line points at the persisted copy; without one (or when that copy failed) a
// version-1 line carries the capture itself, compacted. Two commits can reach here at once from
// the two writer threads, so every piece of history state is read and changed under s_history_lock.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "codecache/capture_format.h"
#include "base/user_file.h"
#include "codecache/capture_store.h"
#include "codecache/overlay_capture.h"

enum : uint32_t {
    HISTORY_DIR_CAP = 600,       // persist directory and addendum path, terminator included
    HISTORY_ADDENDUM_DIR_CAP = 512,
    HISTORY_ID_CAP = 64,         // game id and session
};

static std::mutex s_history_lock;
static bool s_history_enabled;
static bool s_history_written;
static uint64_t s_last_sig;
static uint32_t s_history_sequence;
static char s_persist_dir[HISTORY_DIR_CAP];
static char s_addendum[HISTORY_DIR_CAP];
static char s_game_id[HISTORY_ID_CAP];
static char s_session[HISTORY_ID_CAP];

static void sanitize_game_id(const char* id, char* out) {
    if (id == nullptr || id[0] == '\0') id = "UNKNOWN";
    size_t n = 0;
    for (; id[n] != '\0' && n < HISTORY_ID_CAP - 1; n++) {
        const unsigned char c = static_cast<unsigned char>(id[n]);
        out[n] = std::isalnum(c) || c == '-' || c == '_' ? char(c) : '_';
    }
    out[n] = '\0';
}

void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id) {
    char path[CAPTURE_PATH_CAP];
    capture_path_copy(path, sizeof path);
    std::lock_guard<std::mutex> lock(s_history_lock);
    s_persist_dir[0] = '\0';
    s_history_sequence = 0;
    s_last_sig = 0;
    s_history_written = false;
    s_history_enabled = enabled != 0;
    sanitize_game_id(game_id, s_game_id);
    if (persist_dir != nullptr && persist_dir[0] != '\0') {
        // A cut directory name would put the copies somewhere else: too long means none.
        if (std::strlen(persist_dir) < HISTORY_DIR_CAP)
            std::memcpy(s_persist_dir, persist_dir, std::strlen(persist_dir) + 1);
        else
            std::fprintf(stderr, "krovaneth: overlay capture persist directory is too long; not used\n");
    }
    char dir[HISTORY_ADDENDUM_DIR_CAP] = ".";
    if (const char* slash = std::strrchr(path, '/')) {
        size_t n = size_t(slash - path);
        if (n >= sizeof dir) n = sizeof dir - 1;
        std::memcpy(dir, path, n);
        dir[n] = '\0';
    }
    std::snprintf(s_addendum, sizeof s_addendum, "%s/overlay_captures.addendum.jsonl", dir);
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::snprintf(s_session, sizeof s_session, "%s-p%d", stamp, int(::getpid()));
    if (s_history_enabled)
        std::printf("krovaneth: durable overlay capture history enabled (%s%s%s)\n", s_addendum,
                    s_persist_dir[0] ? "; immutable dir=" : "", s_persist_dir);
}

/* ------------------------------------------------------------------ addendum lines */

static void write_json_string(FILE* f, const char* text) {
    std::fputc('"', f);
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; s++) {
        if (*s == '"' || *s == '\\')
            std::fprintf(f, "\\%c", *s);
        else if (*s < 0x20)
            std::fprintf(f, "\\u%04X", unsigned(*s));
        else
            std::fputc(*s, f);
    }
    std::fputc('"', f);
}

// The capture file's JSON without whitespace outside strings: false on a read error or an
// unterminated string.
static bool write_compacted(FILE* out, const char* path) {
    FILE* in = user_file_fopen(path);
    if (in == nullptr) return false;
    auto block = std::make_unique<char[]>(CAPTURE_COPY_BLOCK);
    bool in_string = false, escaped = false;
    size_t n;
    while ((n = std::fread(block.get(), 1, CAPTURE_COPY_BLOCK, in)) > 0) {
        for (size_t i = 0; i < n; i++) {
            const char c = block[i];
            if (in_string) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_string = false;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                continue;
            } else if (c == '"') {
                in_string = true;
            }
            std::fputc(c, out);
        }
    }
    const bool ok = !std::ferror(in) && !in_string;
    std::fclose(in);
    return ok;
}

// A newline first when the addendum does not end with one.
static bool addendum_needs_newline(const char* path) {
    FILE* f = user_file_fopen(path);
    if (f == nullptr) return false;
    bool needs = false;
    if (std::fseek(f, -1, SEEK_END) == 0) needs = std::fgetc(f) != '\n';
    std::fclose(f);
    return needs;
}

// Appends one line: v2 with the persisted copy's path, else v1 with the capture itself.
static bool append_history_line(uint64_t sig, const char* reason, const char* persisted, const char* content) {
    const bool newline = addendum_needs_newline(s_addendum);
    FILE* f = user_file_append(s_addendum);
    if (f == nullptr) return false;
    if (newline) std::fputc('\n', f);
    std::fprintf(f,
                 "{\"schema\":\"krovaneth overlay capture addendum v%d\",\"game\":\"%s\",\"session\":\"%s\","
                 "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",",
                 persisted ? 2 : 1, s_game_id, s_session, s_history_sequence, reason, (unsigned long long)sig);
    bool ok = true;
    if (persisted) {
        std::fputs("\"snapshot\":", f);
        write_json_string(f, persisted);
    } else {
        std::fputs("\"captures\":", f);
        ok = write_compacted(f, content);
    }
    std::fputs("}\n", f);
    ok = !std::ferror(f) && ok;
    ok = std::fflush(f) == 0 && ok;
    ok = ::fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

void capture_history_record(uint64_t sig, const char* content, const char* reason) {
    std::lock_guard<std::mutex> lock(s_history_lock);
    if (!s_history_enabled || (s_history_written && sig == s_last_sig)) return;
    s_history_sequence++;
    bool remember = true;
    char persisted[CAPTURE_NAME_CAP];
    const char* persisted_path = nullptr;
    if (s_persist_dir[0] != '\0') {
        std::snprintf(persisted, sizeof persisted, "%s/%s_%s_%04u_%016llX.json", s_persist_dir, s_game_id, s_session,
                      s_history_sequence, (unsigned long long)sig);
        if (copy_file_atomic(content, persisted)) {
            persisted_path = persisted;
        } else {
            std::fprintf(stderr, "krovaneth: failed to persist overlay capture snapshot %s\n", persisted);
            remember = false;
        }
    }
    if (!append_history_line(sig, reason, persisted_path, content)) {
        std::fprintf(stderr, "krovaneth: failed to append overlay capture history %s\n", s_addendum);
        return;
    }
    s_history_written = true;
    if (remember) s_last_sig = sig;
}

void capture_history_reset_for_test(void) {
    std::lock_guard<std::mutex> lock(s_history_lock);
    s_history_enabled = s_history_written = false;
    s_last_sig = 0;
    s_history_sequence = 0;
    s_persist_dir[0] = s_addendum[0] = s_game_id[0] = s_session[0] = '\0';
}
