// The view definition file: reading, writing (plainly and safely through a temporary file),
// the facts read from it, and the view's configuration (its uuid from the file, its server
// host and host-local pathname from the registry).
#include "view/clnt/view_def.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brokd/rgy.h"
#include "ks/fileutl_tmp.h"
#include "ks/pfm.h"
#include "ks/server_id_nt.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"
#include "tbs/tbs_profile.h"
#include "view/clnt/view_stg.h"
#include "view_def_priv.h"
#include "view_msgs.h"

namespace {

using namespace view::def;

// Reads and writes a text file whose first three lines are fixed by position (host path, uuid,
// host) and whose further lines each hold one option. Reading fills a zeroed structure that owns
// heap copies of the two strings until view_free_definition_info; writing emits the same layout
// from it. The safe writer fills a temporary file in the storage directory and renames it over the
// old one. The configuration query takes only the uuid from the file and looks up host and path in
// the registry.
constexpr const char kInvalid[] = "invalid view definition file %s: %s\n";
constexpr const char kEof[] = "invalid view definition file %s: unexpected end-of-file.\n";
constexpr const char kUnexpected[] = "Unexpected option '%s' in the config file, ignored.\n";
constexpr const char kNotView[] = "%s isn't a view: %s\n";
constexpr const char kNoTmp[] = "Unable to create tempfile: %s.\n";
constexpr const char kNoObjectInfo[] =
    "Unable to get view object registry information for view \"%s\": %s\n";

// Releases the inhibit bracket on every way out of a scope.
struct Inhibit {
  Inhibit() { pfm_inhibit(); }
  ~Inhibit() { pfm_enable(); }
  // A copied guard would call pfm_enable twice for a single pfm_inhibit.
  Inhibit(const Inhibit &) = delete;
  Inhibit &operator=(const Inhibit &) = delete;
};

// kOk also covers a last line without a newline; kEof means that nothing was left to read. After
// kError the caller takes the reason from errno.
enum class Line { kOk, kEof, kLong, kError };

// One line into buf (VIEW_DEF_LINE_MAX bytes), its newline removed.  A line that does not fit
// is refused as a whole: reading on would take its tail for the next line.
Line read_line(FILE *f, char *buf) {
  // fgets returns null both at the end of the file and on a read error, and only ferror tells them
  // apart.
  if (std::fgets(buf, VIEW_DEF_LINE_MAX, f) == nullptr)
    return std::ferror(f) != 0 ? Line::kError : Line::kEof;
  size_t n = std::strlen(buf);
  if (n > 0 && buf[n - 1] == '\n') {
    buf[--n] = '\0';
    // Accepts CRLF line ends as well: "abc\r\n" is cut to "abc".
    if (n > 0 && buf[n - 1] == '\r') buf[--n] = '\0';
    return Line::kOk;
  }
  // No newline: the last line of the file, or a line longer than the buffer.
  if (n == VIEW_DEF_LINE_MAX - 1) {
    // The buffer is full, so one more character decides. At end of file the line just fitted;
    // anything else, even its newline, makes it too long. The character is not put back, because
    // the reader stops at kLong.
    const int c = std::fgetc(f);
    if (c != EOF) return Line::kLong;
  }
  return Line::kOk;
}

// Takes a plain char, where the library's isspace is undefined for negative values. The newline is
// left out because read_line has removed it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Only warns; the caller goes on with the next option.
void view_def_unexpected(const char *option) {
  VIEW_FMSG(IMSG_KIND_WARNING, kUnexpected, -1, option);
}

// One option line; unknown options and values out of range warn.
void parse_option(char *line, view_definition_info_t *info) {
  // Cuts the line in place: "-cache 4096" becomes the option "-cache" and the value "4096". The
  // value is all that follows the first blank, trailing blanks included.
  char *p = line;
  while (is_space(*p)) ++p;
  if (*p == '\0') return;
  char *option = p;
  while (*p != '\0' && !is_space(*p)) ++p;
  // An option without a value gets an empty string rather than null, so the number parsers below
  // read it as 0.
  const char *value = "";
  if (*p != '\0') {
    *p = '\0';
    value = p + 1;
  }
  // Returns true on a match, which ends the chain of tests below. Text after a flag is ignored.
  auto flag = [&](const char *name, int32_t *field) {
    if (std::strcmp(option, name) != 0) return false;
    *field = 1;
    return true;
  };
  // "-static" sets the same field as "-snapshot", so a file read with the first is written back
  // with the second.
  if (flag("-readonly", &info->read_only) || flag("-snapshot", &info->snapshot) ||
      flag("-static", &info->snapshot) ||
      flag("-snapshot_uses_slinks", &info->snapshot_slinks) ||
      flag("-snapshot_uses_hardlinks", &info->snapshot_hardlinks) ||
      flag("-nshareable_dos", &info->nshareable_dos) || flag("-qsmview", &info->qsmview) ||
      flag("-webview", &info->webview) || flag("-automatic", &info->automatic) ||
      flag("-ptime", &info->ptime))
    return;
  if (std::strcmp(option, "-cache") == 0) {
    // Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8 and "10" is 10. The writer
    // emits plain decimal.
    info->cache_size = uint32_t(std::strtoul(value, nullptr, 0));
  } else if (std::strcmp(option, "-textmode") == 0) {
    tbs_text_mode_t mode = 0;
    // An unreadable or out-of-range value falls back to mode 0 with a warning, so text_mode stays
    // within 0 to 3.
    if (tbs_str_to_text_mode(value, &mode) != 0 || mode < 0 || mode > 3) {
      mode = 0;
      view_def_unexpected(option);
    }
    info->text_mode = mode;
  } else if (std::strcmp(option, "-vmode") == 0) {
    // The separate flag keeps an explicit mode of 0 apart from no option at all.
    info->vmode_set = 1;
    info->vmode = uint32_t(std::strtoul(value, nullptr, 8));
  } else if (std::strcmp(option, "-snapshot_hijacked_mode") == 0) {
    // The range is tested on the long value, before narrowing to 32 bits could wrap a large number
    // into it.
    const long mode = std::strtol(value, nullptr, 10);
    if (mode < 0 || mode > 3) {
      info->hijacked_mode = 0;
      view_def_unexpected(option);
    } else {
      info->hijacked_mode = int32_t(mode);
    }
  } else {
    // An unknown option does not fail the read, but it is stored nowhere, so rewriting the file
    // from this structure drops it.
    view_def_unexpected(option);
  }
}

// The reader; `quiet_missing` leaves a missing file's message to the caller.
tbs_status_t read_file(const char *path, view_definition_info_t *info, bool quiet_missing) {
  // Options absent from the file thus read as 0, and both strings start out null.
  std::memset(info, 0, sizeof *info);
  Inhibit bracket;
  FILE *f = unix_nt_fopen(path, "r");
  if (f == nullptr) {
    // errno is saved first, since printing the message may change it.
    const int e = errno;
    if (!(quiet_missing && e == ENOENT))
      VIEW_CMSG(IMSG_KIND_ERROR, C_OPEN_FILE, path, imsg_strerror(e));
    return tbs_errno2status(e);
  }
  char line1[VIEW_DEF_LINE_MAX], line2[VIEW_DEF_LINE_MAX], line3[VIEW_DEF_LINE_MAX];
  char buf[VIEW_DEF_LINE_MAX];
  tbs_status_t st = 0;
  char *const heads[] = {line1, line2, line3};
  // All three head lines are required, so an end of file here is an error, unlike in the option
  // loop below. The second line must also parse as a uuid.
  for (int i = 0; i < 3 && st == 0; ++i) {
    const Line got = read_line(f, heads[i]);
    if (got == Line::kEof) {
      VIEW_FMSG(IMSG_KIND_ERROR, kEof, -1, path);
      st = TBS_ST_ERROR;
    } else if (got == Line::kLong) {
      VIEW_FMSG(IMSG_KIND_ERROR, kInvalid, -1, path, "line too long");
      st = TBS_ST_ERROR;
    } else if (got == Line::kError) {
      const int e = errno;
      VIEW_CMSG(IMSG_KIND_ERROR, C_READ_FILE, path, imsg_strerror(e));
      st = tbs_errno2status(e);
    } else if (i == 1 && tbs_str_to_uuid(line2, &info->view_uuid) != 0) {
      VIEW_FMSG(IMSG_KIND_ERROR, kInvalid, -1, path, "bad view uuid");
      st = TBS_ST_ERROR;
    }
  }
  while (st == 0) {
    const Line got = read_line(f, buf);
    // The normal way out: the options may stop after any line, and st is still 0.
    if (got == Line::kEof) break;
    if (got == Line::kLong) {
      VIEW_FMSG(IMSG_KIND_ERROR, kInvalid, -1, path, "line too long");
      st = TBS_ST_ERROR;
    } else if (got == Line::kError) {
      const int e = errno;
      VIEW_CMSG(IMSG_KIND_ERROR, C_READ_FILE, path, imsg_strerror(e));
      st = tbs_errno2status(e);
    } else {
      parse_option(buf, info);
    }
  }
  unix_nt_fclose(f);
  // The strings are copied only once the whole file has been read, so earlier failures have none
  // to free.
  if (st == 0) {
    info->host_path_line = stg_strdup(line1);
    info->host_line = stg_strdup(line3);
    if (info->host_path_line == nullptr || info->host_line == nullptr) st = TBS_ST_ENOMEM;
  }
  // Covers the case where one copy succeeded and the other did not. The caller gets a zeroed
  // structure back and has nothing to free.
  if (st != 0) {
    view_free_definition_info(info);
    std::memset(info, 0, sizeof *info);
  }
  return st;
}

bool view_def_write_all(FILE *f, const view_definition_info_t *info) {
  auto line = [f](const char *text) { return std::fprintf(f, "%s\n", text) >= 0; };
  // A missing string is written as an empty line, because the reader finds the head lines by
  // position.
  bool ok = line(info->host_path_line != nullptr ? info->host_path_line : "");
  char uuid[64];
  ok = ok && line(tbs_uuid_to_str(&info->view_uuid, uuid));
  ok = ok && line(info->host_line != nullptr ? info->host_line : "");
  if (ok && info->read_only) ok = line("-readonly");
  // Mode 0 is left out, as the reader assumes it when the option is absent.
  if (ok && info->text_mode > 0 && info->text_mode <= 3)
    ok = std::fprintf(f, "%s %s\n", "-textmode", tbs_text_mode_to_str(info->text_mode)) >= 0;
  if (ok && info->cache_size != 0)
    ok = std::fprintf(f, "%s %lu\n", "-cache", static_cast<unsigned long>(info->cache_size)) >= 0;
  // Tests the flag, not the value, so a mode of 0 is still written, as 0000. The octal digits
  // match the reader's base 8.
  if (ok && info->vmode_set) ok = std::fprintf(f, "%s %04o\n", "-vmode", info->vmode) >= 0;
  // The two link options are written only for a snapshot view; without that flag they are dropped.
  if (ok && info->snapshot) {
    ok = line("-snapshot");
    if (ok && info->snapshot_slinks) ok = line("-snapshot_uses_slinks");
    if (ok && info->snapshot_hardlinks) ok = line("-snapshot_uses_hardlinks");
  }
  if (ok && info->ptime) ok = line("-ptime");
  if (ok && info->qsmview) ok = line("-qsmview");
  if (ok && info->webview) ok = line("-webview");
  if (ok && info->automatic) ok = line("-automatic");
  if (ok && info->nshareable_dos) ok = line("-nshareable_dos");
  if (ok && info->hijacked_mode != 0)
    ok = std::fprintf(f, "%s %d\n", "-snapshot_hijacked_mode", info->hijacked_mode) >= 0;
  // Flushing brings buffered write errors to light here, and it must precede the caller's fsync,
  // which covers only data that has left the stdio buffer.
  return ok && std::fflush(f) == 0;
}

}  // namespace

extern "C" {

tbs_status_t view_read_definition_info_file(const char *path, view_definition_info_t *info) {
  return read_file(path, info, false);
}

tbs_status_t view_get_definition_info(const char *storage_dir, view_definition_info_t *info) {
  // The path test below can return before read_file has cleared the structure, so it is cleared
  // here too.
  std::memset(info, 0, sizeof *info);
  std::string path;
  if (!join(storage_dir, VIEW_DEF_FILE, &path)) {
    VIEW_CMSG(IMSG_KIND_ERROR, C_BUF_SMALL);
    return TBS_ST_ENAMETOOLONG;
  }
  const tbs_status_t st = read_file(path.c_str(), info, true);
  // A storage directory without a definition file is not a view, so the status becomes
  // TBS_ST_NOT_FOUND. read_file kept quiet about it, which leaves this as the only message.
  if (st == TBS_ST_ENOENT) {
    VIEW_FMSG(IMSG_KIND_ERROR, kNotView, -1, storage_dir, imsg_strerror(ENOENT));
    return TBS_ST_NOT_FOUND;
  }
  return st;
}

// Frees the two strings but not the structure, which is the caller's. The pointers are cleared so
// that a second call does not free them again.
void view_free_definition_info(view_definition_info_t *info) {
  stg_free(info->host_path_line);
  stg_free(info->host_line);
  info->host_path_line = nullptr;
  info->host_line = nullptr;
}

tbs_status_t view_create_definition_info_file(const char *path,
                                              const view_definition_info_t *info) {
  Inhibit bracket;
  // Mode "w" empties an existing file at once, so a failure can leave it incomplete;
  // view_set_definition_info therefore aims this at a temporary file.
  FILE *f = unix_nt_fopen(path, "w");
  int e = 0;
  if (f == nullptr) {
    e = errno;
  } else {
    // Zero in e means success, so a failure that left errno at 0 is recorded as EIO.
    if (!view_def_write_all(f, info) || sysutl_fsync_fptr(f) != 0) e = errno != 0 ? errno : EIO;
    // The file is closed even after a failed write, and the first error is the one kept.
    if (unix_nt_fclose(f) != 0 && e == 0) e = errno != 0 ? errno : EIO;
  }
  if (e == 0) return 0;
  VIEW_CMSG(IMSG_KIND_ERROR, C_WRITE_FILE, path, imsg_strerror(e));
  return tbs_errno2status(e);
}

tbs_status_t view_set_definition_info(const char *storage_dir,
                                      const credutl_sid_credentials_t *owner,
                                      const view_definition_info_t *info) {
  std::string target;
  if (!join(storage_dir, VIEW_DEF_FILE, &target)) {
    VIEW_CMSG(IMSG_KIND_ERROR, C_BUF_SMALL);
    return TBS_ST_ENAMETOOLONG;
  }
  char tmp[1024];
  // Created in the storage directory itself, so the later rename stays within one directory.
  FILE *f = fileutl_tmpfile_ext(storage_dir, nullptr, "view", tmp, sizeof tmp);
  if (f == nullptr) {
    const int e = errno;
    VIEW_FMSG(IMSG_KIND_ERROR, kNoTmp, -1, imsg_strerror(e));
    return tbs_errno2status(e);
  }
  // Only the name is needed; the content is written below by opening the file again.
  unix_nt_fclose(f);
  // Owner and mode are set before the content goes in, so the file already carries them when it is
  // renamed into place.
  int e = server_protect_fsobj(tmp, owner, -1, 0664);
  if (e != 0) {
    // This code is not an errno value, so it is replaced before being used as one.
    if (e == SERVER_UNKNOWN_STYLE) e = EINVAL;
    VIEW_CMSG(IMSG_KIND_ERROR, C_PERMS, tmp, imsg_strerror(e));
    unix_nt_unlink(tmp);
    return tbs_errno2status(e);
  }
  tbs_status_t st = view_create_definition_info_file(tmp, info);
  if (st != 0) {
    // The writer has already printed its message; what remains is to remove the temporary file.
    unix_nt_unlink(tmp);
    return st;
  }
  const credutl_sid_credentials_t same = unchanged_ids();
  {
    Inhibit bracket;
    // An earlier run ends by taking write permission away from the file, so owner and group write
    // are given back before the rename replaces it.
    e = server_protect_fsobj(target.c_str(), &same, 0, 0220);
    if (e == SERVER_UNKNOWN_STYLE) e = EINVAL;
    if (e == ENOENT) e = 0;  // no file yet: nothing to open up
    if (e != 0) {
      VIEW_CMSG(IMSG_KIND_ERROR, C_ACCESS, target.c_str(), imsg_strerror(e));
    } else if (unix_nt_rename(tmp, target.c_str()) != 0) {
      e = errno;
      VIEW_CMSG(IMSG_KIND_ERROR, C_RENAME, tmp, target.c_str(), imsg_strerror(e));
    } else {
      // Takes the write bits off the new file: 0664 becomes 0444.
      e = server_protect_fsobj(target.c_str(), &same, 0222, 0);
      if (e == SERVER_UNKNOWN_STYLE) e = EINVAL;
      if (e != 0) VIEW_CMSG(IMSG_KIND_ERROR, C_PERMS, target.c_str(), imsg_strerror(e));
    }
  }
  if (e != 0) {
    // If only the last protection step failed, the rename has already used up the temporary name:
    // the new definition stays in place although an error is returned.
    unix_nt_unlink(tmp);
    return tbs_errno2status(e);
  }
  return 0;
}

tbs_status_t view_get_uuid_from_pname(const char *storage_dir, tbs_uuid_t *uuid_out) {
  view_definition_info_t info;
  const tbs_status_t st = view_get_definition_info(storage_dir, &info);
  // No free is needed here, since a failed read hands back a zeroed structure.
  if (st != 0) return st;
  *uuid_out = info.view_uuid;
  view_free_definition_info(&info);
  return 0;
}

// Gives 1 for a file with "-snapshot" or "-static" and 0 otherwise.
tbs_status_t view_get_is_ws_from_pname(const char *storage_dir, int32_t *snapshot_out) {
  view_definition_info_t info;
  const tbs_status_t st = view_get_definition_info(storage_dir, &info);
  if (st != 0) return st;
  *snapshot_out = info.snapshot;
  view_free_definition_info(&info);
  return 0;
}

// The path plays no part: the mode depends only on the flag, and the call always returns 0.
tbs_status_t view_get_view_mode(const char *, int writable_by_others, uint32_t *mode_out,
                                uint32_t *second_out) {
  *mode_out = writable_by_others ? 0777u : 0775u;
  *second_out = 0;
  return 0;
}

tbs_status_t view_read_config(const char *storage_dir, tbs_uuid_t *uuid_out, char *host_out,
                              size_t host_size, char *host_path_out, size_t host_path_size) {
  // Results are collected in locals and copied out at the end, so a failure leaves the caller's
  // outputs untouched.
  tbs_uuid_t uuid{};
  tbs_status_t st = view_get_uuid_from_pname(storage_dir, &uuid);
  if (st != 0) return st;
  char *region = nullptr;
  // A failure here skips the tag lookup and shares its error message.
  st = rgy_get_default_region(&region);
  char host[64] = "", local[1024] = "";
  int32_t ambiguous = 0;
  if (st == 0)
    st = rgy_getstring_by_uuid(RGY_DB_VIEW_TAG, nullptr, region, RGY_ITEM_VIEW_UUID, &uuid,
                               RGY_ITEM_HOSTNAME, sizeof host, host, &ambiguous);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_NO_TAG_INFO, storage_dir,
               tbs_strerror(st));
    return st;
  }
  // The host-local path comes from the object registry under the same uuid, and this lookup passes
  // no region.
  st = rgy_getstring_by_uuid(RGY_DB_VIEW_OBJECT, nullptr, nullptr, RGY_ITEM_VIEW_UUID, &uuid,
                             RGY_ITEM_LOCAL_PATH, sizeof local, local, &ambiguous);
  if (st != 0) {
    VIEW_FMSG(IMSG_KIND_ERROR, kNoObjectInfo, -1, storage_dir, tbs_strerror(st));
    return st;
  }
  *uuid_out = uuid;
  // snprintf cuts a value that is too long for the caller's buffer and still terminates it; the
  // cut is not reported.
  std::snprintf(host_out, host_size, "%s", host);
  std::snprintf(host_path_out, host_path_size, "%s", local);
  return 0;
}

}  // extern "C"
