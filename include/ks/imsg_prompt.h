/*
 * Prompts of the message layer: a line or several lines of text, a password, a file name, a
 * choice from a list, proceed-or-abort and yes/no/abort, answered by installed prompt
 * procedures, by the prompt tool "qlprompt" (force-GUI switch on) or on the console; and the
 * encoded (XDR) form in which prompts travel between processes.
 *
 * Defaults for this header: texts are NUL-terminated multibyte text; pointer arguments are
 * non-NULL unless a function says otherwise.  Results: IMSG_PROMPT_ANSWERED (2) or
 * IMSG_PROMPT_FAILED (1).  An answer out-pointer receives a malloc'ed text (free) or NULL.
 * State is process-wide and unguarded: callers hold the library lock.
 */
#ifndef KS_IMSG_PROMPT_H
#define KS_IMSG_PROMPT_H

#include <stddef.h>
#include <stdint.h>

#include "ks/imsg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

enum { IMSG_PROMPT_FAILED = 1, IMSG_PROMPT_ANSWERED = 2 };

/* Choice bits of proceed and yes/no prompts. */
enum {
  IMSG_PROMPT_ABORT = 1,
  IMSG_PROMPT_PROCEED = 2,
  IMSG_PROMPT_YES = 4,
  IMSG_PROMPT_NO = 8
};

/* Types of the encoded forms. */
enum {
  IMSG_PROMPT_TYPE_YES_NO = 1,
  IMSG_PROMPT_TYPE_TEXT = 2,
  IMSG_PROMPT_TYPE_PASSWORD = 3,
  IMSG_PROMPT_TYPE_FILE = 4,
  IMSG_PROMPT_TYPE_LIST = 5,
  IMSG_PROMPT_TYPE_PROCEED = 6
};

/* Room of a list answer: 128 numbers and the 0 end mark. */
#define IMSG_PROMPT_LIST_MAX 128

/* --- Prompts --- */

/* A line of text, or with multi_line lines up to a line "."; default_text may be NULL. */
QL_API int imsg_prompt_text(const char *prompt, const char *default_text, int multi_line,
                            char **answer);
/* A line read without echo. */
QL_API int imsg_prompt_password(const char *prompt, char **answer);
/* A file name; directory and pattern (NULL allowed, as default_text) serve the graphical ways. */
QL_API int imsg_prompt_file(const char *prompt, const char *default_text, const char *directory,
                            const char *pattern, char **answer);
/* A choice among the NULL-terminated items; defaults (-1 terminated, NULL allowed) serve the
 * graphical ways.  *answer: a malloc'ed array of 1-based item numbers ended by 0, with room for
 * IMSG_PROMPT_LIST_MAX numbers and the mark.  multiple 1 allows several numbers. */
QL_API int imsg_prompt_list(const char *prompt, char **items, const int *defaults, int multiple,
                            int **answer);
/* A list whose items the prompt tool reads from data_file; only with the force-GUI or the
 * CTE-dynamic switch on, else IMSG_PROMPT_ANSWERED at once with nothing stored. */
QL_API int imsg_prompt_txt_list(const char *prompt, const char *data_file, int multiple,
                                int **answer);
/* Proceed (2) or abort (1). */
QL_API int imsg_prompt_proceed(imsg_kind_t kind, const char *prompt, int allowed, int default_bit);
/* Yes (4), no (8) or abort (1). */
QL_API int imsg_prompt_yes_no(imsg_kind_t kind, const char *prompt, int allowed, int default_bit);

/* --- Configuration --- */

/* The six prompt procedures of a graphical host, in this order. */
typedef struct imsg_prompt_procs {
  int (*text)(const char *prompt, const char *default_text, int multi_line, char **answer,
              void *data);
  int (*file)(const char *prompt, const char *default_text, const char *directory,
              const char *pattern, char **answer, void *data);
  int (*list)(const char *prompt, char **items, const int *defaults, int multiple, int **answer,
              void *data);
  int (*proceed)(imsg_kind_t kind, const char *prompt, int allowed, int default_bit, void *data);
  int (*yes_no)(imsg_kind_t kind, const char *prompt, int allowed, int default_bit, void *data);
  int (*password)(const char *prompt, char **answer, void *data);
} imsg_prompt_procs_t;

/* Installs the procedures (copied) and their user data; a NULL record or data removes all six.
 * They answer only while slot 0 of the output procedures is not the default procedure. */
QL_API void imsg_use_prompt_procs(const imsg_prompt_procs_t *procedures, void *data);

/* A console input procedure: stores one line (at most size-1 bytes with its newline,
 * terminated) and returns buffer, or returns NULL, with *eof set at the end of input. */
typedef char *(*imsg_prompt_input_proc_t)(char *buffer, int size, int *eof, int no_echo);
/* Console prompts read through `procedure` (NULL: standard input); returns the previous one. */
QL_API imsg_prompt_input_proc_t imsg_set_prompt_input_proc(imsg_prompt_input_proc_t procedure);

/* The whole content of the file at the Windows path `path` as a malloc'ed text; NULL when it
 * cannot be opened or memory runs out. */
QL_API char *imsg_read_outfile(const char *path);

/* --- Encoded prompts ---
 * Encoders write the request into buffer (size bytes) and return its length, or -1 when it
 * does not fit or a value cannot be encoded (more than 1024 items or defaults). */

QL_API int imsg_encode_prompt_text(char *buffer, int size, const char *prompt,
                                   const char *default_text, int multi_line);
QL_API int imsg_encode_prompt_password(char *buffer, int size, const char *prompt);
QL_API int imsg_encode_prompt_file(char *buffer, int size, const char *prompt,
                                   const char *default_text, const char *directory,
                                   const char *pattern);
QL_API int imsg_encode_prompt_list(char *buffer, int size, const char *prompt, char **items,
                                   const int *defaults, int multiple);
QL_API int imsg_encode_prompt_proceed(char *buffer, int size, imsg_kind_t kind,
                                      const char *prompt, int allowed, int default_bit);
QL_API int imsg_encode_prompt_yes_no(char *buffer, int size, imsg_kind_t kind,
                                     const char *prompt, int allowed, int default_bit);

/* Decodes the request, asks it here (any of the three ways) and encodes the reply into reply;
 * *reply_size is its size on entry and the reply's length on return.  0, 1 when the request
 * or the reply cannot be decoded or encoded, 12 (ENOMEM) when memory runs out, 22 (EINVAL) for
 * an unknown type. */
QL_API int imsg_prompt_encoded(int request_length, const char *request, int *reply_size,
                               char *reply);

/* Reply decoders.  The result (1 when it cannot be decoded) and the answer as a heap copy
 * released with stg_free, or NULL.  A reply of another type ends the process with the fault
 * manager's assertion failure. */
QL_API int imsg_decode_prompt_text(const char *buffer, int length, char **answer);
QL_API int imsg_decode_prompt_password(const char *buffer, int length, char **answer);
QL_API int imsg_decode_prompt_file(const char *buffer, int length, char **answer);
/* *numbers: a heap array (stg_free) of the chosen numbers ended by -1, NULL when none. */
QL_API int imsg_decode_prompt_list(const char *buffer, int length, int **numbers);
/* The choice; abort (1) when it cannot be decoded. */
QL_API int imsg_decode_prompt_proceed(const char *buffer, int length);
QL_API int imsg_decode_prompt_yes_no(const char *buffer, int length);

QL_END_DECLS

#endif
