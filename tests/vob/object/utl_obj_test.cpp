// Object-layer utilities, against hostA's database and vob server stand-ins and hostC's
// registry where they ask.
#include "vob/session/utl_obj.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "nt/unixemu.h"
#include "obj_fixture.h"
#include "vob/session/map_db.h"

namespace {
namespace utl_obj_test {

using ::testing::HasSubstr;
using objtest::ObjTest;
using vobtest::Servers;

// Adds nothing to ObjTest and only gives these tests their own suite name.
class UtlObj : public ObjTest {};

// Turns a text such as UNIX:GID-601 into a sid, so that the tables below can name users and groups
// by number.
credutl_sid_t sid(const char *text) {
  credutl_sid_t s{};
  credutl_str_to_sid(text, &s);
  return s;
}

TEST_F(UtlObj, PathnamesAndViewIdentities) {
  // The checks inside the body reach the parent only through r, which is why each test here ends
  // by comparing r.status with 0 and printing r.err if it differs.
  const auto r = child([&]() -> int {
    // \vobs\a has 7 characters, the separator adds 1 and lost+found 10, which makes 18 and a
    // terminator.
    char out[19];  // exactly the first result and its terminator
    CHILD_CHECK_EQ(utl_concat_pname("\\vobs\\a", "lost+found", sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "\\vobs\\a\\lost+found");
    // One character more needs 20 bytes, and the call must refuse it rather than cut the name
    // short.
    CHILD_CHECK_EQ(utl_concat_pname("\\vobs\\a", "lost+found!", sizeof out, out), TBS_ST_ENAMETOOLONG);
    const tbs_uuid_t u = vobtest::uuid(3);
    struct Case {
      const char *tag, *host, *pname;
      const tbs_uuid_t *uuid;
      std::string want;
    };
    // The rows fix the order of preference. A tag wins over everything else, then host:pathname,
    // then the pathname alone, then the text of the uuid. The fourth row shows that a host without
    // a pathname is ignored, and the last that having nothing at all is no error but an empty id.
    const Case cases[] = {
        {"v1", "h", "/p", &u, "v1"},
        {nullptr, "hostB", "/views/x.vws", &u, "hostB:/views/x.vws"},
        {nullptr, nullptr, "/views/x.vws", &u, "/views/x.vws"},
        {nullptr, "hostB", nullptr, &u, vobtest::text(u)},
        {nullptr, nullptr, nullptr, nullptr, ""},
    };
    for (const Case &k : cases) {
      // The buffer starts with text in it, so the row that wants an empty id passes only if the
      // call really writes a terminator.
      char id[128] = "junk";
      CHILD_CHECK_EQ(utl_view_info_to_view_id(k.tag, k.host, k.pname, k.uuid, sizeof id, id), 0);
      CHILD_CHECK_EQ(std::string(id), k.want);
    }
    // With no tag the id would be hostB:/p, 8 characters and a terminator, which 4 bytes can't
    // hold.
    char tiny[4];
    CHILD_CHECK_EQ(utl_view_info_to_view_id(nullptr, "hostB", "/p", nullptr, sizeof tiny, tiny),
              TBS_ST_ENAMETOOLONG);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(UtlObj, GroupOfANewObject) {
  const auto r = child([&]() -> int {
    const credutl_sid_t g1 = sid("UNIX:GID-601"), g2 = sid("UNIX:GID-602"),
                        g3 = sid("UNIX:GID-603"), g4 = sid("UNIX:GID-604"),
                        g9 = sid("UNIX:GID-609");
    // The others go into groups in the order given, and the primary isn't repeated there. The
    // order matters to the caller lists below, where several groups may match.
    auto creds = [](credutl_sid_t primary, std::initializer_list<credutl_sid_t> others) {
      credutl_sid_credentials_t c{};
      c.gsid = primary;
      for (const credutl_sid_t &o : others) c.groups[c.ngroups++] = o;
      return c;
    };
    struct Case {
      const char *name;
      credutl_sid_credentials_t caller, vob;
      tbs_status_t st;
      credutl_sid_t group;
    };
    // The caller's primary group is taken if the VOB has it as its primary or in its list.
    // Otherwise the caller's other groups are tried. In the third row g4 matches nothing while g2
    // and g3 both match, so g2 is returned with TBS_ST_SUCCESS_WITH_EXCEPTION to tell that the
    // choice was not the only one. A single match, as in the fifth row, gives plain 0.
    const Case cases[] = {
        {"primary is the VOB's", creds(g1, {g2}), creds(g1, {}), 0, g1},
        {"primary in the VOB's list", creds(g1, {g2}), creds(g9, {g1}), 0, g1},
        {"two others inside", creds(g9, {g4, g2, g3}), creds(g1, {g2, g3}),
         TBS_ST_SUCCESS_WITH_EXCEPTION, g2},
        {"another is the VOB's primary", creds(g9, {g1}), creds(g1, {}), 0, g1},
        {"one other inside", creds(g9, {g4, g3}), creds(g1, {g2, g3}), 0, g3},
        {"none", creds(g9, {g4}), creds(g1, {g2}), TBS_ST_NOT_FOUND, {}},
    };
    for (const Case &k : cases) {
      credutl_sid_t got{};
      CHILD_CHECK_EQ(utl_pick_group_for_object(&k.caller, &k.vob, &got), k.st);
      // The group is compared for the exception status too, because that still delivers a group.
      // The empty sid in the last row is just a filler and is not compared.
      if (k.st != TBS_ST_NOT_FOUND) {
        CHILD_CHECK(credutl_sid_eq(&got, &k.group));
      }
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(UtlObj, UniqueTagsFollowTheClock) {
  const auto r = child([&]() -> int {
    // 1295 is the largest value two base-36 digits can hold (36 * 36 - 1). 100000 lies beyond it
    // and has to be reduced: 100000 % 1296 is 208, or 5 * 36 + 28, which would read "-5s" before
    // the clock's share is added.
    for (uint32_t number : {0u, 7u, 1295u, 100000u}) {
      // The reading that the call takes for itself can't be seen, so it is bracketed by one before
      // and one after.
      struct unix_nt_timeval before{}, after{};
      char tag[4];
      (void)unix_nt_gettimeofday(&before, nullptr);
      CHILD_CHECK_EQ(utl_make_unique_tag(number, sizeof tag, tag), 0);
      (void)unix_nt_gettimeofday(&after, nullptr);
      // The tags any clock reading between the two could give.
      std::set<std::string> possible;
      // Both ends are included, so a second that turns over during the call is still covered.
      for (int64_t sec = before.tv_sec; sec <= after.tv_sec; ++sec) {
        // The part below a second is not pinned down: each of its 16 possible values is accepted.
        for (uint32_t bits = 0; bits < 16; ++bits) {
          // The sum must stay in 32 bits. 16 times a present-day second count wraps, and since
          // 1296 does not divide 2^32, wider arithmetic would give different tags.
          const uint32_t v = (number + 16u * uint32_t(sec) + bits) % 1296u;
          const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
          possible.insert(std::string("-") + digits[v / 36] + digits[v % 36]);
        }
      }
      CHILD_CHECK_EQ(possible.count(tag), 1u);
    }
    // A dash, two digits and the terminator take 4 bytes, so 3 is one too few.
    char small[3];
    CHILD_CHECK_EQ(utl_make_unique_tag(1, sizeof small, small), TBS_ST_ENAMETOOLONG);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(UtlObj, FileStatusOfNewObjects) {
  const auto r = with_vob([&](Servers &s) {
    auto on_a = mapper_on_a();
    auto vs = vob_server();
    CHILD_CHECK(on_a != nullptr && vs != nullptr);
    // vs is dereferenced next, so the body stops here with a nonzero status if there is no server.
    if (vs == nullptr) return 1;
    // A fixed past time set in the server. Finding exactly this value in the results shows that
    // the stamps come from the VOB server and not from the local clock.
    struct timeval when{};
    when.tv_sec = 1700000123;
    when.tv_usec = 4567;
    vs->set_time(when);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    credutl_sid_credentials_t creds{};
    creds.usid = sid("UNIX:UID-5000");
    creds.gsid = sid("UNIX:GID-6000");
    struct Case {
      vob_mtype_t mtype;
      bool creds;
      tbs_ftype_t kind;
    };
    // The kind follows from the mtype alone: 7 gives 5, then 11, 2, 3 and 5 give 2, and 20 and 8
    // give 1. Rows without credentials are the mtypes that may do without them.
    const Case cases[] = {{7, true, 5}, {11, false, 2}, {20, false, 1}, {2, true, 2},
                          {3, false, 2}, {5, true, 2}, {8, false, 1}};
    for (const Case &k : cases) {
      tbs_fstat_db_t f;
      // Filled with a nonzero pattern so that the zeros expected in atime, size and nlink must
      // have been written by the call.
      memset(&f, 0x77, sizeof f);
      CHILD_CHECK_EQ(utl_fstat_init(h, k.mtype, k.creds ? &creds : nullptr, 0640, &f), 0);
      CHILD_CHECK_EQ(f.type, k.kind);
      CHILD_CHECK_EQ(f.mode, 0640u);
      CHILD_CHECK(f.mtime.tv_sec == 1700000123 && f.mtime.tv_usec == 4567);
      CHILD_CHECK(f.ctime.tv_sec == 1700000123 && f.xtime.tv_sec == 1700000123);
      CHILD_CHECK(f.atime.tv_sec == 0 && f.atime.tv_usec == 0 && f.size == 0 && f.nlink == 0);
      // Without credentials the owner is not left unset but becomes CREDUTL_SID_NOBODY.
      const credutl_sid_t want = k.creds ? creds.usid : CREDUTL_SID_NOBODY;
      CHILD_CHECK(credutl_sid_eq(&f.usid, &want));
    }
    tbs_fstat_full_t full{};
    // The full form gives the same type and time as the short one for mtype 7, and keeps the extra
    // argument 88 as rolemap_dbid.
    CHILD_CHECK_EQ(utl_fstat_full_init(h, 7, &creds, 0755, 88, &full), 0);
    CHILD_CHECK(full.type == 5 && full.rolemap_dbid == 88 && full.mtime.tv_sec == 1700000123);
    // Elements and symbolic links need credentials.
    tbs_fstat_db_t f{};
    CHILD_CHECK_EQ(utl_fstat_init(h, 2, nullptr, 0755, &f), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(utl_fstat_full_init(h, 7, nullptr, 0755, 0, &full), TBS_ST_EINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"utl_fstat_init\"."));
}

TEST_F(UtlObj, ViewTagsAndUuidsOfTheRegion) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_uuid_t tagged = vobtest::uuid(21), untagged = vobtest::uuid(22);
    s.registry->put(RGY_DB_VIEW_TAG,
                    "-tag=v_one;-hostname=hostB;-global_path=\\\\hostB\\views\\one.vws;"
                    "-view_uuid=" + vobtest::text(tagged) + ";",
                    "site");
    char tag[64];
    CHILD_CHECK_EQ(utl_view_uuid_to_tag(&tagged, nullptr, sizeof tag, tag), 0);
    CHILD_CHECK_EQ(std::string(tag), "v_one");
    // A view without a tag is not a failure: the status is 0 and a fixed text stands in for the
    // tag.
    CHILD_CHECK_EQ(utl_view_uuid_to_tag(&untagged, nullptr, sizeof tag, tag), 0);
    CHILD_CHECK_EQ(std::string(tag), "<no-tag-in-region>");
    tbs_uuid_t u{};
    CHILD_CHECK_EQ(utl_view_tag_to_viewuuid("v_one", &u), 0);
    CHILD_CHECK(tbs_uuid_eq(&u, &tagged));
    CHILD_CHECK_EQ(utl_view_tag_to_viewuuid("v_none", &u), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to determine view uuid for view tag \"v_none\""));
}

TEST_F(UtlObj, UserListsOfALock) {
  const auto r = with_vob([&](Servers &) {
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    credutl_string_credentials_t names{};
    CHILD_CHECK_EQ(credutl_sid_credentials_to_string_credentials(&own, &names), 0);
    // Copied before the credentials are freed. The lists below point into these strings, which
    // therefore have to outlive them.
    std::string user = names.user, group = names.group;
    credutl_free_string_credentials(&names);
    char nobody[] = "no_such_user_here";
    char *only_unknown[] = {nobody};
    // The unknown name comes first, so a match requires the search to go on past it.
    char *with_user[] = {nobody, user.data()};
    char *with_group[] = {group.data()};
    CHILD_CHECK_EQ(utl_user_in_nuser_list(nullptr, only_unknown, 1), 0);
    // With null credentials the user running the process is looked for, whose name is the second
    // entry.
    CHILD_CHECK_EQ(utl_user_in_nuser_list(nullptr, with_user, 2), 1);
    // An entry may also name a group of the user.
    CHILD_CHECK_EQ(utl_user_in_nuser_list(&own, with_group, 1), 1);
    // The count decides, not the content: the same list with count 0 matches nobody. A null list
    // matches nobody either, even with a count of 2.
    CHILD_CHECK_EQ(utl_user_in_nuser_list(nullptr, with_user, 0), 0);
    CHILD_CHECK_EQ(utl_user_in_nuser_list(nullptr, nullptr, 2), 0);
    vob_lock_info_t lock{};
    lock.excepted_count = 2;
    lock.excepted_users = with_user;
    CHILD_CHECK_EQ(utl_lock_excludes_user(&lock, nullptr), 1);
    // The array is unchanged, but with a count of 1 only the unknown name is seen and the user is
    // no longer excepted.
    lock.excepted_count = 1;
    CHILD_CHECK_EQ(utl_lock_excludes_user(&lock, nullptr), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(UtlObj, MasteredObjectAndEpochRowFailures) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Two replicas: this one (well-known 21) and a sibling no registry knows.
    const db_dbid_t here = seed(s, 22, "here"), sibling = seed(s, 22, "sibling");
    set_wk(s, 21, here);
    const db_dbid_t mine = seed(s, 14, "mine"), theirs = seed(s, 14, "theirs");
    {
      // The lock covers only the two edits and is released with the block, before the client calls
      // below need the database.
      auto g = s.db.lock();
      s.vob->modify(mine, [&](vobdb::Object &o) { o.master = here; }, true);
      s.vob->modify(theirs, [&](vobdb::Object &o) { o.master = sibling; }, true);
    }
    vobh_t mv = nullptr;
    tbs_dbid_t mobj = 0;
    CHILD_CHECK_EQ(utl_get_mastered_obj(h, mine, &mv, &mobj), 0);
    CHILD_CHECK(mv == h && mobj == mine);
    // The sibling cannot be reached: 1001, and the given pair comes back.
    mv = nullptr;
    CHILD_CHECK_EQ(utl_get_mastered_obj(h, theirs, &mv, &mobj), TBS_ST_ERROR);
    // mv was cleared and mobj still held the first object, so h and theirs here prove that the
    // failing call set both outputs.
    CHILD_CHECK(mv == h && mobj == theirs);
    // The epoch row is not printed inside a transaction.
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    // The refusal depends on the transaction opened just above on the same handle, which is closed
    // again right after.
    CHILD_CHECK_EQ(utl_print_epoch_row(h, 1), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"utl_print_epoch_row\" while "
                                     "transaction in progress."));
}

}  // namespace utl_obj_test
}  // namespace
