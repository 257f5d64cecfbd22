// The desktop's own file dialogs (see launcher_native_picker.h).
#include "launcher/launcher_native_picker.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_input/sdl_compat.h"
#include "base/child_process.h"

namespace {

// Lets the user choose a file, a save target or a folder by running zenity or kdialog as a child
// process and reading the path it prints. The pickers empty the caller's buffer and go through
// run_dialog, which builds the argument list for the program the desktop favours and hands it to
// spawn_capture. Three answers travel back: 1 for a path, 0 for a cancelled or refused choice, -1
// for a dialog that could not run or was killed. Only -1 lets the second program be tried, so a
// cancelled dialog is not followed by another one. Open dialogs with patterns check the chosen
// name's extension afterwards.
enum : size_t {
    PATH_TEXT_MAX = 4095,
    PROGRAM_PATH_MAX = 511,
    PATTERN_TEXT_MAX = 255,
    FILTER_MAX = 767,
    ZENITY_TITLE_MAX = 639,
    KDIALOG_TITLE_MAX = 511,
};

enum DialogKind { DIALOG_OPEN, DIALOG_SAVE, DIALOG_FOLDER };

// The longest wait, in milliseconds, before spawn_capture looks again for a request to end while a
// dialog is open.
const int kPollSliceMs = 50;

const char* kRefusal =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation discs, "
    "select the .cue sheet).";

// The program's full path on PATH, "" when it is not there.
std::string find_program(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path || !path[0]) return "";
    char program[PROGRAM_PATH_MAX + 1];
    // The search list is cut at 4095 bytes, so directories beyond that point are not searched.
    const std::string list = std::string(path).substr(0, PATH_TEXT_MAX);
    return child_process_find_program(name, list.c_str(), program, sizeof program) ? program : "";
}

bool have_program(const char* name) { return !find_program(name).empty(); }

bool prefers_kdialog(void) {
    const char* d = std::getenv("XDG_SESSION_DESKTOP");
    // The second variable counts only when the first is unset or empty; a session name that is set
    // decides alone, even when it names no kdialog desktop.
    if (!d || !d[0]) d = std::getenv("XDG_CURRENT_DESKTOP");
    return launcher_desktop_name_prefers_kdialog(d);
}

// Joins the patterns with single spaces, so "*.cue" and "*.bin" give "*.cue *.bin", 11 bytes. Null
// and empty entries are skipped, and "*" stands in when nothing was joined.
std::string joined_patterns(const char* const* patterns, int count) {
    std::string out;
    for (int i = 0; patterns && i < count; i++) {
        if (!patterns[i] || !patterns[i][0]) continue;
        const size_t add = std::strlen(patterns[i]) + (out.empty() ? 0 : 1);
        // The length is tested before appending, so a pattern goes in whole or not at all. The
        // first one that would pass 255 bytes ends the list, and later ones are left out even if
        // they are shorter.
        if (out.size() + add > PATTERN_TEXT_MAX) break;
        if (!out.empty()) out += ' ';
        out += patterns[i];
    }
    return out.empty() ? "*" : out;
}

// True when at least one entry is neither null nor empty. The other functions use this, not count,
// to decide whether a filter is in force.
bool has_patterns(const char* const* patterns, int count) {
    for (int i = 0; patterns && i < count; i++)
        if (patterns[i] && patterns[i][0]) return true;
    return false;
}

// Starts the dialog with its output into out_fd (its pipe's ends are close-on-exec). The dialog
// is the launcher's for as long as it lives: however the launcher ends (its shutdown step, a
// SIGTERM served by the exit watch, a crash), the dialog gets SIGTERM, so no picker window
// outlives the program that asked for it. 0 and *pid, or -1.
int spawn_dialog(const std::string& program, const std::vector<std::string>& args, int out_fd, pid_t* pid) {
    std::vector<const char*> argv;
    // argv borrows the strings of args, so args must stay unchanged until child_process_start has
    // returned. The closing null marks the end of the vector.
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ChildLaunch launch;
    launch.argv = argv.data();
    launch.program = program.c_str();
    launch.stdout_fd = out_fd;
    launch.stderr_fd = CHILD_FD_NULL;
    launch.death_signal = SIGTERM;
    return child_process_start(&launch, pid) == 0 ? 0 : -1;
}

// Runs argv and keeps the first line of its output: 1 a line and status 0, 0 anything else (out
// emptied), -1 when it could not run or was killed.
int spawn_capture(const std::vector<std::string>& args, char* out, size_t size) {
    const std::string program = find_program(args[0].c_str());
    if (program.empty()) return -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = 0;
    const int rc = spawn_dialog(program, args, fds[1], &pid);
    // The parent's copy of the write end must go at once: while it stays open, read would never
    // report the end of the output after the dialog exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    size_t n = 0;
    bool cut = false;
    for (;;) {
        // The dialog waits for the user: a signal that asks the runtime to end is served meanwhile.
        pollfd ready{fds[0], POLLIN, 0};
        // A timeout or an interrupted wait serves a pending end request and polls again. When the
        // dialog exits, the hang-up also wakes poll, and the read below then returns 0 and leaves
        // the loop.
        const int polled = poll(&ready, 1, kPollSliceMs);
        if (polled == 0 || (polled < 0 && errno == EINTR)) {
            child_process_serve_end();
            continue;
        }
        char c;
        const ssize_t r = read(fds[0], &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || c == '\n' || c == '\r') break;
        // One byte is kept back for the terminator: with a size of 10, nine bytes fit and the
        // tenth sets cut. Reading goes on to the end of the line without storing, so the dialog
        // can still finish writing. The size must be at least 1, which the callers check.
        if (n + 1 >= size) {
            cut = true;  // a path cut to fit would name another file
            continue;
        }
        out[n++] = c;
    }
    out[n] = '\0';
    close(fds[0]);
    // The wait comes after the pipe is closed and collects the exit status; a path counts only
    // when that status is 0.
    const int status = child_process_wait(pid, nullptr);
    if (status < 0) return -1;
    // 127 is the customary status for a command that could not be started. Answering -1 here lets
    // run_dialog turn to the other program.
    if (status == 127 && n == 0) return -1;  // it could not start
    if (cut) std::fprintf(stderr, "launcher: the chosen path is longer than %zu bytes; it is refused\n", size - 1);
    if (status == 0 && n > 0 && !cut) return 1;
    out[0] = '\0';
    return 0;
}

std::vector<std::string> zenity_args(DialogKind kind, const std::string& title, const char* const* patterns,
                                     int count, const char* description) {
    std::vector<std::string> a = {"zenity", "--file-selection"};
    if (kind == DIALOG_SAVE) {
        a.push_back("--save");
        a.push_back("--confirm-overwrite");
    }
    if (kind == DIALOG_FOLDER) a.push_back("--directory");
    // The limit covers the whole argument: "--title=" takes 8 of the 639 bytes and leaves 631 for
    // the title. kdialog_args limits the title alone, because there it is an argument of its own.
    a.push_back(("--title=" + title).substr(0, ZENITY_TITLE_MAX));
    if (kind != DIALOG_FOLDER) {
        a.push_back(launcher_zenity_filter_arg(patterns, count, description));
        // Without patterns the filter above is already "*"; this adds a second entry with a
        // readable name.
        if (!has_patterns(patterns, count)) a.push_back("--file-filter=All files | *");
    }
    return a;
}

std::vector<std::string> kdialog_args(DialogKind kind, const std::string& title, const char* const* patterns,
                                      int count, const char* description) {
    const char* verb = kind == DIALOG_OPEN   ? "--getopenfilename"
                       : kind == DIALOG_SAVE ? "--getsavefilename"
                                             : "--getexistingdirectory";
    // The "." is the start directory, the launcher's current one. It has to stand before the
    // filter, as kdialog takes these by position.
    std::vector<std::string> a = {"kdialog", verb, "."};
    if (kind != DIALOG_FOLDER) a.push_back(launcher_kdialog_filter(patterns, count, description));
    a.push_back("--title");
    a.push_back(title.substr(0, KDIALOG_TITLE_MAX));
    return a;
}

// The program choice: -1 when no dialog could run. *last_unpreferred_kdialog tells that the last
// attempt was a kdialog the desktop does not prefer.
int run_dialog(DialogKind kind, const std::string& title, const char* const* patterns, int count,
               const char* description, char* out, size_t size, bool* last_unpreferred_kdialog) {
    const bool zenity = have_program("zenity"), kdialog = have_program("kdialog");
    const bool prefer_k = prefers_kdialog();
    *last_unpreferred_kdialog = false;
    int r = -1;
    if (prefer_k && kdialog) {
        r = spawn_capture(kdialog_args(kind, title, patterns, count, description), out, size);
        if (r == -1 && zenity) r = spawn_capture(zenity_args(kind, title, patterns, count, description), out, size);
        return r;
    }
    if (zenity) r = spawn_capture(zenity_args(kind, title, patterns, count, description), out, size);
    // Reached with -1 either because zenity is not installed or because it failed to run. The flag
    // is set before the attempt, so it holds whatever kdialog then answers.
    if (r == -1 && kdialog && !prefer_k) {
        *last_unpreferred_kdialog = true;
        r = spawn_capture(kdialog_args(kind, title, patterns, count, description), out, size);
    }
    return r;
}

int pick_open(const char* title, const char* const* patterns, int count, const char* description, char* out,
              size_t size) {
    out[0] = '\0';
    const std::string t = title && title[0] ? title : "Select file";
    bool unpreferred = false;
    const int r = run_dialog(DIALOG_OPEN, t, patterns, count, description, out, size, &unpreferred);
    // A cancelled or failed dialog passes through unchanged, and without patterns no name can be
    // refused.
    if (r != 1 || !has_patterns(patterns, count)) return r;
    if (launcher_picked_extension_allowed(out, patterns, count)) return 1;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, t.c_str(), kRefusal, nullptr);
    out[0] = '\0';
    // A refused file gives 0, not -1, because a dialog did run; a caller that opens its own
    // browser on -1 does not do so here.
    return 0;
}

}  // namespace

bool launcher_desktop_name_prefers_kdialog(const char* d) {
    if (!d) return false;
    // A case-blind substring search, so names with additions such as "plasmawayland" and
    // colon-separated lists such as "ubuntu:KDE" match too.
    return strcasestr(d, "KDE") || strcasestr(d, "plasma") || strcasestr(d, "LXQt");
}

// zenity wants the description before the patterns: "Discs" with "*.cue" gives
// "--file-filter=Discs | *.cue".
std::string launcher_zenity_filter_arg(const char* const* patterns, int count, const char* description) {
    const std::string joined = joined_patterns(patterns, count);
    const std::string arg = description && description[0] ? "--file-filter=" + std::string(description) + " | " + joined
                                                          : "--file-filter=" + joined;
    return arg.substr(0, FILTER_MAX);
}

// The reverse order of zenity's: "Discs" with "*.cue" gives "*.cue | Discs". The patterns take at
// most 255 bytes and come first, so the cut at 767 can only shorten the description.
std::string launcher_kdialog_filter(const char* const* patterns, int count, const char* description) {
    const std::string joined = joined_patterns(patterns, count);
    const std::string f = description && description[0] ? joined + " | " + description : joined;
    return f.substr(0, FILTER_MAX);
}

bool launcher_picked_extension_allowed(const char* path, const char* const* patterns, int count) {
    if (!has_patterns(patterns, count)) return true;
    const char* name = std::strrchr(path, '/');
    // Looking for the dot after the last slash keeps a directory such as "/games.old/disc" from
    // lending its dot to a name that has none.
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    for (int i = 0; i < count; i++) {
        const char* p = patterns[i];
        if (!p || !p[0]) continue;
        if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
        // p + 1 skips the star, so "*.cue" is compared as ".cue" with the name's last dot and what
        // follows, ignoring case: "Game.CUE" passes. A name without a dot can pass only through
        // "*" or "*.*" above.
        if (dot && p[0] == '*' && p[1] == '.' && p[2] && strcasecmp(p + 1, dot) == 0) return true;
    }
    return false;
}

int launcher_native_file_picker_available(void) { return have_program("zenity") || have_program("kdialog"); }

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* out, size_t size) {
    if (!out || size == 0) return -1;
    return pick_open(title, patterns, count, description, out, size);
}

int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description, char* out,
                       size_t size) {
    if (!out || size == 0) return 0;
    const int r = pick_open(title, patterns, count, description, out, size);
    // Folds -1 into 0, for callers that do not need to tell a cancelled dialog from one that could
    // not run.
    return r == 1 ? 1 : 0;
}

int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                                char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    bool unpreferred = false;
    // The chosen name is returned as the dialog gave it; the extension check belongs to open
    // dialogs only.
    return run_dialog(DIALOG_SAVE, title && title[0] ? title : "Save file", patterns, count, description, out, size,
                      &unpreferred);
}

int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                            char* out, size_t size) {
    return launcher_try_pick_save_file(title, patterns, count, description, out, size) == 1 ? 1 : 0;
}

int launcher_pick_folder(const char* title, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    bool unpreferred = false;
    return run_dialog(DIALOG_FOLDER, title && title[0] ? title : "Select folder", nullptr, 0, nullptr, out, size,
                      &unpreferred) == 1;
}

int launcher_pick_rom(char* out, size_t size, int fallback) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    bool unpreferred = false;
    const int r = run_dialog(DIALOG_OPEN, "Select game file", nullptr, 0, nullptr, out, size, &unpreferred);
    // The caller's fallback replaces -1, except when the last attempt was kdialog on a desktop
    // that does not prefer it; that case gives 0.
    if (r == -1) return unpreferred ? 0 : fallback;
    return r;
}
