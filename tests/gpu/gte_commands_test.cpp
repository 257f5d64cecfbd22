// GTE commands through gte_execute on a context: a table of register set-ups and the registers
// each command must leave, per command, with sf and lm both ways and every saturation flag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/gte.h"
#include "gpu/gte_state.h"

using namespace Krovaneth::GTE;

namespace {

// Checks GTE commands by table: a row loads registers, executes one command word and lists the
// registers to compare afterwards, with FLAG among them in most rows. The fixture wipes the
// context before each row, so rows do not depend on each other. Small builders pack register
// values and extend shared set-ups, and they rely on inputs being written in list order. Registers
// a row leaves out are not checked. The division and the colour multiply are also called directly
// on a GTEState, below the command level.
struct Reg {
    // Selects the register set, since data and control registers are numbered separately and the
    // same number means a different register in each.
    bool ctrl;
    uint32_t reg;
    uint32_t value;
};
Reg D(uint32_t reg, uint32_t value) { return {false, reg, value}; }
Reg C(uint32_t reg, uint32_t value) { return {true, reg, value}; }
// The cast to 16 bits keeps a negative x from spilling its sign into the y half: xy(100, -50) is
// 0xFFCE0064.
uint32_t xy(int32_t x, int32_t y) { return uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16); }
// Nothing is masked, so each argument has to lie in 0..255 or it runs into its neighbour. The code
// byte takes the top eight bits.
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t code) { return r | (g << 8) | (b << 16) | (code << 24); }

// SF shifts results right by 12 bits. LM raises the lower bound of the IR clamp from -0x8000 to 0.
enum : uint32_t { SF = 1u << 19, LM = 1u << 10 };
// As the rows below show, v 0 to 2 pick V0 to V2 and 3 picks IR; cv 0 adds TR, 1 BK, 2 FC and 3
// nothing; mx 0 to 2 pick the rotation, light and colour matrices.
uint32_t mvmva(uint32_t mx, uint32_t v, uint32_t cv) { return 0x12 | (mx << 17) | (v << 15) | (cv << 13); }

struct Case {
    const char* what;
    uint32_t command;
    std::vector<Reg> in, out;
};

class GteCommands : public ::testing::Test {
protected:
    void SetUp() override { std::memset(&ctx_, 0, sizeof ctx_); }

    // Runs the rows in order, each on a zeroed context. Mismatches are reported with EXPECT, so
    // one failing register does not hide the others, and the trace names the row.
    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::memset(&ctx_, 0, sizeof ctx_);
            gte_write_ctrl(&ctx_, FLAG, 0x7FFFF000);  // every command starts from FLAG 0
            // Inputs are written in list order, so a later entry for the same register replaces an
            // earlier one. Rows depend on this when they add, say, C(H, 0) after kCamera's H of
            // 1000.
            for (const Reg& r : c.in) {
                r.ctrl ? gte_write_ctrl(&ctx_, r.reg, r.value) : gte_write_data(&ctx_, r.reg, r.value);
            }
            gte_execute(&ctx_, c.command);
            for (const Reg& r : c.out) {
                // IR registers read back sign-extended to 32 bits, so a negative expectation has
                // to be the full word: -50 is 0xFFFFFFCE and not 0xFFCE.
                const uint32_t got = r.ctrl ? gte_read_ctrl(&ctx_, r.reg) : gte_read_data(&ctx_, r.reg);
                EXPECT_EQ(got, r.value) << (r.ctrl ? "control " : "data ") << r.reg << std::hex << ": got 0x" << got
                                        << ", want 0x" << r.value;
            }
        }
    }
    GuestCpuContext ctx_;
};

// Identity rotation, H 1000 and a screen offset of (160, 120).
const std::vector<Reg> kCamera = {C(RT11RT12, 0x1000), C(RT22RT23, 0x1000), C(RT33, 0x1000), C(H, 1000),
                                  C(OFX, 160 << 16), C(OFY, 120 << 16)};
// Takes the first list by value, so the shared set-up stays unchanged. The second list goes last
// and therefore overrides it.
std::vector<Reg> with(std::vector<Reg> a, const std::vector<Reg>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Second row traced: q = 1000 * 0x10000 / 2000 = 0x8000, so SX = 160 + 100 / 2 = 210 and SY = 120
// - 50 / 2 = 95. MAC0 = DQB 0x100000 + DQA 0x100 * 0x8000 = 0x900000, and IR0 is that >> 12 =
// 0x900. SZ0 to SZ3 go from 1, 2, 3, 4 to 2, 3, 4, 2000.
TEST_F(GteCommands, Rtps) {
    // Bit 31 of FLAG is the error summary: it is set when one of bits 30-23 or 18-13 is. Bits 22
    // to 19 and bit 12 do not raise it, which is why IR3 saturation alone gives 0x00400000 and an
    // IR0 clamp alone 0x00001000. Rows that set H to 0 make q 0, so the point lands on the screen
    // offset and no screen clamp blurs the flags.
    run({
        {"all zero: SZ3 0 overflows the division", 0x00080001, {},
         {D(SXY2, 0), D(SZ3, 0), D(MAC0, 0), D(IR0, 0), C(FLAG, 0x80020000)}},
        {"H 1000 over SZ3 2000 projects at half scale, FIFOs advance, depth cue from q",
         SF | 0x01,
         with(kCamera, {D(VXY0, xy(100, -50)), D(VZ0, 2000), C(DQA, 0x100), C(DQB, 0x100000), D(SXY0, 0x11),
                        D(SXY1, 0x22), D(SXY2, 0x33), D(SZ0, 1), D(SZ1, 2), D(SZ2, 3), D(SZ3, 4)}),
         {D(MAC1, 100), D(MAC2, uint32_t(-50)), D(MAC3, 2000), D(IR1, 100), D(IR2, uint32_t(-50)), D(IR3, 2000),
          D(SXY0, 0x22), D(SXY1, 0x33), D(SXY2, xy(210, 95)), D(SXYP, xy(210, 95)), D(SZ0, 2), D(SZ1, 3), D(SZ2, 4),
          D(SZ3, 2000), D(MAC0, 0x900000), D(IR0, 0x900), C(FLAG, 0)}},
        {"translation is added before the shift", SF | 0x01,
         with(kCamera, {C(TRX, 10), C(TRY, 20), C(TRZ, 1000), D(VXY0, xy(90, -70)), D(VZ0, 1000)}),
         {D(MAC1, 100), D(MAC2, uint32_t(-50)), D(MAC3, 2000), D(SXY2, xy(210, 95)), D(SZ3, 2000)}},
        {"screen coordinates clamp to -0x400..0x3FF", SF | 0x01,
         with(kCamera, {D(VXY0, xy(0x4000, -0x4000)), D(VZ0, 2000)}),
         {D(SXY2, xy(0x3FF, -0x400)), C(FLAG, 0x80006000)}},
        {"lm: a negative IR2 becomes 0 and projects as 0", SF | LM | 0x01,
         with(kCamera, {D(VXY0, xy(100, -50)), D(VZ0, 2000)}),
         {D(IR2, 0), D(MAC2, uint32_t(-50)), D(SXY2, xy(210, 120)), C(FLAG, 0x80800000)}},
        {"sf 0: IR3 clamps MAC3 but only a depth out of range raises bit 22", 0x01,
         with(kCamera, {C(H, 0), D(VZ0, 0x1000)}),
         {D(MAC3, 0x1000000), D(IR3, 0x7FFF), D(SZ3, 0x1000), D(SXY2, xy(160, 120)), C(FLAG, 0)}},
        {"sf 1: depth above 0x7FFF saturates IR3 (bit 22 alone is no error)", SF | 0x01,
         with(kCamera, {C(H, 0), C(TRZ, 0x1000), D(VZ0, 0x7FFF)}),
         {D(MAC3, 0x8FFF), D(IR3, 0x7FFF), D(SZ3, 0x8FFF), C(FLAG, 0x00400000)}},
        {"a depth behind the eye: SZ3 clamps to 0 and the division overflows", 0x01,
         with(kCamera, {D(VZ0, 0xFFFF)}),
         {D(MAC3, 0xFFFFF000), D(IR3, 0xFFFFF000), D(SZ3, 0), C(FLAG, 0x80060000)}},
        {"depth cue above the MAC0 range: IR0 0x1000", SF | 0x01,
         with(kCamera, {D(VZ0, 2000), C(DQA, 0x7FFF), C(DQB, 0x7FFFFFFF)}),
         {D(MAC0, 0xBFFF7FFF), D(IR0, 0x1000), C(FLAG, 0x80011000)}},
        {"depth cue below the MAC0 range: IR0 0", SF | 0x01,
         with(kCamera, {D(VZ0, 2000), C(DQA, 0x8000), C(DQB, 0x80000000)}),
         {D(MAC0, 0x40000000), D(IR0, 0), C(FLAG, 0x80009000)}},
        {"IR0 above 0x1000 clamps (bit 12 alone is no error)", SF | 0x01,
         with(kCamera, {D(VZ0, 2000), C(DQB, 0x2000000)}),
         {D(MAC0, 0x2000000), D(IR0, 0x1000), C(FLAG, 0x00001000)}},
    });
}

TEST_F(GteCommands, RtptProjectsThreeVectorsAndDepthCuesTheLast) {
    // V1 has q 1.0 and lands at (160 + 200, 120 + 100); V2 has q 0.25 and lands at x 160 - 400 / 4
    // = 60. Three depths are pushed, so the old SZ3 of 7 ends up in SZ0. The depth cue uses V2's q
    // alone: 0x100 * 0x4000 = 0x400000. MAC and IR likewise keep V2's values.
    run({
        {"three vertices at q 0.5, 1 and 0.25", SF | 0x30,
         with(kCamera, {D(VZ0, 2000), D(VXY1, xy(200, 100)), D(VZ1, 1000), D(VXY2, xy(-400, 0)), D(VZ2, 4000),
                        C(DQA, 0x100), D(SZ3, 7)}),
         {D(SXY0, xy(160, 120)), D(SXY1, xy(360, 220)), D(SXY2, xy(60, 120)), D(SZ0, 7), D(SZ1, 2000), D(SZ2, 1000),
          D(SZ3, 4000), D(IR1, uint32_t(-400)), D(IR2, 0), D(IR3, 4000), D(MAC0, 0x400000), D(IR0, 0x400),
          C(FLAG, 0)}},
    });
}

// The quotient is H / SZ3 with 16 fraction bits, capped at 0x1FFFF. Overflow means H >= 2 * SZ3:
// 0xFFFF over 0x8000 just fits with 0x1FFFE, while 2 over 1 overflows although it is exactly 2.0.
// 0xFFFF over itself gives 0xFFFF instead of 0x10000, because the reciprocal is approximate.
TEST(GteDivision, Quotients) {
    struct Case {
        uint16_t h, sz3;
        uint32_t q;
        bool overflow;
    } const cases[] = {
        {1000, 2000, 0x8000, false},  {1, 1, 0x10000, false},      {155, 101, 0x188DE, false},
        {300, 151, 0x1FC9C, false},   {55479, 29669, 0x1DEB1, false}, {0xFFFF, 0xFFFF, 0xFFFF, false},
        {0xFFFF, 0x8000, 0x1FFFE, false}, {0x7FFF, 0x4000, 0x1FFFC, false}, {2, 0xFFFF, 2, false},
        {2, 1, 0x1FFFF, true},        {1000, 3, 0x1FFFF, true},     {0, 0, 0x1FFFF, true},
    };
    for (const Case& c : cases) {
        GTEState s{};
        s.H = c.h;
        s.SZ3 = c.sz3;
        EXPECT_EQ(gte_divide(s), c.q) << c.h << " / " << c.sz3;
        // Called on its own, the division leaves just its own bit; the summary bit 31 seen in the
        // command rows is absent here.
        EXPECT_EQ(s.FLAG, c.overflow ? GTE_FLAG_DIVIDE : 0u) << c.h << " / " << c.sz3;
    }
}

// The division against the exact quotient: the reciprocal is good to about 16 bits, so the
// quotient is off by at most one plus its own 2^-15.
TEST(GteDivision, StaysCloseToTheExactQuotient) {
    GTEState s{};
    // SZ3 is swept completely, H in steps of 111 up to 2000 and 997 beyond, which makes about 5.4
    // million divisions. ASSERT stops at the first bad pair instead of printing a message for
    // each.
    for (uint32_t h = 1; h <= 0xFFFF; h += h < 2000 ? 111 : 997) {
        for (uint32_t z = 1; z <= 0xFFFF; z++) {
            s.H = uint16_t(h);
            s.SZ3 = uint16_t(z);
            // The state is reused for the whole sweep, and small SZ3 values overflow first. FLAG
            // is zeroed so that their bit cannot be taken for one raised by a later quotient.
            s.FLAG = 0;
            const uint32_t q = gte_divide(s);
            if (h >= 2 * z) {
                ASSERT_EQ(q, 0x1FFFFu);
                ASSERT_EQ(s.FLAG, GTE_FLAG_DIVIDE);
                continue;
            }
            const double exact = double(h) * 65536.0 / double(z);
            // The tolerance grows with the quotient: at 1.0 (0x10000) it is 1 + 2, and close to
            // 2.0 it approaches 1 + 4.
            ASSERT_LE(std::fabs(double(q) - exact), 1.0 + exact / 32768.0) << "H " << h << " SZ3 " << z;
            // Checked separately because the tolerance alone would accept 0x20000 for a ratio just
            // below 2.
            ASSERT_LE(q, 0x1FFFFu);
            ASSERT_EQ(s.FLAG, 0u);
        }
    }
}

TEST_F(GteCommands, Nclip) {
    // MAC0 is the cross product (x1 - x0)(y2 - y0) - (x2 - x0)(y1 - y0): 10 * 10 for the first
    // row, the opposite sign once two vertices swap. The extreme triangles give plus and minus
    // 0xFFFF * 0xFFFF = 0xFFFE0001, which does not fit a signed 32-bit value. MAC0 keeps the low
    // 32 bits, and bit 16 or 15 tells the direction.
    run({
        {"counter-clockwise", 0x06, {D(SXY0, xy(0, 0)), D(SXY1, xy(10, 0)), D(SXY2, xy(0, 10))},
         {D(MAC0, 100), C(FLAG, 0)}},
        {"clockwise", 0x06, {D(SXY0, xy(0, 0)), D(SXY1, xy(0, 10)), D(SXY2, xy(10, 0))},
         {D(MAC0, uint32_t(-100)), C(FLAG, 0)}},
        {"above the MAC0 range", 0x06,
         {D(SXY0, xy(-0x8000, -0x8000)), D(SXY1, xy(0x7FFF, -0x8000)), D(SXY2, xy(-0x8000, 0x7FFF))},
         {D(MAC0, 0xFFFE0001), C(FLAG, 0x80010000)}},
        {"below the MAC0 range", 0x06,
         {D(SXY0, xy(-0x8000, -0x8000)), D(SXY1, xy(-0x8000, 0x7FFF)), D(SXY2, xy(0x7FFF, -0x8000))},
         {D(MAC0, 0x0001FFFF), C(FLAG, 0x80008000)}},
    });
}

TEST_F(GteCommands, AverageZ) {
    // Three depths of 0xFFFF sum to 0x2FFFD. Scaled by 0x1000 that still fits MAC0, but the
    // shifted 0x2FFFD exceeds OTZ's 0xFFFF, so bit 18 rises alone. The larger scales then push
    // MAC0 over its range too.
    const std::vector<Reg> far = {D(SZ0, 0xFFFF), D(SZ1, 0xFFFF), D(SZ2, 0xFFFF), D(SZ3, 0xFFFF)};
    // AVSZ3 sums SZ1 to SZ3, and the 999 in SZ0 would show if it were included. 0x555 * 900 =
    // 1228500, and >> 12 truncates 299.9 to 299. The scale is signed, so 0xFFFF multiplies by -1.
    // AVSZ4 takes all four depths: 0x400 * 1000 >> 12 = 250.
    run({
        {"AVSZ3 a third of 900", 0x2D, {C(ZSF3, 0x555), D(SZ0, 999), D(SZ1, 300), D(SZ2, 300), D(SZ3, 300)},
         {D(MAC0, 1228500), D(OTZ, 299), C(FLAG, 0)}},
        {"AVSZ3 saturates OTZ without a MAC0 bit", 0x2D, with(far, {C(ZSF3, 0x1000)}),
         {D(MAC0, 0x2FFFD000), D(OTZ, 0xFFFF), C(FLAG, 0x80040000)}},
        {"AVSZ3 above the MAC0 range", 0x2D, with(far, {C(ZSF3, 0x7FFF)}),
         {D(MAC0, 0x7FFB8003), D(OTZ, 0xFFFF), C(FLAG, 0x80050000)}},
        {"AVSZ3 below the MAC0 range", 0x2D, with(far, {C(ZSF3, 0x8000)}),
         {D(MAC0, 0x80018000), D(OTZ, 0), C(FLAG, 0x80048000)}},
        {"AVSZ3 negative scale", 0x2D, {C(ZSF3, 0xFFFF), D(SZ1, 300), D(SZ2, 300), D(SZ3, 300)},
         {D(MAC0, uint32_t(-900)), D(OTZ, 0), C(FLAG, 0x80040000)}},
        {"AVSZ4 a quarter of 1000", 0x2E, {C(ZSF4, 0x400), D(SZ0, 100), D(SZ1, 200), D(SZ2, 300), D(SZ3, 400)},
         {D(MAC0, 1024000), D(OTZ, 250), C(FLAG, 0)}},
    });
}

// Matrices with distinct, asymmetric rows so that every choice and orientation shows.
const std::vector<Reg> kMatrices = {
    C(RT11RT12, xy(0x1000, 0x800)), C(RT13RT21, xy(0, 0x100)), C(RT22RT23, xy(0x1000, 0)),
    C(RT31RT32, xy(0, -0x1000)),    C(RT33, 0x2000),
    C(L11L12, xy(0x2000, 0)),       C(L13L21, xy(0x400, 0)),   C(L22L23, xy(-0x1000, 0)),
    C(L31L32, xy(0x100, 0x200)),    C(L33, 0x300),
    C(LR1LR2, xy(0x800, 0)),        C(LR3LG1, xy(0, 0x1000)),  C(LG2LG3, xy(0x1000, 0)),
    C(LB1LB2, xy(0, 0)),            C(LB3, 0x4000),
    D(VXY0, xy(0x100, 0x200)),      D(VZ0, 0x300),
    D(VXY1, xy(-0x10, 0x20)),       D(VZ1, 0x40),
    D(VXY2, xy(0x1000, -0x1000)),   D(VZ2, 0x7FFF),
    D(IR1, 0x111),                  D(IR2, 0x222),             D(IR3, 0x333),
    C(TRX, 1),                      C(TRY, 2),                 C(TRZ, 3),
    C(RBK, 10),                     C(GBK, 20),                C(BBK, 30),
    C(RFC, 100),                    C(GFC, 200),               C(BFC, 300),
};
// For results that fit IR, where MAC and IR agree. Rows that saturate list the registers one by
// one instead.
std::vector<Reg> mac_ir(int32_t m1, int32_t m2, int32_t m3) {
    return {D(MAC1, uint32_t(m1)), D(MAC2, uint32_t(m2)), D(MAC3, uint32_t(m3)), D(IR1, uint32_t(m1)),
            D(IR2, uint32_t(m2)), D(IR3, uint32_t(m3))};
}

TEST_F(GteCommands, MvmvaMatrixVectorAndTranslationChoices) {
    // The shift is applied once, to the finished sum. In RT * V1 the second row is 0x100 * -0x10 +
    // 0x1000 * 0x20 = 0x1F000, which gives 0x1F. In the third row of RT * V2 the sum is
    // 0x10FFE000, so MAC3 holds 0x10FFE while IR3 stops at 0x7FFF. With sf 0, a translation of 1
    // << 20 becomes 2^32: MAC1 keeps the low 32 bits, 0, and IR1 is clamped from that 0, so no
    // flag appears.
    run({
        // RT * V0 = (0x100 + 0x100, 0x10 + 0x200, -0x200 + 0x600)
        {"RT * V0 + TR", SF | mvmva(0, 0, 0), kMatrices, with(mac_ir(0x201, 0x212, 0x403), {C(FLAG, 0)})},
        {"LLM * V0 + BK", SF | mvmva(1, 0, 1), kMatrices,
         with(mac_ir(0x2C0 + 10, -0x200 + 20, 0xE0 + 30), {C(FLAG, 0)})},
        // The far colour and the first column only raise flags: (0, 0x1000 * 0x200, 0x4000 * 0x300).
        {"LCM * V0 with FC keeps only the second and third columns", SF | mvmva(2, 0, 2), kMatrices,
         with(mac_ir(0, 0x200, 0xC00), {C(FLAG, 0)})},
        // Rows (-R << 4, R << 4, IR0) = (0, 0, 0), RT13 = 0 three times, RT22 = 0x1000 three times.
        {"the fourth matrix from RGBC, IR0, RT13 and RT22", SF | mvmva(3, 0, 0), kMatrices,
         with(mac_ir(1, 2, 0x600 + 3), {C(FLAG, 0)})},
        {"RT * V1, no translation", SF | mvmva(0, 1, 3), kMatrices, with(mac_ir(0, 0x1F, -0x20 + 0x80), {C(FLAG, 0)})},
        {"RT * V2 saturates IR1 and IR3", SF | mvmva(0, 2, 3), kMatrices,
         {D(MAC1, 0x800), D(MAC2, 0xFFFFF100), D(MAC3, 0x10FFE), D(IR1, 0x800), D(IR2, 0xFFFFF100), D(IR3, 0x7FFF),
          C(FLAG, 0x00400000)}},
        {"RT * IR", SF | mvmva(0, 3, 3), kMatrices,
         with(mac_ir(0x111 + 0x111, 0x11 + 0x222, -0x222 + 0x666), {C(FLAG, 0)})},
        {"lm: negative results become 0", SF | LM | mvmva(1, 0, 3), kMatrices,
         {D(MAC2, uint32_t(-0x200)), D(IR2, 0), C(FLAG, 0x80800000)}},
        {"sf 0: sums unshifted, saturated into IR", mvmva(0, 0, 0), {C(TRX, 1), C(TRY, 2), C(TRZ, 0xFFFFFFFD)},
         {D(MAC1, 0x1000), D(MAC2, 0x2000), D(MAC3, 0xFFFFD000), D(IR1, 0x1000), D(IR3, 0xFFFFD000), C(FLAG, 0)}},
        {"sf 0: sums past 32 bits keep their low 32 bits, no MAC bit", mvmva(0, 0, 0), {C(TRX, 1u << 20)},
         {D(MAC1, 0), D(IR1, 0), C(FLAG, 0)}},
        {"sf 1: the largest translation fits the 44 bits", SF | mvmva(3, 0, 0), {C(TRX, 0x7FFFFFFF)},
         {D(MAC1, 0x7FFFFFFF), D(IR1, 0x7FFF), C(FLAG, 0x81000000)}},
    });
}

// Each MAC1-MAC3 sum is a chain: translation << 12, then + M1 * Vx, + M2 * Vy, + M3 * Vz. After every
// addition the value is checked against 44 bits and carries on as its low 44 bits, sign-extended.
// Every row of the chosen matrix is the same, so all three MACs take the same path.
std::vector<Reg> mac_chain(uint32_t mx, uint32_t cv, uint32_t translation, int16_t m1, int16_t m2, int16_t m3) {
    // The chosen constant is the first of five consecutive matrix registers, and t the first of
    // three translation registers, so the list below can address the rest by offset.
    const uint32_t m = mx == 0 ? RT11RT12 : mx == 1 ? L11L12 : LR1LR2;
    const uint32_t t = cv == 0 ? TRX : RBK;
    // Elements are packed two to a register, row after row, so equal rows appear as alternating
    // pairs and the ninth element stands alone. With Vx = Vy = 0x1000 and Vz = 1, a unit of m1 or
    // m2 moves the sum by 0x1000 and a unit of m3 by 1.
    return {C(m, xy(m1, m2)),     C(m + 1, xy(m3, m1)),     C(m + 2, xy(m2, m3)),    C(m + 3, xy(m1, m2)),
            C(m + 4, uint16_t(m3)), C(t, translation),      C(t + 1, translation),   C(t + 2, translation),
            D(VXY0, xy(0x1000, 0x1000)), D(VZ0, 1)};
}
// Takes MAC and IR apart, because these rows drive IR into its clamp while MAC keeps the wrapped
// value.
std::vector<Reg> macs(int32_t mac, int32_t ir, uint32_t flag) {
    return {D(MAC1, uint32_t(mac)), D(MAC2, uint32_t(mac)), D(MAC3, uint32_t(mac)), D(IR1, uint32_t(ir)),
            D(IR2, uint32_t(ir)),   D(IR3, uint32_t(ir)),   C(FLAG, flag)};
}

// Reading the flags: bits 30 to 28 are MAC1 to MAC3 above the range, 27 to 25 below it, and 24 to
// 22 the IR clamps. 0xF1C00000 is thus three upward overflows, three clamps and the summary;
// 0x8E000000 is three downward overflows without a clamp.
TEST_F(GteCommands, MvmvaChecksEveryAdditionAgainst44Bits) {
    constexpr uint32_t TOP = 0x7FFFFFFF;     // << 12 = 2^43 - 0x1000
    constexpr uint32_t BOTTOM = 0x80000000;  // << 12 = -2^43
    for (uint32_t mx = 0; mx < 3; mx++) {
        for (uint32_t cv = 0; cv < 2; cv++) {
            SCOPED_TRACE(testing::Message() << "mx " << mx << " cv " << cv);
            const uint32_t op = mvmva(mx, 0, cv);
            // The up-and-back rows start at 2^43 - 0x1000. Adding 0x2000 passes the top and wraps
            // to -2^43 + 0x1000; subtracting 0x2000 passes the bottom and wraps back to the start.
            // The final value therefore looks untouched, and just the two sets of overflow bits
            // show what happened. A check made once on the final sum would miss both.
            run({
                {"the first addition reaches 2^43 and wraps to -2^43", SF | op, mac_chain(mx, cv, TOP, 1, 0, 0),
                 macs(int32_t(0x80000000), -0x8000, 0xF1C00000)},
                {"sf 0: the same wrap keeps MAC's low 32 bits", op, mac_chain(mx, cv, TOP, 1, 0, 0),
                 macs(0, 0, 0xF0000000)},
                {"the second addition crosses", SF | op, mac_chain(mx, cv, TOP, 0, 1, 0),
                 macs(int32_t(0x80000000), -0x8000, 0xF1C00000)},
                {"up past 2^43 and back below -2^43: both bits, the sum as it was", SF | op,
                 mac_chain(mx, cv, TOP, 2, -2, 0), macs(0x7FFFFFFF, 0x7FFF, 0xFFC00000)},
                {"sf 0: up and back", op, mac_chain(mx, cv, TOP, 2, -2, 0), macs(-0x1000, -0x1000, 0xFE000000)},
                {"sf 0 lm: up and back", LM | op, mac_chain(mx, cv, TOP, 2, -2, 0), macs(-0x1000, 0, 0xFFC00000)},
                {"the third addition goes below -2^43 and wraps to 2^43 - 1", SF | op,
                 mac_chain(mx, cv, BOTTOM, 0, 0, -1), macs(0x7FFFFFFF, 0x7FFF, 0x8FC00000)},
                {"sf 0: below and wrapped", op, mac_chain(mx, cv, BOTTOM, 0, 0, -1), macs(-1, -1, 0x8E000000)},
                {"-2^43 itself is in range", SF | op, mac_chain(mx, cv, BOTTOM, 0, 0, 0),
                 macs(int32_t(0x80000000), -0x8000, 0x81C00000)},
                {"sf 0: -2^43 itself", op, mac_chain(mx, cv, BOTTOM, 0, 0, 0), macs(0, 0, 0)},
            });
        }
    }
}

TEST_F(GteCommands, MvmvaFarColourAndTheFourthMatrix) {
    // RT12 * Vy = 0x1000 * 0x20 gives the 0x20 that MAC1 ends with, whatever the far colour does.
    // RT11 of 1 adds 0x1000 to the far-colour part, whose value is dropped after raising flags.
    const std::vector<Reg> rt11 = {C(RT11RT12, xy(1, 0x1000)), D(VXY0, xy(0x1000, 0x20))};
    // Rows (-R << 4, R << 4, IR0) = (-0x100, 0x100, 0x40), RT13 = 5 three times, RT22 = 7 three times.
    const std::vector<Reg> fourth = {D(RGBC, rgb(0x10, 0xAA, 0xBB, 0xCC)), D(IR0, 0x40), C(RT13RT21, xy(5, 0x300)),
                                     C(RT22RT23, xy(7, 0x500)), C(RT11RT12, 0x7FFF), C(L11L12, 0x7FFF),
                                     C(LR1LR2, 0x7FFF)};
    // With far colour -0x101 the first part is -0x100 after the shift. It raises nothing even with
    // lm set, so that step clamps at -0x8000. For mx 3 on (1, 2, 3), the first row is -0x100 +
    // 0x200 + 0xC0 = 0x1C0, and the others are 5 * 6 and 7 * 6. The 0x7FFF entries in the ordinary
    // matrices and the unused colour bytes would distort these sums if they were read.
    run({
        {"cv 2 sf 0: (FC << 12) + M11 * Vx saturates IR1 only in FLAG", mvmva(0, 0, 2),
         with(rt11, {C(RFC, 0x10), C(RT11RT12, 0)}), {D(MAC1, 0), D(IR1, 0), C(FLAG, 0x81000000)}},
        {"cv 2 lm: the first part saturates with lm 0", SF | LM | mvmva(0, 0, 2),
         with(rt11, {C(RFC, uint32_t(-0x101))}), {D(MAC1, 0x20), D(IR1, 0x20), C(FLAG, 0)}},
        {"cv 2: the first part's chain overflows 44 bits", SF | mvmva(0, 0, 2), with(rt11, {C(RFC, 0x7FFFFFFF)}),
         {D(MAC1, 0x20), D(IR1, 0x20), C(FLAG, 0xC1000000)}},
        {"mx 3 on V0", mvmva(3, 0, 3), with(fourth, {D(VXY0, xy(1, 2)), D(VZ0, 3)}),
         {D(MAC1, 0x1C0), D(MAC2, 30), D(MAC3, 42), D(IR1, 0x1C0), D(IR2, 30), D(IR3, 42), C(FLAG, 0)}},
        {"mx 3 on IR, plus BK", mvmva(3, 3, 1),
         with(fourth, {D(IR1, 1), D(IR2, 2), D(IR3, 3), C(RBK, 1), C(GBK, 2), C(BBK, 3)}),
         {D(MAC1, 0x11C0), D(MAC2, 0x201E), D(MAC3, 0x302A), C(FLAG, 0)}},
        {"mx 3, sf 1", SF | mvmva(3, 0, 3), with(fourth, {D(VXY0, xy(0x1000, 0x3000)), D(VZ0, 0x400)}),
         {D(MAC1, 0x200 + 0x10), D(MAC2, 5 * 0x4400 >> 12), D(MAC3, 7 * 0x4400 >> 12), C(FLAG, 0)}},
    });
}

// The colour-matrix stage's chain starts from BK << 12 like a translation.
TEST_F(GteCommands, ColourMatrixChecksEveryAdditionAgainst44Bits) {
    // The sum 2^43 - 0x1000 + 0x1000 wraps, MAC1 becomes 0x80000000 and IR1 -0x8000. CC then
    // multiplies by the colour: 0x80 * -0x8000 << 4 >> 12 = -0x4000. NCS has no multiply, so its
    // MAC1 keeps the wrapped value. In both rows the negative red clamps to 0 and raises bit 21.
    run({
        {"CC: BK << 12 + LR1 * IR1 reaches 2^43", SF | 0x1C,
         {C(RBK, 0x7FFFFFFF), C(LR1LR2, 1), D(IR1, 0x1000), D(RGBC, rgb(0x80, 0, 0, 0x33))},
         {D(MAC1, uint32_t(-0x4000)), D(IR1, uint32_t(-0x4000)), D(MAC2, 0), D(MAC3, 0),
          D(RGB2, rgb(0, 0, 0, 0x33)), C(FLAG, 0xC1200000)}},
        {"NCS: the same chain, light stage first", SF | 0x1E,
         {C(RBK, 0x7FFFFFFF), C(LR1LR2, 1), C(L11L12, 0x1000), D(VXY0, 0x1000)},
         {D(MAC1, 0x80000000), D(IR1, 0xFFFF8000), D(RGB2, 0), C(FLAG, 0xC1200000)}},
    });
}

TEST_F(GteCommands, RtpsWideSumsAndScreenSums) {
    // 0x7FFFFFFF << 12 plus 1 * 0x1000 is exactly 2^43, one past the largest depth sum, so the z
    // chain wraps to -2^43.
    const std::vector<Reg> deep = {C(TRZ, 0x7FFFFFFF), C(RT33, 1), D(VZ0, 0x1000)};
    // With q 0x8000, x and y of plus and minus 0x100 contribute plus and minus 0x800000 to the
    // screen sums; the rows choose offsets on either side of the 32-bit limit.
    const std::vector<Reg> near = with(kCamera, {D(VXY0, xy(0x100, -0x100)), D(VZ0, 2000), C(DQB, 0x1000)});
    // 0x7FFF0000 + 0x800000 = 0x807F0000 no longer fits a signed 32-bit value. SX is still clamped
    // to 0x3FF; taken from the wrapped, negative word it would be -0x400. An offset of 0x7F7F0000
    // ends at 0x7FFF0000 and raises the screen clamp without bit 16. In the sf 0 row MAC3 and IR3
    // read 0, yet bit 22 is set, because it follows the depth and not the stored MAC3.
    run({
        {"a depth sum reaching 2^43 wraps before SZ3, IR3 and the IR3 bit", SF | 0x01, deep,
         {D(MAC3, 0x80000000), D(IR3, 0xFFFF8000), D(SZ3, 0), D(SXY2, 0), C(FLAG, 0x90460000)}},
        {"sf 0: the wrapped depth", 0x01, deep,
         {D(MAC3, 0), D(IR3, 0), D(SZ3, 0), C(FLAG, 0x90460000)}},
        {"screen sums past 32 bits raise the MAC0 bits; SX and SY from the whole sum", SF | 0x01,
         with(near, {C(OFX, 0x7FFF0000), C(OFY, 0x80000000)}),
         {D(SXY2, xy(0x3FF, -0x400)), D(MAC0, 0x1000), D(IR0, 1), C(FLAG, 0x8001E000)}},
        {"screen sums just inside 32 bits", SF | 0x01, with(near, {C(OFX, 0x7F7F0000), C(OFY, 0x80800000)}),
         {D(SXY2, xy(0x3FF, -0x400)), C(FLAG, 0x80006000)}},
        {"RTPT: every x sum is checked, MAC0 ends with the last depth cue", SF | 0x30,
         with(near, {D(VXY1, xy(0x100, -0x100)), D(VZ1, 2000), D(VXY2, xy(0x100, -0x100)), D(VZ2, 2000),
                     C(OFX, 0x7FFF0000), C(DQA, 0x100), C(DQB, 0)}),
         {D(MAC0, 0x800000), D(IR0, 0x800), C(FLAG, 0x80014000)}},
        {"RTPT: a depth cue past 32 bits", SF | 0x30,
         with(near, {D(VXY1, xy(0x100, -0x100)), D(VZ1, 2000), D(VXY2, xy(0x100, -0x100)), D(VZ2, 2000),
                     C(DQA, 0x7FFF), C(DQB, 0x7FFFFFFF)}),
         {D(MAC0, 0xBFFF7FFF), D(IR0, 0x1000), C(FLAG, 0x80011000)}},
    });
}

// The lighting chain on one normal: light matrix = identity, colour matrix = identity,
// background (0x10, 0x20, 0x30), far colour (0xFF0, 0, 0x230), IR0 one half.
const std::vector<Reg> kLight = {
    C(L11L12, 0x1000),      C(L22L23, 0x1000),      C(L33, 0x1000),  C(LR1LR2, 0x1000), C(LG2LG3, 0x1000),
    C(LB3, 0x1000),         C(RBK, 0x10),           C(GBK, 0x20),    C(BBK, 0x30),      C(RFC, 0xFF0),
    C(GFC, 0),              C(BFC, 0x230),          D(IR0, 0x800),   D(RGBC, rgb(0x80, 0x40, 0xFF, 0x20)),
    D(VXY0, xy(0x800, 0x400)), D(VZ0, 0x200),
    D(RGB0, 0xA0A0A0A0),    D(RGB1, 0xB1B1B1B1),    D(RGB2, 0xC2C2C2C2),
};

TEST_F(GteCommands, NormalColour) {
    // The normal gives IR (0x800, 0x400, 0x200), and the background makes it (0x810, 0x420,
    // 0x230). NCS stores that >> 4 as the colour. NCCS multiplies first, red being 0x80 * 0x810 >>
    // 8 = 0x408, and NCDS then goes half-way to the far colour: (0x408 + 0xFF0) / 2 = 0x9FC. CC
    // and CDP skip the light matrix. Fed with the same IR, they have to match NCCS and NCDS.
    run({
        {"NCS: light, colour matrix, plain colour", SF | 0x1E, kLight,
         with(mac_ir(0x810, 0x420, 0x230),
              {D(RGB0, 0xB1B1B1B1), D(RGB1, 0xC2C2C2C2), D(RGB2, rgb(0x81, 0x42, 0x23, 0x20)), C(FLAG, 0)})},
        // LLM * V0 unshifted saturates every IR; BK << 12 + 0x1000 * 0x7FFF is pushed >> 4 as 0xFF.
        {"NCS sf 0: neither stage shifts", 0x1E, kLight,
         {D(MAC1, 0x800F000), D(MAC2, 0x801F000), D(MAC3, 0x802F000), D(IR1, 0x7FFF), D(IR2, 0x7FFF),
          D(IR3, 0x7FFF), D(RGB2, rgb(0xFF, 0xFF, 0xFF, 0x20)), C(FLAG, 0x81F80000)}},
        {"NCS sf 0 lm", LM | 0x1E, with(kLight, {D(VXY0, xy(-0x800, 0x4)), D(VZ0, 0), C(RBK, uint32_t(-1))}),
         {D(MAC1, 0xFFFFF000), D(MAC2, 0x20000 + 0x1000 * 0x4000), D(MAC3, 0x30000), D(IR1, 0), D(IR2, 0x7FFF),
          D(IR3, 0x7FFF), D(RGB2, rgb(0, 0xFF, 0xFF, 0x20)), C(FLAG, 0x81F80000)}},
        {"NCCS: colour multiply", SF | 0x1B, kLight,
         with(mac_ir(0x408, 0x108, 0x22D), {D(RGB2, rgb(0x40, 0x10, 0x22, 0x20)), C(FLAG, 0)})},
        // Colour * IR << 4 = (0x408000, 0x108000, 0x22DD00), half-way to FC << 12 = (0xFF0000, 0, 0x230000).
        {"NCDS: the multiplied colour moves towards the far colour", SF | 0x13, kLight,
         with(mac_ir(0x9FC, 0x84, 0x22E), {D(RGB2, rgb(0x9F, 0x08, 0x22, 0x20)), C(FLAG, 0)})},
        // Every IR saturates at 0x7FFF; the first far-colour step saturates at -0x8000, and
        // MAC = -0x8000 * 0x800 + (0x3FFF800, 0x1FFFC00, 0x7F7F010).
        {"NCDS sf 0: no stage shifts", 0x13, kLight,
         {D(MAC1, 0xFFFFF800), D(MAC2, 0xFDFFFC00), D(MAC3, 0x03F7F010), D(IR1, 0xFFFFF800), D(IR2, 0xFFFF8000),
          D(IR3, 0x7FFF), D(RGB2, rgb(0, 0, 0xFF, 0x20)), C(FLAG, 0x81F80000)}},
        {"NCDS sf 0 lm: only the last step honours lm", LM | 0x13, kLight,
         {D(MAC1, 0xFFFFF800), D(MAC2, 0xFDFFFC00), D(IR1, 0), D(IR2, 0), D(IR3, 0x7FFF),
          D(RGB2, rgb(0, 0, 0xFF, 0x20)), C(FLAG, 0x81F80000)}},
        {"CC: colour matrix on IR, multiply", SF | 0x1C,
         with(kLight, {D(IR1, 0x800), D(IR2, 0x400), D(IR3, 0x200)}),
         with(mac_ir(0x408, 0x108, 0x22D), {D(RGB2, rgb(0x40, 0x10, 0x22, 0x20)), C(FLAG, 0)})},
        // The colour matrix saturates every IR at 0x7FFF; then (C * IR) << 4, unshifted.
        {"CC sf 0: the multiply keeps its << 4 and saturates IR as usual", 0x1C,
         with(kLight, {D(IR1, 0x10), D(IR2, 0x8), D(IR3, 0x4)}),
         {D(MAC1, 0x80 * 0x7FFF * 16), D(MAC2, 0x40 * 0x7FFF * 16), D(MAC3, 0xFF * 0x7FFF * 16), D(IR1, 0x7FFF),
          D(IR2, 0x7FFF), D(IR3, 0x7FFF), D(RGB2, rgb(0xFF, 0xFF, 0xFF, 0x20)), C(FLAG, 0x81F80000)}},
        {"CC: a negative product stays in IR, the colour clamps", SF | 0x1C,
         with(kLight, {D(IR1, 0xF800), C(RBK, 0), C(GBK, 0), C(BBK, 0)}),
         with(mac_ir(-0x400, 0, 0), {D(RGB2, rgb(0, 0, 0, 0x20)), C(FLAG, 0x00200000)})},
        {"CDP: colour matrix on IR, multiply, depth cue", SF | 0x14,
         with(kLight, {D(IR1, 0x800), D(IR2, 0x400), D(IR3, 0x200)}),
         with(mac_ir(0x9FC, 0x84, 0x22E), {D(RGB2, rgb(0x9F, 0x08, 0x22, 0x20)), C(FLAG, 0)})},
    });
}

TEST_F(GteCommands, NormalColourTriples) {
    // V1 twice as bright as V0, V2 dark: three colours, the last one's MAC and IR.
    const std::vector<Reg> three =
        with(kLight, {D(VXY1, xy(0x1000, 0x800)), D(VZ1, 0x400), D(VXY2, xy(0, 0)), D(VZ2, 0)});
    // Each vector pushes one colour, so the old FIFO contents are gone and RGB0 to RGB2 belong to
    // V0 to V2. In NCT, V1's red is 0x1010 >> 4 = 0x101, which clamps to 0xFF with bit 21 alone
    // and no summary. V2 is zero and leaves the bare background, 0x10 >> 4 = 1. NCCT halves V1's
    // red first, so nothing clamps there.
    run({
        {"NCT", SF | 0x20, three,
         with(mac_ir(0x10, 0x20, 0x30), {D(RGB0, rgb(0x81, 0x42, 0x23, 0x20)), D(RGB1, rgb(0xFF, 0x82, 0x43, 0x20)),
                                         D(RGB2, rgb(0x01, 0x02, 0x03, 0x20)), C(FLAG, 0x00200000)})},
        {"NCCT", SF | 0x3F, three,
         with(mac_ir(0x8, 0x8, 0x2F), {D(RGB0, rgb(0x40, 0x10, 0x22, 0x20)), D(RGB1, rgb(0x80, 0x20, 0x42, 0x20)),
                                       D(RGB2, rgb(0x00, 0x00, 0x02, 0x20)), C(FLAG, 0)})},
        {"NCDT", SF | 0x16, three,
         with(mac_ir(0x7FC, 0x4, 0x12F), {D(RGB0, rgb(0x9F, 0x08, 0x22, 0x20)), D(RGB1, rgb(0xBF, 0x10, 0x32, 0x20)),
                                          D(RGB2, rgb(0x7F, 0x00, 0x12, 0x20)), C(FLAG, 0)})},
    });
}

TEST_F(GteCommands, DepthCueAndInterpolation) {
    // The far colour is on the IR scale, sixteen times a colour byte: 0x100 comes out as 0x10.
    const std::vector<Reg> far = {C(RFC, 0x100), C(GFC, 0x200), C(BFC, 0x300), D(RGBC, rgb(0x80, 0x40, 0x20, 0x11))};
    // The result is C + (FC - C) * IR0, with 0x1000 as 1.0. With sf 0 the difference 0x100000 -
    // 0x800000 clamps to -0x8000 before the multiply, so MAC1 = -0x8000000 + 0x800000 = 0xF8800000
    // and the far colour is missed. DPCT reads RGB0 and pushes its result three times, which works
    // through the original three entries in order. The code byte comes from RGBC, not from the
    // entry read.
    run({
        {"DPCS with IR0 0 keeps the colour", SF | 0x10, far,
         with(mac_ir(0x800, 0x400, 0x200), {D(RGB2, rgb(0x80, 0x40, 0x20, 0x11)), C(FLAG, 0)})},
        {"DPCS with IR0 1.0 gives the far colour", SF | 0x10, with(far, {D(IR0, 0x1000)}),
         with(mac_ir(0x100, 0x200, 0x300), {D(RGB2, rgb(0x10, 0x20, 0x30, 0x11)), C(FLAG, 0)})},
        {"DPCS sf 0: the far-colour step saturates", 0x10, with(far, {D(IR0, 0x1000)}),
         {D(MAC1, 0xF8800000), D(MAC3, 0x081FF000), D(IR1, 0xFFFF8000), D(IR3, 0x7FFF),
          D(RGB2, rgb(0, 0, 0xFF, 0x11)), C(FLAG, 0x81F80000)}},
        {"DPCT takes the FIFO head three times", SF | 0x2A,
         with(far, {D(IR0, 0x800), D(RGB0, rgb(0x20, 0, 0, 0)), D(RGB1, rgb(0, 0x40, 0, 0)),
                    D(RGB2, rgb(0, 0, 0x60, 0))}),
         with(mac_ir(0x80, 0x100, 0x480), {D(RGB0, rgb(0x18, 0x10, 0x18, 0x11)), D(RGB1, rgb(0x08, 0x30, 0x18, 0x11)),
                                           D(RGB2, rgb(0x08, 0x10, 0x48, 0x11)), C(FLAG, 0)})},
        {"DPCL multiplies the colour by IR first", SF | 0x29,
         with(far, {D(IR1, 0x1000), D(IR2, 0x800), D(IR3, 0xFF00)}),
         with(mac_ir(0x800, 0x200, -0x20), {D(RGB2, rgb(0x80, 0x20, 0, 0x11)), C(FLAG, 0x00080000)})},
        {"DPCL lm: a negative product is kept, only the result saturates", SF | LM | 0x29,
         with(far, {D(IR1, 0x1000), D(IR2, 0x800), D(IR3, 0xFF00)}),
         {D(MAC1, 0x800), D(MAC2, 0x200), D(MAC3, uint32_t(-0x20)), D(IR3, 0), D(RGB2, rgb(0x80, 0x20, 0, 0x11)),
          C(FLAG, 0x00480000)}},
        // The first step leaves IR = FC - colour * IR = (-0x700, 0, 0x320); IR0 1.0 adds it back whole.
        {"DPCL with IR0 1.0 gives the far colour", SF | 0x29,
         with(far, {D(IR0, 0x1000), D(IR1, 0x1000), D(IR2, 0x800), D(IR3, 0xFF00)}),
         with(mac_ir(0x100, 0x200, 0x300), {D(RGB2, rgb(0x10, 0x20, 0x30, 0x11)), C(FLAG, 0)})},
        {"INTPL moves IR towards the far colour", SF | 0x11,
         {C(RFC, 0x1100), C(GFC, 0x200), C(BFC, 0), D(IR0, 0x800), D(IR1, 0x100), D(IR2, 0x200), D(IR3, 0x300),
          D(RGBC, rgb(0, 0, 0, 0x5A))},
         with(mac_ir(0x900, 0x200, 0x180), {D(RGB2, rgb(0x90, 0x20, 0x18, 0x5A)), C(FLAG, 0)})},
        // (FC << 12) = 2^43 - 0x1000 fits 44 bits but not MAC1: IR1 saturates from MAC1 = -0x1000.
        {"INTPL sf 0: the first step saturates from the 32-bit MAC", 0x11,
         {C(RFC, 0x7FFFFFFF), D(IR0, 1), D(RGBC, rgb(0, 0, 0, 0x5A))},
         {D(MAC1, uint32_t(-0x1000)), D(IR1, uint32_t(-0x1000)), D(RGB2, rgb(0, 0, 0, 0x5A)), C(FLAG, 0x00200000)}},
        {"INTPL lm", SF | LM | 0x11,
         {C(RFC, uint32_t(-0x1000)), D(IR0, 0x1000), D(IR1, 0x100)},
         {D(MAC1, uint32_t(-0x1000)), D(IR1, 0), C(FLAG, 0x81200000)}},
    });
}

TEST_F(GteCommands, OuterProductSquareAndGeneralInterpolation) {
    // OP uses the rotation diagonal as a vector, here (1, 2, 3) in units of 0x1000.
    const std::vector<Reg> diag = {C(RT11RT12, 0x1000), C(RT22RT23, 0x2000), C(RT33, 0x3000), D(IR1, 0x100),
                                   D(IR2, 0x200), D(IR3, 0x400)};
    // MAC is preloaded so that GPF, which ignores it, and GPL, which adds it, give different
    // results from the same inputs.
    const std::vector<Reg> gp = {D(IR0, 0x800), D(IR1, 0x1000), D(IR2, 0x200), D(IR3, 0xFC00), D(MAC1, 0x100),
                                 D(MAC2, 0x200), D(MAC3, 0x300), D(RGBC, rgb(0, 0, 0, 0x77))};
    // OP is a cross product: MAC1 = 2 * 0x400 - 3 * 0x200 = 0x200, MAC2 = 3 * 0x100 - 0x400 =
    // -0x100, and MAC3 cancels to 0. GPF scales IR by IR0, so 0x1000 becomes 0x800; GPL adds the
    // old 0x100 for 0x900. With sf 0 the old MAC is added unshifted, 0x800000 + 0x100.
    run({
        {"OP", SF | 0x0C, diag, with(mac_ir(0x200, -0x100, 0), {C(FLAG, 0)})},
        {"OP sf 0 saturates", 0x0C, diag,
         {D(MAC1, 0x200000), D(MAC2, uint32_t(-0x100000)), D(IR1, 0x7FFF), D(IR2, 0xFFFF8000), C(FLAG, 0x81800000)}},
        {"OP lm", SF | LM | 0x0C, diag, {D(MAC2, uint32_t(-0x100)), D(IR2, 0), C(FLAG, 0x80800000)}},
        {"SQR", SF | 0x28, {D(IR1, 0x1000), D(IR2, 0xF800), D(IR3, 0x7FFF)},
         {D(MAC1, 0x1000), D(MAC2, 0x400), D(MAC3, 0x3FFF0), D(IR3, 0x7FFF), C(FLAG, 0x00400000)}},
        {"SQR sf 0 saturates", 0x28, {D(IR1, 0x1000), D(IR2, 0xF800), D(IR3, 0x7FFF)},
         {D(MAC1, 0x1000000), D(MAC2, 0x400000), D(MAC3, 0x3FFF0001), D(IR1, 0x7FFF), D(IR2, 0x7FFF), D(IR3, 0x7FFF),
          C(FLAG, 0x81C00000)}},
        {"GPF", SF | 0x3D, gp,
         with(mac_ir(0x800, 0x100, -0x200), {D(RGB2, rgb(0x80, 0x10, 0, 0x77)), C(FLAG, 0x00080000)})},
        {"GPF lm", SF | LM | 0x3D, gp, {D(MAC3, uint32_t(-0x200)), D(IR3, 0), C(FLAG, 0x00480000)}},
        {"GPL adds to MAC", SF | 0x3E, gp,
         with(mac_ir(0x900, 0x300, 0x100), {D(RGB2, rgb(0x90, 0x30, 0x10, 0x77)), C(FLAG, 0)})},
        {"GPL sf 0", 0x3E, gp,
         {D(MAC1, 0x800100), D(MAC2, 0x100200), D(MAC3, 0xFFE00300), D(IR1, 0x7FFF), D(IR2, 0x7FFF),
          D(IR3, 0xFFFF8000), D(RGB2, rgb(0xFF, 0xFF, 0, 0x77)), C(FLAG, 0x81F80000)}},
    });
}

}  // namespace

// Commands reach the colour multiply with IRs the colour matrix already bounded; on its own the
// stage still keeps lm's lower bound.
TEST(GteStages, ColourMultiplyHonoursLm) {
    // A colour byte of 0x80 halves IR, so -0x100 becomes -0x80 and 0x100 becomes 0x80. Red is
    // negative and green positive, so one call shows both the lower bound and an unaffected
    // component.
    for (bool lm : {false, true}) {
        GTEState s{};
        s.RGBC = rgb(0x80, 0x80, 0x80, 0x42);
        s.IR[1] = -0x100;
        s.IR[2] = 0x100;
        // The second argument is the right shift that sf 1 selects.
        color_output(s, 12, lm);
        EXPECT_EQ(s.MAC[1], -0x80);
        EXPECT_EQ(s.IR[1], lm ? 0 : -0x80);
        EXPECT_EQ(s.IR[2], 0x80);
        // MAC1 stays -0x80 with either lm, and the colour is taken from it, so red clamps to 0 and
        // raises its bit both times. The IR1 bit appears with lm alone.
        EXPECT_EQ(s.FLAG, (lm ? GTE_FLAG_IR1 : 0u) | GTE_FLAG_COLOR_R) << "no summary inside a stage";
        EXPECT_EQ(s.RGB2, rgb(0, 0x08, 0, 0x42));
    }
}
