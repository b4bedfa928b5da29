/*
 * Checks how a host answers questions about its own domain, trusted domains, controllers and
 * numeric ids, using a fixture host described by plain configuration files. A test writes those
 * files, lets run() put the questions in a child process, and compares the text the child printed
 * with an expected transcript. Since answers stick to a process, a changed configuration is seen
 * only by the next run(). Files in the host directory and the shared tables outlive a child, so
 * the order of runs inside a test matters. Lines starting with "fail =" in domain.conf inject
 * errors into chosen calls.
 */
#include "nt/ntutilx.h"

#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>

#include "host/host.h"
#include "host/host_sec.h"
#include "alloc_fault.h"
#include "host_fixture.h"
#include "nt/ntphash.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"
#include "nt/ntutil.h"
#include "win32_expect.h"

namespace {
namespace ntutilx_test {

// Answers about this host are kept per process: every case asks in a child of its own and
// prints what it saw.
class NtUtilXTest : public qltest::HostTest {
 protected:
  // Pins the computer name and machine id, because the transcripts spell out WS1 as the name of
  // the account domain. The base SetUp runs first so that host() is ready to take settings.
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().set_setting("computer.name", "WS1");
    host().set_setting("machine.id", "0123456789abcdef0123456789abcdef");
  }
  // Makes the host a member of CORP. The three trusts differ on purpose: EAST has an offset and a
  // controller, WEST has no offset, NORTH has an offset but no controller unless extra adds one.
  // Text in extra goes after the standard lines, which is how tests add faults or a batch size.
  void domain(const std::string &extra = {}) {
    host().write_file("domain.conf",
                      "domain = CORP S-1-5-21-10-20-30\n"
                      "dc = DC1\n"
                      "ds = 1\n"
                      "guid = 6b29fc40-ca47-1067-b31d-00dd010662da\n"
                      "trust = EAST S-1-5-21-1-1-1 0x200000\n"
                      "trust = WEST S-1-5-21-2-2-2 none\n"
                      "trust = NORTH S-1-5-21-3-3-3 0x300000\n"
                      "trust.dc = EAST EDC1\n"
                      "host = WS7 CORP\n"
                      "host = LONER -\n"
                      "user = alice | 1104 | Alice | \\\\srv\\alice | 513 | devs\n" +
                          extra);
  }
  // The body runs in the child, so whatever it writes to captured variables is lost to the parent;
  // only the text in its out parameter comes back, by way of stdout. A child that crashes or exits
  // with another status fails the test and shows its stderr.
  std::string run(const std::function<void(std::string &)> &body) {
    qltest::ChildResult r = qltest::run_child([&] {
      std::string out;
      body(out);
      std::fputs(out.c_str(), stdout);
      std::fflush(stdout);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    return r.out;
  }
  std::string trace_log() {
    std::string log = qltest::read_file(host().path() + "/debug.log");
    return log;
  }
};

// No parse result is checked here, so callers must pass well-formed SID text.
nt_sid_t sid_of(const char *text) {
  nt_sid_t sid{};
  host_sid_from_text(text, &sid);
  return sid;
}

// Gives a missing SID and one that cannot be formatted different words, so a transcript shows
// which of the two happened.
std::string str(const nt_sid_t *sid) {
  if (!sid) return "null";
  char buf[184];
  const char *t = ntx_sid_to_str(sid, buf, sizeof buf);
  return t ? t : "bad";
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

std::string wide(const char16_t *w) { return w ? host_utf8(w) : "null"; }

// "<code> <controller>" of one ntx_get_any_dc_w, the code taken before the controller is read.
std::string dc_text(int32_t code, char16_t *const *dc) {
  // The caller passes the call and &dc as arguments of one expression, whose evaluation order C++
  // leaves open. Taking the address is harmless in either order, and *dc is read only here, after
  // the call has finished. Passing dc by value could print the pointer from before the call.
  return std::to_string(code) + " " + wide(*dc) + "\n";
}

// No domain.conf is written, which makes this a workgroup host.
TEST_F(NtUtilXTest, WorkgroupHostAnswersWithItsOwnDomainsOnly) {
  std::string out = run([](std::string &out) {
    char name[64] = "";
    char16_t wname[64] = {};
    out += std::to_string(ntx_is_domain_member()) + " " + str(ntx_primary_domain_sid()) + " " +
           str(ntx_builtin_domain_sid()) + "\n";
    nt_sid_t machine{};
    host_machine_sid(&machine);
    // Prints three digits. The expected "100" means that only the machine SID is the account
    // domain; BUILTIN and a null pointer are both answered with 0.
    out += std::to_string(ntx_is_account_domain_sid(&machine)) +
           std::to_string(ntx_is_account_domain_sid(ntx_builtin_domain_sid())) +
           std::to_string(ntx_is_account_domain_sid(nullptr)) + "\n";
    out += std::to_string(ntx_what_domain(name, sizeof name)) + " " + name + "\n";
    // A negative size is refused with 0, so the name is left out of the transcript here.
    out += std::to_string(ntx_what_domain(name, -1)) + "\n";
    out += std::to_string(ntx_account_domain_name(name, sizeof name)) + " " + name + "\n";
    int got = ntx_primary_domain_name_w(wname, 64);
    out += std::to_string(got) + " " + wide(wname) + "\n";
    out += std::string(ntx_get_tpo_db_from_lsa() ? "list" : "no list") + "\n";
    char16_t *dc = nullptr;
    got = ntx_get_any_dc_w(nullptr, &dc);
    out += std::to_string(got) + " " + wide(dc) + "\n";
    // The buffer starts with a character so that the expected "[]" proves it was emptied although
    // no controller exists.
    wname[0] = u'x';
    got = ntx_get_dc_name(wname, 64);
    out += std::to_string(got) + " [" + wide(wname) + "]\n";
    out += std::to_string(nt_is_in_active_directory()) + "\n";
    // The 7 is a value the call does not return, so the second 0 in "00" shows that asked was
    // really written.
    int asked = 7;
    got = ntx_in_my_domain("WS7", &asked);
    out += std::to_string(got) + std::to_string(asked) + "\n";
    // Only BUILTIN and the host's own accounts have domains with offsets.
    uint32_t offset = 0;
    got = ntx_get_domain_sid_type(&machine, &offset);
    out += std::to_string(got) + " " + hex(offset) + "\n";
    // This is the SID that domain() gives to CORP. Without membership it is a stranger: kind 0,
    // and the offset keeps its preset 0.
    nt_sid_t other = sid_of("S-1-5-21-10-20-30");
    offset = 0;
    got = ntx_get_domain_sid_type(&other, &offset);
    out += std::to_string(got) + " " + hex(offset) + "\n";
  });
  EXPECT_EQ(out,
            "0 null S-1-5-32\n"
            "100\n"
            "1 WORKGROUP\n"
            "0\n"
            "1 WS1\n"
            "1 WORKGROUP\n"
            "no list\n"
            "2320 null\n"
            "1 []\n"
            "0\n"
            "00\n"
            "3 0x30000\n"
            "0 0x0\n");
}

// The kind and offset of each domain SID, without and with LargeRIDs: only the primary and the
// trusted domains' offsets move; BUILTIN and the account domain keep 0x20000 and 0x30000.
TEST_F(NtUtilXTest, DomainKindsAndOffsetsFollowTheKindTable) {
  domain();
  struct Case {
    const char *sid;  // "machine" for this host's account domain
    int kind;
    uint32_t offset, offset_large;  // 0 for "untouched"
    const char *name;
  };
  // With LargeRIDs the movable offsets are shifted left by 4 bits: CORP goes from 0x100000 to
  // 0x1000000 and EAST from 0x200000 to 0x2000000. The last two rows are well-known SIDs that
  // belong to no domain in the table.
  static const Case kCases[] = {
      {"S-1-5-32", NTX_DOMAIN_BUILTIN, 0x20000, 0x20000, "BUILTIN"},
      {"machine", NTX_DOMAIN_ACCOUNT, 0x30000, 0x30000, "WS1"},
      {"S-1-5-21-10-20-30", NTX_DOMAIN_PRIMARY, 0x100000, 0x1000000, "CORP"},
      {"S-1-5-21-1-1-1", NTX_DOMAIN_TRUSTED, 0x200000, 0x2000000, "EAST"},
      {"S-1-5-21-3-3-3", NTX_DOMAIN_TRUSTED, 0x300000, 0x3000000, "NORTH"},
      {"S-1-5-21-2-2-2", NTX_DOMAIN_TRUSTED_NO_OFFSET, 0, 0, "WEST"},
      {"S-1-5-21-9-9-9", NTX_DOMAIN_UNKNOWN, 0, 0, nullptr},
      {"S-1-1-0", NTX_DOMAIN_UNKNOWN, 0, 0, nullptr},
      {"S-1-5-18", NTX_DOMAIN_UNKNOWN, 0, 0, nullptr},
  };
  for (int large : {0, 1}) {
    SCOPED_TRACE(large ? "LargeRIDs 1" : "LargeRIDs 0");
    std::string expected;
    for (const Case &c : kCases) {
      uint32_t off = large ? c.offset_large : c.offset;
      expected += std::string(c.sid) + " " + std::to_string(c.kind) + " " + hex(off) + "\n";
    }
    std::string out = run([&](std::string &out) {
      uint32_t v = uint32_t(large);
      // Set before the first question and also when it is 0, so that each pass states its own mode
      // and no earlier setting can decide the result.
      ntregy_set_param(NTREGY_PARAM_LARGE_RIDS, &v, nullptr);
      for (const Case &c : kCases) {
        // The account domain's SID is asked for in the child rather than written in the table; the
        // word "machine" is printed back in its place so that both transcripts match.
        nt_sid_t sid = std::string(c.sid) == "machine" ? *ntx_account_domain_sid() : sid_of(c.sid);
        // Preset to 0 so that kinds which leave the offset untouched print 0x0, as the table says.
        uint32_t offset = 0;
        int kind = ntx_get_domain_sid_type(&sid, &offset);
        out += std::string(c.sid) + " " + std::to_string(kind) + " " + hex(offset) + "\n";
      }
    });
    EXPECT_EQ(out, expected);

    // The table-less offset of each domain, and the name it points to.
    expected.clear();
    for (const Case &c : kCases) {
      uint32_t off = large ? c.offset_large : c.offset;
      // Here a trusted domain without an offset yields the no-offset value, and that value is
      // shifted too: 0xffff would become 0xffff0 with LargeRIDs. An unknown domain differs from it
      // by giving 0 and no name.
      if (c.kind == NTX_DOMAIN_TRUSTED_NO_OFFSET) off = NTX_NO_POSIX_OFFSET << (large ? 4 : 0);
      expected += hex(off) + " " + (c.name ? c.name : "null") + "\n";
    }
    out = run([&](std::string &out) {
      uint32_t v = uint32_t(large);
      ntregy_set_param(NTREGY_PARAM_LARGE_RIDS, &v, nullptr);
      for (const Case &c : kCases) {
        nt_sid_t sid = std::string(c.sid) == "machine" ? *ntx_account_domain_sid() : sid_of(c.sid);
        // Starts as "junk" so that the expected "null" for unknown SIDs proves the name was reset.
        const char *name = "junk";
        uint32_t off = ntx_domain_sid_to_tpo(&sid, &name);
        out += hex(off) + " " + (name ? name : "null") + "\n";
      }
    });
    EXPECT_EQ(out, expected);
  }
}

TEST_F(NtUtilXTest, TrustedDomainsAreReadInBatches) {
  // One trust for each enumeration call, so the three trusts are complete only if reading goes on
  // until the last batch.
  domain("trust.batch = 1\n");
  std::string out = run([](std::string &out) {
    ntx_tpo_db_t *db = ntx_get_tpo_db_from_lsa();
    if (!db) return;
    out += std::to_string(db->count) + "/" + std::to_string(db->capacity) + "\n";
    for (int i = 0; i < db->count; i++)
      out += std::string(db->entries[i].name) + " " + str(db->entries[i].sid) + " " +
             hex(db->entries[i].offset) + "\n";
    // The same pointer on a second call shows that the list is built once for the process and not
    // handed over to the caller.
    out += ntx_get_tpo_db_from_lsa() == db ? "kept\n" : "rebuilt\n";
  });
  EXPECT_EQ(out,
            "3/10\n"
            "EAST S-1-5-21-1-1-1 0x200000\n"
            "WEST S-1-5-21-2-2-2 0xffff\n"
            "NORTH S-1-5-21-3-3-3 0x300000\n"
            "kept\n");
  // Having more batches to fetch is a normal state and must not be logged as a failed call.
  EXPECT_EQ(trace_log().find("NTX_TRACE"), std::string::npos);

  // The list's slots double when full.
  std::string many = "domain = CORP S-1-5-21-10-20-30\ndc = DC1\ntrust.batch = 4\n";
  // Twelve trusts exceed the 10 slots seen above, so the capacity must grow to 20. With batches of
  // 4 the limit is crossed inside the third batch, which holds T8 to T11, and T11 lies in the
  // grown part.
  for (int i = 0; i < 12; i++)
    many += "trust = T" + std::to_string(i) + " S-1-5-21-7-7-" + std::to_string(i) + " " +
            hex(0x200000u + uint32_t(i) * 0x100000u) + "\n";
  host().write_file("domain.conf", many);
  out = run([](std::string &out) {
    ntx_tpo_db_t *db = ntx_get_tpo_db_from_lsa();
    if (db)
      out += std::to_string(db->count) + "/" + std::to_string(db->capacity) + " " +
             db->entries[11].name + "\n";
  });
  EXPECT_EQ(out, "12/20 T11\n");
}

TEST_F(NtUtilXTest, LocatorErrorsDecideWhereTheTrustsComeFrom) {
  struct Case {
    const char *name;
    const char *faults;
    const char *result;  // "3" for the whole list, "null" for none
    bool traced;
  };
  // Each row adds its faults to the standard domain. Code 50 moves on to the older call, 1355 to
  // the local policy, and 2320 means there is nothing to list, which is a quiet null. Other
  // failures also give null but leave a trace line.
  static const Case kCases[] = {
      // The older call finds the controller.
      {"not supported", "fail = dsgetdc . 50\n", "3", false},
      // The controller's policy would refuse: only the local policy can have answered.
      {"no such domain", "fail = dsgetdc . 1355\nfail = lsa_open DC1 5\n", "3", false},
      {"not in a domain", "fail = dsgetdc . 2320\n", "null", false},
      {"older call not in a domain", "fail = dsgetdc . 50\nfail = getanydc . 2320\n", "null",
       false},
      {"server unavailable", "fail = dsgetdc . 1722\n", "null", true},
      // An anonymous session opens the controller's policy.
      {"anonymous retry", "fail = lsa_open DC1 1722 noipc\n", "3", false},
      {"policy refused", "fail = lsa_open DC1 5\n", "null", true},
      {"enumeration refused", "fail = lsa_enum DC1 5\n", "null", true},
  };
  // The rows share one host directory, so domain.ipc collects the sessions of them all. Two pairs
  // are expected, from "anonymous retry" and "policy refused". The row "no such domain" would add
  // a third if it turned to DC1 at all.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    domain(c.faults);
    // Emptied for each row, since a trace line left by an earlier one would be taken for this
    // row's.
    qltest::write_file(host().path() + "/debug.log", "");
    std::string out = run([](std::string &out) {
      ntx_tpo_db_t *db = ntx_get_tpo_db_from_lsa();
      out += db ? std::to_string(db->count) : "null";
    });
    EXPECT_EQ(out, c.result);
    EXPECT_EQ(trace_log().find("NTX_TRACE: Call to ") != std::string::npos, c.traced)
        << trace_log();
  }
  // The anonymous session is tried on a refusal and always cancelled, whether it helped or not.
  EXPECT_EQ(qltest::read_file(host().path() + "/domain.ipc"),
            "connect \\\\DC1\\IPC$\ncancel \\\\DC1\\IPC$\n"
            "connect \\\\DC1\\IPC$\ncancel \\\\DC1\\IPC$\n");
}

// Running out of memory anywhere while the list is read discards it: no list is better than one
// that gives a trusted domain the wrong offset for the rest of the process.
TEST_F(NtUtilXTest, TrustedDomainListOutOfMemoryGivesNoList) {
  // Single-entry batches and a controller that opens only over an anonymous session make the read
  // take its longer paths, so allocation failures can strike in the retry and between batches.
  domain("trust.batch = 1\nfail = lsa_open DC1 1722 noipc\n");
  std::string out = run([](std::string &out) {
    // The answers about this host are kept once read: read them with memory first.
    ntx_is_domain_member();
    ntx_account_domain_sid();
    int whole_or_none = 1;
    // The callback clears the flag if it is handed a list, so the leading 1 in the result means
    // that no call short of memory gave even a partial one.
    qltest::fail_each_allocation([] { return ntx_get_tpo_db_from_lsa(); },
                                 [&](ntx_tpo_db_t *db) {
                                   if (db) whole_or_none = 0;
                                 });
    // With memory back, the list must be complete: a failed attempt is not kept as the answer of
    // the process. Entries 1 and 2 are WEST and NORTH, so the offsets read 0xffff and 0x300000.
    ntx_tpo_db_t *db = ntx_get_tpo_db_from_lsa();
    out += std::to_string(whole_or_none) + " " + (db ? std::to_string(db->count) : "null") + " " +
           (db && db->count == 3 ? hex(db->entries[1].offset) + hex(db->entries[2].offset) : "");
  });
  EXPECT_EQ(out, "1 3 0xffff0x300000");
  // 0xc0000017 is the NT status for no memory, so the shortage is logged as the reason.
  EXPECT_NE(trace_log().find("failed with status=0xc0000017\n"), std::string::npos);
}

TEST_F(NtUtilXTest, TraceLineNamesTheCallAndStatus) {
  domain("fail = dsgetdc . 1722\n");
  run([](std::string &) { ntx_get_tpo_db_from_lsa(); });
  std::string log = trace_log();
  // The match starts after the text in front of the closing bracket and ends at the backslash
  // behind the file name, so neither the line's prefix nor the source position is pinned.
  EXPECT_NE(log.find(") NTX_TRACE: Call to DsGetDcName() at ntutilx.cpp\\"), std::string::npos)
      << log;
  // The status is logged in hex: the injected 1722 is 0x6ba.
  EXPECT_NE(log.find(" failed with status=0x6ba\n"), std::string::npos) << log;
}

TEST_F(NtUtilXTest, DomainControllersAndDirectoryService) {
  domain("trust.dc = NORTH NDC1\n");
  std::string out = run([](std::string &out) {
    char16_t *dc = nullptr;
    out += dc_text(ntx_get_any_dc_w(nullptr, &dc), &dc);
    // The caller owns the returned name and releases it with std::free before the pointer is used
    // for the next answer.
    std::free(dc);
    // Asked in lower case, yet EAST's own controller EDC1 is found: domain names are matched
    // without regard to case.
    out += dc_text(ntx_get_any_dc_w(u"east", &dc), &dc);
    std::free(dc);
    // No controller anywhere: the own controller's answer is passed on.
    out += dc_text(ntx_get_any_dc_w(u"WEST", &dc), &dc);
    char16_t wbuf[32];
    int got = ntx_get_dc_name(wbuf, 32);
    out += std::to_string(got) + " " + wide(wbuf) + "\n";
    // Three characters cannot hold "\\DC1" with its terminator, and the call answers 0.
    out += std::to_string(ntx_get_dc_name(wbuf, 3)) + "\n";
    out += std::to_string(nt_is_in_active_directory()) + "\n";
  });
  EXPECT_EQ(out,
            "0 \\\\DC1\n"
            "0 \\\\EDC1\n"
            "2453 null\n"
            "1 \\\\DC1\n"
            "0\n"
            "1\n");

  // A locator that finds nothing: the own domain has no controller, another domain's comes
  // from the own controller, over an anonymous session when it refuses at first.
  domain("trust.dc = NORTH NDC1\nfail = dsgetdc . 1355\nfail = getanydc DC1 5 noipc\n");
  out = run([](std::string &out) {
    char16_t *dc = nullptr;
    // An empty name and the own name in other letter case both mean the own domain. The result is
    // code 0 with a null name, so callers must test the pointer as well as the code.
    out += dc_text(ntx_get_any_dc_w(u"", &dc), &dc);
    out += dc_text(ntx_get_any_dc_w(u"Corp", &dc), &dc);
    out += dc_text(ntx_get_any_dc_w(u"NORTH", &dc), &dc);
    std::free(dc);
  });
  EXPECT_EQ(out, "0 null\n0 null\n0 \\\\NDC1\n");
  EXPECT_EQ(qltest::read_file(host().path() + "/domain.ipc"),
            "connect \\\\DC1\\IPC$\ncancel \\\\DC1\\IPC$\n");

  // A directory service needs the flag and a domain GUID.
  host().write_file("domain.conf", "domain = CORP S-1-5-21-10-20-30\ndc = DC1\nds = 1\n");
  // The flag is still set but the guid line is gone, and that alone turns the answer to 0.
  EXPECT_EQ(run([](std::string &out) { out += std::to_string(nt_is_in_active_directory()); }),
            "0");
}

TEST_F(NtUtilXTest, OtherHostsAreInMyDomainWhenTheirPolicySaysSo) {
  // WS7 refuses its policy until an anonymous session exists, so its "11" depends on the retry.
  domain("fail = lsa_open WS7 1722 noipc\n");
  std::string out = run([](std::string &out) {
    for (const char *h : {"WS7", "DC1", "LONER", "EDC1", "NOBODY"}) {
      int asked = 7;
      // The second digit tells whether the host could be asked. LONER, in no domain, and EDC1, of
      // another domain, give "01", a real no; NOBODY gives "00", where the no only means that
      // nothing was learned.
      int in = ntx_in_my_domain(h, &asked);
      out += std::string(h) + " " + std::to_string(in) + std::to_string(asked) + "\n";
    }
  });
  EXPECT_EQ(out, "WS7 11\nDC1 11\nLONER 01\nEDC1 01\nNOBODY 00\n");
}

TEST_F(NtUtilXTest, SidsSplitAndNameTheirDomain) {
  domain();
  std::string out = run([](std::string &out) {
    nt_sid_t alice = sid_of("S-1-5-21-10-20-30-1104");
    nt_sid_t *domain = nullptr;
    // Splitting cuts off the last part of the SID, here 1104, and leaves the domain's SID in
    // memory that the caller frees.
    int got = ntx_split_sid(&alice, &domain);
    out += std::to_string(got) + " " + str(domain) + "\n";
    std::free(domain);
    nt_sid_t one = sid_of("S-1-5-32");
    // Points at a valid SID beforehand so that "null" proves the output is cleared on failure.
    // S-1-5-32 has a single sub-authority, so nothing would be left as a domain.
    domain = &one;
    got = ntx_split_sid(&one, &domain);
    out += std::to_string(got) + " " + str(domain) + "\n";
    // The text needs 22 characters and a terminator. A buffer that is too small gives null instead
    // of a shortened SID.
    char small[10];
    out += std::string(ntx_sid_to_str(&alice, small, sizeof small) ? "text" : "null") + "\n";
    // The first three resolve through the primary, the built-in and a trusted domain. The last two
    // give null for different reasons: one domain is unknown, and the other SID cannot be split.
    for (const char *s : {"S-1-5-21-10-20-30-1104", "S-1-5-32-544", "S-1-5-21-1-1-1-7",
                          "S-1-5-21-9-9-9-1", "S-1-5-32"}) {
      nt_sid_t sid = sid_of(s);
      const char *name = ntx_account_sid_domain_name(&sid);
      out += std::string(name ? name : "null") + "\n";
    }
  });
  EXPECT_EQ(out,
            "0 S-1-5-21-10-20-30\n"
            "-1 null\n"
            "null\n"
            "CORP\nBUILTIN\nEAST\nnull\nnull\n");
}

TEST_F(NtUtilXTest, TerminalServerModeIsForcedOrRead) {
  struct Case {
    const char *name;
    const char *forced;     // ORVEX_FORCE_WTS, nullptr unset
    bool server;            // host.conf terminal.server
    int compat;             // TSAppCompat, -1 unset
    int result, admin;
  };
  // A non-empty forced value overrides the host: "x" gives 0 even on a terminal server, and "USER"
  // shows that case does not matter. An empty value counts as unset. When the mode is read, only a
  // TSAppCompat of 0 reports admin; 1 or a missing value gives a server without it.
  static const Case kCases[] = {
      {"forced admin", "admin", false, -1, 1, 1},
      {"forced user", "USER", false, -1, 1, 0},
      {"forced other", "x", true, 0, 0, 0},
      {"empty is not forced", "", true, 0, 1, 1},
      {"application mode", nullptr, true, 1, 1, 0},
      {"no compat value", nullptr, true, -1, 1, 0},
      {"not a terminal server", nullptr, false, 0, 0, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    qltest::HostRoot root;  // fresh settings and registry for each row
    root.set_setting("terminal.server", c.server ? "1" : "0");
    std::string out = run([&](std::string &out) {
      // The environment is changed in the child only, so no row affects the next. The variable is
      // removed explicitly because the child may inherit one from whoever started the tests.
      if (c.forced)
        setenv("ORVEX_FORCE_WTS", c.forced, 1);
      else
        unsetenv("ORVEX_FORCE_WTS");
      if (c.compat >= 0) {
        uint32_t v = uint32_t(c.compat);
        ntregy_create_value(NT_HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Control\\Terminal Server", "TSAppCompat",
                            &v, sizeof v, NT_REG_DWORD, nullptr);
      }
      // Preset to 7 so that every row, also those with result 0, proves that admin is written.
      int admin = 7;
      int r = ntx_terminal_server_mode(&admin);
      out += std::to_string(r) + std::to_string(admin);
    });
    EXPECT_EQ(out, std::to_string(c.result) + std::to_string(c.admin));
  }
}

TEST_F(NtUtilXTest, ServiceLogonRightIsGrantedToTheLookedUpAccount) {
  domain();
  std::string out = run([](std::string &out) {
    // The four calls end differently: success, 1332 for a name that maps to no account, 8 for a
    // name that is not valid UTF-8, and 1722 for a server that does not answer. Only the first may
    // leave a line in domain.rights, where "." stands for this host and 1104 is alice's id from
    // domain().
    out += std::to_string(ntx_grant_logon_svc(nullptr, "CORP\\alice")) + "\n";
    out += std::to_string(ntx_grant_logon_svc("", "no-such-account-x")) + "\n";
    out += std::to_string(ntx_grant_logon_svc(nullptr, "bad\xff")) + "\n";
    out += std::to_string(ntx_grant_logon_svc("NOBODY", "alice")) + "\n";
  });
  EXPECT_EQ(out, "0\n1332\n8\n1722\n");
  EXPECT_EQ(qltest::read_file(host().path() + "/domain.rights"),
            ". S-1-5-21-10-20-30-1104 SeServiceLogonRight\n");

  // An account of this host is granted the right under this host's account domain.
  host().write_file("etc/passwd", "svcuser:x:4321:4321::/home/svcuser:/bin/sh\n");
  out = run([](std::string &out) {
    out += std::to_string(ntx_grant_logon_svc(nullptr, ".\\svcuser")) + "\n";
    nt_sid_t sid{};
    char domain[64];
    uint32_t sid_size = sizeof sid, domain_size = sizeof domain, use = 0;
    // The expected SID is looked up in the same child, which spares the test from spelling out how
    // a local account's SID is formed.
    host_lookup_account_name(nullptr, ".\\svcuser", &sid, &sid_size, domain, &domain_size, &use);
    // sid_size has served its purpose and is reused as the offset output. Only the kind is
    // printed, and 3 is the account domain.
    out += std::to_string(ntx_get_domain_sid_type(ntx_account_domain_sid(), &sid_size)) + " " +
           str(&sid) + "\n";
  });
  // The output is "0", a newline, "3 ", the SID and a newline. Searching from index 2 skips the
  // first newline, so nl marks the end of the SID, which begins at index 4.
  std::string::size_type nl = out.find('\n', 2);
  ASSERT_EQ(out.substr(0, 4), "0\n3 ");
  std::string sid_text = out.substr(4, nl - 4);
  // Grants are appended, so alice's line from the first run is still in front.
  EXPECT_EQ(qltest::read_file(host().path() + "/domain.rights"),
            ". S-1-5-21-10-20-30-1104 SeServiceLogonRight\n. " + sid_text +
                " SeServiceLogonRight\n");
}


// --- The host-wide tables and numeric ids ---

// The tables live in the global shared-memory area, whose backing file lies in the host-data
// directory's var\cache.
class NtUtilXTablesTest : public NtUtilXTest {
 protected:
  // Points the host-data parameter at a directory and creates the cache path under it, where C: is
  // drive_c in the host directory. It must run before the first child that is to use the tables;
  // without it the questions are answered with no tables at all.
  void with_area() {
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qlhost", nullptr), 0u);
    std::string cache = host().path() + "/drive_c/qlhost/var/cache";
    ASSERT_EQ(std::system(("mkdir -p '" + cache + "'").c_str()), 0);
  }
  // ntx_dump_cache prints to stdout itself, so out stays empty and the captured text is just the
  // dump. The flushes keep buffered text from mixing with it.
  std::string dump() {
    return run([](std::string &out) {
      std::fflush(stdout);
      ntx_dump_cache();
      std::fflush(stdout);
      (void)out;
    });
  }
};

std::string sid_text_of(int32_t id) {
  // Starts as a non-null dummy. A call that fails has to replace it with null, or the text gets "
  // (leaked)" added and no longer equals "none".
  nt_sid_t *sid = reinterpret_cast<nt_sid_t *>(1);
  int got = ntx_uid_to_sid(id, &sid);
  std::string text = got == 0 ? str(sid) : "none";
  if (got != 0 && sid) text += " (leaked)";
  std::free(sid);
  return text;
}

// The id rule in both directions, with and without LargeRIDs, with the tables and without them:
// only the primary and the trusted domains' ranges move with the shift.
TEST_F(NtUtilXTablesTest, IdsCombineTheDomainOffsetAndTheRelativeId) {
  domain();
  struct Case {
    const char *sid;  // "machine-<rid>" for an account of this host
    int32_t id, id_large;  // -1: no id
  };
  // An id is the offset plus the relative id: 1000 is 0x3E8, so CORP gives 0x1003E8. Relative ids
  // of primary and trusted domains have 20 bits, or 24 with LargeRIDs: 1048576 is 0x100000, too
  // big for the first but 0x1100000 in the second, while 16777216 fits neither. BUILTIN and the
  // account domain stop at 65535 in both modes.
  static const Case kCases[] = {
      {"S-1-5-21-10-20-30-1000", 0x1003E8, 0x10003E8},
      {"S-1-5-21-10-20-30-1048575", 0x1FFFFF, 0x10FFFFF},
      {"S-1-5-21-10-20-30-1048576", -1, 0x1100000},
      {"S-1-5-21-10-20-30-16777216", -1, -1},
      {"S-1-5-21-1-1-1-5", 0x200005, 0x2000005},
      {"S-1-5-21-3-3-3-70000", 0x311170, 0x3011170},
      {"S-1-5-21-2-2-2-5", -1, -1},   // trusted, without an offset
      {"S-1-5-21-9-9-9-5", -1, -1},   // a domain the host does not know
      {"S-1-5-32-544", 0x20220, 0x20220},
      {"S-1-5-32-65536", -1, -1},
      {"machine-1000", 0x303E8, 0x303E8},
      {"machine-65536", -1, -1},
      {"S-1-5-18", -1, -1},
      {"S-1-1-0", -1, -1},
  };
  for (bool tables : {false, true}) {
    // The pass without tables has to come first, as the area stays configured once it is set. In
    // the second pass both LargeRIDs modes meet the same tables, so these must hold unshifted
    // offsets and the shift has to be applied on lookup.
    if (tables) with_area();
    for (int large : {0, 1}) {
      SCOPED_TRACE(std::string(tables ? "tables" : "no tables") + (large ? ", LargeRIDs" : ""));
      std::string expected, out;
      for (const Case &c : kCases) {
        int32_t id = large ? c.id_large : c.id;
        expected += std::string(c.sid) + " " + hex(uint32_t(id)) + " " +
                    (id == -1 ? "-" : c.sid) + "\n";
      }
      out = run([&](std::string &out) {
        uint32_t v = uint32_t(large);
        ntregy_set_param(NTREGY_PARAM_LARGE_RIDS, &v, nullptr);
        std::string machine = str(ntx_account_domain_sid());
        for (const Case &c : kCases) {
          std::string text = c.sid;
          // Drops the 7 letters of "machine" and keeps the hyphen, so "machine-1000" becomes the
          // host's SID followed by "-1000".
          if (text.rfind("machine-", 0) == 0) text = machine + text.substr(7);
          nt_sid_t sid = sid_of(text.c_str());
          int32_t id = ntx_sid_to_uid(&sid);
          std::string back = id == -1 ? "-" : sid_text_of(id);
          // Only an exact round trip is turned back into the table's spelling; a different SID
          // stays as it is and fails the comparison.
          if (back == text) back = c.sid;
          out += std::string(c.sid) + " " + hex(uint32_t(id)) + " " + back + "\n";
        }
      });
      EXPECT_EQ(out, expected);
    }
  }
}

TEST_F(NtUtilXTablesTest, IdsOutsideEveryRangeHaveNoSid) {
  domain();
  with_area();
  for (int large : {0, 1}) {
    std::string out = run([&](std::string &out) {
      uint32_t v = uint32_t(large);
      ntregy_set_param(NTREGY_PARAM_LARGE_RIDS, &v, nullptr);
      // 0x1FFFF lies just below the BUILTIN range and 0x40000 just past the account range, which
      // ends at 0x3FFFF. The others are further outside, and -1 is the value that stands for no
      // id.
      for (int32_t id : {0x10000, 0x50000, -1, 0x1FFFF, 0x40000, 0x0})
        out += sid_text_of(id) + "\n";
      // A trusted offset that no domain has.
      out += sid_text_of(int32_t(0x900005u << (large ? 4 : 0))) + "\n";
    });
    EXPECT_EQ(out, "none\nnone\nnone\nnone\nnone\nnone\nnone\n") << large;
  }
}

// The first miss fills both tables for every process of the host; what they hold outlives the
// process and answers later ones even after the policy changed.
TEST_F(NtUtilXTablesTest, FirstMissFillsTheTablesForEveryProcess) {
  domain();
  with_area();
  // Dumping creates the tables when needed but does not fill them, so this is the state before the
  // first miss.
  EXPECT_EQ(dump(), "Sid->Tpo\n    Empty\n\nTpo->Sid\n    Empty\n\n");
  std::string out = run([](std::string &out) {
    const char *name = nullptr;
    // BUILTIN gets its offset and name here, yet it has no entry in the tables dumped below.
    uint32_t off = ntx_domain_sid_to_tpo(ntx_builtin_domain_sid(), &name);
    out += hex(off) + " " + (name ? name : "null") + "\n";
  });
  EXPECT_EQ(out, "0x20000 BUILTIN\n");
  std::string machine = run([](std::string &out) { out = str(ntx_account_domain_sid()); });
  // WEST is listed by SID only: without an offset of its own it has no key for the second table,
  // where 0xffff belongs to the marker. The marker pair comes last in both.
  EXPECT_EQ(dump(),
            "Sid->Tpo\n"
            "    S-1-5-21-10-20-30 -> CORP: 0x00100000\n"
            "    " + machine + " -> WS1: 0x00030000\n"
            "    S-1-5-21-1-1-1 -> EAST: 0x00200000\n"
            "    S-1-5-21-2-2-2 -> WEST: 0x0000ffff\n"
            "    S-1-5-21-3-3-3 -> NORTH: 0x00300000\n"
            "    S-1-0-0 -> Invalid: 0x0000ffff\n"
            "\n"
            "Tpo->Sid\n"
            "    0x00100000 -> CORP: S-1-5-21-10-20-30\n"
            "    0x00030000 -> WS1: " + machine + "\n"
            "    0x00200000 -> EAST: S-1-5-21-1-1-1\n"
            "    0x00300000 -> NORTH: S-1-5-21-3-3-3\n"
            "    0x0000ffff -> Invalid: S-1-0-0\n"
            "\n");

  // The policy no longer trusts EAST: the host-wide table still knows it.
  host().write_file("domain.conf",
                    "domain = CORP S-1-5-21-10-20-30\ndc = DC1\n"
                    "trust = NORTH S-1-5-21-3-3-3 0x300000\n");
  // This is a new process and the policy no longer names EAST, so all three answers, the account's
  // id included, can come only from the shared tables.
  out = run([](std::string &out) {
    const char *name = nullptr;
    nt_sid_t *sid = ntx_tpo_to_domain_sid(0x200000, &name);
    out += str(sid) + " " + (name ? name : "null") + "\n";
    nt_sid_t east = sid_of("S-1-5-21-1-1-1");
    uint32_t off = ntx_domain_sid_to_tpo(&east, &name);
    out += hex(off) + " " + (name ? name : "null") + "\n";
    nt_sid_t account = sid_of("S-1-5-21-1-1-1-5");
    out += hex(uint32_t(ntx_sid_to_uid(&account))) + "\n";
  });
  EXPECT_EQ(out, "S-1-5-21-1-1-1 EAST\n0x200000 EAST\n0x200005\n");
}

// Tables that hold only the marker pair are filled, as far as they go: a miss is absent for
// good and is not filled again; the offset still falls back to the policy's list.
TEST_F(NtUtilXTablesTest, MarkerPairAloneMeansAbsentForGood) {
  domain();
  with_area();
  // Builds both tables by hand. The GUIDs, sizes and names have to agree with those the tested
  // calls open, or the calls would not meet these entries.
  run([](std::string &) {
    static const nt_guid_t by_sid = {0x5941C680u, 0xA295, 0x11CF,
                                     {0x86, 0xFA, 0x00, 0xA0, 0x24, 0x1A, 0x3E, 0x7D}};
    static const nt_guid_t by_offset = {0x9566EEC0u, 0xA297, 0x11CF,
                                        {0x86, 0xFA, 0x00, 0xA0, 0x24, 0x1A, 0x3E, 0x7D}};
    phash_t *a = nullptr, *b = nullptr;
    ASSERT_TRUE(phash_create(&by_sid, 100, 68, 72, phash_sid_hash_fn, phash_sid_keycmp_fn,
                             "Sid->Tpo", PHASH_GLOBAL, &a));
    ASSERT_TRUE(phash_create(&by_offset, 100, 4, 136, phash_int_hash_fn, phash_int_keycmp_fn,
                             "Tpo->Sid", PHASH_GLOBAL, &b));
    unsigned char key[68] = {};
    // The null SID S-1-0-0 takes 12 bytes, 8 of header and 4 for its one sub-authority. The rest
    // of the 68-byte key stays zero, so the key has no undefined bytes.
    std::memcpy(key, &host_sid_null, 12);
    unsigned char data[136] = {};
    std::memcpy(data, "Invalid", 7);
    uint32_t marker = 0xFFFF;
    // A record begins with a 68-byte name field. The by-SID table puts the 4-byte offset behind
    // it, 72 bytes in all; the by-offset table puts a SID there, 136 in all. One buffer serves
    // both, so the SID is copied over the offset only after the first table has taken its record.
    std::memcpy(data + 68, &marker, 4);
    ASSERT_TRUE(phash_enter(a, key, data, 72));
    std::memcpy(data + 68, &host_sid_null, 12);
    ASSERT_TRUE(phash_enter(b, &marker, data, 136));
    phash_close(a);
    phash_close(b);
  });
  std::string before = dump();
  std::string out = run([](std::string &out) {
    const char *name = "junk";
    // Kept in a statement of its own so that name is read after the call has set it.
    std::string sid = str(ntx_tpo_to_domain_sid(0x200000, &name));
    out += sid + " " + (name ? name : "null") + "\n";
    nt_sid_t east = sid_of("S-1-5-21-1-1-1");
    uint32_t off = ntx_domain_sid_to_tpo(&east, &name);
    out += hex(off) + " " + (name ? name : "null") + "\n";
  });
  EXPECT_EQ(out, "null null\n0x200000 EAST\n");
  // Neither miss may add an entry: a table with the marker counts as filled.
  EXPECT_EQ(dump(), before);
  EXPECT_NE(before.find("S-1-0-0 -> Invalid: 0x0000ffff"), std::string::npos) << before;
}

// More domains than the tables hold: the marker is left out, so that the domains that did not
// fit are still found (through the policy) instead of being absent for good.
TEST_F(NtUtilXTablesTest, TablesTooSmallForEveryDomainCarryNoMarker) {
  std::string conf = "domain = CORP S-1-5-21-10-20-30\ndc = DC1\n";
  // With CORP and the account domain that makes 112 domains for tables of 100 entries.
  for (int i = 0; i < 110; i++)
    conf += "trust = T" + std::to_string(i) + " S-1-5-21-7-7-" + std::to_string(i) + " " +
            hex(0x200000u + uint32_t(i) * 0x100000u) + "\n";
  host().write_file("domain.conf", conf);
  with_area();
  std::string out = run([](std::string &out) {
    const char *name = nullptr;
    // T105 has the offset 0x200000 + 105 * 0x100000 = 0x6B00000. It comes after CORP, the account
    // domain and 105 other trusts, so it is beyond what fits.
    nt_sid_t *sid = ntx_tpo_to_domain_sid(0x200000u + 105 * 0x100000u, &name);
    out += str(sid) + " " + (name ? name : "null") + "\n";
  });
  EXPECT_EQ(out, "S-1-5-21-7-7-105 T105\n");
  EXPECT_EQ(dump().find("Invalid"), std::string::npos);
}

// Another user maps the global area read-only: tables that its owner made but never filled
// cannot be filled from there, and the answers come from the sources instead.
TEST_F(NtUtilXTablesTest, ReadOnlyAreaAnswersFromTheSources) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  domain();
  with_area();
  // Run as root, this dump creates the empty tables, which therefore belong to root when the other
  // user arrives.
  EXPECT_EQ(dump(), "Sid->Tpo\n    Empty\n\nTpo->Sid\n    Empty\n\n");
  // Lets the unprivileged user reach the files below the host directory.
  ASSERT_EQ(chmod(host().path().c_str(), 0755), 0);
  std::string out = run([](std::string &out) {
    // The group is changed first, because the right to change it is gone once the user id is given
    // up. If either step fails, the child prints nothing and the comparison fails.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return;
    nt_sid_t *sid = nullptr;
    int got = ntx_uid_to_sid(0x200005, &sid);
    out += std::to_string(got) + " " + str(sid) + "\n";
    std::free(sid);
    nt_sid_t account = sid_of("S-1-5-21-3-3-3-7");
    out += hex(uint32_t(ntx_sid_to_uid(&account))) + "\n";
  });
  EXPECT_EQ(out, "0 S-1-5-21-1-1-1-5\n0x300007\n");
  // The correct answers above left no trace in the tables, which shows that they were worked out
  // from the policy.
  EXPECT_EQ(dump(), "Sid->Tpo\n    Empty\n\nTpo->Sid\n    Empty\n\n");
}

// nt_init opens the account caches: the product group's SID, once resolved, is the host's.
TEST_F(NtUtilXTablesTest, ProductGroupSidIsSharedThroughTheGlobalTable) {
  with_area();
  // The group exists only while the first child runs. With the file emptied afterwards, the second
  // child cannot find it by lookup, and an equal SID must come from the shared table.
  host().write_file("etc/group", "quillon:x:72010:\n");
  std::string first = run([](std::string &out) {
    nt_init();
    out = str(nt_get_enum_sid(1));
  });
  ASSERT_NE(first, "null");
  host().write_file("etc/group", "");
  std::string later = run([](std::string &out) {
    nt_init();
    out = str(nt_get_enum_sid(1));
  });
  EXPECT_EQ(later, first);
  // Without the caches every process asks the account lookup itself.
  std::string without = run([](std::string &out) { out = str(nt_get_enum_sid(1)); });
  EXPECT_EQ(without, "null");
}

TEST_F(NtUtilXTest, PingAnswersForThisHostOnly) {
  // Echo sockets need a ping-socket group or the raw-socket capability.
  bool can = run([](std::string &out) {
               // Tries the datagram form first, which a ping-socket group permits, and then the
               // raw form, which needs the capability. Probing in a child lets the socket end with
               // that process.
               int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
               if (fd < 0) fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
               out = fd >= 0 ? "1" : "0";
             }) == "1";
  host().write_file("etc/hosts", "127.0.0.1 loopy # this host\n");
  std::string out = run([](std::string &out) {
    // LOOPY resolves although the hosts file has it in lower case and followed by a remark. The
    // invalid name and the empty one both give 0, making "11100".
    for (const char *h : {"127.0.0.1", "LOOPY", "::1", "no-such-host.invalid", ""})
      out += std::to_string(ntx_ping_host(h));
  });
  // Checked only after the calls were made, so a host without echo sockets still proves that they
  // return without crashing; only the answers are not compared.
  if (!can) GTEST_SKIP() << "no echo sockets for this process";
  EXPECT_EQ(out, "11100");
}

}  // namespace ntutilx_test
}  // namespace
