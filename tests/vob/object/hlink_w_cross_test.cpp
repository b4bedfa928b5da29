// Hyperlinks between two VOBs through the real client, hostA's VOB and hostB's: creation
// (both arrows, both events, an entry in each VOB naming its own event), the unidirectional
// form, two replicas of one VOB, the second VOB failing after the first committed, the rules
// that need two VOBs, the predefined form's transactions, and deletion (the far VOB first; the
// local-only form).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hlink_w_fixture.h"
#include "vob/object/hlink_w.h"
#include "vob/session/map_db.h"

namespace {
namespace hlink_w_cross_test {

using ::testing::HasSubstr;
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
      auto far_server = far_vob(f);
      CHILD_CHECK(far_server != nullptr);
      const Scene sc = scene(s, f);
      auto mapper = mapper_on_a();
      auto mapper_b = mapper_on_b();
      auto server = owned_server(true);
      CHILD_CHECK(mapper != nullptr && mapper_b != nullptr && server != nullptr);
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

}  // namespace hlink_w_cross_test
}  // namespace
