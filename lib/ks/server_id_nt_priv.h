// Private to lib/ks: helpers shared by the files of storage protection and storage identity.
#ifndef KS_SERVER_ID_NT_PRIV_H
#define KS_SERVER_ID_NT_PRIV_H

#include <stdint.h>

#include <memory>
#include <string>

#include "ks/server_id_nt.h"

namespace ks {

// The process-wide switches: network writes allowed, impersonation advised.
extern int g_network_write;
extern int g_impersonation_advised;

// A zeroed self-relative block of `length` bytes that server_sd_length and server_sd_free
// know; NULL when memory runs out.
nt_security_descriptor_t *relative_sd_alloc(uint32_t length);
// Frees such a block whatever it holds: server_sd_free tells the two forms apart by the
// descriptor's control word, which bytes that failed to read or validate cannot be trusted for.
void relative_sd_discard(nt_security_descriptor_t *sd);

// An absolute descriptor in one zeroed block with room for its owner and group SIDs behind it
// (*owner and *group point there), its zeroed DACL block of `dacl_size` bytes in sd->dacl;
// server_sd_free frees both.  NULL (nothing allocated) when memory runs out.
nt_security_descriptor_t *absolute_sd_alloc(uint32_t dacl_size, nt_sid_t **owner,
                                            nt_sid_t **group);
// Initialises such a descriptor and sets its owner, group and DACL (sd->dacl).  Initialising
// clears the DACL field, so it is put back at once: whatever fails, server_sd_free still frees
// the DACL block.  False with the last error set on failure.
bool absolute_sd_finish(nt_security_descriptor_t *sd, nt_sid_t *owner, nt_sid_t *group);

// The parts of a self-relative descriptor from outside, each readable through its own type:
// the offsets in such a block need not be aligned, so the owner and group are copied into
// records of their own and the DACL into an aligned block when it is not aligned.
struct RelativeParts {
  const nt_sid_t *owner = nullptr, *group = nullptr;
  const nt_acl_t *dacl = nullptr;
  bool dacl_present = false;
  uint16_t control = 0;
  // 0; NT_ERROR_INVALID_SECURITY_DESCR for a block that is not a valid descriptor; or
  // NT_ERROR_NOT_ENOUGH_MEMORY.
  uint32_t read(const void *sd, uint32_t length);

 private:
  // Written by read before owner and group point at them (a parse makes one of these each).
  nt_sid_t owner_copy_, group_copy_;
  std::unique_ptr<uint32_t[]> dacl_copy_;
};

struct SdFree {
  void operator()(nt_security_descriptor_t *sd) const { server_sd_free(sd); }
};
using SdPtr = std::unique_ptr<nt_security_descriptor_t, SdFree>;

bool nt_family();
// The product group's and the process user's SIDs, kept for the process; NULL when unknown.
const nt_sid_t *product_group();
const nt_sid_t *process_user();
bool is_dontcare(const credutl_sid_t *sid);
// The Windows SID of an NT credential SID; false (and *out zeroed) for any other kind.
bool to_nt_sid(const credutl_sid_t *sid, nt_sid_t *out);
// The UTF-16 form of a path; empty when memory runs out.
std::u16string wide(const char *path);
// Writes the parts `info` of an absolute or self-relative descriptor: 0 or a Win32 code.
uint32_t set_security(const char *path, uint32_t info, const nt_security_descriptor_t *sd);
// Prints a message of the table naming path and the system's text of code.
void print_error(int index, const char *path, uint32_t code);
// The read-only attribute follows the write bits (0222) of mode: 0 or a Win32 code.
uint32_t follow_write_bits(const char *path, int mode);

}  // namespace ks

#endif
