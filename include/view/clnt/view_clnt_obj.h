/*
 * The view server's object and directory procedures with extended results: linking and
 * winking objects into directories, finding an object by id, changing an object's id or
 * meta-type, the extended lookup and directory read, global pathnames, white-outs, the
 * inventories of objects and VOBs, VOB paths, revalidation, recovery, dump and load of the
 * view database, text mode, VOB events and view properties.
 *
 * Defaults as in view/clnt/view_clnt.h.  Also: every file status handed back is in protocol-9
 * form with its owner and group mapped from the server host's identities to this host's.
 * Stubs that decode into the caller's storage (buffers, id arrays, event entries, texts)
 * return TBS_ST_EINVAL (1072) for NULL storage, nothing sent; a reply that does not fit the
 * storage given fails the decode (1004).  Texts without a capacity argument are bounded by
 * 1024 bytes.
 */
#ifndef VIEW_CLNT_VIEW_CLNT_OBJ_H
#define VIEW_CLNT_VIEW_CLNT_OBJ_H

#include <stdint.h>
#include <sys/time.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr.h"
#include "view/clnt/view_xdr_obj.h"

QL_BEGIN_DECLS

/* Seconds that recover, dump and load may take. */
#define VIEW_LONG_OP_TIMEOUT 86400
/* The capacity assumed for texts whose stub takes none. */
#define VIEW_TEXT_CAP 1024

/* --- Objects in directories --- */

/* Links `obj` into `dir` as `name`; the object's status and the reply's flag come back. */
QL_API tbs_status_t view_link(view_clnt_handle_t *h, const view_fhandle_t *obj,
                              const view_fhandle_t *dir, const char *name,
                              view_vstat_t *vstat_out, const struct timeval *time, int *flag_out);
/* Winks `obj` into `dir` as `name`; as view_link. */
QL_API tbs_status_t view_wink(view_clnt_handle_t *h, const view_fhandle_t *obj,
                              const view_fhandle_t *dir, const char *name,
                              view_vstat_t *vstat_out, const struct timeval *time, int *flag_out);
/* Finds the object of id `oid` and winks it into `dir` as `name` (time zero); the find's
 * failure is returned with no wink. */
QL_API tbs_status_t view_wink_in(view_clnt_handle_t *h, const view_fhandle_t *dir,
                                 const char *name, const tbs_uuid_t *oid);
QL_API tbs_status_t view_find_oid(view_clnt_handle_t *h, const view_fhandle_t *dir,
                                  const tbs_uuid_t *oid, view_fhandle_t *fh_out,
                                  view_vstat_t *vstat_out);
/* `vstat_out` may be NULL; the reply's status is returned either way. */
QL_API tbs_status_t view_change_oid(view_clnt_handle_t *h, const view_fhandle_t *obj,
                                    int32_t option, view_vstat_t *vstat_out);
QL_API tbs_status_t view_change_mtype(view_clnt_handle_t *h, const view_fhandle_t *obj,
                                      int32_t mtype, view_vstat_t *vstat_out);
QL_API tbs_status_t view_revalidate(view_clnt_handle_t *h, const view_fhandle_t *obj,
                                    view_fhandle_t *fh_out, view_vstat_t *vstat_out);

/* --- Extended names and directories --- */

/*
 * Looks `pname` up in `dir` and says how the config spec selected it: the rule number, the
 * selected object id (asked only when `oid_out` is given), the rule text into `text_buf` of
 * `text_cap` bytes, and for automatic views (asked first) a second id and number.
 */
QL_API tbs_status_t view_lookup_ext(view_clnt_handle_t *h, const view_fhandle_t *dir,
                                    const char *pname, view_fhandle_t *fh_out,
                                    view_vstat_t *vstat_out, view_name_state_t *name_state_out,
                                    uint32_t *rule_out, tbs_uuid_t *oid_out, uint32_t text_cap,
                                    char *text_buf, tbs_uuid_t *oid2_out, uint32_t *number2_out);
/*
 * Reads extended entries from `start` into `buffer` of `buf_size` bytes (the layout of
 * view_readdir_ext_reply_t); over UDP at most VIEW_UDP_REPLY_MAX bytes are asked for.
 */
QL_API tbs_status_t view_readdir_ext(view_clnt_handle_t *h, const view_fhandle_t *dir,
                                     uint32_t start, const char *name, uint32_t flags,
                                     uint32_t buf_size, uint32_t *last_position_out,
                                     int *bytes_out, int *complete_out, char *buffer);
/* The object's two global pathnames into `first` and `second`. */
QL_API tbs_status_t view_gpath(view_clnt_handle_t *h, const view_fhandle_t *obj, int32_t flag,
                               uint32_t first_cap, char *first, uint32_t second_cap,
                               char *second);
/* A config-spec rule's text into `text_buf` (VIEW_TEXT_CAP bytes). */
QL_API tbs_status_t view_spec_rule_format(view_clnt_handle_t *h, uint32_t n1, int32_t n2,
                                          int32_t n3, uint32_t n4, uint32_t *len_out,
                                          char *text_buf);
QL_API tbs_status_t view_white_out(view_clnt_handle_t *h, const view_fhandle_t *dir,
                                   const char *name, int32_t number);
QL_API tbs_status_t view_unwhite_out(view_clnt_handle_t *h, const view_fhandle_t *dir,
                                     const char *name);

/* --- Inventories --- */

/* Inventory entries from `start` into `buffer` (layout of view_inventory_reply_t); over UDP
 * at most VIEW_UDP_REPLY_MAX bytes are asked for. */
QL_API tbs_status_t view_inventory(view_clnt_handle_t *h, uint32_t start, const tbs_uuid_t *id1,
                                   const tbs_uuid_t *id2, uint32_t number, uint32_t buf_size,
                                   char *buffer, uint32_t *last_position_out, int *bytes_out,
                                   int *complete_out);
/* At most `max_count` VOB ids into `storage` (over UDP at most VIEW_UDP_VOB_IDS_MAX are
 * asked for). */
QL_API tbs_status_t view_inventory_vobs(view_clnt_handle_t *h, uint32_t start, uint32_t number,
                                        uint32_t max_count, tbs_uuid_t *storage,
                                        int *count_out, uint32_t *number_out, int *flag_out);

/* --- VOB paths and objects --- */

QL_API tbs_status_t view_vob_save_path(view_clnt_handle_t *h, const view_fhandle_t *obj);
QL_API tbs_status_t view_vob_rm_path(view_clnt_handle_t *h, const tbs_uuid_t *vob);
/* The host (at most 63 bytes) and pathname the view server keeps for the VOB. */
QL_API tbs_status_t view_vob_get_path(view_clnt_handle_t *h, const tbs_uuid_t *vob,
                                      uint32_t host_cap, char *host, uint32_t path_cap,
                                      char *path);
/* The reply's text into `text_buf` (VIEW_TEXT_CAP bytes). */
QL_API tbs_status_t view_vob_recover_object(view_clnt_handle_t *h, const tbs_uuid_t *id1,
                                            const tbs_uuid_t *id2, const char *name,
                                            uint32_t number, char *text_buf);

/* --- The view database: a day's time-out each --- */

QL_API tbs_status_t view_recover(view_clnt_handle_t *h, int32_t number);
QL_API tbs_status_t view_dump(view_clnt_handle_t *h, int32_t number);
QL_API tbs_status_t view_load(view_clnt_handle_t *h, int32_t number);

/* --- Text mode, VOB events, properties --- */

QL_API tbs_status_t view_get_text_mode(view_clnt_handle_t *h, uint32_t *mode_out);
/* At most `count` events into `storage`. */
QL_API tbs_status_t view_events_get_vob(view_clnt_handle_t *h, const tbs_uuid_t *vob,
                                        uint32_t number, uint32_t count, uint32_t *number_out,
                                        int *entry_count_out, view_vob_event_t *storage);
/*
 * A view property.  Property 14 is kept on the connection once answered: later asks answer
 * from it without a call (the request's transaction id is still used up).  A server without
 * the procedure: "view_getprop call failed" and TBS_ST_VERSION_MISMATCH (1007), property 14
 * kept as 0; other failed calls 1004 and nothing kept.
 */
QL_API tbs_status_t view_getprop(view_clnt_handle_t *h, int32_t property, uint32_t *value_out);
/* 1007 from a server without the procedure. */
QL_API tbs_status_t view_setprop(view_clnt_handle_t *h, int32_t property, uint32_t value);

QL_END_DECLS

#endif
