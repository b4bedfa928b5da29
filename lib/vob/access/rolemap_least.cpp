// Least forms of the role-map writes until they exist: each answers
// TBS_ST_ERROR after an internal error naming it and writes no out argument but clearing it.
#include "vob/access/rolemap.h"

#include "map_priv.h"

namespace {
// Provides bodies for the role-map write entry points that touch no database and end in
// vob::least, passing their own name, this module name and the line. The external names are the
// same ones rolemap_w.cpp defines, so a program can hold one of the two sets but not both.
constexpr const char kModule[] = "rolemap_least";
}  // namespace

extern "C" {

tbs_status_t rolemap_create(vobh_t, const char *, vob_globalness_t, int32_t, tbs_dbid_t,
                            tbs_dbid_t, vob_rolemap_info_t *, const vob_event_info_t *,
                            const vob_oplog_ent_t *, tbs_dbid_t *rolemap) {
  // The out pointer may be null. Clearing it first means a caller that looks at the id without
  // testing the status finds 0 and not a leftover id.
  if (rolemap != nullptr) *rolemap = 0;
  return vob::least("rolemap_create", kModule, __LINE__);
}

tbs_status_t rolemap_create_loggable(vobh_t, const char *, vob_globalness_t, int32_t, tbs_dbid_t,
                                     tbs_dbid_t, vob_rolemap_info_t *, const vob_event_info_t *,
                                     const vob_oplog_ent_t *, int, int, int,
                                     tbs_dbid_t *rolemap) {
  // Cleared as in rolemap_create, because callers of either entry point may read the id after a
  // failure.
  if (rolemap != nullptr) *rolemap = 0;
  return vob::least("rolemap_create_loggable", kModule, __LINE__);
}

tbs_status_t rolemap_redefine(vobh_t, tbs_dbid_t, vob_globalness_t, tbs_dbid_t, tbs_dbid_t,
                              vob_rolemap_info_t *, const vob_event_info_t *,
                              const vob_oplog_ent_t *, int) {
  return vob::least("rolemap_redefine", kModule, __LINE__);
}

tbs_status_t rolemap_delete(vobh_t, tbs_dbid_t, const vob_event_info_t *, int) {
  return vob::least("rolemap_delete", kModule, __LINE__);
}

tbs_status_t rolemap_define_default(vobh_t, int32_t, int32_t, const vob_event_info_t *) {
  return vob::least("rolemap_define_default", kModule, __LINE__);
}

tbs_status_t rolemap_set_info(vobh_t, tbs_dbid_t, const vob_rolemap_info_t *, int) {
  return vob::least("rolemap_set_info", kModule, __LINE__);
}

tbs_status_t rolemap_reset_one_npreserve(vobh_t, tbs_dbid_t, const credutl_sid_t *) {
  return vob::least("rolemap_reset_one_npreserve", kModule, __LINE__);
}

tbs_status_t rolemap_copy_reset_role_sid(const credutl_sid_t *, const vob_rolemap_info_t *,
                                         vob_rolemap_info_t *copy) {
  // A caller may free the copy whatever the status is, so it gets null bindings here and no stray
  // pointer is left to release.
  if (copy != nullptr) {
    copy->policy = 0;
    copy->bindings = nullptr;
  }
  return vob::least("rolemap_copy_reset_role_sid", kModule, __LINE__);
}

}  // extern "C"
