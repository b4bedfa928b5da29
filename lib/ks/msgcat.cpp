// Message catalogues: the search for a catalogue file by name and language, and the two-slot
// cache through which the message layer finds its texts.
#include "msgcat_priv.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "host/host_uilang.h"
#include "imsg_priv.h"
#include "ks/msgcat.h"
#include "ks/strutl.h"
#include "nt/ntregy.h"
#include "no_throw.h"
#include "nt/unixemu.h"

namespace {

using ks::msgcat_catd_t;

constexpr size_t kMsgcatPathSize = 1024;
constexpr const char *kTemplate = "\\bin\\resdll\\%N_%L.cat";
// Registry parameter of the directory above the catalogues' resource directory.
constexpr int kParamOrvexMsgHome = NTREGY_PARAM_ORVEX_MSG_HOME;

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
    if (fd_ >= 0) unix_nt_close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  int64_t size_;
};

msgcat_catd_t read_file(const char *path, int load_mode) {
  // Child processes do not inherit the descriptor of a catalogue kept open.
  int fd = unix_nt_open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (unix_nt_fstati64(fd, &st) != 0) {
    unix_nt_close(fd);
    return nullptr;
  }
  std::unique_ptr<ks::msgcat_source> source(
      new (std::nothrow) file_source(fd, int64_t(st.st_size)));
  if (!source) {
    unix_nt_close(fd);
    ks::msgcat_say_no_memory();
    return MSGCAT_INVALID;
  }
  return ks::msgcat_read(std::move(source), path, load_mode);
}

bool exists(const char *path) {
  struct stat st;
  return unix_nt_stati64(path, &st) == 0;
}

// Joins search-list parts with ";" where neither side already has one.
void msgcat_join(std::string &list, const std::string &part) {
  if (!list.empty() && list.back() != ';' && !(part.size() > 0 && part[0] == ';')) list += ';';
  list += part;
}

std::string product_part(int param) {
  char dir[kMsgcatPathSize];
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
    if (path.size() >= kMsgcatPathSize) return false;
  }
  return true;
}

// Opens a catalogue by name: a path, or the first file found through the search list.
msgcat_catd_t open_by_name(const char *name, int load_mode) {
  if (!name || !*name) return MSGCAT_INVALID;
  if (strpbrk(name, "/\\")) return exists(name) ? read_file(name, load_mode) : nullptr;
  char lang[8];
  if (!host_uilang_abbrev(host_uilang_id(), lang, sizeof lang)) strcpy(lang, "ENU");
  std::string list;
  if (const char *nlspath = getenv("NLSPATH")) list = nlspath;
  std::string part = product_part(kParamOrvexMsgHome);
  if (!part.empty()) msgcat_join(list, part);
  part = product_part(NTREGY_PARAM_PRODUCT_HOME);
  if (!part.empty()) msgcat_join(list, part);
  msgcat_join(list, ";");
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

// --- The cache of the message layer ---

struct Slot {
  msgcat_catd_t handle = MSGCAT_INVALID;
  bool has_name = false;
  std::string name;
  uint64_t used = 0;  // the cache's count of uses at this slot's last
};

struct Cache {
  Slot slots[2];
  int recent = -1;
  int round_robin = 0;
  // Uses are ordered by a count, not by the clock: a text is taken at every print, and the
  // order alone chooses the slot to give up.
  uint64_t uses = 0;
};

Cache &cache() { return ks::process_state<Cache>(); }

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
    chosen = c.slots[1].used < c.slots[0].used ? 1 : 0;
  }
  Slot &s = c.slots[chosen];
  ks::msgcat_close(s.handle);
  s.handle = MSGCAT_INVALID;
  // A failed open is remembered with the name, so the file is not searched again.  The slot
  // takes the name only once its copy is made.
  s.has_name = false;
  s.name = name;
  s.has_name = true;
  s.handle = ks::msgcat_open(name, ks::MSGCAT_LOAD_LAZY);
  return c.recent = chosen;
}

// The text of message `index` of a table from the catalogue of slot s, or the built-in text.
const char *text_of(Slot &s, const imsg_msg_table_t *table, int index) {
  const char *dflt = table->texts[index];
  if (s.handle == MSGCAT_INVALID) return dflt;
  s.used = ++cache().uses;
  return ks::msgcat_gets(s.handle, int16_t(table->set), int16_t(table->ids[index]), dflt);
}

}  // namespace

namespace ks {

msgcat_catd_t msgcat_open(const char *name, int load_mode) {
  // Without the memory to search, the catalogue counts as not there for lack of memory.
  return no_throw(MSGCAT_INVALID, [&] { return open_by_name(name, load_mode); });
}

const char *imsg_msg_text(const imsg_msg_table_t *table, int index) {
  const char *dflt = table->texts[index];
  if (!table->library) return dflt;
  return no_throw(dflt, [&] {
    Cache &c = cache();
    return text_of(c.slots[slot_for(c, table->library)], table, index);
  });
}

const char *imsg_msg_text_if_open(const imsg_msg_table_t *table, int index) {
  const char *dflt = table->texts[index];
  if (!table->library) return dflt;
  for (Slot &s : cache().slots)
    if (s.has_name && s.name == table->library) return text_of(s, table, index);
  return dflt;
}

}  // namespace ks

void imsg_forget_catalogues(void) {
  Cache &c = cache();
  for (Slot &s : c.slots) {
    ks::msgcat_close(s.handle);
    s.handle = MSGCAT_INVALID;
    s.has_name = false;
    s.used = 0;
  }
  c.recent = -1;
  c.round_robin = 0;
}
