// The game options store: one per process, armed once at start-up. Saved values are read once when
// it is armed and stay fixed; the save at exit writes the variables' current values from guest
// memory, through a temporary file, so a crash mid-write never loses the previous file.
//
// Options file: "name=value" lines, '#' comments, and "format_version=N"; a version newer than
// ours means no saved value is used this run.
#include "config/game_options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/atomic_file.h"
#include "base/user_file.h"
#include "core/memory.h"

namespace {

constexpr int kFormatVersion = 1;
constexpr size_t kNameMax = 31;
constexpr size_t kLineBuffer = 256;  // longer lines are read in pieces, each taken as a line

std::string s_path;
int s_count = 0;
uint32_t s_addr[kGameOptionsMax];
uint8_t s_size[kGameOptionsMax];
char s_name[kGameOptionsMax][kNameMax + 1];
int32_t s_vmin[kGameOptionsMax], s_vmax[kGameOptionsMax];
uint32_t s_loaded[kGameOptionsMax];
uint8_t s_loaded_valid[kGameOptionsMax];
int s_have_file = 0;
// The file exists but could not be read: it is the user's and is never replaced.
bool s_file_unreadable = false;
int s_dbg_fopen = 0, s_dbg_matched = 0, s_dbg_rejected = 0, s_dbg_ver_bad = 0;

uint32_t current_value(int i) {
    uint32_t value = 0;
    for (int b = 0; b < s_size[i]; b++) value |= uint32_t(psx_read_byte(s_addr[i] + uint32_t(b))) << (8 * b);
    return value;
}

// Decimal, 0x hex or leading-0 octal, blanks and a sign allowed; no digits reads as 0.
long long read_value(const char* text) { return std::strtoll(text, nullptr, 0); }

// Saved values of the armed options; a newer format version or a read failure gives none.
void read_saved_values() {
    FILE* file = user_file_fopen(s_path.c_str());
    if (!file) {
        s_file_unreadable = errno != ENOENT;
        return;
    }
    s_dbg_fopen = 1;
    int accepted = 0;
    char line[kLineBuffer];
    while (std::fgets(line, sizeof line, file)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char* equals = std::strchr(line, '=');
        if (!equals) continue;
        *equals = '\0';
        const long long value = read_value(equals + 1);
        if (std::strcmp(line, "format_version") == 0) {
            if (value > kFormatVersion) {
                s_dbg_ver_bad = 1;
                std::fclose(file);
                return;
            }
            continue;
        }
        for (int i = 0; i < s_count; i++) {
            if (std::strcmp(line, s_name[i]) != 0) continue;
            if (value >= s_vmin[i] && value <= s_vmax[i]) {
                s_loaded[i] = uint32_t(value);
                s_loaded_valid[i] = 1;
                accepted++;
            } else {
                s_dbg_rejected++;
            }
            break;
        }
    }
    // A directory, or a read error part-way: keep the file and use none of it.
    if (std::ferror(file)) {
        s_file_unreadable = true;
        accepted = 0;
        std::memset(s_loaded_valid, 0, sizeof s_loaded_valid);
    }
    std::fclose(file);
    s_dbg_matched = accepted;
    s_have_file = accepted > 0;
}

}  // namespace

void game_options_configure(const char* path, const uint32_t* addresses, const uint8_t* sizes,
                            const char* const* names, const int32_t* mins, const int32_t* maxs, int count) {
    s_count = 0;
    if (!path || count <= 0) return;
    if (count > kGameOptionsMax) count = kGameOptionsMax;
    s_path = path;
    for (int i = 0; i < count; i++) {
        s_addr[i] = addresses[i];
        s_size[i] = sizes[i] == 2 ? 2 : 1;
        std::snprintf(s_name[i], sizeof s_name[i], "%s", names[i] ? names[i] : "");
        s_vmin[i] = mins ? mins[i] : INT32_MIN;
        s_vmax[i] = maxs ? maxs[i] : INT32_MAX;
    }
    std::memset(s_loaded, 0, sizeof s_loaded);
    std::memset(s_loaded_valid, 0, sizeof s_loaded_valid);
    s_have_file = 0;
    s_file_unreadable = false;
    s_dbg_fopen = s_dbg_matched = s_dbg_rejected = s_dbg_ver_bad = 0;
    s_count = count;
    read_saved_values();
}

uint32_t psx_game_option_store(uint32_t addr, uint32_t value) {
    if (!s_have_file) return value;
    for (int i = 0; i < s_count; i++) {
        if (((s_addr[i] ^ addr) & 0x1FFFFFFF) != 0) continue;
        return s_loaded_valid[i] ? s_loaded[i] : value;
    }
    return value;
}

void game_options_save_now(void) {
    if (s_count == 0 || s_file_unreadable) return;
    uint32_t values[kGameOptionsMax];
    bool any = false;
    for (int i = 0; i < s_count; i++) {
        values[i] = current_value(i);
        any = any || values[i] != 0;
    }
    // A game that never set its options leaves no file behind.
    if (!any && !s_have_file) return;
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += "format_version=" + std::to_string(kFormatVersion) + "\n";
    for (int i = 0; i < s_count; i++) text += std::string(s_name[i]) + "=" + std::to_string(values[i]) + "\n";
    AtomicFileFailure failure;
    const int rc = atomic_file_write(s_path.c_str(), text.data(), text.size(), &failure);
    char why[160];
    if (rc != 0)
        std::fprintf(stderr, "krovaneth: game options not saved to %s: %s\n", s_path.c_str(),
                     atomic_file_describe(rc, failure, why, sizeof why));
}

int game_options_debug_json(char* buffer, size_t size) {
    size_t total = 0;
    // Each piece goes where the text so far ends, cut to the space left; total counts it whole.
    auto piece = [&](auto... args) {
        const size_t left = buffer && total < size ? size - total : 0;
        const int n = std::snprintf(left ? buffer + total : nullptr, left, args...);
        if (n > 0) total += size_t(n);
    };
    std::string path = s_path;
    for (char& c : path)
        if (c == '\\') c = '/';
    piece("{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
          "\"format_version\":%d,\"path\":\"%s\",\"fields\":[",
          s_count, s_have_file, s_dbg_fopen, s_dbg_matched, s_dbg_rejected, s_dbg_ver_bad, kFormatVersion,
          path.c_str());
    for (int i = 0; i < s_count && total < size; i++)
        piece("%s{\"name\":\"%s\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,\"valid\":%d,"
              "\"cur\":%u}",
              i ? "," : "", s_name[i], s_addr[i], int(s_size[i]), s_vmin[i], s_vmax[i], s_loaded[i],
              int(s_loaded_valid[i]), current_value(i));
    piece("%s", "]}");
    return int(total);
}
