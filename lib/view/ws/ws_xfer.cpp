// Workspace file transfer through the file copy service, with the one-entry connection cache of
// a scope load: two files of one VOB share a connection; a file of another VOB closes it.
#include "view/ws/ws_xfer.h"

#include <cstring>
#include <string>

#include "ks/stg.h"
#include "qlfs/qlfs.h"
#include "tbs/tbs_product.h"
#include "vob/api/vob_ob.h"
#include "vob/session/vob_xfer.h"
#include "ws_priv.h"

// Sends or receives one file between the workspace and a VOB, and can keep the open connection for
// the next call. Both entry points lead to xfer_file, which takes any matching connection out of
// the caller's cache, registers the replica, asks whether the VOB uses the service, copies the
// file and puts the connection back on success. The caller owns the cache: it starts as a null
// pointer, is allocated on first use and is released with ws_xfer_free_cache. A failed connect or
// copy frees it and nulls the caller's pointer.
struct ws_xfer_cache {
  int is_vob_object;
  tbs_uuid_t replica;
  qlfs_handle_t *connection;
};

namespace {

namespace ws_xfer {

using ws::kFacility;
using ws::kPathSize;

constexpr const char kConnect[] = "Unable to connect to VOB \"%s\": %s.\n";
constexpr const char kNyiXfer[] = "NYI: xfering view private objects.\n";

void drop(ws_xfer_cache_t **cache) {
  if (cache == nullptr || *cache == nullptr) return;
  ws_xfer_free_cache(*cache);
  *cache = nullptr;
}

tbs_status_t xfer_file(bool send, int is_vob, const tbs_uuid_t *replica, const char *source,
                       const char *destination, ws_xfer_cache_t **cache) {
  qlfs_handle_t *connection = nullptr;
  if (cache != nullptr) {
    ws_xfer_cache_t *c = *cache;
    if (c == nullptr) {
      c = static_cast<ws_xfer_cache_t *>(stg_malloc(sizeof(ws_xfer_cache_t)));
      if (c == nullptr) return TBS_ST_ENOMEM;
      // Zeroing makes the connection null, so an entry left behind by an early return can still be
      // reused or freed.
      std::memset(c, 0, sizeof *c);
      *cache = c;
    } else if (c->connection != nullptr) {
      if (c->is_vob_object == is_vob && tbs_uuid_eq(&c->replica, replica)) {
        connection = c->connection;
      } else {
        qlfs_free_handle(c->connection);
      }
      // From here the local variable alone owns the handle. If the cache kept it too, the error
      // paths would free it twice, once directly and once through drop.
      c->connection = nullptr;
    }
  }
  if (!is_vob) {
    if (connection != nullptr) qlfs_free_handle(connection);
    tbs_log_int_error(ws::kFacility, kNyiXfer, -1, __FILE__, __LINE__, nullptr);
    return TBS_ST_ERROR;
  }
  vob_ob_vobh_t vob = nullptr;
  tbs_status_t st = vob_ob_register_replica(replica, nullptr, "", "", 1, &vob);
  if (st != 0) {
    char text[64];
    imsg_print_shared(IMSG_KIND_ERROR, ws::kFacility, kConnect, -1, tbs_uuid_to_str(replica, text),
                      tbs_strerror(st));
    if (connection != nullptr) qlfs_free_handle(connection);
    drop(cache);
    return st;
  }
  int use = 0;
  st = vob_ob_use_qlfs(vob, &use);
  // Not-found is the answer given below, without a message, when the VOB does not use the service,
  // so a real failure must not carry that code.
  if (st == TBS_ST_NOT_FOUND) st = TBS_ST_ERROR;
  if (st == 0 && !use) {
    if (connection != nullptr) qlfs_free_handle(connection);
    drop(cache);
    return TBS_ST_NOT_FOUND;
  }
  if (st == 0) {
    auto *v = reinterpret_cast<vobh_t>(vob);
    if (send) {
      st = cache != nullptr ? vob_xfer_sendfile_unshared(v, source, destination, &connection)
                            : vob_xfer_sendfile(v, source, destination, &connection);
    } else {
      char local[ws::kPathSize] = "";
      // The receive call gets a writable buffer and its size, hence the local copy. The terminator
      // needs room too: a path of kPathSize - 1 characters fits, one of kPathSize is refused.
      if (std::strlen(destination) >= sizeof local) {
        ws::buffer_too_small(ws::kFacility, __FILE__, __LINE__);
        st = TBS_ST_ENAMETOOLONG;
      } else {
        std::strcpy(local, destination);
        st = cache != nullptr
                 ? vob_xfer_recvfile_unshared(v, source, sizeof local, local, &connection)
                 : vob_xfer_recvfile(v, source, sizeof local, local, &connection);
      }
    }
    if (st == TBS_ST_NOT_FOUND) st = TBS_ST_ERROR;
  }
  if (st != 0) {
    imsg_print_shared(IMSG_KIND_ERROR, ws::kFacility, view::common(), view::CMSG_COPY, source,
                      destination, tbs_strerror(st));
    if (connection != nullptr) qlfs_free_handle(connection);
    drop(cache);
    return st;
  }
  // For files of VOBs A, A, B, the second call reuses the handle stored here by the first, and the
  // third frees it and stores its own.
  if (cache != nullptr) {
    (*cache)->is_vob_object = is_vob;
    (*cache)->replica = *replica;
    (*cache)->connection = connection;
  } else if (connection != nullptr) {
    qlfs_free_handle(connection);
  }
  return 0;
}

}  // namespace ws_xfer

}  // namespace

extern "C" {

tbs_status_t ws_xfer_recvfile(int is_vob_object, const tbs_uuid_t *replica_uuid,
                              const char *source, const char *destination,
                              ws_xfer_cache_t **cache) {
  ws::trace_called(ws::kFacility, "ws_xfer_recvfile");
  return ws_xfer::xfer_file(false, is_vob_object, replica_uuid, source, destination, cache);
}

tbs_status_t ws_xfer_sendfile(int is_vob_object, const tbs_uuid_t *replica_uuid,
                              const char *source, const char *destination,
                              ws_xfer_cache_t **cache) {
  ws::trace_called(ws::kFacility, "ws_xfer_sendfile");
  return ws_xfer::xfer_file(true, is_vob_object, replica_uuid, source, destination, cache);
}

// The pointer comes by value, so the caller's copy dangles afterwards unless it is cleared, as
// drop does.
void ws_xfer_free_cache(ws_xfer_cache_t *cache) {
  if (cache == nullptr) return;
  if (cache->connection != nullptr) qlfs_free_handle(cache->connection);
  stg_free(cache);
}

}  // extern "C"
