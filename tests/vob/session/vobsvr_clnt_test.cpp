// The vob server client through real ONC RPC against the vob server stand-in: handles and the
// contact's levels, the calls and their effects on the stand-in's files and records, the
// level-4 forms, the lock, and the failure paths and their messages.
#include "vob/session/vobsvr.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_check.h"
#include "vobsvr_fixture.h"

namespace {
namespace vobsvr_clnt_test {

using namespace vobsvrtest;
using vobsvrtest::Servers;
using ::testing::HasSubstr;
using ::testing::Not;

// The whole id buffer is compared, not just the first length bytes, so both SIDs must have the
// same bytes after the id too. Structures zeroed before they are filled, as sid_of does, meet
// that.
bool same(const credutl_sid_t &a, const credutl_sid_t &b) {
  return a.length == b.length && a.type == b.type && std::memcmp(a.id, b.id, CREDUTL_SID_MAX_ID_BYTES) == 0;
}

class VobsvrClient : public VobsvrTest {};

TEST_F(VobsvrClient, ContactAtEitherLevel) {
  for (uint32_t level : {5u, 4u}) {
    SCOPED_TRACE(level);
    const auto r = with_server([&](Servers &s) {
      s.vob->set_level(level);
      tbs_status_t st = -1;
      vobsvr_handle_t *h = open_a(true, &st);
      CHILD_CHECK_EQ(st, 0);
      CHILD_CHECK(h != nullptr);
      // Returning here keeps the lines below from reading through a null handle.
      if (h == nullptr) return 1;
      CHILD_CHECK_EQ(h->level, int32_t(level));
      CHILD_CHECK_EQ(vobsvr_geterror(h), 0);
      CHILD_CHECK_EQ(vobsvr_get_protocol(h), 2);
      CHILD_CHECK(std::string(h->host) == "hostA");
      // Requests are read before the UDP handle is opened further down, because that handle makes
      // contact as well and would raise the counts.
      const auto contacts = s.vob->requests_of(VOBSVR_PROC_CONTACT);
      CHILD_CHECK_EQ(contacts.size(), size_t(level == 5 ? 1 : 2));
      const auto headers = s.vob->headers_of(VOBSVR_PROC_CONTACT);
      // The level-4 retry is the same request: the first transaction id, nobody's credential.
      if (headers.size() == 2) {
        CHILD_CHECK_EQ(headers[1].xid, headers[0].xid);
        CHILD_CHECK_EQ(headers[1].client_id, headers[0].client_id);
      }
      for (const auto &c : contacts) CHILD_CHECK_EQ(c.cred_flavor, uint32_t(AUTH_UNIX));
      struct sockaddr_storage addr{};
      CHILD_CHECK_EQ(vobsvr_get_addr(h, &addr), 0);
      uint16_t port = 0;
      sysutl_sockaddr_get_port(reinterpret_cast<struct sockaddr *>(&addr), &port);
      CHILD_CHECK_EQ(ntohs(port), s.vob->port());
      vobsvr_free_handle(h);
      // A UDP handle names its transport.
      h = open_a(false, &st);
      CHILD_CHECK_EQ(vobsvr_get_protocol(h), 1);
      vobsvr_free_handle(h);
      // A null handle is accepted and gives 0, which is distinct from 1 for UDP and 2 for TCP.
      CHILD_CHECK_EQ(vobsvr_get_protocol(nullptr), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(VobsvrClient, HandleFailures) {
  struct Case {
    const char *name;
    std::function<void(Servers &, testbed::Brokd &)> script;
    const char *host;
    tbs_status_t status;
    std::vector<std::string> messages;
  } cases[] = {
      {"wrong uuid",
       [](Servers &s, testbed::Brokd &) { s.vob->set_contact_uuid(replica(9)); },
       "hostA", TBS_ST_ERROR,
       {"Connected to wrong vob_server '"}},
      {"broker cannot start it",
       [](Servers &, testbed::Brokd &b) {
         testbed::Brokd::FindAnswer none;
         none.status = 1029;
         b.set_find(VOBSVR_PROGRAM, none);
       },
       "hostA", 1029,
       {"Problem starting vob_server for vob hostA:/vobs/a.vbs\n",
        "See brokd or vob error logs on host hostA\n"}},
      {"no broker", [](Servers &, testbed::Brokd &) {}, "hostDown", TBS_ST_NOT_FOUND, {}},
      {"contact refused", [](Servers &s, testbed::Brokd &) { s.vob->set_status(1, TBS_ST_EACCES); },
       "hostA", TBS_ST_EACCES, {}},
      {"level 6", [](Servers &s, testbed::Brokd &) { s.vob->set_level(6); }, "hostA",
       TBS_ST_VERSION_MISMATCH, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = with_server([&](Servers &s) {
      // The script has to run after the servers are up and before the call, so that the very first
      // lookup or contact meets the scripted answer.
      c.script(s, broker(0));
      // The handle starts as a non-null marker that is never dereferenced. The null check after
      // the call therefore proves that a failing vobsvr_get_handle clears the caller's pointer
      // itself.
      vobsvr_handle_t *h = reinterpret_cast<vobsvr_handle_t *>(1);
      const tbs_uuid_t u = replica();
      CHILD_CHECK_EQ(vobsvr_get_handle(c.host, kStgPath, &u, 1, &h), c.status);
      CHILD_CHECK(h == nullptr);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // For a case with an empty list this loop checks nothing, so such a case says nothing about
    // what may be printed.
    for (const std::string &m : c.messages) EXPECT_THAT(r.err, HasSubstr(m));
    // Here the order of the two lines matters too. If the second text were absent, find would give
    // npos and the comparison would still hold, so the substring checks above are needed as well.
    if (c.status == 1029) {
      const size_t a = r.err.find("Problem"), b = r.err.find("See brokd");
      EXPECT_LT(a, b);
    }
  }
}

// Unset, zero, negative and non-numeric values all fall back to 120 seconds, and 5000 is cut to
// 1200. Values within the range, such as 1 and 300, are used as they are.
TEST_F(VobsvrClient, ConfiguredTimeOut) {
  struct Case {
    const char *value;
    int seconds;
  } cases[] = {{nullptr, 120}, {"0", 120},   {"-5", 120}, {"abc", 120},
               {"5000", 1200}, {"1", 1},     {"300", 300}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // The variable is changed inside the child, so a value set for one case cannot reach the next
    // one. It must be in place before open_a, because the result is read from the handle that
    // open_a returns. The unset case removes a value inherited from the environment.
    const auto r = with_server([&](Servers &) {
      if (c.value != nullptr)
        setenv("QUILLON_VOBSVR_CLNT_TIMEOUT", c.value, 1);
      else
        unsetenv("QUILLON_VOBSVR_CLNT_TIMEOUT");
      vobsvr_handle_t *h = open_a();
      CHILD_CHECK(h != nullptr);
      if (h == nullptr) return 1;
      CHILD_CHECK_EQ(int(h->timeout.tv_sec), c.seconds);
      CHILD_CHECK_EQ(int(h->timeout.tv_usec), 0);
      vobsvr_free_handle(h);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The steps form one chain on the same files, so their order matters: d/t1 is created and becomes
// d/p1, d/t2 is created and becomes d/r2, and d/r2 then replaces d/p1. The calls take names with
// backslashes, while the checks look at the same files under the storage directory with slashes.
TEST_F(VobsvrClient, ContainerCallsActOnTheStorage) {
  const auto r = with_server([&](Servers &s) {
    vobsvr_handle_t *h = open_a();
    CHILD_CHECK(h != nullptr);
    if (h == nullptr) return 1;
    const std::string dir = s.vob->dir();
    char out[VOBSVR_PNAME_CAPACITY] = {};
    // The argument after the name picks the kind: 0 gives a directory here, and 1 gives a regular
    // file in the next creation. The directory has to come first because the later containers live
    // in it.
    CHILD_CHECK_EQ(vobsvr_create_container(h, "d", 0, &s.me, 2, 0755, sizeof out, out), 0);
    CHILD_CHECK(std::filesystem::is_directory(dir + "/d"));
    CHILD_CHECK_EQ(vobsvr_create_container(h, "d\\t1", 1, &s.me, 1, 0644, sizeof out, out), 0);
    CHILD_CHECK(std::string(out) == "d\\t1");
    CHILD_CHECK(std::filesystem::is_regular_file(dir + "/d/t1"));
    // The owner travelled in the server host's form.
    auto prot = s.vob->protection("d/t1");
    CHILD_CHECK(prot && same(prot->owner.usid, s.remote.usid) && prot->mode == 0644);
    // An existing container: 1067 without the failure message.
    CHILD_CHECK_EQ(vobsvr_create_container(h, "d\\t1", 1, &s.me, 1, 0644, sizeof out, out),
                   TBS_ST_EEXIST);
    CHILD_CHECK_EQ(vobsvr_fsync_container(h, "d\\t1"), 0);
    // The mode argument lists the bits to take away, not the mode to set: 0644 without 0222 leaves
    // the 0444 checked below.
    CHILD_CHECK_EQ(vobsvr_remove_container_rights(h, "d\\t1", 0222), 0);
    struct stat st{};
    CHILD_CHECK_EQ(::stat((dir + "/d/t1").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    CHILD_CHECK_EQ(st.st_mode & 0777, mode_t(0444));
    // Make permanent: the rename, the size and the time.
    std::filesystem::resize_file(dir + "/d/t1", 0);
    { FILE *f = std::fopen((dir + "/d/t1").c_str(), "w"); if (f) { std::fputs("12345", f); std::fclose(f); } }
    uint64_t size = 0;
    struct timeval when{};
    CHILD_CHECK_EQ(vobsvr_make_container_permanent(h, "d\\t1", "d\\p1", 1, 0, sizeof out, 0,
                                                   &s.me, 0444, &vob_eacl_obj_mappable_t_NULL,
                                                   out, &size, &when),
                   0);
    CHILD_CHECK(std::string(out) == "d\\p1");
    // Five is the length of the text "12345" written to d/t1 before the call, so the size
    // describes the file's content.
    CHILD_CHECK_EQ(size, uint64_t(5));
    CHILD_CHECK(when.tv_sec > 0);
    CHILD_CHECK(std::filesystem::exists(dir + "/d/p1") && !std::filesystem::exists(dir + "/d/t1"));
    CHILD_CHECK_EQ(vobsvr_create_container(h, "d\\t2", 1, &s.me, 1, 0644, sizeof out, out), 0);
    // The target d/p1 exists from the step before, so the call is refused. The source d/t2 must
    // survive the refusal, since the renames below still use it. This call also shows that the
    // size and time pointers may be null.
    CHILD_CHECK_EQ(vobsvr_make_container_permanent(h, "d\\t2", "d\\p1", 1, 0, sizeof out, 0,
                                                   &s.me, 0444, &vob_eacl_obj_mappable_t_NULL,
                                                   out, nullptr, nullptr),
                   TBS_ST_EEXIST);
    // A rename refuses an existing target and leaves both files in place; the same source then
    // moves to the free name d/r2.
    CHILD_CHECK_EQ(vobsvr_rename_container(h, "d\\t2", "d\\p1"), TBS_ST_EEXIST);
    CHILD_CHECK_EQ(vobsvr_rename_container(h, "d\\t2", "d\\r2"), 0);
    CHILD_CHECK(std::filesystem::exists(dir + "/d/r2"));
    // Unlike the rename, replacing accepts an existing target: d/r2 takes the place of d/p1 and
    // its old name disappears.
    CHILD_CHECK_EQ(vobsvr_replace_container(h, "d\\p1", "d\\r2"), 0);
    CHILD_CHECK(!std::filesystem::exists(dir + "/d/r2") && std::filesystem::exists(dir + "/d/p1"));
    CHILD_CHECK_EQ(vobsvr_symlink(h, "p1", "d\\l1"), 0);
    CHILD_CHECK(std::filesystem::read_symlink(dir + "/d/l1") == "p1");
    CHILD_CHECK_EQ(vobsvr_remove_container(h, "d\\l1"), 0);
    // symlink_status looks at the link itself. A plain exists would follow it, and a link left
    // behind with a missing target would pass as removed.
    CHILD_CHECK(!std::filesystem::exists(std::filesystem::symlink_status(dir + "/d/l1")));
    int preserving = -1;
    CHILD_CHECK_EQ(vobsvr_preserving_container(h, "d\\p1", &preserving), 0);
    // The variable started at -1, so the 0 was written by the call.
    CHILD_CHECK_EQ(preserving, 0);
    // A missing container: the server's status and the failure message.
    CHILD_CHECK_EQ(vobsvr_remove_container(h, "d\\none"), tbs_errno2status(ENOENT));
    vobsvr_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Vob server operation \"Remove Container\" failed.\n           "
                               "Additional information may be available in the vob_log on "
                               "host \"hostA\"\n"));
  // Creating, making permanent and renaming each met an existing target above, and none of those
  // refusals may print the failure message.
  EXPECT_THAT(r.err, Not(HasSubstr("\"Create Container\"")));
  EXPECT_THAT(r.err, Not(HasSubstr("\"Make Container Permanent\"")));
  EXPECT_THAT(r.err, Not(HasSubstr("\"Rename Container\"")));
}

// One handle serves the whole sequence, and the checks on standard error after the child cover all
// of its calls together. Adding a failing call here can therefore upset the message checks at the
// end.
TEST_F(VobsvrClient, ProtectionsOwnerAndOtherCalls) {
  const auto r = with_server([&](Servers &s) {
    vobsvr_handle_t *h = open_a();
    CHILD_CHECK(h != nullptr);
    if (h == nullptr) return 1;
    char out[VOBSVR_PNAME_CAPACITY];
    CHILD_CHECK_EQ(vobsvr_create_container(h, "c1", 1, &s.me, 1, 0644, sizeof out, out), 0);
    CHILD_CHECK_EQ(vobsvr_create_container(h, "c2", 1, &s.me, 1, 0644, sizeof out, out), 0);
    tbs_sid_acl_h_t acl = nullptr;
    CHILD_CHECK_EQ(tbs_sid_acl_create(&acl), 0);
    const vob_eacl_obj_mappable_t eacl{5, acl, 0x7};
    CHILD_CHECK_EQ(vobsvr_protect_container(h, "c1", &s.me, 0444, &eacl), 0);
    auto p = s.vob->protection("c1");
    // The optional is tested before its fields are read. Kind 5 and permissions 0x7 are the values
    // put into eacl above, so the ACL argument arrived along with the mode.
    CHILD_CHECK(p && p->mode == 0444 && p->has_acl && p->acl_kind == 5 && p->perms == 0x7);
    const char *names[] = {"c1", "c2"};
    int32_t index = -1;
    CHILD_CHECK_EQ(vobsvr_protect_container_list(h, 2, names, &s.me, 0400, &eacl, &index), 0);
    // When all entries are done the index equals the list length, one past the last position.
    CHILD_CHECK_EQ(index, 2);
    CHILD_CHECK(s.vob->protection("c2")->mode == 0400);
    // The list stops where the server stopped, and the index says where.
    CHILD_CHECK(std::filesystem::remove(s.vob->dir() + "/c2"));
    index = -1;
    CHILD_CHECK_EQ(vobsvr_protect_container_list(h, 2, names, &s.me, 0400, &eacl, &index),
                   tbs_errno2status(ENOENT));
    // c1 at position 0 was handled and c2 at position 1 failed, so the index is 1.
    CHILD_CHECK_EQ(index, 1);
    // The last argument limits the scripted status to one answer. This failure has to stay silent,
    // which the message count at the end of the test relies on.
    s.vob->set_status(VOBSVR_PROC_PROTECT_CONTAINER, TBS_ST_ACL_TOO_LONG, 1);
    CHILD_CHECK_EQ(vobsvr_protect_container(h, "c1", &s.me, 0444, &eacl), TBS_ST_ACL_TOO_LONG);

    // Check protections: agreeing, then differing with a report cut by the server.
    uint32_t result = 9;
    char *report = nullptr;
    CHILD_CHECK_EQ(vobsvr_check_container_protections(h, "c1", &s.me, 0444, &eacl, &result,
                                                      &report), 0);
    // The result started at 9, so the 0 comes from the call. When the protections agree there is
    // no report, and nothing to free.
    CHILD_CHECK_EQ(result, 0u);
    CHILD_CHECK(report == nullptr);
    s.vob->set_report(std::string("mode differs\n"), true);
    CHILD_CHECK_EQ(vobsvr_check_container_protections(h, "c1", &s.me, 0400, &eacl, &result,
                                                      &report), 0);
    CHILD_CHECK_EQ(result, 1u);
    // For a cut report the client adds the dots and the notice after the server's text, naming the
    // host the handle was opened for.
    CHILD_CHECK(report != nullptr &&
                std::string(report) ==
                    "mode differs\n...\nOutput truncated to fit into network packet; see "
                    "vob_log on VOB server host \"hostA\".\n");
    // The report belongs to the caller and is released with stg_free. That has to happen before
    // the next check, which overwrites the pointer.
    stg_free(report);
    s.vob->set_report(std::string("whole\n"), false);
    CHILD_CHECK_EQ(vobsvr_check_container_protections(h, "c1", &s.me, 0400, &eacl, &result,
                                                      &report), 0);
    // A report the server did not cut comes back exactly as sent, without the notice.
    CHILD_CHECK(report != nullptr && std::string(report) == "whole\n");
    stg_free(report);
    // Level 5 needs the ACL argument.
    CHILD_CHECK_EQ(vobsvr_check_container_protections(h, "c1", &s.me, 0444, nullptr, &result,
                                                      &report), TBS_ST_ERROR);
    int32_t answer = -1;
    CHILD_CHECK_EQ(vobsvr_check_fs_acls(h, "c1", &eacl, &answer), 0);
    CHILD_CHECK_EQ(answer, 1);
    // eacl still refers to this ACL, so it may be freed only after the last call that passes eacl.
    tbs_sid_acl_free(&acl);

    // The owner comes back in the local form.
    credutl_sid_credentials_t owner{};
    CHILD_CHECK_EQ(vobsvr_get_vob_owner(h, &owner), 0);
    CHILD_CHECK(same(owner.usid, s.me.usid));

    struct timeval t{};
    s.vob->set_time({1234567, 89});
    CHILD_CHECK_EQ(vobsvr_get_time(h, &t), 0);
    CHILD_CHECK(t.tv_sec == 1234567 && t.tv_usec == 89);

    // The feature text is copied only on success.
    s.vob->set_feature(3, std::string("yes"));
    char *text = nullptr;
    CHILD_CHECK_EQ(vobsvr_feature_check(h, "checkvob", 1, &answer, &text), 0);
    CHILD_CHECK(answer == 3 && text != nullptr && std::string(text) == "yes");
    stg_free(text);
    text = reinterpret_cast<char *>(1);
    s.vob->set_status(VOBSVR_PROC_FEATURE_CHECK, TBS_ST_EACCES, 1);
    CHILD_CHECK_EQ(vobsvr_feature_check(h, "checkvob", 1, &answer, &text), TBS_ST_EACCES);
    // The failed call resets the answer from 3 to 0 but leaves the text pointer as it was. A
    // caller must therefore look at the status before using or freeing the text.
    CHILD_CHECK(answer == 0 && text == reinterpret_cast<char *>(1));

    CHILD_CHECK_EQ(vobsvr_setup(h, 1), 0);
    CHILD_CHECK_EQ(vobsvr_protect_stg_check(h), 0);
    CHILD_CHECK_EQ(vobsvr_unprotect_stg_check(h), 0);
    s.vob->set_pipe_name("\\\\.\\pipe\\vobsvr-1");
    // The extra byte holds the terminating null of a name of the greatest length.
    char pipe[VOBSVR_PIPE_NAME_MAX + 1] = {};
    CHILD_CHECK_EQ(vobsvr_protect_stg_as_client(h, &s.me, 1024, pipe), 0);
    CHILD_CHECK(std::string(pipe) == "\\\\.\\pipe\\vobsvr-1");
    // The name returned by the protect call is handed back to undo it, so the two calls go in this
    // order with the same buffer.
    CHILD_CHECK_EQ(vobsvr_unprotect_stg_as_client(h, &s.me, 1024, pipe), 0);
    // The storage checks and the as-client calls print nothing for a failure status.
    for (uint32_t proc : {25u, 27u, 32u}) s.vob->set_status(proc, TBS_ST_EACCES, 1);
    CHILD_CHECK_EQ(vobsvr_protect_stg_check(h), TBS_ST_EACCES);
    CHILD_CHECK_EQ(vobsvr_unprotect_stg_check(h), TBS_ST_EACCES);
    CHILD_CHECK_EQ(vobsvr_protect_stg_as_client(h, &s.me, 1024, pipe), TBS_ST_EACCES);
    // The as-client request carried the caller's SIDs in the server host's form.
    const auto reqs = s.vob->requests_of(VOBSVR_PROC_PROTECT_STG_AS_CLIENT);
    vobsvr_protect_stg_as_client_req_t q{};
    // The first recorded request is the call that succeeded. The empty check must come first,
    // because the decoding reads element 0.
    CHILD_CHECK(!reqs.empty() &&
                reqs[0].decode_args(reinterpret_cast<xdrproc_t>(
                                        xdr_vobsvr_protect_stg_as_client_req_t), &q));
    CHILD_CHECK(same(q.usid, s.remote.usid) && same(q.gsid, s.remote.gsid) && q.value == 1024);
    // Every request header names the replica, with transaction ids counting up.
    const auto headers = s.vob->headers_of(VOBSVR_PROC_CREATE_CONTAINER);
    // The ids differ by exactly one because c1 and c2 were created back to back on this handle.
    // Another call placed between those two would break the check.
    CHILD_CHECK(headers.size() == 2 && headers[1].xid == headers[0].xid + 1);
    const tbs_uuid_t rep = replica();
    CHILD_CHECK(tbs_uuid_eq(&headers[0].vob_uuid, &rep));
    // This comes after all other calls because it makes the server exit. The handle still has to
    // be freed afterwards.
    CHILD_CHECK_EQ(vobsvr_exit(h), 0);
    CHILD_CHECK(s.vob->exited());
    vobsvr_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\"Feature Check\" failed"));
  EXPECT_THAT(r.err, HasSubstr("\"Protect Container\" failed"));  // the list's missing container
  // A message for a call that has no operation name would show as an empty pair of quotes before
  // "failed"; the first pattern catches that.
  for (const char *quiet : {"\"\" failed", "Setup", "ACL"}) EXPECT_THAT(r.err, Not(HasSubstr(quiet)));
  // Equal first and last positions mean at most one occurrence, and the check above rules out
  // none. The single message belongs to the list call, so the ACL_TOO_LONG failure of
  // vobsvr_protect_container printed nothing.
  EXPECT_EQ(r.err.find("\"Protect Container\" failed"), r.err.rfind("\"Protect Container\" failed"));
}

TEST_F(VobsvrClient, OlderLevelForms) {
  const auto r = with_server([&](Servers &s) {
    // The level must be set before the handle is opened, because the handle takes its level from
    // the contact.
    s.vob->set_level(4);
    vobsvr_handle_t *h = open_a();
    CHILD_CHECK(h != nullptr);
    if (h == nullptr) return 1;
    char out[VOBSVR_PNAME_CAPACITY];
    CHILD_CHECK_EQ(vobsvr_create_container(h, "c1", 1, &s.me, 1, 0644, sizeof out, out), 0);
    tbs_sid_acl_h_t acl = nullptr;
    CHILD_CHECK_EQ(tbs_sid_acl_create(&acl), 0);
    const vob_eacl_obj_mappable_t eacl{5, acl, 0x7};
    // The count is taken after the contact and the creation, so an unchanged value later proves
    // that the three refused calls sent nothing.
    const size_t before = s.vob->count();
    // What the older level cannot carry fails before any request.
    CHILD_CHECK_EQ(vobsvr_protect_container(h, "c1", &s.me, 0444, &eacl), TBS_ST_VERSION_MISMATCH);
    uint32_t result = 0;
    char *report = nullptr;
    CHILD_CHECK_EQ(vobsvr_check_container_protections(h, "c1", &s.me, 0444, &eacl, &result,
                                                      &report), TBS_ST_VERSION_MISMATCH);
    // The ACL is already the null one here. Only the 1 after the buffer size differs from the
    // accepted call further down, which passes 0, so that argument alone is enough for the
    // refusal.
    CHILD_CHECK_EQ(vobsvr_make_container_permanent(h, "c1", "p1", 1, 0, sizeof out, 1, &s.me,
                                                   0444, &vob_eacl_obj_mappable_t_NULL, out,
                                                   nullptr, nullptr),
                   TBS_ST_VERSION_MISMATCH);
    CHILD_CHECK_EQ(s.vob->count(), before);
    CHILD_CHECK_EQ(vobsvr_lock_server(h), TBS_ST_VERSION_MISMATCH);
    // The null ACL takes the older procedures.
    CHILD_CHECK_EQ(vobsvr_protect_container(h, "c1", &s.me, 0444, &vob_eacl_obj_mappable_t_NULL), 0);
    // The status alone would not show which procedure was used; the count proves that the call
    // went out as the V8 form.
    CHILD_CHECK_EQ(s.vob->count(VOBSVR_PROC_PROTECT_CONTAINER_V8), size_t(1));
    CHILD_CHECK_EQ(vobsvr_check_container_protections(h, "c1", &s.me, 0444,
                                                      &vob_eacl_obj_mappable_t_NULL, &result,
                                                      &report), 0);
    CHILD_CHECK_EQ(s.vob->count(VOBSVR_PROC_CHECK_PROTECTIONS_V8), size_t(1));
    CHILD_CHECK_EQ(vobsvr_make_container_permanent(h, "c1", "p1", 1, 0, sizeof out, 0, &s.me,
                                                   0444, &vob_eacl_obj_mappable_t_NULL, out,
                                                   nullptr, nullptr), 0);
    CHILD_CHECK_EQ(s.vob->count(VOBSVR_PROC_MAKE_PERMANENT_V8), size_t(1));
    // A server without the list procedure: 1007, also as the last error.
    const char *names[] = {"p1"};
    int32_t index = -7;
    CHILD_CHECK_EQ(vobsvr_protect_container_list(h, 1, names, &s.me, 0444, &eacl, &index),
                   TBS_ST_VERSION_MISMATCH);
    CHILD_CHECK_EQ(vobsvr_geterror(h), TBS_ST_VERSION_MISMATCH);
    // The index keeps its starting value of -7. With this status a caller must not read it as a
    // position in the list.
    CHILD_CHECK_EQ(index, -7);
    tbs_sid_acl_free(&acl);
    vobsvr_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // "call failed" is the wording for RPC trouble, as the next test shows. A server that lacks the
  // list procedure must not be reported that way.
  EXPECT_THAT(r.err, Not(HasSubstr("call failed")));
}

TEST_F(VobsvrClient, RpcFailures) {
  const auto r = with_server([&](Servers &s) {
    vobsvr_handle_t *h = open_a();
    CHILD_CHECK(h != nullptr);
    if (h == nullptr) return 1;
    char out[VOBSVR_PNAME_CAPACITY];
    // The connection is dropped once in place of an answer. The caller sees this as a time-out,
    // both as the status and as the handle's last error.
    s.vob->set_fault(VOBSVR_PROC_CREATE_CONTAINER, testbed::Fault::drop_connection, 1);
    CHILD_CHECK_EQ(vobsvr_create_container(h, "c1", 1, &s.me, 1, 0644, sizeof out, out),
                   TBS_ST_TIMED_OUT);
    CHILD_CHECK_EQ(vobsvr_geterror(h), TBS_ST_TIMED_OUT);
    vobsvr_free_handle(h);
    // A list too long for one datagram: 1113 without a message.
    h = open_a(false);
    CHILD_CHECK(h != nullptr);
    if (h == nullptr) return 1;
    std::vector<std::string> long_names;
    std::vector<const char *> names;
    // Ten names of 301 characters and forty of 302 make 15090 characters, more than the client
    // accepts for one UDP request.
    for (int i = 0; i < 50; ++i) long_names.push_back(std::string(300, 'n') + std::to_string(i));
    // The pointers borrow from long_names, so they are collected once it is complete, and it must
    // outlive the call.
    for (const std::string &n : long_names) names.push_back(n.c_str());
    const size_t before = s.vob->count();
    CHILD_CHECK_EQ(vobsvr_protect_container_list(h, 50, names.data(), &s.me, 0444,
                                                 &vob_eacl_obj_mappable_t_NULL, nullptr),
                   TBS_ST_ACL_TOO_LONG_FOR_UDP);
    CHILD_CHECK_EQ(vobsvr_geterror(h), TBS_ST_ACL_TOO_LONG_FOR_UDP);
    // The count has not moved, so the oversized request was refused before anything was sent.
    CHILD_CHECK_EQ(s.vob->count(), before);
    vobsvr_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("vobsvr_create_container call failed"));
  EXPECT_THAT(r.err, Not(HasSubstr("vobsvr_protect_container_list call failed")));
}

// A busy server makes the client wait on its connection. Activity on the socket during the wait, a
// second answer or a close, ends it with TBS_ST_RETRYABLE_IN_REPLAY; a quiet wait ends with the
// request being repeated.
TEST_F(VobsvrClient, LockServer) {
  struct Case {
    const char *name;
    testbed::Fault fault;  // of the busy answer
    tbs_status_t status;
  } cases[] = {{"the server writes during the wait", testbed::Fault::answer_twice,
                TBS_ST_RETRYABLE_IN_REPLAY},
               {"the server closes during the wait", testbed::Fault::answer_then_close,
                TBS_ST_RETRYABLE_IN_REPLAY},
               {"a quiet wait, then the grant", testbed::Fault::none, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The quiet wait runs through on the host layer's clock; the others end on the socket.
    host().set_setting("clock.virtual_sleep", c.fault == testbed::Fault::none ? "1" : "0");
    const auto r = with_server([&](Servers &s) {
      vobsvr_handle_t *h = open_a(false);
      CHILD_CHECK_EQ(vobsvr_lock_server(h), TBS_ST_EINVAL);  // UDP: nothing sent
      CHILD_CHECK_EQ(s.vob->count(VOBSVR_PROC_LOCK_SERVER), size_t(0));
      vobsvr_free_handle(h);
      // With the lock free, the first request is granted at once. It is also the first of the
      // three lock headers counted below.
      h = open_a();
      CHILD_CHECK_EQ(vobsvr_lock_server(h), 0);
      vobsvr_free_handle(h);
      s.vob->hold_lock();
      if (c.fault != testbed::Fault::none) {
        // The held lock makes the answer busy, and the fault then disturbs the socket once, after
        // that answer.
        s.vob->set_fault(VOBSVR_PROC_LOCK_SERVER, c.fault, 1);
      } else {
        // The first call is busy; the repeat after the quiet wait is granted.
        s.vob->set_status(VOBSVR_PROC_LOCK_SERVER, TBS_ST_EBUSY, 1);
        s.vob->release_lock();
      }
      h = open_a();
      CHILD_CHECK_EQ(vobsvr_lock_server(h), c.status);
      const auto headers = s.vob->headers_of(VOBSVR_PROC_LOCK_SERVER);
      if (c.status == 0) {
        // The three headers are the uncontested call, the busy one and its repeat. The repeat
        // carries the id of the busy request, so it is the same request sent again and not a new
        // one.
        CHILD_CHECK_EQ(headers.size(), size_t(3));
        if (headers.size() == 3) CHILD_CHECK_EQ(headers[2].xid, headers[1].xid);
      }
      vobsvr_free_handle(h);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string busy =
        "Vob_server is busy to handle other client's request.\nIt will start container "
        "reprotection as soon as the vob_server is released.\n";
    // Equal positions mean that the notice appears at most once, and the next check that it
    // appears at all. The uncontested lock before it must therefore print no notice.
    EXPECT_EQ(r.out.find(busy), r.out.rfind(busy));
    EXPECT_THAT(r.out, HasSubstr(busy));
    if (c.status == 0)
      EXPECT_THAT(r.out, HasSubstr("Vob_server is available now.\n"));
    else
      EXPECT_THAT(r.out, Not(HasSubstr("available now")));
  }
}

// A disturbed wait, which vobsvr_lock_server hands to its caller as a retryable status, is handled
// inside vobsvr_get_handle_locked: it opens a new handle and asks for the lock again.
TEST_F(VobsvrClient, LockedHandleStartsOverAfterAnInterruptedWait) {
  const auto r = with_server([&](Servers &s) {
    s.vob->hold_lock();
    s.vob->set_fault(VOBSVR_PROC_LOCK_SERVER, testbed::Fault::answer_then_close, 1);
    // The second handle's first request is granted.
    s.vob->set_status(VOBSVR_PROC_LOCK_SERVER, TBS_ST_EBUSY, 1);
    s.vob->release_lock();
    vobsvr_handle_t *h = nullptr;
    const tbs_uuid_t u = replica();
    CHILD_CHECK_EQ(vobsvr_get_handle_locked("hostA", kStgPath, &u, &h), 0);
    CHILD_CHECK(h != nullptr);
    // Each handle accounts for one contact and one lock request. The first pair ends with the
    // closed connection and the second with the grant, which makes two of each.
    CHILD_CHECK_EQ(s.vob->count(VOBSVR_PROC_CONTACT), size_t(2));
    CHILD_CHECK_EQ(s.vob->count(VOBSVR_PROC_LOCK_SERVER), size_t(2));
    vobsvr_free_handle(h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace vobsvr_clnt_test
}  // namespace

namespace {
namespace vobsvr_clnt_test {

// Twelve contacts of five seconds each: run as its own ctest entry with the slow label.
class VobsvrSlow : public vobsvrtest::VobsvrTest {};

// GoogleTest skips tests with the DISABLED_ prefix unless told to run them too. Twelve rounds of
// five seconds keep this one busy for about a minute.
TEST_F(VobsvrSlow, DISABLED_SilentServer) {
  const auto r = with_server([&](vobsvrtest::Servers &s) {
    // No count is given, unlike the one-time faults in the other tests, so the server stays silent
    // in all twelve rounds.
    s.vob->set_fault(VOBSVR_PROC_CONTACT, testbed::Fault::no_answer);
    tbs_status_t st = 0;
    vobsvr_handle_t *h = open_a(false, &st);
    CHILD_CHECK_EQ(st, TBS_ST_ERROR);
    CHILD_CHECK(h == nullptr);
    // Each round builds one contact request (UDP sends it again within its wait).
    std::set<uint32_t> xids;
    // Datagrams sent again within a round carry the same id, and the set folds them into one
    // entry.
    for (const auto &hdr : s.vob->headers_of(VOBSVR_PROC_CONTACT)) xids.insert(hdr.xid);
    CHILD_CHECK_EQ(xids.size(), size_t(12));
    // The broker is asked again in each round, so the client does not keep using the first address
    // it was given.
    CHILD_CHECK_EQ(broker(0).requests_of(BROKD_PROC_FIND_SERVER).size(), size_t(12));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The wording differs from the "Problem starting" line for a broker that reports failure, while
  // the hint about the logs is the same.
  EXPECT_THAT(r.err, ::testing::HasSubstr(
                         "Timed out trying to start vob_server for vob hostA:/vobs/a.vbs\n"));
  EXPECT_THAT(r.err, ::testing::HasSubstr("See brokd or vob error logs on host hostA\n"));
}

}  // namespace vobsvr_clnt_test
}  // namespace
