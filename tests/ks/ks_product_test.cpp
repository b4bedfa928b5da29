// Start-up, product directories, mode switches and settings.  The directories and switches are
// read once per process, so each case runs in a child process of its own.

#include "ks/ks_product.h"

#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/qlthread.h"
#include "nt/ntregy.h"

namespace {

// Checks how paths are built, switches read and start-up done. Tests that need a setup write
// registry parameters, directories or environment variables in the parent, then call the product
// code in a child, which sees that state and has no answer stored yet. The setup must therefore be
// complete before the child starts. The child reports through its exit status or its output;
// ConnectedSetting alone calls the code in the test process itself.
class KsProduct : public qltest::HostTest {
 protected:
  static void set_param(int number, const char *text) {
    ASSERT_EQ(ntregy_set_param(number, text, nullptr), 0);
  }
  // Makes the directory <root>/drive_c/<relative>, which is C:\<relative>.
  void make_dir(const std::string &relative) {
    // Writing an empty file is what makes the directory, parents included. The argument takes
    // forward slashes: "home/var" becomes C:\home\var.
    host().write_file("drive_c/" + relative + "/.keep", "");
  }
};

// Runs body in a child and returns what it printed on standard output.
std::string child_out(const std::function<std::string()> &body, int *status = nullptr) {
  const auto r = qltest::run_child([&] {
    const std::string text = body();
    fputs(text.c_str(), stdout);
    return 0;
  });
  if (status) *status = r.status;
  EXPECT_TRUE(r.exited);
  return r.out;
}

TEST_F(KsProduct, SystemInitOnceAndBindsTheCaller) {
  const auto r = qltest::run_child([] {
    const int first = ks_system_init();
    const int second = ks_system_init();
    const bool bound = qlthread_attached_tid() == qlthread_self();
    // Packs three answers into one exit status: 1 * 100 + 0 * 10 + 1 = 101. A second call that
    // answered 1 again would give 111, and a caller left unbound 100.
    return first * 100 + second * 10 + (bound ? 1 : 0);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 101);
}

TEST_F(KsProduct, SystemInitWarnsOnlyWhenTheProductGroupIsUnknown) {
  const struct group *own = getgrgid(getgid());
  ASSERT_NE(own, nullptr);
  // Copied at once, since getgrgid may reuse its storage on a later call.
  const std::string known = own->gr_name;
  // Makes QLTESTPC the local computer name, so the second row's prefix names this machine. With
  // OTHERDOM the same existing group is reported as not found.
  host().set_setting("computer.name", "QLTESTPC");
  struct Case {
    std::string group;
    std::string err;
  } const kCases[] = {
      {known, ""},
      {"QLTESTPC\\" + known, ""},
      {".\\" + known, ""},
      {"OTHERDOM\\" + known,
       "noname: Warning: Can not find a group named \"OTHERDOM\\" + known + "\".\n"},
      {"ql_no_such_group_x",
       "noname: Warning: Can not find a group named \"ql_no_such_group_x\".\n"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.group);
    set_param(NTREGY_PARAM_QUILLON_GROUP_NAME, c.group.c_str());
    const auto r = qltest::run_child([] { return ks_system_init() == 1 ? 0 : 1; });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(KsProduct, MissingHostDataDirectoryEndsTheProcess) {
  make_dir("hd");  // no "var" below it
  set_param(NTREGY_PARAM_HOST_DATA, "C:\\hd");
  const auto r = qltest::run_child([] {
    char buf[1024];
    // Expected not to return. If it did, the child would end with status 0 instead of 2.
    ks_hostdata_dir(buf, nullptr, nullptr);
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "noname: Error: This product is not installed correctly.\n"
            "noname: Error: Can't find host data directory, tried: \"C:\\hd\\var\".\n");
}

TEST_F(KsProduct, NothingConfiguredEndsTheProcess) {
  const auto r = qltest::run_child([] {
    char buf[1024];
    // The configuration path rests on the host data lookup, so this fails with that lookup's
    // message. With neither parameter set the tried path is empty; the c:\orvex default of
    // ks_product_dir is not used here.
    ks_host_config_dir(buf, "x");
    return 0;
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "noname: Error: This product is not installed correctly.\n"
            "noname: Error: Can't find host data directory, tried: \"\".\n");
}

TEST_F(KsProduct, HostDataFromProductHomeWhenHostDataIsMissing) {
  // Only var has to exist: the log and config paths below it are answered although neither was
  // made.
  make_dir("home/var");
  set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\home");
  const std::string out = child_out([] {
    char a[1024], b[1024], c[1024];
    return std::string(ks_hostdata_dir(a, nullptr, nullptr)) + "|" +
           ks_hostdata_dir(b, "log", "x.log") + "|" + ks_host_config_dir(c, "collect_history");
  });
  EXPECT_EQ(out, "C:\\home\\var|C:\\home\\var\\log\\x.log|C:\\home\\var\\config\\collect_history");
}

TEST_F(KsProduct, HostDataWinsOverProductHome) {
  make_dir("home/var");
  make_dir("data/var");
  set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\home");
  set_param(NTREGY_PARAM_HOST_DATA, "C:\\data");
  const std::string out = child_out([] {
    char a[1024];
    return std::string(ks_hostdata_dir(a, "log", nullptr));
  });
  EXPECT_EQ(out, "C:\\data\\var\\log");
}

TEST_F(KsProduct, DefaultProductHomeAndToolDirectory) {
  const std::string out = child_out([] {
    char a[1024], b[1024], c[1024], d[1024];
    // No parameter is set and no directory made, so these paths come from the default home and
    // need not exist. The quoted form adds no quotes here, as the path has no blank.
    return std::string(ks_product_dir(a, nullptr)) + "|" + ks_product_dir(b, "etc") + "|" +
           ks_product_tool_dir(c, "qlprompt") + "|" + ks_product_tool_dir_quoted(d, "qlprompt");
  });
  EXPECT_EQ(out, "c:\\orvex|c:\\orvex\\etc|c:\\orvex\\bin\\qlprompt|c:\\orvex\\bin\\qlprompt");
}

TEST_F(KsProduct, ToolPathWithABlankIsQuoted) {
  set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\Program Files\\Orvex");
  const std::string out = child_out([] {
    char a[1024], b[1024];
    return std::string(ks_product_tool_dir(a, "qlprompt")) + "|" +
           ks_product_tool_dir_quoted(b, "qlprompt");
  });
  EXPECT_EQ(out,
            "C:\\Program Files\\Orvex\\bin\\qlprompt|"
            "\"C:\\Program Files\\Orvex\\bin\\qlprompt\"");
}

TEST_F(KsProduct, MonitoringProductDirectory) {
  EXPECT_EQ(child_out([] {
              char a[1024];
              return std::string(ks_zelk_product_dir(a, "bin") ? "found" : "none");
            }),
            "none");
  const char dir[] = "C:\\zelk";
  HKEY key = nullptr;
  // sizeof dir is 8, the seven characters and the terminating null, so the string is stored with
  // its end.
  ASSERT_EQ(ntregy_create_value(NT_HKEY_LOCAL_MACHINE, "\\Software\\Zelk\\Monitor", "Directory",
                                dir, sizeof dir, NT_REG_SZ, &key),
            0);
  ntregy_close_key(key);
  // The value names a directory that does not exist yet: not installed.
  EXPECT_EQ(child_out([] {
              char a[1024];
              return std::string(ks_zelk_product_dir(a, nullptr) ? "found" : "none");
            }),
            "none");
  make_dir("zelk");
  EXPECT_EQ(child_out([] {
              char a[1024];
              // zelk\bin was not made: the configured directory must exist, the subdirectory need
              // not.
              const char *d = ks_zelk_product_dir(a, "bin");
              return std::string(d ? d : "none");
            }),
            "C:\\zelk\\bin");
}

TEST_F(KsProduct, SwitchValues) {
  // Empty text turns ORVEX_FORCE_GUI off but ORVEX_NO_BOLD on. Text that is no number, such as
  // "abc", counts as on, while "00" is off like "0".
  struct Case {
    const char *variable;
    const char *value;  // nullptr: unset
    int on;
  } const kCases[] = {
      {"ORVEX_FORCE_GUI", "0", 0},   {"ORVEX_FORCE_GUI", "abc", 1}, {"ORVEX_FORCE_GUI", "1", 1},
      {"ORVEX_FORCE_GUI", "yes", 1}, {"ORVEX_FORCE_GUI", "TRUE", 1}, {"ORVEX_FORCE_GUI", "00", 0},
      {"ORVEX_FORCE_GUI", "", 0},    {"ORVEX_FORCE_GUI", nullptr, 0}, {"ORVEX_WEB_GUI", "2", 1},
      {"ORVEX_CTE_DYNAMIC", "x", 1}, {"ORVEX_WEB_QLPROMPT", "0", 0}, {"ORVEX_NO_BOLD", "", 1},
      {"ORVEX_NO_BOLD", "0", 0},     {"ORVEX_NO_BOLD", nullptr, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value : "(unset)"));
    set_env(c.variable, c.value);
    const std::string name = c.variable;
    const auto r = qltest::run_child([&] {
      if (name == "ORVEX_FORCE_GUI") return ks_force_gui();
      if (name == "ORVEX_WEB_GUI") return ks_web_gui();
      if (name == "ORVEX_CTE_DYNAMIC") return ks_cte_dynamic();
      if (name == "ORVEX_WEB_QLPROMPT") return ks_web_qlprompt();
      // Reached for ORVEX_NO_BOLD by elimination. A new variable in the table needs its own branch
      // above, or its rows would test ks_no_bold.
      return ks_no_bold();
    });
    EXPECT_EQ(r.status, c.on);
    set_env(c.variable, nullptr);
  }
}

TEST_F(KsProduct, SetterReachesChildrenButNotThisProcessesAnswer) {
  set_env("ORVEX_FORCE_GUI", nullptr);
  const auto r = qltest::run_child([] {
    CHILD_CHECK_EQ(ks_force_gui(), 0);
    CHILD_CHECK_EQ(ks_set_force_gui(1), 0);
    CHILD_CHECK_EQ(ks_force_gui(), 0);  // the answer was read before the setter ran
    // The shell inherits this process's environment. The "-unset" form prints "unset" only when
    // the variable is missing, so an empty value would print nothing before the bar and be told
    // apart.
    FILE *child = popen("printf '%s|' \"${ORVEX_FORCE_GUI-unset}\"", "r");
    CHILD_CHECK_NE(child, nullptr);
    char buf[64] = "";
    if (fgets(buf, sizeof buf, child) == nullptr) buf[0] = '\0';
    pclose(child);
    fputs(buf, stdout);
    // Zero removes the variable instead of storing "0", which is why the second child prints
    // "unset".
    CHILD_CHECK_EQ(ks_set_force_gui(0), 0);
    child = popen("printf '%s' \"${ORVEX_FORCE_GUI-unset}\"", "r");
    CHILD_CHECK_NE(child, nullptr);
    // At end of file fgets leaves the buffer alone, so without this reset a silent child would
    // seem to print the first child's text again.
    if (fgets(buf, sizeof buf, child) == nullptr) buf[0] = '\0';
    pclose(child);
    fputs(buf, stdout);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1|unset");
}

TEST_F(KsProduct, ConnectedSetting) {
  // No child is needed: the answer follows each change within one process. A missing setting
  // counts as connected.
  EXPECT_EQ(ks_connected(), 1);  // missing
  EXPECT_EQ(ks_set_connected(0), 0);
  EXPECT_EQ(ks_connected(), 0);
  EXPECT_EQ(ks_set_connected(5), 0);
  uint32_t stored = 0;
  // Reads the store directly to show that 5 was saved as 1, not merely answered as 1.
  ASSERT_EQ(ntregy_get_param(25, sizeof stored, &stored, nullptr), 0);
  EXPECT_EQ(stored, 1u);
  EXPECT_EQ(ks_connected(), 1);
}

TEST_F(KsProduct, RmviewCheckAndIdentificationLine) {
  const auto r = qltest::run_child([] {
    const int before = ks_is_enabled_rmview_full_cr_check();
    ks_enable_rmview_full_cr_check();
    kernsvc_print_verid();
    return before * 10 + ks_is_enabled_rmview_full_cr_check();
  });
  EXPECT_EQ(r.status, 1);
  // The name in 33 columns, the version, and the build date as "Www Mmm dd hh:mm:ss yyyy".
  const std::string head = "kernsvc" + std::string(26, ' ') + " 1.0 (";
  // 39 characters of head, 24 of date and 2 of closing text make 65. The check is fatal because
  // the fixed positions below need this length.
  ASSERT_EQ(r.out.size(), head.size() + 24 + 2) << r.out;
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  const std::string date = r.out.substr(head.size(), 24);
  EXPECT_NE(std::string("SunMonTueWedThuFriSat").find(date.substr(0, 3)), std::string::npos);
  EXPECT_EQ(date[3], ' ');
  EXPECT_EQ(date[10], ' ');
  EXPECT_EQ(date.substr(13, 1) + date.substr(16, 1), "::");
  EXPECT_EQ(r.out.substr(r.out.size() - 2), ")\n");
}

}  // namespace
