// Names of new objects and the eclipse check through the real client against hostA's database
// stand-in: the form checks, clashes by kind and name space, free names made with a counter or
// from a source object's name, and the eclipse check's refusals before any search.
#include "vob/session/utl_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "child_check.h"
#include "db_server/db_proto.h"
#include "utl_fixture.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {
namespace utl_name_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

constexpr vob_mtype_t kAttype = 15;
// These are meta-type numbers; utl_mtype_to_str prints 14 as "branch type", 20 as "label type" and
// 12 as "pool".
constexpr vob_mtype_t kBrtype = 14;
constexpr vob_mtype_t kLbtype = 20;
constexpr vob_mtype_t kPool = 12;

class UtlName : public vobtest::UtlTest {};

// The form checks without a source object, each refusal with its text.
TEST_F(UtlName, FormChecksOfNewNames) {
  // The two lengths sit on either side of the limit: 255 characters pass, 256 are refused.
  const std::string longest(255, 'n');
  const std::string too_long(256, 'n');
  // The checks field turns on the stricter character rules: "-x" passes with 0 and is refused with
  // 1, while ".." is refused with 0 as well. An integer is refused only when the whole text reads
  // as one, so " -7" fails and "4a" passes. A null message means that nothing may be printed.
  struct Case {
    std::string name;
    int checks;
    tbs_status_t status;
    const char *message;
  } cases[] = {
      {"...", 0, TBS_ST_ERROR, "Invalid name: \"...\".\n"},
      {"..", 0, TBS_ST_ERROR, "Invalid name: \"..\".\n"},
      {".", 1, TBS_ST_ERROR, "Invalid name: \".\".\n"},
      {"42", 0, TBS_ST_ERROR, "Name cannot be an integer: \"42\".\n"},
      {" -7", 0, TBS_ST_ERROR, "Name cannot be an integer: \" -7\".\n"},
      {"4a", 0, 0, nullptr},
      {"-x", 0, 0, nullptr},
      {"-x", 1, TBS_ST_ERROR, "Invalid name: \"-x\".\n"},
      {"a b", 1, TBS_ST_ERROR, "Invalid name: \"a b\".\n"},
      {"a,b", 1, TBS_ST_ERROR, "Invalid name: \"a,b\".\n"},
      {"a_b-c.d", 1, 0, nullptr},
      {"", 0, TBS_ST_ERROR, "Name must be specified.\n"},
      {longest, 0, 0, nullptr},
      {too_long, 0, TBS_ST_ERROR, "Name too long (maximum 255): \""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name + "/" + std::to_string(c.checks));
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      // With 300 bytes even the 256-character name would fit with its terminator, so its refusal
      // comes from the name limit and not from the buffer.
      char out[300] = "x";
      CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, c.name.c_str(), 0, 0, c.checks, sizeof out,
                                        out),
                     c.status);
      // An accepted name is handed back unchanged; after a refusal the buffer's content is left
      // unchecked.
      if (c.status == 0) CHILD_CHECK_EQ(std::string(out), c.name);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      // Compared as a part of the output, because the row for the too-long name holds only the
      // start of its message.
      EXPECT_THAT(r.err, HasSubstr(c.message));
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// The arguments and meta-types refused before any lookup.
TEST_F(UtlName, RefusedArgumentsAndKinds) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    char out[64];
    const db_dbid_t src = seed(s, kAttype, "obj");
    // Taken after the seeding, so that the comparison at the end covers the refused calls alone.
    const size_t before = s.calls(50);
    // Meta-type 3 is the directory version named in the logged refusal below.
    CHILD_CHECK_EQ(utl_check_obj_name(h, 3, "n", 0, 0, 0, sizeof out, out), TBS_ST_ERROR);
    CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, nullptr, 0, 0, 0, sizeof out, out),
                   TBS_ST_EINVAL);
    // With a source object given, a missing output buffer is refused both with size 0 and with a
    // real size.
    CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, "n", src, 0, 0, 0, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, "n", src, 0, 0, sizeof out, nullptr),
                   TBS_ST_EINVAL);
    // An unchanged count shows that the refusals came before any request 50, the one whose
    // injected failure makes a lookup fail in FailedLookupsArePassedOn.
    CHILD_CHECK_EQ(s.calls(50), before);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Operation \"utl_check_obj_name\" not supported for object "
                                     "of type \"directory version\"."));
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"utl_check_obj_name\"."));
}

// A taken name: refused; with the make-unique flag the first free counter, silently; with a
// source object the source's name joined by the separator, with a warning.  The caller's
// write transaction stays open through the lookups that find nothing.
TEST_F(UtlName, TakenNamesAreRefusedOrMadeFree) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    seed(s, kAttype, "REL");
    char out[256] = "";
    // With neither a source object nor the make-unique flag there is no way to form another name,
    // so the clash is an error.
    CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, "REL", 0, 0, 0, sizeof out, out), TBS_ST_ERROR);
    CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, "REL", 0, 1, 0, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "REL.1");
    // Occupying the first generated name forces the counter on: "REL" and "REL.1" are taken, so
    // the next answer is "REL.2".
    seed(s, kAttype, "REL.1");
    CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, "REL", 0, 1, 0, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "REL.2");
    // The marker splits the captured output, so that the silent make-unique calls and the warnings
    // of the source-object calls can be judged apart.
    fprintf(stderr, "--source--\n");
    const db_dbid_t src = seed(s, kAttype, "obj");
    seed(s, kAttype, "n");
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, "n", src, 0, 0, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "obj_n");
    // The check looked up both "n" and "obj_n" inside the caller's transaction and must neither
    // end nor abort it.
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 1);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    seed(s, kAttype, "obj_n");
    // When the joined name is taken too, the counter goes on the source's part, before the
    // separator: "obj_n" becomes "obj.1_n" and not "obj_n.1".
    CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, "n", src, 0, 0, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "obj.1_n");
    seed(s, kAttype, "obj.1_n");
    CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, "n", src, 0, 0, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "obj.2_n");
    // A free name stays as it is, even with a source.
    CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, "free", src, 0, 0, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "free");
    // A result that does not fit the caller's buffer.
    char small[4];
    // The name "obj.2_n" is still free but needs 8 bytes with its terminator, and the buffer has
    // 4.
    CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, "n", src, 0, 0, sizeof small, small),
                   TBS_ST_ENAMETOOLONG);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t cut = r.err.find("--source--");
  // Stops here when the marker is missing, since substr throws on npos.
  ASSERT_NE(cut, std::string::npos) << r.err;
  // An exact comparison: the one refusal is all that may be printed before the marker, which shows
  // that the two make-unique calls gave no warning.
  EXPECT_EQ(r.err.substr(0, cut), "noname: Error: Name \"REL\" already exists.\n");
  const std::string later = r.err.substr(cut);
  EXPECT_THAT(later, HasSubstr("To avoid name conflict, generated name \"obj_n\" for attribute "
                               "type object.\n"));
  EXPECT_THAT(later, HasSubstr("generated name \"obj.2_n\""));
  EXPECT_THAT(later, Not(HasSubstr("\"free\"")));
}

// A generated name past 255 characters is refused with 1084.
TEST_F(UtlName, GeneratedNamesPastTheLongestAreRefused) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // The counter ".1" adds two characters: 253 + 2 = 255 is just allowed, while 254 + 2 = 256
    // below is refused although the 300-byte buffer has room for it.
    const std::string wanted(253, 'w');
    seed(s, kAttype, wanted);
    char out[300];
    CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, wanted.c_str(), 0, 1, 0, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), wanted + ".1");
    const std::string full(254, 'w');
    seed(s, kAttype, full);
    CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, full.c_str(), 0, 1, 0, sizeof out, out),
                   TBS_ST_ENAMETOOLONG);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("String buffer too small.\n"));
}

// QLASE_NAME_SEP: a valid separator joins; one that fails the check warns once per process
// and "_" is used.
TEST_F(UtlName, SeparatorFromTheEnvironment) {
  // A separator may be longer than one character and may hold a comma, which the strict name check
  // refuses in a name. A blank or a length of 16 makes it invalid, and the join falls back to "_".
  struct Case {
    const char *value;
    const char *first;
    bool warns;
  } cases[] = {
      {"@@", "obj@@n", false},
      {"a b", "obj_n", true},
      {"0123456789abcdef", "obj_n", true},  // 16 characters
      {"=,", "obj=,n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    const auto r = with_vob([&](Servers &s) {
      // Set before the first check, so that the variable is in place when the separator is first
      // needed.
      setenv("QLASE_NAME_SEP", c.value, 1);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t src = seed(s, kAttype, "obj");
      seed(s, kAttype, "n");
      // A second taken name makes the child generate two names, which gives the warning a chance
      // to appear twice.
      seed(s, kAttype, "m");
      char out[256];
      CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, "n", src, 0, 0, sizeof out, out), 0);
      CHILD_CHECK_EQ(std::string(out), c.first);
      CHILD_CHECK_EQ(utl_check_obj_name(h, kAttype, "m", src, 0, 0, sizeof out, out), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning = std::string("An illegal name conflict seperator \"") + c.value +
                                "\" was specified.  The default \"_\" character will be used "
                                "instead.\n";
    const size_t at = r.err.find(warning);
    if (c.warns) {
      ASSERT_NE(at, std::string::npos) << r.err;
      // Searching on from at + 1 would find a second copy of the warning; there must be none after
      // two generated names.
      EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(at, std::string::npos) << r.err;
    }
  }
}

// Clashes by kind: a name in use, the shared name space of branch and label types, the
// project objects sharing the activities' names from feature level 7; quiet answers.
TEST_F(UtlName, ConflictsByKindAndNameSpace) {
  // An object of kind held_by owns the name "x" and the check asks for it as kind asked. Attribute
  // and hyperlink types (15 and 16) may share a name. A stream (39) blocks a project (37) at level
  // 7 but not at level 6, and an activity (28) does not block a baseline (33) even at level 7.
  struct Case {
    vob_feature_level_t level;
    vob_mtype_t held_by;
    vob_mtype_t asked;
    int exists;
    const char *message;
  } cases[] = {
      {1, kAttype, kAttype, 1, "Name \"x\" already exists.\n"},
      {1, kAttype, 16, 0, nullptr},
      {1, kLbtype, kBrtype, 1,
       "Cannot define branch type with the same name as a label type: \"x\".\n"},
      {1, kBrtype, kLbtype, 1,
       "Cannot define label type with the same name as a branch type: \"x\".\n"},
      {7, 39, 37, 1, "Name \"stream:x\" already exists.\n"},  // a stream holds a project's name
      {6, 39, 37, 0, nullptr},
      {7, 28, 33, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.held_by) + "->" + std::to_string(c.asked) + "@" +
                 std::to_string(c.level));
    const auto r = with_vob([&](Servers &s) {
      // Comes before register_a and seed because it replaces s.vob, the VOB that seed writes to.
      at_level(s, c.level);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      seed(s, c.held_by, "x");
      int exists = -1;
      // In quiet mode a clash is no failure: the status stays 0 and only exists tells of it.
      CHILD_CHECK_EQ(utl_check_obj_name_conflict(h, c.asked, "x", 1, &exists), 0);
      CHILD_CHECK_EQ(exists, c.exists);
      exists = -1;
      // The same question asked aloud turns a clash into an error status, and exists is still
      // filled in.
      CHILD_CHECK_EQ(utl_check_obj_name_conflict(h, c.asked, "x", 0, &exists),
                     c.exists != 0 ? TBS_ST_ERROR : 0);
      CHILD_CHECK_EQ(exists, c.exists);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      // Comparing the whole output proves that the quiet call before it printed nothing.
      EXPECT_EQ(r.err, std::string("noname: Error: ") + c.message);
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// A failed lookup is passed on, not taken for a free name.
TEST_F(UtlName, FailedLookupsArePassedOn) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    int exists = -1;
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    s.db.inject_nth(50, 1, 12);
    CHILD_CHECK_NE(utl_check_obj_name_conflict(h, kAttype, "x", 1, &exists), 0);
    // A failed lookup also leaves 0 here, just like a free name, so a caller has to look at the
    // status first.
    CHILD_CHECK_EQ(exists, 0);
    (void)map_db_abort_trans(h, &dbh);
    char out[16];
    // Injected again for the second check, whose make-unique flag must not turn the failed lookup
    // into a generated name.
    s.db.inject_nth(50, 1, 12);
    CHILD_CHECK_NE(utl_check_obj_name(h, kAttype, "x", 0, 1, 0, sizeof out, out), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The eclipse check refuses to run inside a transaction, passes unchecked in replay and for
// kinds that cannot be global, and asks nothing in either case.
TEST_F(UtlName, EclipseRefusalsBeforeAnySearch) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    const uint32_t all = UTL_ECLIPSE_GLOBAL | UTL_ECLIPSE_LOCAL;
    int found = -1;
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(utl_check_type_eclipse(h, kBrtype, "b", nullptr, all, 0, 0, &found),
                   TBS_ST_ERROR);
    // The refusal overwrites the -1 with 0, so found is defined even when the check did not run.
    CHILD_CHECK_EQ(found, 0);
    int32_t count = -1;
    vobh_t *vobhs = nullptr;
    tbs_dbid_t *dbids = nullptr;
    // The acquiring form must refuse in the same way and leave a zero count and null arrays, so
    // that the caller has nothing to release.
    CHILD_CHECK_EQ(utl_check_type_eclipse_acquire(h, kBrtype, "b", nullptr, all, 0, nullptr,
                                                  &found, &count, &vobhs, &dbids),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK(vobhs == nullptr && dbids == nullptr);
    // The transaction has to end here, or the calls below would be refused because of it.
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    const size_t before = s.calls(50);
    found = -1;
    // Asked before replay is switched on, so that this pass is due to the pool's kind alone.
    CHILD_CHECK_EQ(utl_check_type_eclipse(h, kPool, "p", nullptr, all, 0, 0, &found), 0);
    CHILD_CHECK_EQ(found, 0);
    CHILD_CHECK_EQ(map_set_replay(h, 1, nullptr), 0);
    // Replay is now the only reason to pass, as a branch type is a kind that the check would
    // otherwise search for.
    CHILD_CHECK_EQ(utl_check_type_eclipse(h, kBrtype, "b", nullptr, all, 0, 0, &found), 0);
    CHILD_CHECK_EQ(found, 0);
    CHILD_CHECK_EQ(s.calls(50), before);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Can't perform eclipse checking while transaction in "
                                     "progress."));
}

}  // namespace utl_name_test
}  // namespace
