// The store scan: which directories under <root>/packages are installed package versions.
//
// A version is taken only when its manifest reads and names exactly the two directories it lies
// in. Stray files and empty directories are passed over silently; a version whose manifest is
// rejected, or that sits under names its manifest does not give, is passed over and noted in
// `skipped` with its reason, so that one bad download or one misnamed folder neither hides the
// rest of the store nor goes unexplained. A package directory that cannot be listed is noted the
// same way. Only a store directory that cannot be listed ends the scan; a link that leads nowhere
// is neither a directory nor an error.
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

// One version directory: stored in *packages, passed over, or noted in *skipped. False only when
// the presence of its manifest cannot be told (kept in *ec).
bool scan_version(const fs::path& package_dir, const fs::path& version_dir, ModPackageMap* packages,
                  std::vector<ModSkippedVersion>* skipped, std::error_code* ec) {
    const fs::path manifest = version_dir / kManifestName;
    std::error_code probe;
    const bool present = fs::exists(fs::status(manifest, probe));
    if (probe && !missing_path(probe)) {
        *ec = probe;
        return false;
    }
    if (!present) return true;
    const std::string package_name = package_dir.filename().string(), version_name = version_dir.filename().string();
    ModPackage package;
    std::string reason;
    if (!ModPackageManager::read_manifest(manifest, package, &reason)) {
        skipped->push_back({package_name, version_name, reason});
        return true;
    }
    if (package_name != package.id || version_name != package.version) {
        skipped->push_back(
            {package_name, version_name, "package path does not match manifest id/version: " + manifest.string()});
        return true;
    }
    package.directory = version_dir;
    (*packages)[package.id][package.version] = std::move(package);
    return true;
}

}  // namespace

bool ModPackageManager::scan(std::string* error) {
    packages.clear();
    skipped.clear();
    const fs::path store = root / kStoreDirectoryName;
    std::error_code ec;
    if (!fs::exists(fs::status(store, ec)) || ec) return true;

    const fs::directory_iterator end;
    for (fs::directory_iterator outer(store, ec); !ec && outer != end;) {
        if (listed_directory(*outer, &ec)) {
            const fs::path package_dir = outer->path();
            std::error_code inner_ec;
            for (fs::directory_iterator inner(package_dir, inner_ec); !inner_ec && inner != end;) {
                if (listed_directory(*inner, &inner_ec) &&
                    !scan_version(package_dir, inner->path(), &packages, &skipped, &inner_ec))
                    break;
                if (inner_ec) break;
                inner.increment(inner_ec);
            }
            if (inner_ec)
                skipped.push_back({package_dir.filename().string(), "",
                                   "cannot scan packages: " + package_dir.string() + ": " + inner_ec.message()});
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
