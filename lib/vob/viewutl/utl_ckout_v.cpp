// Checkout through a view: the version the view selects, the branches its -mkbranch rules ask
// for, the caller's choice where the selection is not the obvious one, then the triggers, the
// branch checkout, the activity's change set and the data placed into the view.
#include "vob/viewutl/utl_ckout_v.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <string>

#include "ks/date.h"
#include "ks/fileutl_tmp.h"
#include "ks/pfm.h"
#include "nt/unixemu.h"
#include "utl_bracket_v.h"
#include "utl_data_v.h"
#include "utl_viewutl_priv.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_pname.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_mfs.h"
#include "view/ws/view_ws_prop.h"
#include "view/ws/ws.h"
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_vob_op.h"
#include "view/ws/ws_scope.h"
#include "vob/access/acc.h"
#include "vob/access/eltype.h"
#include "vob/access/type.h"
#include "vob/object/event.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/api/vob_act.h"
#include "vob/api/vob_sfm_activity.h"
#include "vob/api/vob_elem.h"
#include "vob/api/vob_utl.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/mfs.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl_obj.h"
#include "vob/session/utl_v.h"
#include "vob/session/vob_resolve.h"
#include "vob/replica/replica.h"
#include "vob/trigger/trig.h"
#include "vob/version/branch.h"
#include "vob/version/branch_w.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"
#include "vob_frame.h"

namespace {
namespace utl_ckout_v {

using vob::viewutl::say;
using vob::viewutl::say_common;

constexpr char kFacility[] = "vob/utl_ckout_v";
constexpr vob_op_t kOpCheckout = 10;
constexpr int32_t kMtypeDirElem = 2;
constexpr int32_t kMtypeBrtype = 14;
// Size of the buffer for the last component of the pathname; mfs_strip_leaf is given it as the
// limit.
constexpr size_t kLeafSize = 256;
constexpr size_t kNameSize = 256;
// Selected object kinds that are versions: directory, derived-object and plain versions.
constexpr int32_t kKindDirVer = 3, kKindDoVer = 6, kKindVer = 8;
// A symbolic link makes the workspace lookup go on to the directory behind it; a view-private
// object in place of a directory is refused.
constexpr int32_t kKindSlink = 7, kKindViewPrivate = 19;
// The load state of a snapshot view while it is being updated.
constexpr int32_t kWsUpdating = 3;
// Rule state bits of the view's lookup.
constexpr uint32_t kRuleNoCheckout = 0x40, kRuleMkbranch = 0x80, kRuleLoaded = 0x200,
                   kRuleHijackChanged = 0x40000,
                   kRuleFromStream = 0x80000;
// A value of Lookup::rule, not a bit of its state: uint32_t(-2) is 0xFFFFFFFE.
constexpr uint32_t kRuleUnavailable = uint32_t(-2);
// A branch's flag: a request for its mastership is pending.
constexpr uint32_t kFlagMasterPending = 0x8000000;
// Answers of the caller's choice other than an index. 0 and 1 name an offer, -2 leaves the
// decision to the defaults and -1 gives the checkout up.
constexpr int kChooseDefault = -2, kChooseAbort = -1;

// These are the kinds for which a lookup's oid can be turned into a version and a branch; for
// others both stay 0.
bool is_version_kind(int32_t kind) {
  return kind == kKindDirVer || kind == kKindDoVer || kind == kKindVer;
}

// "QLASE_NMASTER_TRIG" asks for a non-mastered test of branch creation when it begins with a
// digit and is not 0; read on every call.
int nmaster_trig() {
  // The digit test comes before atoi, so "2" gives 1 while "0", "-1" and "yes" give 0. The cast
  // matters because isdigit is undefined for negative char values.
  const char *v = std::getenv("QLASE_NMASTER_TRIG");
  if (v == nullptr || !std::isdigit(static_cast<unsigned char>(v[0]))) return 0;
  return std::atoi(v) != 0 ? 1 : 0;
}

// Arguments pass through C varargs unchecked, so callers cast them to the type that the message
// row expects. The row is counted from kUtlViewutlBase. With tracing off it returns before
// touching the argument list.
void trace(int row, ...) {
  if (!imsg_trace_wanted(kFacility, 1)) return;
  va_list args;
  va_start(args, row);
  imsg_print_sharedv(IMSG_KIND_TRACE, kFacility, _utl_vob_msg_table_adr(),
                     vob::kUtlViewutlBase + row, args);
  va_end(args);
}

// A version's identifier for messages, "?" when the id is 0 or cannot be read, so a message can be
// printed without a status to handle.
void idstr_of(vobh_t vobh, tbs_dbid_t ver, size_t size, char *out) {
  if (ver == 0 || ver_get_idstr(vobh, ver, size, out) != 0) std::snprintf(out, size, "?");
}

// An object's name, "?" when it cannot be read.
void name_of(vobh_t vobh, tbs_dbid_t obj, size_t size, char *out) {
  if (obj == 0 || map_obj_get_name(vobh, obj, size, out) != 0) std::snprintf(out, size, "?");
}

// The mastership of a branch as the checkout sees it.
struct Mastery {
  // Database ids: the replica here, the replica that masters the branch, and the branch's latest
  // version. All three go to the caller's mastership request.
  tbs_dbid_t local = 0, master = 0, latest = 0;
  bool elsewhere = false, pending = false;
};

// Reads the branch's master, the local replica and the branch's latest version, and whether a
// request for its mastership is pending.
tbs_status_t mastery_of(vobh_t vobh, tbs_dbid_t branch, Mastery *m) {
  *m = Mastery{};
  tbs_status_t st =
      replica_get_rep_and_latest_ver_info(vobh, 1, branch, &m->local, &m->master, &m->latest);
  // After a failure the structure is only partly filled, so callers have to return on a non-zero
  // status without reading it.
  if (st != 0) return st;
  int pending = 0;
  if ((st = obj_get_flag(vobh, branch, kFlagMasterPending, &pending)) != 0) return st;
  m->pending = pending != 0;
  m->elsewhere = m->master != m->local;
  return 0;
}

// What the view's lookup of the element answered.
struct Lookup {
  // The file handle is what the data placement works from, so it has to be fetched anew once a
  // branch has been made.
  view_fhandle_t fh{};
  // The state is a set of the kRule bits, whereas `rule` below is a single value that can be
  // compared for equality, as when two lookups come from the same rule.
  uint32_t state = 0;
  uint32_t rule = 0;
  int32_t kind = 0;
  tbs_oid_t oid{};
  // The branch type that a -mkbranch rule asks for; read when the state has kRuleMkbranch.
  char brtype[kNameSize] = "";
  tbs_dbid_t version = 0;  // the selected version (kinds 3, 6, 8)
  tbs_dbid_t branch = 0;
};

// The rest of `l` from a lookup's answer: the rule state, the selected object's kind and oid,
// and for a version its dbid and branch; traced with `traced_row`.
tbs_status_t answered(vobh_t vobh, const view_vstat_t &vstat, view_name_state_t state,
                      const tbs_uuid_t &id, int traced_row, Lookup *l) {
  // The lookup returns the object's id as a UUID, and its bytes are taken over unchanged as the
  // oid.
  std::memcpy(&l->oid, &id, sizeof l->oid);
  l->state = state;
  l->kind = vstat.mtype;
  // For anything but a version the version and branch keep the 0 of a fresh Lookup, which callers
  // read as "no version selected".
  if (is_version_kind(l->kind)) {
    tbs_status_t st = map_obj_oid_to_dbid(vobh, &l->oid, &l->version);
    if (st == 0) st = ver_get_branch(vobh, l->version, &l->branch);
    if (st != 0) return st;
  }
  char shown[vob::viewutl::kPnameSize];
  idstr_of(vobh, l->version, sizeof shown, shown);
  trace(traced_row, shown, int(l->rule), unsigned(l->state));
  return 0;
}

// Looks `leaf` up in `dir` on the view server; `traced_row` is the trace of this pass.
tbs_status_t look_up(vobh_t vobh, view_clnt_handle_t *view, const char *dir, const char *leaf,
                     int traced_row, view_fhandle_t *dir_fh, Lookup *l) {
  *l = Lookup{};
  // dir_fh belongs to the caller, which passes it on to view_vob_save_path. `l` is reset before
  // this call, so a failure leaves it empty rather than stale.
  tbs_status_t st = view_get_fhandle(dir, 1, dir_fh);
  if (st != 0) {
    say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOperationFailedOn,
               "view_get_fhandle", dir, tbs_strerror(st));
    return st;
  }
  view_vstat_t vstat{};
  view_name_state_t state = 0;
  tbs_uuid_t id{};
  // The handle, rule and branch type go straight into `l`; the status, state and id pass through
  // locals so that answered() can finish the record the same way for both kinds of view.
  st = view_lookup_ext(view, dir_fh, leaf, &l->fh, &vstat, &state, &l->rule, &id,
                       sizeof l->brtype, l->brtype, nullptr, nullptr);
  if (st != 0) {
    say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOperationFailedOn,
               "view_lookup_ext", leaf, tbs_strerror(st));
    return st;
  }
  return answered(vobh, vstat, state, id, traced_row, l);
}

// The rule's refusals of a checkout (rule state 0x40); 1001 after the message.
tbs_status_t rule_refuses(vobh_t vobh, view_clnt_handle_t *view, const char *pname,
                          tbs_dbid_t elem, const Lookup &l, bool can_choose,
                          bool *hijack_changed) {
  // Without this bit the rule permits the checkout and the other refusal bits are not looked at.
  if ((l.state & kRuleNoCheckout) == 0) return 0;
  if ((l.state & kRuleHijackChanged) != 0) {
    // When the caller can be asked, the refusal is put off: the flag marks the offers as needing a
    // merge, and checkout refuses later if the answer is the default.
    if (can_choose) {
      *hijack_changed = true;
      return 0;
    }
    say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_DISABLED_HIJACK_CHANGED, pname);
    return TBS_ST_ERROR;
  }
  // An unavailable rule can come from a snapshot view's update, so the workspace is asked first
  // whether one is running or was aborted. That message is in addition to the general one below; a
  // view without a workspace gets just the latter.
  if (l.rule == kRuleUnavailable) {
    ws_handle_t *ws = nullptr;
    if (ws_get_handle_by_viewh_silent(view, &ws) == 0 && ws != nullptr) {
      int blocked = 0;
      // Blocked counts when the query itself succeeded; a failing query falls to the "aborted"
      // wording.
      const bool busy = ws_ok_to_load(ws, &blocked) == 0 && blocked != 0;
      say(IMSG_KIND_ERROR, kFacility,
          busy ? vob::VIEWUTL_ROW_DISABLED_UPDATE_RUNNING : vob::VIEWUTL_ROW_DISABLED_UPDATE_ABORTED,
          pname);
      (void)ws_free_handle(&ws);
    }
    say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_DISABLED_RULE_UNAVAILABLE, pname);
    return TBS_ST_ERROR;
  }
  tbs_dbid_t root = 0;
  // The stream wording needs both the stream bit and a non-zero root for the element; otherwise
  // the config spec is named as the reason.
  if ((l.state & kRuleFromStream) != 0 && elem_get_crde(vobh, elem, &root) == 0 &&
      root != 0)
    say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_CHECKOUT_DISALLOWED_FOR_ELEMENT_THE, pname);
  else
    say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_CONFIG_SPEC_INDICATES_THAT_CHECKOUTS, pname);
  return TBS_ST_ERROR;
}

// Looks the workspace-relative name up in the workspace: as it was loaded (frozen), or as the
// view's rules select it now (unfrozen, on a build session of its own).
tbs_status_t ws_look_up(vobh_t vobh, ws_handle_t *ws, const char *rel, bool unfrozen,
                        bool vob_only, int traced_row, Lookup *l) {
  *l = Lookup{};
  view_vstat_t vstat{};
  view_name_state_t state = 0;
  tbs_uuid_t id{};
  // The workspace's counterpart of view_lookup_ext. It works on a workspace-relative name instead
  // of a directory handle and fills the same fields, so answered() serves both.
  const tbs_status_t st = ws_lookup_ext(ws, rel, 0, vob_only ? 1 : 0, unfrozen ? 1 : 0, &l->fh,
                                        &vstat, &state, &l->rule, &id, sizeof l->brtype,
                                        l->brtype);
  if (st != 0) {
    say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOperationFailedOn, "ws_lookup_ext",
               rel, tbs_strerror(st));
    return st;
  }
  return answered(vobh, vstat, state, id, traced_row, l);
}

// What a snapshot view's workspace says of the element before anything is written.
struct Workspace {
  // Stays null for a dynamic view, where select_in_workspace is not called.
  ws_handle_t *ws = nullptr;
  // May get "\." appended for a directory reached through a link; later lookups use that longer
  // form.
  char rel[vob::viewutl::kPnameSize] = "";
  // Follows the workspace: when the checkout moves the element to an equivalent version, this
  // changes too. 0 means that it holds no version.
  tbs_dbid_t loaded = 0;       // the version the workspace holds
  bool hijacked = false;       // its file was changed since it was loaded
  bool auto_loaded = false;    // loaded by this checkout
  bool moved = false;          // the view's rules now select another version
  bool has_alt = false;        // ... offered as "Version after update"
  // Meaningful when has_alt is set; otherwise an empty record.
  Lookup alt;
  Workspace() = default;
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;
  ~Workspace() { (void)ws_free_handle(&ws); }
};

// The selection of a snapshot view: the load state, the loaded version (loading it when asked),
// the version the view's rules select now and the file's state.  `main` is the loaded
// version's lookup; 1001 after the message of a refusal.
tbs_status_t select_in_workspace(vobh_t vobh, view_clnt_handle_t *view, const char *pname,
                                 const char *tag, tbs_dbid_t elem, int32_t mtype, bool automatic,
                                 tbs_dbid_t branch, tbs_dbid_t version, uint32_t *opts,
                                 Lookup *main, Workspace *w) {
  // The handle goes into `w`, whose destructor releases it, so the returns below need no cleanup.
  tbs_status_t st = ws_get_handle_by_viewh(view, &w->ws);
  if (st != 0) return st;
  {
    int32_t state = 0;
    int64_t start = 0, further = 0;
    char user[256] = "", process[256] = "";
    // A running update blocks the checkout unless the view is automatic. If the load state cannot
    // be read, the checkout goes on as if no update were running.
    if (ws_get_load_info(w->ws, &state, &start, &further, user, sizeof user, process,
                         sizeof process) == 0 &&
        state == kWsUpdating && !automatic) {
      say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_CHECKOUTS_ARE_NOT_PERMITTED_IN);
      // Held in a local because the message takes a bare character pointer into it.
      const std::string when = date_fmt_long_date_time(start);
      say(IMSG_KIND_ERROR_PLAIN, kFacility, vob::VIEWUTL_ROW_THE_CURRENT_UPDATE_WAS_STARTED,
          when.c_str(), user, process);
      return TBS_ST_ERROR;
    }
  }
  // A name with a version suffix names one version rather than the element's place in the
  // workspace, so it cannot be checked out here.
  if (tbs_pname_contains_version_suffix(pname) != 0) {
    say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_CANNOT_CHECKOUT_USING_VERSION_EXTENDED);
    return TBS_ST_ERROR;
  }
  // Of everything this call can tell, just the name relative to the workspace is wanted; the other
  // outputs are passed as null.
  if ((st = ws_get_view(pname, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                        sizeof w->rel, w->rel)) != 0) {
    say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOperationFailedOn, "ws_get_view",
               pname, tbs_strerror(st));
    return st;
  }
  const bool is_dir = mtype == kMtypeDirElem;
  if (is_dir) {
    // A directory reached through a symbolic link is looked up as the directory itself.
    Lookup first;
    // This extra lookup exists to discover a link. Its answer is dropped, and the lookup below is
    // made with the final name.
    if ((st = ws_look_up(vobh, w->ws, w->rel, false, !is_dir, vob::VIEWUTL_ROW_CHECKOUT_WS_LOOKUP_EXT_FROZEN,
                         &first)) != 0)
      return st;
    if (first.kind == kKindSlink) {
      const size_t n = std::strlen(w->rel);
      // Two characters and the ending zero are added, so n + 3 bytes must fit. With a 10-byte
      // buffer n = 7 fills bytes 7 to 9, and n = 8 is refused.
      if (n + 2 >= sizeof w->rel) return TBS_ST_ENAMETOOLONG;
      std::memcpy(w->rel + n, "\\.", 3);
    }
  }
  // The frozen lookup gives the state as loaded. The vob_only argument is set for files and clear
  // for directories.
  if ((st = ws_look_up(vobh, w->ws, w->rel, false, !is_dir, vob::VIEWUTL_ROW_CHECKOUT_WS_LOOKUP_EXT_FROZEN,
                       main)) != 0)
    return st;
  w->loaded = main->version;
  // Failing to save the path is reported but does not stop the checkout.
  if ((st = view_vob_save_path(view, &main->fh)) != 0)
    say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_UNABLE_TO_UPDATE_VIEW, tag,
        tbs_strerror(st));

  // An element the workspace does not load: loaded now, or refused.
  if ((main->state & kRuleLoaded) == 0 && !is_dir) {
    int reserved = 0;
    bool skip = false;
    // If the branch is already reserved, a reserved checkout was asked for and no new branch would
    // be made, the element is neither loaded nor refused as unloaded. The reservation is left to
    // the later tests, which can offer it to the caller.
    if ((main->state & kRuleMkbranch) == 0 && (*opts & CKOUT_OPT_UNRESERVED) == 0 &&
        main->branch != 0 &&
        branch_check_reserved(vobh, main->branch, 1, &reserved, nullptr) == 0 && reserved != 0)
      skip = true;
    if (!skip) {
      if ((*opts & CKOUT_OPT_AUTO_LOAD) != 0) {
        // Load rules start at the workspace root: a relative name src\a.c becomes \src\a.c.
        const std::string rule = std::string("\\") + w->rel;
        const char *rules[1] = {rule.c_str()};
        // The load rule has to exist before the version is loaded; if adding it fails, the load is
        // not tried.
        if ((st = ws_add_scopes(w->ws, rules, 1, 0)) != 0 ||
            (st = obj_set_ws_version(vobh, elem, main->version, pname, 0, tag, kOpCheckout,
                                     nullptr)) != 0) {
          say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_UNABLE_TO_ADD_LOAD_RULE, pname);
          return st;
        }
        trace(vob::VIEWUTL_ROW_CHECKOUT_AUTO_LOADED_ELEMENT_VERSION, int(main->version));
        // Set by hand because the lookup is not repeated after the load. auto_loaded also changes
        // the invalidation made when a branch is created later.
        main->state |= kRuleLoaded;
        w->auto_loaded = true;
      } else if ((*opts & CKOUT_OPT_NOT_LOADED_OK) == 0) {
        // Without either option an unloaded file element is refused; CKOUT_OPT_NOT_LOADED_OK lets
        // it through as it is.
        say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_CHECKOUTS_OF_NON_LOADED_ELEMENTS);
        return TBS_ST_ERROR;
      }
    }
  }
  const bool given = (*opts & (CKOUT_OPT_LATEST | CKOUT_OPT_EXACT)) != 0;
  // When the caller named another branch than the one the workspace shows, the latest version on
  // the caller's branch is meant. For instance, with branch 40 asked for and branch 35 loaded,
  // LATEST is set. It is written through the pointer, so checkout sees the change as well.
  if (!given && main->branch != 0 && branch != main->branch) *opts |= CKOUT_OPT_LATEST;

  // The version the view's rules select now.
  if ((*opts & (CKOUT_OPT_LATEST | CKOUT_OPT_EXACT)) == 0 && w->loaded != 0) {
    // Compares what is loaded with what the rules would select today. This is skipped when the
    // caller fixed the version or nothing is loaded.
    Lookup now;
    if ((st = ws_look_up(vobh, w->ws, w->rel, true, !is_dir, vob::VIEWUTL_ROW_CHECKOUT_WS_LOOKUP_EXT_UNFROZEN,
                         &now)) != 0)
      return st;
    // 0 means that the rules now select no version, and an equal id means that nothing has
    // changed; neither produces an alternative.
    if (now.version != 0 && now.version != w->loaded) {
      w->moved = true;
      // The same content under another branch: the workspace is moved to the new version without
      // asking, and no alternative is offered. `moved` stays set, which later keeps the checkout
      // from counting as one of the loaded selection.
      if (now.branch != main->branch && vob::viewutl::equivalent_version(vobh, now.version, w->loaded)) {
        (void)obj_set_ws_version(vobh, elem, now.version, pname, 0, tag, kOpCheckout, nullptr);
        trace(vob::VIEWUTL_ROW_CHECKOUT_UPDATED_TO_EQUIVALENT_VERSION, int(now.version));
        *main = now;
        w->loaded = now.version;
      } else {
        // A real difference is left to the caller: the loaded version stays the default and the
        // newly selected one becomes the alternative.
        w->has_alt = true;
        w->alt = now;
        tbs_dbid_t zero = 0;
        // The new branch may start from what is loaded. If the workspace holds main\5, the rules
        // select dev\3 and dev\0 is equivalent to main\5, the workspace is moved to dev\0. dev\3
        // is still offered as the alternative.
        if (now.branch != main->branch && branch_get_ver(vobh, now.branch, 0, &zero) == 0 &&
            vob::viewutl::equivalent_version(vobh, zero, w->loaded)) {
          (void)obj_set_ws_version(vobh, elem, zero, pname, 0, tag, kOpCheckout, nullptr);
          trace(vob::VIEWUTL_ROW_CHECKOUT_SPECIAL_SELECTION_UPDATED_TO, int(zero));
          // Saved before `main` is overwritten by the lookup below.
          const uint32_t kept = main->state & (kRuleNoCheckout | kRuleHijackChanged);
          Lookup again;
          // Fetches the file handle and the other details again, now that the workspace has been
          // moved.
          if ((st = ws_look_up(vobh, w->ws, w->rel, false, !is_dir,
                               vob::VIEWUTL_ROW_CHECKOUT_WS_LOOKUP_EXT_FROZEN, &again)) != 0)
            return st;
          *main = again;
          main->version = zero;
          main->branch = now.branch;
          // The refusal bits come from the earlier lookup and the rest from the current rules.
          // With an old state of 0x240 and a new one of 0x280, 0x40 is kept and the result is
          // 0x2C0.
          main->state = (now.state & ~(kRuleNoCheckout | kRuleHijackChanged)) | kept;
          w->loaded = zero;
          trace(vob::VIEWUTL_ROW_CHECKOUT_SPECIAL_SELECTION_RULE_STATE, int(main->rule),
                unsigned(main->state));
        }
      }
    }
  }

  if (!is_dir) {
    // A loaded file changed since its load is hijacked.
    tbs_fstat_db_t fstat{};
    int error = 0, modified = 0;
    // The three tests run in order and a failure in any of them counts as "not hijacked": a
    // version must be loaded, the file's status readable, and the workspace must report it as
    // modified.
    if (w->loaded != 0 && tbs_get_fstat_db(pname, 0, &fstat, &error) == 0 &&
        ws_is_modified_wso(w->ws, 0, w->rel, &fstat, nullptr, &modified) == 0 && modified != 0)
      w->hijacked = true;
    return 0;
  }
  // A directory is checked out only at the version the workspace holds.
  int row = 0;
  // The first match decides the message. The order matters: a missing directory is told as such
  // before its kind is judged. In the last test a requested version of 0 accepts whatever is
  // loaded.
  if (unix_nt_access(pname, 0) != 0)
    row = vob::VIEWUTL_ROW_CANNOT_CHECKOUT_A_DIRECTORY_WHEN;
  else if (main->kind == kKindViewPrivate)
    row = vob::VIEWUTL_ROW_CANNOT_CHECKOUT_A_DIRECTORY_ON;
  else if (w->loaded == 0)
    row = vob::VIEWUTL_ROW_CANNOT_CHECKOUT_DIRECTORIES_THAT_ARE;
  else if (main->kind != kKindDirVer)
    row = vob::VIEWUTL_ROW_CANNOT_CHECKOUT_A_DIRECTORY_ON;
  else if (version != 0 && w->loaded != version)
    row = vob::VIEWUTL_ROW_VERSION_OF_DIRECTORY_SELECTED_FOR;
  if (row != 0) {
    say(IMSG_KIND_ERROR, kFacility, row);
    return TBS_ST_ERROR;
  }
  return 0;
}

// A record offered to the choice, with the version and branch it stands for.
struct Offer {
  // The record's user and date strings are allocated by fill() and freed by this destructor.
  // Copying an Offer would free them twice, so the array is filled in place and just `rec` is
  // copied out.
  ckout_choice_t rec{};
  tbs_dbid_t version = 0, branch = 0;
  Lookup lookup;  // of the alternative
  ~Offer() {
    std::free(rec.user);
    std::free(rec.date);
  }
};

// Whether another view holds the branch reserved; its tag and the branch's pathname go into
// the record.
tbs_status_t reserved_elsewhere(vobh_t vobh, tbs_dbid_t branch, ckout_choice_t *rec) {
  // `found` says whether a reservation exists and `by` which view holds it.
  int found = 0;
  tbs_uuid_t by{};
  if (tbs_status_t st = branch_check_reserved(vobh, branch, 1, &found, &by); st != 0) return st;
  if (found == 0) return 0;
  rec->reserved_elsewhere = 1;
  // The reservation counts even when its holder's tag cannot be found; the record then shows "?".
  if (utl_view_uuid_to_tag(&by, nullptr, sizeof rec->view_tag, rec->view_tag) != 0)
    std::snprintf(rec->view_tag, sizeof rec->view_tag, "?");
  // rec->name has several uses: the branch's pathname for a reservation or foreign mastership, but
  // the branch type's name when a -mkbranch creation fails.
  if (branch_get_pname(vobh, branch, sizeof rec->name, rec->name) != 0)
    std::snprintf(rec->name, sizeof rec->name, "?");
  trace(vob::VIEWUTL_ROW_CHECKOUT_BRANCH_RESERVED_BY_VIEW, rec->name, rec->view_tag);
  return 0;
}

// Adds what a person needs in order to choose: identifier, creator, date and whether the type can
// be merged. Called just before the choice, so a checkout that asks nothing does not pay for these
// lookups.
void fill(vobh_t vobh, Offer *o) {
  idstr_of(vobh, o->version, sizeof o->rec.idstr, o->rec.idstr);
  tbs_dbid_t event = 0;
  vob_event_info_t info{};
  if (o->version != 0 && obj_find_event(vobh, o->version, 1, STG_AREA_HEAP, &event, &info) == 0) {
    // Duplicated because event_info_free below releases what the event record owns.
    if (info.user != nullptr) o->rec.user = strdup(info.user);
    char when[64];
    const time_t t = time_t(info.time.tv_sec);
    struct tm tm {};
    // The date is shown in local time. If the conversion fails it stays null, and the free() in
    // the destructor accepts that.
    if (localtime_r(&t, &tm) != nullptr && std::strftime(when, sizeof when, "%d-%b-%Y.%H:%M:%S", &tm) > 0)
      o->rec.date = strdup(when);
    (void)event_info_free(vobh, &info);
  }
  tbs_dbid_t eltype = 0;
  int32_t merge = 0;
  tbs_dbid_t elem = 0;
  // The chain goes from version to element to element type to merge type, and a failing step
  // leaves the flag unset. Merge types 1, 2 and 3 count as mergeable; 0 or 4 would set
  // not_mergeable.
  if (ver_get_elem(vobh, o->version, &elem) == 0 && map_obj_get_type(vobh, elem, &eltype) == 0 &&
      eltype_get_mergetype(vobh, eltype, &merge) == 0)
    o->rec.not_mergeable = merge < 1 || merge > 3;
}

// A hijacked file set aside for the checkout: put back at the element's pathname unless the
// checkout succeeded (or its data placement already put it back).
struct HijackSaved {
  // Null until the file has been renamed, which keeps the destructor from acting on a checkout
  // that set nothing aside.
  const char *pname = nullptr;
  char name[vob::viewutl::kPnameSize] = "";
  // Set at the end of checkout from its result; true keeps the destructor from moving the file.
  bool done = false;
  HijackSaved() = default;
  HijackSaved(const HijackSaved &) = delete;
  HijackSaved &operator=(const HijackSaved &) = delete;
  ~HijackSaved() {
    // If the saved file no longer exists there is nothing to put back, as when the data placement
    // has already moved it.
    if (pname == nullptr || done || unix_nt_access(name, 0) != 0) return;
    // A destructor cannot return a status, so a failed rename is a warning that gives both names
    // for a repair by hand.
    if (unix_nt_rename(name, pname) != 0)
      say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_PRIVATE_SAVED, pname, name);
  }
};

// Filled by position in vob_utl_checkout_pvt. Three ids of one type stand side by side, so a
// swapped pair would compile. The pointers are borrowed for the call.
struct Args {
  vobh_t vobh;
  const char *pname, *target;
  tbs_dbid_t elem, branch, version;
  int stream_view;
  view_clnt_handle_t *view;
  const char *tag, *host, *stg;
  const tbs_uuid_t *uuid;
  uint32_t opts;
  const tbs_dbid_t *merge;
  int32_t merge_count;
  vob_event_info_t *event;
  // The choice, the guard and the mastership request are optional callbacks; each is tested for
  // null before use.
  ckout_choose_fn choose;
  void *choose_data;
  ckout_guard_t *guard;
  vob_op_t parent_op;
  ckout_reqmaster_fn reqmaster;
  tbs_dbid_t *out;
};

// Obstacles found up to the choice are mostly noted in the offers instead of being returned, so
// that the caller can be asked once about everything. Errors held in `deferred` and `in_transit`
// come out after that. Changes start with the kept hijacked file and the -mkbranch branches, apart
// from workspace moves and a mastership request made during selection.
tbs_status_t checkout(Args a) {
  vobh_t vobh = a.vobh;
  int32_t level = 0;
  (void)map_get_feature_level(vobh, &level);
  // Explicit mastership takes both the option and a feature level of at least 2; at level 1 the
  // option has no effect.
  const int explicit_master = level >= 2 && (a.opts & CKOUT_OPT_MASTER_LOCALLY) != 0 ? 1 : 0;
  if (vobh == nullptr || a.pname == nullptr || a.elem == 0 || a.view == nullptr ||
      a.tag == nullptr || a.uuid == nullptr || tbs_uuid_eq(a.uuid, &TBS_UUID_NULL) ||
      a.out == nullptr) {
    return vob::viewutl::missing_arguments(kFacility, __FILE__, __LINE__);
  }
  *a.out = 0;
  int32_t mtype = 0;
  tbs_status_t st = map_obj_get_mtype(vobh, a.elem, &mtype);
  if (st != 0) return st;
  if (a.branch == 0) {
    say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_BRANCH_TO_CHECKOUT_MUST_BE);
    return TBS_ST_ERROR;
  }
  // A working copy: the selection and the choice switch bits on and off in it, while a.opts keeps
  // what the caller asked for.
  uint32_t opts = a.opts;
  tbs_dbid_t branch = a.branch, version = a.version;
  // No version given means the latest on the branch, which also makes the request count as `given`
  // below.
  if (version == 0) opts |= CKOUT_OPT_LATEST;
  {
    vob_ckout_info_t ck{};
    // Not found is the good answer here. 0 means that this view already has the element checked
    // out, and any other status is a real failure.
    st = elem_get_ckout(vobh, a.elem, a.uuid, &ck);
    if (st == 0) {
      say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_ELEMENT_IS_ALREADY_CHECKED_OUT, a.pname,
          a.tag);
      return TBS_ST_ERROR;
    }
    if (st != TBS_ST_NOT_FOUND) return st;
  }
  vobh_t act_vobh = nullptr;
  tbs_dbid_t act = 0;
  if ((st = vob::viewutl::view_activity(a.view, &act_vobh, &act)) != 0) return st;

  // Selection: nothing is written before the branches of -mkbranch rules.
  if (version == 0 && (opts & CKOUT_OPT_LATEST) != 0 &&
      (st = branch_get_latest_ver(vobh, branch, &version)) != 0)
    return st;
  int snapshot = 0;
  if ((st = view_ws_is_ws_view(a.view, &snapshot)) != 0) return st;
  char dir[vob::viewutl::kPnameSize], leaf[kLeafSize];
  // The directory and leaf are used again for the lookups after each new branch and for the data
  // placement.
  if ((st = mfs_strip_leaf(a.pname, sizeof dir, dir, sizeof leaf, leaf)) != 0) return st;
  view_fhandle_t dir_fh{};
  Lookup main;
  Workspace ws;
  if (snapshot != 0) {
    if ((opts & CKOUT_OPT_SRFM) != 0) {
      say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_CHECKOUT_SRFM_IS_NOT_ALLOWED);
      return TBS_ST_ERROR;
    }
    int automatic = 0;
    // If the question fails the view counts as not automatic, so a running update then blocks the
    // checkout.
    if (view_ws_is_automatic_view(a.view, &automatic) != 0) automatic = 0;
    // `opts` goes in by address because the workspace selection may add CKOUT_OPT_LATEST to it.
    if ((st = select_in_workspace(vobh, a.view, a.pname, a.tag, a.elem, mtype, automatic != 0,
                                  branch, version, &opts, &main, &ws)) != 0)
      return st;
  } else {
    if ((st = look_up(vobh, a.view, dir, leaf, vob::VIEWUTL_ROW_TRACE_VIEW_LOOKUP, &dir_fh,
                      &main)) != 0)
      return st;
    // As with a snapshot view, a path that cannot be saved is reported and the checkout goes on.
    if ((st = view_vob_save_path(a.view, &dir_fh)) != 0)
      say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_UNABLE_TO_UPDATE_VIEW, a.tag,
          tbs_strerror(st));
  }
  // Fixed here, after the workspace may have been moved to an equivalent version, so it names what
  // the view shows now.
  const tbs_dbid_t selected = main.version;
  if (snapshot == 0 && (opts & (CKOUT_OPT_LATEST | CKOUT_OPT_EXACT)) == 0 && selected != 0) {
    // A stream view's own selection decides the branch and version. In other views a selection on
    // a branch other than the requested one means that the latest on the requested branch is
    // wanted.
    if (a.stream_view != 0) {
      branch = main.branch;
      version = selected;
    } else if (branch != main.branch) {
      opts |= CKOUT_OPT_LATEST;
    }
  }
  // Computed after both kinds of view have had the chance to add LATEST. When true, the caller's
  // branch stands and no -mkbranch rule is followed.
  const bool given = (opts & (CKOUT_OPT_LATEST | CKOUT_OPT_EXACT)) != 0;
  bool hijack_changed = false;
  if ((st = rule_refuses(vobh, a.view, a.pname, a.elem, main, a.choose != nullptr,
                         &hijack_changed)) != 0)
    return st;
  const bool mkbranch = (main.state & kRuleMkbranch) != 0;

  // The records: the default, and an alternative when there is one.
  Offer offers[2];
  // The default offer is the caller's request when one was given, otherwise the view's selection.
  offers[0].version = given ? version : selected;
  offers[0].branch = given ? branch : main.branch;
  // EXACT is tested first and so wins when both bits are set. The labels are string literals,
  // which is why ~Offer does not free them.
  offers[0].rec.label =
      (opts & CKOUT_OPT_EXACT) != 0    ? "Specified version"
      : (opts & CKOUT_OPT_LATEST) != 0 ? "Latest version on specified branch"
      : snapshot != 0                  ? "Loaded version"
                                       : "Selected version";
  const bool is_dir = mtype == kMtypeDirElem;
  int count = 1;
  // Keeps a failure of the branch creation test until the caller has been shown the offers.
  tbs_status_t deferred = 0;
  if (!given && ws.has_alt) {
    // The workspace holds another version than the view's rules now select.
    offers[1].version = ws.alt.version;
    offers[1].branch = ws.alt.branch;
    offers[1].lookup = ws.alt;
    offers[1].rec.label = "Version after update";
    // The two flags describe one fact from both sides: what is loaded is behind, and the
    // alternative needs an update before it can be used.
    offers[0].rec.out_of_date = 1;
    offers[1].rec.needs_update = 1;
    // A directory is checked out at the loaded version or not at all, so its alternative is shown
    // for information and refused if chosen.
    if (is_dir) offers[1].rec.not_checkoutable = 1;
    count = 2;
    if ((ws.alt.state & kRuleMkbranch) != 0) {
      tbs_dbid_t brtype = 0, existing = 0;
      // A branch type that cannot be found skips the creation test here.
      if (type_lookup(vobh, kMtypeBrtype, ws.alt.brtype, 0, &brtype) == 0 && brtype != 0) {
        // Asks in advance whether the rule's branch could be created from this version.
        // TBS_ST_NOT_FOUND is the expected "no" and marks the offer; other failures are treated as
        // errors.
        st = elem_ok_to_create_branch(vobh, a.elem, ws.alt.version, brtype, 1, 1,
                                      nmaster_trig(), &existing);
        if (st == TBS_ST_NOT_FOUND) {
          offers[1].rec.mkbranch_fails = 1;
          std::snprintf(offers[1].rec.name, sizeof offers[1].rec.name, "%s", ws.alt.brtype);
          trace(vob::VIEWUTL_ROW_CHECKOUT_AUTO_MKBRANCH_OF_AT, ws.alt.brtype,
                int(ws.alt.version));
        } else if (st != 0) {
          // With nobody to ask, the error is returned at once. Otherwise both offers are marked as
          // failing and the error is returned after the choice.
          if (a.choose == nullptr) return st;
          offers[0].rec.mkbranch_fails = offers[1].rec.mkbranch_fails = 1;
          deferred = st;
        }
      }
    } else {
      tbs_dbid_t latest = 0;
      if ((st = branch_get_latest_ver(vobh, ws.alt.branch, &latest)) != 0) return st;
      // Being behind the latest is noted here but brings no third offer; the array holds two.
      if (latest != ws.alt.version) {
        offers[1].rec.not_latest = 1;
        trace(vob::VIEWUTL_ROW_CHECKOUT_VERSION_IS_NOT_LATEST, int(ws.alt.version),
              int(latest));
      }
    }
  }
  // Applies when both versions were selected by the same rule and the test above raised no error.
  if (!given && mkbranch && count == 2 && deferred == 0 && ws.alt.rule == main.rule) {
    // The same -mkbranch rule selects the alternative: its creation test stands for both.
    offers[0].rec.mkbranch_fails = offers[1].rec.mkbranch_fails;
    std::memcpy(offers[0].rec.name, offers[1].rec.name, sizeof offers[0].rec.name);
  } else if (!given && deferred == 0) {
    tbs_dbid_t latest = 0;
    if (mkbranch) {
      tbs_dbid_t brtype = 0, existing = 0;
      if (type_lookup(vobh, kMtypeBrtype, main.brtype, 0, &brtype) == 0 && brtype != 0) {
        // The same advance test for the default offer. `existing` receives a branch that already
        // stands in the way, if there is one.
        st = elem_ok_to_create_branch(vobh, a.elem, offers[0].version, brtype, 1, 1,
                                      nmaster_trig(), &existing);
        if (st == TBS_ST_NOT_FOUND) {
          offers[0].rec.mkbranch_fails = 1;
          std::snprintf(offers[0].rec.name, sizeof offers[0].rec.name, "%s", main.brtype);
          trace(vob::VIEWUTL_ROW_CHECKOUT_AUTO_MKBRANCH_OF_AT, main.brtype,
                int(offers[0].version));
          // The branch the rule wants already exists, so the latest version on it becomes the
          // second offer, provided that place is still free.
          if (existing != 0 && count == 1 &&
              branch_get_latest_ver(vobh, existing, &latest) == 0) {
            offers[1].version = latest;
            offers[1].branch = existing;
            offers[1].rec.label = "Auto-branch version";
            if (snapshot != 0) offers[1].rec.needs_update = 1;
            if (snapshot != 0 && is_dir) offers[1].rec.not_checkoutable = 1;
            count = 2;
          }
        } else if (st != 0) {
          if (a.choose == nullptr) return st;
          offers[0].rec.mkbranch_fails = offers[1].rec.mkbranch_fails = 1;
          deferred = st;
        }
      }
    } else if (offers[0].version != 0 && count == 1) {
      // Without a -mkbranch rule, a default that is not the newest gets the newest as its
      // alternative. If the view selects 12 and the branch is at 15, 12 is marked not_latest and
      // 15 is offered as "Latest version".
      if ((st = branch_get_latest_ver(vobh, offers[0].branch, &latest)) != 0) return st;
      if (latest != offers[0].version) {
        offers[0].rec.not_latest = 1;
        trace(vob::VIEWUTL_ROW_CHECKOUT_VERSION_IS_NOT_LATEST, int(offers[0].version),
              int(latest));
        offers[1].version = latest;
        offers[1].branch = offers[0].branch;
        offers[1].rec.label = "Latest version";
        if (snapshot != 0) offers[1].rec.needs_update = 1;
        if (snapshot != 0 && is_dir) offers[1].rec.not_checkoutable = 1;
        count = 2;
      }
    }
  }
  // A hijacked file is merged with whatever version it does not hold.
  if (hijack_changed) {
    // The view itself flagged the hijacked file, so a merge is needed whichever version is chosen.
    offers[0].rec.needs_merge = offers[1].rec.needs_merge = 1;
  } else if (ws.hijacked) {
    // With 12 loaded and 12 and 15 on offer, just the offer of 15 is marked: the changed file was
    // derived from 12.
    for (int i = 0; i < count; ++i)
      if (offers[i].version != ws.loaded) offers[i].rec.needs_merge = 1;
  }
  // Mastership of the branches in a replicated VOB: a branch mastered elsewhere is offered as
  // such (or its mastership requested now with -srfm), and its reservations are not tested.
  int replicated = 0;
  if (deferred == 0 && (st = map_is_replicated(vobh, &replicated)) != 0) return st;
  // When a -mkbranch rule applies, the branch to check out does not exist yet, so there is no
  // mastership or reservation to test for the default offer.
  const bool tests_main = deferred == 0 && (given || !mkbranch);
  // A plainly unreserved checkout is not hindered by reservations, so they are not looked up for
  // it.
  const bool tests_reservation = (opts & CKOUT_OPT_RESERVED_IF_POSSIBLE) != 0 ||
                                 (opts & CKOUT_OPT_UNRESERVED) == 0;
  Mastery mastery;
  bool main_elsewhere = false, in_transit = false;
  // Marks `rec` as mastered elsewhere (unless the checkout is non-mastered or the view's
  // stream decides), with the branch's pathname and its master's name.
  auto report_master = [&](tbs_dbid_t br, const Mastery &m, ckout_choice_t *rec) {
    // The names are read and traced before the test below, so the trace shows them even when the
    // record is left unmarked.
    char pname[vob::viewutl::kPnameSize], master[kNameSize];
    if (branch_get_pname(vobh, br, sizeof pname, pname) != 0) std::snprintf(pname, sizeof pname, "?");
    name_of(vobh, m.master, sizeof master, master);
    trace(vob::VIEWUTL_ROW_CHECKOUT_BRANCH_MASTERED_BY_REPLICA, pname, master);
    if ((opts & CKOUT_OPT_NMASTER) != 0 || a.stream_view != 0) return;
    rec->mastered_elsewhere = 1;
    // Takes over rec->name for the branch's pathname, replacing what an earlier test put there.
    std::snprintf(rec->name, sizeof rec->name, "%s", pname);
    std::snprintf(rec->master, sizeof rec->master, "%s", master);
  };
  bool test_main_reservation = tests_main && tests_reservation;
  if (tests_main && replicated != 0) {
    // Read once for the default's branch and used again for the alternative when it lies on the
    // same branch.
    if ((st = mastery_of(vobh, offers[0].branch, &mastery)) != 0) return st;
    if (mastery.elsewhere && mastery.pending && (opts & CKOUT_OPT_SRFM) != 0) {
      // The requested mastership is on its way: a pending reserved checkout.
    } else if (mastery.elsewhere && (opts & CKOUT_OPT_SRFM) != 0 && a.reqmaster != nullptr) {
      // The order matters: the request must succeed before the pending flag is set, and the cache
      // is cleared last so that the change is noticed. With the flag set, a later -srfm checkout
      // takes the branch above and does not ask again.
      if ((st = a.reqmaster(vobh, mastery.latest, mastery.master, mastery.local)) != 0 ||
          (st = obj_set_flag(vobh, offers[0].branch, kFlagMasterPending, 1)) != 0 ||
          (st = map_master_cache_action(vobh, VOB_CACHE_CLEAR)) != 0)
        return st;
    } else if (mastery.elsewhere) {
      main_elsewhere = true;
      report_master(offers[0].branch, mastery, &offers[0].rec);
      // A mastership in transit is tolerated for a checkout that is both unreserved and
      // non-mastered. With just one of the two bits the comparison differs, the message is given
      // now, and the error is returned after the choice.
      if (mastery.pending && (opts & (CKOUT_OPT_UNRESERVED | CKOUT_OPT_NMASTER)) !=
                                 (CKOUT_OPT_UNRESERVED | CKOUT_OPT_NMASTER)) {
        say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_MASTERSHIP_IS_IN_TRANSIT_TO);
        in_transit = true;
      }
      // Reservations are not tested for a branch mastered elsewhere.
      test_main_reservation = false;
    }
  }
  // Reservations by other views, of the default and of the alternative.
  if (test_main_reservation) {
    if ((st = reserved_elsewhere(vobh, offers[0].branch, &offers[0].rec)) != 0) return st;
    if ((opts & CKOUT_OPT_UNRESERVED) != 0) offers[0].rec.reserved_elsewhere = 0;
  }
  if (count == 2 && deferred == 0 && !in_transit) {
    Mastery alt;
    if (replicated != 0) {
      // The alternative may lie on another branch with another master, which then has to be read
      // separately.
      if (offers[1].branch == offers[0].branch && tests_main) {
        alt = mastery;
      } else {
        if ((st = mastery_of(vobh, offers[1].branch, &alt)) != 0) return st;
      }
      if (alt.elsewhere && (opts & CKOUT_OPT_SRFM) == 0)
        report_master(offers[1].branch, alt, &offers[1].rec);
    }
    if (!offers[1].rec.mastered_elsewhere && !(alt.elsewhere && (opts & CKOUT_OPT_SRFM) == 0) &&
        tests_reservation) {
      // Same branch, same reservation: the answer, the view's tag and the branch's name are copied
      // instead of being looked up again.
      if (offers[1].branch == offers[0].branch && test_main_reservation) {
        offers[1].rec.reserved_elsewhere = offers[0].rec.reserved_elsewhere;
        std::memcpy(offers[1].rec.view_tag, offers[0].rec.view_tag, sizeof offers[1].rec.view_tag);
        std::memcpy(offers[1].rec.name, offers[0].rec.name, sizeof offers[1].rec.name);
      } else if ((st = reserved_elsewhere(vobh, offers[1].branch, &offers[1].rec)) != 0) {
        return st;
      }
    }
  }

  // Remains the default when there is no callback or nothing worth asking about.
  int chosen = kChooseDefault;
  // The reasons to ask: a second version, a hijacked file, or an obstacle on the default. A
  // checkout without any of them goes through with no question.
  const bool marked = count == 2 || hijack_changed || ws.hijacked || in_transit ||
                      offers[0].rec.mkbranch_fails ||
                      offers[0].rec.not_latest || offers[0].rec.reserved_elsewhere ||
                      offers[0].rec.mastered_elsewhere;
  if (a.choose != nullptr && marked) {
    ckout_choice_t recs[2];
    // The records are copied as they are, so their strings still belong to `offers`, which
    // outlives the call. The callback must not free them.
    for (int i = 0; i < count; ++i) {
      fill(vobh, &offers[i]);
      recs[i] = offers[i].rec;
    }
    int keep_hijacked = 0;
    chosen = a.choose(a.pname, a.choose_data, count, recs, snapshot != 0 ? 1 : 0,
                      ws.hijacked ? 1 : 0, &keep_hijacked);
    // Keeping the file is accepted for a file found to be hijacked; for others the answer is
    // ignored.
    if (keep_hijacked != 0 && ws.hijacked) opts |= CKOUT_OPT_KEEP_HIJACKED;
    if (chosen == kChooseAbort) {
      trace(vob::VIEWUTL_ROW_CHECKOUT_NO_CHECKOUT_ACTION_SELECTED);
      return TBS_ST_ERROR;
    }
    if (chosen != kChooseDefault) {
      // With two offers 0 and 1 are valid and 2 is refused; with one offer, 1 is refused as well.
      if (chosen < 0 || chosen >= count) {
        say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_INVALID_CHECKOUT_VERSION_SELECTED,
            chosen);
        return TBS_ST_ERROR;
      }
      const ckout_choice_t &r = offers[chosen].rec;
      // The callback sees these offers along with the rest, so picking one of them has to be
      // caught here.
      if (r.mkbranch_fails != 0 || r.not_checkoutable != 0) {
        say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_SELECTED_VERSION_CANNOT_BE_CHECKED);
        return TBS_ST_ERROR;
      }
      // The choice also settles the kind of checkout. An offer mastered elsewhere becomes
      // unreserved and non-mastered, a reserved one unreserved, and a free one becomes reserved if
      // that was wanted where possible.
      if (r.mastered_elsewhere != 0)
        opts |= CKOUT_OPT_UNRESERVED | CKOUT_OPT_NMASTER;
      else if (r.reserved_elsewhere != 0)
        opts |= CKOUT_OPT_UNRESERVED;
      else if ((opts & CKOUT_OPT_RESERVED_IF_POSSIBLE) != 0)
        opts &= ~uint32_t(CKOUT_OPT_UNRESERVED);
    }
  }
  // Errors held back above are returned now, whatever offer was picked.
  if (deferred != 0) return deferred;
  if (in_transit) return TBS_ST_ERROR;
  if (chosen == kChooseDefault) {
    // The refusal that rule_refuses put off: nobody picked a version for the changed hijacked
    // file, so the original message is given after all.
    if (hijack_changed) {
      say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_DISABLED_HIJACK_CHANGED, a.pname);
      return TBS_ST_ERROR;
    }
    if ((opts & CKOUT_OPT_RESERVED_IF_POSSIBLE) != 0 && offers[0].rec.reserved_elsewhere == 0 &&
        !main_elsewhere)
      opts &= ~uint32_t(CKOUT_OPT_UNRESERVED);
  }

  // What the selection leaves to check out.
  tbs_dbid_t from = 0;
  // The state and the branch type are working copies that the -mkbranch loop replaces on each
  // pass.
  uint32_t state = main.state;
  char brtype[kNameSize];
  std::snprintf(brtype, sizeof brtype, "%s", main.brtype);
  // Tells the guard logic below whether the version comes from the view's own current selection.
  bool of_selected = !given && !ws.moved;
  if ((opts & CKOUT_OPT_EXACT) != 0) {
    // EXACT keeps the caller's version; `from` is what the view shows, for the comparison with the
    // predecessor after the checkout.
    from = selected;
  } else if ((opts & CKOUT_OPT_LATEST) != 0) {
    from = selected;
    // 0 leaves it to branch_checkout to take the latest, which also covers a version added since
    // the lookup above.
    version = 0;
  } else if (chosen == 1) {
    // The alternative replaces the branch as well as the version, since it may lie on a different
    // one.
    from = version = offers[1].version;
    branch = offers[1].branch;
    of_selected = false;
  } else {
    // `from` is the version a -mkbranch branch grows from, or the one the predecessor is compared
    // with. It equals the view's selection unless the first offer was picked or a branch has to be
    // made.
    from = chosen == kChooseDefault && !mkbranch ? selected : offers[0].version;
    // A dynamic view's default takes the branch's latest; a snapshot view's the loaded one.
    version = chosen != kChooseDefault ? offers[0].version : snapshot != 0 ? ws.loaded : 0;
    if (main.branch != 0) branch = main.branch;
  }

  // The kept hijacked file is merged when the chosen version is not the one it was loaded as.
  const bool hijack_merge = offers[chosen == 1 ? 1 : 0].rec.needs_merge != 0;
  HijackSaved saved;
  if ((opts & CKOUT_OPT_KEEP_HIJACKED) != 0) {
    // Moves the changed file out of the way under a unique name built with ".hijacked", so that
    // the checked-out data can take its place.
    if (fileutl_rename_unique(a.pname, ".hijacked", sizeof saved.name, saved.name) != 0) {
      // Copied at once, since printing the message could change errno before it is turned into a
      // status.
      const int e = errno;
      say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOperationFailed,
                 "fileutl_rename_unique", imsg_strerror(e));
      return tbs_errno2status(e);
    }
    // Arms the destructor: from here on, a failing return puts the file back.
    saved.pname = a.pname;
  }

  // Branches of -mkbranch rules, one a pass while the newly selected rule asks for another.
  while (!given && (state & kRuleMkbranch) != 0) {
    // Each pass creates one branch and then asks the view again. The loop ends when the new
    // selection no longer carries the -mkbranch bit; a config spec with two such rules in a row
    // thus takes two passes.
    trace(vob::VIEWUTL_ROW_CHECKOUT_CREATING_BRANCH_MKBRANCH_FROM, brtype,
          static_cast<unsigned long>(from));
    tbs_dbid_t new_branch = 0, new_type = 0;
    // The branch is created at `from`, the version selected in this pass. new_type receives its
    // branch type, which the mastership note below needs.
    st = vob_elem_create_branch(vobh, a.elem, from, 0, brtype, explicit_master, &new_type, a.tag,
                                a.event, (opts & CKOUT_OPT_PRESERVE_TIME) != 0 ? 1 : 0,
                                &new_branch);
    if (st != 0) {
      say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_UNABLE_TO_CREATE_BRANCH_REQUESTED);
      return st;
    }
    trace(vob::VIEWUTL_ROW_NEW_BRANCH, int(new_branch));
    if ((opts & CKOUT_OPT_QUIET_MKBRANCH) == 0) {
      char from_id[vob::viewutl::kPnameSize];
      idstr_of(vobh, from, sizeof from_id, from_id);
      say(IMSG_KIND_OUT, kFacility, vob::VIEWUTL_ROW_CREATED_BRANCH_FROM_VERSION, brtype,
          a.pname, from_id);
      // With explicit mastership the branch belongs to the local replica even if its type is
      // mastered elsewhere, and the note names both.
      if (explicit_master != 0) {
        tbs_dbid_t local = 0, master = 0, latest = 0, type_master = 0;
        char local_name[kNameSize], type_master_name[kNameSize];
        // A failed read leaves an id of 0, which name_of prints as "?".
        if (replica_get_rep_and_latest_ver_info(vobh, 0, new_branch, &local, &master, &latest) != 0)
          local = 0;
        if (obj_get_master(vobh, new_type, 0, &type_master) != 0) type_master = 0;
        name_of(vobh, local, sizeof local_name, local_name);
        name_of(vobh, type_master, sizeof type_master_name, type_master_name);
        say(IMSG_KIND_OUT, kFacility, vob::VIEWUTL_ROW_NOTE_BRANCH_EXPLICITLY_MASTERED_BY, brtype,
            local_name, brtype, type_master_name);
      }
    }
    // The checkout moves to the new branch, and version 0 takes the latest there.
    branch = new_branch;
    version = 0;
    // An element this checkout loaded is loaded again on the new branch.
    (void)obj_inval_obj(vobh, a.elem, a.tag, kOpCheckout, ws.auto_loaded ? 0 : 1);
    Lookup again;
    // Goes to the view server for snapshot views too, and after the invalidation above, so that
    // the answer takes the new branch into account.
    if ((st = look_up(vobh, a.view, dir, leaf, vob::VIEWUTL_ROW_TRACE_VIEW_LOOKUP_AGAIN, &dir_fh,
                      &again)) != 0)
      return st;
    // The next pass, or the checkout itself, works from this fresh answer. main.fh has to be
    // renewed because the data placement is handed it.
    from = again.version;
    state = again.state;
    main.fh = again.fh;
    std::snprintf(brtype, sizeof brtype, "%s", again.brtype);
    of_selected = true;
    bool ignored = false;
    // No choice can be made any more, so can_choose is false and a hijack-changed rule is refused
    // like the others.
    if ((st = rule_refuses(vobh, a.view, a.pname, a.elem, again, false, &ignored)) != 0)
      return st;
  }

  // The stream's guard decides whether the checkout takes part in change management.
  bool managed = false;
  if (a.stream_view != 0) {
    // Without a guard this stays 0, and the checkout of a stream view is then unmanaged.
    int accepted = 0;
    if (a.guard != nullptr && a.guard->fn != nullptr &&
        (st = a.guard->fn(a.guard, vobh, branch, &accepted)) != 0)
      return st;
    // A version the view selected must also come from a stream rule. With accepted 1 and the
    // 0x80000 bit clear, the checkout is managed if another version was picked but not if the
    // view's own selection is used.
    managed = of_selected ? (state & kRuleFromStream) != 0 && accepted != 0 : accepted != 0;
    if (!managed) say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_NON_SFM_CHECKOUT_OF_ANY, a.pname);
  }
  tbs_dbid_t br_type = 0;
  // The type is read from the final branch, which may have been created in the loop above.
  if ((st = map_obj_get_type(vobh, branch, &br_type)) != 0) return st;
  if ((st = vob_utl_sfm_elem_op_check(vobh, br_type, act, kOpCheckout)) != 0) return st;

  const int reserved = (opts & CKOUT_OPT_UNRESERVED) == 0 ? 1 : 0;
  // Declared after `saved` and before the bracket. On an early return the bracket is therefore
  // left first, the session ended next, and the hijacked file put back last.
  vob::viewutl::TrigSession session;
  // The triggers are told of the activity for a managed checkout; otherwise they get a null handle
  // and 0.
  st = trig_checkout(vobh, a.pname, a.target, reserved, a.elem, branch, version,
                     managed ? act_vobh : nullptr, managed ? act : 0, a.tag, a.event,
                     a.parent_op, &session.s);
  if (st == 0) st = trig_fire_pre_triggers(vobh, &session.s);
  if (st != 0) return st;

  trace(vob::VIEWUTL_ROW_CHECKOUT_CHECKING_OUT_BRANCH, static_cast<unsigned long>(branch));
  vob::viewutl::Inhibited inhibited;
  inhibited.enter();
  tbs_dbid_t ckout = 0;
  // Up to this call a failure is returned and no checkout exists. After it the checkout stands,
  // and later trouble is carried in `result` while the id is still handed back.
  if ((st = branch_checkout(vobh, branch, a.host, a.stg, a.uuid, version, reserved, a.merge,
                            a.merge_count, a.event, (opts & CKOUT_OPT_NMASTER) != 0 ? 1 : 0,
                            nullptr, &ckout)) != 0)
    return st;
  if ((opts & CKOUT_OPT_NO_SELECTION_WARN) == 0 && from != 0) {
    tbs_dbid_t pred = 0;
    // Compares what was really checked out from with what the view showed. If the view selected 12
    // and the latest, 15, became the predecessor, the warning names both.
    if (ver_get_pred_ver(vobh, ckout, &pred) == 0 && pred != from) {
      char got[vob::viewutl::kPnameSize], sel[vob::viewutl::kPnameSize];
      idstr_of(vobh, pred, sizeof got, got);
      idstr_of(vobh, from, sizeof sel, sel);
      say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_VERSION_CHECKED_OUT_IS_DIFFERENT, got,
          sel);
    }
  }
  (void)obj_inval_obj(vobh, a.elem, a.tag, kOpCheckout, 1);

  tbs_status_t result = 0;
  // In a stream view the change set is used for a managed checkout; in any other view a current
  // activity is enough.
  if (act != 0 && (managed || a.stream_view == 0)) {
    // On failure the message asks for the cause to be corrected and the checkout undone. The data
    // is then not placed, and the status is returned.
    result = vob::viewutl::cset_add(act_vobh, act, vobh, ckout, 1, a.tag, a.event);
    if (result != 0)
      say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_CORRECT_THE_CONDITION_THEN_UNCHECKOUT);
  }
  // Set by the data placement; the closing check accepts this version as well as the checkout
  // itself.
  tbs_dbid_t placed = 0;
  if (result == 0 && mtype != kMtypeDirElem) {
    view_vstat_t dir_stat{};
    tbs_oid_t dir_oid{};
    tbs_dbid_t dir_dbid = 0;
    // The directory's oid is needed to invalidate the name within it. If it cannot be read, the
    // file is not placed and the failure becomes the result.
    if ((st = view_get_xstat(dir, 1, &dir_stat, &dir_oid, nullptr, nullptr, nullptr)) != 0) {
      say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOperationFailed, "view_get_xstat",
                 tbs_strerror(st));
      result = st;
    } else {
      // A directory that is not an object of this VOB has no name entry to invalidate, so the step
      // is skipped and the placement goes on.
      if (!tbs_oid_eq(&dir_oid, &TBS_OID_NULL) &&
          map_obj_oid_to_dbid(vobh, &dir_oid, &dir_dbid) == 0)
        (void)obj_inval_name(vobh, dir_dbid, nullptr, leaf, 0, a.tag, kOpCheckout, 1);
      // The driver sees the new checkout once the name is looked at again.
      if (snapshot == 0) (void)unix_nt_access(a.pname, 0);
      // Carries borrowed pointers into this function's locals, such as the saved name, so it must
      // not outlive the call.
      vob::viewutl::PlaceIn in;
      in.vobh = vobh;
      in.ckout = ckout;
      in.view = a.view;
      in.uuid = a.uuid;
      in.lookup = main.fh;
      in.target = a.target;
      in.pname = a.pname;
      in.tag = a.tag;
      in.no_data = (opts & CKOUT_OPT_NO_DATA) != 0;
      in.preserve_time = (opts & CKOUT_OPT_PRESERVE_TIME) != 0;
      in.snapshot = snapshot != 0;
      in.hijacked = ws.hijacked;
      // A non-null name tells the placement where the user's changed file was set aside.
      in.saved_hijacked = saved.pname != nullptr ? saved.name : nullptr;
      in.loaded = ws.loaded;
      // A merge needs both a file that was kept and a chosen version other than the one it was
      // changed from, or a rule that flagged the change.
      in.merge = saved.pname != nullptr && hijack_merge;
      result = vob::viewutl::place_checked_out(in, &placed);
    }
  }
  // Left by hand so that the post-operation triggers and the closing check run outside the
  // bracket.
  inhibited.leave();
  (void)trig_fire_post_triggers(vobh, &session.s, ckout);
  if ((opts & CKOUT_OPT_NO_SELECTION_WARN) == 0) {
    vobh_t shown_vobh = nullptr;
    tbs_dbid_t shown = 0;
    // Resolves the pathname the way a user would and expects either the checkout or the placed
    // version. A failing lookup gives the warning too; the result is not changed.
    if (vob_resolve_vob_obj(a.pname, 1, 1, &shown_vobh, &shown) != 0 ||
        (shown != ckout && shown != placed))
      say(IMSG_KIND_WARNING, kFacility, vob::VIEWUTL_ROW_CHECKED_OUT_VERSION_IS_NOT);
  }
  *a.out = ckout;
  // On success the saved hijacked file stays where it is; on any other result the destructor tries
  // to rename it back.
  saved.done = result == 0;
  return result;
}

}  // namespace utl_ckout_v
}  // namespace

extern "C" {

// The one entry point here. It adds the frame and passes its arguments on unchanged; checkout()
// tests those that must be present.
tbs_status_t vob_utl_checkout_pvt(
    vob_ob_vobh_t vobh, const char *pname, const char *target, tbs_dbid_t elem,
    tbs_dbid_t branch, tbs_dbid_t version, int stream_view, view_clnt_handle_t *view,
    const char *view_tag, const char *view_host, const char *view_stg,
    const tbs_uuid_t *view_uuid, uint32_t options, const tbs_dbid_t *merge_vers,
    int32_t merge_count, vob_event_info_t *event, ckout_choose_fn choose, void *choose_data,
    ckout_guard_t *guard, vob_op_t parent_op, ckout_reqmaster_fn reqmaster,
    tbs_dbid_t *ckout_ver) {
  static const vob::api::Site site{"vob_utl_checkout_pvt", "lib/vob/viewutl/utl_ckout_v",
                                   __LINE__, utl_ckout_v::kFacility};
  vobh_t h = vobh;
  return vob::api::framed(site, h, [&] {
    // Fills Args by position, so the order here must follow the declaration.
    return utl_ckout_v::checkout({h, pname, target, elem, branch, version, stream_view, view,
                                  view_tag, view_host, view_stg, view_uuid, options, merge_vers,
                                  merge_count, event, choose, choose_data, guard, parent_op,
                                  reqmaster, ckout_ver});
  });
}

}  // extern "C"
