// Dates and times: tokens in both styles and zones, the one-year rule, the keyword and ISO 8601
// parsers, numeric tokens.  Every case fixes its zone with TZ; the parsers complete dates from
// the real clock, so those cases compute what "today" is before and after the call.
#include "ks/date.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "locale_guard.h"

namespace {

// The style is read once per process: each case reads it first in a child of its own.  The
// test comes first, so that no other case of this program has read it in the parent.
class DateStyleTest : public qltest::HostTest {};

// Each child returns both readings of the style as one number, which the parent compares with the
// expected digit doubled.
TEST_F(DateStyleTest, StyleComesFromTheEnvironmentOnFirstUse) {
  struct Case {
    const char *value;  // nullptr: unset
    // Of these values, "0" alone selects style 1. An unset variable, an empty one and "00" all
    // give 2, so the value is matched as a text and not read as a number.
    int style;
  } const kCases[] = {{nullptr, 2}, {"0", 1}, {"1", 2}, {"", 2}, {"00", 2}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    const auto r = qltest::run_child([&c] {
      if (c.value) {
        setenv("QLASE_ISO_DATE_FMT", c.value, 1);
      } else {
        unsetenv("QLASE_ISO_DATE_FMT");
      }
      const int first = date_fmt_get_default_date_style();
      unsetenv("QLASE_ISO_DATE_FMT");  // read once: later changes do not count
      // The first reading is the tens digit and the second the units digit. With "0" both give 1
      // and the result is 11. Were the variable read again after the unsetenv, the second would be
      // 2 and the result 12.
      return first * 10 + date_fmt_get_default_date_style();
    });
    EXPECT_EQ(r.status, c.style * 11);
  }
}

// Fixture for the cases that run in the parent process. It starts each one in ISO style and puts
// back the process-wide default afterwards, so a case may change the style freely without
// affecting the next one.
class DateTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The setter's return value is kept and handed back to it in TearDown. This comes after the
    // base SetUp, and TearDown undoes the two in reverse order.
    saved_style_ = date_fmt_set_default_style(DATE_STYLE_ISO);
  }
  void TearDown() override {
    date_fmt_set_default_style(saved_style_);
    HostTest::TearDown();
    // The C library keeps its own copy of the zone, so it has to read TZ once more after the base
    // teardown. Otherwise the zone of this case could stay in force for the next.
    tzset();
  }
  // Sets the zone for the rest of the case. The tzset call is needed because localtime_r is not
  // obliged to look at TZ again by itself. Call this before computing any local expectation.
  static void zone(const char *tz) {
    set_env("TZ", tz);
    tzset();
  }

 private:
  int saved_style_ = DATE_STYLE_ISO;
};

// Builds the expected time from calendar fields read as UTC, whatever zone is set. Years are full
// and months count from 1, so 2004, 1 becomes tm_year 104 and tm_mon 0.
int64_t utc_time(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  struct tm tm = {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return int64_t(timegm(&tm));
}

// Same as utc_time but in the current zone, so zone() must have run first. Callers rely on mktime
// to normalize days out of range: day 0 of March 2004 becomes 29 February, and day 32 of January
// becomes 1 February.
int64_t local_time(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  struct tm tm = {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value makes mktime work out for itself whether summer time applies. The zero left
  // by the initializer would claim standard time.
  tm.tm_isdst = -1;
  return int64_t(mktime(&tm));
}

struct tm local_now() {
  const time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  return tm;
}

// Building a std::string from a null pointer is undefined, so a token that comes back null is
// turned into a visible text and the comparison fails in the normal way.
std::string text_or_null(const char *s) { return s ? s : "(null)"; }

// --- Tokens ---

TEST_F(DateTest, TokensInBothStylesAndZones) {
  // One moment serves all rows, so the expected texts differ by zone and style alone.
  const int64_t t = utc_time(2004, 1, 15, 9, 30, 0);
  struct Case {
    // POSIX zone strings count hours west of Greenwich as positive. "CET-1" is therefore one hour
    // east and prints +01:00, while "EST5" prints -05:00 and turns 09:30 UTC into 04:30. None of
    // the strings names a summer time, so the offsets are fixed.
    const char *tz;
    int style;
    // The pname form has no colons: ISO style drops the separators within the time and the offset,
    // and the day-month style uses dots. The utc form is the same in each zone and ends in Z or
    // UTC.
    const char *date_time, *date, *pname, *utc;
  } const kCases[] = {
      {"CET-1", DATE_STYLE_ISO, "2004-01-15T10:30:00+01:00", "2004-01-15",
       "2004-01-15T103000+0100", "2004-01-15T09:30:00Z"},
      {"UTC0", DATE_STYLE_ISO, "2004-01-15T09:30:00Z", "2004-01-15", "2004-01-15T093000Z",
       "2004-01-15T09:30:00Z"},
      {"IST-5:30", DATE_STYLE_ISO, "2004-01-15T15:00:00+05:30", "2004-01-15",
       "2004-01-15T150000+0530", "2004-01-15T09:30:00Z"},
      {"EST5", DATE_STYLE_ISO, "2004-01-15T04:30:00-05:00", "2004-01-15",
       "2004-01-15T043000-0500", "2004-01-15T09:30:00Z"},
      {"NZST-12", DATE_STYLE_ISO, "2004-01-15T21:30:00+12:00", "2004-01-15",
       "2004-01-15T213000+1200", "2004-01-15T09:30:00Z"},
      {"CET-1", DATE_STYLE_DMY, "15-Jan-04.10:30:00", "15-Jan-04", "15-Jan-04.10.30.00",
       "15-Jan-04.09:30:00UTC"},
      {"EST5", DATE_STYLE_DMY, "15-Jan-04.04:30:00", "15-Jan-04", "15-Jan-04.04.30.00",
       "15-Jan-04.09:30:00UTC"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + (c.style == DATE_STYLE_ISO ? " iso" : " dmy"));
    zone(c.tz);
    date_fmt_set_default_style(c.style);
    EXPECT_EQ(text_or_null(date_fmt_token_date_time(t)), c.date_time);
    EXPECT_EQ(text_or_null(date_fmt_token_date(t)), c.date);
    EXPECT_EQ(text_or_null(date_fmt_token_date_time_pname(t)), c.pname);
    EXPECT_EQ(text_or_null(date_fmt_token_utc(t)), c.utc);
    // The general formatter builds the same texts from its record.
    const date_fmt_token_rec_t rec = {t, DATE_TOKEN_DATE_TIME, c.style, 0, 1};
    // The record carries its own style. With the last field set to 1, the date and time come out
    // in the pname form, which is why the result is compared with that column and not with
    // date_time.
    char *general = date_fmt_token_general(&rec);
    ASSERT_NE(general, nullptr);
    EXPECT_STREQ(general, c.pname);
    // The general formatter returns a heap buffer that the caller must free. The results of the
    // other token functions above are not freed here.
    free(general);
  }
}

// Covers two kinds of failure that callers must tell apart: the token functions answer a negative
// time with null, but an unknown style or kind with an empty string.
TEST_F(DateTest, NegativeTimesUnknownStylesAndKinds) {
  zone("UTC0");
  EXPECT_EQ(date_fmt_token_date_time(-1), nullptr);
  EXPECT_EQ(date_fmt_token_date(-1), nullptr);
  EXPECT_EQ(date_fmt_token_date_time_pname(-1), nullptr);
  EXPECT_EQ(date_fmt_token_utc(-1), nullptr);
  EXPECT_EQ(date_fmt_token_short_date_time(-1), nullptr);
  const date_fmt_token_rec_t negative = {-1, DATE_TOKEN_DATE, 0, 0, 0};
  EXPECT_EQ(date_fmt_token_general(&negative), nullptr);
  // These two formatters differ from the token functions: for a negative time they return an empty
  // string, not null.
  EXPECT_STREQ(date_fmt_short_time(-1), "");
  EXPECT_STREQ(date_fmt_token_numeric(DATE_NUMERIC_YYYYMMDD, -1), "");

  const int64_t t = utc_time(2004, 1, 15, 9, 30, 0);
  // The first two records have an unknown kind, the third a known kind with an unknown style. In
  // all three the result is an empty string that is still allocated and has to be freed.
  for (const date_fmt_token_rec_t &rec : {date_fmt_token_rec_t{t, 3, 0, 0, 0},
                                          date_fmt_token_rec_t{t, -1, 0, 0, 0},
                                          date_fmt_token_rec_t{t, DATE_TOKEN_DATE, 7, 0, 0}}) {
    char *text = date_fmt_token_general(&rec);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    free(text);
  }
  // The setter takes an unknown style without complaint and the effect shows up later, as an empty
  // token. TearDown restores the saved style.
  date_fmt_set_default_style(5);
  EXPECT_STREQ(date_fmt_token_date_time(t), "");
}

TEST_F(DateTest, ShortTokenShowsTheTimeOnlyWithinTheLastYear) {
  zone("CET-1");
  const int64_t now = int64_t(time(nullptr));
  struct Case {
    const char *name;
    int64_t time;
    // Tells which of the two forms is expected. A time in the future counts as not recent, even
    // when it is only 30 days away, so the rule has an upper bound at the present as well as a
    // lower one a year back.
    bool recent;
  } const kCases[] = {
      {"three days ago", now - 3 * 86400, true},
      {"two years ago", now - 2 * 366 * 86400, false},
      {"in a month", now + 30 * 86400, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const time_t tt = time_t(c.time);
    struct tm tm;
    localtime_r(&tt, &tm);
    char iso[64], dmy[64];
    // The recent ISO form leaves out the year and marks the gap with two hyphens, as in
    // --01-15T10:30. The older form is a plain date, 2004-01-15.
    strftime(iso, sizeof iso, c.recent ? "--%m-%dT%H:%M" : "%Y-%m-%d", &tm);
    // The older form has a four-digit year here, 15-Jan-2004, unlike the two-digit year of the
    // ordinary date token in this style.
    strftime(dmy, sizeof dmy, c.recent ? "%d-%b.%H:%M" : "%d-%b-%Y", &tm);
    date_fmt_set_default_style(DATE_STYLE_ISO);
    EXPECT_EQ(text_or_null(date_fmt_token_short_date_time(c.time)), iso);
    date_fmt_set_default_style(DATE_STYLE_DMY);
    EXPECT_EQ(text_or_null(date_fmt_token_short_date_time(c.time)), dmy);
  }
}

TEST_F(DateTest, OneYearAgoCountsTheLeapDayOfTheYearBefore) {
  zone("UTC0");
  struct Case {
    int y, m, d;
    // Days between the date and the same date one year earlier. From 10 March 2024 or 10 February
    // 2025 the way back crosses 29 February 2024, which makes 366. From 10 February 2024 it does
    // not, although 2024 is a leap year, so the count is 365.
    int days;
  } const kCases[] = {
      {2024, 3, 10, 366}, {2024, 2, 10, 365}, {2025, 2, 10, 366},
      {2025, 3, 10, 365}, {2024, 1, 1, 365},  {2023, 12, 31, 365},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    const int64_t t = utc_time(c.y, c.m, c.d, 12);
    EXPECT_EQ(t - date_one_year_ago(t), int64_t(c.days) * 86400);
  }
}

TEST_F(DateTest, LocaleFormatsOfTheLocalTime) {
  zone("CET-1");
  const int64_t t = utc_time(2004, 1, 15, 9, 30, 5);
  EXPECT_STREQ(date_fmt_short_time(t), "10:30:05");
  EXPECT_STREQ(date_fmt_short_date(t), "01/15/04");
  // A time more than a year old shows the year in place of the clock time, with two spaces before
  // it so that the column keeps its width: " 2004" is as long as "10:30".
  EXPECT_STREQ(date_fmt_ls_date_time(t), "Jan 15  2004");
  EXPECT_STREQ(date_fmt_long_date_time(t), "Thursday, January 15, 2004 10:30:05");
  // One day back is well inside the last year, so the other ls form is due. The expectation has to
  // be computed, since the text changes with the day of the run.
  const int64_t recent = int64_t(time(nullptr)) - 86400;
  const time_t rt = time_t(recent);
  struct tm tm;
  localtime_r(&rt, &tm);
  char expected[64];
  strftime(expected, sizeof expected, "%b %d %H:%M", &tm);
  EXPECT_STREQ(date_fmt_ls_date_time(recent), expected);
}

// The long form in other locales: their own names, in the order of their numeric date.
struct LongDateCase {
  // Becomes the last part of the test name, where GoogleTest does not allow the dots and hyphens
  // of a locale name such as en_US.UTF-8.
  const char *name;
  const char *locale;  // "C" or one that scripts/setup generates
  // Bytes in the encoding of the locale itself, so the German text is UTF-8 and the Japanese one
  // Shift JIS.
  const char *expected;
};
// GoogleTest finds this by argument lookup, so it must stay in the same namespace as the struct.
// Without it a failing case would print the raw bytes of the struct.
void PrintTo(const LongDateCase &c, std::ostream *os) { *os << c.locale; }

// Runs a case under the locale of its parameter, and skips it when that locale is not there.
class DateLocaleTest : public DateTest, public ::testing::WithParamInterface<LongDateCase> {
 protected:
  void SetUp() override {
    DateTest::SetUp();
    const char *name = GetParam().locale;
    if (strcmp(name, "C") != 0) {
      const std::string dir = qltest::generated_locale_dir(name);
      if (dir.empty()) GTEST_SKIP() << "locale " << name << " not generated: run scripts/setup";
      // The C library looks in LOCPATH when a locale is loaded, so this has to be set before the
      // guard is created. The "C" locale is built in and needs no directory.
      set_env("LOCPATH", dir.c_str());
    }
    locale_.emplace(name);
    if (!locale_->ok()) GTEST_SKIP() << "locale " << name << " cannot be set";
  }
  void TearDown() override {
    // Undoes SetUp in reverse order, the locale before the environment. TearDown also runs after a
    // skip, when the optional may still be empty; reset then does nothing.
    locale_.reset();
    DateTest::TearDown();
  }

 private:
  // Optional because the guard can be made only once LOCPATH is set, which is later than the
  // construction of the fixture.
  std::optional<qltest::LocaleGuard> locale_;
};

// Thursday 4 March 2004, 10:30:05 in the zone of the test.
const LongDateCase kLongDateCases[] = {
    {"C", "C", "Thursday, March 04, 2004 10:30:05"},
    {"English", "en_US.UTF-8", "Thursday, March 04, 2004 10:30:05"},
    {"German", "de_DE.UTF-8", "Donnerstag 04 M\xc3\xa4rz 2004 10:30:05"},
    {"French", "fr_FR.UTF-8", "jeudi 04 mars 2004 10:30:05"},
    // Year first, the names in Shift JIS: "3 tsuki" and "mokuyoubi".
    {"Japanese", "ja_JP.SJIS", "2004 3\x8c\x8e 04 \x96\xd8\x97\x6a\x93\xfa 10:30:05"},
};

TEST_P(DateLocaleTest, LongDateTimeHasTheLocaleNamesInItsDateOrder) {
  zone("CET-1");
  EXPECT_STREQ(date_fmt_long_date_time(utc_time(2004, 3, 4, 9, 30, 5)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Locales, DateLocaleTest, ::testing::ValuesIn(kLongDateCases),
                         [](const ::testing::TestParamInfo<LongDateCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(DateTest, UsageTextIsThreeLines) {
  EXPECT_STREQ(date_usage_date_time(),
               "<date-time> = <date>.<time> | <date> | <time> | \"now\" | \"none\"\n"
               "<date>      = d[d]-<month>[-[yy]yy] | <day-of-week> | \"today\" | "
               "\"yesterday\"\n"
               "<time>      = h[h]:m[m][:s[s]][UTC[+|-][h[h][:mm]]] (24-hour time)\n");
}

TEST_F(DateTest, TimeOfDayHasMillionths) {
  // The bounds come from the clock the host layer reads: time() reads the coarse clock, whose
  // second can trail the precise one by a tick.
  auto seconds_now = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  const time_t before = seconds_now();
  date_timeval_t tv;
  date_get_timeval(&tv);
  const time_t after = seconds_now();
  EXPECT_GE(tv.tv_sec, before);
  EXPECT_LE(tv.tv_sec, after);
  EXPECT_GE(tv.tv_usec, 0);
  EXPECT_LT(tv.tv_usec, 1000000);
}

// --- Numeric tokens ---

TEST_F(DateTest, NumericTokensRoundTrip) {
  zone("CET-1");
  const int64_t t = utc_time(2004, 1, 15, 9, 30, 45);  // 10:30:45 local
  struct Case {
    int layout;
    const char *text;
    // A layout without seconds reads back as the start of the minute, 45 seconds earlier. A layout
    // without a time reads back as local midnight. The decimal and hex layouts hold the count of
    // seconds itself: 1074159045 is 0x40065dc5.
    int64_t parsed;  // what the text reads back as
  } const kCases[] = {
      {DATE_NUMERIC_YYMMDD_HHMMSS, "040115.103045", t},
      {DATE_NUMERIC_YYYYMMDD_HHMMSS, "20040115.103045", t},
      {DATE_NUMERIC_YYMMDD_HHMM, "040115.1030", t - 45},
      {DATE_NUMERIC_YYYYMMDD_HHMM, "20040115.1030", t - 45},
      {DATE_NUMERIC_YYMMDD, "040115", local_time(2004, 1, 15)},
      {DATE_NUMERIC_YYYYMMDD, "20040115", local_time(2004, 1, 15)},
      {DATE_NUMERIC_DECIMAL, "1074159045", t},
      {DATE_NUMERIC_HEX, "40065dc5", t},
      {DATE_NUMERIC_YYMMDD_HH_MM, "040115.10:30", t - 45},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.layout);
    EXPECT_STREQ(date_fmt_token_numeric(c.layout, t), c.text);
    int64_t back = -1;
    // This function returns 1 for success and 0 for failure, the reverse of date_str_to_time,
    // which returns 0 for success.
    EXPECT_EQ(date_numeric_str_to_time(c.layout, c.text, &back), 1);
    EXPECT_EQ(back, c.parsed);
  }
  EXPECT_STREQ(date_fmt_token_numeric(9, t), "");
  int64_t back = 0;
  // Two-digit years turn at 70: 70 is 1970 and 69 is 2069. Local midnight on 1 January 1970 in
  // this zone is -3600, so a negative time can be a valid result and success must be judged by the
  // return value.
  EXPECT_EQ(date_numeric_str_to_time(DATE_NUMERIC_YYMMDD, "700101", &back), 1);
  EXPECT_EQ(back, local_time(1970, 1, 1));
  // Text after the last digit of the layout is ignored and does not make the parse fail.
  EXPECT_EQ(date_numeric_str_to_time(DATE_NUMERIC_YYMMDD, "691231trailing", &back), 1);
  EXPECT_EQ(back, local_time(2069, 12, 31));
}

// The texts fail for a wrong character, too few digits, a space in place of a digit, a missing dot
// or colon, or an unknown layout.
TEST_F(DateTest, NumericTokensThatDoNotParse) {
  zone("UTC0");
  struct Case {
    int layout;
    const char *text;
  } const kCases[] = {
      {DATE_NUMERIC_YYMMDD, "04x115"},  {DATE_NUMERIC_YYMMDD, "0401"},
      {DATE_NUMERIC_YYMMDD, " 40115"},  {DATE_NUMERIC_YYMMDD_HHMMSS, "040115103045"},
      {DATE_NUMERIC_YYMMDD_HH_MM, "040115.1030"}, {DATE_NUMERIC_YYYYMMDD, ""},
      {DATE_NUMERIC_DECIMAL, "x12"},    {DATE_NUMERIC_HEX, "zz"},
      {9, "040115"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.layout) + " '" + c.text + "'");
    int64_t t = 42;
    EXPECT_EQ(date_numeric_str_to_time(c.layout, c.text, &t), 0);
  }
  int64_t t = 0;
  // A null text and a null result pointer are both answered with 0.
  EXPECT_EQ(date_numeric_str_to_time(DATE_NUMERIC_YYMMDD, nullptr, &t), 0);
  EXPECT_EQ(date_numeric_str_to_time(DATE_NUMERIC_YYMMDD, "040115", nullptr), 0);
}

// --- Parsing ---

// Runs the parse and, since completion reads the clock, the expectation twice around it; a
// day that changed in between is read again.
template <class Expect>
void expect_parse(const char *text, int direction, Expect expected) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const struct tm before = local_now();
    int64_t t = -1;
    const int rc = date_str_to_time2(text, direction, &t);
    const struct tm after = local_now();
    // When midnight falls between the two clock readings, it is unknown which day the parser saw,
    // so the result is dropped. Comparing the day is enough, because the expectations use the date
    // of now and not its time.
    if (before.tm_yday != after.tm_yday) continue;
    // A failed assertion leaves this helper but not its caller, so the remaining rows of a table
    // still run. The text is added to the message to show which row it was.
    ASSERT_EQ(rc, 0) << text;
    EXPECT_EQ(t, expected(before)) << text;
    return;
  }
}

TEST_F(DateTest, KeywordForms) {
  zone("CET-1");
  struct Case {
    const char *text;
    int direction;
    // Gets the local time read just before the parse, so that relative forms can be worked out
    // from it. The lambdas capture nothing and therefore convert to plain function pointers.
    int64_t (*expected)(const struct tm &now);
  } const kCases[] = {
      {"today", 0, [](const struct tm &n) {
         return local_time(n.tm_year + 1900, n.tm_mon + 1, n.tm_mday);
       }},
      {"  TODAY ", 0, [](const struct tm &n) {
         return local_time(n.tm_year + 1900, n.tm_mon + 1, n.tm_mday);
       }},
      {"Yesterday", 0, [](const struct tm &n) {
         // On the first of a month this passes day 0, which mktime turns into the last day of the
         // month before.
         return local_time(n.tm_year + 1900, n.tm_mon + 1, n.tm_mday - 1);
       }},
      {"none", 0, [](const struct tm &) { return int64_t(0); }},
      {"NoNe", 1, [](const struct tm &) { return int64_t(0); }},
      {"15-jan-04.10:30", 0, [](const struct tm &) { return local_time(2004, 1, 15, 10, 30); }},
      {"15-JANUARY-2004", 0, [](const struct tm &) { return local_time(2004, 1, 15); }},
      {"29-feb-2004", 0, [](const struct tm &) { return local_time(2004, 2, 29); }},
      {"15-jan-68", 0, [](const struct tm &) { return local_time(2068, 1, 15); }},
      {"15-jan-99", 0, [](const struct tm &) { return local_time(1999, 1, 15); }},
      {"1-jan-70.01:00:00", 0, [](const struct tm &) { return int64_t(0); }},
      {"10:30", 0, [](const struct tm &n) {
         return local_time(n.tm_year + 1900, n.tm_mon + 1, n.tm_mday, 10, 30);
       }},
      {"10:30UTC+5:30", 0, [](const struct tm &n) {
         // The offset is subtracted to get UTC: 10:30 at +5:30 is 05:00 UTC. The date is still
         // today's date in the local zone.
         return utc_time(n.tm_year + 1900, n.tm_mon + 1, n.tm_mday, 5, 0);
       }},
      {"10:30:15utc-2", 0, [](const struct tm &n) {
         // West of Greenwich the same rule adds: 10:30:15 at -2 is 12:30:15 UTC.
         return utc_time(n.tm_year + 1900, n.tm_mon + 1, n.tm_mday, 12, 30, 15);
       }},
      {"15-jan-04.10:30UTC", 0, [](const struct tm &) { return utc_time(2004, 1, 15, 10, 30); }},
      {"15-jan", 0, [](const struct tm &n) {
         // Direction 0 looks back, so from 1 to 14 January the last 15 January was in the year
         // before. On the 15th itself it is today.
         const bool later = n.tm_mon == 0 && n.tm_mday < 15;
         return local_time(n.tm_year + 1900 - (later ? 1 : 0), 1, 15);
       }},
  };
  for (const Case &c : kCases) expect_parse(c.text, c.direction, c.expected);

  const int64_t before = int64_t(time(nullptr));
  int64_t t = 0;
  // The current time can move on during the call, so it is checked against a range and not against
  // one value.
  ASSERT_EQ(date_str_to_time("NOW", &t), 0);
  EXPECT_GE(t, before);
  EXPECT_LE(t, int64_t(time(nullptr)));
}

TEST_F(DateTest, DayAndMonthLieTowardTheDirection) {
  zone("UTC0");
  // A day after today and one before it, both in this year (when there are such days).
  const struct tm now = local_now();
  const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  struct tm later = now, earlier = now;
  later.tm_mday += 1;
  earlier.tm_mday -= 1;
  // mktime also corrects the fields of its argument. On 31 January, day 32 becomes 1 February, and
  // the month and day used for the text below are right.
  mktime(&later);
  mktime(&earlier);
  struct Case {
    const struct tm *day;
    int direction;
    // Years from this one to the expected one. Direction 0 looks back, so a later day falls in
    // last year; direction 1 looks ahead, so an earlier day falls in next year. Direction 2 stays
    // in this year for both days.
    int year_shift;
  } const kCases[] = {
      {&later, 0, -1}, {&later, 1, 0}, {&later, 2, 0},
      {&earlier, 1, 1}, {&earlier, 0, 0}, {&earlier, 2, 0},
  };
  for (const Case &c : kCases) {
    // On 31 December tomorrow already lies in next year, and on 1 January yesterday lies in last
    // year. The shifts in the table count from this year and would not fit.
    if (c.day->tm_year != now.tm_year) continue;  // the first or last day of the year
    const std::string text = std::to_string(c.day->tm_mday) + "-" + kMonths[c.day->tm_mon];
    SCOPED_TRACE(text + " direction " + std::to_string(c.direction));
    const int y = now.tm_year + 1900 + c.year_shift;
    const int m = c.day->tm_mon + 1, d = c.day->tm_mday;
    expect_parse(text.c_str(), c.direction, [&](const struct tm &) { return local_time(y, m, d); });
  }
}

TEST_F(DateTest, WeekdayNamesPickTheNearestDayTowardTheDirection) {
  zone("UTC0");
  // Ordered like tm_wday, with Sunday as 0, so that the index serves as the weekday number. The
  // entries mix full names, short names and letter case.
  const char *const kDays[] = {"sunday", "mon", "TUESDAY", "wed", "thursday", "fri", "Sat"};
  for (int w = 0; w < 7; ++w) {
    for (int direction : {0, 1}) {
      SCOPED_TRACE(std::string(kDays[w]) + " direction " + std::to_string(direction));
      expect_parse(kDays[w], direction, [&](const struct tm &n) {
        // Direction 0 gives 0 to 6 days back and direction 1 gives 0 to 6 days ahead; today's own
        // name means today in both. On a Wednesday (3), "fri" (5) looking back is 2 - 7 = -5 days,
        // and "mon" (1) looking ahead is -2 + 7 = 5 days.
        int delta = w - n.tm_wday;
        if (direction == 1 && delta < 0) delta += 7;
        if (direction == 0 && delta > 0) delta -= 7;
        return local_time(n.tm_year + 1900, n.tm_mon + 1, n.tm_mday + delta);
      });
    }
  }
}

TEST_F(DateTest, IsoForms) {
  zone("CET-1");
  struct Case {
    // Some forms need working out. "2004060" is day 60 of the year, 31 + 29, so 29 February.
    // "10:30-05:30" is 16:00 UTC. "20" alone is a century and means the start of 2000. "24:00" is
    // midnight at the end of the day, so the 16th.
    const char *text;
    int64_t (*expected)(const struct tm &now);
  } const kCases[] = {
      {"2004-01-15T10:30:00Z", [](const struct tm &) { return utc_time(2004, 1, 15, 10, 30); }},
      {"20040115T103000+0100", [](const struct tm &) { return utc_time(2004, 1, 15, 9, 30); }},
      {"2004-01-15T10:30-05:30", [](const struct tm &) { return utc_time(2004, 1, 15, 16, 0); }},
      {"2004-01-15", [](const struct tm &) { return local_time(2004, 1, 15); }},
      {"20040115", [](const struct tm &) { return local_time(2004, 1, 15); }},
      {"2004-015", [](const struct tm &) { return local_time(2004, 1, 15); }},
      {"2004060", [](const struct tm &) { return local_time(2004, 2, 29); }},
      {"2004-02", [](const struct tm &) { return local_time(2004, 2, 1); }},
      {"2004", [](const struct tm &) { return local_time(2004, 1, 1); }},
      {"20", [](const struct tm &) { return local_time(2000, 1, 1); }},
      {"04-01-15", [](const struct tm &) { return local_time(2004, 1, 15); }},
      {"990115", [](const struct tm &) { return local_time(1999, 1, 15); }},
      {"-04", [](const struct tm &) { return local_time(2004, 1, 1); }},
      {"-0402", [](const struct tm &) { return local_time(2004, 2, 1); }},
      {"2004-01-15T24:00", [](const struct tm &) { return local_time(2004, 1, 16); }},
      {"2004-02-29T1030", [](const struct tm &) { return local_time(2004, 2, 29, 10, 30); }},
      {"T10:30", [](const struct tm &n) {
         return local_time(n.tm_year + 1900, n.tm_mon + 1, n.tm_mday, 10, 30);
       }},
      {"t1030", [](const struct tm &n) {
         return local_time(n.tm_year + 1900, n.tm_mon + 1, n.tm_mday, 10, 30);
       }},
      {"--01-15", [](const struct tm &n) {
         const bool later = n.tm_mon == 0 && n.tm_mday < 15;
         // A missing year is completed as in the keyword form "15-jan": the most recent such day,
         // today included.
         return local_time(n.tm_year + 1900 - (later ? 1 : 0), 1, 15);
       }},
  };
  for (const Case &c : kCases) expect_parse(c.text, 0, c.expected);
}

TEST_F(DateTest, IsoYearsLieInCenturies19And20) {
  zone("CET-1");
  struct Case {
    // The rows lie at the edges of the range: 2099 is the last year accepted, and
    // "19700101T0100+0100" comes to exactly 0.
    const char *text;
    int64_t (*expected)(const struct tm &now);
  } const kPassing[] = {
      {"2099-12-31", [](const struct tm &) { return local_time(2099, 12, 31); }},
      {"20991231", [](const struct tm &) { return local_time(2099, 12, 31); }},
      {"2099-365", [](const struct tm &) { return local_time(2099, 12, 31); }},
      {"2099", [](const struct tm &) { return local_time(2099, 1, 1); }},
      {"2099-12-31T23:59:59Z",
       [](const struct tm &) { return utc_time(2099, 12, 31, 23, 59, 59); }},
      {"1970-01-02", [](const struct tm &) { return local_time(1970, 1, 2); }},
      {"19700101T0100+0100", [](const struct tm &) { return int64_t(0); }},
      {"20", [](const struct tm &) { return local_time(2000, 1, 1); }},
      // Without its century a year of the century 00 to 50 lies in 20, 51 to 99 in 19.
      {"-50", [](const struct tm &) { return local_time(2050, 1, 1); }},
      {"50-12-31", [](const struct tm &) { return local_time(2050, 12, 31); }},
      {"99-01-01", [](const struct tm &) { return local_time(1999, 1, 1); }},
  };
  for (const Case &c : kPassing) expect_parse(c.text, 0, c.expected);

  const char *const kFailing[] = {
      "2100-01-01", "21000101", "2100-001", "2100001", "2100",
      "2100-01-01T00:00Z", "21000101T000000+0100", "21", "3000-06-15", "9999",
      "1899-12-31", "18991231", "1899", "18", "0004-01-15", "0000",
      "-51",  // 1951, before the first time
  };
  for (const char *text : kFailing) {
    SCOPED_TRACE(std::string("'") + text + "'");
    int64_t t = 42;
    EXPECT_EQ(date_str_to_time(text, &t), 1);
    // A failed parse leaves the caller's value as it was.
    EXPECT_EQ(t, 42);
  }
}

TEST_F(DateTest, IsoWeekdayAloneFallsInThisWeekTowardTheDirection) {
  zone("UTC0");
  for (int e = 1; e <= 7; ++e) {
    for (int direction : {0, 1}) {
      const std::string text = "-W-" + std::to_string(e);
      SCOPED_TRACE(text + " direction " + std::to_string(direction));
      expect_parse(text.c_str(), direction, [&](const struct tm &n) {
        // ISO 8601 counts Monday as 1 and Sunday as 7, while tm_wday has Sunday as 0. The other
        // days have the same number in both.
        const int today = n.tm_wday == 0 ? 7 : n.tm_wday;
        // A day on the wrong side of today moves by a whole week. On a Wednesday (3), -W-5 looking
        // back is 2 - 7 = -5 days, and -W-1 looking ahead is -2 + 7 = 5 days.
        int delta = e - today;
        if (direction == 0 && e > today) delta -= 7;
        if (direction == 1 && e < today) delta += 7;
        return local_time(n.tm_year + 1900, n.tm_mon + 1, n.tm_mday + delta);
      });
    }
  }
}

TEST_F(DateTest, TextsThatDoNotParse) {
  zone("CET-1");
  // The long strings show that input of thousands of characters is refused like other bad text.
  // Both are named variables because the table keeps pointers into them.
  const std::string overlong(2000, '1');
  const std::string long_iso = "2004-01-15T10:30:00" + std::string(3000, '0');
  // Several rows are well formed but name no real day: 2003 and 2100 are not leap years, so they
  // have no 29 February, and 2003 has no day 366. Others, such as 1969-12-31, lie before the first
  // time.
  const char *const kTexts[] = {
      // keyword forms
      "", "   ", "15 jan", "29-feb-2003", "29-feb-2100", "31-apr", "32-jan", "0-jan",
      "15-jan-1968", "15-jan-100", "15-foo", "15-jan-04-1", "jan-15", "10:60", "10:", ":30",
      "10:30UTCx", "someday", "15-jan-69.10:30", overlong.c_str(),
      // ISO forms
      "2004-W03-4", "2004W034", "-W03", "10:30:00.5", "2004-13-01", "2004-00-10", "2004-02-30",
      "2003-366", "2004-367", "1800", "2004-01-15T", "2004-01-15T10:30+24", "2004-01-15T10:61",
      "2004-01-15T10:30:61", "T25", "2004-01-15 10:30", "2004-01-15T-30", "2004-01-15TZ",
      "T10:30Zx", "-W-8", "-W-0", "200", long_iso.c_str(), "--13", "---32", "1969-12-31",
  };
  for (const char *text : kTexts) {
    SCOPED_TRACE(std::string("'") + text + "'");
    int64_t t = 42;
    EXPECT_EQ(date_str_to_time(text, &t), 1);
    // The second call looks ahead instead of back, to show that a bad text does not become valid
    // through the direction.
    EXPECT_EQ(date_str_to_time2(text, 1, &t), 1);
  }
  int64_t t = 0;
  EXPECT_EQ(date_str_to_time(nullptr, &t), 1);
}

}  // namespace
