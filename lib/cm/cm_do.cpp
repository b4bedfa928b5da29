// Derived-object services of a build tool: the current view's handle, a derived object's facts
// and reuse candidates from its VOB, winkin of a shareable derived object into a view, and the
// directories a winkin destination needs.
#include "cm/cm_do.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "ks/fileutl_text.h"
#include "ks/fileutl_walk.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "nt/unixemu.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_clnt_obj.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_mfs.h"
#include "view/clnt/view_mfs_ctl.h"
#include "vob/api/vob_do.h"

namespace {
namespace cm_do {

constexpr const char kSubsystem[] = "cm/cm_do";
constexpr const char kJunkSubsystem[] = "cm_do";
// The sizes count the terminating null, so the longest directory text that winkin accepts has 1023
// characters and the longest leaf has 255.
constexpr size_t kPnSize = 1024;
constexpr size_t kLeafSize = 256;
constexpr size_t kTagSize = 256;
constexpr size_t kHostSize = 256;
constexpr int kCommonAccess = 25;
constexpr int kCommonMkdir = 26;

// Each value is the index of its text in kTexts, so entries of both must keep the same order. The
// arguments at a print call must fit the conversions of that text.
enum Msg {
  kNoCheck = 0,
  kNoRemove = 1,
  kNoFhandle = 2,
  kNoWinkin = 3,
  kWinkedIn = 4,
  kWinkFailed = 5,
  kNoCurrentInfo = 6,
  kNoConnect = 7,
  kNoInval = 8,
  kNoFsInfo = 9,
  kNoCurrentView = 10,
  kNoDestView = 11,
  kCreatedDir = 12,
};

constexpr const char *kTexts[] = {
    "Unable to check for existence of \"%s\" - %s\n",
    "Unable to remove \"%s\" prior to winkin - %s\n",
    "Unable to get view file handle for \"%s\" - %s\n",
    "Unable to winkin derived object \"%s\" - %s\n",
    "Winked in derived object \"%s\"\n",
    "Unable to wink in derived object \"%s\"\n",
    "Unable to get current view information\n",
    "Unable to connect to view \"%s\"\n",
    "Unable to invalidate DEZO cache entry for name \"%s\" in directory \"%s\" - %s\n",
    "Unable to get view file system info for \"%s\" - %s\n",
    "There is no current view\n",
    "Unable to determine view for destination directory \"%s\" - %s\n",
    "Created directory \"%s\" for derived object winkin\n",
};
constexpr uint16_t kIds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
static_assert(sizeof kTexts / sizeof kTexts[0] == 13 && sizeof kIds / sizeof kIds[0] == 13);
const imsg_msg_table_t kTable = {"cm_lib", kSubsystem, 81, 13, kTexts, kIds};

void trace_called(const char *routine) {
  if (imsg_trace_wanted(kSubsystem, 3))
    imsg_print_shared(IMSG_KIND_TRACE, kSubsystem, "%s called\n", -1, routine);
}

// The format must hold exactly one %s, since one argument is passed along. That is why the message
// about a missing partial path takes its line end as the argument.
void trace_junk(const char *format, const char *arg) {
  if (imsg_trace_wanted(kJunkSubsystem, 3))
    imsg_print_shared(IMSG_KIND_TRACE, kJunkSubsystem, format, -1, arg);
}

// The six pieces the view client locates a view by.
struct ViewInfo {
  char tag[kTagSize] = "";
  char stg[kPnSize] = "";
  char host[kHostSize] = "";
  char host_path[kPnSize] = "";
  tbs_uuid_t uuid{};
};

// The view handle of a winkin, freed on every exit.
struct Handle {
  view_clnt_handle_t *h = nullptr;
  ~Handle() {
    // Still null when an exit came before the connection was made, in which case there is nothing
    // to free.
    if (h == nullptr) return;
    pfm_inhibit();
    view_free_handle(h);
    pfm_enable();
  }
};

// Everything that can be checked about the destination view and directory is settled before the
// old file is removed, so a failure in those steps leaves the destination as it was.
tbs_status_t winkin(const tbs_oid_t *do_oid, const char *pathname) {
  // The directory ("." when the pathname is a bare leaf) and the leaf.
  const char *sep = strrchr(pathname, '\\');
  // The later of the two kinds of separator wins: "a\b/c" splits into directory "a\b" and leaf
  // "c".
  if (const char *slash = strrchr(pathname, '/'); slash != nullptr && (sep == nullptr || slash > sep))
    sep = slash;
  const std::string dir_text = sep == nullptr ? "." : std::string(pathname, size_t(sep - pathname));
  const std::string leaf = sep == nullptr ? pathname : sep + 1;
  const std::string dir = dir_text.empty() ? "." : dir_text;
  // Refuses with the equals case included, because room for the terminating null is needed.
  if (dir.size() >= kPnSize || leaf.size() >= kLeafSize) {
    imsg_print(IMSG_KIND_ERROR, &kTable, kWinkFailed, pathname);
    return TBS_ST_ERROR;
  }
  // Prints the particular cause first and then the general line with the pathname, and returns the
  // error so that each caller can leave in one statement.
  const auto failed = [&](Msg msg, auto... args) {
    imsg_print(IMSG_KIND_ERROR, &kTable, msg, args...);
    imsg_print(IMSG_KIND_ERROR, &kTable, kWinkFailed, pathname);
    return TBS_ST_ERROR;
  };
  ViewInfo v;
  // The view is taken from the destination directory, so the object goes to the view that holds
  // the path, even if another one is current.
  tbs_status_t st = view_get_view_info(dir.c_str(), 1, v.tag, sizeof v.tag, v.stg, sizeof v.stg,
                                       v.host, sizeof v.host, v.host_path, sizeof v.host_path,
                                       &v.uuid);
  if (st != 0) return failed(kNoDestView, dir.c_str(), tbs_strerror(st));
  Handle handle;
  st = view_get_handle_config(v.stg, v.host, v.host_path, &v.uuid, 1, &handle.h);
  if (st != 0) return failed(kNoConnect, v.stg);
  view_fhandle_t dir_fh{};
  st = view_get_fhandle_vobextpn(dir.c_str(), 1, &dir_fh);
  if (st != 0) return failed(kNoFhandle, dir.c_str(), tbs_strerror(st));
  view_vstat_t dir_stat{};
  tbs_oid_t dir_oid{};
  tbs_uuid_t view_uuid{}, replica{};
  uint32_t value = 0;
  // Of these results the directory's oid and the replica are used later, to invalidate the cached
  // name; the others are filled because the call returns them together.
  st = view_get_xstat_vobextpn(dir.c_str(), 1, &dir_stat, &dir_oid, &view_uuid, &value, &replica);
  if (st != 0) return failed(kNoFsInfo, dir.c_str(), tbs_strerror(st));
  struct stat sb {};
  if (unix_nt_stati64(pathname, &sb) == 0) {
    // Only a file goes: a directory at the destination is left with its tree.
    if (S_ISDIR(sb.st_mode)) return failed(kNoRemove, pathname, strerror(EISDIR));
    // From here on the old file is gone, and a failure of view_wink_in below does not bring it
    // back.
    if (fileutl_rm(pathname, 0) != 0) return failed(kNoRemove, pathname, strerror(errno));
  } else if (errno != ENOENT) {
    // A missing destination is the normal case. Any other error means its state is unknown, so the
    // winkin stops rather than go on blindly.
    return failed(kNoCheck, pathname, strerror(errno));
  }
  tbs_uuid_t do_uuid;
  static_assert(sizeof do_uuid == sizeof *do_oid);
  memcpy(&do_uuid, do_oid, sizeof do_uuid);
  st = view_wink_in(handle.h, &dir_fh, leaf.c_str(), &do_uuid);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, &kTable, kNoWinkin, pathname, tbs_strerror(st));
    return TBS_ST_ERROR;
  }
  int snapshot = 0;
  // The name was just removed or absent, and a cached lookup could still say so. A failure here is
  // a warning and the result stays 0, because the object is already in the view.
  st = view_inval_name_oid(v.tag, &replica, &dir_oid, leaf.c_str(), 1, &snapshot);
  if (st != 0)
    imsg_print(IMSG_KIND_WARNING, &kTable, kNoInval, leaf.c_str(), dir.c_str(), tbs_strerror(st));
  imsg_print(IMSG_KIND_OK, &kTable, kWinkedIn, pathname);
  return 0;
}

// Walks the path from the left and creates each missing prefix: "a\b\c" gives "a", then "a\b",
// then "a\b\c". The last component is made a directory too, so callers pass a directory path and
// not that of the file.
tbs_status_t create_junk_dirs(const char *path, cm_do_junk_dir_hook_t hook, const char *view_tag,
                              const tbs_oid_t *vob_oid, void *user) {
  trace_junk("cm_do_create_junk_dirs (%s)...\n", path);
  const size_t len = strlen(path);
  size_t at = 0;
  for (;;) {
    if (at >= len) return 0;
    const char *rest = path + at;
    // A lone trailing separator ends the walk, as the prefix before it has already been handled.
    // An empty path ends at the test above with success.
    if ((rest[0] == '\\' || rest[0] == '/') && rest[1] == '\0') return 0;
    // The search starts one character on, because after the first round rest begins with the
    // separator that ended the previous prefix. For "a\b" the ends are 1 and then 3.
    const char *next = fileutl_find_pname_sep_left(rest + 1);
    const size_t end = next != nullptr ? size_t(next - path) : len;
    // Checked for each prefix, so directories created before the limit is reached remain in place.
    if (end >= kPnSize) return TBS_ST_ERROR;
    const std::string prefix(path, end);
    at = end;
    trace_junk("Stating partial path %s...\n", prefix.c_str());
    // An existing prefix is passed over without calling the hook or printing a message.
    if (unix_nt_access(prefix.c_str(), 0) == 0) continue;
    trace_junk("Partial path missing, will try to create it...%s", "\n");
    if (errno != ENOENT) {
      imsg_print_shared(IMSG_KIND_ERROR, kSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonAccess,
                        prefix.c_str(), strerror(errno));
      return TBS_ST_ERROR;
    }
    if (unix_nt_mkdir(prefix.c_str()) != 0) {
      // Saved at once, since the access call in the next test can overwrite errno before the
      // message is built.
      const int e = errno;
      // Another process may create the directory between the test and this call. EEXIST is
      // accepted when the path can now be reached, and the hook and the message then follow as for
      // a directory made here.
      if (e != EEXIST || unix_nt_access(prefix.c_str(), 0) != 0) {
        imsg_print_shared(IMSG_KIND_ERROR, kSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonMkdir,
                          prefix.c_str(), strerror(e));
        return TBS_ST_ERROR;
      }
    }
    // Called once the directory exists and before the walk goes deeper, so a hook sees parents
    // ahead of their children.
    if (hook != nullptr) hook(prefix.c_str(), view_tag, vob_oid, user);
    imsg_print(IMSG_KIND_OK, &kTable, kCreatedDir, prefix.c_str());
  }
}

}  // namespace cm_do
}  // namespace

extern "C" {

// On success the caller owns the handle. On failure neither output is written, so both must not be
// read unless the status is 0.
tbs_status_t cm_do_currview_connect(view_clnt_handle_t **handle_out, char *tag_out) {
  using namespace cm_do;
  trace_called("cm_do_currview_connect");
  ViewInfo v;
  tbs_status_t st = view_current_view_info(v.tag, sizeof v.tag, v.stg, sizeof v.stg, v.host,
                                           sizeof v.host, v.host_path, sizeof v.host_path, &v.uuid);
  // This status means no view was found this way, so the second lookup gets its turn. Any other
  // failure skips it and is reported as missing view information.
  if (st == TBS_ST_NOT_OBJECT) {
    st = view_cdview_view_info(v.tag, sizeof v.tag, v.stg, sizeof v.stg, v.host, sizeof v.host,
                               v.host_path, sizeof v.host_path, &v.uuid);
    // Both lookups found no view, which gets its own message, apart from a lookup that went wrong.
    if (st == TBS_ST_NOT_OBJECT) {
      imsg_print(IMSG_KIND_ERROR, &kTable, kNoCurrentView);
      return TBS_ST_ERROR;
    }
  }
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, &kTable, kNoCurrentInfo);
    return TBS_ST_ERROR;
  }
  view_clnt_handle_t *h = nullptr;
  if (view_get_handle_config(v.stg, v.host, v.host_path, &v.uuid, 1, &h) != 0) {
    imsg_print(IMSG_KIND_ERROR, &kTable, kNoConnect, v.stg);
    return TBS_ST_ERROR;
  }
  *handle_out = h;
  // Copies the whole 256-byte field and not just the text, so tag_out must have room for kTagSize
  // bytes however short the tag is.
  memcpy(tag_out, v.tag, kTagSize);
  return 0;
}

tbs_status_t cm_do_get_info(vobh_t vob, tbs_dbid_t dobj, stg_area_t area, tbs_dbid_t **elements,
                            char ***names, int32_t *count, tbs_oid_t *oid, int *has_data,
                            int *in_use, tbs_dbid_t *pool) {
  cm_do::trace_called("cm_do_get_info");
  // The null after oid stands for a result of the VOB call that this interface does not offer; the
  // remaining arguments and the status pass through unchanged.
  return vob_do_get_info(vob, dobj, area, elements, names, count, oid, nullptr, has_data, in_use,
                         pool);
}

tbs_status_t cm_do_next_named_hash_do(vobh_t vob, tbs_dbid_t dir_elem, const char *name,
                                      uint32_t value1, uint32_t value2,
                                      const tbs_cr_dep_hash_t *hashes, int32_t hash_count,
                                      struct ob_cursor **cursor, tbs_dbid_t *dobj) {
  cm_do::trace_called("cm_do_next_named_hash_do");
  return vob_do_next_named_hash_do(vob, dir_elem, name, value1, value2, hashes, hash_count,
                                   cursor, dobj);
}

tbs_status_t cm_do_winkin(const tbs_oid_t *do_oid, const char *pathname) {
  cm_do::trace_called("cm_do_winkin");
  return cm_do::winkin(do_oid, pathname);
}

// The null hook makes the shared walk skip the callback, so the tag, oid and user values are not
// looked at and may be null too.
tbs_status_t cm_do_create_junk_dirs_without_hook(const char *path) {
  cm_do::trace_called("cm_do_create_junk_dirs_without_hook");
  return cm_do::create_junk_dirs(path, nullptr, nullptr, nullptr, nullptr);
}

tbs_status_t cm_do_create_junk_dirs_with_hook(const char *path, cm_do_junk_dir_hook_t hook,
                                              const char *view_tag, const tbs_oid_t *vob_oid,
                                              void *user) {
  cm_do::trace_called("cm_do_create_junk_dirs_with_hook");
  // With this entry point the hook, tag and oid are required, and a null one is a programming
  // error reported by assertion, not by status. The user pointer is handed to the hook as it is
  // and may be null.
  if (hook == nullptr) pfm_assert_fail("post_creation_hook != NULL", __FILE__, __LINE__);
  if (view_tag == nullptr) pfm_assert_fail("view_tag_name != NULL", __FILE__, __LINE__);
  if (vob_oid == nullptr) pfm_assert_fail("vob_oid_p != NULL", __FILE__, __LINE__);
  return cm_do::create_junk_dirs(path, hook, view_tag, vob_oid, user);
}

const imsg_msg_table_t *_cm_do_cm_msg_table_adr(void) { return &cm_do::kTable; }

}  // extern "C"
