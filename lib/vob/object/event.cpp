// Event records: the identity of the current process and the process default, comment merges,
// id strings, reads, re-homing and freeing of records, and the object of an event.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "event_priv.h"
#include "ks/credutl.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"
#include "vob/object/obj.h"
#include "vob/access/acc.h"
#include "vob/object/ob.h"
#include "vob/session/map_cache_vob.h"

namespace {


// Builds, copies, merges and frees event records, and reads them from the VOB database. One
// default record is shared by the whole process; once set, event_info_get_def_or_curr hands out a
// copy of it in place of the current identity. The area field of a record decides how
// event_info_free treats its strings: given back to the database client, freed on the heap, or
// left to their area. Database reads go through read_record inside a Trans, whose failure path
// aborts the transaction, so a failing step only has to return its status.
constexpr const char kEventModule[] = "event";
constexpr int kMsgInvalidId = 0;

// The process default record, its strings on the heap.
struct Default {
  // The sole sign that info holds a record: event_info_clear_default frees the strings but leaves
  // the time and area as they were.
  bool set = false;
  vob_event_info_t info{};
};
Default &default_record() {
  static Default d;
  return d;
}

// A null string stays null in the copy, so an absent field does not become an empty one.
char *event_copy(stg_area_t area, const char *s) {
  return s != nullptr ? stg_area_strdup(area, s) : nullptr;
}

// The five strings of a record in turn.
template <class Info, class F>
void each_string(Info &info, F f) {
  // The pointers are passed as lvalues, so f can free, null or replace each one in place.
  f(info.user);
  f(info.group);
  f(info.fullname);
  f(info.host);
  f(info.comment);
}

// The login name of the current user, fully qualified by its SID when it has none.
const char *my_user() {
  const char *name = sysutl_myloginname();
  if (name != nullptr) return name;
  credutl_sid_t sid;
  return sysutl_usid_to_user(sysutl_myusid(&sid), SYSUTL_NAME_QUALIFIED, nullptr);
}

// Same fallback as my_user: the group SID is turned into a qualified name only when the system
// gives no group name.
const char *my_group() {
  const char *name = sysutl_mygroupname();
  if (name != nullptr) return name;
  credutl_sid_t sid;
  return sysutl_gsid_to_group(sysutl_mygsid(&sid), SYSUTL_NAME_QUALIFIED, nullptr);
}

// The copy of the default record handed out.
tbs_status_t hand_out_default(vobh_t vobh, stg_area_t area, vob_event_info_t *info) {
  *info = default_record().info;
  // Cleared before the copy is tried: if event_realloc fails, the caller must not be left with
  // pointers to the default's own heap strings, which event_info_clear_default frees.
  info->user = info->group = info->fullname = info->host = info->comment = nullptr;
  vob_event_info_t source = default_record().info;
  source.area = info->area;
  // free_old is 0 because source shares its strings with the default record, which has to survive
  // this call.
  const tbs_status_t st = event_realloc(vobh, &source, area, 0);
  if (st != 0) return st;
  *info = source;
  return 0;
}

// Whether the default record may go to this caller: with a handle the VOB's own check (its
// owner or a privileged user); without one there is no VOB to ask and the record is handed
// out as it stands.
tbs_status_t may_have_default(vobh_t vobh) {
  return vobh != nullptr ? acc_check_setevent(vobh) : 0;
}

}  // namespace

namespace vob::event {

bool parse_id(const char *text, unsigned long long *number) {
  *number = 0;
  const char *p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  // The first character after the white space must be a digit, so " 42abc" reads as 42 while "-5",
  // "+5" and "" are refused. strtoull alone would accept a sign and wrap "-5" to a huge number.
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  *number = strtoull(p, nullptr, 10);
  return true;
}

int32_t read_record(vobh_t vobh, db_db_h_t dbh, tbs_dbid_t event, vob_event_info_t *info,
                    tbs_status_t *st) {
  *info = vob_event_info_t{};
  int32_t level = 0;
  *st = map_get_feature_level(vobh, &level);
  // -1 is not a database status: callers test for a negative result first and pass *st to the
  // failure path instead of calling check_db.
  if (*st != 0) return -1;
  // Level 7 and above use the current call; level 6 and below fall through to the older record,
  // which is converted field by field.
  if (level > kLegacyLevel) return db_event_get_info(dbh, uint32_t(event), info);
  vob_event_legacy_info_t legacy{};
  const int32_t db = db_event_legacy_get_info(dbh, uint32_t(event), &legacy);
  if (db != 0) return db;
  info->kind = legacy.kind;
  info->time.tv_sec = int32_t(legacy.time);
  // The older form supplies a single time value, taken as seconds, so the microseconds are 0.
  info->time.tv_usec = 0;
  // Only the pointers move. The strings still belong to the database client and area stays 0, so
  // callers release the result with db_event_free in either form.
  info->user = legacy.user;
  info->group = legacy.group;
  info->fullname = legacy.fullname;
  info->host = legacy.host;
  info->comment = legacy.comment;
  info->dbid = legacy.dbid;
  info->op = legacy.op;
  return 0;
}

}  // namespace vob::event

extern "C" {

tbs_status_t event_info_get_curr(vobh_t vobh, stg_area_t area, vob_event_info_t *info) {
  vob::trace_called(vob::event::kSubsystem, "event_info_get_curr");
  if (info == nullptr) return vob::event::invalid("event_info_get_curr", kEventModule, __LINE__);
  *info = vob_event_info_t{};
  info->area = area;
  info->user = event_copy(area, my_user());
  info->group = event_copy(area, my_group());
  info->fullname = event_copy(area, sysutl_myfullname());
  info->host = event_copy(area, sysutl_myhostname());
  // With a handle the time comes from ob_get_time for that VOB, otherwise from the local clock.
  // The identity strings come from this process in both cases.
  if (vobh != nullptr) {
    struct timeval tv {};
    const tbs_status_t st = ob_get_time(vobh, &tv);
    if (st != 0) return st;
    info->time.tv_sec = int32_t(tv.tv_sec);
    info->time.tv_usec = int32_t(tv.tv_usec);
    return 0;
  }
  struct unix_nt_timeval tv {};
  (void)unix_nt_gettimeofday(&tv, nullptr);
  info->time.tv_sec = int32_t(tv.tv_sec);
  info->time.tv_usec = int32_t(tv.tv_usec);
  return 0;
}

tbs_status_t event_info_set_default(const char *user, const char *group, const char *fullname,
                                    const char *host, time_t time) {
  vob::trace_called(vob::event::kSubsystem, "event_info_set_default");
  // Only the user name is required; group, fullname and host may be null and are then stored as
  // null.
  if (user == nullptr) return vob::event::invalid("event_info_set_default", kEventModule, __LINE__);
  // The previous default's strings are freed first, since overwriting info would lose the last
  // pointers to them.
  const tbs_status_t st = event_info_clear_default();
  if (st != 0) return st;
  Default &d = default_record();
  d.info = vob_event_info_t{};
  d.info.area = STG_AREA_HEAP;
  d.info.user = stg_strdup(user);
  d.info.group = group != nullptr ? stg_strdup(group) : nullptr;
  d.info.fullname = fullname != nullptr ? stg_strdup(fullname) : nullptr;
  d.info.host = host != nullptr ? stg_strdup(host) : nullptr;
  d.info.time.tv_sec = int32_t(time);
  // Turned on only when the record is filled in. The microseconds stay 0 because the caller gives
  // whole seconds.
  d.set = true;
  return 0;
}

tbs_status_t event_info_get_default(vobh_t vobh, stg_area_t area, vob_event_info_t *info) {
  vob::trace_called(vob::event::kSubsystem, "event_info_get_default");
  if (info == nullptr) return vob::event::invalid("event_info_get_default", kEventModule, __LINE__);
  // Presence is tested before permission, so with no default set the answer is TBS_ST_NOT_FOUND
  // whatever the caller's rights.
  if (!default_record().set) return TBS_ST_NOT_FOUND;
  const tbs_status_t st = may_have_default(vobh);
  if (st != 0) return st;
  return hand_out_default(vobh, area, info);
}

tbs_status_t event_info_clear_default(void) {
  vob::trace_called(vob::event::kSubsystem, "event_info_clear_default");
  Default &d = default_record();
  // Clearing when nothing is set succeeds, which lets event_info_set_default call this without
  // looking first.
  if (!d.set) return 0;
  each_string(d.info, [](char *&s) {
    stg_free(s);
    s = nullptr;
  });
  d.set = false;
  return 0;
}

tbs_status_t event_info_get_def_or_curr(vobh_t vobh, stg_area_t area, vob_event_info_t *info) {
  vob::trace_called(vob::event::kSubsystem, "event_info_get_def_or_curr");
  if (info == nullptr)
    return vob::event::invalid("event_info_get_def_or_curr", kEventModule, __LINE__);
  if (default_record().set) {
    // The check's refusal is the answer: a caller the VOB refuses gets no record at all.
    const tbs_status_t st = may_have_default(vobh);
    return st != 0 ? st : hand_out_default(vobh, area, info);
  }
  return event_info_get_curr(vobh, area, info);
}

tbs_status_t event_info_free(vobh_t vobh, vob_event_info_t *info) {
  vob::trace_called(vob::event::kSubsystem, "event_info_free");
  if (info == nullptr) return vob::event::invalid("event_info_free", kEventModule, __LINE__);
  const stg_area_t area = static_cast<stg_area_t>(info->area);
  // STG_AREA_NULL marks strings owned by the database client, so they must go back through the
  // VOB's database handle and not through stg_free.
  if (area == STG_AREA_NULL) {
    db_db_h_t dbh = nullptr;
    const tbs_status_t st = map_get_dbh(vobh, 1, 0, &dbh);
    if (st != 0) return st;
    const int db = db_event_free(dbh, info);
    if (db != 0)
      return map_db_report_error_trace(vobh, db, vob::event::kSubsystem, kEventModule, __LINE__);
    // Dropped only after the client has freed them; when db_event_free fails the record keeps its
    // pointers.
    each_string(*info, [](char *&s) { s = nullptr; });
    return 0;
  }
  // Strings in any other area are left untouched, because they belong to that area and not to the
  // record.
  if (area == STG_AREA_HEAP)
    each_string(*info, [](char *&s) {
      stg_free(s);
      s = nullptr;
    });
  return 0;
}

tbs_status_t event_realloc(vobh_t vobh, vob_event_info_t *info, stg_area_t area, int free_old) {
  vob::trace_called(vob::event::kSubsystem, "event_realloc");
  if (info == nullptr || area == STG_AREA_NULL)
    return vob::event::invalid("event_realloc", kEventModule, __LINE__);
  vob_event_info_t copied = *info;
  copied.area = area;
  // All copies are made before anything is freed, because the old strings are their source. The
  // caller's record is replaced only at the very end, after the release of the old strings has
  // succeeded.
  each_string(copied, [area](char *&s) { s = event_copy(area, s); });
  if (free_old != 0) {
    const tbs_status_t st = event_info_free(vobh, info);
    if (st != 0) {
      // Heap copies would have no owner after this return, so they are freed here; copies in
      // another area stay with that area.
      if (area == STG_AREA_HEAP) each_string(copied, [](char *&s) { stg_free(s); });
      return st;
    }
  }
  *info = copied;
  return 0;
}

tbs_status_t event_combine_comments(const char *old, const char *text, int mode, stg_area_t area,
                                    char **comment) {
  vob::trace_called(vob::event::kSubsystem, "event_combine_comments");
  if (mode < VOB_COMMENT_APPEND || mode > VOB_COMMENT_REPLACE || area == STG_AREA_NULL ||
      comment == nullptr)
    return vob::event::invalid("event_combine_comments", kEventModule, __LINE__);
  *comment = nullptr;
  // A null comment counts as an empty one, so either side may be missing in every mode.
  const std::string o = old != nullptr ? old : "";
  const std::string t = text != nullptr ? text : "";
  std::string first, second;
  if (mode == VOB_COMMENT_APPEND) {
    first = o;
    second = t;
  } else if (mode == VOB_COMMENT_PREPEND) {
    first = t;
    second = o;
  } else {
    first = t;
  }
  std::string merged = first;
  // A newline is added only between two non-empty parts: "a" with "b" appended gives "a\nb", and
  // so does "a\n" with "b". Testing both parts first also keeps back() from being called on an
  // empty string.
  if (!o.empty() && !t.empty() && mode != VOB_COMMENT_REPLACE && first.back() != '\n')
    merged += '\n';
  merged += second;
  // At most one final newline is dropped: "a\n" becomes "a", but "a\n\n" becomes "a\n".
  if (!merged.empty() && merged.back() == '\n') merged.pop_back();
  // An empty result is a success with *comment left null, so callers must go by the status and not
  // by the pointer.
  if (merged.empty()) return 0;
  *comment = stg_area_strdup(area, merged.c_str());
  return *comment != nullptr ? 0 : TBS_ST_ENOMEM;
}

tbs_status_t event_get_idstr(vobh_t vobh, tbs_dbid_t event, size_t size, char *buffer) {
  vob::trace_called(vob::event::kSubsystem, "event_get_idstr");
  if (!VOB_CHECK_HANDLE(vobh, kEventModule)) return TBS_ST_ERROR;
  if (buffer == nullptr || size == 0)
    return vob::event::invalid("event_get_idstr", kEventModule, __LINE__);
  const int n = snprintf(buffer, size, "%lu", static_cast<unsigned long>(event));
  // snprintf returns the length without the terminator, so a result equal to size is already cut:
  // event 12345 needs 6 bytes, and with size 5 n is 5 and the call fails.
  if (n < 0 || size_t(n) >= size) {
    tbs_log_int_error(vob::kVobSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      vob::event::kCommonBufferTooSmall, kEventModule, __LINE__, nullptr);
    return TBS_ST_ENAMETOOLONG;
  }
  return 0;
}

tbs_status_t event_lookup_idstr(vobh_t vobh, const char *idstr, int quiet, tbs_dbid_t *event) {
  vob::trace_called(vob::event::kSubsystem, "event_lookup_idstr");
  if (!VOB_CHECK_HANDLE(vobh, kEventModule)) return TBS_ST_ERROR;
  if (idstr == nullptr || event == nullptr)
    return vob::event::invalid("event_lookup_idstr", kEventModule, __LINE__);
  *event = 0;
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(vobh, &level);
  if (st != 0) return st;
  unsigned long long number = 0;
  if (!vob::event::parse_id(idstr, &number)) {
    // quiet matters only for text without a number: it gives TBS_ST_NOT_FOUND and prints nothing.
    // A number that is 0 or too large gives TBS_ST_NOT_FOUND in both modes.
    if (quiet != 0) return TBS_ST_NOT_FOUND;
    imsg_print(IMSG_KIND_ERROR, _event_vob_msg_table_adr(), kMsgInvalidId, idstr);
    return TBS_ST_ERROR;
  }
  // A number beyond the 32-bit dbids names no event (never a cut-down one).
  if (number == 0 || number > 0xFFFFFFFFull) return TBS_ST_NOT_FOUND;
  vob::event::Trans t(vobh, "event_lookup_idstr", kEventModule);
  st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  vob_event_info_t info{};
  const int32_t db = vob::event::read_record(vobh, t.dbh(), tbs_dbid_t(number), &info, &st);
  if (db < 0) return t.failed(st, __LINE__);
  // An unknown event is an ordinary answer here. It is caught before check_db, which would report
  // a database error and abort, and the read transaction is ended normally.
  if (db == vob::event::kDbNotFound) {
    st = t.end(__LINE__);
    return st != 0 ? st : TBS_ST_NOT_FOUND;
  }
  st = t.check_db(db, __LINE__);
  if (st != 0) return st;
  (void)db_event_free(t.dbh(), &info);
  // *event stays 0 until the transaction has ended well, so a failure here never leaves an id
  // behind.
  st = t.end(__LINE__);
  if (st != 0) return st;
  *event = tbs_dbid_t(number);
  return 0;
}

tbs_status_t event_get_obj(vobh_t vobh, tbs_dbid_t event, tbs_dbid_t *obj, tbs_dbid_t *element) {
  vob::trace_called(vob::event::kSubsystem, "event_get_obj");
  if (!VOB_CHECK_HANDLE(vobh, kEventModule)) return TBS_ST_ERROR;
  vob::event::Trans t(vobh, "event_get_obj", kEventModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  // Held in locals so that the caller's values, either of which may be declined with a null
  // pointer, are written only after the transaction has ended well.
  db_dbid_t o = 0, e = 0;
  st = t.check_db(db_event_get_obj(t.dbh(), uint32_t(event), &o, &e), __LINE__);
  if (st != 0) return st;
  st = t.end(__LINE__);
  if (st != 0) return st;
  if (obj != nullptr) *obj = o;
  if (element != nullptr) *element = e;
  return 0;
}

tbs_status_t event_get_info(vobh_t vobh, tbs_dbid_t event, stg_area_t area,
                            vob_event_info_t *info) {
  vob::trace_called(vob::event::kSubsystem, "event_get_info");
  if (!VOB_CHECK_HANDLE(vobh, kEventModule)) return TBS_ST_ERROR;
  if (info == nullptr) return vob::event::invalid("event_get_info", kEventModule, __LINE__);
  vob::event::Trans t(vobh, "event_get_info", kEventModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  const int32_t db = vob::event::read_record(vobh, t.dbh(), event, info, &st);
  if (db < 0) return t.failed(st, __LINE__);
  // Unlike in event_lookup_idstr, an unknown event is an error here, so its status is reported
  // like any other database failure.
  st = t.check_db(db, __LINE__);
  if (st != 0) return st;
  info->area = STG_AREA_NULL;
  if (area != STG_AREA_HEAP) {
    st = event_realloc(vobh, info, area, 1);
    if (st != 0) {
      (void)db_event_free(t.dbh(), info);
      return t.failed(st, __LINE__);
    }
  }
  return t.end(__LINE__);
}

}  // extern "C"
