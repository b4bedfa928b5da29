// The sessions of version removal, of removing and cataloguing a name in a directory version
// (alone or as a step of a compound operation), of a move (the two name steps chained) and of
// element and branch type changes; with the helpers the branch and element builders share.
#include <cstring>
#include <string>
#include <vector>

#include "tbs/tbs_pname.h"
#include "trig_priv.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/utl.h"
#include "vob/version/branch.h"
#include "vob/version/ver.h"

namespace {

using namespace vob::trig;

// Builds the trigger sessions for removing versions, removing or adding a directory name, moving a
// name and changing an element's or branch's type. Each entry gives build_session a filter that
// reads the types and drops trigger types that do not match, and a step that sets the variables
// from those types, so the filter has to come first. Removing and adding a name share name_step. A
// move runs it twice and links the second session to the first, with each step naming the other as
// its parent operation.
constexpr vob_op_t kOpRmver = 16, kOpRmname = 17, kOpChtype = 18, kOpLnname = 32;
constexpr vob_mtype_t kDirElem = 2, kDirVersion = 3, kVersion = 8;
constexpr vob_mtype_t kEltypeMtype = 13, kBrtypeMtype = 14;
constexpr uint32_t kDirFlags = 0x4C0, kElemFlags = 0x40;
constexpr size_t kIdRoom = 1024;

// A variable whose current value is not empty and was set by the build under way.
bool has_value_now(int id) {
  if (!ev_set_now(id)) return false;
  const char *current = trig_get_ev_str(id);
  if (current == nullptr) return false;
  // The string has the form NAME=value, so "X=" is set but has no value.
  const char *eq = strchr(current, '=');
  return eq != nullptr && eq[1] != '\0';
}

// Copies the whole NAME=value string into the session's area and appends it, so the kept text no
// longer depends on the variable's current value. On failure items is unchanged.
tbs_status_t keep_current(Build &b, std::vector<char *> &items, int id) {
  const char *current = trig_get_ev_str(id);
  if (current == nullptr) return TBS_ST_ERROR;
  char *copy = area_strdup(b.area, current);
  if (copy == nullptr) return TBS_ST_ENOMEM;
  items.push_back(copy);
  return 0;
}

// The directory version's element and branch, read before the session's area exists.
struct Dir {
  // The type ids stay zero until read_dir_types runs inside the filter; read_dir fills only the
  // first two.
  tbs_dbid_t elem = 0, branch = 0, eltype = 0, brtype = 0;
};

// Kept apart from the type lookup because the element must be known before build_session, as the
// object whose triggers are fetched.
tbs_status_t read_dir(vobh_t v, tbs_dbid_t dir_version, Dir *d) {
  tbs_status_t st = ver_get_elem(v, dir_version, &d->elem);
  if (st == 0) st = ver_get_branch(v, dir_version, &d->branch);
  return st;
}

// Needs elem and branch already filled by read_dir.
tbs_status_t read_dir_types(vobh_t v, Dir *d) {
  tbs_status_t st = map_obj_get_type(v, d->elem, &d->eltype);
  if (st == 0) st = map_obj_get_type(v, d->branch, &d->brtype);
  return st;
}

// The directory version's pathname in the view with "\" and the name joined, or empty.
tbs_status_t dir_entry_pname(Build &b, tbs_dbid_t dir_version, const char *name,
                             std::string *out) {
  const tbs_status_t st = obj_pname(b, dir_version, kDirFlags, out);
  // For directory pathname D and name f the result is D\f. An empty pathname stays empty, so a
  // bare "\f" is never produced, and a null name counts as empty.
  if (st == 0 && !out->empty()) *out += std::string("\\") + (name != nullptr ? name : "");
  return st;
}

// Looks the object up, so callers must first rule out an id of zero.
tbs_status_t set_mtype_of(vobh_t v, tbs_dbid_t obj) {
  int32_t m = 0;
  const tbs_status_t st = map_obj_get_mtype(v, obj, &m);
  return st != 0 ? st : trig_set_ev(EV_MTYPE, utl_mtype_to_str(m));
}

// The directory builders: one text for both pathname variables.
tbs_status_t set_entry_pn(const std::string &text) {
  // No pathname is not an error: both variables stay unset, and keep_parent_env later leaves them
  // out of its list.
  if (text.empty()) return 0;
  tbs_status_t st = trig_set_ev(EV_PN, text.c_str());
  if (st == 0) st = trig_set_ev(EV_XPN, text.c_str());
  return st;
}

// The arguments of one name step, borrowed for the length of the call; the struct owns none of its
// pointers.
struct NameStep {
  vob_op_t op;
  const char *routine;
  tbs_dbid_t dir_version;
  const char *name;
  tbs_dbid_t obj;
  const char *view_tag;
  vob_event_info_t *event;
  trig_session_t *previous;  // the cataloguing of a chain only
  // Zero when the step is not part of a compound operation; then no parent variables are set and
  // no list is kept.
  vob_op_t parent;
};

// Shared by trig_rmname and trig_lnname. It resolves the directory's element and branch, matches
// trigger types against their types, and sets EV_PN and EV_XPN to the directory entry. Adding a
// name also sets EV_PN2 and links to the previous session.
tbs_status_t name_step(vobh_t v, const NameStep &n, trig_session_t **session) {
  if (session != nullptr) *session = nullptr;
  Dir d;
  if (tbs_status_t st = read_dir(v, n.dir_version, &d); st != 0) {
    trace_called(n.routine);
    return st;
  }
  BuildArgs a;
  a.vobh = v;
  a.routine = n.routine;
  a.op = n.op;
  a.fetch_obj = d.elem;
  a.view_tag = n.view_tag;
  a.event = n.event;
  // Inside a chain the cataloguing keeps the previous step's variables current; alone it
  // starts afresh like every other builder.
  a.reset_evs = !(n.op == kOpLnname && n.previous != nullptr);
  const bool lnname = n.op == kOpLnname;
  return build_session(
      a,
      [&](Build &b) -> tbs_status_t {
        // Writes the types into d, which the variable step below reads through the same reference.
        if (tbs_status_t st = read_dir_types(v, &d); st != 0) return st;
        keep_matching(b, d.eltype, d.brtype);
        return 0;
      },
      [&](Build &b) -> tbs_status_t {
        tbs_status_t st = set_name_ev(v, d.eltype, EV_ELTYPE);
        if (st == 0) st = set_name_ev(v, d.brtype, EV_BRTYPE);
        if (st != 0) return st;
        // A removal sets the object's type here; adding a name does so further down. With an obj
        // of zero neither sets EV_MTYPE.
        if (!lnname && n.obj != 0 && (st = set_mtype_of(v, n.obj)) != 0) return st;
        std::string text;
        if ((st = dir_entry_pname(b, n.dir_version, n.name, &text)) != 0) return st;
        if ((st = set_entry_pn(text)) != 0) return st;
        if (lnname) {
          if (n.obj != 0) {
            // Replaces the entry's text with the object's own pathname for EV_PN2. With an obj of
            // zero the text is kept, so for entry D\f EV_PN2 is also made from D\f.
            if ((st = obj_pname(b, n.obj, kElemFlags, &text)) != 0) return st;
            if ((st = set_mtype_of(v, n.obj)) != 0) return st;
          }
          if ((st = trig_set_ev(EV_PN2, strip_ext(text).c_str())) != 0) return st;
        }
        trig_update_evs();
        // Puts the new session in front of the earlier step's, so the caller holds both through
        // one pointer.
        if (lnname) b.next = n.previous;
        if (n.parent == 0) return 0;
        // Called even where its list is dropped just below, because it also sets EV_POP_KIND to
        // the parent operation.
        if ((st = keep_parent_env(b, n.parent, {EV_POP_KIND, EV_OP_KIND, EV_ELTYPE, EV_BRTYPE})) !=
            0)
          return st;
        // A lone cataloguing keeps nothing: only the head of a chain puts its list back.
        if (lnname && n.previous == nullptr) b.restore_env = nullptr;
        return 0;
      },
      session);
}

}  // namespace

namespace vob::trig {

// Reads the object's name into a fixed buffer and sets variable id to it. If the name can't be
// read, the variable is not touched and the status is returned.
tbs_status_t set_name_ev(vobh_t v, tbs_dbid_t dbid, int id) {
  char name[256];
  name[0] = '\0';
  const tbs_status_t st = map_obj_get_name(v, dbid, sizeof name, name);
  return st != 0 ? st : trig_set_ev(id, name);
}

// Drops the candidates that do not match by setting their kind to 0; the array and its count are
// unchanged. A brtype of zero skips the branch test altogether, which trig_elem_chtype relies on.
void keep_matching(Build &b, tbs_dbid_t eltype, tbs_dbid_t brtype) {
  constexpr vob_mtype_t kKeyEltype = 13, kKeyBrtype = 14;
  for (int32_t i = 0; i < b.cand.count; ++i) {
    vob_trtype_info_t &info = b.cand.infos[i];
    if (trig_type_match(&info, eltype, kKeyEltype, 0) == 0 ||
        (brtype != 0 && trig_type_match(&info, brtype, kKeyBrtype, 0) == 0))
      info.kind = 0;
  }
}

// The library function edits a char buffer in place, so it gets a writable, terminated copy. The
// result is read up to the terminator it leaves; an empty pathname is passed as an empty string.
std::string strip_ext(const std::string &pname) {
  std::vector<char> cut(pname.begin(), pname.end());
  cut.push_back('\0');
  tbs_strip_ver_ext_chars(cut.data());
  return cut.data();
}

// Adds the suffix only if the pathname does not already end in it. With a suffix of "@@" and an id
// of "\main\1", both "a" and "a@@" give "a@@\main\1". With an empty suffix the two parts are
// simply joined.
std::string join_ext(const Build &b, const std::string &pname, const std::string &id) {
  const std::string &sfx = b.xn_sfx;
  const bool ends = !sfx.empty() && pname.size() >= sfx.size() &&
                    pname.compare(pname.size() - sfx.size(), sfx.size(), sfx) == 0;
  return ends ? pname + id : pname + sfx + id;
}

// Records the parent operation, then saves the listed variables in b.restore_env as a
// null-terminated array in the session's area. EV_POP_KIND is set first so that its new value is
// the one copied.
tbs_status_t keep_parent_env(Build &b, vob_op_t parent, std::initializer_list<int> ids) {
  tbs_status_t st = trig_set_ev(EV_POP_KIND, utl_op_to_str(parent));
  if (st != 0) return st;
  std::vector<char *> items;
  for (int id : ids) {
    // A variable this build has not set is made empty first, so the list holds an entry for each
    // requested id and not a value left from before.
    if (!ev_set_now(id) && (st = trig_set_ev(id, "")) != 0) return st;
    if ((st = keep_current(b, items, id)) != 0) return st;
  }
  // The pathnames follow the requested ids and appear only when they have a value.
  for (int id : {int(EV_PN), int(EV_XPN)})
    if (has_value_now(id) && (st = keep_current(b, items, id)) != 0) return st;
  auto *list = static_cast<char **>(stg_alloc(b.area, sizeof(char *) * (items.size() + 1)));
  if (list == nullptr) return TBS_ST_ENOMEM;
  for (size_t i = 0; i < items.size(); ++i) list[i] = items[i];
  list[items.size()] = nullptr;
  // Assigned only once the list is complete, so a failure above never leaves a partly filled one.
  b.restore_env = list;
  return 0;
}

// Adds the name step to a first session and takes over that session: on failure it is ended here,
// on success it is reachable through *session. The session pointer must not be null, as it is read
// back below.
tbs_status_t chain_lnname(trig_session_t *first, vobh_t v, tbs_dbid_t dir_version,
                          const char *name, tbs_dbid_t obj, const char *view_tag,
                          vob_event_info_t *event, vob_op_t parent, trig_session_t **session) {
  const tbs_status_t st =
      trig_lnname(v, dir_version, name, obj, view_tag, event, first, parent, session);
  if (st != 0) {
    (void)trig_end_session(&first);
    return st;
  }
  // The second step can succeed without building a session; the first is then returned alone, so
  // it is not lost.
  if (*session == nullptr) *session = first;
  return 0;
}

}  // namespace vob::trig

extern "C" {

tbs_status_t trig_rmversion(vobh_t v, tbs_dbid_t elem, const tbs_dbid_t *versions,
                            int32_t count, const char *view_tag, vob_event_info_t *event,
                            trig_session_t **session) {
  if (session != nullptr) *session = nullptr;
  // The first version is read unconditionally below, so an empty list has to be refused here.
  if (versions == nullptr || count < 1) {
    trace_called("trig_rmversion");
    return TBS_ST_EINVAL;
  }
  BuildArgs a;
  a.vobh = v;
  a.routine = "trig_rmversion";
  a.op = kOpRmver;
  a.fetch_obj = elem;
  a.view_tag = view_tag;
  a.event = event;
  tbs_dbid_t eltype = 0, branch = 0, brtype = 0;
  return build_session(
      a,
      [&](Build &b) -> tbs_status_t {
        tbs_status_t st = map_obj_get_type(v, elem, &eltype);
        // The branch type comes from the first version alone, and serves both the matching and
        // EV_BRTYPE.
        if (st == 0) st = ver_get_branch(v, versions[0], &branch);
        if (st == 0) st = map_obj_get_type(v, branch, &brtype);
        if (st != 0) return st;
        keep_matching(b, eltype, brtype);
        return 0;
      },
      [&](Build &b) -> tbs_status_t {
        tbs_status_t st = set_name_ev(v, eltype, EV_ELTYPE);
        if (st == 0) st = set_name_ev(v, brtype, EV_BRTYPE);
        int32_t m = 0;
        if (st == 0) st = map_obj_get_mtype(v, elem, &m);
        // The object at hand is the element, but EV_MTYPE must name what is removed: element type
        // 2 gives version type 3, any other gives 8.
        if (st == 0)
          st = trig_set_ev(EV_MTYPE, utl_mtype_to_str(m == kDirElem ? kDirVersion : kVersion));
        std::string pname;
        if (st == 0) st = obj_pname(b, elem, kElemFlags, &pname);
        if (st != 0) return st;
        const std::string pn = strip_ext(pname);
        if ((st = trig_set_ev(EV_PN, pn.c_str())) != 0) return st;
        std::string ids;
        // The ids are joined with single spaces and none at the ends, so two versions give "id1
        // id2". One unreadable id fails the whole build.
        for (int32_t i = 0; i < count; ++i) {
          char id[kIdRoom];
          id[0] = '\0';
          if ((st = ver_get_idstr(v, versions[i], sizeof id, id)) != 0) return st;
          if (i > 0) ids += ' ';
          ids += id;
        }
        if ((st = trig_set_ev(EV_ID_STR, ids.c_str())) != 0) return st;
        // Several versions have no one extended pathname.
        if (count == 1 && !pname.empty())
          st = trig_set_ev(EV_XPN, join_ext(b, pn, ids).c_str());
        return st;
      },
      session);
}

tbs_status_t trig_rmname(vobh_t v, tbs_dbid_t dir_version, const char *name, tbs_dbid_t obj,
                         const char *view_tag, vob_event_info_t *event, vob_op_t parent_op,
                         trig_session_t **session) {
  // The previous session is null, since a removal is never linked behind another step here.
  const NameStep n{kOpRmname, "trig_rmname", dir_version, name,     obj,
                   view_tag,  event,         nullptr,     parent_op};
  return name_step(v, n, session);
}

tbs_status_t trig_lnname(vobh_t v, tbs_dbid_t dir_version, const char *name, tbs_dbid_t obj,
                         const char *view_tag, vob_event_info_t *event, trig_session_t *previous,
                         vob_op_t parent_op, trig_session_t **session) {
  // A non-null previous session makes this the second step of a chain: the variables are then not
  // reset, and the new session is linked to it.
  const NameStep n{kOpLnname, "trig_lnname", dir_version, name,     obj,
                   view_tag,  event,         previous,    parent_op};
  return name_step(v, n, session);
}

tbs_status_t trig_move(vobh_t v, tbs_dbid_t src_dir, const char *src_name, tbs_dbid_t dst_dir,
                       const char *dst_name, tbs_dbid_t obj, const char *, const char *,
                       const char *src_view_tag, const char *dst_view_tag,
                       vob_event_info_t *event, trig_session_t **session) {
  trace_called("trig_move");
  // A null session pointer is refused, because chain_lnname reads the result back through it.
  if (session == nullptr) return TBS_ST_ERROR;
  *session = nullptr;
  trig_session_t *removal = nullptr;
  // Each half names the other as its parent: the removal is built under kOpLnname and the addition
  // under kOpRmname. The removal uses the source directory and view tag, the addition the
  // destination's.
  const tbs_status_t st =
      trig_rmname(v, src_dir, src_name, obj, src_view_tag, event, kOpLnname, &removal);
  if (st != 0) return st;
  // From here on the removal's session belongs to chain_lnname, which ends it if the second half
  // fails, so it must not be ended again here.
  return chain_lnname(removal, v, dst_dir, dst_name, obj, dst_view_tag, event, kOpRmname,
                      session);
}

tbs_status_t trig_elem_chtype(vobh_t v, tbs_dbid_t elem, tbs_dbid_t new_type,
                              const char *view_tag, vob_event_info_t *event,
                              trig_session_t **session) {
  BuildArgs a;
  a.vobh = v;
  a.routine = "trig_elem_chtype";
  a.op = kOpChtype;
  a.fetch_obj = elem;
  a.view_tag = view_tag;
  a.event = event;
  tbs_dbid_t eltype = 0;
  return build_session(
      a,
      [&](Build &b) -> tbs_status_t {
        if (tbs_status_t st = map_obj_get_type(v, elem, &eltype); st != 0) return st;
        // There is no branch in this operation, so zero is passed and a trigger type's branch
        // restriction is not tested.
        keep_matching(b, eltype, 0);
        return 0;
      },
      [&](Build &b) -> tbs_status_t {
        tbs_status_t st = set_name_ev(v, eltype, EV_ELTYPE);
        // The type being changed is what the operation is about, not the element.
        if (st == 0) st = trig_set_ev(EV_MTYPE, utl_mtype_to_str(kEltypeMtype));
        // EV_ELTYPE holds the type the element still has, and EV_NEW_TYPE the one it is to get.
        if (st == 0) st = set_name_ev(v, new_type, EV_NEW_TYPE);
        std::string pname;
        if (st == 0) st = obj_pname(b, elem, kElemFlags, &pname);
        // Without a pathname the build still succeeds, and neither EV_XPN nor EV_PN is set.
        if (st != 0 || pname.empty()) return st;
        // An element has no version or branch id to join, so EV_XPN is the pathname as returned
        // and EV_PN the same with its extension stripped.
        if ((st = trig_set_ev(EV_XPN, pname.c_str())) != 0) return st;
        return trig_set_ev(EV_PN, strip_ext(pname).c_str());
      },
      session);
}

tbs_status_t trig_branch_chtype(vobh_t v, tbs_dbid_t branch, tbs_dbid_t new_type,
                                const char *view_tag, vob_event_info_t *event,
                                trig_session_t **session) {
  if (session != nullptr) *session = nullptr;
  tbs_dbid_t elem = 0;
  // The candidate trigger types are fetched for the element that owns the branch, so it must be
  // found before the arguments are filled.
  if (tbs_status_t st = branch_get_elem(v, branch, &elem); st != 0) {
    trace_called("trig_branch_chtype");
    return st;
  }
  BuildArgs a;
  a.vobh = v;
  a.routine = "trig_branch_chtype";
  a.op = kOpChtype;
  a.fetch_obj = elem;
  a.view_tag = view_tag;
  a.event = event;
  tbs_dbid_t eltype = 0, brtype = 0;
  return build_session(
      a,
      [&](Build &b) -> tbs_status_t {
        tbs_status_t st = map_obj_get_type(v, elem, &eltype);
        if (st == 0) st = map_obj_get_type(v, branch, &brtype);
        if (st != 0) return st;
        // Both types must match here, unlike an element's type change, which tests the element
        // type only.
        keep_matching(b, eltype, brtype);
        return 0;
      },
      [&](Build &b) -> tbs_status_t {
        tbs_status_t st = set_name_ev(v, eltype, EV_ELTYPE);
        if (st == 0) st = set_name_ev(v, brtype, EV_BRTYPE);
        if (st == 0) st = trig_set_ev(EV_MTYPE, utl_mtype_to_str(kBrtypeMtype));
        if (st == 0) st = set_name_ev(v, new_type, EV_NEW_TYPE);
        std::string pname;
        // This is the element's pathname; the branch is added below by joining its own id.
        if (st == 0) st = obj_pname(b, elem, kElemFlags, &pname);
        if (st != 0) return st;
        const std::string pn = strip_ext(pname);
        if ((st = trig_set_ev(EV_PN, pn.c_str())) != 0) return st;
        char id[kIdRoom];
        id[0] = '\0';
        if ((st = branch_get_pname(v, branch, sizeof id, id)) != 0) return st;
        if ((st = trig_set_ev(EV_ID_STR, id)) != 0) return st;
        // EV_PN is set even when empty, but EV_XPN only with a pathname, since a branch id alone
        // would not name a file. For pathname P it is P, the suffix and the branch id.
        return pn.empty() ? 0 : trig_set_ev(EV_XPN, join_ext(b, pn, id).c_str());
      },
      session);
}

}  // extern "C"
