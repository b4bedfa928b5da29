// The credentials mapping client against the stand-in server of hostA.
#include "credmap/credmap.h"

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// The sanitizer run-time's count of allocated bytes; gcc ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif
#endif

#include <cstdio>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credmap_fixture.h"
#include "fd_retake.h"

namespace {

using credmaptest::sid_of;
using credmaptest::sid_text;
using ::testing::HasSubstr;
using ::testing::Not;

class CredMap : public credmaptest::HostA {};

// Decodes just the header at the front of a request's arguments, so one helper serves the contact
// and the entry lookups alike, whatever arguments follow the header.
credmap_hdr_req_t header_of(const testbed::Request &r) {
  credmap_hdr_req_t hdr{};
  r.decode_args(reinterpret_cast<xdrproc_t>(xdr_credmap_hdr_req_t), &hdr);
  return hdr;
}

// The status the server puts in its contact answer decides whether there is a handle: 0 gives one
// with the scripted attributes, and another status is handed to the caller unchanged.
TEST_F(CredMap, ContactStatusAndAttributes) {
  // contact_status is what the server answers; status is what credmap_get_handle must then return.
  struct Case {
    const char *name;
    int32_t contact_status;
    int status;
  } cases[] = {
      {"answered", 0, 0},
      {"older server", CREDMAP_STATUS_NO_PROCEDURE, CREDMAP_STATUS_NO_PROCEDURE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = child(
        [&](testbed::Credmap &s) {
          s.set_contact_status(c.contact_status);
          s.set_attributes(3);
        },
        [&](testbed::Credmap &s) {
          // A non-null start value shows that the refused case really sets the pointer to null.
          credmap_handle_t *h = reinterpret_cast<credmap_handle_t *>(1);
          CHILD_CHECK_EQ(credmap_get_handle("hostA", &h), c.status);
          // An answer ends the attempts even when it is a refusal, so one contact is recorded in
          // both cases; only silence leads to another try.
          CHILD_CHECK_EQ(s.requests_of(CREDMAP_PROC_CONTACT).size(), 1);
          // Without a handle there is nothing more to ask, and the attribute checks below would
          // fail. Exit status 3 tells a pointer left set from a failed check.
          if (c.status != 0) return h == nullptr ? 0 : 3;
          uint32_t bits = 0;
          CHILD_CHECK_EQ(credmap_get_attribute(h, &bits), 0);
          CHILD_CHECK_EQ(bits, 3);
          // A null handle is reported as an invalid argument, even though the output pointer is
          // good.
          CHILD_CHECK_EQ(credmap_get_attribute(nullptr, &bits), CREDMAP_STATUS_INVALID_ARG);
          credmap_free_handle(h);
          return 0;
        });
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.status != 0) {
      EXPECT_THAT(r.err, HasSubstr("Unable to contact credmap svr:hostA\n"));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("Unable to contact")));
    }
  }
}

// Takes the one recorded contact apart: version and transaction id come from its decoded
// arguments, the caller's identity from the raw credential body.
TEST_F(CredMap, ContactSendsProtocolVersionUnderNobody) {
  auto r = child(nullptr, [](testbed::Credmap &s) {
    credmap_handle_t *h = nullptr;
    CHILD_CHECK_EQ(credmap_get_handle("hostA", &h), 0);
    credmap_free_handle(h);
    auto contacts = s.requests_of(CREDMAP_PROC_CONTACT);
    CHILD_CHECK_EQ(contacts.size(), 1);
    credmap_contact_req_t req{};
    if (!contacts[0].decode_args(reinterpret_cast<xdrproc_t>(xdr_credmap_contact_req_t), &req))
      return 3;
    CHILD_CHECK_EQ(req.version, CREDMAP_CLIENT_PROTOCOL_VERSION);
    // The first request of the process carries transaction id 0; later ones count up from it.
    CHILD_CHECK_EQ(req.hdr.xid, 0);
    // AUTH_UNIX of user and group -2: stamp, machine name, then the ids.
    const testbed::Bytes &cred = contacts[0].cred_body;
    CHILD_CHECK_EQ(contacts[0].cred_flavor, AUTH_UNIX);
    // Makes sure the length word at offset 4 is there before it is read. The second size check is
    // needed because the place of the ids depends on that length.
    CHILD_CHECK(cred.size() >= 16);
    // XDR words are big-endian, hence ntohl. The name's length is the second word, after the
    // stamp.
    uint32_t len = ntohl(*reinterpret_cast<const uint32_t *>(&cred[4]));
    // XDR pads a string to a multiple of four bytes. A name of 5 bytes takes 8, so the user id is
    // at 8 + 8 = 16 and the group id at 20.
    size_t at = 8 + ((len + 3) & ~3u);
    CHILD_CHECK(cred.size() >= at + 8);
    CHILD_CHECK_EQ(int32_t(ntohl(*reinterpret_cast<const uint32_t *>(&cred[at]))), -2);
    CHILD_CHECK_EQ(int32_t(ntohl(*reinterpret_cast<const uint32_t *>(&cred[at + 4]))), -2);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Freeing a handle closes its socket once: a descriptor that another thread opened the moment
// the client closed the socket (here, one put at its number at once) stays open.
TEST_F(CredMap, FreeingTheHandleClosesItsSocketOnce) {
  auto r = child(nullptr, [](testbed::Credmap &) {
    credmap_handle_t *h = nullptr;
    CHILD_CHECK_EQ(credmap_get_handle("hostA", &h), 0);
    // Must exist before the handle is freed, to be in place when the socket closes. A second close
    // of the same number would then hit the descriptor put there, and still_open would be false.
    qltest::RetakeClosedSocket other_thread;
    credmap_free_handle(h);
    CHILD_CHECK(other_thread.number() >= 0);  // the client's socket was closed
    CHILD_CHECK(other_thread.still_open());
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Only a nonzero status is asked for, not a particular one; what is fixed is the cleared pointer
// and the message naming the host.
TEST_F(CredMap, HostWithoutBrokerGivesNoHandle) {
  auto r = child(nullptr, [](testbed::Credmap &) {
    credmap_handle_t *h = reinterpret_cast<credmap_handle_t *>(1);
    int status = credmap_get_handle("hostB", &h);
    CHILD_CHECK(status != 0 && h == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to contact credmap svr:hostB\n"));
}

// Transaction ids run on across different stubs of one handle, while the client id stays the one
// sent with the contact.
TEST_F(CredMap, StubsSendConsecutiveTransactionIdsAndTheClientId) {
  auto r = child(nullptr, [](testbed::Credmap &s) {
    credmap_handle_t *h = nullptr;
    CHILD_CHECK_EQ(credmap_get_handle("hostA", &h), 0);
    credutl_passwd_sid_t pw{};
    credutl_group_sid_t gr{};
    CHILD_CHECK_EQ(credmap_svr_getpwuid(h, 1000, &pw), 0);
    CHILD_CHECK_EQ(credmap_svr_getgrgid(h, 101, &gr), 0);
    credmap_free_handle(h);
    auto contact = s.requests_of(CREDMAP_PROC_CONTACT);
    auto pwuid = s.requests_of(CREDMAP_PROC_GETPWUID);
    auto grgid = s.requests_of(CREDMAP_PROC_GETGRGID);
    CHILD_CHECK_EQ(contact.size(), 1);
    CHILD_CHECK_EQ(pwuid.size(), 1);
    CHILD_CHECK_EQ(grgid.size(), 1);
    // The calls were made in the order contact, getpwuid, getgrgid, so a contact id of 0 is
    // followed by 1 and 2. The checks compare differences and do not depend on the first value.
    credmap_hdr_req_t c = header_of(contact[0]), a = header_of(pwuid[0]), b = header_of(grgid[0]);
    CHILD_CHECK_EQ(a.xid, c.xid + 1);
    CHILD_CHECK_EQ(b.xid, a.xid + 1);
    CHILD_CHECK_EQ(a.client_id, c.client_id);
    CHILD_CHECK_EQ(b.client_id, c.client_id);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// One passwd and one group structure serve all the lookups in turn, so each successful call has to
// replace what the one before it left there.
TEST_F(CredMap, EntriesByIdNameAndSid) {
  // Attributes of 3 let the NT SIDs below reach the server; with 0 the client refuses them by
  // itself.
  auto r = child([](testbed::Credmap &s) { s.set_attributes(3); },
                 [](testbed::Credmap &) {
                   credmap_handle_t *h = nullptr;
                   CHILD_CHECK_EQ(credmap_get_handle("hostA", &h), 0);
                   credutl_passwd_sid_t pw{};
                   EXPECT_EQ(credmap_svr_getpwuid(h, 1000, &pw), 0);
                   EXPECT_STREQ(pw.user.name, "pat");
                   EXPECT_EQ(pw.user.uid, 1000);
                   EXPECT_EQ(sid_text(pw.user.sid), "UNIX:UID-1000");
                   EXPECT_STREQ(pw.group.name, "staff");
                   EXPECT_EQ(pw.group.gid, 100);
                   EXPECT_EQ(sid_text(pw.group.sid), "UNIX:GID-100");
                   EXPECT_STREQ(pw.gecos, "Pat Smith");
                   EXPECT_STREQ(pw.home, "C:\\users\\pat");
                   // Asked in upper case, yet user 1001 is found, whose name is given as "ntuser"
                   // below: case does not matter in this lookup.
                   EXPECT_EQ(credmap_svr_getpwnam(h, "NTUSER", &pw), 0);
                   EXPECT_EQ(pw.user.uid, 1001);
                   credutl_sid_t nt = sid_of("NT:S-1-5-21-1-2-3-1001");
                   EXPECT_EQ(credmap_svr_getpwsid(h, &nt, &pw), 0);
                   EXPECT_STREQ(pw.user.name, "ntuser");
                   // This user has no such text. It comes back as an empty string, not as a null
                   // pointer and not as the "Pat Smith" of the earlier lookup.
                   EXPECT_STREQ(pw.gecos, "");
                   credutl_group_sid_t gr{};
                   EXPECT_EQ(credmap_svr_getgrgid(h, 101, &gr), 0);
                   EXPECT_STREQ(gr.name, "devs");
                   EXPECT_EQ(credmap_svr_getgrnam(h, "staff", &gr), 0);
                   EXPECT_EQ(gr.gid, 100);
                   credutl_sid_t ntg = sid_of("NT:S-1-5-21-1-2-3-1102");
                   EXPECT_EQ(credmap_svr_getgrsid(h, &ntg, &gr), 0);
                   EXPECT_EQ(gr.gid, 102);
                   // The server's own status passes through.
                   EXPECT_EQ(credmap_svr_getpwuid(h, 4242, &pw), CREDMAP_STATUS_NOT_FOUND);
                   EXPECT_EQ(credmap_svr_getgrnam(h, "nobody-here", &gr),
                             CREDMAP_STATUS_NOT_FOUND);
                   credmap_free_handle(h);
                   // EXPECT failures are recorded in the child alone, so they have to be turned
                   // into an exit status for the parent to notice them.
                   return ::testing::Test::HasFailure() ? 2 : 0;
                 });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The refusal is the client's own: the caller gets the not-found status while the server's request
// lists stay empty.
TEST_F(CredMap, NtSidRefusedWithoutACallWhenTheServerTakesNone) {
  auto r = child([](testbed::Credmap &s) { s.set_attributes(0); },
                 [](testbed::Credmap &s) {
                   credmap_handle_t *h = nullptr;
                   CHILD_CHECK_EQ(credmap_get_handle("hostA", &h), 0);
                   credutl_sid_t nt = sid_of("NT:S-1-5-21-1-2-3-1102");
                   credutl_sid_t unix_gid = sid_of("UNIX:GID-101");
                   credutl_group_sid_t gr{};
                   credutl_passwd_sid_t pw{};
                   CHILD_CHECK_EQ(credmap_svr_getgrsid(h, &nt, &gr), CREDMAP_STATUS_NOT_FOUND);
                   CHILD_CHECK_EQ(credmap_svr_getpwsid(h, &nt, &pw), CREDMAP_STATUS_NOT_FOUND);
                   // Only the user SID is of the NT type here and the group SID is a UNIX one: a
                   // single NT SID is enough to refuse the whole set.
                   credutl_sid_credentials_t sids{};
                   sids.usid = nt;
                   sids.gsid = unix_gid;
                   credutl_string_credentials_t names{};
                   CHILD_CHECK_EQ(credmap_lookup_sid_credentials(h, &sids, &names),
                                  CREDMAP_STATUS_NOT_FOUND);
                   // Has to come before the UNIX lookup below, which does send a GETGRSID request
                   // and would make the first list non-empty.
                   if (!s.requests_of(CREDMAP_PROC_GETGRSID).empty() ||
                       !s.requests_of(CREDMAP_PROC_GETPWSID).empty() ||
                       !s.requests_of(CREDMAP_PROC_LOOKUP_SID_CREDENTIALS).empty())
                     return 5;
                   // The same stub goes through with a UNIX SID, so the refusal hangs on the SID's
                   // type and not on the procedure.
                   CHILD_CHECK_EQ(credmap_svr_getgrsid(h, &unix_gid, &gr), 0);
                   CHILD_CHECK_EQ(gr.gid, 101);
                   credmap_free_handle(h);
                   return 0;
                 });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\"NT\"-type SID is not supported by credmap_server\n"));
}

// A procedure the server lacks is 1007 without a message, except for procedures 3 and 4,
// which report every failure as 1004.
TEST_F(CredMap, MissingProcedures) {
  // stub is the name the client prints in its failure message, and status is what the caller must
  // get when proc is unavailable.
  struct Case {
    uint32_t proc;
    const char *stub;
    int status;
  } cases[] = {
      {CREDMAP_PROC_SVR_GET_CREDENTIALS, "credmap_svr_get_credentials", CREDMAP_STATUS_CALL_FAILED},
      {CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS, "credmap_lookup_string_credentials",
       CREDMAP_STATUS_CALL_FAILED},
      {CREDMAP_PROC_LOOKUP_USER_SID, "credmap_lookup_user_sid", CREDMAP_STATUS_NO_PROCEDURE},
      {CREDMAP_PROC_LOOKUP_USER_SID_CREDENTIALS, "credmap_lookup_user_sid_credentials",
       CREDMAP_STATUS_NO_PROCEDURE},
      {CREDMAP_PROC_GETPWUID, "credmap_svr_getpwuid", CREDMAP_STATUS_NO_PROCEDURE},
      {CREDMAP_PROC_LOOKUP_CREDENTIALS, "credmap_lookup_credentials", CREDMAP_STATUS_NO_PROCEDURE},
      {CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID, "credmap_lookup_string_credentials_sid",
       CREDMAP_STATUS_NO_PROCEDURE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stub);
    auto r = child(nullptr, [&](testbed::Credmap &s) {
      credmap_handle_t *h = nullptr;
      CHILD_CHECK_EQ(credmap_get_handle("hostA", &h), 0);
      // Only the procedure under test is made unavailable; the contact has already been answered,
      // so the handle is good.
      s.server().fault(c.proc, testbed::Fault::proc_unavailable);
      credutl_credentials_t creds{};
      credutl_string_credentials_t names{};
      // The credentials structure holds pointers to non-const characters, so the names need
      // writable arrays, which outlive the call.
      char user[] = "pat", group[] = "staff";
      names.user = user;
      names.group = group;
      credutl_sid_credentials_t sids{};
      credutl_passwd_sid_t pw{};
      credmap_user_sid_credentials_t answer{};
      char buf[64];
      // No row expects -1, so a row that has no label in the switch below fails instead of passing
      // unnoticed.
      int status = -1;
      // The labels are the numbers of the procedures named in the table, in the order of its rows.
      // A new row needs a label here too.
      switch (c.proc) {
        case 3: status = credmap_svr_get_credentials(h, "pat", &creds); break;
        case 4: status = credmap_lookup_string_credentials(h, &names, &creds); break;
        case 6: status = credmap_lookup_user_sid(h, "pat", sizeof buf, buf); break;
        case 12: status = credmap_lookup_user_sid_credentials(h, "pat", &answer); break;
        case 14: status = credmap_svr_getpwuid(h, 1000, &pw); break;
        case 21: status = credmap_lookup_credentials(h, &creds, &names); break;
        case 22: status = credmap_lookup_string_credentials_sid(h, &names, &sids); break;
      }
      credmap_free_handle(h);
      CHILD_CHECK_EQ(status, c.status);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared as a truth value so that both directions are tested: the two rows with the
    // call-failed status must print the message, and the other five must not.
    const bool printed = r.err.find(std::string(c.stub) + " call failed") != std::string::npos;
    EXPECT_EQ(printed, c.status == CREDMAP_STATUS_CALL_FAILED) << r.err;
  }
}

// A refusal passes through as the server's status, clears the output, and leaves the handle fit
// for further calls.
TEST_F(CredMap, LookupCredentialsRefusedLeavesTheOutputZeroed) {
  auto r = child([](testbed::Credmap &s) { s.set_user_status("pat", CREDMAP_STATUS_DENIED); },
                 [](testbed::Credmap &s) {
                   credmap_handle_t *h = nullptr;
                   CHILD_CHECK_EQ(credmap_get_handle("hostA", &h), 0);
                   credutl_credentials_t creds{};
                   creds.uid = 1000;
                   creds.gid = 100;
                   creds.ngroups = 1;
                   creds.groups[0] = 101;
                   credutl_string_credentials_t names;
                   // Filled with a pattern so that zeros found afterwards can only have been
                   // written by the stub.
                   std::memset(&names, 0xA5, sizeof names);
                   CHILD_CHECK_EQ(credmap_lookup_credentials(h, &creds, &names),
                                  CREDMAP_STATUS_DENIED);
                   const credutl_string_credentials_t zero{};
                   // Compares the whole structure, so the names, the count and the group slots
                   // must all be zero; a caller can then free or test it without meeting stray
                   // pointers.
                   CHILD_CHECK_EQ(std::memcmp(&names, &zero, sizeof names), 0);
                   // The request carries the capability word of a process that made a handle.
                   auto reqs = s.requests_of(CREDMAP_PROC_LOOKUP_CREDENTIALS);
                   credmap_lookup_credentials_req_t req{};
                   if (reqs.size() != 1 ||
                       !reqs[0].decode_args(
                           reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_credentials_req_t), &req))
                     return 4;
                   // The capability word is not among the stub's parameters, so the client must
                   // have put it into the request itself.
                   CHILD_CHECK_EQ(req.capabilities, CREDMAP_CLIENT_CAPABILITIES);
                   // Answered: the names, released by the free routine.
                   creds.uid = 1001;
                   // User 1001 is not the denied one, so the same handle now gets an answer. Group
                   // 100 comes back as "staff" and further group 101 as "devs".
                   CHILD_CHECK_EQ(credmap_lookup_credentials(h, &creds, &names), 0);
                   CHILD_CHECK_EQ(std::string(names.user), "ntuser");
                   CHILD_CHECK_EQ(std::string(names.group), "staff");
                   CHILD_CHECK_EQ(names.ngroups, 1);
                   CHILD_CHECK_EQ(std::string(names.groups[0]), "devs");
                   // The free routine also resets the structure, so no pointer to released names
                   // is left in it.
                   credmap_lookup_credentials_free(h, &names);
                   CHILD_CHECK_EQ(names.user, nullptr);
                   CHILD_CHECK_EQ(names.ngroups, 0);
                   credmap_free_handle(h);
                   return 0;
                 });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Sends one set of names through the SID form and the numeric form, then turns the SIDs back into
// names. The group the server does not know keeps its place in every form: a nobody SID, then -2,
// then "nobody".
TEST_F(CredMap, NamesAndSidsBothWays) {
  auto r = child([](testbed::Credmap &s) { s.set_dash_naming(true); },
                 [](testbed::Credmap &) {
                   credmap_handle_t *h = nullptr;
                   CHILD_CHECK_EQ(credmap_get_handle("hostA", &h), 0);
                   char user[] = "[-]\\pat", group[] = "staff", devs[] = "devs", gone[] = "gone";
                   credutl_string_credentials_t names{};
                   names.user = user;
                   names.group = group;
                   names.ngroups = 2;
                   names.groups[0] = devs;
                   names.groups[1] = gone;
                   credutl_sid_credentials_t sids{};
                   EXPECT_EQ(credmap_lookup_string_credentials_sid(h, &names, &sids), 0);
                   EXPECT_EQ(sid_text(sids.usid), "UNIX:UID-1000");
                   EXPECT_EQ(sid_text(sids.gsid), "UNIX:GID-100");
                   // The count stays 2 although "gone" has no record. Results match the names by
                   // index, so dropping the entry would shift any group after it.
                   EXPECT_EQ(sids.ngroups, 2);
                   EXPECT_EQ(sid_text(sids.groups[0]), "UNIX:GID-101");
                   EXPECT_EQ(sids.groups[1].type, CREDUTL_SID_TYPE_NOBODY);
                   credutl_credentials_t creds{};
                   EXPECT_EQ(credmap_lookup_string_credentials(h, &names, &creds), 0);
                   EXPECT_EQ(creds.uid, 1000);
                   EXPECT_EQ(creds.gid, 100);
                   EXPECT_EQ(creds.ngroups, 2);
                   EXPECT_EQ(creds.groups[0], 101);
                   EXPECT_EQ(creds.groups[1], -2);
                   // Takes the bare name and overwrites the numeric set from above. Three groups
                   // are counted here, against two from credmap_lookup_user_sid_credentials for
                   // the same user, because that call leaves out a group without a record.
                   EXPECT_EQ(credmap_svr_get_credentials(h, "pat", &creds), 0);
                   EXPECT_EQ(creds.ngroups, 3);
                   credutl_string_credentials_t back{};
                   // Feeds the SIDs from the first lookup back in. The user returns with the "[-]"
                   // prefix because the server was set to that naming.
                   EXPECT_EQ(credmap_lookup_sid_credentials(h, &sids, &back), 0);
                   EXPECT_STREQ(back.user, "[-]\\pat");
                   EXPECT_STREQ(back.groups[1], "nobody");
                   credmap_lookup_sid_credentials_free(h, &back);
                   EXPECT_EQ(back.user, nullptr);
                   credmap_free_handle(h);
                   return ::testing::Test::HasFailure() ? 2 : 0;
                 });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The caller passes the size of its buffer, and a text that does not fit makes the call fail; it
// is not cut short.
TEST_F(CredMap, SidTextsFitTheCallersBuffer) {
  auto r = child(nullptr, [](testbed::Credmap &) {
    credmap_handle_t *h = nullptr;
    CHILD_CHECK_EQ(credmap_get_handle("hostA", &h), 0);
    char buf[64];
    EXPECT_EQ(credmap_lookup_user_sid(h, "ntuser", sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "NT:S-1-5-21-1-2-3-1001");
    // The domain's SID is the user's SID without its last part, here 1001.
    EXPECT_EQ(credmap_lookup_domain_sid(h, "ntuser", sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "NT:S-1-5-21-1-2-3");
    // A text longer than the buffer does not decode.
    char small[8];
    // The text has 22 characters and the buffer 8, so the answer is refused during decoding and is
    // reported like a failed call, message included.
    EXPECT_EQ(credmap_lookup_user_sid(h, "ntuser", sizeof small, small),
              CREDMAP_STATUS_CALL_FAILED);
    credmap_free_handle(h);
    return ::testing::Test::HasFailure() ? 2 : 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("credmap_lookup_user_sid call failed"));
}

TEST_F(CredMap, UserSidCredentialsHoldTheGroupsTheServerKnows) {
  auto r = child(nullptr, [](testbed::Credmap &) {
    credmap_handle_t *h = nullptr;
    CHILD_CHECK_EQ(credmap_get_handle("hostA", &h), 0);
    credmap_user_sid_credentials_t answer{};
    EXPECT_EQ(credmap_lookup_user_sid_credentials(h, "pat", &answer), 0);
    EXPECT_STREQ(answer.user_name, "pat");
    EXPECT_EQ(answer.uid, 1000);
    EXPECT_EQ(sid_text(answer.usid), "UNIX:UID-1000");
    EXPECT_STREQ(answer.group_name, "staff");
    EXPECT_EQ(sid_text(answer.gsid), "UNIX:GID-100");
    // "gone" has no group record: the server leaves it out.
    EXPECT_EQ(answer.ngroups, 2);
    // EXPECT_EQ does not stop the test, so the entries are read only when the count says they
    // exist.
    if (answer.ngroups == 2) {
      EXPECT_STREQ(answer.groups[1].name, "devs");
      EXPECT_EQ(answer.groups[1].gid, 101);
    }
    // Releases the names and the group array and clears their pointers. It has to come before the
    // structure is overwritten below, or the pointers to that memory would be lost.
    credmap_lookup_user_sid_credentials_free(h, &answer);
    EXPECT_EQ(answer.user_name, nullptr);
    EXPECT_EQ(answer.groups, nullptr);
    // Stale content stands in for an uninitialised structure: the failed lookup has to reset it,
    // leaving no name and no groups.
    std::memset(&answer, 0xA5, sizeof answer);
    EXPECT_EQ(credmap_lookup_user_sid_credentials(h, "stranger", &answer),
              CREDMAP_STATUS_NOT_FOUND);
    EXPECT_EQ(answer.user_name, nullptr);
    EXPECT_EQ(answer.ngroups, 0);
    // Takes the handle as its argument, so it must be called before the handle is freed.
    credmap_exit(h);
    credmap_free_handle(h);
    return ::testing::Test::HasFailure() ? 2 : 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace

namespace {

size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A reply cut in the middle of its names fails the stub with 1004, and what the reply had
// decoded by then (the names before the cut) is given back: repeated calls do not grow the
// client.
TEST_F(CredMap, CutRepliesLeaveNothingBehind) {
  const std::string user(1000, 'u'), group(1000, 'G');  // names are at most 1023 bytes
  // The two stubs decode different kinds of reply: one an array of groups with names, the other a
  // single passwd entry.
  struct Case {
    uint32_t proc;
    const char *stub;
  } cases[] = {
      {CREDMAP_PROC_LOOKUP_USER_SID_CREDENTIALS, "credmap_lookup_user_sid_credentials"},
      {CREDMAP_PROC_GETPWNAM, "credmap_svr_getpwnam"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stub);
    // Gives the user a record with four texts of 1000 bytes, so that what a cut reply has already
    // decoded is large enough to show in the count.
    auto script = [&](testbed::Credmap &s) {
      s.add_group({group, 300, sid_of("UNIX:GID-300")});
      s.add_user({user, 3000, sid_of("UNIX:UID-3000"), group, 300, sid_of("UNIX:GID-300"),
                  std::string(1000, 'g'), std::string(1000, 'h'), {"staff"}});
    };
    auto r = child(script, [&](testbed::Credmap &s) {
      credmap_handle_t *h = nullptr;
      CHILD_CHECK_EQ(credmap_get_handle("hostA", &h), 0);
      s.server().fault(c.proc, testbed::Fault::truncated_record);
      // Makes one failing call with fresh output structures and frees nothing itself: after a
      // failure it is the stub that must have released the decoded part.
      auto once = [&] {
        credmap_user_sid_credentials_t answer{};
        credutl_passwd_sid_t pw{};
        const int status = c.proc == CREDMAP_PROC_GETPWNAM
                               ? credmap_svr_getpwnam(h, user.c_str(), &pw)
                               : credmap_lookup_user_sid_credentials(h, user.c_str(), &answer);
        CHILD_CHECK_EQ(status, CREDMAP_STATUS_CALL_FAILED);
        // The server keeps its recorded requests in this same process, so they are dropped each
        // time; otherwise they would count as growth of the client.
        s.server().clear_requests();
      };
      // One call goes ahead of the first reading, so that memory allocated once and then kept is
      // already part of it.
      once();
      const size_t before = allocated_bytes();
      // Enough rounds to lift a leak above the margin: losing one 1000-byte name per call would
      // add 200 * 1000 = 200000 bytes, twice the 100000 allowed.
      for (int i = 0; i < 200; ++i) once();
      // The stand-in's serving thread may hold a datagram buffer (64 KB) at either reading.
      CHILD_CHECK(allocated_bytes() < before + 100000);
      credmap_free_handle(h);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(std::string(c.stub) + " call failed"));
  }
}

}  // namespace
