/*
 * The location broker's client-list file: the broker remembers the client hosts of its
 * registry across restarts in a text file of "-field=value;" lines, one line per client after a
 * version line.  This module writes that file; the broker reads it back.
 *
 * Defaults for this header: calls return a tbs status (0, TBS_ST_EINVAL, or the status of
 * the system error of a failed file operation); texts are the active code page; pointer
 * arguments are non-NULL unless a call says otherwise.
 */
#ifndef BROKD_CLNT_LIST_H
#define BROKD_CLNT_LIST_H

#include <stdint.h>
#include <stdio.h>

#include "brokd/brokd_hostinfo.h"
#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* The client-list module's message table: "brokd_lib", "clnt_list", set 71. */
QL_API const imsg_msg_table_t *_clnt_list_brokd_msg_table_adr(void);

/* Writes the version line "-dbversion=1.0;" to stream. */
QL_API void clnt_list_write_header(FILE *stream);

/*
 * Writes one client line: "-address=<numeric address>;" (an IPv4-mapped IPv6 address as its
 * IPv4 address), then each present host-information text as "-<field>=<text>;" (hostname,
 * product, version, osname, osversion, machine, registry_host, region), "-registry=<date-time
 * token>;" when the registry access time is not 0, the known installation options, and the
 * line end.  A text holding ";", CR or LF is left out, and of the options text only the known
 * option words are written, so that no client can forge fields or lines of the file.
 */
QL_API void clnt_list_write_entry(FILE *stream, const clnt_entry_t *entry);

/*
 * Writes the whole file at path anew: the version line and one line per entry of
 * entries[0..count-1].  The lines go to a temporary file beside path, which is forced to disk
 * and renamed over path, so a failure leaves the earlier file whole.
 * Returns 0; TBS_ST_EINVAL for a NULL path or entries or a count of 0 (nothing written); or,
 * after the message that says what failed, the status of the system error.
 */
QL_API int clnt_list_write_file(const char *path, int count, const clnt_entry_t *entries);

QL_END_DECLS

#endif
