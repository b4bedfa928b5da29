// Private to lib/vob: the texts of the data model's smaller enumerations and of the event
// descriptions, one block of the vob/utl message table appended after the operation-log
// names (utl_msgs.cpp).  Each enumeration is a list of texts in value order, its unknown-value
// text last; the block numbers them with rising catalogue ids from kUtlEnumFirstId, and each
// list starts at its own index in the table (kUtlEnumBase plus its offset in the block).
#ifndef VOB_SESSION_UTL_ENUM_ROWS_H
#define VOB_SESSION_UTL_ENUM_ROWS_H

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "msg_rows.h"
#include "oplog_msg_rows.h"
#include "utl_msg_rows.h"

namespace vob {

// Event kinds 0 to 3 and 5 to 9 (there is no kind 4), then the unknown text.
inline constexpr const char *kEvkindTexts[] = {
    "**null event kind**", "create", "destroy sub-object of", "checkout", "lock", "modify",
    "modify meta-data",    "unlock", "import", "**unknown event kind (%ld)**"};
// Position is the pool kind, 0 to 3. The %ld of the last text matches the long that dense_text
// passes.
inline constexpr const char *kPoolkindTexts[] = {"**null pool kind**", "source pool",
                                                 "derived pool", "cleartext pool",
                                                 "**unknown pool kind (%ld)**"};
// The same kinds in the same order as kPoolkindTexts, as single words; a new kind needs an entry
// in both lists. The last entry has %d because utl_poolkind_to_name passes an int: kind 7 reads
// "unknown_pool_kind_7".
inline constexpr const char *kPoolnameTexts[] = {"null_pool_kind", "source", "derived",
                                                 "cleartext", "unknown_pool_kind_%d"};
// Values 0 to 3. Value 2 reads "one version per branch", and 4 or -1 falls to the last text with
// the number filled in.
inline constexpr const char *kOccursTexts[] = {"**null occurs**", "one version per element",
                                               "one version per branch", "one per version",
                                               "**unknown occurs value (%ld)**"};
// Value 0 is an ordinary type here, not a null marker, and the texts of 0 and 2 differ only in the
// part in brackets.
inline constexpr const char *kGlobalnessTexts[] = {
    "this VOB (ordinary type)", "global", "this VOB (local copy of global type)", "as is",
    "**unknown globalness value (%ld)**"};
// There is no null text: value 0 is "auto", so a field left at zero shows as a real merge type.
inline constexpr const char *kMergetypeTexts[] = {"auto", "user", "never", "copy",
                                                  "**unknown mergetype value (%ld)**"};
// Values 0 to 2; the unknown text at position 3 also serves as the end mark from which the number
// of values is worked out.
inline constexpr const char *kTrkindTexts[] = {"**null trigger kind**", "pre-operation",
                                               "post-operation",
                                               "**unknown trigger kind value (%ld)**"};
// Values 0 to 6. Three of them are forms of execution: 1 has no platform in its text, 5 names Unix
// and 6 names Windows.
inline constexpr const char *kTractionTexts[] = {
    "**null trigger action kind**",
    "execute",
    "make label",
    "make attribute",
    "make hyperlink",
    "execute (Unix only)",
    "execute (Windows only)",
    "**unknown trigger action kind value (%ld)**"};
// Values 0 to 2, so value 3 is the first to give the unknown text.
inline constexpr const char *kMasterKindTexts[] = {"**null master kind**", "shared", "unshared",
                                                   "**unknown master kind value (%ld)**"};
// Modes 1 to 3, then the text of every other value.
inline constexpr const char *kPreserveTexts[] = {"identities- and permissions-preserving",
                                                 "non-preserving", "permissions-preserving",
                                                 "**null preserve mode**"};
// Values 0 to 3. As in the other lists read through dense_text, a new value goes just before the
// unknown text; put behind it, the new text would become the unknown one.
inline constexpr const char *kNamegenTexts[] = {
    "**null namegen rule**", "name always generated", "name always supplied by user",
    "name generated if no user-supplied name", "**unknown namegen rule value (%ld)**"};
// Enforcement 1 to 3, then the text of every other value.
inline constexpr const char *kAclEnforcedTexts[] = {"disabled", "feature level 8 enabled",
                                                    "feature level 9 enabled", "<unknown>"};
// Priorities 0, 10, 20 ... 100, then the unknown text.
inline constexpr const char *kPriorityTexts[] = {
    "none", "lowest",    "very_low", "lower",        "low",
    "medium", "high",    "higher",   "very_high",    "highest",
    "do_not_level", "unknown_priority_value_%d"};
// The words of the meta-types with a policy ACL (vob, element, policy, rolemap), then the
// error of the others.
inline constexpr const char *kPolicyAclTexts[] = {"vob", "element", "policy", "rolemap",
                                                  "**unknown meta type (%ld)**"};
// Storage items 0 to 25 and 27 (there is no item 26), then the unknown text.
inline constexpr const char *kStgItemTexts[] = {
    "unknown item",
    "VOB database",
    "VOB database logs",
    "cleartext pool storage",
    "derived object pool storage",
    "source pool storage",
    "cleartext pool",
    "derived object pool",
    "source pool",
    "reformatting VOB database",
    "dumped database files",
    "dumping database files",
    "VOB identifier",
    "replica identifier",
    "old VOB database",
    "VOB server lock file",
    "administration lock file",
    "VOB identity file",
    "VOB scrubber parameters file",
    "VOB server configuration file",
    "VOB group identity file",
    "setup log",
    "administration data",
    "do space data",
    "vob space data",
    "tdadm server ACL data base file",
    "VOB hostname file",
    "**unknown VOB storage item (%ld)**"};
// Properties 0 to 99, then the unknown text.
inline constexpr const char *kPropertyTexts[] = {
    "**null property**", "activities", "activity", "actual_effort", "actual_end",
    "actual_start", "aliases", "assigned_role", "assigned_users", "bl_stream", "children",
    "config_spec", "checkout_replica", "component", "components", "contains_folders",
    "contains_projects", "contrib_acts", "contrib_bls", "crm_database", "crm_record_id",
    "crm_record_type", "crm_state", "def_deliver_tgt", "def_rebase_level", "depends_on",
    "depends_on_closure", "domain_id", "DO_kind", "DO_ref_count", "dstreams", "dtsm", "email",
    "flevel", "folder", "found_bls", "fullname", "group", "headline", "hlink",
    "implementing_rolemaps", "initial_bl", "istream", "label_status", "latest_bls", "locked",
    "login_name", "master", "member_of", "member_of_closure", "mod_comps", "model",
    "msdostext_mode", "name", "name_resolver_view", "non_mod_comps", "object_kind",
    "objects_protected", "owner", "parent", "permissions", "planned_effort", "planned_end",
    "planned_start", "plevel", "plevels", "policies", "policy", "pool", "predecessor",
    "priority", "process", "project", "read_only", "rec_bls", "root_dir", "rep_connectivity",
    "replica_name", "replica_host", "reqmaster", "reqmaster_extra", "rolemap", "slink_text",
    "state", "stream", "tasks", "title", "triggers", "trigger_kind", "type", "type_constraint",
    "type_mastership", "type_scope", "universal_selector", "vermap", "versions",
    "version_predecessor", "view", "views", "vob_replication", "**unknown property (%ld)**"};
// Process-engine statuses 0 to 20, then the unknown text.
inline constexpr const char *kProcessStatusTexts[] = {
    "OK",
    "access denied",
    "root of activity hierarchy",
    "activity for which no process rules applied",
    "activity already encountered",
    "operation match failed",
    "item match failed",
    "state match failed",
    "user match failed",
    "invalid role map",
    "invalid when-applies clause type",
    "invalid item filter expression",
    "invalid item filter operator",
    "invalid item filter component",
    "invalid state filter type",
    "invalid user filter type",
    "invalid process variable variable reference in item filter",
    "procdef instance mismatch",
    "child level match failed",
    "invalid child level type",
    "invalid this-object type",
    "unknown_process_app_status_%d"};
// Process-definition operations 0 to 26, then the unknown text.
inline constexpr const char *kProcdefOpTexts[] = {
    "**null procdef op**", "all", "create", "remove", "modify", "checkin", "checkout", "mklabel",
    "setwork", "setpvar", "transition", "jump", "lock", "unlock", "rmlabel", "mkattr", "rmattr",
    "mktrigger", "rmtrigger", "protect", "uncheckout", "reserve", "unreserve", "chpool",
    "add_child", "move", "unsetwork", "unknown_procdef_op_%d"};

// The event descriptions; a text with a related name comes just before its shorter form.
enum EventTextRow {
  // The numbers are positions in kEventTexts, so both must be changed together. A row with an _S
  // partner must have it directly behind, because the shorter form is reached by adding 1:
  // EVT_SUBBRANCH is 4 and EVT_SUBBRANCH_S is 5.
  EVT_KIND_OBJ, EVT_DESTROY_TYPE, EVT_RENAME, EVT_DESTROY_ELEM, EVT_SUBBRANCH, EVT_SUBBRANCH_S,
  // EVT_DESTROY_DATA and EVT_VERSION_ON are neighbours but not a pair: both take the object only,
  // and the meta-type chooses between them for operation 16.
  EVT_DESTROY_DATA, EVT_VERSION_ON, EVT_RMNAME, EVT_CHTYPE, EVT_CHTYPE_S, EVT_MKLABEL,
  // EVT_MKHLINK has no entry of its own in the rule table, being chosen in utl_event_to_str, yet
  // it depends on its neighbour in the same way as the other pairs.
  EVT_MKLABEL_S, EVT_MKATTR, EVT_MKATTR_S, EVT_MKHLINK, EVT_MKHLINK_S, EVT_MKTRIGGER,
  EVT_MKTRIGGER_S, EVT_RMLABEL, EVT_RMLABEL_S, EVT_RMATTR, EVT_RMATTR_S, EVT_DESTROY_HLINK,
  // Operation 25 uses either the destroy pair or the remove pair for hyperlinks, and the event
  // kind decides which.
  EVT_DESTROY_HLINK_S, EVT_RMHLINK, EVT_RMHLINK_S, EVT_RMTRIGGER, EVT_RMTRIGGER_S, EVT_CHPOOL,
  EVT_CHPOOL_S, EVT_ADDNAME, EVT_MODIFY, EVT_RESERVE, EVT_DESTROY_POOL, EVT_UNRESERVE,
  EVT_REFORMAT, EVT_DESTROY_REPLICA, EVT_CHMASTER, EVT_CHMASTER_S, EVT_EXPORT, EVT_EXPORT_S,
  EVT_IMPORT, EVT_IMPORT_S, EVT_EPOCH, EVT_RESTORE, EVT_DESTROY_SLINK, EVT_SETWORK, EVT_MOVE,
  EVT_SETPVAR, EVT_PROCDEF, EVT_DESTROY_ACT, EVT_DESTROY_ACT_S, EVT_DESTROY_CKPT,
  EVT_DESTROY_CKPT_S, EVT_UNSETWORK, EVT_DESTROY_VIEWDB, EVT_DESTROY_DOMAIN,
  EVT_DESTROY_DOMAIN_S, EVT_DESTROY_USER, EVT_DESTROY_USER_S, EVT_DESTROY_ROLE,
  EVT_DESTROY_ROLE_S, EVT_DESTROY_STATE, EVT_DESTROY_STATE_S, EVT_RAISE_FAMILY,
  // EVT_LONG is filled with an operation's long name, where the other texts with a single %s take
  // the object. The two feature-level rows take nothing.
  EVT_RAISE_REPLICA, EVT_SETACT, EVT_LONG, EVT_UNSETACT, EVT_SETSTREAM, EVT_UNSETSTREAM,
  // EVT_COUNT must stay last, as it stands for the number of rows, now 76; a new row goes before
  // it.
  EVT_ACL_PROTECTION, EVT_SETTASK, EVT_RMTASK, EVT_V3_CHEVENT, EVT_COUNT
};
// Where a text has two places, the first is for the related name and the second for the object:
// "make label \"%s\" on %s" with REL1 and version reads make label "REL1" on version. EVT_KIND_OBJ
// is the exception, with a kind or operation name first. A changed or reordered %s must be matched
// by the arguments in utl_event_to_str.
inline constexpr const char *kEventTexts[] = {
    "%s %s",
    "destroy type in %s",
    "rename %s",
    "destroy element in %s",
    "destroy sub-branch \"%s\" of %s",
    "destroy sub-branch of %s",
    "destroy data of %s",
    "destroy version on %s",
    "remove name from %s",
    "change type to \"%s\" of %s",
    "change type of %s",
    "make label \"%s\" on %s",
    "make label on %s",
    "make attribute \"%s\" on %s",
    "make attribute on %s",
    "make hyperlink \"%s\" on %s",
    "make hyperlink on %s",
    "make trigger \"%s\" on %s",
    "make trigger on %s",
    "remove label \"%s\" from %s",
    "remove label from %s",
    "remove attribute \"%s\" from %s",
    "remove attribute from %s",
    "destroy hyperlink \"%s\" in %s",
    "destroy hyperlink in %s",
    "remove hyperlink \"%s\" from %s",
    "remove hyperlink from %s",
    "remove trigger \"%s\" from %s",
    "remove trigger from %s",
    "change pool to \"%s\" of %s",
    "change pool of %s",
    "add name to %s",
    "modify %s",
    "reserve checkout of %s",
    "destroy pool in %s",
    "unreserve checkout of %s",
    "reformat %s",
    "destroy replica in %s",
    "change master to \"%s\" of %s",
    "change master of %s",
    "export sync from replica \"%s\" to %s",
    "export sync to %s",
    "import sync from replica \"%s\" to %s",
    "import sync to %s",
    "change epoch of %s",
    "restore %s",
    "destroy symbolic link in %s",
    "set work for %s",
    "move %s",
    "set process variable on %s",
    "associate process definition with %s",
    "destroy activity \"%s\" in %s",
    "destroy activity in %s",
    "destroy checkpoint \"%s\" in %s",
    "destroy checkpoint in %s",
    "unset work for %s",
    "destroy view db in %s",
    "destroy domain \"%s\" in %s",
    "destroy domain in %s",
    "destroy user \"%s\" in %s",
    "destroy user in %s",
    "destroy role \"%s\" in %s",
    "destroy role in %s",
    "destroy state \"%s\" in %s",
    "destroy state in %s",
    "raise family feature level",
    "raise replica feature level",
    "set activity for %s",
    "%s",
    "unset activity for %s",
    "set stream for %s",
    "unset stream for %s",
    "changed VOB ACL protection",
    "set task for %s",
    "remove task for %s",
    "v3 chevent"};
// Catches a row added on one side only. It does not notice two texts in swapped order, which would
// compile and describe events wrongly.
static_assert(std::size(kEventTexts) == size_t(EVT_COUNT));

// Lists of texts numbered into rows with rising ids, in the order given.
template <size_t... Ns>
constexpr MsgBlocks<(Ns + ...)> number_rows(uint16_t first, const char *const (&...lists)[Ns]) {
  // The size is the sum of the lengths of all lists, deduced from the array references, so a
  // longer list enlarges the block with no count to update.
  MsgBlocks<(Ns + ...)> all{};
  // Runs on across the lists and is never reset, which keeps the rows free of gaps.
  size_t at = 0;
  // The comma fold below calls this for one list after another, from left to right, so the rows
  // follow the argument order exactly.
  auto append = [&](const auto &list) {
    for (const char *text : list) {
      // Row position and catalogue id rise together. The property "activity", value 2, is row 109
      // + 2 = 111 of the block and so has the id first + 111. The cast back to uint16_t is needed
      // because the sum is wider, and the highest id must still fit in 16 bits.
      all.rows[at] = {uint16_t(first + at), text};
      ++at;
    }
  };
  (append(lists), ...);
  return all;
}

// The block's first catalogue id: above the operation-log names.
inline constexpr uint16_t kUtlEnumFirstId =
    uint16_t(kOplogNameRows[std::size(kOplogNameRows) - 1].id + 1);

// The order here must be the order of the chain of start positions below: if two lists changed
// places on one side only, values would show texts of another enumeration. Ids follow position, so
// a text inserted in the middle raises the id of every text behind it, and a catalogue keyed by
// those ids has to change with it. A new list at the end leaves the existing ids alone.
inline constexpr auto kUtlEnumBlock = number_rows(
    kUtlEnumFirstId, kEvkindTexts, kPoolkindTexts, kPoolnameTexts, kOccursTexts,
    kGlobalnessTexts, kMergetypeTexts, kTrkindTexts, kTractionTexts, kMasterKindTexts,
    kPreserveTexts, kNamegenTexts, kAclEnforcedTexts, kPriorityTexts, kPolicyAclTexts,
    kStgItemTexts, kPropertyTexts, kProcessStatusTexts, kProcdefOpTexts, kEventTexts);

// Where the block and each list start in the joined table.
inline constexpr int kUtlEnumBase = kUtlVocabularyEnd + int(std::size(kOplogNameRows));
// Each start is the one before plus the length of the list before, unknown text included. Lengths
// come from the arrays, so lengthening one list moves the later starts by itself.
inline constexpr int kEvkindBase = kUtlEnumBase;
// Ten event-kind texts come first, so pool kinds begin at block row 10 and pool kind 2, "derived
// pool", is row 12.
inline constexpr int kPoolkindBase = kEvkindBase + int(std::size(kEvkindTexts));
inline constexpr int kPoolnameBase = kPoolkindBase + int(std::size(kPoolkindTexts));
inline constexpr int kOccursBase = kPoolnameBase + int(std::size(kPoolnameTexts));
inline constexpr int kGlobalnessBase = kOccursBase + int(std::size(kOccursTexts));
inline constexpr int kMergetypeBase = kGlobalnessBase + int(std::size(kGlobalnessTexts));
inline constexpr int kTrkindBase = kMergetypeBase + int(std::size(kMergetypeTexts));
inline constexpr int kTractionBase = kTrkindBase + int(std::size(kTrkindTexts));
inline constexpr int kMasterKindBase = kTractionBase + int(std::size(kTractionTexts));
// Block row 51. Mode 1 is found at this very position, because the list has no text for 0 at its
// front.
inline constexpr int kPreserveBase = kMasterKindBase + int(std::size(kMasterKindTexts));
inline constexpr int kNamegenBase = kPreserveBase + int(std::size(kPreserveTexts));
inline constexpr int kAclEnforcedBase = kNamegenBase + int(std::size(kNamegenTexts));
// Block row 64. Positions here count steps of ten, so priority 50 is row 69.
inline constexpr int kPriorityBase = kAclEnforcedBase + int(std::size(kAclEnforcedTexts));
// Block row 76. The fifth text of this list, at + 4, is an error message printed by
// utl_policy_acl_type_to_str and is not returned as a word.
inline constexpr int kPolicyAclBase = kPriorityBase + int(std::size(kPriorityTexts));
// Block row 81. Item 27 is at + 26, not + 27, because item 26 has no text.
inline constexpr int kStgItemBase = kPolicyAclBase + int(std::size(kPolicyAclTexts));
// Block row 109, with 101 rows behind it: 100 properties and the unknown text.
inline constexpr int kPropertyBase = kStgItemBase + int(std::size(kStgItemTexts));
inline constexpr int kProcessStatusBase = kPropertyBase + int(std::size(kPropertyTexts));
inline constexpr int kProcdefOpBase = kProcessStatusBase + int(std::size(kProcessStatusTexts));
// Block row 260. An EventTextRow number is added to this to get a table index: EVT_LONG, 68, is
// block row 328.
inline constexpr int kEventTextBase = kProcdefOpBase + int(std::size(kProcdefOpTexts));
// The index behind the block: where a later block starts.
inline constexpr int kUtlEnumEnd = kUtlEnumBase + int(std::size(kUtlEnumBlock.rows));

}  // namespace vob

#endif
