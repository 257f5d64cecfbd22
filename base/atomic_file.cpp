// The one way out (see atomic_file.h). A write is four steps on one held folder descriptor:
// look at what the name holds now (never following a link there unless asked to, then link by
// link), make a locked temporary beside it, fill and sync it, rename it over the name and sync the
// folder. Any failure removes the temporary, so the old file stays whole. Streams keep the same
// steps in a cookie whose close is the commit.
#include "base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/user_file.h"

enum : int { LINK_HOPS_MAX = 40, TEMP_TRIES = 64 };

static const char kTempMark[] = ".part-";
enum : size_t { TEMP_MARK_LEN = sizeof kTempMark - 1, TEMP_SUFFIX_LEN = 6 };

// Bytes written before the first failure (errno set) or the whole length.
static size_t write_all(int fd, const char* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            break;
        }
        done += size_t(n);
    }
    return done;
}

static int step_failed(AtomicFileFailure* failure, AtomicFileStep step, size_t written, int err) {
    if (failure) *failure = AtomicFileFailure{step, written};
    return err;
}

static void close_keeping_errno(int fd) {
    const int err = errno;
    close(fd);
    errno = err;
}

// A path's folder held open, and its last name. The folder of "name" is ".", of "/name" is "/".
struct HeldTarget {
    int folder_fd = -1;
    char name[NAME_MAX + 1] = {};
};

static int open_folder_at(int base_fd, const char* text, size_t folder_length) {
    char folder[PATH_MAX];
    if (folder_length == 0) {
        folder[0] = text[0] == '/' ? '/' : '.';
        folder[1] = '\0';
    } else {
        if (folder_length >= sizeof folder) return -ENAMETOOLONG;
        std::memcpy(folder, text, folder_length);
        folder[folder_length] = '\0';
    }
    const int fd = openat(base_fd, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

// Replaces target's folder and name with where text (a path, relative to base_fd) leads: 0 or a
// negative errno.
static int hold_path(int base_fd, const char* text, HeldTarget* target) {
    const char* slash = std::strrchr(text, '/');
    const char* name = slash ? slash + 1 : text;
    const size_t name_length = std::strlen(name);
    if (name_length == 0) return -EISDIR;
    if (name_length > NAME_MAX) return -ENAMETOOLONG;
    const int fd = open_folder_at(base_fd, text, slash ? size_t(slash - text) : 0);
    if (fd < 0) return fd;
    if (target->folder_fd >= 0) close(target->folder_fd);
    target->folder_fd = fd;
    std::memcpy(target->name, name, name_length + 1);
    return 0;
}

// Opens path's folder; without ATOMIC_FILE_OWN_NAME a final link is followed, hop by hop, so the
// file it leads to is the one replaced. 0 or a negative errno (nothing held then).
static int hold_target(const char* path, unsigned flags, HeldTarget* target) {
    if (path == nullptr || path[0] == '\0') return -ENOENT;
    int rc = hold_path(AT_FDCWD, path, target);
    for (int hop = 0; rc == 0 && !(flags & ATOMIC_FILE_OWN_NAME); hop++) {
        struct stat st;
        if (fstatat(target->folder_fd, target->name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hop == LINK_HOPS_MAX) {
            rc = -ELOOP;
            break;
        }
        char link[PATH_MAX];
        const ssize_t n = readlinkat(target->folder_fd, target->name, link, sizeof link - 1);
        if (n <= 0) break;
        link[n] = '\0';
        rc = hold_path(target->folder_fd, link, target);
    }
    if (rc != 0 && target->folder_fd >= 0) {
        close(target->folder_fd);
        target->folder_fd = -1;
    }
    return rc;
}

// What the name holds now, decided on the entry itself. Sets *mode for the new file and *special
// for a device or pipe written in place; 0 or an errno.
static int classify_entry(int folder_fd, const char* name, unsigned flags, mode_t* mode, bool* special) {
    *mode = 0644;
    *special = false;
    struct stat st;
    if (fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISREG(st.st_mode)) *mode = st.st_mode & 07777;
    else if (S_ISDIR(st.st_mode)) return EISDIR;
    else if (S_ISLNK(st.st_mode)) return 0;  // replaced itself: the caller does not follow it
    else if ((S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) && !(flags & ATOMIC_FILE_REGULAR_ONLY)) *special = true;
    else return EINVAL;  // a disk or a socket would be unlinked by the rename
    return 0;
}

static uint64_t random_bits() {
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits) {
        static unsigned long counter;
        bits = (uint64_t(getpid()) << 32) ^ uint64_t(++counter) * 0x9E3779B97F4A7C15ull ^ uint64_t(time(nullptr));
    }
    return bits;
}

// Makes ".<name>.part-XXXXXX" in the folder, locked for its writer's life, with the given mode. The
// descriptor (its name in temp) or -1 with errno.
static int make_temporary(int folder_fd, const char* name, mode_t mode, char temp[NAME_MAX + 1]) {
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const size_t name_length = std::strlen(name);
    // A name too long to carry whole keeps only its start: the mark and suffix tell it is ours.
    const size_t kept = std::min(name_length, size_t(NAME_MAX) - 1 - TEMP_MARK_LEN - TEMP_SUFFIX_LEN);
    for (int attempt = 0; attempt < TEMP_TRIES; attempt++) {
        size_t at = 0;
        temp[at++] = '.';
        std::memcpy(temp + at, name, kept);
        at += kept;
        std::memcpy(temp + at, kTempMark, TEMP_MARK_LEN);
        at += TEMP_MARK_LEN;
        uint64_t bits = random_bits();
        for (size_t i = 0; i < TEMP_SUFFIX_LEN; i++, bits /= 62) temp[at++] = kDigits[bits % 62];
        temp[at] = '\0';
        const int fd = openat(folder_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        flock(fd, LOCK_EX);
        if (fchmod(fd, mode) != 0) {
            close_keeping_errno(fd);
            const int err = errno;
            unlinkat(folder_fd, temp, 0);
            errno = err;
            return -1;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// Syncs and closes the filled temporary, then renames it over the name: 0 or an errno (the
// temporary is gone then).
static int commit_temporary(int folder_fd, int fd, const char* temp, const char* name, size_t written,
                            AtomicFileFailure* failure) {
    int err = 0;
    if (fsync(fd) != 0) err = step_failed(failure, ATOMIC_FILE_SYNC, written, errno);
    if (close(fd) != 0 && err == 0) err = step_failed(failure, ATOMIC_FILE_CLOSE, written, errno);
    if (err == 0 && renameat(folder_fd, temp, folder_fd, name) != 0)
        err = step_failed(failure, ATOMIC_FILE_RENAME, written, errno);
    if (err != 0) {
        unlinkat(folder_fd, temp, 0);
        return err;
    }
    fsync(folder_fd);  // the new entry is durable only once its folder is synced
    return 0;
}

// A device or a pipe is written where it is, opened without blocking (a pipe nobody reads fails at
// once with ENXIO) and checked to still be one.
static int open_in_place(int folder_fd, const char* name) {
    const int fd = openat(folder_fd, name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    const int mode = fcntl(fd, F_GETFL);
    if (mode >= 0) fcntl(fd, F_SETFL, mode & ~O_NONBLOCK);
    return fd;
}

static int write_in_place(int folder_fd, const char* name, const void* data, size_t length,
                          AtomicFileFailure* failure) {
    const int fd = open_in_place(folder_fd, name);
    if (fd < 0) return step_failed(failure, ATOMIC_FILE_OPEN, 0, errno);
    int err = 0;
    const size_t written = write_all(fd, static_cast<const char*>(data), length);
    if (written != length) err = step_failed(failure, ATOMIC_FILE_WRITE, written, errno);
    if (close(fd) != 0 && err == 0) err = step_failed(failure, ATOMIC_FILE_CLOSE, written, errno);
    return err;
}

int atomic_file_write_at(int folder_fd, const char* name, const void* data, size_t length, AtomicFileFailure* failure,
                         unsigned flags) {
    if (failure) *failure = AtomicFileFailure{ATOMIC_FILE_OK, 0};
    mode_t mode;
    bool special;
    int err = classify_entry(folder_fd, name, flags, &mode, &special);
    if (err != 0) return -step_failed(failure, ATOMIC_FILE_OPEN, 0, err);
    if (special) return -write_in_place(folder_fd, name, data, length, failure);
    char temp[NAME_MAX + 1];
    const int fd = make_temporary(folder_fd, name, mode, temp);
    if (fd < 0) return -step_failed(failure, ATOMIC_FILE_OPEN, 0, errno);
    const size_t written = write_all(fd, static_cast<const char*>(data), length);
    if (written != length) {
        err = step_failed(failure, ATOMIC_FILE_WRITE, written, errno);
        close(fd);
        unlinkat(folder_fd, temp, 0);
        return -err;
    }
    return -commit_temporary(folder_fd, fd, temp, name, written, failure);
}

int atomic_file_write(const char* path, const void* data, size_t length, AtomicFileFailure* failure, unsigned flags) {
    if (failure) *failure = AtomicFileFailure{ATOMIC_FILE_OK, 0};
    HeldTarget target;
    const int held = hold_target(path, flags, &target);
    if (held != 0) return -step_failed(failure, ATOMIC_FILE_OPEN, 0, -held);
    const int rc = atomic_file_write_at(target.folder_fd, target.name, data, length, failure, flags);
    close(target.folder_fd);
    return rc;
}

int atomic_file_create(const char* path, const void* data, size_t length) {
    HeldTarget target;
    const int held = hold_target(path, ATOMIC_FILE_OWN_NAME, &target);
    if (held != 0) return held;
    char temp[NAME_MAX + 1];
    int err = 0;
    const int fd = make_temporary(target.folder_fd, target.name, 0644, temp);
    if (fd < 0) {
        err = errno;
    } else {
        if (write_all(fd, static_cast<const char*>(data), length) != length || fsync(fd) != 0) err = errno;
        if (close(fd) != 0 && err == 0) err = errno;
        // Linking fails when anything holds the name, so nothing there is ever replaced.
        if (err == 0 && linkat(target.folder_fd, temp, target.folder_fd, target.name, 0) != 0) err = errno;
        unlinkat(target.folder_fd, temp, 0);
        if (err == 0) fsync(target.folder_fd);
    }
    close(target.folder_fd);
    return -err;
}

/* ------------------------------------------------------------------------ streams */

struct StreamCookie {
    int folder_fd;
    int fd;
    char name[NAME_MAX + 1];
    char temp[NAME_MAX + 1];
    int err;         // the first failed write's errno
    size_t written;
    bool shown;      // already renamed into place at open
    bool discarded;
};

// Which open streams are ours, so atomic_file_discard can find the cookie behind a FILE*.
enum : int { STREAMS_MAX = 64 };
static std::mutex s_streams_mutex;
static FILE* s_stream_files[STREAMS_MAX];
static StreamCookie* s_stream_cookies[STREAMS_MAX];

static void stream_forget(StreamCookie* cookie) {
    std::lock_guard<std::mutex> lock(s_streams_mutex);
    for (int i = 0; i < STREAMS_MAX; i++)
        if (s_stream_cookies[i] == cookie) s_stream_cookies[i] = nullptr, s_stream_files[i] = nullptr;
}

static ssize_t stream_write(void* context, const char* data, size_t length) {
    StreamCookie* c = static_cast<StreamCookie*>(context);
    if (c->err != 0) {
        errno = c->err;
        return -1;
    }
    const size_t done = write_all(c->fd, data, length);
    c->written += done;
    if (done != length) {
        c->err = errno ? errno : EIO;
        return -1;
    }
    return ssize_t(length);
}

static int stream_close(void* context) {
    StreamCookie* c = static_cast<StreamCookie*>(context);
    stream_forget(c);
    int err = c->err;
    if (c->shown) {
        if (fsync(c->fd) != 0 && err == 0) err = errno;
        if (close(c->fd) != 0 && err == 0) err = errno;
    } else if (err != 0 || c->discarded) {
        close(c->fd);
        unlinkat(c->folder_fd, c->temp, 0);
    } else {
        err = commit_temporary(c->folder_fd, c->fd, c->temp, c->name, c->written, nullptr);
    }
    close(c->folder_fd);
    delete c;
    if (err == 0) return 0;
    errno = err;
    return -1;
}

static void say(std::string* why, const char* path, const std::string& what) {
    if (why) *why = std::string(path ? path : "(no path)") + ": " + what;
}

// The reason for a refused or failed open of the target, in the one way in's words.
static std::string open_refusal(int folder_fd, const char* name, int err) {
    struct stat st;
    if ((err == EINVAL || err == EISDIR) && fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return std::string("is ") + user_file_kind_name(st.st_mode) + ", not a file";
    if (err == ENOENT) return "no such folder";
    if (err == EACCES) return "permission denied";
    return std::strerror(err);
}

// Takes over folder_fd (closed on failure).
static FILE* stream_in(int folder_fd, const char* name, unsigned flags, const char* path, std::string* why) {
    mode_t mode;
    bool special;
    int err = classify_entry(folder_fd, name, flags, &mode, &special);
    if (err == 0 && special) {
        const int fd = open_in_place(folder_fd, name);
        err = errno;
        FILE* plain = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (plain == nullptr) {
            if (fd >= 0) err = errno, close(fd);
            say(why, path, open_refusal(folder_fd, name, err));
        }
        close(folder_fd);
        errno = err;
        return plain;
    }
    StreamCookie* c = nullptr;
    if (err == 0) {
        c = new StreamCookie{folder_fd, -1, {}, {}, 0, 0, false, false};
        std::snprintf(c->name, sizeof c->name, "%s", name);
        c->fd = make_temporary(folder_fd, name, mode, c->temp);
        if (c->fd < 0) err = errno;
    }
    if (err == 0 && (flags & ATOMIC_FILE_SHOW_AT_ONCE)) {
        if (renameat(folder_fd, c->temp, folder_fd, name) != 0) err = errno;
        c->shown = err == 0;
        if (c->shown) fsync(folder_fd);
    }
    FILE* stream = nullptr;
    if (err == 0) {
        stream = fopencookie(c, "wb", cookie_io_functions_t{nullptr, stream_write, nullptr, stream_close});
        if (stream == nullptr) err = errno ? errno : ENOMEM;
    }
    if (stream == nullptr) {
        say(why, path, open_refusal(folder_fd, name, err));
        if (c && c->fd >= 0) {
            close(c->fd);
            if (!c->shown) unlinkat(folder_fd, c->temp, 0);
        }
        delete c;
        close(folder_fd);
        errno = err;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(s_streams_mutex);
    for (int i = 0; i < STREAMS_MAX; i++)
        if (s_stream_cookies[i] == nullptr) {
            s_stream_cookies[i] = c;
            s_stream_files[i] = stream;
            break;
        }
    return stream;
}

FILE* atomic_file_stream(const char* path, unsigned flags, std::string* why) {
    HeldTarget target;
    const int held = hold_target(path, flags, &target);
    if (held != 0) {
        say(why, path ? path : "", path && path[0] ? (held == -EISDIR ? "is a folder, not a file" : std::strerror(-held))
                                                   : "no path given");
        errno = -held;
        return nullptr;
    }
    return stream_in(target.folder_fd, target.name, flags, path, why);
}

FILE* atomic_file_stream_at(int folder_fd, const char* name, unsigned flags, std::string* why) {
    const int held = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) {
        say(why, name, std::strerror(errno));
        return nullptr;
    }
    return stream_in(held, name, flags, name, why);
}

void atomic_file_discard(FILE* stream) {
    if (stream == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(s_streams_mutex);
        for (int i = 0; i < STREAMS_MAX; i++)
            if (s_stream_files[i] == stream) s_stream_cookies[i]->discarded = true;
    }
    const int err = errno;
    std::fclose(stream);
    errno = err;
}

/* ------------------------------------------------------------------------ leftovers */

// ".<something>.part-XXXXXX": one of our temporaries by its name.
static bool is_temporary_name(const char* name) {
    const size_t length = std::strlen(name);
    if (name[0] != '.' || length < 1 + TEMP_MARK_LEN + TEMP_SUFFIX_LEN) return false;
    return std::memcmp(name + length - TEMP_SUFFIX_LEN - TEMP_MARK_LEN, kTempMark, TEMP_MARK_LEN) == 0;
}

int atomic_file_sweep(const char* folder) {
    const int folder_fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return -errno;
    const int list_fd = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    DIR* listing = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
    if (listing == nullptr) {
        const int err = errno;
        if (list_fd >= 0) close(list_fd);
        close(folder_fd);
        return -err;
    }
    int removed = 0;
    while (dirent* entry = readdir(listing)) {
        if (!is_temporary_name(entry->d_name)) continue;
        const int fd = openat(folder_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        // A live writer holds its lock: only a dead one's file can be taken.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            unlinkat(folder_fd, entry->d_name, 0) == 0)
            removed++;
        close(fd);
    }
    closedir(listing);
    close(folder_fd);
    return removed;
}

/* ------------------------------------------------------------------------ messages */

const char* atomic_file_step_name(AtomicFileStep step) {
    switch (step) {
    case ATOMIC_FILE_OK: return "";
    case ATOMIC_FILE_OPEN: return "open";
    case ATOMIC_FILE_WRITE: return "write";
    case ATOMIC_FILE_SYNC: return "sync";
    case ATOMIC_FILE_CLOSE: return "close";
    case ATOMIC_FILE_RENAME: return "rename";
    }
    return "write";
}

const char* atomic_file_describe(int result, const AtomicFileFailure& failure, char* buffer, size_t size) {
    if (size == 0) return buffer;
    const AtomicFileStep step = failure.step == ATOMIC_FILE_OK ? ATOMIC_FILE_WRITE : failure.step;
    std::snprintf(buffer, size, "%s failed: %s", atomic_file_step_name(step), std::strerror(result < 0 ? -result : result));
    return buffer;
}
