// Message catalogues: the reader of the "*nazgul*" format, the search for a catalogue by name
// and language, and the two-slot cache through which the message layer finds its texts.
#include "msgcat_priv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "host/host_uilang.h"
#include "imsg_priv.h"
#include "ks/date.h"
#include "ks/strutl.h"
#include "nt/ntregy.h"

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
constexpr const char kMagic[8] = {'*', 'n', 'a', 'z', 'g', 'u', 'l', '*'};
constexpr size_t kHeaderSize = 32;
constexpr size_t kSetSize = 48;
constexpr size_t kMsgSize = 24;
constexpr int32_t kMajorVersion = 1;
constexpr size_t kPathSize = 1024;
constexpr const char *kTemplate = "\\bin\\resdll\\%N_%L.cat";
// Registry parameter of the directory above the catalogues' resource directory.
constexpr int kParamOrvexMsgHome = 7;

int32_t get32(const unsigned char *p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}

int64_t get64(const unsigned char *p) {
  return int64_t(uint64_t(uint32_t(get32(p))) | uint64_t(uint32_t(get32(p + 4))) << 32);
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
  try {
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
      if (get32(rec + 16) != 0) continue;
      uint32_t text = uint32_t(get32(rec + 8));
      if (text >= uint32_t(set.text_len) ||
          !memchr(texts.get() + text, '\0', size_t(set.text_len) - text))
        return 0;
      msgs.push_back({get32(rec), texts.get() + text});
    }
    set.msgs = std::move(msgs);
    set.texts = std::move(texts);
  } catch (const std::bad_alloc &) {
    return -1;
  }
  set.loaded = true;
  return 1;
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

class file_source : public ks::msgcat_source {
 public:
  file_source(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~file_source() override { close(); }
  int64_t size() const override { return size_; }
  bool read_at(int64_t offset, void *buf, size_t n) override {
    if (fd_ < 0 || offset < 0) return false;
    if (lseek(fd_, off_t(offset), SEEK_SET) != off_t(offset)) return false;
    size_t got = 0;
    while (got < n) {
      ssize_t r = read(fd_, static_cast<char *>(buf) + got, n - got);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }
  void close() override {
    if (fd_ >= 0) ks::imsg_file_close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  int64_t size_;
};

msgcat_catd_t read_file(const char *path, int load_mode) {
  int fd = ks::imsg_file_open_read(path);
  if (fd < 0) return nullptr;
  int64_t size = 0;
  if (ks::imsg_file_size(fd, &size) != 0) {
    ks::imsg_file_close(fd);
    return nullptr;
  }
  std::unique_ptr<ks::msgcat_source> source;
  try {
    source = std::make_unique<file_source>(fd, size);
  } catch (const std::bad_alloc &) {
    ks::imsg_file_close(fd);
    say_no_memory();
    return MSGCAT_INVALID;
  }
  return ks::msgcat_read(std::move(source), path, load_mode);
}

bool exists(const char *path) { return ks::imsg_file_exists(path); }

// Joins search-list parts with ";" where neither side already has one.
void join(std::string &list, const std::string &part) {
  if (!list.empty() && list.back() != ';' && !(part.size() > 0 && part[0] == ';')) list += ';';
  list += part;
}

std::string product_part(int param) {
  char dir[kPathSize];
  if (ntregy_get_param(param, sizeof dir, dir, nullptr) != 0) return {};
  dir[sizeof dir - 1] = '\0';
  if (!dir[0]) return {};
  return std::string(dir) + kTemplate;
}

// Expands "%N" and "%L" of one search element; false when the path would not fit its buffer.
bool expand(const char *element, size_t len, const char *name, const char *lang,
            std::string &path) {
  path.clear();
  for (size_t i = 0; i < len;) {
    if (element[i] == '%' && i + 1 < len && (element[i + 1] == 'N' || element[i + 1] == 'L')) {
      path += element[i + 1] == 'N' ? name : lang;
      i += 2;
    } else {
      int n = MB_CUR_MAX > 1 ? strutl_mblen(element + i, std::min<size_t>(5, len - i)) : 1;
      if (n <= 0) n = 1;
      path.append(element + i, size_t(n));
      i += size_t(n);
    }
    if (path.size() >= kPathSize) return false;
  }
  return true;
}

// --- The cache of the message layer ---

struct Slot {
  msgcat_catd_t handle = MSGCAT_INVALID;
  bool has_name = false;
  std::string name;
  date_timeval_t used = {0, 0};
};

struct Cache {
  Slot slots[2];
  int recent = -1;
  int round_robin = 0;
};

Cache &cache() {
  static Cache *c = new Cache;
  return *c;
}

bool used_before(const date_timeval_t &a, const date_timeval_t &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

int slot_for(Cache &c, const char *name) {
  if (c.recent >= 0 && c.slots[c.recent].has_name && c.slots[c.recent].name == name)
    return c.recent;
  for (int i = 0; i < 2; ++i) {
    if (c.slots[i].has_name && c.slots[i].name == name) return c.recent = i;
  }
  int chosen = -1;
  for (int i = 0; i < 2; ++i) {
    if (!c.slots[i].has_name) chosen = i;
    else if (chosen < 0 && c.slots[i].handle == MSGCAT_INVALID) chosen = i;
  }
  if (chosen >= 0) {
    if (c.slots[c.round_robin].handle == MSGCAT_INVALID) chosen = c.round_robin;
    c.round_robin = (c.round_robin + 1) % 2;
  } else {
    chosen = used_before(c.slots[1].used, c.slots[0].used) ? 1 : 0;
  }
  Slot &s = c.slots[chosen];
  ks::msgcat_close(s.handle);
  s.handle = MSGCAT_INVALID;
  // A failed open is remembered with the name, so the file is not searched again.
  s.has_name = true;
  s.name = name;
  s.handle = ks::msgcat_open(name, ks::MSGCAT_LOAD_LAZY);
  return c.recent = chosen;
}

}  // namespace

namespace ks {

msgcat_catd_t msgcat_read(std::unique_ptr<msgcat_source> source, const char *path,
                          int load_mode) {
  std::unique_ptr<msgcat_cat> cat;
  try {
    cat = std::make_unique<msgcat_cat>();
  } catch (const std::bad_alloc &) {
    say_no_memory();
    return MSGCAT_INVALID;
  }
  cat->load_mode = load_mode;
  cat->size = source->size();
  cat->source = std::move(source);
  unsigned char header[kHeaderSize];
  if (!cat->source->read_at(0, header, sizeof header) || memcmp(header, kMagic, 8) != 0) {
    say_corrupt();
    return nullptr;
  }
  int32_t major = get32(header + 8);
  if (major != kMajorVersion) {
    fprintf(stderr, "%s: %s is version %d, we need %d.\n", kSystem, path, int(major),
            int(kMajorVersion));
    return nullptr;
  }
  int32_t nsets = get32(header + 20);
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
  try {
    cat->sets.reserve(size_t(nsets));
  } catch (const std::bad_alloc &) {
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
    if (get32(rec + 40) != 0) continue;
    msgcat_set set;
    set.number = get32(rec);
    set.msgs_offset = get64(rec + 16);
    set.text_offset = get64(rec + 24);
    set.text_len = get32(rec + 32);
    set.nmsgs = get32(rec + 36);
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

msgcat_catd_t msgcat_open(const char *name, int load_mode) {
  if (!name || !*name) return MSGCAT_INVALID;
  if (strpbrk(name, "/\\")) return exists(name) ? read_file(name, load_mode) : nullptr;
  char lang[8];
  if (!host_uilang_abbrev(host_uilang_id(), lang, sizeof lang)) strcpy(lang, "ENU");
  std::string list;
  if (const char *nlspath = getenv("NLSPATH")) list = nlspath;
  std::string part = product_part(kParamOrvexMsgHome);
  if (!part.empty()) join(list, part);
  part = product_part(NTREGY_PARAM_PRODUCT_HOME);
  if (!part.empty()) join(list, part);
  join(list, ";");
  std::string path;
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (expand(list.data() + start, end - start, name, lang, path) && !path.empty() &&
        exists(path.c_str()))
      return read_file(path.c_str(), load_mode);
    start = end + 1;
  }
  return nullptr;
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

const char *imsg_msg_text(const imsg_msg_table_t *table, int index) {
  const char *dflt = table->texts[index];
  if (!table->library) return dflt;
  Cache &c = cache();
  Slot &s = c.slots[slot_for(c, table->library)];
  if (s.handle == MSGCAT_INVALID) return dflt;
  date_get_timeval(&s.used);
  return msgcat_gets(s.handle, int16_t(table->set), int16_t(table->ids[index]), dflt);
}

}  // namespace ks
