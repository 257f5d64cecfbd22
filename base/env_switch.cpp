// The environment switch registry: the rows, the latches and the rules of each style.
//
// A latch holds the switch's value as it was at the first read: unread, unset, or set with a copy
// of its text. The copy is made once under a lock; afterwards readers only load the state. A row
// read at every use skips the latch and asks the environment each time.
#include "base/env_switch.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Rows expand from the same list that builds EnvSwitchId, so a row's position equals its id and
// lookups index the table directly. A new switch needs only its line in the list.
constexpr EnvSwitchRow kRows[] = {
#define PSX_ENV_SWITCH_ROW(name, style, when) {#name, EnvSwitchStyle::style, EnvSwitchRead::when},
    PSX_ENV_SWITCHES(PSX_ENV_SWITCH_ROW)
#undef PSX_ENV_SWITCH_ROW
};
static_assert(sizeof kRows / sizeof kRows[0] == ENV_SWITCH_COUNT);

// A latch moves from LATCH_UNREAD to one of the other two and stays there until the test entry
// resets it.
enum : int { LATCH_UNREAD = 0, LATCH_UNSET = 1, LATCH_SET = 2 };
enum : int64_t { ENV_TIME_SCALE_MAX = 100 };

struct Latch {
    std::atomic<int> state{LATCH_UNREAD};
    char text[ENV_SWITCH_TEXT_CAP];
};

struct Copy {
    // Points at the module's own variable, which the relatch writes through, so it must outlive
    // every relatch.
    int32_t* copy;
    int32_t undecided;
};

Latch s_latches[ENV_SWITCH_COUNT];
// One lock serves all latches; it is taken for a first read and by the relatch, not for a latch
// already read.
std::mutex s_latch_mutex;
// Filled during static initialisation, so constant-initialised storage only.
constinit Copy s_copies[ENV_SWITCH_COPY_CAP] = {};
constinit uint32_t s_copy_count = 0;

}  // namespace

const EnvSwitchRow& env_switch_row(EnvSwitchId id) { return kRows[size_t(id)]; }

// For a latched row the pointer leads into static storage and stays valid. For a row read at every
// use it is getenv's own pointer, which a later change to the environment may invalidate, so use
// or copy it promptly.
const char* env_text(EnvSwitchId id) {
    const EnvSwitchRow& row = env_switch_row(id);
    if (row.read == EnvSwitchRead::EveryRead) return std::getenv(row.name);
    Latch& latch = s_latches[size_t(id)];
    // Pairs with the release store below: a reader that sees LATCH_SET also sees the finished
    // text.
    int state = latch.state.load(std::memory_order_acquire);
    if (state == LATCH_UNREAD) {
        std::lock_guard<std::mutex> lock(s_latch_mutex);
        // Another thread may have filled the latch while this one waited for the lock, so the
        // state is checked again. Relaxed is enough because the mutex gives the ordering.
        state = latch.state.load(std::memory_order_relaxed);
        if (state == LATCH_UNREAD) {
            const char* value = std::getenv(row.name);
            if (value) {
                // A 300-character value keeps its first 255 characters; the last byte is reserved
                // for the terminator.
                std::strncpy(latch.text, value, sizeof latch.text - 1);
                latch.text[sizeof latch.text - 1] = '\0';
            }
            state = value ? LATCH_SET : LATCH_UNSET;
            // Stored last, after the text is complete, because readers skip the lock once the
            // state is no longer unread.
            latch.state.store(state, std::memory_order_release);
        }
    }
    return state == LATCH_SET ? latch.text : nullptr;
}

static bool switch_word_on(const char* value);

// Whether a switch's reading has been told already (once per process, or per relatch in tests).
static std::atomic<bool> s_reading_told[ENV_SWITCH_COUNT];

bool env_switch_on(EnvSwitchId id) {
    const char* value = env_text(id);
    const EnvSwitchRow& row = env_switch_row(id);
    const bool on = env_switch_value_is_on(value, row.style);
    std::atomic<bool>& told = s_reading_told[size_t(id)];
    // The plain load keeps repeated calls cheap, and the exchange lets just one thread go on to
    // print. An unset value does not use up the telling, but a set value does even when its note
    // is empty.
    if (value && !told.load(std::memory_order_relaxed) && !told.exchange(true)) {
        const std::string note = env_switch_reading_note(row.name, value, row.style);
        if (!note.empty()) std::fprintf(stderr, "%s", note.c_str());
    }
    return on;
}

// The '0' test looks at the first character alone, so "0x1" counts as off, while the words must
// match whole: "none" does not. Null and empty are not off.
bool env_value_means_off(const char* value) {
    if (value == nullptr) return false;
    if (value[0] == '0') return true;
    for (const char* word : {"off", "no", "false"})
        if (strcasecmp(value, word) == 0) return true;
    return false;
}

std::string env_switch_reading_note(const char* name, const char* value, EnvSwitchStyle style) {
    if (!name || !value) return "";
    const bool on = env_switch_value_is_on(value, style);
    char line[256];
    // Under these two styles a value starting with '0' is already off, so just the words off, no
    // and false get here.
    if (on && env_value_means_off(value) && (style == EnvSwitchStyle::SetNotZero || style == EnvSwitchStyle::OnUnlessZero)) {
        std::snprintf(line, sizeof line, "krovaneth: %s=%s reads as on; only a value starting with '0' turns it off\n",
                      name, value);
        return line;
    }
    if (!on && style == EnvSwitchStyle::OnIfOne && switch_word_on(value)) {
        std::snprintf(line, sizeof line, "krovaneth: %s=%s reads as off; only a value starting with '1' turns it on\n",
                      name, value);
        return line;
    }
    return "";
}

int64_t env_number(EnvSwitchId id, int64_t fallback) { return env_number_value(env_text(id), fallback); }

// Ignores the row's style: "0" counts as set here even where env_switch_on gives false.
bool env_switch_set(EnvSwitchId id) {
    const char* value = env_text(id);
    return value != nullptr && value[0] != '\0';
}

// The words people write for a switch that is on, in any letter case: a Number used as a flag
// (PSX_VSYNC) reads them as 1. Other text keeps reading as 0, "off" and "no" included.
static bool switch_word_on(const char* value) {
    static constexpr const char* kOn[] = {"yes", "on", "true"};
    if (value == nullptr) return false;
    for (const char* word : kOn)
        if (strcasecmp(value, word) == 0) return true;
    return false;
}

bool env_switch_value_is_on(const char* value, EnvSwitchStyle style) {
    switch (style) {
    case EnvSwitchStyle::SetNotZero:
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    case EnvSwitchStyle::OnUnlessZero:
        // An empty string has the terminator as its first character, not '0', so it reads as on
        // here but as off under SetNotZero.
        return value == nullptr || value[0] != '0';
    case EnvSwitchStyle::OnIfOne:
        return value != nullptr && value[0] == '1';
    // These styles have no on/off rule, so env_switch_on gives false for them whatever the value.
    case EnvSwitchStyle::Number:
    case EnvSwitchStyle::Text:
        break;
    }
    return false;
}

int64_t env_number_value(const char* value, int64_t fallback) {
    if (value == nullptr || value[0] == '\0') return fallback;
    if (switch_word_on(value)) return 1;
    // Parses the leading digits and ignores the rest: "12ms" gives 12 and "off" gives 0, not the
    // fallback. Out-of-range numbers saturate at the int64_t limits.
    return std::strtoll(value, nullptr, 10);
}

// The caller must initialise *out first, since a refusal leaves it alone and prints it as the
// value kept.
bool env_listed_number(EnvSwitchId id, const int64_t* allowed, size_t count, int64_t* out) {
    const char* text = env_text(id);
    if (text == nullptr || text[0] == '\0') return false;
    char* end = nullptr;
    // strtoll reports overflow through errno but never clears it, so an older error would
    // otherwise refuse a good value.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // Stricter than env_number: no digits at all, or trailing text as in "30fps", is refused.
    if (errno == 0 && end != text && *end == '\0')
        for (size_t i = 0; i < count; i++)
            if (allowed[i] == value) {
                *out = value;
                return true;
            }
    std::string listed;
    // For allowed values 1, 2 and 4 this builds "1, 2 or 4".
    for (size_t i = 0; i < count; i++)
        listed += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::to_string(allowed[i]);
    std::fprintf(stderr, "krovaneth: %s=%s refused: it must be %s; keeping %lld\n", env_switch_row(id).name, text,
                 listed.c_str(), (long long)*out);
    return false;
}

uint32_t env_time_limit_ms(uint32_t ms) {
    const int64_t scale = env_number(EnvSwitchId::PSX_TEST_TIME_SCALE, 1);
    if (scale <= 1 || scale > ENV_TIME_SCALE_MAX) return ms;
    // Widened before multiplying: 50,000,000 ms times 100 is 5,000,000,000, which exceeds 32 bits
    // and is capped at UINT32_MAX instead of wrapping to a short limit.
    const uint64_t scaled = uint64_t(ms) * uint64_t(scale);
    return scaled > UINT32_MAX ? UINT32_MAX : uint32_t(scaled);
}

EnvSwitchCopy::EnvSwitchCopy(int32_t* copy, int32_t undecided) {
    // Registrations beyond the cap are not recorded, so the relatch leaves those copies as they
    // are.
    if (s_copy_count < ENV_SWITCH_COPY_CAP) s_copies[s_copy_count++] = Copy{copy, undecided};
}

void env_switch_relatch_for_test(void) {
    std::lock_guard<std::mutex> lock(s_latch_mutex);
    // Resetting the state is enough; the old text stays in place until the next first read
    // replaces it.
    for (Latch& latch : s_latches) latch.state.store(LATCH_UNREAD, std::memory_order_release);
    for (std::atomic<bool>& told : s_reading_told) told.store(false);
    for (uint32_t i = 0; i < s_copy_count; i++) *s_copies[i].copy = s_copies[i].undecided;
}
