// Mod plan records: the one rule a write must meet whoever produced it.
#include "mods/mod_resolution.h"

namespace KrovanethV4 {

// For an 8-byte guard, fields at offset 0 (2 bytes) and offset 4 (4 bytes) pass: next_free goes 0,
// 2, 8. A second field at offset 1 fails, since 1 < 2.
bool mod_write_valid(const ModResolution::Write& write) {
    if (write.expected.empty()) return false;
    if (write.fields.empty()) return write.replace.size() == write.expected.size();
    if (!write.replace.empty()) return false;
    uint64_t next_free = 0;
    for (const ModResolution::Write::Field& field : write.fields) {
        if (field.bytes.empty() || field.offset < next_free) return false;
        // The offset is tested first so that the subtraction cannot wrap below zero.
        if (field.offset > write.expected.size() || field.bytes.size() > write.expected.size() - field.offset)
            return false;
        next_free = field.offset + field.bytes.size();
    }
    return true;
}

const char* mod_target_name(ModPatchTarget target) {
    switch (target) {
    case ModPatchTarget::main_exe: return "main_exe";
    case ModPatchTarget::disc_raw: return "disc_raw";
    case ModPatchTarget::disc_user: return "disc_user";
    }
    // Reached only for a value outside the enumeration.
    return "unknown";
}

}  // namespace KrovanethV4
