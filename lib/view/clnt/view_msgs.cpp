// The view client's message tables.  Ids that no operation of the client prints hold empty
// texts, so that the printed ones keep their catalogue ids.
#include "view_msgs.h"

#include <array>
#include <cstdint>

#include "view/clnt/view_xdr.h"

namespace {

// Builds three constant message tables at compile time and hands out pointers to them. Each table
// pairs an array of texts with an equally long array of catalogue ids, so slot i of one belongs to
// slot i of the other. The view table is indexed by the Msg enumerators, which are slots and not
// ids, while the two Plain tables keep id n in slot n - 1. The descriptors near the end hold raw
// pointers into these arrays, and the accessor functions return the descriptors' addresses. A
// change to an id or a count has to keep texts, ids, descriptor and index_of in step.
constexpr std::array<const char *, view::kMsgCount> make_texts() {
  std::array<const char *, view::kMsgCount> t{};
  // A value-initialised array holds null pointers. Filling it with empty strings first means that
  // a slot given no text below can still be read as a string.
  for (auto &s : t) s = "";
  // The enumerator is already a slot: MSG_NO_MEMORY is id 93, so this writes slot 92. The order
  // and types of the conversions in each text are a contract with the code that prints it.
  t[view::MSG_NO_MEMORY] = "Unable to malloc storage.\n";
  t[view::MSG_WRONG_SERVER] = "Connected to wrong view_server '%s'\n";
  t[view::MSG_SEE_LOG] = "See view server error log and/or look for view_server problem on host %s\n";
  t[view::MSG_START_TIMED_OUT] = "Timed out trying to start view_server for view %s:%s\n";
  t[view::MSG_NO_TAG_INFO] = "Unable to get view tag registry information for view \"%s\": %s\n";
  t[view::MSG_NO_VIEW_BY_UUID] = "Unable to find view by uuid:%s, last known at \"%s:%s\".\n";
  // The position in this list is the storage item's number, so entries can't be reordered or
  // dropped. The empty text at 13 keeps the later ones in place: "View config spec backup" stays
  // item 14.
  const char *const items[] = {"Unknown item",
                               "View private storage",
                               "View database",
                               "View database state file",
                               "Database dump file",
                               "Configuration specification",
                               "Compiled config spec",
                               "View identity file",
                               "View group identity file",
                               "View server lock file",
                               "View definition file",
                               "View readme file",
                               "View administration data",
                               "",
                               "View config spec backup",
                               "View compiled config spec backup",
                               "View new database",
                               "View access information",
                               "View hostname file"};
  // Item i goes to id 300 + i, which is slot 299 + i: "View hostname file" is item 18, id 318,
  // slot 317. The 19 must follow the length of the list. A larger value would read past its end
  // and stop the build, and a smaller one would leave the last items with empty texts.
  for (int i = 0; i < 19; ++i) t[size_t(view::MSG_STG_ITEM_FIRST + i)] = items[i];
  t[view::MSG_AI_BAD_VERSION] =
      "Unrecognized access info file format version (%d) in \"%s\".\n";
  t[view::MSG_AI_INVALID] = "Invalid access info data in \"%s\".\n";
  t[view::MSG_AI_BAD_RECORD] = "Unrecognized access info record type \"%s\".\n";
  t[view::MSG_NO_REPARENT] = "Unable to reparent view. (%s).\n";
  t[view::MSG_VIEW_LOG] =
      "Additional information may be available in the view log on host \"%s\".\n";
  t[view::MSG_NO_STG_DIR] = "view_vrfy_stg_dir: Unable to stat view-stg-dir \"%s\": %s.\n";
  t[view::MSG_NO_VIEW_FILE] =
      "view_vrfy_stg_dir: Unable to access view definition file \"%s\": %s.\n";
  t[view::MSG_VIEW_TAG] = "View tag \"%s\": %s\n";
  t[view::MSG_CONTACT_ERROR] = "Error trying to contact view_server for view %s:%s: %s\n";
  t[view::MSG_ADMIN_LOG] =
      "Additional information may be available in the admin server log on host \"%s\".\n";
  t[view::MSG_NO_INFO_HOST] = "Unable to get info for view \"%s\" on host \"%s\": %s\n";
  t[view::MSG_NO_VERIFY_HOST] = "Unable to verify view storage path \"%s\" on host \"%s\": %s\n";
  t[view::MSG_NO_VERIFY_LOCAL] = "Unable to verify view storage path \"%s\" on local host: %s\n";
  t[view::MSG_NO_INFO_LOCAL] = "Unable to get info for view \"%s\" on local host: %s\n";
  // Has no newline, like the item descriptions above, so the result can stand inside another
  // message. The conversion takes a long, which is wider than an int on 64-bit Linux.
  t[view::MSG_UNKNOWN_ITEM] = "**unknown view storage item (%ld)**";
  t[view::MSG_NO_ITEM_PATH] = "Could not get pathname for storage item %d (%s).\n";
  t[view::MSG_UNKNOWN_DATA_TYPE] =
      "Unexpected error, remote info system called with unknown data type \"%s\".\n";
  t[view::MSG_NC_INITIALIZED] = "view client name cache already initialized (%s)\n";
  t[view::MSG_NC_TABLE_FAILED] = "view client name cache hash table creation failed (%s).\n";
  t[view::MSG_SOCKET] = "socket: %s (%d)\n";
  t[view::MSG_FRZ_NO_STATE] = "Unable to get view state: %s.\n";
  t[view::MSG_FRZ_NO_RELOAD_INFO] = "Unable to get view update info: %s.\n";
  t[view::MSG_FRZ_NO_NUM_FROZEN] = "Unable to get number of loaded objects: %s.\n";
  t[view::MSG_FRZ_NO_SCOPES] = "Unable to get load rules from config spec: %s.\n";
  t[view::MSG_WS_NO_CREATE_DB] = "Unable to create snapshot view database for view \"%s:%s\".\n";
  t[view::MSG_WS_NO_SNAPSHOT] =
      "View \"%s:%s\" doesn't support snapshot views: wrong version of Quillon.\n";
  t[view::MSG_WS_NO_BEGIN] = "Unable to begin update session: %s.\n";
  t[view::MSG_WS_NO_END] = "Unable to end update session: %s.\n";
  t[view::MSG_WS_NO_LOAD] = "Unable to load \"%s\": %s.\n";
  t[view::MSG_WS_NO_RENAME] = "Unable to rename \"%s\" \"%s\": %s.\n";
  t[view::MSG_WS_NO_IS_FROZEN] = "Unable to determine if \"%s\" \"%s\" is loaded: %s.\n";
  t[view::MSG_WS_NO_UPD_ATTRS] = "Unable to update attributes for \"%s\": %s.\n";
  t[view::MSG_WS_NO_IS_MODIFIED] = "Unable to determine if \"%s\" is hijacked: %s.\n";
  t[view::MSG_WS_NO_OBJ_SCOPES] =
      "Unable to get loaded pathnames for object (replica %s, oid %s): %s.\n";
  t[view::MSG_WS_NO_ALIASES] = "Unable to get aliases for loaded pathnames: %s.\n";
  t[view::MSG_WS_NO_UNVISITED] = "Unable to get unvisited objects list: %s.\n";
  t[view::MSG_WS_NO_INVALIDATE] = "Unable to invalidate object information \"%s\": %s.\n";
  t[view::MSG_WS_NO_UNLOAD] = "Unable to unload object \"%s\": %s.\n";
  t[view::MSG_WS_NO_ABS] = "Unable to get the absolute pathname of \"%s\": %s.\n";
  t[view::MSG_WS_REL_ABS] = "rel=%s abs=%s\n";
  t[view::MSG_WS_DAT_EOF] = "invalid view definition file %s: unexpected end-of-file.\n";
  t[view::MSG_WS_DAT_CORRUPT] = "Corrupt snapshot view info file \"%s\".\n";
  t[view::MSG_WS_NO_OPEN] = "Unable to open snapshot view \"%s\".\n";
  t[view::MSG_WS_NO_CREATE] = "Unable to create snapshot view \"%s\".\n";
  t[view::MSG_WS_NO_HIDDEN] = "Unable to set \"hidden\" file attribute on \"%s\".\n";
  t[view::MSG_WS_NO_REGISTER] = "Unable to register new snapshot view: %s\n";
  t[view::MSG_WS_MAY_NOT_BE_SEEN] = "snapshot view may not be recognized by some commands.\n";
  t[view::MSG_WS_NO_UNREGISTER] = "Unable to properly unregister snapshot view: %s\n";
  t[view::MSG_WS_NO_REMOVE_DIR] = "Unable to remove the snapshot view directory.\n";
  t[view::MSG_WS_NO_CONNECT] = "Unable to establish connection to snapshot view \"%s\": %s\n";
  t[view::MSG_WS_WEB_VIEW] =
      "This tool should not be used to access a Web View.  All access to a Web view should be "
      "via the Web interface.  Changes in the view's server side state will not be reflected "
      "in the client side view state.\n";
  t[view::MSG_WS_PREFS] = "ws prefs: %s\n";
  t[view::MSG_WS_DEFAULT_PREFS] = "default ws preferences set.\n";
  t[view::MSG_WS_CALLED] = "%s called\n";
  t[view::MSG_WS_NO_RENAME_ASIDE] = "Unable to rename \"%s\": %s.\n";
  t[view::MSG_WS_NO_TEMPLATE] = "Unable to prepare symlink target template for \"%s\": %s\n";
  t[view::MSG_WS_NO_SLINK] =
      "Unable to create real symlink for \"%s\": client OS doesn't support them.\n";
  t[view::MSG_WS_NOT_SELECTED] = "Not selected version rename to %s\n";
  t[view::MSG_WS_RENAME_TRACE] = "ws_rename_wso: src \"%s\" dst \"%s\"\n";
  t[view::MSG_WS_IN_USE] = "Unable to remove \"%s\" because it is in use.\n";
  t[view::MSG_WS_MAY_BE_OPEN] = "It's possible that a process has \"%s\" open.\n";
  t[view::MSG_WS_BAD_REMOVE_ACTION] = "Unhandled remove action.\n";
  t[view::MSG_WS_DIR_TYPE_CHANGED] = "** Directory type changed!\n";
  t[view::MSG_WS_NO_RENAMED_LEAF] = "null renamed wso leafname.\n";
  t[view::MSG_WS_HEALING_MTIME] = "is_modified: healing mtime.\n";
  t[view::MSG_WS_IS_MODIFIED] = "is modified \"%s\" (0x%x): %s\n";
  t[view::MSG_WS_WEB_NOT_MODIFIED] =
      "is modified: forcing FALSE for a web view and deleting the offending object.\n";
  // A heading that ends in a colon; the next text formats a single entry from two strings.
  t[view::MSG_WS_UNVISITED_COUNT] = "Unvisited objects (%d):\n";
  t[view::MSG_WS_UNVISITED_ITEM] = "\"%s\" \"%s\"\n";
  t[view::MSG_WS_NO_MTIME] = "Can't set modification time of \"%s\": %s.\n";
  t[view::MSG_WS_NO_CHMOD] = "Unable to change permissions of \"%s\": %s.\n";
  t[view::MSG_WS_NO_CKSUM] = "Unable to compute checksum for \"%s\".\n";
  t[view::MSG_WS_BAD_FTYPE] = "unhandled ftype (%d) for \"%s\".\n";
  // %I64u is the Windows runtime's spelling for an unsigned 64-bit argument. The caller must pass
  // a full 64-bit value, and the text needs a formatter that knows this prefix, since glibc's
  // printf reads the same characters differently. The load summary and progress texts below use it
  // too.
  t[view::MSG_WS_BAD_SIZE] = "size of \"%s\" is %I64u, expected %I64u.\n";
  t[view::MSG_WS_TEXT_MODE] = "This is a \"%s\" text mode view.  Is the VOB element's text mode information correct?\n";
  t[view::MSG_OBS_SUMMARY] = "Summary:\n  Loaded Objects: %d (%d skipped)\n  Total size: %I64u KB\n";
  t[view::MSG_OBS_UNREADABLE_TOTAL] = "Total %d unreadable scopes and %d unreadable elements were not loaded due to insufficient permissions; please contact your Quillon administrator and request access if these elements are required in your workspace.\n";
  t[view::MSG_OBS_GENERATION] = "Load session operation generation number %u\n";
  t[view::MSG_OBS_LOADING_SCOPE] = "Loading \"%s\".\n";
  t[view::MSG_OBS_SCOPE_OID] = "Load scope OID %s\n";
  t[view::MSG_OBS_FAMILY_OID] = "VOB family OID %s\n";
  t[view::MSG_OBS_NO_LOAD] = "Unable to load \"%s\": %s.\n";
  t[view::MSG_OBS_DONE] = "Done loading \"%s\" (Loaded %d objects, copied %I64u KB, skipped %d unreadable objects).\n";
  t[view::MSG_OBS_REPLICA] = "VOB replica UUID %s\n";
  t[view::MSG_OBS_END_VOB] = "End VOB.\n";
  t[view::MSG_OBS_DIR_BEGIN] = "Processing dir \"%s\".\n";
  t[view::MSG_OBS_DIR_END] = "End dir \"%s\".\n";
  t[view::MSG_OBS_MTIME] = "Changing modify-time of \"%s\".\n";
  t[view::MSG_OBS_MKDIR] = "Making dir \"%s\".\n";
  t[view::MSG_OBS_SLINK] = "Making symbolic link \"%s\" -> \"%s\".\n";
  t[view::MSG_OBS_LOADING] = "Loading \"%s\" (%I64u bytes).\n";
  t[view::MSG_OBS_RENAMING] = "(renaming original hijacked object to \"%s\").\n";
  t[view::MSG_OBS_DISALLOWED] = "Skipping object with disallowed type \"%s\".\n";
  t[view::MSG_OBS_HIJACKED] = "Keeping hijacked object \"%s\" - base \"%s\".\n";
  t[view::MSG_OBS_HIJACKED_UNKNOWN] = "Keeping hijacked object \"%s\" - base no longer known.\n";
  t[view::MSG_OBS_UP_TO_DATE] = "Up to date \"%s\".\n";
  // Without a newline, repeated prints run along one line. MSG_OBS_NEWLINE holds just the line
  // break that can end such a row.
  t[view::MSG_OBS_DOT] = ".";
  t[view::MSG_OBS_CHECKEDOUT] = "Checkedout \"%s\".\n";
  t[view::MSG_OBS_KEEPING] = "Keeping \"%s\".\n";
  // The count is followed by a colon and a line break; MSG_OBS_ELIMINATED_ONE is indented by four
  // spaces so that names line up beneath it.
  t[view::MSG_OBS_ELIMINATED] = "%d objects were eliminated from the new config spec's load rules:\n";
  t[view::MSG_OBS_ELIMINATED_ONE] = "    \"%s\"\n";
  // Ends without a newline, so an answer can be typed on the same line as the question.
  t[view::MSG_OBS_CONTINUE] = "Continue, and unload these objects?";
  t[view::MSG_OBS_UNLOAD_PHASE] = "Beginning unload phase.\n";
  // The first three conversions join into one name: a string, a single character and another
  // string. For example "work", '/' and "a.c" print as "work/a.c". The character is passed as a
  // value, not as a string, and the saved name comes last.
  t[view::MSG_OBS_UNLOADED_CO] = "Unloaded \"%s%c%s\" (checkedout object saved in \"%s\").\n";
  t[view::MSG_OBS_UNLOADED_DIR] = "Unloaded \"%s%c%s\" (directory saved in \"%s\").\n";
  t[view::MSG_OBS_UNLOADED_HIJACKED] = "Unloaded \"%s%c%s\" (hijacked object saved in \"%s\").\n";
  t[view::MSG_OBS_UNLOADED] = "Unloaded \"%s%c%s\".\n";
  t[view::MSG_OBS_UNLOADED_KEPT] = "Unloaded \"%s%c%s\" (but not removed).\n";
  t[view::MSG_OBS_KEEPING_UNVISITED] = "Keeping \"%s%c%s\".\n";
  t[view::MSG_OBS_IGNORING] = "Ignoring \"%s%c%s\".\n";
  t[view::MSG_OBS_UNRECOGNIZED] = "Unrecognized unvisited object state for \"%s%c%s\".\n";
  t[view::MSG_OBS_NEWLINE] = "\n";
  return t;
}

// Gives the catalogue id of each slot, the reverse of index_of: ids[index_of(id)] is id for each
// id in the catalogue. For example slot 92 holds 93, and slot 445 holds 509.
constexpr std::array<uint16_t, view::kMsgCount> make_ids() {
  std::array<uint16_t, view::kMsgCount> ids{};
  // Slots 0 to 439 hold the unbroken run of ids 1 to 440.
  for (int i = 0; i < 440; ++i) ids[i] = static_cast<uint16_t>(i + 1);
  // These have to stand in the same order as the arms of index_of. 449 is third here, so it goes
  // to slot 442, and index_of(449) is 442 as well. Swapping two of them would print a text under
  // another message's id.
  const uint16_t high[] = {445, 446, 449, 472, 473, 509};
  // 440 + 6 is kMsgCount, so the last round fills the last slot. A new high id needs a larger
  // count, a longer list and a new arm in index_of.
  for (int i = 0; i < 6; ++i) ids[440 + i] = high[i];
  return ids;
}

// Tables whose ids run 1 to N, with the given texts at their ids.
template <size_t N>
struct Plain {
  // Slot id - 1 holds the text of that id. The entries point at string literals, so nothing is
  // copied or freed.
  std::array<const char *, N> texts{};
  std::array<uint16_t, N> ids{};
  // Fills all N slots with an empty text and their own id, then lays the given texts over them. An
  // id must lie between 1 and N; for a constexpr object, one outside that range stops the build.
  // If an id is given twice, the later text stays.
  constexpr Plain(std::initializer_list<std::pair<int, const char *>> given) {
    for (size_t i = 0; i < N; ++i) {
      texts[i] = "";
      ids[i] = static_cast<uint16_t>(i + 1);
    }
    // Ids start at 1 and slots at 0: the pair with id 12 in kRaima writes texts[11], where ids[11]
    // is already 12.
    for (const auto &[id, text] : given) texts[size_t(id - 1)] = text;
  }
};

// Being constexpr, the array is filled during compilation and lives as long as the program. The
// pointers that kView takes from it therefore stay valid and don't depend on the order of static
// initialisation.
constexpr auto kTexts = make_texts();
constexpr auto kIds = make_ids();
// Of the 94 ids only 12 has a text. Its middle argument is printed with %lx and so must be an
// unsigned long.
constexpr Plain<94> kRaima{{12, "Link of %s in dbid 0x%lx failed: %s\n"}};
constexpr Plain<12> kSr{{1, "Usage: %s <view-tag> vob-tag ...\n"},
                        {2, "Switch replica:%s\n    to replica:%s\n"}};

// The arrays are handed over as bare pointers, so the count beside them is what tells their
// length. It must equal the size of both arrays.
const imsg_msg_table_t kView = {"view_lib", "view", 48, view::kMsgCount, kTexts.data(),
                                kIds.data()};
// The 94 repeats the template argument of kRaima and has to change together with it, as the 12
// below does with kSr.
const imsg_msg_table_t kRaimaTable = {"view_lib", "view/raima", 49, 94, kRaima.texts.data(),
                                      kRaima.ids.data()};
const imsg_msg_table_t kSrTable = {"view_lib", "view_sr", 20, 12, kSr.texts.data(),
                                   kSr.ids.data()};

}  // namespace

// Returns the same object as _view_view_msg_table_adr, for callers inside the library. It is
// static, so the caller must not free it.
const imsg_msg_table_t *view::table() { return &kView; }

extern "C" {

// C linkage keeps this name and the two below unmangled, so they can be found by exactly these
// names from C code.
const imsg_msg_table_t *_view_view_msg_table_adr(void) { return &kView; }
const imsg_msg_table_t *_raima_db_view_msg_table_adr(void) { return &kRaimaTable; }
const imsg_msg_table_t *_view_sr_view_msg_table_adr(void) { return &kSrTable; }

}  // extern "C"
