// The ZIP installer: one archive becomes <root>/packages/<id>/<version> in a single rename.
//
// The whole archive is read and its central directory checked (names, sizes, the root manifest)
// before anything is written. The entries are then extracted into <root>/.staging/install-<n>,
// where n is the CRC-32 of the archive, each file synced once its bytes are verified; the
// manifest is read from there, and the staging directory is renamed into place without
// replacing anything, so the store sees the whole version or none of it, and an installed
// version is never overwritten. Every failure after the staging directory exists removes it. An
// installer holds its staging directory under an exclusive lock while it works, so the staging
// directories an install that was stopped left behind (no lock held) are removed at the next
// install, and only a live installer's blocks the same archive.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <system_error>

#include "base/crc32.h"
#include "mods/mod_archive.h"
#include "mods/mod_packages.h"
#include "mods/mod_zip.h"

namespace KrovanethV4 {

namespace fs = std::filesystem;

namespace {

constexpr char kStagingRootName[] = ".staging";
constexpr char kStoreDirectoryName[] = "packages";
constexpr char kManifestName[] = "manifest.toml";

std::string system_text(int error_number) { return std::generic_category().message(error_number); }

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Whether anything (a dangling link included) is at `path`; a failure to tell other than the path
// missing is kept in *ec.
bool something_at(const fs::path& path, std::error_code* ec) {
    std::error_code local;
    const fs::file_status status = fs::symlink_status(path, local);
    if (local && local != std::errc::no_such_file_or_directory) *ec = local;
    return !local && fs::exists(status);
}

// Whether `path`, taken lexically, lies strictly below `directory`: the last check on every path
// the installer writes, whatever the archive or its manifest named.
bool below(const fs::path& path, const fs::path& directory) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();  // a directory entry's final "/"
    const fs::path relative = normal.lexically_relative(directory.lexically_normal());
    if (relative.empty() || relative.is_absolute()) return false;
    for (const fs::path& element : relative)
        if (element == ".." || element == "." || element.empty()) return false;
    return true;
}

// Writes one extracted file and syncs it. The target is never followed if it is a link, though
// nothing in a fresh staging directory can be one.
bool write_entry_file(const fs::path& path, const uint8_t* data, size_t length) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    while (ok && length > 0) {
        const ssize_t wrote = ::write(fd, data, length);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        if (ok) {
            data += wrote;
            length -= size_t(wrote);
        }
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Best effort: a directory that cannot be opened is simply not synced.
void sync_directory(const fs::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Syncs every directory of the extracted tree, so that after the rename the names are as durable
// as the bytes.
void sync_directories(const fs::path& top) {
    std::error_code ec;
    std::vector<fs::path> directories{top};
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !ec) directories.push_back(it->path());
    }
    for (const fs::path& directory : directories) sync_directory(directory);
}

// Every entry of the archive under `staging`, in directory order.
bool extract_entries(const ModBytes& archive, const std::vector<ArchiveEntry>& entries, const fs::path& staging,
                     std::string* error) {
    ModBytes scratch;
    for (const ArchiveEntry& entry : entries) {
        const fs::path target = staging / entry.name;
        if (!below(target, staging)) return fail(error, "unsafe ZIP path: " + entry.name);
        std::error_code ec;
        if (entry.is_directory) {
            fs::create_directories(target, ec);
            if (ec) return fail(error, "cannot create archive directory: " + ec.message());
            continue;
        }
        const uint8_t* data = nullptr;
        size_t length = 0;
        if (!zip_entry_bytes(archive.data(), archive.size(), entry, &scratch, &data, &length, error)) return false;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(error, "cannot create archive parent directory: " + ec.message());
        if (!write_entry_file(target, data, length)) return fail(error, "cannot extract archive entry: " + entry.name);
    }
    return true;
}

// Moves the staging directory to `final_dir` unless something is there already.
int publish_directory(const fs::path& staging, const fs::path& final_dir) {
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final_dir.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace form: rename(2) still never replaces a non-empty
    // directory, and the target was seen missing just before.
    return ::rename(staging.c_str(), final_dir.c_str()) == 0 ? 0 : errno;
}

// Holds the staging directory under an exclusive lock while its installer lives; -1 when it
// cannot be opened. A live installer's directory is never taken by another.
int lock_staging(const fs::path& staging, bool wait) {
    const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    // Locked, it must still be the directory at that name: another installer's sweep may have
    // taken it between its making and the lock.
    struct stat held, now;
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0 || ::fstat(fd, &held) != 0 ||
        ::lstat(staging.c_str(), &now) != 0 || held.st_ino != now.st_ino || held.st_dev != now.st_dev) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes the staging directories of installs that were stopped: those no live installer holds.
void remove_stopped_installs(const fs::path& staging_root) {
    std::error_code ec;
    std::vector<fs::path> stopped;
    for (fs::directory_iterator it(staging_root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("install-", 0) != 0 || !it->is_directory(ec) || it->is_symlink(ec))
            continue;
        const int lock = lock_staging(it->path(), false);
        if (lock < 0) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
        ::close(lock);
    }
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path& archive_path, std::string* id, std::string* version,
                                        std::string* error) {
    ModBytes archive;
    if (!read_file(archive_path, &archive, error)) return false;
    std::vector<ArchiveEntry> entries;
    if (!zip_read_directory(archive.data(), archive.size(), &entries, error)) return false;

    const fs::path staging_root = root / kStagingRootName;
    std::error_code ec;
    fs::create_directories(staging_root, ec);
    if (ec) return fail(error, "cannot create install staging root: " + ec.message());
    remove_stopped_installs(staging_root);
    const fs::path staging =
        staging_root / ("install-" + std::to_string(crc32_compute(archive.data(), archive.size())));
    const bool leftover = something_at(staging, &ec);
    if (ec) return fail(error, "cannot create staging directory: " + ec.message());
    if (leftover) return fail(error, "the same archive is being installed now (" + staging.string() + ")");
    if (::mkdir(staging.c_str(), 0755) != 0) return fail(error, "cannot create staging directory: " + system_text(errno));
    const int lock = lock_staging(staging, true);
    if (lock < 0) {
        const int err = errno;
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return fail(error, "cannot create staging directory: " + system_text(err));
    }

    // From here on the staging directory goes again on every failure; its lock goes at the end.
    auto abandon = [&](const std::string& text) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        ::close(lock);
        return fail(error, text);
    };
    std::string message;
    if (!extract_entries(archive, entries, staging, &message)) return abandon(message);
    ModPackage package;
    if (!read_manifest(staging / kManifestName, package, &message)) return abandon(message);

    const fs::path store = root / kStoreDirectoryName;
    const fs::path package_dir = store / package.id;
    const fs::path final_dir = package_dir / package.version;
    // The reader admits only ids and versions that are one plain name each; the joined path is
    // checked again so that nothing is ever published outside the store.
    const fs::path relative = final_dir.lexically_normal().lexically_relative(store.lexically_normal());
    if (!below(final_dir, store) || std::distance(relative.begin(), relative.end()) != 2 ||
        *relative.begin() != package.id)
        return abandon(staging.string() + "/" + kManifestName + ": invalid package id or version for the store");
    const bool installed = something_at(final_dir, &ec);
    if (ec) return abandon("cannot publish installed package: " + ec.message());
    if (installed) return abandon("package version is already installed");
    fs::create_directories(package_dir, ec);
    if (ec) return abandon("cannot create package directory: " + ec.message());
    sync_directories(staging);
    if (const int rc = publish_directory(staging, final_dir); rc != 0)
        return abandon("cannot publish installed package: " + system_text(rc));
    sync_directory(package_dir);
    sync_directory(staging_root);
    ::close(lock);

    package.directory = final_dir;
    if (id) *id = package.id;
    if (version) *version = package.version;
    packages[package.id][package.version] = std::move(package);
    return true;
}

}  // namespace KrovanethV4
