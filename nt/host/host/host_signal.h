/*
 * nt/host signals: Windows has no SIGPIPE.  A write to a socket or pipe whose reader has gone
 * fails there with an error the caller handles; on Linux it raises SIGPIPE, whose default kills
 * the process, so one vanished peer of an RPC connection would end a client or a server.
 *
 * When winport is loaded, the host layer ignores SIGPIPE if the program left it at its default
 * (a program that installed its own disposition keeps it), so such writes fail with EPIPE as
 * they do on Windows.  An ignored signal stays ignored across exec, so the processes the host
 * layer starts get the default back before their program runs.
 */
#ifndef NT_HOST_HOST_SIGNAL_H
#define NT_HOST_HOST_SIGNAL_H

#include <signal.h>

#include "host/host.h"

/* True when the host layer set SIGPIPE to be ignored at load. */
HOST_API bool host_sigpipe_ignored();

/* In a forked child before exec: gives SIGPIPE its default back when the host layer had ignored
 * it.  Async-signal-safe. */
HOST_API void host_sigpipe_child_default();

/* Adds SIGPIPE to `set` when the host layer had ignored it, for posix_spawnattr_setsigdefault. */
HOST_API void host_sigpipe_add_default(sigset_t *set);

#endif
