// Dates and times: the system's two date styles, the locale formats, numeric tokens for
// generated names, and the parsers of the date-time texts that users type (keyword forms and
// ISO 8601 forms).  Missing parts of a typed date are completed from the current time.
#include "ks/date.h"

#include <ctype.h>
#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <initializer_list>

#include "ks/stg.h"
#include "ks/strutl.h"
#include "msg_table.h"
#include "nt/unixemu.h"

namespace {

// --- The module's table ---

// clang-format off
#define DATE_MSGS(X) \
  X(kMsgToday, 1, "TODAY") \
  X(kMsgYesterday, 2, "YESTERDAY") \
  X(kMsgTodayShort, 3, "TODAY") \
  X(kMsgJanuary, 4, "JANUARY") \
  X(kMsgJanuaryShort, 5, "JAN") \
  X(kMsgFebruary, 6, "FEBRUARY") \
  X(kMsgFebruaryShort, 7, "FEB") \
  X(kMsgMarch, 8, "MARCH") \
  X(kMsgMarchShort, 9, "MAR") \
  X(kMsgApril, 10, "APRIL") \
  X(kMsgAprilShort, 11, "APR") \
  X(kMsgMay, 12, "MAY") \
  X(kMsgMayShort, 13, "MAY") \
  X(kMsgJune, 14, "JUNE") \
  X(kMsgJuneShort, 15, "JUN") \
  X(kMsgJuly, 16, "JULY") \
  X(kMsgJulyShort, 17, "JUL") \
  X(kMsgAugust, 18, "AUGUST") \
  X(kMsgAugustShort, 19, "AUG") \
  X(kMsgSeptember, 20, "SEPTEMBER") \
  X(kMsgSeptemberShort, 21, "SEP") \
  X(kMsgOctober, 22, "OCTOBER") \
  X(kMsgOctoberShort, 23, "OCT") \
  X(kMsgNovember, 24, "NOVEMBER") \
  X(kMsgNovemberShort, 25, "NOV") \
  X(kMsgDecember, 26, "DECEMBER") \
  X(kMsgDecemberShort, 27, "DEC") \
  X(kMsgMonday, 28, "MONDAY") \
  X(kMsgMondayShort, 29, "MON") \
  X(kMsgTuesday, 30, "TUESDAY") \
  X(kMsgTuesdayShort, 31, "TUE") \
  X(kMsgWednesday, 32, "WEDNESDAY") \
  X(kMsgWednesdayShort, 33, "WED") \
  X(kMsgThursday, 34, "THURSDAY") \
  X(kMsgThursdayShort, 35, "THU") \
  X(kMsgFriday, 36, "FRIDAY") \
  X(kMsgFridayShort, 37, "FRI") \
  X(kMsgSaturday, 38, "SATURDAY") \
  X(kMsgSaturdayShort, 39, "SAT") \
  X(kMsgSunday, 40, "SUNDAY") \
  X(kMsgSundayShort, 41, "SUN") \
  X(kMsgDateSep, 42, "-") \
  X(kMsgTimeSep, 43, ":") \
  X(kMsgDateTimeSep, 44, ".") \
  X(kMsgUsage, 45, \
    "<date-time> = <date>.<time> | <date> | <time> | \"now\" | \"none\"\n" \
    "<date>      = d[d]-<month>[-[yy]yy] | <day-of-week> | \"today\" | \"yesterday\"\n" \
    "<time>      = h[h]:m[m][:s[s]][UTC[+|-][h[h][:mm]]] (24-hour time)\n") \
  X(kMsgYesterdayShort, 46, "YESTERDAY") \
  X(kMsgNow, 47, "NOW") \
  X(kMsgNone, 48, "NONE") \
  X(kMsgUtc, 49, "UTC")
// clang-format on

KS_MSG_TABLE(kDateTable, DATE_MSGS, "ks_lib", "ks/date", 12);
enum {
  DATE_MSGS(KS_MSG_NAME)
  kDateMsgCount,
  kMsgMonths = kMsgJanuary,   // full and short name of each month, January first
  kMsgWeekdays = kMsgMonday,  // full and short name of each weekday, Monday first
};
static_assert(kDateMsgCount == 49);

constexpr int64_t kDay = 86400;
constexpr size_t kInputSize = 1024;  // the keyword parser's upper-case copy

// --- Name tables, built once per process ---

struct DateName {
  char locale_full[40];
  char locale_short[20];
  char msg_full[64];
  char msg_short[64];
  int value;  // months: the largest day number; weekdays: their number (Sunday 0)
};

struct Names {
  bool built = false;
  DateName months[12];
  DateName weekdays[7];  // Sunday first
  DateName today, yesterday;
  char date_sep[16], time_sep[16], date_time_sep[16];
  char now[64], none[64], utc[64];
};

Names g_names;

// The localised text of a table entry, in upper case when `upper`.
void table_text(int index, bool upper, char *buf, size_t size) {
  char text[256];
  imsg_snprintf(text, sizeof text, &kDateTable, index);  // a text cut to fit is still usable
  if (upper) {
    strutl_cvt_case_string(text, 1, size, buf);
  } else {
    strutl_cpy_buf(buf, text, size);
  }
}

// A locale name in upper case without surrounding blanks (empty when the locale has none).
void locale_name(locale_t loc, nl_item item, char *buf, size_t size) {
  buf[0] = '\0';
  const char *text = loc != locale_t(0) ? nl_langinfo_l(item, loc) : nullptr;
  if (text == nullptr) return;
  while (*text != '\0' && isspace(static_cast<unsigned char>(*text))) ++text;
  strutl_cvt_case_string(text, 1, size, buf);
  size_t n = strlen(buf);
  while (n > 0 && isspace(static_cast<unsigned char>(buf[n - 1]))) buf[--n] = '\0';
}

const Names &names() {
  Names &n = g_names;
  if (n.built) return n;
  // The names of the user's default locale, whatever the process's own locale is.
  locale_t loc = newlocale(LC_ALL_MASK, "", locale_t(0));
  if (loc == locale_t(0)) loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
  static const int kLargestDay[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  static const nl_item kMonthFull[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                         MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  static const nl_item kMonthShort[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                          ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  static const nl_item kDayFull[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
  static const nl_item kDayShort[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4,
                                       ABDAY_5, ABDAY_6, ABDAY_7};
  for (int m = 0; m < 12; ++m) {
    DateName &e = n.months[m];
    locale_name(loc, kMonthFull[m], e.locale_full, sizeof e.locale_full);
    locale_name(loc, kMonthShort[m], e.locale_short, sizeof e.locale_short);
    table_text(kMsgMonths + 2 * m, true, e.msg_full, sizeof e.msg_full);
    table_text(kMsgMonths + 2 * m + 1, true, e.msg_short, sizeof e.msg_short);
    e.value = kLargestDay[m];
  }
  for (int d = 0; d < 7; ++d) {
    DateName &e = n.weekdays[d];
    locale_name(loc, kDayFull[d], e.locale_full, sizeof e.locale_full);
    locale_name(loc, kDayShort[d], e.locale_short, sizeof e.locale_short);
    const int monday_first = (d + 6) % 7;
    table_text(kMsgWeekdays + 2 * monday_first, true, e.msg_full, sizeof e.msg_full);
    table_text(kMsgWeekdays + 2 * monday_first + 1, true, e.msg_short, sizeof e.msg_short);
    e.value = d;
  }
  if (loc != locale_t(0)) freelocale(loc);
  n.today = DateName{};
  table_text(kMsgToday, true, n.today.msg_full, sizeof n.today.msg_full);
  table_text(kMsgTodayShort, true, n.today.msg_short, sizeof n.today.msg_short);
  n.today.value = 0;
  n.yesterday = DateName{};
  table_text(kMsgYesterday, true, n.yesterday.msg_full, sizeof n.yesterday.msg_full);
  table_text(kMsgYesterdayShort, true, n.yesterday.msg_short, sizeof n.yesterday.msg_short);
  n.yesterday.value = -1;
  table_text(kMsgDateSep, false, n.date_sep, sizeof n.date_sep);
  table_text(kMsgTimeSep, false, n.time_sep, sizeof n.time_sep);
  table_text(kMsgDateTimeSep, false, n.date_time_sep, sizeof n.date_time_sep);
  table_text(kMsgNow, true, n.now, sizeof n.now);
  table_text(kMsgNone, true, n.none, sizeof n.none);
  table_text(kMsgUtc, true, n.utc, sizeof n.utc);
  // An empty separator would match everywhere: fall back to the built-in one.
  if (n.date_sep[0] == '\0') strutl_cpy_buf(n.date_sep, "-", sizeof n.date_sep);
  if (n.time_sep[0] == '\0') strutl_cpy_buf(n.time_sep, ":", sizeof n.time_sep);
  if (n.date_time_sep[0] == '\0') strutl_cpy_buf(n.date_time_sep, ".", sizeof n.date_time_sep);
  n.built = true;
  return n;
}

// Whether the text (of n bytes) is one of the entry's names; locale names are tried first.
bool is_name(const DateName &e, const char *text, size_t n) {
  for (const char *name : {e.locale_full, e.locale_short, e.msg_full, e.msg_short})
    if (name[0] != '\0' && strlen(name) == n && memcmp(name, text, n) == 0) return true;
  return false;
}

// --- Calendar arithmetic ---

bool leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int64_t year, int mon0) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return mon0 == 1 && leap(year) ? 29 : kDays[mon0];
}

// Days from 1970-01-01 to the given day; the month (0-based) may lie outside 0 to 11 and the
// day outside the month, both roll over.
int64_t days_from_civil(int64_t year, int64_t mon0, int64_t mday) {
  year += mon0 >= 0 ? mon0 / 12 : -((11 - mon0) / 12);
  mon0 = ((mon0 % 12) + 12) % 12;
  const int64_t m = mon0 + 1;
  const int64_t y = m <= 2 ? year - 1 : year;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (mday - 1);
}

// The local broken-down time; false for a negative time or one the run-time library cannot
// break down.
bool local(int64_t t, struct tm *tm) {
  if (t < 0) return false;
  const time_t tt = time_t(t);
  return localtime_r(&tt, tm) != nullptr;
}

bool utc(int64_t t, struct tm *tm) {
  if (t < 0) return false;
  const time_t tt = time_t(t);
  return gmtime_r(&tt, tm) != nullptr;
}

// The local time of broken-down fields, daylight saving decided by the system; -1 on failure.
int64_t from_local(int64_t year, int mon0, int64_t mday, int hour, int min, int sec) {
  if (year - 1900 < -2000000 || year - 1900 > 2000000) return -1;
  struct tm tm = {};
  tm.tm_year = int(year - 1900);
  tm.tm_mon = mon0;
  tm.tm_mday = int(mday);
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  return int64_t(mktime(&tm));
}

// A whole decimal number of n bytes: digits only, at most 9 of them.
bool whole(const char *s, size_t n, int *out) {
  if (n == 0 || n > 9) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// --- Styles and result slots ---

int g_style = DATE_STYLE_ISO;
bool g_style_read = false;

char *g_slot_date_time;
char *g_slot_date;
char *g_slot_pname;
char *g_slot_utc;
char *g_slot_short;

// Whether a time lies within the last year: after one year ago and not in the future.
bool within_last_year(int64_t t) {
  const int64_t now = unix_nt_time(nullptr);
  return t > date_one_year_ago(now) && t <= now;
}

// The zone of a local offset: "Z", or +HH:MM (+HHMM in the file-name form).
void zone_text(long offset, bool pname, char *buf, size_t size) {
  if (offset == 0) {
    strutl_cpy_buf(buf, "Z", size);
    return;
  }
  const char sign = offset < 0 ? '-' : '+';
  const long a = offset < 0 ? -offset : offset;
  snprintf(buf, size, pname ? "%c%02ld%02ld" : "%c%02ld:%02ld", sign, a / 3600, a % 3600 / 60);
}

// Formats a token into buf.  false only for a time that gives no token (negative or beyond
// the run-time library); an unknown kind or style gives an empty text.
bool token(const date_fmt_token_rec_t &r, char *buf, size_t size) {
  buf[0] = '\0';
  if (r.time < 0) return false;
  const int style = r.style == 0 ? date_fmt_get_default_date_style() : r.style;
  if ((style != DATE_STYLE_DMY && style != DATE_STYLE_ISO) || r.kind < DATE_TOKEN_DATE_TIME ||
      r.kind > DATE_TOKEN_SHORT)
    return true;
  struct tm tm;
  if (!(r.utc ? utc(r.time, &tm) : local(r.time, &tm))) return false;
  const bool recent = r.kind == DATE_TOKEN_SHORT && within_last_year(r.time);
  const char *format = "";
  bool with_zone = false;
  bool with_utc = false;
  if (style == DATE_STYLE_DMY) {
    switch (r.kind) {
      case DATE_TOKEN_DATE_TIME:
        format = r.pname ? "%d-%b-%y.%H.%M.%S" : "%d-%b-%y.%H:%M:%S";
        with_utc = r.utc;
        break;
      case DATE_TOKEN_DATE:
        format = "%d-%b-%y";
        break;
      default:
        format = recent ? (r.pname ? "%d-%b.%H.%M" : "%d-%b.%H:%M") : "%d-%b-%Y";
        with_utc = r.utc;
        break;
    }
  } else {
    switch (r.kind) {
      case DATE_TOKEN_DATE_TIME:
        format = r.pname ? "%Y-%m-%dT%H%M%S" : "%Y-%m-%dT%H:%M:%S";
        with_zone = true;
        break;
      case DATE_TOKEN_DATE:
        format = "%Y-%m-%d";
        break;
      default:
        format = recent ? (r.pname ? "--%m-%dT%H%M" : "--%m-%dT%H:%M") : "%Y-%m-%d";
        break;
    }
  }
  char text[128];
  if (strftime(text, sizeof text, format, &tm) == 0) text[0] = '\0';
  if (style == DATE_STYLE_DMY) {
    // The locale's month abbreviation may hold blanks; a token never does.
    char *o = text;
    for (const char *p = text; *p != '\0'; ++p)
      if (*p != ' ') *o++ = *p;
    *o = '\0';
  }
  char zone[40] = "";  // room for any offset the run-time library gives
  if (with_zone) zone_text(r.utc ? 0 : tm.tm_gmtoff, r.pname, zone, sizeof zone);
  strutl_concat(buf, size, 3, text, zone, with_utc ? "UTC" : "");
  return true;
}

// Keeps the formatter's latest result in its slot, releasing the one before.
const char *date_keep(char **slot, int64_t time, int kind, int utc_flag, int pname) {
  const date_fmt_token_rec_t r = {time, kind, 0, utc_flag, pname};
  char buf[128];
  if (!token(r, buf, sizeof buf)) return nullptr;
  char *copy = stg_strdup(buf);
  if (copy == nullptr) return nullptr;
  stg_free(*slot);
  *slot = copy;
  return copy;
}

// A locale format of the local time into buf; empty when the time cannot be broken down.
const char *locale_format(char *buf, size_t size, const char *format, int64_t time) {
  struct tm tm;
  if (!local(time, &tm) || strftime(buf, size, format, &tm) == 0) buf[0] = '\0';
  return buf;
}

// The order of day, month and year in the locale's numeric date.
enum class DateOrder { kMonthFirst, kDayFirst, kYearFirst };

// Which of day, month and year the locale's numeric date (D_FMT) names first; month first
// when it names none of them.
DateOrder date_order() {
  for (const char *p = nl_langinfo(D_FMT); p != nullptr && *p != '\0'; ++p) {
    if (*p != '%') continue;
    // Flags, a width and the E and O modifiers come between "%" and the conversion.
    while (p[1] != '\0' && strchr("-_^#EO0123456789", p[1]) != nullptr) ++p;
    switch (*++p) {
      case 'd': case 'e':
        return DateOrder::kDayFirst;
      case 'y': case 'Y': case 'C': case 'G': case 'g': case 'F':
        return DateOrder::kYearFirst;
      case 'm': case 'b': case 'B': case 'h': case 'D': case '\0':
        return DateOrder::kMonthFirst;
      default:
        break;  // "%%" and conversions that are no part of a date
    }
  }
  return DateOrder::kMonthFirst;
}

// The long date and time in the order of the locale's numeric date, with its own weekday and
// month names.  Month first is the English long form ("Tuesday, March 14, 1995 12:41:29"),
// the one of the C and en_US locales.  The time is the 24-hour time in every locale, as in the
// short time and the tokens, so that the forms never disagree on the hour.
const char *long_format() {
  switch (date_order()) {
    case DateOrder::kDayFirst:
      return "%A %d %B %Y %H:%M:%S";
    case DateOrder::kYearFirst:
      return "%Y %B %d %A %H:%M:%S";
    default:
      return "%A, %B %d, %Y %H:%M:%S";
  }
}

// --- Keyword parser ---

// A view of part of the parser's buffer.
struct Part {
  const char *p = nullptr;
  size_t n = 0;
  bool present() const { return p != nullptr; }
};

// The first occurrence of the NUL-terminated `what` within the part, or NULL.
const char *date_find(Part s, const char *what) {
  const size_t w = strlen(what);
  if (w == 0 || w > s.n) return nullptr;
  for (size_t i = 0; i + w <= s.n; ++i)
    if (memcmp(s.p + i, what, w) == 0) return s.p + i;
  return nullptr;
}

Part tail(Part s, const char *at, size_t skip) {
  const size_t off = size_t(at - s.p) + skip;
  return Part{s.p + off, s.n - off};
}

Part head(Part s, const char *at) { return Part{s.p, size_t(at - s.p)}; }

// A typed year runs from 1969 on, and two digits name 1969 to 2068.  1969 is the first year
// because the first hours of 1970 UTC are still 31 December 1969 west of UTC: a local date of
// that year can name a time, no earlier one can.
constexpr int kKeywordFirstYear = 1969;
constexpr int kKeywordCenturyPivot = kKeywordFirstYear % 100;  // 0 to 68 are 2000 to 2068

// The zone offset behind "UTC": [+|-]h[h][:mm], the minutes taking the sign of the hours.
bool utc_offset(Part zone, const Names &nm, int64_t *offset) {
  int sign = 1;
  if (zone.p[0] == '+' || zone.p[0] == '-') {
    sign = zone.p[0] == '-' ? -1 : 1;
    zone = tail(zone, zone.p, 1);
  }
  Part zh = zone, zm;
  if (const char *c = date_find(zone, nm.time_sep); c != nullptr) {
    zh = head(zone, c);
    zm = tail(zone, c, strlen(nm.time_sep));
  }
  int h = 0, m = 0;
  if (!whole(zh.p, zh.n, &h)) return false;
  if (zm.present() && !whole(zm.p, zm.n, &m)) return false;
  *offset = sign * (int64_t(h) * 3600 + int64_t(m) * 60);
  return true;
}

// The time of day of a keyword text, and whether it counts in a zone of its own.
struct Clock {
  int hour = 0, min = 0, sec = 0;
  bool has_zone = false;
  int64_t offset = 0;  // of the zone, east of UTC positive
};

// The time part: h[h]:m[m][:s[s]][UTC[+|-][h[h][:mm]]].
bool keyword_time(Part t, const Names &nm, Clock *c) {
  const size_t tsep = strlen(nm.time_sep);
  const size_t usep = strlen(nm.utc);
  const char *c1 = date_find(t, nm.time_sep);
  if (c1 == nullptr) return false;
  const Part hours = head(t, c1);
  const Part rest = tail(t, c1, tsep);
  const char *u = date_find(rest, nm.utc);
  const char *c2 = date_find(rest, nm.time_sep);
  Part minutes, seconds, zone;
  if (u != nullptr && (c2 == nullptr || u < c2)) {
    minutes = head(rest, u);
    zone = tail(rest, u, usep);
  } else if (c2 != nullptr) {
    minutes = head(rest, c2);
    seconds = tail(rest, c2, tsep);
    if (const char *u2 = date_find(seconds, nm.utc); u2 != nullptr) {
      zone = tail(seconds, u2, usep);
      seconds = head(seconds, u2);
    }
  } else {
    minutes = rest;
  }
  if (!whole(hours.p, hours.n, &c->hour) || c->hour > 23) return false;
  if (!whole(minutes.p, minutes.n, &c->min) || c->min > 59) return false;
  if (seconds.present() && (!whole(seconds.p, seconds.n, &c->sec) || c->sec > 59)) return false;
  c->has_zone = zone.present();
  return !(zone.present() && zone.n > 0) || utc_offset(zone, nm, &c->offset);
}

// The text in upper case in buf, without the white space around it; false when it does not
// fit, is empty, or holds white space inside.
bool keyword_text(const char *text, char *buf, size_t size, Part *out) {
  if (!strutl_cvt_case_string(text, 1, size, buf)) return false;
  char *s = buf;
  while (*s != '\0' && isspace(static_cast<unsigned char>(*s))) ++s;
  size_t n = strlen(s);
  while (n > 0 && isspace(static_cast<unsigned char>(s[n - 1]))) --n;
  s[n] = '\0';
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (isspace(static_cast<unsigned char>(s[i]))) return false;
  *out = Part{s, n};
  return true;
}

// The date and the time part, split at the date-time separator; without one, a text that
// holds the time separator is all time, any other all date.
void split_keyword(Part all, const Names &nm, Part *date, Part *time) {
  if (const char *sep = date_find(all, nm.date_time_sep); sep != nullptr) {
    // A locale's month abbreviation may end in "." (as "JANV."): then the second "." splits.
    if (strcmp(nm.date_time_sep, ".") == 0) {
      if (const char *second = strchr(sep + 1, '.'); second != nullptr) sep = second;
    }
    *date = head(all, sep);
    *time = tail(all, sep, strlen(nm.date_time_sep));
  } else if (date_find(all, nm.time_sep) != nullptr) {
    *time = all;
  } else {
    *date = all;
  }
}

// The local day a keyword text names; month 0-based, the day may roll into the next month.
struct Day {
  int64_t year;
  int mon;
  int64_t mday;
};

// A typed year: two digits in the window above, or a full year from the first one on.
bool keyword_year(Part text, int64_t *year) {
  int y = 0;
  if (!whole(text.p, text.n, &y)) return false;
  if (y > 99) {
    if (y < kKeywordFirstYear) return false;
    *year = y;
  } else {
    *year = (y < kKeywordCenturyPivot ? 2000 : 1900) + y;
  }
  return true;
}

// d[d]-<month>[-[yy]yy]; a day and month without a year lie toward the direction from today.
bool day_month_year(Part date, const Names &nm, const struct tm &cur, int direction, Day *d) {
  const size_t dsep = strlen(nm.date_sep);
  const char *d1 = date_find(date, nm.date_sep);
  if (d1 == nullptr) return false;
  const Part day = head(date, d1);
  Part month = tail(date, d1, dsep);
  Part year;
  if (const char *d2 = date_find(month, nm.date_sep); d2 != nullptr) {
    year = tail(month, d2, dsep);
    month = head(month, d2);
  }
  int m = -1;
  for (int i = 0; i < 12 && m < 0; ++i)
    if (is_name(nm.months[i], month.p, month.n)) m = i;
  int mday = 0;
  if (m < 0 || !whole(day.p, day.n, &mday) || mday < 1 || mday > nm.months[m].value) return false;
  d->mon = m;
  d->mday = mday;
  if (year.present()) {
    if (!keyword_year(year, &d->year)) return false;
  } else {
    const bool after = m > cur.tm_mon || (m == cur.tm_mon && mday > cur.tm_mday);
    const bool before = m < cur.tm_mon || (m == cur.tm_mon && mday < cur.tm_mday);
    if (direction == 0 && after) --d->year;
    if (direction == 1 && before) ++d->year;
  }
  return !(m == 1 && mday == 29 && !leap(d->year));
}

// "TODAY", "YESTERDAY" or a weekday name: today, or the day they move today to.
bool named_day(Part date, const Names &nm, const struct tm &cur, int direction, Day *d) {
  if (is_name(nm.today, date.p, date.n)) {
    d->mday += nm.today.value;
    return true;
  }
  if (is_name(nm.yesterday, date.p, date.n)) {
    d->mday += nm.yesterday.value;
    return true;
  }
  int w = -1;
  for (int i = 0; i < 7 && w < 0; ++i)
    if (is_name(nm.weekdays[i], date.p, date.n)) w = i;
  if (w < 0) return false;
  // Today when it is that weekday, else the one before today (after it with direction 1).
  int delta = w - cur.tm_wday;
  if (delta != 0) {
    if (direction == 1) {
      delta = (delta + 7) % 7;
    } else if (delta > 0) {
      delta -= 7;
    }
  }
  d->mday += delta;
  return true;
}

bool keyword_parse(const char *text, int direction, int64_t *out) {
  const Names &nm = names();
  char buf[kInputSize];
  Part all;
  if (!keyword_text(text, buf, sizeof buf, &all)) return false;
  if (strcmp(all.p, nm.none) == 0) {
    *out = 0;
    return true;
  }
  const int64_t now = unix_nt_time(nullptr);
  if (strcmp(all.p, nm.now) == 0) {
    *out = now;
    return true;
  }
  struct tm cur;
  if (!local(now, &cur)) return false;

  Part date, time;
  split_keyword(all, nm, &date, &time);
  Clock c;
  if (time.present() && time.n > 0 && !keyword_time(time, nm, &c)) return false;
  Day d{cur.tm_year + 1900, cur.tm_mon, cur.tm_mday};
  if (date.present() && date.n > 0) {
    const bool ok = date_find(date, nm.date_sep) != nullptr
                        ? day_month_year(date, nm, cur, direction, &d)
                        : named_day(date, nm, cur, direction, &d);
    if (!ok) return false;
  }

  int64_t result;
  if (c.has_zone) {
    // The wall-clock time given counts in that zone.
    result = days_from_civil(d.year, d.mon, d.mday) * kDay + c.hour * 3600 + c.min * 60 + c.sec -
             c.offset;
  } else {
    result = from_local(d.year, d.mon, d.mday, c.hour, c.min, c.sec);
  }
  if (result < 0) return false;
  *out = result;
  return true;
}

// --- ISO 8601 parser ---

// Fields of an ISO text, by pattern letter; -1 when absent.
struct IsoFields {
  int v[128];
  IsoFields() {
    for (int &x : v) x = -1;
  }
  int &operator[](char c) { return v[static_cast<unsigned char>(c)]; }
  int get(char c) const { return v[static_cast<unsigned char>(c)]; }
  bool has(char c) const { return get(c) >= 0; }
};

// Date patterns: C century, y year of the century (a full year is both), M month, D day,
// O ordinal day, w week, e weekday; "-" and "W" stand for themselves (W in either case).
// There is no basic form of year and month alone (CCyyMM), which would read as yyMMDD.
const char *const kDatePatterns[] = {
    "CCyy",    "CCyy-MM",   "CCyy-MM-DD", "CCyyMMDD",  "CCyy-OOO", "CCyyOOO",  "CCyy-Www",
    "CCyy-Www-e", "CCyyWww", "CCyyWwwe",  "CC",        "yy-MM",    "yy-MM-DD", "yyMMDD",
    "yy-OOO",  "yyOOO",     "yy-Www",     "yy-Www-e",  "yyWww",    "yyWwwe",   "-yy",
    "-yy-MM",  "-yyMM",     "-yy-OOO",    "-yy-Www",   "-yy-Www-e", "-yyWww",  "-yyWwwe",
    "--MM",    "--MM-DD",   "--MMDD",     "---DD",     "-OOO",     "-Www",     "-Www-e",
    "-Wwwe",   "-W-e",
};
// Time patterns: h hour, m minute, s second; the last four only for a time without a date.
const char *const kTimePatterns[] = {"hh", "hh:mm", "hh:mm:ss", "hhmm", "hhmmss",
                                     "-mm", "-mm:ss", "-mmss", "--ss"};
constexpr size_t kTimeWithDate = 5;
// Zone patterns after the sign: H hours, N minutes.
const char *const kZonePatterns[] = {"HH", "HH:NN", "HHNN"};

// The centuries of the years an ISO text may name, given or completed.
constexpr int kFirstCentury = 19;
constexpr int kLastCentury = 20;
// A year of the century without its century: 00 to 50 are 2000 to 2050, 51 to 99 the 1900s.
// Here the century is a field of its own that the writer chose to leave out, so the window
// splits the two accepted centuries evenly around 2000 instead of starting at the first year
// a time can have, as the keyword forms do.
constexpr int kIsoCenturyPivot = 50;

// Whether the n bytes at s have the pattern's shape; the fields go into f.
bool shape(const char *pattern, const char *s, size_t n, IsoFields &f) {
  if (strlen(pattern) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const char p = pattern[i];
    const char c = s[i];
    if (p == '-' || p == ':') {
      if (c != p) return false;
    } else if (p == 'W') {
      if (c != 'W' && c != 'w') return false;
    } else if (!isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const char p = pattern[i];
    if (p == '-' || p == ':' || p == 'W') continue;
    int &field = f[p];
    field = (field < 0 ? 0 : field * 10) + (s[i] - '0');
  }
  return true;
}

bool match_any(const char *const *patterns, size_t count, const char *s, size_t n,
               IsoFields &f) {
  for (size_t i = 0; i < count; ++i)
    if (shape(patterns[i], s, n, f)) return true;
  return false;
}

// The date and the time of an ISO text: split at "T", or all time when the text begins with
// digits followed by ":" or "Z".  false when it holds neither a date nor a time.
bool split_iso(const char *text, Part *date, Part *time) {
  const size_t n = strlen(text);
  *date = Part{text, n};
  if (const char *t = strpbrk(text, "Tt"); t != nullptr) {
    *date = Part{text, size_t(t - text)};
    *time = Part{t + 1, n - size_t(t - text) - 1};
  } else {
    size_t i = 0;
    while (i < n && isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i > 0 && i < n && (text[i] == ':' || text[i] == 'Z')) {
      *time = Part{text, n};
      *date = Part{};
    }
  }
  return date->n > 0 || time->present();
}

// The zone behind a time: "Z", or a sign and hh, hh:mm or hhmm.
bool iso_zone(Part z, IsoFields &f, int64_t *zone) {
  if (z.p[0] == 'Z') return z.n == 1;
  if (!match_any(kZonePatterns, sizeof kZonePatterns / sizeof kZonePatterns[0], z.p + 1, z.n - 1,
                 f))
    return false;
  if (f['H'] > 23 || (f.has('N') && f['N'] > 59)) return false;
  *zone = (z.p[0] == '-' ? -1 : 1) *
          (int64_t(f['H']) * 3600 + (f.has('N') ? int64_t(f['N']) * 60 : 0));
  return true;
}

// The time and its zone; behind a date only the forms that begin with the hour.
bool iso_time(Part time, bool with_date, IsoFields &f, bool *has_zone, int64_t *zone) {
  // The zone begins at "Z", "+" or a "-" behind the first digit.
  size_t body = 0;
  bool digit_seen = false;
  while (body < time.n) {
    const char c = time.p[body];
    if (c == 'Z' || c == '+' || (c == '-' && digit_seen)) break;
    if (isdigit(static_cast<unsigned char>(c))) digit_seen = true;
    ++body;
  }
  const size_t patterns = with_date ? kTimeWithDate
                                    : sizeof kTimePatterns / sizeof kTimePatterns[0];
  if (!match_any(kTimePatterns, patterns, time.p, body, f)) return false;
  *has_zone = body < time.n;
  return !*has_zone || iso_zone(tail(time, time.p, body), f, zone);
}

bool century_accepted(int century) {
  return century >= kFirstCentury && century <= kLastCentury;
}

// The ranges of the fields; a date with a week number is refused, a weekday alone passes.
bool iso_in_range(const IsoFields &f) {
  if (f.has('C') && !century_accepted(f.get('C'))) return false;
  if (f.has('M') && (f.get('M') < 1 || f.get('M') > 12)) return false;
  if (f.has('D') && (f.get('D') < 1 || f.get('D') > 31)) return false;
  if (f.has('w')) return false;
  if (f.has('e') && (f.get('e') < 1 || f.get('e') > 7)) return false;
  if (f.has('O') && (f.get('O') < 1 || f.get('O') > 366)) return false;
  if (f.has('h') && f.get('h') > 24) return false;
  if (f.has('m') && f.get('m') > 59) return false;
  if (f.has('s') && f.get('s') > 60) return false;
  return true;
}

// The date and time an ISO text names, completed; month 0-based, month and day may lie
// outside their ranges and roll over into the neighbouring month or year.
struct IsoDate {
  int64_t year = -1;
  int64_t mon = 0;
  int64_t mday = 1;
  int64_t yday = -1;  // 1-based; -1 when none
  int hour = -1, min = -1, sec = -1;
};

// The year of the given fields, -1 when they name none.
int64_t iso_year(const IsoFields &f) {
  if (f.has('C')) return f.get('C') * 100 + (f.has('y') ? f.get('y') : 0);
  if (f.has('y')) return (f.get('y') <= kIsoCenturyPivot ? 2000 : 1900) + f.get('y');
  return -1;
}

// Completes the date parts that the text leaves out, from the current day `cur` toward the
// direction.  A time alone falls on today; a day alone, a weekday alone, or an ordinal day
// or month without a year lie in this month, week or year, or the one before or after it.
void iso_complete_date(const IsoFields &f, const struct tm &cur, int direction, IsoDate *d) {
  const bool any_date = d->year >= 0 || f.has('M') || f.has('D') || f.has('O') || f.has('e');
  if (!any_date) {
    d->year = cur.tm_year + 1900;
    d->yday = cur.tm_yday + 1;
  } else if (f.has('D') && !f.has('M')) {
    d->year = cur.tm_year + 1900;
    d->mon = cur.tm_mon;
    if (direction == 0 && d->mday > cur.tm_mday) --d->mon;
    if (direction == 1 && d->mday < cur.tm_mday) ++d->mon;
  } else if (f.has('e')) {
    const int today_iso = cur.tm_wday == 0 ? 7 : cur.tm_wday;
    int64_t delta = f.get('e') - today_iso;
    if (direction == 0 && f.get('e') > today_iso) delta -= 7;
    if (direction == 1 && f.get('e') < today_iso) delta += 7;
    d->year = cur.tm_year + 1900;
    d->mon = cur.tm_mon;
    d->mday = cur.tm_mday + delta;
  } else if (d->year < 0) {
    d->year = cur.tm_year + 1900;
    bool after = false, before = false;
    if (d->yday >= 0) {
      after = d->yday > cur.tm_yday + 1;
      before = d->yday < cur.tm_yday + 1;
    } else {
      const bool same_month = d->mon == cur.tm_mon && f.has('D');
      after = d->mon > cur.tm_mon || (same_month && d->mday > cur.tm_mday);
      before = d->mon < cur.tm_mon || (same_month && d->mday < cur.tm_mday);
    }
    if (direction == 0 && after) --d->year;
    if (direction == 1 && before) ++d->year;
  }
}

// The fields completed from now: false for a day that the year or month does not have.
bool iso_complete(const IsoFields &f, const struct tm &cur, int direction, IsoDate *d) {
  d->hour = f.get('h');
  d->min = f.get('m');
  d->sec = f.get('s');
  if (d->sec >= 0 && d->min < 0) d->min = cur.tm_min;
  if ((d->min >= 0 || d->sec >= 0) && d->hour < 0) d->hour = cur.tm_hour;
  d->year = iso_year(f);
  if (f.has('M')) d->mon = f.get('M') - 1;
  if (f.has('D')) d->mday = f.get('D');
  if (f.has('O')) d->yday = f.get('O');
  iso_complete_date(f, cur, direction, d);
  if (d->yday >= 0) {
    if (d->yday > (leap(d->year) ? 366 : 365)) return false;  // no 366th day in a common year
    d->mon = 0;
    d->mday = d->yday;
  }
  // A day that the given month does not have is refused rather than rolled over.
  if (f.has('M') && d->mday > days_in_month(d->year, int(d->mon))) return false;
  if (d->hour < 0) d->hour = 0;
  if (d->min < 0) d->min = 0;
  if (d->sec < 0) d->sec = 0;
  return true;
}

// The time value of a completed date, in the given zone or as local time.
int64_t iso_convert(const IsoDate &d, bool has_zone, int64_t zone) {
  if (has_zone)
    return days_from_civil(d.year, d.mon, d.mday) * kDay + d.hour * 3600 + d.min * 60 + d.sec -
           zone;
  const int64_t y = d.year + (d.mon >= 0 ? d.mon / 12 : -((11 - d.mon) / 12));
  const int m = int(((d.mon % 12) + 12) % 12);
  return from_local(y, m, d.mday, d.hour, d.min, d.sec);
}

bool iso_parse(const char *text, int direction, int64_t *out) {
  Part date, time;
  if (!split_iso(text, &date, &time)) return false;
  IsoFields f;
  const bool has_date = date.n > 0;
  if (has_date && !match_any(kDatePatterns, sizeof kDatePatterns / sizeof kDatePatterns[0],
                             date.p, date.n, f))
    return false;
  bool has_zone = false;
  int64_t zone = 0;
  if (time.present() && !iso_time(time, has_date, f, &has_zone, &zone)) return false;
  if (!iso_in_range(f)) return false;

  // Completion from now: the current local time, or the current time in the given zone.
  const int64_t now = unix_nt_time(nullptr);
  struct tm cur;
  if (!(has_zone ? utc(now + zone, &cur) : local(now, &cur))) return false;
  IsoDate d;
  if (!iso_complete(f, cur, direction, &d)) return false;
  const int64_t result = iso_convert(d, has_zone, zone);
  if (result < 0) return false;
  *out = result;
  return true;
}

// --- Numeric tokens ---

// Two-digit years of numeric tokens: 70 to 99 are 1970 to 1999, 0 to 69 are 2000 to 2069.
// The tokens are made from time values, so the window starts with the first year of a time;
// a typed year's window starts one year earlier, to reach the local dates of 1969 west of UTC.
constexpr int kNumericCenturyPivot = 70;

struct NumericLayout {
  bool four_digit_year;
  bool time;     // hours and minutes follow behind the date-time separator
  bool seconds;
  bool time_sep; // the time separator between hours and minutes
};

bool numeric_layout(int layout, NumericLayout *l) {
  switch (layout) {
    case DATE_NUMERIC_YYMMDD_HHMMSS: *l = {false, true, true, false}; return true;
    case DATE_NUMERIC_YYYYMMDD_HHMMSS: *l = {true, true, true, false}; return true;
    case DATE_NUMERIC_YYMMDD_HHMM: *l = {false, true, false, false}; return true;
    case DATE_NUMERIC_YYYYMMDD_HHMM: *l = {true, true, false, false}; return true;
    case DATE_NUMERIC_YYMMDD: *l = {false, false, false, false}; return true;
    case DATE_NUMERIC_YYYYMMDD: *l = {true, false, false, false}; return true;
    case DATE_NUMERIC_YYMMDD_HH_MM: *l = {false, true, false, true}; return true;
    default: return false;
  }
}

char g_numeric[128];

}  // namespace

extern "C" {

const imsg_msg_table_t *_date_ks_msg_table_adr(void) { return &kDateTable; }

void date_get_timeval(date_timeval_t *tv) {
  unix_nt_timeval now;
  if (unix_nt_gettimeofday(&now, nullptr) == 0 && now.tv_usec >= 0 && now.tv_usec < 2000000) {
    if (now.tv_usec >= 1000000) {
      now.tv_sec += 1;
      now.tv_usec -= 1000000;
    }
    tv->tv_sec = now.tv_sec;
    tv->tv_usec = now.tv_usec;
    return;
  }
  tv->tv_sec = int32_t(unix_nt_time(nullptr));
  tv->tv_usec = 0;
}

int64_t date_one_year_ago(int64_t time) {
  struct tm tm;
  int64_t days = 365;
  const time_t t = time_t(time);
  if (localtime_r(&t, &tm) != nullptr) {
    const int year = tm.tm_year + 1900;
    const int rem = ((year % 4) + 4) % 4;
    if ((rem == 0 && tm.tm_mon >= 2) || (rem == 1 && tm.tm_mon <= 1)) days = 366;
  }
  return time - days * kDay;
}

const char *date_fmt_long_date_time(int64_t time) {
  static char buf[128];
  return locale_format(buf, sizeof buf, long_format(), time);
}

const char *date_fmt_short_date_time(int64_t time) {
  static char buf[128];
  return locale_format(buf, sizeof buf, "%x %X", time);
}

const char *date_fmt_short_date(int64_t time) {
  static char buf[32];
  return locale_format(buf, sizeof buf, "%x", time);
}

const char *date_fmt_short_time(int64_t time) {
  static char buf[128];
  return locale_format(buf, sizeof buf, "%H:%M:%S", time);
}

const char *date_fmt_ls_date_time(int64_t time) {
  static char buf[128];
  return locale_format(buf, sizeof buf, within_last_year(time) ? "%b %d %H:%M" : "%b %d  %Y",
                       time);
}

int date_fmt_get_default_date_style(void) {
  if (!g_style_read) {
    const char *v = getenv("QLASE_ISO_DATE_FMT");
    g_style = v != nullptr && strcmp(v, "0") == 0 ? DATE_STYLE_DMY : DATE_STYLE_ISO;
    g_style_read = true;
  }
  return g_style;
}

int date_fmt_set_default_style(int style) {
  const int previous = date_fmt_get_default_date_style();
  g_style = style;
  return previous;
}

const char *date_usage_date_time(void) {
  static char *usage;
  if (usage == nullptr) {
    usage = static_cast<char *>(stg_malloc(1024));
    if (usage == nullptr) return "";
    table_text(kMsgUsage, false, usage, 1024);
  }
  return usage;
}

const char *date_fmt_token_date_time(int64_t time) {
  return date_keep(&g_slot_date_time, time, DATE_TOKEN_DATE_TIME, 0, 0);
}

const char *date_fmt_token_date(int64_t time) {
  return date_keep(&g_slot_date, time, DATE_TOKEN_DATE, 0, 0);
}

const char *date_fmt_token_date_time_pname(int64_t time) {
  return date_keep(&g_slot_pname, time, DATE_TOKEN_DATE_TIME, 0, 1);
}

const char *date_fmt_token_utc(int64_t time) {
  return date_keep(&g_slot_utc, time, DATE_TOKEN_DATE_TIME, 1, 0);
}

const char *date_fmt_token_short_date_time(int64_t time) {
  return date_keep(&g_slot_short, time, DATE_TOKEN_SHORT, 0, 0);
}

char *date_fmt_token_general(const date_fmt_token_rec_t *rec) {
  char buf[128];
  if (!token(*rec, buf, sizeof buf)) return nullptr;
  return strdup(buf);  // the caller releases it with free()
}

const char *date_fmt_token_numeric(int layout, int64_t time) {
  g_numeric[0] = '\0';
  struct tm tm;
  if (!local(time, &tm)) return g_numeric;
  if (layout == DATE_NUMERIC_DECIMAL) {
    snprintf(g_numeric, sizeof g_numeric, "%u", unsigned(uint32_t(time)));
    return g_numeric;
  }
  if (layout == DATE_NUMERIC_HEX) {
    snprintf(g_numeric, sizeof g_numeric, "%x", unsigned(uint32_t(time)));
    return g_numeric;
  }
  NumericLayout l;
  if (!numeric_layout(layout, &l)) return g_numeric;
  const Names &nm = names();
  const int year = l.four_digit_year ? tm.tm_year + 1900 : tm.tm_year % 100;
  int n = snprintf(g_numeric, sizeof g_numeric, l.four_digit_year ? "%04d%02d%02d" : "%02d%02d%02d",
                   year, tm.tm_mon + 1, tm.tm_mday);
  if (l.time && n > 0 && size_t(n) < sizeof g_numeric) {
    char hh[16], mm[16], ss[16] = "";
    snprintf(hh, sizeof hh, "%02d", tm.tm_hour);
    snprintf(mm, sizeof mm, "%02d", tm.tm_min);
    if (l.seconds) snprintf(ss, sizeof ss, "%02d", tm.tm_sec);
    strutl_concat(g_numeric + n, sizeof g_numeric - size_t(n), 5, nm.date_time_sep, hh,
                  l.time_sep ? nm.time_sep : "", mm, ss);
  }
  return g_numeric;
}

int date_numeric_str_to_time(int layout, const char *text, int64_t *time) {
  if (text == nullptr || time == nullptr) return 0;
  if (layout == DATE_NUMERIC_DECIMAL || layout == DATE_NUMERIC_HEX) {
    const int base = layout == DATE_NUMERIC_DECIMAL ? 10 : 16;
    const char first = text[0] == '-' ? text[1] : text[0];
    if (base == 10 ? !isdigit(static_cast<unsigned char>(first))
                   : !isxdigit(static_cast<unsigned char>(first)))
      return 0;
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(text, &end, base);
    if (errno == ERANGE || end == text) return 0;
    *time = int64_t(v);
    return 1;
  }
  NumericLayout l;
  if (!numeric_layout(layout, &l)) return 0;
  const Names &nm = names();
  const char *p = text;
  // Reads a field of n digits at p; the text ends at its terminator, never past it.
  auto field = [&p](size_t n, int *out) {
    for (size_t i = 0; i < n; ++i)
      if (!isdigit(static_cast<unsigned char>(p[i]))) return false;
    whole(p, n, out);
    p += n;
    return true;
  };
  auto literal = [&p](const char *sep) {
    const size_t n = strlen(sep);
    if (strncmp(p, sep, n) != 0) return false;
    p += n;
    return true;
  };
  int year = 0, mon = 0, mday = 0, hour = 0, min = 0, sec = 0;
  if (!field(l.four_digit_year ? 4 : 2, &year) || !field(2, &mon) || !field(2, &mday))
    return 0;
  if (!l.four_digit_year) year += year < kNumericCenturyPivot ? 2000 : 1900;
  if (l.time) {
    if (!literal(nm.date_time_sep) || !field(2, &hour)) return 0;
    if (l.time_sep && !literal(nm.time_sep)) return 0;
    if (!field(2, &min)) return 0;
    if (l.seconds && !field(2, &sec)) return 0;
  }
  const int64_t t = from_local(year, mon - 1, mday, hour, min, sec);
  if (t == -1) return 0;
  *time = t;
  return 1;
}

int date_str_to_time(const char *text, int64_t *time) {
  return date_str_to_time2(text, 0, time);
}

int date_str_to_time2(const char *text, int direction, int64_t *time) {
  if (text == nullptr) return 1;
  if (keyword_parse(text, direction, time)) return 0;
  return iso_parse(text, direction, time) ? 0 : 1;
}

}  // extern "C"
