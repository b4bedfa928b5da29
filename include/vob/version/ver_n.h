/*
 * Text-mode conversions of a version's data: the line ends of a stored (unix) file written in
 * a text mode (0 unix, 1 msdos, 2 mac, 3 strip_cr), and a file in a text mode written back in
 * the stored form while its lines are counted.
 *
 * Calls return a tbs status: 1002 when a file cannot be opened, 1055 when reading, writing or
 * closing fails during the conversion.
 */
#ifndef VOB_VERSION_VER_N_H
#define VOB_VERSION_VER_N_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_profile.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_ckout.h"

QL_BEGIN_DECLS

/*
 * Writes the text-mode copy of `src` (an absolute pathname as given, else below `stg_pname`)
 * into `target`, or, when that is NULL or empty, into the storage pathname joined with the
 * record's cleartext pool pathname and its prepared container pathname.  msdos writes each LF
 * as CR LF, mac each LF as CR, strip_cr each CR LF pair as LF (every other CR kept); any other
 * mode copies.  Any failure clears the record's cleartext container name (record NULL
 * allowed with a target given), so that the clean-up discards the new container.
 */
QL_API tbs_status_t ver_format_cltxt(const char *stg_pname, const char *src, const char *target,
                                     tbs_text_mode_t mode, vob_cltxt_info_t *info);
/*
 * Reads `pname` in text mode `mode` and gives in *line_count the LFs read (modes 0, 1 and 3)
 * or the CRs read (mode 2).  For a mode other than 0 the file is written back in the stored
 * form into a new temporary file whose pathname (malloc'ed) goes into *tmp_pname: msdos drops
 * every CR, mac writes each CR as LF, strip_cr writes each LF as CR LF, other modes copy.  The
 * caller removes the file and frees the name.  Mode 0 only reads and gives NULL; so does every
 * failure, which leaves no temporary file behind.
 */
QL_API tbs_status_t ver_unformat_cltxt(const char *pname, tbs_text_mode_t mode,
                                       uint64_t *line_count, char **tmp_pname);

QL_END_DECLS

#endif
