// Replica objects made and changed: the creation of a new replica (fresh at its source, or
// replayed from the family), its entry into every epoch row, the predefined local replica
// "original" of a new VOB, and the redefinition of a replica's info record and preservation
// mode.  The creation and the redefinition are logged writes (obj_logw_priv.h).
#include <algorithm>
#include <string>
#include <vector>

#include "ks/pfm.h"
#include "obj_logw_priv.h"
#include "replica_priv.h"
#include "type_life.h"
#include "vob/access/acc.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_name.h"

namespace {
namespace replica_create_w {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kModule[] = "replica_create_w";
constexpr vob_op_t kOpMkreplica = 45, kOpChreplica = 47;
constexpr vob_evkind_t kEvModify = 6;
constexpr vob_wkobj_t kWkDefaultRptype = 20;
// These are the entry forms of a creation, by feature level: 169 from level 4, 140 from level 2,
// 77 from level 1, and 1 at level 0. The form log_creation picks and the cases received_of decodes
// must stay in step with the kKinds table in replica_create.
constexpr vob_oplog_op_t kMk1 = 1, kMk77 = 77, kMk140 = 140, kMk169 = 169;
// The same ladder for a redefinition: 168 from level 4, 138 from level 2, 78 from level 1, and 3
// at level 0.
constexpr vob_oplog_op_t kMod3 = 3, kMod78 = 78, kMod138 = 138, kMod168 = 168;
constexpr int kCommentPrepend = 2;
constexpr int32_t kTopLevel = 8;
constexpr size_t kNameSize = 256;

using vob::type::EventOf;

// A stored info record read for a payload or a comparison, released with the holder.
class StoredInfo {
 public:
  // Declare the holder after the Trans or Frame it refers to: locals die in reverse order, and the
  // destructor still calls dbh() on that object.
  explicit StoredInfo(Trans &t) : t_(t) {}
  // A copy would free the same record a second time.
  StoredInfo(const StoredInfo &) = delete;
  StoredInfo &operator=(const StoredInfo &) = delete;
  ~StoredInfo() {
    if (read_) (void)db_replica_free_info(t_.dbh(), &info_);
  }
  // The first successful read is kept, and later calls return 0 without looking at `replica`, so
  // one holder serves one replica. A failed read leaves read_ false, so the destructor frees
  // nothing.
  tbs_status_t read(tbs_dbid_t replica, int line) {
    if (read_) return 0;
    const tbs_status_t st = t_.check_db(db_replica_get_info(t_.dbh(), uint32_t(replica), &info_),
                                        line);
    read_ = st == 0;
    return st;
  }
  // Before a successful read this is the zeroed record: a null name and time 0.
  const vob_replica_info_t &info() const { return info_; }

 private:
  Trans &t_;
  vob_replica_info_t info_{};
  bool read_ = false;
};

// Prints which operation needs which level, then fails the transaction, so a caller just returns
// the result.
tbs_status_t level_too_low(Trans &t, const char *label, int32_t minimum, int line) {
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), vob::logw::kVobLevelTooLow, label, int(minimum));
  return t.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

// While tracing at level 1: `obj` is given and has meta-type `mtype`.
tbs_status_t traced_kind(Trans &t, tbs_dbid_t obj, int32_t mtype, int line) {
  // Without tracing at level 1 this answers 0 unchecked, so callers cannot rely on it to refuse a
  // wrong object.
  if (!imsg_should_trace(t.facility(), 1)) return 0;
  if (obj == 0) return t.failed(vob::logw::invalid(t.routine(), kModule, line, TBS_ST_ERROR), line);
  int32_t m = 0;
  if (tbs_status_t st = t.check(map_obj_get_mtype(t.vobh(), obj, &m), line); st != 0) return st;
  if (m != mtype) return t.failed(vob::logw::unexpected(kModule, line), line);
  return 0;
}

// What a received creation carries, whatever its version.
struct Received {
  // The name, the pairs and the host name in `info` point into the frame's payload, so a Received
  // must not be used after its Frame is gone. The oids and the fstat are copies.
  const char *name = nullptr;
  tbs_oid_t oid{}, rptype{};
  vob_replica_info_t info{};
  // Mode 0 leaves the replica's preservation flags alone; for 1 to 3 see
  // replica_preserve_mode_set_flags.
  vob_td_preserve_t mode = 0;
  int32_t count = 0;
  const vob_oplog_epoch_pair_t *pairs = nullptr;
  tbs_fstat_db_t fstat{};
};

// A template because the four payload structs are distinct types that share these field names.
template <class P>
void common_of(const P &p, Received *x) {
  x->name = p.name_p;
  x->oid = p.replica_oid;
  x->rptype = p.rptype_oid;
  x->count = p.count;
  x->pairs = p.epoch_pairs;
}

tbs_status_t received_of(Frame &f, Received *x) {
  // Needs a frame whose replay() has succeeded. Each case brings its form to the newest meaning,
  // so replica_create need not know which one arrived.
  const vob_oplog_data_t &d = f.payload();
  switch (d.op) {
    case kMk169:
      common_of(d.u.mkreplica_169, x);
      // A null record leaves x->info zeroed.
      if (d.u.mkreplica_169.replica_info != nullptr) x->info = *d.u.mkreplica_169.replica_info;
      x->mode = d.u.mkreplica_169.preserve;
      x->fstat = d.u.mkreplica_169.obj_fstat;
      return 0;
    case kMk140:
      common_of(d.u.mkreplica, x);
      if (d.u.mkreplica.replica_info != nullptr) x->info = *d.u.mkreplica.replica_info;
      // The older forms hold a yes or no: yes becomes mode 1 and no becomes mode 2. Replaying one
      // therefore sets the flags explicitly, never mode 0 or 3.
      x->mode = d.u.mkreplica.preserve ? 1 : 2;
      x->fstat = d.u.mkreplica.obj_fstat;
      return 0;
    case kMk77:
      common_of(d.u.mkreplica_v3, x);
      if (d.u.mkreplica_v3.replica_info != nullptr) x->info = *d.u.mkreplica_v3.replica_info;
      x->mode = d.u.mkreplica_v3.preserve ? 1 : 2;
      tbs_fstat_cvt_to_db(&d.u.mkreplica_v3.obj_fstat, 1, &x->fstat);
      return 0;
    case kMk1:
      common_of(d.u.mkreplica_v2, x);
      // The oldest form carries the host only; the incarnation starts at 0.
      x->info.name = d.u.mkreplica_v2.replica_info != nullptr ? *d.u.mkreplica_v2.replica_info
                                                             : nullptr;
      x->info.time = 0;
      x->mode = d.u.mkreplica_v2.preserve ? 1 : 2;
      // Nothing is copied from the payload for the fstat here; legacy_entry_owner is handed the
      // field instead, and its status becomes the result.
      return vob::type::legacy_entry_owner(f, &x->fstat);
    default:
      return f.failed(vob::logw::unexpected(kModule, __LINE__), __LINE__);
  }
}

// The fresh creation's entry in the newest form of the feature level.
tbs_status_t log_creation(Frame &f, const tbs_oid_t &oid, const char *name, tbs_dbid_t rptype,
                          tbs_dbid_t made, vob_replica_info_t *info, vob_td_preserve_t mode,
                          const tbs_fstat_db_t &fs, tbs_dbid_t event) {
  // Call this after the epoch rows are written: the pairs of the entry are read back from the row
  // of `made`.
  vobh_t v = f.vobh();
  int32_t level = 0;
  if (tbs_status_t st = f.check(map_get_feature_level(v, &level), __LINE__); st != 0) return st;
  tbs_oid_t rptype_oid{};
  if (tbs_status_t st = f.oid_of(rptype, &rptype_oid, __LINE__); st != 0) return st;
  vob_epoch_row_entry_t *row = nullptr;
  int32_t n = 0;
  if (tbs_status_t st = f.check(replica_get_epoch_row(v, made, STG_AREA_HEAP, &row, &n), __LINE__);
      st != 0)
    return st;
  std::vector<vob_oplog_epoch_pair_t> pairs;
  tbs_status_t st = 0;
  // A failed oid lookup ends the loop but does not return, because the row has to be freed first;
  // `st` is tested after that.
  for (int32_t i = 0; i < n && st == 0; ++i) {
    // The new replica's own entry is left out, since a receiver writes it itself as 0 in
    // fill_rows. With N just made and the row {A:120, B:45, N:0}, the entry carries A:120 and
    // B:45.
    if (row[i].replica_dbid == made) continue;
    vob_oplog_epoch_pair_t p{};
    p.oplog_id = row[i].oplog_id;
    st = f.oid_of(row[i].replica_dbid, &p.replica_oid, __LINE__);
    pairs.push_back(p);
  }
  (void)replica_free_epoch_row(v, made, row, n);
  if (st != 0) return st;
  // Identities are mapped for mode 1 alone; modes 0, 2 and 3 pass 0.
  const int map_identities = mode == 1 ? 1 : 0;
  // The oldest form takes the address of a host pointer, so this local must live until the append.
  char *host = info != nullptr ? info->name : nullptr;
  vob_oplog_data_t d{};
  auto common = [&](auto &p) {
    p.replica_oid = oid;
    p.name_p = const_cast<char *>(name);
    p.rptype_oid = rptype_oid;
    p.count = int32_t(pairs.size());
    // The payload borrows the vector's storage, so `pairs` must not change or go out of scope
    // before f.append returns.
    p.epoch_pairs = pairs.empty() ? nullptr : pairs.data();
  };
  // The highest form the level allows is written: level 5 gives 169, level 3 gives 140, level 1
  // gives 77 and level 0 gives 1.
  if (level >= 4) {
    d.op = kMk169;
    common(d.u.mkreplica_169);
    d.u.mkreplica_169.replica_info = info;
    d.u.mkreplica_169.preserve = mode;
    st = f.check(oplog_set_fstat_db(v, &fs, map_identities, &d.u.mkreplica_169.obj_fstat),
                 __LINE__);
  } else if (level >= 2) {
    d.op = kMk140;
    common(d.u.mkreplica);
    d.u.mkreplica.replica_info = info;
    // Modes 0 and 2 are both written as false. Mode 3 does not get this far below level 4, because
    // replica_preserve_mode_set_flags has already refused it in replica_create.
    d.u.mkreplica.preserve = mode == 1;
    st = f.check(oplog_set_fstat_db(v, &fs, map_identities, &d.u.mkreplica.obj_fstat), __LINE__);
  } else if (level == 1) {
    d.op = kMk77;
    common(d.u.mkreplica_v3);
    d.u.mkreplica_v3.replica_info = info;
    d.u.mkreplica_v3.preserve = mode == 1;
    st = f.check(oplog_set_fstat(v, &fs, map_identities, &d.u.mkreplica_v3.obj_fstat), __LINE__);
  } else {
    d.op = kMk1;
    common(d.u.mkreplica_v2);
    d.u.mkreplica_v2.replica_info = info != nullptr ? &host : nullptr;
    d.u.mkreplica_v2.preserve = mode == 1;
  }
  if (st != 0) return st;
  return f.append(&d, event, __LINE__);
}

bool listed(const vob_epoch_row_entry_t *entries, int32_t count, tbs_dbid_t replica) {
  // A count of 0 answers false without touching `entries`, which is how an empty received row
  // makes every local replica count as left out.
  for (int32_t i = 0; i < count; ++i)
    if (entries[i].replica_dbid == replica) return true;
  return false;
}

// The epoch-row writes of a new replica N, in the caller's transaction.
tbs_status_t fill_rows(Trans &t, tbs_dbid_t n, int32_t count, const vob_epoch_row_entry_t *given,
                       const vob_epoch_row_entry_t *row, int32_t row_count) {
  // Each replica has a row with one entry for each replica it knows, so a newcomer needs a row of
  // its own and an entry in the others' rows. With the source {A:120, B:45}, the row of N gets
  // A:120 and B:45, the rows of A and B each get N:0, and N's own entry becomes 0.
  vobh_t v = t.vobh();
  // A null `given` means a fresh replica, which starts from what the local row records. A non-null
  // one is the received row, even when `count` is 0.
  const vob_epoch_row_entry_t *source = given != nullptr ? given : row;
  const int32_t source_count = given != nullptr ? count : row_count;
  const vob_epoch_row_entry_t own{n, 0};
  // Every write of the run is the caller's, in this one transaction: privileged once, always.
  bool privileged = false;
  auto set_entry = [&](tbs_dbid_t row, const vob_epoch_row_entry_t *pair, int skip_removed) {
    return vob::replica::set_epoch_row_entry_in_run(v, row, pair, skip_removed, &privileged);
  };
  for (int32_t i = 0; i < source_count; ++i) {
    const vob_epoch_row_entry_t &e = source[i];
    // This entry is written before the deletion test, so the row of N also keeps the number of a
    // deleted replica; what is skipped below is the write into the deleted replica's own row.
    if (tbs_status_t st = t.check(set_entry(n, &e, 0), __LINE__); st != 0) return st;
    int deleted = 0;
    if (tbs_status_t st = t.check(replica_is_deleted(v, e.replica_dbid, &deleted), __LINE__);
        st != 0)
      return st;
    if (deleted) continue;
    if (tbs_status_t st = t.check(set_entry(e.replica_dbid, &own, 0), __LINE__); st != 0)
      return st;
  }
  // Comes after the loop so that 0 wins over whatever number the source may have held for N
  // itself.
  if (tbs_status_t st = t.check(set_entry(n, &own, 0), __LINE__); st != 0) return st;
  // When the local row was the source, the loop has already covered all of it and nothing can be
  // left out.
  if (given == nullptr) return 0;
  // Replicas known here that the received row left out start at nothing on both sides, a
  // deleted one too.
  for (int32_t i = 0; i < row_count; ++i) {
    const tbs_dbid_t r = row[i].replica_dbid;
    if (listed(given, count, r)) continue;
    // This loop makes no deletion test of its own and passes 1 for skip_removed instead.
    if (tbs_status_t st = t.check(set_entry(r, &own, 1), __LINE__); st != 0) return st;
    const vob_epoch_row_entry_t theirs{r, 0};
    if (tbs_status_t st = t.check(set_entry(n, &theirs, 0), __LINE__); st != 0) return st;
  }
  return 0;
}

}  // namespace replica_create_w
}  // namespace

extern "C" {

// Turns a mode into two flags on the replica: mode 1 sets kFlagPreserveBoth, mode 3 sets
// kFlagPreservePermsOnly, and mode 2 clears both. Mode 0, which callers use for "no change", is
// refused here, so they must test for it before calling.
tbs_status_t replica_preserve_mode_set_flags(vobh_t v, vob_td_preserve_t mode,
                                             tbs_dbid_t replica) {
  static const char kName[] = "replica_preserve_mode_set_flags";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(v, replica_create_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::replica::kWriteFacility, kName, replica_create_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  int32_t level = 0;
  if ((st = t.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
  // Tested before the range so that mode 3 on an older VOB gets the message naming the level it
  // needs.
  if (mode == 3 && level < 4)
    return replica_create_w::level_too_low(t, "v6 replica set preserve perms", 4, __LINE__);
  if (mode < 1 || mode > 3) return t.failed(TBS_ST_ERROR, __LINE__);
  // Both flags are written on each call. Going from mode 3 to mode 1 would otherwise leave the two
  // set together.
  if ((st = t.check(
           obj_set_flag(v, replica, vob::replica::kFlagPreservePermsOnly, mode == 3 ? 1 : 0),
           __LINE__)) != 0)
    return st;
  if ((st = t.check(obj_set_flag(v, replica, vob::replica::kFlagPreserveBoth, mode == 1 ? 1 : 0),
                    __LINE__)) != 0)
    return st;
  // The cached mode is dropped after the flag writes, so the next lookup has to take the new
  // flags.
  if ((st = t.check(map_td_preserve_mode_cache_action(v, VOB_CACHE_CLEAR), __LINE__)) != 0)
    return st;
  return t.end(__LINE__);
}

// Gives `replica` its epoch row and enters it in the others' rows. Null `entries` and an empty
// list differ: null copies the numbers of the local row, while a non-null pointer with count 0
// starts every replica of the local row at 0.
tbs_status_t replica_add_to_epoch_table(vobh_t v, tbs_dbid_t replica, int32_t count,
                                        const vob_epoch_row_entry_t *entries) {
  static const char kName[] = "replica_add_to_epoch_table";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(v, replica_create_w::kModule)) return TBS_ST_ERROR;
  if (count < 0 || (count > 0 && entries == nullptr))
    return vob::logw::invalid(kName, replica_create_w::kModule, __LINE__);
  vob::logw::Trans t(v, vob::replica::kWriteFacility, kName, replica_create_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = vob::replica::typed(t, replica, vob::replica::kWriteFacility, __LINE__)) != 0)
    return st;
  tbs_dbid_t local = 0;
  // The local replica's row serves twice: as the source when no entries are given, and as the list
  // of known replicas when they are.
  if ((st = t.check(map_get_wk_obj(v, vob::logw::kWkLocalReplica, &local), __LINE__)) != 0)
    return st;
  vob_epoch_row_entry_t *row = nullptr;
  int32_t row_count = 0;
  cl_rec_t rec;
  // A fault unwinding through the row writes aborts the transaction and frees the row before
  // it goes on.
  ks::pfm_protect(
      rec, 0,
      [&] {
        // The body cannot return from the enclosing function, so failures are left in `st`, which
        // is tested once the protected run is over.
        st = t.check(replica_get_epoch_row(v, local, STG_AREA_HEAP, &row, &row_count), __LINE__);
        if (st == 0) st = replica_create_w::fill_rows(t, replica, count, entries, row, row_count);
        // Freeing the row and clearing the pointer must not be split by a fault, or the handler
        // below would see a row already freed and free it again.
        pfm_inhibit();
        if (row != nullptr) (void)replica_free_epoch_row(v, local, row, row_count);
        row = nullptr;
        pfm_enable();
      },
      [&](int) {
        // An ordinary failure may already have closed the transaction, so it is failed here just
        // when still open.
        if (t.open()) (void)t.failed(TBS_ST_ERROR, __LINE__);
        if (row != nullptr) (void)replica_free_epoch_row(v, local, row, row_count);
        row = nullptr;
      });
  if (st != 0) return st;
  return t.end(__LINE__);
}

// Creates the replica object, either fresh (`entry` null) or replayed. The two paths differ in
// where oid, master, event and fstat come from, then share the steps from the access check on. The
// order matters: the object must exist before its info, flags and rows are written, and the rows
// must be there before log_creation reads them.
tbs_status_t replica_create(vobh_t v, const char *name, tbs_dbid_t rptype,
                            vob_replica_info_t *info, vob_td_preserve_t mode, int predefined,
                            const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                            tbs_dbid_t *replica) {
  static const char kName[] = "replica_create";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (replica != nullptr) *replica = 0;
  if (!VOB_CHECK_HANDLE(v, replica_create_w::kModule)) return TBS_ST_ERROR;
  // A replay takes name and info from the entry, so they are required for a fresh creation alone.
  if (replica == nullptr || (entry == nullptr && (name == nullptr || info == nullptr)))
    return vob::logw::invalid(kName, replica_create_w::kModule, __LINE__);
  vob::logw::Frame f(v, vob::replica::kWriteFacility, kName, replica_create_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const bool replaying = entry != nullptr;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0;
  replica_create_w::Received x;
  std::vector<vob_epoch_row_entry_t> kept;
  if (replaying) {
    // The count passed to f.replay is the length of this table; change them together, along with
    // the cases of received_of.
    static constexpr vob::logw::Kind kKinds[] = {{replica_create_w::kMk169, 4, "v6 mkreplica"},
                                                 {replica_create_w::kMk140, 2, "v4 mkreplica"},
                                                 {replica_create_w::kMk77, 1, "v3 mkreplica"},
                                                 {replica_create_w::kMk1, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 4, __LINE__)) != 0) return st;
    if ((st = replica_create_w::received_of(f, &x)) != 0) return st;
    if (x.name == nullptr)
      return f.failed(vob::logw::invalid(kName, replica_create_w::kModule, __LINE__), __LINE__);
    name = x.name;
    oid = x.oid;
    if ((st = f.dbid_of(x.rptype, &rptype, __LINE__)) != 0) return st;
    // From here on `info` is the local record in `x`, so a replay does not write to the caller's.
    info = &x.info;
    mode = x.mode;
    for (int32_t i = 0; i < x.count; ++i) {
      tbs_dbid_t known = 0;
      bool is_known = false;
      if ((st = f.dbid_if_known(x.pairs[i].replica_oid, &known, &is_known, __LINE__)) != 0)
        return st;
      // Pairs naming a replica not known here are dropped. If A:120 and X:7 arrive and X is
      // unknown, `kept` holds A:120, so later calls must use kept.size() and not x.count.
      if (is_known) kept.push_back(vob_epoch_row_entry_t{known, x.pairs[i].oplog_id});
    }
    // A creation without its originating replica has no master: refused, nothing made.
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    if (master == 0)
      return f.failed(vob::logw::unexpected(replica_create_w::kModule, __LINE__), __LINE__);
    // A replayed replica is never the predefined one, so its epoch rows are written whatever the
    // caller passed.
    predefined = 0;
    event = f.event();
  } else {
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  // Kept at function scope because `event` may be set from it and is used down to the last step.
  vob::type::EventOf current(v, event);
  if (!replaying && (st = f.check(current.get(&event), __LINE__)) != 0) return st;
  if ((st = replica_create_w::traced_kind(f, rptype, vob::replica::kMtypeRptype, __LINE__)) != 0)
    return st;
  if ((st = f.check(acc_check_simple_create(replica_create_w::kOpMkreplica, v, rptype),
                    __LINE__)) != 0)
    return st;
  char checked[replica_create_w::kNameSize] = "";
  if ((st = f.check(utl_check_obj_name(v, vob::replica::kMtypeReplicaObj, name,
                                       replaying ? f.entry_replica() : 0, 0, UTL_CHECK_NAME_CHARS,
                                       sizeof checked, checked),
                    __LINE__)) != 0)
    return st;
  tbs_fstat_db_t fs{};
  if ((st = vob::type::creation_fstat(f, replaying ? &x.fstat : nullptr, &fs)) != 0) return st;
  tbs_dbid_t made = 0, create_event = 0;
  // `made` is the new object's id in this database and `create_event` the event of its creation,
  // to which the log entry is tied below.
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, vob::replica::kMtypeReplicaObj, rptype,
                                        master, event, &fs, &made, &create_event),
                    __LINE__)) != 0)
    return st;
  // A new replica starts at incarnation 0, even if the entry carried another time. On a fresh
  // creation this changes the caller's record, and log_creation then logs that 0.
  info->time = 0;
  if ((st = f.check_db(db_replica_set_info(f.dbh(), uint32_t(made), info), __LINE__)) != 0)
    return st;
  if (mode != 0 && (st = f.check(replica_preserve_mode_set_flags(v, mode, made), __LINE__)) != 0)
    return st;
  if (!predefined) {
    // A received row that kept nothing still counts as given (an empty list, not the local row).
    static const vob_epoch_row_entry_t kNone{};
    // data() of an empty vector may be null, which replica_add_to_epoch_table would take as a
    // fresh creation and answer by copying the local row's numbers.
    const vob_epoch_row_entry_t *given =
        replaying ? (kept.empty() ? &kNone : kept.data()) : nullptr;
    if ((st = f.check(replica_add_to_epoch_table(v, made, int32_t(kept.size()), given),
                      __LINE__)) != 0)
      return st;
  }
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (replicated && replaying) {
    // A replay passes no payload, since this entry was received and not built here.
    if ((st = f.append(nullptr, create_event, __LINE__)) != 0) return st;
  } else if (replicated) {
    if ((st = replica_create_w::log_creation(f, oid, name, rptype, made, info, mode, fs,
                                             create_event)) != 0)
      return st;
  }
  // Done after the creation is logged. The predefined replica is left out, and so is a replay.
  if (!replaying && !predefined) {
    int32_t level = 0;
    if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
    if ((st = f.check(replica_raise_feature_level(v, made, level, 1, event, nullptr), __LINE__)) !=
        0)
      return st;
  }
  // The id is handed out once the transaction has ended well; on every earlier return after the
  // reset at the top it is still 0.
  if ((st = f.end(__LINE__)) != 0) return st;
  *replica = made;
  return 0;
}

// Changes the info record, the preservation mode, or both: a null `info` or a mode of 0 leaves
// that part alone, and a call with neither is refused. On a replay the replica, info, mode and
// event arguments are replaced from the entry. `log` 0 keeps the change out of the log, and
// `check_access` 0 skips the access check.
tbs_status_t replica_redefine(vobh_t v, tbs_dbid_t replica, const vob_replica_info_t *info,
                              vob_td_preserve_t mode, const vob_event_info_t *event,
                              const vob_oplog_ent_t *entry, int log, int check_access) {
  static const char kName[] = "replica_redefine";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(v, replica_create_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, vob::replica::kWriteFacility, kName, replica_create_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const bool replaying = entry != nullptr;
  replica_create_w::StoredInfo stored(f);
  // Lives outside the replay block because `info` may point to it until the record is written.
  vob_replica_info_t legacy{};
  if (replaying) {
    static constexpr vob::logw::Kind kKinds[] = {
        {replica_create_w::kMod168, 4, "v6 replica import set preserve perms"},
        {replica_create_w::kMod138, 2, "v4 replica import set preserve"},
        {replica_create_w::kMod78, 1, "v3 replica redefine"},
        {replica_create_w::kMod3, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 4, __LINE__)) != 0) return st;
    const vob_oplog_data_t &d = f.payload();
    const tbs_oid_t *oid = nullptr;
    switch (d.op) {
      case replica_create_w::kMod168:
        oid = &d.u.modreplica_168.replica_oid;
        info = d.u.modreplica_168.replica_info;
        mode = d.u.modreplica_168.preserve;
        break;
      case replica_create_w::kMod138:
        oid = &d.u.modreplica.replica_oid;
        info = d.u.modreplica.replica_info;
        // This form can say "unchanged": set_preserve false gives 0, true with preserve gives 1,
        // and true without it gives 2.
        mode = d.u.modreplica.set_preserve ? (d.u.modreplica.preserve ? 1 : 2) : 0;
        break;
      case replica_create_w::kMod78:
        oid = &d.u.modreplica_v3.replica_oid;
        info = d.u.modreplica_v3.replica_info;
        // There is no "unchanged" here, so false means mode 2. The writing side makes up for that
        // with `carried`.
        mode = d.u.modreplica_v3.preserve ? 1 : 2;
        break;
      case replica_create_w::kMod3:
        oid = &d.u.modreplica_v2.replica_oid;
        mode = d.u.modreplica_v2.preserve ? 1 : 2;
        break;
      default:
        return f.failed(vob::logw::unexpected(replica_create_w::kModule, __LINE__), __LINE__);
    }
    if ((st = f.dbid_of(*oid, &replica, __LINE__)) != 0) return st;
    // A replica of 0 is not read; it gets as far as the refusal below with an incarnation of 0.
    if (d.op == replica_create_w::kMod3) {
      // The oldest form carries the host only: the stored incarnation stands.
      if (replica != 0 && (st = stored.read(replica, __LINE__)) != 0) return st;
      legacy.name = d.u.modreplica_v2.replica_info != nullptr ? *d.u.modreplica_v2.replica_info
                                                              : nullptr;
      legacy.time = stored.info().time;
      info = &legacy;
    }
    event = f.event();
  }
  if (info == nullptr && mode == 0)
    return f.failed(vob::logw::unexpected(replica_create_w::kModule, __LINE__), __LINE__);
  if ((st = vob::replica::typed(f, replica, vob::replica::kWriteFacility, __LINE__)) != 0)
    return st;
  if (replica == 0)
    return f.failed(vob::logw::invalid(kName, replica_create_w::kModule, __LINE__), __LINE__);
  if ((st = f.check(replica_ensure_not_removed(v, replica), __LINE__)) != 0) return st;
  if (check_access &&
      (st = f.check(acc_check_simple_modify(replica_create_w::kOpChreplica, v, replica, 0),
                    __LINE__)) != 0)
    return st;
  vob::type::EventOf current(v, event);
  if (!replaying && (st = f.check(current.get(&event), __LINE__)) != 0) return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (!replaying && !replicated)
    imsg_print(IMSG_KIND_WARNING, vob::replica::table(), vob::replica::REPLICA_MSG_NOT_REPLICATED);
  // A replay takes the replicated path whatever the VOB says, so that the entry's mode reaches the
  // flags. The true state is read again before logging.
  if (replaying) replicated = 1;
  // Whether full preservation is on, for forms 78 and 3, which must state it each time. With mode
  // 0 on a replica that has the flag, they have to carry true: writing `mode == 1` would give
  // false, and a receiver would decode mode 2 and clear the flag.
  bool carried = false;
  if (mode == 0) {
    uint32_t flags = 0;
    if ((st = f.check(map_obj_get_flags(v, replica, &flags), __LINE__)) != 0) return st;
    carried = (flags & vob::replica::kFlagPreserveBoth) != 0;
  } else if (replicated) {
    if ((st = f.check(replica_preserve_mode_set_flags(v, mode, replica), __LINE__)) != 0) return st;
    carried = mode == 1;
  } else {
    carried = mode == 1;
    // Unreplicated, a replica at the top level may take full preservation; the rest stays.
    vob_feature_level_t level = -1;
    // The level matters to mode 1 alone: at level 8 the flags are written, at level 7 they are
    // not. Modes 2 and 3 write no flags on this path.
    if (mode == 1 && (st = f.check(replica_get_feature_level(v, replica, &level), __LINE__)) != 0)
      return st;
    if (mode == 1 && level >= replica_create_w::kTopLevel &&
        (st = f.check(replica_preserve_mode_set_flags(v, 1, replica), __LINE__)) != 0)
      return st;
  }
  int32_t vob_level = 0;
  if ((st = f.check(map_get_feature_level(v, &vob_level), __LINE__)) != 0) return st;
  if (info != nullptr) {
    // The level 0 entry has no room for the incarnation, so a change of it could not reach the
    // other replicas. A replay of form 3 passes, having taken its time from the stored record.
    if (vob_level == 0) {
      if ((st = stored.read(replica, __LINE__)) != 0) return st;
      if (stored.info().time != info->time)
        return replica_create_w::level_too_low(f, "set replica incarnation", 1, __LINE__);
    }
    // Copied because the incarnation may be cleared and `info` is const; the log entry below still
    // uses the original.
    vob_replica_info_t copy = *info;
    if (!replicated) copy.time = 0;
    if ((st = f.check_db(db_replica_set_info(f.dbh(), uint32_t(replica), &copy), __LINE__)) != 0)
      return st;
  }
  const std::string comment =
      replaying ? std::string() : vob::replica::text(vob::replica::REPLICA_MSG_CHANGED_INFO);
  tbs_dbid_t recorded = 0;
  if ((st = f.check(obj_add_event_com(v, replica, replica_create_w::kEvModify,
                                      replica_create_w::kOpChreplica, 0, event, comment.c_str(),
                                      replica_create_w::kCommentPrepend, &recorded),
                    __LINE__)) != 0)
    return st;
  // Read again because a replay forced the variable to 1; a VOB that is not replicated writes no
  // log entry.
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (!replicated || !log) return f.end(__LINE__);
  if (replaying) {
    if ((st = f.append(nullptr, recorded, __LINE__)) != 0) return st;
    return f.end(__LINE__);
  }
  tbs_oid_t oid{};
  if ((st = f.oid_of(replica, &oid, __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  vob_replica_info_t *given = const_cast<vob_replica_info_t *>(info);
  // Forms 78 and 3 cannot leave the info out, so a change of mode alone sends the stored record.
  // From level 2 on, a null record stands for "unchanged".
  if (vob_level <= 1 && info == nullptr) {
    if ((st = stored.read(replica, __LINE__)) != 0) return st;
    // The payload field is not const, hence the cast. The record belongs to `stored`, which
    // outlives the append.
    given = const_cast<vob_replica_info_t *>(&stored.info());
  }
  char *host = given != nullptr ? given->name : nullptr;
  if (vob_level >= 4) {
    d.op = replica_create_w::kMod168;
    // The one form that takes the mode as it is, including 0 and 3.
    d.u.modreplica_168 = {oid, given, mode};
  } else if (vob_level >= 2) {
    d.op = replica_create_w::kMod138;
    // The reverse of the decoding above: mode 0 gives false and false, 1 gives true and true, 2
    // gives true and false.
    d.u.modreplica = {oid, given, mode != 0, mode == 1};
  } else if (vob_level == 1) {
    d.op = replica_create_w::kMod78;
    d.u.modreplica_v3 = {oid, given, carried};
  } else {
    d.op = replica_create_w::kMod3;
    d.u.modreplica_v2 = {oid, &host, carried};
  }
  if ((st = f.append(&d, recorded, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

// Sets the preservation mode of the local replica through replica_redefine, with no info, logged,
// and without the access check. Mode 0 fails there, as it would change nothing.
tbs_status_t replica_import_set_preserve(vobh_t v, vob_td_preserve_t mode,
                                         const vob_event_info_t *event) {
  static const char kName[] = "replica_import_set_preserve";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(v, replica_create_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::replica::kWriteFacility, kName, replica_create_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t local = 0;
  if ((st = t.check(map_get_wk_obj(v, vob::logw::kWkLocalReplica, &local), __LINE__)) != 0)
    return st;
  if ((st = t.check(replica_redefine(v, local, nullptr, mode, event, nullptr, 1, 0), __LINE__)) !=
      0)
    return st;
  return t.end(__LINE__);
}

// Makes the first replica of a VOB in one enclosing transaction: create it, record it as the local
// replica, then give it the identity derived from `uuid`. A failure at any step returns before
// t.end.
tbs_status_t replica_define_default(vobh_t v, const tbs_uuid_t *uuid,
                                    const vob_event_info_t *event) {
  static const char kName[] = "replica_define_default";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(v, replica_create_w::kModule)) return TBS_ST_ERROR;
  if (uuid == nullptr) return vob::logw::invalid(kName, replica_create_w::kModule, __LINE__);
  vob::logw::Trans t(v, vob::replica::kWriteFacility, kName, replica_create_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t rptype = 0;
  if ((st = t.check(map_get_wk_obj(v, replica_create_w::kWkDefaultRptype, &rptype), __LINE__)) != 0)
    return st;
  const char *host = nullptr, *host_local = nullptr;
  if ((st = t.check(map_get_fsname(v, &host, &host_local), __LINE__)) != 0) return st;
  // The info record wants a writable name, so the host is copied into a string that must outlive
  // replica_create. A null host becomes an empty name.
  std::string host_name = host != nullptr ? host : "";
  vob_replica_info_t info{host_name.data(), 0};
  tbs_dbid_t made = 0;
  // Mode 1 asks for full preservation, and the predefined argument of 1 skips the epoch rows and
  // the raising of the level.
  if ((st = t.check(replica_create(v, "original", rptype, &info, 1, 1, event, nullptr, &made),
                    __LINE__)) != 0)
    return st;
  if ((st = t.check(ob_set_wk_obj(v, vob::logw::kWkLocalReplica, made, 0, nullptr), __LINE__)) != 0)
    return st;
  tbs_oid_t oid{};
  tbs_uuid_to_oid(uuid, &oid);
  // A fresh replica_create generates its own oid and takes none from the caller, so the wanted one
  // replaces it afterwards.
  if ((st = t.check(obj_set_oid(v, made, &oid), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

}  // extern "C"
