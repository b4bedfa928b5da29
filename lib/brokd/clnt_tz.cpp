// Host time-zone information: this host's record from the system's zone, and a host's record
// asked of its broker.
#include "brokd/clnt_tz.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "brokd/brokd.h"
#include "host/host.h"
#include "host/host_time.h"
#include "ks/ks_xdr.h"
#include "tbs/tbs_xdr.h"

namespace {

// Builds a versioned time-zone record for this host, or fetches another host's record by RPC, and
// reads it through checked accessors. A record marks the components it holds in its flags, and an
// accessor tests the version and then the component's flag before it gives out a value. The local
// path turns the zone's transition rules into calendar dates for the requested year. The remote
// path sends the year to the broker and copies the decoded reply into a record the caller
// supplies. The XDR filters fix the field order on the wire, so both ends must agree on it.
enum ClntTzMsg {
  MSG_SUCCESS,
  MSG_ERROR,
  CLNT_TZ_MSG_BAD_VERSION,
  MSG_INVALID_DATA,
  MSG_UNKNOWN,
  CLNT_TZ_MSG_COUNT
};

// Indexed by ClntTzMsg, so a new message goes at the same place in the enum, here and in
// kClntTzIds.
constexpr const char *kClntTzTexts[CLNT_TZ_MSG_COUNT] = {
    "Success.\n", "Unspecified error.\n", "Incompatible data structure version.\n",
    "Component contains invalid data.\n", "Unknown clnt_tz_status_t code: (%1d)\n"};
constexpr uint16_t kClntTzIds[CLNT_TZ_MSG_COUNT] = {1, 2, 3, 4, 5};

const imsg_msg_table_t kClntTzTable = {"brokd_lib", "clnt_timezone", 73,
                                       CLNT_TZ_MSG_COUNT,   kClntTzTexts,    kClntTzIds};

constexpr int kTimeoutSec = 4;
constexpr int kDaysPerWeek = 7;
constexpr int kLastWeek = 5;

struct TzReq {
  brokd_hdr_req_t hdr;
  int year;
};

struct TzReply {
  brokd_hdr_reply_t hdr;
  clnt_tz_info_t info;
};

bool_t xdr_tz_req(XDR *x, TzReq *r) { return xdr_brokd_hdr_req_t(x, &r->hdr) && xdr_int(x, &r->year); }

// A reply with a nonzero header status carries no record, so the filter stops after the header
// instead of failing on data that was not sent.
bool_t xdr_tz_reply(XDR *x, TzReply *r) {
  if (!xdr_brokd_hdr_reply_t(x, &r->hdr)) return FALSE;
  return r->hdr.status != 0 || xdr_clnt_tz_info_t(x, &r->info);
}

bool_t xdr_date(XDR *x, clnt_tz_date_t *d) {
  return xdr_ks_uint32_t(x, &d->year) && xdr_ks_uint32_t(x, &d->month) &&
         xdr_ks_uint32_t(x, &d->mday) && xdr_ks_uint32_t(x, &d->wday) &&
         xdr_ks_uint32_t(x, &d->hour) && xdr_ks_uint32_t(x, &d->minute) &&
         xdr_ks_uint32_t(x, &d->second);
}

// A name into its inline buffer: the filter writes at most CLNT_TZ_NAME_MAX bytes and the
// terminator there, and refuses a longer one.
bool_t xdr_name(XDR *x, char *name) {
  // xdr_string takes the address of a pointer. A non-null pointer makes decoding fill that buffer
  // rather than allocate one, so the name needs no separate free.
  char *p = name;
  return xdr_string(x, &p, CLNT_TZ_NAME_MAX);
}

// The common head of the accessors.
clnt_tz_status_t clnt_tz_check(const clnt_tz_info_t *info) {
  if (info == nullptr) return CLNT_TZ_ERROR;
  if (info->version != CLNT_TZ_VERSION) return CLNT_TZ_BAD_VERSION;
  return CLNT_TZ_SUCCESS;
}

// The destination needs CLNT_TZ_NAME_MAX + 1 bytes. The bounded length also copes with a source
// that has no terminator within the limit.
void copy_name(char *to, const char *from) {
  const size_t n = strnlen(from, CLNT_TZ_NAME_MAX);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// A component of the record: its zero value when the record has none.
template <class T>
clnt_tz_status_t component(const clnt_tz_info_t *info, uint32_t flag, T clnt_tz_info_t::*member,
                           T *out) {
  *out = T{};
  // The output was zeroed first, so a caller that ignores the status still reads a defined value.
  // Any nonzero status ends the call here.
  if (clnt_tz_status_t s = clnt_tz_check(info)) return s;
  if (!(info->flags & flag)) return CLNT_TZ_INVALID_DATA;
  *out = info->*member;
  return CLNT_TZ_SUCCESS;
}

// Like component, but for a name: out is made an empty string before the checks, so it is
// terminated on failure too.
clnt_tz_status_t name(const clnt_tz_info_t *info, uint32_t flag, const char *from, char *out) {
  out[0] = '\0';
  if (clnt_tz_status_t s = clnt_tz_check(info)) return s;
  if (!(info->flags & flag)) return CLNT_TZ_INVALID_DATA;
  copy_name(out, from);
  return CLNT_TZ_SUCCESS;
}

// Unlike component, a clear bit is an answer and not an error: the value is 0 and the status is
// success.
clnt_tz_status_t flag(const clnt_tz_info_t *info, uint32_t bit, int *value) {
  *value = 0;
  if (clnt_tz_status_t s = clnt_tz_check(info)) return s;
  *value = (info->flags & bit) != 0;
  return CLNT_TZ_SUCCESS;
}

// The wide name cut to CLNT_TZ_NAME_MAX bytes at a character boundary.
void clnt_tz_name_of(char *to, const char16_t *wide, size_t count) {
  // The system's name is a fixed array, so the scan stops at the count even when no terminator is
  // found.
  size_t len = 0;
  while (len < count && wide[len] != u'\0') ++len;
  std::string text;
  try {
    text = host_utf8(std::u16string_view(wide, len));
  } catch (const std::exception &) {
    // A name that cannot be converted becomes an empty one, and the exception does not reach the C
    // interface.
    text.clear();
  }
  // text[n] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx), the
  // cut lies inside a character and moves back. With a limit of 4, "abc" followed by C3 A9 starts
  // at n = 4, sees A9, moves to 3, sees the lead byte C3 and stops, leaving "abc".
  size_t n = text.size() < CLNT_TZ_NAME_MAX ? text.size() : CLNT_TZ_NAME_MAX;
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

// The date in `year` of a system transition rule: the rule's week (1 to 4, 5 for the last)
// and day of week in its month.  The calendar is worked out in UTC, so the rule's own time of
// day is kept even where the local clock skips or repeats it.
clnt_tz_date_t date_of(int year, const host_system_time_t &rule) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = rule.month - 1;
  tm.tm_mday = 1;
  tm.tm_hour = rule.hour;
  tm.tm_min = rule.minute;
  tm.tm_sec = rule.second;
  // Converting the first of the month to a time and back fills in tm_wday, which the steps below
  // count from.
  time_t t = timegm(&tm);
  gmtime_r(&t, &tm);
  // Days from the first of the month to the first wanted weekday, 0 to 6. For a Sunday rule in
  // March 2024 the first is a Friday: 0 - 5 = -5, plus 7 gives 2, so the first Sunday is the 3rd.
  // Week 2 then gives 1 + 2 + 7 = 10 March.
  int diff = static_cast<int>(rule.day_of_week) - tm.tm_wday;
  if (diff < 0) diff += kDaysPerWeek;
  int week = rule.day < 1 ? 1 : (rule.day > kLastWeek ? kLastWeek : rule.day);
  // Kept because timegm carries a day past the month's end into the next month, and the change of
  // month is how that is noticed.
  const int month = tm.tm_mon;
  tm.tm_mday += diff + (week - 1) * kDaysPerWeek;
  t = timegm(&tm);
  gmtime_r(&t, &tm);
  // A fifth such weekday may not exist. For the last Sunday of October 2024 the day is 1 + 5 + 28
  // = 34, which becomes 3 November, and one week back is 27 October. One step is enough, since the
  // day is at most 35 and every month has a 28th.
  if (week == kLastWeek && tm.tm_mon != month) {
    tm.tm_mday -= kDaysPerWeek;
    t = timegm(&tm);
    gmtime_r(&t, &tm);
  }
  // The fields keep the struct tm conventions: the year counts from 1900 and the month from 0, so
  // March 2024 is stored as 124 and 2.
  clnt_tz_date_t d = {};
  d.year = static_cast<uint32_t>(tm.tm_year);
  d.month = static_cast<uint32_t>(tm.tm_mon);
  d.mday = static_cast<uint32_t>(tm.tm_mday);
  d.wday = static_cast<uint32_t>(tm.tm_wday);
  d.hour = static_cast<uint32_t>(tm.tm_hour);
  d.minute = static_cast<uint32_t>(tm.tm_min);
  d.second = static_cast<uint32_t>(tm.tm_sec);
  return d;
}

}  // namespace

extern "C" {

const imsg_msg_table_t *_clnt_timezone_brokd_msg_table_adr(void) { return &kClntTzTable; }

bool_t xdr_clnt_tz_info_t(XDR *xdrs, clnt_tz_info_t *info) {
  // The names are inline arrays, and xdr_string would try to free them, so a free request has to
  // end before it reaches xdr_name.
  if (xdrs->x_op == XDR_FREE) return TRUE;
  return xdr_int(xdrs, &info->version) && xdr_u_int(xdrs, &info->flags) &&
         orvex_xdr_int64(xdrs, &info->offset) && orvex_xdr_int64(xdrs, &info->bias) &&
         xdr_name(xdrs, info->st_name) && xdr_name(xdrs, info->dt_name) &&
         xdr_date(xdrs, &info->st_trans) && xdr_date(xdrs, &info->dt_trans);
}

// The zeroed record has no flag set, so no component counts as present until it is filled in.
// Release it with clnt_tz_free_info.
clnt_tz_info_t *clnt_tz_new_info(void) {
  return static_cast<clnt_tz_info_t *>(std::calloc(1, sizeof(clnt_tz_info_t)));
}

// The caller's pointer is cleared, so a second call with the same variable has no effect.
void clnt_tz_free_info(clnt_tz_info_t **info) {
  if (info == nullptr) return;
  std::free(*info);
  *info = nullptr;
}

clnt_tz_status_t clnt_tz_get_info(int year, clnt_tz_info_t **info) {
  *info = nullptr;
  // Checked before the allocation; on this and the next error return the caller's pointer stays
  // null.
  if (year < CLNT_TZ_YEAR_MIN || year > CLNT_TZ_YEAR_MAX) return CLNT_TZ_INVALID_DATA;
  clnt_tz_info_t *r = clnt_tz_new_info();
  if (r == nullptr) return CLNT_TZ_ERROR;
  host_time_zone_information_t tz;
  const uint32_t state = host_get_time_zone_information(&tz);
  r->version = CLNT_TZ_VERSION;
  // Daylight time needs both rules. A zero month in either one means there is no transition, and
  // date_of would have no month to work from.
  const bool dst = tz.standard_date.month != 0 && tz.daylight_date.month != 0;
  r->offset = tz.bias;
  r->flags |= CLNT_TZ_OFFSET_DEFINED;
  if (dst) {
    r->flags |= CLNT_TZ_DT_DEFINED | CLNT_TZ_BIAS_DEFINED;
    r->bias = tz.daylight_bias;
    if (state == HOST_TIME_ZONE_ID_DAYLIGHT) r->flags |= CLNT_TZ_DAYLIGHT_NOW;
  }
  // The count is in characters, not bytes, because clnt_tz_name_of indexes char16_t elements.
  clnt_tz_name_of(r->st_name, tz.standard_name,
                  sizeof tz.standard_name / sizeof tz.standard_name[0]);
  r->flags |= CLNT_TZ_ST_NAME_DEFINED;
  if (dst) {
    clnt_tz_name_of(r->dt_name, tz.daylight_name,
                    sizeof tz.daylight_name / sizeof tz.daylight_name[0]);
    r->flags |= CLNT_TZ_DT_NAME_DEFINED;
    r->st_trans = date_of(year, tz.standard_date);
    r->dt_trans = date_of(year, tz.daylight_date);
    r->flags |= CLNT_TZ_ST_TRANS_DEFINED | CLNT_TZ_DT_TRANS_DEFINED;
  }
  *info = r;
  return CLNT_TZ_SUCCESS;
}

// Copies into an existing record without allocating. Neither the version nor the flags are
// checked, so the accessors still judge the copy as they would the source.
clnt_tz_status_t clnt_tz_copy(const clnt_tz_info_t *from, clnt_tz_info_t *to) {
  if (from == nullptr || to == nullptr) return CLNT_TZ_ERROR;
  to->version = from->version;
  to->flags = from->flags;
  to->offset = from->offset;
  to->bias = from->bias;
  copy_name(to->st_name, from->st_name);
  copy_name(to->dt_name, from->dt_name);
  to->st_trans = from->st_trans;
  to->dt_trans = from->dt_trans;
  return CLNT_TZ_SUCCESS;
}

clnt_tz_status_t clnt_tz_offset(const clnt_tz_info_t *info, int64_t *offset) {
  return component(info, CLNT_TZ_OFFSET_DEFINED, &clnt_tz_info_t::offset, offset);
}

clnt_tz_status_t clnt_tz_bias(const clnt_tz_info_t *info, int64_t *bias) {
  return component(info, CLNT_TZ_BIAS_DEFINED, &clnt_tz_info_t::bias, bias);
}

clnt_tz_status_t clnt_tz_st_name(const clnt_tz_info_t *info, char *out) {
  // The null test keeps the argument from reading through a null record; name then reports
  // CLNT_TZ_ERROR itself.
  return name(info, CLNT_TZ_ST_NAME_DEFINED, info != nullptr ? info->st_name : "", out);
}

clnt_tz_status_t clnt_tz_dt_name(const clnt_tz_info_t *info, char *out) {
  return name(info, CLNT_TZ_DT_NAME_DEFINED, info != nullptr ? info->dt_name : "", out);
}

clnt_tz_status_t clnt_tz_st_trans(const clnt_tz_info_t *info, clnt_tz_date_t *date) {
  return component(info, CLNT_TZ_ST_TRANS_DEFINED, &clnt_tz_info_t::st_trans, date);
}

clnt_tz_status_t clnt_tz_dt_trans(const clnt_tz_info_t *info, clnt_tz_date_t *date) {
  return component(info, CLNT_TZ_DT_TRANS_DEFINED, &clnt_tz_info_t::dt_trans, date);
}

clnt_tz_status_t clnt_tz_dt_defined(const clnt_tz_info_t *info, int *value) {
  return flag(info, CLNT_TZ_DT_DEFINED, value);
}

clnt_tz_status_t clnt_tz_daylight(const clnt_tz_info_t *info, int *value) {
  return flag(info, CLNT_TZ_DAYLIGHT_NOW, value);
}

void clnt_tz_status_msg(clnt_tz_status_t status) {
  switch (status) {
    case CLNT_TZ_SUCCESS:
      imsg_print(IMSG_KIND_OK, &kClntTzTable, MSG_SUCCESS);
      break;
    case CLNT_TZ_ERROR:
      imsg_print(IMSG_KIND_ERROR, &kClntTzTable, MSG_ERROR);
      break;
    case CLNT_TZ_BAD_VERSION:
      imsg_print(IMSG_KIND_ERROR, &kClntTzTable, CLNT_TZ_MSG_BAD_VERSION);
      break;
    case CLNT_TZ_INVALID_DATA:
      imsg_print(IMSG_KIND_OK, &kClntTzTable, MSG_INVALID_DATA);
      break;
    default:
      imsg_print(IMSG_KIND_ERROR, &kClntTzTable, MSG_UNKNOWN, static_cast<int>(status));
      break;
  }
}

int brokd_tzinfo(int year, const char *host, clnt_tz_info_t **info) {
  brokd_handle_t *handle = nullptr;
  if (int rc = brokd_get_handle_udp(host, 0, &handle, kTimeoutSec, 1)) return rc;
  // Created only once a handle exists, so each return below releases it.
  struct HandleGuard {
    brokd_handle_t *h;
    ~HandleGuard() { brokd_free_handle(h); }
  } guard{handle};
  TzReq req{};
  req.year = year;
  brokd_next_hdr_req(handle, &req.hdr);
  TzReply reply{};
  const struct timeval timeout = {kTimeoutSec, 0};
  const clnt_stat st =
      clnt_call(brokd_get_rpc_clnt(handle), BROKD_PROC_TZINFO,
                reinterpret_cast<xdrproc_t>(xdr_tz_req), reinterpret_cast<caddr_t>(&req),
                reinterpret_cast<xdrproc_t>(xdr_tz_reply), reinterpret_cast<caddr_t>(&reply),
                timeout);
  if (st == RPC_TIMEDOUT) return BROKD_STATUS_CALL_FAILED;
  if (st == RPC_PROCUNAVAIL) return BROKD_STATUS_NO_PROCEDURE;
  if (st != RPC_SUCCESS) return BROKD_STATUS_NO_SERVER;
  // Here *info must already point to the caller's record, whereas clnt_tz_get_info allocates one.
  // On a nonzero status it is left as it was.
  if (reply.hdr.status == 0) clnt_tz_copy(&reply.info, *info);
  return reply.hdr.status;
}

}  // extern "C"
