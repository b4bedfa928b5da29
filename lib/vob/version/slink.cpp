// Symbolic links: the link text read, and the module's message table, which holds no text of
// its own (the link operations print from the general and the shared tables).
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ver_priv.h"
#include "vob/version/slink.h"

namespace {

using vob::objr::Read;

constexpr vob::objr::Facility kSlink{"vob/slink", "slink"};
constexpr vob_mtype_t kSlinkMtypeSlink = 7;

const imsg_msg_table_t kSlinkTable = {"vob_lib", "vob/slink", 27, 0, nullptr, nullptr};

}  // namespace

extern "C" {

tbs_status_t slink_get_text(vobh_t vobh, tbs_dbid_t slink, size_t size, char *buffer) {
  static constexpr const char kName[] = "slink_get_text";
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  const tbs_status_t st = vob::objr::with_read(
      vobh, kName, buffer != nullptr && size > 0,
      [&](Read &r) {
        tbs_status_t s = vob::verr::check_kind(r, kSlink, kName, slink,
                                               [](vob_mtype_t m) { return m == kSlinkMtypeSlink; });
        if (s != 0) return s;
        const int32_t room = size > size_t(INT32_MAX) ? INT32_MAX : int32_t(size);
        return r.check_db(db_slink_get_text(r.dbh(), uint32_t(slink), room, buffer), __LINE__);
      },
      kSlink);
  if (st != 0 && buffer != nullptr && size > 0) buffer[0] = '\0';
  return st;
}

const imsg_msg_table_t *_slink_vob_msg_table_adr(void) { return &kSlinkTable; }

}  // extern "C"
