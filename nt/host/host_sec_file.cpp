// File security: the descriptor store of the host root and the rules for changing a file's
// owner and DACL.
//
// <root>/security/files holds one line "<st_dev> <st_ino> <birth sec>.<birth nsec> <hex>" per
// file whose descriptor was set, <hex> the self-relative descriptor's bytes.  Keyed by the
// inode, an entry follows the file through renames and hard links; the birth time tells a new
// file that reuses the inode from the one the entry was written for, so an entry whose file is
// gone is never taken for another's and is dropped when the store is next written.  The store
// is replaced whole by rename under an open-file lock on <root>/security/files.lock.
#include "host/host_sec.h"
#include "host_io_priv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using nthost::FdCloser;
using nthost::read_text;

// The three masks share the bits 0x00120000, so any single permission bit that mode_mask maps
// already brings those along.
constexpr uint32_t kFileGenericRead = 0x00120089;
constexpr uint32_t kFileGenericWrite = 0x00120116;
constexpr uint32_t kFileGenericExecute = 0x001200A0;
constexpr uint32_t kDelete = 0x00010000;
constexpr uint32_t kWriteDac = 0x00040000;
constexpr uint32_t kWriteOwner = 0x00080000;
// These three are privilege numbers, compared with the low half of a LUID in Caller::privileged;
// they are not access bits and must not be mixed into a mask.
constexpr uint32_t kTakeOwnership = 9;
constexpr uint32_t kRestore = 18;
constexpr uint32_t kSecurity = 8;
// Asked for when a descriptor is changed: every part the caller does not replace has to be there
// to be carried over.
constexpr uint32_t kAllParts = HOST_OWNER_SECURITY_INFORMATION | HOST_GROUP_SECURITY_INFORMATION |
                               HOST_DACL_SECURITY_INFORMATION;

// Device, inode and birth time identify the file; uid, gid and mode are never compared and only
// feed default_sd. The birth time stays 0 when the file system reports none.
struct HostSecFileFileKey {
  unsigned long long dev = 0, ino = 0;
  long long birth_sec = 0;
  unsigned birth_nsec = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
};

// ### Where the file system keeps no birth time the key has none, and a new file that reuses
// an inode takes over the entry of the file that had it.
uint32_t file_key(const std::string &host_path, HostSecFileFileKey *out) {
  // With flags 0 a symbolic link is followed, so the key is that of the target and a link has no
  // entry of its own.
  struct statx sx;
  if (statx(AT_FDCWD, host_path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return host_errno_to_win32(errno);
  out->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out->ino = sx.stx_ino;
  // Asking for STATX_BTIME does not promise it; only the returned mask tells whether the field was
  // filled.
  if (sx.stx_mask & STATX_BTIME) {
    out->birth_sec = sx.stx_btime.tv_sec;
    out->birth_nsec = sx.stx_btime.tv_nsec;
  }
  out->uid = sx.stx_uid;
  out->gid = sx.stx_gid;
  out->mode = sx.stx_mode;
  return 0;
}

// Also creates the directory, for readers too. The result of mkdir is ignored because the
// directory usually exists already; mkdir makes one level only, so the host root itself must be
// there.
std::string store_path() {
  std::string dir = host_root() + "/security";
  mkdir(dir.c_str(), 0755);
  return dir + "/files";
}

// The descriptor stays undecoded in `hex`, since only the entry that matches is ever needed as
// bytes. `line` keeps the original text so that store() can copy other files' entries unchanged.
struct HostSecFileEntry {
  unsigned long long dev, ino;
  long long birth_sec;
  unsigned birth_nsec;
  std::string hex;
  std::string line;
};

bool parse_entry(const std::string &line, HostSecFileEntry *out) {
  char hex[2] = {};
  int used = 0;
  // The scan checks the shape only: four numbers and at least one hex digit make 5, as %n is not
  // counted. %u reads decimal, so the zero-padded "000000005" that store() writes comes back as 5.
  if (sscanf(line.c_str(), "%llu %llu %lld.%u %1[0-9a-fA-F]%n", &out->dev, &out->ino,
             &out->birth_sec, &out->birth_nsec, hex, &used) != 5)
    return false;
  // The hex text starts after the third space. In "2049 77 1700000000.000000005 0100" the spaces
  // are at 4, 7 and 28, so it starts at 29 and runs to the end of the line.
  size_t start = line.find(' ', line.find(' ', line.find(' ') + 1) + 1) + 1;
  out->hex = line.substr(start);
  out->line = line;
  return true;
}

// Kept apart from same_birth because the two callers differ: stored() needs both to match, while
// store() drops entries by inode alone.
bool same_file(const HostSecFileEntry &e, const HostSecFileFileKey &k) {
  return e.dev == k.dev && e.ino == k.ino;
}
bool same_birth(const HostSecFileEntry &e, const HostSecFileFileKey &k) {
  return e.birth_sec == k.birth_sec && e.birth_nsec == k.birth_nsec;
}

// Lines that do not parse are skipped without an error, and so they are gone after the next
// store(). Empty text gives an empty list.
std::vector<HostSecFileEntry> read_store(const std::string &text) {
  std::vector<HostSecFileEntry> entries;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    // A last line without a newline is still taken; moving `at` to the end of the text then stops
    // the loop.
    at = nl == std::string::npos ? text.size() : nl + 1;
    HostSecFileEntry e;
    if (parse_entry(line, &e)) entries.push_back(std::move(e));
  }
  return entries;
}

// The stored descriptor of a file; false when it has none.  A stored text that is not hex
// gives bytes that fail the descriptor check.
bool stored(const HostSecFileFileKey &key, std::vector<uint8_t> *out) {
  std::string text;
  // No lock is needed to read: the store is replaced by rename, so a reader gets either the old
  // text or the new one, never a mixture. A store that cannot be read counts as having no entry.
  if (!read_text(store_path(), &text)) return false;
  for (const HostSecFileEntry &e : read_store(text)) {
    if (!same_file(e, key) || !same_birth(e, key)) continue;
    out->clear();
    // Two digits make one byte, so "01000480" gives 01 00 04 80. The bound i + 1 drops an odd
    // digit at the end instead of reading it as a byte.
    for (size_t i = 0; i + 1 < e.hex.size(); i += 2) {
      unsigned byte = 0;
      if (sscanf(e.hex.c_str() + i, "%2x", &byte) != 1) byte = 0xFF;
      out->push_back(uint8_t(byte));
    }
    return true;
  }
  return false;
}

uint32_t store(const HostSecFileFileKey &key, const std::vector<uint8_t> &sd) {
  std::string file = store_path();
  // The lock is taken before the store is read and held until the new text is in place. Otherwise
  // two writers could start from the same text, and the later rename would lose the earlier one's
  // entry.
  FdCloser lock{nthost::take_lock(file + ".lock")};
  if (lock.fd < 0) return host_errno_to_win32(errno);
  std::string text, out;
  // The result is not checked: when there is no store yet the text stays empty and the new entry
  // becomes its first line.
  read_text(file, &text);
  // Every entry of this inode goes: the current one is replaced, an older file's is stale.
  for (const HostSecFileEntry &e : read_store(text))
    if (!same_file(e, key)) out += e.line + "\n";
  // The longest head is 74 characters: three numbers of up to 20, one of up to 10 and four
  // separators, so it fits with its terminator.
  char head[96];
  snprintf(head, sizeof head, "%llu %llu %lld.%09u ", key.dev, key.ino, key.birth_sec,
           key.birth_nsec);
  out += head;
  for (uint8_t b : sd) {
    char hex[3];
    // Exactly two digits per byte, 0x0A as "0a"; without the padding stored() would pair the
    // digits wrongly from there on.
    snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  out += "\n";
  return nthost::replace_text(file, out, 0644);
}

// Only the low three bits count, so callers shift the wanted class down and the file type bits do
// no harm. For mode 0640 the owner's 6 gives 0x0012019F, the group's 4 gives 0x00120089 and the
// others' 0 gives no rights.
uint32_t mode_mask(mode_t bits) {
  uint32_t mask = 0;
  if (bits & 4) mask |= kFileGenericRead;
  if (bits & 2) mask |= kFileGenericWrite;
  if (bits & 1) mask |= kFileGenericExecute;
  return mask;
}

// A file without a stored descriptor: the Linux owner and group, and a DACL from the mode;
// the owner may always change the DACL, as it may always change the mode.  Only the parts of
// `info` are made (each costs an account lookup): a reader of the owner alone needs no group
// and no DACL.
uint32_t default_sd(const HostSecFileFileKey &key, uint32_t info, std::vector<uint8_t> *out) {
  // The DACL's entries name the owner and the group, so a request for the DACL alone looks up both
  // accounts and the result carries them as well.
  const bool want_owner = info & (HOST_OWNER_SECURITY_INFORMATION | HOST_DACL_SECURITY_INFORMATION);
  const bool want_group = info & (HOST_GROUP_SECURITY_INFORMATION | HOST_DACL_SECURITY_INFORMATION);
  nt_sid_t owner{}, group{};
  if ((want_owner && !host_uid_sid(key.uid, &owner)) ||
      (want_group && !host_gid_sid(key.gid, &group)))
    return host_get_last_error();
  // Room for the 8-byte ACL header and three ACEs, each 8 bytes plus the largest SID, so the three
  // adds below cannot run out of space. The alignment is for the cast to nt_acl_t.
  alignas(4) uint8_t acl_buf[8 + 3 * (8 + NT_SECURITY_MAX_SID_SIZE)];
  auto *acl = reinterpret_cast<nt_acl_t *>(acl_buf);
  nt_security_descriptor_t sd;
  host_initialize_security_descriptor(&sd, NT_SECURITY_DESCRIPTOR_REVISION);
  if (want_owner) host_set_sd_owner(&sd, &owner, false);
  if (want_group) host_set_sd_group(&sd, &group, false);
  if (info & HOST_DACL_SECURITY_INFORMATION) {
    host_initialize_acl(acl, sizeof acl_buf, NT_ACL_REVISION);
    // For mode 0640 the owner's mask becomes 0x0012019F with kDelete and kWriteDac added,
    // 0x0017019F. Even mode 0 leaves the owner those last two rights.
    host_add_access_allowed_ace(acl, NT_ACL_REVISION, 0,
                                mode_mask(key.mode >> 6) | kDelete | kWriteDac, &owner);
    host_add_access_allowed_ace(acl, NT_ACL_REVISION, 0, mode_mask(key.mode >> 3), &group);
    host_add_access_allowed_ace(acl, NT_ACL_REVISION, 0, mode_mask(key.mode),
                                &host_sid_everyone);
    host_set_sd_dacl(&sd, true, acl, false);
  }
  uint32_t length = 0;
  // The call without a buffer is expected to fail and only reports the size. If the descriptor
  // itself is refused, `length` stays 0 and the second call returns the error.
  host_make_self_relative_sd(&sd, nullptr, &length);
  out->resize(length);
  if (!host_make_self_relative_sd(&sd, out->data(), &length)) return host_get_last_error();
  return 0;
}

// The stored descriptor, else the default one with at least the parts of `info`.
uint32_t effective_sd(const HostSecFileFileKey &key, uint32_t info, std::vector<uint8_t> *out) {
  // A stored descriptor comes back whole whatever `info` asks, so callers must pick out their
  // parts. A damaged one is an error and does not fall back to the mode, which could grant more
  // than the stored DACL did. After success the bytes are known to parse, and callers rely on
  // that.
  if (!stored(key, out)) return default_sd(key, info, out);
  if (!host_relative_sd_is_valid(out->data(), uint32_t(out->size())))
    return NT_ERROR_INVALID_SECURITY_DESCR;
  return 0;
}

// The caller's identity: the thread's token, else the process's.
struct Caller {
  // Raw token information, cast without checks by the methods below, so they may be used only
  // after caller() has returned 0.
  std::vector<uint8_t> user, groups, privileges;
  const nt_sid_t *user_sid() const {
    return reinterpret_cast<const nt_token_user_t *>(user.data())->user.sid;
  }
  // The user's own SID matches whatever attributes are asked. A group needs all of
  // `need_attributes`; passing 0 accepts it in any state, disabled ones included.
  bool holds(const nt_sid_t *sid, uint32_t need_attributes = NT_SE_GROUP_ENABLED) const {
    if (host_sid_equal(sid, user_sid())) return true;
    auto *g = reinterpret_cast<const nt_token_groups_t *>(groups.data());
    for (uint32_t i = 0; i < g->group_count; i++)
      if ((g->groups[i].attributes & need_attributes) == need_attributes &&
          host_sid_equal(sid, g->groups[i].sid))
        return true;
    return false;
  }
  // Holding the privilege is not enough, it must also be enabled in the token.
  bool privileged(uint32_t value) const {
    auto *p = reinterpret_cast<const nt_token_privileges_t *>(privileges.data());
    for (uint32_t i = 0; i < p->privilege_count; i++)
      if (p->privileges[i].luid.low == value && p->privileges[i].luid.high == 0 &&
          (p->privileges[i].attributes & NT_SE_PRIVILEGE_ENABLED))
        return true;
    return false;
  }
};

uint32_t caller(Caller *out) {
  host_token_t token = nullptr;
  // The thread's token goes first so that an impersonating thread is judged by the identity it has
  // taken on; the process's token is opened only when that fails.
  if (!host_open_thread_token(NT_TOKEN_QUERY, true, &token) &&
      !host_open_process_token(0, NT_TOKEN_QUERY, &token))
    return host_get_last_error();
  uint32_t e = 0;
  std::vector<uint8_t> *bufs[] = {&out->user, &out->groups, &out->privileges};
  uint32_t classes[] = {NT_TOKEN_USER_CLASS, NT_TOKEN_GROUPS_CLASS, NT_TOKEN_PRIVILEGES_CLASS};
  // Each class is asked twice, first for its size and then for its data. An error ends the loop
  // but does not return, so the token is closed on both paths.
  for (int i = 0; i < 3 && e == 0; i++) {
    uint32_t need = 0;
    host_get_token_information(token, classes[i], nullptr, 0, &need);
    bufs[i]->resize(need);
    if (!host_get_token_information(token, classes[i], bufs[i]->data(), need, &need))
      e = host_get_last_error();
  }
  host_close_token(token);
  return e;
}

// The rights the DACL grants the caller: ACEs in order, a denied right never granted later.
uint32_t granted(const Caller &who, bool present, const nt_acl_t *dacl) {
  // An absent or null DACL grants everything, whereas a DACL with no ACEs falls through the loop
  // and grants nothing.
  if (!present || dacl == nullptr) return 0xFFFFFFFFu;
  uint32_t allowed = 0, denied = 0;
  const nt_ace_header_t *ace = nullptr;
  // host_get_ace fails at the first index past the end, and that ends the loop.
  for (uint32_t i = 0; host_get_ace(dacl, i, &ace); i++) {
    // An inherit-only ACE is meant for children and says nothing about this object.
    if (ace->ace_flags & NT_INHERIT_ONLY_ACE) continue;
    // Must come before the cast: only these two types are known to have the mask and SID where
    // nt_access_ace_t expects them.
    if (ace->ace_type != NT_ACCESS_ALLOWED_ACE_TYPE && ace->ace_type != NT_ACCESS_DENIED_ACE_TYPE)
      continue;
    auto *a = reinterpret_cast<const nt_access_ace_t *>(ace);
    auto *sid = reinterpret_cast<const nt_sid_t *>(&a->sid_start);
    bool deny = ace->ace_type == NT_ACCESS_DENIED_ACE_TYPE;
    // A deny applies through a group in any state, an allow only through an enabled one, so
    // disabling a group cannot be used to shed its denials.
    if (!who.holds(sid, deny ? 0u : NT_SE_GROUP_ENABLED)) continue;
    // The first ACE to mention a right decides it. Allow 0x1, deny 0x3, allow 0x2 leaves allowed
    // 0x1: the deny comes too late for 0x1 but blocks 0x2.
    if (deny) denied |= a->mask & ~allowed;
    else allowed |= a->mask & ~denied;
  }
  return allowed;
}

bool host_sec_file_fail(uint32_t code) {
  host_set_last_error(code);
  return false;
}

}  // namespace

bool host_get_file_security(const char16_t *path, uint32_t info, void *sd, uint32_t length,
                            uint32_t *needed) {
  return host_no_throw(false, [&] {
    std::string host_path;
    if (uint32_t e = host_to_linux_path(path, &host_path)) return host_sec_file_fail(e);
    HostSecFileFileKey key;
    if (uint32_t e = file_key(host_path, &key)) return host_sec_file_fail(e);
    // Asking for the SACL takes the enabled privilege, but the descriptor built below carries no
    // SACL part.
    if (info & HOST_SACL_SECURITY_INFORMATION) {
      Caller who;
      if (uint32_t e = caller(&who)) return host_sec_file_fail(e);
      if (!who.privileged(kSecurity)) return host_sec_file_fail(NT_ERROR_PRIVILEGE_NOT_HELD);
    }
    std::vector<uint8_t> whole;
    if (uint32_t e = effective_sd(key, info, &whole)) return host_sec_file_fail(e);
    const nt_sid_t *owner, *group;
    const nt_acl_t *dacl;
    bool present;
    uint16_t control;
    // The result needs no check because effective_sd has delivered bytes that parse. The pointers
    // it sets lead into `whole`, which has to live until the copy at the end is made.
    host_relative_sd_parts(whole.data(), uint32_t(whole.size()), &owner, &group, &present, &dacl,
                           &control);
    nt_security_descriptor_t part;
    host_initialize_security_descriptor(&part, NT_SECURITY_DESCRIPTOR_REVISION);
    if (info & HOST_OWNER_SECURITY_INFORMATION)
      host_set_sd_owner(&part, const_cast<nt_sid_t *>(owner),
                        (control & NT_SE_OWNER_DEFAULTED) != 0);
    if (info & HOST_GROUP_SECURITY_INFORMATION)
      host_set_sd_group(&part, const_cast<nt_sid_t *>(group),
                        (control & NT_SE_GROUP_DEFAULTED) != 0);
    if (info & HOST_DACL_SECURITY_INFORMATION) {
      host_set_sd_dacl(&part, present, const_cast<nt_acl_t *>(dacl),
                       (control & NT_SE_DACL_DEFAULTED) != 0);
      // host_set_sd_dacl handles only the present and defaulted bits; the protected and
      // auto-inherited bits have to be copied by hand or the reader would not see them.
      part.control = uint16_t(part.control | (control & (NT_SE_DACL_PROTECTED |
                                                         NT_SE_DACL_AUTO_INHERITED)));
    }
    *needed = length;
    // `needed` goes in as the buffer's size and comes back as the size of the result. With a null
    // or short buffer the call fails and the caller can retry with that size.
    return host_make_self_relative_sd(&part, sd, needed);
  });
}

bool host_set_file_security(const char16_t *path, uint32_t info, const void *sd,
                            uint32_t sd_length) {
  return host_no_throw(false, [&] {
    const nt_sid_t *new_owner, *new_group;
    const nt_acl_t *new_dacl;
    bool new_present;
    uint16_t new_control;
    // Returns plain false because the callee has already set the last error.
    if (!host_relative_sd_parts(sd, sd_length, &new_owner, &new_group, &new_present, &new_dacl,
                                &new_control))
      return false;
    // Refused before the file is looked at, so a request that mixes the SACL with other parts
    // changes nothing.
    if (info & HOST_SACL_SECURITY_INFORMATION)
      return host_sec_file_fail(NT_ERROR_PRIVILEGE_NOT_HELD);
    // Owner and group can be replaced but not removed, so a merge never takes them away.
    if (((info & HOST_OWNER_SECURITY_INFORMATION) && !new_owner) ||
        ((info & HOST_GROUP_SECURITY_INFORMATION) && !new_group))
      return host_sec_file_fail(NT_ERROR_INVALID_SECURITY_DESCR);
    std::string host_path;
    if (uint32_t e = host_to_linux_path(path, &host_path)) return host_sec_file_fail(e);
    HostSecFileFileKey key;
    if (uint32_t e = file_key(host_path, &key)) return host_sec_file_fail(e);
    std::vector<uint8_t> whole;
    // All parts are needed whatever `info` says: the current DACL decides the caller's rights, and
    // the parts not replaced are merged into the result.
    if (uint32_t e = effective_sd(key, kAllParts, &whole)) return host_sec_file_fail(e);
    const nt_sid_t *owner, *group;
    const nt_acl_t *dacl;
    bool present;
    uint16_t control;
    host_relative_sd_parts(whole.data(), uint32_t(whole.size()), &owner, &group, &present, &dacl,
                           &control);

    Caller who;
    if (uint32_t e = caller(&who)) return host_sec_file_fail(e);
    // Rights come from the descriptor as it was before the change, so a new DACL in this request
    // cannot justify the new owner in the same request.
    uint32_t rights = granted(who, present, dacl);
    if (info & HOST_DACL_SECURITY_INFORMATION) {
      // The owner may change the DACL even when it grants the owner nothing, so nobody can lock
      // themselves out of their own file for good.
      if (!who.holds(owner) && !(rights & kWriteDac))
        return host_sec_file_fail(NT_ERROR_ACCESS_DENIED);
    }
    if (info & HOST_OWNER_SECURITY_INFORMATION) {
      // Oneself, or a group of the token that may own objects.
      bool own_kind = host_sid_equal(new_owner, who.user_sid()) ||
                      who.holds(new_owner, NT_SE_GROUP_OWNER | NT_SE_GROUP_ENABLED);
      // With the restore privilege any SID may become owner. Without it the caller can only take
      // the file for itself or an eligible group, and needs kWriteOwner in the current DACL or the
      // take-ownership privilege: the right to write the owner does not let it give the file to
      // another user.
      bool may = who.privileged(kRestore) ||
                 (own_kind && ((rights & kWriteOwner) || who.privileged(kTakeOwnership)));
      if (!may) return host_sec_file_fail(NT_ERROR_ACCESS_DENIED);
    }

    nt_security_descriptor_t merged;
    host_initialize_security_descriptor(&merged, NT_SECURITY_DESCRIPTOR_REVISION);
    bool set_owner = info & HOST_OWNER_SECURITY_INFORMATION;
    bool set_group = info & HOST_GROUP_SECURITY_INFORMATION;
    bool set_dacl = info & HOST_DACL_SECURITY_INFORMATION;
    // Each part's defaulted bit comes from the same descriptor as the part, here and for the group
    // and DACL below. The merged descriptor only points into `sd` and `whole` until it is
    // flattened.
    host_set_sd_owner(&merged, const_cast<nt_sid_t *>(set_owner ? new_owner : owner),
                      ((set_owner ? new_control : control) & NT_SE_OWNER_DEFAULTED) != 0);
    host_set_sd_group(&merged, const_cast<nt_sid_t *>(set_group ? new_group : group),
                      ((set_group ? new_control : control) & NT_SE_GROUP_DEFAULTED) != 0);
    uint16_t dacl_control = set_dacl ? new_control : control;
    host_set_sd_dacl(&merged, set_dacl ? new_present : present,
                     const_cast<nt_acl_t *>(set_dacl ? new_dacl : dacl),
                     (dacl_control & NT_SE_DACL_DEFAULTED) != 0);
    merged.control = uint16_t(merged.control |
                              (dacl_control & (NT_SE_DACL_PROTECTED | NT_SE_DACL_AUTO_INHERITED)));
    uint32_t length = 0;
    host_make_self_relative_sd(&merged, nullptr, &length);
    std::vector<uint8_t> bytes(length);
    if (!host_make_self_relative_sd(&merged, bytes.data(), &length)) return false;
    // Only the store is written; the file's Linux owner and mode stay as they are.
    if (uint32_t e = store(key, bytes)) return host_sec_file_fail(e);
    return true;
  });
}

bool host_stored_sd_grants(const std::string &host_path, uint32_t access) {
  return host_no_throw(false, [&] {
    HostSecFileFileKey key;
    // The question is about a stored descriptor only, so a file that cannot be examined or has no
    // entry is not refused here.
    if (file_key(host_path, &key) != 0) return true;
    std::vector<uint8_t> sd;
    if (!stored(key, &sd)) return true;
    if (!host_relative_sd_is_valid(sd.data(), uint32_t(sd.size())))
      return host_sec_file_fail(NT_ERROR_INVALID_SECURITY_DESCR);
    const nt_sid_t *owner, *group;
    const nt_acl_t *dacl;
    bool present;
    uint16_t control;
    host_relative_sd_parts(sd.data(), uint32_t(sd.size()), &owner, &group, &present, &dacl,
                           &control);
    Caller who;
    if (uint32_t e = caller(&who)) return host_sec_file_fail(e);
    // Every requested bit must be granted: asking 0x3 when only 0x1 is allowed fails, and asking 0
    // passes.
    if ((granted(who, present, dacl) & access) != access)
      return host_sec_file_fail(NT_ERROR_ACCESS_DENIED);
    return true;
  });
}
