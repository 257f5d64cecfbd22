// The controls a mod option is edited with on the Mods view: a check box, a list of choices, a
// whole number with step buttons and a line of text, chosen by the option's kind. Each edits a
// copy of the option's value text and answers whether the user produced a new value; the page
// then hands that text to the mod provider. Values travel as text both ways: "true"/"false",
// a choice's value, decimal digits. Needs an ImGui frame; main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct MirvekLauncherCModOption;
struct MirvekLauncherCModChoice;

enum : int32_t {
    kModValueBytes = 128,     // the value buffer every control edits
    kModOptionColumn = 260,   // where the input of a labelled control starts
    kModOptionWidth = 230,
};

// Fetches choice index of the option being drawn into a zeroed record; 0 when there is none.
using ModChoiceFetch = int (*)(const void* context, int32_t index, MirvekLauncherCModChoice* out);

// The control of the option's kind (0 boolean, 1 choice, 3 text, any other integer), drawn in the
// caller's id scope of the option. value holds the option's value on entry (kModValueBytes) and
// the new value when true is returned. fetch may be null: no choices.
bool draw_mod_option_control(const MirvekLauncherCModOption& option, char* value, ModChoiceFetch fetch,
                             const void* context);
bool draw_mod_integer_option(const MirvekLauncherCModOption& option, char* value);
bool draw_mod_text_option(const MirvekLauncherCModOption& option, char* value);

// The integer rules on their own: the stored text as a number (min for text that is not a whole
// number, 0 for an empty text), the number shown for it, and the number a commit stores.
int64_t mod_integer_parse(const char* text, int64_t min);
int64_t mod_integer_limit(int64_t value, int64_t min, int64_t max);
int64_t mod_integer_commit_value(int64_t value, int64_t min, int64_t max, int64_t step);
