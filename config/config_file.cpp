// File access of the configuration readers and writers.
#include "config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace KrovanethV4 {

namespace {

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The rename has to land on the file a symlinked configuration points to, or the link would be
// replaced by a plain file.
std::string replacement_target(const std::filesystem::path& path) {
    struct stat st;
    char resolved[PATH_MAX];
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(path.c_str(), resolved)) return resolved;
    return path.string();
}

// The renamed entry is durable only once its directory is synced.
void sync_directory_of(const std::string& file) {
    std::filesystem::path dir = std::filesystem::path(file).parent_path();
    if (dir.empty()) dir = ".";
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool read_config_file(const std::filesystem::path& path, std::string* text, std::string* error) {
    text->clear();
    // Non-blocking so that a FIFO given by mistake cannot hang start-up at open.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = fmt::format("cannot open {}: {}", path.string(), std::strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = fmt::format("cannot read {}: not a regular file", path.string());
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            text->clear();
            *error = fmt::format("cannot read {}: {}", path.string(), std::strerror(err));
            return false;
        }
        if (n == 0) break;
        text->append(buffer, size_t(n));
    }
    close(fd);
    return true;
}

bool write_config_file_atomically(const std::filesystem::path& path, std::string_view text) {
    const std::string target = replacement_target(path);
    std::string temp = target + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    // Keep the permissions the user gave the file; a new file gets the usual 0644.
    struct stat st;
    fchmod(fd, stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    bool ok = write_all(fd, text.data(), text.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    sync_directory_of(target);
    return true;
}

}  // namespace KrovanethV4
