// The interpreter's widescreen probes: automatic screen culls and backdrop arithmetic recognised
// from the code around a PC give the same results as the value functions compiled code calls,
// rewritten code is classified afresh, and backdrop decisions land in the ring.
#include <vector>

#include "base/frame_count.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/widescreen.h"
#include "tests/core/interp_fixture.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

using namespace enc;

constexpr uint32_t slti(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(10, rs, rt, uint32_t(imm)); }
// The offset counts words from the delay slot, as MIPS branches do: bltz at word 2 with 3 words
// reaches word 3 + 3 = 6. The zero in the rt field is what selects BLTZ within opcode 1.
constexpr uint32_t bltz(uint32_t rs, int32_t words) { return i_type(1, rs, 0, uint32_t(words)); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(13, rs, rt, imm); }
constexpr uint32_t lhu(uint32_t rt, int32_t off, uint32_t base) { return i_type(37, base, rt, uint32_t(off)); }
constexpr uint32_t mfhi(uint32_t rd) { return r_type(0, 0, rd, 0, 0x10); }
constexpr uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x03); }
// The trailing underscore is needed because `or` is an operator keyword in C++.
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x25); }

enum : uint32_t { T5 = 13, T6 = 14, S4 = 20, S7 = 23 };
constexpr uint32_t kCode = 0x80020000;

// Widescreen settings live in globals outside the fixture, so they are reset both before and after
// a test; otherwise one test's mode would leak into the next.
class WsProbes : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        ws_test_reset();
        // A recognisable non-zero frame number, which the backdrop test later expects as the frame
        // stamp of a ring entry.
        s_frame_count = 1000;
    }
    void TearDown() override {
        ws_test_reset();
        s_frame_count = 0;
        InterpTest::TearDown();
    }
};

// A screen-cull function: width and height compares, and a BLTZ whose delay slot compares with
// the width. a0, a1 and a2 are the object's x, y and left edge.
const std::vector<uint32_t> kCullFunction = {
    slti(T0, A0, 321),       // x against the width
    slti(T1, 5, 241),        // y against the height
    bltz(6, 3),              // left edge off screen?
    slti(T2, 6, 320),        // (delay slot) left edge against the width
    addiu(T3, ZERO, 1),      // not taken
    nop(),
    addiu(T4, ZERO, 2),      // taken lands here
};

TEST_F(WsProbes, AutomaticCullsMatchTheValueFunctions) {
    struct Case {
        const char* what;
        bool auto_cull, widened;
        int32_t x, left;
    } const cases[] = {
        {"widened: x 330 is kept, the edge at -20 is on screen", true, true, 330, -20},
        {"widened: the edge at -60 is still off", true, true, 330, -60},
        {"a 4:3 frame: the game's own compares", true, false, 330, -20},
        {"automatic culling off", false, true, 330, -20},
    };
    // With the 53-pixel margin, 330 < 374 keeps the object, -20 is inside the left limit and -60
    // is beyond it. With the game's own compares, 330 < 321 fails and -20 already takes the
    // branch.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(c.widened);
        gpu_ws_set_auto_hooks(c.auto_cull, 0);
        guest_runner_context(&ctx_);
        ctx_.gpr[A0] = uint32_t(c.x);
        ctx_.gpr[5] = 100;
        ctx_.gpr[6] = uint32_t(c.left);
        // Five steps cover the two compares, the branch, its delay slot and one landing
        // instruction. A longer run would fall through from the not-taken path into the T4 write
        // and hide which way the branch went.
        run_words(kCode, kCullFunction, 5);
        const bool probed = c.auto_cull;
        // Expected values come from the value functions under the same configuration, so the 4:3
        // case also goes through them and relies on their unwidened answer.
        const uint32_t want_x = probed ? uint32_t(psx_ws_cull_slti(c.x, 321)) : uint32_t(c.x < 321);
        const uint32_t want_edge = probed ? uint32_t(psx_ws_cull_slti(c.left, 320)) : uint32_t(c.left < 320);
        const bool taken = probed ? psx_ws_cull_bltz(c.left) != 0 : c.left < 0;
        EXPECT_EQ(ctx_.gpr[T0], want_x);
        EXPECT_EQ(ctx_.gpr[T1], 1u) << "the height compare is the game's";
        // a2 is compared in the delay slot, which executes whether or not the branch is taken, so
        // T2 is checked in all cases.
        EXPECT_EQ(ctx_.gpr[T2], want_edge);
        EXPECT_EQ(ctx_.gpr[T4], taken ? 2u : 0u);
        EXPECT_EQ(ctx_.gpr[T3], taken ? 0u : 1u);
        // A fixed number beside the comparison with the value functions: if probe and function
        // both ignored the margin they would still agree, but T0 would be 0.
        if (c.widened && probed) {
            EXPECT_EQ(ctx_.gpr[T0], 1u) << "330 < 321 + 53";
        }
    }
}

TEST_F(WsProbes, RewrittenCodeIsClassifiedAgain) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_hooks(1, 0);
    // Set once for all three runs below, so only the code words differ between them.
    ctx_.gpr[A0] = 330;
    run_words(kCode, kCullFunction, 1);
    EXPECT_EQ(ctx_.gpr[T0], 1u) << "a cull site: widened";
    // The same PC now holds another width compare and the height compare is gone: no cull site.
    std::vector<uint32_t> rewritten = kCullFunction;
    // The new limit still looks like a width. If the earlier classification were reused, 330 would
    // pass against 320 plus the margin and T0 would stay 1.
    rewritten[0] = slti(T0, A0, 320);
    rewritten[1] = slti(T1, 5, 100);
    run_words(kCode, rewritten, 1);
    EXPECT_EQ(ctx_.gpr[T0], 0u) << "330 < 320: the game's compare";
    // Restoring the words checks the other direction: a remembered "no cull site" must not stick
    // to the PC either.
    run_words(kCode, kCullFunction, 1);
    EXPECT_EQ(ctx_.gpr[T0], 1u) << "and back";
}

// The game's backdrop edges: x = camera * 0x66666667 >> 32 >> 5 (camera / 80), then a move for the
// left edge and an add of 40 for the right one.
std::vector<uint32_t> backdrop_idiom(int32_t k) {
    // The tests patch this sequence by index (3 is the MULT, 4 the MFHI, 5 the SRA, 6 the move)
    // and expect the move and add sites to be the last two words. Keep that order when editing it.
    return {
        lui(T0, 0x6666),
        ori(T0, T0, 0x6667),
        lhu(T1, 0x176, S1),
        mult(T0, T1),
        mfhi(T2),
        sra(T2, T2, 5),
        addu(T3, ZERO, T2),   // move site
        addiu(T4, T2, k),     // add site
    };
}

TEST_F(WsProbes, BackdropIdiomClassification) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        // Kind 1 is the left edge, 2 the right edge and 0 no site. With k = -40 the add yields the
        // smaller value, so the add becomes the left edge and the move the right; the magnitude
        // stays 40.
        int move_kind, add_kind, magnitude;
    };
    std::vector<uint32_t> swapped = backdrop_idiom(40);
    swapped[3] = mult(T1, T0);
    std::vector<uint32_t> branch = backdrop_idiom(40);
    // Inserted between MULT and MFHI. The classifier is called directly on memory here, so the
    // branch is never executed; its presence alone ends the match.
    branch.insert(branch.begin() + 4, beq(ZERO, ZERO, 0));
    std::vector<uint32_t> other_sra = backdrop_idiom(40);
    // The shift by 4 lands ahead of the shift by 5, so the search has to pass over it to reach the
    // matching one.
    other_sra.insert(other_sra.begin() + 5, sra(T2, T2, 4));
    std::vector<uint32_t> by_or = backdrop_idiom(40);
    by_or[6] = or_(T3, T2, ZERO);
    const std::vector<Case> cases = {
        {"left edge moves, right edge adds 40", backdrop_idiom(40), 1, 2, 40},
        {"a negative constant swaps the sides", backdrop_idiom(-40), 2, 1, 40},
        {"a constant of 0 records nothing", backdrop_idiom(0), 0, 0, 0},
        {"MULT operands the other way round", swapped, 1, 2, 40},
        {"a branch before the SRA gives up", branch, 0, 0, 0},
        {"an SRA by another amount is skipped", other_sra, 1, 2, 40},
        {"OR with r0 is a move too", by_or, 1, 2, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t base = 0x30000;
        // Programs differ in length: the nine-word shift case would otherwise leave its last ADDIU
        // behind the eight-word OR case that follows. Zero words decode as NOPs.
        for (size_t i = 0; i < 64; ++i) psx_write_word(0x80000000 + base + 4 * uint32_t(i), 0);
        for (size_t i = 0; i < c.words.size(); ++i) psx_write_word(0x80000000 + base + 4 * uint32_t(i), c.words[i]);
        // Counted from the end, because an inserted word moves both sites down by one.
        const uint32_t move_pc = base + 4 * uint32_t(c.words.size() - 2), add_pc = move_pc + 4;
        // Starts at -1 so that an expected magnitude of 0 proves the classifier wrote it.
        int32_t magnitude = -1;
        EXPECT_EQ(psx_ws_backdrop_kind_at(64, base, move_pc, &magnitude), c.move_kind);
        EXPECT_EQ(magnitude, c.magnitude);
        EXPECT_EQ(psx_ws_backdrop_kind_at(64, base, add_pc, &magnitude), c.add_kind);
        EXPECT_EQ(psx_ws_backdrop_kind_at(64, base, base, &magnitude), 0) << "the LUI is no site";
    }
}

TEST_F(WsProbes, BackdropHookReplacesTheEdgesAndLogsThem) {
    constexpr uint32_t kList = 0x80050000;  // s4: the backdrop's table
    // Memory is little-endian, so the halfword at +2 is the upper half of this word: 0x00C8 = 200.
    psx_write_word(0x1F800174, 0x00C80000);  // the camera x at 0x1F800176: 200
    // Table slot 3, matching the index put in s7 below; its value feeds the expected upper bound
    // of the backdrop range.
    psx_write_word(kList + 4 * 3, 0x400);
    psx_write_word(0x80060000, 0x07000000);  // s0: the count byte at +3
    struct Case {
        const char* what;
        int mode;
        int32_t auto_backdrop;
        uint32_t left, right;
    } const cases[] = {
        {"native-wide with automatic backdrops: both edges widened by the margin", 2, 1, uint32_t(2 - 16), 2 + 40 + 16},
        {"automatic backdrops off: the game's values", 2, 0, 2, 42},
        {"projection squash: no backdrop preload", 1, 1, 2, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_auto_hooks(0, c.auto_backdrop);
        g_ws_bd_margin = 16;
        guest_runner_context(&ctx_);
        ctx_.gpr[S1] = 0x1F800000;
        ctx_.gpr[16] = 0x80060000;
        ctx_.gpr[S4] = kList;
        ctx_.gpr[S7] = 3;
        // Cleared for each case so the bounds checked below must come from this run.
        g_ws_backdrop_lo = g_ws_backdrop_hi = 0;
        // The ring keeps counting across cases, so entries are addressed relative to this starting
        // sequence number.
        const uint32_t seq = ws_backdrop_ring_seq();
        run_words(kCode, backdrop_idiom(40));
        // 200 * 0x66666667 >> 32 = 80, >> 5 = 2.
        EXPECT_EQ(ctx_.gpr[T2], 2u);
        EXPECT_EQ(ctx_.gpr[T3], c.left);
        EXPECT_EQ(ctx_.gpr[T4], c.right);
        const bool hooked = c.mode == 2 && c.auto_backdrop;
        if (hooked) {
            // This direct call also logs a ring entry, after the two from the run. Moving it below
            // the count check would make the difference 2 instead of 3.
            EXPECT_EQ(int32_t(ctx_.gpr[T3]), psx_ws_backdrop_value(2, 0, 40)) << "the value function's answer";
            ASSERT_EQ(ws_backdrop_ring_seq() - seq, 3u) << "two hook entries and the direct call's";
            const WsBackdropRingEntry left = ws_backdrop_ring_entry(seq), right = ws_backdrop_ring_entry(seq + 1);
            // The move is word 6, hence PC kCode + 24. The entry holds both the game's value 2 and
            // the final value 2 - 16 = -14, together with the camera 200 and the count byte 7
            // taken from guest memory.
            EXPECT_EQ((std::vector<uint32_t>{left.pc, left.k, left.wc, left.o, left.fin, left.ext, left.cam, left.cnt,
                                             left.base, left.dl}),
                      (std::vector<uint32_t>{kCode + 24, 1, 40, 2, uint32_t(-14), 3, 200, 7, kList, 0x80060000}));
            EXPECT_EQ((std::vector<uint32_t>{right.k, right.o, right.fin}), (std::vector<uint32_t>{2, 42, 58}));
            EXPECT_EQ(left.f, 1000u);
            EXPECT_EQ(g_ws_backdrop_lo, kList);
            // Slot 3 holds an offset from the table: 0x80050000 + 0x400 + 1024 = 0x80050800.
            EXPECT_EQ(g_ws_backdrop_hi, 0x400 + kList + 1024);
        } else {
            // Without a hook the sequence must not move, so plain game arithmetic leaves no trace
            // in the ring.
            EXPECT_EQ(ws_backdrop_ring_seq(), seq);
        }
    }
}

}  // namespace
