/*
 * Where every process enters the kernel services: the start-up of the process, the product's
 * directories (home, tools, host data, host configuration), the ORVEX_ mode switches, the
 * Connected setting and the library's identification line.
 *
 * Defaults for this header: directory buffers hold at least 1024 bytes and receive Windows path
 * texts; results are cut to fit.  Caches and switches are set on first use and kept for the
 * process.  Threads: the library lock (the start-up takes it itself).
 */
#ifndef KS_KS_PRODUCT_H
#define KS_KS_PRODUCT_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* The product home used when ProductHome cannot be read. */
#define KS_PRODUCT_DEFAULT_HOME "c:\\orvex"

/* The kernel services' common table: "ks_lib", "ks", set 9, 44 messages. */
QL_API const imsg_msg_table_t *_ks_ks_msg_table_adr(void);

/* --- Start-up --- */

/*
 * Prepares the process: the thread layer and the library lock; once per process the
 * portability layer, the fault manager, the user's locale, the product group check and the
 * descriptor limit; then binds the calling thread to the library.  Returns 1 on the call that
 * did the once-per-process work and 0 on later calls.  Another thread already bound fails the
 * assertion "qlthread_try_attach_lib() == 0".
 */
QL_API int ks_system_init(void);

/* --- Product directories --- */

/* The product home (ProductHome, else "c:\orvex"), then "\" and sub when sub is not NULL.
 * Returns buf. */
QL_API char *ks_product_dir(char *buf, const char *sub);

/* The tool directory (the home's "bin"), then "\" and name when given.  Returns buf. */
QL_API char *ks_product_tool_dir(char *buf, const char *name);

/* As ks_product_tool_dir, the whole path put between double quotes when it is not a plain
 * name (for instance when it holds a blank).  Returns buf. */
QL_API char *ks_product_tool_dir_quoted(char *buf, const char *name);

/*
 * The host-data directory (HostData followed by "\var", or ProductHome followed by "\var" when
 * HostData is missing), then "\" first and "\" second, each when not NULL.  Returns buf.  When
 * the directory cannot be read or does not exist, prints why and ends the process with status
 * 2 through the fault manager's exit.
 */
QL_API char *ks_hostdata_dir(char *buf, const char *first, const char *second);

/* ks_hostdata_dir(buf, "config", name). */
QL_API char *ks_host_config_dir(char *buf, const char *name);

/* The install directory of the outside monitoring product, then "\" and sub when given; buf,
 * or NULL when that product is not installed. */
QL_API char *ks_zelk_product_dir(char *buf, const char *sub);

QL_API void ks_disable_long_path(void);

/* --- Settings --- */

/* 1 when the per-user setting Connected is missing, unreadable or 1; else 0. */
QL_API int ks_connected(void);
/* Stores 1 for a non-zero flag, else 0, into Connected; a Win32 error code. */
QL_API int32_t ks_set_connected(int flag);

QL_API void ks_enable_rmview_full_cr_check(void);
/* 0 unless ks_enable_rmview_full_cr_check was called. */
QL_API int ks_is_enabled_rmview_full_cr_check(void);

/* --- Mode switches ---
 * Each query reads its environment variable once per process and keeps the answer (0 or 1).  A
 * switch is on when the variable is set, not empty, and does not begin with a decimal digit or
 * converts to a non-zero number; ORVEX_NO_BOLD is also on when set empty.  A setter updates the
 * process environment, which child processes inherit; this process's answer does not change
 * once read.  Setters return 0, or 1 when the environment could not be updated. */

QL_API int ks_force_gui(void);      /* ORVEX_FORCE_GUI */
QL_API int ks_web_gui(void);        /* ORVEX_WEB_GUI */
QL_API int ks_cte_dynamic(void);    /* ORVEX_CTE_DYNAMIC */
QL_API int ks_web_qlprompt(void);   /* ORVEX_WEB_QLPROMPT */
QL_API int ks_no_bold(void);        /* ORVEX_NO_BOLD */

QL_API int ks_set_force_gui(int on);
QL_API int ks_set_web_gui(int on);
QL_API int ks_set_cte_dynamic(int on);
QL_API int ks_set_web_qlprompt(int on);

/* --- Identification --- */

/* Prints the library's name, version and build date on standard output. */
QL_API void kernsvc_print_verid(void);

QL_END_DECLS

#endif
