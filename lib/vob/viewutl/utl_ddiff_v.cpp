// The directory comparison file: writing and reading its coded strings and records, one file
// per directory version, and the set of files a compare or merge hands to a type manager.
#include "utl_ddiff_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstring>
#include <set>
#include <string>

#include "ks/fileutl_tmp.h"
#include "ks/imsg.h"
#include "nt/unixemu.h"
#include "tbs/tbs_uuid.h"
#include "utl_garray.h"
#include "utl_viewutl_priv.h"
#include "vob/session/obj_v.h"
#include "vob/api/vob_utl.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/vob_resolve.h"
#include "vob/version/nsdir.h"
#include "vob/version/slink.h"
#include "vob/viewutl/utl_ddiff_v.h"
#include "vob_frame.h"

namespace {
namespace utl_ddiff_v {

// Turns a directory version into a text file of length-prefixed strings, and reads such a file
// back to set a directory version's entries. On the way out, ddiff_construct runs ddiff_build_file
// per version, which pages through the entries and writes a line for each. On the way back,
// rectify_dir_ver parses the records, resolves their object ids and hands the complete list over
// in one write. A DdiffFile handle carries the stream between the calls: an attach call must come
// first, since it handles the two header lines, then the records, then ddiff_close.
constexpr char kFacility[] = "vob/utl_ddiff_v";
constexpr char kLabel[] = "DDIFF_Format:";
constexpr size_t kDdiffTextMax = vob::viewutl::kDdiffTextMax;
constexpr int kCmsgUnableToOpen = 18;
constexpr int kCmsgOpFailed = 46;
// One request for entries is bounded twice, by 32 entries and by the 512 bytes for their names, so
// a larger directory takes several rounds in ddiff_build_file.
constexpr int32_t kBatch = 32;
constexpr size_t kBatchNames = 512;
constexpr int32_t kMtypeDirElem = 2;
constexpr int32_t kMtypeSlink = 7;
constexpr vob_evkind_t kEvCreate = 1;
constexpr size_t kTmpNameSize = 256;
constexpr size_t kLinkSize = 1025;

// The row is relative to this utility's own block of the message table, so kUtlViewutlBase is
// added here. The arguments after it must match what that message's text expects.
void say_error(int row, ...) {
  va_list args;
  va_start(args, row);
  imsg_print_sharedv(IMSG_KIND_ERROR, kFacility, _utl_vob_msg_table_adr(),
                     vob::kUtlViewutlBase + row, args);
  va_end(args);
}

using vob::viewutl::DdiffFile;

// On failure the stream stays open: closing it is left to the caller, which both attach functions
// do.
tbs_status_t make_handle(stg_area_t area, FILE *f, int32_t format, DdiffFile **out) {
  auto *h = static_cast<DdiffFile *>(stg_alloc(area, sizeof(DdiffFile)));
  if (h == nullptr) return TBS_ST_ERROR;
  h->f = f;
  h->format = format;
  *out = h;
  return 0;
}

// Only a handle from the plain heap is freed singly. One made in a real area stays there until
// that area is deleted.
void drop_handle(stg_area_t area, DdiffFile *h) {
  if (area == STG_AREA_HEAP) stg_free(h);
}

// The length before the colon: white space skipped, then an optional sign and at most 10
// digits.  1002 at the end of the file before any digit.
tbs_status_t read_length(FILE *f, long *len) {
  // An int, not a char, so that the end of the file stays distinct from a byte of value 255. The
  // white space loop also passes line ends, so blank lines after the last record still give 1002
  // and not an error.
  int c = getc(f);
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') c = getc(f);
  if (c == EOF) return TBS_ST_NOT_FOUND;
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = getc(f);
  }
  long value = 0;
  int digits = 0;
  while (c >= '0' && c <= '9') {
    // The eleventh digit ends the read, which bounds the work on a damaged file. "12:" gives 12,
    // and "-3:" gives -3, which ddiff_get_string then refuses.
    if (++digits > 10) return TBS_ST_ERROR;
    value = value * 10 + (c - '0');
    c = getc(f);
  }
  if (digits == 0 || c != ':') return TBS_ST_ERROR;
  *len = negative ? -value : value;
  return 0;
}

const char *or_empty(const char *text) { return text != nullptr ? text : ""; }

// What a reader could take back: at most 1023 bytes and no line end (null: empty).
bool writable(const char *text, size_t *len) {
  *len = 0;
  if (text == nullptr) return true;
  const char *p = text;
  while (*p != '\0' && *p != '\n' && *p != '\r') ++p;
  *len = size_t(p - text);
  // The scan stops at the first line end or at the terminator, so standing on the terminator
  // proves there was no line end. 1023 bytes pass and 1024 do not, as the reader's buffers hold
  // 1023 and the terminator.
  return *p == '\0' && *len <= kDdiffTextMax;
}

bool copy_text(stg_area_t area, const char *text, const char **out) {
  *out = stg_area_strdup(area, text);
  return *out != nullptr;
}

// Field 3 and field 5: a whole decimal number and nothing else.
bool parse_int(const char *text, int64_t lo, int64_t hi, int64_t *out) {
  const char *p = text;
  if (*p == '-') ++p;
  if (*p == '\0') return false;
  // Checked by hand before strtoll, which would itself accept leading blanks and a plus sign. Up
  // to 20 digits get through here; a value too large for 64 bits is then caught by errno, and one
  // outside lo..hi by the range test. As a kind, "2147483648" parses but exceeds INT32_MAX and is
  // refused.
  for (const char *q = p; *q != '\0'; ++q)
    if (*q < '0' || *q > '9' || q - p > 19) return false;
  errno = 0;
  char *end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

constexpr size_t kNameMax = 255;

// A name the directory write may take: not empty, no separator, not "." or "..", short
// enough, not yet taken.
bool good_name(const char *name, std::set<std::string> *seen) {
  const size_t n = std::strlen(name);
  if (n == 0 || n > kNameMax || std::strpbrk(name, "/\\") != nullptr) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  // The insert comes last, so only names that passed the other tests are remembered. It reports
  // false for a name already in the set; the comparison is by exact bytes, so "a" and "A" count as
  // two names.
  return seen->insert(name).second;
}


}  // namespace utl_ddiff_v
}  // namespace

namespace vob::viewutl {

// Owns the stream from the call on: each failure path closes it, so a caller must not close it
// again. The handle is made before the header is written because ddiff_put_string works through
// it.
tbs_status_t ddiff_attach_write(stg_area_t area, FILE *f, const char *dir_pname,
                                DdiffFile **out) {
  *out = nullptr;
  DdiffFile *h = nullptr;
  if (utl_ddiff_v::make_handle(area, f, kDdiffFormat, &h) != 0) {
    (void)unix_nt_fclose(f);
    return TBS_ST_ERROR;
  }
  if (std::fprintf(f, "%s %d\n", utl_ddiff_v::kLabel, int(kDdiffFormat)) < 0 ||
      ddiff_put_string(h, dir_pname) != 0 || std::fputc('\n', f) == EOF) {
    utl_ddiff_v::say_error(VIEWUTL_ROW_TROUBLE_WRITING_DDIFF);
    (void)unix_nt_fclose(f);
    utl_ddiff_v::drop_handle(area, h);
    return TBS_ST_ERROR;
  }
  *out = h;
  return 0;
}

tbs_status_t ddiff_open_write(stg_area_t area, const char *path, const char *dir_pname,
                              DdiffFile **out) {
  *out = nullptr;
  // Mode "w" empties a file that already exists.
  FILE *f = unix_nt_fopen(path, "w");
  if (f == nullptr) {
    say_common(IMSG_KIND_ERROR, utl_ddiff_v::kFacility, utl_ddiff_v::kCmsgUnableToOpen, path,
               imsg_strerror(errno));
    return TBS_ST_ERROR;
  }
  return ddiff_attach_write(area, f, dir_pname, out);
}

tbs_status_t ddiff_open_read(stg_area_t area, const char *path, size_t size, char *dir_pname,
                             DdiffFile **out) {
  *out = nullptr;
  // The file may come from a type manager: a link planted in its place is not followed, and
  // only a regular file is read.
  const int fd = unix_nt_open(path, O_RDONLY | O_NOFOLLOW);
  struct stat st {};
  // The test is made on the open descriptor and not on the path, so the file examined is the very
  // one that is read.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    (void)unix_nt_close(fd);
    // fstat may have succeeded, as it does for a directory, and then errno says nothing useful; a
    // fixed value gives the message a reason.
    errno = EINVAL;
    say_common(IMSG_KIND_ERROR, utl_ddiff_v::kFacility, utl_ddiff_v::kCmsgUnableToOpen, path,
               imsg_strerror(errno));
    return TBS_ST_ERROR;
  }
  FILE *f = fd >= 0 ? unix_nt_fdopen(fd, "r") : nullptr;
  if (f == nullptr) {
    // Saved before the close, which may change errno. On this path the descriptor has no stream to
    // own it, so it is closed directly.
    const int err = errno;
    if (fd >= 0) (void)unix_nt_close(fd);
    say_common(IMSG_KIND_ERROR, utl_ddiff_v::kFacility, utl_ddiff_v::kCmsgUnableToOpen, path,
               imsg_strerror(err));
    return TBS_ST_ERROR;
  }
  return ddiff_attach_read(area, f, path, size, dir_pname, out);
}

tbs_status_t ddiff_attach_read(stg_area_t area, FILE *f, const char *path, size_t size,
                               char *dir_pname, DdiffFile **out) {
  *out = nullptr;
  char line[kDdiffLineSkip];
  const size_t label_len = sizeof utl_ddiff_v::kLabel - 1;
  int format = 0;
  // All three must hold: a line was read, it starts with the label, and a number follows. For
  // "DDIFF_Format: 1" the scan starts after the 13 label characters and skips the blank before the
  // 1.
  bool labelled = std::fgets(line, sizeof line, f) != nullptr &&
                  std::strncmp(line, utl_ddiff_v::kLabel, label_len) == 0 &&
                  std::sscanf(line + label_len, "%d", &format) == 1;
  if (labelled && format > kDdiffFormat) {
    utl_ddiff_v::say_error(VIEWUTL_ROW_NEW_DDIFF_FORMAT);
    (void)unix_nt_fclose(f);
    return TBS_ST_ERROR;
  }
  DdiffFile *h = nullptr;
  if (utl_ddiff_v::make_handle(area, f, format, &h) != 0) {
    (void)unix_nt_fclose(f);
    return TBS_ST_ERROR;
  }
  char text[kDdiffTextMax + 1];
  if (labelled) {
    labelled = ddiff_get_string(h, false, text) == 0;
    // The rest of line 2.
    if (labelled && std::fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
  }
  if (!labelled) {
    utl_ddiff_v::say_error(VIEWUTL_ROW_NOT_IN_DDIFF_FORMAT, path);
    (void)unix_nt_fclose(f);
    utl_ddiff_v::drop_handle(area, h);
    return TBS_ST_ERROR;
  }
  if (dir_pname != nullptr && size > 0) {
    std::strncpy(dir_pname, text, size - 1);
    // strncpy adds no terminator when the text fills the space. With a size of 8, "/vob/source" is
    // cut to "/vob/so".
    dir_pname[size - 1] = '\0';
  }
  *out = h;
  return 0;
}

tbs_status_t ddiff_close(DdiffFile *file) {
  if (file == nullptr) return 0;
  // Buffered output may reach the disk only now, so a full disk can first show in this result; a
  // writer must check it before relying on the file.
  const int rc = unix_nt_fclose(file->f);
  file->f = nullptr;
  return rc == 0 ? 0 : TBS_ST_ERROR;
}

// "src" is written as "3:src " and a null text as "0: ". The check comes before the write, so a
// refused text leaves nothing in the file.
tbs_status_t ddiff_put_string(DdiffFile *file, const char *text) {
  size_t len = 0;
  if (!utl_ddiff_v::writable(text, &len)) return TBS_ST_ERROR;
  return std::fprintf(file->f, "%zu:%s ", len, utl_ddiff_v::or_empty(text)) < 0 ? TBS_ST_ERROR : 0;
}

tbs_status_t ddiff_get_string(DdiffFile *file, bool allow_empty, char *buf) {
  buf[0] = '\0';
  long len = 0;
  const tbs_status_t st = utl_ddiff_v::read_length(file->f, &len);
  if (st != 0) return st;
  // The upper bound keeps the text and its terminator within the 1024 bytes of buf; the length
  // comes from the file and cannot be relied on.
  if (len < 0 || len > long(kDdiffTextMax)) return TBS_ST_ERROR;
  for (long i = 0; i < len; ++i) {
    const int c = getc(file->f);
    if (c == EOF || c == '\n' || c == '\r') {
      // The line end is put back, so the next read starts at it and does not run into the
      // following line unnoticed.
      if (c != EOF) (void)ungetc(c, file->f);
      buf[0] = '\0';
      return TBS_ST_ERROR;
    }
    buf[i] = char(c);
  }
  buf[len] = '\0';
  // The blank after the text.
  const int c = getc(file->f);
  // One blank is consumed and anything else is put back. After "3:src 2:ab " the first call leaves
  // the stream at the 2, where the next length begins.
  if (c != ' ' && c != EOF) (void)ungetc(c, file->f);
  if (len == 0 && !allow_empty) return TBS_ST_ERROR;
  return 0;
}

tbs_status_t ddiff_put_record(DdiffFile *file, const DdiffRecord &rec) {
  char kind[16];
  std::snprintf(kind, sizeof kind, "%d", int(rec.kind));
  char ctime[32] = "";
  // -1 stands for no time and leaves the text empty, which ddiff_get_record turns back into -1.
  if (rec.ctime != -1) std::snprintf(ctime, sizeof ctime, "%" PRId64, rec.ctime);
  const char *const texts[6] = {rec.name, rec.oid, kind, rec.slink, ctime, rec.user};
  size_t lens[6];
  bool ok = true;
  // All six texts are checked before the line is written, so a bad one cannot leave half a record.
  // A directory "src" with id text "ab" and no time or creator becomes "3:src 2:ab 1:1 0: 0: 0: ".
  for (int i = 0; i < 6 && ok; ++i) ok = utl_ddiff_v::writable(texts[i], &lens[i]);
  // One write for the line: the record is the file's bulk.
  ok = ok && std::fprintf(file->f, "%zu:%s %zu:%s %zu:%s %zu:%s %zu:%s %zu:%s \n", lens[0],
                          utl_ddiff_v::or_empty(texts[0]), lens[1],
                          utl_ddiff_v::or_empty(texts[1]), lens[2], texts[2], lens[3],
                          utl_ddiff_v::or_empty(texts[3]), lens[4], texts[4], lens[5],
                          utl_ddiff_v::or_empty(texts[5])) >= 0;
  if (!ok) {
    utl_ddiff_v::say_error(VIEWUTL_ROW_TROUBLE_WRITING_DDIFF);
    return TBS_ST_ERROR;
  }
  return 0;
}

tbs_status_t ddiff_get_record(DdiffFile *file, stg_area_t area, DdiffRecord *rec) {
  *rec = DdiffRecord{};
  if (file->format > kDdiffFormat) {
    utl_ddiff_v::say_error(VIEWUTL_ROW_NEW_DDIFF_FORMAT);
    return TBS_ST_ERROR;
  }
  char text[6][kDdiffTextMax + 1];
  tbs_status_t st = 0;
  for (int i = 0; i < 6 && st == 0; ++i) {
    // The first three fields (name, object id, kind) must have text; the link text, time and
    // creator may be empty.
    st = ddiff_get_string(file, i >= 3, text[i]);
    // The end of the file counts as the end of the records only before the first field: a
    // record cut short is a damaged file, not a shorter list.
    if (st == TBS_ST_NOT_FOUND && i > 0) st = TBS_ST_ERROR;
  }
  // The normal end of the list, returned without a message so that a caller's loop can stop on it.
  if (st == TBS_ST_NOT_FOUND) return st;
  int64_t kind = 0, ctime = -1;
  bool ok = st == 0 && utl_ddiff_v::parse_int(text[2], INT32_MIN, INT32_MAX, &kind) &&
            (text[4][0] == '\0' || utl_ddiff_v::parse_int(text[4], INT64_MIN, INT64_MAX, &ctime));
  DdiffRecord r{};
  // The texts read so far are in this call's stack buffers, so they must be copied into the area
  // to outlive it. The record is built in a local and handed over only when whole; after a failure
  // the caller's record stays blank.
  ok = ok && utl_ddiff_v::copy_text(area, text[0], &r.name) &&
       utl_ddiff_v::copy_text(area, text[1], &r.oid) &&
       utl_ddiff_v::copy_text(area, text[3], &r.slink);
  if (ok && text[5][0] != '\0') ok = utl_ddiff_v::copy_text(area, text[5], &r.user);
  if (!ok) {
    utl_ddiff_v::say_error(VIEWUTL_ROW_TROUBLE_READING_DDIFF);
    return TBS_ST_ERROR;
  }
  r.kind = int32_t(kind);
  r.ctime = ctime;
  char rest[kDdiffLineSkip];
  // Takes the line end left after the sixth string, and up to 255 bytes of anything else before
  // it.
  if (std::fgets(rest, sizeof rest, file->f) == nullptr) rest[0] = '\0';
  *rec = r;
  return 0;
}

// When it fails after *name_out is set, the temporary file may still exist and removing it is the
// caller's task. *name_out is untouched if no file could be made, so the caller must set it to
// null first, as ddiff_construct does.
tbs_status_t ddiff_build_file(vobh_t vobh, stg_area_t area, const char *dir, const char *pname,
                              tbs_dbid_t dir_ver, char **name_out) {
  char name[utl_ddiff_v::kTmpNameSize];
  FILE *f = fileutl_tmpfile_ext(dir, nullptr, nullptr, name, sizeof name);
  if (f == nullptr) {
    say_common(IMSG_KIND_ERROR, utl_ddiff_v::kFacility, utl_ddiff_v::kCmsgOpFailed,
               "fileutl_tmpfile_ext", imsg_strerror(errno));
    return TBS_ST_ERROR;
  }
  *name_out = stg_area_strdup(area, name);
  if (*name_out == nullptr) {
    (void)unix_nt_fclose(f);
    (void)unix_nt_unlink(name);
    return TBS_ST_ERROR;
  }
  // Holds the handle and what the event lookups allocate, so none of it piles up in the caller's
  // area. The file name is in the caller's area because it must survive this call.
  stg_area_t own = stg_create_area(1024);
  if (own == STG_AREA_NULL) {
    (void)unix_nt_fclose(f);
    return TBS_ST_ERROR;
  }
  DdiffFile *file = nullptr;
  tbs_status_t st = ddiff_attach_write(own, f, pname, &file);
  if (st == 0 && dir_ver == 0) {
    vobh_t resolved = nullptr;
    st = vob_resolve_nsdir(pname, 0, 1, &resolved, &dir_ver);
    // The pathname may lead to another VOB than the handle given, and the version id is only
    // meaningful with the VOB it was resolved in.
    if (st == 0) vobh = resolved;
  }
  uint32_t position = 0;
  int done = 0;
  while (st == 0 && done == 0) {
    char names[utl_ddiff_v::kBatchNames];
    tbs_dirent_t entries[utl_ddiff_v::kBatch];
    int32_t count = 0;
    st = nsdir_next_entries(vobh, dir_ver, position, names, sizeof names, entries,
                            utl_ddiff_v::kBatch, &count, &done);
    for (int32_t i = 0; st == 0 && i < count; ++i) {
      const tbs_dbid_t obj = entries[i].dbid;
      tbs_oid_t oid{};
      int32_t mtype = 0;
      st = map_obj_get_oid(vobh, obj, &oid);
      if (st == 0) st = map_obj_get_mtype(vobh, obj, &mtype);
      if (st != 0) break;
      char oid_text[64];
      char link[utl_ddiff_v::kLinkSize] = "";
      DdiffRecord rec{};
      rec.name = entries[i].name;
      rec.oid = tbs_oid_to_str(&oid, oid_text);
      rec.kind = mtype == utl_ddiff_v::kMtypeDirElem ? kDdiffKindDir
                 : mtype == utl_ddiff_v::kMtypeSlink ? kDdiffKindSlink
                                                     : kDdiffKindOther;
      // A break here or below leaves st set, which ends the outer loop as well.
      if (rec.kind == kDdiffKindSlink && (st = slink_get_text(vobh, obj, sizeof link, link)) != 0)
        break;
      rec.slink = link;
      vob_event_info_t ev{};
      rec.ctime = -1;
      const tbs_status_t found =
          obj_find_event(vobh, obj, utl_ddiff_v::kEvCreate, own, nullptr, &ev);
      if (found == 0) {
        // The event's time is 32 bits; one with the top bit set reads as before 1970.
        rec.ctime = int64_t(int32_t(uint32_t(ev.time.tv_sec)));
        // An object without a creation event is not an error: its time stays -1 and its creator
        // null, and both are written as empty strings.
        rec.user = ev.user;
      } else if (found != TBS_ST_NOT_FOUND) {
        st = found;
        break;
      }
      st = ddiff_put_record(file, rec);
      // Moves on with each written entry, so the next batch is requested from the position of the
      // last one in this batch.
      position = entries[i].position;
    }
  }
  // The close runs whatever st is, but its failure is reported only when nothing failed earlier.
  // It must come before the area is deleted, because the handle lives there. A null handle means
  // ddiff_attach_write failed and has already closed the stream.
  if (file != nullptr && ddiff_close(file) != 0 && st == 0) {
    utl_ddiff_v::say_error(VIEWUTL_ROW_TROUBLE_WRITING_DDIFF);
    st = TBS_ST_ERROR;
  }
  stg_delete_area(&own);
  return st;
}

tbs_status_t ddiff_construct(vobh_t vobh, stg_area_t area, const char *dir, int32_t count,
                             const char *const *pnames, const tbs_dbid_t *dir_vers,
                             char ***names_out) {
  *names_out = nullptr;
  if (count < 0 || (count > 0 && (pnames == nullptr || dir_vers == nullptr)))
    return missing_arguments(utl_ddiff_v::kFacility, __FILE__, __LINE__);
  // At least one slot is allocated, so a count of 0 succeeds with a non-null array that has no
  // names in it.
  auto **names =
      static_cast<char **>(stg_alloc(area, sizeof(char *) * (count > 0 ? size_t(count) : 1)));
  if (names == nullptr) return TBS_ST_ERROR;
  // The cleanup below walks all the slots, including those whose file was not reached, and tells
  // them apart by null.
  for (int32_t i = 0; i < count; ++i) names[i] = nullptr;
  tbs_status_t st = 0;
  for (int32_t i = 0; i < count && st == 0; ++i)
    st = ddiff_build_file(vobh, area, dir, pnames[i], dir_vers[i], &names[i]);
  if (st != 0) {
    // The files are removed before the names are freed, since the names are needed to find them.
    // The one that failed is included when its name was already set.
    for (int32_t i = 0; i < count; ++i)
      if (names[i] != nullptr && unix_nt_access(names[i], 0) == 0)
        (void)unix_nt_unlink(names[i]);
    if (area == STG_AREA_HEAP) {
      for (int32_t i = 0; i < count; ++i) stg_free(names[i]);
      stg_free(names);
    }
    return st;
  }
  *names_out = names;
  return 0;
}


tbs_status_t rectify_dir(stg_area_t area, const char *file, const char *dir_pname,
                         const char *view_tag) {
  if (file == nullptr || dir_pname == nullptr)
    return missing_arguments(utl_ddiff_v::kFacility, __FILE__, __LINE__);
  vobh_t vobh = nullptr;
  tbs_dbid_t dir_ver = 0;
  // Finds both the VOB and the directory version from the pathname; nothing is read from the file
  // if this fails.
  const tbs_status_t st = vob_resolve_nsdir(dir_pname, 0, 1, &vobh, &dir_ver);
  if (st != 0) return st;
  return rectify_dir_ver(vobh, dir_ver, area, file, view_tag);
}

tbs_status_t rectify_dir_ver(vobh_t vobh, tbs_dbid_t dir_ver, stg_area_t area, const char *file,
                             const char *view_tag) {
  tbs_status_t st = 0;
  // The entries point at names held in this area, so it must last until nsdir_set_entries has
  // returned. Being a scoped object, it is also deleted on the early returns.
  OwnedArea texts;
  if ((texts.a = stg_create_area(1024)) == STG_AREA_NULL) return TBS_ST_ERROR;
  tbs_dirent_t *entries = garray_create<tbs_dirent_t>(area, 32);
  if (entries == nullptr) return TBS_ST_ERROR;
  size_t count = 0;
  DdiffFile *f = nullptr;
  st = ddiff_open_read(texts.a, file, 0, nullptr, &f);
  std::set<std::string> seen;
  bool at_end = false;
  while (st == 0) {
    DdiffRecord rec{};
    if ((st = ddiff_get_record(f, texts.a, &rec)) != 0) {
      // Set only for the reader's own status, as 1002 from the object lookup further down would
      // look the same in st.
      at_end = st == TBS_ST_NOT_FOUND;
      break;
    }
    // The kind, link text, time and creator say nothing the directory write needs.
    if (!utl_ddiff_v::good_name(rec.name, &seen)) {
      say(IMSG_KIND_ERROR, utl_ddiff_v::kFacility, VIEWUTL_ROW_TROUBLE_READING_DDIFF);
      st = TBS_ST_ERROR;
      break;
    }
    tbs_oid_t oid{};
    tbs_dbid_t dbid = 0;
    if ((st = tbs_str_to_oid(rec.oid, &oid)) != 0) break;
    // The file names objects by object id, while directory entries hold the VOB's database id, so
    // each one must resolve in this VOB before anything is written.
    if ((st = map_obj_oid_to_dbid(vobh, &oid, &dbid)) != 0) break;
    const tbs_dirent_t e{0, dbid, const_cast<char *>(rec.name)};
    if (!garray_append(&entries, count, e)) {
      st = TBS_ST_ERROR;
      break;
    }
    ++count;
  }
  if (f != nullptr) (void)ddiff_close(f);
  // Only the reader's end of the records lets the write happen; an object that is not found
  // stops it like any other failure.
  if (at_end) {
    // The directory gets the whole list in one call, after each record has passed. A file with a
    // header and no records therefore sets an empty list.
    st = nsdir_set_entries(vobh, area, dir_ver, entries, int32_t(count));
    // Done only after a successful write; its result is dropped, so a failed invalidation does not
    // turn the finished write into an error.
    if (st == 0) (void)obj_inval_obj(vobh, dir_ver, view_tag, 0, 1);
  }
  garray_free(entries);
  return st;
}

}  // namespace vob::viewutl

extern "C" tbs_status_t vob_utl_construct_ddiff_files(vob_ob_vobh_t vobh, stg_area_t area,
                                                      int32_t count, const char *const *pnames,
                                                      const tbs_dbid_t *dir_vers,
                                                      char ***names_out) {
  static const vob::api::Site site{"vob_utl_construct_ddiff_files",
                                   "lib/vob/viewutl/utl_ddiff_v", __LINE__,
                                   utl_ddiff_v::kFacility};
  vobh_t h = vobh;
  return vob::api::framed(site, h, [&]() -> tbs_status_t {
    // Checked inside the framed call, so this error is returned through the frame like those of
    // ddiff_construct, which clears *names_out straight away. The null directory passed on selects
    // the default temporary directory.
    if (names_out == nullptr)
      return vob::viewutl::missing_arguments(utl_ddiff_v::kFacility, __FILE__, __LINE__);
    return vob::viewutl::ddiff_construct(h, area, nullptr, count, pnames, dir_vers, names_out);
  });
}
