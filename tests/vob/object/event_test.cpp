// Events through the real client over RPC against hostA's database stand-in: comment merges,
// id strings, reads by feature level and area, the current and default records, deletion,
// comment changes, the event searches and event descriptions.
#include "vob/object/event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "identity.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "obj_fixture.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "ks/credutl.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_db.h"
#include "vob/session/utl_enum.h"

namespace {
namespace event_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

constexpr vob_mtype_t kVersion = 8;
constexpr vob_mtype_t kLabelType = 20;

class Events : public objtest::ObjTest {
 protected:
  // An event of `kind` on `obj`, seeded outside any transaction.
  static db_dbid_t event_on(Servers &s, db_dbid_t obj, int32_t kind, const std::string &comment = "",
                            int32_t op = 0, db_dbid_t related = 0) {
    auto g = s.db.lock();
    vobdb::Event e;
    e.object = obj;
    // The object stands for its own element, which is why event_get_obj is expected to answer the
    // same id twice.
    e.element = obj;
    e.kind = kind;
    e.user = "ann";
    e.group = "dev";
    e.fullname = "Ann A.";
    e.host = "hostA";
    e.comment = comment;
    // The 250 microseconds are there to be lost or kept: the read at feature level 6 gives 0 for
    // them, the one at level 7 gives 250.
    e.time = {1000, 250};
    e.op = op;
    // The related object is stored as the writer, and obj_find_md_event finds the event by it
    // together with op.
    e.writer = related;
    db_dbid_t id = 0;
    s.vob->add_event(e, &id, true);
    return id;
  }
  static bool has_event(Servers &s, db_dbid_t id) {
    auto g = s.db.lock();
    return s.vob->events.count(id) != 0;
  }
  static std::string comment_of(Servers &s, db_dbid_t id) {
    auto g = s.db.lock();
    return s.vob->events.at(id).comment;
  }
};

TEST_F(Events, CommentsMergeByMode) {
  const auto r = with_vob([&](Servers &) {
  struct Case {
    const char *old;
    const char *text;
    int mode;
    const char *merged;  // NULL: no comment
  };
  // Joining puts exactly one newline between the parts: "a\n" and "b" give "a\nb", with no blank
  // line. A final newline of the old text goes even when nothing is added, so "x\n" becomes "x".
  // When both sides are null or empty the result is a null pointer, not an empty string.
  const Case cases[] = {
      {"a", "b", VOB_COMMENT_APPEND, "a\nb"},   {"a", "b", VOB_COMMENT_PREPEND, "b\na"},
      {"a", "b", VOB_COMMENT_REPLACE, "b"},     {"a\n", "b", VOB_COMMENT_APPEND, "a\nb"},
      {"x\n", nullptr, VOB_COMMENT_APPEND, "x"}, {"", nullptr, VOB_COMMENT_APPEND, nullptr},
      {nullptr, "", VOB_COMMENT_PREPEND, nullptr}, {nullptr, nullptr, VOB_COMMENT_REPLACE, nullptr},
      {"", "", VOB_COMMENT_REPLACE, nullptr},
  };
  for (const Case &c : cases) {
    // Starts as a pointer that is neither null nor usable, so a call that forgets to set its
    // result cannot pass the cases expecting null.
    char *out = reinterpret_cast<char *>(1);
    CHILD_CHECK_EQ(event_combine_comments(c.old, c.text, c.mode, STG_AREA_HEAP, &out), 0);
    if (c.merged == nullptr) {
      CHILD_CHECK(out == nullptr);
    } else {
      CHILD_CHECK(out != nullptr);
      CHILD_CHECK_EQ(std::string(out), std::string(c.merged));
    }
    stg_free(out);
  }
  char *out = nullptr;
  // A mode outside the three is refused, and so is the null area, which cannot hold the merged
  // text.
  CHILD_CHECK_EQ(event_combine_comments("a", "b", 4, STG_AREA_HEAP, &out), TBS_ST_ERROR);
  CHILD_CHECK_EQ(event_combine_comments("a", "b", 1, STG_AREA_NULL, &out), TBS_ST_ERROR);
  return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(Events, IdStringsNameEventsAndNothingElse) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t obj = seed(s, 5);
    const db_dbid_t ev = event_on(s, obj, 6);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Room for one digit and the terminator: 12345 is cut to "1", still terminated, and the status
    // reports that it did not fit.
    char small[2];
    CHILD_CHECK_EQ(event_get_idstr(h, 12345, sizeof small, small), TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(std::string(small), "1");
    struct Case {
      std::string text;
      int quiet;
      tbs_status_t status;
      db_dbid_t event;
    };
    const std::string id = std::to_string(ev);
    // The text "abc" comes twice because quiet changes the answer: with 1 it is merely not found,
    // with 0 it is an error and prints a message. In the case beyond 32 bits, an event id of 7
    // would give 4294967303, whose low word is 7 again.
    const Case cases[] = {
        {" " + id + "x", 0, 0, ev},  // white space first, anything after the number ignored
        {"0", 0, TBS_ST_NOT_FOUND, 0},
        {"abc", 1, TBS_ST_NOT_FOUND, 0},
        {std::to_string(ev + 1000), 0, TBS_ST_NOT_FOUND, 0},
        // Beyond 32 bits: no event, never the one its low word names.
        {std::to_string(4294967296ull + ev), 0, TBS_ST_NOT_FOUND, 0},
        {"abc", 0, TBS_ST_ERROR, 0},
    };
    for (const Case &c : cases) {
      // No case expects 99, so each failing lookup must itself set the result to 0.
      tbs_dbid_t out = 99;
      CHILD_CHECK_EQ(event_lookup_idstr(h, c.text.c_str(), c.quiet, &out), c.status);
      CHILD_CHECK_EQ(out, c.event);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Invalid event identifier: \"abc\"."));
  // Zero is a well-formed number that names no event, so it is not found without the complaint
  // about an invalid identifier.
  EXPECT_EQ(r.err.find("Invalid event identifier: \"0\""), std::string::npos);
}

TEST_F(Events, ReadsFollowTheFeatureLevelAndTheArea) {
  // The two levels lie on either side of a change of request: level 6 reads by procedure 213 and
  // gets whole seconds, level 7 reads by 469 and gets microseconds too.
  for (const vob_feature_level_t level : {6, 7}) {
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, level);
      const db_dbid_t obj = seed(s, 5);
      const db_dbid_t ev = event_on(s, obj, 3, "why");
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t info{};
      CHILD_CHECK_EQ(event_get_info(h, ev, STG_AREA_HEAP, &info), 0);
      CHILD_CHECK(info.area == STG_AREA_NULL);  // the database client's strings
      CHILD_CHECK_EQ(std::string(info.comment), "why");
      CHILD_CHECK_EQ(info.kind, 3);
      CHILD_CHECK_EQ(info.time.tv_sec, 1000);
      CHILD_CHECK_EQ(info.time.tv_usec, level == 6 ? 0 : 250);
      // Freeing also clears the string pointers, so the same record can be filled again below.
      CHILD_CHECK_EQ(event_info_free(h, &info), 0);
      CHILD_CHECK(info.user == nullptr && info.comment == nullptr);
      // Counted here, before the second read adds another call of the same procedure.
      CHILD_CHECK_EQ(s.calls(level == 6 ? 213 : 469), 1u);
      CHILD_CHECK_EQ(s.calls(level == 6 ? 469 : 213), 0u);
      // Into an area of the caller's, which takes the strings with it.
      stg_area_t area = stg_create_area(256);
      CHILD_CHECK_EQ(event_get_info(h, ev, area, &info), 0);
      CHILD_CHECK(info.area == area);
      CHILD_CHECK_EQ(std::string(info.user), "ann");
      // The move to the heap has to come before the area is deleted, since until then the strings
      // live in that area.
      CHILD_CHECK_EQ(event_realloc(h, &info, STG_AREA_HEAP, 0), 0);
      stg_delete_area(&area);
      CHILD_CHECK_EQ(std::string(info.host), "hostA");  // the heap copy outlives the area
      // The null area is no place to copy strings to. The refused call leaves the record with its
      // heap strings, so it still has to be freed.
      CHILD_CHECK_EQ(event_realloc(h, &info, STG_AREA_NULL, 1), TBS_ST_ERROR);
      CHILD_CHECK_EQ(event_info_free(h, &info), 0);
      tbs_dbid_t on = 0, element = 0;
      CHILD_CHECK_EQ(event_get_obj(h, ev, &on, &element), 0);
      CHILD_CHECK(on == obj && element == obj);
      // An id with no event behind it fails with a status of its own, unlike the lookup by string,
      // which answers not found.
      CHILD_CHECK_EQ(event_get_info(h, ev + 1000, STG_AREA_HEAP, &info), TBS_ST_NO_SUCH_OBJECT);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << level << r.err;
  }
}

TEST_F(Events, TheCurrentRecordIsTheCallerNow) {
  const auto r = with_vob([&](Servers &) {
    // Moves the clock the product reads one day ahead, so that the test can tell which clock the
    // record's time came from.
    clock_offset(86400);
    vob_event_info_t info{};
    // With no handle there is no VOB server to ask, so the time comes from the local clock.
    CHILD_CHECK_EQ(event_info_get_curr(nullptr, STG_AREA_HEAP, &info), 0);
    CHILD_CHECK(info.area == STG_AREA_HEAP);
    CHILD_CHECK_EQ(std::string(info.user), std::string(sysutl_myloginname()));
    CHILD_CHECK_EQ(std::string(info.group), std::string(sysutl_mygroupname()));
    CHILD_CHECK_EQ(std::string(info.host), std::string(sysutl_myhostname()));
    CHILD_CHECK(info.fullname != nullptr);
    // The plain time() call is not shifted, so the record should be 86400 seconds ahead of it. The
    // five seconds either way allow for the delay between the two readings.
    const long ahead = long(info.time.tv_sec) - long(::time(nullptr));
    CHILD_CHECK(ahead >= 86400 - 5 && ahead <= 86400 + 5);
    // The current record describes only who, where and when; everything that would describe an
    // actual event stays empty.
    CHILD_CHECK(info.comment == nullptr && info.kind == 0 && info.op == 0);
    CHILD_CHECK_EQ(event_info_free(nullptr, &info), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(Events, WithAHandleTheTimeIsTheVobServers) {
  // The server below is given this directory as its storage, so it is made first.
  std::filesystem::create_directories(host().path() + "/vobstg");
  const auto r = with_vob([&](Servers &s) {
    testbed::VobServer server(vobtest::uuid(1), host().path() + "/vobstg");
    CHILD_CHECK(server.start("127.0.1.1"));
    server.register_with(broker(0), vobtest::kLocalPath);
    // A time decades in the past, which a reading of the local clock could not produce by chance.
    server.set_time(timeval{123456, 789});
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t info{};
    CHILD_CHECK_EQ(event_info_get_curr(h, STG_AREA_HEAP, &info), 0);
    CHILD_CHECK(info.time.tv_sec == 123456 && info.time.tv_usec == 789);
    CHILD_CHECK_EQ(event_info_free(h, &info), 0);
    // The server's failure is the answer; the identity is filled all the same.
    server.set_status(3, 1019);
    CHILD_CHECK(event_info_get_curr(h, STG_AREA_HEAP, &info) != 0);
    CHILD_CHECK_EQ(std::string(info.user), std::string(sysutl_myloginname()));
    // After the failure the time is left at zero; it does not fall back to the local clock.
    CHILD_CHECK_EQ(info.time.tv_sec, 0);
    // The failed call still filled in the identity strings, so the record has to be freed just as
    // after a success.
    CHILD_CHECK_EQ(event_info_free(h, &info), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(Events, TheDefaultRecordGoesOnlyToThoseWhoMayHaveIt) {
  const auto r = with_vob([&](Servers &s) {
    // A default record without a user is refused and leaves nothing set, as the next read shows by
    // finding none.
    CHILD_CHECK_EQ(event_info_set_default(nullptr, "g", nullptr, nullptr, 5), TBS_ST_ERROR);
    vob_event_info_t info{};
    CHILD_CHECK_EQ(event_info_get_default(nullptr, STG_AREA_HEAP, &info), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(event_info_set_default("first", "g1", "F", "h1", 5), 0);
    CHILD_CHECK_EQ(event_info_set_default("second", nullptr, nullptr, "h2", 7), 0);  // clears
    // No VOB to ask: this unprivileged process gets the record as it stands, from both.
    for (auto get : {event_info_get_default, event_info_get_def_or_curr}) {
      // Starts each getter from an empty record, so that the second cannot pass on what the first
      // left behind.
      info = vob_event_info_t{};
      CHILD_CHECK_EQ(get(nullptr, STG_AREA_HEAP, &info), 0);
      CHILD_CHECK_EQ(std::string(info.user), "second");
      CHILD_CHECK_EQ(std::string(info.host), "h2");
      CHILD_CHECK_EQ(info.time.tv_sec, 7);
      CHILD_CHECK_EQ(event_info_free(nullptr, &info), 0);
    }
    // A VOB owned by somebody else refuses it; its refusal is the answer of both.
    vobh_t other = open_owned(s, false);
    CHILD_CHECK(other != nullptr);
    CHILD_CHECK_EQ(event_info_get_default(other, STG_AREA_HEAP, &info), TBS_ST_ERROR);
    // The refusal is not covered up by falling back to the current record; the fallback is only
    // for when no default is set.
    CHILD_CHECK_EQ(event_info_get_def_or_curr(other, STG_AREA_HEAP, &info), TBS_ST_ERROR);
    map_unregister_vob(&other);
    // The same process and the same default record, but a VOB the caller owns: ownership alone
    // turns the refusal into success.
    vobh_t mine = open_owned(s, true);
    CHILD_CHECK(mine != nullptr);
    CHILD_CHECK_EQ(event_info_get_def_or_curr(mine, STG_AREA_HEAP, &info), 0);
    CHILD_CHECK_EQ(std::string(info.user), "second");
    CHILD_CHECK_EQ(event_info_free(mine, &info), 0);
    CHILD_CHECK_EQ(event_info_clear_default(), 0);
    CHILD_CHECK_EQ(event_info_get_default(nullptr, STG_AREA_HEAP, &info), TBS_ST_NOT_FOUND);
    // Unset: the current record.
    CHILD_CHECK_EQ(event_info_get_def_or_curr(nullptr, STG_AREA_HEAP, &info), 0);
    CHILD_CHECK_EQ(std::string(info.user), std::string(sysutl_myloginname()));
    CHILD_CHECK_EQ(event_info_free(nullptr, &info), 0);
    map_unregister_vob(&mine);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("No permission to update VOB with artificial identity and date."));
  // A second child, run as a user in the privileged group, also gets the default without a VOB,
  // this time read into an area of its own.
  qltest::Identities ids(host());
  ids.add_user("pat", 5002, "ops", 6002, {qltest::Identities::kPrivilegedGroup});
  const auto as_pat = qltest::run_as(ids, "pat", [&] {
    CHILD_CHECK_EQ(event_info_set_default("imposed", nullptr, "Imposed", "far", 77), 0);
    stg_area_t area = stg_create_area(128);
    vob_event_info_t info{};
    CHILD_CHECK_EQ(event_info_get_default(nullptr, area, &info), 0);
    CHILD_CHECK(info.area == area);
    CHILD_CHECK_EQ(std::string(info.user), "imposed");
    // Fields left null when the default was set come back null and are not filled from the
    // caller's identity.
    CHILD_CHECK(info.group == nullptr);
    CHILD_CHECK_EQ(info.time.tv_sec, 77);
    // Cleared before the name is read below; were the strings shared with the default, that read
    // would no longer find them.
    CHILD_CHECK_EQ(event_info_clear_default(), 0);
    CHILD_CHECK_EQ(std::string(info.fullname), "Imposed");  // a copy, not the default's strings
    stg_delete_area(&area);
    return 0;
  });
  EXPECT_EQ(as_pat.status, 0) << as_pat.err;
}

// The check on kinds is in force only while tracing is on. An event of kind 1 is refused at
// verbosity 1 and deleted at verbosity 0, while one of kind 5 is deleted even under trace.
TEST_F(Events, DeletionChecksKindsOnlyWhileTraced) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t obj = seed(s, 5);
    const db_dbid_t create = event_on(s, obj, 1);
    const db_dbid_t lock = event_on(s, obj, 5);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    imsg_set_trace_subsys("vob/event");
    imsg_set_trace_verbosity(1);
    CHILD_CHECK_EQ(event_delete(h, create), TBS_ST_ERROR);
    CHILD_CHECK(has_event(s, create));
    CHILD_CHECK_EQ(event_delete(h, lock), 0);
    CHILD_CHECK(!has_event(s, lock));
    // Tracing stays off from here on. The group deleted below includes an event of kind 1, the
    // kind just refused under trace.
    imsg_set_trace_verbosity(0);
    CHILD_CHECK_EQ(event_delete(h, create), 0);
    CHILD_CHECK(!has_event(s, create));
    // Several in one request of one write transaction.
    const db_dbid_t three[] = {event_on(s, obj, 1), event_on(s, obj, 6), event_on(s, obj, 9)};
    CHILD_CHECK_EQ(events_delete(h, 3, three), 0);
    // Three ids make one call of this procedure, not three.
    CHILD_CHECK_EQ(s.calls(240), 1u);
    for (const db_dbid_t id : three) CHILD_CHECK(!has_event(s, id));
    // One unknown among them: none goes.
    const db_dbid_t kept = event_on(s, obj, 6);
    // The known id comes first, so a deletion that worked through the list without undoing its
    // work would already have lost it.
    const db_dbid_t mixed[] = {kept, kept + 1000};
    CHILD_CHECK(events_delete(h, 2, mixed) != 0);
    CHILD_CHECK(has_event(s, kept));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The refusal under trace leaves the function's name in the child's messages.
  EXPECT_THAT(r.err, HasSubstr("event_delete"));
}

TEST_F(Events, CommentChangesRefusedOrSkippedBeforeTheirChecks) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t obj = seed(s, kVersion);
    const db_dbid_t ev = event_on(s, obj, 6, "old");
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Adding or prepending nothing cannot change a comment, so both calls must succeed without a
    // single request. The total over all requests proves that, not just the count of one
    // procedure.
    const size_t before = all_requests(s);
    CHILD_CHECK_EQ(event_change_comment(h, ev, "", VOB_COMMENT_APPEND, nullptr), 0);
    CHILD_CHECK_EQ(event_change_comment(h, ev, nullptr, VOB_COMMENT_PREPEND, nullptr), 0);
    CHILD_CHECK_EQ(all_requests(s), before);
    // With text to store, the arguments are checked: event id 0 and a mode outside the three are
    // errors.
    CHILD_CHECK_EQ(event_change_comment(h, 0, "x", VOB_COMMENT_APPEND, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(event_change_comment(h, ev, "x", 4, nullptr), TBS_ST_ERROR);
    // The change waits on its access check: refused there, nothing stored.
    CHILD_CHECK_EQ(event_change_comment(h, ev, "new", VOB_COMMENT_APPEND, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(comment_of(s, ev), "old");
    // The refused change must not leave its transaction open, or later work on the same handle
    // would start inside it.
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // This message is looked for in the event log, not in the child's standard error as in the other
  // tests.
  EXPECT_THAT(event_log(), HasSubstr("event_change_comment"));
}

// With a log entry given, the id 0 and the null text are not refused as they are in a direct call.
// The entry is the same at both levels, so the answer at level 0 shows that the feature level is
// checked before the replica is looked up.
TEST_F(Events, ReplayedCommentChangesCheckLevelAndReplica) {
  for (const vob_feature_level_t level : {0, 7}) {
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, level);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      vob_oplog_ent_t entry{};
      entry.op = 80;
      entry.replica_oid.node[0] = 0x77;  // a replica this VOB does not know
      const tbs_status_t expected =
          level == 0 ? TBS_ST_FEATURE_LEVEL_TOO_LOW : TBS_ST_REPLAY_MISSING_INPUT;
      CHILD_CHECK_EQ(event_change_comment(h, 0, nullptr, 0, &entry), expected);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (level == 0) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"v3 chevent\" not valid while VOB feature level is "
                                   "less than 1."));
    }
  }
}

TEST_F(Events, SearchesReadTheEventsInTheirOrder) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t obj = seed(s, 5);
    const db_dbid_t lbtype = seed(s, kLabelType, "REL");
    // Two events of kind 1 and two of kind 5, seeded oldest first, so a search that reads from the
    // wrong end returns the other event of the pair.
    const db_dbid_t create1 = event_on(s, obj, 1, "first");
    event_on(s, obj, 1, "second");
    event_on(s, obj, 5, "older lock");
    // The only event with an op and a related object, which makes it the single match for the
    // search by op 12 and label type.
    const db_dbid_t lock2 = event_on(s, obj, 5, "newer lock", 12, lbtype);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t found = 0;
    vob_event_info_t info{};
    // Creations and checkouts from the oldest, other kinds from the newest.
    CHILD_CHECK_EQ(obj_find_event(h, obj, 1, STG_AREA_HEAP, &found, &info), 0);
    CHILD_CHECK_EQ(found, create1);
    CHILD_CHECK_EQ(std::string(info.comment), "first");
    CHILD_CHECK_EQ(event_info_free(h, &info), 0);
    // The record is optional: with a null pointer the search gives only the id, and there is
    // nothing to free.
    CHILD_CHECK_EQ(obj_find_event(h, obj, 5, STG_AREA_HEAP, &found, nullptr), 0);
    CHILD_CHECK_EQ(found, lock2);
    CHILD_CHECK_EQ(obj_find_event(h, obj, 3, STG_AREA_HEAP, &found, nullptr), TBS_ST_NOT_FOUND);
    // The null area is refused when a record is wanted, even though a matching event exists.
    CHILD_CHECK_EQ(obj_find_event(h, obj, 1, STG_AREA_NULL, &found, &info), TBS_ST_ERROR);
    CHILD_CHECK_EQ(obj_find_md_event(h, obj, 12, lbtype, STG_AREA_HEAP, &found, &info), 0);
    CHILD_CHECK_EQ(found, lock2);
    CHILD_CHECK_EQ(event_info_free(h, &info), 0);
    // The op matches but the related object does not; both have to agree for the event to be
    // found.
    CHILD_CHECK_EQ(obj_find_md_event(h, obj, 12, obj, STG_AREA_HEAP, &found, nullptr),
                   TBS_ST_NOT_FOUND);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(Events, DescriptionsNameTheRelatedObject) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t lbtype = seed(s, kLabelType, "REL");
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // The record is put together by hand and stored nowhere. The description needs only its op,
    // the related object's id and the type of the object it happened to.
    vob_event_info_t e{};
    e.op = 23;
    e.dbid = lbtype;
    CHILD_CHECK_EQ(std::string(utl_event_to_str(h, &e, 0, kVersion)),
                   "remove label \"REL\" from version");
    // The quotes go together with the name, so the text reads "remove label from version" and has
    // no empty pair in it.
    e.dbid = lbtype + 1000;  // an unknown object leaves the name empty
    CHILD_CHECK_EQ(std::string(utl_event_to_str(h, &e, 0, kVersion)), "remove label from version");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// What waited on the event reads: event batches, and the creator of an object whose stored
// owner says nothing, taken from its creation event.
TEST_F(Events, BatchesAndCreatorsComeFromTheEventRecords) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t mine = seed(s, kLabelType, "MINE");
    const db_dbid_t stranger = seed(s, kLabelType, "STRANGER");
    const db_dbid_t first = event_on(s, mine, 1, "made");
    event_on(s, mine, 6, "changed");
    {
      // event_on seeds every event as "ann" of "dev", so the user and group are rewritten in
      // place. The guard ends with its block, before the next event_on takes the same lock.
      auto g = s.db.lock();
      s.vob->events.at(first).user = sysutl_myloginname();
      s.vob->events.at(first).group = sysutl_mygroupname();
    }
    const db_dbid_t other = event_on(s, stranger, 1);
    {
      auto g = s.db.lock();
      // Names chosen to match no account or group on the host, which is what leads to NOBODY
      // below.
      s.vob->events.at(other).user = "no_such_user_here";
      s.vob->events.at(other).group = "no_such_group_here";
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // A null cursor starts the reading from the beginning; the call may leave an open one here.
    ob_cursor_t *c = nullptr;
    vob_event_info_t events[4] = {};
    int32_t n = 0;
    // Room for four, but the object has two events: n gives the number filled in, and they come
    // oldest first.
    CHILD_CHECK_EQ(obj_next_events(h, mine, 0, STG_AREA_HEAP, &c, 4, events, &n), 0);
    CHILD_CHECK_EQ(n, 2);
    CHILD_CHECK_EQ(std::string(events[0].comment), "made");
    CHILD_CHECK_EQ(std::string(events[1].comment), "changed");
    // Each filled record owns its strings and is freed separately; the unused entries are not
    // touched.
    for (int i = 0; i < n; ++i) CHILD_CHECK_EQ(event_info_free(h, &events[i]), 0);
    // A cursor still open after the batch has to be closed by the caller; a null one means there
    // is nothing to close.
    if (c != nullptr) CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    credutl_sid_t me{};
    // The expected answer is worked out from the login name, the same name that was written into
    // the creation event.
    CHILD_CHECK_EQ(sysutl_user_to_usid(sysutl_myloginname(), 1, &me), 0);
    // A stored owner of NOBODY gives way to the creation event's user; a user this host does
    // not know stays NOBODY.
    credutl_sid_t user{}, group{};
    // The event of kind 1 decides the creator here; the later event of kind 6 still carries "ann"
    // and must not be used.
    CHILD_CHECK_EQ(obj_get_creator_group(h, mine, 1, &user, &group), 0);
    CHILD_CHECK(credutl_sid_eq(&user, &me) != 0);
    // The call succeeds even though neither name can be resolved: user and group both come back as
    // NOBODY, and it is not an error.
    CHILD_CHECK_EQ(obj_get_creator_group(h, stranger, 1, &user, &group), 0);
    CHILD_CHECK(credutl_sid_eq(&user, &CREDUTL_SID_NOBODY) != 0);
    CHILD_CHECK(credutl_sid_eq(&group, &CREDUTL_SID_NOBODY) != 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace event_test
}  // namespace
