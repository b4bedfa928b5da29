// The evaluation of a parsed query on one element: the frame of query_eval (one read
// transaction, restarted when its quantum runs out), the result set, the candidates built on
// first use, the two generic runners, the connectives, the dispatch, the choice of the one
// version for kind 4 and the trace dumps.
#include <cstdio>
#include <cstring>
#include <string>

#include "db_server/db_procs.h"
#include "query_priv.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"

namespace vob::query {

namespace {

const imsg_msg_table_t *cmsg() { return _tbs_cmsg_tbs_msg_table_adr(); }

// Batch sizes handed to walk, which passes them on to the cursor calls as n: 8 for lists of
// versions and branches, 4 for checkouts.
constexpr int32_t kBranchBatch = 8;
constexpr int32_t kCkoutBatch = 4;

// A child context: the parent's fields and shared state, an empty result set of its own.
query_ctx child_of(const query_ctx *ctx) {
  // The copy takes the shared pointer as it is, so names, candidate lists and the transaction
  // handle stay common: a list built or a transaction restarted under a child is seen by the
  // parent too.
  query_ctx child = *ctx;
  child.objs.clear();
  child.num_ents = 0;
  child.num_objs = 0;
  return child;
}

// The element's checked-out versions, on `branch` only when it is given.
tbs_status_t ckout_versions(query_ctx *ctx, tbs_dbid_t branch,
                            const std::function<tbs_status_t(tbs_dbid_t, bool *)> &each,
                            bool *stopped) {
  return walk<vob_ckout_info_t>(
      ctx, kCkoutBatch,
      [ctx](ob_cursor_t **c, int32_t n, vob_ckout_info_t *out, int32_t *got) {
        return elem_next_ckouts(ctx->vobh, ctx->elem, c, n, out, got);
      },
      [&](const vob_ckout_info_t &ck, bool *stop) -> tbs_status_t {
        // Branch 0 stands for no filter and lets checkouts on every branch through; skipped ones
        // return 0 so that the walk goes on.
        if (branch != 0 && ck.branch_dbid != branch) return 0;
        const tbs_status_t st = each(ck.ckout_ver_dbid, stop);
        // The flag is only raised here, never lowered, so a caller that passes one must set it to
        // false first. Null is allowed when the caller does not care.
        if (*stop && stopped != nullptr) *stopped = true;
        return st;
      });
}

// The versions of `branch` in order, each followed at once by the versions of the branches
// that sprout from it.
tbs_status_t tree_versions(query_ctx *ctx, tbs_dbid_t branch, std::vector<tbs_dbid_t> *out) {
  // Recurses through the sub-branches of each version. If the branch holds versions 1 and 2, and a
  // branch with versions 5 and 6 sprouts from 1, the output is 1, 5, 6, 2. Entries are appended,
  // so on failure the versions found so far remain in the output and the caller has to clear them.
  return walk<tbs_dbid_t>(
      ctx, kBranchBatch,
      [ctx, branch](ob_cursor_t **c, int32_t n, tbs_dbid_t *got, int32_t *count) {
        return branch_next_vers(ctx->vobh, branch, c, n, got, count);
      },
      [ctx, out](const tbs_dbid_t &version, bool *) -> tbs_status_t {
        out->push_back(version);
        return walk<tbs_dbid_t>(
            ctx, kBranchBatch,
            [ctx, version](ob_cursor_t **c, int32_t n, tbs_dbid_t *got, int32_t *count) {
              return ver_next_sub_branches(ctx->vobh, version, c, n, got, count);
            },
            [ctx, out](const tbs_dbid_t &sub, bool *) { return tree_versions(ctx, sub, out); });
      });
}

// The branch and its sub-branches, depth first in pre-order.
tbs_status_t tree_branches(query_ctx *ctx, tbs_dbid_t branch, std::vector<tbs_dbid_t> *out) {
  // The branch is recorded before its sub-branches are walked, which gives the pre-order: a main
  // branch M with sub-branches A and B, where A has A1, comes out as M, A, A1, B.
  out->push_back(branch);
  return walk<tbs_dbid_t>(
      ctx, kBranchBatch,
      [ctx, branch](ob_cursor_t **c, int32_t n, tbs_dbid_t *got, int32_t *count) {
        return branch_next_sub_branches(ctx->vobh, branch, c, n, got, count);
      },
      [ctx, out](const tbs_dbid_t &sub, bool *) { return tree_branches(ctx, sub, out); });
}

// Fills the shared branch list once per evaluation. A context limited to one branch gets that
// branch alone, without its sub-branches; otherwise the whole tree is collected from the main
// branch down.
tbs_status_t cand_branches(query_ctx *ctx) {
  Shared &s = *ctx->shared;
  if (s.have_branches) return 0;
  if (ctx->branch != 0) {
    s.branches.push_back(ctx->branch);
  } else {
    tbs_dbid_t main = 0;
    tbs_status_t st = elem_get_main_branch(ctx->vobh, ctx->elem, &main);
    if (st == 0) st = tree_branches(ctx, main, &s.branches);
    // A half-built list must not survive: have_branches is still false, so the next call would
    // append the full tree behind the leftovers and list branches twice.
    if (st != 0) {
      s.branches.clear();
      return st;
    }
  }
  s.have_branches = true;
  return 0;
}

// Fills the shared version list once, from the narrowest scope given: the one version, else the
// versions of one branch without its sub-branches, else the whole version tree of the element.
tbs_status_t cand_vers(query_ctx *ctx) {
  Shared &s = *ctx->shared;
  if (s.have_versions) return 0;
  tbs_status_t st = 0;
  // A checked-out version is on no branch's list of versions until it is checked in: the
  // checkouts add versions not listed before.
  auto keep = [&s](tbs_dbid_t v, bool *) -> tbs_status_t {
    s.versions.push_back(v);
    return 0;
  };
  if (ctx->ver != 0) {
    s.versions.push_back(ctx->ver);
  } else if (ctx->branch != 0) {
    // branch_versions visits the checkouts on that branch as well, so unlike the whole-tree case
    // this one needs no separate checkout walk.
    st = branch_versions(ctx, ctx->branch, keep);
  } else {
    tbs_dbid_t main = 0;
    st = elem_get_main_branch(ctx->vobh, ctx->elem, &main);
    if (st == 0) st = tree_versions(ctx, main, &s.versions);
    // Branch 0 takes the checkouts of the entire element. They follow the tree's versions in the
    // list, and since keep never asks to stop, no stop flag is passed.
    if (st == 0) st = ckout_versions(ctx, 0, keep, nullptr);
  }
  // As with the branches, a partial list is dropped before the flag is set, so that a later call
  // starts from empty.
  if (st != 0) {
    s.versions.clear();
    return st;
  }
  s.have_versions = true;
  return 0;
}

// Whether an object's meta-type is one of the query kind's.
void check_kind(query_ctx *ctx, tbs_dbid_t obj) {
  int32_t mtype = 0;
  // This check only serves tracing: if the meta-type cannot be read it gives up silently, and a
  // mismatch is reported below without keeping the object out of the result set.
  if (map_obj_get_mtype(ctx->vobh, obj, &mtype) != 0) return;
  bool ok = false;
  switch (ctx->qkind) {
    case 1: ok = mtype == kMtypeElement || mtype == kMtypeDirElement; break;
    case 2: ok = mtype == kMtypeBranch; break;
    // Kinds 3 and 4 both collect versions; they differ only after the evaluation, when kind 4 is
    // cut down to one.
    default: ok = is_version_mtype(mtype); break;
  }
  if (!ok) (void)objr::invalid(kQuery, "query_add_obj", __LINE__);
}

// Maps the operator to its evaluator, passing generate through unchanged: nonzero adds matching
// objects to the context's set, 0 removes those that do not match from it. An operator without a
// case is logged as an internal error and ends the evaluation.
tbs_status_t dispatch(query_ctx *ctx, const query_node *node, int generate) {
  switch (node->op) {
    case QUERY_OP_ELTYPE: return query_eval_op_eltype(ctx, node, generate);
    case QUERY_OP_POOL: return query_eval_op_pool(ctx, node, generate);
    case QUERY_OP_NEEDS_MERGE: return query_eval_op_needs_merge_pred(ctx, node, generate);
    case QUERY_OP_TRTYPE: return query_eval_op_trtype(ctx, node, generate);
    case QUERY_OP_BRTYPE: return query_eval_op_brtype(ctx, node, generate);
    case QUERY_OP_VERSION: return query_eval_op_version(ctx, node, generate);
    case QUERY_OP_LBTYPE: return query_eval_op_lbtype(ctx, node, generate);
    case QUERY_OP_LBTYPE_SUB: return query_eval_op_lbtype_sub(ctx, node, generate);
    case QUERY_OP_CREATED_SINCE: return query_eval_op_created_since(ctx, node, generate);
    case QUERY_OP_ATTYPE_SUB: return query_eval_op_attype_sub(ctx, node, generate);
    case QUERY_OP_ATTR_SUB: return query_eval_op_attr_sub(ctx, node, generate);
    case QUERY_OP_EQ: return query_eval_op_eq(ctx, node, generate);
    case QUERY_OP_ATTYPE: return query_eval_op_attype(ctx, node, generate);
    case QUERY_OP_CREATED_BY: return query_eval_op_created_by(ctx, node, generate);
    case QUERY_OP_NE: return query_eval_op_ne(ctx, node, generate);
    case QUERY_OP_LT: return query_eval_op_lt(ctx, node, generate);
    case QUERY_OP_LE: return query_eval_op_le(ctx, node, generate);
    case QUERY_OP_GT: return query_eval_op_gt(ctx, node, generate);
    case QUERY_OP_GE: return query_eval_op_ge(ctx, node, generate);
    case QUERY_OP_HLTYPE: return query_eval_op_hltype(ctx, node, generate);
    case QUERY_OP_MERGE: return query_eval_op_merge(ctx, node, generate);
    case QUERY_OP_AND: return query_eval_op_and(ctx, node, generate);
    case QUERY_OP_OR: return query_eval_op_or(ctx, node, generate);
    case QUERY_OP_NOT: return query_eval_op_not(ctx, node, generate);
    default:
      tbs_log_int_error(kQuery.subsystem, cmsg(), kCommonUnexpected, kQuery.module, __LINE__,
                        nullptr);
      return TBS_ST_ERROR;
  }
}

// Prints "label=value" for the dump.
void field(const char *label, int64_t value, bool last) {
  char text[96];
  snprintf(text, sizeof text, "%s=%lld", label, static_cast<long long>(value));
  imsg_print(IMSG_KIND_OK, cmsg(), kCommonText, text);
  // The separator depends on last, so a run of fields stays on one output line until the call that
  // passes true ends it.
  imsg_print(IMSG_KIND_OK, cmsg(), last ? kCommonNewline : kCommonCommaSpace);
}

// Resolves the type names of the tree.  A name the VOB does not know ends the transaction in
// progress when it is resolved through the session's name lookup, so that lookup serves only
// outside every transaction (before the evaluation's own starts); inside a caller's
// transaction (`dbh` given) the names are asked of the database directly, where not-found is
// an answer.
tbs_status_t resolve_names(vobh_t v, const query_node *root, Shared *shared, db_db_h_t dbh) {
  // An explicit stack takes the place of recursion. The order in which nodes are visited does not
  // matter, because the results go into a map.
  std::vector<const query_node *> pending{root};
  while (!pending.empty()) {
    const query_node *node = pending.back();
    pending.pop_back();
    // The range test has to come before the table access below, since op is used there as an index
    // into query_op_table.
    if (node == nullptr || node->op <= 0 || node->op >= QUERY_OP_COUNT) continue;
    // A nonzero query_args marks an operator whose arguments are themselves nodes; they are
    // queued, and the operator has no type name of its own to resolve.
    if (query_op_table[node->op].query_args != 0) {
      for (int32_t i = 0; i < node->argc; ++i)
        pending.push_back(static_cast<const query_node *>(node->args[i]));
      continue;
    }
    const int32_t mtype = named_mtype(node->op);
    if (mtype == 0 || node->argc == 0) continue;
    // The meta-type is part of the key, so one name used for both a label type and a branch type
    // makes two entries, while a name repeated under the same meta-type is looked up only once.
    const auto key = std::make_pair(mtype, std::string(static_cast<const char *>(node->args[0])));
    if (shared->names.count(key) != 0) continue;
    tbs_dbid_t dbid = 0;
    tbs_status_t st = 0;
    if (dbh == nullptr) {
      st = map_obj_resolve_name(v, mtype, key.second.c_str(), &dbid);
    } else {
      db_dbid_t found = 0;
      const int32_t db = db_obj_resolve_name(dbh, mtype, key.second.c_str(), &found);
      // Translated to the session's status so that both ways of looking up a name meet in the same
      // test below.
      if (db == DB_S_NOT_FOUND) st = TBS_ST_NOT_FOUND;
      else if (db != 0)
        st = map_db_report_error_trace(v, db, kQuery.subsystem, kQuery.module, __LINE__);
      dbid = found;
    }
    if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
    // An unknown name is stored as 0 rather than failing, so the evaluators can tell a name that
    // was looked up and not found from one that has no entry at all.
    shared->names[key] = st == 0 ? dbid : 0;
  }
  return 0;
}

}  // namespace

tbs_status_t restart(query_ctx *ctx) {
  // The handle is passed by address and lives in the shared state, so a handle replaced by the
  // restart reaches the parent and child contexts alike.
  return utl_restart_trans(ctx->shared->restart, ctx->vobh, &ctx->shared->dbh);
}

// Puts a read transaction back after a not-found status has ended the current one. A return of 0
// says nothing about the status passed in: other failures also give 0 and are left for the caller
// to handle.
tbs_status_t recover(query_ctx *ctx, tbs_status_t status) {
  if (status != TBS_ST_NOT_FOUND || map_db_trans_in_progress(ctx->vobh) != 0) return 0;
  (void)map_db_abort_trans(ctx->vobh, &ctx->shared->dbh);
  // With a transaction level still open after the abort, an enclosing transaction exists and a
  // fresh one cannot be started on its own here, so the not-found status goes back to the caller.
  if (ctx->vobh->tr_lvl != 0) return status;
  return map_db_start_trans(ctx->vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &ctx->shared->dbh);
}

// Linear search over the used slots. A 0 in the array marks a slot freed by remove_obj, so asking
// for 0 would match such a hole; callers rule out 0 first.
bool has_obj(const query_ctx *ctx, tbs_dbid_t obj) {
  for (int32_t i = 0; i < ctx->num_ents; ++i)
    if (ctx->objs[size_t(i)] == obj) return true;
  return false;
}

void add_obj(query_ctx *ctx, tbs_dbid_t obj) {
  // 0 is reserved for freed slots and must never be stored as an object. Dropping duplicates here
  // is what lets several generating operands add to one set and keeps num_objs a count of distinct
  // objects.
  if (obj == 0 || has_obj(ctx, obj)) return;
  if (imsg_trace_wanted(kQuery.subsystem, 1)) check_kind(ctx, obj);
  ++ctx->num_objs;
  // The first freed slot is reused before the array grows. With slots 7, 0, 9, adding 5 gives 7,
  // 5, 9: num_ents stays 3 and num_objs goes from 2 to 3. The slot order is therefore not always
  // the order of insertion.
  for (int32_t i = 0; i < ctx->num_ents; ++i) {
    if (ctx->objs[size_t(i)] == 0) {
      ctx->objs[size_t(i)] = obj;
      return;
    }
  }
  // Doubles the capacity when full: 4 becomes 8. The comparison with needed covers a capacity of
  // 0, as an empty child may have, where doubling would stay at 0 and needed is 1.
  if (ctx->objs.size() == ctx->objs.capacity()) {
    const size_t twice = 2 * ctx->objs.capacity(), needed = ctx->objs.size() + 1;
    ctx->objs.reserve(twice > needed ? twice : needed);
  }
  ctx->objs.push_back(obj);
  // num_ents counts slots, holes included, and has to match objs.size(), because the loops here
  // index the array up to num_ents.
  ++ctx->num_ents;
}

// Leaves a hole instead of erasing the entry, so that callers may remove objects while they loop
// over the slots by index. The object must not be 0, or an existing hole would match and num_objs
// would drop wrongly.
void remove_obj(query_ctx *ctx, tbs_dbid_t obj) {
  for (int32_t i = 0; i < ctx->num_ents; ++i) {
    if (ctx->objs[size_t(i)] == obj) {
      ctx->objs[size_t(i)] = 0;
      --ctx->num_objs;
      return;
    }
  }
}

void clear_objs(query_ctx *ctx) {
  // The slots are zeroed but num_ents is kept, so later additions fill them again from the front.
  for (int32_t i = 0; i < ctx->num_ents; ++i) ctx->objs[size_t(i)] = 0;
  ctx->num_objs = 0;
}

// Gives the objects a query of this kind may return at all. The pointer leads into the shared
// state and is set even on failure, so the status has to be checked before the list is used.
tbs_status_t candidates(query_ctx *ctx, const std::vector<tbs_dbid_t> **out) {
  if (ctx->qkind == 1) {
    ctx->shared->element.assign(1, ctx->elem);
    *out = &ctx->shared->element;
    return 0;
  }
  // Kind 2 takes branches; the remaining kinds, 3 and 4, take versions.
  const tbs_status_t st = ctx->qkind == 2 ? cand_branches(ctx) : cand_vers(ctx);
  *out = ctx->qkind == 2 ? &ctx->shared->branches : &ctx->shared->versions;
  return st;
}

// Gives the branch list whatever the query kind is, for evaluators that need branches while the
// result consists of something else. It shares its cache with the candidates of kind 2.
tbs_status_t branch_candidates(query_ctx *ctx, const std::vector<tbs_dbid_t> **out) {
  *out = &ctx->shared->branches;
  return cand_branches(ctx);
}

// Calls each for the versions on the branch and then for its checkouts. A stop request from each
// ends both parts, and stopped, when given, is written in every case, also on failure.
tbs_status_t branch_versions(query_ctx *ctx, tbs_dbid_t branch,
                             const std::function<tbs_status_t(tbs_dbid_t, bool *)> &each,
                             bool *stopped) {
  bool stop_seen = false;
  tbs_status_t st = walk<tbs_dbid_t>(
      ctx, kBranchBatch,
      [ctx, branch](ob_cursor_t **c, int32_t n, tbs_dbid_t *got, int32_t *count) {
        return branch_next_vers(ctx->vobh, branch, c, n, got, count);
      },
      [&](const tbs_dbid_t &v, bool *stop) -> tbs_status_t {
        const tbs_status_t s = each(v, stop);
        // The walk keeps its stop flag to the callback, so the request is noted here; otherwise
        // the checkouts would still be visited after the caller had asked to stop.
        if (*stop) stop_seen = true;
        return s;
      });
  if (st == 0 && !stop_seen) st = ckout_versions(ctx, branch, each, &stop_seen);
  if (stopped != nullptr) *stopped = stop_seen;
  return st;
}

// Runs a test per object. With generate 0 it filters the context's set in place; otherwise it
// tests the candidates and adds those that pass, leaving what is already in the set untouched.
tbs_status_t apply_pred(query_ctx *ctx, int generate, const Test &test) {
  if (generate == 0) {
    // Indexing up to num_ents stays valid although objects are removed inside the loop, since a
    // removal only zeroes the slot.
    for (int32_t i = 0; i < ctx->num_ents; ++i) {
      const tbs_dbid_t obj = ctx->objs[size_t(i)];
      if (obj == 0) continue;
      bool ok = false;
      // A restart is offered before each object, so a long scan does not hold one read transaction
      // throughout.
      tbs_status_t st = restart(ctx);
      if (st == 0) st = test(obj, &ok);
      if (st != 0) return st;
      if (!ok) remove_obj(ctx, obj);
    }
    return 0;
  }
  const std::vector<tbs_dbid_t> *cands = nullptr;
  if (const tbs_status_t st = candidates(ctx, &cands); st != 0) return st;
  // The loop runs over a copy because the candidates belong to the shared state, which a test can
  // reach; its iterators must not depend on that vector staying as it is.
  const std::vector<tbs_dbid_t> list = *cands;
  for (const tbs_dbid_t obj : list) {
    bool ok = false;
    tbs_status_t st = restart(ctx);
    if (st == 0) st = test(obj, &ok);
    if (st != 0) return st;
    if (ok) add_obj(ctx, obj);
  }
  return 0;
}

// For a condition that holds or fails for the element as a whole: the test is asked once, and its
// answer applies to every object. True keeps the set or adds all candidates; false empties the set
// or adds nothing.
tbs_status_t apply_elem_pred(query_ctx *ctx, int generate,
                             const std::function<tbs_status_t(bool *)> &test) {
  bool ok = false;
  if (const tbs_status_t st = test(&ok); st != 0) return st;
  if (generate == 0) {
    if (!ok) clear_objs(ctx);
    return 0;
  }
  if (!ok) return 0;
  const std::vector<tbs_dbid_t> *cands = nullptr;
  if (const tbs_status_t st = candidates(ctx, &cands); st != 0) return st;
  const std::vector<tbs_dbid_t> list = *cands;
  for (const tbs_dbid_t obj : list) add_obj(ctx, obj);
  return 0;
}

}  // namespace vob::query

extern "C" {

// The way into every node: the connectives evaluate their operands through here rather than
// through dispatch, so argument checks and tracing apply at each level of the tree.
tbs_status_t query_eval_node(query_ctx *ctx, const query_node *node, int generate) {
  vob::trace_called(vob::query::kQuery.subsystem, "query_eval_node");
  if (ctx == nullptr || node == nullptr)
    return vob::objr::invalid(vob::query::kQuery, "query_eval_node", __LINE__, TBS_ST_ERROR);
  const tbs_status_t st = vob::query::dispatch(ctx, node, generate);
  // The dump comes after a successful evaluation, so it shows the set as this node has left it.
  if (st == 0 && imsg_trace_wanted(vob::query::kQuery.subsystem, 2)) {
    query_dump_node(node, 0, 0);
    query_dump_ctx(ctx, 0);
  }
  return st;
}

tbs_status_t query_eval_op_and(query_ctx *ctx, const query_node *node, int generate) {
  auto *left = static_cast<const query_node *>(node->args[0]);
  auto *right = static_cast<const query_node *>(node->args[1]);
  // The cheaper operand, earlier in the table, goes first.
  const query_node *first = right->op < left->op ? right : left;
  // With equal operators the left operand goes first.
  const query_node *second = first == left ? right : left;
  if (generate == 0) {
    tbs_status_t st = query_eval_node(ctx, first, 0);
    // An intersection with an empty set is empty, so the second operand is not evaluated at all.
    if (st == 0 && ctx->num_objs > 0) st = query_eval_node(ctx, second, 0);
    return st;
  }
  // The result set may already hold objects from the other side of an enclosing OR, and filtering
  // it directly would lose them. If it holds 1 and the operands of the AND give 2, 3 and then keep
  // only 3, the child ends with 3 and the merged set is 1, 3.
  query_ctx child = vob::query::child_of(ctx);
  tbs_status_t st = query_eval_node(&child, first, 1);
  if (st == 0 && child.num_objs > 0) st = query_eval_node(&child, second, 0);
  if (st != 0) return st;
  // Holes in the child arrive here as 0, which add_obj ignores.
  for (int32_t i = 0; i < child.num_ents; ++i) vob::query::add_obj(ctx, child.objs[size_t(i)]);
  return 0;
}

tbs_status_t query_eval_op_or(query_ctx *ctx, const query_node *node, int generate) {
  auto *left = static_cast<const query_node *>(node->args[0]);
  auto *right = static_cast<const query_node *>(node->args[1]);
  if (generate != 0) {
    // Both operands add to the same set; an object matched by both is stored once, thanks to the
    // duplicate test in add_obj.
    const tbs_status_t st = query_eval_node(ctx, left, 1);
    return st != 0 ? st : query_eval_node(ctx, right, 1);
  }
  // Filtering by one operand after the other would compute an AND, so both are generated into a
  // child and the set is intersected with it. With 1, 2, 3 in the set and operands giving 1 and 3,
  // 4, the child is 1, 3, 4 and the set keeps 1, 3; 4 is not added.
  query_ctx child = vob::query::child_of(ctx);
  tbs_status_t st = query_eval_node(&child, left, 1);
  if (st == 0) st = query_eval_node(&child, right, 1);
  if (st != 0) return st;
  for (int32_t i = 0; i < ctx->num_ents; ++i) {
    const tbs_dbid_t obj = ctx->objs[size_t(i)];
    if (obj != 0 && !vob::query::has_obj(&child, obj)) vob::query::remove_obj(ctx, obj);
  }
  return 0;
}

// Builds the operand's matches in a child, turns them into their complement among the candidates,
// then merges or intersects. The complement reaches no further than the candidates: for a query
// limited to one branch it covers that branch only.
tbs_status_t query_eval_op_not(query_ctx *ctx, const query_node *node, int generate) {
  query_ctx child = vob::query::child_of(ctx);
  tbs_status_t st = query_eval_node(&child, static_cast<const query_node *>(node->args[0]), 1);
  const std::vector<tbs_dbid_t> *cands = nullptr;
  if (st == 0) st = vob::query::candidates(ctx, &cands);
  if (st != 0) return st;
  const std::vector<tbs_dbid_t> list = *cands;
  // Each candidate switches its membership in the child. With candidates 1, 2, 3 and operand 2,
  // adding 1 gives 2, 1; removing 2 gives 0, 1; adding 3 fills the hole and leaves 3, 1. This
  // relies on a candidate list without duplicates, as a second visit would undo the first.
  for (const tbs_dbid_t obj : list) {
    if (vob::query::has_obj(&child, obj)) vob::query::remove_obj(&child, obj);
    else vob::query::add_obj(&child, obj);
  }
  if (generate != 0) {
    for (int32_t i = 0; i < child.num_ents; ++i) vob::query::add_obj(ctx, child.objs[size_t(i)]);
    return 0;
  }
  for (int32_t i = 0; i < ctx->num_ents; ++i) {
    const tbs_dbid_t obj = ctx->objs[size_t(i)];
    if (obj != 0 && !vob::query::has_obj(&child, obj)) vob::query::remove_obj(ctx, obj);
  }
  return 0;
}

// Reduces the set to one version or none. Checked-out versions are passed over; the rest are
// decided by version number when a branch was given, and must otherwise be a single version.
tbs_status_t query_select_one_ver(query_ctx *ctx) {
  tbs_dbid_t chosen = 0;
  uint32_t best = 0;
  for (int32_t i = 0; i < ctx->num_ents; ++i) {
    const tbs_dbid_t v = ctx->objs[size_t(i)];
    if (v == 0) continue;
    int placeholder = 0;
    tbs_status_t st = ver_is_checked_out(ctx->vobh, v, &placeholder);
    if (st != 0) return st;
    if (placeholder != 0) continue;
    if (ctx->branch != 0) {
      uint32_t number = 0;
      if ((st = ver_get_ver_num(ctx->vobh, v, &number)) != 0) return st;
      // The highest number wins: 3, 7, 5 selects 7. Testing chosen for 0 accepts the first version
      // whatever its number is.
      if (chosen == 0 || number >= best) {
        chosen = v;
        best = number;
      }
    } else if (chosen != 0) {
      // Without a branch there is no choice by number, so a second remaining version makes the
      // query ambiguous, which is reported with the expression and fails.
      imsg_print(IMSG_KIND_ERROR, vob::query::table(), vob::query::kMsgMoreThanOne,
                 ctx->query->expr);
      return TBS_ST_ERROR;
    } else {
      chosen = v;
    }
  }
  vob::query::clear_objs(ctx);
  // If nothing was chosen this adds 0, which add_obj ignores: the set is then empty and the call
  // still succeeds.
  vob::query::add_obj(ctx, chosen);
  return 0;
}

// With start nonzero it prints the query and the fixed fields before the result set; with 0 only
// the set. query_eval uses the first form once up front, query_eval_node the second after each
// node.
void query_dump_ctx(const query_ctx *ctx, int start) {
  if (ctx == nullptr) return;
  if (start != 0) {
    imsg_print(IMSG_KIND_TRACE, vob::query::cmsg(), vob::query::kCommonText, "parse/query info:\n");
    const query_t *q = ctx->query;
    // A null expression is replaced by an empty text because appending a null pointer to a
    // std::string is undefined.
    std::string expr = std::string("expr=\"") + (q->expr != nullptr ? q->expr : "") + "\"";
    imsg_print(IMSG_KIND_OK, vob::query::cmsg(), vob::query::kCommonText, expr.c_str());
    imsg_print(IMSG_KIND_OK, vob::query::cmsg(), vob::query::kCommonCommaSpace);
    vob::query::field("expr_ix", q->expr_ix, false);
    vob::query::field("area", static_cast<int64_t>(reinterpret_cast<intptr_t>(q->area)), false);
    vob::query::field("error", q->error, true);
    query_dump_node(q->root, 0, 1);
    vob::query::field("qkind", ctx->qkind, false);
    vob::query::field("vobh", static_cast<int64_t>(reinterpret_cast<intptr_t>(ctx->vobh)), false);
    vob::query::field("elem", ctx->elem, false);
    vob::query::field("branch", ctx->branch, false);
    vob::query::field("ver", ctx->ver, true);
  }
  vob::query::field("num_ents", ctx->num_ents, false);
  vob::query::field("num_objs", ctx->num_objs, true);
  for (int32_t i = 0; i < ctx->num_ents; ++i) {
    if (ctx->objs[size_t(i)] == 0) continue;
    char text[24];
    snprintf(text, sizeof text, "%u ", static_cast<unsigned>(ctx->objs[size_t(i)]));
    imsg_print(IMSG_KIND_OK, vob::query::cmsg(), vob::query::kCommonText, text);
  }
  imsg_print(IMSG_KIND_OK, vob::query::cmsg(), vob::query::kCommonNewline);
  imsg_print(IMSG_KIND_OK, vob::query::cmsg(), vob::query::kCommonNewline);
}

tbs_status_t query_eval(const query_t *query, vobh_t v, tbs_dbid_t element, tbs_dbid_t obj,
                        vob_query_kind_t kind, int32_t max, stg_area_t area, tbs_dbid_t **objs,
                        int32_t *count) {
  static constexpr const char kName[] = "query_eval";
  vob::trace_called(vob::query::kQuery.subsystem, kName);
  // The outputs are emptied before anything can fail and filled only at the very end, so after an
  // error the caller finds null and 0 wherever it passed pointers.
  if (objs != nullptr) *objs = nullptr;
  if (count != nullptr) *count = 0;
  if (objs == nullptr || count == nullptr)
    return vob::objr::invalid(vob::query::kQuery, kName, __LINE__, TBS_ST_ERROR);
  if (!vob::check_handle(v, vob::query::kQuery.module, __LINE__)) return TBS_ST_ERROR;
  vob::query::Shared shared;
  query_ctx ctx{};
  stg_area_t eval_area = nullptr;
  // The common exit for errors. Each resource is tested for null, so it can be called at any stage
  // below, and it returns the status it was given so that callers can return its result directly.
  auto fail = [&](tbs_status_t st, int line) {
    if (shared.restart != nullptr) (void)utl_free_transaction_restart(shared.restart);
    if (eval_area != nullptr) stg_delete_area(&eval_area);
    if (imsg_trace_wanted(vob::query::kQuery.subsystem, 1)) {
      imsg_print(IMSG_KIND_TRACE, vob::vob_table(), vob::VOB_MSG_FAILURE_IN, kName,
                 vob::query::kQuery.module, line);
      if (st == TBS_ST_NOT_FOUND)
        imsg_print(IMSG_KIND_TRACE, vob::vob_table(), vob::objr::kVobAbortNotFound, kName);
    }
    if (shared.dbh != nullptr) (void)map_db_abort_trans(v, &shared.dbh);
    return st;
  };
  // Outside every transaction the names are resolved before the evaluation's own starts.
  const bool nested = v->tr_lvl > 0;
  // A null query is merely passed over here; it is refused further down, once the transaction has
  // started.
  tbs_status_t st =
      query != nullptr && !nested ? vob::query::resolve_names(v, query->root, &shared, nullptr) : 0;
  if (st != 0) return fail(st, __LINE__);
  st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &shared.dbh);
  if (st != 0) return fail(st, __LINE__);
  // Inside a caller's transaction the lookup needs a database handle, so it has to wait until the
  // start above has supplied one.
  if (query != nullptr && nested &&
      (st = vob::query::resolve_names(v, query->root, &shared, shared.dbh)) != 0)
    return fail(st, __LINE__);
  if (query == nullptr)
    return fail(vob::objr::invalid(vob::query::kQuery, kName, __LINE__, TBS_ST_ERROR), __LINE__);
  int32_t mtype = 0;
  if (obj != 0 && (st = map_obj_get_mtype(v, obj, &mtype)) != 0) return fail(st, __LINE__);
  if ((st = utl_setup_transaction_restart(0, 0, &shared.restart)) != 0) return fail(st, __LINE__);
  // An object of 0 means the whole element. A branch can narrow kinds 2 to 4 and a version only
  // kinds 3 and 4; kind 1, which returns the element itself, takes no object.
  const bool accepted = obj == 0 || (mtype == vob::query::kMtypeBranch && kind >= 2 && kind <= 4) ||
                        (vob::query::is_version_mtype(mtype) && (kind == 3 || kind == 4));
  if (!accepted || kind < 1 || kind > 4)
    return fail(vob::objr::invalid(vob::query::kQuery, kName, __LINE__, TBS_ST_ERROR), __LINE__);
  // These checks cost extra reads and run only while tracing. Otherwise the caller is relied on to
  // pass an actual element and an object that belongs to it.
  if (imsg_trace_wanted(vob::query::kQuery.subsystem, 1)) {
    int32_t elem_mtype = 0;
    if (element == 0)
      return fail(vob::objr::invalid(vob::query::kQuery, kName, __LINE__, TBS_ST_ERROR), __LINE__);
    if ((st = map_obj_get_mtype(v, element, &elem_mtype)) != 0) return fail(st, __LINE__);
    if (elem_mtype != vob::query::kMtypeElement && elem_mtype != vob::query::kMtypeDirElement)
      return fail(vob::objr::not_supported(vob::query::kQuery, kName, elem_mtype, __LINE__),
                  __LINE__);
    tbs_dbid_t owner = 0;
    if (obj != 0 && ((st = obj_get_elem(v, obj, &owner)) != 0 || owner != element))
      return fail(
          st != 0 ? st : vob::objr::invalid(vob::query::kQuery, kName, __LINE__, TBS_ST_ERROR),
          __LINE__);
  }
  // Scratch area for the evaluation, deleted on both the normal and the error exit. The result
  // therefore must not be allocated from it.
  if ((eval_area = stg_create_area(1024)) == nullptr)
    return fail(vob::objr::unexpected(vob::query::kQuery, __LINE__), __LINE__);
  ctx.area = eval_area;
  ctx.query = query;
  ctx.qkind = kind;
  ctx.vobh = v;
  ctx.elem = element;
  // At most one of branch and ver is set, from the meta-type of the object; both being 0 selects
  // the whole element.
  ctx.branch = mtype == vob::query::kMtypeBranch ? obj : 0;
  ctx.ver = vob::query::is_version_mtype(mtype) ? obj : 0;
  ctx.shared = &shared;
  ctx.objs.reserve(4);
  if (imsg_trace_wanted(vob::query::kQuery.subsystem, 2)) query_dump_ctx(&ctx, 1);
  // The root has to generate, as the set is still empty and filtering it would yield nothing.
  if ((st = query_eval_node(&ctx, query->root, 1)) != 0) return fail(st, __LINE__);
  if (kind == 4 && (st = query_select_one_ver(&ctx)) != 0) return fail(st, __LINE__);
  tbs_dbid_t *out = nullptr;
  int32_t n = ctx.num_objs;
  if (n > 0) {
    // A max of -1 means no limit. With 5 objects found and a max of 3, the caller gets 3 and a
    // count of 3, with no sign that more matched; a max of 0 gives null and 0.
    if (max != -1 && n >= max) n = max;
    if (n > 0) {
      // Taken from the caller's area, so the array outlives this call and belongs to the caller on
      // success.
      out = static_cast<tbs_dbid_t *>(stg_alloc(area, sizeof(tbs_dbid_t) * size_t(n)));
      if (out == nullptr) return fail(TBS_ST_ENOMEM, __LINE__);
      int32_t k = 0;
      // Packs the objects by skipping holes; the bound on k applies the limit, so it is the first
      // n in slot order that are returned.
      for (int32_t i = 0; i < ctx.num_ents && k < n; ++i)
        if (ctx.objs[size_t(i)] != 0) out[k++] = ctx.objs[size_t(i)];
    }
  }
  (void)utl_free_transaction_restart(shared.restart);
  // Cleared so that fail, if ending the transaction goes wrong, does not free the restart state a
  // second time.
  shared.restart = nullptr;
  stg_delete_area(&eval_area);
  if ((st = map_db_end_trans(v, &shared.dbh)) != 0) {
    // Only a heap array is freed singly; from any other area the memory stays with that area and
    // its owner.
    if (area == STG_AREA_HEAP) stg_free(out);
    return fail(st, __LINE__);
  }
  *objs = out;
  *count = n;
  return 0;
}

}  // extern "C"
