// Executable directory and path sidecars. Sidecars are replaced atomically: a crash while writing
// must not turn the user's remembered BIOS or disc into an empty or half-written line.
#include "frontend/path_sidecars.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "base/running_program.h"
#include "base/user_file.h"
#include "config/config_file.h"

namespace fs = std::filesystem;

static fs::path parent_of_absolute(const char* path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return {};
    return absolute.parent_path();
}

// True when path names the running executable itself (a link to it counts: the sidecars follow the
// path the program was started as, so a linked copy keeps its own settings and cards).
static bool names_running_program(const fs::path& path, const std::string& program) {
    struct stat named, running;
    return !program.empty() && stat(path.c_str(), &named) == 0 && stat(program.c_str(), &running) == 0 &&
           named.st_dev == running.st_dev && named.st_ino == running.st_ino;
}

fs::path exe_dir_from_argv(const char* argv0) {
    const std::string appimage = running_appimage();
    if (!appimage.empty()) {
        fs::path dir = parent_of_absolute(appimage.c_str());
        if (!dir.empty()) return dir;
    }
    // argv[0] is only what the caller chose to pass: a bare name found through PATH, or any text at
    // all. It counts only when it leads to the running executable; otherwise the kernel's record does.
    const std::string program = running_program_path();
    if (argv0 && argv0[0] && std::strchr(argv0, '/') != nullptr) {
        fs::path dir = parent_of_absolute(argv0);
        if (!dir.empty() && (program.empty() || names_running_program(fs::absolute(argv0), program))) return dir;
    }
    if (!program.empty()) return fs::path(program).parent_path();
    if (argv0 && argv0[0]) {
        fs::path dir = parent_of_absolute(argv0);
        if (!dir.empty()) return dir;
    }
    return ".";
}

fs::path sidecar_cfg_path(const char* argv0, const char* name) { return exe_dir_from_argv(argv0) / name; }

// A sidecar that is there but cannot be read (a folder, a pipe, a device) is named once per run; a
// missing one is only not recorded yet.
static void report_unreadable_sidecar(const fs::path& path, const std::string& why) {
    static std::set<std::string> s_reported;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)) || !s_reported.insert(path.string()).second) return;
    std::fprintf(stderr, "krovaneth: cannot read %s; it is not used and is left as it is\n", why.c_str());
}

fs::path read_cached_path(const char* argv0, const char* name) {
    std::string line, why;
    const fs::path path = sidecar_cfg_path(argv0, name);
    if (!user_file_read(path.c_str(), &line, USER_FILE_TEXT_MAX_BYTES, &why)) {
        report_unreadable_sidecar(path, why);
        return {};
    }
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return fs::path(line);
}

void write_cached_path(const char* argv0, const char* name, const fs::path& value) {
    KrovanethV4::write_config_file_atomically(sidecar_cfg_path(argv0, name), value.string() + "\n");
}
