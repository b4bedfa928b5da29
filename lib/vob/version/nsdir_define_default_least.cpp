// Least form of the directories a VOB is created with, until the directory module exists:
// at creation (current level -1) TBS_ST_ERROR after an internal error naming the call; a
// raise of an existing VOB makes no directory and answers 0.
#include "map_priv.h"
#include "vob/version/nsdir.h"

extern "C" tbs_status_t nsdir_define_default(vobh_t, int32_t current, int32_t,
                                             const vob_event_info_t *) {
  return current == -1 ? vob::least("nsdir_define_default", "nsdir_define_default_least",
                                    __LINE__)
                       : 0;
}
