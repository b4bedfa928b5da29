// Trigger actions: the dispatch by kind, the exec action (its child started from an argument
// vector, so that no event variable's value is ever read as part of a command) with the
// process's one listener, and the built-in label, attribute and hyperlink actions.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks/strutl_cvt.h"
#include "ks/sysutl_run.h"
#include "map_priv.h"
#include "trig_priv.h"
#include "trig_words.h"
#include "vob/access/attype.h"
#include "vob/object/hlink_w.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/obj_v.h"
#include "vob/session/val.h"
#include "vob/session/vob_resolve.h"
#include "vob/version/branch.h"
#include "vob/version/ver.h"
#include "vob/version/ver_w.h"

namespace {

using namespace vob::trig;

// Has to equal the moment that the post-operation pass hands to trig_handle_action, or the
// built-in actions would silently do nothing.
constexpr int kPost = 2;
constexpr vob_objsel_kind_t kSelLbtype = 11;
constexpr vob_objsel_kind_t kSelAttype = 7;
constexpr vob_objsel_kind_t kSelHltype = 10;
// Passed along with the cache drop to say which kind of change made it necessary.
constexpr vob_op_t kOpMklabel = 19, kOpMkattr = 20, kOpMkhlink = 21;

// The listener that trig_action_exec hands to each child it starts. A null callback means none is
// set.
sysutl_listener_t g_listener{};

// Variable lookup handed to exec_vector. An unset variable returns false and leaves value
// untouched, so it can be told apart from one set to an empty string.
bool env_lookup(const std::string &name, std::string *value) {
  const char *v = getenv(name.c_str());
  if (v == nullptr) return false;
  *value = v;
  return true;
}

// Name of the VOB for messages only. A failed lookup gives an empty string, so reporting one error
// does not raise another.
const char *vob_name(vobh_t v) {
  const char *p = nullptr;
  if (map_get_mount_dir_pname(v, 1, 1, &p) != 0 || p == nullptr) return "";
  return p;
}

// The element a cache drop names for an object: a version's or branch's element, else itself.
tbs_dbid_t drop_target(vobh_t v, tbs_dbid_t obj, vob_mtype_t m) {
  tbs_dbid_t elem = 0;
  // If the lookup fails or finds no element, control falls through and the object itself is named.
  if ((m == 3 || m == 6 || m == 8) && ver_get_elem(v, obj, &elem) == 0 && elem != 0) return elem;
  if (m == 11 && branch_get_elem(v, obj, &elem) == 0 && elem != 0) return elem;
  return obj;
}

// Called after a built-in action has changed an object, so the view does not keep showing old
// data. Without a view tag, VOB or object there is nothing to drop. The result is ignored because
// the change itself has already been made.
void drop_cache(vobh_t v, tbs_dbid_t obj, vob_mtype_t m, const char *tag, vob_op_t op) {
  if (tag == nullptr || v == nullptr || obj == 0) return;
  (void)obj_inval_obj(v, drop_target(v, obj, m), tag, op, 0);
}

// The action's text with $NAME and ${NAME} expanded, copied into the area (NULL after message 14).
char *expand_into(stg_area_t area, const char *text) {
  // A null text is treated as an empty one.
  char *expanded = strutl_expand_evs(text != nullptr ? text : "");
  if (expanded == nullptr) {
    imsg_print(IMSG_KIND_ERROR, table(), MSG_NO_SUBSTITUTE, text != nullptr ? text : "");
    return nullptr;
  }
  char *copy = area_strdup(area, expanded);
  // The expanded string is a separate allocation and is released here; the copy belongs to the
  // area and needs no freeing by the callers.
  stg_free(expanded);
  return copy;
}

// Prints the action's closing message, after any more precise one, and guarantees a nonzero
// status. Callers pass 0 when they have no status of their own, and get TBS_ST_ERROR.
tbs_status_t closing(int message, tbs_status_t st) {
  imsg_print(IMSG_KIND_ERROR, table(), message);
  return st != 0 ? st : TBS_ST_ERROR;
}

// Object types that can take an attribute. Types 0, 4, 19, 21 to 23, 26 and those above 44 are
// left out.
bool serves_mkattr(vob_mtype_t m) {
  return (m >= 1 && m <= 3) || (m >= 5 && m <= 18) || m == 20 || m == 24 || m == 25 ||
         (m >= 27 && m <= 44);
}
// The same set as serves_mkattr except for type 10, which takes attributes but no hyperlinks.
bool serves_mkhlink(vob_mtype_t m) {
  return (m >= 1 && m <= 3) || (m >= 5 && m <= 9) || (m >= 11 && m <= 18) || m == 20 ||
         m == 24 || m == 25 || (m >= 27 && m <= 44);
}

// Finds a type by name in the given VOB and keeps only its id; the other results are discarded.
// The lookup is quiet because the callers print their own message for a name that is not found.
tbs_status_t resolve_type(const char *name, vob_objsel_kind_t kind, vobh_t v, tbs_dbid_t *type) {
  vobh_t got = nullptr;
  tbs_dbid_t elem = 0;
  vob_mtype_t mtype = 0;
  vob_objsel_kind_t k = 0;
  return vob_resolve_general(name, kind, v, VOB_RESOLVE_QUIET, &got, type, &elem, &mtype, &k, 0,
                             nullptr);
}

}  // namespace

extern "C" {

// Sets or clears the one listener. A null callback clears it, whatever the other arguments are.
tbs_status_t trig_action_listener_set(void (*callback)(int, uint32_t, int), uint32_t data,
                                      uint32_t interval) {
  if (callback == nullptr) {
    g_listener = sysutl_listener_t{};
    return 0;
  }
  // A listener already in place is not replaced; it has to be cleared first.
  if (g_listener.callback != nullptr) return TBS_ST_ERROR;
  g_listener.callback = callback;
  g_listener.user_data = data;
  // The interval has a floor of 100: a request for 20 becomes 100, while 250 stays 250.
  g_listener.interval = interval < 100 ? 100 : interval;
  return 0;
}

// Runs a command and waits for its result. The return value tells only whether the command could
// be run; the child's own result goes to exit_status. A script that exits with 3 gives a return of
// 0 and an exit_status of 3, and the firing pass decides what that means.
tbs_status_t trig_action_exec(const char *command, int *exit_status) {
  trace_called("trig_action_exec");
  // Cleared first, so a command that never starts leaves 0 here and shows up only in the return
  // value.
  if (exit_status != nullptr) *exit_status = 0;
  const std::string line = command != nullptr ? command : "";
  if (imsg_trace_wanted(kFacility, 3))
    imsg_print(IMSG_KIND_TRACE, table(), MSG_FIRE_EXEC, line.c_str());
  // The command may change the VOB.
  (void)map_all_cache_action(nullptr, VOB_CACHE_CLEAR, 0);
  // Owns the characters that argv points into, so it must stay alive and unchanged until the child
  // has been run.
  std::vector<std::string> words;
  int err = 0;
  // Starts negative so that a line exec_vector cannot split takes the same error path as a child
  // that cannot be started.
  int result = -1;
  if (vob::trig::words::exec_vector(line, env_lookup, getenv("COMSPEC"), &words)) {
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    // The argument vector is ended by a null pointer, as exec-style calls expect.
    argv.push_back(nullptr);
    result = sysutl_invoke_general_redirect_with_listener(
        1, argv[0], argv.data(), g_listener.callback != nullptr ? &g_listener : nullptr, &err);
  } else {
    // No system call has failed on this path, so an error code is supplied for the message.
    err = ENOEXEC;
  }
  if (result < 0) {
    imsg_print(IMSG_KIND_ERROR, table(), MSG_EXEC_UNABLE, line.c_str(), imsg_strerror(err));
    return TBS_ST_ERROR;
  }
  if (exit_status != nullptr) *exit_status = result;
  return 0;
}

// Attaches the label type named by the expanded text to the object. The type must already exist in
// this VOB; a missing one is reported by name and none is created.
tbs_status_t trig_action_mklabel(vob_event_info_t *event, stg_area_t area, vobh_t v,
                                 const char *text, tbs_dbid_t obj, vob_mtype_t mtype, int print,
                                 const char *view_tag) {
  trace_called("trig_action_mklabel");
  // Other object types cannot carry a label here. That counts as success, so a trigger that also
  // fires on them does not fail.
  if (mtype != 3 && mtype != 6 && mtype != 8) return 0;
  char *name = expand_into(area, text);
  if (name == nullptr) return closing(MSG_MKLABEL_FAILED, 0);
  tbs_dbid_t lbtype = 0;
  tbs_status_t st = resolve_type(name, kSelLbtype, v, &lbtype);
  if (st != 0) {
    if (st == TBS_ST_NOT_FOUND)
      imsg_print(IMSG_KIND_ERROR, table(), MSG_NO_LBTYPE, name, vob_name(v));
    return closing(MSG_MKLABEL_FAILED, st);
  }
  // Printed before the label is added, so a failure message may follow it.
  if (print) imsg_print(IMSG_KIND_OUT, table(), MSG_APPLY_LABEL, name);
  st = ver_add_label(v, obj, lbtype, 1, 0, name, 0, event, nullptr, nullptr);
  if (st != 0) return closing(MSG_MKLABEL_FAILED, st);
  // Reached only after the label has been added; a failed attempt leaves the cache alone.
  drop_cache(v, obj, mtype, view_tag, kOpMklabel);
  return 0;
}

// Splits the expanded text into an attribute type name and a value, converts the value and
// attaches it to the object. Object types that cannot carry attributes are passed over as a
// success.
tbs_status_t trig_action_mkattr(vob_event_info_t *event, stg_area_t area, vob_mtype_t mtype,
                                vobh_t v, const char *text, tbs_dbid_t obj, int print,
                                const char *view_tag) {
  trace_called("trig_action_mkattr");
  if (!serves_mkattr(mtype)) return 0;
  char *arg = expand_into(area, text);
  if (arg == nullptr) return closing(MSG_MKATTR_FAILED, 0);
  std::string name, value_text;
  if (!vob::trig::words::parse_mkattr(arg, &name, &value_text)) {
    imsg_print(IMSG_KIND_ERROR, table(), MSG_ATTR_SYNTAX, arg);
    return closing(MSG_MKATTR_FAILED, 0);
  }
  tbs_dbid_t attype = 0;
  tbs_status_t st = resolve_type(name.c_str(), kSelAttype, v, &attype);
  if (st != 0) {
    if (st == TBS_ST_NOT_FOUND)
      imsg_print(IMSG_KIND_ERROR, table(), MSG_NO_ATTYPE, name.c_str(), vob_name(v));
    return closing(MSG_MKATTR_FAILED, st);
  }
  vob_vtype_t vtype = 0;
  // The attribute type decides how the value text is read, so its value type has to be known
  // before the conversion.
  if ((st = attype_get_vtype(v, attype, &vtype)) != 0) return closing(MSG_MKATTR_FAILED, st);
  vob_value_t value{};
  // The conversion is given the session's area for its storage, so the value is not freed here.
  if (val_str_to_value(vtype, value_text.c_str(), area, &value) != 0) {
    imsg_print(IMSG_KIND_ERROR, table(), MSG_ATTR_VALUE, value_text.c_str());
    return closing(MSG_MKATTR_FAILED, 0);
  }
  if (print) {
    // A string shows between quotes of the message's own, without those of its text form.
    if (vtype == VOB_VTYPE_STRING)
      imsg_print(IMSG_KIND_OUT, table(), MSG_APPLY_ATTR_STRING, name.c_str(),
                 value.u.string != nullptr ? value.u.string : "");
    else
      imsg_print(IMSG_KIND_OUT, table(), MSG_APPLY_ATTR, name.c_str(), value_text.c_str());
  }
  // The event is passed on so that the attribute is tied to the operation that fired the trigger.
  if ((st = obj_add_attr(v, obj, attype, &value, 0, 0, event, nullptr, 1)) != 0)
    return closing(MSG_MKATTR_FAILED, st);
  drop_cache(v, obj, mtype, view_tag, kOpMkattr);
  return 0;
}

// Creates a hyperlink of the named type between the object and an optional second object given by
// path name. Object types that cannot carry one are passed over as a success.
tbs_status_t trig_action_mkhlink(const char *text, vob_event_info_t *event, vobh_t v,
                                 tbs_dbid_t obj, vob_mtype_t mtype, int print, stg_area_t area,
                                 const char *view_tag) {
  trace_called("trig_action_mkhlink");
  if (!serves_mkhlink(mtype)) return 0;
  char *arg = expand_into(area, text);
  if (arg == nullptr) return closing(MSG_MKHLINK_FAILED, 0);
  std::string type_name, pname;
  bool to = true;
  if (!vob::trig::words::parse_mkhlink(arg, &type_name, &to, &pname)) {
    imsg_print(IMSG_KIND_ERROR, table(), MSG_HLINK_SYNTAX, arg);
    return closing(MSG_MKHLINK_FAILED, 0);
  }
  vobh_t other_v = nullptr;
  tbs_dbid_t other = 0;
  tbs_status_t st = 0;
  // Without a path name other_v stays null and other stays 0, and the hyperlink is created with
  // one end only.
  if (!pname.empty() && (st = vob_resolve_vob_obj(pname.c_str(), 0, 0, &other_v, &other)) != 0)
    return closing(MSG_MKHLINK_FAILED, st);
  tbs_dbid_t hltype = 0, other_hltype = 0;
  st = resolve_type(type_name.c_str(), kSelHltype, v, &hltype);
  // Type ids belong to a VOB, so the same name is looked up again in the VOB of the second object;
  // hlink_create takes one id for each end.
  if (st == 0 && other_v != nullptr)
    st = resolve_type(type_name.c_str(), kSelHltype, other_v, &other_hltype);
  if (st != 0) {
    if (st == TBS_ST_NOT_FOUND)
      imsg_print(IMSG_KIND_ERROR, table(), MSG_NO_HLTYPE, type_name.c_str(), vob_name(v));
    return closing(MSG_MKHLINK_FAILED, st);
  }
  if (print) imsg_print(IMSG_KIND_OUT, table(), MSG_APPLY_HLINK, type_name.c_str());
  tbs_dbid_t hlink = 0;
  // The direction read from the text is turned round for this call: to gives 0 and the opposite
  // gives 1.
  st = hlink_create(v, obj, hltype, nullptr, other_v, other, other_hltype, nullptr, to ? 0 : 1,
                    0, 0, 0, 0, 0, event, nullptr, &hlink);
  if (st != 0) return closing(MSG_MKHLINK_FAILED, st);
  drop_cache(v, obj, mtype, view_tag, kOpMkhlink);
  // The second object has changed too, and its own type has to be looked up because mtype
  // describes only the first.
  if (other_v != nullptr && other != 0) {
    vob_mtype_t om = 0;
    if (map_obj_get_mtype(other_v, other, &om) == 0) drop_cache(other_v, other, om, view_tag, kOpMkhlink);
  }
  return 0;
}

// Performs one action and reports separately whether a command was run, whether the action is tied
// to a platform, and the command's exit status. The caller combines the first two over all actions
// of a type, so it can spot a type whose commands were all meant for another platform.
tbs_status_t trig_handle_action(const vob_trtype_action_t *action, int moment, vobh_t v,
                                tbs_dbid_t obj, vob_mtype_t mtype, int print,
                                vob_event_info_t *event, stg_area_t area, const char *view_tag,
                                int *exec_ran, int *other_platform, int *exit_status) {
  trace_called("trig_handle_action");
  int ran = 0, other = 0, status = 0;
  tbs_status_t st = 0;
  switch (action->kind) {
    case 0:
      break;
    case 1:
      // Kind 1 is tied to a platform and runs on this one, so it sets both marks. Kind 6 sets only
      // ran and kind 5 only other: a list of 5 and 1 ends with both set and raises no complaint,
      // while 5 alone does.
      ran = other = 1;
      st = trig_action_exec(action->text, &status);
      break;
    case 6:
      ran = 1;
      st = trig_action_exec(action->text, &status);
      break;
    case 5:
      other = 1;
      break;
    case 2:
      // At any other moment the built-in actions do nothing and report success, since they change
      // objects only after the operation.
      if (moment == kPost)
        st = trig_action_mklabel(event, area, v, action->text, obj, mtype, print, view_tag);
      break;
    case 3:
      if (moment == kPost)
        st = trig_action_mkattr(event, area, mtype, v, action->text, obj, print, view_tag);
      break;
    case 4:
      if (moment == kPost)
        st = trig_action_mkhlink(action->text, event, v, obj, mtype, print, area, view_tag);
      break;
    default:
      int_error(MSG_UNKNOWN_ACTION, __LINE__, int(action->kind));
      st = TBS_ST_ERROR;
  }
  // Written on failure as well, because the caller reads the marks before it looks at the status.
  // Each pointer may be null if the caller does not need that result.
  if (exec_ran != nullptr) *exec_ran = ran;
  if (other_platform != nullptr) *other_platform = other;
  if (exit_status != nullptr) *exit_status = status;
  return st;
}

}  // extern "C"
