/*
 * nt/host console output: whether a descriptor is a console, and the console's text attributes.
 *
 * A terminal is a console.  The text attributes are the Windows console's colour and intensity
 * bits; of them only FOREGROUND_INTENSITY shows, as bold (the SGR sequences "ESC[1m" and
 * "ESC[22m" written to the terminal).  The attributes are process-wide, as the console's are.
 */
#ifndef NT_HOST_HOST_CONOUT_H
#define NT_HOST_HOST_CONOUT_H

#include "host/host.h"

/* Console text attribute bits. */
enum : uint16_t {
  HOST_FOREGROUND_BLUE = 0x0001,
  HOST_FOREGROUND_GREEN = 0x0002,
  HOST_FOREGROUND_RED = 0x0004,
  HOST_FOREGROUND_INTENSITY = 0x0008,
  HOST_CONSOLE_DEFAULT_ATTRIBUTES = 0x0007
};

/* True when the descriptor is a console (GetConsoleMode succeeds). */
HOST_API bool host_conout_is_console(int fd);
/* The current text attributes of the console behind fd (GetConsoleScreenBufferInfo); false with
 * ERROR_INVALID_HANDLE when fd is no console. */
HOST_API bool host_conout_get_attributes(int fd, uint16_t *attributes);
/* SetConsoleTextAttribute: makes `attributes` current and writes the change of intensity to the
 * terminal; false with ERROR_INVALID_HANDLE when fd is no console, or with the write's error. */
HOST_API bool host_conout_set_attributes(int fd, uint16_t attributes);

#endif
