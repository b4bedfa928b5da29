// Hyperlinks between two VOBs through the real client, hostA's VOB and hostB's: creation
// (both arrows, both events, an entry in each VOB naming its own event), the unidirectional
// form, two replicas of one VOB, the second VOB failing after the first committed, the rules
// that need two VOBs, the predefined form's transactions, and deletion (the far VOB first; the
// local-only form).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hlink_w_fixture.h"
#include "vob/object/hlink_w.h"
#include "vob/session/map_db.h"

namespace {
namespace hlink_w_cross_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::Arrow;
using hlinkwtest::FarVob;
using hlinkwtest::record_at;
using vobtest::Servers;

constexpr vob_mtype_t kMtAttype = 15;

class HlinkCross : public hlinkwtest::HlinkWriteTest {
 protected:
  struct Scene {
    db_dbid_t type = 0, a = 0;       // hostA
    db_dbid_t far_type = 0, x = 0;   // hostB
  };
  static Scene scene(Servers &s, FarVob &f, uint32_t number = 0, uint32_t far_number = 0) {
    Scene sc;
    sc.type = hltype(s.db, s.vob, number != 0 ? "Predefined" : "Tested", number, 20);
    sc.a = object(s.db, s.vob, kMtAttype, vobtest::oid(31), "a");
    sc.far_type = hltype(f.db, f.vob, "Tested", far_number, 50);
    sc.x = object(f.db, f.vob, kMtAttype, vobtest::oid(51), "x");
    master_all(s.db, s.vob);
    master_all(f.db, f.vob);
    return sc;
  }
  // The writes a stand-in answered: arrows, objects, events, entries.
  static size_t writes(testbed::Vobdb &db) {
    size_t n = 0;
    for (const uint32_t p : {143u, 148u, 334u, 367u, 470u, 212u, 226u}) n += db.count(p);
    return n;
  }
  // The events list of each log entry.
  static std::vector<std::vector<db_dbid_t>> entry_events(testbed::Vobdb &db, vobdb::Vob *vob) {
    auto g = db.lock();
    std::vector<std::vector<db_dbid_t>> out;
    for (const auto &[order, e] : vob->oplog) out.push_back(e.events);
    return out;
  }
  static std::vector<db_dbid_t> event_ids(testbed::Vobdb &db, vobdb::Vob *vob, db_dbid_t obj) {
    auto g = db.lock();
    std::vector<db_dbid_t> out;
    for (const auto &[id, e] : vob->events)
      if (e.object == obj) out.push_back(id);
    return out;
  }
};

// A creation across two VOBs: each VOB its arrow, its event and its entry, the second VOB's
// entry naming the event recorded there and its file status "nobody"'s; then its deletion,
// far VOB first.  Unidirectional: nothing in the second VOB.
TEST_F(HlinkCross, CreationWritesBothVobsAndDeletionUndoesBoth) {
  for (const bool unidir : {false, true}) {
    SCOPED_TRACE(unidir ? "unidirectional" : "both VOBs");
    const auto r = with_vob([&](Servers &s) {
      home(s);
      FarVob f;
      const Hosts hosts = serve(f);
      CHILD_CHECK(hosts.ok());
      const Scene sc = scene(s, f);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      tbs_dbid_t hlink = 0;
      CHILD_CHECK_EQ(hlink_create(h, sc.a, sc.type, nullptr, f.h, sc.x, sc.far_type, nullptr, 0,
                                  unidir ? 1 : 0, 0, 0, 0, 0, &ev, nullptr, &hlink),
                     0);
      CHILD_CHECK(hlink != 0);
      CHILD_CHECK_EQ(arrows(s.db, s.vob), 1u);
      CHILD_CHECK_EQ(oplog_ops(s.db, s.vob), std::vector<int32_t>{159});
      CHILD_CHECK_EQ(comments(s.db, s.vob, sc.a).size(), 1u);
      if (unidir) {
        CHILD_CHECK_EQ(arrows(f.db, f.vob), 0u);
        CHILD_CHECK(comments(f.db, f.vob, sc.x).empty());
        CHILD_CHECK(oplog_ops(f.db, f.vob).empty());
      } else {
        CHILD_CHECK_EQ(arrows(f.db, f.vob), 1u);
        const auto far_comments = comments(f.db, f.vob, sc.x);
        CHILD_CHECK_EQ(far_comments.size(), 1u);
        const std::string attached =
            "Attached hyperlink \"Tested@" + std::to_string(hlink) + "@\\a\".";
        if (!far_comments.empty()) CHILD_CHECK_EQ(far_comments[0].rfind(attached, 0), 0u);
        CHILD_CHECK_EQ(oplog_ops(f.db, f.vob), std::vector<int32_t>{159});
        const auto far_events = entry_events(f.db, f.vob);
        const auto recorded = event_ids(f.db, f.vob, sc.x);
        CHILD_CHECK(far_events.size() == 1 && recorded.size() == 1 &&
                    far_events[0] == std::vector<db_dbid_t>{recorded[0]});
        // The second VOB's entry carries "nobody" as owner.
        std::vector<char> bytes;
        {
          auto g = f.db.lock();
          bytes = f.vob->oplog.begin()->second.payload;
        }
        vob_oplog_data_t d{};
        vob_oplog_data_t *held = nullptr;
        CHILD_CHECK_EQ(oplog_decode_data(bytes.data(), bytes.size(), &d, &held), 0);
        char owner[128] = "";
        (void)credutl_sid_to_str(&d.u.mkhlink.obj_fstat.usid, owner);
        CHILD_CHECK(std::string(owner).find("NOBODY") != std::string::npos ||
                    std::string(owner).find("nobody") != std::string::npos);
        (void)oplog_decode_free(&held);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(f.h), 0);
      // The deletion: both arrows, the hyperlink, an rmhlink entry in each VOB written.
      CHILD_CHECK_EQ(hlink_delete(h, hlink, 0, 0, 0, 0, 0, &ev, nullptr, 1), 0);
      CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
      CHILD_CHECK(!exists(s.db, s.vob, hlink));
      CHILD_CHECK_EQ(oplog_ops(s.db, s.vob), (std::vector<int32_t>{159, 49}));
      if (!unidir) {
        CHILD_CHECK_EQ(arrows(f.db, f.vob), 0u);
        CHILD_CHECK_EQ(oplog_ops(f.db, f.vob), (std::vector<int32_t>{159, 49}));
        const auto far_comments = comments(f.db, f.vob, sc.x);
        CHILD_CHECK(far_comments.size() == 2 &&
                    far_comments[1].rfind("Removed hyperlink \"Tested@", 0) == 0);
      }
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// What a creation across two VOBs refuses, and the second VOB failing after the home VOB's
// part has committed: the hyperlink stays, without its arrow in the second VOB.
TEST_F(HlinkCross, RefusalsAndTheSecondVobFailing) {
  enum Kind { kReplicas, kNumbers, kUnidirPredefined, kSecondFails };
  struct Case {
    Kind kind;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {kReplicas, TBS_ST_ERROR, "Can't create a hyperlink between two replicas of the same VOB."},
      {kNumbers, TBS_ST_ERROR,
       "Hyperlink types in both VOBs must identify the same predefined type "
       "(\"hltype:Predefined@\\a\", \"hltype:Tested@\\b\")."},
      {kUnidirPredefined, TBS_ST_ERROR,
       "A predefined hyperlink of type \"hltype:Predefined@\\a\" cannot be unidirectional."},
      {kSecondFails, 4, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "case " << int(k.kind));
    const auto r = with_vob([&](Servers &s) {
      home(s);
      FarVob f;
      const Hosts hosts = serve(f, true, k.kind == kReplicas ? &s.vob_oid : nullptr);
      CHILD_CHECK(hosts.ok());
      const uint32_t number = k.kind == kNumbers || k.kind == kUnidirPredefined ? 13 : 0;
      const Scene sc = scene(s, f, number, k.kind == kNumbers ? 36 : number);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      if (k.kind == kSecondFails) f.db.inject_nth(143, 1, 4);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      tbs_dbid_t hlink = 0;
      const tbs_status_t st =
          hlink_create(h, sc.a, sc.type, nullptr, f.h, sc.x, sc.far_type, nullptr, 0,
                       k.kind == kUnidirPredefined ? 1 : 0, 0, 0, 0, 0, &ev, nullptr, &hlink);
      if (k.kind == kSecondFails) {
        CHILD_CHECK(st != 0);
        CHILD_CHECK_EQ(hlink, 0);
        // The home VOB's part stays: the hyperlink, its arrow, its event and entry.
        CHILD_CHECK_EQ(arrows(s.db, s.vob), 1u);
        CHILD_CHECK_EQ(oplog_ops(s.db, s.vob), std::vector<int32_t>{159});
        CHILD_CHECK_EQ(arrows(f.db, f.vob), 0u);
        CHILD_CHECK(comments(f.db, f.vob, sc.x).empty());
        db_dbid_t made = 0;
        {
          auto g = s.db.lock();
          for (const auto &[id, o] : s.vob->objects())
            if (o.mtype == 10) made = id;
        }
        hlink_hlinkh_info_t info{};
        CHILD_CHECK_EQ(hlink_get_info(h, made, STG_AREA_HEAP, 1, &info), 0);
        CHILD_CHECK_EQ(info.arrow_missing, 1);
        (void)hlink_free_hlink_info(&info);
      } else {
        CHILD_CHECK_EQ(st, k.status);
        CHILD_CHECK_EQ(hlink, 0);
        CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
        CHILD_CHECK_EQ(arrows(f.db, f.vob), 0u);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(f.h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (k.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.message));
    }
  }
}

// The predefined form ends the transaction open on one handle and starts it again at its
// level after the link is made; with both handles in transactions it refuses.
TEST_F(HlinkCross, PredefinedFormSetsAsideOneOpenTransaction) {
  const auto r = with_vob([&](Servers &s) {
    home(s);
    FarVob f;
    const Hosts hosts = serve(f);
    CHILD_CHECK(hosts.ok());
    const Scene sc = scene(s, f, 13, 13);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(int32_t(time(nullptr)));
    db_db_h_t one = nullptr, two = nullptr, far = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &one), 0);
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &two), 0);
    tbs_dbid_t hlink = 0;
    CHILD_CHECK_EQ(hlink_create_wk(h, sc.a, f.h, sc.x, 13, &ev, &hlink), 0);
    CHILD_CHECK(hlink != 0);
    int32_t area = 0, intent = 0, level = 0;
    CHILD_CHECK_EQ(map_get_curr_trans_info(h, &area, &intent, &level), 0);
    CHILD_CHECK_EQ(level, 2);
    CHILD_CHECK_EQ(intent, MAP_DB_INTENT_READ);
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 1u);
    CHILD_CHECK_EQ(arrows(f.db, f.vob), 1u);
    CHILD_CHECK_EQ(map_db_start_trans(f.h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &far), 0);
    CHILD_CHECK_EQ(hlink_create_wk(h, sc.a, f.h, sc.x, 13, &ev, &hlink), TBS_ST_ERROR);
    CHILD_CHECK_EQ(hlink, 0);
    CHILD_CHECK_EQ(map_db_end_trans(f.h, &far), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &two), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &one), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// Deleting with the local-only flag touches the hyperlink's own VOB only and writes no
// comment texts; an end that cannot be reached, its arrow not missing, stops a deletion.
TEST_F(HlinkCross, LocalOnlyAndUnavailableEnds) {
  const auto r = with_vob([&](Servers &s) {
    home(s);
    FarVob f;
    const Hosts hosts = serve(f);
    CHILD_CHECK(hosts.ok());
    const Scene sc = scene(s, f);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(int32_t(time(nullptr)));
    tbs_dbid_t hlink = 0;
    CHILD_CHECK_EQ(hlink_create(h, sc.a, sc.type, nullptr, f.h, sc.x, sc.far_type, nullptr, 0, 0,
                                0, 0, 0, 0, &ev, nullptr, &hlink),
                   0);
    const size_t far_writes = writes(f.db);
    CHILD_CHECK_EQ(hlink_delete(h, hlink, 0, 0, 0, 0, 1, &ev, nullptr, 1), 0);
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
    CHILD_CHECK(!exists(s.db, s.vob, hlink));
    CHILD_CHECK_EQ(arrows(f.db, f.vob), 1u);
    CHILD_CHECK_EQ(writes(f.db), far_writes);
    const auto near = comments(s.db, s.vob, sc.a);
    CHILD_CHECK(near.size() == 2 && near[1].find("hyperlink") == std::string::npos);
    // A hyperlink whose far VOB is unknown here.
    const db_dbid_t lonely = object(s.db, s.vob, 10, vobtest::oid(70), "", sc.type);
    Arrow a;
    a.type = sc.type;
    a.hlink_vob = s.vob_oid;
    a.hlink = vobtest::oid(70);
    a.from_vob = s.vob_oid;
    a.from_obj = vobtest::oid(31);
    a.to_vob = vobtest::oid(777);
    a.to_obj = vobtest::oid(778);
    arrow(s.db, s.vob, 7300, a, sc.a, true);
    master_all(s.db, s.vob);
    CHILD_CHECK_EQ(hlink_delete(h, lonely, 0, 0, 0, 0, 0, &ev, nullptr, 1), TBS_ST_ERROR);
    CHILD_CHECK(exists(s.db, s.vob, lonely));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Can't delete hyperlink because one of its objects is not available."));
}

// An "AdminVOB" link between two VOB objects runs the eclipse check: a global attribute type
// of the administrative VOB and a local one of the same name in the client eclipse, whichever
// side is compared (the client older or newer than the administrative VOB); other names pass.
TEST_F(HlinkCross, AdminVobLinksCheckForEclipses) {
  struct Case {
    bool admin_newer;
    const char *local_name;
    bool acquire;
    tbs_status_t status;
  };
  const Case cases[] = {
      {false, "shared", false, TBS_ST_ERROR},
      {true, "shared", false, TBS_ST_ERROR},
      {false, "mine", false, 0},
      // Acquiring: the equal local definition becomes the global type's local copy.
      {true, "shared", true, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.admin_newer << " " << k.local_name << " " << k.acquire);
    const auto r = with_vob([&](Servers &s) {
      home(s);
      FarVob f;
      const Hosts hosts = serve(f);
      CHILD_CHECK(hosts.ok());
      const db_dbid_t admin = hltype(s.db, s.vob, "AdminVOB", 35, 20);
      const db_dbid_t far_admin = hltype(f.db, f.vob, "AdminVOB", 35, 50);
      // Acquisition compares branch types (their definitions agree as stored here).
      const vob_mtype_t kind = k.acquire ? 14 : kMtAttype;
      const db_dbid_t local = object(s.db, s.vob, kind, vobtest::oid(31), k.local_name);
      const db_dbid_t global = object(f.db, f.vob, kind, vobtest::oid(51), "shared");
      const db_dbid_t global_def = hltype(s.db, s.vob, "GlobalDefinition", 24, 21);
      (void)hltype(f.db, f.vob, "GlobalDefinition", 24, 52);
      {
        auto g = f.db.lock();
        f.vob->modify(global, [](vobdb::Object &o) { o.flags |= 0x4000; }, true);
        f.db.attr_types().info[global].vtype = VOB_VTYPE_STRING;
      }
      {
        auto g = s.db.lock();
        s.db.attr_types().info[local].vtype = VOB_VTYPE_STRING;
      }
      // The VOBs' creation events.
      auto created = [](testbed::Vobdb &db, vobdb::Vob *vob, int32_t when) {
        auto g = db.lock();
        vobdb::Event e;
        e.object = vob->vob_object();
        e.kind = 1;
        e.time = {when, 0};
        db_dbid_t id = 0;
        vob->add_event(e, &id, true);
      };
      created(s.db, s.vob, 1000);
      created(f.db, f.vob, k.admin_newer ? 2000 : 500);
      master_all(s.db, s.vob);
      master_all(f.db, f.vob);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      tbs_timeval_t t{};
      CHILD_CHECK_EQ(hlink_get_vob_event_time(&t, f.h, STG_AREA_HEAP), 0);
      CHILD_CHECK_EQ(t.tv_sec, k.admin_newer ? 2000 : 500);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      tbs_dbid_t hlink = 0;
      CHILD_CHECK_EQ(hlink_create(h, s.vob->vob_object(), admin, nullptr, f.h,
                                  f.vob->vob_object(), far_admin, nullptr, 0, 0,
                                  k.acquire ? 1 : 0, 0, 0, 0, &ev, nullptr, &hlink),
                     k.status);
      // The AdminVOB link, and with acquisition the local copy's GlobalDefinition link too.
      const size_t links = k.status != 0 ? 0u : k.acquire ? 2u : 1u;
      CHILD_CHECK_EQ(arrows(s.db, s.vob), links);
      CHILD_CHECK_EQ(arrows(f.db, f.vob), links);
      if (k.acquire) {
        CHILD_CHECK_EQ(flags(s.db, s.vob, local) & 0xC000u, 0x8000u);
        // Removing the local copy's link, under the administrative link, eclipses the global
        // definition again and the local type stops being a copy.
        db_dbid_t copy_link = 0;
        {
          auto g = s.db.lock();
          for (const auto &[handle, a] : s.db.hlinks().by_vob[s.vob])
            if (a.type == global_def) copy_link = handle;
        }
        CHILD_CHECK(copy_link != 0);
        std::fprintf(stderr, "-- removal --\n");
        CHILD_CHECK_EQ(hlink_delete(h, 0, copy_link, 0, 1, 0, 0, &ev, nullptr, 1), 0);
        CHILD_CHECK_EQ(arrows(s.db, s.vob), 1u);
        CHILD_CHECK_EQ(arrows(f.db, f.vob), 1u);
        CHILD_CHECK_EQ(flags(s.db, s.vob, local) & 0xC000u, 0u);
      }
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (k.status != 0) {
      EXPECT_THAT(r.err, HasSubstr("\"shared\""));
      EXPECT_THAT(r.err, HasSubstr("eclipse"));
    }
    if (k.acquire) {
      const size_t cut = r.err.find("-- removal --");
      ASSERT_NE(cut, std::string::npos);
      EXPECT_THAT(r.err.substr(cut), HasSubstr("Removal of the hyperlink has eclipsed global "
                                               "definition of \"shared\" in "));
    }
  }
}

// Removing an "AdminVOB" link to a lightweight process VOB warns with the command that would
// make it again; an internal removal does not.
TEST_F(HlinkCross, RemovingAnAdminLinkToAProcessVobWarns) {
  for (const bool internal : {false, true}) {
    SCOPED_TRACE(internal ? "internal" : "direct");
    const auto r = with_vob([&](Servers &s) {
      home(s);
      FarVob f;
      const Hosts hosts = serve(f);
      CHILD_CHECK(hosts.ok());
      {
        auto g = f.db.lock();
        f.vob->modify(f.vob->vob_object(), [](vobdb::Object &o) {
          o.flags |= hlinkwtest::kProcessVob | hlinkwtest::kLightweight;
        }, true);
      }
      const db_dbid_t admin = hltype(s.db, s.vob, "AdminVOB", 35, 20);
      const db_dbid_t far_admin = hltype(f.db, f.vob, "AdminVOB", 35, 50);
      for (auto *side : {&s.db, &f.db}) {
        vobdb::Vob *vob = side == &s.db ? s.vob : f.vob;
        auto g = side->lock();
        vobdb::Event e;
        e.object = vob->vob_object();
        e.kind = 1;
        e.time = {side == &s.db ? 1000 : 500, 0};
        db_dbid_t id = 0;
        vob->add_event(e, &id, true);
      }
      master_all(s.db, s.vob);
      master_all(f.db, f.vob);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      tbs_dbid_t hlink = 0;
      CHILD_CHECK_EQ(hlink_create(h, s.vob->vob_object(), admin, nullptr, f.h,
                                  f.vob->vob_object(), far_admin, nullptr, 0, 0, 0, 0, 0, 0,
                                  &ev, nullptr, &hlink),
                     0);
      std::fprintf(stderr, "-- removal --\n");
      CHILD_CHECK_EQ(hlink_delete(h, hlink, 0, 0, 0, internal ? 1 : 0, 0, &ev, nullptr, 1), 0);
      CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
      CHILD_CHECK_EQ(arrows(f.db, f.vob), 0u);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    const size_t cut = r.err.find("-- removal --");
    ASSERT_NE(cut, std::string::npos);
    const std::string removal = r.err.substr(cut);
    if (internal) {
      EXPECT_THAT(removal, Not(HasSubstr("SFM PVOB")));
    } else {
      EXPECT_THAT(removal, HasSubstr("An AdminVOB hyperlink to a SFM PVOB is being removed.  This "
                                     "can cause serious problems with SFM.\nIf desired, this "
                                     "hyperlink may be replaced using the command:\n\tqltool "
                                     "mkhlink AdminVOB "));
    }
  }
}

}  // namespace hlink_w_cross_test
}  // namespace
