/*
 * Effective ACLs of role maps as the container protection reads them: they are declared with
 * the rest of the role-map operations.
 */
#ifndef VOB_ACCESS_ROLEMAP_EACL_H
#define VOB_ACCESS_ROLEMAP_EACL_H

#include "vob/access/rolemap.h"

#endif
