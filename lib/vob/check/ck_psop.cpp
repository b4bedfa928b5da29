// The pool-kind operations of the pool checker: the two seven-slot tables, and the walks of
// the containers that the VOB database's versions (source pools) and derived objects
// (derived pools) reference.
#include "vob/check/ck_psop.h"

#include <cstdlib>

#include "ck_priv.h"
#include "obj_priv.h"
#include "vob/check/ck_pool_db.h"
#include "vob/check/ck_utl.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_cache_vob.h"
#include "vob/version/do.h"
#include "vob/version/elem.h"

namespace {

// Walks the VOB database for the containers that pools should hold, returning batches of
// container, owner and pool ids, and joins that walk to the repair and naming calls of one pool
// kind. A create function points psop->ops at a constant table, and the checker then works through
// its slots. The first call of a next function makes the cursor; the caller hands the same cursor
// back until it comes back null. Each batch reads in a transaction of its own, so whatever must
// outlast a batch lives in the cursor. A batch whose reads fail closes the cursor, and that walk
// cannot be resumed.
constexpr const char kCkPsopModule[] = "ck_psop";
constexpr vob::objr::Facility kCkPsopFacility{vob::ck::kPoolFacility, kCkPsopModule};

// Tags of the two kinds of container walk.
enum CursorTag : int32_t { kSourceTag = 0x53504f4f, kDerivedTag = 0x44504f4f };
constexpr vob_mtype_t kDerivedObject = 9;
constexpr vob_poolkind_t kCkPsopSourcePool = 1;
// Derived objects per database round trip.
constexpr int32_t kDerivedBatch = 128;
// Buckets of the source walk's table of container ids already returned.
constexpr uint32_t kSeenBuckets = 8000;

}  // namespace

// One record serves both walks: tag decides which of the members are in use and which close
// operation may free it.
struct ck_db_cont_cursor {
  int32_t tag;
  // Set when the walk ended in a batch that still delivered triples. The inner cursor is null by
  // then, and a null inner cursor is also how a scan starts, so without this flag the next call
  // would begin the walk again.
  int32_t exhausted;
  ob_cursor_t *scan;      // derived: the database cursor
  ck_ver_cursor_t *vers;  // source: the version cursor
  hash_ht_t seen;         // source: container ids returned, created on first use
};

namespace {

// Closes a cursor by its own kind's operation.
tbs_status_t close_own(vobh_t vobh, ck_db_cont_cursor_t **cursor) {
  // Both close operations ignore their first argument, so null will do. *cursor itself must not be
  // null, as its tag is read here.
  return (*cursor)->tag == kSourceTag ? ck_spool_close_db_cont_cursor(nullptr, vobh, cursor)
                                      : ck_dpool_close_db_cont_cursor(nullptr, vobh, cursor);
}

// A cursor of the kind `tag`, made on the first call.  *done when the call ends here:
// an exhausted cursor closed, or a cursor of the other kind refused (*st).
bool ck_psop_begin(vobh_t vobh, ck_db_cont_cursor_t **cursor, int32_t tag, tbs_status_t *st) {
  *st = 0;
  if (*cursor == nullptr) {
    auto *c = static_cast<ck_db_cont_cursor_t *>(calloc(1, sizeof(ck_db_cont_cursor_t)));
    if (c == nullptr) {
      *st = vob::ck::unexpected(kCkPsopModule, __LINE__);
      return true;
    }
    // calloc has left exhausted at 0 and the inner cursors and the table null, which is the state
    // of a walk not yet started.
    c->tag = tag;
    *cursor = c;
    return false;
  }
  // A cursor of the other kind is refused but left open and unchanged, so its owner can still
  // close it by the right operation.
  if ((*cursor)->tag != tag) {
    *st = vob::ck::unexpected(kCkPsopModule, __LINE__);
    return true;
  }
  // This call only closes. The caller gets status 0 and a null *cursor, and that null marks the
  // end of the walk.
  if ((*cursor)->exhausted != 0) {
    *st = close_own(vobh, cursor);
    return true;
  }
  return false;
}

// The common end of a batch: an ended walk that delivered nothing closes now, one that did is
// closed by the next call.
tbs_status_t finish(vobh_t vobh, vob::objr::Read &r, ck_db_cont_cursor_t **cursor, bool ended,
                    int32_t count) {
  if (ended) {
    if (count == 0) {
      // The transaction ends before the cursor is freed: if ending it fails, the caller goes to
      // ck_psop_fail, which still needs a live cursor to read the tag from.
      if (tbs_status_t st = r.end(); st != 0) return st;
      return close_own(vobh, cursor);
    }
    (*cursor)->exhausted = 1;
  }
  return r.end();
}

// The failure path: the cursor closed, an empty batch, the transaction aborted.
tbs_status_t ck_psop_fail(vobh_t vobh, vob::objr::Read &r, ck_db_cont_cursor_t **cursor,
                          int32_t *count, tbs_status_t st, int line) {
  *count = 0;
  // The status that r.failed gives back is the one returned; a failure of the close is dropped so
  // that it cannot hide the first one.
  st = r.failed(st, line);
  (void)close_own(vobh, cursor);
  return st;
}

// Neither kind keeps anything in the object, whose state the create functions set to 0, so there
// is nothing to release.
tbs_status_t no_destroy(ck_psop_t *) { return 0; }
int source_wants_broken_dirs(ck_psop_t *) { return 1; }
int derived_wants_broken_dirs(ck_psop_t *) { return 0; }
// Unreferenced containers of both kinds move into the pool's lost+found directory.
int laf_mode(ck_psop_t *) { return 2; }

// The problem's dbid must be an element, the id that ck_spool_next_db_conts puts second in its
// triples.
tbs_status_t source_fix_cobj(ck_psop_t *, vobh_t vobh, const char *view_tag, log_set_t *,
                             log_t *transcript, int force, uint32_t cutoff_low,
                             uint32_t cutoff_high, int require_locked, uint32_t flags,
                             ck_pool_cobj_t **problem, uint32_t *before, uint32_t *after,
                             int32_t *lost) {
  int32_t unreferenced = 0;  // not used by the pool checker
  return ck_elem_session(
      vobh, view_tag, (*problem)->dbid, flags, 1, 1, force, cutoff_low, cutoff_high, require_locked,
      transcript != nullptr ? transcript->stream : nullptr, before, after, lost, &unreferenced);
}

// The cutoffs and the lock requirement have no use in a derived object's session and are ignored.
// *lost is written only when the session succeeds, 1 if it deleted the object and 0 if not; after
// a failure the caller's value stands.
tbs_status_t derived_fix_cobj(ck_psop_t *, vobh_t vobh, const char *view_tag, log_set_t *,
                              log_t *transcript, int force, uint32_t, uint32_t, int, uint32_t flags,
                              ck_pool_cobj_t **problem, uint32_t *before, uint32_t *after,
                              int32_t *lost) {
  int deleted = 0;
  const tbs_status_t st =
      ck_do_session(vobh, view_tag, (*problem)->dbid, flags, 1, force,
                    transcript != nullptr ? transcript->stream : nullptr, before, after, &deleted);
  if (st == 0) *lost = deleted != 0 ? 1 : 0;
  return st;
}

tbs_status_t source_cobj_to_pname(ck_psop_t *, vobh_t vobh, tbs_dbid_t dbid, const char *view_tag,
                                  size_t size, char *buffer) {
  return ck_elem_get_elem_pname(vobh, dbid, view_tag, size, buffer);
}

tbs_status_t derived_cobj_to_pname(ck_psop_t *, vobh_t vobh, tbs_dbid_t dbid, const char *view_tag,
                                   size_t size, char *buffer) {
  return ck_do_get_do_pname(vobh, dbid, view_tag, size, buffer);
}

// The initialisers go by position, so their order must match the members of ck_psop_ops_t, here
// and in kDerivedOps.
constexpr ck_psop_ops_t kSourceOps = {
    no_destroy,
    ck_spool_close_db_cont_cursor,
    ck_spool_next_db_conts,
    source_wants_broken_dirs,
    source_fix_cobj,
    laf_mode,
    source_cobj_to_pname,
};
constexpr ck_psop_ops_t kDerivedOps = {
    no_destroy,
    ck_dpool_close_db_cont_cursor,
    ck_dpool_next_db_conts,
    derived_wants_broken_dirs,
    derived_fix_cobj,
    laf_mode,
    derived_cobj_to_pname,
};

}  // namespace

extern "C" {

tbs_status_t ck_spool_create_psop_obj(ck_psop_t *psop) {
  psop->ops = &kSourceOps;
  psop->state = 0;
  return 0;
}

tbs_status_t ck_dpool_create_psop_obj(ck_psop_t *psop) {
  psop->ops = &kDerivedOps;
  psop->state = 0;
  return 0;
}

// Reads versions until `batch` new containers are found or the versions run out, so with a
// positive batch an empty result comes only at the end of the walk. The table of seen ids is kept
// in the cursor, which makes a container appear once per walk and not just once per batch.
tbs_status_t ck_spool_next_db_conts(ck_psop_t *, vobh_t vobh, ck_db_cont_cursor_t **cursor,
                                    int32_t batch, ck_cont_triple_t *triples, int32_t *count) {
  static constexpr const char kName[] = "ck_spool_next_db_conts";
  tbs_status_t st = 0;
  if (ck_psop_begin(vobh, cursor, kSourceTag, &st)) return st;
  *count = 0;
  ck_db_cont_cursor_t *c = *cursor;
  vob::objr::Read r(vobh, kName, kCkPsopFacility);
  if ((st = r.start()) != 0) return ck_psop_fail(vobh, r, cursor, count, st, __LINE__);
  if (c->seen == nullptr && (c->seen = hash_int_create(kSeenBuckets, 0)) == nullptr)
    return ck_psop_fail(vobh, r, cursor, count, vob::ck::unexpected(kCkPsopModule, __LINE__),
                        __LINE__);
  int32_t n = 0;
  bool ended = false;
  while (n < batch) {
    tbs_dbid_t version = 0;
    if ((st = ck_next_ver(vobh, &c->vers, &version)) != 0)
      return ck_psop_fail(vobh, r, cursor, count, st, __LINE__);
    // A version of 0 ends the walk only when the version cursor is gone too. ck_next_ver also
    // answers 0 with a live cursor, for example when the scan of versions has run out and that of
    // derived-object versions is still to start; stopping there would miss the second scan.
    if (version == 0) {
      if (c->vers == nullptr) {
        ended = true;
        break;
      }
      continue;
    }
    db_dbid_t container = 0;
    const int32_t db = db_ver_get_container(r.dbh(), uint32_t(version), &container);
    // Not found is no failure here: the version has no container to report.
    if (db == DB_S_NOT_FOUND || db == DB_S_DBID_NOT_FOUND) continue;
    // r.db_failed turns the database code into a status, so this path closes the cursor itself;
    // ck_psop_fail expects a status already.
    if (db != 0) {
      *count = 0;
      st = r.db_failed(db, __LINE__);
      (void)close_own(vobh, cursor);
      return st;
    }
    int32_t *key = nullptr;
    void *data = nullptr;
    // Nonzero means the id is in the table already. If versions 10 and 12 both name container 7,
    // version 10 yields the triple and version 12 stops here, before its element and pool are
    // looked up.
    if (hash_int_enter(c->seen, int32_t(container), &key, &data) != 0) continue;
    // The id is new but could not be entered. Going on would let the same container be returned
    // again later.
    if (key == nullptr)
      return ck_psop_fail(vobh, r, cursor, count, vob::ck::unexpected(kCkPsopModule, __LINE__),
                          __LINE__);
    tbs_dbid_t element = 0, pool = 0;
    if ((st = map_ver_get_elem(vobh, version, &element)) != 0 ||
        (st = elem_get_pool(vobh, element, kCkPsopSourcePool, &pool)) != 0)
      return ck_psop_fail(vobh, r, cursor, count, st, __LINE__);
    triples[n++] = {uint32_t(container), uint32_t(element), uint32_t(pool)};
  }
  *count = n;
  if ((st = finish(vobh, r, cursor, ended, n)) != 0)
    return ck_psop_fail(vobh, r, cursor, count, st, __LINE__);
  return 0;
}

// Makes one database request per call and drops objects without a container, so it can deliver 0
// triples while the walk goes on. The caller must look at *cursor, not at the count, to find the
// end.
tbs_status_t ck_dpool_next_db_conts(ck_psop_t *, vobh_t vobh, ck_db_cont_cursor_t **cursor,
                                    int32_t batch, ck_cont_triple_t *triples, int32_t *count) {
  static constexpr const char kName[] = "ck_dpool_next_db_conts";
  tbs_status_t st = 0;
  if (ck_psop_begin(vobh, cursor, kDerivedTag, &st)) return st;
  *count = 0;
  ck_db_cont_cursor_t *c = *cursor;
  vob::objr::Read r(vobh, kName, kCkPsopFacility);
  if ((st = r.start()) != 0) return ck_psop_fail(vobh, r, cursor, count, st, __LINE__);
  tbs_dbid_t dbids[kDerivedBatch];
  int32_t got = 0;
  // The request is cut to the size of dbids: a batch of 500 asks for 128, one of 50 asks for 50.
  if ((st = ob_next_objs(vobh, kDerivedObject, &c->scan,
                         batch < kDerivedBatch ? batch : kDerivedBatch, dbids, &got)) != 0)
    return ck_psop_fail(vobh, r, cursor, count, st, __LINE__);
  int32_t n = 0;
  for (int32_t i = 0; i < got; ++i) {
    int has_data = 0;
    tbs_dbid_t pool = 0, container = 0;
    if ((st = do_get_locn_info(vobh, dbids[i], &has_data, &pool, &container)) != 0)
      return ck_psop_fail(vobh, r, cursor, count, st, __LINE__);
    // Without data in a pool the third value is no container: do_part in obj_dump.cpp prints it as
    // a view.
    if (has_data == 0 || container == 0) continue;
    triples[n++] = {uint32_t(container), uint32_t(dbids[i]), uint32_t(pool)};
  }
  *count = n;
  if ((st = finish(vobh, r, cursor, c->scan == nullptr, n)) != 0)
    return ck_psop_fail(vobh, r, cursor, count, st, __LINE__);
  return 0;
}

tbs_status_t ck_spool_close_db_cont_cursor(ck_psop_t *, vobh_t vobh, ck_db_cont_cursor_t **cursor) {
  if (*cursor == nullptr) return 0;
  ck_db_cont_cursor_t *c = *cursor;
  // Tested before anything is freed, because the members of a derived cursor need other calls.
  if (c->tag != kSourceTag) return vob::ck::unexpected(kCkPsopModule, __LINE__);
  hash_delete_ht(&c->seen);
  (void)ck_ver_cursor_close(vobh, &c->vers);
  free(c);
  *cursor = nullptr;
  return 0;
}

tbs_status_t ck_dpool_close_db_cont_cursor(ck_psop_t *, vobh_t vobh, ck_db_cont_cursor_t **cursor) {
  if (*cursor == nullptr) return 0;
  ck_db_cont_cursor_t *c = *cursor;
  if (c->tag != kDerivedTag) return vob::ck::unexpected(kCkPsopModule, __LINE__);
  if (c->scan != nullptr) (void)ob_cursor_close(vobh, &c->scan);
  free(c);
  *cursor = nullptr;
  return 0;
}

}  // extern "C"
