// Files a debug client names (see debug_client_file.h). resolve_client_path is the one step every
// path command goes through: it opens the target's folder beneath the working folder, decides on
// the entry in that held folder (what lies there, where, and whether the runtime holds it), and
// hands the folder to the one way out, which replaces the name inside it and never opens it.
#include "debug/debug_client_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <dirent.h>
#include <sys/sysmacros.h>

#include "audio_input/memcard.h"
#include "base/atomic_file.h"
#include "base/running_program.h"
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
// from when that was a link elsewhere (the sidecars follow the path it was started as), taken at
// start so that a later change of working folder cannot move it.
static int exe_folders(std::string out[2]) {
    int n = 0;
    const std::string program = running_program_path();
    if (!program.empty()) out[n++] = folder_of(program);
    const std::string started = running_program_started_folder();
    if (!started.empty() && (n == 0 || out[0] != started)) out[n++] = started;
    return n;
}

// The places the runtime keeps by name: asked at each request, as cards and slots may move.
struct KeptPlace {
    std::string path, what;
    bool folder;
};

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
    add("psx_last_run_report.json", "the run report", false);
    return out;
}

// Folders the runtime keeps: nothing is written beneath the install's own folder (its BIOS,
// assets, translation tables, mods store), nor in a slot folder (this session's, and any beside it
// below the save root that holds slot files: the slots of every game, one folder per BIOS kind).
// At the top of the install folder and of the card folder only new files are made.
struct KeptFolder {
    std::string real, what;
    bool itself;     // the folder itself is kept (a slot folder), not only what lies beneath
    bool slot_root;  // beneath it only the folders that hold slot files are kept
};

static std::vector<KeptFolder> kept_folders() {
    std::vector<KeptFolder> out;
    std::string exe[2];
    for (int i = 0, n = exe_folders(exe); i < n; i++) out.push_back(KeptFolder{exe[i], "the install folder", false, false});
    char real[PATH_MAX];
    const char* slots = savestate_dir();
    if (slots && slots[0] && realpath(slots, real) != nullptr)
        out.push_back(KeptFolder{real, "the save-state slot folder", true, false});
    const char* root = savestate_root_dir();
    if (root && root[0] && realpath(root, real) != nullptr)
        out.push_back(KeptFolder{real, "the folder of the memory cards and save-state slots", false, true});
    for (int slot = 0; slot < 2; slot++) {
        const char* card = nullptr;
        uint8_t magic[2];
        int present = 0, dirty = 0;
        if (memcard_debug_info(slot, &card, magic, &present, &dirty) == 0 && card && card[0] &&
            realpath(folder_of(card).empty() ? "." : folder_of(card).c_str(), real) != nullptr)
            out.push_back(KeptFolder{real, "the folder of the memory cards and save-state slots", false, true});
    }
    return out;
}

// Whether a folder holds slot files ("state_..._slotNN.pst"): a slot folder of some game.
static bool holds_slot_files(const std::string& folder) {
    DIR* listing = user_file_opendir(folder.c_str());
    if (listing == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        found = found || (name.rfind("state_", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".pst") == 0);
    }
    closedir(listing);
    return found;
}

static bool beneath_or_at(const std::string& place, const std::string& folder) {
    return place == folder || (place.size() > folder.size() && place.compare(0, folder.size(), folder) == 0 &&
                               (place[folder.size()] == '/' || folder == "/"));
}

// The kept place that target (a real path, with its status when it exists) would replace; null.
static const KeptPlace* kept_match(const std::vector<KeptPlace>& kept, const std::string& target,
                                   const struct stat* st) {
    for (const KeptPlace& k : kept) {
        if (real_place(k.path) == target) return &k;
        struct stat kst;
        if (st && stat(k.path.c_str(), &kst) == 0 && kst.st_dev == st->st_dev && kst.st_ino == st->st_ino) return &k;
    }
    return nullptr;
}

// Files this server wrote for a client in the session, by device and inode: a kept folder's
// top may hold them, and they may be written again.
enum : size_t { CLIENT_MADE_MAX = 256 };
static std::vector<std::pair<dev_t, ino_t>> s_client_made;

static bool client_made(const struct stat& st) {
    for (const auto& made : s_client_made)
        if (made.first == st.st_dev && made.second == st.st_ino) return true;
    return false;
}

// Whether the process holds this file open or mapped (the disc, the program, its libraries), by
// device and inode from /proc/self.
static bool held_open_or_mapped(const struct stat& target) {
    bool held = false;
    if (DIR* fds = user_file_opendir("/proc/self/fd")) {
        const int own = dirfd(fds);
        while (dirent* entry = readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            struct stat st;
            if (entry->d_name[0] == '.' || fd == own || fstat(fd, &st) != 0) continue;
            if (S_ISREG(st.st_mode) && st.st_dev == target.st_dev && st.st_ino == target.st_ino) held = true;
        }
        closedir(fds);
    }
    std::string maps;
    if (!held && user_file_read("/proc/self/maps", &maps, 64u << 20, nullptr)) {
        // "start-end perms offset major:minor inode path": the inode compared, the device too.
        std::istringstream lines(maps);
        for (std::string line; !held && std::getline(lines, line);) {
            unsigned long major = 0, minor = 0, inode = 0;
            if (std::sscanf(line.c_str(), "%*s %*s %*s %lx:%lx %lu", &major, &minor, &inode) != 3 || inode == 0) continue;
            held = inode == target.st_ino && makedev(major, minor) == target.st_dev;
        }
    }
    return held;
}

// Why an existing regular file in the folder whose real path is folder must not be replaced; "".
static std::string held_file_reason(const struct stat& st, const std::string& folder,
                                    const std::vector<KeptFolder>& folders) {
    if (held_open_or_mapped(st)) return "is open or mapped by the runtime (the disc, a program, a library)";
    if (user_file_was_read(st))
        return "is a file the runtime has read in this session (the disc, game.toml, the game's program, the BIOS)";
    for (const KeptFolder& k : folders)
        if (folder == k.real && !k.itself && !client_made(st)) return "is a file in " + k.what + " (" + k.real + ")";
    return "";
}

// Why nothing may be written in the folder whose real path is folder; "".
static std::string kept_folder_reason(const std::string& folder, const std::vector<KeptFolder>& folders) {
    for (const KeptFolder& k : folders) {
        if (!beneath_or_at(folder, k.real) || (folder == k.real && !k.itself)) continue;
        if (!k.slot_root) return "is in " + k.what + " (" + k.real + ")";
        const size_t start = k.real == "/" ? 1 : k.real.size() + 1;
        const std::string first = folder.substr(0, folder.find('/', start));
        if (holds_slot_files(first)) return "is in a save-state slot folder (" + first + ")";
    }
    return "";
}

static std::string kept_refusal(const std::string& path, const std::string& reason) {
    return DEBUG_CLIENT_UNSAFE ": " + path + ": " + reason + ", which the runtime keeps; not replaced";
}

// Before folders are made for path: false (why set) when the place they would be made lies in a
// folder the runtime keeps, or when names still to make hold a "..".
static bool folder_may_be_made(int work, const std::string& path, const std::vector<KeptPlace>& kept,
                               const std::vector<KeptFolder>& folders, char why[DEBUG_CLIENT_WHY_CAP]) {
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
    const std::string reason = hit ? "is " + hit->what : kept_folder_reason(place, folders);
    if (reason.empty()) return true;
    set_why(why, kept_refusal(path, reason));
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

// The refusal for a link at the name, which is never followed: said by where it leads (for the
// message only; nothing is opened through it).
static std::string link_refusal(int work, const std::string& text, const std::vector<KeptPlace>& kept) {
    char real[PATH_MAX];
    struct stat st;
    if (realpath(text.c_str(), real) != nullptr && stat(real, &st) == 0)
        if (const KeptPlace* hit = kept_match(kept, real, &st)) return kept_refusal(text, "leads to " + hit->what);
    std::string reason;
    const int fd = user_file_open_beneath(work, text.c_str(), &reason);
    const int err = errno;
    if (fd >= 0) close(fd);
    if (fd < 0 && err == EXDEV) return DEBUG_CLIENT_UNSAFE ": " + text + ": leads outside the folder";
    if (fd < 0 && err == ENOENT) return DEBUG_CLIENT_UNSAFE ": " + text + ": is a link to nothing; not followed";
    return DEBUG_CLIENT_UNSAFE ": " + text + ": is a symbolic link; not followed";
}

enum ClientPathUse { CLIENT_CHECK, CLIENT_FILE, CLIENT_FOLDER };

// The one step of every client path: a file or a folder, resolved beneath the working folder, never
// a kept place. For a file the held folder's descriptor (the write then goes through it, with the
// name in *name); for a folder its descriptor, made on the way; -1 with why.
static int resolve_client_path(const char* path, ClientPathUse use, std::string* name_out,
                               char why[DEBUG_CLIENT_WHY_CAP]) {
    const bool folder = use == CLIENT_FOLDER;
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
    const size_t cut = text.find_last_of('/');
    const std::string parent = folder ? text : cut == std::string::npos ? "" : text.substr(0, cut);
    const std::string name = folder ? "" : cut == std::string::npos ? text : text.substr(cut + 1);
    const std::vector<KeptPlace> kept = kept_places();
    const std::vector<KeptFolder> folders = kept_folders();
    if (folder && !folder_may_be_made(work, parent, kept, folders, why)) return -1;
    const int parent_fd = parent.empty() ? dup(work) : user_file_folder_beneath(work, parent.c_str(), folder, &reason);
    if (parent_fd < 0) {
        const int err = errno;
        // Said of the whole path the client gave, not of the folder part that failed.
        if (reason.compare(0, parent.size() + 2, parent + ": ") == 0) reason = text + reason.substr(parent.size());
        set_refusal_or_failure(why, err, reason.empty() ? text + ": " + std::strerror(err) : reason);
        return -1;
    }
    // Everything below is decided on the held folder and the entry in it, and the write goes
    // through the same folder: a name swapped meanwhile is replaced, never written through.
    const std::string place_folder = fd_real_path(parent_fd);
    std::string refusal;
    if (folder) {
        const std::string inside = kept_folder_reason(place_folder, folders);
        if (!inside.empty()) refusal = kept_refusal(text, inside);
    } else if (name == "." || name == ".." || name.empty()) {
        refusal = text + ": is a folder, not a file";
    } else if (name.size() > NAME_MAX) {
        refusal = text + ": the name is too long";
    } else {
        const std::string place = place_folder == "/" ? "/" + name : place_folder + "/" + name;
        struct stat st;
        const bool exists = fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        const KeptPlace* hit = kept_match(kept, place, exists && S_ISREG(st.st_mode) ? &st : nullptr);
        const std::string inside = kept_folder_reason(place_folder, folders);
        if (hit != nullptr) refusal = kept_refusal(text, "is " + hit->what);
        else if (!inside.empty()) refusal = kept_refusal(text, inside);
        else if (exists && S_ISLNK(st.st_mode)) refusal = link_refusal(work, text, kept);
        else if (exists && !S_ISREG(st.st_mode))
            refusal = text + ": is " + user_file_kind_name(st.st_mode) + ", not a file";
        else if (exists) {
            const std::string held = held_file_reason(st, place_folder, folders);
            if (!held.empty()) refusal = kept_refusal(text, held);
        }
    }
    if (!refusal.empty()) {
        close(parent_fd);
        set_why(why, refusal);
        return -1;
    }
    if (use == CLIENT_CHECK) {
        close(parent_fd);
        return 0;
    }
    if (name_out) *name_out = name;
    return parent_fd;
}

// The client streams handed out, with the real place each replaces, newest last: once one is
// closed whole, what it made joins the files this server may write again. Writers that close
// their stream themselves leave their entry, which the cap drops in time.
struct ClientStream {
    FILE* file;
    std::string place;
};
enum : size_t { CLIENT_STREAMS_MAX = 64 };
static std::vector<ClientStream> s_client_streams;

FILE* debug_client_file_create(const char* path, char why[DEBUG_CLIENT_WHY_CAP]) {
    std::string name, reason;
    const int folder_fd = resolve_client_path(path, CLIENT_FILE, &name, why);
    if (folder_fd < 0) return nullptr;
    const std::string folder = fd_real_path(folder_fd);
    FILE* file = atomic_file_stream_at(folder_fd, name.c_str(), ATOMIC_FILE_REGULAR_ONLY, &reason);
    const int err = errno;
    close(folder_fd);
    if (file == nullptr) {
        set_why(why, std::string(path) + ": " + (err == ENAMETOOLONG ? "the name is too long" : std::strerror(err)));
        return nullptr;
    }
    if (s_client_streams.size() == CLIENT_STREAMS_MAX) s_client_streams.erase(s_client_streams.begin());
    s_client_streams.push_back(ClientStream{file, (folder == "/" ? "" : folder) + "/" + name});
    return file;
}

static void client_stream_closed(FILE* file, bool whole) {
    for (size_t i = s_client_streams.size(); i-- > 0;) {
        if (s_client_streams[i].file != file) continue;
        struct stat st;
        if (whole && s_client_made.size() < CLIENT_MADE_MAX && lstat(s_client_streams[i].place.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && !client_made(st))
            s_client_made.emplace_back(st.st_dev, st.st_ino);
        s_client_streams.erase(s_client_streams.begin() + long(i));
        return;
    }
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
    int err = errno;
    // A stream that failed is discarded, so the old file stays whole; else the close is the commit.
    bool closed = false;
    if (written) {
        closed = std::fclose(file) == 0;
        if (!closed) err = errno;
    } else {
        atomic_file_discard(file);
    }
    client_stream_closed(file, written && closed);
    if (written && closed) return 0;
    set_why(why, std::string(path ? path : "") + ": writing failed: " + std::strerror(err ? err : EIO));
    return -1;
}

void debug_client_file_discard(FILE* file) {
    if (file == nullptr) return;
    atomic_file_discard(file);
    client_stream_closed(file, false);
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
    if (!written) debug_client_file_discard(file);
    else if (debug_client_file_close(file, path, why) == 0) return true;
    if (written) debug_client_file_fail(id, "error", failure, why);
    else debug_client_file_fail(id, "error", failure, (std::string(path) + ": writing failed").c_str());
    return false;
}

int debug_client_path_check(const char* path, char why[DEBUG_CLIENT_WHY_CAP]) {
    return resolve_client_path(path, CLIENT_CHECK, nullptr, why);
}

int debug_client_folder_make(const char* path, char why[DEBUG_CLIENT_WHY_CAP]) {
    const int fd = resolve_client_path(path, CLIENT_FOLDER, nullptr, why);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

int debug_client_file_write(const char* path, const void* data, size_t size, char why[DEBUG_CLIENT_WHY_CAP]) {
    FILE* file = debug_client_file_create(path, why);
    if (file == nullptr) return -1;
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        const int err = errno;
        debug_client_file_discard(file);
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
