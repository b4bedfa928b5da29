/*
 * Names of new objects and the eclipse of global types: the check of a wanted name (its form,
 * a clash with an object of the same kind, a free name made from it), and whether a type
 * definition would eclipse a global definition above its VOB or be eclipsed by local ones
 * below it.
 *
 * Defaults for this header: calls return a tbs status and check the VOB handle first
 * ("vob/session/map.h": TBS_ST_ERROR); messages come from the vob/utl table, errors as kind 6
 * and their continuation lines as kind 7 (both on standard error).  A lookup that finds
 * nothing is an answer here, never a failure of the caller's transaction.
 * Threads: the bound thread.
 */
#ifndef VOB_SESSION_UTL_NAME_H
#define VOB_SESSION_UTL_NAME_H

#include <stddef.h>
#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Longest object name. */
#define UTL_NAME_MAX 255
/* Longest name-conflict separator (QLASE_NAME_SEP). */
#define UTL_NAME_SEP_MAX 15

/* Check flags of utl_check_obj_name. */
enum { UTL_CHECK_NAME_CHARS = 0x1 };

/* Eclipse flags. */
enum {
  UTL_ECLIPSE_GLOBAL = 0x02,         /* a global definition above the reference VOB */
  UTL_ECLIPSE_LOCAL = 0x04,          /* local definitions in it and its client VOBs */
  UTL_ECLIPSE_LINK_FROM_GLOBAL = 0x08, /* a GlobalDefinition link to the new type exempts */
  UTL_ECLIPSE_SKIP_SELF = 0x10,      /* the new type itself is no local definition */
  UTL_ECLIPSE_PRESENT = 0x20,        /* messages in the present tense */
  UTL_ECLIPSE_INCLUDE_SELF = 0x40,   /* the reference VOB is searched for a global one too */
  UTL_ECLIPSE_LINK_TO_GLOBAL = 0x80  /* a GlobalDefinition link from the new type exempts */
};

/*
 * Checks the name of a new or renamed object of meta-type `mtype` (12 to 18, 20, 24, 27 to
 * 44) and copies the name to use into `result` (`size` bytes, NULL allowed without a source).
 * Without a source object the form is checked (with UTL_CHECK_NAME_CHARS the characters: no
 * leading "-", printable, no blank, of the ASCII punctuation only "_-."; never ".", ".." or
 * "..."; never a decimal integer), a name in use is refused unless `make_unique`, which
 * tries "<name>.1", "<name>.2" ... silently.  With a source object (its dbid) a name in use
 * becomes "<source name><counter><separator><name>" (counter "", ".1", ".2" ...; separator
 * "_" or QLASE_NAME_SEP) with a warning that names it.
 * Returns 0; TBS_ST_ERROR after the message of a refused name or for another meta-type;
 * TBS_ST_EINVAL (1072) without a name, or with a source but no result buffer;
 * TBS_ST_ENAMETOOLONG (1084) when a generated name passes 255 characters or the result does
 * not fit; the status of a failed lookup.
 */
QL_API tbs_status_t utl_check_obj_name(vobh_t vobh, vob_mtype_t mtype, const char *name,
                                       tbs_dbid_t source, int make_unique, int check_flags,
                                       size_t size, char *result);
/*
 * Whether an object of the kind holds `name` (*exists).  From feature level 7 the project
 * objects (35 to 40, 42) share the activities' names and baselines (41) the checkpoints';
 * branch types and label types share one name space.  A clash is 0 when quiet, else
 * TBS_ST_ERROR after "Name ... already exists" (the object's selector for activity and
 * project objects) or the branch-type/label-type text.
 */
QL_API tbs_status_t utl_check_obj_name_conflict(vobh_t vobh, vob_mtype_t mtype,
                                                const char *name, int quiet, int *exists);

/*
 * The eclipse check of a type definition of kind `kind` (13, 14, 15, 16 or 20; any other
 * passes) named `name` in `vobh`, seen from `ref_vobh` (NULL: `vobh`), by the UTL_ECLIPSE_*
 * flags; `type` is the new type's dbid or 0.  An eclipse sets *eclipse and is 0 when quiet,
 * else TBS_ST_ERROR after its report.  TBS_ST_ERROR after an internal error while a
 * transaction is open on `vobh`; 0 unchecked while it replays.
 */
QL_API tbs_status_t utl_check_type_eclipse(vobh_t vobh, vob_mtype_t kind, const char *name,
                                           vobh_t ref_vobh, uint32_t flags, tbs_dbid_t type,
                                           int quiet, int *eclipse);
/*
 * The same check for a type being acquired: `type_data` is the definition record the type
 * module compares (its own record); definitions equal to it are no eclipse and are handed
 * out instead, in two heap arrays (stg_free each) of *count VOB handles and type dbids, when
 * no eclipse was found.  Otherwise *count is 0 and both arrays are NULL.
 */
QL_API tbs_status_t utl_check_type_eclipse_acquire(vobh_t vobh, vob_mtype_t kind,
                                                   const char *name, vobh_t ref_vobh,
                                                   uint32_t flags, tbs_dbid_t type,
                                                   const void *type_data, int *eclipse,
                                                   int32_t *count, vobh_t **vobhs,
                                                   tbs_dbid_t **dbids);

/* The global definition of `name` above `vobh` (and in it with `include_self`): the first
 * global type of the kind along the administrative VOBs.  TBS_ST_NOT_FOUND when none or for
 * another kind. */
QL_API tbs_status_t utl_find_global_type(const char *name, vob_mtype_t kind, vobh_t vobh,
                                         int include_self, vobh_t *gvobh, tbs_dbid_t *gtype);
/* Every definition of `name` as a type of the kind in `vobh` and the VOBs below it (its
 * client VOBs at any depth): two arrays of *count entries in `area`.  TBS_ST_NOT_FOUND (the
 * arrays NULL) when there is none or for another kind. */
QL_API tbs_status_t utl_find_local_types(const char *name, vob_mtype_t kind, vobh_t vobh,
                                         stg_area_t area, int32_t *count, vobh_t **vobhs,
                                         tbs_dbid_t **dbids);

QL_END_DECLS

#endif
