// Private to lib/ks: helpers shared by the files of storage protection and storage identity.
#ifndef KS_SERVER_ID_NT_PRIV_H
#define KS_SERVER_ID_NT_PRIV_H

#include <stdint.h>

#include "ks/server_id_nt.h"

namespace ks {

// A zeroed self-relative block of `length` bytes that server_sd_length and server_sd_free
// know; NULL when memory runs out.
nt_security_descriptor_t *relative_sd_alloc(uint32_t length);

}  // namespace ks

#endif
