// Replace-by-rename file writing (see atomic_file.h): write, sync and rename, and on any failure
// remove the temporary file and leave the target as it was. Each failure names its step.
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The rename must land on the file a symlink points to, or the link would become a plain file. A
// link whose file is gone names where the file is to be made (relative to the link's folder).
static std::string replacement_target(const char* path) {
    struct stat st;
    char resolved[PATH_MAX];
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (realpath(path, resolved)) return resolved;
    const ssize_t n = readlink(path, resolved, sizeof resolved - 1);
    if (n <= 0) return path;
    resolved[n] = '\0';
    if (resolved[0] == '/') return resolved;
    const std::string link = path;
    const size_t slash = link.rfind('/');
    return slash == std::string::npos ? std::string(resolved) : link.substr(0, slash + 1) + resolved;
}

// A renamed entry is durable only once its directory is synced.
static void sync_directory_of(const std::string& file) {
    const size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Writes and syncs the bytes into a fresh temporary file beside target; its name goes to *temp.
// 0 or an errno (no temporary file is left then).
static int write_temporary(const std::string& target, const void* data, size_t length, mode_t mode,
                           std::string* temp, AtomicFileFailure* failure) {
    *temp = target + ".XXXXXX";
    const int fd = mkstemp(temp->data());
    if (fd < 0) return step_failed(failure, ATOMIC_FILE_OPEN, 0, errno);
    fchmod(fd, mode);
    int err = 0;
    const size_t written = write_all(fd, static_cast<const char*>(data), length);
    if (written != length)
        err = step_failed(failure, ATOMIC_FILE_WRITE, written, errno);
    else if (fsync(fd) != 0)
        err = step_failed(failure, ATOMIC_FILE_SYNC, written, errno);
    if (close(fd) != 0 && err == 0) err = step_failed(failure, ATOMIC_FILE_CLOSE, written, errno);
    if (err != 0) unlink(temp->c_str());
    return err;
}

// A device or a pipe is written where it is. Opened without blocking, so a pipe nobody reads
// fails at once (ENXIO) instead of waiting for a reader; writes then block as usual.
static int write_in_place(const std::string& target, const void* data, size_t length, AtomicFileFailure* failure) {
    const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return step_failed(failure, ATOMIC_FILE_OPEN, 0, errno);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int err = 0;
    const size_t written = write_all(fd, static_cast<const char*>(data), length);
    if (written != length) err = step_failed(failure, ATOMIC_FILE_WRITE, written, errno);
    if (close(fd) != 0 && err == 0) err = step_failed(failure, ATOMIC_FILE_CLOSE, written, errno);
    return err;
}

int atomic_file_write(const char* path, const void* data, size_t length, AtomicFileFailure* failure) {
    if (failure) *failure = AtomicFileFailure{ATOMIC_FILE_OK, 0};
    const std::string target = replacement_target(path);
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        return -write_in_place(target, data, length, failure);
    // Renaming over a disk or a socket would unlink it; a directory is left to rename's EISDIR.
    if (exists && (S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode))) return -step_failed(failure, ATOMIC_FILE_OPEN, 0, EINVAL);
    std::string temp;
    int err = write_temporary(target, data, length, exists ? (st.st_mode & 07777) : 0644, &temp, failure);
    if (err != 0) return -err;
    if (rename(temp.c_str(), target.c_str()) != 0) {
        err = step_failed(failure, ATOMIC_FILE_RENAME, length, errno);
        unlink(temp.c_str());
        return -err;
    }
    sync_directory_of(target);
    return 0;
}

int atomic_file_create(const char* path, const void* data, size_t length) {
    const std::string target = path;
    std::string temp;
    int err = write_temporary(target, data, length, 0644, &temp, nullptr);
    if (err != 0) return -err;
    if (link(temp.c_str(), target.c_str()) != 0) err = errno;
    unlink(temp.c_str());
    if (err != 0) return -err;
    sync_directory_of(target);
    return 0;
}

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
