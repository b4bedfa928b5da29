// Evaluation of a compiled config spec: iteration over its rules (and over its load rules
// alone), matching one element rule against an element and the version it then selects, the
// facts kept about a rule for frozen selections, and the identity rule.  The only state an
// evaluation adds to a config spec is each element rule's compiled pattern, made on first use.
#include <cstring>
#include <string>

#include "cfs_msgs.h"
#include "cfs_priv.h"
#include "ks/fileutl_name.h"
#include "ks/strutl.h"
#include "ks/wild.h"
#include "tbs/tbs_product.h"
#include "vob/api/vob_elem.h"
#include "vob/api/vob_obj.h"

namespace {

// Decides which version, if any, each rule of a config spec selects for an element. A caller walks
// the rules with a cursor and passes each number to an evaluation call; both of these end in eval,
// which checks the VOB and the name pattern and leaves the selector to apply. A rule that does not
// fit is no error: the status is 0 and the selection stays CFS_SELECT_NOTHING. Evaluation caches a
// match class and a compiled pattern in the rule, which is why it takes a cfs_t that is not const.
constexpr const char kCfsEvalModule[] = "cfs_eval";
// Serves both as the size of the buffer in compile and as the limit given to the pattern compiler,
// so the two cannot drift apart.
constexpr int kCfsEvalCompiledSize = 2048 + 8;
// The three object kinds that rules can select for; any other kind may match a pattern but gets no
// selection.
constexpr int kMtypeDirElem = 2;
constexpr int kMtypeFileElem = 5;
constexpr int kMtypeSlink = 7;
constexpr size_t kNameSize = 256;

tbs_status_t cfs_eval_unexpected(int line) {
  cm::log_unexpected(kCfsEvalModule, line);
  return TBS_ST_ERROR;
}

// The range test relies on the kinds from CFS_RULE_TIME to CFS_RULE_END_SFM being consecutive, so
// a new kind has to lie between them or be tested separately, as the element kind is.
bool known_kind(int kind) {
  return kind == CFS_RULE_ELEMENT || (kind >= CFS_RULE_TIME && kind <= CFS_RULE_END_SFM);
}

bool traced() { return imsg_trace_wanted(cm::kSubsystem, 2); }

void trace_match(const tbs_oid_t *vob_oid, const char *pname, const char *what, int rule_no) {
  char oid[48];
  imsg_print_shared(IMSG_KIND_TRACE, cm::kSubsystem, "\"%s %s\": %s rule %d\n", -1,
                    tbs_oid_to_str(vob_oid != nullptr ? vob_oid : &TBS_OID_NULL, oid), pname,
                    what, rule_no);
}

bool has_vob(const cfs_rule_t *r) { return !tbs_oid_eq(&r->vob_oid, &TBS_OID_NULL); }

// How a rule's pattern matches, worked out once per rule (an evaluation pass asks every rule of
// a config spec about every name).
enum : int {
  kClassKnown = 0x1,  // the class below is filled
  kTied = 0x2,        // the pattern belongs to a VOB
  kStar = 0x4,        // the relative pattern is "*"
  kAny = 0x8,         // it matches every name at once ("*" of no VOB, or "...")
};

int classify(cfs_rule_t *r) {
  const char *rel = r->rel_pattern != nullptr ? r->rel_pattern : "";
  // kClassKnown makes every result nonzero, so a match_class of 0 safely means not yet worked out.
  int c = kClassKnown;
  if (has_vob(r)) c |= kTied;
  if (std::strcmp(rel, "*") == 0) c |= kStar;
  // "*" of no VOB gives 0x1 + 0x4 + 0x8 = 0xd, while "*" tied to a VOB gives 0x7 and still goes
  // through the matcher. "..." counts as any name even when tied, because eval tests the VOB
  // before it looks at this bit.
  if ((!(c & kTied) && (c & kStar)) || std::strcmp(rel, "...") == 0) c |= kAny;
  // The class is not refreshed later, so code that changes rel_pattern or vob_oid must also set
  // match_class to 0 and drop the compiled pattern.
  r->match_class = c;
  return c;
}

// True for ".../src" and "...\src", false for "..." alone and for "...x". The fourth character is
// read only after three dots were found, so short texts are not overrun.
bool starts_with_any_depth(const char *p) {
  return std::strncmp(p, "...", 3) == 0 && (p[3] == '/' || p[3] == '\\');
}

// Compiles the rule's pattern into the config spec's area; false after the message.
bool compile(cfs_t *cfs, cfs_rule_t *r) {
  // A free pattern such as foo.c is compiled as ...\foo.c; one that already starts with "..." and
  // a separator is taken as it is.
  const char *rel = r->rel_pattern != nullptr ? r->rel_pattern : "";
  // A pattern tied to no VOB matches at any depth.
  std::string text = !has_vob(r) && !starts_with_any_depth(rel) ? std::string("...\\") + rel
                                                                 : std::string(rel);
  char compiled[kCfsEvalCompiledSize];
  int wild = 0;
  if (wild_compile_pattern(text.c_str(), kCfsEvalCompiledSize, compiled, &wild) < 1) {
    imsg_print(IMSG_KIND_ERROR, _cfs_cm_msg_table_adr(), CFS_MSG_INVALID_PATTERN, text.c_str());
    return false;
  }
  // eval chooses the matcher by this flag, so it has to be set together with compiled_pattern.
  r->has_wildcards = wild != 0;
  // The copy belongs to the config spec's area and goes with it in cfs_free. After a failed
  // compile the pointer stays null, so the next evaluation of the rule tries again and reports
  // again.
  r->compiled_pattern = stg_area_strdup(cfs->area, compiled);
  if (r->compiled_pattern == nullptr) return false;
  if (traced())
    imsg_print_shared(IMSG_KIND_TRACE, cm::kSubsystem, "compiled pattern \"%s\" for rule %d\n",
                      -1, text.c_str(), r->rule_no);
  return true;
}

// The -config object recorded for pname in the rule's VOB, or nullptr.
const cfs_config_obj_t *config_obj(const cfs_rule_t *r, const tbs_oid_t *vob_oid,
                                   const char *pname) {
  // Both name and VOB must agree, since the bucket is chosen by name alone and the same name in
  // two VOBs lands in one chain.
  const auto same = [&](const cfs_config_obj_t *o) {
    return std::strcmp(o->pname, pname) == 0 && tbs_oid_eq(&o->vob_oid, vob_oid);
  };
  // Once the table exists, config_count is its number of buckets, the very size
  // cfs_build_config_ht hashed with.
  if (r->config_ht != nullptr && r->config_count > 0) {
    const uint32_t b = cfs_build_string_hash(pname, static_cast<uint32_t>(r->config_count));
    for (const cfs_config_obj_t *o = r->config_ht[b]; o != nullptr; o = o->next)
      if (same(o)) return o;
    return nullptr;
  }
  // A config spec straight from a parse keeps the objects as a list.
  for (const cfs_config_obj_t *o = r->config_objs; o != nullptr; o = o->next)
    if (same(o)) return o;
  return nullptr;
}

// Applies a matching element rule to an element or link; result is clear on entry.
tbs_status_t apply(const cfs_t *cfs, const cfs_rule_t *r, bool frozen, vob_ob_vobh_t vob,
                   const tbs_oid_t *vob_oid, const char *pname, tbs_dbid_t elem, int mtype,
                   int view_has_checkout, const int64_t *time, cfs_eval_result_t *res) {
  // A link is its own version, so its id is returned as the version. Only version selectors apply
  // to links, and the file, directory and type restrictions are not consulted.
  if (mtype == kMtypeSlink) {
    if (r->sel_kind == CFS_SEL_VERSION) {
      res->selection = CFS_SELECT_VERSION;
      res->version = elem;
    }
    return 0;
  }
  if (mtype != kMtypeDirElem && mtype != kMtypeFileElem) return 0;
  if (r->is_file && mtype != kMtypeFileElem) return 0;
  if (r->is_directory && mtype != kMtypeDirElem) return 0;
  // The rule holds the type as a name, so the element's type is looked up in its VOB and compared
  // by name. A failed lookup is returned as an error and not treated as a mismatch.
  if (r->has_eltype) {
    tbs_dbid_t type = 0;
    char name[kNameSize] = "";
    tbs_status_t st = vob_obj_get_type(vob, elem, &type);
    if (st == 0) st = vob_obj_get_name(vob, type, sizeof name, name);
    if (st != 0) return st;
    if (std::strcmp(name, r->eltype != nullptr ? r->eltype : "") != 0) return 0;
  }
  switch (r->sel_kind) {
    case CFS_SEL_VERSION: {
      // The caller's time counts only when it is positive and the rule has no time, own or
      // inherited. With *time 1000 and a rule time of 0 the lookup is made as of 1000; with a rule
      // time of 500 it is made as of 500.
      const bool callers = time != nullptr && *time > 0 && r->time == 0;
      tbs_timeval_t as_of{};
      as_of.tv_sec = static_cast<int32_t>(callers ? *time : r->time);
      tbs_dbid_t version = 0;
      int dependent = 0;
      const tbs_status_t st =
          vob_elem_idstr_time_to_version(vob, elem, r->sel_value, &as_of, &version, &dependent);
      // No such version on this element means that the rule does not apply; any other failure is
      // reported as an error of the config spec.
      if (st == TBS_ST_NOT_FOUND) return 0;
      if (st != 0) return TBS_ST_CONFIG_SPEC_ERROR;
      res->selection = CFS_SELECT_VERSION;
      res->version = version;
      // A result found under the rule's fixed time stays the same whatever time the caller passes,
      // so it is marked time dependent only when the caller's time was used.
      res->time_dependent = dependent != 0 && callers;
      break;
    }
    case CFS_SEL_CHECKEDOUT:
      // A frozen evaluation passes over checked-out selectors; cfs_frz_matched_rule_ref_info looks
      // up checkouts itself.
      if (frozen) return 0;
      if (r->sel_value != nullptr && r->sel_value[0] != '\0') return cfs_eval_unexpected(__LINE__);
      // For a directory the VOB is asked for this view's checkout and its version is returned. For
      // a file the caller already knows and says so in view_has_checkout, and no version is filled
      // in.
      if (mtype == kMtypeDirElem) {
        vob_ckout_info_t ck{};
        const tbs_status_t st = vob_elem_get_ckout(vob, elem, &cfs->view_uuid, &ck);
        if (st == TBS_ST_NOT_FOUND) return 0;
        if (st != 0) return st;
        res->selection = CFS_SELECT_VERSION;
        res->version = ck.ckout_ver_dbid;
        res->checked_out = 1;
      } else if (view_has_checkout) {
        res->selection = CFS_SELECT_CHECKEDOUT;
        res->checked_out = 1;
      }
      break;
    case CFS_SEL_CONFIG: {
      const cfs_config_obj_t *o = config_obj(r, vob_oid != nullptr ? vob_oid : &TBS_OID_NULL,
                                             pname);
      // A name that was not recorded for this VOB leaves the rule without effect.
      if (o == nullptr) return 0;
      tbs_dbid_t version = 0;
      const tbs_status_t st = vob_obj_oid_to_dbid(vob, &o->ver_oid, &version);
      if (st != 0) return st;
      res->selection = CFS_SELECT_VERSION;
      res->version = version;
      break;
    }
    // Selecting nothing on purpose and selecting an error are both results, distinct from
    // CFS_SELECT_NOTHING, so eval counts the rule as applied.
    case CFS_SEL_NONE: res->selection = CFS_SELECT_NONE; break;
    case CFS_SEL_ERROR: res->selection = CFS_SELECT_ERROR; break;
    default:
      return cfs_eval_unexpected(__LINE__);
  }
  // The options are filled in only with a selection, so a rule that did not apply leaves the
  // result clear.
  if (res->selection != CFS_SELECT_NOTHING) {
    res->nocheckout = r->nocheckout != 0;
    res->sfm = r->sfm != 0;
    res->has_branch = r->branch != nullptr && r->branch[0] != '\0';
  }
  return 0;
}

// Runs the cheap tests first: rule kind, then VOB, then the name, and only then the lookups in
// apply. Bad arguments are logged; a rule of another kind or an empty slot returns 0 with nothing
// applied.
tbs_status_t eval(cfs_t *cfs, int rule_no, bool frozen, vob_ob_vobh_t vob,
                  const tbs_oid_t *vob_oid, const char *pname, tbs_dbid_t elem, int mtype,
                  int view_has_checkout, const int64_t *time, int *applied,
                  cfs_eval_result_t *res) {
  if (cfs == nullptr || rule_no < 1 || rule_no > cfs->rule_count || res == nullptr)
    return cfs_eval_unexpected(__LINE__);
  *res = cfs_eval_result_t{};
  if (applied != nullptr) *applied = 0;
  cfs_rule_t *r = cfs->rules[rule_no];
  if (r == nullptr || r->kind != CFS_RULE_ELEMENT) return 0;
  if (pname == nullptr) pname = "";
  const int cls = r->match_class != 0 ? r->match_class : classify(r);

  if (cls & kTied) {
    if (vob_oid == nullptr || std::memcmp(&r->vob_oid, vob_oid, sizeof *vob_oid) != 0) return 0;
    // "*" in a VOB does not match the empty name, whereas "..." does.
    if (pname[0] == '\0' && (cls & kStar)) return 0;
  }
  // Patterns that match everything are never compiled; the others are compiled once, on first
  // need.
  if (!(cls & kAny)) {
    if (r->compiled_pattern == nullptr && !compile(cfs, r)) return TBS_ST_CONFIG_SPEC_ERROR;
    // A pattern without wildcards is compared as a path name, and only real wildcards go through
    // wild_match.
    const bool matched = r->has_wildcards ? wild_match(r->compiled_pattern, pname, 1) != 0
                                          : fileutl_pname_equal(r->compiled_pattern, pname) != 0;
    if (!matched) {
      if (traced()) trace_match(vob_oid, pname, "no match", rule_no);
      return 0;
    }
  }
  if (traced()) trace_match(vob_oid, pname, "match", rule_no);
  // Without an element there is nothing to select, so the call ends after the match with *applied
  // still 0.
  if (elem == 0) return 0;
  const tbs_status_t st =
      apply(cfs, r, frozen, vob, vob_oid, pname, elem, mtype, view_has_checkout, time, res);
  // apply may have filled part of the result before it failed, so the result is cleared again.
  if (st != 0) {
    *res = cfs_eval_result_t{};
    return st;
  }
  if (res->selection != CFS_SELECT_NOTHING) {
    // *applied reports a selection and not a mere name match: a matching rule whose version does
    // not exist leaves it 0.
    if (applied != nullptr) *applied = 1;
    if (traced())
      imsg_print_shared(IMSG_KIND_TRACE, cm::kSubsystem, "applied rule %d\n", -1, rule_no);
  }
  return 0;
}

}  // namespace

extern "C" {

// Moves the cursor to the next rule that is not a load rule. With a load rule as number 2 of 3,
// calls from cursor 0 give 1, then 3, then 0. The end is a status of 0 with the cursor and
// *rule_no at 0 and *flags untouched; a further call starts over.
tbs_status_t cfs_next_rule(const cfs_t *cfs, cfs_cursor_t *cursor, int *rule_no, int *kind,
                           uint32_t *flags) {
  if (cfs == nullptr || cursor == nullptr) return cfs_eval_unexpected(__LINE__);
  for (int n = *cursor < 0 ? 1 : *cursor + 1; n <= cfs->rule_count; ++n) {
    const cfs_rule_t *r = cfs->rules[n];
    if (r == nullptr || r->kind == CFS_RULE_SCOPE) continue;
    *cursor = n;
    if (rule_no != nullptr) *rule_no = n;
    if (kind != nullptr) *kind = r->kind;
    uint32_t f = 0;
    tbs_status_t st = 0;
    if (r->kind == CFS_RULE_ELEMENT) {
      const char *rel = r->rel_pattern != nullptr ? r->rel_pattern : "";
      // The same test as kAny in classify, made afresh because the config spec is const here and
      // the class cannot be stored.
      if (!(std::strcmp(rel, "...") == 0 || (!has_vob(r) && std::strcmp(rel, "*") == 0)))
        f = CFS_RFLAG_NOT_ANY;
      switch (r->sel_kind) {
        case CFS_SEL_VERSION:
        case CFS_SEL_NONE:
        case CFS_SEL_ERROR: f |= CFS_RFLAG_VERSION; break;
        case CFS_SEL_CHECKEDOUT: f |= CFS_RFLAG_CHECKEDOUT; break;
        // The flag is set even for "*" and "...", since such a rule selects only for the names
        // recorded in it.
        case CFS_SEL_CONFIG: f = CFS_RFLAG_NOT_ANY; break;
        default:
          st = cfs_eval_unexpected(__LINE__);
          break;
      }
    } else if (!known_kind(r->kind)) {
      st = cfs_eval_unexpected(__LINE__);
    }
    // The cursor has already moved on, so after an unknown kind or selector the caller can
    // continue with the following rule.
    if (flags != nullptr) *flags = f;
    return st;
  }
  *cursor = 0;
  if (rule_no != nullptr) *rule_no = 0;
  if (kind != nullptr) *kind = 0;
  return 0;
}

// Works like cfs_next_rule but stops at load rules alone. The list handed out is the rule's own,
// so it must not be used after cfs_free.
tbs_status_t cfs_next_scope_rule(const cfs_t *cfs, cfs_cursor_t *cursor, int *rule_no,
                                 list_hdr_t **paths) {
  if (cfs == nullptr || cursor == nullptr) return cfs_eval_unexpected(__LINE__);
  for (int n = *cursor < 0 ? 1 : *cursor + 1; n <= cfs->rule_count; ++n) {
    const cfs_rule_t *r = cfs->rules[n];
    if (r == nullptr || r->kind != CFS_RULE_SCOPE) continue;
    *cursor = n;
    if (rule_no != nullptr) *rule_no = n;
    if (paths != nullptr) *paths = r->paths;
    return 0;
  }
  *cursor = 0;
  if (rule_no != nullptr) *rule_no = 0;
  if (paths != nullptr) *paths = nullptr;
  return 0;
}

// The unnamed int is ignored, and checked-out selectors are honoured, unlike in the frozen call
// below.
tbs_status_t cfs_eval_rule(cfs_t *cfs, int rule_no, struct vobinfo *vob, const tbs_oid_t *vob_oid,
                           const char *pname, tbs_dbid_t elem_dbid, int mtype, int,
                           int view_has_checkout, const int64_t *time, int *applied,
                           cfs_eval_result_t *result) {
  return eval(cfs, rule_no, false, vob, vob_oid, pname, elem_dbid, mtype, view_has_checkout, time,
              applied, result);
}

tbs_status_t cfs_frz_eval_rule(cfs_t *cfs, int rule_no, struct vobinfo *vob,
                               const tbs_oid_t *vob_oid, const char *pname, tbs_dbid_t elem_dbid,
                               int mtype, int, int view_has_checkout, const int64_t *time,
                               int *applied, cfs_eval_result_t *result) {
  return eval(cfs, rule_no, true, vob, vob_oid, pname, elem_dbid, mtype, view_has_checkout, time,
              applied, result);
}

// Rebuilds a result from a rule reference and version noted earlier, without matching any pattern.
// The options come from the referenced rule, while checkouts are looked up now, because they can
// have changed since.
tbs_status_t cfs_frz_matched_rule_ref_info(const cfs_t *cfs, int rule_ref, struct vobinfo *vob,
                                           tbs_dbid_t elem_dbid, int mtype,
                                           tbs_dbid_t version_dbid, int, int check_checkout,
                                           int *rule_ref_out, cfs_eval_result_t *result) {
  if (cfs == nullptr || result == nullptr) return cfs_eval_unexpected(__LINE__);
  *result = cfs_eval_result_t{};
  if (rule_ref_out != nullptr) *rule_ref_out = rule_ref;
  int kind = CFS_RULE_ELEMENT, nocheckout = 0, sfm = 0;
  const char *branch = nullptr;
  if (rule_ref == CFS_RULE_REF_UNAVAILABLE) {
    // There is no rule to consult, so the element is reported as not open to checkout.
    nocheckout = 1;
  } else if (rule_ref != CFS_RULE_REF_NONE) {
    if (rule_ref < 1 || rule_ref > cfs->rule_count || cfs->rules[rule_ref] == nullptr)
      return cfs_eval_unexpected(__LINE__);
    const cfs_rule_t *r = cfs->rules[rule_ref];
    kind = r->kind;
    nocheckout = r->nocheckout;
    sfm = r->sfm;
    branch = r->branch;
  }
  tbs_status_t st = 0;
  if (mtype == kMtypeDirElem || mtype == kMtypeFileElem) {
    if (kind != CFS_RULE_ELEMENT) {
      st = cfs_eval_unexpected(__LINE__);
    } else if (check_checkout || mtype == kMtypeDirElem) {
      vob_ckout_info_t ck{};
      const tbs_status_t got = vob_elem_get_ckout(vob, elem_dbid, &cfs->view_uuid, &ck);
      if (got == 0) {
        if (mtype == kMtypeDirElem) {
          result->selection = CFS_SELECT_VERSION;
          result->version = ck.ckout_ver_dbid;
        } else {
          result->selection = CFS_SELECT_CHECKEDOUT;
        }
        result->checked_out = 1;
      } else if (got == TBS_ST_NOT_FOUND) {
        result->selection = CFS_SELECT_VERSION;
        result->version = version_dbid;
      } else {
        // Nothing has been written to the result yet, so it goes back clear.
        return got;
      }
    } else {
      result->selection = CFS_SELECT_VERSION;
      result->version = version_dbid;
    }
    result->nocheckout = nocheckout != 0;
    result->sfm = sfm != 0;
    result->has_branch = branch != nullptr && branch[0] != '\0';
    // The reference is replaced so that cfs_format_rule later shows the checked-out word and not
    // the text of the old rule.
    if (result->checked_out && rule_ref_out != nullptr) *rule_ref_out = CFS_RULE_REF_CHECKEDOUT;
  } else if (mtype == kMtypeSlink) {
    result->selection = CFS_SELECT_VERSION;
    result->version = version_dbid;
  }
  return st;
}

// Kinds other than element rules get only their kind, and the other fields stay clear.
// own_mkbranch tells whether the branch was written on the rule itself or inherited.
tbs_status_t cfs_rule_info(const cfs_t *cfs, int rule_no, cfs_rule_info_t *info) {
  if (cfs == nullptr || info == nullptr || rule_no < 1 || rule_no > cfs->rule_count ||
      cfs->rules[rule_no] == nullptr)
    return cfs_eval_unexpected(__LINE__);
  *info = cfs_rule_info_t{};
  const cfs_rule_t *r = cfs->rules[rule_no];
  if (!known_kind(r->kind)) return cfs_eval_unexpected(__LINE__);
  info->kind = r->kind;
  if (r->kind != CFS_RULE_ELEMENT) return 0;
  info->nocheckout = r->nocheckout != 0;
  info->sfm = r->sfm != 0;
  info->own_mkbranch = r->own_mkbranch != 0;
  if (strutl_cpy_buf(info->branch, r->branch != nullptr ? r->branch : "", sizeof info->branch) !=
      0) {
    // A branch name that does not fit is emptied rather than cut short, so no caller takes a
    // truncated name for a real branch.
    info->branch[0] = '\0';
    tbs_log_int_error("cm", _tbs_cmsg_tbs_msg_table_adr(), cm::kCmsgBufferTooSmall, kCfsEvalModule,
                      __LINE__, nullptr);
    return TBS_ST_ERROR;
  }
  return 0;
}

// Uses the first identity rule and ignores later ones. A buffer size of 0 means that this text is
// not wanted, and its buffer may then be null. The kind is copied before the id, so it may already
// be written when the id does not fit.
tbs_status_t cfs_get_identity(const cfs_t *cfs, size_t kind_size, char *kind_buf, size_t id_size,
                              char *id_buf, long *version) {
  if (cfs == nullptr) return cfs_eval_unexpected(__LINE__);
  for (int n = 1; n <= cfs->rule_count; ++n) {
    const cfs_rule_t *r = cfs->rules[n];
    if (r == nullptr || r->kind != CFS_RULE_IDENTITY) continue;
    const auto copy = [&](char *buf, const char *text, size_t size) {
      if (size == 0) return true;
      if (buf != nullptr && strutl_cpy_buf(buf, text != nullptr ? text : "", size) == 0)
        return true;
      tbs_log_int_error("cm", _tbs_cmsg_tbs_msg_table_adr(), cm::kCmsgBufferTooSmall,
                        kCfsEvalModule, __LINE__, nullptr);
      return false;
    };
    if (!copy(kind_buf, r->id_kind, kind_size) || !copy(id_buf, r->id_text, id_size))
      return TBS_ST_ERROR;
    if (version != nullptr) *version = r->id_version;
    return 0;
  }
  // A config spec without an identity rule is an ordinary outcome, so nothing is logged.
  return TBS_ST_NOT_FOUND;
}

}  // extern "C"
