// Mod plan: what resolving the installed packages and the user's selection against one game
// image gives (mod_resolver.cpp builds it).
//
// A plan lists guarded byte writes into the main executable and the disc's sectors, payload files
// laid over disc ranges, at most one derived disc image, the built-in plugins to activate and the
// resource paths the enabled features use, plus every error found and the structured collision
// reports the launcher shows. `ok` is true exactly when `errors` stayed empty; only then are the
// plan lists filled and the plan named by `fingerprint`. A failed plan keeps its `errors` and
// `diagnostics` and nothing else. Plans are plain values, built in one call and never changed
// afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_packages.h"

namespace KrovanethV4 {

struct ModResolution {
    // One guarded write: `expected` must be present at `address` before the write applies. Either
    // `replace` covers the whole guarded range, or `fields` replace parts of it (bytes no field
    // covers are only checked). For disc targets `address` is a byte offset in the target's
    // sector geometry.
    struct Write {
        struct Field {
            uint64_t offset = 0;  // inside the guarded range
            ModBytes bytes;       // never empty
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t address = 0;
        ModBytes expected;
        ModBytes replace;
        std::vector<Field> fields;
        std::string package_id;
        std::string feature_id;  // "legacy" for a legacy package
    };

    // A payload laid over a disc range.
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        ModBytes data;                // read from the package and checked against sha256
        std::string sha256;
        std::string expected_sha256;  // empty, or of the stock bytes it replaces
        std::string package_id;
        std::string feature_id;
    };

    // A disc image built from the stock one by a VCDIFF patch.
    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch;
        std::string patch_sha256;
        uint64_t output_size = 0;
        std::string output_sha256;
        std::string package_id;
    };

    struct Plugin {
        std::string id;  // as registered
        std::string package_id;
        std::string feature_id;
    };

    struct Resource {
        std::string package_id;
        std::string feature_id;
        std::string id;
        std::filesystem::path path;  // never empty
    };

    // A collision between a rejected item and one already in the plan; `message` is also in
    // `errors`.
    struct Diagnostic {
        std::string message;
        std::string resource;  // "plugin:<id>" or a one-byte range text
        std::string package_id;
        std::string feature_id;
        std::string other_package_id;
        std::string other_feature_id;
    };

    bool ok = false;
    std::string fingerprint;                    // SHA-256 of the canonical plan text, when ok
    std::vector<const ModPackage*> packages;    // active packages, dependencies first
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> errors;
};

// What a built-in resolver may look at besides its own package; valid only during the call.
struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage*>* packages = nullptr;  // active, by id
    const ModSelectionMap* selections = nullptr;
};

// Whether a write is well formed: a non-empty guard, and either a replacement of the guard's
// length and no fields, or no replacement and non-empty fields sorted by offset, each non-empty,
// inside the guarded range and not overlapping the one before.
bool mod_write_valid(const ModResolution::Write& write);

// The manifest name of a target: "main_exe", "disc_raw" or "disc_user".
const char* mod_target_name(ModPatchTarget target);

}  // namespace KrovanethV4
