// A compiled config spec shown again as text: one rule as a line of the config spec language,
// and the whole config spec rule by rule with what the semantic pass filled in.  The words come
// from the config spec message table.  Rule texts are put together in a growing buffer, so that
// only the copy into a caller's buffer can fail.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfs_msgs.h"
#include "cfs_priv.h"
#include "ks/date.h"
#include "ks/strutl.h"
#include "tbs/tbs_product.h"

namespace {

// Turns compiled rules back into config spec text and prints them with their computed fields.
// rule_text is the shared core: cfs_format_rule copies its result into a caller's buffer, while
// dump_rule prints it under the rule's number and adds the pattern, time, branch and load details.
// It joins words from the message table with single blanks and skips empty ones. The config spec
// is only read here, and rules are addressed by numbers from 1 to rule_count.
constexpr const char kCfsDumpModule[] = "cfs_dump";

tbs_status_t unexpected(int line) {
  cm::log_unexpected(kCfsDumpModule, line);
  return TBS_ST_ERROR;
}

// Message `index` of the config spec table with its arguments.
template <typename... Args>
std::string word(int index, Args... args) {
  char *p = nullptr;
  // The formatter allocates the text it leaves in p, so p is freed here whatever the outcome. A
  // failure gives an empty string, which add then drops without leaving a stray blank.
  const int n = imsg_dynamic_len_snprintf(&p, 256, 1 << 24, _cfs_cm_msg_table_adr(), index, args...);
  std::string s;
  if (n >= 0 && p != nullptr) s.assign(p, static_cast<size_t>(n));
  std::free(p);
  return s;
}

// Appends a word after one blank (none before the first).
void add(std::string *out, const std::string &w) {
  if (w.empty()) return;
  if (!out->empty()) *out += ' ';
  *out += w;
}
void add(std::string *out, const char *w) {
  if (w != nullptr && *w != '\0') add(out, std::string(w));
}

// Keeps the low 32 bits of a 64-bit time, to suit messages that take an int: 4294967297 comes out
// as 1.
int low32(int64_t t) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(t))); }

// A version selector has no keyword, so its text is the value alone; the others put their word
// before the value, if there is one. Kind 0 is what cfs_build_elem_rule leaves when it got no
// selector, and it gets a word of its own, as does an unknown kind, so a damaged rule can still be
// shown.
std::string selector_text(const cfs_rule_t *r) {
  std::string w;
  switch (r->sel_kind) {
    case CFS_SEL_VERSION: break;
    case CFS_SEL_CHECKEDOUT: w = word(CFS_MSG_CHECKEDOUT); break;
    case CFS_SEL_CONFIG: w = word(CFS_MSG_CONFIG); break;
    case CFS_SEL_NONE: w = word(CFS_MSG_NONE); break;
    case CFS_SEL_ERROR: w = word(CFS_MSG_ERROR); break;
    case 0: w = word(CFS_MSG_NULL_SELECTOR_KIND); break;
    default: w = word(CFS_MSG_UNKNOWN_SELECTOR, static_cast<long>(r->sel_kind)); break;
  }
  if (r->sel_value != nullptr && r->sel_value[0] != '\0') {
    if (!w.empty()) w += ' ';
    w += r->sel_value;
  }
  return w;
}

// Tells options written on the rule from inherited ones. A branch is the rule's own when
// own_mkbranch is set; a time is its own when time_text is set, and a nonzero time without a text
// was inherited and has to be formatted from the number.
void element_options(const cfs_rule_t *r, std::string *out) {
  if (r->nocheckout) add(out, word(CFS_MSG_NOCHECKOUT));
  if (r->own_mkbranch && r->branch != nullptr)
    add(out, word(CFS_MSG_MKBRANCH_OPT, r->branch));
  else if (!r->own_mkbranch && r->branch != nullptr && r->branch[0] != '\0')
    add(out, word(CFS_MSG_INHERITED_MKBRANCH, r->branch));
  if (r->ci) add(out, word(CFS_MSG_CI));
  if (r->time_text != nullptr)
    add(out, word(CFS_MSG_TIME_OPT, r->time_text));
  else if (r->time != 0)
    add(out, word(CFS_MSG_INHERITED_TIME, date_fmt_token_date_time(r->time)));
  if (r->has_select) add(out, word(CFS_MSG_SELECT, r->select != nullptr ? r->select : ""));
}

// The rule's text; false for kinds that have none.
bool rule_text(const cfs_rule_t *r, bool selector_only, std::string *out) {
  out->clear();
  // selector_only matters for element rules alone and leaves out the keyword, the element kinds
  // and the pattern; other kinds give their full text regardless.
  if (selector_only && r->kind == CFS_RULE_ELEMENT) {
    add(out, selector_text(r));
    element_options(r, out);
    return true;
  }
  switch (r->kind) {
    case CFS_RULE_ELEMENT:
      add(out, word(CFS_MSG_ELEMENT));
      if (r->is_file) add(out, word(CFS_MSG_FILE));
      if (r->is_directory) add(out, word(CFS_MSG_DIRECTORY));
      // A type restriction without a name is still shown, with an empty name, since has_eltype is
      // what the evaluation goes by.
      if (r->has_eltype) add(out, word(CFS_MSG_TYPE, r->eltype != nullptr ? r->eltype : ""));
      add(out, r->pattern);
      add(out, selector_text(r));
      element_options(r, out);
      return true;
    case CFS_RULE_TIME:
      add(out, word(CFS_MSG_TIME));
      add(out, r->time_text);
      return true;
    case CFS_RULE_END_TIME:
      add(out, word(CFS_MSG_END_TIME));
      add(out, r->time_text);
      return true;
    case CFS_RULE_MKBRANCH:
      add(out, word(CFS_MSG_MKBRANCH));
      add(out, r->branch);
      if (r->override) add(out, word(CFS_MSG_OVERRIDE));
      return true;
    case CFS_RULE_END_MKBRANCH:
      add(out, word(CFS_MSG_END_MKBRANCH));
      add(out, r->branch);
      return true;
    case CFS_RULE_SCOPE: {
      add(out, word(CFS_MSG_LOAD));
      if (r->nocopy) add(out, word(CFS_MSG_NOCOPY));
      void *value = nullptr;
      if (r->paths != nullptr)
        for (list_elem_t *e = list_next(r->paths, nullptr, &value); e != nullptr;
             e = list_next(r->paths, e, &value))
          add(out, static_cast<const char *>(value));
      return true;
    }
    case CFS_RULE_IDENTITY:
      add(out, word(CFS_MSG_IDENTITY));
      add(out, r->id_kind);
      add(out, r->id_text);
      add(out, r->id_version_text);
      return true;
    case CFS_RULE_SFM: add(out, word(CFS_MSG_SFM)); return true;
    case CFS_RULE_END_SFM: add(out, word(CFS_MSG_END_SFM)); return true;
    default: return false;
  }
}

// The text goes through "%s" as an argument, so a percent sign in a pattern or path is printed as
// it stands and not taken for a conversion.
void out(const std::string &text) { imsg_print(IMSG_KIND_OUT, "%s", -1, text.c_str()); }

// Prints the rule's text first and the computed fields after it. A null rule, or a kind rule_text
// does not know, is logged and prints nothing.
tbs_status_t dump_rule(const cfs_rule_t *r) {
  std::string text;
  if (r == nullptr || !rule_text(r, false, &text)) return unexpected(__LINE__);
  out(word(CFS_MSG_DUMP_RULE_NO, r->rule_no) + text + "\n");
  char oid[48];
  const bool elem = r->kind == CFS_RULE_ELEMENT;
  // This line is printed for every kind; rules other than element rules show an empty pattern and
  // offset 0 in it.
  out(word(CFS_MSG_DUMP_PATTERN, tbs_oid_to_str(&r->vob_oid, oid),
           elem && r->rel_pattern != nullptr ? r->rel_pattern : "", elem ? r->rel_offset : 0,
           elem && r->has_wildcards ? "wild" : ""));
  switch (r->kind) {
    case CFS_RULE_ELEMENT:
      // A time of 0 means that none applies and prints nothing; otherwise time_text decides
      // between the rule's own time and an inherited one.
      if (r->time != 0)
        out(word(r->time_text != nullptr ? CFS_MSG_DUMP_TIME : CFS_MSG_DUMP_INHERITED_TIME,
                 low32(r->time)));
      // Only an inherited branch needs a line here, because the rule's text above already shows
      // its own.
      if (!r->own_mkbranch && r->branch != nullptr && r->branch[0] != '\0')
        out(word(CFS_MSG_DUMP_INHERITED_MKBRANCH, r->branch));
      break;
    case CFS_RULE_TIME: out(word(CFS_MSG_DUMP_TIME, low32(r->time))); break;
    case CFS_RULE_SCOPE: {
      if (r->nocopy) out(word(CFS_MSG_DUMP_LOAD_NOCOPY));
      // The length is tested so that a load rule without paths does not print a bare heading.
      if (r->paths != nullptr && list_length(r->paths) > 0) {
        std::string line = word(CFS_MSG_DUMP_LOAD_LIST);
        void *value = nullptr;
        for (list_elem_t *e = list_next(r->paths, nullptr, &value); e != nullptr;
             e = list_next(r->paths, e, &value))
          line += word(CFS_MSG_DUMP_LOAD_PATH, static_cast<const char *>(value));
        out(line + "\n");
      }
      break;
    }
    case CFS_RULE_IDENTITY:
      out(word(CFS_MSG_DUMP_IDENTITY, r->id_kind != nullptr ? r->id_kind : "",
               r->id_text != nullptr ? r->id_text : "", static_cast<int>(r->id_version)));
      break;
    default: break;
  }
  return 0;
}

}  // namespace

extern "C" {

// rule_ref is either a rule number or one of the two special references, which stand for a word
// and need no rule. The unnamed int is ignored.
tbs_status_t cfs_format_rule(const cfs_t *cfs, int rule_ref, int, int selector_only, size_t size,
                             char *buf) {
  if (cfs == nullptr) return unexpected(__LINE__);
  if (rule_ref == CFS_RULE_REF_UNAVAILABLE || rule_ref == CFS_RULE_REF_CHECKEDOUT) {
    const std::string w = word(rule_ref == CFS_RULE_REF_UNAVAILABLE
                                   ? CFS_MSG_RULE_INFO_UNAVAILABLE
                                   : CFS_MSG_CHECKEDOUT);
    // A buffer that is missing or too small gives TBS_ST_ENAMETOOLONG without a log entry here,
    // whereas for a real rule below it is logged and gives TBS_ST_ERROR.
    if (buf == nullptr || strutl_cpy_buf(buf, w.c_str(), size) != 0) return TBS_ST_ENAMETOOLONG;
    return 0;
  }
  // Slot 0 of rules[] is never a rule, and a slot inside the range can still be null, so both are
  // checked before use.
  if (rule_ref < 1 || rule_ref > cfs->rule_count || cfs->rules[rule_ref] == nullptr)
    return unexpected(__LINE__);
  std::string text;
  if (!rule_text(cfs->rules[rule_ref], selector_only != 0, &text)) return unexpected(__LINE__);
  if (buf == nullptr || strutl_cpy_buf(buf, text.c_str(), size) != 0) {
    tbs_log_int_error("cm", _tbs_cmsg_tbs_msg_table_adr(), cm::kCmsgBufferTooSmall, kCfsDumpModule,
                      __LINE__, nullptr);
    return TBS_ST_ERROR;
  }
  return 0;
}

tbs_status_t cfs_dump_rule(const cfs_t *cfs, int rule_no) {
  if (cfs == nullptr || rule_no < 1 || rule_no > cfs->rule_count) return unexpected(__LINE__);
  // A null slot needs no test here, since dump_rule reports it.
  return dump_rule(cfs->rules[rule_no]);
}

tbs_status_t cfs_dump(const cfs_t *cfs) {
  if (cfs == nullptr) return unexpected(__LINE__);
  char uuid[48];
  // Only the low 32 bits of the area's address are shown, so on a 64-bit platform this is a label
  // and not a usable pointer.
  out(word(CFS_MSG_DUMP_AREA,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(cfs->area) & 0xffffffffu)));
  out(word(CFS_MSG_DUMP_VIEW, tbs_uuid_to_str(&cfs->view_uuid, uuid)));
  out(word(CFS_MSG_DUMP_NUM_RULES, cfs->rule_count));
  for (int n = 1; n <= cfs->rule_count; ++n) {
    out("\n");
    // The first rule that fails ends the dump with its status; what was printed before it stays
    // printed.
    if (const tbs_status_t st = dump_rule(cfs->rules[n]); st != 0) return st;
  }
  return 0;
}

}  // extern "C"
