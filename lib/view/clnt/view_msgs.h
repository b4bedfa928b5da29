// Private to lib/view: indexes of the view module's message table and the trace helper.
#ifndef VIEW_CLNT_VIEW_MSGS_H
#define VIEW_CLNT_VIEW_MSGS_H

#include "ks/imsg.h"

namespace view {

// The catalogue ids run 1 to 440, then 445, 446, 449, 472, 473 and 509: 446 texts.
constexpr int kMsgCount = 446;
// Turns a catalogue id into its slot in the table. Up to 440 the slot is id - 1, so 93 gives 92;
// the six later ids are packed behind it, so 445 gives 440 and 472 gives 443. The last arm is
// meant for 509 but takes any other id above 440 too, and an id below 1 gives a negative slot.
// Pass only ids from the list above.
constexpr int index_of(int id) {
  return id <= 440 ? id - 1
         : id == 445 ? 440
         : id == 446 ? 441
         : id == 449 ? 442
         : id == 472 ? 443
         : id == 473 ? 444
                     : 445;
}

// The values are slots, ready to index the table; the catalogue id is the number given to
// index_of. Each enumerator spells out its id, so they can be grouped by subject and out of
// numeric order. A new one also needs its text in make_texts, or it prints as an empty string.
enum Msg {
  MSG_NO_MEMORY = index_of(93),
  MSG_WRONG_SERVER = index_of(145),
  MSG_SEE_LOG = index_of(149),
  MSG_START_TIMED_OUT = index_of(150),
  MSG_NO_TAG_INFO = index_of(187),
  MSG_NO_VIEW_BY_UUID = index_of(232),
  // Storage item n's description is id 300 + n (13 has none of its own).
  MSG_STG_ITEM_FIRST = index_of(300),
  // The 19 storage items take ids 300 to 318, reached by adding the item number to
  // MSG_STG_ITEM_FIRST. An enumerator placed in that range would share a slot with an item's
  // description.
  MSG_AI_BAD_VERSION = index_of(320),
  MSG_AI_INVALID = index_of(321),
  MSG_AI_BAD_RECORD = index_of(322),
  MSG_NO_REPARENT = index_of(323),
  MSG_VIEW_LOG = index_of(324),
  MSG_NO_STG_DIR = index_of(325),
  MSG_NO_VIEW_FILE = index_of(326),
  MSG_VIEW_TAG = index_of(409),
  MSG_CONTACT_ERROR = index_of(410),
  MSG_ADMIN_LOG = index_of(422),
  MSG_NO_INFO_HOST = index_of(423),
  MSG_NO_VERIFY_HOST = index_of(424),
  MSG_NO_VERIFY_LOCAL = index_of(425),
  MSG_NO_INFO_LOCAL = index_of(426),
  // The first id after the gap: 445 is slot 440, so from here on id - 1 no longer gives the slot.
  MSG_UNKNOWN_ITEM = index_of(445),
  MSG_NO_ITEM_PATH = index_of(446),
  MSG_UNKNOWN_DATA_TYPE = index_of(449),
  MSG_NC_INITIALIZED = index_of(472),
  MSG_NC_TABLE_FAILED = index_of(473),
  // The highest id, in slot 445, which is kMsgCount - 1.
  MSG_SOCKET = index_of(509),
  // Load state and load sessions of snapshot views.
  MSG_FRZ_NO_STATE = index_of(340),
  MSG_FRZ_NO_RELOAD_INFO = index_of(341),
  MSG_FRZ_NO_NUM_FROZEN = index_of(342),
  MSG_FRZ_NO_SCOPES = index_of(343),
  MSG_WS_NO_CREATE_DB = index_of(344),
  MSG_WS_NO_SNAPSHOT = index_of(345),
  MSG_WS_NO_BEGIN = index_of(346),
  MSG_WS_NO_END = index_of(347),
  MSG_WS_NO_LOAD = index_of(348),
  MSG_WS_NO_RENAME = index_of(349),
  MSG_WS_NO_IS_FROZEN = index_of(350),
  MSG_WS_NO_UPD_ATTRS = index_of(351),
  MSG_WS_NO_IS_MODIFIED = index_of(352),
  MSG_WS_NO_OBJ_SCOPES = index_of(353),
  MSG_WS_NO_ALIASES = index_of(354),
  MSG_WS_NO_UNVISITED = index_of(355),
  MSG_WS_NO_INVALIDATE = index_of(356),
  MSG_WS_NO_UNLOAD = index_of(357),
  // Snapshot workspaces: handles, roots and the per-user list.
  MSG_WS_NO_ABS = index_of(360),
  MSG_WS_REL_ABS = index_of(361),
  MSG_WS_DAT_EOF = index_of(362),
  MSG_WS_DAT_CORRUPT = index_of(363),
  MSG_WS_NO_OPEN = index_of(364),
  MSG_WS_NO_CREATE = index_of(365),
  MSG_WS_NO_HIDDEN = index_of(366),
  MSG_WS_NO_REGISTER = index_of(367),
  MSG_WS_MAY_NOT_BE_SEEN = index_of(368),
  MSG_WS_NO_UNREGISTER = index_of(369),
  MSG_WS_NO_REMOVE_DIR = index_of(370),
  MSG_WS_NO_CONNECT = index_of(371),
  MSG_WS_WEB_VIEW = index_of(372),
  MSG_WS_PREFS = index_of(373),
  MSG_WS_DEFAULT_PREFS = index_of(374),
  MSG_WS_CALLED = index_of(375),
  // Workspace objects and the default load observer.
  MSG_WS_NO_MTIME = index_of(376),
  MSG_WS_NO_CHMOD = index_of(377),
  MSG_WS_NO_CKSUM = index_of(378),
  MSG_WS_BAD_FTYPE = index_of(379),
  MSG_WS_BAD_SIZE = index_of(380),
  MSG_WS_TEXT_MODE = index_of(381),
  MSG_OBS_SUMMARY = index_of(382),
  MSG_OBS_UNREADABLE_TOTAL = index_of(383),
  MSG_OBS_GENERATION = index_of(384),
  MSG_OBS_LOADING_SCOPE = index_of(385),
  MSG_OBS_SCOPE_OID = index_of(386),
  MSG_OBS_FAMILY_OID = index_of(387),
  MSG_OBS_NO_LOAD = index_of(388),
  MSG_OBS_DONE = index_of(389),
  MSG_OBS_REPLICA = index_of(390),
  MSG_OBS_END_VOB = index_of(391),
  MSG_OBS_DIR_BEGIN = index_of(392),
  MSG_OBS_DIR_END = index_of(393),
  MSG_OBS_MTIME = index_of(394),
  MSG_OBS_MKDIR = index_of(395),
  MSG_OBS_SLINK = index_of(396),
  MSG_OBS_LOADING = index_of(397),
  MSG_OBS_RENAMING = index_of(398),
  MSG_OBS_DISALLOWED = index_of(399),
  MSG_OBS_HIJACKED = index_of(400),
  MSG_OBS_HIJACKED_UNKNOWN = index_of(401),
  MSG_OBS_UP_TO_DATE = index_of(402),
  MSG_OBS_DOT = index_of(403),
  MSG_OBS_CHECKEDOUT = index_of(404),
  MSG_OBS_KEEPING = index_of(405),
  MSG_OBS_ELIMINATED = index_of(406),
  MSG_OBS_ELIMINATED_ONE = index_of(407),
  MSG_OBS_CONTINUE = index_of(408),
  // The ids skip from 408 to 411 because 409 and 410 belong to MSG_VIEW_TAG and MSG_CONTACT_ERROR
  // above.
  MSG_OBS_UNLOAD_PHASE = index_of(411),
  MSG_OBS_UNLOADED_CO = index_of(412),
  MSG_OBS_UNLOADED_DIR = index_of(413),
  MSG_OBS_UNLOADED_HIJACKED = index_of(414),
  MSG_OBS_UNLOADED = index_of(415),
  MSG_OBS_UNLOADED_KEPT = index_of(416),
  MSG_OBS_KEEPING_UNVISITED = index_of(417),
  MSG_OBS_IGNORING = index_of(418),
  MSG_OBS_UNRECOGNIZED = index_of(419),
  MSG_OBS_NEWLINE = index_of(420),
  MSG_WS_NO_RENAME_ASIDE = index_of(421),
  // Ids 422 to 426 are taken by the group from MSG_ADMIN_LOG to MSG_NO_INFO_LOCAL, so this group
  // goes on at 427.
  MSG_WS_NO_TEMPLATE = index_of(427),
  MSG_WS_NO_SLINK = index_of(428),
  MSG_WS_NOT_SELECTED = index_of(429),
  MSG_WS_RENAME_TRACE = index_of(430),
  MSG_WS_IN_USE = index_of(431),
  MSG_WS_MAY_BE_OPEN = index_of(432),
  MSG_WS_BAD_REMOVE_ACTION = index_of(433),
  MSG_WS_DIR_TYPE_CHANGED = index_of(434),
  MSG_WS_NO_RENAMED_LEAF = index_of(435),
  MSG_WS_HEALING_MTIME = index_of(436),
  MSG_WS_IS_MODIFIED = index_of(437),
  MSG_WS_WEB_NOT_MODIFIED = index_of(438),
  MSG_WS_UNVISITED_COUNT = index_of(439),
  // The last id of the unbroken run: id 440 is slot 439.
  MSG_WS_UNVISITED_ITEM = index_of(440),
};

// The name VIEW_TRACE passes to imsg_should_trace. It is the same text as the second field of the
// view table's descriptor, so change the two together.
inline constexpr const char kSubsystem[] = "view";

// The table whose slots the Msg values name; an enumerator has no meaning as an index into another
// table. The pointer refers to static data and stays valid for the whole run.
const imsg_msg_table_t *table();

}  // namespace view

// A trace of the view subsystem at level 3; the format is used as it stands (table index -1).
#define VIEW_TRACE(...)                                                        \
  do {                                                                         \
    if (imsg_should_trace(view::kSubsystem, 3))                                \
      imsg_print(IMSG_KIND_TRACE, __VA_ARGS__);                                \
  } while (0)

#endif
