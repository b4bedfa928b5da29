// The role-map module's message table, by index, with the catalogue id of each text.
#include "vob/access/rolemap.h"

#include "msg_rows.h"

namespace {

// Holds the role-map texts as id and text pairs, splits them at compile time into parallel columns
// and publishes those through one static table. Callers pick a message by its position, counted
// from 0, not by its id: index 9 is the row with id 10.
constexpr vob::MsgRow kRolemapMsgsRows[] = {
    /* 0 */ {1, "Predefined object to represent default rolemap."},
    /* 1 */ {2, "Cannot parse VOB owner (%s) for default role.\n"},
    /* 2 */ {3, "Cannot change the default relationship between the default policy and rolemap.\n"},
    /* 3 */ {4, "Destroyed rolemap \"%s\"."},
    /* 4 */ {5, "Changed definition of rolemap.\n"},
    /* 5 */ {6, "Can not delete rolemaps when VOB is replicated.\n"},
    /* 6 */ {7, "Can not delete a rolemap that still controls objects\n"},
    /* 7 */ {8, "Unable to determine if any objects are controlled by this rolemap\n"},
    /* 8 */ {9, "The effective ACL contains the \"%s\" account for the VOB ACL. Be aware that this ID could be interpreted differently at other preserving replicas.\n"},
    /* 9 */ {10, "The generated element effective ACL for rolemap \"%s\" is too large.\n"},
    /* 10 */ {11, "  Processed %d element(s) associated with rolemap \"%s\".\n"},
    /* 11 */ {12, "Failed to set element effective ACL in pool \"%s\": %s.\n"},
};
constexpr size_t kRolemapMsgsCount = sizeof kRolemapMsgsRows / sizeof kRolemapMsgsRows[0];
// Adding or removing a row breaks the build here until the count is changed too, a prompt to check
// the index constants in rolemap_w.cpp.
static_assert(kRolemapMsgsCount == 12);
static_assert(vob::ids_ascending(kRolemapMsgsRows));
// The table below keeps raw pointers into these columns, so they need static storage.
constexpr vob::MsgColumns<kRolemapMsgsCount> kRolemapMsgsColumns(kRolemapMsgsRows);

const imsg_msg_table_t kRolemapMsgsTable = {"vob_lib",
                                            "vob/rolemap",
                                            79,
                                            kRolemapMsgsCount,
                                            kRolemapMsgsColumns.texts.data(),
                                            kRolemapMsgsColumns.ids.data()};

}  // namespace

extern "C" const imsg_msg_table_t *_rolemap_vob_msg_table_adr(void) { return &kRolemapMsgsTable; }
