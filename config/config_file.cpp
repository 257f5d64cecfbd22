// File access of the configuration readers and writers.
#include "config/config_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/user_file.h"

namespace KrovanethV4 {

bool read_config_file(const std::filesystem::path& path, std::string* text, std::string* error) {
    text->clear();
    // Through the one way in, so that a FIFO or a device given by mistake cannot hang start-up.
    std::string why;
    if (user_file_read(path.c_str(), text, USER_FILE_TEXT_MAX_BYTES, &why)) return true;
    const int err = errno;
    if (err == EISDIR)
        *error = fmt::format("cannot read {}: not a regular file", path.string());
    else if (err == EINVAL || err == EFBIG)
        *error = "cannot read " + why;
    else
        *error = fmt::format("cannot open {}: {}", path.string(), std::strerror(err));
    errno = err;
    return false;
}

bool write_config_file_atomically(const std::filesystem::path& path, std::string_view text, std::string* why) {
    AtomicFileFailure failure;
    const int rc = atomic_file_write(path.c_str(), text.data(), text.size(), &failure);
    if (rc == 0) return true;
    char step[160];
    const std::string line =
        fmt::format("cannot write {}: {}; the old file is kept", path.string(), atomic_file_describe(rc, failure, step, sizeof step));
    if (why != nullptr)
        *why = line;
    else
        std::fprintf(stderr, "krovaneth: %s\n", line.c_str());
    return false;
}

}  // namespace KrovanethV4
