// libFuzzer target of the copy a policy read makes of the database's entries: the input gives
// the entries (a kind byte, then no ACL, an empty ACL or up to seven entries of User, Group,
// Everyone, Owner-User and Owner-Group identities with fuzzed SIDs and rights).  The copy must
// keep exactly the entries of kinds 1, 5, 43 and 44, at most four, in order, each ACL copied
// (none stays none), compare equal to itself when its kinds differ, and release everything.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <vector>

#include "db_server/db_proto.h"
#include "ks/credutl.h"
#include "policy_priv.h"
#include "tbs/tbs_acl.h"
#include "vob/access/policy.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | byte();
    return w;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// The kinds an entry may carry: the kept ones, their neighbours, and any byte.
vob_mtype_t kind_of(uint8_t b) {
  static const vob_mtype_t kKinds[] = {1, 2, 3, 5, 6, 7, 8, 43, 44, 0, 42, 45};
  return b < 0xF0 ? kKinds[b % (sizeof kKinds / sizeof kKinds[0])] : vob_mtype_t(b);
}

tbs_sid_acl_h_t make_acl(Input &in) {
  tbs_sid_acl_h_t acl = nullptr;
  check(tbs_sid_acl_create(&acl) == 0);
  const int entries = in.byte() % 8;
  for (int i = 0; i < entries; ++i) {
    static const tbs_acl_id_kind_t kIds[] = {TBS_ACL_ID_KIND_USER, TBS_ACL_ID_KIND_GROUP,
                                             TBS_ACL_ID_KIND_EVERYONE,
                                             TBS_ACL_ID_KIND_OWNER_USER,
                                             TBS_ACL_ID_KIND_OWNER_GROUP};
    const tbs_acl_id_kind_t kind = kIds[in.byte() % 5];
    char empty[1] = "";
    tbs_sid_acl_id_t id{kind, empty, empty, CREDUTL_SID_NOBODY};
    if (kind == TBS_ACL_ID_KIND_USER || kind == TBS_ACL_ID_KIND_GROUP) {
      char text[32];
      snprintf(text, sizeof text, "UNIX:%s-%u", kind == TBS_ACL_ID_KIND_USER ? "UID" : "GID",
               unsigned(in.byte()));
      check(credutl_str_to_sid(text, &id.sid) == 0);
    }
    // Rights the entry keeps (an entry without any is refused with a message).
    const tbs_acl_permission_set_t perms = (in.word() & TBS_ACL_PERM_STORED) | 0x4000;
    check(tbs_sid_acl_set_entry(acl, &id, perms) == 0);
  }
  return acl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  std::vector<db_policy_entry_t> entries;
  const int count = in.byte() % 12;
  for (int i = 0; i < count && in.more(); ++i) {
    db_policy_entry_t e{kind_of(in.byte()), nullptr};
    if (in.byte() % 3 != 0) e.acl = make_acl(in);
    entries.push_back(e);
  }
  db_policy_data_t db{};
  db.entry_count = uint32_t(entries.size());
  db.entries.entries_len = uint32_t(entries.size());
  db.entries.entries_val = entries.empty() ? nullptr : entries.data();

  vob_policy_info_t info;
  info.count = -1;
  check(vob::policy_copy_entries(db, &info) == 0);
  int32_t kept = 0;
  bool distinct = true;
  for (const db_policy_entry_t &e : entries) {
    if (!vob::policy_kept_kind(e.mtype) || kept == VOB_POLICY_MAX_ACLS) continue;
    const vob_policy_acl_t &got = info.entries[kept];
    check(got.mtype == e.mtype);
    check((got.acl == nullptr) == (e.acl == nullptr));
    if (e.acl != nullptr) {
      check(got.acl != e.acl);
      check(tbs_sid_acl_cmp_acl(&got.acl, &e.acl) == 1);
      check(tbs_sid_acl_cmp_acl(&e.acl, &got.acl) == 1);
    }
    for (int32_t j = 0; j < kept; ++j) distinct = distinct && info.entries[j].mtype != e.mtype;
    ++kept;
  }
  check(info.count == kept);
  if (distinct) check(policy_cmp_info(&info, &info) == 1);
  check(policy_free_info(&info) == 0);
  check(info.count == 0);
  for (db_policy_entry_t &e : entries)
    if (e.acl != nullptr) tbs_sid_acl_free(&e.acl);
  return 0;
}
