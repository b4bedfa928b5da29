// The compiled config spec's constructors, its parse entry, and the library's version stamp.
// The constructors allocate from two module-level build areas: the config spec's own area and a
// scratch area for the short-lived kind, option and selector records of one build.
#include <cstring>

#include "cfs_msgs.h"
#include "cfs_priv.h"
#include "cm/cfs_gram.h"
#include "cm/mf_io.h"
#include "ks/pfm.h"
#include "tbs/tbs_product.h"

namespace {

// Parses a config spec file into a cfs_t and supplies the constructors that make its rules,
// options, lists and strings. cfs_parse creates the two areas, runs the parser, numbers the rules
// it collected, has the semantic pass check them and then drops the scratch area. The constructors
// allocate from whichever areas cfs_build_init installed last, so that call comes first and only
// one build can be under way at a time. Rules keep pointers to their texts and lists, not copies,
// so these must live as long as the cfs_t.
constexpr const char kCfsBuildModule[] = "cfs_build";

// These three variables are shared by the constructors below; cfs_parse sets them when it starts
// and clears them again when it ends.
stg_area_t g_area = nullptr;     // the config spec being built
stg_area_t g_scratch = nullptr;  // its short-lived records
cfs_parse_ctx_t *g_ctx = nullptr;

// Zeroed storage of a build area; exhaustion of an area ends the process (the storage layer's
// callers never see NULL from the constructors).
void *take(stg_area_t area, size_t n, int line) {
  void *p = stg_alloc(area, n);
  if (p == nullptr) {
    // The line comes from the constructor that asked, so the log points at the record that found
    // no room and not at this helper.
    cm::log_unexpected(kCfsBuildModule, line);
    pfm_panic(__FILE__, line);
  }
  // Callers count on the zeros: rule flags start clear, unset pointers are null and hash buckets
  // start empty.
  std::memset(p, 0, n);
  return p;
}

// Copies n bytes and adds the terminator itself, so the text need not end at n; cfs_build_string
// relies on this to leave out a closing quote.
char *copy_text(stg_area_t area, const char *text, size_t n, int line) {
  auto *s = static_cast<char *>(take(area, n + 1, line));
  std::memcpy(s, text, n);
  s[n] = '\0';
  return s;
}

cfs_rule_t *new_rule(int kind, int line) {
  auto *r = static_cast<cfs_rule_t *>(take(g_area, sizeof(cfs_rule_t), line));
  r->kind = kind;
  // A rule starts tied to no VOB; the evaluation tells tied patterns from free ones by comparing
  // this field with TBS_OID_NULL.
  r->vob_oid = TBS_OID_NULL;
  return r;
}

// Selectors, element kinds and options share this record, which lasts only until the scratch area
// goes. The text is kept by pointer and cfs_build_elem_rule hands that pointer on to the rule, so
// a text meant for a rule must come from the config spec's own area.
cfs_opt_t *new_opt(long code, char *text, int line) {
  auto *o = static_cast<cfs_opt_t *>(take(g_scratch, sizeof(cfs_opt_t), line));
  o->code = code;
  o->text = text;
  return o;
}

// The text with its backslashes turned into slashes up to `end` bytes; the text itself when it
// holds none there.
char *slashed(char *text, size_t end) {
  // `end` must not exceed the length of the text, because memchr and the loop below look at that
  // many bytes.
  if (text == nullptr || std::memchr(text, '\\', end) == nullptr) return text;
  // The whole text is copied, including what follows `end`, and the caller's text stays as it was.
  char *copy = copy_text(g_area, text, std::strlen(text), __LINE__);
  for (size_t i = 0; i < end; ++i)
    if (copy[i] == '\\') copy[i] = '/';
  return copy;
}

// A second -mkbranch or -time of one rule: during a parse the message at the last token read
// and one error more; outside a parse nothing.
void duplicate_option(int index) {
  if (g_ctx == nullptr) return;
  imsg_print(IMSG_KIND_ERROR, _cfs_cm_msg_table_adr(), index, g_ctx->line,
             g_ctx->file != nullptr ? g_ctx->file : "");
  // The raised count makes cfs_parse reject the spec even when the grammar itself accepted the
  // line.
  ++g_ctx->error_count;
}

// Picks a bucket count that keeps the average chain at two objects or fewer up to 253 objects: 5
// objects share 3 buckets, 21 share 11 and 253 share 127. From 254 on there are 511 buckets
// whatever the count, so chains grow with it.
uint32_t table_size_for(int count) {
  if (count <= 5) return 3;
  if (count <= 21) return 11;
  if (count <= 253) return 127;
  return 511;
}

}  // namespace

void cm::log_unexpected(const char *module, int line) {
  tbs_log_int_error("cm", _tbs_cmsg_tbs_msg_table_adr(), kCmsgUnexpectedError, module, line,
                    nullptr);
}

void cm::trace_called(const char *routine) {
  if (imsg_trace_wanted(kSubsystem, 3))
    imsg_print_shared(IMSG_KIND_TRACE, kSubsystem, "%s called\n", -1, routine);
}

stg_area_t cm::build_area() { return g_area; }
stg_area_t cm::scratch_area() { return g_scratch; }

extern "C" {

cfs_parse_ctx_t *cfs_parse_context(void) { return g_ctx; }

// Returns the former context, which lets a caller put it back afterwards.
cfs_parse_ctx_t *cfs_set_parse_context(cfs_parse_ctx_t *ctx) {
  cfs_parse_ctx_t *previous = g_ctx;
  g_ctx = ctx;
  return previous;
}

// Stores the handles only; it neither creates an area nor deletes the ones it replaces, which stay
// the caller's to release.
void cfs_build_init(stg_area_t area, stg_area_t scratch_area) {
  g_area = area;
  g_scratch = scratch_area;
}

cfs_t *cfs_build_cfs(const tbs_uuid_t *view_uuid) {
  auto *cfs = static_cast<cfs_t *>(take(g_area, sizeof(cfs_t), __LINE__));
  // cfs_free deletes the area through this handle, and the evaluation compiles patterns into the
  // same area.
  cfs->area = g_area;
  if (view_uuid != nullptr) cfs->view_uuid = *view_uuid;
  return cfs;
}

// Numbers the rules from 1 so that rules[n] is rule n. Slot 0 stays null, hence the extra slot: 3
// rules take 4 slots. The loop ends with the list or with count, whichever comes first, so slots
// beyond a short list stay null and readers have to test for that.
void cfs_build_rules(cfs_t *cfs, int count) {
  if (count < 0) count = 0;
  cfs->rules = static_cast<cfs_rule_t **>(
      take(g_area, sizeof(cfs_rule_t *) * (static_cast<size_t>(count) + 1), __LINE__));
  cfs->rule_count = count;
  if (cfs->rule_list == nullptr) return;
  int number = 0;
  void *value = nullptr;
  for (list_elem_t *e = list_next(cfs->rule_list, nullptr, &value); e != nullptr && number < count;
       e = list_next(cfs->rule_list, e, &value)) {
    auto *rule = static_cast<cfs_rule_t *>(value);
    rule->rule_no = ++number;
    cfs->rules[number] = rule;
  }
}

cfs_rule_t *cfs_build_time_rule(char *text) {
  cfs_rule_t *r = new_rule(CFS_RULE_TIME, __LINE__);
  r->time_text = text;
  return r;
}

cfs_rule_t *cfs_build_end_time_rule(char *text) {
  cfs_rule_t *r = new_rule(CFS_RULE_END_TIME, __LINE__);
  r->time_text = text;
  return r;
}

cfs_rule_t *cfs_build_mkbranch_rule(char *name, int override) {
  cfs_rule_t *r = new_rule(CFS_RULE_MKBRANCH, __LINE__);
  r->branch = name;
  r->override = override != 0 ? 1 : 0;
  return r;
}

cfs_rule_t *cfs_build_end_mkbranch_rule(char *name) {
  cfs_rule_t *r = new_rule(CFS_RULE_END_MKBRANCH, __LINE__);
  r->branch = name;
  return r;
}

cfs_rule_t *cfs_build_scope_rule(list_hdr_t *paths, int nocopy) {
  cfs_rule_t *r = new_rule(CFS_RULE_SCOPE, __LINE__);
  r->paths = paths;
  r->nocopy = nocopy != 0 ? 1 : 0;
  return r;
}

cfs_rule_t *cfs_build_identity_rule(char *kind, char *id, char *version_text) {
  cfs_rule_t *r = new_rule(CFS_RULE_IDENTITY, __LINE__);
  r->id_kind = kind;
  r->id_text = id;
  r->id_version_text = version_text;
  return r;
}

cfs_rule_t *cfs_build_sfm_rule(void) { return new_rule(CFS_RULE_SFM, __LINE__); }

cfs_rule_t *cfs_build_end_sfm_rule(void) { return new_rule(CFS_RULE_END_SFM, __LINE__); }

// Unpacks the scratch records of one element line into flags and pointers of a single rule, so the
// records may go once this returns. A null argument means that part was not given; without a
// selector sel_kind stays 0.
cfs_rule_t *cfs_build_elem_rule(char *pattern, cfs_sel_t *selector, list_hdr_t *kinds,
                                list_hdr_t *options) {
  cfs_rule_t *r = new_rule(CFS_RULE_ELEMENT, __LINE__);
  r->pattern = pattern != nullptr ? slashed(pattern, std::strlen(pattern)) : nullptr;
  if (selector != nullptr) {
    r->sel_kind = static_cast<int>(selector->code);
    r->sel_value = selector->text;
    if (selector->code == CFS_SEL_VERSION && selector->text != nullptr) {
      // Only the part before a brace has its separators changed, so a backslash inside the braces
      // survives: \main\1{a\b} becomes /main/1{a\b}.
      const char *brace = std::strchr(selector->text, '{');
      const size_t end = brace != nullptr ? static_cast<size_t>(brace - selector->text)
                                          : std::strlen(selector->text);
      r->sel_value = slashed(selector->text, end);
    }
  }

  void *value = nullptr;
  if (kinds != nullptr) {
    for (list_elem_t *e = list_next(kinds, nullptr, &value); e != nullptr;
         e = list_next(kinds, e, &value)) {
      const auto *o = static_cast<const cfs_opt_t *>(value);
      switch (o->code) {
        case CFS_KIND_FILE: r->is_file = 1; break;
        case CFS_KIND_DIRECTORY: r->is_directory = 1; break;
        case CFS_KIND_ELTYPE:
          r->has_eltype = 1;
          r->eltype = o->text;
          break;
        default:
          // An unknown code is logged and skipped, and the rule is still built from the rest.
          cm::log_unexpected(kCfsBuildModule, __LINE__);
          break;
      }
    }
  }
  if (options != nullptr) {
    for (list_elem_t *e = list_next(options, nullptr, &value); e != nullptr;
         e = list_next(options, e, &value)) {
      const auto *o = static_cast<const cfs_opt_t *>(value);
      switch (o->code) {
        case CFS_EOPT_MKBRANCH:
          // own_mkbranch is the mark that the option was seen, and it also tells a rule's own
          // branch from an inherited one later. The first branch is kept when the option is
          // repeated.
          if (r->own_mkbranch) {
            duplicate_option(CFS_MSG_MULTIPLE_MKBRANCH);
          } else {
            r->own_mkbranch = 1;
            r->branch = o->text;
          }
          break;
        case CFS_EOPT_NOCHECKOUT: r->nocheckout = 1; break;
        case CFS_EOPT_TIME:
          // Here the text itself marks the option as seen; a second -time is reported and the
          // first one stays.
          if (r->time_text != nullptr) {
            duplicate_option(CFS_MSG_MULTIPLE_TIME);
          } else {
            r->time_text = o->text;
          }
          break;
        case CFS_EOPT_SELECT:
          r->has_select = 1;
          r->select = o->text;
          break;
        case CFS_EOPT_CI: r->ci = 1; break;
        case CFS_EOPT_SFM: r->sfm = 1; break;
        default:
          cm::log_unexpected(kCfsBuildModule, __LINE__);
          break;
      }
    }
  }
  return r;
}

cfs_sel_t *cfs_build_sel0(long kind) { return new_opt(kind, nullptr, __LINE__); }
cfs_sel_t *cfs_build_sel1(long kind, char *text) { return new_opt(kind, text, __LINE__); }
cfs_opt_t *cfs_build_opt0(long code) { return new_opt(code, nullptr, __LINE__); }
cfs_opt_t *cfs_build_opt1(long code, char *text) { return new_opt(code, text, __LINE__); }
cfs_opt_t *cfs_build_elem_opt0(long code) { return new_opt(code, nullptr, __LINE__); }
cfs_opt_t *cfs_build_elem_opt1(long code, char *text) { return new_opt(code, text, __LINE__); }

// Stripping drops the first and last character without looking at them, so the caller must know
// that the text is quoted: "abc" with its quotes has 5 characters and leaves abc. A text shorter
// than 2 characters becomes empty, as does a null one.
char *cfs_build_string(int in_cfs_area, const char *text, int strip_quotes) {
  stg_area_t area = in_cfs_area ? g_area : g_scratch;
  if (text == nullptr) text = "";
  size_t n = std::strlen(text);
  if (strip_quotes) {
    if (n >= 2) {
      ++text;
      n -= 2;
    } else {
      n = 0;
    }
  }
  return copy_text(area, text, n, __LINE__);
}

// The header is created with the first item, so callers must go on with the returned list. A null
// item adds nothing and creates nothing, which means the result can still be null.
list_hdr_t *cfs_build_add_to_list(int in_cfs_area, list_hdr_t *list, void *item) {
  if (item == nullptr) return list;
  if (list == nullptr) list = list_create(in_cfs_area ? g_area : g_scratch, 0);
  list_append(list, item);
  return list;
}

// Rotates the hash left by 5 bits and adds the next byte. For "ab" that is 97, then 97 * 32 + 98 =
// 3202, which falls into bucket 1 of 11. A size of 0 returns the hash unreduced.
uint32_t cfs_build_string_hash(const char *text, uint32_t size) {
  uint32_t hash = 0;
  for (const auto *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p)
    hash = ((hash << 5) | (hash >> 27)) + *p;
  return size != 0 ? hash % size : hash;
}

// Puts the object at the front of the rule's list. Calls for a rule must come before
// cfs_build_config_ht, which empties that list and gives config_count another meaning.
void cfs_build_config_obj(cfs_rule_t *rule, const char *pname, const tbs_oid_t *vob_oid,
                          const tbs_oid_t *version_oid) {
  auto *obj = static_cast<cfs_config_obj_t *>(take(g_area, sizeof(cfs_config_obj_t), __LINE__));
  obj->pname = copy_text(g_area, pname, std::strlen(pname), __LINE__);
  obj->vob_oid = vob_oid != nullptr ? *vob_oid : TBS_OID_NULL;
  obj->ver_oid = version_oid != nullptr ? *version_oid : TBS_OID_NULL;
  obj->next = rule->config_objs;
  rule->config_objs = obj;
  ++rule->config_count;
}

void cfs_build_config_ht(cfs_rule_t *rule) {
  const uint32_t size = table_size_for(rule->config_count);
  auto **buckets =
      static_cast<cfs_config_obj_t **>(take(g_area, sizeof(cfs_config_obj_t *) * size, __LINE__));
  cfs_config_obj_t *obj = rule->config_objs;
  while (obj != nullptr) {
    // Saved first, because linking the object into its bucket overwrites its next pointer.
    cfs_config_obj_t *next = obj->next;
    const uint32_t b = cfs_build_string_hash(obj->pname, size);
    obj->next = buckets[b];
    buckets[b] = obj;
    obj = next;
  }
  rule->config_objs = nullptr;
  rule->config_ht = buckets;
  // From here on config_count holds the number of buckets instead of objects, so 6 objects leave
  // 11 here. Lookups pass it to the hash as the size, and it must equal the size used above or
  // names are sought in the wrong bucket.
  rule->config_count = static_cast<int>(size);
}

// On success the caller owns *cfs_out and releases it with cfs_free; on failure *cfs_out is null
// and both areas are already gone.
tbs_status_t cfs_parse(const char *path, const tbs_uuid_t *view_uuid, cfs_t **cfs_out) {
  cm::trace_called("cfs_parse");
  *cfs_out = nullptr;
  stg_area_t area = stg_create_area(1024);
  stg_area_t scratch = stg_create_area(1024);
  if (area == nullptr || scratch == nullptr) {
    if (area != nullptr) stg_delete_area(&area);
    if (scratch != nullptr) stg_delete_area(&scratch);
    cm::log_unexpected(kCfsBuildModule, __LINE__);
    return TBS_ST_ERROR;
  }
  // Every chunk after the first twice the one before: an allocation that misses the newest
  // chunk looks through the older ones, which must stay few for a spec of thousands of rules.
  stg_set_growth(area, 2.0);
  stg_set_growth(scratch, 2.0);
  cfs_build_init(area, scratch);
  cfs_t *cfs = cfs_build_cfs(view_uuid);
  // Ends the build: the scratch area goes, and with a failure the config spec too.
  const auto finish = [&](bool keep) {
    cfs_set_parse_context(nullptr);
    stg_delete_area(&scratch);
    if (!keep) cfs_free(&cfs);
    cfs_build_init(nullptr, nullptr);
  };

  cfs_parse_ctx_t ctx{};
  ctx.file = path;
  cfs_set_parse_context(&ctx);
  list_hdr_t *files = list_create(scratch, 0);
  list_append(files, const_cast<char *>(path));
  const int st = mf_io_init(files, nullptr, nullptr, nullptr, 0, 0);
  if (st != 0) {
    finish(false);
    return st;
  }

  // A doubled option is counted without stopping the grammar, so a return of 0 alone does not mean
  // that the spec is good.
  const bool parsed = cfs_yyparse() == 0 && ctx.error_count == 0;
  // No token is being read any more, so from here duplicate_option stays silent and
  // cfs_parse_context gives null during the semantic pass.
  cfs_set_parse_context(nullptr);
  bool checked = false;
  if (parsed) {
    cfs->rule_list = ctx.rule_list;
    cfs_build_rules(cfs, static_cast<int>(list_length(ctx.rule_list)));
    checked = cfs_sem_process(cfs) == 0;
  }
  if (!parsed) {
    imsg_print(IMSG_KIND_ERROR, _cfs_cm_msg_table_adr(), CFS_MSG_PARSE_FAILED, path);
  } else if (!checked) {
    imsg_print(IMSG_KIND_ERROR, _cfs_cm_msg_table_adr(), CFS_MSG_SEM_FAILED);
  }
  // The list of files lies in the scratch area, so the reader is shut down before finish deletes
  // that area.
  mf_io_term();
  finish(parsed && checked);
  if (!(parsed && checked)) return TBS_ST_CONFIG_SPEC_ERROR;
  *cfs_out = cfs;
  return 0;
}

tbs_status_t cfs_free(cfs_t **cfs) {
  if (cfs != nullptr && *cfs != nullptr && (*cfs)->area != nullptr) {
    // The handle is copied out first because the cfs_t lies in the storage being deleted. The
    // caller's pointer is not reset and must not be used afterwards.
    stg_area_t area = (*cfs)->area;
    stg_delete_area(&area);
  }
  return 0;
}

tbs_status_t cfs_cursor_close(cfs_cursor_t *cursor) {
  // A cursor is just the number of the last rule visited, so closing it puts it back before rule 1
  // and releases nothing.
  if (cursor != nullptr) *cursor = 0;
  return 0;
}

void buildrec_print_verid(void) {
  // The argument 33 is the field width: the name is left-aligned and padded to 33 columns.
  imsg_print(IMSG_KIND_OK, "%-*s %s (%s)\n", -1, 33, "buildrec", "8.0.1.15",
             "Thu Aug 10 14:24:36 2017");
}

}  // extern "C"
