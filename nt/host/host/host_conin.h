/*
 * nt/host console input: keys read one at a time without echo (_getch).
 *
 * The console is standard input when it is a terminal: between host_conin_begin and
 * host_conin_end it reads without echo and without line editing, so nothing typed in between
 * shows.  When standard input is no terminal its bytes are read as they come, so redirected
 * input works the same.  One reader at a time.
 */
#ifndef NT_HOST_HOST_CONIN_H
#define NT_HOST_HOST_CONIN_H

#include "host/host.h"

/* A no-echo reading session; NULL only when memory runs out. */
typedef struct host_conin_s *host_conin_t;

/* Starts reading keys without echo. */
HOST_API host_conin_t host_conin_begin();
/* The next key: Enter is '\r' or '\n', Backspace and Delete are '\b'; -1 at the end of input. */
HOST_API int host_conin_getch(host_conin_t in);
/* Gives the terminal back its echo and line editing, and frees the session. */
HOST_API void host_conin_end(host_conin_t in);

#endif
