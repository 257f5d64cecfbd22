// Opening user-given paths (see user_file.h): open without blocking, fstat the descriptor, refuse
// what is not expected, then restore blocking mode and hand the descriptor back.
#include "base/user_file.h"

#include "base/atomic_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

const char* user_file_kind_name(unsigned mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a file";
}

const char* user_file_kind_at(const char* path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return "nothing";
    return user_file_kind_name(st.st_mode);
}

const char* user_file_special_kind(const char* path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return nullptr;
    return user_file_kind_name(st.st_mode);
}

static void say(std::string* why, const char* path, const std::string& what) {
    if (why) *why = std::string(path ? path : "(no path)") + ": " + what;
}

// After a failed call on an open descriptor: closes it, says errno's cause, and leaves errno so.
static void close_after_failure(int fd, const char* path, std::string* why) {
    const int err = errno;
    close(fd);
    say(why, path, std::strerror(err));
    errno = err;
}

// The line for a failed open(): the usual causes in plain words, the rest as strerror says.
static std::string open_failure(int err, bool no_link) {
    switch (err) {
    case ENOENT: return "no such file";
    case ENOTDIR: return "a part of the path is not a folder";
    case ELOOP: return no_link ? "is a symbolic link, not a file" : "too many levels of symbolic links";
    case EACCES: return "permission denied";
    case EISDIR: return "is a folder, not a file";
    case ENAMETOOLONG: return "the name is too long";
    case ENXIO: return "is a named pipe (FIFO) or device with nothing behind it, not a file";
    default: return std::strerror(err);
    }
}

// The files read through here, by device, inode and the inode's change time: what the session uses
// (the disc, game.toml, the program, the BIOS), which a writer for a client must not replace. The
// change time tells a file apart from a later one that took the number of a removed file. The
// first ones are kept when the table is full: those are the files the start read.
enum : int { READ_FILES_MAX = 4096 };
static std::mutex s_read_mutex;
static struct ReadFile {
    dev_t dev;
    ino_t ino;
    struct timespec changed;
} s_read_files[READ_FILES_MAX];
static int s_read_count;

static bool same_file(const ReadFile& f, const struct stat& st) {
    return f.dev == st.st_dev && f.ino == st.st_ino && f.changed.tv_sec == st.st_ctim.tv_sec &&
           f.changed.tv_nsec == st.st_ctim.tv_nsec;
}

static void note_read(const struct stat& st) {
    std::lock_guard<std::mutex> lock(s_read_mutex);
    for (int i = 0; i < s_read_count; i++)
        if (same_file(s_read_files[i], st)) return;
    if (s_read_count < READ_FILES_MAX) s_read_files[s_read_count++] = ReadFile{st.st_dev, st.st_ino, st.st_ctim};
}

bool user_file_was_read(const struct stat& st) {
    std::lock_guard<std::mutex> lock(s_read_mutex);
    for (int i = 0; i < s_read_count; i++)
        if (same_file(s_read_files[i], st)) return true;
    return false;
}

// Descriptor checked against what is wanted, blocking mode restored; closed and -1 otherwise.
static int checked(int fd, const char* path, UserFileWant want, std::string* why) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close_after_failure(fd, path, why);
        return -1;
    }
    const bool fits = want == USER_FILE_FOLDER ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (!fits) {
        close(fd);
        say(why, path, std::string("is ") + user_file_kind_name(st.st_mode) +
                           (want == USER_FILE_FOLDER ? ", not a folder" : ", not a file"));
        errno = S_ISDIR(st.st_mode) ? EISDIR : want == USER_FILE_FOLDER ? ENOTDIR : EINVAL;
        return -1;
    }
    if (S_ISREG(st.st_mode)) note_read(st);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int user_file_open(const char* path, UserFileWant want, unsigned flags, std::string* why) {
    if (path == nullptr || path[0] == '\0') {
        say(why, "", "no path given");
        errno = ENOENT;
        return -1;
    }
    const bool no_link = (flags & USER_FILE_NO_LINK) != 0;
    int oflags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (no_link) oflags |= O_NOFOLLOW;
    if (want == USER_FILE_FOLDER) oflags |= O_DIRECTORY;
    const int fd = open(path, oflags);
    if (fd < 0) {
        const int err = errno;
        say(why, path, want == USER_FILE_FOLDER && err == ENOTDIR ? std::string("is ") + user_file_kind_at(path) + ", not a folder"
                                                                  : open_failure(err, no_link));
        errno = err;
        return -1;
    }
    return checked(fd, path, want, why);
}

FILE* user_file_fopen(const char* path, std::string* why, unsigned flags) {
    const int fd = user_file_open(path, USER_FILE_REGULAR, flags, why);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "rb");
    if (f == nullptr) close_after_failure(fd, path, why);
    return f;
}

bool user_file_read(const char* path, std::string* out, size_t max_bytes, std::string* why) {
    const int fd = user_file_open(path, USER_FILE_REGULAR, 0, why);
    if (fd < 0) return false;
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close_after_failure(fd, path, why);
            return false;
        }
        if (n == 0) break;
        if (bytes.size() + size_t(n) > max_bytes) {
            close(fd);
            say(why, path, "is larger than " + std::to_string(max_bytes) + " bytes");
            errno = EFBIG;
            return false;
        }
        bytes.append(chunk, size_t(n));
    }
    close(fd);
    *out = std::move(bytes);
    return true;
}

// Streams go out the one way out: a temporary beside the target, renamed over it at fclose.
FILE* user_file_create(const char* path, std::string* why) {
    return atomic_file_stream(path, ATOMIC_FILE_REGULAR_ONLY, why);
}

// A file that grows is the one thing written in place: opened without following a final link,
// refused when it has other names (appending would change those files too).
FILE* user_file_append(const char* path, std::string* why) {
    if (path == nullptr || path[0] == '\0') {
        say(why, "", "no path given");
        errno = ENOENT;
        return nullptr;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        const int err = errno;
        say(why, path, open_failure(err, true));
        errno = err;
        return nullptr;
    }
    fd = checked(fd, path, USER_FILE_REGULAR, why);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_nlink > 1) {
        close(fd);
        say(why, path, "has other names (a hard link); not appended to");
        errno = EMLINK;
        return nullptr;
    }
    FILE* f = fdopen(fd, "ab");
    if (f == nullptr) close_after_failure(fd, path, why);
    return f;
}

DIR* user_file_opendir(const char* path, std::string* why) {
    const int fd = user_file_open(path, USER_FILE_FOLDER, 0, why);
    if (fd < 0) return nullptr;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) close_after_failure(fd, path, why);
    return dir;
}

// Where openat2 is not offered (an old kernel, a sandbox that filters it), the file is opened
// without following a last-component link and its real place is checked against the folder's.
static bool fd_is_beneath(int folder_fd, int fd) {
    char folder_link[64], file_link[64], folder[PATH_MAX], file[PATH_MAX];
    std::snprintf(folder_link, sizeof folder_link, "/proc/self/fd/%d", folder_fd);
    std::snprintf(file_link, sizeof file_link, "/proc/self/fd/%d", fd);
    const ssize_t a = readlink(folder_link, folder, sizeof folder - 1);
    const ssize_t b = readlink(file_link, file, sizeof file - 1);
    if (a <= 0 || b <= 0) return false;
    folder[a] = '\0';
    file[b] = '\0';
    const size_t n = size_t(a);
    return std::strncmp(folder, file, n) == 0 && (file[n] == '/' || (n == 1 && folder[0] == '/'));
}

// openat2 beneath folder_fd; where it is not offered (an old kernel, a sandbox that filters it),
// the path is opened without following a last-component link and its real place is checked
// against the folder's. -1 with errno EXDEV for a path that leads out.
static int open_beneath(int folder_fd, const char* relative_path, int oflags, unsigned mode) {
    open_how how{};
    how.flags = uint64_t(oflags);
    how.mode = (oflags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = int(syscall(SYS_openat2, folder_fd, relative_path, &how, sizeof how));
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        const bool escapes = relative_path[0] == '/' || std::strstr(relative_path, "..") != nullptr;
        if (escapes) {
            errno = EXDEV;
        } else {
            fd = openat(folder_fd, relative_path, oflags | O_NOFOLLOW, mode);
            if (fd >= 0 && !fd_is_beneath(folder_fd, fd)) {
                close(fd);
                fd = -1;
                errno = EXDEV;
            }
        }
    }
    return fd;
}

static void say_beneath_failure(std::string* why, const char* relative_path, int err) {
    say(why, relative_path, err == EXDEV ? std::string("leads outside the folder") : open_failure(err, false));
    errno = err;
}

int user_file_open_beneath(int folder_fd, const char* relative_path, std::string* why) {
    if (relative_path == nullptr || relative_path[0] == '\0') {
        say(why, "", "no path given");
        errno = ENOENT;
        return -1;
    }
    const int fd = open_beneath(folder_fd, relative_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) {
        say_beneath_failure(why, relative_path, errno);
        return -1;
    }
    return checked(fd, relative_path, USER_FILE_REGULAR, why);
}

int user_file_folder_beneath(int folder_fd, const char* relative_path, bool make, std::string* why) {
    if (relative_path == nullptr || relative_path[0] == '\0') {
        say(why, "", "no path given");
        errno = ENOENT;
        return -1;
    }
    const int oflags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    int fd = open_beneath(folder_fd, relative_path, oflags, 0);
    // Each missing folder on the way is made inside the one before it, which is itself beneath.
    const std::string path = relative_path;
    for (size_t end = 0; fd < 0 && errno == ENOENT && make && end != std::string::npos;) {
        end = path.find('/', end + 1);
        const std::string prefix = path.substr(0, end);
        const size_t cut = prefix.find_last_of('/');
        const std::string parent = cut == std::string::npos ? "" : prefix.substr(0, cut);
        const std::string name = cut == std::string::npos ? prefix : prefix.substr(cut + 1);
        if (name.empty() || name == ".") continue;
        const int parent_fd = parent.empty() ? -1 : open_beneath(folder_fd, parent.c_str(), oflags, 0);
        if (!parent.empty() && parent_fd < 0) break;
        const int made = mkdirat(parent.empty() ? folder_fd : parent_fd, name.c_str(), 0755);
        const int err = errno;
        if (parent_fd >= 0) close(parent_fd);
        if (made != 0 && err != EEXIST) {
            errno = err;
            break;
        }
        errno = ENOENT;
        if (end == std::string::npos) fd = open_beneath(folder_fd, relative_path, oflags, 0);
    }
    if (fd < 0) {
        const int err = errno;
        if (err == ENOTDIR) {
            say(why, relative_path, "is not a folder");
            errno = err;
        } else {
            say_beneath_failure(why, relative_path, err);
        }
        return -1;
    }
    return checked(fd, relative_path, USER_FILE_FOLDER, why);
}
