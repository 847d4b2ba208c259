#pragma once

#include <csignal>

namespace base {

// Every signal whose default action ends the process and that a handler can catch, less the
// real-time ones, whose numbers (SIGRTMIN to SIGRTMAX) the C library tells only at run time.
inline constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
    SIGSEGV,   SIGPIPE, SIGALRM, SIGTERM,   SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
    SIGVTALRM, SIGPROF, SIGSYS,  SIGSTKFLT, SIGIO,   SIGPWR,
};

}  // namespace base
