/*
 * Message catalogues: the cache through which the message layer (imsg.h) finds the texts of
 * its tables.  A catalogue is opened at the first text taken from it, and one found missing is
 * not searched for again.
 *
 * Defaults for this header: the calls are not made while another thread prints.
 */
#ifndef KS_MSGCAT_H
#define KS_MSGCAT_H

#include "ql/export.h"

QL_BEGIN_DECLS

/* Closes the catalogues the cache holds and forgets those it found missing, so that the next
 * text is searched for again: for a test process whose cases change NLSPATH or the language
 * their children print in. */
QL_API void imsg_forget_catalogues(void);

QL_END_DECLS

#endif
