// The compiled config spec file's reader: formats 9 to 12 back into a config spec of its own
// storage area, through the constructors of the model.  The file is read whole and scanned in
// memory; the scan position is what the "Error at byte" trace reports.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cfs_msgs.h"
#include "cfs_priv.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"

namespace {

// Rebuilds a config spec from compiled text that is first read whole into memory.
// cfs_load_compiled() slurps the file, points the cfs_build functions at two new areas and runs
// Reader::load(), which reads the header and then passes each rule to rule(), with element() and
// config_objs() for what element rules add. The steps share one scan position and one failure
// reason; a failed step returns false or nullptr up to load(), which prints the messages. The
// build areas must be set before load() runs, and the outer ones put back before the scratch area
// is deleted.
constexpr const char kCfsLoadModule[] = "cfs_load";
constexpr int kOldestFormat = 9;
constexpr size_t kUuidTextMax = 50;

// Why a field could not be read.
enum class Fail { none, read, limit, number, format, kind };

// Good for one pass over one text, since neither the scan position nor the failure reason is
// reset.
class Reader {
 public:
  Reader(const char *path, std::string text) : path_(path), text_(std::move(text)) {}
  // The config spec, or nullptr after the messages.
  cfs_t *load();

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\t' || text_[pos_] == '\r' ||
                                   text_[pos_] == '\v' || text_[pos_] == '\f'))
      ++pos_;
  }
  bool num(long long *out);
  bool int_field(int *out) {
    long long n = 0;
    // fail() keeps the reason num() may have recorded. After a range error the position already
    // lies behind the number, while a number that cannot be read leaves it at the number's start.
    if (!num(&n) || n < INT32_MIN || n > INT32_MAX) return fail(Fail::read);
    *out = static_cast<int>(n);
    return true;
  }
  // The value is not held to 0 or 1; callers test it for nonzero or hand it on to a builder.
  bool flag(int *out) { return int_field(out); }
  // A counted text copied into the config spec's area; an empty one is nullptr when `need`
  // is clear and a read failure when it is set.
  bool counted(char **out, bool need);
  bool word(std::string *out, size_t max);
  bool oid(tbs_oid_t *out);
  // The first reason wins, so an outer step may call fail() again without hiding the inner cause.
  // The constant false lets callers fail and return in one statement.
  bool fail(Fail f) {
    if (fail_ == Fail::none) fail_ = f;
    return false;
  }

  cfs_rule_t *rule(int rule_no, int kind);
  cfs_rule_t *element(const char *pattern);
  bool config_objs(cfs_rule_t *r);
  void report();

  // Held as a pointer, not a copy, so the caller's path must outlive the reader.
  const char *path_;
  std::string text_;
  // Stays at or below text_.size(), which the length subtraction in counted() relies on.
  size_t pos_ = 0;
  // Set by load() before the first rule, because element() picks its field order from it.
  int format_ = 0;
  Fail fail_ = Fail::none;
  std::string long_text_;  // the first bytes of a text over the limit
};

bool Reader::num(long long *out) {
  skip_space();
  size_t p = pos_;
  bool neg = false;
  if (p < text_.size() && (text_[p] == '-' || text_[p] == '+')) neg = text_[p++] == '-';
  const size_t digits = p;
  unsigned long long v = 0;
  while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
    // Leaves room for ten times v plus a digit of 9, so the next line cannot wrap around.
    if (v > (UINT64_MAX - 9) / 10) return fail(Fail::read);
    v = v * 10 + static_cast<unsigned>(text_[p++] - '0');
  }
  // Refuses a sign without digits and magnitudes above INT64_MAX. INT64_MIN is thereby refused
  // too, and the negation below cannot overflow.
  if (p == digits || v > static_cast<unsigned long long>(INT64_MAX)) return fail(Fail::read);
  pos_ = p;
  *out = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
  return true;
}

bool Reader::counted(char **out, bool need) {
  *out = nullptr;
  long long n = 0;
  if (!num(&n) || n < 0) return fail(Fail::read);
  // The colon must follow the digits directly, and the bytes behind it are taken by count: "5:ab
  // cd" yields "ab cd" with its space.
  if (pos_ >= text_.size() || text_[pos_] != ':') return fail(Fail::read);
  ++pos_;
  // Tested before the bytes left in the file, so an overlong text gets the limit message even when
  // the file is cut short. With the limit at 2045, a text of 2044 bytes is the longest accepted.
  if (static_cast<unsigned long long>(n) >= cm::kTextLimit) {
    long_text_ = text_.substr(pos_, cm::kTextShown);
    return fail(Fail::limit);
  }
  const size_t len = static_cast<size_t>(n);
  if (len == 0) return need ? fail(Fail::read) : true;
  if (text_.size() - pos_ < len) {
    // Moving to the end makes at_end() true, so report() names EIO for a cut-off text instead of
    // EINVAL.
    pos_ = text_.size();
    return fail(Fail::read);
  }
  std::string s = text_.substr(pos_, len);
  pos_ += len;
  // A text holding a NUL would not be the text that was written.
  if (std::memchr(s.data(), '\0', len) != nullptr) return fail(Fail::read);
  *out = cfs_build_string(1, s.c_str(), 0);
  return true;
}

// Takes at most max bytes and leaves the rest of a longer word in place, where the next field
// starts reading.
bool Reader::word(std::string *out, size_t max) {
  skip_space();
  const size_t start = pos_;
  while (pos_ < text_.size() && pos_ - start < max && text_[pos_] != ' ' && text_[pos_] != '\n' &&
         text_[pos_] != '\t' && text_[pos_] != '\r' && text_[pos_] != '\v' && text_[pos_] != '\f')
    ++pos_;
  if (pos_ == start) return fail(Fail::read);
  out->assign(text_, start, pos_ - start);
  return true;
}

bool Reader::oid(tbs_oid_t *out) {
  std::string w;
  if (!word(&w, kUuidTextMax)) return false;
  if (tbs_str_to_oid(w.c_str(), out) != 0) return fail(Fail::read);
  return true;
}

// Reads records of rule number, 0 and sequence number, each followed by a name and two ids, until
// the sequence number is 0. For rule 3 with two objects the leading numbers are 3 0 1, then 3 0 2,
// then 3 0 0. The rule's rule_no must be set beforehand, as each record is compared with it.
bool Reader::config_objs(cfs_rule_t *r) {
  for (int seq = 1;; ++seq) {
    int no = 0, zero = 0, got = 0;
    if (!int_field(&no) || !int_field(&zero) || !int_field(&got)) return false;
    if (no != r->rule_no || zero != 0) return fail(Fail::number);
    if (got == 0) break;
    if (got != seq) return fail(Fail::number);
    char *pname = nullptr;
    tbs_oid_t vob{}, ver{};
    if (!counted(&pname, false) || !oid(&vob) || !oid(&ver)) return false;
    cfs_build_config_obj(r, pname != nullptr ? pname : "", &vob, &ver);
  }
  // Runs after the last object has been added, and also when the list is empty.
  cfs_build_config_ht(r);
  return true;
}

// Reads the fields strictly in file order, since nothing in the file names them, and builds only
// after the last one is in. Moving a read shifts the meaning of all that follow.
cfs_rule_t *Reader::element(const char *pattern) {
  // Format 12: eight numbers; 10 and 11 lack -sfm; 9 lacks -sfm and the time text.
  int is_file = 0, is_dir = 0, has_eltype = 0, has_time_text = 0, nco = 0, own_mkb = 0, sfm = 0;
  long long time = 0;
  if (!flag(&is_file) || !flag(&is_dir) || !flag(&has_eltype) || !flag(&has_time_text) ||
      !num(&time) || !flag(&nco) || !flag(&own_mkb))
    return nullptr;
  // Older formats have no such number, so sfm keeps its 0 and the option is not added.
  if (format_ >= 12 && !flag(&sfm)) return nullptr;
  char *eltype = nullptr, *branch = nullptr, *time_text = nullptr;
  if (!counted(&eltype, false) || !counted(&branch, false)) return nullptr;
  // From format 10 on this field is present even when has_time_text is clear; its text then goes
  // into no option.
  if (format_ >= 10 && !counted(&time_text, false)) return nullptr;
  int sel_kind = 0;
  if (!int_field(&sel_kind)) return nullptr;
  // Selector kind 2 of format 9 becomes a version selector with a time option. Setting
  // has_time_text makes the read after the switch fetch the time text, which in this format
  // follows the selector's own text.
  if (format_ == 9 && sel_kind == 2) {
    sel_kind = CFS_SEL_VERSION;
    has_time_text = 1;
  }
  char *value = nullptr;
  switch (sel_kind) {
    case CFS_SEL_VERSION:
    case CFS_SEL_CONFIG:
      if (!counted(&value, true)) return nullptr;
      break;
    case CFS_SEL_CHECKEDOUT:
      if (!counted(&value, false)) return nullptr;
      if (value != nullptr) {  // CHECKEDOUT carries no text
        fail(Fail::kind);
        return nullptr;
      }
      // The field must still be there as "0:". counted() gives nullptr for it, so the selector
      // gets an empty string instead.
      value = cfs_build_string(1, "", 0);
      break;
    // These two have no text field in the file, so nothing is read for them.
    case CFS_SEL_NONE:
    case CFS_SEL_ERROR: break;
    default: fail(Fail::kind); return nullptr;
  }
  if (format_ == 9 && has_time_text && !counted(&time_text, false)) return nullptr;

  list_hdr_t *kinds = nullptr;
  if (is_file) kinds = cfs_build_add_to_list(0, kinds, cfs_build_opt0(CFS_KIND_FILE));
  if (is_dir) kinds = cfs_build_add_to_list(0, kinds, cfs_build_opt0(CFS_KIND_DIRECTORY));
  if (has_eltype)
    kinds = cfs_build_add_to_list(
        0, kinds, cfs_build_opt1(CFS_KIND_ELTYPE, eltype != nullptr ? eltype : cfs_build_string(1, "", 0)));
  list_hdr_t *opts = nullptr;
  if (nco) opts = cfs_build_add_to_list(0, opts, cfs_build_elem_opt0(CFS_EOPT_NOCHECKOUT));
  if (sfm) opts = cfs_build_add_to_list(0, opts, cfs_build_elem_opt0(CFS_EOPT_SFM));
  // There is no flag for this option: a nonempty branch text alone adds it.
  if (branch != nullptr)
    opts = cfs_build_add_to_list(0, opts, cfs_build_elem_opt1(CFS_EOPT_MKBRANCH, branch));
  if (has_time_text)
    opts = cfs_build_add_to_list(
        0, opts,
        cfs_build_elem_opt1(CFS_EOPT_TIME, time_text != nullptr ? time_text : cfs_build_string(1, "", 0)));
  cfs_sel_t *sel = sel_kind == CFS_SEL_NONE || sel_kind == CFS_SEL_ERROR
                       ? cfs_build_sel0(sel_kind)
                       : cfs_build_sel1(sel_kind, value);
  cfs_rule_t *r = cfs_build_elem_rule(const_cast<char *>(pattern), sel, kinds, opts);
  // Assigned after the build, so the number from the file is the one that stands.
  r->time = time;
  r->own_mkbranch = own_mkb != 0 ? 1 : 0;
  return r;
}

// Each kind of rule starts with pattern, id and offset, which must be read to reach the fields
// behind them; the values are stored for element rules alone. An empty pattern fails for an
// element rule and is accepted for the others.
cfs_rule_t *Reader::rule(int rule_no, int kind) {
  char *pattern = nullptr;
  tbs_oid_t vob{};
  int offset = 0;
  if (!counted(&pattern, kind == CFS_RULE_ELEMENT) || !oid(&vob) || !int_field(&offset))
    return nullptr;
  cfs_rule_t *r = nullptr;
  switch (kind) {
    case CFS_RULE_ELEMENT: r = element(pattern); break;
    case CFS_RULE_TIME: {
      char *text = nullptr;
      long long t = 0;
      if (!counted(&text, false) || !num(&t)) return nullptr;
      r = cfs_build_time_rule(text);
      r->time = t;
      break;
    }
    case CFS_RULE_END_TIME: {
      char *text = nullptr;
      if (!counted(&text, false)) return nullptr;
      r = cfs_build_end_time_rule(text);
      break;
    }
    case CFS_RULE_MKBRANCH: {
      char *name = nullptr;
      int override = 0;
      if (!counted(&name, false) || !flag(&override)) return nullptr;
      r = cfs_build_mkbranch_rule(name, override);
      break;
    }
    case CFS_RULE_END_MKBRANCH: {
      char *name = nullptr;
      if (!counted(&name, false)) return nullptr;
      r = cfs_build_end_mkbranch_rule(name);
      break;
    }
    case CFS_RULE_SCOPE: {
      int nocopy = 0;
      if (!flag(&nocopy)) return nullptr;
      list_hdr_t *paths = nullptr;
      // An empty text ends the list, so "1:a3:b/c0:" gives the paths a and b/c. A file that stops
      // before the end mark fails in counted(), which also ends the loop.
      for (;;) {
        char *p = nullptr;
        if (!counted(&p, false)) return nullptr;
        if (p == nullptr) break;  // the end mark "0:"
        paths = cfs_build_add_to_list(1, paths, p);
      }
      r = cfs_build_scope_rule(paths, nocopy);
      break;
    }
    case CFS_RULE_IDENTITY: {
      char *k = nullptr, *id = nullptr, *v = nullptr;
      long long version = 0;
      if (!counted(&k, false) || !counted(&id, false) || !counted(&v, false) || !num(&version))
        return nullptr;
      r = cfs_build_identity_rule(k, id, v);
      r->id_version = static_cast<long>(version);
      break;
    }
    case CFS_RULE_SFM: r = cfs_build_sfm_rule(); break;
    case CFS_RULE_END_SFM: r = cfs_build_end_sfm_rule(); break;
    default: fail(Fail::kind); return nullptr;
  }
  if (r == nullptr) return nullptr;
  // Must come before config_objs(), which checks its records against this number.
  r->rule_no = rule_no;
  if (kind == CFS_RULE_ELEMENT) {
    if (offset < 0 || static_cast<size_t>(offset) > std::strlen(r->pattern)) {
      fail(Fail::read);
      return nullptr;
    }
    r->vob_oid = vob;
    r->rel_offset = offset;
    // Points into r->pattern and is no string of its own, so it lasts as long as the pattern does.
    r->rel_pattern = r->pattern + offset;
    if (r->sel_kind == CFS_SEL_CONFIG && !config_objs(r)) return nullptr;
  }
  return r;
}

void Reader::report() {
  const auto *cm_table = _cfs_cm_msg_table_adr();
  switch (fail_) {
    case Fail::limit:
      imsg_print(IMSG_KIND_ERROR, cm_table, CFS_MSG_STRING_TOO_LONG, long_text_.c_str(),
                 cm::kTextLimitShown);
      imsg_print(IMSG_KIND_ERROR, cm_table, CFS_MSG_LOAD_TROUBLE);
      return;
    case Fail::read: {
      imsg_print(IMSG_KIND_ERROR, cm_table, CFS_MSG_LOAD_TROUBLE);
      // EIO stands for a scan that ran out of text, EINVAL for a field that is present but cannot
      // be read.
      imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), cm::kCmsgReadFile, path_,
                 imsg_strerror(at_end() ? EIO : EINVAL));
      if (imsg_trace_wanted(cm::kSubsystem, 1))
        imsg_print(IMSG_KIND_ERROR, cm_table, CFS_MSG_ERROR_AT_BYTE, static_cast<int>(pos_));
      return;
    }
    case Fail::number:
    case Fail::format: imsg_print(IMSG_KIND_ERROR, cm_table, CFS_MSG_LOAD_TROUBLE); return;
    case Fail::kind:
    // Reached when a rule came back as nullptr with no reason recorded by a read step.
    case Fail::none:
      cm::log_unexpected(kCfsLoadModule, __LINE__);
      return;
  }
}

cfs_t *Reader::load() {
  long long format = 0;
  if (!num(&format)) {
    report();
    return nullptr;
  }
  // A readable format outside 9 to 12 gets its own message here and does not pass through
  // report(): 13 is newer, 8 is older.
  if (format > cm::kCompiledFormat || format < kOldestFormat) {
    imsg_print(IMSG_KIND_ERROR, _cfs_cm_msg_table_adr(),
               format > cm::kCompiledFormat ? CFS_MSG_FORMAT_NEWER : CFS_MSG_FORMAT_OLDER,
               static_cast<int>(format), cm::kCompiledFormat);
    return nullptr;
  }
  format_ = static_cast<int>(format);
  std::string uuid_text;
  tbs_uuid_t uuid{};
  int count = 0;
  if (!word(&uuid_text, kUuidTextMax) || !int_field(&count) || count < 0) {
    fail(Fail::read);
    report();
    return nullptr;
  }
  if (tbs_str_to_uuid(uuid_text.c_str(), &uuid) != 0) {
    fail(Fail::format);
    report();
    return nullptr;
  }
  // Every rule takes at least ten bytes: a count beyond that is no file of ours.
  if (static_cast<size_t>(count) > text_.size() / 10 + 1) {
    // In a text of 1000 bytes the bound is 101, so a count of 102 stops here, before
    // cfs_build_rules() is asked for that many.
    fail(Fail::read);
    report();
    return nullptr;
  }
  cfs_t *cfs = cfs_build_cfs(&uuid);
  cfs_build_rules(cfs, count);
  // Rules are numbered from 1 and must stand in the file in that order; the number is also the
  // index into cfs->rules. A failure on the way drops the half-built spec, whose area the caller
  // deletes.
  for (int i = 1; i <= count; ++i) {
    int no = 0, kind = 0;
    if (!int_field(&no) || !int_field(&kind)) {
      report();
      return nullptr;
    }
    if (no != i) {
      fail(Fail::number);
      report();
      return nullptr;
    }
    cfs_rule_t *r = rule(i, kind);
    if (r == nullptr) {
      report();
      return nullptr;
    }
    cfs->rules[i] = r;
  }
  return cfs;
}

// The whole file, or false with errno.
bool slurp(FILE *f, std::string *out) {
  char buf[65536];
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    out->append(buf, n);
    // A short read means end of file or an error, and ferror() tells which. A file of exactly
    // 65536 bytes needs a second read that returns 0.
    if (n < sizeof buf) return std::ferror(f) == 0;
  }
}

}  // namespace

// Returns 0 with the spec in *cfs_out, or TBS_ST_ERROR after messages or a log entry, with
// *cfs_out null if cfs_out itself was given.
extern "C" tbs_status_t cfs_load_compiled(const char *path, cfs_t **cfs_out) {
  cm::trace_called("cfs_load_compiled");
  if (cfs_out == nullptr) {
    cm::log_unexpected(kCfsLoadModule, __LINE__);
    return TBS_ST_ERROR;
  }
  *cfs_out = nullptr;
  const auto *cm_table = _cfs_cm_msg_table_adr();
  const auto *common = _tbs_cmsg_tbs_msg_table_adr();
  // Cleared so that a value left by an earlier call is not reported as the cause. A null path
  // skips the open and comes out as ENOENT with an empty name.
  errno = 0;
  FILE *f = path != nullptr ? unix_nt_fopen(path, "r") : nullptr;
  if (f == nullptr) {
    const int e = errno != 0 ? errno : ENOENT;
    imsg_print(IMSG_KIND_ERROR, cm_table, CFS_MSG_LOAD_TROUBLE);
    imsg_print(IMSG_KIND_ERROR, common, cm::kCmsgOpenFile, path != nullptr ? path : "",
               imsg_strerror(e));
    return TBS_ST_ERROR;
  }
  std::string text;
  errno = 0;
  if (!slurp(f, &text)) {
    const int e = errno != 0 ? errno : EIO;
    std::fclose(f);
    imsg_print(IMSG_KIND_ERROR, cm_table, CFS_MSG_LOAD_TROUBLE);
    imsg_print(IMSG_KIND_ERROR, common, cm::kCmsgReadFile, path, imsg_strerror(e));
    return TBS_ST_ERROR;
  }

  stg_area_t area = stg_create_area(1024);
  stg_area_t scratch = stg_create_area(1024);
  if (area == nullptr || scratch == nullptr) {
    // Either area may have been created without the other, so each is tested by itself.
    if (area != nullptr) stg_delete_area(&area);
    if (scratch != nullptr) stg_delete_area(&scratch);
    std::fclose(f);
    cm::log_unexpected(kCfsLoadModule, __LINE__);
    return TBS_ST_ERROR;
  }
  stg_set_growth(area, 2.0);
  stg_set_growth(scratch, 2.0);
  // The reader may run inside another build (a fuzz target, a test): its areas come back.
  const stg_area_t outer_area = cm::build_area(), outer_scratch = cm::scratch_area();
  cfs_parse_ctx_t *outer_ctx = cfs_set_parse_context(nullptr);
  cfs_build_init(area, scratch);
  Reader reader(path, std::move(text));
  cfs_t *cfs = reader.load();
  // Puts the outer state back whether or not load() succeeded, and before the scratch area goes,
  // so the builders are not left set to a deleted area.
  cfs_build_init(outer_area, outer_scratch);
  cfs_set_parse_context(outer_ctx);
  stg_delete_area(&scratch);

  errno = 0;
  if (std::fclose(f) != 0) {
    const int e = errno != 0 ? errno : EIO;
    imsg_print(IMSG_KIND_ERROR, cm_table, CFS_MSG_LOAD_TROUBLE);
    imsg_print(IMSG_KIND_ERROR, common, cm::kCmsgCloseFile, path, imsg_strerror(e));
    // A spec that was read completely is still given up when the close fails. With no spec, the
    // area is deleted directly.
    if (cfs != nullptr) cfs_free(&cfs);
    else stg_delete_area(&area);
    return TBS_ST_ERROR;
  }
  if (cfs == nullptr) {
    stg_delete_area(&area);
    return TBS_ST_ERROR;
  }
  *cfs_out = cfs;
  return 0;
}
