// Readers of identity files, `pool_id` lines and the driver's answers (see map_stg_parse.h).
#include "map_stg_parse.h"

#include <cstring>

namespace {

// Turns outside text and driver answers into checked values by bounded scans, without calling
// anything beyond the string library. Text readers skip white space, take one word at a time and
// end what they store, cutting words that are too long. Answer checkers compare the lengths and
// counts a driver returned with the sizes that were sent, and only then write terminators into the
// buffers. Pool kinds are mapped between their one-letter names and the numbers 1 to 3.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads "<name>=<word>" at *p into out (cut at kPoolFieldMax characters); false when the text
// at *p does not start with the name and "=" or the word is empty.
bool field(const char **p, const char *name, char *out) {
  const char *s = *p;
  while (space(*s)) ++s;
  const size_t n = strlen(name);
  // strncmp stops at a terminator, so s[n] is read only when all n characters matched and is still
  // inside the string.
  if (strncmp(s, name, n) != 0 || s[n] != '=') return false;
  s += n + 1;
  size_t len = 0;
  while (*s != '\0' && !space(*s)) {
    // Past the limit the scan goes on without storing: a 70-character word keeps 63, and *p still
    // lands after the whole word, where the next field is looked for.
    if (len < vob::kPoolFieldMax) out[len++] = *s;
    ++s;
  }
  out[len] = '\0';
  *p = s;
  return len != 0;
}

}  // namespace

namespace vob {

size_t identity_word(const char *text, size_t length, char *word) {
  size_t i = 0;
  while (i < length && space(text[i])) ++i;
  size_t n = 0;
  while (i < length && n < kIdWordMax && text[i] != '\0' && !space(text[i])) word[n++] = text[i++];
  word[n] = '\0';
  return n;
}

int pool_id_fields(const char *line, PoolIdFields *out) {
  *out = {};
  const char *p = line;
  // Each return value is the count of complete fields before the one that failed, so a line
  // without replica_uuid gives 2. Fields after the failing one stay empty from the reset above.
  if (!field(&p, "poolkind", out->kind)) return 0;
  if (!field(&p, "pool_oid", out->pool_oid)) return 1;
  if (!field(&p, "replica_uuid", out->replica_uuid)) return 2;
  if (!field(&p, "vob_oid", out->vob_oid)) return 3;
  return 4;
}

int32_t pool_kind_of(const char *name) {
  if (strcmp(name, "s") == 0) return 1;
  if (strcmp(name, "d") == 0) return 2;
  if (strcmp(name, "c") == 0) return 3;
  return 0;
}

const char *pool_kind_name(int32_t kind) {
  switch (kind) {
    case 1: return "s";
    case 2: return "d";
    case 3: return "c";
    default: return nullptr;
  }
}

bool plain_pool_name(const char *name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  return strpbrk(name, "\\/:") == nullptr;
}

bool driver_text(char *buffer, uint32_t size, uint32_t length) {
  if (buffer == nullptr || size == 0) return true;
  // A length equal to the size leaves no byte for the terminator: with a size of 8, a length of 7
  // is the longest accepted.
  if (length >= size) return false;
  buffer[length] = '\0';
  return true;
}

tbs_status_t vobinfo_answer(const mfs_vobinfo_t &sent, const mfs_vobinfo_t &got, char *tag,
                            char *stg, char *host, char *local) {
  const struct {
    char *buffer;
    uint32_t size, length;
  } outs[] = {{tag, sent.tag.size, got.tag.length},
              {stg, sent.stg.size, got.stg.length},
              {host, sent.host.size, got.host.length},
              {local, sent.local.size, got.local.length}};
  // Checked before any text is ended, so that a refused answer leaves every buffer as the
  // driver wrote it and none half-read.
  for (const auto &o : outs)
    if (o.buffer != nullptr && o.size != 0 && o.length >= o.size) return TBS_ST_ERROR;
  for (const auto &o : outs) driver_text(o.buffer, o.size, o.length);
  return 0;
}

tbs_status_t poolmap_answer(uint32_t capacity, uint32_t count, const mfs_cstring_t *source_got,
                            const mfs_cstring_t *target_got, vobinfo_poolmap_entry_t *source,
                            vobinfo_poolmap_entry_t *target) {
  // The count bounds both loops below, so it must be checked before it indexes any array.
  if (count > capacity) return TBS_ST_ERROR;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t ssize = uint32_t(source[i].size), tsize = uint32_t(target[i].size);
    if (source_got[i].length >= ssize || target_got[i].length >= tsize) return TBS_ST_ERROR;
  }
  for (uint32_t i = 0; i < count; ++i) {
    source[i].length = int32_t(source_got[i].length);
    source[i].text[source_got[i].length] = '\0';
    target[i].length = int32_t(target_got[i].length);
    target[i].text[target_got[i].length] = '\0';
  }
  return 0;
}

}  // namespace vob
