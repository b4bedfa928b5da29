/*
 * Checking an element out as a view sees it: the version its config spec selects, branches
 * its -mkbranch rules ask for, a choice offered to the caller when the selected version is not
 * the obvious one, the triggers, the branch checkout, the activity's change set and the
 * checked-out data placed into the view.
 */
#ifndef VOB_VIEWUTL_UTL_CKOUT_V_H
#define VOB_VIEWUTL_UTL_CKOUT_V_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_event.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/api/vob_base.h"

QL_BEGIN_DECLS

/* Options of vob_utl_checkout_pvt. */
enum {
  CKOUT_OPT_UNRESERVED = 0x1,
  CKOUT_OPT_RESERVED_IF_POSSIBLE = 0x2, /* cleared 0x1 when nobody else reserves, mastered here */
  CKOUT_OPT_NO_SELECTION_WARN = 0x4,
  CKOUT_OPT_NO_DATA = 0x8,
  CKOUT_OPT_QUIET_MKBRANCH = 0x10,
  CKOUT_OPT_LATEST = 0x20, /* the latest on the given branch */
  CKOUT_OPT_EXACT = 0x40,  /* exactly the given version */
  CKOUT_OPT_KEEP_HIJACKED = 0x80,
  CKOUT_OPT_NOT_LOADED_OK = 0x100,
  CKOUT_OPT_NMASTER = 0x200,
  CKOUT_OPT_MASTER_LOCALLY = 0x400, /* created branches mastered here (feature level 2 on) */
  CKOUT_OPT_PRESERVE_TIME = 0x800,
  CKOUT_OPT_AUTO_LOAD = 0x1000,
  CKOUT_OPT_SRFM = 0x2000 /* request mastership synchronously */
};

/* One version offered to the caller's choice; the first record is the default. */
typedef struct ckout_choice {
  const char *label;   /* "Selected version", "Latest version", ... */
  char name[1024];     /* branch type failing creation, else branch held elsewhere */
  char idstr[1024];    /* the version's identifier */
  char *user;          /* of the version's creating event; freed after the callback */
  char *date;          /* long date and time of that event; freed after the callback */
  char view_tag[256];  /* of the view that reserves the branch */
  char master[256];    /* replica that masters the branch */
  int mkbranch_fails;
  int not_checkoutable;
  int needs_merge;
  int out_of_date;
  int not_latest;
  int needs_update;
  int reserved_elsewhere;
  int mastered_elsewhere;
  int not_mergeable;
} ckout_choice_t;

/* The index of the chosen record, -1 to abort, -2 for the default. */
typedef int (*ckout_choose_fn)(const char *pname, void *data, int count, ckout_choice_t *choices,
                               int snapshot, int hijacked, int *keep_hijacked);
/* Whether a checkout of `branch` takes part in the stream's change management. */
typedef tbs_status_t (*ckout_guard_fn)(void *guard, vob_ob_vobh_t vobh, tbs_dbid_t branch,
                                       int *accepted);
/* Requests mastership of the branch of `version` synchronously. */
typedef tbs_status_t (*ckout_reqmaster_fn)(vob_ob_vobh_t vobh, tbs_dbid_t version,
                                           tbs_dbid_t master, tbs_dbid_t local);

/* The guard callback record: its second word is the callback. */
typedef struct ckout_guard {
  void *data;
  ckout_guard_fn fn;
} ckout_guard_t;

/*
 * Checks `branch` (from `version`; 0: the latest) of `elem` out to the view and places the
 * data at `target` (NULL: none).  0, 1001 for a refusal already reported, 1072 for missing
 * arguments, else the failing step's status; the checkout stays when only the change set or
 * the data placement fails.  *ckout_ver is the checked-out version.
 */
QL_API tbs_status_t vob_utl_checkout_pvt(
    vob_ob_vobh_t vobh, const char *pname, const char *target, tbs_dbid_t elem,
    tbs_dbid_t branch, tbs_dbid_t version, int stream_view, view_clnt_handle_t *view,
    const char *view_tag, const char *view_host, const char *view_stg,
    const tbs_uuid_t *view_uuid, uint32_t options, const tbs_dbid_t *merge_vers,
    int32_t merge_count, vob_event_info_t *event, ckout_choose_fn choose, void *choose_data,
    ckout_guard_t *guard, vob_op_t parent_op, ckout_reqmaster_fn reqmaster,
    tbs_dbid_t *ckout_ver);

QL_END_DECLS

#endif
