// Tests of the credential SIDs: their byte forms, texts and parser, table keys, the credential
// records and their group lists.  What depends on the platform bits or the trace switches
// (both read once per process) runs in child processes, which print what they found.
#include "ks/credutl.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "death.h"
#include "helper_host.h"
#include "host_fixture.h"
#include "ks/ntcreds.h"
#include "nt/ntaccount.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"

namespace {
namespace credutl_test {

class CredutlTest : public qltest::HostTest {};

// The record's length byte, type and identifier bytes: "18 3 01 02 ...".
std::string dump(const credutl_sid_t &sid) {
  // The length counts its own byte and the type byte, so a record of length 7 has 5 identifier
  // bytes. The second bound stops the loop at the end of the array should a length be too large.
  std::string out = std::to_string(sid.length) + " " + std::to_string(sid.type);
  for (int i = 0; i + 2 < sid.length && i < CREDUTL_SID_MAX_ID_BYTES; i++) {
    char hex[4];
    snprintf(hex, sizeof hex, " %02x", sid.id[i]);
    out += hex;
  }
  return out;
}

// True when the bytes behind the record's length are zero, as every record keeps them.
bool tail_is_zero(const credutl_sid_t &sid) {
  // The length is measured from the start of the record, so it is also the offset of the first
  // byte that has to be zero.
  const auto *bytes = reinterpret_cast<const uint8_t *>(&sid);
  for (size_t i = sid.length; i < sizeof sid; i++)
    if (bytes[i] != 0) return false;
  return true;
}

// Builds a credential SID from Windows text. The 0xAA fill makes any byte the conversion does not
// write visible to tail_is_zero and dump. If the text does not parse, the expectation fails and
// the filled record is returned as it is. A SID that is too long is not a failure here: it comes
// back as NOBODY.
credutl_sid_t nt_sid(const char *text) {
  nt_sid_t *windows_sid = nullptr;
  EXPECT_EQ(nt_str_to_sid(text, &windows_sid), 0) << text;
  credutl_sid_t sid;
  memset(&sid, 0xAA, sizeof sid);
  if (windows_sid) credutl_nt_sid_to_sid(windows_sid, &sid);
  // nt_str_to_sid hands over a heap SID, and the conversion has put its bytes into the record by
  // now, so it can be freed.
  free(windows_sid);
  return sid;
}

credutl_sid_t unix_gid(int32_t id) {
  credutl_sid_t sid;
  credutl_unix_gid_to_sid(id, &sid);
  return sid;
}

// The readable form. For Windows SIDs it depends on the platform bits, so a test that formats one
// does so in a child process.
std::string text(const credutl_sid_t &sid) {
  char buffer[CREDUTL_SID_STR_SIZE];
  return credutl_sid_to_str(&sid, buffer);
}

// The "SID:type.hex" form, which shows the exact bytes of a record and is the same on every
// platform. Comparisons of group lists rely on it for that reason.
std::string raw(const credutl_sid_t &sid) {
  char buffer[CREDUTL_SID_STR_SIZE];
  return credutl_sid_to_str_raw(&sid, buffer);
}

// Runs body in a forked child, which keeps the platform bits and trace switches it reads to
// itself, and gives what it printed.  The child sees the host's own platform (the NT family).
std::string in_child(const std::function<void()> &body) {
  // The child writes with printf and the parent compares the text. A failed EXPECT inside body is
  // not reported by the parent as such, so bodies print what they find instead of relying on gtest
  // checks.
  qltest::ChildResult r = qltest::run_child([&] {
    body();
    fflush(stdout);
    return 0;
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.err;
  return r.out;
}

// The texts of Windows accounts' credential SIDs.
void probe_nt_texts() {
  // The three parts are the readable text, the raw text of the same SID, and the readable text of
  // a SID that fills the record. Off the NT family the first two come out alike.
  printf("%s|%s|%s", text(nt_sid("S-1-5-32-544")).c_str(), raw(nt_sid("S-1-5-32-544")).c_str(),
         text(nt_sid("S-1-5-21-1-2-3-4-4294967295")).c_str());
}

// Parsing Windows texts, raw ones and malformed ones.
void probe_nt_parse() {
  // Prints "result bytes;" for each text, with "-" in place of the bytes when parsing fails, so a
  // rejected text cannot be mistaken for a NOBODY record, which prints as "2 0".
  for (const char *t : {"NT:S-1-5-32-544", "SID:3.01020000000000050000002000000220",
                        "NT:S-1-5-21-1-2-3-4-5-6-7", "NT:S-2-x", "NT:"}) {
    credutl_sid_t sid{};
    const int result = credutl_str_to_sid(t, &sid);
    printf("%d %s;", result, result == 0 ? dump(sid).c_str() : "-");
  }
}

// A Windows SID of seven sub-authorities, which does not fit.
void probe_too_long() { nt_sid("S-1-5-21-1-2-3-4-5-6-7"); }

// Ids and SIDs through the id helper, whose mapping server starts here: the user named by
// QL_CREDUTL_LOGIN in G0, pat and devs with Windows SIDs (raw off the NT family).
void probe_entries() {
  // All entries are added to the mapping server before helper.start, and the probe asks its
  // questions only once the start has succeeded.
  kstest::HelperHost helper;
  testbed::Credmap &s = helper.server;
  s.set_attributes(3);
  credutl_sid_t sid;
  credutl_str_to_sid("UNIX:GID-100", &sid);
  s.add_group({"staff", 100, sid});
  credutl_str_to_sid("UNIX:GID-2000", &sid);
  s.add_group({"G0", 2000, sid});
  s.add_group({"devs", 1200, nt_sid("S-1-5-21-10-20-30-1200")});
  credutl_sid_t user_sid, staff_sid;
  credutl_str_to_sid("UNIX:UID-1000", &user_sid);
  credutl_str_to_sid("UNIX:GID-100", &staff_sid);
  // Without the variable the first user gets an empty name; the test that runs this probe sets it
  // to the login name beforehand.
  const char *login = getenv("QL_CREDUTL_LOGIN");
  s.add_user({login ? login : "", 1000, user_sid, "staff", 100, staff_sid, "", "", {"G0"}});
  s.add_user({"pat", 1104, nt_sid("S-1-5-21-10-20-30-1104"), "staff", 100, staff_sid, "", "", {}});
  const char *root = getenv("QUILLON_HOST_ROOT");
  // A failed start prints a sentence that matches no expected text, so the parent's comparison
  // shows the cause.
  if (!root || !helper.start(root)) {
    printf("no id helper");
    return;
  }
  // Ids to SIDs: 1000 and 2000 are known and come back in UNIX form, while 4321 belongs to nobody
  // on the server and gives NOBODY.
  printf("%s %s %s;", text(*credutl_uid_to_sid(&sid, 1000)).c_str(),
         text(*credutl_gid_to_sid(&sid, 2000)).c_str(), text(*credutl_uid_to_sid(&sid, 4321)).c_str());
  credutl_sid_t user, group;
  credutl_unix_uid_to_sid(1000, &user);
  credutl_unix_gid_to_sid(2000, &group);
  credutl_sid_t nt_user = nt_sid("S-1-5-21-10-20-30-1104"), nt_group = nt_sid("S-1-5-21-10-20-30-1200");
  credutl_sid_t unknown = nt_sid("S-1-5-21-10-20-30-9999");
  // SIDs back to ids. The UNIX SIDs give 1000 and 2000, the Windows SIDs give the ids of their
  // entries, 1104 for pat and 1200 for devs, and the SID ending in 9999 has no entry and gives -2.
  printf("%d %d %d %d %d", credutl_sid_to_uid(&user), credutl_sid_to_gid(&group),
         credutl_sid_to_uid(&nt_user), credutl_sid_to_gid(&nt_group), credutl_sid_to_uid(&unknown));
}

// Ties a name that can travel in an environment variable to the function the new process is to
// run.
struct NamedProbe {
  const char *name;
  void (*body)();
};
const NamedProbe kProbes[] = {
    {"nt_texts", probe_nt_texts}, {"nt_parse", probe_nt_parse}, {"too_long", probe_too_long},
    {"entries", probe_entries}};

// A forked child inherits the platform bits and trace switches its parent read, so a forced
// platform or a trace setting is seen only by a fresh process of this program: with
// QL_CREDUTL_PROBE set it runs that probe before the tests and ends.
struct ProbeRunner {
  // Runs while static objects are being built, before main and so before gtest. In an ordinary run
  // the variable is not set and the constructor does nothing.
  ProbeRunner() {
    const char *name = getenv("QL_CREDUTL_PROBE");
    if (!name) return;
    for (const NamedProbe &p : kProbes) {
      if (strcmp(p.name, name) != 0) continue;
      p.body();
      // _exit does not flush stdio, so what the probe printed must be flushed first.
      fflush(stdout);
      _exit(0);
    }
    // A name that is in no table entry ends with status 2, which run_probe reports as a failure
    // instead of taking empty output for an answer.
    _exit(2);
  }
} probe_runner;

// What probe `name` prints (standard output, then standard error) under the platform
// `platform` ("win95", "win7", ...; nullptr: the host's own), in a new process.
std::string run_probe(const char *name, const char *platform) {
  // The settings are passed in the environment the new process inherits. They must be unset again
  // afterwards, or a later start of this program would run the probe in place of its own work.
  setenv("QL_CREDUTL_PROBE", name, 1);
  if (platform) setenv("ORVEX_FORCE_PLATFORM", platform, 1);
  qltest::ChildResult r = qltest::run_program({"/proc/self/exe"});
  unsetenv("QL_CREDUTL_PROBE");
  unsetenv("ORVEX_FORCE_PLATFORM");
  EXPECT_TRUE(r.exited && r.status == 0) << r.err;
  // Standard error is part of the result, so trace lines can be searched for, and a test that
  // compares the whole text also requires that nothing was written there.
  return r.out + r.err;
}

std::vector<std::string> groups_of(const credutl_sid_credentials_t &c) {
  std::vector<std::string> out;
  for (int i = 0; i < c.ngroups; i++) out.push_back(raw(c.groups[i]));
  return out;
}

// --- Byte forms ---

TEST_F(CredutlTest, WindowsSidsTakeTheNtFormOrNobodyWhenTooLong) {
  // A Windows SID takes 8 bytes and 4 for each sub-authority, and the record adds 2 for length and
  // type. S-1-5-32-544 has two, so 8 + 8 + 2 = 18, and 544 appears as 00 00 02 20. Six
  // sub-authorities give 34, the largest record; seven would need 36, so the result is NOBODY.
  struct Case {
    const char *windows;
    const char *bytes;
  };
  const Case cases[] = {
      {"S-1-5-32-544", "18 3 01 02 00 00 00 00 00 05 00 00 00 20 00 00 02 20"},
      {"S-1-0-0", "14 3 01 01 00 00 00 00 00 00 00 00 00 00"},
      // Six sub-authorities fill the record; the bytes of each are most significant first.
      {"S-1-5-21-1-2-3-4-4294967295",
       "34 3 01 06 00 00 00 00 00 05 00 00 00 15 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 "
       "04 ff ff ff ff"},
      {"S-1-5-21-1-2-3-4-5-6", "2 0"},
      {"S-1-5-21-1-2-3-4-5-6-7", "2 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.windows);
    // Outside the trace switches' first reading, which a child keeps to itself.
    std::string out = in_child([&] {
      credutl_sid_t sid = nt_sid(c.windows);
      printf("%s%s", dump(sid).c_str(), tail_is_zero(sid) ? "" : " tail");
    });
    EXPECT_EQ(out, c.bytes);
  }
}

TEST_F(CredutlTest, ASidThatDoesNotFitIsTracedWhenCredutlIsTraced) {
  // The trace settings must be in the environment before the probe starts, since each process
  // reads them once. Level 2 shows the message and level 1 does not.
  set_env("TRACE_SUBSYS", "credutl");
  set_env("TRACE_VERBOSITY", "2");
  const std::string traced = run_probe("too_long", nullptr);
  EXPECT_NE(traced.find("Sid S-1-5-21-1-2-3-4-5-6-7 won't fit\n"), std::string::npos) << traced;
  set_env("TRACE_VERBOSITY", "1");
  const std::string quiet = run_probe("too_long", nullptr);
  EXPECT_EQ(quiet.find("won't fit"), std::string::npos) << quiet;
}

// A UNIX record holds four id bytes, most significant first, and then a kind byte: 1 for a user, 2
// for a group. With length and type that makes 7. For 1000, which is 0x3e8, the bytes are 00 00 03
// e8 01.
TEST_F(CredutlTest, UnixIdsAreBigEndianWithTheirKind) {
  credutl_sid_t sid;
  credutl_unix_uid_to_sid(1000, &sid);
  EXPECT_EQ(dump(sid), "7 2 00 00 03 e8 01");
  EXPECT_TRUE(tail_is_zero(sid));
  EXPECT_EQ(credutl_sid_to_unix_uid(&sid), 1000);
  // Asking for the wrong kind is an ordinary question with the answer NOBODY, whereas a record of
  // another type fails an assertion, as the next test shows.
  EXPECT_EQ(credutl_sid_to_unix_gid(&sid), CREDUTL_ID_NOBODY);  // a user is no group

  credutl_unix_gid_to_sid(-3, &sid);
  EXPECT_EQ(dump(sid), "7 2 ff ff ff fd 02");
  EXPECT_EQ(credutl_sid_to_unix_gid(&sid), -3);
  EXPECT_EQ(credutl_sid_to_unix_uid(&sid), CREDUTL_ID_NOBODY);

  // Only the length is altered; the id and kind bytes are still in place. The record is refused
  // all the same, so the length is checked as well as the kind.
  sid.length = 6;  // not the UNIX length
  EXPECT_EQ(credutl_sid_to_unix_gid(&sid), CREDUTL_ID_NOBODY);
}

TEST_F(CredutlTest, UnixIdOfAnotherTypeFailsItsAssertion) {
  EXPECT_DEATH(credutl_sid_to_unix_uid(&CREDUTL_SID_NOBODY),
               qltest::assert_regex("sid_p->type == CREDUTL_SID_TYPE_UNIX"));
}

TEST_F(CredutlTest, CredentialSidsGiveBackTheirWindowsSids) {
  std::string out = in_child([] {
    for (const char *text : {"S-1-5-32-544", "S-1-5-21-1-2-3-4-4294967295", "S-1-0-0"}) {
      credutl_sid_t sid = nt_sid(text);
      // An array of one element, so that it decays to the pointer the functions take while sizeof
      // still gives the full size.
      nt_sid_t buffer[1];
      memset(buffer, 0xAA, sizeof buffer);
      credutl_sid_to_nt_sid(&sid, int(sizeof buffer), buffer);
      char back[100];
      // Behind the SID the buffer is cleared.
      const auto *bytes = reinterpret_cast<const uint8_t *>(buffer);
      bool cleared = true;
      // The SID itself ends at 8 + 4 * count bytes, for example at 16 for S-1-5-32-544. Everything
      // from there on was 0xAA and must now be zero.
      for (size_t i = 8 + 4 * buffer->sub_authority_count; i < sizeof buffer; i++)
        cleared = cleared && bytes[i] == 0;
      printf("%s%s;", nt_sid_to_str(buffer, back, int(sizeof back)), cleared ? "" : " dirty");
    }
    // NOBODY and DONTCARE both become the null SID S-1-0-0, so the difference between them is lost
    // on the way to a Windows SID and cannot be recovered from it.
    for (const credutl_sid_t *sid : {&CREDUTL_SID_NOBODY, &CREDUTL_SID_DONTCARE}) {
      nt_sid_t buffer[1];
      credutl_sid_to_nt_sid(sid, int(sizeof buffer), buffer);
      char back[100];
      printf("%s;", nt_sid_to_str(buffer, back, int(sizeof back)));
    }
  });
  EXPECT_EQ(out, "S-1-5-32-544;S-1-5-21-1-2-3-4-4294967295;S-1-0-0;S-1-0-0;S-1-0-0;");
}

TEST_F(CredutlTest, WrongConversionsFailTheirAssertions) {
  credutl_sid_t user;
  credutl_unix_uid_to_sid(1000, &user);
  nt_sid_t buffer[1];
  EXPECT_DEATH(credutl_sid_to_nt_sid(&user, int(sizeof buffer), buffer),
               qltest::assert_regex("cred_sidp->type == CREDUTL_SID_TYPE_NT"));
  // A zeroed SID has revision 0, which makes it invalid input; the conversion asserts on it and
  // does not return NOBODY.
  nt_sid_t invalid{};  // revision 0
  credutl_sid_t sid;
  EXPECT_DEATH(credutl_nt_sid_to_sid(&invalid, &sid),
               qltest::assert_regex("CREDUTL_IS_VALID_SID(sidp)"));
  credutl_sid_t admins{};
  // The hex part of this first text has 31 digits. The parser drops the lone last one and still
  // succeeds with 15 bytes, one fewer than two sub-authorities need. The next parse replaces the
  // record with the complete 16-byte SID used below.
  ASSERT_EQ(credutl_str_to_sid("SID:3.0102000000000005000000200000022", &admins), 0);
  ASSERT_EQ(credutl_str_to_sid("SID:3.01020000000000050000002000000220", &admins), 0);
  // The SID needs 16 bytes and only 12 are offered, so the size is asserted on before a caller
  // could receive a cut SID.
  EXPECT_DEATH(credutl_sid_to_nt_sid(&admins, 12, buffer),
               qltest::assert_regex("sidlen <= sid_size"));
}

// --- Texts and the parser ---

TEST_F(CredutlTest, TextsOfEachType) {
  credutl_sid_t odd_type{};
  // Three records that have no readable form: a type that is not known, a UNIX record without its
  // kind byte, and below them an NT record with a bad count. Their text falls back to the raw one,
  // so formatting them still gives something that can be parsed.
  ASSERT_EQ(credutl_str_to_sid("SID:5.0a0b", &odd_type), 0);
  credutl_sid_t short_unix{};
  ASSERT_EQ(credutl_str_to_sid("SID:2.000003e8", &short_unix), 0);
  // An NT record whose bytes are no SID (a count its length does not hold) is shown raw.
  credutl_sid_t broken_nt{};
  ASSERT_EQ(credutl_str_to_sid("SID:3.0109", &broken_nt), 0);
  credutl_sid_t user, group, negative;
  credutl_unix_uid_to_sid(1000, &user);
  credutl_unix_gid_to_sid(1000, &group);
  credutl_unix_uid_to_sid(-3, &negative);

  struct Case {
    credutl_sid_t sid;
    const char *text;
    const char *raw;
  };
  const Case cases[] = {
      {CREDUTL_SID_NOBODY, "NOBODY", "SID:0."},
      {CREDUTL_SID_DONTCARE, "DONTCARE", "SID:1."},
      {user, "UNIX:UID-1000", "SID:2.000003e801"},
      {group, "UNIX:GID-1000", "SID:2.000003e802"},
      {negative, "UNIX:UID--3", "SID:2.fffffffd01"},
      {short_unix, "SID:2.000003e8", "SID:2.000003e8"},
      {odd_type, "SID:5.0a0b", "SID:5.0a0b"},
      {broken_nt, "SID:3.0109", "SID:3.0109"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text(c.sid), c.text);
    EXPECT_EQ(raw(c.sid), c.raw);
  }
  // The NT texts, on the NT family and off it.
  const std::string nt = "NT:S-1-5-32-544|SID:3.01020000000000050000002000000220|"
                         "NT:S-1-5-21-1-2-3-4-4294967295";
  // The same probe runs three ways: in a forked child on the host's own platform, and in new
  // processes forced to "nt4" and "win95". Only the last gives raw text, and then for every
  // Windows SID.
  EXPECT_EQ(in_child(probe_nt_texts), nt);
  EXPECT_EQ(run_probe("nt_texts", "nt4"), nt);
  EXPECT_EQ(run_probe("nt_texts", "win95"),
            "SID:3.01020000000000050000002000000220|SID:3.01020000000000050000002000000220|"
            "SID:3.010600000000000500000015000000010000000200000003"
            "00000004ffffffff");
}

TEST_F(CredutlTest, AUnixSidOfAnUnknownKindFailsWhenFormatted) {
  credutl_sid_t sid;
  credutl_unix_uid_to_sid(1, &sid);
  // The kind byte follows the four id bytes, so it is id[4]. The length is still right, which
  // makes this differ from the short record above: that one is shown raw, while a full one of
  // unknown kind asserts.
  sid.id[4] = 3;
  char buffer[CREDUTL_SID_STR_SIZE];
  EXPECT_DEATH(credutl_sid_to_str(&sid, buffer),
               qltest::assert_regex("type == CREDUTL_SID_UNIX_UID || type == CREDUTL_SID_UNIX_GID"));
}

TEST_F(CredutlTest, ParsingTexts) {
  // A record holds 32 identifier bytes, which is 64 hex digits. One pair more must be refused, not
  // cut to fit.
  const std::string too_long = "SID:3." + std::string(2 * 33, 'a');
  const std::string longest = "SID:3." + std::string(2 * 32, 'a');
  struct Case {
    std::string text;
    int result;
    const char *bytes;  // the record on success
  };
  // NOBODY and DONTCARE must match exactly, in case and in length. The numeric and hex parts are
  // lenient instead: reading stops at the first character that does not fit, and what was read up
  // to there counts. The type must fit in one byte, so 255 is accepted while 256 and 300 are not.
  const Case cases[] = {
      {"NOBODY", 0, "2 0"},
      {"DONTCARE", 0, "2 1"},
      {"nobody", 1, nullptr},
      {"Nobody", 1, nullptr},
      {"NOBODY ", 1, nullptr},
      {"UNIX:UID-1000", 0, "7 2 00 00 03 e8 01"},
      {"UNIX:GID-1000", 0, "7 2 00 00 03 e8 02"},
      {"UNIX:UID--3", 0, "7 2 ff ff ff fd 01"},
      {"UNIX:UID-abc", 0, "7 2 00 00 00 00 01"},  // no digits read 0
      {"UNIX:UID-", 0, "7 2 00 00 00 00 01"},
      {"UNIX:XID-1", 1, nullptr},
      {"UNIX:UID", 1, nullptr},
      {"SID:3.01020000000000050000002000000220", 0,
       "18 3 01 02 00 00 00 00 00 05 00 00 00 20 00 00 02 20"},
      {"SID:3.0A0bzz", 0, "4 3 0a 0b"},  // up to the first pair that is not hexadecimal
      {"SID:3.0a0", 0, "3 3 0a"},        // a lone digit is no pair
      {"SID:255.", 0, "2 255"},
      {"SID:7x.01", 0, "3 7 01"},  // the dot may come anywhere after the type
      {"SID:300.00", 1, nullptr},
      {"SID:256.", 1, nullptr},
      {"SID:3", 1, nullptr},
      {longest, 0, nullptr},
      {too_long, 1, nullptr},  // more than the record holds
      {"S-1-5-32-544", 1, nullptr},
      {"", 1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh zeroed record for each text, so the tail check below finds any byte written behind
    // the length of the result.
    credutl_sid_t sid{};
    EXPECT_EQ(credutl_str_to_sid(c.text.c_str(), &sid), c.result);
    if (c.result == 0) {
      if (c.bytes) {
        EXPECT_EQ(dump(sid), c.bytes);
      }
      EXPECT_TRUE(tail_is_zero(sid));
    }
  }
  credutl_sid_t full{};
  ASSERT_EQ(credutl_str_to_sid(longest.c_str(), &full), 0);
  // The longest text fills the record exactly: 32 identifier bytes and the 2 bytes for length and
  // type.
  EXPECT_EQ(full.length, CREDUTL_SID_SIZE);
  EXPECT_EQ(raw(full), longest);
}

// On the NT family a Windows text with too many sub-authorities parses with result 0 and becomes
// NOBODY, so success alone does not show that the identity was kept. Elsewhere each "NT:" text
// fails, and the raw text is the one form that still carries a Windows SID.
TEST_F(CredutlTest, NtTextsParseOnTheNtFamilyOnly) {
  EXPECT_EQ(in_child(probe_nt_parse),
            "0 18 3 01 02 00 00 00 00 00 05 00 00 00 20 00 00 02 20;"
            "0 18 3 01 02 00 00 00 00 00 05 00 00 00 20 00 00 02 20;"
            "0 2 0;1 -;1 -;");
  EXPECT_EQ(run_probe("nt_parse", "win98"),
            "1 -;0 18 3 01 02 00 00 00 00 00 05 00 00 00 20 00 00 02 20;1 -;1 -;1 -;");
}

TEST_F(CredutlTest, EveryTextParsesBackToItsRecord) {
  std::string out = in_child([] {
    std::vector<credutl_sid_t> sids = {CREDUTL_SID_NOBODY, CREDUTL_SID_DONTCARE,
                                       nt_sid("S-1-5-32-544"),
                                       nt_sid("S-1-5-21-1-2-3-4-4294967295"), unix_gid(7)};
    credutl_sid_t user;
    credutl_unix_uid_to_sid(-3, &user);
    sids.push_back(user);
    credutl_sid_t odd{};
    credutl_str_to_sid("SID:200.ff", &odd);
    sids.push_back(odd);
    for (const credutl_sid_t &sid : sids) {
      for (const std::string &t : {text(sid), raw(sid)}) {
        credutl_sid_t back;
        // The record is filled with 0x55 and then compared over its full size, not just its
        // length. The parser must therefore clear the tail itself for the comparison to succeed.
        memset(&back, 0x55, sizeof back);
        if (credutl_str_to_sid(t.c_str(), &back) != 0 || memcmp(&back, &sid, sizeof sid) != 0)
          printf("%s does not parse back\n", t.c_str());
      }
    }
  });
  EXPECT_EQ(out, "");
}

// --- Comparison and keys ---

TEST_F(CredutlTest, EqualityLooksAtTheLengthBytesOnly) {
  credutl_sid_t a = unix_gid(5), b = unix_gid(5);
  // Index 20 lies well behind the 7 bytes of a UNIX record. Records made by the library keep that
  // part zero, but the comparison must not depend on it.
  b.id[20] = 9;  // behind the length
  EXPECT_EQ(credutl_sid_eq(&a, &b), 1);
  // The key comparison returns 1 for equal keys, the opposite of memcmp; table code that uses it
  // has to keep to that.
  EXPECT_EQ(credutl_sid_keycmp_fn(&a, &b), 1);
  EXPECT_EQ(credutl_sid_eq(&a, &a), 1);
  b = unix_gid(6);
  EXPECT_EQ(credutl_sid_eq(&a, &b), 0);
  EXPECT_EQ(credutl_sid_keycmp_fn(&a, &b), 0);
  b = a;
  // The bytes are those of a and only the length differs, which is enough to make both comparisons
  // say no.
  b.length = 6;
  EXPECT_EQ(credutl_sid_eq(&a, &b), 0);
  EXPECT_EQ(credutl_sid_keycmp_fn(&a, &b), 0);
  credutl_uid_t uid_kind = credutl_sid_to_unix_gid(&a);
  EXPECT_EQ(uid_kind, 5);
  credutl_sid_t user;
  // The four id bytes agree, and the kind byte alone keeps user 5 and group 5 apart.
  credutl_unix_uid_to_sid(5, &user);  // the same id as a user
  EXPECT_EQ(credutl_sid_eq(&a, &user), 0);
}

TEST_F(CredutlTest, TableKeysHashAndCompareByType) {
  credutl_sid_t user;
  credutl_unix_uid_to_sid(1000, &user);
  credutl_sid_t admins{};
  ASSERT_EQ(credutl_str_to_sid("SID:3.01020000000000050000002000000220", &admins), 0);
  credutl_sid_t odd1{}, odd2{}, negative{};
  ASSERT_EQ(credutl_str_to_sid("SID:5.0a0b", &odd1), 0);
  ASSERT_EQ(credutl_str_to_sid("SID:5.0a0b", &odd2), 0);
  // Type 200 read as a signed byte is -56. It must take the path of the unknown types and hash to
  // 0, as type 5 does.
  ASSERT_EQ(credutl_str_to_sid("SID:200.0a0b", &negative), 0);  // a negative signed type
  // Stored keys in shared tables are hashed by every process alike: the values are fixed.
  EXPECT_EQ(credutl_sid_hash_fn(&CREDUTL_SID_NOBODY), 0u);
  EXPECT_EQ(credutl_sid_hash_fn(&CREDUTL_SID_DONTCARE), 1u);
  EXPECT_EQ(credutl_sid_hash_fn(&user), 2675980014u);
  EXPECT_EQ(credutl_sid_hash_fn(&admins), 701842125u);
  EXPECT_EQ(credutl_sid_hash_fn(&odd1), 0u);
  EXPECT_EQ(credutl_sid_hash_fn(&negative), 0u);

  // Keys of an unknown type are never equal, not even to themselves, though the records are.
  EXPECT_EQ(credutl_sid_eq(&odd1, &odd2), 1);
  // As a consequence, an entry stored under a key of unknown type could not be found again, not
  // even with the same record.
  EXPECT_EQ(credutl_sid_keycmp_fn(&odd1, &odd2), 0);
  EXPECT_EQ(credutl_sid_keycmp_fn(&odd1, &odd1), 0);
  // NOBODY and DONTCARE keys are equal by type alone.
  credutl_sid_t nobody = CREDUTL_SID_NOBODY;
  // The changed length would make credutl_sid_eq tell the two apart; the key comparison does not
  // look at it for this type.
  nobody.length = 3;
  EXPECT_EQ(credutl_sid_keycmp_fn(&nobody, &CREDUTL_SID_NOBODY), 1);
  EXPECT_EQ(credutl_sid_keycmp_fn(&CREDUTL_SID_DONTCARE, &CREDUTL_SID_NOBODY), 0);
  EXPECT_EQ(credutl_sid_keycmp_fn(&admins, &admins), 1);
}

// --- Credential records ---

TEST_F(CredutlTest, SidCredentialsLeaveOutPrimaryNobodyAndRepeatedNeighbours) {
  const credutl_sid_t A = unix_gid(1), B = unix_gid(2), P = unix_gid(9);
  credutl_sid_t user;
  credutl_unix_uid_to_sid(100, &user);
  // The second A repeats its neighbour, P is the primary group, and NOBODY and DONTCARE name no
  // group, so all four go. The last A stays although A was seen before, because only neighbours
  // are compared. What remains is A, B, A.
  const credutl_sid_t list[] = {A, A, B, P, CREDUTL_SID_NOBODY, A, CREDUTL_SID_DONTCARE};
  credutl_sid_credentials_t c;
  memset(&c, 0x77, sizeof c);
  EXPECT_EQ(credutl_init_sid_credentials(&user, &P, 7, list, &c), 0);
  EXPECT_EQ(groups_of(c), (std::vector<std::string>{raw(A), raw(B), raw(A)}));
  EXPECT_EQ(raw(c.usid), raw(user));
  EXPECT_EQ(raw(c.gsid), raw(P));
  credutl_sid_t zero{};
  // The record was filled with 0x77 before the call, so this shows that the slots behind the count
  // are cleared by the function and not merely left out of the count.
  for (int i = c.ngroups; i < CREDUTL_MAX_GROUPS; i++)
    EXPECT_EQ(memcmp(&c.groups[i], &zero, sizeof zero), 0) << i;

  // 40 distinct groups: the first 32.
  std::vector<credutl_sid_t> many;
  // The ids run from 100 to 139, and the groups past the limit are dropped without an error. The
  // last one kept, at index 31, is 131.
  for (int i = 0; i < 40; i++) many.push_back(unix_gid(100 + i));
  EXPECT_EQ(credutl_init_sid_credentials(&user, &P, 40, many.data(), &c), 0);
  ASSERT_EQ(c.ngroups, 32);
  EXPECT_EQ(raw(c.groups[31]), raw(unix_gid(131)));

  // Rebuilt from its own fields.
  c.ngroups = 3;
  c.groups[1] = P;
  EXPECT_EQ(credutl_init_sid_credentials(&c.usid, &c.gsid, c.ngroups, c.groups, &c), 0);
  EXPECT_EQ(groups_of(c), (std::vector<std::string>{raw(unix_gid(100)), raw(unix_gid(102))}));
}

TEST_F(CredutlTest, NumericCredentialsLeaveOutThePrimaryGroupAndRepeatedNeighbours) {
  // The second 5 repeats its neighbour and 20 is the primary group, so 5, 7, 5 remain.
  const credutl_gid_t list[] = {5, 5, 7, 20, 5};
  credutl_credentials_t c;
  memset(&c, 0x77, sizeof c);
  credutl_init_credentials(100, 20, 5, list, &c);
  EXPECT_EQ(c.uid, 100);
  EXPECT_EQ(c.gid, 20);
  ASSERT_EQ(c.ngroups, 3);
  EXPECT_EQ(c.groups[0], 5);
  EXPECT_EQ(c.groups[1], 7);
  EXPECT_EQ(c.groups[2], 5);  // equal to an earlier group, but not to its neighbour
  EXPECT_EQ(c.groups[3], 0);

  std::vector<credutl_gid_t> many;
  for (int i = 0; i < 40; i++) many.push_back(1000 + i);
  // This variant takes a list that is too long and keeps the first 32, ids 1000 to 1031. The plain
  // one asserts on the same excess, as the end of the test shows with 33.
  credutl_init_credentials_qlrc(100, 20, 40, many.data(), &c);
  ASSERT_EQ(c.ngroups, 32);
  EXPECT_EQ(c.groups[31], 1031);

  // A null list is accepted with a count of 0. The text then has no "Groups:" part, but it still
  // ends in a blank.
  credutl_init_credentials(-2, -1, 0, nullptr, &c);
  EXPECT_EQ(c.ngroups, 0);
  char buffer[CREDUTL_CREDENTIALS_STR_SIZE];
  EXPECT_STREQ(credutl_credentials_to_str(&c, buffer), "UID: -2 GID: -1 ");
  credutl_init_credentials(1000, 20, 5, list, &c);
  EXPECT_STREQ(credutl_credentials_to_str(&c, buffer), "UID: 1000 GID: 20 Groups: 5 7 5 ");
  EXPECT_DEATH(credutl_init_credentials(1, 2, 33, many.data(), &c),
               qltest::assert_regex("ngroup <= maxgroups"));
}

TEST_F(CredutlTest, NumericCredentialsAreLeftAsTheyWereWhenMemoryRunsOut) {
  const credutl_gid_t list[] = {5, 7};
  credutl_credentials_t c{};
  credutl_init_credentials(1, 2, 2, list, &c);
  const credutl_credentials_t before = c;
  // Both functions have the same signature, so one loop covers them. Neither returns a status:
  // errno is the only sign of failure, which is why it is cleared before each call.
  for (auto init : {credutl_init_credentials, credutl_init_credentials_qlrc}) {
    errno = 0;
    {
      // The inner scope limits the failing allocation to the call under test, so the checks after
      // it can allocate as usual.
      qltest::FailingAllocation fail(0);
      init(100, 20, 2, list, &c);
      EXPECT_TRUE(fail.fired());
    }
    EXPECT_EQ(errno, ENOMEM);
    // The old contents must survive whole. A caller that does not look at errno goes on with the
    // previous identity, never with a mixture of two.
    EXPECT_EQ(memcmp(&c, &before, sizeof c), 0);
  }
}

TEST_F(CredutlTest, SidCredentialTextsStopWithAPlusWhenFull) {
  const std::string domain = "S-1-5-21-1004336348-1177238915-682003330-";
  const std::string big = "S-1-5-21-4294967295-4294967295-4294967295-4294967295-4294967295";
  struct Case {
    const char *name;
    std::string usid, gsid;
    std::vector<std::string> groups;  // Windows SID texts, or "" for UNIX:GID-1
    size_t length;
    const char *ending;
  };
  // Fourteen copies of the longest group text start the tuned list. Each is "NT:", 63 characters
  // of SID and a blank, which makes 67.
  std::vector<std::string> domain_groups, tuned(14, big), few = {domain + "2000", ""};
  for (int i = 0; i < 32; i++) domain_groups.push_back(domain + std::to_string(2000 + i));
  // 40 characters of head, 14 groups of 67 and one of 45 fill 1023: the listing stops behind
  // it, and its last blank becomes the mark.
  tuned.push_back("S-1-5-21-4294967295-4294967295-123456-1-1");
  tuned.push_back(big);
  // In the first case 115 + 18 * 49 = 997 characters are used, and a 19th group would pass 1023,
  // so "+ " is added and the length is 999. In the second, 40 + 14 * 67 + 45 = 1023 leaves no room
  // for a mark, so it takes the place of the last blank. The third fits whole: 40 + 49 + 11 = 100.
  const Case cases[] = {
      // 115 characters of head and groups of 49: 18 fit, then "+ ".
      {"domain", domain + "1001", domain + "513", domain_groups, 999,
       "NT:S-1-5-21-1004336348-1177238915-682003330-2017 + "},
      {"tuned", "", "", tuned, 1023, "4294967295-123456-1-1+"},
      {"few", "", "", few, 100, "Groups: NT:S-1-5-21-1004336348-1177238915-682003330-2000 UNIX:GID-1 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = in_child([&] {
      auto sid = [](const std::string &t) {
        return t.empty() ? unix_gid(1) : nt_sid(t.c_str());
      };
      credutl_sid_credentials_t r{};
      // An empty text stands for UNIX id 1. The user is handled apart from the others because the
      // helper above would give a group SID for it.
      if (c.usid.empty())
        credutl_unix_uid_to_sid(1, &r.usid);
      else
        r.usid = sid(c.usid);
      r.gsid = sid(c.gsid);
      for (const std::string &g : c.groups) r.groups[r.ngroups++] = sid(g);
      // Sixteen spare bytes filled with 'X' lie behind the documented size. The first of them is
      // printed ahead of the listing, where the parent checks that it is still 'X'.
      char buffer[CREDUTL_CREDENTIALS_STR_SIZE + 16];
      memset(buffer, 'X', sizeof buffer);
      credutl_sid_credentials_to_str(&r, buffer);
      // Nothing written behind the 1024 bytes.
      printf("%c%s", buffer[CREDUTL_CREDENTIALS_STR_SIZE], buffer);
    });
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], 'X');
    const std::string listing = out.substr(1);
    EXPECT_EQ(listing.size(), c.length);
    const std::string ending = c.ending;
    // The size is asserted first, since the subtraction in the next check would wrap around for a
    // listing shorter than the ending.
    ASSERT_GE(listing.size(), ending.size());
    EXPECT_EQ(listing.substr(listing.size() - ending.size()), ending);
  }
  std::string head = in_child([&] {
    credutl_sid_credentials_t r{};
    r.usid = nt_sid((domain + "1001").c_str());
    r.gsid = CREDUTL_SID_DONTCARE;
    char buffer[CREDUTL_CREDENTIALS_STR_SIZE];
    printf("%s", credutl_sid_credentials_to_str(&r, buffer));
  });
  EXPECT_EQ(head, "UID: NT:" + domain + "1001 GID: DONTCARE ");
}

TEST_F(CredutlTest, GroupListEditing) {
  const credutl_sid_t A = unix_gid(1), B = unix_gid(2), C = unix_gid(3), D = unix_gid(4);
  credutl_sid_credentials_t c{};
  c.usid = CREDUTL_SID_NOBODY;
  for (const credutl_sid_t &g : {A, B, C}) EXPECT_EQ(credutl_add_group_sid_to_group_list(&c, &g), 0);
  // Removing a group that is not in the list is a success and changes nothing.
  EXPECT_EQ(credutl_remove_group_sid_from_group_list(&c, &D), 0);
  EXPECT_EQ(groups_of(c), (std::vector<std::string>{raw(A), raw(B), raw(C)}));
  EXPECT_EQ(credutl_remove_group_sid_from_group_list(&c, &A), 0);
  // The last group moves into the gap and its old slot is cleared, so A, B, C without A becomes C,
  // B. Removal does not keep the order of the list, and indexes held across it may name another
  // group.
  EXPECT_EQ(groups_of(c), (std::vector<std::string>{raw(C), raw(B)}));
  credutl_sid_t zero{};
  EXPECT_EQ(memcmp(&c.groups[2], &zero, sizeof zero), 0);
  // The last slot removed through its own address.
  EXPECT_EQ(credutl_remove_group_sid_from_group_list(&c, &c.groups[1]), 0);
  EXPECT_EQ(groups_of(c), (std::vector<std::string>{raw(C)}));

  // One group is left, so 31 additions fill the 32 slots. D is added again each time: adding does
  // not look for repeats, unlike building a record from a list. The next addition returns 1 and
  // leaves the count alone.
  for (int i = 1; i < 32; i++) EXPECT_EQ(credutl_add_group_sid_to_group_list(&c, &D), 0);
  EXPECT_EQ(c.ngroups, 32);
  EXPECT_EQ(credutl_add_group_sid_to_group_list(&c, &A), 1);
  EXPECT_EQ(c.ngroups, 32);
}

TEST_F(CredutlTest, Membership) {
  const credutl_sid_t A = unix_gid(1), P = unix_gid(9);
  credutl_sid_t user;
  credutl_unix_uid_to_sid(100, &user);
  credutl_sid_t nt_group{};
  ASSERT_EQ(credutl_str_to_sid("SID:3.01020000000000050000002000000220", &nt_group), 0);
  credutl_sid_credentials_t c{};
  const credutl_sid_t list[] = {A, nt_group};
  credutl_init_sid_credentials(&user, &P, 2, list, &c);
  // The whole record only points at the groups held in c. It must not outlive c, nor be given to
  // credutl_free_whole_credentials.
  credutl_whole_credentials_t whole{c.usid, c.gsid, c.ngroups, c.groups};

  // The primary group counts as held although it is not in the supplementary list.
  EXPECT_EQ(credutl_has_group_sid(&P, &c), 1);
  EXPECT_EQ(credutl_has_group_sid(&A, &c), 1);
  EXPECT_EQ(credutl_has_group_sid(&user, &c), 0);
  EXPECT_EQ(credutl_has_group_whole(&P, &whole), 1);
  EXPECT_EQ(credutl_has_group_whole(&nt_group, &whole), 1);
  EXPECT_EQ(credutl_has_group_whole(&user, &whole), 0);
  struct Case {
    credutl_sid_t sid;
    int expected;
  };
  // A user is his own SID or, for Windows SIDs, a group he holds.
  const Case users[] = {{user, 1}, {nt_group, 1}, {A, 0}, {CREDUTL_SID_NOBODY, 0},
                        {CREDUTL_SID_DONTCARE, 0}};
  for (const Case &u : users) {
    SCOPED_TRACE(raw(u.sid));
    EXPECT_EQ(credutl_has_user_sid(&u.sid, &c), u.expected);
    EXPECT_EQ(credutl_has_user(&u.sid, &whole), u.expected);
  }
  // The zeroed user SID has type 0, the type of NOBODY. Asking for NOBODY must fail even so, or
  // everyone without an identity would pass as one and the same user.
  credutl_sid_credentials_t nobody_user{};
  EXPECT_EQ(credutl_has_user_sid(&CREDUTL_SID_NOBODY, &nobody_user), 0);

  const credutl_gid_t gids[] = {5, 7};
  credutl_credentials_t n;
  credutl_init_credentials(100, 20, 2, gids, &n);
  EXPECT_EQ(credutl_has_group(20, &n), 1);
  EXPECT_EQ(credutl_has_group(7, &n), 1);
  // 100 is the user id; it must not be taken for a group merely because the numbers are of the
  // same kind.
  EXPECT_EQ(credutl_has_group(100, &n), 0);
}

TEST_F(CredutlTest, MessageTable) {
  const imsg_msg_table_t *t = _credutl_ks_msg_table_adr();
  EXPECT_STREQ(t->library, "ks_lib");
  EXPECT_STREQ(t->subsystem, "credutl");
  EXPECT_EQ(t->set, 18);
  ASSERT_EQ(t->count, 10);
  // Ids count from 1 and indexes from 0, so texts[3] is message 4 and texts[7] is message 8.
  // Inserting a message in the middle would shift all that follow.
  for (int i = 0; i < 10; i++) EXPECT_EQ(t->ids[i], i + 1);
  EXPECT_STREQ(t->texts[3], "getgroups failed: %s\n");
  EXPECT_STREQ(t->texts[7],
               "Combined domain name \"%s\" and host name \"%s\" exceed %d bytes.  Using bogus "
               "string \"%s\".\n");
  EXPECT_STREQ(t->texts[9], "%s ");
}

// --- Through the account layer (the NT family) ---
//
// The token caches and the account caches are kept per process: these cases ask in children.

constexpr char kBuiltinAdmins[] = "S-1-5-32-544";  // id 0x20000 + 544 by the numeric-id rule
// 0x20000 is 131072, so the id is 131616, which is the number the expected texts below contain.
constexpr int32_t kAdminsId = 0x20000 + 544;

class CredutlAccountTest : public CredutlTest {
 protected:
  // The machine is HOST1 with one local user and two local groups. No domain is set up here; the
  // tests that need one write domain.conf and the token themselves, before they start a child.
  void SetUp() override {
    CredutlTest::SetUp();
    host().set_setting("computer.name", "HOST1");
    host().set_setting("machine.id", "0123456789abcdef0123456789abcdef");
    host().write_file("etc/passwd", "alice:x:5001:5001:Local Alice:/home/alice:/bin/sh\n");
    host().write_file("etc/group", "builders:x:5000:\nlocals:x:5001:\n");
  }
};

TEST_F(CredutlAccountTest, IdsAndSidsOfEachOther) {
  std::string out = in_child([] {
    credutl_sid_t sid;
    // -2 stands for NOBODY and -1 for DONTCARE in both directions, for users and groups alike.
    for (int32_t id : {-2, -1, kAdminsId}) {
      printf("%s %s;", text(*credutl_uid_to_sid(&sid, id)).c_str(),
             text(*credutl_gid_to_sid(&sid, id)).c_str());
    }
    // An id in no domain's range.
    printf("%s;", text(*credutl_uid_to_sid(&sid, 5)).c_str());
    credutl_sid_t user, group, odd{};
    credutl_unix_uid_to_sid(1000, &user);
    credutl_unix_gid_to_sid(1000, &group);
    credutl_str_to_sid("SID:5.01", &odd);
    // A UNIX SID answers only for its own kind, so the user gives "1000 -2" and the group "-2
    // 1000". The built-in SID gives 131616 as a user and as a group. The unknown type and the SID
    // of an unknown domain give -2 both ways.
    for (const credutl_sid_t &s : {CREDUTL_SID_NOBODY, CREDUTL_SID_DONTCARE, user, group, odd,
                                   nt_sid(kBuiltinAdmins), nt_sid("S-1-5-21-99-98-97-5000")})
      printf("%d %d;", credutl_sid_to_uid(&s), credutl_sid_to_gid(&s));
  });
  EXPECT_EQ(out,
            "NOBODY NOBODY;DONTCARE DONTCARE;NT:S-1-5-32-544 NT:S-1-5-32-544;NOBODY;"
            "-2 -2;-1 -1;1000 -2;-2 1000;-2 -2;131616 131616;-2 -2;");
}

TEST_F(CredutlAccountTest, SidCredentialsToNumericKeepDontcareAndDropNobody) {
  std::string out = in_child([] {
    credutl_sid_credentials_t s{};
    credutl_unix_uid_to_sid(1000, &s.usid);
    s.gsid = nt_sid(kBuiltinAdmins);
    // Of the four groups, DONTCARE stays as -1 and 7 stays as it is. NOBODY is dropped, and so is
    // the user SID, which as a group would only be NOBODY. Two are left, and the slot behind them
    // prints as 0 in spite of the 0x77 fill.
    s.groups[0] = CREDUTL_SID_DONTCARE;
    s.groups[1] = CREDUTL_SID_NOBODY;
    s.groups[2] = unix_gid(7);
    credutl_unix_uid_to_sid(8, &s.groups[3]);  // a user id is no group id
    s.ngroups = 4;
    credutl_credentials_t n;
    memset(&n, 0x77, sizeof n);
    printf("%d ", credutl_sid_credentials_to_credentials(&s, &n));
    char buffer[CREDUTL_CREDENTIALS_STR_SIZE];
    printf("%s[%d]|", credutl_credentials_to_str(&n, buffer), n.groups[2]);

    // And back: ids to SIDs, the count kept.
    credutl_sid_credentials_t back;
    memset(&back, 0x77, sizeof back);
    printf("%d ", credutl_credentials_to_sid_credentials(&n, &back));
    printf("%s", credutl_sid_credentials_to_str(&back, buffer));
  });
  EXPECT_EQ(out, "0 UID: 1000 GID: 131616 Groups: -1 7 [0]|"
                 "0 UID: NOBODY GID: NT:S-1-5-32-544 Groups: DONTCARE NOBODY ");
}

TEST_F(CredutlAccountTest, StringCredentialsNameEntriesOrNobody) {
  std::string out = in_child([] {
    // Names to SIDs: an unknown, an empty and an absent name give NOBODY.
    credutl_string_credentials_t names{};
    // The casts are needed because the fields are not const. These names are literals, so this
    // record must not be passed to credutl_free_string_credentials, unlike the ones the library
    // fills in below.
    names.user = const_cast<char *>("alice");
    names.group = const_cast<char *>("builders");
    names.ngroups = 3;
    names.groups[0] = const_cast<char *>("locals");
    names.groups[1] = const_cast<char *>("no-such-group");
    names.groups[2] = const_cast<char *>("");
    credutl_sid_credentials_t s;
    memset(&s, 0x77, sizeof s);
    const int result = credutl_string_credentials_to_sid_credentials(&names, &s);
    // Type 3 is a Windows SID and type 0 is NOBODY. The unknown and the empty name keep their
    // places in the list, so the result is still 0 and the positions match those of the names.
    printf("%d %d %d %d %d %d|", result, s.usid.type, s.gsid.type, s.groups[0].type, s.groups[1].type, s.groups[2].type);
    names.user = nullptr;
    credutl_sid_credentials_t none;
    credutl_string_credentials_to_sid_credentials(&names, &none);
    printf("%s|", text(none.usid).c_str());

    // And back: the names of the entries, each a heap copy; "nobody" for NOBODY.
    credutl_string_credentials_t back;
    memset(&back, 0x77, sizeof back);
    printf("%d ", credutl_sid_credentials_to_string_credentials(&s, &back));
    // The name is looked up again and the SIDs are compared, so the test does not depend on how
    // the account layer spells the name, with a domain in front or without.
    const credutl_passwd_sid_t *pw = credutl_getpwnam(back.user);
    const credutl_sid_t again = pw ? pw->user.sid : CREDUTL_SID_NOBODY;
    printf("%s %d %s %s|", credutl_sid_eq(&again, &s.usid) ? "user-same" : "user-other",
           back.ngroups, back.groups[1], back.groups[2]);
    credutl_string_credentials_t copy;
    credutl_copy_string_credentials(&back, &copy);
    // The copy must have strings of its own, since each of the two records is freed separately
    // just below.
    printf("%s %s %s|", copy.user == back.user ? "shared" : "copied",
           strcmp(copy.group, back.group) == 0 ? "same" : "differ", copy.groups[2]);
    credutl_free_string_credentials(&copy);
    credutl_free_string_credentials(&back);
    printf("%s|", back.user == nullptr ? "freed" : "kept");

    // Ids to names.
    credutl_credentials_t n{};
    n.uid = -2;
    n.gid = 5;  // in no domain's range
    n.ngroups = 1;
    n.groups[0] = kAdminsId;
    credutl_string_credentials_t ids;
    credutl_credentials_to_string_credentials(&n, &ids);
    // Only the group part of the name is looked for, because the account layer puts a domain in
    // front of it.
    printf("%s %s %s", ids.user, ids.group, strstr(ids.groups[0], "Administrators") ? "admins" : ids.groups[0]);
    credutl_free_string_credentials(&ids);
  });
  EXPECT_EQ(out, "0 3 3 3 0 0|NOBODY|0 user-same 3 nobody nobody|copied same nobody|freed|"
                 "nobody nobody admins");
}

TEST_F(CredutlAccountTest, CredentialsOfTheProcess) {
  host().write_file("domain.conf",
                    "domain = CORP S-1-5-21-10-20-30\ndc = DC1\n"
                    "user = pat | 1104 | Pat | \\\\srv\\pat | 513 |\n"
                    "group = Domain Users | 513 |\n");
  // Administrators comes twice, and the primary group is among the groups.
  host().write_file("security/token",
                    "user S-1-5-21-10-20-30-1104\nprimary S-1-5-21-10-20-30-513\n"
                    "group S-1-1-0 7\ngroup S-1-5-32-544 7\ngroup S-1-5-32-544 7\n"
                    "group S-1-5-21-10-20-30-513 7\ngroup S-1-5-11 7\n");
  std::string out = in_child([] {
    auto list = [](int count, const credutl_sid_t *groups) {
      std::string out;
      for (int i = 0; i < count; i++) out += " " + text(groups[i]);
      return out;
    };
    // The account layer's own list, and what the credentials make of it.
    credutl_sid_t groups[64];
    const int count = credutl_getgroups(64, groups);
    const credutl_sid_t gsid = *credutl_getgsid();
    std::string expected_sid, expected_whole;
    bool primary_seen = false;
    // The whole credentials leave out the primary group once, at its first place in the list, and
    // keep everything else, repeats included.
    for (int i = 0; i < count; i++) {
      const bool primary = credutl_sid_eq(&groups[i], &gsid);
      if (!primary || primary_seen) expected_whole += " " + text(groups[i]);
      primary_seen = primary_seen || primary;
    }
    credutl_sid_t kept[64];
    int nkept = 0;
    // The SID credentials drop every copy of the primary group first and then collapse equal
    // neighbours. The order of the two steps matters: two equal groups on either side of the
    // primary become neighbours once it has gone.
    for (int i = 0; i < count; i++)
      if (!credutl_sid_eq(&groups[i], &gsid)) kept[nkept++] = groups[i];
    for (int i = 0; i < nkept; i++)
      if (i == 0 || !credutl_sid_eq(&kept[i], &kept[i - 1])) expected_sid += " " + text(kept[i]);

    credutl_sid_credentials_t s{};
    const int got = credutl_get_sid_credentials(&s);
    // Prints "as listed" on a match and the actual list otherwise, so a failure shows the groups
    // without tying the expected text to an order.
    printf("%d %s %s%s|", got, text(s.usid).c_str(), text(s.gsid).c_str(),
           list(s.ngroups, s.groups) == expected_sid ? " as listed" : list(s.ngroups, s.groups).c_str());
    credutl_whole_credentials_t whole{};
    const int got_whole = credutl_get_whole_credentials(&whole);
    printf("%d %s%s", got_whole, text(whole.gsid).c_str(),
           list(whole.ngroups, whole.groups) == expected_whole
               ? " as listed"
               : list(whole.ngroups, whole.groups).c_str());
    // The primary group was left out of the list, yet membership must still find it, and the user
    // must match his own SID.
    printf(" %d %d", credutl_has_group_whole(&whole.gsid, &whole),
           credutl_has_user(&whole.usid, &whole));
    credutl_free_whole_credentials(&whole);
    // Freeing sets the count to 0 and the pointer to null. The account layer's own list comes
    // last, behind the final '|', so the parent can split it off.
    printf("|%d %s|%s", whole.ngroups, whole.groups ? "held" : "none", list(count, groups).c_str());
  });
  // Only the part before the last '|' has a fixed text; the list behind it is searched for single
  // groups.
  EXPECT_EQ(out.substr(0, out.rfind('|')),
            "0 NT:S-1-5-21-10-20-30-1104 NT:S-1-5-21-10-20-30-513 as listed|"
            "0 NT:S-1-5-21-10-20-30-513 as listed 1 1|0 none");
  // The token's groups reach the credentials (whatever order the account layer gives them).
  for (const char *g : {"NT:S-1-1-0", "NT:S-1-5-32-544", "NT:S-1-5-11"})
    EXPECT_NE(out.find(g, out.rfind('|')), std::string::npos) << g << " in " << out;
}

// The whole credentials are read again whenever what they rest on moves: the token caches
// dropped (the token now names fewer groups), the group limit set, changed and removed.
TEST_F(CredutlAccountTest, WholeCredentialsFollowTheTokenAndTheGroupLimit) {
  const std::string token = host().path() + "/security/token";
  auto record = [](const char *groups) {
    return std::string("user S-1-5-21-10-20-30-1104\nprimary S-1-5-21-10-20-30-513\n") + groups;
  };
  host().write_file("domain.conf",
                    "domain = CORP S-1-5-21-10-20-30\ndc = DC1\n"
                    "user = pat | 1104 | Pat | \\\\srv\\pat | 513 |\n"
                    "group = Domain Users | 513 |\n");
  host().write_file("security/token",
                    record("group S-1-5-32-544 7\ngroup S-1-5-32-545 7\n"));
  // Removed before the fork, so that a limit in the environment of the test run cannot reach the
  // first step.
  unsetenv("QUILLON_GRP_LIMIT");
  std::string out = in_child([&] {
    auto groups = [] {
      credutl_whole_credentials_t whole{};
      if (credutl_get_whole_credentials(&whole) != 0) return std::string("failed");
      std::string out = std::to_string(whole.ngroups);
      for (int i = 0; i < whole.ngroups; i++)
        out += text(whole.groups[i]) == "NT:S-1-5-32-544" ? " admins" : " users";
      credutl_free_whole_credentials(&whole);
      return out;
    };
    struct Step {
      const char *limit;  // NULL: unset
      const char *token;  // NULL: as it stands
    };
    // Each state but the last two is followed by a look at something new or at the same state
    // again: a repeated step must give the same answer as before, and a limit of 2 gives both
    // groups just as no limit does. The last step changes the token instead, and only
    // administrators remain.
    const Step steps[] = {
        {nullptr, nullptr}, {nullptr, nullptr}, {"1", nullptr}, {"1", nullptr},
        {"2", nullptr},     {nullptr, nullptr}, {nullptr, "group S-1-5-32-544 7\n"},
    };
    for (const Step &step : steps) {
      if (step.limit != nullptr) {
        setenv("QUILLON_GRP_LIMIT", step.limit, 1);
      } else {
        unsetenv("QUILLON_GRP_LIMIT");
      }
      if (step.token != nullptr) {
        FILE *f = fopen(token.c_str(), "w");
        // Ends the child with a status other than 0, which in_child reports as a failure.
        if (f == nullptr) _exit(20);
        fputs(record(step.token).c_str(), f);
        fclose(f);
        nt_flush_token_caches();
      }
      printf("%s|", groups().c_str());
    }
  });
  const std::string two = out.substr(0, out.find('|'));
  EXPECT_TRUE(two == "2 admins users" || two == "2 users admins") << out;
  // Under a limit of one, the first of the two the account layer lists.
  const std::string one = "1" + two.substr(1, two.find(' ', 2) - 1);
  EXPECT_EQ(out, two + "|" + two + "|" + one + "|" + one + "|" + two + "|" + two + "|1 admins|");
}

TEST_F(CredutlAccountTest, WellKnownAndUnresolvableGroupsAreRemoved) {
  std::string out = in_child([] {
    credutl_sid_credentials_t s{};
    s.usid = CREDUTL_SID_NOBODY;
    s.gsid = CREDUTL_SID_NOBODY;
    // Should the group not be found, NOBODY takes its place, and the name printed below will not
    // match the expected text.
    const credutl_sid_t builders = credutl_getgrnam("builders") ? credutl_getgrnam("builders")->sid
                                                               : CREDUTL_SID_NOBODY;
    const credutl_sid_t list[] = {nt_sid("S-1-1-0"), builders, nt_sid("S-1-5-21-99-98-97-5000"),
                                  nt_sid(kBuiltinAdmins), nt_sid("S-1-5-11")};
    // The groups are added one at a time and so arrive unfiltered, with both gaps and neighbours
    // as given in the list.
    for (const credutl_sid_t &g : list) credutl_add_group_sid_to_group_list(&s, &g);
    const int result = credutl_remove_well_known_groups(&s);
    printf("%d %d", result, s.ngroups);
    for (int i = 0; i < s.ngroups; i++) {
      // A group without an entry is printed by its SID, so one that wrongly stayed would be named
      // in the failure.
      const credutl_group_sid_t *gr = credutl_getgrsid(&s.groups[i]);
      printf(" %s", gr && gr->name ? gr->name : text(s.groups[i]).c_str());
    }
    credutl_sid_t zero{};
    printf(" %s", memcmp(&s.groups[s.ngroups], &zero, sizeof zero) == 0 ? "cleared" : "stale");
  });
  // Everyone and Authenticated Users are well known; the unknown domain's SID has no entry.
  EXPECT_EQ(out, "0 2 HOST1\\builders BUILTIN\\Administrators cleared");
}

TEST_F(CredutlAccountTest, IdsAndSidsThroughTheEntriesOffTheNtFamily) {
  // On Windows 95 and 98 the entries come from the id helper's mapping service; Windows SIDs
  // travel in the raw form there, as "NT:" texts do not parse off the NT family.
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_ID_HELPER, "helper1", nullptr), 0);
  // The login name is asked in a child, which keeps whatever that call caches out of this process.
  qltest::ChildResult r = qltest::run_child([] {
    std::fputs(nt_getlogin() ? nt_getlogin() : "", stdout);
    return 0;
  });
  const std::string login = r.out;
  // An empty name would give the mapping server a user without a name, so the test stops here
  // rather than fail later for a less obvious reason.
  ASSERT_FALSE(login.empty());
  host().write_file("etc/hosts", kstest::kHelperHosts);
  // The mapping client needs the host data directory.
  host().write_file("drive_c/qlhost/var/cache/.keep", "");
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qlhost", nullptr), 0);
  set_env("QL_CREDUTL_LOGIN", login.c_str());
  EXPECT_EQ(run_probe("entries", "win95"), "UNIX:UID-1000 UNIX:GID-2000 NOBODY;1000 2000 1104 1200 -2");
}

}  // namespace credutl_test
}  // namespace
