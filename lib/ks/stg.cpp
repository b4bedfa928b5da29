// Memory: heap wrappers with the traced (guarded) block layout, storage areas and their
// registry.
#include "ks/stg.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

#include "imsg_priv.h"
#include "ks/imsg.h"
#include "msg_table.h"
#include "no_throw.h"

namespace {

// --- Message table ---

// clang-format off
#define STG_MSGS(X) \
  X(kMsgAreaCorrupted, 2, "Storage area 0x%08lX: corrupted at 0x%08lX.\n") \
  X(kMsgNoMemory, 3, "No more memory available.\n") \
  X(kMsgEndOverwritten, 4, "Heap block 0x%08lX: end overwritten at 0x%08lX.\n") \
  X(kMsgHeapAllocated, 5, "(stg) Heap block 0x%08lX: allocated (size %u).\n") \
  X(kMsgHeapFreeing, 6, "(stg) Heap block 0x%08lX: freeing block.\n") \
  X(kMsgAreaAllocated, 7, "(stg) Area 0x%08lX: allocated 0x%08lX (size %u).\n") \
  X(kMsgChunkCreated, 8, "(stg) Area 0x%08lX: created chunk 0x%08lX (size %u).\n") \
  X(kMsgChunkFreeing, 9, "(stg) Area 0x%08lX: freeing chunk 0x%08lX.\n") \
  X(kMsgAreaClearing, 10, "(stg) Area 0x%08lX: clearing area.\n") \
  X(kMsgAreaCreated, 11, "(stg) Area 0x%08lX: created area.\n") \
  X(kMsgAreaDeleting, 12, "(stg) Area 0x%08lX: deleting area.\n") \
  X(kMsgAreaDump, 13, \
    "(stg) area 0x%08lX: allocd=%lu used=%lu #chks=%d 1st=%lu base=%lu des=%lu gf=%.2f\n") \
  X(kMsgChunkDump, 14, \
    "(stg)   chunk 0x%08lX: size=%lu avail=%lu data=0x%08lX prev=0x%08lX\n") \
  X(kMsgHeapReallocated, 15, \
    "(stg) Heap block 0x%08lX: reallocated as 0x%08lX: (size %u).\n")
// clang-format on

KS_MSG_TABLE(kStgTable, STG_MSGS, "ks_lib", "ks/stg", 6);
enum { STG_MSGS(KS_MSG_NAME) };

const char kStgSubsys[] = "ks/stg";

bool traced(int level) { return imsg_should_trace(kStgSubsys, level) != 0; }

unsigned long addr(const void *p) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// The heap is exhausted, so the report takes no memory: it goes through the message layer's
// allocation-free path (prefix and text on the stack, the catalogue's text only from a
// catalogue open already).
void no_memory() {
  ks::imsg_print_static(IMSG_KIND_ERROR, &kStgTable, kMsgNoMemory);
  errno = ENOMEM;
}

constexpr size_t round8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// --- Traced heap blocks ---
//
// Layout: an 8-byte header whose first 32 bits hold the requested length, the caller's bytes,
// then 0xAA guard bytes up to 8 bytes past the next multiple of 8.  An untraced block is a
// plain run-time block with no header, so the two layouts must never be confused.  Every
// traced block is therefore recorded here, with its length, when it is made: stg_realloc and
// stg_free treat a block by the layout it was made with, whatever the trace says by then, and
// switching "ks/stg" tracing at run time cannot corrupt the heap.  While no traced block
// exists the lookup costs one atomic load.

constexpr size_t kHeader = 8;
constexpr unsigned char kGuardByte = 0xAA;
// The little-endian double 3735928559.0 (0xDEADBEEF as a double), written over a freed block.
constexpr unsigned char kFreedPattern[8] = {0x00, 0x00, 0xE0, 0xDD, 0xB7, 0xD5, 0xEB, 0x41};

struct Guarded {
  std::mutex lock;
  std::unordered_map<const void *, size_t> blocks;  // caller's pointer -> requested length
};
// The number of traced blocks; constant-initialised, so the untraced test needs no call.
std::atomic<size_t> guarded_count{0};

Guarded &guarded() {
  static Guarded *g = new Guarded;  // never destroyed: blocks may be freed during exit
  return *g;
}

size_t guarded_total(size_t n) { return round8(n) + 2 * kHeader; }

bool guarded_lookup(const void *p, size_t *len) {
  Guarded &g = guarded();
  std::lock_guard<std::mutex> hold(g.lock);
  auto it = g.blocks.find(p);
  if (it == g.blocks.end()) return false;
  *len = it->second;
  return true;
}

// Length of a traced block, or false for an untraced one.
inline bool guarded_length(const void *p, size_t *len) {
  if (guarded_count.load(std::memory_order_acquire) == 0) return false;
  return guarded_lookup(p, len);
}

void write_guard(unsigned char *user, size_t n) {
  uint32_t stored = static_cast<uint32_t>(n);
  memcpy(user - kHeader, &stored, sizeof stored);
  memset(user + n, kGuardByte, round8(n) + kHeader - n);
}

// Reports the first damaged guard byte, once.
void check_guard(const unsigned char *user, size_t n) {
  const size_t end = round8(n) + kHeader;
  for (size_t i = n; i < end; ++i) {
    if (user[i] != kGuardByte) {
      imsg_print(IMSG_KIND_ERROR, &kStgTable, kMsgEndOverwritten, addr(user), addr(user + i));
      return;
    }
  }
}

// False when the record cannot be made: the block is then refused like any block without
// memory.
bool record_guarded(const void *p, size_t n) {
  return ks::no_throw(false, [&] {
    Guarded &g = guarded();
    std::lock_guard<std::mutex> hold(g.lock);
    g.blocks.emplace(p, n);
    guarded_count.fetch_add(1, std::memory_order_release);
    return true;
  });
}

void forget_guarded(const void *p) {
  Guarded &g = guarded();
  std::lock_guard<std::mutex> hold(g.lock);
  if (g.blocks.erase(p) != 0) guarded_count.fetch_sub(1, std::memory_order_release);
}

// A traced block made at resize: the header moves with the block, so the record is rekeyed
// without allocating.
void move_guarded(const void *from, const void *to, size_t n) {
  Guarded &g = guarded();
  std::lock_guard<std::mutex> hold(g.lock);
  auto node = g.blocks.extract(from);
  node.key() = to;
  node.mapped() = n;
  g.blocks.insert(std::move(node));
}

void *guarded_malloc(size_t n) {
  if (n > SIZE_MAX - 4 * kHeader) return nullptr;
  unsigned char *base = static_cast<unsigned char *>(malloc(guarded_total(n)));
  if (base == nullptr) return nullptr;
  unsigned char *user = base + kHeader;
  memset(base, 0, kHeader);
  memset(user, 0xFF, n);
  write_guard(user, n);
  if (!record_guarded(user, n)) {
    free(base);
    return nullptr;
  }
  return user;
}

void *guarded_realloc(unsigned char *user, size_t old_len, size_t n) {
  check_guard(user, old_len);
  if (n > SIZE_MAX - 4 * kHeader) return nullptr;
  unsigned char *base = static_cast<unsigned char *>(realloc(user - kHeader, guarded_total(n)));
  if (base == nullptr) return nullptr;
  unsigned char *moved = base + kHeader;
  write_guard(moved, n);
  move_guarded(user, moved, n);
  return moved;
}

void guarded_free(unsigned char *user, size_t len) {
  check_guard(user, len);
  forget_guarded(user);
  unsigned char *base = user - kHeader;
  const size_t total = guarded_total(len);
  for (size_t i = 0; i < total; i += sizeof kFreedPattern) {
    memcpy(base + i, kFreedPattern, sizeof kFreedPattern);
  }
  free(base);
}

}  // namespace

// --- Areas: records ---

struct stg_chunk {
  size_t used;          // offset of the first free byte in data
  stg_chunk *next;      // the chunk made before this one
  size_t size;          // bytes in data, a multiple of 8
  unsigned char *data;
};

#if QL_DEBUG_AREAS
// With debug areas every block handed out is a run-time block of its own, so that the
// sanitizer sees overruns and use after stg_free_area.  The chunks are still planned, made
// and filled as usual, so that sizes, dumps and fill checks stay the same.
struct stg_debug_block {
  stg_debug_block *next;
  size_t pad;  // keeps the caller's bytes 16-aligned
};
#endif

struct stg_area_rec {
  stg_chunk *chunks;     // newest first
  size_t initial_size;   // planned size of the first chunk
  size_t next_size;      // planned size of later chunks without growth
  size_t planned_total;  // shown by the dumps
  float growth;          // 0: no growth
  size_t slot;           // registry slot
  int zero_fill;         // fresh memory 0x00 rather than 0xFF
  int fixed_incr;        // next_size came from stg_set_incr
#if QL_DEBUG_AREAS
  stg_debug_block *blocks;
#endif
};

namespace {

constexpr size_t kChunkCap = 0x19000;  // 102400: one chunk holds more only for a larger request
constexpr size_t kRegistryInitialSlots = 512;
constexpr size_t kBitsPerWord = 32;

// The process-wide area registry.  It lives in the plain heap for the life of the process.
struct Registry {
  size_t capacity = 0;
  stg_area_t *table = nullptr;
  uint32_t *bitmap = nullptr;
  size_t words = 0;
};
Registry g_registry;

bool registry_create() {
  if (g_registry.table != nullptr) return true;
  auto *table = static_cast<stg_area_t *>(stg_malloc(kRegistryInitialSlots * sizeof(stg_area_t)));
  const size_t words = kRegistryInitialSlots / kBitsPerWord;
  auto *bitmap = static_cast<uint32_t *>(stg_malloc(words * sizeof(uint32_t)));
  if (table == nullptr || bitmap == nullptr) {
    stg_free(table);
    stg_free(bitmap);
    return false;
  }
  memset(table, 0, kRegistryInitialSlots * sizeof(stg_area_t));
  memset(bitmap, 0, words * sizeof(uint32_t));
  g_registry = {kRegistryInitialSlots, table, bitmap, words};
  return true;
}

// The lowest free slot; the bitmap is a whole number of words, capacity its bit count.
size_t registry_lowest_free() {
  for (size_t w = 0; w < g_registry.words; ++w) {
    const uint32_t bits = g_registry.bitmap[w];
    if (bits != UINT32_MAX) {
      return w * kBitsPerWord + static_cast<size_t>(__builtin_ctz(~bits));
    }
  }
  return g_registry.words * kBitsPerWord;
}

bool registry_grow(size_t slot) {
  size_t capacity = g_registry.capacity * 2;
  if (slot + 1 > capacity) capacity = slot + 1;
  auto *table = static_cast<stg_area_t *>(stg_realloc(g_registry.table, capacity * sizeof(stg_area_t)));
  if (table == nullptr) return false;
  memset(table + g_registry.capacity, 0, (capacity - g_registry.capacity) * sizeof(stg_area_t));
  g_registry.table = table;
  g_registry.capacity = capacity;
  if (capacity > g_registry.words * kBitsPerWord) {
    size_t words = g_registry.words * 2;
    if (words * kBitsPerWord < capacity) words = (capacity + kBitsPerWord - 1) / kBitsPerWord;
    auto *bitmap = static_cast<uint32_t *>(stg_realloc(g_registry.bitmap, words * sizeof(uint32_t)));
    if (bitmap == nullptr) return false;
    memset(bitmap + g_registry.words, 0, (words - g_registry.words) * sizeof(uint32_t));
    g_registry.bitmap = bitmap;
    g_registry.words = words;
  }
  return true;
}

bool registry_add(stg_area_t area) {
  if (!registry_create()) return false;
  const size_t slot = registry_lowest_free();
  // A growth that failed half-way may have left the table larger than the bitmap: the slot
  // must fit both.
  if ((slot >= g_registry.capacity || slot >= g_registry.words * kBitsPerWord) &&
      !registry_grow(slot))
    return false;
  g_registry.table[slot] = area;
  g_registry.bitmap[slot / kBitsPerWord] |= 1u << (slot % kBitsPerWord);
  area->slot = slot;
  return true;
}

void registry_remove(stg_area_t area) {
  const size_t slot = area->slot;
  if (slot >= g_registry.capacity || g_registry.table[slot] != area) return;
  g_registry.table[slot] = STG_AREA_NULL;
  g_registry.bitmap[slot / kBitsPerWord] &= ~(1u << (slot % kBitsPerWord));
}

unsigned char fill_byte(const stg_area_rec *area) { return area->zero_fill ? 0x00 : 0xFF; }

stg_chunk *new_chunk(stg_area_t area, size_t a) {
  size_t planned;
  if (area->chunks == nullptr) {
    planned = area->initial_size;
  } else if (area->growth <= 0.0f || (area->fixed_incr && area->chunks->next == nullptr)) {
    planned = area->next_size;
  } else {
    planned = static_cast<size_t>(static_cast<double>(area->chunks->size) * area->growth);
  }
  if (planned >= kChunkCap) planned = kChunkCap;
  size_t size = static_cast<double>(a) > 0.7 * static_cast<double>(planned) ? planned + a : planned;
  if (size < planned) {  // wrapped: a request near SIZE_MAX
    no_memory();
    return nullptr;
  }
  size = round8(size);

  auto *chunk = static_cast<stg_chunk *>(stg_malloc(sizeof(stg_chunk)));
  if (chunk == nullptr) return nullptr;
  auto *data = static_cast<unsigned char *>(stg_malloc(size));
  if (data == nullptr) {
    stg_free(chunk);
    return nullptr;
  }
  if (!(area->fixed_incr && area->chunks == nullptr)) area->planned_total += planned;
  memset(data, fill_byte(area), size);
  chunk->used = 0;
  chunk->size = size;
  chunk->data = data;
  if (traced(4))
    imsg_print(IMSG_KIND_TRACE, &kStgTable, kMsgChunkCreated, addr(area), addr(chunk),
               static_cast<unsigned>(size));
  chunk->next = area->chunks;
  area->chunks = chunk;
  return chunk;
}

stg_chunk *choose_chunk(stg_area_t area, size_t a) {
  stg_chunk *newest = area->chunks;
  if (newest == nullptr) return nullptr;
  if (newest->used + a <= newest->size) return newest;
  stg_chunk *fit = nullptr;
  for (stg_chunk *c = newest->next; c != nullptr; c = c->next) {
    if (c->used + a <= c->size) fit = c;
  }
  return fit;
}

// Bytes about to be handed out must still hold the fill byte; damage means a block of this
// area was overrun.  Reported, and the allocation goes on.
void check_fill(stg_area_t area, const stg_chunk *chunk, size_t a) {
  const size_t end = traced(2) ? chunk->size : chunk->used + a;
  const unsigned char fill = fill_byte(area);
  for (size_t i = chunk->used; i < end; ++i) {
    if (chunk->data[i] != fill) {
      imsg_print(IMSG_KIND_ERROR, &kStgTable, kMsgAreaCorrupted, addr(area), addr(chunk->data + i));
      return;
    }
  }
}

void free_chunk(stg_area_t area, stg_chunk *chunk) {
  if (traced(4)) imsg_print(IMSG_KIND_TRACE, &kStgTable, kMsgChunkFreeing, addr(area), addr(chunk));
  stg_free(chunk->data);
  stg_free(chunk);
}

}  // namespace

// --- Heap ---

void *stg_malloc(size_t n) {
  if (n == 0) n = 1;
  // Level 5 implies level 1: the common untraced path asks the trace filter once.
  const bool guarded = traced(1);
  void *p = guarded ? guarded_malloc(n) : malloc(n);
  if (p == nullptr) {
    no_memory();
    return nullptr;
  }
  if (guarded && traced(5))
    imsg_print(IMSG_KIND_TRACE, &kStgTable, kMsgHeapAllocated, addr(p), static_cast<unsigned>(n));
  return p;
}

void *stg_realloc(void *p, size_t n) {
  if (n == 0) n = 1;
  size_t old_len = 0;
  void *q;
  if (p != nullptr && guarded_length(p, &old_len)) {
    q = guarded_realloc(static_cast<unsigned char *>(p), old_len, n);
  } else if (p == nullptr && traced(1)) {
    q = guarded_malloc(n);
  } else {
    q = realloc(p, n);
  }
  if (q == nullptr) {
    no_memory();
    return nullptr;
  }
  if (traced(5))
    imsg_print(IMSG_KIND_TRACE, &kStgTable, kMsgHeapReallocated, addr(p), addr(q),
               static_cast<unsigned>(n));
  return q;
}

void stg_free(void *p) {
  if (traced(5)) imsg_print(IMSG_KIND_TRACE, &kStgTable, kMsgHeapFreeing, addr(p));
  if (p == nullptr) return;
  size_t len = 0;
  if (guarded_length(p, &len)) {
    guarded_free(static_cast<unsigned char *>(p), len);
  } else {
    free(p);
  }
}

char *stg_strdup(const char *s) {
  const size_t n = strlen(s) + 1;
  char *copy = static_cast<char *>(stg_malloc(n));
  if (copy != nullptr) memcpy(copy, s, n);
  return copy;
}

// --- Areas ---

stg_area_t stg_create_area(size_t size) {
  auto *area = static_cast<stg_area_rec *>(stg_malloc(sizeof(stg_area_rec)));
  if (area == nullptr) return STG_AREA_NULL;
  memset(area, 0, sizeof *area);
  area->initial_size = size;
  area->next_size = size;
  if (!registry_add(area)) {
    stg_free(area);
    return STG_AREA_NULL;
  }
  if (traced(4)) imsg_print(IMSG_KIND_TRACE, &kStgTable, kMsgAreaCreated, addr(area));
  return area;
}

stg_area_t stg_set_incr(stg_area_t area, size_t incr) {
  area->fixed_incr = 1;
  area->next_size = incr;
  return area;
}

void stg_set_growth(stg_area_t area, double factor) {
  if (factor > 1.0) area->growth = static_cast<float>(factor);
}

stg_area_t stg_set_zero(stg_area_t area) {
  area->zero_fill = 1;
  return area;
}

void *stg_alloc(stg_area_t area, size_t n) {
  if (area == STG_AREA_HEAP) return stg_malloc(n);
  if (n > SIZE_MAX - 8) {
    no_memory();
    return nullptr;
  }
  const size_t a = round8(n);
  stg_chunk *chunk = choose_chunk(area, a);
  if (chunk == nullptr) chunk = new_chunk(area, a);
  if (chunk == nullptr) return nullptr;
  const bool checked = traced(1);
  if (checked) check_fill(area, chunk, a);
  void *p = chunk->data + chunk->used;
#if QL_DEBUG_AREAS
  auto *block = static_cast<stg_debug_block *>(malloc(sizeof(stg_debug_block) + n));
  if (block == nullptr) {
    no_memory();
    return nullptr;
  }
  block->next = area->blocks;
  area->blocks = block;
  p = block + 1;
  memset(p, fill_byte(area), n);
#endif
  chunk->used += a;
  if (checked && traced(5))
    imsg_print(IMSG_KIND_TRACE, &kStgTable, kMsgAreaAllocated, addr(area), addr(p),
               static_cast<unsigned>(a));
  return p;
}

char *stg_area_strdup(stg_area_t area, const char *s) {
  if (s == nullptr) return nullptr;
  const size_t n = strlen(s) + 1;
  char *copy = static_cast<char *>(stg_alloc(area, n));
  if (copy != nullptr) memcpy(copy, s, n);
  return copy;
}

void stg_free_area(stg_area_t area, int keep) {
  if (traced(4)) imsg_print(IMSG_KIND_TRACE, &kStgTable, kMsgAreaClearing, addr(area));
#if QL_DEBUG_AREAS
  while (area->blocks != nullptr) {
    stg_debug_block *next = area->blocks->next;
    free(area->blocks);
    area->blocks = next;
  }
#endif
  stg_chunk *chunk = area->chunks;
  while (chunk != nullptr) {
    stg_chunk *older = chunk->next;
    if (keep && older == nullptr) {
      chunk->used = 0;
      memset(chunk->data, fill_byte(area), chunk->size);
      area->chunks = chunk;
      area->planned_total = area->fixed_incr ? 0 : area->initial_size;
      return;
    }
    free_chunk(area, chunk);
    chunk = older;
  }
  area->chunks = nullptr;
  area->planned_total = 0;
}

void stg_delete_area(stg_area_t *area_p) {
  stg_area_t area = *area_p;
  if (traced(4)) imsg_print(IMSG_KIND_TRACE, &kStgTable, kMsgAreaDeleting, addr(area));
  registry_remove(area);
  stg_free_area(area, 0);
  stg_free(area);
  *area_p = STG_AREA_NULL;
}

void stg_dump_area(stg_area_t area) {
  unsigned long total = 0;
  unsigned long used = 0;
  int count = 0;
  for (const stg_chunk *c = area->chunks; c != nullptr; c = c->next) {
    total += c->size;
    used += c->used;
    ++count;
  }
  imsg_print(IMSG_KIND_OK, &kStgTable, kMsgAreaDump, addr(area), total, used, count,
             static_cast<unsigned long>(area->initial_size),
             static_cast<unsigned long>(area->next_size),
             static_cast<unsigned long>(area->planned_total), static_cast<double>(area->growth));
  for (const stg_chunk *c = area->chunks; c != nullptr; c = c->next) {
    imsg_print(IMSG_KIND_OK, &kStgTable, kMsgChunkDump, addr(c),
               static_cast<unsigned long>(c->size), static_cast<unsigned long>(c->used),
               addr(c->data), addr(c->next));
  }
}

void stg_dump(void) {
  for (size_t slot = 0; slot < g_registry.capacity; ++slot) {
    if (g_registry.table[slot] != STG_AREA_NULL) stg_dump_area(g_registry.table[slot]);
  }
}

const imsg_msg_table_t *_stg_ks_msg_table_adr(void) { return &kStgTable; }
