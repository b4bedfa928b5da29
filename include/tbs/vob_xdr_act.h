/*
 * The VOB data model on the wire: activities with their schedules, timelines and change sets,
 * checkpoints, users and their identities, and the objects of the project model (activities,
 * projects, streams, baselines, view associations).
 *
 * Defaults as in tbs/vob_xdr_event.h.  Times travel in one XDR int: those outside the signed
 * 32-bit range of seconds cannot be encoded.
 */
#ifndef TBS_VOB_XDR_ACT_H
#define TBS_VOB_XDR_ACT_H

#include <stdint.h>
#include <time.h>

#include <rpc/rpc.h>

#include "ql/export.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"

/* Carries project and activity data between C records and an RPC stream. By XDR convention one
   filter encodes, decodes and frees, taking the direction from the stream, so a caller passes the
   same record address for each pass. The small typedefs are the field types of the records below
   them. Records nest by value (the schedule inside an activity) or by a count with a pointer
   (related ids, user identities). Objects name one another by database ids, which hold within one
   VOB database, so ids from different databases must not be mixed. */
QL_BEGIN_DECLS

/* --- Words and enumerations --- */

typedef int32_t vob_sched_priority_t;
typedef uint32_t vob_activity_info_flag_t;
/* This and vob_act_fetch_t are both plain uint32_t to the compiler, so passing a fetch mask where
   an update mask is expected compiles without a warning. */
typedef uint32_t vob_act_update_t;  /* the parts of an activity record to write */
typedef uint32_t vob_act_fetch_t;   /* the parts to fetch */
/* Kinds are held as int32_t, not as C enums, which fixes their size at 32 bits; a switch over one
   needs a default, since the type admits values without a name. */
typedef int32_t vob_timeline_kind_t;
typedef int32_t vob_cset_ent_kind_t;
typedef int32_t vob_image_kind_t;
typedef uint32_t vob_user_update_t;
typedef int32_t vob_config_kind_t;
typedef uint32_t vob_chkpnt_update_t;
typedef char *vob_domain_info_t;    /* a domain's name */
typedef tbs_dbid_t vob_sfm_folder_info_t;
typedef tbs_dbid_t vob_sfm_timeline_info_t;

QL_API bool_t xdr_vob_sched_priority_t(XDR *xdrs, vob_sched_priority_t *value,
                                       ez_xdr_context_t context);
QL_API bool_t xdr_vob_activity_info_flag_t(XDR *xdrs, vob_activity_info_flag_t *value,
                                           ez_xdr_context_t context);
QL_API bool_t xdr_vob_act_update_t(XDR *xdrs, vob_act_update_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_act_fetch_t(XDR *xdrs, vob_act_fetch_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_timeline_kind_t(XDR *xdrs, vob_timeline_kind_t *value,
                                      ez_xdr_context_t context);
QL_API bool_t xdr_vob_cset_ent_kind_t(XDR *xdrs, vob_cset_ent_kind_t *value,
                                      ez_xdr_context_t context);
QL_API bool_t xdr_vob_image_kind_t(XDR *xdrs, vob_image_kind_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_user_update_t(XDR *xdrs, vob_user_update_t *value,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_vob_config_kind_t(XDR *xdrs, vob_config_kind_t *value,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_vob_chkpnt_update_t(XDR *xdrs, vob_chkpnt_update_t *value,
                                      ez_xdr_context_t context);
/* The value is itself a pointer, so the filter takes a char **; this lets a decoding pass store a
   new pointer in the caller's variable. */
QL_API bool_t xdr_vob_domain_info_t(XDR *xdrs, vob_domain_info_t *value,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_vob_sfm_folder_info_t(XDR *xdrs, vob_sfm_folder_info_t *value,
                                        ez_xdr_context_t context);
QL_API bool_t xdr_vob_sfm_timeline_info_t(XDR *xdrs, vob_sfm_timeline_info_t *value,
                                          ez_xdr_context_t context);

/* --- Activities --- */

/* The schedule of an activity, inside its record. */
typedef struct vob_activity_sched_s {
  /* Where time_t is 8 bytes with 8-byte alignment, 4 bytes of padding follow this count: time1
     lies at offset 8, count2 at 24, time3 at 32, priority at 48, and the size is 56. Compare
     schedules field by field, as padding bytes have no defined value. */
  uint32_t count1;
  time_t time1;
  time_t time2;
  uint32_t count2;
  time_t time3;
  time_t time4;
  vob_sched_priority_t priority;
} vob_activity_sched_t;

/* Assigning this record copies name, related, text1 and text2 as pointers, so both copies then
   share that storage and it must be released through one of them. */
typedef struct vob_activity_info_s {
  char *name;
  tbs_dbid_t dbid1;
  tbs_dbid_t dbid2;
  tbs_uuid_t uuid;
  vob_activity_sched_t sched;
  /* Number of ids at related. It is signed while XDR array counts are unsigned: -1 converted to
     u_int is 4294967295, so keep it at 0 or above. */
  int32_t related_count;
  tbs_dbid_t *related;  /* related objects */
  tbs_dbid_t dbid3;
  tbs_dbid_t dbid4;
  char *text1;
  char *text2;
  vob_activity_info_flag_t flags;
} vob_activity_info_t;

QL_API bool_t xdr_vob_activity_info_t(XDR *xdrs, vob_activity_info_t *activity,
                                      ez_xdr_context_t context);

/* --- Timelines, baselines and change sets --- */

/* One entry of an activity's timeline. */
typedef struct vob_timeline_s {
  /* The largest time that can be encoded is 2147483647, which is 03:14:07 UTC on 19 January 2038;
     one second more is refused. */
  time_t time;
  vob_timeline_kind_t kind;
  tbs_dbid_t obj_dbid;
} vob_timeline_t;

typedef struct vob_baseline_s {
  time_t time;
  tbs_dbid_t baseline_dbid;
} vob_baseline_t;

/* One change-set entry of a project-model activity. */
typedef struct vob_sfm_activity_cset_s {
  time_t time;
  vob_cset_ent_kind_t kind;
  tbs_dbid_t ver_dbid;
} vob_sfm_activity_cset_t;

QL_API bool_t xdr_vob_timeline_t(XDR *xdrs, vob_timeline_t *entry, ez_xdr_context_t context);
QL_API bool_t xdr_vob_baseline_t(XDR *xdrs, vob_baseline_t *baseline, ez_xdr_context_t context);
QL_API bool_t xdr_vob_sfm_activity_cset_t(XDR *xdrs, vob_sfm_activity_cset_t *entry,
                                          ez_xdr_context_t context);

/* --- Checkpoints --- */

typedef struct vob_checkpoint_cset_list_s {
  /* One pair, with no count or link to a next entry despite the type's name; a sequence of them
     needs its length kept elsewhere. */
  tbs_dbid_t dbid;
  uint32_t value;
} vob_checkpoint_cset_list_t;

typedef struct vob_checkpoint_info_s {
  tbs_dbid_t dbid;
  char *name;
  vob_config_kind_t kind;
  char *text;
} vob_checkpoint_info_t;

QL_API bool_t xdr_vob_checkpoint_cset_list_t(XDR *xdrs, vob_checkpoint_cset_list_t *list,
                                             ez_xdr_context_t context);
QL_API bool_t xdr_vob_checkpoint_info_t(XDR *xdrs, vob_checkpoint_info_t *checkpoint,
                                        ez_xdr_context_t context);

/* --- Users --- */

/* One identity of a user: the domain, the login name and the identity text. */
typedef struct vob_user_ident_s {
  tbs_dbid_t domain_dbid;
  char *login;
  char *ident;
} vob_user_ident_t;

typedef struct vob_user_info_s {
  char *fullname;
  char *mail;
  /* Must match the entries at idents. Each entry holds two text pointers of its own, so copying
     the array alone leaves login and ident shared. */
  int32_t ident_count;
  vob_user_ident_t *idents;
} vob_user_info_t;

QL_API bool_t xdr_vob_user_info_t(XDR *xdrs, vob_user_info_t *user, ez_xdr_context_t context);

/* --- The project model --- */

typedef struct vob_sfm_activity_info_s {
  char *name;
  tbs_dbid_t dbid1;
  uint32_t value;
  tbs_dbid_t dbid2;
} vob_sfm_activity_info_t;

typedef struct vob_sfm_project_info_s {
  tbs_dbid_t dbid;
  /* Test the flags against 0, not 1: any non-zero value is true and travels unchanged, so a 2 that
     was sent arrives as 2. */
  tbs_boolean_t flag1;
  tbs_boolean_t flag2;
} vob_sfm_project_info_t;

typedef struct vob_sfm_stream_info_s {
  char *name;
  tbs_dbid_t dbid;
  vob_mtype_t mtype;
  tbs_boolean_t flag;
} vob_sfm_stream_info_t;

typedef struct vob_sfm_baseline_info_s {
  tbs_dbid_t dbid;
  vob_mtype_t mtype;
  char *text1;
  char *text2;
} vob_sfm_baseline_info_t;

typedef struct vob_sfm_view_assoc_s {
  /* Both ids have the same C type, so the compiler does not notice them swapped in a positional
     initialiser. */
  tbs_dbid_t view_dbid;
  tbs_dbid_t stream_dbid;
} vob_sfm_view_assoc_t;

typedef struct vob_sfm_activity_modcount_s {
  tbs_dbid_t activity_dbid;
  /* Unsigned, so adding 1 to 4294967295 gives 0; a test for inequality still sees that step as a
     change, a less-than test does not. */
  uint32_t modcount;
} vob_sfm_activity_modcount_t;

QL_API bool_t xdr_vob_sfm_activity_info_t(XDR *xdrs, vob_sfm_activity_info_t *activity,
                                          ez_xdr_context_t context);
QL_API bool_t xdr_vob_sfm_project_info_t(XDR *xdrs, vob_sfm_project_info_t *project,
                                         ez_xdr_context_t context);
QL_API bool_t xdr_vob_sfm_stream_info_t(XDR *xdrs, vob_sfm_stream_info_t *stream,
                                        ez_xdr_context_t context);
QL_API bool_t xdr_vob_sfm_baseline_info_t(XDR *xdrs, vob_sfm_baseline_info_t *baseline,
                                          ez_xdr_context_t context);
QL_API bool_t xdr_vob_sfm_view_assoc_t(XDR *xdrs, vob_sfm_view_assoc_t *assoc,
                                       ez_xdr_context_t context);
QL_API bool_t xdr_vob_sfm_activity_modcount_t(XDR *xdrs, vob_sfm_activity_modcount_t *modcount,
                                              ez_xdr_context_t context);

QL_END_DECLS

#endif
