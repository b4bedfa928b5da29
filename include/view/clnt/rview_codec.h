/*
 * The rview codec: four view records encoded to and decoded from self-contained XDR byte
 * strings, for tools that exchange view records as bytes.
 *
 * Defaults for this header: returns are tbs_status_t: 0, 1072 for a NULL record, 1062 when
 * encoding fails, 1001 when decoding fails.  Pathnames are held in fixed 1024-byte fields
 * (at most 1023 bytes), so a decoded record owns no storage and needs no release.
 * Threads: any; no shared state.
 */
#ifndef VIEW_CLNT_RVIEW_CODEC_H
#define VIEW_CLNT_RVIEW_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include <rpc/rpc.h>

#include "ks/ks_xdr.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_xdr.h"

QL_BEGIN_DECLS

#define RVIEW_PNAME_SIZE 1024
#define RVIEW_NAME_SIZE 258
/* Buffers the encoders allocate. */
#define RVIEW_VSTAT_BUFSIZE 1368
#define RVIEW_DIRENT_BUFSIZE 444
#define RVIEW_SCOPE_BUFSIZE 1188
#define RVIEW_SYNCELEMINFO_BUFSIZE 3248

typedef struct rview_vstat {
  view_vstat_t status;
  bool_t flag;
  char pname[RVIEW_PNAME_SIZE];
} rview_vstat_t;

/* A directory entry: the name is `name_len` bytes of `name` (at most 258). */
typedef struct rview_dirent {
  uint16_t name_len;
  char name[RVIEW_NAME_SIZE];
  uint32_t word1;
  ks_off32_t offset;
  view_name_state_t name_state;
  uint32_t word2;
  tbs_uuid_t id1;
  int32_t kind1;
  tbs_uuid_t id2;
  int32_t kind2;
  bool_t flag;
} rview_dirent_t;

typedef struct rview_scope {
  tbs_uuid_t uuid1;
  tbs_uuid_t uuid2;
  char pname[RVIEW_PNAME_SIZE];
  uint32_t word;
} rview_scope_t;

typedef struct rview_synceleminfo {
  char pname[RVIEW_PNAME_SIZE];
  tbs_uuid_t uuid1;
  tbs_uuid_t uuid2;
  tbs_uuid_t uuid3;
  char pname2[RVIEW_PNAME_SIZE];
  char pname3[RVIEW_PNAME_SIZE];
} rview_synceleminfo_t;

/* Filters (1 on success).  A dirent name over 258 bytes fails both ways. */
QL_API bool_t do_xdr_rview_vstat_t(XDR *xdrs, rview_vstat_t *rec);
QL_API bool_t do_xdr_rview_dirent_t(XDR *xdrs, rview_dirent_t *rec);
QL_API bool_t do_xdr_rview_scope_t(XDR *xdrs, rview_scope_t *rec);
QL_API bool_t do_xdr_rview_synceleminfo_t(XDR *xdrs, rview_synceleminfo_t *rec);

/* On success *buffer_out is a new buffer (released with stg_free) holding *length_out bytes;
 * on failure it is NULL. */
QL_API tbs_status_t rview_vstat_encode(const rview_vstat_t *rec, uint32_t *length_out,
                                       char **buffer_out);
QL_API tbs_status_t rview_dirent_encode(const rview_dirent_t *rec, uint32_t *length_out,
                                        char **buffer_out);
QL_API tbs_status_t rview_scope_encode(const rview_scope_t *rec, uint32_t *length_out,
                                       char **buffer_out);
QL_API tbs_status_t rview_synceleminfo_encode(const rview_synceleminfo_t *rec,
                                              uint32_t *length_out, char **buffer_out);
QL_API tbs_status_t rview_vstat_decode(uint32_t length, const char *buffer, rview_vstat_t *rec);
QL_API tbs_status_t rview_dirent_decode(uint32_t length, const char *buffer,
                                        rview_dirent_t *rec);
QL_API tbs_status_t rview_scope_decode(uint32_t length, const char *buffer, rview_scope_t *rec);
QL_API tbs_status_t rview_synceleminfo_decode(uint32_t length, const char *buffer,
                                              rview_synceleminfo_t *rec);

QL_END_DECLS

#endif
