// libFuzzer target of the security records read from storage: arbitrary bytes as a storage
// descriptor (of a file and of a directory), as the stored form of an ACL list, and as the
// content of "groups.sd".  The first byte picks the form.  A host root of its own names the
// product group; messages are dropped.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/host_sec.h"
#include "ks/imsg.h"
#include "ks/server_id_nt.h"
#include "ks/sysutl_acl.h"
#include "nt/ntsec.h"
#include "sysutl_acl_priv.h"
#include "fuzz_root.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  imsg_append_proc_t quiet[IMSG_KIND_COUNT];
  for (auto &p : quiet) p = imsg_append_proc_suppress;
  imsg_set_redirect_procs(quiet, IMSG_KIND_COUNT, nullptr);
  const char *root = qlfuzz::scratch_dir("sd_acl_fuzz").c_str();
  std::string etc = std::string(root) + "/etc";
  mkdir(etc.c_str(), 0755);
  FILE *f = fopen((etc + "/group").c_str(), "w");
  if (f == nullptr) abort();
  fputs("quillon:x:72010:\n", f);
  fclose(f);
  setenv("QUILLON_HOST_ROOT", root, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t form = data[0] % 3;
  // The parsers take a self-relative block with its length; an aligned copy stands for a
  // block read from a file.
  std::vector<uint64_t> block((size - 1) / 8 + 1);
  memcpy(block.data(), data + 1, size - 1);
  auto *sd = reinterpret_cast<nt_security_descriptor_t *>(block.data());
  const uint32_t length = uint32_t(size - 1);
  const nt_sid_t *pg = nt_get_enum_sid(1);
  if (form == 0) {
    for (int is_directory = 0; is_directory < 2; is_directory++) {
      server_protection_t record;
      int explanation = -1;
      if (server_parse_fsobj_sd(sd, length, is_directory, pg, &record, &explanation) == 0)
        (void)server_masks_to_mode(&record);
    }
  } else if (form == 1) {
    sysutl_acl_t acl = nullptr;
    if (ks::acl_parse_stored_form(sd, length, &acl) == 0) {
      int valid = 0;
      sysutl_acl_valid(acl, &valid);
      int equal = 0;
      sysutl_acl_eq(acl, acl, &equal);
      if (!equal) abort();
      sysutl_acl_modify_perms(&acl, 022, 0100);
    }
    sysutl_acl_free(&acl);
  } else {
    credutl_sid_credentials_t ids;
    if (server_parse_groups_sd(sd, length, pg, &ids) == 0 && ids.ngroups > CREDUTL_MAX_GROUPS)
      abort();
  }
  return 0;
}
