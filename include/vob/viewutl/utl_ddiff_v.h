/*
 * Directory comparison files and the type manager's compare of versions as the view-aware
 * utilities run them.  A directory element is compared or merged through one text file per
 * directory version that lists its entries; the manager is given "-directory".
 *
 * Defaults for this header: calls return a tbs status; `pnames[i]` names object i in a view
 * and `dir_vers[i]` its directory version (0: the one the pathname resolves to).
 */
#ifndef VOB_VIEWUTL_UTL_DDIFF_V_H
#define VOB_VIEWUTL_UTL_DDIFF_V_H

#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/api/vob_base.h"

QL_BEGIN_DECLS

/*
 * Writes the directory comparison file of each of the `count` directory versions into a new
 * temporary file; *names is an array of `count` file names made in `area`.  On failure the
 * files already made are removed and *names is null.
 */
QL_API tbs_status_t vob_utl_construct_ddiff_files(vob_ob_vobh_t vobh, stg_area_t area,
                                                  int32_t count, const char *const *pnames,
                                                  const tbs_dbid_t *dir_vers, char ***names);

/*
 * Compares the `count` objects with the compare (`graphical`: its graphical form) of element
 * type `eltype`; *identical 1 when the manager found them the same.  `options` are split at
 * blanks and tabs; `display`, `layout` and `columns` select the manager's display.  A null
 * VOB handle compares the objects as files.  Every temporary file is gone on return.
 */
QL_API tbs_status_t vob_utl_compare(vob_ob_vobh_t vobh, tbs_dbid_t eltype, int graphical,
                                    const char *options, int display, int layout, int columns,
                                    int count, const char *const *pnames,
                                    const tbs_dbid_t *dir_vers, int *identical);

/*
 * Gives the checked-out directory version at `dir_pname` exactly the entries that the
 * directory comparison file `file` lists, then has the server of view `view_tag` drop its
 * cached contents.  Every name is checked first (not empty, no "/" or "\", not "." or "..",
 * at most 255 bytes, no two alike): a bad one leaves the directory version unchanged, 1001.
 */
QL_API tbs_status_t vob_utl_rectify_dir(stg_area_t area, const char *file,
                                        const char *dir_pname, const char *view_tag);

QL_END_DECLS

#endif
