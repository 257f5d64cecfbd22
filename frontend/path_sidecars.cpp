// Executable directory and path sidecars. Sidecars are replaced atomically: a crash while writing
// must not turn the user's remembered BIOS or disc into an empty or half-written line.
#include "frontend/path_sidecars.h"

#include <cstdlib>
#include <string>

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
    if (argv0 && argv0[0]) {
        fs::path dir = parent_of_absolute(argv0);
        if (!dir.empty()) return dir;
    }
    return ".";
}

fs::path sidecar_cfg_path(const char* argv0, const char* name) { return exe_dir_from_argv(argv0) / name; }

fs::path read_cached_path(const char* argv0, const char* name) {
    std::string line;
    if (!user_file_read(sidecar_cfg_path(argv0, name).c_str(), &line, USER_FILE_TEXT_MAX_BYTES)) return {};
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return fs::path(line);
}

void write_cached_path(const char* argv0, const char* name, const fs::path& value) {
    KrovanethV4::write_config_file_atomically(sidecar_cfg_path(argv0, name), value.string() + "\n");
}
