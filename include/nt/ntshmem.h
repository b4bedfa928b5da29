/*
 * Shared memory areas: named, file-backed sections that every process of the host maps, cut
 * into sub-areas named by GUID, with one named mutex per area.
 *
 * There are two areas per process: the global one, shared by every user of the host, and the
 * private one, shared by the processes of one user.  The global area is written only by the
 * owner of the host root (and root): every other user's processes map it read-only
 * (shmem_is_area_readonly), so they find sub-areas that exist and read them, and every change
 * is refused.  A private area is its user's alone.  The area's memory begins with a 616-byte
 * header that is also the head of its backing file (a file format, little-endian):
 *
 *   offset  size  field
 *   0       4     magic "QLsh"
 *   4       4     version, 3
 *   8       8     last update, seconds since 1970 (UTC), signed
 *   16      4     maximum number of sub-areas, 24
 *   20      4     sub-areas in use
 *   24      576   directory: 24 entries of {GUID (16), offset (4), size (4)}, in creation order
 *   600     4     total size of the area, header included
 *   604     4     used size: offset of the first unallocated byte (616 in an empty area)
 *   608     4     trailer "mem2"
 *   612     4     reserved, zero
 *
 * Defaults for this header: calls return 1 on success and 0 on failure unless they say
 * otherwise; they never stop the program.  Messages go to standard error as each call says.
 */
#ifndef NT_NTSHMEM_H
#define NT_NTSHMEM_H

#include "nt/ntwin.h"

QL_BEGIN_DECLS

#define SHMEM_HEADER_SIZE 616
#define SHMEM_MAX_SUBAREAS 24
#define SHMEM_VERSION 3
#define SHMEM_DEFAULT_AREA_SIZE 0x300000u

/* Named kernel objects of the host layer; the record owns the handles it holds. */
typedef struct host_section_s *shmem_section_handle_t;
typedef struct host_mutex_s *shmem_mutex_handle_t;

/* The record of one area inside the process (one for the global, one for the private area). */
typedef struct shmem_area {
  int setup_attempted; /* shmem_create_area has tried to set this record up */
  int is_open;
  int readonly;
  uint32_t total_size;   /* the configured size plus SHMEM_HEADER_SIZE */
  uint32_t max_subareas; /* SHMEM_MAX_SUBAREAS */
  char *section_name;    /* NULL in debug mode */
  char *mutex_name;      /* NULL in debug mode */
  char *file_path;       /* the backing file */
  shmem_section_handle_t section; /* NULL when absent */
  shmem_mutex_handle_t mutex;     /* NULL when absent */
  void *view;                     /* the mapped view, NULL when not mapped */
} shmem_area_t;

/* A handle of one sub-area: its area and its directory index. */
typedef struct shmem_subarea {
  shmem_area_t *area;
  int32_t index;
} shmem_subarea_t;

/* Opens the global area (global nonzero) or the private area; *area is NULL first, then the
 * record once it is open.  Each record is set up at most once per process: later calls give
 * the outcome of the first.  The first argument is ignored. */
QL_API int shmem_create_area(void *ignored, int global, shmem_area_t **area);
/* Unmaps the view, closes both handles and clears the record, so that the next
 * shmem_create_area sets it up again; 1 when the area was open. */
QL_API int shmem_free_area(shmem_area_t *area);
/* The area's mutex: waits at most 30 seconds; recursive for its owning thread. */
QL_API int shmem_lock_area_mutex(shmem_area_t *area);
QL_API int shmem_unlock_area_mutex(shmem_area_t *area);
/* The read-only flag of an open area; 1 for NULL or an area that is not open. */
QL_API int shmem_is_area_readonly(shmem_area_t *area);
/* On an open, writable area with a valid header: the last update becomes now and the whole
 * view is written back to the file. */
QL_API void shmem_commit_area(shmem_area_t *area);
/* Walks the directory: *cursor starts at 0; yields the next sub-area's address and size and
 * returns 1 (NULL and 0 for an entry that does not lie inside the view), or sets *cursor to -1
 * and returns 0 at the end. */
QL_API int shmem_walk_subarea_info(shmem_area_t *area, int32_t *cursor, void **address,
                                   uint32_t *size);
/* Finds or allocates the sub-area `guid` of `size` bytes (rounded up to a multiple of 8) and
 * gives a new handle, freed with shmem_free_subarea.  area NULL is the private area.  Fails
 * on a full directory, a read-only area, lack of room, or a GUID found with another size. */
QL_API int shmem_create_subarea(shmem_area_t *area, uint32_t size, const nt_guid_t *guid,
                                shmem_subarea_t **subarea);
/* Frees the handle (the sub-area stays); 1 when its area is open. */
QL_API int shmem_free_subarea(shmem_subarea_t *subarea);
/* The sub-area's address in the view, or NULL when the area is not open, its header is not
 * valid, or the directory entry does not lie inside the view (a damaged backing file). */
QL_API void *shmem_get_subarea_addr(shmem_subarea_t *subarea);
/* The sub-area's size, 0 on the same failures. */
QL_API uint32_t shmem_get_subarea_size(shmem_subarea_t *subarea);
/* On a writable area: the last update becomes now (nothing is written back). */
QL_API void shmem_commit_subarea(shmem_subarea_t *subarea);
/* The area lock through a sub-area handle. */
QL_API int shmem_lock_mutex(shmem_subarea_t *subarea);
/* The area lock for a walk that only reads the area: it keeps out every process that may
 * change the area, as shmem_lock_mutex does, but not the holds of users who map the area
 * read-only, so that the owner's process takes no file lock on their behalf.  A lock inside it
 * with shmem_lock_mutex keeps those readers out from then on.  Released with
 * shmem_unlock_mutex; 0 as shmem_lock_mutex. */
QL_API int shmem_lock_mutex_to_read(shmem_subarea_t *subarea);
QL_API int shmem_unlock_mutex(shmem_subarea_t *subarea);
/* Prints the area report (names, header, directory) on standard output, its failures on
 * standard error. */
QL_API void shmem_display_area_stats(shmem_area_t *area);

QL_END_DECLS

#endif
