/*
 * Configuration records, the audit of one build step (who built what, where and when, its
 * scripts, variables, predefined dependencies, VOBs, versioned objects and symbolic-link
 * texts), their XDR wire form in the record formats 5 and 6, and the compressed form in which
 * views and VOBs keep and exchange them.
 *
 * Defaults for this header: filters return 1 on success and 0 on failure and take the stub
 * run-time's context word, which they pass on unchanged.  A decoding filter allocates what it
 * decodes with calloc, and its free direction releases it; records are cleared (all fields 0)
 * before they are decoded.  Every counted array carries its count twice on the wire: the
 * count field, then the array's own count, which must equal the field when decoding.
 * Operations return a tbs_status_t: 0, or TBS_ST_ERROR (1001).  Threads: any.
 */
#ifndef TBS_TBS_CR_H
#define TBS_TBS_CR_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <rpc/rpc.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

#define TBS_CR_FMT_V5 5  /* flags as unsigned shorts, sizes in one int */
#define TBS_CR_FMT_V6 6  /* flags and sizes whole */
#define TBS_CR_COMPRESSED_CURR_FORMAT 1

typedef uint32_t tbs_cr_flags_t;      /* flags of the record */
typedef uint32_t tbs_cr_obj_flags_t;  /* result object flags: only the low 16 bits are in use */
typedef uint8_t tbs_cr_ftype_t;
typedef uint8_t tbs_cr_mtype_t;

/* A predefined dependency in the versioned file system. */
typedef struct tbs_cr_mfs_predef {
  char *pname;
  char *vpath_pname;  /* the pathname through which the search path found it */
  uint32_t index;
} tbs_cr_mfs_predef_t;

/* A predefined dependency outside the versioned file system. */
typedef struct tbs_cr_fs_predef {
  char *pname;
  char *vpath_pname;
  tbs_cr_obj_flags_t result_obj_flags;
  tbs_cr_ftype_t ftype;
  uint8_t second_byte;  /* carried unchanged */
  int64_t size;
  uint32_t crc;
  time_t coord_time;  /* coordinator time stamp */
  time_t build_time;  /* builder time stamp */
} tbs_cr_fs_predef_t;

/* A VOB the build used. */
typedef struct tbs_cr_vob_desc {
  char *vob_pname;
  tbs_oid_t vob_oid;
  tbs_oid_t root_dir_ver_oid;  /* the version of the VOB's root directory */
} tbs_cr_vob_desc_t;

/* A versioned object the build read or wrote. */
typedef struct tbs_cr_mfs_obj_desc {
  tbs_oid_t ver_oid;
  time_t time;
  tbs_oid_t parent_dir_ver_oid;
  uint16_t vob_index;
  tbs_cr_obj_flags_t result_obj_flags;
  tbs_cr_ftype_t ftype;
  tbs_cr_mtype_t mtype;
  uint16_t further;  /* carried unchanged */
  tbs_oid_t elem_oid;
  char *name;
} tbs_cr_mfs_obj_desc_t;

/* The text of a symbolic link. */
typedef struct tbs_cr_slinktext_rec {
  char *text;
  uint32_t index;
} tbs_cr_slinktext_rec_t;

/* The hashes of the predefined dependencies and of the build scripts. */
typedef struct tbs_cr_dep_hash {
  uint32_t pdep_hash;
  uint32_t script_hash;
} tbs_cr_dep_hash_t;

/* A configuration record, its fields in wire order. */
typedef struct tbs_cr {
  int32_t fmt_version;
  time_t start_time;  /* on the wire in one XDR int: up to 2038-01-19 03:14:07 UTC */
  uint32_t uid;
  uint32_t gid;
  char *user_name;
  char *group_name;
  char *host_name;
  char *fifth_text;  /* carried unchanged */
  char *init_dir_pname;
  tbs_oid_t init_dir_oid;
  tbs_uuid_t view_uuid;
  char *view_hint_pname;
  tbs_timeval_t ref_time;
  char *target;
  tbs_cr_flags_t flags;
  uint32_t script_count;
  char **scripts;
  uint32_t mfs_predef_count;
  tbs_cr_mfs_predef_t **mfs_predefs;
  uint32_t fs_predef_count;
  tbs_cr_fs_predef_t **fs_predefs;
  uint32_t var_count;
  char **vars;
  uint32_t vob_count;
  tbs_cr_vob_desc_t **vobs;
  uint32_t obj_count;
  tbs_cr_mfs_obj_desc_t **objs;
  uint32_t slink_count;
  tbs_cr_slinktext_rec_t **slinks;
} tbs_cr_t;

/* A configuration record compressed: its XDR encoding through compress_compress. */
typedef struct tbs_cr_compressed {
  int32_t fmt_version;  /* TBS_CR_COMPRESSED_CURR_FORMAT */
  size_t length;
  char *bytes;
} tbs_cr_compressed_t;

/* --- Words --- */

QL_API bool_t xdr_tbs_cr_flags_t(XDR *xdrs, tbs_cr_flags_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_tbs_cr_obj_flags_t(XDR *xdrs, tbs_cr_obj_flags_t *value,
                                     ez_xdr_context_t context);
/* One byte in one unit. */
QL_API bool_t xdr_tbs_cr_ftype_t(XDR *xdrs, tbs_cr_ftype_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_tbs_cr_mtype_t(XDR *xdrs, tbs_cr_mtype_t *value, ez_xdr_context_t context);

/* --- Element records --- */

/* pathname, VPATH pathname, index. */
QL_API bool_t xdr_tbs_cr_mfs_predef_t(XDR *xdrs, tbs_cr_mfs_predef_t *predef,
                                      ez_xdr_context_t context);
QL_API bool_t xdr__tbs_cr_mfs_predef_t(XDR *xdrs, tbs_cr_mfs_predef_t *predef,
                                       ez_xdr_context_t context);
/* Format 6: pathname, VPATH pathname, flags (unsigned long), file type and the second byte
 * (unsigned chars), size (hyper), CRC, the coordinator and builder time stamps (one int
 * each). */
QL_API bool_t xdr_tbs_cr_fs_predef_t(XDR *xdrs, tbs_cr_fs_predef_t *predef,
                                     ez_xdr_context_t context);
QL_API bool_t xdr__tbs_cr_fs_predef_t(XDR *xdrs, tbs_cr_fs_predef_t *predef,
                                      ez_xdr_context_t context);
/* Format 5: as format 6 with the flags as an unsigned short and the size as one int
 * (sign-extended on decode; a size outside 32 bits fails to encode). */
QL_API bool_t xdr_tbs_cr_fs_predef_v6_t(XDR *xdrs, tbs_cr_fs_predef_t *predef,
                                        ez_xdr_context_t context);
QL_API bool_t xdr__tbs_cr_fs_predef_v6_t(XDR *xdrs, tbs_cr_fs_predef_t *predef,
                                         ez_xdr_context_t context);
/* pathname, VOB oid, root directory version oid. */
QL_API bool_t xdr_tbs_cr_vob_desc_t(XDR *xdrs, tbs_cr_vob_desc_t *vob, ez_xdr_context_t context);
QL_API bool_t xdr__tbs_cr_vob_desc_t(XDR *xdrs, tbs_cr_vob_desc_t *vob,
                                     ez_xdr_context_t context);
/* Format 6: version oid, time, parent oid, VOB index (unsigned short), flags (unsigned long),
 * file type and meta-type (unsigned chars), the further field (unsigned short), element oid,
 * name. */
QL_API bool_t xdr_tbs_cr_mfs_obj_desc_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t *obj,
                                        ez_xdr_context_t context);
QL_API bool_t xdr__tbs_cr_mfs_obj_desc_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t *obj,
                                         ez_xdr_context_t context);
/* Format 5: the flags as an unsigned short. */
QL_API bool_t xdr_tbs_cr_mfs_obj_desc_v6_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t *obj,
                                           ez_xdr_context_t context);
QL_API bool_t xdr__tbs_cr_mfs_obj_desc_v6_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t *obj,
                                            ez_xdr_context_t context);
/* text, index. */
QL_API bool_t xdr_tbs_cr_slinktext_rec_t(XDR *xdrs, tbs_cr_slinktext_rec_t *slink,
                                         ez_xdr_context_t context);
QL_API bool_t xdr__tbs_cr_slinktext_rec_t(XDR *xdrs, tbs_cr_slinktext_rec_t *slink,
                                          ez_xdr_context_t context);
/* One optional element (format 6 forms): a presence boolean, then the element. */
QL_API bool_t xdr_tbs_cr_vob_desc_p_t(XDR *xdrs, tbs_cr_vob_desc_t **vob,
                                      ez_xdr_context_t context);
QL_API bool_t xdr_tbs_cr_mfs_obj_desc_p_t(XDR *xdrs, tbs_cr_mfs_obj_desc_t **obj,
                                          ez_xdr_context_t context);
QL_API bool_t xdr_tbs_cr_fs_predef_p_t(XDR *xdrs, tbs_cr_fs_predef_t **predef,
                                       ez_xdr_context_t context);
/* Two unsigned longs. */
QL_API bool_t xdr_tbs_cr_dep_hash_t(XDR *xdrs, tbs_cr_dep_hash_t *hash, ez_xdr_context_t context);

/* --- The record and its compressed form --- */

/*
 * The record: its 22 fields in order, the arrays as a count and the elements behind presence
 * booleans.  Encoding first sets the format field from tbs_cr_get_fmt_vers; decoding accepts
 * formats 5 and 6 and fails on any other; freeing releases everything the decode allocated
 * (whatever the format field says) and leaves the record.
 */
QL_API bool_t xdr_tbs_cr_t(XDR *xdrs, tbs_cr_t *cr, ez_xdr_context_t context);
/* int format, unsigned length, then the bytes (the length again, the bytes, padding).  The
 * bytes are allocated only once the stream is known to hold them. */
QL_API bool_t xdr_tbs_cr_compressed_t(XDR *xdrs, tbs_cr_compressed_t *compressed,
                                      ez_xdr_context_t context);
QL_API bool_t xdr__tbs_cr_compressed_t(XDR *xdrs, tbs_cr_compressed_t *compressed,
                                       ez_xdr_context_t context);

/* --- Operations --- */

/* The format the record is sent in: 6 when a predefined dependency outside the versioned file
 * system has a size of 2 GB or more (or a negative one), or when any result object flags use
 * more than 16 bits (format 6 carries them whole); otherwise 5. */
QL_API int tbs_cr_get_fmt_vers(const tbs_cr_t *cr);
/* 1 when the record's format is 4, 5 or 6, else 0. */
QL_API int tbs_cr_is_supported_fmt(const tbs_cr_t *cr);

/* Encodes (setting cr's format field) and compresses the record.  On success *compressed is a
 * new record of format 1 (stg_malloc), released with tbs_cr_free_compressed_stg; on failure
 * it is NULL.  Returns 0, the status of the stream's creation, or TBS_ST_ERROR when the record
 * cannot be encoded or compressed. */
QL_API tbs_status_t tbs_cr_to_compressed(tbs_cr_t *cr, tbs_cr_compressed_t **compressed);
/* Restores a compressed record into the caller's record, which is cleared first; its parts
 * are released with tbs_cr_free_cr_xdr, after a failure too.  Returns 0, TBS_ST_ERROR for a
 * compressed record of another format than 1, bytes that do not uncompress or a stream that
 * does not decode, or the status of the stream's creation. */
QL_API tbs_status_t tbs_cr_compressed_to_cr(const tbs_cr_compressed_t *compressed, tbs_cr_t *cr);
/* A copy of a compressed record of format 1 (stg_malloc), released with
 * tbs_cr_free_compressed_stg.  Returns 0, or TBS_ST_ERROR (*copy NULL) for another format or
 * when memory is short. */
QL_API tbs_status_t tbs_cr_vx_to_cr_compressed(const tbs_cr_compressed_t *compressed,
                                               tbs_cr_compressed_t **copy);
/* A deep copy of the record in `area`: the record, every text, pointer array and element
 * record; it lives until the area is deleted.  Returns 0 (*copy set), or TBS_ST_ERROR (*copy
 * NULL) when the area has no more memory. */
QL_API tbs_status_t tbs_cr_copy_cr(const tbs_cr_t *cr, stg_area_t area, tbs_cr_t **copy);

/* Releases what decoding put into the record (the free direction of xdr_tbs_cr_t); the record
 * itself stays.  Returns the filter's result. */
QL_API int tbs_cr_free_cr_xdr(tbs_cr_t *cr);
/* Releases with stg_free every text, element record and array of a record whose parts were
 * allocated one by one with stg_malloc; the pointers become NULL, the record itself stays. */
QL_API void tbs_cr_free_cr_stg(tbs_cr_t *cr);
/* Releases the bytes and the compressed record (stg_free) and sets *compressed to NULL. */
QL_API void tbs_cr_free_compressed_stg(tbs_cr_compressed_t **compressed);

QL_END_DECLS

#endif
