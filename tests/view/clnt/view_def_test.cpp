// The view definition file: the record's text, the reader's rules and messages, the safe
// write, and the storage verification that reads it.
#include "view/clnt/view_def.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "ks/credutl.h"
#include "ks/server_id_nt.h"
#include "ks/stg.h"
#include "nt/unixemu.h"
#include "view/clnt/view_stg.h"
#include "view/clnt/view_utl.h"
#include "view_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Serves in two forms: parsed into the uuid of a record, and as it stands for the second line of
// the files the reader's cases write by hand.
constexpr const char kUuid[] = "11112222.33334444.5555.66:66:77:77:88:88";

// The product code is given paths on C:, which the simulated host keeps under drive_c of its own
// directory. The helpers reach the same files from the native side, so "C:\\d.view" written by the
// product is read here as native("d.view").
class ViewDefinition : public qltest::HostTest {
 protected:
  std::string native(const std::string &relative) {
    return host().path() + "/drive_c/" + relative;
  }
  // Unlike native(), this passes a path relative to the host's root, because write_file is a
  // member of the host and adds the root itself.
  void put(const std::string &relative, const std::string &text) {
    host().write_file("drive_c/" + relative, text);
  }
  static std::string read(const std::string &path) { return qltest::read_file(path); }
};

// The record borrows both strings: the casts only satisfy the field types, and the caller's text
// must outlive the record. Only records filled by the reader are handed to
// view_free_definition_info in these tests. A record built here must not be, since its strings are
// literals.
view_definition_info_t record(const char *hp, const char *h) {
  view_definition_info_t r{};
  r.host_path_line = const_cast<char *>(hp);
  r.host_line = const_cast<char *>(h);
  tbs_str_to_uuid(kUuid, &r.view_uuid);
  return r;
}

// Each case starts from the same three lines, sets some fields, and compares the whole file text.
// The file is then read back into a zeroed record and compared field by field, so writer and
// reader are checked against each other as well as against the literal text.
TEST_F(ViewDefinition, RecordsAreWrittenInTheirOrderAndReadBack) {
  char uuid[64];
  // Only the uuid of this record matters. Printing it through tbs_uuid_to_str gives the expected
  // second line in the library's own spelling rather than in that of kUuid.
  view_definition_info_t probe = record("", "");
  const std::string u = tbs_uuid_to_str(&probe.view_uuid, uuid);
  const std::string head = "hostA:/vws/v1.vws\n" + u + "\nhostA\n";
  struct Case {
    const char *name;
    void (*set)(view_definition_info_t *);
    std::string options;
  } cases[] = {
      {"nothing set", [](view_definition_info_t *) {}, ""},
      {"text mode 0 and cache 0 stay out",
       [](view_definition_info_t *r) {
         r->text_mode = 0;
         r->cache_size = 0;
       },
       ""},
      {"links only after -snapshot",
       [](view_definition_info_t *r) {
         // The two link options qualify a snapshot. With snapshot left at 0 the writer puts out
         // neither, so the flags are lost in the round trip and read back as 0.
         r->snapshot_slinks = 1;
         r->snapshot_hardlinks = 1;
       },
       ""},
      {"vmode", [](view_definition_info_t *r) {
         r->vmode_set = 1;
         // The mode is written in octal with its leading zero. The reader picks the base by
         // prefix, so the zero is what brings 0750 back as 488 and not as 750.
         r->vmode = 0750;
       },
       "-vmode 0750\n"},
      {"every option",
       [](view_definition_info_t *r) {
         // The fields are set in the order in which their lines are expected. The comparison is
         // exact, so a new option in the writer needs its line at the matching place in the text
         // below.
         r->read_only = 1;
         r->text_mode = 1;
         r->cache_size = 16;
         r->vmode_set = 1;
         r->vmode = 0775;
         r->snapshot = 1;
         r->snapshot_slinks = 1;
         r->snapshot_hardlinks = 1;
         r->ptime = 1;
         r->qsmview = 1;
         r->webview = 1;
         r->automatic = 1;
         r->nshareable_dos = 1;
         r->hijacked_mode = 2;
       },
       "-readonly\n-textmode msdos\n-cache 16\n-vmode 0775\n-snapshot\n"
       "-snapshot_uses_slinks\n-snapshot_uses_hardlinks\n-ptime\n-qsmview\n-webview\n"
       "-automatic\n-nshareable_dos\n-snapshot_hijacked_mode 2\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    view_definition_info_t r = record("hostA:/vws/v1.vws", "hostA");
    c.set(&r);
    ASSERT_EQ(view_create_definition_info_file("C:\\d.view", &r), 0);
    EXPECT_EQ(read(native("d.view")), head + c.options);
    view_definition_info_t back{};
    ASSERT_EQ(view_read_definition_info_file("C:\\d.view", &back), 0);
    EXPECT_STREQ(back.host_path_line, "hostA:/vws/v1.vws");
    EXPECT_STREQ(back.host_line, "hostA");
    EXPECT_TRUE(tbs_uuid_eq(&back.view_uuid, &r.view_uuid));
    // The expected link flags depend on the snapshot flag: without it the reader must give 0 even
    // though the source record holds 1.
    const bool snap = r.snapshot != 0;
    EXPECT_EQ(back.read_only, r.read_only);
    EXPECT_EQ(back.text_mode, r.text_mode);
    EXPECT_EQ(back.cache_size, r.cache_size);
    EXPECT_EQ(back.vmode_set, r.vmode_set);
    EXPECT_EQ(back.vmode, r.vmode);
    EXPECT_EQ(back.snapshot, r.snapshot);
    EXPECT_EQ(back.snapshot_slinks, snap ? r.snapshot_slinks : 0);
    EXPECT_EQ(back.snapshot_hardlinks, snap ? r.snapshot_hardlinks : 0);
    EXPECT_EQ(back.hijacked_mode, r.hijacked_mode);
    // These five flags are either all clear or, in the last case, all set, so one sum covers them:
    // 0 on both sides in the earlier cases and 5 in the last.
    EXPECT_EQ(back.automatic + back.webview + back.qsmview + back.ptime + back.nshareable_dos,
              r.automatic + r.webview + r.qsmview + r.ptime + r.nshareable_dos);
    view_free_definition_info(&back);
  }
}

// Every good text begins with the three required lines. An unknown option or a bad value costs a
// warning and leaves its field at 0, with status 0, and reading goes on: "-ptime" after "-colour
// blue" still counts. A missing line, a bad uuid or an overlong line fails the whole read.
TEST_F(ViewDefinition, TheReaderTakesWhatItKnowsAndWarnsOfTheRest) {
  const std::string head = std::string("h:/p\n") + kUuid + "\nh\n";
  // Used for the cases without a message: they must not print this warning, whatever else reaches
  // standard error.
  const std::string warn = "Unexpected option '";
  struct Case {
    const char *name;
    std::string text;
    tbs_status_t status;
    const char *message;  // in standard error, "" for none
    // A null check marks a case whose read must fail; the loop then looks at the strings of the
    // record instead.
    bool (*check)(const view_definition_info_t &);
  } cases[] = {
      {"-static is a snapshot", head + "-static\n", 0, "",
       [](const view_definition_info_t &r) { return r.snapshot == 1; }},
      {"hexadecimal cache", head + "-cache 0x10\n", 0, "",
       [](const view_definition_info_t &r) { return r.cache_size == 16; }},
      {"octal mode and leading blanks", head + "   -vmode 0750\n-cache   010\n", 0, "",
       [](const view_definition_info_t &r) {
         // Both numbers have a leading zero and are taken as octal, so "010" gives a cache of 8,
         // while "0x10" in the case before gives 16.
         return r.vmode_set == 1 && r.vmode == 0750 && r.cache_size == 8;
       }},
      {"a last line without a newline", head + "-readonly", 0, "",
       [](const view_definition_info_t &r) { return r.read_only == 1; }},
      {"unknown option", head + "-colour blue\n-ptime\n", 0, "'-colour' in the config file",
       [](const view_definition_info_t &r) { return r.ptime == 1; }},
      {"hijacked 7", head + "-snapshot_hijacked_mode 7\n", 0, "'-snapshot_hijacked_mode'",
       [](const view_definition_info_t &r) { return r.hijacked_mode == 0; }},
      {"hijacked 3", head + "-snapshot_hijacked_mode 3\n", 0, "",
       [](const view_definition_info_t &r) { return r.hijacked_mode == 3; }},
      {"unknown text mode", head + "-textmode ebcdic\n", 0, "'-textmode'",
       [](const view_definition_info_t &r) { return r.text_mode == 0; }},
      {"two lines", std::string("h:/p\n") + kUuid + "\n", TBS_ST_ERROR,
       "invalid view definition file C:\\d.view: unexpected end-of-file.\n", nullptr},
      {"bad uuid", "h:/p\nnot-a-uuid\nh\n", TBS_ST_ERROR, "invalid view definition file C:\\d.view: ",
       nullptr},
      {"a long option line", head + "-cache 1\n-" + std::string(1100, 'x') + "\n", TBS_ST_ERROR,
       "invalid view definition file C:\\d.view: ", nullptr},
      {"a long first line", std::string(1100, 'h') + "\n" + kUuid + "\nh\n", TBS_ST_ERROR,
       "invalid view definition file C:\\d.view: ", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    put("d.view", c.text);
    view_definition_info_t r{};
    // The capture encloses the read alone, so a message found in it comes from this call and not
    // from writing the file.
    testing::internal::CaptureStderr();
    const tbs_status_t st = view_read_definition_info_file("C:\\d.view", &r);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(st, c.status);
    if (c.message[0] != '\0') {
      EXPECT_THAT(err, HasSubstr(c.message));
    } else {
      EXPECT_THAT(err, Not(HasSubstr(warn)));
    }
    if (c.check != nullptr) {
      EXPECT_TRUE(c.check(r));
      EXPECT_STREQ(r.host_line, "h");
    } else {
      // A failed read hands back no strings. This matters most for the long option line, where the
      // three leading lines were already good when the error came.
      EXPECT_EQ(r.host_line, nullptr);
      EXPECT_EQ(r.host_path_line, nullptr);
    }
    view_free_definition_info(&r);
  }
}

TEST_F(ViewDefinition, AStorageWithoutTheFileIsNoView) {
  // Writing a file inside creates the directory v1, so the storage exists and lacks only its
  // .view.
  host().write_file("drive_c/vws/v1/x", "");
  view_definition_info_t r{};
  testing::internal::CaptureStderr();
  // The lookup by storage answers with its own status and message and keeps the open error to
  // itself. The direct read of the same file, below, gives ENOENT and does print the open error.
  EXPECT_EQ(view_get_definition_info("C:\\vws\\v1", &r), TBS_ST_NOT_FOUND);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("C:\\vws\\v1 isn't a view: "));
  EXPECT_THAT(err, Not(HasSubstr("Unable to open file")));
  testing::internal::CaptureStderr();
  EXPECT_EQ(view_read_definition_info_file("C:\\vws\\v1\\.view", &r), TBS_ST_ENOENT);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Unable to open file"));
  // Both start at 1 so that the values checked below must have been written by the call.
  uint32_t mode = 1, second = 1;
  // A missing definition file is no error here. The second argument chooses the default mode: 1
  // gives 0777 and 0 gives 0775.
  EXPECT_EQ(view_get_view_mode("C:\\vws\\v1", 1, &mode, &second), 0);
  EXPECT_EQ(mode, 0777u);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(view_get_view_mode("C:\\vws\\v1", 0, &mode, &second), 0);
  EXPECT_EQ(mode, 0775u);
}

// The work runs in a child, whose exit status and error text are all that the last line sees. The
// child writes the definition twice, looks at what is left in the directory, and then uses the
// file for the storage verification.
TEST_F(ViewDefinition, TheSafeWriteLeavesAReadOnlyFileAndNoTemporary) {
  host().write_file("etc/group", "quillon:x:72010:\n");  // the product group descriptors name
  const auto r = qltest::run_child([&]() -> int {
    credutl_sid_credentials_t own{};
    CHILD_CHECK(credutl_get_sid_credentials(&own) == 0);
    // The parent must be made first, as each call creates one directory.
    CHILD_CHECK(unix_nt_mkdir("C:\\vws") == 0 && unix_nt_mkdir("C:\\vws\\v1") == 0);
    view_definition_info_t rec = record("hostA:/vws/v1", "hostA");
    rec.snapshot = 1;
    CHILD_CHECK(view_set_definition_info("C:\\vws\\v1", &own, &rec) == 0);
    int ok = 0;
    // The file must belong to the caller and carry mode 0444; the answer comes in ok, apart from
    // the status of the call.
    CHILD_CHECK(server_check_fsobj_protections("C:\\vws\\v1\\.view", &own, 0444, &ok, nullptr) ==
                0);
    CHILD_CHECK(ok == 1);
    // A second write replaces the read-only file.
    rec.snapshot = 0;
    rec.ptime = 1;
    CHILD_CHECK(view_set_definition_info("C:\\vws\\v1", &own, &rec) == 0);
    // Starts at 1, the value of the first write, so a 0 shows that the second record is the one on
    // disk.
    int32_t snapshot = 1;
    CHILD_CHECK(view_get_is_ws_from_pname("C:\\vws\\v1", &snapshot) == 0 && snapshot == 0);
    std::vector<std::string> names;
    if (DIR *d = opendir((host().path() + "/drive_c/vws/v1").c_str())) {
      // Names with a leading dot are passed over, which drops "." and "..", but .view itself is
      // kept. The list must then hold that one name.
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.' || std::string(e->d_name) == ".view") names.push_back(e->d_name);
      closedir(d);
    }
    CHILD_CHECK(names == std::vector<std::string>{".view"});
    // The verification of a storage path now reads the uuid.
    tbs_uuid_t uuid{}, other{};
    CHILD_CHECK(view_get_uuid_from_pname("C:\\vws\\v1", &uuid) == 0);
    CHILD_CHECK(tbs_uuid_eq(&uuid, &rec.view_uuid));
    int32_t state = -1;
    tbs_uuid_t seen{};
    CHILD_CHECK(view_vrfy_stg_path(nullptr, "C:\\vws\\v1", &uuid, &state, &seen) == 0);
    CHILD_CHECK(state == VIEW_STG_STATE_OK && tbs_uuid_eq(&seen, &uuid));
    // This uuid is zero but for one field, so it differs from the stored one. The call still
    // returns 0, because a mismatch is reported through the state and not as a failure.
    other.time_low = 9;
    CHILD_CHECK(view_vrfy_stg_path(nullptr, "C:\\vws\\v1", &other, &state, &seen) == 0);
    CHILD_CHECK(state == VIEW_STG_STATE_OTHER_VIEW);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
