// Package files: safe names and whole-file reads within the size limit.
#include "mods/mod_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/user_file.h"

namespace KrovanethV4 {

namespace {

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

}  // namespace

bool safe_archive_name(const std::string& name) {
    if (name.empty() || name.size() > kModArchiveNameMaxBytes) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    const char first = name[0];
    if (name.size() >= 2 && name[1] == ':' && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
        return false;
    for (const std::filesystem::path& component : std::filesystem::path(name).lexically_normal()) {
        const std::string text = component.string();
        if (text.empty() || text == "." || text == "..") return false;
    }
    return true;
}

bool read_file(const std::filesystem::path& path, ModBytes* out, std::string* error) {
    // Through the one way in: a folder would otherwise pass as a file of absurd size, and a FIFO
    // would wait for a writer for ever.
    std::string why;
    const int fd = user_file_open(path.c_str(), USER_FILE_REGULAR, 0, &why);
    if (fd < 0) {
        const int err = errno;
        set_error(error, err == EISDIR   ? "cannot open " + path.string() + ": it is a folder, not a file"
                         : err == EINVAL ? "cannot open " + why
                                         : "cannot open " + path.string());
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        set_error(error, "cannot open " + path.string());
        return false;
    }
    // The size comes from the file's status alone, so an over-limit file (a sparse one included)
    // is refused before any of it is read.
    if (info.st_size < 0 || uint64_t(info.st_size) > kModFileMaxBytes) {
        ::close(fd);
        set_error(error, "archive is too large");
        return false;
    }
    out->resize(size_t(info.st_size));
    size_t got = 0;
    while (got < out->size()) {
        const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (got != out->size()) {
        set_error(error, "cannot read " + path.string());
        return false;
    }
    return true;
}

}  // namespace KrovanethV4
