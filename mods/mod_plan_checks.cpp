// Plan conflict checks. Every comparison walks byte ranges in a fixed order (the accepted item's
// spans, then the new item's, addresses ascending), so the byte a report names is the same on
// every run.
#include "mods/mod_plan_checks.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace KrovanethV4 {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// A run of bytes a write or overlay puts in place (or guards), at an absolute address.
struct Span {
    uint64_t address;
    const uint8_t* bytes;
    uint64_t length;
};

std::string side(const std::string& package_id, const std::string& feature_id) {
    return package_id + "/" + feature_id;
}

void report(ModResolution* plan, const std::string& message, const std::string& resource, const std::string& package_id,
            const std::string& feature_id, const std::string& other_package_id, const std::string& other_feature_id) {
    plan->diagnostics.push_back({message, resource, package_id, feature_id, other_package_id, other_feature_id});
    plan->errors.push_back(message);
}

void report_collision(ModResolution* plan, const std::string& resource, const std::string& package_id,
                      const std::string& feature_id, const std::string& other_package_id,
                      const std::string& other_feature_id) {
    report(plan, side(package_id, feature_id) + " collides at " + resource + " with " + side(other_package_id, other_feature_id),
           resource, package_id, feature_id, other_package_id, other_feature_id);
}

// The bytes a write changes, with their new values.
std::vector<Span> owned_spans(const Write& write) {
    std::vector<Span> spans;
    if (write.fields.empty()) {
        spans.push_back({write.address, write.replace.data(), write.replace.size()});
    } else {
        for (const Write::Field& field : write.fields)
            spans.push_back({write.address + field.offset, field.bytes.data(), field.bytes.size()});
    }
    return spans;
}

Span guard_span(const Write& write) { return {write.address, write.expected.data(), write.expected.size()}; }

// The first address, ascending, where both spans hold a byte and `differs` says they disagree.
template <typename Differs>
bool first_disagreement(const Span& a, const Span& b, Differs differs, uint64_t* address) {
    const uint64_t begin = std::max(a.address, b.address);
    const uint64_t end = std::min(a.address + a.length, b.address + b.length);
    for (uint64_t at = begin; at < end; at++) {
        if (differs(at)) {
            *address = at;
            return true;
        }
    }
    return false;
}

bool same_bytes_at(const Span& a, const Span& b, uint64_t at) { return a.bytes[at - a.address] == b.bytes[at - b.address]; }

bool duplicate_write(const Write& a, const Write& b) {
    if (a.address != b.address || a.expected != b.expected || a.replace != b.replace) return false;
    if (a.fields.size() != b.fields.size()) return false;
    for (size_t i = 0; i < a.fields.size(); i++) {
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    }
    return true;
}

void check_derived_discs(ModResolution* plan) {
    if (plan->derived_discs.size() <= 1) return;
    std::string text = "more than one derived-disc provider is active: ";
    for (size_t i = 0; i < plan->derived_discs.size(); i++) {
        if (i) text += ", ";
        text += plan->derived_discs[i].package_id;
    }
    plan->errors.push_back(text);
}

void check_plugins(ModResolution* plan) {
    std::vector<ModResolution::Plugin> accepted;
    for (ModResolution::Plugin& plugin : plan->plugins) {
        const auto same_id = std::find_if(accepted.begin(), accepted.end(),
                                          [&](const ModResolution::Plugin& p) { return p.id == plugin.id; });
        if (same_id == accepted.end()) {
            accepted.push_back(std::move(plugin));
        } else if (same_id->package_id != plugin.package_id || same_id->feature_id != plugin.feature_id) {
            report_collision(plan, "plugin:" + plugin.id, plugin.package_id, plugin.feature_id, same_id->package_id,
                             same_id->feature_id);
        }
    }
    plan->plugins = std::move(accepted);
}

enum class WriteVerdict { accept, duplicate, rejected };

// Compares a new write with one accepted write of the same target.
WriteVerdict compare_writes(ModResolution* plan, const Write& w, const Write& p) {
    if (duplicate_write(w, p)) return WriteVerdict::duplicate;
    const Span w_guard = guard_span(w), p_guard = guard_span(p);
    uint64_t at = 0;
    if (first_disagreement(w_guard, p_guard, [&](uint64_t a) { return !same_bytes_at(w_guard, p_guard, a); }, &at)) {
        const std::string resource = mod_byte_range_text(w.target, at);
        report(plan,
               side(w.package_id, w.feature_id) + " has an incompatible guard at " + resource + " with " +
                   side(p.package_id, p.feature_id),
               resource, w.package_id, w.feature_id, p.package_id, p.feature_id);
        return WriteVerdict::rejected;
    }
    for (const Span& p_span : owned_spans(p)) {
        for (const Span& w_span : owned_spans(w)) {
            const auto differs = [&](uint64_t a) {
                return !same_bytes_at(w_span, p_span, a) || !same_bytes_at(w_guard, p_guard, a);
            };
            if (first_disagreement(p_span, w_span, differs, &at)) {
                report_collision(plan, mod_byte_range_text(w.target, at), w.package_id, w.feature_id, p.package_id,
                                 p.feature_id);
                return WriteVerdict::rejected;
            }
        }
    }
    return WriteVerdict::accept;
}

void check_writes(ModResolution* plan) {
    std::vector<Write> accepted;
    for (Write& w : plan->writes) {
        if (!mod_write_valid(w)) {
            plan->errors.push_back(side(w.package_id, w.feature_id) + ": resolver emitted invalid write");
            continue;
        }
        WriteVerdict verdict = WriteVerdict::accept;
        for (const Write& p : accepted) {
            if (p.target != w.target) continue;
            verdict = compare_writes(plan, w, p);
            if (verdict != WriteVerdict::accept) break;
        }
        if (verdict == WriteVerdict::accept) accepted.push_back(std::move(w));
    }
    plan->writes = std::move(accepted);
}

// Whether the overlay disagrees with an accepted write; reports the collision when it does.
bool overlay_hits_write(ModResolution* plan, const Overlay& o, const Write& w) {
    const Span o_span{o.offset, o.data.data(), o.data.size()};
    for (const Span& w_span : owned_spans(w)) {
        uint64_t at = 0;
        if (first_disagreement(w_span, o_span, [&](uint64_t a) { return !same_bytes_at(w_span, o_span, a); }, &at)) {
            report_collision(plan, mod_byte_range_text(o.target, at), o.package_id, o.feature_id, w.package_id,
                             w.feature_id);
            return true;
        }
    }
    return false;
}

void check_overlays(ModResolution* plan) {
    std::vector<Overlay> accepted;
    for (Overlay& o : plan->overlays) {
        bool dropped = false;
        for (const Write& w : plan->writes) {
            if (w.target == o.target && overlay_hits_write(plan, o, w)) {
                dropped = true;
                break;
            }
        }
        const Span o_span{o.offset, o.data.data(), o.data.size()};
        for (size_t i = 0; !dropped && i < accepted.size(); i++) {
            const Overlay& p = accepted[i];
            const Span p_span{p.offset, p.data.data(), p.data.size()};
            if (p.target != o.target) continue;
            if (std::max(o.offset, p.offset) >= std::min(o.offset + o.data.size(), p.offset + p.data.size())) continue;
            if (p.offset == o.offset && p.data == o.data && p.expected_sha256 == o.expected_sha256) {
                dropped = true;
                break;
            }
            uint64_t at = 0;
            if (first_disagreement(p_span, o_span, [&](uint64_t a) { return !same_bytes_at(o_span, p_span, a); }, &at)) {
                report_collision(plan, mod_byte_range_text(o.target, at), o.package_id, o.feature_id, p.package_id,
                                 p.feature_id);
                dropped = true;
            }
        }
        if (!dropped) accepted.push_back(std::move(o));
    }
    plan->overlays = std::move(accepted);
}

}  // namespace

std::string mod_byte_range_text(ModPatchTarget target, uint64_t address) {
    char text[64];
    std::snprintf(text, sizeof text, "%s:0x%llx-0x%llx", mod_target_name(target), (unsigned long long)address,
                  (unsigned long long)(address + 1));
    return text;
}

void check_plan_conflicts(ModResolution* plan) {
    check_derived_discs(plan);
    check_plugins(plan);
    check_writes(plan);
    check_overlays(plan);
}

}  // namespace KrovanethV4
