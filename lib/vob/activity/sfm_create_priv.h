// Private to objbase: how every creation of the process and project model settles the new
// object's name and its owner and group, inside the creating operation's logged-write frame.
// Each routine fails through the frame's failure path (the transaction is aborted).
#ifndef VOB_ACTIVITY_SFM_CREATE_PRIV_H
#define VOB_ACTIVITY_SFM_CREATE_PRIV_H

#include <cstddef>

#include "obj_logw_priv.h"
#include "tbs/tbs_fstat.h"

namespace vob::sfm {

// Room for a new object's name, its terminator included.
inline constexpr size_t kNameSize = 256;

// The name to store for a new object of meta-type `mtype` into `out` (kNameSize bytes): the
// requested name, or without one (NULL or empty) a name made from the naming template of the
// predefined activity type of the kind; then the character and uniqueness check.  A clash of
// a generated name gets ".1", ".2" ...; a requested name that clashes is refused in a fresh
// call ("Name "%s" already exists.\n", 1001) and in replay joined to the entry replica's name
// with a warning.
tbs_status_t new_name(logw::Frame &f, vob_mtype_t mtype, const char *requested, char *out);

// The name of a new object expanded from `format` for the object `named` stands for ("%n" its
// name, "%Nd" the date token; no other conversion) into out[size]; when it cannot be made,
// out is empty and the text `trouble` of `table` is printed as plain output with the format,
// then 1001.  No transaction of its own.
tbs_status_t name_after(vobh_t v, tbs_dbid_t named, const char *format,
                        const imsg_msg_table_t *table, int trouble, size_t size, char *out);

// Owner and group of a new object.
struct Owner {
  tbs_fstat_db_t fstat{};  // zero but the owner and group SIDs
  bool preserves = true;   // the local replica preserves identities (mode 1, or no replica)
};

// Fresh (`received` NULL): the caller's user and primary group ("Operation "%s" failed: %s.\n"
// with "credutl_get_sid_credentials" under the frame's facility and 1001 when they cannot be
// read).  Replay: the received owner and group when identities are preserved and both SIDs are
// set, else the VOB owner's.
tbs_status_t new_owner(logw::Frame &f, const tbs_fstat_db_t *received, Owner *owner);

// The file status a fresh payload carries, in the database form or the older plain form: the
// owner and group in the storage host's form when identities are preserved, else the nobody
// SID for both.
tbs_status_t payload_fstat(logw::Frame &f, const Owner &owner, tbs_fstat_db_t *out);
tbs_status_t payload_fstat(logw::Frame &f, const Owner &owner, tbs_fstat_t *out);

}  // namespace vob::sfm

#endif
