// Private to lib/ks: the stored form of an ACL list, shared by the ACL module and the storage
// protection that writes lists on behalf of ACL-style storage.
#ifndef KS_SYSUTL_ACL_PRIV_H
#define KS_SYSUTL_ACL_PRIV_H

#include <stdint.h>

#include <vector>

#include "ks/sysutl_acl.h"
#include "nt/ntwin.h"

namespace ks {

// An absolute descriptor with the parts it points to.
struct AclStoredForm {
  nt_security_descriptor_t sd{};
  std::vector<uint8_t> acl, owner, group;
};

// The stored form of a list: 0 and *out (freed with acl_stored_form_free), or EINVAL for a
// handle that holds no list or an entry of an unknown tag, NT_ERROR_INVALID_ACL,
// NT_ERROR_INVALID_SECURITY_DESCR, or the failing call's Win32 code; *out NULL then.
uint32_t acl_build_stored_form(sysutl_acl_t acl, AclStoredForm **out);
void acl_stored_form_free(AclStoredForm *form);
// A new list from a self-relative descriptor of the stored form; NT_ERROR_INVALID_ACL or
// NT_ERROR_INVALID_SECURITY_DESCR for one of another form, *out NULL then.
uint32_t acl_parse_stored_form(const void *sd, uint32_t length, sysutl_acl_t *out);

}  // namespace ks

#endif
