// Directory tree walks, copy, removal, disk usage and the scan iterator.
//
// Each level of a callback walk takes three path buffers of 1025 bytes from a process-wide
// free list and gives them back when it ends; the list is emptied when the outermost walk
// returns (a copy that replaces a target walks again from inside its callback), so a walk holds
// at most three buffers per level of its deepest branch.
#include "ks/fileutl_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <utime.h>

#include <new>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_sec.h"
#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "ks_msgs.h"
#include "nt/nterrors.h"
#include "nt/ntutil.h"
#include "nt/unixemu.h"

namespace {

using ks::KS_MSG_NAMED_TEXT;

// A joined path takes at most kPathMax + 1 = 1024 bytes with its terminator, so it fits a pool
// buffer.
constexpr size_t kPathBuffer = 1025;
constexpr size_t kPathMax = 1023;
constexpr size_t kFileutlWalkBlock = 65536;
constexpr int kError = -4;

// True for -4 to -1, whose bits above the lowest two are all set. -8 is not an error here: -8 | 3
// is -5, so a copy that only lost metadata does not trip the stop-on-error flag.
bool is_error(int result) { return (result | 3) == -1; }

// The quiet flag drops the message only; the callers still return their error codes.
void fileutl_walk_report(int flags, const char *path, int error) {
  if (flags & FILEUTL_WALK_QUIET) return;
  imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), KS_MSG_NAMED_TEXT, path,
             imsg_strerror(error));
}

// --- The path buffer pool ---

std::vector<char *> *g_pool = nullptr;
int g_walks = 0;  // walks under way, nested ones included

// A buffer from the pool still holds its last path, and only a fresh one starts as an empty
// string, so a caller must write before it reads. Null means that memory ran out.
char *take_buffer() {
  if (g_pool != nullptr && !g_pool->empty()) {
    char *b = g_pool->back();
    g_pool->pop_back();
    return b;
  }
  char *b = static_cast<char *>(stg_malloc(kPathBuffer));
  if (b != nullptr) b[0] = '\0';
  return b;
}

// Null is accepted, so a caller can hand back whatever it got after a partial failure. When the
// list itself cannot grow, the buffer is freed at once instead of being kept.
void give_buffer(char *b) {
  if (b == nullptr) return;
  try {
    if (g_pool == nullptr) g_pool = new std::vector<char *>;
    g_pool->push_back(b);
  } catch (const std::bad_alloc &) {
    stg_free(b);
  }
}

// Frees only the buffers lying in the pool; those a walk still holds are not listed here. The next
// give_buffer makes a new list.
void empty_pool() {
  if (g_pool == nullptr) return;
  for (char *b : *g_pool) stg_free(b);
  delete g_pool;
  g_pool = nullptr;
}

// a + "\" + b into out (kPathBuffer bytes), the separator not doubled, cut at 1023 bytes.
void fileutl_walk_join(char *out, const char *a, const char *b) {
  // The length test keeps a[n - 1] from reading before an empty string. "c:\" and "x" give "c:\x",
  // while "a" and "x" give "a\x".
  const size_t n = strlen(a);
  const bool sep = n > 0 && (a[n - 1] == '\\' || a[n - 1] == '/');
  strutl_concat(out, kPathMax + 1, 3, a, sep ? "" : "\\", b);
}

// The pointers are borrowed: root is walk_tree's local buffer, so a Walk must not outlive that
// call.
struct Walk {
  const char *root;
  fileutl_walk_cb_t *chain;
  const fileutl_walk_ops_t *ops;
  int flags;
};

// Calls the registrations for one entry; true when the walk or level is to end (stop, or an
// error with the stop flag).  *pruned tells whether a result pruned the entry.
bool call_chain(const Walk &w, const char *path, const char *relative, const char *leaf,
                const struct stat &st, int phase, int depth, bool is_dir, int *result,
                bool *pruned) {
  *pruned = false;
  // The registration's mask counts for directories only. Any other entry is offered once, in phase
  // 1, even to a registration that asked for the after phase; removal and disk usage rely on this
  // to see files.
  for (fileutl_walk_cb_t *r = w.chain; r != nullptr; r = r->next) {
    if (is_dir && (r->when & (phase == 1 ? FILEUTL_WALK_BEFORE : FILEUTL_WALK_AFTER)) == 0)
      continue;
    // relative names the directory that holds the entry, counted from the root, and is null
    // directly below it. For a\b\c.txt in a walk of a, the callback gets "b", "c.txt" and depth 2;
    // for the root itself both names are null.
    const int got = r->callback(r->data, path, w.root, relative, leaf, &st, phase, depth);
    *result |= got & ~3;
    // The line above keeps the result without its two lowest bits, which steer the walk and are
    // not passed up: -2 is stored as -4. Results are joined by or, so -8 together with -4 gives
    // -4, and an error is not hidden by a later 0.
    if (is_error(got) && (w.flags & FILEUTL_WALK_STOP_ON_ERROR)) return true;
    if (got & FILEUTL_WALK_STOP) return true;
    if (got & FILEUTL_WALK_PRUNE) {
      *pruned = true;
      // Pruning also keeps the entry from the registrations further down the chain.
      return false;
    }
  }
  return false;
}

// The contents of the directory root[\relative]; *stop tells the levels above to end.
int walk_contents(const Walk &w, const char *relative, int depth, bool *stop) {
  // dir is the directory being read, child_rel a subdirectory's path from the root, and full the
  // whole path of the current entry.
  char *dir = take_buffer(), *child_rel = take_buffer(), *full = take_buffer();
  int result = 0;
  *stop = false;
  // One or two of the three may have been obtained, and give_buffer ignores the null ones. *stop
  // stays false, so the levels above go on with their other entries.
  if (dir == nullptr || child_rel == nullptr || full == nullptr) {
    give_buffer(dir);
    give_buffer(child_rel);
    give_buffer(full);
    fileutl_walk_report(w.flags, w.root, ENOMEM);
    return kError;
  }
  if (relative == nullptr)
    strutl_cpy_buf(dir, w.root, kPathMax + 1);
  else
    fileutl_walk_join(dir, w.root, relative);
  // A directory that cannot be opened counts as an error, but without a stop: its siblings are
  // still visited, and the level above still makes its after call.
  fileutl_dir_t *d = w.ops->opendir(dir);
  if (d == nullptr) {
    fileutl_walk_report(w.flags, dir, errno);
    result = kError;
  } else {
    while (fileutl_dirent_t *e = w.ops->readdir(d, 1)) {
      const char *leaf = e->d_name;
      if (strcmp(leaf, ".") == 0 || strcmp(leaf, "..") == 0) continue;
      fileutl_walk_join(full, dir, leaf);
      struct stat st;
      if (w.ops->stat(full, (w.flags & FILEUTL_WALK_NOFOLLOW) != 0, &st) != 0) {
        fileutl_walk_report(w.flags, full, errno);
        // Plain assignment loses nothing collected so far, since -4 has every bit above the lowest
        // two set and result never holds those two.
        result = kError;  // the walk goes on, whatever the flags
        continue;
      }
      const bool is_dir = S_ISDIR(st.st_mode);
      bool pruned;
      if (call_chain(w, full, relative, leaf, st, 1, depth, is_dir, &result, &pruned)) {
        *stop = true;
        break;
      }
      // A pruned directory gets neither a visit to its contents nor the after call.
      if (!is_dir || pruned) continue;
      if (relative == nullptr)
        strutl_cpy_buf(child_rel, leaf, kPathMax + 1);
      else
        fileutl_walk_join(child_rel, relative, leaf);
      // The level below takes buffers of its own: full, child_rel and the entry stay as they are.
      bool below_stop = false;
      const int below = walk_contents(w, child_rel, depth + 1, &below_stop);
      result |= below;
      // A callback's error with the stop flag comes up as a stop; a failure to read the tree
      // below (-4 from a stat or an open) leaves the walk going.
      if (below_stop) {
        *stop = true;
        // Leaving here skips the after call for this directory, and the levels above do the same,
        // so a stopped removal does not try to remove the parents.
        break;
      }
      // st was read before the contents were visited, so the callback sees the directory as it was
      // then, without changes made below it.
      if (call_chain(w, full, relative, leaf, st, 2, depth, true, &result, &pruned)) {
        *stop = true;
        break;
      }
    }
    // Reached by the breaks too, so a stopped walk also closes its directory and returns its
    // buffers below.
    w.ops->closedir(d);
  }
  give_buffer(dir);
  give_buffer(child_rel);
  give_buffer(full);
  return result;
}

// The entries are matched to the fields of fileutl_walk_ops_t by position and must keep their
// order.
const fileutl_walk_ops_t kDefaultOps = {fileutl_stat, fileutl_opendir, fileutl_readdir,
                                        fileutl_closedir};

int walk_tree(const char *path, fileutl_walk_cb_t *registrations, const fileutl_walk_ops_t *ops,
              int flags);

}  // namespace

int fileutl_walk_tree_any(const char *path, fileutl_walk_cb_t *registrations,
                          const fileutl_walk_ops_t *ops, int flags) {
  return walk_tree(path, registrations, ops, flags);
}

namespace {

int walk_tree(const char *path, fileutl_walk_cb_t *registrations, const fileutl_walk_ops_t *ops,
              int flags) {
  char root[kPathMax + 1];
  strutl_cpy_buf(root, path, sizeof root);
  struct stat st;
  // Either flag applies to the root, but walk_contents looks at FILEUTL_WALK_NOFOLLOW alone. With
  // only the root flag, links below the root are followed.
  const bool nofollow = (flags & (FILEUTL_WALK_NOFOLLOW_ROOT | FILEUTL_WALK_NOFOLLOW)) != 0;
  if (ops->stat(root, nofollow, &st) != 0) {
    fileutl_walk_report(flags, root, errno);
    return kError;
  }
  Walk w{root, registrations, ops, flags};
  const bool is_dir = S_ISDIR(st.st_mode);
  int result = 0;
  bool pruned;
  // A stop or a prune at the root ends the walk before its contents and its after call.
  if (call_chain(w, root, nullptr, nullptr, st, 1, 0, is_dir, &result, &pruned) || pruned)
    return result;
  if (!is_dir) return result;
  // Without the descend flag a directory root still gets its before and after calls, with nothing
  // in between.
  if (flags & FILEUTL_WALK_DESCEND) {
    ++g_walks;
    bool stop = false;
    const int below = walk_contents(w, nullptr, 1, &stop);
    // A removal started from a callback below the root takes the count from 1 to 2 and back to 1,
    // so the pool survives for the copy still under way. Only the return to 0 frees it.
    if (--g_walks == 0) empty_pool();
    result |= below;
    if (stop) return result;
  }
  call_chain(w, root, nullptr, nullptr, st, 2, 0, true, &result, &pruned);
  return result;
}

}  // namespace

int fileutl_walk_tree(const char *path, fileutl_walk_cb_t *registrations, int flags) {
  return fileutl_walk_tree_any(path, registrations, &kDefaultOps, flags);
}

// --- Copy ---

namespace {

struct CopyJob {
  const char *target;
  int flags;
};

std::vector<char> *g_security = nullptr;  // the copy's security buffer, kept between copies

// Printed only at verbosity 1 or more and with tracing on for "ks"; the caller sets errno itself
// afterwards.
void trace_security(const char *format, uint32_t code) {
  if (imsg_get_desired_verbosity() >= 1 && imsg_should_trace("ks", 1))
    imsg_print_shared(IMSG_KIND_TRACE, "ks", format, -1, int(code));
}

// The group and discretionary ACL of source onto target: 0, or -1 with errno.
int copy_security(const char *source, const char *target) {
  if ((nt_osinfo() & NT_OS_ANY_NT) == 0) {
    errno = EACCES;
    return -1;
  }
  const uint32_t info = HOST_GROUP_SECURITY_INFORMATION | HOST_DACL_SECURITY_INFORMATION;
  try {
    const std::u16string from = host_utf16(source), to = host_utf16(target);
    // Starts at 256 bytes and only grows, so later files seldom need a second call to learn the
    // size.
    if (g_security == nullptr) g_security = new std::vector<char>(256);
    uint32_t needed = 0;
    while (!host_get_file_security(from.c_str(), info, g_security->data(),
                                   uint32_t(g_security->size()), &needed)) {
      // A retry is made only when the call asks for more room than there is. A buffer already
      // large enough that is still refused is a final failure, which keeps this loop from
      // repeating at the same size.
      if (host_get_last_error() != NT_ERROR_INSUFFICIENT_BUFFER ||
          needed <= g_security->size()) {
        trace_security("fileutl_cp_sd: GetFileSecurity() failed - %d\n", host_get_last_error());
        errno = EINVAL;
        return -1;
      }
      g_security->resize(needed);
    }
    if (!host_set_file_security(to.c_str(), info, g_security->data(), needed)) {
      trace_security("fileutl_cp_sd: SetFileSecurity() failed - %d\n", host_get_last_error());
      errno = EACCES;
      return -1;
    }
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
  return 0;
}

// Copies the contents of a regular file: 0, or -4 after a message.
int copy_file(const char *source, const char *target, const struct stat &st, int flags) {
  const bool merge = flags & FILEUTL_CP_MERGE, replace = flags & FILEUTL_CP_REPLACE;
  if (merge && replace) {
    fileutl_walk_report(flags, target, EINVAL);
    errno = EINVAL;
    return kError;
  }
  int in = unix_nt_open(source, O_RDONLY);
  if (in < 0) {
    fileutl_walk_report(flags, source, errno);
    return kError;
  }
  int mode = int(st.st_mode & 07777);
  // A source of mode 0444 is created as 0644. copy_one's chmod under FILEUTL_CP_MODE uses the
  // source's own mode and so takes the added bit away again.
  if (flags & FILEUTL_CP_OWNER_WRITE) mode |= 0200;
  // With neither flag the open fails if the target exists, even if it appeared after copy_one
  // looked. A merge empties an existing file and writes into it.
  const int create = O_WRONLY | O_CREAT | (merge || replace ? O_TRUNC : O_EXCL);
  int out = unix_nt_open(target, create, mode);
  if (out < 0) {
    // Saved because closing the input may change errno before it is reported.
    int e = errno;
    unix_nt_close(in);
    fileutl_walk_report(flags, target, e);
    errno = e;
    return kError;
  }
  std::vector<char> block;
  try {
    block.resize(kFileutlWalkBlock);
  } catch (const std::bad_alloc &) {
    unix_nt_close(in);
    unix_nt_close(out);
    fileutl_walk_report(flags, target, ENOMEM);
    errno = ENOMEM;
    return kError;
  }
  const char *failed = nullptr;
  int error = 0;
  for (;;) {
    ssize_t got = read(in, block.data(), block.size());
    if (got < 0) {
      failed = source;
      error = errno;
      break;
    }
    if (got == 0) break;
    size_t done = 0;
    // write may take less than it was given: of 65536 bytes it may accept 40000, and the next turn
    // then offers the remaining 25536.
    while (done < size_t(got)) {
      ssize_t put = write(out, block.data() + done, size_t(got) - done);
      if (put <= 0) {
        // A write of 0 bytes sets no errno, so the disk is reported as full; going on could loop
        // without progress.
        error = put == 0 ? ENOSPC : errno;
        failed = target;
        break;
      }
      done += size_t(put);
    }
    if (failed) break;
  }
  // From here both descriptors are closed whatever happened, and the first failure is the one
  // kept: later ones are recorded only while failed is null.
  if (unix_nt_close(in) != 0 && failed == nullptr) {
    failed = source;
    error = errno;
  }
  // The flush needs the descriptor still open, so it comes before the close, and it is skipped
  // once the copy has failed.
  if (failed == nullptr && !(flags & FILEUTL_CP_NO_FLUSH) && sysutl_fsync(out) != 0) {
    failed = target;
    error = errno;
  }
  // Checked like a write, since an error in storing the data may show up only at the close.
  if (unix_nt_close(out) != 0 && failed == nullptr) {
    failed = target;
    error = errno;
  }
  if (failed != nullptr) {
    fileutl_walk_report(flags, failed, error);
    errno = error;
    return kError;
  }
  return 0;
}

int copy_one(const CopyJob &job, const char *path, const char *relative, const char *leaf,
             const struct stat *st, int depth);

// Out of memory is turned into a result here. An exception passing through walk_contents would
// skip closing the directory, returning the buffers and lowering g_walks.
int copy_entry(void *data, const char *path, const char *, const char *relative,
               const char *leaf, const struct stat *st, int, int depth) {
  const CopyJob &job = *static_cast<CopyJob *>(data);
  try {
    return copy_one(job, path, relative, leaf, st, depth);
  } catch (const std::bad_alloc &) {
    fileutl_walk_report(job.flags, path, ENOMEM);
    errno = ENOMEM;
    return -2;
  }
}

int copy_one(const CopyJob &job, const char *path, const char *relative, const char *leaf,
             const struct stat *st, int depth) {
  const int flags = job.flags;
  // The entry's place below the source is repeated below the target: when a is copied to x, a\b\c
  // goes to x\b\c. At the root both names are null and the target is used as given.
  std::string target = job.target;
  if (relative != nullptr) target += "\\" + std::string(relative);
  if (leaf != nullptr) target += "\\" + std::string(leaf);
  if (target.size() > 1024) {
    errno = ENAMETOOLONG;
    fileutl_walk_report(flags, target.c_str(), ENAMETOOLONG);
    return -2;
  }
  // Each is true only when the other flag is absent; with both set, both are false and copy_file
  // refuses with EINVAL.
  const bool merge = (flags & (FILEUTL_CP_MERGE | FILEUTL_CP_REPLACE)) == FILEUTL_CP_MERGE;
  const bool replace = (flags & (FILEUTL_CP_MERGE | FILEUTL_CP_REPLACE)) == FILEUTL_CP_REPLACE;
  const int rm_flags = flags & ~(FILEUTL_WALK_NOFOLLOW_ROOT | FILEUTL_WALK_NOFOLLOW);
  struct stat existing;
  const bool exists = fileutl_stat(target.c_str(), 0, &existing) == 0;
  const bool is_dir = S_ISDIR(st->st_mode);
  // Only the root is tested for a target in the way. In a replacement the whole old tree goes
  // here, before the new one is begun.
  if (depth == 0 && exists) {
    if ((flags & (FILEUTL_CP_MERGE | FILEUTL_CP_REPLACE)) == 0) {
      fileutl_walk_report(flags, target.c_str(), EEXIST);
      errno = EEXIST;
      return -2;
    }
    if (replace && fileutl_rm(target.c_str(), rm_flags) != 0) return -2;
  }
  if (merge && exists) {
    const bool target_dir = S_ISDIR(existing.st_mode);
    // The existing directory keeps its own mode and security, as the steps below are not reached;
    // the walk goes on and merges the contents.
    if (is_dir && target_dir) return 0;
    // A file in place of a directory, or the reverse, is removed first. A file over a file stays
    // and is emptied by copy_file's open.
    if (is_dir != target_dir && fileutl_rm(target.c_str(), rm_flags) != 0) return -2;
  }
  const int mode = int(st->st_mode & 07777);
  if (S_ISREG(st->st_mode)) {
    if (flags & FILEUTL_WALK_VERBOSE) {
      printf("cp_file( %s, %s, %o )\n", path, target.c_str(), unsigned(mode));
      fflush(stdout);
    }
    if (copy_file(path, target.c_str(), *st, flags) != 0) return kError;
  } else if (is_dir) {
    if (flags & FILEUTL_WALK_VERBOSE) {
      printf("mkdir( %s, %o ) from %s\n", target.c_str(), unsigned(mode), path);
      fflush(stdout);
    }
    // mkdir takes no mode here; the source's mode reaches the directory only through the chmod
    // below.
    if (unix_nt_mkdir(target.c_str()) != 0) {
      fileutl_walk_report(flags, target.c_str(), errno);
      return kError;
    }
  } else {
    return 0;  // nothing else is copied
  }
  // A failure in one of the three steps below does not keep the others from being tried, and the
  // contents already copied stay.
  bool metadata_failed = false;
  if ((flags & FILEUTL_CP_SECURITY) && copy_security(path, target.c_str()) != 0) {
    fileutl_walk_report(flags, target.c_str(), errno);
    metadata_failed = true;
  }
  // A directory is left out: it is handled before its contents, and creating entries in it
  // afterwards would change its modification time again.
  if ((flags & FILEUTL_CP_TIMES) && !is_dir) {
    struct utimbuf times = {st->st_atime, st->st_mtime};
    if (unix_nt_utime(target.c_str(), &times) != 0) {
      fileutl_walk_report(flags, target.c_str(), errno);
      metadata_failed = true;
    }
  }
  if ((flags & FILEUTL_CP_MODE) && unix_nt_chmod(target.c_str(), mode) != 0) {
    fileutl_walk_report(flags, target.c_str(), errno);
    metadata_failed = true;
  }
  // -8 makes the final result non-zero, yet is_error does not count it, so the copy goes on even
  // with the stop-on-error flag.
  return metadata_failed ? -8 : 0;
}

// Directories come here in the after phase, when their contents have been dealt with, as rmdir
// needs an empty directory.
int fileutl_walk_remove_entry(void *data, const char *path, const char *, const char *,
                              const char *, const struct stat *st, int, int) {
  const int flags = *static_cast<int *>(data);
  if (flags & FILEUTL_WALK_VERBOSE) {
    printf("unlink( %s )\n", path);
    fflush(stdout);
  }
  const int r = S_ISDIR(st->st_mode) ? unix_nt_rmdir(path) : unix_nt_unlink(path);
  if (r != 0) {
    fileutl_walk_report(flags, path, errno);
    return kError;
  }
  return 0;
}

// Adds the size of directories as well as files. The sum is a double, exact for whole numbers up
// to 2 to the power 53.
int add_size(void *data, const char *, const char *, const char *, const char *,
             const struct stat *st, int, int) {
  *static_cast<double *>(data) += double(st->st_size);
  return 0;
}

}  // namespace

int fileutl_cp(const char *source, const char *target, int flags) {
  if (strcmp(source, target) == 0) {
    fileutl_walk_report(flags, target, EEXIST);
    errno = EEXIST;
    return kError;
  }
  CopyJob job{target, flags};
  // The before phase makes each directory exist by the time its contents are copied. The same
  // flags word steers both the walk and the callback.
  fileutl_walk_cb_t reg{nullptr, FILEUTL_WALK_BEFORE, copy_entry, &job};
  return fileutl_walk_tree(source, &reg, flags);
}

int fileutl_rm(const char *path, int flags) {
  int data = flags;
  // The after phase is what lets a tree be removed from its leaves upwards.
  fileutl_walk_cb_t reg{nullptr, FILEUTL_WALK_AFTER, fileutl_walk_remove_entry, &data};
  return fileutl_walk_tree(path, &reg, flags);
}

int fileutl_du(const char *path, int flags, double *total) {
  *total = 0.0;
  // One phase only, so that a directory is not counted twice.
  fileutl_walk_cb_t reg{nullptr, FILEUTL_WALK_AFTER, add_size, total};
  return fileutl_walk_tree(path, &reg, flags);
}

// --- The scan iterator ---

struct fileutl_scan_cursor {
  std::string root;
  bool done = false;
  int flags = 0;
  // A null dir marks a directory found but not yet opened. At most one frame on the stack is open,
  // the one being listed, so a wide tree does not use up directory handles.
  struct Frame {
    std::string path;
    fileutl_dir_t *dir = nullptr;
  };
  std::vector<Frame> stack;
};

int fileutl_scan_tree_begin(const char *path, int flags, fileutl_scan_cursor_t **cursor,
                            int *error) {
  struct stat st;
  if (fileutl_stat(path, 0, &st) != 0) {
    *error = errno;
    return kError;
  }
  // Opened only as a test, so that an unreadable root is reported at the start; the first call of
  // fileutl_scan_tree_next opens it again.
  fileutl_dir_t *d = fileutl_opendir(path);
  if (d == nullptr) {
    *error = errno;
    return kError;
  }
  fileutl_closedir(d);
  try {
    auto *c = new fileutl_scan_cursor;
    c->root = path;
    c->flags = flags;
    c->stack.reserve(8);
    c->stack.push_back({c->root, nullptr});
    *cursor = c;
  } catch (const std::bad_alloc &) {
    *error = ENOMEM;
    return kError;
  }
  return 0;
}

// Accepts a cursor that is already null and leaves null behind, so calling it after the scan has
// ended by itself does no harm.
int fileutl_scan_tree_end(fileutl_scan_cursor_t **cursor) {
  if (*cursor == nullptr) return 0;
  for (auto &f : (*cursor)->stack)
    if (f.dir != nullptr) fileutl_closedir(f.dir);
  delete *cursor;
  *cursor = nullptr;
  return 0;
}

// Returns 0 both for an entry and at the end; the caller tells them apart by *cursor, which is
// null once the scan is over or has failed. path must have room for 1024 bytes. The root itself is
// not returned.
int fileutl_scan_tree_next(fileutl_scan_cursor_t **cursor, char *path, struct stat *st,
                           int *error) {
  fileutl_scan_cursor_t *c = *cursor;
  if (c == nullptr) return 0;
  try {
    while (!c->done) {
      if (c->stack.empty()) {
        c->done = true;
        break;
      }
      // Taken off the stack while it is read, so that a subdirectory pushed below ends up under
      // it.
      fileutl_scan_cursor::Frame frame = std::move(c->stack.back());
      c->stack.pop_back();
      if (frame.dir == nullptr && (frame.dir = fileutl_opendir(frame.path.c_str())) == nullptr) {
        *error = errno;
        fileutl_scan_tree_end(cursor);
        return kError;
      }
      while (fileutl_dirent_t *e = fileutl_readdir(frame.dir, 0)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        char full[kPathMax + 1];
        fileutl_walk_join(full, frame.path.c_str(), e->d_name);
        if (fileutl_stat(full, (c->flags & FILEUTL_WALK_NOFOLLOW) != 0, st) != 0) {
          *error = errno;
          // This frame is off the stack, where fileutl_scan_tree_end would not find its handle, so
          // it is closed here.
          fileutl_closedir(frame.dir);
          fileutl_scan_tree_end(cursor);
          return kError;
        }
        // The subdirectory waits until the current listing is finished, and the last one found is
        // opened first: a root holding directories a and b yields a, b, the contents of b, then
        // those of a.
        if (S_ISDIR(st->st_mode) && (c->flags & FILEUTL_WALK_DESCEND))
          c->stack.push_back({full, nullptr});
        memcpy(path, full, strlen(full) + 1);
        c->stack.push_back(std::move(frame));  // the next call goes on here
        return 0;
      }
      // The listing is used up and its frame is not pushed back; the loop takes the next waiting
      // directory or, with none left, ends the scan.
      fileutl_closedir(frame.dir);
    }
  } catch (const std::bad_alloc &) {
    *error = ENOMEM;
    fileutl_scan_tree_end(cursor);
    return kError;
  }
  fileutl_scan_tree_end(cursor);
  return 0;
}
