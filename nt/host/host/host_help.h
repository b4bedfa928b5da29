/*
 * nt/host help: WinHelpA without a help viewer.
 *
 * Linux has no Windows help system, so no help window is ever shown.  Each call is recorded as
 * one line "<file>\t<command>\t<data>" appended to <root>/winhelp.log (the file "-" when the
 * call names none), so that callers can see what they asked for.
 */
#ifndef NT_HOST_HOST_HELP_H
#define NT_HOST_HOST_HELP_H

#include <stdint.h>

#include "host/host.h"

#define HOST_HELP_CONTEXT 0x0001u
#define HOST_HELP_QUIT 0x0002u

/*
 * WinHelpA: records the call and returns 1.  host.conf's "winhelp.fail = <code>" (decimal or
 * 0x hex, not 0) makes every call fail: 0 with that code as the last error, nothing recorded.
 * A record that cannot be written fails with the Win32 code of its errno.
 */
HOST_API int host_winhelp(void *owner, const char *file, uint32_t command, uintptr_t data);

#endif
