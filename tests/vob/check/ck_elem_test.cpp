// The element checker's display name against hostA's database stand-in (the object id when no
// pathname in a view can be had, a buffer too small, an unknown dbid) and its message table.
#include "vob/check/ck_elem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <string>

#include "child_check.h"
#include "ck_fixture.h"
#include "ks/wild.h"
#include "pool_names.h"
#include "tbs/tbs_uuid.h"
#include "ks/ks_product.h"
#include "pool_ctr_fixture.h"
#include "vob/session/map_db.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/utl_w.h"

namespace {
namespace ck_elem_test {

using cktest::Capture;
using cktest::Servers;

class CkElem : public cktest::CheckTest {
 protected:
  struct Cont {
    bool well_formed = true;  // a tagged name in the element's directory, else "bad\\c1"
    // 0 is healthy, 1 missing and 2 misprotected, as the tests below use them.
    uint32_t check = 0;       // the vob server's check result
  };
  // 99 is none of the values that the tests expect, so a result that was never filled in shows up
  // as a failure.
  struct Outcome {
    tbs_status_t status = -1;
    uint32_t found = 99, remaining = 99;
    std::string out, err, unlock_comment;
  };
  // A file element (a directory element with `dir`) of type "file" (manager "text_file_delta")
  // in a source pool, with one version per container on its main branch, each in its own
  // container; then the session (`unknown`: on a dbid that names nothing).
  Outcome run(const std::vector<Cont> &conts, uint32_t mode, int lock, int fix,
              bool dir = false, bool unknown = false) {
    Outcome o;
    // Everything up to the final return happens in the child. The parent sees just the printed
    // text and takes the results from it.
    const auto r = with_vob([&](Servers &srv) -> int {
      poolctrtest::Env e;
      e.s = &srv;
      e.mapper = mapper_on_a();
      CHILD_CHECK(e.mapper != nullptr);
      e.vs = std::make_unique<testbed::VobServer>(vobtest::uuid(1), stg_host());
      // The server has to be running before it is registered with the broker, and registered
      // before the session asks it about containers.
      CHILD_CHECK(e.vs->start("127.0.1.1"));
      e.vs->register_with(broker(0), cktest::kStg);
      credutl_sid_credentials_t owner{};
      credutl_str_to_sid("UNIX:UID-5000", &owner.usid);
      credutl_str_to_sid("UNIX:GID-6000", &owner.gsid);
      e.vs->set_owner(owner);
      e.v = register_stg(srv);
      CHILD_CHECK(e.v != nullptr);
      // Leaves at once, since everything below uses the handle and the mapper.
      if (e.v == nullptr || e.mapper == nullptr) return 1;
      const db_dbid_t sp = pool(srv, "sdft", 1);
      vobdb::Fixture::Element el;
      tbs_oid_t oid{};
      {
        auto g = srv.db.lock();
        vobdb::Fixture f(*srv.vob);
        // The element type is created first, because the element made next refers to it by the
        // name \"file\".
        vobdb::Object type;
        type.mtype = vobdb::kMtypeElementType;
        type.name = "file";
        type.manager = "text_file_delta";
        db_dbid_t type_id = 0;
        srv.vob->create(type, &type_id, true);
        // One version more than there are containers: version 0 gets none. With two containers
        // there are three versions, of which 1 and 2 are given containers 700 and 701.
        el = dir ? f.dir_element("d", int(conts.size()) + 1)
                 : f.element_in_pool("f.c", int(conts.size()) + 1, "file", sp);
        // The id is needed outside the lock, where the element's own directory within the pool is
        // derived from it.
        oid = srv.vob->find(el.element)->oid;
      }
      char rel[1024] = "", related[1024] = "";
      CHILD_CHECK_EQ(pool_get_pname(e.v, sp, 1, sizeof rel, rel), 0);
      CHILD_CHECK_EQ(pool_get_related_source_container_dir(e.v, sp, &oid, sizeof related, related),
                     0);
      for (size_t i = 0; i < conts.size(); ++i) {
        // The well-formed name lies in the element's directory and carries a 32-digit tag and a
        // suffix, for example \"c0-0123...cdef-zz\". The other one lies in \"bad\", which is not
        // the element's directory, and has no tag.
        const std::string name =
            conts[i].well_formed
                ? std::string(related) + "\\c" + std::to_string(i) +
                      "-0123456789abcdef0123456789abcdef-zz"
                : "bad\\c" + std::to_string(i);
        {
          auto g = srv.db.lock();
          const db_dbid_t cid = db_dbid_t(700 + i);
          srv.vob->containers[cid] = name;
          srv.vob->ver_containers[el.versions[i + 1]] = cid;
        }
        std::string file = stg_host(std::string(rel) + "\\" + name);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file) << "data";
        e.vs->set_check_result(std::string(rel) + "\\" + name, conts[i].check);
      }
      uint32_t found = 99, remaining = 99;
      int32_t ndata = 99, unref = 99;
      tbs_status_t st = 0;
      {
        Capture cap;
        (void)imsg_suppress_prefix(1);
        // For `unknown` the element exists all the same; just the dbid passed in, 4242, names
        // nothing.
        st = ck_elem_session(e.v, "", unknown ? 4242 : el.element, mode, lock, fix, 0, 2147483647,
                             0, 0, nullptr, &found, &remaining, &ndata, &unref);
        (void)imsg_suppress_prefix(0);
        // Messages of kind 4 and up go to stderr, except kind 8, which goes to stdout with the
        // lower ones. The tests rely on this split when they look for a text in `err` or `out`.
        for (const auto &t : cap.texts)
          fprintf(t.first >= 4 && t.first != 8 ? stderr : stdout, "%s", t.second.c_str());
      }
      {
        // The comment stored with the completion event is printed between angle brackets, because
        // it spans several lines and the parent needs to see where it ends.
        auto g = srv.db.lock();
        for (const auto &ev : srv.vob->events)
          if (ev.second.comment.find("Completed element integrity") != std::string::npos)
            fprintf(stdout, "\nUNLOCK<%s>", ev.second.comment.c_str());
      }
      fprintf(stdout, "\nstatus=%d found=%u remaining=%u\n", st, found, remaining);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
    const size_t at = r.out.rfind("status=");
    if (at != std::string::npos)
      sscanf(r.out.c_str() + at, "status=%d found=%u remaining=%u", &o.status, &o.found,
             &o.remaining);
    const size_t u = r.out.find("UNLOCK<");
    // Skips the 7 characters of the marker and takes everything up to the first closing bracket,
    // newlines included.
    if (u != std::string::npos) o.unlock_comment = r.out.substr(u + 7, r.out.find('>', u) - u - 7);
    o.out = r.out;
    o.err = r.err;
    return o;
  }
};

// Checks without fixing: the element is locked for the check and unlocked after it, and the unlock
// comment records the finding.
TEST_F(CkElem, HealthyLockedElement) {
  const Outcome o = run({{true, 0}, {true, 0}}, 0, 1, 0);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_THAT(o.out, ::testing::HasSubstr("Checking status of 2 referenced containers in pool"));
  EXPECT_THAT(o.out, ::testing::HasSubstr("Initial container status:\x01\x01" "0B 0 missing, 0 misprotected.\n"));
  EXPECT_THAT(o.out, ::testing::HasSubstr("The element is now locked."));
  EXPECT_THAT(o.out, ::testing::HasSubstr("The element is now unlocked."));
  EXPECT_THAT(o.out, ::testing::Not(::testing::HasSubstr("Fixing")));
  EXPECT_EQ(o.unlock_comment,
            "Completed element integrity checking / fixing.\nThe element is healthy.\n");
  EXPECT_EQ(o.found, 0u);
  EXPECT_EQ(o.remaining, 0u);
}

TEST_F(CkElem, NotAFileElement) {
  // No containers are given, so the directory element has just its one version and the loop that
  // makes containers does nothing.
  Outcome o = run({}, 0, 0, 0, true);
  EXPECT_EQ(o.status, TBS_ST_ERROR);
  EXPECT_THAT(o.err, ::testing::HasSubstr("Not a file element (dbid '"));
  // The second run has a proper file element but passes the unknown dbid, which must give the
  // message about existence and not the one about the type.
  o = run({}, 0, 0, 0, false, true);
  EXPECT_EQ(o.status, TBS_ST_ERROR);
  EXPECT_THAT(o.err, ::testing::HasSubstr("Element (dbid '4242') does not exist.\n"));
}

TEST_F(CkElem, MisprotectedContainersAreRepaired) {
  const Outcome o = run({{true, 2}, {true, 0}}, 0, 0, 1);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_THAT(o.out, ::testing::HasSubstr("Fixing 1 misprotected containers...\n"));
  EXPECT_THAT(o.out, ::testing::HasSubstr("fixing protections on: "));
  EXPECT_THAT(o.out, ::testing::HasSubstr("Final container status:\x01\x01" "0B 0 missing, 0 misprotected.\n"));
  // Not a count of containers: one is misprotected and the value is 2. In the next test a single
  // missing container gives 1 and a single misprotected one 2.
  EXPECT_EQ(o.found, 2u);
  EXPECT_EQ(o.remaining, 0u);
  // The run did not ask for a lock, yet the fix leaves the completion event with its summary.
  EXPECT_THAT(o.unlock_comment, ::testing::HasSubstr("Fixed 1 misprotected containers"));
}

// A malformed container reference disables the fixes of both phases: a misprotected
// container keeps its protections, and a missing one is not rebuilt (no version is rebound or
// made "ndata").
TEST_F(CkElem, MalformedPathnameDisablesUpdates) {
  struct Case {
    const char *name;
    uint32_t check;      // the malformed container's state
    uint32_t remaining;
  };
  const Case cases[] = {{"misprotected", 2, 2}, {"missing", 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Fixing is on, so nothing but the malformed name holds the repair back. The status is still
    // 0, and `remaining` keeps the problem that was there at the start.
    const Outcome o = run({{false, c.check}}, 0, 0, 1);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_THAT(o.err, ::testing::HasSubstr("Unexpected (malformed) container pathname: bad\\c0"));
    EXPECT_THAT(o.err, ::testing::HasSubstr("Unexpected pool directory for container \"bad\\c0\""));
    // The message reports 2 although the element has a single container.
    EXPECT_THAT(o.err, ::testing::HasSubstr("The VOB database has 2 malformed container references."));
    EXPECT_THAT(o.out + o.err, ::testing::HasSubstr("These problems disable the ability"));
    EXPECT_THAT(o.out, ::testing::HasSubstr("The missing container \n'fix' actions will NOT be applied"));
    EXPECT_THAT(o.out, ::testing::Not(::testing::HasSubstr("Fixing element with")));
    EXPECT_EQ(o.remaining, c.remaining);
  }
}

TEST_F(CkElem, DisplayNameFallsBackOnTheObjectId) {
  const auto r = with_vob([&](Servers &s) -> int {
    vobh_t h = register_stg(s);
    CHILD_CHECK(h != nullptr);
    db_dbid_t elem = 0;
    tbs_oid_t oid{};
    {
      auto g = s.db.lock();
      vobdb::Object o;
      o.mtype = 5;
      o.oid = vobtest::oid(0x51);
      s.vob->create(o, &elem, true);
      // Read back from the stored object, so that the expected text is built from the id the
      // database really holds.
      oid = s.vob->find(elem)->oid;
    }
    char want[64] = "";
    tbs_oid_to_str(&oid, want);
    CHILD_CHECK(want[0] != '\0');
    // No view tag, an empty one, and a tag that names no view: the object id each time.
    for (const char *tag : {static_cast<const char *>(nullptr), "", "noview"}) {
      // The buffer starts as \"x\", so a call that reports success without writing anything is
      // caught.
      char buf[1024] = "x";
      CHILD_CHECK_EQ(ck_elem_get_elem_pname(h, elem, tag, sizeof buf, buf), 0);
      CHILD_CHECK_EQ(std::string(buf), std::string(want));
    }
    {
      Capture cap;
      // Too short for the text of an object id, so the call has to fail with the name-too-long
      // status and not cut the text off.
      char small[8] = "";
      CHILD_CHECK_EQ(ck_elem_get_elem_pname(h, elem, "", sizeof small, small),
                     TBS_ST_ENAMETOOLONG);
      char buf[1024] = "";
      CHILD_CHECK(ck_elem_get_elem_pname(h, 4242, "", sizeof buf, buf) != 0);
    }
    // Checked after the failing calls too: neither the short buffer nor the unknown dbid may leave
    // a transaction open.
    CHILD_CHECK(!map_db_trans_in_progress(h));
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

TEST(CkElemTable, KeptRowsAndIds) {
  const imsg_msg_table_t *t = _ck_elem_vob_msg_table_adr();
  EXPECT_STREQ(t->library, "vob_lib");
  EXPECT_STREQ(t->subsystem, "vob/ck_elem");
  EXPECT_EQ(t->set, 63);
  // An assertion, because the lines below index up to 78 and must not run past a shorter table.
  ASSERT_EQ(t->count, 79);
  // These rows are empty but keep their place, so the rows after them keep their index.
  for (int kept : {13, 16, 60, 64, 65}) EXPECT_STREQ(t->texts[kept], "") << kept;
  EXPECT_EQ(t->ids[0], 1);
  // Ids are not index plus one throughout: row 0 has id 1, but row 78 has id 109, so the numbering
  // has gaps.
  EXPECT_EQ(t->ids[78], 109);
  EXPECT_STREQ(t->texts[42], "Not a file element (dbid '%d').\n");
  EXPECT_STREQ(t->texts[43], "Processing element \x01\x01" "1B\"%s\"\x01\x01" "0B.\n");
  EXPECT_STREQ(t->texts[52], "The element is healthy.\n");
}

// The search classifies every file of a pool's directory: the classes come out as the general
// wild-card matcher gives them, for names that line up with the patterns in more than one way,
// whose "?" runs across separators, with trailing separators, and for multibyte names.
TEST(CkElemNames, ContainerNameClassesAreTheMatchersOnes) {
  char tmp[256], tagged[256];
  // Both patterns must compile first, as the expected classes are worked out with them.
  ASSERT_GT(wild_compile_pattern(".../tmp_*", sizeof tmp, tmp, nullptr), 0);
  ASSERT_GT(wild_compile_pattern(".../?*-????????????????????????????????*-??*", sizeof tagged,
                                 tagged, nullptr),
            0);
  // 32 characters, the length of a tag. Names in the list that use h32.substr(1) have 31 and fall
  // one short.
  const std::string h32 = "0123456789abcdef0123456789abcdef";
  // Among the split tags, substr(0, 16) with substr(17) makes 16 + 1 + 15 = 32 characters with the
  // separator counted as one of them, while substr(0, 16) with substr(16) makes 33.
  const std::string names[] = {
      "",
      "5\\3\\0-" + h32 + "-zz",
      "0-" + h32 + "-zz",
      "0-" + h32 + "-z",
      "0-" + h32.substr(1) + "-zz",
      "-" + h32 + "-zz",
      "0-" + h32 + "zz",
      "0-" + h32 + "-zz-more",
      "0-a-" + h32 + "-zz",
      "ab-cd-" + h32 + "-ef-gh",
      "0-" + h32.substr(0, 16) + "\\" + h32.substr(17) + "-zz",
      "0-" + h32.substr(0, 16) + "\\" + h32.substr(16) + "-zz",
      "5\\3\\0-" + h32 + "-zz\\",
      "5\\3\\0-" + h32 + "-z\\",
      "5\\3\\0-" + h32 + "-z/",
      "5\\x-" + h32 + "\\-zz",
      "5\\\\3//0-" + h32 + "-zz",
      "tmp_",
      "tmp_1.2",
      "5\\tmp_1.2\\",
      "5\\tmp_1\\2",
      "5\\tmp",
      "tmp_\\0-" + h32 + "-zz",
      "a\\..bogus-temporary-relocate-container..",
      "\xc3\xa9-" + h32 + "-zz",
      "0-" + h32.substr(1) + "\xc3\xa9-zz",
      "tmp_\xc3\xa9",
  };
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    int want_special = 0, want_tagged = 0;
    // The tmp pattern is tried first, so a name that fits both patterns is special but not tagged.
    if (wild_match(tmp, name.c_str(), 1)) {
      want_special = 1;
    } else if (wild_match(tagged, name.c_str(), 1) ||
               strcmp(vob::pool_leaf_of(name.c_str()), "..bogus-temporary-relocate-container..") ==
                   0) {
      // Reached by a tagged name, or by a leaf that is exactly the temporary relocation name,
      // which counts as tagged although it has no tag.
      want_special = 1;
      want_tagged = 1;
    }
    // -1 is neither class value, so an output that the classifier leaves unset fails the
    // comparison.
    int special = -1, is_tagged = -1;
    ASSERT_TRUE(vob::pool_classify_pname(name.c_str(), &special, &is_tagged));
    EXPECT_EQ(special, want_special);
    EXPECT_EQ(is_tagged, want_tagged);
  }
}

}  // namespace ck_elem_test
}  // namespace
