// The trigger-type module's message table, by index, with the catalogue id of each text.
#include "msg_rows.h"
#include "vob/trigger/trtype_w.h"

namespace {

constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Destroyed trigger type \"%s\".\n"},
    /* 1 */ {2, "Changed definition of type."},
    /* 2 */ {3, "There are triggers of type \"%s\"."},
    /* 3 */ {4, "Can't delete trigger type \"%s\" because of references to it in other trigger type restriction lists."},
    /* 4 */ {5, "Can't redefine a trigger type from element to all element if instances exist."},
    /* 5 */ {6, "Must specify -rmall when removing trigger types in a replicated vob."},
    /* 6 */ {7, ""},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
static_assert(kCount == 7);
static_assert(vob::ids_ascending(kRows));
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "vob/trtype", 44, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace

extern "C" const imsg_msg_table_t *_trtype_vob_msg_table_adr(void) { return &kTable; }
