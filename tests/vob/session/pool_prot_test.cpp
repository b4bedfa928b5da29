// Container protection through the vob server stand-in: the deferred batch and when it is
// applied, the list request and its failures, one request per container where the server has
// no list, the ACL and the transport where ACLs are enforced, replay's owner-only fallback, the
// modes sent, and the problem element log.
#include "vob/session/pool_prot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_check.h"
#include "pool_ctr_fixture.h"
#include "tbs/tbs_acl.h"
#include "vob/session/map_db.h"
#include "vob/session/vobsvr_xdr.h"

namespace {
namespace pool_prot_test {

using ::testing::HasSubstr;
using ::testing::Not;
using poolctrtest::Env;
using poolctrtest::PoolSetup;

class PoolProt : public poolctrtest::PoolCtrTest {
 protected:
  // Containers c0 .. c<n-1> of the pool, as files of the storage directory.
  static std::vector<std::string> containers(const Env &e, int n, const std::string &stem = "c") {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      names.push_back(stem + std::to_string(i));
      // The temporary stream is closed at the end of the statement, so the file is complete on
      // disk before any request names it.
      std::ofstream(e.file(names.back())) << "data";
    }
    return names;
  }
  // The pathname counts of the list requests received.
  static std::vector<uint32_t> list_counts(const Env &e) {
    std::vector<uint32_t> out;
    for (auto &q :
         e.decoded(VOBSVR_PROC_PROTECT_CONTAINER_LIST, xdr_vobsvr_protect_container_list_req_t)) {
      // Counts keep the order of arrival, so {50, 2} means a list of fifty followed by a list of
      // two.
      out.push_back(q.count);
      // Decoding allocated the pathname array inside the request, so it has to be released with
      // the same XDR routine. The loop variable is a reference so that the stored element itself
      // is freed, not a copy.
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_vobsvr_protect_container_list_req_t),
               reinterpret_cast<char *>(&q));
    }
    return out;
  }
  static std::string key(const Env &e, const std::string &name) {
    std::string k = e.pool_rel + "/" + name;
    for (char &c : k)
      if (c == '\\') c = '/';
    return k;
  }
};

TEST_F(PoolProt, BatchIsAppliedAtFiftyAndOnAnotherProtection) {
  const auto r = with_pool({}, [&](Env &e) {
    // Two elements with different modes are needed because a batch holds containers of one
    // protection. Without write bits 0664 becomes 0444 and 0600 becomes 0400, so the results can
    // be told apart.
    const tbs_dbid_t elem = e.element(0664), other = e.element(0600);
    // The 53 names are used up in stages: 50 fill a batch, two more are sent early by a change of
    // mode, and the last one is left alone in its batch.
    const auto names = containers(e, 53);
    pool_prot_batch_t *batch = nullptr;
    for (int i = 0; i < 49; ++i)
      CHILD_CHECK_EQ(pool_fix_container_protection_defer(e.v, e.pool, elem, nullptr,
                                                         names[size_t(i)].c_str(), &batch),
                     0);
    CHILD_CHECK(batch != nullptr);
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_PROTECT_CONTAINER_LIST), size_t(0));
    // The 50th applies the batch in one request and empties the handle.
    CHILD_CHECK_EQ(
        pool_fix_container_protection_defer(e.v, e.pool, elem, nullptr, names[49].c_str(), &batch),
        0);
    CHILD_CHECK(batch == nullptr);
    CHILD_CHECK(list_counts(e) == std::vector<uint32_t>{50});
    // The list goes over TCP; the switched handle is dropped afterwards.
    for (const auto &q : e.vs->requests_of(VOBSVR_PROC_PROTECT_CONTAINER_LIST))
      CHILD_CHECK(q.transport == testbed::Transport::tcp);
    // A null handle here means that the next request has to set up a connection again instead of
    // staying on TCP.
    CHILD_CHECK(e.v->vobsvr == nullptr);
    auto p = e.vs->protection(key(e, names[0]));
    CHILD_CHECK(p.has_value() && p->mode == 0444);  // write bits off, owner read on
    // The 51st starts a new batch; another mode applies it before starting its own.
    CHILD_CHECK_EQ(
        pool_fix_container_protection_defer(e.v, e.pool, elem, nullptr, names[50].c_str(), &batch),
        0);
    CHILD_CHECK_EQ(
        pool_fix_container_protection_defer(e.v, e.pool, elem, nullptr, names[51].c_str(), &batch),
        0);
    CHILD_CHECK(batch != nullptr);
    CHILD_CHECK(list_counts(e) == std::vector<uint32_t>{50});
    // The call returns the result of sending the two waiting containers, and names[52] is then
    // held in a new batch. It is not part of the list just sent.
    CHILD_CHECK_EQ(pool_fix_container_protection_defer(e.v, e.pool, other, nullptr,
                                                       names[52].c_str(), &batch),
                   0);
    CHILD_CHECK((list_counts(e) == std::vector<uint32_t>{50, 2}));
    // Even the batch of two went as a list, so no single-container request has been seen up to
    // this point.
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_PROTECT_CONTAINER), size_t(0));
    // One container: one plain request.
    CHILD_CHECK_EQ(pool_fix_container_protection_execute(&batch), 0);
    CHILD_CHECK(batch == nullptr);
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_PROTECT_CONTAINER), size_t(1));
    p = e.vs->protection(key(e, names[52]));
    CHILD_CHECK(p.has_value() && p->mode == 0400);
    // Inside a transaction nothing is applied; an aborted batch sends nothing.
    CHILD_CHECK_EQ(
        pool_fix_container_protection_defer(e.v, e.pool, elem, nullptr, names[0].c_str(), &batch),
        0);
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(e.v, 1, MAP_DB_INTENT_READ, &dbh), 0);
    // The refusal comes back as an error from execute, although deferring the container before the
    // transaction had succeeded.
    CHILD_CHECK_EQ(pool_fix_container_protection_execute(&batch), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(e.v, &dbh), 0);
    CHILD_CHECK_EQ(
        pool_fix_container_protection_defer(e.v, e.pool, elem, nullptr, names[0].c_str(), &batch),
        0);
    // The total taken here covers requests of every kind, so abort is shown to send nothing at
    // all, not merely no protection request.
    const size_t sent = e.vs->count();
    CHILD_CHECK_EQ(pool_fix_container_protection_abort(&batch), 0);
    CHILD_CHECK(batch == nullptr);
    CHILD_CHECK_EQ(e.vs->count(), sent);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The logged operation is pool_fix_container_protection_array although the test called execute,
  // so a maintainer searching the log must look for that name.
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation "
                                     "\"pool_fix_container_protection_array\" while transaction"));
}

TEST_F(PoolProt, ListFailuresGoOnAfterTheFailedContainer) {
  struct Case {
    const char *what;
    std::function<void(Env &)> script;
    // After a stop, the next list starts just past the failed container. Stopping at index 2 of
    // five leaves 5 - 3 = 2, giving {5, 2}; stopping at index 4 leaves nothing, so no second list
    // is sent.
    std::vector<uint32_t> lists;
    tbs_status_t status;
    size_t failed;  // containers named in failure messages
  } cases[] = {
      {"stops at 3 of 5", [](Env &e) { e.vs->set_list_stop(2, TBS_ST_EACCES); }, {5, 2},
       TBS_ST_EACCES, 1},
      {"two statuses",
       [](Env &e) {
         // The first list fails at index 0 and leaves four. The second is refused as a whole,
         // which is charged to its first container and leaves three, hence {5, 4, 3}. Two
         // different statuses can't both be returned, so the result is TBS_ST_ERROR.
         e.vs->set_list_stop(0, TBS_ST_EACCES);
         e.vs->set_status(VOBSVR_PROC_PROTECT_CONTAINER_LIST, TBS_ST_EPERM, 1, false, 1);
       },
       {5, 4, 3}, TBS_ST_ERROR, 2},
      {"last one fails", [](Env &e) { e.vs->set_list_stop(4, TBS_ST_EACCES); }, {5},
       TBS_ST_EACCES, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_pool({}, [&](Env &e) {
      const tbs_dbid_t elem = e.element(0664);
      // The stem carries an element oid between its dashes, which is where the problem log gets
      // the oid it records. The five names differ in the final digit.
      const auto names = containers(e, 5, "2-0123456789abcdef0123456789abcdef-");
      pool_prot_batch_t *batch = nullptr;
      for (const std::string &n : names)
        CHILD_CHECK_EQ(pool_fix_container_protection_defer(e.v, e.pool, elem, nullptr, n.c_str(),
                                                           &batch),
                       0);
      // The failures are set up after deferring, so they meet the requests made by execute.
      c.script(e);
      CHILD_CHECK_EQ(pool_fix_container_protection_execute(&batch), c.status);
      CHILD_CHECK(list_counts(e) == c.lists);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    size_t n = 0;
    // Moving on by one character after a match keeps the search from finding the same message
    // again.
    for (size_t at = r.err.find("Unable to change permissions of \""); at != std::string::npos;
         at = r.err.find("Unable to change permissions of \"", at + 1))
      ++n;
    EXPECT_EQ(n, c.failed) << r.err;
    // The containers share one oid, and the log still gets a line for each failure: two failed
    // containers give two identical lines.
    std::string expected;
    for (size_t i = 0; i < c.failed; ++i)
      expected += "Problematic element oid: 0123456789abcdef0123456789abcdef\n";
    EXPECT_EQ(qltest::read_file(tmp_dir() + "/err_elem_oid_log"), expected);
  }
}

TEST_F(PoolProt, OneRequestEachWithoutTheListRequest) {
  const auto r = with_pool({8, 1, true, 4}, [&](Env &e) {
    const tbs_dbid_t elem = e.element(0664);
    const auto names = containers(e, 3);
    pool_prot_batch_t *batch = nullptr;
    for (const std::string &n : names)
      CHILD_CHECK_EQ(
          pool_fix_container_protection_defer(e.v, e.pool, elem, nullptr, n.c_str(), &batch), 0);
    CHILD_CHECK_EQ(pool_fix_container_protection_execute(&batch), 0);
    // The list is tried once for the whole batch. Its rejection leads to three single requests and
    // must not be reported as a failure, since execute returned 0.
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_PROTECT_CONTAINER_LIST), size_t(1));
    CHILD_CHECK_EQ(e.vs->count(VOBSVR_PROC_PROTECT_CONTAINER_V8), size_t(3));
    for (const std::string &n : names) {
      auto p = e.vs->protection(key(e, n));
      CHILD_CHECK(p.has_value() && p->mode == 0444);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Not enforced, a caller's ACL is not sent; enforced, an ACL too long for a datagram goes again
// over TCP; in replay a refused ACL leaves the container to the VOB owner and the rest go on.
TEST_F(PoolProt, AclsAndTransports) {
  const auto r = with_pool({8, 1, true, 5}, [&](Env &e) {
    const tbs_dbid_t elem = e.element(0664);
    const auto names = containers(e, 1);
    // The kind and permissions are given nonzero values so that the record on the server shows
    // whether they were sent; zero in both means they were left out.
    vob_eacl_obj_mappable_t acl{};
    acl.kind = 5;
    acl.perms = 0x4000;
    CHILD_CHECK_EQ(tbs_sid_acl_create(&acl.acl), 0);
    CHILD_CHECK_EQ(pool_fix_container_protection(e.v, e.pool, elem, &acl, names[0].c_str()), 0);
    auto p = e.vs->protection(key(e, names[0]));
    CHILD_CHECK(p.has_value() && !p->has_acl && p->acl_kind == 0 && p->perms == 0);
    // The ACL stays with the caller after the call, so it is released here.
    tbs_sid_acl_free(&acl.acl);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;

  // This setup differs from the one above in its second value, 2 instead of 1, and the same ACL
  // now has to reach the server.
  const auto enforced = with_pool({8, 2, true, 5}, [&](Env &e) {
    const tbs_dbid_t elem = e.element(0664);
    const auto names = containers(e, 3);
    vob_eacl_obj_mappable_t acl{};
    acl.kind = 5;
    acl.perms = 0x4000;
    CHILD_CHECK_EQ(tbs_sid_acl_create(&acl.acl), 0);
    // The status is forced once, so the ACL need not really be long: the first attempt over UDP
    // gets it and the repeat over TCP succeeds.
    e.vs->set_status(VOBSVR_PROC_PROTECT_CONTAINER, TBS_ST_ACL_TOO_LONG_FOR_UDP, 1, false);
    CHILD_CHECK_EQ(pool_fix_container_protection(e.v, e.pool, elem, &acl, names[0].c_str()), 0);
    const auto reqs = e.vs->requests_of(VOBSVR_PROC_PROTECT_CONTAINER);
    CHILD_CHECK_EQ(reqs.size(), size_t(2));
    if (reqs.size() == 2) {
      CHILD_CHECK(reqs[0].transport == testbed::Transport::udp);
      CHILD_CHECK(reqs[1].transport == testbed::Transport::tcp);
    }
    CHILD_CHECK(e.v->vobsvr == nullptr);
    auto p = e.vs->protection(key(e, names[0]));
    CHILD_CHECK(p.has_value() && p->has_acl && p->acl_kind == 5 && p->perms == 0x4000);
    // Replay: the refused first container is kept for the owner, the others go on.
    pool_prot_batch_t *batch = nullptr;
    for (const std::string &n : names)
      CHILD_CHECK_EQ(
          pool_fix_container_protection_defer(e.v, e.pool, elem, &acl, n.c_str(), &batch), 0);
    // The refusal hits names[0], and the remaining two are sent again as a list, which gives {3,
    // 2}. Execute still returns 0, because this refusal is downgraded to a warning.
    e.vs->set_list_stop(0, VOBSVR_ST_ACL_REFUSED);
    CHILD_CHECK_EQ(pool_fix_container_protection_execute(&batch), 0);
    CHILD_CHECK((list_counts(e) == std::vector<uint32_t>{3, 2}));
    p = e.vs->protection(key(e, names[0]));
    // names[0] had been given the ACL by the earlier direct call, so its absence shows that the
    // fallback replaced the protection. Keeping just the owner's bits of 0444 gives 0400.
    CHILD_CHECK(p.has_value() && !p->has_acl && p->mode == 0400);
    p = e.vs->protection(key(e, names[1]));
    CHILD_CHECK(p.has_value() && p->has_acl && p->mode == 0444);
    tbs_sid_acl_free(&acl.acl);
    return 0;
  });
  EXPECT_EQ(enforced.status, 0) << enforced.err;
  EXPECT_THAT(enforced.err, HasSubstr("Warning: Unable to apply ACL during oplog replay; container "
                                      "\""));
  EXPECT_THAT(enforced.err, Not(HasSubstr("Unable to change protection")));
}

TEST_F(PoolProt, CheckSendsTheCheckingMode) {
  const auto r = with_pool({8, 1, true, 5}, [&](Env &e) {
    // In octal this is the regular file kind 0100000, the set-user-ID bit 04000 and permissions
    // 0664. Removing the write bits gives 0104444; removing the file kind as well gives 04444.
    const tbs_dbid_t elem = e.element(0104664);
    const auto names = containers(e, 1);
    CHILD_CHECK_EQ(pool_fix_container_protection(e.v, e.pool, elem, nullptr, names[0].c_str()), 0);
    // The starting value 9 is neither of the answers 0 and 1, so a result that was not filled in
    // is noticed.
    uint32_t result = 9;
    char *report = nullptr;
    e.vs->set_report(std::string("differs\n"), false);
    CHILD_CHECK_EQ(pool_check_container_protections(e.v, e.pool, names[0].c_str(), elem, &result,
                                                    &report),
                   0);
    auto q = e.decoded(VOBSVR_PROC_CHECK_PROTECTIONS, xdr_vobsvr_check_container_protections_req_t);
    CHILD_CHECK_EQ(q.size(), size_t(1));
    if (!q.empty()) {
      CHILD_CHECK_EQ(q[0].mode, 04444u);
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_vobsvr_check_container_protections_req_t),
               reinterpret_cast<char *>(&q[0]));
    }
    auto p = e.vs->protection(key(e, names[0]));
    CHILD_CHECK(p.has_value() && p->mode == 0104444);
    // The protected mode keeps the file kind, the checked one not: they differ.
    CHILD_CHECK_EQ(result, 1u);
    CHILD_CHECK(report != nullptr && std::string(report) == "differs\n");
    // The report text is handed over to the caller, who frees it with stg_free.
    stg_free(report);
    // A failed request has to return the server's status, here TBS_ST_EACCES, and name the
    // operation in the error output, so it can't be mistaken for a reported difference.
    e.vs->set_status(VOBSVR_PROC_CHECK_PROTECTIONS, TBS_ST_EACCES, 1);
    CHILD_CHECK_EQ(pool_check_container_protections(e.v, e.pool, names[0].c_str(), elem, &result,
                                                    &report),
                   TBS_ST_EACCES);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Operation \"vobsvr_check_container_protections\" failed: "));
}

}  // namespace pool_prot_test
}  // namespace
