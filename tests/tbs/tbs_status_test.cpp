// Status texts, the two message tables and the conversions between statuses and Linux error
// numbers.  The catalogue cache lives for the process: the case with a localised catalogue
// runs in a child of its own.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/imsg.h"
#include "ks/msgcat.h"
#include "tbs/tbs_status.h"

namespace {

using TbsStatus = qltest::HostTest;

// Builds the text expected for a status without a text of its own. The wording has to match
// message 110 of the common table, with the number in place of %d.
std::string unrecognized(int status) {
  return "Unrecognized status \"" + std::to_string(status) + "\" (from a newer server?)";
}

TEST_F(TbsStatus, TextsComeFromTheCatalogueTheErrorTextsOrTheUnrecognizedText) {
  // Covers the ways a text is found. Some statuses have their own message; others borrow the text
  // of an error number, as 1062 does from ENOMEM. Values below 1000 are taken as error numbers
  // themselves, except -1, which reads as EIO. Numbers in the gaps, such as 1006 or 1090, get the
  // unrecognized text. Strings hold copies, so later calls cannot change what is expected.
  const struct {
    tbs_status_t status;
    std::string text;
  } kCases[] = {
      {1001, "error detected by Quillon subsystem"},
      {1012, "no configuration specification set"},
      {1013, "directory not selected in configuration specification"},
      {1014, "no version selected in configuration specification"},
      {1025, "error in configuration specification"},
      {1033, "success, with exception"},
      {1050, "database updated but a file system operation failed"},
      {1113, "Access control list too long to send in RPC over UDP transport"},
      {100023, "unable to encode character"},
      {0, imsg_strerror(0)},
      {1062, imsg_strerror(ENOMEM)},
      {1084, imsg_strerror(ENAMETOOLONG)},
      {-1, imsg_strerror(EIO)},
      {-7, imsg_strerror(-7)},
      {EACCES, imsg_strerror(EACCES)},
      // 1053 carries an error number but has no row of its own: the nearest number is EIO.
      {1053, imsg_strerror(EIO)},
      {1000, unrecognized(1000)},
      {1006, unrecognized(1006)},
      {1090, unrecognized(1090)},
      {1100, unrecognized(1100)},
      {1114, unrecognized(1114)},
      {10061, unrecognized(10061)},
      {100016, unrecognized(100016)},
      {100024, unrecognized(100024)},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(tbs_strerror(c.status), c.text);
  }
}

TEST_F(TbsStatus, TextLivesInOneBufferThatTheNextCallOverwrites) {
  const char *first = tbs_strerror(1002);
  EXPECT_STREQ(first, "Quillon object not found");
  // Both sides are plain pointers, so this compares addresses, not texts. A caller that needs two
  // status texts at once has to copy the first.
  EXPECT_EQ(tbs_strerror(1004), first);
  EXPECT_STREQ(first, "timed out trying to communicate with Quillon remote server");
}

TEST_F(TbsStatus, TablesKeepTheirIdsGapsAndBoldMarkers) {
  const imsg_msg_table_t *common = _tbs_cmsg_tbs_msg_table_adr();
  const imsg_msg_table_t *general = _tbs_tbs_msg_table_adr();
  EXPECT_STREQ(common->library, "tbs_lib");
  EXPECT_STREQ(common->subsystem, "tbs");
  EXPECT_EQ(common->set, 1);
  // An ASSERT, because the checks below index the table up to 177 and must not run on a shorter
  // one.
  ASSERT_EQ(common->count, 178);
  EXPECT_STREQ(general->library, "tbs_lib");
  EXPECT_EQ(general->set, 3);
  ASSERT_EQ(general->count, 36);
  // Strictly rising ids rule out duplicates but allow gaps.
  for (int i = 1; i < common->count; ++i) EXPECT_LT(common->ids[i - 1], common->ids[i]) << i;
  // Index and id drift apart where ids are left out: index 86 holds id 87, but index 87 holds id
  // 89. By the last row, index 177 with id 189, eleven ids have been skipped. The ids must stay as
  // they are because a catalogue is searched by id, not by index.
  const struct {
    const imsg_msg_table_t *table;
    int index;
    uint16_t id;
    std::string text;
  } kCases[] = {
      {common, 0, 1, "%s"},
      {common, 33, 34,
       IMSG_STYLE_BOLD_ON "INTERNAL ERROR" IMSG_STYLE_BOLD_OFF " detected and logged in \"%s\".\n"},
      {common, 54, 55, ""},
      {common, 86, 87, "Conflicting options (%s and %s).\n"},
      {common, 87, 89, "Unable to determine host:pathname for local pathname \"%s\".\n"},
      {common, 108, 110, "Unrecognized status \"%d\" (from a newer server?)"},
      {common, 112, 117, "Bad command line syntax -- %s\n"},
      {common, 137, 143,
       "Cannot access VOB containing replica " IMSG_STYLE_BOLD_ON "\"%s\"" IMSG_STYLE_BOLD_OFF
       ": %s\n"},
      {common, 139, 145, "(dbid:%lu)"},
      {common, 177, 189, "database updated but a file system operation failed"},
      {general, 0, 1,
       IMSG_STYLE_BOLD_ON "This product is not installed correctly." IMSG_STYLE_BOLD_OFF "\n"},
      {general, 24, 25,
       "Can't generate a UUID (possible network/adapter configuration problem) - UuidCreate "
       "error %d\n"},
      {general, 28, 29, ""},
      {general, 35, 39, "Testfixes detected:\n"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(c.table->ids[c.index], c.id);
    EXPECT_EQ(c.table->texts[c.index], c.text);
  }
  // Our own wording: the notice takes the year.
  EXPECT_NE(strstr(common->texts[132], "%s"), nullptr);
  // For these two texts it is enough that they are not empty.
  EXPECT_STRNE(common->texts[133], "");
  EXPECT_STRNE(common->texts[142], "");
}

TEST_F(TbsStatus, ErrnoToStatusByName) {
  // Two error numbers may share a status: EPFNOSUPPORT and EAFNOSUPPORT both give 1089. Zero is
  // not treated as success but gives 1001 like other unlisted numbers, so a caller has to test for
  // success before converting.
  const struct {
    int error_number;
    tbs_status_t status;
  } kCases[] = {
      {EPERM, 1051},    {ENOENT, 1052},      {EIO, 1055},          {ENXIO, 1056},
      {ENOMEM, 1062},   {EACCES, 1063},      {EBUSY, 1088},        {EEXIST, 1067},
      {EXDEV, 1068},    {ENODEV, 1069},      {ENOTDIR, 1070},      {EISDIR, 1071},
      {EINVAL, 1072},   {EFBIG, 1077},       {ENOSPC, 1078},       {EROFS, 1080},
      {EMLINK, 1081},   {ENAMETOOLONG, 1084}, {ENOTEMPTY, 1085},   {ECANCELED, 1046},
      {ELOOP, 1083},    {ESTALE, 1087},      {EPFNOSUPPORT, 1089}, {EAFNOSUPPORT, 1089},
      // Unlisted numbers, the Windows numbers of listed names among them, give 1001.
      {0, 1001},        {ESRCH, 1001},       {ENOSYS, 1001},       {3, 1001},
      {114, 1001},      {10070, 1001},       {-1, 1001},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.error_number);
    EXPECT_EQ(tbs_errno2status(c.error_number), c.status);
  }
}

TEST_F(TbsStatus, StatusToNearestErrno) {
  // Several statuses fall on one error number, such as 1012, 1014 and 1052 on ENOENT, so the
  // conversion cannot be undone. Below 1000 a value passes through unchanged, except -1, which
  // becomes EIO. From 1000 on, a status without a counterpart gives EIO: 999 stays 999, 1000 does
  // not. EAFNOSUPPORT becomes 1089 and comes back as EPFNOSUPPORT.
  const struct {
    tbs_status_t status;
    int error_number;
  } kCases[] = {
      {0, 0},          {1012, ENOENT},  {1014, ENOENT},  {1052, ENOENT},   {1013, ESTALE},
      {1016, ESTALE},  {1017, ESTALE},  {1087, ESTALE},  {1020, EROFS},    {1022, EROFS},
      {1080, EROFS},   {-1, EIO},       {1023, EIO},     {1024, EIO},      {1025, EIO},
      {1031, EIO},     {1055, EIO},     {1046, ECANCELED}, {1051, EPERM},  {1056, ENXIO},
      {1062, ENOMEM},  {1102, ENOMEM},  {1063, EACCES},  {1067, EEXIST},   {1068, EXDEV},
      {1069, ENODEV},  {1070, ENOTDIR}, {1071, EISDIR},  {1072, EINVAL},   {1104, EINVAL},
      {1077, EFBIG},   {1078, ENOSPC},  {1107, ENOSPC},  {1081, EMLINK},   {1083, ELOOP},
      {1084, ENAMETOOLONG}, {1085, ENOTEMPTY}, {1088, EBUSY}, {1089, EPFNOSUPPORT},
      {500, 500},      {-7, -7},        {999, 999},      {1000, EIO},      {1001, EIO},
      {1053, EIO},     {2000, EIO},     {100001, EIO},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(tbs_status2errno(c.status), c.error_number);
  }
}

// A catalogue file of one set holding one message, in the message layer's format.
std::string one_message_catalogue(int32_t set, int32_t id, const std::string &text) {
  // Stores the low bytes of v at offset at, lowest first: 104 in 8 bytes becomes 0x68 and seven
  // zeros. It overwrites and never extends, so b must already have its full size.
  auto put = [](std::string &b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = char(v >> (8 * i));
  };
  // The header takes 32 bytes, the set record 48 and the message record 24. The message record
  // therefore starts at 80 and the texts at 104, the offsets stored below. Fields that are not
  // written stay zero.
  std::string b(32 + 48 + 24, '\0');
  memcpy(b.data(), "*nazgul*", 8);
  put(b, 8, 1, 4);      // format
  put(b, 20, 1, 4);     // valid sets
  put(b, 24, 32, 8);    // first set record
  put(b, 32, uint64_t(set), 4);
  put(b, 48, 80, 8);    // message records
  put(b, 56, 104, 8);   // texts
  // The length includes the terminator appended at the end, so 600 characters are stored as 601.
  put(b, 64, text.size() + 1, 4);
  put(b, 68, 1, 4);     // valid messages
  put(b, 80, uint64_t(id), 4);
  b += text;
  b += '\0';
  return b;
}

TEST_F(TbsStatus, LocalisedTextIsCutToTheBuffer) {
  // Set 1, message 189 is the text that status 1050 uses. 600 characters are more than the status
  // buffer can hold.
  host().write_file("cat/tbs_lib.cat", one_message_catalogue(1, 189, std::string(600, 'x')));
  const std::string nlspath = host().path() + "/cat/%N.cat";
  qltest::ChildResult r = qltest::run_child([&] {
    // Both variables take precedence over LANG, so a value inherited from the caller's environment
    // could change which locale is used. In NLSPATH, %N stands for the catalogue's name, here
    // tbs_lib.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C", 1);
    setenv("NLSPATH", nlspath.c_str(), 1);
    imsg_forget_catalogues();  // the test process may have looked for "tbs_lib" before
    const char *text = tbs_strerror(1050);
    // The second number is 1 when the text consists of nothing but "x", which shows that it came
    // from the catalogue and that nothing was added at the cut.
    printf("%zu %d\n", strlen(text), strspn(text, "x") == strlen(text));
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  // 527 of the 600 characters remain; with the terminator that makes 528 bytes.
  EXPECT_EQ(r.out, "527 1\n");
}

}  // namespace
