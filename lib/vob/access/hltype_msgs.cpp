// The hyperlink-type module's message table, by index, with the catalogue id of each text:
// the refusals, the event comments and the descriptions of the predefined types.
#include "msg_rows.h"
#include "vob/access/hltype.h"

namespace {

// Holds the module's texts at compile time and publishes them as one message table. Each row pairs
// a catalogue id with a text; the rows are split into parallel columns of texts and ids, and the
// table points at those columns. Callers pick a text by row index, not by id: index 8 is the
// -rmall refusal, whose id is 9. The kMsg constants and the description numbers of the predefined
// types rest on the row order, so a row inserted in the middle would shift them to wrong texts.
constexpr vob::MsgRow kHltypeMsgsRows[] = {
    /* 0 */ {1, "There are hyperlinks of type \"%s\".\n"},
    /* 1 */ {2, "Destroyed hyperlink type \"%s\"."},
    /* 2 */ {3, "Predefined hyperlink type used to represent merges."},
    /* 3 */ {4, "Changed definition of type.\n"},
    /* 4 */ {5, "Can't delete hyperlink type \"%s\" because of references to it in trigger type restriction lists.\n"},
    /* 5 */ {6, "Predefined hyperlink type used to link a change set to its contents."},
    /* 6 */ {7, "Predefined hyperlink type used to link a local type to its global definition."},
    /* 7 */ {8, "Predefined hyperlink type used to link an independent guardian activity to an object it guards."},
    /* 8 */ {9, "Must specify -rmall when removing hyperlink types in a replicated vob.\n"},
    /* 9 */ {10, "Predefined hyperlink type used to link a VOB to another VOB with administrative information."},
    /* 10 */ {11, "Predefined hyperlink type used to link a VOB containing relocated objects to the VOB that originally contained them."},
    /* 11 */ {12, "Predefined hyperlink type used to link a checkpoint to an activity using that checkpoint as its foundation."},
    /* 12 */ {13, "Predefined hyperlink type indicating that the from-activity must start before the to-activity can start."},
    /* 13 */ {14, "Predefined hyperlink type indicating that the from-activity must start before the to-activity can end."},
    /* 14 */ {15, "Predefined hyperlink type indicating that the from-activity must end before the to-activity can start."},
    /* 15 */ {16, "Predefined hyperlink type indicating that the from-activity must end before the to-activity can end."},
    /* 16 */ {17, "Predefined hyperlink type used to link a checkpoint to an activity to which that checkpoint has been integrated."},
    /* 17 */ {18, "Predefined hyperlink type used to link a component to its root directory element."},
    /* 18 */ {19, "Predefined hyperlink type used to link a baseline to its label type."},
    /* 19 */ {20, "Predefined hyperlink type used to link a stream to the baselines it is currently using."},
    /* 20 */ {21, "Predefined hyperlink type used to link a composite baseline to its sub-baselines."},
    /* 21 */ {22, "Predefined hyperlink type used to indicate a baseline - DO NOT MODIFY."},
};
constexpr size_t kHltypeMsgsCount = sizeof kHltypeMsgsRows / sizeof kHltypeMsgsRows[0];
// Stops the build when a row is added or dropped without this number being changed too.
static_assert(kHltypeMsgsCount == 22);
// A new row belongs at the end with a higher id, which keeps both this order and the existing
// indexes.
static_assert(vob::ids_ascending(kHltypeMsgsRows));
// Has static lifetime because the table below keeps only the addresses of its two arrays.
constexpr vob::MsgColumns<kHltypeMsgsCount> kHltypeMsgsColumns(kHltypeMsgsRows);

const imsg_msg_table_t kHltypeMsgsTable = {"vob_lib",
                                           "vob/hltype",
                                           39,
                                           kHltypeMsgsCount,
                                           kHltypeMsgsColumns.texts.data(),
                                           kHltypeMsgsColumns.ids.data()};

}  // namespace

// Hands out the same static table on each call, so the caller has nothing to release.
extern "C" const imsg_msg_table_t *_hltype_vob_msg_table_adr(void) { return &kHltypeMsgsTable; }
