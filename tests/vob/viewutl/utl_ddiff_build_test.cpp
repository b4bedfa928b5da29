// Directory comparison files of directory versions of hostA's database stand-in: one line per
// entry read in requests of 32, the kinds, link texts and create events; a set of files that
// fails part way leaves none behind; a directory version rewritten from a file, and the names
// that stop the rewrite before anything changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "utl_ddiff_file.h"
#include "vob/session/map_db.h"

namespace {
namespace utl_ddiff_build_test {

namespace fs = std::filesystem;
using vobtest::Servers;

constexpr uint32_t kProcList = 23;

// A checked-out directory version "src" holding `n` names of a file element (with a create
// event whose time has the top bit set), a directory element and a symbolic link; and an empty
// directory version.
struct World {
  vobdb::Fixture::Root root;
  vobdb::Fixture::Element src, file, sub, empty;
  db_dbid_t dir = 0, link = 0;
};

World world(Servers &s, int n) {
  auto g = s.db.lock();
  vobdb::Fixture f(*s.vob);
  World w;
  w.root = f.vob_root(2);
  f.evil_twin(0);  // a VOB of level 7 and above always has its setting
  w.src = f.dir_element("src");
  w.dir = w.src.versions[0];
  w.file = f.element("foo.c");
  w.sub = f.dir_element("sub");
  w.empty = f.dir_element("empty");
  w.link = f.slink("../foo.c");
  f.entry(w.root.root.versions[1], "src", w.src.element);
  f.entry(w.root.root.versions[1], "keep", w.file.element);
  f.entry(w.root.root.versions[1], "keep2", w.sub.element);
  f.entry(w.root.root.versions[1], "keep3", w.link);
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%02d", i);
    f.entry(w.dir, name, i % 3 == 0 ? w.file.element : i % 3 == 1 ? w.sub.element : w.link);
  }
  vobdb::Event e;
  e.object = w.file.element;
  e.kind = 1;
  e.time = {int32_t(0x80000010u), 0};
  e.user = "anne";
  s.vob->add_event(e, nullptr, true);
  s.vob->queries.ckouts[w.dir] = 1;
  (void)f.event(w.dir, 3, "");
  return w;
}

std::vector<std::string> lines_of(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

class DdiffBuild : public objtest::ObjTest {
 protected:
  void SetUp() override {
    objtest::ObjTest::SetUp();
    tmp_ = host().path() + "/drive_c/dd";
    fs::create_directories(tmp_);
  }
  // The files left in C:\dd.
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(tmp_)) out.push_back(e.path().filename());
    return out;
  }
  std::string tmp_;
};

// 70 entries come in three requests, each resuming after the last entry; every entry is one
// line of six fields; an empty directory version is the two header lines alone.
TEST_F(DdiffBuild, OneLinePerEntryInRequestsOf32) {
  std::string made, empty;
  size_t lists = 0;
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s, 70);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    stg_area_t area = stg_create_area(1024);
    char *name = nullptr;
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(vob::viewutl::ddiff_build_file(h, area, "C:\\dd", "M:\\vw\\src", w.dir, &name),
                   0);
    for (const auto &q : s.db.server().requests()) lists += q.proc == kProcList ? 1 : 0;
    made = name;
    CHILD_CHECK_EQ(vob::viewutl::ddiff_build_file(h, area, "C:\\dd", "M:\\vw\\empty",
                                                  w.empty.versions[0], &name),
                   0);
    empty = name;
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    std::printf("%s\n%s\n%zu\n", made.c_str(), empty.c_str(), lists);
    stg_delete_area(&area);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  std::istringstream out(r.out);
  std::getline(out, made);
  std::getline(out, empty);
  std::string count;
  std::getline(out, count);
  EXPECT_EQ(count, "3");
  ASSERT_EQ(made.rfind("C:\\dd\\", 0), 0u) << made;
  const std::vector<std::string> lines = lines_of(tmp_ + "/" + made.substr(6));
  ASSERT_EQ(lines.size(), 72u);
  EXPECT_EQ(lines[0], "DDIFF_Format: 1");
  EXPECT_EQ(lines[1], "9:M:\\vw\\src ");
  // n00: the file element, its create event's time sign-extended; n01: the directory element,
  // no event; n02: the link with its text.
  EXPECT_EQ(lines[2].substr(0, 4), "3:n0");
  EXPECT_NE(lines[2].find(" 1:0 0: 11:-2147483632 4:anne "), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(" 1:1 0: 0: 0: "), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find(" 1:2 8:../foo.c 0: 0: "), std::string::npos) << lines[4];
  EXPECT_EQ(lines[71].substr(0, 5), "3:n69");
  EXPECT_EQ(lines_of(tmp_ + "/" + empty.substr(6)),
            (std::vector<std::string>{"DDIFF_Format: 1", "11:M:\\vw\\empty "}));
}

// A set that fails at its third of four directory versions removes the two files made and
// answers no names.
TEST_F(DdiffBuild, AFailedSetLeavesNoFile) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s, 3);
    vobh_t h = open_owned(s);
    CHILD_CHECK(h != nullptr);
    stg_area_t area = stg_create_area(1024);
    const char *pnames[] = {"a", "b", "c", "d"};
    const tbs_dbid_t good[] = {w.dir, w.dir, w.dir, w.dir};
    char **names = nullptr;
    CHILD_CHECK_EQ(vob::viewutl::ddiff_construct(h, area, "C:\\dd", 4, pnames, good, &names), 0);
    CHILD_CHECK(names != nullptr);
    for (int i = 0; i < 4; ++i) CHILD_CHECK(names[i] != nullptr);
    for (int i = 0; i < 4; ++i) unlink((std::string(getenv("QUILLON_HOST_ROOT")) +
                                        "/drive_c/dd/" + std::string(names[i]).substr(6))
                                           .c_str());
    const tbs_dbid_t bad[] = {w.dir, w.dir, 999999, w.dir};
    names = reinterpret_cast<char **>(1);
    CHILD_CHECK(vob::viewutl::ddiff_construct(h, area, "C:\\dd", 4, pnames, bad, &names) != 0);
    CHILD_CHECK(names == nullptr);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    stg_delete_area(&area);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_EQ(left(), std::vector<std::string>{});
}

// A directory version takes exactly the file's entries; a name the directory could not hold
// stops the rewrite with 1001 before anything changes.
TEST_F(DdiffBuild, RectifyRewritesOrRefusesWhole) {
  struct Case {
    const char *what;
    std::vector<std::string> names;  // of the file's entries, foo.c's element each
    tbs_status_t status;
    bool unknown = false;  // the last entry names an object the VOB does not hold
  };
  const Case cases[] = {
      {"renamed and added", {"renamed.c", "added.c"}, 0},
      {"dot dot", {"ok.c", ".."}, TBS_ST_ERROR},
      {"dot", {"."}, TBS_ST_ERROR},
      {"twice", {"x.c", "x.c"}, TBS_ST_ERROR},
      {"slash", {"a/b"}, TBS_ST_ERROR},
      {"backslash", {"a\\b"}, TBS_ST_ERROR},
      {"256 bytes", {std::string(256, 'l')}, TBS_ST_ERROR},
      {"an unknown object", {"ok.c", "gone.c"}, TBS_ST_NOT_FOUND, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> after;
    const auto r = with_vob([&](Servers &s) {
      const World w = world(s, 3);
      auto server = vob_server();
      CHILD_CHECK(server != nullptr);
      auto mapper = mapper_on_a();
      CHILD_CHECK(mapper != nullptr);
      vobh_t h = open_owned(s);
      CHILD_CHECK(h != nullptr);
      tbs_oid_t oid{};
      {
        auto g = s.db.lock();
        oid = s.vob->find(w.file.element)->oid;
      }
      char oid_text[64];
      (void)tbs_oid_to_str(&oid, oid_text);
      std::string text = "DDIFF_Format: 1\n6:M:\\src \n";
      for (size_t i = 0; i < c.names.size(); ++i) {
        const std::string &n = c.names[i];
        if (c.unknown && i + 1 == c.names.size()) oid_text[0] = oid_text[0] == '7' ? '8' : '7';
        text += std::to_string(n.size()) + ":" + n + " " + std::to_string(strlen(oid_text)) +
                ":" + oid_text + " 1:0 0: 0: 0: \n";
      }
      qltest::write_file(std::string(getenv("QUILLON_HOST_ROOT")) + "/drive_c/dd/merged", text);
      stg_area_t area = stg_create_area(1024);
      CHILD_CHECK_EQ(vob::viewutl::rectify_dir_ver(h, w.dir, area, "C:\\dd\\merged", nullptr),
                     c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      stg_delete_area(&area);
      auto g = s.db.lock();
      for (const std::string &n : vobdb::Fixture(*s.vob).names(w.dir))
        std::printf("%s\n", n.c_str());
      return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) after.push_back(line);
    std::sort(after.begin(), after.end());
    if (c.status == 0) {
      EXPECT_EQ(after, (std::vector<std::string>{"added.c", "renamed.c"}));
    } else {
      EXPECT_EQ(after, (std::vector<std::string>{"n00", "n01", "n02"}));
      if (!c.unknown) {
        EXPECT_NE(r.err.find("Trouble reading coded string for directory diff.\n"),
                  std::string::npos)
            << r.err;
      }
    }
  }
}

}  // namespace utl_ddiff_build_test
}  // namespace
