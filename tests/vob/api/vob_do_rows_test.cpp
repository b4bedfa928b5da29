// The derived-object and configuration-record entries against hostA's database stand-in: each
// reaches its operation with the caller's arguments and leaves no transaction open.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testbed/vobdb/fixture.h"
#include "vob/api/vob_cr.h"
#include "vob/api/vob_do.h"
#include "vob/session/map_db.h"
#include "vob/object/ob_d.h"
#include "vob/version/do.h"
#include "vob_fixture.h"

namespace {
namespace vob_do_rows_test {

using vobtest::Servers;

constexpr vob_mtype_t kDo = 9;
constexpr vob_mtype_t kDirElem = 2;
constexpr db_dbid_t kCr = 7100;

class VobDoRows : public vobtest::VobTest {};

TEST_F(VobDoRows, EntriesReachTheirOperations) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_oid_t oid = vobtest::oid(5);
    db_dbid_t d = 0, dir = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      vobdb::Object o;
      o.mtype = kDo;
      o.oid = oid;
      o.fstat.mtime.tv_sec = 86400 * 400;
      d = f.object(o);
      vobdb::Object de;
      de.mtype = kDirElem;
      dir = f.object(de);
      vobdb::Vob::DoRecord rec;
      rec.record = kCr;
      s.vob->do_records[d] = rec;
      vobdb::Vob::CrRecord c;
      c.has_data = true;
      c.fmt_version = 1;
      c.data = "packed";
      c.oids = {oid};
      c.value1 = 3;
      c.hashes = {{1, 2}};
      s.vob->cr_records[kCr] = c;
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    char own[128], entry[128];
    CHILD_CHECK_EQ(do_get_idstr(h, d, sizeof own, own), 0);
    CHILD_CHECK_EQ(vob_do_get_idstr(h, d, sizeof entry, entry), 0);
    CHILD_CHECK_EQ(std::string(entry), std::string(own));
    CHILD_CHECK_EQ(vob_do_get_idstr(h, d, 2, entry), TBS_ST_ENAMETOOLONG);

    tbs_oid_t got{};
    vob_cr_h_t crh = 0;
    int has_data = -1, in_use = -1;
    tbs_dbid_t pool = 9;
    CHILD_CHECK_EQ(vob_do_get_info(h, d, STG_AREA_HEAP, nullptr, nullptr, nullptr, &got, &crh,
                                   &has_data, &in_use, &pool),
                   0);
    CHILD_CHECK(std::memcmp(&got, &oid, sizeof oid) == 0);
    CHILD_CHECK_EQ(crh, kCr);
    crh = 0;
    CHILD_CHECK_EQ(vob_do_oid_get_crh(h, &oid, &crh), 0);
    CHILD_CHECK_EQ(crh, kCr);

    tbs_dbid_t view = 99;
    tbs_cr_compressed_t *data = nullptr;
    CHILD_CHECK_EQ(vob_do_oid_get_cr(h, &oid, &view, &data), 0);
    CHILD_CHECK_EQ(view, 0u);
    CHILD_CHECK(data != nullptr && std::string(data->bytes, data->length) == "packed");
    CHILD_CHECK_EQ(vob_cr_free_cr(h, data), 0);

    tbs_oid_t *oids = nullptr;
    int32_t count = 0, hash_count = 0;
    uint32_t v1 = 0;
    tbs_cr_dep_hash_t *hashes = nullptr;
    CHILD_CHECK_EQ(vob_cr_get_cr_info(h, kCr, nullptr, nullptr, &oids, &count, nullptr, nullptr,
                                      &v1, nullptr, &hashes, &hash_count),
                   0);
    CHILD_CHECK_EQ(count, 1);
    CHILD_CHECK_EQ(v1, 3u);
    CHILD_CHECK_EQ(hash_count, 1);
    CHILD_CHECK_EQ(vob_cr_free_cr_info(h, nullptr, oids, count, nullptr, 0, hashes, hash_count),
                   0);
    // A count without its array is refused by the operation.
    CHILD_CHECK_EQ(vob_cr_free_cr_info(h, nullptr, nullptr, 2, nullptr, 0, nullptr, 0),
                   TBS_ST_ERROR);

    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t dobj = 99;
    const tbs_cr_dep_hash_t want[1] = {{10, 20}};
    CHILD_CHECK_EQ(vob_do_next_named_hash_do(h, dir, "a.o", 1, 2, want, 1, &cursor, &dobj), 0);
    CHILD_CHECK_EQ(dobj, 0u);
    CHILD_CHECK(cursor == nullptr);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace vob_do_rows_test
}  // namespace
