/*
 * A version's data as a plain file (its cleartext), found in or built into the element's
 * cleartext pool, with one more container per text mode for text files; and the text-mode
 * conversions: the line ends of a stored (unix) file written in a text mode (0 unix, 1 msdos,
 * 2 mac, 3 strip_cr), and a file in a text mode written back in the stored form while its
 * lines are counted.
 *
 * Calls return a tbs status: 1002 when a version has no data or a file cannot be opened, 1055
 * when reading, writing or closing fails during a conversion, 1084 when a pathname does not
 * fit the caller's buffer of `size` bytes.  A nonzero `form` gives pathnames relative to the
 * VOB storage directory, 0 as this host reaches them.
 */
#ifndef VOB_VERSION_VER_N_H
#define VOB_VERSION_VER_N_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_profile.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_ckout.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The pathname of a readable file holding the version's data in text mode `mode` (0: as
 * stored); a text mode applies only to text files. */
QL_API tbs_status_t ver_get_data_text_mode(vobh_t vobh, tbs_dbid_t version, int form,
                                           tbs_text_mode_t mode, size_t size, char *pname);
/* ver_get_data_text_mode without a text mode. */
QL_API tbs_status_t ver_get_data(vobh_t vobh, tbs_dbid_t version, int form, size_t size,
                                 char *pname);
/* Finds the version's cleartext (its oid NULL: read) or has the type manager build it; with a
 * text mode, for a text file, its text-mode copy beside it.  Outside any transaction. */
QL_API tbs_status_t ver_construct_cltxt(vobh_t vobh, tbs_dbid_t version, const tbs_oid_t *oid,
                                        tbs_dbid_t element, int form, tbs_text_mode_t mode,
                                        size_t size, char *pname);
/* The common preparation: `pname` is the existing cleartext (suffix ".<suffix>" when given),
 * or the source container when it serves as the cleartext; else it stays empty and, with
 * `construct`, `info` is filled for the construction.  Element 0: the version's. */
QL_API tbs_status_t ver_construct_cltxt_prep_subr(vobh_t vobh, tbs_dbid_t version,
                                                  const tbs_oid_t *oid, tbs_dbid_t element,
                                                  int form, int construct, size_t size,
                                                  vob_cltxt_info_t *info, const char *suffix,
                                                  char *pname);
/* ver_construct_cltxt_prep_subr with the construct flag set. */
QL_API tbs_status_t ver_construct_cltxt_prep_suf(vobh_t vobh, tbs_dbid_t version,
                                                 const tbs_oid_t *oid, tbs_dbid_t element,
                                                 int form, const char *suffix, size_t size,
                                                 char *pname, vob_cltxt_info_t *info);
/* The preparation without constructing, in the form relative to the VOB storage directory:
 * *available 1 when `pname` names a readable cleartext, 0 when it has yet to be built. */
QL_API tbs_status_t ver_construct_cltxt_pname(vobh_t vobh, tbs_dbid_t version,
                                              const tbs_oid_t *oid, tbs_dbid_t element,
                                              tbs_text_mode_t mode, size_t size, char *pname,
                                              int *available);
/* Runs the type manager's construct_version for a prepared record, into `target` (NULL or
 * empty: the record's cleartext pool below `stg_pname`) from `src` (NULL or empty: the
 * record's source container).  Any failure clears the record's cleartext container name. */
QL_API tbs_status_t ver_construct_cltxt_invoke(const char *stg_pname, const char *target,
                                               const char *src, vob_cltxt_info_t *info);
/* After a construction: makes the new container permanent (or discards it when the record's
 * cleartext container name was cleared) and gives the cleartext's pathname in the record's
 * form. */
QL_API tbs_status_t ver_construct_cltxt_cleanup(vobh_t vobh, vob_cltxt_info_t *info,
                                                size_t size, char *pname);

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
