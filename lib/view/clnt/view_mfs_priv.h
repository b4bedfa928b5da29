// Private to lib/view: the driver exchange shared by the driver modules (view_mfs,
// view_mfs_ctl, view_dezo_cred): buffer handles held for one exchange, counted strings, the
// pathname pair and the block sent with its retry rule.
#ifndef VIEW_CLNT_VIEW_MFS_PRIV_H
#define VIEW_CLNT_VIEW_MFS_PRIV_H

#include <stddef.h>
#include <stdint.h>

#include "dezo/dezo_ioctl.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_mfs.h"

namespace view::mfs {

// The errno of a Win32 status of an exchange: an aborted call is an interrupted one (EINTR,
// repeated), an operation the driver does not take is ENOTTY, the rest the system's mapping.
int win_errno(uint32_t win);

// Buffers entered in drvctl's table for one exchange, released on every way out.  A buffer
// that cannot be entered marks the set failed (ENOMEM).  The records of these commands name
// a few buffers each; the set holds kMax.
class Handles {
 public:
  Handles() = default;
  ~Handles();
  Handles(const Handles &) = delete;
  Handles &operator=(const Handles &) = delete;

  // The handle of `size` bytes at `data`; 0 for no buffer (NULL or size 0) or on failure.
  uint32_t enter(void *data, size_t size);
  // The handle of a copy of `size` bytes, freed with the set: the driver's answer carries
  // every buffer back, so what a caller gives to be read (a constant text too) is never
  // written.
  uint32_t enter_copy(const void *data, size_t size);
  bool failed() const { return failed_; }
  const uint32_t *list() const { return list_; }
  uint32_t count() const { return count_; }

 private:
  static constexpr uint32_t kMax = 64;
  uint32_t list_[kMax] = {};
  char *copies_[kMax] = {};
  uint32_t count_ = 0;
  uint32_t ncopies_ = 0;
  bool failed_ = false;
};

// A text the driver reads: {handle, length, length + 1}; all zero for NULL.
void in_cstring(Handles &h, const char *text, view_mfs_cstring_t *cs);
// A buffer the driver fills: {handle, 0, capacity}; all zero without one.
void out_cstring(Handles &h, char *buffer, size_t capacity, view_mfs_cstring_t *cs);
// Ends a text the driver wrote at the smaller of its length word and capacity - 1.
void end_text(char *buffer, size_t capacity, uint32_t length);

// The pathname pair of a pathname: its absolute form and its object-manager form, each a copy
// of its own, freed with the pair.
class Pair {
 public:
  Pair() = default;
  ~Pair();
  Pair(const Pair &) = delete;
  Pair &operator=(const Pair &) = delete;
  // 0, or the errno status of the conversion or copy that failed.
  tbs_status_t build(const char *pathname);
  // The same with `abs` taken as the absolute form as it stands.
  tbs_status_t build_from_abs(const char *abs);
  const char *abs() const { return abs_; }
  const char *obj() const { return obj_; }
  // The same two copies, made for one call and freed after it: the driver may write them back.
  char *abs_copy() const { return abs_; }
  char *obj_copy() const { return obj_; }

 private:
  char *abs_ = nullptr;
  char *obj_ = nullptr;
};

// Fills a block: the pair's two counted strings (when given) and the data.  The pair's own
// copies and the data are entered in `h` as they stand; false when one could not be.
bool fill(dezo_cmd_block_t *block, uint32_t code, uint32_t flags, const Pair *pair, void *data,
          uint32_t size, Handles &h);
// Sends a block once on an open device: the errno of the exchange (0 when it went through).
int exchange_once(dezo_view_root_t *root, dezo_cmd_block_t *block, const Handles &h);
// Sends a block on an open device, repeating an interrupted call: the errno status of a failed
// exchange, else the driver's status.  `errno_out` (may be NULL) receives the last exchange's
// errno (0 when it went through).
tbs_status_t exchange(dezo_view_root_t *root, dezo_cmd_block_t *block, const Handles &h,
                      int *errno_out = nullptr);
// Inside the inhibit bracket: opens the device, exchanges and closes: 1003 without driver.
tbs_status_t send_block(dezo_cmd_block_t *block, const Handles &h);
// fill + send_block.  `h` holds the buffers the data's records name.
tbs_status_t send(uint32_t code, uint32_t flags, const Pair *pair, void *data, uint32_t size,
                  Handles &h);
tbs_status_t send(uint32_t code, uint32_t flags, const Pair *pair, void *data, uint32_t size);

// Mode bit 1 for the operations other than XSTAT, GET_VFH and SET_XATTR.
inline uint32_t lookup_flags(int lookup) { return lookup == 1 ? VIEW_MFS_LOOKUP : 0u; }

}  // namespace view::mfs

#endif
