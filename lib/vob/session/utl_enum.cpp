// The smaller enumerations of the data model in text and back, durations, the policy ACL of
// a meta-type, and event descriptions.
//
// Every text lives in the vocabulary table (utl_enum_rows.h); this module maps values to
// positions there.  Parsers compare the built-in words, which are the syntax of definitions
// and settings whatever a catalogue shows the user.
#include "vob/session/utl_enum.h"

#include <cstdio>
#include <cstring>

#include "ks/hash.h"
#include "map_priv.h"
#include "utl_enum_rows.h"
#include "vob/object/obj.h"
#include "vob/session/utl.h"
#include "vob/session/utl_msgs.h"

namespace {

// Turns numeric data-model values into text and words back into values, converts days to seconds
// and back, searches a policy ACL list and builds one-line event descriptions. Each to-text
// function works out a position in the shared message table and has utl_enum_format write that
// text into a static buffer of its own, so a returned pointer keeps its text only until the next
// call of the same function, from whatever thread. The parsers give 0 for null or unknown words.
// utl_event_to_str picks a text by operation from kEventRules, a table filled at compile time, and
// calls other converters for the pieces it inserts.
constexpr const char kUtlEnumUtlSubsystem[] = "vob/utl";
constexpr size_t kUtlEnumTextSize = 1024;
constexpr size_t kUtlEnumWordSize = 256;  // property names and pool-name words

const imsg_msg_table_t *utl_enum_table() { return _utl_vob_msg_table_adr(); }

// The arguments reach the format unconverted, so their types must match the conversions of the
// chosen text: long for %ld, int for %d. N is deduced from the array, so a plain pointer cannot be
// passed by mistake.
template <size_t N, class... Args>
const char *utl_enum_format(char (&buffer)[N], int index, Args... args) {
  // A text longer than the buffer is cut; the buffer is terminated either way.
  (void)imsg_snprintf(buffer, N, utl_enum_table(), index, args...);
  return buffer;
}

bool utl_enum_same(const char *a, const char *b) { return strcmp(a, b) == 0; }

// The built-in text at a table index of this block.
const char *utl_enum_builtin(int index) {
  // The block's rows count from 0 while the index counts from the start of the joined table, hence
  // the subtraction: kPriorityBase + 5 is block row 69, "medium". There is no range check, so the
  // index must lie inside the block.
  return vob::kUtlEnumBlock.rows[index - vob::kUtlEnumBase].text;
}

// The index of a value of an enumeration whose values run from 0 to count - 1 with the
// unknown text behind them.
int dense(int32_t value, int base, int32_t count) {
  // With count 4, value 3 gives base + 3, while 4 and -1 both give base + 4, the unknown text.
  return value >= 0 && value < count ? base + int(value) : base + int(count);
}

// The text of a dense enumeration, the unknown text taking the value.
template <size_t N>
const char *dense_text(char (&buffer)[N], int32_t value, int base, int32_t count) {
  // The value goes in as long to suit the %ld of the unknown texts. Lists whose unknown text has
  // %d call utl_enum_format themselves with an int.
  return utl_enum_format(buffer, dense(value, base, count), long(value));
}

template <size_t N>
constexpr int32_t values(const char *const (&)[N]) {
  // N counts the unknown text too: kPoolkindTexts has 5 entries, so 4 values, 0 to 3.
  return int32_t(N - 1);
}

int evkind_index(vob_evkind_t kind) {
  if (kind >= 0 && kind <= 3) return vob::kEvkindBase + int(kind);
  // The list has no entry for kind 4, so the kinds above it sit one place lower: 5 gives position
  // 4, "lock", and 9 gives position 8, "import". Kind 4 itself falls through to the unknown text.
  if (kind >= 5 && kind <= 9) return vob::kEvkindBase + int(kind) - 1;
  return vob::kEvkindBase + 9;
}

constexpr int32_t kPriorityStep = 10;
constexpr int32_t kPriorityMax = 100;

// Policy ACL words by position in their list.
constexpr vob_mtype_t kPolicyAclParsed[] = {1, 5, 43, 44};

// Several meta-types share the "element" word, so the way back through kPolicyAclParsed is not
// exact: 2, 3, 6 and 8 all become "element", which parses as 5. The -1 must be tested before it is
// used as a table index.
int policy_acl_index(vob_mtype_t mtype) {
  switch (mtype) {
    case 1:
      return vob::kPolicyAclBase;
    case 2:
    case 3:
    case 5:
    case 6:
    case 8:
      return vob::kPolicyAclBase + 1;
    case 43:
      return vob::kPolicyAclBase + 2;
    case 44:
      return vob::kPolicyAclBase + 3;
    default:
      return -1;
  }
}

constexpr vob_stg_items_t kStgItemLast = 27;
int stg_item_index(vob_stg_items_t item) {
  // Items 0 to 25 sit at their own position; 27 moves down to position 26 to close the gap, and 26
  // gets the unknown text at position 27.
  if (item >= 0 && item <= 25) return vob::kStgItemBase + int(item);
  if (item == kStgItemLast) return vob::kStgItemBase + 26;
  return vob::kStgItemBase + 27;
}

constexpr int32_t kPropertyCount = 100;
// These sizes tie the lists to the ranges written out in the code. A text added to or dropped from
// one of them stops the build here instead of shifting the unknown text onto a real value.
static_assert(std::size(vob::kPropertyTexts) == size_t(kPropertyCount) + 1);
static_assert(std::size(vob::kProcdefOpTexts) == 28);
static_assert(std::size(vob::kStgItemTexts) == 28);
static_assert(std::size(vob::kProcessStatusTexts) == 22);

// Event descriptions by operation kind: the row used with a related name, and the row used
// without one (the same row where the text takes no name).  A negative row marks the kinds
// that need a rule of their own.
enum : int16_t { kDefault = -1, kUtlEnumKindText = -2, kLongName = -3, kSpecial = -4 };
// Rows of zero or more are EventTextRow positions; negative ones are the markers above. The
// defaults make an operation that no rule mentions fall under kDefault.
struct EventRule {
  int16_t with_name = kDefault;
  int16_t without_name = kDefault;
};

// Built wholly at compile time, so an operation number beyond the array is a compile error rather
// than a stray write. If two calls name the same operation, the later one wins.
struct EventRules {
  EventRule op[135]{};
  constexpr void one(std::initializer_list<int> ops, int16_t row) {
    for (const int o : ops) op[o] = {row, row};
  }
  // The shorter form is taken as the very next row, so EVT_SUBBRANCH for operation 15 stores
  // EVT_SUBBRANCH and EVT_SUBBRANCH_S. The row passed must have its _S partner directly behind it.
  constexpr void two(int o, int16_t with_name) {
    op[o] = {with_name, int16_t(with_name + 1)};
  }
  constexpr void range(int first, int last, int16_t row) {
    for (int o = first; o <= last; ++o) op[o] = {row, row};
  }
  constexpr EventRules() {
    using namespace vob;
    range(0, 5, kUtlEnumKindText);
    range(8, 13, kUtlEnumKindText);
    one({27, 28, 31, 33, 34, 38, 43, 44, 45, 58, 59, 60, 61, 62, 64, 79}, kUtlEnumKindText);
    one({6}, EVT_DESTROY_TYPE);
    one({7, 39, 48, 66}, EVT_RENAME);
    one({14}, EVT_DESTROY_ELEM);
    two(15, EVT_SUBBRANCH);
    // For these three the row also depends on the object's meta-type or on the event kind, which
    // utl_event_to_str decides at run time.
    one({16, 21, 25}, kSpecial);
    one({17}, EVT_RMNAME);
    two(18, EVT_CHTYPE);
    two(19, EVT_MKLABEL);
    two(20, EVT_MKATTR);
    two(22, EVT_MKTRIGGER);
    two(23, EVT_RMLABEL);
    two(24, EVT_RMATTR);
    two(26, EVT_RMTRIGGER);
    two(29, EVT_CHPOOL);
    one({32}, EVT_ADDNAME);
    one({35, 36, 47, 63, 67, 72, 77, 80, 114, 115, 130, 131}, EVT_MODIFY);
    one({37}, EVT_RESERVE);
    one({40}, EVT_DESTROY_POOL);
    one({41}, EVT_UNRESERVE);
    one({42}, EVT_REFORMAT);
    one({46}, EVT_DESTROY_REPLICA);
    two(49, EVT_CHMASTER);
    two(50, EVT_EXPORT);
    two(51, EVT_IMPORT);
    one({52}, EVT_EPOCH);
    one({53}, EVT_RESTORE);
    one({55}, EVT_DESTROY_SLINK);
    one({68}, EVT_SETWORK);
    one({69}, EVT_MOVE);
    one({73}, EVT_SETPVAR);
    one({74}, EVT_PROCDEF);
    two(75, EVT_DESTROY_ACT);
    two(76, EVT_DESTROY_CKPT);
    one({78}, EVT_UNSETWORK);
    one({81}, EVT_DESTROY_VIEWDB);
    two(82, EVT_DESTROY_DOMAIN);
    two(83, EVT_DESTROY_USER);
    two(84, EVT_DESTROY_ROLE);
    two(85, EVT_DESTROY_STATE);
    one({86}, EVT_RAISE_FAMILY);
    one({87}, EVT_RAISE_REPLICA);
    one({95}, EVT_SETACT);
    // These operations are described by their long name alone, with no object behind it.
    range(96, 109, kLongName);
    one({118, 119, 123, 124, 125, 126}, kLongName);
    one({112}, EVT_UNSETACT);
    one({116}, EVT_SETSTREAM);
    one({117}, EVT_UNSETSTREAM);
    one({120}, EVT_ACL_PROTECTION);
    one({121}, EVT_SETTASK);
    one({122}, EVT_RMTASK);
  }
};
constexpr EventRules kEventRules;

// The meta-types whose events name the object by its selector keyword.
bool keyword_named(vob_mtype_t mtype) {
  return mtype == 28 || mtype == 33 || (mtype >= 35 && mtype <= 42);
}

// The table is built once, on the first call, and is kept for the life of the process; a
// concurrent first caller waits for the initialisation to finish.
hash_ht_t property_table() {
  static hash_ht_t ht = [] {
    hash_ht_t t = hash_str_create(128, sizeof(int32_t), 0);
    // Starting at 1 and stopping before kPropertyCount leaves out the null and unknown texts, so
    // neither can be parsed as a property name.
    for (int32_t p = 1; p < kPropertyCount; ++p) {
      const char *key = nullptr;
      void *data = nullptr;
      (void)hash_str_enter(t, vob::kPropertyTexts[p], &key, &data);
      // Without a data slot the property is simply left out, and its name then parses as 0.
      if (data != nullptr)
        *static_cast<int32_t *>(data) = p;
    }
    return t;
  }();
  return ht;
}

}  // namespace

extern "C" {

const char *utl_evkind_to_str(vob_evkind_t kind) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_evkind_to_str");
  return utl_enum_format(buffer, evkind_index(kind), long(kind));
}

const char *utl_poolkind_to_str(vob_poolkind_t kind) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_poolkind_to_str");
  return dense_text(buffer, kind, vob::kPoolkindBase, values(vob::kPoolkindTexts));
}

const char *utl_poolkind_to_name(vob_poolkind_t kind) {
  static char buffer[kUtlEnumWordSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_poolkind_to_name");
  // The unknown word of this list has %d, so the kind is passed as int and dense_text cannot be
  // used.
  return utl_enum_format(buffer, dense(kind, vob::kPoolnameBase, values(vob::kPoolnameTexts)),
                         int(kind));
}

const char *utl_occurs_to_str(vob_occurs_t occurs) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_occurs_to_str");
  return dense_text(buffer, occurs, vob::kOccursBase, values(vob::kOccursTexts));
}

const char *utl_globalness_to_str(vob_globalness_t globalness) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_globalness_to_str");
  return dense_text(buffer, globalness, vob::kGlobalnessBase, values(vob::kGlobalnessTexts));
}

const char *utl_mergetype_to_str(vob_mergetype_t mergetype) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_mergetype_to_str");
  return dense_text(buffer, mergetype, vob::kMergetypeBase, values(vob::kMergetypeTexts));
}

const char *utl_trkind_to_str(vob_trtype_kind_t kind) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_trkind_to_str");
  return dense_text(buffer, kind, vob::kTrkindBase, values(vob::kTrkindTexts));
}

const char *utl_traction_kind_to_str(vob_trtype_action_kind_t kind) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_traction_kind_to_str");
  return dense_text(buffer, kind, vob::kTractionBase, values(vob::kTractionTexts));
}

const char *utl_master_kind_to_str(vob_master_kind_t kind) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_master_kind_to_str");
  return dense_text(buffer, kind, vob::kMasterKindBase, values(vob::kMasterKindTexts));
}

const char *utl_replica_preserve_to_str(vob_td_preserve_t mode) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_replica_preserve_to_str");
  // The modes start at 1, so mode 1 takes the first text and mode 3 the third. Anything else, 0
  // included, gives the fourth, which has no place for the number.
  return utl_enum_format(buffer, mode >= 1 && mode <= 3 ? vob::kPreserveBase + int(mode) - 1
                                               : vob::kPreserveBase + 3);
}

const char *utl_namegen_rule_to_str(vob_namegen_rule_t rule) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_namegen_rule_to_str");
  return dense_text(buffer, rule, vob::kNamegenBase, values(vob::kNamegenTexts));
}

const char *utl_acl_enforced_to_str(vob_acl_enforced_t enforced) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_acl_enforced_to_str");
  return utl_enum_format(buffer, enforced >= 1 && enforced <= 3
                                     ? vob::kAclEnforcedBase + int(enforced) - 1
                                     : vob::kAclEnforcedBase + 3);
}

const char *utl_sched_priority_to_str(vob_sched_priority_t priority) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_sched_priority_to_str");
  // Only whole steps count as known: 40 gives position 4, "low", while 45 or 110 gives position 11
  // and, for 45, "unknown_priority_value_45".
  const bool known = priority >= 0 && priority <= kPriorityMax && priority % kPriorityStep == 0;
  return utl_enum_format(buffer,
                vob::kPriorityBase + (known ? int(priority / kPriorityStep) : 11), int(priority));
}

vob_sched_priority_t utl_str_to_sched_priority(const char *text) {
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_str_to_sched_priority");
  if (text == nullptr) return 0;
  // Position times step gives the priority, so "medium" at position 5 returns 50. "none" is not
  // searched for because its value, 0, is also the answer for an unknown word; callers cannot tell
  // the two apart.
  for (int i = 1; i <= 10; ++i)
    if (utl_enum_same(text, utl_enum_builtin(vob::kPriorityBase + i))) return i * kPriorityStep;
  return 0;
}

const char *utl_policy_acl_type_to_str(vob_mtype_t mtype) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_policy_acl_type_to_str");
  const int index = policy_acl_index(mtype);
  // A meta-type without a policy ACL is reported as an error message, and the caller gets an empty
  // string, not null.
  if (index < 0) {
    imsg_print(IMSG_KIND_ERROR, utl_enum_table(), vob::kPolicyAclBase + 4, long(mtype));
    buffer[0] = '\0';
    return buffer;
  }
  return utl_enum_format(buffer, index);
}

vob_mtype_t utl_str_to_policy_acl_type(const char *text) {
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_str_to_policy_acl_type");
  if (text == nullptr) return 0;
  // Position i in kPolicyAclParsed must belong to word i of kPolicyAclTexts: "policy" is found at
  // position 2 and returns 43.
  for (size_t i = 0; i < std::size(kPolicyAclParsed); ++i)
    if (utl_enum_same(text, utl_enum_builtin(vob::kPolicyAclBase + int(i))))
      return kPolicyAclParsed[i];
  return 0;
}

const char *utl_stg_item_to_str(vob_stg_items_t item) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_stg_item_to_str");
  return utl_enum_format(buffer, stg_item_index(item), long(item));
}

const char *utl_property_to_str(vob_property_t property) {
  static char buffer[kUtlEnumWordSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_property_to_str");
  return dense_text(buffer, property, vob::kPropertyBase, kPropertyCount);
}

vob_property_t utl_str_to_property(const char *text) {
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_str_to_property");
  if (text == nullptr) return 0;
  const char *key = nullptr;
  void *data = nullptr;
  (void)hash_str_lookup(property_table(), text, &key, &data);
  // The data pointer, not the status of the lookup, decides: it stays null when the name has no
  // entry.
  if (data == nullptr) return 0;
  return *static_cast<const int32_t *>(data);
}

const char *utl_process_strerror(vob_process_status_t status) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_process_strerror");
  return utl_enum_format(buffer,
                         dense(status, vob::kProcessStatusBase, values(vob::kProcessStatusTexts)),
                         int(status));
}

const char *utl_procdef_op_to_str(vob_procdef_op_t op) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_procdef_op_to_str");
  return utl_enum_format(buffer, dense(op, vob::kProcdefOpBase, values(vob::kProcdefOpTexts)),
                         int(op));
}

vob_procdef_op_t utl_str_to_procdef_op(const char *text) {
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_str_to_procdef_op");
  if (text == nullptr) return 0;
  // The list position is the operation itself, so "create" returns 2. The search runs from 1 to
  // 26, past neither the null text nor the unknown one.
  for (int op = 1; op < values(vob::kProcdefOpTexts); ++op)
    if (utl_enum_same(text, utl_enum_builtin(vob::kProcdefOpBase + op))) return op;
  return 0;
}

vob_procdef_action_type_t utl_str_to_procdef_action_type(const char *text) {
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_str_to_procdef_action_type");
  if (text == nullptr) return 0;
  if (utl_enum_same(text, "preop")) return 1;
  if (utl_enum_same(text, "postop_ok")) return 2;
  if (utl_enum_same(text, "postop_fail")) return 3;
  return 0;
}

vob_procdef_exec_type_t utl_str_to_procdef_exec_type(const char *text) {
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_str_to_procdef_exec_type");
  if (text == nullptr) return 0;
  if (utl_enum_same(text, "perl")) return 1;
  if (utl_enum_same(text, "basic")) return 2;
  return 0;
}

// Returns 1 for "none", 2 for a word that names a kind of object, and 0 for anything else. The
// meta-type is written only in the second case and is otherwise cleared to 0; a caller that does
// not need it may pass null.
vob_procdef_pvar_type_t utl_str_to_pvar_type(const char *text, vob_mtype_t *mtype) {
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_str_to_pvar_type");
  if (mtype != nullptr) *mtype = 0;
  if (text == nullptr) return 0;
  if (utl_enum_same(text, "none")) return 1;
  // Two steps: the word becomes a selector kind, and that kind a meta-type. A word that yields no
  // meta-type is rejected as a whole.
  const vob_mtype_t fixed = utl_objsel_kind_to_mtype(utl_str_to_objsel_kind(text));
  if (fixed == 0) return 0;
  if (mtype != nullptr) *mtype = fixed;
  return 2;
}

vob_duration_t utl_days_to_duration(double days) {
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_days_to_duration");
  // A day is 28800 seconds, that is eight hours, so 1.5 days is 43200. The final cast drops any
  // fraction of a second.
  const double seconds = days * 28800.0;
  // Out of range of the 32-bit duration: the nearest end rather than an undefined cast.
  if (!(seconds > -2147483648.0)) return seconds != seconds ? 0 : INT32_MIN;
  // The NaN case was settled by the negated test above, which a NaN also enters and leaves with 0.
  if (seconds >= 2147483647.0) return INT32_MAX;
  return vob_duration_t(seconds);
}

double utl_duration_to_days(vob_duration_t duration) {
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_duration_to_days");
  // Read as an unsigned count of seconds, as the stored durations are: -28800 is 4294938496
  // seconds, not minus one day.
  return double(uint32_t(duration)) / 28800.0;
}

// Returns 0 for the first entry of the wanted meta-type, or TBS_ST_NOT_FOUND for a missing or
// empty list or no match. The entry pointer is cleared first, so it is null on every failure; with
// a null entry argument the call only tests for presence.
tbs_status_t utl_get_obj_acl_from_policy_info(vob_mtype_t mtype,
                                              const vob_policy_acl_list_t *list,
                                              const vob_oplog_policy_acl_t **entry) {
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_get_obj_acl_from_policy_info");
  if (entry != nullptr) *entry = nullptr;
  if (list == nullptr || list->entries == nullptr) return TBS_ST_NOT_FOUND;
  // Meta-type 2 has no search of its own and uses the entry for 5; the others are compared as
  // given.
  const vob_mtype_t wanted = mtype == 2 ? 5 : mtype;
  for (int32_t i = 0; i < list->count; ++i)
    if (list->entries[i].mtype == wanted) {
      // Points into the caller's list, so it is valid no longer than that list's entries.
      if (entry != nullptr) *entry = &list->entries[i];
      return 0;
    }
  return TBS_ST_NOT_FOUND;
}

// Never returns null: a null event gives an empty string. An event whose related object has no
// readable name still gets a description, in the shorter form where one exists.
const char *utl_event_to_str(vobh_t vobh, const vob_event_info_t *event, tbs_dbid_t obj,
                             vob_mtype_t mtype) {
  static char buffer[kUtlEnumTextSize];
  vob::trace_called(kUtlEnumUtlSubsystem, "utl_event_to_str");
  buffer[0] = '\0';
  if (event == nullptr) return buffer;
  char related[kUtlEnumTextSize] = "";
  if (event->dbid != 0 && obj_get_name_sil(vobh, event->dbid, sizeof related, related) != 0)
    related[0] = '\0';
  char object[kUtlEnumTextSize];
  snprintf(object, sizeof object, "%s", utl_mtype_to_str(mtype));
  const bool named = related[0] != '\0';
  const vob_op_t op = event->op;
  // The range check guards the array access. A negative operation or one past 134 gets the default
  // rule, the same as an operation in range that has no rule.
  EventRule rule = op >= 0 && op < vob_op_t(std::size(kEventRules.op)) ? kEventRules.op[op]
                                                                      : EventRule{};
  auto text = [](int row) { return vob::kEventTextBase + row; };
  // Puts the event kind before a word, so kind 1 with the word "element" reads "create element".
  auto kind_and = [&](const char *word) {
    char kind[kUtlEnumTextSize];
    snprintf(kind, sizeof kind, "%s", utl_evkind_to_str(event->kind));
    return utl_enum_format(buffer, text(vob::EVT_KIND_OBJ), kind, word);
  };
  // The related name comes first and the object second, matching the order in the longer texts;
  // the shorter text at the next row takes the object only.
  auto one_or_two = [&](int with_name) {
    return named ? utl_enum_format(buffer, text(with_name), related, object)
                 : utl_enum_format(buffer, text(with_name + 1), object);
  };
  if (rule.with_name == kUtlEnumKindText) {
    vob_objsel_kind_t kind = 0;
    // The selector kind is asked for only with an object id and a meta-type named by keyword. If
    // that lookup fails, the meta-type's own text is used instead.
    if (obj != 0 && keyword_named(mtype) && obj_get_selector_kind(vobh, obj, &kind) == 0) {
      char word[kUtlEnumTextSize];
      snprintf(word, sizeof word, "%s", utl_objsel_kind_to_str(kind));
      return kind_and(word);
    }
    return kind_and(object);
  }
  if (rule.with_name == kSpecial) {
    if (op == 16)
      return utl_enum_format(buffer,
                    text(mtype == 3 || mtype == 6 || mtype == 8 ? vob::EVT_DESTROY_DATA
                                                                : vob::EVT_VERSION_ON),
                    object);
    // Kind 1 is the creation of the hyperlink itself and reads as kind plus object; with any other
    // kind the event describes the object the hyperlink was made on.
    if (op == 21)
      return event->kind == 1 ? kind_and(object) : one_or_two(vob::EVT_MKHLINK);
    // Operation 25 is left. Kind 2, destruction of a sub-object, says "destroy hyperlink in";
    // other kinds say "remove hyperlink from".
    return one_or_two(event->kind == 2 ? vob::EVT_DESTROY_HLINK : vob::EVT_RMHLINK);
  }
  if (rule.with_name == kLongName) {
    char name[kUtlEnumTextSize];
    snprintf(name, sizeof name, "%s", utl_op_to_long_str(op));
    return utl_enum_format(buffer, text(vob::EVT_LONG), name);
  }
  // Uses the operation's long name in place of the event kind, followed by the object.
  if (rule.with_name == kDefault) {
    char name[kUtlEnumTextSize];
    snprintf(name, sizeof name, "%s", utl_op_to_long_str(op));
    return utl_enum_format(buffer, text(vob::EVT_KIND_OBJ), name, object);
  }
  // Differing rows mark an operation with two forms. The negative markers are equal in both fields
  // and would reach the last line as an index, so they have to be dealt with before this point.
  if (rule.with_name != rule.without_name) return one_or_two(rule.with_name);
  // The object is passed whether or not the text has a place for it; "raise family feature level",
  // for one, has none.
  return utl_enum_format(buffer, text(rule.with_name), object);
}

}  // extern "C"
