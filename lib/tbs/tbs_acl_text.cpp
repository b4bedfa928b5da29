// ACL text forms: identity and permission-set texts, the generic child map, the printers and
// the parsers of ACL and role-map files.
//
// Permission names come from the caller's table followed by the built-in rows; generic rights
// are folded into their names for printing and expanded into the specific bits when parsed.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"
#include "tbs/tbs_acl.h"
#include "tbs_acl_priv.h"
#include "tbs_msgs.h"

using namespace tbs::acl;

namespace {

constexpr int kTbsAclTextLineSize = 1024;  // lines of at most 1023 characters

// Indexed by the numeric kind, so the order must follow the kind constants. Entry 0 is only a
// display text: kind_named starts at User and so never accepts it.
const char *const kKindNames[] = {"<id-kind-none>", "User",       "Group",       "Domain",
                                  "Everyone",       "Owner-User", "Owner-Group", "Role"};

// These rows come after the caller's in a Combined table, and apply_names takes the first match,
// so a caller's row with the same name wins.
const strutl_flag_item_t kBuiltin[] = {
    {"SpecificOther", TBS_ACL_PERM_SPECIFIC_OTHER},
    {"Delete", TBS_ACL_PERM_DELETE},
    {"AclRead", TBS_ACL_PERM_ACL_READ},
    {"AclWrite", TBS_ACL_PERM_ACL_WRITE},
    {"StandardOther", TBS_ACL_PERM_STANDARD_OTHER},
    {"Reserved", TBS_ACL_PERM_RESERVED},
    {"Full", TBS_ACL_PERM_GENERIC_FULL},
    {"Execute", TBS_ACL_PERM_GENERIC_EXECUTE},
    {"Read", TBS_ACL_PERM_GENERIC_READ},
    {"Change", TBS_ACL_PERM_GENERIC_CHANGE},
    {"GenericOther", TBS_ACL_PERM_GENERIC_ALL},
};
constexpr int kBuiltinCount = int(sizeof kBuiltin / sizeof kBuiltin[0]);

// Holds the text tbs_acl_utl_id_kind_to_str gives for a kind outside the table. The next such call
// overwrites it, so the text must be used or copied before then.
char g_kind_buffer[128];

// Prints from the common catalogue, while error() prints from the ACL module's own. The indexes
// belong to different tables, so TBS_CMSG_ values go here and TBS_ACL_MSG_ values go there.
template <class... Args>
void tbs_acl_text_common_error(int index, Args... args) {
  imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), index, args...);
}

// The caller's rows followed by the built-in ones, in one stg_malloc block.
struct Combined {
  // NULL after construction means memory ran out; users of the table test this before anything
  // else.
  strutl_flag_item_t *rows = nullptr;
  int count = 0;
  Combined(const strutl_flag_item_t *app_table, int app_count) {
    // A missing table or a negative count means no caller rows, which leaves just the built-in
    // ones.
    if (app_table == nullptr || app_count < 0) app_count = 0;
    rows = static_cast<strutl_flag_item_t *>(
        stg_malloc(size_t(app_count + kBuiltinCount) * sizeof(strutl_flag_item_t)));
    if (rows == nullptr) return;
    // Copies the rows but not the names they point at, so the caller's name texts must outlive
    // this table.
    if (app_count > 0) memcpy(rows, app_table, size_t(app_count) * sizeof *rows);
    memcpy(rows + app_count, kBuiltin, sizeof kBuiltin);
    count = app_count + kBuiltinCount;
  }
  ~Combined() { stg_free(rows); }
  // A copy would share the block, and both destructors would release it.
  Combined(const Combined &) = delete;
  Combined &operator=(const Combined &) = delete;
};

// Pairs a generic right's bit with the field of the caller's map that holds the specific bits it
// stands for, so fold and expand can share one table.
struct Generic {
  tbs_acl_permission_set_t bit;
  tbs_acl_permission_set_t tbs_acl_generic_map_t::*mask;
};
// Folding order; expanding goes Full, Change, Read, Execute.
const Generic kFold[] = {{TBS_ACL_PERM_GENERIC_FULL, &tbs_acl_generic_map_t::full},
                         {TBS_ACL_PERM_GENERIC_CHANGE, &tbs_acl_generic_map_t::change},
                         {TBS_ACL_PERM_GENERIC_READ, &tbs_acl_generic_map_t::read},
                         {TBS_ACL_PERM_GENERIC_EXECUTE, &tbs_acl_generic_map_t::execute}};

// Replaces each complete group of specific bits by its generic bit. With read 0x1, change 0x3 and
// full 0x7, the set 0x7 becomes Full alone: its bits are cleared before Change and Read are tried.
// If Read came first, it would take 0x1 out and Full could no longer match.
tbs_acl_permission_set_t fold(tbs_acl_permission_set_t set, const tbs_acl_generic_map_t *map) {
  if (map == nullptr) return set;
  for (const Generic &g : kFold) {
    tbs_acl_permission_set_t mask = map->*g.mask;
    // An unset mask must be skipped: (set & 0) == 0 holds for any set, so the generic right would
    // be added to all of them.
    if (mask != 0 && (set & mask) == mask) set = (set & ~mask) | g.bit;
  }
  return set;
}

// The reverse of fold: each generic bit is cleared and the map's specific bits take its place.
// With a NULL map the generic bit is just dropped, so "Read" then contributes nothing.
tbs_acl_permission_set_t expand(tbs_acl_permission_set_t set, const tbs_acl_generic_map_t *map) {
  for (const Generic &g : kFold) {
    if ((set & g.bit) == 0) continue;
    set &= ~g.bit;
    if (map != nullptr) set |= map->*g.mask;
  }
  return set;
}

// Adds (or with remove clears) the bits named by text.
tbs_status_t apply_names(const char *text, const strutl_flag_item_t *app_table, int app_count,
                         const tbs_acl_generic_map_t *map, bool remove,
                         tbs_acl_permission_set_t *set) {
  *set = expand(*set, map);
  // No names is not an error: the set stays as it is, apart from the expansion above.
  if (empty(text)) return TBS_ST_OK;
  Combined table(app_table, app_count);
  if (table.rows == nullptr) return no_memory();
  char copy[kTextSize];
  // The tokens are cut out of a local copy because text belongs to the caller and is const.
  strutl_cpy_buf(copy, text, sizeof copy);
  for (char *token = strutl_tokenize(copy, ","); token != nullptr;
       token = strutl_tokenize(nullptr, ",")) {
    // Empty items are passed over, so "Read,,Delete" counts as two names.
    if (*token == '\0') continue;
    // The search stops at the first row that matches, which gives the caller's rows precedence
    // over the built-in ones. Rows without a name are skipped.
    int row = -1;
    for (int i = 0; i < table.count && row < 0; ++i)
      if (table.rows[i].name != nullptr && strutl_stricoll(token, table.rows[i].name) == 0)
        row = i;
    if (row < 0) {
      // An unknown name ends the work at once, but *set keeps the changes made by the names before
      // it. Callers that must not show a partial result pass a local variable.
      error(tbs::TBS_ACL_MSG_BAD_PERM, token);
      return TBS_ST_EINVAL;
    }
    // With read 0x1 and change 0x3, adding "Change" gives 0x3 and then removing "Read" leaves 0x2.
    tbs_acl_permission_set_t bits = expand(table.rows[row].value, map);
    *set = remove ? (*set & ~bits) : (*set | bits);
  }
  return TBS_ST_OK;
}

// Copies a built text into the caller's buffer.
tbs_status_t tbs_acl_text_deliver(const char *text, int size, char *buffer) {
  // The terminator needs room too: a text of 4 characters needs a size of 5. The sign is tested
  // first because a negative size would become huge once cast to size_t. On refusal the buffer is
  // left untouched.
  if (size <= 0 || strlen(text) >= size_t(size)) {
    tbs_acl_text_common_error(tbs::TBS_CMSG_STRING_BUFFER_TOO_SMALL);
    return TBS_ST_ENAMETOOLONG;
  }
  memcpy(buffer, text, strlen(text) + 1);
  return TBS_ST_OK;
}

// The none kind is refused here although kKindNames has a text for it.
bool tbs_acl_text_valid_kind(tbs_acl_id_kind_t kind) {
  return kind >= TBS_ACL_ID_KIND_USER && kind <= TBS_ACL_ID_KIND_ROLE;
}

tbs_status_t bad_kind(tbs_acl_id_kind_t kind) {
  error(tbs::TBS_ACL_MSG_BAD_KIND, int(kind));
  return TBS_ST_EINVAL;
}

// Puts the kind in front of a qualifier, as in "Role:ops". A kind without a qualifier still gets
// its colon, as in "Everyone:", which split_id reads back. Callers have already refused bad kinds
// while building the qualifier.
tbs_status_t with_kind(tbs_acl_id_kind_t kind, const char *qualifier, int size, char *buffer) {
  char text[kTextSize];
  strutl_concat(text, sizeof text, 3, tbs_acl_utl_id_kind_to_str(kind), ":", qualifier);
  return tbs_acl_text_deliver(text, size, buffer);
}

// The kind named by text ("Domain" only when allowed), or 0.
tbs_acl_id_kind_t kind_named(const char *text, bool domain_allowed) {
  for (tbs_acl_id_kind_t k = TBS_ACL_ID_KIND_USER; k <= TBS_ACL_ID_KIND_ROLE; ++k) {
    // The SID form has no Domain identities, so its parser gets the same refusal for "Domain" as
    // for an unknown word.
    if (k == TBS_ACL_ID_KIND_DOMAIN && !domain_allowed) continue;
    if (strutl_stricoll(text, kKindNames[k]) == 0) return k;
  }
  return TBS_ACL_ID_KIND_NONE;
}

// Splits an identity text into its kind and the domain and name parts of its qualifier.
struct Parsed {
  tbs_acl_id_kind_t kind = TBS_ACL_ID_KIND_NONE;
  // Both parts are cut from a text held in a buffer of this same size, so either one fits whole.
  char domain[kTextSize] = "";
  char name[kTextSize] = "";
};

// "Group:DOM\staff" gives kind Group, domain "DOM" and name "staff"; a forward slash works as
// well. Without a separator the whole qualifier becomes the domain and the name stays empty. Kinds
// that take no qualifier are not checked for one here.
tbs_status_t split_id(const char *text, bool domain_allowed, Parsed *out) {
  char copy[kTextSize];
  strutl_cpy_buf(copy, text != nullptr ? text : "", sizeof copy);
  // Only the first colon separates; later ones stay in the qualifier.
  char *colon = strchr(copy, ':');
  // A text without a colon has an empty qualifier, so "Everyone" and "Everyone:" give the same
  // result.
  const char *qualifier = "";
  if (colon != nullptr) {
    *colon = '\0';
    qualifier = colon + 1;
  }
  out->kind = kind_named(copy, domain_allowed);
  if (out->kind == TBS_ACL_ID_KIND_NONE) {
    error(tbs::TBS_ACL_MSG_BAD_KIND_NAME, copy);
    return TBS_ST_EINVAL;
  }
  // Without a separator this is the full length, so qualifier[cut] is then the terminator.
  size_t cut = strcspn(qualifier, "/\\");
  // A role has a name and no domain. The name ends at the first slash or backslash.
  if (out->kind == TBS_ACL_ID_KIND_ROLE) {
    strutl_ncpy_buf(out->name, qualifier, cut, sizeof out->name);
  } else {
    strutl_ncpy_buf(out->domain, qualifier, cut, sizeof out->domain);
    // The test keeps the read inside the text: with no separator, cut + 1 would lie beyond the
    // terminator.
    if (qualifier[cut] != '\0') strutl_cpy_buf(out->name, qualifier + cut + 1, sizeof out->name);
  }
  return TBS_ST_OK;
}

// --- Lines ---

bool tbs_acl_text_blank(char c) { return c == ' ' || c == '\t'; }

// Strips blanks and tabs at both ends, in place.
char *strip(char *text) {
  while (tbs_acl_text_blank(*text)) ++text;
  size_t len = strlen(text);
  while (len > 0 && tbs_acl_text_blank(text[len - 1])) text[--len] = '\0';
  return text;
}

// Removes the whole run of line-end characters, so files with CR LF ends parse like those with LF,
// and a last line without an end is left as it is.
void chomp(char *line) {
  size_t len = strlen(line);
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
}

// Splits a stripped entry line at its last blank or tab; false for a syntax error.
bool split_line(char *line, char **identity, char **perms) {
  // The last blank is used so that an identity may contain blanks: "Group:DOM\Domain Users
  // Read,Delete" gives "Group:DOM\Domain Users" and "Read,Delete". The price is that a permission
  // list may not contain any; "Read, Delete" would leave "Read," in the identity.
  char *last = nullptr;
  for (char *p = line; *p != '\0'; ++p)
    if (tbs_acl_text_blank(*p)) last = p;
  if (last == nullptr) return false;
  *last = '\0';
  *perms = last + 1;
  *identity = strip(line);
  // Both results point into line, which has been cut in place. For a stripped line neither part
  // can be empty, since it begins and ends with a non-blank.
  return **identity != '\0';
}

// Names the line first and then shows the expected form; the returned status lets a caller report
// and leave in one statement.
tbs_status_t syntax_error(int line_number) {
  error(tbs::TBS_ACL_MSG_SYNTAX, line_number);
  error(tbs::TBS_ACL_MSG_ENTRY_FORM);
  return TBS_ST_ERROR;
}

struct FileCloser {
  // unique_ptr calls this only for a non-null pointer, so a failed open never reaches fclose.
  void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

tbs_status_t tbs_acl_text_open_file(const char *path, File *file) {
  file->reset(unix_nt_fopen(path, "r"));
  if (*file) return TBS_ST_OK;
  // Saved before anything is printed, since the calls for the message may change errno.
  int e = errno;
  tbs_acl_text_common_error(tbs::TBS_CMSG_UNABLE_TO_OPEN_FILE, path, imsg_strerror(e));
  return tbs_errno2status(e);
}

// Relies on errno still being the one left by the failed read, so call it straight after the loop,
// before anything else that could set errno.
tbs_status_t read_failed(const char *path) {
  int e = errno;
  tbs_acl_text_common_error(tbs::TBS_CMSG_UNABLE_TO_READ_FILE, path, imsg_strerror(e));
  return tbs_errno2status(e);
}

// Hands the status back so that a parser can report and return in one statement.
tbs_status_t create_failed(const char *operation, tbs_status_t status) {
  tbs_acl_text_common_error(tbs::TBS_CMSG_OPERATION_FAILED, operation, tbs_strerror(status));
  return status;
}

// One ACL line of either form, already stripped and known not to be a comment.
template <class Id, class ParseId, class FreeId, class SetEntry>
tbs_status_t parse_entry(char *line, int line_number, const strutl_flag_item_t *app_table,
                         int app_count, const tbs_acl_generic_map_t *map, ParseId parse_id,
                         FreeId free_id, SetEntry set_entry) {
  // Both will point into line, so line must stay alive and unchanged until the messages below are
  // printed.
  char *identity = nullptr, *perms_text = nullptr;
  if (!split_line(line, &identity, &perms_text)) return syntax_error(line_number);
  Id id = {};
  // The identity is released even when parsing it failed. This works because both parsers clear
  // the record before their first possible failure.
  if (tbs_status_t status = parse_id(identity, &id)) {
    error(tbs::TBS_ACL_MSG_PARSE_ID, identity, line_number);
    free_id(&id);
    return status;
  }
  tbs_acl_permission_set_t perms = 0;
  if (tbs_status_t status =
          tbs_acl_utl_perm_set_from_str(perms_text, app_table, app_count, map, &perms)) {
    // The general reason is added here; the offending name itself was already printed by
    // apply_names.
    error(tbs::TBS_ACL_MSG_PARSE_PERMS, perms_text, line_number, tbs_strerror(status));
    free_id(&id);
    return status;
  }
  tbs_status_t status = set_entry(&id, perms);
  // This function owns the parsed identity from start to end and releases it whether or not the
  // entry was set. The message after it uses only the line number and the status.
  free_id(&id);
  if (status != TBS_ST_OK) error(tbs::TBS_ACL_MSG_SET_ENTRY, line_number, tbs_strerror(status));
  return status;
}

tbs_status_t parse_classic_line(char *line, int line_number, const strutl_flag_item_t *table,
                                int count, const tbs_acl_generic_map_t *map, tbs_acl_h_t acl) {
  // The identity type is named explicitly because it appears in no parameter of parse_entry and
  // cannot be deduced.
  return parse_entry<tbs_acl_id_t>(
      line, line_number, table, count, map, tbs_acl_utl_id_from_str, tbs_acl_free_id,
      [&](const tbs_acl_id_t *id, tbs_acl_permission_set_t perms) {
        return tbs_acl_set_entry(acl, id, perms);
      });
}

tbs_status_t parse_sid_line(char *line, int line_number, const strutl_flag_item_t *table,
                            int count, const tbs_acl_generic_map_t *map, tbs_sid_acl_h_t acl) {
  // The same steps as for the classic form; the identity parser, its release function and the
  // setter are what differ.
  return parse_entry<tbs_sid_acl_id_t>(
      line, line_number, table, count, map, tbs_sid_acl_utl_id_from_str, tbs_sid_acl_free_id,
      [&](const tbs_sid_acl_id_t *id, tbs_acl_permission_set_t perms) {
        return tbs_sid_acl_set_entry(acl, id, perms);
      });
}

// An owner of a handle under construction: released unless handed out.
template <class H, void (*Free)(H *)>
struct TbsAclTextOwner {
  H h = nullptr;
  // Runs on every return, also after release() has left h NULL, so Free must accept a handle that
  // is NULL.
  ~TbsAclTextOwner() { Free(&h); }
  H release() {
    H out = h;
    h = nullptr;
    return out;
  }
};

// Releases what fill_child built and resets the fields, so a second call finds nothing to release.
// It also serves children left cleared, so free_text and stg_free must cope with NULL.
void free_child(tbs_acl_generic_child_t *child) {
  free_text(&child->name);
  for (int32_t i = 0; child->names != nullptr && i < child->count; ++i) free_text(&child->names[i]);
  stg_free(child->names);
  child->names = nullptr;
  child->count = 0;
}

bool fill_child(const char *name, tbs_acl_permission_set_t mask, const Combined &table,
                tbs_acl_generic_child_t *child) {
  memset(child, 0, sizeof *child);
  // A generic right without a mask is not a failure: the child stays cleared, with a NULL name and
  // no names.
  if (mask == 0) return true;
  bool ok = true;
  child->name = dup_text(name, &ok);
  if (!ok) return false;
  char **names = nullptr;
  int count = 0;
  // The list comes from strutl and goes back to it below. The child gets its own copies, since
  // free_child releases names with free_text.
  strutl_flags_to_str_list(mask, table.rows, table.count, &names, &count);
  if (count > 0) {
    child->names = static_cast<char **>(stg_malloc(size_t(count) * sizeof(char *)));
    // Only the flag is cleared, without returning, so that the strutl list is still released at
    // the end.
    if (child->names == nullptr) ok = false;
    for (int i = 0; ok && i < count; ++i) {
      child->names[i] = dup_text(names[i], &ok);
      // The count follows each successful copy, so after a failure free_child visits exactly the
      // slots that were filled and never an unset pointer.
      if (ok) child->count = i + 1;
    }
  }
  strutl_flags_str_list_free(names, count);
  return ok;
}

template <class Id, class ToStr>
tbs_status_t print_entries(tbs_acl_h_t acl, bool sid, const strutl_flag_item_t *table, int count,
                           const tbs_acl_generic_map_t *map, ToStr emit) {
  tbs_status_t first = TBS_ST_OK;
  // A NULL handle, or a SID-based one without its cooked form, counts as having no entries.
  uint32_t n = sid ? (acl != nullptr && acl->cooked ? acl->cooked->count : 0)
                   : (acl != nullptr ? acl->count : 0);
  // An identity that cannot be turned into text does not stop the listing: its entry is left out,
  // the others are still emitted, and the first such status is returned at the end.
  for (uint32_t i = 0; i < n; ++i) {
    char text[kTextSize];
    tbs_status_t status;
    tbs_acl_permission_set_t perms;
    if (sid) {
      status = tbs_sid_acl_utl_id_to_str(&acl->cooked->entries[i].id, sizeof text, text);
      perms = acl->cooked->entries[i].perms;
    } else {
      status = tbs_acl_utl_id_to_str(&acl->entries[i].id, sizeof text, text);
      perms = acl->entries[i].perms;
    }
    if (status != TBS_ST_OK) {
      if (first == TBS_ST_OK) first = status;
      continue;
    }
    emit(text, tbs_acl_utl_perm_set_to_str(perms, table, count, map));
  }
  return first;
}

}  // namespace

// --- Identities ---

const char *tbs_acl_utl_id_kind_to_str(tbs_acl_id_kind_t kind) {
  // In range this gives a constant text, including the placeholder for kind 0. Outside it, the
  // module's "unrecognized" message is built in the shared buffer, with its newline.
  if (kind >= 0 && kind <= TBS_ACL_ID_KIND_ROLE) return kKindNames[kind];
  imsg_snprintf(g_kind_buffer, sizeof g_kind_buffer, _tbs_acl_tbs_msg_table_adr(),
                tbs::TBS_ACL_MSG_BAD_KIND, int(kind));
  return g_kind_buffer;
}

tbs_status_t tbs_acl_utl_id_qual_to_str(const tbs_acl_id_t *id, int size, char *buffer) {
  if (!tbs_acl_text_valid_kind(id->kind)) return bad_kind(id->kind);
  char text[kTextSize] = "";
  // Lets records with NULL domain or name print as if those were empty.
  auto part = [](const char *t) { return t != nullptr ? t : ""; };
  switch (id->kind) {
    case TBS_ACL_ID_KIND_USER:
    case TBS_ACL_ID_KIND_GROUP:
      // The separator is written even when the domain is missing: "\staff" reads back as an empty
      // domain with the name "staff", while plain "staff" would read back as a domain.
      strutl_concat(text, sizeof text, 3, part(id->domain), "\\", part(id->name));
      break;
    case TBS_ACL_ID_KIND_DOMAIN:
      strutl_cpy_buf(text, part(id->domain), sizeof text);
      break;
    case TBS_ACL_ID_KIND_ROLE:
      strutl_cpy_buf(text, part(id->name), sizeof text);
      break;
    // Everyone and the owner kinds have no qualifier, so the empty text is delivered.
    default:
      break;
  }
  return tbs_acl_text_deliver(text, size, buffer);
}

tbs_status_t tbs_acl_utl_id_to_str(const tbs_acl_id_t *id, int size, char *buffer) {
  char qualifier[kTextSize];
  if (tbs_status_t status = tbs_acl_utl_id_qual_to_str(id, sizeof qualifier, qualifier))
    return status;
  return with_kind(id->kind, qualifier, size, buffer);
}

tbs_status_t tbs_sid_acl_utl_id_qual_to_str(const tbs_sid_acl_id_t *id, int size, char *buffer) {
  // Domain is refused here to match the SID parser, which does not accept it either.
  if (!tbs_acl_text_valid_kind(id->kind) || id->kind == TBS_ACL_ID_KIND_DOMAIN)
    return bad_kind(id->kind);
  const char *text = "";
  if (id->kind == TBS_ACL_ID_KIND_USER || id->kind == TBS_ACL_ID_KIND_GROUP) {
    const bool user = id->kind == TBS_ACL_ID_KIND_USER;
    // User and group records carry only a SID after parsing, so the name is looked up rather than
    // taken from the record.
    text = user ? sysutl_usid_to_user(&id->sid, SYSUTL_NAME_QUALIFIED, nullptr)
                : sysutl_gsid_to_group(&id->sid, SYSUTL_NAME_QUALIFIED, nullptr);
    if (empty(text)) {
      // The short name serves only to fill the message; the call fails whether or not there is
      // one.
      const char *short_name = user ? sysutl_usid_to_user(&id->sid, SYSUTL_NAME_SHORT, nullptr)
                                    : sysutl_gsid_to_group(&id->sid, SYSUTL_NAME_SHORT, nullptr);
      error(tbs::TBS_ACL_MSG_NO_ACCOUNT, short_name != nullptr ? short_name : "");
      return TBS_ST_ERROR;
    }
  } else if (id->kind == TBS_ACL_ID_KIND_ROLE) {
    text = id->name != nullptr ? id->name : "";
  }
  char copy[kTextSize];
  strutl_cpy_buf(copy, text, sizeof copy);
  return tbs_acl_text_deliver(copy, size, buffer);
}

tbs_status_t tbs_sid_acl_utl_id_to_str(const tbs_sid_acl_id_t *id, int size, char *buffer) {
  char qualifier[kTextSize];
  if (tbs_status_t status = tbs_sid_acl_utl_id_qual_to_str(id, sizeof qualifier, qualifier))
    return status;
  return with_kind(id->kind, qualifier, size, buffer);
}

tbs_status_t tbs_acl_utl_id_from_str(const char *text, tbs_acl_id_t *id) {
  // Cleared before anything can fail, so the caller may release the record after any result.
  memset(id, 0, sizeof *id);
  Parsed parsed;
  if (tbs_status_t status = split_id(text, true, &parsed)) return status;
  bool ok = true;
  id->kind = parsed.kind;
  // dup_text only ever clears ok, so one test after both copies is enough.
  id->domain = dup_text(parsed.domain, &ok);
  id->name = dup_text(parsed.name, &ok);
  if (!ok) {
    tbs_acl_free_id(id);
    return no_memory();
  }
  return TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_utl_id_from_str(const char *text, tbs_sid_acl_id_t *id) {
  memset(id, 0, sizeof *id);
  // Kinds that resolve no account, such as Role and Everyone, keep this SID, so the field has a
  // defined value for them.
  id->sid = CREDUTL_SID_NOBODY;
  Parsed parsed;
  if (tbs_status_t status = split_id(text, false, &parsed)) return status;
  id->kind = parsed.kind;
  bool ok = true;
  switch (parsed.kind) {
    case TBS_ACL_ID_KIND_ROLE:
      // A role is known by its name, and its domain stays NULL from the clearing above.
      id->name = dup_text(parsed.name, &ok);
      break;
    case TBS_ACL_ID_KIND_USER:
    case TBS_ACL_ID_KIND_GROUP: {
      tbs_status_t status =
          parsed.kind == TBS_ACL_ID_KIND_USER
              ? tbs_acl_user_to_usid(parsed.domain, parsed.name, &id->sid)
              : tbs_acl_group_to_gsid(parsed.domain, parsed.name, &id->sid);
      if (status != TBS_ST_OK) {
        // The three parts fill the message's "%s%s%s" and give the form "DOM\staff".
        error(tbs::TBS_ACL_MSG_UNKNOWN_ID, parsed.domain, "\\", parsed.name);
        return status;
      }
      // From here on the SID alone identifies the account. The shared empty text takes no memory
      // and free_text knows not to release it.
      id->domain = kEmptyText;
      id->name = kEmptyText;
      break;
    }
    default:
      id->domain = kEmptyText;
      id->name = kEmptyText;
      break;
  }
  // Only the Role branch allocates, so only there can ok have been cleared.
  if (!ok) return no_memory();
  return TBS_ST_OK;
}

// --- Permission sets ---

const char *tbs_acl_utl_perm_set_to_str(tbs_acl_permission_set_t perms,
                                        const strutl_flag_item_t *app_table, int app_count,
                                        const tbs_acl_generic_map_t *generic_map) {
  Combined table(app_table, app_count);
  // Running out of memory gives an empty text and no message, so a caller cannot tell it from a
  // set that yields no names.
  if (table.rows == nullptr) return "";
  // Folding first lets a complete group appear under its generic name instead of as a list of
  // specific ones.
  return strutl_flags_to_str(fold(perms, generic_map), ",", table.rows, table.count);
}

tbs_status_t tbs_acl_utl_perm_set_from_str(const char *text, const strutl_flag_item_t *app_table,
                                           int app_count, const tbs_acl_generic_map_t *generic_map,
                                           tbs_acl_permission_set_t *perms) {
  // Collected in a local so that *perms is written only on success.
  tbs_acl_permission_set_t set = 0;
  if (tbs_status_t status = apply_names(text, app_table, app_count, generic_map, false, &set))
    return status;
  *perms = set;
  return TBS_ST_OK;
}

tbs_status_t tbs_acl_utl_perm_set_from_combined_strings(
    const char *add_text, const char *remove_text, const strutl_flag_item_t *app_table,
    int app_count, const tbs_acl_generic_map_t *generic_map, tbs_acl_permission_set_t *perms) {
  *perms = 0;
  // Adding comes before removing, so a name in both texts ends up cleared. Both steps work
  // directly on *perms, which may hold a partial result when a name is refused.
  if (tbs_status_t status = apply_names(add_text, app_table, app_count, generic_map, false, perms))
    return status;
  return apply_names(remove_text, app_table, app_count, generic_map, true, perms);
}

tbs_status_t tbs_acl_utl_get_generic_child_map(const strutl_flag_item_t *app_table, int app_count,
                                               const tbs_acl_generic_map_t *generic_map,
                                               tbs_acl_generic_child_map_t *child_map) {
  // All four children must be cleared before the first is filled, because a failure releases all
  // of them, including those not reached.
  memset(child_map, 0, sizeof *child_map);
  Combined table(app_table, app_count);
  if (table.rows == nullptr) return no_memory();
  // Only lack of memory makes fill_child fail. Unlike fold and expand, this function needs a
  // generic map that is not NULL.
  if (!fill_child("Read", generic_map->read, table, &child_map->read) ||
      !fill_child("Change", generic_map->change, table, &child_map->change) ||
      !fill_child("Execute", generic_map->execute, table, &child_map->execute) ||
      !fill_child("Full", generic_map->full, table, &child_map->full)) {
    tbs_acl_free_generic_child_map(child_map);
    return no_memory();
  }
  return TBS_ST_OK;
}

void tbs_acl_free_generic_child_map(tbs_acl_generic_child_map_t *child_map) {
  free_child(&child_map->read);
  free_child(&child_map->change);
  free_child(&child_map->execute);
  free_child(&child_map->full);
}

// --- Printers ---

tbs_status_t tbs_acl_utl_print(tbs_acl_h_t acl, const strutl_flag_item_t *app_table,
                               int app_count, const tbs_acl_generic_map_t *generic_map) {
  const imsg_msg_table_t *t = _tbs_acl_tbs_msg_table_adr();
  // The marker for an empty ACL begins with "#" in the first column, so tbs_acl_utl_parse would
  // skip it as a comment.
  if (tbs_acl_num_entries(acl) == 0) {
    imsg_print(IMSG_KIND_OK, t, tbs::TBS_ACL_MSG_EMPTY_ACL);
    return TBS_ST_OK;
  }
  return print_entries<tbs_acl_id_t>(acl, false, app_table, app_count, generic_map,
                                     [&](const char *id, const char *perms) {
                                       imsg_print(IMSG_KIND_OK, t, tbs::TBS_ACL_MSG_ENTRY_LINE,
                                                  id, perms);
                                     });
}

tbs_status_t tbs_acl_to_imsg_list(tbs_acl_h_t acl, const strutl_flag_item_t *app_table,
                                  int app_count, const tbs_acl_generic_map_t *generic_map,
                                  imsg_list_t *list) {
  // Unlike the printer, this adds no marker for an empty ACL: the list is left as it was.
  return print_entries<tbs_acl_id_t>(
      acl, false, app_table, app_count, generic_map, [&](const char *id, const char *perms) {
        imsg_list_add_msg(list, _tbs_acl_tbs_msg_table_adr(), tbs::TBS_ACL_MSG_ENTRY_LINE, id,
                          perms);
      });
}

tbs_status_t tbs_sid_acl_to_imsg_list(tbs_sid_acl_h_t acl, const strutl_flag_item_t *app_table,
                                      int app_count, const tbs_acl_generic_map_t *generic_map,
                                      imsg_list_t *list) {
  // Reads the cooked entries of the handle; otherwise it behaves like the classic version, also
  // for an empty ACL.
  return print_entries<tbs_sid_acl_id_t>(
      acl, true, app_table, app_count, generic_map, [&](const char *id, const char *perms) {
        imsg_list_add_msg(list, _tbs_acl_tbs_msg_table_adr(), tbs::TBS_ACL_MSG_ENTRY_LINE, id,
                          perms);
      });
}

tbs_status_t tbs_sid_acl_utl_print_genl(tbs_sid_acl_h_t acl, const strutl_flag_item_t *app_table,
                                        int app_count, const tbs_acl_generic_map_t *generic_map,
                                        int indent) {
  const imsg_msg_table_t *t = _tbs_acl_tbs_msg_table_adr();
  if (tbs_sid_acl_num_entries(acl) == 0) {
    // This marker brings its own leading blanks, so indent affects entry lines only.
    imsg_print(IMSG_KIND_OK, t, tbs::TBS_ACL_MSG_EMPTY_SID_ACL);
    return TBS_ST_OK;
  }
  return print_entries<tbs_sid_acl_id_t>(
      acl, true, app_table, app_count, generic_map, [&](const char *id, const char *perms) {
        // "%*s" pads the empty text to the given width, so an indent of 4 prints four blanks in
        // front of the entry.
        imsg_print(IMSG_KIND_OK, t, tbs::TBS_ACL_MSG_INDENT, indent, "");
        imsg_print(IMSG_KIND_OK, t, tbs::TBS_ACL_MSG_SID_ENTRY_LINE, id, perms);
      });
}

tbs_status_t tbs_sid_acl_utl_print(tbs_sid_acl_h_t acl, const strutl_flag_item_t *app_table,
                                   int app_count, const tbs_acl_generic_map_t *generic_map) {
  // Four blanks match the indentation built into the classic printer's entry line.
  return tbs_sid_acl_utl_print_genl(acl, app_table, app_count, generic_map, 4);
}

tbs_status_t tbs_sid_acl_utl_print_indent(tbs_sid_acl_h_t acl,
                                          const strutl_flag_item_t *app_table, int app_count,
                                          const tbs_acl_generic_map_t *generic_map, int indent) {
  return tbs_sid_acl_utl_print_genl(acl, app_table, app_count, generic_map, indent);
}

tbs_status_t tbs_sid_acl_utl_output(FILE *file, tbs_sid_acl_h_t acl,
                                    const strutl_flag_item_t *app_table, int app_count,
                                    const tbs_acl_generic_map_t *generic_map) {
  // Writes bare "identity permissions" lines, the form tbs_sid_acl_utl_parse reads. An empty ACL
  // writes nothing.
  return print_entries<tbs_sid_acl_id_t>(
      acl, true, app_table, app_count, generic_map,
      [&](const char *id, const char *perms) { fprintf(file, "%s %s\n", id, perms); });
}

tbs_status_t tbs_rolemap_acl_utl_print(tbs_rolemap_acl_h_t map) {
  const imsg_msg_table_t *t = _tbs_acl_tbs_msg_table_adr();
  if (tbs_rolemap_acl_num_role_bindings(map) == 0) {
    imsg_print(IMSG_KIND_OK, t, tbs::TBS_ACL_MSG_EMPTY_ROLEMAP);
    return TBS_ST_OK;
  }
  tbs_status_t first = TBS_ST_OK;
  // One buffer serves both the role and its identities, so the role line must be printed before
  // the inner loop overwrites it.
  char text[kTextSize];
  for (uint32_t b = 0; b < map->count; ++b) {
    const tbs_rolemap_acl_role_binding_t &binding = map->bindings[b];
    tbs_status_t status = tbs_sid_acl_utl_id_to_str(&binding.role, sizeof text, text);
    if (status != TBS_ST_OK) {
      if (first == TBS_ST_OK) first = status;
      // Without a role line the bound identities would seem to belong to the role before, so they
      // are skipped as well.
      continue;
    }
    imsg_print(IMSG_KIND_OK, t, tbs::TBS_ACL_MSG_ROLE_LINE, text);
    for (uint32_t i = 0; i < binding.count; ++i) {
      status = tbs_sid_acl_utl_id_to_str(&binding.ids[i], sizeof text, text);
      if (status == TBS_ST_OK)
        imsg_print(IMSG_KIND_OK, t, tbs::TBS_ACL_MSG_BOUND_LINE, text);
      else if (first == TBS_ST_OK)
        first = status;
    }
  }
  return first;
}

tbs_status_t tbs_rolemap_acl_utl_output(FILE *file, tbs_rolemap_acl_h_t map) {
  tbs_status_t first = TBS_ST_OK;
  for (uint32_t b = 0; map != nullptr && b < map->count; ++b) {
    const tbs_rolemap_acl_role_binding_t &binding = map->bindings[b];
    // Two buffers, since the role is repeated on each line, as in "Role:ops --> Group:DOM\staff".
    // A role without identities therefore writes nothing.
    char role[kTextSize], id[kTextSize];
    tbs_status_t status = tbs_sid_acl_utl_id_to_str(&binding.role, sizeof role, role);
    // The role's status is part of the condition, so a role that cannot be printed skips its
    // identities; its status is taken up after the loop.
    for (uint32_t i = 0; status == TBS_ST_OK && i < binding.count; ++i) {
      tbs_status_t id_status = tbs_sid_acl_utl_id_to_str(&binding.ids[i], sizeof id, id);
      if (id_status == TBS_ST_OK)
        fprintf(file, "%s --> %s\n", role, id);
      else if (first == TBS_ST_OK)
        first = id_status;
    }
    if (status != TBS_ST_OK && first == TBS_ST_OK) first = status;
  }
  return first;
}

// --- Parsers ---

tbs_status_t tbs_acl_utl_parse(const char *path, const strutl_flag_item_t *app_table,
                               int app_count, const tbs_acl_generic_map_t *generic_map,
                               tbs_acl_h_t *acl) {
  File file;
  if (tbs_status_t status = tbs_acl_text_open_file(path, &file)) return status;
  // Releases the partly built ACL on each early return. The caller's *acl is written only once the
  // whole file has been read.
  TbsAclTextOwner<tbs_acl_h_t, tbs_acl_free> made;
  if (tbs_status_t status = tbs_acl_create(&made.h)) return create_failed("tbs_acl_create", status);
  char line[kTbsAclTextLineSize];
  // The number goes up for comments and empty lines too, so messages give the position in the
  // file.
  for (int number = 1; fgets(line, sizeof line, file.get()) != nullptr; ++number) {
    // Only a "#" in the first column makes a comment here.
    if (line[0] == '#') continue;
    chomp(line);
    char *text = strip(line);
    if (*text == '\0') continue;
    // The first bad line ends the parse; entries already read are dropped with the handle.
    if (tbs_status_t status =
            parse_classic_line(text, number, app_table, app_count, generic_map, made.h))
      return status;
  }
  // fgets gives NULL both at the end of the file and on a read error. Without this test a file cut
  // short by an error would pass as a complete ACL.
  if (ferror(file.get())) return read_failed(path);
  *acl = made.release();
  return TBS_ST_OK;
}

tbs_status_t tbs_sid_acl_utl_parse_str(const char *line, int line_number,
                                       const strutl_flag_item_t *app_table, int app_count,
                                       const tbs_acl_generic_map_t *generic_map,
                                       tbs_sid_acl_h_t acl) {
  // chomp, strip and split_line all write into the text, so the caller's const line is copied
  // first.
  char copy[kTbsAclTextLineSize];
  strutl_cpy_buf(copy, line != nullptr ? line : "", sizeof copy);
  chomp(copy);
  char *text = strip(copy);
  // Blanks are stripped before this test, so an indented "#" also makes a comment, unlike in the
  // classic parser. Such lines succeed without touching the ACL.
  if (*text == '\0' || *text == '#') return TBS_ST_OK;
  return parse_sid_line(text, line_number, app_table, app_count, generic_map, acl);
}

tbs_status_t tbs_sid_acl_utl_parse(const char *path, const strutl_flag_item_t *app_table,
                                   int app_count, const tbs_acl_generic_map_t *generic_map,
                                   tbs_sid_acl_h_t *acl) {
  File file;
  if (tbs_status_t status = tbs_acl_text_open_file(path, &file)) return status;
  TbsAclTextOwner<tbs_sid_acl_h_t, tbs_sid_acl_free> made;
  if (tbs_status_t status = tbs_sid_acl_create(&made.h))
    return create_failed("tbs_sid_acl_create", status);
  char line[kTbsAclTextLineSize];
  // Comments and empty lines come back as success from tbs_sid_acl_utl_parse_str, so the loop
  // needs no test of its own for them.
  for (int number = 1; fgets(line, sizeof line, file.get()) != nullptr; ++number)
    if (tbs_status_t status =
            tbs_sid_acl_utl_parse_str(line, number, app_table, app_count, generic_map, made.h))
      return status;
  if (ferror(file.get())) return read_failed(path);
  *acl = made.release();
  return TBS_ST_OK;
}

tbs_status_t tbs_rolemap_acl_utl_parse(const char *path, tbs_rolemap_acl_h_t *map) {
  File file;
  if (tbs_status_t status = tbs_acl_text_open_file(path, &file)) return status;
  TbsAclTextOwner<tbs_rolemap_acl_h_t, tbs_rolemap_acl_free> made;
  if (tbs_status_t status = tbs_rolemap_acl_create(&made.h))
    return create_failed("tbs_rolemap_acl_create", status);
  char line[kTbsAclTextLineSize];
  for (int number = 1; fgets(line, sizeof line, file.get()) != nullptr; ++number) {
    chomp(line);
    char *text = strip(line);
    if (*text == '\0' || *text == '#') continue;
    // The first arrow divides the line: "Role:ops --> Group:DOM\staff" gives "Role:ops" and
    // "Group:DOM\staff" once both sides are stripped.
    char *arrow = strstr(text, "-->");
    if (arrow == nullptr) {
      error(tbs::TBS_ACL_MSG_SET_BINDING, number);
      error(tbs::TBS_ACL_MSG_ROLEMAP_FORM);
      return TBS_ST_ERROR;
    }
    *arrow = '\0';
    // The arrow is three characters long, so the right side starts at arrow + 3.
    char *sides[2] = {strip(text), strip(arrow + 3)};
    // Both records start cleared because both are released below, even when the left side fails
    // and the right one is never parsed.
    tbs_sid_acl_id_t ids[2] = {};
    tbs_status_t status = TBS_ST_OK;
    for (int s = 0; s < 2 && status == TBS_ST_OK; ++s) {
      status = tbs_sid_acl_utl_id_from_str(sides[s], &ids[s]);
      if (status != TBS_ST_OK) error(tbs::TBS_ACL_MSG_PARSE_ID, sides[s], number);
    }
    if (status == TBS_ST_OK) {
      // The left side of the arrow is passed as the role and the right side as the identity bound
      // to it.
      status = tbs_rolemap_acl_add_role_binding(made.h, &ids[0], &ids[1]);
      if (status != TBS_ST_OK) {
        error(tbs::TBS_ACL_MSG_SET_BINDING, number);
        error(tbs::TBS_ACL_MSG_ROLEMAP_FORM);
      }
    }
    // Released before the status is looked at, so a bad line and a good one take the same path.
    tbs_sid_acl_free_id(&ids[0]);
    tbs_sid_acl_free_id(&ids[1]);
    if (status != TBS_ST_OK) return status;
  }
  if (ferror(file.get())) return read_failed(path);
  *map = made.release();
  return TBS_ST_OK;
}
