// Configuration records in the VOB against hostA's database stand-in: reads that ask only for
// the parts given, creation of view-resident and VOB-resident records, data replacement and
// the collapse of sub-record lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/view/view_server.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr.h"
#include "vob/session/map_db.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "vob/version/cr.h"
#include "vob/version/ver.h"

namespace {
namespace cr_test {

using ::testing::HasSubstr;
using objtest::Servers;

constexpr db_dbid_t kCr = 7000;

// A check of one case of a table, named by the case.
#define CASE_CHECK(condition, what)                                                 \
  do {                                                                              \
    if (!(condition)) ::qltest::child_check_failed(__FILE__, __LINE__, (what), "true", "false"); \
  } while (0)

// Every byte is set to n, so the same n gives the same oid wherever it is built and two oids can
// be compared with memcmp.
tbs_oid_t oid_n(uint8_t n) {
  tbs_oid_t o{};
  std::memset(&o, n, sizeof o);
  return o;
}

class CrRecords : public objtest::ObjTest {
 protected:
  // A VOB-resident record with two derived objects, three sub-records and two hashes.
  static void seed(Servers &s) {
    // The guard ends when seed returns, before the test makes its first client call. Writing
    // straight into the model keeps the read tests independent of cr_create.
    auto g = s.db.lock();
    vobdb::Vob::CrRecord c;
    c.has_data = true;
    c.fmt_version = 6;
    c.data = "packed";
    c.oids = {oid_n(1), oid_n(2)};
    // The repeated 11 is deliberate: a read must hand back all three entries as stored, so subs[2]
    // is 11 again. Collapsing belongs to the copy path, not to reading.
    c.subs = {11, 12, 11};
    c.value1 = 41;
    c.value2 = 42;
    c.hashes = {{1, 2}, {3, 4}};
    // The view is left at its default, which a read reports as 0, the mark of a record whose data
    // are in the VOB.
    s.vob->cr_records[kCr] = c;
  }
  // Takes the lock itself, so the tests call it outside their own guarded scopes.
  static size_t records(Servers &s) {
    auto g = s.db.lock();
    return s.vob->cr_records.size();
  }
};

TEST_F(CrRecords, ReadsAskOnlyForThePartsGivenAndCheckTheirPairs) {
  const auto r = with_vob([&](Servers &s) {
    seed(s);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Starts at 99 so that the 0 checked below can only have been written by the call.
    tbs_dbid_t view = 99;
    tbs_cr_compressed_t *data = nullptr;
    tbs_oid_t *oids = nullptr;
    int32_t oid_count = 0, sub_count = 0, hash_count = 0;
    vob_cr_h_t *subs = nullptr;
    uint32_t v1 = 0, v2 = 0;
    tbs_cr_dep_hash_t *hashes = nullptr;
    CHILD_CHECK_EQ(cr_get_cr_info(h, kCr, &view, &data, &oids, &oid_count, &subs, &sub_count,
                                  &v1, &v2, &hashes, &hash_count),
                   0);
    CHILD_CHECK_EQ(view, 0u);
    CHILD_CHECK(data != nullptr);
    // The string is built from the stated length, so the bytes are not assumed to end in a null.
    CHILD_CHECK_EQ(std::string(data->bytes, data->length), "packed");
    CHILD_CHECK_EQ(oid_count, 2);
    const tbs_oid_t second = oid_n(2);
    CHILD_CHECK(std::memcmp(&oids[1], &second, sizeof second) == 0);
    CHILD_CHECK_EQ(sub_count, 3);
    CHILD_CHECK_EQ(subs[2], 11u);
    CHILD_CHECK_EQ(v1, 41u);
    CHILD_CHECK_EQ(v2, 42u);
    CHILD_CHECK_EQ(hash_count, 2);
    CHILD_CHECK_EQ(hashes[1].script_hash, 4u);
    // One call releases all the parts, and each array goes back with the count it came with.
    CHILD_CHECK_EQ(cr_free_cr_info(h, data, oids, oid_count, subs, sub_count, hashes, hash_count),
                   0);
    // The oids alone: the request says so.
    oids = nullptr;
    CHILD_CHECK_EQ(cr_get_cr_info(h, kCr, nullptr, nullptr, &oids, &oid_count, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr),
                   0);
    CHILD_CHECK_EQ(oid_count, 2);
    CHILD_CHECK_EQ(cr_free_cr_info(h, nullptr, oids, oid_count, nullptr, 0, nullptr, 0), 0);
    std::vector<std::vector<int>> wants;
    // Collects one row of want flags for each read request sent so far, in the order view, data,
    // derived objects, subs, the two single hashes and the hash list. In the second row only the
    // third flag is set, because only the oids and their count were passed.
    s.db.each_request<210>([&](const auto &over) {
      wants.push_back({over.want_view, over.want_data, over.want_dos, over.want_subs,
                       over.want_pdep_hash, over.want_script_hash, over.want_hashes});
    });
    CHILD_CHECK_EQ(wants.size(), 2u);
    CHILD_CHECK(wants[0] == (std::vector<int>{1, 1, 1, 1, 1, 1, 1}));
    CHILD_CHECK(wants[1] == (std::vector<int>{0, 0, 1, 0, 0, 0, 0}));
    // Unpaired arguments: an internal error, no request.
    struct Bad {
      const char *what;
      bool view, data, oids, oid_count, subs, sub_count, hashes, hash_count;
    };
    // An array and its count must be given together or not at all. Data has no count, but it may
    // be asked for only along with the view, so the last row fails on that rule.
    const Bad bad[] = {
        {"oids without count", false, false, true, false, false, false, false, false},
        {"count without oids", false, false, false, true, false, false, false, false},
        {"subs without count", false, false, false, false, true, false, false, false},
        {"hash count alone", false, false, false, false, false, false, false, true},
        {"data without view", false, true, false, false, false, false, false, false},
    };
    for (const Bad &b : bad) {
      // Each flag decides whether a real address or null is passed. The two single hash values
      // stay null throughout, so the pair under test is the only cause of the error.
      const tbs_status_t st = cr_get_cr_info(
          h, kCr, b.view ? &view : nullptr, b.data ? &data : nullptr, b.oids ? &oids : nullptr,
          b.oid_count ? &oid_count : nullptr, b.subs ? &subs : nullptr,
          b.sub_count ? &sub_count : nullptr, nullptr, nullptr, b.hashes ? &hashes : nullptr,
          b.hash_count ? &hash_count : nullptr);
      CASE_CHECK(st == TBS_ST_ERROR, b.what);
    }
    // Still the two successful reads from above: the five refused calls never reached the
    // database.
    CHILD_CHECK_EQ(s.calls(210), 2u);
    // The release checks the same pairing, outside any transaction.
    CHILD_CHECK_EQ(cr_free_cr_info(h, nullptr, nullptr, 3, nullptr, 0, nullptr, 0), TBS_ST_ERROR);
    // A negative count without an array is refused like a positive one, so the pairing test has to
    // compare with zero and not merely look for a count above it.
    CHILD_CHECK_EQ(cr_free_cr_info(h, nullptr, nullptr, 0, nullptr, 0, nullptr, -1),
                   TBS_ST_ERROR);
    // An unknown record takes the failure path.
    CHILD_CHECK_EQ(cr_get_view(h, kCr + 1, &view), TBS_ST_NOT_FOUND);
    // The two short forms.
    data = nullptr;
    CHILD_CHECK_EQ(cr_get_cr(h, kCr, &view, &data), 0);
    CHILD_CHECK(data != nullptr);
    CHILD_CHECK_EQ(cr_free_cr(h, data), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CrRecords, CreationTakesAViewOrDataAndRefusesAnExistingRecord) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    char bytes[] = "abc";
    // The middle value is the length: 3 covers "abc" without its terminating null, and the stored
    // data are later compared with exactly those three characters.
    tbs_cr_compressed_t data{6, 3, bytes};
    const tbs_oid_t oids[] = {oid_n(5), oid_n(6)};
    const vob_cr_h_t subs[] = {3};
    const tbs_cr_dep_hash_t hashes[] = {{7, 8}};
    tbs_uuid_t uuid{};
    std::memset(&uuid, 0x5a, sizeof uuid);
    // Argument rule: 1072 and nothing sent.
    struct Bad {
      const char *what;
      bool view, data;
      int32_t count;
    };
    // Exactly one of view and data must be given, with at least one derived object. In the last
    // row the oid array is still passed, so it is the count of 0 that is refused.
    const Bad bad[] = {{"view and data", true, true, 2},
                       {"neither", false, false, 2},
                       {"no derived object", false, true, 0}};
    for (const Bad &b : bad) {
      vob_cr_h_t cr = 99;
      // Host, storage path and uuid together describe the view, so they are given or left out as a
      // set.
      const tbs_status_t st = cr_create(
          h, b.view ? "hostB" : nullptr, b.view ? "/views/v1.vws" : nullptr,
          b.view ? &uuid : nullptr, b.data ? &data : nullptr, oids, b.count, subs, 1, 1, 2,
          hashes, 1, &cr);
      CASE_CHECK(st == TBS_ST_EINVAL, b.what);
      // The handle goes in as 99 and must come back as 0, so a caller never keeps an old value
      // after a refusal.
      CASE_CHECK(cr == 0, b.what);
    }
    CHILD_CHECK_EQ(s.calls(209), 0u);
    // VOB-resident.
    vob_cr_h_t made = 0;
    CHILD_CHECK_EQ(cr_create(h, nullptr, nullptr, nullptr, &data, oids, 2, subs, 1, 1, 2, hashes,
                             1, &made),
                   0);
    CHILD_CHECK(made != 0);
    {
      // The guard has its own scope so that it is gone before the next cr_create is sent.
      auto g = s.db.lock();
      const auto &c = s.vob->cr_records.at(made);
      CHILD_CHECK(c.has_data);
      CHILD_CHECK_EQ(c.data, "abc");
      CHILD_CHECK_EQ(c.view, 0u);
      CHILD_CHECK_EQ(c.subs.size(), 1u);
      CHILD_CHECK_EQ(c.value2, 2u);
    }
    // The same derived objects again: 1067, nothing new.
    vob_cr_h_t again = 99;
    // Sub-records and hashes are left out this time and the call is still refused: a record for
    // oids 5 and 6 exists, whatever else the new one would hold.
    CHILD_CHECK_EQ(cr_create(h, nullptr, nullptr, nullptr, &data, oids, 2, nullptr, 0, 0, 0,
                             nullptr, 0, &again),
                   TBS_ST_EEXIST);
    CHILD_CHECK_EQ(again, 0u);
    CHILD_CHECK_EQ(records(s), 1u);
    // View-resident: the view object is made once and found the second time.
    const tbs_oid_t other[] = {oid_n(9)}, third[] = {oid_n(10)};
    vob_cr_h_t in_view = 0, second = 0;
    // Null data with a view given makes a record that only points at the view. Each creation here
    // uses a new oid, since a known one would end in TBS_ST_EEXIST.
    CHILD_CHECK_EQ(cr_create(h, "hostB", "/views/v1.vws", &uuid, nullptr, other, 1, nullptr, 0,
                             0, 0, nullptr, 0, &in_view),
                   0);
    CHILD_CHECK_EQ(cr_create(h, "hostB", "/views/v1.vws", &uuid, nullptr, third, 1, nullptr, 0,
                             0, 0, nullptr, 0, &second),
                   0);
    {
      auto g = s.db.lock();
      const auto &c = s.vob->cr_records.at(in_view);
      CHILD_CHECK(!c.has_data);
      CHILD_CHECK(c.view != 0);
      // Equal view ids show that both records share one view object.
      CHILD_CHECK_EQ(s.vob->cr_records.at(second).view, c.view);
      CHILD_CHECK_EQ(s.vob->queries.views.at(c.view).pname, "/views/v1.vws");
    }
    // Both creations sent request 157, so the view is looked up or made at each creation, and the
    // second request returned the object the first had made.
    CHILD_CHECK_EQ(s.calls(157), 2u);
    tbs_dbid_t view = 0;
    CHILD_CHECK_EQ(cr_get_view(h, in_view, &view), 0);
    CHILD_CHECK(view != 0);
    // The database missing an object the record names: its own message, a failure, no handle.
    s.db.inject_nth(209, 1, 2);
    // Oid 11 is not used by an earlier record, so the failure comes from the injected answer and
    // not from the check for an existing record.
    const tbs_oid_t fourth[] = {oid_n(11)};
    vob_cr_h_t lost = 99;
    CHILD_CHECK(cr_create(h, nullptr, nullptr, nullptr, &data, fourth, 1, nullptr, 0, 0, 0,
                          nullptr, 0, &lost) != 0);
    CHILD_CHECK_EQ(lost, 0u);
    // One VOB-resident and two view-resident records; the failed creation added none.
    CHILD_CHECK_EQ(records(s), 3u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err,
              HasSubstr("Unable to create config record - VOB database object not found\n"));
}

TEST_F(CrRecords, DataReplacementFollowsTheViewOrDataRule) {
  const auto r = with_vob([&](Servers &s) {
    seed(s);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    char bytes[] = "fresh";
    tbs_cr_compressed_t data{6, 5, bytes};
    tbs_uuid_t uuid{};
    std::memset(&uuid, 0x33, sizeof uuid);
    CHILD_CHECK_EQ(cr_set_data(h, kCr, nullptr, nullptr, nullptr, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(cr_set_data(h, kCr, "hostB", "/v.vws", &uuid, &data), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(s.calls(211), 0u);
    // Into a view, then back into the VOB.
    CHILD_CHECK_EQ(cr_set_data(h, kCr, "hostB", "/v.vws", &uuid, nullptr), 0);
    tbs_dbid_t view = 0;
    CHILD_CHECK_EQ(cr_get_view(h, kCr, &view), 0);
    CHILD_CHECK(view != 0);
    // Null view arguments with data given move the record back. The read below must then show view
    // 0 and "fresh", not the seeded "packed".
    CHILD_CHECK_EQ(cr_set_data(h, kCr, nullptr, nullptr, nullptr, &data), 0);
    tbs_cr_compressed_t *got = nullptr;
    CHILD_CHECK_EQ(cr_get_cr(h, kCr, &view, &got), 0);
    CHILD_CHECK_EQ(view, 0u);
    CHILD_CHECK(got != nullptr);
    CHILD_CHECK_EQ(std::string(got->bytes, got->length), "fresh");
    CHILD_CHECK_EQ(cr_free_cr(h, got), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

class CrViewRefs : public CrRecords {
 protected:
  // The broker and the setting are in place before a test body starts, because the view server
  // registers with the broker and the client looks for it from there.
  void SetUp() override {
    CrRecords::SetUp();
    install_broker();
    host().set_setting("view.contact_timeout", "60");
  }
};

TEST_F(CrViewRefs, AddingAndRemovingMapTheViewsAnswers) {
  struct Case {
    const char *what;
    bool add;
    int32_t answer;  // the view server's scripted status, 0 for its own
    tbs_status_t result;
    bool message;
  };
  // Adding counts TBS_ST_EEXIST as success and passes TBS_ST_NOT_FOUND on silently; other refusals
  // are returned with a message. Removing returned 0 in all its rows: TBS_ST_EACCES is silent,
  // while TBS_ST_ERROR leaves only the message as a sign that the view refused.
  const Case cases[] = {
      {"added", true, 0, 0, false},
      {"already referenced", true, TBS_ST_EEXIST, 0, false},
      {"gone from the view", true, TBS_ST_NOT_FOUND, TBS_ST_NOT_FOUND, false},
      {"add refused", true, TBS_ST_EACCES, TBS_ST_EACCES, true},
      {"removed", false, 0, 0, false},
      {"no access", false, TBS_ST_EACCES, 0, false},
      {"remove failed", false, TBS_ST_ERROR, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      const tbs_uuid_t uuid = vobtest::uuid(7);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      testbed::ViewServer server;
      testbed::ViewFixture(server.model()).view(uuid, "/vws/v.vws");
      CHILD_CHECK(server.start("127.0.1.1"));
      server.register_with(broker(0), "/vws");
      const std::string id = "-view_uuid=" + vobtest::text(uuid) + ";";
      // The tag and the object entry carry the uuid of the model's view, so that tag, storage path
      // and server all name the same view.
      s.registry->put(RGY_DB_VIEW_TAG,
                      "-tag=v;-hostname=hostA;-global_path=\\\\hostA\\vws\\v.vws;" + id,
                      "site");
      s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/v.vws;" + id);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      view_clnt_handle_t *view = nullptr;
      CHILD_CHECK_EQ(view_get_handle_by_uuid(&uuid, "hostA", "/vws/v.vws", 1, &view), 0);
      const uint32_t proc = c.add ? 48 : 49;
      // Only the procedure under test is scripted, 48 for adding and 49 for removing. In a removal
      // case the preparing add below therefore still gets the server's own answer.
      if (c.answer != 0) server.set_status(proc, c.answer, 1);
      const tbs_oid_t oids[] = {oid_n(1), oid_n(2)};
      // The view holds the record of these derived objects.
      char bytes[] = "built";
      const tbs_cr_compressed_t data{6, 5, bytes};
      // The view's interface takes uuids, so the oid array is read as one. This needs both types
      // to have the same size and layout, since the second element is reached by stepping over the
      // first.
      const tbs_uuid_t *as_uuids = reinterpret_cast<const tbs_uuid_t *>(oids);
      CHILD_CHECK_EQ(view_cr_save(view, as_uuids, as_uuids, 2, as_uuids, 2, &data), 0);
      if (!c.add) {
        // The reference to remove.
        CHILD_CHECK_EQ(cr_add_ref_to_view_data(h, view, oids, 2), 0);
      }
      const tbs_status_t st = c.add ? cr_add_ref_to_view_data(h, view, oids, 2)
                                    : cr_rm_ref_to_view_data(h, view, oids, 2);
      CASE_CHECK(st == c.result, c.what);
      CASE_CHECK(server.count(proc) == 1u, c.what);
      // Refused inside a transaction, before any call.
      db_db_h_t dbh = nullptr;
      // A transaction opened only for reading is already enough for the refusal, and the unchanged
      // call count below shows that the view server was not asked.
      CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
      CHILD_CHECK_EQ(c.add ? cr_add_ref_to_view_data(h, view, oids, 2)
                           : cr_rm_ref_to_view_data(h, view, oids, 2),
                     TBS_ST_ERROR);
      CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
      CASE_CHECK(server.count(proc) == 1u, c.what);
      view_free_handle(view);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const char *text = c.add ? "Unable to add reference to config record data in view - "
                             : "Unable to remove reference to config record data in view - ";
    // Presence is compared with the expected flag, so a message in a case that should be silent
    // fails as well.
    EXPECT_EQ(r.err.find(text) != std::string::npos, c.message) << r.err;
  }
}

// A second VOB on hostA's database stand-in, and the view that built view-resident records.
class CrCopy : public CrViewRefs {
 protected:
  struct Second {
    vobdb::Vob *vob = nullptr;
    vobh_t h = nullptr;
  };
  static Second second_vob(Servers &s) {
    Second b;
    // The oid is copied out under the lock, so the registration below can run after the guard is
    // released.
    tbs_oid_t oid{};
    {
      auto g = s.db.lock();
      b.vob = &s.db.model().add_vob("/vobs/b.vbs\\db");
      oid = b.vob->find(b.vob->vob_object())->oid;
    }
    const tbs_uuid_t r = vobtest::uuid(2);
    // A failed registration leaves h null, which is what the tests check before they use the
    // second VOB.
    if (map_long_register_replica(&r, &oid, nullptr, "\\\\hostA\\vobs\\b.vbs", "hostA",
                                  "/vobs/b.vbs", 1, 1, &b.h) != 0)
      b.h = nullptr;
    return b;
  }
  // A VOB-resident record of A with its derived objects' oids and sub-records.
  static void record(Servers &s, db_dbid_t handle, std::vector<tbs_oid_t> oids,
                     std::vector<db_dbid_t> subs, const std::string &data = "packed") {
    auto g = s.db.lock();
    vobdb::Vob::CrRecord c;
    c.has_data = true;
    c.fmt_version = 6;
    c.data = data;
    c.oids = std::move(oids);
    // Sub-records are stored without a check that they exist. The failure test depends on this
    // when it names 7009.
    c.subs = std::move(subs);
    c.value1 = 41;
    s.vob->cr_records[handle] = c;
  }
  // Returns a copy that stays valid after the lock is released, but also goes stale: read again
  // after a call that changes the record. A missing record comes back as a default one, without
  // data and with view 0.
  static vobdb::Vob::CrRecord record_of(Servers &s, vobdb::Vob *vob, db_dbid_t handle) {
    auto g = s.db.lock();
    auto it = vob->cr_records.find(handle);
    return it == vob->cr_records.end() ? vobdb::Vob::CrRecord{} : it->second;
  }
  static size_t records_in(Servers &s, vobdb::Vob *vob) {
    auto g = s.db.lock();
    return vob->cr_records.size();
  }
};

TEST_F(CrCopy, CopiesSubRecordsOnceAndFindsTheCopyAgain) {
  const auto r = with_vob([&](Servers &s) {
    // kCr built from 7001 and 7002, both of which used 7003.
    record(s, kCr, {oid_n(1), oid_n(2)}, {7001, 7002, 7001});
    record(s, 7001, {oid_n(3)}, {7003}, "one");
    record(s, 7002, {oid_n(4)}, {7003}, "two");
    record(s, 7003, {oid_n(5)}, {}, "three");
    vobh_t a = register_a(s);
    CHILD_CHECK(a != nullptr);
    Second b = second_vob(s);
    CHILD_CHECK(b.h != nullptr);
    vob_cr_h_t copied = 0;
    CHILD_CHECK_EQ(cr_copy_cr(a, kCr, b.h, &copied), 0);
    CHILD_CHECK(copied != 0);
    // Each record once, the shared one too; the copy names the copies of its sub-records.
    CHILD_CHECK_EQ(records_in(s, b.vob), 4u);
    // Four creations for kCr, 7001, 7002 and 7003, although 7001 is listed twice and 7003 is
    // reached by two ways.
    CHILD_CHECK_EQ(s.calls(209), 4u);
    const auto top = record_of(s, b.vob, copied);
    CHILD_CHECK(top.has_data);
    CHILD_CHECK_EQ(top.data, "packed");
    CHILD_CHECK_EQ(top.oids.size(), 2u);
    CHILD_CHECK_EQ(top.value1, 41u);
    // The list {7001, 7002, 7001} becomes two entries. Order is kept, so subs[0] is the copy of
    // 7001 and subs[1] that of 7002.
    CHILD_CHECK_EQ(top.subs.size(), 2u);
    const auto one = record_of(s, b.vob, top.subs[0]);
    const auto two = record_of(s, b.vob, top.subs[1]);
    CHILD_CHECK_EQ(one.data, "one");
    CHILD_CHECK_EQ(two.data, "two");
    CHILD_CHECK_EQ(one.subs.size(), 1u);
    CHILD_CHECK_EQ(two.subs.size(), 1u);
    // Both copies must name the same handle; two equal copies of 7003 would not do.
    CHILD_CHECK_EQ(one.subs[0], two.subs[0]);
    CHILD_CHECK_EQ(record_of(s, b.vob, one.subs[0]).data, "three");
    // A second copy finds the record through its first derived object and makes nothing.
    vob_cr_h_t again = 0;
    CHILD_CHECK_EQ(cr_copy_cr(a, kCr, b.h, &again), 0);
    CHILD_CHECK_EQ(again, copied);
    CHILD_CHECK_EQ(s.calls(209), 4u);
    // Into its own VOB: the record itself, nothing asked.
    const size_t reads = s.calls(210);
    vob_cr_h_t self = 0;
    CHILD_CHECK_EQ(cr_copy_cr(a, kCr, a, &self), 0);
    CHILD_CHECK_EQ(self, kCr);
    CHILD_CHECK_EQ(s.calls(210), reads);
    // Neither copy nor elevation; a transaction open on either handle.
    vob_cr_h_t out = 9;
    CHILD_CHECK_EQ(cr_copy_cr_elevate_data(a, kCr, 0, 0, nullptr, b.h, &out), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(out, 0u);
    // The copy reads through one handle and writes through the other, so an open transaction on
    // either must stop it. Each one is ended before the next handle is tried.
    for (vobh_t held : {a, b.h}) {
      db_db_h_t dbh = nullptr;
      CHILD_CHECK_EQ(map_db_start_trans(held, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
      CHILD_CHECK_EQ(cr_copy_cr(a, kCr, b.h, &out), TBS_ST_ERROR);
      CHILD_CHECK_EQ(map_db_end_trans(held, &dbh), 0);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The calls refused were to cr_copy_cr, yet the log names cr_copy_cr_elevate_data: the plain
  // copy goes through the elevating form, which makes the check.
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"cr_copy_cr_elevate_data\" while "
                                     "transaction in progress."));
}

TEST_F(CrCopy, AFailedSubRecordIsReportedWithTheObjectsAndTheVob) {
  const auto r = with_vob([&](Servers &s) {
    // The sub-record 7009 does not exist.
    record(s, kCr, {oid_n(1), oid_n(2), oid_n(3), oid_n(4), oid_n(5)}, {7009});
    vobh_t a = register_a(s, 1, "\\a");
    CHILD_CHECK(a != nullptr);
    Second b = second_vob(s);
    CHILD_CHECK(b.h != nullptr);
    vob_cr_h_t out = 9;
    CHILD_CHECK(cr_copy_cr(a, kCr, b.h, &out) != 0);
    CHILD_CHECK_EQ(out, 0u);
    // The record that names the missing sub-record was not made either, so a failed copy leaves no
    // half-linked record in the other VOB.
    CHILD_CHECK_EQ(records_in(s, b.vob), 0u);
    // Traced, the other objects follow, three to a line.
    imsg_set_trace_subsys("vob/cr");
    imsg_set_trace_verbosity(1);
    CHILD_CHECK(cr_copy_cr(a, kCr, b.h, &out) != 0);
    imsg_set_trace_verbosity(0);
    imsg_set_trace_subsys(nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The id is printed in hexadecimal: 1B61 is 4096 + 2816 + 96 + 1 = 7009, the missing sub-record.
  EXPECT_THAT(r.err, HasSubstr("VOB information for config record (dbid 1B61) not found\n"));
  const std::string first = "    Which is a sub-derived object of oid:" + vobtest::text(oid_n(1)) + "@";
  EXPECT_THAT(r.err, HasSubstr(first));
  // The first oid stands on the line before, with its VOB after the "@". Then come oids 2, 3 and 4
  // on one line and 5 alone on the last.
  EXPECT_THAT(r.err, HasSubstr(",\n    " + vobtest::text(oid_n(2)) + ", " +
                               vobtest::text(oid_n(3)) + ", " + vobtest::text(oid_n(4)) +
                               ",\n    " + vobtest::text(oid_n(5)) + "\n"));
}

TEST_F(CrCopy, ElevationBringsTheViewsDataIntoTheVob) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_uuid_t uuid = vobtest::uuid(7);
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    testbed::ViewServer server;
    testbed::ViewFixture(server.model()).view(uuid, "/vws/v.vws");
    CHILD_CHECK(server.start("127.0.1.1"));
    server.register_with(broker(0), "/vws");
    const std::string id = "-view_uuid=" + vobtest::text(uuid) + ";";
    s.registry->put(RGY_DB_VIEW_TAG,
                    "-tag=v;-hostname=hostA;-global_path=\\\\hostA\\vws\\v.vws;" + id, "site");
    s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=/vws/v.vws;" + id);
    vobh_t a = register_a(s);
    CHILD_CHECK(a != nullptr);
    Second b = second_vob(s);
    CHILD_CHECK(b.h != nullptr);
    view_clnt_handle_t *view = nullptr;
    CHILD_CHECK_EQ(view_get_handle_by_uuid(&uuid, "hostA", "/vws/v.vws", 1, &view), 0);
    // Two view-resident records; the view holds the first one's data.
    const tbs_oid_t first[] = {oid_n(1)}, second[] = {oid_n(2)};
    vob_cr_h_t in_view = 0, lost = 0;
    CHILD_CHECK_EQ(cr_create(a, "hostA", "/vws/v.vws", &uuid, nullptr, first, 1, nullptr, 0, 0,
                             0, nullptr, 0, &in_view),
                   0);
    CHILD_CHECK_EQ(cr_create(a, "hostA", "/vws/v.vws", &uuid, nullptr, second, 1, nullptr, 0, 0,
                             0, nullptr, 0, &lost),
                   0);
    char bytes[] = "built";
    tbs_cr_compressed_t data{6, 5, bytes};
    const tbs_uuid_t *as_uuid = reinterpret_cast<const tbs_uuid_t *>(first);
    // Only the first record's data are saved in the view. The second has none there, which makes
    // its elevation fail further down.
    CHILD_CHECK_EQ(view_cr_save(view, as_uuid, as_uuid, 1, as_uuid, 1, &data), 0);
    // A view-resident copy: the view is told the other VOB refers to the record.
    vob_cr_h_t copied = 0;
    CHILD_CHECK_EQ(cr_copy_cr(a, in_view, b.h, &copied), 0);
    CHILD_CHECK(!record_of(s, b.vob, copied).has_data);
    // A view id other than 0 proves that the copy exists, since a missing record would also show
    // no data.
    CHILD_CHECK(record_of(s, b.vob, copied).view != 0);
    // The one call comes from the copy; creating the two view-resident records did not add
    // references in the view.
    CHILD_CHECK_EQ(server.count(48), 1u);
    // Elevation: the data comes from the view, and the view's reference goes.
    CHILD_CHECK_EQ(cr_elevate_cr_data(a, in_view, view), 0);
    const auto now = record_of(s, s.vob, in_view);
    CHILD_CHECK(now.has_data);
    CHILD_CHECK_EQ(now.data, "built");
    CHILD_CHECK_EQ(now.view, 0u);
    CHILD_CHECK_EQ(server.count(49), 1u);
    // Elevated already: nothing left to do, nothing asked of the view.
    const size_t gets = server.count(42);
    CHILD_CHECK_EQ(cr_elevate_cr_data(a, in_view, view), 0);
    CHILD_CHECK_EQ(server.count(42), gets);
    // Copy with elevation into the other VOB, whose view-resident copy takes the data.
    vob_cr_h_t moved = 0;
    CHILD_CHECK_EQ(cr_copy_cr(a, in_view, b.h, &moved), 0);
    CHILD_CHECK_EQ(moved, copied);
    // The two flags, both 0 in the refused call of the earlier test, ask for copying and
    // elevation. The same handle comes back, so no second record is made for the derived object.
    CHILD_CHECK_EQ(cr_copy_cr_elevate_data(a, in_view, 1, 1, view, b.h, &moved), 0);
    CHILD_CHECK_EQ(moved, copied);
    // The second record's data is not in the view, and the VOB still says it is.
    CHILD_CHECK(cr_elevate_cr_data(a, lost, view) != 0);
    CHILD_CHECK(!record_of(s, s.vob, lost).has_data);
    // A record of a view that cannot be reached.
    const tbs_uuid_t gone = vobtest::uuid(8);
    const tbs_oid_t third[] = {oid_n(3)};
    vob_cr_h_t far = 0;
    CHILD_CHECK_EQ(cr_create(a, "hostA", "/vws/gone.vws", &gone, nullptr, third, 1, nullptr, 0,
                             0, 0, nullptr, 0, &far),
                   0);
    // The handle passed is for the view uuid(7), while the record names uuid(8), for which no
    // server was started and no registry entry made. The failure must leave the record without
    // data.
    CHILD_CHECK(cr_elevate_cr_data(a, far, view) != 0);
    CHILD_CHECK(!record_of(s, s.vob, far).has_data);
    view_free_handle(view);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // This text and the oid line after it belong to the second record, whose view answered but had
  // no data; the connection message belongs to the third.
  EXPECT_THAT(r.err, HasSubstr("Unable to obtain config record from view \"hostA:/vws/v.vws\" - "));
  EXPECT_THAT(r.err, HasSubstr("    Derived object oid:" + vobtest::text(oid_n(2)) + "@"));
  EXPECT_THAT(r.err, HasSubstr("Unable to connect to view_server - "));
}

TEST(CrCollapse, LaterRepetitionsGoAndTheOrderStays) {
  struct Case {
    std::vector<vob_cr_h_t> in, out;
  };
  // Repetitions need not be adjacent: in {9, 3, 9, 3, 1} the third and fourth entries go and {9,
  // 3, 1} is left. An empty list stays empty, and its data pointer may be null.
  const Case cases[] = {
      {{5, 5, 7, 7, 7, 9}, {5, 7, 9}},
      {{5, 7, 5}, {5, 7}},
      {{4}, {4}},
      {{}, {}},
      {{9, 3, 9, 3, 1}, {9, 3, 1}},
  };
  for (const Case &c : cases) {
    std::vector<vob_cr_h_t> a = c.in;
    int32_t n = int32_t(a.size());
    // The array is collapsed in place, and the new length comes back both as the result and
    // through n.
    EXPECT_EQ(cr_collapse_sub_cr_array(&n, a.data()), int32_t(c.out.size()));
    EXPECT_EQ(n, int32_t(c.out.size()));
    // Entries from n onward are leftovers, so the vector is cut to n before it is compared.
    a.resize(size_t(n));
    EXPECT_EQ(a, c.out);
  }
}

}  // namespace cr_test
}  // namespace
