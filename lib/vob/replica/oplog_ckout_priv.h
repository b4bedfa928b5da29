// The checkout payload routines' two halves for a caller that holds the payload record
// itself: a loggable-write frame decodes an incoming entry once (and checks its kind and
// level) and encodes the entry it appends once, so it fills and reads the record directly.
// oplog_store_checkout and oplog_get_checkout are these plus the encoding and the decoding.
#ifndef VOB_REPLICA_OPLOG_CKOUT_PRIV_H
#define VOB_REPLICA_OPLOG_CKOUT_PRIV_H

#include "vob/replica/oplog_w.h"

namespace vob::oplog {

// The payload of the form the VOB's feature level takes, unencoded.
tbs_status_t fill_checkout(vobh_t v, const tbs_oid_t &ckout_ver_oid,
                           const tbs_fstat_db_t &ver_fstat, tbs_dbid_t branch, tbs_dbid_t pred,
                           uint32_t pred_num, const char *view_host, const char *view_host_pname,
                           const tbs_uuid_t &view_uuid, int reserve, int pending_reserve,
                           int not_master_ok, vob_oplog_data_t *payload);

// The facts of a decoded checkout payload of any form, its oids as this VOB's dbids (one this
// VOB lacks is saved as missing, 1028).  The outputs are filled only once every lookup
// succeeded; the view texts point into `payload`.
tbs_status_t read_checkout(vobh_t v, const vob_oplog_data_t &payload, tbs_oid_t *ckout_ver_oid,
                           tbs_fstat_db_t *ver_fstat, tbs_dbid_t *branch, tbs_dbid_t *pred,
                           uint32_t *pred_num, const char **view_host,
                           const char **view_host_pname, tbs_uuid_t *view_uuid, int *reserve,
                           int *pending_reserve, int *not_master_ok);

}  // namespace vob::oplog

#endif
