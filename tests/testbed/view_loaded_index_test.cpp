// The view stand-in's load records are found through an index, while tests and procedures
// change the list directly: after each kind of change every name finds what a search of the
// list finds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testbed/view/view_model.h"

namespace {
namespace view_loaded_index_test {

using testbed::ViewLoaded;
using testbed::ViewSnapshot;

// Compares ViewSnapshot::find with a plain linear search over the same list. Each case starts from
// a fresh five-record snapshot, looks up every name once, changes the list, and looks them all up
// again. A second test gives find whole pathnames and identifies the record by its checksum.
ViewLoaded record(const std::string &dir, const std::string &name, uint32_t cksum) {
  ViewLoaded l;
  l.dir_pathname = dir;
  l.name = name;
  l.cksum = cksum;
  return l;
}

// The first record of `dir` and `name`, by a plain search.
const ViewLoaded *searched(const ViewSnapshot &s, const std::string &dir, const std::string &name) {
  // Iterating by reference matters: the address returned must be that of the element in the list,
  // since the caller compares pointers.
  for (const ViewLoaded &l : s.loaded)
    if (l.dir_pathname == dir && l.name == name) return &l;
  return nullptr;
}

TEST(ViewLoadedIndex, EveryChangeOfTheListIsFound) {
  struct Case {
    const char *what;
    std::function<void(ViewSnapshot &)> change;
  };
  const Case cases[] = {
      {"appended", [](ViewSnapshot &s) { s.loaded.push_back(record("d", "new", 9)); }},
      {"erased in the middle", [](ViewSnapshot &s) { s.loaded.erase(s.loaded.begin() + 1); }},
      {"erased and another appended",
       [](ViewSnapshot &s) {
         // Erasing one record and appending another leaves the size at five, so the size alone
         // does not reveal this change.
         s.loaded.erase(s.loaded.begin() + 1);
         s.loaded.push_back(record("d", "new", 9));
       }},
      {"the last replaced", [](ViewSnapshot &s) { s.loaded.back() = record("d", "new", 9); }},
      {"cleared and filled in another order",
       [](ViewSnapshot &s) {
         // The copy is taken before clear() and refilled backwards: the size is again five, but f0
         // moves from position 0 to 4.
         std::vector<ViewLoaded> old = s.loaded;
         s.loaded.clear();
         for (auto it = old.rbegin(); it != old.rend(); ++it) s.loaded.push_back(*it);
       }},
      {"renamed in place",
       [](ViewSnapshot &s) {
         s.loaded[1].name = "moved";
         // Renaming in place alters neither the size nor the position of any record, so the case
         // follows the assignment with renamed().
         s.renamed();
       }},
      {"a second record of a name appended",
       [](ViewSnapshot &s) { s.loaded.push_back(record("d", "f0", 9)); }},
  };
  // Some names exist from the start, some only after a change, and "none" never does, so both
  // searches must give null for it.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"d", "f0"}, {"d", "f1"}, {"d", "f2"}, {"e", "f1"}, {"v", ""},
      {"d", "new"}, {"d", "moved"}, {"d", "none"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ViewSnapshot s;
    s.loaded = {record("d", "f0", 1), record("d", "f1", 2), record("d", "f2", 3),
                record("e", "f1", 4), record("v", "", 5)};
    for (const auto &[dir, name] : names) (void)s.find(dir, name);  // index as it was
    c.change(s);
    for (const auto &[dir, name] : names) {
      SCOPED_TRACE(dir + "\\" + name);
      // Pointer equality also settles duplicates: with a second d\f0 appended, the first one,
      // checksum 1, must be found and not the one with 9.
      EXPECT_EQ(s.find(dir, name), searched(s, dir, name));
    }
  }
}

TEST(ViewLoadedIndex, PathnamesFindTheirRecords) {
  ViewSnapshot s;
  // The record with an empty name answers for the bare directory, so both "v" and "v\" give 2.
  // Checksums here must not be 0, which stands for no record.
  s.loaded = {record("v\\d", "a.c", 1), record("v", "", 2), record("v", "d", 3)};
  const struct {
    const char *pathname;
    int found;  // the record's checksum, 0 for none
  } cases[] = {
      {"v\\d\\a.c", 1}, {"v\\d/a.c", 1}, {"v", 2}, {"v\\", 2},
      {"v/d", 3},       {"v\\d\\b.c", 0}, {"", 0},  {"a.c", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pathname);
    const ViewLoaded *l = s.find(c.pathname);
    EXPECT_EQ(l == nullptr ? 0 : int(l->cksum), c.found);
  }
}

}  // namespace view_loaded_index_test
}  // namespace
