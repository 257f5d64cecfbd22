/*
 * Routes the scheduler binding's questions to one scripted layer object. The table's lambdas read
 * through a file-wide pointer at each call, so fields changed after install() show in the next
 * answer.
 */
#include "tests/support/fake_rb_layer.h"

#include "state/np_sched.h"

namespace {

FakeRbLayer* g_layer = nullptr;

}  // namespace

void FakeRbLayer::install() {
    g_layer = this;
    NpSchedLayer table{
        [] { return g_layer->rtt_ms; },
        [] { return g_layer->active; },
        [] { return g_layer->tip_holding; },
        [] { return g_layer->lockstep_no_invent; },
        [] { return g_layer->media; },
        [] { return g_layer->desync_hold; },
        [] { return g_layer->heal_sticky; },
        [] { return g_layer->settle; },
        [] { return g_layer->boot_dig0_gate(); },
        [] { return g_layer->episodes; },
        [] { return g_layer->replay_ticks; },
    };
    np_sched_set_layer_for_test(&table);
}

void FakeRbLayer::uninstall() {
    // The table goes first, as its lambdas dereference g_layer without a null check.
    np_sched_set_layer_for_test(nullptr);
    g_layer = nullptr;
}
