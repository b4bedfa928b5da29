// Type managers: where a program is found, running it and the list of managers.  The product
// home is a process fact: every case runs in a child.
#include "tbs/tbs_mgr.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/stg.h"
#include "nt/ntregy.h"
#include "nt/ntwin.h"

namespace {

// Checks how a manager and operation pair is resolved to a program through registry values, the
// map file, files below the managers directory and built-in operations, and then how that program
// is run and how managers are listed. A case first lays out files under the host root; the child
// then sets the product home, writes registry values, makes the calls and returns one string. The
// parent compares that string, so the statuses and flags of many calls are judged together.
constexpr char kMgrs[] = "drive_c/P/lib/mgrs/";

class TbsMgrTest : public qltest::HostTest {
 protected:
  // Runs body in a child with the product home C:\P; gives what it printed.
  qltest::ChildResult child(const std::function<std::string()> &body) {
    // The product home must be set before body runs, because the lookups start from it. The
    // explicit flush hands the text over before the child ends.
    qltest::ChildResult r = qltest::run_child([&] {
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
      std::string out = body();
      fputs(out.c_str(), stdout);
      fflush(stdout);
      return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
  void program(const std::string &relative, const std::string &text = "#!/bin/sh\nexit 0\n") {
    host().write_file(kMgrs + relative, text);
    // The programs are scripts started by path, so they need the execute bits.
    chmod((host().path() + "/" + kMgrs + relative).c_str(), 0755);
  }
};

// The stored size counts the terminating zero, so "prog" is written as 5 bytes.
void reg_set(const std::string &key, const char *name, const char *value) {
  ntregy_create_value(NT_HKEY_LOCAL_MACHINE, key.c_str(), name, value,
                      uint32_t(strlen(value) + 1), NT_REG_SZ, nullptr);
}

std::string managers_key() { return std::string(ntregy_get_common_key()) + "\\TypeManagers"; }

std::string supported(const char *mgr, const char *op) {
  // Starting at -1 tells an untouched flag from an answer: "0:0" is a successful call saying no,
  // while "-1" after the colon would mean the flag was not set.
  int flag = -1;
  tbs_status_t st = tbs_mgr_is_supported_op(mgr, op, &flag);
  return std::to_string(st) + ":" + std::to_string(flag);
}

TEST_F(TbsMgrTest, WhereTheProgramIsFound) {
  program("regprog");
  program("mapprog");
  program("m/default_op");
  program("HKLM/Software/Tools/Missing");
  host().write_file("drive_c/tools/tool", "#!/bin/sh\n");
  host().write_file(std::string(kMgrs) + "map",
                    "# m commented mapprog\n"
                    "m both mapprog\n"
                    "m maponly   mapprog  \n"
                    "m blank    \n"
                    "#m hash mapprog\n"
                    "m viareg HKLM\\Software\\Tools\\Path\n"
                    "m viaregmissing HKLM\\Software\\Tools\\Missing\n"
                    "m absolute C:\\tools\\tool\n");
  // "blank" has a map line without a program and "hash" a commented one, so both give 0:0.
  // "viareg" is resolved through the registry value Path to C:\tools\tool. "viaregmissing" has no
  // such value, so its text is taken as a path below the managers directory, where a file exists.
  // "default_op" has neither value nor map line and is found as m/default_op.
  qltest::ChildResult r = child([] {
    reg_set(managers_key() + "\\m", "both", "regprog");
    reg_set("Software\\Tools", "Path", "C:\\tools\\tool");
    std::string out;
    for (const char *op : {"both", "maponly", "blank", "hash", "viareg", "viaregmissing",
                           "absolute", "default_op", "nosuch"})
      out += std::string(op) + "=" + supported("m", op) + " ";
    return out;
  });
  EXPECT_EQ(r.out,
            "both=0:1 maponly=0:1 blank=0:0 hash=0:0 viareg=0:1 viaregmissing=0:1 "
            "absolute=0:1 default_op=0:1 nosuch=0:0 ")
      << r.err;
}

TEST_F(TbsMgrTest, RegistryBeatsTheMap) {
  // The map names a program that is missing; the registry one exists.
  program("regprog");
  host().write_file(std::string(kMgrs) + "map", "m op missingprog\n");
  qltest::ChildResult r = child([] {
    // The same process asks before and after the value is written, which also shows that the first
    // negative answer is not remembered.
    std::string out = supported("m", "op");
    reg_set(managers_key() + "\\m", "op", "regprog");
    return out + "|" + supported("m", "op");
  });
  EXPECT_EQ(r.out, "0:0|0:1") << r.err;
}

// No program files, map or registry values are set up, so a positive answer can come from the
// built-in table alone. It depends on both names: "annotate" fails for whole_copy and
// "get_cont_info" fails for another manager.
TEST_F(TbsMgrTest, BuiltInOperations) {
  qltest::ChildResult r = child([] {
    int flag = -1;
    std::string out = supported("whole_copy", "get_cont_info") + " " +
                      supported("whole_copy", "create_version") + " " +
                      supported("whole_copy", "annotate") + " " + supported("other", "get_cont_info");
    tbs_status_t st = tbs_mgr_supports_large_versions("whole_copy", &flag);
    return out + " " + std::to_string(st) + ":" + std::to_string(flag);
  });
  EXPECT_EQ(r.out, "0:1 0:1 0:0 0:0 0:1") << r.err;
}

TEST_F(TbsMgrTest, NamesThatAreNotPlain) {
  program("m/op");
  qltest::ChildResult r = child([] {
    std::string out;
    // Each bad name is tried as manager and as operation. The three results run together as
    // "1001", "1001" and "1001:0 ", and "ran " would follow if a program had set status. Standard
    // error must stay empty, so these names are refused without a message.
    for (const char *bad : {"..\\x", "a/b", "..", ".", "", "a:b", "a\\b", "a\tb"}) {
      char *argv[] = {nullptr, nullptr};
      int status = -7;
      out += std::to_string(tbs_mgr_invoke_op(bad, "op", argv, &status));
      out += std::to_string(tbs_mgr_invoke_op("m", bad, argv, &status));
      out += supported(bad, "op") + " ";
      if (status != -7) out += "ran ";
    }
    return out;
  });
  std::string one = "10011001" "1001:0 ";
  std::string expected;
  for (int i = 0; i < 8; ++i) expected += one;
  EXPECT_EQ(r.out, expected) << r.err;
  EXPECT_EQ(r.err, "");
}

// The .keep file is there to make the log directory exist.
TEST_F(TbsMgrTest, NamesTooLongForTheKeyOrPath) {
  // The internal error goes to the product log of the host-data directory.
  host().write_file("drive_c/P/var/log/.keep", "");
  qltest::ChildResult r = child([] {
    // The lengths are chosen so that both the long manager and the long operation give status 1084
    // instead of a shortened name.
    std::string long_mgr(1000, 'm'), long_op(1020, 'o');
    char *argv[] = {nullptr, nullptr};
    int status = -7;
    return std::to_string(tbs_mgr_invoke_op(long_mgr.c_str(), "op", argv, &status)) + " " +
           supported("m", long_op.c_str()) + " " + std::to_string(status);
  });
  EXPECT_EQ(r.out, "1084 1084:0 -7") << r.err;
  EXPECT_NE(r.err.find("INTERNAL ERROR"), std::string::npos) << r.err;
}

TEST_F(TbsMgrTest, Invoke) {
  // The script writes its path and arguments to "ran" beside itself and ends with 3. That 3 comes
  // back through status, while the call itself returns 0.
  program("m/op", "#!/bin/sh\necho \"$0|$1|$2\" > \"$(dirname \"$0\")/ran\"\nexit 3\n");
  qltest::ChildResult r = child([] {
    char arg1[] = "one", arg2[] = "two";
    // Slot 0 is left null for the program name, and the result string checks that the caller's
    // array still holds null there afterwards. The arguments start at slot 1.
    char *argv[] = {nullptr, arg1, arg2, nullptr};
    int status = -1;
    tbs_status_t st = tbs_mgr_invoke_op("m", "op", argv, &status);
    std::string out = std::to_string(st) + ":" + std::to_string(status) + ":" +
                      (argv[0] == nullptr ? "null" : argv[0]);
    // Reset so that a leftover 3 cannot hide whether the failing call wrote to status; it must
    // stay -1.
    status = -1;
    st = tbs_mgr_invoke_op("m", "missing", argv, &status);
    return out + "|" + std::to_string(st) + ":" + std::to_string(status);
  });
  EXPECT_EQ(r.out, "0:3:null|1001:-1") << r.err;
  EXPECT_EQ(r.err,
            "noname: Error: Operation \"missing\" unavailable for manager \"m\"\n"
            "\t(Operation pathname was: \"C:\\P\\lib\\mgrs\\m\\missing\")\n");
  // Only the arguments are compared, because $0 depends on where the host root lies.
  std::string ran = qltest::read_file(host().path() + "/" + kMgrs + "m/ran");
  EXPECT_NE(ran.find("|one|two"), std::string::npos) << ran;
}

TEST_F(TbsMgrTest, ManagerList) {
  program("dirmgr/op");
  program("shared/op");
  host().write_file(std::string(kMgrs) + "plainfile", "");
  host().write_file(std::string(kMgrs) + "map",
                    "mapmgr op prog\nshared op prog\n# hidden op prog\nnoref op   \n");
  // The expected order is registry, then map, then directories. "shared" occurs in all three and
  // is listed once, at its registry place. The plain file, the commented line and "noref", which
  // names no program, are left out, which gives 4.
  qltest::ChildResult r = child([] {
    reg_set(managers_key() + "\\shared", "op", "prog");
    reg_set(managers_key() + "\\regmgr", "op", "prog");
    // A key without values is not a manager.
    reg_set(managers_key() + "\\empty\\sub", "x", "y");
    std::string out;
    // The list is built once on the heap and once in an area of its own. Freeing must work for
    // both and leave count at 0 and names at null; the area itself is deleted afterwards by its
    // creator.
    for (stg_area_t area : {STG_AREA_HEAP, stg_create_area(0)}) {
      int count = -1;
      char **names = nullptr;
      tbs_status_t st = tbs_mgr_get_mgr_list(area, &count, &names);
      out += std::to_string(st) + ":" + std::to_string(count) + ":";
      for (int i = 0; i < count; ++i) out += std::string(names[i]) + ",";
      tbs_mgr_free_mgr_list(&count, &names);
      out += std::to_string(count) + (names == nullptr ? "null" : "set") + "|";
      if (area != STG_AREA_HEAP) stg_delete_area(&area);
    }
    return out;
  });
  EXPECT_EQ(r.out, "0:4:regmgr,shared,mapmgr,dirmgr,0null|0:4:regmgr,shared,mapmgr,dirmgr,0null|")
      << r.err;
}

TEST_F(TbsMgrTest, ManagerListWithoutDirectory) {
  // Nothing was written below the product home, so opening the managers directory fails and its
  // errno, ENOENT, becomes the status.
  qltest::ChildResult r = child([] {
    int count = -1;
    char **names = nullptr;
    return std::to_string(tbs_mgr_get_mgr_list(STG_AREA_HEAP, &count, &names)) + ":" +
           std::to_string(count);
  });
  EXPECT_EQ(r.out, std::to_string(ENOENT) + ":-1");
  EXPECT_NE(r.err.find("Unable to open directory \"C:\\P\\lib\\mgrs\""), std::string::npos) << r.err;
}

}  // namespace
