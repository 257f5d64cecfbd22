// PGXP precise-vertex shadow: a projected vertex followed by the interpreter's hooks through the
// GTE, registers, scratchpad and RAM (and what partial writes do to it), CPU-mode arithmetic, the
// tolerance and truncation rules of the GPU's question, invalidation and nested suppression.
#include <vector>

#include "gpu/gte.h"
#include "gpu/gte_state.h"
#include "gpu/pgxp.h"
#include "tests/core/interp_fixture.h"

namespace {

using namespace enc;
using Krovaneth::GTE::H;
using Krovaneth::GTE::RT11RT12;
using Krovaneth::GTE::RT22RT23;
using Krovaneth::GTE::RT33;

// Bit 25 marks a GTE command; MFC2 below uses the same coprocessor opcode with that bit clear and
// a zero in the bits beneath it.
constexpr uint32_t cop2(uint32_t command) { return 0x4A000000u | command; }
constexpr uint32_t mfc2(uint32_t rt, uint32_t rd) { return 0x48000000u | (rt << 16) | (rd << 11); }
// Here rt names a GTE data register, not a CPU register: swc2(14, 0, S0) stores SXY2 at the
// address in s0.
constexpr uint32_t swc2(uint32_t rt, int32_t off, uint32_t base) { return i_type(58, base, rt, uint32_t(off)); }
constexpr uint32_t lhu(uint32_t rt, int32_t off, uint32_t base) { return i_type(37, base, rt, uint32_t(off)); }
constexpr uint32_t sb(uint32_t rt, int32_t off, uint32_t base) { return i_type(40, base, rt, uint32_t(off)); }
constexpr uint32_t swl(uint32_t rt, int32_t off, uint32_t base) { return i_type(42, base, rt, uint32_t(off)); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(13, rs, rt, imm); }
// Shifts by a constant take their source in rt and leave rs zero, so the argument order differs
// from or_ and subu below.
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x00); }
constexpr uint32_t srl(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x02); }
// The trailing underscore is needed because `or` is an operator token in C++.
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x25); }
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x23); }

constexpr uint32_t kCode = 0x80020000;
constexpr uint32_t kSource = 0x80030000;   // s0: where SWC2 puts the projected word
constexpr uint32_t kDest = 0x80040000;     // s1: the "GPU packet" word the test asks about
constexpr uint32_t kScratch = 0x1F800020;  // s2
// Bit 19 of the command selects the 12-bit right shift of the results, which matches the matrix
// entries below, where 0x1000 stands for 1.0.
constexpr uint32_t RTPS = 0x0180001;
constexpr int32_t kHalf = 0x8000;

// Builds a 16.16 value. The fraction is added upwards even to a negative whole, so fx(-1, 0x8000)
// is -0.5; a value such as -10.25 is written -fx(10, 0x4000). Multiplying avoids shifting a
// negative number.
constexpr int32_t fx(int32_t whole, int32_t frac16 = 0) { return whole * 65536 + frac16; }
// Packs x into the low half and y into the high half, as the GTE does. The 16-bit casts stop the
// sign of x from spilling into y: word(-11, 20) is 0x0014FFF5.
constexpr uint32_t word(int32_t x, int32_t y) { return uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16); }

// The shadow, its options and the geometry cache are global rather than part of ctx_, so the
// fixture sets them before each test and puts them back afterwards.
class Pgxp : public InterpTest {
protected:
    // Turning the shadow on here, after the previous TearDown turned it off, also makes entries
    // left by an earlier test stale.
    void SetUp() override {
        InterpTest::SetUp();
        pgxp_set_cpu_mode(0);
        pgxp_set_tolerance(0.5f);
        pgxp_set_enabled(1);
        ASSERT_EQ(pgxp_enabled(), 1);
        // Identity camera at the origin with H = 1000: V0 = (21, 21, 2000) projects to (10.5, 10.5).
        gte_write_ctrl(&ctx_, RT11RT12, 0x1000);
        gte_write_ctrl(&ctx_, RT22RT23, 0x1000);
        gte_write_ctrl(&ctx_, RT33, 0x1000);
        // The projection is 21 * 1000 / 2000 = 10.5 on both axes. The screen word keeps only (10,
        // 10), so the lost half is what tells a precise answer from an integer one. H is below
        // twice the depth, so the GTE's division does not overflow.
        gte_write_ctrl(&ctx_, H, 1000);
        gte_write_data(&ctx_, 0, word(21, 21));
        gte_write_data(&ctx_, 1, 2000);
    }
    // Geometry correction has to be switched off here because SetUp does not touch it and some
    // tests turn it on.
    void TearDown() override {
        pgxp_set_enabled(0);
        pgxp_set_cpu_mode(0);
        pgxp_set_tolerance(0.5f);
        gte_geometry_correction_set(0);
        InterpTest::TearDown();
    }

    // RTPS, SWC2 of SXY2 to s0, then the case's words.
    void run_after_projection(const std::vector<uint32_t>& words) {
        // RTPS pushes its result into the newest slot of the screen FIFO, register 14, so SWC2
        // must follow it to store this vertex.
        std::vector<uint32_t> all = {cop2(RTPS), swc2(14, 0, S0)};
        all.insert(all.end(), words.begin(), words.end());
        ctx_.gpr[S0] = kSource;
        ctx_.gpr[S1] = kDest;
        // Register 18 is s2; the scratchpad case names it by number.
        ctx_.gpr[16 + 2] = kScratch;
        // The words hold nothing that ends the program, so reaching the step limit is the expected
        // finish. A failed ASSERT_EQ leaves only this helper; the calling test still continues.
        const GuestRun run = run_words(kCode, all);
        ASSERT_EQ(run.stop, GuestStop::StepLimit);
    }

    // A current shadow for the word at address, as SWC2 of a projected vertex leaves it.
    static void seed(uint32_t address, uint32_t raw, int32_t x, int32_t y, uint32_t z = 0) {
        // Calls the two hooks directly, in the order the guest's RTPS and SWC2 would, so a test
        // can choose positions without finding a vertex that projects to them. No guest
        // instruction runs.
        pgxp_gte_push_sxy(x, y, z, raw);
        pgxp_store_gte_reg(address, 14);
    }

    // The counters keep running, so tests take a snapshot before and after and compare the
    // difference.
    static PgxpStats stats() {
        PgxpStats s;
        pgxp_get_stats(&s);
        return s;
    }
};

struct Answer {
    int source;
    int32_t x, y;
};

// Splits the word into signed halves, as the integer position to fall back on: 0x0009FFFF is asked
// as x = -1, y = 9. The depth is dropped.
Answer ask(uint32_t address, uint32_t raw) {
    Answer a{};
    uint32_t z;
    a.source = pgxp_get_precise_vertex(address, raw, int16_t(raw), int16_t(raw >> 16), &a.x, &a.y, &z);
    return a;
}

// Several partial writes leave the word's value as it was: the zero bytes go where 0x000A000A
// already has zeros, and SWL at offset 3 stores the whole register. The precise position is
// therefore lost because of the write itself, not because the word no longer matches.
TEST_F(Pgxp, ProjectedVertexFollowsTheWordAndLosesWhatAPartialWriteTouches) {
    const uint32_t w = word(10, 10);
    const Answer precise{PGXP_VERTEX_SHADOW, fx(10, kHalf), fx(10, kHalf)};
    // Losing one half is enough to make the whole answer integer, so this is expected even where
    // the other half is still known.
    const Answer integer{PGXP_VERTEX_INTEGER, fx(10), fx(10)};
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t ask_address, ask_word;
        Answer expected;
    } const cases[] = {
        {"SWC2, LW, SW", {lw(T0, 0, S0), sw(T0, 0, S1)}, kDest, w, precise},
        {"through the scratchpad", {lw(T0, 0, S0), sw(T0, 0, 18), lw(T1, 0, 18), sw(T1, 0, S1)}, kDest, w, precise},
        {"MFC2 and SW", {mfc2(T0, 14), sw(T0, 0, S1)}, kDest, w, precise},
        {"ADDU with r0 is a move", {lw(T0, 0, S0), addu(T1, ZERO, T0), sw(T1, 0, S1)}, kDest, w, precise},
        {"ADDIU of 1 outside CPU mode clears", {lw(T0, 0, S0), addiu(T0, T0, 1), sw(T0, 0, S1)}, kDest, word(11, 10),
         {PGXP_VERTEX_INTEGER, fx(11), fx(10)}},
        {"low half rewritten with the same value still drops x",
         {lw(T0, 0, S0), sw(T0, 0, S1), addiu(T1, ZERO, 10), sh(T1, 0, S1)}, kDest, w, integer},
        {"... but keeps y: LHU of the high half carries it",
         {lw(T0, 0, S0), sw(T0, 0, S1), addiu(T1, ZERO, 11), sh(T1, 0, S1), lhu(T2, 2, S1), sw(T2, 4, S1)},
         kDest + 4, word(10, 0), {PGXP_VERTEX_SHADOW, fx(10, kHalf), 0}},
        {"a byte stored into the high half drops y", {lw(T0, 0, S0), sw(T0, 0, S1), sb(ZERO, 3, S1)}, kDest, w,
         integer},
        {"a byte stored into the low half drops x", {lw(T0, 0, S0), sw(T0, 0, S1), sb(ZERO, 1, S1)}, kDest, w,
         integer},
        {"SWL makes the word stale", {lw(T0, 0, S0), sw(T0, 0, S1), swl(T0, 3, S1)}, kDest, w, integer},
        {"an SW of a register the shadow never saw", {addiu(T0, ZERO, 10), sw(T0, 0, S1)}, kDest, word(10, 0),
         {PGXP_VERTEX_INTEGER, fx(10), 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, registers and memory words still tagged by the previous case could answer
        // for this one, most visibly in the case whose register must be unknown.
        pgxp_invalidate_all();
        run_after_projection(c.words);
        // Confirms that the guest really left this word in RAM, so an integer answer cannot come
        // from asking about the wrong word.
        ASSERT_EQ(guest_runner_word(c.ask_address), c.ask_word);
        const Answer a = ask(c.ask_address, c.ask_word);
        EXPECT_EQ(a.source, c.expected.source);
        EXPECT_EQ(a.x, c.expected.x);
        EXPECT_EQ(a.y, c.expected.y);
    }
}

// Each half is followed as its own coordinate, which holds only while nothing crosses between
// them. 0x000A000A - 11 gives 0x0009FFFF: the borrow changes y as well, so the answer must be
// integer. For MULT, the low word of 0x000A000A squared is 0x00C80064, read as (100, 200).
TEST_F(Pgxp, CpuModeFollowsArithmeticOnHalves) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;  // leave the result in t3
        uint32_t result;
        Answer cpu_mode;              // outside CPU mode none of these is followed
    } const cases[] = {
        {"LUI then ORI: both halves exact", {lui(T3, 10), ori(T3, T3, 21)}, word(21, 10),
         {PGXP_VERTEX_SHADOW, fx(21), fx(10)}},
        {"ADDIU 3 moves x", {lw(T0, 0, S0), addiu(T3, T0, 3)}, word(13, 10),
         {PGXP_VERTEX_SHADOW, fx(13, kHalf), fx(10, kHalf)}},
        {"ADDIU that carries out of the low half", {lw(T0, 0, S0), addiu(T3, T0, -11)}, 0x0009FFFFu,
         {PGXP_VERTEX_INTEGER, fx(-1), fx(9)}},
        {"SLL 16 moves x into y", {lw(T0, 0, S0), sll(T3, T0, 16)}, word(0, 10), {PGXP_VERTEX_SHADOW, 0, fx(10, kHalf)}},
        {"SRL 16 moves y into x", {lw(T0, 0, S0), srl(T3, T0, 16)}, word(10, 0), {PGXP_VERTEX_SHADOW, fx(10, kHalf), 0}},
        {"SLL by 4 is not followed", {lw(T0, 0, S0), sll(T3, T0, 4)}, 0x00A000A0u,
         {PGXP_VERTEX_INTEGER, fx(160), fx(160)}},
        {"ADDU of a precise and an exact value", {lw(T0, 0, S0), lui(T1, 5), addu(T3, T0, T1)}, word(10, 15),
         {PGXP_VERTEX_SHADOW, fx(10, kHalf), fx(15, kHalf)}},
        {"SUBU with a borrow from the low half", {lw(T0, 0, S0), addiu(T1, ZERO, 11), subu(T3, T0, T1)}, 0x0009FFFFu,
         {PGXP_VERTEX_INTEGER, fx(-1), fx(9)}},
        {"OR merges the halves of two shifted copies",
         {lw(T0, 0, S0), sll(T1, T0, 16), srl(T2, T0, 16), or_(T3, T1, T2)}, word(10, 10),
         {PGXP_VERTEX_SHADOW, fx(10, kHalf), fx(10, kHalf)}},
        {"MULT results are never precise", {lw(T0, 0, S0), mult(T0, T0), mflo(T3)}, 0x00C80064u,
         {PGXP_VERTEX_INTEGER, fx(100), fx(200)}},
    };
    // The same programs run in both modes. The guest's result must not depend on the mode; only
    // the answer about precision may.
    for (int cpu_mode = 0; cpu_mode <= 1; ++cpu_mode) {
        pgxp_set_cpu_mode(cpu_mode);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (cpu_mode ? " (CPU mode)" : ""));
            pgxp_invalidate_all();
            std::vector<uint32_t> words = c.words;
            // The GPU's question is about a memory address, so the result in t3 has to be stored
            // before it can be asked about.
            words.push_back(sw(T3, 0, S1));
            run_after_projection(words);
            ASSERT_EQ(guest_runner_word(kDest), c.result);
            const Answer a = ask(kDest, c.result);
            // The plain reading of the result word: 0x0009FFFF becomes x = -65536 and y = 589824,
            // which are -1 and 9 in 16.16.
            const Answer integer{PGXP_VERTEX_INTEGER, int16_t(c.result) * 65536, int16_t(c.result >> 16) * 65536};
            const Answer want = cpu_mode ? c.cpu_mode : integer;
            EXPECT_EQ(a.source, want.source);
            EXPECT_EQ(a.x, want.x);
            EXPECT_EQ(a.y, want.y);
        }
    }
}

// Truncation here rounds down, not towards zero: -10.25 is -671744, which is -11 * 65536 + 0xC000.
// Its whole part matches -11, so it passes that check and is then refused because 0.75 exceeds the
// tolerance of 0.5.
TEST_F(Pgxp, ToleranceAndTruncationDecideBetweenShadowAndInteger) {
    struct Case {
        const char* what;
        float tolerance;
        int32_t x, ix;
        int source;
        // A pointer to member lets each case name the one counter that must rise, so a rejection
        // for the wrong reason fails too.
        uint64_t PgxpStats::*counter;
    } const cases[] = {
        {"10.75 is too far from 10 at tolerance 0.5", 0.5f, fx(10, 0xC000), 10, PGXP_VERTEX_INTEGER,
         &PgxpStats::tolerance_reject},
        {"... and close enough at tolerance 1", 1.0f, fx(10, 0xC000), 10, PGXP_VERTEX_SHADOW, &PgxpStats::dataflow_hit},
        {"10.5 is exactly at the tolerance", 0.5f, fx(10, kHalf), 10, PGXP_VERTEX_SHADOW, &PgxpStats::dataflow_hit},
        {"11.25 does not truncate to 10", 1.0f, fx(11, 0x4000), 10, PGXP_VERTEX_INTEGER, &PgxpStats::trunc_reject},
        {"-10.25 truncates to -11 with a fraction of 0.75", 0.5f, -fx(10, 0x4000), -11, PGXP_VERTEX_INTEGER,
         &PgxpStats::tolerance_reject},
        {"a negative tolerance disables the test", -1.0f, fx(10, 0xFF00), 10, PGXP_VERTEX_SHADOW,
         &PgxpStats::dataflow_hit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pgxp_set_tolerance(c.tolerance);
        const uint32_t raw = word(c.ix, 20);
        // The seeded word equals the one asked about and y is exactly 20, which leaves x alone to
        // decide. The depth of 500 is nonzero so that it differs from the 0 of an integer answer.
        seed(kDest, raw, c.x, fx(20), 500);
        const PgxpStats before = stats();
        int32_t x, y;
        uint32_t z;
        EXPECT_EQ(pgxp_get_precise_vertex(kDest, raw, c.ix, 20, &x, &y, &z), c.source);
        EXPECT_EQ(x, c.source == PGXP_VERTEX_INTEGER ? c.ix * 65536 : c.x);
        EXPECT_EQ(z, c.source == PGXP_VERTEX_INTEGER ? 0u : 500u);
        const PgxpStats after = stats();
        EXPECT_EQ(after.*c.counter - before.*c.counter, 1u);
        EXPECT_EQ(after.lookups - before.lookups, 1u);
        // An integer answer counts as native whichever check refused the shadow.
        EXPECT_EQ(after.native - before.native, c.source == PGXP_VERTEX_INTEGER ? 1u : 0u);
    }
}

TEST_F(Pgxp, GeometryCacheAnswersWhereTheShadowHasNothing) {
    // Must come before the projection, since the cache can only answer for vertices recorded while
    // correction is on.
    gte_geometry_correction_set(1);
    ASSERT_EQ(gte_geometry_correction_enabled(), 1);
    run_after_projection({});  // RTPS recorded (10, 10) from (10.5, 10.5)
    const uint32_t w = word(10, 10);
    struct Case {
        const char* what;
        uint32_t address;
        int source;
    } const cases[] = {
        {"the shadow of the SWC2 target", kSource, PGXP_VERTEX_SHADOW},
        {"a word the shadow never saw", kDest, PGXP_VERTEX_GEOMETRY_CACHE},
        {"no source address", PGXP_ADDRESS_UNKNOWN, PGXP_VERTEX_GEOMETRY_CACHE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sources hold the same 10.5, so only the reported source shows which one answered;
        // the shadow comes first where it has an entry.
        const Answer a = ask(c.address, w);
        EXPECT_EQ(a.source, c.source);
        EXPECT_EQ(a.x, fx(10, kHalf));
        EXPECT_EQ(a.y, fx(10, kHalf));
    }
    PgxpStats s = stats();
    // Kept from before the cache is switched off, to show that the next question does not count as
    // a fallback hit.
    const uint64_t fallback = s.fallback_hit;
    gte_geometry_correction_set(0);
    EXPECT_EQ(ask(kDest, w).source, PGXP_VERTEX_INTEGER);
    s = stats();
    EXPECT_EQ(s.fallback_hit, fallback);
}

TEST_F(Pgxp, InvalidationMakesEveryEntryStaleAndAWrapClearsTheArrays) {
    seed(kDest, word(10, 10), fx(10, kHalf), fx(10, kHalf));
    // Proves the entry is live first; otherwise the integer answer after the invalidation would
    // show nothing.
    ASSERT_EQ(ask(kDest, word(10, 10)).source, PGXP_VERTEX_SHADOW);
    const uint32_t gen = pgxp_test_generation();
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), gen + 1);
    EXPECT_EQ(ask(kDest, word(10, 10)).source, PGXP_VERTEX_INTEGER);
    int valid = -1;
    // Slot 2 is the newest screen entry, the one seed pushes to. Starting valid at -1 makes the
    // check fail if the call writes nothing.
    pgxp_test_get_gte_sxy(2, nullptr, nullptr, nullptr, nullptr, &valid);
    EXPECT_EQ(valid, 0) << "the GTE's entries too";

    // At the last generation an invalidation starts again at 1 with every array cleared, so an
    // entry written at generation 1 long ago cannot come back to life.
    pgxp_test_set_generation(1);
    // This entry carries generation 1, the number the wrap returns to. If the wrap only reset the
    // counter, the entry would match again and give a shadow answer.
    seed(kDest, word(10, 10), fx(10, kHalf), fx(10, kHalf));
    pgxp_test_set_generation(0xFFFFFFFFu);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    EXPECT_EQ(ask(kDest, word(10, 10)).source, PGXP_VERTEX_INTEGER);
    pgxp_test_get_gte_sxy(2, nullptr, nullptr, nullptr, nullptr, &valid);
    EXPECT_EQ(valid, 0);

    // Switching off and on is an invalidation too.
    seed(kDest, word(10, 10), fx(10, kHalf), fx(10, kHalf));
    // The question is asked while disabled and again after enabling: the first shows that the
    // switch is obeyed, the second that the old entry does not return.
    pgxp_set_enabled(0);
    EXPECT_EQ(g_pgxp_active, 0);
    EXPECT_EQ(ask(kDest, word(10, 10)).source, PGXP_VERTEX_INTEGER) << "disabled";
    pgxp_set_enabled(1);
    EXPECT_EQ(ask(kDest, word(10, 10)).source, PGXP_VERTEX_INTEGER);
}

// Suppression is counted by depth, and a request made inside it is remembered instead of being
// carried out, so entries stay usable for questions until the last end.
TEST_F(Pgxp, NestedSuppressionHoldsHooksAndInvalidationsUntilTheOutermostEnd) {
    seed(kDest, word(10, 10), fx(10, kHalf), fx(10, kHalf));
    const uint32_t gen = pgxp_test_generation();
    pgxp_suppress_begin();
    pgxp_suppress_begin();
    EXPECT_EQ(pgxp_test_active(), 0);
    EXPECT_EQ(pgxp_test_suppress_depth(), 2);
    pgxp_invalidate_all();
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_generation(), gen) << "deferred";
    EXPECT_EQ(pgxp_test_active(), 0) << "enabling while suppressed keeps the hooks off";
    EXPECT_EQ(ask(kDest, word(10, 10)).source, PGXP_VERTEX_SHADOW) << "the GPU still asks";

    // Hooks do nothing while suppressed: the SW below does not carry the precise word.
    run_after_projection({lw(T0, 0, S0), sw(T0, 4, S1)});
    // The SW went to the next word so that the entry seeded at kDest is left alone for the checks
    // that follow.
    EXPECT_EQ(ask(kDest + 4, word(10, 10)).source, PGXP_VERTEX_INTEGER);

    // The depth falls from 2 to 1, so the hooks stay off and the pending invalidation still waits.
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_active(), 0);
    EXPECT_EQ(pgxp_test_generation(), gen);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_active(), 1);
    EXPECT_EQ(pgxp_test_generation(), gen + 1) << "one invalidation for everything deferred";
    EXPECT_EQ(ask(kDest, word(10, 10)).source, PGXP_VERTEX_INTEGER);
    pgxp_suppress_end();  // an unmatched end changes nothing
    EXPECT_EQ(pgxp_test_suppress_depth(), 0);
    EXPECT_EQ(pgxp_test_active(), 1);
}

TEST_F(Pgxp, SpeculativeSectionsTeachNothingAndInvalidateAtTheirEnd) {
    gte_geometry_correction_set(1);
    run_after_projection({});  // (10, 10) recorded from (10.5, 10.5)
    uint32_t hits0;
    // Taken before the section starts; the final check compares against it to show that no lookup
    // from here on was a hit.
    gte_geometry_correction_stats(nullptr, &hits0, nullptr, nullptr);
    gte_precision_speculative_begin();
    gte_precision_speculative_begin();
    int32_t x, y;
    EXPECT_EQ(gte_geometry_correction_lookup(word(10, 10), &x, &y), 0) << "no answers inside";
    // Requested at depth 2, so it takes effect only when the second end below closes the outer
    // section.
    gte_precision_timeline_invalidate();
    gte_write_data(&ctx_, 0, word(23, 21));  // (11.5, 10.5): not recorded inside
    run_after_projection({});
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_lookup(word(10, 10), &x, &y), 0);
    gte_precision_speculative_end();
    // A speculative section also suppresses the shadow's hooks, so its ends have to bring that
    // depth back to zero.
    EXPECT_EQ(pgxp_test_suppress_depth(), 0);
    EXPECT_EQ(gte_geometry_correction_lookup(word(10, 10), &x, &y), 0) << "invalidated at the outermost end";
    EXPECT_EQ(gte_geometry_correction_lookup(word(11, 10), &x, &y), 0) << "never recorded";
    uint32_t lookups, hits, unrec, ambig;
    gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
    EXPECT_EQ(hits, hits0);
    // Four lookups are made above, two inside the sections and two after; the expected count of 2
    // covers just the later pair.
    EXPECT_EQ(unrec, 2u);
}

}  // namespace
