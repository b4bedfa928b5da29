// Flat tables: the objects of many configuration records merged into one list per pathname,
// with how many records of each side used each version or object, and the listing of names
// under which several versions were used.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cm/cr_utl.h"
#include "cr_utl_msgs.h"
#include "cr_utl_priv.h"
#include "ks/date.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/wild.h"
#include "tbs/tbs_pname.h"
#include "tbs/tbs_product.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_ver.h"
#include "vob/session/map_cache_obj.h"

namespace {
namespace cr_utl_ft {

// Merges configuration records into groups, one per pathname, whose items count how often each
// version or object was used on each of two sides. Entering a record builds a name table for it,
// sends its VOB objects through the filters into one set of groups and, if the flags allow, its
// other files into a second set. Groups and items live in deques, so the pointers held by indexes,
// lists and callers survive later additions. Enter all records before listing or checking: the
// check reorders a list whose sort order further insertions depend on. Names belong to the shared
// table, which must outlive this one.
constexpr const char kSubsystem[] = "cm/cr_utl";
constexpr size_t kWildSize = 2048;
constexpr size_t kPnSize = 1024;
constexpr size_t kBuckets = 127;
constexpr uint16_t kNoVob = 0xffff;
constexpr uint8_t kFtypeFile = 1, kFtypeDir = 2, kFtypeLink = 5;
// Bits of result_obj_flags as the filters here test them; 0x20 is the same new-object bit that the
// dependency hashes use to leave an object out.
constexpr uint32_t kObjNoncritical = 0x100, kObjNewDo = 0x20, kObjCreated = 0x80,
                   kObjVext = 0x400;
constexpr int kMtypeDirVersion = 3, kMtypeDoVersion = 6, kMtypeVersion = 8, kMtypePrivate = 19;

const imsg_msg_table_t *table() { return _cr_utl_cm_msg_table_adr(); }

void trace_called(const char *routine) {
  if (imsg_trace_wanted(kSubsystem, 3))
    imsg_print_shared(IMSG_KIND_TRACE, kSubsystem, "%s called\n", -1, routine);
}

// The object types treated as derived objects. Type 6, which enter_vob_objects assigns to one that
// has an element, is not among them, so such an object passes the filters as a version.
bool is_do_mtype(int m) { return m == 9 || m == 21 || m == 22 || m == 23 || m == 26; }

// Hashes the two addresses, not the texts, and the map's equality on const char pointers does
// likewise. Lookups work only if equal strings share one address, so both parts of a key must come
// from the shared string table.
struct KeyHash {
  size_t operator()(const std::pair<const char *, const char *> &k) const noexcept {
    return std::hash<const void *>()(k.first) * 31 + std::hash<const void *>()(k.second);
  }
};

// A group and the lists its public form points into.
struct Group {
  // The public part points into the vectors below, so sync must run after each change to a list:
  // an insertion may move the vector's storage. An item used on both sides appears in both lists
  // as the same pointer.
  cr_utl_ft_group_t pub{};
  std::vector<cr_utl_ft_item_t *> items[2];
  void sync(int s) {
    pub.items[s] = items[s].data();
    pub.count[s] = int(items[s].size());
  }
};

struct OtherGroup {
  cr_utl_ft_other_group_t pub{};
  std::vector<cr_utl_ft_other_item_t *> items[2];
  void sync(int s) {
    pub.items[s] = items[s].data();
    pub.count[s] = int(items[s].size());
  }
};

// True if the handle is not null and the VOB resolves the OID. The dbid is written on success
// only, so callers set their own default.
bool vob_knows(vobh_t vob, const tbs_oid_t &oid, tbs_dbid_t *dbid_out = nullptr) {
  tbs_dbid_t dbid = 0;
  if (vob == nullptr || vob_obj_oid_to_dbid(vob, &oid, &dbid) != 0) return false;
  if (dbid_out != nullptr) *dbid_out = dbid;
  return true;
}

bool null_oid(const tbs_oid_t &o) { return memcmp(&o, &TBS_OID_NULL, sizeof o) == 0; }

}  // namespace cr_utl_ft
}  // namespace

struct cr_utl_flattable {
  stg_area_t area = nullptr;
  cr_utl_shared_table_t *shared = nullptr;
  int two_sided = 0;
  // 0x2 and 0x4 narrow the VOB objects by origin, 0x8 keeps names under the current directory,
  // 0x10 keeps private objects unknown to the VOB, and 0x20 drops derived objects. 0x40, 0x80,
  // 0x100 and 0x200 drop links, directories, files and noncritical objects. Any bit of 0x7 also
  // shuts out objects outside VOBs.
  int flags = 0;
  bool has_pattern = false;
  char pattern[cr_utl_ft::kWildSize] = "";
  // A deque does not move its elements when it grows at the end. group_index and the pointers
  // given to callers rely on that; a vector here would leave them dangling.
  std::deque<cr_utl_ft::Group> groups;
  std::unordered_map<std::pair<const char *, const char *>, cr_utl_ft::Group *,
                     cr_utl_ft::KeyHash>
      group_index;
  std::deque<cr_utl_ft_item_t> items;
  std::deque<cr_utl_ft::OtherGroup> others;
  // Stays null until the first such object gets through the filters, which lets
  // cr_utl_get_non_mfs_groups tell that there is nothing to list. Its keys are owned strings
  // compared by content, unlike those of group_index.
  std::unique_ptr<std::unordered_map<std::string, cr_utl_ft::OtherGroup *>> other_index;
  std::deque<cr_utl_ft_other_item_t> other_items;

  // Tests the full pathname against the current directory, if flag 0x8 is set, and then against
  // the pattern. A table without a pattern lets the name through.
  bool keeps_name(const char *pn) const {
    if ((flags & 0x8) != 0) {
      const char *cwd = cr_utl_getcwd(shared);
      if (strncmp(pn, cwd, strlen(cwd)) != 0) return false;
    }
    return !has_pattern || wild_match(pattern, pn, 1) == 1;
  }
};

namespace {
namespace cr_utl_ft {

// Inserts after the items of an equal or smaller oid.
template <class T>
void insert_by_oid(std::vector<T *> &list, T *item) {
  // The binary search needs the list to be in OID order already, which holds as long as this is
  // the only thing that places items in it.
  auto at = std::upper_bound(list.begin(), list.end(), item, [](const T *a, const T *b) {
    return tbs_oid_cmp(&a->ver_oid, &b->ver_oid) < 0;
  });
  list.insert(at, item);
}

// Counts a use of an existing item on side s; false when the group has none with that oid.
template <class G, class I, class Same, class Insert>
bool count_existing(cr_utl_flattable_t *ft, G &g, int s, const char *target, Same same,
                    Insert insert) {
  const auto find = [&](std::vector<I *> &list) -> I * {
    for (I *i : list)
      if (same(*i)) return i;
    return nullptr;
  };
  // The first use on a side records the target; later uses raise the count and leave the target as
  // it was.
  if (I *i = find(g.items[s])) {
    ++i->side[s].count;
    return true;
  }
  if (!ft->two_sided) return false;
  // The item is known from the other side, so it is shared rather than duplicated. Used by two
  // records on side 0 and one on side 1, it has counts 2 and 1 and stands in both lists. The
  // caller must sync both sides afterwards.
  if (I *i = find(g.items[1 - s])) {
    i->side[s].target = target;
    ++i->side[s].count;
    insert(g.items[s], i);
    return true;
  }
  return false;
}

// Covers the filters that need nothing but the recorded type and flags, so both kinds of object
// can share it and it can run before any VOB is asked.
bool left_out_by_kind(int flags, int ftype, uint32_t objflags) {
  if ((flags & 0x40) != 0 && ftype == kFtypeLink) return true;
  if ((flags & 0x80) != 0 && ftype == kFtypeDir) return true;
  if ((flags & 0x100) != 0 && ftype == kFtypeFile) return true;
  if ((flags & 0x200) != 0 && (objflags & kObjNoncritical) != 0) return true;
  return false;
}

// Brings recorded names to backslashes, so that one file recorded with either separator falls into
// the same group. A null name becomes an empty string.
std::string leaf_of(const char *name) {
  std::string s = name != nullptr ? name : "";
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// Link texts are stored apart from the objects and refer to them by position, hence the search.
// Null means that no text was recorded for the position.
const char *slink_text_of(const tbs_cr_t &cr, unsigned pos) {
  for (uint32_t i = 0; i < cr.slink_count; ++i)
    if (cr.slinks[i] != nullptr && cr.slinks[i]->index == pos) return cr.slinks[i]->text;
  return nullptr;
}

// Enters the record's VOB objects for side s. The tests run from cheap to costly: flags, then
// names, then questions to the VOB. The record is not left as it was, because a derived object
// found to have an element gets its descriptor updated.
void enter_vob_objects(cr_utl_flattable_t *ft, int s, tbs_cr_t *cr, cr_utl_nametable_t *names) {
  const char *target = cr_utl_enter_shared_strtable(ft->shared, cr->target);
  for (unsigned pos = 0; pos < cr->obj_count; ++pos) {
    tbs_cr_mfs_obj_desc_t *d = cr->objs[pos];
    if (d == nullptr) continue;
    // Flag 0x4 keeps what the build itself produced: links marked as created and files marked as
    // new derived objects.
    if ((ft->flags & 0x4) != 0 &&
        !((d->ftype == kFtypeLink && (d->result_obj_flags & kObjCreated) != 0) ||
          (d->ftype == kFtypeFile && (d->result_obj_flags & kObjNewDo) != 0)))
      continue;
    if (left_out_by_kind(ft->flags, d->ftype, d->result_obj_flags)) continue;
    // This index marks an object that has no VOB, so it is passed over silently. Any other index
    // beyond the record's VOB list gets a warning and the walk goes on.
    if (d->vob_index == kNoVob) continue;
    if (d->vob_index >= cr->vob_count) {
      imsg_print(IMSG_KIND_WARNING, table(), CR_UTL_MSG_UNRECORDED_VOB);
      imsg_print(IMSG_KIND_WARNING_PLAIN, table(), CR_UTL_MSG_UNRECORDED_VOB_ITEM,
                 d->name != nullptr ? d->name : "", int(d->vob_index));
      continue;
    }
    const char *parent = cr_utl_get_parent_dir(names, pos);
    // Without a parent directory there is no pathname to group by, so the object is left out.
    if (parent == nullptr) continue;
    const std::string leaf = leaf_of(d->name);
    const std::string pn = std::string(parent) + "\\" + leaf;
    if (!ft->keeps_name(pn.c_str())) continue;
    // Entered in the shared table to get the one address for this text that the key needs. It
    // comes after the name filter, so rejected names are not stored.
    const char *name = cr_utl_enter_shared_strtable(ft->shared, leaf.c_str());
    const auto key = std::make_pair(parent, name);
    auto found = ft->group_index.find(key);
    Group *g = found != ft->group_index.end() ? found->second : nullptr;
    // Versions are told apart by OID alone. An item already in the group has passed the filters
    // below, so repeated uses are counted without asking the VOB again.
    if (g != nullptr &&
        count_existing<Group, cr_utl_ft_item_t>(ft, *g, s, target, [&](const cr_utl_ft_item_t &i) {
          return memcmp(&i.ver_oid, &d->ver_oid, sizeof d->ver_oid) == 0;
        }, cr_utl_ft::insert_by_oid<cr_utl_ft_item_t>)) {
      g->sync(0);
      g->sync(1);
      continue;
    }
    vobh_t vob = cm::shared_vob_of(ft->shared, cr, d->vob_index);
    if (is_do_mtype(d->mtype)) {
      tbs_oid_t elem{};
      // A derived object that turns out to have an element is from here on treated as a version.
      // This has to come before the filters for flags 0x2 and 0x20, which would otherwise reject
      // it by its old type.
      if (cr_utl_ver_to_elem(ft->shared, vob, &d->ver_oid, nullptr, &elem) == 0) {
        d->elem_oid = elem;
        d->mtype = kMtypeDoVersion;
      }
    }
    // Flag 0x2 lets through anything with an element OID. Without one, an object stays only if it
    // is neither a link nor a derived object and its VOB knows it.
    if ((ft->flags & 0x2) != 0 && null_oid(d->elem_oid) &&
        (d->ftype == kFtypeLink || is_do_mtype(d->mtype) || !vob_knows(vob, d->ver_oid)))
      continue;
    // Flag 0x10 is the opposite selection: only objects of type 19 that the VOB cannot resolve.
    if ((ft->flags & 0x10) != 0 && (d->mtype != kMtypePrivate || vob_knows(vob, d->ver_oid)))
      continue;
    if ((ft->flags & 0x20) != 0 && is_do_mtype(d->mtype)) continue;
    // The group is created after the last filter, so no group is ever left without items.
    if (g == nullptr) {
      ft->groups.emplace_back();
      g = &ft->groups.back();
      g->pub.dir = parent;
      g->pub.leaf = name;
      ft->group_index.emplace(key, g);
    }
    // The braces zero the item, so the count of the side not yet used starts at 0. count_existing
    // depends on that when it later adds the other side.
    ft->items.push_back({});
    cr_utl_ft_item_t *it = &ft->items.back();
    it->vob = vob;
    it->ver_oid = d->ver_oid;
    it->elem_oid = d->elem_oid;
    it->ftype = d->ftype;
    it->mtype = d->mtype;
    it->dtm = d->time;
    it->version_extended = (d->result_obj_flags & kObjVext) != 0;
    const char *link = nullptr;
    if (d->ftype == kFtypeLink) {
      const char *text = slink_text_of(*cr, pos);
      if (text != nullptr) link = cr_utl_enter_shared_strtable(ft->shared, text);
    }
    it->side[s] = {target, 1, link};
    insert_by_oid(g->items[s], it);
    g->sync(s);
  }
}

// Newest coordinator time (its low 32 bits) first, then ascending CRC, then ascending size.
bool other_before(const cr_utl_ft_other_item_t *a, const cr_utl_ft_other_item_t *b) {
  const uint32_t ta = uint32_t(a->coord_time), tb = uint32_t(b->coord_time);
  if (ta != tb) return ta > tb;
  if (a->crc != b->crc) return a->crc < b->crc;
  return a->size < b->size;
}

// upper_bound puts an item after those that compare equal, so ties stay in order of arrival.
void insert_other(std::vector<cr_utl_ft_other_item_t *> &list, cr_utl_ft_other_item_t *it) {
  list.insert(std::upper_bound(list.begin(), list.end(), it, other_before), it);
}

void enter_other_objects(cr_utl_flattable_t *ft, int s, const tbs_cr_t *cr) {
  const char *target = cr_utl_enter_shared_strtable(ft->shared, cr->target);
  for (uint32_t i = 0; i < cr->fs_predef_count; ++i) {
    const tbs_cr_fs_predef_t *p = cr->fs_predefs[i];
    if (p == nullptr || left_out_by_kind(ft->flags, p->ftype, p->result_obj_flags)) continue;
    // The vpath name is preferred when it is not empty, then the plain name; if both are missing,
    // the object is grouped under an empty name.
    const char *key = p->vpath_pname != nullptr && p->vpath_pname[0] != '\0' ? p->vpath_pname
                      : p->pname != nullptr                                   ? p->pname
                                                                              : "";
    if (!ft->keeps_name(key)) continue;
    if (ft->other_index == nullptr) {
      ft->other_index = std::make_unique<std::unordered_map<std::string, OtherGroup *>>();
      ft->other_index->reserve(kBuckets);
    }
    auto found = ft->other_index->find(key);
    OtherGroup *g = found != ft->other_index->end() ? found->second : nullptr;
    if (g != nullptr && count_existing<OtherGroup, cr_utl_ft_other_item_t>(
                            ft, *g, s, target, [&](const cr_utl_ft_other_item_t &o) {
                              // Equal size and CRC count as the same file even if the recorded
                              // times differ. The item then keeps the times of the record that was
                              // entered first.
                              return o.size == p->size && o.crc == p->crc;
                            }, cr_utl_ft::insert_other)) {
      g->sync(0);
      g->sync(1);
      continue;
    }
    if (g == nullptr) {
      ft->others.emplace_back();
      g = &ft->others.back();
      g->pub.key = cr_utl_enter_shared_strtable(ft->shared, key);
      ft->other_index->emplace(key, g);
    }
    ft->other_items.push_back({});
    cr_utl_ft_other_item_t *it = &ft->other_items.back();
    it->ftype = p->ftype;
    it->coord_time = p->coord_time;
    it->build_time = p->build_time;
    it->size = p->size;
    it->crc = p->crc;
    it->side[s] = {target, 1, nullptr};
    insert_other(g->items[s], it);
    g->sync(s);
  }
}

// Builds an array of pointers to the public parts of the groups. The array comes from the given
// area, while the groups remain the table's and end with it. Null means the allocation failed;
// with no groups the array is allocated and the count is 0.
template <class P, class G, class Less>
P **group_array(std::deque<G> &groups, stg_area_t area, int order, int *count_out, Less less) {
  *count_out = 0;
  std::vector<G *> list;
  list.reserve(groups.size());
  for (G &g : groups) list.push_back(&g);
  // Order 2 sorts by name. Any other value keeps the order in which the groups were first entered.
  if (order == 2) std::stable_sort(list.begin(), list.end(), less);
  auto **out = static_cast<P **>(stg_alloc(area, std::max<size_t>(list.size(), 1) * sizeof(P *)));
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < list.size(); ++i) out[i] = &list[i]->pub;
  *count_out = int(list.size());
  return out;
}

// The number after the last separator of a version's extended name.
long version_number(const char *name_ext) {
  // For "\main\12" the last separator is followed by 12. A final part that is not a number gives
  // 0, and a name without separators is read from its start.
  const char *last = name_ext;
  for (const char *p = name_ext; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') last = p + 1;
  return strtol(last, nullptr, 10);
}

const char *dtm_text(time_t t) {
  const char *s = date_fmt_token_date_time(int64_t(t));
  return s != nullptr ? s : "";
}

}  // namespace cr_utl_ft
}  // namespace

extern "C" {

// Makes an empty table, or returns null when there is no memory for it. The shared table is only
// referred to, so the caller keeps it alive and destroys it later.
cr_utl_flattable_t *cr_utl_create_ft(stg_area_t area, cr_utl_shared_table_t *table,
                                     int two_sided, const char *pattern, int flags) {
  cr_utl_ft::trace_called("cr_utl_create_ft");
  auto *ft = new (std::nothrow) cr_utl_flattable();
  if (ft == nullptr) return nullptr;
  ft->area = area;
  ft->shared = table;
  ft->two_sided = two_sided;
  ft->flags = flags;
  ft->group_index.reserve(cr_utl_ft::kBuckets);
  if (pattern != nullptr && pattern[0] != '\0') {
    // A relative pattern is put below "...\" because it will be matched against full pathnames:
    // "*.c" becomes "...\*.c". The filter takes effect only if the compilation returns a positive
    // value.
    const std::string full = fileutl_is_abspn(pattern) ? std::string(pattern)
                                                       : std::string("...\\") + pattern;
    ft->has_pattern = wild_compile_pattern(full.c_str(), int(sizeof ft->pattern), ft->pattern,
                                           nullptr) > 0;
  }
  return ft;
}

tbs_status_t cr_utl_enter_cr_in_ft(cr_utl_flattable_t *ft, int side, vobh_t, tbs_cr_t *cr) {
  cr_utl_ft::trace_called("cr_utl_enter_cr_in_ft");
  // The name table serves just this record and is destroyed at the end. The parent names it hands
  // out stay in the groups, so they have to be strings of the shared table.
  cr_utl_nametable_t *names = cr_utl_create_nametable(STG_AREA_HEAP, ft->shared, cr, 0);
  if (names == nullptr) return TBS_ST_ERROR;
  // Side 1 exists only in a two-sided table; otherwise all records are counted on side 0.
  const int s = side != 0 && ft->two_sided ? 1 : 0;
  cr_utl_ft::enter_vob_objects(ft, s, cr, names);
  if ((ft->flags & 0x7) == 0) cr_utl_ft::enter_other_objects(ft, s, cr);
  cr_utl_destroy_nametable(&names);
  return 0;
}

// Lists the groups of VOB objects. A null area means the table's own. The lists inside a group are
// valid until another record is entered, since an insertion can move them.
cr_utl_ft_group_t **cr_utl_get_mfs_groups(cr_utl_flattable_t *ft, stg_area_t area, int order,
                                          int *count_out) {
  cr_utl_ft::trace_called("cr_utl_get_mfs_groups");
  int count = 0;
  auto **groups = cr_utl_ft::group_array<cr_utl_ft_group_t>(
      ft->groups, area != nullptr ? area : ft->area, order, &count,
      [](const cr_utl_ft::Group *a, const cr_utl_ft::Group *b) {
        const std::string x = std::string(a->pub.dir) + "\\" + a->pub.leaf;
        const std::string y = std::string(b->pub.dir) + "\\" + b->pub.leaf;
        // Compared as joined pathnames and by the locale's collation, so the order can differ from
        // one by byte values.
        return strcoll(x.c_str(), y.c_str()) < 0;
      });
  if (count_out != nullptr) *count_out = count;
  return groups;
}

cr_utl_ft_other_group_t **cr_utl_get_non_mfs_groups(cr_utl_flattable_t *ft, stg_area_t area,
                                                    int order, int *count_out) {
  cr_utl_ft::trace_called("cr_utl_get_non_mfs_groups");
  if (count_out != nullptr) *count_out = 0;
  // Null with a count of 0 means that no such object was ever entered, so it is not necessarily a
  // shortage of memory.
  if (ft->other_index == nullptr) return nullptr;
  int count = 0;
  auto **groups = cr_utl_ft::group_array<cr_utl_ft_other_group_t>(
      ft->others, area != nullptr ? area : ft->area, order, &count,
      [](const cr_utl_ft::OtherGroup *a, const cr_utl_ft::OtherGroup *b) {
        return strcoll(a->pub.key, b->pub.key) < 0;
      });
  if (count_out != nullptr) *count_out = count;
  return groups;
}

// Puts the versions on side 0 of a group into version order and warns that there are several, one
// line per version. With fewer than two it prints nothing and changes nothing. The mode affects
// only which lines say used.
void cr_utl_sort_and_check_multi_mfs(cr_utl_flattable_t *ft, cr_utl_ft_group_t *group,
                                     int mode) {
  cr_utl_ft::trace_called("cr_utl_sort_and_check_multi_mfs");
  const auto found = ft->group_index.find(std::make_pair(group->dir, group->leaf));
  if (found == ft->group_index.end()) return;
  cr_utl_ft::Group *g = found->second;
  auto &list = g->items[0];
  if (list.size() < 2) return;
  struct Key {
    cr_utl_ft_item_t *item;
    bool known;
    long number;
    std::string name_ext;
  };
  std::vector<Key> keys;
  for (cr_utl_ft_item_t *i : list) {
    tbs_dbid_t dbid = 0;
    char ext[cr_utl_ft::kPnSize] = "";
    // Both the lookup and the name must succeed; otherwise the item is ordered and reported by its
    // time.
    const bool known =
        cr_utl_ft::vob_knows(i->vob, i->ver_oid, &dbid) && vob_obj_get_name_ext(i->vob, dbid, sizeof ext, ext) == 0;
    keys.push_back({i, known, known ? cr_utl_ft::version_number(ext) : 0, known ? ext : ""});
  }
  // Known versions come first by number, so 9 precedes 10, and unknown ones follow from oldest to
  // newest. Versions on different branches with equal numbers tie, and the stable sort leaves them
  // in their previous order.
  std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
    if (a.known != b.known) return a.known;
    if (!a.known) return a.item->dtm < b.item->dtm;
    return a.number < b.number;
  });
  // Written back so that callers see the new order too. The list is then no longer sorted by OID,
  // which insert_by_oid requires.
  for (size_t i = 0; i < keys.size(); ++i) list[i] = keys[i].item;
  g->sync(0);
  const std::string pn = std::string(g->pub.dir) + "\\" + g->pub.leaf;
  imsg_print(IMSG_KIND_WARNING, cr_utl_ft::table(), CR_UTL_MSG_MULTIPLE_VERSIONS);
  for (size_t i = 0; i < keys.size(); ++i) {
    // Mode 1 marks none as used, mode 2 marks the last, and any other mode marks all. For versions
    // 9 and 10 in mode 2, 9 is reported as skipped and 10 as used.
    const bool used = mode == 1 ? false : mode == 2 ? i + 1 == keys.size() : true;
    const cr_utl_ft_item_t *it = keys[i].item;
    if (keys[i].known) {
      char vpn[2 * cr_utl_ft::kPnSize + 8];
      (void)tbs_version_ext_pname(vpn, pn.c_str(), keys[i].name_ext.c_str());
      imsg_print(IMSG_KIND_WARNING_PLAIN, cr_utl_ft::table(),
                 used ? CR_UTL_MSG_ITEM_USED : CR_UTL_MSG_ITEM_SKIPPED, it->side[0].count, vpn);
    } else {
      imsg_print(IMSG_KIND_WARNING_PLAIN, cr_utl_ft::table(),
                 used ? CR_UTL_MSG_ITEM_DTM_USED : CR_UTL_MSG_ITEM_DTM_SKIPPED, it->side[0].count,
                 pn.c_str(), cr_utl_ft::dtm_text(it->dtm));
    }
  }
}

// Returns 1 if the item is a directory version, a derived object version or a file version that
// the VOB still knows, and a checked-out directory does not count. The outputs, either of which
// may be null, are set only then; otherwise a warning is printed and 0 returned.
int cr_utl_check_is_version(cr_utl_flattable_t *, cr_utl_ft_item_t *item, const char *pathname,
                            tbs_dbid_t *dbid_out, int *mtype_out) {
  cr_utl_ft::trace_called("cr_utl_check_is_version");
  tbs_dbid_t dbid = 0;
  int32_t mtype = 0;
  if (cr_utl_ft::vob_knows(item->vob, item->ver_oid, &dbid) &&
      map_obj_get_mtype(item->vob, dbid, &mtype) == 0 &&
      (mtype == cr_utl_ft::kMtypeDirVersion || mtype == cr_utl_ft::kMtypeDoVersion || mtype == cr_utl_ft::kMtypeVersion)) {
    int checked_out = 0;
    // Only directory versions are asked about. If the query itself fails, the version is taken as
    // not checked out.
    const bool out = mtype == cr_utl_ft::kMtypeDirVersion &&
                     vob_ver_is_checked_out(item->vob, dbid, &checked_out) == 0 && checked_out;
    if (!out) {
      if (dbid_out != nullptr) *dbid_out = dbid;
      if (mtype_out != nullptr) *mtype_out = int(mtype);
      return 1;
    }
  }
  imsg_print(IMSG_KIND_WARNING, cr_utl_ft::table(), CR_UTL_MSG_NO_CHECKED_IN);
  imsg_print(IMSG_KIND_WARNING_PLAIN, cr_utl_ft::table(), CR_UTL_MSG_ITEM_DTM_SKIPPED, item->side[0].count,
             pathname != nullptr ? pathname : "", cr_utl_ft::dtm_text(item->dtm));
  return 0;
}

// Frees the table with its groups and items and clears the caller's pointer, so a second call does
// nothing. Arrays obtained from the listing functions then point at freed groups, while the shared
// table is untouched.
void cr_utl_destroy_flattable(cr_utl_flattable_t **ft) {
  cr_utl_ft::trace_called("cr_utl_destroy_flattable");
  if (ft == nullptr || *ft == nullptr) return;
  pfm_inhibit();
  delete *ft;
  pfm_enable();
  *ft = nullptr;
}

}  // extern "C"
