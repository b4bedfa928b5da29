// Private to lib/vob/check: the transcript tee every checker session installs in front of the
// process's 11 message output procedures.  While it is installed, each message of kind n is
// written to the session's transcript (style markers dropped) and then handed to the procedure
// that served kind n before, with that procedure's user data.  The transcript is written
// through its stream's buffer: it reaches the file at the log's flush or close (errors at
// once).  A session clears `transcript` before it destroys the log.
#ifndef VOB_CHECK_CK_TEE_H
#define VOB_CHECK_CK_TEE_H

#include <cstdint>
#include <cstdio>

#include "ks/imsg.h"
#include "ks/stg.h"

namespace vob::ck {

// The tee state a session record holds.
struct Tee {
  FILE *transcript = nullptr;           // may be NULL: the tee then only passes on
  imsg_append_proc_t *saved = nullptr;  // 11 slots from the session's area
  int32_t count = 0;                    // 11 while installed
  void *saved_data = nullptr;
};

// Saves the installed procedures into a block of `area` and installs the tee's with `tee` as
// their user data.  False when the block cannot be had (nothing installed then).
bool tee_install(Tee *tee, stg_area_t area, FILE *transcript);
// Installs the saved procedures and user data again; does nothing when not installed.
void tee_remove(Tee *tee);

// Holds a tee for a scope: the saved procedures are back on every exit, a fault's too.
class TeeGuard {
 public:
  TeeGuard(Tee *tee) : tee_(tee) {}
  ~TeeGuard() { tee_remove(tee_); }
  TeeGuard(const TeeGuard &) = delete;
  TeeGuard &operator=(const TeeGuard &) = delete;

 private:
  Tee *tee_;
};

}  // namespace vob::ck

#endif
