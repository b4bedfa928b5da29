// The description of a container: its memory area, the record lines a manager writes ("E",
// "B", "V"; "NIL" for an absent field) and the one record of a whole copy.
#include "tsop_cont_info.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "nt/unixemu.h"
#include "tsop_priv.h"
#include "vob/session/pool_maint.h"

namespace {

constexpr const char kTsopContInfoModule[] = "tsop_cont_info";
constexpr size_t kTsopContInfoAreaSize = 16384;
// The longest record is "B", whose kind word and five values make six fields. The array of words
// needs one slot more, so that a seventh word can be counted and refused.
constexpr int kMaxFields = 6;


// "Unexpected error." as an internal error; this module leans on exported calls only, so that
// the benchmark and the fuzz target can compile it in.
void tsop_cont_info_unexpected(int line) {
  tbs_log_int_error(vob::tsop::kSubsystem, _tbs_cmsg_tbs_msg_table_adr(), 35, kTsopContInfoModule,
                    line, nullptr);
}

// Case matters: "nil" is not an absent field and goes on to be parsed as a value, which parse_hex
// then refuses.
bool nil(const char *word) { return strcmp(word, "NIL") == 0; }

// A refused NIL still stores the null oid in *out, so callers must go by the result. The first oid
// of a record is parsed with nil_ok false, which makes a record without it malformed.
bool tsop_cont_info_parse_oid(const char *word, bool nil_ok, tbs_oid_t *out) {
  if (nil(word)) {
    *out = TBS_OID_NULL;
    return nil_ok;
  }
  return tbs_str_to_oid(word, out) == 0;
}

// Parses an unsigned hex field up to `limit`: "1F" gives 31, while "100000000" fails against
// UINT32_MAX. NIL gives 0 and clears *present, which keeps a missing size apart from a size of 0;
// a caller that passes null for `present` cannot tell the two apart.
bool parse_hex(const char *word, uint64_t limit, uint64_t *out, int32_t *present) {
  if (nil(word)) {
    *out = 0;
    if (present != nullptr) *present = 0;
    return true;
  }
  // strtoull itself would skip blanks and accept a sign, turning "-1" into a huge value, so the
  // first character has to be a hex digit.
  if (!isxdigit(static_cast<unsigned char>(word[0]))) return false;
  // strtoull reports overflow through errno and leaves it alone on success, so an old value must
  // be cleared first. A tail such as the "G" in "1G" is caught by *end.
  errno = 0;
  char *end = nullptr;
  const unsigned long long value = strtoull(word, &end, 16);
  if (errno != 0 || end == word || *end != '\0' || value > limit) return false;
  *out = value;
  if (present != nullptr) *present = 1;
  return true;
}

// Grows a record list of the area to twice its room.
template <class Rec>
void tsop_cont_info_grow(stg_area_t area, Rec **list, int32_t count, int32_t *room) {
  // Called before an append: with 8 of 8 slots used the list moves to 16. The room must start
  // above zero, since doubling zero gains nothing.
  if (count < *room) return;
  const int32_t more = *room * 2;
  // The old array is not given back; it stays in the area until the area is deleted. The list and
  // its room change only after the copy, so a throw leaves the list usable.
  auto *bigger = static_cast<Rec *>(stg_alloc(area, sizeof(Rec) * size_t(more)));
  if (bigger == nullptr) throw std::bad_alloc();
  memcpy(bigger, *list, sizeof(Rec) * size_t(count));
  *list = bigger;
  *room = more;
}

tbs_status_t tsop_cont_info_malformed(const char *mgr, int line_no) {
  imsg_print(IMSG_KIND_ERROR, _tsop_vob_msg_table_adr(), vob::tsop::TSOP_MSG_MALFORMED, mgr,
             line_no);
  // The internal error carries the line of this call whichever record failed; line_no in the
  // message above tells which one it was.
  tsop_cont_info_unexpected(__LINE__);
  return TBS_ST_ERROR;
}

}  // namespace

namespace vob::tsop {

tbs_status_t cont_info_new(const char *pname, tsop_cont_info_t **info) {
  stg_area_t area = stg_create_area(kTsopContInfoAreaSize);
  if (area == nullptr) return TBS_ST_ENOMEM;
  stg_set_zero(area);
  // The description lies inside the area it refers to, so deleting that area frees the
  // description, both lists and the name together.
  auto *made = static_cast<tsop_cont_info_t *>(stg_alloc(area, sizeof(tsop_cont_info_t)));
  auto *vers = static_cast<tsop_ver_rec_t *>(stg_alloc(area, sizeof(tsop_ver_rec_t) * TSOP_VER_ROOM));
  auto *branches = static_cast<tsop_branch_rec_t *>(
      stg_alloc(area, sizeof(tsop_branch_rec_t) * TSOP_BRANCH_ROOM));
  char *copy = stg_area_strdup(area, pname);
  // One deletion undoes whichever of the four allocations succeeded, and *info is left untouched.
  if (made == nullptr || vers == nullptr || branches == nullptr || copy == nullptr) {
    stg_delete_area(&area);
    return TBS_ST_ENOMEM;
  }
  *made = tsop_cont_info_t{};
  made->area = area;
  made->pname = copy;
  made->vers = vers;
  made->ver_room = TSOP_VER_ROOM;
  made->branches = branches;
  made->branch_room = TSOP_BRANCH_ROOM;
  *info = made;
  return 0;
}

// Cuts a private copy into words by writing zeros over the blanks, then parses the fields into a
// local record. The description changes only once the whole line has parsed, so a false result
// leaves it as it was.
bool cont_info_add_line(const char *line, tsop_cont_info_t *info) {
  char copy[kRecordLine + 1];
  // Looking one byte past the limit is enough to see that a line is too long, without reading the
  // rest of it.
  const size_t n = strnlen(line, kRecordLine + 1);
  if (n > kRecordLine) return false;
  memcpy(copy, line, n + 1);
  const char *f[kMaxFields + 1];
  int count = 0;
  for (char *p = copy; *p != '\0';) {
    while (*p == ' ' || *p == '\t') *p++ = '\0';
    if (*p == '\0') break;
    // Seven words fit in f and fail the exact counts below; an eighth has no slot and is refused
    // here.
    if (count > kMaxFields) return false;
    f[count++] = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  }
  if (count == 0) return false;
  const char *kind = f[0];
  if (strcmp(kind, "E") == 0) {
    if (count != 4) return false;
    tsop_elem_rec_t r{};
    if (!tsop_cont_info_parse_oid(f[1], false, &r.elem_oid) ||
        !tsop_cont_info_parse_oid(f[2], true, &r.oid) ||
        !parse_hex(f[3], UINT64_MAX, &r.size, &r.has_size))
      return false;
    // A second "E" line replaces the first, whereas "B" and "V" lines are appended.
    info->elem = r;
    info->has_elem = 1;
    return true;
  }
  if (strcmp(kind, "B") == 0) {
    if (count != 6) return false;
    tsop_branch_rec_t r{};
    uint64_t number = 0;
    if (!tsop_cont_info_parse_oid(f[1], false, &r.branch_oid) ||
        !tsop_cont_info_parse_oid(f[2], true, &r.oid1) ||
        !tsop_cont_info_parse_oid(f[3], true, &r.oid2) ||
        !parse_hex(f[4], UINT32_MAX, &number, nullptr) ||
        !parse_hex(f[5], UINT64_MAX, &r.size, &r.has_size))
      return false;
    // The cast loses nothing, as parse_hex has already held the value to UINT32_MAX. A NIL number
    // is stored as 0.
    r.number = uint32_t(number);
    tsop_cont_info_grow(info->area, &info->branches, info->branch_count, &info->branch_room);
    info->branches[info->branch_count++] = r;
    return true;
  }
  if (strcmp(kind, "V") == 0) {
    if (count != 5) return false;
    tsop_ver_rec_t r{};
    uint64_t number = 0;
    if (!tsop_cont_info_parse_oid(f[1], false, &r.ver_oid) ||
        !parse_hex(f[2], UINT32_MAX, &number, nullptr) ||
        !tsop_cont_info_parse_oid(f[3], true, &r.oid) ||
        !parse_hex(f[4], UINT64_MAX, &r.size, &r.has_size))
      return false;
    r.number = uint32_t(number);
    tsop_cont_info_grow(info->area, &info->vers, info->ver_count, &info->ver_room);
    info->vers[info->ver_count++] = r;
    return true;
  }
  return false;
}

tbs_status_t cont_info_read(const char *mgr, const char *path, tsop_cont_info_t *info) {
  FILE *f = unix_nt_fopen(path, "r");
  if (f == nullptr) {
    const int error = errno;
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), COMMON_OPEN, path,
               strerror(error));
    tsop_cont_info_unexpected(__LINE__);
    return TBS_ST_ERROR;
  }
  // One byte past the longest line and its line end tells a long line from a full one.
  char buf[kRecordLine + 3];
  int line_no = 0;
  tbs_status_t st = 0;
  const bool trace = imsg_trace_wanted(vob::tsop::kSubsystem, 3) != 0;
  try {
    while (st == 0 && fgets(buf, sizeof buf, f) != nullptr) {
      ++line_no;
      size_t n = strlen(buf);
      const bool ended = n > 0 && buf[n - 1] == '\n';
      if (ended) buf[--n] = '\0';
      // A line of 1024 characters with "\r\n" takes 1026 bytes, which just fits in buf with its
      // zero; with both stripped, n is 1024 and the line passes.
      if (n > 0 && buf[n - 1] == '\r') buf[--n] = '\0';
      // A line too long is one malformed record, never two.
      if (n > kRecordLine || (!ended && !feof(f))) {
        st = tsop_cont_info_malformed(mgr, line_no);
        break;
      }
      if (trace) imsg_print(IMSG_KIND_TRACE, "manager info record: %s\n", -1, buf);
      if (!cont_info_add_line(buf, info)) st = tsop_cont_info_malformed(mgr, line_no);
    }
  } catch (...) {
    // cont_info_add_line throws when a list cannot grow, and the file must be closed before the
    // exception goes on to the caller.
    fclose(f);
    throw;
  }
  // fgets returns null at the end of the file and on a read error alike; ferror tells them apart.
  if (st == 0 && ferror(f)) {
    const int error = errno != 0 ? errno : EIO;
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), COMMON_READ, path,
               strerror(error));
    tsop_cont_info_unexpected(__LINE__);
    st = TBS_ST_ERROR;
  }
  fclose(f);
  if (st == 0 && info->ver_count == 0) {
    imsg_print(IMSG_KIND_ERROR, _tsop_vob_msg_table_adr(), TSOP_MSG_NO_VERSIONS, mgr);
    st = TBS_ST_ERROR;
  }
  return st;
}

tbs_status_t cont_info_from_name(vobh_t v, tbs_dbid_t pool, const char *cont,
                                 tsop_cont_info_t *info) {
  char mgr[kMgrSize];
  tbs_oid_t oid{};
  const tbs_status_t st =
      pool_crack_source_cont_pname(v, pool, cont, sizeof mgr, mgr, &oid, 0, nullptr);
  if (st != 0) return st;
  // Only the oid taken from the name is known: the number stays 0 and has_size 0. The record goes
  // into slot 0, so the description should come fresh from cont_info_new.
  tsop_ver_rec_t r{};
  r.ver_oid = oid;
  info->vers[0] = r;
  info->ver_count = 1;
  return 0;
}

}  // namespace vob::tsop
