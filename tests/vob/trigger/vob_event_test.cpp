// The event entries against hostA's database stand-in: a comment changed in its trigger session
// (the session sees the new comment, later reads the merged one), the process's default event
// information, the id string's buffer, and the access check of a default read with a VOB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "child_check.h"
#include "trig_fixture.h"
#include "vob/api/vob_event.h"

namespace {
namespace vob_event_test {

using ::testing::HasSubstr;
using trigtest::TrType;
using trigtest::TrigTest;
using vobtest::Servers;

constexpr vob_op_t kChevent = 44;

class EventEntries : public TrigTest {
 protected:
  void SetUp() override {
    TrigTest::SetUp();
    std::filesystem::remove_all(probe_dir());
  }
};

TEST_F(EventEntries, ACommentChangeFiresWithTheNewComment) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    db_dbid_t event = 0;
    {
      auto g = s.db.lock();
      event = vobdb::Fixture(*s.vob).event(t.element, 1, "old words");
    }
    TrType tt;
    tt.ops = {kChevent};
    tt.actions = {{1, exec(0, "\"%QUILLON_COMMENT%\"")}};
    trtype(s, tt, t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(vob_event_change_comment(o.h, event, "new words", "", 2), 0);
    CHILD_CHECK_EQ(probe_log(), "RUN\nARG[new words]\n");
    vob_event_info_t info{};
    CHILD_CHECK_EQ(vob_event_get_info(o.h, event, STG_AREA_HEAP, &info), 0);
    const std::string stored = info.comment != nullptr ? info.comment : "";
    fprintf(stderr, "stored comment: %s\n", stored.c_str());
    CHILD_CHECK(stored.find("new words") != std::string::npos);
    CHILD_CHECK(stored != "new words");
    (void)vob_event_info_free(o.h, &info);
    CHILD_CHECK_EQ(map_db_trans_in_progress(o.h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The default event information: a null login is refused and the old default stays; the id
// string of a large dbid does not fit three bytes.
TEST_F(EventEntries, DefaultInformationAndIdString) {
  const auto r = with_vob([&](Servers &s) {
    (void)tree(s);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(vob_event_info_set_default("alice", "staff", "Alice A", "hostA", 1000, 0), 0);
    CHILD_CHECK_EQ(vob_event_info_set_default(nullptr, "staff", "Nobody", "hostA", 2000, 0),
                   TBS_ST_ERROR);
    vob_event_info_t info{};
    CHILD_CHECK_EQ(vob_event_info_get_def_or_curr(nullptr, STG_AREA_HEAP, &info), 0);
    CHILD_CHECK(info.user != nullptr && strcmp(info.user, "alice") == 0);
    CHILD_CHECK_EQ(info.time.tv_sec, 1000);
    (void)vob_event_info_free(nullptr, &info);
    CHILD_CHECK_EQ(vob_event_info_clear_default(), 0);
    char small[3];
    CHILD_CHECK_EQ(vob_event_get_idstr(o.h, 12345, sizeof small, small), TBS_ST_ENAMETOOLONG);
    char room[16];
    CHILD_CHECK_EQ(vob_event_get_idstr(o.h, 12345, sizeof room, room), 0);
    CHILD_CHECK(strcmp(room, "12345") == 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"event_info_set_default\"."));
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
}

// With a VOB handle the default read runs the access check for setting events: a caller who
// does not own the VOB is refused, without a handle it is not.
TEST_F(EventEntries, TheDefaultWithAVobIsAccessChecked) {
  const auto r = with_vob([&](Servers &s) {
    (void)tree(s);
    auto mapper = mapper_on_a();
    auto server = owned_server(false);
    CHILD_CHECK(mapper != nullptr && server != nullptr);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(vob_event_info_set_default("alice", "staff", "Alice A", "hostA", 1000, 0), 0);
    vob_event_info_t info{};
    CHILD_CHECK_EQ(vob_event_info_get_def_or_curr(nullptr, STG_AREA_HEAP, &info), 0);
    (void)vob_event_info_free(nullptr, &info);
    vob_event_info_t checked{};
    const tbs_status_t st = vob_event_info_get_def_or_curr(h, STG_AREA_HEAP, &checked);
    fprintf(stderr, "with the VOB: %d\n", int(st));
    CHILD_CHECK(st != 0);
    CHILD_CHECK_EQ(vob_event_info_clear_default(), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace vob_event_test
}  // namespace
