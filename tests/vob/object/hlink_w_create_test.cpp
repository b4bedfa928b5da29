// Hyperlink creation and the rules of predefined types through the real client against the
// database stand-ins: one VOB (one write transaction, one arrow, both events, one entry in the
// payload version of the feature level), the texts, ends that are not logged, the rules table,
// the flags of "GlobalDefinition", and the argument rules of the predefined form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hlink_w_fixture.h"
#include "vob/object/hlink_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {
namespace hlink_w_create_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::Arrow;
using hlinkwtest::record_at;
using vobtest::Servers;

// The usual kind of end in these tests; a case that needs another meta-type passes its own number.
constexpr vob_mtype_t kMtAttype = 15;

class HlinkCreate : public hlinkwtest::HlinkWriteTest {
 protected:
  struct Scene {
    // 0 stands for no object.
    db_dbid_t type = 0, a = 0, b = 0, c = 0;
  };
  // A plain hyperlink type "Tested" and three objects of `mtype` a, b, c in hostA's VOB.
  static Scene scene(Servers &s, vob_mtype_t mtype = kMtAttype) {
    // The oids are fixed, and ReplayedCreations names 20, 31 and 32 literally in its entry, so a
    // change here has to be made there too.
    Scene sc;
    sc.type = hltype(s.db, s.vob, "Tested", 0, 20);
    sc.a = object(s.db, s.vob, mtype, vobtest::oid(31), "a");
    sc.b = object(s.db, s.vob, mtype, vobtest::oid(32), "b");
    sc.c = object(s.db, s.vob, mtype, vobtest::oid(33), "c");
    return sc;
  }
  // An arrow of `type` from `from` to `to` (oids), in the objects' lists when they are here.
  static void seed_link(Servers &s, db_dbid_t handle, db_dbid_t type, db_dbid_t from,
                        const tbs_oid_t &to_vob, const tbs_oid_t &to_obj, db_dbid_t to = 0) {
    Arrow a;
    a.type = type;
    a.hlink_vob = s.vob_oid;
    // Derived from the handle, so links with different handles have different oids: handle 7100
    // gives oid(13100).
    a.hlink = vobtest::oid(int(6000 + handle));
    (void)object(s.db, s.vob, 10, a.hlink, "", type);
    a.from_vob = s.vob_oid;
    // The from end is given by dbid and must exist in hostA's VOB, since its oid is looked up
    // there.
    a.from_obj = oid_of(s.db, s.vob, from);
    a.to_vob = to_vob;
    a.to_obj = to_obj;
    arrow(s.db, s.vob, handle, a, from, true);
    // The call above lists the arrow with its from object only. A to end in this VOB needs its own
    // entry, marked false as arriving; for an end elsewhere `to` stays 0 and nothing is added.
    if (to != 0) {
      auto g = s.db.lock();
      s.db.reads().arrows[to].push_back({handle, type, false});
    }
  }
};

// Within one VOB at each feature level: one write transaction, one arrow, the comment on
// both ends, one entry of the level's payload version; a derived-object end is not logged.
TEST_F(HlinkCreate, OneVobWritesOnceAndLogsByFeatureLevel) {
  struct Case {
    vob_feature_level_t level;
    vob_mtype_t second;
    std::vector<int32_t> ops;
  };
  // Levels 8 and 2 both log operation 159, level 1 logs 112 and level 0 logs 48. The last case has
  // a second end of meta-type 9: the link is made, but the list of logged operations must be
  // empty.
  const Case cases[] = {
      {8, 5, {159}}, {2, 5, {159}}, {1, 5, {112}}, {0, 5, {48}}, {8, 9, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "level " << k.level << " second " << k.second);
    const auto r = with_vob([&](Servers &s) {
      home(s, k.level);
      const Scene sc = scene(s, 5);
      // The scene's objects have meta-type 5, so any other second end needs an object of its own.
      const db_dbid_t second = k.second == 5 ? sc.b
                                             : object(s.db, s.vob, k.second, vobtest::oid(39));
      master_all(s.db, s.vob);
      auto mapper = mapper_on_a();
      auto server = owned_server(true);
      CHILD_CHECK(mapper != nullptr && server != nullptr);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      // Counted after the set-up and registration, so the differences below belong to the one
      // create call.
      const size_t made = s.calls(143), commits = s.calls(80);
      tbs_dbid_t hlink = 0;
      // Six flags follow the second end's text. The tests below use the first for reversed ends,
      // the third for type acquisition, the fifth for warn-only and the sixth for an internal
      // operation.
      CHILD_CHECK_EQ(hlink_create(h, sc.a, sc.type, nullptr, h, second, 0, nullptr, 0, 0, 0, 0,
                                  0, 0, &ev, nullptr, &hlink),
                     0);
      CHILD_CHECK(hlink != 0);
      CHILD_CHECK_EQ(s.calls(143), made + 1);
      CHILD_CHECK_EQ(s.calls(80), commits + 1);
      CHILD_CHECK_EQ(arrows(s.db, s.vob), 1u);
      {
        auto g = s.db.lock();
        // The count above is one, so the first arrow in the map is the new one.
        const Arrow &a = s.db.hlinks().by_vob[s.vob].begin()->second;
        CHILD_CHECK_EQ(a.type, sc.type);
        // An arrow names its ends and its hyperlink by oid, not by dbid, so each dbid is resolved
        // in the model and the oid bytes are compared.
        CHILD_CHECK(std::memcmp(&a.from_obj, &s.vob->find(sc.a)->oid, sizeof a.from_obj) == 0);
        CHILD_CHECK(std::memcmp(&a.to_obj, &s.vob->find(second)->oid, sizeof a.to_obj) == 0);
        CHILD_CHECK(std::memcmp(&a.hlink, &s.vob->find(hlink)->oid, sizeof a.hlink) == 0);
        CHILD_CHECK_EQ(s.vob->find(hlink)->mtype, 10);
      }
      const std::string attached = "Attached hyperlink \"Tested@" + std::to_string(hlink) + "@\\a\".";
      for (const db_dbid_t end : {sc.a, second}) {
        const auto c = comments(s.db, s.vob, end);
        CHILD_CHECK_EQ(c.size(), 1u);
        // rfind from position 0 tests for a prefix: the comment must begin with the attached text
        // and may go on after it. The test for empty keeps c[0] from being read when there is no
        // comment.
        if (!c.empty()) CHILD_CHECK_EQ(c[0].rfind(attached, 0), 0u);
        auto g = s.db.lock();
        for (const auto &[id, e] : s.vob->events)
          if (e.object == end) CHILD_CHECK(e.kind == 7 && e.op == 21);
      }
      // Compares the complete list, so a surplus entry fails as much as a missing one.
      CHILD_CHECK(oplog_ops(s.db, s.vob) == k.ops);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
  }
}

// Within one VOB with the handle's caches on and the ends' facts already read: a second link
// between the same ends sends only the calls that store it (start, the oid check, the object,
// its creation event, the arrow, the first end's event, the entry of the replicated VOB, the
// second end's event, the commit); the new object's meta-type is not read back.
TEST_F(HlinkCreate, OneVobWithCachesSendsOnlyTheStoringCalls) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8);
    const Scene sc = scene(s);
    master_all(s.db, s.vob);
    auto mapper = mapper_on_a();
    auto server = owned_server(true);
    CHILD_CHECK(mapper != nullptr && server != nullptr);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    // Comes before the first link, so that this link's reads fill the caches the second one relies
    // on.
    CHILD_CHECK_EQ(map_all_cache_action(h, VOB_CACHE_ENABLE, 0), 0);
    vob_event_info_t ev = record_at(int32_t(time(nullptr)));
    tbs_dbid_t hlink = 0;
    CHILD_CHECK_EQ(hlink_create(h, sc.a, sc.type, nullptr, h, sc.b, 0, nullptr, 0, 0, 0, 1, 0, 1,
                                &ev, nullptr, &hlink),
                   0);
    // Forgets what the first link sent, including the reads that filled the caches.
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(hlink_create(h, sc.a, sc.type, nullptr, h, sc.b, 0, nullptr, 0, 0, 0, 1, 0, 1,
                                &ev, nullptr, &hlink),
                   0);
    CHILD_CHECK(hlink != 0);
    std::string sent;
    for (const auto &q : s.db.server().requests()) sent += " " + std::to_string(q.proc);
    // In order: 322 starts, 18 checks the oid, 334 makes the object, 470 stores its creation
    // event, 143 the arrow, 470 the first end's event, 230 the entry, 470 the second end's event
    // and 80 commits. An added read, or a change of order, breaks the match.
    CHILD_CHECK_EQ(sent, std::string(" 322 18 334 470 143 470 230 470 80"));
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->find(hlink)->mtype, 10);
      size_t created = 0;
      // The request list shows three calls 470 but not their objects, so the creation event, kind
      // 1, is looked up in the model for the new hyperlink itself.
      for (const auto &[id, e] : s.vob->events)
        if (e.object == hlink && e.kind == 1) ++created;
      CHILD_CHECK_EQ(created, 1u);
    }
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// The rules of predefined types within one VOB: what passes, what is refused, what warn-only
// lets through and what it does not.
TEST_F(HlinkCreate, RulesOfPredefinedTypes) {
  enum Kind {
    kMergeSelf, kIntegrateSelf, kSecondMerge, kNullEnd, kChangePrivileged, kChangeRefused,
    kChangeFromVersion, kAdminNotVobs, kSecondAdmin, kLevelZero, kUnreachable, kOldCycle,
  };
  struct Case {
    Kind kind;
    tbs_status_t status;
    const char *message;  // in the error output; NULL: none asked
    const char *absent;   // not in it
  };
  // A "Merge" link may join an object to itself, while "Integrate" may not, even for an internal
  // operation. Warn-only does not help a second "AdminVOB" link or an unreachable end. A cycle
  // that was there before must neither stop the new link nor be reported as circular.
  const Case cases[] = {
      {kMergeSelf, 0, nullptr, "circular"},
      {kIntegrateSelf, TBS_ST_ERROR,
       "Attempt to create a circular relationship with hyperlink type", nullptr},
      {kSecondMerge, TBS_ST_ERROR, "may only appear once between two objects.", nullptr},
      {kNullEnd, TBS_ST_ERROR, "cannot have a null end.", nullptr},
      {kChangePrivileged, 0,
       "are used to implement SFM and should not be directly manipulated unless directed by "
       "customer support.",
       nullptr},
      {kChangeRefused, TBS_ST_ERROR, "are used to implement SFM and cannot be directly manipulated.",
       nullptr},
      {kChangeFromVersion, TBS_ST_ERROR, "must be 'from' an activity 'to' a version.", nullptr},
      {kAdminNotVobs, TBS_ST_ERROR, "may only connect two VOB objects.", nullptr},
      {kSecondAdmin, TBS_ST_ERROR,
       "may not be 'from' a vob that is already the client of another administrative vob.",
       nullptr},
      {kLevelZero, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"v3 hyperlink create\" not valid while VOB feature level is less than 1.",
       nullptr},
      {kUnreachable, TBS_ST_ERROR, "is unavailable.", nullptr},
      {kOldCycle, 0, nullptr, "circular"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "case " << int(k.kind));
    const auto r = with_vob([&](Servers &s) {
      // "Change" links live in process VOBs; the lightweight kind keeps no change-set count.
      home(s, k.kind == kLevelZero ? 0 : 8, true,
           hlinkwtest::kProcessVob | hlinkwtest::kLightweight);
      // The number after the name is the one a predefined type is known by, as hlink_create_wk
      // takes it: 13 for "Merge". A plain type passes 0.
      const db_dbid_t merge = hltype(s.db, s.vob, "Merge", 13, 40);
      const db_dbid_t integrate = hltype(s.db, s.vob, "Integrate", 23, 41);
      const db_dbid_t global = hltype(s.db, s.vob, "GlobalDefinition", 24, 42);
      const db_dbid_t change = hltype(s.db, s.vob, "Change", 25, 43);
      const db_dbid_t admin = hltype(s.db, s.vob, "AdminVOB", 35, 44);
      // The two cases with valid ends for "Change", from an activity to a version. They are set up
      // alike and differ in how the owned server is started.
      const bool activity = k.kind == kChangePrivileged || k.kind == kChangeRefused;
      // kChangeFromVersion takes versions for both ends, so its from end is the one that breaks
      // the rule.
      const bool versions = activity || k.kind == kChangeFromVersion;
      std::vector<db_dbid_t> vers;
      if (versions) {
        auto g = s.db.lock();
        vobdb::Fixture fx(*s.vob);
        vers = fx.element("e", 2).versions;
      }
      // Meta-type 28 is the activity. The level 0 case uses 13, because a level 0 VOB does accept
      // a link between ends of meta-type 5, as OneVobWritesOnceAndLogsByFeatureLevel shows.
      const vob_mtype_t a_kind = activity ? 28 : k.kind == kLevelZero ? 13 : kMtAttype;
      const db_dbid_t a = k.kind == kChangeFromVersion
                              ? vers[0]
                              : object(s.db, s.vob, a_kind, vobtest::oid(31), "a");
      const db_dbid_t b =
          versions ? vers[1] : object(s.db, s.vob, kMtAttype, vobtest::oid(32), "b");
      const db_dbid_t c = object(s.db, s.vob, kMtAttype, vobtest::oid(33), "c");
      const db_dbid_t vob_obj = s.vob->vob_object();
      master_all(s.db, s.vob);
      // The default is a "Merge" link from a to b without warn-only; each case changes just what
      // its rule needs.
      db_dbid_t type = merge, first = a, second = b;
      bool second_given = true, internal = false, warn = false;
      switch (k.kind) {
        case kMergeSelf: second = a; break;
        case kIntegrateSelf: type = integrate; second = a; internal = true; break;
        // Seeds a "Merge" link from a to b, so the one asked for below would be the second between
        // the same objects.
        case kSecondMerge: seed_link(s, 7100, merge, a, s.vob_oid, vobtest::oid(32), b); break;
        case kNullEnd: second_given = false; break;
        case kChangePrivileged:
        case kChangeRefused:
        case kChangeFromVersion: type = change; break;
        case kAdminNotVobs: type = admin; break;
        case kSecondAdmin:
          type = admin;
          // Both ends are VOB objects, so the rule of kAdminNotVobs is met and the seeded link to
          // another administrative VOB is what gets the request refused.
          first = second = vob_obj;
          warn = true;
          seed_link(s, 7101, admin, vob_obj, vobtest::oid(777), vobtest::oid(778));
          break;
        case kLevelZero: type = hltype(s.db, s.vob, "Plain", 0, 45); break;
        case kUnreachable:
          type = global;
          warn = true;
          // The new link would end at b, and from b a "GlobalDefinition" link leads on to a VOB
          // with no registration. What lies behind it cannot be read, and that is an error even
          // with warn-only.
          seed_link(s, 7102, global, b, vobtest::oid(777), vobtest::oid(778));
          break;
        case kOldCycle:
          type = global;
          warn = true;
          // b leads to c and c back to b, a ring that does not contain a. Following the links from
          // b must come to an end and must not take this ring for one made by the new link.
          seed_link(s, 7103, global, b, s.vob_oid, vobtest::oid(33), c);
          seed_link(s, 7104, global, c, s.vob_oid, vobtest::oid(32), b);
          break;
      }
      auto mapper = mapper_on_a();
      // Being false here is the whole difference between kChangeRefused and kChangePrivileged.
      auto server = owned_server(k.kind != kChangeRefused);
      CHILD_CHECK(mapper != nullptr && server != nullptr);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(int32_t(time(nullptr)));
      tbs_dbid_t hlink = 0;
      const tbs_status_t st =
          hlink_create(h, first, type, nullptr, second_given ? h : nullptr,
                       second_given ? second : 0, 0, nullptr, 0, 0, 0, 0, warn ? 1 : 0,
                       internal ? 1 : 0, &ev, nullptr, &hlink);
      CHILD_CHECK_EQ(st, k.status);
      // The output is nonzero exactly when the create succeeds.
      CHILD_CHECK_EQ(hlink != 0, k.status == 0);
      // Holds for the refusals too: an error must not leave the client's transaction open.
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    // The error output is complete once the lambda has returned, so its text is checked out here.
    if (k.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(k.message));
    }
    if (k.absent != nullptr) {
      EXPECT_THAT(r.err, Not(HasSubstr(k.absent)));
    }
  }
}

// The texts of both ends (quoted unless they are), the flags of a "GlobalDefinition" from end,
// the refusal of type acquisition, and the argument rules of the predefined form.
TEST_F(HlinkCreate, TextsFlagsAndPredefinedForm) {
  const auto r = with_vob([&](Servers &s) {
    home(s);
    const Scene sc = scene(s);
    const db_dbid_t merge = hltype(s.db, s.vob, "Merge", 13, 40);
    const db_dbid_t global = hltype(s.db, s.vob, "GlobalDefinition", 24, 42);
    {
      auto g = s.db.lock();
      // Sets 0x4000 on the coming from end, so that the check after the "GlobalDefinition" link
      // can see this bit go and 0x8000 come.
      s.vob->modify(sc.a, [](vobdb::Object &o) { o.flags |= 0x4000; }, true);
    }
    master_all(s.db, s.vob);
    auto mapper = mapper_on_a();
    auto server = owned_server(true);
    CHILD_CHECK(mapper != nullptr && server != nullptr);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(int32_t(time(nullptr)));
    tbs_dbid_t hlink = 0;
    // One text is given bare and the other already in quotes; both must read back without quotes.
    CHILD_CHECK_EQ(hlink_create(h, sc.a, sc.type, "f", h, sc.b, 0, "\"t\"", 0, 0, 0, 0, 0, 0, &ev,
                                nullptr, &hlink),
                   0);
    for (const int from : {1, 0}) {
      char *text = nullptr;
      CHILD_CHECK_EQ(hlink_get_text(h, hlink, STG_AREA_HEAP, from, &text), 0);
      // A null text is turned into an empty string first, since std::string must not be built from
      // a null pointer.
      CHILD_CHECK_EQ(std::string(text != nullptr ? text : ""), from ? "f" : "t");
      stg_free(text);
    }
    // Reversed: the first end is the to end and its text the to text.
    CHILD_CHECK_EQ(hlink_create(h, sc.c, sc.type, "first", h, sc.b, 0, nullptr, 1, 0, 0, 0, 0, 0,
                                &ev, nullptr, &hlink),
                   0);
    char *text = nullptr;
    CHILD_CHECK_EQ(hlink_get_text(h, hlink, STG_AREA_HEAP, 0, &text), 0);
    CHILD_CHECK_EQ(std::string(text != nullptr ? text : ""), "first");
    stg_free(text);
    // The other end was given no text, so asking for the from text is TBS_ST_NOT_FOUND, not an
    // empty string.
    CHILD_CHECK_EQ(hlink_get_text(h, hlink, STG_AREA_HEAP, 1, &text), TBS_ST_NOT_FOUND);
    // Different names: warn-only lets the link be made; the from end becomes a local instance.
    CHILD_CHECK_EQ(hlink_create(h, sc.a, global, nullptr, h, sc.b, 0, nullptr, 0, 0, 0, 0, 1, 0,
                                &ev, nullptr, &hlink),
                   0);
    // Of the two masked bits, 0x4000 is cleared and 0x8000 set on the from end. The to end keeps
    // neither.
    CHILD_CHECK_EQ(flags(s.db, s.vob, sc.a) & 0xC000u, 0x8000u);
    CHILD_CHECK_EQ(flags(s.db, s.vob, sc.b) & 0xC000u, 0u);
    // Acquisition belongs to AdminVOB links.
    CHILD_CHECK_EQ(hlink_create(h, sc.a, merge, nullptr, h, sc.c, 0, nullptr, 0, 0, 1, 0, 0, 0,
                                &ev, nullptr, &hlink),
                   TBS_ST_ERROR);
    // The variable still held the previous link's id, so 0 shows that a failed create resets its
    // output.
    CHILD_CHECK_EQ(hlink, 0);
    // The predefined form: an unknown number, one handle twice inside its transaction, and
    // a link made for an internal operation.
    CHILD_CHECK_EQ(hlink_create_wk(h, sc.a, h, sc.c, 17, &ev, &hlink), TBS_ST_EINVAL);
    db_db_h_t dbh = nullptr;
    // Even a read transaction of the caller makes the predefined form fail with TBS_ST_ERROR. The
    // same call goes through below once this transaction has ended.
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(hlink_create_wk(h, sc.a, h, sc.c, 13, &ev, &hlink), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    // Also depends on the refused calls above having stored nothing: a "Merge" link already
    // present between a and c would make this one the forbidden second.
    CHILD_CHECK_EQ(hlink_create_wk(h, sc.a, h, sc.c, 13, &ev, &hlink), 0);
    CHILD_CHECK(hlink != 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Warning: A hyperlink of type \"hltype:GlobalDefinition@\\a\" must be "
                               "between two types with the same name."));
  EXPECT_THAT(r.err, HasSubstr("Type acquire is only permitted when creating an AdminVOB hyperlink."));
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"hlink_create_wk\""));
}

// A "UseBaseline" batch stops at its first failure with the baseline's text and 1001; the
// links made before it stay.
TEST_F(HlinkCreate, UseBaselineBatchStopsAtTheFirstFailure) {
  const auto r = with_vob([&](Servers &s) {
    home(s);
    const db_dbid_t use = hltype(s.db, s.vob, "UseBaseline", 67, 46);
    const db_dbid_t stream = object(s.db, s.vob, kMtAttype, vobtest::oid(31), "stream");
    const db_dbid_t b1 = object(s.db, s.vob, kMtAttype, vobtest::oid(32), "bl1");
    // Meta-type 4 makes this end fail. It stands between two good ones, so the test sees both what
    // came before the failure and what was not tried after it.
    const db_dbid_t bad = object(s.db, s.vob, 4, vobtest::oid(33), "bl2");
    const db_dbid_t b3 = object(s.db, s.vob, kMtAttype, vobtest::oid(34), "bl3");
    master_all(s.db, s.vob);
    auto mapper = mapper_on_a();
    auto server = owned_server(true);
    CHILD_CHECK(mapper != nullptr && server != nullptr);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(int32_t(time(nullptr)));
    // The arrays run in parallel: entry i of each describes link i, whose id comes back in
    // made[i].
    const vobh_t vobs[3] = {h, h, h};
    const tbs_dbid_t objs[3] = {b1, bad, b3};
    const tbs_dbid_t types[3] = {use, use, use};
    // Filled with 7, so the zeros after the failure must have been written by the call.
    tbs_dbid_t made[3] = {7, 7, 7};
    CHILD_CHECK_EQ(hlink_create_usebls(h, stream, use, nullptr, vobs, objs, types, 3, nullptr, 0,
                                       0, 0, 0, 0, 0, &ev, nullptr, made),
                   TBS_ST_ERROR);
    CHILD_CHECK(made[0] != 0);
    CHILD_CHECK_EQ(made[1], 0);
    // The third end is of the same kind as the first, so 0 here means the batch stopped and did
    // not skip over the failure.
    CHILD_CHECK_EQ(made[2], 0);
    // The first link stays stored although the call as a whole returned an error.
    CHILD_CHECK_EQ(arrows(s.db, s.vob), 1u);
    CHILD_CHECK(exists(s.db, s.vob, made[0]));
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Unable to use baseline \"bl2\" ,in stream \"stream\"."));
}

// A received creation: the hyperlink with the entry's replica as master, its arrow, the
// events without comments and the entry as it came; the level its payload version needs; an
// entry already replayed.
TEST_F(HlinkCreate, ReplayedCreations) {
  enum Kind { kApplied, kLevel, kDone };
  struct Case {
    Kind kind;
    vob_feature_level_t level;
    tbs_status_t status;
  };
  // Operation 159 needs level 2, so level 1 refuses it. A link made locally at level 1 is logged
  // as 112 instead.
  const Case cases[] = {
      {kApplied, 8, 0},
      {kLevel, 1, TBS_ST_FEATURE_LEVEL_TOO_LOW},
      {kDone, 8, TBS_ST_REPLAY_ALREADY_DONE},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "case " << int(k.kind));
    const auto r = with_vob([&](Servers &s) {
      home(s, k.level);
      const Scene sc = scene(s);
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      {
        auto g = s.db.lock();
        vobdb::Fixture fx(*s.vob);
        b = fx.replica("B");
        b_oid = s.vob->find(b)->oid;
        // Sets the epoch for replica B to 4: B's entries up to number 4 count as replayed, and 5
        // is the next one due.
        fx.epoch(*s.vob->wk(21), b, 4);
      }
      master_all(s.db, s.vob);
      auto mapper = mapper_on_a();
      auto server = owned_server(true);
      CHILD_CHECK(mapper != nullptr && server != nullptr);
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      // Puts the handle into replay on behalf of replica B, before the received entry is handed to
      // hlink_create.
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      vob_oplog_data_t d{};
      d.op = 159;
      d.u.mkhlink.hlink_vob_oid = s.vob_oid;
      // The new hyperlink's oid is dictated by the entry, and so are both ends and their types,
      // all by oid. The type oid is the same for both ends because both lie in this VOB.
      d.u.mkhlink.hlink_oid = vobtest::oid(95);
      d.u.mkhlink.from_vob_oid = s.vob_oid;
      d.u.mkhlink.from_obj_oid = vobtest::oid(31);
      d.u.mkhlink.from_hltype_oid = vobtest::oid(20);
      d.u.mkhlink.to_vob_oid = s.vob_oid;
      d.u.mkhlink.to_obj_oid = vobtest::oid(32);
      d.u.mkhlink.to_hltype_oid = vobtest::oid(20);
      d.u.mkhlink.create_time = 1000;
      // Number 4 repeats an entry covered by the epoch, number 5 is new; the payload is the same
      // in both.
      objtest::Entry e = objtest::entry_of(159, d, b_oid, k.kind == kDone ? 4 : 5);
      tbs_dbid_t hlink = 0;
      // The ordinary arguments are null or 0, the event record included: ends and type are taken
      // from the entry.
      CHILD_CHECK_EQ(hlink_create(h, 0, 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, 0,
                                  nullptr, &e.ent, &hlink),
                     k.status);
      if (k.kind != kApplied) {
        // A refused entry leaves no id and no arrow behind.
        CHILD_CHECK_EQ(hlink, 0);
        CHILD_CHECK_EQ(arrows(s.db, s.vob), 0u);
        return 0;
      }
      CHILD_CHECK(hlink != 0);
      CHILD_CHECK_EQ(arrows(s.db, s.vob), 1u);
      {
        auto g = s.db.lock();
        const vobdb::Object *o = s.vob->find(hlink);
        // The master is replica B, from which the entry came.
        CHILD_CHECK(o != nullptr && o->master == b && o->mtype == 10);
        CHILD_CHECK_EQ(s.vob->oplog.size(), 1u);
        // The log holds one entry, with the received bytes unchanged and B as its replica, so the
        // replay did not log a creation of its own.
        CHILD_CHECK(s.vob->oplog.begin()->second.payload == e.bytes);
        CHILD_CHECK_EQ(s.vob->oplog.begin()->second.replica, b);
      }
      for (const db_dbid_t end : {sc.a, sc.b}) {
        const auto c = comments(s.db, s.vob, end);
        // Each end has its one comment, but without the "Attached hyperlink" text that a local
        // creation writes.
        CHILD_CHECK(c.size() == 1 && c[0].find("hyperlink") == std::string::npos);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (k.kind == kLevel) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"v4 mkhlink\" not valid while VOB feature level is "
                                   "less than 2."));
    }
  }
}

}  // namespace hlink_w_create_test
}  // namespace
