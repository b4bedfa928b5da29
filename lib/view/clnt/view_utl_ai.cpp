// The view access-information file: the record vector, its reader (versions 1 and 2) and its
// writer (version 2, through a temporary file renamed over the old one).
#include "view/clnt/view_utl_ai.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"
#include "view_cmsg.h"
#include "view_msgs.h"

namespace {

constexpr size_t kViewUtlAiPathSize = 1024;
constexpr size_t kLineSize = 1024;  // lines are read with a buffer of this size
constexpr uint32_t kFirstRoom = 16;
constexpr unsigned kReadOnlyMask = 0177444;  // type, set-id and read bits

// The inhibit bracket for the length of a scope.
struct ViewUtlAiInhibit {
  ViewUtlAiInhibit() { pfm_inhibit(); }
  ~ViewUtlAiInhibit() { pfm_enable(); }
  ViewUtlAiInhibit(const ViewUtlAiInhibit &) = delete;
  ViewUtlAiInhibit &operator=(const ViewUtlAiInhibit &) = delete;
};

struct File {
  FILE *f = nullptr;
  ~File() {
    if (f != nullptr) std::fclose(f);
  }
  FILE *release() {
    FILE *r = f;
    f = nullptr;
    return r;
  }
};

const char *host_or_none(const char *host) {
  return host == nullptr || host[0] == '\0' ? VIEW_ACCESS_INFO_NO_HOST : host;
}

// Where each key's record sits in the vector while a file is read: open addressing over record
// indices, so that every line finds its key's record in constant time (a scan of the vector
// per line made reading a file of n keys cost n^2 / 2 key comparisons).
class KeyIndex {
 public:
  explicit KeyIndex(const view_raw_access_info_vec_t *vec) : vec_(vec) {}
  ~KeyIndex() { std::free(slots_); }
  KeyIndex(const KeyIndex &) = delete;
  KeyIndex &operator=(const KeyIndex &) = delete;

  // The record of `key`, or nullptr.
  view_raw_access_info_t *find(int32_t key) const {
    if (slots_ == nullptr) return nullptr;
    for (uint32_t i = home(key);; i = (i + 1) & mask_) {
      if (slots_[i] == 0) return nullptr;
      view_raw_access_info_t *r = &vec_->records[slots_[i] - 1];
      if (r->key == key) return r;
    }
  }
  // Room for one more key, so that add cannot fail; false when memory runs out.
  bool reserve_one() {
    if (slots_ != nullptr && (uint64_t(used_) + 1) * 2 <= uint64_t(mask_) + 1) return true;
    const int bits = slots_ == nullptr ? kFirstBits : bits_ + 1;
    if (bits > 31) return false;
    const uint32_t capacity = uint32_t(1) << bits;
    auto *grown = static_cast<uint32_t *>(std::calloc(capacity, sizeof(uint32_t)));
    if (grown == nullptr) return false;
    std::free(slots_);
    slots_ = grown;
    bits_ = bits;
    mask_ = capacity - 1;
    for (uint32_t n = 0; n < used_; ++n) place(n);
    return true;
  }
  // Enters the vector's last record, whose key is not in the index yet; after reserve_one.
  void add_last() {
    place(vec_->count - 1);
    ++used_;
  }

 private:
  static constexpr int kFirstBits = 5;  // 32 slots: the vector's first 16 records
  // Fibonacci hashing: the product's top bits, so that neighbouring keys spread out.
  uint32_t home(int32_t key) const { return uint32_t(key) * 0x9E3779B1u >> (32 - bits_); }
  void place(uint32_t n) {
    uint32_t i = home(vec_->records[n].key);
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = n + 1;
  }

  const view_raw_access_info_vec_t *vec_;
  uint32_t *slots_ = nullptr;  // record index + 1; 0 for a free slot
  int bits_ = 0;
  uint32_t mask_ = 0;
  uint32_t used_ = 0;
};

// Sets the fields of `r`, or of a record appended when `r` is null; the vector is unchanged on
// TBS_ST_ENOMEM.
tbs_status_t update(view_raw_access_info_vec_t *vector, view_raw_access_info_t *r, int32_t kind,
                    int32_t key, uint32_t flags, const credutl_sid_t &user,
                    const credutl_sid_t &group, int64_t time, const char *host) {
  const char *text = host_or_none(host);
  char *copy = nullptr;
  if (r == nullptr || r->host == nullptr || std::strcmp(r->host, text) != 0) {
    copy = strdup(text);
    if (copy == nullptr) return TBS_ST_ENOMEM;
  }
  if (r == nullptr) {
    if (vector->count == vector->room || vector->records == nullptr) {
      uint32_t room = vector->room == 0 || vector->records == nullptr ? kFirstRoom
                                                                      : 2 * vector->room;
      if (room < vector->count + 1) room = vector->count + 1;
      auto *grown = static_cast<view_raw_access_info_t *>(
          std::realloc(vector->records, size_t(room) * sizeof(view_raw_access_info_t)));
      if (grown == nullptr) {
        std::free(copy);
        return TBS_ST_ENOMEM;
      }
      vector->records = grown;
      vector->room = room;
    }
    r = &vector->records[vector->count++];
    std::memset(r, 0, sizeof *r);
  }
  r->kind = kind;
  r->key = key;
  r->flags = flags;
  r->user = user;
  r->group = group;
  r->time = time;
  if (copy != nullptr) {
    std::free(r->host);
    r->host = copy;
  }
  return 0;
}

// One "-ai" line of `version` into the vector, whose records `index` knows: 0, TBS_ST_ERROR for
// fields that do not convert, or TBS_ST_ENOMEM.
tbs_status_t parse_record(int version, const char *line, view_raw_access_info_vec_t *vec,
                          KeyIndex &index) {
  int kind = 0, key = 0;
  unsigned flags = 0;
  uint64_t time = 0;
  char host[kLineSize];
  credutl_sid_t user{}, group{};
  if (version == 2) {
    char us[kLineSize], gs[kLineSize];
    if (std::sscanf(line, "-ai %d %d 0x%x %1023s %1023s 0x%" SCNx64 " %1023s", &kind, &key,
                    &flags, us, gs, &time, host) != 7)
      return TBS_ST_ERROR;
    if (credutl_str_to_sid(us, &user) != 0 || credutl_str_to_sid(gs, &group) != 0)
      return TBS_ST_ERROR;
  } else {
    unsigned long uid = 0, gid = 0;
    if (std::sscanf(line, "-ai %d %d 0x%x %lu %lu 0x%" SCNx64 " %1023s", &kind, &key, &flags,
                    &uid, &gid, &time, host) != 7)
      return TBS_ST_ERROR;
    credutl_uid_to_sid(&user, credutl_uid_t(uid));
    credutl_gid_to_sid(&group, credutl_gid_t(gid));
  }
  // The same as view_upd_raw_access_info, the key's record found through the index.
  view_raw_access_info_t *r = index.find(key);
  if (r == nullptr && !index.reserve_one()) return TBS_ST_ENOMEM;
  const tbs_status_t st = update(vec, r, kind, key, flags, user, group, int64_t(time), host);
  if (st == 0 && r == nullptr) index.add_last();
  return st;
}

// The lines of an open file into the vector; `path` names it in messages.
tbs_status_t read_lines(FILE *f, const char *path, view_raw_access_info_vec_t *vec,
                        int *needs_rewrite) {
  char line[kLineSize];
  int version = 0;
  KeyIndex index(vec);
  for (int number = 1; std::fgets(line, sizeof line, f) != nullptr; ++number) {
    char word[kLineSize];
    bool valid = std::sscanf(line, "%1023s", word) == 1;
    if (valid && std::strcmp(word, "-ver") == 0) {
      valid = number == 1 && std::sscanf(line, "-ver %d", &version) == 1;
      if (valid && version != 1 && version != VIEW_ACCESS_INFO_VERSION) {
        imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_AI_BAD_VERSION, version, path);
        return TBS_ST_ERROR;
      }
    } else if (valid && version == 0) {
      valid = false;  // records come after the version line
    } else if (valid && std::strcmp(word, "-ai") == 0) {
      const tbs_status_t st = parse_record(version, line, vec, index);
      if (st == TBS_ST_ENOMEM) return st;
      valid = st == 0;
    } else if (valid) {
      imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_AI_BAD_RECORD, word);
      valid = false;
    }
    if (!valid) {
      imsg_print(IMSG_KIND_ERROR, view::table(), view::MSG_AI_INVALID, path);
      return TBS_ST_ERROR;
    }
  }
  if (std::ferror(f)) {
    const int e = errno;
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_READ_FILE, path, imsg_strerror(e));
    return tbs_errno2status(e);
  }
  if (version != VIEW_ACCESS_INFO_VERSION) *needs_rewrite = 1;
  return 0;
}

// The lines of the vector, version 2; false when a write fails.
bool write_lines(FILE *f, const view_raw_access_info_vec_t *vec) {
  if (std::fprintf(f, "-ver %d\n", VIEW_ACCESS_INFO_VERSION) < 0) return false;
  for (uint32_t i = 0; i < vec->count; ++i) {
    const view_raw_access_info_t &r = vec->records[i];
    char us[CREDUTL_SID_STR_SIZE], gs[CREDUTL_SID_STR_SIZE];
    if (std::fprintf(f, "-ai %d %d 0x%x %s %s 0x%" PRIx64 " %s\n", r.kind, r.key, r.flags,
                     credutl_sid_to_str(&r.user, us), credutl_sid_to_str(&r.group, gs),
                     uint64_t(r.time), host_or_none(r.host)) < 0)
      return false;
  }
  return true;
}

bool pathname(char *out, const char *dir, const char *suffix) {
  const int n =
      std::snprintf(out, kViewUtlAiPathSize, "%s\\%s%s", dir, VIEW_ACCESS_INFO_NAME, suffix);
  return n >= 0 && size_t(n) < kViewUtlAiPathSize;
}

tbs_status_t errno_status(int e) { return e != 0 ? tbs_errno2status(e) : TBS_ST_ERROR; }

}  // namespace

extern "C" {

view_raw_access_info_t *view_lookup_raw_access_info(view_raw_access_info_vec_t *vector,
                                                    int32_t key) {
  for (uint32_t i = 0; i < vector->count; ++i)
    if (vector->records[i].key == key) return &vector->records[i];
  return nullptr;
}

tbs_status_t view_upd_raw_access_info(view_raw_access_info_vec_t *vector, int32_t kind,
                                      int32_t key, uint32_t flags, credutl_sid_t user,
                                      credutl_sid_t group, int64_t time, const char *host) {
  return update(vector, view_lookup_raw_access_info(vector, key), kind, key, flags, user, group,
                time, host);
}

void view_free_raw_access_info_vec(view_raw_access_info_vec_t *vector) {
  if (vector->records != nullptr)
    for (uint32_t i = 0; i < vector->count; ++i) std::free(vector->records[i].host);
  std::free(vector->records);
  vector->records = nullptr;
  vector->room = 0;
}

tbs_status_t view_load_raw_access_info_vec(const char *storage_dir,
                                           view_raw_access_info_vec_t *vector_out,
                                           int *needs_rewrite_out) {
  *vector_out = view_raw_access_info_vec_t{};
  char path[kViewUtlAiPathSize];
  if (!pathname(path, storage_dir, "")) return TBS_ST_ENAMETOOLONG;
  ViewUtlAiInhibit bracket;
  File file;
  file.f = unix_nt_fopen(path, "r");
  if (file.f == nullptr) {
    const int e = errno;
    if (e == ENOENT) return 0;
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_OPEN_FILE, path, imsg_strerror(e));
    return errno_status(e);
  }
  int rewrite = 0;
  const tbs_status_t st = read_lines(file.f, path, vector_out, &rewrite);
  if (st != 0) {
    // Never a half-filled vector.
    view_free_raw_access_info_vec(vector_out);
    vector_out->count = 0;
    return st;
  }
  if (rewrite) *needs_rewrite_out = 1;
  return 0;
}

tbs_status_t view_store_raw_access_info_vec(const char *storage_dir,
                                            const view_raw_access_info_vec_t *vector) {
  char path[kViewUtlAiPathSize], tmp[kViewUtlAiPathSize];
  if (!pathname(path, storage_dir, "") || !pathname(tmp, storage_dir, "_tmp"))
    return TBS_ST_ENAMETOOLONG;
  ViewUtlAiInhibit bracket;
  unix_nt_unlink(tmp);
  File file;
  file.f = unix_nt_fopen(tmp, "w");
  if (file.f == nullptr) {
    const int e = errno;
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_OPEN_FILE, tmp, imsg_strerror(e));
    return errno_status(e);
  }
  bool ok = write_lines(file.f, vector);
  struct stat st{};
  if (ok) ok = unix_nt_stati64(tmp, &st) == 0;
  if (ok) ok = unix_nt_chmod(tmp, int(st.st_mode & kReadOnlyMask)) == 0;
  if (ok) ok = !std::ferror(file.f) && sysutl_fsync_fptr(file.f) == 0;
  int e = errno;
  if (std::fclose(file.release()) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_WRITE_FILE, tmp, imsg_strerror(e));
    unix_nt_unlink(tmp);
    return errno_status(e);
  }
  if (fileutl_rename(tmp, path) != 0) {
    e = errno;
    imsg_print(IMSG_KIND_ERROR, view::common(), view::CMSG_RENAME, tmp, path, imsg_strerror(e));
    unix_nt_unlink(tmp);
    return errno_status(e);
  }
  return 0;
}

}  // extern "C"
