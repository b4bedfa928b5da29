// Least form of recording the VOB owner in the database, until VOB creation is written.
#include "vob/object/ob_w.h"

#include "map_priv.h"

extern "C" tbs_status_t ob_set_vob_owner_db(vobh_t, const credutl_sid_credentials_t *) {
  return vob::least("ob_set_vob_owner_db", "ob_set_vob_owner_db_least", __LINE__);
}
