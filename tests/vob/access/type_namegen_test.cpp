// Names from the naming templates of activity types, through the real database client and
// the template directives against the stand-in: the expansions and their refusals, the dates
// under the host clock's offset, the naming rules, the project-layer names and the sequence
// number with its access check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "acc_fixture.h"
#include "identity.h"
#include "ks/date.h"
#include "ks/imsg.h"
#include "map_priv.h"
#include "testbed/vobdb/fixture.h"
#include "vob/access/type.h"
#include "vob/session/map_db.h"

namespace {
namespace type_namegen_test {

using ::testing::HasSubstr;
using ::testing::Not;
using acctest::AccTest;
using acctest::Servers;

constexpr vob_mtype_t kActype = 27;
constexpr uint32_t kPredefined = 0x1;

class Namegen : public AccTest {
 protected:
  // Activity type `name` with naming rule `rule`, template `format` and sequence `sequence`.
  static db_dbid_t actype(Servers &s, const std::string &name, int32_t rule,
                          const std::string &format, uint32_t sequence = 41,
                          uint32_t flags = 0) {
    vobdb::Object o;
    o.mtype = kActype;
    o.name = name;
    o.flags = flags;
    const db_dbid_t t = put(s, o);
    // The row is keyed by the id that put returns, so the object has to be stored first.
    set_row(s, t, rule, format, sequence);
    return t;
  }
  static void set_row(Servers &s, db_dbid_t t, int32_t rule, const std::string &format,
                      uint32_t sequence) {
    auto g = s.db.lock();
    vobdb::TypeRows::Actype a;
    a.rule = rule;
    a.format = format;
    a.sequence = sequence;
    // The whole row is replaced, not merged. A test can therefore call this again between cases to
    // put the count back, as the case loops do after a run that took a number.
    s.vob->types.actypes[t] = a;
  }
  static void master(Servers &s, db_dbid_t t, db_dbid_t replica) {
    auto g = s.db.lock();
    s.vob->modify(t, [replica](vobdb::Object &o) { o.master = replica; }, true);
  }
  static uint32_t sequence(Servers &s, db_dbid_t t) {
    auto g = s.db.lock();
    return s.vob->types.actypes[t].sequence;
  }
  // type_gen_name inside a transaction of the caller with `intent` (creation and renaming
  // hold a write one), or, with intent 0, outside every transaction.
  static tbs_status_t generate(vobh_t h, db_dbid_t t, const char *supplied, size_t size,
                               char *out, int32_t intent = MAP_DB_INTENT_WRITE) {
    // With no transaction open here, the generator has to open, commit or abort its own, which is
    // the other path the tests want to see.
    if (intent == 0) return type_gen_name(h, t, supplied, size, out);
    db_db_h_t dbh = nullptr;
    tbs_status_t st = map_db_start_trans(h, MAP_DB_AREA_VOB, intent, &dbh);
    if (st != 0) return st;
    st = type_gen_name(h, t, supplied, size, out);
    // Only success commits. On failure the abort below undoes a number already taken, and the
    // generator's status is returned rather than the abort's, so callers see why the name was
    // refused.
    if (st == 0) return map_db_end_trans(h, &dbh);
    (void)map_db_abort_trans(h, &dbh);
    return st;
  }
  // Session 0 of the stand-in holds the database's write transaction while `body` runs, so
  // that every write start of the client is refused and its reads go on.
  static void beside_a_writer(Servers &s, const std::function<void()> &body) {
    {
      // The inner scope releases the lock once the transaction has started. The body makes client
      // calls and the helpers lock again, so only the open write transaction may outlast this
      // block, not the lock itself.
      auto g = s.db.lock();
      s.vob->start_trans(vobdb::kIntentWrite, 1);
    }
    body();
    auto g = s.db.lock();
    s.vob->abort_trans();
  }
};

// Each template runs twice, once inside the caller's write transaction and once with none, and
// must give the same name and the same stored count both ways.
TEST_F(Namegen, TemplatesExpandedAsPat) {
  qltest::Identities ids(host());
  ids.add_user("pat", 5002, "ops", 6002, {});
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t review = actype(s, "review", 3, "");
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      const char *format;
      uint32_t sequence;
      const char *want;
      uint32_t after;
    };
    // The count is raised before it is printed, so 41 gives "0042" under %4i. Each %i takes a
    // number of its own: "%i-%i" gives "42-43" and leaves 43. A width is a minimum, so 99999 under
    // %5i becomes the six digits "100000". Templates without %i leave the count at 41, and an
    // empty template gives an empty name with status 0.
    const Case cases[] = {
        {"%n_%4i", 41, "review_0042", 42}, {"%u.%i", 41, "pat.42", 42},
        {"%n%%", 41, "review%", 41},       {"%i-%i", 41, "42-43", 43},
        {"%5i", 99999, "100000", 100000},  {"", 41, "", 41},
        {"a\\tb", 41, "a\tb", 41},
    };
    for (const Case &c : cases) {
      for (int32_t intent : {int32_t(MAP_DB_INTENT_WRITE), int32_t(0)}) {
        // Needed inside the intent loop, because the first run has already moved the count and the
        // second would otherwise start from 42.
        set_row(s, review, 3, c.format, c.sequence);
        // The user's name as pat's process sees it; the stand-in stays in this process.
        const bool as_pat = strchr(c.format, 'u') != nullptr;
        auto run = [&] {
          // The filler makes the empty template a real check: a generator that returned 0 without
          // writing would leave "unset" and fail the comparison with "".
          char out[64] = "unset";
          CHILD_CHECK_EQ(generate(h, review, nullptr, sizeof out, out, intent), 0);
          CHILD_CHECK_EQ(std::string(out), c.want);
          return 0;
        };
        if (as_pat) {
          // Only "%u.%i" contains a 'u', so it alone runs under pat's identity. The checks inside
          // run fail in that process, hence its error text is passed on and its status compared
          // here.
          const auto as = qltest::run_as(ids, "pat", run);
          if (as.status != 0) std::fprintf(stderr, "as pat: %s\n", as.err.c_str());
          CHILD_CHECK_EQ(as.status, 0);
        } else {
          CHILD_CHECK_EQ(run(), 0);
        }
        // Read after the run has ended, when the transaction of either path is finished, so this
        // is the committed count.
        CHILD_CHECK_EQ(sequence(s, review), c.after);
        CHILD_CHECK(!map_db_trans_in_progress(h));
      }
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("Trouble")));
}

// Every case must leave the count at 41 and no transaction open, whether the caller's transaction
// or the generator's own had to be aborted.
TEST_F(Namegen, TemplateRefusals) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t review = actype(s, "review", 3, "");
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    struct Case {
      const char *format;
      size_t size;
      int32_t intent;  // of the caller's transaction; 0: none
    };
    // "review_0042" has 11 characters and needs 12 bytes with its terminator, so a size of 10 is
    // too small. In "%i_%4n" the number is taken before the bad width is met, which shows that the
    // abort gives it back.
    const Case cases[] = {
        {"%4n", 64, MAP_DB_INTENT_WRITE},
        {"%Xd", 64, MAP_DB_INTENT_WRITE},
        {"%x", 64, MAP_DB_INTENT_WRITE},
        {"%n_%4i", 10, MAP_DB_INTENT_WRITE},
        // The generator's own write transaction is aborted with the number it took.
        {"%n_%4i", 10, 0},
        {"%i_%4n", 64, 0},
        {"%.2i", 64, 0},
        // A caller's read transaction cannot take a number.
        {"%i", 64, MAP_DB_INTENT_READ},
    };
    for (const Case &c : cases) {
      set_row(s, review, 3, c.format, 41);
      // Left uninitialised and always 64 bytes long, while the generator is told c.size. The
      // search below covers c.size bytes only, so a terminator written beyond the stated size does
      // not count.
      char out[64];
      CHILD_CHECK_EQ(generate(h, review, nullptr, c.size, out, c.intent), TBS_ST_ERROR);
      // Terminated inside the buffer whatever happened.
      CHILD_CHECK(memchr(out, '\0', c.size) != nullptr);
      CHILD_CHECK_EQ(sequence(s, review), 41u);
      CHILD_CHECK(!map_db_trans_in_progress(h));
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // A message quotes the conversion without its width or modifier, as in "%n" for "%4n", while the
  // closing "Trouble" line quotes the whole template.
  for (const char *text :
       {"Invalid width specifier (\"4\") for \"%n\".\n",
        "Trouble generating name from format \"%4n\".\n", "Invalid modifier (\"X\") for \"%d\".\n",
        "Trouble generating name from format \"%Xd\".\n",
        "Bad format in control string at or near \"%x\".\n",
        "Trouble generating name from format \"%i_%4n\".\n",
        "Invalid width specifier (\"2\") for \"%i\".\n",
        "Trouble generating name from format \"%i\".\n"})
    EXPECT_THAT(r.err, HasSubstr(text));
  // The conversion's refusal is the expansion's whole message: no bad format follows it.
  for (const char *near : {"%4n", "%Xd", "%.2i"})
    EXPECT_THAT(r.err,
                Not(HasSubstr(std::string("Bad format in control string at or near \"") + near)));
  // Either text is accepted, since the shortage may be reported by the expansion as a whole or by
  // the single conversion that no longer fits, here the padded "0042".
  EXPECT_TRUE(r.err.find("Supplied buffer too small.\n") != std::string::npos ||
              r.err.find("Resulting string too large for \"%i:0042\".\n") != std::string::npos)
      << r.err;
  // Comes from the "%i" case in a read transaction: taking a number needs write intent, and the
  // intent of a transaction already open cannot be raised.
  EXPECT_THAT(event_log(), HasSubstr("Cannot reset intent during transaction."));
}

// Names that take no sequence number are made in a read transaction: they are made while
// another session holds the database's write transaction, where a number cannot be taken.
TEST_F(Namegen, ReadOnlyFormsKeepTheirReadTransaction) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t review = actype(s, "review", 3, "%n-%[yyyymmdd]d");
    const db_dbid_t counted = actype(s, "counted", 3, "%n_%i");
    const db_dbid_t stream = actype(s, "stream", 3, "s%n");
    // Entry 57 is where the call for kind 39 below finds its type, so "s%n" expands with the name
    // "stream" to "sstream".
    wk(s.db, s.vob, 57, stream);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // No caller transaction is open here, so the generator picks the intent itself. If it asked
    // for a write one without needing a number, the first three calls would be refused.
    beside_a_writer(s, [&] {
      char out[64] = "";
      CHILD_CHECK_EQ(type_gen_name(h, review, nullptr, sizeof out, out), 0);
      // Only the prefix is compared, because the rest is the current date.
      CHILD_CHECK_EQ(std::string(out).rfind("review-", 0), 0u);
      // The template of this type has a %i, but a supplied name bypasses the template, so no
      // number and no write transaction are needed.
      CHILD_CHECK_EQ(type_gen_name(h, counted, "given", sizeof out, out), 0);
      CHILD_CHECK_EQ(std::string(out), "given");
      CHILD_CHECK_EQ(type_sfm_gen_name(h, 39, nullptr, sizeof out, out), 0);
      CHILD_CHECK_EQ(std::string(out), "sstream");
      CHILD_CHECK(type_gen_name(h, counted, nullptr, sizeof out, out) != 0);
      CHILD_CHECK(!map_db_trans_in_progress(h));
    });
    // The refused call took nothing, so once the other writer is gone the next name gets 42 and no
    // number is skipped.
    CHILD_CHECK_EQ(sequence(s, counted), 41u);
    char out[64] = "";
    CHILD_CHECK_EQ(type_gen_name(h, counted, nullptr, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "counted_42");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(Namegen, DatesFromTheHostClock) {
  const auto r = with_vob([&](Servers &s) {
    const db_dbid_t review = actype(s, "review", 3, "");
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // Three days, 259200 seconds, is enough to make the shifted date differ from the real one at
    // every hour of the day.
    clock_offset(3 * 86400);
    for (const char *format : {"%Td", "%[yyyymmdd]d"}) {
      set_row(s, review, 3, format, 41);
      // The clock is read before and after the call, and either date is accepted, so a run that
      // crosses midnight does not fail.
      const int64_t before = vob::now();
      char out[64] = "";
      CHILD_CHECK_EQ(generate(h, review, nullptr, sizeof out, out), 0);
      const int64_t after = vob::now();
      const int layout = format[1] == 'T' ? DATE_NUMERIC_DECIMAL : DATE_NUMERIC_YYYYMMDD;
      const std::string at_before = date_fmt_token_numeric(layout, before);
      const std::string at_after = date_fmt_token_numeric(layout, after);
      CHILD_CHECK(out == at_before || out == at_after);
      // The offset shows: the token is not today's.
      CHILD_CHECK(std::string(out) != date_fmt_token_numeric(layout, ::time(nullptr)));
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(Namegen, NamingRulesAndSuppliedNames) {
  const auto r = with_vob([&](Servers &s) {
    // Rule 1 allows generated names only, rule 2 supplied names only and rule 3 both. All three
    // share one template, so the outcomes differ by rule alone.
    const db_dbid_t always = actype(s, "always", 1, "%n_%4i");
    const db_dbid_t never = actype(s, "never", 2, "%n_%4i");
    const db_dbid_t either = actype(s, "either", 3, "%n_%4i");
    vobdb::Object lb;
    lb.mtype = 20;
    lb.name = "REL";
    const db_dbid_t rel = put(s, lb);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    char out[64];
    CHILD_CHECK_EQ(generate(h, always, "x", sizeof out, out), TBS_ST_ERROR);
    // An empty supplied name counts as none: rule 2 refuses it just like null, and rule 3 below
    // generates "either_0042" for it.
    CHILD_CHECK_EQ(generate(h, never, "", sizeof out, out), TBS_ST_ERROR);
    CHILD_CHECK_EQ(generate(h, never, nullptr, sizeof out, out), TBS_ST_ERROR);
    CHILD_CHECK_EQ(generate(h, either, "x", sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "x");
    CHILD_CHECK_EQ(sequence(s, either), 41u);
    CHILD_CHECK_EQ(generate(h, either, "", sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "either_0042");
    // The name has 12 characters and needs 13 bytes with its terminator, so a size of 12 is one
    // short. The array is larger; only the stated size decides.
    CHILD_CHECK_EQ(generate(h, either, "twelve-bytes", 12, out), TBS_ST_ENAMETOOLONG);
    // This object has mtype 20 and is no activity type, so there is no template to expand.
    CHILD_CHECK_EQ(generate(h, rel, nullptr, sizeof out, out), TBS_ST_ERROR);
    CHILD_CHECK_EQ(type_gen_name(h, 0, nullptr, sizeof out, out), TBS_ST_EINVAL);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Name was supplied (\"x\"), but activity type \"always\" allows "
                               "generated names only.\n"));
  EXPECT_THAT(r.err, HasSubstr("No name was supplied, but activity type \"never\" does not "
                               "support generated names.\n"));
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
}

TEST_F(Namegen, ProjectLayerNames) {
  const auto r = with_vob([&](Servers &s) {
    // Although predefined, this type still accepts a supplied name for kind 36 below, because no
    // number is taken from it.
    const db_dbid_t folder = actype(s, "folder", 3, "%n.%i", 6, kPredefined);
    const db_dbid_t stream = actype(s, "stream", 3, "s%2i", 0);
    wk(s.db, s.vob, 55, folder);
    wk(s.db, s.vob, 57, stream);
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    char out[64];
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    CHILD_CHECK_EQ(type_sfm_gen_name(h, 39, nullptr, sizeof out, out), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    // The count starts at 0 and is raised first, so the first name is "s01", with 1 padded to two
    // digits.
    CHILD_CHECK_EQ(std::string(out), "s01");
    // Without a transaction of the caller the generator takes the number in its own.
    CHILD_CHECK_EQ(type_sfm_gen_name(h, 39, nullptr, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "s02");
    CHILD_CHECK_EQ(sequence(s, stream), 2u);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    CHILD_CHECK_EQ(type_sfm_gen_name(h, 36, "given", sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "given");
    // A baseline is no object named here: refused without a word.
    CHILD_CHECK_EQ(type_sfm_gen_name(h, 41, nullptr, sizeof out, out), TBS_ST_ERROR);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("Trouble")));
}

TEST_F(Namegen, SequenceNumberChecksMastershipAndLocks) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 8, acctest::kVobFlagReplicated);
    db_dbid_t here = 0, there = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      here = f.replica("here", 0, true);
      there = f.replica("there");
    }
    // Entry 21 points at the replica "here", which is the one the mastership refusal names at the
    // end.
    wk(s.db, s.vob, 21, here);
    // Nobody owns these types: the count needs no ownership.
    const db_dbid_t review = actype(s, "review", 3, "%i");
    const db_dbid_t locked = actype(s, "locked", 3, "%i");
    const db_dbid_t far = actype(s, "far", 3, "%i");
    const db_dbid_t predefined = actype(s, "activity", 3, "%n%Nd", 0, kPredefined);
    // The locked and the predefined type are mastered here so that each is refused for its own
    // reason; only "far" fails on mastership.
    for (db_dbid_t t : {review, locked, predefined}) master(s, t, here);
    master(s, far, there);
    lock(s, locked);
    wk(s.db, s.vob, 34, predefined);
    size_t events = 0, entries = 0;
    {
      auto g = s.db.lock();
      // Sizes are taken after the setup, which may add entries itself. The successful count below
      // must then add neither an event nor an oplog entry.
      events = s.vob->events.size();
      entries = s.vob->oplog.size();
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    uint32_t n = 0;
    CHILD_CHECK_EQ(type_incr_seq(h, review, &n), 0);
    CHILD_CHECK_EQ(n, 42u);
    CHILD_CHECK_EQ(sequence(s, review), 42u);
    {
      auto g = s.db.lock();
      CHILD_CHECK_EQ(s.vob->events.size(), events);
      CHILD_CHECK_EQ(s.vob->oplog.size(), entries);
    }
    for (db_dbid_t refused : {locked, far, predefined}) {
      CHILD_CHECK(type_incr_seq(h, refused, &n) != 0);
      // The predefined type was created with sequence 0 and the other two with 41, so each must
      // still hold its starting value.
      CHILD_CHECK_EQ(sequence(s, refused), refused == predefined ? 0u : 41u);
    }
    CHILD_CHECK_EQ(type_incr_seq(h, review, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // One message for each refused type, which proves that the three failed for three different
  // reasons.
  EXPECT_THAT(
      r.err, HasSubstr("Can't perform operation \"modify type\" on a predefined activity type.\n"));
  EXPECT_THAT(r.err,
              HasSubstr("Lock on activity type \"locked\" prevents operation \"modify type\".\n"));
  EXPECT_THAT(r.err,
              HasSubstr("Unable to perform operation \"modify type\" in replica \"here\" of VOB "));
}

}  // namespace type_namegen_test
}  // namespace
