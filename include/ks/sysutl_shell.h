/*
 * Shell commands and process utilities: commands run through the system shell without a
 * window, the shell's path, a connected socket pair used as a pipe between processes, closing
 * of descriptors, and the edit loop that lets the user edit a file until its contents are
 * accepted.
 *
 * Defaults for this header: texts are NUL-terminated multibyte text; pointer arguments are
 * non-NULL unless a function says otherwise.  Messages come from the table of "ks/sysutl".  The
 * shell information is computed once per process; the editor is chosen on every call.
 */
#ifndef KS_SYSUTL_SHELL_H
#define KS_SYSUTL_SHELL_H

#include <stddef.h>
#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Runs "<shell> /c <command>" without a window: the exit status, or -1 with errno when it could
 * not be started (or the shell information reports a problem).  The no-wait form returns 0 as
 * soon as the shell was started. */
QL_API int sysutl_system_no_window(const char *command);
QL_API int sysutl_invoke_no_window_no_wait(const char *command);

/* The process-wide shell path (1024 bytes), its leaf (256 bytes) and the option "/c"; each
 * out-pointer may be NULL.  COMSPEC unless ignore_comspec, else SYSTEMROOT "\system32\cmd.exe".
 * Computed at the first call; 0, or 1 when a value did not fit or the variable is missing (the
 * path is then the bare leaf). */
QL_API int sysutl_get_shell_info(const char **path, const char **leaf, const char **option,
                                 int ignore_comspec);

/* A connected pair of loopback stream sockets: ends[0] the accepted end, ends[1] the
 * connecting end (non-blocking).  inherited_end 0 keeps ends[1] from children, else ends[0].
 * 0, or 1 after printing the failing step's message (both sockets closed). */
QL_API int sysutl_pipe(int inherited_end, int ends[2]);
/* Closes one end: 0, or 1. */
QL_API int sysutl_pipe_close(int end);

/* Closes every descriptor from fd up to 19; 0. */
QL_API int sysutl_close_fds(int fd);

/* "cmd /c cd \ & <editor> "<file>"" into buffer (1024 bytes); strutl_snprintf's result. */
#define SYSUTL_EDIT_CMD_SIZE 1024
QL_API int sysutl_format_edit_cmd(char *buffer, const char *editor, const char *file);

/* Applies the file's contents; 0 when they were accepted. */
typedef int (*sysutl_apply_proc_t)(void *data, const char *file);

/*
 * The edit loop: runs the editor (WINEDITOR, VISUAL, EDITOR, else "notepad") on file; asks
 * ask_apply (NULL: not asked) as yes/no/abort with its default, and any answer but yes ends with
 * 1; calls apply; 0 when it accepted, else asks ask_again (NULL: not asked) as yes/no and
 * repeats on yes.  Returns 0, the apply result, or 1 when the editor could not be run.
 */
QL_API int sysutl_edit_and_apply_until_ok(const char *file, const char *subsystem,
                                          const char *ask_apply, int ask_apply_default,
                                          const char *ask_again, int ask_again_default,
                                          void *data, sysutl_apply_proc_t apply);
/* The edit loop over a temporary file holding the message list, both defaults yes; the file is
 * always removed.  1 with message 31 when it cannot be made. */
QL_API int sysutl_edit_content_from_imsg_list_and_apply_until_ok(imsg_list_t *list,
                                                                 const char *subsystem,
                                                                 const char *ask_apply,
                                                                 const char *ask_again,
                                                                 void *data,
                                                                 sysutl_apply_proc_t apply);


QL_END_DECLS

#endif
