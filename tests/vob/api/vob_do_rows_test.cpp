// The derived-object and configuration-record entries against hostA's database stand-in: each
// reaches its operation with the caller's arguments and leaves no transaction open.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "ks/pfm.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/api/vob_cr.h"
#include "vob/api/vob_do.h"
#include "vob/api/vob_ob.h"
#include "vob/session/map_db.h"
#include "vob/object/ob_d.h"
#include "vob/version/do.h"
#include "vob_fixture.h"

namespace {
namespace vob_do_rows_test {

using vobtest::Servers;

constexpr vob_mtype_t kDo = 9;
constexpr vob_mtype_t kDirElem = 2;
// The record's key in the model and the handle the entries return are the same number, so the
// checks below compare handles with kCr directly.
constexpr db_dbid_t kCr = 7100;

class VobDoRows : public vobtest::VobTest {};

// Rows with distinctive values go straight into the model, and each entry is then asked for them
// through a registered handle, so a swapped or dropped argument shows up as a wrong value.
TEST_F(VobDoRows, EntriesReachTheirOperations) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_oid_t oid = vobtest::oid(5);
    db_dbid_t d = 0, dir = 0;
    {
      // The guard ends with this block. Client calls in these tests are made with no model lock
      // held by the test body.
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
      // This link is what lets the handle lookups by dbid and by oid both answer kCr.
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
    // The expected text comes from the operation itself, so the check holds whatever format the id
    // string has.
    char own[128], entry[128];
    CHILD_CHECK_EQ(do_get_idstr(h, d, sizeof own, own), 0);
    CHILD_CHECK_EQ(vob_do_get_idstr(h, d, sizeof entry, entry), 0);
    CHILD_CHECK_EQ(std::string(entry), std::string(own));
    // Two bytes cannot hold the string, and the operation's own status must come back through the
    // entry unchanged.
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
    // Cleared so that the lookup by oid cannot pass on the handle left by the call before it.
    crh = 0;
    CHILD_CHECK_EQ(vob_do_oid_get_crh(h, &oid, &crh), 0);
    CHILD_CHECK_EQ(crh, kCr);

    // Starts at 99 so that the 0 expected below proves the entry wrote the output.
    tbs_dbid_t view = 99;
    tbs_cr_compressed_t *data = nullptr;
    CHILD_CHECK_EQ(vob_do_oid_get_cr(h, &oid, &view, &data), 0);
    CHILD_CHECK_EQ(view, 0u);
    // The data is counted, so the string is built from its length and does not rely on a
    // terminator.
    CHILD_CHECK(data != nullptr && std::string(data->bytes, data->length) == "packed");
    CHILD_CHECK_EQ(vob_cr_free_cr(h, data), 0);

    tbs_oid_t *oids = nullptr;
    int32_t count = 0, hash_count = 0;
    uint32_t v1 = 0;
    tbs_cr_dep_hash_t *hashes = nullptr;
    // Null stands for each list or value the caller does not want. The lists that are asked for
    // belong to the caller afterwards and go back through vob_cr_free_cr_info with their counts.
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
    // Nothing was put into the directory, so the search ends at once: finding nothing is status 0
    // with a dbid of 0 and no cursor left to close, not an error.
    CHILD_CHECK_EQ(vob_do_next_named_hash_do(h, dir, "a.o", 1, 2, want, 1, &cursor, &dobj), 0);
    CHILD_CHECK_EQ(dobj, 0u);
    CHILD_CHECK(cursor == nullptr);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}


// The collapse works in place and reports the new length twice, as its return value and through
// the count. For {5, 7, 5, 9, 7} the count goes from 5 to 3 and the first three slots hold 5, 7,
// 9.
TEST(VobCrCollapse, LaterRepetitionsGoAndFirstOccurrencesKeepTheirOrder) {
  struct Case {
    std::vector<vob_cr_h_t> in, out;
  } cases[] = {
      {{5, 7, 5, 9, 7}, {5, 7, 9}},
      {{4, 4, 4}, {4}},
      {{}, {}},
  };
  for (Case &c : cases) {
    // In the empty case the count is 0 and data() may be null, so the function must accept that
    // pair.
    int32_t count = int32_t(c.in.size());
    EXPECT_EQ(vob_cr_collapse_sub_cr_array(&count, c.in.data()), tbs_status_t(c.out.size()));
    ASSERT_EQ(count, int32_t(c.out.size()));
    // The vector keeps its old size, so only the first `count` elements are compared; what lies
    // behind them is left open.
    EXPECT_EQ(std::vector<vob_cr_h_t>(c.in.begin(), c.in.begin() + count), c.out);
  }
}

class VobDoWrites : public objtest::ObjTest {
 protected:
  // Plants a derived object with an empty record row and returns its dbid. It takes the model lock
  // itself, so call it with no guard held.
  static db_dbid_t dobj(Servers &s, const tbs_oid_t &oid) {
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    vobdb::Object o;
    o.mtype = kDo;
    o.oid = oid;
    const db_dbid_t d = f.object(o);
    s.vob->do_records[d] = vobdb::Vob::DoRecord{};
    return d;
  }
  // Runs `call` under a frame of the caller's; the status a fault brought, else 0.
  template <class Call>
  static int caught(Call &&call) {
    cl_rec_t rec{};
    // Answering recover stops the fault at this frame and turns its status into the return value;
    // without an outer frame the fault would end the child process.
    return ks::pfm_protect(rec, 0, std::forward<Call>(call),
                           [](int) { return ks::pfm_then::recover; });
  }
};

// The deletion is the plain one: refused while the caller holds a transaction, and outside
// one it takes the views' counts with the object.
TEST_F(VobDoWrites, TheDeletionIsNotNestedAndTakesTheCounts) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_oid_t oid = vobtest::oid(0x21);
    const db_dbid_t d = dobj(s, oid);
    tbs_uuid_t view = vobtest::uuid(9);
    {
      auto g = s.db.lock();
      // A count of 2 shows that the deletion does not wait for the views' counts to reach zero.
      s.vob->link_counts[vobdb::Vob::link_key(oid, view)] = 2;
    }
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(vob_ob_start_trans(h, 1), 0);
    CHILD_CHECK_EQ(vob_do_delete(h, d), TBS_ST_ERROR);
    // The refusal leaves the caller's transaction to be ended normally here. The same deletion is
    // repeated after it, so the open transaction is the only thing that changed between the two
    // answers.
    CHILD_CHECK_EQ(vob_ob_end_trans(h), 0);
    {
      auto g = s.db.lock();
      CHILD_CHECK(s.vob->find(d) != nullptr);
    }
    CHILD_CHECK_EQ(vob_do_delete(h, d), 0);
    auto g = s.db.lock();
    CHILD_CHECK(s.vob->find(d) == nullptr);
    CHILD_CHECK_EQ(s.vob->link_counts.count(vobdb::Vob::link_key(oid, view)), 0u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
}

// Stranded records of every view go, whatever view made them.
TEST_F(VobDoWrites, StrandedRecordsOfEveryViewAreDeleted) {
  const auto r = with_vob([&](Servers &s) {
    {
      auto g = s.db.lock();
      // 7201 and 7202 have empty lists and must go, which gives the count of 2. 7203 lists 4242
      // and must stay, although this test makes no object with that dbid.
      s.vob->cr_records[7201] = vobdb::Vob::CrRecord(0, {});
      s.vob->cr_records[7202] = vobdb::Vob::CrRecord(0, {});
      s.vob->cr_records[7203] = vobdb::Vob::CrRecord(0, {4242});
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    int32_t count = -1;
    CHILD_CHECK_EQ(vob_cr_delete_stranded_crs(h, 0, &count), 0);
    CHILD_CHECK_EQ(count, 2);
    auto g = s.db.lock();
    CHILD_CHECK_EQ(s.vob->cr_records.size(), 1u);
    CHILD_CHECK_EQ(s.vob->cr_records.count(7203), 1u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
}

// A fault inside the listing aborts what it left open; the entry's name is traced after the
// listing call's own trace.
TEST_F(VobDoWrites, TheLinkCountListingIsFramedAndTracedAfterTheCall) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_oid_t oid = vobtest::oid(0x22);
    const tbs_uuid_t view = vobtest::uuid(8);
    {
      auto g = s.db.lock();
      s.vob->link_counts[vobdb::Vob::link_key(oid, view)] = 3;
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Turns SIGINT into a fault that the frames can catch, in place of the signal's default of
    // killing the process. It has to be installed before the interrupt is armed.
    pfm_signal(SIGINT, [](int) { pfm_raise(PFM_STATUS_INTERRUPT); });
    ob_cursor_t *cursor = nullptr;
    tbs_oid_t dos[4];
    int32_t counts[4], count = 0;
    s.db.interrupt_on(205, 1);
    CHILD_CHECK_EQ(caught([&] {
                     (void)vob_do_lc_next_view_link_counts(h, &view, &cursor, 4, dos, counts,
                                                           &count);
                   }),
                   PFM_STATUS_INTERRUPT);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    // The fault may come before or after a cursor was handed out, so it is closed only if there is
    // one.
    if (cursor != nullptr) CHILD_CHECK_EQ(vob_ob_cursor_close(h, &cursor), 0);
    // Tracing is switched on only after the interrupted call, and the new settings take effect
    // through imsg_reset_verbosity, so the trace covers the successful listing alone.
    setenv("TRACE_VERBOSITY", "3", 1);
    setenv("TRACE_SUBSYS", "*", 1);
    imsg_reset_verbosity();
    // Marks where the traced listing starts in the child's stderr; the parent cuts off everything
    // before it.
    fprintf(stderr, "LISTING\n");
    CHILD_CHECK_EQ(vob_do_lc_next_view_link_counts(h, &view, &cursor, 4, dos, counts, &count), 0);
    CHILD_CHECK_EQ(count, 1);
    CHILD_CHECK(std::memcmp(&dos[0], &oid, sizeof oid) == 0);
    CHILD_CHECK_EQ(counts[0], 3);
    if (cursor != nullptr) CHILD_CHECK_EQ(vob_ob_cursor_close(h, &cursor), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  // The status is asserted first because substr throws when the marker is missing and find returns
  // npos.
  const std::string listing = r.err.substr(r.err.find("LISTING\n"));
  const size_t entry = listing.find("vob_do_lc_next_view_link_counts called");
  // The leading ": " is needed: the entry's name ends in the operation's name, so without it this
  // search could match inside the entry's own trace line and the order check would compare the
  // wrong positions.
  const size_t op = listing.find(": do_lc_next_view_link_counts called");
  ASSERT_NE(entry, std::string::npos) << listing;
  ASSERT_NE(op, std::string::npos) << listing;
  EXPECT_LT(op, entry) << listing;
  // Searching from one past the first match proves that the entry traces its name once.
  EXPECT_EQ(listing.find("vob_do_lc_next_view_link_counts called", entry + 1), std::string::npos);
}

class VobCrCopy : public vobtest::VobTest {};

// The copy runs over both handles: the record reaches the target, and a fault while the
// target's write is open aborts both before it goes on.
TEST_F(VobCrCopy, TheRecordReachesTheTargetAndAFaultAbortsBothHandles) {
  const auto r = with_vob([&](Servers &s) {
    vobdb::Vob *target = nullptr;
    tbs_oid_t target_oid{};
    {
      auto g = s.db.lock();
      vobdb::Vob::CrRecord c;
      c.has_data = true;
      c.fmt_version = 6;
      c.data = "packed";
      c.oids = {vobtest::oid(0x31)};
      s.vob->cr_records[kCr] = c;
      // The target is a second VOB in the same database model. Its pointer is kept to inspect the
      // rows directly, and its oid is needed to register the second handle.
      target = &s.db.model().add_vob("/vobs/b.vbs\\db");
      target_oid = target->find(target->vob_object())->oid;
    }
    vobh_t a = register_a(s);
    CHILD_CHECK(a != nullptr);
    const tbs_uuid_t rb = vobtest::uuid(2);
    vobh_t b = nullptr;
    CHILD_CHECK_EQ(map_long_register_replica(&rb, &target_oid, nullptr, "\\\\hostA\\vobs\\b.vbs",
                                             "hostA", "/vobs/b.vbs", 1, 1, &b),
                   0);
    pfm_signal(SIGINT, [](int) { pfm_raise(PFM_STATUS_INTERRUPT); });
    vob_cr_h_t copied = 0;
    // Armed after both registrations, so that the interrupt falls in the copy and not in the
    // setup.
    s.db.interrupt_on(209, 1);
    cl_rec_t rec{};
    CHILD_CHECK_EQ(ks::pfm_protect(
                       rec, 0, [&] { (void)vob_cr_copy_cr(a, kCr, b, &copied); },
                       [](int) { return ks::pfm_then::recover; }),
                   PFM_STATUS_INTERRUPT);
    CHILD_CHECK_EQ(map_db_trans_in_progress(a), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(b), 0);
    {
      auto g = s.db.lock();
      // The abort must also undo the target's write; closed transactions alone would not show that
      // no partial record stayed behind.
      CHILD_CHECK(target->cr_records.empty());
    }
    // The same call on the same handles now succeeds, so the abort left both usable.
    CHILD_CHECK_EQ(vob_cr_copy_cr(a, kCr, b, &copied), 0);
    CHILD_CHECK(copied != 0);
    auto g = s.db.lock();
    // The record is looked up under the handle the copy returned, since the target need not reuse
    // the source's number.
    CHILD_CHECK_EQ(target->cr_records.count(copied), 1u);
    CHILD_CHECK_EQ(target->cr_records.at(copied).data, "packed");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace vob_do_rows_test
}  // namespace
