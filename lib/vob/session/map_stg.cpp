// VOB storage identity and pool storage facts: the identity files of a storage directory, its
// verification, pool-kind directories and pool pathnames, the `pool_id` files, the listings of
// the storage directory and its pools, and the handle's pool maps read from the registry.
#include "vob/session/map_stg.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brokd/poolmap.h"
#include "brokd/rgy.h"
#include "ks/credutl.h"
#include "ks/fileutl_name.h"
#include "ks/fileutl_walk.h"
#include "ks/server_id_nt.h"
#include "map_priv.h"
#include "map_stg_parse.h"
#include "vob/object/ob.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/pool.h"

namespace {

constexpr const char kMapStgModule[] = "map_stg";
// Besides pathnames built on the stack, this bounds a line of a `pool_id` file and the mount
// options read from the registry, each with its final null.
constexpr size_t kMapStgPathSize = 1024;

// Indexes of the session core's table.
enum {
  M_VOB_NOT_FOUND = 2,
  M_BAD_ID_TEXT = 4,
  M_NOT_A_VOB = 5,
  M_NO_REPLICA_ID = 47,
  M_MUST_BE_OWNER = 50,
  // 53 and 54 repeat MAP_MSG_RGY_TAG and MAP_MSG_RGY_REGION of map_priv.h; the values must stay
  // the same in both places.
  M_RGY_TAG = 53,
  M_RGY_REGION = 54,
  M_POOL_ID_READ = 57,
  M_POOL_ID_SHORT = 58,
  M_POOL_ID_EOF = 59,
  M_POOL_ID_KIND = 60,
  M_POOL_ID_POOL_OID = 61,
  M_POOL_ID_REPLICA = 62,
  M_POOL_ID_VOB_OID = 63,
  M_POOL_DIR_READ = 64,
};

// Indexes of the common table.
enum {
  MAP_STG_C_OPEN_FILE = 18,
  C_CLOSE_FILE = 19,
  MAP_STG_C_READ_FILE = 20,
  MAP_STG_C_WRITE_FILE = 21,
  MAP_STG_C_ACCESS = 25,
  C_INVALID_ARGS = 38,
  C_OPEN_DIR = 73,
};

const void *map_stg_cmsg() { return _tbs_cmsg_tbs_msg_table_adr(); }

template <class... Args>
void map_stg_say(int quiet, int index, Args... args) {
  if (!quiet) imsg_print(IMSG_KIND_ERROR, vob::map_table(), index, args...);
}

// Same as map_stg_say but for the common table. The two sets of indexes must not be mixed: 18 is
// the open failure here, while map_priv.h gives 18 another meaning in the session core's table.
template <class... Args>
void say_common(int quiet, int index, Args... args) {
  if (!quiet) imsg_print(IMSG_KIND_ERROR, map_stg_cmsg(), index, args...);
}

// The test avoids printing when level 1 is off, but the arguments are evaluated either way.
// Callers save errno before the call, since tracing may change it.
template <class... Args>
void trace1(const char *format, Args... args) {
  if (imsg_trace_wanted(vob::kMapSubsystem, 1))
    imsg_print_shared(IMSG_KIND_TRACE, vob::kMapSubsystem, format, -1, args...);
}

// Closes with the partner of unix_nt_fopen and drops the result. Code that must know whether the
// close worked takes the pointer out with release() and closes it by hand, as read_id_word does.
struct Fclose {
  void operator()(FILE *f) const {
    if (f != nullptr) unix_nt_fclose(f);
  }
};
using File = std::unique_ptr<FILE, Fclose>;

// The status of the current error number; an error number of 0 still gives a failure.
tbs_status_t map_stg_errno_status() {
  // errno must be read before another library call can change it, so callers ask for the status
  // right after the failed call.
  const int e = errno;
  return e != 0 ? tbs_errno2status(e) : TBS_ST_ERROR;
}

// Puts in one backslash without looking for one at the end of `dir`. It serves full pathnames and
// names relative to the storage directory alike, as in c\x from "c" and "x".
std::string map_stg_join(const char *dir, const char *leaf) {
  return std::string(dir) + "\\" + leaf;
}

// --- Identity files ---

tbs_status_t make_id_file(const char *stg_pname, const char *leaf, const char *text,
                          bool replica) {
  // The order of steps matters: server_create_fsobj makes the file with these credentials,
  // ordinary stdio writes the text, and the read-only mode comes last, since a file already at
  // 0444 would refuse the open for writing.
  credutl_sid_credentials_t ids{};
  if (credutl_get_sid_credentials(&ids) != 0) return TBS_ST_ERROR;
  const std::string path = map_stg_join(stg_pname, leaf);
  // The mask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 the mode is 0664 & ~022 = 0644.
  const int mode = 0664 & ~int(mask);
  // The call returns the error number itself, so `e` is converted directly and errno is not
  // consulted.
  if (const int e = server_create_fsobj(path.c_str(), &ids, mode, 0); e != 0) {
    if (replica) map_stg_say(0, M_MUST_BE_OWNER);
    say_common(0, MAP_STG_C_OPEN_FILE, path.c_str(), tbs_strerror(tbs_errno2status(e)));
    return TBS_ST_ERROR;
  }
  FILE *f = unix_nt_fopen(path.c_str(), "w");
  if (f == nullptr) {
    const tbs_status_t st = map_stg_errno_status();
    if (replica) map_stg_say(0, M_MUST_BE_OWNER);
    say_common(0, MAP_STG_C_OPEN_FILE, path.c_str(), tbs_strerror(st));
    return TBS_ST_ERROR;
  }
  // The flush forces the buffered text out here, so a full disk is reported as a write failure.
  // `f` is a plain pointer, so this path must close it itself.
  if (fprintf(f, "%s\n", text) < 0 || fflush(f) != 0) {
    say_common(0, MAP_STG_C_WRITE_FILE, path.c_str(), tbs_strerror(map_stg_errno_status()));
    unix_nt_fclose(f);
    return TBS_ST_ERROR;
  }
  if (unix_nt_fclose(f) != 0) {
    say_common(0, C_CLOSE_FILE, path.c_str(), tbs_strerror(map_stg_errno_status()));
    return TBS_ST_ERROR;
  }
  if (server_protect_fsobj(path.c_str(), &ids, -1, 0444) != 0) return TBS_ST_ERROR;
  return 0;
}

// Reads the word of an identity file; on failure the messages (unless quiet) end with "not
// found".  `replica` selects the rules of `replica_uuid`.
tbs_status_t read_id_word(const char *stg_pname, int quiet, const char *leaf, bool replica,
                          char *word) {
  // Emptied first, so a failure leaves the caller an empty string instead of stale bytes.
  word[0] = '\0';
  tbs_status_t st = 0;
  const std::string path = map_stg_join(stg_pname, leaf);
  // The directory is tested before the file, so that a missing directory and a directory without
  // the identity file give different messages. Mode 0 asks only whether the name exists.
  if (unix_nt_access(stg_pname, 0) != 0) {
    st = map_stg_errno_status();
    say_common(quiet, MAP_STG_C_ACCESS, stg_pname, tbs_strerror(st));
  } else if (unix_nt_access(path.c_str(), 0) != 0) {
    // A missing `replica_uuid` returns the status of the error number, while a missing `vob_oid`
    // is a plain TBS_ST_ERROR. Callers can thus tell an absent replica file from other trouble.
    if (replica) {
      st = map_stg_errno_status();
      map_stg_say(quiet, M_NO_REPLICA_ID, stg_pname);
    } else {
      st = TBS_ST_ERROR;
      map_stg_say(quiet, M_NOT_A_VOB, stg_pname);
    }
  } else {
    File f(unix_nt_fopen(path.c_str(), "r"));
    if (f == nullptr) {
      st = map_stg_errno_status();
      say_common(quiet, MAP_STG_C_OPEN_FILE, path.c_str(), tbs_strerror(st));
    } else {
      char line[256];
      // fgets returns null both at end of file and on an error; clearing errno first is what lets
      // the code below tell them apart.
      errno = 0;
      if (fgets(line, sizeof line, f.get()) == nullptr) {
        // An empty file has nothing to parse: a read that failed without an error number is
        // a text that does not parse, never a success with a null identifier.
        if (errno != 0) {
          st = map_stg_errno_status();
          say_common(quiet, MAP_STG_C_READ_FILE, path.c_str(), tbs_strerror(st));
        } else {
          st = TBS_ST_ERROR;
          map_stg_say(quiet, M_BAD_ID_TEXT, "");
        }
        f.reset();
      } else if (unix_nt_fclose(f.release()) != 0) {
        // release() has emptied `f`, so the deleter will not close the file again. A failed close
        // discards the line even though it was read.
        st = map_stg_errno_status();
        say_common(quiet, C_CLOSE_FILE, path.c_str(), tbs_strerror(st));
      } else {
        // The one path that returns directly; the others fall through to the closing message with
        // `st` already set to a failure.
        vob::identity_word(line, strlen(line), word);
        return 0;
      }
    }
  }
  map_stg_say(quiet, M_VOB_NOT_FOUND, stg_pname);
  return st;
}

// --- Arrays in the caller's area ---

// Room for n entries: `first`, doubled until it holds n.
size_t map_stg_room(size_t first, size_t n) {
  // For first 10 and n 25 the capacity goes 10, 20, 40. With n 0 it stays at `first`, so empty
  // lists still get an array. `first` must be positive, or the doubling would never end.
  size_t cap = first;
  while (cap < n) cap *= 2;
  return cap;
}

// The memory belongs to the area and goes away with it. No constructors run, so T must be a plain
// type that the caller fills in.
template <class T>
T *area_array(stg_area_t area, size_t first, size_t n) {
  return static_cast<T *>(stg_alloc(area, sizeof(T) * map_stg_room(first, n)));
}

// Copies the texts too, so the result does not depend on the vector. After a failure the strings
// already copied stay in the area until it is deleted.
char **area_strings(stg_area_t area, size_t first, const std::vector<std::string> &texts) {
  char **out = area_array<char *>(area, first, texts.size());
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < texts.size(); ++i) {
    out[i] = stg_area_strdup(area, texts[i].c_str());
    if (out[i] == nullptr) return nullptr;
  }
  return out;
}

// The entries of a directory but "." and ".."; false (errno set) when it cannot be opened.
bool list_dir(const char *path, std::vector<std::string> *names) {
  unix_nt_DIR *d = unix_nt_opendir(path);
  if (d == nullptr) return false;
  while (unix_nt_dirent *e = unix_nt_readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    // The name is copied into the vector, so nothing refers to the directory stream after it is
    // closed. Names are added to what the vector already holds.
    names->push_back(e->d_name);
  }
  unix_nt_closedir(d);
  return true;
}

// The handle's header and the pool map module each declare an entry type; this cast relies on the
// layout checks that follow the namespace.
const poolmap_entry_t *as_poolmap(const vobinfo_poolmap_entry_t *e) {
  return reinterpret_cast<const poolmap_entry_t *>(e);
}

}  // namespace

// These keep the casts between the two entry types valid: a change to one type that alters its
// size or moves `length` or `size` stops the build.
static_assert(sizeof(vobinfo_poolmap_entry_t) == sizeof(poolmap_entry_t));
static_assert(offsetof(vobinfo_poolmap_entry_t, length) == offsetof(poolmap_entry_t, length));
static_assert(offsetof(vobinfo_poolmap_entry_t, size) == offsetof(poolmap_entry_t, size));

extern "C" {

// --- Identity files ---

tbs_status_t map_make_vob_oid_file(const char *stg_pname, const tbs_oid_t *vob_oid) {
  vob::trace_called(vob::kMapSubsystem, "map_make_vob_oid_file");
  char text[64];
  return make_id_file(stg_pname, "vob_oid", tbs_oid_to_str(vob_oid, text), false);
}

tbs_status_t map_make_replica_uuid_file(const char *stg_pname, const tbs_uuid_t *replica_uuid) {
  vob::trace_called(vob::kMapSubsystem, "map_make_replica_uuid_file");
  char text[64];
  // `true` adds the message about ownership when the file cannot be created or opened; the
  // `vob_oid` file goes without it.
  return make_id_file(stg_pname, "replica_uuid", tbs_uuid_to_str(replica_uuid, text), true);
}

tbs_status_t map_read_vob_oid(const char *stg_pname, int quiet, tbs_oid_t *vob_oid) {
  vob::trace_called(vob::kMapSubsystem, "map_read_vob_oid");
  *vob_oid = TBS_OID_NULL;
  // read_id_word is given no buffer size, so the array must have the full word length plus the
  // null.
  char word[vob::kIdWordMax + 1];
  tbs_status_t st = read_id_word(stg_pname, quiet, "vob_oid", false, word);
  if (st != 0) return st;
  // A failed conversion may have written part of the identifier, so the output is set back to
  // null. The messages then end with "not found", as they do in read_id_word.
  if (tbs_str_to_oid(word, vob_oid) != 0) {
    *vob_oid = TBS_OID_NULL;
    map_stg_say(quiet, M_BAD_ID_TEXT, word);
    map_stg_say(quiet, M_VOB_NOT_FOUND, stg_pname);
    return TBS_ST_ERROR;
  }
  return 0;
}

tbs_status_t map_read_replica_uuid(const char *stg_pname, int quiet, tbs_uuid_t *replica_uuid) {
  vob::trace_called(vob::kMapSubsystem, "map_read_replica_uuid");
  *replica_uuid = TBS_UUID_NULL;
  char word[vob::kIdWordMax + 1];
  // Same course as map_read_vob_oid, but with the replica rules: an absent file comes back with
  // the status of its error number.
  tbs_status_t st = read_id_word(stg_pname, quiet, "replica_uuid", true, word);
  if (st != 0) return st;
  if (tbs_str_to_uuid(word, replica_uuid) != 0) {
    *replica_uuid = TBS_UUID_NULL;
    map_stg_say(quiet, M_BAD_ID_TEXT, word);
    map_stg_say(quiet, M_VOB_NOT_FOUND, stg_pname);
    return TBS_ST_ERROR;
  }
  return 0;
}

// Gives the object identifier in spite of the name; messages are always printed.
tbs_status_t map_stg_pname_to_vob_uuid(const char *stg_pname, tbs_oid_t *vob_oid) {
  return map_read_vob_oid(stg_pname, 0, vob_oid);
}

tbs_status_t map_stg_pname_to_replica_uuid(const char *stg_pname, tbs_uuid_t *replica_uuid) {
  return map_read_replica_uuid(stg_pname, 0, replica_uuid);
}

// --- Verifying a storage directory ---

tbs_status_t map_vrfy_stg_dir(const char *stg_pname) {
  vob::trace_called(vob::kMapSubsystem, "map_vrfy_stg_dir");
  struct stat st {};
  // Access refused stays apart from all other errors, which become TBS_ST_NOT_FOUND.
  // map_vrfy_stg_path relies on this split to treat "not a VOB" as an answer and a refusal as a
  // failure.
  if (unix_nt_stati64(stg_pname, &st) != 0) {
    // Saved before tracing, which may change errno, because the branch below still needs it.
    const int e = errno;
    trace1("map_vrfy_stg_dir: Unable to stat vob-stg-dir \"%s\": %s.\n", stg_pname,
           tbs_strerror(tbs_errno2status(e)));
    if (e != EACCES) return TBS_ST_NOT_FOUND;
    say_common(0, MAP_STG_C_ACCESS, stg_pname, tbs_strerror(TBS_ST_EACCES));
    return TBS_ST_EACCES;
  }
  // The presence of `vob_oid` is what marks a VOB storage directory. Its contents are not read
  // here, so a file with bad text still passes.
  const std::string def = map_stg_join(stg_pname, "vob_oid");
  if (unix_nt_access(def.c_str(), 0) != 0) {
    const int e = errno;
    trace1("map_vrfy_stg_dir: Unable to access vob definition file \"%s\": %s.\n", def.c_str(),
           tbs_strerror(tbs_errno2status(e)));
    return e == EACCES ? TBS_ST_EACCES : TBS_ST_NOT_FOUND;
  }
  return 0;
}

tbs_status_t map_vrfy_stg_path(const char *stg_pname, const tbs_oid_t *expected_vob_oid,
                               const tbs_uuid_t *expected_replica_uuid, int *verdict,
                               tbs_oid_t *vob_oid, tbs_uuid_t *replica_uuid) {
  vob::trace_called(vob::kMapSubsystem, "map_vrfy_stg_path");
  *vob_oid = TBS_OID_NULL;
  *replica_uuid = TBS_UUID_NULL;
  *verdict = MAP_STG_NOT_VOB;
  // Status and verdict answer different questions. A place that is no VOB returns 0 with
  // MAP_STG_NOT_VOB; a refused directory or an unreadable identity file returns a failure. The
  // verdict is MAP_STG_NOT_VOB in that case too, so callers must look at the status first.
  tbs_status_t st = map_vrfy_stg_dir(stg_pname);
  if (st == TBS_ST_EACCES) return st;
  if (st != 0) return 0;
  st = map_read_vob_oid(stg_pname, 0, vob_oid);
  if (st == 0) st = map_read_replica_uuid(stg_pname, 0, replica_uuid);
  if (st != 0) return st;
  *verdict = MAP_STG_IS_VOB;
  // A null pointer or a null identifier means that the caller expects nothing in particular. If
  // the VOB matches but the replica does not, the verdict is MAP_STG_OTHER_VOB, and both
  // identifiers found are still returned.
  if (expected_vob_oid != nullptr && !vob::is_null(*expected_vob_oid) &&
      !tbs_oid_eq(expected_vob_oid, vob_oid))
    *verdict = MAP_STG_OTHER_VOB;
  if (expected_replica_uuid != nullptr && !vob::is_null(*expected_replica_uuid) &&
      !tbs_uuid_eq(expected_replica_uuid, replica_uuid))
    *verdict = MAP_STG_OTHER_VOB;
  return 0;
}

// --- Pool pathnames ---

tbs_status_t map_get_pool_dir_pname(vobh_t vobh, vob_poolkind_t kind, int leaf_only,
                                    const char **pname) {
  if (!VOB_CHECK_HANDLE(vobh, kMapStgModule)) return TBS_ST_ERROR;
  // The name lookup also validates `kind`, and must come before `kind` is used as an index into
  // the handle's array.
  const char *leaf = vob::pool_kind_name(kind);
  if (leaf == nullptr) {
    vob::unexpected(kMapStgModule, __LINE__);
    return TBS_ST_ERROR;
  }
  if (leaf_only) {
    *pname = leaf;
    return 0;
  }
  // The full pathname is built on first use and kept in the handle. The caller receives the
  // handle's own pointer and must not free it.
  if (vobh->pool_dir_pname[kind] == nullptr) {
    const char *stg = nullptr;
    const tbs_status_t st = map_get_stg_pname(vobh, &stg);
    if (st != 0) return st;
    // The copy is made before the bracket opens, so running out of memory leaves the handle as it
    // was and a later call can try again.
    char *copy = stg_strdup(map_stg_join(stg, leaf).c_str());
    if (copy == nullptr) return TBS_ST_ENOMEM;
    // The bracket lasts to the end of this block and so covers just the store into the handle.
    vob::Inhibit bracket;
    vobh->pool_dir_pname[kind] = copy;
  }
  *pname = vobh->pool_dir_pname[kind];
  return 0;
}

tbs_status_t map_get_pool_pname(vobh_t vobh, vob_poolkind_t kind, const char *pool_name,
                                int relative, size_t size, char *buffer) {
  if (!VOB_CHECK_HANDLE(vobh, kMapStgModule)) return TBS_ST_ERROR;
  const char *leaf = nullptr;
  // Asking for the leaf alone validates the kind without needing the storage pathname.
  tbs_status_t st = map_get_pool_dir_pname(vobh, kind, 1, &leaf);
  if (st != 0) return st;
  // The name becomes a pathname component: one that names another directory level (or
  // climbs out of the pool directory) would put the pool's files elsewhere.
  if (!vob::plain_pool_name(pool_name)) {
    vob::unexpected(kMapStgModule, __LINE__);
    return TBS_ST_ERROR;
  }
  char rel[kMapStgPathSize];
  const int n = snprintf(rel, sizeof rel, "%s\\%s", leaf, pool_name);
  // snprintf returns the length the whole text needs, so a result of 1024 or more means that the
  // text was cut.
  if (n < 0 || size_t(n) >= sizeof rel) return TBS_ST_ENAMETOOLONG;
  if (relative) {
    // The null needs a byte too: a relative name of 6 characters needs a size of at least 7.
    if (size_t(n) >= size) return TBS_ST_ENAMETOOLONG;
    memcpy(buffer, rel, size_t(n) + 1);
    return 0;
  }
  // The pool map goes first, because a mapped pool is not stored under the VOB's own directory. An
  // empty result means that no mapping applies, and the code goes on to the default place.
  // Relative names have returned before this and are never mapped.
  if (vobh->poolmap_count > 0) {
    st = poolmap_translate_poolname(rel, vobh->poolmap_count, as_poolmap(vobh->poolmap_source),
                                    as_poolmap(vobh->poolmap_target), size, buffer);
    if (st != 0) return st;
    if (buffer[0] != '\0') return 0;
  }
  const char *dir = nullptr;
  st = map_get_pool_dir_pname(vobh, kind, 0, &dir);
  if (st != 0) return st;
  const int m = snprintf(buffer, size, "%s\\%s", dir, pool_name);
  if (m < 0 || size_t(m) >= size) return TBS_ST_ENAMETOOLONG;
  return 0;
}

tbs_status_t map_collect_pool_pnames(vobh_t vobh, stg_area_t area, int32_t kind_count,
                                     const vob_poolkind_t *kinds, int32_t *count,
                                     char ***pnames, int *walk_failed) {
  vob::trace_called(vob::kMapSubsystem, "map_collect_pool_pnames");
  *count = 0;
  *pnames = nullptr;
  *walk_failed = 0;
  if (!VOB_CHECK_HANDLE(vobh, kMapStgModule)) return TBS_ST_ERROR;
  // Serves both as the number of objects per call and as the first size of the array returned.
  constexpr int32_t kBatch = 10;
  constexpr vob_mtype_t kPoolMtype = 12;
  std::vector<std::string> found;
  ob_cursor_t *cursor = nullptr;
  tbs_status_t st = 0;
  do {
    tbs_dbid_t dbids[kBatch];
    int32_t n = 0;
    // A failed walk is not a failed call: the names found so far are returned with status 0 and
    // *walk_failed set. A failure on a single pool below is different, as it ends the call with
    // that status and no list.
    if (ob_next_objs(vobh, kPoolMtype, &cursor, kBatch, dbids, &n) != 0) {
      *walk_failed = 1;
      break;
    }
    if (cursor == nullptr) break;
    for (int32_t i = 0; i < n && st == 0; ++i) {
      // A `kind_count` of 0 takes pools of all kinds and skips the lookup of the kind.
      if (kind_count > 0) {
        vob_poolkind_t kind = 0;
        st = map_pool_get_poolkind(vobh, dbids[i], &kind);
        if (st != 0) break;
        bool wanted = false;
        for (int32_t k = 0; k < kind_count; ++k) wanted = wanted || kinds[k] == kind;
        if (!wanted) continue;
      }
      char rel[kMapStgPathSize];
      st = pool_get_pname(vobh, dbids[i], 1, sizeof rel, rel);
      if (st == 0) found.push_back(rel);
    }
  } while (st == 0);
  // The cursor is still set when the loop ended on an error. The close's own status is dropped, so
  // it cannot hide the one in `st`.
  if (cursor != nullptr) (void)ob_cursor_close(vobh, &cursor);
  if (st != 0) return st;
  char **out = area_strings(area, kBatch, found);
  // An allocation that failed for an empty list is accepted, since *count is 0 and there is
  // nothing to read.
  if (out == nullptr && !found.empty()) return TBS_ST_ENOMEM;
  *count = int32_t(found.size());
  *pnames = out;
  return 0;
}

tbs_status_t map_get_all_pools_pnames(vobh_t vobh, stg_area_t area, int32_t kind_count,
                                      const vob_poolkind_t *kinds, int32_t *count,
                                      char ***pnames) {
  vob::trace_called(vob::kMapSubsystem, "map_get_all_pools_pnames");
  int walk_failed = 0;
  const tbs_status_t st =
      map_collect_pool_pnames(vobh, area, kind_count, kinds, count, pnames, &walk_failed);
  if (st != 0) return st;
  // The strict form turns an incomplete walk into an error. The partial list has already been
  // stored in *count and *pnames by then.
  return walk_failed ? TBS_ST_ERROR : 0;
}

// --- Pool identity ---

tbs_status_t map_get_pool_stg_id_info(vobh_t vobh, const char *pool_dir,
                                      map_pool_stg_id_info_t *info, tbs_status_t *file_status) {
  if (!VOB_CHECK_HANDLE(vobh, kMapStgModule)) return TBS_ST_ERROR;
  *info = {};
  *file_status = 0;
  const std::string path = map_stg_join(pool_dir, "pool_id");
  File f(unix_nt_fopen(path.c_str(), "r"));
  // Failures take two routes. A file that cannot be opened is reported in *file_status with a
  // return of 0 and no message, so a listing can go on; a file that opens but cannot be read or
  // parsed fails the call with a message.
  if (f == nullptr) {
    *file_status = map_stg_errno_status();
    return 0;
  }
  char line[kMapStgPathSize];
  // Skips comment lines; the first other line must be the record. Reaching the end of the file
  // before one is an error.
  for (;;) {
    errno = 0;
    if (fgets(line, sizeof line, f.get()) == nullptr) {
      if (ferror(f.get())) {
        const tbs_status_t st = map_stg_errno_status();
        map_stg_say(0, M_POOL_ID_READ, path.c_str(), tbs_strerror(st));
        return st;
      }
      map_stg_say(0, M_POOL_ID_EOF, path.c_str());
      return TBS_ST_ERROR;
    }
    if (!vob::pool_id_comment(line)) break;
  }
  vob::PoolIdFields fields;
  // The kind and the three identifiers are all required; a line with fewer than four fields is
  // refused.
  if (vob::pool_id_fields(line, &fields) < 4) {
    map_stg_say(0, M_POOL_ID_SHORT, path.c_str());
    return TBS_ST_ERROR;
  }
  // Parsed into a local record and copied out at the end, so *info stays cleared when a field is
  // bad.
  map_pool_stg_id_info_t rec{};
  rec.poolkind = vob::pool_kind_of(fields.kind);
  if (rec.poolkind == 0) {
    map_stg_say(0, M_POOL_ID_KIND, fields.kind, path.c_str());
    return TBS_ST_ERROR;
  }
  if (tbs_str_to_oid(fields.pool_oid, &rec.pool_oid) != 0) {
    map_stg_say(0, M_POOL_ID_POOL_OID, fields.pool_oid, path.c_str());
    return TBS_ST_ERROR;
  }
  if (tbs_str_to_uuid(fields.replica_uuid, &rec.replica_uuid) != 0) {
    map_stg_say(0, M_POOL_ID_REPLICA, fields.replica_uuid, path.c_str());
    return TBS_ST_ERROR;
  }
  if (tbs_str_to_oid(fields.vob_oid, &rec.vob_oid) != 0) {
    map_stg_say(0, M_POOL_ID_VOB_OID, fields.vob_oid, path.c_str());
    return TBS_ST_ERROR;
  }
  *info = rec;
  return 0;
}

// Writes the line that map_get_pool_stg_id_info reads. `pname` is the pathname of the file itself,
// whereas the reader takes the pool's directory and appends `pool_id`.
tbs_status_t map_set_pool_stg_id_info(vobh_t vobh, tbs_dbid_t pool_dbid, const char *pname) {
  vob::trace_called(vob::kMapSubsystem, "map_set_pool_stg_id_info");
  if (!VOB_CHECK_HANDLE(vobh, kMapStgModule)) return TBS_ST_ERROR;
  vob_poolkind_t kind = 0;
  tbs_status_t st = map_pool_get_poolkind(vobh, pool_dbid, &kind);
  if (st != 0) return st;
  const char *kind_name = vob::pool_kind_name(kind);
  if (kind_name == nullptr) {
    vob::unexpected(kMapStgModule, __LINE__);
    return TBS_ST_ERROR;
  }
  tbs_oid_t pool_oid{};
  st = map_obj_get_oid(vobh, pool_dbid, &pool_oid);
  if (st != 0) return st;
  // Opening with "w+" empties an existing file, so the kind and the object identifier are fetched
  // first; a failed lookup then leaves the old contents alone.
  File f(unix_nt_fopen(pname, "w+"));
  if (f == nullptr) {
    st = map_stg_errno_status();
    say_common(0, MAP_STG_C_OPEN_FILE, pname, tbs_strerror(st));
    return st;
  }
  char pool_text[64], replica_text[64], vob_text[64];
  // The four keys must stay in step with the parsing in vob::pool_id_fields. The flush brings
  // write errors out here, because the deleter ignores the result of the close.
  if (fprintf(f.get(), "poolkind=%s pool_oid=%s replica_uuid=%s vob_oid=%s\n", kind_name,
              tbs_oid_to_str(&pool_oid, pool_text),
              tbs_uuid_to_str(&vobh->replica_uuid, replica_text),
              tbs_oid_to_str(&vobh->vob_oid, vob_text)) < 0 ||
      fflush(f.get()) != 0) {
    st = map_stg_errno_status();
    say_common(0, MAP_STG_C_WRITE_FILE, pname, tbs_strerror(st));
    return st;
  }
  return 0;
}

// --- Listings ---

tbs_status_t map_get_pool_stg_info(vobh_t vobh, stg_area_t area, vob_poolkind_t kind,
                                   int32_t *count, map_pool_stg_info_t **pools) {
  vob::trace_called(vob::kMapSubsystem, "map_get_pool_stg_info");
  *count = 0;
  *pools = nullptr;
  const char *leaf = nullptr, *dir = nullptr;
  // Both forms are needed: the leaf to match pool map sources and to build relative names, the
  // full pathname for the scan. The first call also checks the handle, which must happen before
  // its pool map is read below.
  tbs_status_t st = map_get_pool_dir_pname(vobh, kind, 1, &leaf);
  if (st == 0) st = map_get_pool_dir_pname(vobh, kind, 0, &dir);
  if (st != 0) return st;
  struct Rec {
    std::string pname, stg;
    int32_t mapped;
    tbs_status_t status = 0;
    map_pool_stg_id_info_t id{};
    bool has_id = false;
  };
  std::vector<Rec> recs;
  // The list has two sources: pool map entries under this kind's directory come first with
  // `mapped` 1, then what the scan finds in the directory itself with `mapped` 0.
  for (int32_t i = 0; i < vobh->poolmap_count; ++i) {
    const char *src = vobh->poolmap_source[i].text;
    if (src == nullptr) continue;
    std::string bare = src;
    while (!bare.empty() && (bare.back() == '\\' || bare.back() == '/')) bare.pop_back();
    // Keeps sources that are the kind's directory or lie below it: for leaf "c", c\x stays and s\x
    // is passed over.
    if (!fileutl_pname_equal_or_parent(leaf, bare.c_str())) continue;
    recs.push_back({bare, vobh->poolmap_target[i].text, 1});
  }
  fileutl_scan_cursor_t *cursor = nullptr;
  int error = 0;
  if (fileutl_scan_tree_begin(dir, FILEUTL_WALK_NOFOLLOW_ROOT, &cursor, &error) != 0) {
    map_stg_say(0, M_POOL_DIR_READ, dir, tbs_strerror(tbs_errno2status(error)));
    return TBS_ST_ERROR;
  }
  for (;;) {
    char full[kMapStgPathSize];
    struct stat sb {};
    // A scan that fails part way fails the whole listing; a null cursor after success is its
    // normal end.
    if (fileutl_scan_tree_next(&cursor, full, &sb, &error) != 0) {
      map_stg_say(0, M_POOL_DIR_READ, dir, tbs_strerror(tbs_errno2status(error)));
      return TBS_ST_ERROR;
    }
    if (cursor == nullptr) break;
    // Backs up to just after the last separator of either sort, so a pathname ending in \c\x
    // yields "x", which is joined to the leaf again as c\x.
    const char *entry = full + strlen(full);
    while (entry > full && entry[-1] != '\\' && entry[-1] != '/') --entry;
    recs.push_back({map_stg_join(leaf, entry), full, 0});
  }
  for (Rec &r : recs) {
    // Storage that cannot be reached is noted in the record's status, and the pool stays in the
    // list.
    if (unix_nt_access(r.stg.c_str(), 0) != 0) {
      r.status = map_stg_errno_status();
      continue;
    }
    tbs_status_t file_status = 0;
    st = map_get_pool_stg_id_info(vobh, r.stg.c_str(), &r.id, &file_status);
    // A `pool_id` file that opens but is malformed ends the whole listing, unlike one that cannot
    // be opened.
    if (st != 0) return st;
    r.has_id = file_status == 0;
    // A pool without a `pool_id` file is not an error: its status is 0 and its `id_info` stays
    // null. Other open failures are kept in the status.
    r.status = file_status == TBS_ST_ENOENT ? 0 : file_status;
  }
  map_pool_stg_info_t *out = area_array<map_pool_stg_info_t>(area, 1, recs.size());
  if (out == nullptr) return TBS_ST_ENOMEM;
  for (size_t i = 0; i < recs.size(); ++i) {
    map_pool_stg_info_t &o = out[i];
    // Cleared before filling, so `id_info` is null for records that have no identity.
    o = {};
    o.pname = stg_area_strdup(area, recs[i].pname.c_str());
    o.stg_pname = stg_area_strdup(area, recs[i].stg.c_str());
    o.mapped = recs[i].mapped;
    o.status = recs[i].status;
    if (recs[i].has_id) {
      o.id_info =
          static_cast<map_pool_stg_id_info_t *>(stg_alloc(area, sizeof(map_pool_stg_id_info_t)));
      if (o.id_info == nullptr) return TBS_ST_ENOMEM;
      *o.id_info = recs[i].id;
    }
    // *count and *pools are still 0 and null here, so a caller never sees a half-filled array.
    if (o.pname == nullptr || o.stg_pname == nullptr) return TBS_ST_ENOMEM;
  }
  *count = int32_t(recs.size());
  *pools = out;
  return 0;
}

tbs_status_t map_get_remotepool_stg_info(vobh_t vobh, stg_area_t area, char ***pnames,
                                         int32_t *count, tbs_status_t **statuses) {
  vob::trace_called(vob::kMapSubsystem, "map_get_remotepool_stg_info");
  *pnames = nullptr;
  *count = 0;
  *statuses = nullptr;
  if (!VOB_CHECK_HANDLE(vobh, kMapStgModule)) return TBS_ST_ERROR;
  // A negative count is taken as 0 before the cast, which would otherwise turn it into a huge
  // size.
  const size_t n = size_t(vobh->poolmap_count > 0 ? vobh->poolmap_count : 0);
  std::vector<std::string> sources;
  for (size_t i = 0; i < n; ++i) sources.push_back(vobh->poolmap_source[i].text);
  char **names = area_strings(area, 1, sources);
  // One element more than needed keeps the request above zero bytes when there are no mappings.
  auto *zeros = static_cast<tbs_status_t *>(stg_alloc(area, sizeof(tbs_status_t) * (n + 1)));
  if (names == nullptr || zeros == nullptr) return TBS_ST_ENOMEM;
  for (size_t i = 0; i < n; ++i) zeros[i] = 0;
  *pnames = names;
  *statuses = zeros;
  *count = int32_t(n);
  return 0;
}

tbs_status_t map_get_stg_info(vobh_t vobh, stg_area_t area, char ***names, int32_t *count,
                              vob_stg_items_t **items) {
  vob::trace_called(vob::kMapSubsystem, "map_get_stg_info");
  *names = nullptr;
  *count = 0;
  *items = nullptr;
  if (!VOB_CHECK_HANDLE(vobh, kMapStgModule)) return TBS_ST_ERROR;
  // The storage pathname must already be in the handle; nothing here fetches it, so a handle
  // without one is an internal error.
  if (vobh->stg_pname == nullptr) {
    tbs_log_int_error(vob::kMapSubsystem, map_stg_cmsg(), C_INVALID_ARGS, kMapStgModule, __LINE__,
                      nullptr, "map_get_stg_info");
    return TBS_ST_ERROR;
  }
  const char *stg = vobh->stg_pname;
  std::vector<std::string> entries;
  if (!list_dir(stg, &entries)) {
    say_common(0, C_OPEN_DIR, stg, tbs_strerror(map_stg_errno_status()));
    return TBS_ST_ERROR;
  }
  static const vob_stg_items_t kOrder[] = {1,  3,  4,  5,  12, 9,  10, 13, 15,
                                           19, 16, 17, 18, 11, 22, 25, 20, 27};
  std::vector<std::string> out_names;
  std::vector<vob_stg_items_t> out_items;
  for (const std::string &e : entries) {
    vob_stg_items_t item = 0;
    for (vob_stg_items_t i : kOrder) {
      const char *leaf = nullptr;
      // Items without a leaf name are passed over. The comparison is exact, and the first match in
      // kOrder wins.
      if (map_get_stg_item_leaf_name(i, &leaf) == 0 && e == leaf) {
        item = i;
        break;
      }
    }
    // The prefix tests come after the exact names, so a file with its own item keeps it, and only
    // the remaining names that start with "db" fall under VOB_STG_ITEM_DB_OTHER. For example,
    // "setup_log.1" becomes VOB_STG_ITEM_SETUP_LOG. What matches nothing keeps item 0.
    if (item == 0 && e.rfind("setup_log", 0) == 0) item = VOB_STG_ITEM_SETUP_LOG;
    if (item == 0 && e.rfind("db", 0) == 0) item = VOB_STG_ITEM_DB_OTHER;
    out_names.push_back(e);
    out_items.push_back(item);
  }
  // The pool names serve only for comparison, so they go into an area of their own, which the
  // guard deletes on every return below.
  stg_area_t scratch_area = stg_create_area(1024);
  if (scratch_area == nullptr) return TBS_ST_ENOMEM;
  ks::AreaGuard scratch(scratch_area);
  int32_t npools = 0;
  char **pools = nullptr;
  int walk_failed = 0;
  // A failure to collect the pools does not stop the listing; it just counts as an incomplete
  // walk.
  if (map_collect_pool_pnames(vobh, scratch.get(), 0, nullptr, &npools, &pools, &walk_failed) !=
      0)
    walk_failed = 1;
  static const struct {
    const char *leaf;
    vob_stg_items_t item;
  } kPoolDirs[] = {{"c", VOB_STG_ITEM_CLEARTEXT_ENTRY},
                   {"d", VOB_STG_ITEM_DERIVED_ENTRY},
                   {"s", VOB_STG_ITEM_SOURCE_ENTRY}};
  for (const auto &pd : kPoolDirs) {
    const std::string dir = map_stg_join(stg, pd.leaf);
    std::vector<std::string> sub;
    // Each of the three pool directories must open; one that does not fails the call, and no names
    // are returned.
    if (!list_dir(dir.c_str(), &sub)) {
      say_common(0, C_OPEN_DIR, dir.c_str(), tbs_strerror(map_stg_errno_status()));
      return TBS_ST_ERROR;
    }
    for (const std::string &e : sub) {
      const std::string rel = map_stg_join(pd.leaf, e.c_str());
      // With an incomplete pool list, a missing name proves nothing, so entries are then all taken
      // as known. With a complete list, an entry that matches no pool gets item 0.
      bool known = walk_failed != 0;
      for (int32_t i = 0; i < npools && !known; ++i)
        known = fileutl_pname_equal(pools[i], rel.c_str()) != 0;
      out_names.push_back(rel);
      out_items.push_back(known ? pd.item : 0);
    }
  }
  // Names and items are parallel arrays of the same length: element i of one describes element i
  // of the other.
  char **n_out = area_strings(area, 30, out_names);
  vob_stg_items_t *i_out = area_array<vob_stg_items_t>(area, 30, out_items.size());
  if (n_out == nullptr || i_out == nullptr) return TBS_ST_ENOMEM;
  for (size_t i = 0; i < out_items.size(); ++i) i_out[i] = out_items[i];
  *names = n_out;
  *items = i_out;
  *count = int32_t(out_names.size());
  return 0;
}

// --- Pool maps ---

tbs_status_t map_get_poolmaps(vobh_t vobh, map_poolmap_t *poolmap) {
  if (!VOB_CHECK_HANDLE(vobh, kMapStgModule)) return TBS_ST_ERROR;
  // Hands out the handle's own arrays, not copies. They are good until map_free_poolmap_area or
  // map_rgy_get_poolmaps is called on the handle.
  poolmap->count = vobh->poolmap_count;
  poolmap->source = vobh->poolmap_source;
  poolmap->target = vobh->poolmap_target;
  return 0;
}

tbs_status_t map_get_pool_mapping(const map_poolmap_t *poolmap, const char *pool_pname,
                                  size_t size, char *buffer) {
  // Without mappings the answer is an empty string, meaning "not mapped", which map_get_pool_pname
  // reads the same way. A size of 0 has no room even for the null.
  if (poolmap->count <= 0) {
    if (size == 0) return TBS_ST_ENAMETOOLONG;
    buffer[0] = '\0';
    return 0;
  }
  return poolmap_translate_poolname(pool_pname, poolmap->count, as_poolmap(poolmap->source),
                                    as_poolmap(poolmap->target), size, buffer);
}

tbs_status_t map_translate_vrel_pathname(const map_poolmap_t *poolmap, const char *vrel_pname,
                                         size_t size, char *buffer) {
  // There is no early return for an empty map here, unlike map_get_pool_mapping; the count is
  // passed on as it is.
  return poolmap_translate_pathname(vrel_pname, poolmap->count, as_poolmap(poolmap->source),
                                    as_poolmap(poolmap->target), size, buffer);
}

void map_free_poolmap_area(vobh_t vobh) {
  if (!VOB_CHECK_HANDLE(vobh, kMapStgModule)) return;
  vob::Inhibit bracket;
  // Count and pointers are cleared before the area goes, since both arrays live in it. A handle
  // that has no map passes through unharmed.
  vobh->poolmap_count = 0;
  vobh->poolmap_source = nullptr;
  vobh->poolmap_target = nullptr;
  if (vobh->poolmap_area != nullptr) stg_delete_area(&vobh->poolmap_area);
}

tbs_status_t map_rgy_get_poolmaps(vobh_t vobh, const char *rgy_host, int no_region) {
  vob::trace_called(vob::kMapSubsystem, "map_rgy_get_poolmaps");
  if (!VOB_CHECK_HANDLE(vobh, kMapStgModule)) return TBS_ST_ERROR;
  // The old map is dropped before the registry is asked, so a failure below leaves the handle
  // without a map rather than with a stale one.
  map_free_poolmap_area(vobh);
  std::string region;
  if (!no_region) {
    char *r = nullptr;
    const tbs_status_t st = rgy_get_default_region(&r);
    if (st != 0) {
      map_stg_say(0, M_RGY_REGION, tbs_strerror(st));
      return st;
    }
    region = r;
  }
  char options[kMapStgPathSize] = "";
  int32_t ambiguous = 0;
  tbs_status_t st = rgy_getstring_by_uuid(RGY_DB_VOB_TAG, rgy_host,
                                          no_region ? nullptr : region.c_str(),
                                          RGY_ITEM_VOB_REPLICA, &vobh->replica_uuid,
                                          RGY_ITEM_MOUNT_OPTIONS, sizeof options, options,
                                          &ambiguous);
  // A replica without a tag entry simply has no pool maps, and the call succeeds with an empty
  // map. The same goes for empty mount options below.
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st != 0) {
    char text[64];
    tbs_oid_t replica_oid{};
    tbs_uuid_to_oid(&vobh->replica_uuid, &replica_oid);
    map_stg_say(0, M_RGY_TAG, tbs_oid_to_str(&replica_oid, text), tbs_strerror(st));
    return st;
  }
  if (options[0] == '\0') return 0;
  stg_area_t area = stg_create_area(8192);
  if (area == nullptr) return TBS_ST_ENOMEM;
  // The guard deletes the area if the options do not parse or hold no mapping.
  ks::AreaGuard guard(area);
  int32_t n = 0;
  poolmap_entry_t *src = nullptr, *tgt = nullptr;
  st = poolmap_crack_mntopts(options, guard.get(), &n, &src, &tgt);
  if (st == 0 && n > 0) {
    vob::Inhibit bracket;
    // release() passes ownership of the area to the handle, and map_free_poolmap_area deletes it
    // later. `src` and `tgt` were built in this area, so they must be stored along with it.
    vobh->poolmap_area = guard.release();
    vobh->poolmap_count = n;
    vobh->poolmap_source = reinterpret_cast<vobinfo_poolmap_entry_t *>(src);
    vobh->poolmap_target = reinterpret_cast<vobinfo_poolmap_entry_t *>(tgt);
  }
  return st;
}

}  // extern "C"
