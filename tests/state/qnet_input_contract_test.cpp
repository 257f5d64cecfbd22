// Input correction contract with the default thresholds: the replace decision as one table
// (identical frames, presses, releases, tolerances, dashes, digital directions, predicted against
// confirmed, past against current ticks, with and without hooks), then the significance and
// classification rules the decision leans on.
#include "state/qnet_input_contract.h"

#include <gtest/gtest.h>

namespace {

// Button words are active low: a set bit is a released button. All ones is an idle pad, and kCross
// clears the single bit 14 (0xFFFF ^ 0x4000 = 0xBFFF).
constexpr uint16_t kNone = 0xFFFF;    // nothing pressed
constexpr uint16_t kCross = 0xBFFF;   // one button held

// Takes plain ints so the tables need no casts; x and y are narrowed to int8_t, so keep them
// within -128..127. The shared default tick of 100 matters: two frames built with equal arguments
// compare as identical, and a row must pass another tick to prevent that.
QNetInputContractFrame f(int x, int y, uint8_t predicted = 0, uint16_t buttons = kNone, uint32_t tick = 100) {
    return QNetInputContractFrame{tick, buttons, int8_t(x), int8_t(y), predicted};
}

// The front end's hooks: only hash_confirm_promote, answering whether the tick is confirmed.
struct FrontEndHooks {
    bool confirmed;
    // Static because the hook is a plain callback: the object comes back through the context
    // pointer, which must therefore point at a FrontEndHooks.
    static int promote(void* ctx) { return static_cast<FrontEndHooks*>(ctx)->confirmed ? 1 : 0; }
};

// A host that answers every hook with a scripted value and records whether it was asked.
struct ScriptedHooks {
    // Each answer defaults to 0, meaning no, so a row scripts just the hook it is about.
    int identical = 0, same_buttons = 0, small_delta = 0, veto = 0, promote = 0, current = 0;
    // Starts at -1 so that a hook that was not asked can be told from one asked with a dx of 0.
    int small_delta_seen_dx = -1;
    static ScriptedHooks& of(void* c) { return *static_cast<ScriptedHooks*>(c); }
    // The returned hooks carry this object's address as context, so it must stay in place and
    // outlive every call made with them. The initialisers are positional and must keep the field
    // order of QNetInputContractHooks; the lambdas capture nothing and reach the script through
    // of().
    QNetInputContractHooks record() {
        return {this,
                [](void* c) { return of(c).identical; },
                [](void* c) { return of(c).same_buttons; },
                [](void* c, int32_t dx, int32_t, int32_t, int32_t) {
                    of(c).small_delta_seen_dx = dx;
                    return of(c).small_delta;
                },
                [](void* c) { return of(c).veto; },
                [](void* c) { return of(c).promote; },
                [](void* c) { return of(c).current; }};
    }
};

// NO_HOOKS passes a null hooks pointer. The other two pass a table holding the one promote hook
// and differ in its answer.
enum HookKind { NO_HOOKS, FRONT_END_CONFIRMED, FRONT_END_UNCONFIRMED };

// Code 0 refuses the correction and a nonzero code names the rule that accepted it: 2 identical, 5
// tiny tolerance, 6 small tolerance, 7 hash-confirmed prediction, 9 minor change on a tick not yet
// past. Codes 1, 3, 4 and 8 need hooks that are left null here, and are covered by
// HooksAreConsultedInOrder.
TEST(InputContract, ReplaceDecisionTable) {
    QNetInputContractParams p;
    qnet_input_contract_params_init_defaults(&p);
    struct Case {
        const char* what;
        // used is the input the tick ran with, confirmed the one that would replace it. Order
        // matters: 60 to 40 is a release, 0 to 30 a press.
        QNetInputContractFrame used, confirmed;
        bool past;
        HookKind hooks;
        int32_t code;
    } cases[] = {
        // Identical frames.
        {"identical, no hooks", f(30, 0), f(30, 0), true, NO_HOOKS, 2},
        {"identical predicted, front-end hooks (no on_identical)", f(30, 0, 1), f(30, 0), true, FRONT_END_CONFIRMED, 2},
        {"same input, other tick is not identical", f(30, 0, 0, kNone, 99), f(30, 0), true, NO_HOOKS, 5},
        // Predicted against confirmed, past.
        {"predicted small correction, tick hash-confirmed", f(30, 0, 1), f(34, 2), true, FRONT_END_CONFIRMED, 7},
        {"predicted small correction, not confirmed", f(30, 0, 1), f(34, 2), true, FRONT_END_UNCONFIRMED, 0},
        {"predicted beyond the small tolerance", f(30, 0, 1), f(45, 0), true, FRONT_END_CONFIRMED, 0},
        {"predicted without hooks", f(30, 0, 1), f(31, 0), true, NO_HOOKS, 0},
        // Axis thresholds, unpredicted, past.
        {"within tiny tolerance", f(30, 0), f(33, 0), true, NO_HOOKS, 5},
        {"within small tolerance", f(30, 0), f(40, 0), true, NO_HOOKS, 6},
        {"beyond small tolerance", f(30, 0), f(50, 0), true, NO_HOOKS, 0},
        {"y difference counts too", f(30, 20), f(31, 29), true, NO_HOOKS, 6},
        // Releases and presses.
        {"release 60 -> 40 (40 + 12 < 60)", f(60, 0), f(40, 0), true, NO_HOOKS, 0},
        {"release to centre", f(30, 0), f(3, 2), true, NO_HOOKS, 0},
        {"press from centre", f(0, 0), f(30, 0), true, NO_HOOKS, 0},
        {"60 -> 50 is no release but the dash gate disagrees", f(60, 0), f(50, 0), true, NO_HOOKS, 0},
        {"both dashing the same way", f(60, 0), f(62, 0), true, NO_HOOKS, 5},
        {"direction flips on x", f(30, 0), f(-30, 0), true, NO_HOOKS, 0},
        {"direction flips on y", f(30, 20), f(30, -20), true, NO_HOOKS, 0},
        // Digital directions and buttons.
        {"digital value on used", f(85, 0), f(84, 0), true, NO_HOOKS, 0},
        {"digital value on confirmed", f(40, 0), f(40, -85), true, NO_HOOKS, 0},
        {"buttons differ", f(30, 0, 0, kNone), f(30, 0, 0, kCross), true, NO_HOOKS, 0},
        {"buttons differ, not past", f(30, 0, 0, kNone), f(30, 0, 0, kCross), false, NO_HOOKS, 0},
        // Ticks not yet past.
        {"current tick, minor", f(20, 0), f(22, 0), false, NO_HOOKS, 9},
        {"current tick, opposite x signs", f(20, 0), f(-20, 0), false, NO_HOOKS, 0},
        {"current tick, release", f(60, 0), f(40, 0), false, NO_HOOKS, 0},
        {"current tick, large delta", f(20, 0), f(65, 0), false, NO_HOOKS, 0},
        {"current tick, press from centre beyond 25", f(0, 0), f(0, 30), false, NO_HOOKS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrontEndHooks fe{c.hooks == FRONT_END_CONFIRMED};
        // Value-initialised so that every hook but promote is null; the decision has to cope with
        // a partly filled table.
        QNetInputContractHooks hooks{};
        hooks.context = &fe;
        hooks.hash_confirm_promote = &FrontEndHooks::promote;
        const QNetInputContractHooks* h = c.hooks == NO_HOOKS ? nullptr : &hooks;
        EXPECT_EQ(qnet_input_contract_stick_replace_decide(&c.used, &c.confirmed, c.past, &p, h), c.code);
    }
}

// Runs each digital value against analog ones on x, then on y. Of the 25 pairs 14 are tested: four
// for each of u = -85 and 85, and two for each of 0, 30 and -40.
TEST(InputContract, AnyPastCorrectionTouchingTheDigitalValueIsRefused) {
    for (int u : {-85, 85, 0, 30, -40})
        for (int r : {-85, 85, 31, -41, 2}) {
            // Equal values would make identical frames, which are accepted with code 2.
            if (u == r) continue;
            // Keeps pairs with a digital value on at least one side. 30 against 31 is skipped,
            // since on y it would be an ordinary tiny analog correction.
            if (u != 85 && u != -85 && r != 85 && r != -85) continue;
            QNetInputContractFrame used = f(u, 85), confirmed = f(r, 85);
            EXPECT_EQ(qnet_input_contract_stick_replace_decide(&used, &confirmed, 1, nullptr, nullptr), 0) << u << " " << r;
            // Moves the pair to y and holds x at an analog 40 on both sides, so y alone can cause
            // the refusal.
            used = f(40, u), confirmed = f(40, r);
            EXPECT_EQ(qnet_input_contract_stick_replace_decide(&used, &confirmed, 1, nullptr, nullptr), 0) << u << " " << r;
        }
}

// A row scripts at most one hook to say yes, so the code tells which one decided. Same against
// near differs by 3 and would give 5 from the tolerances; on_small_delta turns that into 4 and the
// veto into 0.
TEST(InputContract, HooksAreConsultedInOrder) {
    QNetInputContractFrame pred = f(30, 0, 1), same = f(30, 0), near = f(33, 0), other = f(30, 0, 0, kCross);
    struct Case {
        const char* what;
        ScriptedHooks script;
        const QNetInputContractFrame *used, *confirmed;
        int past;
        int32_t code;
    } cases[] = {
        {"on_identical for a predicted identical frame", {.identical = 1}, &pred, &same, 1, 1},
        {"on_same_buttons wins over tolerances", {.same_buttons = 1}, &pred, &near, 1, 3},
        {"on_same_buttons needs equal buttons", {.same_buttons = 1}, &same, &other, 1, 0},
        {"on_current_tick for a tick not yet past", {.current = 1}, &same, &near, 0, 8},
        {"on_small_delta", {.small_delta = 1}, &same, &near, 1, 4},
        {"veto", {.veto = 1}, &same, &near, 1, 0},
        {"hash promote for a predicted frame", {.promote = 1}, &pred, &near, 1, 7},
        {"hooks that all say no leave the tolerances", {}, &same, &near, 1, 5},
    };
    // Not const, because record() hands out the address of the script inside the row.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        QNetInputContractHooks h = c.script.record();
        EXPECT_EQ(qnet_input_contract_stick_replace_decide(c.used, c.confirmed, c.past, nullptr, &h), c.code);
    }
    // This script says no to everything; what counts is the argument the small-delta hook
    // receives: from x 30 to 37 the dx is 7.
    ScriptedHooks seen{};
    QNetInputContractHooks h = seen.record();
    QNetInputContractFrame far = f(37, 4);
    qnet_input_contract_stick_replace_decide(&same, &far, 1, nullptr, &h);
    EXPECT_EQ(seen.small_delta_seen_dx, 7);
}

TEST(InputContract, SignificanceTable) {
    struct Case {
        const char* what;
        QNetInputContractFrame used, confirmed;
        // Selects the looser rules. The same frames, (5,85) to (3,20), are insignificant with the
        // flag and significant without it.
        int flagged;
        bool significant;
    } cases[] = {
        {"digital y released to a small value (flagged exception)", f(5, 85), f(3, 20), 1, false},
        {"the same beyond 25 on y", f(5, 85), f(3, 30), 1, true},
        {"digital x released (second exception)", f(-85, 4), f(20, -10), 1, false},
        {"the exception needs the flag", f(5, 85), f(3, 20), 0, true},
        {"near-centre jitter", f(3, 2), f(5, 1), 0, false},
        {"near centre to beyond the threshold", f(3, 2), f(15, 1), 0, true},
        {"flagged threshold admits 13", f(3, 2), f(13, 1), 1, false},
        {"small difference far out", f(50, 30), f(55, 33), 0, false},
        {"difference above the threshold", f(50, 30), f(63, 30), 0, true},
        {"large delta", f(50, -40), f(50, 20), 0, true},
        {"buttons", f(0, 0, 0, kNone), f(0, 0, 0, kCross), 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qnet_input_contract_correction_is_significant(&c.used, &c.confirmed, c.flagged, nullptr), c.significant)
            << c.what;
    // With no confirmed frame to compare against, the correction counts as significant.
    QNetInputContractFrame a = f(0, 0);
    EXPECT_TRUE(qnet_input_contract_correction_is_significant(&a, nullptr, 0, nullptr));

    QNetInputContractParams exact;
    qnet_input_contract_params_init_defaults(&exact);
    // A one-step move from 50 to 51 now counts, while under the defaults the table above lets
    // (50,30) to (55,33) pass as insignificant.
    exact.release_threshold = 0;  // any difference at all counts
    QNetInputContractFrame u = f(50, 30), r = f(51, 30);
    EXPECT_TRUE(qnet_input_contract_correction_is_significant(&u, &r, 0, &exact));
}

// The size of the change is not enough to earn TINY or SMALL: 85 to 84 moves by one but involves
// the digital value, and (2,2) to (4,4) stays inside the centre, so both are OTHER.
TEST(InputContract, ClassificationTable) {
    struct Case {
        const char* what;
        QNetInputContractFrame used, confirmed;
        int32_t cls;
    } cases[] = {
        {"buttons", f(0, 0, 0, kNone), f(0, 0, 0, kCross), QNET_CORRECTION_BUTTONS},
        {"release 40 -> 0", f(40, 0), f(0, 0), QNET_CORRECTION_RELEASE},
        {"press 0 -> 30", f(0, 0), f(30, 0), QNET_CORRECTION_PRESS},
        {"tiny", f(40, 10), f(42, 12), QNET_CORRECTION_TINY},
        {"small", f(40, 10), f(48, 12), QNET_CORRECTION_SMALL},
        {"wide", f(40, 10), f(60, 12), QNET_CORRECTION_OTHER},
        {"digital", f(85, 0), f(84, 0), QNET_CORRECTION_OTHER},
        {"opposite intent", f(40, 0), f(-40, 0), QNET_CORRECTION_OTHER},
        {"both centred", f(2, 2), f(4, 4), QNET_CORRECTION_OTHER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qnet_input_contract_classify_correction(&c.used, &c.confirmed, nullptr), c.cls) << c.what;
}

TEST(InputContract, StandaloneGates) {
    QNetInputContractParams p;
    qnet_input_contract_params_init_defaults(&p);
    // With the release margin of 12, 40 + 12 = 52 is below 60 and counts as a release; 50 + 12 =
    // 62 is not.
    QNetInputContractFrame u = f(60, 0), r40 = f(40, 0), r50 = f(50, 0);
    EXPECT_TRUE(qnet_input_contract_stick_replace_is_release(&u, &r40, &p));
    EXPECT_FALSE(qnet_input_contract_stick_replace_is_release(&u, &r50, &p));
    EXPECT_FALSE(qnet_input_contract_stick_replace_is_release(&u, nullptr, &p));

    // The gate disagrees when just one side dashes (60 against 50) or both dash in opposite
    // directions. It agrees when both dash the same way or neither does.
    EXPECT_TRUE(qnet_input_contract_stick_dash_gate_disagree_x(60, 50, &p));
    EXPECT_TRUE(qnet_input_contract_stick_dash_gate_disagree_x(60, -60, &p));
    EXPECT_FALSE(qnet_input_contract_stick_dash_gate_disagree_x(-60, -57, &p));
    EXPECT_FALSE(qnet_input_contract_stick_dash_gate_disagree_x(20, 30, &p));
    // A zero threshold switches the gate off, so even 60 against 10 no longer disagrees.
    p.dash_threshold = 0;
    EXPECT_FALSE(qnet_input_contract_stick_dash_gate_disagree_x(60, 10, &p));
    // Restores the dash threshold so the checks below run on plain defaults.
    qnet_input_contract_params_init_defaults(&p);

    // Signs of 5 and -6 differ, but both are too small to show a direction; at 20 against -20 the
    // flip counts.
    EXPECT_TRUE(qnet_input_contract_stick_same_analog_intent(30, 5, 40, -6, &p)) << "small y ignores sign";
    EXPECT_FALSE(qnet_input_contract_stick_same_analog_intent(30, 20, 40, -20, &p));
    EXPECT_FALSE(qnet_input_contract_stick_same_analog_intent(5, 5, 40, 0, &p)) << "used centred";
    EXPECT_FALSE(qnet_input_contract_stick_same_analog_intent(40, 0, 5, 5, &p)) << "confirmed centred";

    EXPECT_TRUE(qnet_input_contract_stick_looks_analog(30, 0, &p));
    EXPECT_FALSE(qnet_input_contract_stick_looks_analog(85, 0, &p));
    // Neither axis is far enough from the centre to count as a deflected stick.
    EXPECT_FALSE(qnet_input_contract_stick_looks_analog(10, -12, &p));
    // Zero disables the digital test, so 85 is judged as an ordinary analog position.
    p.digital_value = 0;
    EXPECT_TRUE(qnet_input_contract_stick_looks_analog(85, 0, &p));
    // Null must be tolerated; the check is simply that the call returns.
    qnet_input_contract_params_init_defaults(nullptr);
}

}  // namespace
