// The disc preparation hook (see yb_prepare_disc.h). Flow of one call: check the source, find
// the tools root, create the output directory, run the script under python3 and then python,
// pick the .cue (else the .bin) it wrote, and hand back the path the game launches with.
#include "launcher_adapter/yb_prepare_disc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/child_process.h"
#include "launcher_adapter/yb_adapter_hooks.h"
#include "launcher_adapter/yb_media_check.h"

namespace fs = std::filesystem;

static const char* const kScript = "tools/prepare_disc.py";
static const char* const kOutDir = "zelk";
static const char* const kCueName = "Zelkarune (USA).cue";
static const char* const kBinName = "Zelkarune (USA).bin";

static fs::path tools_root(const char* argv0) {
    const YbAdapterHooks& h = yb_adapter_hooks();
    return h.find_upward(h.exe_dir_from_argv(argv0 ? argv0 : ""), kScript);
}

// Runs interpreter (found on PATH) with the script, the source, "--out-dir" and the output
// directory and waits. Its exit status, or -1 when it could not be started or did not exit.
static int run_script(const char* interpreter, const fs::path& script, const char* source, const fs::path& out_dir) {
    const char* path = std::getenv("PATH");
    char program[4096];
    if (!child_process_find_program(interpreter, path ? path : "", program, sizeof program)) return -1;
    const std::string script_text = script.string(), out_text = out_dir.string();
    const char* const argv[] = {interpreter, script_text.c_str(), source, "--out-dir", out_text.c_str(), nullptr};
    ChildLaunch launch;
    launch.argv = argv;
    launch.program = program;
    launch.stdin_fd = CHILD_FD_INHERIT;
    pid_t pid = 0;
    if (child_process_start(&launch, &pid) != 0) return -1;
    const int status = child_process_wait(pid, nullptr);
    return status < 0 ? -1 : status;
}

static int fail(char* error, size_t error_size, const char* text) {
    if (error && error_size) std::snprintf(error, error_size, "%s", text);
    return 0;
}

int yb_prepare_disc(const char* source, char* out_path, size_t out_size, char* error, size_t error_size) {
    if (!source || !source[0] || !out_path || !out_size) return 0;
    out_path[0] = 0;
    if (error && error_size) error[0] = 0;
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return fail(error, error_size, "Source dump not found.");
    const fs::path root = tools_root(g_lnch_argv0);
    if (root.empty()) return fail(error, error_size, "tools/prepare_disc.py not found near the executable.");
    const fs::path script = root / "tools" / "prepare_disc.py";
    const fs::path out_dir = root / kOutDir;
    fs::create_directories(out_dir, ec);  // a failure shows as a failed or empty run below

    if (run_script("python3", script, source, out_dir) != 0) {
        const int status = run_script("python", script, source, out_dir);
        if (status != 0) {
            char text[128];
            std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.",
                          status);
            return fail(error, error_size, text);
        }
    }
    fs::path chosen = out_dir / kCueName;
    if (!fs::exists(chosen, ec)) chosen = out_dir / kBinName;
    if (!fs::exists(chosen, ec)) return fail(error, error_size, "prepare_disc finished but no .cue/.bin was written.");
    const std::string launch = yb_adapter_hooks().normalize_disc_path_for_launch(chosen).string();
    std::snprintf(out_path, out_size, "%s", launch.c_str());
    return 1;
}

void yb_offer_prepare_disc(MirvekLauncherCGameInfo* info, const char* argv0) {
    if (!info || tools_root(argv0).empty()) return;
    info->prepare_disc = yb_prepare_disc;
    info->prepare_label = "Convert 2448-byte dump\xE2\x80\xA6";
    info->prepare_help =
        "If you have a 2448-byte/sector ZelK ISO dump, convert it to a MODE2/2352 .bin/.cue under zelk/ (same as "
        "tools/prepare_disc.py).";
}
