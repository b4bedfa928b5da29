// libFuzzer target of the shared memory areas' backing file and of the persistent tables in
// it: any bytes, opened as the debug mode's read-only area, must be refused or walked without
// an access outside the mapping, and every sub-area opened as a table must scan and answer
// lookups without leaving its sub-area.
//
// The input is the head of the backing file, zero-filled up to the area's size.  An input of
// even length gets the header's fixed fields (magic, version, maximum, total size, trailer)
// written over it, so that most inputs reach the directory and the tables; odd lengths are
// taken as they are.  The area record is given up after each input, so that the next one sets
// it up again from its own file.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nt/ntphash.h"
#include "nt/ntshmem.h"

namespace {

constexpr size_t kTotalSize = SHMEM_DEFAULT_AREA_SIZE + SHMEM_HEADER_SIZE;

std::string g_root;
shmem_area_t *g_record = nullptr;  // the global record, which the debug mode always uses

void remove_root() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

void put32(std::vector<uint8_t> &file, size_t off, uint32_t v) { memcpy(&file[off], &v, 4); }

void fix_header(std::vector<uint8_t> &file) {
  memcpy(&file[0], "QLsh", 4);
  put32(file, 4, SHMEM_VERSION);
  put32(file, 16, SHMEM_MAX_SUBAREAS);
  put32(file, 600, uint32_t(kTotalSize));
  memcpy(&file[608], "mem2", 4);
}

void write_file(const std::string &path, const std::vector<uint8_t> &file) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
}

// The backing file's path.  The debug mode is switched on for the whole run, and a first
// valid file gives the record's address, so that a record whose set-up failed can be given up
// as well.
const std::string &backing_file() {
  static const std::string file = [] {
    char tmpl[] = "/tmp/ql_shmem_fuzz.XXXXXX";
    const char *made = mkdtemp(tmpl);
    if (made == nullptr) abort();
    g_root = made;
    atexit(remove_root);
    setenv("QUILLON_HOST_ROOT", made, 1);
    std::string path = g_root + "/QLshmemV3";
    setenv("ORVEX_DEBUG_SHMEM_FILE", path.c_str(), 1);
    std::vector<uint8_t> empty(kTotalSize);
    fix_header(empty);
    put32(empty, 604, SHMEM_HEADER_SIZE);
    write_file(path, empty);
    if (!shmem_create_area(nullptr, 1, &g_record) || !g_record) abort();
    shmem_free_area(g_record);
    return path;
  }();
  return file;
}

// The table's shape as its header gives it, when the sub-area holds one.
struct Shape {
  int32_t max_entries;
  int32_t key_size;
  int32_t data_size;
};

bool shape_of(const void *address, uint32_t size, Shape *out) {
  if (size < 92) return false;
  const auto *h = static_cast<const uint8_t *>(address);
  if (memcmp(h, "Phas", 4) != 0) return false;
  memcpy(&out->max_entries, h + 4, 4);
  memcpy(&out->key_size, h + 16, 4);
  memcpy(&out->data_size, h + 20, 4);
  return true;
}

// Opens the sub-area as a table, scans it, and looks up the keys it yields and a few of the
// file's words.  Keys of 4 bytes or more compare as integers, shorter ones as texts that the
// target terminates within the key's size.
void exercise(const nt_guid_t &guid, const Shape &shape, const std::vector<uint8_t> &file) {
  bool int_keys = shape.key_size >= 4;
  phash_t *t = nullptr;
  if (!phash_create(&guid, shape.max_entries, shape.key_size, shape.data_size,
                    int_keys ? phash_int_hash_fn : phash_str_hash_fn,
                    int_keys ? phash_int_keycmp_fn : phash_str_keycmp_fn, "fuzz", 0, &t))
    return;
  if (!t->readonly) abort();  // the debug mode's area is read-only
  static uint8_t key[1 << 16], value[1 << 16];
  void *cursor = nullptr;
  for (int steps = 0; steps < 4096; ++steps) {
    if (!phash_next(t, &cursor, key, sizeof key - 1, value, sizeof value)) break;
    key[shape.key_size < int32_t(sizeof key) ? shape.key_size : sizeof key - 1] = 0;
    int32_t len = sizeof value;
    phash_lookup(t, key, value, &len);
  }
  phash_term_scan(&cursor);
  for (size_t i = 0; i < 8; ++i) {
    memset(key, 0, 8);
    memcpy(key, &file[SHMEM_HEADER_SIZE + 4 * i], 4);
    if (!int_keys) key[shape.key_size > 0 ? shape.key_size - 1 : 0] = 0;
    int32_t len = int32_t(i) * 3 - 4;  // negative, short and whole buffers
    phash_lookup(t, key, value, &len);
    if (phash_enter(t, key, value, 0) || phash_delete(t, key) || phash_lock(t)) abort();
  }
  phash_close(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = backing_file();
  std::vector<uint8_t> file(data, data + (size < kTotalSize ? size : kTotalSize));
  if (file.size() < kTotalSize) file.resize(kTotalSize);
  if (size % 2 == 0) fix_header(file);
  write_file(path, file);

  shmem_area_t *area = nullptr;
  if (shmem_create_area(nullptr, 1, &area) && area) {
    int32_t cursor = 0;
    void *address = nullptr;
    uint32_t sub_size = 0;
    for (size_t index = 0; shmem_walk_subarea_info(area, &cursor, &address, &sub_size); ++index) {
      if (index >= SHMEM_MAX_SUBAREAS) abort();  // the walk stays inside the directory
      Shape shape;
      if (!shape_of(address, sub_size, &shape)) continue;
      nt_guid_t guid;  // the directory entry's GUID names the sub-area for phash_create
      memcpy(&guid, &file[24 + 24 * index], sizeof guid);
      exercise(guid, shape, file);
    }
    phash_display_stats();
  }
  shmem_free_area(g_record);
  return 0;
}
