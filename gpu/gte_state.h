// GTE working record and the operations on it.
//
// gte_execute unpacks the context's 64 register words into a GTEState, runs one command on it
// and packs it back; the same operations serve anyone who wants to compute on a record of their
// own. Register words in canonical form, which is also what MFC2/CFC2 read: data 7 (OTZ) and
// 16-19 (SZ0-SZ3) zero-extended 16-bit values, 1, 3, 5 (VZ0-VZ2) and 8-11 (IR0-IR3)
// sign-extended, 15 (SXYP) equal to 14 (SXY2), 28 and 29 (IRGB, ORGB) the colour packed from
// IR1-IR3, 31 (LZCR) the leading-bit count of 30 (LZCS); control 4, 12, 20, 26, 27, 29, 30 (RT33,
// L33, LB3, H, DQA, ZSF3, ZSF4) sign-extended, 31 (FLAG) bits 12-31 with bit 31 the error summary;
// every other word (RES1 included) whole.
#pragma once

#include <cstdint>

namespace Krovaneth::GTE {

enum : uint32_t {
    GTE_REGS = 32,  // data and control registers each

    GTE_FLAG_MAC1_POS = 1u << 30,  // MAC1..3 too large: bits 30, 29, 28
    GTE_FLAG_MAC1_NEG = 1u << 27,  // MAC1..3 too small: bits 27, 26, 25
    GTE_FLAG_IR1 = 1u << 24,       // IR1..3 saturated: bits 24, 23, 22
    GTE_FLAG_COLOR_R = 1u << 21,   // colour FIFO R, G, B saturated: bits 21, 20, 19
    GTE_FLAG_SZ3_OTZ = 1u << 18,
    GTE_FLAG_DIVIDE = 1u << 17,
    GTE_FLAG_MAC0_POS = 1u << 16,
    GTE_FLAG_MAC0_NEG = 1u << 15,
    GTE_FLAG_SX2 = 1u << 14,
    GTE_FLAG_SY2 = 1u << 13,
    GTE_FLAG_IR0 = 1u << 12,
    GTE_FLAG_ERROR = 1u << 31,          // set whenever a bit of GTE_FLAG_ERROR_BITS is
    GTE_FLAG_ERROR_BITS = 0x7F87E000u,
    GTE_FLAG_WRITABLE = 0x7FFFF000u,    // what CTC2 to FLAG keeps
};

// Register numbers as MFC2/MTC2 (data) and CFC2/CTC2 (control) address them.
enum GTEDataReg : uint32_t {
    VXY0, VZ0, VXY1, VZ1, VXY2, VZ2, RGBC, OTZ, IR0, IR1, IR2, IR3, SXY0, SXY1, SXY2, SXYP,
    SZ0, SZ1, SZ2, SZ3, RGB0, RGB1, RGB2, RES1, MAC0, MAC1, MAC2, MAC3, IRGB, ORGB, LZCS, LZCR,
};
enum GTECtrlReg : uint32_t {
    RT11RT12, RT13RT21, RT22RT23, RT31RT32, RT33, TRX, TRY, TRZ,
    L11L12, L13L21, L22L23, L31L32, L33, RBK, GBK, BBK,
    LR1LR2, LR3LG1, LG2LG3, LB1LB2, LB3, RFC, GFC, BFC,
    OFX, OFY, H, DQA, DQB, ZSF3, ZSF4, FLAG,
};

struct GTEVector {
    int16_t x, y, z;
};

struct GTEState {
    GTEVector V[3];                // V0, V1, V2
    uint32_t SXY0, SXY1, SXY2, SXYP;  // screen XY FIFO: x low 16 bits, y high, both signed
    uint16_t SZ0, SZ1, SZ2, SZ3;   // screen Z FIFO
    uint32_t RGBC;                 // R, G, B bytes and the code byte
    uint32_t RGB0, RGB1, RGB2;     // colour FIFO
    int16_t RT[3][3];              // rotation RT11 .. RT33
    int32_t TR[3];                 // TRX, TRY, TRZ
    int16_t LLM[3][3];             // light matrix L11 .. L33
    int32_t BK[3];                 // RBK, GBK, BBK
    int16_t LCM[3][3];             // light colour matrix LR1 .. LB3
    int32_t FC[3];                 // RFC, GFC, BFC
    int32_t OFX, OFY;              // screen offset, 16.16
    uint16_t H;                    // projection plane distance
    int16_t DQA;
    int32_t DQB;
    int16_t ZSF3, ZSF4;
    int16_t IR[4];                 // IR0 .. IR3
    int32_t MAC[4];                // MAC0 .. MAC3
    uint16_t OTZ;
    int32_t LZCS, LZCR;
    uint32_t FLAG;
    uint32_t RES1;                 // unused by the commands, kept as last written
};

/* Between the context's words and the record. Unpacking takes FLAG whole (every command clears it
 * first anyway) so that the register moves below keep its bit 31; packing writes canonical form. */
void gte_state_unpack(const uint32_t* data, const uint32_t* ctrl, GTEState& s);
void gte_state_pack(const GTEState& s, uint32_t* data, uint32_t* ctrl);
void gte_cpu_canonicalize_backing(uint32_t* data, uint32_t* ctrl);

/* Register moves with the context-word rules (gte_read_data and friends). */
uint32_t gte_mfc2(const GTEState& s, uint32_t reg);
uint32_t gte_cfc2(const GTEState& s, uint32_t reg);
void gte_mtc2(GTEState& s, uint32_t reg, uint32_t value);
void gte_ctc2(GTEState& s, uint32_t reg, uint32_t value);

/* Leading bits equal to the sign bit: 32 for 0 and -1. */
int32_t gte_leading_sign_bits(int32_t v);
/* IR1..IR3 packed as 5:5:5 (IRGB, ORGB): 0 for a non-positive IR, else min(31, IR >> 7). */
uint32_t gte_pack_irgb(int32_t ir1, int32_t ir2, int32_t ir3);

/* Commands: command is the instruction's bits 0 to 24 (sf bit 19, lm bit 10, MVMVA fields
 * mx 17-18, v 15-16, cv 13-14). Each starts from FLAG 0 and ends with the bit-31 summary. */
void gte_rtps(GTEState& s, uint32_t command);
void gte_rtpt(GTEState& s, uint32_t command);
void gte_nclip(GTEState& s, uint32_t command);
void gte_avsz3(GTEState& s, uint32_t command);
void gte_avsz4(GTEState& s, uint32_t command);
void gte_nccs(GTEState& s, uint32_t command);
void gte_ncct(GTEState& s, uint32_t command);
void gte_ncds(GTEState& s, uint32_t command);
void gte_ncdt(GTEState& s, uint32_t command);
void gte_ncs(GTEState& s, uint32_t command);
void gte_nct(GTEState& s, uint32_t command);
void gte_dpcs(GTEState& s, uint32_t command);
void gte_dpct(GTEState& s, uint32_t command);
void gte_dpcl(GTEState& s, uint32_t command);
void gte_intpl(GTEState& s, uint32_t command);
void gte_cdp(GTEState& s, uint32_t command);
void gte_cc(GTEState& s, uint32_t command);
void gte_mvmva(GTEState& s, uint32_t command);
void gte_op(GTEState& s, uint32_t command);
void gte_sqr(GTEState& s, uint32_t command);
void gte_gpf(GTEState& s, uint32_t command);
void gte_gpl(GTEState& s, uint32_t command);

/* Stages the commands are built from; they add to FLAG and leave the summary to the command. */
void gte_rtps_internal(GTEState& s, const GTEVector& v, bool last, uint32_t command);
void gte_ncs_internal(GTEState& s, const GTEVector& v, uint32_t command);
void gte_nccs_internal(GTEState& s, const GTEVector& v, uint32_t command);
void gte_ncds_internal(GTEState& s, const GTEVector& v, uint32_t command);
// shift is sf * 12; every MAC1-MAC3 sum is checked and wrapped at 44 bits before it.
void light_transform(GTEState& s, const GTEVector& v, int shift, bool lm);  // MAC = LLM * V >> shift
void light_color(GTEState& s, int shift, bool lm);       // MAC = (BK << 12 + LCM * IR) >> shift
void color_output(GTEState& s, int shift, bool lm);      // MAC = (RGBC colour * IR << 4) >> shift, pushed
void depth_cue_from_ir(GTEState& s, int shift, bool lm); // IR moves towards FC by IR0
void depth_cue_color(GTEState& s, int shift, bool lm);   // RGBC colour * IR << 4 towards FC by IR0, pushed

/* Unsigned Newton-Raphson division of the perspective transform: H / SZ3 as 1.16, at most
 * 0x1FFFF; sets the divide-overflow bit when H >= 2 * SZ3. */
uint32_t gte_divide(GTEState& s);

/* While a shadow-diff replay runs the precision shadow and widescreen activity hear nothing. */
bool gte_replay_sandboxed(void);
// The guest return address associated with the running command; nothing tells it yet, so 0.
uint32_t gte_caller_word(void);

/* Additions to the perspective transform. */

// The x product IR1 * quotient as this frame projects it (squashed or dome-widened); sz3 is the
// new SZ3 (gte_projection.cpp).
int64_t gte_ws_adjust_x(int64_t product, uint32_t sz3);
// RTPS produced the screen word from the exact 16.16 position (x, y) (gte_precision.cpp).
void gte_geometry_record(uint32_t word, int64_t x, int64_t y);

}  // namespace Krovaneth::GTE
