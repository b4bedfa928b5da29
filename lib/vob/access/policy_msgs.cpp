// The policy module's message table, by index, with the catalogue id of each text.
#include "vob/access/policy.h"

#include "msg_rows.h"

namespace {

// Holds the texts of the policy messages and publishes them as one message table. The rows keep
// each id beside its text for reading; kPolicyMsgsColumns splits them at compile time into
// parallel columns of texts and ids. The table handed out points into those columns, and callers
// reach it through _policy_vob_msg_table_adr and pick a text by its index.
constexpr vob::MsgRow kPolicyMsgsRows[] = {
    /* 0 */ {1, "Predefined object to represent default policy."},
    /* 1 */ {2, "The policy you are attempting to remove has attached rolemaps.\n"},
    /* 2 */ {3, "Destroyed policy \"%s\"."},
    /* 3 */ {4, "Changed definition of policy.\n"},
    /* 4 */ {5, "Error looking up name for rolemap dbid:%d.\n"},
    /* 5 */ {6, "Error reprotecting containers for rolemap \"%s\": %s.\n"},
    /* 6 */ {7, "Modified container protections for rolemap \"%s\".\n"},
    /* 7 */ {8, "Error modifying containers for one or more rolemaps.\n"},
    /* 8 */ {9, "All necessary element containers were successfully reprotected.\n"},
    /* 9 */ {10, "Unexpected meta type \"%s\" policy setting. Set to User read.\n"},
    /* 10 */ {11, "The generated element effective ACL for one or more rolemaps implementing policy \"%s\" is too large.\n"},
    /* 11 */ {12, "The generated element effective ACL for one or more rolemaps (including rolemap \"%s\") implementing policy \"%s\" is too large.\n"},
    /* 12 */ {13, "Error checking new element effective ACL for one or more rolemaps.\n"},
    /* 13 */ {14, "Unable to retrieve contents of rolemap \"%s\": %s.\n"},
    /* 14 */ {15, "Unable to validate new effective ACL for rolemap \"%s\": %s.\n"},
};
constexpr size_t kPolicyMsgsCount = sizeof kPolicyMsgsRows / sizeof kPolicyMsgsRows[0];
// Callers name texts by plain index, and the id in each row is one higher: index 10 is the text
// with id 11. A row put in the middle shifts the indexes after it, so the constants in
// policy_w.cpp must move with it.
static_assert(kPolicyMsgsCount == 15);
static_assert(vob::ids_ascending(kPolicyMsgsRows));
constexpr vob::MsgColumns<kPolicyMsgsCount> kPolicyMsgsColumns(kPolicyMsgsRows);

const imsg_msg_table_t kPolicyMsgsTable = {"vob_lib",
                                           "vob/policy",
                                           74,
                                           kPolicyMsgsCount,
                                           kPolicyMsgsColumns.texts.data(),
                                           kPolicyMsgsColumns.ids.data()};

}  // namespace

extern "C" const imsg_msg_table_t *_policy_vob_msg_table_adr(void) { return &kPolicyMsgsTable; }
