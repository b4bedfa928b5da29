/*
 * The load observer: a table of callbacks that receives every step of a workspace load or
 * update, and the default observer that prints the progress of a command-line update.
 *
 * Defaults for this header: every callback receives the observer record first and a cancel
 * answer last (set to 1 to cancel the operation, else 0) and returns a status; a null slot is
 * not called.
 */
#ifndef VIEW_WS_WS_OBSERVER_H
#define VIEW_WS_WS_OBSERVER_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_xdr.h"
#include "view/clnt/view_xdr_ws.h"
#include "view/ws/ws.h"
#include "view/ws/ws_wso.h"

/* Lets a load report its steps through a table of function pointers, and declares a default set of
   those functions that keeps running counts. Whoever runs the load calls a slot with the observer
   record. The function behind it finds its own state through the record's context, and replies
   through its status and the cancel answer. In the default set that context leads back to the
   record the table is embedded in, so its counters are shared from one call to the next.
   ws_init_default_observer has to run before the embedded table is used, because it sets up both
   the slots and that link. */
QL_BEGIN_DECLS

/* What the end of an object reports through slot 11. */
typedef struct ws_obj_end_ext {
  /* The pointers here are const, so a callback reads the decision, handles and names but does not
     change them through this record. */
  const view_ws_wso_upd_info_t *upd;
  const view_fhandle_t *dir_fh;
  const char *dir_pname;
  const char *leaf;
  const view_fhandle_t *obj_fh;   /* NULL when none was obtained */
  /* Kept apart from obj_fh, so a callback can tell a symbolic link from what it points to. */
  const view_fhandle_t *slink_fh; /* the symbolic link's target */
  const char *slink_leaf;
} ws_obj_end_ext_t;

/* A context and the 20 slots, in this order. */
struct ws_load_observer {
  /* Callbacks receive only the observer record, so this pointer is their way to state of their
     own. */
  void *context;
  /* Slots count from 0 here, which makes load_obj_end_ext slot 11. Code built against this layout
     finds a slot by its position, so inserting or reordering one means rebuilding every user of
     the struct. */
  tbs_status_t (*load_scope_begin)(ws_load_observer_t *, const char *scope, int *cancel);
  tbs_status_t (*load_obj_begin)(ws_load_observer_t *, const char *pname, int *cancel);
  tbs_status_t (*load_obj_adding_wso)(ws_load_observer_t *, const char *pname,
                                      const view_ws_wso_upd_info_t *upd, int *cancel);
  tbs_status_t (*load_dir_ents_begin)(ws_load_observer_t *, const char *dir, int *cancel);
  tbs_status_t (*load_dir_ents_end)(ws_load_observer_t *, const char *dir, int *cancel);
  tbs_status_t (*load_obj_end)(ws_load_observer_t *, const char *pname,
                               const view_ws_wso_upd_info_t *upd, int *cancel);
  tbs_status_t (*load_scope_end)(ws_load_observer_t *, const char *scope, int unreadable,
                                 int *cancel);
  /* A cancel answer here is a refusal: ws_removed_scopes_check then cancels the handle and returns
     1001, before the new config spec drops the scopes. */
  tbs_status_t (*removed_scopes)(ws_load_observer_t *, char **pnames, int count, int *cancel);
  tbs_status_t (*begin_unvisited_wsos)(ws_load_observer_t *, int *cancel);
  /* rec is not const, unlike the upd records of the object slots, so a callback can write to it. */
  tbs_status_t (*unvisited_wso)(ws_load_observer_t *, ws_unvisited_wso_t *rec, int *cancel);
  tbs_status_t (*end_unvisited_wsos)(ws_load_observer_t *, int *cancel);
  /* Takes the decision inside ext, where load_obj_end takes it as a parameter of its own. */
  tbs_status_t (*load_obj_end_ext)(ws_load_observer_t *, const char *pname,
                                   const ws_obj_end_ext_t *ext, int *cancel);
  tbs_status_t (*begin_session)(ws_load_observer_t *, const view_bhandle_t *bhandle,
                                int *cancel);
  tbs_status_t (*end_session)(ws_load_observer_t *, const char *log_pname, int web_view,
                              int *cancel);
  tbs_status_t (*rename_begin)(ws_load_observer_t *, const char *src_dir, const char *src_leaf,
                               const char *dst_dir, const char *dst_leaf, int *cancel);
  /* Repeats the four names of rename_begin and adds the outcome, so an observer need not remember
     the earlier call to report a failed rename. */
  tbs_status_t (*rename_end)(ws_load_observer_t *, const char *src_dir, const char *src_leaf,
                             const char *dst_dir, const char *dst_leaf, tbs_status_t status,
                             int *cancel);
  tbs_status_t (*begin_session_auto)(ws_load_observer_t *, const view_bhandle_t *bhandle,
                                     uint32_t generation, int *cancel);
  tbs_status_t (*load_scope_begin_auto)(ws_load_observer_t *, const char *scope,
                                        const view_frz_load_scope_info_t *cur,
                                        const tbs_oid_t *family, int *cancel);
  tbs_status_t (*vob_begin)(ws_load_observer_t *, const tbs_uuid_t *replica,
                            const tbs_oid_t *family, int *cancel);
  /* Carries no replica or family, so an observer that needs them at this point must keep them from
     vob_begin. */
  tbs_status_t (*vob_end)(ws_load_observer_t *, int *cancel);
};

/* The default observer: progress counts, then the observer whose context is the record. */
typedef struct ws_dflt_observer {
  int pending_newline;
  int32_t scope_objects;
  /* 64 bits wide because byte sums outgrow 32 bits quickly: 5,000 files of 1 MiB make
     5,242,880,000 bytes, above the 32-bit limit of 4,294,967,295. */
  uint64_t scope_bytes;
  int32_t scope_unreadable;
  int32_t session_unreadable_scopes;
  int32_t session_objects;
  uint64_t session_bytes;
  int32_t session_unreadable;
  /* Embedded by value, so a pointer to it is valid only while the whole record lives. Copying an
     initialised record leaves the copy's context pointing at the original; initialise the new
     record instead. */
  ws_load_observer_t observer;
} ws_dflt_observer_t;

/* Fills the record from the template and points its context at it. */
QL_API void ws_init_default_observer(ws_dflt_observer_t *record);

/* The ws_dflt_notify functions are meant for an observer whose context is a ws_dflt_observer_t. An
   observer of another kind that forwards to them must pass the embedded default observer, not
   itself, or its context would be taken for the wrong type. */
QL_API tbs_status_t ws_dflt_notify_load_scope_begin(ws_load_observer_t *, const char *scope,
                                                    int *cancel);
QL_API tbs_status_t ws_dflt_notify_load_obj_begin(ws_load_observer_t *, const char *pname,
                                                  int *cancel);
QL_API tbs_status_t ws_dflt_notify_load_obj_adding_wso(ws_load_observer_t *, const char *pname,
                                                       const view_ws_wso_upd_info_t *upd,
                                                       int *cancel);
QL_API tbs_status_t ws_dflt_notify_load_dir_ents_begin(ws_load_observer_t *, const char *dir,
                                                       int *cancel);
QL_API tbs_status_t ws_dflt_notify_load_dir_ents_end(ws_load_observer_t *, const char *dir,
                                                     int *cancel);
QL_API tbs_status_t ws_dflt_notify_load_obj_end(ws_load_observer_t *, const char *pname,
                                                const view_ws_wso_upd_info_t *upd,
                                                int *cancel);
QL_API tbs_status_t ws_dflt_notify_load_scope_end(ws_load_observer_t *, const char *scope,
                                                  int unreadable, int *cancel);
QL_API tbs_status_t ws_dflt_notify_removed_scopes(ws_load_observer_t *, char **pnames,
                                                  int count, int *cancel);
QL_API tbs_status_t ws_dflt_notify_begin_unvisited_wsos(ws_load_observer_t *, int *cancel);
/* No default is declared for end_unvisited_wsos, load_obj_end_ext or the two rename slots. */
QL_API tbs_status_t ws_dflt_notify_unvisited_wso(ws_load_observer_t *, ws_unvisited_wso_t *rec,
                                                 int *cancel);
QL_API tbs_status_t ws_dflt_notify_begin_session(ws_load_observer_t *,
                                                 const view_bhandle_t *bhandle, int *cancel);
QL_API tbs_status_t ws_dflt_notify_end_session(ws_load_observer_t *, const char *log_pname,
                                               int web_view, int *cancel);
QL_API tbs_status_t ws_dflt_notify_begin_session_auto(ws_load_observer_t *,
                                                      const view_bhandle_t *bhandle,
                                                      uint32_t generation, int *cancel);
/* The parameter list has to stay identical to that of the load_scope_begin_auto slot, since the
   function is called through a pointer of that type. */
QL_API tbs_status_t ws_dflt_notify_load_scope_begin_auto(ws_load_observer_t *,
                                                         const char *scope,
                                                         const view_frz_load_scope_info_t *cur,
                                                         const tbs_oid_t *family, int *cancel);
QL_API tbs_status_t ws_dflt_notify_vob_begin(ws_load_observer_t *, const tbs_uuid_t *replica,
                                             const tbs_oid_t *family, int *cancel);
QL_API tbs_status_t ws_dflt_notify_vob_end(ws_load_observer_t *, int *cancel);

QL_END_DECLS

#endif
