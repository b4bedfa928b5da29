// What every session builder shares: the operation vector of an operation on an object, the
// candidate query and fetch, the exempt users, the restriction tests, the pathname of an
// object in the session's view, and the build steps themselves (area, fetch, filter, the
// common variables, the builder's own variables, the session record).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "ks/credutl.h"
#include "ks/pfm.h"
#include "ks/sysutl.h"
#include "map_priv.h"
#include "tbs/tbs_pname.h"
#include "trig_priv.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_mfs.h"
#include "view/ws/view_ws_prop.h"
#include "view/ws/ws.h"
#include "view/ws/ws_vob_op.h"
#include "vob/access/trtype.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/obj_v.h"
#include "vob/session/utl.h"
#include "vob/session/utl_obj.h"
#include "vob/session/utl_trans.h"

namespace {

using namespace vob::trig;

// From this feature level on, the candidate query takes the full operation vector; below it the
// legacy vector is sent instead.
constexpr int32_t kCurrentLevel = 7;
// Number of ids asked for in each candidate query. It also sizes the local array that receives
// them, so the two can't drift apart.
constexpr int32_t kBatch = 8;
constexpr int kVobHandlingSignal = 4;

// Kinds count from 1, so kind 1 is bit 0 of word 0, kind 32 is bit 31 of word 0 and kind 33 is bit
// 0 of word 1. A kind of 0 has no bit and must not be passed.
void set_bit(vob_opvec_t *vec, int kind) {
  vec->word[(kind - 1) / 32] |= 1u << ((kind - 1) % 32);
}

// Tells trig_set_opvec whether an object is itself a type, which decides the group bits of
// operations that apply both to types and to other objects.
bool is_type_object(vob_mtype_t m) {
  return (m >= 13 && m <= 18) || m == 20 || m == 27 || m == 29 || m == 43 || m == 44;
}

tbs_status_t db_failed(vobh_t v, int32_t dst, int line) {
  return map_db_report_error_trace(v, dst, kFacility, kModule, line);
}

}  // namespace

namespace vob::trig {

void trace_called(const char *routine) {
  if (imsg_trace_wanted(kFacility, 3))
    imsg_print(IMSG_KIND_TRACE, vob::vob_table(), vob::VOB_MSG_CALLED, routine);
}

// A null text becomes an empty string, so callers can read a null result as lack of memory and
// return TBS_ST_ENOMEM.
char *area_strdup(stg_area_t area, const char *text) {
  return stg_area_strdup(area, text != nullptr ? text : "");
}

// Relies on b.view_tag, which common_evs fills, so it belongs in the variables step and not in a
// filter. Without a view the result is an empty name with status 0, and callers must test for
// empty as well as for failure.
tbs_status_t obj_pname(Build &b, tbs_dbid_t dbid, uint32_t flags, std::string *out) {
  out->clear();
  if (b.view_tag == nullptr) return 0;
  char buffer[1024];
  buffer[0] = '\0';
  const tbs_status_t st =
      trig_obj_to_pname(b.args->vobh, dbid, b.view_tag, flags, sizeof buffer, buffer);
  if (st == 0) *out = buffer;
  return st;
}

tbs_status_t set_pn(const std::string &pname) {
  // The stripping works in place on a C string, so it gets a writable copy with its own terminator
  // and the caller's pathname stays whole.
  std::vector<char> cut(pname.begin(), pname.end());
  cut.push_back('\0');
  tbs_strip_ver_ext_chars(cut.data());
  return trig_set_ev(EV_PN, cut.data());
}

// Sets EV_PN to the stripped pathname and EV_XPN to the unstripped one with the id added. An empty
// pathname sets neither and still succeeds. A null idstr adds nothing after the suffix.
tbs_status_t set_pn_xpn(Build &b, const std::string &pname, const char *idstr) {
  if (pname.empty()) return 0;
  std::string pn = pname;
  std::vector<char> cut(pn.begin(), pn.end());
  cut.push_back('\0');
  tbs_strip_ver_ext_chars(cut.data());
  if (tbs_status_t st = trig_set_ev(EV_PN, cut.data()); st != 0) return st;
  // Avoids doubling the suffix. If the suffix is "@@" and the id "\main\3", both "a" and "a@@"
  // give "a@@\main\3". The length test must come first, since it keeps the subtraction from
  // wrapping below zero.
  const bool ends = !b.xn_sfx.empty() && pn.size() >= b.xn_sfx.size() &&
                    pn.compare(pn.size() - b.xn_sfx.size(), b.xn_sfx.size(), b.xn_sfx) == 0;
  const std::string xpn = ends ? pn + (idstr != nullptr ? idstr : "")
                               : pn + b.xn_sfx + (idstr != nullptr ? idstr : "");
  return trig_set_ev(EV_XPN, xpn.c_str());
}

namespace {

// Step 8: the variables every session has.
tbs_status_t common_evs(Build &b) {
  const BuildArgs &a = *b.args;
  const char *mount = nullptr;
  tbs_status_t st = map_get_mount_dir_pname(a.vobh, 0, 1, &mount);
  if (st != 0) return st;
  if ((st = trig_set_ev(EV_VOB_PN, mount)) != 0) return st;
  if ((st = trig_set_ev(EV_OP_KIND, utl_op_to_str(a.op))) != 0) return st;
  char sfx[1024];
  sfx[0] = '\0';
  (void)tbs_version_ext_pname(sfx, "", "");
  // Kept in the Build because the pathname helpers that run later compare against it and append
  // it.
  b.xn_sfx = sfx;
  if ((st = trig_set_ev(EV_XN_SFX, sfx)) != 0) return st;
  std::string tag;
  // A tag from the caller wins; otherwise the current view is tried. When that fails the tag stays
  // empty, the view variables are skipped and later pathname lookups come back empty, but the
  // session is still built.
  if (a.view_tag == nullptr) {
    char current[256];
    current[0] = '\0';
    if (view_current_view_info(current, sizeof current, nullptr, 0, nullptr, 0, nullptr, 0,
                               nullptr) == 0)
      tag = current;
  } else {
    tag = a.view_tag;
  }
  if (!tag.empty()) {
    // Copied into the session's area because the session record keeps this pointer after the local
    // string is gone.
    b.view_tag = area_strdup(b.area, tag.c_str());
    if (b.view_tag == nullptr) return TBS_ST_ENOMEM;
    if ((st = trig_set_ev(EV_VIEW_TAG, tag.c_str())) != 0) return st;
    view_clnt_handle_t *vh = nullptr;
    // A view that can't be reached is not an error: its kind and snapshot path are left unset and
    // the build goes on.
    if (view_get_handle_by_tag(tag.c_str(), 1, &vh) == 0 && vh != nullptr) {
      std::string kind;
      int snapshot = 0;
      if (view_ws_is_ws_view(vh, &snapshot) == 0) {
        if (snapshot != 0) {
          kind = "snapshot";
          ws_handle_t *ws = nullptr;
          if (ws_get_handle_by_viewh_silent(vh, &ws) == 0 && ws != nullptr)
            st = trig_set_ev(EV_SNAPSHOT_PN, ws_get_pname(ws));
          (void)ws_free_handle(&ws);
        } else {
          kind = "dynamic";
        }
      }
      uint32_t prop = 0;
      // Properties append to the base kind, hence the leading spaces: a snapshot view with
      // property 11 set gives "snapshot web", and property 14 adds " automatic" after that. A
      // property that can't be read counts as not set.
      if (st == 0 && view_getprop(vh, 11, &prop) == 0 && prop != 0) kind += " web";
      prop = 0;
      if (st == 0 && view_getprop(vh, 14, &prop) == 0 && prop != 0) kind += " automatic";
      if (st == 0) st = trig_set_ev(EV_VIEW_KIND, kind.c_str());
      // Errors since the handle was taken are held in st rather than returned at once, so that the
      // handle is released on every path before the test below.
      view_free_handle(vh);
      if (st != 0) return st;
    }
  }
  // The comment and the user name are optional, so a failure to set either is ignored; the other
  // variables set here end the build when they fail.
  if (a.event != nullptr && a.event->comment != nullptr)
    (void)trig_set_ev(EV_COMMENT, a.event->comment);
  char ppid[32];
  // This process's own id, which is the parent id as seen by a child it starts.
  snprintf(ppid, sizeof ppid, "%d", int(getpid()));
  if ((st = trig_set_ev(EV_PPID, ppid)) != 0) return st;
  if (const char *user = sysutl_myloginname(); user != nullptr) (void)trig_set_ev(EV_USER, user);
  return 0;
}

}  // namespace

// Runs the steps in a fixed order: fetch, exempt users, filter, common variables, the builder's
// variables, then the record. Status 0 with a null session means there is nothing to fire, so
// callers must test both. The event is kept as a pointer, not copied, and must stay valid as long
// as the session uses it.
tbs_status_t build_session(const BuildArgs &args, const Filter &filter, const Vars &vars,
                           trig_session_t **session) {
  trace_called(args.routine);
  if (session == nullptr) return TBS_ST_ERROR;
  *session = nullptr;
  Build b;
  b.args = &args;
  tbs_status_t st = 0;
  cl_rec_t rec;
  rec.magic = 0;
  ks::pfm_protect(
      rec, 0,
      [&] {
        // Everything the session owns, its own record included, comes from this one area, so
        // deleting the area releases it all at once.
        b.area = stg_create_area(kAreaChunk);
        if (b.area == STG_AREA_NULL) {
          st = TBS_ST_ENOMEM;
          return;
        }
        // The one way out after the area exists: it deletes the area, leaves the caller a null
        // session and sets the status. drop(0) is the normal end when no trigger type remains.
        auto drop = [&](tbs_status_t result) {
          stg_delete_area(&b.area);
          *session = nullptr;
          st = result;
        };
        st = trig_fetch_triggers(args.vobh, args.fetch_obj, args.op, b.area, args.fetch_continue,
                                 &b.cand.count, &b.cand.ids, &b.cand.infos, &b.cand.names);
        if (st != 0) return drop(st);
        // The exempt test must stay ahead of the keep test: trig_exempt_users also clears the kind
        // of exempted entries, and that has to happen even for a caller that keeps empty sessions.
        if ((b.cand.count == 0 || trig_exempt_users(b.cand.count, b.cand.infos) == 0) &&
            args.keep < kKeepEmpty)
          return drop(0);
        if (filter) {
          if ((st = filter(b)) != 0) return drop(st);
          // A filter switches entries off in place and does not shorten the arrays, so the count
          // can't show whether anything is left and the entries are scanned instead.
          bool any = false;
          for (int32_t i = 0; i < b.cand.count; ++i) any = any || enabled(b.cand.infos[i]);
          if (!any && args.keep < kKeepFiltered) return drop(0);
        }
        // Comes before the setters, since a reset after them would wipe the new values. It is also
        // after the early exits, so a dropped empty session leaves the variables untouched.
        if (args.reset_evs) trig_reset_evs();
        if ((st = common_evs(b)) != 0) return drop(st);
        // Runs after common_evs because builders use the view tag and the suffix that it stores in
        // b.
        if (vars && (st = vars(b)) != 0) return drop(st);
        trig_update_evs();
        auto *s = static_cast<trig_session_t *>(stg_alloc(b.area, sizeof(trig_session_t)));
        if (s == nullptr) return drop(TBS_ST_ENOMEM);
        s->magic = kMagic;
        s->area = b.area;
        s->op = args.op;
        // The count still includes entries switched off by exemption or by the filter; users of
        // the session must look at each entry's kind.
        s->trtype_count = b.cand.count;
        s->trtype_ids = b.cand.ids;
        s->trtype_infos = b.cand.infos;
        s->trtype_names = b.cand.names;
        s->event_info = args.event;
        s->view_tag = const_cast<char *>(b.view_tag);
        s->continue_on_error = args.continue_on_error;
        s->restore_env = b.restore_env;
        s->next = b.next;
        *session = s;
      },
      [&](int) {
        // Runs when the protected body is interrupted by an exception. The area may not exist yet,
        // hence the test, and a transaction left open by the fetch is aborted here because its own
        // cleanup never ran.
        if (b.area != STG_AREA_NULL) stg_delete_area(&b.area);
        *session = nullptr;
        if (imsg_trace_wanted(kFacility, 1))
          imsg_print(IMSG_KIND_TRACE, vob::vob_table(), kVobHandlingSignal, kModule, __LINE__);
        (void)map_db_abort_trans_on_exception(args.vobh);
      });
  return st;
}

}  // namespace vob::trig

extern "C" {

// Sets one or two group bits and then the operation's own bit. Operation 12 sets kinds 2, 3 and
// 12, so word 0 becomes 0x806. Operation 37 sets kind 2 in word 0 and bit 4 of word 1.
tbs_status_t trig_set_opvec(vobh_t v, vob_op_t op, tbs_dbid_t obj, vob_opvec_t *vec) {
  trace_called("trig_set_opvec");
  memset(vec, 0, sizeof *vec);
  bool type = false;
  switch (op) {
    // These operations apply to type objects as well as others, so the object's meta-type is read
    // first. This list must cover each case below that tests type, or that case would take the
    // non-type branch.
    case 8: case 9: case 20: case 21: case 24: case 25: case 30: case 44: case 49: case 111: {
      int32_t m = 0;
      if (map_obj_get_mtype(v, obj, &m) != 0) return TBS_ST_ERROR;
      type = is_type_object(m);
      break;
    }
    default:
      break;
  }
  constexpr int kType = 1, kElem = 2, kData = 3, kMd = 4, kSfm = 88;
  switch (op) {
    case 5: case 6: case 7: case 35: case 123: case 124: case 125: case 126: case 127:
      set_bit(vec, kType);
      break;
    case 130: case 131: {
      int32_t level = 0;
      const tbs_status_t st = map_get_feature_level(v, &level);
      if (st != 0) return st;
      // Databases below feature level 8 don't know these two operations, so they are refused just
      // like an unknown number, with the vector still zero.
      if (level < 8) {
        char kind[16];
        snprintf(kind, sizeof kind, "%d", int(op));
        int_error(MSG_UNKNOWN_OP, __LINE__, kind);
        return TBS_ST_ERROR;
      }
      set_bit(vec, kType);
      break;
    }
    case 8: case 9:
      if (type) {
        set_bit(vec, kType);
      } else {
        set_bit(vec, kElem);
        set_bit(vec, kData);
      }
      break;
    case 10: case 27: case 37: case 41:
      set_bit(vec, kElem);
      break;
    case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 32: case 33:
      set_bit(vec, kElem);
      set_bit(vec, kData);
      break;
    case 19: case 22: case 23: case 26:
      set_bit(vec, kElem);
      set_bit(vec, kMd);
      break;
    case 20: case 21: case 24: case 25: case 30: case 49: case 111:
      if (type) {
        set_bit(vec, kType);
      } else {
        set_bit(vec, kElem);
        set_bit(vec, kMd);
      }
      break;
    case 44:
      set_bit(vec, type ? kType : kElem);
      break;
    case 58: case 63: case 75: case 112: case 113:
      set_bit(vec, kSfm);
      break;
    default:
      if (op >= 89 && op <= 110) {
        set_bit(vec, kSfm);
        break;
      }
      char kind[16];
      snprintf(kind, sizeof kind, "%d", int(op));
      int_error(MSG_UNKNOWN_OP, __LINE__, kind);
      // The vector goes back to the caller all zero, so a failed call leaves no partial set of
      // bits.
      memset(vec, 0, sizeof *vec);
      return TBS_ST_ERROR;
  }
  set_bit(vec, int(op));
  return 0;
}

// Collects the ids of trigger types that may apply to the object. The outputs start empty and the
// count is written last, so failures report none. Finding nothing is a success with a null ids
// pointer.
tbs_status_t trig_get_trigger_candidates(vobh_t v, tbs_dbid_t obj, const vob_opvec_t *vec,
                                         stg_area_t area, int32_t *count, tbs_dbid_t **ids) {
  trace_called("trig_get_trigger_candidates");
  *count = 0;
  *ids = nullptr;
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return st;
  int32_t level = 0;
  if ((st = map_get_feature_level(v, &level)) != 0) {
    (void)map_db_abort_trans(v, &dbh);
    return st;
  }
  const bool current = level >= kCurrentLevel;
  // The legacy query can carry kinds only up to 113: kind 114 is bit 17 of word 3, and words 4 to
  // 7 lie wholly beyond it. Refusing the request is better than dropping those bits silently and
  // missing triggers.
  if (!current && ((vec->word[3] >> 17) != 0 || vec->word[4] != 0 || vec->word[5] != 0 ||
                   vec->word[6] != 0 || vec->word[7] != 0)) {
    int_error(MSG_BAD_OPVEC, __LINE__, vec->word[3], vec->word[4], vec->word[5], vec->word[6],
              vec->word[7]);
    (void)map_db_abort_trans(v, &dbh);
    return TBS_ST_VERSION_MISMATCH;
  }
  vob_opvec_legacy_t legacy{};
  for (int i = 0; i < VOB_OPVEC_LEGACY_WORDS; ++i) legacy.word[i] = vec->word[i];
  std::vector<tbs_dbid_t> found;
  found.reserve(kBatch);
  db_rcursor_h_t cursor = 0;
  do {
    db_dbid_t batch[kBatch];
    int32_t got = 0;
    const int dst =
        current ? db_obj_next_trtype_candidates(dbh, obj, vec, &cursor, kBatch, batch, &got)
                : db_obj_next_trtype_legacy_candidates(dbh, obj, &legacy, &cursor, kBatch, batch,
                                                       &got);
    if (dst != 0) {
      st = db_failed(v, dst, __LINE__);
      (void)map_db_abort_trans(v, &dbh);
      return st;
    }
    // The cursor, not the size of a batch, ends the loop, so a short or empty batch in the middle
    // is fine. The second bound keeps the read inside the local array.
    for (int32_t i = 0; i < got && i < kBatch; ++i) {
      if (found.size() == found.capacity())
        found.reserve(std::max(found.capacity() * 2, found.size() + 1));
      found.push_back(batch[i]);
    }
  } while (cursor != 0);
  if (!found.empty()) {
    *ids = static_cast<tbs_dbid_t *>(stg_alloc(area, sizeof(tbs_dbid_t) * found.size()));
    if (*ids == nullptr) {
      (void)map_db_abort_trans(v, &dbh);
      return TBS_ST_ENOMEM;
    }
    // The vector can grow freely while the number of ids is unknown; the caller's area then gets
    // one block of the exact size.
    memcpy(*ids, found.data(), sizeof(tbs_dbid_t) * found.size());
  }
  if ((st = map_db_end_trans(v, &dbh)) != 0) {
    *ids = nullptr;
    return st;
  }
  *count = int32_t(found.size());
  return 0;
}

// Fetches candidates with their infos and names as parallel arrays: index i is the same trigger
// type in all three. The count is set at the very end, so a caller that sees 0 must ignore the
// pointers. Memory taken from the area stays there until its owner deletes it.
tbs_status_t trig_fetch_triggers(vobh_t v, tbs_dbid_t obj, vob_op_t op, stg_area_t area,
                                 int continue_flag, int32_t *count, tbs_dbid_t **ids,
                                 vob_trtype_info_t **infos, char ***names) {
  trace_called("trig_fetch_triggers");
  *count = 0;
  *ids = nullptr;
  *infos = nullptr;
  *names = nullptr;
  db_db_h_t dbh = nullptr;
  utl_trans_restart *restart = nullptr;
  // Shared cleanup for every failure. dbh and restart start null and are tested, so it can be
  // called from any step.
  auto fail = [&](tbs_status_t st) {
    imsg_print(IMSG_KIND_ERROR, table(), MSG_FETCH_FAILED);
    if (dbh != nullptr) (void)map_db_abort_trans(v, &dbh);
    if (restart != nullptr) (void)utl_free_transaction_restart(restart);
    *count = 0;
    return st;
  };
  tbs_status_t st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return fail(st);
  vob_opvec_t vec{};
  if ((st = trig_set_opvec(v, op, obj, &vec)) != 0) return fail(st);
  int32_t n = 0;
  tbs_dbid_t *found = nullptr;
  if ((st = trig_get_trigger_candidates(v, obj, &vec, area, &n, &found)) != 0) return fail(st);
  if (n > 0) {
    *infos = static_cast<vob_trtype_info_t *>(stg_alloc(area, sizeof(vob_trtype_info_t) * n));
    *names = static_cast<char **>(stg_alloc(area, sizeof(char *) * n));
    if (*infos == nullptr || *names == nullptr) return fail(TBS_ST_ENOMEM);
    // Zeroed first so that a name skipped under continue_flag stays null, not garbage.
    memset(*infos, 0, sizeof(vob_trtype_info_t) * n);
    memset(*names, 0, sizeof(char *) * n);
  }
  if ((st = utl_setup_transaction_restart(0, 0, &restart)) != 0) return fail(st);
  std::vector<int32_t> all_element;
  for (int32_t i = 0; i < n; ++i) {
    // Renews the transaction before the 20th, 40th and later multiples of 20, so a long list isn't
    // read under one transaction. With 45 candidates it happens twice. dbh is passed by address
    // because the restart may replace it.
    if ((i + 1) % 20 == 0 && (st = utl_restart_trans(restart, v, &dbh)) != 0) return fail(st);
    if ((st = trtype_get_info(v, found[i], area, &(*infos)[i])) != 0) return fail(st);
    char name[256];
    name[0] = '\0';
    st = map_obj_get_name(v, found[i], sizeof name, name);
    if (st == 0) {
      if (((*names)[i] = area_strdup(area, name)) == nullptr) return fail(TBS_ST_ENOMEM);
    } else if (continue_flag == 0) {
      return fail(st);
    }
    if ((*infos)[i].flag1 != 0) all_element.push_back(i);
  }
  (void)utl_free_transaction_restart(restart);
  // Cleared so that a later call to fail does not free it a second time.
  restart = nullptr;
  if ((st = map_db_end_trans(v, &dbh)) != 0) return fail(st);
  // The obsolete test reads the lock, whose absence is a miss that would end an open read
  // transaction: it runs after the fetch's own.
  for (int32_t i : all_element) {
    int obsolete = 0;
    if ((st = obj_get_obsolete(v, found[i], &obsolete)) != 0) return fail(st);
    // A kind of 0 switches the entry off while keeping its place, so the parallel arrays stay
    // aligned.
    if (obsolete != 0) (*infos)[i].kind = 0;
  }
  *count = n;
  *ids = found;
  return 0;
}

// Switches off the trigger types that exempt the current user and returns how many entries were
// not exempted by this call. Entries already switched off for another reason still count as
// remaining unless they match too.
int32_t trig_exempt_users(int32_t count, vob_trtype_info_t *infos) {
  trace_called("trig_exempt_users");
  int32_t exempt = 0;
  credutl_sid_credentials_t creds{};
  bool have = false, tried = false;
  for (int32_t i = 0; i < count; ++i) {
    vob_trtype_info_t &info = infos[i];
    if (info.exempt_count <= 0) continue;
    // The credentials are read at most once, and only if some entry has an exempt list. tried is
    // separate from have so that a failed read isn't repeated for each entry.
    if (!tried) {
      tried = true;
      have = credutl_get_sid_credentials(&creds) == 0;
    }
    if (utl_user_in_nuser_list(have ? &creds : nullptr, info.exempt_users, info.exempt_count) !=
        0) {
      info.kind = 0;
      ++exempt;
    }
  }
  return count - exempt;
}

// True only for an enabled entry holding a restriction of the given kind whose dbid is 0, that is,
// one that names no particular type. A null info gives 0.
int trig_type_match_all(const vob_trtype_info_t *info, vob_mtype_t key) {
  if (info == nullptr || info->kind == 0) return 0;
  for (int32_t i = 0; i < info->restriction_count; ++i)
    if (info->restrictions[i].mtype == key && info->restrictions[i].dbid == 0) return 1;
  return 0;
}

tbs_status_t trig_obj_to_pname(vobh_t v, tbs_dbid_t obj, const char *tag, uint32_t flags,
                               size_t size, char *pname) {
  trace_called("trig_obj_to_pname");
  // Caps the size at 1024 whatever the caller claims; smaller buffers keep their own size.
  if (size > 1024) size = 1024;
  return obj_to_pname_flags(v, obj, tag, nullptr, flags | 0x300, size, pname);
}

}  // extern "C"
