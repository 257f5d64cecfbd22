/*
 * Keeps one copy of the installed image sources, empty until set.
 */
#include "renderers/osd_sources.h"

namespace {
OsdSources s_sources{};
}

void renderer_set_osd_sources(const OsdSources* sources) { s_sources = sources ? *sources : OsdSources{}; }

const OsdSources& renderer_osd_sources(void) { return s_sources; }
