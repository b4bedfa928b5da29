// User reads through the real client against hostA's database stand-in: the info in both
// storage forms, the lookups by identity (through the user-object cache) and by login name
// with their not-found messages, the caller's user, and the checks that only run while
// "vob/user" traces, tried with tracing on and off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "tbs/tbs_ident.h"
#include "obj_fixture.h"
#include "vob/object/user.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"

namespace {
namespace user_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

constexpr vob_mtype_t kMtypeUser = 32;
constexpr vob_mtype_t kMtypeDomain = 34;
constexpr uint32_t kProcLookupIdentity = 271;
constexpr uint32_t kProcLookupLogin = 250;
constexpr uint32_t kProcessVob = 0x20000;
constexpr uint32_t kLightweight = 0x100000;
constexpr const char kMount[] = "/vobs/usr";

// Sets the subsystem and the verbosity together, since the kind checks need "vob/user" traced at
// level 1. It is called in the child, around just the calls whose behaviour depends on it.
void tracing(bool on) {
  imsg_set_trace_subsys(on ? "vob/user" : "");
  imsg_set_trace_verbosity(on ? 1 : 0);
}

class User : public objtest::ObjTest {
 protected:
  // A user object with its record.
  static db_dbid_t user(Servers &s, const std::string &name, const std::string &fullname,
                        const std::string &mail, std::vector<vobdb::UserRows::Entry> entries) {
    // The object comes first because its id keys the record. The lock is taken afterwards, for the
    // direct write to the table, and ends with the function.
    const db_dbid_t id = seed(s, kMtypeUser, name);
    auto g = s.db.lock();
    s.vob->users.users[id] = {fullname, mail, std::move(entries)};
    return id;
  }
  // hostA's VOB with the handle's caches on, as a session has them.
  static vobh_t open(const Servers &s) {
    vobh_t h = register_a(s, 1, kMount);
    // A failed registration and a failed cache switch both give nullptr, so the caller's one null
    // check covers both. The cache matters to the tests that count requests.
    if (h != nullptr && map_all_cache_action(h, VOB_CACHE_ENABLE, 0) != 0) return nullptr;
    return h;
  }
};

TEST_F(User, InfoComesAsTheClientsRecordOrAsCopiesInAnArea) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t d1 = seed(s, kMtypeDomain, "D1"), d2 = seed(s, kMtypeDomain, "D2");
    // Two entries that differ in domain, login and identity, so that the checks of idents[1] catch
    // a wrong order or a mixed-up field.
    const db_dbid_t u = user(s, "ann", "Ann Smith", "ann@example.com",
                             {{d1, "ann", "S-1-5-21-1-1001"}, {d2, "asmith", "S-1-5-21-2-7"}});
    const db_dbid_t bare = user(s, "bob", "", "", {});
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);

    stg_area_t area = stg_create_area(256);
    // The same read is made in both storage forms and must give equal contents; they differ in how
    // the result is released.
    for (stg_area_t a : {STG_AREA_HEAP, area}) {
      vob_user_info_t info{};
      CHILD_CHECK_EQ(user_get_info(h, u, a, &info), 0);
      CHILD_CHECK_EQ(std::string(info.fullname), "Ann Smith");
      CHILD_CHECK_EQ(std::string(info.mail), "ann@example.com");
      CHILD_CHECK_EQ(info.ident_count, 2);
      CHILD_CHECK_EQ(info.idents[1].domain_dbid, d2);
      CHILD_CHECK_EQ(std::string(info.idents[1].login), "asmith");
      CHILD_CHECK_EQ(std::string(info.idents[1].ident), "S-1-5-21-2-7");
      // The heap form is given back record by record. The area's copies last until stg_delete_area
      // below, so `empty` has to be checked before that call.
      if (a == STG_AREA_HEAP) CHILD_CHECK_EQ(user_free_info(h, &info), 0);
    }
    // No entries: an empty array in either form.
    vob_user_info_t empty{};
    CHILD_CHECK_EQ(user_get_info(h, bare, area, &empty), 0);
    CHILD_CHECK(empty.ident_count == 0 && std::string(empty.fullname).empty());
    stg_delete_area(&area);

    // From here each call has one bad argument beside good ones: a zero id, the null area, a null
    // result pointer. The closing check shows that neither the reads nor the refusals left a
    // transaction open.
    vob_user_info_t info{};
    CHILD_CHECK_EQ(user_get_info(h, 0, STG_AREA_HEAP, &info), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(user_get_info(h, u, STG_AREA_NULL, &info), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(user_get_info(h, u, STG_AREA_HEAP, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(user_free_info(h, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(User, LookupsByIdentityAndByLoginName) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t d1 = seed(s, kMtypeDomain, "D1"), d2 = seed(s, kMtypeDomain, "D2");
    // One user with an entry in both domains, so a lookup has to match domain and key within the
    // same entry. "S-1" exists, but in D1, so asking for it in D2 must fail.
    const db_dbid_t ann = user(s, "ann", "", "", {{d1, "ann", "S-1"}, {d2, "asmith", "S-2"}});
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);

    // `quiet` is passed on to the lookup. It must not change the status, just whether the
    // not-found message is shown, which the parent checks in the child's error output.
    struct Case {
      const char *what;
      bool by_login;
      tbs_dbid_t domain;
      const char *key;
      int quiet;
      tbs_status_t status;
      tbs_dbid_t user;
    };
    const Case cases[] = {
        {"identity in its domain", false, d2, "S-2", 0, 0, ann},
        {"identity of another domain", false, d2, "S-1", 1, TBS_ST_NOT_FOUND, 0},
        {"unknown identity, loud", false, d1, "S-9", 0, TBS_ST_NOT_FOUND, 0},
        {"login in its domain", true, d2, "asmith", 0, 0, ann},
        {"login of another domain, quiet", true, d1, "asmith", 1, TBS_ST_NOT_FOUND, 0},
        {"unknown login, loud", true, d1, "zed", 0, TBS_ST_NOT_FOUND, 0},
    };
    for (const Case &c : cases) {
      // A value that no case expects, so the comparison below also proves that the result is
      // written: a lookup that finds nothing must turn 4242 into 0.
      tbs_dbid_t got = 4242;
      const tbs_status_t st =
          c.by_login ? user_lookup_login_name(h, c.domain, c.key, c.quiet, &got)
                     : user_lookup_identity(h, c.domain, c.key, c.quiet, &got);
      CHILD_CHECK_EQ(st, c.status);
      CHILD_CHECK_EQ(got, c.user);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    }
    // The identity lookup goes through the user-object cache: asked once.
    const size_t asked = s.calls(kProcLookupIdentity);
    // The first case already found "S-2" in D2, so this repeats a key that the cache holds, and
    // the request count has to stay as it was.
    tbs_dbid_t got = 0;
    CHILD_CHECK_EQ(user_lookup_identity(h, d2, "S-2", 0, &got), 0);
    CHILD_CHECK_EQ(got, ann);
    CHILD_CHECK_EQ(s.calls(kProcLookupIdentity), asked);
    // Just a lower bound: three cases asked by login name, and no exact count is required of them.
    CHILD_CHECK(s.calls(kProcLookupLogin) >= 2);

    CHILD_CHECK_EQ(user_lookup_identity(h, d1, "", 0, &got), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(user_lookup_login_name(h, d1, nullptr, 0, &got), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(user_lookup_login_name(h, d1, "ann", 0, nullptr), TBS_ST_EINVAL);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("User object with identity \"S-9\" not found in VOB "
                               "\"/vobs/usr\"."));
  EXPECT_THAT(r.err, HasSubstr("User object with login name \"zed\" not found in VOB "
                               "\"/vobs/usr\"."));
  // "S-1" and "asmith" were missed by quiet lookups alone, so any message naming them as not found
  // would mean that `quiet` was ignored.
  EXPECT_THAT(r.err, Not(HasSubstr("\"S-1\" not found")));
  EXPECT_THAT(r.err, Not(HasSubstr("\"asmith\" not found")));
}

// The meta-type checks of the reads run only while "vob/user" traces at level 1.
TEST_F(User, KindChecksOnlyWhileTraced) {
  for (bool traced : {true, false}) {
    // The event log grows across both passes. Without this starting point, the messages of the
    // traced pass, which runs first, would fail the untraced pass's check that they are absent.
    const size_t logged = event_log().size();
    const auto r = with_vob([&](Servers &s) {
      const db_dbid_t d = seed(s, kMtypeDomain, "D1");
      const db_dbid_t u = user(s, "ann", "", "", {{d, "ann", "S-1"}});
      vobh_t h = open(s);
      CHILD_CHECK(h != nullptr);
      // Turned on after the setup and off again before the results are judged, so the three calls
      // between are the ones traced. Their statuses are kept in variables for that reason.
      tracing(traced);
      vob_user_info_t info{};
      tbs_dbid_t got = 0;
      // A domain read as a user; a user given as the domain of a lookup.
      const tbs_status_t info_st = user_get_info(h, d, STG_AREA_HEAP, &info);
      const tbs_status_t login_st = user_lookup_login_name(h, u, "ann", 1, &got);
      const tbs_status_t ident_st = user_lookup_identity(h, u, "S-1", 1, &got);
      tracing(false);
      if (traced) {
        CHILD_CHECK_EQ(info_st, TBS_ST_ERROR);
        CHILD_CHECK_EQ(login_st, TBS_ST_ERROR);
        CHILD_CHECK_EQ(ident_st, TBS_ST_ERROR);
      } else {
        CHILD_CHECK(info_st != 0 && info_st != TBS_ST_ERROR);  // the database's refusal
        // Without the kind check the user's id is taken as a domain id. No entry has that domain,
        // so the lookups end as ordinary misses.
        CHILD_CHECK_EQ(login_st, TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(ident_st, TBS_ST_NOT_FOUND);
      }
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const auto shown = HasSubstr(
        "Operation \"user_get_info\" not supported for object of type \"domain\"");
    // The identity lookup's refusal is checked by its status alone; its message isn't looked for.
    const auto shown_lookup = HasSubstr(
        "Operation \"user_lookup_login_name\" not supported for object of type \"user\"");
    const std::string log = event_log().substr(logged);
    if (traced) {
      EXPECT_THAT(log, shown);
      EXPECT_THAT(log, shown_lookup);
    } else {
      EXPECT_THAT(log, Not(shown));
      EXPECT_THAT(log, Not(shown_lookup));
    }
  }
}

TEST_F(User, CurrentUserOfALightweightProcessVobAndInsideATransaction) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t every = seed(s, kMtypeUser, "EveryUser");
    // Number 59 is the one under which user_w_test.cpp expects "EveryUser" to be entered. The
    // current-user lookup below must return this object whoever the caller is.
    set_wk(s, 59, every);
    {
      auto g = s.db.lock();
      s.vob->modify(s.vob->vob_object(),
                    [](vobdb::Object &o) { o.flags |= kProcessVob | kLightweight; }, true);
    }
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t got = 0;
    CHILD_CHECK_EQ(user_lookup_curr(h, 0, &got), 0);
    CHILD_CHECK_EQ(got, every);
    // The answer came without an identity lookup, which is why the same call can also work inside
    // the transaction opened next.
    CHILD_CHECK_EQ(s.calls(kProcLookupIdentity), 0u);
    // Even inside a transaction: the lightweight kind asks nothing.
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(user_lookup_curr(h, 0, &got), 0);
    CHILD_CHECK_EQ(got, every);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    CHILD_CHECK_EQ(user_lookup_curr(h, 0, nullptr), TBS_ST_EINVAL);

    // An ordinary VOB refuses inside a transaction.
    {
      auto g = s.db.lock();
      s.vob->modify(s.vob->vob_object(),
                    [](vobdb::Object &o) { o.flags &= ~(kProcessVob | kLightweight); }, true);
    }
    // A second handle, registered after the flags are cleared, because `h` was made while the VOB
    // was still lightweight.
    vobh_t plain = register_a(s, 2, "/vobs/plain");
    CHILD_CHECK(plain != nullptr);
    dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(plain, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    // 77 must become 0: the refusal clears the result as well as returning an error. The caller's
    // transaction survives it and is ended below.
    got = 77;
    CHILD_CHECK_EQ(user_lookup_curr(plain, 0, &got), TBS_ST_ERROR);
    CHILD_CHECK_EQ(got, 0u);
    CHILD_CHECK_EQ(map_db_end_trans(plain, &dbh), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"user_lookup_curr\" while transaction "
                               "in progress."));
}

// The caller's user: the caller's identity in the caller's domain; none, the lookup's message
// and then the current-user one unless quiet.
TEST_F(User, CurrentUserIsTheCallersIdentityInTheCallersDomain) {
  const auto r = with_vob([&](Servers &s) {
    const char *id = nullptr, *domain_id = nullptr;
    CHILD_CHECK_EQ(tbs_get_my_user_identity(&id), 0);
    CHILD_CHECK_EQ(tbs_get_my_domain_id(&domain_id), 0);
    const db_dbid_t other = seed(s, kMtypeDomain, "Other");
    const db_dbid_t mine = seed(s, kMtypeDomain, "Mine");
    {
      // Ties the domain objects to domain ids: `mine` gets the id of the domain the test really
      // runs in, `other` a different one. The current-user lookup has to pick `mine` by that id.
      auto g = s.db.lock();
      s.vob->domain_ids[other] = "S-1-5-21-999";
      s.vob->domain_ids[mine] = domain_id;
    }
    // The caller's identity, but in the other domain.
    user(s, "elsewhere", "", "", {{other, "me", id}});
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t got = 77;
    CHILD_CHECK_EQ(user_lookup_curr(h, 1, &got), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(got, 0u);
    // Splits the child's error output: what precedes the marker comes from the quiet lookup and
    // must hold no not-found message, what follows comes from the loud one.
    fprintf(stderr, "-- loud --\n");
    CHILD_CHECK_EQ(user_lookup_curr(h, 0, &got), TBS_ST_NOT_FOUND);
    // Added after two failed lookups on the same handle, so the next call succeeds only if a miss
    // isn't remembered by the cache. The matching entry is the second one, behind an entry for the
    // other domain.
    const db_dbid_t me = user(s, "me", "", "", {{other, "x", "S-0"}, {mine, "me", id}});
    CHILD_CHECK_EQ(user_lookup_curr(h, 0, &got), 0);
    CHILD_CHECK_EQ(got, me);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  const size_t loud = r.err.find("-- loud --");
  ASSERT_NE(loud, std::string::npos);
  EXPECT_THAT(r.err.substr(0, loud), Not(HasSubstr("not found")));
  const std::string shown = r.err.substr(loud);
  const size_t lookup = shown.find("User object with identity \"");
  const size_t current = shown.find("Unable to get user object for current user.\n");
  ASSERT_NE(lookup, std::string::npos) << shown;
  ASSERT_NE(current, std::string::npos) << shown;
  // Both messages must appear, the identity lookup's before the current-user one.
  EXPECT_LT(lookup, current);
  EXPECT_THAT(shown, HasSubstr("not found in VOB \"/vobs/usr\".\n"));
}

TEST_F(User, WorkEntriesOfEveryView) {
  const auto r = with_vob([&](Servers &s) {
    {
      auto g = s.db.lock();
      auto &q = s.vob->queries;
      q.views[501] = {vobtest::uuid(40), "hostA", "/views/a.vws"};
      q.views[502] = {vobtest::uuid(41), "hostB", "/views/b.vws"};
      // The second number is what the query selects by, the third names the view. Asking for 81
      // matches 601 and 603 but not 602, giving activities 71 and 73 from two different views.
      q.work[601] = {71, 81, 501};
      q.work[602] = {72, 82, 502};
      q.work[603] = {73, 81, 502};
    }
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    ob_cursor_t *c = nullptr;
    ob_work_info_t work[4] = {};
    // Starts at -1 so that the count must be written. Two entries come back although there is room
    // for four.
    int32_t n = -1;
    CHILD_CHECK_EQ(ob_next_work_any_view(h, 81, &c, 4, work, &n), 0);
    CHILD_CHECK_EQ(n, 2);
    CHILD_CHECK(work[0].activity == 71 && work[1].activity == 73);
    // Entry 603 points to view 502, whose identifier is uuid(41), so the second result must carry
    // that view and not the first one's.
    const tbs_uuid_t b = vobtest::uuid(41);
    CHILD_CHECK(tbs_uuid_eq(&work[1].view, &b));
    CHILD_CHECK_EQ(ob_cursor_close(h, &c), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace user_test
}  // namespace
