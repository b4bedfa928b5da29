/*
 * Checkout, uncheckout, reservation and checkin of a branch ("vob/branch").
 *
 * Defaults for this header: calls return a tbs status and take the VOB handle first.
 */
#ifndef VOB_VERSION_BRANCH_W_H
#define VOB_VERSION_BRANCH_W_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/version/branch.h"

QL_BEGIN_DECLS

/* --- Checkout, uncheckout and reservation --- */

/* --- Checkin --- */

QL_END_DECLS

#endif
