// Replace-by-rename file writing (see atomic_file.h): write, sync and rename, and on any failure
// remove the temporary file and leave the target as it was.
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

static bool write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

// The rename must land on the file a symlink points to, or the link would become a plain file.
static std::string replacement_target(const char* path) {
    struct stat st;
    char resolved[PATH_MAX];
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && realpath(path, resolved)) return resolved;
    return path;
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
                           std::string* temp) {
    *temp = target + ".XXXXXX";
    const int fd = mkstemp(temp->data());
    if (fd < 0) return errno;
    fchmod(fd, mode);
    int err = 0;
    errno = 0;
    if (!write_all(fd, static_cast<const char*>(data), length) || fsync(fd) != 0) err = errno ? errno : EIO;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err != 0) unlink(temp->c_str());
    return err;
}

int atomic_file_write(const char* path, const void* data, size_t length) {
    const std::string target = replacement_target(path);
    struct stat st;
    std::string temp;
    int err = write_temporary(target, data, length, stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644,
                              &temp);
    if (err != 0) return -err;
    if (rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        unlink(temp.c_str());
        return -err;
    }
    sync_directory_of(target);
    return 0;
}

int atomic_file_create(const char* path, const void* data, size_t length) {
    const std::string target = path;
    std::string temp;
    int err = write_temporary(target, data, length, 0644, &temp);
    if (err != 0) return -err;
    if (link(temp.c_str(), target.c_str()) != 0) err = errno;
    unlink(temp.c_str());
    if (err != 0) return -err;
    sync_directory_of(target);
    return 0;
}
