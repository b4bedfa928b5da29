// libFuzzer target of the lookup of a derived object by a pathname with an id string
// (do_lookup_idstr).  The input is the pathname (cut at its first NUL byte), copied into a
// heap block of its own length so that a read past its terminator is caught.  It is looked up
// without a handle (only the length of the name part is found) and against an in-process
// database stand-in seeded with derived objects named "obj\a.o", "b.o" and a 1000-character
// name: a found derived object must be one of them, whose name equals the name part up to the
// choice of separator; the length is -1 exactly when the lookup failed to decode.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "vob/version/do.h"
#include "vobdb_setup.h"

namespace {

struct Seeded {
  std::vector<std::pair<tbs_dbid_t, std::string>> dos;
};

const Seeded &seeded() {
  static const Seeded *s = [] {
    qlbench::VobdbSetup &v = qlbench::vobdb_setup();
    auto *p = new Seeded;
    auto g = v.db.lock();
    vobdb::Object dir;
    dir.mtype = 2;
    db_dbid_t dir_id = 0;
    v.vob->create(dir, &dir_id, true);
    const std::string names[] = {"obj\\a.o", "b.o", std::string(1000, 'n')};
    uint8_t n = 1;
    for (const std::string &name : names) {
      vobdb::Object o;
      o.mtype = 9;
      memset(&o.oid, 0xd0 + n++, sizeof o.oid);
      db_dbid_t id = 0;
      v.vob->create(o, &id, true);
      vobdb::Vob::DoRecord rec;
      rec.names = {{dir_id, name}};
      v.vob->do_records[id] = rec;
      p->dos.emplace_back(tbs_dbid_t(id), name);
    }
    return p;
  }();
  return *s;
}

bool same_name(const std::string &a, const char *b, size_t n) {
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const bool sa = a[i] == '/' || a[i] == '\\', sb = b[i] == '/' || b[i] == '\\';
    if (sa != sb || (!sa && a[i] != b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t len = strnlen(reinterpret_cast<const char *>(data), size);
  char *pname = static_cast<char *>(malloc(len + 1));
  memcpy(pname, data, len);
  pname[len] = '\0';
  int32_t bare = 0;
  const tbs_status_t bare_st = do_lookup_idstr(nullptr, 0, pname, nullptr, &bare);
  if ((bare == -1) != (bare_st != 0)) abort();
  if (bare < -1 || bare > int32_t(len)) abort();
  const Seeded &s = seeded();
  int32_t index = 0;
  tbs_dbid_t dobj = 0;
  const tbs_status_t st = do_lookup_idstr(qlbench::vobdb_setup().vobh, 0, pname, &dobj, &index);
  if (index != bare) abort();
  if (st == 0) {
    bool known = false;
    for (const auto &[id, name] : s.dos)
      known = known || (id == dobj && same_name(name, pname, size_t(index)));
    if (!known) abort();
  } else if (dobj != 0) {
    abort();
  }
  free(pname);
  return 0;
}
