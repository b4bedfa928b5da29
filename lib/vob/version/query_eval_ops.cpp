// The evaluators of the query operators.  Each works on the context's result set in generate
// mode (adds the objects of the query kind that satisfy it) or filter mode (removes those that
// do not).  A type name that resolves to nothing makes its operator false everywhere.
#include <cstring>

#include "db_server/db_procs.h"
#include "ks/date.h"
#include "query_priv.h"
#include "vob/access/attype.h"
#include "vob/access/brtype.h"
#include "vob/access/lbtype.h"
#include "vob/object/hlink.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/pool.h"
#include "vob/session/val.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"

// Decides which objects of the queried kind in one element satisfy a single operator of a query
// tree. An evaluator that names a type first turns the name into a dbid through resolve. It then
// either hands a yes-or-no test to apply_pred or apply_elem_pred, or runs its own cursor walks and
// edits the result set itself. The context holds the shared state: the query kind (1 element, 2
// branch, 3 and up version), the element, an optional branch and version that narrow the search,
// and the result slots. The switch here maps an operator to the object kind its type name belongs
// to, else 0.
int32_t vob::query::named_mtype(int32_t op) {
  switch (op) {
    case QUERY_OP_ELTYPE: return 13;
    case QUERY_OP_POOL: return 12;
    case QUERY_OP_TRTYPE: return 17;
    case QUERY_OP_BRTYPE: return 14;
    case QUERY_OP_LBTYPE:
    case QUERY_OP_LBTYPE_SUB: return 20;
    case QUERY_OP_HLTYPE: return 16;
    case QUERY_OP_ATTYPE_SUB:
    case QUERY_OP_ATTR_SUB:
    case QUERY_OP_EQ:
    case QUERY_OP_ATTYPE:
    case QUERY_OP_NE:
    case QUERY_OP_LT:
    case QUERY_OP_LE:
    case QUERY_OP_GT:
    case QUERY_OP_GE: return 15;
    default: return 0;
  }
}

namespace {
namespace query_eval_ops {

// These kMtype numbers match the ones named_mtype returns. resolve uses the number as half of its
// lookup key, so the two lists have to change together.
constexpr int32_t kMtypePool = 12;
constexpr int32_t kMtypeElemType = 13;
constexpr int32_t kMtypeBranchType = 14;
constexpr int32_t kMtypeAttrType = 15;
constexpr int32_t kMtypeHlinkType = 16;
constexpr int32_t kMtypeTriggerType = 17;
constexpr int32_t kMtypeLabelType = 20;
// An index for map_get_wk_obj, not an object kind, so sharing the value 13 with kMtypeElemType has
// no meaning.
constexpr vob_wkobj_t kWkMergeType = 13;
constexpr vob_evkind_t kEventCreate = 1;
// Batch sizes are the rows requested per cursor call. Walks that end at their first row pass 1
// instead.
constexpr int32_t kTypeBatch = 4;
constexpr int32_t kAttrBatch = 32;
constexpr int32_t kEventBatch = 32;
constexpr int32_t kHlinkBatch = 8;

// Gives null past the last argument, which is how hltype sees that no direction was written.
const char *arg(const query_node *node, int i) {
  return i < node->argc ? static_cast<const char *>(node->args[i]) : nullptr;
}

// A type name of the tree, resolved before the evaluation began; *missing when the VOB has
// none of that name (the operator is false: a filter empties the set).
tbs_status_t resolve(query_ctx *ctx, int32_t mtype, const char *name, int generate,
                     tbs_dbid_t *dbid, bool *missing) {
  // A name that is not in the map is looked up in the VOB directly. *missing is not written on
  // that path, so callers start it at false and rely on the status.
  const auto found = ctx->shared->names.find({mtype, name});
  if (found == ctx->shared->names.end()) return map_obj_resolve_name(ctx->vobh, mtype, name, dbid);
  *dbid = found->second;
  *missing = *dbid == 0;
  // Adding nothing already makes the operator false in generate mode, but a filter has to drop
  // what earlier operators left. Callers return at once when *missing is set, since *dbid is then
  // 0.
  if (*missing && generate == 0) vob::query::clear_objs(ctx);
  return 0;
}

// The object that stands for a version in the context's kind: the element, its branch or the
// version itself.
tbs_status_t stand_in_for(query_ctx *ctx, tbs_dbid_t version, tbs_dbid_t *obj) {
  // An element query needs no lookup, because any version of the element stands for the same
  // object.
  if (ctx->qkind == 1) {
    *obj = ctx->elem;
    return 0;
  }
  if (ctx->qkind == 2) return ver_get_branch(ctx->vobh, version, obj);
  *obj = version;
  return 0;
}

// Whether a version lies in the context: on the context branch and the context version when
// they are given.
tbs_status_t in_context(query_ctx *ctx, tbs_dbid_t version, bool *in) {
  *in = ctx->ver == 0 || ctx->ver == version;
  // The branch is read only when it can still change the answer. With a context version of 7,
  // version 9 is rejected without a lookup; with neither limit set, any version is in.
  if (!*in || ctx->branch == 0) return 0;
  tbs_dbid_t branch = 0;
  const tbs_status_t st = map_ver_get_branch(ctx->vobh, version, &branch);
  *in = st == 0 && branch == ctx->branch;
  return st;
}

// The creation event's record of an object; *found false when it has none.
tbs_status_t creation(query_ctx *ctx, tbs_dbid_t obj, vob_event_info_t *info, bool *found) {
  *info = vob_event_info_t{};
  const tbs_status_t st = obj_find_event(ctx->vobh, obj, kEventCreate, ctx->area, nullptr, info);
  *found = st == 0;
  // An object without a creation event is an ordinary "no" for the predicate, so not-found becomes
  // status 0 with *found false. Other failures are passed on.
  return st == TBS_ST_NOT_FOUND ? 0 : st;
}

// A branch or version pathname of the element: the branch, else the version; both 0 when it
// names neither.
tbs_status_t branch_or_version(query_ctx *ctx, const char *text, tbs_dbid_t *branch,
                               tbs_dbid_t *version) {
  *branch = *version = 0;
  tbs_status_t st = elem_get_branch(ctx->vobh, ctx->elem, text, branch);
  // Both success and a real failure end here; only not-found goes on to try the text as a version.
  if (st != TBS_ST_NOT_FOUND) return st;
  *branch = 0;
  // A failed lookup can have ended the transaction, so it is recovered before the version lookup
  // reads again.
  if ((st = vob::query::recover(ctx, st)) != 0) return st;
  st = elem_idstr_to_version(ctx->vobh, ctx->elem, text, version);
  if (st == TBS_ST_NOT_FOUND) {
    *version = 0;
    // When recovery succeeds the caller gets status 0 with both ids 0, and must test the ids to
    // learn that the text named nothing.
    return vob::query::recover(ctx, st);
  }
  return st;
}

// --- Attributes ---

struct AttrTest {
  tbs_dbid_t type = 0;
  int32_t op = 0;  // 0 without a value, else the comparison's operator number
  // Stays zeroed when op is 0; otherwise attr_setup fills it from the query text, converted to the
  // attribute type's value type.
  vob_value_t value{};
};

// Whether one object carries an attribute that passes the test.
tbs_status_t attr_passes(query_ctx *ctx, const AttrTest &t, tbs_dbid_t obj, bool *ok) {
  int has = 0;
  *ok = false;
  // Presence and equality are answered by the database without fetching the value. The other
  // comparisons need the stored value and come further down.
  if (t.op == 0) {
    const tbs_status_t st = obj_has_attr(ctx->vobh, obj, t.type, &has);
    *ok = has != 0;
    return st;
  }
  if (t.op == QUERY_OP_EQ) {
    const tbs_status_t st = obj_has_attr_value(ctx->vobh, obj, t.type, &t.value, &has);
    *ok = has != 0;
    return st;
  }
  vob_value_t got{};
  tbs_status_t st = obj_get_attr(ctx->vobh, obj, t.type, ctx->area, &got);
  // An object without the attribute fails every comparison, "not equal" included, since *ok is
  // still false here.
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st != 0) return st;
  // The sign places the stored value relative to the tested one. A stored 3 against a tested 5
  // gives a negative order, so NE, LT and LE pass while GT and GE fail.
  int order = 0;
  if ((st = val_cmp_value(&got, &t.value, &order)) != 0) return st;
  switch (t.op) {
    case QUERY_OP_NE: *ok = order != 0; break;
    case QUERY_OP_LT: *ok = order < 0; break;
    case QUERY_OP_LE: *ok = order <= 0; break;
    case QUERY_OP_GT: *ok = order > 0; break;
    // Stands for QUERY_OP_GE; presence and equality have returned before the switch.
    default: *ok = order >= 0; break;
  }
  return 0;
}

// The objects within `scope` that carry an attribute passing the test, in batches of `batch`;
// `each` sets *stop to end the read.
tbs_status_t attr_carriers(query_ctx *ctx, const AttrTest &t, tbs_dbid_t scope, int32_t batch,
                           const std::function<tbs_status_t(tbs_dbid_t, bool *)> &each) {
  return vob::query::walk<tbs_dbid_t>(
      ctx, batch,
      [ctx, &t, scope](ob_cursor_t **c, int32_t n, tbs_dbid_t *got, int32_t *count) {
        // For equality the cursor itself selects by value. For the other tests it returns whatever
        // carries the attribute type, and the row callback has to check the value.
        if (t.op == QUERY_OP_EQ)
          return attype_val_next_objs(ctx->vobh, t.type, &t.value, scope, 0, c, n, got, count);
        return attype_next_objs(ctx->vobh, t.type, scope, c, n, got, count);
      },
      [&](const tbs_dbid_t &obj, bool *stop) -> tbs_status_t {
        bool ok = true;
        // The cursor has already settled presence and equality, so only the remaining comparisons
        // cost an extra read per object.
        if (t.op != 0 && t.op != QUERY_OP_EQ) {
          if (const tbs_status_t st = attr_passes(ctx, t, obj, &ok); st != 0) return st;
        }
        // An object that fails is skipped with status 0, which lets the walk go on to the next
        // row.
        return ok ? each(obj, stop) : 0;
      });
}

// Prepares the test: the type resolved, the value converted by the type's value type.
tbs_status_t attr_setup(query_ctx *ctx, const char *type, int32_t op, const char *value,
                        int generate, AttrTest *t, bool *missing) {
  // The type has to come first: its value type decides how the text is converted, and a missing
  // type ends the work before the text is looked at.
  tbs_status_t st = resolve(ctx, kMtypeAttrType, type, generate, &t->type, missing);
  if (st != 0 || *missing) return st;
  t->op = op;
  if (op == 0) return 0;
  vob_vtype_t vtype = 0;
  if ((st = attype_get_vtype(ctx->vobh, t->type, &vtype)) != 0) return st;
  // Text that does not convert to the value type returns its failing status, so it is an error and
  // not a false operator.
  return val_str_to_value(vtype, value, ctx->area, &t->value);
}

// The attribute operators with their own generation (attype_sub, attr_sub, and attype and the
// comparisons in version queries).
tbs_status_t eval_attr(query_ctx *ctx, const char *type, int32_t op, const char *value,
                       int generate) {
  AttrTest t;
  bool missing = false;
  tbs_status_t st = attr_setup(ctx, type, op, value, generate, &t, &missing);
  if (st != 0 || missing) return st;
  // In an element query the first row of a presence or equality cursor proves the operator, so one
  // row is enough. The ordered comparisons and NE may have to pass over rows whose value fails.
  const bool single = ctx->qkind == 1 && (op == 0 || op == QUERY_OP_EQ);
  if (generate == 0) {
    // An equality row is a hit as soon as the cursor returns it, so one row settles the object;
    // the other tests read 32 at a time.
    const int32_t within = op == QUERY_OP_EQ ? 1 : kAttrBatch;
    for (int32_t i = 0; i < ctx->num_ents; ++i) {
      const tbs_dbid_t obj = ctx->objs[size_t(i)];
      // A zero marks an empty slot in the result set, so num_ents bounds the slots and is not the
      // number of live objects.
      if (obj == 0) continue;
      bool ok = false;
      if ((st = vob::query::restart(ctx)) != 0 || (st = attr_passes(ctx, t, obj, &ok)) != 0)
        return st;
      // An element or branch also passes through something inside it, so its own id becomes the
      // scope of a carrier search. A version has nothing below it and is judged by its own
      // attribute alone.
      if (!ok && ctx->qkind <= 2) {
        st = attr_carriers(ctx, t, obj, within, [&ok](tbs_dbid_t, bool *stop) {
          ok = *stop = true;
          return 0;
        });
        if (st != 0) return st;
      }
      // The last chance for an element is an attribute on one of its candidate branches, tested
      // one at a time until one passes.
      if (!ok && ctx->qkind == 1) {
        const std::vector<tbs_dbid_t> *branches = nullptr;
        if ((st = vob::query::branch_candidates(ctx, &branches)) != 0) return st;
        for (const tbs_dbid_t b : *branches) {
          if ((st = vob::query::restart(ctx)) != 0 || (st = attr_passes(ctx, t, b, &ok)) != 0)
            return st;
          if (ok) break;
        }
      }
      if (!ok) vob::query::remove_obj(ctx, obj);
    }
    return 0;
  }
  bool ok = false;
  // An element query can yield just the element, so an attribute on the element itself finishes
  // the work before branches or versions are read.
  if (ctx->qkind == 1) {
    if ((st = attr_passes(ctx, t, ctx->elem, &ok)) != 0) return st;
    if (ok) {
      vob::query::add_obj(ctx, ctx->elem);
      return 0;
    }
  }
  if (ctx->qkind <= 2) {
    const vob_query_kind_t kind = ctx->qkind;
    const std::vector<tbs_dbid_t> *cands = nullptr;
    if ((st = vob::query::branch_candidates(ctx, &cands)) != 0) return st;
    // The loop runs over its own copy, so it does not depend on the list behind the pointer
    // staying unchanged while restart and add_obj work on the context.
    const std::vector<tbs_dbid_t> branches = *cands;
    for (const tbs_dbid_t b : branches) {
      if ((st = vob::query::restart(ctx)) != 0 || (st = attr_passes(ctx, t, b, &ok)) != 0)
        return st;
      if (!ok) continue;
      // One passing branch answers an element query, while a branch query goes on and collects
      // each branch that passes.
      if (kind == 1) {
        vob::query::add_obj(ctx, ctx->elem);
        return 0;
      }
      vob::query::add_obj(ctx, b);
    }
  }
  if (ctx->ver != 0) {
    if ((st = attr_passes(ctx, t, ctx->ver, &ok)) != 0) return st;
    if (ok) vob::query::add_obj(ctx, ctx->ver);
    return 0;
  }
  // The context branch, when given, narrows the carrier search; otherwise it covers the whole
  // element.
  const tbs_dbid_t scope = ctx->branch != 0 ? ctx->branch : ctx->elem;
  return attr_carriers(ctx, t, scope, single ? 1 : kAttrBatch,
                       [ctx](tbs_dbid_t obj, bool *stop) -> tbs_status_t {
                         // Whatever object carries the attribute, it lies within the element, so
                         // its kind does not matter and the first one ends the walk.
                         if (ctx->qkind == 1) {
                           vob::query::add_obj(ctx, ctx->elem);
                           *stop = true;
                           return 0;
                         }
                         int32_t mtype = 0;
                         tbs_status_t s = map_obj_get_mtype(ctx->vobh, obj, &mtype);
                         // Carriers can be other objects than versions. Those are skipped here, as
                         // branches were tested by the loop above and only a version can be mapped
                         // by stand_in_for.
                         if (s != 0 || !vob::query::is_version_mtype(mtype)) return s;
                         tbs_dbid_t stand = 0;
                         if ((s = stand_in_for(ctx, obj, &stand)) == 0)
                           vob::query::add_obj(ctx, stand);
                         return s;
                       });
}

// attype and the comparisons: the object alone in element and branch queries.
tbs_status_t eval_attr_alone(query_ctx *ctx, const query_node *node, int32_t op, int generate) {
  // With op 0 the test is for presence, so no value argument is read.
  const char *type = arg(node, 0), *value = op != 0 ? arg(node, 1) : nullptr;
  // Version queries share eval_attr and its cursor-based generation. Below, only the object's own
  // attribute counts: an attribute that sits on a version makes attype_sub true for the element,
  // but not attype.
  if (ctx->qkind >= 3) return eval_attr(ctx, type, op, value, generate);
  AttrTest t;
  bool missing = false;
  const tbs_status_t st = attr_setup(ctx, type, op, value, generate, &t, &missing);
  if (st != 0 || missing) return st;
  return vob::query::apply_pred(
      ctx, generate, [ctx, &t](tbs_dbid_t obj, bool *ok) { return attr_passes(ctx, t, obj, ok); });
}

// A bad word in the query is reported and fails the evaluation, unlike an unknown type name, which
// merely makes the operator false.
tbs_status_t unrecognized(const char *text) {
  imsg_print(IMSG_KIND_ERROR, vob::query::table(), vob::query::kMsgUnrecognized, text);
  return TBS_ST_ERROR;
}

// --- Merges ---

// Whether a version has a merge arrow to `to` (a version, or any version of a branch).
tbs_status_t merges_to(query_ctx *ctx, tbs_dbid_t version, tbs_dbid_t to, bool to_branch,
                       tbs_dbid_t merge_type, bool *found) {
  *found = false;
  return vob::query::walk<tbs_dbid_t>(
      ctx, kHlinkBatch,
      [ctx, version, merge_type](ob_cursor_t **c, int32_t n, tbs_dbid_t *got, int32_t *count) {
        return obj_next_hlinks(ctx->vobh, version, merge_type, 1, c, n, got, count);
      },
      [&](const tbs_dbid_t &hlinkh, bool *stop) -> tbs_status_t {
        hlink_hlinkh_info_t info{};
        tbs_status_t st = hlink_hlinkh_get_info(ctx->vobh, hlinkh, ctx->area, 1, &info);
        if (st != 0) return st;
        // A dbid identifies an object only within its own VOB, so an arrow ending in another VOB
        // must be dropped before the ids are compared; otherwise an equal number there would count
        // as a hit.
        if (info.to_unavailable != 0 || info.to_vobh != ctx->vobh || info.to_obj == 0) return 0;
        bool hit = info.to_obj == to;
        // A branch target is matched through the version the arrow ends at. If the arrow ends at
        // version 40 on branch 12 and the target is 12, the direct comparison fails and the branch
        // lookup gives the hit.
        if (!hit && to_branch) {
          int32_t mtype = 0;
          if ((st = map_obj_get_mtype(ctx->vobh, info.to_obj, &mtype)) != 0) return st;
          tbs_dbid_t branch = 0;
          if (vob::query::is_version_mtype(mtype)) {
            if ((st = map_ver_get_branch(ctx->vobh, info.to_obj, &branch)) != 0) return st;
            hit = branch == to;
          }
        }
        // One arrow is enough, so the hit is recorded and the walk stopped together.
        if (hit) *found = *stop = true;
        return 0;
      });
}

// Set by the first needs_merge predicate and not cleared here, so the obsolescence warning appears
// once per process and not once per element.
bool g_needs_merge_warned = false;

}  // namespace query_eval_ops
}  // namespace

extern "C" {

tbs_status_t query_eval_op_eltype(query_ctx *ctx, const query_node *node, int generate) {
  tbs_dbid_t type = 0;
  bool missing = false;
  tbs_status_t st = query_eval_ops::resolve(
      ctx, query_eval_ops::kMtypeElemType, query_eval_ops::arg(node, 0), generate, &type, &missing);
  if (st != 0 || missing) return st;
  // The predicate takes no object, because the answer rests on the element's type whatever kind is
  // queried.
  return vob::query::apply_elem_pred(ctx, generate, [ctx, type](bool *ok) {
    tbs_dbid_t got = 0;
    const tbs_status_t s = map_obj_get_type(ctx->vobh, ctx->elem, &got);
    *ok = s == 0 && got == type;
    return s;
  });
}

tbs_status_t query_eval_op_pool(query_ctx *ctx, const query_node *node, int generate) {
  tbs_dbid_t pool = 0;
  bool missing = false;
  tbs_status_t st = query_eval_ops::resolve(
      ctx, query_eval_ops::kMtypePool, query_eval_ops::arg(node, 0), generate, &pool, &missing);
  if (st != 0 || missing) return st;
  return vob::query::apply_elem_pred(ctx, generate, [ctx, pool](bool *ok) {
    int32_t kind = 0;
    tbs_dbid_t got = 0;
    // An element's pool is asked for by pool kind, so the kind of the named pool is read first and
    // selects which of the element's pools to compare with it.
    tbs_status_t s = pool_get_poolkind(ctx->vobh, pool, &kind);
    if (s == 0) s = elem_get_pool(ctx->vobh, ctx->elem, kind, &got);
    *ok = s == 0 && got == pool;
    return s;
  });
}

tbs_status_t query_eval_op_needs_merge(query_ctx *ctx, const char *from, const char *to,
                                       int *needs) {
  *needs = 0;
  // Once the read has started, each way out goes through check, finish or db_failed, which lets
  // the Read object close its work. A new early return has to do the same.
  vob::objr::Read r(ctx->vobh, "query_eval_op_needs_merge", vob::query::kQuery);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st != 0) return st;
  tbs_dbid_t branches[2] = {0, 0};
  const char *names[2] = {from, to};
  for (int i = 0; i < 2; ++i) {
    st = elem_get_branch(ctx->vobh, ctx->elem, names[i], &branches[i]);
    // A branch the element does not have leaves nothing to merge, so the answer is *needs 0 with
    // success.
    if (st == TBS_ST_NOT_FOUND) return r.finish(__LINE__);
    if ((st = r.check(st, __LINE__)) != 0) return st;
  }
  // A branch needs no merge with itself, and the database is not asked.
  if (branches[0] == branches[1]) return r.finish(__LINE__);
  tbs_dbid_t merge_type = 0;
  if ((st = r.check(map_get_wk_obj(ctx->vobh, query_eval_ops::kWkMergeType, &merge_type),
                    __LINE__)) != 0)
    return st;
  db_dbid_t found = 0;
  const int dst = db_branch_find_merge(r.dbh(), uint32_t(merge_type), uint32_t(branches[0]),
                                       uint32_t(branches[1]), &found);
  // Not-found is the positive answer here: no merge from the first branch to the second is
  // recorded, so one is needed. The id in found is not used, only whether there is one.
  if (dst == DB_S_NOT_FOUND) {
    *needs = 1;
  } else if (dst != 0) {
    return r.db_failed(dst, __LINE__);
  }
  return r.finish(__LINE__);
}

tbs_status_t query_eval_op_needs_merge_pred(query_ctx *ctx, const query_node *node,
                                            int generate) {
  if (!query_eval_ops::g_needs_merge_warned) {
    query_eval_ops::g_needs_merge_warned = true;
    imsg_print(IMSG_KIND_WARNING, vob::query::table(), vob::query::kMsgNeedsMerge);
  }
  return vob::query::apply_elem_pred(ctx, generate, [ctx, node](bool *ok) {
    int needs = 0;
    // A pathname without a branch comes back as status 0, so this caller cannot tell it from a
    // plain "no". That is why recover runs after each successful call.
    tbs_status_t s = query_eval_op_needs_merge(ctx, query_eval_ops::arg(node, 0),
                                               query_eval_ops::arg(node, 1), &needs);
    *ok = needs != 0;
    // A pathname that names no branch type has ended the transaction.
    if (s == 0) s = vob::query::recover(ctx, TBS_ST_NOT_FOUND);
    return s;
  });
}

tbs_status_t query_eval_op_trtype(query_ctx *ctx, const query_node *node, int generate) {
  tbs_dbid_t type = 0;
  bool missing = false;
  tbs_status_t st =
      query_eval_ops::resolve(ctx, query_eval_ops::kMtypeTriggerType, query_eval_ops::arg(node, 0),
                              generate, &type, &missing);
  if (st != 0 || missing) return st;
  return vob::query::apply_elem_pred(ctx, generate, [ctx, type](bool *ok) {
    int has = 0;
    tbs_status_t s = obj_has_trigger(ctx->vobh, ctx->elem, type, 1, &has);
    // Either value of the flag makes the operator true. The second call runs when the first found
    // nothing or failed, and its status then replaces the first one.
    if (s != 0 || has == 0) s = obj_has_trigger(ctx->vobh, ctx->elem, type, 0, &has);
    *ok = s == 0 && has != 0;
    return s;
  });
}

tbs_status_t query_eval_op_brtype(query_ctx *ctx, const query_node *node, int generate) {
  tbs_dbid_t type = 0;
  bool missing = false;
  tbs_status_t st =
      query_eval_ops::resolve(ctx, query_eval_ops::kMtypeBranchType, query_eval_ops::arg(node, 0),
                              generate, &type, &missing);
  if (st != 0 || missing) return st;
  vob::objr::Read r(ctx->vobh, "query_eval_op_brtype", vob::query::kQuery);
  if ((st = r.check(r.start(), __LINE__)) != 0) return st;
  // Walks the element's branches of the named type. The batch is a parameter because element
  // queries stop at the first row.
  auto branches_of_type = [&](int32_t batch,
                              const std::function<tbs_status_t(tbs_dbid_t, bool *)> &each) {
    return vob::query::walk<tbs_dbid_t>(
        ctx, batch,
        [ctx, type](ob_cursor_t **c, int32_t n, tbs_dbid_t *got, int32_t *count) {
          return brtype_next_objs(ctx->vobh, type, ctx->elem, c, n, got, count);
        },
        [&](const tbs_dbid_t &b, bool *stop) { return each(b, stop); });
  };
  if (generate != 0) {
    // One branch of the type proves the operator for the whole element.
    if (ctx->qkind == 1) {
      st = branches_of_type(1, [ctx](tbs_dbid_t, bool *stop) {
        vob::query::add_obj(ctx, ctx->elem);
        *stop = true;
        return 0;
      });
    } else {
      st =
          branches_of_type(query_eval_ops::kTypeBatch, [ctx](tbs_dbid_t b, bool *) -> tbs_status_t {
            // The cursor covers the whole element, so branches other than the context branch are
            // dropped here.
            if (ctx->branch != 0 && b != ctx->branch) return 0;
            if (ctx->qkind == 2) {
              vob::query::add_obj(ctx, b);
              return 0;
            }
            // With a context version only that version can be added, and only if it sits on the
            // branch just read. Without one, the branch contributes its versions.
            if (ctx->ver != 0) {
              tbs_dbid_t on = 0;
              const tbs_status_t s = map_ver_get_branch(ctx->vobh, ctx->ver, &on);
              if (s == 0 && on == b) vob::query::add_obj(ctx, ctx->ver);
              return s;
            }
            return vob::query::branch_versions(ctx, b, [ctx](tbs_dbid_t v, bool *) {
              vob::query::add_obj(ctx, v);
              return 0;
            });
          });
    }
  } else if (ctx->qkind == 1) {
    // All that counts for an element is whether a branch of the type exists; if none does, the set
    // is emptied.
    bool found = false;
    st = branches_of_type(1, [&found](tbs_dbid_t, bool *stop) {
      found = *stop = true;
      return 0;
    });
    if (st == 0 && !found) vob::query::clear_objs(ctx);
  } else {
    for (int32_t i = 0; st == 0 && i < ctx->num_ents; ++i) {
      const tbs_dbid_t obj = ctx->objs[size_t(i)];
      if (obj == 0) continue;
      // In a branch query the object is itself the branch to check; in a version query the lookup
      // below replaces it with the version's branch.
      tbs_dbid_t branch = obj, got = 0;
      if ((st = vob::query::restart(ctx)) != 0) break;
      if (ctx->qkind >= 3 && (st = map_ver_get_branch(ctx->vobh, obj, &branch)) != 0) break;
      if ((st = map_obj_get_type(ctx->vobh, branch, &got)) != 0) break;
      if (got != type) vob::query::remove_obj(ctx, obj);
    }
  }
  // The loop above breaks out with st set instead of returning, so that failures are reported
  // through the Read object started at the top.
  if (st != 0) return r.failed(st, __LINE__);
  return r.finish(__LINE__);
}

tbs_status_t query_eval_op_version(query_ctx *ctx, const query_node *node, int generate) {
  tbs_dbid_t version = 0, obj = 0;
  tbs_status_t st =
      elem_idstr_to_version(ctx->vobh, ctx->elem, query_eval_ops::arg(node, 0), &version);
  // An identifier that names no version makes the operator false, not failed; version 0 carries
  // that on to the test below.
  if (st == TBS_ST_NOT_FOUND) {
    version = 0;
    if ((st = vob::query::recover(ctx, st)) != 0) return st;
  } else if (st != 0) {
    return st;
  }
  // A zero version skips both lookups, so neither is called with an id that names nothing.
  bool in = version != 0;
  if (in && (st = query_eval_ops::in_context(ctx, version, &in)) != 0) return st;
  if (in && (st = query_eval_ops::stand_in_for(ctx, version, &obj)) != 0) return st;
  if (generate != 0) {
    if (in) vob::query::add_obj(ctx, obj);
    return 0;
  }
  // Membership has to be read before the set is cleared. With a set of 21, 22 and 23, object 22
  // leaves just 22, while object 30 leaves the set empty.
  const bool kept = in && vob::query::has_obj(ctx, obj);
  vob::query::clear_objs(ctx);
  if (kept) vob::query::add_obj(ctx, obj);
  return 0;
}

tbs_status_t query_eval_op_lbtype(query_ctx *ctx, const query_node *node, int generate) {
  const bool sub = node->op == QUERY_OP_LBTYPE_SUB;
  // Labels are looked for on versions, so the plain operator is false for elements and branches;
  // lbtype_sub searches the versions inside them. This returns before the type name is resolved.
  if (!sub && ctx->qkind <= 2) {
    if (generate == 0) vob::query::clear_objs(ctx);
    return 0;
  }
  tbs_dbid_t type = 0;
  bool missing = false;
  tbs_status_t st =
      query_eval_ops::resolve(ctx, query_eval_ops::kMtypeLabelType, query_eval_ops::arg(node, 0),
                              generate, &type, &missing);
  if (st != 0 || missing) return st;
  // Walks the labelled versions within a scope, which is an element or a branch.
  auto labelled = [&](tbs_dbid_t scope, int32_t batch,
                      const std::function<tbs_status_t(tbs_dbid_t, bool *)> &each) {
    return vob::query::walk<tbs_dbid_t>(
        ctx, batch,
        [ctx, type, scope](ob_cursor_t **c, int32_t n, tbs_dbid_t *got, int32_t *count) {
          return lbtype_next_objs(ctx->vobh, type, scope, 0, c, n, got, count);
        },
        [&](const tbs_dbid_t &v, bool *stop) { return each(v, stop); });
  };
  if (generate != 0) {
    if (ctx->ver != 0) {
      int has = 0;
      if ((st = ver_has_label(ctx->vobh, ctx->ver, type, &has)) != 0) return st;
      if (has != 0) vob::query::add_obj(ctx, ctx->ver);
      return 0;
    }
    // The context branch narrows the search when given, else the whole element is read.
    const tbs_dbid_t scope = ctx->branch != 0 ? ctx->branch : ctx->elem;
    return labelled(scope, ctx->qkind == 1 ? 1 : query_eval_ops::kTypeBatch,
                    [ctx](tbs_dbid_t v, bool *stop) -> tbs_status_t {
                      tbs_dbid_t obj = 0;
                      const tbs_status_t s = query_eval_ops::stand_in_for(ctx, v, &obj);
                      if (s == 0) vob::query::add_obj(ctx, obj);
                      // Any labelled version stands for the same element, so an element query ends
                      // after the first one.
                      if (ctx->qkind == 1) *stop = true;
                      return s;
                    });
  }
  for (int32_t i = 0; i < ctx->num_ents; ++i) {
    const tbs_dbid_t obj = ctx->objs[size_t(i)];
    if (obj == 0) continue;
    if ((st = vob::query::restart(ctx)) != 0) return st;
    bool ok = false;
    // A version is asked about its label directly. An element or branch needs a walk inside it,
    // where a single row already proves the operator.
    if (ctx->qkind >= 3) {
      int has = 0;
      if ((st = ver_has_label(ctx->vobh, obj, type, &has)) != 0) return st;
      ok = has != 0;
    } else {
      st = labelled(obj, 1, [&ok](tbs_dbid_t, bool *stop) {
        ok = *stop = true;
        return 0;
      });
      if (st != 0) return st;
    }
    if (!ok) vob::query::remove_obj(ctx, obj);
  }
  return 0;
}

// The shared evaluator tells the two operators apart by node->op, not by which entry point was
// called.
tbs_status_t query_eval_op_lbtype_sub(query_ctx *ctx, const query_node *node, int generate) {
  return query_eval_op_lbtype(ctx, node, generate);
}

tbs_status_t query_eval_op_created_since(query_ctx *ctx, const query_node *node, int generate) {
  const char *text = query_eval_ops::arg(node, 0);
  int64_t since = 0;
  // An unreadable date is an error: the message quotes the text, and a second line shows the
  // accepted date forms.
  if (date_str_to_time(text, &since) != 0) {
    imsg_print(IMSG_KIND_ERROR, vob::query::table(), vob::query::kMsgInvalid, text);
    imsg_print(IMSG_KIND_OK, _tbs_cmsg_tbs_msg_table_adr(), vob::query::kCommonText,
               date_usage_date_time());
    return TBS_ST_ERROR;
  }
  // Here each object's own creation event is looked up. Generating branches or versions instead
  // scans the element's event list below, which avoids one lookup per object.
  if (generate == 0 || ctx->qkind == 1) {
    return vob::query::apply_pred(ctx, generate, [ctx, since](tbs_dbid_t obj, bool *ok) {
      vob_event_info_t info;
      bool found = false;
      // The comparison that follows is inclusive and in whole seconds: with since at 1000, an
      // object created at 1000 passes and one at 999 does not.
      const tbs_status_t s = query_eval_ops::creation(ctx, obj, &info, &found);
      *ok = found && info.time.tv_sec >= since;
      return s;
    });
  }
  return vob::query::walk<vob_event_long_info_t>(
      ctx, query_eval_ops::kEventBatch,
      [ctx](ob_cursor_t **c, int32_t n, vob_event_long_info_t *got, int32_t *count) {
        return elem_next_long_events(ctx->vobh, ctx->elem, c, n, got, count);
      },
      [ctx, since](const vob_event_long_info_t &e, bool *stop) -> tbs_status_t {
        // Ending at the first older event relies on the events arriving newest first; in another
        // order, later matches would be lost. The check precedes the kind test, so an old event of
        // any kind ends the scan.
        if (e.time.tv_sec < since) {
          *stop = true;
          return 0;
        }
        if (e.kind != query_eval_ops::kEventCreate) return 0;
        // The list mixes events of different objects, so the object's kind is matched with the
        // query kind: branches for kind 2, versions for 3 and up.
        if (e.obj_mtype == vob::query::kMtypeBranch && ctx->qkind == 2) {
          if (ctx->branch == 0 || e.obj_dbid == ctx->branch) vob::query::add_obj(ctx, e.obj_dbid);
        } else if (vob::query::is_version_mtype(e.obj_mtype) && ctx->qkind >= 3) {
          bool in = false;
          // The scan covers the whole element, so a version still has to pass the context's branch
          // and version limits.
          const tbs_status_t s = query_eval_ops::in_context(ctx, e.obj_dbid, &in);
          if (s != 0) return s;
          if (in) vob::query::add_obj(ctx, e.obj_dbid);
        }
        return 0;
      });
}

tbs_status_t query_eval_op_attr(query_ctx *ctx, const query_node *node, int generate) {
  switch (node->op) {
    case QUERY_OP_ATTYPE_SUB:
      return query_eval_ops::eval_attr(ctx, query_eval_ops::arg(node, 0), 0, nullptr, generate);
    // The comparison is written as text here, as the second of three arguments: type, comparison,
    // value.
    case QUERY_OP_ATTR_SUB: {
      const char *cmp = query_eval_ops::arg(node, 1);
      int32_t op = 0;
      // The table index is the operator number. Row 0 is skipped because op 0 means that no row
      // has matched yet.
      for (int32_t row = 1; row < QUERY_OP_COUNT && op == 0; ++row)
        if (strcmp(query_op_table[row].name, cmp) == 0) op = row;
      // A word can match a table row that is no comparison, so it is checked again. The range test
      // relies on NE through GE being numbered together.
      if (op != QUERY_OP_EQ && (op < QUERY_OP_NE || op > QUERY_OP_GE))
        return query_eval_ops::unrecognized(cmp);
      return query_eval_ops::eval_attr(ctx, query_eval_ops::arg(node, 0), op,
                                       query_eval_ops::arg(node, 2), generate);
    }
    case QUERY_OP_ATTYPE:
      return query_eval_ops::eval_attr_alone(ctx, node, 0, generate);
    default:
      return query_eval_ops::eval_attr_alone(ctx, node, node->op, generate);
  }
}

// The attribute operators' own entry points, each the shared evaluator.
#define QUERY_ATTR_EVALUATOR(name)                                                         \
  tbs_status_t query_eval_op_##name(query_ctx *ctx, const query_node *node, int generate) { \
    return query_eval_op_attr(ctx, node, generate);                                        \
  }
// All nine run the same code, and node->op picks the test, so an entry point reached with another
// operator's node would evaluate that operator.
QUERY_ATTR_EVALUATOR(attype_sub)
QUERY_ATTR_EVALUATOR(attr_sub)
QUERY_ATTR_EVALUATOR(attype)
QUERY_ATTR_EVALUATOR(eq)
QUERY_ATTR_EVALUATOR(ne)
QUERY_ATTR_EVALUATOR(lt)
QUERY_ATTR_EVALUATOR(le)
QUERY_ATTR_EVALUATOR(gt)
QUERY_ATTR_EVALUATOR(ge)
#undef QUERY_ATTR_EVALUATOR

tbs_status_t query_eval_op_created_by(query_ctx *ctx, const query_node *node, int generate) {
  const char *login = query_eval_ops::arg(node, 0);
  // Login names are compared exactly, including case. An object with no creation event, or with an
  // event that names no user, does not pass.
  return vob::query::apply_pred(ctx, generate, [ctx, login](tbs_dbid_t obj, bool *ok) {
    vob_event_info_t info;
    bool found = false;
    const tbs_status_t s = query_eval_ops::creation(ctx, obj, &info, &found);
    *ok = found && info.user != nullptr && strcmp(info.user, login) == 0;
    return s;
  });
}

tbs_status_t query_eval_op_hltype(query_ctx *ctx, const query_node *node, int generate) {
  const char *direction = query_eval_ops::arg(node, 1);
  // Without a direction a link either way counts. An arrow switches off the opposite side: "->"
  // leaves the from end and "<-" the to end.
  bool from = true, to = true;
  if (direction != nullptr) {
    if (strcmp(direction, "->") == 0) to = false;
    else if (strcmp(direction, "<-") == 0) from = false;
    else return query_eval_ops::unrecognized(direction);
  }
  tbs_dbid_t type = 0;
  bool missing = false;
  tbs_status_t st =
      query_eval_ops::resolve(ctx, query_eval_ops::kMtypeHlinkType, query_eval_ops::arg(node, 0),
                              generate, &type, &missing);
  if (st != 0 || missing) return st;
  return vob::query::apply_pred(ctx, generate, [ctx, type, from, to](tbs_dbid_t obj, bool *ok) {
    int has = 0;
    tbs_status_t s = 0;
    if (from) s = obj_has_hlink(ctx->vobh, obj, type, 1, &has);
    // The second direction is tried only when the first found nothing. With "<-" the first call is
    // skipped and has is still 0, so this one decides.
    if (s == 0 && has == 0 && to) s = obj_has_hlink(ctx->vobh, obj, type, 0, &has);
    *ok = has != 0;
    return s;
  });
}

tbs_status_t query_eval_op_merge(query_ctx *ctx, const query_node *node, int generate) {
  return vob::query::apply_elem_pred(ctx, generate, [ctx, node](bool *ok) -> tbs_status_t {
    *ok = false;
    tbs_dbid_t from_branch = 0, from_ver = 0, to_branch = 0, to_ver = 0, merge_type = 0;
    // Each pathname sets at most one of its two ids: the branch if there is one by that name, else
    // the version.
    tbs_status_t s = query_eval_ops::branch_or_version(ctx, query_eval_ops::arg(node, 0),
                                                       &from_branch, &from_ver);
    if (s == 0)
      s = query_eval_ops::branch_or_version(ctx, query_eval_ops::arg(node, 1), &to_branch, &to_ver);
    if (s != 0) return s;
    // A pathname that names nothing makes the operator false, with status 0.
    if ((from_branch == 0 && from_ver == 0) || (to_branch == 0 && to_ver == 0)) return 0;
    if ((s = map_get_wk_obj(ctx->vobh, query_eval_ops::kWkMergeType, &merge_type)) != 0) return s;
    const tbs_dbid_t to = to_branch != 0 ? to_branch : to_ver;
    // A version as source needs one arrow search; a branch as source has its versions searched in
    // turn.
    if (from_ver != 0)
      return query_eval_ops::merges_to(ctx, from_ver, to, to_branch != 0, merge_type, ok);
    return vob::query::branch_versions(ctx, from_branch, [&](tbs_dbid_t v, bool *stop) {
      const tbs_status_t m = query_eval_ops::merges_to(ctx, v, to, to_branch != 0, merge_type, ok);
      // The stop is needed for the answer as well as for speed: merges_to sets *ok back to false
      // on entry, so trying another version would wipe out the hit.
      if (*ok) *stop = true;
      return m;
    });
  });
}

}  // extern "C"
