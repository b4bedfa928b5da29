// The query module's message table, by index, with the catalogue id of each text.  The texts
// have no catalogue set of their own.
#include "msg_rows.h"
#include "query_priv.h"

namespace {

// Builds the message table at compile time from rows of catalogue id and text, then hands its
// address to code that prints query messages by index.
constexpr vob::MsgRow kQueryMsgsRows[] = {
    /* 0 */ {1, "Unrecognized operator: \"%s\".\n"},
    /* 1 */ {2, "Too many arguments to operator \"%s\".\n"},
    /* 2 */ {3, "Not enough arguments to operator \"%s\".\n"},
    /* 3 */ {4, "Syntax error in query (near character %d).\n"},
    /* 4 */ {5, "Invalid query: \"%s\"\n"},
    /* 5 */ {6, "Query selects more than one version of element: \"%s\".\n"},
    /* 6 */ {7, "The 'needs_merge' predicate is obsolete; use 'findmerge' command instead.\n"},
};
constexpr size_t kQueryMsgsCount = sizeof kQueryMsgsRows / sizeof kQueryMsgsRows[0];
// A row added or removed without changing kMsgCount stops the build here.
static_assert(kQueryMsgsCount == vob::query::kMsgCount);
// Ids must ascend, so a new row belongs at the end with a higher id.
static_assert(vob::ids_ascending(kQueryMsgsRows));
constexpr vob::MsgColumns<kQueryMsgsCount> kQueryMsgsColumns(kQueryMsgsRows);

// Points into the static columns above, so the pointers stay valid for the whole run.
const imsg_msg_table_t kQueryMsgsTable = {"vob_lib",
                                          "vob/query",
                                          0,
                                          kQueryMsgsCount,
                                          kQueryMsgsColumns.texts.data(),
                                          kQueryMsgsColumns.ids.data()};

}  // namespace

extern "C" const imsg_msg_table_t *_query_vob_msg_table_adr(void) { return &kQueryMsgsTable; }
