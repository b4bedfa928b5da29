// Message catalogues: catalogue files in the "*nazgul*" format generated here, found through
// NLSPATH or named by path, replace the built-in texts; damaged files leave the built-in texts
// in place after one message.  The catalogue cache lives for the process, so every case prints
// in a child process of its own.
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/imsg.h"
#include "ks/msgcat.h"

namespace {
namespace msgcat_test {

using ::testing::HasSubstr;

struct Msg {
  int32_t number;
  std::string text;
  bool invalid = false;
};

struct Set {
  int32_t number;
  std::vector<Msg> msgs;
  bool invalid = false;
};

void put32(std::string &b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(uint32_t(v) >> (8 * i));
}

void put64(std::string &b, size_t at, int64_t v) {
  for (int i = 0; i < 8; ++i) b[at + size_t(i)] = char(uint64_t(v) >> (8 * i));
}

// Offsets of the pieces of a generated catalogue, for the cases that damage one.
struct Layout {
  std::vector<size_t> set_records;  // offset of each set record
  std::vector<size_t> msg_arrays;   // offset of each set's message records
  std::vector<size_t> text_areas;   // offset of each set's text area
};

// A catalogue: header, the chain of set records, then each set's message records and texts.
std::string catalogue(const std::vector<Set> &sets, Layout *layout = nullptr, int32_t major = 1) {
  std::string b(32 + 48 * sets.size(), '\0');
  memcpy(b.data(), "*nazgul*", 8);
  put32(b, 8, major);
  int32_t valid = 0;
  for (const Set &s : sets) valid += s.invalid ? 0 : 1;
  put32(b, 20, valid);
  put64(b, 24, 32);
  Layout l;
  for (size_t i = 0; i < sets.size(); ++i) {
    const Set &s = sets[i];
    size_t rec = 32 + 48 * i;
    size_t msgs = b.size();
    b.append(24 * s.msgs.size(), '\0');
    size_t texts = b.size();
    int32_t valid_msgs = 0;
    for (size_t m = 0; m < s.msgs.size(); ++m) {
      size_t mr = msgs + 24 * m;
      put32(b, mr, s.msgs[m].number);
      put64(b, mr + 8, int64_t(b.size() - texts));
      put32(b, mr + 16, s.msgs[m].invalid ? 1 : 0);
      valid_msgs += s.msgs[m].invalid ? 0 : 1;
      b += s.msgs[m].text;
      b += '\0';
    }
    put32(b, rec, s.number);
    put64(b, rec + 8, i + 1 < sets.size() ? int64_t(rec + 48) : 0);
    put64(b, rec + 16, int64_t(msgs));
    put64(b, rec + 24, int64_t(texts));
    put32(b, rec + 32, int32_t(b.size() - texts));
    put32(b, rec + 36, valid_msgs);
    put32(b, rec + 40, s.invalid ? 1 : 0);
    l.set_records.push_back(rec);
    l.msg_arrays.push_back(msgs);
    l.text_areas.push_back(texts);
  }
  if (layout) *layout = l;
  return b;
}

const char *const kTexts[] = {"first %s\n", "second\n", "third\n"};
const uint16_t kIds[] = {1, 2, 4};

class Msgcat : public qltest::HostTest {
 protected:
  // Writes a catalogue file under the host root and returns its path.
  std::string write(const std::string &name, const std::string &bytes) {
    host().write_file("cat/" + name, bytes);
    return host().path() + "/cat/" + name;
  }

  // Prints the three messages of a table of catalogue `library` and set 5 in a child.
  qltest::ChildResult print_all(const std::string &library, const char *lang = "C",
                                const char *nlspath = nullptr) {
    return qltest::run_child([&] {
      unsetenv("LC_ALL");
      unsetenv("LC_MESSAGES");
      setenv("LANG", lang, 1);
      if (nlspath) setenv("NLSPATH", nlspath, 1); else unsetenv("NLSPATH");
      imsg_set_app_name("qltool");
      const imsg_msg_table_t table = {library.c_str(), "qltest/cat", 5, 3, kTexts, kIds};
      imsg_print(IMSG_KIND_OUT, &table, 0, "x");
      imsg_print(IMSG_KIND_OUT, &table, 1);
      imsg_print(IMSG_KIND_OUT, &table, 2);
      return 0;
    });
  }
};

TEST_F(Msgcat, CatalogueFoundThroughNlspathOverridesTexts) {
  write("qltest_lib_ENU.cat",
        catalogue({{3, {{1, "other set\n"}}}, {5, {{1, "erste %s\n"}, {4, "dritte\n"}}}}));
  // The layer's own words come from the catalogue "ks_lib": IMSG_MSG_WORD_WARNING is message 18
  // of set 10.
  write("ks_lib_ENU.cat", catalogue({{10, {{18, "Warnung: "}}}}));
  const std::string nlspath = "/no/such/dir/%N.cat;" + host().path() + "/cat/%N_%L.cat";
  qltest::ChildResult r = qltest::run_child([&] {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "en_US.UTF-8", 1);
    setenv("NLSPATH", nlspath.c_str(), 1);
    imsg_set_app_name("qltool");
    const imsg_msg_table_t table = {"qltest_lib", "qltest/cat", 5, 3, kTexts, kIds};
    imsg_print(IMSG_KIND_WARNING, &table, 0, "x");
    imsg_print(IMSG_KIND_ERROR, &table, 1);  // id 2 is not in the catalogue
    imsg_print(IMSG_KIND_OUT, &table, 2);
    return 0;
  });
  EXPECT_EQ(r.err, "qltool: Warnung: erste x\nqltool: Error: second\n");
  EXPECT_EQ(r.out, "dritte\n");
}

TEST_F(Msgcat, LanguageComesFromTheUsersLocale) {
  write("qltest_lib_DEU.cat", catalogue({{5, {{2, "zweite\n"}}}}));
  write("qltest_lib_ENU.cat", catalogue({{5, {{2, "second in English\n"}}}}));
  const std::string nlspath = host().path() + "/cat/%N_%L.cat";
  EXPECT_EQ(print_all("qltest_lib", "de_DE.UTF-8", nlspath.c_str()).out,
            "first x\nzweite\nthird\n");
  EXPECT_EQ(print_all("qltest_lib", "C", nlspath.c_str()).out,
            "first x\nsecond in English\nthird\n");
  // Without a catalogue every text is the built-in one.
  EXPECT_EQ(print_all("qltest_lib", "C", nullptr).out, "first x\nsecond\nthird\n");
}

TEST_F(Msgcat, DeletedRecordsAreSkipped) {
  std::string path = write("deleted.cat", catalogue({
      {5, {{1, "deleted set\n"}}, true},
      {5, {{1, "gone\n", true}, {2, "kept second\n"}, {4, "kept third\n"}}},
  }));
  qltest::ChildResult r = print_all(path);
  EXPECT_EQ(r.out, "first x\nkept second\nkept third\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Msgcat, EachOfThreeCataloguesKeepsItsTexts) {
  std::vector<std::string> paths;
  for (const char *word : {"A", "B", "C"})
    paths.push_back(write(std::string(word) + ".cat",
                          catalogue({{5, {{2, std::string(word) + "\n"}}}})));
  qltest::ChildResult r = qltest::run_child([&] {
    std::vector<imsg_msg_table_t> tables;
    for (const std::string &p : paths) tables.push_back({p.c_str(), "qltest/cat", 5, 3, kTexts, kIds});
    for (int i : {0, 1, 2, 0, 2, 1, 0}) imsg_print(IMSG_KIND_OUT, &tables[size_t(i)], 1);
    return 0;
  });
  EXPECT_EQ(r.out, "A\nB\nC\nA\nC\nB\nA\n");
  EXPECT_EQ(r.err, "");
}

// Damage done to a good catalogue: a set, message or text outside the file, a text without
// its terminator, a forged count.
struct Damage {
  const char *name;
  void (*apply)(std::string &b, const Layout &l);
};

const Damage kDamages[] = {
    {"bad_magic", [](std::string &b, const Layout &) { b[0] = '#'; }},
    {"truncated_header", [](std::string &b, const Layout &) { b.resize(20); }},
    {"truncated_set", [](std::string &b, const Layout &l) { b.resize(l.set_records[0] + 30); }},
    {"empty_file", [](std::string &b, const Layout &) { b.clear(); }},
    {"first_set_outside", [](std::string &b, const Layout &) { put64(b, 24, 1 << 20); }},
    {"first_set_negative", [](std::string &b, const Layout &) { put64(b, 24, -48); }},
    {"text_area_outside",
     [](std::string &b, const Layout &l) { put64(b, l.set_records[0] + 24, int64_t(b.size())); }},
    {"text_length_outside",
     [](std::string &b, const Layout &l) { put32(b, l.set_records[0] + 32, 1 << 30); }},
    {"text_length_negative",
     [](std::string &b, const Layout &l) { put32(b, l.set_records[0] + 32, -5); }},
    {"messages_outside",
     [](std::string &b, const Layout &l) { put64(b, l.set_records[0] + 16, int64_t(b.size()) - 8); }},
    {"message_count_forged",
     [](std::string &b, const Layout &l) { put32(b, l.set_records[0] + 36, 0x7fffffff); }},
    {"text_offset_outside",
     [](std::string &b, const Layout &l) { put64(b, l.msg_arrays[0] + 8, 1000); }},
    {"text_without_terminator",
     [](std::string &b, const Layout &) { b.back() = 'x'; }},
    {"set_count_forged", [](std::string &b, const Layout &) { put32(b, 20, 0x7fffffff); }},
    {"set_chain_circle", [](std::string &b, const Layout &l) {
       // A deleted record that points at itself: it never counts, so only the size bounds it.
       put32(b, 20, 2);
       put32(b, l.set_records[0] + 40, 1);
       put64(b, l.set_records[0] + 8, int64_t(l.set_records[0]));
     }},
};

TEST_F(Msgcat, DamagedCatalogueIsReportedOnceAndBuiltInTextsPrint) {
  Layout layout;
  const std::string good = catalogue({{5, {{1, "eins %s\n"}, {2, "zwei\n"}, {4, "vier\n"}}}},
                                     &layout);
  ASSERT_EQ(print_all(write("good.cat", good)).out, "eins x\nzwei\nvier\n");
  for (const Damage &d : kDamages) {
    SCOPED_TRACE(d.name);
    std::string bytes = good;
    d.apply(bytes, layout);
    qltest::ChildResult r = print_all(write(std::string(d.name) + ".cat", bytes));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.out, "first x\nsecond\nthird\n");
    EXPECT_EQ(r.err, "Message Catalog System: corrupt file.\n");
  }
}

TEST_F(Msgcat, WrongVersionOrNoSetsIsReported) {
  Layout layout;
  std::string v2 = write("v2.cat", catalogue({{5, {{2, "zwei\n"}}}}, &layout, 2));
  qltest::ChildResult r = print_all(v2);
  EXPECT_EQ(r.out, "first x\nsecond\nthird\n");
  EXPECT_EQ(r.err, "Message Catalog System: " + v2 + " is version 2, we need 1.\n");

  std::string none = catalogue({{5, {{2, "zwei\n"}}}});
  put32(none, 20, 0);
  std::string path = write("none.cat", none);
  r = print_all(path);
  EXPECT_EQ(r.out, "first x\nsecond\nthird\n");
  EXPECT_EQ(r.err, "Message Catalog System: " + path + " has 0 sets!\n");
}

TEST_F(Msgcat, MissingFileNamedByPathGivesBuiltInTexts) {
  qltest::ChildResult r = print_all(host().path() + "/cat/absent.cat");
  EXPECT_EQ(r.out, "first x\nsecond\nthird\n");
  EXPECT_EQ(r.err, "");
}

// A catalogue found missing is not searched for again until the layer forgets its catalogues.
TEST_F(Msgcat, AMissingCatalogueIsSearchedAgainOnlyAfterTheLayerForgetsIt) {
  const std::string path = host().path() + "/cat/late.cat";
  qltest::ChildResult r = qltest::run_child([&] {
    const imsg_msg_table_t table = {path.c_str(), "qltest/cat", 5, 3, kTexts, kIds};
    imsg_print(IMSG_KIND_OUT, &table, 1);
    write("late.cat", catalogue({{5, {{2, "zweite\n"}}}}));
    imsg_print(IMSG_KIND_OUT, &table, 1);
    imsg_forget_catalogues();
    imsg_print(IMSG_KIND_OUT, &table, 1);
    return 0;
  });
  EXPECT_EQ(r.out, "second\nsecond\nzweite\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace msgcat_test
}  // namespace
