// The server configuration file reader and the server-table helpers.
#include "brokd/brokd_conf.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brokd/brokd_utl.h"
#include "host_fixture.h"
#include "tbs/tbs_status.h"

namespace {

using ::testing::HasSubstr;

// Reads configuration text into one list that the fixture owns. Each test may read several times,
// and the records it looks at stay the list's property.
class BrokdConf : public qltest::HostTest {
 protected:
  // The records are freed before the base class takes its host down, also when an assertion ended
  // the test early.
  void TearDown() override {
    brokd_conf_free_list(&list_);
    qltest::HostTest::TearDown();
  }
  // Reads `text` as the file C:\srv.conf; the messages printed go to *err.
  int read(const std::string &text, std::string *err = nullptr) {
    // C:\srv.conf is this file under the simulated host's root, so each read replaces the text of
    // the one before.
    host().write_file("drive_c/srv.conf", text);
    // The capture covers only the read and is fetched straight after it, since a capture left open
    // would swallow later output.
    testing::internal::CaptureStderr();
    const int rc = brokd_conf_read("C:\\srv.conf", &list_);
    const std::string e = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = e;
    return rc;
  }
  // Collects the records in file order. The list is circular with list_ as its head, so the walk
  // ends on returning there. The pointers are borrowed and become invalid once the list is freed.
  std::vector<brokd_server_spec_t *> records() {
    std::vector<brokd_server_spec_t *> out;
    // A zeroed head has no ring yet, and following its null link would crash.
    if (list_.next == nullptr) return out;
    for (llist_d_t *l = list_.next; l != &list_; l = l->next)
      out.push_back(static_cast<brokd_server_spec_t *>(l->value));
    return out;
  }
  // Starts zeroed, and the first pass of the syntax error loop frees it in that state, so
  // brokd_conf_free_list has to accept a list that was never read into.
  llist_d_t list_{};
};

TEST_F(BrokdConf, CommentsAndBlankLinesGiveAnEmptyList) {
  std::string err;
  EXPECT_EQ(read("# servers\n\n   \n\t# more\n", &err), 0);
  EXPECT_EQ(err, "");
  // An empty list is a head linked to itself, which differs from the null link of an untouched
  // one.
  EXPECT_EQ(list_.next, &list_);  // made an empty list
  EXPECT_TRUE(records().empty());
}

TEST_F(BrokdConf, ReadsEveryWordOfASpecification) {
  // Between them the lines cover full and dashed fields, a quoted argument, a trailing comment and
  // an end of file without a newline.
  ASSERT_EQ(read("390520 1,2,3,4,5,6 udp,tcp 100 200 schedule 1,2,3 db_server -a 'b c' # x\n"
                 "390600 3 - - - always - srv.bin\n"
                 "390601 1 tcp 0 0 unshared 0,0,0 last"),
            0);
  const auto s = records();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]->program, 390520u);
  EXPECT_THAT(s[0]->versions, testing::ElementsAre(1u, 2u, 3u, 4u, 5u));  // the sixth ignored
  ASSERT_EQ(s[0]->protocol_count, 2);
  EXPECT_EQ(s[0]->protocols[0], BROKD_CONF_UDP);
  EXPECT_EQ(s[0]->protocols[1], BROKD_CONF_TCP);
  EXPECT_EQ(s[0]->uid, 100u);
  EXPECT_EQ(s[0]->gid, 200u);
  EXPECT_EQ(s[0]->kind, BROKD_KIND_SCHEDULE);
  // The control word 1,2,3 is split: its first number goes to control_first, the other two to
  // control[0] and control[1].
  EXPECT_EQ(s[0]->control_first, 1u);
  EXPECT_EQ(s[0]->control[0], 2u);
  EXPECT_EQ(s[0]->control[1], 3u);
  // A name without a dot gets .exe, while srv.bin in the second record stays as written.
  EXPECT_STREQ(s[0]->path, "db_server.exe");
  EXPECT_STREQ(s[0]->argv[0], "-a");
  // The quotes join b and c into one argument and are themselves dropped. The comment after it
  // adds nothing, so the null terminator follows at index 2.
  EXPECT_STREQ(s[0]->argv[1], "b c");
  EXPECT_EQ(s[0]->argv[2], nullptr);
  // The flag follows the program number: 390520 counts as generic, 390600 does not.
  EXPECT_EQ(s[0]->generic, 1);
  EXPECT_EQ(s[0]->state_ready, 1);

  EXPECT_EQ(s[1]->protocol_count, 0);
  EXPECT_EQ(s[1]->uid, 0u);  // "-" is 0
  EXPECT_EQ(s[1]->gid, 0u);
  EXPECT_EQ(s[1]->kind, BROKD_KIND_ALWAYS);
  EXPECT_STREQ(s[1]->path, "srv.bin");
  EXPECT_EQ(s[1]->generic, 0);
  EXPECT_STREQ(s[2]->path, "last.exe");  // a last line without a line end
}

TEST_F(BrokdConf, EachSyntaxErrorNamesFileLineAndCause) {
  const std::string ok = "390600 1 udp 0 0 shared - p\n";
  const struct Case {
    const char *name;
    std::string text;
    // 1002 stands for a bad program, version, UID or GID; the other syntax errors, a malformed
    // control word included, give 1001.
    int status;
    const char *message;
  } kCases[] = {
      {"uid", ok + "1 1 udp 60003 0 shared - p\n", 1002, "(line 2): Invalid UID"},
      {"gid", "1 1 udp 0 x shared - p\n", 1002, "(line 1): Invalid GID"},
      {"program", "x 1 udp 0 0 shared - p\n", 1002, "Invalid RPC program number"},
      {"version", "1 1;2 udp 0 0 shared - p\n", 1002, "Invalid RPC version number"},
      {"protocol", "1 1 udp,xyz 0 0 shared - p\n", 1001, "Unknown protocol 'xyz'"},
      {"kind", "1 1 udp 0 0 private - p\n", 1001, "Unknown server kind 'private'"},
      {"control", "1 1 udp 0 0 shared 1,2 p\n", 1001,
       "Invalid control parameter specification"},
      {"incomplete", "1 1 udp 0 0 shared\n", 1001, "Incomplete service specification"},
      {"comment", "1 1 udp 0 # shared - p\n", 1001, "Incomplete service specification"},
      {"arguments", "1 1 udp 0 0 shared - p a b c d e f g h i j\n", 1001,
       "Too many arguments: limit 9"},
      {"long line", std::string(511, 'x') + "y\n", 1001, "(line 1): Line too long"},
      {"seventeenth protocol", "1 1 udp,tcp,udp,tcp,udp,tcp,udp,tcp,udp,tcp,udp,tcp,udp,tcp,"
                               "udp,tcp,xyz 0 0 shared - p\n",
       1001, "Unknown protocol 'xyz'"},
      {"seventeen protocols", "1 1 udp,tcp,udp,tcp,udp,tcp,udp,tcp,udp,tcp,udp,tcp,udp,tcp,"
                              "udp,tcp,tcp 0 0 shared - p\n",
       1001, "Unknown protocol 'tcp'"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Drops what the previous case left, such as the valid first record of the uid case.
    brokd_conf_free_list(&list_);
    std::string err;
    EXPECT_EQ(read(c.text, &err), c.status);
    EXPECT_THAT(err, HasSubstr("configuration file \"C:\\srv.conf\""));
    EXPECT_THAT(err, HasSubstr(c.message));
  }
  // Records of the lines before the error stay in the list.
  brokd_conf_free_list(&list_);
  EXPECT_EQ(read(ok + "1 1 udp 60003 0 shared - p\n"), 1002);
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(BrokdConf, LongestLineIsRead) {
  std::string line = "1 1 udp 0 0 shared - ";
  // The prefix has 21 characters, so 490 more make exactly 511, the longest line accepted. The
  // long line case above has 512 and fails.
  line += std::string(511 - line.size(), 'p');
  ASSERT_EQ(line.size(), 511u);
  // The first copy ends in a newline and the second at the end of the file, so the limit is
  // checked for both endings.
  EXPECT_EQ(read(line + "\n" + line), 0);
  EXPECT_EQ(records().size(), 2u);
}

TEST_F(BrokdConf, MissingFileOrPathGivesStatusWithoutMessage) {
  // Captured to prove silence: unlike a syntax error, a file that cannot be opened is reported by
  // status alone.
  testing::internal::CaptureStderr();
  EXPECT_EQ(brokd_conf_read("C:\\none.conf", &list_), TBS_ST_ENOENT);
  EXPECT_EQ(brokd_conf_read(nullptr, &list_), TBS_ST_ERROR);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(BrokdUtl, ProgramNamesAndGenericServices) {
  const struct {
    const char *name;
    const char *path;
  } kCases[] = {{"db_server", "db_server.exe"}, {"srv.bin", "srv.bin"}, {"", ".exe"},
                {"a.b.c", "a.b.c"}};
  for (const auto &c : kCases) {
    // The result is allocated for the caller, who releases it with free. An empty name still gives
    // a string, just the suffix.
    char *p = brokd_utl_make_win_pname(c.name);
    EXPECT_STREQ(p, c.path);
    std::free(p);
  }
  // The neighbouring number and zero are tried as well, since only an exact match may count as
  // generic.
  EXPECT_EQ(brokd_utl_is_generic_service_prog(390520), 1);
  EXPECT_EQ(brokd_utl_is_generic_service_prog(390521), 0);
  EXPECT_EQ(brokd_utl_is_generic_service_prog(0), 0);
}

}  // namespace
