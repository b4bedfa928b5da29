// Creating hyperlinks: the checks of both ends (read transactions, or one write transaction
// within one VOB), the rules of predefined types, then the home VOB's part (the hyperlink
// object, its texts, its arrow, the type's side effects, the event, the log entry) and the
// second VOB's (its arrow, side effects, event and entry); "UseBaseline" batches; links of a
// predefined type for internal operations; the replay of received creations.
#include <cstdio>
#include <cstring>
#include <string>

#include "hlink_w_priv.h"
#include "vob/access/acc.h"
#include "vob/access/type.h"
#include "vob/activity/act.h"
#include "vob/activity/act_w.h"
#include "vob/object/hlink.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl.h"
#include "vob/session/val.h"

namespace {

using vob::hlinkw::Hop;
namespace w = vob::hlinkw;

// Creates hyperlinks in one or two VOBs, and applies creations received from other replicas. The
// public entry points funnel into hlink_create_loggable_usebl, which sends a call with a log entry
// to replay_creation and any other to create_here. That one fills a request with the oids,
// meta-types and predefined type numbers of both ends, runs the predefined-type rules, then calls
// build_home and build_second in that order, because the second part reuses the arrow and comment
// of the first. "First" means the end in the home VOB, whichever way the link points; the reversed
// flag decides which end is from and which is to.
constexpr const char kHlinkWCreateModule[] = "hlink_w_create";
constexpr const char kCreate[] = "hlink_create_loggable";
constexpr vob_oplog_op_t kMk159 = 159, kMk112 = 112, kMk64 = 64, kMk48 = 48;
constexpr int32_t kMtHlink = 10;
constexpr int32_t kHlinkWCreateMtActivity = 28;
constexpr uint32_t kFlagLocalInstance = 0x4000;
constexpr uint32_t kHlinkWCreateFlagGlobalInstance = 0x8000;
constexpr uint32_t kHlinkWCreateFlagGuarded = 8192;
constexpr uint32_t kHlinkWCreateActInfoDependent = 1;
constexpr int32_t kHlinkWCreateSfmLevel = 7;

bool hlink_w_create_same_oid(const tbs_oid_t &a, const tbs_oid_t &b) {
  return tbs_oid_eq(&a, &b) != 0;
}
// A value-initialised SID counts as no owner; the replay uses this to decide whether a received
// owner can be kept.
bool is_null_sid(const credutl_sid_t &sid) {
  static const credutl_sid_t kNone{};
  return credutl_sid_eq(&sid, &kNone) != 0;
}

tbs_status_t hlink_w_create_invalid(const char *routine, int line) {
  return vob::logw::invalid(routine, kHlinkWCreateModule, line, TBS_ST_EINVAL);
}

// Meta-types whose hyperlinks are logged: not derived objects, pools or trigger types.
bool hlink_w_create_logged_kind(int32_t m) {
  // Between 1 and 44 this leaves out 4, 9, 12, 17, 19, 21, 22, 23 and 26. Both ends must pass for
  // the creation to be logged, so one unlogged end keeps the whole link out of the log.
  return (m >= 1 && m <= 3) || (m >= 5 && m <= 8) || m == 10 || m == 11 ||
         (m >= 13 && m <= 16) || m == 18 || m == 20 || m == 24 || m == 25 ||
         (m >= 27 && m <= 44);
}

// A creation request and what its checks learn.
struct HlinkWCreateRequest {
  // The hyperlink object itself is created in this VOB, and the first end must be an object of it.
  vobh_t home = nullptr;
  tbs_dbid_t first_obj = 0, first_type = 0;
  const char *first_text = nullptr;
  // NULL when the link has no second end, and equal to `home` when both ends are in one VOB.
  vobh_t second = nullptr;
  tbs_dbid_t second_obj = 0, second_type = 0;
  const char *second_text = nullptr;
  bool reversed = false, unidir = false, acquire = false, no_comment = false;
  bool warn_only = false, internal = false, loggable = false;
  const vob_event_info_t *event = nullptr;
  // "UseBaseline" batches.
  bool usebl = false, first_call = true;
  hlink_usebl_ctx_t *ctx = nullptr;

  // Learnt.
  bool cross = false;
  tbs_oid_t oid = TBS_OID_NULL;  // the new hyperlink's
  time_t create_time = 0;
  tbs_oid_t home_oid = TBS_OID_NULL, second_vob_oid = TBS_OID_NULL;
  tbs_oid_t first_oid = TBS_OID_NULL, second_oid = TBS_OID_NULL;
  tbs_oid_t first_type_oid = TBS_OID_NULL, second_type_oid = TBS_OID_NULL;
  int32_t first_mtype = 0, second_mtype = 0;
  // Number of the predefined type found for each end; 0 on both means an ordinary type, for which
  // the rules are skipped.
  vob_wkobj_t first_wk = 0, second_wk = 0;
  bool logging = true;
  tbs_dbid_t hlink = 0;
  tbs_dbid_t home_arrow = 0, second_arrow = 0;
  tbs_dbid_t create_event = 0;
  // Written by build_home and read again by build_second, so both ends' events carry the same
  // text.
  char comment[w::kCommentSize] = "";

  vobh_t second_vobh() const { return second != nullptr ? second : home; }
  // Within one VOB the caller's second type is ignored in favour of the first; across VOBs each
  // side uses its own type object.
  tbs_dbid_t effective_second_type() const { return cross ? second_type : first_type; }
  // The hyperlink's ends after the reversed flag.
  const tbs_oid_t &from_vob() const { return reversed ? second_vob_oid : home_oid; }
  const tbs_oid_t &from_obj() const { return reversed ? second_oid : first_oid; }
  const tbs_oid_t &to_vob() const { return reversed ? home_oid : second_vob_oid; }
  const tbs_oid_t &to_obj() const { return reversed ? first_oid : second_oid; }
  const char *from_text() const { return reversed ? second_text : first_text; }
  const char *to_text() const { return reversed ? first_text : second_text; }
};

// The payload of the creation in the version `v`'s feature level asks for.
tbs_status_t payload_for(vobh_t v, const HlinkWCreateRequest &r, const tbs_fstat_db_t &fstat,
                         vob_oplog_data_t *d) {
  // The feature level of the VOB being written decides the payload, so in a cross-VOB link the two
  // entries may have different versions.
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(v, &level);
  if (st != 0) return st;
  // Generic because the three payload structs are separate types that share these field names.
  auto fill = [&](auto &p) {
    p.hlink_vob_oid = r.home_oid;
    p.hlink_oid = r.oid;
    p.from_vob_oid = r.from_vob();
    p.from_obj_oid = r.from_obj();
    // Despite its name this field carries the type in the home VOB, even for a reversed link. The
    // replay relies on it: it resolves this oid where the hyperlink object lives and to_hltype_oid
    // in the other VOB.
    p.from_hltype_oid = r.first_type_oid;
    // The payload borrows the text pointers, so the request's texts must outlive the append. The
    // cast is needed because the payload fields are not const.
    p.from_text_p = const_cast<char *>(r.from_text());
    p.to_vob_oid = r.to_vob();
    p.to_obj_oid = r.to_obj();
    p.to_hltype_oid = r.second_type_oid;
    p.to_text_p = const_cast<char *>(r.to_text());
    p.unidir = r.unidir ? 1 : 0;
  };
  *d = vob_oplog_data_t{};
  if (level >= 2) {
    d->op = kMk159;
    fill(d->u.mkhlink);
    d->u.mkhlink.obj_fstat = fstat;
    d->u.mkhlink.create_time = r.create_time;
  } else if (level == 1) {
    d->op = kMk112;
    fill(d->u.mkhlink_v3);
    tbs_fstat_t plain{};
    // Level 1 stores the older form of the owner data, so the database form is converted first.
    st = oplog_set_fstat(v, &fstat, 0, &plain);
    if (st != 0) return st;
    d->u.mkhlink_v3.obj_fstat = plain;
    d->u.mkhlink_v3.create_time = r.create_time;
  } else {
    // The level 0 payload gets neither owner nor creation time.
    d->op = kMk48;
    fill(d->u.mkhlink_v2);
  }
  return 0;
}

// Side effects of a predefined type on one end as a creation makes them: `first` for the home
// VOB's end, `is_to` when that end is the hyperlink's to end.
tbs_status_t hlink_w_create_side_effects(vob::logw::Frame &f, const HlinkWCreateRequest &r,
                                         vobh_t v, tbs_dbid_t obj, vob_wkobj_t wk, bool first,
                                         bool is_to, tbs_dbid_t arrow) {
  // A missing end has nothing to change.
  if (obj == 0) return 0;
  int32_t level = 0;
  if (wk == w::kWkIntegrate || wk == w::kWkFoundation) {
    if (!is_to) return 0;
    if (tbs_status_t st = f.check(map_get_feature_level(v, &level), __LINE__); st != 0)
      return st;
    // These two types act on the to end alone. The timeline entry refers to the arrow, which is
    // why the arrow must exist before side effects run. Level 6 goes through the act_ call, level
    // 7 through the sfm_ one.
    const int32_t kind = wk == w::kWkIntegrate ? 2 : 1;
    return f.check(level < kHlinkWCreateSfmLevel
                       ? act_timeline_add_obj(v, obj, kind, arrow, -1, r.create_time, 0, nullptr)
                       : sfm_timeline_add_obj(v, obj, kind, arrow, -1, r.create_time, 0, nullptr),
                   __LINE__);
  }
  if (wk == w::kWkGlobalDefinition) {
    if (is_to) return 0;
    // Only the from end is marked. In the home VOB it first has its local instance flag set to 0,
    // then its global instance flag set to 1; an end in the second position gets just the latter.
    if (first) {
      if (tbs_status_t st = f.check(obj_set_flag(v, obj, kFlagLocalInstance, 0), __LINE__);
          st != 0)
        return st;
    }
    return f.check(obj_set_flag(v, obj, kHlinkWCreateFlagGlobalInstance, 1), __LINE__);
  }
  if (wk == w::kWkChange) {
    if (is_to) return 0;
    int kind = 0;
    if (tbs_status_t st = f.check(map_get_vob_type(v, &kind), __LINE__); st != 0) return st;
    // The from end's change set counter moves in a PVOB; a lightweight PVOB needs nothing, and any
    // other VOB kind is an internal error that fails the creation.
    if (kind == MAP_VOB_TYPE_PVOB) return f.check(act_bump_cset_modcnt(v, obj, r.event, nullptr, 1, nullptr), __LINE__);
    if (kind == MAP_VOB_TYPE_PVOB_LIGHTWEIGHT) return 0;
    tbs_log_int_error(vob::hlinkw::kHlinkSubsystem, vob::vob_table(), w::kVobUnknownVobType,
                      kHlinkWCreateModule, __LINE__, nullptr, kind);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  if (wk == w::kWkIndependentGuard) {
    if (!is_to) return 0;
    return f.check(obj_set_flag(v, obj, kHlinkWCreateFlagGuarded, 1), __LINE__);
  }
  // There is no test of `is_to` here, so a dependency marks whichever ends it is called for.
  if (w::is_dependency(wk))
    return f.check(act_set_info_flags(v, obj, kHlinkWCreateActInfoDependent), __LINE__);
  return 0;
}

// The owner and group of the new hyperlink: the calling process's.
tbs_status_t creator_fstat(tbs_fstat_db_t *fstat) {
  *fstat = tbs_fstat_db_t{};
  // Only the user and group are filled in; the rest of the record stays value-initialised.
  credutl_sid_credentials_t me{};
  if (credutl_get_sid_credentials(&me) != 0) {
    imsg_print_shared(IMSG_KIND_ERROR, vob::hlinkw::kHlinkSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      vob::COMMON_MSG_OPERATION_FAILED, "credutl_get_sid_credentials",
                      tbs_strerror(TBS_ST_ERROR));
    return TBS_ST_ERROR;
  }
  fstat->usid = me.usid;
  fstat->gsid = me.gsid;
  return 0;
}

// Appends the creation's entry in the current VOB with `event` as its events list; `nobody`
// for the second VOB's, whose owner is not mapped.
tbs_status_t hlink_w_create_log_creation(vob::logw::Frame &f, const HlinkWCreateRequest &r,
                          const tbs_fstat_db_t &fstat, bool nobody, tbs_dbid_t event) {
  int replicated = 0;
  if (tbs_status_t st = f.check(map_is_replicated(f.vobh(), &replicated), __LINE__); st != 0)
    return st;
  // An entry needs three things: a replicated VOB, ends of logged kinds, and a caller that asked
  // for logging. Missing one is a success without an entry, not an error.
  if (replicated == 0 || !r.logging || !r.loggable) return 0;
  tbs_fstat_db_t mapped{};
  tbs_status_t st = f.check(oplog_set_fstat_db(f.vobh(), &fstat, nobody ? 0 : 1, &mapped),
                            __LINE__);
  if (st != 0) return st;
  vob_oplog_data_t d{};
  // The payload is built from the mapped owner, not the raw one, and at the feature level of the
  // VOB that is current in the frame.
  st = f.check(payload_for(f.vobh(), r, mapped, &d), __LINE__);
  if (st != 0) return st;
  return f.append(&d, event, __LINE__);
}

tbs_status_t build_home(Hop &hop, HlinkWCreateRequest &r) {
  tbs_status_t st = hop.to(r.home, MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  vob::logw::Frame &f = hop.f();
  // The new object is mastered by the local replica, so a VOB without one cannot take the creation
  // and is reported as an internal error.
  tbs_dbid_t master = 0;
  if ((st = f.check(map_get_wk_obj(r.home, w::kWkLocalReplica, &master), __LINE__)) != 0)
    return st;
  if (master == 0) return f.failed(vob::logw::unexpected(kHlinkWCreateModule, __LINE__), __LINE__);
  tbs_fstat_db_t fstat{};
  if ((st = f.check(creator_fstat(&fstat), __LINE__)) != 0) return st;
  // Uses the oid drawn in create_here instead of letting one be made here: the arrows in both VOBs
  // and the log payload name the hyperlink by it.
  st = f.check(obj_create_with_oid(r.home, &r.oid, nullptr, kMtHlink, r.first_type, master,
                                   r.event, &fstat, &r.hlink, &r.create_event),
               __LINE__);
  if (st != 0) return st;
  // Texts follow the link's direction, not the order of the arguments. With reversed set, the
  // caller's second text becomes the from text. A NULL text adds no attribute.
  st = f.check(hlink_set_text_attr(r.home, r.hlink, r.from_text(), 1, r.event), __LINE__);
  if (st == 0) st = f.check(hlink_set_text_attr(r.home, r.hlink, r.to_text(), 0, r.event), __LINE__);
  if (st != 0) return st;
  db_dbid_t arrow = 0;
  // The arrow names both ends by VOB oid and object oid, so it can point at an object in a VOB
  // that is not open here.
  st = f.check_db(db_arrow_create(f.dbh(), uint32_t(r.first_type), &r.home_oid, &r.oid,
                                  &r.from_vob(), &r.from_obj(), &r.to_vob(), &r.to_obj(), &arrow),
                  __LINE__);
  if (st != 0) return st;
  r.home_arrow = arrow;
  r.comment[0] = '\0';
  // Without a comment the buffer stays empty and both ends still get their events. The id string
  // can only be asked for once the hyperlink object exists.
  if (!r.no_comment) {
    char idstr[w::kIdstrSize];
    if ((st = f.check(hlink_get_idstr(r.home, r.hlink, sizeof idstr, idstr), __LINE__)) != 0)
      return st;
    (void)imsg_sprintf(r.comment, vob::hlinkw::table(), w::kMsgAttached, idstr);
  }
  // The home end is the to end exactly when the link is reversed, so the flag itself serves as
  // `is_to`.
  st = hlink_w_create_side_effects(f, r, r.home, r.first_obj, r.first_wk, true, r.reversed, arrow);
  if (st != 0) return st;
  tbs_dbid_t event = 0;
  // This event records the change on the object at the home end. It is separate from the
  // hyperlink's own creation event, which is the one the log entry lists.
  st = f.check(obj_add_event_com(r.home, r.first_obj, w::kEvModifyMeta, w::kOpMkhlink,
                                 r.first_type, r.event, r.comment, w::kCommentPrepend, &event),
               __LINE__);
  if (st != 0) return st;
  return hlink_w_create_log_creation(f, r, fstat, false, r.create_event);
}

tbs_status_t build_second(Hop &hop, HlinkWCreateRequest &r) {
  // A one-way link to another VOB leaves no trace there. Within one VOB a one-way link still
  // passes, since its second object gets side effects and an event.
  if (r.second_obj == 0 || (r.cross && r.unidir)) return 0;
  vobh_t v = r.second_vobh();
  tbs_status_t st = hop.to(v, MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  vob::logw::Frame &f = hop.f();
  const tbs_dbid_t type = r.effective_second_type();
  // Both ends in one VOB share the single arrow made by build_home; across VOBs the second
  // database needs its own copy, made below with the same oids.
  tbs_dbid_t arrow = r.home_arrow;
  if (r.cross) {
    db_dbid_t made = 0;
    st = f.check_db(db_arrow_create(f.dbh(), uint32_t(type), &r.home_oid, &r.oid, &r.from_vob(),
                                    &r.from_obj(), &r.to_vob(), &r.to_obj(), &made),
                    __LINE__);
    if (st != 0) return st;
    arrow = made;
  }
  // The first end's predefined number wins when both are known. The direction flag is the opposite
  // of the one build_home passes: unreversed, this end is the to end.
  st = hlink_w_create_side_effects(
      f, r, v, r.second_obj, r.first_wk != 0 ? r.first_wk : r.second_wk, false, !r.reversed, arrow);
  if (st != 0) return st;
  tbs_dbid_t event = 0;
  st = f.check(obj_add_event_com(v, r.second_obj, w::kEvModifyMeta, w::kOpMkhlink, type,
                                 r.event, r.comment, w::kCommentPrepend, &event),
               __LINE__);
  // Within one VOB the home entry already describes the whole link, so a second one would replay
  // the creation twice.
  if (st != 0 || !r.cross) return st;
  // The second VOB's entry names the event recorded there: the home VOB's creation event
  // means nothing in this VOB.
  tbs_fstat_db_t fstat{};
  return hlink_w_create_log_creation(f, r, fstat, true, event);
}

// The checks and both parts of a creation made here.
tbs_status_t create_here(HlinkWCreateRequest &r, tbs_dbid_t *out) {
  // Compares handles, not VOB identities: two handles with the same VOB oid count as cross here
  // and are refused further down.
  r.cross = r.second != nullptr && r.second != r.home;
  Hop hop(kCreate, kHlinkWCreateModule);
  tbs_status_t st = 0;
  st = ob_gen_oid(r.home, &r.oid);
  if (st != 0) return st;
  // Side effects and log payloads take their time from the caller's event, so they agree with it;
  // without an event the time is 0.
  r.create_time = r.event != nullptr ? time_t(r.event->time.tv_sec) : 0;
  // Within one VOB the checks and the writes share one write transaction, so the ends cannot
  // change in between. Across VOBs the checks only read, and that transaction is ended before
  // writing starts.
  st = hop.to(r.home, r.cross ? MAP_DB_INTENT_READ : MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  int second_identity = 1;
  // Later calls of a batch take the home end's facts from the context and skip its check. This
  // holds only while home, first object, first type and direction are the same as in the first
  // call.
  if (r.usebl && !r.first_call && r.ctx != nullptr) {
    r.home_oid = r.ctx->home_oid;
    r.first_oid = r.ctx->first_oid;
    r.first_type_oid = r.ctx->first_type_oid;
    r.first_mtype = r.ctx->first_mtype;
    r.first_wk = w::kWkUseBaseline;
  } else {
    if ((st = hop.f().check(map_get_vob_oid(r.home, &r.home_oid), __LINE__)) != 0) return st;
    int identity = 1;
    if (r.usebl) r.first_wk = w::kWkUseBaseline;
    st = hlink_check_obj(&r.first_mtype, r.first_obj, r.home, r.first_type, r.reversed ? 0 : 1,
                         r.cross ? 1 : 0, r.unidir ? 1 : 0, r.internal ? 1 : 0, &identity,
                         &r.first_oid, &r.first_wk);
    if (st == 0) st = map_obj_get_oid(r.home, r.first_type, &r.first_type_oid);
    if (st != 0) return hop.f().failed(st, __LINE__);
    // The first call of a batch saves what it learnt about the home end, after the check has
    // succeeded.
    if (r.usebl && r.ctx != nullptr) {
      r.ctx->home_oid = r.home_oid;
      r.ctx->first_oid = r.first_oid;
      r.ctx->first_type_oid = r.first_type_oid;
      r.ctx->first_mtype = r.first_mtype;
    }
  }
  if (r.first_wk == w::kWkAdminVob) second_identity = 0;
  // The second VOB is one of three: none, the home VOB again, whose oids are copied, or another
  // VOB, which is opened for reading to fetch its own.
  if (r.second == nullptr) {
    r.second_vob_oid = TBS_OID_NULL;
  } else if (!r.cross) {
    r.second_vob_oid = r.home_oid;
    r.second_type_oid = r.first_type_oid;
  } else {
    if ((st = hop.to(r.second, MAP_DB_INTENT_READ, __LINE__)) != 0) return st;
    if ((st = hop.f().check(map_get_vob_oid(r.second, &r.second_vob_oid), __LINE__)) != 0)
      return st;
    if (r.second_type != 0 &&
        (st = hop.f().check(map_obj_get_oid(r.second, r.second_type, &r.second_type_oid),
                            __LINE__)) != 0)
      return st;
  }
  // The from-end argument is the opposite of the one passed for the first end, so one end is
  // checked as from and the other as to.
  if (r.second_obj != 0) {
    st = hlink_check_obj(&r.second_mtype, r.second_obj, r.second_vobh(),
                         r.effective_second_type(), r.reversed ? 1 : 0, r.cross ? 1 : 0,
                         r.unidir ? 1 : 0, r.internal ? 1 : 0, &second_identity, &r.second_oid,
                         &r.second_wk);
    if (st != 0) return hop.f().failed(st, __LINE__);
  }
  // A link without a second end is judged by its first end alone.
  r.logging = hlink_w_create_logged_kind(r.first_mtype) &&
              (r.second_obj == 0 || hlink_w_create_logged_kind(r.second_mtype));
  // From here a cross-VOB creation has no transaction open until build_home starts one for
  // writing, while a one-VOB creation keeps its own. The failure paths below therefore ask
  // hop.open() first.
  if (r.cross && (st = hop.end(__LINE__)) != 0) return st;
  auto refuse = [&](int index) {
    imsg_print(IMSG_KIND_ERROR, vob::hlinkw::table(), index);
    return hop.open() ? hop.f().failed(TBS_ST_ERROR, __LINE__) : TBS_ST_ERROR;
  };
  // Two handles but one VOB oid means two replicas of the same VOB, which may not be linked to
  // each other.
  if (r.cross && hlink_w_create_same_oid(r.home_oid, r.second_vob_oid))
    return refuse(w::kMsgTwoReplicas);
  if (r.acquire && r.first_wk != w::kWkAdminVob) return refuse(w::kMsgAcquireOnly);
  w::Acquisitions acquired;
  // One end with a predefined type is enough to run the rules, so a mismatch between the two types
  // can be caught.
  if (r.first_wk != 0 || r.second_wk != 0) {
    w::RuleArgs a;
    const w::RuleEnd first{r.home, r.first_obj, r.first_type, r.first_mtype, r.first_wk};
    const w::RuleEnd second{r.second_vobh(), r.second_obj, r.effective_second_type(),
                            r.second_mtype, r.second_wk};
    // The rules see the ends by direction, while the home and second fields below keep the order
    // of the arguments. For a reversed link `from` is the second object although `home` is still
    // the first one's VOB.
    a.from = r.reversed ? second : first;
    a.to = r.reversed ? first : second;
    a.home = r.home;
    a.first_type = r.first_type;
    a.second = r.second_vobh();
    a.second_type = r.effective_second_type();
    a.has_second = r.second_obj != 0;
    a.cross_vob = r.cross;
    a.unidir = r.unidir;
    a.warn_only = r.warn_only;
    a.internal = r.internal;
    a.acquire = r.acquire;
    a.usebl = r.usebl;
    a.first_wk = r.first_wk;
    a.second_wk = r.second_wk;
    // Also fills `acquired` with the local types to be taken over, which are handled after both
    // parts are written.
    st = w::check_wk_rules(a, &acquired);
    if (st != 0) return hop.open() ? hop.f().failed(st, __LINE__) : st;
  }
  // The order is fixed: build_second needs the arrow and the comment text left in the request by
  // build_home.
  if ((st = build_home(hop, r)) != 0) return st;
  if ((st = build_second(hop, r)) != 0) return st;
  *out = r.hlink;
  if ((st = hop.end(__LINE__)) != 0) return st;
  // After the commit: the global types the link puts above equal local definitions take those
  // as their local copies.
  for (int32_t i = 0; i < acquired.count; ++i) {
    const w::Acquisitions::One &one = acquired.list[size_t(i)];
    st = type_acquire_locals(one.gvobh, one.g, 1, &one.local_vobh, &one.local, 0, r.event);
    if (st != 0) return st;
  }
  return 0;
}

// What a received creation names, whatever its payload version.
struct HlinkWCreateReceived {
  // The aggregate initialisation in hlink_w_create_received_of fills these by position, so
  // reordering them would silently swap oids.
  tbs_oid_t hlink_vob, hlink, from_vob, from_obj, from_type, to_vob, to_obj, to_type;
  const char *from_text = nullptr, *to_text = nullptr;
  bool unidir = false;
  // Set for operation 159 alone; the older payloads leave it NULL and their hyperlinks go to the
  // VOB owner.
  const tbs_fstat_db_t *fstat = nullptr;
};

// One template reads the four payload structs, which are distinct types with the same field names.
template <class P>
HlinkWCreateReceived hlink_w_create_received_of(const P &p) {
  HlinkWCreateReceived x{p.hlink_vob_oid,   p.hlink_oid,  p.from_vob_oid, p.from_obj_oid,
                         p.from_hltype_oid, p.to_vob_oid, p.to_obj_oid,   p.to_hltype_oid};
  x.from_text = p.from_text_p;
  x.to_text = p.to_text_p;
  x.unidir = p.unidir != 0;
  return x;
}

// Applies a received creation to the part of the link that lives in `vobh`. The same code serves
// the home VOB, the second VOB, or one VOB holding both: `first_here` and `second_here` select the
// work. `*out` is set only where the hyperlink object is created.
tbs_status_t replay_creation(vobh_t vobh, const vob_oplog_ent_t *entry, tbs_dbid_t *out) {
  Hop hop(kCreate, kHlinkWCreateModule);
  tbs_status_t st = hop.to(vobh, MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  vob::logw::Frame &f = hop.f();
  // The middle number matches the level at which payload_for writes the operation: 2 for 159, 1
  // for 112, 0 for 48. Operation 64 is not written in this module but is still accepted.
  static constexpr vob::logw::Kind kKinds[] = {{kMk159, 2, "v4 mkhlink"},
                                               {kMk112, 1, "v3 mkhlink"},
                                               {kMk64, 1, "v3 mkhlink"},
                                               {kMk48, 0, nullptr}};
  if ((st = f.replay(entry, kKinds, 4, __LINE__)) != 0) return st;
  const vob_oplog_data_t &p = f.payload();
  HlinkWCreateReceived x{};
  switch (p.op) {
    case kMk159:
      x = hlink_w_create_received_of(p.u.mkhlink);
      x.fstat = &p.u.mkhlink.obj_fstat;
      break;
    case kMk112: x = hlink_w_create_received_of(p.u.mkhlink_v3); break;
    case kMk64: x = hlink_w_create_received_of(p.u.mkhlink_v3bl4); break;
    default: x = hlink_w_create_received_of(p.u.mkhlink_v2); break;
  }
  tbs_oid_t here = TBS_OID_NULL;
  if ((st = f.check(map_get_vob_oid(vobh, &here), __LINE__)) != 0) return st;
  // The payload has no direction flag, so it is deduced: a hyperlink stored in the to end's VOB
  // was created reversed. When both ends share one VOB this is also true, and the objects and
  // their end flags are then swapped together, so the from object is still checked as from.
  const bool reversed = hlink_w_create_same_oid(x.hlink_vob, x.to_vob);
  const tbs_oid_t &second_vob = reversed ? x.from_vob : x.to_vob;
  const bool first_here = hlink_w_create_same_oid(x.hlink_vob, here);
  // A link with a missing second end has a null VOB oid there, which must not be taken for this
  // VOB.
  const bool second_here = !vob::is_null(second_vob) && hlink_w_create_same_oid(second_vob, here);
  tbs_dbid_t from = 0, to = 0, from_type = 0, to_type = 0;
  // An end in another VOB keeps the id 0, because its oid means nothing to this database.
  if ((hlink_w_create_same_oid(x.from_vob, here) &&
       (st = f.dbid_of(x.from_obj, &from, __LINE__)) != 0) ||
      (hlink_w_create_same_oid(x.to_vob, here) && (st = f.dbid_of(x.to_obj, &to, __LINE__)) != 0))
    return st;
  if (first_here && (st = f.dbid_of(x.from_type, &from_type, __LINE__)) != 0) return st;
  // The second VOB alone resolves the type oid meant for it. Where the home end is here too, both
  // ends use the one type.
  if (second_here && !first_here) {
    if ((st = f.dbid_of(x.to_type, &to_type, __LINE__)) != 0) return st;
  } else {
    to_type = from_type;
  }
  // Back to the terms of create_here: first is the end in the hyperlink's home VOB. For a link
  // from A to B stored in B, the first object is the to object.
  const tbs_dbid_t first_obj = reversed ? to : from, second_obj = reversed ? from : to;
  const bool cross = !hlink_w_create_same_oid(x.hlink_vob, second_vob) && !vob::is_null(second_vob);
  // The ends are checked as a creation here checks them; the rules of predefined types are
  // not run again.
  auto check_end = [&](tbs_dbid_t obj, tbs_dbid_t type, bool from_end) -> tbs_status_t {
    if (obj == 0) return 0;
    int32_t m = 0;
    int identity = 1;
    tbs_oid_t oid{};
    vob_wkobj_t wk = 0;
    return f.check(hlink_check_obj(&m, obj, vobh, type, from_end ? 1 : 0, cross ? 1 : 0,
                                   x.unidir ? 1 : 0, 1, &identity, &oid, &wk),
                   __LINE__);
  };
  if (first_here && (st = check_end(first_obj, from_type, !reversed)) != 0) return st;
  if (second_here && (st = check_end(second_obj, to_type, reversed)) != 0) return st;
  vob_event_info_t *event = f.event();
  tbs_dbid_t arrow = 0;
  if (first_here) {
    // The master comes from the received entry through the frame, not from the local replica as in
    // build_home.
    tbs_dbid_t master = 0;
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    tbs_fstat_db_t fstat{};
    tbs_dbid_t local = 0;
    int32_t preserve = 0;
    if ((st = f.local_replica(&local, __LINE__)) != 0) return st;
    if ((st = f.check(map_replica_get_td_preserve(vobh, local, &preserve), __LINE__)) != 0)
      return st;
    // The sender's owner is kept only if the payload has one, the local replica is set to preserve
    // it, and both user and group are real. Otherwise the new hyperlink belongs to the VOB owner.
    if (x.fstat != nullptr && preserve != 0 && !is_null_sid(x.fstat->usid) &&
        !is_null_sid(x.fstat->gsid)) {
      fstat.usid = x.fstat->usid;
      fstat.gsid = x.fstat->gsid;
    } else {
      const credutl_sid_credentials_t *owner = nullptr;
      if ((st = f.check(map_get_vob_owner(vobh, &owner), __LINE__)) != 0) return st;
      fstat.usid = owner->usid;
      fstat.gsid = owner->gsid;
    }
    tbs_dbid_t hlink = 0, create_event = 0;
    // The hyperlink keeps the oid it was given where it was created, so the replicas and the
    // second VOB's arrow agree on it.
    st = f.check(obj_create_with_oid(vobh, &x.hlink, nullptr, kMtHlink, from_type, master, event,
                                     &fstat, &hlink, &create_event),
                 __LINE__);
    if (st == 0) st = f.check(hlink_set_text_attr(vobh, hlink, x.from_text, 1, event), __LINE__);
    if (st == 0) st = f.check(hlink_set_text_attr(vobh, hlink, x.to_text, 0, event), __LINE__);
    if (st != 0) return st;
    db_dbid_t made = 0;
    st = f.check_db(db_arrow_create(f.dbh(), uint32_t(from_type), &x.hlink_vob, &x.hlink,
                                    &x.from_vob, &x.from_obj, &x.to_vob, &x.to_obj, &made),
                    __LINE__);
    if (st != 0) return st;
    arrow = made;
    tbs_dbid_t ignored = 0;
    // The event gets an empty comment: the payload does not carry the text that build_home
    // composed.
    st = f.check(obj_add_event_com(vobh, first_obj, w::kEvModifyMeta, w::kOpMkhlink, from_type,
                                   event, "", w::kCommentPrepend, &ignored),
                 __LINE__);
    if (st == 0) st = f.log(nullptr, create_event, __LINE__);
    if (st != 0) return st;
    *out = hlink;
  }
  if (second_here && second_obj != 0) {
    // Where the home end is here as well, its arrow already covers both ends; the second VOB needs
    // its own.
    if (!first_here) {
      db_dbid_t made = 0;
      st = f.check_db(db_arrow_create(f.dbh(), uint32_t(to_type), &x.hlink_vob, &x.hlink,
                                      &x.from_vob, &x.from_obj, &x.to_vob, &x.to_obj, &made),
                      __LINE__);
      if (st != 0) return st;
      arrow = made;
    }
    (void)arrow;
    tbs_dbid_t event_here = 0;
    st = f.check(obj_add_event_com(vobh, second_obj, w::kEvModifyMeta, w::kOpMkhlink, to_type,
                                   event, "", w::kCommentPrepend, &event_here),
                 __LINE__);
    // Logged once per VOB: if the first part already logged the creation, the second end adds its
    // event without another entry.
    if (st == 0 && !first_here) st = f.log(nullptr, event_here, __LINE__);
    if (st != 0) return st;
  }
  if ((st = hop.end(__LINE__)) != 0) return st;
  // The activity step below runs outside any transaction on this VOB, so one still open after the
  // hop has ended is an internal error.
  if (map_db_trans_in_progress(vobh) != 0) {
    tbs_log_int_error(vob::hlinkw::kHlinkSubsystem, vob::vob_table(), w::kVobInTrans,
                      kHlinkWCreateModule, __LINE__, nullptr, kCreate);
    return TBS_ST_ERROR;
  }
  // `to` is non-zero only when the to object is in this VOB; the step then applies to activities
  // and to no other kind.
  if (to != 0) {
    int32_t m = 0;
    if ((st = map_obj_get_mtype(vobh, to, &m)) == 0 && m == kHlinkWCreateMtActivity)
      st = act_ready_wait_trans(vobh, to, event);
  }
  return st;
}

}  // namespace

extern "C" {

// Stores one end's text as a string attribute of the hyperlink, under the predefined attribute
// type for that end, found by number in the VOB.
tbs_status_t hlink_set_text_attr(vobh_t vobh, tbs_dbid_t hlink, const char *text, int from_end,
                                 const vob_event_info_t *event) {
  vob::trace_called(vob::hlinkw::kHlinkSubsystem, "hlink_set_text_attr");
  if (!VOB_CHECK_HANDLE(vobh, kHlinkWCreateModule)) return TBS_ST_ERROR;
  // NULL means no text and is a success. An empty string is different: it is quoted and stored.
  if (text == nullptr) return 0;
  const size_t n = strlen(text);
  std::string quoted;
  // String values are parsed in quoted form, so bare text is wrapped: abc becomes "abc", while
  // "abc" is passed as it is. The length test keeps a lone quote character from counting as both
  // its opening and closing quote.
  if (n >= 2 && text[0] == '"' && text[n - 1] == '"') quoted = text;
  else quoted = std::string("\"") + text + "\"";
  tbs_dbid_t attype = 0;
  tbs_status_t st =
      map_get_wk_obj(vobh, from_end != 0 ? w::kWkFromText : w::kWkToText, &attype);
  if (st != 0) return st;
  vob_value_t value{};
  st = val_str_to_value(VOB_VTYPE_STRING, quoted.c_str(), STG_AREA_HEAP, &value);
  if (st != 0) return st;
  // The creation's own entry carries the texts: the attribute is not logged apart.
  st = obj_add_attr(vobh, hlink, attype, &value, 1, 1, event, nullptr, 0);
  (void)val_free_value(&value);
  return st;
}

tbs_status_t hlink_create_loggable(vobh_t home, tbs_dbid_t first_obj, tbs_dbid_t first_type,
                                   const char *first_text, vobh_t second, tbs_dbid_t second_obj,
                                   tbs_dbid_t second_type, const char *second_text, int reversed,
                                   int unidir, int acquire, int no_comment, int warn_only,
                                   int internal, const vob_event_info_t *event,
                                   const vob_oplog_ent_t *entry, int loggable,
                                   tbs_dbid_t *hlink) {
  // An ordinary creation is a batch call with -1 and no context, so the argument checks and the
  // replay switch exist once.
  return hlink_create_loggable_usebl(home, first_obj, first_type, first_text, second, second_obj,
                                     second_type, second_text, reversed, unidir, acquire,
                                     no_comment, warn_only, internal, event, entry, loggable,
                                     hlink, -1, nullptr);
}

tbs_status_t hlink_create_loggable_usebl(
    vobh_t home, tbs_dbid_t first_obj, tbs_dbid_t first_type, const char *first_text,
    vobh_t second, tbs_dbid_t second_obj, tbs_dbid_t second_type, const char *second_text,
    int reversed, int unidir, int acquire, int no_comment, int warn_only, int internal,
    const vob_event_info_t *event, const vob_oplog_ent_t *entry, int loggable,
    tbs_dbid_t *hlink, int first_call, hlink_usebl_ctx_t *ctx) {
  // first_call -1: an ordinary creation (hlink_create_loggable).
  const bool usebl = first_call != -1;
  vob::trace_called(vob::hlinkw::kHlinkSubsystem, usebl ? "hlink_create_loggable_usebl" : kCreate);
  // Cleared before the first check, so a failed call leaves the caller with 0 and not an old id.
  if (hlink != nullptr) *hlink = 0;
  if (!VOB_CHECK_HANDLE(home, kHlinkWCreateModule)) return TBS_ST_ERROR;
  tbs_dbid_t made = 0;
  // With an entry the payload describes the link, and the arguments for ends, texts and flags are
  // not looked at.
  if (entry != nullptr) {
    const tbs_status_t st = replay_creation(home, entry, &made);
    if (st == 0 && hlink != nullptr) *hlink = made;
    return st;
  }
  // The second VOB and second object must be given together or not at all. For a link within one
  // VOB the caller passes the home handle again, not NULL. A batch call also needs its context.
  if (first_obj == 0 || first_type == 0 || (second != nullptr) != (second_obj != 0) ||
      (usebl && ctx == nullptr))
    return hlink_w_create_invalid(kCreate, __LINE__);
  HlinkWCreateRequest r;
  r.home = home;
  r.first_obj = first_obj;
  r.first_type = first_type;
  r.first_text = first_text;
  r.second = second;
  r.second_obj = second_obj;
  r.second_type = second_type;
  r.second_text = second_text;
  r.reversed = reversed != 0;
  r.unidir = unidir != 0;
  r.acquire = acquire != 0;
  r.no_comment = no_comment != 0;
  r.warn_only = warn_only != 0;
  r.internal = internal != 0;
  r.loggable = loggable != 0;
  r.event = event;
  r.usebl = usebl;
  r.first_call = first_call != 0;
  r.ctx = ctx;
  const tbs_status_t st = create_here(r, &made);
  if (st == 0 && hlink != nullptr) *hlink = made;
  return st;
}

tbs_status_t hlink_create(vobh_t home, tbs_dbid_t first_obj, tbs_dbid_t first_type,
                          const char *first_text, vobh_t second, tbs_dbid_t second_obj,
                          tbs_dbid_t second_type, const char *second_text, int reversed,
                          int unidir, int acquire, int no_comment, int warn_only, int internal,
                          const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                          tbs_dbid_t *hlink) {
  return hlink_create_loggable(home, first_obj, first_type, first_text, second, second_obj,
                               second_type, second_text, reversed, unidir, acquire, no_comment,
                               warn_only, internal, event, entry, 1, hlink);
}

// Links one first object to several second ones, one hyperlink per element, stopping at the first
// failure.
tbs_status_t hlink_create_usebls(vobh_t home, tbs_dbid_t first_obj, tbs_dbid_t first_type,
                                 const char *first_text, const vobh_t *second_vobhs,
                                 const tbs_dbid_t *second_objs, const tbs_dbid_t *second_types,
                                 int32_t count, const char *second_text, int reversed,
                                 int unidir, int acquire, int no_comment, int warn_only,
                                 int internal, const vob_event_info_t *event,
                                 const vob_oplog_ent_t *entry, tbs_dbid_t *hlinks) {
  static constexpr const char kName[] = "hlink_create_usebls";
  vob::trace_called(vob::hlinkw::kHlinkSubsystem, kName);
  if (!VOB_CHECK_HANDLE(home, kHlinkWCreateModule)) return TBS_ST_ERROR;
  // An empty batch is valid and may pass NULL arrays.
  if (count < 0 || (count > 0 && (second_vobhs == nullptr || second_objs == nullptr ||
                                  second_types == nullptr || hlinks == nullptr)))
    return hlink_w_create_invalid(kName, __LINE__);
  // Cleared up front, so after a failure the entries from the failing one onward are 0 while
  // earlier ones keep their ids.
  for (int32_t i = 0; i < count; ++i) hlinks[i] = 0;
  // Lives for the whole batch: element 0 fills it and the others read it, which saves checking the
  // first object again.
  hlink_usebl_ctx_t ctx{};
  for (int32_t i = 0; i < count; ++i) {
    tbs_status_t st = hlink_create_loggable_usebl(
        home, first_obj, first_type, first_text, second_vobhs[i], second_objs[i],
        second_types[i], second_text, reversed, unidir, acquire, no_comment, warn_only,
        internal, event, entry, 1, &hlinks[i], i == 0 ? 1 : 0, &ctx);
    if (st == 0) continue;
    char baseline[1024] = "", stream[1024] = "";
    // The names are looked up only to word the message. If that lookup fails, its status is
    // returned without a message; otherwise the original status is replaced by TBS_ST_ERROR.
    st = map_obj_get_name(second_vobhs[i], second_objs[i], sizeof baseline, baseline);
    if (st == 0) st = map_obj_get_name(home, first_obj, sizeof stream, stream);
    if (st != 0) return st;
    imsg_print(IMSG_KIND_ERROR, vob::hlinkw::table(), w::kMsgUseBaseline, baseline, stream);
    return TBS_ST_ERROR;
  }
  return 0;
}

// Takes the predefined type by number and finds its type object in each VOB. The link always runs
// from `first` to `second`, with no texts.
tbs_status_t hlink_create_wk(vobh_t first, tbs_dbid_t first_obj, vobh_t second,
                             tbs_dbid_t second_obj, vob_wkobj_t number,
                             const vob_event_info_t *event, tbs_dbid_t *hlink) {
  static constexpr const char kName[] = "hlink_create_wk";
  vob::trace_called(vob::hlinkw::kHlinkSubsystem, kName);
  if (hlink != nullptr) *hlink = 0;
  // Fixed set of numbers accepted here: 32 passes, 33 and 34 are refused, 35 passes.
  const bool known = number == 13 || (number >= 23 && number <= 32) || number == 35 ||
                     number == 36 || (number >= 66 && number <= 69) || number == 76;
  if (first == nullptr || second == nullptr || first_obj == 0 || second_obj == 0 || !known)
    return hlink_w_create_invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(first, kHlinkWCreateModule) ||
      !VOB_CHECK_HANDLE(second, kHlinkWCreateModule))
    return TBS_ST_ERROR;
  const bool first_open = map_db_trans_in_progress(first) != 0;
  const bool second_open = map_db_trans_in_progress(second) != 0;
  // One handle twice while it has a transaction open counts as both.
  if (first_open && second_open) return TBS_ST_ERROR;
  // At most one of the two can have a transaction open at this point, so a single set of saved
  // values is enough.
  vobh_t noted = first_open ? first : second_open ? second : nullptr;
  int32_t area = 0, intent = 0, level = 0;
  // The caller's transaction is noted, then ended at all its levels, because hlink_create opens
  // its own with the intents it needs. What the caller wrote so far is therefore no longer part of
  // the same transaction as the new link.
  if (noted != nullptr) {
    tbs_status_t st = map_get_curr_trans_info(noted, &area, &intent, &level);
    if (st == 0) st = map_really_end_trans(noted, &level);
    if (st != 0) return st;
  }
  tbs_dbid_t first_type = 0, second_type = 0;
  tbs_status_t st = map_get_wk_obj(first, number, &first_type);
  if (st == 0) {
    // Type ids are local to a VOB, so the second lookup can be saved only when both handles are
    // the same.
    if (second == first) second_type = first_type;
    else st = map_get_wk_obj(second, number, &second_type);
  }
  tbs_dbid_t made = 0;
  if (st == 0)
    st = hlink_create(first, first_obj, first_type, nullptr, second, second_obj, second_type,
                      nullptr, 0, 0, 0, 0, 0, 1, event, nullptr, &made);
  if (st != 0) return st;
  // Gives the caller back a transaction with the same area, intent and nesting level, so its own
  // matching end calls still balance.
  if (noted != nullptr && level > 0) {
    st = map_restart_trans_at_level(noted, area, intent, level);
    if (st != 0) return st;
  }
  if (hlink != nullptr) *hlink = made;
  return 0;
}

}  // extern "C"
