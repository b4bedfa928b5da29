// Object selectors resolved through the real client against hostA's database stand-in, the VOB
// found by its tag in the registry; pathnames made absolute over a real directory tree.
#include "vob/session/vob_resolve.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_check.h"
#include "ks/fileutl.h"
#include "obj_fixture.h"
#include "vob/session/map_db.h"

namespace {
namespace vob_resolve_test {

using objtest::Servers;

// Written as a VOB part after @ in the selectors, and as the tag under which the registry knows
// the VOB.
constexpr char kTag[] = "\\vobs\\src";

class Resolve : public objtest::ObjTest {};

// One selector and what it must give. The text may hold a placeholder in braces, which is filled
// in once the objects exist.
struct Case {
  const char *name;
  std::string text;
  // 0 accepts each kind used below. Since the texts name their kind themselves, another value acts
  // as the kind that is wanted: brtype is refused for 11, and vobuuid is taken for 4.
  vob_objsel_kind_t default_kind;
  // At most one of the two flags is set in a row. With neither, no VOB is expected.
  bool expect_caller;  // the caller's handle is passed as the expected VOB
  bool expect_other;   // another VOB's handle is passed as the expected VOB
  uint32_t flags;
  tbs_status_t status;
  // For a non-empty text it is enough that it occurs somewhere in the output. An empty one is
  // strict, and a single printed character fails the case.
  const char *message;  // a text the case prints ("" none at all)
  const char *name_out; // the name output ("" not checked)
  int dbid;  // 1: the replica's dbid, 2: the VOB object's, 3: that in a handle of its own, 0: not checked
};

// The stderr text written between the markers of case `i`.
std::string printed(const std::string &err, size_t i) {
  // The newline belongs to the marker: without it "#case 1" would also be found in "#case 10".
  const std::string begin = "#case " + std::to_string(i) + "\n";
  const std::string end = "#end " + std::to_string(i) + "\n";
  const size_t b = err.find(begin);
  const size_t e = err.find(end);
  // This text makes both kinds of check fail, the one for a message and the one for silence.
  if (b == std::string::npos || e == std::string::npos) return "<missing>";
  return err.substr(b + begin.size(), e - b - begin.size());
}

TEST_F(Resolve, SelectorsOfEachKindAreCheckedAndLookedUpInTheirVob) {
  const std::string at = std::string("@") + kTag;
  // Built outside the body, so that the parent can check the results against the same rows. Three
  // pairs are worth noting. VOB_RESOLVE_SILENT drops the message for an unexpected VOB but keeps
  // the status. VOB_RESOLVE_QUIET turns a missing replica from TBS_ST_ERROR into TBS_ST_NOT_FOUND.
  // The felem row still prints its message although it passes VOB_RESOLVE_SILENT.
  const std::vector<Case> cases = {
      {"no vob part takes the caller's", "replica:R1", 0, true, false, 0, 0, "", "R1", 1},
      {"vob by tag", "replica:R1" + at, 0, true, false, 0, 0, "", "", 1},
      {"other vob", "replica:R1" + at, 0, false, true, 0, TBS_ST_ERROR,
       "Object is in unexpected VOB: \"replica:R1@\\vobs\\src\".", "", 0},
      {"other vob, silent", "replica:R1" + at, 0, false, true, VOB_RESOLVE_SILENT,
       TBS_ST_ERROR, "", "", 0},
      {"other vob allowed", "replica:R1" + at, 0, false, true, VOB_RESOLVE_ANY_VOB, 0, "", "",
       1},
      {"unexpected kind", "brtype:main" + at, 11, false, false, 0, TBS_ST_ERROR,
       "Unexpected object selector kind: \"brtype:main@\\vobs\\src\".", "", 0},
      {"vobuuid where a vob is wanted", std::string("vobuuid:{uuid}"), 4, false, false,
       0, 0, "", "", 3},
      {"oid of a named object fills the name", "oid:{oid}" + at, 0,
       false, false, 0, 0, "", "R1", 1},
      {"bad oid", "oid:nonsense" + at, 0, false, false, 0, TBS_ST_ERROR,
       "Invalid object id: \"nonsense\".", "", 0},
      {"bad dbid", "dbid:12x" + at, 0, false, false, 0, TBS_ST_ERROR,
       "Invalid dbid: \"12x\".", "", 0},
      {"dbid", "dbid:{dbid}" + at, 0, false, false, 0, 0, "", "R1", 1},
      {"well-known vob object", "wko:1" + at, 0, false, false, 0, 0, "", "", 2},
      {"well-known number outside the table", "wko:500" + at, 0, false, false, 0,
       TBS_ST_ERROR, "Invalid well-known object id: \"500\".", "", 0},
      {"negative well-known number", "wko:-1" + at, 0, false, false, VOB_RESOLVE_SILENT,
       TBS_ST_ERROR, "", "", 0},
      {"file-system kind", "felem:x" + at, 0, false, false, VOB_RESOLVE_SILENT, TBS_ST_ERROR,
       "Object selectors with kind \"felem\" are not yet supported", "", 0},
      {"missing replica", "replica:NOPE" + at, 0, false, false, 0, TBS_ST_ERROR,
       "Replica not found: \"NOPE\".", "", 0},
      {"missing replica, quiet", "replica:NOPE" + at, 0, false, false, VOB_RESOLVE_QUIET,
       TBS_ST_NOT_FOUND, "", "", 0},
      {"unknown vob", "replica:R1@\\vobs\\none", 0, false, false, 0, TBS_ST_ERROR,
       "Unable to determine VOB for pathname \"\\vobs\\none\".", "", 0},
  };
  const auto r = with_vob([&](Servers &s) {
    setenv("ORVEX_NO_WS", "TRUE", 1);
    level_vob(s, 7);
    put_in_registry(s, vobtest::uuid(1), kTag);
    const db_dbid_t replica = seed(s, 24, "R1");
    tbs_oid_t replica_oid{};
    db_dbid_t vob_obj = 0;
    {
      // The lock is held just long enough to copy the oid and the VOB object's dbid.
      auto g = s.db.lock();
      replica_oid = s.vob->find(replica)->oid;
      vob_obj = s.vob->vob_object();
    }
    tbs_uuid_t vob_uuid{};
    tbs_oid_to_uuid(&s.vob_oid, &vob_uuid);
    vobh_t caller = nullptr;
    // Resolving the tag once yields the handle that later selectors ending in the same tag must
    // return, which is what v == caller relies on below.
    CHILD_CHECK_EQ(vob_resolve_vob(kTag, 0, &caller), 0);
    // A second registration with its own handle. The rows about another VOB mean nothing unless it
    // differs from caller.
    vobh_t other = register_a(s, 2);
    CHILD_CHECK(other != nullptr && other != caller);
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case &c = cases[i];
      std::string text = c.text;
      const std::pair<std::string, std::string> subs[] = {
          {"{uuid}", vobtest::text(vob_uuid)},
          {"{oid}", vobtest::text(replica_oid)},
          {"{dbid}", std::to_string(replica)}};
      // Replaces the first occurrence only, which is enough as no row uses a placeholder twice.
      for (const auto &[from, to] : subs)
        if (const size_t at_ = text.find(from); at_ != std::string::npos)
          text.replace(at_, from.size(), to);
      vobh_t v = nullptr;
      // A value no failing case may leave behind: the check below wants 0 after an error.
      tbs_dbid_t dbid = 77;
      char name[64] = "unset";
      // Nothing but the call under test runs between the two markers, so whatever lies between
      // them was printed by it.
      fprintf(stderr, "#case %zu\n", i);
      const tbs_status_t st = vob_resolve_general(
          text.c_str(), c.default_kind, c.expect_caller ? caller : c.expect_other ? other
                                                                                  : nullptr,
          c.flags, &v, &dbid, nullptr, nullptr, nullptr, sizeof name, name);
      fprintf(stderr, "#end %zu\n", i);
      // The rule for a failure, that both outputs are empty. It is replaced below when the call
      // succeeds.
      bool ok = v == nullptr && dbid == 0;
      if (st == 0) {
        // The vobuuid row gets a handle different from the caller's, so it is only checked for
        // being there and for leading to the VOB object. The other rows must return the caller's
        // handle itself.
        ok = (c.dbid == 3 ? v != nullptr && dbid == vob_obj : v == caller) &&
             (c.dbid != 1 || dbid == replica) && (c.dbid != 2 || dbid == vob_obj) &&
             (c.name_out[0] == '\0' || std::string(name) == c.name_out);
      }
      // The outcome goes to stdout instead of being checked here, so one bad case doesn't hide the
      // rest and the parent can report it by name. The first row prints "0 0 ok".
      printf("%zu %d %s\n", i, int(st), ok ? "ok" : "bad");
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Guards against a row being dropped or added unnoticed.
  ASSERT_EQ(cases.size(), 18u);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    // Status and outputs are tested together: a wrong status or the word bad both keep the
    // expected line from appearing.
    EXPECT_NE(r.out.find(std::to_string(i) + " " + std::to_string(c.status) + " ok\n"),
              std::string::npos)
        << c.name << "\n" << r.out;
    const std::string said = printed(r.err, i);
    if (c.message[0] == '\0')
      EXPECT_EQ(said, "") << c.name;
    else
      EXPECT_NE(said.find(c.message), std::string::npos) << c.name << ": " << said;
  }
}

TEST_F(Resolve, ATransactionLeftOpenAroundAPublicEntryIsAnInternalError) {
  const auto r = with_vob([&](Servers &s) {
    setenv("ORVEX_NO_WS", "TRUE", 1);
    level_vob(s, 7);
    put_in_registry(s, vobtest::uuid(1), kTag);
    seed(s, 24, "R1");
    vobh_t h = nullptr;
    CHILD_CHECK_EQ(vob_resolve_vob(kTag, 0, &h), 0);
    tbs_dbid_t dbid = 0;
    // The same call first succeeds with no transaction open, so the failure further down can only
    // come from the transaction.
    CHILD_CHECK_EQ(vob_resolve_replica(h, "R1", 0, &dbid), 0);
    CHILD_CHECK(dbid != 0);
    db_db_h_t dbh = nullptr;
    // Left open on purpose until the body ends, as this is the state being tested.
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    // The replica exists and was just found, yet the entry refuses to work inside a transaction
    // that its caller holds.
    CHILD_CHECK_EQ(vob_resolve_replica(h, "R1", 0, &dbid), TBS_ST_ERROR);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(Resolve, UniversalSelectorsOfMoreThanOneVobOrOfBadTextAreRefused) {
  const auto r = with_vob([&](Servers &s) {
    setenv("ORVEX_NO_WS", "TRUE", 1);
    level_vob(s, 7);
    put_in_registry(s, vobtest::uuid(1), kTag);
    vobh_t h = nullptr;
    // Makes the first VOB known to the process, so that its uuid in the selectors below can be
    // matched to a handle.
    CHILD_CHECK_EQ(vob_resolve_vob(kTag, 0, &h), 0);
    tbs_uuid_t vob_uuid{};
    tbs_oid_to_uuid(&s.vob_oid, &vob_uuid);
    // The part that ties a selector to a VOB by uuid instead of by tag. With an oid in front it
    // forms a universal selector.
    const std::string vob = "@vobuuid:" + vobtest::text(vob_uuid);
    const std::string one = "oid:" + vobtest::text(vobtest::oid(1)) + vob;
    // A uuid that names no VOB stops the list before any lookup.
    const std::string far = "oid:" + vobtest::text(vobtest::oid(2)) +
                            "@vobuuid:" + vobtest::text(vobtest::uuid(9));
    const char *list[] = {one.c_str(), far.c_str()};
    tbs_dbid_t dbids[2] = {5, 5};
    // Starts as a valid handle, so finding null afterwards shows that the call cleared it.
    vobh_t out = h;
    CHILD_CHECK(vob_resolve_univ_selectors(list, VOB_RESOLVE_QUIET, 2, &out, dbids) != 0);
    CHILD_CHECK(out == nullptr);
    // Two VOBs known to the process: the second selector's VOB differs from the first's.
    const tbs_uuid_t second_replica = vobtest::uuid(2);
    const tbs_oid_t second_vob = vobtest::oid(40);
    vobh_t second = nullptr;
    // Another replica uuid and another VOB oid, which makes this a different VOB and not a second
    // replica of the first.
    CHILD_CHECK_EQ(map_long_register_replica(&second_replica, &second_vob, nullptr,
                                             vobtest::kGlobalPath, "hostA", vobtest::kLocalPath,
                                             1, 1, &second),
                   0);
    tbs_uuid_t second_uuid{};
    tbs_oid_to_uuid(&second_vob, &second_uuid);
    const std::string other = "oid:" + vobtest::text(vobtest::oid(3)) + "@vobuuid:" +
                              vobtest::text(second_uuid);
    const char *mixed[] = {one.c_str(), other.c_str()};
    fputs("#mixed\n", stderr);
    // Each selector is well formed and each VOB is known. Only the mixture is wrong, because one
    // call serves one VOB.
    CHILD_CHECK_EQ(vob_resolve_univ_selectors(mixed, 0, 2, &out, dbids), TBS_ST_ERROR);
    CHILD_CHECK(out == nullptr);
    fputs("#silent\n", stderr);
    CHILD_CHECK_EQ(vob_resolve_univ_selectors(mixed, VOB_RESOLVE_SILENT, 2, &out, dbids),
                   TBS_ST_ERROR);
    fputs("#bad\n", stderr);
    // Both the oid and the uuid are malformed. The message checked below is the one about the
    // uuid.
    const char *bad[] = {"oid:zz@vobuuid:also-bad"};
    CHILD_CHECK_EQ(vob_resolve_univ_selectors(bad, 0, 1, &out, dbids), TBS_ST_ERROR);
    // With a count of 0 the call succeeds in spite of the bad text in the list, and the handle
    // comes back null.
    CHILD_CHECK_EQ(vob_resolve_univ_selectors(bad, 0, 0, &out, dbids), 0);
    CHILD_CHECK(out == nullptr);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Invalid uuid: \"also-bad\"."), std::string::npos) << r.err;
  const size_t mixed = r.err.find("#mixed"), silent = r.err.find("#silent"),
               bad = r.err.find("#bad");
  ASSERT_NE(bad, std::string::npos) << r.err;
  // Refused before any lookup: the batch call is never made.
  EXPECT_NE(r.err.substr(mixed, silent - mixed).find("Object is in unexpected VOB: \"oid:"),
            std::string::npos)
      << r.err;
  // An exact comparison: with VOB_RESOLVE_SILENT nothing may follow the marker.
  EXPECT_EQ(r.err.substr(silent, bad - silent), "#silent\n") << r.err;
  EXPECT_EQ(event_log().find("vob_obj_oids_to_dbids"), std::string::npos);
}

TEST_F(Resolve, ActivitySelectorsFollowTheVobKindBelowFeatureLevelSeven) {
  // All rows look for an activity that was never seeded, so each fails, and the wording of the
  // message tells which lookup was taken. The lower-case form needs both flag bits and a level
  // below 7. Taking away 0x100000, or going from 6 to 7, brings back the capital letter.
  struct Row {
    const char *name;
    vob_feature_level_t level;
    uint32_t vob_flags;
    const char *message;
  } rows[] = {
      // A process VOB of the lightweight project model keeps its project objects as activities
      // of a selector kind: the kind's own words.
      {"lightweight process vob", 6, 0x20000 | 0x100000, "activity not found: \"Y\"."},
      {"process vob", 6, 0x20000, "Activity not found: \"Y\"."},
      {"from level 7", 7, 0x20000 | 0x100000, "Activity not found: \"Y\"."},
  };
  for (const Row &row : rows) {
    // Each row starts its own set of servers, as the level and flags belong to the VOB.
    const auto r = with_vob([&](Servers &s) {
      setenv("ORVEX_NO_WS", "TRUE", 1);
      level_vob(s, row.level, row.vob_flags);
      put_in_registry(s, vobtest::uuid(1), kTag);
      tbs_dbid_t dbid = 5;
      // The handle and name outputs are null because only the dbid is of interest here. It starts
      // at 5 and must be 0 after the failure.
      CHILD_CHECK_EQ(vob_resolve_general((std::string("activity:Y@") + kTag).c_str(), 0,
                                         nullptr, 0, nullptr, &dbid, nullptr, nullptr, nullptr,
                                         0, nullptr),
                     TBS_ST_ERROR);
      CHILD_CHECK_EQ(dbid, 0u);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << row.name << "\n" << r.err;
    // The search is case-sensitive, and the first letter is all that separates the first row from
    // the others.
    EXPECT_NE(r.err.find(row.message), std::string::npos) << row.name << "\n" << r.err;
  }
}

TEST(ResolveAbspn, NamesThatMayNotExistAreMadeAbsolute) {
  namespace fs = std::filesystem;
  // The process id keeps the trees of test programs running side by side apart.
  const fs::path root = fs::temp_directory_path() / ("abspn." + std::to_string(getpid()));
  fs::create_directories(root / "sub");
  const fs::path cwd = fs::current_path();
  // Relative names are resolved against the current directory, so it has to be the new tree while
  // the rows run.
  fs::current_path(root);
  char out[1100];
  char sub_abs[1100];
  // The expected prefix comes from fileutl_abspn and not from root, so that it has the same form
  // as the results it is compared with.
  ASSERT_EQ(fileutl_abspn("sub", sub_abs, sizeof sub_abs), 0);
  const std::string abs_sub = sub_abs;
  // The out text counts only where result is 0, and err only where it is not. A missing leaf is
  // accepted unless strict is set, and then fails with ENOENT. The 1024 characters of the long
  // name would by themselves fit into the 1100 bytes of out, but are refused all the same.
  struct Row {
    const char *name;
    std::string in;
    int strict;
    int result;
    int err;
    std::string out;
  } rows[] = {
      {"existing", "sub", 0, 0, 0, abs_sub},
      {"missing leaf", "sub\\new.c", 0, 0, 0, abs_sub + "\\new.c"},
      {"missing leaf, strict", "sub\\new.c", 1, -1, ENOENT, ""},
      {"empty", "", 0, 0, 0, ""},
      {"too long", std::string(1024, 'a'), 0, -1, ENAMETOOLONG, ""},
      // Its directory part is itself: kept as given, not asked for again and again.
      {"separators only", "\\\\", 0, 0, 0, "\\\\"},
  };
  for (const Row &row : rows) {
    // Cleared for each row, so an error left by an earlier row can't pass for the expected one.
    errno = 0;
    // Text left in the buffer makes sure that the empty result of the empty name was really
    // written.
    out[0] = 'x';
    out[1] = '\0';
    const int got = vob_resolve_abspn_cond(row.in.c_str(), out, sizeof out, row.strict);
    EXPECT_EQ(got, row.result) << row.name;
    // errno is looked at only after a failure, since a successful call may leave any value in it.
    if (row.result == 0)
      EXPECT_EQ(std::string(out), row.out) << row.name;
    else
      EXPECT_EQ(errno, row.err) << row.name;
  }
  // Restored before the tree is removed, so that the process and later tests aren't left in a
  // deleted directory.
  fs::current_path(cwd);
  fs::remove_all(root);
}

}  // namespace vob_resolve_test
}  // namespace
