// Environment blocks for child processes, and the two edits of the run-time library's own
// environment array.
#include "ks/evutl.h"

#include <unistd.h>

#include <cstring>

#include "grow_array.h"
#include "ks/pfm.h"
#include "ks/strutl.h"

namespace {

// Keeps environment blocks: growable arrays of "NAME=value" texts closed by a null pointer, the
// shape environ has. A block starts empty or as a copy of such an array; the set calls look the
// name up, make a copy of the new text in the block's area and pass it to store, which replaces or
// appends. The count includes the terminator, so it is 0 before there is an array and at least 1
// afterwards. Override and restore swap environ through shared globals and work as a pair.
constexpr size_t kFirstCapacity = 32;
enum { kEvutlOk = 0, kEvutlFailed = 1 };

bool g_overridden;       // a block is in force
char **g_saved_environ;  // the run-time's array while a block is in force
// Stands in for a block that has no array yet, so that environ still points at a terminated list.
char *g_no_entries[] = {nullptr};

// Decides ownership: texts are freed one by one only in a heap block, and blocks of other areas
// are left to their area.
inline bool heap(const evutl_block_t *block) { return block->area == STG_AREA_HEAP; }

// The index of the first entry named by the first `len` bytes of `name`, or -1.
int evutl_find(const evutl_block_t *block, const char *name, size_t len) {
  for (int i = 0; i + 1 < block->count; ++i) {
    const char *e = block->entries[i];
    // The '=' test rejects longer names: "PATH" matches "PATH=x" but not "PATHEXT=x", whose byte 4
    // is 'E'.
    if (std::strncmp(e, name, len) == 0 && e[len] == '=') return i;
  }
  return -1;
}

// Puts `text` (already the block's own copy) in place of entry i, or behind the last entry
// when i is -1.
int store(evutl_block_t *block, int i, char *text) {
  if (i >= 0) {
    if (heap(block)) stg_free(block->entries[i]);
    block->entries[i] = text;
    return kEvutlOk;
  }
  void *elems;
  if (block->entries == nullptr) {
    elems = ks::grow_array_new(kFirstCapacity, sizeof(char *), block->area);
  } else {
    elems = ks::grow_array_reserve(block->entries, static_cast<size_t>(block->count) + 1);
  }
  // The old array pointer is overwritten only after this check, so a failed growth leaves the
  // block as it was. The text is given up here because the callers hand it over for good.
  if (elems == nullptr) {
    if (heap(block)) stg_free(text);
    return kEvutlFailed;
  }
  block->entries = static_cast<char **>(elems);
  // A new array has count 0 but needs a terminator, so 0 is taken as 1: the text goes to slot 0,
  // the null to slot 1, and count becomes 2. With count 3, the text replaces the null in slot 2
  // and count becomes 4.
  const int used = block->count == 0 ? 1 : block->count;  // slots in use with the terminator
  block->entries[used - 1] = text;
  block->entries[used] = nullptr;
  block->count = used + 1;
  return kEvutlOk;
}

}  // namespace

int evutl_alloc(stg_area_t area, evutl_block_t **block) {
  auto b = static_cast<evutl_block_t *>(stg_alloc(area, sizeof(evutl_block_t)));
  *block = b;
  if (b == nullptr) return kEvutlFailed;
  b->entries = nullptr;
  b->count = 0;
  b->area = area;
  return kEvutlOk;
}

int evutl_copy_environ(stg_area_t area, char **environment, evutl_block_t **block) {
  if (evutl_alloc(area, block) != kEvutlOk) return kEvutlFailed;
  evutl_block_t *b = *block;
  size_t n = 0;
  while (environment != nullptr && environment[n] != nullptr) ++n;
  auto entries = static_cast<char **>(ks::grow_array_new(n + 1, sizeof(char *), area));
  if (entries == nullptr) {
    evutl_free(b);
    *block = nullptr;
    return kEvutlFailed;
  }
  b->entries = entries;
  // From here on the block is valid after each step, so evutl_free can release a half-made copy:
  // count covers just the texts copied so far and the null.
  b->count = 1;
  entries[0] = nullptr;
  for (size_t i = 0; i < n; ++i) {
    char *copy = stg_area_strdup(area, environment[i]);
    if (copy == nullptr) {
      evutl_free(b);
      *block = nullptr;
      return kEvutlFailed;
    }
    entries[i] = copy;
    entries[i + 1] = nullptr;
    ++b->count;
  }
  return kEvutlOk;
}

int evutl_copy_default_environ(stg_area_t area, evutl_block_t **block) {
  return evutl_copy_environ(area, environ, block);
}

const char *evutl_getenv(evutl_block_t *block, const char *name) {
  const size_t len = std::strlen(name);
  const int i = evutl_find(block, name, len);
  return i >= 0 ? block->entries[i] + len + 1 : nullptr;
}

int evutl_setenv(evutl_block_t *block, const char *text) {
  const char *eq = text != nullptr ? std::strchr(text, '=') : nullptr;
  if (eq == nullptr) return kEvutlFailed;
  const int i = evutl_find(block, text, static_cast<size_t>(eq - text));
  // An unchanged text is left alone, which keeps pointers from evutl_getenv valid and spares a
  // copy.
  if (i >= 0 && std::strcmp(block->entries[i], text) == 0) return kEvutlOk;
  char *copy = stg_area_strdup(block->area, text);
  if (copy == nullptr) return kEvutlFailed;
  return store(block, i, copy);
}

int evutl_setenv2(evutl_block_t *block, const char *name, const char *value) {
  if (name == nullptr || value == nullptr) return kEvutlFailed;
  const size_t len = std::strlen(name);
  const int i = evutl_find(block, name, len);
  if (i >= 0 && std::strcmp(block->entries[i] + len + 1, value) == 0) return kEvutlOk;
  char *text = strutl_concat_area(block->area, 3, name, "=", value);
  if (text == nullptr) return kEvutlFailed;
  return store(block, i, text);
}

int evutl_unsetenv(evutl_block_t *block, const char *name) {
  const int i = evutl_find(block, name, std::strlen(name));
  if (i < 0) return kEvutlOk;
  // A heap block owns its texts: the removed one is freed, as a replaced one is.
  if (heap(block)) stg_free(block->entries[i]);
  // Moves the terminator down too: with count 4 and i 1, two pointers move, the last text and the
  // null.
  std::memmove(block->entries + i, block->entries + i + 1,
               static_cast<size_t>(block->count - 1 - i) * sizeof(char *));
  --block->count;
  return kEvutlOk;
}

void evutl_free(evutl_block_t *block) {
  if (block == nullptr || !heap(block)) return;
  if (block->entries != nullptr) {
    for (int i = 0; i + 1 < block->count; ++i) stg_free(block->entries[i]);
    ks::grow_array_free(block->entries);
  }
  stg_free(block);
}

void evutl_override_default_environ(evutl_block_t *block) {
  // Overrides do not nest: a second one would save the block's array as the original and lose the
  // real one.
  if (g_overridden) return;
  g_overridden = true;
  g_saved_environ = environ;
  // The block's array itself is put in force, not a copy.
  environ = block->entries != nullptr ? block->entries : g_no_entries;
}

void evutl_restore_default_environ(void) {
  if (!g_overridden) return;
  environ = g_saved_environ;
  g_saved_environ = nullptr;
  g_overridden = false;
}

void evutl_unsetenv_default_environ(const char *name) {
  if (environ == nullptr || name == nullptr) return;
  const size_t len = std::strlen(name);
  pfm_inhibit();
  for (char **e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, name, len) == 0 && (*e)[len] == '=') {
      // Shifts the pointers in place, terminator included; the removed text is not freed, as its
      // owner is unknown here.
      for (; *e != nullptr; ++e) e[0] = e[1];
      break;
    }
  }
  pfm_enable();
}
