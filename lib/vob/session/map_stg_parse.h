// Private to lib/vob: the readers of outside input of the storage and mount modules, free of
// any other call so that a fuzz target can compile them in: the word of an identity file, the
// data line of a `pool_id` file, and the strings and counts the driver writes back into a
// GET_VOBINFO or pool-map record.
#ifndef VOB_SESSION_MAP_STG_PARSE_H
#define VOB_SESSION_MAP_STG_PARSE_H

#include <cstddef>
#include <cstdint>

#include "tbs/tbs_status.h"
#include "vob/session/map.h"
#include "vob/session/mfs.h"

namespace vob {

// An identity file's identifier is read as one word of at most this many characters.
inline constexpr size_t kIdWordMax = 51;

// The first word of `text` (`length` bytes; white space before it skipped), cut at kIdWordMax
// characters, into word (kIdWordMax + 1 bytes).  Its length; 0 when the text holds none.
size_t identity_word(const char *text, size_t length, char *word);

// A `pool_id` field is kept to this many characters (the rest of an overlong word is skipped).
inline constexpr size_t kPoolFieldMax = 63;

struct PoolIdFields {
  char kind[kPoolFieldMax + 1];
  char pool_oid[kPoolFieldMax + 1];
  char replica_uuid[kPoolFieldMax + 1];
  char vob_oid[kPoolFieldMax + 1];
};

// True for a comment line ("#" first).
inline bool pool_id_comment(const char *line) { return line[0] == '#'; }
// The fields of a data line "poolkind=%s pool_oid=%s replica_uuid=%s vob_oid=%s", read in
// order by a bounded scan; the number read (0 to 4), stopping at the first that is absent.
int pool_id_fields(const char *line, PoolIdFields *out);
// The kind of a `pool_id` kind name, 0 for an unknown one; the name of a kind, NULL for none.
int32_t pool_kind_of(const char *name);
const char *pool_kind_name(int32_t kind);
// True for a pool name that may be joined into a pathname: not empty, no "\", "/" or ":",
// not "." or "..".
bool plain_pool_name(const char *name);

// Ends a string the driver wrote into a buffer of `size` bytes (the size this side sent, not
// the answer's) at the length it returned: false, the buffer untouched, when the length is
// `size` or more.  A NULL buffer is accepted as not asked.
bool driver_text(char *buffer, uint32_t size, uint32_t length);
// The four out strings of an answered GET_VOBINFO record against what was sent; buffers NULL
// when not asked.  0, or TBS_ST_ERROR for a string the reader refuses.
tbs_status_t vobinfo_answer(const mfs_vobinfo_t &sent, const mfs_vobinfo_t &got, char *tag,
                            char *stg, char *host, char *local);
// The answered count of a pool-map fill against the capacity sent, and each entry's length
// against the size sent (the counted strings as they came back): the entries' lengths are set
// and their texts ended.  0, or TBS_ST_ERROR for a count above the capacity or a length the
// reader refuses.
tbs_status_t poolmap_answer(uint32_t capacity, uint32_t count, const mfs_cstring_t *source_got,
                            const mfs_cstring_t *target_got, vobinfo_poolmap_entry_t *source,
                            vobinfo_poolmap_entry_t *target);

}  // namespace vob

#endif
