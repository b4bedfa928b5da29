// The payloads of branch creation, checkout and checkin, whose stored form follows the VOB's
// feature level, and the store of the configuration records a replayed checkin of a derived
// object carries.
//
// A store routine encodes the newest form the level allows; a get routine decodes an entry,
// refuses a form this VOB cannot take and turns the payload's oids into this VOB's dbids.  The
// gets fill their outputs only once every lookup succeeded, so a refusal leaves them as they
// were.
#include "vob/replica/oplog_w.h"

#include "oplog_ckout_priv.h"

#include <new>
#include <vector>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "db_server/db_procs.h"
#include "obj_logw_priv.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/version/cr.h"

namespace {


// The facility files the traces; the module name goes with a line number into the error reports,
// so one report names both the routine and the check that refused the call.
constexpr const char kOplogStoreFacility[] = "vob/oplog";
constexpr const char kOplogStoreModule[] = "lib/vob/oplog_store";
// Records stored for one checkin between two commits.
constexpr int32_t kFlushEvery = 1000;

// Kinds of the payloads.
constexpr vob_oplog_op_t kMkbranchV3 = 33, kMkbranchV6 = 139, kMkbranch = 170;
// Kinds 36, 113 and 134 carry the file status in numeric form and pass through to_db when read;
// 171 and 175 carry the database form as it is.
constexpr vob_oplog_op_t kCheckoutV2 = 36, kCheckoutV3 = 113, kCheckoutV6 = 134,
                         kCheckout = 171, kCheckout175 = 175;
// Kinds 38 and 39 hold a numeric file status, 172 and 173 the database form. Both pairs split at
// feature level 5 and nowhere else.
constexpr vob_oplog_op_t kCheckinV6 = 38, kCheckin = 172, kCheckinDoV6 = 39, kCheckinDo = 173;

// The lowest feature level a replaying VOB needs for a form, and the name its refusal uses.
struct Minimum {
  // The op is the key accepts() searches for, and the level is inclusive: a VOB exactly at it
  // takes the form.
  vob_oplog_op_t op;
  int32_t level;
  const char *label;
};
// The levels mirror the thresholds the store routines choose by, so a VOB accepts the forms it
// would write itself and the older ones. Kinds 33 and 36 have no row because they are what level 0
// writes. A kind without a row passes accepts() at any level, so a new form that needs a minimum
// must get one here.
constexpr Minimum kMinimums[] = {{kMkbranchV6, 2, "v4 mkbranch"},
                                 {kMkbranch, 5, "v6 mkbranch"},
                                 {kCheckoutV3, 1, "v3 branch checkout"},
                                 {kCheckoutV6, 2, "v4 branch checkout"},
                                 {kCheckout, 5, "v6 branch checkout"},
                                 {kCheckout175, 6, "v7 branch checkout"}};

// Callers pass their own __LINE__, so the report points at the failing check and not at this
// helper. The status comes back as the routine's result.
tbs_status_t oplog_store_invalid(const char *routine, int line) {
  return vob::logw::invalid(routine, kOplogStoreModule, line, TBS_ST_ERROR);
}

// The encoded payload handed to the caller; on failure nothing stays allocated.
tbs_status_t encode(const vob_oplog_data_t *payload, size_t *length, char **bytes,
                    XDR **encoded) {
  const tbs_status_t st = oplog_encode_data(payload, bytes, length, encoded);
  // The result of the free is dropped so that the caller sees the encoder's own failure. On
  // success the stream is left for the caller to free.
  if (st != 0) (void)oplog_encode_free(encoded);
  return st;
}

// Clears a store routine's outputs; false when one of them is missing.
bool store_outputs(size_t *length, char **bytes, vob_oplog_data_t *payload, XDR **encoded) {
  // Each output that was given is cleared before the verdict, so a refused call still leaves no
  // stale length or pointer behind. The store routines call this first in their argument checks,
  // ahead of the other operands of the ||, to get that effect even when another argument is null.
  if (length != nullptr) *length = 0;
  if (bytes != nullptr) *bytes = nullptr;
  if (encoded != nullptr) *encoded = nullptr;
  if (payload != nullptr) *payload = vob_oplog_data_t{};
  return length != nullptr && bytes != nullptr && payload != nullptr && encoded != nullptr;
}

// This direction can fail, so every writer of a form below level 5 checks the status before it
// encodes.
tbs_status_t to_numeric(const tbs_fstat_db_t *db, tbs_fstat_t *numeric) {
  return tbs_fstat_cvt_from_db(db, 1, numeric);
}

// Used when an older record is read: whatever the entry's form, the get routines hand out the
// database form.
tbs_fstat_db_t to_db(const tbs_fstat_t &numeric) {
  tbs_fstat_db_t db{};
  tbs_fstat_cvt_to_db(&numeric, 1, &db);
  return db;
}

// The dbid of a payload's oid: 0 for the null oid; one this VOB lacks is saved as missing.
tbs_status_t dbid_of(vobh_t v, const tbs_oid_t &oid, tbs_dbid_t *dbid) {
  *dbid = 0;
  // A null oid is a valid "no object" and succeeds with dbid 0, without a lookup and without being
  // saved as missing.
  if (vob::is_null(oid)) return 0;
  const tbs_status_t st = map_obj_oid_to_dbid(v, &oid, dbid);
  // Not found becomes a status of its own, with the oid put aside, so that a replay can tell an
  // absent object from a failed lookup. Callers stop at the first failure: an entry that lacks
  // both its element and its branch type saves only the element's oid.
  if (st == TBS_ST_NOT_FOUND) {
    oplog_save_missing_oid(&oid);
    return TBS_ST_REPLAY_MISSING_INPUT;
  }
  return st;
}

// An entry's decoded payload, freed unless handed over.
class Decoded {
 public:
  Decoded() = default;
  // Two copies would hold the same payload and free it twice.
  Decoded(const Decoded &) = delete;
  Decoded &operator=(const Decoded &) = delete;
  // Runs on every early return of a get routine, which is why those returns need no cleanup of
  // their own. After release() the pointer it passes is null.
  ~Decoded() { (void)oplog_decode_free(&held_); }
  // From here on the destructor leaves the payload alone, so pointers taken from it stay usable
  // after the get routine returns.
  vob_oplog_data_t *release() {
    vob_oplog_data_t *p = held_;
    held_ = nullptr;
    return p;
  }

  // Decodes the entry into `payload` and checks that it is of the entry's kind: the bytes come
  // from another replica, and reading one kind's record as another's would misread its fields,
  // so the kinds are compared whether or not the facility traces; only the report is traced.
  tbs_status_t decode(const char *routine, const vob_oplog_ent_t *entry,
                      vob_oplog_data_t *payload, int line) {
    // held_ is filled here, before the kinds are compared, so a payload refused for its kind is
    // still freed by the destructor.
    const tbs_status_t st =
        oplog_decode_data(entry->payload, entry->payload_length, payload, &held_);
    if (st != 0) return st;
    // For example, an entry marked 38 whose bytes decode as kind 39 ends here with TBS_ST_EINVAL,
    // before any caller picks a union member by payload->op.
    if (entry->op != payload->op) {
      if (imsg_should_trace(kOplogStoreFacility, 1))
        (void)vob::logw::invalid(routine, kOplogStoreModule, line);
      return TBS_ST_EINVAL;
    }
    return 0;
  }

 private:
  vob_oplog_data_t *held_ = nullptr;
};

// The feature-level rule of a replayed form: 0, or the refusal with the form's name.
tbs_status_t accepts(vobh_t v, vob_oplog_op_t op) {
  // A level 4 VOB given kind 171 finds the row with minimum 5; since 4 < 5 it prints "v6 branch
  // checkout" with 5 and refuses. The level is read only once a row matches, so the kinds without
  // a row need no lookup.
  for (const Minimum &m : kMinimums) {
    if (m.op != op) continue;
    int32_t level = 0;
    const tbs_status_t st = map_get_feature_level(v, &level);
    if (st != 0) return st;
    if (level < m.level) {
      imsg_print(IMSG_KIND_ERROR, vob::vob_table(), vob::logw::kVobLevelTooLow, m.label,
                 int(m.level));
      return TBS_ST_FEATURE_LEVEL_TOO_LOW;
    }
    return 0;
  }
  // Reached by kinds without a row. That includes kinds a caller does not handle at all, so
  // callers must sort those out before they ask.
  return 0;
}

// A null byte pointer is let through only with length 0; whether an empty payload is valid is left
// to the decoder.
bool get_inputs(const vob_oplog_ent_t *entry, vob_oplog_data_t *payload) {
  return entry != nullptr && payload != nullptr &&
         (entry->payload != nullptr || entry->payload_length == 0);
}

// The common fields of the checkout forms, whichever record carries them.
struct CheckoutFields {
  // The initial values stand for what an older form lacks: a kind 36 entry leaves pending_reserve
  // and not_master_ok at 0. The two view texts are borrowed from the decoded payload and live no
  // longer than it does.
  tbs_oid_t ckout_ver_oid{};
  tbs_fstat_db_t ver_fstat{};
  tbs_oid_t branch_oid{};
  tbs_oid_t pred_ver_oid{};
  uint32_t pred_ver_num = 0;
  const char *view_hostname = nullptr;
  const char *view_host_pname = nullptr;
  tbs_uuid_t view_uuid{};
  int reserve = 0, pending_reserve = 0, not_master_ok = 0;
};

// A template because the record types differ while their member names agree. It leaves out the
// file status, whose type depends on the form, and the flags, which some forms lack and kind 175
// swaps; each case of read_checkout has to set those itself.
template <typename R>
void copy_checkout(const R &r, CheckoutFields *c) {
  c->ckout_ver_oid = r.ckout_ver_oid;
  c->branch_oid = r.branch_oid;
  c->pred_ver_oid = r.pred_ver_oid;
  c->pred_ver_num = r.pred_ver_num;
  c->view_hostname = r.view_hostname_p;
  c->view_host_pname = r.view_host_pname_p;
  c->view_uuid = r.view_uuid;
}

// The record that built the derived object `oid`; TBS_ST_NOT_FOUND when the object is not here
// or has no record yet.  Asked of the database in a read nested in the caller's transaction:
// the derived-object read's failure path would end the whole nest on that answer, which here
// is an ordinary one (a record not stored yet).
tbs_status_t record_of(vobh_t v, const tbs_oid_t &oid, vob_cr_h_t *crh) {
  // Reports carry this name also when store_sub_cr is the one asking.
  static constexpr const char kName[] = "oplog_store_one_cr";
  *crh = 0;
  vob::logw::Trans t(v, kOplogStoreFacility, kName, kOplogStoreModule);
  // The read intent is enough, as nothing is changed here.
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  db_dbid_t record = 0;
  const int32_t db = db_cr_lookup_by_do(t.dbh(), &oid, &record);
  // Both database answers mean "no record" and are folded into one. The nested transaction is
  // ended normally on this path too, and a failure of that end outranks the not-found answer,
  // which the callers treat as ordinary.
  if (db == DB_S_NOT_FOUND || db == DB_S_DBID_NOT_FOUND) {
    st = t.end(__LINE__);
    return st != 0 ? st : TBS_ST_NOT_FOUND;
  }
  // The handle is set only after the nested read has closed well, so a caller never gets one along
  // with an error.
  if ((st = t.check_db(db, __LINE__)) != 0 || (st = t.end(__LINE__)) != 0) return st;
  *crh = record;
  return 0;
}

// Declared ahead because the two routines call each other: a record stores its sub-records first,
// and a sub-record carried in full is itself a record.
tbs_status_t store_cr(const vob_oplog_cr_t *part, vobh_t v, vob_cr_h_t *cr, int32_t *counter,
                      int depth);

// Fills handles[i] for the part's i-th sub-record, so `handles` must have room for subcr_count
// entries. It stops at the first failure: earlier slots keep their handles, the failing one and
// those after it are not usable.
tbs_status_t store_sub_cr(vobh_t v, const vob_oplog_cr_t *part, vob_cr_h_t *handles,
                          int32_t *counter, int depth) {
  static constexpr const char kName[] = "oplog_store_sub_cr";
  if (part == nullptr || part->subcr_count < 0 ||
      (part->subcr_count > 0 && (part->subcrs == nullptr || handles == nullptr)))
    return oplog_store_invalid(kName, __LINE__);
  for (int32_t i = 0; i < part->subcr_count; ++i) {
    const vob_oplog_subcr_t &sub = part->subcrs[i];
    handles[i] = 0;
    tbs_status_t st = 0;
    switch (sub.kind) {
      // A sub-record given by oid is not carried in the entry, so its record must already be in
      // this VOB. If it is not, the oid is saved as missing and the status is the one dbid_of
      // gives for an absent object.
      case VOB_OPLOG_SUBCR_OID:
        st = record_of(v, sub.u.oid, &handles[i]);
        if (st == TBS_ST_NOT_FOUND) {
          oplog_save_missing_oid(&sub.u.oid);
          st = TBS_ST_REPLAY_MISSING_INPUT;
        }
        break;
      // A sub-record carried in full is stored now, one level deeper, with the same counter, so
      // nested records count towards the next commit as well.
      case VOB_OPLOG_SUBCR_CR:
        st = store_cr(sub.u.cr, v, &handles[i], counter, depth + 1);
        break;
      default:
        st = vob::logw::unexpected(kOplogStoreModule, __LINE__);
        break;
    }
    if (st != 0) return st;
  }
  return 0;
}

// Stores a part from the bottom up: the sub-records first, since creating a record takes their
// handles, then the record itself. Handles of records stored before a failure are not rolled back
// here, and some may already be committed by a flush.
tbs_status_t store_cr(const vob_oplog_cr_t *part, vobh_t v, vob_cr_h_t *cr, int32_t *counter,
                      int depth) {
  static constexpr const char kName[] = "oplog_store_cr";
  if (cr != nullptr) *cr = 0;
  if (part == nullptr || cr == nullptr || part->subcr_count < 0)
    return oplog_store_invalid(kName, __LINE__);
  // The codec refuses deeper chains, so only a part built in memory gets here; a cycle among
  // such parts would otherwise recurse without end.
  if (depth > VOB_OPLOG_CR_DEPTH_MAX) return vob::logw::unexpected(kOplogStoreModule, __LINE__);
  std::vector<vob_cr_h_t> subs;
  if (part->subcr_count > 0) {
    try {
      // Allocation failure becomes a status because the callers are C entry points that report by
      // status. The new slots start at 0.
      subs.resize(size_t(part->subcr_count));
    } catch (const std::bad_alloc &) {
      return TBS_ST_ENOMEM;
    }
    const tbs_status_t st = store_sub_cr(v, part, subs.data(), counter, depth);
    if (st != 0) return st;
  }
  // Without sub-records the array is passed as null, which oplog_store_one_cr accepts when
  // subcr_count is 0.
  tbs_status_t st = oplog_store_one_cr(v, part, subs.empty() ? nullptr : subs.data(), cr);
  if (st != 0) return st;
  // The counter belongs to the caller and runs across the whole tree: going from 999 to 1000
  // triggers a commit, and the next comes at 2000. A record that was already here counts too,
  // since storing it also succeeds. With a null counter nothing is committed along the way.
  if (counter != nullptr && ++*counter % kFlushEvery == 0) {
    st = oplog_flush_trans(v);
    if (st != 0) return st;
  }
  return 0;
}

}  // namespace

extern "C" {

// --- Branch creation ---

tbs_status_t oplog_store_mkbranch(vobh_t vobh, const tbs_oid_t *elem_oid,
                                  const tbs_oid_t *branch_oid, const tbs_oid_t *brtype_oid,
                                  const tbs_oid_t *from_ver_oid, const tbs_oid_t *zero_ver_oid,
                                  const tbs_fstat_db_t *branch_fstat,
                                  const tbs_fstat_db_t *zero_ver_fstat, int mkelem_master,
                                  size_t *length, char **bytes, vob_oplog_data_t *payload,
                                  XDR **encoded) {
  static constexpr const char kName[] = "oplog_store_mkbranch";
  vob::trace_called(kOplogStoreFacility, kName);
  if (!store_outputs(length, bytes, payload, encoded) || elem_oid == nullptr ||
      branch_oid == nullptr || brtype_oid == nullptr || from_ver_oid == nullptr ||
      zero_ver_oid == nullptr || branch_fstat == nullptr || zero_ver_fstat == nullptr)
    return oplog_store_invalid(kName, __LINE__);
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(vobh, &level);
  if (st != 0) return st;
  // Levels 5 and up write kind 170, levels 2 to 4 kind 139, levels 0 and 1 kind 33. The choice
  // rests on this VOB's level only.
  if (level >= 5) {
    payload->op = kMkbranch;
    vob_oplog_mkbranch_t &p = payload->u.mkbranch;
    p.elem_oid = *elem_oid;
    p.branch_oid = *branch_oid;
    p.branch_fstat = *branch_fstat;
    p.brtype_oid = *brtype_oid;
    p.from_ver_oid = *from_ver_oid;
    p.zero_ver_oid = *zero_ver_oid;
    p.zero_ver_fstat = *zero_ver_fstat;
    p.mkelem_master = mkelem_master != 0;
  } else {
    // Kind 139 is kind 33 with the flag after it, so one record's fields fill both.
    vob_oplog_mkbranch_v6_t p{};
    p.elem_oid = *elem_oid;
    p.branch_oid = *branch_oid;
    p.brtype_oid = *brtype_oid;
    p.from_ver_oid = *from_ver_oid;
    p.zero_ver_oid = *zero_ver_oid;
    p.mkelem_master = mkelem_master != 0;
    // Both conversions come before the kind is set, so a failure returns with a payload that is
    // still cleared and nothing encoded.
    if ((st = to_numeric(branch_fstat, &p.branch_fstat)) != 0 ||
        (st = to_numeric(zero_ver_fstat, &p.zero_ver_fstat)) != 0)
      return st;
    if (level >= 2) {
      payload->op = kMkbranchV6;
      payload->u.mkbranch_v6 = p;
    } else {
      // Kind 33 has no place for mkelem_master, so the flag is lost at levels 0 and 1 and
      // oplog_get_mkbranch gives 0 for it.
      payload->op = kMkbranchV3;
      vob_oplog_mkbranch_v3_t &q = payload->u.mkbranch_v3;
      q.elem_oid = p.elem_oid;
      q.branch_oid = p.branch_oid;
      q.branch_fstat = p.branch_fstat;
      q.brtype_oid = p.brtype_oid;
      q.from_ver_oid = p.from_ver_oid;
      q.zero_ver_oid = p.zero_ver_oid;
      q.zero_ver_fstat = p.zero_ver_fstat;
    }
  }
  return encode(payload, length, bytes, encoded);
}

// Works in a fixed order: decode, bring the three forms to the newest record, check the level,
// look up the dbids, then write the outputs. The element, branch type and source version must
// exist here. The new branch and its zero version are handed out as oids without a lookup, so
// their absence does not refuse the entry.
tbs_status_t oplog_get_mkbranch(vobh_t vobh, tbs_dbid_t *elem, tbs_oid_t *branch_oid,
                                tbs_dbid_t *brtype, tbs_dbid_t *from_ver,
                                tbs_oid_t *zero_ver_oid, tbs_fstat_db_t *branch_fstat,
                                tbs_fstat_db_t *zero_ver_fstat, int *mkelem_master,
                                const vob_oplog_ent_t *entry, vob_oplog_data_t *payload) {
  static constexpr const char kName[] = "oplog_get_mkbranch";
  vob::trace_called(kOplogStoreFacility, kName);
  if (!get_inputs(entry, payload) || elem == nullptr || branch_oid == nullptr ||
      brtype == nullptr || from_ver == nullptr || zero_ver_oid == nullptr ||
      branch_fstat == nullptr || zero_ver_fstat == nullptr || mkelem_master == nullptr)
    return oplog_store_invalid(kName, __LINE__);
  Decoded d;
  tbs_status_t st = d.decode(kName, entry, payload, __LINE__);
  if (st != 0) return st;
  // Kind 33 is kind 139 without the flag.
  vob_oplog_mkbranch_t p{};
  switch (payload->op) {
    case kMkbranchV3: {
      const vob_oplog_mkbranch_v3_t &r = payload->u.mkbranch_v3;
      // The values are listed by position, so they must follow the member order of
      // vob_oplog_mkbranch_t. The last one is the flag, 0 because this form has none.
      p = {r.elem_oid,     r.branch_oid,   to_db(r.branch_fstat), r.brtype_oid,
           r.from_ver_oid, r.zero_ver_oid, to_db(r.zero_ver_fstat), 0};
      break;
    }
    case kMkbranchV6: {
      const vob_oplog_mkbranch_v6_t &r = payload->u.mkbranch_v6;
      p = {r.elem_oid,     r.branch_oid,   to_db(r.branch_fstat),   r.brtype_oid,
           r.from_ver_oid, r.zero_ver_oid, to_db(r.zero_ver_fstat), r.mkelem_master};
      break;
    }
    case kMkbranch:
      p = payload->u.mkbranch;
      break;
    default:
      return vob::logw::unexpected(kOplogStoreModule, __LINE__);
  }
  // Comes after the switch: an unrelated kind has no row in the table and would pass here.
  if ((st = accepts(vobh, payload->op)) != 0) return st;
  tbs_dbid_t e = 0, from = 0, type = 0;
  if ((st = dbid_of(vobh, p.elem_oid, &e)) != 0 ||
      (st = dbid_of(vobh, p.from_ver_oid, &from)) != 0 ||
      (st = dbid_of(vobh, p.brtype_oid, &type)) != 0)
    return st;
  *elem = e;
  *branch_oid = p.branch_oid;
  *brtype = type;
  *from_ver = from;
  *zero_ver_oid = p.zero_ver_oid;
  *branch_fstat = p.branch_fstat;
  *zero_ver_fstat = p.zero_ver_fstat;
  *mkelem_master = p.mkelem_master != 0;
  // The decoded payload stays in the caller's record.
  (void)d.release();
  return 0;
}

// --- Checkout ---

}  // extern "C"

namespace vob::oplog {

// Chooses the checkout form by level and fills `payload` without encoding it. The branch and
// predecessor come in as dbids, which mean something only in this VOB, and go out as oids. The
// host texts are lent, not copied, so they must outlive the encoding of the payload.
tbs_status_t fill_checkout(vobh_t vobh, const tbs_oid_t &ckout_ver_oid,
                           const tbs_fstat_db_t &ver_fstat, tbs_dbid_t branch, tbs_dbid_t pred,
                           uint32_t pred_num, const char *view_host, const char *view_host_pname,
                           const tbs_uuid_t &view_uuid, int reserve, int pending_reserve,
                           int not_master_ok, vob_oplog_data_t *payload) {
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(vobh, &level);
  if (st != 0) return st;
  tbs_oid_t branch_oid = TBS_OID_NULL, pred_oid = TBS_OID_NULL;
  if ((st = vob::logw::oid_for_payload(vobh, branch, &branch_oid)) != 0 ||
      (st = vob::logw::oid_for_payload(vobh, pred, &pred_oid)) != 0)
    return st;
  char *host = const_cast<char *>(view_host);
  char *pname = const_cast<char *>(view_host_pname);
  if (level >= 5) {
    const tbs_boolean_t master_ok = not_master_ok != 0;
    if (level >= 6) {
      // This form swaps the two reservation flags; every writer and reader of it does.
      payload->op = kCheckout175;
      // The only form that carries pending_reserve. The values are given by position, so the order
      // here has to stay matched to the record and to the reader's swap.
      payload->u.checkout_175 = {ckout_ver_oid, ver_fstat,   branch_oid,
                                 pred_oid,      pred_num,    host,
                                 pname,         view_uuid,   reserve != 0,
                                 pending_reserve != 0, master_ok};
    } else {
      // Level 5 has no place for pending_reserve, so a value given here is dropped and reads back
      // as 0.
      payload->op = kCheckout;
      payload->u.checkout = {ckout_ver_oid, ver_fstat, branch_oid, pred_oid,     pred_num,
                             host,          pname,     view_uuid,  reserve != 0, master_ok};
    }
    return 0;
  }
  // The forms below level 5 need the numeric file status. The kind is set only after the
  // conversion succeeded.
  tbs_fstat_t numeric{};
  if ((st = to_numeric(&ver_fstat, &numeric)) != 0) return st;
  // Kind 134 adds not_master_ok to the older record; pending_reserve is still dropped.
  if (level >= 2) {
    payload->op = kCheckoutV6;
    payload->u.checkout_v6 = {ckout_ver_oid, numeric,    branch_oid,   pred_oid,
                              pred_num,      host,       pname,        view_uuid,
                              reserve != 0,  not_master_ok != 0};
  } else {
    // Kind 113 carries kind 36's record.
    payload->op = level >= 1 ? kCheckoutV3 : kCheckoutV2;
    // The two kinds use different union members of one type, so the member must be picked by the
    // same test as the kind. Level 1 gives kind 113 in checkout_v3, level 0 kind 36 in
    // checkout_v2; neither keeps not_master_ok.
    vob_oplog_checkout_v2_t &p = level >= 1 ? payload->u.checkout_v3 : payload->u.checkout_v2;
    p = {ckout_ver_oid, numeric, branch_oid, pred_oid, pred_num, host, pname, view_uuid,
         reserve != 0};
  }
  return 0;
}

// The inverse of fill_checkout for a payload that is already decoded. It does not check the
// feature level; oplog_get_checkout does that before calling. The view texts it hands out point
// into `payload`, so the caller must keep the decoded data as long as it uses them.
tbs_status_t read_checkout(vobh_t vobh, const vob_oplog_data_t &payload,
                           tbs_oid_t *ckout_ver_oid, tbs_fstat_db_t *ver_fstat,
                           tbs_dbid_t *branch, tbs_dbid_t *pred, uint32_t *pred_num,
                           const char **view_host, const char **view_host_pname,
                           tbs_uuid_t *view_uuid, int *reserve, int *pending_reserve,
                           int *not_master_ok) {
  CheckoutFields c;
  switch (payload.op) {
    case kCheckoutV2:
    case kCheckoutV3: {
      // Reads the member the kind says was filled; the shared record type is what lets both kinds
      // go through one case.
      const vob_oplog_checkout_v2_t &r =
          payload.op == kCheckoutV2 ? payload.u.checkout_v2 : payload.u.checkout_v3;
      copy_checkout(r, &c);
      c.ver_fstat = to_db(r.ver_fstat);
      c.reserve = r.reserve != 0;
      break;
    }
    case kCheckoutV6: {
      const vob_oplog_checkout_v6_t &r = payload.u.checkout_v6;
      copy_checkout(r, &c);
      c.ver_fstat = to_db(r.ver_fstat);
      c.reserve = r.reserve != 0;
      c.not_master_ok = r.not_master_ok != 0;
      break;
    }
    case kCheckout: {
      const vob_oplog_checkout_t &r = payload.u.checkout;
      copy_checkout(r, &c);
      c.ver_fstat = r.ver_fstat;
      c.reserve = r.reserve != 0;
      c.not_master_ok = r.not_master_ok != 0;
      break;
    }
    case kCheckout175: {
      const vob_oplog_checkout_175_t &r = payload.u.checkout_175;
      copy_checkout(r, &c);
      c.ver_fstat = r.ver_fstat;
      // Undoes the swap of this form: a record with pending_reserve 1 and reserve 0 comes out as
      // reserve 1 and pending_reserve 0. Changing one of these two lines alone would break every
      // entry of kind 175 already stored.
      c.reserve = r.pending_reserve != 0;
      c.pending_reserve = r.reserve != 0;
      c.not_master_ok = r.not_master_ok != 0;
      break;
    }
    default:
      return vob::logw::unexpected(kOplogStoreModule, __LINE__);
  }
  // The oldest form's predecessor is not taken: it names the version only as it was then.
  const bool has_pred = payload.op != kCheckoutV2;
  tbs_dbid_t b = 0, p = 0;
  tbs_status_t st = 0;
  // For kind 36 the predecessor is not looked up, so an entry whose old predecessor is absent here
  // can still be replayed.
  if ((st = dbid_of(vobh, c.branch_oid, &b)) != 0 ||
      (has_pred && (st = dbid_of(vobh, c.pred_ver_oid, &p)) != 0))
    return st;
  *ckout_ver_oid = c.ckout_ver_oid;
  *ver_fstat = c.ver_fstat;
  *branch = b;
  *pred = p;
  // For kind 36 *pred is 0 and *pred_num keeps the value the caller had in it, so the number must
  // not be read as coming from the entry.
  if (has_pred) *pred_num = c.pred_ver_num;
  *view_host = c.view_hostname;
  *view_host_pname = c.view_host_pname;
  *view_uuid = c.view_uuid;
  *reserve = c.reserve;
  *pending_reserve = c.pending_reserve;
  *not_master_ok = c.not_master_ok;
  return 0;
}

}  // namespace vob::oplog

extern "C" {

tbs_status_t oplog_store_checkout(vobh_t vobh, const tbs_oid_t *ckout_ver_oid,
                                  const tbs_fstat_db_t *ver_fstat, tbs_dbid_t branch,
                                  tbs_dbid_t pred, uint32_t pred_num, const char *view_host,
                                  const char *view_host_pname, const tbs_uuid_t *view_uuid,
                                  int reserve, int pending_reserve, int not_master_ok,
                                  size_t *length, char **bytes, vob_oplog_data_t *payload,
                                  XDR **encoded) {
  static constexpr const char kName[] = "oplog_store_checkout";
  vob::trace_called(kOplogStoreFacility, kName);
  if (!store_outputs(length, bytes, payload, encoded) || ckout_ver_oid == nullptr ||
      ver_fstat == nullptr || view_uuid == nullptr)
    return oplog_store_invalid(kName, __LINE__);
  const tbs_status_t st = vob::oplog::fill_checkout(
      vobh, *ckout_ver_oid, *ver_fstat, branch, pred, pred_num, view_host, view_host_pname,
      *view_uuid, reserve, pending_reserve, not_master_ok, payload);
  // Nothing has been encoded yet, so there is nothing to free, and the encoding outputs are still
  // cleared.
  if (st != 0) return st;
  return encode(payload, length, bytes, encoded);
}

tbs_status_t oplog_get_checkout(vobh_t vobh, tbs_oid_t *ckout_ver_oid,
                                tbs_fstat_db_t *ver_fstat, tbs_dbid_t *branch, tbs_dbid_t *pred,
                                uint32_t *pred_num, const char **view_host,
                                const char **view_host_pname, tbs_uuid_t *view_uuid,
                                int *reserve, int *pending_reserve, int *not_master_ok,
                                const vob_oplog_ent_t *entry, vob_oplog_data_t *payload) {
  static constexpr const char kName[] = "oplog_get_checkout";
  vob::trace_called(kOplogStoreFacility, kName);
  if (!get_inputs(entry, payload) || ckout_ver_oid == nullptr || ver_fstat == nullptr ||
      branch == nullptr || pred == nullptr || pred_num == nullptr || view_host == nullptr ||
      view_host_pname == nullptr || view_uuid == nullptr || reserve == nullptr ||
      pending_reserve == nullptr || not_master_ok == nullptr)
    return oplog_store_invalid(kName, __LINE__);
  Decoded d;
  tbs_status_t st = d.decode(kName, entry, payload, __LINE__);
  if (st != 0) return st;
  // The kind is settled before the level: a branch creation entry of kind 170 is reported as
  // unexpected here, where accepts() would judge it by the mkbranch row instead.
  switch (payload->op) {
    case kCheckoutV2:
    case kCheckoutV3:
    case kCheckoutV6:
    case kCheckout:
    case kCheckout175:
      break;
    default:
      return vob::logw::unexpected(kOplogStoreModule, __LINE__);
  }
  if ((st = accepts(vobh, payload->op)) != 0) return st;
  st = vob::oplog::read_checkout(vobh, *payload, ckout_ver_oid, ver_fstat, branch, pred,
                                 pred_num, view_host, view_host_pname, view_uuid, reserve,
                                 pending_reserve, not_master_ok);
  if (st != 0) return st;
  // The view texts point into the decoded payload, which stays in the caller's record.
  (void)d.release();
  return 0;
}

// --- Checkin ---

tbs_status_t oplog_store_checkin(vobh_t vobh, const tbs_oid_t *ver_oid, uint32_t ver_num,
                                 const tbs_fstat_db_t *ver_fstat, const tbs_oid_t *ckout_ver_oid,
                                 size_t *length, char **bytes, vob_oplog_data_t *payload,
                                 XDR **encoded) {
  static constexpr const char kName[] = "oplog_store_checkin";
  vob::trace_called(kOplogStoreFacility, kName);
  if (!store_outputs(length, bytes, payload, encoded) || ver_oid == nullptr ||
      ver_fstat == nullptr || ckout_ver_oid == nullptr)
    return oplog_store_invalid(kName, __LINE__);
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(vobh, &level);
  if (st != 0) return st;
  // One threshold only: level 5 and up writes kind 172, everything below writes kind 38.
  if (level >= 5) {
    payload->op = kCheckin;
    payload->u.checkin = {*ver_oid, ver_num, *ver_fstat, *ckout_ver_oid};
  } else {
    payload->op = kCheckinV6;
    vob_oplog_checkin_v6_t &p = payload->u.checkin_v6;
    p.ver_oid = *ver_oid;
    p.ver_num = ver_num;
    p.ckout_ver_oid = *ckout_ver_oid;
    // The kind is already set at this point, but a failed conversion returns before the encoding,
    // so the caller gets no bytes.
    if ((st = to_numeric(ver_fstat, &p.ver_fstat)) != 0) return st;
  }
  return encode(payload, length, bytes, encoded);
}

// Hands out both versions as oids, with no lookup and no level check, so an absent version is left
// for the caller to find. On success the caller owns *decoded and has to free it.
tbs_status_t oplog_get_checkin(vobh_t vobh, tbs_oid_t *ckout_ver_oid, tbs_oid_t *ver_oid,
                               tbs_fstat_db_t *ver_fstat, uint32_t *ver_num,
                               const vob_oplog_ent_t *entry, vob_oplog_data_t *payload,
                               vob_oplog_data_t **decoded) {
  static constexpr const char kName[] = "oplog_get_checkin";
  vob::trace_called(kOplogStoreFacility, kName);
  // Cleared ahead of the other checks, so after any failure a non-null `decoded` holds null and
  // there is nothing to free.
  if (decoded != nullptr) *decoded = nullptr;
  if (!get_inputs(entry, payload) || ckout_ver_oid == nullptr || ver_oid == nullptr ||
      ver_fstat == nullptr || ver_num == nullptr || decoded == nullptr)
    return oplog_store_invalid(kName, __LINE__);
  (void)vobh;
  Decoded d;
  tbs_status_t st = d.decode(kName, entry, payload, __LINE__);
  if (st != 0) return st;
  // The outputs can be written inside the cases because nothing after the choice of kind can fail.
  switch (payload->op) {
    case kCheckinV6: {
      const vob_oplog_checkin_v6_t &r = payload->u.checkin_v6;
      *ckout_ver_oid = r.ckout_ver_oid;
      *ver_oid = r.ver_oid;
      *ver_fstat = to_db(r.ver_fstat);
      *ver_num = r.ver_num;
      break;
    }
    case kCheckin: {
      const vob_oplog_checkin_t &r = payload->u.checkin;
      *ckout_ver_oid = r.ckout_ver_oid;
      *ver_oid = r.ver_oid;
      *ver_fstat = r.ver_fstat;
      *ver_num = r.ver_num;
      break;
    }
    default:
      return vob::logw::unexpected(kOplogStoreModule, __LINE__);
  }
  *decoded = d.release();
  return 0;
}

// The names and directory oids are parallel arrays of `count` entries: names[i] belongs with
// nsdir_elem_oids[i]. With a count of 0 both may be null.
tbs_status_t oplog_store_checkin_do(vobh_t vobh, const tbs_oid_t *ver_oid, uint32_t ver_num,
                                    const tbs_fstat_db_t *ver_fstat,
                                    const tbs_oid_t *ckout_ver_oid, int32_t count,
                                    const char *const *names, const tbs_oid_t *nsdir_elem_oids,
                                    size_t *length, char **bytes, vob_oplog_data_t *payload,
                                    XDR **encoded) {
  static constexpr const char kName[] = "oplog_store_checkin_do";
  vob::trace_called(kOplogStoreFacility, kName);
  if (!store_outputs(length, bytes, payload, encoded) || ver_oid == nullptr ||
      ver_fstat == nullptr || ckout_ver_oid == nullptr || count < 0 ||
      (count > 0 && (names == nullptr || nsdir_elem_oids == nullptr)))
    return oplog_store_invalid(kName, __LINE__);
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(vobh, &level);
  if (st != 0) return st;
  // The payload only lends the caller's arrays to the encoder.
  tbs_oid_t *elems = count > 0 ? const_cast<tbs_oid_t *>(nsdir_elem_oids) : nullptr;
  // The casts only fit the record's member types. The arrays stay the caller's and have to remain
  // valid until the encoding is done.
  char **texts = count > 0 ? const_cast<char **>(names) : nullptr;
  if (level >= 5) {
    payload->op = kCheckinDo;
    payload->u.checkin_do = {*ver_oid, ver_num, *ver_fstat, *ckout_ver_oid, count, elems, texts};
  } else {
    payload->op = kCheckinDoV6;
    vob_oplog_checkin_do_v6_t &p = payload->u.checkin_do_v6;
    p.ver_oid = *ver_oid;
    p.ver_num = ver_num;
    p.ckout_ver_oid = *ckout_ver_oid;
    p.count = count;
    p.nsdir_elem_oid = elems;
    p.name_p = texts;
    if ((st = to_numeric(ver_fstat, &p.ver_fstat)) != 0) return st;
  }
  return encode(payload, length, bytes, encoded);
}

// On success the caller owns two things: *decoded, which *names points into, and *nsdir_elems, an
// array allocated apart from it. The names must therefore not be used once *decoded is freed.
tbs_status_t oplog_get_checkin_do(vobh_t vobh, tbs_oid_t *ckout_ver_oid, tbs_oid_t *ver_oid,
                                  tbs_fstat_db_t *ver_fstat, uint32_t *ver_num, int32_t *count,
                                  char ***names, tbs_dbid_t **nsdir_elems,
                                  const vob_oplog_ent_t *entry, vob_oplog_data_t *payload,
                                  vob_oplog_data_t **decoded) {
  static constexpr const char kName[] = "oplog_get_checkin_do";
  vob::trace_called(kOplogStoreFacility, kName);
  if (decoded != nullptr) *decoded = nullptr;
  if (!get_inputs(entry, payload) || ckout_ver_oid == nullptr || ver_oid == nullptr ||
      ver_fstat == nullptr || ver_num == nullptr || count == nullptr || names == nullptr ||
      nsdir_elems == nullptr || decoded == nullptr)
    return oplog_store_invalid(kName, __LINE__);
  Decoded d;
  tbs_status_t st = d.decode(kName, entry, payload, __LINE__);
  if (st != 0) return st;
  // Gathered in locals because the directory lookups below can still fail, and the outputs must
  // not change before they are through.
  tbs_oid_t ckout{}, ver{};
  tbs_fstat_db_t fstat{};
  uint32_t num = 0;
  int32_t n = 0;
  const tbs_oid_t *elem_oids = nullptr;
  char **texts = nullptr;
  switch (payload->op) {
    case kCheckinDoV6: {
      const vob_oplog_checkin_do_v6_t &r = payload->u.checkin_do_v6;
      ckout = r.ckout_ver_oid;
      ver = r.ver_oid;
      fstat = to_db(r.ver_fstat);
      num = r.ver_num;
      n = r.count;
      elem_oids = r.nsdir_elem_oid;
      texts = r.name_p;
      break;
    }
    case kCheckinDo: {
      const vob_oplog_checkin_do_t &r = payload->u.checkin_do;
      ckout = r.ckout_ver_oid;
      ver = r.ver_oid;
      fstat = r.ver_fstat;
      num = r.ver_num;
      n = r.count;
      elem_oids = r.nsdir_elem_oid;
      texts = r.name_p;
      break;
    }
    default:
      return vob::logw::unexpected(kOplogStoreModule, __LINE__);
  }
  // The decoder holds the count to the lists' lengths and refuses a negative one.
  tbs_dbid_t *elems = nullptr;
  // With no names the array stays null, so a null *nsdir_elems goes with a count of 0 and does not
  // mean a failure.
  if (n > 0) {
    elems = static_cast<tbs_dbid_t *>(stg_malloc(sizeof(tbs_dbid_t) * size_t(n)));
    if (elems == nullptr) return TBS_ST_ENOMEM;
    for (int32_t i = 0; i < n; ++i) {
      // Keeps the index of the oid, so elems[i] still matches texts[i]; a null oid gives dbid 0 in
      // its slot. On a failure only the array is freed here, as the decoded payload goes with `d`.
      if ((st = dbid_of(vobh, elem_oids[i], &elems[i])) != 0) {
        stg_free(elems);
        return st;
      }
    }
  }
  *ckout_ver_oid = ckout;
  *ver_oid = ver;
  *ver_fstat = fstat;
  *ver_num = num;
  *count = n;
  *names = texts;
  *nsdir_elems = elems;
  *decoded = d.release();
  return 0;
}

// --- Configuration records of a replayed checkin ---

tbs_status_t oplog_store_cr(const vob_oplog_cr_t *part, vobh_t vobh, vob_cr_h_t *cr,
                            int32_t *counter) {
  vob::trace_called(kOplogStoreFacility, "oplog_store_cr");
  // The top record counts as depth 1, so a chain of exactly VOB_OPLOG_CR_DEPTH_MAX records is
  // stored and one more is refused.
  return store_cr(part, vobh, cr, counter, 1);
}

tbs_status_t oplog_store_sub_cr(vobh_t vobh, const vob_oplog_cr_t *part, vob_cr_h_t *handles,
                                int32_t *counter) {
  vob::trace_called(kOplogStoreFacility, "oplog_store_sub_cr");
  // Starts at the depth of the parent, so the children are at 2, as they would be under
  // oplog_store_cr. The parent itself is neither stored nor counted.
  return store_sub_cr(vobh, part, handles, counter, 1);
}

// Stores a single record whose sub-records are already stored. A part with derived objects is
// looked up before anything is created, so replaying the same checkin again finds the record
// instead of building a second one.
tbs_status_t oplog_store_one_cr(vobh_t vobh, const vob_oplog_cr_t *part,
                                const vob_cr_h_t *subs, vob_cr_h_t *cr) {
  static constexpr const char kName[] = "oplog_store_one_cr";
  vob::trace_called(kOplogStoreFacility, kName);
  if (cr != nullptr) *cr = 0;
  if (part == nullptr || cr == nullptr || part->do_count < 0 || part->subcr_count < 0 ||
      part->hash_count < 0 || (part->subcr_count > 0 && subs == nullptr) ||
      (part->do_count > 0 && part->do_oids == nullptr) ||
      (part->hash_count > 0 && part->hashes == nullptr))
    return oplog_store_invalid(kName, __LINE__);
  if (part->do_count > 0) {
    vob_cr_h_t have = 0;
    // Only the first derived object is asked about; it stands for the whole record.
    tbs_status_t st = record_of(vobh, part->do_oids[0], &have);
    // Not found leads on to the creation; any other failure ends the call, since creating after a
    // failed lookup could duplicate the record.
    if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
    if (st == 0) {
      // A record already built here: a VOB-resident one stays as it is; one whose data a
      // view holds takes the data the entry carries.
      tbs_dbid_t view = 0;
      // Not found and a view dbid of 0 are both taken to mean that no view holds the data, and
      // then the record is left unchanged.
      st = cr_get_view(vobh, have, &view);
      if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
      if (st == 0 && view != 0 &&
          (st = cr_set_data(vobh, have, nullptr, nullptr, nullptr, part->cr)) != 0)
        return st;
      *cr = have;
      // Returns 0 and not `st`, which may still hold the not-found answer of the view lookup. The
      // sub-record handles are not used on this path.
      return 0;
    }
  }
  // Reached when the first derived object has no record here, or when the part names none and so
  // offers nothing to look up.
  return cr_create(vobh, nullptr, nullptr, nullptr, part->cr, part->do_oids, part->do_count, subs,
                   part->subcr_count, part->count1, part->count2, part->hashes,
                   part->hash_count, cr);
}

// Commits the work so far in the middle of a long store and puts the caller's transaction nest
// back at the same depth, so the ends the caller still has to make keep matching. Whatever was
// pending when it is called can no longer be undone by the caller. Outside a write transaction it
// does nothing.
tbs_status_t oplog_flush_trans(vobh_t vobh) {
  vob::trace_called(kOplogStoreFacility, "oplog_flush_trans");
  if (map_db_is_write_trans(vobh) == 0) return 0;
  int32_t levels = 0;
  // Ends one level per round and counts it, fetching the handle anew each time. With three nested
  // transactions it makes three ends, the last of which closes the nest, and `levels` is 3.
  while (map_db_trans_in_progress(vobh) != 0) {
    db_db_h_t dbh = nullptr;
    tbs_status_t st = map_get_dbh(vobh, 0, 1, &dbh);
    if (st != 0) return st;
    if ((st = map_db_end_trans(vobh, &dbh)) != 0) return st;
    ++levels;
  }
  // Opens as many levels as were ended, each with write intent whatever its intent was before. If
  // a start fails, the nest is shallower than the caller left it, so the caller must not count on
  // its old depth after an error.
  for (int32_t i = 0; i < levels; ++i) {
    db_db_h_t dbh = nullptr;
    const tbs_status_t st = map_db_start_trans(vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh);
    if (st != 0) return st;
  }
  return 0;
}

}  // extern "C"
