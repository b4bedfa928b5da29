// The process-engine steps of the write entries: the description calls with their lookups and
// messages, the after-operation registration, and the slots of the work-assignment form.
#include "vob_proceng.h"

#include <new>

#include "ks/imsg.h"
#include "vob/activity/act.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl_enum.h"
#include "vob/session/vob_msgs.h"

namespace {

namespace vob_proceng {

// Names get 256 bytes and selectors 1024. The activity type's name is the exception: it is read
// into a buffer of the selector size.
constexpr size_t kNameRoom = 256, kSelRoom = 1024;
constexpr int kCommonNoStorage = 39;

// Arguments for the message are passed by position, so a message with only two of them leaves c
// null.
void print(int msg, const char *a, const char *b, const char *c = nullptr) {
  imsg_print(IMSG_KIND_ERROR, _vob_vob_msg_table_adr(), msg, a, b, c);
}

}  // namespace vob_proceng

}  // namespace

namespace vob::api {

// Hands st back unchanged, so that a caller can print and return the failure in one expression.
// The status must be nonzero for the printed text to make sense.
tbs_status_t engine_name_failed(vobh_t vobh, int msg, tbs_status_t st) {
  vob_proceng::print(msg, map_get_any_vob_name(vobh), tbs_strerror(st));
  return st;
}

// Like the other describing calls, this goes through step(), so it does nothing once an earlier
// call has failed, and a chain such as type().var().item() keeps its first failure.
Describe &Describe::type(vob_mtype_t mtype, tbs_dbid_t type) {
  return step([&] { return proceng_set_type(s_, mtype, type); });
}

Describe &Describe::mod_act(tbs_dbid_t activity, uint32_t role) {
  return step([&] { return proceng_add_mod_act(s_, vobh_, activity, role); });
}

Describe &Describe::var(int32_t number, const char *text) {
  return step([&] { return proceng_set_wkvar(s_, number, text); });
}

Describe &Describe::item(int32_t kind, vob_mtype_t number, const char *text) {
  return step([&] { return proceng_add_item_sel(s_, kind, number, text); });
}

// The word is turned into the property's value and back, so the engine gets the vocabulary's own
// spelling. This conversion is an argument of item() and therefore runs even when an earlier step
// failed; only the engine call is skipped.
Describe &Describe::property(const char *word) {
  return item(kItemProperty, 0, utl_property_to_str(utl_str_to_property(word)));
}

Describe &Describe::act_name_var(int32_t number, tbs_dbid_t activity) {
  return step([&] {
    char name[vob_proceng::kNameRoom] = "";
    if (tbs_status_t st = obj_get_name_sil(vobh_, activity, sizeof name, name); st != 0)
      return engine_name_failed(vobh_, kMsgNoActName, st);
    return proceng_set_wkvar(s_, number, name);
  });
}

// Works as act_name_var does, except that a failed selector lookup prints no message here and only
// its status is kept.
Describe &Describe::act_sel_var(int32_t number, tbs_dbid_t activity) {
  return step([&] {
    char sel[vob_proceng::kSelRoom] = "";
    if (tbs_status_t st = obj_get_selector(vobh_, activity, sizeof sel, sel); st != 0) return st;
    return proceng_set_wkvar(s_, number, sel);
  });
}

Describe &Describe::actype_name_var(tbs_dbid_t actype) {
  return step([&] {
    char name[vob_proceng::kSelRoom] = "";
    if (tbs_status_t st = obj_get_name_sil(vobh_, actype, sizeof name, name); st != 0)
      return engine_name_failed(vobh_, kMsgNoActypeName, st);
    return proceng_set_wkvar(s_, kVarNewType, name);
  });
}

// The state's name as item `name_kind`, then the name of its type as item `type_kind`.
bool Describe::state_name_items(tbs_dbid_t state, int32_t name_kind, int32_t type_kind) {
  // This helper writes st_ directly instead of going through step(), so it would overwrite an
  // earlier failure: callers must enter it with st_ at 0. The result is true exactly when st_ is
  // still 0 at the end.
  char name[vob_proceng::kNameRoom] = "";
  if ((st_ = obj_get_name_sil(vobh_, state, sizeof name, name)) != 0) {
    (void)engine_name_failed(vobh_, kMsgNoStateName, st_);
    return false;
  }
  if ((st_ = proceng_add_item_sel(s_, name_kind, 0, name)) != 0) return false;
  tbs_dbid_t sttype = 0;
  if ((st_ = map_obj_get_type(vobh_, state, &sttype)) != 0) {
    // The message names the state by the name just read, which is why that lookup has to come
    // before the one for the type.
    vob_proceng::print(kMsgNoStateType, name, map_get_any_vob_name(vobh_), tbs_strerror(st_));
    return false;
  }
  char type_name[vob_proceng::kNameRoom] = "";
  if ((st_ = obj_get_name_sil(vobh_, sttype, sizeof type_name, type_name)) != 0) {
    vob_proceng::print(kMsgNoSttypeName, name, map_get_any_vob_name(vobh_), tbs_strerror(st_));
    return false;
  }
  st_ = proceng_add_item_sel(s_, type_kind, 0, type_name);
  return st_ == 0;
}

Describe &Describe::state_items(tbs_dbid_t activity, tbs_dbid_t new_state) {
  // The test of st_ must stay first, because the helper overwrites it. With no earlier failure the
  // items are added in the order 5, 7, 4, 6: the new state and its type, then the current ones. A
  // failure in the first pair means the current state is not looked up.
  if (st_ != 0 || !state_name_items(new_state, kItemNewState, kItemNewSttype)) return *this;
  tbs_dbid_t current = 0;
  if ((st_ = act_get_state(vobh_, activity, &current)) != 0) {
    (void)engine_name_failed(vobh_, kMsgNoCurrState, st_);
    return *this;
  }
  (void)state_name_items(current, kItemCurrState, kItemCurrSttype);
  return *this;
}

void engine_after(proceng_sess_t *session, vob_mtype_t created_mtype, const tbs_dbid_t *created) {
  if (created != nullptr) {
    // The object has to be registered before the hook runs. When that fails the hook is skipped,
    // and as the function returns nothing, the caller cannot mistake the warning for a failed
    // write.
    if (proceng_add_postop_obj(session, created_mtype, *created) != 0) {
      imsg_print(IMSG_KIND_WARNING, _vob_vob_msg_table_adr(), kMsgNoPostopVar);
      return;
    }
  }
  (void)proceng_postop(session);
}

tbs_status_t engine_no_slots() {
  imsg_print_shared(IMSG_KIND_ERROR, "vob", _tbs_cmsg_tbs_msg_table_adr(),
                    vob_proceng::kCommonNoStorage);
  return TBS_ST_ENOMEM;
}

bool engine_make_slots(std::vector<EngineSession> &slots, size_t count) {
  try {
    // Each new slot starts with a null session, so destroying slots that were never started ends
    // nothing. A count of 0 succeeds with an empty list, and a failed allocation becomes false
    // instead of an exception leaving the function.
    slots.resize(count);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

}  // namespace vob::api
