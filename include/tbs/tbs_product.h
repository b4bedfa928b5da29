/*
 * The product's directories below its two roots (the product home and the host-data
 * directory), facts about the installed product and this platform, the installed fixes and an
 * outside monitoring agent, the reporting of internal errors and access failures, and the
 * workspace flags that tell whether the file-system driver is there.
 *
 * Defaults for this header: directory builders take a buffer of TBS_PATH_SIZE bytes and an
 * optional name (NULL: none) that is joined with "\"; longer paths are cut; they return the
 * buffer.  Threads: the cached texts and flags are computed on first use without a lock.
 */
#ifndef TBS_TBS_PRODUCT_H
#define TBS_TBS_PRODUCT_H

#include <stdio.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

#define TBS_PATH_SIZE 1024

QL_API char *tbs_product_dir(char *buf, const char *name);
/* NULL when the monitoring agent is not installed. */
QL_API char *tbs_zelk_product_dir(char *buf, const char *name);
QL_API char *tbs_product_host_priv_dir(char *buf, const char *name);
QL_API char *tbs_product_script_dir(char *buf, const char *name);
QL_API char *tbs_product_tool_dir(char *buf, const char *name);
QL_API char *tbs_product_server_dir(char *buf, const char *name);
QL_API char *tbs_product_etc_dir(char *buf, const char *name);
QL_API char *tbs_product_utils_dir(char *buf, const char *name);
QL_API char *tbs_product_library_dir(char *buf, const char *name);
QL_API char *tbs_product_config_dir(char *buf, const char *name);
QL_API char *tbs_product_ui_config_dir(char *buf, const char *name);
QL_API char *tbs_product_ui_uid_dir(char *buf, const char *name);
QL_API char *tbs_product_mgrs_dir(char *buf, const char *name);
QL_API char *tbs_product_common_dir(char *buf, const char *name);
QL_API char *tbs_product_rgy_dir(char *buf, const char *name);
QL_API char *tbs_product_log_dir(char *buf, const char *name);
QL_API char *tbs_product_cache_dir(char *buf, const char *name);
QL_API char *tbs_product_host_config_dir(char *buf, const char *name);
/* "error_log" in the log directory. */
QL_API char *tbs_product_logfile_pn(char *buf);
/* The tool and server directories in double quotes when they hold characters that need
 * quoting (a blank, for instance). */
QL_API char *tbs_product_tool_dir_quoted(char *buf, const char *name);
QL_API char *tbs_product_server_dir_quoted(char *buf, const char *name);

/* Component bits: those of `bits` whose programs are in the product's "bin" and which the
 * installation configuration allows. */
QL_API unsigned tbs_product_comp_test(unsigned bits);
/* Operating system, version and processor texts (any output may be NULL), kept for the
 * process; 1, or 0 with the outputs untouched when the version cannot be read. */
QL_API int tbs_platform_info(const char **os_name, const char **version,
                             const char **processor);
QL_API const char *tbs_product_version(void);
QL_API const char *tbs_product_name(void);
QL_API int tbs_product_view_interop(void);
QL_API int tbs_product_set_view_interop(int value);
QL_API void tbs_product_list_hotfixes(void);
QL_API void tbs_product_list_monitor(void);
QL_API const char *tbs_product_copyright_info(void);
QL_API const char *tbs_product_supplemental_info(void);

/*
 * Reports an internal error: tells the user where it was logged, then writes the source
 * position and the caller's message (table, index and arguments) to the product log.  With
 * keep_open_out not NULL the log stays open and *keep_open_out receives its stream; the caller
 * ends it (imsg_end_log).
 */
QL_API void tbs_log_int_error(const char *subsystem, const void *table, int index,
                              const char *source_file, int line, FILE **keep_open_out, ...);
/* Logs an access failure under the event category "access". */
QL_API void tbs_log_access_failure(const char *subsystem, const void *table, int index, ...);

/* Workspace flags, once per process: 0x1 no view root of the driver opens, 0x2 ORVEX_NO_WS is
 * exactly "TRUE".  Dynamic flags: 0x4 when the dynamic view root does not open. */
#define TBS_WS_NO_DEZO 0x1
#define TBS_WS_NO_WS 0x2
#define TBS_WS_NO_DYNAMIC 0x4
QL_API int tbs_dezo_ws_flags(void);
QL_API int tbs_dezo_ws_dyn_flags(void);

QL_END_DECLS

#endif
