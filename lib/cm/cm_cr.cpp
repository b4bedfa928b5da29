// Configuration records of derived objects: fetched from the VOB's compressed copy or from the
// view whose server keeps the record, decoded and handed out alone or with the VOB's summary;
// the process-wide cache of views that failed to answer; lookups over a record's objects.
#include "cm/cm_cr.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "nt/unixemu.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/api/vob_cr.h"
#include "vob/api/vob_do.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"

namespace {
namespace cm_cr {

constexpr const char kSubsystem[] = "cm/cm_cr";
constexpr size_t kHostSize = 256;
constexpr size_t kPathSize = 1024;
// In seconds; down_cache replaces it when the environment names another time, and contact_view
// divides it by 60 for its message, so 3600 is shown as 60 minutes.
constexpr int64_t kDefaultRetrySeconds = 3600;
// Written as the position by cr_utl_find_objdesc when nothing matches. It is not an index, so a
// caller must test for it, or for the null return, before using the position on the objects.
constexpr unsigned kNotFoundPos = 10000000;
// This and the next two are bit masks tested against result_obj_flags in next_with. A descriptor
// may carry more than one: flags of 0x60 match both the new and the referenced lookups.
constexpr uint32_t kFlagPrimaryDep = 0x1000;
constexpr uint32_t kFlagNewDo = 0x20;
constexpr uint32_t kFlagReferencedDo = 0x40;
constexpr uint8_t kFtypeSlink = 5;

// Each value is the index of its text in kTexts, so the two must change together. The jump from 3
// to 8 skips four texts that have no name here.
enum Msg {
  kNoViewInfo = 0,
  kNoContact = 1,
  kNoFree = 2,
  kNoData = 3,
  kViewUnavailable = 8,
  kDownViews = 9,
  kNoDataFromView = 10,
};

constexpr const char *kTexts[] = {
    "Unable to obtain View info from VOB\n",
    "Unable to contact View - %s\n",
    "Unable to free VOB heap storage for config record\n",
    "Unable to get config record data from View - %s\n",
    "Unable to get the object registry information for view %s: %s\n",
    "Unable to get the tag registry information for view %s in region %s: %s\n",
    "Unable to get the default registry region: %s\n",
    "Previous location was %s:%s\n",
    "View \"%s:%s\" unavailable -\nThis process will not contact the view again for %d "
    "minutes.\nNOTE: Other processes may try to contact the view.\n",
    "There are %d views in the down view cache\n",
    "Unable to get config record data from view '%s:%s' - %s\n",
};
constexpr uint16_t kIds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The count 11 is also written out in kTable below. A new text needs an entry in kIds and a change
// to both places, or the build stops here.
static_assert(sizeof kTexts / sizeof kTexts[0] == 11 && sizeof kIds / sizeof kIds[0] == 11);
const imsg_msg_table_t kTable = {"cm_lib", kSubsystem, 80, 11, kTexts, kIds};
const imsg_msg_table_t kCmTable = {"cm_lib", "cm", 57, 0, nullptr, nullptr};

void trace_called(const char *routine) {
  if (imsg_trace_wanted(kSubsystem, 3))
    imsg_print_shared(IMSG_KIND_TRACE, kSubsystem, "%s called\n", -1, routine);
}

// Copies the bytes as they stand, with no reordering. The assertion keeps the copy from cutting or
// overrunning should either type change size.
tbs_uuid_t as_uuid(const tbs_oid_t &o) {
  tbs_uuid_t u;
  static_assert(sizeof u == sizeof o);
  memcpy(&u, &o, sizeof u);
  return u;
}

// --- The down-view cache ---

struct DownView {
  tbs_uuid_t uuid;
  int64_t entered;
};

struct DownCache {
  bool made = false;
  int64_t retry = kDefaultRetrySeconds;
  std::vector<DownView> views;
};

// Set up on the first call and kept for the life of the process, so a later change to the
// environment variable has no effect.
DownCache &down_cache() {
  static DownCache c;
  if (!c.made) {
    c.made = true;
    c.views.reserve(2);
    // The variable is in minutes and the field in seconds: "30" gives 1800. Text that does not
    // start with a number gives 0 from atoi, and an entry then lasts no longer than the second it
    // was stamped in.
    if (const char *env = getenv("QLASE_DNVW_RETRY"); env != nullptr)
      c.retry = int64_t(atoi(env)) * 60;
  }
  return c;
}

void trace_count(const DownCache &c) {
  if (imsg_trace_wanted(kSubsystem, 3))
    imsg_print(IMSG_KIND_TRACE, &kTable, kDownViews, int(c.views.size()));
}

// Drops the entries that aged out, then answers whether the view is in the cache.  Times are
// compared by their low 32 bits, so an entry stamped after a clock moved back stays.
bool is_down(const tbs_uuid_t &uuid) {
  DownCache &c = down_cache();
  const uint32_t now = uint32_t(unix_nt_time(nullptr));
  bool found = false;
  size_t kept = 0;
  // Compacts in place: kept is at most the index being read, so a write cannot overtake an entry
  // still to be looked at. With A expired and B fresh, B moves to slot 0 and the resize leaves one
  // entry.
  for (const DownView &v : c.views) {
    const uint32_t t = uint32_t(v.entered);
    // The first test also protects the unsigned subtraction, which would wrap for a stamp later
    // than now. The limit is inclusive: with 3600 seconds an entry aged 3600 stays and one aged
    // 3601 goes.
    if (t >= now || uint32_t(now - t) <= uint32_t(c.retry)) {
      c.views[kept++] = v;
      // Looked at for kept entries alone, so a view whose entry has just expired counts as
      // reachable and is tried again.
      found = found || tbs_uuid_eq(&v.uuid, &uuid);
    }
  }
  c.views.resize(kept);
  trace_count(c);
  return found;
}

// Adds without looking for an existing entry. Both callers get here after is_down answered no for
// the same view, which is what keeps a view from being listed twice.
void mark_down(const tbs_uuid_t &uuid) {
  DownCache &c = down_cache();
  // Doubling relies on down_cache having reserved room for at least two entries, so the capacity
  // is not zero here.
  if (c.views.size() == c.views.capacity()) c.views.reserve(c.views.capacity() * 2);
  c.views.push_back({uuid, unix_nt_time(nullptr)});
  trace_count(c);
}

// --- Decoding ---

bool decode(const tbs_cr_compressed_t *data, tbs_cr_t *cr) {
  pfm_inhibit();
  const tbs_status_t st = tbs_cr_compressed_to_cr(data, cr);
  // A failed decode may leave the record partly built, so it is released here and a caller that
  // gets false has nothing to free. The single return comes after pfm_enable so that the inhibit
  // is always paired.
  if (st != 0) (void)tbs_cr_free_cr_xdr(cr);
  pfm_enable();
  return st == 0;
}

// --- The view that holds a record ---

// Opens a handle on the view of the VOB's view object `view`.  1037 for a view in the down-view
// cache, 1007 for incompatible server software, 1001 for the rest.
tbs_status_t contact_view(vobh_t vob, tbs_dbid_t view, int report_incompatible,
                          view_clnt_handle_t **h, tbs_uuid_t *uuid) {
  (void)down_cache();
  char host[kHostSize] = "", path[kPathSize] = "";
  // Fills *uuid before the cache is consulted, because is_down and mark_down need it here and
  // locate passes it on to fetch_from_view.
  tbs_status_t st = vob_ob_view_get_info(vob, view, sizeof host, host, sizeof path, path, uuid);
  if (st != 0) {
    if (st == TBS_ST_NOT_FOUND) imsg_print(IMSG_KIND_ERROR, &kTable, kNoViewInfo);
    return TBS_ST_ERROR;
  }
  // Silent on purpose of the cache: the warning was printed when the view was entered. The locate
  // function turns this status into the general error for its own caller.
  if (is_down(*uuid)) return TBS_ST_VIEW_CONTACT_ERROR;
  st = view_get_handle_by_uuid(uuid, host, path, 1, h);
  if (st == 0) return 0;
  // An incompatible server is reported as an error just when the caller asked for it; the warning
  // that follows is printed either way.
  if (st != TBS_ST_VERSION_MISMATCH || report_incompatible)
    imsg_print(IMSG_KIND_ERROR, &kTable, kNoContact, tbs_strerror(st));
  imsg_print(IMSG_KIND_WARNING, &kTable, kViewUnavailable, host, path,
             int(down_cache().retry / 60));
  // A version mismatch enters the cache too. The first call returns the mismatch, while later
  // calls within the retry time stop at is_down and return the contact error instead.
  mark_down(*uuid);
  return st == TBS_ST_VERSION_MISMATCH ? TBS_ST_VERSION_MISMATCH : TBS_ST_ERROR;
}

// Whether the VOB knows the derived object, asked so that a miss is no error of the VOB's.
bool vob_knows(vobh_t vob, const tbs_oid_t &oid) {
  tbs_dbid_t dbid = 0;
  // Any status other than not-found counts as known, so a real VOB failure comes up in the call
  // that follows and is not mistaken for a missing object.
  return vob != nullptr && vob_obj_oid_to_dbid(vob, &oid, &dbid) != TBS_ST_NOT_FOUND;
}

// Tries to name the view by going from the object to its record handle, to the view, to host and
// path. The first step that fails ends the chain, and the message without a location is printed
// with the same status.
void report_view_failure(vobh_t vob, const tbs_oid_t &first, tbs_status_t st) {
  vob_cr_h_t crh = 0;
  tbs_dbid_t view = 0;
  char host[kHostSize] = "", path[kPathSize] = "";
  if (vob_knows(vob, first) && vob_do_oid_get_crh(vob, &first, &crh) == 0 &&
      vob_cr_get_cr_info(vob, crh, &view, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) == 0 &&
      view != 0 &&
      vob_ob_view_get_info(vob, view, sizeof host, host, sizeof path, path, nullptr) == 0) {
    imsg_print(IMSG_KIND_ERROR, &kTable, kNoDataFromView, host, path, tbs_strerror(st));
    return;
  }
  imsg_print(IMSG_KIND_ERROR, &kTable, kNoData, tbs_strerror(st));
}

// Fetches and decodes the record of `oids` from the view; the handle is freed.  0, 1002, 1023
// or 1001.
tbs_status_t fetch_from_view(vobh_t vob, view_clnt_handle_t *h, const tbs_uuid_t &uuid,
                             const tbs_oid_t *oids, int32_t count, tbs_cr_t *cr) {
  // Needed although contact_view has checked already, since locate also comes here with a view
  // named by the caller, which has not been through that check. The handle belongs to this
  // function, so it is freed on this exit as well.
  if (is_down(uuid)) {
    view_free_handle(h);
    return TBS_ST_ERROR;
  }
  // A zero or negative count becomes an empty list, not a huge size from the conversion to size_t.
  std::vector<tbs_uuid_t> uuids(size_t(count > 0 ? count : 0));
  for (size_t i = 0; i < uuids.size(); ++i) uuids[i] = as_uuid(oids[i]);
  tbs_cr_compressed_t data{};
  tbs_status_t st = view_cr_get(h, uuids.data(), uint32_t(uuids.size()), &data);
  if (st == 0) {
    if (!decode(&data, cr)) st = TBS_ST_ERROR;
  } else if (st != TBS_ST_NOT_FOUND && st != TBS_ST_VIEW_DB_NEEDS_REFORMAT) {
    // Of the failures of this call, unavailable storage alone puts the view in the cache; after
    // the others the next request contacts the view again.
    if (st == TBS_ST_VIEW_STORAGE_UNAVAILABLE) mark_down(uuid);
    report_view_failure(vob, count > 0 ? oids[0] : TBS_OID_NULL, st);
    st = TBS_ST_ERROR;
  }
  // Runs after success and failure alike, which is why data starts out zeroed. It needs the
  // handle, so it must come before view_free_handle.
  view_cr_free(h, &data);
  view_free_handle(h);
  return st;
}

// --- One fetch ---

// The VOB's answer about a record: where it lives, its compressed copy and its summary.
struct VobSide {
  vobh_t vob = nullptr;
  // Zero means the VOB holds the compressed record itself; any other value is the view object to
  // contact.
  tbs_dbid_t view = 0;
  tbs_cr_compressed_t *data = nullptr;
  tbs_oid_t *oids = nullptr;
  int32_t oid_count = 0;
  tbs_cr_dep_hash_t *hashes = nullptr;
  int32_t hash_count = 0;

  // Gives the compressed copy back; a failure only warns.
  void free_data() {
    // Makes a second call harmless: ask_vob releases before each question and the destructor
    // releases again at the end.
    if (data == nullptr) return;
    pfm_inhibit();
    const tbs_status_t st = vob_cr_free_cr(vob, data);
    pfm_enable();
    // Cleared even when the release failed, so that the destructor does not hand the same pointer
    // back twice.
    data = nullptr;
    if (st != 0) imsg_print(IMSG_KIND_WARNING, &kTable, kNoFree);
  }
  void free_summary() {
    if (oids != nullptr || hashes != nullptr)
      (void)vob_cr_free_cr_info(vob, nullptr, oids, oid_count, nullptr, 0, hashes, hash_count);
    oids = nullptr;
    hashes = nullptr;
    oid_count = hash_count = 0;
  }
  // Releases whatever is still held when get returns. To pass the summary to its caller, get must
  // first clear the pointers here, or the caller would be left with freed memory.
  ~VobSide() {
    free_data();
    free_summary();
  }
};

// The arguments of one fetch, shared by both entry points. With info false, just the record is
// wanted and the hash pointers stay null. The view_uuid is used when the VOB does not have the
// object or its record, and report_incompatible matters when contacting the view that the VOB
// names.
struct Request {
  vobh_t vob;
  const tbs_oid_t *do_oid;
  stg_area_t area;
  int report_incompatible;
  const tbs_uuid_t *view_uuid;
  tbs_cr_t *cr_out;
  bool info;
  uint32_t *primary_dep_hash;
  uint32_t *bs_hash;
  bool want_hashes;
};

// Steps 1 and 3 of a fetch: 0, 1002, or 1001.
tbs_status_t ask_vob(const Request &q, VobSide &side) {
  // A fetch can ask twice with the same VobSide. Without these releases the second answer would
  // overwrite the pointers of the first and leak them.
  side.free_data();
  side.free_summary();
  side.view = 0;
  if (!vob_knows(q.vob, *q.do_oid)) return TBS_ST_NOT_FOUND;
  if (!q.info) {
    const tbs_status_t st = vob_do_oid_get_cr(q.vob, q.do_oid, &side.view, &side.data);
    // Not-found is kept apart from other failures because locate answers it by trying the view the
    // caller named.
    return st == 0 || st == TBS_ST_NOT_FOUND ? st : TBS_ST_ERROR;
  }
  vob_cr_h_t crh = 0;
  tbs_status_t st = vob_do_oid_get_crh(q.vob, q.do_oid, &crh);
  if (st != 0) return st == TBS_ST_NOT_FOUND ? st : TBS_ST_ERROR;
  st = vob_cr_get_cr_info(q.vob, crh, &side.view, &side.data, &side.oids, &side.oid_count,
                          nullptr, nullptr, q.primary_dep_hash, q.bs_hash,
                          q.want_hashes ? &side.hashes : nullptr,
                          q.want_hashes ? &side.hash_count : nullptr);
  // Here even not-found becomes an error: the record handle was obtained a moment ago, so its
  // record is expected to exist.
  return st == 0 ? 0 : TBS_ST_ERROR;
}

// The record into `decoded`; *from_view when a view answered it.
tbs_status_t locate(const Request &q, VobSide &side, tbs_cr_t *decoded, bool *from_view) {
  *from_view = false;
  tbs_status_t st = ask_vob(q, side);
  if (st == TBS_ST_NOT_FOUND) {
    if (q.view_uuid == nullptr) return TBS_ST_NOT_FOUND;
    // The VOB does not know the derived object: ask the view the caller named, wherever it is.
    view_clnt_handle_t *h = nullptr;
    // The caller gave a uuid and no location, so fixed placeholder texts stand in for host and
    // storage path.
    st = view_get_handle_by_uuid(q.view_uuid, "<viewhost>", "<stg_path>", 1, &h);
    if (st != 0) return st == TBS_ST_VERSION_MISMATCH ? st : TBS_ST_ERROR;
    st = fetch_from_view(q.vob, h, *q.view_uuid, q.do_oid, 1, decoded);
    *from_view = st == 0;
    return st;
  }
  if (st != 0) return TBS_ST_ERROR;
  if (side.view == 0) return decode(side.data, decoded) ? 0 : TBS_ST_ERROR;
  view_clnt_handle_t *h = nullptr;
  tbs_uuid_t uuid{};
  st = contact_view(q.vob, side.view, q.report_incompatible, &h, &uuid);
  // The contact error for a view in the down-view cache is folded into the general error here; a
  // version mismatch is the one status passed through.
  if (st != 0) return st == TBS_ST_VERSION_MISMATCH ? st : TBS_ST_ERROR;
  // With a summary at hand, the view is asked with the whole list of objects the VOB gave for the
  // record; otherwise with the requested object alone.
  st = q.info ? fetch_from_view(q.vob, h, uuid, side.oids, side.oid_count, decoded)
              : fetch_from_view(q.vob, h, uuid, q.do_oid, 1, decoded);
  if (st == 0) {
    *from_view = true;
    return 0;
  }
  if (st == TBS_ST_VIEW_DB_NEEDS_REFORMAT) return st;
  if (st != TBS_ST_NOT_FOUND) return TBS_ST_ERROR;
  // The view no longer has it: the VOB may have copied the data meanwhile.
  st = ask_vob(q, side);
  if (st != 0) return st == TBS_ST_NOT_FOUND ? st : TBS_ST_ERROR;
  // The VOB still points at a view, so the record was not copied over and is gone. Returning here
  // limits the retry to one round.
  if (side.view != 0) return TBS_ST_NOT_FOUND;
  return decode(side.data, decoded) ? 0 : TBS_ST_ERROR;
}

// Locates the record, builds the summary if asked, and hands the record over last. Outputs that
// are present are cleared first, so an early failure leaves null lists and zero counts; the
// primary dependency and bs hashes are not preset.
tbs_status_t get(const Request &q, int *in_vob_out, tbs_oid_t **do_oids_out,
                 int32_t *do_count_out, tbs_cr_dep_hash_t **hashes_out, int32_t *hash_count_out) {
  if (in_vob_out != nullptr) *in_vob_out = 0;
  if (do_oids_out != nullptr) *do_oids_out = nullptr;
  if (do_count_out != nullptr) *do_count_out = 0;
  if (hashes_out != nullptr) *hashes_out = nullptr;
  if (hash_count_out != nullptr) *hash_count_out = 0;
  VobSide side;
  // Must be set before locate, because the release methods of VobSide pass this handle to the VOB.
  side.vob = q.vob;
  tbs_cr_t decoded{};
  bool have = false;
  // The decoded record is freed on every path that does not hand it out, a fault's included.
  struct Decoded {
    tbs_cr_t *cr;
    bool *have;
    // Reads the flag through a pointer at scope exit, so clearing have further down cancels the
    // release.
    ~Decoded() {
      if (*have) (void)tbs_cr_free_cr_xdr(cr);
    }
  } hold{&decoded, &have};
  bool from_view = false;
  tbs_status_t st = locate(q, side, &decoded, &from_view);
  // Set just on success: decode has already released a record it could not complete, and a second
  // release must not follow.
  have = st == 0;
  if (st != 0) return st;
  if (q.area != STG_AREA_HEAP) {
    tbs_cr_t *copy = nullptr;
    // For any other storage area the caller receives a copy made there, and the decoded original
    // is still released by hold on return.
    if (tbs_cr_copy_cr(&decoded, q.area, &copy) != 0 || copy == nullptr) return TBS_ST_ERROR;
    *q.cr_out = *copy;
  }
  if (q.info) {
    if (from_view) {
      // The summary follows the record the view answered; what the VOB listed goes back now,
      // its dependency hashes copied out first.
      tbs_oid_t *oids = nullptr;
      int32_t count = 0;
      (void)cm_cr_get_cr_new_do_oids(&decoded, &count, &oids);
      tbs_cr_dep_hash_t *hashes = nullptr;
      if (side.hash_count > 0) {
        // Allocated with stg_malloc to match cm_cr_free_cr_info, which gives the lists to stg_free
        // when the record did not come from the VOB's copy.
        hashes = static_cast<tbs_cr_dep_hash_t *>(
            stg_malloc(size_t(side.hash_count) * sizeof(tbs_cr_dep_hash_t)));
        if (hashes == nullptr) {
          // The oid list has no holder object, so this exit has to free it by hand.
          stg_free(oids);
          return TBS_ST_ERROR;
        }
        memcpy(hashes, side.hashes, size_t(side.hash_count) * sizeof *hashes);
      }
      // Saved first because free_summary sets the count to zero.
      const int32_t hash_count = side.hash_count;
      side.free_summary();
      *do_oids_out = oids;
      *do_count_out = count;
      // Nothing leaks when this is null: hashes are requested from the VOB just when the caller
      // has a place for them, so the count is then 0 and no copy was made.
      if (hashes_out != nullptr) {
        *hashes_out = hashes;
        *hash_count_out = hash_count;
      }
      // Replaces the value the VOB may have written with one computed from the record actually
      // returned. Without a primary dependency it is the hash of the null oid. The bs hash is not
      // recomputed.
      if (q.primary_dep_hash != nullptr) {
        tbs_oid_t primary{};
        (void)cm_cr_get_cr_primary_dep_oid(&decoded, &primary);
        *q.primary_dep_hash = tbs_oid_to_hash32(&primary);
      }
    } else {
      *do_oids_out = side.oids;
      *do_count_out = side.oid_count;
      if (hashes_out != nullptr) {
        *hashes_out = side.hashes;
        *hash_count_out = side.hash_count;
      }
      // Ownership has passed to the caller, so the pointers are cleared to keep the destructor
      // from freeing the lists.
      side.oids = nullptr;
      side.hashes = nullptr;
      side.oid_count = side.hash_count = 0;
    }
  }
  // The caller passes this flag back to cm_cr_free_cr_info, where it decides whether the VOB or
  // stg_free releases the lists.
  if (in_vob_out != nullptr) *in_vob_out = side.data != nullptr ? 1 : 0;
  if (q.area == STG_AREA_HEAP) {
    *q.cr_out = decoded;
    // The struct assignment shares the inner storage with the caller, so the release is cancelled.
    // This stays at the end because the summary reads decoded and the error exits above still need
    // it freed.
    have = false;
  }
  return 0;
}

// The next descriptor at or after *cursor with `flag`.
tbs_cr_mfs_obj_desc_t *next_with(const tbs_cr_t *cr, uint32_t flag, int skip_links,
                                 unsigned *pos_out, unsigned *cursor) {
  // The cursor is the index to resume from: a hit at 4 leaves 5, and running out leaves obj_count,
  // so further calls keep returning null.
  for (unsigned i = *cursor; i < cr->obj_count; ++i) {
    tbs_cr_mfs_obj_desc_t *d = cr->objs[i];
    // Empty slots are passed over but still count in the position, which is therefore a true index
    // into objs.
    if (d == nullptr || (d->result_obj_flags & flag) == 0) continue;
    if (skip_links && d->ftype == kFtypeSlink) continue;
    *cursor = i + 1;
    // Left unwritten when nothing is found, unlike in cr_utl_find_objdesc.
    if (pos_out != nullptr) *pos_out = i;
    return d;
  }
  *cursor = cr->obj_count;
  return nullptr;
}

}  // namespace cm_cr
}  // namespace


extern "C" {

tbs_status_t cm_cr_get_cr(vobh_t vob, const tbs_oid_t *do_oid, stg_area_t area,
                          int report_incompatible, const tbs_uuid_t *view_uuid,
                          tbs_cr_t *cr_out) {
  cm_cr::trace_called("cm_cr_get_cr");
  const cm_cr::Request q{vob, do_oid, area, report_incompatible, view_uuid, cr_out, false,
                  nullptr, nullptr, false};
  return cm_cr::get(q, nullptr, nullptr, nullptr, nullptr, nullptr);
}

tbs_status_t cm_cr_get_cr_info(vobh_t vob, const tbs_oid_t *do_oid, stg_area_t area,
                               int report_incompatible, const tbs_uuid_t *view_uuid,
                               tbs_cr_t *cr_out, int *in_vob_out, tbs_oid_t **do_oids_out,
                               int32_t *do_count_out, uint32_t *primary_dep_hash_out,
                               uint32_t *bs_hash_out, tbs_cr_dep_hash_t **dep_hashes_out,
                               int32_t *dep_hash_count_out) {
  cm_cr::trace_called("cm_cr_get_cr_info");
  // The get function writes through these three without testing them when a summary is wanted, and
  // it writes the hash count whenever the hash list is present. The hash pair must therefore be
  // given together or left out together.
  if (in_vob_out == nullptr || do_oids_out == nullptr || do_count_out == nullptr ||
      (dep_hashes_out == nullptr) != (dep_hash_count_out == nullptr))
    return TBS_ST_ERROR;
  const cm_cr::Request q{vob,    do_oid, area,        report_incompatible, view_uuid,
                  cr_out, true,   primary_dep_hash_out, bs_hash_out, dep_hashes_out != nullptr};
  return cm_cr::get(q, in_vob_out, do_oids_out, do_count_out, dep_hashes_out, dep_hash_count_out);
}

tbs_status_t cm_cr_free_cr(vobh_t, tbs_cr_t *cr) {
  cm_cr::trace_called("cm_cr_free_cr");
  if (cr != nullptr) (void)tbs_cr_free_cr_xdr(cr);
  return 0;
}

// The in_vob value and the counts must be those cm_cr_get_cr_info returned with the lists, since
// they select the deallocator and tell the VOB the sizes.
tbs_status_t cm_cr_free_cr_info(vobh_t vob, tbs_cr_t *cr, int in_vob, tbs_oid_t *do_oids,
                                int32_t do_count, tbs_cr_dep_hash_t *dep_hashes,
                                int32_t dep_hash_count) {
  cm_cr::trace_called("cm_cr_free_cr_info");
  if (cr != nullptr) (void)tbs_cr_free_cr_xdr(cr);
  if (in_vob)
    return vob_cr_free_cr_info(vob, nullptr, do_oids, do_count, nullptr, 0, dep_hashes,
                               dep_hash_count);
  // A record that a view answered: its summary is this library's own.
  stg_free(do_oids);
  stg_free(dep_hashes);
  return 0;
}

// Counts in one pass and fills in a second; symbolic links are skipped in both, so the array fits
// exactly. The caller frees the list with stg_free.
tbs_status_t cm_cr_get_cr_new_do_oids(const tbs_cr_t *cr, int32_t *count_out,
                                      tbs_oid_t **oids_out) {
  cm_cr::trace_called("cm_cr_get_cr_new_do_oids");
  int32_t n = 0;
  unsigned cursor = 0;
  for (auto *d = cr_utl_first_new_do_in_cr(cr, 1, nullptr, &cursor); d != nullptr;
       d = cr_utl_next_new_do_in_cr(cr, 1, nullptr, &cursor))
    ++n;
  *count_out = n;
  // Leaves *oids_out untouched when there are no new objects, so a caller should set it to null
  // beforehand, as get does.
  if (n == 0) return 0;
  auto *oids = static_cast<tbs_oid_t *>(stg_malloc(size_t(n) * sizeof(tbs_oid_t)));
  if (oids == nullptr) {
    *count_out = 0;
    return TBS_ST_ERROR;
  }
  int32_t i = 0;
  // The first-lookup resets the cursor to 0, which is what lets the second pass start over with
  // the same variable.
  for (auto *d = cr_utl_first_new_do_in_cr(cr, 1, nullptr, &cursor); d != nullptr;
       d = cr_utl_next_new_do_in_cr(cr, 1, nullptr, &cursor))
    oids[i++] = d->ver_oid;
  *oids_out = oids;
  return 0;
}

// Takes the first flagged descriptor. A record without one is no failure: the status is still 0
// and the oid is the null oid.
tbs_status_t cm_cr_get_cr_primary_dep_oid(const tbs_cr_t *cr, tbs_oid_t *oid_out) {
  cm_cr::trace_called("cm_cr_get_cr_primary_dep_oid");
  unsigned cursor = 0;
  const tbs_cr_mfs_obj_desc_t *d = cm_cr::next_with(cr, cm_cr::kFlagPrimaryDep, 0, nullptr, &cursor);
  *oid_out = d != nullptr ? d->ver_oid : TBS_OID_NULL;
  return 0;
}

tbs_cr_mfs_obj_desc_t *cr_utl_first_new_do_in_cr(const tbs_cr_t *cr, int skip_links,
                                                 unsigned *pos_out, unsigned *cursor) {
  *cursor = 0;
  return cm_cr::next_with(cr, cm_cr::kFlagNewDo, skip_links, pos_out, cursor);
}

// Continues from the cursor left by the previous call, so the caller must keep it unchanged
// between calls and use it with the same record.
tbs_cr_mfs_obj_desc_t *cr_utl_next_new_do_in_cr(const tbs_cr_t *cr, int skip_links,
                                                unsigned *pos_out, unsigned *cursor) {
  return cm_cr::next_with(cr, cm_cr::kFlagNewDo, skip_links, pos_out, cursor);
}

tbs_cr_mfs_obj_desc_t *cr_utl_first_referenced_do_in_cr(const tbs_cr_t *cr, int skip_links,
                                                        unsigned *pos_out, unsigned *cursor) {
  *cursor = 0;
  return cm_cr::next_with(cr, cm_cr::kFlagReferencedDo, skip_links, pos_out, cursor);
}

tbs_cr_mfs_obj_desc_t *cr_utl_next_referenced_do_in_cr(const tbs_cr_t *cr, int skip_links,
                                                       unsigned *pos_out, unsigned *cursor) {
  return cm_cr::next_with(cr, cm_cr::kFlagReferencedDo, skip_links, pos_out, cursor);
}

tbs_cr_mfs_obj_desc_t *cr_utl_find_objdesc(const tbs_cr_t *cr, const tbs_oid_t *oid,
                                           unsigned *pos_out) {
  // A linear search that returns the first match; a later descriptor with the same oid is not
  // reached.
  for (unsigned i = 0; i < cr->obj_count; ++i) {
    tbs_cr_mfs_obj_desc_t *d = cr->objs[i];
    if (d != nullptr && tbs_oid_eq(&d->ver_oid, oid)) {
      if (pos_out != nullptr) *pos_out = i;
      return d;
    }
  }
  if (pos_out != nullptr) *pos_out = cm_cr::kNotFoundPos;
  return nullptr;
}

const imsg_msg_table_t *_cm_cr_cm_msg_table_adr(void) { return &cm_cr::kTable; }
const imsg_msg_table_t *_cm_cm_msg_table_adr(void) { return &cm_cr::kCmTable; }

}  // extern "C"
