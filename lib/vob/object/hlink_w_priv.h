// Private to lib/vob/object: what the hyperlink writes share between their files: the
// well-known numbers and texts they name, the type's well-known number, the transaction that
// moves from VOB to VOB, and the rules of predefined types that a creation runs.
#ifndef VOB_OBJECT_HLINK_W_PRIV_H
#define VOB_OBJECT_HLINK_W_PRIV_H

#include <cstdint>
#include <memory>

#include "hlink_priv.h"
#include "obj_logw_priv.h"
#include "vob/object/hlink_w.h"

namespace vob::hlinkw {

using hlinkr::kHlinkSubsystem;

// Well-known objects.
inline constexpr vob_wkobj_t kWkVobObject = 1;
inline constexpr vob_wkobj_t kWkFromText = 11;
inline constexpr vob_wkobj_t kWkToText = 12;
inline constexpr vob_wkobj_t kWkMerge = 13;
inline constexpr vob_wkobj_t kWkLocalReplica = 21;
inline constexpr vob_wkobj_t kWkIntegrate = 23;
inline constexpr vob_wkobj_t kWkGlobalDefinition = 24;
inline constexpr vob_wkobj_t kWkChange = 25;
inline constexpr vob_wkobj_t kWkIndependentGuard = 26;
inline constexpr vob_wkobj_t kWkGuard2 = 27;
inline constexpr vob_wkobj_t kWkStartToStartDep = 28;
inline constexpr vob_wkobj_t kWkEndToEndDep = 31;
inline constexpr vob_wkobj_t kWkFoundation = 32;
inline constexpr vob_wkobj_t kWkAdminVob = 35;
inline constexpr vob_wkobj_t kWkRelocationVob = 36;
inline constexpr vob_wkobj_t kWkUseBaseline = 67;
inline constexpr vob_wkobj_t kWkIncrementalLbtype = 76;

inline bool is_dependency(vob_wkobj_t n) { return n >= kWkStartToStartDep && n <= kWkEndToEndDep; }
// Types that implement the project model and may not be touched directly.
inline bool is_internal_type(vob_wkobj_t n) {
  return n == 23 || (n >= 25 && n <= 32) || n == 53 || (n >= 66 && n <= 69) ||
         (n >= 75 && n <= 77);
}

// Indexes of the hyperlink table.
enum HlinkMsg {
  kMsgAttached = 1,
  kMsgDestroyed = 2,
  kMsgRemoved = 3,
  kMsgUnidirCheckedOut = 4,
  kMsgCantDelete = 7,
  kMsgChangeEnds = 8,
  kMsgNoUnidir = 9,
  kMsgSameWk = 10,
  kMsgToActivity = 11,
  kMsgTwoVobObjects = 12,
  kMsgCircular = 13,
  kMsgUnavailable = 14,
  kMsgOnce = 15,
  kMsgTypeNameNa = 16,
  kMsgSameKind = 17,
  kMsgToGlobal = 18,
  kMsgFromOrdinary = 19,
  kMsgNullEnd = 20,
  kMsgTwoReplicas = 21,
  kMsgCheckpointToActivity = 22,
  kMsgActivityToActivity = 23,
  kMsgSameName = 24,
  kMsgEclipsed = 25,
  kMsgSecondAdmin = 26,
  kMsgAcquireOnly = 28,
  kMsgInternalRefused = 29,
  kMsgInternalWarned = 30,
  kMsgAdminPvob = 31,
  kMsgUseBaseline = 32,
  kMsgBaselineToTimeline = 33,
  kMsgLocalTypeCount = 35,
};

// Indexes of the general table ("vob").
inline constexpr int kVobNotSupported = 0;
inline constexpr int kVobInTrans = 16;
inline constexpr int kVobUnknownVobType = 80;
inline constexpr int kVobLevelTooLow = 81;
inline constexpr int kVobNoGlobalSupport = 95;

// Event kinds and operations the writes record.
inline constexpr vob_evkind_t kEvDestroySub = 2;
inline constexpr vob_evkind_t kEvModifyMeta = 7;
inline constexpr vob_op_t kOpMkhlink = 21;
inline constexpr vob_op_t kOpRmhlink = 25;
inline constexpr int kCommentPrepend = 2;

// Room of an id string and of a comment made from one.
inline constexpr size_t kIdstrSize = 1024;
inline constexpr size_t kCommentSize = kIdstrSize + 64;

inline const imsg_msg_table_t *table() { return _hlink_vob_msg_table_adr(); }

// The type's well-known number, 0 when it is none.
tbs_status_t wk_number(vobh_t vobh, tbs_dbid_t type, vob_wkobj_t *number);

// The write (or read) transaction of one operation, moved from VOB to VOB: moving to another
// VOB or intent ends the present one (committing it when it is the outermost) and starts the
// next.  The first frame may carry a replay.
class Hop {
 public:
  Hop(const char *routine, const char *module) : routine_(routine), module_(module) {}
  // The frame on `v` with `intent`, the one held when it is already that.
  tbs_status_t to(vobh_t v, int32_t intent, int line) {
    if (cur_ && cur_->open() && cur_->vobh() == v && intent_ == intent) return 0;
    if (cur_ && cur_->open()) {
      const tbs_status_t st = cur_->end(line);
      if (st != 0) return st;
    }
    if (!cur_ || cur_->vobh() != v)
      cur_ = std::make_unique<logw::Frame>(v, kHlinkSubsystem, routine_, module_);
    intent_ = intent;
    return cur_->start(intent, line);
  }
  logw::Frame &f() { return *cur_; }
  vobh_t vobh() const { return cur_ ? cur_->vobh() : nullptr; }
  bool open() const { return cur_ && cur_->open(); }
  tbs_status_t end(int line) { return cur_ ? cur_->end(line) : 0; }

 private:
  const char *routine_;
  const char *module_;
  std::unique_ptr<logw::Frame> cur_;
  int32_t intent_ = 0;
};

// One end of a creation as the rules see it (after the reversed flag).
struct RuleEnd {
  vobh_t vobh = nullptr;
  tbs_dbid_t obj = 0;
  tbs_dbid_t type = 0;
  int32_t mtype = 0;
  vob_wkobj_t wk = 0;
};

// What the rules of predefined types need of a creation.
struct RuleArgs {
  RuleEnd from, to;
  vobh_t home = nullptr;      // the first end's VOB and type
  tbs_dbid_t first_type = 0;
  vobh_t second = nullptr;    // the second VOB (NULL: none) and type there
  tbs_dbid_t second_type = 0;
  bool has_second = false;    // a second object is given
  bool cross_vob = false;
  bool unidir = false;
  bool warn_only = false;
  bool internal = false;
  bool acquire = false;
  bool usebl = false;         // a "UseBaseline" batch: only the end and type rules
  vob_wkobj_t first_wk = 0, second_wk = 0;
};

// The types an AdminVOB link makes acquire their local copies after the commit: each global
// type with the one local definition equal to it.
struct Acquisitions {
  struct One {
    vobh_t gvobh;
    tbs_dbid_t g;
    vobh_t local_vobh;
    tbs_dbid_t local;
  };
  std::unique_ptr<One[]> list;
  int32_t count = 0, room = 0;
  bool add(const One &one);
};

// The rules of predefined types for a creation: 0, or the status that ends it.
tbs_status_t check_wk_rules(const RuleArgs &a, Acquisitions *acquired);

}  // namespace vob::hlinkw

#endif
