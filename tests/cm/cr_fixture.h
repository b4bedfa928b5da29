// Test support of the configuration-record tests: a record built in a few lines, its parts
// owned by the builder (never freed through the record).
#ifndef QL_TESTS_CM_CR_FIXTURE_H
#define QL_TESTS_CM_CR_FIXTURE_H

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tbs/tbs_cr.h"
#include "tbs/tbs_uuid.h"

namespace crtest {

// Builds configuration records in memory from a few chained calls. The builder copies names, texts
// and descriptors into its own containers, and get() turns those into the counted pointer arrays
// of the C record. The pointers are valid only while the builder lives, and a part added later
// reaches the record's arrays at the next get(). Small numbers give repeatable OIDs that
// expectations can name again.
inline tbs_oid_t oid(int n) {
  tbs_oid_t o{};
  // Clears padding too, because same() compares every byte. oid(1) then gets time_low 0x5001 and a
  // last node byte of 1.
  std::memset(&o, 0, sizeof o);
  o.time_low = 0x5000u + uint32_t(n);
  o.time_mid = 0x3333;
  o.node[5] = uint8_t(n);
  return o;
}

inline bool same(const tbs_oid_t &a, const tbs_oid_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Object file types and flags the tests name.
constexpr uint8_t kFile = 1, kDir = 2, kLink = 5;

// Tests fill this by position, so the order of the fields matters; those left out keep the
// defaults given here.
struct Obj {
  std::string name;
  tbs_oid_t ver{}, parent{}, elem{};
  uint16_t vob = 0;
  uint32_t flags = 0;
  uint8_t ftype = kFile, mtype = 8;
};

class Record {
 public:
  Record() { cr_.fmt_version = 5; }
  Record &vob(const std::string &tag, const tbs_oid_t &vob_oid, const tbs_oid_t &root) {
    tbs_cr_vob_desc_t v{};
    v.vob_pname = text(tag);
    v.vob_oid = vob_oid;
    v.root_dir_ver_oid = root;
    vobs_.push_back(v);
    return *this;
  }
  Record &obj(const Obj &o) {
    tbs_cr_mfs_obj_desc_t d{};
    d.ver_oid = o.ver;
    d.parent_dir_ver_oid = o.parent;
    d.elem_oid = o.elem;
    d.vob_index = o.vob;
    d.result_obj_flags = o.flags;
    d.ftype = o.ftype;
    d.mtype = o.mtype;
    d.name = text(o.name);
    objs_.push_back(d);
    return *this;
  }
  Record &script(const std::string &s) { return add(scripts_, s); }
  Record &var(const std::string &s) { return add(vars_, s); }
  Record &slink(const std::string &s, uint32_t index) {
    slinks_.push_back({text(s), index});
    return *this;
  }
  Record &fs_predef(const std::string &pname, const std::string &vpath = "") {
    tbs_cr_fs_predef_t p{};
    p.pname = text(pname);
    // A missing VPATH name is a null pointer in the record, not an empty string.
    p.vpath_pname = vpath.empty() ? nullptr : text(vpath);
    fs_.push_back(p);
    return *this;
  }
  Record &view(const tbs_uuid_t &uuid, const std::string &hint) {
    cr_.view_uuid = uuid;
    cr_.view_hint_pname = text(hint);
    return *this;
  }
  Record &target(const std::string &t) {
    cr_.target = text(t);
    return *this;
  }
  // The record; its arrays point into the builder.
  tbs_cr_t *get() {
    fill(vobs_, vob_ptrs_, &cr_.vobs, &cr_.vob_count);
    fill(objs_, obj_ptrs_, &cr_.objs, &cr_.obj_count);
    fill(slinks_, slink_ptrs_, &cr_.slinks, &cr_.slink_count);
    fill(fs_, fs_ptrs_, &cr_.fs_predefs, &cr_.fs_predef_count);
    cr_.scripts = scripts_.empty() ? nullptr : scripts_.data();
    cr_.script_count = uint32_t(scripts_.size());
    cr_.vars = vars_.empty() ? nullptr : vars_.data();
    cr_.var_count = uint32_t(vars_.size());
    // A record without a target gets "t", so a test that wants none has to clear the field after
    // this call.
    if (cr_.target == nullptr) cr_.target = text("t");
    return &cr_;
  }

 private:
  char *text(const std::string &s) {
    // A deque leaves its elements in place when one is appended, so pointers handed out earlier
    // stay good; a growing vector would move the strings.
    texts_.push_back(s);
    return texts_.back().data();
  }
  Record &add(std::vector<char *> &to, const std::string &s) {
    to.push_back(text(s));
    return *this;
  }
  template <class T>
  static void fill(std::deque<T> &items, std::vector<T *> &ptrs, T ***array, uint32_t *count) {
    // Rebuilt from the items on every call, so a repeated get() neither doubles entries nor loses
    // a change made to an item through the record.
    ptrs.clear();
    for (T &i : items) ptrs.push_back(&i);
    *array = ptrs.empty() ? nullptr : ptrs.data();
    *count = uint32_t(ptrs.size());
  }

  tbs_cr_t cr_{};
  std::deque<std::string> texts_;
  std::deque<tbs_cr_vob_desc_t> vobs_;
  std::deque<tbs_cr_mfs_obj_desc_t> objs_;
  std::deque<tbs_cr_slinktext_rec_t> slinks_;
  std::deque<tbs_cr_fs_predef_t> fs_;
  std::vector<char *> scripts_, vars_;
  std::vector<tbs_cr_vob_desc_t *> vob_ptrs_;
  std::vector<tbs_cr_mfs_obj_desc_t *> obj_ptrs_;
  std::vector<tbs_cr_slinktext_rec_t *> slink_ptrs_;
  std::vector<tbs_cr_fs_predef_t *> fs_ptrs_;
};

}  // namespace crtest

#endif
