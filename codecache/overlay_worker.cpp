// The overlay worker: one pass, in order, from the capture store to the code provider.
//
// The capture path comes first (everything after refers to it), then the history, the shard
// loader on the cache beside the executable, the native block list, the backend and the
// autocompile command; the code provider is installed last. Only a capture path that fits
// nowhere stops the worker; every other failure falls back, says so in one line and goes on.
#include "codecache/overlay_worker.h"

#include <cstdio>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/env_switch.h"
#include "base/user_file.h"
#include "codecache/overlay_backend.h"
#include "codecache/overlay_capture.h"
#include "codecache/overlay_loader.h"

namespace fs = std::filesystem;

enum : int { ENV_FILE_EXE_LEVELS = 8 };  // the executable's directory and up to seven parents

// Never destroyed: a process that ends while the worker runs must not end in std::terminate.
static std::thread& s_worker = *new std::thread;
// Written by the worker thread and read only in overlay_worker_join after the thread has been
// joined; the join orders the two accesses, so no lock is needed.
static std::exception_ptr s_worker_error;

/* ------------------------------------------------------------------ the capture path */

static std::string trim(const std::string& text) {
    // The carriage return matters for files with CRLF line ends: std::getline splits at the
    // newline and leaves it on the line.
    const char* blanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(blanks);
    // A line of nothing but blanks ends here; substr with npos as its start would throw.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Strips one pair of equal quotes and nothing else: "a b" in quotes becomes a b, while 'a" keeps
// both characters. The size test keeps a lone quote from counting as its own partner. Callers trim
// first, so blanks inside the quotes survive.
static std::string unquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Reads the two keys from one environment file; a key found makes the file's directory the base.
static void read_env_file(const fs::path& file, std::string* captures, std::string* root, fs::path* base) {
    std::string text;
    // A file that cannot be read leaves all three outputs as they were, and the search moves on to
    // the next candidate.
    if (!user_file_read(file.c_str(), &text, USER_FILE_TEXT_MAX_BYTES)) return;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        // The first equals sign splits the line, so a value may contain more of them. Whatever
        // stands before it must be exactly the key: "export PSX_OVERLAY_CAPTURES=x" matches
        // neither name.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = unquote(trim(line.substr(eq + 1)));
        // A later line for the same key replaces an earlier one. A key with an empty value still
        // moves the base, which does no harm: a base is used only with a non-empty value, and the
        // file that supplies that value sets it again.
        if (key == "PSX_OVERLAY_CAPTURES") {
            *captures = value;
            *base = file.parent_path();
        } else if (key == "PSX_OVERLAY_CAPTURE_ROOT") {
            *root = value;
            *base = file.parent_path();
        }
    }
}

static void read_env_files(const fs::path& project_root, const fs::path& exe_dir, std::string* captures,
                           std::string* root, fs::path* base) {
    // Order is priority: both project files come before the executable's directory, and nearer
    // parents before farther ones.
    std::vector<fs::path> candidates = {project_root / ".krovaneth.env", project_root / ".env"};
    fs::path dir = exe_dir;
    for (int level = 0; level < ENV_FILE_EXE_LEVELS; level++) {
        candidates.push_back(dir / ".krovaneth.env");
        // Tested after the push, so the root directory's own file is still a candidate; the root
        // has no parent to go on to, and without the break it would be listed repeatedly.
        if (dir == dir.root_path() || !dir.has_parent_path() || dir.parent_path() == dir) break;
        dir = dir.parent_path();
    }
    for (const fs::path& file : candidates) {
        read_env_file(file, captures, root, base);
        // The first file giving either value ends the search, so settings of two files are never
        // mixed. A file that only has empty values does not end it.
        if (!captures->empty() || !root->empty()) return;
    }
}

// A path with a root directory stands alone; any other hangs off the base: "caps/a.json" on
// /games/x gives /games/x/caps/a.json.
static fs::path against(const fs::path& base, const std::string& text) {
    const fs::path p(text);
    return p.has_root_directory() ? p : base / p;
}

fs::path resolve_overlay_capture_path(const fs::path& project_root, const fs::path& exe_dir,
                                      const std::string& game_id) {
    fs::path base = project_root;
    const char* env_captures = env_text(EnvSwitchId::PSX_OVERLAY_CAPTURES);
    const char* env_root = env_text(EnvSwitchId::PSX_OVERLAY_CAPTURE_ROOT);
    std::string captures = env_captures ? env_captures : "";
    std::string root = env_root ? env_root : "";
    // One non-empty variable is enough to skip the files altogether. Values from the environment
    // therefore stay relative to the project root, since only a file changes the base.
    if (captures.empty() && root.empty()) read_env_files(project_root, exe_dir, &captures, &root, &base);

    const fs::path fallback = exe_dir / "overlay_captures.json";
    fs::path result = fallback;
    // The file setting wins over the root setting when both are given.
    if (!captures.empty())
        result = against(base, captures);
    else if (!root.empty())
        result = against(base, root) / game_id / "overlay_captures.json";

    const fs::path parent = result.parent_path();
    std::error_code ec;
    // With the error code this call does not throw, and a directory that already exists is no
    // error.
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) {
        std::fprintf(stderr, "krovaneth: cannot create overlay capture store %s: %s\n", parent.c_str(),
                     ec.message().c_str());
        return fallback;
    }
    // Folds "." and ".." in the text alone, without consulting the disk: /a/b/../c becomes /a/c.
    return result.lexically_normal();
}

/* ------------------------------------------------------------------ the autocompile command */

// The path in double quotes, with the characters a shell still reads inside them escaped.
static std::string shell_quote(const fs::path& path) {
    std::string out = "\"";
    for (const char c : path.string()) {
        // For example, a directory named a$b comes out as "a\$b", so the shell does not expand a
        // variable there.
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Only builds text and checks no file. Without a configuration file the bare name game.toml is
// passed, so its meaning depends on the directory the command runs in.
std::string overlay_worker_tcc_command(const fs::path& toolchain, const fs::path& captures,
                                       const fs::path& game_config_file, const fs::path& cache_dir) {
    return shell_quote(toolchain / "python" / "python.exe") + " " + shell_quote(toolchain / "compile_overlays.py") +
           " --captures " + shell_quote(captures) + " --game-toml " +
           shell_quote(game_config_file.empty() ? fs::path("game.toml") : game_config_file) + " --recompiler " +
           shell_quote(toolchain / "krovaneth-game.exe") + " --runtime-include " + shell_quote(toolchain / "include") +
           " --out-dir " + shell_quote(cache_dir) + " --compiler tcc --tcc " +
           shell_quote(toolchain / "tcc" / "tcc.exe");
}

static std::string choose_command(const OverlayWorkerInputs& in, int32_t backend, const fs::path& capture,
                                  const fs::path& cache_dir) {
    // An empty result is a valid answer: overlay_worker_run then leaves autocompile off.
    std::string command;
    if (backend == OVERLAY_BACKEND_TCC) {
        const fs::path toolchain = in.exe_dir / "overlay_toolchain";
        std::error_code ec;
        if (!in.autocompile_cmd_tcc.empty()) {
            command = in.autocompile_cmd_tcc;
        } else if (fs::exists(toolchain / "python" / "python.exe", ec)) {
            command = overlay_worker_tcc_command(toolchain, capture, in.game_config_file, cache_dir);
            std::printf("krovaneth: tcc tier using bundled toolchain (%s)\n", toolchain.c_str());
        } else {
            std::printf("krovaneth: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        toolchain.c_str());
        }
    } else {
        command = in.autocompile_cmd;
    }
    // Replaces the choice of either backend, even an empty one, so a command can be supplied where
    // no toolchain was found.
    const char* env_command = env_text(EnvSwitchId::PSX_OVERLAY_AUTOCOMPILE_CMD);
    if (env_command != nullptr && env_command[0] != '\0') {
        command = env_command;
        std::printf("krovaneth: overlay autocompile command overridden by environment\n");
    }
    // Tested last so that the off switch also beats a command from the environment.
    if (env_switch_on(EnvSwitchId::PSX_OVERLAY_AUTOCOMPILE_OFF)) {
        std::printf("krovaneth: overlay autocompile disabled by environment\n");
        command.clear();
    }
    return command;
}

/* ------------------------------------------------------------------ the worker */

void overlay_worker_run(const OverlayWorkerInputs& in) {
    const fs::path cache_dir = in.exe_dir / "cache";
    fs::path capture = resolve_overlay_capture_path(in.project_root, in.exe_dir, in.game_id);
    // On refusal the capture variable itself is changed, because the autocompile command and the
    // cache paths below must name the store really in use.
    if (!overlay_capture_set_path(capture.c_str())) {
        capture = in.exe_dir / "overlay_captures.json";
        if (!overlay_capture_set_path(capture.c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("krovaneth: additive overlay capture store = %s (+ .d history)\n", capture.c_str());

    // Stays empty when history is off, no directory is configured or creating it fails; the
    // configure call then receives null for the directory.
    fs::path persist;
    if (in.capture_history && !in.persist_dir.empty()) {
        const fs::path dir = in.project_root / in.persist_dir;
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            std::fprintf(stderr, "krovaneth: cannot create overlay capture history %s: %s\n", dir.c_str(),
                         ec.message().c_str());
        else
            persist = dir;
    }
    overlay_capture_configure_history(in.capture_history ? 1 : 0, persist.empty() ? nullptr : persist.c_str(),
                                      in.game_id.c_str());

    overlay_loader_init(cache_dir.c_str(), in.game_id.c_str(), in.codegen_config_hash);
    for (const uint32_t pc : in.native_block) overlay_loader_native_block_add(pc);
    if (!in.native_block.empty())
        std::printf("krovaneth: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                    in.native_block.size() == 1 ? "y" : "ies");

    // Off until the cache paths and the command are set; only the branch below turns it on again.
    overlay_autocapture_set_enabled(0);
    // The toolchain is probed only when a general command is configured; autocompile_cmd_tcc does
    // not count here.
    const int gcc = !in.autocompile_cmd.empty() && autocompile_toolchain_available() ? 1 : 0;
    const char* backend_name = in.backend.empty() ? nullptr : in.backend.c_str();
    // Resolved here to pick the command and name it in the log; code_provider_init is given the
    // same name and gcc flag.
    const int32_t backend = overlay_backend_resolve(backend_name, gcc);
    const std::string command = choose_command(in, backend, capture, cache_dir);
    if (!command.empty()) {
        autocompile_set_cache_paths(cache_dir.c_str(), capture.c_str());
        std::string cwd = in.project_root.string();
        const char* env_cwd = env_text(EnvSwitchId::PSX_OVERLAY_AUTOCOMPILE_CWD);
        // A variable that is set but empty leaves the project root as the working directory.
        if (env_cwd != nullptr && env_cwd[0] != '\0') cwd = env_cwd;
        autocompile_configure(command.c_str(), cwd.c_str());
        overlay_autocapture_set_enabled(1);
        std::printf("krovaneth: overlay autocompile enabled (%s); cache=%s; captures=%s\n",
                    overlay_backend_name(backend), cache_dir.c_str(), capture.c_str());
    }
    code_provider_init(backend_name, gcc);
    // When stdout is a pipe or file it is block-buffered, and the lines above could otherwise
    // appear much later.
    std::fflush(stdout);
}

void overlay_worker_start(OverlayWorkerInputs inputs) {
    // Assigning to a std::thread that is still joinable calls std::terminate, so a start before
    // the join is ignored. The thread owns its moved copy of the inputs, and the caller's need not
    // outlive this call.
    if (s_worker.joinable()) return;
    s_worker = std::thread([inputs = std::move(inputs)] {
        try {
            overlay_worker_run(inputs);
        } catch (...) {
            // An exception leaving a thread's function would end the process, so all of them are
            // caught and kept for the join.
            s_worker_error = std::current_exception();
        }
    });
}

void overlay_worker_join(bool rethrow) {
    if (s_worker.joinable()) s_worker.join();
    // A join that does not go on to boot drops the failure with the run it belonged to.
    std::exception_ptr error = s_worker_error;
    // Cleared before the rethrow, which leaves the function at once.
    s_worker_error = nullptr;
    if (rethrow && error) std::rethrow_exception(error);
}
