// The stand-in's directory name space: each directory version's entries (name, object) under
// their position keys, and each symbolic link's text.  Keys start at 1 and grow with every
// catalog of the version (a removed key is not given again); a listing walks them in key
// order from behind the key it is given, so 0 starts at the first entry.  A copy gives the
// target the source's entries and keys.
//
// Defaults: guarded by the stand-in's lock like the rest of the model; the writes journal
// through the VOB they belong to (Vob::undo_with), so an abort gives the rows back, except when
// a fixture seeds them.
#ifndef QL_TESTBED_VOBDB_MODEL_NSDIR_H
#define QL_TESTBED_VOBDB_MODEL_NSDIR_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db_server/db_proto.h"

namespace vobdb {

// Meta-types and well-known objects of the name space.
inline constexpr vob_mtype_t kMtypeDirElement = 2;
inline constexpr vob_mtype_t kMtypeDirVersion = 3;
inline constexpr vob_mtype_t kMtypeSlink = 7;
inline constexpr uint32_t kWkRootDir = 2;
inline constexpr uint32_t kWkLostFound = 17;

struct DirEntry {
  std::string name;
  db_dbid_t object = 0;
};

struct DirVersion {
  std::map<uint32_t, DirEntry> entries;  // by position key
  uint32_t next_key = 1;

  // The key of `name`, 0 when the version holds no such name.
  uint32_t key_of(const std::string &name) const {
    for (const auto &[key, e] : entries)
      if (e.name == name) return key;
    return 0;
  }
};

struct NsdirRows {
  std::map<db_dbid_t, DirVersion> dirs;          // by directory version
  std::map<db_dbid_t, std::string> slink_texts;  // by symbolic link

  // The object `name` catalogs in `dir`, 0 when none.
  db_dbid_t lookup(db_dbid_t dir, const std::string &name) const {
    auto d = dirs.find(dir);
    if (d == dirs.end()) return 0;
    const uint32_t key = d->second.key_of(name);
    return key != 0 ? d->second.entries.at(key).object : 0;
  }
  // The directory versions with an entry naming `object`, in dbid order.
  std::vector<db_dbid_t> parents_of(db_dbid_t object) const {
    std::vector<db_dbid_t> out;
    for (const auto &[dir, v] : dirs)
      for (const auto &[key, e] : v.entries)
        if (e.object == object) {
          out.push_back(dir);
          break;
        }
    return out;
  }
  // How many entries name `object` over all directory versions.
  size_t names_of(db_dbid_t object) const {
    size_t n = 0;
    for (const auto &[dir, v] : dirs)
      for (const auto &[key, e] : v.entries) n += e.object == object ? 1 : 0;
    return n;
  }
};

}  // namespace vobdb

#endif
