// The setup host's state record and the path, text and file helpers its modules share.
#include "codecache/codegen_host_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/atomic_file.h"
#include "base/running_program.h"
#include "base/user_file.h"
#include "codecache/codegen_child.h"

namespace fs = std::filesystem;

// Holds the one state record shared by the setup host's modules, together with small helpers for
// text, paths and files. The text helpers write into caller-owned buffers and come in two kinds:
// codegen_copy and codegen_path_join refuse text that does not fit and leave an empty string,
// while codegen_copy_cut and codegen_error shorten it. Paths belong with the first kind, because a
// cut path could name another file. Nothing here locks the record, so callers must keep their
// accesses to it apart.
CodegenHostState g_codegen_host;

// Clears everything but the configuration pointer. The record is wiped as raw bytes, so its
// members must stay plain data; a std::string among them would be corrupted. The children's
// environment overlay is separate and is not cleared.
void codegen_host_reset(void) {
    const CodegenHostConfig* config = g_codegen_host.config;
    std::memset(&g_codegen_host, 0, sizeof g_codegen_host);
    g_codegen_host.config = config;
}

// A missing configuration, an index out of range and a null or empty entry all give the fallback.
const char* codegen_config_entry(int index, const char* fallback) {
    const CodegenHostConfig* c = g_codegen_host.config;
    if (!c || index < 0 || index >= int(CODEGEN_CONFIG_ENTRIES)) return fallback;
    const char* e = c->entries[index];
    return e && e[0] ? e : fallback;
}

// With cap 4, "abc" fits and "abcd" fails, leaving out empty. Null text counts as empty and
// succeeds.
bool codegen_copy(char* out, size_t cap, const char* text) {
    if (!out || cap == 0) return false;
    const size_t n = text ? std::strlen(text) : 0;
    if (n >= cap) {
        out[0] = 0;
        return false;
    }
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
    return true;
}

void codegen_copy_cut(char* out, size_t cap, const char* text) {
    if (!out || cap == 0) return;
    std::snprintf(out, cap, "%s", text ? text : "");
}

bool codegen_path_join(char* out, size_t cap, const char* left, const char* right) {
    if (!out || cap == 0) return false;
    const char* l = left ? left : "";
    const size_t ln = std::strlen(l);
    // "a" and "b" give "a/b", "a/" and "b" give the same, and an empty left side gives just "b",
    // so a relative path does not become absolute.
    const bool slash = ln > 0 && l[ln - 1] != '/' && l[ln - 1] != '\\';
    const int n = std::snprintf(out, cap, "%s%s%s", l, slash ? "/" : "", right ? right : "");
    if (n < 0 || size_t(n) >= cap) {
        out[0] = 0;
        return false;
    }
    return true;
}

void codegen_error(char* out, size_t cap, const char* format, ...) {
    if (!out || cap == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, cap, format, args);
    va_end(args);
}

void codegen_progress(CodegenProgressFn progress, void* context, const char* text, float fraction) {
    if (progress) progress(context, text, fraction);
}

bool codegen_is_file(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool codegen_is_dir(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the link itself, so a dangling link exists here although codegen_is_file and
// codegen_is_dir deny it.
bool codegen_exists(const char* path) {
    struct stat st;
    return path && path[0] && lstat(path, &st) == 0;
}

bool codegen_read_first_line(const char* path, char* out, size_t cap) {
    if (!out || cap == 0) return false;
    out[0] = 0;
    if (!codegen_is_file(path)) return false;
    FILE* f = user_file_fopen(path);
    if (!f) return false;
    char line[CODEGEN_BIN_CAP + 2];
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return false;
    size_t n = std::strlen(line);
    // Only the end is trimmed; leading blanks stay part of the value. A first line of nothing but
    // blanks returns false.
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ' || line[n - 1] == '\t'))
        line[--n] = 0;
    return n > 0 && codegen_copy(out, cap, line);
}

bool codegen_read_version_file(const char* path, size_t limit, char* out, size_t cap) {
    if (!out || cap == 0) return false;
    out[0] = 0;
    FILE* f = path && path[0] ? user_file_fopen(path) : nullptr;
    if (!f) return false;
    char text[4096];
    const size_t want = limit < sizeof text - 1 ? limit : sizeof text - 1;
    const size_t n = std::fread(text, 1, want, f);
    std::fclose(f);
    text[n] = 0;
    const char* key = std::strstr(text, "\"version\"");
    if (!key) return false;
    // The 9 skips "version" with its two quotes, so the next quote opens the value: {"version":
    // "1.2"} yields 1.2.
    const char* open = std::strchr(key + 9, '"');
    if (!open) return false;
    const char* close = std::strchr(open + 1, '"');
    if (!close) return false;
    size_t len = size_t(close - open - 1);
    if (len > 63) len = 63;
    if (len >= cap) len = cap - 1;
    std::memcpy(out, open + 1, len);
    out[len] = 0;
    return len > 0;
}

// Returns 0 or a negative errno value. Empty text means removal, and a file that is already absent
// counts as success.
int codegen_write_line_file(const char* path, const char* text) {
    if (!path || !path[0]) return -EINVAL;
    if (!text || !text[0]) {
        if (unlink(path) != 0 && errno != ENOENT) return -errno;
        return 0;
    }
    char line[CODEGEN_BIN_CAP + 2];
    const int n = std::snprintf(line, sizeof line, "%s\n", text);
    if (n < 0 || size_t(n) >= sizeof line) return -ENAMETOOLONG;
    return atomic_file_write(path, line, size_t(n));
}

bool codegen_remove_tree(const char* path) {
    if (!path || !path[0]) return false;
    std::error_code ec;
    fs::remove_all(fs::path(path), ec);  // a link is removed as a link, never followed
    // Success is judged by what is left, so a path that never existed also returns true.
    return !codegen_exists(path);
}

bool codegen_copy_tree(const char* from, const char* to) {
    if (!from || !from[0] || !to || !to[0]) return false;
    std::error_code ec;
    fs::path source(from);
    if (fs::is_symlink(source, ec)) source = fs::canonical(source, ec);  // the tree, not the link
    if (ec) return false;
    // Links inside the tree are copied as links. Without an overwrite option, a file already
    // present at the target makes the copy fail.
    fs::copy(source, fs::path(to), fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
}

bool codegen_parent_dir(const char* path, char* out, size_t cap) {
    if (!path || !out || cap == 0) return false;
    const char* slash = std::strrchr(path, '/');
    if (!slash) {
        out[0] = 0;
        return false;
    }
    // "/a/b" gives "/a", and "/a" gives "/" rather than an empty string. A name without a slash
    // has no parent here and fails.
    const size_t n = slash == path ? 1 : size_t(slash - path);
    if (n >= cap) {
        out[0] = 0;
        return false;
    }
    std::memcpy(out, path, n);
    out[n] = 0;
    return true;
}

bool codegen_running_program(char* out, size_t cap) {
    // The image's path takes precedence over the program's, so a search by directory starts where
    // the image file lies.
    const std::string image = running_appimage();
    if (!image.empty()) return codegen_copy(out, cap, image.c_str());
    const std::string program = running_program_path();
    return !program.empty() && codegen_copy(out, cap, program.c_str());
}

bool codegen_env_on(const char* name) {
    const char* v = codegen_env_get(name);
    // Only the first character counts: "1" and "yes" are on, while unset, empty, "0" and "01" are
    // off.
    return v && v[0] && v[0] != '0';
}
