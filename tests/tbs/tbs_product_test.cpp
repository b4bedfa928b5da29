// Product directories and facts, installed fixes and components, platform texts, internal-error
// reports and the workspace flags.  The registry parameters and the flags are read once per
// process: every case asks in a child.
#include "tbs/tbs_product.h"

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/imsg.h"
#include "ks/imsg_daemon.h"
#include "nt/ntregy.h"
#include "tbs/tbs_status.h"

namespace {

// Checks the product's directories, component test, facts, workspace flags and internal-error
// reports as a fresh process sees them. The child helper stores the product home in the registry,
// runs the body and sends the returned string back through standard output for the parent to
// compare. Files and environment variables set up beforehand decide what the child finds. They
// stay in place for later children of the same test, so the order of steps within a test matters.
class TbsProductTest : public qltest::HostTest {
 protected:
  // Runs body in a child with the product home set; gives what it printed on standard output.
  qltest::ChildResult child(const std::string &home, const std::function<std::string()> &body) {
    // The home has to be stored before body runs, since the first product call may read it for
    // good.
    qltest::ChildResult r = qltest::run_child([&] {
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, home.c_str(), nullptr), 0);
      std::string out = body();
      fputs(out.c_str(), stdout);
      fflush(stdout);
      return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
};

TEST_F(TbsProductTest, Directories) {
  qltest::ChildResult r = child("C:\\P", [] {
    // One buffer serves all the calls, so each result is copied into a string before the next call
    // overwrites it.
    char buf[TBS_PATH_SIZE];
    std::string out;
    out += std::string(tbs_product_config_dir(buf, nullptr)) + "|";
    out += std::string(tbs_product_config_dir(buf, "magic")) + "|";
    out += std::string(tbs_product_ui_uid_dir(buf, nullptr)) + "|";
    out += std::string(tbs_product_mgrs_dir(buf, "m")) + "|";
    out += std::string(tbs_product_common_dir(buf, nullptr)) + "|";
    out += std::string(tbs_product_tool_dir_quoted(buf, nullptr)) + "|";
    out += std::string(tbs_product_utils_dir(buf, nullptr));
    return out;
  });
  // The second argument is appended as a further component, and null gives the directory itself.
  // The common directory lies beside the home, not in it: C:\P gives C:\common.
  EXPECT_EQ(r.out,
            "C:\\P\\config|C:\\P\\config\\magic|C:\\P\\lib\\X11/uid|C:\\P\\lib\\mgrs\\m|"
            "C:\\common|C:\\P\\bin|C:\\P\\etc\\utils");
  // Quotes appear only here, where the home contains a space. Two buffers are used because the
  // operands of + may be evaluated in either order.
  r = child("C:\\Program Files\\P", [] {
    char tool[TBS_PATH_SIZE], common[TBS_PATH_SIZE];
    return std::string(tbs_product_tool_dir_quoted(tool, nullptr)) + "|" +
           tbs_product_common_dir(common, nullptr);
  });
  EXPECT_EQ(r.out, "\"C:\\Program Files\\P\\bin\"|C:\\Program Files\\common");
  // A drive root has no parent, so the common directory is placed in the root itself.
  r = child("C:\\", [] {
    char buf[TBS_PATH_SIZE];
    return std::string(tbs_product_common_dir(buf, nullptr));
  });
  EXPECT_EQ(r.out, "C:\\common");
}

TEST_F(TbsProductTest, InstalledComponents) {
  // The component test gives back those of the asked bits that are installed. With this program
  // alone 0x800 is answered by 2048, the same bit, and 0x2 by 0.
  host().write_file("drive_c/P/bin/admin_server.exe", "x");
  qltest::ChildResult r = child("C:\\P", [] {
    return std::to_string(tbs_product_comp_test(0x2)) + " " +
           std::to_string(tbs_product_comp_test(0x800));
  });
  EXPECT_EQ(r.out, "0 2048");
  host().write_file("drive_c/P/bin/brokd_server.exe", "x");
  r = child("C:\\P", [] {
    std::string out = std::to_string(tbs_product_comp_test(0x3));
    // The configuration value outranks the program files, even when set after an earlier test: 0x4
    // contains neither 0x1 nor 0x800, so both give 0 though the files are still there.
    uint32_t config = 0x4;
    ntregy_set_param(NTREGY_PARAM_INSTALL_CONFIGURATION, &config, nullptr);
    out += " " + std::to_string(tbs_product_comp_test(0x1)) + " " +
           std::to_string(tbs_product_comp_test(0x800));
    return out;
  });
  EXPECT_EQ(r.out, "3 0 0");
  set_env("ORVEX_NO_DEZO", "TRUE");
  r = child("C:\\P", [] {
    return std::to_string(tbs_product_comp_test(0x40)) + " " +
           std::to_string(tbs_dezo_ws_flags()) + " " + std::to_string(tbs_dezo_ws_dyn_flags());
  });
  EXPECT_EQ(r.out, "0 1 4");
  // The value is compared with case: "true" leaves the flag off, "TRUE" turns it on. The mask is
  // needed because ORVEX_NO_DEZO is still set and adds 1 to the flags.
  set_env("ORVEX_NO_WS", "true");
  r = child("C:\\P", [] { return std::to_string(tbs_dezo_ws_flags() & TBS_WS_NO_WS); });
  EXPECT_EQ(r.out, "0");
  set_env("ORVEX_NO_WS", "TRUE");
  r = child("C:\\P", [] { return std::to_string(tbs_dezo_ws_flags() & TBS_WS_NO_WS); });
  EXPECT_EQ(r.out, "2");
}

TEST_F(TbsProductTest, FactsFixesAndBanners) {
  host().set_setting("os.version", "6.1.7601");
  // A name starting with a dot must be listed like the other one.
  for (const char *f : {"drive_c/P/doc/testfix/.x", "drive_c/P/doc/testfix/a"})
    host().write_file(f, "");
  qltest::ChildResult r = child("C:\\P", [] {
    const char *os = nullptr, *version = nullptr, *cpu = nullptr;
    if (tbs_platform_info(&os, &version, &cpu) != 1) return std::string("no info");
    std::string out = std::string(os) + "|" + version + "|" + cpu + "|" + tbs_product_name() +
                      "|" + tbs_product_version() + "|";
    // The setting starts as 0, and the 7 stored next reads back as 1, which gives the "01"
    // expected below.
    out += std::to_string(tbs_product_view_interop());
    tbs_product_set_view_interop(7);
    out += std::to_string(tbs_product_view_interop()) + "|";
    fflush(stdout);
    tbs_product_list_hotfixes();
    fflush(stdout);
    return out + "|" + std::string(tbs_product_copyright_info()).substr(0, 10);
  });
  // The fixes are printed first; the facts come at the end.
  EXPECT_NE(r.out.find("Windows NT|6.1 (build 7601) |"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("|Quillon|8.0.1.15|01|"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Testfixes detected:\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("\t.x\n"), std::string::npos);
  EXPECT_NE(r.out.find("\ta\n"), std::string::npos);
  EXPECT_NE(r.out.find("|Copyright "), std::string::npos);
}

TEST_F(TbsProductTest, InternalErrorsAreToldAndLogged) {
  // Writing this file creates the log directory.
  host().write_file("drive_c/P/var/log/.keep", "");
  qltest::ChildResult r = child("C:\\P", [] {
    tbs_log_int_error("tbs", _tbs_cmsg_tbs_msg_table_adr(), 45, "x.c", 12, nullptr);
    // A caller that passes a pointer gets the open log stream back; the first report passes null
    // and does without.
    FILE *kept = nullptr;
    tbs_log_int_error("tbs", _tbs_cmsg_tbs_msg_table_adr(), 45, "y.c", 3, &kept);
    std::string out = kept != nullptr ? "kept" : "none";
    // The log is ended after kept has been looked at and before the next report.
    imsg_end_log();
    tbs_log_access_failure("tbs", _tbs_cmsg_tbs_msg_table_adr(), 45);
    return out;
  });
  EXPECT_EQ(r.out, "kept");
  EXPECT_NE(r.err.find("INTERNAL ERROR detected and logged with the NT Event Service."),
            std::string::npos)
      << r.err;
  // The reports are in the host's event log, whatever its source file is called.
  std::string all;
  for (const auto &entry :
       std::filesystem::directory_iterator(host().path() + "/eventlog"))
    all += qltest::read_file(entry.path().string());
  EXPECT_NE(all.find("Internal Error detected in \"x.c\" line 12"), std::string::npos) << all;
  EXPECT_NE(all.find("String buffer too small."), std::string::npos) << all;
}

}  // namespace
