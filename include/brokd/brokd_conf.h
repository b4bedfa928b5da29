/*
 * The location broker's server configuration file: each line names a server the broker starts
 * on demand (RPC program, versions, protocols, identity, kind, control parameters, program and
 * arguments).  This module reads the file into a list of server entries; the broker
 * owns the records afterwards.
 *
 * Defaults for this header: calls return a tbs status; texts are the active code page; paths
 * are Windows path texts; pointer arguments are non-NULL unless a call says otherwise.
 */
#ifndef BROKD_BROKD_CONF_H
#define BROKD_BROKD_CONF_H

#include <stdint.h>

#include "ks/llist.h"
#include "ql/export.h"

QL_BEGIN_DECLS

#define BROKD_CONF_LINE_MAX 511   /* characters of a line, without its line end */
#define BROKD_CONF_VERSIONS 5
#define BROKD_CONF_ARGS 9         /* arguments after the program */
#define BROKD_CONF_PROTOCOLS 16
#define BROKD_CONF_ID_MAX 60002   /* highest user or group id */

/* Server kinds, in the order of their words. */
enum {
  BROKD_KIND_UNSHARED = 0,
  BROKD_KIND_REUSABLE = 1,
  BROKD_KIND_SHARED = 2,
  BROKD_KIND_SCHEDULE = 3,
  BROKD_KIND_ALWAYS = 4
};

/* Protocols of a server entry. */
enum { BROKD_CONF_UDP = 1, BROKD_CONF_TCP = 2 };

/* One server line: one heap record with its own copies of the program path and the
 * arguments, linked into the caller's list through `link` (whose value is the record). */
typedef struct brokd_server_spec {
  llist_d_t link;
  uint32_t program;
  uint32_t versions[BROKD_CONF_VERSIONS];   /* unused ones 0 */
  char *path;                               /* the program, ".exe" appended when it had no "." */
  char *argv[BROKD_CONF_ARGS + 1];          /* terminated by a NULL slot */
  uint32_t uid;
  uint32_t gid;
  int32_t kind;                             /* BROKD_KIND_* */
  uint32_t control_first;                   /* the first control parameter */
  uint32_t control[2];                      /* the second and third */
  int32_t protocol_count;
  int32_t protocols[BROKD_CONF_PROTOCOLS];  /* BROKD_CONF_UDP or BROKD_CONF_TCP */
  int32_t generic;                          /* 1 for the generic-service program */
  int32_t state[3];                         /* the broker's own: 0 when read */
  int32_t state_ready;                      /* the broker's own: 1 when read */
} brokd_server_spec_t;

/*
 * Reads the configuration file at path and appends one record per server line to the
 * list of `sentinel` (a sentinel that was never linked is made an empty list first).  Every
 * syntax error is printed with the path and the line number, and ends the reading; the records
 * of earlier lines stay in the list.
 * Returns 0; 1001 (TBS_ST_ERROR) for a NULL path, a read error, a line too long, a missing
 * word, an unknown protocol or server kind, bad control parameters or too many arguments; 1002
 * for a program number, version, user or group id that is not a number, or an id above
 * BROKD_CONF_ID_MAX; TBS_ST_ENOENT (1052), without a message, when the file cannot be opened;
 * TBS_ST_ENOMEM (1062) when a record cannot be had.
 */
QL_API int brokd_conf_read(const char *path, llist_d_t *sentinel);

/* Unlinks and frees every record of the list of `sentinel`, its texts included. */
QL_API void brokd_conf_free_list(llist_d_t *sentinel);

QL_END_DECLS

#endif
