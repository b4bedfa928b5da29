// Private to the query module: its facility and message indexes, the parse in progress that
// the scanner, the parser and the tree builders share, and the scanner's token value.
#ifndef VOB_VERSION_QUERY_PRIV_H
#define VOB_VERSION_QUERY_PRIV_H

#include <cstddef>

#include "ks/imsg.h"
#include "obj_priv.h"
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

}  // namespace vob::query

#endif
