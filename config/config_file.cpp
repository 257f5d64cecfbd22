// File access of the configuration readers and writers.
#include "config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/atomic_file.h"

namespace KrovanethV4 {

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
    AtomicFileFailure failure;
    const int rc = atomic_file_write(path.c_str(), text.data(), text.size(), &failure);
    if (rc == 0) return true;
    char why[160];
    std::fprintf(stderr, "krovaneth: cannot write %s: %s\n", path.c_str(), atomic_file_describe(rc, failure, why, sizeof why));
    return false;
}

}  // namespace KrovanethV4
