/*
 * System queries of the portability layer: the localised resource library of a module, the
 * system event log, drive and file-system kinds, root splitting, file attribute switches,
 * graphical programs, shared folders, terminal-server sessions and domain controllers.
 *
 * Defaults for this header: paths are multibyte Windows paths ("/" and "\" alike, relative
 * paths against the current directory) in the active code page (UTF-8); calls return their
 * failure value (0, -1 or NULL as each says), never stop the program, and write platform
 * failures to the debugger trace.  Pointer arguments are non-NULL unless a call says
 * otherwise.  Answers kept for the process (terminal server, client network) and the static
 * buffer of nt_get_any_dc assume single-threaded use or the library lock.
 */
#ifndef NT_NTSYSQ_H
#define NT_NTSYSQ_H

#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#include "nt/ntwin.h"

QL_BEGIN_DECLS

/* A module of the process (a library, or a resource library loaded as data). */
typedef struct nt_module_s *HMODULE;

/* --- Resource libraries --- */

/* The current user's interface language id (primary language in the low 10 bits). */
QL_API uint16_t nt_get_ui_language(void);
/*
 * Loads the resource library of `module` for the user's interface language:
 * "<folder of module>resdll\<module's file name without extension>_<tag>[d].rsc", "d" when
 * `debug` is nonzero, the tags tried in the order L_S_C, L_S, L_C, L-C, L, A, A0 (ISO 639
 * language, script, ISO 3166 country, abbreviated name, abbreviated name of the primary
 * language), each only when its parts exist.  Returns the first that loads, which stays
 * loaded; NULL when none does, when the language's primary part is 0 or when the module's
 * file name cannot be read.  Not finding a library is not an error and is not traced.
 */
QL_API HMODULE nt_load_resource_dll(HMODULE module, int debug);
/*
 * The registered resource component of application `app`: "<app>_<A>", then (when the
 * interface language is not the default sublanguage of its primary language) "<app>_<A of
 * that default>", then "<app>", the first whose key "<name>.Resources\Clsid" exists under
 * HKEY_CLASSES_ROOT with a default value.  Returns 0 with the name in out; -1 when none
 * counts, when the language's abbreviated name is unknown, or when a name does not fit in
 * out_size bytes.  out holds the name tried last whenever one was tried and fitted.
 */
QL_API int nt_find_vb_resource_app_name(const char *app, char *out, size_t out_size);

/* --- Event log --- */

/* Event types of nt_log_event, as the platform's event log numbers them. */
enum {
  NT_EVENTLOG_ERROR_TYPE = 0x1,
  NT_EVENTLOG_WARNING_TYPE = 0x2,
  NT_EVENTLOG_INFORMATION_TYPE = 0x4
};

/* Writes one entry of `type` to the system event log, source "Quillon": the text
 * "<program path> (pid: <pid>, tid: <tid>) " and the formatted message, cut at 1323
 * characters.  Failures go to the debugger trace only. */
QL_API void nt_log_event(int type, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* --- Drives, volumes and paths --- */

/* Drive kinds of nt_get_drive_type. */
enum {
  NT_DRIVE_FIXED = 1,
  NT_DRIVE_REMOVABLE = 2,
  NT_DRIVE_REMOTE = 3,
  NT_DRIVE_CDROM = 4,
  NT_DRIVE_RAMDISK = 5
};

/* File-system kinds of nt_get_fs_type. */
enum {
  NT_FS_FAT = 0,   /* FAT or FAT32 */
  NT_FS_NTFS = 1,
  NT_FS_HPFS = 2,
  NT_FS_OTHER = 3, /* other or unknown */
  NT_FS_CDFS = 4
};

/* The kind (NT_DRIVE_...) of the drive of `path`, whose full form must begin with a drive
 * letter and a colon.  -1 with *kind 0 for a path without a drive and a drive without a root
 * or of an unknown kind. */
QL_API int nt_get_drive_type(const char *path, int *kind);
/* The file-system kind of the volume holding `path` (its drive root or network share root),
 * by the name the volume reports.  On failure *kind is NT_FS_OTHER and the result -1. */
QL_API int nt_get_fs_type(const char *path, int *kind);
/* *flag 1 when the volume holding `path` keeps access-control lists, else 0; -1 (flag 0)
 * when the volume cannot be asked. */
QL_API int nt_fs_has_acl(const char *path, int *flag);
/*
 * Splits `path` into its root and the rest:
 *   \\server\share\rest   root "\\server\share\" (the separator after the share written as
 *                         "\"), rest "rest"; "\\server\share" alone gives that root and "";
 *   \rest (or one char)   root "\", rest the path after its first character;
 *   X:\rest               root "X:\" as written, rest "rest".
 * -1 for anything else (a relative path, "X:" without a separator, "\\server" without a
 * share) and when a part does not fit in its buffer (sizes in bytes with the terminator).
 */
QL_API int nt_file_root_split(const char *path, char *root, size_t root_size, char *rest,
                              size_t rest_size);

/* --- File attributes --- */

/* Nonzero on success; 0 when the file does not exist or the change fails.  Unsetting
 * read-only returns 1 without writing when the file is not read-only. */
QL_API int nt_set_file_readonly(const char *path);
QL_API int nt_unset_file_readonly(const char *path);
QL_API int nt_set_file_archive(const char *path);
QL_API int nt_set_file_hidden(const char *path);
/* The read-only bit, 1 or 0; 1 when the file does not exist. */
QL_API int nt_get_file_readonly(const char *path);

/* --- Programs and shared folders --- */

/* *flag 1 when `path` is a graphical program (a PE image of the GUI subsystem, or an NE or LE
 * image), else 0.  Returns 0, EINVAL for a PE image whose headers are cut short, or the errno
 * value of the failing open or read. */
QL_API int nt_is_gui_app(const char *path, int *flag);
/* The local directory of this host's shared folder `share` in buf (size bytes).  Returns 0,
 * -1 when the share has no "Path=" entry, ENAMETOOLONG when the path does not fit, or the
 * errno value of the failing registry read. */
QL_API int nt_get_local_sharename_path(const char *share, char *buf, size_t size);
/* A wide copy of `text` (NULL for NULL or when memory runs out), allocated with room for
 * twice its length plus 12 bytes; the caller frees it with free(). */
QL_API char16_t *nt_sz_to_unicode(const char *text);

/* --- Sessions and domains --- */

/* 1 on a terminal server, else 0; *admin_mode (NULL allowed) 1 in remote-administration
 * mode.  Before NT 5 admin mode is 0 and the answer is whether the ProductSuite names
 * "Terminal Server", kept for the process. */
QL_API int nt_is_terminal_server(int *admin_mode);
/* 1 when kernel object names take the "Global\" prefix: always on NT 5 and later, else on a
 * terminal server. */
QL_API int nt_ob_has_global_prefix(void);
/* 1 when the process runs on a terminal server whose network provider "Client Network" has
 * the network type 0x7FFE; decided once per process. */
QL_API int nt_is_citrix_metaframe(void);
/* 1 with *name pointing to a domain controller's name of `domain` (NULL or "": the primary
 * domain) in a static buffer of 65 bytes that the next call overwrites, or with *name NULL
 * when the domain has none; 0 with *name NULL on failure. */
QL_API int nt_get_any_dc(const char *domain, char **name);
/* 1 with the primary domain controller's name in buf (max bytes; empty when this machine is
 * in no domain), 0 on failure or when it does not fit. */
QL_API int nt_get_pdc_name(char *buf, int max);

QL_END_DECLS

#endif
