// Private to the query module: its facility and message indexes, the parse in progress that
// the scanner, the parser and the tree builders share, and the scanner's token value.
#ifndef VOB_VERSION_QUERY_PRIV_H
#define VOB_VERSION_QUERY_PRIV_H

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ks/imsg.h"
#include "obj_priv.h"
#include "vob/object/ob_d.h"
#include "vob/session/utl_trans.h"
#include "vob/version/query.h"

namespace vob::query {

inline constexpr objr::Facility kQuery{"vob/query", "query"};

// Indexes of the query table.
enum : int {
  kMsgUnrecognized,
  kMsgTooMany,
  kMsgNotEnough,
  kMsgSyntax,
  kMsgInvalid,
  kMsgMoreThanOne,
  kMsgNeedsMerge,
  kMsgCount
};
inline const imsg_msg_table_t *table() { return _query_vob_msg_table_adr(); }

// Indexes of the shared common table.
inline constexpr int kCommonText = 0;          // "%s"
inline constexpr int kCommonNewline = 1;       // "\n"
inline constexpr int kCommonSpace = 4;         // " "
inline constexpr int kCommonCommaSpace = 6;    // ", "
inline constexpr int kCommonOpenParen = 8;     // "("
inline constexpr int kCommonCloseParen = 9;    // ")"
inline constexpr int kCommonUnexpected = 35;   // "Unexpected error.\n"
inline constexpr int kCommonBufferSmall = 45;  // "String buffer too small.\n"

// The query being parsed (NULL outside a parse): the scanner reads its text, the builders
// allocate in its area.
QL_API extern query_t *g_current;
// The text of the token the scanner returned last, in the current query's area (NULL for
// tokens without a text).
QL_API extern char *g_yylval;
// Starts the scanner on the current query's text, from its first character.  Exported for the
// scanner's tests, as the two variables are.
QL_API void scan_reset();

// --- Evaluation ---

// What an evaluation and its child contexts share: the candidates, built on first use, and
// the read transaction with its restart record.
struct Shared {
  std::vector<tbs_dbid_t> element, branches, versions;
  bool have_branches = false, have_versions = false;
  utl_trans_restart *restart = nullptr;
  db_db_h_t dbh = nullptr;
  // The type names of the tree by meta-type, resolved once as the evaluation starts (see
  // query_eval): 0 for a name the VOB does not know.
  std::map<std::pair<int32_t, std::string>, tbs_dbid_t> names;
};
// The meta-type that an operator's first argument names, 0 when it names no type.
int32_t named_mtype(int32_t op);

// Meta-types the evaluation tells apart.
inline constexpr int32_t kMtypeDirVersion = 3;
inline constexpr int32_t kMtypeDirElement = 2;
inline constexpr int32_t kMtypeElement = 5;
inline constexpr int32_t kMtypeDoVersion = 6;
inline constexpr int32_t kMtypeVersion = 8;
inline constexpr int32_t kMtypeBranch = 11;
inline bool is_version_mtype(int32_t m) {
  return m == kMtypeVersion || m == kMtypeDoVersion || m == kMtypeDirVersion;
}

// The restart check between batches and before each tested candidate.
tbs_status_t restart(query_ctx *ctx);
// After a read that answered 1002: some reads find a name missing only after the session
// core's name lookup has aborted the transaction in progress.  The evaluation's own
// transaction is then started again (`status` stays the answer); inside a caller's
// transaction, which is lost with it, the evaluation ends with `status`.
tbs_status_t recover(query_ctx *ctx, tbs_status_t status);
// Adds, removes and tests the objects of the result set.
void add_obj(query_ctx *ctx, tbs_dbid_t obj);
void remove_obj(query_ctx *ctx, tbs_dbid_t obj);
void clear_objs(query_ctx *ctx);
bool has_obj(const query_ctx *ctx, tbs_dbid_t obj);
// The candidates of the context's kind (the element alone for kind 1).
tbs_status_t candidates(query_ctx *ctx, const std::vector<tbs_dbid_t> **out);
// The candidate branches, whatever the kind.
tbs_status_t branch_candidates(query_ctx *ctx, const std::vector<tbs_dbid_t> **out);
// The versions on a branch and then its checked-out versions, read as the candidates are;
// `each` sets *stop to end the walk.
tbs_status_t branch_versions(query_ctx *ctx, tbs_dbid_t branch,
                             const std::function<tbs_status_t(tbs_dbid_t, bool *)> &each,
                             bool *stopped = nullptr);
// The runners: a test of one object, tried on the set (filter) or on the candidates
// (generate); and a test of the element alone, made once.
using Test = std::function<tbs_status_t(tbs_dbid_t, bool *)>;
tbs_status_t apply_pred(query_ctx *ctx, int generate, const Test &test);
tbs_status_t apply_elem_pred(query_ctx *ctx, int generate,
                             const std::function<tbs_status_t(bool *)> &test);
// A cursor read in batches of `batch` with the restart check before each; `each` sets *stop
// to end the walk early (the cursor is closed then, and on a failure).
template <class T>
using Next = std::function<tbs_status_t(ob_cursor_t **, int32_t, T *, int32_t *)>;
template <class T>
tbs_status_t walk(query_ctx *ctx, int32_t batch, const Next<T> &next,
                  const std::function<tbs_status_t(const T &, bool *)> &each);

}  // namespace vob::query

struct query_ctx_s {
  stg_area_t area;
  const query_t *query;
  vob_query_kind_t qkind;
  vobh_t vobh;
  tbs_dbid_t elem;
  tbs_dbid_t branch;
  tbs_dbid_t ver;
  vob::query::Shared *shared;
  std::vector<tbs_dbid_t> objs;  // the result set's slots; 0 is an emptied slot
  int32_t num_ents;
  int32_t num_objs;
};

namespace vob::query {

template <class T>
tbs_status_t walk(query_ctx *ctx, int32_t batch, const Next<T> &next,
                  const std::function<tbs_status_t(const T &, bool *)> &each) {
  ob_cursor_t *cursor = nullptr;
  std::vector<T> got(static_cast<size_t>(batch));
  do {
    tbs_status_t st = restart(ctx);
    int32_t count = 0;
    if (st == 0) st = next(&cursor, batch, got.data(), &count);
    bool stop = false;
    for (int32_t i = 0; st == 0 && !stop && i < count; ++i) st = each(got[size_t(i)], &stop);
    if (st != 0 || stop) {
      (void)ob_cursor_close(ctx->vobh, &cursor);
      return st;
    }
  } while (cursor != nullptr);
  return 0;
}

}  // namespace vob::query

#endif
