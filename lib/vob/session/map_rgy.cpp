// Registry lookups of VOB replicas: a replica's facts from its object and tag entries, a
// replica of a VOB family that has a tag in a region, and the tag entries of a replica.
#include "vob/session/map_rgy.h"

#include <cstring>
#include <functional>
#include <string>

#include "brokd/rgy.h"
#include "ks/fileutl_name.h"
#include "map_priv.h"
#include "vob/session/map_stg.h"

namespace {

// Entries asked for in one registry call. walk sizes its array with the same constant, so the
// limit it passes matches the room it has.
constexpr int32_t kMapRgyBatch = 100;
constexpr size_t kMapRgyPathSize = 1024;
// Host names of every registry path: long enough for any name the resolver takes.
constexpr size_t kMapRgyHostSize = 256;

// `quiet` silences the message only; callers still return the failing status. The arguments go to
// imsg_print unchecked, so a new index needs an argument list that suits its text.
template <class... Args>
void map_rgy_say(int quiet, int index, Args... args) {
  if (!quiet) imsg_print(IMSG_KIND_ERROR, vob::map_table(), index, args...);
}

// Copies the text out of the local buffer, so the result outlives this call. Callers may pass
// c_str() of the temporary straight to a message, since it lives until that full expression ends.
std::string map_rgy_text(const tbs_uuid_t *uuid) {
  char buf[64];
  return tbs_uuid_to_str(uuid, buf);
}

// Walks the entries of `db` in `region` whose `item` is `uuid`, in batches; `visit` returns
// false to stop.  The walk's status (0 when it ended or was stopped).
tbs_status_t walk(rgy_db_kind_t db, const char *region, rgy_item_t item, const tbs_uuid_t *uuid,
                  const std::function<bool(const rgy_entry_t *)> &visit) {
  // The cursor starts null and is handed back to the registry for each batch, which is how one
  // batch continues from the last.
  rgy_cursor_t *cursor = nullptr;
  bool go_on = true;
  do {
    rgy_entry_t *entries[kMapRgyBatch] = {};
    int32_t count = 0;
    const tbs_status_t st = rgy_findbyuuid_entry(db, nullptr, region, item, uuid, &cursor,
                                                 kMapRgyBatch, entries, &count);
    // A failure part way through returns its status, but whatever visit did with earlier batches
    // stands.
    if (st != 0) {
      if (cursor != nullptr) rgy_close_cursor(&cursor);
      return st;
    }
    // A null cursor after a successful call marks the end of the walk, so this test comes before
    // the batch is looked at.
    if (cursor == nullptr) break;
    // Every entry of the batch is deleted here, also after visit has asked to stop: with 5 entries
    // and a stop at the second, the last 3 are released unvisited. An entry is good only during
    // its visit, so a visitor must copy what it wants to keep.
    for (int32_t i = 0; i < count; ++i) {
      if (go_on) go_on = visit(entries[i]);
      rgy_delete_entry(&entries[i]);
    }
  } while (go_on);
  // The cursor is still open here when the visitor ended the walk early.
  if (cursor != nullptr) rgy_close_cursor(&cursor);
  return 0;
}

// EINVAL is taken to mean a value that does not fit in `size` and is turned into ENAMETOOLONG;
// other statuses pass unchanged.
tbs_status_t read_string(const rgy_entry_t *e, rgy_item_t item, size_t size, char *buffer) {
  tbs_status_t st = rgy_getstring_from_entry(e, item, size, buffer);
  return st == TBS_ST_EINVAL ? TBS_ST_ENAMETOOLONG : st;
}

// The usable storage pathname: the host-local one on this host, else the global one through
// the prefix map.  `stg` holds the global pathname on entry.
tbs_status_t usable_path(const char *host, const char *local, size_t stg_size, char *stg) {
  return fileutl_pick_path(host, local, stg, stg_size) == 0 ? 0 : TBS_ST_ENAMETOOLONG;
}

// `out` is written only on success, and the failure has been reported by then, so callers just
// return the status.
tbs_status_t default_region(int quiet, std::string *out) {
  char *region = nullptr;
  const tbs_status_t st = rgy_get_default_region(&region);
  if (st != 0) {
    map_rgy_say(quiet, vob::MAP_MSG_RGY_REGION, tbs_strerror(st));
    return st;
  }
  *out = region;
  return 0;
}

}  // namespace

extern "C" {

// Combines two registry entries of one replica. The object entry fills `host` and `local`, the tag
// entry in the region puts the global pathname in `stg`, and usable_path then leaves there the
// pathname this host is to use.
tbs_status_t map_rgy_get_replica_info(const tbs_uuid_t *replica_uuid, int quiet,
                                      const char *rgy_host, const char *region, int mode,
                                      int check, size_t host_size, char *host,
                                      size_t local_size, char *local, size_t stg_size,
                                      char *stg) {
  vob::trace_called(vob::kMapSubsystem, "map_rgy_get_replica_info");
  tbs_status_t st = rgy_getinfo_by_uuid(RGY_DB_VOB_OBJECT, rgy_host, nullptr,
                                        RGY_ITEM_VOB_REPLICA, replica_uuid, host_size, host,
                                        local_size, local, 0, nullptr, 0, nullptr);
  if (st != 0) {
    map_rgy_say(quiet, vob::MAP_MSG_RGY_REPLICA, map_rgy_text(replica_uuid).c_str(),
                tbs_strerror(st));
    return st;
  }
  // Only mode 1 with neither a `stg` buffer nor `check` can stop at the object entry. In the other
  // cases the tag entry must be found as well.
  if (stg == nullptr && !check && mode == 1) return 0;
  char scratch[kMapRgyPathSize];
  // Without a caller's buffer the tag lookup and the choice of path still run, in scratch space;
  // their status is the result and the pathname is dropped.
  if (stg == nullptr) {
    stg = scratch;
    stg_size = sizeof scratch;
  }
  std::string reg;
  if (region != nullptr) {
    reg = region;
  } else {
    st = default_region(quiet, &reg);
    if (st != 0) return st;
  }
  char tag_host[kMapRgyHostSize] = "";
  st = rgy_getinfo_by_uuid(RGY_DB_VOB_TAG, rgy_host, reg.c_str(), RGY_ITEM_VOB_REPLICA,
                           replica_uuid, mode == 1 ? 0 : sizeof tag_host,
                           mode == 1 ? nullptr : tag_host, 0, nullptr, stg_size, stg, 0,
                           nullptr);
  if (st == TBS_ST_EINVAL) st = TBS_ST_ENAMETOOLONG;  // a pathname that does not fit
  if (st != 0) {
    map_rgy_say(quiet, vob::MAP_MSG_RGY_TAG, map_rgy_text(replica_uuid).c_str(), tbs_strerror(st));
    return st;
  }
  // `stg` holds the tag entry's global pathname at this point, as usable_path requires.
  return usable_path(host, local, stg_size, stg);
}

// Fills the buffers from the first tag entry whose wanted items can all be read, then counts that
// entry and those after it. If the first of three entries cannot be read, the second fills the
// buffers and *count ends at 2. A null buffer skips its item, so three null buffers just count. On
// failure the buffers may hold part of an entry.
tbs_status_t map_rgy_find_tag_entry(const char *region, const tbs_uuid_t *replica_uuid,
                                    int quiet, size_t tag_size, char *tag, size_t host_size,
                                    char *host, size_t global_size, char *global,
                                    int32_t *count) {
  *count = 0;
  const std::string u = map_rgy_text(replica_uuid);
  const tbs_status_t st =
      walk(RGY_DB_VOB_TAG, region, RGY_ITEM_VOB_REPLICA, replica_uuid, [&](const rgy_entry_t *e) {
        // The buffers are already filled; later entries must not overwrite them and only add to
        // the count.
        if (*count > 0) {
          ++*count;
          return true;
        }
        struct Read {
          size_t size;
          char *buffer;
          rgy_item_t item;
          int msg;
        } reads[] = {{tag_size, tag, RGY_ITEM_TAG, vob::MAP_MSG_RGY_TAG_TAG},
                     {host_size, host, RGY_ITEM_HOSTNAME, vob::MAP_MSG_RGY_TAG_HOST},
                     {global_size, global, RGY_ITEM_GLOBAL_PATH, vob::MAP_MSG_RGY_TAG_GLOBAL}};
        for (const Read &r : reads) {
          if (r.buffer == nullptr) continue;
          const tbs_status_t rs = read_string(e, r.item, r.size, r.buffer);
          if (rs != 0) {
            map_rgy_say(quiet, r.msg, u.c_str(), tbs_strerror(rs));
            // Going on with *count still 0 lets the next entry try to fill the same buffers.
            return true;
          }
        }
        ++*count;
        return true;
      });
  if (st != 0) {
    map_rgy_say(quiet, vob::MAP_MSG_RGY_REPLICA, u.c_str(), tbs_strerror(st));
    return st;
  }
  return *count > 0 ? 0 : TBS_ST_NOT_FOUND;
}

tbs_status_t map_rgy_get_tag_by_uuid(const char *region, const tbs_oid_t *vob_oid, int quiet,
                                     size_t tag_size, char *tag, size_t host_size, char *host,
                                     size_t local_size, char *local, size_t stg_size, char *stg,
                                     tbs_uuid_t *replica_uuid, int32_t *more) {
  vob::trace_called(vob::kMapSubsystem, "map_rgy_get_tag_by_uuid");
  *more = 0;
  tbs_uuid_t family{};
  // Registry family entries are keyed by UUID, so the VOB's object identifier is converted before
  // the search.
  tbs_oid_to_uuid(vob_oid, &family);
  char oid_buf[64];
  const std::string oid_text = tbs_oid_to_str(vob_oid, oid_buf);
  int32_t found = 0;   // tag entries of the replica taken
  int32_t counted = 0; // tag entries of every qualifying replica
  const tbs_status_t st =
      walk(RGY_DB_VOB_OBJECT, nullptr, RGY_ITEM_VOB_FAMILY, &family, [&](const rgy_entry_t *e) {
        tbs_uuid_t replica{};
        tbs_status_t rs = rgy_getuuid_from_entry(e, RGY_ITEM_VOB_REPLICA, &replica);
        if (rs != 0) {
          map_rgy_say(quiet, vob::MAP_MSG_RGY_FAMILY_REPLICA, oid_text.c_str(), tbs_strerror(rs));
          // Stopping here leaves the walk's status at 0, so the outcome rests on `found`: not
          // found if no replica was taken yet, otherwise the one already taken stands.
          return false;
        }
        int32_t n = 0;
        if (found == 0) {
          rs = map_rgy_find_tag_entry(region, &replica, quiet, tag_size, tag, host_size, host,
                                      stg_size, stg, &n);
          if (rs == TBS_ST_NOT_FOUND) return true;
          if (rs != 0) return false;
          // The local pathname is in the object entry, while tag, host and global pathname came
          // from the tag entry. It must be read now, because walk deletes `e` after the visit.
          rs = read_string(e, RGY_ITEM_LOCAL_PATH, local_size, local);
          if (rs != 0) {
            map_rgy_say(quiet, vob::MAP_MSG_RGY_FAMILY_LOCAL, oid_text.c_str(), tbs_strerror(rs));
            return false;
          }
          *replica_uuid = replica;
          // Set only after all reads have worked, so a nonzero `found` means that the buffers and
          // *replica_uuid belong together.
          found = n;
          counted = n;
        } else {
          // With a replica taken, others are only counted: null buffers protect the results, and
          // quiet keeps their failures from being printed.
          if (map_rgy_find_tag_entry(region, &replica, 1, 0, nullptr, 0, nullptr, 0, nullptr,
                                     &n) == 0)
            counted += n;
        }
        // Two are enough to answer `more`. A replica with one tag entry lets the walk go on; one
        // with two ends it at once.
        return counted < 2;
      });
  if (st != 0) {
    map_rgy_say(quiet, vob::MAP_MSG_RGY_FAMILY, oid_text.c_str(), tbs_strerror(st));
    return st;
  }
  if (found == 0) return TBS_ST_NOT_FOUND;
  const tbs_status_t ps = usable_path(host, local, stg_size, stg);
  if (ps != 0) return ps;
  *more = counted > 1 ? 1 : 0;
  return 0;
}

// Mode 0 with `check` set makes the tag lookup run even when `stg` is null; null host and region
// select the defaults.
tbs_status_t map_rgy_getinfo_from_uuid(const tbs_uuid_t *replica_uuid, int quiet,
                                       size_t host_size, char *host, size_t local_size,
                                       char *local, size_t stg_size, char *stg) {
  return map_rgy_get_replica_info(replica_uuid, quiet, nullptr, nullptr, 0, 1, host_size, host,
                                  local_size, local, stg_size, stg);
}

tbs_status_t map_get_default_vobtag_by_oid(const tbs_oid_t *vob_oid, int quiet, size_t size,
                                           char *buffer) {
  std::string region;
  tbs_status_t st = default_region(0, &region);
  if (st != 0) return st;
  // These are filled because the lookup works with them; just the tag reaches the caller's buffer.
  char host[kMapRgyHostSize] = "", local[kMapRgyPathSize] = "", stg[kMapRgyPathSize] = "";
  tbs_uuid_t replica{};
  int32_t more = 0;
  st = map_rgy_get_tag_by_uuid(region.c_str(), vob_oid, quiet, size, buffer, sizeof host, host,
                               sizeof local, local, sizeof stg, stg, &replica, &more);
  // The lookup's own return for no replica found prints nothing, so the VOB is named here.
  if (st == TBS_ST_NOT_FOUND) {
    char oid_buf[64];
    map_rgy_say(quiet, vob::MAP_MSG_NO_REPLICA_IN_RGY, tbs_oid_to_str(vob_oid, oid_buf));
  }
  return st;
}

// The identity file is read quietly, so a failure there shows only in the status; `quiet` governs
// the registry part.
tbs_status_t map_get_default_vobtag_by_stgpname(const char *stg_pname, int quiet, size_t size,
                                                char *buffer) {
  tbs_oid_t oid{};
  const tbs_status_t st = map_read_vob_oid(stg_pname, 1, &oid);
  if (st != 0) return st;
  return map_get_default_vobtag_by_oid(&oid, quiet, size, buffer);
}

}  // extern "C"
