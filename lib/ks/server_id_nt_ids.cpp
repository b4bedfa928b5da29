// Storage identity files: "identity.sd", "groups.sd", "new.owner" and "new.server", the
// supplementary groups, completing a change of owner and replacing the product group.
#include "ks/server_id_nt.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_file.h"
#include "host/host_sec.h"
#include "ks/fileutl_walk.h"
#include "ks/imsg.h"
#include "ks/sysutl.h"
#include "no_throw.h"
#include "nt/ntaccount.h"
#include "nt/ntsec.h"
#include "nt/ntsysq.h"
#include "nt/ntutil.h"
#include "server_id_nt_msgs.h"
#include "server_id_nt_priv.h"

using namespace ks;

namespace {

// The two descriptor files overlap on purpose: both record owner and group, "identity.sd" also
// carries the mode in its DACL, and "groups.sd" keeps the supplementary groups as allow entries.
// "new.owner" marks a change of owner still to be completed, and the presence of "new.server"
// makes server_get_ids answer ENOENT.
constexpr const char *kIdentityFile = "identity.sd";
constexpr const char *kGroupsFile = "groups.sd";
constexpr const char *kNewOwnerFile = "new.owner";
constexpr const char *kNewServerFile = "new.server";
constexpr uint32_t kMinSdFile = 19;  // a file this long or shorter holds no descriptor
// "new.owner": the name in form 2 and a SID text, with their terminators.
constexpr size_t kOwnerNameBytes = 322;
constexpr size_t kOwnerSidBytes = 184;

// Joins with a backslash unconditionally, so a directory that already ends in one gets two in a
// row.
std::string server_id_nt_ids_join(const char *directory, const char *leaf) {
  return std::string(directory) + "\\" + leaf;
}

// A failed attribute query counts as absence whatever its cause, so an entry that cannot be
// queried also reads as missing.
bool server_id_nt_ids_exists(const std::string &path) {
  return host_get_file_attributes(wide(path.c_str()).c_str()) != HOST_INVALID_FILE_ATTRIBUTES;
}

// A missing parent directory is treated like a missing file. Callers use this to tell "nothing
// recorded" from a real read failure, which they report.
bool not_found(uint32_t e) { return e == NT_ERROR_FILE_NOT_FOUND || e == NT_ERROR_PATH_NOT_FOUND; }

// Groups that may not be listed as supplementary: the product group, Everyone and Creator Owner.
// Building, parsing and adding share this test, so what one refuses to write the other does not
// report. With a null pg just the two well-known SIDs are refused.
bool excluded_group(const nt_sid_t *sid, const nt_sid_t *pg) {
  return (pg && host_sid_equal(sid, pg)) || host_sid_equal(sid, &host_sid_everyone) ||
         host_sid_equal(sid, &host_sid_creator_owner);
}

// The result is preset, so a null or invalid SID comes back as CREDUTL_SID_NOBODY instead of an
// uninitialised value.
credutl_sid_t cred_of(const nt_sid_t *sid) {
  credutl_sid_t out = CREDUTL_SID_NOBODY;
  if (sid && host_sid_is_valid(sid)) credutl_nt_sid_to_sid(sid, &out);
  return out;
}

// The owner and group fields of a self-relative descriptor (NULL when it has none or is not
// valid), in records of their own in *parts.
bool sd_fields(const nt_security_descriptor_t *sd, RelativeParts *parts, const nt_sid_t **owner,
               const nt_sid_t **group, uint16_t *control) {
  // The owner and group handed out live in *parts, so the caller has to keep that object for as
  // long as it uses either pointer. On failure both are null, which callers check in place of the
  // return value.
  const bool ok = parts->read(sd, server_sd_length(sd)) == 0;
  *owner = ok ? parts->owner : nullptr;
  *group = ok ? parts->group : nullptr;
  *control = parts->control;
  return ok;
}

}  // namespace

// --- Descriptor files ---

uint32_t server_read_sd_file(const char *path, nt_security_descriptor_t **descriptor) {
  *descriptor = nullptr;
  // Returns 0 and a descriptor the caller owns, or a Win32 error with *descriptor left null.
  // Callers can therefore wrap the pointer in an SdPtr before looking at the error.
  int fd = host_wopen(wide(path).c_str(), O_RDONLY, 0);
  // The host error is preferred because it is more exact; errno is translated just when no host
  // error was set.
  if (fd < 0) return host_get_last_error() ? host_get_last_error() : host_errno_to_win32(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    uint32_t e = host_errno_to_win32(errno);
    close(fd);
    return e;
  }
  // Accepts 20 to 65536 bytes. Twenty is the size of the fixed header of a self-relative
  // descriptor, so 19 bytes cannot hold one, and the upper bound keeps a damaged file from causing
  // a huge allocation. It also makes the narrowing to uint32_t below lossless.
  if (st.st_size <= kMinSdFile || st.st_size > 0x10000) {
    close(fd);
    return NT_ERROR_INVALID_DATA;
  }
  const uint32_t length = uint32_t(st.st_size);
  nt_security_descriptor_t *sd = relative_sd_alloc(length);
  if (sd == nullptr) {
    close(fd);
    return NT_ERROR_NOT_ENOUGH_MEMORY;
  }
  ssize_t got = read(fd, sd, length);
  close(fd);
  // The size was taken before the read, so a short read means the buffer is only partly filled and
  // must not be parsed.
  if (got != ssize_t(length)) {
    ks::relative_sd_discard(sd);
    return NT_ERROR_INVALID_DATA;
  }
  auto *relative = reinterpret_cast<const nt_security_descriptor_relative_t *>(sd);
  // The offsets inside the buffer come from disk. They are checked against the length actually
  // read before anyone follows them, and an absolute descriptor is refused because its pointers
  // would mean nothing in a file.
  if (!host_relative_sd_is_valid(sd, length) || relative->revision != 1 ||
      !(relative->control & NT_SE_SELF_RELATIVE)) {
    ks::relative_sd_discard(sd);
    return NT_ERROR_INVALID_SECURITY_DESCR;
  }
  *descriptor = sd;
  return 0;
}

// Overwrites an existing file with the self-relative form of the descriptor. The file is never
// created here: a missing one fails at the attribute query, so callers create it with its
// protection first.
uint32_t server_write_sd_file(const char *path, const nt_security_descriptor_t *descriptor) {
  // The vector and the wide path may throw on allocation; no_throw turns that into the error code
  // given as its first argument.
  return no_throw(uint32_t(NT_ERROR_NOT_ENOUGH_MEMORY), [&]() -> uint32_t {
    std::vector<uint8_t> bytes;
    // A self-relative descriptor is one contiguous block and can be copied as it stands. An
    // absolute one holds pointers and has to be converted first.
    if (descriptor->control & NT_SE_SELF_RELATIVE) {
      uint32_t length = server_sd_length(descriptor);
      if (!host_relative_sd_is_valid(descriptor, length)) return NT_ERROR_INVALID_SECURITY_DESCR;
      auto *p = reinterpret_cast<const uint8_t *>(descriptor);
      bytes.assign(p, p + length);
    } else {
      if (!host_sd_is_valid(descriptor)) return NT_ERROR_INVALID_SECURITY_DESCR;
      uint32_t length = 0;
      // The first call has no buffer and serves to obtain the length needed; the second one does
      // the conversion.
      host_make_self_relative_sd(descriptor, nullptr, &length);
      bytes.resize(length);
      if (!host_make_self_relative_sd(descriptor, bytes.data(), &length))
        return host_get_last_error();
    }
    std::u16string w = wide(path);
    uint32_t attributes = host_get_file_attributes(w.c_str());
    if (attributes == HOST_INVALID_FILE_ATTRIBUTES) return host_get_last_error();
    // A read-only file cannot be opened for writing, so the attribute is lifted for the duration
    // of the write. The original value stays in attributes and is put back below.
    const bool read_only = attributes & HOST_FILE_ATTRIBUTE_READONLY;
    if (read_only &&
        !host_set_file_attributes(w.c_str(), attributes & ~uint32_t(HOST_FILE_ATTRIBUTE_READONLY)))
      return host_get_last_error();
    uint32_t result = 0;
    int fd = host_wopen(w.c_str(), O_WRONLY | O_TRUNC, 0);
    if (fd < 0) {
      result = host_errno_to_win32(errno);
    } else {
      ssize_t put = write(fd, bytes.data(), bytes.size());
      // A negative count has an errno to translate. A short count has none, so it is reported as
      // invalid data.
      if (put != ssize_t(bytes.size())) result = put < 0 ? host_errno_to_win32(errno)
                                                         : uint32_t(NT_ERROR_INVALID_DATA);
      close(fd);
    }
    // Runs after a failed write as well, so a file that was read-only becomes read-only again. The
    // archive bit is added as for any modified file, and the directory bit is masked out because
    // it is not a settable attribute.
    uint32_t back = (attributes & ~uint32_t(HOST_FILE_ATTRIBUTE_DIRECTORY)) |
                    HOST_FILE_ATTRIBUTE_ARCHIVE;
    host_set_file_attributes(w.c_str(), back);
    return result;
  });
}

// --- "groups.sd" ---

uint32_t server_build_groups_sd(const nt_sid_t *owner, const nt_sid_t *group, int count,
                                const nt_sid_t *const *groups,
                                nt_security_descriptor_t **descriptor) {
  *descriptor = nullptr;
  // Builds an absolute descriptor whose DACL has one allow entry with mask 0 per supplementary
  // group. The entries grant nothing; they serve purely as a list of SIDs that
  // server_parse_groups_sd reads back.
  const nt_sid_t *pg = product_group();
  // Eight bytes for the ACL header, then for each entry 4 of ACE header, 4 of mask and the SID.
  // Two groups with 16-byte SIDs give 8 + 24 + 24 = 56.
  uint32_t size = 8;
  int kept = 0;
  for (int i = 0; i < count; i++) {
    // This filter and the limit must match those of the second loop below. If that loop kept an
    // entry not counted here, the ACL would be too small for it.
    if (!host_sid_is_valid(groups[i]) || excluded_group(groups[i], pg)) continue;
    if (kept++ == CREDUTL_MAX_GROUPS) break;
    size += 8 + host_sid_length(groups[i]);
  }
  nt_sid_t *owner_copy = nullptr, *group_copy = nullptr;
  nt_security_descriptor_t *sd = absolute_sd_alloc(size, &owner_copy, &group_copy);
  if (sd == nullptr) return NT_ERROR_NOT_ENOUGH_MEMORY;
  // The guard owns the allocation from here on, so each early return frees it; release() hands it
  // to the caller once everything has been validated.
  SdPtr guard(sd);
  nt_acl_t *dacl = sd->dacl;
  // Validity is checked before the copies because the number of bytes copied comes from the SID
  // itself.
  if (!host_sid_is_valid(owner) || !host_sid_is_valid(group)) return NT_ERROR_INVALID_SID;
  memcpy(owner_copy, owner, host_sid_length(owner));
  memcpy(group_copy, group, host_sid_length(group));
  bool ok = host_initialize_acl(dacl, size, NT_ACL_REVISION);
  kept = 0;
  for (int i = 0; ok && i < count && kept < CREDUTL_MAX_GROUPS; i++) {
    if (!host_sid_is_valid(groups[i]) || excluded_group(groups[i], pg)) continue;
    // The flags and the mask are both 0: the entry is not inherited and allows no access.
    ok = host_add_access_allowed_ace(dacl, NT_ACL_REVISION, 0, 0, groups[i]);
    kept++;
  }
  ok = ok && ks::absolute_sd_finish(sd, owner_copy, group_copy);
  if (!ok) return host_get_last_error();
  if (!host_sd_is_valid(sd)) return NT_ERROR_INVALID_SECURITY_DESCR;
  *descriptor = guard.release();
  return 0;
}

// Inverse of server_build_groups_sd. *ids is written only after the descriptor has been read
// successfully; a missing or null owner or group becomes CREDUTL_SID_NOBODY, and a missing DACL
// means no supplementary groups and is not an error.
uint32_t server_parse_groups_sd(const nt_security_descriptor_t *descriptor, uint32_t length,
                                const nt_sid_t *product_group, credutl_sid_credentials_t *ids) {
  RelativeParts parts;
  if (uint32_t e = parts.read(descriptor, length)) return e;
  const nt_acl_t *dacl = parts.dacl;
  memset(ids, 0, sizeof *ids);
  ids->usid = cred_of(parts.owner);
  ids->gsid = cred_of(parts.group);
  if (!parts.dacl_present || dacl == nullptr) return 0;
  const nt_ace_header_t *h = nullptr;
  // Stops at the first index without an entry or when the group array is full, so further entries
  // are dropped silently. Entries that are not plain allow entries, or that are inherit-only, do
  // not name a group.
  for (uint32_t i = 0; ids->ngroups < CREDUTL_MAX_GROUPS && host_get_ace(dacl, i, &h); i++) {
    if (h->ace_type != NT_ACCESS_ALLOWED_ACE_TYPE || (h->ace_flags & NT_INHERIT_ONLY_ACE))
      continue;
    auto *sid = reinterpret_cast<const nt_sid_t *>(
        &reinterpret_cast<const nt_access_ace_t *>(h)->sid_start);
    if (excluded_group(sid, product_group)) continue;
    ids->groups[ids->ngroups++] = cred_of(sid);
  }
  return 0;
}

// --- Reading the identity ---

uint32_t server_read_identity(int *mode, const char *directory, const nt_sid_t *product_group,
                              credutl_sid_credentials_t *ids) {
  // Combines both files. "identity.sd" decides owner, group and mode, while "groups.sd" supplies
  // the supplementary groups and stands in for owner and group when the first file is missing.
  // Only when neither exists does the caller get a not-found error. *mode is -1 whenever no mode
  // could be derived.
  if (product_group == nullptr) product_group = ks::product_group();
  if (mode != nullptr) *mode = -1;
  memset(ids, 0, sizeof *ids);
  ids->usid = CREDUTL_SID_NOBODY;
  ids->gsid = CREDUTL_SID_NOBODY;
  std::string identity = server_id_nt_ids_join(directory, kIdentityFile);
  std::string groups = server_id_nt_ids_join(directory, kGroupsFile);
  nt_security_descriptor_t *raw = nullptr;
  uint32_t e = server_read_sd_file(identity.c_str(), &raw);
  // Wrapped before the error is examined; raw is null after a failure, so the guard then has
  // nothing to free.
  SdPtr id_sd(raw);
  const bool have_identity = e == 0;
  if (e != 0 && !not_found(e)) {
    print_error(SIDNT_MSG_READ_SEC_FILE, identity.c_str(), e);
    return e;
  }
  if (have_identity) {
    const nt_sid_t *owner, *group;
    uint16_t control = 0;
    RelativeParts parts;
    sd_fields(id_sd.get(), &parts, &owner, &group, &control);
    // A defaulted owner was filled in by the system and not recorded deliberately, so it is
    // refused just like an absent one. The group is treated the same way below.
    if (owner == nullptr || (control & NT_SE_OWNER_DEFAULTED)) {
      print_error(SIDNT_MSG_GET_OWNER, identity.c_str(), NT_ERROR_INVALID_SECURITY_DESCR);
      return NT_ERROR_INVALID_SECURITY_DESCR;
    }
    if (group == nullptr || (control & NT_SE_GROUP_DEFAULTED)) {
      print_error(SIDNT_MSG_GET_GROUP, identity.c_str(), NT_ERROR_INVALID_SECURITY_DESCR);
      return NT_ERROR_INVALID_SECURITY_DESCR;
    }
    if (mode != nullptr) {
      server_protection_t record;
      int explanation = -1;
      // An unrecognised DACL does not fail the read: *mode stays -1 and owner and group are still
      // returned. The caller has to decide whether it can do without the mode, as server_get_ids
      // does.
      if (server_parse_fsobj_sd(id_sd.get(), server_sd_length(id_sd.get()), 1, product_group,
                                &record, &explanation) == 0)
        *mode = server_masks_to_mode(&record);
      else if (explanation >= 0)
        imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), explanation);
    }
    ids->usid = cred_of(owner);
    ids->gsid = cred_of(group);
  }
  raw = nullptr;
  e = server_read_sd_file(groups.c_str(), &raw);
  SdPtr groups_sd(raw);
  if (e != 0) {
    // With "identity.sd" present, a missing "groups.sd" merely means that there are no
    // supplementary groups. Without it nothing is known, and the not-found error goes back to the
    // caller.
    if (not_found(e)) return have_identity ? 0 : e;
    print_error(SIDNT_MSG_GET_GROUPS, directory, e);
    return e;
  }
  credutl_sid_credentials_t from_groups;
  if (uint32_t pe = server_parse_groups_sd(groups_sd.get(), server_sd_length(groups_sd.get()),
                                           product_group, &from_groups)) {
    print_error(SIDNT_MSG_GET_GROUPS, directory, pe);
    return pe;
  }
  if (have_identity) {
    // A disagreement is only warned about. The values already taken from "identity.sd" stay, and
    // the groups from the other file are still added.
    if (!credutl_sid_eq(&from_groups.usid, &ids->usid) ||
        !credutl_sid_eq(&from_groups.gsid, &ids->gsid))
      imsg_print(IMSG_KIND_WARNING, server_id_nt_table(), SIDNT_MSG_OUT_OF_SYNCH, directory,
                 kIdentityFile, kGroupsFile);
  } else {
    ids->usid = from_groups.usid;
    ids->gsid = from_groups.gsid;
  }
  for (int i = 0; i < from_groups.ngroups && ids->ngroups < CREDUTL_MAX_GROUPS; i++)
    ids->groups[ids->ngroups++] = from_groups.groups[i];
  return 0;
}

// Returns 0 or an errno. On a file system with ACLs the directory's own owner and group take
// precedence and the files add the supplementary groups; without ACLs the files are the sole
// source and have to be readable.
int server_get_ids(const char *directory, credutl_sid_credentials_t *ids) {
  if (!nt_family()) return EINVAL;
  std::string new_server = server_id_nt_ids_join(directory, kNewServerFile);
  // This marker is what server_set_identity leaves behind outside the NT family: no identity has
  // been recorded yet, so there is none to report.
  if (server_id_nt_ids_exists(new_server)) return ENOENT;
  int acl = 0;
  if (nt_fs_has_acl(directory, &acl) != 0) {
    imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_ACL_SUPPORT, directory);
    return EINVAL;
  }
  int mode = -1;
  credutl_sid_credentials_t identity;
  uint32_t e = server_read_identity(&mode, directory, nullptr, &identity);
  const bool have_identity = e == 0;
  if (!have_identity) {
    // Without ACLs there is nothing to fall back on. A missing identity is returned without a
    // message, since it may simply not have been recorded.
    if (!acl) {
      if (!not_found(e)) print_error(SIDNT_MSG_READ_SEC_FILE, directory, e);
      return nt_win32error2errno(e);
    }
    // With ACLs the directory can still supply owner and group, so a failed read of the files
    // costs only the supplementary groups.
    identity.usid = CREDUTL_SID_NOBODY;
    identity.gsid = CREDUTL_SID_NOBODY;
    identity.ngroups = 0;
  }
  *ids = identity;
  if (!acl) return 0;
  nt_security_descriptor_t *raw = nullptr;
  if (uint32_t ge = server_get_file_sd(directory, &raw)) {
    print_error(SIDNT_MSG_GET_SD, directory, ge);
    return nt_win32error2errno(ge);
  }
  SdPtr sd(raw);
  const nt_sid_t *owner, *group;
  uint16_t control = 0;
  RelativeParts parts;
  sd_fields(sd.get(), &parts, &owner, &group, &control);
  if (owner == nullptr) {
    print_error(SIDNT_MSG_GET_OWNER, directory, NT_ERROR_INVALID_SECURITY_DESCR);
    return nt_win32error2errno(NT_ERROR_INVALID_SECURITY_DESCR);
  }
  if (group == nullptr) {
    print_error(SIDNT_MSG_GET_GROUP, directory, NT_ERROR_INVALID_SECURITY_DESCR);
    return nt_win32error2errno(NT_ERROR_INVALID_SECURITY_DESCR);
  }
  ids->usid = cred_of(owner);
  ids->gsid = cred_of(group);
  if (have_identity) {
    // Owner and group were readable but the DACL of "identity.sd" matched no known style. This is
    // an error here even though *ids has already been filled.
    if (mode == -1) {
      imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_UNKNOWN_STYLE_SHORT,
                 Win32Text(NT_ERROR_INVALID_DATA).text);
      return nt_win32error2errno(NT_ERROR_INVALID_DATA);
    }
    if (!credutl_sid_eq(&ids->usid, &identity.usid)) {
      // Same group but another owner is what an uncompleted change of owner looks like: the
      // directory still belongs to the process user while the files name the intended owner, so
      // the recorded one wins. If the group differs as well, the directory's values stand and a
      // warning is given.
      if (credutl_sid_eq(&ids->gsid, &identity.gsid))
        ids->usid = identity.usid;
      else
        imsg_print(IMSG_KIND_WARNING, server_id_nt_table(), SIDNT_MSG_OUT_OF_SYNCH, directory,
                   kIdentityFile, kGroupsFile);
    }
  }
  return 0;
}

// --- Recording the identity ---

namespace {

// "new.owner": "<name> <SID text>\n", protected 0444 for its new owner.
uint32_t server_write_new_owner(const char *directory, const credutl_sid_credentials_t *owner_ids) {
  std::string path = server_id_nt_ids_join(directory, kNewOwnerFile);
  std::u16string w = wide(path.c_str());
  // An earlier "new.owner" may be protected 0444 for someone else, so it is removed instead of
  // being opened for writing.
  server_remove_fsobj(path.c_str());
  nt_sid_t user;
  if (!to_nt_sid(&owner_ids->usid, &user)) return NT_ERROR_INVALID_SID;
  char sid_text[kOwnerSidBytes];
  if (!nt_sid_to_str(&user, sid_text, int(sizeof sid_text))) return NT_ERROR_INVALID_SID;
  std::string name = sysutl_usid_to_user(&owner_ids->usid, 2, nullptr);
  FILE *f = host_wfopen(w.c_str(), "w");
  if (f == nullptr) {
    uint32_t e = host_errno_to_win32(errno);
    print_error(SIDNT_MSG_CREATE_SEC_FILE, path.c_str(), e);
    return e;
  }
  bool ok = fprintf(f, "%s %s\n", name.c_str(), sid_text) > 0;
  // The text is buffered, so a full disk may show only at fclose. The && comes after the call so
  // that the file is closed even when fprintf failed.
  ok = fclose(f) == 0 && ok;
  // Protecting the file for the new owner is part of its meaning: server_take_ownership accepts it
  // only if its owner equals the SID in its text. A file that could not be protected is therefore
  // removed again.
  int e = ok ? server_protect_fsobj(path.c_str(), owner_ids, -1, 0444) : EIO;
  if (e != 0) {
    server_remove_fsobj(path.c_str());
    // SERVER_UNKNOWN_STYLE is not an errno value, so it is replaced before the translation.
    return host_errno_to_win32(e == SERVER_UNKNOWN_STYLE ? EINVAL : e);
  }
  return 0;
}

// The Network deny entry goes first, so that the file may be removed over the network too.
void server_remove_new_owner(const char *directory) {
  std::string path = server_id_nt_ids_join(directory, kNewOwnerFile);
  if (!server_id_nt_ids_exists(path)) return;
  server_remove_network_denied_ace(path.c_str());
  server_remove_fsobj(path.c_str());
}

// Creates a ".sd" file owned by the process user and the identity's group (0664), writes the
// descriptor into it and protects it 0444 for the identity.
bool write_sd_file_for(const char *directory, const char *leaf,
                       const nt_security_descriptor_t *content,
                       const credutl_sid_credentials_t *ids) {
  std::string path = server_id_nt_ids_join(directory, leaf);
  // The process user has to own the file while it is being written; the final protection with the
  // real ids follows at the end. Reversing the order could leave a 0444 file that can no longer be
  // written.
  credutl_sid_credentials_t creator = *ids;
  const nt_sid_t *user = process_user();
  creator.usid = cred_of(user);
  int ce = server_create_fsobj(path.c_str(), &creator, 0664, 0);
  // An existing file is acceptable, because server_write_sd_file truncates it and the protection
  // is set again afterwards.
  if (ce != 0 && ce != EEXIST) {
    imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_CREATE_SEC_FILE, path.c_str(),
               imsg_strerror(ce));
    return false;
  }
  if (uint32_t e = server_write_sd_file(path.c_str(), content)) {
    print_error(SIDNT_MSG_WRITE_SEC_FILE, path.c_str(), e);
    return false;
  }
  return server_protect_fsobj(path.c_str(), ids, -1, 0444) == 0;
}

// Works in a fixed order: build all descriptors, remove the old files, take the directory for the
// process user, write "new.owner", write both descriptor files, then hand the directory to its
// owner and set the final DACL. Returns 0 or an error after a message for most failures; a change
// of owner that cannot be finished here is a warning, not a failure.
int server_set_identity(const char *directory, const nt_sid_t *product_group,
                        const credutl_sid_credentials_t *ids, int flags) {
  std::string new_server = server_id_nt_ids_join(directory, kNewServerFile);
  server_remove_fsobj(new_server.c_str());
  // Outside the NT family SIDs cannot be recorded, so an empty "new.server" is created in place of
  // the identity. It was removed just above, so finding it again means another process made it,
  // which serves equally well.
  if (!nt_family()) {
    host_handle_t h = host_create_file(wide(new_server.c_str()).c_str(), HOST_GENERIC_WRITE,
                                       HOST_FILE_SHARE_ALL, HOST_CREATE_NEW, 0);
    if (h != nullptr) {
      host_close_handle(h);
      return 0;
    }
    uint32_t e = host_get_last_error();
    if (e == NT_ERROR_FILE_EXISTS || e == NT_ERROR_ALREADY_EXISTS) return 0;
    print_error(SIDNT_MSG_CREATE_SEC_FILE, new_server.c_str(), e);
    return nt_win32error2errno(e);
  }
  const nt_sid_t *user = process_user();
  if (user == nullptr) {
    imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_NO_USER_SID);
    return EIO;
  }
  if (product_group == nullptr) product_group = ks::product_group();
  if (product_group == nullptr) {
    imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_NO_GROUP);
    return 1;
  }
  server_protection_t record;
  memset(&record, 0, sizeof record);
  // Everyone and Creator Owner have entries of their own meaning in a DACL, so neither can serve
  // as the group of the directory.
  if (!to_nt_sid(&ids->usid, &record.owner) || !to_nt_sid(&ids->gsid, &record.group) ||
      host_sid_equal(&record.group, &host_sid_everyone) ||
      host_sid_equal(&record.group, &host_sid_creator_owner))
    return EINVAL;
  std::vector<nt_sid_t> group_sids;
  for (int i = 0; i < ids->ngroups && i < CREDUTL_MAX_GROUPS; i++) {
    nt_sid_t g;
    if (to_nt_sid(&ids->groups[i], &g) && !excluded_group(&g, product_group))
      group_sids.push_back(g);
  }
  // The pointers are collected only after group_sids is complete, because push_back may move the
  // elements and leave earlier pointers dangling.
  std::vector<const nt_sid_t *> group_ptrs;
  for (const nt_sid_t &g : group_sids) group_ptrs.push_back(&g);
  server_mode_to_masks((flags & SERVER_IDS_GROUP_WRITE) ? 0775 : 0755, &record);
  if (flags & SERVER_IDS_NETWORK_WRITE) record.group_writable = 1;

  nt_security_descriptor_t *raw_dir = nullptr, *raw_id = nullptr, *raw_groups = nullptr;
  // All three descriptors are built before the old files are touched, so a failure here leaves the
  // recorded identity as it was. The directory's descriptor is built for the process user and that
  // of "identity.sd" for the recorded owner.
  uint32_t e = server_build_fsobj_sd(&record, user, 1, product_group, &raw_dir);
  if (!e) e = server_build_fsobj_sd(&record, &record.owner, 1, product_group, &raw_id);
  if (!e)
    e = server_build_groups_sd(&record.owner, &record.group, int(group_ptrs.size()),
                               group_ptrs.data(), &raw_groups);
  SdPtr dir_sd(raw_dir), id_sd(raw_id), groups_sd(raw_groups);
  if (e) {
    print_error(SIDNT_MSG_CREATE_SD, directory, e);
    return nt_win32error2errno(e);
  }
  std::string identity = server_id_nt_ids_join(directory, kIdentityFile),
              groups = server_id_nt_ids_join(directory, kGroupsFile);
  for (const std::string *old : {&identity, &groups}) {
    // Removal, not overwriting, since the old files may belong to another owner. One that does not
    // exist is fine; any other failure stops before the directory has been changed.
    int re = server_remove_fsobj(old->c_str());
    if (re != 0 && re != ENOENT) return re;
  }
  int acl = 0;
  nt_fs_has_acl(directory, &acl);
  // Receives the previous privilege state for nt_restore_chown_privileges. The byte array is
  // aligned to 4 because it is accessed as a token privileges structure.
  alignas(4) uint8_t saved[NT_SAVED_PRIVILEGES_SIZE] = {};
  auto *saved_p = reinterpret_cast<nt_token_privileges_t *>(saved);
  bool privileged = false;
  bool taken = false;
  int result = 0;
  if (acl) {
    privileged = nt_enable_chown_privileges(saved_p) != 0;
    // The process user must own the directory and have the recovery DACL on it before files can be
    // reliably created inside. Failing to obtain the privileges is not fatal yet, since the user
    // may already be the owner.
    if (assign_owner(user, directory) != 0 ||
        !server_set_recovery_dacl(user, product_group, directory)) {
      if (privileged) nt_restore_chown_privileges(saved_p);
      return EACCES;
    }
    // From here on the directory differs from its recorded state, so any later failure also prints
    // the out-of-synch message.
    taken = true;
    credutl_sid_credentials_t owner_ids = *ids;
    // Written before the descriptor files, so that an interrupted change of owner can be
    // recognised and completed by server_take_ownership.
    if (uint32_t we = server_write_new_owner(directory, &owner_ids)) result = nt_win32error2errno(we);
  }
  // Runs with and without ACL support. The || stops at the first failure, so "groups.sd" is not
  // written when "identity.sd" could not be.
  if (result == 0 && (!write_sd_file_for(directory, kIdentityFile, id_sd.get(), ids) ||
                      !write_sd_file_for(directory, kGroupsFile, groups_sd.get(), ids)))
    result = EIO;
  if (result == 0 && acl) {
    if (uint32_t se = set_security(directory, HOST_OWNER_SECURITY_INFORMATION |
                                                  HOST_GROUP_SECURITY_INFORMATION,
                                   dir_sd.get())) {
      print_error(SIDNT_MSG_SET_OWNER, directory, se);
      result = nt_win32error2errno(se);
    }
    if (result == 0) {
      // Giving an object to another user needs the privileges enabled above. Without them the
      // attempt is skipped and handled like a refused one.
      uint32_t oe = privileged ? assign_owner(&record.owner, directory)
                               : uint32_t(NT_ERROR_PRIVILEGE_NOT_HELD);
      // Once the owner is in place "new.owner" has done its job. Otherwise it stays, and the
      // warning asks for a login as the new owner, whose server_take_ownership completes the
      // change. The result remains 0 in that case.
      if (oe == 0 || g_impersonation_advised) {
        server_remove_new_owner(directory);
      } else {
        imsg_print(IMSG_KIND_WARNING, server_id_nt_table(), SIDNT_MSG_SET_OWNER, directory,
                   Win32Text(oe).text);
        imsg_print(IMSG_KIND_WARNING, server_id_nt_table(), SIDNT_MSG_RELOGIN,
                   sysutl_usid_to_user(&ids->usid, 2, nullptr));
      }
      // The recovery DACL is replaced last, after the work on files inside the directory is
      // finished.
      if (uint32_t de = set_security(directory, HOST_DACL_SECURITY_INFORMATION, dir_sd.get())) {
        print_error(SIDNT_MSG_SET_ACL, directory, de);
        result = nt_win32error2errno(de);
      }
    }
  }
  if (privileged) nt_restore_chown_privileges(saved_p);
  if (result != 0 && taken)
    imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_OUT_OF_SYNCH, directory,
               kIdentityFile, kGroupsFile);
  return result;
}

}  // namespace

int server_set_ids(const char *directory, const credutl_sid_credentials_t *ids) {
  return server_set_ids_flag(directory, ids, 0);
}

// Don't-care owner and group together with no supplementary groups mean "keep the identity, renew
// the protection": the present identity is read and recorded again with the new flags. In every
// other case the ids are passed on as they are.
int server_set_ids_flag(const char *directory, const credutl_sid_credentials_t *ids, int flags) {
  if (is_dontcare(&ids->usid) && is_dontcare(&ids->gsid) && ids->ngroups == 0) {
    credutl_sid_credentials_t present;
    if (uint32_t e = server_read_identity(nullptr, directory, nullptr, &present))
      return nt_win32error2errno(e);
    return server_set_identity(directory, nullptr, &present, flags);
  }
  return server_set_identity(directory, nullptr, ids, flags);
}

int server_save_ids(const char *directory) { return server_save_ids_flag(directory, 0); }

// Records the process's own user and primary group. Its supplementary groups are dropped, as they
// belong to the login and are not chosen for this directory.
int server_save_ids_flag(const char *directory, int flags) {
  credutl_sid_credentials_t own;
  if (credutl_get_sid_credentials(&own) != 0) return 1;
  own.ngroups = 0;
  memset(own.groups, 0, sizeof own.groups);
  return server_set_ids_flag(directory, &own, flags);
}

// --- Supplementary groups ---

namespace {

// State shared by the read, change and rewrite steps of adding and removing a group. The callers
// edit ids, and rewrite_groups builds a new descriptor from it for the file at path.
struct GroupsFile {
  std::string path;
  SdPtr sd;
  credutl_sid_credentials_t ids;
};

// Reads and parses "groups.sd": 0, ENOENT when missing, or the errno after its message.
int read_groups(const char *directory, GroupsFile *out) {
  out->path = server_id_nt_ids_join(directory, kGroupsFile);
  nt_security_descriptor_t *raw = nullptr;
  uint32_t e = server_read_sd_file(out->path.c_str(), &raw);
  out->sd.reset(raw);
  if (not_found(e)) return ENOENT;
  if (e) {
    print_error(SIDNT_MSG_READ_SEC_FILE, out->path.c_str(), e);
    return nt_win32error2errno(e);
  }
  if (uint32_t pe = server_parse_groups_sd(out->sd.get(), server_sd_length(out->sd.get()),
                                           product_group(), &out->ids)) {
    print_error(SIDNT_MSG_GET_GROUPS, directory, pe);
    return nt_win32error2errno(pe);
  }
  return 0;
}

// Rebuilds the descriptor from file->ids and overwrites the file in place. The vector of SIDs has
// its full size from the start, so the pointers collected in the loop stay valid.
int rewrite_groups(const char *directory, GroupsFile *file) {
  nt_sid_t owner, group;
  to_nt_sid(&file->ids.usid, &owner);
  to_nt_sid(&file->ids.gsid, &group);
  std::vector<nt_sid_t> sids(size_t(file->ids.ngroups));
  std::vector<const nt_sid_t *> ptrs;
  for (int i = 0; i < file->ids.ngroups; i++) {
    to_nt_sid(&file->ids.groups[i], &sids[size_t(i)]);
    ptrs.push_back(&sids[size_t(i)]);
  }
  nt_security_descriptor_t *raw = nullptr;
  if (uint32_t e = server_build_groups_sd(&owner, &group, int(ptrs.size()), ptrs.data(), &raw)) {
    print_error(SIDNT_MSG_CREATE_SD, directory, e);
    return nt_win32error2errno(e);
  }
  SdPtr sd(raw);
  if (uint32_t e = server_write_sd_file(file->path.c_str(), sd.get())) {
    print_error(SIDNT_MSG_WRITE_SEC_FILE, file->path.c_str(), e);
    return nt_win32error2errno(e);
  }
  return 0;
}

}  // namespace

// Returns 0 or an errno, except for 1 when there is no product group. Without a "groups.sd" there
// is no list to extend, and the call succeeds without doing anything.
int server_add_group_id(const char *directory, const credutl_sid_t *group) {
  if (!nt_family()) return EINVAL;
  const nt_sid_t *pg = product_group();
  if (pg == nullptr) return 1;
  nt_sid_t sid;
  if (!to_nt_sid(group, &sid) || excluded_group(&sid, pg)) return EINVAL;
  return no_throw(ENOMEM, [&]() -> int {
    GroupsFile file;
    int e = read_groups(directory, &file);
    if (e == ENOENT) return 0;
    if (e) return e;
    // Duplicates are looked for before the limit is checked, so adding a group that is already
    // present succeeds even when the list is full.
    for (int i = 0; i < file.ids.ngroups; i++)
      if (credutl_sid_eq(&file.ids.groups[i], group)) {
        imsg_print(IMSG_KIND_WARNING, server_id_nt_table(), SIDNT_MSG_GROUP_PRESENT,
                   sysutl_gsid_to_group(group, 2, nullptr));
        return 0;
      }
    if (file.ids.ngroups >= CREDUTL_MAX_GROUPS) {
      imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_TOO_MANY_GROUPS,
                 sysutl_gsid_to_group(group, 2, nullptr));
      return nt_win32error2errno(NT_ERROR_INVALID_PARAMETER);
    }
    file.ids.groups[file.ids.ngroups++] = *group;
    return rewrite_groups(directory, &file);
  });
}

// Unlike adding, this does not refuse the excluded groups: parsing has filtered them out, so
// asking to remove one ends in the warning about an absent group.
int server_remove_group_id(const char *directory, const credutl_sid_t *group) {
  if (!nt_family()) return EINVAL;
  if (product_group() == nullptr) return 1;
  return no_throw(ENOMEM, [&]() -> int {
    GroupsFile file;
    int e = read_groups(directory, &file);
    if (e == ENOENT) return 0;
    if (e) return e;
    int kept = 0;
    // Compacts the array in place: kept never runs ahead of i, so no unread entry is overwritten.
    // Removing B from A, B, C leaves A, C with kept at 2.
    for (int i = 0; i < file.ids.ngroups; i++)
      if (!credutl_sid_eq(&file.ids.groups[i], group)) file.ids.groups[kept++] = file.ids.groups[i];
    if (kept == file.ids.ngroups)
      imsg_print(IMSG_KIND_WARNING, server_id_nt_table(), SIDNT_MSG_GROUP_ABSENT,
                 sysutl_gsid_to_group(group, 2, nullptr));
    file.ids.ngroups = kept;
    return rewrite_groups(directory, &file);
  });
}

// Opens "groups.sd" to changes by everybody (0666) or closes it again (0444). Owner and group are
// passed as don't-care because only the mode is being requested.
int server_allow_add_group_id(const char *directory, int allow) {
  if (!nt_family()) return EINVAL;
  std::string path = server_id_nt_ids_join(directory, kGroupsFile);
  credutl_sid_credentials_t dontcare{};
  dontcare.usid = CREDUTL_SID_DONTCARE;
  dontcare.gsid = CREDUTL_SID_DONTCARE;
  int e = server_protect_fsobj(path.c_str(), &dontcare, -1, allow ? 0666 : 0444);
  return e == SERVER_UNKNOWN_STYLE ? EINVAL : e;
}

// --- Completing a change of owner ---

namespace {

// Passed to give_to_caller through the walk's data pointer. failed is only ever set, so one bad
// entry is remembered to the end of the walk.
struct OwnerWalk {
  const nt_sid_t *caller;
  bool failed;
};

// Makes the caller the owner of one entry. It returns 0 even after a failure so that the walk goes
// on and converts as much as possible; the outcome is reported through walk->failed.
int give_to_caller(void *data, const char *path, const char *, const char *, const char *,
                   const struct stat *st, int phase, int) {
  auto *walk = static_cast<OwnerWalk *>(data);
  if (phase != FILEUTL_WALK_BEFORE) return 0;
  char full[1024];
  if (nt_get_full_path(path, full, sizeof full) != 0) {
    imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_NO_ABSOLUTE, path);
    walk->failed = true;
    return 0;
  }
  // Progress is printed for directories alone, which keeps the output short on trees with many
  // files.
  if (S_ISDIR(st->st_mode))
    imsg_print(IMSG_KIND_OK, server_id_nt_table(), SIDNT_MSG_PROTECTING, full);
  if (assign_owner(walk->caller, full) != 0) walk->failed = true;
  return 0;
}

// Splits a "new.owner" line: the SID text is the last blank-separated word and the name the
// rest, so that names with blanks survive.
bool split_owner_line(const char *line, std::string *name, std::string *sid) {
  // For "LAB\build user S-1-5-32-544" the last blank is at index 14, giving the name "LAB\build
  // user" and the SID text after it. A SID text contains no blanks, which is why splitting from
  // the right works.
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  size_t blank = text.rfind(' ');
  // Without a blank there is just one word, and a blank at index 0 would leave the name empty.
  if (blank == std::string::npos || blank == 0) return false;
  *name = text.substr(0, blank);
  *sid = text.substr(blank + 1);
  while (!name->empty() && name->back() == ' ') name->pop_back();
  // The limits count the terminator, so a name may have at most 321 characters and a SID text 183.
  return !name->empty() && !sid->empty() && name->size() < kOwnerNameBytes &&
         sid->size() < kOwnerSidBytes;
}

}  // namespace

// Returns 1 on success and 0 on failure, unlike the errno functions around it. *changed becomes 1
// only when the tree was actually walked and every entry was given to the caller.
int server_take_ownership(const char *directory, int *changed) {
  *changed = 0;
  if (!nt_family()) return 1;
  int acl = 0;
  if (nt_fs_has_acl(directory, &acl) != 0) {
    imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_ACL_SUPPORT, directory);
    return 0;
  }
  if (!acl) return 1;
  // The fallback value 0 makes running out of memory a failure in this function's own convention.
  return no_throw(0, [&]() -> int {
    std::string path = server_id_nt_ids_join(directory, kNewOwnerFile);
    FILE *f = host_wfopen(wide(path.c_str()).c_str(), "r");
    if (f == nullptr) {
      // No "new.owner" means that no change of owner is pending, which is success.
      if (errno == ENOENT) return 1;
      imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_READ_OWNER_FILE, path.c_str(),
                 imsg_strerror(errno));
      return 0;
    }
    // Room for the longest line accepted: 321 characters of name, a blank, 183 of SID text, a line
    // end and the terminator fit in 322 + 184 + 4 = 510 bytes.
    char line[kOwnerNameBytes + kOwnerSidBytes + 4] = {};
    bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    std::string name, sid_text;
    if (!got || !split_owner_line(line, &name, &sid_text)) {
      imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_CORRUPT_OWNER_FILE,
                 path.c_str());
      return 0;
    }
    nt_sid_t *recorded = nullptr;
    if (nt_str_to_sid(sid_text.c_str(), &recorded) != 0) {
      imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_CONVERT_SID, sid_text.c_str());
      return 0;
    }
    // nt_str_to_sid allocates the SID; the guard frees it on each of the returns below.
    std::unique_ptr<nt_sid_t, void (*)(void *)> recorded_guard(recorded, free);
    nt_security_descriptor_t *raw = nullptr;
    if (uint32_t e = server_get_file_sd(path.c_str(), &raw)) {
      print_error(SIDNT_MSG_GET_SD, path.c_str(), e);
      return 0;
    }
    SdPtr sd(raw);
    server_protection_t record;
    int explanation = -1;
    if (uint32_t e = server_parse_fsobj_sd(sd.get(), server_sd_length(sd.get()), 0,
                                           product_group(), &record, &explanation)) {
      print_error(SIDNT_MSG_UNKNOWN_STYLE, path.c_str(), e);
      return 0;
    }
    // The text alone is not believed. The file must also be owned by the SID it names, which is
    // how server_write_new_owner leaves it; otherwise another user could have written the line.
    if (!host_sid_equal(&record.owner, recorded)) {
      imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_MISPROTECTED_OWNER_FILE,
                 path.c_str());
      return 0;
    }
    const nt_sid_t *caller = process_user();
    // Only the recorded owner may complete the change. Anyone else is told which user to log in
    // as, which is what the name in the file is for.
    if (caller == nullptr || !host_sid_equal(caller, recorded)) {
      imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_RELOGIN, name.c_str());
      return 0;
    }
    nt_security_descriptor_t *raw_dir = nullptr;
    if (server_get_file_sd(directory, &raw_dir) == 0) {
      SdPtr dir_sd(raw_dir);
      const nt_sid_t *owner, *group;
      uint16_t control;
      RelativeParts parts;
      // When the caller already owns the directory no walk is made: the marker is removed and
      // *changed stays 0. A descriptor that cannot be read is no obstacle, and the walk below is
      // then tried.
      if (sd_fields(dir_sd.get(), &parts, &owner, &group, &control) && owner &&
          host_sid_equal(owner, caller)) {
        server_remove_new_owner(directory);
        return 1;
      }
    }
    OwnerWalk walk{caller, false};
    fileutl_walk_cb_t cb{nullptr, FILEUTL_WALK_BEFORE, give_to_caller, &walk};
    // Links are not followed, so ownership is not changed on anything outside the tree that a link
    // points to.
    int r = fileutl_walk_tree(directory, &cb, FILEUTL_WALK_DESCEND | FILEUTL_WALK_NOFOLLOW);
    // After a failure "new.owner" is left in place, so the change still counts as pending.
    if (r < 0 || walk.failed) return 0;
    *changed = 1;
    server_remove_new_owner(directory);
    return 1;
  });
}

// --- Replacing the product group ---

namespace {

// The old product group of "identity.sd": among its direct entries with all of FILE_ALL_ACCESS
// (not Everyone nor Creator Owner), one, or two of which exactly one is Administrators.
uint32_t server_find_process_group(const char *directory, nt_sid_t *out) {
  std::string path = server_id_nt_ids_join(directory, kIdentityFile);
  nt_security_descriptor_t *raw = nullptr;
  if (uint32_t e = server_read_sd_file(path.c_str(), &raw)) {
    print_error(SIDNT_MSG_READ_SEC_FILE, path.c_str(), e);
    return e;
  }
  SdPtr sd(raw);
  const nt_sid_t *owner, *group;
  const nt_acl_t *dacl;
  bool present = false;
  uint16_t control;
  if (!host_relative_sd_parts(sd.get(), server_sd_length(sd.get()), &owner, &group, &present,
                              &dacl, &control) ||
      !present || dacl == nullptr)
    return NT_ERROR_INVALID_ACL;
  // These pointers refer to SIDs inside sd, so the chosen one is copied to *out before the guard
  // frees the descriptor.
  std::vector<const nt_sid_t *> full;
  const nt_ace_header_t *h = nullptr;
  for (uint32_t i = 0; host_get_ace(dacl, i, &h); i++) {
    auto *a = reinterpret_cast<const nt_access_ace_t *>(h);
    auto *sid = reinterpret_cast<const nt_sid_t *>(&a->sid_start);
    // The deny entry for Network is an expected part of the protection and says nothing about the
    // product group. Any other entry that is not a plain allow entry makes the DACL unusable for
    // this search.
    if (h->ace_type == NT_ACCESS_DENIED_ACE_TYPE && host_sid_equal(sid, &host_sid_network))
      continue;
    if (h->ace_type != NT_ACCESS_ALLOWED_ACE_TYPE) return NT_ERROR_INVALID_ACL;
    if (h->ace_flags & NT_INHERIT_ONLY_ACE) continue;
    // All bits of the mask must be present, extra ones do no harm: 0x1F01FF qualifies, while
    // 0x1301BF lacks some of them and is skipped.
    if ((a->mask & 0x1F01FFu) != 0x1F01FFu || host_sid_equal(sid, &host_sid_everyone) ||
        host_sid_equal(sid, &host_sid_creator_owner))
      continue;
    full.push_back(sid);
  }
  const nt_sid_t *found = nullptr;
  if (full.size() == 1) {
    found = full[0];
  } else if (full.size() == 2) {
    // With two candidates the one that is not Administrators is taken. If neither or both are
    // Administrators the choice would be a guess, so found stays null and the search fails, as it
    // does for none or more than two.
    bool a0 = host_sid_equal(full[0], &host_sid_administrators);
    bool a1 = host_sid_equal(full[1], &host_sid_administrators);
    if (a0 != a1) found = a0 ? full[1] : full[0];
  }
  if (found == nullptr) return NT_ERROR_INVALID_DATA;
  memcpy(out, found, host_sid_length(found));
  return 0;
}

// Carries both groups into reprotect and brings back the first error as an errno; later errors do
// not overwrite it.
struct ReplaceWalk {
  const nt_sid_t *old_group, *new_group;
  int error;
};

// Interprets an entry's protection with the old group, then builds the same protection with the
// new one and sets only the DACL, leaving the entry's owner and group alone. Failures are stored
// in walk->error and the walk continues.
int reprotect(void *data, const char *path, const char *, const char *, const char *,
              const struct stat *st, int phase, int) {
  auto *walk = static_cast<ReplaceWalk *>(data);
  if (phase != FILEUTL_WALK_BEFORE) return 0;
  nt_security_descriptor_t *raw = nullptr;
  uint32_t e = server_get_file_sd(path, &raw);
  SdPtr sd(raw);
  server_protection_t record;
  int explanation = -1;
  if (!e)
    e = server_parse_fsobj_sd(sd.get(), server_sd_length(sd.get()), S_ISDIR(st->st_mode),
                              walk->old_group, &record, &explanation);
  if (e) {
    print_error(SIDNT_MSG_GET_OWNER, path, e);
    // Invalid data here means that the protection fits no known style, which is reported as EACCES
    // instead of the general translation.
    if (!walk->error) walk->error = e == NT_ERROR_INVALID_DATA ? EACCES : nt_win32error2errno(e);
    return 0;
  }
  nt_security_descriptor_t *raw_new = nullptr;
  const nt_sid_t *user = process_user();
  e = user ? server_build_fsobj_sd(&record, user, S_ISDIR(st->st_mode), walk->new_group, &raw_new)
           : uint32_t(NT_ERROR_NONE_MAPPED);
  SdPtr fresh(raw_new);
  if (!e) e = set_security(path, HOST_DACL_SECURITY_INFORMATION, fresh.get());
  if (e && !walk->error) walk->error = nt_win32error2errno(e);
  return 0;
}

}  // namespace

// Returns 0, or a negative value with the reason in errno. A null old_group is looked up in
// "identity.sd" and a null new_group means the current product group. The tree is reprotected
// first and the identity is recorded afterwards.
int server_replace_server_process_group(const char *directory, const credutl_sid_t *old_group,
                                        const credutl_sid_t *new_group) {
  if (!nt_family()) {
    errno = EINVAL;
    return -4;
  }
  nt_sid_t old_sid, new_sid;
  if (old_group != nullptr) {
    if (!to_nt_sid(old_group, &old_sid)) {
      errno = EINVAL;
      return -4;
    }
  } else if (uint32_t e = server_find_process_group(directory, &old_sid)) {
    errno = nt_win32error2errno(e);
    return -4;
  }
  if (new_group != nullptr) {
    if (!to_nt_sid(new_group, &new_sid)) {
      errno = EINVAL;
      return -4;
    }
  } else if (const nt_sid_t *pg = product_group()) {
    memcpy(&new_sid, pg, host_sid_length(pg));
  } else {
    imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_NO_GROUP);
    errno = EINVAL;
    return -4;
  }
  int mode = -1;
  credutl_sid_credentials_t ids;
  // Read with the old group and before the walk, because the DACL of "identity.sd" still names
  // that group and the mode could not be derived from it otherwise.
  if (uint32_t e = server_read_identity(&mode, directory, &old_sid, &ids)) {
    print_error(SIDNT_MSG_READ_SEC_FILE, directory, e);
    errno = nt_win32error2errno(e);
    return -4;
  }
  ReplaceWalk walk{&old_sid, &new_sid, 0};
  fileutl_walk_cb_t cb{nullptr, FILEUTL_WALK_BEFORE, reprotect, &walk};
  int r = fileutl_walk_tree(directory, &cb, FILEUTL_WALK_DESCEND | FILEUTL_WALK_NOFOLLOW);
  // Carries group write access over: 0775 has the bit 020 and sets the flag, 0755 does not. An
  // unknown mode of -1 has to be ruled out first, since all its bits are set.
  int flags = (mode != -1 && (mode & 020)) ? SERVER_IDS_GROUP_WRITE : 0;
  // Done even when some entries could not be reprotected, so that the recorded identity names the
  // new group.
  int recorded = server_set_identity(directory, &new_sid, &ids, flags);
  // An error from the walk came first and is the one reported; the result of recording counts only
  // when the walk had none.
  errno = walk.error ? walk.error : recorded;
  if (r < 0) return r;
  return errno ? -4 : 0;
}
