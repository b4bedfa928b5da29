// This host's registry server role: the registry hosts it uses, configuration requests to a
// broker, the server type, promotion of a standby and demotion of a promoted master.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "brokd/brokd_handle.h"
#include "brokd/rgy.h"
#include "brokd/rgy_xdr.h"
#include "ks/sysutl.h"
#include "nt/ntregy.h"
#include "nt/unixemu.h"
#include "rgy_priv.h"
#include "tbs/tbs_product.h"

namespace {

// The index is the type number used throughout this file (1 is master, 4 is standby) and the text
// is what the server type parameter stores. Reordering or rewording an entry changes how stored
// settings are read.
constexpr const char *kTypeNames[] = {"not a server", "master", "slave", "backup", "standby"};
// Bounds both the lookup by text and the range check on numbers, so it has to change together with
// the table above.
constexpr int kTypeCount = 5;
// Room for the longest name, "not a server", which takes 13 bytes with its terminator.
constexpr size_t kTypeSize = 32;
constexpr char kHostsConf[] = "rgy_hosts.conf";
constexpr size_t kPathMax = 1023;

// Lets unique_ptr return a broker handle through brokd_free_handle instead of delete.
struct HandleFree {
  void operator()(brokd_handle_t *h) const { brokd_free_handle(h); }
};

// Turns a missing host name into "", so that the result can go straight into messages and string
// calls.
const char *this_host() {
  const char *h = sysutl_myhostname();
  return h != nullptr ? h : "";
}

// "rgy_hosts.conf" in the host's configuration directory and its saved copy; false when the
// saved copy's path does not fit.
bool conf_paths(std::string *conf, std::string *saved) {
  char buf[TBS_PATH_SIZE + 8] = "";
  if (tbs_product_host_config_dir(buf, kHostsConf) == nullptr) return false;
  *conf = buf;
  *saved = *conf + ".old";
  // Checking the longer path is enough: conf is four characters shorter, so it fits whenever saved
  // does.
  return saved->size() <= kPathMax;
}

// Demotes this host from master to `type`; failures have printed their messages.
tbs_status_t demote(int32_t type) {
  // The order matters: check for the saved configuration, have the broker act on request 13, store
  // the new type, then move the saved file over the current one. The first check changes nothing,
  // so failing there leaves the host as it was.
  const char *me = this_host();
  std::string conf, saved;
  if (!conf_paths(&conf, &saved)) return TBS_ST_ERROR;
  // Mode 0 asks only whether the file exists. The saved copy is taken as the sign of an earlier
  // promotion, and the last step needs it to restore the configuration.
  if (unix_nt_access(saved.c_str(), 0) != 0) {
    imsg_print(IMSG_KIND_ERROR, rgy::table(), rgy::MSG_CANT_DEMOTE, me);
    imsg_print(IMSG_KIND_ERROR, rgy::table(), rgy::MSG_NOT_PROMOTED);
    return TBS_ST_ERROR;
  }
  // A broker that did not stop the master leaves everything as it was: this host stays the
  // master and keeps its configuration.
  tbs_status_t st = rgy_svr_conf_change(me, 13, 0);
  // Each step runs only when the one before succeeded. Nothing is rolled back: if the rename
  // fails, the new type is already stored.
  if (st == TBS_ST_OK) st = rgy_set_svr_type(type);
  if (st == TBS_ST_OK && unix_nt_rename(saved.c_str(), conf.c_str()) != 0) st = TBS_ST_ERROR;
  if (st != TBS_ST_OK) {
    imsg_print(IMSG_KIND_ERROR, rgy::table(), rgy::MSG_CANT_DEMOTE, me);
    imsg_print(IMSG_KIND_ERROR, rgy::table(), rgy::MSG_UNRECOVERABLE);
    return st;
  }
  return TBS_ST_OK;
}

}  // namespace

// Kind 10 replaces the main registry host and kind 11 the backup; the other of the pair is written
// back as read. With A and B stored, kind 10 and "C" give C and B. NULL counts as "".
extern "C" tbs_status_t rgy_clnt_conf_change(int32_t kind, const char *host) {
  const char *text = host != nullptr ? host : "";
  char cur_host[RGY_HOST_SIZE] = "";
  char cur_backup[RGY_HOST_SIZE] = "";
  size_t hl = 0, bl = 0;
  registry_prop_get_hostnames_local(sizeof cur_host, sizeof cur_backup, &hl, &bl, cur_host,
                                    cur_backup);
  tbs_status_t st = TBS_ST_OK;
  // The limit leaves room for the terminator, so a stored name can be read back into the
  // RGY_HOST_SIZE buffers used here.
  if (std::strlen(text) >= RGY_HOST_SIZE || (kind != 10 && kind != 11)) {
    st = TBS_ST_ERROR;
  } else {
    st = kind == 10 ? registry_prop_set_hostnames_local(0, 0, text, cur_backup)
                    : registry_prop_set_hostnames_local(0, 0, cur_host, text);
  }
  if (st != TBS_ST_OK) imsg_print(IMSG_KIND_ERROR, rgy::table(), rgy::MSG_BAD_CONF_REQUEST, text);
  return st;
}

// Passes the request to the broker on `host` and returns that broker's status; TBS_ST_NOT_FOUND
// means no handle was obtained. The last parameter is ignored.
extern "C" tbs_status_t rgy_svr_conf_change(const char *host, int32_t kind, int32_t) {
  brokd_handle_t *raw = nullptr;
  if (brokd_get_handle(host, &raw) != 0 || raw == nullptr) return TBS_ST_NOT_FOUND;
  // The handle goes back when a fault passes through the call as well.
  std::unique_ptr<brokd_handle_t, HandleFree> handle(raw);
  return brokd_rgy_svr_conf_change(handle.get(), RGY_PROTO_VERSION, kind, "");
}

// The broker's request 12 has to succeed before this host's main registry host is switched to
// `host`; the backup entry is kept. A failure of the second step is returned without undoing the
// first.
extern "C" tbs_status_t rgy_promote_standby_svr(const char *host) {
  tbs_status_t st = rgy_svr_conf_change(host, 12, 0);
  if (st != TBS_ST_OK) {
    imsg_print(IMSG_KIND_ERROR, rgy::table(), rgy::MSG_CANT_START, host != nullptr ? host : "",
               tbs_strerror(st));
    return st;
  }
  return rgy_clnt_conf_change(10, host);
}

// The caller owns the text and releases it with free. NULL means only that memory ran out; a type
// that cannot be read is "".
extern "C" char *get_rgy_svr_type_str(void) {
  char *text = static_cast<char *>(std::malloc(kTypeSize));
  if (text == nullptr) return nullptr;
  std::memset(text, 0, kTypeSize);
  const int32_t rc = ntregy_get_param(NTREGY_PARAM_SERVER_TYPE, kTypeSize, text, nullptr);
  if (rc != 0) {
    text[0] = '\0';
    // Code 2 is the one failure that passes without a message; the result is empty all the same.
    if (rc != 2)
      imsg_print(IMSG_KIND_ERROR, rgy::table(), rgy::MSG_READ_SERVER_TYPE, static_cast<long>(rc));
  }
  text[kTypeSize - 1] = '\0';
  return text;
}

// The comparison is exact, and a text that matches no name, an empty one included, yields 0, "not
// a server".
extern "C" int32_t get_rgy_svr_type(void) {
  char *text = get_rgy_svr_type_str();
  if (text == nullptr) return 0;
  int32_t type = 0;
  for (int i = 0; i < kTypeCount; ++i)
    if (std::strcmp(text, kTypeNames[i]) == 0) type = i;
  std::free(text);
  return type;
}

// Only stores the name for types 0 to 4; no broker is contacted, so a change that involves the
// running master goes through rgy_change_server_type.
extern "C" tbs_status_t rgy_set_svr_type(int32_t type) {
  if (type < 0 || type >= kTypeCount) return TBS_ST_NOT_FOUND;
  const int32_t rc = ntregy_set_param(NTREGY_PARAM_SERVER_TYPE, kTypeNames[type], nullptr);
  if (rc != 0) {
    imsg_print(IMSG_KIND_ERROR, rgy::table(), rgy::MSG_SET_SERVER_TYPE, static_cast<long>(rc),
               kTypeNames[type]);
    return TBS_ST_ERROR;
  }
  imsg_print(IMSG_KIND_OK, rgy::table(), rgy::MSG_SERVER_TYPE_IS, kTypeNames[type]);
  return TBS_ST_OK;
}

// Asking for the current type succeeds without doing anything, which is also the only way type 0
// is accepted. Master can be reached from standby alone.
extern "C" tbs_status_t rgy_change_server_type(int32_t type) {
  const int32_t current = get_rgy_svr_type();
  if (current == type) return TBS_ST_OK;
  const char *me = this_host();
  if (type == 1) {
    if (current != 4) {
      imsg_print(IMSG_KIND_ERROR, rgy::table(), rgy::MSG_NOT_STANDBY, me);
      return TBS_ST_ERROR;
    }
    tbs_status_t st = rgy_promote_standby_svr(me);
    if (st != TBS_ST_OK) return st;
    imsg_print(IMSG_KIND_OK, rgy::table(), rgy::MSG_SERVER_TYPE_IS, kTypeNames[1]);
    return TBS_ST_OK;
  }
  if (type >= 2 && type <= 4) {
    // Only a master needs the demotion steps; for any other current type, storing the new name is
    // the whole change.
    if (current != 1) return rgy_set_svr_type(type);
    if (demote(type) != TBS_ST_OK) {
      imsg_print(IMSG_KIND_ERROR, rgy::table(), rgy::MSG_CANT_DEMOTE, me);
      return TBS_ST_ERROR;
    }
    return TBS_ST_OK;
  }
  imsg_print(IMSG_KIND_ERROR, rgy::table(), rgy::MSG_UNRECOGNIZED_TYPE);
  return TBS_ST_ERROR;
}
