// Remembered disc digests (see disc_digest_cache.h). A lookup resolves the image as mounting would,
// stamps each file it reads (size, modification time and the inode's change time), and looks for
// a line with the same
// stamps; a miss computes, then rewrites the cache with the new line first.
#include "disc/disc_digest_cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/user_file.h"
#include "disc/disc_path.h"

namespace KrovanethV4 {

namespace {

namespace fs = std::filesystem;

struct FileStamp {
    std::string path;
    unsigned long long size = 0;
    long long mtime_ns = 0;
    long long ctime_ns = 0;  // set by the kernel on every change: no user tool sets it back
};

bool stamp_file(const fs::path& path, FileStamp* out) {
    std::error_code ec;
    fs::path absolute = fs::weakly_canonical(path, ec);
    if (ec) return false;
    struct stat st;
    if (::stat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out->path = absolute.string();
    // The line format has no quoting: a path with a tab or line break is simply not remembered.
    if (out->path.find_first_of("\t\r\n") != std::string::npos) return false;
    out->size = static_cast<unsigned long long>(st.st_size);
    out->mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    out->ctime_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return true;
}

// The files the digest is read through: the image asked for, the image mounted and the data file.
bool stamp_image(const fs::path& disc_path, std::vector<FileStamp>* out) {
    const DiscPathResolution r = resolve_disc_path(disc_path);
    for (const fs::path& p : {fs::path(disc_path), r.mount_path, r.data_path}) {
        if (p.empty()) continue;
        FileStamp s;
        if (!stamp_file(p, &s)) return false;
        bool seen = false;
        for (const FileStamp& have : *out) seen = seen || have.path == s.path;
        if (!seen) out->push_back(s);
    }
    return !out->empty();
}

std::string stamps_text(const std::vector<FileStamp>& stamps) {
    std::string text;
    for (const FileStamp& s : stamps)
        text += "\t" + std::to_string(s.size) + "\t" + std::to_string(s.mtime_ns) + "\t" + std::to_string(s.ctime_ns) +
                "\t" + s.path;
    return text;
}

bool is_digest(const std::string& hex) {
    if (hex.size() != 64) return false;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The cache's digest lines. False when something is at the path that cannot be read as the cache
// (a pipe, a device, a folder, a file far larger than any cache): it is then neither read nor
// replaced, and one line says so. A missing file (or folder) is an empty cache.
bool read_lines(const fs::path& cache_file, std::vector<std::string>* lines) {
    std::string text, why;
    if (!user_file_read(cache_file.c_str(), &text, USER_FILE_TEXT_MAX_BYTES, &why)) {
        if (errno == ENOENT || errno == ENOTDIR) return true;  // nothing there yet
        std::fprintf(stderr, "krovaneth: remembered disc digests not used: %s\n", why.c_str());
        return false;
    }
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.size() > 64 && line[64] == '\t' && is_digest(line.substr(0, 64))) lines->push_back(line);
        at = end + 1;
    }
    return true;
}

void remember(const fs::path& cache_file, const std::vector<std::string>& lines, const std::string& line,
              const std::string& stamps) {
    std::string text = line + "\n";
    int kept = 1;
    for (const std::string& old : lines) {
        if (kept >= DISC_DIGEST_CACHE_LINES) break;
        if (old.compare(64, std::string::npos, stamps) == 0) continue;  // the line being replaced
        text += old + "\n";
        kept++;
    }
    std::error_code ec;
    fs::create_directories(cache_file.parent_path(), ec);
    (void)atomic_file_write(cache_file.c_str(), text.data(), text.size());
}

}  // namespace

bool disc_digest_remembered(const fs::path& cache_file, const fs::path& disc_path, DiscDigestFn compute,
                            std::string* out_hex, std::string* error) {
    std::vector<FileStamp> stamps;
    if (disc_path.empty() || cache_file.empty() || !stamp_image(disc_path, &stamps))
        return compute(disc_path, out_hex, error);
    const std::string key = stamps_text(stamps);
    std::vector<std::string> lines;
    const bool readable = read_lines(cache_file, &lines);
    for (const std::string& line : lines) {
        if (line.compare(64, std::string::npos, key) != 0) continue;
        *out_hex = line.substr(0, 64);
        return true;
    }
    unsigned long long bytes = 0;
    for (const FileStamp& s : stamps) bytes += s.size;
    if (bytes >= DISC_DIGEST_ANNOUNCE_BYTES)
        std::printf("krovaneth: fingerprinting the disc image %s (%llu MiB) for the mods; once per image, later "
                    "starts reuse it\n",
                    disc_path.string().c_str(), bytes >> 20);
    if (!compute(disc_path, out_hex, error)) return false;
    if (readable && is_digest(*out_hex)) remember(cache_file, lines, *out_hex + key, key);
    return true;
}

}  // namespace KrovanethV4
