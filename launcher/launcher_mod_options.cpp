#include "launcher/launcher_mod_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include <imgui.h>

#include "launcher/launcher_mod_provider.h"

namespace {

// The number being typed in one integer field and the stored text it was taken from; a field
// keeps the user's number until the stored text changes under it.
struct ModIntegerEditState {
    int64_t value = 0;
    std::string source;
    bool fresh = true;
};

std::unordered_map<ImGuiID, ModIntegerEditState> s_int_edits;
// Only one text field is active at a time, so one buffer serves them all.
char s_text_edit[kModValueBytes];
ImGuiID s_text_owner = 0;

void copy_value(char* value, const char* text) { std::snprintf(value, kModValueBytes, "%s", text); }

void place_input(const MirvekLauncherCModOption& option) {
    ImGui::TextUnformatted(option.label);
    ImGui::SameLine(kModOptionColumn, 0);
    ImGui::SetNextItemWidth(kModOptionWidth);
}

bool draw_bool(const MirvekLauncherCModOption& option, char* value) {
    bool on = std::strcmp(value, "true") == 0;
    if (!ImGui::Checkbox(option.label, &on)) return false;
    copy_value(value, on ? "true" : "false");
    return true;
}

bool draw_choice(const MirvekLauncherCModOption& option, char* value, ModChoiceFetch fetch, const void* context) {
    place_input(option);
    std::string preview = value;
    MirvekLauncherCModChoice c;
    for (int32_t i = 0; fetch && i < option.choice_count; i++) {
        std::memset(&c, 0, sizeof c);
        if (!fetch(context, i, &c)) continue;
        if (std::strcmp(c.value, value) == 0) {
            preview = c.label[0] ? c.label : c.value;
            break;
        }
    }
    bool changed = false;
    if (ImGui::BeginCombo("##choice", preview.c_str())) {
        for (int32_t i = 0; fetch && i < option.choice_count; i++) {
            std::memset(&c, 0, sizeof c);
            if (!fetch(context, i, &c)) continue;
            const bool selected = std::strcmp(c.value, value) == 0;
            ImGui::PushID(i);
            if (ImGui::Selectable(c.label, selected)) {
                copy_value(value, c.value);
                changed = true;
            }
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return changed;
}

}  // namespace

int64_t mod_integer_parse(const char* text, int64_t min) {
    if (!text || !text[0]) return 0;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno == ERANGE || end == text || *end) return min;
    return v;
}

int64_t mod_integer_limit(int64_t value, int64_t min, int64_t max) {
    if (value > max) value = max;
    if (value < min) value = min;
    return value;
}

int64_t mod_integer_commit_value(int64_t value, int64_t min, int64_t max, int64_t step) {
    if (step < 1) step = 1;
    value = mod_integer_limit(value, min, max);
    // Onto the grid that starts at min; the difference is computed unsigned so that a range
    // spanning most of int64 cannot overflow.
    const uint64_t offset = uint64_t(value) - uint64_t(min);
    return int64_t(uint64_t(value) - offset % uint64_t(step));
}

bool draw_mod_integer_option(const MirvekLauncherCModOption& option, char* value) {
    place_input(option);
    const int64_t parsed = mod_integer_parse(option.value, option.min);
    ModIntegerEditState& state = s_int_edits[ImGui::GetID("##integer")];
    if (state.fresh || state.source != option.value) {
        state.value = mod_integer_limit(parsed, option.min, option.max);
        state.source = option.value;
        state.fresh = false;
    }
    const int64_t step = option.step < 1 ? 1 : option.step;
    // The number field and its two step buttons are drawn as separate items: the library's own
    // stepped field marks the grouped item edited while its text box is active and trips its
    // assertion on every typed digit.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float button = ImGui::GetFrameHeight();
    ImGui::SetNextItemWidth(std::max(1.0f, float(kModOptionWidth) - 2 * (button + style.ItemInnerSpacing.x)));
    ImGui::InputScalar("##integer", ImGuiDataType_S64, &state.value, nullptr, nullptr, nullptr, 0);
    const bool left_after_edit = ImGui::IsItemDeactivatedAfterEdit();
    int64_t delta = 0;
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    if (ImGui::Button("-", ImVec2(button, button))) delta = -step;
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    if (ImGui::Button("+", ImVec2(button, button))) delta = step;
    if (delta && __builtin_add_overflow(state.value, delta, &state.value))
        state.value = delta > 0 ? INT64_MAX : INT64_MIN;
    if (!left_after_edit && !delta) return false;
    state.value = mod_integer_commit_value(state.value, option.min, option.max, option.step);
    std::snprintf(value, kModValueBytes, "%lld", static_cast<long long>(state.value));
    state.source = value;
    return true;
}

bool draw_mod_text_option(const MirvekLauncherCModOption& option, char* value) {
    place_input(option);
    const ImGuiID id = ImGui::GetID("##text");
    // An idle field shows the stored value; the active field's text lives in the library's own
    // edit state and is written back into the buffer on every frame it stays active.
    if (s_text_owner != id) std::snprintf(s_text_edit, sizeof s_text_edit, "%s", option.value);
    ImGui::InputText("##text", s_text_edit, sizeof s_text_edit, 0);
    if (ImGui::IsItemActivated()) s_text_owner = id;
    bool changed = false;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        copy_value(value, s_text_edit);
        changed = true;
    }
    if (ImGui::IsItemDeactivated() && s_text_owner == id) s_text_owner = 0;
    return changed;
}

bool draw_mod_option_control(const MirvekLauncherCModOption& option, char* value, ModChoiceFetch fetch,
                             const void* context) {
    // One group, so that the caller's hover test covers the whole row.
    ImGui::BeginGroup();
    bool changed = false;
    switch (option.type) {
        case 0: changed = draw_bool(option, value); break;
        case 1: changed = draw_choice(option, value, fetch, context); break;
        case 3: changed = draw_mod_text_option(option, value); break;
        default: changed = draw_mod_integer_option(option, value); break;
    }
    ImGui::EndGroup();
    return changed;
}
