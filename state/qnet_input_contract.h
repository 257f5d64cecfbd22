// Input correction contract: when a confirmed remote input arrives for a tick that already ran on
// another (usually predicted) input, these pure functions say whether the difference matters.
//
// Only buttons and the first two analog axes take part. Buttons must match exactly for any
// silent acceptance; small stick differences, or ones that mean the same to the game (same
// direction, no release, no dash change, not a digital direction), may be accepted without a
// replay. The decision answers with a code: above 1 lets the caller store the confirmed input
// silently, 0 or 1 leaves the correction to the rollback path. A host can steer the decision
// through an optional hooks record; a missing hook answers false.
#pragma once

#include <cstdint>

extern "C" {

// One tick's input as the contract sees it (made by rbe_ih_frame_to_contract).
struct QNetInputContractFrame {
    uint32_t tick;
    uint16_t buttons;  // active low
    int8_t stick_x;    // centred at 0
    int8_t stick_y;
    uint8_t predicted;  // 0 or 1
};

struct QNetInputContractParams {
    int32_t release_threshold;  // an axis at or below it counts as released
    int32_t flagged_threshold;  // significance threshold when flagged; press threshold of the class
    int32_t tiny_tolerance;     // per-axis difference accepted as code 5 (0 disables)
    int32_t small_tolerance;    // per-axis difference accepted as code 6 or 7
    int32_t centre_dead_zone;   // an axis at or below it counts as centred
    int32_t direction_min;      // both deflections must reach it before their signs are compared
    int32_t spare_threshold;    // not consulted by any rule
    int32_t x_sign_min;         // opposite x signs above it make a correction significant
    int32_t large_delta;        // a per-axis difference above it is always significant
    int32_t dash_threshold;     // x magnitude of a dashing stick (0 or less disables the dash gate)
    int8_t digital_value;       // axis value of a digital direction (0 disables the digital rules)
};

// Optional host hooks; each answers non-zero for true. The layout is shared with the episode
// machine's host record, which passes seven of its slots as this record.
struct QNetInputContractHooks {
    void* context;
    int (*on_identical)(void* context);
    int (*on_same_buttons)(void* context);
    int (*on_small_delta)(void* context, int32_t dx, int32_t dy, int32_t tiny_tolerance, int32_t predicted);
    int (*veto)(void* context);
    int (*hash_confirm_promote)(void* context);
    int (*on_current_tick)(void* context);
};

enum QNetStickReplaceCode : int32_t {
    QNET_STICK_REPLACE_DENY = 0,            // leave it to the rollback path
    QNET_STICK_REPLACE_IDENTICAL_HOOK = 1,  // identical, predicted, on_identical said so
    QNET_STICK_REPLACE_IDENTICAL = 2,
    QNET_STICK_REPLACE_SAME_BUTTONS = 3,    // on_same_buttons accepted
    QNET_STICK_REPLACE_SMALL_DELTA = 4,     // on_small_delta accepted
    QNET_STICK_REPLACE_TINY = 5,            // both axis differences within the tiny tolerance
    QNET_STICK_REPLACE_SMALL = 6,           // both within the small tolerance
    QNET_STICK_REPLACE_HASH_CONFIRMED = 7,  // predicted, small, hash_confirm_promote accepted
    QNET_STICK_REPLACE_CURRENT_HOOK = 8,    // not yet past, on_current_tick accepted
    QNET_STICK_REPLACE_CURRENT_MINOR = 9,   // not yet past, correction not significant
};

// Classes of qnet_input_contract_classify_correction.
enum QNetCorrectionClass : int32_t {
    QNET_CORRECTION_BUTTONS = 0,
    QNET_CORRECTION_RELEASE = 1,
    QNET_CORRECTION_PRESS = 2,
    QNET_CORRECTION_TINY = 3,
    QNET_CORRECTION_SMALL = 4,
    QNET_CORRECTION_OTHER = 5,
};

// Writes the default thresholds; null is ignored.
void qnet_input_contract_params_init_defaults(QNetInputContractParams* params);

// The decision for a tick that ran on `used` when `confirmed` arrives; past is non-zero when the
// confirmed tick lies before the current tick. Hooks may be null; null params mean the defaults;
// a missing frame gives 0.
int32_t qnet_input_contract_stick_replace_decide(const QNetInputContractFrame* used,
                                                 const QNetInputContractFrame* confirmed, int past,
                                                 const QNetInputContractParams* params,
                                                 const QNetInputContractHooks* hooks);

// The confirmed stick lets go of the used one (false when a frame is missing).
bool qnet_input_contract_stick_replace_is_release(const QNetInputContractFrame* used,
                                                  const QNetInputContractFrame* confirmed,
                                                  const QNetInputContractParams* params);
// Both sticks point the same way as far as the game can tell.
bool qnet_input_contract_stick_same_analog_intent(int32_t ux, int32_t uy, int32_t cx, int32_t cy,
                                                  const QNetInputContractParams* params);
// Exactly one x axis dashes, or both dash in opposite directions.
bool qnet_input_contract_stick_dash_gate_disagree_x(int32_t ux, int32_t cx, const QNetInputContractParams* params);
// The correction changes what the game sees (true when a frame is missing).
bool qnet_input_contract_correction_is_significant(const QNetInputContractFrame* used,
                                                   const QNetInputContractFrame* confirmed, int flagged,
                                                   const QNetInputContractParams* params);
// Sorts a correction into a QNetCorrectionClass.
int32_t qnet_input_contract_classify_correction(const QNetInputContractFrame* used,
                                                const QNetInputContractFrame* confirmed,
                                                const QNetInputContractParams* params);
// Either axis beyond the centre dead zone and neither at the digital value.
bool qnet_input_contract_stick_looks_analog(int32_t x, int32_t y, const QNetInputContractParams* params);

}  // extern "C"
