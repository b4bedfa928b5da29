// Type-manager ids and names: ids of built-in and other names (golden hashes), the name of an
// id through the built-in digits and the managers installed on hostA's client (the VOB of the
// database stand-in has no element types), and the new-name check.
#include "vob/session/utl_mgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "child_check.h"
#include "nt/ntregy.h"
#include "vob_fixture.h"

namespace {
namespace utl_mgr_test {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

class UtlMgr : public vobtest::VobTest {
 protected:
  // The product home C:\P, whose managers directory holds `names`.
  void install(std::initializer_list<const char *> names) {
    for (const char *n : names)
      host().write_file(std::string("drive_c/P/lib/mgrs/") + n + "/op", "");
  }
  static int use_product_home() {
    return ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr);
  }
};

TEST_F(UtlMgr, IdsOfNames) {
  struct Case {
    const char *name;
    int hashed_only;
    const char *id;
  } cases[] = {
      {"whole_copy", 0, "2"},
      {"text_file_delta", 0, "0"},
      {"tree_manager", 0, "6"},
      {"whole_copy", 1, "fqx"},       // the hash 0x241d3a39
      {"text_file_delta", 1, "88d"},
      {"my_mgr", 0, "uh7"},
      {"a", 0, "02p"},                // zero-padded to three digits
      {"_x", 0, "jr"},                // "_": two digits
      {"_02p", 0, "01"},              // zero-padded to two
      {"\xc3\xa9t\xc3\xa9", 0, "jf0"},  // bytes above 0x7f count negative
      {"\xff", 0, "1z3"},
  };
  const auto r = with_vob([&](Servers &) {
    for (const Case &c : cases) {
      char id[4] = "zzz";
      CHILD_CHECK_EQ(utl_mgr_to_mgrid_buf(c.name, c.hashed_only, sizeof id, id), 0);
      CHILD_CHECK_EQ(std::string(id), c.id);
      CHILD_CHECK_EQ(std::string(utl_mgr_to_mgrid(c.name, c.hashed_only)), c.id);
    }
    char small[3];
    CHILD_CHECK_EQ(utl_mgr_to_mgrid_buf("my_mgr", 0, sizeof small, small), TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(utl_mgr_to_mgrid_buf("", 0, sizeof small, small), TBS_ST_ERROR);
    CHILD_CHECK_EQ(utl_mgr_to_mgrid_buf(nullptr, 0, sizeof small, small), TBS_ST_ERROR);
    CHILD_CHECK_EQ(std::string(utl_mgr_to_mgrid("", 0)), "");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"utl_mgr_to_mgrid_buf\"."));
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
}

TEST_F(UtlMgr, NamesOfIds) {
  install({"my_mgr", "_x", "whole_copy"});
  struct Case {
    const char *what;
    const char *id;
    int skip_installed, quiet;
    tbs_status_t status;
    const char *name;            // on success
    std::vector<const char *> printed;  // in order
  } cases[] = {
      {"built-in digit", "2", 0, 0, 0, "whole_copy", {}},
      {"digit above 6, quiet", "7", 0, 1, TBS_ST_NOT_FOUND, nullptr, {}},
      {"digit above 6", "7", 0, 0, TBS_ST_ERROR, nullptr,
       {"No match found for manager id '7'.\n", "Unable to map manager id to manager name.\n"}},
      {"z reads as 35", "z", 0, 1, TBS_ST_NOT_FOUND, nullptr, {}},
      {"not base 36", "_", 0, 0, TBS_ST_ERROR, nullptr,
       {"Malformed manager id string '_'.\n", "Unable to map manager id to manager name.\n"}},
      {"four characters", "abcd", 0, 0, TBS_ST_ERROR, nullptr,
       {"Malformed manager id string 'abcd'.\n", "Unable to map manager id to manager name.\n"}},
      {"installed", "uh7", 0, 0, 0, "my_mgr", {}},
      {"installed, two digits", "jr", 0, 0, 0, "_x", {}},
      {"installed, skipped", "uh7", 1, 1, TBS_ST_NOT_FOUND, nullptr, {}},
      {"second pass: the hashed id", "fqx", 0, 0, 0, "whole_copy", {}},
      {"nothing", "000", 0, 0, TBS_ST_ERROR, nullptr,
       {"No match found for manager id '000'.\n", "Unable to map manager id to manager name.\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      CHILD_CHECK_EQ(use_product_home(), 0);
      vobh_t v = register_a(s);
      CHILD_CHECK(v != nullptr);
      char name[64] = "";
      CHILD_CHECK_EQ(utl_mgrid_to_mgr(v, c.id, c.skip_installed, c.quiet, sizeof name, name),
                     c.status);
      if (c.name != nullptr) CHILD_CHECK_EQ(std::string(name), c.name);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = 0;
    for (const char *text : c.printed) {
      at = r.err.find(text, at);
      EXPECT_NE(at, std::string::npos) << text << " in " << r.err;
    }
    if (c.printed.empty()) {
      EXPECT_THAT(r.err, Not(HasSubstr("manager")));
    }
  }
}

TEST_F(UtlMgr, InstalledListAndBuffers) {
  install({"my_mgr"});
  const auto r = with_vob([&](Servers &s) {
    CHILD_CHECK_EQ(use_product_home(), 0);
    vobh_t v = register_a(s);
    CHILD_CHECK(v != nullptr);
    char name[7];
    CHILD_CHECK_EQ(utl_lookup_installed_mgr("uh7", 0, sizeof name, name), 0);
    CHILD_CHECK_EQ(std::string(name), "my_mgr");
    CHILD_CHECK_EQ(utl_lookup_installed_mgr("uh7", 0, 6, name), TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(utl_lookup_installed_mgr("uh8", 0, sizeof name, name), TBS_ST_NOT_FOUND);
    // A built-in name that does not fit.
    CHILD_CHECK_EQ(utl_mgrid_to_mgr(v, "0", 0, 1, 4, name), TBS_ST_ENAMETOOLONG);
    // A VOB without element types knows no manager.
    CHILD_CHECK_EQ(utl_lookup_mgr(v, "uh7", 0, sizeof name, name), TBS_ST_NOT_FOUND);
    // Without conflicts a new name stays as given; a missing one is the empty text.
    char out[16] = "x";
    CHILD_CHECK_EQ(utl_check_mgr_name(v, "my_mgr", 0, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "my_mgr");
    CHILD_CHECK_EQ(utl_check_mgr_name(v, nullptr, 0, sizeof out, out), 0);
    CHILD_CHECK_EQ(std::string(out), "");
    CHILD_CHECK_EQ(utl_check_mgr_name(v, "my_mgr", 0, 4, out), TBS_ST_ENAMETOOLONG);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace utl_mgr_test
}  // namespace
