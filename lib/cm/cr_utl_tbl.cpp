// The configuration-record tables: the shared table of the VOBs, views, texts and object
// lookups that readers of many records share, the name table that gives each object of one
// record its pathname (and optionally reorders the record), and the pathname services around
// them.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cm/cm_cr.h"
#include "cm/cr_utl.h"
#include "cr_utl_msgs.h"
#include "cr_utl_priv.h"
#include "dezo/dezo_ioctl.h"
#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "nt/unixemu.h"
#include "tbs/tbs_ident.h"
#include "tbs/tbs_pname.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_mfs.h"
#include "view/ws/view_ws_prop.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_slink.h"
#include "vob/api/vob_ver.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/vob_resolve.h"

namespace {
namespace cr_utl_tbl {

// Turns the ids in configuration records into names that can be shown. A shared table collects
// VOBs, views and interned strings over many records; a name table is built on top of it for one
// record and borrows its strings, so the shared table must outlive it. Building a name table first
// enters the record's VOBs and views, then gives each object a parent pathname, and at the end may
// reorder the record itself. Lookups of id strings and elements are cached in the shared table,
// failures included. The remaining functions convert pathnames, choose the current view and answer
// questions about lists of VOBs.
constexpr const char kSubsystem[] = "cm/cr_utl";
constexpr const char kLogSubsystem[] = "cm";
constexpr size_t kPnSize = 1024;
constexpr size_t kHostSize = 256;
constexpr size_t kTagSize = 256;
constexpr size_t kVobListStart = 16;
constexpr size_t kViewListStart = 2;
constexpr size_t kCacheBuckets = 127;
constexpr int32_t kMtypeDirVersion = 3;
constexpr int32_t kMtypeDoVersion = 6;
constexpr int32_t kMtypeSlink = 7;
constexpr int32_t kMtypeVersion = 8;
constexpr int32_t kMtypeDo = 9;
constexpr int32_t kMtypeViewDo = 22;
constexpr int32_t kMtypeViewDoUnshared = 26;
constexpr uint8_t kFtypeDir = 2;
// The vob_index of an object that names no VOB. It is tested separately from the bound of the
// record's VOB list.
constexpr uint16_t kNoVob = 0xffff;

const imsg_msg_table_t *table() { return _cr_utl_cm_msg_table_adr(); }
const imsg_msg_table_t *common() { return _tbs_cmsg_tbs_msg_table_adr(); }

void trace_called(const char *routine) {
  if (imsg_trace_wanted(kSubsystem, 3))
    imsg_print_shared(IMSG_KIND_TRACE, kSubsystem, "%s called\n", -1, routine);
}

void no_storage(int line) {
  tbs_log_int_error(kLogSubsystem, common(), CR_UTL_COMMON_NO_STORAGE, __FILE__, line, nullptr);
}

// Copies `text` into out of `size` bytes; false when it does not fit.
bool fits_into(const char *text, size_t size, char *out) {
  const size_t n = strlen(text);
  // The terminator needs a byte as well: a text of 1023 characters fits a buffer of 1024, one of
  // 1024 does not. On failure out is left untouched.
  if (n >= size) return false;
  memcpy(out, text, n + 1);
  return true;
}

using OidHash = cm::OidHash;
using OidEq = cm::OidEq;
template <class V>
using OidMap = std::unordered_map<tbs_oid_t, V, OidHash, OidEq>;

bool is_null(const tbs_oid_t &o) { return OidEq()(o, TBS_OID_NULL); }

// Copies the bytes instead of casting the pointer, which would break the aliasing rules; the
// assertion guards the equal sizes this relies on.
tbs_uuid_t as_uuid(const tbs_oid_t &o) {
  tbs_uuid_t u;
  static_assert(sizeof u == sizeof o);
  memcpy(&u, &o, sizeof u);
  return u;
}

}  // namespace cr_utl_tbl
}  // namespace


// Created with new and released with delete whatever its area is; the area governs only the host
// and path strings of the views. Names handed out by the table are interned in it and die with it.
struct cr_utl_shared_table {
  // The name points into the table's strings. The handle is null when the VOB is not mounted here,
  // so a listed VOB may still have no handle.
  struct VobEntry {
    tbs_oid_t oid;
    const char *name;
    vobh_t vob;
  };
  // The handle is opened on first demand and closed with the table. Once failed is set, no further
  // attempt is made to reach the view. Host and path are null if their storage could not be had.
  struct ViewEntry {
    tbs_uuid_t uuid;
    char *host;
    char *path;
    bool failed;
    view_clnt_handle_t *handle;
  };
  // A dbid of 0 records that the version was looked up and no element was found.
  struct Elem {
    tbs_oid_t oid;
    tbs_dbid_t dbid;
  };

  stg_area_t area = STG_AREA_HEAP;
  std::vector<VobEntry> vobs;
  // Elements of an unordered_set stay at their address when it rehashes, so the pointers given out
  // by intern remain valid while the set grows. Replacing it with a vector would break them, and
  // erasing an entry would leave its users with a dangling name.
  std::unordered_set<std::string> strings;
  std::unique_ptr<cr_utl_tbl::OidMap<Elem>> ver_elem;        // made on first use
  std::unique_ptr<cr_utl_tbl::OidMap<const char *>> idstrs;  // made on first use
  char cwd[cr_utl_tbl::kPnSize] = "";
  // Zero makes cr_utl_get_view_server_handle answer null, even for views already connected.
  int can_contact = 1;
  std::vector<ViewEntry> views;
  const char *unknown_vob = nullptr;
  const char *unknown_parent = nullptr;

  // Equal texts share one copy: emplace returns the existing element when the text is already
  // there.
  const char *intern(std::string_view text) { return strings.emplace(text).first->c_str(); }
  // The result points into a vector and is good only until the next view is added.
  ViewEntry *view(const tbs_uuid_t &uuid) {
    for (ViewEntry &v : views)
      if (tbs_uuid_eq(&v.uuid, &uuid)) return &v;
    return nullptr;
  }
};

// Allocated as raw storage from the area, so its members must stay plain data with no constructors
// or destructors. The first entries of dirs stand for the record's VOBs in record order, which
// lets an object's vob_index serve directly as an index; directories found among the objects
// follow.
struct cr_utl_nametable {
  // The pathname is borrowed from the shared table. A set rederive tells the second pass that
  // subdirectories must take their pathnames from this entry.
  struct Dir {
    tbs_oid_t oid;
    const char *pn;
    int rederive;
  };
  // desc belongs to the record and is null for an empty place. pos keeps the place the object had
  // before any reordering.
  struct Obj {
    tbs_cr_mfs_obj_desc_t *desc;
    const char *parent;
    unsigned pos;
  };
  stg_area_t area;
  cr_utl_shared_table_t *shared;
  Dir *dirs;
  size_t dir_count;
  size_t dir_capacity;
  unsigned count;
  Obj *objs;
};

namespace {
namespace cr_utl_tbl {

// The text is formatted once per table and then kept, so repeated misses cost no message lookup
// and return the same pointer.
const char *unknown_vob_text(cr_utl_shared_table_t *t) {
  if (t->unknown_vob == nullptr) {
    char buf[kPnSize];
    imsg_snprintf(buf, sizeof buf, table(), CR_UTL_MSG_VOB_PN_UNKNOWN);
    t->unknown_vob = t->intern(buf);
  }
  return t->unknown_vob;
}

const char *unknown_parent_text(cr_utl_shared_table_t *t) {
  if (t->unknown_parent == nullptr) {
    char buf[kPnSize];
    imsg_snprintf(buf, sizeof buf, table(), CR_UTL_MSG_PARENT_UNKNOWN);
    t->unknown_parent = t->intern(buf);
  }
  return t->unknown_parent;
}

// The display name of a VOB of a record and its handle when it is mounted here.
std::string vob_display_name(const tbs_cr_vob_desc_t &d, vobh_t *vob_out) {
  const std::string tag = std::string("<") + (d.vob_pname != nullptr ? d.vob_pname : "") + ">";
  vobh_t h = nullptr;
  int unique = 1;
  *vob_out = nullptr;
  // Without a handle nothing more can be asked about the VOB, so the name recorded in the
  // configuration record, in angle brackets, has to do.
  if (vob_ob_mounted_vob_oid_to_vobh(&d.vob_oid, &h, &unique) != 0 || h == nullptr) return tag;
  *vob_out = h;
  std::string name;
  char buf[kPnSize];
  char host[kHostSize];
  // Tries the mount directory first, then the storage location as "<host:path>", and falls back to
  // the recorded name.
  if (vob_ob_get_mount_dir_pname(h, 1, 0, sizeof buf, buf) == 0)
    name = buf;
  else if (vob_ob_get_fsname(h, sizeof host, host, sizeof buf, buf) == 0)
    name = std::string("<") + host + ":" + buf + ">";
  else
    name = tag;
  // Comes after the name is settled, because the warning tells the user which replica was taken.
  if (!unique) imsg_print(IMSG_KIND_WARNING, table(), CR_UTL_MSG_MULTIPLE_REPLICAS, name.c_str());
  return name;
}

void free_view_entries(cr_utl_shared_table_t *t) {
  for (auto &v : t->views) {
    if (v.handle != nullptr) view_free_handle(v.handle);
    v.handle = nullptr;
    // Strings from any other area are not released one by one; they stay with their area.
    if (t->area == STG_AREA_HEAP) {
      stg_free(v.host);
      stg_free(v.path);
    }
  }
  t->views.clear();
}

// The view-relative form of the directory the table is made for.
bool table_directory(cr_utl_shared_table_t *t, const char *dir_pn, vobh_t vob, tbs_dbid_t dbid,
                     const char *leaf) {
  char dir[kPnSize];
  // With a VOB, an object id and a leaf at hand the directory is already identified, and dir_pn is
  // not consulted.
  if (vob != nullptr && dbid != 0 && leaf != nullptr) {
    const tbs_status_t st = cr_utl_abspname_to_viewrel(dir_pn, vob, dbid, leaf, nullptr, nullptr,
                                                       1, sizeof t->cwd, t->cwd);
    return st == 0;
  }
  // A null or empty directory means the current one.
  if (dir_pn == nullptr || dir_pn[0] == '\0') {
    if (fileutl_getcwd(dir, sizeof dir) != 0) return false;
  } else if (!fits_into(dir_pn, sizeof dir, dir)) {
    return false;
  }
  const tbs_status_t st =
      cr_utl_abspname_to_viewrel(dir, nullptr, 0, nullptr, nullptr, nullptr, 1, sizeof t->cwd,
                                 t->cwd);
  // A directory that does not resolve to an object keeps its pathname as given. Any other error
  // makes the creation of the table fail.
  if (st == TBS_ST_NOT_FOUND) return fits_into(dir, sizeof t->cwd, t->cwd);
  return st == 0;
}

}  // namespace cr_utl_tbl
}  // namespace

extern "C" {

// Returns null when the directory cannot be established; the unique_ptr then frees the half-made
// table. Otherwise the caller owns the result and gives it back through
// cr_utl_destroy_shared_tables.
cr_utl_shared_table_t *cr_utl_create_shared_tables(stg_area_t area, const char *dir_pn,
                                                   vobh_t vob, tbs_dbid_t dbid,
                                                   const char *leaf) {
  cr_utl_tbl::trace_called("cr_utl_create_shared_tables");
  auto t = std::make_unique<cr_utl_shared_table>();
  t->area = area;
  t->vobs.reserve(cr_utl_tbl::kVobListStart);
  t->views.reserve(cr_utl_tbl::kViewListStart);
  t->strings.reserve(cr_utl_tbl::kCacheBuckets);
  if (!cr_utl_tbl::table_directory(t.get(), dir_pn, vob, dbid, leaf)) return nullptr;
  return t.release();
}

// Accepts a null argument or an already cleared pointer. Name tables made with this table must no
// longer be used afterwards, since their pathnames live in its strings.
void cr_utl_destroy_shared_tables(cr_utl_shared_table_t **table_inout) {
  cr_utl_tbl::trace_called("cr_utl_destroy_shared_tables");
  if (table_inout == nullptr || *table_inout == nullptr) return;
  cr_utl_shared_table_t *t = *table_inout;
  // Inhibit and enable must stay paired, so no return may be added between them.
  pfm_inhibit();
  // View handles are connections of this process: they close whatever the area.
  cr_utl_tbl::free_view_entries(t);
  delete t;
  pfm_enable();
  *table_inout = nullptr;
}

// Returns 1 when the record's view was already listed and 0 when it has just been added; VOBs are
// entered in either case. Calling it again for the same record adds nothing.
int cr_utl_enter_shared_vobs_and_views(cr_utl_shared_table_t *t, const tbs_cr_t *cr) {
  cr_utl_tbl::trace_called("cr_utl_enter_shared_vobs_and_views");
  for (uint32_t i = 0; i < cr->vob_count; ++i) {
    const tbs_cr_vob_desc_t *d = cr->vobs[i];
    if (d == nullptr) continue;
    bool listed = false;
    // VOBs are matched by oid alone. The first record to mention a VOB fixes its name and handle
    // for the life of the table, and a replica warning for it therefore appears only once.
    for (const auto &v : t->vobs) listed = listed || cr_utl_tbl::OidEq()(v.oid, d->vob_oid);
    if (listed) continue;
    vobh_t h = nullptr;
    const std::string name = cr_utl_tbl::vob_display_name(*d, &h);
    t->vobs.push_back({d->vob_oid, t->intern(name), h});
  }
  if (t->view(cr->view_uuid) != nullptr) return 1;
  char *host = nullptr, *path = nullptr;
  // A missing hint is split as an empty text. If storage runs out, host and path stay null and the
  // view is listed all the same.
  cr_utl_burst_view_hint_pn(cr->view_hint_pname != nullptr ? cr->view_hint_pname : "", t->area,
                            &host, &path);
  t->views.push_back({cr->view_uuid, host, path, false, nullptr});
  return 0;
}

// The name is never null: a VOB that is not listed gets the placeholder text and a null handle.
// The pointer remains valid until the shared table is destroyed.
const char *cr_utl_lookup_shared_vob(cr_utl_shared_table_t *t, const tbs_oid_t *vob_oid,
                                     vobh_t *vob_out) {
  cr_utl_tbl::trace_called("cr_utl_lookup_shared_vob");
  for (const auto &v : t->vobs) {
    if (cr_utl_tbl::OidEq()(v.oid, *vob_oid)) {
      if (vob_out != nullptr) *vob_out = v.vob;
      return v.name;
    }
  }
  if (vob_out != nullptr) *vob_out = nullptr;
  return cr_utl_tbl::unknown_vob_text(t);
}

// Null is stored as the empty string, so the result can be used as a text without a test.
const char *cr_utl_enter_shared_strtable(cr_utl_shared_table_t *t, const char *text) {
  return t->intern(text != nullptr ? text : "");
}

// The handle stays the property of the table, which closes it on destruction; a caller that freed
// it would leave a dangling handle for the next one. Null means that contact is switched off, the
// view is not listed, or it could not be reached.
view_clnt_handle_t *cr_utl_get_view_server_handle(cr_utl_shared_table_t *t,
                                                  const tbs_uuid_t *view_uuid) {
  cr_utl_tbl::trace_called("cr_utl_get_view_server_handle");
  if (!t->can_contact) return nullptr;
  cr_utl_shared_table::ViewEntry *v = t->view(*view_uuid);
  if (v == nullptr || v->failed) return nullptr;
  if (v->handle == nullptr) {
    view_clnt_handle_t *h = nullptr;
    if (view_get_handle_by_uuid(&v->uuid, v->host != nullptr ? v->host : "",
                                v->path != nullptr ? v->path : "", 1, &h) != 0) {
      // Remembers the failure, so that a record with many objects does not retry an unreachable
      // view for each of them.
      v->failed = true;
      return nullptr;
    }
    v->handle = h;
  }
  return v->handle;
}

// Neither closes open handles nor clears a remembered failure. Switching contact back on makes the
// open handles available again.
void cr_utl_set_can_contact_shared_views(cr_utl_shared_table_t *t, int flag) {
  t->can_contact = flag;
}

// Finds the root directory of the VOB's replica in the view, then searches for the oid from there.
// An answer of 0 covers both an absent object and a failed step, and status_out is written only
// when the answer is 1.
int cr_utl_view_has_oid(view_clnt_handle_t *view, const tbs_oid_t *oid, vobh_t vob,
                        const char *name, view_vstat_t *status_out) {
  cr_utl_tbl::trace_called("cr_utl_view_has_oid");
  if (view == nullptr || vob == nullptr) return 0;
  char host[cr_utl_tbl::kHostSize], path[cr_utl_tbl::kPnSize];
  tbs_oid_t vob_oid{}, replica{};
  if (vob_ob_get_fsname(vob, sizeof host, host, sizeof path, path) != 0) return 0;
  if (vob_ob_get_vob_oid(vob, &vob_oid) != 0) return 0;
  if (vob_ob_get_replica_oid(vob, &replica) != 0) return 0;
  const tbs_uuid_t vob_uuid = cr_utl_tbl::as_uuid(vob_oid), replica_uuid = cr_utl_tbl::as_uuid(replica);
  view_fhandle_t root{}, fh{};
  view_vstat_t attrs{}, found{};
  view_name_state_t state = 0;
  struct timeval when {};
  if (view_replica_root(view, &vob_uuid, &replica_uuid, host, path, name != nullptr ? name : "",
                        0, &root, &attrs, &state, &when) != 0)
    return 0;
  const tbs_uuid_t want = cr_utl_tbl::as_uuid(*oid);
  if (view_find_oid(view, &root, &want, &fh, &found) != 0) return 0;
  if (status_out != nullptr) *status_out = found;
  return 1;
}

const char *cr_utl_find_shared_idstr(cr_utl_shared_table_t *t, vobh_t vob, const tbs_oid_t *oid,
                                     const char *name, int32_t *mtype_inout) {
  cr_utl_tbl::trace_called("cr_utl_find_shared_idstr");
  // Leaves before the cache is touched, so a call without a handle does not spoil a later one that
  // has it.
  if (vob == nullptr) return nullptr;
  if (t->idstrs == nullptr) {
    t->idstrs = std::make_unique<cr_utl_tbl::OidMap<const char *>>();
    t->idstrs->reserve(cr_utl_tbl::kCacheBuckets);
  }
  // The key is the oid alone and a stored null is a final answer. On a hit mtype_inout is left as
  // it came.
  if (auto it = t->idstrs->find(*oid); it != t->idstrs->end()) return it->second;
  const char *text = nullptr;
  char buf[cr_utl_tbl::kPnSize];
  tbs_dbid_t dbid = 0;
  const tbs_status_t st = vob_obj_oid_to_dbid(vob, oid, &dbid);
  if (st == 0) {
    // A type of 0 means that the caller does not know it; the type is then read from the VOB and
    // passed back.
    int32_t mtype = mtype_inout != nullptr ? *mtype_inout : 0;
    if (mtype == 0 && map_obj_get_mtype(vob, dbid, &mtype) == 0 && mtype_inout != nullptr)
      *mtype_inout = mtype;
    // A symbolic link is identified by its text, any other object by its extended name.
    const tbs_status_t got = mtype == cr_utl_tbl::kMtypeSlink ? vob_slink_get_text(vob, dbid, sizeof buf, buf)
                                                  : vob_obj_get_name_ext(vob, dbid, sizeof buf, buf);
    if (got == 0) text = t->intern(buf);
  } else if (st == TBS_ST_NOT_FOUND) {
    // The VOB does not know the object, so it may exist only in a view. The views are asked in
    // listing order and the first one that has it ends the search, whether or not a text can be
    // made from it.
    for (size_t i = 0; i < t->views.size(); ++i) {
      view_clnt_handle_t *h = cr_utl_get_view_server_handle(t, &t->views[i].uuid);
      view_vstat_t vs{};
      if (h == nullptr || !cr_utl_view_has_oid(h, oid, vob, name, &vs)) continue;
      if (vs.mtype == cr_utl_tbl::kMtypeViewDoUnshared &&
          tbs_format_do_idstr(buf, 0, vs.fstat, vs.fstat.ino) == 0)
        text = t->intern(buf);
      break;
    }
  }
  // Null is stored as well, which spares asking the VOB and all the views again for the same
  // object.
  t->idstrs->emplace(*oid, text);
  return text;
}

tbs_status_t cr_utl_get_name_ext(vobh_t vob, int32_t mtype, tbs_dbid_t dbid,
                                 const char *pathname, const view_vstat_t *status, size_t size,
                                 char *out) {
  cr_utl_tbl::trace_called("cr_utl_get_name_ext");
  char buf[cr_utl_tbl::kPnSize];
  // The types listed here are formatted from the status only if the caller supplies one; without
  // it they go to the VOB for their name at the end.
  const bool do_in_vob =
      (mtype == cr_utl_tbl::kMtypeDoVersion || mtype == cr_utl_tbl::kMtypeDo || mtype == cr_utl_tbl::kMtypeViewDo) && status != nullptr;
  if (do_in_vob || mtype == cr_utl_tbl::kMtypeViewDoUnshared) {
    view_vstat_t vs{};
    // The id string carries the object's dbid, except that an unshared object in a view is
    // numbered by its inode, set below.
    uint32_t number = dbid;
    if (status != nullptr) {
      // Reached without a status only for an unshared view object, whose status then has to be
      // read through its pathname.
      vs = *status;
    } else {
      const tbs_status_t st =
          view_get_xstat(pathname, 1, &vs, nullptr, nullptr, nullptr, nullptr);
      if (st != 0) return st;
    }
    if (mtype == cr_utl_tbl::kMtypeViewDoUnshared) number = vs.fstat.ino;
    if (tbs_format_do_idstr(buf, 0, vs.fstat, number) != 0) return TBS_ST_ERROR;
    return cr_utl_tbl::fits_into(buf, size, out) ? 0 : TBS_ST_ENAMETOOLONG;
  }
  return vob_obj_get_name_ext(vob, dbid, size, out);
}

tbs_status_t cr_utl_ver_to_elem(cr_utl_shared_table_t *t, vobh_t vob, const tbs_oid_t *oid,
                                tbs_dbid_t *elem_dbid_out, tbs_oid_t *elem_oid_out) {
  cr_utl_tbl::trace_called("cr_utl_ver_to_elem");
  if (t->ver_elem == nullptr) {
    t->ver_elem = std::make_unique<cr_utl_tbl::OidMap<cr_utl_shared_table::Elem>>();
    t->ver_elem->reserve(cr_utl_tbl::kCacheBuckets);
  }
  // Enters a placeholder with dbid 0 first and overwrites it on success. One hash lookup thus
  // serves both the cache test and the insertion, and a failed lookup is remembered without
  // further code.
  auto [it, fresh] = t->ver_elem->try_emplace(*oid, cr_utl_shared_table::Elem{TBS_OID_NULL, 0});
  if (fresh && vob != nullptr) {
    tbs_dbid_t dbid = 0;
    int32_t mtype = 0;
    // Only the three version types lead on to an element; an object of another type keeps the
    // placeholder.
    if (vob_obj_oid_to_dbid(vob, oid, &dbid) == 0 && map_obj_get_mtype(vob, dbid, &mtype) == 0 &&
        (mtype == cr_utl_tbl::kMtypeDirVersion || mtype == cr_utl_tbl::kMtypeDoVersion || mtype == cr_utl_tbl::kMtypeVersion)) {
      tbs_dbid_t elem = 0;
      tbs_oid_t elem_oid{};
      if (vob_ver_get_elem(vob, dbid, &elem) == 0 && vob_obj_get_oid(vob, elem, &elem_oid) == 0)
        it->second = {elem_oid, elem};
    }
  }
  // The outputs are left unwritten in this case, so callers must check the status before they use
  // them.
  if (it->second.dbid == 0) return TBS_ST_NOT_FOUND;
  if (elem_dbid_out != nullptr) *elem_dbid_out = it->second.dbid;
  if (elem_oid_out != nullptr) *elem_oid_out = it->second.oid;
  return 0;
}

// Splits at the first colon: "alpha:/views/v1" gives the host "alpha" and the path "/views/v1".
// With no colon the host is empty and the whole hint is the path. Both strings come from the area,
// and on failure both outputs are null.
void cr_utl_burst_view_hint_pn(const char *hint, stg_area_t area, char **host_out,
                               char **path_out) {
  cr_utl_tbl::trace_called("cr_utl_burst_view_hint_pn");
  *host_out = nullptr;
  *path_out = nullptr;
  const char *colon = strchr(hint, ':');
  const size_t host_len = colon != nullptr ? size_t(colon - hint) : 0;
  const char *path = colon != nullptr ? colon + 1 : hint;
  const size_t path_len = strlen(path);
  char *host = static_cast<char *>(stg_alloc(area, host_len + 1));
  // The second allocation is tried only if the first succeeded, so testing p alone covers both
  // failures.
  char *p = host != nullptr ? static_cast<char *>(stg_alloc(area, path_len + 1)) : nullptr;
  if (p == nullptr) {
    if (host != nullptr && area == STG_AREA_HEAP) stg_free(host);
    cr_utl_tbl::no_storage(__LINE__);
    return;
  }
  memcpy(host, hint, host_len);
  host[host_len] = '\0';
  memcpy(p, path, path_len + 1);
  *host_out = host;
  *path_out = p;
}

const char *cr_utl_getcwd(cr_utl_shared_table_t *t) { return t->cwd; }

}  // extern "C"

// --- Name tables ---

namespace {
namespace cr_utl_tbl {

// Appends a directory entry, growing the list to twice its capacity (or the needed size).
bool add_dir(cr_utl_nametable_t *n, const tbs_oid_t &oid, const char *pn) {
  // Growing moves the entries, so code that runs while directories are still being added must keep
  // indexes and not pointers to them. The pathname is not copied and must already be interned.
  if (n->dir_count == n->dir_capacity) {
    const size_t cap = std::max(n->dir_capacity * 2, n->dir_count + 1);
    auto *grown = static_cast<cr_utl_nametable::Dir *>(
        stg_alloc(n->area, cap * sizeof(cr_utl_nametable::Dir)));
    if (grown == nullptr) return false;
    if (n->dir_count > 0) memcpy(grown, n->dirs, n->dir_count * sizeof *grown);
    // In another area the old block cannot be released singly and simply remains there.
    if (n->area == STG_AREA_HEAP) stg_free(n->dirs);
    n->dirs = grown;
    n->dir_capacity = cap;
  }
  n->dirs[n->dir_count++] = {oid, pn, 0};
  return true;
}

// Recorded names may hold forward slashes while the pathnames built here use backslashes. A
// missing name becomes an empty leaf.
std::string leaf_of(const tbs_cr_mfs_obj_desc_t &d) {
  std::string leaf = d.name != nullptr ? d.name : "";
  std::replace(leaf.begin(), leaf.end(), '/', '\\');
  return leaf;
}

// The parent of an object whose parent oid is null: its VOB's display name.
const char *vob_parent(cr_utl_nametable_t *n, const tbs_cr_t *cr, const tbs_cr_mfs_obj_desc_t &d) {
  // Null makes the caller fall back to the unknown-parent text. The check against dir_count keeps
  // the access below inside the list.
  if (d.vob_index == kNoVob || d.vob_index >= cr->vob_count || d.vob_index >= n->dir_count)
    return nullptr;
  return n->dirs[d.vob_index].pn;
}

// Also cleans up after a failed construction, which is why the creator fills the whole structure
// before its first failure exit. A table outside the heap is left to its area.
void destroy_nametable(cr_utl_nametable_t *n) {
  if (n->area != STG_AREA_HEAP) return;
  pfm_inhibit();
  stg_free(n->dirs);
  stg_free(n->objs);
  stg_free(n);
  pfm_enable();
}

// Order 1 sorts by VOB and then element oid; any other value sorts by pathname and also sorts the
// predefined files. The sorts are stable, so entries that compare equal keep their record order.
// The caller's record is changed in place.
void reorder_record(cr_utl_nametable_t *n, tbs_cr_t *cr, int order) {
  const unsigned count = n->count;
  std::vector<unsigned> idx(count);
  // idx[i] will name the old position of the object that moves to place i. Sorting these numbers
  // leaves the objects in place until all the references are known.
  std::iota(idx.begin(), idx.end(), 0u);
  if (order == 1) {
    std::stable_sort(idx.begin(), idx.end(), [&](unsigned a, unsigned b) {
      const tbs_cr_mfs_obj_desc_t *px = n->objs[a].desc, *py = n->objs[b].desc;
      // Empty places sort first and count as equal to one another, which keeps the ordering
      // consistent, as the sort requires.
      if (px == nullptr || py == nullptr) return px == nullptr && py != nullptr;
      const tbs_cr_mfs_obj_desc_t &x = *px, &y = *py;
      if (x.vob_index != y.vob_index) return x.vob_index < y.vob_index;
      return tbs_oid_cmp(&x.elem_oid, &y.elem_oid) < 0;
    });
  } else {
    // The pathnames are built once, ahead of the sort, instead of in every comparison. An empty
    // place has an empty key.
    std::vector<std::string> keys(count);
    for (unsigned i = 0; i < count; ++i)
      keys[i] = n->objs[i].desc == nullptr
                    ? std::string()
                    : std::string(n->objs[i].parent) + "\\" + leaf_of(*n->objs[i].desc);
    std::stable_sort(idx.begin(), idx.end(), [&](unsigned a, unsigned b) {
      // The collation follows the current locale, so the order can differ between environments.
      return strcoll(keys[a].c_str(), keys[b].c_str()) < 0;
    });
    // Prefers a vpath_pname that is not empty, then pname; an entry with neither sorts as an empty
    // text.
    const auto predef_key = [](const tbs_cr_fs_predef_t *p) {
      if (p == nullptr) return "";
      if (p->vpath_pname != nullptr && p->vpath_pname[0] != '\0') return (const char *)p->vpath_pname;
      return p->pname != nullptr ? (const char *)p->pname : "";
    };
    if (cr->fs_predefs != nullptr)
      std::stable_sort(cr->fs_predefs, cr->fs_predefs + cr->fs_predef_count,
                       [&](const tbs_cr_fs_predef_t *a, const tbs_cr_fs_predef_t *b) {
                         return strcoll(predef_key(a), predef_key(b)) < 0;
                       });
  }
  // The record follows the table: link texts move with their objects, the objects are
  // rewritten in the new order.
  std::vector<unsigned> new_pos(count);
  std::vector<cr_utl_nametable::Obj> objs(count);
  for (unsigned i = 0; i < count; ++i) {
    // new_pos is the inverse of idx. If idx is {2, 0, 1}, old place 2 moves to 0, 0 to 1 and 1 to
    // 2, so a link text with index 2 gets index 0.
    new_pos[idx[i]] = i;
    objs[i] = n->objs[idx[i]];
  }
  for (uint32_t i = 0; i < cr->slink_count; ++i) {
    tbs_cr_slinktext_rec_t *s = cr->slinks[i];
    // An index outside the object list refers to nothing that moved and is kept.
    if (s != nullptr && s->index < count) s->index = new_pos[s->index];
  }
  for (unsigned i = 0; i < count; ++i) {
    // The new order was gathered in a separate vector because copying within the list would
    // overwrite entries still to be read. Table and record are written together, since
    // cr_utl_get_pn reads both at the same position.
    n->objs[i] = objs[i];
    cr->objs[i] = objs[i].desc;
  }
  // The variables are sorted in both orders; a null one sorts as an empty text.
  if (cr->vars != nullptr)
    std::stable_sort(cr->vars, cr->vars + cr->var_count, [](const char *a, const char *b) {
      return strcoll(a != nullptr ? a : "", b != nullptr ? b : "") < 0;
    });
}

}  // namespace cr_utl_tbl
}  // namespace

extern "C" {

// The first pass gives each object a parent from the directories met so far. A second pass runs
// only if a directory version turned up twice. An order of 0 leaves the record as it is; any other
// value rearranges it. Null means that storage ran out. The table keeps pointers to the record's
// objects, so the record must outlive it.
cr_utl_nametable_t *cr_utl_create_nametable(stg_area_t area, cr_utl_shared_table_t *shared,
                                            tbs_cr_t *cr, int order) {
  cr_utl_tbl::trace_called("cr_utl_create_nametable");
  auto *n = static_cast<cr_utl_nametable_t *>(stg_alloc(area, sizeof(cr_utl_nametable_t)));
  if (n == nullptr) {
    cr_utl_tbl::no_storage(__LINE__);
    return nullptr;
  }
  *n = {area, shared, nullptr, 0, 0, cr->obj_count, nullptr};
  // At least one element is requested, so a record without objects does not ask for a block of
  // zero bytes.
  n->objs = static_cast<cr_utl_nametable::Obj *>(
      stg_alloc(area, std::max<size_t>(cr->obj_count, 1) * sizeof(cr_utl_nametable::Obj)));
  // Starts with room for one directory per four objects, 25 for a record of 100; add_dir enlarges
  // the list if there are more.
  n->dir_capacity = std::max<size_t>(cr->obj_count / 4, 1);
  n->dirs = static_cast<cr_utl_nametable::Dir *>(
      stg_alloc(area, n->dir_capacity * sizeof(cr_utl_nametable::Dir)));
  if (n->objs == nullptr || n->dirs == nullptr) {
    cr_utl_tbl::no_storage(__LINE__);
    cr_utl_tbl::destroy_nametable(n);
    return nullptr;
  }
  (void)cr_utl_enter_shared_vobs_and_views(shared, cr);
  // Every VOB gets an entry, even an empty place in the list. Skipping one would shift the later
  // entries and break the use of vob_index as an index.
  for (uint32_t i = 0; i < cr->vob_count; ++i) {
    const tbs_cr_vob_desc_t *d = cr->vobs[i];
    const tbs_oid_t root = d != nullptr ? d->root_dir_ver_oid : TBS_OID_NULL;
    const char *name = d != nullptr ? cr_utl_lookup_shared_vob(shared, &d->vob_oid, nullptr)
                                    : cr_utl_tbl::unknown_vob_text(shared);
    if (!cr_utl_tbl::add_dir(n, root, name)) {
      cr_utl_tbl::no_storage(__LINE__);
      cr_utl_tbl::destroy_nametable(n);
      return nullptr;
    }
  }
  // The mark that introduces a version in an extended pathname, obtained by extending an empty
  // name. If it comes out empty, the test further down treats no pathname as extended.
  char mark_buf[cr_utl_tbl::kPnSize] = "";
  (void)tbs_version_ext_pname_sil(mark_buf, "", "", 1);
  const std::string mark = mark_buf;
  const char *unknown = cr_utl_tbl::unknown_parent_text(shared);
  cr_utl_tbl::OidMap<size_t> first;  // a directory oid's first entry
  first.reserve(n->dir_capacity * 2);
  // Root directories are entered first, so an object whose parent is the root version of a VOB
  // finds the VOB's name here.
  for (size_t i = 0; i < n->dir_count; ++i) first.try_emplace(n->dirs[i].oid, i);
  std::unordered_set<tbs_oid_t, cr_utl_tbl::OidHash, cr_utl_tbl::OidEq> seen;
  bool second_pass = false;
  // Relies on a directory standing before its contents in the record: a parent that comes later is
  // not in the map yet, and the object gets the unknown text in this pass.
  for (unsigned i = 0; i < n->count; ++i) {
    tbs_cr_mfs_obj_desc_t *d = cr->objs[i];
    if (d == nullptr) {  // a record may carry an empty place
      n->objs[i] = {nullptr, unknown, i};
      continue;
    }
    const char *parent = nullptr;
    if (cr_utl_tbl::is_null(d->parent_dir_ver_oid)) {
      parent = cr_utl_tbl::vob_parent(n, cr, *d);
    } else if (auto it = first.find(d->parent_dir_ver_oid); it != first.end()) {
      parent = n->dirs[it->second].pn;
    }
    if (parent == nullptr) parent = unknown;
    n->objs[i] = {d, parent, i};
    if (d->ftype != cr_utl_tbl::kFtypeDir) continue;
    // With the parent "\vob" and the leaf "src", the directory is entered as "\vob\src" under its
    // version oid, and later objects that give this oid as their parent receive that pathname.
    const std::string pn = std::string(parent) + "\\" + cr_utl_tbl::leaf_of(*d);
    if (!cr_utl_tbl::add_dir(n, d->ver_oid, shared->intern(pn))) {
      cr_utl_tbl::no_storage(__LINE__);
      cr_utl_tbl::destroy_nametable(n);
      return nullptr;
    }
    // Does nothing if the oid is already known, so this pass keeps using the pathname seen first.
    first.try_emplace(d->ver_oid, n->dir_count - 1);
    // The same directory version has come up again under a parent without a version-extended
    // pathname. Its latest entry is then marked, and the second pass moves the contents over to
    // it.
    if (!seen.insert(d->ver_oid).second &&
        (mark.empty() || std::string_view(parent).find(mark) == std::string_view::npos)) {
      n->dirs[n->dir_count - 1].rederive = 1;
      second_pass = true;
    }
  }
  if (second_pass) {
    // The latest entry of an oid wins; a directory below a re-derived one takes its pathname
    // from there, and so on down the subtree.
    cr_utl_tbl::OidMap<size_t> last;
    last.reserve(n->dir_count * 2);
    // Plain assignment overwrites, so the highest index for an oid remains, in contrast to the map
    // of the first pass.
    for (size_t i = 0; i < n->dir_count; ++i) last[n->dirs[i].oid] = i;
    for (unsigned i = 0; i < n->count; ++i) {
      tbs_cr_mfs_obj_desc_t *d = n->objs[i].desc;
      if (d == nullptr) continue;
      const char *parent = nullptr;
      // A pointer is fine here because no directory is added during this pass and the list cannot
      // move.
      const cr_utl_nametable::Dir *parent_dir = nullptr;
      if (cr_utl_tbl::is_null(d->parent_dir_ver_oid)) {
        parent = cr_utl_tbl::vob_parent(n, cr, *d);
      } else if (auto it = last.find(d->parent_dir_ver_oid); it != last.end()) {
        parent_dir = &n->dirs[it->second];
        parent = parent_dir->pn;
      }
      // Applies to every object, not only those below a marked directory, as the last entry of an
      // oid may differ from the first.
      n->objs[i].parent = parent != nullptr ? parent : unknown;
      if (d->ftype != cr_utl_tbl::kFtypeDir || parent_dir == nullptr || !parent_dir->rederive) continue;
      auto own = last.find(d->ver_oid);
      if (own == last.end()) continue;
      cr_utl_nametable::Dir &dir = n->dirs[own->second];
      // Keeps the last component and replaces what stands before it: "\vob\a\lib" below a parent
      // now at "\vob\b" becomes "\vob\b\lib".
      const char *slash = strrchr(dir.pn, '\\');
      const std::string pn =
          std::string(parent_dir->pn) + "\\" + (slash != nullptr ? slash + 1 : dir.pn);
      dir.pn = shared->intern(pn);
      // Passes the mark on, so that subdirectories later in the record are adjusted in turn.
      dir.rederive = 1;
    }
  }
  // Has to come last: both passes depend on the original order of the record.
  if (order != 0 && n->count > 0) cr_utl_tbl::reorder_record(n, cr, order);
  return n;
}

cr_utl_shared_table_t *cr_utl_get_shared_table(cr_utl_nametable_t *n) { return n->shared; }

void cr_utl_destroy_nametable(cr_utl_nametable_t **n) {
  cr_utl_tbl::trace_called("cr_utl_destroy_nametable");
  if (n == nullptr || *n == nullptr) return;
  cr_utl_tbl::destroy_nametable(*n);
  *n = nullptr;
}

// The position counts in the current order of the table, after any sorting. One past the end is
// logged and answered with null. The string belongs to the shared table.
const char *cr_utl_get_parent_dir(cr_utl_nametable_t *n, unsigned pos) {
  if (pos >= n->count) {
    tbs_log_int_error(cr_utl_tbl::kLogSubsystem, cr_utl_tbl::table(), CR_UTL_MSG_INDEX_BOUNDS, __FILE__, __LINE__,
                      nullptr, int(pos));
    return nullptr;
  }
  return n->objs[pos].parent;
}

// Needs the same record the table was made from, because parent and leaf are taken from the two at
// the same position. Null also stands for an empty place or a buffer that is too small.
char *cr_utl_get_pn(cr_utl_nametable_t *n, const tbs_cr_t *cr, unsigned pos, size_t size,
                    char *out) {
  const char *parent = cr_utl_get_parent_dir(n, pos);
  if (parent == nullptr || pos >= cr->obj_count || cr->objs[pos] == nullptr) return nullptr;
  const std::string pn = std::string(parent) + "\\" + cr_utl_tbl::leaf_of(*cr->objs[pos]);
  if (!cr_utl_tbl::fits_into(pn.c_str(), size, out)) return nullptr;
  return out;
}

// Works in place and keeps the length, so no buffer size is needed.
void cr_utl_ppn_decanon(char *pathname) {
  if (pathname == nullptr) return;
  for (char *p = pathname; *p != '\0'; ++p)
    if (*p == '/') *p = '\\';
}

// Finds the object's pathname, appends the leaf and removes the root of the view from the front.
// The object comes either from vob, dbid and leaf together or from resolving pathname. A given
// object_pn replaces the pathname the VOB would supply, and a given view_tag replaces the lookup
// of the view.
tbs_status_t cr_utl_abspname_to_viewrel(const char *pathname, vobh_t vob, tbs_dbid_t dbid,
                                        const char *leaf, const char *object_pn,
                                        const char *view_tag, int flags, size_t size,
                                        char *out) {
  cr_utl_tbl::trace_called("cr_utl_abspname_to_viewrel");
  char own_leaf[cr_utl_tbl::kPnSize] = "";
  tbs_status_t st = 0;
  if (vob != nullptr && dbid != 0 && leaf != nullptr) {
    if (!cr_utl_tbl::fits_into(leaf, sizeof own_leaf, own_leaf)) return TBS_ST_ENAMETOOLONG;
  } else {
    if (pathname == nullptr) return TBS_ST_ERROR;
    struct stat sb {};
    // A pathname that cannot be examined is resolved like a directory, so an object that does not
    // exist yet takes that route too.
    const bool as_dir = unix_nt_stati64(pathname, &sb) != 0 || S_ISDIR(sb.st_mode);
    st = as_dir ? vob_resolve_dir_split_name(pathname, flags, 0, &vob, &dbid, sizeof own_leaf,
                                             own_leaf)
                : vob_resolve_do_split_name(pathname, flags, 0, &vob, &dbid, sizeof own_leaf,
                                            own_leaf);
    if (st != 0) return st;
  }
  // Stays empty when object_pn is given without a view tag; no view root is then removed at the
  // end.
  char tag[cr_utl_tbl::kTagSize] = "";
  if (view_tag != nullptr) {
    if (!cr_utl_tbl::fits_into(view_tag, sizeof tag, tag)) return TBS_ST_ENAMETOOLONG;
  } else if (object_pn == nullptr) {
    char stg[cr_utl_tbl::kPnSize], host[cr_utl_tbl::kHostSize], host_path[cr_utl_tbl::kPnSize];
    tbs_uuid_t uuid{};
    // The view of the working directory takes precedence; the set view is asked only when the
    // working directory does not belong to one.
    st = view_cdview_view_info(tag, sizeof tag, stg, sizeof stg, host, sizeof host, host_path,
                               sizeof host_path, &uuid);
    if (st == TBS_ST_NOT_OBJECT)
      st = view_current_view_info(tag, sizeof tag, stg, sizeof stg, host, sizeof host, host_path,
                                  sizeof host_path, &uuid);
    if (st != 0) return st;
  }
  char pn[cr_utl_tbl::kPnSize];
  if (object_pn != nullptr) {
    if (!cr_utl_tbl::fits_into(object_pn, sizeof pn, pn)) return TBS_ST_ENAMETOOLONG;
  } else {
    st = vob_obj_to_pname(vob, dbid, tag, flags, 0, sizeof pn, pn);
    if (st != 0) return st;
  }
  tbs_strip_ver_ext_chars(pn);
  std::string result = pn;
  const size_t sep = result.find_last_of("\\/");
  const std::string last = sep == std::string::npos ? result : result.substr(sep + 1);
  // Drops a final "." component: "\vob\src\." becomes "\vob\src" and "\." becomes "\", while a
  // lone "." stays as it is.
  if (last == ".") {
    result = sep == std::string::npos || sep == 0 ? std::string(sep == 0 ? "\\" : ".")
                                                  : result.substr(0, sep);
  }
  if (own_leaf[0] != '\0') result += std::string("\\") + own_leaf;
  char root[cr_utl_tbl::kPnSize] = "";
  // If the root were "\view\v1", then "\view\v1\vob\a.c" would come out as "\vob\a.c". A pathname
  // that does not start with the root is returned whole.
  if (tag[0] != '\0' && tbs_view_root(root, tag) == 0 && root[0] != '\0' &&
      result.compare(0, strlen(root), root) == 0)
    result.erase(0, strlen(root));
  return cr_utl_tbl::fits_into(result.c_str(), size, out) ? 0 : TBS_ST_ENAMETOOLONG;
}

// Makes the view of the working directory the set view when the two differ. It succeeds without
// doing anything if the directory is in no view, the view is a snapshot view or the right view is
// already set.
tbs_status_t cr_utl_require_set_view_if_cdview(void) {
  cr_utl_tbl::trace_called("cr_utl_require_set_view_if_cdview");
  tbs_status_t st = 0;
  dezo_view_root_t *root = dezo_view_root_open_sil(&st, 1);
  // The root is opened only to learn whether there is one. Its absence is no error, but any other
  // failure is passed on.
  if (root == nullptr) return st == TBS_ST_NOT_FOUND || st == TBS_ST_NOT_OBJECT ? 0 : st;
  (void)dezo_view_root_close(root);
  char tag[cr_utl_tbl::kTagSize], stg[cr_utl_tbl::kPnSize], host[cr_utl_tbl::kHostSize], host_path[cr_utl_tbl::kPnSize];
  tbs_uuid_t uuid{};
  if (view_cdview_view_info(tag, sizeof tag, stg, sizeof stg, host, sizeof host, host_path,
                            sizeof host_path, &uuid) != 0)
    return 0;
  view_clnt_handle_t *h = nullptr;
  st = view_get_handle_by_tag(tag, 1, &h);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, _cm_cr_cm_msg_table_adr(), 1, tbs_strerror(st));
    return st;
  }
  int snapshot = 0;
  st = view_ws_is_ws_view(h, &snapshot);
  // Freed before the status is examined, so that the error exit does not leak the handle.
  view_free_handle(h);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, cr_utl_tbl::common(), CR_UTL_COMMON_OP_FAILED, "view_ws_is_ws_view",
               tbs_strerror(st));
    return st;
  }
  if (snapshot) return 0;
  char cur_tag[cr_utl_tbl::kTagSize], cur_stg[cr_utl_tbl::kPnSize], cur_host[cr_utl_tbl::kHostSize], cur_host_path[cr_utl_tbl::kPnSize];
  tbs_uuid_t cur{};
  // The two messages appear only when another view is being replaced. With no current view the
  // change is made silently.
  if (view_current_view_info(cur_tag, sizeof cur_tag, cur_stg, sizeof cur_stg, cur_host,
                             sizeof cur_host, cur_host_path, sizeof cur_host_path, &cur) == 0) {
    if (tbs_uuid_eq(&cur, &uuid)) return 0;
    imsg_print(IMSG_KIND_OK, cr_utl_tbl::table(), CR_UTL_MSG_WD_VIEW_MISMATCH, tag, cur_tag);
    imsg_print(IMSG_KIND_OUT, cr_utl_tbl::table(), CR_UTL_MSG_WILL_SET_VIEW, tag);
  }
  return view_set_current_view(tag);
}

// Fills the list only once: a list already present is returned unchanged and must belong to the
// same record. The array comes from the heap and passes to the caller.
tbs_status_t cr_utl_require_cr_voblist(const tbs_cr_t *cr, vobh_t **vobs_inout) {
  cr_utl_tbl::trace_called("cr_utl_require_cr_voblist");
  if (*vobs_inout != nullptr) return 0;
  auto *vobs = static_cast<vobh_t *>(stg_malloc(std::max<size_t>(cr->vob_count, 1) * sizeof(vobh_t)));
  if (vobs == nullptr) {
    cr_utl_tbl::no_storage(__LINE__);
    return TBS_ST_ERROR;
  }
  for (uint32_t i = 0; i < cr->vob_count; ++i) {
    vobh_t h = nullptr;
    int unique = 0;
    // Position i always matches the record's VOB i. One that is empty or cannot be resolved is
    // held as null, so users of the list must test each handle.
    vobs[i] = cr->vobs[i] != nullptr && vob_ob_vob_oid_to_vobh(&cr->vobs[i]->vob_oid, &h, &unique) == 0
                  ? h
                  : nullptr;
  }
  *vobs_inout = vobs;
  return 0;
}

// Stops at the first locked VOB. Null handles, which cr_utl_require_cr_voblist may leave in the
// list, and failed queries count as not locked.
int cr_utl_any_locked_voblist(vobh_t *vobs, int count) {
  cr_utl_tbl::trace_called("cr_utl_any_locked_voblist");
  for (int i = 0; i < count; ++i) {
    int inconsistent = 0, locked = 0;
    if (vobs[i] != nullptr && vob_ob_is_locked(vobs[i], 0, &inconsistent, &locked) == 0 && locked)
      return 1;
  }
  return 0;
}

int cr_utl_compare_fs_objs(const void *lhs, const void *rhs) {
  const auto &a = *static_cast<const cr_utl_fs_obj_key_t *>(lhs);
  const auto &b = *static_cast<const cr_utl_fs_obj_key_t *>(rhs);
  if (a.time_low == b.time_low && a.time_high == b.time_high && a.last == b.last) return 0;
  // A missing number counts as 0, and larger numbers sort first: 5 comes before 2. The fields
  // compared after it sort in ascending order.
  const uint32_t an = a.number != nullptr ? *a.number : 0, bn = b.number != nullptr ? *b.number : 0;
  if (an != bn) return an > bn ? -1 : 1;
  if (a.last != b.last) return a.last < b.last ? -1 : 1;
  if (a.time_high != b.time_high) return a.time_high < b.time_high ? -1 : 1;
  if (a.time_low != b.time_low) return a.time_low < b.time_low ? -1 : 1;
  return 0;
}

}  // extern "C"

std::vector<vobh_t> cm::shared_vob_handles(cr_utl_shared_table_t *t) {
  std::vector<vobh_t> out;
  for (const auto &v : t->vobs)
    if (v.vob != nullptr) out.push_back(v.vob);
  return out;
}

// The record must have been entered in the shared table beforehand; a VOB not listed there gives
// null, just like one that is not mounted.
vobh_t cm::shared_vob_of(cr_utl_shared_table_t *t, const tbs_cr_t *cr, unsigned index) {
  if (index == cr_utl_tbl::kNoVob || index >= cr->vob_count || cr->vobs[index] == nullptr)
    return nullptr;
  vobh_t h = nullptr;
  (void)cr_utl_lookup_shared_vob(t, &cr->vobs[index]->vob_oid, &h);
  return h;
}
