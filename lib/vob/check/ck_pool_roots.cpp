// The pool-root check of the pool checker: the pool directories of one kind in the VOB's
// storage against the pool objects of the database and the identity file each directory
// carries, and in setup mode the identity files written for the pools that lack one.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ck_priv.h"
#include "ks/imsg_prompt.h"
#include "msg_rows.h"
#include "tbs/tbs_uuid.h"
#include "vob/check/ck_psop.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_stg.h"
#include "vob/session/pool.h"
#include "vob/session/pool_maint.h"
#include "vob/session/utl_enum.h"
#include "vob/session/utl_obj.h"

namespace {

using vob::ck::kPnameSize;

// Each row pairs a message id with its text. The code selects a row by position, given in the
// comments, and not by id. The arguments of the imsg_print calls have to follow the order and
// types of the placeholders.
constexpr vob::MsgRow kCkPoolRootsRows[] = {
    /* 0 */ {1, "(poolmap)"},
    /* 1 */ {2, "Unable to access %s pool storage item '%s': %s.\n"},
    /* 2 */ {3, "No storage identity information found for %s pool storage item '%s'.\n"},
    /* 3 */ {4, "Incorrect poolkind for %s pool storage item '%s'.\n"},
    /* 4 */ {5, "Incorrect VOB replica for %s pool storage item '%s'.\n"},
    /* 5 */ {6, "Incorrect VOB family for %s pool storage item '%s'.\n"},
    /* 6 */ {7, "Mismatching pool object ids for %s pool storage item '%s'.\n"},
    /* 7 */ {8, "No %s storage items for '%s'.\n"},
    /* 8 */ {9, "No %s database objects for %s pool storage item '%s'.\n"},
    /* 9 */ {10, "Multiple (%d) pool storage items for '%s'.\n"},
    /* 10 */ {11, "Multiple (%d) pool database objects for %s pool storage items '%s'.\n"},
    /* 11 */ {12, "%d pool storage items were detected:\n"},
    /* 12 */ {13, "%d pool database objects were detected:\n"},
    /* 13 */ {14, "   %s %s\n"},
    /* 14 */ {15, "    %s\n"},
    /* 15 */
    {16, "The %s storage objects present do not exactly match the database's expectations.\n"},
    /* 16 */ {17, "Pool \"%s\" needs identity info setup.\n"},
    /* 17 */ {18, "Setup the identity info for these pools?"},
    /* 18 */ {19, "Establishing pool identity info for pool \"%s\".\n"},
};
constexpr size_t kCkPoolRootsCount = sizeof kCkPoolRootsRows / sizeof kCkPoolRootsRows[0];
// Adding or removing a row breaks the build here, as a reminder to adjust CkPoolRootsIndex as
// well. The next assertion requires the ids to be in ascending order.
static_assert(kCkPoolRootsCount == 19);
static_assert(vob::ids_ascending(kCkPoolRootsRows));
// Splits the rows into the separate text and id arrays that the C message table points to. It has
// static storage, so those pointers stay valid.
constexpr vob::MsgColumns<kCkPoolRootsCount> kCkPoolRootsColumns(kCkPoolRootsRows);

const imsg_msg_table_t kCkPoolRootsTable = {"vob_lib", "vob/ck_pool_roots", 53, kCkPoolRootsCount,
                                 kCkPoolRootsColumns.texts.data(), kCkPoolRootsColumns.ids.data()};

// Positions in kCkPoolRootsRows, one less than the id of the row: kNoMatch is 15 and selects the
// row with id 16.
enum CkPoolRootsIndex {
  kPoolMapPrefix = 0,
  kUnableToAccess = 1,
  kNoIdentity = 2,
  kWrongKind = 3,
  kWrongReplica = 4,
  kWrongFamily = 5,
  kWrongPoolOid = 6,
  kNoStorageItems = 7,
  kNoDbObjects = 8,
  kManyStorageItems = 9,
  kManyDbObjects = 10,
  kStorageItemsDetected = 11,
  kDbObjectsDetected = 12,
  kStorageItemLine = 13,
  kDbObjectLine = 14,
  kNoMatch = 15,
  kNeedsSetup = 16,
  kSetupQuestion = 17,
  kEstablishing = 18,
};

// One pool object of the kind.
struct CkPoolRootsEntry {
  tbs_dbid_t dbid = 0;
  tbs_oid_t oid{};
  std::string pname;  // relative to the storage directory, without pool-map translation
};

const imsg_msg_table_t *ck_pool_roots_table() { return &kCkPoolRootsTable; }

// Compares storage items and pool objects in three passes: each item by itself, items against
// objects, then objects against items. Differences clear match and the passes go on, so one run
// reports them all. *missing_id_count is written only when the function returns 0.
tbs_status_t ck_pool_roots_check_roots(vobh_t vobh, stg_area_t area, int32_t poolkind, bool setup,
                         int no_prompt, int32_t *missing_id_count) {
  int32_t item_count = 0;
  map_pool_stg_info_t *items = nullptr;
  tbs_status_t st = map_get_pool_stg_info(vobh, area, poolkind, &item_count, &items);
  if (st != 0) return st;
  int32_t pool_count = 0;
  tbs_dbid_t *pools = nullptr;
  if ((st = utl_get_all_pools(vobh, area, poolkind, &pool_count, &pools, nullptr)) != 0) return st;
  std::vector<CkPoolRootsEntry> entries(static_cast<size_t>(pool_count));
  for (int32_t i = 0; i < pool_count; ++i) {
    CkPoolRootsEntry &e = entries[size_t(i)];
    e.dbid = pools[i];
    char pname[kPnameSize];
    // A pool whose oid or pathname cannot be read ends the check before any message is printed, as
    // the comparisons need the complete list.
    if ((st = map_obj_get_oid(vobh, e.dbid, &e.oid)) != 0 ||
        (st = pool_get_pname(vobh, e.dbid, 1, sizeof pname, pname)) != 0)
      return st;
    e.pname = pname;
  }
  tbs_oid_t vob_oid{};
  tbs_uuid_t replica{};
  if ((st = map_get_vob_oid(vobh, &vob_oid)) != 0 ||
      (st = map_get_replica_uuid(vobh, &replica)) != 0)
    return st;
  char prefix_text[64] = "";
  (void)imsg_snprintf(prefix_text, sizeof prefix_text, ck_pool_roots_table(), kPoolMapPrefix);
  const char *kind_text = utl_poolkind_to_str(poolkind);
  // Marks items reached through the pool map. The returned pointer may refer to the local
  // prefix_text, so it must not outlive this function.
  auto prefix = [&](const map_pool_stg_info_t &item) {
    return item.mapped != 0 ? prefix_text : "";
  };

  bool match = true;
  int32_t missing = 0;
  for (int32_t i = 0; i < item_count; ++i) {
    const map_pool_stg_info_t &item = items[i];
    // An inaccessible item is a mismatch, but it still takes part in the pathname comparison
    // below. It is not counted among those lacking identity, as nothing is known about its file.
    if (item.status != 0) {
      imsg_print(IMSG_KIND_ERROR, ck_pool_roots_table(), kUnableToAccess, prefix(item), item.pname,
                 tbs_strerror(item.status));
      match = false;
    }
    if (item.id_info != nullptr) {
      const map_pool_stg_id_info_t &id = *item.id_info;
      // The tests are independent, so an identity file from another VOB can give several messages
      // for the same item.
      if (id.poolkind != poolkind) {
        imsg_print(IMSG_KIND_ERROR, ck_pool_roots_table(), kWrongKind, prefix(item), item.pname);
        match = false;
      }
      if (tbs_uuid_eq(&id.replica_uuid, &replica) == 0) {
        imsg_print(IMSG_KIND_ERROR, ck_pool_roots_table(), kWrongReplica, prefix(item), item.pname);
        match = false;
      }
      if (tbs_oid_eq(&id.vob_oid, &vob_oid) == 0) {
        imsg_print(IMSG_KIND_ERROR, ck_pool_roots_table(), kWrongFamily, prefix(item), item.pname);
        match = false;
      }
    } else if (item.status == 0) {
      // Missing identity alone never makes the roots mismatch: setup mode writes it.
      ++missing;
      // The warning is left out in setup mode, where the pools concerned are named later, in the
      // list before the question or as their files are written.
      if (!setup)
        imsg_print(IMSG_KIND_WARNING, ck_pool_roots_table(), kNoIdentity, prefix(item),
                   item.stg_pname);
    }
  }
  for (int32_t i = 0; i < item_count; ++i) {
    const map_pool_stg_info_t &item = items[i];
    // Counts the objects with the item's pathname; exactly one is expected. None means a directory
    // the database does not know, more than one an ambiguous pathname. The oid in the identity
    // file is compared with every object that matches.
    int matches = 0;
    for (const CkPoolRootsEntry &e : entries) {
      // Exact and case-sensitive, as the database writes the pool pathnames.
      if (e.pname != item.pname) continue;
      ++matches;
      if (item.id_info != nullptr && tbs_oid_eq(&item.id_info->pool_oid, &e.oid) == 0) {
        imsg_print(IMSG_KIND_ERROR, ck_pool_roots_table(), kWrongPoolOid, prefix(item), item.pname);
        match = false;
      }
    }
    if (matches == 0) {
      imsg_print(IMSG_KIND_ERROR, ck_pool_roots_table(), kNoDbObjects, kind_text, prefix(item),
                 item.pname);
      match = false;
    } else if (matches > 1) {
      imsg_print(IMSG_KIND_ERROR, ck_pool_roots_table(), kManyDbObjects, matches, prefix(item),
                 item.pname);
      match = false;
    }
  }
  // The opposite direction finds pools without a directory, which the pass over the items cannot
  // notice. It also gathers the pools to set up; the pointers refer to entries, which must not be
  // resized from here on.
  std::vector<const CkPoolRootsEntry *> needs;
  for (const CkPoolRootsEntry &e : entries) {
    int matches = 0;
    const map_pool_stg_info_t *found = nullptr;
    for (int32_t i = 0; i < item_count; ++i) {
      if (e.pname != items[i].pname) continue;
      ++matches;
      found = &items[i];
    }
    if (matches == 0) {
      imsg_print(IMSG_KIND_ERROR, ck_pool_roots_table(), kNoStorageItems, kind_text,
                 e.pname.c_str());
      match = false;
    } else if (matches > 1) {
      imsg_print(IMSG_KIND_ERROR, ck_pool_roots_table(), kManyStorageItems, matches,
                 e.pname.c_str());
      // With one match, found is that match and not null, so its identity can be read here without
      // a test.
      match = false;
    } else if (found->id_info == nullptr) {
      needs.push_back(&e);
    }
  }

  // Returns before setup, so no identity file is written while directories and pools disagree.
  // Both lists are printed in full to let the user compare them.
  if (!match) {
    imsg_print(IMSG_KIND_OK, ck_pool_roots_table(), kDbObjectsDetected, pool_count);
    for (const CkPoolRootsEntry &e : entries)
      imsg_print(IMSG_KIND_OK, ck_pool_roots_table(), kDbObjectLine, e.pname.c_str());
    imsg_print(IMSG_KIND_OK, ck_pool_roots_table(), kStorageItemsDetected, item_count);
    for (int32_t i = 0; i < item_count; ++i)
      imsg_print(IMSG_KIND_OK, ck_pool_roots_table(), kStorageItemLine, prefix(items[i]),
                 items[i].pname);
    imsg_print(IMSG_KIND_ERROR, ck_pool_roots_table(), kNoMatch, kind_text);
    return TBS_ST_ERROR;
  }
  // At this point items and pools correspond one to one and each item was accessible, so missing
  // equals the size of needs. With three pools of which two lack identity, both are 2.
  if (setup && !needs.empty()) {
    if (no_prompt == 0) {
      for (const CkPoolRootsEntry *e : needs)
        imsg_print(IMSG_KIND_OK, ck_pool_roots_table(), kNeedsSetup, e->pname.c_str());
      char question[256] = "";
      (void)imsg_snprintf(question, sizeof question, ck_pool_roots_table(), kSetupQuestion);
      // The default answer is no, and anything but yes leaves the storage untouched. Declining is
      // not an error: the call returns 0 with the unchanged count.
      if (imsg_prompt_yes_no(IMSG_KIND_OK, question, IMSG_PROMPT_YES | IMSG_PROMPT_NO,
                             IMSG_PROMPT_NO) != IMSG_PROMPT_YES) {
        *missing_id_count = missing;
        return 0;
      }
    }
    for (const CkPoolRootsEntry *e : needs) {
      imsg_print(IMSG_KIND_OK, ck_pool_roots_table(), kEstablishing, e->pname.c_str());
      // The first failure ends the setup; the files written before it stay.
      if ((st = pool_refresh_id_info(vobh, e->dbid, 1, 0)) != 0) return st;
      // Falls once per file written, reaching 0 when the loop completes.
      --missing;
    }
  }
  *missing_id_count = missing;
  return 0;
}

// ck_pool_roots_check_roots with memory that runs out turned into the internal error.
tbs_status_t ck_pool_roots_check(vobh_t vobh, stg_area_t area, int32_t poolkind, bool setup,
                                 int no_prompt, int32_t *missing_id_count) {
  // The vectors and strings can throw, and the callers are extern "C" functions that must not let
  // an exception out. Other exception types are not caught here.
  try {
    return ck_pool_roots_check_roots(vobh, area, poolkind, setup, no_prompt, missing_id_count);
  } catch (const std::bad_alloc &) {
    return vob::ck::unexpected("ck_pool_roots", __LINE__);
  }
}

}  // namespace

extern "C" {

// Gives code outside this file access to the message table, which has internal linkage.
const imsg_msg_table_t *_ck_pool_roots_vob_msg_table_adr(void) { return &kCkPoolRootsTable; }

// Check without changes. Pools lacking identity produce warnings and a count but still a status of
// 0, so a caller has to look at *missing_id_count to learn of them. The 0 for no_prompt has no
// effect, as it is read in setup mode alone.
tbs_status_t ck_pool_check_pool_roots(vobh_t vobh, stg_area_t area, int32_t poolkind,
                                      int32_t *missing_id_count) {
  return ck_pool_roots_check(vobh, area, poolkind, false, 0, missing_id_count);
}

// Runs the same check first and then writes the lacking identity files. On success the count is 0,
// or the number still lacking if the user declined. A nonzero no_prompt skips both the list of
// pools and the question.
tbs_status_t ck_pool_setup_pool_id_info(vobh_t vobh, stg_area_t area, int32_t poolkind,
                                        int no_prompt, int32_t *missing_id_count) {
  return ck_pool_roots_check(vobh, area, poolkind, true, no_prompt, missing_id_count);
}

}  // extern "C"
