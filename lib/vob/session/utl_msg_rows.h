// Private to lib/vob: the vocabulary table's own blocks of rows (catalogue ids 1 to 376), in
// their order in the table, and the index at which each block starts.  The table itself is
// joined in utl_msgs.cpp; a block appended there starts at kUtlVocabularyEnd.
#ifndef VOB_SESSION_UTL_MSG_ROWS_H
#define VOB_SESSION_UTL_MSG_ROWS_H

#include <cstddef>
#include <iterator>

#include "msg_rows.h"

namespace vob {

// Meta-types 0 to 44 by value, then the text of any other value.
inline constexpr MsgRow kUtlMtypeRows[] = {
    {1, "**null meta type**"},
    {2, "versioned object base"},
    {3, "directory element"},
    {4, "directory version"},
    {5, "tree element"},
    {6, "file element"},
    {7, "derived object version"},
    {8, "symbolic link"},
    {9, "version"},
    {10, "derived object"},
    {11, "hyperlink"},
    {12, "branch"},
    {13, "pool"},
    {14, "element type"},
    {15, "branch type"},
    {16, "attribute type"},
    {17, "hyperlink type"},
    {18, "trigger type"},
    {19, "replica type"},
    {20, "view private object"},
    {21, "label type"},
    {22, "view private object"},
    {23, "derived object"},
    {24, "view private object"},
    {25, "replica"},
    {26, "view db object"},
    {27, "derived object"},
    {28, "activity type"},
    {29, "activity"},
    {30, "state type"},
    {31, "state"},
    {32, "role"},
    {33, "user"},
    {34, "baseline"},
    {35, "domain"},
    {36, "component"},
    {37, "folder"},
    {38, "project"},
    {39, "activity"},
    {40, "stream"},
    {41, "timeline"},
    {42, "baseline"},
    {43, "sfm legacy"},
    {44, "policy"},
    {45, "rolemap"},
    {46, "**unknown meta type (%ld)**"},
};

// Selector kinds 0, 2 to 14 and 17 to 45 (1, 15 and 16 have no keyword), then the text of
// any other kind.
inline constexpr MsgRow kUtlObjselKindRows[] = {
    {47, "**null object selector kind**"},
    {48, "oid"},
    {49, "dbid"},
    {50, "vob"},
    {51, "hlink"},
    {52, "pool"},
    {53, "attype"},
    {54, "brtype"},
    {55, "eltype"},
    {56, "hltype"},
    {57, "lbtype"},
    {58, "rptype"},
    {59, "trtype"},
    {60, "replica"},
    {61, "actype"},
    {62, "activity"},
    {63, "sttype"},
    {64, "state"},
    {65, "role"},
    {66, "user"},
    {67, "checkpoint"},
    {68, "domain"},
    {69, "login"},
    {70, "delem"},
    {71, "felem"},
    {72, "dver"},
    {73, "fver"},
    {74, "dover"},
    {75, "do"},
    {76, "branch"},
    {77, "slink"},
    {78, "folder"},
    {79, "project"},
    {80, "stream"},
    {81, "anyactivity"},
    {82, "component"},
    {83, "baseline"},
    {84, "wko"},
    {85, "replicauuid"},
    {86, "vobuuid"},
    {87, "sibrep"},
    {88, "policy"},
    {89, "rolemap"},
    {90, "**unknown object selector kind (%ld)**"},
};

// Meta-type classes 1, 2, 4, 16, 32 and 64, then the empty mask and any other value.
inline constexpr MsgRow kUtlMtypeClassRows[] = {
    {91, "any"},
    {92, "type"},
    {93, "version"},
    {94, "element"},
    {95, "typed_obj"},
    {96, "pvob_obj"},
    {97, "null"},
    {98, "unknown_mtype_class_str_%d"},
};

// Item selectors of process definitions by item kind 0 to 8 (two forms of kind 8), then any
// other kind.
inline constexpr MsgRow kUtlItemSelRows[] = {
    {99, "** null %%condition item type **"},
    {100, "%%control_object(%s:%s)"},
    {101, "%%op_arg(%%pvar,%s)"},
    {102, "%%op_arg(%%property,%s)"},
    {103, "%%op_arg(%%from_state,%s)"},
    {104, "%%op_arg(%%to_state,%s)"},
    {105, "%%op_ag(%%from_sttype,%s)"},
    {106, "%%op_arg(%%to_sttype,%s)"},
    {107, "%%invoked_by_process()"},
    {108, "%%misc(%s)"},
    {109, "** unknown %%condition item type **"},
};

// Operation kinds 0 to 134 but 54 and 65, each as its short name then its long name, then the
// text of any other kind in both forms.
inline constexpr MsgRow kUtlOpRows[] = {
    {110, "**null operation kind**"},  // 0
    {111, "**null operation kind**"},
    {112, "MODIFY_TYPE"},  // 1
    {113, "any modify type"},
    {114, "MODIFY_ELEM"},  // 2
    {115, "any modify element"},
    {116, "MODIFY_DATA"},  // 3
    {117, "any modify data"},
    {118, "MODIFY_MD"},  // 4
    {119, "any modify meta-data"},
    {120, "mktype"},  // 5
    {121, "make type"},
    {122, "rmtype"},  // 6
    {123, "remove type"},
    {124, "rntype"},  // 7
    {125, "rename type"},
    {126, "lock"},  // 8
    {127, "lock"},
    {128, "unlock"},  // 9
    {129, "unlock"},
    {130, "checkout"},  // 10
    {131, "checkout"},
    {132, "mkelem"},  // 11
    {133, "make element"},
    {134, "mkbranch"},  // 12
    {135, "make branch"},
    {136, "checkin"},  // 13
    {137, "checkin"},
    {138, "rmelem"},  // 14
    {139, "remove element"},
    {140, "rmbranch"},  // 15
    {141, "remove branch"},
    {142, "rmver"},  // 16
    {143, "remove version"},
    {144, "rmname"},  // 17
    {145, "remove name"},
    {146, "chtype"},  // 18
    {147, "change type"},
    {148, "mklabel"},  // 19
    {149, "make label"},
    {150, "mkattr"},  // 20
    {151, "make attribute"},
    {152, "mkhlink"},  // 21
    {153, "make hyperlink"},
    {154, "mktrigger"},  // 22
    {155, "make trigger"},
    {156, "rmlabel"},  // 23
    {157, "remove label"},
    {158, "rmattr"},  // 24
    {159, "remove attribute"},
    {160, "rmhlink"},  // 25
    {161, "remove hyperlink"},
    {162, "rmtrigger"},  // 26
    {163, "remove trigger"},
    {164, "uncheckout"},  // 27
    {165, "uncheckout"},
    {166, "mkpool"},  // 28
    {167, "make pool"},
    {168, "chpool"},  // 29
    {169, "change pool"},
    {170, "protect"},  // 30
    {171, "protect"},
    {172, "rmdo"},  // 31
    {173, "remove derived object"},
    {174, "lnname"},  // 32
    {175, "add name"},
    {176, "mkslink"},  // 33
    {177, "make symbolic link"},
    {178, "mkdo"},  // 34
    {179, "make derived object"},
    {180, "modtype"},  // 35
    {181, "modify type"},
    {182, "modpool"},  // 36
    {183, "modify pool"},
    {184, "reserve"},  // 37
    {185, "reserve checkout"},
    {186, "rmvob"},  // 38
    {187, "remove vob"},
    {188, "rnpool"},  // 39
    {189, "rename pool"},
    {190, "rmpool"},  // 40
    {191, "remove pool"},
    {192, "unreserve"},  // 41
    {193, "unreserve checkout"},
    {194, "reformatvob"},  // 42
    {195, "reformat vob"},
    {196, "mkvob"},  // 43
    {197, "make vob"},
    {198, "chevent"},  // 44
    {199, "change event"},
    {200, "mkreplica"},  // 45
    {201, "make replica"},
    {202, "rmreplica"},  // 46
    {203, "remove replica"},
    {204, "chreplica"},  // 47
    {205, "modify replica"},
    {206, "rnreplica"},  // 48
    {207, "rename replica"},
    {208, "chmaster"},  // 49
    {209, "change master"},
    {210, "exportsync"},  // 50
    {211, "export synchronization"},
    {212, "importsync"},  // 51
    {213, "import synchronization"},
    {214, "chepoch"},  // 52
    {215, "change epoch"},
    {216, "restorereplica"},  // 53
    {217, "restore replica"},
    {218, "rmslink"},  // 55
    {219, "remove symbolic link"},
    {220, "guard"},  // 56
    {221, "set guardian"},
    {222, "unguard"},  // 57
    {223, "remove guardian"},
    {224, "mkactivity"},  // 58
    {225, "make activity"},
    {226, "mkstate"},  // 59
    {227, "make state"},
    {228, "mkrole"},  // 60
    {229, "make role"},
    {230, "mkuser"},  // 61
    {231, "make user"},
    {232, "mkcheckpoint"},  // 62
    {233, "make checkpoint"},
    {234, "chactivity"},  // 63
    {235, "change activity"},
    {236, "mkdomain"},  // 64
    {237, "make domain"},
    {238, "rename"},  // 66
    {239, "rename"},
    {240, "moddomain"},  // 67
    {241, "modify domain"},
    {242, "setwork"},  // 68
    {243, "set work"},
    {244, "mvactivity"},  // 69
    {245, "move activity"},
    {246, "reconstruct"},  // 70
    {247, "reconstruct"},
    {248, "relocate"},  // 71
    {249, "relocate"},
    {250, "modcheckpoint"},  // 72
    {251, "modify checkpoint"},
    {252, "setpvar"},  // 73
    {253, "set process variable"},
    {254, "store_procdef"},  // 74
    {255, "store process definition"},
    {256, "rmactivity"},  // 75
    {257, "remove activity"},
    {258, "rmcheckpoint"},  // 76
    {259, "remove checkpoint"},
    {260, "moduser"},  // 77
    {261, "modify user"},
    {262, "unsetwork"},  // 78
    {263, "unset work"},
    {264, "mkview"},  // 79
    {265, "make view"},
    {266, "modview"},  // 80
    {267, "modify view"},
    {268, "rmview"},  // 81
    {269, "remove view"},
    {270, "rmdomain"},  // 82
    {271, "remove domain"},
    {272, "rmuser"},  // 83
    {273, "remove user"},
    {274, "rmrole"},  // 84
    {275, "remove role"},
    {276, "rmstate"},  // 85
    {277, "remove state"},
    {278, "raise_family_feature_level"},  // 86
    {279, "raise family feature level"},
    {280, "raise_replica_feature_level"},  // 87
    {281, "raise replica feature level"},
    {282, "SFM"},  // 88
    {283, "any SFM"},
    {284, "deliver_start"},  // 89
    {285, "start deliver"},
    {286, "deliver_complete"},  // 90
    {287, "complete deliver"},
    {288, "deliver_cancel"},  // 91
    {289, "cancel deliver"},
    {290, "rebase_start"},  // 92
    {291, "start rebase"},
    {292, "rebase_complete"},  // 93
    {293, "complete rebase"},
    {294, "rebase_cancel"},  // 94
    {295, "cancel rebase"},
    {296, "setactivity"},  // 95
    {297, "set activity"},
    {298, "mkstream"},  // 96
    {299, "make stream"},
    {300, "chstream"},  // 97
    {301, "change stream"},
    {302, "rmstream"},  // 98
    {303, "remove stream"},
    {304, "mkbl"},  // 99
    {305, "make baseline"},
    {306, "chbl"},  // 100
    {307, "change baseline"},
    {308, "rmbl"},  // 101
    {309, "remove baseline"},
    {310, "mkproject"},  // 102
    {311, "make project"},
    {312, "chproject"},  // 103
    {313, "change project"},
    {314, "rmproject"},  // 104
    {315, "remove project"},
    {316, "mkcomp"},  // 105
    {317, "make component"},
    {318, "rmcomp"},  // 106
    {319, "remove component"},
    {320, "mkfolder"},  // 107
    {321, "make folder"},
    {322, "chfolder"},  // 108
    {323, "change folder"},
    {324, "rmfolder"},  // 109
    {325, "remove folder"},
    {326, "mkbl_complete"},  // 110
    {327, "make baselines"},
    {328, "reqmaster"},  // 111
    {329, "reqmaster"},
    {330, "setactivity_none"},  // 112
    {331, "set activity -none"},
    {332, "deliver_posted_resume"},  // 113
    {333, "resume posted deliver"},
    {334, "modtimeline"},  // 114
    {335, "modify timeline"},
    {336, "modcomp"},  // 115
    {337, "modify component"},
    {338, "setstream"},  // 116
    {339, "set stream"},
    {340, "unsetstream"},  // 117
    {341, "unset stream"},
    {342, "mktimeline"},  // 118
    {343, "make timeline"},
    {344, "rmtimeline"},  // 119
    {345, "remove timeline"},
    {346, "protectvob"},  // 120
    {347, "protectvob"},
    {348, "mktask"},  // 121
    {349, "make task"},
    {350, "rmtask"},  // 122
    {351, "remove task"},
    {352, "mkpolicy"},  // 123
    {353, "make policy"},
    {354, "rmpolicy"},  // 124
    {355, "remove policy"},
    {356, "mkrolemap"},  // 125
    {357, "make rolemap"},
    {358, "rmrolemap"},  // 126
    {359, "remove rolemap"},
    {360, "setrolemap"},  // 127
    {361, "set rolemap"},
    {362, "read_name"},  // 128
    {363, "read name"},
    {364, "read_info"},  // 129
    {365, "read info"},
    {366, "modpolicy"},  // 130
    {367, "modify policy"},
    {368, "modrolemap"},  // 131
    {369, "modify rolemap"},
    {370, "write_info"},  // 132
    {371, "write info"},
    {372, "search_info"},  // 133
    {373, "search info"},
    {374, "getrolemap"},  // 134
    {375, "get rolemap"},
    {376, "**unknown operation kind value (%ld)**"},
};

// Where each block starts in the joined table.
inline constexpr int kUtlMtypeBase = 0;
// The sum chain only holds if the blocks are joined in this same order; each base is the previous
// base plus the previous block's row count, here 0 + 46 = 46. Rows 0 to 44 below it are indexed
// directly by meta-type value and row 45 is the fallback. Selector kinds do not map so directly,
// because 1, 15 and 16 have no row: kind 0 is offset 0, kinds 2 to 14 are offsets 1 to 13, kinds
// 17 to 45 are offsets 14 to 42, and the fallback is offset 43. Kind 17 is thus index 46 + 14 =
// 60, id 61, "actype".
inline constexpr int kUtlObjselKindBase = kUtlMtypeBase + int(std::size(kUtlMtypeRows));
// 46 + 44 = 90, so the first class text, id 91, sits at index 90; in all the blocks of this header
// an id is its index plus one. Classes are single-bit values, so a value cannot serve as an
// offset: 1, 2, 4, 16, 32 and 64 take offsets 0 to 5 with no row for 8, the empty mask takes
// offset 6 and any other value offset 7. Class 16 is therefore index 93, "element". The fallback
// here formats with %d and needs an int argument, while the fallbacks for meta-types, selector
// kinds and operation kinds use %ld and need a long.
inline constexpr int kUtlMtypeClassBase = kUtlObjselKindBase + int(std::size(kUtlObjselKindRows));
// 90 + 8 = 98. Item kinds 0 to 7 are their own offsets, so kind 3 is index 101, id 102, the
// property form. Kind 8 takes two rows, offsets 8 and 9, which pushes the fallback to offset 10.
// The number of arguments differs by row: the control_object text takes two strings, the other
// texts with %s take one, and the invoked_by_process text and the texts at both ends take none.
// The doubled percent signs become single ones only when the text passes through printf-style
// formatting, so even the rows without arguments depend on it.
inline constexpr int kUtlItemSelBase = kUtlMtypeClassBase + int(std::size(kUtlMtypeClassRows));
// 98 + 11 = 109. Each operation kind has two rows, short name then long name, and the gaps at 54
// and 65 shift what follows: the short name is at offset 2k for kinds up to 53, 2(k - 1) for 55 to
// 64 and 2(k - 2) for 66 to 134. Kind 66 gives 109 + 128 = 237, id 238, "rename", with its long
// form at 238. The fallback is a single row at offset 266, index 375, serving both forms; adding
// one to it for a long name would read the first row of the next block, at 376. Inserting a row
// here moves every later base, and the count and id checks in utl_msgs.cpp are tied to the present
// 376 rows.
inline constexpr int kUtlOpBase = kUtlItemSelBase + int(std::size(kUtlItemSelRows));
// The index behind the last row of these blocks: the start of the next block.
inline constexpr int kUtlVocabularyEnd = kUtlOpBase + int(std::size(kUtlOpRows));

}  // namespace vob

#endif
