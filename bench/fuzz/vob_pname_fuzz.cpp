// libFuzzer target of the branch pathname and version identifier walks, against an
// in-process VOB database stand-in over RPC.  The first byte picks the work.  0: the rest is
// a branch pathname stepped through with branch_pname_next_brname from the position of the
// second byte into a name buffer of 1 to 256 bytes by the third byte (each buffer a heap
// block of exactly its size, so that a write past it is the sanitizer's); each step moves
// on, and the walk ends.  1: the rest is a branch pathname resolved on one seeded element; 2:
// a version identifier resolved there.  A resolution answers one of its statuses, names only
// the element's own branches and versions, and leaves no transaction or cursor open.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <set>
#include <string>

#include "../vobdb_setup.h"
#include "ks/imsg.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map_db.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

// The element: versions 0 to 2 on main, branches \main\dev, \main\fix, \main\fix\dev and
// \main\a\b\dev, a version on each, and a label REL on version 1.
struct Tree {
  tbs_dbid_t element = 0;
  std::set<tbs_dbid_t> branches, versions;
};

const Tree &tree() {
  static const Tree t = [] {
    qlbench::VobdbSetup &s = qlbench::vobdb_setup(8);
    Tree out;
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const auto e = f.element("foo.c", 3);
    out.element = e.element;
    out.branches.insert(e.main);
    out.versions.insert(e.versions.begin(), e.versions.end());
    auto grow = [&](tbs_dbid_t at, const char *type) {
      const tbs_dbid_t b = f.branch(at, type);
      out.branches.insert(b);
      const tbs_dbid_t v = f.version(b);
      out.versions.insert(v);
      return v;
    };
    grow(e.versions[1], "dev");
    grow(grow(e.versions[2], "fix"), "dev");
    grow(grow(grow(e.versions[0], "a"), "b"), "dev");
    s.vob->types.labels[f.type(20, "REL")] = {e.versions[1]};
    return out;
  }();
  return t;
}

void walk(const std::string &pname, size_t start, size_t size) {
  std::unique_ptr<char[]> text(new char[pname.size() + 1]);
  memcpy(text.get(), pname.c_str(), pname.size() + 1);
  std::unique_ptr<char[]> name(new char[size]);
  size_t position = start;
  for (size_t steps = 0;; ++steps) {
    check(steps <= pname.size() + 1);
    const size_t before = position;
    if (branch_pname_next_brname(text.get(), &position, size, name.get()) != 0) return;
    check(strlen(name.get()) < size);
    if (name[0] == '\0') return;
    check(position > before && position <= pname.size());
  }
}

void resolve(const std::string &text, bool idstr) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(8);
  const Tree &t = tree();
  tbs_dbid_t got = 0;
  const tbs_status_t st = idstr ? elem_idstr_to_version(s.vobh, t.element, text.c_str(), &got)
                                : elem_get_branch(s.vobh, t.element, text.c_str(), &got);
  check(st == 0 || st == TBS_ST_ERROR || st == TBS_ST_NOT_FOUND || st == TBS_ST_ENAMETOOLONG);
  if (st == 0) check((idstr ? t.versions : t.branches).count(got) != 0);
  check(map_db_trans_in_progress(s.vobh) == 0);
  check(s.vobh->open_cursors == 0);
  if (s.db.server().requests().size() > 4096) s.db.server().clear_requests();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const std::string rest(reinterpret_cast<const char *>(data + 3),
                         strnlen(reinterpret_cast<const char *>(data + 3), size - 3));
  switch (data[0] % 3) {
    case 0:
      walk(rest, rest.empty() ? 0 : data[1] % (rest.size() + 1), size_t(data[2]) + 1);
      break;
    case 1:
      resolve(rest, false);
      break;
    default:
      resolve(rest, true);
      break;
  }
  return 0;
}
