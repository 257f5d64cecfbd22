// The launcher's mods page reads and edits the mod selection through this table only. Every read
// fills one fixed record from the selected version of a package (zero-filled first; a read that
// answers 0 leaves the record alone); every edit runs one package-store operation and then
// re-resolves the selection into the runtime's preview, so the page shows what an edit causes
// before anything is applied. The selection is saved only by a commit; installing and removing
// versions change the store on disk at once. The user pointer is null and ignored; texts are cut
// to their field's width; bool results are 1 or 0. Main thread only.
#pragma once

#include "launcher/launcher_mod_provider.h"

namespace KrovanethV4 {

// The one provider table; the same pointer for the whole process.
const MirvekLauncherCModProvider* mod_runtime_launcher_provider();

}  // namespace KrovanethV4
