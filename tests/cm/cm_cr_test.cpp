// Fetching configuration records against hostA's database stand-in and a view server
// stand-in: the VOB's own copy, records kept in views, the fallbacks between the two, the
// statuses passed on, and the down-view cache with its retry period and clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "cm/cm_cr.h"
#include "cm/cr_utl.h"
#include "cm_support.h"
#include "cr_fixture.h"
#include "cr_view_fixture.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map_db.h"
#include "vob_fixture.h"

namespace {
namespace cm_cr_test {

using ::testing::HasSubstr;
using vobtest::Servers;

constexpr vob_mtype_t kDoMtype = 9;
constexpr db_dbid_t kVobCr = 7000, kViewCr = 7001, kOtherCr = 7002, kDeadCr = 7003;
constexpr db_dbid_t kView = 8000, kOtherView = 8001, kDeadView = 8002;

std::string key_of(const tbs_oid_t &o) { return std::string(reinterpret_cast<const char *>(&o), sizeof o); }
tbs_uuid_t as_uuid(const tbs_oid_t &o) {
  tbs_uuid_t u;
  std::memcpy(&u, &o, sizeof u);
  return u;
}

// A record whose new derived objects are `dos` (the last one also as a link), with a primary
// dependency.
std::string compressed(const std::string &target, const std::vector<tbs_oid_t> &dos,
                       const tbs_oid_t &primary) {
  crtest::Record r;
  r.target(target).vob("\\a", crtest::oid(90), crtest::oid(91));
  for (size_t i = 0; i < dos.size(); ++i)
    r.obj({"do" + std::to_string(i), dos[i], {}, {}, 0, 0x20 | 0x8});
  r.obj({"ln", crtest::oid(77), {}, {}, 0, 0x20, crtest::kLink});
  r.obj({"main.c", primary, {}, crtest::oid(78), 0, 0x1000 | 0x1});
  tbs_cr_compressed_t *c = nullptr;
  if (tbs_cr_to_compressed(r.get(), &c) != 0) return {};
  std::string bytes(c->bytes, c->length);
  tbs_cr_free_compressed_stg(&c);
  return bytes;
}

class CmCrFetch : public vobtest::VobTest {
 protected:
  // A derived object of the VOB built by record `crh`.
  static void make_do(Servers &s, const tbs_oid_t &o, db_dbid_t crh) {
    vobdb::Fixture f(*s.vob);
    vobdb::Object obj;
    obj.mtype = kDoMtype;
    obj.oid = o;
    const db_dbid_t d = f.object(obj);
    vobdb::Vob::DoRecord rec;
    rec.record = crh;
    s.vob->do_records[d] = rec;
  }
  static void vob_record(Servers &s, db_dbid_t crh, const std::string &bytes,
                         const std::vector<tbs_oid_t> &dos) {
    vobdb::Vob::CrRecord c;
    c.has_data = true;
    c.fmt_version = TBS_CR_COMPRESSED_CURR_FORMAT;
    c.data = bytes;
    c.oids = dos;
    c.value1 = 41;
    c.value2 = 42;
    c.hashes = {{1, 2}, {3, 4}};
    s.vob->cr_records[crh] = c;
  }
  static void view_record(Servers &s, db_dbid_t crh, db_dbid_t view,
                          const std::vector<tbs_oid_t> &dos) {
    vobdb::Vob::CrRecord c;
    c.view = view;
    c.oids = dos;
    c.value1 = 51;
    c.value2 = 52;
    c.hashes = {{5, 6}};
    s.vob->cr_records[crh] = c;
  }
  // A view of the server and the registry, known to the VOB as `dbid`.
  void add_view(Servers &s, testbed::ViewServer &server, const tbs_uuid_t &uuid, db_dbid_t dbid,
                const std::string &name, bool served = true) {
    const std::string path = "/vws/" + name + ".vws";
    if (served) testbed::ViewFixture(server.model()).view(uuid, path);
    crtest::register_view(s, uuid, name);
    auto g = s.db.lock();
    s.vob->queries.views[dbid] = {uuid, "hostA", path};
  }
};

// The VOB's own copy, in area 1 and in an area of the caller's; unknown derived objects.
TEST_F(CmCrFetch, TheVobsCopy) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_oid_t d1 = crtest::oid(1), d2 = crtest::oid(2), primary = crtest::oid(3);
    const std::string bytes = compressed("in-vob", {d1, d2}, primary);
    CHILD_CHECK(!bytes.empty());
    {
      auto g = s.db.lock();
      make_do(s, d1, kVobCr);
      vob_record(s, kVobCr, bytes, {d1, d2});
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const tbs_oid_t unknown = crtest::oid(50);
    tbs_cr_t cr{};
    {
      cmtest::Output out;
      CHILD_CHECK_EQ(cm_cr_get_cr(h, &unknown, STG_AREA_HEAP, 0, nullptr, &cr), TBS_ST_NOT_FOUND);
      CHILD_CHECK_EQ(event_log(), "");
      CHILD_CHECK_EQ(out.text(), "");
    }
    CHILD_CHECK_EQ(cm_cr_get_cr(h, &d1, STG_AREA_HEAP, 0, nullptr, &cr), 0);
    CHILD_CHECK_EQ(std::string(cr.target), "in-vob");
    CHILD_CHECK_EQ(cr.obj_count, 4u);
    CHILD_CHECK_EQ(cm_cr_free_cr(h, &cr), 0);

    stg_area_t area = stg_create_area(1024);
    tbs_cr_t in_area{};
    CHILD_CHECK_EQ(cm_cr_get_cr(h, &d1, area, 0, nullptr, &in_area), 0);
    CHILD_CHECK_EQ(std::string(in_area.objs[3]->name), "main.c");
    stg_delete_area(&area);  // nothing of the result lives outside it

    int in_vob = -1;
    tbs_oid_t *oids = nullptr;
    int32_t count = 0, hash_count = 0;
    uint32_t pdh = 0, bsh = 0;
    tbs_cr_dep_hash_t *hashes = nullptr;
    CHILD_CHECK_EQ(cm_cr_get_cr_info(h, &d1, STG_AREA_HEAP, 0, nullptr, &cr, &in_vob, &oids,
                                     &count, &pdh, &bsh, &hashes, &hash_count),
                   0);
    CHILD_CHECK_EQ(in_vob, 1);
    CHILD_CHECK_EQ(count, 2);
    CHILD_CHECK(crtest::same(oids[1], d2));
    CHILD_CHECK_EQ(pdh, 41u);
    CHILD_CHECK_EQ(bsh, 42u);
    CHILD_CHECK_EQ(hash_count, 2);
    CHILD_CHECK_EQ(hashes[1].script_hash, 4u);
    CHILD_CHECK_EQ(cm_cr_free_cr_info(h, &cr, in_vob, oids, count, hashes, hash_count), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CmCrFetch, RecordsKeptInViews) {
  const auto r = with_vob([&](Servers &s) {
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    testbed::ViewServer server;
    const tbs_uuid_t view = vobtest::uuid(7), other = vobtest::uuid(8);
    add_view(s, server, view, kView, "v");
    add_view(s, server, other, kOtherView, "w");
    CHILD_CHECK(server.start("127.0.1.1"));
    server.register_with(broker(0), "/vws");
    const tbs_oid_t d1 = crtest::oid(1), d2 = crtest::oid(2), primary = crtest::oid(3);
    const tbs_oid_t o1 = crtest::oid(11), loose = crtest::oid(20);
    const std::string bytes = compressed("in-view", {d1, d2}, primary);
    {
      auto g = s.db.lock();
      make_do(s, d2, kViewCr);
      view_record(s, kViewCr, kView, {d1, d2});
      make_do(s, o1, kOtherCr);
      view_record(s, kOtherCr, kOtherView, {o1});
    }
    {
      testbed::View *v = server.model().find(view);
      v->crs[key_of(d1)] = {std::vector<uint8_t>(bytes.begin(), bytes.end()), {},
                            {as_uuid(d1), as_uuid(d2)}};
      v->crs[key_of(loose)] = {std::vector<uint8_t>(bytes.begin(), bytes.end()), {}, {}};
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    tbs_cr_t cr{};
    // By the derived object asked for alone: the server finds the record of its siblings.
    CHILD_CHECK_EQ(cm_cr_get_cr(h, &d2, STG_AREA_HEAP, 0, nullptr, &cr), 0);
    CHILD_CHECK_EQ(std::string(cr.target), "in-view");
    cm_cr_free_cr(h, &cr);
    CHILD_CHECK_EQ(server.count(42), 1u);

    // The summary follows the record: its new derived objects (not the link) and the primary
    // dependency's hash; the build-scripts and dependency hashes stay the VOB's.
    int in_vob = -1;
    tbs_oid_t *oids = nullptr;
    int32_t count = 0, hash_count = 0;
    uint32_t pdh = 0, bsh = 0;
    tbs_cr_dep_hash_t *hashes = nullptr;
    CHILD_CHECK_EQ(cm_cr_get_cr_info(h, &d2, STG_AREA_HEAP, 0, nullptr, &cr, &in_vob, &oids,
                                     &count, &pdh, &bsh, &hashes, &hash_count),
                   0);
    CHILD_CHECK_EQ(in_vob, 0);
    CHILD_CHECK_EQ(count, 2);
    CHILD_CHECK(count == 2 && crtest::same(oids[0], d1) && crtest::same(oids[1], d2));
    CHILD_CHECK_EQ(pdh, tbs_oid_to_hash32(&primary));
    CHILD_CHECK_EQ(bsh, 52u);
    CHILD_CHECK_EQ(hash_count, 1);
    CHILD_CHECK_EQ(cm_cr_free_cr_info(h, &cr, in_vob, oids, count, hashes, hash_count), 0);

    // Statuses of the view: 1023 passed on; 1002 after the VOB copied the data meanwhile finds
    // the VOB's copy.
    server.set_status(42, TBS_ST_VIEW_DB_NEEDS_REFORMAT, 1);
    CHILD_CHECK_EQ(cm_cr_get_cr(h, &d2, STG_AREA_HEAP, 0, nullptr, &cr), TBS_ST_VIEW_DB_NEEDS_REFORMAT);
    server.set_status(42, TBS_ST_NOT_FOUND, 1);
    s.db.after_answer(210, 1, [&] {
      vobdb::Vob::CrRecord &c = s.vob->cr_records[kViewCr];
      c.view = 0;
      c.has_data = true;
      c.fmt_version = TBS_CR_COMPRESSED_CURR_FORMAT;
      c.data = compressed("copied", {d1, d2}, primary);
    });
    CHILD_CHECK_EQ(cm_cr_get_cr(h, &d2, STG_AREA_HEAP, 0, nullptr, &cr), 0);
    CHILD_CHECK_EQ(std::string(cr.target), "copied");
    cm_cr_free_cr(h, &cr);

    // Not known to the VOB: the view the caller names, found by its uuid alone.
    CHILD_CHECK_EQ(cm_cr_get_cr(h, &loose, STG_AREA_HEAP, 0, &view, &cr), 0);
    CHILD_CHECK_EQ(std::string(cr.target), "in-view");
    cm_cr_free_cr(h, &cr);
    {
      cmtest::Output out;
      server.set_status(42, TBS_ST_ERROR, 1);
      CHILD_CHECK_EQ(cm_cr_get_cr(h, &loose, STG_AREA_HEAP, 0, &view, &cr), TBS_ST_ERROR);
      CHILD_CHECK_EQ(count_of(out.text(), "Unable to get config record data from View - "), 1u);
    }

    // Storage unavailable: reported naming the view, then the view rests.
    {
      cmtest::Output out;
      server.set_status(42, TBS_ST_VIEW_STORAGE_UNAVAILABLE, 1);
      CHILD_CHECK_EQ(cm_cr_get_cr(h, &o1, STG_AREA_HEAP, 0, nullptr, &cr), TBS_ST_ERROR);
      CHILD_CHECK_EQ(count_of(out.text(),
                              "Unable to get config record data from view 'hostA:/vws/w.vws' - "),
                     1u);
    }
    const size_t asked = server.count(42);
    {
      cmtest::Output out;
      CHILD_CHECK_EQ(cm_cr_get_cr(h, &o1, STG_AREA_HEAP, 0, nullptr, &cr), TBS_ST_ERROR);
      CHILD_CHECK_EQ(out.text(), "");
    }
    CHILD_CHECK_EQ(server.count(42), asked);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A view that does not answer is not asked again for the retry period; the period is read once
// from QLASE_DNVW_RETRY; an entry stamped after the clock went back stays.
TEST_F(CmCrFetch, DownViews) {
  struct Case {
    const char *retry;  // the environment's value, or nullptr
    int minutes;
  };
  for (const Case &k : {Case{nullptr, 60}, Case{"5", 5}}) {
    SCOPED_TRACE(k.minutes);
    const auto r = with_vob([&](Servers &s) {
      if (k.retry != nullptr) setenv("QLASE_DNVW_RETRY", k.retry, 1);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      testbed::ViewServer server;
      const tbs_uuid_t dead = vobtest::uuid(9), odd = vobtest::uuid(10);
      add_view(s, server, dead, kDeadView, "d", false);
      add_view(s, server, odd, kOtherView, "o");
      CHILD_CHECK(server.start("127.0.1.1"));
      server.register_with(broker(0), "/vws");
      const tbs_oid_t d = crtest::oid(1), o = crtest::oid(2);
      {
        auto g = s.db.lock();
        make_do(s, d, kDeadCr);
        view_record(s, kDeadCr, kDeadView, {d});
        make_do(s, o, kOtherCr);
        view_record(s, kOtherCr, kOtherView, {o});
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      tbs_cr_t cr{};
      const std::string rests = "View \"hostA:/vws/d.vws\" unavailable -\nThis process will not "
                                "contact the view again for " +
                                std::to_string(k.minutes) + " minutes.\n";
      const auto fetch = [&](const tbs_oid_t &which, int report) {
        cmtest::Output out;
        const tbs_status_t st = cm_cr_get_cr(h, &which, STG_AREA_HEAP, report, nullptr, &cr);
        return std::make_pair(st, out.text());
      };
      auto [st, text] = fetch(d, 0);
      CHILD_CHECK_EQ(st, TBS_ST_ERROR);
      CHILD_CHECK_EQ(count_of(text, "Unable to contact View - "), 1u);
      CHILD_CHECK_EQ(count_of(text, rests), 1u);
      // Resting: nothing is tried, nothing printed.
      std::tie(st, text) = fetch(d, 0);
      CHILD_CHECK_EQ(st, TBS_ST_ERROR);
      CHILD_CHECK_EQ(text, "");
      // The clock went back: the entry is in the future and stays.
      clock_offset(-3600);
      std::tie(st, text) = fetch(d, 0);
      CHILD_CHECK_EQ(text, "");
      // Past the period the view is tried again.
      clock_offset(k.minutes * 60 + 5);
      std::tie(st, text) = fetch(d, 0);
      CHILD_CHECK_EQ(count_of(text, rests), 1u);
      clock_offset(0);

      // Incompatible server software: 1007, the contact failure told only when asked for.
      server.set_contact_protocol(99);
      std::tie(st, text) = fetch(o, 0);
      CHILD_CHECK_EQ(st, TBS_ST_VERSION_MISMATCH);
      CHILD_CHECK_EQ(count_of(text, "Unable to contact View - "), 0u);
      CHILD_CHECK_EQ(count_of(text, "View \"hostA:/vws/o.vws\" unavailable -"), 1u);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST(CmCrObjects, LookupsOverARecord) {
  crtest::Record r;
  r.obj({"a", crtest::oid(1), {}, {}, 0, 0x20});
  r.obj({"l", crtest::oid(2), {}, {}, 0, 0x20 | 0x40, crtest::kLink});
  r.obj({"b", crtest::oid(3), {}, {}, 0, 0x40});
  r.obj({"c", crtest::oid(4), {}, {}, 0, 0x20});
  tbs_cr_t *cr = r.get();
  const auto walk = [&](bool referenced, int skip_links) {
    std::string names;
    unsigned cursor = 99, pos = 0;
    auto first = referenced ? cr_utl_first_referenced_do_in_cr : cr_utl_first_new_do_in_cr;
    auto next = referenced ? cr_utl_next_referenced_do_in_cr : cr_utl_next_new_do_in_cr;
    for (auto *d = first(cr, skip_links, &pos, &cursor); d != nullptr;
         d = next(cr, skip_links, &pos, &cursor))
      names += std::string(d->name) + std::to_string(pos);
    return names;
  };
  EXPECT_EQ(walk(false, 0), "a0l1c3");
  EXPECT_EQ(walk(false, 1), "a0c3");
  EXPECT_EQ(walk(true, 0), "l1b2");
  EXPECT_EQ(walk(true, 1), "b2");
  int32_t count = -1;
  tbs_oid_t *oids = nullptr;
  ASSERT_EQ(cm_cr_get_cr_new_do_oids(cr, &count, &oids), 0);
  ASSERT_EQ(count, 2);
  EXPECT_TRUE(crtest::same(oids[1], crtest::oid(4)));
  stg_free(oids);
  tbs_oid_t primary = crtest::oid(9);
  ASSERT_EQ(cm_cr_get_cr_primary_dep_oid(cr, &primary), 0);
  EXPECT_TRUE(crtest::same(primary, TBS_OID_NULL));
  unsigned pos = 0;
  const tbs_oid_t b = crtest::oid(3), none = crtest::oid(8);
  EXPECT_EQ(cr_utl_find_objdesc(cr, &b, &pos), cr->objs[2]);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(cr_utl_find_objdesc(cr, &none, &pos), nullptr);
  EXPECT_EQ(pos, 10000000u);
  crtest::Record empty;
  oids = nullptr;
  ASSERT_EQ(cm_cr_get_cr_new_do_oids(empty.get(), &count, &oids), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(oids, nullptr);
}

}  // namespace cm_cr_test
}  // namespace
