// The store scan: which directories under <root>/packages are installed package versions.
//
// A version is taken only when its manifest reads and names exactly the two directories it lies
// in; stray files, empty directories and broken manifests are passed over without a message, so
// that one bad download does not hide the rest of the store. A manifest that sits under the
// wrong names stops the scan instead: the store would otherwise hold two records under one key,
// or a record whose directory the installer would never have chosen. Listing errors are gathered
// in one code and end the scan after the current directory; a link that leads nowhere is
// neither a directory nor an error.
#include <system_error>

#include "mods/mod_packages.h"

namespace KrovanethV4 {

namespace fs = std::filesystem;

namespace {

constexpr char kStoreDirectoryName[] = "packages";
constexpr char kManifestName[] = "manifest.toml";

bool missing_path(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// Whether a listed entry is a directory, through links. A failure to tell, other than the target
// being missing, is kept in *ec.
bool listed_directory(const fs::directory_entry& entry, std::error_code* ec) {
    std::error_code local;
    const bool directory = entry.is_directory(local);
    if (local && !missing_path(local)) *ec = local;
    return directory && !local;
}

}  // namespace

bool ModPackageManager::scan(std::string* error) {
    packages.clear();
    const fs::path store = root / kStoreDirectoryName;
    std::error_code ec;
    if (!fs::exists(fs::status(store, ec)) || ec) return true;

    const fs::directory_iterator end;
    for (fs::directory_iterator outer(store, ec); !ec && outer != end;) {
        if (listed_directory(*outer, &ec)) {
            const fs::path package_dir = outer->path();
            for (fs::directory_iterator inner(package_dir, ec); !ec && inner != end;) {
                if (listed_directory(*inner, &ec)) {
                    const fs::path version_dir = inner->path();
                    const fs::path manifest = version_dir / kManifestName;
                    std::error_code probe;
                    const bool present = fs::exists(manifest, probe);
                    if (probe) {
                        ec = probe;
                        break;
                    }
                    ModPackage package;
                    std::string ignored;
                    if (present && read_manifest(manifest, package, &ignored)) {
                        if (package_dir.filename().string() != package.id ||
                            version_dir.filename().string() != package.version) {
                            if (error) *error = "package path does not match manifest id/version: " + manifest.string();
                            return false;
                        }
                        package.directory = version_dir;
                        packages[package.id][package.version] = std::move(package);
                    }
                }
                if (ec) break;
                inner.increment(ec);
            }
        }
        if (ec) break;
        outer.increment(ec);
    }
    if (ec) {
        if (error) *error = "cannot scan packages: " + ec.message();
        return false;
    }
    return true;
}

}  // namespace KrovanethV4
