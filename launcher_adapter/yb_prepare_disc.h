// The disc preparation hook: turns a dump with 2,448 bytes per sector into a playable MODE2/2352
// .cue/.bin pair by running the conversion script tools/prepare_disc.py, found in the nearest
// directory upward from the executable's that holds it (the tools root). The output goes to
// <tools root>/zelk/ under two fixed names. The launcher runs the hook on its background job
// thread; it blocks until the script ends.
//
// The script is run as python3 and, when that does not end with status 0, as python, each with an
// argument vector (never a shell), so the dump's path reaches it as one unchanged argument
// whatever quotes, blanks or shell characters it holds.
#pragma once

#include <cstddef>

#include "launcher/launcher_api_records.h"

// 1 with the playable image's path (absolute; a .cue given as its sibling .bin when that exists)
// in out_path; 0 with a reason in error (when error is usable) and out_path empty. A null or
// empty source, or no out buffer: 0 at once, nothing written.
int yb_prepare_disc(const char* source, char* out_path, size_t out_size, char* error, size_t error_size);

// Start-up's offer: when a tools root is found from argv0's directory, sets the record's
// prepare_disc hook and its label and help texts; otherwise leaves the three fields alone.
void yb_offer_prepare_disc(MirvekLauncherCGameInfo* info, const char* argv0);
