// The administration client: the server that acts for a host, and the view storage operations
// done on a host's behalf.  This host is served through the local calls; another host's
// administration server is found through its broker and kept, but its protocol is not part of
// this build, so every call through it answers as not available.
#include "adm/adm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "brokd/brokd_find.h"
#include "brokd/brokd_handle.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/server_id_nt.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "view/clnt/view_def.h"
#include "view/clnt/view_stg.h"
#include "view/clnt/view_utl.h"

struct adm_handle {
  std::string host;
  brokd_server_addr_t addr{};  // the administration server's addresses, from the broker
  adm_handle *next = nullptr;
};

namespace {

constexpr const char kSubsystem[] = "adm";
constexpr int kCreateDirMsg = 26;  // "Unable to create directory "%s": %s.\n" of the common table

// The kept connections, one per host, for the process's life.
adm_handle *&handles() {
  static adm_handle *head = nullptr;
  return head;
}

bool here(const char *host) {
  return host == nullptr || host[0] == '\0' || fileutl_is_localhost(host);
}

// The calls through another host's administration server.
tbs_status_t least(const char *call, int line) {
  tbs_log_int_error(kSubsystem, "%s not available\n", -1, __FILE__, line, nullptr, call);
  return TBS_ST_ERROR;
}

}  // namespace

extern "C" {

// --- Which server acts for a host ---

tbs_status_t adm_get_svch_info(adm_svch_t svch, int32_t *kind_out, adm_handle_t **handle_out,
                               const char **host_out) {
  *kind_out = ADM_KIND_LOCAL;
  *handle_out = nullptr;
  *host_out = nullptr;
  if (here(svch)) return 0;
  pfm_inhibit();
  adm_handle *h = handles();
  while (h != nullptr && !fileutl_hostnames_equal(h->host.c_str(), svch)) h = h->next;
  pfm_enable();
  if (h == nullptr) {
    brokd_handle_t *broker = nullptr;
    tbs_status_t st = brokd_get_handle(svch, &broker);
    if (st != 0) return st;
    brokd_server_addr_t addr{};
    const brokd_rpc_trait_t trait{ADM_PROGRAM, ADM_VERSION, 2};
    st = brokd_find_server(broker, &trait, &TBS_UUID_NULL, "", &addr);
    brokd_free_handle(broker);
    if (st != 0) return st;
    auto kept = std::make_unique<adm_handle>();
    kept->host = svch;
    kept->addr = addr;
    pfm_inhibit();
    kept->next = handles();
    h = handles() = kept.release();
    pfm_enable();
  }
  *kind_out = ADM_KIND_SERVER;
  *handle_out = h;
  *host_out = h->host.c_str();
  return 0;
}

// --- View storage on a host ---

// least form: adm_view_vrfy_stg_path, for another host
tbs_status_t adm_view_vrfy_stg_path(adm_handle_t *handle, const char *host, const char *path,
                                    const tbs_uuid_t *expected_uuid, int32_t *state_out,
                                    tbs_uuid_t *uuid_out) {
  if (handle != nullptr || !here(host)) return least("adm_view_vrfy_stg_path", __LINE__);
  return view_vrfy_stg_path(nullptr, path, expected_uuid, state_out, uuid_out);
}

// least form: adm_view_get_info, for another host
tbs_status_t adm_view_get_info(adm_handle_t *handle, const char *host, const char *path,
                               const credutl_sid_credentials_t *credentials,
                               view_info_t **info_out) {
  *info_out = nullptr;
  if (handle != nullptr || !here(host)) return least("adm_view_get_info", __LINE__);
  return view_get_info(nullptr, path, credentials, info_out);
}

void adm_view_get_info_free(adm_handle_t *handle, const char *host,
                            const credutl_sid_credentials_t *credentials, view_info_t *info) {
  // Another host's server never hands out a record in this build; what there is was built
  // here.
  (void)handle;
  (void)host;
  view_get_info_free(nullptr, credentials, info);
}

// least form: adm_stg_view_create, for another host
tbs_status_t adm_stg_view_create(const char *host, const stgloc_entry_t *, const char *,
                                 const credutl_sid_credentials_t *credentials,
                                 const void *definition, uint32_t mode, int32_t, int32_t,
                                 const char *host_local_path) {
  if (!here(host)) return least("adm_stg_view_create", __LINE__);
  const int e = server_create_fsobj(host_local_path, credentials, int(mode), 1);
  if (e != 0) {
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCreateDirMsg, host_local_path,
               imsg_strerror(e));
    return tbs_errno2status(e);
  }
  const tbs_status_t st = view_init_storage_from_hostpaths(
      host_local_path, credentials, static_cast<const view_definition_info_t *>(definition));
  if (st != 0) server_remove_tree(host_local_path, 6);
  return st;
}

// least form: adm_stg_view_delete, for a storage that is not this host's
tbs_status_t adm_stg_view_delete(const credutl_sid_credentials_t *, const tbs_uuid_t *view_uuid,
                                 const char *host_local_path) {
  // The storage is this host's when its definition file here names this host's server.
  view_definition_info_t info{};
  pfm_inhibit();
  const bool local = fileutl_exists(host_local_path) != 0;
  pfm_enable();
  bool mine = false;
  if (local) {
    std::string def = std::string(host_local_path) + "\\" VIEW_DEF_FILE;
    FILE *probe = unix_nt_fopen(def.c_str(), "r");
    if (probe != nullptr) {
      unix_nt_fclose(probe);
      if (view_read_definition_info_file(def.c_str(), &info) == 0) {
        mine = info.host_line != nullptr && here(info.host_line);
        view_free_definition_info(&info);
      }
    }
  }
  if (!mine) return least("adm_stg_view_delete", __LINE__);
  return view_remove_stg_dir(host_local_path, view_uuid);
}

// least form: adm_stg_hostname_create, for another host
tbs_status_t adm_stg_hostname_create(const char *host_local_path, const char *host) {
  if (!here(host)) return least("adm_stg_hostname_create", __LINE__);
  const char *name = host != nullptr && host[0] != '\0' ? host : sysutl_myhostname();
  // The file gets the storage directory's owner and group, written anew: the descriptor a new
  // file takes over from its directory is not one a merge can read.
  credutl_sid_credentials_t ids{};
  int mode = 0;
  const bool known = server_get_fsobj_protections(host_local_path, 1, &ids, &mode) == 0;
  return server_create_hostname_file(host_local_path, name, known ? &ids : nullptr) == 0
             ? 0
             : TBS_ST_ERROR;
}

// least form: adm_vob_ob_vrfy_stg_path
tbs_status_t adm_vob_ob_vrfy_stg_path(adm_handle_t *, const char *, const char *,
                                      const tbs_oid_t *, const tbs_uuid_t *, int32_t *,
                                      tbs_oid_t *, tbs_uuid_t *) {
  return least("adm_vob_ob_vrfy_stg_path", __LINE__);
}

void hostadmin_print_verid(void) {
  imsg_print(IMSG_KIND_OK, "%-*s %s (%s)\n", -1, 33, "hostadmin", "8.0.1.15",
             "Thu Aug 10 14:24:36 2017");
}

}  // extern "C"
