/*
 * Resolution of object selectors and pathnames: a selector text ("brtype:main@\vobs\src",
 * "oid:<oid>@vobuuid:<uuid>", a pathname) or a pathname seen through a view becomes a VOB
 * handle and an object dbid, with on request its meta-type, element, name and VOB part.
 *
 * Defaults for this header: calls return a tbs status; every output may be NULL unless said
 * otherwise, and failures clear the object outputs.  Threads: the bound thread.
 */
#ifndef VOB_SESSION_VOB_RESOLVE_H
#define VOB_SESSION_VOB_RESOLVE_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"
#include "vob/session/utl.h"

QL_BEGIN_DECLS

/* Resolution flags. */
#define VOB_RESOLVE_QUIET 0x01        /* a missing VOB or object is 1002 without a message */
#define VOB_RESOLVE_NOT_OBSOLETE 0x04 /* a type or pool found by name must not be obsolete */
#define VOB_RESOLVE_ANY_KIND 0x08     /* the selector's kind is not checked */
#define VOB_RESOLVE_ANY_VOB 0x10      /* the selector's VOB is not checked */
#define VOB_RESOLVE_SILENT 0x20       /* no message at all */

/* Parse buffers of selector parts and pathnames; leaves. */
#define VOB_RESOLVE_TEXT_SIZE 1024
#define VOB_RESOLVE_LEAF_SIZE 256

/* --- Selectors --- */

/* vob_resolve_general_parsed without following a final symbolic link, no VOB-part output. */
QL_API tbs_status_t vob_resolve_general(const char *text, vob_objsel_kind_t default_kind,
                                        vobh_t expected, uint32_t flags, vobh_t *vobh,
                                        tbs_dbid_t *dbid, tbs_dbid_t *elem, vob_mtype_t *mtype,
                                        vob_objsel_kind_t *kind, size_t name_size, char *name);
/* The object a selector names; `follow` makes a pathname follow a final symbolic link. */
QL_API tbs_status_t vob_resolve_general_parsed(const char *text, vob_objsel_kind_t default_kind,
                                               vobh_t expected, uint32_t flags, int follow,
                                               vobh_t *vobh, tbs_dbid_t *dbid,
                                               tbs_dbid_t *elem, vob_mtype_t *mtype,
                                               vob_objsel_kind_t *kind, size_t name_size,
                                               char *name, size_t vob_size, char *vob_part);
/* Splits a selector and resolves its VOB part. */
QL_API tbs_status_t vob_resolve_objsel_vob(const char *text, vob_objsel_kind_t default_kind,
                                           vobh_t default_vobh, uint32_t flags,
                                           vob_objsel_kind_t *kind, size_t name_size,
                                           char *name, size_t vob_size, char *vob_part,
                                           vobh_t *vobh);
/* A pathname selector; the name output receives the object's display pathname. */
QL_API tbs_status_t vob_resolve_fs_objsel(const char *pname, int follow, int quiet, int silent,
                                          vobh_t *vobh, tbs_dbid_t *dbid, vob_mtype_t *mtype,
                                          tbs_dbid_t *elem, size_t name_size, char *name);
/* The element of an element, version or branch (mtype 0: read first); 0 for other objects. */
QL_API tbs_status_t vob_resolve_get_elem(vobh_t vobh, tbs_dbid_t dbid, vob_mtype_t mtype,
                                         tbs_dbid_t *elem);

/* --- Per-kind lookups in a known VOB (dbid required, 0 on failure) --- */

QL_API tbs_status_t vob_resolve_type(vobh_t vobh, vob_mtype_t mtype, const char *name,
                                     int reject_obsolete, int quiet, tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_pool(vobh_t vobh, const char *name, int reject_obsolete,
                                     int quiet, tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_replica(vobh_t vobh, const char *name, int quiet,
                                        tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_activity(vobh_t vobh, const char *name, int quiet,
                                         tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_state(vobh_t vobh, const char *name, int quiet,
                                      tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_role(vobh_t vobh, const char *name, int quiet, tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_user(vobh_t vobh, const char *name, int quiet, tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_checkpoint(vobh_t vobh, const char *name, int quiet,
                                           tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_domain(vobh_t vobh, const char *name, int quiet,
                                       tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_qsm_baseline(vobh_t vobh, const char *name, int quiet,
                                             tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_login(vobh_t vobh, const char *login, int quiet,
                                      tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_event(vobh_t vobh, const char *idstr, int quiet,
                                      tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_short_hlink(vobh_t vobh, const char *idstr, int quiet,
                                            tbs_dbid_t *dbid);
/* The long form also finds the hyperlink's VOB. */
QL_API tbs_status_t vob_resolve_hlink(const char *idstr, int quiet, vobh_t *vobh,
                                      tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_sfm_object(vobh_t vobh, vob_mtype_t mtype, const char *name,
                                           int quiet, tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_qsm_activity(vobh_t vobh, const char *name,
                                             vob_objsel_kind_t kind, int quiet,
                                             tbs_dbid_t *dbid);
/* A missing branch is 1002 (with its message unless quiet). */
QL_API tbs_status_t vob_resolve_branch(vobh_t vobh, const char *elem_name, tbs_dbid_t elem,
                                       const char *branch_pname, int quiet, tbs_dbid_t *dbid);

/* --- VOBs --- */

/* A VOB by pathname inside it, else by tag. */
QL_API tbs_status_t vob_resolve_vob(const char *text, int quiet, vobh_t *vobh);
/* A VOB by storage pathname (*is_stg 1), tag or pathname inside it. */
QL_API tbs_status_t vob_resolve_vob_stg_or_pn(const char *text, int quiet, vobh_t *vobh,
                                              int *is_stg);
/* The VOB of the sibling replica `replica` of `vobh`. */
QL_API tbs_status_t vob_resolve_remote_replica(vobh_t vobh, tbs_dbid_t replica, int quiet,
                                               vobh_t *out);
/* `count` universal selectors ("oid:<oid>@vobuuid:<uuid>") of one VOB into dbids[count]. */
QL_API tbs_status_t vob_resolve_univ_selectors(const char *const *selectors, uint32_t flags,
                                               int32_t count, vobh_t *vobh, tbs_dbid_t *dbids);

/* --- Pathnames --- */

/* The core: the object a pathname names. */
QL_API tbs_status_t vob_resolve_pname(const char *pname, int follow, int checkout, int version,
                                      int extended, int quiet, vobh_t *vobh, tbs_dbid_t *dbid);
/* Leaf lookup in the parent directory, then derived-object ids. */
QL_API tbs_status_t vob_resolve_pname_ext(const char *pname, int checkout, vobh_t *vobh,
                                          tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_vob_obj(const char *pname, int quiet, int follow, vobh_t *vobh,
                                        tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_l_vob_obj(const char *pname, int quiet, vobh_t *vobh,
                                          tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_elem(const char *pname, int quiet, vobh_t *vobh,
                                     tbs_dbid_t *elem);
QL_API tbs_status_t vob_resolve_nsdir(const char *pname, int quiet, int follow, vobh_t *vobh,
                                      tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_ver(const char *pname, int quiet, vobh_t *vobh,
                                    tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_ver_idstr(const char *pname, const char *idstr, int quiet,
                                          vobh_t *vobh, tbs_dbid_t *dbid);
QL_API tbs_status_t vob_resolve_do(const char *pname, int id_form, int quiet, vobh_t *vobh,
                                   tbs_dbid_t *dbid);
/* The deepest directory version of the pathname and the components below it. */
QL_API tbs_status_t vob_resolve_dir_split_pn(const char *pname, int quiet, int must_exist,
                                             int outside_ok, vobh_t *vobh, tbs_dbid_t *dir,
                                             size_t tail_size, char *tail);
QL_API tbs_status_t vob_resolve_dir_split_name(const char *pname, int quiet, int must_exist,
                                               vobh_t *vobh, tbs_dbid_t *dir, size_t tail_size,
                                               char *tail);
/* The directory element of a derived-object pathname and its leaf (with the tail). */
QL_API tbs_status_t vob_resolve_do_split_pn(const char *pname, int quiet, int must_exist,
                                            int outside_ok, vobh_t *vobh, tbs_dbid_t *dir_elem,
                                            size_t leaf_size, char *leaf);
QL_API tbs_status_t vob_resolve_do_split_name(const char *pname, int quiet, int must_exist,
                                              vobh_t *vobh, tbs_dbid_t *dir_elem,
                                              size_t leaf_size, char *leaf);
/* The absolute form of a pathname whose last components may not exist; 0, or -1 with errno. */
QL_API int vob_resolve_abspn_cond(const char *pname, char *out, size_t size, int strict);
/* The display pathname a pathname selector reports back. */
QL_API tbs_status_t vob_resolve_view_pname(vob_mtype_t mtype, const char *pname, char *out,
                                           vobh_t vobh, tbs_dbid_t elem, size_t size);

QL_END_DECLS

#endif
