// Domain writes: creation (its id refused when another domain holds it), the change of a
// domain's id and its removal, each a logged write.
#include <cstring>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "domain_priv.h"
#include "named_w.h"
#include "vob/access/acc.h"
#include "vob/access/domain.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_modes.h"

namespace {

using vob::domain::kDomain;
using vob::domain::kMtypeDomain;
using vob::logw::Frame;
using vob::named::Origin;

constexpr const char kDomainWModule[] = "domain_w";
constexpr int32_t kOpMkdomain = 64;
constexpr int32_t kOpModdomain = 67;
constexpr int32_t kOpRmdomain = 82;
constexpr vob_evkind_t kDomainWEvModify = 6;
constexpr int kDomainWCommentPrepend = 2;

// The table itself has internal linkage in domain.cpp, so the writes reach it through its exported
// accessor.
const imsg_msg_table_t *domain_w_table() { return _domain_vob_msg_table_adr(); }

// Stores `id` as the domain's (the client's stub takes a non-const text).
tbs_status_t store_id(Frame &f, tbs_dbid_t domain, const char *id) {
  char *text = const_cast<char *>(id);
  return f.check_db(db_domain_set_info(f.dbh(), uint32_t(domain), &text), __LINE__);
}

// The description that vob::named::create works from, built once on the first call. Its hooks
// unpack a logged creation into an Origin, refuse an id already held, store the id on the new
// object and fill the log payload. The domain id travels in the Origin's `extra` field.
const vob::named::CreateKind &domain_w_create_kind() {
  static const vob::named::CreateKind kind{
      kDomain.subsystem,
      "domain_create",
      kDomainWModule,
      kMtypeDomain,
      true,
      kOpMkdomain,
      {152, 2, "v4 domain create"},
      {100, 0, nullptr},
      [](const vob_oplog_data_t &p, Origin &o) {
        // Op 152 has its own payload layout, and whatever else arrives is read as mkdomain_v3.
        // That fits the two ops listed above, 152 and 100; a third one would need its own branch.
        if (p.op == 152) {
          o.oid = p.u.mkdomain.domain_oid;
          o.name = p.u.mkdomain.name_p;
          o.extra = p.u.mkdomain.domain_id_p;
          o.fstat = p.u.mkdomain.obj_fstat;
        } else {
          o.oid = p.u.mkdomain_v3.domain_oid;
          o.name = p.u.mkdomain_v3.name_p;
          o.extra = p.u.mkdomain_v3.domain_id_p;
          // The v3 payload carries the plain stat form, so it is converted and later steps see the
          // database form in both cases.
          tbs_fstat_cvt_to_db(&p.u.mkdomain_v3.obj_fstat, 1, &o.fstat);
        }
      },
      // A received creation whose id is held here fails like a new one.
      [](Frame &f, const Origin &o) { return domain_check_data(f.vobh(), o.extra); },
      [](Frame &f, const Origin &o, tbs_dbid_t made) { return store_id(f, made, o.extra); },
      [](vob_oplog_data_t &d, bool current, const Origin &o, const tbs_fstat_db_t &db,
         const tbs_fstat_t &plain) {
        // This mirrors the unpacking hook, so a field added to one layout must be handled in both.
        // The payload borrows the name and id pointers without copying, and they must outlive its
        // use.
        if (current) {
          d.u.mkdomain.domain_oid = o.oid;
          d.u.mkdomain.name_p = const_cast<char *>(o.name);
          d.u.mkdomain.domain_id_p = const_cast<char *>(o.extra);
          d.u.mkdomain.obj_fstat = db;
        } else {
          d.u.mkdomain_v3.domain_oid = o.oid;
          d.u.mkdomain_v3.name_p = const_cast<char *>(o.name);
          d.u.mkdomain_v3.domain_id_p = const_cast<char *>(o.extra);
          d.u.mkdomain_v3.obj_fstat = plain;
        }
      }};
  return kind;
}

// The counterpart for vob::named::remove. The two message indexes refer to the table passed just
// before them, and the two hooks read and write the domain's oid in the rmdomain payload.
const vob::named::DeleteKind &domain_w_delete_kind() {
  static const vob::named::DeleteKind kind{
      kDomain.subsystem,
      "domain_delete",
      kDomainWModule,
      kOpRmdomain,
      125,
      domain_w_table(),
      vob::domain::kMsgDestroyed,
      vob::domain::kMsgNotAvailable,
      [](const vob_oplog_data_t &p) { return p.u.rmdomain.domain_oid; },
      [](vob_oplog_data_t &d, const tbs_oid_t &oid) { d.u.rmdomain.domain_oid = oid; }};
  return kind;
}

}  // namespace

extern "C" {

tbs_status_t domain_create(vobh_t v, const char *name, const char *id,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                           tbs_dbid_t *domain) {
  return vob::named::create(v, domain_w_create_kind(), name, id, event, entry, domain);
}

// A null `entry` means a new change described by the arguments; otherwise a logged change is
// replayed, and the entry's domain, id and event replace the arguments. Both ways then share the
// same checks, store and event, and differ again only in how they are logged.
tbs_status_t domain_update(vobh_t v, tbs_dbid_t domain, const char *id,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static const char kName[] = "domain_update";
  vob::trace_called(kDomain.subsystem, kName);
  // The arguments are tested only for a new change, because a replay overwrites them; a replayed
  // id gets its own null test further down.
  if (entry == nullptr && (v == nullptr || domain == 0 || id == nullptr || id[0] == '\0'))
    return vob::logw::invalid(kName, kDomainWModule, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kDomainWModule)) return TBS_ST_ERROR;
  Frame f(v, kDomain.subsystem, kName, kDomainWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const char *comment = "";
  char changed[128] = "";
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{101, 0, nullptr}};
    // Op 101 is the only one accepted for replay, and it is the op that the logging step below
    // writes for a new change.
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.moddomain.domain_oid, &domain, __LINE__)) != 0) return st;
    id = f.payload().u.moddomain.domain_id_p;
    event = f.event();
    if (id == nullptr)
      return f.failed(vob::logw::invalid(kName, kDomainWModule, __LINE__), __LINE__);
  } else if (imsg_snprintf(changed, sizeof changed, domain_w_table(), vob::domain::kMsgChanged) >=
             0) {
    // Only a new change gets this text as its comment; in a replay, or when formatting fails, the
    // comment stays empty.
    comment = changed;
  }
  // The id check has to come before store_id: once the id is stored, the lookup would find it on
  // this very domain and refuse the change.
  if ((st = f.check(vob::domain::check_is_domain(v, domain, kName, __LINE__), __LINE__)) != 0 ||
      (st = f.check(acc_check_simple_modify(kOpModdomain, v, domain, 0), __LINE__)) != 0 ||
      (st = f.check(domain_check_data(v, id), __LINE__)) != 0)
    return st;
  // The current record must be readable before it is replaced.
  char *held = nullptr;
  if ((st = f.check_db(db_domain_get_info(f.dbh(), uint32_t(domain), &held), __LINE__)) != 0)
    return st;
  // The result is kept and tested only after the old text is freed, so a failed store does not
  // leak it.
  st = store_id(f, domain, id);
  (void)db_domain_free_info(f.dbh(), &held);
  if (st != 0) return st;
  tbs_dbid_t modified = 0;
  // `modified` receives a dbid that both logging branches below need, so the event must be added
  // before the change is logged.
  if ((st = f.check(obj_add_event_com(v, domain, kDomainWEvModify, kOpModdomain, 0, event, comment,
                                      kDomainWCommentPrepend, &modified),
                    __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  // In a VOB that is not replicated nothing is logged, and the change ends with its event.
  if (replicated != 0) {
    if (entry != nullptr) {
      // A replay passes no payload of its own, while a new change builds one from the domain's oid
      // and id.
      st = f.log(nullptr, modified, __LINE__);
    } else {
      vob_oplog_data_t d{};
      d.op = 101;
      if ((st = f.oid_of(domain, &d.u.moddomain.domain_oid, __LINE__)) != 0) return st;
      d.u.moddomain.domain_id_p = const_cast<char *>(id);
      st = f.append(&d, modified, __LINE__);
    }
    if (st != 0) return st;
  }
  return f.end(__LINE__);
}

tbs_status_t domain_delete(vobh_t v, tbs_dbid_t domain, const vob_event_info_t *event,
                           const vob_oplog_ent_t *entry) {
  return vob::named::remove(v, domain_w_delete_kind(), domain, event, entry);
}

}  // extern "C"
