// Containers through the vob server stand-in: names and placement, temporary containers and
// what their create request carries, making them permanent at the feature levels and server
// levels, renaming, replacing and deleting.
#include "vob/session/pool_ctr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_check.h"
#include "pool_ctr_fixture.h"
#include "testbed/vobdb/model_acl.h"
#include "testbed/vobdb/model_lock.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/session/vobsvr_xdr.h"

namespace {
namespace pool_ctr_test {

using ::testing::HasSubstr;
using ::testing::Not;
using poolctrtest::Env;
using poolctrtest::PoolSetup;

// Adds nothing to its base beyond the suite's name. with_pool empties the storage directory before
// each run, so a body may leave containers behind without disturbing the next one.
class PoolCtr : public poolctrtest::PoolCtrTest {};

// The two placement directories for an oid, each with its closing backslash: the hash modulo 67,
// then the hash shifted right by 6 modulo 67, both in lower-case hex. A hash of 1000 gives 62 and
// 15, hence "3e\f\". It repeats the rule independently of the pool code so that the tests can
// compare against it. The largest value is 66, or "42", so the buffer has ample room.
std::string levels_of(const tbs_oid_t &oid) {
  const uint32_t h = tbs_oid_to_hash32(&oid);
  char buf[32];
  snprintf(buf, sizeof buf, "%lx\\%lx\\", static_cast<unsigned long>(h % 67),
           static_cast<unsigned long>((h >> 6) % 67));
  return buf;
}

// The text is copied into the returned string while the local buffer still exists, so callers may
// keep it.
std::string dstr(const tbs_oid_t &oid) {
  char buf[64];
  return tbs_oid_to_dstr(&oid, buf);
}

// The attributes handed to the create and make-permanent calls. Owner and group are the caller's
// own identity, which the fixture reads after the mapper is up; only the mode differs between
// tests.
tbs_fstat_db_t record(const Env &e, uint32_t mode) {
  tbs_fstat_db_t f{};
  f.type = 1;
  f.mode = mode;
  f.usid = e.me.usid;
  f.gsid = e.me.gsid;
  return f;
}

TEST_F(PoolCtr, NamesAndPlacement) {
  // The body runs in a child process. Its checks are therefore CHILD_CHECKs, and the test sees
  // their outcome only through r.status and r.err.
  const auto r = with_pool({}, [&](Env &e) {
    const tbs_oid_t oid = vobtest::oid(5);
    const std::string place = levels_of(oid);
    char name[256];
    // A null suffix and an empty one must give the same name, without a trailing dot; the dot
    // appears only together with a real suffix.
    struct Case {
      const char *suffix;
      std::string expected;
    } cases[] = {{"", place + dstr(oid)}, {nullptr, place + dstr(oid)},
                 {"txt", place + dstr(oid) + ".txt"}};
    for (const Case &c : cases) {
      CHILD_CHECK_EQ(pool_gen_cltxt_container_pname(e.v, e.pool, &oid, c.suffix, sizeof name, name),
                     0);
      CHILD_CHECK_EQ(std::string(name), c.expected);
    }
    // Nothing is made for a generated name.
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_CREATE_CONTAINER), size_t(0));
    // The size passed equals the length of the longest expected name, which leaves no byte for the
    // terminating null, so the call must refuse rather than cut the name short.
    CHILD_CHECK_EQ(pool_gen_cltxt_container_pname(e.v, e.pool, &oid, "txt",
                                                  cases[2].expected.size(), name),
                   TBS_ST_ENAMETOOLONG);
    // The directory comes back without its closing backslash, so one is added before comparing it
    // with levels_of.
    CHILD_CHECK_EQ(pool_get_related_source_container_dir(e.v, e.pool, &oid, sizeof name, name), 0);
    CHILD_CHECK_EQ(std::string(name) + "\\", place);
    // The null oid hashes to 0: directory 0 of directory 0; the temporary leaves count up.
    const tbs_fstat_db_t f = record(e, 0444);
    char first[256], second[256];
    CHILD_CHECK_EQ(
        pool_create_tmp_source_container(e.v, e.pool, &TBS_OID_NULL, &f, sizeof first, first), 0);
    CHILD_CHECK_EQ(
        pool_create_tmp_source_container(e.v, e.pool, &TBS_OID_NULL, &f, sizeof second, second),
        0);
    // The leaf is "tmp_", the process id, a dot and a counter. getpid is called here in the child,
    // the same process that makes the names, so the ids agree.
    const std::string prefix = "0\\0\\tmp_" + std::to_string(getpid()) + ".";
    CHILD_CHECK_EQ(std::string(first).rfind(prefix, 0), size_t(0));
    // Whatever follows the prefix is read as the counter. The check wants consecutive values and
    // not a given start, since the counter need not begin at a known number.
    const long n1 = atol(first + prefix.size()), n2 = atol(second + prefix.size());
    CHILD_CHECK_EQ(n2, n1 + 1);
    CHILD_CHECK(std::filesystem::is_regular_file(e.file(first)));
    // Five bytes cannot hold even the directories and the leaf's start. The call reuses first as
    // its output, so it has to come after the last use of that name.
    CHILD_CHECK_EQ(pool_create_tmp_source_container(e.v, e.pool, &oid, &f, 5, first),
                   TBS_ST_ENAMETOOLONG);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Follows one create request field by field, then the ways a creation can fail: inside a
// transaction, refused by the server, and answered with an unusable name. The messages are checked
// after the child ends, because they are spread over its error output and the event log.
TEST_F(PoolCtr, CreateRequestAndFailures) {
  const auto r = with_pool({}, [&](Env &e) {
    const tbs_oid_t oid = vobtest::oid(7);
    const tbs_fstat_db_t f = record(e, 0444);
    char name[256];
    CHILD_CHECK_EQ(pool_create_tmp_source_container(e.v, e.pool, &oid, &f, sizeof name, name), 0);
    auto reqs = e.decoded(VOBSVR_PROC_CREATE_CONTAINER, xdr_vobsvr_create_container_req_t);
    // The two directory levels, then the container.
    CHILD_CHECK_EQ(reqs.size(), size_t(3));
    if (reqs.size() == 3) {
      const auto &q = reqs[2];
      // The request names the container relative to the storage directory, while the caller gets
      // it relative to the pool; the pool's own path makes up the difference.
      CHILD_CHECK_EQ(std::string(q.pname), e.pool_rel + "\\" + name);
      CHILD_CHECK_EQ(int(q.flag), 1);
      CHILD_CHECK_EQ(q.mode, 0666u);  // 0444 with 0622 added
      CHILD_CHECK_EQ(q.capacity, 1024u);
      CHILD_CHECK_EQ(q.ftype, 1u);
      CHILD_CHECK_EQ(q.owner.ngroups, 0);
      char u[CREDUTL_SID_STR_SIZE], g[CREDUTL_SID_STR_SIZE];
      CHILD_CHECK_EQ(std::string(credutl_sid_to_str(&q.owner.usid, u)), "UNIX:UID-5000");
      CHILD_CHECK_EQ(std::string(credutl_sid_to_str(&q.owner.gsid, g)), "UNIX:GID-6000");
    }
    // Decoding allocated the strings inside each request, so they are released here, after the
    // last look at q.
    for (auto &q : reqs)
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_vobsvr_create_container_req_t),
               reinterpret_cast<char *>(&q));
    // Refused inside a transaction: the derived and cleartext forms.
    db_db_h_t dbh = nullptr;
    // An open transaction is enough for the refusal, even one begun with read intent.
    CHILD_CHECK_EQ(map_db_start_trans(e.v, 1, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(pool_create_tmp_derived_container(e.v, e.pool, &oid, &f, sizeof name, name),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(pool_create_tmp_cltxt_container(e.v, e.pool, &oid, &f, sizeof name, name),
                   TBS_ST_ERROR);
    // The transaction has to end before the cases below, which would otherwise be refused for the
    // same reason and never reach the server.
    CHILD_CHECK_EQ(map_db_end_trans(e.v, &dbh), 0);
    // Still the three requests of the first creation: the refusal comes before even the directory
    // levels are asked for.
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_CREATE_CONTAINER), size_t(3));
    // A refusal of the server: explained by the group when the VOB owner lacks it (NOBODY),
    // not when the group is the owner's own (hostA's group maps back to it by name).
    // (after the two directory levels)
    tbs_fstat_db_t nobody = f;
    nobody.gsid = CREDUTL_SID_NOBODY;
    // One refusal, held back for two requests: the directory levels pass and the third request,
    // the container itself, gets the error.
    e.vs->set_status(VOBSVR_PROC_CREATE_CONTAINER, TBS_ST_EPERM, 1, true, 2);
    CHILD_CHECK_EQ(
        pool_create_tmp_derived_container(e.v, e.pool, &oid, &nobody, sizeof name, name),
        TBS_ST_EPERM);
    // Marks the place in the error output where the second refusal begins, so that the messages of
    // the two can be told apart below.
    fprintf(stderr, "--owner's group--\n");
    e.vs->set_status(VOBSVR_PROC_CREATE_CONTAINER, TBS_ST_EPERM, 1, true, 2);
    CHILD_CHECK_EQ(pool_create_tmp_cltxt_container(e.v, e.pool, &oid, &f, sizeof name, name),
                   TBS_ST_EPERM);
    // A reply naming something outside the pool is not taken.
    e.vs->set_reply_pname(std::string("s\\sdftx\\a"));
    // The planted name continues the pool's name "sdft" with an "x". A comparison of leading
    // characters that ignored the separator could accept it, so this checks that whole path
    // components are matched.
    CHILD_CHECK_EQ(pool_create_tmp_cltxt_container(e.v, e.pool, &oid, &f, sizeof name, name),
                   TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string first = r.err.substr(0, r.err.find("--owner's group--"));
  // Starts at the marker itself, since first ends just before it.
  const std::string second = r.err.substr(first.size());
  EXPECT_THAT(first, HasSubstr("Unable to create a container in vob \"\\\\hostA\\vobs\\a.vbs\", "
                               "because group \""));
  EXPECT_THAT(first, HasSubstr("\" not in vob's group list."));
  // The explanation about the group takes the place of the general failure message; the user is
  // not shown both. The second refusal below is the reverse.
  EXPECT_THAT(first, Not(HasSubstr("vobsvr_create_container")));
  EXPECT_THAT(second, HasSubstr("Operation \"vobsvr_create_container\" failed: "));
  EXPECT_THAT(second, Not(HasSubstr("group list")));
  // Refusals inside a transaction are looked for in the event log, not in the child's error
  // output.
  EXPECT_THAT(event_log(),
              HasSubstr("Can't perform operation \"pool_create_tmp_derived_container\" "
                        "while transaction in progress."));
  EXPECT_THAT(event_log(),
              HasSubstr("Can't perform operation \"pool_create_tmp_cltxt_container\""));
  EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
}

// Make permanent below and at feature level 8, by the server's level.
TEST_F(PoolCtr, MakePermanentRequests) {
  // The setup's values are feature level, ACL enforcement, replay and server level. At feature
  // level 7 the server's level picks the procedure: 5 gets the newer request and 4 the V8 one. The
  // last case shows that feature level 8 without enforcement still sends a request free of ACLs.
  struct Case {
    const char *what;
    PoolSetup setup;
    uint32_t proc;
  } cases[] = {{"level 7, server 5", {7, 1, true, 5}, VOBSVR_PROC_MAKE_PERMANENT},
               {"level 7, server 4", {7, 1, true, 4}, VOBSVR_PROC_MAKE_PERMANENT_V8},
               {"level 8 not enforced", {8, 1, true, 5}, VOBSVR_PROC_MAKE_PERMANENT}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_pool(c.setup, [&](Env &e) {
      const tbs_oid_t elem = vobtest::oid(9);
      const tbs_fstat_db_t f = record(e, 0664);
      char tmp[256], perm[256];
      CHILD_CHECK_EQ(pool_create_tmp_source_container(e.v, e.pool, &elem, &f, sizeof tmp, tmp), 0);
      CHILD_CHECK_EQ(pool_make_source_container_permanent(e.v, e.pool, &elem, nullptr, 0, &f,
                                                          "whole_copy", tmp, sizeof perm, perm),
                     0);
      // A source container's permanent leaf is "2-" and the element's oid, in the same two
      // directories as its temporary name. The derived one further down has the oid alone.
      CHILD_CHECK_EQ(std::string(perm), levels_of(elem) + "2-" + dstr(elem));
      CHILD_CHECK(std::filesystem::is_regular_file(e.file(perm)));
      // Making it permanent moves the file; the temporary name must not stay behind.
      CHILD_CHECK(!std::filesystem::exists(e.file(tmp)));
      // Counts both procedures together, so a second attempt through the other one would show up
      // here.
      CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_MAKE_PERMANENT) +
                         e.vs->count(VOBSVR_PROC_MAKE_PERMANENT_V8),
                     size_t(1));
      if (c.proc == VOBSVR_PROC_MAKE_PERMANENT) {
        auto q = e.decoded(VOBSVR_PROC_MAKE_PERMANENT, xdr_vobsvr_make_container_permanent_req_t);
        CHILD_CHECK_EQ(q.size(), size_t(1));
        if (!q.empty()) {
          // Without enforcement the request carries no protection at all: no ACL, an owner marked
          // as not to be considered, and mode 0.
          CHILD_CHECK_EQ(int(q[0].acl_enforced), 0);
          CHILD_CHECK(q[0].acl.acl == nullptr && q[0].acl.kind == 0);
          CHILD_CHECK_EQ(int(q[0].flag), 1);
          CHILD_CHECK_EQ(q[0].owner.usid.type, uint8_t(CREDUTL_SID_TYPE_DONTCARE));
          CHILD_CHECK_EQ(q[0].mode, 0u);
          xdr_free(reinterpret_cast<xdrproc_t>(xdr_vobsvr_make_container_permanent_req_t),
                   reinterpret_cast<char *>(&q[0]));
        }
      }
      // Derived: its oid as leaf, size and time from the reply.
      const tbs_oid_t dobj = vobtest::oid(10);
      CHILD_CHECK_EQ(pool_create_tmp_source_container(e.v, e.pool, &dobj, &f, sizeof tmp, tmp), 0);
      { std::ofstream(e.file(tmp)) << "twelve bytes"; }
      uint64_t size = 0;
      struct timeval time{};
      CHILD_CHECK_EQ(pool_make_derived_container_permanent(e.v, e.pool, &dobj, tmp, sizeof perm,
                                                           perm, &size, &time),
                     0);
      CHILD_CHECK_EQ(std::string(perm), levels_of(dobj) + dstr(dobj));
      // "twelve bytes" is 12 characters long. The braces around the stream close it, and so flush
      // it, before the container is made permanent; otherwise the server could report a smaller
      // size.
      CHILD_CHECK_EQ(size, uint64_t(12));
      CHILD_CHECK(time.tv_sec > 0);
      // Cleartext into an existing name: 1067 without a message.
      CHILD_CHECK_EQ(pool_create_tmp_source_container(e.v, e.pool, &dobj, &f, sizeof tmp, tmp), 0);
      // perm still holds the derived container's name from the call above and that file exists, so
      // the new temporary container cannot take it.
      CHILD_CHECK_EQ(pool_make_cltxt_container_permanent(e.v, e.pool, &dobj, tmp, perm),
                     TBS_ST_EEXIST);
      // A manager without an id: nothing is sent.
      const size_t sent = e.vs->count();
      CHILD_CHECK_EQ(pool_make_source_container_permanent(e.v, e.pool, &elem, nullptr, 0, &f, "",
                                                          tmp, sizeof perm, perm),
                     TBS_ST_ERROR);
      CHILD_CHECK_EQ(e.vs->count(), sent);
      // A reply outside the pool is not taken.
      e.vs->set_reply_pname(std::string("elsewhere\\x"));
      // Unlike the call without a manager id, this one does reach the server; it fails only when
      // the name in the reply is examined.
      CHILD_CHECK_EQ(pool_make_source_container_permanent(e.v, e.pool, &elem, nullptr, 0, &f,
                                                          "whole_copy", tmp, sizeof perm, perm),
                     TBS_ST_ERROR);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Covers the whole run of the body, so the existing-name case above must stay silent about the
    // operation.
    EXPECT_THAT(r.err, Not(HasSubstr("vobsvr_make_container_permanent")));
    EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
  }
}

// Where ACLs are enforced the request says so: an ACL too long for a datagram goes once more
// over TCP (the switched handle dropped afterwards), and in replay a refused ACL leaves the
// container to the VOB owner.
TEST_F(PoolCtr, MakePermanentWhereAclsAreEnforced) {
  // Enforcement 2 at feature level 8 with server level 5 is the setup in which the request carries
  // the ACL flag. Two containers are used so that each failure starts from a new temporary file.
  const auto r = with_pool({8, 2, true, 5}, [&](Env &e) {
    const tbs_fstat_db_t f = record(e, 0444);
    char tmp[256], perm[256];
    const tbs_oid_t first = vobtest::oid(20), second = vobtest::oid(21);
    CHILD_CHECK_EQ(pool_create_tmp_source_container(e.v, e.pool, &first, &f, sizeof tmp, tmp), 0);
    // The status is given out once only, so the repeated request is served normally and the call
    // as a whole succeeds.
    e.vs->set_status(VOBSVR_PROC_MAKE_PERMANENT, TBS_ST_ACL_TOO_LONG_FOR_UDP, 1, false);
    // Size and time are optional results; null pointers leave them out.
    CHILD_CHECK_EQ(pool_make_derived_container_permanent(e.v, e.pool, &first, tmp, sizeof perm,
                                                         perm, nullptr, nullptr),
                   0);
    auto reqs = e.vs->requests_of(VOBSVR_PROC_MAKE_PERMANENT);
    CHILD_CHECK_EQ(reqs.size(), size_t(2));
    if (reqs.size() == 2) {
      CHILD_CHECK(reqs[0].transport == testbed::Transport::udp);
      CHILD_CHECK(reqs[1].transport == testbed::Transport::tcp);
    }
    CHILD_CHECK(e.v->vobsvr == nullptr);
    auto q = e.decoded(VOBSVR_PROC_MAKE_PERMANENT, xdr_vobsvr_make_container_permanent_req_t);
    CHILD_CHECK(!q.empty() && q[0].acl_enforced == 1);
    // These are released before q is assigned again below, which would otherwise lose the only
    // pointers to their contents.
    for (auto &one : q)
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_vobsvr_make_container_permanent_req_t),
               reinterpret_cast<char *>(&one));
    // Replay and a refused ACL: protected 0600 for the owner, then permanent without the ACL.
    CHILD_CHECK_EQ(pool_create_tmp_source_container(e.v, e.pool, &second, &f, sizeof tmp, tmp),
                   0);
    e.vs->set_status(VOBSVR_PROC_MAKE_PERMANENT, VOBSVR_ST_ACL_REFUSED, 1, false);
    CHILD_CHECK_EQ(pool_make_derived_container_permanent(e.v, e.pool, &second, tmp, sizeof perm,
                                                         perm, nullptr, nullptr),
                   0);
    CHILD_CHECK(std::filesystem::is_regular_file(e.file(perm)));
    auto protects = e.decoded(VOBSVR_PROC_PROTECT_CONTAINER, xdr_vobsvr_protect_container_req_t);
    CHILD_CHECK_EQ(protects.size(), size_t(1));
    if (!protects.empty()) {
      CHILD_CHECK_EQ(protects[0].mode, 0600u);
      CHILD_CHECK(protects[0].acl.acl == nullptr);
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_vobsvr_protect_container_req_t),
               reinterpret_cast<char *>(&protects[0]));
    }
    q = e.decoded(VOBSVR_PROC_MAKE_PERMANENT, xdr_vobsvr_make_container_permanent_req_t);
    // The server's record is never cleared, so this counts both containers: the datagram and its
    // TCP repeat for the first, then the refused request and its repeat for the second. Index 3 is
    // therefore the last attempt, the one without the ACL.
    CHILD_CHECK_EQ(q.size(), size_t(4));
    if (q.size() == 4) {
      CHILD_CHECK_EQ(int(q[3].acl_enforced), 0);
      // Of the record's 0444 only the owner's part is left, 0400, so nobody else gains access
      // while the ACL is missing.
      CHILD_CHECK_EQ(q[3].mode, 0400u);
    }
    for (auto &one : q)
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_vobsvr_make_container_permanent_req_t),
               reinterpret_cast<char *>(&one));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Warning: Unable to apply ACL during oplog replay; container \""));
  // Both first attempts failed but were recovered from, so neither may be reported as a failed
  // operation.
  EXPECT_THAT(r.err, Not(HasSubstr("Operation \"vobsvr_make_container_permanent\" failed")));
}

// At feature level 8 with ACLs enforced a source container takes its element's effective ACL;
// one that cannot be read fails the call and records the element.
TEST_F(PoolCtr, EffectiveAclUnreadable) {
  const auto r = with_pool({8, 2, true, 5}, [&](Env &e) {
    // A link planted at the log's name is not followed.
    std::ofstream(tmp_dir() + "/victim") << "keep";
    std::filesystem::create_symlink(tmp_dir() + "/victim", tmp_dir() + "/err_elem_oid_log");
    tbs_oid_t elem{};
    // A real element is needed here, unlike in the tests that use made-up oids, because its ACL is
    // looked up in the database. The helper takes the database lock itself and so runs before the
    // block that holds it.
    const tbs_dbid_t element = e.element(0644, &elem);
    {
      // The element's role map is known; the database then fails to give its effective ACL.
      auto g = e.s->db.lock();
      vobdb::Object o;
      o.mtype = 44;
      o.name = "rm";
      db_dbid_t rm = 0;
      e.s->vob->create(o, &rm, true);
      (void)vobdb::acl::associate(*e.s->vob, element, rm, true);
    }
    // Set after the role map is created and associated, so that preparing the element is not
    // affected by the scripted failure.
    e.s->db.script_status(366, 5);
    const tbs_fstat_db_t f = record(e, 0644);
    char tmp[256], perm[256];
    CHILD_CHECK_EQ(pool_create_tmp_source_container(e.v, e.pool, &elem, &f, sizeof tmp, tmp), 0);
    // The exact status is not fixed by the test. It is kept so that the later calls can be
    // required to fail in the same way.
    const tbs_status_t unreadable = pool_make_source_container_permanent(
        e.v, e.pool, &elem, nullptr, 0, &f, "whole_copy", tmp, sizeof perm, perm);
    CHILD_CHECK(unreadable != 0);
    // The call fails before anything is sent, so no container becomes permanent without its ACL.
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_MAKE_PERMANENT), size_t(0));
    // Later lines are appended, never through a link either.
    CHILD_CHECK_EQ(pool_make_source_container_permanent(e.v, e.pool, &elem, nullptr, 0, &f,
                                                        "whole_copy", tmp, sizeof perm, perm),
                   unreadable);
    // Moves the log with its two lines aside and plants the link again, so the third call meets a
    // link at a moment when a log had already been in use.
    std::filesystem::rename(tmp_dir() + "/err_elem_oid_log", tmp_dir() + "/kept_log");
    std::filesystem::create_symlink(tmp_dir() + "/victim", tmp_dir() + "/err_elem_oid_log");
    CHILD_CHECK_EQ(pool_make_source_container_permanent(e.v, e.pool, &elem, nullptr, 0, &f,
                                                        "whole_copy", tmp, sizeof perm, perm),
                   unreadable);
    // The oid is created in the child, so it is handed to the test through the error output and
    // cut out again below as 32 characters.
    fprintf(stderr, "oid=%s\n", dstr(elem).c_str());
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to retrieve effective ACL for object, container path="));
  const std::string oid = r.err.substr(r.err.find("oid=") + 4, 32);
  EXPECT_EQ(qltest::read_file(tmp_dir() + "/victim"), "keep");
  // Two lines, from the first two calls. The third ran after the log had been renamed, so it adds
  // nothing here, and the victim's unchanged text shows it did not write through the link.
  EXPECT_EQ(qltest::read_file(tmp_dir() + "/kept_log"),
            "Problematic element oid: " + oid + "\nProblematic element oid: " + oid + "\n");
  // The mode must be exactly 0600: the log may not be readable by others.
  EXPECT_EQ(std::filesystem::status(tmp_dir() + "/kept_log").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(PoolCtr, RenameReplaceDelete) {
  const auto r = with_pool({}, [&](Env &e) {
    const tbs_oid_t elem = vobtest::oid(11);
    const tbs_fstat_db_t f = record(e, 0444);
    char tmp[256], other[256], out[256];
    CHILD_CHECK_EQ(pool_create_tmp_source_container(e.v, e.pool, &elem, &f, sizeof tmp, tmp), 0);
    CHILD_CHECK_EQ(pool_create_tmp_source_container(e.v, e.pool, &elem, &f, sizeof other, other),
                   0);
    // Every tagged name taken: five attempts, then 1067 after the warning.
    e.vs->set_status(VOBSVR_PROC_RENAME_CONTAINER, TBS_ST_EEXIST, 5, false);
    // The five scripted refusals use up every attempt. A sixth would have succeeded, so both the
    // status and the count of 5 show where the retries stop.
    CHILD_CHECK_EQ(pool_rename_source_container(e.v, e.pool, &elem, &elem, "whole_copy", tmp,
                                                sizeof out, out),
                   TBS_ST_EEXIST);
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_RENAME_CONTAINER), size_t(5));
    // The refusals never touched the file, so the same temporary name can be renamed now.
    CHILD_CHECK_EQ(pool_rename_source_container(e.v, e.pool, &elem, &elem, "whole_copy", tmp,
                                                sizeof out, out),
                   0);
    // A renamed source container has the permanent name's form plus a dash and a tag. The tag is
    // not predictable, so only the part before it is compared.
    const std::string tagged = levels_of(elem) + "2-" + dstr(elem) + "-";
    CHILD_CHECK_EQ(std::string(out).rfind(tagged, 0), size_t(0));
    CHILD_CHECK(std::filesystem::is_regular_file(e.file(out)));
    // No manager id: nothing sent.
    const size_t sent = e.vs->count();
    CHILD_CHECK_EQ(pool_rename_source_container(e.v, e.pool, &elem, &elem, "", out, sizeof out,
                                                tmp),
                   TBS_ST_ERROR);
    CHILD_CHECK_EQ(e.vs->count(), sent);
    // Empty names do nothing.
    CHILD_CHECK_EQ(pool_replace_container(e.v, e.pool, "", other), 0);
    CHILD_CHECK_EQ(pool_replace_container(e.v, e.pool, out, ""), 0);
    CHILD_CHECK_EQ(pool_delete_container(e.v, e.pool, ""), 0);
    CHILD_CHECK_EQ(e.vs->count(), sent);
    // The second container takes the place of the first: other disappears and out remains, which
    // is why out can still be deleted next.
    CHILD_CHECK_EQ(pool_replace_container(e.v, e.pool, out, other), 0);
    CHILD_CHECK(!std::filesystem::exists(e.file(other)));
    CHILD_CHECK_EQ(pool_delete_container(e.v, e.pool, out), 0);
    CHILD_CHECK(!std::filesystem::exists(e.file(out)));
    // Failures: their warnings and statuses.
    CHILD_CHECK_EQ(pool_delete_container(e.v, e.pool, out), TBS_ST_ENOENT);
    // Both files are gone by now, so the replacement has nothing to work on.
    CHILD_CHECK_EQ(pool_replace_container(e.v, e.pool, out, other), TBS_ST_ENOENT);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Warning: Unable to rename \""));
  // The first and the last occurrence are the same, so five refused attempts give a single
  // warning, not one each.
  EXPECT_EQ(r.err.find("Unable to rename"), r.err.rfind("Unable to rename"));
  EXPECT_THAT(r.err, HasSubstr("Warning: Unable to remove \""));
  EXPECT_THAT(r.err, HasSubstr("Warning: Unable to replace \""));
}

// The pool-data check guards every container write: a lock on the pool stops each
// before its request.
TEST_F(PoolCtr, LockedPoolRefusesWritesBeforeTheirRequests) {
  PoolSetup setup;
  // The other tests leave replay on; this one needs a VOB that is not replaying.
  setup.replay = false;
  const auto r = with_pool(setup, [&](Env &e) {
    const tbs_oid_t elem = vobtest::oid(12);
    const tbs_fstat_db_t f = record(e, 0444);
    char a[256], b[256];
    // Both containers are made before the lock, as nothing could be created afterwards. Each takes
    // three requests, which gives the six that the counts below build on.
    CHILD_CHECK_EQ(pool_create_tmp_source_container(e.v, e.pool, &elem, &f, sizeof a, a), 0);
    CHILD_CHECK_EQ(pool_create_tmp_source_container(e.v, e.pool, &elem, &f, sizeof b, b), 0);
    {
      auto g = e.s->db.lock();
      // The lock is put straight into the model, so it causes no request of its own. The guard
      // ends with the block, before the calls under test need the database.
      e.s->vob->locks[e.pool] = vobdb::ObjLock{};
    }
    const size_t sent = e.vs->count();
    struct Case {
      const char *what;
      std::function<tbs_status_t()> call;
    };
    char out[256];
    const Case cases[] = {
        {"create", [&] { return pool_create_tmp_source_container(e.v, e.pool, &elem, &f,
                                                                 sizeof out, out); }},
        {"rename", [&] { return pool_rename_source_container(e.v, e.pool, &elem, &elem,
                                                             "whole_copy", a, sizeof out, out); }},
        {"replace", [&] { return pool_replace_container(e.v, e.pool, a, b); }},
        {"delete", [&] { return pool_delete_container(e.v, e.pool, a); }},
    };
    for (const Case &c : cases) {
      // Each case's messages follow its own marker, so the test can require a lock message from
      // every one of them and not just one somewhere.
      fprintf(stderr, "--%s--\n", c.what);
      CHILD_CHECK_EQ(c.call(), TBS_ST_LOCKS_PREVENT);
    }
    // Only the create's two directory levels went out (they are made before the check).
    CHILD_CHECK_EQ(e.vs->count(), sent + 2);
    auto reqs = e.decoded(VOBSVR_PROC_CREATE_CONTAINER, xdr_vobsvr_create_container_req_t);
    const std::string levels = levels_of(elem);
    // For levels "3e\f\" the first request names "3e" and the second "3e\f", without the closing
    // backslash.
    const std::string first = levels.substr(0, levels.find('\\'));
    // Three requests for each of the two containers and two for the refused creation make 8, so
    // indexes 6 and 7 are the directory levels sent under the lock.
    CHILD_CHECK_EQ(reqs.size(), size_t(8));
    if (reqs.size() == 8) {
      CHILD_CHECK_EQ(std::string(reqs[6].pname), e.pool_rel + "\\" + first);
      CHILD_CHECK_EQ(std::string(reqs[7].pname),
                     e.pool_rel + "\\" + levels.substr(0, levels.size() - 1));
    }
    for (auto &q : reqs)
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_vobsvr_create_container_req_t),
               reinterpret_cast<char *>(&q));
    // Neither the refused replacement nor the refused deletion may have changed the files.
    CHILD_CHECK(std::filesystem::is_regular_file(e.file(a)));
    CHILD_CHECK(std::filesystem::is_regular_file(e.file(b)));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char *what : {"create", "rename", "replace", "delete"}) {
    const std::string mark = std::string("--") + what + "--";
    const size_t at = r.err.find(mark);
    // A missing marker has to stop the test here, as the position computed from it below would be
    // meaningless.
    ASSERT_NE(at, std::string::npos) << what;
    const size_t from = at + mark.size();
    // The section runs to the next marker. After "delete" there is none, and substr then takes the
    // rest of the output.
    EXPECT_THAT(r.err.substr(from, r.err.find("--", from) - from), HasSubstr("Lock on")) << what;
  }
}

// With caches off every read of the pool's pathname costs the database its name and kind: a
// temporary container's creation (its placement's directories and the container) and its
// making permanent each read it once, whatever names they join.
TEST_F(PoolCtr, ContainerWritesReadThePoolsPathnameOnce) {
  const auto r = with_pool({}, [&](Env &e) {
    // With caches on, a repeated read could be answered without a request and would go uncounted.
    CHILD_CHECK_EQ(map_all_cache_action(e.v, VOB_CACHE_DISABLE, 0), 0);
    const tbs_oid_t dobj = vobtest::oid(13);
    const tbs_fstat_db_t f = record(e, 0444);
    char tmp[256] = "", perm[256] = "";
    struct Case {
      const char *what;
      std::function<tbs_status_t()> call;
    };
    // The order matters: the first call fills tmp, and the second makes that container permanent.
    // Both lambdas hold the buffers by reference, so the name passes from one to the other.
    const Case cases[] = {
        {"temporary", [&] { return pool_create_tmp_derived_container(e.v, e.pool, &dobj, &f,
                                                                     sizeof tmp, tmp); }},
        {"permanent", [&] { return pool_make_derived_container_permanent(
                                e.v, e.pool, &dobj, tmp, sizeof perm, perm, nullptr, nullptr); }},
    };
    for (const Case &c : cases) {
      // Cleared before each call, so that reads made by the setup or by the previous case are not
      // counted.
      e.s->db.server().clear_requests();
      CHILD_CHECK_EQ(c.call(), 0);
      // The pool's name is read for its pathname alone.
      size_t names = 0;
      // Each comparison adds 1 or 0, so names ends as the number of matching requests of either
      // kind.
      for (const testbed::Request &q : e.s->db.server().requests())
        names += q.proc == 16 || q.proc == 474;  // plain or quick
      if (names != 1) fprintf(stderr, "%s: %zu reads of the pool's name\n", c.what, names);
      CHILD_CHECK_EQ(names, size_t(1));
    }
    // The counts alone would not show that the work was done, so the result is checked as well:
    // the right name, the file there and the temporary one gone.
    CHILD_CHECK_EQ(std::string(perm), levels_of(dobj) + dstr(dobj));
    CHILD_CHECK(std::filesystem::is_regular_file(e.file(perm)));
    CHILD_CHECK(!std::filesystem::exists(e.file(tmp)));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace pool_ctr_test
}  // namespace
