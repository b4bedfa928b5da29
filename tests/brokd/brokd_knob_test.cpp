// Site configuration knobs: the table, range checks, the host, user and install-default
// knoblets and the effective values.  Reads of the user knoblet consult the profile, which is
// cached per process, so those run in a child.
#include "brokd/brokd_knob.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brokd/rgy.h"
#include "brokd/rgy_xdr.h"
#include "host_fixture.h"
#include "rgy_fixture.h"
#include "nt/ntregy.h"
#include "tbs/tbs_product.h"

namespace {

using ::testing::HasSubstr;

constexpr int32_t kViewCacheSize = BROKD_KNOB_VIEW_CACHE_SIZE;
constexpr int32_t kShareableDos = BROKD_KNOB_VIEW_SHAREABLE_DOS;
constexpr int32_t kReservePolicy = BROKD_KNOB_CHECKOUT_RESERVE_POLICY;
constexpr int32_t kCheckinPreserve = BROKD_KNOB_CHECKIN_PRESERVE_TIME;
constexpr int32_t kRetryFrequency = BROKD_KNOB_TD_VOB_IMPORT_RETRY_FREQUENCY;
constexpr int32_t kLargeinit = BROKD_KNOB_DEZO_LARGEINIT;
constexpr int32_t kZoneCount = BROKD_KNOB_DEZO_EXPECTED_ZONE_COUNT;
constexpr int32_t kAcenabled = BROKD_KNOB_DEZO_ACENABLED;
// These two are driver parameter indexes for ntregy_get_dezo_param, a numbering separate from the
// knob ids above.
constexpr int kDezoLargeinit = 12;
constexpr int kDezoAcenabled = 0;

// Gives each case a product home at C:\P, which is drive_c/P in the host root, without a registry.
class BrokdKnob : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    // The placeholder puts the config directory in place before a case writes a knob file there.
    host().write_file("drive_c/P/var/config/.keep", "");
    // A fatal failure in SetUp keeps the test body from running, so no case goes on without the
    // product home.
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
  }
  // A knob's host knoblet is a file named after the knob in the product's config directory.
  std::string host_file(const char *name) {
    return host().path() + "/drive_c/P/var/config/" + name;
  }
  // Must be called before the child is started, so that the child inherits the variable and reads
  // this text.
  void profile(const std::string &text) {
    host().write_file("drive_c/prof", text);
    set_env("QUILLON_PROFILE", "C:\\prof");
  }
  // Runs `body` with standard error captured; returns what it printed.
  template <class F>
  static std::string err_of(F &&body) {
    // googletest allows one capture of standard error at a time, so a body must not call err_of
    // again.
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(BrokdKnob, TableHoldsEveryKnobOnceByName) {
  std::set<std::string> names;
  int32_t id = 0;
  int count = 0;
  // Index 0 both starts the walk and ends it. The call that ends it also sets the id to 0, which
  // is checked after the loop.
  for (int i = brokd_knob_next(0, &id); i != 0; i = brokd_knob_next(i, &id)) {
    const char *name = nullptr;
    const char *description = nullptr;
    ASSERT_EQ(brokd_knob_name(id, &name), 0);
    ASSERT_EQ(brokd_knob_description(id, &description), 0);
    EXPECT_LE(std::strlen(name), size_t{BROKD_KNOB_NAME_MAX});
    EXPECT_GT(std::strlen(description), 0u);
    // The set drops repeated names, so its size equals the count just when the names are all
    // different.
    names.insert(name);
    int32_t back = 0;
    // Looking the name up again must lead back to the same id, which ties the two directions of
    // the table together.
    EXPECT_EQ(brokd_knob_id_by_name(name, &back), 0);
    EXPECT_EQ(back, id);
    ++count;
  }
  EXPECT_EQ(count, BROKD_KNOB_COUNT);
  EXPECT_EQ(names.size(), size_t{BROKD_KNOB_COUNT});
  EXPECT_EQ(id, 0);

  const char *text = nullptr;
  ASSERT_EQ(brokd_knob_name(kViewCacheSize, &text), 0);
  EXPECT_STREQ(text, "view_cache_size");
  ASSERT_EQ(brokd_knob_description(kViewCacheSize, &text), 0);
  EXPECT_STREQ(text, "Default size (in bytes) of a new view's cache.");
  ASSERT_EQ(brokd_knob_name(53, &text), 0);
  EXPECT_STREQ(text, "dezo_rdcenabled");
  int32_t type = -1;
  EXPECT_EQ(brokd_knob_type(kReservePolicy, &type), 0);
  EXPECT_EQ(type, BROKD_KNOB_STRING);
}

TEST_F(BrokdKnob, LooksNamesUpWithoutRegardToCase) {
  // Starting from -1 shows that a failed lookup writes 0 to the id instead of leaving it alone.
  int32_t id = -1;
  EXPECT_EQ(brokd_knob_id_by_name("VIEW_Cache_Size", &id), 0);
  EXPECT_EQ(id, kViewCacheSize);
  EXPECT_EQ(brokd_knob_id_by_name("no_such_knob", &id), TBS_ST_NOT_FOUND);
  EXPECT_EQ(id, 0);
  // The knob has a host knoblet but no user knoblet, so the same name is found with the first and
  // not with the second.
  EXPECT_EQ(brokd_knob_id_by_name_and_knoblet("view_cache_size", BROKD_KNOBLET_HOST, &id), 0);
  EXPECT_EQ(id, kViewCacheSize);
  EXPECT_EQ(brokd_knob_id_by_name_and_knoblet("view_cache_size", BROKD_KNOBLET_USER, &id),
            TBS_ST_NOT_FOUND);
  EXPECT_EQ(id, 0);
}

TEST_F(BrokdKnob, WalksTheKnobsOfOneKnoblet) {
  std::vector<int32_t> ids;
  int32_t id = 0;
  for (int i = brokd_knob_next_with_knoblet(BROKD_KNOBLET_USER, 0, &id); i != 0;
       i = brokd_knob_next_with_knoblet(BROKD_KNOBLET_USER, i, &id))
    ids.push_back(id);
  // ElementsAre checks the order and the number of ids too, so a knob that gains a user knoblet
  // has to be added here.
  EXPECT_THAT(ids, testing::ElementsAre(3, 4, 6, 7, 55, 56));
}

TEST_F(BrokdKnob, UnknownIdsWrongTypesAndKnobletsAreInternalErrors) {
  int32_t v = 0, set = 0;
  // 0 and 57 are the ids just outside the table; 56 is still valid, as the walk over the user
  // knoblet shows.
  EXPECT_THAT(err_of([&] { EXPECT_EQ(brokd_knob_get_integer(0, nullptr, &v), TBS_ST_ERROR); }),
              HasSubstr("Internal error: knob ID (0) is invalid."));
  EXPECT_THAT(err_of([&] { EXPECT_EQ(brokd_knob_get_integer(57, nullptr, &v), TBS_ST_ERROR); }),
              HasSubstr("knob ID (57) is invalid."));
  EXPECT_THAT(err_of([&] {
                // The id is valid here but names an integer knob, so the accessor's type is what
                // gets refused.
                EXPECT_EQ(brokd_knob_get_boolean(kViewCacheSize, nullptr, &v), TBS_ST_ERROR);
              }),
              HasSubstr("Internal error: view_cache_size accessed with incorrect type."));
  // 2, 3 and 4 are real knoblets that this knob lacks, whereas 7 below is no knoblet at all. The
  // status is the same for both, so the message is what tells them apart.
  for (int knoblet : {2, 3, 4}) {
    SCOPED_TRACE(knoblet);
    EXPECT_THAT(err_of([&] {
                  EXPECT_EQ(brokd_knoblet_get_boolean(kShareableDos, knoblet, nullptr, &set, &v),
                            TBS_ST_ERROR);
                }),
                HasSubstr("Internal error: view_shareable_dos does not have requested knoblet (" +
                          std::to_string(knoblet) + ")."));
  }
  EXPECT_THAT(err_of([&] {
                EXPECT_EQ(brokd_knoblet_get_boolean(kShareableDos, 7, nullptr, &set, &v),
                          TBS_ST_ERROR);
              }),
              HasSubstr("Internal error: view_shareable_dos has invalid knoblet (7)."));
}

// Knoblet 0 is the install default from the table. Setting and unsetting are both refused,
// whatever the knob's type.
TEST_F(BrokdKnob, DefaultKnobletCannotBeWritten) {
  const std::string err = err_of([&] {
    EXPECT_EQ(brokd_knoblet_set_boolean(kShareableDos, 0, nullptr, 1), TBS_ST_ERROR);
    // 600000 is within the knob's range, so the refusal comes from the knoblet and not from the
    // value.
    EXPECT_EQ(brokd_knoblet_set_integer(kViewCacheSize, 0, nullptr, 600000), TBS_ST_ERROR);
    EXPECT_EQ(brokd_knoblet_unset_value(kViewCacheSize, 0, nullptr), TBS_ST_ERROR);
  });
  EXPECT_THAT(err, HasSubstr("Internal error: attempted to update default knoblet of "
                             "view_shareable_dos."));
  EXPECT_THAT(err, HasSubstr("attempted to update default knoblet of view_cache_size."));
}

// Values sit on both sides of each limit: 51200 passes and 51199 fails, 1440 passes and 1441
// fails. A knob with just a lower limit gets a message without the "and <=" part.
TEST_F(BrokdKnob, IntegerRangesByKind) {
  const struct Case {
    int32_t id;
    int32_t value;
    tbs_status_t status;
    const char *message;
  } kCases[] = {
      {kViewCacheSize, 51200, 0, ""},
      {kViewCacheSize, 51199, TBS_ST_EINVAL, "Values for view_cache_size must be >= 51200 (was 51199)."},
      {kRetryFrequency, 1440, 0, ""},
      {kRetryFrequency, 0, 0, ""},
      {kRetryFrequency, 1441, TBS_ST_EINVAL,
       "Values for td_vob_import_retry_frequency must be >= 0 and <= 1440 (was 1441)."},
      {kLargeinit, -1, TBS_ST_EINVAL, "Values for dezo_largeinit must be >= 0 (was -1)."},
      {kZoneCount, 10000, TBS_ST_EINVAL, "must be >= 0 and <= 9999 (was 10000)."},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.value);
    const std::string err =
        err_of([&] { EXPECT_EQ(brokd_knob_range_check_integer(c.id, c.value), c.status); });
    EXPECT_THAT(err, HasSubstr(c.message));
    // An empty expected message matches anything, so silence on success needs its own check.
    if (c.status == 0) {
      EXPECT_EQ(err, "");
    }
  }
  // The boolean check takes no value; what it can refuse is a knob of another type.
  EXPECT_EQ(brokd_knob_range_check_boolean(kShareableDos), 0);
  EXPECT_THAT(err_of([&] { EXPECT_EQ(brokd_knob_range_check_boolean(kViewCacheSize), TBS_ST_ERROR); }),
              HasSubstr("accessed with incorrect type"));
}

TEST_F(BrokdKnob, SettingAValueOutOfRangeWritesNothing) {
  const std::string err = err_of([&] {
    // This fixture sets up no registry, so getting TBS_ST_EINVAL for a site knoblet shows that the
    // range is checked before the write is tried.
    EXPECT_EQ(brokd_knoblet_set_integer(kRetryFrequency, BROKD_KNOBLET_SITE_TD, nullptr, 1441),
              TBS_ST_EINVAL);
  });
  EXPECT_THAT(err, HasSubstr("Values for td_vob_import_retry_frequency must be >= 0 and <= 1440 "
                             "(was 1441)."));
  EXPECT_EQ(qltest::read_file(host_file("td_vob_import_retry_frequency")), "");
}

TEST_F(BrokdKnob, StringKnobsTakeOnlyTheirAllowedValues) {
  // The value is compared as a whole with the allowed entries, ignoring case. Both orders of the
  // two options pass because each order is an entry of its own.
  EXPECT_EQ(brokd_knob_range_check_string(kReservePolicy, "-unreserved -reserved"), 0);
  EXPECT_EQ(brokd_knob_range_check_string(kReservePolicy, "-UNRESERVED"), 0);
  const std::string err = err_of([&] {
    EXPECT_EQ(brokd_knoblet_set_string(kReservePolicy, BROKD_KNOBLET_USER, nullptr, "-none"),
              TBS_ST_EINVAL);
  });
  EXPECT_THAT(err, HasSubstr("Values for checkout_reserve_policy must be one of \"-reserved,"
                             "-unreserved,-reserved -unreserved,-unreserved -reserved\" (was "
                             "\"-none\")."));
  EXPECT_EQ(brokd_knob_range_check_string(13, "anything"), 0);  // td_site_name has no range
}

TEST_F(BrokdKnob, HostFileWithoutALineIsAnError) {
  // An empty file is not the same as a missing one: a missing file means the knoblet is unset,
  // while a file without a line is an error.
  qltest::write_file(host_file("view_cache_size"), "");
  int32_t v = 0, set = 0;
  EXPECT_EQ(brokd_knoblet_get_integer(kViewCacheSize, BROKD_KNOBLET_HOST, nullptr, &set, &v),
            TBS_ST_ERROR);
}

TEST_F(BrokdKnob, DriverTunablesLiveInTheDriverParameters) {
  int32_t v = -1, set = 0;
  EXPECT_EQ(brokd_knob_get_integer(kLargeinit, nullptr, &v), 0);
  EXPECT_EQ(v, 0);  // the install default of the table
  // The value goes to the driver's parameter, so it is read back both raw and through the knob.
  EXPECT_EQ(brokd_knoblet_set_integer(kLargeinit, BROKD_KNOBLET_HOST, nullptr, 7), 0);
  uint32_t raw = 0;
  EXPECT_EQ(ntregy_get_dezo_param(kDezoLargeinit, &raw, sizeof raw, nullptr), 0);
  EXPECT_EQ(raw, 7u);
  EXPECT_EQ(brokd_knob_get_integer(kLargeinit, nullptr, &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(brokd_knoblet_set_boolean(kAcenabled, BROKD_KNOBLET_HOST, nullptr, 0), 0);
  EXPECT_EQ(ntregy_get_dezo_param(kDezoAcenabled, &raw, sizeof raw, nullptr), 0);
  EXPECT_EQ(raw, 0u);
  // An explicit false is still a value: set is 1 although v is 0, unlike the unset knoblet further
  // down.
  EXPECT_EQ(brokd_knoblet_get_boolean(kAcenabled, BROKD_KNOBLET_HOST, nullptr, &set, &v), 0);
  EXPECT_EQ(set, 1);
  EXPECT_EQ(v, 0);
  // The spelling "true" is stored as the number 1, in the same parameter that the boolean call
  // wrote as 0.
  EXPECT_EQ(brokd_knoblet_set_value_from_spelling(kAcenabled, BROKD_KNOBLET_HOST, nullptr,
                                                  "true"),
            0);
  EXPECT_EQ(ntregy_get_dezo_param(kDezoAcenabled, &raw, sizeof raw, nullptr), 0);
  EXPECT_EQ(raw, 1u);
  // Unsetting leaves the knoblet without a value, which a later read reports as set 0 and success,
  // not as an error.
  EXPECT_EQ(brokd_knoblet_unset_value(kLargeinit, BROKD_KNOBLET_HOST, nullptr), 0);
  EXPECT_EQ(brokd_knoblet_get_integer(kLargeinit, BROKD_KNOBLET_HOST, nullptr, &set, &v), 0);
  EXPECT_EQ(set, 0);
  // The expected zone count has no parameter: nothing to read, nothing to write.
  EXPECT_EQ(brokd_knoblet_get_integer(kZoneCount, BROKD_KNOBLET_HOST, nullptr, &set, &v), 0);
  EXPECT_EQ(set, 0);
  EXPECT_EQ(brokd_knoblet_set_integer(kZoneCount, BROKD_KNOBLET_HOST, nullptr, 5), TBS_ST_ERROR);
}

TEST_F(BrokdKnob, InstallDefaultsOfDriverTunables) {
  int32_t v = -1;
  // view_cache_size is not a driver tunable and has no installation value to go back to, so both
  // calls refuse it.
  EXPECT_EQ(adm_host_knoblet_set_install_default(kViewCacheSize, nullptr), TBS_ST_EINVAL);
  EXPECT_EQ(adm_host_knoblet_get_install_default_integer(kViewCacheSize, nullptr, &v),
            TBS_ST_EINVAL);
  // The knob is a driver tunable but an integer one, so the boolean getter refuses it.
  EXPECT_EQ(adm_host_knoblet_get_install_default_boolean(kLargeinit, nullptr, &v), TBS_ST_EINVAL);
  // Without an installation value the host knoblet is unset.
  ASSERT_EQ(brokd_knoblet_set_integer(kLargeinit, BROKD_KNOBLET_HOST, nullptr, 7), 0);
  EXPECT_EQ(adm_host_knoblet_get_install_default_integer(kLargeinit, nullptr, &v),
            TBS_ST_NOT_FOUND);
  // Without an installation value the getter says not found, yet this call succeeds and clears the
  // 7.
  EXPECT_EQ(adm_host_knoblet_set_install_default(kLargeinit, nullptr), 0);
  int32_t set = 1;
  EXPECT_EQ(brokd_knoblet_get_integer(kLargeinit, BROKD_KNOBLET_HOST, nullptr, &set, &v), 0);
  EXPECT_EQ(set, 0);
  // With one, the parameter goes back to it.
  const uint32_t installed = 3;
  HKEY key = nullptr;
  ASSERT_EQ(ntregy_create_value(NT_HKEY_LOCAL_MACHINE,
                                "\\SYSTEM\\CurrentControlSet\\Services\\dezo\\InstallParameters",
                                "largeinit", &installed, sizeof installed, NT_REG_DWORD, &key),
            0);
  ntregy_close_key(key);
  EXPECT_EQ(adm_host_knoblet_get_install_default_integer(kLargeinit, nullptr, &v), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(adm_host_knoblet_set_install_default(kLargeinit, nullptr), 0);
  EXPECT_EQ(brokd_knoblet_get_integer(kLargeinit, BROKD_KNOBLET_HOST, nullptr, &set, &v), 0);
  // The knoblet now counts as set, because the installation value was copied into the driver's
  // parameter.
  EXPECT_EQ(set, 1);
  EXPECT_EQ(v, 3);
}

// Options on the "*" line count for checkout along with those on its own line, which gives
// "-reserved -unreserved" in the second case. A checkin line has no effect, so that case falls
// back to the default "-reserved", as does an empty profile.
TEST_F(BrokdKnob, ProfileOptionsGiveTheReservePolicy) {
  const struct {
    const char *profile;
    const char *policy;
  } kCases[] = {{"checkout -unreserved\n", "-unreserved"},
                {"* -unreserved\ncheckout -reserved\n", "-reserved -unreserved"},
                {"checkin -unreserved\n", "-reserved"},
                {"", "-reserved"}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.profile);
    profile(c.profile);
    // A fresh child for each case is needed, since a profile already cached would hide the next
    // one.
    const auto r = qltest::run_child([] {
      char buf[64];
      CHILD_CHECK_EQ(brokd_knob_get_string(kReservePolicy, nullptr, sizeof buf, buf), 0);
      // The policy travels back to the parent through the child's standard output.
      fputs(buf, stdout);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.policy);
  }
}

TEST_F(BrokdKnob, StringThatDoesNotFitTheBufferIsRefused) {
  profile("checkout -unreserved\n");
  const auto r = qltest::run_child([] {
    // "-unreserved" needs 12 bytes with its terminator. With 8 the call fails instead of returning
    // a shortened value, which could read as a different policy.
    char buf[8];
    CHILD_CHECK_EQ(brokd_knob_get_string(kReservePolicy, nullptr, sizeof buf, buf), TBS_ST_EINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("\"-unreserved\" is an invalid value"));
}

TEST(BrokdKnobTexts, TablesKeepTheirWordsAsWritten) {
  const imsg_msg_table_t *knob = _brokd_knob_brokd_msg_table_adr();
  const imsg_msg_table_t *bldsvr = _bldsvr_brokd_msg_table_adr();
  // These are assertions so that a wrong table stops the test before its texts are indexed. With
  // 36 texts, index 34 below is within bounds.
  ASSERT_EQ(knob->set, 83);
  ASSERT_EQ(bldsvr->set, 68);
  ASSERT_EQ(bldsvr->count, 36);
  const struct {
    const imsg_msg_table_t *table;
    int index;
    const char *text;
  } kCases[] = {
      {knob, 0, "Invalid size specification: %s\n"},
      {bldsvr, 0, "Illegal host specification - * conflicts with host\n"},
      {bldsvr, 2, "Missing group specification - allow any group\n"},
      {bldsvr, 3, "Missing user and group specification\n"},
      {bldsvr, 5, "Missing idle specification\n"},
      {bldsvr, 9, "Build server control file rule specification usage:\n"},
      {bldsvr, 28, "Invalid power specification - must be greater than 0.0\n"},
      {bldsvr, 29, "Build server control file power specification usage: -power floating-point-number\n"},
      {bldsvr, 30, "Illegal use of power specification and permission specifications.\n"},
      {bldsvr, 34, "Power specification = %10.2f\n"},
  };
  for (const auto &c : kCases)
    EXPECT_STREQ(c.table->texts[c.index], c.text) << c.table->set << "/" << c.index;
}

// Knobs with site knoblets, against a stand-in registry at the configured registry host.
class BrokdKnobSite : public rgytest::RgyTest {
 protected:
  // The same path as in BrokdKnob, repeated because this fixture derives from RgyTest instead.
  std::string host_file(const char *name) {
    return host().path() + "/drive_c/P/var/config/" + name;
  }
};

using rgytest::Host;

// The site_config entries' texts.
std::vector<std::string> site(const Host &h) {
  // Keeps the order in which the registry returns the entries, which the cases below rely on when
  // they index the result.
  std::vector<std::string> out;
  for (const auto &e : h.registry->entries(RGY_DB_SITE_CONFIG)) out.push_back(e.text);
  return out;
}

TEST_F(BrokdKnobSite, ViewCacheSizeByKnoblet) {
  const auto r = child([&](std::vector<Host> &h) {
    int32_t v = 0;
    CHILD_CHECK_EQ(brokd_knob_get_integer(kViewCacheSize, nullptr, &v), 0);
    // With no host file and no site entry, the install default applies.
    CHILD_CHECK_EQ(v, 512000);
    h[0].registry->put(RGY_DB_SITE_CONFIG, "-name=view_cache_size;-value=600000;");
    CHILD_CHECK_EQ(brokd_knob_get_integer(kViewCacheSize, nullptr, &v), 0);
    CHILD_CHECK_EQ(v, 600000);
    // The host file is tried before the site.
    qltest::write_file(host_file("view_cache_size"), "1M\nignored\n");
    // Only the first line of the file counts, and its suffix is worked out: "1M" is 1024 * 1024 =
    // 1048576.
    CHILD_CHECK_EQ(brokd_knob_get_integer(kViewCacheSize, nullptr, &v), 0);
    CHILD_CHECK_EQ(v, 1048576);
    int32_t set = 0;
    // Asking for the site knoblet by name passes over the host file, so the 600000 shows again.
    CHILD_CHECK_EQ(brokd_knoblet_get_integer(kViewCacheSize, BROKD_KNOBLET_SITE, nullptr, &set, &v),
                   0);
    CHILD_CHECK_EQ(set, 1);
    CHILD_CHECK_EQ(v, 600000);
    char spelling[16];
    // The spelling comes back as the file has it, "1M", not as the number it stands for.
    CHILD_CHECK_EQ(brokd_knoblet_get_value_spelling(kViewCacheSize, BROKD_KNOBLET_HOST, nullptr,
                                                    &set, sizeof spelling, spelling),
                   0);
    CHILD_CHECK_EQ(std::string(spelling), "1M");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(BrokdKnobSite, SettingTheViewCacheSizeWritesBothForms) {
  const auto r = child([&](std::vector<Host> &h) {
    // An unrelated entry goes in first, to show that the update leaves other knobs' entries alone.
    h[0].registry->put(RGY_DB_SITE_CONFIG, "-name=view_shareable_dos;-value=FALSE;");
    h[0].registry->put(RGY_DB_SITE_CONFIG, "-name=view_cache_size;-value=70000;");
    CHILD_CHECK_EQ(brokd_knoblet_set_integer(kViewCacheSize, BROKD_KNOBLET_SITE, nullptr, 600000),
                   0);
    const auto e = site(h[0]);
    // The old 70000 entry is gone and two new ones follow the untouched entry: the older
    // -default_viewsize form, then the named form.
    CHILD_CHECK_EQ(e.size(), 3);
    CHILD_CHECK_EQ(e[0], "-name=view_shareable_dos;-value=FALSE;");
    CHILD_CHECK_EQ(e[1], "-default_viewsize=600000;");
    CHILD_CHECK_EQ(e[2], "-name=view_cache_size;-value=600000;");
    int32_t v = 0;
    CHILD_CHECK_EQ(brokd_knob_get_integer(kViewCacheSize, nullptr, &v), 0);
    CHILD_CHECK_EQ(v, 600000);
    CHILD_CHECK_EQ(brokd_knob_get_boolean(kShareableDos, nullptr, &v), 0);
    CHILD_CHECK_EQ(v, 0);
    // The older form alone still counts.
    CHILD_CHECK_EQ(brokd_knoblet_unset_value(kViewCacheSize, BROKD_KNOBLET_SITE, nullptr), 0);
    // Unsetting removes both forms; a -default_viewsize entry left behind would still give the
    // knob a value.
    CHILD_CHECK_EQ(site(h[0]).size(), 1);
    h[0].registry->put(RGY_DB_SITE_CONFIG, "-default_viewsize=80000;");
    CHILD_CHECK_EQ(brokd_knob_get_integer(kViewCacheSize, nullptr, &v), 0);
    CHILD_CHECK_EQ(v, 80000);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The two forms of one knob must not be taken for duplicates of each other.
  EXPECT_EQ(r.err.find("Duplicate"), std::string::npos) << r.err;
}

TEST_F(BrokdKnobSite, DuplicateEntriesWarnAndTheFirstWins) {
  const auto r = child([&](std::vector<Host> &h) {
    h[0].registry->put(RGY_DB_SITE_CONFIG, "-name=td_vob_max_import_attempts;-value=5;");
    h[0].registry->put(RGY_DB_SITE_CONFIG, "-name=td_vob_max_import_attempts;-value=7;");
    int32_t set = 0, v = 0;
    CHILD_CHECK_EQ(brokd_knoblet_get_integer(BROKD_KNOB_TD_VOB_MAX_IMPORT_ATTEMPTS,
                                             BROKD_KNOBLET_SITE_TD, nullptr, &set, &v),
                   0);
    // A duplicate gives a warning but no failure: the status is 0 and the value is the 5 that was
    // put first.
    CHILD_CHECK(set == 1 && v == 5);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Warning: Duplicate entries for \"td_vob_max_import_attempts\" "
                               "detected in site config registry."));
}

TEST_F(BrokdKnobSite, EntryWithoutANameEndsTheWalk) {
  const auto r = child([&](std::vector<Host> &h) {
    h[0].registry->put(RGY_DB_SITE_CONFIG, "-value=1;");
    h[0].registry->put(RGY_DB_SITE_CONFIG, "-name=view_shareable_dos;-value=FALSE;");
    // set starts at 1, so the 0 expected below has to be written by the call. The valid entry is
    // second and is not reached, because the walk stops at the one without a name.
    int32_t set = 1, v = 0;
    CHILD_CHECK_EQ(brokd_knoblet_get_boolean(kShareableDos, BROKD_KNOBLET_SITE, nullptr, &set, &v),
                   0);
    CHILD_CHECK_EQ(set, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Replacing a site value takes the old entry out before adding the new one, so a refused add would
// lose the setting unless the old text were added again.
TEST_F(BrokdKnobSite, FailedAddPutsTheOldValueBack) {
  const auto r = child([&](std::vector<Host> &h) {
    h[0].registry->put(RGY_DB_SITE_CONFIG, "-name=rfm_gui_visibility;-value=FALSE;");
    // The first add is refused; later ones are stored.
    int adds = 0;
    testbed::Registry *reg = h[0].registry.get();
    h[0].brokd->server().on(BROKD_PROC_RGY_ADD, [&adds, reg](const testbed::Request &q) {
      // Zeroed so that decoding allocates the text, which xdr_free releases at the end of the
      // handler.
      brokd_registry_add_req_t req{};
      if (!q.decode_args(reinterpret_cast<xdrproc_t>(xdr_brokd_registry_add_req_t), &req))
        return testbed::Answer{GARBAGE_ARGS, {}};
      // The counter rises with each add: the first, carrying the new value, is refused, and the
      // second, carrying the old value, is accepted.
      brokd_hdr_reply_t reply{req.hdr.xid, ++adds == 1 ? TBS_ST_EACCES : 0};
      // The entry has to be stored before xdr_free below, because the text belongs to the decoded
      // request.
      if (reply.status == 0) reg->put(req.db, req.text);
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_brokd_registry_add_req_t), &req);
      return testbed::Answer{
          SUCCESS, testbed::encode(reinterpret_cast<xdrproc_t>(xdr_brokd_hdr_reply_t), &reply)};
    });
    // The caller gets the status of the refused add, even though putting the old value back
    // succeeded.
    CHILD_CHECK_EQ(brokd_knoblet_set_boolean(5, BROKD_KNOBLET_SITE, nullptr, 1), TBS_ST_EACCES);
    int32_t v = 1;
    CHILD_CHECK_EQ(brokd_knob_get_boolean(5, nullptr, &v), 0);
    CHILD_CHECK_EQ(v, 0);
    // One entry means that the old value was neither lost nor stored twice.
    CHILD_CHECK_EQ(site(h[0]).size(), 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// When the registry keeps reporting a change by someone else, the whole update is tried again.
// Each try sends one add, so 10 adds mean ten tries in all, and then the status goes to the
// caller.
TEST_F(BrokdKnobSite, ModifiedRegistryIsRetriedTenTimes) {
  const auto r = child([&](std::vector<Host> &h) {
    h[0].registry->always_modified(true);
    CHILD_CHECK_EQ(brokd_knoblet_set_boolean(5, BROKD_KNOBLET_SITE, nullptr, 1),
                   TBS_ST_REGISTRY_MODIFIED);
    CHILD_CHECK_EQ(h[0].registry->calls(BROKD_PROC_RGY_ADD), 10);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(BrokdKnobSite, HostKnobletWritesAndRemovesItsFile) {
  const auto r = child([&](std::vector<Host> &) {
    CHILD_CHECK_EQ(
        brokd_knoblet_set_value_from_spelling(kViewCacheSize, BROKD_KNOBLET_HOST, nullptr, "64K"),
        0);
    // The file keeps the spelling as given and ends it with a newline; the conversion to 64 * 1024
    // = 65536 happens on reading.
    CHILD_CHECK_EQ(qltest::read_file(host_file("view_cache_size")), "64K\n");
    int32_t v = 0;
    CHILD_CHECK_EQ(brokd_knob_get_integer(kViewCacheSize, nullptr, &v), 0);
    CHILD_CHECK_EQ(v, 65536);
    // "1K" is a well-formed size but 1024 is under the minimum, while "lots" is no size at all.
    // Both give the same status, and the messages checked at the end tell them apart.
    CHILD_CHECK_EQ(
        brokd_knoblet_set_value_from_spelling(kViewCacheSize, BROKD_KNOBLET_HOST, nullptr, "1K"),
        TBS_ST_EINVAL);
    CHILD_CHECK_EQ(
        brokd_knoblet_set_value_from_spelling(kViewCacheSize, BROKD_KNOBLET_HOST, nullptr, "lots"),
        TBS_ST_EINVAL);
    CHILD_CHECK_EQ(brokd_knoblet_set_integer(kViewCacheSize, BROKD_KNOBLET_HOST, nullptr, 600000),
                   0);
    // A value set as an integer is written in plain digits, without a suffix.
    CHILD_CHECK_EQ(qltest::read_file(host_file("view_cache_size")), "600000\n");
    CHILD_CHECK_EQ(brokd_knoblet_unset_value(kViewCacheSize, BROKD_KNOBLET_HOST, nullptr), 0);
    int32_t set = 1;
    CHILD_CHECK_EQ(brokd_knoblet_get_integer(kViewCacheSize, BROKD_KNOBLET_HOST, nullptr, &set, &v),
                   0);
    // With the file removed, the read succeeds and reports an unset knoblet, and the effective
    // value is the default of 512000 again.
    CHILD_CHECK_EQ(set, 0);
    CHILD_CHECK_EQ(brokd_knob_get_integer(kViewCacheSize, nullptr, &v), 0);
    CHILD_CHECK_EQ(v, 512000);
    // Unlike reading, unsetting a knoblet whose file is already gone is an error.
    CHILD_CHECK_EQ(brokd_knoblet_unset_value(kViewCacheSize, BROKD_KNOBLET_HOST, nullptr),
                   TBS_ST_ENOENT);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("must be >= 51200 (was 1024)"));
  EXPECT_THAT(r.err, HasSubstr("\"lots\" is an invalid value; view_cache_size expects values of "
                               "type \"integer\"."));
}

TEST_F(BrokdKnobSite, PerUserParameterGivesTheUserKnoblet) {
  const auto r = child([&](std::vector<Host> &) {
    int32_t v = -1;
    // Missing everywhere: the install default "FALSE".
    CHILD_CHECK_EQ(brokd_knob_get_boolean(kCheckinPreserve, nullptr, &v), 0);
    CHILD_CHECK_EQ(v, 0);
    const uint32_t one = 1;
    // Writing the parameter directly, without the knob calls, shows that the user knoblet reads
    // this same place.
    CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_CHECKIN_PRESERVE_TIME, &one, nullptr), 0);
    CHILD_CHECK_EQ(brokd_knob_get_boolean(kCheckinPreserve, nullptr, &v), 0);
    CHILD_CHECK_EQ(v, 1);
    CHILD_CHECK_EQ(brokd_knoblet_set_boolean(kCheckinPreserve, BROKD_KNOBLET_USER, nullptr, 0), 0);
    // 9 is not a value that a boolean set would write, so the 0 must have been read from the
    // parameter.
    uint32_t raw = 9;
    CHILD_CHECK_EQ(ntregy_get_param(NTREGY_PARAM_CHECKIN_PRESERVE_TIME, sizeof raw, &raw, nullptr),
                   0);
    CHILD_CHECK_EQ(raw, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
