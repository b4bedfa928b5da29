// Server storage protection: creating, protecting, reading, checking and removing storage
// objects, the owner and recovery steps, Network deny removal, trees, the lock file and the
// host-name file.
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
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/fileutl_tmp.h"
#include "ks/fileutl_walk.h"
#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "ks_msgs.h"
#include "no_throw.h"
#include "nt/ntaccount.h"
#include "nt/ntsec.h"
#include "nt/ntsysq.h"
#include "nt/ntutil.h"
#include "server_id_nt_msgs.h"
#include "server_id_nt_priv.h"
#include "sysutl_acl_priv.h"

namespace ks {

bool nt_family() { return (nt_osinfo() & NT_OS_ANY_NT) != 0; }

const nt_sid_t *product_group() { return nt_get_enum_sid(1); }

// Null when the SID cannot be had. The callers that need the user test for that before going on.
const nt_sid_t *process_user() {
  nt_sid_t *user = nullptr;
  return nt_get_user_sid(&user) ? user : nullptr;
}

bool is_dontcare(const credutl_sid_t *sid) {
  return sid == nullptr || sid->type == CREDUTL_SID_TYPE_DONTCARE;
}

// False for a null, DONTCARE or other non-NT id, and for a SID that fails the validity check.
// record_from_ids then falls back to the process's own ids, while server_protect_fsobj_nt keeps
// the present owner or group.
bool to_nt_sid(const credutl_sid_t *sid, nt_sid_t *out) {
  memset(out, 0, sizeof *out);
  if (sid == nullptr || sid->type != CREDUTL_SID_TYPE_NT) return false;
  credutl_sid_to_nt_sid(sid, CREDUTL_NT_SID_BUFFER_SIZE, out);
  return host_sid_is_valid(out);
}

std::u16string wide(const char *path) {
  return no_throw(std::u16string(), [&] { return host_utf16(path); });
}

uint32_t set_security(const char *path, uint32_t info, const nt_security_descriptor_t *sd) {
  return no_throw(uint32_t(NT_ERROR_NOT_ENOUGH_MEMORY), [&]() -> uint32_t {
    const void *bytes = sd;
    uint32_t length = server_sd_length(sd);
    std::vector<uint8_t> relative;
    // A descriptor built in memory holds pointers and must be packed into one block first. The
    // first call only asks for the length, the second fills the buffer. A self-relative descriptor
    // goes through as it is.
    if (!(sd->control & NT_SE_SELF_RELATIVE)) {
      length = 0;
      host_make_self_relative_sd(sd, nullptr, &length);
      relative.resize(length);
      if (!host_make_self_relative_sd(sd, relative.data(), &length)) return host_get_last_error();
      bytes = relative.data();
    }
    std::u16string w = host_utf16(path);
    // info selects the parts that are written, so the descriptor may hold more than is applied.
    if (!host_set_file_security(w.c_str(), info, bytes, length)) return host_get_last_error();
    return 0;
  });
}

void print_error(int index, const char *path, uint32_t code) {
  imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), index, path, Win32Text(code).text);
}

uint32_t attributes_of(const char *path) {
  return host_get_file_attributes(wide(path).c_str());
}

// The read-only attribute follows the write bits (0222) of a mode.
uint32_t follow_write_bits(const char *path, int mode) {
  std::u16string w = wide(path);
  uint32_t attributes = host_get_file_attributes(w.c_str());
  if (attributes == HOST_INVALID_FILE_ATTRIBUTES) return host_get_last_error();
  // One write bit is enough to make the file writable: 0644 & 0222 is 0200 and clears the
  // attribute, while 0444 leaves nothing and sets it.
  uint32_t wanted = (mode & 0222) ? attributes & ~uint32_t(HOST_FILE_ATTRIBUTE_READONLY)
                                  : attributes | HOST_FILE_ATTRIBUTE_READONLY;
  // The directory flag is a fact about the object, not a setting, so it is kept out of both the
  // comparison and the write.
  wanted &= ~uint32_t(HOST_FILE_ATTRIBUTE_DIRECTORY);
  if (wanted == (attributes & ~uint32_t(HOST_FILE_ATTRIBUTE_DIRECTORY))) return 0;
  // When no attribute is left, NORMAL stands for the empty set.
  if (!host_set_file_attributes(w.c_str(), wanted ? wanted : HOST_FILE_ATTRIBUTE_NORMAL))
    return host_get_last_error();
  return 0;
}

int has_acl(const char *path, int *flag) { return nt_fs_has_acl(path, flag); }

}  // namespace ks

using namespace ks;

namespace {

constexpr uint32_t kServerIdNtFileAllAccess = 0x001F01FFu;
constexpr uint32_t kOwnerGroup = HOST_OWNER_SECURITY_INFORMATION |
                                 HOST_GROUP_SECURITY_INFORMATION;

// Privileges enabled for a recovery, restored when the operation returns.
struct ChownPrivileges {
  alignas(4) uint8_t saved[NT_SAVED_PRIVILEGES_SIZE] = {};
  bool enabled = false;
  // Repeated calls do nothing once it has worked. A second real call would save the already raised
  // privileges over the original ones, and the destructor would then restore the wrong state.
  bool enable() {
    if (!enabled) enabled = nt_enable_chown_privileges(
                                reinterpret_cast<nt_token_privileges_t *>(saved)) != 0;
    return enabled;
  }
  ~ChownPrivileges() {
    if (enabled) nt_restore_chown_privileges(reinterpret_cast<nt_token_privileges_t *>(saved));
  }
};

// Turns a Win32 code into this module's result. NT_ERROR_INVALID_DATA is how the descriptor
// parser's refusal arrives, and it gets a value of its own so that callers can tell it from an
// errno.
int result_of(uint32_t code) {
  if (code == 0) return 0;
  if (code == NT_ERROR_INVALID_DATA) return SERVER_UNKNOWN_STYLE;
  return nt_win32error2errno(code);
}

// The record for ids and a mode; DONTCARE takes the process's own user and primary group.
bool record_from_ids(const credutl_sid_credentials_t *ids, int mode, server_protection_t *r) {
  memset(r, 0, sizeof *r);
  // Each id falls back on its own, so a given user can go with the process's group. The record was
  // zeroed first, and only the SID's real length is copied in.
  if (!to_nt_sid(&ids->usid, &r->owner)) {
    const nt_sid_t *user = process_user();
    if (user == nullptr) return false;
    memcpy(&r->owner, user, host_sid_length(user));
  }
  if (!to_nt_sid(&ids->gsid, &r->group)) {
    nt_sid_t *group = nullptr;
    if (!nt_getgroup_sid(&group)) return false;
    memcpy(&r->group, group, host_sid_length(group));
  }
  server_mode_to_masks(mode, r);
  return true;
}

int create_plain(const char *path, int is_directory, int mode) {
  std::u16string w = wide(path);
  if (is_directory) {
    if (host_create_directory(w.c_str())) return 0;
  } else {
    // CREATE_NEW refuses an existing file, so an object that is already there is never opened or
    // changed. The handle is not needed beyond that and is closed at once.
    host_handle_t h = host_create_file(w.c_str(), HOST_GENERIC_READ | HOST_GENERIC_WRITE,
                                       HOST_FILE_SHARE_ALL, HOST_CREATE_NEW, 0);
    if (h != nullptr) {
      host_close_handle(h);
      uint32_t attributes = HOST_FILE_ATTRIBUTE_ARCHIVE;
      // The mode counts only for files, and only through its write bits: 0444 gives a read-only
      // file, 0644 a plain one.
      if (!(mode & 0222)) attributes |= HOST_FILE_ATTRIBUTE_READONLY;
      host_set_file_attributes(w.c_str(), attributes);
      return 0;
    }
  }
  uint32_t e = host_get_last_error();
  // An existing object is reported by EEXIST alone, without a message, so the caller can treat it
  // as a normal outcome.
  if (e == NT_ERROR_FILE_EXISTS || e == NT_ERROR_ALREADY_EXISTS) return EEXIST;
  print_error(is_directory ? SIDNT_MSG_CREATE_DIR : SIDNT_MSG_CREATE_FILE, path, e);
  return nt_win32error2errno(e);
}

int server_create_fsobj_nt(const char *path, const credutl_sid_credentials_t *ids, int mode,
                           int is_directory) {
  if (!nt_family()) return create_plain(path, is_directory, mode);
  if (ids == nullptr) return EINVAL;
  const nt_sid_t *user = process_user();
  if (user == nullptr) {
    imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_NO_USER_SID);
    return EIO;
  }
  server_protection_t record;
  // The record and the descriptor are made before the object, so ids that cannot be used leave
  // nothing on disk. After create_plain a failure leaves the new object in place.
  if (!record_from_ids(ids, mode, &record)) return EINVAL;
  nt_security_descriptor_t *raw = nullptr;
  if (uint32_t e = server_build_fsobj_sd(&record, user, is_directory, product_group(), &raw)) {
    print_error(SIDNT_MSG_CREATE_SD, path, e);
    return nt_win32error2errno(e);
  }
  SdPtr sd(raw);
  // The new object is the creating user's already: its group and DACL are written.
  if (int e = create_plain(path, is_directory, mode)) return e;
  if (uint32_t e = set_security(path, HOST_GROUP_SECURITY_INFORMATION |
                                          HOST_DACL_SECURITY_INFORMATION, sd.get())) {
    print_error(SIDNT_MSG_SET_ACL, path, e);
    return nt_win32error2errno(e);
  }
  return 0;
}

// A clear of -1 drops all present bits and a set of -1 adds none. Present 0664 with clear 0022 and
// set 0100 gives 0644, then 0744.
int new_mode(int present, int clear, int set) {
  int mode = clear == -1 ? 0 : present & ~clear;
  if (set != -1) mode |= set;
  return mode;
}

// Protection of an object on a file system without access lists: only the read-only bit.
int protect_plain(const char *path, uint32_t attributes, int clear, int set) {
  if (attributes & HOST_FILE_ATTRIBUTE_DIRECTORY) return 0;
  // Only the read-only bit is known here, so it stands in for a whole mode. A writable file with
  // clear 0222 goes from 0777 to 0555 and becomes read-only.
  int present = (attributes & HOST_FILE_ATTRIBUTE_READONLY) ? 0555 : 0777;
  if (uint32_t e = follow_write_bits(path, new_mode(present, clear, set))) {
    print_error(SIDNT_MSG_SET_ATTR, path, e);
    return nt_win32error2errno(e);
  }
  return 0;
}

int server_protect_fsobj_nt(const char *path, const credutl_sid_credentials_t *ids, int clear,
                            int set) {
  const bool user_given = ids && !is_dontcare(&ids->usid);
  const bool group_given = ids && !is_dontcare(&ids->gsid);
  // Nothing is asked for, so the object is not even looked at, and a missing path also returns 0.
  if (!user_given && !group_given && clear == 0 && (set == 0 || set == -1)) return 0;
  int acl = 0;
  if (has_acl(path, &acl) != 0) {
    imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_ACL_SUPPORT, path);
    return EINVAL;
  }
  uint32_t attributes = attributes_of(path);
  if (attributes == HOST_INVALID_FILE_ATTRIBUTES) {
    uint32_t e = host_get_last_error();
    print_error(SIDNT_MSG_GET_ATTR, path, e);
    return nt_win32error2errno(e);
  }
  if (!acl || !nt_family()) return protect_plain(path, attributes, clear, set);
  const bool is_directory = (attributes & HOST_FILE_ATTRIBUTE_DIRECTORY) != 0;
  const nt_sid_t *pg = product_group();
  const nt_sid_t *user = process_user();
  if (user == nullptr) {
    imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_NO_USER_SID);
    return EIO;
  }

  server_protection_t record;
  int mode;
  bool owner_changed = false, group_changed = false;
  // User, group and all mode bits are replaced, so the present descriptor is not read. This way
  // works even where the parser would refuse what is there now. Every other request starts from
  // the present record and changes parts of it.
  if (user_given && group_given && clear == -1) {
    if (!record_from_ids(ids, 0, &record)) return EINVAL;
    mode = set == -1 ? 0 : set;
    owner_changed = group_changed = true;
  } else {
    nt_security_descriptor_t *raw = nullptr;
    if (uint32_t e = server_get_file_sd(path, &raw)) {
      print_error(SIDNT_MSG_GET_SD, path, e);
      return nt_win32error2errno(e);
    }
    SdPtr present(raw);
    int explanation = -1;
    if (uint32_t e = server_parse_fsobj_sd(present.get(), server_sd_length(present.get()),
                                           is_directory, pg, &record, &explanation)) {
      print_error(SIDNT_MSG_UNKNOWN_STYLE, path, e);
      return result_of(e);
    }
    mode = new_mode(server_masks_to_mode(&record), clear, set);
    nt_sid_t given;
    // Compared before a given user overwrites record.owner, because the test below is about the
    // owner the object has now.
    const bool owner_is_process = host_sid_equal(&record.owner, user);
    if (user_given && to_nt_sid(&ids->usid, &given)) {
      if (!host_sid_equal(&given, &record.owner)) owner_changed = true;
      memcpy(&record.owner, &given, sizeof given);
    }
    if (!record.owner_matches && owner_is_process) owner_changed = true;
    if (group_given && to_nt_sid(&ids->gsid, &given)) {
      if (!host_sid_equal(&given, &record.group)) group_changed = true;
      memcpy(&record.group, &given, sizeof given);
    }
  }
  // Kept from the record as it was read or made, before server_mode_to_masks works on it; the last
  // step below needs it.
  const bool owner_matched = record.owner_matches;
  server_mode_to_masks(mode, &record);
  nt_security_descriptor_t *raw = nullptr;
  if (uint32_t e = server_build_fsobj_sd(&record, user, is_directory, pg, &raw)) {
    print_error(SIDNT_MSG_CREATE_SD, path, e);
    return nt_win32error2errno(e);
  }
  SdPtr sd(raw);

  // Declared outside the loop, so privileges raised for the recovery last through the retry and
  // the final change of owner, and are put back on return.
  ChownPrivileges privileges;
  bool recovered = false;
  uint32_t e = 0;
  // Runs at most twice. Each pass writes owner and group, then the read-only attribute, then the
  // DACL; a step that fails skips the ones after it. The DACL comes last because the new one may
  // take away rights that the other steps need.
  for (;;) {
    int message = -1;
    e = 0;
    // A recovery has made the process user the owner, so the second pass writes owner and group
    // even if neither was to change.
    if (owner_changed || group_changed || recovered) {
      e = set_security(path, kOwnerGroup, sd.get());
      if (e) message = SIDNT_MSG_SET_OWNER;
    }
    if (!e && !is_directory) {
      e = follow_write_bits(path, mode);
      if (e) message = SIDNT_MSG_SET_ATTR;
    }
    if (!e) {
      e = set_security(path, HOST_DACL_SECURITY_INFORMATION, sd.get());
      if (e) message = SIDNT_MSG_SET_ACL;
    }
    // The first refusal takes ownership, opens the DACL to the process user and the product group,
    // and starts again. Their results are not looked at: if they did not help, the second pass is
    // refused too, and that error is printed and returned.
    if (e == NT_ERROR_ACCESS_DENIED && !recovered) {
      recovered = true;
      privileges.enable();
      assign_owner(user, path);
      server_set_recovery_dacl(user, pg, path);
      continue;
    }
    if (e) print_error(message, path, e);
    break;
  }
  // The object is handed to its owner only after the DACL is written, because the process may no
  // longer be allowed to change it afterwards. Without the privileges this step is left out and
  // the result stays 0.
  if (!e && privileges.enable() &&
      (recovered || (!owner_matched && !host_sid_equal(&record.owner, user))))
    e = assign_owner(&record.owner, path);
  return result_of(e);
}

}  // namespace

// --- Owner and recovery ---

uint32_t assign_owner(const nt_sid_t *owner, const char *path) {
  // Only the owner part is written, so group and DACL stay as they are. The descriptor points at
  // the caller's SID, which must last until set_security has packed it.
  nt_security_descriptor_t sd;
  host_initialize_security_descriptor(&sd, NT_SECURITY_DESCRIPTOR_REVISION);
  host_set_sd_owner(&sd, const_cast<nt_sid_t *>(owner), false);
  uint32_t e = set_security(path, HOST_OWNER_SECURITY_INFORMATION, &sd);
  char text[CREDUTL_SID_STR_SIZE];
  // The text serves the trace lines alone; a SID that cannot be formatted leaves it empty and does
  // not stop the change.
  if (!nt_sid_to_str(owner, text, int(sizeof text))) text[0] = '\0';
  if (e == 0) {
    if (imsg_get_desired_verbosity() >= 4 && imsg_should_trace("server_id_nt", 4))
      imsg_print(IMSG_KIND_TRACE, "assign_owner(%s) took ownership\n", -1, text);
  } else if (imsg_get_desired_verbosity() >= 2 && imsg_should_trace("server_id_nt", 2)) {
    imsg_print(IMSG_KIND_TRACE, "assign_owner(%s) failed: %s\n", -1, text, Win32Text(e).text);
  }
  return e;
}

namespace ks {

// A DACL giving FILE_ALL_ACCESS to two SIDs.
uint32_t write_two_sid_dacl(const char *path, const nt_sid_t *a, const nt_sid_t *b) {
  // Room for the 8-byte list header and two entries, each 8 bytes of header and mask plus the
  // largest SID.
  alignas(4) uint8_t buf[8 + 2 * (8 + NT_SECURITY_MAX_SID_SIZE)];
  auto *dacl = reinterpret_cast<nt_acl_t *>(buf);
  nt_security_descriptor_t sd;
  // The chain stops at the first call that fails, so the last error read below belongs to that
  // call. The descriptor points into buf, which is still in scope when set_security packs it.
  if (!host_initialize_acl(dacl, sizeof buf, NT_ACL_REVISION) ||
      !host_add_access_allowed_ace(dacl, NT_ACL_REVISION, 0, kServerIdNtFileAllAccess, a) ||
      !host_add_access_allowed_ace(dacl, NT_ACL_REVISION, 0, kServerIdNtFileAllAccess, b) ||
      !host_initialize_security_descriptor(&sd, NT_SECURITY_DESCRIPTOR_REVISION) ||
      !host_set_sd_dacl(&sd, true, dacl, false)) {
    uint32_t e = host_get_last_error();
    print_error(SIDNT_MSG_CREATE_SD, path, e);
    return e;
  }
  if (uint32_t e = set_security(path, HOST_DACL_SECURITY_INFORMATION, &sd)) {
    print_error(SIDNT_MSG_SET_ACL, path, e);
    return e;
  }
  return 0;
}

}  // namespace ks

// Returns 1 when the DACL was written and 0 when it was not, the reverse of the functions here
// that return an error code. With a user, the two entries are that user and the product group.
int server_set_recovery_dacl(const nt_sid_t *user, const nt_sid_t *product_group,
                             const char *path) {
  // Without a user this is the removal's recovery: never an open DACL, only the process
  // user and Administrators.
  const nt_sid_t *first = user ? user : process_user();
  const nt_sid_t *second = user ? product_group : &host_sid_administrators;
  // With one of the two SIDs missing nothing is written, so the object keeps the DACL it has.
  if (first == nullptr || second == nullptr) {
    print_error(SIDNT_MSG_CREATE_SD, path, NT_ERROR_NONE_MAPPED);
    return 0;
  }
  return write_two_sid_dacl(path, first, second) == 0;
}

// --- Creating and protecting ---

int server_create_fsobj(const char *path, const credutl_sid_credentials_t *ids, int mode,
                        int is_directory) {
  return server_create_fsobj_acl(path, ids, mode, nullptr, is_directory);
}

int server_create_fsobj_acl(const char *path, const credutl_sid_credentials_t *ids, int mode,
                            sysutl_acl_t acl, int is_directory) {
  // A given access list takes the place of ids and mode, which are then not used.
  if (acl != nullptr) return sysutl_acl_set_nt_sd(path, is_directory, acl);
  return server_create_fsobj_nt(path, ids, mode, is_directory);
}

int server_protect_fsobj(const char *path, const credutl_sid_credentials_t *ids, int clear,
                         int set) {
  return server_protect_fsobj_acl(path, ids, clear, set, 0, nullptr);
}

namespace {

// Edits the DACL of ACL-style storage in place: position 2 for the owner class, the last entry
// for others, the entries from position 3 on for the group class.
int edit_acl_in_place(const char *path, int clear, int set) {
  nt_security_descriptor_t *raw = nullptr;
  if (uint32_t e = server_get_file_sd(path, &raw)) {
    print_error(SIDNT_MSG_SET_ACL, path, e);
    return nt_win32error2errno(e);
  }
  SdPtr sd(raw);
  const nt_sid_t *owner, *group;
  const nt_acl_t *dacl;
  bool present = false;
  uint16_t control = 0;
  if (!host_relative_sd_parts(sd.get(), server_sd_length(sd.get()), &owner, &group, &present,
                              &dacl, &control) ||
      !present || dacl == nullptr) {
    print_error(SIDNT_MSG_SET_ACL, path, NT_ERROR_INVALID_ACL);
    return nt_win32error2errno(NT_ERROR_INVALID_ACL);
  }
  // The two write masks differ in bit 0x10000: it is cleared and set for the group and others
  // classes, while the owner's entry keeps it as it stands.
  auto rights = [](int bits, bool owner_class) {
    uint32_t r = 0;
    if (bits & 4) r |= SERVER_READ_MASK;
    if (bits & 1) r |= SERVER_EXECUTE_MASK;
    if (bits & 2) r |= owner_class ? 0x116u : 0x10116u;
    return r;
  };
  // The defaults match new_mode: -1 clears every bit or sets none.
  const int c = clear == -1 ? 0777 : clear, s = set == -1 ? 0 : set;
  // The list lives inside the block we own; each ACE's mask is changed where it stands.
  auto *edit = const_cast<nt_acl_t *>(dacl);
  const nt_ace_header_t *h = nullptr;
  uint32_t count = dacl->ace_count;
  // The first two entries are left alone. With five entries, 2 is the owner, 3 the group and 4 the
  // others. With only three, entry 2 is also the last and counts as the owner, because that test
  // comes first.
  for (uint32_t i = 2; i < count && host_get_ace(edit, i, &h); i++) {
    auto *a = reinterpret_cast<nt_access_ace_t *>(const_cast<nt_ace_header_t *>(h));
    int shift = i == 2 ? 6 : (i + 1 == count ? 0 : 3);
    bool owner_class = i == 2;
    // For clear 0022 the owner's shift of 6 gives 0 and changes nothing, while the group's 3 and
    // the others' 0 both give 2 and drop the write mask. Clearing comes first, so a bit in both
    // clear and set ends up set.
    a->mask &= ~rights((c >> shift) & 7, owner_class);
    a->mask |= rights((s >> shift) & 7, owner_class);
  }
  if (uint32_t e = set_security(path, HOST_DACL_SECURITY_INFORMATION, sd.get())) {
    print_error(SIDNT_MSG_SET_ACL, path, e);
    return nt_win32error2errno(e);
  }
  return 0;
}

}  // namespace

int server_protect_fsobj_acl(const char *path, const credutl_sid_credentials_t *ids, int clear,
                             int set, int acl_mode, sysutl_acl_t acl) {
  // Without a list and without acl_mode this is the owner, group and others style. The rest is for
  // storage whose access list was set as such, and there the ids are not used.
  if (acl == nullptr && !acl_mode) return server_protect_fsobj_nt(path, ids, clear, set);
  uint32_t attributes = attributes_of(path);
  if (attributes == HOST_INVALID_FILE_ATTRIBUTES) {
    uint32_t e = host_get_last_error();
    print_error(SIDNT_MSG_GET_ATTR, path, e);
    return nt_win32error2errno(e);
  }
  const bool is_directory = (attributes & HOST_FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The read-only attribute is not part of the access list and must be kept in step separately.
  // Directories do not use it.
  if (!is_directory && (clear != 0 || (set != 0 && set != -1))) {
    int present = (attributes & HOST_FILE_ATTRIBUTE_READONLY) ? 0555 : 0777;
    if (uint32_t e = follow_write_bits(path, new_mode(present, clear, set))) {
      print_error(SIDNT_MSG_SET_ATTR, path, e);
      return nt_win32error2errno(e);
    }
  }
  // A new list replaces the old one whole, so clear and set have acted on the read-only attribute
  // alone.
  if (acl != nullptr) return sysutl_acl_set_nt_sd(path, is_directory, acl);
  if (clear == 0 && (set == 0 || set == -1)) return 0;
  return edit_acl_in_place(path, clear, set);
}

// --- Reading protections ---

namespace {

// On a file system without access lists the record is not filled, so callers must look at acl_fs
// before they read it. code holds the Win32 error if there is one and stays 0 when the test for
// access lists itself fails.
int server_get_protections(const char *path, int quiet, server_protection_t *record, int *mode,
                           bool *acl_fs, int *explanation, uint32_t *code) {
  *explanation = -1;
  *code = 0;
  int acl = 0;
  if (has_acl(path, &acl) != 0) {
    if (!quiet) imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_ACL_SUPPORT, path);
    return EINVAL;
  }
  *acl_fs = acl && nt_family();
  uint32_t attributes = attributes_of(path);
  if (attributes == HOST_INVALID_FILE_ATTRIBUTES) {
    uint32_t e = host_get_last_error();
    if (!quiet) print_error(SIDNT_MSG_GET_ATTR, path, e);
    *code = e;
    return nt_win32error2errno(e);
  }
  if (!*acl_fs) {
    *mode = (attributes & HOST_FILE_ATTRIBUTE_READONLY) &&
                    !(attributes & HOST_FILE_ATTRIBUTE_DIRECTORY)
                ? 0555
                : 0777;
    return 0;
  }
  nt_security_descriptor_t *raw = nullptr;
  if (uint32_t e = server_get_file_sd(path, &raw)) {
    if (!quiet) print_error(SIDNT_MSG_GET_SD, path, e);
    *code = e;
    return nt_win32error2errno(e);
  }
  SdPtr sd(raw);
  // explanation goes from -1 to a message number when the parser can say why it refused the
  // descriptor.
  uint32_t e = server_parse_fsobj_sd(sd.get(), server_sd_length(sd.get()),
                                     (attributes & HOST_FILE_ATTRIBUTE_DIRECTORY) != 0,
                                     product_group(), record, explanation);
  if (e) {
    if (!quiet) print_error(SIDNT_MSG_UNKNOWN_STYLE, path, e);
    *code = e;
    return result_of(e);
  }
  *mode = server_masks_to_mode(record);
  return 0;
}

}  // namespace

int server_get_fsobj_protections(const char *path, int quiet, credutl_sid_credentials_t *ids,
                                 int *mode) {
  server_protection_t record;
  bool acl_fs = false;
  int explanation;
  uint32_t code;
  memset(ids, 0, sizeof *ids);
  int e = server_get_protections(path, quiet, &record, mode, &acl_fs, &explanation, &code);
  if (e) return e;
  // No owner can be read here. DONTCARE tells the caller so, and the same ids given back to
  // server_protect_fsobj ask for no change of owner.
  if (!acl_fs) {
    ids->usid = CREDUTL_SID_DONTCARE;
    ids->gsid = CREDUTL_SID_DONTCARE;
    return 0;
  }
  credutl_nt_sid_to_sid(&record.owner, &ids->usid);
  credutl_nt_sid_to_sid(&record.group, &ids->gsid);
  return 0;
}

// --- Checking ---

namespace {

// The text goes into the caller's string, so several names can stand in one message at the same
// time.
const char *server_id_nt_user_name(const credutl_sid_t *sid, std::string *keep) {
  *keep = sysutl_usid_to_user(sid, 2, nullptr);
  return keep->c_str();
}

const char *server_id_nt_group_name(const credutl_sid_t *sid, std::string *keep) {
  *keep = sysutl_gsid_to_group(sid, 2, nullptr);
  return keep->c_str();
}

const char *wrong_mark(bool wrong) {
  // One shared buffer: the pointer is good until the next call that marks something wrong. Callers
  // that need two marks copy each into a string of their own first.
  static std::string mark;
  if (!wrong) return "";
  char buf[64];
  imsg_snprintf(buf, sizeof buf, server_id_nt_table(), SIDNT_MSG_WRONG);
  mark = buf;
  return mark.c_str();
}

void add_acl_text(imsg_list_t *list, sysutl_acl_t acl) {
  char *text = nullptr;
  int e = sysutl_acl_to_text(acl, nullptr, &text);
  if (e) {
    imsg_list_add_msg(list, server_id_nt_table(), SIDNT_MSG_SHOW_ACL,
                      Win32Text(uint32_t(e)).text);
    return;
  }
  imsg_list_add_str(list, text);
  sysutl_acl_free(&text);
}

}  // namespace

int server_check_fsobj_protections(const char *path, const credutl_sid_credentials_t *expected_ids,
                                   int expected_mode, int *ok, char **report) {
  return server_check_fsobj_protections_acl(path, expected_ids, expected_mode, nullptr, ok,
                                            report);
}

// Returns 0 whenever the comparison could be made, also when it finds differences; ok carries the
// verdict. The report comes from stg_malloc and is the caller's to free. It stays null when all is
// well or no memory is left, so test ok, not the report.
int server_check_fsobj_protections_acl(const char *path,
                                       const credutl_sid_credentials_t *expected_ids,
                                       int expected_mode, sysutl_acl_t acl, int *ok,
                                       char **report) {
  *ok = 0;
  if (report != nullptr) *report = nullptr;
  return no_throw(ENOMEM, [&]() -> int {
    imsg_list_t list;
    imsg_list_create(&list);
    // Destroys the list on each way out of the lambda, an exception included.
    std::unique_ptr<imsg_list_t, void (*)(imsg_list_t *)> guard(&list, imsg_list_destroy);
    bool reported = false;
    uint32_t attributes = attributes_of(path);
    const bool is_directory = attributes != HOST_INVALID_FILE_ATTRIBUTES &&
                              (attributes & HOST_FILE_ATTRIBUTE_DIRECTORY);
    // With a list given, only the lists are compared; the expected ids and mode are not used.
    if (acl != nullptr) {
      sysutl_acl_t actual = nullptr;
      int e = sysutl_acl_get_file(path, SYSUTL_ACL_TYPE_ACCESS, &actual);
      // Stays 0 when the list cannot be read, so an unreadable object counts as a mismatch and its
      // report has no text under the actual heading.
      int equal = 0;
      if (e) {
        imsg_print(IMSG_KIND_WARNING, server_id_nt_table(), SIDNT_MSG_GET_FS_ACL, path,
                   Win32Text(uint32_t(e)).text);
      } else {
        sysutl_acl_eq(acl, actual, &equal);
      }
      if (!equal) {
        imsg_list_add_msg(&list, server_id_nt_table(), SIDNT_MSG_EXPECTED_PROT);
        add_acl_text(&list, acl);
        imsg_list_add_msg(&list, server_id_nt_table(), SIDNT_MSG_ACTUAL_PROT);
        if (actual) add_acl_text(&list, actual);
        reported = true;
      }
      sysutl_acl_free(&actual);
    } else {
      server_protection_t record;
      bool acl_fs = false;
      int explanation, mode = 0;
      uint32_t code = 0;
      int e = server_get_protections(path, 1, &record, &mode, &acl_fs, &explanation, &code);
      if (e) {
        imsg_list_add_msg(&list, server_id_nt_table(), SIDNT_MSG_UNKNOWN_STYLE_SHORT,
                          Win32Text(code ? code : host_errno_to_win32(e)).text);
        if (explanation >= 0) imsg_list_add_msg(&list, server_id_nt_table(), explanation);
        reported = true;
      } else {
        credutl_sid_t user = CREDUTL_SID_DONTCARE, group = CREDUTL_SID_DONTCARE;
        if (acl_fs) {
          credutl_nt_sid_to_sid(&record.owner, &user);
          credutl_nt_sid_to_sid(&record.group, &group);
        }
        // An owner or group counts as wrong only if the file system records one and the caller
        // named one.
        const bool user_wrong = acl_fs && !is_dontcare(&expected_ids->usid) &&
                                !credutl_sid_eq(&user, &expected_ids->usid);
        const bool group_wrong = acl_fs && !is_dontcare(&expected_ids->gsid) &&
                                 !credutl_sid_eq(&group, &expected_ids->gsid);
        const bool compare_mode = expected_mode != -1;
        // An expected mode of -1 turns the mode check off. The comparison covers 07777, although
        // the report prints only the lower nine bits.
        const bool mode_wrong = compare_mode && (mode & 07777) != (expected_mode & 07777);
        std::string a, b, c, d;
        // A wrong mode prints the full table, which marks a wrong user or group as well. The
        // shorter table below is for ownership errors with the right mode.
        if (mode_wrong) {
          imsg_list_add_msg(&list, server_id_nt_table(), SIDNT_MSG_EXPECTED_PROT);
          imsg_list_add_msg(&list, server_id_nt_table(), SIDNT_MSG_PROT_LINES,
                            server_id_nt_user_name(&expected_ids->usid, &a), "",
                            server_id_nt_group_name(&expected_ids->gsid, &b), "",
                            expected_mode & 0777, "");
          imsg_list_add_msg(&list, server_id_nt_table(), SIDNT_MSG_ACTUAL_PROT);
          std::string w1 = wrong_mark(user_wrong), w2 = wrong_mark(group_wrong);
          imsg_list_add_msg(&list, server_id_nt_table(), SIDNT_MSG_PROT_LINES,
                            server_id_nt_user_name(&user, &c), w1.c_str(),
                            server_id_nt_group_name(&group, &d), w2.c_str(), mode & 0777,
                            wrong_mark(true));
          reported = true;
        } else if (user_wrong || group_wrong) {
          imsg_list_add_msg(&list, server_id_nt_table(), SIDNT_MSG_EXPECTED_OWN);
          imsg_list_add_msg(&list, server_id_nt_table(), SIDNT_MSG_OWN_LINES,
                            server_id_nt_user_name(&expected_ids->usid, &a), "",
                            server_id_nt_group_name(&expected_ids->gsid, &b), "");
          imsg_list_add_msg(&list, server_id_nt_table(), SIDNT_MSG_ACTUAL_OWN);
          std::string w1 = wrong_mark(user_wrong), w2 = wrong_mark(group_wrong);
          imsg_list_add_msg(&list, server_id_nt_table(), SIDNT_MSG_OWN_LINES,
                            server_id_nt_user_name(&user, &c), w1.c_str(),
                            server_id_nt_group_name(&group, &d), w2.c_str());
          reported = true;
        }
        // The masks can give the expected mode while the attribute disagrees. A file meant to be
        // 0444 whose masks fit but which lacks the read-only attribute is reported here.
        if (!is_directory && compare_mode && attributes != HOST_INVALID_FILE_ATTRIBUTES) {
          const bool read_only = attributes & HOST_FILE_ATTRIBUTE_READONLY;
          if (!(expected_mode & 0222) && !read_only) {
            imsg_list_add_msg(&list, server_id_nt_table(), SIDNT_MSG_NEEDS_RO);
            reported = true;
          } else if ((expected_mode & 0222) && read_only) {
            imsg_list_add_msg(&list, server_id_nt_table(), SIDNT_MSG_NO_RO);
            reported = true;
          }
        }
      }
    }
    *ok = !reported;
    // The list is joined into one text, then copied, because the guard destroys the list on
    // return.
    if (reported && report != nullptr) {
      char *text = imsg_list_get_buf(&list, nullptr);
      *report = static_cast<char *>(stg_malloc(strlen(text) + 1));
      if (*report) memcpy(*report, text, strlen(text) + 1);
    }
    return 0;
  });
}

// --- Access checks ---

namespace {

// The primary group counts as well as the listed ones. ngroups is held to the array's size, so a
// larger count cannot read past it.
bool holds_group(const credutl_sid_credentials_t *c, const credutl_sid_t *group) {
  if (credutl_sid_eq(&c->gsid, group)) return true;
  for (int i = 0; i < c->ngroups && i < CREDUTL_MAX_GROUPS; i++)
    if (credutl_sid_eq(&c->groups[i], group)) return true;
  return false;
}

}  // namespace

int server_check_fsobj_access(const char *path, const credutl_sid_credentials_t *credentials,
                              int read, int *granted) {
  *granted = 0;
  server_protection_t record;
  bool acl_fs = false;
  int explanation, mode = 0;
  uint32_t code;
  int e = server_get_protections(path, 1, &record, &mode, &acl_fs, &explanation, &code);
  // A descriptor that cannot be understood refuses access instead of granting it by a guess.
  if (e == SERVER_UNKNOWN_STYLE) return EACCES;
  if (e) return e;
  const int bit = read ? 4 : 2;
  credutl_sid_t owner = CREDUTL_SID_DONTCARE, group = CREDUTL_SID_DONTCARE;
  if (acl_fs) {
    credutl_nt_sid_to_sid(&record.owner, &owner);
    credutl_nt_sid_to_sid(&record.group, &group);
  }
  // The first class that fits decides alone, owner before group before others. With 0640 a group
  // member gets 0640 >> 3 = 064: bit 4 is there, so reading is granted, and bit 2 is not, so
  // writing is refused. Without access lists the mode is 0555 or 0777, the same for each class.
  int shift = 0;
  if (credutl_sid_eq(&credentials->usid, &owner)) shift = 6;
  else if (holds_group(credentials, &group)) shift = 3;
  *granted = ((mode >> shift) & bit) != 0;
  return 0;
}

int server_check_fsobj_access_acl(const char *path, const credutl_sid_credentials_t *credentials,
                                  int read, int *granted) {
  *granted = 0;
  sysutl_acl_t acl = nullptr;
  if (int e = sysutl_acl_get_file(path, SYSUTL_ACL_TYPE_ACCESS, &acl)) return e;
  const int perm = read ? SYSUTL_ACL_READ : SYSUTL_ACL_WRITE;
  sysutl_acl_entry_t entry = nullptr;
  // Unlike the mode check above, one fitting entry that holds the permission is enough: an entry
  // without it is passed over, and the loop ends at the first grant.
  for (int which = SYSUTL_ACL_FIRST_ENTRY;
       !*granted && sysutl_acl_get_entry(acl, which, &entry) == 0 && entry != nullptr;
       which = SYSUTL_ACL_NEXT_ENTRY) {
    sysutl_acl_permset_t permset = nullptr;
    int present = 0, tag = 0;
    sysutl_acl_get_permset(entry, &permset);
    sysutl_acl_check_perm(permset, perm, &present);
    sysutl_acl_free(&permset);
    sysutl_acl_get_tag_type(entry, &tag);
    credutl_sid_t sid;
    sysutl_acl_get_qualifier(entry, &sid);
    sysutl_acl_free(&entry);
    if (!present) continue;
    if (tag == SYSUTL_ACL_OTHER) *granted = 1;
    else if (tag == SYSUTL_ACL_USER_OBJ || tag == SYSUTL_ACL_USER)
      *granted = credutl_sid_eq(&sid, &credentials->usid);
    else if (tag == SYSUTL_ACL_GROUP_OBJ || tag == SYSUTL_ACL_GROUP)
      *granted = holds_group(credentials, &sid);
  }
  sysutl_acl_free(&entry);
  sysutl_acl_free(&acl);
  return 0;
}

// --- Removal ---

namespace {

uint32_t remove_once(const char *path, bool is_directory) {
  std::u16string w = wide(path);
  if (is_directory) return host_remove_directory(w.c_str()) ? 0 : host_get_last_error();
  uint32_t attributes = host_get_file_attributes(w.c_str());
  const uint32_t cleared = HOST_FILE_ATTRIBUTE_READONLY | HOST_FILE_ATTRIBUTE_HIDDEN |
                           HOST_FILE_ATTRIBUTE_SYSTEM;
  // Windows refuses to delete a read-only file, so these attributes are cleared first.
  if (attributes != HOST_INVALID_FILE_ATTRIBUTES && (attributes & cleared)) {
    uint32_t rest = attributes & ~cleared & ~uint32_t(HOST_FILE_ATTRIBUTE_DIRECTORY);
    host_set_file_attributes(w.c_str(), rest ? rest : HOST_FILE_ATTRIBUTE_NORMAL);
  }
  if (host_delete_file(w.c_str())) return 0;
  uint32_t e = host_get_last_error();
  // Only a file in use gets the rename below; any other error goes back to the caller, where a
  // refusal starts the recovery.
  if (e != NT_ERROR_SHARING_VIOLATION) return e;
  // In use: the name goes now, the file when its last user lets go.
  char moved[1024];
  // Without a free name the first error, the sharing violation, is what the caller sees.
  if (fileutl_make_unique_pn(path, ".being-deleted", 1, sizeof moved, moved) != 0) return e;
  std::u16string wm = wide(moved);
  if (!host_move_file(w.c_str(), wm.c_str(), 0)) return host_get_last_error();
  if (host_delete_file(wm.c_str())) return 0;
  // Read before the file is moved back, since that call can overwrite the last error. The move
  // gives the file its old name again, so a failed removal leaves no renamed file behind.
  e = host_get_last_error();
  host_move_file(wm.c_str(), w.c_str(), 0);
  return e;
}

uint32_t server_remove_fsobj_once(const char *path) {
  uint32_t attributes = attributes_of(path);
  if (attributes == HOST_INVALID_FILE_ATTRIBUTES) return host_get_last_error();
  return remove_once(path, (attributes & HOST_FILE_ATTRIBUTE_DIRECTORY) != 0);
}

bool missing(uint32_t e) { return e == NT_ERROR_FILE_NOT_FOUND || e == NT_ERROR_PATH_NOT_FOUND; }

}  // namespace

int server_remove_fsobj(const char *path) {
  uint32_t attributes = attributes_of(path);
  if (attributes == HOST_INVALID_FILE_ATTRIBUTES) {
    uint32_t e = host_get_last_error();
    // An object that is not there gives ENOENT without a message, and the same holds below if it
    // vanishes during the attempts.
    if (missing(e)) return ENOENT;
    print_error(SIDNT_MSG_GET_ATTR, path, e);
    return nt_win32error2errno(e);
  }
  uint32_t e = server_remove_fsobj_once(path);
  if (e == NT_ERROR_ACCESS_DENIED) {
    int acl = 0;
    if (has_acl(path, &acl) != 0) {
      imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_ACL_SUPPORT, path);
      return EINVAL;
    }
    const nt_sid_t *user = process_user();
    if (acl && nt_family() && user == nullptr) {
      imsg_print(IMSG_KIND_ERROR, server_id_nt_table(), SIDNT_MSG_NO_USER_SID);
      return EIO;
    }
    if (acl && nt_family()) {
      // The recovery opens the object to the process user and Administrators only, and the
      // old descriptor goes back when the removal still fails.
      nt_security_descriptor_t *raw = nullptr;
      // The result is not needed: if the descriptor cannot be read, old is empty and there is
      // nothing to put back later.
      server_get_file_sd(path, &raw);
      SdPtr old(raw);
      ChownPrivileges privileges;
      privileges.enable();
      // The second attempt is made only if both steps worked; otherwise e keeps the first refusal.
      // Mind the two conventions: assign_owner gives 0 for success, server_set_recovery_dacl gives
      // 1.
      if (assign_owner(user, path) == 0 && server_set_recovery_dacl(nullptr, nullptr, path))
        e = server_remove_fsobj_once(path);
      // Happens while the privileges are still enabled, as giving the object back to another owner
      // needs them.
      if (e != 0 && old) {
        set_security(path, kOwnerGroup | HOST_DACL_SECURITY_INFORMATION, old.get());
      }
    }
  }
  if (e == 0) return 0;
  if (missing(e)) return ENOENT;
  print_error(SIDNT_MSG_REMOVE, path, e);
  return nt_win32error2errno(e);
}

namespace {

// Passed through the tree walk as its data pointer. The walk goes on past errors, so first_error
// keeps the earliest one. Removal uses only flags and first_error; failed and the rest serve
// protection.
struct TreeJob {
  int flags;
  int first_error;
  const credutl_sid_credentials_t *directory_ids, *file_ids;
  int directory_clear, directory_set, file_clear, file_set, quiet;
  bool failed;
};

int remove_one(void *data, const char *path, const char *, const char *, const char *,
               const struct stat *st, int phase, int) {
  auto *job = static_cast<TreeJob *>(data);
  // A directory can go only once it is empty, so it waits for the visit after its contents.
  if (S_ISDIR(st->st_mode) && phase != FILEUTL_WALK_AFTER) return 0;
  if (job->flags & SERVER_REMOVE_VERBOSE) imsg_print(IMSG_KIND_OUT, "server_remove_fsobj(%s)\n",
                                                     -1, path);
  int e = server_remove_fsobj(path);
  if (e != 0) {
    if (!(job->flags & SERVER_REMOVE_QUIET))
      imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), KS_MSG_NAMED_TEXT, path,
                 imsg_strerror(e));
    if (job->first_error == 0) job->first_error = e;
  }
  // Returns 0 even after an error, so one stubborn object does not keep the rest of the tree from
  // being removed.
  return 0;
}

int protect_one(void *data, const char *path, const char *, const char *, const char *,
                const struct stat *st, int phase, int) {
  auto *job = static_cast<TreeJob *>(data);
  // Each object is handled once, a directory before its contents.
  if (phase != FILEUTL_WALK_BEFORE) return 0;
  char full[1024];
  if (nt_get_full_path(path, full, sizeof full) != 0) {
    imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), KS_MSG_NO_ABSOLUTE_PATH, path);
    job->failed = true;
    return 0;
  }
  int e;
  if (S_ISDIR(st->st_mode)) {
    if (!job->quiet) imsg_print(IMSG_KIND_OUT, server_id_nt_table(), SIDNT_MSG_PROTECTING, full);
    e = server_protect_fsobj(full, job->directory_ids, job->directory_clear, job->directory_set);
  } else {
    e = server_protect_fsobj(full, job->file_ids, job->file_clear, job->file_set);
  }
  if (e != 0) {
    job->failed = true;
    // SERVER_UNKNOWN_STYLE is not an errno, and server_protect_tree puts this value into errno, so
    // it becomes EACCES.
    if (job->first_error == 0) job->first_error = e == SERVER_UNKNOWN_STYLE ? EACCES : e;
  }
  return 0;
}

}  // namespace

// Returns 0 or the first error, the reverse of server_protect_tree. Links are not followed, so
// what they point at outside the tree is left alone.
int server_remove_tree(const char *path, int flags) {
  TreeJob job{};
  job.flags = flags;
  fileutl_walk_cb_t cb{nullptr, FILEUTL_WALK_BEFORE | FILEUTL_WALK_AFTER, remove_one, &job};
  // Cleared so that after a failed walk a value other than 0 comes from the walk; if it is still
  // 0, ENOENT is used.
  errno = 0;
  int r = fileutl_walk_tree(path, &cb, FILEUTL_WALK_DESCEND | FILEUTL_WALK_NOFOLLOW);
  if (r < 0 && job.first_error == 0) job.first_error = errno ? errno : ENOENT;
  if (job.first_error != 0 && errno == 0) errno = job.first_error;
  return job.first_error;
}

// Returns 1 when the whole tree was protected and 0 otherwise, with errno set. Objects done before
// or after a failed one keep their new protection.
int server_protect_tree(const char *path, const credutl_sid_credentials_t *directory_ids,
                        const credutl_sid_credentials_t *file_ids, int directory_clear,
                        int directory_set, int file_clear, int file_set, int quiet) {
  TreeJob job{};
  job.directory_ids = directory_ids;
  job.file_ids = file_ids;
  job.directory_clear = directory_clear;
  job.directory_set = directory_set;
  job.file_clear = file_clear;
  job.file_set = file_set;
  job.quiet = quiet;
  fileutl_walk_cb_t cb{nullptr, FILEUTL_WALK_BEFORE, protect_one, &job};
  int r = fileutl_walk_tree(path, &cb, FILEUTL_WALK_DESCEND | FILEUTL_WALK_NOFOLLOW);
  if (r < 0 && !job.failed) {
    job.failed = true;
    if (job.first_error == 0) job.first_error = errno ? errno : ENOENT;
  }
  if (job.failed) {
    // A path that could not be made absolute sets failed without an error code, and EIO stands in
    // for it.
    errno = job.first_error ? job.first_error : EIO;
    return 0;
  }
  return 1;
}

// --- Network deny entry ---

namespace {

// Returns 0 so that a caller can trace and give up in one statement; 0 is also its answer for
// nothing removed.
int trace_network(const char *call, uint32_t code) {
  if (imsg_get_desired_verbosity() >= 4 && imsg_should_trace("ks", 4))
    imsg_print(IMSG_KIND_TRACE, "server_remove_network_denied_ace: %s() failed - %d\n", -1,
               call, int(code));
  return 0;
}

}  // namespace

// Returns 1 only if an entry was taken out and the new list written. Having nothing to remove and
// failing both give 0, and only the trace tells them apart.
int server_remove_network_denied_ace(const char *path) {
  // The DACL is read into a fixed buffer: storage DACLs are small.
  alignas(8) uint8_t buf[2068];
  uint32_t needed = 0;
  std::u16string w = wide(path);
  // A DACL too large for the buffer makes this call fail, and the object is left as it is.
  if (!host_get_file_security(w.c_str(), HOST_DACL_SECURITY_INFORMATION, buf, sizeof buf,
                              &needed))
    return trace_network("GetFileSecurity", host_get_last_error());
  const nt_sid_t *owner, *group;
  const nt_acl_t *dacl;
  bool present = false;
  uint16_t control = 0;
  if (!host_relative_sd_parts(buf, needed, &owner, &group, &present, &dacl, &control))
    return trace_network("GetSecurityDescriptorDacl", host_get_last_error());
  if (!present || dacl == nullptr) return 0;
  uint32_t count = 0, used = 0, free_bytes = 0;
  if (!host_acl_size_info(dacl, &count, &used, &free_bytes))
    return trace_network("GetAclInformation", host_get_last_error());
  if (count == 0) return 0;
  // A copy of the list without the first direct Network deny entry.
  std::vector<uint8_t> copy(dacl->acl_size, 0);
  // The copy is as large as the original and takes at most the same entries, so it cannot run out
  // of room.
  auto *out = reinterpret_cast<nt_acl_t *>(copy.data());
  host_initialize_acl(out, uint32_t(copy.size()), NT_ACL_REVISION);
  bool deleted = false;
  for (uint32_t i = 0; i < count; i++) {
    const nt_ace_header_t *h = nullptr;
    if (!host_get_ace(dacl, i, &h)) return trace_network("GetAce", host_get_last_error());
    auto *a = reinterpret_cast<const nt_access_ace_t *>(h);
    auto *sid = reinterpret_cast<const nt_sid_t *>(&a->sid_start);
    // Inherit-only entries do not apply to the object itself and are kept. After the first hit,
    // later Network deny entries are copied like the others.
    if (!deleted && h->ace_type == NT_ACCESS_DENIED_ACE_TYPE &&
        !(h->ace_flags & NT_INHERIT_ONLY_ACE) && host_sid_equal(sid, &host_sid_network)) {
      deleted = true;
      continue;
    }
    // Entries are appended in their old order, which matters because Windows reads a list from the
    // top and a denial must come before the grants it overrides.
    bool ok = h->ace_type == NT_ACCESS_DENIED_ACE_TYPE
                  ? host_add_access_denied_ace(out, NT_ACL_REVISION, h->ace_flags, a->mask, sid)
                  : host_add_access_allowed_ace(out, NT_ACL_REVISION, h->ace_flags, a->mask, sid);
    if (!ok) return trace_network("DeleteAce", host_get_last_error());
  }
  // Nothing was left out, so the object's security is not written at all.
  if (!deleted) return 0;
  if (!host_acl_is_valid(out)) return trace_network("IsValidAcl", host_get_last_error());
  nt_security_descriptor_t sd;
  host_initialize_security_descriptor(&sd, NT_SECURITY_DESCRIPTOR_REVISION);
  host_set_sd_dacl(&sd, true, out, false);
  if (uint32_t e = set_security(path, HOST_DACL_SECURITY_INFORMATION, &sd))
    return trace_network("SetFileSecurity", e);
  return 1;
}

// --- Switches ---

int server_enable_network_write(int on) {
  // The old setting goes back to the caller, who can restore it with a second call.
  int previous = g_network_write;
  g_network_write = on != 0;
  return previous;
}

int server_advice_impersonation(void) {
  // A process that already has the chown privileges needs no advice. Otherwise the advice is
  // recorded in the flag and 0 returned.
  if (nt_is_chown_privileged()) return 1;
  g_impersonation_advised = 1;
  return 0;
}

int server_establish_identity(void) { return 0; }
int server_establish_nonpriv_identity(void) { return 0; }

// --- Lock file ---

int server_lock_set(const char *path, int *holder) {
  // Returns the open descriptor, which holds the lock and must be passed to server_lock_clear. -2
  // means that someone else has the lock and prints nothing; -1 is any other failure and prints a
  // message. The file is created if needed, and its contents are not touched.
  std::u16string w = wide(path);
  int fd = host_wopen(w.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) {
    int e = errno;
    imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), KS_MSG_UNABLE_TO_OPEN, path,
               imsg_strerror(e));
    return -1;
  }
  int e = fileutl_lockfd(fd, 0, 0, 1, 0);
  if (e == 0) return fd;
  close(fd);
  if (e == EACCES || e == EAGAIN || e == EWOULDBLOCK || e == EDEADLK) {
    // The real holder is not looked up; this fixed value is stored in its place.
    if (holder != nullptr) *holder = 0xFFFF;
    return -2;
  }
  imsg_print(IMSG_KIND_ERROR, _ks_ks_msg_table_adr(), KS_MSG_OPERATION_ON, "fileutl_lockfd",
             path, imsg_strerror(e));
  return -1;
}

int server_lock_clear(const char *path, int fd) {
  // With -1 or -2, the failure results of server_lock_set, there is nothing to unlock and only the
  // file is removed. The descriptor is closed before the deletion, so it does not keep the file in
  // use.
  if (fd > 0) {
    fileutl_unlockfd(fd, 0, 0, 1, 0);
    close(fd);
  }
  std::u16string w = wide(path);
  if (host_delete_file(w.c_str())) return 0;
  errno = nt_win32error2errno(host_get_last_error());
  return -1;
}

// --- Host-name file ---

namespace {

bool hostname_path(const char *directory, std::string *out) {
  *out = std::string(directory) + "\\.hostname";
  return out->size() <= 1023;
}

}  // namespace

// Returns 1 if the file names this host, -1 if it names another, and 0 if there is no usable name.
// buffer needs room for 64 bytes and also holds the name for -1, so the caller can report it.
int server_validate_hostname(const char *directory, char *buffer) {
  buffer[0] = '\0';
  std::string path;
  if (!no_throw([&] { hostname_path(directory, &path); }) || path.size() > 1023) return 0;
  std::u16string w = wide(path.c_str());
  FILE *f = host_wfopen(w.c_str(), "r");
  if (f == nullptr) {
    // A missing file is a normal case and prints nothing.
    if (errno != ENOENT)
      imsg_print_shared(IMSG_KIND_ERROR, "ks", _ks_ks_msg_table_adr(), KS_MSG_UNABLE_TO_OPEN,
                        path.c_str(), imsg_strerror(errno));
    return 0;
  }
  char line[64] = {};
  bool got = fgets(line, sizeof line, f) != nullptr;
  // Saved before fclose, which may change errno.
  int read_error = ferror(f) ? errno : 0;
  fclose(f);
  if (read_error) {
    imsg_print_shared(IMSG_KIND_ERROR, "ks", _ks_ks_msg_table_adr(), KS_MSG_UNABLE_TO_READ,
                      path.c_str(), imsg_strerror(read_error));
    return 0;
  }
  if (!got) return 0;
  size_t n = strlen(line);
  // The newline must go first, because a carriage return is last only after that: "alpha\r\n"
  // shrinks from 7 to 6 to 5 characters.
  if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
  if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
  memcpy(buffer, line, n + 1);
  if (n == 0) return 0;
  return fileutl_is_localhost(line) ? 1 : -1;
}

int server_create_hostname_file(const char *directory, const char *host,
                                const credutl_sid_credentials_t *ids) {
  std::string path;
  if (!no_throw([&] { hostname_path(directory, &path); }) || path.size() > 1023) return 1;
  std::u16string w = wide(path.c_str());
  const bool existed = host_get_file_attributes(w.c_str()) != HOST_INVALID_FILE_ATTRIBUTES;
  // A file written by an earlier call was left at 0444, so the owner's write bit is added before
  // it is opened for writing.
  if (existed) server_protect_fsobj(path.c_str(), nullptr, 0, 0200);
  FILE *f = host_wfopen(w.c_str(), "w");
  bool ok = f != nullptr && fprintf(f, "%s\n", host) > 0;
  // Taken before fclose can replace it.
  int e = errno;
  // Buffered text may reach the disk only at the close, so an error there means the name was not
  // written.
  if (f != nullptr && fclose(f) != 0) ok = false;
  if (!ok) {
    imsg_print_shared(IMSG_KIND_ERROR, "ks", _ks_ks_msg_table_adr(), KS_MSG_UNABLE_TO_OPEN,
                      path.c_str(), imsg_strerror(e));
    // A file that was there before was made writable above and must be closed to writing again
    // even though the update failed.
    if (!existed) return 1;
    server_protect_fsobj(path.c_str(), ids, -1, 0444);
    return 1;
  }
  // A clear of -1 drops all old bits, so the file ends at exactly 0444, whatever it had before.
  server_protect_fsobj(path.c_str(), ids, -1, 0444);
  return 0;
}
