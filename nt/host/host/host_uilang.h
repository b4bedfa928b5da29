/*
 * nt/host user-interface language: the language id of the current user and its abbreviated
 * name, as GetUserDefaultUILanguage and GetLocaleInfo(LOCALE_SABBREVLANGNAME) give them.
 *
 * The user's language is host.conf's "ui.language" (a language id) when it is set, else that
 * of the Linux locale variables (LC_ALL, LC_MESSAGES, LANG, the first that is set and not
 * empty); "C", "POSIX", none or an unknown language is US English.  host_uilang_abbrev needs
 * no memory; host_uilang_id needs it only for the setting, and without it the locale decides.
 */
#ifndef NT_HOST_HOST_UILANG_H
#define NT_HOST_HOST_UILANG_H

#include "host/host.h"

/* The current user's interface language id (primary language and sublanguage), e.g. 0x0409. */
HOST_API uint16_t host_uilang_id();
/* The three-letter abbreviated name of a language id ("ENU", "DEU", "JPN") in buf, terminated;
 * false with ERROR_INVALID_PARAMETER for an unknown id, ERROR_INSUFFICIENT_BUFFER when buf
 * holds fewer than 4 bytes. */
HOST_API bool host_uilang_abbrev(uint16_t langid, char *buf, size_t size);

#endif
