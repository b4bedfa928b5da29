// Walks over the tree of configuration records of a derived object (one tree, or two side by
// side), the search for a sub-derived object by name, the full dump of one record and the
// words of an object's flags.  Walks keep their frames on a stack of their own, so a deep chain
// of records costs heap, not C stack.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "bldr_vob_priv.h"
#include "cm/cm_cr.h"
#include "cm/cr_utl.h"
#include "cr_utl_msgs.h"
#include "cr_utl_priv.h"
#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/wild.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/api/vob_cr.h"
#include "vob/api/vob_do.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_utl.h"

namespace {
namespace cr_utl_walk {

constexpr const char kSubsystem[] = "cm/cr_utl";
constexpr size_t kHostSize = 256;
constexpr size_t kPnSize = 1024;
constexpr size_t kWildSize = 2048;
constexpr size_t kSharedAreaSize = 4000;
// Starting bucket count of the visited set and not a limit; the set rehashes as it grows.
constexpr size_t kVisitedBuckets = 127;
// An object with this vob_index is not descended into, and neither is one whose index lies outside
// its record's VOB list.
constexpr uint16_t kNoVob = 0xffff;
// Bits of result_obj_flags. cr_utl_obj_flags_to_str tests the same two bits as the literals 0x20
// and 0x40, so a change here has to be made there too.
constexpr uint32_t kObjNewDo = 0x20, kObjRefDo = 0x40;
// descent_vob also compares mtype with 22 and 26 as literals, so these values are kept in two
// places.
constexpr int32_t kMtypeDoVersion = 6, kMtypeDo = 9, kMtypeViewDo = 22, kMtypeViewDoUnshared = 26;
// Set by TreeWalk::descend_next and passed out through TreeWalk::run; find_in turns it into 0 for
// its own caller.
constexpr tbs_status_t kFound = -2;  // inside a walk only: the selector matched (find mode)

const imsg_msg_table_t *table() { return _cr_utl_cm_msg_table_adr(); }
const imsg_msg_table_t *common() { return _tbs_cmsg_tbs_msg_table_adr(); }

void trace_called(const char *routine) {
  if (imsg_trace_wanted(kSubsystem, 3))
    imsg_print_shared(IMSG_KIND_TRACE, kSubsystem, "%s called\n", -1, routine);
}

using OidHash = cm::OidHash;
using OidEq = cm::OidEq;
using OidSet = std::unordered_set<tbs_oid_t, OidHash, OidEq>;

bool null_oid(const tbs_oid_t &o) { return OidEq()(o, TBS_OID_NULL); }

// Turns "lib/a.obj" into "lib\a.obj"; a null name gives an empty string.
std::string backslashed(const char *name) {
  std::string s = name != nullptr ? name : "";
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// A record fetched for a walk, given back when its subtree is done.
struct Fetched {
  // The handle the fetch succeeded through. After a retry it can differ from the frame's handle,
  // and release gives the record back through this one.
  vobh_t vob = nullptr;
  bool held = false;
  tbs_cr_t cr{};
  int in_vob = 0;
  tbs_oid_t *do_oids = nullptr;
  int32_t do_count = 0;

  Fetched() = default;
  Fetched(const Fetched &) = delete;
  Fetched &operator=(const Fetched &) = delete;
  ~Fetched() { release(); }
  // Runs twice for most records, once from a walk's pop and once from the destructor. Clearing
  // held first makes the second call do nothing. The contents of cr are not cleared, so cr must
  // not be read afterwards.
  void release() {
    if (!held) return;
    held = false;
    pfm_inhibit();
    (void)cm_cr_free_cr_info(vob, &cr, in_vob, do_oids, do_count, nullptr, 0);
    pfm_enable();
    do_oids = nullptr;
    do_count = 0;
  }
  tbs_status_t fetch(vobh_t through, const tbs_oid_t &oid, const tbs_uuid_t *view_uuid) {
    // Cleared before each attempt so that nothing from a failed try is left in the record. Calling
    // this while a record is held would lose that record, so it is called again only after a
    // failure.
    cr = {};
    const tbs_status_t st = cm_cr_get_cr_info(through, &oid, STG_AREA_HEAP, 1, view_uuid, &cr,
                                              &in_vob, &do_oids, &do_count, nullptr, nullptr,
                                              nullptr, nullptr);
    if (st == 0) {
      // Set only on success, so release has nothing to give back after a failed fetch.
      vob = through;
      held = true;
    }
    return st;
  }
};

// What the walks share: the table (made here when the caller gave none), the visited set and
// the selector.
struct Context {
  // The table in use, either the caller's or own_table. Only own_table and own_area are destroyed
  // with the context; a table the caller gave stays the caller's.
  cr_utl_shared_table_t *table = nullptr;
  stg_area_t own_area = nullptr;
  cr_utl_shared_table_t *own_table = nullptr;
  // Null when duplicates are not tracked. In that case seen answers false, enter_visited does
  // nothing and the tree walk does not skip null oids.
  std::unique_ptr<OidSet> visited;
  // Bits the walks read: 0x1 handles a record without descending, 0x2 descends into versions, 0x4
  // leaves the remaining objects of a record after a failure, 0x8 drops the pair callback for
  // related records, and 0x10 is an advertising walk. 0x2000000 and 0x8000000 together mean find
  // mode.
  int flags = 0;
  const tbs_uuid_t *view_uuid = nullptr;
  char selector[kWildSize] = "";
  bool has_selector = false;
  bool matched = false;
  tbs_oid_t *found_out = nullptr;

  Context() = default;
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;
  ~Context() {
    // The table was created in own_area, so it has to go before the area that holds it.
    if (own_table != nullptr) cr_utl_destroy_shared_tables(&own_table);
    if (own_area != nullptr) stg_delete_area(&own_area);
  }
  bool find_mode() const { return (flags & 0x2000000) != 0 && (flags & 0x8000000) != 0; }
  bool advertising() const { return (flags & 0x10) != 0; }
  // False when no table could be had.
  bool use_table(cr_utl_shared_table_t *given) {
    if (given != nullptr) {
      table = given;
      return true;
    }
    own_area = stg_create_area(kSharedAreaSize);
    // When the table cannot be made after this point, the area is still freed by the destructor.
    if (own_area == nullptr) return false;
    own_table = cr_utl_create_shared_tables(own_area, nullptr, nullptr, 0, nullptr);
    table = own_table;
    return table != nullptr;
  }
  bool seen(const tbs_oid_t &oid) const { return visited != nullptr && visited->count(oid) != 0; }
  // Marks everything this record accounts for: its listed derived object oids and each object
  // flagged as a new derived object. Several objects can come from one record, so reaching a
  // sibling later does not walk the same record again.
  void enter_visited(const Fetched &f) {
    if (visited == nullptr) return;
    for (int32_t i = 0; i < f.do_count; ++i) visited->insert(f.do_oids[i]);
    for (uint32_t i = 0; i < f.cr.obj_count; ++i) {
      const tbs_cr_mfs_obj_desc_t *d = f.cr.objs[i];
      if (d != nullptr && (d->result_obj_flags & kObjNewDo) != 0) visited->insert(d->ver_oid);
    }
  }
  // A null name is matched as an empty string. Without a compiled selector nothing is selected.
  bool selects(const char *name) const {
    return has_selector && wild_match(selector, name != nullptr ? name : "", 1) == 1;
  }
};

// Compiles "...\<selector>"; false (error 12 printed) when it does not compile.
bool compile_selector(Context &c, const char *selector) {
  // A selector such as "foo.obj" is compiled as "...\foo.obj", so the caller gives only the
  // trailing part of the name.
  const std::string pattern = std::string("...\\") + selector;
  if (wild_compile_pattern(pattern.c_str(), int(sizeof c.selector), c.selector, nullptr) < 0) {
    imsg_print(IMSG_KIND_ERROR, table(), CR_UTL_MSG_BAD_SELECTOR, selector);
    return false;
  }
  c.has_selector = true;
  return true;
}

void warn_format(const tbs_cr_t &cr) {
  if (!tbs_cr_is_supported_fmt(&cr))
    imsg_print(IMSG_KIND_WARNING, common(), CR_UTL_COMMON_CR_FORMAT, TBS_CR_FMT_V6,
               int(cr.fmt_version));
}

// The VOB does not know the oid (any other answer counts as known).
bool vob_knows(vobh_t vob, const tbs_oid_t &oid) {
  tbs_dbid_t dbid = 0;
  // True only when the lookup returns 0; a null handle or any other status gives false.
  return vob != nullptr && vob_obj_oid_to_dbid(vob, &oid, &dbid) == 0;
}

// The object that failed was shareable, and the parent's view still holds one of the parent's
// new derived objects as non-shareable: its siblings never reached a VOB.
bool sibling_test(Context &c, vobh_t vob, const tbs_cr_t &parent,
                  const tbs_cr_mfs_obj_desc_t *desc) {
  // This test also guards the callers: a true result means desc is not null, which
  // report_fetch_failure relies on when it prints desc->name.
  if (desc == nullptr || (desc->mtype != kMtypeDo && desc->mtype != kMtypeViewDo)) return false;
  view_clnt_handle_t *view = cr_utl_get_view_server_handle(c.table, &parent.view_uuid);
  for (uint32_t i = 0; i < parent.obj_count; ++i) {
    const tbs_cr_mfs_obj_desc_t *d = parent.objs[i];
    if (d == nullptr || (d->result_obj_flags & kObjNewDo) == 0) continue;
    // The first new derived object the VOB knows settles the answer as false. Objects before it
    // matter only if the view reports one as mtype 26, which settles it as true.
    if (vob_knows(vob, d->ver_oid)) return false;
    view_vstat_t vs{};
    if (view != nullptr && cr_utl_view_has_oid(view, &d->ver_oid, vob, d->name, &vs) &&
        vs.mtype == kMtypeViewDoUnshared)
      return true;
  }
  return false;
}

void report_fetch_failure(Context &c, vobh_t vob, const tbs_oid_t &oid, tbs_status_t st,
                          const tbs_cr_t *parent, const tbs_cr_mfs_obj_desc_t *desc) {
  // TBS_ST_NOT_FOUND gets a short message naming the object, without looking up the view. For a
  // top record, which has neither desc nor parent, it prints nothing at all.
  if (st != TBS_ST_NOT_FOUND) {
    // The placeholders stay in the message when any of the lookups below fails or the record has
    // no view.
    char host[kHostSize] = "???", path[kPnSize] = "???";
    vob_cr_h_t crh = 0;
    tbs_dbid_t view = 0;
    if (vob != nullptr && vob_do_oid_get_crh(vob, &oid, &crh) == 0 &&
        vob_cr_get_cr_info(vob, crh, &view, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr) == 0 &&
        view != 0) {
      char h[kHostSize], p[kPnSize];
      if (vob_ob_view_get_info(vob, view, sizeof h, h, sizeof p, p, nullptr) == 0) {
        memcpy(host, h, sizeof host);
        memcpy(path, p, sizeof path);
      }
    }
    // The parent's own view names the host and path here when its handle can be had; otherwise the
    // values found above, or the placeholders, are used.
    if (parent != nullptr && sibling_test(c, vob, *parent, desc)) {
      view_clnt_handle_t *pv = cr_utl_get_view_server_handle(c.table, &parent->view_uuid);
      const char *vh = pv != nullptr ? view_get_host(pv) : nullptr;
      const char *vp = pv != nullptr ? view_get_host_path(pv) : nullptr;
      imsg_print(IMSG_KIND_ERROR, table(), CR_UTL_MSG_SUBDO_CR_DELETED, vh != nullptr ? vh : host,
                 vp != nullptr ? vp : path, backslashed(desc->name).c_str());
    } else if (desc != nullptr) {
      imsg_print(IMSG_KIND_ERROR, table(), CR_UTL_MSG_FETCH_FROM_VIEW,
                 desc->name != nullptr ? desc->name : "", host, path, tbs_strerror(st));
    } else {
      imsg_print(IMSG_KIND_ERROR, table(), CR_UTL_MSG_FETCH_VIEW, host, path, tbs_strerror(st));
    }
  } else if (desc != nullptr) {
    imsg_print(IMSG_KIND_ERROR, table(), CR_UTL_MSG_FETCH_FAILED,
               desc->name != nullptr ? desc->name : "");
  }
  // Follows any of the messages above and says which parent record was being walked when the fetch
  // failed.
  if (parent != nullptr)
    imsg_print(IMSG_KIND_ERROR_PLAIN, table(), CR_UTL_MSG_CR_ERROR_IN_VIEW,
               parent->target != nullptr ? parent->target : "",
               parent->view_hint_pname != nullptr ? parent->view_hint_pname : "");
}

// Fetches a record, retrying through the object's own VOB and then (when its siblings never
// reached a VOB) through every other VOB the table lists.
tbs_status_t fetch_with_retries(Context &c, Fetched &f, vobh_t vob, const tbs_oid_t &oid,
                                const tbs_cr_t *parent, const tbs_cr_mfs_obj_desc_t *desc) {
  tbs_status_t st = f.fetch(vob, oid, c.view_uuid);
  // A top record has no parent to supply other VOBs, so its first failure is final.
  if (st == 0 || parent == nullptr) return st;
  // Handles already used, so that the sweep over the table does not repeat them.
  std::vector<vobh_t> tried{vob};
  vobh_t own = desc != nullptr ? cm::shared_vob_of(c.table, parent, desc->vob_index) : nullptr;
  if (own != nullptr && own != vob) {
    // A failure here replaces the first status, whereas failures in the sweep below are dropped.
    // The status returned is therefore from the object's own VOB if that was tried, and otherwise
    // from the first attempt.
    st = f.fetch(own, oid, c.view_uuid);
    if (st == 0) return st;
    tried.push_back(own);
  }
  if (!sibling_test(c, vob, *parent, desc)) return st;
  for (vobh_t h : cm::shared_vob_handles(c.table)) {
    if (std::find(tried.begin(), tried.end(), h) != tried.end()) continue;
    const tbs_status_t again = f.fetch(h, oid, c.view_uuid);
    if (again == 0) return again;
  }
  return st;
}

bool is_version(Context &c, vobh_t own, const tbs_cr_mfs_obj_desc_t &d) {
  // The mtype test comes first and spares the lookup. For other types, a successful mapping from
  // version to element is what makes the object a version.
  return d.mtype == kMtypeDoVersion ||
         cr_utl_ver_to_elem(c.table, own, &d.ver_oid, nullptr, nullptr) == 0;
}

// The handle to descend through into `d`, or NULL when it is not descended into.
vobh_t descent_vob(Context &c, vobh_t current, const tbs_cr_t &cr,
                   const tbs_cr_mfs_obj_desc_t *d) {
  if (d == nullptr || (d->result_obj_flags & kObjRefDo) == 0) return nullptr;
  if (d->vob_index == kNoVob || d->vob_index >= cr.vob_count) return nullptr;
  // vob_index counts within this record's own VOB list, so it must be resolved together with cr
  // and not with another record.
  vobh_t own = cm::shared_vob_of(c.table, &cr, d->vob_index);
  vobh_t through = current;
  if (is_version(c, own, *d)) {
    if ((c.flags & 0x2) == 0) return nullptr;
    // Versions are reached through their own VOB and other objects through the handle already in
    // use. If the table has no handle for that VOB, the null result means no descent.
    through = own;
  }
  // An advertising walk passes over objects of mtype 9, and over the four listed types when their
  // own VOB already knows the oid.
  if (c.advertising()) {
    if (d->mtype == kMtypeDo) return nullptr;
    if ((d->mtype == 21 || d->mtype == 22 || d->mtype == 23 || d->mtype == 26) &&
        vob_knows(own, d->ver_oid))
      return nullptr;
  }
  return through;
}

// --- One tree ---

struct Frame {
  vobh_t vob;
  tbs_oid_t oid;
  // Used by parent_cr to find the parent record for retries and error messages.
  int parent;                        // frame index, -1 at the top
  // Points into the parent's fetched record. It stays valid because the parent's frame, and so its
  // record, is popped only after this one.
  const tbs_cr_mfs_obj_desc_t *desc; // the object in the parent record
  bool pending;                      // the selector has not matched above this record
  bool started = false;
  Fetched rec;
  // Position of the next object to look at, already past the child being walked, so the loop
  // resumes correctly when that child is popped.
  uint32_t next = 0;
  // The latest nonzero status from a sub-record; finish reports it upwards as TBS_ST_ERROR.
  tbs_status_t failed = 0;
};

class TreeWalk {
 public:
  TreeWalk(Context &c, cr_utl_walk_fn_t fn, void *user) : c_(c), fn_(fn), user_(user) {}

  // Depth first: the newest frame is entered once, then gives one child at a time, and is finished
  // when it has no more. The value returned is the result of the last frame popped, which is the
  // top record. If the top itself cannot be entered, its own status comes back unchanged.
  tbs_status_t run(vobh_t vob, const tbs_oid_t &oid, bool pending) {
    frames_.emplace_back();
    init(frames_.back(), vob, oid, -1, nullptr, pending);
    tbs_status_t result = 0;
    while (!frames_.empty()) {
      Frame &f = frames_.back();
      tbs_status_t done = 0;
      // A frame comes back to the top of the stack after each child; started keeps it from being
      // fetched and reported again.
      if (!f.started) {
        f.started = true;
        if (!enter(f, &done)) {
          result = pop(done);
          continue;
        }
      }
      if (descend_next(f, &done)) {
        // Leaves with frames still on the stack. Their records are given back when the TreeWalk is
        // destroyed.
        if (done == kFound) return kFound;
        continue;
      }
      // finish still needs the record, so it must run before pop releases it.
      result = pop(finish(f));
    }
    return result;
  }

 private:
  static void init(Frame &f, vobh_t vob, const tbs_oid_t &oid, int parent,
                   const tbs_cr_mfs_obj_desc_t *desc, bool pending) {
    f.vob = vob;
    f.oid = oid;
    f.parent = parent;
    f.desc = desc;
    f.pending = pending;
  }

  const tbs_cr_t *parent_cr(const Frame &f) const {
    return f.parent >= 0 ? &frames_[size_t(f.parent)].rec.cr : nullptr;
  }

  // Steps up to the descent; false when the record is done with *result.
  bool enter(Frame &f, tbs_status_t *result) {
    *result = 0;
    // With a visited set, a null oid or a record already accounted for ends quietly with status 0
    // and does not count as a failure for the parent.
    if (c_.visited != nullptr && (null_oid(f.oid) || c_.seen(f.oid))) return false;
    const tbs_status_t st = fetch_with_retries(c_, f.rec, f.vob, f.oid, parent_cr(f), f.desc);
    if (st != 0) {
      report_fetch_failure(c_, f.vob, f.oid, st, parent_cr(f), f.desc);
      *result = st;
      return false;
    }
    warn_format(f.rec.cr);
    (void)cr_utl_enter_shared_vobs_and_views(c_.table, &f.rec.cr);
    // An advertising walk does not use fn_; its work is done in finish, after the sub-records. The
    // record's VOBs and views are in the shared table by now, so the callback can use them.
    if (!c_.advertising() && !f.pending && fn_ != nullptr) {
      const tbs_status_t r = fn_(f.vob, &f.rec.cr, &f.oid, c_.table, user_);
      // A nonzero answer ends this record before any descent and is handed to the parent as a
      // failure.
      if (r != 0) {
        *result = r;
        return false;
      }
    }
    // Comes after the fetch and the callback, so a record that failed in either is not marked here
    // and may be tried again from another place in the tree.
    c_.enter_visited(f.rec);
    // Flag 0x1 stops the descent, except below a record where the selector is still to match,
    // since the search has to go deeper.
    return !((c_.flags & 0x1) != 0 && !f.pending);
  }

  // Pushes the next object to descend into; false when the loop is over.  *result kFound stops
  // the whole walk.
  bool descend_next(Frame &f, tbs_status_t *result) {
    const tbs_cr_t &cr = f.rec.cr;
    while (f.next < cr.obj_count) {
      // The position moves on before the child is pushed, so the same object is not picked again
      // when control returns to this frame.
      const tbs_cr_mfs_obj_desc_t *d = cr.objs[f.next++];
      vobh_t through = descent_vob(c_, f.vob, cr, d);
      if (through == nullptr) continue;
      bool pending = f.pending;
      // The name is tested only on objects that can be descended into. A version is therefore not
      // found by a search without flag 0x2, even if its name matches.
      if (pending && c_.selects(d->name)) {
        c_.matched = true;
        if (c_.find_mode()) {
          if (c_.found_out != nullptr) *c_.found_out = d->ver_oid;
          *result = kFound;
          return true;
        }
        pending = false;
      }
      // Index of the current frame, taken before the new one is added.
      const int parent = int(frames_.size() - 1);
      const tbs_oid_t oid = d->ver_oid;
      // Adding at the end of a deque leaves references to existing elements valid, so f, cr and d
      // can still be used. A vector could move the frames here.
      frames_.emplace_back();
      init(frames_.back(), through, oid, parent, d, pending);
      return true;
    }
    return false;
  }

  tbs_status_t finish(Frame &f) {
    // A record with a failed sub-record is not advertised. The exact status is reduced to
    // TBS_ST_ERROR, so it does not travel more than one level up.
    if (f.failed != 0) return TBS_ST_ERROR;
    // Advertising: each record after its sub-records, by the advertising callback.
    if (c_.advertising() && !f.pending)
      return cm::advertise_record(f.vob, &f.rec.cr, &f.oid, c_.table, user_);
    return 0;
  }

  // Gives the record back and hands its result to the parent; the result of the top record
  // when it was the last.
  tbs_status_t pop(tbs_status_t result) {
    frames_.back().rec.release();
    frames_.pop_back();
    if (!frames_.empty() && result != 0) {
      Frame &p = frames_.back();
      p.failed = result;
      // Ends the parent's loop. With three objects and a failure in the second, next goes from 2
      // to 3 and the third is not walked. Without the flag the third is still walked, and the
      // parent reports the error afterwards.
      if ((c_.flags & 0x4) != 0) p.next = p.rec.cr.obj_count;
    }
    return result;
  }

  Context &c_;
  cr_utl_walk_fn_t fn_;
  void *user_;
  std::deque<Frame> frames_;
};

// --- Two trees side by side ---

struct PairFrame {
  vobh_t vob[2];
  tbs_oid_t oid[2];
  bool started = false;
  Fetched rec[2];
  // Positions into cr.objs, without the null entries, so descend_next can use each object
  // unchecked.
  std::vector<unsigned> order[2];  // object positions sorted by name
  size_t pos[2] = {0, 0};
  // Starts as vob[1] and changes when a version on the second side is entered through its own VOB;
  // later pairs of this frame then use the new handle.
  vobh_t second_vob = nullptr;     // the second side's handle, kept across pairs
  tbs_status_t failed = 0;
};

bool among_dos(const Fetched &f, const tbs_oid_t &oid) {
  for (int32_t i = 0; i < f.do_count; ++i)
    if (OidEq()(f.do_oids[i], oid)) return true;
  return false;
}

class PairWalk {
 public:
  PairWalk(Context &c, cr_utl_parallel_walk_fn_t fn, void *user) : c_(c), fn_(fn), user_(user) {}

  // Works as the single tree walk does, with a frame standing for two records. Only objects with
  // equal names on both sides lead to a new frame, so anything present on one side alone is left
  // to the callback.
  tbs_status_t run(vobh_t vob1, const tbs_oid_t &oid1, vobh_t vob2, const tbs_oid_t &oid2) {
    push(vob1, oid1, vob2, oid2);
    tbs_status_t result = 0;
    while (!frames_.empty()) {
      PairFrame &f = frames_.back();
      if (!f.started) {
        f.started = true;
        tbs_status_t done = 0;
        if (!enter(f, &done)) {
          result = pop(done);
          continue;
        }
      }
      if (descend_next(f)) continue;
      result = pop(f.failed != 0 ? TBS_ST_ERROR : 0);
    }
    return result;
  }

 private:
  void push(vobh_t v1, const tbs_oid_t &o1, vobh_t v2, const tbs_oid_t &o2) {
    frames_.emplace_back();
    PairFrame &f = frames_.back();
    f.vob[0] = v1;
    f.vob[1] = v2;
    f.oid[0] = o1;
    f.oid[1] = o2;
    f.second_vob = v2;
  }

  bool enter(PairFrame &f, tbs_status_t *result) {
    *result = 0;
    // One set serves both sides, so a pair is skipped only when both oids are in it. A pair with
    // one new oid is still compared.
    if (c_.visited != nullptr && c_.seen(f.oid[0]) && c_.seen(f.oid[1])) return false;
    for (int s = 0; s < 2; ++s) {
      const tbs_status_t st = f.rec[s].fetch(f.vob[s], f.oid[s], c_.view_uuid);
      if (st != 0) {
        // No parent or object is passed, so these fetches are not retried and the messages carry
        // no parent line. If the second side fails, pop gives the first record back.
        report_fetch_failure(c_, f.vob[s], f.oid[s], st, nullptr, nullptr);
        *result = st;
        return false;
      }
      warn_format(f.rec[s].cr);
      (void)cr_utl_enter_shared_vobs_and_views(c_.table, &f.rec[s].cr);
    }
    // Related means the same oid on both sides, or one side's oid listed among the derived objects
    // of the other side's record.
    const bool related = OidEq()(f.oid[0], f.oid[1]) || among_dos(f.rec[1], f.oid[0]) ||
                         among_dos(f.rec[0], f.oid[1]);
    // Flag 0x8 holds back only the callback for related records; their objects are still paired
    // and descended into below.
    if (!((c_.flags & 0x8) != 0 && related) && fn_ != nullptr) {
      const tbs_status_t r = fn_(f.vob[0], &f.rec[0].cr, &f.oid[0], f.vob[1], &f.rec[1].cr,
                                 &f.oid[1], c_.table, user_);
      if (r != 0) {
        *result = r;
        return false;
      }
    }
    c_.enter_visited(f.rec[0]);
    c_.enter_visited(f.rec[1]);
    if ((c_.flags & 0x1) != 0) return false;
    for (int s = 0; s < 2; ++s) {
      const tbs_cr_t &cr = f.rec[s].cr;
      auto &order = f.order[s];
      for (unsigned i = 0; i < cr.obj_count; ++i)
        if (cr.objs[i] != nullptr) order.push_back(i);
      // Both sides are sorted with strcoll, the same comparison descend_next uses; the merge there
      // depends on this. A stable sort keeps objects of equal name in record order, so duplicates
      // pair up first with first.
      std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
        const char *x = cr.objs[a]->name, *y = cr.objs[b]->name;
        return strcoll(x != nullptr ? x : "", y != nullptr ? y : "") < 0;
      });
    }
    return true;
  }

  // Which handle descends into `d` of side s: through `parent` unless it is a version (then
  // with flag 0x2 its own VOB); NULL when it does not decide the descent.
  vobh_t decides(const tbs_cr_t &cr, const tbs_cr_mfs_obj_desc_t *d, vobh_t parent,
                 bool *own_chosen) {
    *own_chosen = false;
    if (d == nullptr || (d->result_obj_flags & kObjRefDo) == 0) return nullptr;
    if (d->vob_index == kNoVob || d->vob_index >= cr.vob_count) return nullptr;
    vobh_t own = cm::shared_vob_of(c_.table, &cr, d->vob_index);
    // An object that is not a version is reached through the parent's handle, which leaves
    // own_chosen false.
    if (!is_version(c_, own, *d)) return parent;
    if ((c_.flags & 0x2) == 0) return nullptr;
    *own_chosen = true;
    return own;
  }

  bool descend_next(PairFrame &f) {
    const tbs_cr_t &a = f.rec[0].cr, &b = f.rec[1].cr;
    // A merge over two sorted lists. With names a, b, b against b, c: a is smaller and is passed
    // over, the first b pairs with b, the second b is smaller than c and is passed over, and the
    // first side is used up.
    while (f.pos[0] < f.order[0].size() && f.pos[1] < f.order[1].size()) {
      const tbs_cr_mfs_obj_desc_t *x = a.objs[f.order[0][f.pos[0]]];
      const tbs_cr_mfs_obj_desc_t *y = b.objs[f.order[1][f.pos[1]]];
      const int cmp = strcoll(x->name != nullptr ? x->name : "", y->name != nullptr ? y->name : "");
      if (cmp < 0) {
        ++f.pos[0];
        continue;
      }
      if (cmp > 0) {
        ++f.pos[1];
        continue;
      }
      // Both positions move before the descent is decided, so a pair that is not entered is
      // dropped and not looked at again.
      ++f.pos[0];
      ++f.pos[1];
      bool own = false;
      vobh_t h1 = f.vob[0], h2 = f.second_vob;
      // The first side is asked first. If it decides, only its handle is chosen and the second
      // side keeps second_vob, whatever y is.
      vobh_t chosen = decides(a, x, f.vob[0], &own);
      if (chosen != nullptr) {
        h1 = chosen;
      } else {
        // Reached when x is not descended into. The second object can still carry the pair, and
        // the first side then goes through its unchanged handle.
        chosen = decides(b, y, f.vob[1], &own);
        if (chosen == nullptr) continue;
        if (own) f.second_vob = h2 = chosen;
      }
      push(h1, x->ver_oid, h2, y->ver_oid);
      return true;
    }
    return false;
  }

  tbs_status_t pop(tbs_status_t result) {
    frames_.back().rec[0].release();
    frames_.back().rec[1].release();
    frames_.pop_back();
    if (!frames_.empty() && result != 0) {
      PairFrame &p = frames_.back();
      p.failed = result;
      // Moving the first side to its end is enough, because the merge needs objects left on both
      // sides.
      if ((c_.flags & 0x4) != 0) p.pos[0] = p.order[0].size();
    }
    return result;
  }

  Context &c_;
  cr_utl_parallel_walk_fn_t fn_;
  void *user_;
  std::deque<PairFrame> frames_;
};

// Finds the first sub-derived object matching the compiled selector: 0 with its oid, 1002.
tbs_status_t find_in(cr_utl_shared_table_t *table, vobh_t vob, const tbs_uuid_t *view_uuid,
                     const tbs_oid_t &oid, int descend_versions, const char *selector,
                     tbs_oid_t *found_out) {
  Context c;
  // Both find mode bits are needed for find_mode to hold. Flag 0x1 is left out so that the search
  // goes through the whole tree.
  c.flags = 0x2000000 | 0x8000000 | (descend_versions ? 0x2 : 0);
  c.view_uuid = view_uuid;
  if (!compile_selector(c, selector)) return TBS_ST_ERROR;
  if (!c.use_table(table)) return TBS_ST_ERROR;
  // Keeps the search from walking a shared sub-record more than once.
  c.visited = std::make_unique<OidSet>(kVisitedBuckets);
  c.found_out = found_out;
  TreeWalk w(c, nullptr, nullptr);
  // Every result other than a match becomes TBS_ST_NOT_FOUND, including a failed fetch, whose
  // message has been printed by then. The search is depth first, so an object's subtree is
  // searched before the next object's name is tested.
  return w.run(vob, oid, true) == kFound ? 0 : TBS_ST_NOT_FOUND;
}

// Where one side of a walk starts: the top, or the sub-derived object its selector names (error
// 13 when none does).  0, or 1001.
tbs_status_t start_of(cr_utl_shared_table_t *shared, vobh_t vob, const tbs_uuid_t *view_uuid,
                      const tbs_oid_t &oid, const char *name, int flags, const char *selector,
                      tbs_oid_t *start_out) {
  *start_out = oid;
  // Without a selector the walk starts at the given object itself.
  if (selector == nullptr || selector[0] == '\0') return 0;
  // A separate variable is needed because cr_utl_walk_crs passes the same object as oid and
  // start_out. cr_utl_find_subdo clears its output before it reads the oid, so writing straight to
  // start_out would wipe the search's starting point.
  tbs_oid_t found = TBS_OID_NULL;
  const tbs_status_t st = cr_utl_find_subdo(vob, view_uuid, &oid, name, flags & 0x2, shared,
                                            selector, &found);
  if (st == TBS_ST_NOT_FOUND) {
    imsg_print(IMSG_KIND_ERROR, table(), CR_UTL_MSG_SUBDO_NOT_FOUND, selector,
               name != nullptr ? name : "");
    return TBS_ST_ERROR;
  }
  if (st != 0) return TBS_ST_ERROR;
  *start_out = found;
  return 0;
}

// --- Flag words ---

struct FlagWords {
  // Each array holds 64 characters, the size flag_words passes when it fills them; the two must
  // stay equal.
  char in_makefile[64], accessed[64], read[64], written[64], initial_wd[64], new_do[64],
      ref_do[64], created[64], noncritical[64], incr_repository[64], incr_target[64],
      merged[64], overwritten[64], vext[64], primary[64], dir_in_makefile[64];
};

const FlagWords &flag_words() {
  // Filled on the first call from the message table and kept for the life of the process.
  static const FlagWords words = [] {
    FlagWords w{};
    const auto fmt = [](char *out, int index) { imsg_snprintf(out, 64, table(), index); };
    fmt(w.in_makefile, CR_UTL_MSG_IN_MAKEFILE);
    fmt(w.accessed, CR_UTL_MSG_ACCESSED);
    fmt(w.read, CR_UTL_MSG_READ);
    fmt(w.written, CR_UTL_MSG_WRITTEN);
    fmt(w.initial_wd, CR_UTL_MSG_IN_INITIAL_WD);
    fmt(w.new_do, CR_UTL_MSG_NEW_DO);
    fmt(w.ref_do, CR_UTL_MSG_REFERENCED_DO);
    fmt(w.created, CR_UTL_MSG_CREATED);
    fmt(w.noncritical, CR_UTL_MSG_NONCRITICAL);
    fmt(w.incr_repository, CR_UTL_MSG_INCR_REPOSITORY);
    fmt(w.incr_target, CR_UTL_MSG_INCR_TARGET);
    fmt(w.merged, CR_UTL_MSG_MERGED);
    fmt(w.overwritten, CR_UTL_MSG_OVERWRITTEN);
    fmt(w.vext, CR_UTL_MSG_VERSION_EXTENDED);
    fmt(w.primary, CR_UTL_MSG_PRIMARY_DEP);
    fmt(w.dir_in_makefile, CR_UTL_MSG_DIR_IN_MAKEFILE);
    return w;
  }();
  return words;
}

// Appends words while they fit; a word that does not fit, and every word after it, is left
// out.
class WordBuffer {
 public:
  // Writes the terminator at once, so the buffer is a valid string even when no word is added;
  // size must be at least 1.
  WordBuffer(char *buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }
  void add(const char *word) {
    // Once one word has been refused, shorter ones that would fit are refused too, so the list is
    // cut at one point and has no gaps.
    if (full_) return;
    const size_t sep = len_ > 0 ? 2 : 0;
    const size_t n = strlen(word);
    // Counts the separator, the word and the terminator. With a size of 300 and 293 characters
    // used, a four-letter word needs 293 + 2 + 4 + 1 = 300 and fits; with 294 used it does not.
    if (len_ + sep + n + 1 > size_) {
      full_ = true;
      return;
    }
    if (sep != 0) memcpy(buf_ + len_, ", ", 2);
    // Copies the terminator as well, so the text is complete after each word. len_ leaves it out,
    // and the next separator overwrites it.
    memcpy(buf_ + len_ + sep, word, n + 1);
    len_ += sep + n;
  }

 private:
  char *buf_;
  size_t size_;
  size_t len_ = 0;
  bool full_ = false;
};

// --- Dump ---

const char *text_or_empty(const char *s) { return s != nullptr ? s : ""; }

void dump_line(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // A line longer than 4095 characters is cut, which can happen to a long build script printed in
  // one call.
  char buf[4096];
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // The finished text goes out as an argument of "%s", so a percent sign in a name or script is
  // not read as a format.
  imsg_print_shared(IMSG_KIND_TRACE, kSubsystem, "%s", -1, buf);
}

}  // namespace cr_utl_walk
}  // namespace

extern "C" {

tbs_status_t cr_utl_walk_crs(vobh_t vob, const tbs_uuid_t *view_uuid, const tbs_oid_t *do_oid,
                             const char *do_name, int flags, cr_utl_shared_table_t *table,
                             const char *selector, cr_utl_walk_fn_t fn, void *user) {
  cr_utl_walk::trace_called("cr_utl_walk_crs");
  // Declared before the walk object and so destroyed after it: the frames give their records back
  // while the shared table still exists.
  cr_utl_walk::Context c;
  c.flags = flags;
  c.view_uuid = view_uuid;
  if (!c.use_table(table)) return TBS_ST_ERROR;
  const bool has_selector = selector != nullptr && selector[0] != '\0';
  // The walk proper starts at the sub-derived object the selector names.
  tbs_oid_t top = do_oid != nullptr ? *do_oid : TBS_OID_NULL;
  if (has_selector &&
      cr_utl_walk::start_of(c.table, vob, view_uuid, top, do_name, flags, selector, &top) != 0)
    return TBS_ST_ERROR;
  // A walk of one record without a selector cannot meet duplicates and needs no set. In the other
  // cases a set is made, and a null top oid then ends the walk with 0 before any fetch.
  if ((flags & 0x1) == 0 || has_selector) c.visited = std::make_unique<cr_utl_walk::OidSet>(cr_utl_walk::kVisitedBuckets);
  if ((flags & 0x10) != 0) cm::advertising_walk_started();
  cr_utl_walk::TreeWalk w(c, fn, user);
  // pending is false because start_of has already resolved the selector, so the callback applies
  // from the first record on.
  return w.run(vob, top, false);
}

tbs_status_t cr_utl_parallel_walk_crs(vobh_t vob1, const tbs_uuid_t *view1,
                                      const tbs_oid_t *oid1, const char *name1, vobh_t vob2,
                                      const tbs_uuid_t *view2, const tbs_oid_t *oid2,
                                      const char *name2, int flags,
                                      cr_utl_shared_table_t *table, const char *selector1,
                                      const char *selector2, cr_utl_parallel_walk_fn_t fn,
                                      void *user) {
  cr_utl_walk::trace_called("cr_utl_parallel_walk_crs");
  cr_utl_walk::Context c;
  c.flags = flags;
  c.view_uuid = view1;
  if (!c.use_table(table)) return TBS_ST_ERROR;
  tbs_oid_t start1{}, start2{};
  // Each selector is resolved in its own tree before the walk starts. If either one names nothing,
  // the callback is not called at all.
  if (cr_utl_walk::start_of(c.table, vob1, view1, *oid1, name1, flags, selector1, &start1) != 0 ||
      cr_utl_walk::start_of(c.table, vob2, view2, *oid2, name2, flags, selector2, &start2) != 0)
    return TBS_ST_ERROR;
  const bool any_selector =
      (selector1 != nullptr && selector1[0] != '\0') || (selector2 != nullptr && selector2[0] != '\0');
  if ((flags & 0x1) == 0 || any_selector) c.visited = std::make_unique<cr_utl_walk::OidSet>(cr_utl_walk::kVisitedBuckets);
  cr_utl_walk::PairWalk w(c, fn, user);
  return w.run(vob1, start1, vob2, start2);
}

tbs_status_t cr_utl_find_subdo(vobh_t vob, const tbs_uuid_t *view_uuid, const tbs_oid_t *do_oid,
                               const char *do_name, int descend_versions,
                               cr_utl_shared_table_t *table, const char *selector,
                               tbs_oid_t *found_oid_out) {
  cr_utl_walk::trace_called("cr_utl_find_subdo");
  // Cleared first so that the caller has a null oid whenever nothing is found. For this reason
  // found_oid_out must not point to the same object as do_oid.
  if (found_oid_out != nullptr) *found_oid_out = TBS_OID_NULL;
  // Used only to compile the selector and test the top name; find_in compiles it again into the
  // context of its own walk.
  cr_utl_walk::Context probe;
  if (!cr_utl_walk::compile_selector(probe, selector != nullptr ? selector : "")) return TBS_ST_ERROR;
  // The top object can itself be the match. Its oid is returned without fetching any record.
  if (do_name != nullptr && probe.selects(do_name)) {
    if (found_oid_out != nullptr) *found_oid_out = *do_oid;
    return 0;
  }
  return cr_utl_walk::find_in(table, vob, view_uuid, *do_oid, descend_versions, selector, found_oid_out);
}

void cr_utl_dump_cr(const tbs_cr_t *cr, cr_utl_shared_table_t *) {
  cr_utl_walk::trace_called("cr_utl_dump_cr");
  // Scratch buffers for oids and UUIDs, reused from line to line; a line that needs two such texts
  // at once would need two buffers.
  char a[64], b[64], c3[64];
  char ft[TBS_FTYPE_STR_SIZE];
  cr_utl_walk::dump_line("CR format: %d, Target: \"%s\"\n", int(cr->fmt_version), cr_utl_walk::text_or_empty(cr->target));
  cr_utl_walk::dump_line("CR flags: 0x%lx, Ref Time: %s\n", (unsigned long)cr->flags,
            cr_utl_walk::text_or_empty(date_fmt_token_date_time(int64_t(cr->ref_time.tv_sec))));
  cr_utl_walk::dump_line("Build started: %s on host \"%s\" by \"%s.%s\" (%u.%u)\n",
            cr_utl_walk::text_or_empty(date_fmt_token_date_time(int64_t(cr->start_time))),
            cr_utl_walk::text_or_empty(cr->host_name), cr_utl_walk::text_or_empty(cr->user_name),
            cr_utl_walk::text_or_empty(cr->group_name), unsigned(cr->uid), unsigned(cr->gid));
  cr_utl_walk::dump_line("Initial dir pn: \"%s\" (OID: %s)\n", cr_utl_walk::text_or_empty(cr->init_dir_pname),
            tbs_oid_to_str(&cr->init_dir_oid, a));
  cr_utl_walk::dump_line("View hint pn: \"%s\" (View UUID: %s)\n", cr_utl_walk::text_or_empty(cr->view_hint_pname),
            tbs_uuid_to_str(&cr->view_uuid, a));
  cr_utl_walk::dump_line("Number of non-dezo predefined dependencies: %d\n", int(cr->fs_predef_count));
  for (uint32_t i = 0; i < cr->fs_predef_count; ++i) {
    const tbs_cr_fs_predef_t *p = cr->fs_predefs[i];
    if (p == nullptr) continue;
    // The VPATH name is shown only when it is not empty and differs from the name itself.
    if (p->vpath_pname != nullptr && p->vpath_pname[0] != '\0' &&
        strcmp(p->vpath_pname, cr_utl_walk::text_or_empty(p->pname)) != 0)
      cr_utl_walk::dump_line("\"%s\" (via VPATH \"%s\")\n", cr_utl_walk::text_or_empty(p->pname), p->vpath_pname);
    else
      cr_utl_walk::dump_line("\"%s\"\n", cr_utl_walk::text_or_empty(p->pname));
    tbs_cr_obj_flags_t flags = p->result_obj_flags;
    cr_utl_walk::dump_line("\tFile type: %s, Flags: %s, Size: %lld, CRC: 0x%08lx\n",
              tbs_ftype_to_str(tbs_ftype_t(p->ftype), ft),
              cr_utl_obj_flags_to_str(p->ftype, &flags, 1), (long long)p->size,
              (unsigned long)p->crc);
    // The first time is copied out before date_fmt_token_date_time is called again, so the line
    // does not depend on both results being usable together.
    char t1[128];
    snprintf(t1, sizeof t1, "%s", cr_utl_walk::text_or_empty(date_fmt_token_date_time(int64_t(p->coord_time))));
    cr_utl_walk::dump_line("\tCoordinator DTM: %s, Builder DTM: %s\n", t1,
              cr_utl_walk::text_or_empty(date_fmt_token_date_time(int64_t(p->build_time))));
  }
  cr_utl_walk::dump_line("Number of VOBs: %d\n", int(cr->vob_count));
  for (uint32_t i = 0; i < cr->vob_count; ++i) {
    const tbs_cr_vob_desc_t *v = cr->vobs[i];
    if (v == nullptr) continue;
    cr_utl_walk::dump_line("VOB[%d]: \"%s\" (VOBOID: %s)\n", int(i), cr_utl_walk::text_or_empty(v->vob_pname),
              tbs_oid_to_str(&v->vob_oid, a));
    cr_utl_walk::dump_line("\tvob root dir version oid: %s\n", tbs_oid_to_str(&v->root_dir_ver_oid, a));
  }
  cr_utl_walk::dump_line("Number of dezo objects: %d\n", int(cr->obj_count));
  for (uint32_t i = 0; i < cr->obj_count; ++i) {
    const tbs_cr_mfs_obj_desc_t *o = cr->objs[i];
    if (o == nullptr) continue;
    const char *mtype = vob_utl_mtype_to_str(vob_mtype_t(o->mtype));
    cr_utl_walk::dump_line("%2d:\t\"%s\", vob: %d, ftype: %s, mtype: %s\n", int(i), cr_utl_walk::text_or_empty(o->name),
              int(o->vob_index), tbs_ftype_to_str(tbs_ftype_t(o->ftype), ft),
              cr_utl_walk::text_or_empty(mtype));
    tbs_cr_obj_flags_t flags = o->result_obj_flags;
    cr_utl_walk::dump_line("\tFlags: %s, DTM: %s\n", cr_utl_obj_flags_to_str(o->ftype, &flags, 1),
              cr_utl_walk::text_or_empty(date_fmt_token_date_time(int64_t(o->time))));
    cr_utl_walk::dump_line("\tVersion OID: %s\n", tbs_oid_to_str(&o->ver_oid, a));
    cr_utl_walk::dump_line("\tElement OID: %s\n", tbs_oid_to_str(&o->elem_oid, b));
    cr_utl_walk::dump_line("\tParent Dir Ver OID: %s\n", tbs_oid_to_str(&o->parent_dir_ver_oid, c3));
  }
  cr_utl_walk::dump_line("Number of dezo predefined dependencies: %d\n", int(cr->mfs_predef_count));
  for (uint32_t i = 0; i < cr->mfs_predef_count; ++i) {
    const tbs_cr_mfs_predef_t *p = cr->mfs_predefs[i];
    if (p == nullptr) continue;
    if (p->vpath_pname != nullptr && p->vpath_pname[0] != '\0' &&
        strcmp(p->vpath_pname, cr_utl_walk::text_or_empty(p->pname)) != 0)
      cr_utl_walk::dump_line("%2d: \"%s\" (via VPATH \"%s\")\n", int(p->index), cr_utl_walk::text_or_empty(p->pname),
                p->vpath_pname);
    else
      cr_utl_walk::dump_line("%2d: \"%s\"\n", int(p->index), cr_utl_walk::text_or_empty(p->pname));
  }
  cr_utl_walk::dump_line("Number of variables: %d\n", int(cr->var_count));
  for (uint32_t i = 0; i < cr->var_count; ++i) cr_utl_walk::dump_line("%s\n", cr_utl_walk::text_or_empty(cr->vars[i]));
  cr_utl_walk::dump_line("Number of build scripts: %d\n", int(cr->script_count));
  for (uint32_t i = 0; i < cr->script_count; ++i) {
    cr_utl_walk::dump_line("-----------Script %d----------\n", int(i));
    cr_utl_walk::dump_line("%s", cr_utl_walk::text_or_empty(cr->scripts[i]));
    cr_utl_walk::dump_line("------------------------------\n");
  }
}

const char *cr_utl_obj_flags_to_str(int ftype, const tbs_cr_obj_flags_t *flags_p, int verbose) {
  // The result lives in this one buffer and the next call overwrites it, so a caller that needs
  // two texts must copy the first. The dump uses one per line.
  static char buffer[300];
  if (flags_p == nullptr) pfm_assert_fail("flags_p != NULL", __FILE__, __LINE__);
  const cr_utl_walk::FlagWords &w = cr_utl_walk::flag_words();
  const tbs_cr_obj_flags_t f = *flags_p;
  cr_utl_walk::WordBuffer out(buffer, sizeof buffer);
  if (f & 0x20) out.add(w.new_do);
  if (f & 0x40) out.add(w.ref_do);
  // For ftype 2, bits 0x1 and 0x8 together are shown as one word of their own. With 0x29 the text
  // holds the new_do word and the dir_in_makefile word, and bit 0x8 adds no written word below.
  const bool dir_in_mf = ftype == 2 && (f & 0x1) != 0 && (f & 0x8) != 0;
  if (dir_in_mf)
    out.add(w.dir_in_makefile);
  else if (f & 0x1)
    out.add(w.in_makefile);
  if (f & 0x1000) out.add(w.primary);
  if (f & 0x100) out.add(w.noncritical);
  if (f & 0x200) out.add(w.incr_repository);
  if (f & 0x800) out.add(w.incr_target);
  if (f & 0x2000) out.add(w.merged);
  // The short form leaves out the created word for a new derived object: 0xa0 gives only the
  // new_do word, while the verbose form gives both.
  if ((f & 0x80) != 0 && ((f & 0x20) == 0 || verbose)) out.add(w.created);
  // In the short form, bit 0x80 also hides the written word, so 0x88 gives the created word alone.
  if (!verbose && (f & 0x80) != 0) return buffer;
  if ((f & 0x8) != 0 && !dir_in_mf) out.add(w.written);
  // The remaining words appear only in the verbose form. They come last, so they are the first to
  // be lost if the buffer fills up.
  if (!verbose) return buffer;
  if (f & 0x2) out.add(w.accessed);
  if (f & 0x4) out.add(w.read);
  if (f & 0x4000) out.add(w.overwritten);
  if (f & 0x10) out.add(w.initial_wd);
  if (f & 0x400) out.add(w.vext);
  return buffer;
}

}  // extern "C"
