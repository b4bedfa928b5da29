// A version's cleartext: the plain file of its data in the element's cleartext pool, found by
// one access test or built by the type manager's construct_version into a temporary container
// that the clean-up makes permanent, and for text files one more container per text mode
// beside it.  A VOB whose storage is reached through the file copy service has the manager work
// on local temporary files fetched from and sent to the VOB host; each is removed on every path.
#include "vob/version/ver_n.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ks/fileutl_tmp.h"
#include "nt/unixemu.h"
#include "ver_priv.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_stg.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/pool_prot.h"
#include "vob/session/tsop.h"
#include "vob/session/utl_obj.h"
#include "vob/session/vob_xfer.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"

namespace {

using vob::objr::Read;
using vob::objr::with_read;
using vob::verr::kVer;

constexpr vob_poolkind_t kVerCltxtSourcePool = 1;
constexpr vob_poolkind_t kVerCltxtCleartextPool = 3;
// Array fields and buffers of this size hold the terminating NUL too, so the longest text they
// take is one character shorter.
constexpr size_t kVerCltxtPnameSize = VOB_PNAME_TEXT_SIZE;
// Index of "Unable to access "%s": %s." in the common table.
constexpr int kVerCltxtCommonAccess = 25;
// Index of "(%s) Unable to create temporary file: %s." in the version table.
constexpr int kVerMsgTmpFile = 14;

using vob::verr::contained_name;
using vob::verr::too_small;

// `text` into the caller's buffer, refused whole when it does not fit.
tbs_status_t ver_cltxt_copy_out(const std::string &text, size_t size, char *buffer, int line) {
  // The NUL counts: a text of 5 characters needs a size of 6, and with 5 the buffer is left
  // untouched. Callers that promise an empty result on failure clear the buffer themselves.
  if (text.size() + 1 > size) return too_small(line);
  memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

// Copies into a record field of VOB_PNAME_TEXT_SIZE (or VOB_NAME_TEXT_SIZE) bytes.
template <size_t N>
tbs_status_t set_field(char (&field)[N], const std::string &text, int line) {
  // The size comes from the array type, so a field whose length changes keeps a correct bound
  // without a change here.
  return ver_cltxt_copy_out(text, N, field, line);
}

// An empty side yields the other side alone with no separator, and a directory that already ends
// in one gets no second: "a\" and "b" give "a\b", "a" and "b" give the same.
std::string ver_cltxt_joined(const std::string &dir, const std::string &leaf) {
  if (leaf.empty()) return dir;
  if (dir.empty()) return leaf;
  const char last = dir.back();
  return last == '\\' || last == '/' ? dir + leaf : dir + "\\" + leaf;
}

// The file copy service names a file from the root of the VOB's storage directory.
std::string remote_of(const std::string &storage_relative) { return "\\" + storage_relative; }

// A pathname split at its last separator, for the manager's directory and name words.
void ver_cltxt_split(const std::string &pname, std::string *dir, std::string *leaf) {
  // Either separator counts and the last one wins, so "a/b\c" splits into "a/b" and "c". A bare
  // name gets "." as its directory.
  const size_t at = pname.find_last_of("\\/");
  if (at == std::string::npos) {
    *dir = ".";
    *leaf = pname;
  } else {
    *dir = pname.substr(0, at);
    *leaf = pname.substr(at + 1);
  }
}

// Whether the cleartext can be read: locally by the host-form pathname, remotely through the
// file copy service by the storage-relative one.  0, 1063 (denied), 1052 (none) or another
// status.
tbs_status_t test_cleartext(vobh_t v, int use_qlfs, const std::string &host_pname,
                            const std::string &rel_pname) {
  // The remote case wants just the status of the lookup, which tells whether the file is there;
  // the attributes fetched are dropped. Unlike the local branch, it needs the storage-relative
  // name.
  if (use_qlfs != 0) {
    tbs_fstat_db_t fstat{};
    return vob_xfer_get_fstat(v, remote_of(rel_pname).c_str(), 0, &fstat);
  }
  if (unix_nt_access(host_pname.c_str(), 4) == 0) return 0;
  // Nothing may run between the failed access test and this line, since another call could
  // overwrite errno.
  return tbs_errno2status(errno);
}

// The local temporary files of one construction, each removed when the construction ends.
class TmpFiles {
 public:
  // Each object owns the files in its list. Copying is ruled out because two owners would both
  // unlink the same names.
  TmpFiles() = default;
  TmpFiles(const TmpFiles &) = delete;
  TmpFiles &operator=(const TmpFiles &) = delete;
  ~TmpFiles() {
    for (const std::string &f : files_) (void)unix_nt_unlink(f.c_str());
  }
  // A new file of its own, created exclusively and closed.
  tbs_status_t make(std::string *name) {
    // The caller gets a name, not an open stream: the file is closed here so that the manager or
    // the copy service can open it by that name.
    char buf[kVerCltxtPnameSize] = "";
    FILE *f = fileutl_tmpfile_ext_binary(nullptr, "ver", nullptr, buf, sizeof buf);
    if (f == nullptr) {
      // The error is saved before the message is printed, because printing may change errno.
      const int error = errno;
      imsg_print(IMSG_KIND_ERROR, _ver_vob_msg_table_adr(), kVerMsgTmpFile,
                 "ver_construct_cltxt", strerror(error));
      // An errno of 0 is turned into TBS_ST_ERROR, so that a failure to create the file is not
      // mistaken for success.
      return error != 0 ? tbs_errno2status(error) : TBS_ST_ERROR;
    }
    fclose(f);
    files_.push_back(buf);
    *name = buf;
    return 0;
  }
  // The remote file fetched into a new temporary file.
  tbs_status_t fetch(vobh_t v, const std::string &remote, std::string *name) {
    // The service puts the name of the local file into buf. The file joins the list after a
    // successful transfer, and from then on this object removes it.
    char buf[kVerCltxtPnameSize] = "";
    const tbs_status_t st = vob_xfer_recvfile(v, remote.c_str(), sizeof buf, buf, nullptr);
    if (st != 0) return st;
    files_.push_back(buf);
    *name = buf;
    return 0;
  }
  // Removes a file ahead of the destructor. A name that is not in the list is left alone, and
  // ver_construct_cltxt relies on that: it passes the conversion's source here even when that is
  // the permanent cleartext in the pool.
  void remove(const std::string &name) {
    for (auto it = files_.begin(); it != files_.end(); ++it) {
      if (*it != name) continue;
      (void)unix_nt_unlink(name.c_str());
      // Erasing invalidates the iterator, so the loop has to be left at once.
      files_.erase(it);
      return;
    }
  }

 private:
  std::vector<std::string> files_;
};

// The failure of a construction: what the record prepared is discarded.
void discard(vobh_t v, vob_cltxt_info_t *info) {
  // An empty temporary container name means that nothing was prepared or that a clean-up has
  // already consumed it. This makes the call harmless on a zeroed or finished record.
  if (info->pname2[0][0] == '\0') return;
  // Without a final name the clean-up has nothing to make permanent, and so it drops the temporary
  // container.
  info->pname[1][0] = '\0';
  char ignored[kVerCltxtPnameSize];
  (void)ver_construct_cltxt_cleanup(v, info, sizeof ignored, ignored);
}

}  // namespace

extern "C" {

// Looks for a ready cleartext and, with `construct`, prepares the building of one. On status 0 a
// non-empty pname is the answer, either the existing cleartext or the source container itself. An
// empty pname means the cleartext must be built, and `info` then holds what
// ver_construct_cltxt_invoke and ver_construct_cltxt_cleanup need. `form` nonzero asks for a name
// relative to the storage directory, zero for the host form.
tbs_status_t ver_construct_cltxt_prep_subr(vobh_t v, tbs_dbid_t version, const tbs_oid_t *oid,
                                           tbs_dbid_t element, int form, int construct,
                                           size_t size, vob_cltxt_info_t *info,
                                           const char *suffix, char *pname) {
  static constexpr const char kName[] = "ver_construct_cltxt_prep_subr";
  // Both outputs are cleared before the arguments are judged, so a refused call also leaves them
  // defined.
  if (pname != nullptr && size > 0) pname[0] = '\0';
  if (info != nullptr) memset(info, 0, sizeof *info);
  const bool args_ok = v != nullptr && pname != nullptr && size > 0 &&
                       (construct == 0 || info != nullptr);
  // Tells a cleartext that was found from a read that merely succeeded, since both leave the
  // lambda with status 0.
  bool found = false;
  tbs_dbid_t elem = element, eltype = 0, cpool = 0, spool = 0;
  tbs_oid_t ver_oid = TBS_OID_NULL;
  char cp_rel[kVerCltxtPnameSize] = "", cp_host[kVerCltxtPnameSize] = "",
       leaf[kVerCltxtPnameSize] = "";
  char sp_rel[kVerCltxtPnameSize] = "", sp_host[kVerCltxtPnameSize] = "",
       src_name[kVerCltxtPnameSize] = "";
  tbs_fstat_db_t fstat{};
  tbs_status_t st = with_read(
      v, kName, args_ok,
      [&](Read &r) {
        tbs_status_t s =
            vob::verr::check_kind(r, kVer, kName, version, vob::verr::is_version_kind);
        if (s != 0) return s;
        // An element or oid given by the caller saves a lookup and is taken as it stands; it is
        // not compared with the version.
        if (elem == 0 && (s = r.check(map_ver_get_elem(v, version, &elem), __LINE__)) != 0)
          return s;
        if (oid != nullptr) ver_oid = *oid;
        else if ((s = r.check(map_obj_get_oid(v, version, &ver_oid), __LINE__)) != 0)
          return s;
        int whole_copy = 0;
        // Each pool's pathname is read twice: 1 gives the form relative to the storage directory,
        // 0 the host form. The file test, the record and the result need different ones.
        if ((s = r.check(elem_get_pool(v, elem, kVerCltxtCleartextPool, &cpool), __LINE__)) != 0 ||
            (s = r.check(pool_get_pname(v, cpool, 1, sizeof cp_rel, cp_rel), __LINE__)) != 0 ||
            (s = r.check(pool_get_pname(v, cpool, 0, sizeof cp_host, cp_host), __LINE__)) != 0 ||
            (s = r.check(map_obj_get_type(v, elem, &eltype), __LINE__)) != 0 ||
            (s = r.check(tsop_uses_wc_mgr(v, eltype, &whole_copy), __LINE__)) != 0)
          return s;
        // For a manager that uses the source container whole, no cleartext is looked for. `leaf`
        // then stays empty and the transaction stays open for the source reads below.
        if (whole_copy == 0) {
          // Nothing of the type manager runs while the cleartext is looked for.
          if ((s = r.finish(__LINE__)) != 0) return s;
          if ((s = r.check(pool_gen_cltxt_container_pname(v, cpool, &ver_oid, suffix,
                                                          sizeof leaf, leaf),
                           __LINE__)) != 0)
            return s;
          // The same file under both names: the relative one for the file copy service, the host
          // one for local access and for the error message.
          const std::string rel = ver_cltxt_joined(cp_rel, leaf),
                            host = ver_cltxt_joined(cp_host, leaf);
          int use_qlfs = 0;
          if ((s = r.check(map_use_qlfs(v, &use_qlfs), __LINE__)) != 0) return s;
          s = test_cleartext(v, use_qlfs, host, rel);
          if (s == TBS_ST_EACCES) {
            // A container whose protection went wrong is repaired once.
            if ((s = r.check(pool_fix_container_protection(v, cpool, elem, nullptr, leaf),
                             __LINE__)) != 0)
              return s;
            // The second test decides. If access is still denied, the status falls through to the
            // error report below instead of starting another repair.
            s = test_cleartext(v, use_qlfs, host, rel);
          }
          if (s == 0) {
            found = true;
            return r.check(ver_cltxt_copy_out(form != 0 ? rel : host, size, pname, __LINE__),
                           __LINE__);
          }
          // A missing file is the one failure that leads on to construction. Any other status is
          // reported with the pathname and ends the call.
          if (s != TBS_ST_ENOENT) {
            imsg_print_shared(IMSG_KIND_ERROR, kVer.subsystem, _tbs_cmsg_tbs_msg_table_adr(),
                              kVerCltxtCommonAccess, host.c_str(), tbs_strerror(s));
            return r.failed(s, __LINE__);
          }
          // The transaction was finished before the file system was touched, so the reads of the
          // source pool need a new one.
          if ((s = r.check(r.start(), __LINE__)) != 0) return s;
        }
        if ((s = r.check(elem_get_pool(v, elem, kVerCltxtSourcePool, &spool), __LINE__)) != 0 ||
            (s = r.check(pool_get_pname(v, spool, 1, sizeof sp_rel, sp_rel), __LINE__)) != 0 ||
            (s = r.check(pool_get_pname(v, spool, 0, sizeof sp_host, sp_host), __LINE__)) != 0 ||
            (s = r.check(obj_get_fstat_db(v, elem, 0, &fstat), __LINE__)) != 0)
          return s;
        s = ver_get_container_pname(v, version, 1, sizeof src_name, src_name);
        // A version without a container is an expected answer: the transaction ends normally and
        // the caller gets TBS_ST_NOT_FOUND.
        if (s == TBS_ST_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        if ((s = r.check(s, __LINE__)) != 0) return s;
        // The name is about to be joined to the source pool's directory, so one that
        // contained_name refuses is treated as an internal error.
        if (!contained_name(src_name))
          return r.failed(vob::objr::unexpected(kVer, __LINE__), __LINE__);
        return r.finish(__LINE__);
      },
      kVer);
  if (st != 0 || found) {
    // A zeroed record keeps a later discard from acting on it.
    if (st != 0 && info != nullptr) memset(info, 0, sizeof *info);
    return st;
  }
  int use_source = 0;
  char mgr[VOB_NAME_TEXT_SIZE] = "", tmp_cont[kVerCltxtPnameSize] = "";
  // Both calls tell whether the source container can serve as the cleartext. The preparing one
  // also names the manager and the temporary container, which must be given back if a later step
  // fails.
  st = construct != 0 ? tsop_construct_ver_prep(v, eltype, cpool, &ver_oid, &fstat, &use_source,
                                                sizeof mgr, mgr, sizeof tmp_cont, tmp_cont)
                      : tsop_get_use_src_cont(v, eltype, cpool, &ver_oid, &use_source);
  if (st != 0) return st;
  if (use_source != 0) {
    // No construction is needed here: the caller gets the path of the source container in the form
    // it asked for.
    st = ver_cltxt_copy_out(ver_cltxt_joined(form != 0 ? sp_rel : sp_host, src_name), size, pname,
                            __LINE__);
  } else if (construct != 0) {
    // The record's layout: pname[0] and pname[1] are the cleartext pool and the final file name,
    // pname[2] and pname[3] the source pool and the source container. Below, pname2[0] takes the
    // temporary container, and pname2[1] stays empty until the invocation finds that the source is
    // used whole. Both pool paths are relative to the storage directory.
    info->ver_oid = ver_oid;
    info->flag = form;
    info->dbid = cpool;
    st = set_field(info->pname[0], cp_rel, __LINE__);
    if (st == 0) st = set_field(info->pname[1], leaf, __LINE__);
    if (st == 0) st = set_field(info->pname[2], sp_rel, __LINE__);
    if (st == 0) st = set_field(info->pname[3], src_name, __LINE__);
  }
  if (construct != 0) {
    if (st == 0) st = set_field(info->mgr_name, mgr, __LINE__);
    if (st == 0) st = set_field(info->pname2[0], tmp_cont, __LINE__);
    if (st != 0) {
      // The temporary container the manager's preparation made goes again.
      if (tmp_cont[0] != '\0')
        (void)tsop_construct_ver_cleanup(v, cpool, &fstat, tmp_cont, nullptr);
      memset(info, 0, sizeof *info);
    }
  }
  // A path may already have been copied when a record field turned out too small, so it is
  // withdrawn.
  if (st != 0) pname[0] = '\0';
  return st;
}

// The preparing form of ver_construct_cltxt_prep_subr. Note that `suffix` comes before the size
// and the buffer here, and after the record there.
tbs_status_t ver_construct_cltxt_prep_suf(vobh_t v, tbs_dbid_t version, const tbs_oid_t *oid,
                                          tbs_dbid_t element, int form, const char *suffix,
                                          size_t size, char *pname, vob_cltxt_info_t *info) {
  return ver_construct_cltxt_prep_subr(v, version, oid, element, form, 1, size, info, suffix,
                                       pname);
}

// Asks where the cleartext is without preparing anything, always in the form relative to the
// storage directory. Status 0 with `available` 0 means the cleartext would first have to be
// constructed.
tbs_status_t ver_construct_cltxt_pname(vobh_t v, tbs_dbid_t version, const tbs_oid_t *oid,
                                       tbs_dbid_t element, tbs_text_mode_t mode, size_t size,
                                       char *pname, int *available) {
  if (available != nullptr) *available = 0;
  if (available == nullptr) {
    if (pname != nullptr && size > 0) pname[0] = '\0';
    return vob::objr::invalid(kVer, "ver_construct_cltxt_pname", __LINE__, TBS_ST_ERROR);
  }
  // The plain cleartext carries no suffix; each other text mode has a container name of its own.
  const char *suffix = mode != TBS_TEXT_MODE_UNIX ? tbs_text_mode_to_str(mode) : nullptr;
  const tbs_status_t st =
      ver_construct_cltxt_prep_subr(v, version, oid, element, 1, 0, size, nullptr, suffix, pname);
  if (st == 0) *available = pname[0] != '\0' ? 1 : 0;
  return st;
}

// Runs the type manager on a record filled by the preparation. `target` and `src` are full file
// pathnames that replace the pool locations; null or empty means the record's own path below
// `stg_pname`. ver_construct_cltxt_cleanup has to follow, after a failure too, to settle the
// temporary container.
tbs_status_t ver_construct_cltxt_invoke(const char *stg_pname, const char *target,
                                        const char *src, vob_cltxt_info_t *info) {
  static constexpr const char kName[] = "ver_construct_cltxt_invoke";
  vob::trace_called(kVer.subsystem, kName);
  if (info == nullptr || stg_pname == nullptr)
    return vob::objr::invalid(kVer, kName, __LINE__, TBS_ST_ERROR);
  const bool own_target = target != nullptr && *target != '\0';
  const bool own_src = src != nullptr && *src != '\0';
  const std::string tgt_dir =
      own_target ? std::string(target) : ver_cltxt_joined(stg_pname, info->pname[0]);
  const std::string src_dir =
      own_src ? std::string(src) : ver_cltxt_joined(stg_pname, info->pname[2]);
  tbs_status_t st = 0;
  // An overlong path sets the status instead of returning, so that the end of the function still
  // marks the record for discarding.
  if (tgt_dir.size() >= kVerCltxtPnameSize || src_dir.size() >= kVerCltxtPnameSize)
    st = too_small(__LINE__);
  // An explicit file is handed to the manager as its directory and name, which it joins again.
  std::string cltxt_dir = tgt_dir, cltxt_name = info->pname2[0];
  // By default the manager writes to the temporary container, not to the final name, so an
  // unfinished cleartext does not appear under the name that readers test.
  std::string source_dir = src_dir, source_name = info->pname[3];
  if (own_target) ver_cltxt_split(tgt_dir, &cltxt_dir, &cltxt_name);
  if (own_src) ver_cltxt_split(src_dir, &source_dir, &source_name);
  int whole_copy = 0;
  if (st == 0)
    st = tsop_construct_ver_invoke(info->mgr_name, source_dir.c_str(), source_name.c_str(),
                                   cltxt_dir.c_str(), cltxt_name.c_str(), &info->ver_oid,
                                   &whole_copy);
  // The manager reports that the source container itself is the cleartext. Its path goes into
  // pname2[1], which the clean-up returns in place of a new container.
  if (st == 0 && whole_copy != 0) {
    // An explicit source is a temporary copy: the source container itself is named where
    // the storage keeps it.
    const std::string dir = info->flag != 0 ? std::string(info->pname[2])
                            : own_src      ? ver_cltxt_joined(stg_pname, info->pname[2])
                                           : src_dir;
    st = set_field(info->pname2[1], ver_cltxt_joined(dir, info->pname[3]), __LINE__);
  }
  // The clean-up then discards the container prepared for the manager.
  if (st != 0) info->pname[1][0] = '\0';
  return st;
}

// Settles the temporary container and gives the caller the final pathname. There are three
// outcomes: the source container's path if pname2[1] is set, the permanent cleartext's path if
// pname[1] is set, and otherwise status 0 with an empty pname, as after a discard.
tbs_status_t ver_construct_cltxt_cleanup(vobh_t v, vob_cltxt_info_t *info, size_t size,
                                         char *pname) {
  static constexpr const char kName[] = "ver_construct_cltxt_cleanup";
  vob::trace_called(kVer.subsystem, kName);
  if (pname != nullptr && size > 0) pname[0] = '\0';
  if (v == nullptr || info == nullptr || pname == nullptr || size == 0)
    return vob::objr::invalid(kVer, kName, __LINE__, TBS_ST_ERROR);
  // With the source used whole, no final name is passed on, because the temporary container is not
  // the result.
  const bool has_result = info->pname2[1][0] != '\0';
  const tbs_fstat_db_t fstat{};
  tbs_status_t st = tsop_construct_ver_cleanup(v, info->dbid, &fstat, info->pname2[0],
                                               has_result ? nullptr : info->pname[1]);
  // The temporary container is consumed: a second clean-up of the record leaves it alone.
  info->pname2[0][0] = '\0';
  // The record was marked consumed before this return, so a discard after a failed clean-up does
  // not try again.
  if (st != 0) return st;
  if (has_result) return ver_cltxt_copy_out(info->pname2[1], size, pname, __LINE__);
  if (info->pname[1][0] == '\0') return 0;
  if (info->flag != 0)
    return ver_cltxt_copy_out(ver_cltxt_joined(info->pname[0], info->pname[1]), size, pname,
                              __LINE__);
  char pool_pname[kVerCltxtPnameSize];
  // The record holds just the relative pool path, so the host form is read anew from the pool id.
  st = pool_get_pname(v, info->dbid, 0, sizeof pool_pname, pool_pname);
  if (st != 0) return st;
  return ver_cltxt_copy_out(ver_cltxt_joined(pool_pname, info->pname[1]), size, pname, __LINE__);
}

// Finds or builds the cleartext for a text mode. The stages are: look for the text-mode copy, find
// or build the plain cleartext, convert it, and make the result permanent. A file that is not text
// gets the plain cleartext whatever the mode.
tbs_status_t ver_construct_cltxt(vobh_t v, tbs_dbid_t version, const tbs_oid_t *oid,
                                 tbs_dbid_t element, int form, tbs_text_mode_t mode, size_t size,
                                 char *pname) {
  static constexpr const char kName[] = "ver_construct_cltxt";
  vob::trace_called(kVer.subsystem, kName);
  if (pname != nullptr && size > 0) pname[0] = '\0';
  if (v == nullptr || pname == nullptr || size == 0)
    return vob::objr::invalid(kVer, kName, __LINE__, TBS_ST_ERROR);
  tbs_status_t st = 0;
  if (element == 0 && (st = ver_get_elem(v, version, &element)) != 0) return st;
  int is_text = 0;
  if (mode != TBS_TEXT_MODE_UNIX && (st = elem_is_text_file(v, element, &is_text)) != 0)
    return st;
  const bool copy = mode != TBS_TEXT_MODE_UNIX && is_text != 0;
  // P: the plain cleartext; T: the text-mode copy beside it.
  vob_cltxt_info_t plain{}, moded{};
  if (copy) {
    // The text-mode copy is looked for first: if it exists, the plain cleartext is neither tested
    // nor built. A failed preparation leaves its record zeroed, so this return has nothing to
    // discard.
    st = ver_construct_cltxt_prep_suf(v, version, oid, element, form, tbs_text_mode_to_str(mode),
                                      size, pname, &moded);
    if (st != 0 || pname[0] != '\0') return st;
  }
  // Declared outside `body`, so the files outlive it and go when the function returns, whichever
  // step failed.
  TmpFiles tmp;
  // The plain cleartext's pathname relative to the storage directory when it is converted.
  char source[kVerCltxtPnameSize] = "";
  std::string local_target;
  const auto body = [&]() -> tbs_status_t {
    // When a conversion follows, the plain path is an intermediate result. It is kept in `source`
    // in the relative form, which suits both the fetch from the host and the join with the storage
    // pathname.
    char *out = copy ? source : pname;
    const size_t out_size = copy ? sizeof source : size;
    tbs_status_t s = ver_construct_cltxt_prep_suf(v, version, oid, element, copy ? 1 : form,
                                                  nullptr, out_size, out, &plain);
    if (s != 0) return s;
    int use_qlfs = 0;
    const char *stg = nullptr;
    if ((s = map_use_qlfs(v, &use_qlfs)) != 0 || (s = map_get_stg_pname(v, &stg)) != 0) return s;
    // An empty path after a successful preparation means the cleartext is missing and has to be
    // built.
    if (out[0] == '\0') {
      std::string target, src;
      if (use_qlfs == 0) {
        // Where the pool-path map moves a pool, the manager works on it there; else below
        // the storage pathname.
        map_poolmap_t pm{};
        char mapped[kVerCltxtPnameSize] = "";
        // A failed or empty map is no error: `target` and `src` stay empty, and the invocation
        // falls back to the paths below the storage pathname. Each pool is mapped on its own, so
        // one may be moved and the other not.
        if (map_get_poolmaps(v, &pm) == 0 && pm.count > 0) {
          if (map_get_pool_mapping(&pm, plain.pname[0], sizeof mapped, mapped) == 0 &&
              mapped[0] != '\0')
            target = ver_cltxt_joined(mapped, plain.pname2[0]);
          mapped[0] = '\0';
          if (map_get_pool_mapping(&pm, plain.pname[2], sizeof mapped, mapped) == 0 &&
              mapped[0] != '\0')
            src = ver_cltxt_joined(mapped, plain.pname[3]);
        }
      } else {
        // The manager writes to and reads from local files here; the containers on the VOB host
        // are reached through the copy service.
        if ((s = tmp.make(&local_target)) != 0) return s;
        target = local_target;
        if ((s = tmp.fetch(v, remote_of(ver_cltxt_joined(plain.pname[2], plain.pname[3])), &src)) !=
            0)
          return s;
      }
      s = ver_construct_cltxt_invoke(stg, target.c_str(), src.c_str(), &plain);
      if (s != 0) return s;
      if (use_qlfs != 0) {
        // With pname2[1] set, the source container is the cleartext and the manager's target is
        // not wanted, so nothing is sent.
        if (plain.pname2[1][0] == '\0' &&
            (s = vob_xfer_sendfile(
                 v, local_target.c_str(),
                 remote_of(ver_cltxt_joined(plain.pname[0], plain.pname2[0])).c_str(), nullptr)) !=
                0)
          return s;
        tmp.remove(src);
        // The constructed file serves as the conversion's source when there is one.
        if (!copy || plain.pname2[1][0] != '\0') {
          // Clearing the name as well makes the conversion fetch its source from the host instead
          // of using the removed file.
          tmp.remove(local_target);
          local_target.clear();
        }
      }
      // This comes after the sending, because the temporary container must have its contents
      // before it is made permanent.
      if ((s = ver_construct_cltxt_cleanup(v, &plain, out_size, out)) != 0) return s;
    }
    if (!copy) return 0;
    // A name is still here if the plain cleartext was just built locally for a remote VOB, which
    // saves fetching it back. Otherwise the source is fetched or addressed below the storage
    // pathname.
    std::string from = local_target, to;
    if (from.empty()) {
      if (use_qlfs != 0) {
        if ((s = tmp.fetch(v, remote_of(source), &from)) != 0) return s;
      } else {
        from = ver_cltxt_joined(stg, source);
      }
    }
    // Without the copy service `to` stays empty, and there is no local result to send afterwards.
    if (use_qlfs != 0 && (s = tmp.make(&to)) != 0) return s;
    s = ver_format_cltxt(stg, from.c_str(), to.c_str(), mode, &moded);
    if (s != 0) return s;
    // Takes effect for temporary files alone. In the local case `from` is the plain cleartext in
    // its pool, which is not in the list and stays.
    tmp.remove(from);
    if (use_qlfs != 0) {
      if ((s = vob_xfer_sendfile(
               v, to.c_str(), remote_of(ver_cltxt_joined(moded.pname[0], moded.pname2[0])).c_str(),
               nullptr)) != 0)
        return s;
      tmp.remove(to);
    }
    // Gives the caller the text-mode copy's path in the form asked for; `moded` was prepared with
    // `form`, while `plain` was prepared with 1.
    return ver_construct_cltxt_cleanup(v, &moded, size, pname);
  };
  st = body();
  // Every failure in `body` ends here. A record whose clean-up has already run is skipped by
  // discard, so if the conversion fails after the plain cleartext became permanent, that cleartext
  // stays.
  if (st != 0) {
    pname[0] = '\0';
    discard(v, &plain);
    discard(v, &moded);
  }
  return st;
}

// Reads the oid and the element in one transaction and ends it before the construction, which may
// run the type manager and move files. Passing both on spares the later steps these lookups.
tbs_status_t ver_get_data_text_mode(vobh_t v, tbs_dbid_t version, int form,
                                    tbs_text_mode_t mode, size_t size, char *pname) {
  static constexpr const char kName[] = "ver_get_data_text_mode";
  if (pname != nullptr && size > 0) pname[0] = '\0';
  tbs_oid_t oid = TBS_OID_NULL;
  tbs_dbid_t element = 0;
  const tbs_status_t st = with_read(
      v, kName, pname != nullptr && size > 0,
      [&](Read &r) {
        tbs_status_t s =
            vob::verr::check_kind(r, kVer, kName, version, vob::verr::is_version_kind);
        if (s == 0) s = r.check(map_obj_get_oid(v, version, &oid), __LINE__);
        if (s == 0) s = r.check(map_ver_get_elem(v, version, &element), __LINE__);
        return s;
      },
      kVer);
  if (st != 0) return st;
  return ver_construct_cltxt(v, version, &oid, element, form, mode, size, pname);
}

tbs_status_t ver_get_data(vobh_t v, tbs_dbid_t version, int form, size_t size, char *pname) {
  // The Unix text mode stands for the plain cleartext, so neither the text-file test nor a
  // conversion takes place.
  return ver_get_data_text_mode(v, version, form, TBS_TEXT_MODE_UNIX, size, pname);
}

}  // extern "C"
