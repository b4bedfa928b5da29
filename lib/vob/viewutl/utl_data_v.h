// Private to lib/vob/viewutl: the file-level steps that a checkout, uncheckout and checkin in a
// view share: setting a file aside under its ".keep" name, making a placed file writable,
// re-applying a version's stored mode, and the checks on the names the view server gives.
#ifndef QL_LIB_VOB_VIEWUTL_UTL_DATA_V_H
#define QL_LIB_VOB_VIEWUTL_UTL_DATA_V_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr.h"
#include "vob/session/map.h"

namespace vob::viewutl {

// Pathname buffers of these utilities.
inline constexpr size_t kPnameSize = 1024;

// Sets the file at `pname` aside under its kept name (pname.keep, else pname.keep.1, .2, ...):
// renamed, or with `copy` copied into a name that did not exist (never over another file).  0
// when there is no file; after a failed rename the warning and the error's status; after a
// failed copy 1001.  The kept name goes to `kept` (kPnameSize bytes) when given.
tbs_status_t keep_file(const char *pname, bool copy, char *kept = nullptr);

// The mode of a placed file: the stored mode with owner write, group write where the group may
// read and other write where others may read, less `mask`.
mode_t writable_mode(uint32_t stored, mode_t mask);

// Sets writable_mode of the stored mode under the process's umask on the placed file (the
// host keeps the owner's write permission as the read-only attribute); with `preserve_time`
// the stored modification time too.  A failure only warns: always 0.
tbs_status_t make_writable(const char *pname, const tbs_fstat_db_t &stored, bool preserve_time);

// Sets the version's stored mode, less the umask, on the file: the read's failure is returned;
// a failure to set it only warns (0).
tbs_status_t reapply_mode(vobh_t vobh, tbs_dbid_t version, const char *pname);

// Copies the cleartext into the view: into `target`, made by this copy alone, or when that
// fails (but for a full disk, 1078, which ends it) into the first free name of
// target.checkedout, .checkedout.1, ...; a partial copy is removed.  The placed file is made
// writable (make_writable) and its name goes to `placed`.  The status of the failed target copy
// when the checked-out copy fails too.  Every failure tells the user to uncheckout and check
// out again: the checkout stays.
tbs_status_t copy_to_view(const char *cleartext, const char *target, const tbs_fstat_db_t &stored,
                          bool preserve_time, std::string *placed);

// True when the view server's cleartext pathname names a place inside the VOB's storage: not
// empty, not absolute, not drive-qualified and without a ".." component.
bool cleartext_in_vob(const char *vrel);

// What the placement of a checkout's data is told: the checked-out version of the VOB, the
// view (its handle and uuid, dynamic or snapshot), the lookup's file handle of the element, the
// target and the element's pathname, and the options that matter here.
struct PlaceIn {
  vobh_t vobh = nullptr;
  tbs_dbid_t ckout = 0;
  view_clnt_handle_t *view = nullptr;
  const tbs_uuid_t *uuid = nullptr;
  view_fhandle_t lookup{};
  const char *target = nullptr;
  const char *pname = nullptr;
  const char *tag = nullptr;  // the view's, named in the invalidation after a wink-in
  bool no_data = false, preserve_time = false, snapshot = false;
  // A snapshot view's file: changed since its load, the name the checkout set it aside under
  // (null: none), and the version the workspace holds.
  bool hijacked = false;
  const char *saved_hijacked = nullptr;
  tbs_dbid_t loaded = 0;
  // The saved hijacked file is merged with the checked-out version (the loaded one the base).
  bool merge = false;
};

// Whether version `a` is `b`, or version 0 of a branch that grew from a version equivalent to
// `b` (the same data).
bool equivalent_version(vobh_t vobh, tbs_dbid_t a, tbs_dbid_t b);

// Places the data of the checked-out version at the target: an existing file of a dynamic
// view (or a hijacked one of a snapshot view) at the element's pathname is kept first, a
// hijacked file the checkout set aside comes back as the data (or is merged with it into the
// target, the data in a ".checkedout" copy, when asked), a snapshot view's loaded file
// that holds the data only becomes writable, then the nearest predecessor with data is
// winked in (a derived object, in a dynamic view) or found by oid on the view server and its
// cleartext copied (copy_to_view).  *placed_ver is that version (0: none placed).  The VOB is
// not touched: a failure leaves the checkout.
tbs_status_t place_checked_out(const PlaceIn &in, tbs_dbid_t *placed_ver);

}  // namespace vob::viewutl

#endif
