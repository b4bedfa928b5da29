// Cleartext of versions against hostA's stand-ins and the stand-in manager program: the plain
// cleartext built once by construct_version and found again, its text-mode copies, whole-copy
// elements, versions without data, access failures, failed constructions, the route through
// the file copy service, and the construction record's own steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_check.h"
#include "tsop_fixture.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/version/do.h"
#include "vob/version/ver_n.h"

namespace {
namespace ver_cltxt_test {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tsoptest::Env;
using Words = std::vector<std::string>;

constexpr vob_mtype_t kMtypeEltype = 13;
constexpr vob_mtype_t kMtypePool = 12;
constexpr int32_t kFileElem = 5;
constexpr vob_wkobj_t kWkTextFile = 8;

// An element of type `mgr`'s own element type (a text file type when `text`), with the
// VOB's source pool and a cleartext pool "cdft"; versions 1 and 2 of main hold the data
// "one\ntwo\n" and "three\n" in containers "c1" and "c2", version 0 has none.
struct Elem {
  tbs_dbid_t element = 0, cpool = 0;
  std::vector<tbs_dbid_t> versions;
  std::string cpool_rel;  // the cleartext pool relative to the storage directory
  std::string cpool_dir;  // and its directory (Linux)
  std::string stg;        // the storage directory (Linux)

  std::string file(const std::string &rel) const {
    std::string p = stg + "/" + rel;
    for (char &c : p)
      if (c == '\\') c = '/';
    return p;
  }
  // The files below the cleartext pool, by their pool-relative names.
  std::vector<std::string> cleartexts() const {
    std::vector<std::string> out;
    for (const auto &f : std::filesystem::recursive_directory_iterator(cpool_dir))
      if (f.is_regular_file())
        out.push_back(std::filesystem::relative(f.path(), cpool_dir).generic_string());
    return out;
  }
};

std::string text_of(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class VerCltxt : public tsoptest::TsopTest {
 protected:
  Elem make(Env &e, const std::string &mgr, bool text) {
    Elem out;
    out.stg = host().path() + "/vobs/a.vbs";
    {
      auto g = e.s->db.lock();
      vobdb::Fixture f(*e.s->vob);
      const auto el = f.element("foo.c", 3);
      out.element = el.element;
      out.versions = el.versions;
      const tbs_dbid_t text_file = f.type(kMtypeEltype, "text_file");
      vobdb::Object type;
      type.mtype = kMtypeEltype;
      type.name = "t_" + mgr;
      type.type_word = kFileElem;
      type.manager = mgr;
      if (text) type.supertype = text_file;
      const tbs_dbid_t eltype = f.object(type);
      vobdb::Object pool;
      pool.mtype = kMtypePool;
      pool.name = "cdft";
      pool.pool_kind = 3;
      out.cpool = f.object(pool);
      const tbs_dbid_t spool = e.pool, cpool = out.cpool;
      e.s->vob->modify(out.element, [&](vobdb::Object &o) {
        o.type = eltype;
        o.pools = {0, spool, 0, cpool};
      }, true);
      for (int i = 1; i <= 2; ++i) {
        const db_dbid_t c = 9000 + db_dbid_t(i);
        e.s->vob->containers[c] = "c" + std::to_string(i);
        e.s->vob->ver_containers[el.versions[size_t(i)]] = c;
      }
      e.s->vob->start_trans(2, 1);
      e.s->vob->set_wk(kWkTextFile, text_file);
      e.s->vob->end_trans();
    }
    e.put("c1", "one\ntwo\n");
    e.put("c2", "three\n");
    char rel[1024] = "";
    if (pool_get_pname(e.v, out.cpool, 1, sizeof rel, rel) != 0)
      ADD_FAILURE() << "no pool pathname";
    out.cpool_rel = rel;
    out.cpool_dir = out.file(rel);
    std::filesystem::create_directories(out.cpool_dir);
    return out;
  }
  // The cleartext name of a version in the pool (NULL or a text mode's name as suffix).
  static std::string leaf_of(Env &e, const Elem &el, tbs_dbid_t version, const char *suffix) {
    tbs_oid_t oid{};
    char leaf[1024] = "";
    if (map_obj_get_oid(e.v, version, &oid) != 0 ||
        pool_gen_cltxt_container_pname(e.v, el.cpool, &oid, suffix, sizeof leaf, leaf) != 0)
      return "?";
    return leaf;
  }
  void construct_copies() {
    install("tm", "construct_version");
    script("construct_version", "copy 1 2\nexit 102\n");
  }
};

std::string slashed(std::string s) {
  for (char &c : s)
    if (c == '\\') c = '/';
  return s;
}

// The plain cleartext is built once into the cleartext pool and then found without the
// manager; its msdos copy is converted from it; a version read in mode 1 for the first time
// gets both in one call; the host form names the same files.
TEST_F(VerCltxt, BuildsOnceAndFindsAgain) {
  construct_copies();
  clear_record();
  auto r = with_pool([&](Env &e) -> int {
    const Elem el = make(e, "tm", true);
    const std::string leaf1 = leaf_of(e, el, el.versions[1], nullptr);
    const std::string leaf1_dos = leaf_of(e, el, el.versions[1], "msdos");
    char buf[1024] = "x";
    CHILD_CHECK_EQ(ver_get_data(e.v, el.versions[1], 1, sizeof buf, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), el.cpool_rel + "\\" + leaf1);
    CHILD_CHECK_EQ(text_of(el.file(buf)), "one\ntwo\n");
    CHILD_CHECK(el.cleartexts() == Words{slashed(leaf1)});
    CHILD_CHECK_EQ(runs().size(), size_t(1));
    // Found again: the manager does not run.
    CHILD_CHECK_EQ(ver_get_data(e.v, el.versions[1], 1, sizeof buf, buf), 0);
    CHILD_CHECK_EQ(std::string(buf), el.cpool_rel + "\\" + leaf1);
    char host_form[1024] = "", pool_host[1024] = "";
    CHILD_CHECK_EQ(ver_get_data(e.v, el.versions[1], 0, sizeof host_form, host_form), 0);
    CHILD_CHECK_EQ(pool_get_pname(e.v, el.cpool, 0, sizeof pool_host, pool_host), 0);
    CHILD_CHECK_EQ(std::string(host_form), std::string(pool_host) + "\\" + leaf1);
    // The msdos copy is made from the existing plain cleartext.
    CHILD_CHECK_EQ(ver_get_data_text_mode(e.v, el.versions[1], 1, TBS_TEXT_MODE_MSDOS,
                                          sizeof buf, buf),
                   0);
    CHILD_CHECK_EQ(std::string(buf), el.cpool_rel + "\\" + leaf1_dos);
    CHILD_CHECK_EQ(text_of(el.file(buf)), "one\r\ntwo\r\n");
    CHILD_CHECK_EQ(runs().size(), size_t(1));
    CHILD_CHECK_EQ(ver_get_data_text_mode(e.v, el.versions[1], 1, TBS_TEXT_MODE_MSDOS,
                                          sizeof buf, buf),
                   0);
    CHILD_CHECK_EQ(std::string(buf), el.cpool_rel + "\\" + leaf1_dos);
    // Version 2 in mac mode at once: the plain cleartext, then its copy beside it.
    const std::string leaf2 = leaf_of(e, el, el.versions[2], nullptr);
    const std::string leaf2_mac = leaf_of(e, el, el.versions[2], "mac");
    CHILD_CHECK_EQ(ver_get_data_text_mode(e.v, el.versions[2], 1, TBS_TEXT_MODE_MAC,
                                          sizeof buf, buf),
                   0);
    CHILD_CHECK_EQ(std::string(buf), el.cpool_rel + "\\" + leaf2_mac);
    CHILD_CHECK_EQ(text_of(el.file(buf)), "three\r");
    CHILD_CHECK_EQ(text_of(el.file(el.cpool_rel + "\\" + leaf2)), "three\n");
    CHILD_CHECK_EQ(runs().size(), size_t(2));
    std::vector<std::string> made = el.cleartexts();
    std::sort(made.begin(), made.end());
    std::vector<std::string> expected{slashed(leaf1), slashed(leaf1_dos), slashed(leaf2),
                                      slashed(leaf2_mac)};
    std::sort(expected.begin(), expected.end());
    CHILD_CHECK(made == expected);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

// What needs no construction: a whole-copy element reads its source container, a manager that
// answers that the source serves leaves no cleartext, a version without data has no pathname,
// and a binary element read in a text mode gets the plain cleartext.
TEST_F(VerCltxt, ReadsWithoutATextModeCopy) {
  struct Case {
    const char *name;
    const char *mgr;
    bool text;
    int version;
    tbs_text_mode_t mode;
    const char *script;  // of construct_version
    tbs_status_t status;
    const char *where;   // "source", "plain" or "" (none)
    size_t runs;
  };
  const Case cases[] = {
      {"whole copy", "whole_copy", true, 1, TBS_TEXT_MODE_MSDOS, "exit 3\n", 0, "source", 0},
      {"source serves", "tm", true, 1, TBS_TEXT_MODE_UNIX, "exit 101\n", 0, "source", 1},
      {"no data", "tm", true, 0, TBS_TEXT_MODE_UNIX, "exit 3\n", TBS_ST_NOT_FOUND, "", 0},
      {"no data, text mode", "tm", true, 0, TBS_TEXT_MODE_MSDOS, "exit 3\n", TBS_ST_NOT_FOUND,
       "", 0},
      {"binary in a text mode", "tm", false, 1, TBS_TEXT_MODE_MSDOS, "copy 1 2\nexit 102\n", 0,
       "plain", 1},
  };
  install("tm", "construct_version");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    script("construct_version", c.script);
    clear_record();
    auto r = with_pool([&](Env &e) -> int {
      const Elem el = make(e, c.mgr, c.text);
      char buf[1024] = "x";
      CHILD_CHECK_EQ(ver_get_data_text_mode(e.v, el.versions[size_t(c.version)], 1, c.mode,
                                            sizeof buf, buf),
                     c.status);
      const std::string where = c.where;
      const std::string expected =
          where == "source" ? e.pool_rel + "\\c1"
          : where == "plain" ? el.cpool_rel + "\\" + leaf_of(e, el, el.versions[1], nullptr)
                             : "";
      CHILD_CHECK_EQ(std::string(buf), expected);
      CHILD_CHECK_EQ(runs().size(), c.runs);
      if (where == "plain") {
        CHILD_CHECK_EQ(text_of(el.file(buf)), "one\ntwo\n");
        CHILD_CHECK(el.cleartexts() == Words{slashed(leaf_of(e, el, el.versions[1], nullptr))});
      } else {
        CHILD_CHECK(el.cleartexts().empty());
      }
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  }
}

// A derived object checked in as a version reads its data as the version does; a
// derived-object read of an element is refused.
TEST_F(VerCltxt, DerivedObjectVersionDataIsTheVersions) {
  auto r = with_pool([&](Env &e) -> int {
    const Elem el = make(e, "whole_copy", true);
    {
      auto g = e.s->db.lock();
      e.s->vob->modify(el.versions[1], [](vobdb::Object &o) { o.mtype = 6; }, true);
    }
    char via_do[1024] = "x", via_ver[1024] = "y";
    CHILD_CHECK_EQ(do_get_data(e.v, el.versions[1], 1, sizeof via_do, via_do), 0);
    CHILD_CHECK_EQ(std::string(via_do), e.pool_rel + "\\c1");
    CHILD_CHECK_EQ(ver_get_data(e.v, el.versions[1], 1, sizeof via_ver, via_ver), 0);
    CHILD_CHECK_EQ(std::string(via_ver), std::string(via_do));
    CHILD_CHECK_EQ(do_get_data(e.v, el.element, 1, sizeof via_do, via_do), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err << event_log();
}

// The preparation alone tells whether a cleartext is there, in the storage-relative form.
TEST_F(VerCltxt, PreparationWithoutConstruction) {
  construct_copies();
  auto r = with_pool([&](Env &e) -> int {
    const Elem el = make(e, "tm", true);
    const tbs_dbid_t ver = el.versions[1];
    const std::string dos = el.cpool_rel + "\\" + leaf_of(e, el, ver, "msdos");
    char buf[1024] = "x";
    int available = 7;
    CHILD_CHECK_EQ(ver_construct_cltxt_pname(e.v, ver, nullptr, 0, TBS_TEXT_MODE_MSDOS,
                                             sizeof buf, buf, &available),
                   0);
    CHILD_CHECK_EQ(available, 0);
    CHILD_CHECK_EQ(std::string(buf), "");
    CHILD_CHECK(el.cleartexts().empty());
    CHILD_CHECK_EQ(ver_get_data_text_mode(e.v, ver, 0, TBS_TEXT_MODE_MSDOS, sizeof buf, buf), 0);
    CHILD_CHECK_EQ(ver_construct_cltxt_pname(e.v, ver, nullptr, 0, TBS_TEXT_MODE_MSDOS,
                                             sizeof buf, buf, &available),
                   0);
    CHILD_CHECK_EQ(available, 1);
    CHILD_CHECK_EQ(std::string(buf), dos);
    CHILD_CHECK_EQ(ver_construct_cltxt_pname(e.v, el.versions[0], nullptr, 0, 0, sizeof buf, buf,
                                             &available),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(available, 0);
    // A found pathname that does not fit the caller's buffer.
    char small[8] = "x";
    CHILD_CHECK_EQ(ver_get_data_text_mode(e.v, ver, 1, TBS_TEXT_MODE_MSDOS, sizeof small, small),
                   TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(std::string(small), "");
    CHILD_CHECK_EQ(runs().size(), size_t(1));
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

// A failed construction leaves no container behind, in any mode; a cleartext that cannot be
// tested for another reason than its absence is reported.
TEST_F(VerCltxt, FailuresLeaveNoContainer) {
  struct Case {
    const char *name;
    const char *script;
    bool pool_is_file;
    tbs_text_mode_t mode;
    const char *message;
  };
  const Case cases[] = {
      {"manager fails", "exit 1\n", false, TBS_TEXT_MODE_UNIX,
       "Type manager \"tm\" failed construct_version operation.\n"},
      {"manager fails, text mode", "exit 1\n", false, TBS_TEXT_MODE_STRIP_CR,
       "Type manager \"tm\" failed construct_version operation.\n"},
      {"cleartext pool is a file", "copy 1 2\nexit 102\n", true, TBS_TEXT_MODE_UNIX,
       "Vob server operation \"Create Container\" failed.\n"},
  };
  install("tm", "construct_version");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    script("construct_version", c.script);
    clear_record();
    auto r = with_pool([&](Env &e) -> int {
      const Elem el = make(e, "tm", true);
      if (c.pool_is_file) {
        std::filesystem::remove_all(el.cpool_dir);
        std::ofstream(el.cpool_dir) << "in the way";
      }
      char buf[1024] = "x";
      const tbs_status_t st =
          ver_get_data_text_mode(e.v, el.versions[1], 1, c.mode, sizeof buf, buf);
      CHILD_CHECK(st != 0);
      CHILD_CHECK_EQ(std::string(buf), "");
      if (!c.pool_is_file) {
        CHILD_CHECK_EQ(st, TBS_ST_ERROR);
        CHILD_CHECK(el.cleartexts().empty());
        CHILD_CHECK_EQ(runs().size(), size_t(1));
      } else {
        CHILD_CHECK(runs().empty());
      }
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

// Through the file copy service the manager works on local temporary files: the source is
// fetched, the cleartext and its text-mode copy are sent to the VOB's storage, and no
// temporary file stays, also when the construction fails.  A cleartext whose status read is
// denied has its protection repaired and is read again.
TEST_F(VerCltxt, RemoteStorageThroughTheFileCopyService) {
  struct Case {
    const char *name;
    const char *script;
    tbs_status_t status;
  };
  const Case cases[] = {
      {"built", "copy 1 2\nexit 102\n", 0},
      {"manager fails", "exit 1\n", TBS_ST_ERROR},
  };
  install("tm", "construct_version");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    script("construct_version", c.script);
    clear_record();
    auto r = with_pool([&](Env &e) -> int {
      const Elem el = make(e, "tm", true);
      int use = 0;
      CHILD_CHECK_EQ(map_use_qlfs(e.v, &use), 0);
      CHILD_CHECK_EQ(use, 1);
      const tbs_dbid_t ver = el.versions[1];
      char buf[1024] = "x";
      CHILD_CHECK_EQ(ver_get_data_text_mode(e.v, ver, 1, TBS_TEXT_MODE_MSDOS, sizeof buf, buf),
                     c.status);
      const auto all = runs();
      CHILD_CHECK_EQ(all.size(), size_t(1));
      CHILD_CHECK_EQ(all[0].size(), size_t(4));
      CHILD_CHECK(all[0][1].rfind("C:\\tmp\\", 0) == 0);
      CHILD_CHECK(all[0][2].rfind("C:\\tmp\\", 0) == 0);
      if (c.status != 0) {
        CHILD_CHECK_EQ(std::string(buf), "");
        CHILD_CHECK(el.cleartexts().empty());
        return 0;
      }
      const std::string plain = el.cpool_rel + "\\" + leaf_of(e, el, ver, nullptr);
      CHILD_CHECK_EQ(std::string(buf), el.cpool_rel + "\\" + leaf_of(e, el, ver, "msdos"));
      CHILD_CHECK_EQ(text_of(el.file(buf)), "one\r\ntwo\r\n");
      CHILD_CHECK_EQ(text_of(el.file(plain)), "one\ntwo\n");
      CHILD_CHECK_EQ(el.cleartexts().size(), size_t(2));
      // Both are found again over the service.
      CHILD_CHECK_EQ(ver_get_data_text_mode(e.v, ver, 1, TBS_TEXT_MODE_MSDOS, sizeof buf, buf), 0);
      CHILD_CHECK_EQ(ver_get_data(e.v, ver, 1, sizeof buf, buf), 0);
      CHILD_CHECK_EQ(std::string(buf), plain);
      // A copy in another mode is converted from the plain cleartext fetched back.
      CHILD_CHECK_EQ(ver_get_data_text_mode(e.v, ver, 1, TBS_TEXT_MODE_MAC, sizeof buf, buf), 0);
      CHILD_CHECK_EQ(text_of(el.file(buf)), "one\rtwo\r");
      CHILD_CHECK_EQ(runs().size(), size_t(1));
      return 0;
    }, true);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(tmp_files(), IsEmpty());
  }
}

// A cleartext whose status read is denied has its protection repaired (the only request to
// the vob server) and is read again; another failure of the read is reported.
TEST_F(VerCltxt, RemoteStatusFailures) {
  struct Case {
    int failures;
    int32_t failure;
    tbs_status_t status;
  };
  const Case cases[] = {
      {0, TBS_ST_EACCES, 0}, {1, TBS_ST_EACCES, 0}, {1, TBS_ST_EIO, TBS_ST_EIO}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " " + std::to_string(c.failure));
    copier_script_.failed_fstats = c.failures;
    copier_script_.fstat_failure = c.failure;
    clear_record();
    auto r = with_pool([&](Env &e) -> int {
      const Elem el = make(e, "tm", true);
      const std::string rel = el.cpool_rel + "\\" + leaf_of(e, el, el.versions[1], nullptr);
      std::filesystem::create_directories(std::filesystem::path(el.file(rel)).parent_path());
      std::ofstream(el.file(rel)) << "made before\n";
      const size_t before = e.procs().size();
      char buf[1024] = "x";
      CHILD_CHECK_EQ(ver_get_data(e.v, el.versions[1], 1, sizeof buf, buf), c.status);
      CHILD_CHECK_EQ(std::string(buf), c.status == 0 ? rel : "");
      CHILD_CHECK_EQ(e.procs().size() == before, c.failures == 0 || c.status != 0);
      return 0;
    }, true);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    EXPECT_THAT(record_text(), IsEmpty());
    if (c.status != 0) {
      EXPECT_THAT(r.err, HasSubstr("Unable to access \""));
    }
  }
}

// A remote construction whose temporary file cannot be made fails with the creation's own
// status, and the container the preparation made goes again.
TEST_F(VerCltxt, RemoteTemporaryFileFailure) {
  construct_copies();
  clear_record();
  const std::string tmp_dir = host().path() + "/drive_c/tmp";
  auto r = with_pool([&](Env &e) -> int {
    const Elem el = make(e, "tm", true);
    char buf[1024] = "x";
    // The process settles on C:\tmp for its temporary files with a first construction.
    CHILD_CHECK_EQ(ver_get_data(e.v, el.versions[2], 1, sizeof buf, buf), 0);
    std::filesystem::rename(tmp_dir, tmp_dir + ".gone");
    const tbs_status_t st = ver_get_data(e.v, el.versions[1], 1, sizeof buf, buf);
    std::filesystem::rename(tmp_dir + ".gone", tmp_dir);
    CHILD_CHECK_EQ(st, TBS_ST_ENOENT);
    CHILD_CHECK_EQ(std::string(buf), "");
    CHILD_CHECK(el.cleartexts() == Words{slashed(leaf_of(e, el, el.versions[2], nullptr))});
    CHILD_CHECK_EQ(runs().size(), size_t(1));
    return 0;
  }, true);
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(r.err, HasSubstr("(ver_construct_cltxt) Unable to create temporary file: "));
  EXPECT_THAT(tmp_files(), IsEmpty());
}

// The invocation hands the manager the record's containers below the storage pathname, or an
// explicit file whole; the source's serving names the source container in the record's form;
// a failure clears the cleartext container name so that the clean-up discards the container.
TEST_F(VerCltxt, InvocationWords) {
  struct Case {
    const char *name;
    const char *target;
    const char *src;
    int form;
    int exit;
    tbs_status_t status;
    Words words;         // after the operation's name, the oid left out
    const char *result;  // the record's result pathname
  };
  const std::string long_stg(1100, 's');
  const Case cases[] = {
      {"record", "", "", 1, 102, 0, {"C:\\stg\\s\\sdft\\c1", "C:\\stg\\c\\cdft\\tmp1"}, ""},
      {"explicit", "C:\\tmp\\ver1", "C:\\tmp\\vobxfer1", 0, 102, 0,
       {"C:\\tmp\\vobxfer1", "C:\\tmp\\ver1"}, ""},
      {"source serves, storage form", "", "", 1, 101, 0,
       {"C:\\stg\\s\\sdft\\c1", "C:\\stg\\c\\cdft\\tmp1"}, "s\\sdft\\c1"},
      {"source serves, host form", "", "", 0, 101, 0,
       {"C:\\stg\\s\\sdft\\c1", "C:\\stg\\c\\cdft\\tmp1"}, "C:\\stg\\s\\sdft\\c1"},
      {"source serves, fetched source", "", "C:\\tmp\\vobxfer1", 0, 101, 0,
       {"C:\\tmp\\vobxfer1", "C:\\stg\\c\\cdft\\tmp1"}, "C:\\stg\\s\\sdft\\c1"},
      {"manager fails", "", "", 1, 1, TBS_ST_ERROR,
       {"C:\\stg\\s\\sdft\\c1", "C:\\stg\\c\\cdft\\tmp1"}, ""},
  };
  install("tm", "construct_version");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    script("construct_version", "exit " + std::to_string(c.exit) + "\n");
    clear_record();
    auto r = child([&]() -> int {
      vob_cltxt_info_t info{};
      info.ver_oid.time_low = 5;
      info.flag = c.form;
      strcpy(info.pname[0], "c\\cdft");
      strcpy(info.pname[1], "00000005");
      strcpy(info.pname[2], "s\\sdft");
      strcpy(info.pname[3], "c1");
      strcpy(info.mgr_name, "tm");
      strcpy(info.pname2[0], "tmp1");
      CHILD_CHECK_EQ(ver_construct_cltxt_invoke("C:\\stg", c.target, c.src, &info), c.status);
      CHILD_CHECK_EQ(std::string(info.pname2[1]), c.result);
      CHILD_CHECK_EQ(std::string(info.pname[1]), c.status == 0 ? "00000005" : "");
      // A directory that does not fit: nothing runs.
      strcpy(info.pname[1], "00000005");
      CHILD_CHECK_EQ(ver_construct_cltxt_invoke(long_stg.c_str(), "", "", &info),
                     TBS_ST_ENAMETOOLONG);
      CHILD_CHECK_EQ(std::string(info.pname[1]), "");
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    const auto all = runs();
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(all[0].size(), 4u);
    EXPECT_EQ(Words(all[0].begin() + 1, all[0].begin() + 3), c.words);
  }
}

// A version's annotated data: the manager's annotate runs on the version's source container
// with the caller's text (after "-all" when asked) and the version's oid; a failing manager
// is the answer; a version without data prints "Version has no data." and runs nothing.
TEST_F(VerCltxt, AnnotatedDataRunsTheManagerOnTheSourceContainer) {
  install("tm", "annotate");
  clear_record();
  auto r = with_pool([&](Env &e) -> int {
    const Elem el = make(e, "tm", true);
    tbs_oid_t oid{};
    char oid_text[64] = "";
    CHILD_CHECK_EQ(map_obj_get_oid(e.v, el.versions[2], &oid), 0);
    tbs_oid_to_str(&oid, oid_text);
    script("annotate", "cat 2\nexit 0\n");
    CHILD_CHECK_EQ(ver_get_annotated_data(e.v, el.versions[2], 1, "-fmt %Sd"), 0);
    auto done = runs();
    CHILD_CHECK_EQ(done.size(), size_t(1));
    CHILD_CHECK(done[0].size() == size_t(5));
    CHILD_CHECK_EQ(done[0][1], "-all");
    CHILD_CHECK_EQ(done[0][3], "-fmt %Sd");
    CHILD_CHECK_EQ(done[0][4], std::string(oid_text));
    // The manager read the source container itself.
    CHILD_CHECK(record_text().find("cat 2: three") != std::string::npos);
    CHILD_CHECK_EQ(ver_get_annotated_data(e.v, el.versions[1], 0, "t"), 0);
    done = runs();
    CHILD_CHECK(done.size() == size_t(2) && done[1].size() == size_t(4));
    CHILD_CHECK_EQ(done[1][2], "t");
    script("annotate", "exit 3\n");
    CHILD_CHECK_NE(ver_get_annotated_data(e.v, el.versions[1], 0, "t"), 0);
    CHILD_CHECK_EQ(ver_get_annotated_data(e.v, el.versions[0], 0, "t"), TBS_ST_ERROR);
    CHILD_CHECK_EQ(runs().size(), size_t(3));
    CHILD_CHECK_EQ(map_db_trans_in_progress(e.v), 0);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
  EXPECT_THAT(r.err, HasSubstr("Version has no data."));
}

}  // namespace ver_cltxt_test
}  // namespace
