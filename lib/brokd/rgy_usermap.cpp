// The user region map of the web interface: blocks of a region name and its members (users,
// groups, the default mark), read afresh on every call.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "brokd/rgy.h"
#include "ks/credutl.h"
#include "ks/credutl_client.h"
#include "nt/unixemu.h"
#include "rgy_priv.h"

namespace {

// An opening brace separates words but a closing one does not, so "eng = { bob }" gives the words
// eng, bob and "}".
constexpr char kSeparators[] = "= \t{\r\n";
constexpr char kDefaultMark[] = "%DEFAULT%";
constexpr size_t kRgyUsermapLineSize =
    1024;  // lines of at most 1022 characters, the line end, the NUL

std::string lower(const char *s) {
  std::string r(s);
  // The cast keeps negative char values away from tolower, whose behaviour is undefined for them.
  for (char &c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// One is a beginning of the other (equal included).
bool prefix_either(const std::string &a, const std::string &b) {
  // For "ali" and "alice" n is 3 and the first three characters agree, so they match.
  size_t n = a.size() < b.size() ? a.size() : b.size();
  return a.compare(0, n, b, 0, n) == 0;
}

// A map file's name against the caller's.  Matching by beginnings lets a map name a user
// without the domain, and map files written for that rule keep working.
bool names_match(const char *word, const char *name) {
  // A caller without credentials has null names, which match no word; the default block can still
  // answer for it.
  if (word == nullptr || name == nullptr) return false;
  std::string w = lower(word);
  std::string n = lower(name);
  if (prefix_either(w, n)) return true;
  char wd[1024], wu[1024], nd[1024], nu[1024];
  credutl_crack_fq_name(w.c_str(), wd, sizeof wd, wu, sizeof wu);
  credutl_crack_fq_name(n.c_str(), nd, sizeof nd, nu, sizeof nu);
  // A map name without a domain is compared by its user part alone.
  if (std::strcmp(wd, CREDUTL_UNKNOWN_NAME) == 0) return prefix_either(wu, nu);
  return prefix_either(wd, nd) && prefix_either(wu, nu);
}

bool is_default_mark(const char *word) {
  size_t n = std::strlen(word);
  // The shorter length decides, so "%DEF" counts as the mark too; case matters here, unlike in
  // names_match.
  if (n > std::strlen(kDefaultMark)) n = std::strlen(kDefaultMark);
  return n > 0 && std::strncmp(word, kDefaultMark, n) == 0;
}

// unique_ptr calls this for a non-null file, so the early error returns in user_region close the
// map too.
struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};

// `have` is set once both credential calls succeeded, so the destructor frees strings that were
// really filled.
struct Names {
  credutl_string_credentials_t strings{};
  bool have = false;
  ~Names() {
    if (have) credutl_free_string_credentials(&strings);
  }
};

void set_region(std::string *target, const std::string &region) { *target = region; }

}  // namespace

extern "C" tbs_status_t registry_prop_get_user_region(const char *map_file, size_t size,
                                                      char *buffer) {
  if (map_file == nullptr || buffer == nullptr) return TBS_ST_ERROR;
  Names names;
  credutl_sid_credentials_t sids{};
  if (credutl_get_sid_credentials(&sids) == 0 &&
      credutl_sid_credentials_to_string_credentials(&sids, &names.strings) == 0)
    names.have = true;
  const char *user = names.have ? names.strings.user : nullptr;
  const char *group = names.have ? names.strings.group : nullptr;
  return rgy::user_region(map_file, user, group, size, buffer);
}

// A user match ends the scan at once and wins over a group match, which wins over the default
// mark. Among several matching group blocks the last one counts, since each overwrites
// group_region.
tbs_status_t rgy::user_region(const char *map_file, const char *user, const char *group,
                              size_t size, char *buffer) {
  // The map file is named in the system's path form.
  std::unique_ptr<FILE, FileCloser> f(unix_nt_fopen(map_file, "r"));
  if (!f) return TBS_ST_ERROR;

  std::string region, group_region, default_region;
  bool in_block = false, have_group = false, have_default = false, found = false;
  char line[kRgyUsermapLineSize];
  while (!found && std::fgets(line, sizeof line, f.get()) != nullptr) {
    char *hash = std::strchr(line, '#');
    if (hash != nullptr) *hash = '\0';
    // Splitting writes NULs into `line`; this copy keeps the same offsets and the spaces inside
    // quoted group names.
    const std::string original(line);
    size_t pos = 0;
    while (!found) {
      pos += std::strspn(line + pos, kSeparators);
      if (line[pos] == '\0') break;
      size_t start = pos;
      size_t len = std::strcspn(line + pos, kSeparators);
      pos += len;
      if (line[pos] != '\0') line[pos++] = '\0';
      const char *word = line + start;
      if (word[0] == '}') {
        if (!in_block) return TBS_ST_ERROR;
        in_block = false;
        break;  // the rest of the line is ignored
      }
      // The first word outside a block names its region, cut to RGY_REGION_MAX; in_block outlasts
      // the line, so members may follow on later lines.
      if (!in_block) {
        region.assign(word, len > RGY_REGION_MAX ? RGY_REGION_MAX : len);
        in_block = true;
        continue;
      }
      const char *g = std::strstr(word, "group:");
      const char *gs = std::strstr(word, "group_spaces:");
      if (gs != nullptr) {
        // With the word at offset 2, `from` is 15; for "Domain Users" in quotes the quotes are at
        // 15 and 28, giving 12 characters.
        size_t from = start + static_cast<size_t>(gs - word) + std::strlen("group_spaces:");
        size_t open = original.find('"', from);
        size_t close = open == std::string::npos ? open : original.find('"', open + 1);
        if (close != std::string::npos) {
          std::string name = original.substr(open + 1, close - open - 1);
          if (names_match(name.c_str(), group)) {
            set_region(&group_region, region);
            have_group = true;
          }
        }
      } else if (g != nullptr) {
        if (names_match(g + std::strlen("group:"), group)) {
          set_region(&group_region, region);
          have_group = true;
        }
      } else if (is_default_mark(word)) {
        set_region(&default_region, region);
        have_default = true;
      } else if (names_match(word, user)) {
        // `region` still names the block being read, so stopping both loops here keeps the right
        // answer.
        found = true;
      }
    }
  }
  const std::string *result = nullptr;
  if (found)
    result = &region;
  else if (have_group)
    result = &group_region;
  else if (have_default)
    result = &default_region;
  else
    return TBS_ST_ERROR;
  if (size == 0) return TBS_ST_OK;
  // A longer name is cut to fit: "eng" with size 3 is stored as "en" and the NUL.
  size_t n = result->size() < size - 1 ? result->size() : size - 1;
  std::memcpy(buffer, result->data(), n);
  buffer[n] = '\0';
  return TBS_ST_OK;
}
