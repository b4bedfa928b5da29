/*
 * The config spec grammar: an LALR(1) parser over the scanner (cfs_scan.cpp) whose actions build
 * the rule records (cm/cfs.h).  Error recovery is the classic error-token kind: a rule that
 * does not parse is dropped up to its newline or semicolon and counted.
 */
%code top {
#include <stdio.h>
#include <stdlib.h>

/* The traces of YYDEBUG go to standard output. */
#define YYFPRINTF(stream, ...) fprintf(stdout, __VA_ARGS__)
/* The parse stacks: 500 entries at first, at most 10000. */
#define YYINITDEPTH 500
#define YYMAXDEPTH 10000
}

%code requires {
#include "cm/cfs.h"
}

%code {
#include "cfs_msgs.h"
#include "cfs_scan_priv.h"
#include "cm/cfs_gram.h"

namespace {

int cfs_gram_lex(void);
void cfs_gram_error(const char *what);

cfs_parse_ctx_t *ctx() { return cfs_parse_context(); }

}  // namespace
}

%define api.prefix {cfs_gram_}
%define api.token.prefix {CFS_TOK_}
%define parse.trace
%expect 0

%union {
  char *text;
  cfs_rule_t *rule;
  list_hdr_t *list;
  cfs_opt_t *opt;
}

%token ELEMENT 257
%token TIME 258
%token MKBRANCH 259
%token END 260
%token SCOPE 261
%token IDENTITY 262
%token SFM 263
%token _CHECKEDIN 264
%token _CHECKEDOUT 265
%token _CONFIG 266
%token _DIRECTORY 267
%token _ERROR 268
%token _FILE 269
%token _MKBRANCH 270
%token _NOCHECKOUT 271
%token _NOCOPY 272
%token _NONE 273
%token _OVERRIDE 274
%token _RM 275
%token _SELECT 276
%token _TIME 277
%token _TYPE 278
%token _SFM 279
%token LBRACE 280
%token NL 281
%token RBRACE 282
%token SEMI 283
%token <text> TEXTX 284

%type <rule> one_config_rule config_rule
%type <list> config_rule_list scope_pname_list kind_list element_opt_list config_opt_list
%type <opt> kind element_opt config_opt version_selector config_selector
%type <text> pname name bv_pname scope_pname time_str identity_kind_str identity_str
%type <text> identity_version_str

%start config_spec

%%

config_spec
  : config_rule_list                { if (cfs_parse_ctx_t *c = ctx()) c->rule_list = $1; }
  ;

config_rule_list
  : one_config_rule                 { $$ = cfs_build_add_to_list(1, NULL, $1); }
  | config_rule_list one_config_rule
                                    { $$ = cfs_build_add_to_list(1, $1, $2); }
  ;

one_config_rule
  : config_rule eor                 { $$ = $1; }
  | error eor                       { $$ = NULL; if (cfs_parse_ctx_t *c = ctx()) ++c->error_count; }
  | eor                             { $$ = NULL; }
  ;

config_rule
  : TIME time_str                   { $$ = cfs_build_time_rule($2); }
  | END TIME                        { $$ = cfs_build_end_time_rule(NULL); }
  | END TIME time_str               { $$ = cfs_build_end_time_rule($3); }
  | MKBRANCH _OVERRIDE name         { $$ = cfs_build_mkbranch_rule($3, 1); }
  | MKBRANCH name _OVERRIDE         { $$ = cfs_build_mkbranch_rule($2, 1); }
  | MKBRANCH name                   { $$ = cfs_build_mkbranch_rule($2, 0); }
  | END MKBRANCH                    { $$ = cfs_build_end_mkbranch_rule(NULL); }
  | END MKBRANCH name               { $$ = cfs_build_end_mkbranch_rule($3); }
  | ELEMENT kind_list pname version_selector element_opt_list
                                    { $$ = cfs_build_elem_rule($3, $4, $2, $5); }
  | ELEMENT kind_list pname config_selector config_opt_list
                                    { $$ = cfs_build_elem_rule($3, $4, $2, $5); }
  | SCOPE _NOCOPY scope_pname_list  { $$ = cfs_build_scope_rule($3, 1); }
  | SCOPE scope_pname_list          { $$ = cfs_build_scope_rule($2, 0); }
  | IDENTITY identity_kind_str identity_str identity_version_str
                                    { $$ = cfs_build_identity_rule($2, $3, $4); }
  | SFM                             { $$ = cfs_build_sfm_rule(); }
  | END SFM                         { $$ = cfs_build_end_sfm_rule(); }
  ;

scope_pname_list
  : scope_pname                     { $$ = cfs_build_add_to_list(1, NULL, $1); }
  | scope_pname_list scope_pname    { $$ = cfs_build_add_to_list(1, $1, $2); }
  ;

kind_list
  : %empty                          { $$ = NULL; }
  | kind_list kind                  { $$ = cfs_build_add_to_list(0, $1, $2); }
  ;

kind
  : _FILE                           { $$ = cfs_build_opt0(CFS_KIND_FILE); }
  | _DIRECTORY                      { $$ = cfs_build_opt0(CFS_KIND_DIRECTORY); }
  | _TYPE name                      { $$ = cfs_build_opt1(CFS_KIND_ELTYPE, $2); }
  ;

element_opt_list
  : %empty                          { $$ = NULL; }
  | element_opt_list element_opt    { $$ = cfs_build_add_to_list(0, $1, $2); }
  ;

element_opt
  : _MKBRANCH name                  { $$ = cfs_build_elem_opt1(CFS_EOPT_MKBRANCH, $2); }
  | _NOCHECKOUT                     { $$ = cfs_build_elem_opt0(CFS_EOPT_NOCHECKOUT); }
  | _TIME time_str                  { $$ = cfs_build_elem_opt1(CFS_EOPT_TIME, $2); }
  | _SFM                            { $$ = cfs_build_elem_opt0(CFS_EOPT_SFM); }
  ;

config_opt_list
  : %empty                          { $$ = NULL; }
  | config_opt_list config_opt      { $$ = cfs_build_add_to_list(0, $1, $2); }
  ;

config_opt
  : element_opt                     { $$ = $1; }
  | _SELECT name                    { $$ = cfs_build_elem_opt1(CFS_EOPT_SELECT, $2); }
  | _CHECKEDIN                      { $$ = cfs_build_elem_opt0(CFS_EOPT_CI); }
  ;

version_selector
  : bv_pname                        { $$ = cfs_build_sel1(CFS_SEL_VERSION, $1); }
  | _CHECKEDOUT                     { $$ = cfs_build_sel1(CFS_SEL_CHECKEDOUT,
                                                          cfs_build_string(1, "", 0)); }
  | _NONE                           { $$ = cfs_build_sel0(CFS_SEL_NONE); }
  | _ERROR                          { $$ = cfs_build_sel0(CFS_SEL_ERROR); }
  ;

config_selector
  : _CONFIG bv_pname                { $$ = cfs_build_sel1(CFS_SEL_CONFIG, $2); }
  ;

pname : TEXTX                       { $$ = $1; } ;
name : TEXTX                        { $$ = $1; } ;
bv_pname : TEXTX                    { $$ = $1; } ;
scope_pname : TEXTX                 { $$ = $1; } ;
time_str : TEXTX                    { $$ = $1; } ;
identity_kind_str : TEXTX           { $$ = $1; } ;
identity_str : TEXTX                { $$ = $1; } ;
identity_version_str : TEXTX        { $$ = $1; } ;

eor
  : NL
  | SEMI
  ;

%%

namespace {

static_assert(int(CFS_TOK_ELEMENT) == int(cm::kTokElement) && int(CFS_TOK_SFM) == int(cm::kTokSfm));
static_assert(int(CFS_TOK__CHECKEDIN) == int(cm::kTokCheckedin) && int(CFS_TOK__SFM) == int(cm::kTokSfmOpt));
static_assert(int(CFS_TOK_LBRACE) == int(cm::kTokLbrace) && int(CFS_TOK_TEXTX) == int(cm::kTokText));

int cfs_gram_lex(void) {
  char *text = nullptr;
  const int token = cm::cfs_scan_next(&text);
  cfs_gram_lval.text = text;
  return token;
}

// Every syntax error, and a parse stack that cannot grow, is reported at the last token read.
void cfs_gram_error(const char *what) {
  (void)what;
  const cfs_parse_ctx_t *c = ctx();
  const int line = c != nullptr ? c->line : 0;
  const int column = c != nullptr ? c->column : 0;
  const char *file = c != nullptr && c->file != nullptr ? c->file : "";
  // A token that ends its line (a newline, a comment, or a word read up to its newline) is
  // placed by the line it ended.
  if (column > 0) {
    imsg_print(IMSG_KIND_ERROR, _cfs_cm_msg_table_adr(), CFS_MSG_SYNTAX_ERROR, line, column, file);
  } else {
    imsg_print(IMSG_KIND_ERROR, _cfs_cm_msg_table_adr(), CFS_MSG_SYNTAX_ERROR_EOL, line - 1 > 1 ? line - 1 : 1,
               file);
  }
}

}  // namespace

extern "C" int cfs_yyparse(void) {
  const char *debug = getenv("YYDEBUG");
  cfs_gram_debug = debug != nullptr && debug[0] >= '1' && debug[0] <= '9' ? 1 : 0;
  cm::cfs_scan_reset();
  int result = cfs_gram_parse();
  if (cm::cfs_scan_failed()) result = 1;
  cm::cfs_scan_reset();
  return result;
}
