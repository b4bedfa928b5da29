// The database dump and load programs as the reformat and the replica creation run them (their
// vectors, working directories and hand-over files), their exit statuses, and the database a
// load made, opened through hostA's database server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "db_hosts.h"
#include "ks/sysutl_run.h"
#include "tbs/tbs_product.h"
#include "testbed/vobdb/dumpload/dumpfile.h"

#if defined(QL_DB_DUMPER_PATH) && defined(QL_DB_LOADER_PATH)

namespace {
namespace vobdb_dumpload_test {

using vobdb::dumpload::HandOver;
using vobdb::dumpload::ProgramRun;

class VobdbDumpLoad : public dbtest::DbHosts {
 protected:
  std::string file(const std::string &relative) {
    return qltest::read_file(host().path() + relative);
  }
  std::vector<ProgramRun> runs() {
    return vobdb::dumpload::decode_runs(file("/vobdb_programs/runs"));
  }
  // Runs `argv` (its first element the program) in the Linux directory `cwd`.
  static int run(const std::string &cwd, std::vector<std::string> argv) {
    if (chdir(cwd.c_str()) != 0) return -100;
    std::vector<char *> v;
    for (std::string &a : argv) v.push_back(a.data());
    v.push_back(nullptr);
    int err = 0;
    return sysutl_invokev_redirect(v[0], v.data(), &err);
  }
};

TEST_F(VobdbDumpLoad, TheFourRunsTheirStatusesAndTheLoadedDatabase) {
  const std::string root = host().path();
  for (const char *d : {"/drive_c/P/bin/dumpers", "/drive_c/stg/a.vbs/db.reformat",
                        "/drive_c/stg/a.vbs/dump.inprog", "/drive_c/stg/b.vbs", "/drive_c/rep/dump",
                        "/drive_c/work", "/drive_c/empty"})
    host().write_file(std::string(d).substr(1) + "/.keep", "");
  ASSERT_EQ(0, symlink(QL_DB_DUMPER_PATH, (root + "/drive_c/P/bin/db_dumper.exe").c_str()));
  ASSERT_EQ(0, symlink(QL_DB_DUMPER_PATH, (root + "/drive_c/P/bin/dumpers/db_dumper.54.exe").c_str()));
  ASSERT_EQ(0, symlink(QL_DB_LOADER_PATH, (root + "/drive_c/P/bin/db_loader.exe").c_str()));
  const auto r = with_db([&](testbed::Vobdb &db) {
    char buf[TBS_PATH_SIZE];
    const std::string dumper = tbs_product_server_dir(buf, "db_dumper.exe");
    const std::string loader = tbs_product_server_dir(buf, "db_loader.exe");
    CHILD_CHECK_EQ(dumper, "C:\\P\\bin\\db_dumper.exe");
    const std::string dumper54 = "C:\\P\\bin\\dumpers\\db_dumper.54.exe";
    const std::string stg = "C:\\stg\\a.vbs";

    // Reformat, dump: in "dump.inprog", the schema's dumper with the "db.reformat" pathname.
    CHILD_CHECK_EQ(run(root + "/drive_c/stg/a.vbs/dump.inprog", {dumper54, stg + "\\db.reformat"}),
                   0);
    CHILD_CHECK_EQ(rename((root + "/drive_c/stg/a.vbs/dump.inprog").c_str(),
                          (root + "/drive_c/stg/a.vbs/dump.done").c_str()),
                   0);
    // Reformat, load: in "dump.done", with the schema asked for.
    CHILD_CHECK_EQ(
        run(root + "/drive_c/stg/a.vbs/dump.done", {loader, "-schema", "80", stg + "\\db.reformat"}),
        0);
    // Replica, dump: in the caller's directory, into the dump directory.
    CHILD_CHECK_EQ(run(root + "/drive_c/work", {dumper, "-mkreplica", "C:\\rep\\dump", stg + "\\db"}),
                   0);
    // Replica, load: in the dump directory, making the new database.
    CHILD_CHECK_EQ(run(root + "/drive_c/rep/dump", {loader, "C:\\stg\\b.vbs\\db"}), 0);

    const std::vector<ProgramRun> seen = runs();
    CHILD_CHECK_EQ(seen.size(), 4u);
    if (seen.size() != 4) return 1;
    const std::vector<ProgramRun> expected = {
        {dumper54, stg + "\\dump.inprog", {stg + "\\db.reformat"}},
        {loader, stg + "\\dump.done", {"-schema", "80", stg + "\\db.reformat"}},
        {dumper, "C:\\work", {"-mkreplica", "C:\\rep\\dump", stg + "\\db"}},
        {loader, "C:\\rep\\dump", {"C:\\stg\\b.vbs\\db"}},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
      CHILD_CHECK_EQ(seen[i].program, expected[i].program);
      CHILD_CHECK_EQ(seen[i].cwd, expected[i].cwd);
      CHILD_CHECK(seen[i].args == expected[i].args);
    }
    // The hand-over files, where each run put them.
    HandOver h;
    CHILD_CHECK(vobdb::dumpload::read_dump(file("/drive_c/stg/a.vbs/dump.done/vobdb.dump"), &h));
    CHILD_CHECK_EQ(h.source, stg + "\\db.reformat");
    CHILD_CHECK(vobdb::dumpload::read_load(file("/drive_c/stg/a.vbs/db.reformat/vobdb.load"), &h));
    CHILD_CHECK_EQ(h.source, stg + "\\db.reformat");
    CHILD_CHECK(h.has_schema && h.schema == 80);
    CHILD_CHECK(vobdb::dumpload::read_dump(file("/drive_c/rep/dump/vobdb.dump"), &h));
    CHILD_CHECK_EQ(h.source, stg + "\\db");
    CHILD_CHECK(vobdb::dumpload::read_load(file("/drive_c/stg/b.vbs/db/vobdb.load"), &h));
    CHILD_CHECK_EQ(h.source, stg + "\\db");
    CHILD_CHECK(!h.has_schema);
    // Nothing else was written in the caller's directory.
    CHILD_CHECK_NE(access((root + "/drive_c/work/vobdb.dump").c_str(), F_OK), 0);

    // The status a test sets is the exit status, and nothing is made; a working directory
    // without a dump is 2.
    host().write_file("vobdb_programs/db_loader.exit", "3\n");
    CHILD_CHECK_EQ(run(root + "/drive_c/rep/dump", {loader, "C:\\stg\\c.vbs"}), 3);
    CHILD_CHECK_NE(access((root + "/drive_c/stg/c.vbs").c_str(), F_OK), 0);
    unlink((root + "/vobdb_programs/db_loader.exit").c_str());
    CHILD_CHECK_EQ(run(root + "/drive_c/empty", {loader, "C:\\stg\\c.vbs"}), 2);
    CHILD_CHECK_EQ(run(root + "/drive_c/work", {dumper, "-mkreplica", "C:\\rep\\dump"}), 1);

    // The loaded database: the source's committed objects, a new generation number.
    db_dbid_t kept = 0, uncommitted = 0;
    uint32_t generation = 0;
    {
      auto g = db.lock();
      vobdb::Vob &source = db.model().add_vob(stg + "\\db");
      vobdb::Object o;
      o.mtype = 5;
      o.name = "kept";
      source.create(o, &kept, true);
      source.start_trans(2, 1);
      o.name = "uncommitted";
      source.create(o, &uncommitted);
      generation = source.generation();
    }
    db_db_h_t h2 = nullptr;
    CHILD_CHECK_EQ(db_open_db("hostA", "C:\\stg\\b.vbs\\db", 1, 8, &h2), 0);
    uint32_t gen = 0;
    CHILD_CHECK_EQ(db_get_db_gen_num(h2, &gen), 0);
    CHILD_CHECK_EQ(gen, generation + 1);
    db_close_db(h2);
    {
      auto g = db.lock();
      vobdb::Vob *loaded = db.model().vob("C:\\stg\\b.vbs\\db");
      CHILD_CHECK(loaded != nullptr);
      if (loaded == nullptr) return 1;
      const vobdb::Object *k = loaded->find(kept);
      CHILD_CHECK(k != nullptr && k->name == "kept");
      CHILD_CHECK(loaded->find(uncommitted) == nullptr);
      CHILD_CHECK(!loaded->in_trans());
      // The source keeps its open transaction, which still aborts cleanly.
      vobdb::Vob *source = db.model().vob(stg + "\\db");
      CHILD_CHECK(source->in_trans() && source->find(uncommitted) != nullptr);
      CHILD_CHECK_EQ(source->abort_trans(), 0);
      CHILD_CHECK(source->find(uncommitted) == nullptr && source->find(kept) != nullptr);
    }
    // A directory without the file is still an unknown database.
    CHILD_CHECK_EQ(db_open_db("hostA", "C:\\stg\\c.vbs", 1, 8, &h2), 2);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace vobdb_dumpload_test
}  // namespace

#endif
