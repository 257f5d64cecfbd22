// For death tests of fatal stops: a fatal halt only records its reason (the run report that
// would show it is written elsewhere), so a child prints it at exit for the parent to match.
#pragma once

// Registers an exit handler that prints "reason: <text>" to stderr.
void fatal_reason_print_at_exit(void);
