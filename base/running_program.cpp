// The running program and its AppImage (see running_program.h).
#include "base/running_program.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>

#include "base/user_file.h"

std::string running_program_path() {
    char resolved[PATH_MAX];
    return realpath("/proc/self/exe", resolved) ? std::string(resolved) : std::string();
}

// Filled before main, while the working folder is still the one the program was started in. The
// C library hands an ELF constructor the program's arguments; a plain buffer, so that nothing
// here waits on another file's initialisation.
static char s_started_folder[PATH_MAX];

__attribute__((constructor)) static void latch_started_folder(int argc, char** argv, char**) {
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) return;
    const char* slash = std::strrchr(argv[0], '/');
    if (slash == nullptr) return;
    const std::string folder = slash == argv[0] ? std::string("/") : std::string(argv[0], size_t(slash - argv[0]));
    if (realpath(folder.c_str(), s_started_folder) == nullptr) s_started_folder[0] = '\0';
}

std::string running_program_started_folder() { return s_started_folder; }

// The mountinfo field with its octal escapes ("\040" for a blank) undone.
static std::string unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += char(std::strtol(digits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// True when mountinfo lists a FUSE mount at mount_point whose type or source names the image.
static bool fuse_mount_of(const std::string& mount_point, const std::string& image_path) {
    std::string info;
    if (!user_file_read("/proc/self/mountinfo", &info, USER_FILE_TEXT_MAX_BYTES)) return false;
    const size_t slash = image_path.find_last_of('/');
    const std::string image_name = slash == std::string::npos ? image_path : image_path.substr(slash + 1);
    for (size_t at = 0; at < info.size();) {
        size_t end = info.find('\n', at);
        if (end == std::string::npos) end = info.size();
        const std::string line = info.substr(at, end - at);
        at = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::string fields[5];
        size_t pos = 0;
        for (int f = 0; f < 5 && pos <= line.size(); f++) {
            const size_t next = line.find(' ', pos);
            fields[f] = line.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
            pos = next == std::string::npos ? line.size() + 1 : next + 1;
        }
        if (unescaped(fields[4]) != mount_point) continue;
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        const std::string rest = line.substr(dash + 3);
        const size_t blank = rest.find(' ');
        const std::string type = rest.substr(0, blank);
        const std::string after = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
        const std::string source = unescaped(after.substr(0, after.find(' ')));
        if (type.compare(0, 4, "fuse") != 0) continue;
        if (type == "fuse." + image_name || source == image_name || source == image_path) return true;
    }
    return false;
}

std::string running_appimage() {
    const char* image = std::getenv("APPIMAGE");
    const char* mount = std::getenv("APPDIR");
    if (image == nullptr || image[0] == '\0' || mount == nullptr || mount[0] == '\0') return {};
    char mount_real[PATH_MAX], image_real[PATH_MAX];
    struct stat st;
    if (!realpath(mount, mount_real) || !realpath(image, image_real) || stat(image_real, &st) != 0 ||
        !S_ISREG(st.st_mode))
        return {};
    const std::string program = running_program_path();
    const size_t n = std::strlen(mount_real);
    if (program.compare(0, n, mount_real) != 0 || program.size() <= n || program[n] != '/') return {};
    if (!fuse_mount_of(mount_real, image_real)) return {};
    return image_real;
}
