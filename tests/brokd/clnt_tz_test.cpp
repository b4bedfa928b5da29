// Host time-zone records: this host's record under the TZ of each case, the accessors, the
// status texts, and a broker's answer to the time-zone procedure.
#include "brokd/clnt_tz.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brokd/brokd.h"
#include "host_fixture.h"
#include "ks/sysutl.h"
#include "nt/ntregy.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/brokd/tz_standin.h"

namespace {

using ::testing::HasSubstr;

class ClntTz : public qltest::HostTest {
 protected:
  // The record of `year` under `tz`; NULL when none was built.
  std::unique_ptr<clnt_tz_info_t, void (*)(clnt_tz_info_t *)> info(const char *tz, int year,
                                                                    clnt_tz_status_t *st) {
    set_env("TZ", tz);
    // A refused year leaves this null, so the caller gets an empty pointer along with the status.
    clnt_tz_info_t *r = nullptr;
    *st = clnt_tz_get_info(year, &r);
    // clnt_tz_free_info clears the pointer it is given, so the deleter passes the address of its
    // own copy.
    return {r, [](clnt_tz_info_t *p) { clnt_tz_free_info(&p); }};
  }
};

// In this POSIX form the offset counts westward, so CET-1 is one hour east of UTC. M3.5.0 is the
// last Sunday of March, at 02:00 because no time is given, and M10.5.0/3 is the last Sunday of
// October at 03:00.
constexpr char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST_F(ClntTz, OnlyYearsFrom1971To2037HaveRecords) {
  // The years stand on both sides of each limit, so a limit moved by one year fails a case.
  const struct {
    int year;
    clnt_tz_status_t status;
  } kCases[] = {{1970, CLNT_TZ_INVALID_DATA},
                {1971, CLNT_TZ_SUCCESS},
                {2037, CLNT_TZ_SUCCESS},
                {2038, CLNT_TZ_INVALID_DATA}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.year);
    clnt_tz_status_t st;
    auto r = info("UTC0", c.year, &st);
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(r != nullptr, c.status == CLNT_TZ_SUCCESS);
  }
}

TEST_F(ClntTz, ZoneWithoutDaylightSavingHasOffsetAndStandardNameOnly) {
  clnt_tz_status_t st;
  auto r = info("JST-9", 2024, &st);
  ASSERT_EQ(st, CLNT_TZ_SUCCESS);
  EXPECT_EQ(r->version, CLNT_TZ_VERSION);
  EXPECT_EQ(r->flags, unsigned(CLNT_TZ_OFFSET_DEFINED | CLNT_TZ_ST_NAME_DEFINED));
  int64_t v = 1;
  EXPECT_EQ(clnt_tz_offset(r.get(), &v), CLNT_TZ_SUCCESS);
  // Offsets are minutes and negative to the east: nine hours ahead of UTC is -9 * 60 = -540.
  EXPECT_EQ(v, -540);
  EXPECT_EQ(clnt_tz_bias(r.get(), &v), CLNT_TZ_INVALID_DATA);
  // The variable still held -540, so the zero shows that a refused accessor clears its output.
  EXPECT_EQ(v, 0);
  char name[CLNT_TZ_NAME_SIZE];
  EXPECT_EQ(clnt_tz_st_name(r.get(), name), CLNT_TZ_SUCCESS);
  EXPECT_STREQ(name, "JST");
  EXPECT_EQ(clnt_tz_dt_name(r.get(), name), CLNT_TZ_INVALID_DATA);
  // The buffer held "JST" from the call before, and the failed call must empty it.
  EXPECT_STREQ(name, "");
  clnt_tz_date_t d;
  EXPECT_EQ(clnt_tz_st_trans(r.get(), &d), CLNT_TZ_INVALID_DATA);
  EXPECT_EQ(clnt_tz_dt_trans(r.get(), &d), CLNT_TZ_INVALID_DATA);
  int flag = 1;
  // Asking whether daylight time is defined succeeds even when the answer is no, unlike asking for
  // its name or date.
  EXPECT_EQ(clnt_tz_dt_defined(r.get(), &flag), CLNT_TZ_SUCCESS);
  EXPECT_EQ(flag, 0);
}

TEST_F(ClntTz, LastSundayRuleGivesTheLastSundayOfThatYear) {
  // March 2024 and October 2021 have five Sundays, the other months here only four. Week 5 of the
  // rule therefore has to mean the last Sunday: in March 2018 that is the fourth, the 25th.
  const struct {
    int year;
    uint32_t march_day;
    uint32_t october_day;
  } kCases[] = {{2024, 31, 27}, {2018, 25, 28}, {2021, 28, 31}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.year);
    clnt_tz_status_t st;
    auto r = info(kCentralEurope, c.year, &st);
    ASSERT_EQ(st, CLNT_TZ_SUCCESS);
    clnt_tz_date_t dt, std_date;
    ASSERT_EQ(clnt_tz_dt_trans(r.get(), &dt), CLNT_TZ_SUCCESS);
    // Dates follow struct tm: 2024 is 124, March is 2, October is 9 and Sunday is 0.
    EXPECT_EQ(dt.year, uint32_t(c.year - 1900));
    EXPECT_EQ(dt.month, 2u);
    EXPECT_EQ(dt.mday, c.march_day);
    EXPECT_EQ(dt.wday, 0u);
    EXPECT_EQ(dt.hour, 2u);
    ASSERT_EQ(clnt_tz_st_trans(r.get(), &std_date), CLNT_TZ_SUCCESS);
    EXPECT_EQ(std_date.month, 9u);
    EXPECT_EQ(std_date.mday, c.october_day);
    EXPECT_EQ(std_date.hour, 3u);
  }
}

TEST_F(ClntTz, BerlinHasBiasesNamesAndBothTransitions) {
  clnt_tz_status_t st;
  auto r = info("Europe/Berlin", 2024, &st);
  ASSERT_EQ(st, CLNT_TZ_SUCCESS);
  EXPECT_EQ(r->offset, -60);
  EXPECT_EQ(r->bias, -60);
  // The masked bit depends on the day the test runs, so it is left out here and compared with
  // localtime_r below.
  EXPECT_EQ(r->flags & ~unsigned(CLNT_TZ_DAYLIGHT_NOW), 0xF7u);
  const time_t now = time(nullptr);
  struct tm tm;
  // This reads the zone that info() put into TZ, so it must come after that call.
  localtime_r(&now, &tm);
  int daylight = -1;
  EXPECT_EQ(clnt_tz_daylight(r.get(), &daylight), CLNT_TZ_SUCCESS);
  // tm_isdst is negative when unknown, hence the test for greater than zero.
  EXPECT_EQ(daylight, tm.tm_isdst > 0 ? 1 : 0);
  EXPECT_STREQ(r->st_name, "CET");
  EXPECT_STREQ(r->dt_name, "CEST");
}

TEST_F(ClntTz, AccessorsRefuseNullAndForeignRecords) {
  int64_t v;
  char name[CLNT_TZ_NAME_SIZE];
  int flag;
  EXPECT_EQ(clnt_tz_offset(nullptr, &v), CLNT_TZ_ERROR);
  EXPECT_EQ(clnt_tz_st_name(nullptr, name), CLNT_TZ_ERROR);
  EXPECT_EQ(clnt_tz_daylight(nullptr, &flag), CLNT_TZ_ERROR);
  clnt_tz_info_t other{};
  other.version = 2;
  // Every component is flagged as present, yet the accessor must refuse the record because the
  // version is checked first.
  other.flags = 0xFF;
  EXPECT_EQ(clnt_tz_offset(&other, &v), CLNT_TZ_BAD_VERSION);
  EXPECT_EQ(clnt_tz_copy(nullptr, &other), CLNT_TZ_ERROR);
  EXPECT_EQ(clnt_tz_copy(&other, nullptr), CLNT_TZ_ERROR);
}

TEST_F(ClntTz, CopyCarriesEveryComponent) {
  clnt_tz_status_t st;
  auto r = info(kCentralEurope, 2030, &st);
  ASSERT_EQ(st, CLNT_TZ_SUCCESS);
  clnt_tz_info_t *copy = clnt_tz_new_info();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(clnt_tz_copy(r.get(), copy), CLNT_TZ_SUCCESS);
  // All bytes are compared, including those after the end of each name.
  EXPECT_EQ(std::memcmp(copy, r.get(), sizeof *copy), 0);
  clnt_tz_free_info(&copy);
  EXPECT_EQ(copy, nullptr);
}

TEST_F(ClntTz, StatusTextsByStatus) {
  // The error column names the stream: statuses 0 and 3 go to standard output, the others to
  // standard error, and the other stream must stay empty. A number without a text of its own is
  // printed in the message.
  const struct {
    int status;
    const char *text;
    bool error;
  } kCases[] = {{0, "Success.", false},
                {1, "Unspecified error.", true},
                {2, "Incompatible data structure version.", true},
                {3, "Component contains invalid data.", false},
                {7, "Unknown clnt_tz_status_t code: (7)", true}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.status);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    clnt_tz_status_msg(static_cast<clnt_tz_status_t>(c.status));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(c.error ? err : out, HasSubstr(c.text));
    EXPECT_EQ(c.error ? out : err, "");
  }
}

TEST(ClntTzXdr, RecordLayoutOnTheWire) {
  clnt_tz_info_t info{};
  info.version = CLNT_TZ_VERSION;
  info.flags = 0xF7;
  info.offset = -60;
  info.bias = -60;
  std::strcpy(info.st_name, "CET");
  std::strcpy(info.dt_name, "CEST");
  info.st_trans = {124, 9, 27, 0, 3, 0, 0};
  info.dt_trans = {124, 2, 31, 0, 2, 0, 0};
  // The 22 words are version, flags, offset and bias, then each name as a length and its bytes,
  // then seven words per transition. 0xFFFFFFC4 is -60 in two's complement. "CET" is padded with a
  // zero byte to four, while "CEST" fills its word.
  const std::vector<uint32_t> words = {1, 0xF7, 0xFFFFFFC4, 0xFFFFFFC4, 3, 0x43455400, 4,
                                       0x43455354, 124, 9, 27, 0, 3, 0, 0, 124, 2, 31, 0, 2, 0, 0};
  std::vector<uint8_t> want;
  // XDR words are big-endian, so the highest byte goes first.
  for (uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) want.push_back(uint8_t(w >> shift));
  std::vector<uint8_t> got(256);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char *>(got.data()), u_int(got.size()), XDR_ENCODE);
  ASSERT_TRUE(xdr_clnt_tz_info_t(&x, &info));
  // Only the bytes the encoder used are kept, so a record too long or too short fails the
  // comparison.
  got.resize(xdr_getpos(&x));
  xdr_destroy(&x);
  EXPECT_EQ(got, want);

  // Starting from zeros makes the bytes after each decoded name match those of the original.
  clnt_tz_info_t back{};
  xdrmem_create(&x, reinterpret_cast<char *>(want.data()), u_int(want.size()), XDR_DECODE);
  ASSERT_TRUE(xdr_clnt_tz_info_t(&x, &back));
  xdr_destroy(&x);
  EXPECT_EQ(std::memcmp(&back, &info, sizeof info), 0);

  // A name longer than 64 bytes is refused, not written past the record.
  std::vector<uint8_t> longer = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 65};
  // The 65 bytes announced take 68 with padding. All are supplied, so the decoder refuses the
  // length and does not merely run out of data.
  longer.resize(longer.size() + 68, 'x');
  xdrmem_create(&x, reinterpret_cast<char *>(longer.data()), u_int(longer.size()), XDR_DECODE);
  EXPECT_FALSE(xdr_clnt_tz_info_t(&x, &back));
  xdr_destroy(&x);
}

// The broker of another host, at an address of its own, answers procedure 66 or lacks it.
class ClntTzBroker : public qltest::HostTest {
 protected:
  // A second loopback address makes tzhost differ from this host, so the call has to go to a
  // broker. The files under P match the product home that child() sets to C:\P.
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().write_file("etc/hosts", "127.0.0.1 " + std::string(sysutl_myhostname()) +
                                       "\n127.0.3.1 tzhost\n");
    host().write_file("drive_c/P/bin/brokd_server.exe", "");
    host().write_file("drive_c/P/var/config/.keep", "");
  }
  // Runs body in a child that starts the broker, so no serving thread exists when it forks.
  qltest::ChildResult child(bool with_tz, const std::function<int(testbed::Brokd &)> &body) {
    return qltest::run_child([&] {
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
      auto broker = std::make_unique<testbed::Brokd>();
      // The procedure is added before the broker starts, so it is there for the first request.
      if (with_tz) testbed::serve_tzinfo(*broker);
      CHILD_CHECK(broker->start("127.0.3.1"));
      // The port is read after the start and published, so that the client can find this broker.
      CHILD_CHECK(testbed::publish_brokd(host().path(), broker->port()));
      return body(*broker);
    });
  }
};

TEST_F(ClntTzBroker, AnswersItsHostsRecordForTheYearAsked) {
  // TZ is set before the fork, so the broker and the local call in the child work in the same zone
  // and their records can be compared.
  set_env("TZ", kCentralEurope);
  const auto r = child(true, [](testbed::Brokd &b) {
    clnt_tz_info_t *got = clnt_tz_new_info();
    clnt_tz_info_t *want = nullptr;
    CHILD_CHECK_EQ(clnt_tz_get_info(2024, &want), CLNT_TZ_SUCCESS);
    int rc = brokd_tzinfo(2024, "tzhost", &got);
    const bool same = std::memcmp(got, want, sizeof *got) == 0;
    const bool march31 = got->dt_trans.mday == 31;
    clnt_tz_free_info(&got);
    clnt_tz_free_info(&want);
    // An exit status keeps only eight bits. Status 1007 becomes 10 + 7 = 17, which is never zero
    // and stays readable.
    if (rc != 0) return 10 + rc % 100;
    CHILD_CHECK(same);
    CHILD_CHECK(march31);
    // The request: the header (client id, transaction id), then the year.
    const auto calls = b.requests_of(BROKD_PROC_TZINFO);
    CHILD_CHECK_EQ(calls.size(), 1);
    CHILD_CHECK_EQ(calls[0].args.size(), 12);
    const auto &a = calls[0].args;
    // The year is the third big-endian word: 0, 0, 7, 232 gives 7 * 256 + 232 = 2024.
    CHILD_CHECK_EQ((a[8] << 24 | a[9] << 16 | a[10] << 8 | a[11]), 2024);
    // A year the broker cannot describe is its reply status, and the record stays untouched.
    clnt_tz_info_t *untouched = clnt_tz_new_info();
    rc = brokd_tzinfo(1960, "tzhost", &untouched);
    const bool zero = untouched->version == 0;
    clnt_tz_free_info(&untouched);
    // The record is freed before the check, so its version is saved first.
    CHILD_CHECK(rc == 1002 && zero);
    return 0;
  });
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ClntTzBroker, BrokerWithoutTheProcedureGives1007) {
  // The broker runs and can be reached, so the status tells a lacking procedure from a failed
  // call.
  const auto r = child(false, [](testbed::Brokd &) {
    clnt_tz_info_t *got = clnt_tz_new_info();
    const int rc = brokd_tzinfo(2024, "tzhost", &got);
    clnt_tz_free_info(&got);
    CHILD_CHECK_EQ(rc, BROKD_STATUS_NO_PROCEDURE);
    return 0;
  });
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
