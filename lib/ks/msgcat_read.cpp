// The reader of message catalogues in the "*nazgul*" format.  Every offset, length and count
// of a file is checked against the file's size before it is used: a file that points outside
// itself counts as corrupt.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "msgcat_priv.h"
#include "no_throw.h"

namespace ks {

struct msgcat_msg {
  int32_t number;
  const char *text;  // points into the set's text area
};

struct msgcat_set {
  int32_t number = 0;
  int64_t msgs_offset = 0;
  int64_t text_offset = 0;
  int32_t text_len = 0;
  int32_t nmsgs = 0;
  bool loaded = false;
  std::vector<msgcat_msg> msgs;  // the valid records, in file order
  std::unique_ptr<char[]> texts;
};

struct msgcat_cat {
  int load_mode = MSGCAT_LOAD_LAZY;
  std::unique_ptr<msgcat_source> source;
  int64_t size = 0;
  std::vector<msgcat_set> sets;  // the valid records, in file order
  // Set when a set turned out to reach outside the file; every look-up then gives the
  // built-in text, and the corrupt-file message has been written once.
  bool corrupt = false;
};

}  // namespace ks

namespace {

using ks::msgcat_cat;
using ks::msgcat_catd_t;
using ks::msgcat_set;

constexpr const char *kSystem = "Message Catalog System";
constexpr const char kMsgcatReadMagic[8] = {'*', 'n', 'a', 'z', 'g', 'u', 'l', '*'};
constexpr size_t kHeaderSize = 32;
constexpr size_t kSetSize = 48;
constexpr size_t kMsgSize = 24;
constexpr int32_t kMajorVersion = 1;

int32_t msgcat_read_get32(const unsigned char *p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}

int64_t get64(const unsigned char *p) {
  return int64_t(uint64_t(uint32_t(msgcat_read_get32(p))) |
                 uint64_t(uint32_t(msgcat_read_get32(p + 4))) << 32);
}

void say_corrupt() { fprintf(stderr, "%s: corrupt file.\n", kSystem); }
void say_no_memory() { fprintf(stderr, "%s: no more memory.\n", kSystem); }

// A range of the file: offsets and lengths are the file's claims and are checked against its
// size before anything is allocated or read for them.
bool in_file(const msgcat_cat &cat, int64_t offset, int64_t length) {
  return offset >= 0 && length >= 0 && offset <= cat.size && length <= cat.size - offset;
}

// Reads a set's text area and message records.  1 when loaded, 0 when the set reaches outside
// the file or a text has no terminator, -1 when memory ran out.
int load_set(msgcat_cat &cat, msgcat_set &set) {
  if (!in_file(cat, set.text_offset, set.text_len) || set.nmsgs < 0 ||
      !in_file(cat, set.msgs_offset, int64_t(set.nmsgs) * int64_t(kMsgSize)))
    return 0;
  const int r = ks::no_throw(-1, [&] {
    auto texts = std::make_unique<char[]>(size_t(set.text_len) + 1);
    if (set.text_len > 0 && !cat.source->read_at(set.text_offset, texts.get(), size_t(set.text_len)))
      return 0;
    std::vector<ks::msgcat_msg> msgs;
    msgs.reserve(size_t(set.nmsgs));
    // Deleted records do not count: the array runs on until as many valid ones were read.
    int64_t offset = set.msgs_offset;
    while (msgs.size() < size_t(set.nmsgs)) {
      unsigned char rec[kMsgSize];
      if (!cat.source->read_at(offset, rec, sizeof rec)) return 0;
      offset += int64_t(kMsgSize);
      if (msgcat_read_get32(rec + 16) != 0) continue;
      uint32_t text = uint32_t(msgcat_read_get32(rec + 8));
      if (text >= uint32_t(set.text_len) ||
          !memchr(texts.get() + text, '\0', size_t(set.text_len) - text))
        return 0;
      msgs.push_back({msgcat_read_get32(rec), texts.get() + text});
    }
    set.msgs = std::move(msgs);
    set.texts = std::move(texts);
    return 1;
  });
  if (r == 1) set.loaded = true;
  return r;
}

// The record numbered k among records sorted by number, by the narrowing search of the
// catalogue library: a direct hit when the numbers are dense.
template <class T, class Number>
T *find_number(std::vector<T> &records, int k, Number number) {
  const int64_t n = int64_t(records.size());
  if (k <= 0 || n == 0) return nullptr;
  int64_t lo = 0, hi, cur;
  if (k - 1 < n) {
    cur = k - 1;
    hi = k;
  } else {
    hi = n;
    cur = n / 2;
  }
  for (;;) {
    if (cur < lo || cur >= hi) return nullptr;
    const int64_t found = number(records[size_t(cur)]);
    int64_t direction;
    if (found == k) return &records[size_t(cur)];
    if (found < k) {
      lo = cur + 1;
      hi = std::min(hi, cur + (int64_t(k) - found) + 1);
      direction = 1;
    } else {
      hi = cur;
      direction = -1;
    }
    if (lo >= hi) return nullptr;
    cur += hi - lo == 1 ? direction : direction * ((hi - lo) / 2);
  }
}

}  // namespace

namespace ks {

msgcat_catd_t msgcat_read(std::unique_ptr<msgcat_source> source, const char *path,
                          int load_mode) {
  std::unique_ptr<msgcat_cat> cat(new (std::nothrow) msgcat_cat);
  if (!cat) {
    say_no_memory();
    return MSGCAT_INVALID;
  }
  cat->load_mode = load_mode;
  cat->size = source->size();
  cat->source = std::move(source);
  unsigned char header[kHeaderSize];
  if (!cat->source->read_at(0, header, sizeof header) || memcmp(header, kMsgcatReadMagic, 8) != 0) {
    say_corrupt();
    return nullptr;
  }
  int32_t major = msgcat_read_get32(header + 8);
  if (major != kMajorVersion) {
    fprintf(stderr, "%s: %s is version %d, we need %d.\n", kSystem, path, int(major),
            int(kMajorVersion));
    return nullptr;
  }
  int32_t nsets = msgcat_read_get32(header + 20);
  if (nsets <= 0) {
    fprintf(stderr, "%s: %s has %d sets!\n", kSystem, path, int(nsets));
    return nullptr;
  }
  // A file cannot hold more set records than fit in it: a forged count reserves nothing.
  const int64_t max_records = cat->size / int64_t(kSetSize);
  if (nsets > max_records) {
    say_corrupt();
    return nullptr;
  }
  if (!ks::no_throw([&] { cat->sets.reserve(size_t(nsets)); })) {
    say_no_memory();
    return MSGCAT_INVALID;
  }
  int64_t offset = get64(header + 24);
  // Deleted records do not count, so a chain could run in a circle: no chain has more
  // records than the file.
  for (int64_t visited = 0; cat->sets.size() < size_t(nsets); ++visited) {
    unsigned char rec[kSetSize];
    if (visited > max_records || !cat->source->read_at(offset, rec, sizeof rec)) {
      say_corrupt();
      return nullptr;
    }
    offset = get64(rec + 8);
    if (msgcat_read_get32(rec + 40) != 0) continue;
    msgcat_set set;
    set.number = msgcat_read_get32(rec);
    set.msgs_offset = get64(rec + 16);
    set.text_offset = get64(rec + 24);
    set.text_len = msgcat_read_get32(rec + 32);
    set.nmsgs = msgcat_read_get32(rec + 36);
    if (load_mode == MSGCAT_LOAD_ALL) {
      int r = load_set(*cat, set);
      if (r < 0) {
        say_no_memory();
        return MSGCAT_INVALID;
      }
      if (r == 0) {
        say_corrupt();
        return nullptr;
      }
    }
    cat->sets.push_back(std::move(set));
  }
  if (load_mode == MSGCAT_LOAD_ALL) cat->source->close();
  return cat.release();
}

const char *msgcat_gets(msgcat_catd_t cat, int set, int message, const char *dflt) {
  if (!cat || cat == MSGCAT_INVALID || cat->corrupt) return dflt;
  msgcat_set *s = find_number(cat->sets, set, [](const msgcat_set &r) { return r.number; });
  if (!s) return dflt;
  if (!s->loaded) {
    int r = load_set(*cat, *s);
    if (r == 0) {
      cat->corrupt = true;
      say_corrupt();
    }
    if (r <= 0) return dflt;
  }
  msgcat_msg *m = find_number(s->msgs, message, [](const msgcat_msg &r) { return r.number; });
  return m ? m->text : dflt;
}

void msgcat_close(msgcat_catd_t cat) {
  if (!cat || cat == MSGCAT_INVALID) return;
  delete cat;
}

void msgcat_say_no_memory() { say_no_memory(); }

}  // namespace ks
