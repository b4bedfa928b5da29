// The stand-in's directory entries and symbolic links' texts over the name-space rows
// (model_nsdir.h): a name looked up in a directory version (20, 2 when it holds none), a
// batch of its entries behind a position key (23: the names into the caller's buffer, as many
// as the maximum and the buffer's size allow, with the flag set when no entry follows), a
// name cataloged (54, 16 when the version holds it already) and removed (55, 2 when absent),
// the directory versions naming an object (56, from their entries and those seeded), a
// version's entries copied into another (57), the version of the same directory element in
// which a name catalogs another element (449: 0 when none; names compared without case unless
// the VOB's evil-twin setting says case-sensitive), and a link's text read (24, 2 for none)
// and stored (25).  A dbid that is no directory version (or no link) answers 8; the writes
// need the caller's write transaction and journal what they change.
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testbed/vobdb/vobdb.h"

namespace testbed {

namespace {

using vobdb::kMtypeDirVersion;
using vobdb::kMtypeSlink;

bool is_kind(const vobdb::Vob &vob, db_dbid_t dbid, vob_mtype_t mtype) {
  const vobdb::Object *o = vob.find(dbid);
  return o != nullptr && o->mtype == mtype;
}

// 0 when `dir` is a directory version of `vob` (and, for a write, the caller may write).
int dir_status(vobdb::Vob *vob, db_dbid_t dir, bool write) {
  if (vob == nullptr) return 2;
  if (write)
    if (const int st = vob->write_check()) return st;
  return is_kind(*vob, dir, kMtypeDirVersion) ? 0 : vobdb::kDbidNotFound;
}

bool names_equal(const std::string &a, const std::string &b, bool case_sensitive) {
  return case_sensitive ? a == b : strcasecmp(a.c_str(), b.c_str()) == 0;
}


}  // namespace

void Vobdb::add_nsdir() {
  handle<20>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if ((back.status = dir_status(vob, over.dir_ver, false)) != 0) return;
    const db_dbid_t object = vob->nsdir.lookup(over.dir_ver, text(over.name));
    if (object == 0) {
      back.status = 2;
      return;
    }
    back.object = arena.make(object);
  });
  handle<23>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if ((back.status = dir_status(vob, over.dir_ver, false)) != 0) return;
    std::vector<tbs_dirent_t> entries;
    size_t used = 0;
    bool more = false;
    auto d = vob->nsdir.dirs.find(over.dir_ver);
    if (d != vob->nsdir.dirs.end()) {
      for (auto it = d->second.entries.upper_bound(over.start); it != d->second.entries.end();
           ++it) {
        const vobdb::DirEntry &e = it->second;
        if (over.object != 0 && e.object != over.object) continue;
        if (entries.size() >= size_t(std::max(over.maximum, 0)) ||
            used + e.name.size() + 1 > over.names_size) {
          more = true;
          break;
        }
        used += e.name.size() + 1;
        entries.push_back({it->first, e.object, const_cast<char *>(e.name.c_str())});
      }
    }
    put_dirents(back, arena, over.names_size, over.maximum, std::move(entries), more);
  });
  handle<54>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if ((back.status = dir_status(vob, over.dir_ver, true)) != 0) return;
    if (vob->find(over.object) == nullptr) {
      back.status = vobdb::kDbidNotFound;
      return;
    }
    const std::string name = text(over.name);
    const db_dbid_t at = over.dir_ver;
    const bool existed = vob->nsdir.dirs.count(at) != 0;
    vobdb::DirVersion &dir = vob->nsdir.dirs[at];
    if (dir.key_of(name) != 0) {
      back.status = vobdb::kExists;
      return;
    }
    const uint32_t key = dir.next_key++;
    dir.entries[key] = {name, over.object};
    vob->undo_with([vob, at, key, existed] {
      if (!existed) {
        vob->nsdir.dirs.erase(at);
        return;
      }
      vobdb::DirVersion &d = vob->nsdir.dirs[at];
      d.entries.erase(key);
      d.next_key = key;
    });
  });
  handle<55>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if ((back.status = dir_status(vob, over.dir_ver, true)) != 0) return;
    auto d = vob->nsdir.dirs.find(over.dir_ver);
    const uint32_t key = d != vob->nsdir.dirs.end() ? d->second.key_of(text(over.name)) : 0;
    if (key == 0) {
      back.status = 2;
      return;
    }
    const db_dbid_t at = over.dir_ver;
    const vobdb::DirEntry gone = d->second.entries.at(key);
    d->second.entries.erase(key);
    vob->undo_with([vob, at, key, gone] { vob->nsdir.dirs[at].entries[key] = gone; });
  });
  // 56: the directory versions whose entries name an object, then those seeded for it.
  handle<56>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    const bool starts = over.cursor == nullptr || *over.cursor == 0;
    if (starts && vob->find(over.object) == nullptr) {
      back.status = vobdb::kDbidNotFound;
      return;
    }
    const db_dbid_t object = over.object;
    db_rcursor_h_t cursor = over.cursor != nullptr ? *over.cursor : 0;
    const std::vector<db_dbid_t> out = model_.next_batch(
        vob, &cursor, over.maximum,
        [vob, object] {
          std::vector<db_dbid_t> keys = vob->nsdir.parents_of(object);
          auto seeded = vob->parent_dirs.find(object);
          if (seeded != vob->parent_dirs.end())
            for (db_dbid_t dir : seeded->second)
              if (std::find(keys.begin(), keys.end(), dir) == keys.end()) keys.push_back(dir);
          return keys;
        },
        [vob](db_dbid_t id) { return vob->find(id) != nullptr; });
    using Dirs = decltype(back.dir_vers);
    put(back, back.dir_vers, arena, cursor, over.maximum, out, &Dirs::dir_vers_len,
        &Dirs::dir_vers_val);
  });
  handle<57>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if ((back.status = dir_status(vob, over.source, true)) != 0) return;
    if ((back.status = dir_status(vob, over.target, true)) != 0) return;
    auto s = vob->nsdir.dirs.find(over.source);
    const vobdb::DirVersion copy = s != vob->nsdir.dirs.end() ? s->second : vobdb::DirVersion{};
    vob->journal_row(vob->nsdir.dirs, db_dbid_t(over.target));
    vob->nsdir.dirs[over.target] = copy;
  });
  handle<449>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if ((back.status = dir_status(vob, over.dir_version, false)) != 0) return;
    const db_dbid_t element = vob->find(over.dir_version)->element;
    const bool case_sensitive = vob->evil_twin && vob->evil_twin->case_sensitive != 0;
    const std::string name = text(over.name);
    db_dbid_t twin = 0, other = 0;
    for (const auto &[dir, v] : vob->nsdir.dirs) {
      if (dir == over.dir_version || !is_kind(*vob, dir, kMtypeDirVersion) ||
          vob->find(dir)->element != element)
        continue;
      for (const auto &[key, e] : v.entries) {
        const vobdb::Object *o = vob->find(e.object);
        const bool an_element = o != nullptr && (o->mtype == vobdb::kMtypeElement || o->mtype == vobdb::kMtypeDirElement);
        if (an_element && e.object != over.object && names_equal(e.name, name, case_sensitive)) {
          twin = dir;
          other = e.object;
          break;
        }
      }
      if (twin != 0) break;
    }
    back.twin = arena.make(twin);
    back.version = arena.make(other);
  });
  handle<24>([this](const auto &over, auto &back, Arena &arena) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    auto it = vob->nsdir.slink_texts.find(over.link);
    if (!is_kind(*vob, over.link, kMtypeSlink) || it == vob->nsdir.slink_texts.end()) {
      back.status = 2;
      return;
    }
    back.size = over.size;
    back.text = arena.text(it->second);
  });
  handle<25>([this](const auto &over, auto &back, Arena &) {
    vobdb::Vob *vob = vob_of(over.handle);
    if (vob == nullptr) {
      back.status = 2;
      return;
    }
    if ((back.status = vob->write_check()) != 0) return;
    if (!is_kind(*vob, over.link, kMtypeSlink)) {
      back.status = vobdb::kDbidNotFound;
      return;
    }
    vob->journal_row(vob->nsdir.slink_texts, db_dbid_t(over.link));
    vob->nsdir.slink_texts[over.link] = text(over.text);
  });
}

}  // namespace testbed
