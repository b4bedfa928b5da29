// The directory comparison file on real files of drive M:: what the writer puts in a file,
// what the reader takes back and what it refuses (a type manager's output is outside input).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_check.h"
#include "host_fixture.h"
#include "ks/stg.h"
#include "nt/unixemu.h"
#include "utl_ddiff_file.h"

namespace {
namespace utl_ddiff_v_test {

namespace fs = std::filesystem;
using qltest::read_file;
using qltest::write_file;
using vob::viewutl::DdiffFile;
using vob::viewutl::DdiffRecord;

class DdiffFileTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    m_ = host().path() + "/mdrive";
    fs::create_directories(m_);
    host().set_setting("drive.m", m_);
  }
  std::string on_m(const std::string &name) const { return m_ + "/" + name; }
  std::string m_;
};

const std::string kHeader = "DDIFF_Format: 1\n10:M:\\vob\\src \n";
// How an error is printed by a program without a name.
const std::string kError = "noname: Error: ";

// A directory version without entries is exactly the two header lines; records written are
// read back field for field, the end of the file then being 1002.
TEST_F(DdiffFileTest, WrittenRecordsReadBack) {
  const std::string long_text(1023, 'x');
  const DdiffRecord recs[] = {
      {"foo.c", "11111111.22222222.3333.44:44:44:44:44:44", 0, "", 1700000000, "anne"},
      {"sub", "11111111.22222222.3333.44:44:44:44:44:45", 1, "", -1, nullptr},
      {"ln", "11111111.22222222.3333.44:44:44:44:44:46", 2, "../foo.c", -2147483648LL, "bob"},
      {long_text.c_str(), "o", 0, long_text.c_str(), 0, long_text.c_str()},
  };
  const auto r = qltest::run_child([&] {
    DdiffFile *f = nullptr;
    CHILD_CHECK_EQ(vob::viewutl::ddiff_open_write(STG_AREA_HEAP, "M:\\empty", "M:\\vob\\src", &f),
                   0);
    CHILD_CHECK_EQ(vob::viewutl::ddiff_close(f), 0);
    stg_free(f);
    CHILD_CHECK_EQ(vob::viewutl::ddiff_open_write(STG_AREA_HEAP, "M:\\full", "M:\\vob\\src", &f),
                   0);
    for (const DdiffRecord &rec : recs) CHILD_CHECK_EQ(vob::viewutl::ddiff_put_record(f, rec), 0);
    CHILD_CHECK_EQ(vob::viewutl::ddiff_close(f), 0);
    stg_free(f);

    stg_area_t area = stg_create_area(1024);
    char dir[1024] = "";
    CHILD_CHECK_EQ(vob::viewutl::ddiff_open_read(area, "M:\\full", sizeof dir, dir, &f), 0);
    CHILD_CHECK_EQ(std::string(dir), "M:\\vob\\src");
    for (const DdiffRecord &want : recs) {
      DdiffRecord got{};
      CHILD_CHECK_EQ(vob::viewutl::ddiff_get_record(f, area, &got), 0);
      CHILD_CHECK_EQ(std::string(got.name), want.name);
      CHILD_CHECK_EQ(std::string(got.oid), want.oid);
      CHILD_CHECK_EQ(got.kind, want.kind);
      CHILD_CHECK_EQ(std::string(got.slink), want.slink);
      CHILD_CHECK_EQ(got.ctime, want.ctime);
      CHILD_CHECK_EQ(got.user == nullptr, want.user == nullptr);
      if (want.user != nullptr) CHILD_CHECK_EQ(std::string(got.user), want.user);
    }
    DdiffRecord end{};
    CHILD_CHECK_EQ(vob::viewutl::ddiff_get_record(f, area, &end), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(vob::viewutl::ddiff_close(f), 0);
    stg_delete_area(&area);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(on_m("empty")), kHeader);
  const std::string full = read_file(on_m("full"));
  ASSERT_EQ(full.compare(0, kHeader.size(), kHeader), 0) << full;
  // The link text in field 4, "0: " for the others; an empty time and user as "0: ", a time
  // with the top bit set sign-extended.
  EXPECT_NE(full.find("5:foo.c 40:11111111.22222222.3333.44:44:44:44:44:44 1:0 0: 10:1700000000 "
                      "4:anne \n"),
            std::string::npos)
      << full;
  EXPECT_NE(full.find("3:sub 40:11111111.22222222.3333.44:44:44:44:44:45 1:1 0: 0: 0: \n"),
            std::string::npos);
  EXPECT_NE(full.find("1:2 8:../foo.c 11:-2147483648 3:bob \n"), std::string::npos);
}

// What the writer could not read back is refused before a byte of the record is wanted:
// texts of 1024 bytes, or holding a line end.
TEST_F(DdiffFileTest, WriterRefusesTextsTheReaderCouldNotTake) {
  const std::string too_long(1024, 'y');
  const char *const bad[] = {too_long.c_str(), "a\nb", "a\rb"};
  for (const char *text : bad) {
    SCOPED_TRACE(std::string(text).substr(0, 8));
    const auto r = qltest::run_child([&] {
      DdiffFile *f = nullptr;
      CHILD_CHECK_EQ(vob::viewutl::ddiff_open_write(STG_AREA_HEAP, "M:\\w", "d", &f), 0);
      const DdiffRecord rec{text, "o", 0, "", -1, nullptr};
      CHILD_CHECK_EQ(vob::viewutl::ddiff_put_record(f, rec), TBS_ST_ERROR);
      CHILD_CHECK_EQ(vob::viewutl::ddiff_close(f), 0);
      stg_free(f);
      // Nor as the directory's pathname on line 2.
      CHILD_CHECK_EQ(vob::viewutl::ddiff_open_write(STG_AREA_HEAP, "M:\\w2", text, &f),
                     TBS_ST_ERROR);
      CHILD_CHECK(f == nullptr);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string trouble = kError + "Trouble writing coded string for directory diff.\n";
    EXPECT_EQ(r.err, trouble + trouble);
    EXPECT_EQ(read_file(on_m("w")), "DDIFF_Format: 1\n1:d \n");
  }
}

// Headers the reader refuses: a newer format, no label, no pathname on line 2, and a link or
// a directory in the file's place.
TEST_F(DdiffFileTest, ReaderRefusesForeignHeaders) {
  struct Case {
    const char *what;
    std::string content;  // empty: see `kind`
    int kind;             // 0 a file, 1 a link to a good file, 2 a directory
    std::string message;
  };
  const Case cases[] = {
      {"format 2", "DDIFF_Format: 2\n1:d \n", 0,
       "Unable to read the new directory diff format of this file.\n"},
      {"no label", "DDIFF_Formats 1\n1:d \n", 0,
       "File is not in ddiff coded format: \"M:\\h\"\n"},
      {"empty pathname", "DDIFF_Format: 1\n0: \n", 0,
       "File is not in ddiff coded format: \"M:\\h\"\n"},
      {"empty file", "", 0, "File is not in ddiff coded format: \"M:\\h\"\n"},
      {"link", "", 1, "Unable to open file \"M:\\h\": "},
      {"directory", "", 2, "Unable to open file \"M:\\h\": "},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(on_m("h"));
    if (k.kind == 0) write_file(on_m("h"), k.content);
    if (k.kind == 1) {
      write_file(on_m("good"), kHeader);
      fs::create_symlink(on_m("good"), on_m("h"));
    }
    if (k.kind == 2) fs::create_directories(on_m("h"));
    const auto r = qltest::run_child([&] {
      DdiffFile *f = nullptr;
      CHILD_CHECK_EQ(vob::viewutl::ddiff_open_read(STG_AREA_HEAP, "M:\\h", 0, nullptr, &f),
                     TBS_ST_ERROR);
      CHILD_CHECK(f == nullptr);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.compare(0, kError.size() + k.message.size(), kError + k.message), 0)
        << r.err;
  }
}

// Records the reader refuses with 1001, and the one end of file that is 1002: before the
// first field of a record.  A record cut short is a damaged file, not a shorter list.
TEST_F(DdiffFileTest, ReaderRefusesDamagedRecords) {
  const std::string k1023(1023, 'z'), k1024(1024, 'z');
  struct Case {
    const char *what;
    std::string line;
    tbs_status_t status;
  };
  const Case cases[] = {
      {"1023 bytes", "1023:" + k1023 + " 1:o 1:0 0: 0: 0: \n", 0},
      {"1024 bytes", "1024:" + k1024 + " 1:o 1:0 0: 0: 0: \n", TBS_ST_ERROR},
      {"negative length", "-1:a 1:o 1:0 0: 0: 0: \n", TBS_ST_ERROR},
      {"huge length", "99999999999:a 1:o 1:0 0: 0: 0: \n", TBS_ST_ERROR},
      {"no colon", "1 a 1:o 1:0 0: 0: 0: \n", TBS_ST_ERROR},
      {"empty name", "0: 1:o 1:0 0: 0: 0: \n", TBS_ST_ERROR},
      {"empty kind", "1:a 1:o 0: 0: 0: 0: \n", TBS_ST_ERROR},
      {"kind not a number", "1:a 1:o 1:x 0: 0: 0: \n", TBS_ST_ERROR},
      {"time not a number", "1:a 1:o 1:0 0: 2:1x 0: \n", TBS_ST_ERROR},
      {"text cut by a line end", "5:a\nbcd 1:o 1:0 0: 0: 0: \n", TBS_ST_ERROR},
      {"cut after three fields", "1:a 1:o 1:0 ", TBS_ST_ERROR},
      {"cut inside a text", "9:abc", TBS_ST_ERROR},
      {"nothing after the header", "", TBS_ST_NOT_FOUND},
      {"white space only", "  \n\n", TBS_ST_NOT_FOUND},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    write_file(on_m("r"), "DDIFF_Format: 1\n1:d \n" + k.line);
    const auto r = qltest::run_child([&] {
      stg_area_t area = stg_create_area(1024);
      DdiffFile *f = nullptr;
      CHILD_CHECK_EQ(vob::viewutl::ddiff_open_read(area, "M:\\r", 0, nullptr, &f), 0);
      DdiffRecord rec{};
      CHILD_CHECK_EQ(vob::viewutl::ddiff_get_record(f, area, &rec), k.status);
      if (k.status == 0) CHILD_CHECK_EQ(std::string(rec.name), k1023);
      (void)vob::viewutl::ddiff_close(f);
      stg_delete_area(&area);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, k.status == TBS_ST_ERROR
                         ? kError + "Trouble reading coded string for directory diff.\n"
                         : "");
  }
}

}  // namespace utl_ddiff_v_test
}  // namespace
