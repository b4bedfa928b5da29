// The stand-in's domain ids: 269 stores the id of a domain object, 270 reads it (an object
// that is no domain, or unknown, is 8; a domain without a stored id reads as the empty text).
// Writes journal (model_txn.h) and the rows enter the digest.
#include <string>

#include "testbed/vobdb/model_txn.h"
#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

constexpr vob_mtype_t kMtypeDomain = 34;

bool is_domain(const vobdb::Vob &vob, db_dbid_t dbid) {
  const vobdb::Object *o = vob.find(dbid);
  return o != nullptr && o->mtype == kMtypeDomain;
}

[[maybe_unused]] const bool kDomainDigestRows = [] {
  vobdb::add_digest_rows("domain", [](const vobdb::Vob &vob, vobdb::DigestWriter &w) {
    for (const auto &[dbid, id] : vob.domain_ids) w.row("domain", std::to_string(dbid) + ":" + id);
  });
  return true;
}();

}  // namespace

void Vobdb::add_domain() {
  handle<269>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob == nullptr ? 2 : 8;
    if (vob == nullptr || !is_domain(*vob, over.domain) || over.info == nullptr ||
        *over.info == nullptr)
      return;
    if ((back.status = vob->write_check()) != 0) return;
    vob->journal_row(vob->domain_ids, over.domain);
    vob->domain_ids[over.domain] = *over.info;
    back.status = 0;
  });
  handle<270>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    back.status = vob == nullptr ? 2 : 8;
    if (vob == nullptr || !is_domain(*vob, over.domain)) return;
    const auto it = vob->domain_ids.find(over.domain);
    back.info = arena.make(arena.text(it != vob->domain_ids.end() ? it->second : ""));
    back.status = 0;
  });
}

}  // namespace testbed
