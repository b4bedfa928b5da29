// Recording a build step: the record saved in its view, then written with its derived objects
// into the VOBs that hold them, reusing an identical record a VOB already has, and waiting for
// locked VOBs.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bldr_vob_priv.h"
#include "cm/bldr_vob.h"
#include "cm/cm_cr.h"
#include "cm/cr_utl.h"
#include "cr_utl_msgs.h"
#include "cr_utl_priv.h"
#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/list.h"
#include "ks/stg.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_mfs.h"
#include "view/clnt/view_mfs_ctl.h"
#include "vob/api/vob_cr.h"
#include "vob/api/vob_do.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_ver.h"
#include "vob/session/map_cache_obj.h"
#include "vob/viewutl/utl_svc_v.h"

namespace {
namespace bldr_vob {


// The code below names these texts by bare position, in traces as well as in printed messages. A
// new text belongs at the end, since one put in the middle would shift the meaning of the numbers
// after it. The arguments at each use must match the text's conversions.
constexpr const char *kTexts[] = {
    /* 0 */ "VOB \"%s\" missing config record for derived object (OID) \"%s\"\n",
    /* 1 */ "Unable to access config record in VOB \"%s\" - %s\n",
    /* 2 */ "VOB \"%s\" missing sub derived object (OID) \"%s\"\n",
    /* 3 */ "Cannot store \"%s\" as a derived object - not in VOB namespace directory\n",
    /* 4 */ "Creating derived object \"%s\"\n",
    /* 5 */ "Unable to create derived object \"%s\" - %s\n",
    /* 6 */ "Created derived object \"%s\"\n",
    /* 7 */ "Unable to compute full pathname for derived object \"%s\"\n",
    /* 8 */ "Unable to get file system information for new derived object \"%s\" - %s\n",
    /* 9 */ "Cannot convert version \"%s\" to derived object version - not yet implemented\n",
    /* 10 */ "Derived object \"%s\" is same object as \"%s\"\n",
    /* 11 */ "Unable to invalidate DEZO cache entry for \"%s\" - %s\n",
    /* 12 */ "Derived object modified; cannot be stored in VOB.\n",
    /* 13 */ "Interference from another process?\n",
    /* 14 */ "Unable to change meta type of \"%s\" to create derived object reference count - "
             "%s\n",
    /* 15 */ "Migrating CR for sub derived object (OID) \"%s\"\n",
    /* 16 */ "from VOB \"%s\" to VOB \"%s\"\n",
    /* 17 */ "predef dep hash is %lu\nbld script hash is %lu\n",
    /* 18 */ "Done with subCRs, creating new CR in VOB \"%s\"\n",
    /* 19 */ "New config record has %d subCRs\n",
    /* 20 */ "Collapsed subCR array has %d entries\n",
    /* 21 */ "Derived object \"%s\" not found; cannot be stored in VOB.\n",
    /* 22 */ "Derived object \"%s\" modified; cannot be stored in VOB.\n",
    /* 23 */ "A sub- or sibling non-shareable derived object could not be advertised.\nAs a "
             "result, one or more DO's will remain non-shareable.  As such,\nthey cannot be "
             "shared by other views until explicitly winked in in this view.\n",
    /* 24 */ "Config record data no longer available for \"%s\".\n",
    /* 25 */ "Failed view query for DO shareability; assuming 'shareable': %s\n",
    /* 26 */ "Overriding view property; these DO's will be: %s\n",
    /* 27 */ "The makefile used to build this derived object may not accurately\ndeclare the "
             "dependencies of target \"%s\".  As a result, if non-shareable derived objects\n"
             "were built for this target and later advertised by explicit winkin,\nmake may "
             "not actually find and share those advertised DO's.\n",
    /* 28 */ "A config record for \"%s\" already exists in VOB.\nWill use existing config "
             "record.\n",
    /* 29 */ "An attempt to create a config record for \"%s\" in VOB failed.\nThe VOB claims "
             "the CR already exists, but is not an exact match.\n",
    /* 30 */ "A config record for a built object already exists in VOB.\nWill use existing "
             "config record.\n",
    /* 31 */ "An attempt to create a config record in VOB failed.\nThe VOB claims the CR "
             "already exists, but is not an exact match.\n",
    /* 32 */ "Beginning sleepy wait for CR's DOs to appear.\n",
    /* 33 */ "Sleepy wait succeeded.\n",
    /* 34 */ "Sleepy wait timed out.  Attempting to create them...\n",
    /* 35 */ "A derived object \"%s\" already exists in VOB.  Will use it.\n",
    /* 36 */ "CR entry for \"%s\" references VOB not recorded in CR\n",
    /* 37 */ "Processing %d subDOs...\n",
    /* 38 */ "Getting subCRs in %d chunks of up to %d each...\n",
    /* 39 */ "CR for subDO (OID) \"%s\" not in parent VOB.\n",
    /* 40 */ "Looking for subCR in VOB \"%s\".\n",
    /* 41 */ "CR for subDO (OID) \"%s\" known to same VOB as home VOB.\n",
    /* 42 */ "CR for subDO (OID) \"%s\" already in VOB \"%s\".\n",
    /* 43 */ "CR for subDO (OID) \"%s\" in this view.\n",
    /* 44 */ "CR for subDO (OID) \"%s\" unelevated in another view.\n",
    /* 45 */ "Cannot determine view information of config rec for subDO (OID) \"%s\".\n",
};
constexpr size_t kCount = sizeof kTexts / sizeof kTexts[0];
// Stops the build when a text is added or lost without this number being looked at, since the
// positions used below depend on the table.
static_assert(kCount == 46);


constexpr cm::SequentialIds<kCount> kIds;
const imsg_msg_table_t kTable = {"cm_lib", "cm/bldr_vob", 82, kCount, kTexts, kIds.ids};

constexpr const char kTrace[] = "bldr_vob";
constexpr size_t kHostSize = 256, kPnSize = 1024, kTagSize = 256;
// Marks an object that belongs to no VOB. It must be tested before the value is used as an index
// into the list of VOB handles.
constexpr uint16_t kNoVob = 0xffff;
constexpr int kWaitTries = 5;
constexpr int32_t kMtypeDoVersion = 6, kMtypeDo = 9, kMtypeViewDoRef = 21, kMtypeViewDo = 22,
                  kMtypeViewNew = 23, kMtypeViewDoUnshared = 26;
constexpr int kCommonStgArea = 40, kCommonList = 41;

const imsg_msg_table_t *common() { return _tbs_cmsg_tbs_msg_table_adr(); }

std::string oid_text(const tbs_oid_t &o) {
  char buf[64];
  return tbs_oid_to_str(&o, buf);
}

// Gives an empty string for a null handle or a failed lookup. The tag is used in messages and
// traces, so a missing one does not stop the work.
std::string tag_of(vobh_t vob) {
  char tag[kTagSize] = "";
  if (vob == nullptr || vob_ob_get_tag(vob, 1, sizeof tag, tag) != 0) return "";
  return tag;
}

// The presence of the variable is what counts; its value is not looked at.
bool no_wait() { return getenv("QLASE_BLD_NOWAIT") != nullptr; }
int only_users_locks() { return getenv("QLASE_BLD_WAIT_NUSERS") != nullptr ? 1 : 0; }

// Waits on a list of one VOB. Callers here ignore the status and simply try their operation again,
// so a VOB that is still locked shows up there.
tbs_status_t wait_unlocked(vobh_t vob, int honour_exceptions) {
  return vob_utl_wait4_unlock_voblist(&vob, 1, 0, honour_exceptions, 0);
}

bool same_oid(const tbs_oid_t &a, const tbs_oid_t &b) { return memcmp(&a, &b, sizeof a) == 0; }

// One entry of the per-VOB status table: a group's first descriptor, whether the VOB knows it.
struct Known {
  bldr_vob_do_group_t *group;
  tbs_status_t status;
  int32_t mtype;
};

// What the advertising of one record into its VOBs shares.
struct Advert {
  tbs_cr_t *cr;
  vobh_t *vobs;
  stg_area_t area;
  const char *view_tag;
  bldr_vob_dir_elem_fn_t dir_elem_fn;
  char host[kHostSize] = "";
  char path[kPnSize] = "";
  const char *first_pn = nullptr;  // for the record-exists messages
};

// The sub-records for the home VOB: their handles (zero ones dropped), or a status.
tbs_status_t resolve_subs(Advert &a, vobh_t home, tbs_dbid_t view_dbid, int subdo_count,
                          tbs_cr_mfs_obj_desc_t **subs, std::vector<vob_cr_h_t> *crhs_out) {
  cm::bldr_trace(3, 37, subdo_count);
  std::vector<tbs_oid_t> oids;
  for (int i = 0; i < subdo_count; ++i) oids.push_back(subs[i]->ver_oid);
  std::vector<vob_cr_h_t> crhs(size_t(std::max(subdo_count, 1)), 0);
  int32_t found = 0;
  // The handles come back in the order of the OIDs, so crhs[i] belongs to subs[i]. A zero means
  // the home VOB has no record for that object.
  tbs_status_t st = vob_do_oid_get_crhs(home, subdo_count, oids.data(), crhs.data(), &found);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, &kTable, 1, tag_of(home).c_str(), tbs_strerror(st));
    return st;
  }
  for (int i = 0; i < subdo_count; ++i) {
    const tbs_cr_mfs_obj_desc_t *d = subs[i];
    // An object without a listed VOB cannot contribute a record. The range test also has to come
    // before the index is used on a.vobs just below.
    if (d->vob_index == kNoVob || d->vob_index >= a.cr->vob_count) {
      crhs[size_t(i)] = 0;
      continue;
    }
    vobh_t own = a.vobs[d->vob_index];
    const std::string oid = oid_text(d->ver_oid);
    if (crhs[size_t(i)] != 0) {
      if (own == home) {
        cm::bldr_trace(3, 41, oid.c_str());
        continue;
      }
      tbs_dbid_t v = 0;
      // The home VOB has a record for an object that lives in another VOB. Whether it can be used
      // depends on the view it is tied to: none or this view will do, but a record tied to another
      // view is put aside.
      st = vob_cr_get_view(home, crhs[size_t(i)], &v);
      if (st != 0) {
        imsg_print(IMSG_KIND_ERROR, &kTable, 45, oid.c_str());
        return st;
      }
      if (v == 0) {
        cm::bldr_trace(3, 42, oid.c_str(), tag_of(home).c_str());
        continue;
      }
      if (v == view_dbid) {
        cm::bldr_trace(3, 43, oid.c_str());
        continue;
      }
      cm::bldr_trace(3, 44, oid.c_str());
      // Clearing the handle sends this entry on to the search below, as if the home VOB had no
      // record at all.
      crhs[size_t(i)] = 0;
    }
    cm::bldr_trace(3, 39, oid.c_str());
    if (imsg_trace_wanted(kTrace, 4))
      imsg_print_shared(IMSG_KIND_TRACE, kTrace, "bldr_vob: CR for sub-DO #%d not in VOB\n", -1,
                        i);
    // Looking in the object's own VOB makes sense just when that is a different one, as the home
    // VOB has already been asked.
    if (own != nullptr && own != home) {
      cm::bldr_trace(3, 40, tag_of(own).c_str());
      vob_cr_h_t there = 0;
      if (vob_do_oid_get_crh(own, &d->ver_oid, &there) == 0 && there != 0) {
        cm::bldr_trace(2, 15, oid.c_str());
        cm::bldr_trace(2, 16, tag_of(own).c_str(), tag_of(home).c_str());
        // The copy puts its new handle straight into this entry's slot, so the list ends up
        // holding handles of the home VOB alone.
        st = bldr_vob_cr_copy_cr_checklock(own, there, home, &crhs[size_t(i)]);
        if (st != 0) return st;
        continue;
      }
    }
    tbs_dbid_t dbid = 0;
    vobh_t asked = own != nullptr ? own : home;
    // No record was found, so the question is whether the VOB knows the object itself. Any answer
    // but "not found" is an error here: either the object exists without its record, or the lookup
    // failed.
    if (vob_obj_oid_to_dbid(asked, &d->ver_oid, &dbid) != TBS_ST_NOT_FOUND) {
      tbs_log_int_error("cm", &kTable, 0, __FILE__, __LINE__, nullptr, tag_of(asked).c_str(),
                        oid.c_str());
      return TBS_ST_ERROR;
    }
    // A non-shareable object is not expected in a VOB, so its entry stays zero and is dropped. For
    // other types a missing object is an error.
    if (d->mtype == kMtypeViewDoUnshared) continue;
    imsg_print(IMSG_KIND_ERROR, &kTable, 2, tag_of(asked).c_str(), oid.c_str());
    imsg_print(IMSG_KIND_ERROR_PLAIN, &kTable, 13);
    return TBS_ST_ERROR;
  }
  // The list was made with at least one slot, so it is first cut back to the real count. Then the
  // zero entries are removed; handles 7, 0, 9 become 7, 9.
  crhs.resize(size_t(subdo_count));
  crhs.erase(std::remove(crhs.begin(), crhs.end(), vob_cr_h_t(0)), crhs.end());
  int32_t n = int32_t(crhs.size());
  // Fewer than two records leave nothing to collapse. The call may lower n, and the list is cut to
  // the new length after it.
  if (n >= 2) {
    cm::bldr_trace(3, 19, int(n));
    (void)vob_cr_collapse_sub_cr_array(&n, crhs.data());
    crhs.resize(size_t(n));
    cm::bldr_trace(3, 20, int(n));
  }
  *crhs_out = std::move(crhs);
  return 0;
}

// Whether the VOB's existing record for the step matches it: 0 (reuse) or 1001.
tbs_status_t decide_reuse(Advert &a, vobh_t vob, const tbs_oid_t *do_oids, int group_count,
                          uint32_t pdh, uint32_t bs_hash, const tbs_cr_dep_hash_t *hashes,
                          int hash_count) {
  const int use = a.first_pn != nullptr ? 28 : 30, mismatch = a.first_pn != nullptr ? 29 : 31;
  const char *pn = a.first_pn != nullptr ? a.first_pn : "";
  cm::bldr_trace(3, mismatch, pn);
  vob_cr_h_t crh = 0;
  // The count must be tested first, because do_oids[0] does not exist for an empty list. Without a
  // record reachable through the first object there is nothing to compare, and that counts as a
  // mismatch.
  if (group_count == 0 || vob_do_oid_get_crh(vob, &do_oids[0], &crh) != 0 || crh == 0) {
    imsg_print(IMSG_KIND_WARNING, &kTable, mismatch, pn);
    return TBS_ST_ERROR;
  }
  tbs_cr_t old{};
  // A record that is there but cannot be read is reused with a warning. The same goes further down
  // when its hashes cannot be worked out; a proven difference is what refuses it.
  if (cm_cr_get_cr(vob, &do_oids[0], STG_AREA_HEAP, 0, nullptr, &old) != 0) {
    imsg_print(IMSG_KIND_WARNING, &kTable, use, pn);
    return 0;
  }
  bool same = true, computed = true;
  int count = 0;
  tbs_cr_dep_hash_t *got = nullptr;
  cr_utl_dep_hash_array_t *array = nullptr;
  list_hdr_t *scripts = nullptr;
  uint32_t old_bs = 0;
  tbs_oid_t primary{};
  if (cm_cr_get_dep_hashes(&old, a.area, &count, &got, &array) != 0 ||
      cr_utl_get_bs_list_from_bs_array(int(old.script_count), old.scripts, &scripts) != 0) {
    computed = false;
  } else {
    (void)cr_utl_build_scripts_hash(scripts, &old_bs);
    (void)cm_cr_get_cr_primary_dep_oid(&old, &primary);
    // The primary dependency, the number of hash pairs and the build script must agree first. Then
    // each old pair is looked for at any position in the new list, so old (1,9),(2,9) matches new
    // (2,9),(1,9).
    same = tbs_oid_to_hash32(&primary) == pdh && count == hash_count && old_bs == bs_hash;
    for (int i = 0; same && i < count; ++i) {
      bool among = false;
      for (int j = 0; !among && j < hash_count; ++j)
        among = got[i].pdep_hash == hashes[j].pdep_hash &&
                got[i].script_hash == hashes[j].script_hash;
      same = among;
    }
  }
  // Cleaning up before the verdict covers the failed case as well as the compared one. The script
  // list may still be null if the step before it failed.
  if (scripts != nullptr) (void)cr_utl_destroy_bs_list(scripts);
  cr_utl_destroy_dep_hash_array(array);
  (void)cm_cr_free_cr(vob, &old);
  if (!computed || same) {
    imsg_print(IMSG_KIND_WARNING, &kTable, use, pn);
    return 0;
  }
  imsg_print(IMSG_KIND_WARNING, &kTable, mismatch, pn);
  return TBS_ST_ERROR;
}

// Creates the derived-object entry of one group (not yet in the VOB).
tbs_status_t create_do(Advert &a, vobh_t vob, vob_cr_h_t crh, const bldr_vob_do_group_t &g) {
  const bldr_vob_do_desc_t *first = g.descs[0];
  const tbs_oid_t &oid = first->objdesc->ver_oid;
  tbs_status_t st = view_mfs_change_mtype_vobextpn(first->pathname, kMtypeViewDoRef, 0);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, &kTable, 14, first->pathname, tbs_strerror(st));
    return TBS_ST_ERROR;
  }
  view_vstat_t vs{};
  // Read after the type change, so the attributes handed to the VOB describe the object as it now
  // stands in the view.
  st = view_lget_xstat_vobextpn(first->pathname, 0, &vs, nullptr, nullptr, nullptr, nullptr);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, &kTable, 8, first->pathname, tbs_strerror(st));
    return TBS_ST_ERROR;
  }
  std::vector<tbs_dbid_t> elems;
  std::vector<const char *> names;
  // The descriptors in a group are names of one object, and each adds one entry to elems and names
  // at the same position. An object with two names is created once, with two directory entries.
  for (int i = 0; i < g.count; ++i) {
    const bldr_vob_do_desc_t *d = g.descs[i];
    tbs_dbid_t elem = 0;
    if (a.dir_elem_fn != nullptr) {
      st = a.dir_elem_fn(vob, &d->objdesc->parent_dir_ver_oid, &elem);
    } else {
      // The descriptor holds the OID of a directory version, but the VOB wants the directory's
      // element, so it takes two lookups. A caller's dir_elem_fn replaces both of them.
      tbs_dbid_t dir = 0;
      st = vob_obj_oid_to_dbid(vob, &d->objdesc->parent_dir_ver_oid, &dir);
      if (st == 0) st = vob_ver_get_elem(vob, dir, &elem);
    }
    // The directory being unknown to the VOB has a message of its own, as it means the name lies
    // outside the VOB's namespace. Other failures are returned as they are.
    if (st == TBS_ST_NOT_FOUND) {
      imsg_print(IMSG_KIND_ERROR, &kTable, 3, d->pathname);
      return TBS_ST_ERROR;
    }
    if (st != 0) return st;
    elems.push_back(elem);
    names.push_back(d->objdesc->name);
    cm::bldr_trace(3, 4, d->pathname);
  }
  // Makes at most two tries. The second is made just when the first failed and the VOB turns out
  // to be locked; any other failure ends the step.
  for (int attempt = 0;; ++attempt) {
    tbs_dbid_t dobj = 0;
    st = vob_do_create(vob, &oid, elems.data(), names.data(), int32_t(names.size()), a.host,
                       a.path, &a.cr->view_uuid, crh, &vs.fstat, &dobj);
    // An object that already exists is as good as one created here, since another process may have
    // got there first. It goes on to the cache step and counts as success.
    if (st == TBS_ST_EEXIST) {
      cm::bldr_trace(3, 35, first->pathname);
      break;
    }
    if (st == 0) {
      cm::bldr_trace(3, 6, first->pathname);
      break;
    }
    imsg_print(IMSG_KIND_ERROR, &kTable, 5, first->pathname, tbs_strerror(st));
    if (attempt == 0 && cr_utl_any_locked_voblist(&vob, 1)) {
      (void)wait_unlocked(vob, 0);
      continue;
    }
    return TBS_ST_ERROR;
  }
  tbs_oid_t vob_oid{};
  (void)vob_ob_get_vob_oid(vob, &vob_oid);
  // The cache call wants the VOB's identity as a UUID, so the bytes of the OID are copied over as
  // they are.
  tbs_uuid_t vob_uuid;
  memcpy(&vob_uuid, &vob_oid, sizeof vob_uuid);
  st = view_mfs_inval_obj_oid(a.view_tag != nullptr ? a.view_tag : "", &vob_uuid, &oid, 0);
  // A failure here is reported but not returned, because the object is already in the VOB by now.
  if (st != 0) imsg_print(IMSG_KIND_ERROR, &kTable, 11, tag_of(vob).c_str(), tbs_strerror(st));
  return 0;
}

// Whether every derived object of the step appears in the VOB within the waits allowed.
bool sleepy_wait(vobh_t vob, const tbs_oid_t *do_oids, int group_count) {
  cm::bldr_trace(3, 32);
  for (int i = 0; i < group_count; ++i) {
    bool there = false;
    for (int t = 0; t < kWaitTries && !there; ++t) {
      tbs_dbid_t dbid = 0;
      there = vob_obj_oid_to_dbid(vob, &do_oids[i], &dbid) == 0;
      if (!there) (void)unix_nt_sleep(1);
    }
    if (!there) {
      cm::bldr_trace(3, 34);
      return false;
    }
  }
  cm::bldr_trace(3, 33);
  return true;
}

tbs_status_t mark_non_shareable(bldr_vob_do_desc_t **descs, int count) {
  for (int i = 0; i < count; ++i) {
    // Objects of other types are passed over, so one that already has its final type is not
    // changed. The loop stops at the first failure and leaves the earlier ones changed.
    if (descs[i]->objdesc->mtype != kMtypeViewNew) continue;
    const tbs_status_t st =
        view_mfs_change_mtype_vobextpn(descs[i]->pathname, kMtypeViewDoUnshared, 0);
    if (st != 0) return st;
  }
  return 0;
}

// Groups the objects, saves the compressed record in the view, and then either marks the new
// objects non-shareable or goes on to write to the VOBs. The save comes first, so a record that
// the view refuses does not reach a VOB.
tbs_status_t write_step(tbs_cr_t *cr, cr_utl_nametable_t *nametable, int non_shareable,
                        bldr_vob_do_desc_t **do_descs, int do_count,
                        tbs_cr_mfs_obj_desc_t **subdo_descs, int subdo_count,
                        const tbs_oid_t *primary_dep_oid, uint32_t bs_hash,
                        const tbs_cr_dep_hash_t *dep_hashes, int dep_hash_count,
                        const char *view_tag, view_clnt_handle_t *view,
                        bldr_vob_dir_elem_fn_t dir_elem_fn, stg_area_t area) {
  const uint32_t pdh = tbs_oid_to_hash32(primary_dep_oid);
  if (imsg_trace_wanted(kTrace, 4))
    imsg_print_shared(IMSG_KIND_TRACE, kTrace, "bldr_vob: Predefined dep OID hash = %u\n", -1,
                      pdh);
  bldr_vob_do_group_t *groups = nullptr;
  int group_count = 0;
  if (bldr_vob_get_do_group_list(area, do_descs, do_count, &groups, &group_count) != 0)
    return TBS_ST_ERROR;
  std::vector<tbs_uuid_t> sub_uuids;
  for (int i = 0; i < subdo_count; ++i) {
    tbs_uuid_t u;
    // The view takes UUIDs, so the bytes of each OID are copied into one. The same is done for the
    // groups and replicas below.
    memcpy(&u, &subdo_descs[i]->ver_oid, sizeof u);
    sub_uuids.push_back(u);
  }
  vobh_t *vobs = nullptr;
  if (cr_utl_require_cr_voblist(cr, &vobs) != 0) return TBS_ST_ERROR;
  // Releases the handle list on each return below, including the early ones.
  struct FreeVobs {
    vobh_t *v;
    ~FreeVobs() { stg_free(v); }
  } free_vobs{vobs};
  // One VOB without a handle fails the step here, before the view or a VOB has been written to, so
  // later code can use the handles without testing them.
  for (uint32_t i = 0; i < cr->vob_count; ++i)
    if (vobs[i] == nullptr) return TBS_ST_ERROR;
  // Holds the distinct VOB numbers of the groups, ended by -1. A group adds at most one number, so
  // the extra slot keeps the end mark in place: groups in VOBs 2, 0, 2 give 2, 0, -1, -1.
  std::vector<int32_t> positions(size_t(group_count) + 1, -1);
  std::vector<tbs_oid_t> group_oids;
  std::vector<tbs_uuid_t> group_uuids, replicas;
  for (int g = 0; g < group_count; ++g) {
    const tbs_cr_mfs_obj_desc_t *d = groups[g].descs[0]->objdesc;
    group_oids.push_back(d->ver_oid);
    tbs_uuid_t u;
    memcpy(&u, &d->ver_oid, sizeof u);
    group_uuids.push_back(u);
    // An object outside any VOB keeps the null replica. An entry is still added for it, because
    // the save call below reads the group and replica lists side by side.
    tbs_oid_t replica = TBS_OID_NULL;
    if (d->vob_index != kNoVob) {
      if (imsg_trace_wanted(kTrace, 4))
        imsg_print_shared(IMSG_KIND_TRACE, kTrace, "bldr_vob: DO named %s in VOB #%d, OID %s\n",
                          -1, d->name != nullptr ? d->name : "", int(d->vob_index),
                          oid_text(d->ver_oid).c_str());
      if (d->vob_index >= cr->vob_count) {
        imsg_print(IMSG_KIND_ERROR, &kTable, 36, groups[g].descs[0]->pathname);
        return TBS_ST_ERROR;
      }
      bldr_vob_require_vob_index_in_array(positions.data(), d->vob_index);
      if (vob_ob_get_replica_oid(vobs[d->vob_index], &replica) != 0) return TBS_ST_ERROR;
    }
    tbs_uuid_t r;
    memcpy(&r, &replica, sizeof r);
    replicas.push_back(r);
  }
  if (imsg_trace_wanted(kTrace, 4))
    imsg_print_shared(IMSG_KIND_TRACE, kTrace, "bldr_vob: Compressing CR...\n", -1);
  tbs_cr_compressed_t *compressed = nullptr;
  if (tbs_cr_to_compressed(cr, &compressed) != 0) return TBS_ST_ERROR;
  // Keeps the address of the pointer, as that is what the release function takes. It is set up
  // after the compression has succeeded.
  struct FreeCompressed {
    tbs_cr_compressed_t **c;
    ~FreeCompressed() { tbs_cr_free_compressed_stg(c); }
  } free_compressed{&compressed};
  if (imsg_trace_wanted(kTrace, 4))
    imsg_print_shared(IMSG_KIND_TRACE, kTrace, "bldr_vob: Writing compressed CR to view...\n",
                      -1);
  tbs_status_t st = view_cr_save(view, group_uuids.data(), replicas.data(), uint32_t(group_count),
                                 sub_uuids.data(), uint32_t(sub_uuids.size()), compressed);
  // The view no longer knows one of the objects. Each is looked up again to tell the user which
  // one has vanished or now has a different OID. If they all still match, a general message is
  // printed, and the step fails in either case.
  if (st == TBS_ST_NOT_FOUND) {
    bool any = false;
    for (int g = 0; g < group_count; ++g) {
      const bldr_vob_do_desc_t *d = groups[g].descs[0];
      view_vstat_t vs{};
      if (view_get_xstat(d->pathname, 0, &vs, nullptr, nullptr, nullptr, nullptr) != 0) {
        imsg_print(IMSG_KIND_ERROR, &kTable, 21, d->pathname);
      } else if (!same_oid(vs.obj_oid, d->objdesc->ver_oid)) {
        imsg_print(IMSG_KIND_ERROR, &kTable, 22, d->pathname);
      } else {
        continue;
      }
      imsg_print(IMSG_KIND_ERROR_PLAIN, &kTable, 13);
      any = true;
    }
    if (!any) {
      imsg_print(IMSG_KIND_ERROR, &kTable, 12);
      imsg_print(IMSG_KIND_ERROR_PLAIN, &kTable, 13);
    }
    return TBS_ST_ERROR;
  }
  if (st != 0) return TBS_ST_ERROR;
  tbs_oid_t primary{};
  (void)cm_cr_get_cr_primary_dep_oid(cr, &primary);
  // A difference here just means the makefile's declared dependency may not match the record. It
  // is a warning for those who trace at level 2, and the step goes on.
  if (tbs_oid_to_hash32(&primary) != pdh && imsg_trace_wanted(kTrace, 2))
    imsg_print(IMSG_KIND_WARNING, &kTable, 27, cr->target != nullptr ? cr->target : "");
  // For non-shareable objects the work ends here: the record stays in the view and no VOB is
  // written.
  if (non_shareable) return mark_non_shareable(do_descs, do_count);
  if (imsg_trace_wanted(kTrace, 4))
    imsg_print_shared(IMSG_KIND_TRACE, kTrace, "bldr_vob: Requiring shareable DOs...\n", -1);
  const tbs_uuid_t view_uuid = view_get_uuid(view);
  st = bldr_vob_require_shareable_crs_dos(cr, nametable, 0, area, &view_uuid);
  // Failing to make the related objects shareable does not fail the build step. The record is
  // already in the view, so the new objects are marked non-shareable and the user is warned.
  if (st != 0) {
    imsg_print(IMSG_KIND_WARNING, &kTable, 23);
    return mark_non_shareable(do_descs, do_count);
  }
  if (imsg_trace_wanted(kTrace, 4))
    imsg_print_shared(IMSG_KIND_TRACE, kTrace, "bldr_vob: Advertising DOs...\n", -1);
  return bldr_vob_advertise_crs_dos(cr, positions.data(), vobs, subdo_count, subdo_descs, area,
                                    primary_dep_oid, bs_hash, group_oids.data(), group_count,
                                    groups, dep_hashes, dep_hash_count, view_tag, dir_elem_fn);
}

}  // namespace bldr_vob
}  // namespace

// Formats one of the numbered texts and prints it as a trace. The level is tested first, so a
// trace that is turned off costs no formatting, though its arguments have already been evaluated
// by the caller.
void cm::bldr_trace(int level, int index, ...) {
  if (!imsg_trace_wanted(bldr_vob::kTrace, level)) return;
  char buf[cm::kBldrMsgSize];
  va_list args;
  va_start(args, index);
  // Text longer than the buffer is cut off. The result is then passed as an argument to "%s", so a
  // percent sign in a pathname is not read as a conversion a second time.
  vsnprintf(buf, sizeof buf, bldr_vob::kTexts[index], args);
  va_end(args);
  imsg_print_shared(IMSG_KIND_TRACE, bldr_vob::kTrace, "%s", -1, buf);
}

const imsg_msg_table_t *cm::bldr_table() { return &bldr_vob::kTable; }

extern "C" {

const imsg_msg_table_t *_bldr_vob_cm_msg_table_adr(void) { return &bldr_vob::kTable; }

tbs_status_t bldr_vob_write_crs_dos(tbs_cr_t *cr, cr_utl_nametable_t *nametable,
                                    int non_shareable, bldr_vob_do_desc_t **do_descs,
                                    int do_count, tbs_cr_mfs_obj_desc_t **subdo_descs,
                                    int subdo_count, const tbs_oid_t *primary_dep_oid,
                                    uint32_t bs_hash, const tbs_cr_dep_hash_t *dep_hashes,
                                    int dep_hash_count, const char *view_tag,
                                    view_clnt_handle_t *view, bldr_vob_dir_elem_fn_t dir_elem_fn) {
  cm::bldr_trace_called("bldr_vob_write_crs_dos");
  if (imsg_trace_wanted(bldr_vob::kTrace, 4))
    imsg_print_shared(IMSG_KIND_TRACE, bldr_vob::kTrace,
                      "bldr_vob: Writing CR for %d DOs, %d sub-DOs\n", -1, do_count, subdo_count);
  // The area holds the group list and other working data for this one step. The guard below
  // deletes it on return, so nothing allocated from it may be kept by a caller.
  stg_area_t area = stg_create_area(2048);
  if (area == nullptr) {
    imsg_print(IMSG_KIND_ERROR, bldr_vob::common(), bldr_vob::kCommonStgArea);
    return TBS_ST_ERROR;
  }
  struct FreeArea {
    stg_area_t a;
    ~FreeArea() { stg_delete_area(&a); }
  } free_area{area};
  return bldr_vob::write_step(cr, nametable, non_shareable, do_descs, do_count, subdo_descs,
                              subdo_count, primary_dep_oid, bs_hash, dep_hashes, dep_hash_count,
                              view_tag, view, dir_elem_fn, area);
}

// Handles the listed VOBs one after another: note which objects exist, wait for locks, settle the
// sub-records, create or reuse the record, then create the missing objects. The first failure
// returns at once, and what was written to earlier VOBs stays there.
tbs_status_t bldr_vob_advertise_crs_dos(tbs_cr_t *cr, const int32_t *vob_positions, vobh_t *vobs,
                                        int subdo_count, tbs_cr_mfs_obj_desc_t **subdo_descs,
                                        stg_area_t area, const tbs_oid_t *primary_dep_oid,
                                        uint32_t bs_hash, const tbs_oid_t *do_oids,
                                        int group_count, bldr_vob_do_group_t *groups,
                                        const tbs_cr_dep_hash_t *dep_hashes, int dep_hash_count,
                                        const char *view_tag,
                                        bldr_vob_dir_elem_fn_t dir_elem_fn) {
  using bldr_vob::kTable;
  cm::bldr_trace_called("bldr_vob_advertise_crs_dos");
  bldr_vob::Advert a{cr, vobs, area, view_tag, dir_elem_fn};
  // Splits the view's path hint into host and path, which are stored with both the record and the
  // objects. A missing hint is treated as empty text.
  if (fileutl_strip_hostname(cr->view_hint_pname != nullptr ? cr->view_hint_pname : "",
                             sizeof a.host, a.host, sizeof a.path, a.path) != 0) {
    imsg_print(IMSG_KIND_ERROR, bldr_vob::common(), CR_UTL_COMMON_OP_FAILED,
               "fileutl_strip_hostname", tbs_strerror(TBS_ST_ENAMETOOLONG));
    return TBS_ST_ERROR;
  }
  const uint32_t pdh = tbs_oid_to_hash32(primary_dep_oid);
  if (group_count > 0 && groups[0].count > 0) a.first_pn = groups[0].descs[0]->pathname;
  // The status table is filled afresh by every call: one kept across calls could hand a new
  // group the entry of a freed one that had the same address.
  std::vector<bldr_vob::Known> known;
  tbs_status_t result = 0;
  // The list ends at -1, and a null list means there is no VOB to write to.
  for (const int32_t *p = vob_positions; p != nullptr && *p != -1; ++p) {
    vobh_t vob = vobs[*p];
    if (imsg_trace_wanted(bldr_vob::kTrace, 4))
      imsg_print_shared(IMSG_KIND_TRACE, bldr_vob::kTrace,
                        "bldr_vob: Checking existence on DOs in VOB #%d...\n", -1, int(*p));
    known.clear();
    for (int g = 0; g < group_count; ++g) {
      const bldr_vob_do_desc_t *first = groups[g].descs[0];
      // Takes just the groups that belong to this VOB and whose objects were found. The first
      // descriptor speaks for its whole group, since the others share its OID.
      if (first->objdesc->vob_index != uint16_t(*p) || !first->found) continue;
      tbs_dbid_t dbid = 0;
      int32_t mtype = 0;
      const tbs_status_t st = vob_obj_oid_to_dbid(vob, &first->objdesc->ver_oid, &dbid);
      if (st == 0) (void)map_obj_get_mtype(vob, dbid, &mtype);
      known.push_back({&groups[g], st, mtype});
    }
    // The existence checks were made before this wait, so an object may appear in the meantime.
    // That does no harm, as create_do accepts one that already exists.
    if (!bldr_vob::no_wait()) (void)bldr_vob::wait_unlocked(vob, bldr_vob::only_users_locks());
    std::vector<vob_cr_h_t> subs;
    if (subdo_count > 0) {
      tbs_dbid_t view_dbid = 0;
      tbs_status_t st = vob_ob_view_uuid_to_view(vob, &cr->view_uuid, &view_dbid);
      // A VOB that has not seen this view has no records tied to it. The zero id then matches none
      // of the views that resolve_subs finds on a record.
      if (st == TBS_ST_NOT_FOUND) {
        view_dbid = 0;
      } else if (st != 0) {
        imsg_print(IMSG_KIND_ERROR, bldr_vob::common(), CR_UTL_COMMON_OP_FAILED,
                   "vob_ob_view_uuid_to_view", tbs_strerror(st));
        return TBS_ST_ERROR;
      }
      st = bldr_vob::resolve_subs(a, vob, view_dbid, subdo_count, subdo_descs, &subs);
      if (st != 0) return st;
    } else if (imsg_trace_wanted(bldr_vob::kTrace, 4)) {
      imsg_print_shared(IMSG_KIND_TRACE, bldr_vob::kTrace, "bldr_vob: No sub-DOs\n", -1);
    }
    cm::bldr_trace(3, 18, bldr_vob::tag_of(vob).c_str());
    cm::bldr_trace(4, 17, (unsigned long)pdh, (unsigned long)bs_hash);
    vob_cr_h_t crh = 0;
    bool reused = false;
    tbs_status_t st = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      st = vob_cr_create(vob, a.host, a.path, &cr->view_uuid, nullptr, do_oids, group_count,
                         subs.data(), int32_t(subs.size()), pdh, bs_hash, dep_hashes,
                         dep_hash_count, &crh);
      // One second try is allowed, and just for a locked database. When waiting is turned off, the
      // first result stands.
      if (st != TBS_ST_VOB_DB_LOCKED || attempt > 0 || bldr_vob::no_wait()) break;
      (void)bldr_vob::wait_unlocked(vob, bldr_vob::only_users_locks());
    }
    if (st == TBS_ST_EEXIST) {
      // A record for this step is already there. It is used if it matches; if not, the step fails.
      // An empty object list counts as a mismatch, so do_oids[0] exists when the handle is fetched
      // below.
      if (bldr_vob::decide_reuse(a, vob, do_oids, group_count, pdh, bs_hash, dep_hashes,
                                 dep_hash_count) != 0)
        return TBS_ST_ERROR;
      reused = true;
      (void)vob_do_oid_get_crh(vob, &do_oids[0], &crh);
    } else if (st != 0) {
      return TBS_ST_ERROR;
    }
    // A reused record may come from another process that is still adding its objects. If they all
    // appear in time this VOB is finished; if not, they are created here under the existing
    // record.
    if (reused && bldr_vob::sleepy_wait(vob, do_oids, group_count)) continue;
    for (const bldr_vob::Known &k : known) {
      const bldr_vob_do_desc_t *first = k.group->descs[0];
      // Acts on the status noted before the record was made: a missing object is created, and a
      // failed lookup ends the call.
      if (k.status == TBS_ST_NOT_FOUND) {
        result = bldr_vob::create_do(a, vob, crh, *k.group);
        if (result != 0) return result;
      } else if (k.status != 0) {
        return TBS_ST_ERROR;
      } else if (k.mtype != bldr_vob::kMtypeDoVersion && k.mtype != bldr_vob::kMtypeDo &&
                 k.mtype != bldr_vob::kMtypeViewDo && k.mtype != bldr_vob::kMtypeViewDoUnshared) {
        imsg_print(IMSG_KIND_WARNING, &kTable, 9, first->pathname);
      }
    }
  }
  return result;
}

// Collects descriptors with the same OID into one group, so an object with several names is
// handled once. Groups keep the order in which their OIDs first appear: A, B, A gives a group of
// two for A and then one for B.
tbs_status_t bldr_vob_get_do_group_list(stg_area_t area, bldr_vob_do_desc_t **do_descs,
                                        int do_count, bldr_vob_do_group_t **groups_out,
                                        int *group_count_out) {
  cm::bldr_trace_called("bldr_vob_get_do_group_list");
  *groups_out = nullptr;
  *group_count_out = 0;
  std::vector<std::vector<bldr_vob_do_desc_t *>> lists;
  for (int i = 0; i < do_count; ++i) {
    bldr_vob_do_desc_t *d = do_descs[i];
    bool placed = false;
    for (auto &l : lists) {
      if (bldr_vob::same_oid(l[0]->objdesc->ver_oid, d->objdesc->ver_oid)) {
        cm::bldr_trace(2, 10, d->pathname, l[0]->pathname);
        l.push_back(d);
        placed = true;
        break;
      }
    }
    if (!placed) lists.push_back({d});
  }
  // Asks for at least one element even with no groups, so the request is never for zero bytes. The
  // outputs stay null and zero until everything has been allocated.
  auto *groups = static_cast<bldr_vob_do_group_t *>(
      stg_alloc(area, std::max<size_t>(lists.size(), 1) * sizeof(bldr_vob_do_group_t)));
  if (groups == nullptr) {
    imsg_print(IMSG_KIND_ERROR, bldr_vob::common(), bldr_vob::kCommonList);
    return TBS_ST_ERROR;
  }
  for (size_t g = 0; g < lists.size(); ++g) {
    auto *descs = static_cast<bldr_vob_do_desc_t **>(
        stg_alloc(area, lists[g].size() * sizeof(bldr_vob_do_desc_t *)));
    if (descs == nullptr) {
      imsg_print(IMSG_KIND_ERROR, bldr_vob::common(), bldr_vob::kCommonList);
      return TBS_ST_ERROR;
    }
    // The vectors vanish on return, so the pointers are copied into the area. The descriptors
    // themselves are not copied and must outlive the groups.
    std::copy(lists[g].begin(), lists[g].end(), descs);
    groups[g] = {int(lists[g].size()), descs};
  }
  *groups_out = groups;
  *group_count_out = int(lists.size());
  return 0;
}

// The pathname is copied into the area, but objdesc is kept as a pointer and must live as long as
// the descriptor. A null pathname becomes empty text. Null is returned if either allocation fails.
bldr_vob_do_desc_t *bldr_vob_new_do_desc(stg_area_t area, tbs_cr_mfs_obj_desc_t *objdesc,
                                         const char *pathname, int found) {
  auto *d = static_cast<bldr_vob_do_desc_t *>(stg_alloc(area, sizeof(bldr_vob_do_desc_t)));
  const char *pn = pathname != nullptr ? pathname : "";
  char *copy = d != nullptr ? static_cast<char *>(stg_alloc(area, strlen(pn) + 1)) : nullptr;
  if (copy == nullptr) return nullptr;
  memcpy(copy, pn, strlen(pn) + 1);
  *d = {objdesc, copy, found};
  return d;
}

// The array must already end in -1 and have room for one more entry, as no size is checked. Adding
// 0 to 2, -1, -1 gives 2, 0, -1; adding 2 again changes nothing.
void bldr_vob_require_vob_index_in_array(int32_t *array, int32_t position) {
  int i = 0;
  for (; array[i] != -1; ++i)
    if (array[i] == position) return;
  array[i] = position;
  array[i + 1] = -1;
}

tbs_status_t bldr_vob_cr_copy_cr_checklock(vobh_t from_vob, vob_cr_h_t crh, vobh_t to_vob,
                                           vob_cr_h_t *crh_out) {
  cm::bldr_trace_called("bldr_vob_cr_copy_cr_checklock");
  tbs_status_t st = vob_cr_copy_cr(from_vob, crh, to_vob, crh_out);
  // Waits for the target VOB and copies once more if the first try met a lock. The second result
  // is returned as it is, even if it is another lock.
  if (st == TBS_ST_VOB_DB_LOCKED && !bldr_vob::no_wait()) {
    (void)bldr_vob::wait_unlocked(to_vob, bldr_vob::only_users_locks());
    st = vob_cr_copy_cr(from_vob, crh, to_vob, crh_out);
  }
  return st;
}

}  // extern "C"
