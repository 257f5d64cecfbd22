// Package files: safe names and whole-file reads within the size limit.
#include "mods/mod_archive.h"

#include <cstdio>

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
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        set_error(error, "cannot open " + path.string());
        return false;
    }
    // The size comes from the end position alone, so an over-limit file (a sparse one included)
    // is refused before any of it is read.
    const off_t size = fseeko(file, 0, SEEK_END) == 0 ? ftello(file) : off_t(-1);
    if (size < 0 || uint64_t(size) > kModFileMaxBytes || fseeko(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        set_error(error, "archive is too large");
        return false;
    }
    out->resize(size_t(size));
    const size_t got = size ? std::fread(out->data(), 1, out->size(), file) : 0;
    std::fclose(file);
    if (got != size_t(size)) {
        set_error(error, "cannot read " + path.string());
        return false;
    }
    return true;
}

}  // namespace KrovanethV4
