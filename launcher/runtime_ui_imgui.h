// The settings overlay drawn as a Dear ImGui window (mirvek_runtime_ui_render_imgui): its size and
// metrics follow the display size and the touch flag, and these two functions answer what they
// will be without drawing, for hosts and tests.
#pragma once

#include <cstddef>

struct MirvekRuntimeUi;
struct MirvekRuntimeUiItem;

struct RuntimeUiImguiMetrics {
    float window_w, window_h;
    float padding, spacing, row_h;
    float child_rounding, window_rounding;
    float scale;              // 1 in the ordinary layout; the touch factor k otherwise
    float two_column_min;     // 640 ordinary, 900 touch
    bool two_columns;
};

// The window for a display of width x height.
RuntimeUiImguiMetrics runtime_ui_imgui_metrics(float width, float height, bool touch);
// The value column of an item row ("OPEN", "On", a choice label, "1.50x", "Unavailable", ...).
void runtime_ui_imgui_value_text(const MirvekRuntimeUi* ui, const MirvekRuntimeUiItem* item, char* out, size_t size);
