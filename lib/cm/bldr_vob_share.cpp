// Making non-shareable derived objects shareable: the candidates a record reads (or made), and
// the advertising of every record of their trees, sub-records first, into the VOBs.
#include <string.h>

#include <string>
#include <vector>

#include "bldr_vob_priv.h"
#include "brokd/rgy.h"
#include "cm/bldr_vob.h"
#include "cm/cm_cr.h"
#include "cm/cr_utl.h"
#include "cr_utl_msgs.h"
#include "cr_utl_priv.h"
#include "ks/imsg.h"
#include "ks/list.h"
#include "ks/stg.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/api/vob_obj.h"

namespace {
namespace bldr_vob_share {

constexpr const char kTrace[] = "bldr_vob";
constexpr size_t kPnSize = 1024, kTagSize = 256, kAreaSize = 2048;
constexpr uint8_t kFtypeLink = 5;
constexpr uint32_t kObjNewDo = 0x20, kObjRefDo = 0x40;
// These values steer the selection: gather passes over 9 and 6, while collect takes only 22, 23
// and 26. In both, 26 is the type the view must report for an object to count as held there
// unshared.
constexpr int32_t kMtypeDoVersion = 6, kMtypeDo = 9, kMtypeViewDo = 22, kMtypeViewNew = 23,
                  kMtypeViewDoUnshared = 26;

const imsg_msg_table_t *cr_table() { return _cr_utl_cm_msg_table_adr(); }

// Shared by the whole process, not kept per Advertiser, because one walk creates a new Advertiser
// for each record and the header belongs to the walk.
bool header_printed = false;

// The text is itself the format, so it may hold at most one %s, filled from arg.
void trace4(const char *text, const char *arg = nullptr) {
  if (imsg_trace_wanted(kTrace, 4)) imsg_print_shared(IMSG_KIND_TRACE, kTrace, text, -1, arg);
}

bool quiet_trace() {
  return imsg_trace_wanted(kTrace, 2) || imsg_trace_wanted("cm/cr_utl", 2);
}

// A null handle counts as "not known", the same answer as a failed lookup.
bool vob_knows(vobh_t vob, const tbs_oid_t &oid) {
  tbs_dbid_t dbid = 0;
  return vob != nullptr && vob_obj_oid_to_dbid(vob, &oid, &dbid) == 0;
}

// Appends the candidates among one kind of the record's derived objects; 0, 1001 or 1062.
tbs_status_t gather(tbs_cr_t *cr, cr_utl_nametable_t *names, cr_utl_shared_table_t *table,
                    stg_area_t area, bool new_ones, std::vector<bldr_vob_do_desc_t *> *out) {
  // The view is asked only for an object its VOB does not know: a record whose derived
  // objects all reached VOBs costs no call to its view.
  view_clnt_handle_t *view = nullptr;
  // Kept apart from the handle so that a null answer is remembered too and the view is not asked
  // again for the next object.
  bool view_asked = false;
  bool in_view = false;  // carries over from one object to the next
  unsigned pos = 0, cursor = 0;
  for (tbs_cr_mfs_obj_desc_t *d = new_ones ? cr_utl_first_new_do_in_cr(cr, 1, &pos, &cursor)
                                           : cr_utl_first_referenced_do_in_cr(cr, 1, &pos, &cursor);
       d != nullptr; d = new_ones ? cr_utl_next_new_do_in_cr(cr, 1, &pos, &cursor)
                                  : cr_utl_next_referenced_do_in_cr(cr, 1, &pos, &cursor)) {
    // These two types are dropped before any VOB or view lookup is spent on them.
    if (d->mtype == kMtypeDo || d->mtype == kMtypeDoVersion) continue;
    char buf[kPnSize];
    const char *pn = cr_utl_get_pn(names, cr, pos, sizeof buf, buf);
    trace4("bldr_vob: Considering DO \"%s\"...\n", pn != nullptr ? pn : d->name);
    vobh_t vob = cm::shared_vob_of(table, cr, d->vob_index);
    if (vob == nullptr) continue;
    if (vob_knows(vob, d->ver_oid)) {
      trace4("bldr_vob: found DO in VOB\n");
      // An object found in its VOB ends the carry-over, so the next one needs its own confirmation
      // from the view.
      in_view = false;
      continue;
    }
    if (!view_asked) {
      view = cr_utl_get_view_server_handle(table, &cr->view_uuid);
      view_asked = true;
    }
    view_vstat_t vs{};
    if (view != nullptr && cr_utl_view_has_oid(view, &d->ver_oid, vob, d->name, &vs) &&
        vs.mtype == kMtypeViewDoUnshared) {
      in_view = true;
      trace4("bldr_vob: found DO in view\n");
    }
    // With A confirmed by the view and B, right after it, in neither the VOB nor the view, B is
    // still taken on A's answer. Were an object known to its VOB between them, B would be skipped.
    if (!in_view) continue;
    // A missing pathname is fatal only here, for a real candidate; objects skipped above may lack
    // one.
    if (pn == nullptr) {
      imsg_print(IMSG_KIND_ERROR, cm::bldr_table(), 7, d->name != nullptr ? d->name : "");
      return TBS_ST_ERROR;
    }
    trace4("bldr_vob: creating DO descriptor for this DO\n");
    bldr_vob_do_desc_t *desc = bldr_vob_new_do_desc(area, d, pn, 1);
    if (desc == nullptr) return TBS_ST_ENOMEM;
    out->push_back(desc);
  }
  return 0;
}

// Ignores every argument, so bldr_vob_require_shareable_crs_dos depends on nothing but the status
// of the walk itself.
tbs_status_t do_nothing(vobh_t, tbs_cr_t *, const tbs_oid_t *, cr_utl_shared_table_t *, void *) {
  return 0;
}

// The tag of the view that built the record, from the default region of the registry, where
// the views of this host are tagged: 0, or 1008 when it has none.
tbs_status_t view_tag_of(const tbs_cr_t &cr, char (&tag)[kTagSize]) {
  if (tbs_uuid_eq(&cr.view_uuid, &TBS_UUID_NULL)) return TBS_ST_VIEW_SERVER_ERROR;
  char *region = nullptr;
  tbs_status_t st = rgy_get_default_region(&region);
  if (st != 0) return st;
  int32_t ambiguous = 0;
  st = rgy_getstring_by_uuid(RGY_DB_VIEW_TAG, nullptr, region, RGY_ITEM_VIEW_UUID, &cr.view_uuid,
                             RGY_ITEM_TAG, sizeof tag, tag, &ambiguous);
  // A null UUID and an unregistered view give the caller the same status; other registry errors
  // pass through unchanged.
  return st == TBS_ST_NOT_FOUND ? TBS_ST_VIEW_SERVER_ERROR : st;
}

// Advertises one record; false with *status when it must stop (error 37 follows).
struct Advertiser {
  vobh_t vob;
  tbs_cr_t *cr;
  cr_utl_shared_table_t *table;
  bool strict;
  // Holds the descriptors and groups of this one record, so none of them may be used after the
  // Advertiser is gone.
  stg_area_t area = nullptr;
  cr_utl_nametable_t *names = nullptr;
  vobh_t *vobs = nullptr;
  cr_utl_dep_hash_array_t *hashes = nullptr;
  list_hdr_t *scripts = nullptr;
  std::string remembered;
  // Once set it is never cleared, and it alone decides what finish() returns.
  bool error = false;

  Advertiser(vobh_t v, tbs_cr_t *c, cr_utl_shared_table_t *t, bool s)
      : vob(v), cr(c), table(t), strict(s) {}
  Advertiser(const Advertiser &) = delete;
  Advertiser &operator=(const Advertiser &) = delete;
  // Runs after early exits as well, when later members are still null. The area goes last, since
  // the dependency hashes were obtained with it.
  ~Advertiser() {
    if (scripts != nullptr) (void)cr_utl_destroy_bs_list(scripts);
    cr_utl_destroy_dep_hash_array(hashes);
    stg_free(vobs);
    cr_utl_destroy_nametable(&names);
    if (area != nullptr) stg_delete_area(&area);
  }

  // The precise status appears only in this message; the caller of run() gets the general error
  // from finish().
  void failed(tbs_status_t st) {
    imsg_print(IMSG_KIND_ERROR, cr_table(), CR_UTL_MSG_ADVERTISE_SIBLING,
               remembered.empty() ? "??" : remembered.c_str(), tbs_strerror(st));
    error = true;
  }

  // Examines the candidates and the sub-derived objects; false when step 9 must follow.
  bool collect(std::vector<bldr_vob_do_desc_t *> *taken,
               std::vector<tbs_cr_mfs_obj_desc_t *> *subs, tbs_status_t *st) {
    bool next_remembers = true;
    for (unsigned i = 0; i < cr->obj_count; ++i) {
      tbs_cr_mfs_obj_desc_t *d = cr->objs[i];
      if (d == nullptr) continue;
      // Done before the type filter below, so a referenced object is handed on as a sub-object
      // whatever its type, even when it is no candidate itself.
      if ((d->result_obj_flags & kObjRefDo) != 0) subs->push_back(d);
      if ((d->mtype != kMtypeViewDo && d->mtype != kMtypeViewNew &&
           d->mtype != kMtypeViewDoUnshared) ||
          d->ftype == kFtypeLink)
        continue;
      char buf[kPnSize];
      const char *pn = cr_utl_get_pn(names, cr, i, sizeof buf, buf);
      if (pn == nullptr) {
        imsg_print(IMSG_KIND_ERROR, cr_table(), CR_UTL_MSG_DO_PATHNAME,
                   d->name != nullptr ? d->name : "");
        // The loop goes on so that other bad objects of the record are reported too; run() then
        // stops before advertising anything.
        error = true;
        continue;
      }
      if (next_remembers) {
        remembered = pn;
        next_remembers = false;
      }
      // Without a VOB handle the record is given up even in the lenient mode.
      vobh_t own = cm::shared_vob_of(table, cr, d->vob_index);
      if (own == nullptr) {
        *st = TBS_ST_ERROR;
        return false;
      }
      // Three outcomes: -1 leaves the object out, 1 means the view holds it unshared, 0 means the
      // view lacks it. The last two are both advertised and differ in the line printed at the end.
      int found = -1;  // not taken
      // Only type 23 is checked against the VOB first, and if known there it costs no call to the
      // view. Types 22 and 26 go straight to the view.
      if (!(d->mtype == kMtypeViewNew && vob_knows(own, d->ver_oid))) {
        view_clnt_handle_t *view = cr_utl_get_view_server_handle(table, &cr->view_uuid);
        view_vstat_t vs{};
        if (view == nullptr) {
          imsg_print(strict ? IMSG_KIND_ERROR : IMSG_KIND_WARNING, cr_table(),
                     CR_UTL_MSG_ADVERTISE_MISSING, pn);
          if (strict) {
            *st = TBS_ST_ERROR;
            return false;
          }
          continue;
        }
        if (cr_utl_view_has_oid(view, &d->ver_oid, own, d->name, &vs)) {
          if (vs.mtype == kMtypeViewDoUnshared) found = 1;
        } else {
          // An object without the 0x20 flag that the view lacks stops a strict run. A lenient run
          // warns only when tracing is on, and then takes it with found 0. With the flag set it is
          // taken silently in both modes.
          if ((d->result_obj_flags & kObjNewDo) == 0) {
            if (strict || quiet_trace())
              imsg_print(strict ? IMSG_KIND_ERROR : IMSG_KIND_WARNING, cr_table(),
                         CR_UTL_MSG_ADVERTISE_MISSING, pn);
            if (strict) {
              *st = TBS_ST_ERROR;
              return false;
            }
          }
          found = 0;
        }
      }
      if (found < 0) {
        // Hands the remembered name on, so that messages name an object that matters. If A is
        // remembered but left out and B follows, B replaces A; if nothing follows, A stays.
        if (remembered == pn) next_remembers = true;
        continue;
      }
      bldr_vob_do_desc_t *desc = bldr_vob_new_do_desc(area, d, pn, found);
      if (desc == nullptr) {
        imsg_print(IMSG_KIND_ERROR, cr_table(), CR_UTL_MSG_ADVERTISE_FAILED, pn,
                   tbs_strerror(TBS_ST_ENOMEM));
        error = true;
        continue;
      }
      taken->push_back(desc);
    }
    return true;
  }

  tbs_status_t run() {
    area = stg_create_area(kAreaSize);
    names = area != nullptr ? cr_utl_create_nametable(STG_AREA_HEAP, table, cr, 2) : nullptr;
    if (names == nullptr) return finish();
    std::vector<bldr_vob_do_desc_t *> taken;
    std::vector<tbs_cr_mfs_obj_desc_t *> subs;
    tbs_status_t st = 0;
    if (!collect(&taken, &subs, &st)) {
      failed(st);
      return finish();
    }
    // A record without candidates is a success and prints nothing, not even the header.
    if (taken.empty() || error) return finish();
    bldr_vob_do_group_t *groups = nullptr;
    int group_count = 0;
    st = bldr_vob_get_do_group_list(area, taken.data(), int(taken.size()), &groups, &group_count);
    if (st == 0) st = cr_utl_require_cr_voblist(cr, &vobs);
    if (st != 0) {
      failed(st);
      return finish();
    }
    // Room for one VOB index per group and one entry more, all preset to -1: 3 groups give 4
    // entries.
    std::vector<int32_t> positions(size_t(group_count) + 1, -1);
    std::vector<tbs_oid_t> oids;
    // The first descriptor stands for its whole group, so oids[g] belongs to groups[g].
    for (int g = 0; g < group_count; ++g) {
      const tbs_cr_mfs_obj_desc_t *d = groups[g].descs[0]->objdesc;
      oids.push_back(d->ver_oid);
      // An index beyond the record's VOB table is kept out of positions, though the object's OID
      // stays in the list.
      if (d->vob_index < cr->vob_count)
        bldr_vob_require_vob_index_in_array(positions.data(), d->vob_index);
    }
    // The null OID is extra to the count passed on: 2 groups make 3 entries, while group_count
    // remains 2.
    oids.push_back(TBS_OID_NULL);
    // The status of this lookup is dropped, so its failure does not stop the advertising.
    tbs_oid_t primary{};
    (void)cm_cr_get_cr_primary_dep_oid(cr, &primary);
    int hash_count = 0;
    tbs_cr_dep_hash_t *pairs = nullptr;
    st = cm_cr_get_dep_hashes(cr, area, &hash_count, &pairs, &hashes);
    if (st != 0) {
      failed(st);
      return finish();
    }
    uint32_t bs_hash = 0;
    // The list must exist before it can be hashed. It is held in a member, so it is released on
    // every path out.
    st = cr_utl_get_bs_list_from_bs_array(int(cr->script_count), cr->scripts, &scripts);
    if (st == 0) st = cr_utl_build_scripts_hash(scripts, &bs_hash);
    if (st != 0) {
      imsg_print(IMSG_KIND_ERROR, cr_table(), CR_UTL_MSG_BS_HASH_FAILED, tbs_strerror(st));
      failed(st);
      return finish();
    }
    char tag[kTagSize] = "";
    // Without a view tag nothing is advertised; the lookup error goes through the same failure
    // branch as the advertising call.
    st = view_tag_of(*cr, tag);
    if (st == 0)
      st = bldr_vob_advertise_crs_dos(cr, positions.data(), vobs, int(subs.size()), subs.data(),
                                      area, &primary, bs_hash, oids.data(), group_count, groups,
                                      pairs, hash_count, tag, nullptr);
    if (st != 0) {
      failed(st);
      return finish();
    }
    // Reached only after the advertising succeeded. Lines are printed per object, not per group,
    // and the header comes just before the first line of the walk.
    for (const bldr_vob_do_desc_t *d : taken) {
      if (!header_printed) {
        imsg_print(IMSG_KIND_OK, cr_table(), CR_UTL_MSG_ADVERTISING);
        header_printed = true;
      }
      imsg_print(IMSG_KIND_OK, cr_table(), d->found ? CR_UTL_MSG_NOW_SHAREABLE : CR_UTL_MSG_DO_MISSING,
                 d->objdesc->name != nullptr ? d->objdesc->name : "");
    }
    return finish();
  }

  tbs_status_t finish() {
    if (!error) return 0;
    imsg_print(IMSG_KIND_OK, cr_table(), CR_UTL_MSG_NOT_SHOPPABLE);
    return TBS_ST_ERROR;
  }
};

}  // namespace bldr_vob_share
}  // namespace

void cm::bldr_trace_called(const char *routine) {
  if (imsg_trace_wanted(bldr_vob_share::kTrace, 3))
    imsg_print_shared(IMSG_KIND_TRACE, bldr_vob_share::kTrace, "%s called\n", -1, routine);
}

// Without this call a second walk in the same process would print its results with no header.
void cm::advertising_walk_started() { bldr_vob_share::header_printed = false; }

tbs_status_t cm::advertise_record(vobh_t vob, tbs_cr_t *cr, const tbs_oid_t *,
                                  cr_utl_shared_table_t *table, void *user) {
  // A null pointer or a nonzero int means strict; only a pointer to 0 is lenient.
  const bool strict = user == nullptr || *static_cast<const int *>(user) != 0;
  bldr_vob_share::Advertiser a(vob, cr, table, strict);
  return a.run();
}

// Collects candidates with gather, then walks the records below each one, stopping at the first
// failure. The descriptors live in the caller's area and are not freed here.
extern "C" tbs_status_t bldr_vob_require_shareable_crs_dos(tbs_cr_t *cr,
                                                           cr_utl_nametable_t *nametable,
                                                           int include_new, stg_area_t area,
                                                           const tbs_uuid_t *view_uuid) {
  cm::bldr_trace_called("bldr_vob_require_shareable_crs_dos");
  cr_utl_shared_table_t *own_table = nullptr;
  cr_utl_nametable_t *own_names = nullptr;
  struct Own {
    cr_utl_shared_table_t **t;
    cr_utl_nametable_t **n;
    // Frees only what was created here: with a nametable from the caller both pointers stay null.
    // The nametable goes first because it was built on the shared table.
    ~Own() {
      cr_utl_destroy_nametable(n);
      cr_utl_destroy_shared_tables(t);
    }
  } own{&own_table, &own_names};
  cr_utl_nametable_t *names = nametable;
  if (names == nullptr) {
    own_table = cr_utl_create_shared_tables(area, nullptr, nullptr, 0, nullptr);
    if (own_table != nullptr) own_names = cr_utl_create_nametable(area, own_table, cr, 0);
    if (own_names == nullptr) return TBS_ST_ERROR;
    names = own_names;
  }
  // Taken from the nametable in both cases, so a caller's nametable is always used with the table
  // it was made with.
  cr_utl_shared_table_t *table = cr_utl_get_shared_table(names);
  std::vector<bldr_vob_do_desc_t *> descs;
  if (include_new) {
    bldr_vob_share::trace4("bldr_vob: Gathering all new non-shareable DOs in CR...\n");
    const tbs_status_t st = bldr_vob_share::gather(cr, names, table, area, true, &descs);
    if (st != 0) return st;
  }
  bldr_vob_share::trace4("bldr_vob: Gathering all referenced non-shareable DOs in CR...\n");
  // Nothing removes duplicates between the two passes: an object returned by both has two entries
  // and is walked twice.
  tbs_status_t st = bldr_vob_share::gather(cr, names, table, area, false, &descs);
  if (st != 0) return st;
  // Zero is the lenient value as advertise_record reads it; do_nothing ignores it.
  int not_strict = 0;
  for (bldr_vob_do_desc_t *d : descs) {
    vobh_t vob = cm::shared_vob_of(table, cr, d->objdesc->vob_index);
    if (vob == nullptr) return TBS_ST_ERROR;
    st = cr_utl_walk_crs(vob, view_uuid, &d->objdesc->ver_oid, nullptr, 0x14, table, nullptr,
                         bldr_vob_share::do_nothing, &not_strict);
    // Not found gets a message of its own with the pathname, but is still returned as a failure,
    // leaving the remaining objects unwalked.
    if (st == TBS_ST_NOT_FOUND)
      imsg_print(IMSG_KIND_OUT, cm::bldr_table(), 24, d->pathname);
    if (st != 0) return st;
  }
  return 0;
}
