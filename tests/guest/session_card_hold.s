# session_exit's card write, then VBlanks counted with no end in reach: the run goes on until
# the runtime is ended from outside (a signal, its window closed, the debug server's quit).
        .equ VBLANKS, 0x7FFFFFFF
        .include "session_exit.s"
