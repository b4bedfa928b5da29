// The road of replication, as the replication tools drive it: the scene's VOB made replicated
// and given a second replica, whose database is loaded from a dump of the first; a file
// element with versions and a label made in the first is carried over by replaying the
// entries of the first's log that the second's epoch row lacks; both then read alike.  The
// first trims its log as far as the epoch row it keeps of the second allows, and an entry
// replayed a second time changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "child_check.h"
#include "dbprog_fixture.h"
#include "ks/imsg.h"
#include "road_replication_steps.h"
#include "roads_scene.h"
#include "tbs/tbs_status.h"

namespace {
namespace road_replication_test {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace roads;

constexpr char kSecondName[] = "west";

// The second replica's database digest, as the stand-in holds it.
uint64_t second_digest(Scene &s) {
  auto g = s.db.lock();
  for (const vobdb::Vob *v : s.db.model().vobs())
    if (v != nullptr && v != s.model()) return v->digest();
  return 0;
}

// The scene's VOB in its view with the second replica, the tree's d\f.c changed in the first
// with three versions and the label REL on the second of them.
struct Replicated {
  steps::Second second;
  steps::Element e;
  tbs_oid_t elem_oid{};
  tbs_dbid_t first_local = 0;
};
int replicate(Scene &s, Replicated *r) {
  // The host root outlives a case: the second replica's storage and dump of an earlier one go.
  std::filesystem::remove_all(s.root + "/vobs/west.vbs");
  std::filesystem::remove_all(s.root + "/vobs/west.vbs.dump");
  CHILD_CHECK(dbprogtest::install_dumper() && dbprogtest::install_loader());
  CHILD_CHECK_EQ(vob_in_view(s), 0);
  Tree t;
  CHILD_CHECK_EQ(make_tree(s, t), 0);
  r->e = steps::tree_file(t);
  CHILD_CHECK_EQ(steps::make_second_replica(s, kSecondName, "west.vbs", &r->second), 0);
  CHILD_CHECK_EQ(vob_ob_get_wk_obj(s.vob, 21, &r->first_local), 0);
  CHILD_CHECK_EQ(vob_obj_get_oid(s.vob, r->e.elem, &r->elem_oid), 0);
  tbs_dbid_t versions[3] = {};
  for (int i = 0; i < 3; ++i)
    CHILD_CHECK_EQ(steps::new_version(s, r->e, "data " + std::to_string(i) + "\n", &versions[i]),
                   0);
  Event mk("release label");
  tbs_dbid_t rel = 0, previous = 0, used = 0;
  CHILD_CHECK_EQ(vob_lbtype_create(s.vob, "REL", 1, 0, 0, 1, kViewTag, &mk.info, &rel), 0);
  Event put("labelled");
  CHILD_CHECK_EQ(
      vob_ver_add_label(s.vob, versions[1], rel, nullptr, &used, 0, kViewTag, &put.info, &previous),
      0);
  return 0;
}

// What the second replica reads of an element the first's entries reached: the first's record,
// with each checkin's event noting that the entry brought no version data from the first.
std::vector<std::string> as_replayed(const std::vector<std::string> &first,
                                     const tbs_oid_t &from) {
  const std::string note = "\nNo version data from replica " + oid_text(from) + ".";
  std::vector<std::string> out = first;
  for (std::string &line : out)
    if (line.rfind("event kind=1 op=13 ", 0) == 0) line += note;
  return out;
}

class RoadReplication : public RoadsTest {};

TEST_F(RoadReplication, SecondReplicaFollowsTheFirstsLog) {
  const auto r = on_road([&](Scene &s) -> int {
    Replicated rp;
    if (int st = replicate(s, &rp); st != 0) return st;
    vobh_t second = rp.second.h;

    steps::Carried carried;
    CHILD_CHECK_EQ(steps::carry(s.vob, second, rp.second.first, &carried), 0);
    CHILD_CHECK(!carried.statuses.empty());
    CHILD_CHECK_EQ(carried.statuses, std::vector<tbs_status_t>(carried.statuses.size(), 0));
    std::vector<std::string> in_first, in_second;
    CHILD_CHECK_EQ(steps::element_record(s.vob, rp.elem_oid, &in_first), 0);
    CHILD_CHECK_EQ(steps::element_record(second, rp.elem_oid, &in_second), 0);
    CHILD_CHECK_EQ(in_second, as_replayed(in_first, rp.second.first));
    // \main\0 to \main\3, the label on \main\2, and the element's events.
    CHILD_CHECK(in_first.size() > 4);
    CHILD_CHECK(in_first[2].find(" label REL") != std::string::npos);

    // The second acknowledges what it holds: the first keeps that in its row of the second.
    // A version made since is still owed.  The first's log must keep the entry the second
    // holds last, by which a later request finds its place, and all after it; the trim removes
    // what precedes it.
    const vob_epoch_row_entry_t acked{rp.first_local, carried.last};
    CHILD_CHECK_EQ(vob_replica_set_epoch_row_entry(s.vob, rp.second.replica, &acked), 0);
    tbs_dbid_t later = 0;
    CHILD_CHECK_EQ(steps::new_version(s, rp.e, "data 3\n", &later), 0);
    vob_epoch_row_entry_t *row = nullptr;
    int32_t n = 0;
    CHILD_CHECK_EQ(vob_replica_get_epoch_row(s.vob, rp.second.replica, STG_AREA_HEAP, &row, &n),
                   0);
    vob_oplog_id_t held = 0;
    for (int32_t i = 0; i < n; ++i)
      if (row[i].replica_dbid == rp.first_local) held = row[i].oplog_id;
    (void)vob_replica_free_epoch_row(s.vob, rp.second.replica, row, n);
    CHILD_CHECK_EQ(held, carried.last);
    CHILD_CHECK(held > 1);
    vob_oplog_order_t anchor = 0, gone = 0;
    CHILD_CHECK_EQ(vob_oplog_id_to_order(s.vob, rp.first_local, held, &anchor), 0);
    CHILD_CHECK_EQ(vob_oplog_id_to_order(s.vob, rp.first_local, held - 1, &gone), 0);
    int32_t trimmed = 0;
    CHILD_CHECK_EQ(vob_oplog_trim_entries(s.vob, anchor - 1, 0, &trimmed), 0);
    CHILD_CHECK(trimmed > 0);
    CHILD_CHECK_EQ(vob_oplog_id_to_order(s.vob, rp.first_local, held - 1, &gone),
                   TBS_ST_NOT_FOUND);
    vob_oplog_order_t kept = 0;
    CHILD_CHECK_EQ(vob_oplog_id_to_order(s.vob, rp.first_local, held, &kept), 0);
    CHILD_CHECK_EQ(kept, anchor);
    // What is owed is still there and reaches the second.
    steps::Carried owed;
    CHILD_CHECK_EQ(steps::carry(s.vob, second, rp.second.first, &owed), 0);
    CHILD_CHECK(!owed.statuses.empty());
    CHILD_CHECK_EQ(owed.statuses, std::vector<tbs_status_t>(owed.statuses.size(), 0));
    in_first.clear();
    in_second.clear();
    CHILD_CHECK_EQ(steps::element_record(s.vob, rp.elem_oid, &in_first), 0);
    CHILD_CHECK_EQ(steps::element_record(second, rp.elem_oid, &in_second), 0);
    CHILD_CHECK_EQ(in_second, as_replayed(in_first, rp.second.first));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// An entry the second replica has already applied, replayed again: the replay answers 0 and
// writes nothing; with the replay's tracing at level 1 it says so, naming the entry.
TEST_F(RoadReplication, ReplayOfAnAppliedEntryChangesNothing) {
  for (const int level : {0, 1}) {
    SCOPED_TRACE(level);
    const auto r = on_road([&](Scene &s) -> int {
      if (level > 0) {
        imsg_set_trace_subsys("vob/oplog_replay");
        imsg_set_trace_verbosity(level);
      }
      Replicated rp;
      if (int st = replicate(s, &rp); st != 0) return st;
      steps::Carried carried;
      CHILD_CHECK_EQ(steps::carry(s.vob, rp.second.h, rp.second.first, &carried), 0);
      CHILD_CHECK(!carried.statuses.empty());
      const uint64_t before = second_digest(s);
      // The parent reads what the second replay printed between two marks.
      std::fprintf(stderr, "--- again ---\n");
      steps::Carried again;
      CHILD_CHECK_EQ(steps::carry(s.vob, rp.second.h, rp.second.first, &again,
                                  {{rp.first_local, carried.last - 1}}),
                     0);
      CHILD_CHECK_EQ(again.statuses, std::vector<tbs_status_t>{0});
      CHILD_CHECK_EQ(second_digest(s), before);
      std::fprintf(stderr, "--- order %lu ---\n", (unsigned long)again.orders.at(0));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    const size_t from = r.err.rfind("--- again ---\n"), to = r.err.rfind("--- order ");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << r.err;
    const std::string after = r.err.substr(from, to - from);
    const std::string order = r.err.substr(to + 10, r.err.find(' ', to + 10) - to - 10);
    const std::string warning = "Unable to replay oplog entry " + order + ": " +
                                tbs_strerror(TBS_ST_REPLAY_ALREADY_DONE) + ".";
    if (level == 0) {
      EXPECT_THAT(after, Not(HasSubstr("Unable to replay")));
    } else {
      EXPECT_THAT(after, HasSubstr(warning));
      EXPECT_THAT(after, HasSubstr("Continuing replay despite the error."));
    }
  }
}

}  // namespace road_replication_test
}  // namespace
