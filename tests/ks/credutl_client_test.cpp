// Identity at the RPC boundary: account and machine names, the client records, what a server
// makes of a request's credential, and privilege decided by the request's transport.  What
// reads the token, the domain or the product group (kept per process) runs in children.
#include "ks/credutl_client.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_sec.h"
#include "host_fixture.h"
#include "ks/authnt.h"
#include "ks/sysutl.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"

namespace {

// Formats a SID through a stack buffer. The result is copied into a std::string before the buffer
// goes, so several calls can stand in one expression without overwriting each other.
std::string text(const credutl_sid_t &sid) {
  char buffer[CREDUTL_SID_STR_SIZE];
  return credutl_sid_to_str(&sid, buffer);
}

// Writes a record as "usid gsid [group group]". Only the first ngroups slots are read, so what
// lies in the unused slots never shows here; an empty list gives "[]".
std::string list(const credutl_sid_credentials_t &c) {
  std::string out = text(c.usid) + " " + text(c.gsid) + " [";
  for (int i = 0; i < c.ngroups; ++i) out += (i ? " " : "") + text(c.groups[i]);
  return out + "]";
}

// The first separator of either kind splits the name, so "DOM/pat\x" gives domain "DOM" and user
// "pat\x" with the backslash kept. A name with no separator gets the domain "<unknown>", but one
// that starts with a separator gets an empty domain; callers can tell the two apart.
TEST(CredutlNames, SplittingAccountNames) {
  struct Case {
    const char *name, *domain, *user;
  } cases[] = {
      {"pat", "<unknown>", "pat"},
      {"DOM\\", "DOM", ""},
      {"DOM\\pat", "DOM", "pat"},
      {"DOM/pat\\x", "DOM", "pat\\x"},
      {"\\pat", "", "pat"},
  };
  for (const Case &c : cases) {
    // Both buffers start as "?", so an output the function did not write would differ from one it
    // set to the empty string.
    char domain[64] = "?", user[64] = "?";
    credutl_crack_fq_name(c.name, domain, sizeof domain, user, sizeof user);
    EXPECT_STREQ(domain, c.domain) << c.name;
    EXPECT_STREQ(user, c.user) << c.name;
  }
  // Each size counts the terminator: 3 bytes hold "DO" and 4 bytes hold "som". Names that are too
  // long are cut, not refused, and each part is cut on its own.
  char domain[3], user[4];
  credutl_crack_fq_name("DOMAIN\\someone", domain, sizeof domain, user, sizeof user);
  EXPECT_STREQ(domain, "DO");
  EXPECT_STREQ(user, "som");
}

// Names compare without regard to case, and either separator will do. A name without a domain
// matches that user in any domain, so the relation is not transitive: "pat" equals both "DOM1\pat"
// and "DOM2/pat", which differ from each other.
TEST(CredutlNames, ComparingAccountNames) {
  struct Case {
    const char *a, *b;
    int equal;
  } cases[] = {
      {"DOM1\\pat", "DOM2/pat", 0},  // two domains: two users
      {"pat", "DOM\\pat", 1},        // no domain: the user in any domain
      {"DOM\\PAT", "dom/pat", 1},
      {"DOM\\pat", "DOM\\kim", 0},
      {"Pat", "pAT", 1},
      {"pat", "kim", 0},
  };
  for (const Case &c : cases) {
    // Each pair is asked in both orders, because the wildcard of a missing domain must work on
    // whichever side it stands.
    EXPECT_EQ(credutl_string_eq(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(credutl_string_eq(c.b, c.a), c.equal) << c.b << " " << c.a;
  }
  const char *same = "x";
  EXPECT_EQ(credutl_string_eq(same, same), 1);
}

// Machine names split at the first '/', so "a/b/c" gives host "b/c". Without a separator the whole
// name is the host and the domain is empty, not "<unknown>" as for account names. A null name
// gives two empty strings.
TEST(CredutlNames, SplittingMachineNames) {
  struct Case {
    const char *machname, *domain, *host;
  } cases[] = {
      {"CORP/h1", "CORP", "h1"},
      {"h1", "", "h1"},
      {nullptr, "", ""},
      {"a/b/c", "a", "b/c"},
      {"/h", "", "h"},
  };
  for (const Case &c : cases) {
    char domain[16] = "?", host[16] = "?";
    credutl_crack_authunix_machname(c.machname, domain, sizeof domain, host, sizeof host);
    // A null char pointer must not be streamed, so the failure message names that case itself.
    EXPECT_STREQ(domain, c.domain) << (c.machname ? c.machname : "null");
    EXPECT_STREQ(host, c.host);
  }
  char domain[4] = "?", host[3] = "?";
  credutl_crack_authunix_machname("CORPORATE/hostname", domain, 0, host, sizeof host);
  EXPECT_STREQ(domain, "?");  // a size of 0 leaves it alone
  EXPECT_STREQ(host, "ho");
}

// A request of the RPC library as a server sees it: flavour, cooked credential, peer.
struct FakeRequest {
  // The request points at xprt, and xprt at peer, all within this one object. A copy would still
  // point into the object it was made from, so build each request in place and keep it alive while
  // a client record refers to it.
  SVCXPRT xprt{};
  sockaddr_storage peer{};
  svc_req req{};

  // Takes an IPv4 or IPv6 peer address in text form. A null address leaves the transport's address
  // empty, with length 0 and no buffer. The cooked credential is only pointed to: the caller keeps
  // it alive, and changes made to it later are seen through the request.
  FakeRequest(int flavor, void *cooked, const char *peer_address) {
    if (peer_address != nullptr) {
      auto *in = reinterpret_cast<sockaddr_in *>(&peer);
      auto *in6 = reinterpret_cast<sockaddr_in6 *>(&peer);
      if (inet_pton(AF_INET, peer_address, &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        xprt.xp_rtaddr.len = sizeof *in;
      } else {
        inet_pton(AF_INET6, peer_address, &in6->sin6_addr);
        in6->sin6_family = AF_INET6;
        xprt.xp_rtaddr.len = sizeof *in6;
      }
      xprt.xp_rtaddr.buf = &peer;
      xprt.xp_rtaddr.maxlen = sizeof peer;
    }
    req.rq_xprt = &xprt;
    req.rq_cred.oa_flavor = flavor;
    req.rq_clntcred = static_cast<caddr_t>(cooked);
  }
};

class CredutlClientTest : public qltest::HostTest {
 protected:
  // The base class comes first, since host() is used right after it. The token names the same SIDs
  // that domain.conf gives to pat (1104) and Domain Users (513), which is how the process's own
  // names come out as CORP\pat and CORP\Domain Users.
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().set_setting("computer.name", "HOST1");
    host().set_setting("machine.id", "0123456789abcdef0123456789abcdef");
    host().write_file("domain.conf",
                      "domain = CORP S-1-5-21-10-20-30\ndc = DC1\n"
                      "user = pat | 1104 | Pat | \\\\srv\\pat | 513 |\n"
                      "group = Domain Users | 513 |\n");
    host().write_file("security/token",
                      "user S-1-5-21-10-20-30-1104\nprimary S-1-5-21-10-20-30-513\n"
                      "group S-1-1-0 7\n");
    host().write_file("etc/group", "qlgroup:x:72001:\n");
  }

  // Runs body in a child with the product group named; gives what it printed.
  std::string run(const std::function<void(std::string &)> &body) {
    // The group name is set in the child before body runs, so whatever body reads and caches per
    // process ends with that child. Text travels back through standard output only; changes body
    // makes to captured variables are lost to the parent.
    qltest::ChildResult r = qltest::run_child([&] {
      ntregy_set_param(NTREGY_PARAM_QUILLON_GROUP_NAME, "qlgroup", nullptr);
      std::string out;
      body(out);
      fputs(out.c_str(), stdout);
      fflush(stdout);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    // Kept for tests that look for a message on standard error after run has returned.
    last_err_ = r.err;
    return r.out;
  }
  std::string last_err_;
};

// The numeric id of the product group, as the AUTH_UNIX credential of a client names it.
credutl_gid_t product_gid() {
  // Call this only inside a body given to run, where the name of the product group has been set.
  credutl_sid_t sid;
  credutl_nt_sid_to_sid(nt_get_enum_sid(1), &sid);
  return credutl_sid_to_gid(&sid);
}

TEST_F(CredutlClientTest, AuthUnixCredentialsKeepTheProductGroupOnlyFromThisHost) {
  std::string out = run([](std::string &out) {
    std::vector<gid_t> gids;
    // The 40 ids are distinct and the primary group, 0x20000 + 600, is not among them, so nothing
    // is left out as a repeat or as the primary. The product group sits at index 3, within the 32
    // slots that are read; hence 32 groups when it is kept and 31 when it goes.
    for (int i = 0; i < 40; ++i) gids.push_back(gid_t(0x20000 + 500 + i));
    gids[3] = gid_t(product_gid());
    char machname[] = "CORP/elsewhere";
    authunix_parms parms{};
    parms.aup_machname = machname;
    parms.aup_uid = 0x20000 + 501;
    parms.aup_gid = 0x20000 + 600;
    parms.aup_len = u_int(gids.size());
    parms.aup_gids = gids.data();
    credutl_sid_t product;
    credutl_nt_sid_to_sid(nt_get_enum_sid(1), &product);
    for (const char *peer : {"10.1.2.3", "127.0.0.1", "::1", "::ffff:127.0.0.2", "2001:db8::1"}) {
      FakeRequest r(AUTH_UNIX, &parms, peer);
      credutl_sid_credentials_t creds;
      char domain[64], host[64];
      int status = credutl_crack_rpc_auth(&r.req, &creds, sizeof domain, domain, sizeof host,
                                          host);
      out += std::string(peer) + " " + std::to_string(status) + " " + domain + " " + host +
             " " + std::to_string(creds.ngroups) + " " +
             (credutl_has_group_sid(&product, &creds) ? "kept" : "stripped") + "\n";
    }
    // The product group as primary group from another host becomes NOBODY.
    parms.aup_gid = gid_t(product_gid());
    // With no supplementary groups left, only the primary group can carry the product group. It
    // cannot be dropped from a list as the others are, so its SID is replaced.
    parms.aup_len = 0;
    FakeRequest remote(AUTH_UNIX, &parms, "10.1.2.3");
    credutl_sid_credentials_t creds;
    // A size of 0 with a null buffer is accepted for the domain and for the host when the caller
    // wants only the SIDs.
    credutl_crack_rpc_auth(&remote.req, &creds, 0, nullptr, 0, nullptr);
    out += text(creds.gsid) + "\n";
  });
  // One of the 32 slots holds the product group, which goes; the other 8 ids are never read.
  EXPECT_EQ(out,
            "10.1.2.3 0 CORP elsewhere 31 stripped\n"
            "127.0.0.1 0 CORP elsewhere 32 kept\n"
            "::1 0 CORP elsewhere 32 kept\n"
            "::ffff:127.0.0.2 0 CORP elsewhere 32 kept\n"
            "2001:db8::1 0 CORP elsewhere 31 stripped\n"
            "NOBODY\n");
}

// The NT flavour follows the same rule as AUTH_UNIX: the product group is held only when the peer
// is this host. Unlike there, the SIDs come straight from the credential without passing through
// numeric ids.
TEST_F(CredutlClientTest, NtFlavourCredentialsAndUnknownFlavours) {
  std::string out = run([](std::string &out) {
    nt_sid_t user{}, group{}, other{};
    host_sid_from_text("S-1-5-21-10-20-30-1104", &user);
    host_sid_from_text("S-1-5-21-10-20-30-513", &group);
    host_sid_from_text("S-1-5-32-545", &other);
    nt_sid_t *groups[] = {nt_get_enum_sid(1), &other};
    char machname[] = "host-only";
    authnt_parms_t parms{};
    parms.machine_name = machname;
    parms.user_sid = &user;
    parms.group_sid = &group;
    parms.group_count = 2;
    parms.group_sids = groups;
    for (const char *peer : {"192.0.2.9", "127.0.0.1"}) {
      FakeRequest r(AUTH_NT, &parms, peer);
      credutl_sid_credentials_t creds;
      char domain[64] = "?", host[64] = "?";
      int status = credutl_crack_rpc_auth(&r.req, &creds, sizeof domain, domain, sizeof host,
                                          host);
      std::string groups = list(creds);
      credutl_sid_t product;
      credutl_nt_sid_to_sid(nt_get_enum_sid(1), &product);
      // The product group's SID is swapped for a fixed word, so the expected text need not spell
      // it out.
      size_t at = groups.find(text(product));
      if (at != std::string::npos) groups.replace(at, text(product).size(), "PRODUCT");
      out += std::to_string(status) + " [" + domain + "] " + host + " " + groups + "\n";
    }
    // AUTH_NONE and an unknown flavour: NOBODY throughout.
    for (int flavor : {AUTH_NONE, 3}) {
      FakeRequest r(flavor, &parms, "127.0.0.1");
      credutl_sid_credentials_t creds;
      // The record is filled with 0x55 first, and the loop below looks at every slot rather than
      // the first ngroups. A slot the function failed to set would turn "all" into "some".
      memset(&creds, 0x55, sizeof creds);
      int status = credutl_crack_rpc_auth(&r.req, &creds, 0, nullptr, 0, nullptr);
      bool all_nobody = true;
      for (const credutl_sid_t &g : creds.groups)
        all_nobody = all_nobody && credutl_sid_eq(&g, &CREDUTL_SID_NOBODY);
      out += std::to_string(status) + " " + list(creds) + (all_nobody ? " all" : " some") + "\n";
    }
  });
  EXPECT_EQ(out,
            "0 [] host-only NT:S-1-5-21-10-20-30-1104 NT:S-1-5-21-10-20-30-513 "
            "[NT:S-1-5-32-545]\n"
            "0 [] host-only NT:S-1-5-21-10-20-30-1104 NT:S-1-5-21-10-20-30-513 "
            "[PRODUCT NT:S-1-5-32-545]\n"
            "2 NOBODY NOBODY [] all\n"
            "1 NOBODY NOBODY [] all\n");
}

TEST_F(CredutlClientTest, ClientRecordsOfEachFamily) {
  std::string out = run([](std::string &out) {
    // Runs credutl_crack_client and prints the status, both flags, the names and whichever
    // identity was given. The flags start at -1, so "01" means a string identity, "10" a SID
    // identity, and a flag left unset would show as "-1".
    auto crack = [&out](const credutl_client_t *client) {
      int sid_flag = -1, strings_flag = -1;
      credutl_sid_credentials_t creds{};
      credutl_string_credentials_t strings{};
      char domain[64] = "?", host[64] = "?";
      int status = credutl_crack_client(client, &sid_flag, &strings_flag, &creds, &strings,
                                        sizeof domain, domain, sizeof host, host);
      out += std::to_string(status) + " " + std::to_string(sid_flag) +
             std::to_string(strings_flag) + " " + domain + " " + host + " ";
      if (strings_flag) {
        out += std::string(strings.user) + "/" + strings.group + "/" +
               std::to_string(strings.ngroups) + "\n";
        // The string form owns heap names and is released here; the SID form holds its groups in
        // place and needs no release.
        credutl_free_string_credentials(&strings);
      } else {
        out += list(creds) + "\n";
      }
    };
    // Family 1, kind 0: the nobody identity with the record's names.
    credutl_auth_quillon_t auth;
    credutl_client_t client;
    if (credutl_mk_client_quillon(CREDUTL_AUTH_QUILLON_NAMES, &auth, &client) != 0)
      out += "mk failed\n";
    char hostname[256] = "";
    // The array is zeroed and one byte is held back, so the name is terminated even if gethostname
    // fills all the space it is given.
    gethostname(hostname, sizeof hostname - 1);
    out += std::string(auth.domain) + (std::string(auth.host) == hostname ? " this-host" : " ?") +
           "\n";
    // Once the real host name has been checked, a fixed one replaces it, so the expected text does
    // not depend on the machine the test runs on.
    strcpy(auth.host, "h1");
    crack(&client);
    // Kind 1: the process's own names.
    credutl_auth_quillon_t auth1;
    credutl_client_t client1;
    out += std::to_string(credutl_mk_client_quillon(CREDUTL_AUTH_QUILLON_STRINGS, &auth1,
                                                    &client1)) + "\n";
    strcpy(auth1.host, "h1");
    crack(&client1);
    // Freeing clears the record as well: the family returns to 0, the pointer to null, and the
    // names in the caller's auth1 are emptied.
    credutl_free_client(&client1);
    out += std::to_string(client1.auth_family) + (client1.auth.quillon ? " held" : " none") +
           (auth1.domain[0] ? " named" : " empty") + "\n";
    // No record, family 7, a request without a credential.
    crack(nullptr);
    credutl_client_t odd{};
    odd.auth_family = 7;
    crack(&odd);
    // Cracking an AUTH_NONE request directly gives status 2, as the test above shows. Through the
    // client record the same case is a success with the NOBODY identity and "<unknown>" names.
    FakeRequest none(AUTH_NONE, nullptr, "127.0.0.1");
    credutl_client_t onc{};
    onc.auth_family = CREDUTL_AUTH_FAMILY_ONC;
    onc.auth.request = &none.req;
    crack(&onc);
    // A request whose machine name has no domain: "<unknown>" for it.
    char machname[] = "h2";
    authunix_parms parms{};
    parms.aup_machname = machname;
    parms.aup_uid = 0x20000 + 544;
    parms.aup_gid = 0x20000 + 544;
    FakeRequest unix_req(AUTH_UNIX, &parms, "127.0.0.1");
    onc.auth.request = &unix_req.req;
    crack(&onc);
  });
  EXPECT_EQ(out,
            "CORP this-host\n"
            "0 01 CORP h1 nobody/nobody/0\n"
            "0\n"
            "0 01 CORP h1 CORP\\pat/CORP\\Domain Users/1\n"
            "0 none empty\n"
            "0 10 <unknown> <unknown> NOBODY NOBODY []\n"
            "0 10 <unknown> <unknown> NOBODY NOBODY []\n"
            "0 10 <unknown> <unknown> NOBODY NOBODY []\n"
            "0 10 <unknown> h2 NT:S-1-5-32-544 NT:S-1-5-32-544 []\n");
}

TEST_F(CredutlClientTest, PrivilegeNeedsATransportOfThisHost) {
  std::string out = run([](std::string &out) {
    std::vector<gid_t> gids = {gid_t(0x20000 + 545), gid_t(product_gid())};
    char machname[] = "CORP/HOST1";  // what the client claims changes nothing
    authunix_parms parms{};
    parms.aup_machname = machname;
    parms.aup_uid = 0x20000 + 501;
    parms.aup_gid = 0x20000 + 545;
    parms.aup_len = u_int(gids.size());
    parms.aup_gids = gids.data();
    // Prints "status:privileged" for each client. Every case must give status 0, so lack of
    // privilege is an answer and not an error, even for a null client.
    auto ask = [&out](const credutl_client_t *client) {
      int privileged = -1;
      int status = credutl_client_is_privileged(client, &privileged);
      out += std::to_string(status) + ":" + std::to_string(privileged) + " ";
    };
    // The cast gives all three elements one type; with a bare nullptr the element type of the list
    // could not be deduced. The null peer checks that a transport without an address is treated as
    // remote.
    for (const char *peer : {"127.0.0.1", "10.1.2.3", static_cast<const char *>(nullptr)}) {
      FakeRequest r(AUTH_UNIX, &parms, peer);
      credutl_client_t client{};
      client.auth_family = CREDUTL_AUTH_FAMILY_ONC;
      client.auth.request = &r.req;
      ask(&client);
    }
    // Without the product group, from loopback.
    parms.aup_len = 1;
    FakeRequest plain(AUTH_UNIX, &parms, "127.0.0.1");
    credutl_client_t client{};
    client.auth_family = CREDUTL_AUTH_FAMILY_ONC;
    client.auth.request = &plain.req;
    ask(&client);
    // A product record, even one naming the product group and this host, never is.
    credutl_auth_quillon_t auth{};
    auth.kind = CREDUTL_AUTH_QUILLON_STRINGS;
    strcpy(auth.host, "HOST1");
    char user[] = "pat", group[] = "qlgroup";
    auth.strings.user = user;
    auth.strings.group = group;
    credutl_client_t record{};
    record.auth_family = CREDUTL_AUTH_FAMILY_QUILLON;
    record.auth.quillon = &auth;
    ask(&record);
    ask(nullptr);
  });
  EXPECT_EQ(out, "0:1 0:0 0:0 0:0 0:0 0:0 ");
}

// The combined name needs room for the domain, the '/', the host and a terminator. With an
// 8-letter host that is 14 bytes, and the second call gets 13. The replacement text is then cut to
// the same buffer, so 12 of its characters come back.
TEST_F(CredutlClientTest, MachineNamesOfThisHost) {
  std::string out = run([](std::string &out) {
    char buffer[300];
    out += std::string(credutl_mk_authunix_machname(buffer, sizeof buffer)) + "\n";
    // One byte short of "CORP/<host>" and its terminator.
    const int size = int(strlen("CORP/") + strlen(sysutl_myhostname()));
    std::vector<char> small(size_t(size), '?');
    out += std::string(credutl_mk_authunix_machname(small.data(), size)) + "\n";
    out += credutl_get_domain();
  });
  const std::string host = sysutl_myhostname();
  const size_t size = 5 + host.size();
  EXPECT_EQ(out, "CORP/" + host + "\n" +
                     std::string(CREDUTL_MACHNAME_TOO_LONG).substr(0, size - 1) + "\nCORP");
  EXPECT_NE(last_err_.find("Combined domain name \"CORP\" and host name \"" + host +
                           "\" exceed " + std::to_string(size) + " bytes.  Using bogus string \"<credutl authunix "
                           "machname too long>\"."),
            std::string::npos)
      << last_err_;
}

// The domain is taken from the user SID in the token. When that line does not parse, the
// domain.conf written in SetUp is not enough to name it.
TEST_F(CredutlClientTest, TheDomainIsUnknownWithoutAToken) {
  host().write_file("security/token", "user not-a-sid\n");
  std::string out = run([](std::string &out) { out += credutl_get_domain(); });
  EXPECT_EQ(out, "<unknown>");
}

}  // namespace
