// Test support of the type-manager operations and pool upkeep: hostA's database stand-in with
// one source pool, hostA's vob server stand-in acting on the storage directory, whose global
// pathname \\<this host>\vobs\a.vbs is a share of this host (so managers reach containers by
// it), the stand-in manager program linked into the product's managers directory, its record
// file and scripts.  The temporary directory is C:\tmp.
#ifndef QL_TESTS_VOB_SESSION_TSOP_FIXTURE_H
#define QL_TESTS_VOB_SESSION_TSOP_FIXTURE_H

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_check.h"
#include "testbed/vobdb/fixture.h"
#include "qlfs/qlfs.h"
#include "testbed/qlfs/qlfs_standin.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/session/map.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool.h"
#include "share_fixture.h"
#include "vob_fixture.h"

namespace tsoptest {

using vobtest::Servers;

inline constexpr char kMgrs[] = "drive_c/P/lib/mgrs/";

struct Env : sharetest::Served {
  tbs_dbid_t pool = 0;
  std::string pool_rel;   // the pool's pathname relative to the storage directory, "\" form
  std::string pool_dir;   // the pool's directory (Linux)
  std::string pool_global;

  // A file of the pool, by a pool-relative name ("\" or "/").
  std::string file(const std::string &name) const {
    std::string p = pool_dir + "/" + name;
    for (char &c : p)
      if (c == '\\') c = '/';
    return p;
  }
  void put(const std::string &name, const std::string &text) const {
    std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
    std::ofstream(file(name), std::ios::binary) << text;
  }
  // The procedures the vob server received, in order, less the contacts.
  std::vector<uint32_t> procs() const {
    std::vector<uint32_t> out;
    for (const testbed::Request &r : vs->server().requests())
      if (r.proc != 1) out.push_back(r.proc);
    return out;
  }
};

class TsopTest : public vobtest::VobTest {
 protected:
  // What the file copy stand-in of with_pool's copy route follows (its root set there).
  testbed::QlfsServer::Script copier_script_;

  void SetUp() override {
    VobTest::SetUp();
    sharetest::share_vobs(host());
  }
  std::string global_stg() const { return sharetest::global_stg(me_); }

  // The stand-in manager as operation `op` of manager `mgr`.
  void install(const std::string &mgr, const std::string &op) {
    const std::string dir = host().path() + "/" + kMgrs + mgr;
    std::filesystem::create_directories(dir);
    std::filesystem::remove(dir + "/" + op);
    std::filesystem::create_symlink(QL_TSMGR_PATH, dir + "/" + op);
  }
  void script(const std::string &op, const std::string &text) {
    host().write_file("tsmgr/script." + op, text);
  }
  // The runs recorded so far, one vector per run.
  std::vector<std::vector<std::string>> runs() {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(host().path() + "/tsmgr/record");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("cat ", 0) == 0) continue;
      std::vector<std::string> words;
      std::stringstream ss(line);
      std::string w;
      while (std::getline(ss, w, '\t')) words.push_back(w);
      out.push_back(words);
    }
    return out;
  }
  std::string record_text() {
    std::ifstream in(host().path() + "/tsmgr/record");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void clear_record() { std::filesystem::remove(host().path() + "/tsmgr/record"); }
  // The files left in C:\tmp (the keep file aside).
  std::vector<std::string> tmp_files() {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(host().path() + "/drive_c/tmp"))
      if (e.path().filename() != ".keep") out.push_back(e.path().filename().string());
    return out;
  }

  // With `copy_route` the VOB's data travel through hostA's file copy stand-in, which serves
  // the same storage directory; a `level` other than 0 makes the VOB one of that feature level.
  // `first`, when given, runs in the child before the VOB is reached (a stand-in driver must be
  // there before the process first looks for one); a non-zero answer ends the child with it.
  qltest::ChildResult with_pool(const std::function<int(Env &)> &body, bool copy_route = false,
                                vob_feature_level_t level = 0,
                                const std::function<int(Servers &)> &first = nullptr) {
    const std::string stg = host().path() + "/vobs/a.vbs";
    std::filesystem::remove_all(stg);
    std::filesystem::create_directories(stg);
    testbed::QlfsServer copier;
    if (copy_route) {
      testbed::QlfsServer::Script script = copier_script_;
      script.root = stg;
      if (!copier.start("127.0.1.1", QLFS_PROGRAM_SHARED, script)) {
        ADD_FAILURE() << "the file copy server did not start";
        return {};
      }
    }
    std::filesystem::create_directories(host().path() + "/tsmgr");
    const std::string global = global_stg();
    return with_vob([&](Servers &s) -> int {
      if (first != nullptr)
        if (const int early = first(s); early != 0) return early;
      setenv("TMP", "C:\\tmp", 1);
      if (copy_route) {
        setenv("QUILLON_QLFS_SERVER_TYPE", "-1", 1);
        copier.register_with(broker(0));
      }
      Env e;
      e.root = host().path();
      {
        auto g = s.db.lock();
        if (level != 0) {
          s.vob = &s.db.model().add_vob(vobtest::kDbPath, level);
          s.vob_oid = s.vob->find(s.vob->vob_object())->oid;
        }
        vobdb::Object p;
        p.mtype = 12;
        p.name = "sdft";
        p.pool_kind = 1;
        s.vob->create(p, &e.pool, true);
      }
      e.mapper = mapper_on_a();
      sharetest::serve(e, s, broker(0), stg, global);
      char rel[1024], glob[1024];
      CHILD_CHECK_EQ(pool_get_pname(e.v, e.pool, 1, sizeof rel, rel), 0);
      CHILD_CHECK_EQ(pool_get_pname(e.v, e.pool, 0, sizeof glob, glob), 0);
      e.pool_rel = rel;
      e.pool_global = glob;
      std::string linux_rel = rel;
      for (char &c : linux_rel)
        if (c == '\\') c = '/';
      e.pool_dir = stg + "/" + linux_rel;
      std::filesystem::create_directories(e.pool_dir);
      return body(e);
    });
  }
};

}  // namespace tsoptest

#endif
