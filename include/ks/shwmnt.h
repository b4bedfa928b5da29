/*
 * The export list of an NFS server: a client of the EXPORT procedure of the MOUNT protocol
 * (program 100005, version 1, procedure 5) with one module-wide client, as the prefix map uses
 * it to map a drive prefix on an NFS share to the server's path.
 *
 * Defaults for this header: failures are reported on standard error and give NULL.  Threads:
 * the module's client is process-wide and unguarded.
 */
#ifndef KS_SHWMNT_H
#define KS_SHWMNT_H

#include "ql/export.h"

QL_BEGIN_DECLS

#define SHWMNT_PROGRAM 100005
#define SHWMNT_VERSION 1
#define SHWMNT_EXPORT_PROC 5
#define SHWMNT_DIR_SIZE 1024   /* directory field: texts of at most 1023 bytes */
#define SHWMNT_GROUP_SIZE 256  /* group field: names of at most 255 bytes */
#define SHWMNT_TIMEOUT 25      /* seconds of the call */

typedef struct shwmnt_groupnode {
  char name[SHWMNT_GROUP_SIZE];
  struct shwmnt_groupnode *next;
} shwmnt_groupnode_t;

typedef struct shwmnt_exportnode {
  char directory[SHWMNT_DIR_SIZE];
  shwmnt_groupnode_t *groups;  /* NULL: exported to everyone */
  struct shwmnt_exportnode *next;
} shwmnt_exportnode_t;

/* Opens the module's client for the MOUNT program on server over TCP (replacing an open one);
 * 0, or -1 after "shwmnt_open_transport(): servername (nil)!" or the creation error behind
 * "SHWMNT". */
QL_API int shwmnt_open_transport(const char *server);
/* The export list of server: the first node, NULL for an empty list or on failure (after the
 * call error behind "ReturnExportList_V1"); a text longer than its field fails the call.  The
 * nodes are the caller's until shwmnt_free; the client stays open. */
QL_API shwmnt_exportnode_t *shwmnt_get(const char *server);
/* Frees a list of shwmnt_get (NULL allowed) and closes the module's client. */
QL_API void shwmnt_free(shwmnt_exportnode_t *list);

QL_END_DECLS

#endif
