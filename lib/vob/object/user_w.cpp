// User writes: the check of a new or changed user against the others, creation, deletion,
// change, and the predefined users of a new VOB.
#include <algorithm>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "named_w.h"
#include "type_life.h"
#include "user_priv.h"
#include "vob/access/acc.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj_w.h"
#include "vob/object/user.h"
#include "vob/object/user_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_name.h"

namespace {

using vob::logw::Frame;
using vob::user::kUser;

// Checks, creates, changes and deletes user objects, and makes the predefined ones. Creation and
// change take either the caller's arguments or an incoming operation-log entry, whose payload
// replaces those arguments once its oids are turned into dbids. From there both routes share one
// path: the access check, user_check_data against the other users, the database write, the emptied
// user cache and, in a replicated VOB, the log entry. define_users calls user_create inside a
// transaction of its own, while user_delete hands its work to vob::named::remove with a table of
// user-specific values.
constexpr const char kUserWModule[] = "user_w";
constexpr int32_t kUserWOpRmuser = 83;
constexpr int32_t kUserWOpModuser = 77;
constexpr vob_evkind_t kUserWEvModify = 6;
constexpr int kUserWCommentPrepend = 2;
// How many dbids warn_shared asks for in one cursor step; it is also the size of the stack array
// that receives them, so the two cannot differ.
constexpr int32_t kCheckBatch = 32;
constexpr size_t kUserWNameSize = 1024;
constexpr size_t kUserWCommentSize = 4096;
constexpr vob_cache_actn_t kUserWCacheEmpty = vob_cache_actn_t(3);

// An object's name for messages: "?" when it cannot be read.
std::string user_w_name_of(vobh_t v, tbs_dbid_t obj) {
  // Used only to fill in messages, so a failed lookup must not replace the error being reported:
  // dbid 0 and any failure both give "?".
  char buf[kUserWNameSize] = "";
  if (obj == 0 || map_obj_get_name(v, obj, sizeof buf, buf) != 0) return "?";
  return buf;
}

// An empty or null text never counts as shared; otherwise any two users without a mail address
// would be reported as having the same one.
bool user_w_same_text(const char *a, const char *b) {
  return a != nullptr && b != nullptr && a[0] != '\0' && strcmp(a, b) == 0;
}

// Called after a write because cached lookups may still hold the old user data. The result is
// dropped: the write's own status is what the caller gets.
void empty_user_cache(vobh_t v) { (void)map_userobj_cache_action(v, kUserWCacheEmpty); }

// One domain entry against the other users: its login name, then its identity.
tbs_status_t check_entry(vobh_t v, tbs_dbid_t user, const vob_user_ident_t &e) {
  // A domain entry clashes when its login name or identity already belongs to a user other than
  // `user`. For a new user, `user` is 0, so any holder found is a clash; for a change, finding the
  // user itself is fine. Not found is the good outcome, and any other lookup failure is returned
  // as it is.
  tbs_dbid_t holder = 0;
  if (e.login != nullptr && e.login[0] != '\0') {
    tbs_status_t st = user_lookup_login_name(v, e.domain_dbid, e.login, 1, &holder);
    if (st == 0 && holder != user) {
      imsg_print(IMSG_KIND_ERROR, vob::user::table(), vob::user::kLoginHeld,
                 user_w_name_of(v, holder).c_str(), e.login,
                 user_w_name_of(v, e.domain_dbid).c_str());
      return TBS_ST_ERROR;
    }
    if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
  }
  // An entry may carry a login name without an identity; with nothing to look up, the check ends
  // here successfully.
  if (e.ident == nullptr || e.ident[0] == '\0') return 0;
  // Cleared so that the login lookup's holder cannot be mistaken for the holder of the identity.
  holder = 0;
  tbs_status_t st = user_lookup_identity(v, e.domain_dbid, e.ident, 1, &holder);
  if (st == 0 && holder != user) {
    imsg_print(IMSG_KIND_ERROR, vob::user::table(), vob::user::kIdentityHeld,
               user_w_name_of(v, holder).c_str(), e.ident,
               user_w_name_of(v, e.domain_dbid).c_str());
    return TBS_ST_ERROR;
  }
  return st == TBS_ST_NOT_FOUND ? 0 : st;
}

// The warnings of a shared full name or e-mail address, over every other user.
tbs_status_t warn_shared(vobh_t v, tbs_dbid_t user, const char *fullname, const char *mail) {
  // Walks the users in batches and reads each one's data, so the cost grows with the number of
  // users. A match only prints a warning and leaves the status at 0; a failed read ends the walk
  // and becomes the result.
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t batch[kCheckBatch];
  tbs_status_t st = 0;
  do {
    int32_t n = 0;
    if ((st = ob_next_objs(v, vob::user::kMtypeUser, &cursor, kCheckBatch, batch, &n)) != 0)
      break;
    // A null cursor after a successful step marks the end of the walk, and the batch is not looked
    // at.
    if (cursor == nullptr) break;
    for (int32_t i = 0; i < n && st == 0; ++i) {
      // A user being changed still holds its own old name and address, which must not be reported
      // against it.
      if (batch[i] == user) continue;
      vob_user_info_t other{};
      if ((st = user_get_info(v, batch[i], STG_AREA_HEAP, &other)) != 0) break;
      if (user_w_same_text(mail, other.mail))
        imsg_print(IMSG_KIND_WARNING, vob::user::table(), vob::user::kAlsoMail,
                   user_w_name_of(v, batch[i]).c_str(), mail);
      if (user_w_same_text(fullname, other.fullname))
        imsg_print(IMSG_KIND_WARNING, vob::user::table(), vob::user::kAlsoFullName,
                   user_w_name_of(v, batch[i]).c_str(), fullname);
      (void)user_free_info(v, &other);
    }
  } while (st == 0 && cursor != nullptr);
  // A read failure leaves the loop with the cursor still open, so it is closed here.
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return st;
}

// With "vob/user" traced at level 1: `obj` must be of meta-type `want`.
tbs_status_t traced_kind(vobh_t v, const char *routine, tbs_dbid_t obj, vob_mtype_t want,
                         int line) {
  // Without the trace the kind is not even read and the answer is 0, so code after this call
  // cannot rely on `obj` having the wanted meta-type.
  if (!imsg_trace_wanted(kUser.subsystem, 1)) return 0;
  int32_t m = 0;
  if (tbs_status_t st = map_obj_get_mtype(v, obj, &m); st != 0) return st;
  return m == want ? 0 : vob::objr::not_supported(kUser, routine, m, line);
}

// The log entry of a new user in a replicated VOB: 156 from feature level 2 (the file status
// in the database form), 94 below it.
tbs_status_t user_w_log_creation(Frame &f, const tbs_oid_t &oid, const char *name,
                          const vob_user_info_t &info, const tbs_fstat_db_t &fstat,
                          tbs_dbid_t event) {
  // A replayed creation builds no payload: the frame gets null and the event, before the
  // replication state is even asked for.
  if (f.replaying()) return f.log(nullptr, event, __LINE__);
  int replicated = 0;
  if (tbs_status_t st = f.check(map_is_replicated(f.vobh(), &replicated), __LINE__); st != 0)
    return st;
  if (replicated == 0) return 0;
  int32_t level = 0;
  if (tbs_status_t st = f.check(map_get_feature_level(f.vobh(), &level), __LINE__); st != 0)
    return st;
  const bool current = level >= 2;
  // The payload points into this vector, and its texts are borrowed from `info`, so both must stay
  // alive and unmoved until f.append has run. It is sized up front and filled by index, which
  // keeps the addresses fixed.
  std::vector<vob_oplog_identity_t> ids(size_t(info.ident_count));
  for (int32_t i = 0; i < info.ident_count; ++i) {
    if (tbs_status_t st = f.oid_of(info.idents[i].domain_dbid, &ids[size_t(i)].domain_oid,
                                   __LINE__);
        st != 0)
      return st;
    ids[size_t(i)].login_name = info.idents[i].login;
    ids[size_t(i)].identity = info.idents[i].ident;
  }
  // Both kinds carry the same fields; only the file status's form differs.
  auto fill = [&](auto &p) {
    p.user_oid = oid;
    p.name_p = const_cast<char *>(name);
    p.full_name_p = info.fullname;
    p.email_addr_p = info.mail;
    p.count = info.ident_count;
    p.identities = ids.empty() ? nullptr : ids.data();
  };
  vob_oplog_data_t d{};
  tbs_status_t st = 0;
  if (current) {
    // Sets the op together with the matching union member: at level 2 the entry is a 156 with
    // mkuser filled, at level 1 it is a 94 with mkuser_v3 filled. A reader picks the member by the
    // op, so the two must change together.
    d.op = 156;
    fill(d.u.mkuser);
    st = oplog_set_fstat_db(f.vobh(), &fstat, 1, &d.u.mkuser.obj_fstat);
  } else {
    d.op = 94;
    fill(d.u.mkuser_v3);
    st = oplog_set_fstat(f.vobh(), &fstat, 1, &d.u.mkuser_v3.obj_fstat);
  }
  if ((st = f.check(st, __LINE__)) != 0) return st;
  return f.append(&d, event, __LINE__);
}

// A predefined user: its name, full name, creation comment and well-known number.
struct UserWPredefined {
  const char *name;
  const char *fullname;
  int comment;
  vob_wkobj_t number;
};

constexpr int32_t kUserWLevelCreating = -1;

// The predefined users of a VOB being created (current level -1) when its level passes
// `threshold`; on an existing VOB nothing is made.
template <size_t N>
tbs_status_t define_users(vobh_t v, const char *routine, int32_t current, int32_t level,
                          int32_t threshold, const vob_event_info_t *event,
                          const UserWPredefined (&users)[N], bool logged) {
  vob::trace_called(kUser.subsystem, routine);
  if (!VOB_CHECK_HANDLE(v, kUserWModule)) return TBS_ST_ERROR;
  if (event == nullptr) return vob::logw::invalid(routine, kUserWModule, __LINE__);
  // Two conditions must hold: the level passes the threshold, and the VOB is new. With threshold
  // 1, going from -1 to 5 makes the users; going from 0 to 5 also passes the threshold but makes
  // none, because 0 is not the creating level.
  if (!(current < threshold && level >= threshold) || current != kUserWLevelCreating) return 0;
  vob::logw::Trans t(v, kUser.subsystem, routine, kUserWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The caller's event is const and shared by all the users, so a copy gets its own comment
  // pointer. The buffer behind it is rewritten for each user before user_create reads it.
  vob_event_info_t ev = *event;
  char comment[kUserWNameSize] = "";
  ev.comment = comment;
  for (const UserWPredefined &p : users) {
    if (imsg_snprintf(comment, sizeof comment, vob::user::table(), p.comment) < 0)
      comment[0] = '\0';
    tbs_dbid_t made = 0;
    // The user must exist before its dbid can be recorded under the well-known number. Both steps
    // run inside the transaction opened above, and the first failure returns without reaching
    // t.end.
    if ((st = t.check(user_create(v, p.name, p.fullname, "", nullptr, 0, &ev, nullptr, &made),
                      __LINE__)) != 0 ||
        (st = t.check(ob_set_wk_obj(v, p.number, made, logged ? 1 : 0, nullptr), __LINE__)) != 0)
      return st;
  }
  return t.end(__LINE__);
}

}  // namespace

extern "C" {

// Checks the entries first and warns about shared names and addresses second. A login or identity
// clash therefore ends the call with an error before any warning is printed, and warnings alone
// still give success. Callers pass 0 as `user` when the user does not exist yet.
tbs_status_t user_check_data(vobh_t v, tbs_dbid_t user, const char *fullname, const char *mail,
                             const vob_user_ident_t *entries, int32_t count) {
  static const char kName[] = "user_check_data";
  return vob::objr::with_read(
      v, kName, count >= 0 && (count == 0 || entries != nullptr), [&](vob::objr::Read &r) {
        for (int32_t i = 0; i < count; ++i)
          if (tbs_status_t st = check_entry(v, user, entries[i]); st != 0)
            return r.failed(st, __LINE__);
        return r.check(warn_shared(v, user, fullname, mail), __LINE__);
      }, kUser);
}

// Creates a user from the arguments or, when `entry` is given, from that log entry. In the second
// case the name, texts, domain entries and event all come from the payload, and `user` may be
// null.
tbs_status_t user_create(vobh_t v, const char *name, const char *fullname, const char *mail,
                         const vob_user_ident_t *entries, int32_t count,
                         const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                         tbs_dbid_t *user) {
  static const char kName[] = "user_create";
  vob::trace_called(kUser.subsystem, kName);
  if (user != nullptr) *user = 0;
  // The argument rules apply only to a direct call, since a replay overwrites these arguments
  // below. The out argument is zeroed before this test, so a refused call leaves 0 in it.
  if (entry == nullptr && (v == nullptr || name == nullptr || name[0] == '\0' || user == nullptr ||
                           count < 0 || (count > 0 && entries == nullptr)))
    return vob::logw::invalid(kName, kUserWModule, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kUserWModule)) return TBS_ST_ERROR;
  Frame f(v, kUser.subsystem, kName, kUserWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0, source = 0;
  tbs_fstat_db_t entry_fstat{};
  vob_user_info_t info{};
  info.fullname = const_cast<char *>(fullname != nullptr ? fullname : "");
  info.mail = const_cast<char *>(mail != nullptr ? mail : "");
  info.ident_count = count;
  info.idents = const_cast<vob_user_ident_t *>(entries);
  std::vector<vob_user_ident_t> received;
  if (entry != nullptr) {
    if (entry->op != 156 && entry->op != 94) {
      tbs_log_int_error(kUser.subsystem, _tbs_cmsg_tbs_msg_table_adr(),
                        vob::COMMON_MSG_UNEXPECTED_AT, kUserWModule, __LINE__, nullptr,
                        kUserWModule, __LINE__);
      return f.failed(TBS_ST_ERROR, __LINE__);
    }
    static constexpr vob::logw::Kind kKinds[] = {{156, 2, "v4 mkuser"}, {94, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 2, __LINE__)) != 0) return st;
    const vob_oplog_data_t &p = f.payload();
    const bool current = p.op == 156;
    const auto &m = p.u.mkuser;
    // Both references name members of the same union; `current` decides for each field which one
    // is read, following the op of the decoded payload.
    const auto &m3 = p.u.mkuser_v3;
    oid = current ? m.user_oid : m3.user_oid;
    name = current ? m.name_p : m3.name_p;
    info.fullname = current ? m.full_name_p : m3.full_name_p;
    info.mail = current ? m.email_addr_p : m3.email_addr_p;
    const int32_t n = current ? m.count : m3.count;
    const vob_oplog_identity_t *ids = current ? m.identities : m3.identities;
    // The log names domains by oid because dbids belong to one VOB; each is translated here. The
    // login and identity texts are not copied and still belong to the payload.
    for (int32_t i = 0; i < n && ids != nullptr; ++i) {
      tbs_dbid_t domain = 0;
      if ((st = f.dbid_of(ids[i].domain_oid, &domain, __LINE__)) != 0) return st;
      received.push_back({domain, ids[i].login_name, ids[i].identity});
    }
    info.ident_count = int32_t(received.size());
    // The address is taken only after the last push_back, since a growing vector moves its
    // elements.
    info.idents = received.empty() ? nullptr : received.data();
    if (current)
      entry_fstat = m.obj_fstat;
    else
      tbs_fstat_cvt_to_db(&m3.obj_fstat, 1, &entry_fstat);
    // A replayed user takes its master from the log entry, and the same value goes to the name
    // check as its source. A direct call takes the local replica as master and leaves the source
    // at 0.
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    source = master;
    event = f.event();
  } else {
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.check(map_get_wk_obj(v, vob::logw::kWkLocalReplica, &master), __LINE__)) != 0)
      return st;
  }
  for (int32_t i = 0; i < info.ident_count; ++i)
    if ((st = f.check(traced_kind(v, kName, info.idents[i].domain_dbid, vob::user::kMtypeDomain,
                                  __LINE__),
                      __LINE__)) != 0)
      return st;
  if ((st = f.check(acc_check_mkuser(v, info.idents, info.ident_count), __LINE__)) != 0)
    return st;
  // The name check writes its result here, and this buffer, not the `name` argument, goes into
  // both the object and the log entry.
  char checked[UTL_NAME_MAX + 1] = "";
  if ((st = f.check(utl_check_obj_name(v, vob::user::kMtypeUser, name, source, 0,
                                       UTL_CHECK_NAME_CHARS, sizeof checked, checked),
                    __LINE__)) != 0)
    return st;
  if ((st = f.check(user_check_data(v, 0, info.fullname, info.mail, info.idents,
                                    info.ident_count),
                    __LINE__)) != 0)
    return st;
  // A received owner or group of the nobody kind is no identity to keep: the VOB owner's
  // stand in for both.
  if (entry_fstat.usid.type == CREDUTL_SID_TYPE_NOBODY ||
      entry_fstat.gsid.type == CREDUTL_SID_TYPE_NOBODY)
    entry_fstat.usid = entry_fstat.gsid = credutl_sid_t{};
  tbs_fstat_db_t fstat{};
  if ((st = vob::type::creation_fstat(f, entry != nullptr ? &entry_fstat : nullptr, &fstat)) != 0)
    return st;
  // obj_create_with_oid returns two ids: `dbid` is the new object, `created` the event the log
  // entry is tied to.
  tbs_dbid_t dbid = 0, created = 0;
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, vob::user::kMtypeUser, 0, master, event,
                                        &fstat, &dbid, &created),
                    __LINE__)) != 0)
    return st;
  // The user's own data is stored under the dbid just made, so it can only follow the object's
  // creation.
  if ((st = f.check_db(db_user_set_info(f.dbh(), uint32_t(dbid), &info), __LINE__)) != 0)
    return st;
  empty_user_cache(v);
  if ((st = user_w_log_creation(f, oid, checked, info, fstat, created)) != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  // Set only after the frame has ended without error; on any earlier failure a caller sees the 0
  // stored at the start.
  if (user != nullptr) *user = dbid;
  return 0;
}

// Changes what `mask` selects: full name, mail, one domain entry added or replaced, one removed. A
// replayed entry supplies the user, the mask and the values instead of the arguments.
tbs_status_t user_update(vobh_t v, tbs_dbid_t user, vob_user_update_t mask, const char *fullname,
                         const char *mail, const vob_user_ident_t *given, tbs_dbid_t rm_domain,
                         const vob_event_info_t *event, const vob_oplog_ent_t *replay) {
  static const char kName[] = "user_update";
  vob::trace_called(kUser.subsystem, kName);
  if (replay == nullptr &&
      (v == nullptr || user == 0 || ((mask & VOB_USER_UPDATE_ADD_DOMAIN) && given == nullptr)))
    return vob::logw::invalid(kName, kUserWModule, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kUserWModule)) return TBS_ST_ERROR;
  Frame f(v, kUser.subsystem, kName, kUserWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // Declared at function level because `given` points at it for the rest of a replay.
  vob_user_ident_t received{};
  if (replay != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{120, 0, nullptr}};
    if ((st = f.replay(replay, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.moduser;
    if ((st = f.dbid_of(p.user_oid, &user, __LINE__)) != 0) return st;
    mask = p.update;
    fullname = p.full_name_p;
    mail = p.email_addr_p;
    given = nullptr;
    if (p.identity_record != nullptr) {
      if ((st = f.dbid_of(p.identity_record->domain_oid, &received.domain_dbid, __LINE__)) != 0)
        return st;
      received.login = p.identity_record->login_name;
      received.ident = p.identity_record->identity;
      given = &received;
    }
    if ((st = f.dbid_of(p.rm_domain_oid, &rm_domain, __LINE__)) != 0) return st;
    event = f.event();
    // The test at the top was skipped for a replay, so the same rule is applied to the decoded
    // mask before `given` is dereferenced below.
    if ((mask & VOB_USER_UPDATE_ADD_DOMAIN) && given == nullptr)
      return f.failed(vob::logw::invalid(kName, kUserWModule, __LINE__), __LINE__);
  }
  if ((st = f.check(traced_kind(v, kName, user, vob::user::kMtypeUser, __LINE__), __LINE__)) != 0)
    return st;
  if (rm_domain != 0 &&
      (st = f.check(traced_kind(v, kName, rm_domain, vob::user::kMtypeDomain, __LINE__),
                    __LINE__)) != 0)
    return st;
  if (given != nullptr &&
      (st = f.check(traced_kind(v, kName, given->domain_dbid, vob::user::kMtypeDomain, __LINE__),
                    __LINE__)) != 0)
    return st;
  const tbs_dbid_t concerned = given != nullptr ? given->domain_dbid : rm_domain;
  const bool names = (mask & (VOB_USER_UPDATE_MAIL | VOB_USER_UPDATE_FULLNAME)) != 0;
  if ((st = f.check(acc_check_moduser(v, user, concerned, names ? 1 : 0), __LINE__)) != 0)
    return st;
  vob_user_info_t held{};
  if ((st = f.check_db(db_user_get_info(f.dbh(), uint32_t(user), &held), __LINE__)) != 0)
    return st;
  // A shallow copy: fields that are not changed still point into `held`. So `held` must be freed
  // only after the last use of `info`, and `info` is never freed itself.
  vob_user_info_t info = held;
  if (mask & VOB_USER_UPDATE_FULLNAME) info.fullname = const_cast<char *>(fullname ? fullname : "");
  if (mask & VOB_USER_UPDATE_MAIL) info.mail = const_cast<char *>(mail ? mail : "");
  std::vector<vob_user_ident_t> entries;
  // The list is rebuilt only when a domain is added or removed; for other changes `info` keeps the
  // list read from the database.
  if (mask & (VOB_USER_UPDATE_ADD_DOMAIN | VOB_USER_UPDATE_RM_DOMAIN)) {
    entries.reserve(size_t(std::max(held.ident_count, 0)) + 1);
    for (int32_t i = 0; i < held.ident_count && held.idents != nullptr; ++i)
      entries.push_back(held.idents[i]);
    if (mask & VOB_USER_UPDATE_ADD_DOMAIN) {
      bool replaced = false;
      // A user has one entry per domain, so adding a domain already present overwrites its login
      // and identity in place. With entries for domains 10 and 11, adding 11 still leaves two
      // entries; adding 12 makes three.
      for (vob_user_ident_t &e : entries) {
        if (e.domain_dbid != given->domain_dbid) continue;
        e.login = given->login;
        e.ident = given->ident;
        replaced = true;
        break;
      }
      if (!replaced) entries.push_back(*given);
    }
    // Runs after the addition, on the same list: from domains 10 and 11, adding 12 and removing 10
    // in one call leaves 11 and 12. Removing a domain the user lacks is an error, not a no-op.
    if (mask & VOB_USER_UPDATE_RM_DOMAIN) {
      auto it = entries.begin();
      while (it != entries.end() && it->domain_dbid != rm_domain) ++it;
      if (it == entries.end()) {
        imsg_print(IMSG_KIND_ERROR, vob::user::table(), vob::user::kNoDomainEntry,
                   user_w_name_of(v, rm_domain).c_str(), user_w_name_of(v, user).c_str());
        (void)db_user_free_info(f.dbh(), &held);
        return f.failed(TBS_ST_ERROR, __LINE__);
      }
      entries.erase(it);
    }
    // Taken once the vector has its final shape. An empty list is passed as a null pointer with
    // count 0.
    info.ident_count = int32_t(entries.size());
    info.idents = entries.empty() ? nullptr : entries.data();
  }
  // Every exit from here on goes through this, so that `held` is freed exactly once. The argument
  // is evaluated first, so a final done(f.end(...)) ends the frame before the free.
  auto done = [&](tbs_status_t result) {
    (void)db_user_free_info(f.dbh(), &held);
    return result;
  };
  // Gets the raw `fullname` and `mail`, not the merged ones: a null argument gives no warning. The
  // user's own entries do not count as clashes because its dbid is passed.
  if ((st = f.check(user_check_data(v, user, fullname, mail, info.idents, info.ident_count),
                    __LINE__)) != 0)
    return done(st);
  if ((st = f.check_db(db_user_set_info(f.dbh(), uint32_t(user), &info), __LINE__)) != 0)
    return done(st);
  empty_user_cache(v);
  std::string comment;
  // Builds a comment that lists the changes, for a direct call only; a replay adds an empty text.
  // Adding a domain and changing the mail gives "Updated definition of user:", "  Added domain"
  // and "  Changed email address", each on its own line. The table's order decides the order of
  // the lines.
  if (replay == nullptr) {
    const std::pair<vob_user_update_t, int> lines[] = {
        {VOB_USER_UPDATE_ADD_DOMAIN, vob::user::kAddedDomain},
        {VOB_USER_UPDATE_RM_DOMAIN, vob::user::kRemovedDomain},
        {VOB_USER_UPDATE_MAIL, vob::user::kChangedMail},
        {VOB_USER_UPDATE_FULLNAME, vob::user::kChangedFullName}};
    char line[kUserWNameSize] = "";
    if (imsg_snprintf(line, sizeof line, vob::user::table(), vob::user::kUpdated) >= 0)
      comment = line;
    for (const auto &[bit, msg] : lines)
      if ((mask & bit) != 0 && imsg_snprintf(line, sizeof line, vob::user::table(), msg) >= 0)
        comment += line;
    if (comment.size() > kUserWCommentSize) comment.resize(kUserWCommentSize);
  }
  tbs_dbid_t modified = 0;
  // The event comes before the log entry because the entry is tied to its id, `modified`.
  if ((st = f.check(obj_add_event_com(v, user, kUserWEvModify, kUserWOpModuser, 0, event,
                                      comment.c_str(), kUserWCommentPrepend, &modified),
                    __LINE__)) != 0)
    return done(st);
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return done(st);
  if (replicated != 0) {
    if (replay != nullptr) {
      st = f.log(nullptr, modified, __LINE__);
    } else {
      vob_oplog_data_t d{};
      d.op = 120;
      auto &p = d.u.moduser;
      // The payload holds a pointer to this record, so it is declared outside the `if` that fills
      // it and lives until f.append.
      vob_oplog_identity_t id{};
      if ((st = f.oid_of(user, &p.user_oid, __LINE__)) != 0) return done(st);
      p.update = mask;
      p.full_name_p = const_cast<char *>(fullname != nullptr ? fullname : "");
      p.email_addr_p = const_cast<char *>(mail != nullptr ? mail : "");
      if (given != nullptr) {
        if ((st = f.oid_of(given->domain_dbid, &id.domain_oid, __LINE__)) != 0) return done(st);
        id.login_name = given->login;
        id.identity = given->ident;
        p.identity_record = &id;
      }
      if ((st = f.oid_of(rm_domain, &p.rm_domain_oid, __LINE__)) != 0) return done(st);
      st = f.append(&d, modified, __LINE__);
    }
    if (st != 0) return done(st);
  }
  return done(f.end(__LINE__));
}

// The user-specific parts of a removal are gathered in one static table: the op numbers, the
// messages, and two small functions that read and write the user's oid in the log payload. The
// captureless lambdas must agree on the same union member, rmuser.
tbs_status_t user_delete(vobh_t v, tbs_dbid_t user, const vob_event_info_t *event,
                         const vob_oplog_ent_t *entry) {
  static const vob::named::DeleteKind kind{
      kUser.subsystem,
      "user_delete",
      kUserWModule,
      kUserWOpRmuser,
      126,
      vob::user::table(),
      vob::user::kDestroyed,
      vob::user::kNotAvailable,
      [](const vob_oplog_data_t &p) { return p.u.rmuser.user_oid; },
      [](vob_oplog_data_t &d, const tbs_oid_t &oid) { d.u.rmuser.user_oid = oid; }};
  // Only a direct call with usable arguments is checked here; for the rest, vob::named::remove
  // gets the arguments as they came.
  if (entry == nullptr && user != 0 && v != nullptr && VOB_CHECK_HANDLE(v, kUserWModule))
    if (tbs_status_t st = traced_kind(v, kind.routine, user, vob::user::kMtypeUser, __LINE__);
        st != 0)
      return st;
  const tbs_status_t st = vob::named::remove(v, kind, user, event, entry);
  // The cache may name the user: emptied whatever came of the removal.
  if (v != nullptr && VOB_CHECK_HANDLE(v, kUserWModule)) empty_user_cache(v);
  return st;
}

// Makes AnyUser and NoUser under numbers 41 and 42 when a new VOB's level reaches 1, and has the
// registrations logged.
tbs_status_t user_define_default(vobh_t v, int32_t current, int32_t level,
                                 const vob_event_info_t *event) {
  static const UserWPredefined kUsers[] = {
      {"AnyUser", "Anyone", vob::user::kAnyUserComment, 41},
      {"NoUser", "Noone", vob::user::kNoUserComment, 42},
  };
  return define_users(v, "user_define_default", current, level, 1, event, kUsers, true);
}

// Makes EveryUser and SVMap from level 2, so a VOB created at level 1 gets only the two users
// above. Here the registrations are not logged.
tbs_status_t user_qsm_define_default(vobh_t v, int32_t current, int32_t level,
                                     const vob_event_info_t *event) {
  static const UserWPredefined kUsers[] = {
      {"EveryUser", "Everyone", vob::user::kEveryUserComment, 59},
      {"SVMap", "Stream-View Mapping User", vob::user::kSvMapComment, 60},
  };
  return define_users(v, "user_qsm_define_default", current, level, 2, event, kUsers, false);
}

}  // extern "C"
