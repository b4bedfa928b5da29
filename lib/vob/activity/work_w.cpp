// Work-entry writes of views: a user's work entries in a view set and unset as
// logged writes (fresh or replayed), the has-work flag of an activity cleared
// once its last entry is gone, and the removal of every work entry of a view
// when the view's references leave the VOB.
#include <cstdio>
#include <cstring>
#include <vector>

#include "db_server/db_procs.h"
#include "msg_rows.h"
#include "obj_logw_priv.h"
#include "vob/access/acc.h"
#include "vob/activity/act.h"
#include "vob/activity/work.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"

namespace vob::work_w {
namespace {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kSubsystem[] = "vob/work";
constexpr const char kModule[] = "work_w";
constexpr vob_mtype_t kMtypeActivity = 28, kMtypeUser = 32;
// Two numberings that agree for a set and differ for an unset: the oplog entry carries 68 or 121,
// while the access check and the event take 68 or 78 (kOpSetwork, kOpUnsetwork). Do not swap one
// for the other.
constexpr vob_oplog_op_t kSetwork68 = 68, kUnsetwork121 = 121;
constexpr vob_op_t kOpSetwork = 68, kOpUnsetwork = 78;
constexpr vob_evkind_t kEvModify = 6;
constexpr int kMergeMode = 2;
// Bit of an activity's info flags: some view holds work of it.
constexpr uint32_t kHasWork = 4;
// Entries fetched per call to the server. kBatch is more than a tuning value: work_unset_user
// writes one event per batch, so changing it changes how many events an unset leaves behind.
constexpr int32_t kBatch = 8, kViewBatch = 4;
constexpr size_t kNameSize = 256, kHostSize = 256, kPathSize = 1024, kCommentSize = 2048;

// Indexes into kRows, which is what the print calls take; the id stored in a row is one higher, so
// kConcurrent is index 7 with id 8. A row moved in the table needs its enumerator moved too.
enum : int {
  kDuplicate = 0,
  kCannotTellCheckouts = 1,
  kUnsetHasCheckouts = 2,
  kSetInView = 3,
  kSetInViewUuid = 4,
  kUnsetInView = 5,
  kNotAvailable = 6,
  kConcurrent = 7,
};

constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Duplicate user work item.\n"},
    /* 1 */ {2, "Unable to determine if existing work items have checkouts.\n"},
    /* 2 */ {3, "Activity being unset \"%s\" has checkouts.\n"},
    /* 3 */ {4, "User \"%s\" in view \"%s:%s\".\n"},
    /* 4 */ {5, "User \"%s\" in view uuid:%s.\n"},
    /* 5 */ {6, "User \"%s\" in view \"%s:%s\".\n"},
    /* 6 */ {7, "<object not available>"},
    /* 7 */
    {8,
     "Set activity operation failed due to multiple concurrent attempts; "
     "please "
     "retry.\n"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// Fails the build when a row is added or dropped without a look at the enumerators above; it does
// not notice two rows changing places.
static_assert(kCount == 8);
static_assert(vob::ids_ascending(kRows));
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib",          "vob/work", 70, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

bool null_uuid(const tbs_uuid_t *u) { return u == nullptr || tbs_uuid_eq(u, &TBS_UUID_NULL); }

// With "vob/work" traced at level 1: the user must be a user and every activity
// a process-model activity.
tbs_status_t traced_kinds(Frame &f, tbs_dbid_t user, const std::vector<tbs_dbid_t> &activities,
                          int line) {
  // Without the trace nothing is tested, so the code after this call cannot count on the kinds
  // having been verified here.
  if (!imsg_trace_wanted(kSubsystem, 1)) return 0;
  // A zero dbid is caught first: received_dbids yields one for a null oid in the payload. A wrong
  // kind is logged with the name of the meta-type found, and both cases fail the frame, so the
  // caller just returns the status.
  auto one = [&](tbs_dbid_t obj, vob_mtype_t wanted) -> tbs_status_t {
    if (obj == 0) return f.failed(invalid(f.routine(), line, TBS_ST_ERROR), line);
    int32_t m = 0;
    if (tbs_status_t st = f.check(map_obj_get_mtype(f.vobh(), obj, &m), line); st != 0) return st;
    if (m == wanted) return 0;
    tbs_log_int_error(kSubsystem, vob::vob_table(), 0, kModule, line, nullptr, f.routine(),
                      utl_mtype_to_str(m));
    return f.failed(TBS_ST_ERROR, line);
  };
  if (tbs_status_t st = one(user, kMtypeUser); st != 0) return st;
  for (tbs_dbid_t a : activities)
    if (tbs_status_t st = one(a, kMtypeActivity); st != 0) return st;
  return 0;
}

// The user's name for a comment, or the module's stand-in text.
void user_name(vobh_t v, tbs_dbid_t user, char (&out)[kNameSize]) {
  // The name only decorates an event comment, so a failed lookup is swallowed and does not fail
  // the write.
  if (map_obj_get_name(v, user, sizeof out, out) != 0 || out[0] == '\0')
    (void)imsg_snprintf(out, sizeof out, &kTable, kNotAvailable);
}

// A database cursor of the operation, closed at its exit when still open: a
// failing close logs "Unexpected error.\n" and leaves the status as it was.
class DbCursor {
 public:
  // Must be declared after the Trans or Frame it refers to: locals are destroyed in reverse order,
  // so the cursor is closed while the transaction object still exists.
  explicit DbCursor(Trans &t) : t_(t) {}
  DbCursor(const DbCursor &) = delete;
  DbCursor &operator=(const DbCursor &) = delete;
  ~DbCursor() {
    // Position 0 means there is nothing to close, and the close is attempted only while the
    // transaction is open. A destructor has no status to return, so code that needs a failed close
    // to fail the operation closes the cursor itself first and leaves 0 here.
    if (c != 0 && t_.open() && db_cursor_close(t_.dbh(), &c) != 0)
      (void)vob::logw::unexpected(kModule, __LINE__);
  }
  // Public because db_work_next_entries takes its address and moves it on: 0 going in starts a
  // walk, 0 coming out says that the walk is over.
  db_rcursor_h_t c = 0;

 private:
  Trans &t_;
};

// The activity dbids of a received list (a null oid gives 0, an unknown one
// 1028).
tbs_status_t received_dbids(Frame &f, const tbs_oid_t *oids, int32_t count,
                            std::vector<tbs_dbid_t> *out, int line) {
  // The count comes from the entry, so it is checked before it sizes the vector: cast to size_t, a
  // negative one would turn into a huge length. A count of 0 with no list is accepted.
  if (count < 0 || (count > 0 && oids == nullptr))
    return f.failed(invalid(f.routine(), line, TBS_ST_ERROR), line);
  try {
    out->assign(size_t(count), 0);
  } catch (const std::bad_alloc &) {
    return f.failed(TBS_ST_ENOMEM, line);
  }
  // Slot i answers oid i, so order and repeats of the received list are kept. The first oid that
  // cannot be resolved ends the loop.
  for (int32_t i = 0; i < count; ++i)
    if (tbs_status_t st = f.dbid_of(oids[i], &(*out)[size_t(i)], line); st != 0) return st;
  return 0;
}

// What a fresh set or unset needs: a user, a view uuid that is not the null uuid, and the
// activities it counts (none allowed).
bool fresh_args_ok(tbs_dbid_t user, const tbs_uuid_t *view_uuid, int32_t count,
                   const tbs_dbid_t *activities) {
  return user != 0 && !null_uuid(view_uuid) && count >= 0 && (count == 0 || activities != nullptr);
}

// The user, view uuid and activities of a set or an unset: those of the received payload `p`
// (with the entry's event) in replay, else the call's own.
template <class Payload>
tbs_status_t take_args(Frame &f, const Payload *p, tbs_dbid_t *user, const tbs_uuid_t *view_uuid,
                       int32_t count, const tbs_dbid_t *activities, tbs_uuid_t *uuid,
                       std::vector<tbs_dbid_t> *list, const vob_event_info_t **event) {
  // In replay the call's own user, uuid, count, list and event are all ignored, and the caller's
  // variables are overwritten, so that the code after this serves both cases alike.
  if (p != nullptr) {
    if (tbs_status_t st = f.dbid_of(p->user_oid, user, __LINE__); st != 0) return st;
    *uuid = p->view_uuid;
    *event = f.event();
    return received_dbids(f, p->obj_oid, p->count, list, __LINE__);
  }
  *uuid = *view_uuid;
  try {
    // `activities` may be null here, but only with a count of 0, which fresh_args_ok has made sure
    // of; the range is then empty.
    list->assign(activities, activities + count);
  } catch (const std::bad_alloc &) {
    return f.failed(TBS_ST_ENOMEM, __LINE__);
  }
  return 0;
}

// The oids of `dbids` for a payload.
tbs_status_t payload_oids(Frame &f, const std::vector<tbs_dbid_t> &dbids,
                          std::vector<tbs_oid_t> *out, int line) {
  try {
    out->assign(dbids.size(), TBS_OID_NULL);
  } catch (const std::bad_alloc &) {
    return f.failed(TBS_ST_ENOMEM, line);
  }
  for (size_t i = 0; i < dbids.size(); ++i)
    if (tbs_status_t st = f.oid_of(dbids[i], &(*out)[i], line); st != 0) return st;
  return 0;
}

// The epilogue of a set (68) or an unset (121): the received entry as it came, or in a
// replicated VOB a fresh one with the user's and the activities' oids (and for a set the view's
// host and host pathname), its event `ev`.
tbs_status_t log_work(Frame &f, vob_oplog_op_t op, tbs_dbid_t user, const tbs_uuid_t &uuid,
                      const char *host, const char *host_path, const std::vector<tbs_dbid_t> &list,
                      tbs_dbid_t ev) {
  // Comes before the replication test: a replay passes no data of its own and leaves the received
  // entry to the frame.
  if (f.replaying()) return f.log(nullptr, ev, __LINE__);
  int replicated = 0;
  tbs_status_t st = f.check(map_is_replicated(f.vobh(), &replicated), __LINE__);
  // Covers two exits: a failed query returns its error, and a VOB that is not replicated returns
  // the 0 already in `st`, with nothing logged.
  if (st != 0 || replicated == 0) return st;
  vob_oplog_data_t d{};
  d.op = op;
  tbs_oid_t user_oid{};
  std::vector<tbs_oid_t> oids;
  if ((st = f.oid_of(user, &user_oid, __LINE__)) != 0) return st;
  if ((st = payload_oids(f, list, &oids, __LINE__)) != 0) return st;
  // The payload points into `oids` and at the caller's strings without copying them, so both must
  // live until the append below returns. An empty list goes out as count 0 with a null pointer, a
  // pair that received_dbids accepts on the other side.
  tbs_oid_t *listed = oids.empty() ? nullptr : oids.data();
  if (op == kSetwork68) {
    auto &p = d.u.setwork_v4;
    p.user_oid = user_oid;
    p.view_uuid = uuid;
    // The payload's fields are plain `char *`, hence the casts; a missing host or path is written
    // as an empty string, not as null.
    p.view_hostname_p = const_cast<char *>(host != nullptr ? host : "");
    p.view_host_pname_p = const_cast<char *>(host_path != nullptr ? host_path : "");
    p.count = int32_t(oids.size());
    p.obj_oid = listed;
  } else {
    // An unset names the view by uuid alone, so `host` and `host_path` are not used on this path
    // and its caller passes null for them.
    auto &p = d.u.unsetwork_v4;
    p.user_oid = user_oid;
    p.view_uuid = uuid;
    p.count = int32_t(oids.size());
    p.obj_oid = listed;
  }
  return f.append(&d, ev, __LINE__);
}

// The stored uuid, host name and host pathname of the view record `view`.
struct Stored {
  tbs_uuid_t uuid{};
  char host[kHostSize] = "";
  char path[kPathSize] = "";
};
// Hands back the raw database status and leaves its weight to the caller: work_set_user reads the
// record just for its trace and passes over a failure, while work_unset_user needs the names and
// fails.
int read_view(Trans &t, tbs_dbid_t view, Stored *s) {
  return db_view_get(t.dbh(), uint32_t(view), &s->uuid, int32_t(sizeof s->host), s->host,
                     int32_t(sizeof s->path), s->path);
}

}  // namespace

// The entries keep C linkage and the library's export inside this file's
// namespace.
extern "C" {

QL_API const imsg_msg_table_t *_work_vob_msg_table_adr(void) { return &kTable; }

// Runs in one frame: take the arguments, do the access and activity checks, refuse a view where
// the user already has work, get the view record, then for each activity create the entry, add an
// event and raise the flag. One log entry at the end covers the whole list. Changing a user's
// activity in a view therefore takes an unset before the set.
QL_API tbs_status_t work_set_user(vobh_t v, tbs_dbid_t user, const char *host,
                                  const char *host_path, const tbs_uuid_t *view_uuid, int32_t count,
                                  const tbs_dbid_t *activities, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry) {
  static const char kName[] = "work_set_user";
  vob::trace_called(kSubsystem, kName);
  // In replay only the handle is tested here, since the remaining arguments are about to be
  // replaced by those of the entry.
  if (v == nullptr || (entry == nullptr && !fresh_args_ok(user, view_uuid, count, activities)))
    return invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Frame f(v, kSubsystem, kName, kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  std::vector<tbs_dbid_t> list;
  tbs_uuid_t uuid{};
  // Only the address is taken at this point. The fields may be read once f.replay below has
  // accepted the entry.
  const auto *received = entry != nullptr ? &f.payload().u.setwork_v4 : nullptr;
  if (entry != nullptr) {
    static constexpr Kind kKinds[] = {{kSetwork68, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    host = received->view_hostname_p;
    host_path = received->view_host_pname_p;
  }
  if ((st = take_args(f, received, &user, view_uuid, count, activities, &uuid, &list, &event)) != 0)
    return st;
  if ((st = traced_kinds(f, user, list, __LINE__)) != 0) return st;
  // The access check sees the whole list at once and the validation below takes one activity at a
  // time. Both run before the first write, so a refusal of the third activity does not come after
  // entries for the first two.
  if ((st = f.check(acc_check_setwork(kOpSetwork, v, user, list.data(), int32_t(list.size())),
                    __LINE__)) != 0)
    return st;
  for (tbs_dbid_t a : list)
    if ((st = f.check(act_validate_setwork(v, a, user), __LINE__)) != 0) return st;
  {
    // Asks for a single item, as one is enough to refuse the set. The test is for this user in
    // this view, whatever the activity.
    ob_cursor_t *cursor = nullptr;
    ob_work_info_t item{};
    int32_t got = 0;
    st = work_next_view_items(v, user, &uuid, &cursor, 1, &item, &got);
    // Closed before the status of the read is looked at, so that a failed read does not leave the
    // cursor open; the result of the close is dropped.
    if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
    if ((st = f.check(st, __LINE__)) != 0) return st;
    if (got > 0) {
      imsg_print(IMSG_KIND_ERROR, &kTable, kConcurrent);
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  db_dbid_t view = 0;
  tbs_boolean_t made = 0;
  // Yields the record's dbid, which the entries below are keyed by. `made` tells whether the
  // record is new and feeds only the trace; the set goes on in the same way for both.
  if ((st = f.check_db(db_view_create(f.dbh(), &uuid, host != nullptr ? host : "",
                                      host_path != nullptr ? host_path : "", &view, &made),
                       __LINE__)) != 0)
    return st;
  if (imsg_trace_wanted(kSubsystem, 2)) {
    char text[64] = "";
    imsg_print(IMSG_KIND_TRACE, "view uuid in:  %s\n", -1, tbs_uuid_to_str(&uuid, text));
    Stored stored;
    if (read_view(f, view, &stored) == 0) {
      imsg_print(IMSG_KIND_TRACE, "view uuid out: %s\n", -1, tbs_uuid_to_str(&stored.uuid, text));
      imsg_print(IMSG_KIND_TRACE, "view dbid: %lu  hn: %s  hpn: %s  New: %d\n", -1,
                 static_cast<unsigned long>(view), stored.host, stored.path, int(made));
    }
  }
  // Stays empty in replay. A fresh call builds it once for the events of all the activities: host
  // "h1" and path "/views/a" give `in view "h1:/views/a"`, while a null or empty path switches to
  // the uuid form, even if a host was given.
  char comment[kCommentSize] = "";
  if (!f.replaying()) {
    char name[kNameSize] = "";
    user_name(v, user, name);
    char text[64] = "";
    if (host_path != nullptr && host_path[0] != '\0') {
      (void)imsg_snprintf(comment, sizeof comment, &kTable, kSetInView, name,
                          host != nullptr ? host : "", host_path);
    } else {
      (void)imsg_snprintf(comment, sizeof comment, &kTable, kSetInViewUuid, name,
                          tbs_uuid_to_str(&uuid, text));
    }
  }
  DbCursor cursor(f);
  // Overwritten by each activity's event, so the log entry below refers to the last one. With an
  // empty list it stays 0: the view record is still made and the set is still logged in a
  // replicated VOB.
  tbs_dbid_t ev = 0;
  for (tbs_dbid_t a : list) {
    // An entry of the same activity, user and view already there: even one
    // listed twice in this call.
    cursor.c = 0;
    // An empty batch does not settle the question while the cursor is open, so the search goes on
    // until an entry turns up or the walk ends.
    bool found = false;
    do {
      db_dbid_t ids[kBatch];
      int32_t got = 0;
      if ((st = f.check_db(db_work_next_entries(f.dbh(), uint32_t(a), uint32_t(user),
                                                uint32_t(view), &cursor.c, kBatch, ids, &got),
                           __LINE__)) != 0)
        return st;
      found = got > 0;
    } while (!found && cursor.c != 0);
    if (found) {
      imsg_print(IMSG_KIND_ERROR, &kTable, kDuplicate);
      if (cursor.c != 0) {
        // Closed by hand so that a failing close becomes the status of the operation; left to the
        // destructor it would just be logged.
        if ((st = f.check_db(db_cursor_close(f.dbh(), &cursor.c), __LINE__)) != 0) return st;
      }
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
    db_dbid_t id = 0;
    if ((st = f.check_db(
             db_work_create_entry(f.dbh(), uint32_t(a), uint32_t(user), uint32_t(view), &id),
             __LINE__)) != 0)
      return st;
    if ((st = f.check(
             obj_add_event_com(v, a, kEvModify, kOpSetwork, user, event, comment, kMergeMode, &ev),
             __LINE__)) != 0)
      return st;
    // Raised in the same transaction as the entry, so flag and entry stay in step;
    // work_cond_clr_has_setwork is its counterpart.
    if ((st = f.check(act_set_info_flags(v, a, kHasWork), __LINE__)) != 0) return st;
  }
  if ((st = log_work(f, kSetwork68, user, uuid, host, host_path, list, ev)) != 0) return st;
  return f.end(__LINE__);
}

// Deletes the entries that match the activity, user and view, for each listed activity. A view the
// VOB does not know is not an error: no entry is deleted and no event is added, yet a replicated
// VOB still logs the unset, with event 0.
QL_API tbs_status_t work_unset_user(vobh_t v, tbs_dbid_t user, const tbs_uuid_t *view_uuid,
                                    int32_t count, const tbs_dbid_t *activities,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static const char kName[] = "work_unset_user";
  vob::trace_called(kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && !fresh_args_ok(user, view_uuid, count, activities)))
    return invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Frame f(v, kSubsystem, kName, kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  std::vector<tbs_dbid_t> list;
  tbs_uuid_t uuid{};
  const auto *received = entry != nullptr ? &f.payload().u.unsetwork_v4 : nullptr;
  if (entry != nullptr) {
    static constexpr Kind kKinds[] = {{kUnsetwork121, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
  }
  if ((st = take_args(f, received, &user, view_uuid, count, activities, &uuid, &list, &event)) != 0)
    return st;
  if ((st = traced_kinds(f, user, list, __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_setwork(kOpUnsetwork, v, user, list.data(), int32_t(list.size())),
                    __LINE__)) != 0)
    return st;
  db_dbid_t view = 0;
  const int found = db_view_find(f.dbh(), &uuid, &view);
  // "Not found" is let through with `found` nonzero, which skips the block below; other failures
  // end the operation.
  if (found != 0 && found != vob::logw::kDbNotFound) {
    if ((st = f.check_db(found, __LINE__)) != 0) return st;
  }
  DbCursor cursor(f);
  tbs_dbid_t ev = 0;
  if (found == 0) {
    Stored stored;
    // Needed for more than the trace: neither the call nor the payload carries the view's host and
    // path, so the event comment takes them from the stored record.
    if ((st = f.check_db(read_view(f, view, &stored), __LINE__)) != 0) return st;
    if (imsg_trace_wanted(kSubsystem, 2)) {
      char text[64] = "";
      imsg_print(IMSG_KIND_TRACE, "view uuid in:  %s\n", -1, tbs_uuid_to_str(&uuid, text));
      imsg_print(IMSG_KIND_TRACE, "view uuid out: %s\n", -1, tbs_uuid_to_str(&stored.uuid, text));
      imsg_print(IMSG_KIND_TRACE, "view dbid: %lu  hn: %s  hpn: %s\n", -1,
                 static_cast<unsigned long>(view), stored.host, stored.path);
    }
    char comment[kCommentSize] = "";
    if (!f.replaying()) {
      char name[kNameSize] = "";
      user_name(v, user, name);
      (void)imsg_snprintf(comment, sizeof comment, &kTable, kUnsetInView, name, stored.host,
                          stored.path);
    }
    for (tbs_dbid_t a : list) {
      cursor.c = 0;
      // One event a batch, an empty batch too: every listed activity gets one.
      do {
        db_dbid_t ids[kBatch];
        int32_t got = 0;
        if ((st = f.check_db(db_work_next_entries(f.dbh(), uint32_t(a), uint32_t(user),
                                                  uint32_t(view), &cursor.c, kBatch, ids, &got),
                             __LINE__)) != 0)
          return st;
        // The ids of the batch are held locally, so these deletions do not disturb the list being
        // walked here; the next batch continues from the server's cursor.
        for (int32_t i = 0; i < got; ++i)
          if ((st = f.check_db(db_work_delete_entry(f.dbh(), uint32_t(ids[i])), __LINE__)) != 0)
            return st;
        // Ten matching entries, fetched as 8 and then 2, give two events; an activity with no
        // entry gives one. `ev` ends as the last event of the last activity, and that is the one
        // logged.
        if ((st = f.check(obj_add_event_com(v, a, kEvModify, kOpUnsetwork, user, event, comment,
                                            kMergeMode, &ev),
                          __LINE__)) != 0)
          return st;
      } while (cursor.c != 0);
      // Called after the batch loop, when this user's entries are gone, since it looks at what is
      // left in the database. Work of another user or in another view keeps the flag up.
      if ((st = f.check(work_cond_clr_has_setwork(v, a), __LINE__)) != 0) return st;
    }
  }
  if ((st = log_work(f, kUnsetwork121, user, uuid, nullptr, nullptr, list, ev)) != 0) return st;
  return f.end(__LINE__);
}

// Asks the server for one entry of the activity, with 0 for user and view standing for any, and
// lowers the flag when none comes back. Call it after deleting, in the same transaction, as an
// entry still present holds the flag.
QL_API tbs_status_t work_cond_clr_has_setwork(vobh_t v, tbs_dbid_t activity) {
  static const char kName[] = "work_cond_clr_has_setwork";
  vob::trace_called(kSubsystem, kName);
  if (v == nullptr || activity == 0) return invalid(kName, __LINE__);
  Trans t(v, kSubsystem, kName, kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  int32_t got = 0;
  {
    DbCursor cursor(t);
    db_dbid_t id = 0;
    if ((st = t.check_db(
             db_work_next_entries(t.dbh(), uint32_t(activity), 0, 0, &cursor.c, 1, &id, &got),
             __LINE__)) != 0)
      return st;
    if (cursor.c != 0) {
      // The explicit close lets a failure stop the call before the flag is touched. It also sets
      // the position to rest before the scope ends, leaving the destructor nothing to do.
      if ((st = t.check_db(db_cursor_close(t.dbh(), &cursor.c), __LINE__)) != 0) return st;
    }
  }
  if (got == 0) {
    if ((st = t.check(act_clr_info_flags(v, activity, kHasWork), __LINE__)) != 0) return st;
  }
  return t.end(__LINE__);
}

// Walks the view's entries for all users and activities, four at a time, deleting each and
// settling its activity's flag. With `check_master` set, entries whose activity is mastered
// elsewhere than at `replica` stay. The call still answers 0 then, so a caller must read
// `*skipped` to learn that the view has work left.
QL_API tbs_status_t work_rm_view(vobh_t v, tbs_dbid_t view, int check_master, tbs_dbid_t replica,
                                 const tbs_uuid_t *view_uuid, int *skipped) {
  static const char kName[] = "work_rm_view";
  // Cleared before anything can fail, so the caller does not see an old value after an error.
  if (skipped != nullptr) *skipped = 0;
  Frame f(v, kSubsystem, kName, kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  DbCursor cursor(f);
  do {
    db_dbid_t ids[kViewBatch];
    int32_t got = 0;
    if ((st = f.check_db(
             db_work_next_entries(f.dbh(), 0, 0, uint32_t(view), &cursor.c, kViewBatch, ids, &got),
             __LINE__)) != 0)
      return st;
    for (int32_t i = 0; i < got; ++i) {
      db_dbid_t activity = 0, user = 0, of_view = 0;
      // The entry has to be read before it is deleted: its activity and user are needed afterwards
      // for the flag and for the log payload.
      if ((st = f.check_db(db_work_get_entry(f.dbh(), uint32_t(ids[i]), &activity, &user, &of_view),
                           __LINE__)) != 0)
        return st;
      if (check_master != 0) {
        tbs_dbid_t master = 0;
        if ((st = f.check(obj_get_master(v, activity, 0, &master), __LINE__)) != 0) return st;
        // Called with replica 5, an entry whose activity is mastered by 5 is deleted, and one
        // mastered by 9 is kept and sets `*skipped` to 1. The walk goes on to the entries behind
        // it.
        if (master != replica) {
          if (skipped != nullptr) *skipped = 1;
          continue;
        }
      }
      if ((st = f.check_db(db_work_delete_entry(f.dbh(), uint32_t(ids[i])), __LINE__)) != 0)
        return st;
      // Has to follow the deletion, or the entry just handled would itself keep the flag up.
      if ((st = f.check(work_cond_clr_has_setwork(v, activity), __LINE__)) != 0) return st;
      if (replicated == 0) continue;
      // Each removal is an unset of its own for the replicas that repeat it; in
      // replay the log takes it only while repairing.
      vob_oplog_data_t d{};
      d.op = kUnsetwork121;
      auto &p = d.u.unsetwork_v4;
      // Declared beside the payload because `obj_oid` points at it; it must stay alive until the
      // append returns.
      tbs_oid_t oid{};
      if ((st = f.oid_of(user, &p.user_oid, __LINE__)) != 0) return st;
      if ((st = f.oid_of(activity, &oid, __LINE__)) != 0) return st;
      // Optional: without a uuid from the caller the payload keeps its initial value, and the
      // entry is logged all the same.
      if (view_uuid != nullptr) p.view_uuid = *view_uuid;
      p.count = 1;
      p.obj_oid = &oid;
      // Event 0, because this removal adds no event to the activity, unlike work_unset_user.
      if ((st = f.append(&d, 0, __LINE__)) != 0) return st;
    }
  } while (cursor.c != 0);
  return f.end(__LINE__);
}

}  // extern "C"

}  // namespace vob::work_w
