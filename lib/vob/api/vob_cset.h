// The change-set algorithms that both activity families share: the range walk over a change-set
// list, the checkout and checkin tests, version membership, the versions of a change set, and
// adding and removing a version.  A family names its reader, the position that separates
// checked-in versions from checkouts, its recorder of additions and removals, and its messages.
#ifndef QL_LIB_VOB_API_VOB_CSET_H
#define QL_LIB_VOB_API_VOB_CSET_H

#include <cstdint>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_event.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"
#include "vob_frame.h"

namespace vob::api {

struct CsetFamily {
  bool sfm;  // the project model's reader, modification count and recorder
  // The names the wrong-kind message gives.
  const char *in_range, *has_cos, *has_cis, *is_empty, *ver_in_cset, *get_vers;
  const imsg_msg_table_t *(*table)();
  int msg_add_failed, msg_rm_failed, msg_unavailable;
};

extern const CsetFamily kActFamily;
extern const CsetFamily kSfmFamily;

// The list read whole into the plain heap, released with the holder.
class CsetList {
 public:
  explicit CsetList(const CsetFamily &f) : f_(f) {}
  CsetList(const CsetList &) = delete;
  CsetList &operator=(const CsetList &) = delete;
  ~CsetList() { release(); }

  tbs_status_t read(vobh_t vobh, tbs_dbid_t activity);
  void release();
  int32_t size() const { return n_; }
  const vob_timeline_t *act() const { return act_; }
  const vob_sfm_activity_cset_t *sfm() const { return sfm_; }

 private:
  const CsetFamily &f_;
  vobh_t vobh_ = nullptr;
  vob_timeline_t *act_ = nullptr;
  vob_sfm_activity_cset_t *sfm_ = nullptr;
  int32_t n_ = 0;
};

// What a walk yields: hyperlink dbids and their times, newest first.
struct CsetWalkOut {
  tbs_dbid_t *hlinks;  // room for end - first
  int32_t *times;
  int32_t count;
  int unreachable;
};

// The public steps, each inside the caller's frame.
tbs_status_t cset_kind_check(const CsetFamily &f, const char *name, vobh_t vobh);
tbs_status_t cset_in_range(const CsetFamily &f, const Site &s, vobh_t vobh, tbs_dbid_t activity,
                           int32_t first, int32_t end, stg_area_t area, tbs_dbid_t **hlinks,
                           int32_t **times, int32_t *count, int *unreachable);
tbs_status_t cset_modcount(const CsetFamily &f, vobh_t vobh, tbs_dbid_t activity, uint32_t *m);
tbs_status_t cset_act_has_cos(vobh_t vobh, tbs_dbid_t activity, int *has);
tbs_status_t cset_has_cis(const CsetFamily &f, const Site &s, vobh_t vobh, tbs_dbid_t activity,
                          int *has);
tbs_status_t cset_ver_in_cset(const CsetFamily &f, const Site &s, vobh_t act_vobh,
                              tbs_dbid_t activity, vobh_t vobh, tbs_dbid_t version, int *in);
tbs_status_t cset_get_vers(const CsetFamily &f, const Site &s, vobh_t vobh, tbs_dbid_t activity,
                           int checkouts_only, const tbs_uuid_t *view_uuid, int quiet,
                           vobh_t **vobhs, tbs_dbid_t **versions, int32_t *count,
                           int32_t *unavailable);
tbs_status_t cset_add_ver(const CsetFamily &f, const Site &s, vobh_t act_vobh,
                          tbs_dbid_t activity, vobh_t vobh, tbs_dbid_t version, int checkout,
                          const vob_event_info_t *event);
tbs_status_t cset_rm_ver(const CsetFamily &f, const Site &s, vobh_t act_vobh, tbs_dbid_t activity,
                         vobh_t vobh, tbs_dbid_t version, int checkout, const char *view_tag,
                         vob_event_info_t *event);

// The public entries of both families, each in its read frame at `s`.
tbs_status_t cset_in_range_entry(const CsetFamily &f, const Site &s, vobh_t vobh,
                                 tbs_dbid_t activity, int32_t first, int32_t end, stg_area_t area,
                                 tbs_dbid_t **hlinks, int32_t **times, int32_t *count,
                                 int *unreachable);
tbs_status_t cset_has_cis_entry(const CsetFamily &f, const Site &s, vobh_t vobh,
                                tbs_dbid_t activity, int *has);
// No frame: the kind check, then the family's two public tests.
tbs_status_t cset_is_empty_entry(const CsetFamily &f, vobh_t vobh, tbs_dbid_t activity,
                                 int *empty, tbs_status_t (*has_cos)(vobh_t, tbs_dbid_t, int *),
                                 tbs_status_t (*has_cis)(vobh_t, tbs_dbid_t, int *));
tbs_status_t cset_ver_in_cset_entry(const CsetFamily &f, const Site &s, vobh_t act_vobh,
                                    tbs_dbid_t activity, vobh_t vobh, tbs_dbid_t version,
                                    int *in);
tbs_status_t cset_get_vers_entry(const CsetFamily &f, const Site &s, vobh_t vobh,
                                 tbs_dbid_t activity, int checkouts_only,
                                 const tbs_uuid_t *view_uuid, int quiet, vobh_t **vobhs,
                                 tbs_dbid_t **versions, int32_t *count, int32_t *unavailable);
tbs_status_t cset_add_ver_entry(const CsetFamily &f, const Site &s, vobh_t act_vobh,
                                tbs_dbid_t activity, vobh_t vobh, tbs_dbid_t version,
                                int checkout, const vob_event_info_t *event);
tbs_status_t cset_rm_ver_entry(const CsetFamily &f, const Site &s, vobh_t act_vobh,
                               tbs_dbid_t activity, vobh_t vobh, tbs_dbid_t version, int checkout,
                               const char *view_tag, vob_event_info_t *event);
// The names of the tasks linked to an object, as heap texts.
tbs_status_t obj_task_names_entry(const Site &s, vobh_t vobh, tbs_dbid_t obj,
                                  struct ob_cursor **cursor, int32_t batch, char **names,
                                  int32_t *count);

// Releases an array that cset_get_vers grew (it carries a header of four words in front).
void cset_free_grown(void *elements);

}  // namespace vob::api

#endif
