/*
 * Config specs of views as the workspace layer sets them: the text and compiled files of a
 * view's storage with their backups while a new text is installed, and the load rules of a
 * snapshot view added or replaced by editing a copy of the text.
 *
 * Defaults for this header: calls return a tbs status; `view` is a view connection.  Storage
 * that this host cannot reach by a pathname ("<no-gpath>") is worked on through temporary files
 * whose texts go to and come from the view server.
 */
#ifndef VIEW_WS_WS_CSPEC_H
#define VIEW_WS_WS_CSPEC_H

#include <stddef.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_clnt_oc.h"

QL_BEGIN_DECLS

/* Installs the config spec text of the file `spec_pname` in the view (NULL: the current one
 * again) and has the server reload it as a changed config spec. */
QL_API tbs_status_t view_set_spec(view_clnt_handle_t *view, const char *spec_pname);
/* The same, the server told that the selections did not change. */
QL_API tbs_status_t view_set_spec_unchanged(view_clnt_handle_t *view, const char *spec_pname);
/* Appends a load rule for each pathname and installs the result as unchanged.  Pathnames
 * holding a line end are refused (1072) before anything is written. */
QL_API tbs_status_t view_add_scopes(view_clnt_handle_t *view, int count, const char *const *pnames);
/* Removes every line that is a load rule, appends one for each pathname and installs the
 * result as unchanged; refused (1001) when a load rule precedes a rule of another kind. */
QL_API tbs_status_t view_replace_scopes(view_clnt_handle_t *view, int count,
                                        const char *const *pnames);
/* The pathname of the view's "config_spec" file into out (1024 bytes); 1002 when the storage
 * cannot be reached by a pathname. */
QL_API tbs_status_t view_get_spec_pname(view_clnt_handle_t *view, char *out);

QL_END_DECLS

#ifdef __cplusplus
#include <string>
#include <vector>

/* The text edits of the load-rule calls, free of files and servers. */
namespace ws_cspec {

/* A line (without its newline) that is a load rule: after blanks and tabs, "load" followed by
 * the end of the line, a blank or a tab. */
QL_API bool is_load_line(const char *line, size_t length);
/* The text without its load-rule lines; each line kept is followed by a newline when it had
 * one. */
QL_API std::string drop_load_lines(const std::string &text);
/*
 * The line "load <pathname>\n" for one pathname, in *line, and the path the parser will read
 * from it, in *path: a pathname with a blank, a tab or a semicolon is enclosed in double quotes;
 * one that begins with a quotation mark is written as given when it is one whole quoted string
 * (its path: the text between the quotes).  0; 1072 for a line end or a quoted pathname that is
 * not one string; 1084 for a line over 1072 characters or a quoted pathname over 1023.
 */
QL_API tbs_status_t load_line(const std::string &pname, std::string *line, std::string *path);
/* The text with a newline after its last byte when that byte is not one. */
QL_API void end_with_newline(std::string *text);

}  // namespace ws_cspec
#endif

#endif
