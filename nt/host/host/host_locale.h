/*
 * nt/host locales: what GetLocaleInfo gives for a language id, for the few texts the system
 * asks: the ISO 639 language name, the ISO 3166 country name and the abbreviated language name.
 *
 * The languages are those of the interface-language table (host_uilang.h) and their neutral
 * forms (sublanguage 0).  No call needs memory.
 */
#ifndef NT_HOST_HOST_LOCALE_H
#define NT_HOST_HOST_LOCALE_H

#include <stdint.h>

#include "host/host.h"

/* What host_get_locale_info gives. */
enum : uint32_t {
  HOST_LOCALE_SABBREVLANGNAME = 0x0003,  /* "ENU", as host_uilang_abbrev */
  HOST_LOCALE_SISO639LANGNAME = 0x0059,  /* "en" */
  HOST_LOCALE_SISO3166CTRYNAME = 0x005A  /* "US"; a neutral language has none */
};

/* GetLocaleInfo: the text `what` of language `langid` in buf, terminated.  Returns the
 * characters written with the terminator; 0 with ERROR_INVALID_PARAMETER for a language or a
 * text the system does not have, ERROR_INSUFFICIENT_BUFFER when it does not fit. */
HOST_API int host_get_locale_info(uint16_t langid, uint32_t what, char *buf, int size);

#endif
