/*
 * The driver control interface: the process's shared, reference-counted handles on the two
 * control devices of the multi-version file-system driver ("\\.\dezo_specdev", type 0, and
 * "\\.\dezo_rspecdev", type 1), the 44-byte command block and the commands sent through it,
 * every command traced by name, and the host configuration directory used when a zone's driver
 * settings are administered.
 *
 * The block's address words are 32-bit handles of this library's buffer table, not addresses
 * (a 64-bit address does not fit a word): dezo_cmd enters the two path texts and the data
 * buffer itself for the call; a caller of dezo_mcb_cmd enters its buffers with
 * dezo_buffer_enter and releases them with dezo_buffer_release.  A block naming a handle that
 * is not in the table fails with ERROR_INVALID_PARAMETER (87) in win_status.
 *
 * Defaults for this header: statuses are tbs_status_t (0, 1003 the driver cannot be reached,
 * 1072 an invalid argument); win_status is a Win32 error.  Threads: the handle records and
 * counts are process-wide without a lock (open and close from one thread); commands on an open
 * handle may come from any thread.
 */
#ifndef DEZO_DEZO_IOCTL_H
#define DEZO_DEZO_IOCTL_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"

QL_BEGIN_DECLS

#define DEZO_VIEW_ROOT_TYPE 0   /* "\\.\dezo_specdev" */
#define DEZO_RVIEW_ROOT_TYPE 1  /* "\\.\dezo_rspecdev" */
#define DEZO_IOCTL_CODE 0x96EE0u
#define DEZO_INVALID_HANDLE ((intptr_t)-1)
#define DEZO_CMD_MIN 1
#define DEZO_CMD_MAX 64

/* A device handle record: one static record per device type. */
typedef struct dezo_view_root {
  intptr_t fhandle;  /* DEZO_INVALID_HANDLE while closed */
  int type;
} dezo_view_root_t;

/* A path name as callers pass it: the text, its length without the NUL (0: absent) and its
 * buffer size (length + 1). */
typedef struct dezo_pname {
  char *name;
  uint32_t length;
  uint32_t size;
} dezo_pname_t;

/* The command block, eleven 32-bit little-endian words (44 bytes, as the driver reads it). */
typedef struct dezo_cmd_block {
  uint32_t cmd;
  uint32_t flags;
  uint32_t pname1_addr;  /* buffer handle */
  uint32_t pname1_len;
  uint32_t pname1_size;
  uint32_t pname2_addr;  /* buffer handle */
  uint32_t pname2_len;
  uint32_t pname2_size;
  uint32_t data_len;
  uint32_t data_addr;    /* buffer handle */
  uint32_t result;       /* the driver's status for the command */
} dezo_cmd_block_t;

/* The module's table: "dezo_lib", subsystem "dezo", set 1, 6 texts. */
QL_API const imsg_msg_table_t *_dezo_dezo_msg_table_adr(void);

/* --- Device handles --- */

QL_API dezo_view_root_t *dezo_view_root_open_type(int type, tbs_status_t *status);
QL_API tbs_status_t dezo_view_root_close_type(int type, dezo_view_root_t *handle);
QL_API dezo_view_root_t *dezo_view_root_open(tbs_status_t *status);
QL_API tbs_status_t dezo_view_root_close(dezo_view_root_t *handle);
/* Opens; a failure that is the first of a run for the type, with silent 0, prints the
 * not-installed message with the status text. */
QL_API dezo_view_root_t *dezo_view_root_open_sil_type(int type, tbs_status_t *status,
                                                      int silent);
QL_API dezo_view_root_t *dezo_view_root_open_sil(tbs_status_t *status, int silent);
/* As dezo_view_root_open_type: every handle is already kept from child processes. */
QL_API dezo_view_root_t *dezo_view_root_open_no_inherit_type(int type, tbs_status_t *status);
QL_API dezo_view_root_t *dezo_view_root_open_no_inherit(tbs_status_t *status);
/* Type 0, else type 1. */
QL_API dezo_view_root_t *dezo_view_root_open_any(tbs_status_t *status, int silent);
QL_API tbs_status_t dezo_view_root_close_any(dezo_view_root_t *handle);

/* --- Commands --- */

/* Sends one command with the two path names of pnames[0..1] (NULL: none) and the data buffer;
 * the block's result word, meaningful when *win_status is 0. */
QL_API uint32_t dezo_cmd(dezo_view_root_t *handle, uint32_t *win_status, uint32_t *result,
                         uint32_t command, uint32_t flags, const dezo_pname_t *pnames,
                         void *data, uint32_t data_len);
/* Sends a block the caller filled in, in place: the driver's output is left in it. */
QL_API void dezo_mcb_cmd(dezo_view_root_t *handle, dezo_cmd_block_t *block,
                         uint32_t *win_status);
/* As dezo_mcb_cmd, with the further buffers whose handles the records of the block's data hold
 * (counted strings, status buffers): `handles[0..count)`, any number of them (a handle named
 * twice travels once), travel with the block's three and come back written by the driver.
 * ERROR_INVALID_PARAMETER in win_status for a handle that is not in the table,
 * ERROR_NOT_ENOUGH_MEMORY when the list of them cannot be made. */
QL_API void dezo_mcb_cmd_ext(dezo_view_root_t *handle, dezo_cmd_block_t *block,
                             const uint32_t *handles, uint32_t count, uint32_t *win_status);
/* Enters a buffer of `size` bytes into the buffer table: its handle (never 0), or 0 when the
 * table is full or memory runs out. */
QL_API uint32_t dezo_buffer_enter(void *buffer, uint32_t size);
QL_API void dezo_buffer_release(uint32_t handle);

/* --- Host configuration directory --- */

/* "zone\" + dir (cut to 1024 bytes with its terminator), or empty for NULL; 0. */
QL_API tbs_status_t dezo_set_host_config_dir(const char *dir);
QL_API const char *dezo_get_host_config_dir(void);

/* "drvctl" in 33 columns, the version and the build date. */
QL_API void drvctl_print_verid(void);

QL_END_DECLS

#endif
