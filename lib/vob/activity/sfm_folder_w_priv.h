// Private to objbase: what the folder and project writes share, the parent folder a replayed
// entry names, which falls back to the RootFolder when this VOB does not know it.
#ifndef VOB_ACTIVITY_SFM_FOLDER_W_PRIV_H
#define VOB_ACTIVITY_SFM_FOLDER_W_PRIV_H

#include "obj_logw_priv.h"

namespace vob::sfm {

// The parent a replayed entry names by `oid`: none for the null oid; the RootFolder (well-known
// 64), with *substituted set, for an oid this VOB does not know.  Other failures go through
// the frame's failure path.
tbs_status_t replayed_parent(logw::Frame &f, const tbs_oid_t &oid, tbs_dbid_t *parent,
                             bool *substituted, int line);

// The two warnings of a substitution: the oid that was not found, then `name` moving to the
// RootFolder.
void warn_substituted(const tbs_oid_t &oid, const char *name);

// The name of `obj` for a message (kNameSize bytes), or "<object not available>".
void name_for_message(vobh_t v, tbs_dbid_t obj, char *out);

}  // namespace vob::sfm

#endif
