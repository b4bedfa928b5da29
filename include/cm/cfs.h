/*
 * The compiled config spec ("cm/cfs"): the in-memory form of a parsed config spec, its rule,
 * option and selector records, the constructors that the parser's actions and the compiled-file
 * reader call, the parse entry and the message table of the config spec modules.
 *
 * Defaults for this header: a cfs_t and everything it points to live in one storage area of its
 * own; freeing the config spec frees the area.  While a config spec is built, the short-lived
 * kind, option and selector records and their lists live in a scratch area.  The constructors
 * allocate from the two build areas that cfs_build_init set (module state: one build at a time
 * per process) and cannot fail except by storage exhaustion, which the storage layer reports.
 * Text arguments are NUL-terminated; texts in records are copies in the areas.
 */
#ifndef CM_CFS_H
#define CM_CFS_H

#include <stddef.h>
#include <stdint.h>

#include "ks/imsg.h"
#include "ks/list.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"

QL_BEGIN_DECLS

/* Rule kinds (also stored in the compiled file). */
enum {
  CFS_RULE_ELEMENT = 1,       /* element [kinds] pattern selector [options] */
  CFS_RULE_TIME = 7,          /* time text */
  CFS_RULE_END_TIME = 8,      /* end time [text] */
  CFS_RULE_MKBRANCH = 9,      /* mkbranch name [-override] */
  CFS_RULE_END_MKBRANCH = 10, /* end mkbranch [name] */
  CFS_RULE_SCOPE = 11,        /* load [-ncopy] path... */
  CFS_RULE_IDENTITY = 12,     /* identity kind id version */
  CFS_RULE_SFM = 13,          /* sfm */
  CFS_RULE_END_SFM = 14       /* end sfm */
};

/* Selector kinds of element rules (also stored in the compiled file). */
enum {
  CFS_SEL_VERSION = 1,    /* a version identifier text */
  CFS_SEL_CHECKEDOUT = 5, /* CHECKEDOUT; an empty text */
  CFS_SEL_CONFIG = 7,     /* -config with a derived-object name */
  CFS_SEL_NONE = 14,      /* -none */
  CFS_SEL_ERROR = 15      /* -error */
};

/* Kind option codes. */
enum {
  CFS_KIND_FILE = 3,      /* -file */
  CFS_KIND_DIRECTORY = 4, /* -directory, -dir */
  CFS_KIND_ELTYPE = 5     /* -eltype name */
};

/* Element option codes. */
enum {
  CFS_EOPT_MKBRANCH = 1,   /* -mkbranch name */
  CFS_EOPT_NOCHECKOUT = 2, /* -nocheckout, -nco */
  CFS_EOPT_TIME = 3,       /* -time text */
  CFS_EOPT_SELECT = 4,     /* -select name */
  CFS_EOPT_CI = 5,         /* -ci */
  CFS_EOPT_SFM = 6         /* -sfm */
};

/* An option or selector record: the code (or selector kind) and an optional text. */
typedef struct cfs_opt {
  long code;
  char *text;
} cfs_opt_t;
typedef cfs_opt_t cfs_sel_t;

/* One version recorded for a -config rule. */
typedef struct cfs_config_obj {
  struct cfs_config_obj *next;
  char *pname;        /* relative to the VOB's root */
  tbs_oid_t ver_oid;
  tbs_oid_t vob_oid;
} cfs_config_obj_t;

/*
 * A rule.  Every rule has its number (1-based position in the rule array) and kind; the fields
 * a kind does not use are zero.
 */
typedef struct cfs_rule {
  int rule_no;
  int kind;

  /* element rule (kind 1) */
  char *pattern;             /* as written, backslashes turned into slashes */
  char *rel_pattern;         /* the part matched against VOB-relative names */
  int rel_offset;            /* offset of rel_pattern inside pattern */
  tbs_oid_t vob_oid;         /* TBS_OID_NULL when tied to no VOB */
  char *compiled_pattern;    /* filled on first evaluation */
  int has_wildcards;         /* likewise */
  int match_class;           /* filled on first evaluation: how the pattern matches (0: not yet) */
  int sel_kind;              /* CFS_SEL_* */
  char *sel_value;           /* the selector's text, or NULL */
  int64_t time;              /* seconds; own -time or the enclosing block's; 0 for none */
  int is_file;               /* -file */
  int is_directory;          /* -directory */
  int has_eltype;            /* -eltype */
  int nocheckout;            /* -nocheckout */
  int own_mkbranch;          /* own -mkbranch (clear: the branch, if any, is inherited) */
  int has_select;            /* -select */
  int ci;                    /* -ci */
  int sfm;                   /* -sfm, own or from an enclosing sfm block */
  char *branch;              /* -mkbranch branch type, own or inherited; mkbranch rules too */
  char *eltype;              /* -eltype element type name */
  char *select;              /* -select name */
  char *time_text;           /* -time text as written; time rules and end-time rules too */
  cfs_config_obj_t *config_objs;   /* after a parse: the -config objects, newest first */
  cfs_config_obj_t **config_ht;    /* after cfs_build_config_ht: the buckets */
  int config_count;                /* objects; after cfs_build_config_ht also the table size */

  /* time rule (kind 7): time_text and time above */
  /* end of time block (kind 8): time_text above, or NULL */
  /* mkbranch rule (kind 9): branch above and */
  int override;
  /* end of mkbranch block (kind 10): branch above, or NULL */

  /* load rule (kind 11) */
  list_hdr_t *paths;         /* values: char * path texts */
  int nocopy;

  /* identity rule (kind 12) */
  char *id_kind;
  char *id_text;
  char *id_version_text;
  long id_version;           /* set by the semantic pass */
} cfs_rule_t;

/* The compiled config spec. */
typedef struct cfs {
  stg_area_t area;           /* holds the cfs_t and everything it points to */
  tbs_uuid_t view_uuid;      /* the view it was compiled for */
  list_hdr_t *rule_list;     /* values: cfs_rule_t *, input order; only during a parse */
  int rule_count;
  cfs_rule_t **rules;        /* rule_count + 1; [0] is NULL, [i] is rule number i */
} cfs_t;

/* An iteration cursor of cfs_next_rule / cfs_next_scope_rule: a rule number, 0 before the first. */
typedef int cfs_cursor_t;

/*
 * The parse context: one record per parse, set by cfs_parse while the parser runs and read and
 * written by the scanner, the parser's actions and the constructors.  NULL outside a parse.
 */
typedef struct cfs_parse_ctx {
  int error_count;           /* rules dropped by error recovery plus failed include directives */
  int line;                  /* position of the last token read */
  int column;                /* negative after a comment */
  const char *file;
  list_hdr_t *rule_list;     /* the start symbol's value: cfs_rule_t * in input order */
} cfs_parse_ctx_t;

/* The context of the running parse, or NULL. */
QL_API cfs_parse_ctx_t *cfs_parse_context(void);
/* Sets (or with NULL clears) the context of the running parse; returns the previous one. */
QL_API cfs_parse_ctx_t *cfs_set_parse_context(cfs_parse_ctx_t *ctx);

/*
 * Parses the config spec file at path for the view.  0 and the new config spec; otherwise the
 * status and NULL: 1025 for syntax errors, failed includes and semantic errors, 1001 (the input
 * stack's) when the file cannot be opened.
 */
QL_API tbs_status_t cfs_parse(const char *path, const tbs_uuid_t *view_uuid, cfs_t **cfs);
/* Deletes the config spec's area (when the pointer and its area are not NULL).  Returns 0. */
QL_API tbs_status_t cfs_free(cfs_t **cfs);
/* Sets an iteration cursor back to 0.  Returns 0. */
QL_API tbs_status_t cfs_cursor_close(cfs_cursor_t *cursor);

/* --- Constructors --- */

/* Sets the two build areas: the config spec's and the scratch area. */
QL_API void cfs_build_init(stg_area_t area, stg_area_t scratch_area);
/* A new config spec with the view uuid and no rules. */
QL_API cfs_t *cfs_build_cfs(const tbs_uuid_t *view_uuid);
/*
 * Allocates the rule array of count + 1 elements and stores the count; when the rule list is
 * present, numbers its rules 1, 2, ... in order and stores each at its number.
 */
QL_API void cfs_build_rules(cfs_t *cfs, int count);
QL_API cfs_rule_t *cfs_build_time_rule(char *text);
QL_API cfs_rule_t *cfs_build_end_time_rule(char *text);           /* text may be NULL */
QL_API cfs_rule_t *cfs_build_mkbranch_rule(char *name, int override);
QL_API cfs_rule_t *cfs_build_end_mkbranch_rule(char *name);       /* name may be NULL */
QL_API cfs_rule_t *cfs_build_scope_rule(list_hdr_t *paths, int nocopy);
QL_API cfs_rule_t *cfs_build_identity_rule(char *kind, char *id, char *version_text);
QL_API cfs_rule_t *cfs_build_sfm_rule(void);
QL_API cfs_rule_t *cfs_build_end_sfm_rule(void);
/*
 * An element rule.  kinds: list of kind options (cfs_opt_t *) or NULL; options: list of element
 * options (cfs_opt_t *) or NULL.  Backslashes of the pattern (and of a version selector's text
 * before its first opening brace) become slashes.  During a parse a second -mkbranch or -time
 * prints its message at the last token's position and counts an error.
 */
QL_API cfs_rule_t *cfs_build_elem_rule(char *pattern, cfs_sel_t *selector, list_hdr_t *kinds,
                                       list_hdr_t *options);
/* Selector records (scratch area). */
QL_API cfs_sel_t *cfs_build_sel0(long kind);
QL_API cfs_sel_t *cfs_build_sel1(long kind, char *text);
/* Kind options (scratch area). */
QL_API cfs_opt_t *cfs_build_opt0(long code);
QL_API cfs_opt_t *cfs_build_opt1(long code, char *text);
/* Element options (scratch area). */
QL_API cfs_opt_t *cfs_build_elem_opt0(long code);
QL_API cfs_opt_t *cfs_build_elem_opt1(long code, char *text);
/*
 * A copy of text in the config spec's area (in_cfs_area set) or the scratch area; with
 * strip_quotes the first and last characters are dropped.
 */
QL_API char *cfs_build_string(int in_cfs_area, const char *text, int strip_quotes);
/*
 * Appends item to list, first creating the list in the chosen area when list is NULL; a NULL
 * item leaves the list as it is (and NULL stays NULL).  Returns the list.
 */
QL_API list_hdr_t *cfs_build_add_to_list(int in_cfs_area, list_hdr_t *list, void *item);
/* hash = 0; for each byte b: hash = rotl32(hash, 5) + b; the result is hash % size. */
QL_API uint32_t cfs_build_string_hash(const char *text, uint32_t size);
/* Adds a configuration object at the front of the rule's list and counts it. */
QL_API void cfs_build_config_obj(cfs_rule_t *rule, const char *pname, const tbs_oid_t *vob_oid,
                                 const tbs_oid_t *version_oid);
/*
 * Turns the rule's list into the hash table: 3 buckets for up to 5 objects, 11 for up to 21,
 * 127 for up to 253, else 511; config_count becomes the table size.
 */
QL_API void cfs_build_config_ht(cfs_rule_t *rule);

/* --- The compiled file --- */

/*
 * Writes the config spec as a compiled file (format 12) at path, replacing what is there; the
 * file is left as it is when the writing fails.  Texts of 2045 bytes or more are refused before
 * anything is written.  0, or 1001 after the messages.
 */
QL_API tbs_status_t cfs_save_compiled(const cfs_t *cfs, const char *path);
/* Reads a compiled file of format 9 to 12 into a new config spec of its own area: 0 and the
 * config spec, or 1001 after the messages and NULL. */
QL_API tbs_status_t cfs_load_compiled(const char *path, cfs_t **cfs);

/* --- Evaluation --- */

/* Selections of an evaluation result. */
enum {
  CFS_SELECT_NOTHING = 0,
  CFS_SELECT_VERSION = 1,     /* the version below */
  CFS_SELECT_CHECKEDOUT = 2,  /* checked out in this view; the view supplies the version */
  CFS_SELECT_NONE = 4,        /* -none */
  CFS_SELECT_ERROR = 5        /* -error */
};

/* Frozen rule references beside rule numbers. */
enum { CFS_RULE_REF_NONE = 0, CFS_RULE_REF_UNAVAILABLE = -2, CFS_RULE_REF_CHECKEDOUT = -3 };

/* Rule flags of cfs_next_rule. */
enum {
  CFS_RFLAG_NOT_ANY = 0x2,        /* the pattern does not match everything */
  CFS_RFLAG_VERSION = 0x300,      /* a version text, -none or -error */
  CFS_RFLAG_CHECKEDOUT = 0x700    /* CHECKEDOUT */
};

/* What an evaluation selected: eight 32-bit words, cleared by every evaluation. */
typedef struct cfs_eval_result {
  uint32_t selection;       /* CFS_SELECT_* */
  uint32_t reserved;        /* always 0 */
  uint32_t checked_out;     /* the selection is a checked-out version */
  uint32_t nocheckout;      /* -nocheckout of the rule */
  uint32_t sfm;             /* -sfm of the rule */
  uint32_t has_branch;      /* the rule carries a branch type name, own or inherited */
  uint32_t time_dependent;  /* chosen with the caller's time */
  uint32_t version;         /* tbs_dbid_t of the version (CFS_SELECT_VERSION) */
} cfs_eval_result_t;

/* The facts of one rule; only element rules fill more than the kind. */
typedef struct cfs_rule_info {
  int32_t kind;
  int32_t reserved;         /* always 0 */
  int32_t nocheckout;
  int32_t sfm;
  int32_t own_mkbranch;
  char branch[256];         /* empty when none */
} cfs_rule_info_t;

struct vobinfo;

/*
 * The next rule after *cursor that is not a load rule: cursor and rule_no its number, kind its
 * kind and flags its CFS_RFLAG_* bits (0 for kinds other than element rules); at the end
 * cursor, rule_no and kind 0 (flags untouched).  A rule it cannot classify is returned with
 * 1001.
 */
QL_API tbs_status_t cfs_next_rule(const cfs_t *cfs, cfs_cursor_t *cursor, int *rule_no, int *kind,
                                  uint32_t *flags);
/* The same over the load rules: paths is the rule's list of path texts; 0s at the end. */
QL_API tbs_status_t cfs_next_scope_rule(const cfs_t *cfs, cfs_cursor_t *cursor, int *rule_no,
                                        list_hdr_t **paths);
/*
 * Evaluates rule rule_no for an element: vob its VOB's handle, vob_oid that VOB's oid, pname
 * its path name below the VOB root (empty for the root), elem_dbid its dbid (0: the pattern
 * only), mtype its meta-type (2, 5 or 7), view_has_checkout the view's checkout of a file
 * element, *time the caller's time (0 or less: none).  *applied 1 when the rule matched and
 * selected something.  The pattern is compiled on the first evaluation and kept.
 */
QL_API tbs_status_t cfs_eval_rule(cfs_t *cfs, int rule_no, struct vobinfo *vob,
                                  const tbs_oid_t *vob_oid, const char *pname,
                                  tbs_dbid_t elem_dbid, int mtype, int unused,
                                  int view_has_checkout, const int64_t *time, int *applied,
                                  cfs_eval_result_t *result);
/* The same for a frozen selection: CHECKEDOUT never applies. */
QL_API tbs_status_t cfs_frz_eval_rule(cfs_t *cfs, int rule_no, struct vobinfo *vob,
                                      const tbs_oid_t *vob_oid, const char *pname,
                                      tbs_dbid_t elem_dbid, int mtype, int unused,
                                      int view_has_checkout, const int64_t *time, int *applied,
                                      cfs_eval_result_t *result);
/* The result a frozen selection of version_dbid made by rule_ref stands for; *rule_ref_out
 * becomes rule_ref, or CFS_RULE_REF_CHECKEDOUT when the element is checked out. */
QL_API tbs_status_t cfs_frz_matched_rule_ref_info(const cfs_t *cfs, int rule_ref,
                                                  struct vobinfo *vob, tbs_dbid_t elem_dbid,
                                                  int mtype, tbs_dbid_t version_dbid, int unused,
                                                  int check_checkout, int *rule_ref_out,
                                                  cfs_eval_result_t *result);
/* The facts of a rule; a branch name over 255 bytes: "String buffer too small." and 1001. */
QL_API tbs_status_t cfs_rule_info(const cfs_t *cfs, int rule_no, cfs_rule_info_t *info);
/* The first identity rule's kind and id texts (each copied when its size is not 0) and its
 * version number (when version is not NULL); 1002 when there is none. */
QL_API tbs_status_t cfs_get_identity(const cfs_t *cfs, size_t kind_size, char *kind_buf,
                                     size_t id_size, char *id_buf, long *version);

/* --- Formatting --- */

/*
 * The text of a rule in the config spec language (selector_only: the selector and the element
 * options alone) into buf of size bytes; rule_ref -2 and -3 give their fixed texts (1084 when
 * they do not fit).  A text that does not fit: "String buffer too small." and 1001.
 */
QL_API tbs_status_t cfs_format_rule(const cfs_t *cfs, int rule_ref, int follow, int selector_only,
                                    size_t size, char *buf);
/* Prints the config spec, rule by rule, as plain output. */
QL_API tbs_status_t cfs_dump(const cfs_t *cfs);
/* Prints one rule as cfs_dump does. */
QL_API tbs_status_t cfs_dump_rule(const cfs_t *cfs, int rule_no);

/* --- The semantic pass --- */

/* Checks the rules of a config spec whose rule array is built; 0, or 1001 after reporting. */
QL_API tbs_status_t cfs_sem_process(cfs_t *cfs);

/* The message table of the config spec modules: catalogue "cm_lib", subsystem "cm/cfs", set 61,
 * 78 texts. */
QL_API const imsg_msg_table_t *_cfs_cm_msg_table_adr(void);
/* Prints the library's version stamp: "%-*s %s (%s)\n", width 33. */
QL_API void buildrec_print_verid(void);

QL_END_DECLS

#endif
