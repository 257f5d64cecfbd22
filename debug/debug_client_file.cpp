// Files a debug client names (see debug_client_file.h). resolve_client_path is the one step every
// path command goes through: it opens the target's folder beneath the working folder, compares the
// target with the files the runtime keeps, and only then opens it.
#include "debug/debug_client_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_input/memcard.h"
#include "base/user_file.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "state/savestate.h"

static int s_work_fd = -1;  // the working folder, held from the first client path

static void set_why(char why[DEBUG_CLIENT_WHY_CAP], const std::string& text) {
    std::snprintf(why, DEBUG_CLIENT_WHY_CAP, "%s", text.c_str());
}

// A path that leads out of the working folder is refused; anything else failed to open.
static void set_refusal_or_failure(char why[DEBUG_CLIENT_WHY_CAP], int err, const std::string& reason) {
    set_why(why, err == EXDEV ? DEBUG_CLIENT_UNSAFE ": " + reason : reason);
}

// The held descriptor follows the process's working folder should it change (tests move it).
static int work_folder(char why[DEBUG_CLIENT_WHY_CAP]) {
    struct stat held, now;
    if (s_work_fd >= 0 && fstat(s_work_fd, &held) == 0 && stat(".", &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino)
        return s_work_fd;
    if (s_work_fd >= 0) close(s_work_fd);
    std::string reason;
    s_work_fd = user_file_open(".", USER_FILE_FOLDER, 0, &reason);
    if (s_work_fd < 0) set_why(why, "the working folder cannot be opened: " + reason);
    return s_work_fd;
}

// The real place of an open descriptor, "" when it cannot be told.
static std::string fd_real_path(int fd) {
    char link[64], out[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, sizeof out - 1);
    return n > 0 ? std::string(out, size_t(n)) : std::string();
}

// The real place of a path that may not exist yet: its folder's real path and its name.
static std::string real_place(const std::string& path) {
    if (path.empty()) return "";
    const size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    char real[PATH_MAX];
    if (name.empty() || realpath(folder.c_str(), real) == nullptr) return "";
    const std::string base = real;
    return base == "/" ? "/" + name : base + "/" + name;
}

static std::string folder_of(const std::string& path) {
    const size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? "" : cut == 0 ? "/" : path.substr(0, cut);
}

// The folders the runtime keeps its sidecars in: the executable's own, and the one it was started
// from when that was a link elsewhere (the sidecars follow the path it was started as).
static int exe_folders(std::string out[2]) {
    int n = 0;
    char text[PATH_MAX];
    const ssize_t got = readlink("/proc/self/exe", text, sizeof text - 1);
    if (got > 0) out[n++] = folder_of(std::string(text, size_t(got)));
    std::string cmdline;
    if (user_file_read("/proc/self/cmdline", &cmdline, 1 << 20, nullptr)) {
        const std::string folder = folder_of(cmdline.c_str());  // argv[0], up to its terminator
        char real[PATH_MAX];
        if (!folder.empty() && realpath(folder.c_str(), real) != nullptr && (n == 0 || out[0] != real)) out[n++] = real;
    }
    return n;
}

struct KeptPlace {
    std::string path, what;
    bool folder;
};

// What the runtime keeps now; asked at each request, as cards and slots may move.
static std::vector<KeptPlace> kept_places() {
    std::vector<KeptPlace> out;
    auto add = [&](const std::string& path, const std::string& what, bool folder) {
        if (!path.empty()) out.push_back(KeptPlace{path, what, folder});
    };
    for (int slot = 0; slot < 2; slot++) {
        const char* card = nullptr;
        uint8_t magic[2];
        int present = 0, dirty = 0;
        if (memcard_debug_info(slot, &card, magic, &present, &dirty) == 0 && card)
            add(card, "memory card " + std::to_string(slot + 1), false);
    }
    for (int slot = 0; slot < int(SAVESTATE_SLOTS); slot++) {
        char state[SAVESTATE_PATH_CAP];
        if (!savestate_slot_path(slot, state, sizeof state)) continue;
        const std::string path = state, what = "save-state slot " + std::to_string(slot);
        add(path, what, false);
        if (path.size() > 3) add(path.substr(0, path.size() - 3) + "thumb", what + "'s thumbnail", false);  // .pst
    }
    std::string exe[2];
    for (int i = exe_folders(exe) - 1; i >= 0; i--) {
        for (const char* name : {"settings.toml", "bios.cfg", "disc.cfg", "keybinds.ini", "input.ini", "config.ini"})
            add(exe[i] + "/" + name, name, false);
        add(exe[i] + "/mods", "the mods store", true);
    }
    add("psx_last_run_report.json", "the run report", false);
    return out;
}

static bool beneath_or_at(const std::string& place, const std::string& folder) {
    return place == folder || (place.size() > folder.size() && place.compare(0, folder.size(), folder) == 0 &&
                               place[folder.size()] == '/');
}

// The kept place that target (a real path, with its status when it exists) would replace; null.
static const KeptPlace* kept_match(const std::vector<KeptPlace>& kept, const std::string& target,
                                   const struct stat* st) {
    for (const KeptPlace& k : kept) {
        if (k.folder) {
            char real[PATH_MAX];
            if (realpath(k.path.c_str(), real) != nullptr && beneath_or_at(target, real)) return &k;
            continue;
        }
        if (real_place(k.path) == target) return &k;
        struct stat kst;
        if (st && stat(k.path.c_str(), &kst) == 0 && kst.st_dev == st->st_dev && kst.st_ino == st->st_ino) return &k;
    }
    return nullptr;
}

// Before folders are made for path: false (why set) when the place they would be made lies in a
// folder the runtime keeps, or when names still to make hold a "..".
static bool folder_may_be_made(int work, const std::string& path, const std::vector<KeptPlace>& kept,
                               char why[DEBUG_CLIENT_WHY_CAP]) {
    std::string existing = path, rest;
    int fd = -1;
    while (!existing.empty() && (fd = user_file_folder_beneath(work, existing.c_str(), false, nullptr)) < 0) {
        const size_t cut = existing.find_last_of('/');
        rest = (cut == std::string::npos ? existing : existing.substr(cut + 1)) + (rest.empty() ? "" : "/" + rest);
        existing = cut == std::string::npos ? "" : existing.substr(0, cut);
    }
    if (fd < 0) fd = dup(work);
    std::string place = fd_real_path(fd);
    close(fd);
    if (("/" + rest + "/").find("/../") != std::string::npos) {
        set_why(why, DEBUG_CLIENT_UNSAFE ": " + path + ": a folder to make is named \"..\"");
        return false;
    }
    if (!rest.empty()) place += "/" + rest;
    const KeptPlace* hit = kept_match(kept, place, nullptr);
    if (hit == nullptr) return true;
    set_why(why, DEBUG_CLIENT_UNSAFE ": " + path + (hit->folder ? ": is in " : ": is ") + hit->what +
                     ", which the runtime keeps; not replaced");
    return false;
}

// An absolute path, or one whose ".." components climb above its start.
static bool climbs_out(const std::string& path) {
    if (path[0] == '/') return true;
    int depth = 0;
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (--depth < 0) return true;
        } else if (!part.empty() && part != ".") {
            depth++;
        }
        at = end + 1;
    }
    return false;
}

enum ClientPathUse { CLIENT_CHECK, CLIENT_FILE, CLIENT_FOLDER };

// The one step of every client path: a file or a folder, resolved beneath the working folder, never
// a kept place. Returns a descriptor (the folder's made on the way, or the file's open for writing;
// for a check, 0 and nothing opened or made) or -1 with why.
static int resolve_client_path(const char* path, ClientPathUse use, char why[DEBUG_CLIENT_WHY_CAP]) {
    const bool folder = use == CLIENT_FOLDER, make = use == CLIENT_FOLDER;
    const int work = work_folder(why);
    if (work < 0) return -1;
    if (path == nullptr || path[0] == '\0') {
        set_why(why, "no path given");
        return -1;
    }
    std::string reason;
    const std::string text = path;
    // Said at once for the plain cases; the kernel's resolution below is what holds the line (a
    // missing folder before a ".." would otherwise answer "no such file").
    if (climbs_out(text)) {
        set_why(why, DEBUG_CLIENT_UNSAFE ": " + text + ": leads outside the folder");
        return -1;
    }
    // The target's folder first: it must lie beneath, and it tells the target's real place.
    const size_t cut = text.find_last_of('/');
    const std::string parent = folder ? text : cut == std::string::npos ? "" : text.substr(0, cut);
    const std::string name = folder ? "" : cut == std::string::npos ? text : text.substr(cut + 1);
    const std::vector<KeptPlace> kept = kept_places();
    // A folder is made only where the runtime keeps nothing: the deepest one that exists on the way
    // and the names still to make tell where the new one would be.
    if (make && !folder_may_be_made(work, parent, kept, why)) return -1;
    const int parent_fd = parent.empty() ? dup(work) : user_file_folder_beneath(work, parent.c_str(), make, &reason);
    if (parent_fd < 0) {
        const int err = errno;
        // Said of the whole path the client gave, not of the folder part that failed.
        if (reason.compare(0, parent.size() + 2, parent + ": ") == 0) reason = text + reason.substr(parent.size());
        set_refusal_or_failure(why, err, reason.empty() ? text + ": " + std::strerror(err) : reason);
        return -1;
    }
    std::string place = fd_real_path(parent_fd);
    struct stat st;
    bool exists = false;
    if (!folder) {
        struct stat lst;
        const bool link = fstatat(parent_fd, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
        exists = fstatat(parent_fd, name.c_str(), &st, 0) == 0;
        if (link && !exists) {
            close(parent_fd);
            // A new file would be made wherever the link points.
            set_why(why, DEBUG_CLIENT_UNSAFE ": " + text + ": is a link to nothing; not followed");
            return -1;
        }
        place = place == "/" ? "/" + name : place + "/" + name;
    }
    const KeptPlace* hit = kept_match(kept, place, exists ? &st : nullptr);
    if (hit != nullptr) {
        close(parent_fd);
        set_why(why, DEBUG_CLIENT_UNSAFE ": " + text + (hit->folder ? ": is in " : ": is ") + hit->what +
                         ", which the runtime keeps; not replaced");
        return -1;
    }
    if (folder) return parent_fd;
    close(parent_fd);
    if (use == CLIENT_CHECK) {
        // Nothing is opened yet: a link at the name must already lead to a place beneath.
        char real[PATH_MAX], work_real[PATH_MAX];
        if (exists && realpath(path, real) != nullptr && realpath(".", work_real) != nullptr &&
            !beneath_or_at(real, work_real)) {
            set_why(why, DEBUG_CLIENT_UNSAFE ": " + text + ": leads outside the folder");
            return -1;
        }
        return 0;
    }
    const int fd = user_file_open_beneath(work, path, true, &reason);
    if (fd < 0) set_refusal_or_failure(why, errno, reason);
    return fd;
}

FILE* debug_client_file_create(const char* path, char why[DEBUG_CLIENT_WHY_CAP]) {
    const int fd = resolve_client_path(path, CLIENT_FILE, why);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        set_why(why, std::string(path) + ": " + std::strerror(errno));
        close(fd);
    }
    return file;
}

int debug_client_path_arg(const char* json, const char* key, char* out, int capacity, char why[DEBUG_CLIENT_WHY_CAP]) {
    // One character more than fits tells a longer value apart from one that fits exactly.
    std::string probe(size_t(capacity) + 1, '\0');
    if (json_get_str(json, key, probe.data(), capacity + 1) == nullptr) {
        if (capacity > 0) out[0] = '\0';
        return 0;
    }
    const size_t length = std::strlen(probe.c_str());
    if (length + 1 > size_t(capacity)) {
        std::snprintf(why, DEBUG_CLIENT_WHY_CAP, "the path is longer than %d characters", capacity - 1);
        return -1;
    }
    std::memcpy(out, probe.c_str(), length + 1);
    return 1;
}

FILE* debug_client_file_opener(void* context) {
    DebugClientOpen* open = static_cast<DebugClientOpen*>(context);
    FILE* file = debug_client_file_create(open->path, open->why);
    open->opened = file != nullptr;
    return file;
}

int debug_client_file_close(FILE* file, const char* path, char why[DEBUG_CLIENT_WHY_CAP]) {
    if (file == nullptr) return -1;
    errno = 0;
    const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    const int err = errno;
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return 0;
    set_why(why, std::string(path ? path : "") + ": writing failed: " + std::strerror(err ? err : errno ? errno : EIO));
    return -1;
}

FILE* debug_client_file_from_arg(int id, const char* json, const char* key, const char* fallback, bool empty_is_missing,
                                 char* path, int capacity, const char* failure, char why[DEBUG_CLIENT_WHY_CAP]) {
    const int given = debug_client_path_arg(json, key, path, capacity, why);
    if (given < 0) {
        debug_client_file_fail(id, "error", failure, why);
        return nullptr;
    }
    if (!given || (empty_is_missing && !path[0])) std::snprintf(path, size_t(capacity), "%s", fallback);
    FILE* file = debug_client_file_create(path, why);
    if (file == nullptr) debug_client_file_fail(id, "error", failure, why);
    return file;
}

bool debug_client_file_finish(int id, FILE* file, const char* path, bool written, const char* failure,
                              char why[DEBUG_CLIENT_WHY_CAP]) {
    if (debug_client_file_close(file, path, why) == 0 && written) return true;
    if (written) debug_client_file_fail(id, "error", failure, why);
    else debug_client_file_fail(id, "error", failure, (std::string(path) + ": writing failed").c_str());
    return false;
}

int debug_client_path_check(const char* path, char why[DEBUG_CLIENT_WHY_CAP]) {
    return resolve_client_path(path, CLIENT_CHECK, why);
}

int debug_client_folder_make(const char* path, char why[DEBUG_CLIENT_WHY_CAP]) {
    const int fd = resolve_client_path(path, CLIENT_FOLDER, why);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

int debug_client_file_write(const char* path, const void* data, size_t size, char why[DEBUG_CLIENT_WHY_CAP]) {
    FILE* file = debug_client_file_create(path, why);
    if (file == nullptr) return -1;
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        const int err = errno;
        std::fclose(file);
        set_why(why, std::string(path) + ": writing failed: " + std::strerror(err ? err : EIO));
        return -1;
    }
    return debug_client_file_close(file, path, why);
}

void debug_client_file_fail(int id, const char* key, const char* failure, const char* why) {
    const bool refused = std::strncmp(why, DEBUG_CLIENT_UNSAFE, sizeof DEBUG_CLIENT_UNSAFE - 1) == 0;
    const std::string text = refused || !failure ? std::string(why) : std::string(failure) + ": " + why;
    char escaped[1024];
    json_escape_string(escaped, text.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"%s\":\"%s\"}", id, key ? key : "error", escaped);
}
