/*
 * Holds the pointer to the hook table in force, which starts at functions that do nothing, so
 * callers can call through it without a check.
 */
#include "state/state_frontend_hooks.h"

static void no_notify(int, int, int) {}
static void no_reset(void) {}
static void no_toast(const char*, int) {}
static int no_snap_loaded(void) { return 0; }

static const StateFrontendHookTable kNeutral = {no_notify, no_reset, no_toast, no_reset, no_snap_loaded};

const StateFrontendHookTable* g_state_frontend_hooks = &kNeutral;

void state_frontend_hooks_install(const StateFrontendHookTable* table) {
    g_state_frontend_hooks = table ? table : &kNeutral;
}
