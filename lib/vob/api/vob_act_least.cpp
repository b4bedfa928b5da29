// Least forms of the public change-set entries of activities, until the public activity
// interface exists: each answers TBS_ST_ERROR after an internal error naming it, writing no
// out argument.
#include "vob/api/vob_act_least.h"

#include "map_priv.h"

extern "C" tbs_status_t vob_act_cset_add_ver(vob_ob_vobh_t, tbs_dbid_t, vob_ob_vobh_t, tbs_dbid_t,
                                             int, const char *, const vob_event_info_t *) {
  // The parameters are unnamed because nothing reads them; __LINE__ tells the reports of the six
  // entries apart.
  return vob::least("vob_act_cset_add_ver", "vob_act_least", __LINE__);
}

extern "C" tbs_status_t vob_sfm_activity_cset_add_ver(vob_ob_vobh_t, tbs_dbid_t, vob_ob_vobh_t,
                                                      tbs_dbid_t, int, const char *,
                                                      const vob_event_info_t *) {
  return vob::least("vob_sfm_activity_cset_add_ver", "vob_act_least", __LINE__);
}

extern "C" tbs_status_t vob_act_ver_in_cset(vob_ob_vobh_t, tbs_dbid_t, vob_ob_vobh_t, tbs_dbid_t,
                                            int *) {
  // The caller's int keeps its earlier value, so it must not be read as a yes or no after this
  // status.
  return vob::least("vob_act_ver_in_cset", "vob_act_least", __LINE__);
}

extern "C" tbs_status_t vob_sfm_activity_ver_in_cset(vob_ob_vobh_t, tbs_dbid_t, vob_ob_vobh_t,
                                                     tbs_dbid_t, int *) {
  return vob::least("vob_sfm_activity_ver_in_cset", "vob_act_least", __LINE__);
}

extern "C" tbs_status_t vob_act_cset_get_vers(vob_ob_vobh_t, tbs_dbid_t, int, const tbs_uuid_t *,
                                              int, vob_ob_vobh_t **, tbs_dbid_t **, int32_t *,
                                              int32_t *) {
  // Neither array is allocated and neither count is set, so a caller has nothing to walk or free
  // here.
  return vob::least("vob_act_cset_get_vers", "vob_act_least", __LINE__);
}

extern "C" tbs_status_t vob_sfm_activity_cset_get_vers(vob_ob_vobh_t, tbs_dbid_t, int,
                                                       const tbs_uuid_t *, int, vob_ob_vobh_t **,
                                                       tbs_dbid_t **, int32_t *, int32_t *) {
  return vob::least("vob_sfm_activity_cset_get_vers", "vob_act_least", __LINE__);
}
