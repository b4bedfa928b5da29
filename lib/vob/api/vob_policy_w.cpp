// The policy write entries with logic of their own: the check of a policy record's kinds, and
// the creation, redefinition and deletion in their trigger sessions.
#include "vob_policy_hidden.h"

#include "vob/access/policy.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/obj_v.h"
#include "vob/trigger/trig.h"
#include "vob_api_priv.h"
#include "vob_write.h"

namespace {
namespace vob_policy_w_entries {

constexpr vob_mtype_t kMtypePolicy = 43;
constexpr int32_t kPolicyLevel = 8;
constexpr vob_op_t kOpModpolicy = 130;
constexpr int kCmsgInvalidArgs = 38;  // "Invalid input arguments to "%s".\n"
// Builders of these sessions name no view: their pathname variables stay unset.
constexpr char kNoView[] = "";

bool protected_kind(vob_mtype_t m) { return m == 1 || m == 5 || m == 43 || m == 44; }

tbs_status_t validate(const vob_policy_info_t *info) {
  const vob::api::Site &s = vob::api::sites::vob_policy_validate_info;
  if (info == nullptr) return 0;
  for (int32_t i = 0; i < info->count && i < VOB_POLICY_MAX_ACLS; ++i) {
    if (!protected_kind(info->entries[i].mtype)) {
      tbs_log_int_error(s.facility, _tbs_cmsg_tbs_msg_table_adr(), kCmsgInvalidArgs, s.module,
                        s.line, nullptr, s.name);
      return TBS_ST_EINVAL;
    }
  }
  return 0;
}

}  // namespace vob_policy_w_entries
}  // namespace

extern "C" {

tbs_status_t vob_policy_validate_info(vob_ob_vobh_t vobh, const vob_policy_info_t *info) {
  return vob::api::framed(vob::api::sites::vob_policy_validate_info, vobh,
                          [&] { return vob_policy_w_entries::validate(info); });
}

tbs_status_t vob_policy_create(vob_ob_vobh_t vobh, const char *name, vob_globalness_t globalness,
                               int32_t reserved, const vob_policy_info_t *info,
                               tbs_dbid_t cont_rolemap, vob_event_info_t *event,
                               tbs_dbid_t *policy) {
  namespace e = vob_policy_w_entries;
  return vob::api::framed(vob::api::sites::vob_policy_create, vobh, [&]() -> tbs_status_t {
    int32_t level = 0;
    const tbs_status_t st = map_get_feature_level(vobh, &level);
    if (st != 0) return st;
    // Below the level of policies no session is built: the creation refuses with its message.
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return level >= e::kPolicyLevel
                     ? trig_mktype(vobh, name, e::kMtypePolicy, e::kNoView, event, s)
                     : tbs_status_t(0);
        },
        [&] {
          tbs_status_t r = vob_policy_validate_info(vobh, info);
          if (r == 0)
            r = policy_create(vobh, name, globalness, reserved, info, cont_rolemap, event,
                              nullptr, policy);
          return r;
        },
        [] {}, [&] { return *policy; });
  });
}

tbs_status_t vob_policy_redefine(vob_ob_vobh_t vobh, tbs_dbid_t policy,
                                 vob_globalness_t globalness, int32_t reserved,
                                 const vob_policy_info_t *info, tbs_dbid_t cont_rolemap,
                                 const char *view_tag, vob_event_info_t *event) {
  (void)reserved;  // recorded by the creation only
  return vob::api::framed(vob::api::sites::vob_policy_redefine, vobh, [&] {
    return vob::api::write_steps(
        vobh, [&](trig_session_t **s) { return trig_modtype(vobh, policy, view_tag, event, s); },
        [&] {
          tbs_status_t r = vob_policy_validate_info(vobh, info);
          if (r == 0)
            r = policy_redefine(vobh, policy, globalness, info, cont_rolemap, event, nullptr, 0);
          return r;
        },
        [&] {
          (void)obj_inval_obj(vobh, policy, view_tag, vob_policy_w_entries::kOpModpolicy, 1);
        },
        [&] { return policy; });
  });
}

tbs_status_t vob_policy_delete(vob_ob_vobh_t vobh, tbs_dbid_t policy, vob_event_info_t *event) {
  return vob::api::framed(vob::api::sites::vob_policy_delete, vobh, [&] {
    return vob::api::write_steps(
        vobh,
        [&](trig_session_t **s) {
          return trig_rmtype(vobh, policy, 0, vob_policy_w_entries::kNoView, event, s);
        },
        [&] { return policy_delete(vobh, policy, event, nullptr, 1); }, [] {},
        vob::api::no_object);
  });
}

tbs_status_t vob_policy_reset_one_npreserve(vob_ob_vobh_t vobh, tbs_dbid_t policy,
                                            vob_td_preserve_t mode,
                                            const credutl_sid_t *identity) {
  return vob::api::framed(vob::api::sites::vob_policy_reset_one_npreserve, vobh, [&] {
    // Only replicas that do not preserve identities (modes 2 and 3) fold them.
    return mode == 2 || mode == 3 ? policy_reset_one_npreserve(vobh, policy, identity)
                                  : tbs_status_t(0);
  });
}

tbs_status_t vob_policy_set_acl_info(vob_ob_vobh_t vobh, tbs_dbid_t policy,
                                     const vob_policy_info_t *info) {
  // The record is held to the protected kinds as creation and redefinition hold it, so that no
  // ACL of another kind is stored where none of its objects could ever read it.
  return vob::api::framed(vob::api::sites::vob_policy_set_acl_info, vobh, [&] {
    tbs_status_t st = vob_policy_validate_info(vobh, info);
    if (st == 0) st = policy_set_acl_info(vobh, policy, info, 0);
    return st;
  });
}

}  // extern "C"
