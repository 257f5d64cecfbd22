// Hand-edited forms of settings.toml and of game.toml's [controller] header, shared by the
// editor's table test and the launcher's window test. Each settings form sets the renderer to
// "opengl" in some way TOML allows, keeps a comment and a key of the user's own, and names what the
// launcher's writer must make of it once the renderer is "vulkan": the whole text it leaves, or
// nullptr when the form cannot be edited faithfully and the file must stay as it is.
#pragma once

struct SettingsForm {
    const char* name;
    const char* before;
    const char* after;  // nullptr: left as it is, with a line
};

inline constexpr SettingsForm kSettingsForms[] = {
    {"plain", "# mine\n[video]\nrenderer = \"opengl\"\nmine = 1\n\n[audio]\n",
     "# mine\n[video]\nrenderer = \"vulkan\"\nmine = 1\n\n[audio]\n"},
    {"end-of-line comment on an owned line", "[video]\nrenderer = \"opengl\" # chosen by hand\n[audio]\n",
     "[video]\nrenderer = \"vulkan\" # chosen by hand\n[audio]\n"},
    {"quoted key", "[video]\n\"renderer\" = \"opengl\" # q\n\"my key\" = 2\n[audio]\n",
     "[video]\n\"renderer\" = \"vulkan\" # q\n\"my key\" = 2\n[audio]\n"},
    {"literal key and value", "[video]\n'renderer' = 'opengl'\n[audio]\n", "[video]\n'renderer' = \"vulkan\"\n[audio]\n"},
    {"dotted keys at the top", "# top\nvideo.renderer = \"opengl\"\nvideo.mine = 1\n[audio]\n",
     "# top\nvideo.renderer = \"vulkan\"\nvideo.mine = 1\n[audio]\n"},
    {"dotted key with blanks", "video . renderer = \"opengl\"\naudio . mine = 3\n",
     "video . renderer = \"vulkan\"\naudio . mine = 3\n"},
    {"inline table", "video = { renderer = \"opengl\", mine = 1 } # inline\naudio = {}\n",
     "video = { renderer = \"vulkan\", mine = 1 } # inline\naudio = {}\n"},
    {"quoted header", "[\"video\"]\nrenderer = \"opengl\"\n['audio']\n", "[\"video\"]\nrenderer = \"vulkan\"\n['audio']\n"},
    {"header with spaces", "[ video ]  # spaced\nrenderer = \"opengl\"\n[ audio ]\n",
     "[ video ]  # spaced\nrenderer = \"vulkan\"\n[ audio ]\n"},
    {"header with tabs", "\t[\tvideo\t]\n\trenderer\t=\t\"opengl\"\t# tabbed\n[audio]\n",
     "\t[\tvideo\t]\n\trenderer\t=\t\"vulkan\"\t# tabbed\n[audio]\n"},
    {"byte-order mark before the first header", "\xEF\xBB\xBF[video]\nrenderer = \"opengl\"\n[audio]\n",
     "\xEF\xBB\xBF[video]\nrenderer = \"vulkan\"\n[audio]\n"},
    {"byte-order mark before a comment", "\xEF\xBB\xBF# mine\nvideo.renderer = \"opengl\"\n[audio]\n",
     "\xEF\xBB\xBF# mine\nvideo.renderer = \"vulkan\"\n[audio]\n"},
    {"CRLF", "# mine\r\n[video]\r\nrenderer = \"opengl\"\r\n\r\n[audio]\r\nmine = 1\r\n",
     "# mine\r\n[video]\r\nrenderer = \"vulkan\"\r\n\r\n[audio]\r\nmine = 1\r\n"},
    {"multi-line basic string holding a header", "[video]\nnote = \"\"\"\n[audio]\nrenderer = \"x\"\n\"\"\"\nrenderer = \"opengl\"\n[audio]\n",
     "[video]\nnote = \"\"\"\n[audio]\nrenderer = \"x\"\n\"\"\"\nrenderer = \"vulkan\"\n[audio]\n"},
    {"multi-line literal string", "[video]\nrenderer = \"opengl\"\nnote = '''\n[video]\n'''\n[audio]\n",
     "[video]\nrenderer = \"vulkan\"\nnote = '''\n[video]\n'''\n[audio]\n"},
    {"arrays of tables", "[[mods]]\nname = \"a\"\n[[mods]]\nname = \"b\"\n[video]\nrenderer = \"opengl\"\n[audio]\n",
     "[[mods]]\nname = \"a\"\n[[mods]]\nname = \"b\"\n[video]\nrenderer = \"vulkan\"\n[audio]\n"},
    {"sub-table before its table", "[video.extra]\nx = 1\n[video]\nrenderer = \"opengl\"\n[audio]\n",
     "[video.extra]\nx = 1\n[video]\nrenderer = \"vulkan\"\n[audio]\n"},
    {"owned key added before a sub-table", "[video]\nmine = 1\n# shaders\n[[video.shaders]]\nname = \"crt\"\n[audio]\n",
     "[video]\nmine = 1\nrenderer          = \"vulkan\"\n# shaders\n[[video.shaders]]\nname = \"crt\"\n[audio]\n"},
    {"owned key added to an inline table", "video = { mine = 1 }\naudio = {}\n",
     "video = { mine = 1, renderer = \"vulkan\" }\naudio = {}\n"},
    {"owned key added to dotted keys", "video.mine = 1\n[audio]\n", "video.mine = 1\nvideo.renderer = \"vulkan\"\n[audio]\n"},
    {"tables missing, no final line feed", "# only a comment", "# only a comment\n\n[video]\nrenderer          = \"vulkan\"\n\n[audio]\n"},
    {"owned key given as a table", "[video.renderer]\nname = \"opengl\"\n[audio]\n", nullptr},
    {"array of tables by an owned table's name", "[[video]]\nrenderer = \"opengl\"\n[audio]\n", nullptr},
};

// game.toml's [controller] in the header forms above; the launcher sets multitap_analog. No form
// holds [game], so that a test may put a game's own tables after any of them.
struct GameForm {
    const char* name;
    const char* before;
    const char* after;  // nullptr: left as it is, with a line
};

inline constexpr GameForm kGameForms[] = {
    {"plain header", "[controller]\nlock_mode = true\n", "[controller]\nlock_mode = true\nmultitap_analog = true\n"},
    {"header with spaces", "[ controller ] # pads\nmultitap_analog = false # was\n",
     "[ controller ] # pads\nmultitap_analog = true # was\n"},
    {"quoted header", "[\"controller\"]\nlock_mode = true\n[video]\n",
     "[\"controller\"]\nlock_mode = true\nmultitap_analog = true\n[video]\n"},
    {"literal quoted header", "['controller']\n", "['controller']\nmultitap_analog = true\n"},
    {"header with tabs", "[\tcontroller\t]\n\tlock_mode = true\n", "[\tcontroller\t]\n\tlock_mode = true\n\tmultitap_analog = true\n"},
    {"byte-order mark", "\xEF\xBB\xBF[controller]\nmultitap_analog = false\n", "\xEF\xBB\xBF[controller]\nmultitap_analog = true\n"},
    {"CRLF", "[controller]\r\nlock_mode = true\r\n", "[controller]\r\nlock_mode = true\r\nmultitap_analog = true\r\n"},
    {"inline table", "controller = { lock_mode = true }\n", "controller = { lock_mode = true, multitap_analog = true }\n"},
    {"dotted keys", "controller.lock_mode = true\n[video]\n", "controller.lock_mode = true\ncontroller.multitap_analog = true\n[video]\n"},
    {"sub-table only", "[controller.pads]\nx = 1\n", "[controller.pads]\nx = 1\n\n[controller]\nmultitap_analog = true\n"},
    {"no table, no final line feed", "[video]\nx = 1", "[video]\nx = 1\n\n[controller]\nmultitap_analog = true\n"},
    {"array of tables by that name", "[[controller]]\nlock_mode = true\n", nullptr},
};
