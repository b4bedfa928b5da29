// Trigger sessions: firing the chain's actions before and after the operation, ending the
// chain, the series marks, the trace switch, and the restriction match of trigger types.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ks/ks_product.h"
#include "map_priv.h"
#include "nt/unixemu.h"
#include "trig_priv.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/utl.h"

namespace {

using namespace vob::trig;

// Passed to the error log by in_transaction when a firing is asked for inside an open transaction.
constexpr int kVobTransInProgress = 16;
// Values of a trigger type's kind field. Each firing pass skips the types whose kind is not its
// own; kPost is also the moment handed to trig_handle_action.
constexpr int kPre = 1, kPost = 2;

// Filled once by read_trace_switch and kept for the life of the process, so later changes to the
// environment variable have no effect.
int g_trace = -1;  // the firing trace switch: unread, off (0) or on (1)

// Series marks waiting for the next operation. The setters fill them and consume_series turns them
// into event variables. There is one record per process, so a second setter call before
// consumption replaces the flags of the first. The uuid outlives consumption, which lets later
// operations carry the same series id.
struct Series {
  bool pending = false;
  bool begin = false;
  bool end = false;
  tbs_uuid_t uuid{};
} g_series;

// Returns 0 when firing may go ahead. A null handle counts as having no transaction; an open
// transaction is logged under the caller's routine name and turned into TBS_ST_ERROR.
tbs_status_t in_transaction(vobh_t v, const char *routine) {
  if (v == nullptr || map_db_trans_in_progress(v) == 0) return 0;
  tbs_log_int_error(kFacility, vob::vob_table(), kVobTransInProgress, kModule, __LINE__, nullptr,
                    routine);
  return TBS_ST_ERROR;
}

// Guards each record before its other fields are used, since the count, the arrays and the next
// pointer of a damaged record mean nothing.
bool bad_magic(const trig_session_t *s) {
  if (s->magic == kMagic) return false;
  int_error(MSG_BAD_MAGIC, __LINE__, unsigned(s->magic));
  return true;
}

imsg_kind_t firing_kind() { return tracing_on() ? IMSG_KIND_TRACE : IMSG_KIND_OK; }

// Adds a hint after a failure warning, only when running under the web GUI with no prompt support
// reported.
void web_notice() {
  if (ks_web_gui() != 0 && ks_web_qlprompt() == 0)
    imsg_print(IMSG_KIND_WARNING_PLAIN, table(), MSG_WEB_INTERACTIVE);
}

// The names array runs parallel to trtype_infos, so i is the same index in both. A missing array
// or entry gives an empty string, which keeps the message arguments non-null.
const char *name_of(const trig_session_t *s, int32_t i) {
  return s->trtype_names != nullptr && s->trtype_names[i] != nullptr ? s->trtype_names[i] : "";
}

// Reports the refusal of the operation and always returns TBS_ST_ERROR, so the pre-operation pass
// can return its result directly.
tbs_status_t refuse(const trig_session_t *s, int32_t i) {
  imsg_print(IMSG_KIND_WARNING, table(), MSG_REFUSED, name_of(s, i), utl_op_to_str(s->op));
  web_notice();
  return TBS_ST_ERROR;
}

}  // namespace

namespace vob::trig {

void read_trace_switch() {
  if (g_trace >= 0) return;
  const char *e = getenv("QUILLON_TRACE_TRIGGERS");
  // Only the first character counts: "0" and "01" switch tracing off, "1" and "yes" switch it on.
  // An unset variable means off.
  g_trace = e != nullptr && e[0] != '0' ? 1 : 0;
}

// The unread state, -1, also reports off, so tracing shows only after read_trace_switch has run.
bool tracing_on() { return g_trace == 1; }

// Puts each NAME=value entry of a null-terminated list into the environment and stops at the first
// failure, leaving the earlier entries set. A null list is a success.
tbs_status_t put_restore_env(char *const *list) {
  if (list == nullptr) return 0;
  for (char *const *e = list; *e != nullptr; ++e) {
    if (unix_nt_putenv(*e) == 0) continue;
    // Saved at once, because building the string and printing the message may change errno.
    const int error = errno;
    const char *eq = strchr(*e, '=');
    // Only the part before the equals sign goes into the message: for "A=b" it shows A.
    const std::string name = eq != nullptr ? std::string(*e, size_t(eq - *e)) : std::string(*e);
    imsg_print(IMSG_KIND_ERROR, table(), MSG_SET_EV_FAILED, "", name.c_str(), strerror(error));
    const tbs_status_t st = tbs_errno2status(error);
    // A failure must not come back as 0, even if the errno maps to no status.
    return st != 0 ? st : TBS_ST_ERROR;
  }
  return 0;
}

// Publishes the waiting marks as event variables, stopping at the first that cannot be set. With
// nothing pending it leaves the environment alone.
tbs_status_t consume_series() {
  if (!g_series.pending) return 0;
  tbs_status_t st = trig_set_ev(EV_BEGIN_SERIES, g_series.begin ? "1" : "0");
  if (st == 0) st = trig_set_ev(EV_END_SERIES, g_series.end ? "1" : "0");
  if (st == 0) {
    char text[64];
    // Keeps the buffer a valid empty string if the conversion, whose result is ignored, writes
    // nothing.
    text[0] = '\0';
    (void)tbs_uuid_to_str(&g_series.uuid, text);
    st = trig_set_ev(EV_SERIES_ID, text);
  }
  // Cleared only once all three variables are set; after a failure the marks stay pending and a
  // later call tries again.
  if (st == 0) g_series.pending = false;
  return st;
}

}  // namespace vob::trig

extern "C" {

// Returns 1 if the type applies to the object under the given key. With restrictions on key 5 for
// objects 10 and 20, object 20 matches and object 30 does not. With no restriction on key 5, both
// match unless required is set.
int trig_type_match(const vob_trtype_info_t *info, tbs_dbid_t dbid, vob_mtype_t key,
                    int required) {
  if (info == nullptr || info->kind == 0) return 0;
  bool keyed = false;
  for (int32_t i = 0; i < info->restriction_count; ++i) {
    const vob_trtype_restriction_t &r = info->restrictions[i];
    if (r.mtype != key) continue;
    // A restriction with dbid 0 covers every object of its key.
    if (r.dbid == 0 || r.dbid == dbid) return 1;
    keyed = true;
  }
  if (keyed) return 0;
  // No restriction of this key: every object unless the caller requires one.
  return required ? 0 : 1;
}

// Runs the pre-operation types of each session in chain order. A nonzero return means the
// operation must not go ahead, and the remaining triggers are then not fired. A missing session
// means no triggers, hence success.
tbs_status_t trig_fire_pre_triggers(vobh_t v, trig_session_t **session) {
  trace_called("trig_fire_pre_triggers");
  if (session == nullptr || *session == nullptr) return 0;
  read_trace_switch();
  if (tbs_status_t st = in_transaction(v, "trig_fire_pre_triggers"); st != 0) return st;
  for (trig_session_t *s = *session; s != nullptr; s = s->next) {
    // A corrupt record or variables that cannot be put back must not let an operation pass
    // that a trigger may have refused.
    if (bad_magic(s)) return TBS_ST_ERROR;
    if (tbs_status_t st = trig_set_ev(EV_TRTYPE_KIND, "pre-operation"); st != 0) return st;
    if (tbs_status_t st = put_restore_env(s->restore_env); st != 0) return st;
    // With continue_on_error set, failed commands, nonzero exits and unknown action kinds are
    // passed over. A damaged record or an environment failure still ends the pass.
    const bool coe = s->continue_on_error != 0;
    for (int32_t i = 0; i < s->trtype_count; ++i) {
      const vob_trtype_info_t &info = s->trtype_infos[i];
      if (info.kind != kPre) continue;
      const bool show = info.flag2 != 0 || tracing_on();
      if (show) imsg_print(firing_kind(), table(), MSG_FIRING_PRE, name_of(s, i));
      bool ran = false, other = false;
      for (int32_t k = 0; k < info.action_count; ++k) {
        const vob_trtype_action_t &a = info.actions[k];
        int exit_status = 0;
        switch (a.kind) {
          // Labels, attributes and hyperlinks are applied only after the operation, so here these
          // kinds are passed over without counting as run.
          case 0: case 2: case 3: case 4:
            continue;
          case 1: case 6:
            if (trig_action_exec(a.text, &exit_status) != 0) {
              if (!coe) return TBS_ST_ERROR;
              continue;
            }
            ran = true;
            if (a.kind == 1) other = true;
            break;
          case 5:
            other = true;
            break;
          default:
            int_error(MSG_UNKNOWN_ACTION, __LINE__, int(a.kind));
            if (!coe) return TBS_ST_ERROR;
            continue;
        }
        if (exit_status != 0 && !coe) return refuse(s, i);
      }
      // Kind 5 marks an action that does not run here. A type holding only kind 5 leaves other set
      // and ran clear, so it refuses; kind 5 together with a kind 6 that started does not.
      if (other && !ran && !coe) {
        imsg_print(IMSG_KIND_WARNING, table(), MSG_OTHER_PLATFORM, name_of(s, i));
        return refuse(s, i);
      }
      if (show) imsg_print(firing_kind(), table(), MSG_FIRING_DONE, name_of(s, i));
    }
  }
  return 0;
}

// Runs the post-operation types. The operation is already done, so a failing action is reported
// while the type's remaining actions and the later types still run.
tbs_status_t trig_fire_post_triggers_ext(vobh_t v, trig_session_t **session, tbs_dbid_t obj,
                                         vob_mtype_t mtype) {
  trace_called("trig_fire_post_triggers_ext");
  if (session == nullptr || *session == nullptr) return 0;
  if (tbs_status_t st = in_transaction(v, "trig_fire_post_triggers_ext"); st != 0) return st;
  tbs_status_t status = 0;
  for (trig_session_t *s = *session; s != nullptr; s = s->next) {
    if (bad_magic(s)) return TBS_ST_ERROR;
    if ((status = trig_set_ev(EV_TRTYPE_KIND, "post-operation")) != 0) return status;
    if (tbs_status_t st = put_restore_env(s->restore_env); st != 0) return st;
    for (int32_t i = 0; i < s->trtype_count; ++i) {
      const vob_trtype_info_t &info = s->trtype_infos[i];
      if (info.kind != kPost) continue;
      const bool show = info.flag2 != 0 || tracing_on();
      if (show) imsg_print(firing_kind(), table(), MSG_FIRING_POST, name_of(s, i));
      bool ran = false, other = false;
      for (int32_t k = 0; k < info.action_count; ++k) {
        const vob_trtype_action_t &a = info.actions[k];
        int r = 0, o = 0, exit_status = 0;
        const tbs_status_t st = trig_handle_action(&a, kPost, v, obj, mtype, show ? 1 : 0,
                                                   s->event_info, s->area, s->view_tag, &r, &o,
                                                   &exit_status);
        // The outputs are collected before the status test because trig_handle_action fills them
        // on failure too. A kind 1 command that could not start thus counts as run and is not also
        // reported as meant for another platform.
        ran = ran || r != 0;
        other = other || o != 0;
        if (st != 0) {
          status = st;
          continue;
        }
        if ((a.kind == 1 || a.kind == 5 || a.kind == 6) && exit_status != 0) {
          imsg_print(IMSG_KIND_WARNING, table(), MSG_SCRIPT_FAILED, name_of(s, i));
          web_notice();
          status = TBS_ST_ERROR;
        }
      }
      if (other && !ran) {
        imsg_print(IMSG_KIND_WARNING, table(), MSG_OTHER_PLATFORM, name_of(s, i));
        imsg_print(IMSG_KIND_WARNING, table(), MSG_SCRIPT_FAILED, name_of(s, i));
        status = TBS_ST_ERROR;
      }
      if (show) imsg_print(firing_kind(), table(), MSG_FIRING_DONE, name_of(s, i));
    }
  }
  return status;
}

// Looks up the object's type for the extended form. With obj 0 the type stays 0, which none of the
// built-in label, attribute and hyperlink actions serves.
tbs_status_t trig_fire_post_triggers(vobh_t v, trig_session_t **session, tbs_dbid_t obj) {
  trace_called("trig_fire_post_triggers");
  if (session == nullptr || *session == nullptr) return 0;
  int32_t mtype = 0;
  if (obj != 0)
    if (tbs_status_t st = map_obj_get_mtype(v, obj, &mtype); st != 0) return st;
  return trig_fire_post_triggers_ext(v, session, obj, mtype);
}

// Differs from the plain form in reading the object's type through obj_vobh, while the actions
// themselves still get v.
tbs_status_t trig_fire_post_triggers_sfm(vobh_t v, trig_session_t **session, tbs_dbid_t obj,
                                         vobh_t obj_vobh) {
  trace_called("trig_fire_post_triggers_sfm");
  if (session == nullptr || *session == nullptr) return 0;
  int32_t mtype = 0;
  if (obj != 0)
    if (tbs_status_t st = map_obj_get_mtype(obj_vobh, obj, &mtype); st != 0) return st;
  return trig_fire_post_triggers_ext(v, session, obj, mtype);
}

// Ends the whole chain and nulls the caller's pointer. A damaged head is an error and leaves the
// pointer and the areas as they are.
tbs_status_t trig_end_session(trig_session_t **session) {
  trace_called("trig_end_session");
  if (session == nullptr || *session == nullptr) return 0;
  trig_session_t *head = *session;
  if (bad_magic(head)) return TBS_ST_ERROR;
  // Must come before the areas go, since the head record itself lives in one of them.
  if (head->restore_env != nullptr) {
    trig_reset_evs();
    trig_update_evs();
  }
  // The records live in the areas: gather the areas first, then delete each once.
  std::vector<stg_area_t> areas;
  for (trig_session_t *s = head; s != nullptr; s = s->next) {
    if (s != head && bad_magic(s)) break;
    bool seen = false;
    // Sessions may share an area, and deleting it twice would free it twice.
    for (stg_area_t a : areas) seen = seen || a == s->area;
    if (!seen) areas.push_back(s->area);
  }
  for (stg_area_t a : areas) {
    stg_area_t area = a;
    stg_delete_area(&area);
  }
  *session = nullptr;
  return 0;
}

// Marks the next operation. Only begin makes a new id, so calls with (1,0), (0,0) and (0,1) put
// three operations into one series with the same id.
tbs_status_t trig_set_series_next_op(int begin, int end) {
  trace_called("trig_set_series_next_op");
  tbs_status_t st = 0;
  if (begin != 0) st = tbs_uuid_gen(&g_series.uuid);
  g_series.pending = true;
  g_series.begin = begin != 0;
  g_series.end = end != 0;
  return st;
}

// Same marks, but the id travels through the caller's text: begin writes it there, and later calls
// read it back, so a series can go on without relying on the id held in this process. The buffer
// must have room for a uuid in text form.
tbs_status_t trig_set_series_next_op_cached(int begin, int end, char *text) {
  trace_called("trig_set_series_next_op_cached");
  tbs_status_t st = 0;
  if (begin != 0) {
    st = tbs_uuid_gen(&g_series.uuid);
    if (st == 0 && text != nullptr) (void)tbs_uuid_to_str(&g_series.uuid, text);
  } else {
    st = text != nullptr ? tbs_str_to_uuid(text, &g_series.uuid) : TBS_ST_ERROR;
  }
  g_series.pending = true;
  g_series.begin = begin != 0;
  g_series.end = end != 0;
  return st;
}

}  // extern "C"
