// The ROM patcher: IPS growth and runs, IPS32 offsets, BPS actions and every BPS check (CRCs,
// source length, a patch that stops before its footer, short patches), and cut or corrupted
// patches of every length, which must fail cleanly rather than read or write out of bounds.
#include "launcher/ips_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/media_utils.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

void put_be(Bytes* b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--) b->push_back(uint8_t(v >> (8 * i)));
}

void put_le32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; i++) b->push_back(uint8_t(v >> (8 * i)));
}

// An IPS data record, or a run record when data is empty.
void ips_record(Bytes* p, bool wide, uint32_t offset, const Bytes& data, uint16_t run = 0, uint8_t fill = 0) {
    put_be(p, offset, wide ? 4 : 3);
    put_be(p, data.size(), 2);
    if (!data.empty()) {
        p->insert(p->end(), data.begin(), data.end());
    } else {
        put_be(p, run, 2);
        p->push_back(fill);
    }
}

// Runs a patch; the output as bytes, or nullopt-like failure flag.
struct Result {
    int ok = 0;
    Bytes out;
};

Result run(int (*fn)(const uint8_t*, size_t, const uint8_t*, size_t, uint8_t**, size_t*), const Bytes& source,
           const Bytes& patch) {
    uint8_t* out = nullptr;
    size_t length = 0;
    Result r;
    r.ok = fn(source.empty() ? nullptr : source.data(), source.size(), patch.empty() ? nullptr : patch.data(),
              patch.size(), &out, &length);
    if (r.ok) {
        r.out.assign(out, out + length);
        std::free(out);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 0u);
    }
    return r;
}

// BPS numbers and patches.
void bps_put(Bytes* b, uint64_t v) {
    for (;;) {
        const uint8_t x = v & 0x7f;
        v >>= 7;
        if (v == 0) {
            b->push_back(0x80 | x);
            return;
        }
        b->push_back(x);
        v--;
    }
}

void bps_action(Bytes* b, int kind, uint64_t length) { bps_put(b, ((length - 1) << 2) | uint64_t(kind)); }
void bps_delta(Bytes* b, int64_t d) { bps_put(b, (uint64_t(d < 0 ? -d : d) << 1) | (d < 0 ? 1 : 0)); }

Bytes bps_head(uint64_t source_size, uint64_t target_size, const std::string& metadata = "") {
    Bytes b = text("BPS1");
    bps_put(&b, source_size);
    bps_put(&b, target_size);
    bps_put(&b, metadata.size());
    b.insert(b.end(), metadata.begin(), metadata.end());
    return b;
}

// Adds the footer: source CRC, target CRC, then the CRC of everything before the last 4 bytes.
Bytes bps_seal(Bytes body, const Bytes& source, const Bytes& target) {
    put_le32(&body, mirvekui_crc32_compute(source.data(), source.size()));
    put_le32(&body, mirvekui_crc32_compute(target.data(), target.size()));
    put_le32(&body, mirvekui_crc32_compute(body.data(), body.size()));
    return body;
}

TEST(RomPatchIps, RecordPastTheEndGrowsTheOutputWithZeros) {
    const Bytes source(1000, 0x11);
    Bytes patch = text("PATCH");
    ips_record(&patch, false, 2000, Bytes(10, 0xAB));
    const Bytes eof = text("EOF");
    patch.insert(patch.end(), eof.begin(), eof.end());
    const Result r = run(ips_apply, source, patch);
    ASSERT_EQ(r.ok, 1);
    ASSERT_EQ(r.out.size(), 2010u);
    for (size_t i = 0; i < 1000; i++) ASSERT_EQ(r.out[i], 0x11) << i;
    for (size_t i = 1000; i < 2000; i++) ASSERT_EQ(r.out[i], 0) << i;
    for (size_t i = 2000; i < 2010; i++) ASSERT_EQ(r.out[i], 0xAB) << i;
}

TEST(RomPatchIps, RunRecords) {
    const Bytes source(100, 0x22);
    struct Case {
        uint32_t offset;
        uint16_t run;
        size_t length;  // output length
        const char* what;
    } cases[] = {
        {10, 0, 100, "an empty run inside changes nothing"},
        {150, 0, 150, "an empty run past the end extends with zeros up to its offset"},
        {90, 20, 110, "a run across the end grows the output"},
        {10, 5, 100, "a run inside fills"},
    };
    for (const Case& c : cases) {
        Bytes patch = text("PATCH");
        ips_record(&patch, false, c.offset, {}, c.run, 0x7E);
        const Bytes eof = text("EOF");
        patch.insert(patch.end(), eof.begin(), eof.end());
        const Result r = run(ips_apply, source, patch);
        ASSERT_EQ(r.ok, 1) << c.what;
        ASSERT_EQ(r.out.size(), c.length) << c.what;
        for (size_t i = 0; i < r.out.size(); i++) {
            uint8_t want = i < 100 ? 0x22 : 0;
            if (i >= c.offset && i < c.offset + c.run) want = 0x7E;
            ASSERT_EQ(r.out[i], want) << c.what << " at " << i;
        }
    }
}

TEST(RomPatchIps, Ips32OffsetsAndAnEmptySource) {
    Bytes patch = text("IPS32");
    ips_record(&patch, true, 0x00000102, text("hi"));
    const Bytes eof = text("EEOF");
    patch.insert(patch.end(), eof.begin(), eof.end());
    EXPECT_EQ(ips_detect_format(patch.data(), patch.size()), kRomPatchIps32);
    const Result r = run(rom_patch_apply, {}, patch);
    ASSERT_EQ(r.ok, 1);
    ASSERT_EQ(r.out.size(), 0x104u);
    EXPECT_EQ(r.out[0x102], 'h');
    EXPECT_EQ(r.out[0x103], 'i');
    EXPECT_EQ(r.out[0], 0);
}

TEST(RomPatchIps, EndMarkerAndMissingEndMarker) {
    const Bytes source(16, 0);
    Bytes patch = text("PATCH");
    ips_record(&patch, false, 1, text("A"));
    const Result no_marker = run(ips_apply, source, patch);  // runs out between records: still applied
    ASSERT_EQ(no_marker.ok, 1);
    EXPECT_EQ(no_marker.out[1], 'A');
    const Bytes eof = text("EOF");
    patch.insert(patch.end(), eof.begin(), eof.end());
    const Bytes junk = text("\x00\x00\x02\x00\x01Z");  // ignored after the marker
    patch.insert(patch.end(), junk.begin(), junk.end());
    const Result marked = run(ips_apply, source, patch);
    ASSERT_EQ(marked.ok, 1);
    EXPECT_EQ(marked.out.size(), 16u);
    EXPECT_EQ(marked.out[2], 0);
}

TEST(RomPatchIps, RefusedHeadersAndShortPatches) {
    const Bytes source(8, 0);
    for (const char* p : {"", "PATC", "PATCH", "PATCHEO", "IPS32EEO", "PATCX\0\0\0", "BPS1"}) {
        const Bytes patch(p, p + std::strlen(p));
        EXPECT_EQ(run(ips_apply, source, patch).ok, 0) << p;
    }
    Bytes cut = text("PATCH");
    put_be(&cut, 4, 3);  // offset with no size field
    cut.push_back(0);
    EXPECT_EQ(run(ips_apply, source, cut).ok, 0);
    uint8_t* out = nullptr;
    const Bytes ok = text("PATCHEOF");
    EXPECT_EQ(ips_apply(source.data(), source.size(), ok.data(), ok.size(), &out, nullptr), 0);
    EXPECT_EQ(ips_apply(nullptr, 8, ok.data(), ok.size(), &out, nullptr), 0);
}

TEST(RomPatchDetect, KindsByHeader) {
    struct Case {
        const char* bytes;
        int kind;
    } cases[] = {{"PATCHEOF", kRomPatchIps}, {"IPS32EEOF", kRomPatchIps32}, {"BPS1", kRomPatchBps},
                 {"BPS", kRomPatchUnknown},  {"UPS1xxxx", kRomPatchUnknown}, {"PATC", kRomPatchUnknown}};
    for (const Case& c : cases)
        EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(c.bytes), std::strlen(c.bytes)), c.kind)
            << c.bytes;
    EXPECT_EQ(ips_detect_format(nullptr, 8), kRomPatchUnknown);
}

// A patch that uses all four actions, with an overlapping target copy.
struct BpsFixture {
    Bytes source, target, patch;
};

BpsFixture every_action(void) {
    BpsFixture f;
    f.source = text("ABCDEFGHIJKLMNOP");
    // target: "ABCD" (source read) "xy" (target read) "xyxyxy" (target copy from 4, overlapping)
    //         "KLM" (source copy from 10) "BC" (source copy back to 1)
    f.target = text("ABCDxyxyxyxyKLMBC");
    Bytes b = bps_head(f.source.size(), f.target.size(), "meta");
    bps_action(&b, 0, 4);
    bps_action(&b, 1, 2);
    b.push_back('x');
    b.push_back('y');
    bps_action(&b, 3, 6);
    bps_delta(&b, 4);
    bps_action(&b, 2, 3);
    bps_delta(&b, 10);
    bps_action(&b, 2, 2);
    bps_delta(&b, -12);  // 13 after the first copy, back to 1
    f.patch = bps_seal(b, f.source, f.target);
    return f;
}

TEST(RomPatchBps, EveryActionBuildsTheTarget) {
    const BpsFixture f = every_action();
    EXPECT_EQ(ips_detect_format(f.patch.data(), f.patch.size()), kRomPatchBps);
    const Result r = run(rom_patch_apply, f.source, f.patch);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "ABCDxyxyxyxyKLMBC");
}

TEST(RomPatchBps, ChecksRefuse) {
    const BpsFixture f = every_action();
    struct Case {
        const char* what;
        Bytes source, patch;
    };
    std::vector<Case> cases;
    {  // correct CRCs throughout, but the header's source size says 15
        Bytes b = bps_head(15, 1);
        bps_action(&b, 1, 1);
        b.push_back('Z');
        cases.push_back({"source of another length", f.source, bps_seal(b, f.source, text("Z"))});
    }
    {  // the last action leaves the position before the footer; the target CRC matches
        Bytes b = bps_head(f.source.size(), 2);
        bps_action(&b, 0, 2);
        b.push_back(0x80);
        cases.push_back({"early stop before the footer", f.source, bps_seal(b, f.source, text("AB"))});
    }
    {
        Bytes p = f.patch;
        p[p.size() - 9] ^= 1;  // target CRC
        p.resize(p.size() - 4);
        put_le32(&p, mirvekui_crc32_compute(p.data(), p.size()));
        cases.push_back({"target CRC", f.source, p});
    }
    {
        Bytes p = f.patch;
        p[6] ^= 1;
        cases.push_back({"patch CRC", f.source, p});
    }
    {
        Bytes other = f.source;
        other[0] = 'a';
        cases.push_back({"another source", other, f.patch});
    }
    cases.push_back({"four bytes", f.source, text("BPS1")});
    cases.push_back({"eighteen bytes", f.source, Bytes(f.patch.begin(), f.patch.begin() + 18)});
    {  // a target copy before anything was written
        Bytes b = bps_head(f.source.size(), 1);
        bps_action(&b, 3, 1);
        bps_delta(&b, 0);
        cases.push_back({"target copy of nothing", f.source, bps_seal(b, f.source, text("A"))});
    }
    {  // a source copy offset below zero
        Bytes b = bps_head(f.source.size(), 1);
        bps_action(&b, 2, 1);
        bps_delta(&b, -1);
        cases.push_back({"negative source offset", f.source, bps_seal(b, f.source, text("A"))});
    }
    {  // a source read past the end of the source
        Bytes b = bps_head(2, 3);
        bps_action(&b, 0, 3);
        cases.push_back({"source read past the source", text("AB"), bps_seal(b, text("AB"), text("ABC"))});
    }
    {  // an action longer than the rest of the target
        Bytes b = bps_head(f.source.size(), 2);
        bps_action(&b, 0, 3);
        cases.push_back({"action past the target", f.source, bps_seal(b, f.source, text("AB"))});
    }
    {  // a number of eleven bytes
        Bytes b = text("BPS1");
        for (int i = 0; i < 11; i++) b.push_back(0x00);
        b.push_back(0x80);
        cases.push_back({"eleven-byte number", f.source, bps_seal(b, f.source, {})});
    }
    {  // a number that overflows 64 bits in ten bytes
        Bytes b = text("BPS1");
        for (int i = 0; i < 9; i++) b.push_back(0x7f);
        b.push_back(0xff);
        cases.push_back({"overflowing number", f.source, bps_seal(b, f.source, {})});
    }
    {  // metadata longer than the patch
        Bytes b = text("BPS1");
        bps_put(&b, f.source.size());
        bps_put(&b, 1);
        bps_put(&b, 1000);
        cases.push_back({"metadata past the footer", f.source, bps_seal(b, f.source, text("A"))});
    }
    for (const Case& c : cases) EXPECT_EQ(run(bps_apply, c.source, c.patch).ok, 0) << c.what;
}

// Every cut of a valid patch, and every single-byte corruption, fails or succeeds without touching
// memory it should not (the sanitized build checks that).
TEST(RomPatchHostile, CutAndCorruptedPatchesFailCleanly) {
    const BpsFixture f = every_action();
    Bytes ips = text("PATCH");
    ips_record(&ips, false, 3, text("hello"));
    ips_record(&ips, false, 40, {}, 9, 0x55);
    const Bytes eof = text("EOF");
    ips.insert(ips.end(), eof.begin(), eof.end());
    Bytes ips32 = text("IPS32");
    ips_record(&ips32, true, 7, text("wide"));
    for (const Bytes* patch : std::initializer_list<const Bytes*>{&f.patch, &ips, &ips32}) {
        for (size_t n = 0; n < patch->size(); n++) {
            const Bytes cut(patch->begin(), patch->begin() + n);
            const Result r = run(rom_patch_apply, f.source, cut);
            if (patch == &f.patch) {
                EXPECT_EQ(r.ok, 0) << "BPS cut at " << n;
            }
        }
        for (size_t i = 0; i < patch->size(); i++) {
            // (A high bit in an IPS32 offset would ask for gigabytes: legal, but not for a unit test.)
            const bool wide_offset = patch == &ips32 && i >= 5 && i < 9;
            for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xff)}) {
                if (wide_offset && flip != 0x01) continue;
                Bytes bad = *patch;
                bad[i] ^= flip;
                // For BPS, reseal so that the damage reaches the action decoder.
                if (patch == &f.patch && i + 4 < bad.size()) {
                    bad.resize(bad.size() - 4);
                    put_le32(&bad, mirvekui_crc32_compute(bad.data(), bad.size()));
                }
                run(rom_patch_apply, f.source, bad);
            }
        }
    }
    // A cut record makes the whole IPS patch fail.
    const Bytes cut(ips.begin(), ips.begin() + 5 + 3 + 2 + 2);
    EXPECT_EQ(run(ips_apply, f.source, cut).ok, 0);
}

}  // namespace
