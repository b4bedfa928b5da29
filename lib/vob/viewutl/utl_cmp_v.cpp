// The type manager's compare and merge of versions seen through a view: directory elements go
// to the manager as directory comparison files (and a merged one rewrites the target directory
// version), file elements as readable local copies.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ks/fileutl_tmp.h"
#include "ks/imsg.h"
#include "nt/unixemu.h"
#include "utl_ddiff_file.h"
#include "utl_viewutl_priv.h"
#include "view/ws/ws_lookup.h"
#include "vob/access/eltype.h"
#include "vob/session/map_db.h"
#include "vob/session/tsop.h"
#include "vob/viewutl/utl_ddiff_v.h"
#include "vob/viewutl/utl_merge_v.h"
#include "vob_frame.h"

namespace {
namespace utl_cmp_v {

// Both C entry points pack their arguments into a struct and run compare or merge inside
// vob::api::framed. Each first asks is_directory which path applies. The directory path has files
// built in a PrivateDir, backed by a storage area, and adds "-directory" to the options; the file
// path collects local names through Cleartexts. Either way a tsop call does the actual work, and
// the scope objects clean up on every return, so the temporary names and handles are good only
// until that call's results have been used.
constexpr char kFacility[] = "vob/utl_cmp_v";
constexpr int32_t kMtypeDirElem = 2;
constexpr char kDirectoryOption[] = "-directory";
constexpr size_t kTmpNameSize = 256;

// One private directory per compare or merge: every temporary file of the call lives in it,
// so that no other user can plant or read one, and it goes with everything in it.
class PrivateDir {
 public:
  // An empty name_ means that no directory is held; make, remove and the destructor all rely on
  // this.
  PrivateDir() = default;
  PrivateDir(const PrivateDir &) = delete;
  PrivateDir &operator=(const PrivateDir &) = delete;
  ~PrivateDir() { remove(); }
  tbs_status_t make() {
    // Mode 0700 limits the directory to its owner, which is what lets merge name its output file
    // there in advance.
    if (fileutl_tmpdir(nullptr, "ddf", name_, sizeof name_, 0700) != 0) {
      vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOperationFailed,
                               "fileutl_tmpdir", imsg_strerror(errno));
      // Clearing the name after a failure keeps the destructor from removing something that this
      // object never made.
      name_[0] = '\0';
      return TBS_ST_ERROR;
    }
    return 0;
  }
  const char *name() const { return name_; }
  void remove() {
    if (name_[0] == '\0') return;
    if (unix_nt_DIR *d = unix_nt_opendir(name_)) {
      // The names are copied out before anything is unlinked, since an entry is only good until
      // the next read and the directory should not change while it is being listed.
      std::vector<std::string> names;
      while (const unix_nt_dirent *e = unix_nt_readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          names.emplace_back(e->d_name);
      (void)unix_nt_closedir(d);
      // The files go first because rmdir takes only an empty directory. Results are ignored, as
      // this also runs from the destructor, and subdirectories are not descended into.
      for (const std::string &n : names)
        (void)unix_nt_unlink((std::string(name_) + "\\" + n).c_str());
    }
    (void)unix_nt_rmdir(name_);
    // With the name cleared, a second remove, or the destructor after an explicit one, does
    // nothing.
    name_[0] = '\0';
  }

 private:
  char name_[kTmpNameSize] = "";
};


// The cleartext handles of file elements, freed with their scope.
struct Cleartexts {
  std::vector<view_cltxt_handle_t *> handles;
  std::vector<const char *> files;
  // Set once at least one local copy has a name other than the one asked for; the callers then
  // pass the original names to the manager as well.
  bool differ = false;
  Cleartexts() = default;
  Cleartexts(const Cleartexts &) = delete;
  Cleartexts &operator=(const Cleartexts &) = delete;
  ~Cleartexts() {
    for (view_cltxt_handle_t *&h : handles) (void)view_cltxt_free_handle(&h);
  }
  // The local copy of `pname`: the status of the step that fails, after its error.
  tbs_status_t add(const char *pname) {
    view_cltxt_handle_t *h = nullptr;
    tbs_status_t st = view_cltxt_get_handle(pname, &h);
    if (st != 0) {
      vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgUnableToAccess,
                               pname, tbs_strerror(st));
      return st;
    }
    // The handle is stored before its name is asked for, so the destructor frees it even if the
    // next step fails.
    handles.push_back(h);
    const char *copy = nullptr;
    if ((st = view_cltxt_get_pname(h, nullptr, &copy)) != 0) {
      vob::viewutl::say_common(IMSG_KIND_ERROR, kFacility, vob::viewutl::kCmsgOperationFailedOn,
                               "view_cltxt_get_pname", pname, tbs_strerror(st));
      return st;
    }
    files.push_back(copy);
    if (std::strcmp(copy, pname) != 0) differ = true;
    return 0;
  }
};

// The caller's options with "-directory" after them and one blank.
std::string directory_options(const char *options) {
  // Null and empty options both give a bare "-directory" with no leading blank, while "-x" gives
  // "-x -directory".
  if (options == nullptr || options[0] == '\0') return kDirectoryOption;
  return std::string(options) + " " + kDirectoryOption;
}

// Whether the objects are directory elements (no VOB: they are files).
tbs_status_t is_directory(vobh_t vobh, tbs_dbid_t eltype, bool *dir) {
  *dir = false;
  // Without a VOB the element type can't be looked up, so this returns success with *dir false and
  // the caller takes the file path.
  if (vobh == nullptr) return 0;
  vob_mtype_t mtype = 0;
  const tbs_status_t st = eltype_get_elem_mtype(vobh, eltype, &mtype);
  if (st == 0) *dir = mtype == kMtypeDirElem;
  return st;
}

// Filled by position in vob_utl_compare, so the field order must match the initializer there; two
// swapped int fields would still compile.
struct CompareArgs {
  vobh_t vobh;
  tbs_dbid_t eltype;
  int graphical;
  const char *options;
  int display, layout, columns, count;
  const char *const *pnames;
  const tbs_dbid_t *dir_vers;
  int *identical;
};

tbs_status_t compare(const CompareArgs &a) {
  if (a.count < 0 || (a.count > 0 && a.pnames == nullptr) || a.identical == nullptr)
    return vob::viewutl::missing_arguments(kFacility, __FILE__, __LINE__);
  bool dir = false;
  tbs_status_t st = is_directory(a.vobh, a.eltype, &dir);
  if (st != 0) return st;
  if (dir) {
    if (a.dir_vers == nullptr)
      return vob::viewutl::missing_arguments(kFacility, __FILE__, __LINE__);
    // Declared before the area, so it is destroyed after it: the files stay on disk until the
    // manager has returned and the area is gone.
    PrivateDir tmp;
    vob::viewutl::OwnedArea area;
    if (tmp.make() != 0 || (area.a = stg_create_area(1024)) == STG_AREA_NULL) return TBS_ST_ERROR;
    char **files = nullptr;
    if (vob::viewutl::ddiff_construct(a.vobh, area.a, tmp.name(), a.count, a.pnames, a.dir_vers,
                                      &files) != 0)
      return TBS_ST_ERROR;
    const std::string options = directory_options(a.options);
    return tsop_compare(a.vobh, a.eltype, a.graphical, options.c_str(), a.display, a.layout,
                        a.columns, a.count, files, 0, nullptr, a.identical);
  }
  Cleartexts copies;
  // The first file that can't be reached ends the compare; the handles already taken are freed
  // with copies.
  for (int i = 0; i < a.count; ++i)
    if ((st = copies.add(a.pnames[i])) != 0) return st;
  // The original names are passed for all files or for none: if one copy of three differs, the
  // count is 3 and the whole pnames array goes along.
  return tsop_compare(a.vobh, a.eltype, a.graphical, a.options, a.display, a.layout, a.columns,
                      a.count, copies.files.data(), copies.differ ? a.count : 0,
                      copies.differ ? a.pnames : nullptr, a.identical);
}

// Filled by position in vob_utl_merge, so a reordered field must be moved in that initializer too.
struct MergeArgs {
  vobh_t vobh;
  tbs_dbid_t eltype;
  int graphical;
  const char *base;
  tbs_dbid_t base_dir_ver;
  const char *output;
  int query;
  const char *options;
  int display, layout, columns, count;
  const char *const *pnames;
  const tbs_dbid_t *dir_vers;
  const char *view_tag;
  int *incomplete;
};

tbs_status_t merge(const MergeArgs &a) {
  if (a.count < 0 || (a.count > 0 && a.pnames == nullptr) || a.incomplete == nullptr ||
      a.output == nullptr)
    return vob::viewutl::missing_arguments(kFacility, __FILE__, __LINE__);
  bool dir = false;
  tbs_status_t st = is_directory(a.vobh, a.eltype, &dir);
  if (st != 0) return st;
  // The manager writes to this local, and the caller's value is set only when the whole call
  // succeeds; on an error *a.incomplete keeps what it held.
  int incomplete = 0;
  if (dir) {
    // A directory merge can't do without a base, whereas the file path below accepts a null one.
    if (a.base == nullptr || (a.count > 0 && a.dir_vers == nullptr))
      return vob::viewutl::missing_arguments(kFacility, __FILE__, __LINE__);
    PrivateDir tmp;
    vob::viewutl::OwnedArea area;
    if (tmp.make() != 0 || (area.a = stg_create_area(1024)) == STG_AREA_NULL) return TBS_ST_ERROR;
    char **files = nullptr;
    if ((st = vob::viewutl::ddiff_construct(a.vobh, area.a, tmp.name(), a.count, a.pnames,
                                            a.dir_vers, &files)) != 0)
      return st;
    char *base = nullptr;
    if ((st = vob::viewutl::ddiff_build_file(a.vobh, area.a, tmp.name(), a.base, a.base_dir_ver,
                                             &base)) != 0)
      return st;
    // Nobody but this user can make a name in the private directory, so the manager may
    // create the output there itself.
    const std::string out = std::string(tmp.name()) + "\\merged";
    const std::string options = directory_options(a.options);
    st = tsop_merge(a.vobh, a.eltype, a.graphical, base, out.c_str(), a.query, options.c_str(),
                    a.display, a.layout, a.columns, a.count, files, 0, nullptr, &incomplete);
    // Only a complete merge is applied to the target directory. An incomplete one still returns 0,
    // with *a.incomplete nonzero and rectify_dir not called. This step must come before the
    // return, because the merged file disappears with tmp.
    if (st == 0 && incomplete == 0)
      st = vob::viewutl::rectify_dir(area.a, out.c_str(), a.output, a.view_tag);
    if (st == 0) *a.incomplete = incomplete;
    return st;
  }
  Cleartexts copies;
  // The base is added first, so that it sits at index 0 when there is one.
  if (a.base != nullptr && (st = copies.add(a.base)) != 0) return st;
  for (int i = 0; i < a.count; ++i)
    if ((st = copies.add(a.pnames[i])) != 0) return st;
  const char *base = a.base != nullptr ? copies.files[0] : nullptr;
  // Taken only after the last add, since a growing vector moves its storage. With a base and two
  // contributors, copies.files holds three names and files points at the second.
  const char *const *files = copies.files.data() + (a.base != nullptr ? 1 : 0);
  std::vector<const char *> names;
  // Same order as copies.files, base first, so with a base and two contributors three names are
  // passed although a.count is 2.
  if (copies.differ) {
    if (a.base != nullptr) names.push_back(a.base);
    for (int i = 0; i < a.count; ++i) names.push_back(a.pnames[i]);
  }
  st = tsop_merge(a.vobh, a.eltype, a.graphical, base, a.output, a.query, a.options, a.display,
                  a.layout, a.columns, a.count, files, int32_t(names.size()),
                  names.empty() ? nullptr : names.data(), &incomplete);
  if (st == 0) *a.incomplete = incomplete;
  return st;
}

}  // namespace utl_cmp_v
}  // namespace

extern "C" {

tbs_status_t vob_utl_compare(vob_ob_vobh_t vobh, tbs_dbid_t eltype, int graphical,
                             const char *options, int display, int layout, int columns, int count,
                             const char *const *pnames, const tbs_dbid_t *dir_vers,
                             int *identical) {
  static const vob::api::Site site{"vob_utl_compare", "lib/vob/viewutl/utl_cmp_v", __LINE__,
                                   utl_cmp_v::kFacility};
  // The lambda captures h by reference and therefore uses the value h has when framed runs it.
  vobh_t h = vobh;
  return vob::api::framed(site, h, [&] {
    return utl_cmp_v::compare({h, eltype, graphical, options, display, layout, columns, count,
                               pnames, dir_vers, identical});
  });
}

// For file elements base_dir_ver, contributor_dir_vers and view_tag are not used, so such callers
// may pass zero and null; base may be null as well.
tbs_status_t vob_utl_merge(vob_ob_vobh_t vobh, tbs_dbid_t eltype, int graphical,
                           const char *base, tbs_dbid_t base_dir_ver, const char *output,
                           int query, const char *options, int display, int layout, int columns,
                           int count, const char *const *contributors,
                           const tbs_dbid_t *contributor_dir_vers, const char *view_tag,
                           int *incomplete) {
  static const vob::api::Site site{"vob_utl_merge", "lib/vob/viewutl/utl_cmp_v", __LINE__,
                                   utl_cmp_v::kFacility};
  vobh_t h = vobh;
  return vob::api::framed(site, h, [&] {
    return utl_cmp_v::merge({h, eltype, graphical, base, base_dir_ver, output, query, options,
                             display, layout, columns, count, contributors, contributor_dir_vers,
                             view_tag, incomplete});
  });
}

}  // extern "C"
