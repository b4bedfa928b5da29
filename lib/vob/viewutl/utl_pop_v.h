// Private to lib/vob/viewutl: what the view update after an uncheckout or checkin reads from
// the extended directory entries of the element's name.
#ifndef QL_LIB_VOB_VIEWUTL_UTL_POP_V_H
#define QL_LIB_VOB_VIEWUTL_UTL_POP_V_H

#include <cstddef>
#include <cstdint>

#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "vob/session/map.h"

namespace vob::viewutl {

// The size of the entry buffer the view update asks the view server to fill.
inline constexpr uint32_t kReaddirExtBufSize = 632;

// The entries of one name: the oid of the first that carries flag 0x1, and whether any
// carries 0x200 (the element is loaded in the snapshot view).
struct NameEntries {
  bool found = false;
  tbs_oid_t oid{};
  bool loaded = false;
};

// Walks the `used` bytes of extended entries in `buf` (peer input) and fills `out` from those
// named `leaf` (case folded).  Every entry must hold at least its header and its name within
// its record, which is its header, name and terminator rounded up to 4, inside the used length;
// anything else answers 1001 (the caller reports the internal error), and nothing past `used`
// is read.
tbs_status_t scan_name_entries(const char *buf, size_t used, const char *leaf, NameEntries *out);

// What the view update is told: the element's VOB, pathname and meta-type, the view (tag,
// server host, storage pathname, uuid), whether the checked-out file is kept, and the operation
// (an uncheckout, or the checkin that the view server's entry is compared with).
struct PopIn {
  vobh_t vobh = nullptr;
  const char *pname = nullptr;
  int32_t mtype = 0;
  const char *tag = nullptr, *host = nullptr, *stg = nullptr;
  const tbs_uuid_t *uuid = nullptr;
  bool keep = false;
  bool uncheckout = true;
  // A checkin's data: the object the data pathname showed (null: unknown), the source
  // pathname (null: the element's own file) and whether the view server is told that the
  // element's name now stands for another object.
  const tbs_oid_t *src_oid = nullptr;
  const char *src_pname = nullptr;
  bool change_oid = false;
  // The checked-in version, whose stored mode a snapshot view's file takes (0: none).
  tbs_dbid_t new_version = 0;
};

// What the callers learn of the view.
struct PopOut {
  uint32_t text_mode = 0;
  bool snapshot = false, web = false, automatic = false;
  bool loaded = false, reload = false, update_running = false;
};

// Brings the view up to date after an uncheckout or checkin: the view server drops the
// element's name, the checked-out file is kept (".keep") or, being view-private, removed (a
// checkin keeps the file unless the data came from elsewhere or was the file itself).  In a
// snapshot view the file is the workspace's: kept (copied when a checkin leaves it in place),
// or removed after an uncheckout or a checkin from elsewhere, which mark the element for
// reload; a checkin of the file itself gives it the new version's stored mode.  Warnings for
// what fails; the status of the step that ends the update.
tbs_status_t pop_view(const PopIn &in, PopOut *out);

}  // namespace vob::viewutl

#endif
