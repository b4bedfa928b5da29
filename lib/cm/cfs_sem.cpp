// The semantic pass of a parsed config spec: one walk over the rules in order that checks what
// the grammar cannot, ties element patterns to their VOBs, folds the enclosing time, mkbranch
// and sfm blocks into the element rules, resolves -config rules and the identity version.
// Every problem is printed and counted and the walk goes on; the count decides the result.
#include <cstdarg>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "cfs_msgs.h"
#include "cfs_priv.h"
#include "cm/cr_utl.h"
#include "ks/date.h"
#include "ks/fileutl_name.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "ks/wild.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_tag.h"
#include "view/ws/view_ws_prop.h"
#include "vob/api/vob_ob.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/vob_resolve.h"

namespace {

constexpr const char kCfsSemModule[] = "cfs_sem";
constexpr int kStackLimit = 256;       // open time, mkbranch or sfm blocks
constexpr size_t kTagMax = 255;        // bytes of a VOB tag in a pattern
constexpr size_t kBracketPosMax = 51;  // last position of "=" or "]" of the bracketed form
constexpr size_t kBracketTextMax = 1023;
constexpr int kCfsSemCompiledSize = 2048;
constexpr size_t kKindMax = 255;
constexpr size_t kIdMax = 2047;

cm::LookupVobPrefixProc g_lookup = nullptr;
cm::IsWsUuidProc g_is_ws = nullptr;

const imsg_msg_table_t *table() { return _cfs_cm_msg_table_adr(); }

struct TagEntry {
  tbs_oid_t oid;
  size_t len;
  char tag[kTagMax + 1];
};

// The VOB tags met by one pass; looked up ignoring case.
class TagCache {
 public:
  TagCache() : entries_(static_cast<TagEntry *>(stg_malloc(sizeof(TagEntry) * 20))), cap_(20) {}
  ~TagCache() { stg_free(entries_); }
  TagCache(const TagCache &) = delete;
  TagCache &operator=(const TagCache &) = delete;

  const TagEntry *find(const char *tag) const {
    const size_t len = std::strlen(tag);
    for (size_t i = 0; i < count_; ++i)
      if (entries_[i].len == len && strutl_stricoll(entries_[i].tag, tag) == 0) return &entries_[i];
    return nullptr;
  }
  void add(const char *tag, const tbs_oid_t &oid) {
    if (count_ == cap_) {
      auto *bigger = static_cast<TagEntry *>(stg_realloc(entries_, sizeof(TagEntry) * cap_ * 2));
      if (bigger == nullptr) return;  // the entry is asked for again next time
      entries_ = bigger;
      cap_ *= 2;
    }
    TagEntry &e = entries_[count_++];
    e.oid = oid;
    e.len = std::strlen(tag);
    std::memcpy(e.tag, tag, e.len + 1);
  }

 private:
  TagEntry *entries_;
  size_t cap_;
  size_t count_ = 0;
};

bool is_sep(char c) { return c == '/' || c == '\\'; }

class Pass {
 public:
  explicit Pass(cfs_t *cfs) : cfs_(cfs) {}
  tbs_status_t run();

 private:
  void error(int index, ...);
  void element(cfs_rule_t *r);
  bool bracketed_vob(cfs_rule_t *r);
  void absolute_vob(cfs_rule_t *r);
  bool convert_time(const char *text, int64_t *t);
  bool push(cfs_rule_t **stack, int *depth, cfs_rule_t *r);
  void end_block(cfs_rule_t *r, cfs_rule_t **stack, int *depth, const char *text,
                 const char *open_text, int extra, int mismatch);
  void identity(cfs_rule_t *r);
  tbs_status_t resolve_config(cfs_rule_t *r);
  void add_config_objects(cfs_rule_t *r, cr_utl_flattable_t *ft, cr_utl_ft_group_t *g);

  cfs_t *cfs_;
  int errors_ = 0;
  cfs_rule_t *times_[kStackLimit] = {};
  int time_depth_ = 0;
  cfs_rule_t *branches_[kStackLimit] = {};
  int branch_depth_ = 0;
  cfs_rule_t *override_ = nullptr;
  int sfm_depth_ = 0;
  bool identity_seen_ = false;
  bool first_element_done_ = false;
  TagCache tags_;
};

void Pass::error(int index, ...) {
  va_list ap;
  va_start(ap, index);
  imsg_print_sharedv(IMSG_KIND_ERROR, nullptr, table(), index, ap);
  va_end(ap);
  ++errors_;
}

// "[uuid=tag]rest" or "[uuid]rest": the VOB named by its uuid.  A pattern that does not have
// that form is left alone (false).
bool Pass::bracketed_vob(cfs_rule_t *r) {
  const char *p = r->pattern;
  if (p[0] != '[') return false;
  const size_t stop = std::strcspn(p + 1, "=]") + 1;  // where the uuid text ends
  size_t close = 0;
  if (p[stop] == '=') {
    const char *c = std::strchr(p + stop, ']');
    if (c == nullptr || stop > kBracketPosMax) return false;
    close = static_cast<size_t>(c - p);
    if (close - stop - 1 > kBracketTextMax) return false;  // the tag text
  } else if (p[stop] == ']') {
    if (stop > kBracketPosMax) return false;
    close = stop;
  } else {
    return false;
  }
  const std::string uuid_text(p + 1, stop - 1);
  tbs_uuid_t uuid{};
  if (tbs_str_to_uuid(uuid_text.c_str(), &uuid) != 0) return false;
  const char *rest = p + close + 1;
  if (is_sep(*rest)) ++rest;
  if (std::strlen(rest) > kBracketTextMax) return false;
  tbs_uuid_to_oid(&uuid, &r->vob_oid);
  r->rel_pattern = const_cast<char *>(rest);
  r->rel_offset = static_cast<int>(rest - p);
  return true;
}

void Pass::absolute_vob(cfs_rule_t *r) {
  const char *from = r->pattern;
  while (is_sep(*from)) ++from;
  const size_t len = std::strcspn(from, "/\\");
  const char *after = from + len;
  while (is_sep(*after)) ++after;
  r->rel_pattern = const_cast<char *>(after);
  r->rel_offset = static_cast<int>(after - r->pattern);
  if (len > kTagMax) {
    error(CFS_MSG_VOB_TAG_UNRESOLVED, r->pattern, tbs_strerror(TBS_ST_ENAMETOOLONG));
    return;
  }
  char tag[kTagMax + 1];
  std::memcpy(tag, from, len);
  tag[len] = '\0';
  if (const TagEntry *hit = tags_.find(tag)) {
    r->vob_oid = hit->oid;
    return;
  }
  char full_tag[1024], host[256], path[1024], local[1024], rest[1024];
  tbs_uuid_t family{}, replica{};
  const auto lookup = g_lookup != nullptr ? g_lookup : vob_utl_lookup_vob_prefix;
  const tbs_status_t st = lookup(from, sizeof full_tag, full_tag, &family, &replica, sizeof host,
                                 host, sizeof path, path, sizeof local, local, sizeof rest, rest);
  if (st == TBS_ST_ENOENT) {
    error(CFS_MSG_NO_VOB_TAG, r->pattern);
    return;
  }
  if (st != 0) {
    error(CFS_MSG_VOB_TAG_UNRESOLVED, r->pattern, tbs_strerror(st));
    return;
  }
  tbs_uuid_to_oid(&family, &r->vob_oid);
  tags_.add(tag, r->vob_oid);
}

bool Pass::convert_time(const char *text, int64_t *t) {
  if (date_str_to_time(text, t) == 0) return true;
  error(CFS_MSG_INVALID_DATE, text);
  imsg_print(IMSG_KIND_OUT, _tbs_cmsg_tbs_msg_table_adr(), cm::kCmsgText, date_usage_date_time());
  return false;
}

bool Pass::push(cfs_rule_t **stack, int *depth, cfs_rule_t *r) {
  if (*depth >= kStackLimit) {
    error(CFS_MSG_STACK_LIMIT, kStackLimit);
    return false;
  }
  stack[(*depth)++] = r;
  return true;
}

void Pass::end_block(cfs_rule_t *r, cfs_rule_t **stack, int *depth, const char *text,
                     const char *open_text, int extra, int mismatch) {
  if (*depth == 0) {
    error(extra, r->rule_no);
    return;
  }
  const cfs_rule_t *open = stack[*depth - 1];
  if (text != nullptr && *text != '\0' && (open_text == nullptr || std::strcmp(text, open_text) != 0))
    error(mismatch, text, r->rule_no, open_text != nullptr ? open_text : "", open->rule_no);
  --*depth;
}

void Pass::element(cfs_rule_t *r) {
  // 1. The VOB of the pattern and the part matched against VOB-relative names.
  r->vob_oid = TBS_OID_NULL;
  r->rel_pattern = r->pattern;
  r->rel_offset = 0;
  if (!bracketed_vob(r) && fileutl_is_abspn(r->pattern)) absolute_vob(r);

  // 2. The pattern must compile.
  char compiled[kCfsSemCompiledSize];
  int has_wild = 0;
  const bool compiles =
      wild_compile_pattern(r->rel_pattern, kCfsSemCompiledSize, compiled, &has_wild) >= 1;
  if (!compiles) error(CFS_MSG_INVALID_PATTERN, r->pattern);

  // 3. The branch of the governing mkbranch block: the outermost -override one, else the
  // innermost.
  if (r->sel_kind != CFS_SEL_CHECKEDOUT && branch_depth_ > 0) {
    const cfs_rule_t *gov = override_ != nullptr ? override_ : branches_[branch_depth_ - 1];
    if (gov->override) {
      r->own_mkbranch = 0;
      r->branch = gov->branch;
    } else if (!r->own_mkbranch) {
      r->branch = gov->branch;
    }
  }
  // 4. Inside an sfm block.
  if (sfm_depth_ > 0) r->sfm = 1;
  // 5. The time of a version selector: its own, else the innermost time block's.
  if (r->sel_kind == CFS_SEL_VERSION) {
    if (r->time_text != nullptr) {
      int64_t t = 0;
      if (convert_time(r->time_text, &t)) r->time = t;
    } else if (time_depth_ > 0) {
      r->time = times_[time_depth_ - 1]->time;
    }
  }
  // 6. The versions a -config rule selects.
  if (r->sel_kind == CFS_SEL_CONFIG && resolve_config(r) != 0) ++errors_;
  // 7. A snapshot view's config spec begins with "element * CHECKEDOUT".
  if (!first_element_done_) {
    first_element_done_ = true;
    int is_ws = 0;
    const auto ask = g_is_ws != nullptr ? g_is_ws : view_ws_is_ws_uuid;
    if (ask(&cfs_->view_uuid, &is_ws) != 0) {
      imsg_print(IMSG_KIND_WARNING, table(), CFS_MSG_SNAPSHOT_TROUBLE);
    } else if (is_ws) {
      const bool any = compiles && has_wild && wild_is_any_pat(compiled);
      if (!any || !tbs_oid_eq(&r->vob_oid, &TBS_OID_NULL) || r->sel_kind != CFS_SEL_CHECKEDOUT)
        error(CFS_MSG_SNAPSHOT_FIRST_RULE);
    }
  }
}

void Pass::identity(cfs_rule_t *r) {
  if (identity_seen_) {
    error(CFS_MSG_MULTIPLE_IDENTITY, r->rule_no);
    return;
  }
  identity_seen_ = true;
  const char *kind = r->id_kind != nullptr ? r->id_kind : "";
  const char *id = r->id_text != nullptr ? r->id_text : "";
  if (std::strlen(kind) > kKindMax || std::strlen(id) > kIdMax)
    error(CFS_MSG_ILLEGAL_IDENTITY_KIND, kind, r->rule_no);
  const char *text = r->id_version_text != nullptr ? r->id_version_text : "";
  // The leading integer in the base its prefix says: 0x hexadecimal, 0 octal, else decimal.
  r->id_version = std::strtol(text, nullptr, 0);
  if (r->id_version == 0) error(CFS_MSG_ILLEGAL_IDENTITY_VERSION, text, r->rule_no);
}

// The version a -config rule takes for one name: the last of the group's versions once they
// are sorted, when it is a checked-in version.
void Pass::add_config_objects(cfs_rule_t *r, cr_utl_flattable_t *ft, cr_utl_ft_group_t *g) {
  if (g->count[0] == 0) return;
  const std::string pn = std::string(g->dir) + "\\" + g->leaf;
  cr_utl_sort_and_check_multi_mfs(ft, g, 2);
  cr_utl_ft_item_t *item = g->items[0][g->count[0] - 1];
  if (!cr_utl_check_is_version(ft, item, pn.c_str(), nullptr, nullptr)) return;
  char mount[1024];
  tbs_oid_t vob_oid{};
  if (vob_ob_get_mount_dir_pname(item->vob, 1, 0, sizeof mount, mount) != 0 ||
      vob_ob_get_vob_oid(item->vob, &vob_oid) != 0) {
    imsg_print(IMSG_KIND_WARNING, table(), CFS_MSG_CR_INFO_SKIPPED, pn.c_str());
    return;
  }
  // The path below the mount directory, without the separator after it.
  size_t cut = std::strlen(mount);
  if (pn.compare(0, cut, mount) != 0) cut = 0;
  if (cut < pn.size() && (pn[cut] == '\\' || pn[cut] == '/')) ++cut;
  cfs_build_config_obj(r, pn.c_str() + std::min(cut, pn.size()), &vob_oid, &item->ver_oid);
}

// The versions that the derived object of a -config rule was built from, as configuration
// objects of the rule.
tbs_status_t Pass::resolve_config(cfs_rule_t *r) {
  const char *name = r->sel_value != nullptr ? r->sel_value : "";
  // The flat table puts the any-depth wildcard before a relative pattern.
  const bool has_pattern = r->pattern != nullptr && *r->pattern != '\0';

  char base[1024];
  void *view_vob = nullptr;
  tbs_status_t view_st = 0;
  (void)view_resolve_nshareable_do(name, 0, sizeof base, base, &view_vob, &view_st);
  vobh_t vob = nullptr;
  tbs_dbid_t dbid = 0;
  const tbs_status_t st = vob_resolve_do(name, 0, 0, &vob, &dbid);
  if (st != 0) return st;
  tbs_oid_t oid{};
  if (map_obj_get_oid(vob, dbid, &oid) != 0) {
    imsg_print(IMSG_KIND_ERROR, table(), CFS_MSG_NO_CONFIG_RECORD, name);
    return TBS_ST_ERROR;
  }

  stg_area_t scratch = cm::scratch_area();
  cr_utl_shared_table_t *shared = nullptr;
  cr_utl_flattable_t *ft = nullptr;
  const auto destroy = [&] {
    if (ft != nullptr) cr_utl_destroy_flattable(&ft);
    if (shared != nullptr) cr_utl_destroy_shared_tables(&shared);
  };
  tbs_status_t result = 0;
  // A fault inside the walk destroys the tables and is passed on.
  cl_rec_t rec;
  ks::pfm_protect(
      rec, 0,
      [&] {
        shared = cr_utl_create_shared_tables(scratch, nullptr, nullptr, 0, nullptr);
        if (shared != nullptr)
          ft = cr_utl_create_ft(scratch, shared, 0, has_pattern ? r->pattern : nullptr, 2);
        if (ft == nullptr) {
          result = TBS_ST_ERROR;
          return;
        }
        const auto enter = [](vobh_t v, tbs_cr_t *cr, const tbs_oid_t *, cr_utl_shared_table_t *,
                              void *user) -> tbs_status_t {
          return cr_utl_enter_cr_in_ft(static_cast<cr_utl_flattable_t *>(user), 0, v, cr);
        };
        result =
            cr_utl_walk_crs(vob, &cfs_->view_uuid, &oid, nullptr, r->ci ? 2 : 0, shared,
                            r->has_select ? r->select : nullptr, enter, ft);
        if (result == TBS_ST_NOT_FOUND) {
          imsg_print(IMSG_KIND_ERROR, table(), CFS_MSG_CR_GONE, name);
          result = TBS_ST_ERROR;
        } else if (result != 0) {
          result = TBS_ST_ERROR;
        } else {
          int count = 0;
          cr_utl_ft_group_t **groups = cr_utl_get_mfs_groups(ft, scratch, 2, &count);
          for (int i = 0; i < count; ++i) add_config_objects(r, ft, groups[i]);
        }
      },
      [&](int) {
        destroy();
        return ks::pfm_then::pass;
      });
  destroy();
  return result;
}

tbs_status_t Pass::run() {
  for (int i = 1; i <= cfs_->rule_count; ++i) {
    cfs_rule_t *r = cfs_->rules[i];
    if (r == nullptr) continue;
    switch (r->kind) {
      case CFS_RULE_ELEMENT: element(r); break;
      case CFS_RULE_TIME: {
        int64_t t = 0;
        if (!convert_time(r->time_text != nullptr ? r->time_text : "", &t)) break;
        r->time = t;
        push(times_, &time_depth_, r);
        break;
      }
      case CFS_RULE_END_TIME:
        end_block(r, times_, &time_depth_, r->time_text,
                  time_depth_ > 0 ? times_[time_depth_ - 1]->time_text : nullptr,
                  CFS_MSG_EXTRA_END_TIME, CFS_MSG_END_TIME_MISMATCH);
        break;
      case CFS_RULE_MKBRANCH:
        if (push(branches_, &branch_depth_, r) && override_ == nullptr && r->override)
          override_ = r;
        break;
      case CFS_RULE_END_MKBRANCH: {
        const cfs_rule_t *top = branch_depth_ > 0 ? branches_[branch_depth_ - 1] : nullptr;
        end_block(r, branches_, &branch_depth_, r->branch, top != nullptr ? top->branch : nullptr,
                  CFS_MSG_EXTRA_END_MKBRANCH, CFS_MSG_END_MKBRANCH_MISMATCH);
        if (top != nullptr && top == override_) override_ = nullptr;
        break;
      }
      case CFS_RULE_IDENTITY: identity(r); break;
      case CFS_RULE_SFM:
        if (sfm_depth_ >= kStackLimit) {
          error(CFS_MSG_STACK_LIMIT, kStackLimit);
        } else {
          ++sfm_depth_;
        }
        break;
      case CFS_RULE_END_SFM:
        if (sfm_depth_ == 0) {
          error(CFS_MSG_EXTRA_END_SFM, r->rule_no);
        } else {
          --sfm_depth_;
        }
        break;
      default: break;  // load rules are not examined
    }
  }
  return errors_ > 0 ? TBS_ST_ERROR : 0;
}

}  // namespace

cm::LookupVobPrefixProc cm::set_lookup_vob_prefix(LookupVobPrefixProc proc) {
  const LookupVobPrefixProc previous = g_lookup;
  g_lookup = proc;
  return previous;
}

cm::IsWsUuidProc cm::set_is_ws_uuid(IsWsUuidProc proc) {
  const IsWsUuidProc previous = g_is_ws;
  g_is_ws = proc;
  return previous;
}

extern "C" tbs_status_t cfs_sem_process(cfs_t *cfs) {
  cm::trace_called("cfs_sem_process");
  if (cfs == nullptr) {
    cm::log_unexpected(kCfsSemModule, __LINE__);
    return TBS_ST_ERROR;
  }
  Pass pass(cfs);
  return pass.run();
}
