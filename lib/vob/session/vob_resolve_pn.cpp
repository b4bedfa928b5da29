// Pathnames seen through a view: the object the view shows (or the checked-out version behind
// a view-private checkout), elements, directory versions, versions and derived objects; the
// deepest directory a VOB knows and the rest; absolute forms of names that may not exist yet;
// the display pathname a pathname selector reports back.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/fileutl_text.h"
#include "map_cache_priv.h"
#include "map_priv.h"
#include "tbs/tbs_pname.h"
#include "view/clnt/view_mfs.h"
#include "vob/api/vob_ob.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/mfs.h"
#include "vob/session/vob_resolve.h"
#include "vob/viewutl/utl_pname_v.h"
#include "vob/version/nsdir.h"
#include "vob/version/ver.h"
#include "vob_resolve_priv.h"

namespace {

using vob::resolve::common_error;
using vob::resolve::error;

// Counts the terminator, so the longest name a local buffer of this size holds is kPath - 1
// characters.
constexpr size_t kPath = VOB_RESOLVE_TEXT_SIZE;
constexpr size_t kLeaf = VOB_RESOLVE_LEAF_SIZE;

// kVobResolvePnMtDoVer counts both as a version and as a derived object in the tests below, so the
// order in which a caller applies those tests decides how it is treated.
enum : vob_mtype_t {
  kVobResolvePnMtDirElem = 2,
  kVobResolvePnMtDirVer = 3,
  kVobResolvePnMtElem = 5,
  kVobResolvePnMtDoVer = 6,
  kVobResolvePnMtSlink = 7,
  kVobResolvePnMtVer = 8,
  kVobResolvePnMtDo = 9,
  kVobResolvePnMtBranch = 11,
  kMtDo22 = 22,
  kMtDo26 = 26,
};

bool is_elem(int32_t m) { return m == kVobResolvePnMtElem || m == kVobResolvePnMtDirElem; }
bool vob_resolve_pn_is_version(int32_t m) {
  return m == kVobResolvePnMtVer || m == kVobResolvePnMtDoVer || m == kVobResolvePnMtDirVer;
}
bool vob_resolve_pn_is_do(int32_t m) {
  return m == kVobResolvePnMtDo || m == kVobResolvePnMtDoVer || m == kMtDo22 || m == kMtDo26;
}

struct Split {
  std::string dir, leaf;
};

// Directory part and leaf; an empty directory part stands for ".".
Split split(const char *pname) {
  // The status of fileutl_strip_leaf is ignored, so both buffers start out empty. An empty leaf
  // tells the callers that climb a pathname that nothing is left to cut off.
  char dir[kPath], leaf[kPath];
  dir[0] = leaf[0] = '\0';
  (void)fileutl_strip_leaf(pname, sizeof dir, dir, sizeof leaf, leaf);
  Split s{dir, leaf};
  if (s.dir.empty()) s.dir = ".";
  return s;
}

// Accepts a lone separator, a bare drive such as "C:" and a drive with one separator such as
// "C:\". Other forms are not recognised, so the upward walks also stop when the directory part
// equals the name it was cut from.
bool is_root(const std::string &p) {
  if (p == "\\" || p == "/") return true;
  if (p.size() == 2 && p[1] == ':') return true;
  if (p.size() == 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
  return false;
}

tbs_status_t errno_status(int e) {
  switch (e) {
    case ENOENT: return TBS_ST_ENOENT;
    case EACCES: return TBS_ST_EACCES;
    case ENAMETOOLONG: return TBS_ST_ENAMETOOLONG;
    default: return TBS_ST_ERROR;
  }
}

// Resets the outputs before any work, so a caller that gets an error status does not see an old
// handle or id. Null pointers are tolerated here, but the success paths write through both without
// a test.
void clear(vobh_t *vobh, tbs_dbid_t *dbid) {
  if (vobh != nullptr) *vobh = nullptr;
  if (dbid != nullptr) *dbid = 0;
}

// The element's checked-out version in the view of `pname`, or the element itself when it
// has no checkout there.
tbs_status_t checked_out(vobh_t v, const char *pname, tbs_dbid_t elem, tbs_dbid_t *out) {
  // The view is taken from the pathname, so the same element can give different versions under
  // different views. *out is written only on success. A failing status is passed on unchanged,
  // because callers treat TBS_ST_NOT_FOUND as "no checkout" and anything else as a real failure.
  tbs_uuid_t view{};
  tbs_status_t st = view_get_view_info(pname, 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                       &view);
  if (st != 0) return st;
  vob_ckout_info_t ck{};
  st = elem_get_ckout(v, elem, &view, &ck);
  if (st != 0) return st;
  *out = ck.ckout_ver_dbid;
  return 0;
}

// Reporting of the core.
tbs_status_t vob_resolve_pn_report(const char *pname, vobh_t v, bool shown, tbs_status_t st,
                                   int quiet) {
  // A quiet caller can tell only two failures apart: TBS_ST_EACCES survives, everything else
  // becomes TBS_ST_NOT_FOUND.
  if (quiet) return st == TBS_ST_EACCES ? st : TBS_ST_NOT_FOUND;
  // A handle means the pathname was already mapped to a VOB and a later step failed. Then `shown`
  // picks the message: true when the view reported an object id, false when it did not.
  if (v != nullptr) {
    error(shown ? "Not a vob object" : "Pathname not found", pname);
    return st;
  }
  if (st == TBS_ST_NOT_OBJECT) {
    error("Not an object in a vob", pname);
    return TBS_ST_NOT_OBJECT;
  }
  common_error("Unable to access", pname, tbs_strerror(st));
  return st;
}

// Works in stages: map the pathname to a VOB handle, ask the view for the object id it shows
// there, turn that id into a dbid, and, if `checkout` or `version` asks for it, go through the
// element to its checked-out version. `extended` adds a fallback through vob_resolve_pname_ext
// when one of the first two stages fails. That fallback calls back into this function with
// `extended` 0, which keeps the recursion finite.
tbs_status_t core(const char *pname, int follow, int checkout, int version, int extended,
                  int quiet, vobh_t *vobh_out, tbs_dbid_t *dbid_out) {
  clear(vobh_out, dbid_out);
  if (pname == nullptr) return TBS_ST_NOT_FOUND;
  // "." is always followed, whatever the caller asked for.
  if (strcmp(pname, ".") == 0) follow = 1;
  vobh_t v = nullptr;
  bool shown = false;
  auto answer = [&](vobh_t h, tbs_dbid_t d) {
    *vobh_out = h;
    *dbid_out = d;
    return tbs_status_t(0);
  };
  // Returns true only when the fallback found an object, and then the outputs are already filled
  // in. On false the caller reports its own original failure, not that of the fallback.
  auto by_ext = [&](tbs_status_t *st) {
    vobh_t h = nullptr;
    tbs_dbid_t d = 0;
    if (!extended) return false;
    if (vob_resolve_pname_ext(pname, checkout, &h, &d) != 0) return false;
    *st = answer(h, d);
    return true;
  };
  tbs_status_t st = map_mount_pname_to_vobh(pname, follow, quiet, &v);
  if (st != 0) {
    v = nullptr;
    tbs_status_t ext = 0;
    // TBS_ST_NOT_OBJECT and TBS_ST_EACCES are final and skip the extended fallback.
    if (st != TBS_ST_NOT_OBJECT && st != TBS_ST_EACCES && by_ext(&ext)) return ext;
    return vob_resolve_pn_report(pname, nullptr, false, st, quiet);
  }
  view_vstat_t vs{};
  tbs_oid_t shown_oid{};
  st = follow ? view_get_xstat(pname, 1, &vs, &shown_oid, nullptr, nullptr, nullptr)
              : view_lget_xstat(pname, 1, &vs, &shown_oid, nullptr, nullptr, nullptr);
  // The view's own status is dropped here: unless the extended form answers, the failure is
  // reported as TBS_ST_NOT_FOUND.
  if (st != 0) {
    tbs_status_t ext = 0;
    if (by_ext(&ext)) return ext;
    return vob_resolve_pn_report(pname, v, false, TBS_ST_NOT_FOUND, quiet);
  }
  // A null object id means the view has something at this name that it does not tie to a VOB
  // object. It is handled like an id the VOB does not know: both continue as TBS_ST_NOT_FOUND to
  // the checkout step below.
  shown = !vob::is_null(shown_oid);
  tbs_dbid_t obj = 0;
  int32_t m = 0;
  st = shown ? map_obj_oid_to_dbid(v, &shown_oid, &obj) : TBS_ST_NOT_FOUND;
  if (st == 0) {
    // Without `version` any object the VOB knows is the answer, whatever its type. With `version`,
    // only kVobResolvePnMtDo goes on to the checkout step, and `obj` stays set so that it can
    // still serve as the answer later.
    if (!version) return answer(v, obj);
    st = map_obj_get_mtype(v, obj, &m);
    if (st != 0) return vob_resolve_pn_report(pname, v, shown, st, quiet);
    if (m != kVobResolvePnMtDo) return answer(v, obj);
  } else if (st != TBS_ST_NOT_FOUND) {
    return vob_resolve_pn_report(pname, v, shown, st, quiet);
  }
  // The view shows a view-private checkout, or a derived object where a version is wanted.
  if (!checkout && !version) return vob_resolve_pn_report(pname, v, shown, TBS_ST_NOT_FOUND, quiet);
  tbs_dbid_t elem = 0;
  // The element id from the view is used only if it is set and differs from the shown object's own
  // id. Otherwise the element has to be found by name.
  const bool has_elem = !vob::is_null(vs.elem_oid) && !tbs_oid_eq(&vs.elem_oid, &shown_oid);
  if (has_elem) {
    st = map_obj_oid_to_dbid(v, &vs.elem_oid, &elem);
    if (st != 0) return vob_resolve_pn_report(pname, v, shown, st, quiet);
  } else {
    vobh_t ev = nullptr;
    // Looked up quietly, since the failure is reported below. This call cannot come back to this
    // point: the element lookup calls core with `checkout` and `version` both 0.
    if (vob_resolve_elem(pname, 1, &ev, &elem) != 0) {
      // A derived object with no element behind it is returned as it is, even though a version was
      // wanted. Callers that need a true version must check the type, as ver() does.
      if (version && obj != 0) return answer(v, obj);
      return vob_resolve_pn_report(pname, v, shown, TBS_ST_NOT_FOUND, quiet);
    }
  }
  tbs_dbid_t ver = 0;
  st = checked_out(v, pname, elem, &ver);
  if (st != 0) {
    // Only "no checkout" falls back to the derived object; any other status is a real failure and
    // is reported.
    if (version && obj != 0 && st == TBS_ST_NOT_FOUND) return answer(v, obj);
    return vob_resolve_pn_report(pname, v, shown, st, quiet);
  }
  return answer(v, ver);
}

// Resolves a name through the directory version's own entries instead of through what the view
// shows at that name, so it can find objects the view does not display. If the directory does not
// resolve, is not a directory version or lacks the entry, the pathname is tried as a derived
// object id.
tbs_status_t pname_ext(const char *pname, int checkout, vobh_t *vobh, tbs_dbid_t *dbid) {
  clear(vobh, dbid);
  const Split s = split(pname);
  vobh_t v = nullptr;
  tbs_dbid_t dir = 0;
  // Symbolic links in the directory part are followed, and the lookup is quiet because a failure
  // here only leads to the derived object attempt.
  if (core(s.dir.c_str(), 1, 0, 0, 0, 1, &v, &dir) == 0) {
    int32_t m = 0;
    tbs_status_t st = map_obj_get_mtype(v, dir, &m);
    if (st != 0) return st;
    if (m == kVobResolvePnMtDirVer) {
      int readable = 0;
      // Permission is checked before the entries are searched, so an unreadable directory ends the
      // lookup with TBS_ST_EACCES and the derived object attempt is not made.
      st = obj_is_readable(v, dir, 0, &readable);
      if (st != 0) return st;
      if (!readable) {
        error("No permission to resolve", s.dir.c_str());
        return TBS_ST_EACCES;
      }
      tbs_dbid_t obj = 0;
      st = nsdir_lookup_obj(v, dir, s.leaf.c_str(), &obj);
      if (st == 0) {
        // With `checkout` set, an element is replaced by its checked-out version in the view of
        // the directory. If there is no checkout, the element itself stays the answer. Objects of
        // other types are not touched.
        if (checkout) {
          int32_t om = 0;
          st = map_obj_get_mtype(v, obj, &om);
          if (st != 0) return st;
          if (is_elem(om)) {
            tbs_dbid_t ver = 0;
            st = checked_out(v, s.dir.c_str(), obj, &ver);
            if (st == 0) obj = ver;
            else if (st != TBS_ST_NOT_FOUND) return st;
          }
        }
        *vobh = v;
        *dbid = obj;
        return 0;
      }
      // Only a missing entry falls through to the derived object attempt; other failures end here.
      if (st != TBS_ST_NOT_FOUND) return st;
    }
  }
  // A pathname that carries a version suffix but does not decode as a derived object name is
  // rejected here, before the lookup below.
  if (tbs_pname_contains_version_suffix(pname) &&
      tbs_decode_do_pname(pname, nullptr, nullptr) != 0)
    return TBS_ST_NOT_FOUND;
  // The id form makes do_obj skip its own view lookup and go straight to the id string.
  return vob_resolve_do(pname, 1, 1, vobh, dbid);
}

// The element of a pathname.
tbs_status_t vob_resolve_pn_elem_of(const char *pname, int quiet, vobh_t *vobh, tbs_dbid_t *elem) {
  clear(vobh, elem);
  vobh_t v = nullptr;
  tbs_dbid_t obj = 0;
  // The directory entry is asked first, with `checkout` 0 so that an element is not swapped for
  // its checked-out version. If an entry is found but is not an element, the search ends with
  // TBS_ST_ERROR and the view is not consulted.
  if (pname_ext(pname, 0, &v, &obj) == 0) {
    int32_t m = 0;
    tbs_status_t st = map_obj_get_mtype(v, obj, &m);
    if (st != 0) return st;
    if (!is_elem(m)) return TBS_ST_ERROR;
    *vobh = v;
    *elem = obj;
    return 0;
  }
  // Second try: take what the view shows and derive the element from its type. The call is quiet
  // because the closing lines choose the message.
  tbs_status_t st = core(pname, 0, 0, 0, 0, 1, &v, &obj);
  if (st == 0) {
    int32_t m = 0;
    st = map_obj_get_mtype(v, obj, &m);
    if (st != 0) return st;
    tbs_dbid_t e = 0;
    if (is_elem(m)) {
      e = obj;
    } else if (vob_resolve_pn_is_version(m)) {
      st = ver_get_elem(v, obj, &e);
    } else if (m == kVobResolvePnMtBranch) {
      st = branch_get_elem(v, obj, &e);
    } else if (vob_resolve_pn_is_do(m)) {
      // A plain derived object has no element, so it joins the ordinary "not found" ending below
      // instead of failing as a wrong type.
      st = TBS_ST_NOT_FOUND;
    } else {
      return TBS_ST_ERROR;
    }
    if (st == 0) {
      *vobh = v;
      *elem = e;
      return 0;
    }
  }
  if (st != TBS_ST_NOT_FOUND) return st;
  if (quiet) return TBS_ST_NOT_FOUND;
  // The access test only selects the wording, depending on whether something exists at that name.
  // The status is TBS_ST_ERROR either way, so only quiet callers see TBS_ST_NOT_FOUND.
  error(unix_nt_access(pname, 0) == 0 ? "Not an element" : "Element name not found", pname);
  return TBS_ST_ERROR;
}

// Accepts only a directory version that the view shows directly: core runs without the checkout,
// version and extended steps. dir_split relies on this strictness when it probes one level after
// another.
tbs_status_t nsdir(const char *pname, int quiet, int follow, vobh_t *vobh, tbs_dbid_t *dbid) {
  clear(vobh, dbid);
  vobh_t v = nullptr;
  tbs_dbid_t obj = 0;
  tbs_status_t st = core(pname, follow, 0, 0, 0, quiet, &v, &obj);
  if (st != 0) return st;
  int32_t m = 0;
  st = map_obj_get_mtype(v, obj, &m);
  if (st != 0) return st;
  if (m != kVobResolvePnMtDirVer) {
    if (quiet) return TBS_ST_NOT_FOUND;
    error("Not a directory version", pname);
    return TBS_ST_ERROR;
  }
  *vobh = v;
  *dbid = obj;
  return 0;
}

// Asks core for both `checkout` and `version`, so a view-private checked-out file resolves to its
// checkout. The type test is still needed because core may hand back a derived object when no
// version exists.
tbs_status_t ver(const char *pname, int quiet, vobh_t *vobh, tbs_dbid_t *dbid) {
  clear(vobh, dbid);
  vobh_t v = nullptr;
  tbs_dbid_t obj = 0;
  tbs_status_t st = core(pname, 0, 1, 1, 0, quiet, &v, &obj);
  if (st != 0) return st;
  int32_t m = 0;
  st = map_obj_get_mtype(v, obj, &m);
  if (st != 0) return st;
  if (!vob_resolve_pn_is_version(m)) {
    if (quiet) return TBS_ST_NOT_FOUND;
    error("Not a version", pname);
    return TBS_ST_ERROR;
  }
  *vobh = v;
  *dbid = obj;
  return 0;
}

// Climbs from the full pathname towards the root until a level resolves as a directory version,
// moving each leaf it cuts off to the front of `tail`. For "a\b\c" where only "a" is a directory
// version and "b" does not exist, the tail grows from "c" to "b\c" and the result is the directory
// "a" with that tail.
tbs_status_t dir_split(const char *pname, int quiet, int must_exist, int outside_ok,
                       vobh_t *vobh, tbs_dbid_t *dir_out, size_t tail_size, char *tail_out) {
  clear(vobh, dir_out);
  if (tail_out != nullptr && tail_size > 0) tail_out[0] = '\0';
  vobh_t v = nullptr;
  tbs_dbid_t dir = 0;
  // When the whole pathname is a directory version the tail stays empty, as set above.
  if (nsdir(pname, 1, 0, &v, &dir) == 0) {
    *vobh = v;
    *dir_out = dir;
    return 0;
  }
  std::string cur = pname, tail;
  bool in_vob = false;
  for (;;) {
    struct stat sb {};
    const bool exists = fileutl_stat(cur.c_str(), 0, &sb) == 0;
    // With `must_exist` the first missing level ends the walk; without it, missing levels simply
    // move into the tail. errno is saved before reporting, since later calls may change it.
    if (!exists && must_exist) {
      const int e = errno;
      if (quiet) return TBS_ST_NOT_FOUND;
      common_error("Unable to access", cur.c_str(), strerror(e));
      return errno_status(e);
    }
    if (exists) {
      // An existing level that is not a directory cannot have the rest of the path below it, so
      // the walk fails instead of climbing past it.
      if (!S_ISDIR(sb.st_mode)) {
        if (quiet) return TBS_ST_NOT_FOUND;
        error("Not a directory version", cur.c_str());
        return TBS_ST_ERROR;
      }
      // Done once, at the deepest directory that exists. It separates a pathname outside every
      // VOB, which must stop here, from a directory inside one that is just not a directory
      // version, which lets the climb go on.
      if (!in_vob) {
        std::string base = cur;
        // The version suffix is cut from a copy used only for the mount lookup; `cur` keeps it,
        // because nsdir below must resolve exactly that version.
        if (tbs_pname_contains_version_suffix(base.c_str())) {
          std::vector<char> b(base.begin(), base.end());
          b.push_back('\0');
          tbs_strip_ver_ext_chars(b.data());
          base = b.data();
        }
        char abs[kPath];
        if (fileutl_abspn(base.c_str(), abs, sizeof abs) != 0) {
          const int e = errno;
          if (quiet) return TBS_ST_NOT_FOUND;
          common_error("Unable to access", cur.c_str(), strerror(e));
          return errno_status(e);
        }
        vobh_t found = nullptr;
        tbs_status_t st = map_mount_pname_to_vobh(abs, 0, 1, &found);
        // Tried a second time with the true pathname, which fileutl_get_true_pn writes back into
        // `abs`.
        if (st == TBS_ST_ENOENT) {
          if (fileutl_get_true_pn(abs) != 0) {
            error("Unable to determine true pathname", abs);
            return TBS_ST_ENOENT;
          }
          st = map_mount_pname_to_vobh(abs, 0, 1, &found);
        }
        if (st == TBS_ST_NOT_OBJECT) {
          // With `outside_ok` the caller expects this case: it gets the distinct status without a
          // message, even when not quiet.
          if (outside_ok) return TBS_ST_NOT_OBJECT;
          if (quiet) return TBS_ST_NOT_FOUND;
          error("Not an object in a vob", cur.c_str());
          return TBS_ST_NOT_OBJECT;
        }
        if (st == TBS_ST_EACCES) return st;
        if (st != 0) return TBS_ST_NOT_FOUND;
        in_vob = true;
      }
      // If this fails, the directory exists but is not a directory version, so its name goes into
      // the tail and the parent is tried.
      if (nsdir(cur.c_str(), 1, 0, &v, &dir) == 0) {
        if (tail_out != nullptr) {
          // The tail needs room for its terminator, so a tail of exactly `tail_size` characters is
          // refused rather than truncated.
          if (tail.size() >= tail_size) {
            vob::resolve::internal("String buffer too small.", __LINE__);
            return TBS_ST_ENAMETOOLONG;
          }
          snprintf(tail_out, tail_size, "%s", tail.c_str());
        }
        *vobh = v;
        *dir_out = dir;
        return 0;
      }
    }
    const Split s = split(cur.c_str());
    // All three conditions guarantee that the loop ends: a root, nothing left to cut off, or a
    // directory part that no longer changes, as happens with ".".
    if (is_root(cur) || s.leaf.empty() || s.dir == cur) {
      if (quiet) return TBS_ST_NOT_FOUND;
      error("Not a directory version", pname);
      return TBS_ST_ERROR;
    }
    tail = tail.empty() ? s.leaf : s.leaf + "\\" + tail;
    cur = s.dir;
  }
}

// Splits for derived object lookup: the result is the element of the deepest known directory, not
// its version, plus everything below it as one leaf string.
tbs_status_t do_split(const char *pname, int quiet, int must_exist, int outside_ok,
                      vobh_t *vobh, tbs_dbid_t *dir_elem, size_t leaf_size, char *leaf_out) {
  clear(vobh, dir_elem);
  if (leaf_out != nullptr && leaf_size > 0) leaf_out[0] = '\0';
  char abs[kPath];
  // Not strict, so the name itself need not exist yet. Making it absolute first gives even a bare
  // file name a directory part to climb.
  if (vob_resolve_abspn_cond(pname, abs, sizeof abs, 0) != 0) {
    error("Unable to determine absolute pathname", pname, strerror(errno));
    return TBS_ST_ERROR;
  }
  const Split s = split(abs);
  vobh_t v = nullptr;
  tbs_dbid_t dir = 0;
  char tail[kPath];
  tbs_status_t st = dir_split(s.dir.c_str(), quiet, must_exist, outside_ok, &v, &dir,
                              sizeof tail, tail);
  if (st != 0) return st;
  tbs_dbid_t e = 0;
  st = ver_get_elem(v, dir, &e);
  if (st != 0) return st;
  // Levels that dir_split could not resolve are put back in front of the leaf: tail "b\c" and leaf
  // "x.o" give "b\c\x.o".
  const std::string leaf = tail[0] != '\0' ? std::string(tail) + "\\" + s.leaf : s.leaf;
  if (leaf_out != nullptr) {
    if (leaf.size() >= leaf_size) return TBS_ST_ENAMETOOLONG;
    snprintf(leaf_out, leaf_size, "%s", leaf.c_str());
  }
  *vobh = v;
  *dir_elem = e;
  return 0;
}

// Tries what the view shows first, unless `id_form` rules that out, and then looks up the last
// part as an id string under its directory element.
tbs_status_t do_obj(const char *pname, int id_form, int quiet, vobh_t *vobh, tbs_dbid_t *dbid) {
  clear(vobh, dbid);
  bool other = false;
  vobh_t v = nullptr;
  tbs_dbid_t obj = 0;
  tbs_status_t st = TBS_ST_NOT_FOUND;
  if (!id_form && core(pname, 0, 0, 0, 0, 1, &v, &obj) == 0) {
    int32_t m = 0;
    st = map_obj_get_mtype(v, obj, &m);
    if (st != 0) return st;
    if (vob_resolve_pn_is_do(m) || m == kVobResolvePnMtDoVer) {
      *vobh = v;
      *dbid = obj;
      return 0;
    }
    // Something is there but it is not a derived object. The id lookup still runs; the flag only
    // picks the final message.
    other = true;
  }
  char leaf[kPath];
  tbs_dbid_t dir = 0;
  // `must_exist` is 1, so every level climbed over has to exist on disk.
  st = do_split(pname, quiet, 1, 0, &v, &dir, sizeof leaf, leaf);
  if (st == 0) st = do_lookup_idstr(v, dir, leaf, &obj, nullptr);
  if (st == 0) {
    *vobh = v;
    *dbid = obj;
    return 0;
  }
  // Failures other than "not found" keep their status. A plain miss becomes TBS_ST_ERROR with a
  // message, unless the caller is quiet.
  if (st != TBS_ST_NOT_FOUND) return st;
  if (quiet) return TBS_ST_NOT_FOUND;
  error(other ? "Not a derived object" : "Derived object not found", pname);
  return TBS_ST_ERROR;
}

// A pathname with a trailing symbol (and a trailing "\.") cut off.
std::string vob_resolve_pn_plain(const char *p) {
  std::string s = p;
  // tbs_strip_ver_ext_chars edits its argument in place, so it gets a writable, terminated copy.
  std::vector<char> b(s.begin(), s.end());
  b.push_back('\0');
  tbs_strip_ver_ext_chars(b.data());
  s = b.data();
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\\.") == 0) s.resize(s.size() - 2);
  return s;
}

// A drive letter counts as absolute even without a separator, so "C:x" passes. Testing p[0] first
// keeps an empty string from being read past its terminator.
bool is_absolute(const char *p) {
  return p[0] == '\\' || p[0] == '/' || (p[0] != '\0' && p[1] == ':');
}

// Builds the pathname of `elem` itself in the view that `pname` belongs to; the text of `pname`
// only supplies the view and decides between a relative and an absolute result.
tbs_status_t view_form(const char *pname, vobh_t v, tbs_dbid_t elem, char *out, size_t size) {
  char tag[256];
  tbs_status_t st = vob_utl_get_view_from_path(pname, 0, sizeof tag, tag, 0, nullptr, 0,
                                               nullptr, 0, nullptr, nullptr);
  if (st != 0) return st;
  char path[kPath];
  st = obj_to_pname(v, elem, tag, 1, 0, 0, 0, sizeof path, path);
  if (st != 0) return st;
  std::string result = vob_resolve_pn_plain(path);
  // A relative input gets a relative answer. If the current directory or the relative form cannot
  // be obtained, the absolute form is kept and this is not an error.
  if (!is_absolute(pname)) {
    char cwd[kPath], rel[kPath];
    if (fileutl_getcwd(cwd, sizeof cwd) == 0 &&
        fileutl_make_rel_pn(rel, sizeof rel, result.c_str(), cwd, 1, 0, 0) != nullptr)
      result = rel;
  }
  if (result.size() >= size) return TBS_ST_ENAMETOOLONG;
  snprintf(out, size, "%s", result.c_str());
  return 0;
}

// Refuses a name that does not fit, so `out` never receives a truncated pathname.
tbs_status_t keep(const char *pname, char *out, size_t size) {
  if (strlen(pname) >= size) return TBS_ST_ENAMETOOLONG;
  snprintf(out, size, "%s", pname);
  return 0;
}

}  // namespace

extern "C" {

tbs_status_t vob_resolve_pname(const char *pname, int follow, int checkout, int version,
                               int extended, int quiet, vobh_t *vobh, tbs_dbid_t *dbid) {
  return core(pname, follow, checkout, version, extended, quiet, vobh, dbid);
}

tbs_status_t vob_resolve_pname_ext(const char *pname, int checkout, vobh_t *vobh,
                                   tbs_dbid_t *dbid) {
  return pname_ext(pname, checkout, vobh, dbid);
}

// Runs core with `checkout` and `extended` but without `version`: a derived object shown by the
// view is returned as such, a view-private checkout gives its version, and a name the view cannot
// stat may still be found through its directory.
tbs_status_t vob_resolve_vob_obj(const char *pname, int quiet, int follow, vobh_t *vobh,
                                 tbs_dbid_t *dbid) {
  // The other entry points follow this pattern too: `held` is passed by address and filled from
  // the output inside the lambda, which is why `vobh` must not be null.
  vobh_t held = nullptr;
  return VOB_RESOLVE_ENTRY("vob_resolve_vob_obj", &held, [&]() -> tbs_status_t {
    const tbs_status_t st = core(pname, follow, 1, 0, 1, quiet, vobh, dbid);
    held = *vobh;
    return st;
  });
}

tbs_status_t vob_resolve_l_vob_obj(const char *pname, int quiet, vobh_t *vobh,
                                   tbs_dbid_t *dbid) {
  return vob_resolve_vob_obj(pname, quiet, 1, vobh, dbid);
}

tbs_status_t vob_resolve_elem(const char *pname, int quiet, vobh_t *vobh, tbs_dbid_t *elem) {
  vobh_t held = nullptr;
  return VOB_RESOLVE_ENTRY("vob_resolve_elem", &held, [&]() -> tbs_status_t {
    const tbs_status_t st = vob_resolve_pn_elem_of(pname, quiet, vobh, elem);
    held = *vobh;
    return st;
  });
}

tbs_status_t vob_resolve_nsdir(const char *pname, int quiet, int follow, vobh_t *vobh,
                               tbs_dbid_t *dbid) {
  vobh_t held = nullptr;
  return VOB_RESOLVE_ENTRY("vob_resolve_nsdir", &held, [&]() -> tbs_status_t {
    const tbs_status_t st = nsdir(pname, quiet, follow, vobh, dbid);
    held = *vobh;
    return st;
  });
}

tbs_status_t vob_resolve_ver(const char *pname, int quiet, vobh_t *vobh, tbs_dbid_t *dbid) {
  vobh_t held = nullptr;
  return VOB_RESOLVE_ENTRY("vob_resolve_ver", &held, [&]() -> tbs_status_t {
    const tbs_status_t st = ver(pname, quiet, vobh, dbid);
    held = *vobh;
    return st;
  });
}

// Without an id string the pathname itself must resolve to a version. With one, the pathname only
// has to lead to an element, and the string selects a version of it.
tbs_status_t vob_resolve_ver_idstr(const char *pname, const char *idstr, int quiet,
                                   vobh_t *vobh, tbs_dbid_t *dbid) {
  vobh_t held = nullptr;
  return VOB_RESOLVE_ENTRY("vob_resolve_ver_idstr", &held, [&]() -> tbs_status_t {
    if (idstr == nullptr) {
      const tbs_status_t st = ver(pname, quiet, vobh, dbid);
      held = *vobh;
      return st;
    }
    clear(vobh, dbid);
    vobh_t v = nullptr;
    tbs_dbid_t elem = 0, version = 0;
    tbs_status_t st = vob_resolve_pn_elem_of(pname, quiet, &v, &elem);
    if (st != 0) return st;
    // Set before the id lookup, so `held` has the handle even when that lookup fails and *vobh
    // stays null.
    held = v;
    st = elem_idstr_to_version(v, elem, idstr, &version);
    if (st != 0) {
      if (quiet) return TBS_ST_NOT_FOUND;
      error("Element \"%s\" version", pname, idstr);
      return TBS_ST_ERROR;
    }
    *vobh = v;
    *dbid = version;
    return 0;
  });
}

tbs_status_t vob_resolve_do(const char *pname, int id_form, int quiet, vobh_t *vobh,
                            tbs_dbid_t *dbid) {
  vobh_t held = nullptr;
  return VOB_RESOLVE_ENTRY("vob_resolve_do", &held, [&]() -> tbs_status_t {
    const tbs_status_t st = do_obj(pname, id_form, quiet, vobh, dbid);
    held = *vobh;
    return st;
  });
}

tbs_status_t vob_resolve_dir_split_pn(const char *pname, int quiet, int must_exist,
                                      int outside_ok, vobh_t *vobh, tbs_dbid_t *dir,
                                      size_t tail_size, char *tail) {
  vobh_t held = nullptr;
  return VOB_RESOLVE_ENTRY("vob_resolve_dir_split_pn", &held, [&]() -> tbs_status_t {
    const tbs_status_t st =
        dir_split(pname, quiet, must_exist, outside_ok, vobh, dir, tail_size, tail);
    held = *vobh;
    return st;
  });
}

tbs_status_t vob_resolve_dir_split_name(const char *pname, int quiet, int must_exist,
                                        vobh_t *vobh, tbs_dbid_t *dir, size_t tail_size,
                                        char *tail) {
  return vob_resolve_dir_split_pn(pname, quiet, must_exist, 0, vobh, dir, tail_size, tail);
}

tbs_status_t vob_resolve_do_split_pn(const char *pname, int quiet, int must_exist,
                                     int outside_ok, vobh_t *vobh, tbs_dbid_t *dir_elem,
                                     size_t leaf_size, char *leaf) {
  vobh_t held = nullptr;
  return VOB_RESOLVE_ENTRY("vob_resolve_do_split_pn", &held, [&]() -> tbs_status_t {
    const tbs_status_t st =
        do_split(pname, quiet, must_exist, outside_ok, vobh, dir_elem, leaf_size, leaf);
    held = *vobh;
    return st;
  });
}

tbs_status_t vob_resolve_do_split_name(const char *pname, int quiet, int must_exist,
                                       vobh_t *vobh, tbs_dbid_t *dir_elem, size_t leaf_size,
                                       char *leaf) {
  return vob_resolve_do_split_pn(pname, quiet, must_exist, 0, vobh, dir_elem, leaf_size, leaf);
}

// Returns 0, or -1 with errno set. An existing name is made absolute directly. A missing one is
// built from the absolute form of its parent, recursively: with current directory "C:\w" and no
// "new" there, "new\x.c" leads to "new", then to ".", and comes back as "C:\w", "C:\w\new" and
// "C:\w\new\x.c".
int vob_resolve_abspn_cond(const char *pname, char *out, size_t size, int strict) {
  const size_t n = strlen(pname);
  if (n > kPath - 1) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (n == 0) {
    if (size > 0) out[0] = '\0';
    return 0;
  }
  struct stat sb {};
  if (fileutl_stat(pname, 0, &sb) == 0) return fileutl_abspn(pname, out, size) == 0 ? 0 : -1;
  const int e = errno;
  // Only a missing name may be built from its parent, and only when not strict. "." has to stop
  // here because its directory part is again ".". errno is restored for the caller.
  if (strict || e != ENOENT || strcmp(pname, ".") == 0) {
    errno = e;
    return -1;
  }
  const Split s = split(pname);
  // A directory part that does not shrink (separators only) is a root as well: asking for its
  // absolute form again would never end.
  if (is_root(s.dir) || s.leaf.empty() || s.dir == pname) {
    if (n >= size) {
      errno = ENAMETOOLONG;
      return -1;
    }
    snprintf(out, size, "%s", pname);
    return 0;
  }
  char dir[kPath];
  // The parent is always resolved non-strictly, so several missing levels in a row are allowed;
  // errno is already set if this fails.
  if (vob_resolve_abspn_cond(s.dir.c_str(), dir, sizeof dir, 0) != 0) return -1;
  const std::string joined = std::string(dir) + "\\" + s.leaf;
  if (joined.size() >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  snprintf(out, size, "%s", joined.c_str());
  return 0;
}

// Chooses the form by object type: some pathnames are returned as given or cut short, while
// elements, branches and versions that need it go through the upward walk below.
tbs_status_t vob_resolve_view_pname(vob_mtype_t mtype, const char *pname, char *out,
                                    vobh_t vobh, tbs_dbid_t elem, size_t size) {
  switch (mtype) {
    case kVobResolvePnMtDirElem:
    case kVobResolvePnMtElem:
    case kVobResolvePnMtBranch:
      break;
    case kVobResolvePnMtDirVer:
    case kVobResolvePnMtDoVer:
    case kVobResolvePnMtVer: {
      view_vstat_t vs{};
      uint32_t extended = 0;
      const tbs_status_t st = view_lget_xstat(pname, 1, &vs, nullptr, nullptr, &extended, nullptr);
      // A name that does not exist in the view, or for which the view sets no extended flag, is
      // already fit for display.
      if (st == TBS_ST_ENOENT || (st == 0 && extended == 0)) return keep(pname, out, size);
      if (st != 0) return st;
      break;
    }
    case kVobResolvePnMtDo: {
      // Called without a handle or directory, only to learn where the id part begins. The name is
      // cut there: index 3 keeps the first three characters. An index outside the name leaves it
      // whole.
      int32_t index = 0;
      if (do_lookup_idstr(nullptr, 0, pname, nullptr, &index) != 0 || index < 0 ||
          size_t(index) > strlen(pname))
        return keep(pname, out, size);
      return keep(std::string(pname, size_t(index)).c_str(), out, size);
    }
    default:
      return keep(pname, out, size);
  }
  // Walk up to the element the pathname passes through.
  std::string cur = pname;
  for (;;) {
    vobh_t v = nullptr;
    tbs_dbid_t obj = 0;
    // Links are not followed, so that a symbolic link on the way up is seen as an object of its
    // own.
    tbs_status_t st = core(cur.c_str(), 0, 1, 0, 1, 1, &v, &obj);
    if (st != 0) return st;
    int32_t m = 0;
    st = map_obj_get_mtype(v, obj, &m);
    if (st != 0) return st;
    // The first element reached ends the walk, and the answer is the pathname up to that point
    // without its version suffix; the levels below it are dropped.
    if (is_elem(m)) return keep(vob_resolve_pn_plain(cur.c_str()).c_str(), out, size);
    if (m == kVobResolvePnMtSlink) {
      // For a link in the VOB of the element, the pathname is rebuilt from `elem`. For a link held
      // under another handle, the pathname up to the link is returned.
      if (v == vobh) return view_form(pname, vobh, elem, out, size);
      return keep(vob_resolve_pn_plain(cur.c_str()).c_str(), out, size);
    }
    const Split s = split(cur.c_str());
    // Nothing further up can help once the directory part is "." or stops changing, so the
    // pathname is rebuilt from `elem`. A level ending in '}' is treated the same way.
    if ((!cur.empty() && cur.back() == '}') || s.dir == "." || s.dir == cur)
      return view_form(pname, vobh, elem, out, size);
    cur = s.dir;
  }
}

}  // extern "C"
