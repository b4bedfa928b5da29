// Private to lib/tbs: the ACL module's message list and the helpers its files share (texts,
// identity normalisation and equality, growable arrays, the out-of-memory report).
#ifndef TBS_TBS_ACL_PRIV_H
#define TBS_TBS_ACL_PRIV_H

#include <stdint.h>
#include <string.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "tbs/tbs_acl.h"

// X(name, id, text) once per message, in index order.
// clang-format off
#define TBS_ACL_MSG_LIST(X) \
  X(TBS_ACL_MSG_BAD_KIND, 1, "Unrecognized ACL identity type (%d).\n") \
  X(TBS_ACL_MSG_BAD_KIND_NAME, 2, "Unrecognized ACL identity type \"%s\".\n") \
  X(TBS_ACL_MSG_BAD_PERM, 3, "Unrecognized ACL permission: \"%s\".\n") \
  X(TBS_ACL_MSG_EMPTY_DOMAIN, 4, "ACL identity's domain must not be empty.\n") \
  X(TBS_ACL_MSG_EMPTY_NAME, 5, "ACL identity's name must not be empty.\n") \
  X(TBS_ACL_MSG_DECODE, 6, "%s: Problem decoding (possibly corrupt) ACL at or around byte offset %d\n") \
  X(TBS_ACL_MSG_EXCLUDED_PERM, 8, "Excluded ACL permission specified: \"%s\".\n") \
  X(TBS_ACL_MSG_SYNTAX, 9, "Syntax error on line %d.\n") \
  X(TBS_ACL_MSG_PARSE_ID, 10, "Problem parsing identity \"%s\" on line %d.\n") \
  X(TBS_ACL_MSG_PARSE_PERMS, 11, "Problem parsing permission set \"%s\" on line %d: %s.\n") \
  X(TBS_ACL_MSG_SET_ENTRY, 12, "Unable to set ACL entry for line %d: %s.\n") \
  X(TBS_ACL_MSG_EMPTY_PERMS, 15, "Empty permission set.\n") \
  X(TBS_ACL_MSG_ENTRY_FORM, 16, "Each ACL entry has the form:\n    identity_type:identity access_type\n") \
  X(TBS_ACL_MSG_NOT_ROLE, 21, "Identity %s must be a role.\n") \
  X(TBS_ACL_MSG_CIRCULAR, 24, "Role: %s is circularly defined.\n") \
  X(TBS_ACL_MSG_SET_BINDING, 25, "Unable to set role-identity binding for line %d.\n") \
  X(TBS_ACL_MSG_ROLE_NOT_IN_POLICY, 26, "The role name \"%s\" is not defined in the specified policy.\n") \
  X(TBS_ACL_MSG_EMPTY_ACL, 27, "# <empty acl>\n") \
  X(TBS_ACL_MSG_EMPTY_ROLEMAP, 28, "    # <empty rolemap>\n") \
  X(TBS_ACL_MSG_ENTRY_LINE, 29, "    %s %s\n") \
  X(TBS_ACL_MSG_ROLE_LINE, 30, "    %s\n") \
  X(TBS_ACL_MSG_BOUND_LINE, 31, "      %s\n") \
  X(TBS_ACL_MSG_EMPTY_ROLE_NAME, 32, "ACL identity's role name must not be empty.\n") \
  X(TBS_ACL_MSG_UNKNOWN_ID, 33, "Unknown ACL identity: %s%s%s.\n") \
  X(TBS_ACL_MSG_NO_ACCOUNT, 35, "Unable to convert identity \"%s\" to an account/group name.\n") \
  X(TBS_ACL_MSG_ROLEMAP_FORM, 36, "Each rolemap entry has the form: \"Role:identity --> identity_type:identity\"\n") \
  X(TBS_ACL_MSG_SID_ENTRY_LINE, 37, "%s %s\n") \
  X(TBS_ACL_MSG_INDENT, 38, "%*s") \
  X(TBS_ACL_MSG_EMPTY_SID_ACL, 39, "      # <empty acl>\n") \
  X(TBS_ACL_MSG_BAD_ROLE_NAME, 40, "Invalid role name \"%s\".\n")
// clang-format on

namespace tbs {

#define TBS_ACL_MSG_INDEX(name, id, text) name,
enum AclMsg { TBS_ACL_MSG_LIST(TBS_ACL_MSG_INDEX) TBS_ACL_MSG_COUNT };
#undef TBS_ACL_MSG_INDEX

namespace acl {

inline constexpr const char kSubsys[] = "tbs_acl";
// Identity texts are built in buffers of this size.
inline constexpr int kTextSize = 1024;

template <class... Args>
void error(int index, Args... args) {
  imsg_print(IMSG_KIND_ERROR, _tbs_acl_tbs_msg_table_adr(), index, args...);
}

// Prints message 46 of the common catalogue for `operation` and gives 1062.
tbs_status_t no_memory(const char *operation = kSubsys);

// The shared empty text: stands for "" in any record and is never released.
extern char kEmptyText[1];
// A copy of text for a record: NULL stays NULL, "" becomes the shared empty text.  *ok is
// cleared when memory runs out.
char *dup_text(const char *text, bool *ok);
// Releases a record's text unless it is the shared empty one; sets it NULL.
void free_text(char **text);
inline bool empty(const char *text) { return text == nullptr || *text == '\0'; }
inline size_t text_len(const char *text) { return text == nullptr ? 0 : strlen(text); }

// Text equality ignoring case: two NULL texts are equal, NULL never equals a text.
bool text_eq(const char *a, const char *b);
bool id_eq(const tbs_acl_id_t &a, const tbs_acl_id_t &b);
bool sid_id_eq(const tbs_sid_acl_id_t &a, const tbs_sid_acl_id_t &b);

// Deep copies of identities into *out (cleared first); false when memory ran out, with
// nothing held.
bool copy_id(const tbs_acl_id_t &from, tbs_acl_id_t *out);
bool copy_sid_id(const tbs_sid_acl_id_t &from, tbs_sid_acl_id_t *out);
void free_cooked(tbs_acl_cooked_info_t **cooked);
void free_cooked_entries(tbs_acl_cooked_info_t *info);

// Normalises a copy (texts not owned: they point into the given identity or at the shared
// empty text) and validates it, printing the refusal's message.
tbs_status_t normalise_id(const tbs_acl_id_t &given, tbs_acl_id_t *out);
tbs_status_t normalise_sid_id(const tbs_sid_acl_id_t &given, tbs_sid_acl_id_t *out);

// Room for one more element in a growable array: capacity 1 at first, then the larger of
// twice the capacity and count + 1.  False when memory ran out (the array is unchanged).
template <class T>
bool grow(T **array, uint32_t count, uint32_t *capacity) {
  if (count < *capacity && *array != nullptr) return true;
  uint64_t next = *capacity == 0 ? 1 : uint64_t(*capacity) * 2;
  if (next < uint64_t(count) + 1) next = uint64_t(count) + 1;
  if (next > UINT32_MAX / sizeof(T)) return false;
  // Reallocated rather than copied, so that a large array keeps its pages (moved, not copied
  // and faulted in again); everything past the count is zero, as in a fresh array.
  T *bigger = static_cast<T *>(stg_realloc(*array, size_t(next) * sizeof(T)));
  if (bigger == nullptr) return false;
  memset(static_cast<void *>(bigger + count), 0, size_t(next - count) * sizeof(T));
  *array = bigger;
  *capacity = uint32_t(next);
  return true;
}

// A new SID-based ACL whose cooked form has room for `capacity` entries (0: none yet).
tbs_sid_acl_h_t new_sid_acl(uint32_t capacity);
// Forgets the handle's index of its cooked entries: for every change to them other than
// appending an entry (the index takes appended entries up when it is next used).
void drop_index(tbs_acl_handle_t *acl);
// The position of the first cooked entry of the handle equal to `id` (sid_id_eq), or -1.
int find_cooked(tbs_acl_handle_t *acl, const tbs_sid_acl_id_t &id);
// Appends a copy of the entry without validation; false when memory ran out.
bool append_cooked(tbs_acl_cooked_info_t *info, const tbs_sid_acl_id_t &id,
                   tbs_acl_permission_set_t perms);

}  // namespace acl
}  // namespace tbs

#endif
