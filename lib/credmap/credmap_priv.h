// The mapping tables and the same-domain decision, shared by the files of the library.
#ifndef QL_LIB_CREDMAP_CREDMAP_PRIV_H
#define QL_LIB_CREDMAP_CREDMAP_PRIV_H

#include <cstdint>
#include <string>

#include "ks/credutl.h"

namespace credmap {

constexpr int32_t kNobodyId = -2;
constexpr int32_t kDontCareId = -1;

// The seven tables, in the order the dump prints them.
enum class Table { same_domain, loc_rmt, rmt_loc, sid_posix, posix_sid, rmt_name, name_sid };

struct Decision {
  bool known = false;
  bool windows = false;
  bool same = false;
};

// Creates (or opens) the tables once per process.
void create_tables();
// Host names past 65 characters are never kept in a table.
bool host_cacheable(const char *host);
Decision same_domain(const char *host);
// The host answered through its mapping server without being known: it counts as not Windows.
void record_not_windows(const char *host);

bool lookup_sid(Table t, const char *host, const credutl_sid_t &from, credutl_sid_t *to);
void enter_sid(Table t, const char *host, const credutl_sid_t &from, const credutl_sid_t &to);
bool lookup_posix(const char *host, const credutl_sid_t &sid, int32_t *id, bool *group);
void enter_posix(const char *host, const credutl_sid_t &sid, int32_t id, bool group);
void enter_posix_sid(const char *host, int32_t id, bool group, const credutl_sid_t &sid);
bool lookup_remote_name(const char *host, const credutl_sid_t &sid, std::string *name);
// The change count of a table (see phash_change_count); false while it is being changed.
bool table_changes(Table t, uint32_t *count);
void enter_remote_name(const char *host, const credutl_sid_t &sid, const std::string &name);

// The caller's own credentials for the host (NULL: this host): its whole credentials without
// this host's own groups for a "[-]" host, else the process's SID credentials.
int own_credentials(const char *host, credutl_sid_credentials_t *own);
// "[-]" account names of the process's domain, by name ignoring case and the group flag.
bool lookup_name_sid(const std::string &name, bool group, credutl_sid_t *sid);
void enter_name_sid(const std::string &name, bool group, const credutl_sid_t &sid);

int local_sid_to_remote_posix(const credutl_sid_credentials_t *in, const char *host,
                              credutl_credentials_t *out);

}  // namespace credmap

#endif
