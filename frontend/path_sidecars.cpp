// Executable directory and path sidecars. Sidecars are replaced atomically: a crash while writing
// must not turn the user's remembered BIOS or disc into an empty or half-written line.
#include "frontend/path_sidecars.h"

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

fs::path exe_dir_from_argv(const char* argv0) {
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage && appimage[0]) {
        fs::path dir = parent_of_absolute(appimage);
        if (!dir.empty()) return dir;
    }
    // A bare name was found through PATH: it says nothing about the working folder, so the kernel's
    // record of the executable tells where it lies. A path (a link to the program included) is the
    // place the program was started as, and its files are kept beside it.
    if (argv0 && argv0[0] && std::strchr(argv0, '/') == nullptr) {
        const std::string program = running_program_path();
        if (!program.empty()) return fs::path(program).parent_path();
    }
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
