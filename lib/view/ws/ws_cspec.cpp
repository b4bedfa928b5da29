// A view's config spec files: installing a new text (parse, backups of both storage files,
// the new text and its compiled form, the server told to reload), and adding or replacing the
// load rules of a snapshot view by editing a copy of the text and installing it.  Storage that
// this host cannot reach by a pathname is worked on through temporary files whose texts go to
// and come from the view server.
#include "view/ws/ws_cspec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cm/cfs.h"
#include "ks/fileutl.h"
#include "ks/fileutl_tmp.h"
#include "ks/fileutl_walk.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_bld.h"
#include "view/clnt/view_clnt_ctl.h"
#include "view/clnt/view_frz.h"
#include "view/ws/view_ws_prop.h"
#include "ws_priv.h"

namespace {

constexpr const char kWsCspecRestricted[] =
    "Operation requires a valid network path to the view storage.\nNot supported on a view "
    "restricted handle.\n";
constexpr const char kRestore[] = "Unable to restore %s to %s: %s\n";
constexpr const char kUnreliable[] = "Original config spec may be in an unreliable state.\n";
constexpr const char kNotTold[] = "Config spec OK, but unable to tell view server to load.\n";
constexpr const char kRestart[] = "View server should be restarted.\n";
constexpr const char kNoTerminator[] = "Unable to append line terminator to config spec: %s.\n";
constexpr const char kLoadFirst[] =
    "Unable to replace config spec load rules: An existing load rule precedes a non-load "
    "rule.\n";

constexpr int kCmsgOperationFailedWith = 47;  // "Operation "%s" failed ("%s"): %s.\n"
constexpr int kBackupFlags = 0x9015;   // backups and their restores
constexpr int kNewTextFlags = 0x19015; // the new text over "config_spec"
constexpr int kCopyFlags = 0x2000;     // the working copies of the load-rule calls
constexpr uint32_t kSessionFlags = 4;
constexpr uint32_t kReloadUnchanged = 1;

// Says whether version selection may have changed. The load-rule edits use unchanged: they start
// no build session and tell the server so when it reloads.
enum class Mode { changed, unchanged };

// Some failures leave errno at 0; EIO stands in for it, so a failure does not come out as a
// success status.
tbs_status_t ws_cspec_status_of(int e) { return tbs_errno2status(e != 0 ? e : EIO); }

void unexpected(int line) {
  tbs_log_int_error(ws::kFacility, view::common(), view::CMSG_UNEXPECTED, __FILE__, line,
                    nullptr);
}

// The view reports this marker instead of a pathname when its storage cannot be reached from here
// by name.
bool is_remote(const char *stg) { return std::strcmp(stg, VIEW_NO_GPATH) == 0; }

// "<storage>\<name>" in a buffer of the pathname size; false when it does not fit.
bool storage_file(const char *stg, const char *name, std::string *out) {
  *out = std::string(stg) + "\\" + name;
  return ws::fits(*out, ws::kPathSize);
}

// A temporary file of its own name, closed; removed when the object goes.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  // The name is set only once make has succeeded, so an object that was never made removes
  // nothing.
  ~TempFile() {
    if (!name_.empty()) (void)unix_nt_unlink(name_.c_str());
  }
  bool make(const char *extension) {
    char name[ws::kPathSize] = "";
    FILE *f = fileutl_tmpfile_ext(nullptr, "cspec", extension, name, sizeof name);
    if (f == nullptr) return false;
    // Only the name is needed, because the parser and the copy calls open the file themselves.
    std::fclose(f);
    name_ = name;
    return true;
  }
  const char *c_str() const { return name_.c_str(); }

 private:
  std::string name_;
};

bool copy(const std::string &from, const std::string &to, int flags) {
  errno = 0;
  if (fileutl_cp(from.c_str(), to.c_str(), flags) == 0) return true;
  // Printing may change errno, so it is saved first and put back afterwards; the callers build
  // their status from it.
  const int e = errno;
  imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_COPY, from.c_str(), to.c_str(),
             imsg_strerror(e != 0 ? e : EIO));
  errno = e != 0 ? e : EIO;
  return false;
}

// The load rules of the parsed text end with one rule of one path for each expected path.
bool ends_with_loads(const cfs_t *cfs, const std::vector<std::string> &paths) {
  // Compares only the tail, as older load rules may come first: with loads a, b, c and paths b, c
  // the comparison starts at index 1. No paths at all always match. Rules are numbered from 1.
  std::vector<const cfs_rule_t *> loads;
  for (int n = 1; n <= cfs->rule_count; ++n)
    if (cfs->rules[n] != nullptr && cfs->rules[n]->kind == CFS_RULE_SCOPE)
      loads.push_back(cfs->rules[n]);
  if (loads.size() < paths.size()) return false;
  const size_t first = loads.size() - paths.size();
  for (size_t i = 0; i < paths.size(); ++i) {
    list_hdr_t *list = loads[first + i]->paths;
    void *value = nullptr;
    // A rule with more than one path fails even if the first one fits, so a pathname that the
    // parser split in two is noticed.
    if (list == nullptr || list_length(list) != 1 || list_next(list, nullptr, &value) == nullptr ||
        paths[i] != static_cast<const char *>(value))
      return false;
  }
  return true;
}

// Installs the text of spec_pname (NULL: the current text); with `expected`, the parsed text
// must end with load rules of exactly those paths.
tbs_status_t install(view_clnt_handle_t *view, const char *spec_pname, Mode mode,
                     const std::vector<std::string> *expected) {
  // Installs in a fixed order: parse, check, back up, replace the text, save the compiled form,
  // drop the backups, tell the server. Nothing in the storage changes until the text has been
  // parsed and checked.
  if (view_is_restricted_handle(view)) {
    imsg_print(IMSG_KIND_ERROR, kWsCspecRestricted, -1);
    return TBS_ST_ERROR;
  }
  int automatic = 0;
  // Asked this early although it is used only near the end, so that an error here leaves the
  // storage untouched.
  tbs_status_t st = view_ws_is_automatic_view(view, &automatic);
  if (st != 0) return st;
  const char *stg = view_get_path(view);
  if (stg == nullptr || stg[0] == '\0') return TBS_ST_NOT_FOUND;
  const bool remote = is_remote(stg);

  // The text, and where its compiled form goes.
  TempFile tmp_text, tmp_compiled;
  std::string text, compiled, spec_file, spec_bak, compiled_bak;
  if (!remote) {
    if (!storage_file(stg, "config_spec", &spec_file) ||
        !storage_file(stg, ".compiled_spec", &compiled) ||
        !storage_file(stg, "config_spec.bak", &spec_bak) ||
        !storage_file(stg, ".compiled_spec.bak", &compiled_bak)) {
      unexpected(__LINE__);
      return TBS_ST_ERROR;
    }
  } else {
    // For remote storage the compiled form is written to a temporary file and sent to the server
    // later. The storage pathnames stay empty and no backups are made.
    if (!tmp_compiled.make(nullptr)) {
      const int e = errno;
      imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_OPERATION_FAILED,
                 "fileutl_tmpfile_ext", imsg_strerror(e != 0 ? e : EIO));
      return ws_cspec_status_of(e);
    }
    compiled = tmp_compiled.c_str();
  }
  // The text has three sources: the caller's file, the stored config_spec, or for remote storage a
  // temporary copy fetched from the server.
  if (spec_pname != nullptr) {
    text = spec_pname;
  } else if (!remote) {
    text = spec_file;
  } else {
    if (!tmp_text.make(nullptr)) {
      const int e = errno;
      imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_OPERATION_FAILED,
                 "fileutl_tmpfile_ext", imsg_strerror(e != 0 ? e : EIO));
      return ws_cspec_status_of(e);
    }
    if ((st = view_get_config_spec(view, tmp_text.c_str(), nullptr)) != 0) return st;
    text = tmp_text.c_str();
  }
  errno = 0;
  if (unix_nt_access(text.c_str(), 0) != 0) {
    const int e = errno;
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_ACCESS, text.c_str(),
               imsg_strerror(e != 0 ? e : ENOENT));
    return ws_cspec_status_of(e != 0 ? e : ENOENT);
  }

  const tbs_uuid_t uuid = view_get_uuid(view);
  cfs_t *cfs = nullptr;
  if ((st = cfs_parse(text.c_str(), &uuid, &cfs)) != 0) return st;
  // Frees the parsed spec on every return from here on.
  struct Freed {
    cfs_t **c;
    ~Freed() { cfs_free(c); }
  } freed{&cfs};
  // A pathname can read differently once it is parsed as part of a rule. Such a text is refused
  // here, before any stored file is touched.
  if (expected != nullptr && !ends_with_loads(cfs, *expected)) {
    unexpected(__LINE__);
    return TBS_ST_ERROR;
  }

  // Backups, the new text and its compiled form; on a failure the backups come back.
  bool spec_backed = false, compiled_backed = false;
  // Copies back only what was backed up, so it does nothing for remote storage. One failed copy
  // does not stop the other.
  const auto restore = [&] {
    const auto back = [&](const std::string &bak, const std::string &file) {
      errno = 0;
      if (fileutl_cp(bak.c_str(), file.c_str(), kBackupFlags) == 0) return;
      const int e = errno;
      imsg_print(IMSG_KIND_ERROR, kRestore, -1, bak.c_str(), file.c_str(),
                 imsg_strerror(e != 0 ? e : EIO));
      imsg_print(IMSG_KIND_ERROR, kUnreliable, -1);
    };
    if (spec_backed) back(spec_bak, spec_file);
    if (compiled_backed) back(compiled_bak, compiled);
  };
  if (!remote) {
    // With no new text the stored one is only read, so it needs no backup. A view that has no
    // config_spec yet has nothing to back up either.
    if (spec_pname != nullptr && fileutl_exists(spec_file.c_str())) {
      if (!copy(spec_file, spec_bak, kBackupFlags)) return ws_cspec_status_of(errno);
      spec_backed = true;
    }
    if (fileutl_exists(compiled.c_str())) {
      if (!copy(compiled, compiled_bak, kBackupFlags)) {
        st = ws_cspec_status_of(errno);
        restore();
        return st;
      }
      compiled_backed = true;
    }
    // Only after both backups exist is the stored text overwritten.
    if (spec_pname != nullptr && !copy(text, spec_file, kNewTextFlags)) {
      st = ws_cspec_status_of(errno);
      restore();
      return st;
    }
  }
  // For remote storage this fills the temporary file, otherwise the stored .compiled_spec. If it
  // fails, the old text has to come back too, or text and compiled form would not match.
  if ((st = cfs_save_compiled(cfs, compiled.c_str())) != 0) {
    imsg_print(IMSG_KIND_ERROR, view::common(), kCmsgOperationFailedWith,
               "cfs_save_compiled", compiled.c_str(), tbs_strerror(st));
    restore();
    return st;
  }
  // With both files in place the backups go. Errors after this point no longer undo the
  // installation.
  if (spec_backed) (void)unix_nt_unlink(spec_bak.c_str());
  if (compiled_backed) (void)unix_nt_unlink(compiled_bak.c_str());

  // An automatic view with load rules begins a build session for the changed selections.
  if (automatic && mode == Mode::changed) {
    int state = 0;
    if ((st = view_frz_get_freeze_state(view, &state)) != 0) return st;
    // A freeze state of 0 skips the session. Otherwise the new session is set on the caller's view
    // handle before the reload below and stays there after the return.
    if (state != 0) {
      uint32_t session = 0;
      if ((st = view_bld_session_flags(view, nullptr, kSessionFlags, &session)) != 0) return st;
      const view_bhandle_t bh{session, 0};
      view_set_bhandle(view, &bh);
    }
  }

  // Remote storage has to be sent both files; otherwise the server only needs telling to read its
  // storage again.
  if (remote)
    st = view_set_config_spec(view, text.c_str(), compiled.c_str(), mode == Mode::unchanged ? 1 : 0);
  else
    st = mode == Mode::changed ? view_reload_spec(view)
                               : view_reload_spec_ext(view, kReloadUnchanged);
  // The files are already installed, so this is a warning and not an undo, but the caller still
  // gets the error.
  if (st != 0) {
    imsg_print(IMSG_KIND_WARNING, kNotTold, -1);
    imsg_print(IMSG_KIND_WARNING, kRestart, -1);
  }
  return st;
}

// Appends to out, so the string should come in empty. Binary mode keeps the line ends as they are.
// The caller prints the message from e.
bool read_all(const char *path, std::string *out, int *e) {
  errno = 0;
  FILE *f = unix_nt_fopen(path, "rb");
  if (f == nullptr) {
    *e = errno;
    return false;
  }
  char buf[8192];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  // A short read ends the loop at the end of the file and on an error alike; only ferror tells
  // them apart.
  const bool ok = std::ferror(f) == 0;
  *e = errno;
  std::fclose(f);
  return ok;
}

tbs_status_t write_all(const char *path, const std::string &text) {
  errno = 0;
  FILE *f = unix_nt_fopen(path, "wb");
  if (f == nullptr) {
    const int e = errno;
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_OPEN_FILE, path,
               imsg_strerror(e != 0 ? e : EIO));
    return ws_cspec_status_of(e);
  }
  // Flushing here brings out a failed write while it can still be reported as one, not only at the
  // close.
  const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size() &&
                     std::fflush(f) == 0;
  // Taken before fclose, which may change errno.
  int e = errno;
  if (!wrote) {
    std::fclose(f);
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_WRITE_FILE, path,
               imsg_strerror(e != 0 ? e : EIO));
    return ws_cspec_status_of(e);
  }
  errno = 0;
  if (std::fclose(f) != 0) {
    e = errno;
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_CLOSE_FILE, path,
               imsg_strerror(e != 0 ? e : EIO));
    return ws_cspec_status_of(e);
  }
  return 0;
}

// Adds (replace clear) or replaces the load rules with one for each pathname.
tbs_status_t edit_scopes(view_clnt_handle_t *view, int count, const char *const *pnames,
                         bool replace) {
  // A count of 0 is valid, even with no array: adding then installs the text without new rules,
  // and replacing removes every load rule.
  if (count < 0 || (count > 0 && pnames == nullptr)) {
    unexpected(__LINE__);
    return TBS_ST_ERROR;
  }
  // Every pathname is checked before anything is written.
  std::string lines;
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    std::string line, path;
    // Each pathname gives two results: the line to append to the text, and the path that install
    // later expects to find in the parsed rules.
    const tbs_status_t st =
        ws_cspec::load_line(pnames[i] != nullptr ? pnames[i] : "", &line, &path);
    if (st == TBS_ST_ENAMETOOLONG) {
      ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
      return st;
    }
    if (st != 0) {
      unexpected(__LINE__);
      return st;
    }
    lines += line;
    paths.push_back(path);
  }
  const char *stg = view_get_path(view);
  if (stg == nullptr || stg[0] == '\0') return TBS_ST_NOT_FOUND;
  const bool remote = is_remote(stg);
  std::string spec_file, compiled_file;
  if (!remote && (!storage_file(stg, "config_spec", &spec_file) ||
                  !storage_file(stg, ".compiled_spec", &compiled_file))) {
    unexpected(__LINE__);
    return TBS_ST_ENAMETOOLONG;
  }
  TempFile text_copy, compiled_copy;
  // The compiled form is needed only for a replacement, where the order of the existing rules must
  // be known.
  if (!text_copy.make(nullptr) || (replace && !compiled_copy.make(nullptr))) {
    const int e = errno;
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_OPERATION_FAILED,
               "fileutl_tmpfile_ext", imsg_strerror(e != 0 ? e : EIO));
    return ws_cspec_status_of(e);
  }
  tbs_status_t st = 0;
  if (!remote) {
    // The edit is made on a copy, so the stored text stays as it is until install replaces it with
    // its backups in hand. The mode set next lets write_all overwrite the copy.
    if (!copy(spec_file, text_copy.c_str(), kCopyFlags)) return ws_cspec_status_of(errno);
    (void)unix_nt_chmod(text_copy.c_str(), 0644);
    if (replace) {
      if (!copy(compiled_file, compiled_copy.c_str(), kCopyFlags)) return ws_cspec_status_of(errno);
      (void)unix_nt_chmod(compiled_copy.c_str(), 0644);
    }
  } else if ((st = view_get_config_spec(view, text_copy.c_str(),
                                        replace ? compiled_copy.c_str() : nullptr)) != 0) {
    return st;
  }

  std::string text;
  int e = 0;
  if (!read_all(text_copy.c_str(), &text, &e)) {
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_OPEN_FILE, text_copy.c_str(),
               imsg_strerror(e != 0 ? e : EIO));
    return ws_cspec_status_of(e);
  }
  // New load rules go at the end of the text, so a replacement is allowed only if the old ones
  // stand there too. An element rule followed by a load rule passes; a load rule followed by an
  // element rule is refused.
  if (replace) {
    cfs_t *current = nullptr;
    if ((st = cfs_load_compiled(compiled_copy.c_str(), &current)) != 0) return st;
    bool load_seen = false, refused = false;
    for (int n = 1; n <= current->rule_count; ++n) {
      // Empty slots in the rule table say nothing about the order.
      if (current->rules[n] == nullptr) continue;
      if (current->rules[n]->kind == CFS_RULE_SCOPE)
        load_seen = true;
      else if (load_seen)
        refused = true;
    }
    // Freed before the refusal is acted on, so both ways out release it.
    cfs_free(&current);
    if (refused) {
      imsg_print(IMSG_KIND_ERROR, kLoadFirst, -1);
      return TBS_ST_ERROR;
    }
    text = ws_cspec::drop_load_lines(text);
  }
  // Without this, a text whose last line is not terminated would run into the first new rule: "a"
  // and "load b" would become "aload b".
  ws_cspec::end_with_newline(&text);
  text += lines;
  if ((st = write_all(text_copy.c_str(), text)) != 0) {
    imsg_print(IMSG_KIND_ERROR, kNoTerminator, -1, tbs_strerror(st));
    return st;
  }
  // The paths go along so that install can confirm the parsed text ends in exactly these rules.
  // The temporary copy must last until install returns, and its destructor removes it after that.
  return install(view, text_copy.c_str(), Mode::unchanged, &paths);
}

}  // namespace

extern "C" {

// A null spec_pname keeps the current text, compiles it again and has the server reload it.
tbs_status_t view_set_spec(view_clnt_handle_t *view, const char *spec_pname) {
  ws::trace_called(ws::kFacility, "view_set_spec");
  return install(view, spec_pname, Mode::changed, nullptr);
}

// As view_set_spec, but the server is told that the selections are unchanged, and an automatic
// view begins no build session.
tbs_status_t view_set_spec_unchanged(view_clnt_handle_t *view, const char *spec_pname) {
  ws::trace_called(ws::kFacility, "view_set_spec_unchanged");
  return install(view, spec_pname, Mode::unchanged, nullptr);
}

// Existing load rules stay where they are and the new ones follow at the end, with no check for
// duplicates here.
tbs_status_t view_add_scopes(view_clnt_handle_t *view, int count, const char *const *pnames) {
  ws::trace_called(ws::kFacility, "view_add_scopes");
  return edit_scopes(view, count, pnames, false);
}

// Fails without changing the view if an existing load rule stands before a rule of another kind.
tbs_status_t view_replace_scopes(view_clnt_handle_t *view, int count,
                                 const char *const *pnames) {
  ws::trace_called(ws::kFacility, "view_replace_scopes");
  return edit_scopes(view, count, pnames, true);
}

// The size of out is not passed, so the caller must provide ws::kPathSize bytes, the limit that
// storage_file checks.
tbs_status_t view_get_spec_pname(view_clnt_handle_t *view, char *out) {
  ws::trace_called(ws::kFacility, "view_get_spec_pname");
  if (view_is_restricted_handle(view)) {
    imsg_print(IMSG_KIND_ERROR, kWsCspecRestricted, -1);
    return TBS_ST_ERROR;
  }
  const char *stg = view_get_path(view);
  // Remote storage has no pathname to give from this host, so it is answered as not found.
  if (stg == nullptr || stg[0] == '\0' || is_remote(stg)) return TBS_ST_NOT_FOUND;
  std::string path;
  if (!storage_file(stg, "config_spec", &path)) {
    unexpected(__LINE__);
    return TBS_ST_ERROR;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 0;
}

}  // extern "C"
