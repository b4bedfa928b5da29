// Test support of the tests that keep configuration records in the database stand-in: a
// record stored in a VOB as the VOB keeps it, with the derived object it made.
#ifndef QL_TESTS_CM_CR_VOB_FIXTURE_H
#define QL_TESTS_CM_CR_VOB_FIXTURE_H

#include "tbs/tbs_cr.h"
#include "testbed/vobdb/fixture.h"

namespace crtest {

// Keeps `cr` in `vob` as record `crh` with its data, and a derived object of `made` (meta-type
// 9) built by it.  False when the record cannot be compressed.  The caller holds the lock.
inline bool keep_in_vob(vobdb::Vob &vob, tbs_cr_t *cr, const tbs_oid_t &made, db_dbid_t crh) {
  tbs_cr_compressed_t *c = nullptr;
  if (tbs_cr_to_compressed(cr, &c) != 0) return false;
  vobdb::Vob::CrRecord rec;
  rec.has_data = true;
  rec.fmt_version = TBS_CR_COMPRESSED_CURR_FORMAT;
  rec.data.assign(c->bytes, c->length);
  rec.oids = {made};
  tbs_cr_free_compressed_stg(&c);
  vob.cr_records[crh] = rec;
  vobdb::Fixture f(vob);
  vobdb::Object obj;
  obj.mtype = 9;
  obj.oid = made;
  vobdb::Vob::DoRecord d;
  d.record = crh;
  vob.do_records[f.object(obj)] = d;
  return true;
}

}  // namespace crtest

#endif
