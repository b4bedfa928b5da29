/*
 * The config spec parser: an LALR(1) parser of the config spec language over the scanner, which
 * reads wide characters from the input stack ("cm/mf_io.h").  cfs_parse ("cm/cfs.h") starts the
 * input stack on the file, calls cfs_yyparse once, then hands the rule list to the semantic
 * pass.  Scanner and parser keep their state in module variables: one parse at a time per
 * process.  With the environment variable YYDEBUG beginning with a digit 1-9 the parser traces
 * its states, tokens, shifts and reductions on standard output.
 */
#ifndef CM_CFS_GRAM_H
#define CM_CFS_GRAM_H

#include "ql/export.h"

QL_BEGIN_DECLS

/* 0 when the input was accepted (possibly after recoveries), 1 when the parser gave up. */
QL_API int cfs_yyparse(void);

QL_END_DECLS

#endif
