// Trigger types copied between VOBs now that trigger types can be written, and the automatic
// creation of a missing type with its session and its public entry's message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "acc_fixture.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/access/type.h"
#include "vob/api/vob_type.h"
#include "vob/object/event.h"
#include "vob/session/map_db.h"

namespace {
namespace trtype_copy_test {

using ::testing::HasSubstr;
using ::testing::Not;
using acctest::AccTest;
using acctest::FarVob;
using acctest::Globals;
using acctest::Servers;

constexpr vob_mtype_t kTrType = 17;

class TrtypeCopy : public AccTest {
 protected:
  static db_dbid_t trigger_type(testbed::Vobdb &db, vobdb::Vob *vob, const std::string &name,
                                const vobdb::TypeRows::Trtype &row) {
    auto g = db.lock();
    vobdb::Object o;
    o.mtype = kTrType;
    o.name = name;
    db_dbid_t id = 0;
    vob->create(o, &id, true);
    vob->types.trtypes[id] = row;
    return id;
  }
  // hostB's credentials mapper, which knows the calling process.
  std::unique_ptr<testbed::Credmap> mapper_on_b() {
    auto m = std::make_unique<testbed::Credmap>();
    credutl_sid_credentials_t own{};
    if (credutl_get_sid_credentials(&own) != 0) return nullptr;
    credutl_string_credentials_t names{};
    if (credutl_sid_credentials_to_string_credentials(&own, &names) != 0) return nullptr;
    credutl_sid_t uid{}, gid{};
    credutl_str_to_sid("UNIX:UID-5000", &uid);
    credutl_str_to_sid("UNIX:GID-6000", &gid);
    m->add_user({names.user, 5000, uid, names.group, 6000, gid, "", "", {}});
    m->add_group({names.group, 6000, gid});
    credutl_free_string_credentials(&names);
    if (!m->start("127.0.1.2")) return nullptr;
    m->register_with(broker(1));
    return m;
  }
  // hostA's vob server, which gives the event records their time.
  std::unique_ptr<testbed::VobServer> vob_server() {
    const std::string dir = host().path() + "/vobsvr_a";
    std::filesystem::create_directories(dir);
    auto v = std::make_unique<testbed::VobServer>(vobtest::uuid(1), dir);
    if (!v->start("127.0.1.1")) return nullptr;
    v->register_with(broker(0), vobtest::kLocalPath);
    return v;
  }
};

// A trigger type absent from the destination is created there; one that differs is
// redefined when the caller allows it.
TEST_F(TrtypeCopy, CreatedThenRedefined) {
  const auto r = with_vob([&](Servers &s) {
    // The sessions name the VOB's mount; the new types' owners go through hostA's mapper.
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    Globals g;
    FarVob far;
    CHILD_CHECK(globals(s, far, h, g));
    const auto vs = vob_server();
    const auto mapper = mapper_on_a();
    const auto mapper_b = mapper_on_b();
    CHILD_CHECK(vs != nullptr && mapper != nullptr && mapper_b != nullptr);
    credutl_sid_credentials_t me{};
    (void)credutl_get_sid_credentials(&me);
    h->owner_sids = credutl_sid_credentials_t{};
    h->owner_sids.usid = me.usid;
    h->owner_sids.gsid = me.gsid;
    // Copies make their objects in the destination's local replica.
    db_dbid_t local = 0;
    {
      auto lk = s.db.lock();
      local = vobdb::Fixture(*s.vob).replica("L", 0, true);
    }
    wk(s.db, s.vob, 21, local);
    vobdb::TypeRows::Trtype row;
    row.kind = 1;
    row.obj_kind = 2;
    row.opvec[0] = 1u << 9;
    row.actions = {{1, "\"/bin/true\""}};
    row.restrictions = {{13, 0}};
    const db_dbid_t tr = trigger_type(far.db, far.vob, "TR", row);
    int created = 0;
    tbs_dbid_t d = 0;
    vob_event_info_t ev{};
    CHILD_CHECK_EQ(event_info_get_curr(h, STG_AREA_HEAP, &ev), 0);
    CHILD_CHECK_EQ(type_copy_type(h, far.h, tr, "TR", 0, &ev, 0, &created, &d), 0);
    CHILD_CHECK_EQ(created, 1);
    CHILD_CHECK(d != 0);
    {
      auto lk = s.db.lock();
      const vobdb::Object *o = s.vob->find(d);
      CHILD_CHECK(o != nullptr && o->mtype == kTrType && o->name == "TR");
      const vobdb::TypeRows::Trtype &got = s.vob->types.trtypes[d];
      CHILD_CHECK_EQ(got.opvec[0], 1u << 9);
      CHILD_CHECK(got.restrictions == row.restrictions);
    }
    {
      auto lk = far.db.lock();
      far.vob->types.trtypes[tr].kind = 2;
    }
    tbs_dbid_t again = 0;
    CHILD_CHECK_EQ(type_copy_type(h, far.h, tr, "TR", 0, &ev, 0, &created, &again),
                   TBS_ST_EEXIST);
    CHILD_CHECK_EQ(type_copy_type(h, far.h, tr, "TR", 0x2, &ev, 0, &created, &again), 0);
    (void)event_info_free(h, &ev);
    CHILD_CHECK_EQ(created, 0);
    CHILD_CHECK_EQ(again, d);
    auto lk = s.db.lock();
    CHILD_CHECK_EQ(s.vob->types.trtypes[d].kind, 2);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Automatic creation: the public entry names a type that exists nowhere unless told to be
// quiet, and a local copy made outside a transaction runs the creation's trigger session.
TEST_F(TrtypeCopy, AutoMktype) {
  const auto r = with_vob([&](Servers &s) {
    // The sessions name the VOB's mount; the new types' owners go through hostA's mapper.
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    Globals g;
    FarVob far;
    CHILD_CHECK(globals(s, far, h, g));
    const auto vs = vob_server();
    const auto mapper = mapper_on_a();
    const auto mapper_b = mapper_on_b();
    CHILD_CHECK(vs != nullptr && mapper != nullptr && mapper_b != nullptr);
    credutl_sid_credentials_t me{};
    (void)credutl_get_sid_credentials(&me);
    h->owner_sids = credutl_sid_credentials_t{};
    h->owner_sids.usid = me.usid;
    h->owner_sids.gsid = me.gsid;
    // Copies make their objects in the destination's local replica.
    db_dbid_t local = 0;
    {
      auto lk = s.db.lock();
      local = vobdb::Fixture(*s.vob).replica("L", 0, true);
    }
    wk(s.db, s.vob, 21, local);
    int found = 9;
    tbs_dbid_t t = 0;
    CHILD_CHECK_EQ(vob_type_auto_mktype(h, "NOWHERE", acctest::kMtypeLbtype, 0x20, nullptr,
                                        &found, &t),
                   TBS_ST_NOT_FOUND);
    fprintf(stderr, "-- quiet above, loud below --\n");
    CHILD_CHECK_EQ(vob_type_auto_mktype(h, "NOWHERE", acctest::kMtypeLbtype, 0, nullptr,
                                        &found, &t),
                   TBS_ST_NOT_FOUND);
    // A trigger type of the VOB object refusing every new label type.
    vobdb::TypeRows::Trtype row;
    row.kind = 1;
    row.obj_kind = 1;
    row.opvec[0] = 1u << 4;
    row.actions = {{1, "\"/bin/false\""}};
    row.restrictions = {{acctest::kMtypeLbtype, 0}};
    const db_dbid_t refusing = trigger_type(s.db, s.vob, "no_new_labels", row);
    const db_dbid_t gnew =
        object(far.db, far.vob, acctest::kMtypeLbtype, vobtest::oid(650), "GNEW");
    {
      auto lk = far.db.lock();
      far.vob->modify(gnew, [](vobdb::Object &o) { o.flags |= acctest::kFlagGlobal; }, true);
    }
    CHILD_CHECK_EQ(vob_type_auto_mktype(h, "GNEW", acctest::kMtypeLbtype, 0, nullptr, &found,
                                        &t),
                   TBS_ST_ERROR);
    {
      auto lk = s.db.lock();
      CHILD_CHECK(s.vob->find_name(acctest::kMtypeLbtype, "GNEW") == nullptr);
      s.vob->types.trtypes[refusing].actions = {{1, "\"/bin/true\""}};
    }
    CHILD_CHECK_EQ(vob_type_auto_mktype(h, "GNEW", acctest::kMtypeLbtype, 0, nullptr, &found,
                                        &t),
                   0);
    CHILD_CHECK_EQ(found, 0);
    auto lk = s.db.lock();
    CHILD_CHECK(s.vob->find_name(acctest::kMtypeLbtype, "GNEW") != nullptr);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  const size_t split = r.err.find("-- quiet above, loud below --");
  ASSERT_NE(split, std::string::npos);
  const std::string quiet = r.err.substr(0, split), loud = r.err.substr(split);
  EXPECT_THAT(quiet, Not(HasSubstr("no global type definition can be found")));
  EXPECT_THAT(loud, HasSubstr("label type \"NOWHERE\" not found in VOB \""));
  EXPECT_THAT(loud, HasSubstr("\" and no global type definition can be found.\n"));
  EXPECT_THAT(loud, HasSubstr("has refused to let mktype proceed."));
}

}  // namespace trtype_copy_test
}  // namespace
