// Private to lib/vob/trigger: the session record, the event-variable ids, the engine's
// messages and the build steps every session builder shares.
#ifndef VOB_TRIGGER_TRIG_PRIV_H
#define VOB_TRIGGER_TRIG_PRIV_H

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "tbs/tbs_product.h"
#include "vob/trigger/trig.h"

// The session record: 12 words, all of it (and what it points to) in its own area.
struct trig_session {
  uint32_t magic;
  stg_area_t area;
  vob_op_t op;
  int32_t trtype_count;
  tbs_dbid_t *trtype_ids;
  vob_trtype_info_t *trtype_infos;
  char **trtype_names;
  vob_event_info_t *event_info;
  char *view_tag;
  int32_t continue_on_error;
  char **restore_env;
  trig_session *next;
};

namespace vob::trig {

inline constexpr uint32_t kMagic = 0xB00F;
inline constexpr size_t kAreaChunk = 1024;
inline constexpr char kFacility[] = "trigger";
inline constexpr char kModule[] = "lib/vob/trig";
inline constexpr char kPrefix[] = "QUILLON_";

// Event-variable ids.
enum Ev {
  EV_NULL = 0, EV_OP_KIND, EV_PN, EV_XPN, EV_VOB_PN, EV_OUT_PN, EV_CI_FPN, EV_VIEW_TAG,
  EV_XN_SFX, EV_ID_STR, EV_SLNKTXT, EV_MTYPE, EV_ELTYPE, EV_BRTYPE, EV_LBTYPE, EV_ATTYPE,
  EV_HLTYPE, EV_TRTYPE, EV_NEW_TYPE, EV_VTYPE, EV_VAL, EV_FTEXT, EV_TTEXT, EV_FVOB_PN,
  EV_TVOB_PN, EV_FXPN, EV_TXPN, EV_IS_FROM, EV_ATTACH, EV_COMMENT, EV_USER, EV_PPID, EV_PN2,
  EV_POP_KIND, EV_RPTYPE, EV_RESERVED, EV_BEGIN_SERIES, EV_END_SERIES, EV_SERIES_ID,
  EV_FREPLICA, EV_TREPLICA, EV_VIEW_KIND, EV_SNAPSHOT_PN, EV_CHOWN, EV_CHGRP, EV_CHMOD,
  EV_ACTIVITY, EV_DLVR_ACTS, EV_FOLDER, EV_PROJECT, EV_STREAM, EV_SRC_STREAM, EV_COMPONENT,
  EV_BASELINES, EV_TRTYPE_KIND, EV_MOD_TYPE, EV_FTYPE, EV_TTYPE, EV_TO_FOLDER, EV_REPLACE,
  EV_TO_ACTIVITY, EV_COMPONENTS, EV_PARENT_STREAM, EV_SFM_OBJECT, EV_PROMOTION_LEVEL,
  EV_POLICY, EV_ROLEMAP, EV_CMI_OP,
  EV_COUNT
};

// Indexes of the engine's table.
enum Msg {
  MSG_TABLE_CORRUPT = 0,
  MSG_BAD_EV = 2,
  MSG_NO_EV_STORAGE = 3,
  MSG_UNKNOWN_ACTION = 4,
  MSG_BAD_MAGIC = 5,
  MSG_SET_EV_FAILED = 6,
  MSG_FIRE_EXEC = 7,
  MSG_UNKNOWN_OP = 8,
  MSG_FETCH_FAILED = 9,
  MSG_FIRING_PRE = 10,
  MSG_FIRING_POST = 11,
  MSG_FIRING_DONE = 12,
  MSG_NO_SUBSTITUTE = 14,
  MSG_MKLABEL_FAILED = 15,
  MSG_EXEC_UNABLE = 16,
  MSG_SCRIPT_FAILED = 17,
  MSG_NO_LBTYPE = 18,
  MSG_ATTR_SYNTAX = 19,
  MSG_NO_ATTYPE = 20,
  MSG_ATTR_VALUE = 21,
  MSG_MKATTR_FAILED = 22,
  MSG_REFUSED = 24,
  MSG_APPLY_LABEL = 25,
  MSG_APPLY_ATTR = 26,
  MSG_APPLY_ATTR_STRING = 27,
  MSG_UNKNOWN_MTYPE = 28,
  MSG_HLINK_SYNTAX = 29,
  MSG_NO_HLTYPE = 30,
  MSG_MKHLINK_FAILED = 31,
  MSG_APPLY_HLINK = 32,
  MSG_NO_PNAME = 33,
  MSG_OTHER_PLATFORM = 36,
  MSG_WEB_INTERACTIVE = 37,
  MSG_BAD_OPVEC = 38,
};

inline const imsg_msg_table_t *table() { return _trig_vob_msg_table_adr(); }

// An internal error of the engine's table, logged from this module.
template <class... A>
void int_error(int index, int line, A... args) {
  tbs_log_int_error(kFacility, table(), index, kModule, line, nullptr, args...);
}

// The "trig_xxx called" trace at level 3 of the engine's facility.
void trace_called(const char *routine);
// The firing trace switch: read once per process, at the first pre-operation firing.
bool tracing_on();
void read_trace_switch();

// The event variables' environment strings of one list, put back before a session's actions.
tbs_status_t put_restore_env(char *const *list);

// True when the variable has been set by the build under way.
bool ev_set_now(int id);

// Session area helpers.
char *area_strdup(stg_area_t area, const char *text);

// --- The build steps every builder shares ---

// What the fetch found for a builder, in the session area.
struct Candidates {
  int32_t count = 0;
  tbs_dbid_t *ids = nullptr;
  vob_trtype_info_t *infos = nullptr;
  char **names = nullptr;
};

struct BuildArgs {
  vobh_t vobh = nullptr;
  const char *routine = nullptr;    // traced at level 3
  vob_op_t op = 0;
  tbs_dbid_t fetch_obj = 0;         // whose trigger types count
  const char *view_tag = nullptr;   // null: the current view; empty: none
  vob_event_info_t *event = nullptr;
  int fetch_continue = 0;
  bool reset_evs = true;
  int32_t continue_on_error = 0;
  // Build the session even when the filter keeps nothing (kKeepFiltered), or even when the
  // fetch finds nothing (kKeepEmpty): the hyperlink builders' end sessions.
  int keep = 0;
};

inline constexpr int kKeepFiltered = 1, kKeepEmpty = 2;

// What a variables callback sees: the session area, the view tag in use (null: none) and the
// values a builder's pathname variables build on.
struct Build {
  const BuildArgs *args = nullptr;
  stg_area_t area = STG_AREA_NULL;
  const char *view_tag = nullptr;   // the tag in use, in the area, or null
  Candidates cand;
  std::string xn_sfx;
  char **restore_env = nullptr;
  trig_session_t *next = nullptr;
};

// The filter: gives the candidates that do not apply trigger kind 0 (a status ends the build).
using Filter = std::function<tbs_status_t(Build &)>;
// The operation's own variables (after the common ones; a status ends the build).
using Vars = std::function<tbs_status_t(Build &)>;

// Steps 2 to 12: builds the session or none (*session null, status 0 when nothing applies).
tbs_status_t build_session(const BuildArgs &args, const Filter &filter, const Vars &vars,
                           trig_session_t **session);

// True when a candidate is still enabled.
inline bool enabled(const vob_trtype_info_t &info) { return info.kind != 0; }

// The pathname of `dbid` in the build's view (flags plus 0x300): empty without a view tag.
tbs_status_t obj_pname(Build &b, tbs_dbid_t dbid, uint32_t flags, std::string *out);

// Sets `PN` and `XPN` from a pathname and a version or branch text.
tbs_status_t set_pn_xpn(Build &b, const std::string &pname, const char *idstr);

// Sets `PN` from a pathname without its trailing extended-naming symbol.
tbs_status_t set_pn(const std::string &pname);

// True when a VOB below feature level 7 cannot hold the vector: a bit above bit 16 of word 3,
// or any bit of words 4 to 7.
inline bool opvec_beyond_legacy(const vob_opvec_t &vec) {
  if ((vec.word[3] >> 17) != 0) return true;
  for (int i = 4; i < VOB_OPVEC_WORDS; ++i)
    if (vec.word[i] != 0) return true;
  return false;
}

// One slot of an operation's texts holds at most this less one characters.
inline constexpr size_t kTextSlot = 256;

// The variable that holds the name of a type of meta-type `m` (EV_NULL: none).
int name_ev_of(vob_mtype_t m);

// The series marks, consumed by the checkout, uncheckout and checkin builders.
tbs_status_t consume_series();

// --- What the name, branch and element builders share ---

// Sets variable `id` to the name of object `dbid` (at most 255 characters).
tbs_status_t set_name_ev(vobh_t v, tbs_dbid_t dbid, int id);

// Gives trigger kind 0 to every candidate whose restrictions refuse the element type (key 13)
// or, when `brtype` is not 0, the branch type (key 14).
void keep_matching(Build &b, tbs_dbid_t eltype, tbs_dbid_t brtype);

// The pathname without a trailing extended-naming symbol.
std::string strip_ext(const std::string &pname);

// The pathname, the extended-naming symbol and `id`: the symbol is not doubled when the
// pathname already ends with it.
std::string join_ext(const Build &b, const std::string &pname, const std::string &id);

// Sets `POP_KIND` to the parent operation and gathers the session's saved variables: each of
// `ids` (set to the empty text first when this build did not set it), then `PN` and `XPN` when
// they have a value.  Runs after trig_update_evs, so what it sets stays.
tbs_status_t keep_parent_env(Build &b, vob_op_t parent, std::initializer_list<int> ids);

// The second step of a compound operation: the name cataloguing of `dir_version` built with
// `first` as its previous session, handed back as the chain's head, or `first` alone when the
// cataloguing builds nothing; a failure ends `first`.
tbs_status_t chain_lnname(trig_session_t *first, vobh_t v, tbs_dbid_t dir_version,
                          const char *name, tbs_dbid_t obj, const char *view_tag,
                          vob_event_info_t *event, vob_op_t parent, trig_session_t **session);

// --- What the label, attribute and hyperlink builders share ---

// One variable of a saved list: always (set to the empty text first when this build did not
// set it), or only when this build gave it a value.
struct EnvItem {
  int id;
  bool only_valued = false;
};

// The saved list of `items` in order, from the variables' current strings, in the build's
// area; a variable without a string is 1001.
tbs_status_t gather_env(Build &b, std::initializer_list<EnvItem> items, char ***list);

// The selector of an object without an element ("<kind keyword>:<name>", no VOB part) and its
// kind: the project-model meta-types read it, the others take their meta-type's.
tbs_status_t objsel_of(vobh_t v, tbs_dbid_t obj, vob_mtype_t m, std::string *selector,
                       vob_objsel_kind_t *kind);

// The pathname variables of `obj` (meta-type `m`, element `elem`) as the view `tag` sees it
// (flags 64): `ID_STR` the version identifier of a version or the pathname of a branch, `XPN`
// the pathname joined with it (the pathname itself for an element), `PN` the pathname without
// a trailing extended-naming symbol.  No tag: no pathname; a version's or branch's `ID_STR`
// is still set.
tbs_status_t elem_pname_evs(Build &b, vobh_t v, tbs_dbid_t obj, vob_mtype_t m, tbs_dbid_t elem,
                            const char *tag);

}  // namespace vob::trig

// The builders that only the object layer calls (not exported).
extern "C" {

tbs_status_t trig_rmversion(vobh_t vobh, tbs_dbid_t elem, const tbs_dbid_t *versions,
                            int32_t count, const char *view_tag, vob_event_info_t *event,
                            trig_session_t **session);
tbs_status_t trig_rmname(vobh_t vobh, tbs_dbid_t dir_version, const char *name, tbs_dbid_t obj,
                         const char *view_tag, vob_event_info_t *event, vob_op_t parent_op,
                         trig_session_t **session);
tbs_status_t trig_lnname(vobh_t vobh, tbs_dbid_t dir_version, const char *name, tbs_dbid_t obj,
                         const char *view_tag, vob_event_info_t *event, trig_session_t *previous,
                         vob_op_t parent_op, trig_session_t **session);
tbs_status_t trig_move(vobh_t vobh, tbs_dbid_t src_dir, const char *src_name, tbs_dbid_t dst_dir,
                       const char *dst_name, tbs_dbid_t obj, const char *src_pname,
                       const char *dst_pname, const char *src_view_tag, const char *dst_view_tag,
                       vob_event_info_t *event, trig_session_t **session);
tbs_status_t trig_elem_chtype(vobh_t vobh, tbs_dbid_t elem, tbs_dbid_t new_type,
                              const char *view_tag, vob_event_info_t *event,
                              trig_session_t **session);
tbs_status_t trig_branch_chtype(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t new_type,
                                const char *view_tag, vob_event_info_t *event,
                                trig_session_t **session);
tbs_status_t trig_rmbranch(vobh_t vobh, tbs_dbid_t branch, const char *view_tag,
                           vob_event_info_t *event, trig_session_t **session);
tbs_status_t trig_reserve(vobh_t vobh, tbs_dbid_t branch, const char *view_tag,
                          const char *view_host, const char *view_pname,
                          const tbs_uuid_t *view_uuid, vob_event_info_t *event,
                          trig_session_t **session);
tbs_status_t trig_unreserve(vobh_t vobh, tbs_dbid_t branch, const char *view_tag,
                            const char *view_host, const char *view_pname,
                            const tbs_uuid_t *view_uuid, vob_event_info_t *event,
                            trig_session_t **session);
tbs_status_t trig_mkelem_only(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                              tbs_dbid_t eltype, const char *view_tag, vob_event_info_t *event,
                              vob_op_t parent_op, trig_session_t **session);
tbs_status_t trig_mkslink_only(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                               const char *text, const char *view_tag, vob_event_info_t *event,
                               vob_op_t parent_op, trig_session_t **session);
// `link` 1 for a symbolic link, 0 for an element.
tbs_status_t trig_rmelem(vobh_t vobh, tbs_dbid_t obj, int link, const char *view_tag,
                         vob_event_info_t *event, trig_session_t **session);

}  // extern "C"

#endif
