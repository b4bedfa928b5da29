// The table checksum, unique names and temporary files and directories.
#include "ks/fileutl_tmp.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "ks/date.h"
#include "ks/fileutl.h"
#include "ks/fileutl_text.h"
#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/strutl.h"
#include "ks_msgs.h"
#include "strutl_priv.h"
#include "nt/unixemu.h"

namespace {

using ks::KS_MSG_BAD_SUFFIX_CONTROL;

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  t[0] = 0x7FFFFFFF;
  return t;
}

constexpr std::array<uint32_t, 256> kTable = make_table();
static_assert(kTable[1] == 0x77073096u && kTable[255] == 0x2D02EF8Du);

// Eight bytes at a time.  While no index is 0, a step is h = (h << 8) ^ kTable[i] with every
// entry but the first linear in its index, so the state after eight steps, and the eight
// indices met on the way (packed, the first in the low byte), are the exclusive-or of one
// entry per input byte: a byte of x (the state with the first four bytes in it) or one of the
// last four bytes.  The lookups are independent, unlike the byte loop's, whose every index
// waits for the lookup before, and those of the last four bytes do not wait for the state at
// all.  An index of 0 met at step k puts kTable[counter] into the state where the linear step
// put nothing; what that adds to the indices and the state of the steps after it is linear
// too, and depends only on k and the counter (ZeroTables), so a step that meets one is
// mended by exclusive-or rather than made again byte by byte.
struct SliceTables {
  // [0 to 3: byte 0 (the lowest) to 3 of x; 4 to 7: the fifth to eighth byte][its value]
  uint64_t index[8][256];
  uint32_t state[8][256];
};

// Eight linear steps from state x, the first four bytes 0 (they are in x) and then `tail`.
constexpr void linear_steps(uint32_t x, const uint8_t (&tail)[4], uint64_t *index,
                            uint32_t *state) {
  *index = 0;
  for (int k = 0; k < 8; ++k) {
    const uint32_t i = (x >> 24) ^ (k < 4 ? 0u : tail[k - 4]);
    *index |= uint64_t(i) << (8 * k);
    x = (x << 8) ^ (i == 0 ? 0u : kTable[i]);
  }
  *state = x;
}

constexpr SliceTables make_slices() {
  SliceTables t{};
  for (uint32_t v = 0; v < 256; ++v)
    for (int b = 0; b < 4; ++b) {
      const uint8_t none[4] = {0, 0, 0, 0};
      linear_steps(v << (8 * b), none, &t.index[b][v], &t.state[b][v]);
      uint8_t tail[4] = {0, 0, 0, 0};
      tail[b] = uint8_t(v);
      linear_steps(0, tail, &t.index[4 + b][v], &t.state[4 + b][v]);
    }
  return t;
}

constexpr SliceTables kSlices = make_slices();

// An entry of kTable as a linear step takes it: index 0 adds nothing.
constexpr uint32_t linear_entry(uint32_t i) { return i == 0 ? 0u : kTable[i]; }

// What an index of 0 at step k of eight changes, the counter's entry taken in its place.
struct ZeroTables {
  // [counter]: the indices of eight steps of zero bytes from state kTable[counter], packed as
  // SliceTables' are; shifted up past step k, the change to the indices of the steps after k.
  uint64_t index[256];
  // [k][counter]: the change to the state after the eighth step.
  uint32_t state[8][256];
};

constexpr ZeroTables make_zero_tables() {
  ZeroTables t{};
  for (uint32_t c = 0; c < 256; ++c) {
    uint32_t d = kTable[c];
    for (int k = 0; k < 8; ++k) {
      const uint32_t i = d >> 24;
      t.index[c] |= uint64_t(i) << (8 * k);
      d = (d << 8) ^ linear_entry(i);
    }
    for (int k = 0; k < 8; ++k) {
      d = kTable[c];
      for (int j = k + 1; j < 8; ++j) d = (d << 8) ^ linear_entry(d >> 24);
      t.state[k][c] = d;
    }
  }
  return t;
}

constexpr ZeroTables kZeros = make_zero_tables();

// The byte loop over the n bytes at p.
inline void crc_bytes(const uint8_t *p, size_t n, uint32_t &h, uint32_t &c) {
  for (size_t k = 0; k < n; ++k) {
    uint32_t i = (h >> 24) ^ p[k];
    if (i == 0) {
      i = c;
      c = (c + 1) & 0xFF;
    }
    h = (h << 8) ^ kTable[i];
  }
}

constexpr size_t kFileutlTmpBlock = 8192;
constexpr int kRetries = 5;
constexpr size_t kFileutlTmpNameMax = 1023;
constexpr int kNumbers = 100000;
constexpr int kUniqueNames = 999;

bool fileutl_tmp_is_sep(char c) { return c == '\\' || c == '/'; }

// Temporary-name counters: -1 until first used.
int g_file_counter = -1;
int g_dir_counter = -1;
std::string *g_default_tmpdir = nullptr;

bool writable(const std::string &dir) { return unix_nt_access(dir.c_str(), 2) == 0; }

std::string strip_seps(std::string dir) {
  std::string copy = dir + std::string(1, '\0');
  fileutl_strip_pname_sep(copy.data());
  return std::string(copy.c_str());
}

const std::string &default_tmpdir() {
  if (g_default_tmpdir != nullptr) return *g_default_tmpdir;
  std::string chosen = ".";
  bool found = false;
  for (const char *name : {"TMP", "TMPDIR"}) {
    const char *value = getenv(name);
    if (value != nullptr && strlen(value) + 15 < kFileutlTmpNameMax && writable(value)) {
      chosen = value;
      found = true;
      break;
    }
  }
  if (!found)
    for (const char *root : {"\\", "c:\\"})
      if (writable(root)) {
        chosen = root;
        break;
      }
  g_default_tmpdir = new std::string(strip_seps(chosen));
  return *g_default_tmpdir;
}

// The longest leading part of text, whole characters only, of at most `room` bytes.
std::string cut(const char *text, size_t room) {
  size_t at = 0;
  while (text[at] != '\0') {
    const size_t step = ks::char_step(text + at);
    if (at + step > room) break;
    at += step;
  }
  return std::string(text, at);
}

// The first `count` characters of text.
std::string first_chars(const char *text, size_t count) {
  size_t at = 0;
  for (size_t chars = 0; text[at] != '\0' && chars < count; ++chars) at += ks::char_step(text + at);
  return std::string(text, at);
}

std::string five_digits(int n) {
  char digits[8];
  snprintf(digits, sizeof digits, "%5.5d", n);
  return digits;
}

void seed(int *counter) {
  if (*counter != -1) return;
  srand(unsigned(getpid()));
  *counter = rand() % kNumbers;
}

}  // namespace

// --- Checksums ---

void fileutl_crc_buffer_step(const void *buffer, size_t length, uint32_t *counter,
                             uint32_t *crc) {
  const auto *p = static_cast<const uint8_t *>(buffer);
  uint32_t h = *crc, c = *counter;
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  for (; length >= 8; p += 8, length -= 8) {
    const auto &ix = kSlices.index;
    const auto &st = kSlices.state;
    const uint64_t tail_index = (ix[4][p[4]] ^ ix[5][p[5]]) ^ (ix[6][p[6]] ^ ix[7][p[7]]);
    const uint32_t tail_state = (st[4][p[4]] ^ st[5][p[5]]) ^ (st[6][p[6]] ^ st[7][p[7]]);
    const uint32_t x = h ^ (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 |
                            uint32_t(p[2]) << 8 | uint32_t(p[3]));
    const uint8_t x0 = uint8_t(x), x1 = uint8_t(x >> 8), x2 = uint8_t(x >> 16),
                  x3 = uint8_t(x >> 24);
    uint64_t index = tail_index ^ (ix[0][x0] ^ ix[1][x1]) ^ (ix[2][x2] ^ ix[3][x3]);
    h = tail_state ^ (st[0][x0] ^ st[1][x1]) ^ (st[2][x2] ^ st[3][x3]);
    // The lowest bit set is that of the first index that is 0 (above it, a borrow may set
    // more).
    uint64_t zeros = (index - kOnes) & ~index & kHighs;
    while (__builtin_expect(zeros != 0, 0)) {
      const int at = __builtin_ctzll(zeros) & ~7;  // 8 k
      h ^= kZeros.state[at >> 3][c];
      index ^= (kZeros.index[c] << 8) << at;
      c = (c + 1) & 0xFF;
      // Only the steps after k are looked at again: its own index and those before stay.
      const uint64_t later = index | ((uint64_t(0x100) << at) - 1);
      zeros = (later - kOnes) & ~later & kHighs;
    }
  }
  crc_bytes(p, length, h, c);
  *crc = h;
  *counter = c;
}

void fileutl_crc_buffer(const void *buffer, size_t length, uint32_t *crc) {
  uint32_t counter = 0;
  *crc = 0;
  fileutl_crc_buffer_step(buffer, length, &counter, crc);
}

int fileutl_crc_fd(int fd, uint32_t *crc, uint64_t *size, int *error) {
  uint32_t h = 0, counter = 0;
  uint64_t total = 0;
  char block[kFileutlTmpBlock];
  for (;;) {
    ssize_t got;
    int tries = 0;
    while ((got = read(fd, block, sizeof block)) < 0 && errno == EINTR && ++tries <= kRetries) {
    }
    if (got < 0) {
      *error = errno;
      return FILEUTL_CRC_FAILED;
    }
    if (got == 0) break;
    fileutl_crc_buffer_step(block, size_t(got), &counter, &h);
    total += uint64_t(got);
  }
  *crc = h;
  if (size != nullptr) *size = total;
  return 0;
}

int fileutl_crc(const char *path, uint32_t *crc, int *error) {
  int fd;
  int tries = 0;
  while ((fd = unix_nt_open(path, O_RDONLY)) < 0 && errno == EINTR && ++tries <= kRetries) {
  }
  if (fd < 0) {
    *error = errno;
    return FILEUTL_CRC_FAILED;
  }
  int result = fileutl_crc_fd(fd, crc, nullptr, error);
  unix_nt_close(fd);
  return result;
}

// --- Unique names ---

int fileutl_make_unique_pn(const char *base, const char *suffix, int control, size_t size,
                           char *out) {
  const std::string stem = std::string(base) + (suffix != nullptr ? suffix : "");
  auto give = [&](const std::string &name) {
    if (name.size() > kFileutlTmpNameMax || name.size() >= size) {
      errno = ENAMETOOLONG;
      return 1;
    }
    memcpy(out, name.c_str(), name.size() + 1);
    return 0;
  };
  if (control == 0) return give(stem + "." + date_fmt_token_date_time_pname(time(nullptr)));
  if (control != 1) {
    imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), KS_MSG_BAD_SUFFIX_CONTROL, control);
    return 1;
  }
  for (int n = 0; n < kUniqueNames; ++n) {
    std::string name = n == 0 ? stem : stem + "." + std::to_string(n);
    if (name.size() > kFileutlTmpNameMax) {
      errno = ENAMETOOLONG;
      return 1;
    }
    if (!fileutl_exists(name.c_str())) return give(name);
  }
  return 1;
}

int fileutl_rename_unique_ext(const char *path, const char *suffix, int separator, size_t size,
                              char *out) {
  const std::string stem = std::string(path) + (suffix != nullptr ? suffix : "");
  const char sep = separator != 0 ? char(separator) : '.';
  // The candidates are bounded as the unique names are: a directory whose every name answers
  // EACCES would otherwise be tried for ever.
  for (int n = 0; n < kUniqueNames; ++n) {
    std::string name = n == 0 ? stem : stem + sep + std::to_string(n);
    if (name.size() > kFileutlTmpNameMax || name.size() >= size) {
      errno = ENAMETOOLONG;  // checked before the rename, so the file keeps its name
      return 1;
    }
    if (unix_nt_access(name.c_str(), 0) == 0 || errno == EACCES) continue;
    if (fileutl_rename(path, name.c_str()) != 0) return 1;
    memcpy(out, name.c_str(), name.size() + 1);
    errno = 0;
    return 0;
  }
  errno = EACCES;
  return 1;
}

int fileutl_rename_unique(const char *path, const char *suffix, size_t size, char *out) {
  return fileutl_rename_unique_ext(path, suffix, '.', size, out);
}

// --- Temporary files and directories ---

int fileutl_get_tmpdir(const char *dir, char *out, size_t size, size_t *length) {
  std::string chosen;
  if (dir != nullptr && *dir != '\0' && strlen(dir) + 15 < size && writable(dir)) {
    chosen = strip_seps(dir);
  } else {
    chosen = default_tmpdir();
    if (chosen.size() + 15 >= size) {
      errno = ENAMETOOLONG;
      return 2;
    }
  }
  memcpy(out, chosen.c_str(), chosen.size() + 1);
  if (length != nullptr) *length = chosen.size();
  return 0;
}

FILE *fileutl_tmpfile_ext_opt(const char *dir, const char *prefix, const char *extension,
                              char *name_out, size_t size, int binary, int mode) {
  if (dir != nullptr && *dir == '\0') dir = nullptr;
  char where[kFileutlTmpNameMax + 1];
  if (fileutl_get_tmpdir(dir, where, sizeof where, nullptr) != 0) return nullptr;
  seed(&g_file_counter);
  std::string head = where;
  if (head.empty() || !fileutl_tmp_is_sep(head.back())) head += '\\';
  const std::string tail = extension != nullptr ? std::string(".") + extension : std::string();
  const size_t usable =
      name_out != nullptr && size <= kFileutlTmpNameMax + 1 ? size : kFileutlTmpNameMax + 1;
  const size_t fixed = head.size() + 5 + tail.size();
  if (fixed + 1 > usable) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  const std::string pre = cut(prefix != nullptr ? prefix : "tmp", usable - 1 - fixed);
  const int start = g_file_counter;
  int flags = O_RDWR | O_CREAT | O_EXCL;
  for (;;) {
    g_file_counter = (g_file_counter + 1) % kNumbers;
    const std::string name = head + pre + five_digits(g_file_counter) + tail;
    int fd;
    while ((fd = unix_nt_open(name.c_str(), flags, mode == -1 ? 0666 : mode)) < 0 &&
           errno == EINTR) {
    }
    if (fd >= 0) {
      FILE *stream = fdopen(fd, binary ? "w+b" : "w+");
      if (stream == nullptr) {
        int saved = errno;
        unix_nt_close(fd);
        unix_nt_unlink(name.c_str());
        errno = saved;
        return nullptr;
      }
      if (name_out != nullptr)
        memcpy(name_out, name.c_str(), name.size() + 1);
      else
        unix_nt_unlink(name.c_str());  // nobody can name it: gone once the stream is closed
      return stream;
    }
    if (errno == EACCES && !fileutl_exists(name.c_str())) return nullptr;
    if (errno != EEXIST && errno != EACCES) return nullptr;
    if (g_file_counter == start) return nullptr;
  }
}

FILE *fileutl_tmpfile_ext(const char *dir, const char *prefix, const char *extension,
                          char *name_out, size_t size) {
  return fileutl_tmpfile_ext_opt(dir, prefix, extension, name_out, size, 0, -1);
}

FILE *fileutl_tmpfile_ext_binary(const char *dir, const char *prefix, const char *extension,
                                 char *name_out, size_t size) {
  return fileutl_tmpfile_ext_opt(dir, prefix, extension, name_out, size, 1, -1);
}

int fileutl_tmpdir(const char *dir, const char *prefix, char *name_out, size_t size, int mode) {
  if (name_out == nullptr) {
    errno = EINVAL;
    return 1;
  }
  if (dir != nullptr && *dir == '\0') dir = nullptr;
  char where[kFileutlTmpNameMax + 1];
  if (fileutl_get_tmpdir(dir, where, sizeof where, nullptr) != 0) return 1;
  seed(&g_dir_counter);
  std::string head = where;
  if (head.empty() || head.back() != '\\') head += '\\';
  const size_t usable = std::min(size, kFileutlTmpNameMax + 1);
  if (usable < strlen(where) + 6 || head.size() + 5 + 1 > usable) {
    errno = ENAMETOOLONG;
    return 1;
  }
  // What the prefix may take: the name's terminator and a separator that is added count too.
  const size_t room = std::min(usable - strlen(where) - 6, usable - 1 - head.size() - 5);
  const std::string three = cut(first_chars(prefix != nullptr ? prefix : "tmp", 3).c_str(), room);
  const int start = g_dir_counter;
  for (;;) {
    g_dir_counter = (g_dir_counter + 1) % kNumbers;
    const std::string name = head + three + five_digits(g_dir_counter);
    int r;
    while ((r = unix_nt_mkdir(name.c_str())) != 0 && errno == EINTR) {
    }
    if (r == 0) {
      // The platform's directories take no mode at creation; a mode without write access for
      // the owner makes the directory read-only.
      if (mode != -1 && (mode & 0200) == 0) unix_nt_chmod(name.c_str(), 0);
      memcpy(name_out, name.c_str(), name.size() + 1);
      return 0;
    }
    if (errno != EEXIST || g_dir_counter == start) return 1;
  }
}
