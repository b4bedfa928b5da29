/*
 * Replica information files: the numbered files of administration data kept in two directories
 * of a VOB's storage directory, one for the VOB space and one for the derived-object space.
 * The administration client writes its own data into the files that vob_rinfo_open_write
 * creates; these calls list, open, create and scrub them.
 *
 * Defaults for this header: `stg_pname` is the VOB's storage pathname; `space` one of the two
 * constants below (any other uuid prints "Unexpected error, remote info system called with
 * unknown data type "%s".\n" and fails).  File names are the decimal text of a 64-bit number
 * (seconds since 1970 for a file made here), read back from their leading digits (a name
 * without them reads as 0).  Messages go to standard error.
 */
#ifndef VOB_REPLICA_RINFO_H
#define VOB_REPLICA_RINFO_H

#include <stdint.h>
#include <stdio.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

/* The VOB space ("admin\vob_space") and the derived-object space ("admin\do_space"). */
QL_API extern const tbs_uuid_t VOB_RINFO_VOB_SPACE;
QL_API extern const tbs_uuid_t VOB_RINFO_DO_SPACE;

/*
 * The numbers of every entry of the space's directory but "." and "..", in directory order, as
 * a growable array allocated in `area` (capacity 5 at first, then doubled or raised to what is
 * needed): a header with the capacity, the element size 8 and the area lies directly before the
 * first element (four pointer-sized words: capacity, element size, area, reserved).  A heap
 * list is released by freeing its block, header included; one of another area is left to the
 * area.  A directory that does not exist gives 0 and an empty list.
 * Returns 0, or 1001 with *count 0 and *list NULL.
 */
QL_API tbs_status_t vob_rinfo_list(const char *stg_pname, const tbs_uuid_t *space,
                                   stg_area_t area, int32_t *count, uint64_t **list);

/* The file named `number` (0: the numerically greatest, the first read among equals), open
 * for binary reading; NULL when it is missing, not a regular file, or its path is longer than
 * 1023 bytes. */
QL_API FILE *vob_rinfo_open_read(const char *stg_pname, const tbs_uuid_t *space,
                                 uint64_t number);

/*
 * A new, empty file of the space, named by the current time and created exclusively (mode
 * 0644), open for binary writing: the stream is over the descriptor of that creation.  The
 * "admin" and space directories are made (mode 0744) when missing.  An existing name is tried
 * again one second later, 11 attempts in all.  VOB owner or privileged callers only.  NULL
 * after a message on failure.
 */
QL_API FILE *vob_rinfo_open_write(const char *stg_pname, const tbs_uuid_t *space);

/*
 * Deletes old files of the space: of those at least `days` days old, the VOB space keeps the
 * newest of each calendar month (local time), the derived-object space only the newest one.
 * Newer files are never touched; a deletion that fails is not reported.  VOB owner or
 * privileged callers only.  Returns 0 (also when the directory cannot be opened), or 1001.
 */
QL_API tbs_status_t vob_rinfo_scrub(const char *stg_pname, const tbs_uuid_t *space,
                                    int32_t days);

QL_END_DECLS

#endif
