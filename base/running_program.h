// Where the running program lives, for the folders it trusts (the mods store, translation tables,
// the derived-disc decoder) and for starting itself again. Both come from the kernel's own record
// of the executable, never from the working folder, argv[0] or an inherited variable alone: a
// program started through PATH, or with APPIMAGE left over from another program, must not take
// its mods, tables or decoder from wherever the user happens to stand.
//
// An AppImage runs its executable from a read-only mount of the image ($APPDIR) while the files a
// user adds sit beside the image file ($APPIMAGE). So APPIMAGE counts only while the running
// executable lies inside $APPDIR and $APPDIR is a FUSE mount made for that image (its entry in
// /proc/self/mountinfo names the image's file).
#pragma once

#include <string>

// The running executable's real path ("/proc/self/exe" resolved), or empty when unknown.
std::string running_program_path();
// The real folder of the path the program was started as (argv[0], a link's own folder rather
// than its target's), resolved once as the program starts: a relative argv[0] read later would
// be taken from wherever the working folder has moved since. Empty for a bare name found through
// PATH, or when it could not be resolved.
std::string running_program_started_folder();
// $APPIMAGE when the running program was started from that image (above), else empty.
std::string running_appimage();
