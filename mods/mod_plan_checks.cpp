// Plan conflict checks. Every comparison walks byte ranges in a fixed order (the accepted item's
// spans, then the new item's, addresses ascending), so the byte a report names is the same on
// every run.
//
// Only items whose byte ranges overlap can disagree, so the writes and overlays are not compared
// pair by pair: one sort by target and start and a sweep over it list, for each item, the earlier
// items (in plan order) whose ranges it overlaps. The items are then taken in plan order as
// before, each compared only with the accepted ones on its list, in plan order, so the verdicts
// and reports are those of comparing it with every accepted item. Patches that do not overlap
// cost n log n in all.
#include "mods/mod_plan_checks.h"

#include <algorithm>
#include <cstdio>
#include <utility>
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

// The bytes a write changes, with their new values, each given to fn in address order; stops at
// the first span fn answers true for, and answers whether one did.
template <typename Fn>
bool any_owned_span(const Write& write, Fn fn) {
    if (write.fields.empty()) return fn(Span{write.address, write.replace.data(), write.replace.size()});
    for (const Write::Field& field : write.fields)
        if (fn(Span{write.address + field.offset, field.bytes.data(), field.bytes.size()})) return true;
    return false;
}

// The bytes an item covers, and where it stands in the list given to earlier_overlaps.
struct Extent {
    ModPatchTarget target;
    uint64_t begin, end;
    uint32_t index;
};

// For each item, the earlier ones (lower index) whose extents share a byte with it: pairs
// (later, earlier), sorted so that each item's list is contiguous and in index order.
std::vector<std::pair<uint32_t, uint32_t>> earlier_overlaps(std::vector<Extent> extents) {
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
        if (a.target != b.target) return a.target < b.target;
        return a.begin != b.begin ? a.begin < b.begin : a.index < b.index;
    });
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    std::vector<const Extent*> open;  // extents of the current target still reaching past the sweep
    for (const Extent& e : extents) {
        if (e.begin >= e.end) continue;
        size_t kept = 0;
        for (const Extent* o : open)
            if (o->target == e.target && o->end > e.begin) open[kept++] = o;
        open.resize(kept);
        for (const Extent* o : open) pairs.emplace_back(std::max(o->index, e.index), std::min(o->index, e.index));
        open.push_back(&e);
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

Extent write_extent(const Write& w, uint32_t index) {
    return {w.target, w.address, w.address + w.expected.size(), index};  // a valid write's fields lie inside
}

Extent overlay_extent(const Overlay& o, uint32_t index) { return {o.target, o.offset, o.offset + o.data.size(), index}; }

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
    const bool collides = any_owned_span(p, [&](const Span& p_span) {
        return any_owned_span(w, [&](const Span& w_span) {
            const auto differs = [&](uint64_t a) {
                return !same_bytes_at(w_span, p_span, a) || !same_bytes_at(w_guard, p_guard, a);
            };
            return first_disagreement(p_span, w_span, differs, &at);
        });
    });
    if (!collides) return WriteVerdict::accept;
    report_collision(plan, mod_byte_range_text(w.target, at), w.package_id, w.feature_id, p.package_id, p.feature_id);
    return WriteVerdict::rejected;
}

void check_writes(ModResolution* plan) {
    std::vector<Write> valid;
    valid.reserve(plan->writes.size());
    for (Write& w : plan->writes) {
        if (mod_write_valid(w))
            valid.push_back(std::move(w));
        else
            plan->errors.push_back(side(w.package_id, w.feature_id) + ": resolver emitted invalid write");
    }
    std::vector<Extent> extents;
    extents.reserve(valid.size());
    for (uint32_t i = 0; i < valid.size(); i++) extents.push_back(write_extent(valid[i], i));
    const std::vector<std::pair<uint32_t, uint32_t>> pairs = earlier_overlaps(std::move(extents));
    std::vector<char> taken(valid.size(), 0);
    size_t next = 0;  // the first pair of the current write
    for (uint32_t i = 0; i < valid.size(); i++) {
        WriteVerdict verdict = WriteVerdict::accept;
        for (; next < pairs.size() && pairs[next].first == i; next++) {
            if (verdict != WriteVerdict::accept || !taken[pairs[next].second]) continue;
            verdict = compare_writes(plan, valid[i], valid[pairs[next].second]);
        }
        taken[i] = verdict == WriteVerdict::accept;
    }
    std::vector<Write> accepted;
    accepted.reserve(valid.size());
    for (uint32_t i = 0; i < valid.size(); i++)
        if (taken[i]) accepted.push_back(std::move(valid[i]));
    plan->writes = std::move(accepted);
}

// Whether the overlay disagrees with an accepted write; reports the collision when it does.
bool overlay_hits_write(ModResolution* plan, const Overlay& o, const Write& w) {
    const Span o_span{o.offset, o.data.data(), o.data.size()};
    uint64_t at = 0;
    const bool hits = any_owned_span(w, [&](const Span& w_span) {
        return first_disagreement(w_span, o_span, [&](uint64_t a) { return !same_bytes_at(w_span, o_span, a); }, &at);
    });
    if (hits) report_collision(plan, mod_byte_range_text(o.target, at), o.package_id, o.feature_id, w.package_id, w.feature_id);
    return hits;
}

// Whether the overlay is dropped beside an accepted earlier one: silently when it is the same,
// reported when they disagree about a byte.
bool overlay_hits_overlay(ModResolution* plan, const Overlay& o, const Overlay& p) {
    if (p.offset == o.offset && p.data == o.data && p.expected_sha256 == o.expected_sha256) return true;
    const Span o_span{o.offset, o.data.data(), o.data.size()};
    const Span p_span{p.offset, p.data.data(), p.data.size()};
    uint64_t at = 0;
    if (!first_disagreement(p_span, o_span, [&](uint64_t a) { return !same_bytes_at(o_span, p_span, a); }, &at))
        return false;
    report_collision(plan, mod_byte_range_text(o.target, at), o.package_id, o.feature_id, p.package_id, p.feature_id);
    return true;
}

// The writes (all accepted by now) first, then the overlays: an overlay's list holds the writes it
// overlaps in plan order, then the earlier overlays.
void check_overlays(ModResolution* plan) {
    const uint32_t writes = uint32_t(plan->writes.size());
    std::vector<Extent> extents;
    extents.reserve(writes + plan->overlays.size());
    for (uint32_t i = 0; i < writes; i++) extents.push_back(write_extent(plan->writes[i], i));
    for (uint32_t i = 0; i < plan->overlays.size(); i++) extents.push_back(overlay_extent(plan->overlays[i], writes + i));
    const std::vector<std::pair<uint32_t, uint32_t>> pairs = earlier_overlaps(std::move(extents));
    std::vector<char> taken(plan->overlays.size(), 0);
    size_t next = 0;
    while (next < pairs.size() && pairs[next].first < writes) next++;  // write-write pairs were checked already
    for (uint32_t i = 0; i < plan->overlays.size(); i++) {
        const Overlay& o = plan->overlays[i];
        bool dropped = false;
        for (; next < pairs.size() && pairs[next].first == writes + i; next++) {
            const uint32_t other = pairs[next].second;
            if (dropped) continue;
            if (other < writes)
                dropped = overlay_hits_write(plan, o, plan->writes[other]);
            else if (taken[other - writes])
                dropped = overlay_hits_overlay(plan, o, plan->overlays[other - writes]);
        }
        taken[i] = !dropped;
    }
    std::vector<Overlay> accepted;
    accepted.reserve(plan->overlays.size());
    for (uint32_t i = 0; i < plan->overlays.size(); i++)
        if (taken[i]) accepted.push_back(std::move(plan->overlays[i]));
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
