// The element setup mode against hostA's database and vob server stand-ins: elements already
// set up, forced and declined conversions, a delta-managed element, a container already gone
// and an element changed between the read and the update.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <string>

#include "ck_elem_fixture.h"
#include "vob/check/ck_elem.h"
#include "vob/session/map_db.h"

namespace {
namespace ck_elem_setup_test {

using ::testing::HasSubstr;
using ::testing::Not;
using ckelemtest::Capture;
using ckelemtest::Cont;
using ckelemtest::Element;
using ckelemtest::Servers;
using ckelemtest::Spec;

class CkElemSetup : public ckelemtest::ElemTest {
 protected:
  struct Outcome {
    int status = -1;
    // As the expected vectors show, slot 0 counts the element itself, and slots 1 to 4 count it as
    // already set up, converted, failed or skipped. In a run without failure, slot 5 counts the
    // containers that end up with a right name and slot 9 those left with an old one.
    uint32_t stats[CK_ELEM_SETUP_STAT_COUNT] = {};
    std::vector<std::string> pnames;  // the containers' database pathnames afterwards
    bool files_at_new_names = false;  // every changed pathname names a file
    size_t converted_events = 0, locks = 0;
    std::string out, err;
  };
  // The setup of the element of `spec`; `change` alters the model at each write start.
  Outcome setup(const Spec &spec, int fix, int no_prompt,
                std::function<void(vobdb::Vob &)> change = nullptr) {
    Outcome o;
    const ckelemtest::Result r = with_element(spec, [&](Servers &srv, Element &x) -> int {
      uint32_t stats[CK_ELEM_SETUP_STAT_COUNT] = {};
      // The hook runs as a write starts, which is after the setup has read the element. A change
      // made there is one that the setup did not know of when it renamed the files.
      if (change) srv.db.before_each_write_start(change);
      tbs_status_t st = 0;
      {
        Capture cap;
        (void)imsg_suppress_prefix(1);
        st = ck_elem_setup_elem(x.v, "", x.element, fix, no_prompt, 0, nullptr, stats);
        (void)imsg_suppress_prefix(0);
        replay(cap);
      }
      // Removed before the results are gathered, so that the test's alteration stays confined to
      // the setup itself.
      srv.db.before_each_write_start(nullptr);
      // Holds for each run made through this helper, whether the element was converted, skipped or
      // refused at the update.
      CHILD_CHECK(!map_db_trans_in_progress(x.v));
      bool files = true;
      fprintf(stdout, "\nSTATUS %d", st);
      for (uint32_t c : stats) fprintf(stdout, " %u", c);
      // Printed in the order of the spec's containers, so pnames[0] belongs to the first one.
      for (size_t i = 0; i < x.cont_ids.size(); ++i) {
        const std::string now = cont_pname(srv, x.cont_ids[i]);
        fprintf(stdout, "\nPNAME %s", now.c_str());
        // Just changed names are looked up on disk. A container that kept its name does not clear
        // the flag, even if its file was missing from the start, and the flag stays set when
        // nothing was renamed.
        if (now != x.cont_names[i] && !std::filesystem::exists(x.env->file(now))) files = false;
      }
      size_t locks = 0;
      {
        auto g = srv.db.lock();
        for (const auto &ev : srv.vob->events)
          if (ev.second.comment.find("Locked for container setup") != std::string::npos) ++locks;
      }
      fprintf(stdout, "\nEVENTS %zu %zu FILES %d\n",
              comments_with(srv, "Converted container pathnames.", 7, 70).size(), locks, files ? 1 : 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    o.out = r.out;
    o.err = r.err;
    size_t at = r.out.rfind("\nSTATUS ");
    if (at == std::string::npos) return o;
    // Skips the 8 characters of the marker: a newline, six letters and a space.
    const char *p = r.out.c_str() + at + 8;
    char *end = nullptr;
    o.status = int(strtol(p, &end, 10));
    // Each strtoul skips the blank in front of its number and moves `end` behind it, so the
    // counters are read in the order they were printed.
    for (uint32_t &c : o.stats) c = uint32_t(strtoul(end, &end, 10));
    // Starts at the STATUS line to pass over the replayed messages. The marker has 7 characters,
    // and the name runs to the next newline: with the marker at 100 and that newline at 113, the
    // name is the 6 characters from 107, such as \"old\\c1\".
    for (size_t pos = r.out.find("\nPNAME ", at); pos != std::string::npos;
         pos = r.out.find("\nPNAME ", pos + 1))
      o.pnames.push_back(r.out.substr(pos + 7, r.out.find('\n', pos + 7) - pos - 7));
    at = r.out.rfind("\nEVENTS ");
    int files = 0;
    (void)sscanf(r.out.c_str() + at, "\nEVENTS %zu %zu FILES %d", &o.converted_events, &o.locks,
                 &files);
    o.files_at_new_names = files == 1;
    return o;
  }
  // As vectors the counters compare by value and are printed in full on a mismatch; as plain
  // arrays they would compare by address.
  static std::vector<uint32_t> counters(const Outcome &o) {
    return std::vector<uint32_t>(o.stats, o.stats + CK_ELEM_SETUP_STAT_COUNT);
  }
};

// True gives a container a tagged name such as \"c0-0123456789abcdef...\", false an old-style one
// such as \"old\\c1\". Both files exist either way.
Spec two_versions(bool first_new, bool second_new) {
  Spec s;
  s.versions = 2;
  s.conts = {Cont{first_new, true, {0}}, Cont{second_new, true, {1}}};
  return s;
}

// Fixing is on and prompting allowed, so the setup could have asked and converted. No prompt, lock
// or event shows that it found nothing to do.
TEST_F(CkElemSetup, AnElementAlreadySetUpIsOnlyCounted) {
  install_prompt(0);
  const Outcome o = setup(two_versions(true, true), 1, 0);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(counters(o), (std::vector<uint32_t>{1, 1, 0, 0, 0, 2, 0, 0, 0, 0}));
  EXPECT_EQ(o.locks, 0u);
  EXPECT_EQ(o.converted_events, 0u);
  EXPECT_EQ(prompt_argv(), "");
  ASSERT_EQ(o.pnames.size(), 2u);
  EXPECT_THAT(o.pnames[0], HasSubstr("c0-0123456789abcdef"));
}

// The same element as in the test before, but the switch moves it from slot 1 (already set up) to
// slot 2 (converted).
TEST_F(CkElemSetup, ForcedRenamesConvertEveryContainer) {
  setenv("QUILLON_CHECKVOB_SETUP_FORCE_RENAMES", "1", 1);
  const Outcome o = setup(two_versions(true, true), 1, 1);
  unsetenv("QUILLON_CHECKVOB_SETUP_FORCE_RENAMES");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(counters(o), (std::vector<uint32_t>{1, 0, 1, 0, 0, 2, 0, 0, 0, 0}));
  ASSERT_EQ(o.pnames.size(), 2u);
  for (const std::string &p : o.pnames) EXPECT_THAT(p, Not(HasSubstr("0123456789abcdef"))) << p;
  EXPECT_TRUE(o.files_at_new_names);
  // Two containers were renamed, yet there is one event and one lock, as both are made per
  // element.
  EXPECT_EQ(o.converted_events, 1u) << o.out;
  EXPECT_EQ(o.locks, 1u);
}

// Not fixing and answering no end in the same counters: the element skipped (slot 4), one
// container right already (slot 5) and one left as it was (slot 9).
TEST_F(CkElemSetup, AConversionNotMadeIsCountedAsSkipped) {
  struct Case {
    const char *name;
    int fix, no_prompt, answer;
    bool asked;
  } cases[] = {
      {"not fixing", 0, 0, 0, false},
      {"answer no", 1, 0, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The prompt is installed in the first case as well, so that a question asked there by mistake
    // would be noticed.
    install_prompt(c.answer);
    const Outcome o = setup(two_versions(true, false), c.fix, c.no_prompt);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(counters(o), (std::vector<uint32_t>{1, 0, 0, 0, 1, 1, 0, 0, 0, 1}));
    // The note that conversions are needed takes the place of the question, so exactly one of the
    // two appears in each case.
    EXPECT_EQ(o.out.find("conversions are needed\n") != std::string::npos, !c.asked);
    EXPECT_EQ(prompt_argv().find("Convert the container pathnames?") != std::string::npos,
              c.asked);
    ASSERT_EQ(o.pnames.size(), 2u);
    EXPECT_EQ(o.pnames[1], "old\\c1");
    EXPECT_EQ(o.converted_events, 0u);
  }
}

TEST_F(CkElemSetup, AnOldStyleContainerIsConvertedAfterTheYes) {
  // A prompt result of 0 is the yes; the test above uses 1 for the no.
  install_prompt(0);
  const Outcome o = setup(two_versions(true, false), 1, 0);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  // The correct first container counted by the pre-scan, the old one by the conversion.
  EXPECT_EQ(counters(o), (std::vector<uint32_t>{1, 0, 1, 0, 0, 2, 0, 0, 0, 0}));
  EXPECT_THAT(o.out, HasSubstr("Unexpected pool directory for container \"old\\c1\""));
  ASSERT_EQ(o.pnames.size(), 2u);
  EXPECT_THAT(o.pnames[0], HasSubstr("c0-0123456789abcdef"));
  EXPECT_NE(o.pnames[1], "old\\c1");
  EXPECT_TRUE(o.files_at_new_names);
  EXPECT_EQ(o.converted_events, 1u);
}

// Three versions share one container here. Slot 5 is 1, which shows that containers are counted
// and not versions.
TEST_F(CkElemSetup, ADeltaElementRenamesItsOneContainer) {
  Spec s;
  s.manager = "text_file_delta";
  s.versions = 3;
  s.conts = {Cont{false, true, {0, 1, 2}}};
  const Outcome o = setup(s, 1, 1);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(counters(o), (std::vector<uint32_t>{1, 0, 1, 0, 0, 1, 0, 0, 0, 0}));
  ASSERT_EQ(o.pnames.size(), 1u);
  EXPECT_NE(o.pnames[0], "old\\c0");
  EXPECT_TRUE(o.files_at_new_names);
}

TEST_F(CkElemSetup, AnElementChangedBeforeTheUpdateIsNotRecorded) {
  // The change hits the container that had a right name already. The whole update is refused all
  // the same, so pnames[0] still reads \"old\\c0\" in the database although its file was renamed.
  const Outcome o = setup(two_versions(false, true), 1, 1, [](vobdb::Vob &vob) {
    vob.containers[701] = "elsewhere\\c1";
  });
  // The session's status stays 0 even so; the failure shows in the messages and in slots 3, 6 and
  // 8.
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_THAT(o.err, HasSubstr("Element information changed, unable to complete container setup"));
  EXPECT_THAT(o.err, HasSubstr("Containers have been renamed but the database hasn't been updated."));
  EXPECT_EQ(counters(o), (std::vector<uint32_t>{1, 0, 0, 1, 0, 2, 1, 0, 1, 0}));
  ASSERT_EQ(o.pnames.size(), 2u);
  EXPECT_EQ(o.pnames[0], "old\\c0");
  EXPECT_EQ(o.converted_events, 0u);
}

// The first container has an old name and no file, so there is nothing to rename. The setup notes
// it and hands the element over to the repair.
TEST_F(CkElemSetup, AVanishedOldStyleContainerGoesToTheRepair) {
  Spec s;
  s.versions = 2;
  s.conts = {Cont{false, false, {0}}, Cont{true, true, {1}}};
  const Outcome o = setup(s, 1, 1);
  EXPECT_THAT(o.out, HasSubstr("We will subsequently handle this missing container problem"));
  EXPECT_THAT(o.out, HasSubstr("Missing old-style containers were detected."));
  // The repair is the element checker's session on missing containers.
  EXPECT_THAT(o.out, HasSubstr("Processing element"));
  EXPECT_THAT(o.out, HasSubstr("1 missing, 0 misprotected"));
  EXPECT_EQ(o.stats[0], 1u);
  // Either outcome is accepted, converted or failed, but the element has to be counted once and
  // not in both slots.
  EXPECT_EQ(o.stats[3] + o.stats[2], 1u);
}

TEST_F(CkElemSetup, RefusalsBeforeAnyWork) {
  // Goes to with_element directly, as setup() can pass just the element itself and this test needs
  // another object's dbid.
  const ckelemtest::Result r = with_element(two_versions(true, true), [&](Servers &, Element &x) {
    uint32_t stats[CK_ELEM_SETUP_STAT_COUNT] = {};
    Capture cap;
    // A directory object is no file element.
    CHILD_CHECK_EQ(ck_elem_setup_elem(x.v, "", x.el.main, 0, 1, 0, nullptr, stats),
                   TBS_ST_ERROR);
    CHILD_CHECK(cap.all().find("not supported for object of type") != std::string::npos);
    // A refused object still counts as handled (slot 0), then as failed (slot 3), with one error
    // in slot 8.
    CHILD_CHECK_EQ(stats[0], 1u);
    CHILD_CHECK_EQ(stats[3], 1u);
    CHILD_CHECK_EQ(stats[8], 1u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace ck_elem_setup_test
}  // namespace
