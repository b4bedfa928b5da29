// Storage-pool maps: cracking a map into translations and applying them.
#include "brokd/poolmap.h"

#include <cstring>
#include <new>
#include <string>

#include "brokd/rgy.h"
#include "tbs/tbs_product.h"

namespace {

// Parses a map of the form prefix=target|prefix=target into two parallel arrays and rewrites names
// with them. The cracking functions cut the map text in place and copy the pieces into a storage
// area, which then owns them. Pathname translation replaces the leading part of the path using the
// first prefix that matches. Pool-name translation compares the whole name and runs through the
// full list, feeding one result into the next comparison. Both return 0 with an empty buffer when
// nothing applies, so callers must look at the buffer as well as the status.
enum PoolmapMsg {
  MSG_BAD_TRANSLATION,
  MSG_NEEDS_SEPARATOR,
  MSG_BAD_PREFIX,
  MSG_BAD_TARGET,
  MSG_TOO_LONG,
  MSG_BAD_OPTION,
  POOLMAP_MSG_COUNT
};

// Indexed by PoolmapMsg; the enum, the texts and the ids must stay in the same order.
constexpr const char *kPoolmapTexts[POOLMAP_MSG_COUNT] = {
    "Invalid VOB pool path translation \"%s\".\n",
    "A translation must end with the pathname separator.\n",
    "Invalid VOB pool mapping prefix \"%s\".\n",
    "Invalid VOB pool mapping target \"%s\".\n",
    "Expansion of target \"%s\" is too long.\n",
    "Invalid VOB pool mapping option \"%s\".\n"};
constexpr uint16_t kPoolmapIds[POOLMAP_MSG_COUNT] = {1, 2, 3, 4, 5, 6};
constexpr char kPoolmapSubsystem[] = "poolmap";

const imsg_msg_table_t kPoolmapTable = {"brokd_lib", kPoolmapSubsystem, 69,
                                        POOLMAP_MSG_COUNT,   kPoolmapTexts,     kPoolmapIds};

// The common catalogue's "String buffer too small.\n".
constexpr int kPoolmapCmsgBufferTooSmall = 45;

bool poolmap_is_sep(char c) { return c == '\\' || c == '/'; }

bool ends_with_sep(const char *text) {
  const size_t n = std::strlen(text);
  return n > 0 && poolmap_is_sep(text[n - 1]);
}

// The first n characters of a and b are the same pathname characters.
bool same_prefix(const char *a, const char *b, size_t n) {
  // The two separators count as equal; other characters must match exactly, including case. Both
  // texts must hold at least n characters, which the callers check by length first.
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (!(poolmap_is_sep(a[i]) && poolmap_is_sep(b[i]))) return false;
  }
  return true;
}

bool same_pname(const std::string &a, const char *b, size_t b_len) {
  return a.size() == b_len && same_prefix(a.data(), b, b_len);
}

bool entry_of(stg_area_t area, const char *text, poolmap_entry_t *out) {
  out->text = stg_area_strdup(area, text);
  if (out->text == nullptr) return false;
  out->length = static_cast<int32_t>(std::strlen(text));
  // length leaves out the terminator and size includes it, so size can be compared directly with a
  // buffer's capacity.
  out->size = out->length + 1;
  return true;
}

// A buffer of size 0 is not written to, not even for the terminator.
void empty(size_t size, char *buffer) {
  if (size > 0) buffer[0] = '\0';
}

}  // namespace

extern "C" {

const imsg_msg_table_t *_poolmap_brokd_msg_table_adr(void) { return &kPoolmapTable; }

tbs_status_t poolmap_crack_mapstring_and_check(char *map, stg_area_t area, int check,
                                               int32_t *count, poolmap_entry_t **prefixes,
                                               poolmap_entry_t **targets) {
  *count = 0;
  *prefixes = nullptr;
  *targets = nullptr;
  // An empty map is valid and gives no translations.
  if (*map == '\0') return 0;
  // One item more than there are bars: "a/=b/|c/=d/" has one bar and gives two items. A trailing
  // bar therefore adds an empty item, which is refused below for lack of an equals sign.
  int32_t n = 1;
  for (const char *p = map; *p != '\0'; ++p)
    if (*p == '|') ++n;
  // On a later error these arrays stay in the area, while the caller's count remains 0 and its
  // pointers null.
  auto *pre = static_cast<poolmap_entry_t *>(stg_alloc(area, sizeof(poolmap_entry_t) * n));
  auto *tgt = static_cast<poolmap_entry_t *>(stg_alloc(area, sizeof(poolmap_entry_t) * n));
  if (pre == nullptr || tgt == nullptr) return TBS_ST_ENOMEM;
  char *item = map;
  for (int32_t i = 0; i < n; ++i) {
    char *bar = std::strchr(item, '|');
    // Ending the item here keeps the search for the equals sign from running on into the next
    // item.
    if (bar != nullptr) *bar = '\0';
    // The first equals sign divides the item, so a target may contain more of them but a prefix
    // cannot.
    char *eq = std::strchr(item, '=');
    if (eq == nullptr) {
      imsg_print(IMSG_KIND_ERROR, &kPoolmapTable, MSG_BAD_OPTION, item);
      return TBS_ST_EINVAL;
    }
    *eq = '\0';
    const char *target = eq + 1;
    // An empty side is refused even without check; check adds the rule that both sides end with a
    // separator.
    if (*item == '\0' || (check && !ends_with_sep(item))) {
      imsg_print(IMSG_KIND_ERROR, &kPoolmapTable, MSG_BAD_PREFIX, item);
      return TBS_ST_EINVAL;
    }
    if (*target == '\0' || (check && !ends_with_sep(target))) {
      imsg_print(IMSG_KIND_ERROR, &kPoolmapTable, MSG_BAD_TARGET, target);
      return TBS_ST_EINVAL;
    }
    if (!entry_of(area, item, &pre[i]) || !entry_of(area, target, &tgt[i]))
      return TBS_ST_ENOMEM;
    // The loop runs once per bar plus once, so only the last item has no bar to step over.
    if (bar != nullptr) item = bar + 1;
  }
  *count = n;
  *prefixes = pre;
  *targets = tgt;
  return 0;
}

tbs_status_t poolmap_crack_mapstring(char *map, stg_area_t area, int32_t *count,
                                     poolmap_entry_t **prefixes, poolmap_entry_t **targets) {
  return poolmap_crack_mapstring_and_check(map, area, 1, count, prefixes, targets);
}

tbs_status_t poolmap_crack_mntopts(char *options, stg_area_t area, int32_t *count,
                                   poolmap_entry_t **prefixes, poolmap_entry_t **targets) {
  *count = 0;
  *prefixes = nullptr;
  *targets = nullptr;
  char *value = nullptr;
  // Options without a pool map are not an error: the call succeeds with a count of 0.
  if (rgy_find_attrval(options, "poolmap", &value) != 0 || value == nullptr) return 0;
  return poolmap_crack_mapstring_and_check(value, area, 1, count, prefixes, targets);
}

tbs_status_t poolmap_translate_pathname(const char *pathname, int32_t count,
                                        const poolmap_entry_t *prefixes,
                                        const poolmap_entry_t *targets, size_t size,
                                        char *buffer) {
  empty(size, buffer);
  const size_t len = std::strlen(pathname);
  for (int32_t i = 0; i < count; ++i) {
    // The prefix is compared in place, so a prefix of any length is supported.
    const size_t plen = static_cast<size_t>(prefixes[i].length);
    // The length test comes first so that the comparison stays inside the pathname. The prefix
    // "/old/" does not match the path "/old".
    if (plen > len || !same_prefix(pathname, prefixes[i].text, plen)) continue;
    const size_t tlen = static_cast<size_t>(targets[i].length);
    const size_t rest = len - plen;
    // The 1 is for the terminator. Path "/old/x" with prefix "/old/" and target "/new/" has tlen 5
    // and rest 1, so "/new/x" needs 7 bytes.
    if (tlen + rest + 1 > size) return TBS_ST_ENAMETOOLONG;
    std::memcpy(buffer, targets[i].text, tlen);
    // The extra byte copied is the pathname's own terminator, which ends the result.
    std::memcpy(buffer + tlen, pathname + plen, rest + 1);
    return 0;
  }
  return 0;
}

}  // extern "C"

namespace {

tbs_status_t translate_poolname(const char *pool, int32_t count, const poolmap_entry_t *prefixes,
                                const poolmap_entry_t *targets, size_t size, char *buffer) {
  empty(size, buffer);
  if (count == 0) return 0;
  std::string work(pool);
  // Checked prefixes end with a separator, so the name is given one before the whole-name
  // comparison. Pool "p" becomes "p\", which matches the prefix "p/"; with target "q\" the result
  // after the final trim is "q".
  work += '\\';
  if (work.size() + 1 > size) return TBS_ST_ENAMETOOLONG;
  bool applied = false;
  // Every translation is tried against the current text, so a later one may rewrite what an
  // earlier one produced.
  for (int32_t i = 0; i < count; ++i) {
    if (!same_pname(work, prefixes[i].text, static_cast<size_t>(prefixes[i].length))) continue;
    // size counts the terminator, so a target that passes here also fits at the final copy, which
    // is one character shorter.
    if (static_cast<size_t>(targets[i].size) > size) {
      tbs_log_int_error(kPoolmapSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                        kPoolmapCmsgBufferTooSmall, __FILE__, __LINE__, nullptr);
      return TBS_ST_ENAMETOOLONG;
    }
    work.assign(targets[i].text, static_cast<size_t>(targets[i].length));
    applied = true;
  }
  // No match is a success with an empty buffer; the name is not copied through unchanged.
  if (!applied) return 0;
  // Takes off the separator that ends a checked target. A target that was just a separator leaves
  // nothing, which is reported as an invalid translation.
  if (!work.empty()) work.pop_back();
  if (work.empty()) {
    imsg_print(IMSG_KIND_ERROR, &kPoolmapTable, MSG_BAD_TRANSLATION, pool);
    imsg_print(IMSG_KIND_ERROR_PLAIN, &kPoolmapTable, MSG_NEEDS_SEPARATOR);
    return TBS_ST_ERROR;
  }
  std::memcpy(buffer, work.c_str(), work.size() + 1);
  return 0;
}

}  // namespace

extern "C" tbs_status_t poolmap_translate_poolname(const char *pool, int32_t count,
                                                   const poolmap_entry_t *prefixes,
                                                   const poolmap_entry_t *targets, size_t size,
                                                   char *buffer) {
  // The std::string work can throw, and an exception must not cross the C interface; it becomes a
  // status with the buffer emptied again.
  try {
    return translate_poolname(pool, count, prefixes, targets, size, buffer);
  } catch (const std::bad_alloc &) {
    empty(size, buffer);
    return TBS_ST_ENOMEM;
  }
}
