/*
 * Hyperlink reads: id strings, texts, the arrows each VOB keeps for a hyperlink, the objects
 * at the ends (one or a batch, across VOBs), a hyperlink's full information, its display
 * texts, and the lookup by id string.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.  A
 * read that visits another VOB ends every level of the transaction open on the VOB it leaves
 * and restarts it at the same level, area and intent afterwards.  An unreachable VOB or
 * object at an end is no failure: it raises an unavailable flag and leaves the VOB handle
 * NULL and the dbid 0.  Memory areas are storage areas (ks/stg.h).  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_HLINK_H
#define VOB_OBJECT_HLINK_H

#include <stddef.h>
#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Ends of a hyperlink. */
#define HLINK_END_FROM 0
#define HLINK_END_TO 1

/* Handles or oids a batch read asks the database for in one call and one transaction. */
#define HLINK_BATCH_MAX 50

/* The arrow a VOB keeps for a hyperlink.  A null end VOB oid: the end does not exist. */
typedef struct hlink_hlinkh_arrow {
  vobh_t vobh;          /* the VOB it was read from */
  tbs_dbid_t hlinkh;    /* its handle there */
  tbs_dbid_t hltype;    /* the hyperlink type in that VOB */
  tbs_oid_t hlink_vob;  /* the hyperlink's home VOB */
  tbs_oid_t hlink;
  tbs_oid_t from_vob;
  tbs_oid_t from_obj;
  tbs_oid_t to_vob;
  tbs_oid_t to_obj;
} hlink_hlinkh_arrow_t;

/* A hyperlink's full information.  Two ends in one VOB share its handle; the two arrows may
 * be one record. */
typedef struct hlink_hlinkh_info {
  int32_t hlink_unavailable;
  vobh_t hlink_vobh;
  tbs_dbid_t hlink;
  int32_t arrow_missing;  /* an end's VOB has no arrow for the hyperlink */
  int32_t from_unavailable;
  vobh_t from_vobh;
  tbs_dbid_t from_type;
  tbs_dbid_t from_obj;
  char *from_text;
  hlink_hlinkh_arrow_t *from_arrow;
  int32_t to_unavailable;
  vobh_t to_vobh;
  tbs_dbid_t to_type;
  tbs_dbid_t to_obj;
  char *to_text;
  hlink_hlinkh_arrow_t *to_arrow;
} hlink_hlinkh_info_t;

/* A display text is preceded in its area by a header of four 32-bit words (capacity, element
 * size 1, the area's low word, unused); a heap text is released with
 * stg_free(text - HLINK_TEXT_HEADER_SIZE). */
#define HLINK_TEXT_HEADER_SIZE 16

/* The module's message table ("vob_lib", "vob/hlink", set 40). */
QL_API const imsg_msg_table_t *_hlink_vob_msg_table_adr(void);

/* "type@dbid@mount-directory"; a text that does not fit is cut in the buffer and gives 1084. */
QL_API tbs_status_t hlink_get_idstr(vobh_t vobh, tbs_dbid_t hlink, size_t size, char *buffer);
/* The from text (`from_end` non-zero) or to text in `area`; 1002, *text untouched, when none. */
QL_API tbs_status_t hlink_get_text(vobh_t vobh, tbs_dbid_t hlink, stg_area_t area, int from_end,
                                   char **text);
/* The VOB handle of a VOB oid: `current` when it is that VOB's, else looked up (`silent`
 * quiet), `unique` handed to the lookup (NULL allowed). */
QL_API tbs_status_t hlink_vob_oid_to_vobh(const tbs_oid_t *vob_oid, vobh_t *vobh, vobh_t current,
                                          int silent, int *unique);
QL_API tbs_status_t hlink_hlinkh_get_arrow(vobh_t vobh, tbs_dbid_t hlinkh,
                                           hlink_hlinkh_arrow_t *arrow);
/* The arrow this VOB keeps for the hyperlink of `hlink_oid`; 1002 when none. */
QL_API tbs_status_t hlink_oid_get_arrow(vobh_t vobh, const tbs_oid_t *hlink_oid,
                                        hlink_hlinkh_arrow_t *arrow);
QL_API tbs_status_t hlink_find_arrow(vobh_t vobh, const tbs_oid_t *hlink_oid, tbs_dbid_t *hlinkh);
/* The hyperlink's home VOB and the hyperlink object there. */
QL_API tbs_status_t hlink_hlinkh_get_hlink(vobh_t vobh, tbs_dbid_t hlinkh, vobh_t *hlink_vobh,
                                           tbs_dbid_t *hlink);
/* The object at end `end` (HLINK_END_FROM or HLINK_END_TO); with `tolerant` any failure in
 * the end's VOB makes the end unavailable instead of failing. */
QL_API tbs_status_t hlink_hlinkh_get_one_obj(vobh_t vobh, tbs_dbid_t hlinkh, int end,
                                             int tolerant, int silent, vobh_t *end_vobh,
                                             tbs_dbid_t *end_obj, int *unavailable);
/* The objects at end `end` of hlinkhs[0 .. count-1]: batches of HLINK_BATCH_MAX here, then
 * per far VOB, then one by one what a batch left unanswered.  *unavailable (NULL allowed) is
 * raised when any end could not be reached. */
QL_API tbs_status_t hlink_hlinkhs_get_objs(vobh_t vobh, const tbs_dbid_t *hlinkhs, int32_t count,
                                           int end, int tolerant, int silent, vobh_t *end_vobhs,
                                           tbs_dbid_t *end_objs, int *unavailable);
/* Per handle: the end object when it lies in this VOB (dbids[i]), else 0 with the end's VOB
 * oid and the hyperlink's oid.  `scratch` (count entries, NULL allowed) is working room. */
QL_API tbs_status_t hlink_hlinkh_get_arrows_objs(vobh_t vobh, const tbs_dbid_t *hlinkhs,
                                                 int32_t count, int end, tbs_dbid_t *dbids,
                                                 tbs_oid_t *vob_oids, tbs_oid_t *hlink_oids,
                                                 tbs_dbid_t *scratch);
/* Per hyperlink oid, the end object as this VOB knows it (0 when it does not).  The scratch
 * arrays (count entries each, NULL allowed) are working room. */
QL_API tbs_status_t hlink_hlinkh_oids_get_objs(vobh_t vobh, const tbs_oid_t *hlink_oids,
                                               int32_t count, int end, tbs_dbid_t *dbids,
                                               tbs_dbid_t *scratch, tbs_oid_t *scratch_oids1,
                                               tbs_oid_t *scratch_oids2);
/* The hyperlink's information, its texts and arrows in `area`. */
QL_API tbs_status_t hlink_hlinkh_get_info(vobh_t vobh, tbs_dbid_t hlinkh, stg_area_t area,
                                          int silent, hlink_hlinkh_info_t *info);
QL_API tbs_status_t hlink_get_info(vobh_t vobh, tbs_dbid_t hlink, stg_area_t area, int silent,
                                   hlink_hlinkh_info_t *info);
/* Frees the texts and arrows of a record read into the heap; 0. */
QL_API tbs_status_t hlink_free_hlink_info(hlink_hlinkh_info_t *info);
/* `id  from "from-text" -> to "to-text"` in `area`. */
QL_API tbs_status_t hlink_fmt_info(const hlink_hlinkh_info_t *info, const char *from_name,
                                   const char *to_name, stg_area_t area, char **text);
/* `<- name "text"` (`from` set) or `-> name "text"` in `area`. */
QL_API tbs_status_t hlink_fmt_single_ended_info(const hlink_hlinkh_info_t *info, int from,
                                                const char *name, stg_area_t area, char **text);
/* *has 1 when the view's object in the VOB has a hyperlink; 1002 when it has no object. */
QL_API tbs_status_t hlink_view_has_hlink(vobh_t vobh, const tbs_uuid_t *view_uuid, int *has);
/* The hyperlink named by "type@dbid@vob" or "type@dbid" (the VOB of "."). */
QL_API tbs_status_t hlink_lookup_idstr(const char *idstr, int quiet, vobh_t *vobh,
                                       tbs_dbid_t *hlink);
/* The hyperlink of the VOB named by "type@dbid". */
QL_API tbs_status_t hlink_lookup_short_idstr(vobh_t vobh, const char *idstr, int quiet,
                                             tbs_dbid_t *hlink);
QL_END_DECLS

#endif
