// The launcher's run loop. It owns the ImGui context for one launcher run: loads the screens'
// images and fonts, waits up to 16 ms for SDL's events and routes them (to ImGui, or to a key,
// hotkey, camera or pad capture, during which ImGui sees nothing), polls the gamepads and ties
// them to players, draws one frame of the page shell, runs the automation script's step and
// presents. It ends when a page sets the model's exit code or the window is asked to close; Play
// and relaunch write the final PS1 pad bindings first.
#include "launcher/launcher_imgui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include "audio_input/sdl_compat.h"
#include "base/env_switch.h"
#include "base/user_file.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_console_panels.h"
#include "launcher/launcher_controller_cards.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_fonts.h"
#include "launcher/launcher_gl.h"
#include "launcher/launcher_job.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

// An axis must pass 20000 of SDL's 32767, about 61 percent, before a capture takes it, so a
// slightly off-centre stick binds nothing. The pad numbers are SDL's game controller buttons: Back
// is 4, and the d-pad runs 11 to 14 as up, down, left, right.
enum : int {
    kEventWaitMs = 16,
    kAxisCapture = 20000,
    kCartCount = 5,
    kPadColorKeyTolerance = 24,
    kKeyEscape = 27,
    kPadBack = 4,
    kPadDpadFirst = 11,
    kPadDpadLast = 14,
};

// Refilled by launcher_input_poll on each pass of the loop; only the first g_pad_count entries are
// valid. The controller cards are given this same array, so it has to outlive the run.
static LauncherGamepadInfo g_pads[kLauncherPadSlots];
static int g_pad_count;
// Loaded and freed by this file; the pages get pointers to these variables. An id of 0 means no
// image.
static LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[kCartCount];
static LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
static const char* const kCartFiles[kCartCount] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga",
                                                   "cart_yellow.tga", "cart_green.tga"};
static LauncherFrameObserver s_frame_observer;
static void* s_frame_observer_user;


// Replaces the previous observer; null switches it off. The user pointer is handed back as it came
// and must stay valid while the observer is set.
void launcher_set_frame_observer(LauncherFrameObserver observer, void* user) {
    s_frame_observer = observer;
    s_frame_observer_user = user;
}

const char* launcher_backend_name(void) { return "Dear ImGui"; }

// Turns a path relative to the executable into a full one, with forward slashes throughout. Null
// counts as empty and yields the base folder alone.
std::string asset(const char* relative) {
    std::string rel = relative ? relative : "";
    for (char& c : rel)
        if (c == '\\') c = '/';
    // Paths such as "/x" and "C:/x" are already absolute and skip the base. The slashes were
    // converted first, so "C:\x" is recognised too.
    if (!rel.empty() && (rel[0] == '/' || (rel.size() >= 3 && rel[1] == ':' && rel[2] == '/'))) return rel;
    std::string base;
    // SDL allocates this string, so SDL_free must release it. If SDL has no base path, the
    // relative path is returned and resolves against the working directory.
    if (char* sdl_base = SDL_GetBasePath()) {
        base = sdl_base;
        SDL_free(sdl_base);
    }
    for (char& c : base)
        if (c == '\\') c = '/';
    if (!rel.empty() && !base.empty() && base.back() != '/') base += '/';
    return base + rel;
}

static LauncherTexture load_plain(const std::string& path) { return launcher_texture_load(path.c_str()); }

// Decides whether a pad picture needs its background keyed out, by peeking at the 18-byte TGA
// header before the real load.
LauncherTexture launcher_pad_texture_load(const char* path) {
    if (!path) return LauncherTexture{};
    unsigned char header[18];
    size_t got = 0;
    if (FILE* f = user_file_fopen(path)) {
        got = std::fread(header, 1, sizeof header, f);
        std::fclose(f);
    }
    // Byte 16 of a TGA header is the bits per pixel; 32 means the image has its own alpha channel,
    // which keying could damage. A missing or short file goes to the keyed loader, which returns
    // an empty texture if it cannot read it.
    if (got == sizeof header && header[16] == 32) return launcher_texture_load(path);
    return launcher_texture_load_colorkey(path, kPadColorKeyTolerance);
}

static std::string img(const char* name) { return asset((std::string("assets/img/") + name).c_str()); }

static void load_textures(const LauncherModel* m) {
    const LauncherSystemProfile* p = m->profile;
    // The game's box art goes through asset, so it may lie in any folder or be an absolute path;
    // the stock images all come from assets/img.
    const char* boxart = m->info.boxart_asset;
    g_boxart = load_plain(boxart && boxart[0] ? asset(boxart) : img("boxart.tga"));
    g_pad = launcher_pad_texture_load(img(p && p->pad_image && p->pad_image[0] ? p->pad_image : "pad.tga").c_str());
    if (p && p->pad_analog_image && p->pad_analog_image[0]) g_pad_analog = load_plain(img(p->pad_analog_image));
    if (p && p->pad_digital_image && p->pad_digital_image[0]) g_pad_digital = load_plain(img(p->pad_digital_image));
    // Null and empty differ here: a null brand_image takes the stock mark, an empty one means the
    // console shows no brand picture.
    if (!p || !p->brand_image)
        g_brand = load_plain(img("brand_mark.tga"));
    else if (p->brand_image[0])
        g_brand = load_plain(img(p->brand_image));
    // Without such ports the cartridge pictures are not loaded and their ids stay 0.
    if (m->info.tpak_ports > 0)
        for (int i = 0; i < kCartCount; i++) g_cart[i] = load_plain(img(kCartFiles[i]));
    g_verdict_ok = load_plain(img("verdict_ok.tga"));
    g_verdict_warn = load_plain(img("verdict_warn.tga"));
    g_verdict_bad = load_plain(img("verdict_bad.tga"));
    g_verdict_none = load_plain(img("verdict_none.tga"));
    g_memcard = load_plain(img("memcard.tga"));
}

// Needs the GL context still current. Each variable is reset as well, because
// launcher_texture_free clears the id but leaves width and height.
static void free_textures(void) {
    for (LauncherTexture* t : {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_wordmark, &g_verdict_ok,
                               &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard}) {
        launcher_texture_free(t);
        *t = LauncherTexture{};
    }
    for (LauncherTexture& t : g_cart) {
        launcher_texture_free(&t);
        t = LauncherTexture{};
    }
}

// Fonts and style from the theme; run before the first frame and on every change of display scale.
static void apply_scale(const LauncherTheme* th) {
    ImGuiIO& io = ImGui::GetIO();
    // This clears the atlas, so every ImFont pointer from before is dead afterwards. Call it only
    // between frames.
    launcher_fonts_add(io.Fonts, th->sizes[kThFontSize]);
    io.Fonts->Build();
    // The atlas on the GPU still holds the old glyphs; it is dropped and uploaded again from the
    // newly built one.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();

    // Starts from a fresh style instead of editing the live one, so repeated scale changes cannot
    // build on each other. Nothing takes effect until the assignment at the end.
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    style.WindowPadding = ImVec2(th->sizes[kThSpaceL], th->sizes[kThSpaceL]);
    style.WindowRounding = style.ChildRounding = th->sizes[kThRadiusL];
    style.ChildBorderSize = style.FrameBorderSize = 1;
    style.FramePadding = style.ItemSpacing = ImVec2(th->sizes[kThSpaceM], th->sizes[kThSpaceS]);
    style.FrameRounding = style.GrabRounding = th->sizes[kThRadiusS];
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = theme_colour(th, kThText);
    c[ImGuiCol_TextDisabled] = theme_colour(th, kThTextDim);
    c[ImGuiCol_WindowBg] = theme_colour(th, kThBg);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = theme_colour(th, kThPanel);
    c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = theme_colour(th, kThBorder);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = theme_colour(th, kThControl);
    for (ImGuiCol_ col : {ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_ScrollbarGrabHovered,
                          ImGuiCol_ButtonHovered, ImGuiCol_Header, ImGuiCol_HeaderHovered})
        c[col] = theme_colour(th, kThControlHover);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = theme_colour(th, kThAccent);
    c[ImGuiCol_NavHighlight] = theme_colour(th, kThFocus);
    ImGui::GetStyle() = style;
}

/* ---------------------------------------------------------------------------------------------
 * Event routing.
 * ------------------------------------------------------------------------------------------- */

static void cancel_all_captures(LauncherModel* m) {
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
}

// Return (or the keypad's Enter) presses the focused widget, as Space does: this ImGui gives Enter
// only to text fields. Set after the platform backend wrote the frame's navigation inputs; cleared
// again when the backend would not (gamepad navigation off).
static void enter_activates(ImGuiIO& io) {
    static bool s_set_by_enter;
    if (s_set_by_enter && !(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad)) io.NavInputs[ImGuiNavInput_Activate] = 0.0f;
    s_set_by_enter = false;
    // ImGui leaves a key it has no mapping for at -1, which must not be used as an index into
    // KeysDown.
    const int enter = io.KeyMap[ImGuiKey_Enter], keypad = io.KeyMap[ImGuiKey_KeyPadEnter];
    const bool down = (enter >= 0 && io.KeysDown[enter]) || (keypad >= 0 && io.KeysDown[keypad]);
    // While a text field has the keyboard, Enter belongs to it and must not also press a widget.
    if (down && !io.WantTextInput) {
        io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
        s_set_by_enter = true;
    }
}

static bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx"); }
// A shortcut capture runs with the ordinary capturing flag set too, so the routes below ask this
// first to choose where the input is stored.
static bool shortcut_capture(const LauncherModel* m) { return m->assist_capturing && m->info.offers_shortcuts; }
// A selected player outside the table counts as having no pad.
static int32_t bound_pad(const LauncherModel* m) {
    const int p = m->selected_player;
    return p >= 0 && p < int(MIRVEK_PLAYERS_MAX) ? m->player_pad_id[p] : kLauncherNoPad;
}
static bool key_escape(const SDL_Event& e) { return e.type == SDL_KEYDOWN && e.key.keysym.sym == kKeyEscape; }
// Relies on SDL numbering the eight modifier keys in one run, left Ctrl to right GUI. The event
// must already be known to be a key event.
static bool modifier_only(const SDL_Event& e) {
    return e.key.keysym.scancode >= SDL_SCANCODE_LCTRL && e.key.keysym.scancode <= SDL_SCANCODE_RGUI;
}

// When mapping all buttons in turn, a finished binding moves on to the next button; a single
// capture just ends.
static void end_or_advance(LauncherModel* m) {
    if (m->map_all)
        launcher_model_map_all_advance(m);
    else
        launcher_model_cancel_capture(m);
}

// The player is 1-based here. The store depends on the capture and on how many keys the profile
// allows per button; a profile that fits no branch stores nothing, yet the capture still ends.
static void bind_key(LauncherModel* m, int player, int32_t scancode) {
    const int slots = m->profile ? m->profile->key_slots_per_button : 0;
    if (shortcut_capture(m))
        launcher_model_set_captured_key(m, scancode);
    else if (slots >= 2 && is_psx(m))
        launcher_binds_set_button_slot(m, player, m->capture_button, m->capture_slot, scancode);
    else if (slots == 1)
        launcher_binds_set_button(m, player, m->capture_button, scancode);
    launcher_model_cancel_capture(m);
}

static void route_key_capture(LauncherModel* m, const SDL_Event& e, int player) {
    // Tested before binding, so Escape always cancels and can never be bound itself.
    if (key_escape(e)) return cancel_all_captures(m);
    // Gamepad captures into per-device field stores belong to consoles whose stores this host
    // does not carry; those profiles take keys only.
    // Mouse buttons bind only where the capture allows them, which no page of this host does yet:
    // they are ignored like any other non-key event.
    if (e.type == SDL_KEYDOWN) bind_key(m, player, e.key.keysym.scancode);
}

// A PS1 capture of index 0..3 (the directions) takes only its own d-pad button; any other index
// refuses the d-pad.
static bool psx_button_fits(int index, int button) {
    // For example, index 2 accepts only button 2 + 11 = 13, d-pad left, while index 5 accepts any
    // button outside 11 to 14.
    const bool dpad = button >= kPadDpadFirst && button <= kPadDpadLast;
    if (index >= 0 && index <= 3) return button == index + kPadDpadFirst;
    return !dpad;
}

static void route_pad_capture(LauncherModel* m, const SDL_Event& e, int player) {
    if (key_escape(e)) return cancel_all_captures(m);
    const bool button_down = e.type == SDL_CONTROLLERBUTTONDOWN;
    const bool axis = e.type == SDL_CONTROLLERAXISMOTION;
    // Shortcuts take input from any pad, whichever player it belongs to, and return before the
    // per-player rules below.
    if (shortcut_capture(m)) {
        int32_t code = -1;
        if (button_down) {
            // The button of this event is added by hand, so the mask is right even if the polled
            // state does not show it yet.
            const uint32_t mask = launcher_input_gamepad_button_mask(e.cbutton.which) | (1u << e.cbutton.button);
            // Two or more held buttons form a combination: A (bit 0) with Back (bit 4) is mask 17,
            // stored as 1017. A single button is stored as its number plus one, so A is 1. Back
            // alone is passed over, which leaves it free to start a combination.
            if (__builtin_popcount(mask) >= 2)
                code = 1000 + int32_t(mask);
            else if (e.cbutton.button != kPadBack)
                code = e.cbutton.button + 1;
        } else if (axis && std::abs(int(e.caxis.value)) >= kAxisCapture) {
            // Each axis gets two codes, negative then positive: axis 1 pushed negative is 102,
            // axis 5 pushed positive is 111.
            code = 100 + 2 * e.caxis.axis + (e.caxis.value > 0 ? 1 : 0);
        }
        if (code >= 0) {
            launcher_model_set_captured_pad(m, code);
            launcher_model_cancel_capture(m);
        }
        return;
    }
    if (!button_down && !axis && e.type != SDL_CONTROLLERBUTTONUP) return;
    // SDL_Event is a union, so the pad's id must be read from the member that matches the event
    // type.
    const int32_t which = button_down || e.type == SDL_CONTROLLERBUTTONUP ? e.cbutton.which : e.caxis.which;
    const bool psx = is_psx(m);
    // On the PS1 only the selected player's own pad may bind, and a player without a pad binds
    // nothing.
    if (psx && (bound_pad(m) == kLauncherNoPad || which != bound_pad(m))) return;
    // The input that made the last binding may still be held and would bind the next button as
    // well. Events are dropped until the pad is at rest, including the one that shows it.
    if (m->map_all_wait_release) {
        if (launcher_input_gamepad_at_rest(which)) m->map_all_wait_release = 0;
        return;
    }
    const int index = m->capture_button;
    if (button_down) {
        if (psx && !psx_button_fits(index, e.cbutton.button)) return;
        // Kind 1 stores a button and needs no direction; kind 2 below stores an axis with the sign
        // it was pushed in.
        launcher_binds_set_pad_button(m, player, index, 1, e.cbutton.button, 0);
        end_or_advance(m);
    } else if (axis && std::abs(int(e.caxis.value)) >= kAxisCapture) {
        // Indices 16 to 23 accept any axis. The others take only axes above 3, SDL's triggers, so
        // a nudged stick cannot bind to them.
        if (psx && !((index >= 16 && index <= 23) || e.caxis.axis > 3)) return;
        launcher_binds_set_pad_button(m, player, index, 2, e.caxis.axis, e.caxis.value > 0 ? 1 : -1);
        end_or_advance(m);
    }
}

static bool s_running;  // an ImGui context and its back ends exist

// Gives each event one destination, in this order: window close, ImGui when nothing captures, then
// the hotkey, camera, key and pad captures. It also works with no ImGui context, when events are
// simply not forwarded.
void launcher_route_event(LauncherPlatform* platform, LauncherModel* m, const SDL_Event* event) {
    if (!m || !event) return;
    const SDL_Event& e = *event;
    const bool key_cap = m->capturing && !m->capture_from_pad;
    const bool pad_cap = m->capturing && m->capture_from_pad;
    const bool any_cap = m->capturing || m->hk_capturing || m->camera_capturing;
    // The model counts players from 0, the binding functions from 1.
    const int player = m->selected_player + 1;
    // Handled ahead of the captures, so the window can be closed while one is waiting.
    if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
        if (platform) platform->quit = 1;
        if (!any_cap && s_running) ImGui_ImplSDL2_ProcessEvent(&e);
        return;
    }
    if (!any_cap) {
        if (s_running) ImGui_ImplSDL2_ProcessEvent(&e);
        return;
    }
    if (m->hk_capturing && !key_cap) {
        if (e.type != SDL_KEYDOWN) return;
        if (key_escape(e)) return cancel_all_captures(m);
        // A modifier alone does not finish a hotkey. For Ctrl+F5 the Ctrl press is skipped, then
        // F5 arrives with Ctrl in its mod field and both are stored.
        if (modifier_only(e)) return;
        launcher_binds_set_hotkey(m, m->hk_capture_index, e.key.keysym.sym, e.key.keysym.mod);
        launcher_model_cancel_hk_capture(m);
        return;
    }
    if (m->camera_capturing) {
        // Camera keys are stored by the consoles that have a camera, none of which this host
        // carries: the capture only ends.
        if (e.type == SDL_KEYDOWN) cancel_all_captures(m);
        return;
    }
    if (key_cap) return route_key_capture(m, e, player);
    if (pad_cap) return route_pad_capture(m, e, player);
}

// D-pad presses can reach SDL's state without a button event; a PS1 direction capture also reads
// the held mask each frame.
static void poll_pad_capture(LauncherModel* m) {
    if (!m->capturing || !m->capture_from_pad || shortcut_capture(m)) return;
    const int32_t pad = bound_pad(m);
    const bool has_pad = pad != kLauncherNoPad;
    // A pad that has come to rest may send no further event, so the release is also looked for
    // here on every frame.
    if (m->map_all_wait_release && has_pad && launcher_input_gamepad_at_rest(pad)) m->map_all_wait_release = 0;
    if (m->map_all_wait_release || !is_psx(m) || !has_pad) return;
    const int index = m->capture_button;
    if (index < 0 || index > 3) return;
    // Index 2 expects button 13, which is bit 0x2000 of the held mask.
    const int expect = index + kPadDpadFirst;
    if (!(launcher_input_gamepad_button_mask(pad) & (1u << expect))) return;
    launcher_binds_set_pad_button(m, m->selected_player + 1, index, 1, expect, 0);
    end_or_advance(m);
}

// Copies the polled pads into the form the binding functions take. The array must have room for
// kLauncherPadSlots entries.
static int connected_pads(LauncherConnectedPad* out) {
    for (int i = 0; i < g_pad_count; i++) {
        out[i].id = g_pads[i].id;
        std::snprintf(out[i].name, sizeof out[i].name, "%s", g_pads[i].name);
        std::snprintf(out[i].guid, sizeof out[i].guid, "%s", g_pads[i].guid);
    }
    return g_pad_count;
}

int launcher_force_scale_on(void) {
    const char* v = env_text(EnvSwitchId::ZOR_FORCE_SCALE);
    // Only a value above 1.0 counts; "1", an empty value and text that is no number leave it off.
    return v && v[0] && std::strtod(v, nullptr) > 1.0 ? 1 : 0;
}

int launcher_nav_always_on(void) { return env_switch_on(EnvSwitchId::ZOR_NAV_ALWAYS) ? 1 : 0; }

// Runs one launcher session and returns the model's exit code. The window and its GL context must
// exist already, and the theme must stay valid throughout, since g_th points to it.
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
    if (!platform || !model || !theme) return kLauncherQuit;
    launcher_boot_timing_mark("mvu:backend_run:begin");
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // Null names stop ImGui from writing its settings and log files into the working directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    const bool nav_always = launcher_nav_always_on();
    g_th = theme;
    ImGui_ImplSDL2_InitForOpenGL(platform->window, platform->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    // Set only now that both back ends exist, because launcher_route_event forwards to them on
    // this flag.
    s_running = true;
    launcher_boot_timing_mark("mvu:imgui_gl_ready");
    load_textures(model);
    launcher_shell_set_art(LauncherShellArt{&g_brand, &g_wordmark, &g_boxart, &g_verdict_ok, &g_verdict_warn,
                                            &g_verdict_bad, &g_verdict_none});
    launcher_controller_set_art(LauncherControllerArt{&g_pad, &g_pad_analog, &g_pad_digital, &g_memcard});
    launcher_console_set_art(g_cart);
    launcher_boot_timing_mark("mvu:textures_loaded");
    launcher_fonts_resolve();
    launcher_debug_init();
    const int64_t smoke_frames = env_number(EnvSwitchId::ZOR_SMOKE_FRAMES, 0);
    const bool force_scale = launcher_force_scale_on();

    // Zero differs from any real display scale, so the first pass builds the fonts before a frame
    // is drawn.
    float built_scale = 0;
    bool first_swap = true;
    int64_t frames = 0;
    LauncherConnectedPad pads[kLauncherPadSlots];
    while (model->exit_code == kLauncherRunning && !platform->quit) {
        // With a limit of 3, three frames are drawn and the fourth pass quits; 0 means no limit.
        if (smoke_frames > 0 && ++frames > smoke_frames) {
            model->exit_code = kLauncherQuit;
            break;
        }
        SDL_Event e;
        // Waiting keeps an idle launcher from spinning, while the timeout still gives pads and
        // jobs a regular turn. After the first event the whole queue is drained, so input does not
        // lag behind the frames.
        if (SDL_WaitEventTimeout(&e, kEventWaitMs)) {
            do launcher_route_event(platform, model, &e);
            while (SDL_PollEvent(&e));
        }
        // Comes before the comparison below, so a window moved to a display of another scale gets
        // its new fonts in this same frame.
        launcher_platform_refresh_metrics(platform);
        if (platform->display_scale != built_scale) {
            const bool first = built_scale == 0;
            apply_scale(theme);
            built_scale = platform->display_scale;
            if (first) launcher_boot_timing_mark("mvu:fonts_built");
        }
        g_pad_count = launcher_input_poll(g_pads, kLauncherPadSlots, model->info.offers_gyro);
        launcher_controller_set_pads(g_pads, g_pad_count);
        // The argument connected_pads(pads) fills the array before the callee runs, so the callee
        // sees this pass's pads.
        launcher_binds_sync_psx_pad_sources(model, pads, connected_pads(pads));
        poll_pad_capture(model);
        launcher_model_poll_prepare_disc(model);

        ImGui_ImplOpenGL3_NewFrame();
        // The flag is set before the SDL back end's NewFrame, which reads it when filling the
        // navigation inputs. During a capture a pad press must not move the focus or press a
        // widget as well.
        const bool capture = model->capturing || model->hk_capturing || model->camera_capturing;
        if (capture)
            io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        else
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        ImGui_ImplSDL2_NewFrame();
        enter_activates(io);
        // Overrides the sizes the SDL back end has just written, so it has to stand between that
        // call and ImGui::NewFrame.
        if (force_scale) {
            io.DisplaySize = ImVec2(float(platform->width), float(platform->height));
            io.DisplayFramebufferScale = ImVec2(platform->display_scale, platform->display_scale);
        }
        ImGui::NewFrame();
        // This ImGui has no "always show the navigation cursor" setting: keep it from hiding.
        if (nav_always) GImGui->NavDisableHighlight = false;
        draw_ui(model, theme, float(platform->width));
        ImGui::Render();
        // The observer sees the model after the pages have acted on this frame's input, before
        // anything reaches the screen.
        if (s_frame_observer) s_frame_observer(model, s_frame_observer_user);

        using namespace launcher_gl;
        const float* bg = theme->colors[kThBg];
        // The viewport is in real pixels, while the page layout uses the window's logical width.
        glViewport(0, 0, platform->pixel_width, platform->pixel_height);
        glClearColor(bg[0], bg[1], bg[2], bg[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

        // Must come before the swap, after which the contents of the back buffer are undefined.
        launcher_debug_step(platform, model);
        launcher_platform_present(platform);
        if (first_swap) launcher_boot_timing_mark("mvu:first_swap");
        first_swap = false;
    }
    launcher_input_shutdown();
    // The textures go while the GL context is still usable; the pages' art is then cleared so none
    // of them keeps a pointer to a freed image.
    free_textures();
    launcher_shell_set_art(LauncherShellArt{});
    launcher_controller_set_art(LauncherControllerArt{});
    launcher_console_set_art(nullptr);
    launcher_controller_set_pads(nullptr, 0);
    // Cleared before the back ends shut down, so a late event is not forwarded to them.
    s_running = false;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    g_th = nullptr;
    // Closing the window ends the loop without an exit code, which counts as quitting.
    if (model->exit_code == kLauncherRunning) model->exit_code = kLauncherQuit;
    // Polling has stopped, but g_pads still holds the last result, and the final bindings are made
    // from it. That is why g_pad_count is reset only afterwards.
    if (model->exit_code == kLauncherPlay || model->exit_code == kLauncherRelaunch)
        launcher_binds_prepare_psx_launch(model, pads, connected_pads(pads));
    g_pad_count = 0;
    return model->exit_code;
}
