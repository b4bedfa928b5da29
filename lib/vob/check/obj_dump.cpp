// The labelled dump of one object: the common header, the part of its meta-type and the common
// tail, printed line by line as success messages while one read transaction is open.  What
// was printed before a failing read stays printed; the transaction is aborted then.
#include "vob/check/obj_dump.h"

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include "ks/credutl.h"
#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "obj_dump_priv.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_product.h"
#include "vob/access/eltype.h"
#include "vob/access/policy.h"
#include "vob/access/rolemap.h"
#include "vob/activity/actype.h"
#include "vob/activity/sfm_view.h"
#include "vob/access/type.h"
#include "vob/object/hlink.h"
#include "vob/object/ob_d.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/object/obj_msgs.h"
#include "vob/replica/replica.h"
#include "vob/replica/rptype.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"
#include "vob/session/vob_msgs.h"
#include "vob/session/map_db.h"
#include "vob/session/pool.h"
#include "vob/session/utl.h"
#include "vob/session/utl_enum.h"
#include "vob/session/val.h"
#include "vob/version/branch.h"
#include "vob/version/cr.h"
#include "vob/version/do.h"
#include "vob/version/elem.h"
#include "vob/version/nsdir.h"
#include "vob/version/slink.h"
#include "vob/version/ver.h"

namespace obj_dump_impl {
namespace {


// Reads one object by its dbid and prints what the VOB holds about it as labelled lines. obj_dump
// opens the read transaction and calls dump, which prints the common header, chooses the part for
// the meta-type and ends with attributes and hyperlinks. The parts print while they read, so the
// order of calls is the order of the output. A nonzero status from a part stops the dump, while
// reads that may fail turn their status into a missing or default line. Long lists are fetched in
// batches through cursors, and a cursor that comes back null ends the list.
constexpr char kFacility[] = "vob/obj_dump";
constexpr char kModule[] = "obj_dump";

constexpr int kCmsgUnexpected = 35;
constexpr int32_t kCkoutBatch = 4;
constexpr int kMsgNoDoName = 20;
// Stands between the name and the id text of a derived object in directory_part.
constexpr char kExtendedNaming[] = "@@";
constexpr char kNotMounted[] = "*** not mounted ***";
constexpr uint32_t kWkLocalReplica = 21;
constexpr int32_t kBranchVerBatch = 32;

// Two single bits that the code tests itself. Both are in kFlagNames as well: 0x2 as obsolete, and
// 0x1000 as pc_line_count, which version_part looks for on the VOB object.
constexpr uint32_t kFlagObsolete = 0x2;
constexpr uint32_t kVobLineCount = 0x1000;

// Meta-type numbers as map_obj_get_info returns them. The sets in common_header, vob_listings and
// dump use bare numbers in places, so a change here has to be matched there.
constexpr int32_t kMtypeVob = 1;
constexpr int32_t kMtypeDirElem = 2;
constexpr int32_t kMtypeDirVersion = 3;
constexpr int32_t kMtypeFileElem = 5;
constexpr int32_t kMtypeDoVersion = 6;
constexpr int32_t kMtypeSlink = 7;
constexpr int32_t kMtypeVersion = 8;
constexpr int32_t kMtypeDo = 9;
constexpr int32_t kMtypeHlink = 10;
constexpr int32_t kMtypeBranch = 11;
constexpr int32_t kMtypePool = 12;
constexpr int32_t kMtypeEltype = 13;
constexpr int32_t kMtypeBrtype = 14;
constexpr int32_t kMtypeAttype = 15;
constexpr int32_t kMtypeRptype = 18;
constexpr int32_t kMtypeLbtype = 20;
constexpr int32_t kMtypeActype = 27;
constexpr int32_t kMtypePolicy = 43;
constexpr int32_t kMtypeRolemap = 44;
constexpr int32_t kMtypeReplica = 24;
constexpr int32_t kMtypeState = 30;
constexpr int32_t kMtypeRole = 31;

// The flag names in the order of printing; element types and replicas name some bits their
// own way, and "guarded" belongs to the others alone.
struct FlagName {
  uint32_t bit;
  const char *name;
  const char *eltype_name;   // nullptr: as `name`
  const char *replica_name;  // nullptr: as `name`; "" not printed
};
// The order of the rows is the order of printing, which is why a few bits stand out of numeric
// order. A bit without a row, such as 0x4, is passed over silently.
constexpr FlagName kFlagNames[] = {
    {0x1, "predefined", nullptr, nullptr},
    {0x2, "obsolete", nullptr, nullptr},
    {0x8, "attypes_only", nullptr, nullptr},
    {0x10, "preserve_time", nullptr, nullptr},
    {0x20, "verbose", nullptr, nullptr},
    {0x40, "replicated", nullptr, nullptr},
    {0x80, "shared_mastership", nullptr, nullptr},
    {0x100, "preserve_both", nullptr, nullptr},
    {0x200, "replica_delete", "mergetype1", nullptr},
    {0x400, "replica_removed", "mergetype2", nullptr},
    {0x800, "replica_recovery", "mergetype3", nullptr},
    {0x1000, "pc_line_count", nullptr, "replica_not_ip_connected"},
    {0x2000, "guarded", nullptr, ""},
    {0x10000, "isolated", nullptr, "preserve_perms_only"},
    {0x4000, "global", nullptr, nullptr},
    {0x8000, "local", nullptr, nullptr},
    {0x20000, "process_vob", nullptr, nullptr},
    {0x40000, "unrestricted", nullptr, nullptr},
    {0x80000, "sync_locked", nullptr, nullptr},
    {0x100000, "qsm", nullptr, nullptr},
    {0x200000, "reqmaster_deny_obj", nullptr, nullptr},
    {0x800000, "block_remote_privileged_user", nullptr, nullptr},
    {0x1000000, "vob_flag_allow_import_from_ghost", nullptr, nullptr},
    {0x4000000, "enable_atomic_ci", nullptr, nullptr},
    {0x8000000, "pending_reserved_checkout", nullptr, nullptr},
    {0x10000000, "local_srfm_checkout", nullptr, nullptr},
    {0x20000000, "ver_label_cntr", nullptr, nullptr},
    {0x400000, "reqmaster_deny_type", nullptr, "reqmaster_enable"},
    {0x2000000, "mod_master", nullptr, nullptr},
};

bool in(int32_t m, std::initializer_list<int32_t> set) {
  for (const int32_t x : set)
    if (x == m) return true;
  return false;
}
// Meta-types whose name common_header prints. 19, 21 to 23, 25 and 26 are left out, while each
// number from 27 up is taken as named, a new one included.
bool named_kind(int32_t m) { return (m >= 12 && m <= 18) || m == 20 || m == 24 || m >= 27; }

// The flags line, in a short read transaction of its own.
tbs_status_t flags_line(vobh_t vobh, tbs_dbid_t obj, int32_t mtype, uint32_t *flags) {
  db_db_h_t dbh = nullptr;
  // The flags are read and this transaction is ended before anything is printed, so a failure
  // leaves no part of the line behind. The flag word also goes back to common_header, which tests
  // it for the obsolete bit.
  tbs_status_t st = map_db_start_trans(vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return st;
  st = map_obj_get_flags(vobh, obj, flags);
  if (st != 0) {
    (void)map_db_abort_trans(vobh, &dbh);
    return st;
  }
  if ((st = map_db_end_trans(vobh, &dbh)) != 0) return st;
  // The header waits for the first name that is really printed, so flags of 0, or with unnamed
  // bits only, give no line at all. The same variable decides at the end whether a line end is
  // due.
  bool first = true;
  for (const FlagName &f : kFlagNames) {
    if ((*flags & f.bit) == 0) continue;
    // Flags 0x3002 on a branch print obsolete, pc_line_count and guarded. On a replica they print
    // obsolete and replica_not_ip_connected, as 0x1000 has a replica name and the one for 0x2000
    // is empty.
    const char *name = f.name;
    if (mtype == kMtypeEltype && f.eltype_name != nullptr) name = f.eltype_name;
    if (mtype == kMtypeReplica && f.replica_name != nullptr) name = f.replica_name;
    if (*name == '\0') continue;
    if (first) {
      imsg_print(IMSG_KIND_OK, _obj_vob_msg_table_adr(), kFormHeader, "flags");
      common(kCmsgSpace);
      first = false;
    } else {
      common(kCmsgCommaSpace);
    }
    imsg_print(IMSG_KIND_OK, _tbs_cmsg_tbs_msg_table_adr(), kCmsgText, name);
  }
  if (!first) nl();
  return 0;
}

// One file status under its header, left out when it cannot be read or formatted.
void fstat_lines(const char *label, tbs_status_t read, const tbs_fstat_db_t &fs) {
  // `read` is the status of the call that filled fs; when it is nonzero, fs is not looked at.
  if (read != 0) return;
  char line[kTextSize] = "";
  if (tbs_format_fstat_db(&fs, sizeof line, line) < 0) return;
  header(label);
  imsg_print(IMSG_KIND_OK, _tbs_cmsg_tbs_msg_table_adr(), kCmsgLine, line);
}

// A read the header may go without: it continues after a failure only while the dump's
// transaction stands (a failing read can end it for the whole nest).
bool lost(vobh_t vobh, tbs_status_t st) { return st != 0 && map_db_trans_in_progress(vobh) == 0; }

// The items up to the identities are optional: after each read, lost gives up if the transaction
// has gone, and otherwise a failure just leaves the item out. From the feature level on, a failed
// read ends the dump.
tbs_status_t common_header(vobh_t vobh, tbs_dbid_t obj, int32_t mtype, tbs_oid_t oid) {
  char oid_text[kIdSize] = "";
  text("oid", tbs_oid_to_str(&oid, oid_text));
  sep();
  form(kFormId, "dbid", static_cast<unsigned long>(obj), static_cast<unsigned long>(obj));
  nl();
  const char *mname = utl_mtype_to_str(mtype);
  text("mtype", mname != nullptr ? mname : "");
  tbs_status_t st = 0;
  if (named_kind(mtype)) {
    char name[kTextSize] = "";
    st = map_obj_get_name(vobh, obj, sizeof name, name);
    if (lost(vobh, st)) return st;
    if (st == 0) {
      sep();
      quoted("name", name);
    }
  }
  // The type goes on the line of the mtype and the name, whose line end comes only after this
  // block.
  if (in(mtype, {2, 5, 10, 11, 24, 28, 30})) {
    tbs_dbid_t type = 0;
    st = map_obj_get_type(vobh, obj, &type);
    if (lost(vobh, st)) return st;
    if (st == 0) {
      sep();
      number("type", type);
    }
  }
  nl();
  // These kinds show the file status twice, as stored and as map_obj_get_fstat_db returns it, so
  // that a difference can be seen. Hyperlinks and the named kinds show only the two identities of
  // the stored one. The VOB object, meta-type 1, is in neither set and prints nothing here.
  if (in(mtype, {2, 3, 5, 6, 7, 8, 9, 11, 26})) {
    tbs_fstat_db_t stored{}, returned{};
    st = obj_get_stored_fstat_db(vobh, obj, &stored);
    if (lost(vobh, st)) return st;
    fstat_lines("stored fstat", st, stored);
    st = map_obj_get_fstat_db(vobh, obj, &returned);
    if (lost(vobh, st)) return st;
    fstat_lines("returned fstat", st, returned);
  } else if (mtype == 10 || named_kind(mtype)) {
    tbs_fstat_db_t stored{};
    st = obj_get_stored_fstat_db(vobh, obj, &stored);
    if (lost(vobh, st)) return st;
    if (st == 0) {
      char sid[kTextSize] = "";
      // sid is used for both identities, so the user's text has to be printed before the group's
      // is written over it.
      text("usid", credutl_sid_to_str(&stored.usid, sid));
      sep();
      text("gsid", credutl_sid_to_str(&stored.gsid, sid));
      nl();
    }
  }
  int32_t level = 0;
  if ((st = map_get_feature_level(vobh, &level)) != 0) return st;
  // The test is for a level above 7: a VOB at level 7 exactly prints no role map line.
  if (level > 7 && in(mtype, {1, 2, 5, 43, 44})) {
    tbs_dbid_t rolemap = 0;
    if ((st = obj_get_rolemap(vobh, obj, 1, 0, 0, &rolemap)) != 0) return st;
    number("rolemap dbid", rolemap);
    nl();
  }
  tbs_dbid_t master = 0;
  if ((st = obj_get_master(vobh, obj, 1, &master)) != 0) return st;
  number("master replica dbid", master);
  nl();
  // A first answer of 0 leads to a second request with the flag off, printed under a label of its
  // own. The 0 stays visible above it, so a reader can tell a defaulted master from one that was
  // found directly.
  if (master == 0) {
    if ((st = obj_get_master(vobh, obj, 0, &master)) != 0) return st;
    number("master replica dbid (defaulted)", master);
    nl();
  }
  uint32_t flags = 0;
  if ((st = flags_line(vobh, obj, mtype, &flags)) != 0) return st;
  if ((flags & kFlagObsolete) != 0) {
    text("obsolete", "TRUE");
    nl();
  }
  return 0;
}


// The branch and, depth first, its sub-branches, 8 per request.
tbs_status_t branch_tree(vobh_t vobh, tbs_dbid_t branch) {
  char pname[kTextSize] = "";
  if (branch_get_pname(vobh, branch, sizeof pname, pname) != 0) std::strcpy(pname, "???");
  listing(branch, pname);
  ob_cursor_t *cursor = nullptr;
  // Each level of the recursion has its own cursor and its own array, so walking a sub-branch
  // cannot disturb the batch in hand. Once a request brings the cursor back null, its count is no
  // longer used.
  do {
    tbs_dbid_t subs[kBatch];
    int32_t count = 0;
    tbs_status_t st = branch_next_sub_branches(vobh, branch, &cursor, kBatch, subs, &count);
    for (int32_t i = 0; st == 0 && cursor != nullptr && i < count; ++i)
      st = branch_tree(vobh, subs[i]);
    // Only the failing way out closes the cursor, since the loop ends normally with a null one.
    // The status then travels up, and each level closes its own cursor in turn.
    if (st != 0) {
      (void)ob_cursor_close(vobh, &cursor);
      return st;
    }
  } while (cursor != nullptr);
  return 0;
}

// The element's checkouts that lie on the branch, 4 records per request.
tbs_status_t branch_checkouts(vobh_t vobh, tbs_dbid_t branch) {
  tbs_dbid_t elem = 0;
  // Checkouts are requested by element, not by branch, so the records of the element's other
  // branches are read too and skipped below.
  tbs_status_t st = branch_get_elem(vobh, branch, &elem);
  if (st != 0) return st;
  return each_batch<vob_ckout_info_t, kCkoutBatch>(
      vobh,
      [&](ob_cursor_t **c, int32_t max, vob_ckout_info_t *ckouts, int32_t *n) {
        return elem_next_ckouts(vobh, elem, c, max, ckouts, n);
      },
      [branch](const vob_ckout_info_t &ck) {
        if (ck.branch_dbid == branch) {
          form(kFormCheckout, static_cast<unsigned long>(ck.ckout_ver_dbid));
          nl();
        }
        return tbs_status_t(0);
      });
}

void oid_line(const char *label, const tbs_oid_t &oid) {
  char buf[kIdSize] = "";
  sep();
  text(label, tbs_oid_to_str(&oid, buf));
  nl();
}

// The handle and the type come first, then a VOB oid and an object oid for the link and for each
// end, one to a line. hlink_arrows prints two arrows this way, which can then be compared line by
// line.
void arrow_lines(const hlink_hlinkh_arrow_t &a) {
  number("arrow", a.hlinkh);
  nl();
  sep();
  number("type", a.hltype);
  nl();
  oid_line("hlink vob", a.hlink_vob);
  oid_line("hlink obj", a.hlink);
  oid_line("from vob", a.from_vob);
  oid_line("from obj", a.from_obj);
  oid_line("to vob", a.to_vob);
  oid_line("to obj", a.to_obj);
}

// The hyperlinks leaving (`from` 1) or reaching the object, each with its arrow.
tbs_status_t hlinks(vobh_t vobh, tbs_dbid_t obj, int from) {
  // Kept outside the batches, so the header is printed once before the first handle, and not at
  // all when there is none.
  bool first = true;
  return each_batch<tbs_dbid_t>(
      vobh,
      [&](auto c, int32_t max, auto handles, auto n) {
        return obj_next_hlinks(vobh, obj, 0, from, c, max, handles, n);
      },
      [&](tbs_dbid_t handle) {
        if (first) header(from != 0 ? "hyperlinks from object" : "hyperlinks to object");
        first = false;
        hlink_hlinkh_arrow_t a{};
        // A handle without a readable arrow ends the listing and with it the dump; the header may
        // have been printed by then.
        const tbs_status_t st = hlink_hlinkh_get_arrow(vobh, handle, &a);
        if (st == 0) arrow_lines(a);
        return st;
      });
}

bool null_oid(const tbs_oid_t &oid) { return std::memcmp(&oid, &TBS_OID_NULL, sizeof oid) == 0; }
bool same_oid(const tbs_oid_t &a, const tbs_oid_t &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A hyperlink object: its arrow here and, when one end lies in another VOB, that VOB's arrow,
// each under the oid of its VOB.
tbs_status_t hlink_arrows(vobh_t vobh, tbs_dbid_t hlink) {
  tbs_oid_t oid{}, here{};
  tbs_status_t st = map_obj_get_oid(vobh, hlink, &oid);
  if (st == 0) st = map_get_vob_oid(vobh, &here);
  if (st != 0) return st;
  hlink_hlinkh_arrow_t a{};
  if ((st = hlink_oid_get_arrow(vobh, &oid, &a)) != 0) return st;
  // The from end is taken if it names another VOB, and the to end in each other case, which `far`
  // then tests. With from here and to in a second VOB, `other` is that second VOB. With both ends
  // here, `other` is this VOB, `far` is false and one arrow is printed without the line naming its
  // VOB.
  const tbs_oid_t &other = !null_oid(a.from_vob) && !same_oid(a.from_vob, here) ? a.from_vob
                                                                                 : a.to_vob;
  const bool far = !null_oid(other) && !same_oid(other, here);
  char buf[kIdSize] = "";
  if (far) form(kFormArrowIn, tbs_oid_to_str(&here, buf));
  arrow_lines(a);
  if (!far) return 0;
  vobh_t far_vobh = nullptr;
  int unique = 0;
  // The arrow stored here is already printed, so a VOB that cannot be reached, or that does not
  // give its arrow, only costs the second one and not the dump.
  if (hlink_vob_oid_to_vobh(&other, &far_vobh, vobh, 1, &unique) != 0 || far_vobh == nullptr)
    return 0;
  hlink_hlinkh_arrow_t b{};
  if (hlink_oid_get_arrow(far_vobh, &oid, &b) != 0) return 0;
  form(kFormArrowIn, tbs_oid_to_str(&other, buf));
  arrow_lines(b);
  return 0;
}

tbs_status_t tail(vobh_t vobh, tbs_dbid_t obj, int32_t mtype) {
  tbs_status_t st = hlinks(vobh, obj, 1);
  if (st == 0) st = hlinks(vobh, obj, 0);
  if (st == 0 && mtype == kMtypeHlink) st = hlink_arrows(vobh, obj);
  return st;
}

// The reference count of a derived object lies in the database's derived-object area, which
// cannot be read while the dump's transaction holds the VOB's: it is read after that ends.
// One that no view refers to has no count there and prints 0.
tbs_status_t ref_count_line(vobh_t vobh, tbs_dbid_t obj) {
  int32_t refs = 0;
  const tbs_status_t st = do_get_ref(vobh, obj, &refs);
  // Not found is an ordinary outcome and counts as 0; other failures become the status of
  // obj_dump, although the rest of the dump is printed by then.
  if (st == TBS_ST_NOT_FOUND) refs = 0;
  else if (st != 0) return st;
  form(kFormSigned, "ref count", int(refs));
  nl();
  return 0;
}

// The name of the derived object in the directory element (a single name stands for itself);
// false when it has none there.
bool do_name_in(vobh_t vobh, tbs_dbid_t dobj, tbs_dbid_t dir_elem, stg_area_t area,
                std::string *name) {
  tbs_dbid_t *elements = nullptr;
  char **names = nullptr;
  int32_t count = 0;
  if (do_get_names(vobh, dobj, area, &elements, &names, &count) != 0) return false;
  // The names lie in `area`, so the one chosen is copied into *name. With a single name the
  // directory is not compared; with two or more, the first one whose element matches is taken.
  for (int32_t i = 0; i < count; ++i)
    if (count == 1 || elements[i] == dir_elem) {
      *name = names[i] != nullptr ? names[i] : "";
      return true;
    }
  return false;
}

// A directory version's entries and the derived objects catalogued in its element (verbose).
tbs_status_t directory_part(vobh_t vobh, tbs_dbid_t dir_version, int verbose) {
  if (verbose == 0) return 0;
  header("directory entries");
  uint32_t position = 0;
  int done = 0;
  tbs_status_t st = 0;
  while (done == 0) {
    // The name buffer and the entries are set up anew for each request, so a batch has to be
    // listed before the next one is read.
    char names[kTextSize * 8] = "";
    tbs_dirent_t entries[kBatch] = {};
    int32_t count = 0;
    if ((st = nsdir_next_entries(vobh, dir_version, position, names, sizeof names, entries,
                                 kBatch, &count, &done)) != 0)
      return st;
    for (int32_t i = 0; i < count; ++i)
      listing(entries[i].dbid, entries[i].name != nullptr ? entries[i].name : "");
    // Without entries there is no last position to go on from, and the index below would be -1.
    // This also ends a walk whose request brings nothing and does not set done, which would
    // otherwise repeat from the same position.
    if (count == 0) break;
    position = entries[count - 1].position;
  }
  header("derived objects");
  tbs_dbid_t dir_elem = 0;
  if ((st = map_ver_get_elem(vobh, dir_version, &dir_elem)) != 0) return st;
  // One area takes the names of all the derived objects in the loop. It is deleted on each way out
  // from here on, including the early return inside the loop.
  stg_area_t area = stg_create_area(kTextSize);
  if (area == nullptr) return TBS_ST_ENOMEM;
  ob_cursor_t *cursor = nullptr;
  do {
    tbs_dbid_t dos[kBatch];
    int32_t count = 0;
    if ((st = do_next_dos_in_dir(vobh, dir_elem, &cursor, kBatch, dos, &count)) != 0) break;
    for (int32_t i = 0; cursor != nullptr && i < count; ++i) {
      std::string name;
      // A missing name ends the listing with an error message but with status 0, so the attributes
      // and hyperlinks of the directory version still follow.
      if (!do_name_in(vobh, dos[i], dir_elem, area, &name)) {
        imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgNoDoName);
        (void)ob_cursor_close(vobh, &cursor);
        stg_delete_area(&area);
        return 0;
      }
      char idstr[kTextSize] = "";
      // The break leaves only the inner loop; the nonzero st then ends the outer one and is
      // returned after the cleanup.
      if ((st = do_get_idstr(vobh, dos[i], sizeof idstr, idstr)) != 0) break;
      // The name foo.o and the id text X are listed as foo.o@@X.
      listing(dos[i], (name + kExtendedNaming + idstr).c_str());
    }
  } while (st == 0 && cursor != nullptr);
  (void)ob_cursor_close(vobh, &cursor);
  stg_delete_area(&area);
  return st;
}

// A database failure of the policy and role-map parts: they report it and answer 1001.
tbs_status_t reported(tbs_status_t st) {
  // The message carries the original status, because the caller gets TBS_ST_ERROR in its place. As
  // that is nonzero too, the dump stops and its transaction is aborted.
  imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCmsgLine, tbs_strerror(st));
  return TBS_ST_ERROR;
}

// A view the VOB knows, in the view form.
tbs_status_t view_line(vobh_t vobh, tbs_dbid_t view) {
  char host[kTextSize] = "", pname[kTextSize] = "", uuid_text[kIdSize] = "";
  tbs_uuid_t uuid{};
  // A failure is passed on and ends the dump, unlike in assoc_view, which prints unknown and goes
  // on.
  const tbs_status_t st = ob_view_get_info(vobh, view, sizeof host, host, sizeof pname, pname,
                                           &uuid);
  if (st != 0) return st;
  form(kFormView, "view", host, pname, tbs_uuid_to_str(&uuid, uuid_text));
  nl();
  return 0;
}

// A derived object's names, where its data lies and the hashes of its configuration record.
tbs_status_t do_part(vobh_t vobh, tbs_dbid_t dobj, int32_t mtype) {
  char idstr[kTextSize] = "";
  tbs_status_t st = do_get_idstr(vobh, dobj, sizeof idstr, idstr);
  if (st != 0) return st;
  stg_area_t area = stg_create_area(kTextSize);
  if (area == nullptr) return TBS_ST_ENOMEM;
  tbs_dbid_t *elements = nullptr;
  char **names = nullptr;
  int32_t count = 0;
  st = do_get_names(vobh, dobj, area, &elements, &names, &count);
  // Prints one line per name, all with the same id text. The names lie in `area`, so they are
  // printed before it is deleted; st is tested only after that, so the area is released on a
  // failure too.
  for (int32_t i = 0; st == 0 && i < count; ++i) {
    number("nsdir_elem", elements[i]);
    sep();
    quoted("name", names[i]);
    sep();
    quoted("idstr", idstr);
    nl();
  }
  stg_delete_area(&area);
  if (st != 0) return st;
  int has_data = 0;
  tbs_dbid_t pool = 0, where = 0;
  if ((st = do_get_locn_info(vobh, dobj, &has_data, &pool, &where)) != 0) return st;
  // `where` has two meanings. With has_data 0 it is a view, and with has_data set it is the
  // container in the pool. When both values are 0, no location line is printed.
  if (has_data == 0 && where != 0) {
    if ((st = view_line(vobh, where)) != 0) return st;
  } else if (has_data != 0) {
    number("pool", pool);
    sep();
    number("cont dbid", where);
    nl();
    char cont[kTextSize] = "";
    if ((st = do_get_data(vobh, dobj, 1, sizeof cont, cont)) != 0) return st;
    quoted("container", cont);
    nl();
    if (mtype == kMtypeDo) {
      char here[kTextSize] = "";
      // This second pathname is an extra for plain derived objects: if it cannot be had, it prints
      // as empty and the dump goes on, whereas a failure of the request before it is returned.
      if (do_get_data(vobh, dobj, 0, sizeof here, here) != 0) here[0] = '\0';
      quoted("DO cont", here);
      nl();
    }
  }
  vob_cr_h_t cr = 0;
  st = do_get_crh(vobh, dobj, &cr);
  // Having no configuration record is an ordinary case. With cr at 0 the record is not asked for,
  // and both hashes print from their starting value of 0.
  if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
  number("config rec", cr);
  nl();
  uint32_t predef = 0, script = 0;
  if (cr != 0 && (st = cr_get_cr_info(vobh, cr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, &predef, &script, nullptr, nullptr)) != 0)
    return st;
  form(kFormPredefHash, static_cast<unsigned long>(predef));
  form(kFormScriptHash, static_cast<unsigned long>(script));
  return 0;
}

// The objects of one meta-type under "<meta-type> objects:", 8 per request.
tbs_status_t objects_of(vobh_t vobh, int32_t mtype) {
  const char *mname = utl_mtype_to_str(mtype);
  // A named string and not a temporary inside the call's argument, so that the characters passed
  // to listed stay good for the whole listing.
  const std::string title = std::string(mname != nullptr ? mname : "") + " objects";
  return listed(vobh, title.c_str(), [&](auto c, int32_t max, auto got, auto n) {
    return ob_next_objs(vobh, mtype, c, max, got, n);
  });
}

tbs_status_t objects_of(vobh_t vobh, std::initializer_list<int32_t> mtypes) {
  for (const int32_t m : mtypes)
    if (const tbs_status_t st = objects_of(vobh, m); st != 0) return st;
  return 0;
}

// The view of an association by its uuid, or "unknown" when the VOB cannot say.
void assoc_view(vobh_t vobh, tbs_dbid_t view) {
  tbs_uuid_t uuid{};
  char uuid_text[kIdSize] = "";
  // The sizes of 0 with null buffers ask for the uuid alone. A view dbid of 0 or a failed request
  // prints unknown, and the listing goes on with the next association.
  if (view != 0 && ob_view_get_info(vobh, view, 0, nullptr, 0, nullptr, &uuid) == 0)
    text("view uuid", tbs_uuid_to_str(&uuid, uuid_text));
  else
    quoted("view_uuid", "unknown");
}

// Each association of a view with an activity (`streams` 0) or a stream, one a line.
tbs_status_t assocs(vobh_t vobh, int streams) {
  header(streams != 0 ? "stream-view assocations" : "activity-view assocations");
  return each_batch<vob_sfm_view_assoc_t>(
      vobh,
      [&](ob_cursor_t **c, int32_t max, vob_sfm_view_assoc_t *got, int32_t *n) {
        return streams != 0 ? sfm_view_get_all_stream_assocs(vobh, c, max, got, n)
                            : sfm_view_get_all_activity_assocs(vobh, c, max, got, n);
      },
      [&](const vob_sfm_view_assoc_t &a) {
        // Both lists fill the same kind of record, so stream_dbid holds the activity when
        // activities were asked for; only the label tells them apart.
        number(streams != 0 ? "  stream" : "  activity", a.stream_dbid);
        sep();
        assoc_view(vobh, a.view_dbid);
        nl();
        return tbs_status_t(0);
      });
}

// The work table of a VOB below feature level 7: one line per work item.
tbs_status_t work_table(vobh_t vobh) {
  header("work table");
  return each_batch<ob_work_info_t>(
      vobh,
      [&](ob_cursor_t **c, int32_t max, ob_work_info_t *work, int32_t *n) {
        return ob_next_work(vobh, 0, nullptr, 0, c, max, work, n);
      },
      [](const ob_work_info_t &work) {
        char uuid[kIdSize] = "";
        number("user", work.user);
        sep();
        number("activity", work.activity);
        sep();
        text("view uuid", tbs_uuid_to_str(&work.view, uuid));
        nl();
        return tbs_status_t(0);
      });
}

// The verbose listings of a VOB: its predefined directories and its objects by meta-type.
tbs_status_t vob_listings(vobh_t vobh, int32_t level) {
  header("predefined directories");
  for (const auto &[wk, what] : {std::pair{2u, "root nsdir element"},
                                 std::pair{17u, "lost+found nsdir element"}}) {
    tbs_dbid_t dir = 0;
    if (const tbs_status_t st = map_get_wk_obj(vobh, wk, &dir); st != 0) return st;
    listing(dir, what);
  }
  int32_t known = 0;
  tbs_status_t st = ob_get_num_mtypes(vobh, &known);
  if (st != 0) return st;
  // Numbers at or above the VOB's count of meta-types are skipped: with a count of 43 the list
  // stops after 29, and 43 and 44 are left out. The groups after this one are not tested that way.
  for (const int32_t m : {13, 14, 15, 16, 17, 18, 20, 27, 29, 43, 44})
    if (m < known && (st = objects_of(vobh, m)) != 0) return st;
  if ((st = objects_of(vobh, {24, 12, 25})) != 0) return st;
  // Level 6 ends with the work table; level 7 goes on to other meta-types and to the view
  // associations in its place.
  if (level < 7) {
    if ((st = objects_of(vobh, {28, 30, 31, 34, 32, 33})) != 0) return st;
    return work_table(vobh);
  }
  if ((st = objects_of(vobh, {36, 37, 39, 38, 41, 35, 40})) != 0) return st;
  if ((st = assocs(vobh, 0)) != 0) return st;
  return assocs(vobh, 1);
}

// The owner's identities under `title`: user, primary group and each further group by name
// ("unknown" when the identities cannot be resolved).
void owner_lines(const char *title, const credutl_sid_credentials_t &owner) {
  header(title);
  credutl_string_credentials_t names{};
  // When the conversion fails, `shown` answers unknown for each line and names is not freed. The
  // number of group lines comes from owner and not from the names, so it is the same either way.
  const bool named = credutl_sid_credentials_to_string_credentials(&owner, &names) == 0;
  const auto shown = [named](const char *name) {
    return named && name != nullptr ? name : "unknown";
  };
  quoted("  vob owner user", shown(names.user));
  nl();
  quoted("  vob owner primary group", shown(names.group));
  nl();
  for (int i = 0; i < owner.ngroups && i < CREDUTL_MAX_GROUPS; ++i) {
    quoted("  vob owner additional group", shown(named ? names.groups[i] : nullptr));
    nl();
  }
  if (named) credutl_free_string_credentials(&names);
}

// Indexed by the evil-twin level, so the order of the texts is fixed: level 2 is enabled with
// warning.
constexpr const char *kEnforcement[] = {"unknown", "enabled", "enabled with warning", "disabled",
                                        "not supported"};

// The VOB's owners, evil-twin setting, replica, host and directories, and its handle's cache
// statistics; the listings of its objects come with `verbose`.
tbs_status_t vob_part(vobh_t vobh, int verbose) {
  const credutl_sid_credentials_t *disk = nullptr;
  // The credentials are only read through this pointer, and nothing here frees them.
  tbs_status_t st = map_get_vob_owner(vobh, &disk);
  if (st != 0) return st;
  owner_lines("vob owner (disk-based) information", *disk);
  int32_t level = 0;
  if ((st = map_get_feature_level(vobh, &level)) != 0) return st;
  if (level > 6) {
    credutl_sid_credentials_t db_owner{};
    if ((st = ob_get_vob_owner_db(vobh, &db_owner)) != 0) return st;
    owner_lines("vob owner (db-based) information", db_owner);
    vob_evil_twin_info_t twin{};
    if ((st = ob_evil_twin_get_info(vobh, &twin)) != 0) return st;
    header("evil twin enforcement");
    // A level outside the table, 5 for example, prints the header with no lines below it. The sign
    // is tested first because the cast would turn a negative level into a huge index.
    if (twin.level >= 0 && size_t(twin.level) < std::size(kEnforcement)) {
      quoted("  enforcement", kEnforcement[twin.level]);
      nl();
      quoted("  case sensitivity", twin.case_sensitive != 0 ? "on" : "off");
      nl();
    }
  }
  tbs_dbid_t replica = 0;
  if ((st = map_get_wk_obj(vobh, kWkLocalReplica, &replica)) != 0) return st;
  number("this replica dbid", replica);
  nl();
  // Failures to get the host or the directories do not end the dump: a pointer that is still null
  // prints as an empty string, or as the not-mounted text for the mount directory.
  const char *host = nullptr, *local = nullptr, *stg = nullptr, *mount = nullptr;
  (void)map_get_fsname(vobh, &host, &local);
  quoted("hostname", host != nullptr ? host : "");
  nl();
  (void)map_get_stg_pname(vobh, &stg);
  quoted("storage dir", stg != nullptr ? stg : "");
  nl();
  if (map_get_mount_dir_pname(vobh, 1, 0, &mount) != 0 || mount == nullptr) mount = kNotMounted;
  quoted("mount dir", mount);
  nl();
  (void)map_all_cache_action(vobh, VOB_CACHE_PRINT, 0);
  return verbose != 0 ? vob_listings(vobh, level) : 0;
}

tbs_status_t element_part(vobh_t vobh, tbs_dbid_t elem, int verbose) {
  bool first = true;
  // The pool kinds in the order they are printed. One that is not found is left out. Kind 2 is
  // also left out when its pool is 0, while a 0 for kind 1 or 3 is printed.
  for (const vob_poolkind_t kind : {1, 3, 2}) {
    tbs_dbid_t pool = 0;
    const tbs_status_t st = elem_get_pool(vobh, elem, kind, &pool);
    if (lost(vobh, st)) return st;
    if (st == TBS_ST_NOT_FOUND || (st == 0 && pool == 0 && kind == 2)) continue;
    if (st != 0) return st;
    // The separator goes before each pool but the first, so a skipped kind leaves no gap, and the
    // line end below is printed only if a pool was.
    if (!first) sep();
    first = false;
    const char *kname = utl_poolkind_to_name(kind);
    number(kname != nullptr ? kname : "", pool);
  }
  if (!first) nl();
  tbs_dbid_t crde = 0;
  // An optional item: a failed read is passed over as long as the dump's transaction still stands.
  const tbs_status_t crde_st = elem_get_crde(vobh, elem, &crde);
  if (lost(vobh, crde_st)) return crde_st;
  if (crde_st == 0 && crde != 0) {
    number("crde", crde);
    nl();
  }
  if (verbose == 0) return 0;
  header("branches");
  tbs_dbid_t main = 0;
  tbs_status_t st = elem_get_main_branch(vobh, elem, &main);
  if (st != 0) return st;
  return branch_tree(vobh, main);
}

// The labels, nine on the header's line, then ten per line after a line end and a blank.
tbs_status_t labels(vobh_t vobh, tbs_dbid_t version) {
  ob_cursor_t *cursor = nullptr;
  int32_t printed = 0;
  do {
    tbs_dbid_t types[kBatch];
    int32_t count = 0;
    const tbs_status_t st = ver_next_labels(vobh, version, &cursor, kBatch, types, &count);
    if (st != 0) {
      (void)ob_cursor_close(vobh, &cursor);
      return st;
    }
    for (int32_t i = 0; cursor != nullptr && i < count; ++i) {
      if (printed == 0) imsg_print(IMSG_KIND_OK, _obj_vob_msg_table_adr(), kFormHeader, "labels");
      ++printed;
      // The count has been raised already, so the new line starts before label 10, 20 and so on.
      // With 12 labels, 1 to 9 stand after the header and 10 to 12 on the second line.
      if (printed % 10 == 0) {
        nl();
        common(kCmsgSpace);
      }
      char name[kTextSize];
      name_of(vobh, types[i], name);
      common(kCmsgSpace);
      imsg_print(IMSG_KIND_OK, _tbs_cmsg_tbs_msg_table_adr(), kCmsgText, name);
    }
  } while (cursor != nullptr);
  if (printed > 0) nl();
  return 0;
}

tbs_status_t version_part(vobh_t vobh, tbs_dbid_t version, int32_t mtype) {
  char idstr[kTextSize] = "";
  tbs_status_t st = ver_get_idstr(vobh, version, sizeof idstr, idstr);
  if (st != 0) return st;
  quoted("idstr", idstr);
  nl();
  tbs_dbid_t elem = 0, branch = 0;
  if ((st = map_ver_get_elem(vobh, version, &elem)) != 0) return st;
  if ((st = map_ver_get_branch(vobh, version, &branch)) != 0) return st;
  number("elem", elem);
  sep();
  number("branch", branch);
  vob_ckout_info_t ck{};
  // The status chooses the form of the rest of the line. 0 means a checked-out version, shown with
  // its predecessor, reservation and view; not found means one that has a version number; other
  // statuses end the dump.
  st = ver_get_ckout_info(vobh, version, &ck);
  if (st == 0) {
    sep();
    number("pred ver", ck.pred_ver_dbid);
    sep();
    number("pred ver num", ck.count);
    sep();
    text("reserved", ck.reserved != 0 ? "TRUE" : "FALSE");
    nl();
    char uuid[kIdSize] = "";
    form(kFormView, "view", ck.view_host, ck.view_host_pname, tbs_uuid_to_str(&ck.view_uuid, uuid));
    nl();
    if (ck.master_replica_dbid != 0) {
      number("not branch mastered, checked out by replica dbid", ck.master_replica_dbid);
      nl();
    }
  } else if (st == TBS_ST_NOT_FOUND) {
    uint32_t num = 0;
    if ((st = ver_get_ver_num(vobh, version, &num)) != 0) return st;
    sep();
    number("ver num", num);
    uint32_t vob_flags = 0;
    tbs_dbid_t vob_obj = 0;
    // The line count depends on a flag of the VOB object, well-known object 1. If that object or
    // its flags cannot be read, the count is left out without a failure. Directory versions,
    // meta-type 3, come through here too but have no line count.
    if (map_get_wk_obj(vobh, 1, &vob_obj) == 0 && map_obj_get_flags(vobh, vob_obj, &vob_flags) == 0 &&
        (vob_flags & kVobLineCount) != 0 && (mtype == kMtypeVersion || mtype == kMtypeDoVersion)) {
      tbs_fstat_db_t fs{};
      if ((st = obj_get_stored_fstat_db(vobh, version, &fs)) != 0) return st;
      sep();
      // The stored size is one more than the count: 121 prints as 120. A size of 0 is handled
      // apart, since subtracting 1 from it would wrap round to the largest unsigned value.
      const uint64_t stored = uint64_t(fs.size);
      form(kFormLong, "line count", static_cast<unsigned long long>(stored == 0 ? 0 : stored - 1));
    }
    nl();
  } else {
    return st;
  }
  char cont[kTextSize] = "";
  // Asked first because its status tells whether there is a container at all. Not found leaves the
  // container line out, and the labels still follow.
  st = ver_get_container_pname(vobh, version, 1, sizeof cont, cont);
  if (st == 0) {
    tbs_dbid_t data_ver = 0, cont_dbid = 0;
    if ((st = ver_get_data_pred_ver(vobh, version, &data_ver, &cont_dbid)) != 0) return st;
    number("cont dbid", cont_dbid);
    sep();
    quoted("container", cont);
    nl();
  } else if (st != TBS_ST_NOT_FOUND) {
    return st;
  }
  return labels(vobh, version);
}

tbs_status_t branch_part(vobh_t vobh, tbs_dbid_t branch, int verbose) {
  tbs_dbid_t elem = 0;
  // Element, pathname and next number are all read before the first is printed, so a failure
  // leaves no half line.
  tbs_status_t st = branch_get_elem(vobh, branch, &elem);
  if (st != 0) return st;
  char pname[kTextSize] = "";
  if ((st = branch_get_pname(vobh, branch, sizeof pname, pname)) != 0) return st;
  uint32_t next = 0;
  if ((st = branch_get_next_ver_num(vobh, branch, &next)) != 0) return st;
  number("elem", elem);
  sep();
  quoted("pname", pname);
  sep();
  number("next ver num", next);
  nl();
  if (verbose == 0) return 0;
  header("versions");
  st = each_batch<tbs_dbid_t, kBranchVerBatch>(
      vobh,
      [&](auto c, int32_t max, auto vers, auto n) {
        return branch_next_vers(vobh, branch, c, max, vers, n);
      },
      [vobh](tbs_dbid_t version) {
        uint32_t num = 0;
        const tbs_status_t s = ver_get_ver_num(vobh, version, &num);
        if (s == 0)
          form(kFormBranchVer, static_cast<unsigned long>(num), static_cast<unsigned long>(version));
        return s;
      });
  // The branch's checkouts come after its versions, and only when the version list went through.
  return st != 0 ? st : branch_checkouts(vobh, branch);
}

tbs_status_t replica_part(vobh_t vobh, tbs_dbid_t replica) {
  // The requests below take this area for what info and the epoch row point to, so it has to last
  // until the lines are printed.
  DumpArea area;
  if (area.a == nullptr) return TBS_ST_ENOMEM;
  vob_replica_info_t info{};
  vob_td_preserve_t mode{};
  tbs_status_t st = replica_get_info(vobh, replica, area.a, &info, &mode);
  if (st == 0) {
    quoted("host name", info.name != nullptr ? info.name : "");
    nl();
    // A time of 0 prints as a plain 0 and is not formatted as a date.
    const char *date = info.time != 0 ? date_fmt_token_utc(int64_t(info.time)) : "0";
    text("incarnation", date != nullptr ? date : "");
    nl();
    vob_epoch_row_entry_t *row = nullptr;
    int32_t count = 0;
    st = replica_get_epoch_row(vobh, replica, area.a, &row, &count);
    if (st == 0) {
      header("epoch row");
      for (int32_t i = 0; i < count; ++i) {
        sep();
        form(kFormWide, "replica", static_cast<unsigned long>(row[i].replica_dbid));
        sep();
        form(kFormWide, "oplog id", static_cast<unsigned long>(row[i].oplog_id));
        nl();
      }
    }
  }
  return st;
}

tbs_status_t pool_part(vobh_t vobh, tbs_dbid_t pool) {
  DumpArea area;
  if (area.a == nullptr) return TBS_ST_ENOMEM;
  vob_pool_info_t info{};
  char pname[kTextSize] = "";
  // Both requests are made before the first line, so a pool whose pathname cannot be had prints
  // none of this part.
  tbs_status_t st = pool_get_info(vobh, pool, area.a, &info);
  if (st == 0) st = pool_get_pname(vobh, pool, 1, sizeof pname, pname);
  if (st == 0) {
    const char *kind = utl_poolkind_to_name(info.kind);
    text("kind", kind != nullptr ? kind : "");
    nl();
    quoted("pname", pname);
    nl();
    form(kFormSigned, "size_max", int(info.max_size));
    sep();
    form(kFormSigned, "size_reclaim", int(info.reclaim_size));
    sep();
    form(kFormSigned, "age", int(info.age));
    nl();
    if (info.alert_cmd != nullptr && info.alert_cmd[0] != '\0') {
      quoted("alert_cmd", info.alert_cmd);
      nl();
    }
  }
  return st;
}

// A replica type's gateway and filter entries.
tbs_status_t rptype_lines(vobh_t vobh, tbs_dbid_t type) {
  DumpArea area;
  if (area.a == nullptr) return TBS_ST_ENOMEM;
  vob_rptype_info_t info{};
  const tbs_status_t st = rptype_get_info(vobh, type, area.a, &info);
  if (st == 0) {
    number("gateway dbid", info.rptype_dbid);
    nl();
    // The entry pointer is tested along with the count, so a count without entries prints nothing.
    for (int32_t i = 0; i < info.entry_count && info.entries != nullptr; ++i) {
      header("filter entries");
      sep();
      form(kFormSigned, "kind", int(info.entries[i].kind));
      sep();
      number("obj", info.entries[i].obj_dbid);
      nl();
    }
  }
  return st;
}

// An activity type's name generation and process element.
tbs_status_t actype_lines(vobh_t vobh, tbs_dbid_t type) {
  // As in replica_part and pool_part, the strings in info may lie in this area, so they are
  // printed while it exists.
  DumpArea area;
  if (area.a == nullptr) return TBS_ST_ENOMEM;
  vob_actype_info_t info{};
  const tbs_status_t st = actype_get_info(vobh, type, area.a, &info);
  if (st == 0) {
    const char *rule = utl_namegen_rule_to_str(info.kind);
    text("namegen rule", rule);
    nl();
    quoted("namegen format", info.proc_elem_name);
    nl();
    number("namegen seq", info.count);
    nl();
    number("process elem", info.proc_dbid);
    sep();
    quoted("process ver selector", info.ver_selector);
    nl();
  }
  return st;
}

// The role maps that use a policy, 8 per request, each request in a read transaction of its
// own.
tbs_status_t policy_lines(vobh_t vobh, tbs_dbid_t policy) {
  header("rolemaps attached to this policy");
  ob_cursor_t *cursor = nullptr;
  // The cursor outlives the transactions: each round opens one, reads a batch and ends it before
  // the ids are printed. On a failure the cursor is closed before the transaction is aborted, and
  // the status goes out through `reported`.
  do {
    db_db_h_t dbh = nullptr;
    tbs_status_t st = map_db_start_trans(vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
    if (st != 0) return reported(st);
    tbs_dbid_t rolemaps[kBatch];
    int32_t count = 0;
    st = policy_next_rolemaps(vobh, policy, &cursor, kBatch, rolemaps, &count);
    if (st != 0) {
      (void)ob_cursor_close(vobh, &cursor);
      (void)map_db_abort_trans(vobh, &dbh);
      return reported(st);
    }
    if ((st = map_db_end_trans(vobh, &dbh)) != 0) {
      (void)ob_cursor_close(vobh, &cursor);
      return reported(st);
    }
    for (int32_t i = 0; cursor != nullptr && i < count; ++i) {
      number("rolemap dbid", rolemaps[i]);
      nl();
    }
  } while (cursor != nullptr);
  return 0;
}

// A role map's policy and effective ACL; verbose, the objects it protects, 32 per request.
tbs_status_t rolemap_lines(vobh_t vobh, tbs_dbid_t rolemap, int verbose) {
  tbs_dbid_t policy = 0, eacl = 0;
  // Both ids are read before either is printed. The effective ACL is also needed for the listing
  // below.
  tbs_status_t st = rolemap_get_policy(vobh, rolemap, 1, &policy);
  if (st == 0) st = rolemap_get_eacl(vobh, rolemap, &eacl);
  if (st != 0) return reported(st);
  number("policy dbid", policy);
  nl();
  number("eacl dbid", eacl);
  nl();
  if (verbose == 0) return 0;
  header("objects protected by this rolemap");
  st = each_batch<tbs_dbid_t, kBranchVerBatch>(
      vobh,
      [&](ob_cursor_t **c, int32_t max, tbs_dbid_t *objs, int32_t *n) {
        // The protected objects are looked up by the effective ACL and not by the role map's own
        // dbid.
        return rolemap_next_objs(vobh, eacl, 0, c, max, objs, n);
      },
      [&](tbs_dbid_t obj) {
        int32_t mtype = 0;
        // The meta-type is read for each object because it forms the label, so one object that
        // cannot be read ends the list.
        const tbs_status_t s = map_obj_get_mtype(vobh, obj, &mtype);
        if (s != 0) return s;
        const char *mname = utl_mtype_to_str(mtype);
        number((std::string(mname != nullptr ? mname : "") + " dbid").c_str(), obj);
        nl();
        return tbs_status_t(0);
      });
  return st != 0 ? reported(st) : 0;
}

// The lines every kind of type shares, then the own lines of element types, replica types,
// activity types, policies and role maps.
tbs_status_t type_part(vobh_t vobh, tbs_dbid_t type, int32_t mtype, int verbose) {
  // Only branch, attribute and label types have an occurrence rule.
  vob_occurs_t occurs = 0;
  tbs_status_t st = 0;
  if (mtype == kMtypeBrtype || mtype == kMtypeAttype || mtype == kMtypeLbtype)
    st = type_get_occurs(vobh, type, &occurs);
  if (st != 0) return st;
  // occurs keeps its 0 for the kinds that were not asked, and 0 prints no line.
  const char *occurs_name = occurs != 0 ? utl_occurs_to_str(occurs) : nullptr;
  if (occurs_name != nullptr) {
    text("occurs", occurs_name);
    nl();
  }
  if (mtype == kMtypeEltype) {
    vob_mtype_t instance = 0;
    if ((st = eltype_get_elem_mtype(vobh, type, &instance)) != 0) return st;
    const char *iname = instance != 0 ? utl_mtype_to_str(instance) : nullptr;
    if (iname != nullptr) {
      text("instance mtype", iname);
      nl();
    }
  }
  tbs_dbid_t super = 0;
  if ((st = type_get_supertype(vobh, type, &super)) != 0) return st;
  if (super != 0) {
    number("supertype", super);
    nl();
  }
  // Shared by all the batches: the label is printed once before the first attribute type, and the
  // line end only if there was one.
  bool any = false;
  st = each_batch<tbs_dbid_t>(
      vobh,
      [&](auto c, int32_t max, auto attypes, auto n) {
        return type_next_attr_types(vobh, type, c, max, attypes, n);
      },
      [&any](tbs_dbid_t attype) {
        if (!any) {
          obj_dump_impl::label("attribute types");
          blank();
        }
        any = true;
        bare(attype);
        return tbs_status_t(0);
      });
  if (st != 0) return st;
  if (any) nl();
  vob_master_kind_t kind = 0;
  if ((st = type_get_master_kind(vobh, type, &kind)) != 0) return st;
  // A kind outside 0 to 2 still prints a line, so an unexpected value shows up in the dump instead
  // of stopping it.
  text("mastership kind", kind == 1 ? "shared" : kind == 2 ? "unshared" : kind == 0 ? "null"
                                                                                  : "unrecognized value");
  nl();
  // Element types are complete after their merge type. Of the others, only the kinds in the switch
  // below have lines of their own.
  if (mtype == kMtypeEltype) {
    int32_t merge = 0;
    if ((st = eltype_get_mergetype(vobh, type, &merge)) != 0) return st;
    const char *mname = utl_mergetype_to_str(vob_mergetype_t(merge));
    text("mergetype", mname != nullptr ? mname : "");
    nl();
    return 0;
  }
  switch (mtype) {
    case kMtypeRptype: return rptype_lines(vobh, type);
    case kMtypeActype: return actype_lines(vobh, type);
    case kMtypePolicy: return policy_lines(vobh, type);
    case kMtypeRolemap: return rolemap_lines(vobh, type, verbose);
    default: return 0;
  }
}

// Attributes of the common tail, 8 per request.
tbs_status_t attributes(vobh_t vobh, tbs_dbid_t obj) {
  // One area holds the values of all the batches and their texts, and it is deleted only after the
  // last one has been printed.
  stg_area_t area = stg_create_area(kTextSize);
  if (area == nullptr) return TBS_ST_ENOMEM;
  ob_cursor_t *cursor = nullptr;
  bool first = true;
  tbs_status_t st = 0;
  do {
    tbs_dbid_t types[kBatch];
    vob_value_t values[kBatch];
    int32_t count = 0;
    if ((st = obj_next_attrs(vobh, obj, &cursor, kBatch, area, types, values, &count)) != 0)
      break;
    for (int32_t i = 0; cursor != nullptr && i < count; ++i) {
      if (first) header("attributes");
      first = false;
      char name[kTextSize];
      name_of(vobh, types[i], name);
      char *value = nullptr;
      // A value that cannot be turned into text prints as empty, so the attribute itself still
      // shows.
      if (val_value_to_str(&values[i], 1, area, &value) != 0) value = nullptr;
      form(kFormAttr, name, value != nullptr ? value : "");
    }
  } while (cursor != nullptr);
  (void)ob_cursor_close(vobh, &cursor);
  stg_delete_area(&area);
  return st;
}

// mtype is the caller's variable, because obj_dump needs it after the transaction has ended.
tbs_status_t dump(vobh_t vobh, tbs_dbid_t obj, int verbose, int32_t &mtype) {
  tbs_dbid_t type = 0;
  uint32_t flags = 0;
  tbs_oid_t oid{};
  tbs_status_t st = map_obj_get_info(vobh, obj, &flags, &mtype, &type, &oid);
  if (st != 0) return st;
  if ((st = common_header(vobh, obj, mtype, oid)) != 0) return st;
  switch (mtype) {
    case kMtypeVob:
      st = vob_part(vobh, verbose);
      break;
    case kMtypeDirElem: case kMtypeFileElem:
      st = element_part(vobh, obj, verbose);
      break;
    case kMtypeVersion:
      st = version_part(vobh, obj, mtype);
      break;
    case kMtypeDirVersion:
      // Directory versions and derived-object versions are versions first: the second part runs
      // only when the version lines succeeded.
      if ((st = version_part(vobh, obj, mtype)) == 0) st = directory_part(vobh, obj, verbose);
      break;
    case kMtypeDoVersion:
      if ((st = version_part(vobh, obj, mtype)) == 0) st = do_part(vobh, obj, mtype);
      break;
    case kMtypeSlink: {
      char link[kTextSize] = "";
      if ((st = slink_get_text(vobh, obj, sizeof link, link)) == 0) {
        quoted("text", link);
        nl();
      }
      break;
    }
    // These have no part of their own. The arrows of a hyperlink object are printed by `tail`,
    // after the attributes.
    case kMtypeHlink: case kMtypeState: case kMtypeRole:
      break;
    case kMtypeBranch:
      st = branch_part(vobh, obj, verbose);
      break;
    case kMtypeReplica:
      st = replica_part(vobh, obj);
      break;
    case kMtypePool:
      st = pool_part(vobh, obj);
      break;
    case 13: case 14: case 15: case 16: case 17: case 18: case 20: case 27: case 29: case 43:
    case 44:
      st = type_part(vobh, obj, mtype, verbose);
      break;
    // Meta-types that are refused. The common header is already out by then; the internal error
    // and the status stop the dump before the attributes.
    case 4: case 19: case 21: case 22: case 23: case 25: case 26:
      tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(), kCmsgUnexpected, kModule,
                        __LINE__, nullptr);
      return TBS_ST_ERROR;
    case kMtypeDo:
      st = do_part(vobh, obj, mtype);
      break;
    // Each meta-type without a case above goes to obj_dump_pm_part, so a new one ends up there
    // until it is given its own case.
    default:
      st = obj_dump_pm_part(vobh, obj, mtype);
      break;
  }
  if (st != 0) return st;
  if ((st = attributes(vobh, obj)) != 0) return st;
  return tail(vobh, obj, mtype);
}

}  // namespace
}  // namespace obj_dump_impl

extern "C" tbs_status_t obj_dump(vobh_t vobh, tbs_dbid_t obj, int verbose) {
  if (imsg_trace_wanted(obj_dump_impl::kFacility, 3))
    imsg_print_shared(IMSG_KIND_TRACE, obj_dump_impl::kFacility, _vob_vob_msg_table_adr(), 2,
                      "obj_dump");
  db_db_h_t dbh = nullptr;
  // This transaction spans the whole dump. Those of flags_line and policy_lines are opened and
  // ended inside it.
  tbs_status_t st = map_db_start_trans(vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return st;
  int32_t mtype = 0;
  st = obj_dump_impl::dump(vobh, obj, verbose, mtype);
  if (st != 0) {
    (void)map_db_abort_trans(vobh, &dbh);
    return st;
  }
  if ((st = map_db_end_trans(vobh, &dbh)) != 0) return st;
  // dump has filled mtype. For the two derived-object kinds the reference count is thus the last
  // line printed, after the hyperlinks, and it is left out when ending the transaction failed.
  if (mtype == obj_dump_impl::kMtypeDoVersion || mtype == obj_dump_impl::kMtypeDo)
    return obj_dump_impl::ref_count_line(vobh, obj);
  return 0;
}
