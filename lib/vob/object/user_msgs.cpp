// The user module's message table, by position, with the catalogue id of each text.
#include "msg_rows.h"
#include "user_priv.h"

namespace {

// Holds the user module's message texts and hands them to the message layer as one table. Each row
// pairs a catalogue id with a text; kUserMsgsColumns splits the rows into the parallel text and id
// arrays the table points to. Callers pick a text by its position through the Msg enum, so a row's
// place must match its enum value and its %s fields must match the arguments passed.
constexpr vob::MsgRow kUserMsgsRows[] = {
    /* 0 */ {1, "Predefined object to represent any user."},
    /* 1 */ {2, "Predefined object to represent no user."},
    /* 2 */ {3, "Updated definition of user:\n"},
    /* 3 */ {4, "  Added domain\n"},
    /* 4 */ {5, "  Removed domain\n"},
    /* 5 */ {6, "  Changed email address\n"},
    /* 6 */ {7, "  Changed full name\n"},
    /* 7 */ {8, "User \"%s\" already has login name \"%s\" in domain \"%s\".\n"},
    /* 8 */ {9, "User \"%s\" already has identity \"%s\" in domain \"%s\".\n"},
    /* 9 */ {10, "User object with identity \"%s\" not found in VOB \"%s\".\n"},
    /* 10 */ {11, "User object with login name \"%s\" not found in VOB \"%s\".\n"},
    /* 11 */ {12, "Unable to get user object for current user.\n"},
    /* 12 */ {13, "User \"%s\" also has email address \"%s\".\n"},
    /* 13 */ {14, "User \"%s\" also has full name \"%s\".\n"},
    /* 14 */ {15, "No entry found for domain \"%s\" in user object \"%s\".\n"},
    /* 15 */ {16, "<object not available>"},
    /* 16 */ {17, "Destroyed user \"%s\".\n"},
    /* 17 */ {25, "Predefined object to represent every user."},
    /* 18 */ {26, "Predefined object used internally (does not represent a real user)."},
};
constexpr size_t kUserMsgsCount = sizeof kUserMsgsRows / sizeof kUserMsgsRows[0];
static_assert(kUserMsgsCount == 19);
// Positions and ids are not a fixed step apart: position 16 has id 17 but position 17 has id 25.
// The ids must rise, though gaps are allowed.
static_assert(vob::ids_ascending(kUserMsgsRows));
constexpr vob::MsgColumns<kUserMsgsCount> kUserMsgsColumns(kUserMsgsRows);

const imsg_msg_table_t kUserMsgsTable = {"vob_lib",
                                         "vob/user",
                                         56,
                                         kUserMsgsCount,
                                         kUserMsgsColumns.texts.data(),
                                         kUserMsgsColumns.ids.data()};

}  // namespace

const imsg_msg_table_t *vob::user::table() { return &kUserMsgsTable; }
