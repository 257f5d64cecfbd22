// Overlay worker. No capture store, shard loader or toolchain exists yet, so there is nothing to
// prepare and the worker ends at once.
#include "codecache/overlay_worker.h"

void overlay_worker_run(const OverlayWorkerInputs&) {}
