// The user profile and the text modes.  The profile is read once per process; a syntax error
// leaves it empty for good, so a broken file is reported once rather than at every lookup.
#include "tbs/tbs_profile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"
#include "tbs_msgs.h"
#include "tbs_profile_priv.h"

using tbs_profile::Entry;

namespace {

// Looks up settings in the user's profile file and converts between text mode names and modes. The
// first lookup reads the whole file through read_profile, read_entries and split into a list that
// g_entries keeps for the rest of the process; later lookups only walk that list. Both lookups
// take the first match in file order, so an entry placed higher in the file wins. A profile that
// can't be found, opened or parsed behaves like one without entries.
enum class State { kUnread, kReading, kRead };

State g_state = State::kUnread;
std::vector<Entry> *g_entries = nullptr;  // null: the profile counts as empty

constexpr int kLineChars = 254;
constexpr size_t kFirstCapacity = 12;

bool tbs_profile_blank(char c) { return c == ' ' || c == '\t'; }

std::string profile_path() {
  if (const char *env = getenv("QUILLON_PROFILE")) return env;
  const char *login = sysutl_myloginname();
  if (login == nullptr) return {};
  char home[1024];
  if (!sysutl_get_homedir(login, sizeof home, home)) return {};
  return std::string(home) + "\\.quillon_profile";
}

// Splits one line into its words.  Returns 0 for a line without words, 1 for an entry, -1
// for a key without a name.
int split(char *line, Entry *out) {
  // A '#' starts a comment wherever it stands, even within a value.
  size_t n = strcspn(line, "#\n");
  line[n] = '\0';
  char *p = line;
  while (tbs_profile_blank(*p)) ++p;
  if (*p == '\0') return 0;
  char *key = p;
  while (*p != '\0' && !tbs_profile_blank(*p)) ++p;
  out->key.assign(key, size_t(p - key));
  while (tbs_profile_blank(*p)) ++p;
  if (*p == '\0') return -1;
  char *name = p;
  while (*p != '\0' && !tbs_profile_blank(*p)) ++p;
  out->name.assign(name, size_t(p - name));
  while (tbs_profile_blank(*p)) ++p;
  out->has_value = *p != '\0';
  // The value is the rest of the line, inner and trailing blanks included: "cc  opts -a -b # x"
  // gives the key "cc", the name "opts" and the value "-a -b ".
  out->value = out->has_value ? p : "";
  return 1;
}

}  // namespace

bool tbs_profile::read_entries(FILE *f, const char *path, std::vector<Entry> *entries) {
  entries->reserve(kFirstCapacity);
  char line[kLineChars + 1];
  while (fgets(line, sizeof line, f) != nullptr) {
    Entry e;
    int kind = split(line, &e);
    if (kind == 0) continue;
    if (kind < 0) {
      // The number printed counts entries, not lines: after two good entries it is 3, however many
      // blank or comment lines came between.
      imsg_print(IMSG_KIND_ERROR, _tbs_tbs_msg_table_adr(),
                 tbs::TBS_MSG_PROFILE_FILE_SYNTAX_ERROR_AT, int(entries->size()) + 1, path);
      entries->clear();
      return false;
    }
    // Doubling from the first capacity, as the entries are kept for the process.
    if (entries->size() == entries->capacity()) entries->reserve(entries->capacity() * 2);
    entries->push_back(std::move(e));
  }
  return true;
}

namespace {

std::vector<Entry> *read_profile() {
  std::string path = profile_path();
  if (path.empty()) return nullptr;
  FILE *f = unix_nt_fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  auto *entries = new std::vector<Entry>;
  bool ok;
  try {
    ok = tbs_profile::read_entries(f, path.c_str(), entries);
  } catch (...) {
    // An allocation failure while reading ends up here; file and list are released before
    // profile() catches the exception.
    fclose(f);
    delete entries;
    throw;
  }
  fclose(f);
  // A list without entries is dropped too, so null is the one form of an empty profile that the
  // lookups must test for.
  if (!ok || entries->empty()) {
    delete entries;
    return nullptr;
  }
  return entries;
}

const std::vector<Entry> *profile() {
  if (g_state == State::kUnread) {
    // Set before the read, so that a lookup arriving during it gets null instead of starting the
    // read again.
    g_state = State::kReading;
    try {
      g_entries = read_profile();
    } catch (const std::bad_alloc &) {
      g_entries = nullptr;
    }
    g_state = State::kRead;
  }
  return g_state == State::kRead ? g_entries : nullptr;
}

// An entry with the key "*" answers for every key, and hides a more specific entry that stands
// below it.
bool key_matches(const Entry &e, const char *key) { return e.key == "*" || e.key == key; }

const char *value_of(const Entry &e) { return e.has_value ? e.value.c_str() : nullptr; }

struct ModeName {
  const char *name;
  tbs_text_mode_t mode;
};

constexpr ModeName kModeNames[] = {
    {"unix", TBS_TEXT_MODE_UNIX},       {"normal", TBS_TEXT_MODE_UNIX},
    {"transparent", TBS_TEXT_MODE_UNIX}, {"msdos", TBS_TEXT_MODE_MSDOS},
    {"pc", TBS_TEXT_MODE_MSDOS},         {"insert_cr", TBS_TEXT_MODE_MSDOS},
    {"mac", TBS_TEXT_MODE_MAC},          {"cvt_nl_to_cr", TBS_TEXT_MODE_MAC},
    {"strip_cr", TBS_TEXT_MODE_STRIP_CR},
};

// Indexed by the mode's number, so the order must follow the values of tbs_text_mode_t.
constexpr const char *kCanonical[] = {"unix", "msdos", "mac", "strip_cr"};

}  // namespace

// On 1, *value points into the kept list, or is null for an entry without a value; on 0 it is left
// as it was.
int tbs_check_profile(const char *key, const char *name, const char **value) {
  const std::vector<Entry> *entries = profile();
  if (entries == nullptr) return 0;
  for (const Entry &e : *entries) {
    if (key_matches(e, key) && e.name == name) {
      *value = value_of(e);
      return 1;
    }
  }
  return 0;
}

int tbs_multi_check_profile(const char *key, const char *const *names, int count,
                            const char **value) {
  const std::vector<Entry> *entries = profile();
  if (entries == nullptr) return -1;
  for (const Entry &e : *entries) {
    if (!key_matches(e, key)) continue;
    // File order decides, not the order of names: with names {a, b} and a file listing b before a,
    // the result is 1.
    for (int i = 0; i < count; ++i) {
      if (e.name == names[i]) {
        *value = value_of(e);
        return i;
      }
    }
  }
  return -1;
}

tbs_status_t tbs_str_to_text_mode(const char *name, tbs_text_mode_t *mode) {
  for (const ModeName &m : kModeNames) {
    if (strcmp(m.name, name) == 0) {
      *mode = m.mode;
      return 0;
    }
  }
  return TBS_ST_ERROR;
}

const char *tbs_text_mode_to_str(tbs_text_mode_t mode) {
  // The unsigned comparison also catches negative modes, which would index before the array.
  PFM_ASSERT(unsigned(mode) <= 3);
  return kCanonical[unsigned(mode)];
}
