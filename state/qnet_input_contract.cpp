// Input correction contract. Every rule below compares the frame a tick ran on (U, "used") with
// the confirmed one (R) on buttons and the first two axes; dx and dy are the absolute differences
// of the signed axes and magnitudes are absolute values (0..128). The decision first settles
// identical frames and host overrides, then treats a tick that is not yet past (only releases and
// significant changes need a replay) apart from a past one (anything that could change what the
// game did is refused before the tolerances are consulted).
#include "state/qnet_input_contract.h"

#include <algorithm>

static const QNetInputContractParams kDefaults = {
    .release_threshold = 12,
    .flagged_threshold = 14,
    .tiny_tolerance = 3,
    .small_tolerance = 12,
    .centre_dead_zone = 12,
    .direction_min = 8,
    .spare_threshold = 14,
    .x_sign_min = 4,
    .large_delta = 40,
    .dash_threshold = 56,
    .digital_value = 85,
};

// The two fixed exceptions of flagged significance: a digital direction on one axis released to a
// small analog value, the other axis near the centre on both sides.
static constexpr int32_t kDigitalExceptionCross = 14;
static constexpr int32_t kDigitalExceptionAxis = 25;
// An unflagged correction from a near-centre stick may move R at most this far on either axis.
static constexpr int32_t kCentreCorrectionMax = 25;

void qnet_input_contract_params_init_defaults(QNetInputContractParams* params) {
    if (params) *params = kDefaults;
}

static const QNetInputContractParams& params_or_defaults(const QNetInputContractParams* params) {
    return params ? *params : kDefaults;
}

/* ---------------------------------------------------------------------------------------------
 * Axis tests
 * ------------------------------------------------------------------------------------------- */

static int32_t mag(int32_t v) { return v < 0 ? -v : v; }

static int32_t sign_of(int32_t v) { return (v > 0) - (v < 0); }

static bool both_within(int32_t x, int32_t y, int32_t limit) { return mag(x) <= limit && mag(y) <= limit; }

static bool centred(int32_t x, int32_t y, const QNetInputContractParams& p) {
    return both_within(x, y, p.centre_dead_zone);
}

static bool is_digital(int32_t v, const QNetInputContractParams& p) {
    int32_t d = p.digital_value;
    return d != 0 && (v == d || v == -d);
}

// A stick that can never count as the same analog gesture: U or R on a digital direction, or R
// centred (the digital half applies only with a digital value set).
static bool digital_or_released(const QNetInputContractFrame& u, const QNetInputContractFrame& r,
                                const QNetInputContractParams& p) {
    if (is_digital(u.stick_x, p) || is_digital(u.stick_y, p)) return true;
    if (centred(r.stick_x, r.stick_y, p)) return true;
    return is_digital(r.stick_x, p) || is_digital(r.stick_y, p);
}

static bool release_with(const QNetInputContractFrame& u, const QNetInputContractFrame& r, int32_t t) {
    if (both_within(u.stick_x, u.stick_y, t)) return false;
    if (both_within(r.stick_x, r.stick_y, t)) return true;
    int32_t u_max = std::max(mag(u.stick_x), mag(u.stick_y));
    int32_t r_max = std::max(mag(r.stick_x), mag(r.stick_y));
    return r_max + t < u_max;
}

static bool same_intent(int32_t ux, int32_t uy, int32_t rx, int32_t ry, const QNetInputContractParams& p) {
    if (centred(ux, uy, p)) return false;
    if (is_digital(ux, p) || is_digital(uy, p) || centred(rx, ry, p) || is_digital(rx, p) || is_digital(ry, p))
        return false;
    if (mag(ux) >= p.direction_min && mag(rx) >= p.direction_min && sign_of(ux) != sign_of(rx)) return false;
    if (mag(uy) < p.direction_min || mag(ry) < p.direction_min) return true;
    return sign_of(uy) == sign_of(ry);
}

static bool dash_disagree(int32_t ux, int32_t rx, const QNetInputContractParams& p) {
    if (p.dash_threshold <= 0) return false;
    bool u_dash = mag(ux) >= p.dash_threshold;
    bool r_dash = mag(rx) >= p.dash_threshold;
    if (u_dash != r_dash) return true;
    return u_dash && sign_of(ux) != sign_of(rx);
}

static bool significant(const QNetInputContractFrame& u, const QNetInputContractFrame& r, bool flagged,
                        const QNetInputContractParams& p) {
    if (u.buttons != r.buttons) return true;
    int32_t t = flagged ? p.flagged_threshold : p.release_threshold;
    if (flagged && p.digital_value != 0) {
        if (is_digital(u.stick_y, p) && !is_digital(r.stick_y, p) && mag(u.stick_x) <= kDigitalExceptionCross &&
            mag(r.stick_x) <= kDigitalExceptionCross && mag(r.stick_y) <= kDigitalExceptionAxis)
            return false;
        if (is_digital(u.stick_x, p) && !is_digital(r.stick_x, p) && mag(u.stick_y) <= kDigitalExceptionCross &&
            mag(r.stick_y) <= kDigitalExceptionCross && mag(r.stick_x) <= kDigitalExceptionAxis)
            return false;
    }
    if (both_within(u.stick_x, u.stick_y, t) &&
        !(both_within(r.stick_x, r.stick_y, t) && both_within(r.stick_x, r.stick_y, kCentreCorrectionMax)))
        return true;
    if (mag(u.stick_x) > p.x_sign_min && mag(r.stick_x) > p.x_sign_min && sign_of(u.stick_x) != sign_of(r.stick_x))
        return true;
    int32_t dx = mag(u.stick_x - r.stick_x), dy = mag(u.stick_y - r.stick_y);
    if (dx > p.large_delta || dy > p.large_delta) return true;
    if (t == 0) return dx != 0 || dy != 0;
    return std::max(dx, dy) > t;
}

static bool hook_says(int (*hook)(void*), const QNetInputContractHooks* hooks) {
    return hooks && hook && hook(hooks->context) != 0;
}

/* ---------------------------------------------------------------------------------------------
 * Entry points
 * ------------------------------------------------------------------------------------------- */

bool qnet_input_contract_stick_replace_is_release(const QNetInputContractFrame* used,
                                                  const QNetInputContractFrame* confirmed,
                                                  const QNetInputContractParams* params) {
    if (!used || !confirmed) return false;
    return release_with(*used, *confirmed, params_or_defaults(params).release_threshold);
}

bool qnet_input_contract_stick_same_analog_intent(int32_t ux, int32_t uy, int32_t cx, int32_t cy,
                                                  const QNetInputContractParams* params) {
    return same_intent(ux, uy, cx, cy, params_or_defaults(params));
}

bool qnet_input_contract_stick_dash_gate_disagree_x(int32_t ux, int32_t cx, const QNetInputContractParams* params) {
    return dash_disagree(ux, cx, params_or_defaults(params));
}

bool qnet_input_contract_correction_is_significant(const QNetInputContractFrame* used,
                                                   const QNetInputContractFrame* confirmed, int flagged,
                                                   const QNetInputContractParams* params) {
    if (!used || !confirmed) return true;
    return significant(*used, *confirmed, flagged != 0, params_or_defaults(params));
}

bool qnet_input_contract_stick_looks_analog(int32_t x, int32_t y, const QNetInputContractParams* params) {
    const QNetInputContractParams& p = params_or_defaults(params);
    if (centred(x, y, p)) return false;
    return !is_digital(x, p) && !is_digital(y, p);
}

// Both axis differences within the tiny tolerance (when it is set), else within the small one
// (when it is wider); answers which, or 0 for neither.
enum ToleranceFit { FIT_NONE, FIT_TINY, FIT_SMALL };

static ToleranceFit tolerance_fit(int32_t dx, int32_t dy, const QNetInputContractParams& p) {
    if (p.tiny_tolerance != 0 && dx <= p.tiny_tolerance && dy <= p.tiny_tolerance) return FIT_TINY;
    if (p.tiny_tolerance < p.small_tolerance && dx <= p.small_tolerance && dy <= p.small_tolerance) return FIT_SMALL;
    return FIT_NONE;
}

int32_t qnet_input_contract_classify_correction(const QNetInputContractFrame* used,
                                                const QNetInputContractFrame* confirmed,
                                                const QNetInputContractParams* params) {
    if (!used || !confirmed) return QNET_CORRECTION_BUTTONS;
    const QNetInputContractParams& p = params_or_defaults(params);
    const QNetInputContractFrame &u = *used, &r = *confirmed;
    if (u.buttons != r.buttons) return QNET_CORRECTION_BUTTONS;
    if (release_with(u, r, p.release_threshold)) return QNET_CORRECTION_RELEASE;
    if (both_within(u.stick_x, u.stick_y, p.flagged_threshold) && !both_within(r.stick_x, r.stick_y, p.flagged_threshold))
        return QNET_CORRECTION_PRESS;
    if (centred(u.stick_x, u.stick_y, p) || digital_or_released(u, r, p)) return QNET_CORRECTION_OTHER;
    if (!same_intent(u.stick_x, u.stick_y, r.stick_x, r.stick_y, p)) return QNET_CORRECTION_OTHER;
    int32_t dx = mag(u.stick_x - r.stick_x), dy = mag(u.stick_y - r.stick_y);
    switch (tolerance_fit(dx, dy, p)) {
    case FIT_TINY: return QNET_CORRECTION_TINY;
    case FIT_SMALL: return QNET_CORRECTION_SMALL;
    default: return QNET_CORRECTION_OTHER;
    }
}

int32_t qnet_input_contract_stick_replace_decide(const QNetInputContractFrame* used,
                                                 const QNetInputContractFrame* confirmed, int past,
                                                 const QNetInputContractParams* params,
                                                 const QNetInputContractHooks* hooks) {
    if (!used || !confirmed) return QNET_STICK_REPLACE_DENY;
    const QNetInputContractParams& p = params_or_defaults(params);
    const QNetInputContractFrame &u = *used, &r = *confirmed;

    if (u.tick == r.tick && u.buttons == r.buttons && u.stick_x == r.stick_x && u.stick_y == r.stick_y)
        return u.predicted && hook_says(hooks ? hooks->on_identical : nullptr, hooks) ? QNET_STICK_REPLACE_IDENTICAL_HOOK
                                                                                     : QNET_STICK_REPLACE_IDENTICAL;
    if (u.buttons == r.buttons && hook_says(hooks ? hooks->on_same_buttons : nullptr, hooks))
        return QNET_STICK_REPLACE_SAME_BUTTONS;

    if (!past) {
        if (release_with(u, r, p.release_threshold)) return QNET_STICK_REPLACE_DENY;
        if (hook_says(hooks ? hooks->on_current_tick : nullptr, hooks)) return QNET_STICK_REPLACE_CURRENT_HOOK;
        return significant(u, r, false, p) ? QNET_STICK_REPLACE_DENY : QNET_STICK_REPLACE_CURRENT_MINOR;
    }

    // A past tick: anything that could have changed what the game did goes to the rollback path.
    if (u.buttons != r.buttons || release_with(u, r, p.release_threshold)) return QNET_STICK_REPLACE_DENY;
    if (centred(u.stick_x, u.stick_y, p) || digital_or_released(u, r, p)) return QNET_STICK_REPLACE_DENY;
    if (!same_intent(u.stick_x, u.stick_y, r.stick_x, r.stick_y, p)) return QNET_STICK_REPLACE_DENY;
    if (dash_disagree(u.stick_x, r.stick_x, p)) return QNET_STICK_REPLACE_DENY;

    int32_t dx = mag(u.stick_x - r.stick_x), dy = mag(u.stick_y - r.stick_y);
    if (hooks) {
        if (hooks->on_small_delta && hooks->on_small_delta(hooks->context, dx, dy, p.tiny_tolerance, u.predicted))
            return QNET_STICK_REPLACE_SMALL_DELTA;
        if (hook_says(hooks->veto, hooks)) return QNET_STICK_REPLACE_DENY;
        if (u.predicted) {
            if (std::max(dx, dy) > p.small_tolerance) return QNET_STICK_REPLACE_DENY;
            return hook_says(hooks->hash_confirm_promote, hooks) ? QNET_STICK_REPLACE_HASH_CONFIRMED
                                                                 : QNET_STICK_REPLACE_DENY;
        }
    } else if (u.predicted) {
        return QNET_STICK_REPLACE_DENY;
    }
    switch (tolerance_fit(dx, dy, p)) {
    case FIT_TINY: return QNET_STICK_REPLACE_TINY;
    case FIT_SMALL: return QNET_STICK_REPLACE_SMALL;
    default: return QNET_STICK_REPLACE_DENY;
    }
}
