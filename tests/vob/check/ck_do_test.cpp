// The derived-object checker against hostA's database and vob server stand-ins: objects that
// are no shared derived object, the healthy object, the missing container with and without a
// question (the prompt program answering), the mode that skips missing containers, the
// misprotected container repaired, the transaction refusal, the feature check, and the
// display name.
#include "vob/check/ck_do.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_check.h"
#include "ks/ks_product.h"
#include "ck_fixture.h"
#include "pool_ctr_fixture.h"
#include "vob/session/map_db.h"

namespace {
namespace ck_do_test {

using cktest::Capture;
using ::testing::HasSubstr;
using ::testing::Not;
using cktest::Servers;
using poolctrtest::Env;

// The mtype of a derived object here. In run, only an object with this mtype gets a DoRecord, so
// any other value, such as the 5 used below, exercises the checker's type test.
constexpr int32_t kDo = 9;

// Runs one checker session per call of run. The setup and the session happen in a child process,
// so the results cannot come back through variables: the child prints them as one text line, and
// the parent parses that line into an Outcome. The tests then compare the numbers as well as the
// printed messages.
class CkDo : public cktest::CheckTest {
 protected:
  struct Object {
    bool shared = true;
    int32_t mtype = kDo;
    // 0 means healthy, 1 missing and 2 misprotected. The value 1 also keeps run from writing the
    // container file, so the disk and the server's answer agree.
    std::optional<uint32_t> check;  // the vob server's check result for the container
  };
  struct Outcome {
    tbs_status_t status = -1;
    // 99 marks an output the checker did not write. The child's variables start at the same value,
    // so an untouched output still reads 99 after the trip through the text line.
    uint32_t found = 99, remaining = 99;
    int deleted = 99;
    bool exists = true;  // the derived object is still in the database
    std::string out, err;
  };

  // The prompt program as the question's tool, answering with its exit code (0 yes, 1 no).
  void install_prompt(int code) {
    const std::string bin = host().path() + "/drive_c/P/bin";  // the product's tools here
    std::filesystem::create_directories(bin);
    // symlink fails when the name exists, and MissingContainer installs the prompt once per case,
    // so the earlier link has to go first.
    std::filesystem::remove(bin + "/qlprompt");
    ASSERT_EQ(symlink(QL_QLPROMPT_PATH, (bin + "/qlprompt").c_str()), 0);
    host().write_file("qlprompt/script", std::to_string(code) + "\n");
  }

  // A derived pool, one derived object (dbid 0 in `dbid`: an unknown dbid) whose data lies in
  // container "1/x.o.1" of that pool, then the session and what it printed.
  Outcome run(const Object &obj, uint32_t mode, int fix, int no_confirm, bool unknown = false,
              bool in_trans = false) {
    Outcome o;
    std::filesystem::create_directories(host().path() + "/drive_c/tmp");
    const auto r = with_vob([&](Servers &srv) -> int {
      setenv("TMP", "C:\\tmp", 1);
      (void)ks_set_force_gui(1);
      Env e;
      e.s = &srv;
      e.mapper = mapper_on_a();
      CHILD_CHECK(e.mapper != nullptr);
      // hostA's vob server on the storage directory that the handle names.
      e.vs = std::make_unique<testbed::VobServer>(vobtest::uuid(1), stg_host());
      CHILD_CHECK(e.vs->start("127.0.1.1"));
      e.vs->register_with(broker(0), cktest::kStg);
      credutl_sid_credentials_t owner{};
      credutl_str_to_sid("UNIX:UID-5000", &owner.usid);
      credutl_str_to_sid("UNIX:GID-6000", &owner.gsid);
      e.vs->set_owner(owner);
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&e.me), 0);
      e.v = register_stg(srv);
      CHILD_CHECK(e.v != nullptr);
      // Ends the child before a null handle is used below. The nonzero return also fails the
      // parent's expectation of status 0.
      if (e.v == nullptr || e.mapper == nullptr) return 1;
      tbs_dbid_t dpool = 0, dobj = 0;
      {
        auto g = e.s->db.lock();
        vobdb::Object p;
        p.mtype = 12;
        p.name = "ddft";
        p.pool_kind = 2;
        e.s->vob->create(p, &dpool, true);
        vobdb::Object d;
        d.mtype = obj.mtype;
        d.fstat.type = 1;
        d.fstat.mode = 0100444;
        d.fstat.usid = e.me.usid;
        d.fstat.gsid = e.me.gsid;
        d.fstat.mtime.tv_sec = 1500000000;
        e.s->vob->create(d, &dobj, true);
        vobdb::Vob::DoRecord rec;
        rec.has_data = obj.shared;
        // Place 501 is the key of the container entry added below, which ties the object to its
        // file. An unshared object gets place 7 and pool 0, so it refers to neither the container
        // nor the pool.
        rec.place = obj.shared ? 501 : 7;
        rec.pool = obj.shared ? dpool : 0;
        rec.names = {{0, "x.o"}};
        if (obj.mtype == kDo) e.s->vob->do_records[dobj] = rec;
        e.s->vob->containers[501] = "1\\x.o.1";
      }
      char rel[1024] = "";
      CHILD_CHECK_EQ(pool_get_pname(e.v, dpool, 1, sizeof rel, rel), 0);
      std::string dir = e.vs->dir() + "/" + rel;
      // The pool's pathname comes with backslashes, while the file calls of the test need slashes.
      for (char &c : dir)
        if (c == '\\') c = '/';
      std::filesystem::create_directories(dir + "/1");
      if (obj.check != 1u) std::ofstream(dir + "/1/x.o.1") << "data";

      // Tests whether a result was given, not whether it is nonzero, so a 0 is passed on too. The
      // key is the pool's relative pathname plus the container name, in backslash form.
      if (obj.check) e.vs->set_check_result(std::string(rel) + "\\1\\x.o.1", *obj.check);
      db_db_h_t dbh = nullptr;
      // Left open across the session so that the checker meets a transaction in progress; it is
      // aborted after the call.
      if (in_trans) CHILD_CHECK_EQ(map_db_start_trans(e.v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
      uint32_t found = 99, remaining = 99;
      int deleted = 99;
      tbs_status_t st = 0;
      {
        Capture cap;
        (void)imsg_suppress_prefix(1);
        // In the unknown case the session gets 999, while dobj still exists; the lookup afterwards
        // is for dobj in either case.
        st = ck_do_session(e.v, "", unknown ? 999 : dobj, mode, fix, no_confirm, nullptr, &found,
                           &remaining, &deleted);
        (void)imsg_suppress_prefix(0);
        for (const auto &t : cap.texts)
          fprintf(t.first >= 4 && t.first != 8 ? stderr : stdout, "%s", t.second.c_str());
      }
      if (in_trans) (void)map_db_abort_trans(e.v, &dbh);
      bool exists = false;
      {
        auto g = e.s->db.lock();
        exists = e.s->vob->find(dobj) != nullptr;
      }
      // The field order and wording must match the sscanf format in the parent. A change to one
      // needs the same change in the other.
      fprintf(stdout, "\nstatus=%d found=%u remaining=%u deleted=%d exists=%d\n", st, found,
              remaining, deleted, exists ? 1 : 0);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    // Searches from the end because the checker's own output comes first. If the child stopped
    // early and the line is absent, the Outcome keeps its starting values, such as status -1.
    const size_t at = r.out.rfind("status=");
    if (at != std::string::npos) {
      int exists = 0;
      sscanf(r.out.c_str() + at, "status=%d found=%u remaining=%u deleted=%d exists=%d", &o.status,
             &o.found, &o.remaining, &o.deleted, &exists);
      o.exists = exists != 0;
    }
    o.out = r.out;
    o.err = r.err;
    return o;
  }
};

TEST_F(CkDo, ObjectsThatAreNoSharedDerivedObject) {
  struct Case {
    const char *name;
    Object obj;
    bool unknown;
    const char *message;
  } cases[] = {
      {"not shared", {false, kDo, 0u}, false, "Not a shared DO.\n"},
      {"not a DO", {true, 5, 0u}, false, "Not a DO (dbid '"},
      {"unknown", {true, kDo, 0u}, true, "DO (dbid '999') does not exist.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(c.obj, 0, 0, 0, c.unknown);
    EXPECT_EQ(o.status, TBS_ST_ERROR);
    EXPECT_THAT(o.err, HasSubstr(c.message));
    EXPECT_THAT(o.err, HasSubstr("Unable to proceed with processing for"));
    EXPECT_EQ(o.found, 99u);  // no output written on failure
  }
}

TEST_F(CkDo, HealthyObject) {
  const Outcome o = run({true, kDo, 0u}, 0, 1, 0);
  EXPECT_EQ(o.status, 0) << o.err;
  // The literal is split after the second \x01 because a hex escape takes in every hex digit that
  // follows; unsplit, the 1 and B would become part of it.
  EXPECT_THAT(o.out, HasSubstr("Processing DO \x01\x01" "1B\"x.o@@"));
  EXPECT_THAT(o.out, HasSubstr("Checking container status...\n"));
  EXPECT_THAT(o.out, HasSubstr("Initial container status:\x01\x01" "0B 0 missing, 0 misprotected.\n"));
  EXPECT_THAT(o.out, HasSubstr("Final container status:\x01\x01" "0B 0 missing, 0 misprotected.\n"));
  EXPECT_THAT(o.out, Not(HasSubstr("Fixing")));
  EXPECT_EQ(o.found, 0u);
  EXPECT_EQ(o.remaining, 0u);
  EXPECT_EQ(o.deleted, 0);
  EXPECT_TRUE(o.exists);
}

TEST_F(CkDo, MissingContainer) {
  struct Case {
    const char *name;
    uint32_t mode;
    int no_confirm;
    // Chosen against the expected result in the last two cases: "no confirmation" deletes despite
    // a no, and "mode skips missing" keeps the object despite a yes. This shows that the answer
    // plays no part there.
    int answer;  // the prompt program's exit code
    bool deleted;
    const char *final_line;
  } cases[] = {
      {"answer no", 0, 0, 1, false, "0B 1 missing, 0 misprotected.\n"},
      {"answer yes", 0, 0, 0, true, "0B 0 missing, 0 misprotected.\n"},
      {"no confirmation", 0, 1, 1, true, "0B 0 missing, 0 misprotected.\n"},
      {"mode skips missing", 2, 1, 0, false, "0B 1 missing, 0 misprotected.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    install_prompt(c.answer);
    const Outcome o = run({true, kDo, 1u}, c.mode, 1, c.no_confirm);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.out, HasSubstr("Initial container status:\x01\x01" "0B 1 missing, 0 misprotected.\n"));
    EXPECT_THAT(o.out, HasSubstr("Final container status:\x01\x01" + std::string(c.final_line)));
    EXPECT_EQ(o.found, 1u);
    // Deleting the object takes its missing container out of the final count, so 1 found becomes 0
    // remaining; otherwise the 1 stays.
    EXPECT_EQ(o.remaining, c.deleted ? 0u : 1u);
    EXPECT_EQ(o.deleted, c.deleted ? 1 : 0);
    EXPECT_EQ(o.exists, !c.deleted);
    EXPECT_EQ(o.out.find("Deleting the DO...") != std::string::npos, c.deleted);
    if (c.mode == 2) {
      EXPECT_THAT(o.out, HasSubstr("Skipping missing container fixing phase"));
    }
    // The recorded arguments show whether the question was asked, which is expected in the first
    // two cases only.
    const std::string argv = qltest::read_file(host().path() + "/qlprompt/argv");
    EXPECT_EQ(argv.find("delete this derived object") != std::string::npos,
              c.no_confirm == 0 && c.mode != 2);
    // Otherwise the next case could read this case's question as its own.
    std::filesystem::remove(host().path() + "/qlprompt/argv");
  }
}

TEST_F(CkDo, MisprotectedContainerIsRepaired) {
  const Outcome o = run({true, kDo, 2u}, 0, 1, 0);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("Fixing 1 misprotected containers...\n"));
  EXPECT_THAT(o.out, HasSubstr("fixing protections on: 1\\x.o.1\n"));
  // One container is involved, yet the value is 2, against 1 for a missing one: it tells the kind
  // of problem, not how many containers have it.
  EXPECT_EQ(o.found, 2u);
  EXPECT_EQ(o.remaining, 0u) << o.out << o.err;
  EXPECT_TRUE(o.exists);
}

// The object is healthy, so the open transaction is the only cause of the error, and the refusal
// must come before the container check begins.
TEST_F(CkDo, RefusedInsideATransaction) {
  const Outcome o = run({true, kDo, 0u}, 0, 0, 0, false, true);
  EXPECT_EQ(o.status, TBS_ST_ERROR);
  EXPECT_THAT(o.out + o.err, Not(HasSubstr("Checking container status")));
  EXPECT_THAT(o.err, HasSubstr("Can't perform operation \"ck_do_session\" while transaction in "
                              "progress."));
}

TEST(CkDoTable, TableHoldsItsTexts) {
  const imsg_msg_table_t *t = _ck_do_vob_msg_table_adr();
  EXPECT_STREQ(t->subsystem, "vob/ck_do");
  EXPECT_EQ(t->set, 68);
  // An ASSERT, since the lines below index entries 5 and 6 and must not run on a shorter table.
  ASSERT_EQ(t->count, 8);
  // Position and id differ: the entry at index 5 carries id 7.
  EXPECT_EQ(t->ids[5], 7);
  EXPECT_STREQ(t->texts[6], "Not a shared DO.\n");
}

}  // namespace ck_do_test
}  // namespace
