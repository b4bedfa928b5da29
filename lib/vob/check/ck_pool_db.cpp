// The pool checker's database information: the records of the pools, container objects and
// referenced containers a session meets, the lookup tables of the unreferenced pass, the
// statistics vector and reports, and the switch of the VOB's caches.
#include "vob/check/ck_pool_db.h"

#include <cstring>

#include "ck_priv.h"
#include "vob/check/ck_utl.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"

namespace {

using vob::ck::kPnameSize;

// Keeps the records a pool checking session builds up and prints the figures counted on them.
// Pools and container objects are found again by dbid through one shared hash table, while lists
// in the session keep them, and the referenced containers, in order of arrival. Records and their
// name copies come from the session's storage area. The two string tables are built from those
// lists, so the lists must be filled first. Counters sit in the pool records and in the session's
// totals; the vector function exposes the pool counters, and the report functions print whichever
// statistics they are given.
constexpr const char kCkPoolDbModule[] = "ck_pool_db";
constexpr uint32_t kDbidBuckets = 16000;
constexpr uint32_t kRefPnameBuckets = 8000;
constexpr uint32_t kBrokenDirBuckets = 128;
// Entries asked for when each list is first made, not limits on its length.
constexpr size_t kCobjFirst = 51200, kPoolFirst = 1, kContFirst = 51200;

// Indexes of the pool checker's table.
enum CkPoolDbPoolIndex {
  // These are zero-based row positions, not catalogue ids: 84 selects "Pool: %s\n", whose id is
  // 85. Moving a row in the table means changing the value here too.
  kPoolTitle = 84,
  kRefCheckHeading = 85,
  kRefContsChecked = 86,
  kRefNdataLine = 90,
  kRefUnexpected = 91,
  kRefObjsChecked = 92,
  kRefFixHeading = 93,
  kRefInitial = 94,
  kRefFinal = 95,
  kRefDataLoss = 96,
  kUnrefCheckHeading = 97,
  kUnrefChecked = 98,
  kUnrefUnderAge = 99,
  kUnrefMaybeNeeded = 100,
  kUnrefScheduled = 101,
  kUnrefTotal = 102,
  kUnrefFixHeading = 103,
  kUnrefMoved = 104,
};

const imsg_msg_table_t *ck_pool_db_table() { return _ck_pool_vob_msg_table_adr(); }

// The record a dbid names in the session, or NULL; both kinds start with their kind tag.
int32_t *ck_pool_db_known(ck_pool_session_t *s, tbs_dbid_t dbid) {
  // Before the first record is entered there is no table, which simply means that no dbid is known
  // yet.
  if (s->dbid_ht == nullptr) return nullptr;
  int32_t *key = nullptr;
  void *data = nullptr;
  if (hash_int_lookup(s->dbid_ht, int32_t(dbid), &key, &data) == 0 || data == nullptr)
    return nullptr;
  // The lookup yields the address of the table's slot, and the slot holds the record pointer,
  // hence the extra dereference. Callers must test the kind tag before casting to a record type.
  return *static_cast<int32_t **>(data);
}

// Enters a new record under its dbid; false after the internal error when the dbid is taken.
bool ck_pool_db_enter(ck_pool_session_t *s, tbs_dbid_t dbid, void *record, int line) {
  if (s->dbid_ht == nullptr &&
      (s->dbid_ht = hash_int_create(kDbidBuckets, sizeof(void *))) == nullptr)
    return vob::ck::unexpected(kCkPoolDbModule, line), false;
  int32_t *key = nullptr;
  void *data = nullptr;
  if (hash_int_enter(s->dbid_ht, int32_t(dbid), &key, &data) != 0 || data == nullptr)
    return vob::ck::unexpected(kCkPoolDbModule, line), false;
  *static_cast<void **>(data) = record;
  return true;
}

// Appends `record` to the list at *list (made with `first` entries on first use).
bool ck_pool_db_append(stg_area_t area, void *list_field, int32_t *count, size_t first,
                       void *record) {
  // The parameter is untyped so that one helper serves all three record lists. Appending gets the
  // address of the list field and can replace the list, so read the session's field again
  // afterwards instead of keeping an old pointer.
  void **list = static_cast<void **>(list_field);
  if (*list == nullptr && (*list = vob::ck::array_create(area, sizeof(void *), first)) == nullptr)
    return false;
  if (!vob::ck::array_append(list, size_t(*count), &record)) return false;
  // Raised only after a successful append, so entries 0 to count - 1 are always filled.
  ++*count;
  return true;
}

bool selected(const ck_pool_session_t *s, tbs_dbid_t pool) {
  for (int32_t i = 0; i < s->pool_count; ++i)
    if (s->pools[i] == pool) return true;
  return false;
}

// Prints message `index` as plain output in bold.
void print_bold(int index, ...) {
  char text[kPnameSize];
  va_list args;
  va_start(args, index);
  (void)imsg_vsnprintf_taggable(IMSG_TAG_NEVER, text, sizeof text, ck_pool_db_table(), index, args);
  va_end(args);
  // The text is already formatted, so it goes in as a "%s" argument; used as the format itself, a
  // percent sign in it would be interpreted a second time.
  imsg_print(IMSG_KIND_OK, IMSG_STYLE_BOLD_ON "%s" IMSG_STYLE_BOLD_OFF, -1, text);
}

void print_title(const char *title) {
  if (title == nullptr || title[0] == '\0') return;
  char bold[kPnameSize];
  (void)snprintf(bold, sizeof bold, "%s%s%s", IMSG_STYLE_BOLD_ON, title, IMSG_STYLE_BOLD_OFF);
  imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kPoolTitle, bold);
}

}  // namespace

extern "C" {

// Repeated calls for one pool return the same record and add nothing. The pathname is fetched
// before anything is allocated or entered, so a failure there leaves the session's table and list
// as they were. `record` may be NULL when the caller only wants the pool registered.
tbs_status_t ck_pool_add_db_pool_info(ck_pool_session_t *session, tbs_dbid_t pool_dbid,
                                      ck_pool_pool_t **record) {
  if (record != nullptr) *record = nullptr;
  if (int32_t *found = ck_pool_db_known(session, pool_dbid)) {
    // A pool against a container object comes from the database's answers: refused, so that
    // a damaged VOB cannot end the checking process.
    if (*found != CK_POOL_REC_POOL) return vob::ck::unexpected(kCkPoolDbModule, __LINE__);
    if (record != nullptr) *record = reinterpret_cast<ck_pool_pool_t *>(found);
    return 0;
  }
  char pname[kPnameSize];
  if (tbs_status_t st = pool_get_pname(session->vobh, pool_dbid, 1, sizeof pname, pname); st != 0)
    return st;
  auto *rec = static_cast<ck_pool_pool_t *>(stg_alloc(session->area, sizeof(ck_pool_pool_t)));
  // The pathname was read into a stack buffer, so the record needs a copy that lives as long as
  // the session's area.
  char *copy = stg_area_strdup(session->area, pname);
  if (rec == nullptr || copy == nullptr) return vob::ck::unexpected(kCkPoolDbModule, __LINE__);
  memset(rec, 0, sizeof *rec);
  rec->kind = CK_POOL_REC_POOL;
  rec->dbid = pool_dbid;
  rec->pname = copy;
  // Decided once, when the record is made, so the session's pool selection must be in place before
  // this call. An unselected pool still gets a record, but the statistics vector passes over it.
  rec->selected = selected(session, pool_dbid) ? 1 : 0;
  // Entering comes before appending so that a refused dbid never reaches the list.
  // ck_pool_db_enter has already reported its error; ck_pool_db_append reports nothing, so its
  // failure is reported here.
  if (!ck_pool_db_enter(session, pool_dbid, rec, __LINE__)) return TBS_ST_ERROR;
  if (!ck_pool_db_append(session->area, &session->pool_recs, &session->pool_rec_count, kPoolFirst,
                         rec))
    return vob::ck::unexpected(kCkPoolDbModule, __LINE__);
  if (record != nullptr) *record = rec;
  return 0;
}

// Counts an object only when its record is new: meeting one dbid three times raises objs_checked
// by 1. A known object keeps the pool of its first call, whatever `pool_record` says later. With a
// NULL pool the object counts in the session's totals alone.
tbs_status_t ck_pool_add_db_cobj_info(ck_pool_session_t *session, tbs_dbid_t dbid,
                                      ck_pool_pool_t *pool_record, ck_pool_cobj_t **record) {
  if (record != nullptr) *record = nullptr;
  if (int32_t *found = ck_pool_db_known(session, dbid)) {
    if (*found != CK_POOL_REC_COBJ) return vob::ck::unexpected(kCkPoolDbModule, __LINE__);
    if (record != nullptr) *record = reinterpret_cast<ck_pool_cobj_t *>(found);
    return 0;
  }
  tbs_oid_t oid{};
  tbs_fstat_db_t fstat{};
  tbs_status_t st = map_obj_get_oid(session->vobh, dbid, &oid);
  if (st == 0) st = obj_get_fstat_db(session->vobh, dbid, 0, &fstat);
  if (st != 0) return st;
  auto *rec = static_cast<ck_pool_cobj_t *>(stg_alloc(session->area, sizeof(ck_pool_cobj_t)));
  if (rec == nullptr) return vob::ck::unexpected(kCkPoolDbModule, __LINE__);
  memset(rec, 0, sizeof *rec);
  rec->kind = CK_POOL_REC_COBJ;
  rec->oid = oid;
  rec->dbid = dbid;
  rec->mode = fstat.mode;
  rec->usid = fstat.usid;
  rec->gsid = fstat.gsid;
  rec->pool = pool_record;
  if (!ck_pool_db_enter(session, dbid, rec, __LINE__)) return TBS_ST_ERROR;
  if (!ck_pool_db_append(session->area, &session->cobjs, &session->cobj_count, kCobjFirst, rec))
    return vob::ck::unexpected(kCkPoolDbModule, __LINE__);
  if (pool_record != nullptr) ++pool_record->stats.ref.objs_checked;
  ++session->totals.ref.objs_checked;
  if (record != nullptr) *record = rec;
  return 0;
}

// Unlike the other two, this does no lookup, so each successful call adds a record. *index is its
// position in the list: the third container gets 2. On failure it stays -1, and a nonzero
// *db_status tells a database error from an internal one.
tbs_status_t ck_pool_add_db_cont_info(db_db_h_t dbh, ck_pool_session_t *session, uint32_t container,
                                      ck_pool_cobj_t *cobj_record, int32_t *index,
                                      int32_t *db_status) {
  *index = -1;
  *db_status = 0;
  char pname[kPnameSize] = "";
  if (int32_t db = db_container_get_pname(dbh, container, sizeof pname, pname); db != 0) {
    *db_status = db;
    return TBS_ST_ERROR;
  }
  auto *rec = static_cast<ck_pool_cont_t *>(stg_alloc(session->area, sizeof(ck_pool_cont_t)));
  char *copy = stg_area_strdup(session->area, pname);
  if (rec == nullptr || copy == nullptr) return vob::ck::unexpected(kCkPoolDbModule, __LINE__);
  memset(rec, 0, sizeof *rec);
  rec->container = container;
  rec->pname = copy;
  rec->cobj = cobj_record;
  if (!ck_pool_db_append(session->area, &session->conts, &session->cont_count, kContFirst, rec))
    return vob::ck::unexpected(kCkPoolDbModule, __LINE__);
  *index = session->cont_count - 1;
  return 0;
}

// Maps each container's pathname to its record. Only containers already in the list are entered,
// so call it once they have been collected. An empty list still leaves a table that can be
// searched.
tbs_status_t ck_pool_create_ref_cont_pname_ht(ck_pool_session_t *session) {
  if (session->ref_cont_pname_ht == nullptr &&
      (session->ref_cont_pname_ht = hash_str_create(kRefPnameBuckets, sizeof(void *), 0)) ==
          nullptr)
    return vob::ck::unexpected(kCkPoolDbModule, __LINE__);
  for (int32_t i = 0; i < session->cont_count; ++i) {
    ck_pool_cont_t *c = session->conts[i];
    // The placeholder name is no container's own path, and several records may carry it, so it
    // must not become a key.
    if (strcmp(c->pname, CK_BOGUS_CONTAINER_PNAME) == 0) continue;
    const char *key = nullptr;
    void *data = nullptr;
    if (hash_str_enter(session->ref_cont_pname_ht, c->pname, &key, &data) != 0 || data == nullptr)
      return vob::ck::unexpected(kCkPoolDbModule, __LINE__);
    *static_cast<ck_pool_cont_t **>(data) = c;
  }
  return 0;
}

// Collects the storage directories of objects that still have ndata containers. The table is used
// as a set: its value size is 0 and only the keys matter.
tbs_status_t ck_pool_create_broken_cobj_stg_dir_ht(ck_pool_session_t *session) {
  if (session->broken_cobj_stg_dir_ht == nullptr &&
      (session->broken_cobj_stg_dir_ht = hash_str_create(kBrokenDirBuckets, 0, 1)) == nullptr)
    return vob::ck::unexpected(kCkPoolDbModule, __LINE__);
  for (int32_t i = 0; i < session->cobj_count; ++i) {
    const ck_pool_cobj_t *o = session->cobjs[i];
    // A fixed object is judged by its state after the fix. One that was missing a container and
    // was fully repaired therefore adds no directory, while one still ndata afterwards does.
    const uint32_t state = o->fixed != 0 ? o->state_after : o->state;
    if ((state & CK_CSTATE_NDATA_MASK) == 0 || o->pool == nullptr) continue;
    char dir[kPnameSize];
    if (tbs_status_t st = pool_get_related_source_container_dir(session->vobh, o->pool->dbid,
                                                                &o->oid, sizeof dir, dir);
        st != 0)
      return st;
    const char *key = nullptr;
    void *data = nullptr;
    (void)hash_str_enter(session->broken_cobj_stg_dir_ht, dir, &key, &data);
    // Several broken objects can share a directory, so the result of the enter call is ignored and
    // a repeated key is normal. Only a missing key counts as failure.
    if (key == nullptr) return vob::ck::unexpected(kCkPoolDbModule, __LINE__);
  }
  return 0;
}

// Lists selected pools in recording order and stops at `max`: with 25 selected and room for 20,
// the last 5 are left out and *count is 20. The entries point at the records' own names and
// counters, so they show later changes and must not outlive the session's area.
void ck_pool_init_pool_stats_desc_vec(ck_pool_session_t *session, int32_t max, int32_t *count,
                                      ck_pool_stats_desc_t *vector) {
  int32_t n = 0;
  for (int32_t i = 0; i < session->pool_rec_count && n < max; ++i) {
    ck_pool_pool_t *p = session->pool_recs[i];
    if (p->selected == 0) continue;
    vector[n++] = {p->dbid, p->pname, &p->stats};
  }
  *count = n;
}

// Mode 1 prints the check part only, mode 2 the fix part only, and other values print both.
void ck_pool_report_ref_pass_stats(const char *title, int mode, const ck_pool_ref_stats_t *r) {
  print_title(title);
  if (mode != 2) {
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kRefCheckHeading);
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kRefContsChecked, r->conts_checked);
    // The ndata figure joins missing and corrupt, so 3 missing and 2 corrupt print as 5. The same
    // row serves containers, objects, and the initial and final fix figures.
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kRefNdataLine, r->conts_missing + r->conts_corrupt,
               r->conts_misprotected);
    if (r->conts_unexpected_pname > 0)
      imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kRefUnexpected, r->conts_unexpected_pname);
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kRefObjsChecked, r->objs_checked);
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kRefNdataLine, r->objs_missing + r->objs_corrupt,
               r->objs_misprotected);
  }
  if (mode != 1) {
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kRefFixHeading);
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kRefInitial, r->init_objs_problem);
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kRefNdataLine,
               r->init_objs_missing + r->init_objs_corrupt, r->init_objs_misprotected);
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kRefFinal, r->final_objs_problem);
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kRefNdataLine,
               r->final_objs_missing + r->final_objs_corrupt, r->final_objs_misprotected);
    print_bold(kRefDataLoss, r->fixed_objs_data_loss, r->data_items_lost);
  }
}

// Takes the same modes as the referenced report. The total comes from its own counter and is not
// summed here from the lines above it.
void ck_pool_report_unref_pass_stats(const char *title, int mode, const ck_pool_unref_stats_t *u) {
  print_title(title);
  if (mode != 2) {
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kUnrefCheckHeading);
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kUnrefChecked, u->conts_checked,
               u->kbytes_checked);
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kUnrefUnderAge, u->under_age, u->kbytes_under_age);
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kUnrefMaybeNeeded, u->maybe_needed,
               u->kbytes_maybe_needed);
    // Left out when nothing is scheduled, so the usual report stays shorter.
    if (u->sched_deletion > 0)
      imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kUnrefScheduled, u->sched_deletion,
                 u->kbytes_sched_deletion);
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kUnrefTotal, u->unref, u->kbytes_unref,
               u->empty_unref);
  }
  if (mode != 1) {
    imsg_print(IMSG_KIND_OK, ck_pool_db_table(), kUnrefFixHeading);
    print_bold(kUnrefMoved, u->moved, u->kbytes_moved);
  }
}

tbs_status_t ck_pool_cache_action(ck_pool_session_t *session, vob_cache_actn_t action) {
  vob::trace_called(vob::ck::kPoolFacility, "ck_pool_cache_action");
  vobh_t v = session->vobh;
  if (imsg_should_trace(vob::ck::kPoolFacility, 1)) {
    // The statistics are printed before the action is passed on, while the caches are still in the
    // state the session used them in.
    if (action == VOB_CACHE_DISABLE) {
      imsg_print(IMSG_KIND_TRACE, "Poolkind cache stats:\n", -1);
      (void)map_poolkind_cache_action(v, VOB_CACHE_PRINT);
      imsg_print(IMSG_KIND_TRACE, "Name cache stats:\n", -1);
      (void)map_name_cache_action(v, VOB_CACHE_PRINT);
    } else if (action == VOB_CACHE_ENABLE) {
      imsg_print(IMSG_KIND_TRACE, "Poolkind cache is ENABLED.\n", -1);
      imsg_print(IMSG_KIND_TRACE, "Name cache is ENABLED.\n", -1);
    }
  }
  (void)map_poolkind_cache_action(v, action);
  // Both caches receive the action, but only the name cache's status reaches the caller.
  return map_name_cache_action(v, action);
}

}  // extern "C"
