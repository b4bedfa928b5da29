/*
 * The user profile (personal defaults as key, name and value lines), the text modes that say
 * how line ends are converted when a file is copied, and the launching of help for dialog
 * contexts.
 *
 * Defaults for this header: pointer arguments are non-NULL; texts are the process's multibyte
 * texts.  Threads: the profile is read once per process on first use, without a lock; the help
 * tables are for one thread.
 */
#ifndef TBS_TBS_PROFILE_H
#define TBS_TBS_PROFILE_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"

QL_BEGIN_DECLS

/* --- User profile --- */

/*
 * Looks up the first profile entry whose key is `key` or "*" and whose name is `name` (exact,
 * case-sensitive).  The profile is $QUILLON_PROFILE, else ".quillon_profile" in the login's
 * home directory; a syntax error is reported once and leaves the profile empty.
 * Returns 1 with *value the entry's value (NULL when its line had none; module-owned), or 0.
 */
QL_API int tbs_check_profile(const char *key, const char *name, const char **value);
/*
 * As tbs_check_profile for the first entry whose name is one of names[0..count-1] (tried in
 * the array's order for each entry).  Returns that name's position with *value set, or -1.
 */
QL_API int tbs_multi_check_profile(const char *key, const char *const *names, int count,
                                   const char **value);

/* --- Text modes --- */

/* How line ends are converted: kept, a carriage return put before each line feed, each line
 * feed made a carriage return, carriage returns removed.  tbs/tbs_xdr.h defines them the same
 * way, word for word, so that a source may include both. */
typedef int32_t tbs_text_mode_t;
#define TBS_TEXT_MODE_UNIX 0
#define TBS_TEXT_MODE_MSDOS 1
#define TBS_TEXT_MODE_MAC 2
#define TBS_TEXT_MODE_STRIP_CR 3

/* The mode of a name: "unix", "normal", "transparent"; "msdos", "pc", "insert_cr"; "mac",
 * "cvt_nl_to_cr"; "strip_cr" (exact).  Returns 0, or TBS_ST_ERROR (1001) for any other name
 * (*mode untouched). */
QL_API tbs_status_t tbs_str_to_text_mode(const char *name, tbs_text_mode_t *mode);
/* The canonical name of a mode (module-owned).  A mode above 3 fails through
 * pfm_assert_fail. */
QL_API const char *tbs_text_mode_to_str(tbs_text_mode_t mode);

/* --- Help --- */

/* An entry of a help context table; a table ends with an entry whose name is NULL.  help_file
 * refers to the text that holds the help file's name. */
typedef struct tbs_winhelp_ctab {
  const char *name;
  int32_t id;
  const char *const *help_file;
} tbs_winhelp_ctab_t;

/* Registers a table (kept by reference: it must outlive tbs_winhelp_quit).  Lookups search
 * the tables in the order they were added.  Returns 1, or 0 when storage is exhausted. */
QL_API int tbs_winhelp_add_ctab(const tbs_winhelp_ctab_t *table);
/* Shows the help of a context found by name or by id; 1 when help was started, else 0 (an
 * unknown context gives 0 without a message). */
QL_API int tbs_winhelp_start_str(const char *context, void *owner);
QL_API int tbs_winhelp_start_val(int32_t id, void *owner);
/* The id and help file of a context name: 1 with both outputs set, or 0. */
QL_API int tbs_winhelp_get_val(const char *context, int32_t *id, const char **help_file);
/* Asks the help system to show a context of a help file.  Returns 1, or 0 after printing
 * "Couldn't start the help system.  NT Error %d" with the system's last error. */
QL_API int tbs_winhelp_disp_help(const char *help_file, int32_t id, void *owner);
/* Closes every help file opened so far and forgets every registered table; 1, or 0 when no
 * table was registered. */
QL_API int tbs_winhelp_quit(void *owner);

QL_END_DECLS

#endif
