// System utilities: user and group names for credential SIDs and back, the names of the
// current identity, home directories, the platform description and the small system facts.
// The account entries are the emulation's; what is decided here is which form of a name a
// user sees.
#include "ks/sysutl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/ntcreds.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "nt/unixemu.h"
#include "sysutl_msgs.h"

namespace {

using namespace ks;

KS_MSG_TABLE(kSysutlTable, SYSUTL_MSGS, "ks_lib", "ks/sysutl", 14);

constexpr const char *kSysutlSubsystem = "ks/sysutl";
constexpr int kTraceLevel = 4;

// The two result buffers: every call overwrites the previous result.
char g_user_name[SYSUTL_NAME_BUFFER_SIZE];
char g_group_name[SYSUTL_NAME_BUFFER_SIZE];

// Caches of the current identity's names, each with what it belongs to, so that a change of
// identity (impersonation) replaces them at the next call.
struct NameCache {
  char *name = nullptr;
  credutl_sid_t sid{};
};
NameCache g_login;
NameCache g_group;
char *g_fullname = nullptr;
char *g_fullname_login = nullptr;  // the login name the full name belongs to

// QUILLON_DISABLE_NAME_TYPE_CONTEXT, read once: -1 until then.
int g_short_context = -1;

bool short_context() {
  if (g_short_context < 0) {
    const char *v = getenv("QUILLON_DISABLE_NAME_TYPE_CONTEXT");
    g_short_context = (v != nullptr && *v != '\0') ? 1 : 0;
  }
  return g_short_context == 1;
}

bool sysutl_traced() { return imsg_should_trace(kSysutlSubsystem, kTraceLevel) != 0; }

// The text after the first "\", or the whole name when it has none.
const char *sysutl_short_name(const char *name) {
  const char *slash = strchr(name, '\\');
  return slash != nullptr ? slash + 1 : name;
}

void blanks_to_plus(char *text) {
  for (char *p = text; *p != '\0'; ++p)
    if (*p == ' ') *p = '+';
}

bool plus_form(int form) { return form >= SYSUTL_NAME_SHORT_PLUS && form <= 7; }

// The name an entry shows in `form`, or nullptr when the form gives none.  Form 4 is the
// user's full name, which groups have not.
const char *form_name(int form, const char *name, const char *full_name) {
  switch (form) {
    case SYSUTL_NAME_SHORT:
    case SYSUTL_NAME_SHORT_PLUS:
      return sysutl_short_name(name);
    case SYSUTL_NAME_QUALIFIED:
    case SYSUTL_NAME_QUALIFIED_PLUS:
    case SYSUTL_NAME_QUALIFIED_PLUS_ALT:
      return name;
    case SYSUTL_NAME_CONTEXT:
      return short_context() ? sysutl_short_name(name) : name;
    case SYSUTL_NAME_FULL:
      return full_name;
    default:
      return nullptr;
  }
}

bool special(const credutl_sid_t *sid) {
  return sid->type == CREDUTL_SID_TYPE_NOBODY || sid->type == CREDUTL_SID_TYPE_DONTCARE;
}

// What the user and the group lookups differ in.
struct SysutlKind {
  char *buffer;
  int unknown_msg;             // traced when a SID has no name
  const char *mapping_trace;   // traced when it has one
};

const SysutlKind kSysutlUser = {g_user_name, SYSUTL_MSG_UNKNOWN_USER,
                    "Fully-Qualified User Name: %s -> %s\n"};
const SysutlKind kGroup = {g_group_name, SYSUTL_MSG_UNKNOWN_GROUP,
                     "Fully-Qualified Group Name: %s -> %s\n"};

// The shared tail of the SID-to-name routines: name is the entry's (nullptr when the SID has
// no entry) and full_name the user's full name (nullptr for groups).
char *sid_to_name(const SysutlKind &kind, const credutl_sid_t *sid, int form, int *found,
                  const char *name, const char *full_name) {
  char text[CREDUTL_SID_STR_SIZE];
  credutl_sid_to_str(sid, text);
  if (special(sid)) {
    strutl_cpy_buf(kind.buffer, text, SYSUTL_NAME_BUFFER_SIZE);
    if (plus_form(form)) blanks_to_plus(kind.buffer);
    if (found != nullptr) *found = 1;
    return kind.buffer;
  }
  const char *shown = name != nullptr ? form_name(form, name, full_name) : nullptr;
  if (shown == nullptr) {
    strutl_cpy_buf(kind.buffer, text, SYSUTL_NAME_BUFFER_SIZE);
    if (sysutl_traced()) imsg_print(IMSG_KIND_TRACE, &kSysutlTable, kind.unknown_msg, text);
    if (found != nullptr) *found = 0;
    return kind.buffer;
  }
  if (sysutl_traced()) imsg_print(IMSG_KIND_TRACE, kind.mapping_trace, -1, text, name);
  strutl_cpy_buf(kind.buffer, shown, SYSUTL_NAME_BUFFER_SIZE);
  if (plus_form(form)) blanks_to_plus(kind.buffer);
  if (found != nullptr) *found = 1;
  return kind.buffer;
}

// Whether the cache holds the name of sid (the bytes over the SID's length).
bool cache_fits(const NameCache &cache, const credutl_sid_t *sid) {
  const size_t n = sid->length < sizeof *sid ? sid->length : sizeof *sid;
  return cache.name != nullptr && memcmp(&cache.sid, sid, n) == 0;
}

// The cached name of sid, computed by `lookup` when the cache belongs to another SID.
template <class Lookup>
const char *cached_name(NameCache &cache, const credutl_sid_t *sid, Lookup &&lookup) {
  if (cache_fits(cache, sid)) return cache.name;
  stg_free(cache.name);
  cache.name = stg_strdup(lookup());
  cache.sid = *sid;
  return cache.name;
}

// Unknown names are reported once per call; a null name reads as empty.
int unknown(int quiet, int msg, const char *name) {
  if (!quiet) imsg_print(IMSG_KIND_ERROR, &kSysutlTable, msg, name != nullptr ? name : "");
  return SYSUTL_UNKNOWN_NAME;
}

// A name that is the text of a credential SID is that SID, without an account lookup.
bool sysutl_sid_text(const char *name, credutl_sid_t *sid) {
  return name != nullptr && credutl_str_to_sid(name, sid) == 0;
}

}  // namespace

extern "C" {

const imsg_msg_table_t *_sysutl_ks_msg_table_adr(void) { return &kSysutlTable; }

// --- The current identity ---

credutl_sid_t *sysutl_myusid(credutl_sid_t *sid) {
  const credutl_sid_t *mine = credutl_getusid();
  *sid = mine != nullptr ? *mine : CREDUTL_SID_NOBODY;
  return sid;
}

credutl_sid_t *sysutl_mygsid(credutl_sid_t *sid) {
  const credutl_sid_t *mine = credutl_getgsid();
  *sid = mine != nullptr ? *mine : CREDUTL_SID_NOBODY;
  return sid;
}

// --- Names to SIDs ---

int sysutl_user_to_usid(const char *name, int quiet, credutl_sid_t *sid) {
  if (sysutl_sid_text(name, sid)) return 0;
  const credutl_passwd_sid_t *pw = name != nullptr ? credutl_getpwnam(name) : nullptr;
  if (pw == nullptr) return unknown(quiet, SYSUTL_MSG_UNKNOWN_USER, name);
  *sid = pw->user.sid;
  return 0;
}

int sysutl_user_to_gsid(const char *name, int quiet, credutl_sid_t *sid) {
  if (sysutl_sid_text(name, sid)) return 0;
  const credutl_passwd_sid_t *pw = name != nullptr ? credutl_getpwnam(name) : nullptr;
  if (pw == nullptr) return unknown(quiet, SYSUTL_MSG_UNKNOWN_USER, name);
  *sid = pw->group.sid;
  return 0;
}

int sysutl_group_to_gsid(const char *name, int quiet, credutl_sid_t *sid) {
  if (sysutl_sid_text(name, sid)) return 0;
  const credutl_group_sid_t *gr = name != nullptr ? credutl_getgrnam(name) : nullptr;
  if (gr == nullptr) return unknown(quiet, SYSUTL_MSG_UNKNOWN_GROUP, name);
  *sid = gr->sid;
  return 0;
}

// --- SIDs to names ---

char *sysutl_usid_to_user(const credutl_sid_t *sid, int form, int *found) {
  const credutl_passwd_sid_t *pw = special(sid) ? nullptr : credutl_getpwsid(sid);
  const char *name = pw != nullptr ? pw->user.name : nullptr;
  const char *full = pw != nullptr && pw->gecos != nullptr ? pw->gecos : "";
  return sid_to_name(kSysutlUser, sid, form, found, name, full);
}

char *sysutl_gsid_to_group(const credutl_sid_t *sid, int form, int *found) {
  const credutl_group_sid_t *gr = special(sid) ? nullptr : credutl_getgrsid(sid);
  const char *name = gr != nullptr ? gr->name : nullptr;
  return sid_to_name(kGroup, sid, form, found, name, nullptr);
}

// --- Names of the current identity ---

const char *sysutl_myloginname(void) {
  credutl_sid_t sid;
  sysutl_myusid(&sid);
  return cached_name(g_login, &sid,
                     [&] { return sysutl_usid_to_user(&sid, SYSUTL_NAME_SHORT, nullptr); });
}

const char *sysutl_mygroupname(void) {
  credutl_sid_t sid;
  sysutl_mygsid(&sid);
  return cached_name(g_group, &sid,
                     [&] { return sysutl_gsid_to_group(&sid, SYSUTL_NAME_SHORT, nullptr); });
}

const char *sysutl_myfullname(void) {
  const char *login = sysutl_myloginname();
  if (login == nullptr) return nullptr;
  if (g_fullname_login != nullptr && strcmp(g_fullname_login, login) == 0) return g_fullname;
  const char *full = sysutl_user_to_fullname(login);
  char *name = stg_strdup(full != nullptr && *full != '\0' ? full : login);
  char *belongs = stg_strdup(login);
  // The two strings are replaced together: an interrupt between them would leave a full
  // name that belongs to another login.
  pfm_inhibit();
  stg_free(g_fullname);
  stg_free(g_fullname_login);
  g_fullname = name;
  g_fullname_login = name != nullptr ? belongs : nullptr;
  if (name == nullptr) stg_free(belongs);
  pfm_enable();
  return g_fullname;
}

// --- Accounts ---

const char *sysutl_user_to_fullname(const char *name) {
  const credutl_passwd_sid_t *pw = credutl_getpwnam(name);
  return pw != nullptr ? pw->gecos : nullptr;
}

int sysutl_get_homedir(const char *name, int size, char *buffer) {
  const credutl_passwd_sid_t *pw = credutl_getpwnam(name);
  if (pw == nullptr) return 0;
  if (size > 0) strutl_cpy_buf(buffer, pw->home != nullptr ? pw->home : "", size_t(size));
  return 1;
}

// --- The platform ---

int sysutl_platform_description(char *buffer) {
  struct unix_nt_utsname u;
  if (unix_nt_uname(&u) != 0) {
    strutl_cpy_buf(buffer, "UNKNOWN_HW_PLATFORM", SYSUTL_PLATFORM_DESCRIPTION_SIZE);
    return 0;
  }
  return snprintf(buffer, SYSUTL_PLATFORM_DESCRIPTION_SIZE, "%s %s (%s)", u.sysname, u.release,
                  u.machine);
}

int sysutl_get_max_fds(void) { return -1; }

int sysutl_fsync(int fd) { return fsync(fd); }

int sysutl_fsync_fptr(FILE *stream) {
  if (const int r = fflush(stream); r != 0) return r;
  return fsync(fileno(stream));
}

int sysutl_get_random_bytes(void *buffer, size_t size) {
  (void)buffer;
  (void)size;
  return 1;
}

}  // extern "C"
