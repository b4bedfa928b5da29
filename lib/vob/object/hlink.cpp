// Hyperlink reads: id strings and texts, the arrows each VOB keeps, the objects at the ends
// (one or a batch, across VOBs), the full information, and the two display texts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hlink_priv.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/val.h"

namespace {

using vob::hlinkr::Away;
using vob::hlinkr::kHlink;
using vob::objr::Read;

constexpr const char kHlinkModule[] = "hlink";
constexpr vob_mtype_t kHlinkMtypeHlink = 10;
constexpr vob_wkobj_t kHlinkWkFromText = 11;
constexpr vob_wkobj_t kHlinkWkToText = 12;
constexpr int kHlinkCommonBufferTooSmall = 45;
constexpr int kHlinkIdNotAvailable = 5;
constexpr int kHlinkObjNotAvailable = 6;
constexpr size_t kTypeNameSize = 257;
constexpr size_t kHlinkIdSize = 1024;
constexpr uint32_t kTextStart = 256;

// Ties the shared read wrapper to this module's kHlink context, so an entry point supplies only
// its name, a verdict on its arguments and a body.
template <class Body>
tbs_status_t hlink_with_read(vobinfo_t *v, const char *routine, bool args_ok, Body body) {
  return vob::objr::with_read(v, routine, args_ok, body, kHlink);
}

// The arrows use the null oid as a marker: a null VOB oid for an end means that the end does not
// exist, so callers test for it before trying to reach a VOB.
bool hlink_null_oid(const tbs_oid_t &o) {
  static const tbs_oid_t kNull = TBS_OID_NULL;
  return memcmp(&o, &kNull, sizeof o) == 0;
}
bool hlink_same_oid(const tbs_oid_t &a, const tbs_oid_t &b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

// The trace-time check of a hyperlink argument.
tbs_status_t check_hlink(vobinfo_t *v, const char *routine, tbs_dbid_t hlink) {
  // Without tracing this returns 0 at once, so a 0 from here does not prove that the dbid names a
  // hyperlink.
  if (!imsg_trace_wanted(vob::hlinkr::kHlinkSubsystem, 1)) return 0;
  if (hlink == 0) return vob::objr::invalid(kHlink, routine, __LINE__, TBS_ST_ERROR);
  Read r(v, routine, kHlink);
  tbs_status_t st = r.check(r.start(), __LINE__);
  vob_mtype_t m = 0;
  if (st == 0) st = r.check(vob::objr::mtype_of(v, hlink, &m), __LINE__);
  if (st != 0) return st;
  // The read is finished before the type is judged, so a wrong type is reported with no read of
  // this function still open.
  if ((st = r.finish(__LINE__)) != 0) return st;
  return m == kHlinkMtypeHlink ? 0 : vob::objr::not_supported(kHlink, routine, m, __LINE__);
}

// Clears the whole struct first and then fills it, even when the database call fails, so the
// contents count only if the result is 0. The handle and the VOB are set here because the database
// call does not return them.
tbs_status_t read_arrow(Read &r, tbs_dbid_t h, hlink_hlinkh_arrow_t *a) {
  memset(a, 0, sizeof *a);
  a->vobh = r.vob();
  a->hlinkh = h;
  db_dbid_t type = 0;
  const int32_t db = db_arrow_get(r.dbh(), h, &type, &a->hlink_vob, &a->hlink, &a->from_vob,
                                  &a->from_obj, &a->to_vob, &a->to_obj);
  a->hltype = type;
  return r.check_db(db, __LINE__);
}

// The handle of `v`'s arrow for the hyperlink: 1002 when it has none.
tbs_status_t find_arrow(Read &r, const tbs_oid_t &hlink, tbs_dbid_t *h) {
  db_dbid_t got = 0;
  const int32_t db = db_hlink_find_arrow(r.dbh(), &hlink, &got);
  // Goes through r.failed, so a missing arrow ends the read as a failure. Callers that can live
  // without an arrow ask the database themselves and test for DB_S_NOT_FOUND instead.
  if (db == DB_S_NOT_FOUND) return r.failed(TBS_ST_NOT_FOUND, __LINE__);
  *h = got;
  return r.check_db(db, __LINE__);
}

// A read in `there`, the transaction of `here` set aside when the two differ.
template <class Body>
tbs_status_t read_in(vobinfo_t *here, vobinfo_t *there, const char *routine, Body body) {
  // With the same VOB on both sides Away gets a null handle, its leave and back do nothing, and
  // the body runs as a read inside whatever transaction is already open.
  Away away(here != there ? here : nullptr);
  tbs_status_t st = away.leave();
  if (st != 0) return st;
  Read r(there, routine, kHlink);
  if ((st = r.check(r.start(), __LINE__)) == 0 && (st = body(r)) == 0 && r.started())
    st = r.finish(__LINE__);
  // Runs after success and failure alike, because the caller of `here` still counts on its
  // transaction being open. An error from the read wins over one from the restart.
  const tbs_status_t back = away.back();
  return st != 0 ? st : back;
}

// The dbid of an oid inside `r`'s transaction; 1002 for an oid the VOB does not know.  The
// database is asked directly so that an unknown oid, which these reads take as an answer,
// leaves the transaction (and the caller's around it) open.
tbs_status_t oid_dbid(Read &r, const tbs_oid_t &oid, tbs_dbid_t *dbid) {
  db_dbid_t found = 0;
  const int32_t db = db_obj_oid_to_dbid(r.dbh(), &oid, &found);
  *dbid = 0;
  // Two database codes both mean an unknown oid and become one status, returned without touching
  // the read. *dbid is already 0 by then, so a caller that accepts the answer holds the value for
  // no object.
  if (db == DB_S_DBID_NOT_FOUND || db == DB_S_NOT_FOUND) return TBS_ST_NOT_FOUND;
  if (db != 0) return r.db_failed(db, __LINE__);
  *dbid = found;
  return 0;
}

// The dbid of an oid in `there`; 1002 for an oid it does not know.
tbs_status_t dbid_in(vobinfo_t *here, vobinfo_t *there, const tbs_oid_t &oid, tbs_dbid_t *dbid) {
  return read_in(here, there, "hlink_oid_to_dbid", [&](Read &r) {
    const tbs_status_t st = oid_dbid(r, oid, dbid);
    // An unknown oid ends the read through finish with the status passed along, not through the
    // failure path, so callers can compare the result with TBS_ST_NOT_FOUND and carry on.
    return st == TBS_ST_NOT_FOUND ? r.finish(__LINE__, st) : st;
  });
}

// The room a batch call needs when its caller gave none.
template <class T>
T *hlink_room(T *given, std::vector<T> &own, int32_t count) {
  // The result may point into `own`, so that vector must outlive every use of the pointer and must
  // not be resized meanwhile. A buffer given by the caller must hold `count` entries.
  if (given != nullptr) return given;
  own.assign(size_t(count), T{});
  return own.data();
}

// The growable text in an area: four header words and the characters.
class Text {
 public:
  explicit Text(stg_area_t area) : area_(area) {}
  // Only a heap block that was never handed out is freed here; in any other area the block is left
  // to the area. After keep() the characters belong to the caller.
  ~Text() {
    if (!kept_ && base_ != nullptr && area_ == STG_AREA_HEAP) stg_free(base_);
  }
  bool add(const char *s) {
    const size_t n = strlen(s);
    if (!fit(len_ + n + 1)) return false;
    memcpy(chars() + len_, s, n + 1);
    len_ += n;
    return true;
  }
  // The characters, handed to the caller.
  char *keep() {
    // Makes room for the terminator even if nothing was added, so an empty text still yields a
    // valid empty string and null means only that the allocation failed.
    if (!fit(len_ + 1)) return nullptr;
    kept_ = true;
    return chars();
  }

 private:
  stg_area_t area_;
  char *base_ = nullptr;
  uint32_t cap_ = 0;
  size_t len_ = 0;
  bool kept_ = false;

  char *chars() { return base_ + HLINK_TEXT_HEADER_SIZE; }
  // Makes room for `need` characters, terminator included and header not. The first block has 256;
  // later ones double, or take the exact need if that is more. With 250 characters held, adding 10
  // needs 261, so the room grows from 256 to 512; a first add of 300 needs 301 and gets exactly
  // that.
  bool fit(size_t need) {
    if (base_ != nullptr && need <= cap_) return true;
    uint32_t cap = cap_ == 0 ? kTextStart : cap_ * 2;
    if (cap < need) cap = uint32_t(need);
    auto *grown = static_cast<char *>(stg_alloc(area_, HLINK_TEXT_HEADER_SIZE + cap));
    if (grown == nullptr) return false;
    // The first word records the room for characters without the header. Callers receive the
    // address just past the header, so the pointer they hold is not the start of the allocated
    // block.
    const uint32_t header[4] = {cap, 1, uint32_t(reinterpret_cast<uintptr_t>(area_)), 0};
    memcpy(grown, header, sizeof header);
    if (base_ != nullptr) {
      // The extra byte carries the terminator along, so the text is a complete string after each
      // growth. The old block must stay alive until this copy is done.
      memcpy(grown + HLINK_TEXT_HEADER_SIZE, chars(), len_ + 1);
      if (area_ == STG_AREA_HEAP) stg_free(base_);
    } else {
      grown[HLINK_TEXT_HEADER_SIZE] = '\0';
    }
    base_ = grown;
    cap_ = cap;
    return true;
  }
};

std::string hlink_table_text(int index) {
  char buf[256];
  if (imsg_snprintf(buf, sizeof buf, _hlink_vob_msg_table_adr(), index) < 0) return "";
  return buf;
}

// The name shown for an end: the given one, "<object not available>" for an end that exists
// or is unavailable, else none.
const char *shown_name(const char *name, tbs_dbid_t obj, int32_t unavailable,
                       std::string *standin) {
  // The result is the caller's name, null, or a pointer into *standin, so the string behind
  // `standin` must live, unchanged, as long as the result is used. Null makes the formatters leave
  // the end out.
  if (name != nullptr) return name;
  if (obj == 0 && !unavailable) return nullptr;
  *standin = hlink_table_text(kHlinkObjNotAvailable);
  return standin->c_str();
}

hlink_hlinkh_arrow_t *new_arrow(stg_area_t area, const hlink_hlinkh_arrow_t &a) {
  auto *p = static_cast<hlink_hlinkh_arrow_t *>(stg_alloc(area, sizeof a));
  if (p != nullptr) *p = a;
  return p;
}

}  // namespace

// --- The crossing ---

tbs_status_t vob::hlinkr::Away::leave() {
  // Having no transaction to leave is a success: a null handle, a failed query or a level of 0
  // returns 0 with left_ still false, and back() then does nothing.
  if (v_ == nullptr || left_) return 0;
  int32_t level = 0;
  if (map_get_curr_trans_info(v_, &area_, &intent_, &level) != 0 || level <= 0) return 0;
  left_ = true;
  // count_ receives how deep the ended transaction was nested. Together with the area and intent
  // saved above, it is what back() needs to restart at the same level.
  return map_really_end_trans(v_, &count_);
}

tbs_status_t vob::hlinkr::Away::back() {
  if (!left_) return 0;
  // Cleared before the restart, so a second call does not start the transaction twice.
  left_ = false;
  return count_ > 0 ? map_restart_trans_at_level(v_, area_, intent_, count_) : 0;
}

extern "C" {

tbs_status_t hlink_get_idstr(vobh_t v, tbs_dbid_t hlink, size_t size, char *buffer) {
  static constexpr const char kName[] = "hlink_get_idstr";
  if (vob::check_handle(v, kHlinkModule, __LINE__)) {
    const tbs_status_t st = check_hlink(v, kName, hlink);
    if (st != 0) return st;
  }
  return hlink_with_read(v, kName, buffer != nullptr, [&](Read &r) {
    tbs_dbid_t type = 0;
    char name[kTypeNameSize];
    const char *mount = nullptr;
    tbs_status_t st = map_obj_get_type(v, hlink, &type);
    if (st == 0) st = map_obj_get_name(v, type, sizeof name, name);
    if (st == 0) st = map_get_mount_dir_pname(v, 1, 1, &mount);
    if (st != 0) return r.check(st, __LINE__);
    // A type named Merge, dbid 52 and mount directory /vobs/src give "Merge@52@/vobs/src", 18
    // characters, so `size` must be at least 19. The dbid is printed as a signed 32-bit number,
    // the same range that parse_idstr accepts.
    const int n = snprintf(buffer, size, "%s@%d@%s", name, int32_t(hlink), mount);
    // snprintf returns the length it wanted to write, without the terminator, so n equal to `size`
    // already means that the last character was cut. The buffer then holds a shortened id and must
    // not be used.
    if (n < 0 || size_t(n) >= size) {
      tbs_log_int_error(vob::hlinkr::kHlinkSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                        kHlinkCommonBufferTooSmall, kHlinkModule, __LINE__, nullptr);
      return r.failed(TBS_ST_ENAMETOOLONG, __LINE__);
    }
    return 0;
  });
}

tbs_status_t hlink_get_text(vobh_t v, tbs_dbid_t hlink, stg_area_t area, int from_end,
                            char **text) {
  static constexpr const char kName[] = "hlink_get_text";
  if (vob::check_handle(v, kHlinkModule, __LINE__)) {
    const tbs_status_t st = check_hlink(v, kName, hlink);
    if (st != 0) return st;
  }
  return hlink_with_read(v, kName, text != nullptr && area != STG_AREA_NULL, [&](Read &r) {
    tbs_dbid_t attype = 0;
    // The texts are stored as attributes of the hyperlink, one attribute type for each end, and
    // from_end chooses which type to look up.
    tbs_status_t st = map_get_wk_obj(v, from_end ? kHlinkWkFromText : kHlinkWkToText, &attype);
    if (st != 0) return r.check(st, __LINE__);
    // Without the attribute type no hyperlink can carry such a text, so this is answered as not
    // found and the read is finished in the normal way.
    if (attype == 0) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
    vob_value_t value;
    memset(&value, 0, sizeof value);
    // The value is built in the caller's area and its string is handed out without a copy, so it
    // follows the lifetime rules of that area.
    st = obj_get_attr(v, hlink, attype, area, &value);
    if (st == TBS_ST_NOT_FOUND) return r.finish(__LINE__, st);
    if (st != 0) return r.check(st, __LINE__);
    *text = value.u.string;
    return 0;
  });
}

tbs_status_t hlink_vob_oid_to_vobh(const tbs_oid_t *vob_oid, vobh_t *vobh, vobh_t current,
                                   int silent, int *unique) {
  vob::trace_called(vob::hlinkr::kHlinkSubsystem, "hlink_vob_oid_to_vobh");
  if (vob_oid == nullptr || vobh == nullptr)
    return vob::objr::invalid(kHlink, "hlink_vob_oid_to_vobh", __LINE__);
  *vobh = nullptr;
  // If the wanted VOB is the current one, its own handle is returned and no transaction is
  // disturbed. A failure to read the current oid is not an error; it only leads to the full
  // lookup.
  if (current != nullptr) {
    tbs_oid_t here = TBS_OID_NULL;
    if (map_get_vob_oid(current, &here) == 0 && hlink_same_oid(here, *vob_oid)) {
      *vobh = current;
      return 0;
    }
  }
  // The lookup runs with the transaction of `current` set aside, and back() restores it whatever
  // the lookup returned. A null `current` makes both steps do nothing.
  Away away(current);
  tbs_status_t st = away.leave();
  if (st == 0) st = map_vob_oid_to_vobh(vob_oid, silent, vobh, unique);
  const tbs_status_t back = away.back();
  return st != 0 ? st : back;
}

tbs_status_t hlink_hlinkh_get_arrow(vobh_t v, tbs_dbid_t hlinkh, hlink_hlinkh_arrow_t *arrow) {
  // Filled locally and copied out only on success, so a failed read leaves the caller's struct as
  // it was. The lookups that follow keep the same rule for their results.
  hlink_hlinkh_arrow_t a;
  const tbs_status_t st =
      hlink_with_read(v, "hlink_hlinkh_get_arrow", hlinkh != 0 && arrow != nullptr,
                [&](Read &r) { return read_arrow(r, hlinkh, &a); });
  if (st == 0) *arrow = a;
  return st;
}

tbs_status_t hlink_find_arrow(vobh_t v, const tbs_oid_t *hlink_oid, tbs_dbid_t *hlinkh) {
  tbs_dbid_t h = 0;
  const tbs_status_t st =
      hlink_with_read(v, "hlink_find_arrow", hlink_oid != nullptr && hlinkh != nullptr,
                [&](Read &r) { return find_arrow(r, *hlink_oid, &h); });
  if (st == 0) *hlinkh = h;
  return st;
}

tbs_status_t hlink_oid_get_arrow(vobh_t v, const tbs_oid_t *hlink_oid,
                                 hlink_hlinkh_arrow_t *arrow) {
  hlink_hlinkh_arrow_t a;
  const tbs_status_t st = hlink_with_read(v, "hlink_oid_get_arrow",
                                          hlink_oid != nullptr && arrow != nullptr, [&](Read &r) {
                                            // The lookup by oid and the read of the arrow share
                                            // one read, so the handle is used in the same
                                            // transaction that produced it.
                                            tbs_dbid_t h = 0;
                                            const tbs_status_t got = find_arrow(r, *hlink_oid, &h);
                                            return got != 0 ? got : read_arrow(r, h, &a);
                                          });
  if (st == 0) *arrow = a;
  return st;
}

tbs_status_t hlink_hlinkh_get_hlink(vobh_t v, tbs_dbid_t hlinkh, vobh_t *hlink_vobh,
                                    tbs_dbid_t *hlink) {
  vobh_t hv = nullptr;
  tbs_dbid_t hl = 0;
  const bool args = hlinkh != 0 && hlink_vobh != nullptr && hlink != nullptr;
  const tbs_status_t st = hlink_with_read(v, "hlink_hlinkh_get_hlink", args, [&](Read &r) {
    hlink_hlinkh_arrow_t a;
    tbs_status_t got = read_arrow(r, hlinkh, &a);
    // A dbid has meaning only within its own VOB, while the arrow names things by oid. So the VOB
    // oid is first turned into a handle, and the hyperlink's oid is then resolved inside that VOB.
    // The two results belong together.
    if (got == 0) got = r.check(hlink_vob_oid_to_vobh(&a.hlink_vob, &hv, v, 0, nullptr), __LINE__);
    if (got == 0) got = r.check(dbid_in(v, hv, a.hlink, &hl), __LINE__);
    return got;
  });
  if (st != 0) return st;
  *hlink_vobh = hv;
  *hlink = hl;
  return 0;
}

// Success does not mean that an object was found. A null VOB oid in the arrow gives a null VOB,
// object 0 and unavailable 0: the end does not exist. A VOB that cannot be reached gives the same
// with unavailable 1. A reached VOB that does not know the object gives its handle, object 0 and
// unavailable 1.
tbs_status_t hlink_hlinkh_get_one_obj(vobh_t v, tbs_dbid_t hlinkh, int end, int tolerant,
                                      int silent, vobh_t *end_vobh, tbs_dbid_t *end_obj,
                                      int *unavailable) {
  static constexpr const char kName[] = "hlink_hlinkh_get_one_obj";
  vobh_t ev = nullptr;
  tbs_dbid_t eo = 0;
  int unav = 0;
  const bool args = v != nullptr && hlinkh != 0 && end_vobh != nullptr && end_obj != nullptr;
  const tbs_status_t st = hlink_with_read(v, kName, args, [&](Read &r) {
    hlink_hlinkh_arrow_t a;
    tbs_status_t got = read_arrow(r, hlinkh, &a);
    if (got != 0) return got;
    const tbs_oid_t &vob_oid = end == HLINK_END_TO ? a.to_vob : a.from_vob;
    tbs_oid_t obj_oid = end == HLINK_END_TO ? a.to_obj : a.from_obj;
    if (hlink_null_oid(vob_oid)) return 0;
    // A VOB that cannot be reached is reported as unavailable even when `tolerant` is 0; that flag
    // matters only for errors met after the VOB was reached.
    if (hlink_vob_oid_to_vobh(&vob_oid, &ev, v, silent, nullptr) != 0) {
      ev = nullptr;
      unav = 1;
      return 0;
    }
    got = read_in(v, ev, kName, [&](Read &there) {
      tbs_status_t in = 0;
      // For an end in another VOB, that VOB's arrow is found by the hyperlink's oid and its object
      // oid replaces the one read from `v`. If that VOB has no such arrow, the oid from `v` is
      // still tried.
      if (ev != v) {
        // The end's VOB keeps the authoritative oid of its end.
        db_dbid_t h = 0;
        const int32_t db = db_hlink_find_arrow(there.dbh(), &a.hlink, &h);
        if (db == 0) {
          hlink_hlinkh_arrow_t far;
          if ((in = read_arrow(there, h, &far)) != 0) return in;
          obj_oid = end == HLINK_END_TO ? far.to_obj : far.from_obj;
        } else if (db != DB_S_NOT_FOUND) {
          return there.db_failed(db, __LINE__);
        }
      }
      if (hlink_null_oid(obj_oid)) return 0;
      in = oid_dbid(there, obj_oid, &eo);
      if (in == TBS_ST_NOT_FOUND) unav = 1;
      return in == TBS_ST_NOT_FOUND ? 0 : in;
    });
    // A version mismatch is forgiven whatever `tolerant` says, other errors only with it. The
    // results are reset because the failed read may already have set some of them.
    if (got != 0 && (got == TBS_ST_VERSION_MISMATCH || tolerant)) {
      ev = nullptr;
      eo = 0;
      unav = 1;
      return 0;
    }
    return r.check(got, __LINE__);
  });
  if (st != 0) return st;
  *end_vobh = ev;
  *end_obj = eo;
  if (unavailable != nullptr) *unavailable = unav;
  return 0;
}

tbs_status_t hlink_hlinkh_get_arrows_objs(vobh_t v, const tbs_dbid_t *hlinkhs, int32_t count,
                                          int end, tbs_dbid_t *dbids, tbs_oid_t *vob_oids,
                                          tbs_oid_t *hlink_oids, tbs_dbid_t *scratch) {
  static constexpr const char kName[] = "hlink_hlinkh_get_arrows_objs";
  vob::trace_called(vob::hlinkr::kHlinkSubsystem, kName);
  if (!vob::check_handle(v, kHlinkModule, __LINE__)) return TBS_ST_ERROR;
  if (count < 0 || (count > 0 && (hlinkhs == nullptr || dbids == nullptr ||
                                  vob_oids == nullptr || hlink_oids == nullptr)))
    return vob::objr::invalid(kHlink, kName, __LINE__);
  std::vector<tbs_dbid_t> own;
  // The database call fills a second dbid array that is not read here but still needs room for
  // every entry. Passing `scratch` saves the allocation.
  tbs_dbid_t *second = hlink_room(scratch, own, count);
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min<int32_t>(HLINK_BATCH_MAX, count - done);
    // Each batch has its own read, so the answers of one call may come from several transactions.
    Read r(v, kName, kHlink);
    tbs_status_t st = r.check(r.start(), __LINE__);
    if (st != 0) return st;
    int32_t answered = 0;
    st = r.check_db(db_arrows_get_objs(r.dbh(), hlinkhs + done, n, end, dbids + done,
                                       second + done, vob_oids + done, hlink_oids + done,
                                       &answered),
                    __LINE__);
    if (st != 0) return st;
    // An answer of 0 would make the loop run forever, and one above n would move `done` past
    // entries that were never asked for, so both end the call.
    if (answered <= 0 || answered > n)
      return r.failed(vob::objr::unexpected(kHlink, __LINE__), __LINE__);
    if ((st = r.finish(__LINE__)) != 0) return st;
    // Advances by what was answered, not by what was asked: if 100 entries were asked for and 60
    // answered, the next round starts 60 further on and asks for the remaining 40 again.
    done += answered;
  }
  return 0;
}

tbs_status_t hlink_hlinkh_oids_get_objs(vobh_t v, const tbs_oid_t *hlink_oids, int32_t count,
                                        int end, tbs_dbid_t *dbids, tbs_dbid_t *scratch,
                                        tbs_oid_t *scratch_oids1, tbs_oid_t *scratch_oids2) {
  static constexpr const char kName[] = "hlink_hlinkh_oids_get_objs";
  vob::trace_called(vob::hlinkr::kHlinkSubsystem, kName);
  if (!vob::check_handle(v, kHlinkModule, __LINE__)) return TBS_ST_ERROR;
  if (count < 0 || (count > 0 && (hlink_oids == nullptr || dbids == nullptr)))
    return vob::objr::invalid(kHlink, kName, __LINE__);
  std::vector<tbs_dbid_t> own;
  std::vector<tbs_oid_t> own1, own2;
  // The database call writes three more arrays besides `dbids`. Nothing here reads them, so
  // callers that want only the objects may pass null for all three.
  tbs_dbid_t *second = hlink_room(scratch, own, count);
  tbs_oid_t *o1 = hlink_room(scratch_oids1, own1, count);
  tbs_oid_t *o2 = hlink_room(scratch_oids2, own2, count);
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min<int32_t>(HLINK_BATCH_MAX, count - done);
    Read r(v, kName, kHlink);
    tbs_status_t st = r.check(r.start(), __LINE__);
    if (st != 0) return st;
    int32_t answered = 0;
    st = r.check_db(db_arrows_oids_get_objs(r.dbh(), hlink_oids + done, n, end, dbids + done,
                                            second + done, o1 + done, o2 + done, &answered),
                    __LINE__);
    if (st != 0) return st;
    // As in hlink_hlinkh_get_arrows_objs, the count must lie between 1 and n for the loop to make
    // progress and stay inside the arrays.
    if (answered <= 0 || answered > n)
      return r.failed(vob::objr::unexpected(kHlink, __LINE__), __LINE__);
    if ((st = r.finish(__LINE__)) != 0) return st;
    done += answered;
  }
  return 0;
}

// Resolves many ends with few crossings. One batch in `v` settles the ends that lie there; the
// rest are grouped by end VOB and each group is asked with one batch in that VOB; entries that
// batch leaves at 0 get a single lookup. `unavailable` is one flag for the whole call, and the
// entries concerned are left null and 0.
tbs_status_t hlink_hlinkhs_get_objs(vobh_t v, const tbs_dbid_t *hlinkhs, int32_t count, int end,
                                    int tolerant, int silent, vobh_t *end_vobhs,
                                    tbs_dbid_t *end_objs, int *unavailable) {
  static constexpr const char kName[] = "hlink_hlinkhs_get_objs";
  vob::trace_called(vob::hlinkr::kHlinkSubsystem, kName);
  if (v == nullptr || count < 0 ||
      (count > 0 && (hlinkhs == nullptr || end_vobhs == nullptr || end_objs == nullptr)))
    return vob::objr::invalid(kHlink, kName, __LINE__);
  if (!vob::check_handle(v, kHlinkModule, __LINE__)) return TBS_ST_ERROR;
  if (unavailable != nullptr) *unavailable = 0;
  const size_t n = size_t(count);
  std::fill(end_vobhs, end_vobhs + n, nullptr);
  std::fill(end_objs, end_objs + n, 0);
  std::vector<tbs_dbid_t> dbids(n);
  std::vector<tbs_oid_t> vob_oids(n), hlink_oids(n);
  tbs_status_t st = hlink_hlinkh_get_arrows_objs(v, hlinkhs, count, end, dbids.data(),
                                                 vob_oids.data(), hlink_oids.data(), nullptr);
  if (st != 0) return st;
  std::vector<bool> open(n, false);
  for (size_t i = 0; i < n; ++i) {
    // A dbid from this batch is an object in `v` itself. A 0 means either no end at all or an end
    // in another VOB, and the VOB oid tells which.
    if (dbids[i] != 0) {
      end_vobhs[i] = v;
      end_objs[i] = dbids[i];
    } else {
      // A null end VOB: the end does not exist.
      open[i] = !hlink_null_oid(vob_oids[i]);
    }
  }
  auto raise = [unavailable] {
    if (unavailable != nullptr) *unavailable = 1;
  };
  // Each round takes every open entry with the same end VOB. For VOB oids A, B, A the first round
  // takes entries 0 and 2, the second takes entry 1, and entry 2 is then skipped because it is
  // already closed.
  for (size_t first = 0; first < n; ++first) {
    if (!open[first]) continue;
    std::vector<size_t> group;
    std::vector<tbs_oid_t> oids;
    for (size_t j = first; j < n; ++j) {
      if (open[j] && hlink_same_oid(vob_oids[j], vob_oids[first])) {
        // `group` and `oids` grow in step, so answer k of the batch belongs to entry group[k] of
        // the caller's arrays.
        group.push_back(j);
        oids.push_back(hlink_oids[j]);
        open[j] = false;
      }
    }
    vobh_t far = nullptr;
    st = hlink_vob_oid_to_vobh(&vob_oids[first], &far, v, silent, nullptr);
    if (st != 0) {
      // Without `tolerant` the first VOB that cannot be reached ends the call. With it, the whole
      // group keeps null and 0, and the next VOB is tried.
      if (!tolerant) return st;
      raise();
      continue;
    }
    std::vector<tbs_dbid_t> found(group.size());
    {
      // The transaction of `v` is set aside once for the whole group, not once per hyperlink, and
      // is restored before the single lookups below, which work from `v` again.
      Away away(far != v ? v : nullptr);
      st = away.leave();
      if (st == 0)
        st = hlink_hlinkh_oids_get_objs(far, oids.data(), int32_t(oids.size()), end,
                                        found.data(), nullptr, nullptr, nullptr);
      const tbs_status_t back = away.back();
      if (st == 0) st = back;
    }
    if (st != 0) {
      if (!tolerant) return st;
      raise();
      continue;
    }
    for (size_t k = 0; k < group.size(); ++k) {
      const size_t j = group[k];
      if (found[k] != 0) {
        end_vobhs[j] = far;
        end_objs[j] = found[k];
        continue;
      }
      // A 0 from the batch does not say why there is no object, so the single lookup decides: it
      // can fall back on the oid kept in `v`, and it tells a missing end from an unavailable one.
      int unav = 0;
      st = hlink_hlinkh_get_one_obj(v, hlinkhs[j], end, tolerant, silent, &end_vobhs[j],
                                    &end_objs[j], &unav);
      if (st == 0 && !unav) continue;
      raise();
      end_vobhs[j] = nullptr;
      end_objs[j] = 0;
      if (!tolerant) return st;
    }
  }
  return 0;
}

tbs_status_t hlink_hlinkh_get_info(vobh_t v, tbs_dbid_t hlinkh, stg_area_t area, int silent,
                                   hlink_hlinkh_info_t *info) {
  static constexpr const char kName[] = "hlink_hlinkh_get_info";
  vob::trace_called(vob::hlinkr::kHlinkSubsystem, kName);
  if (!vob::check_handle(v, kHlinkModule, __LINE__)) return TBS_ST_ERROR;
  if (hlinkh == 0 || area == STG_AREA_NULL || info == nullptr)
    return vob::objr::invalid(kHlink, kName, __LINE__);
  // Cleared before the first step that can fail and leave work to undo, so the cleanup at the end
  // finds either null or a real block in each field.
  memset(info, 0, sizeof *info);
  hlink_hlinkh_info_t &in = *info;
  // The arrow as `v` knows it. It lives in the caller's area because it may become from_arrow or
  // to_arrow itself; otherwise it is released at the end.
  hlink_hlinkh_arrow_t *first = nullptr;
  bool version_mismatch_from = false, version_mismatch_to = false;
  Read r(v, kName, kHlink);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st == 0) {
    hlink_hlinkh_arrow_t a;
    st = read_arrow(r, hlinkh, &a);
    if (st == 0 && (first = new_arrow(area, a)) == nullptr) st = r.failed(TBS_ST_ENOMEM, __LINE__);
  }
  // Reaches the VOB of `oid` for one part; a failure marks it unavailable.
  auto reach = [&](const tbs_oid_t &oid, vobh_t *out, int32_t *unav) {
    if (hlink_null_oid(oid)) return;
    if (hlink_vob_oid_to_vobh(&oid, out, v, silent, nullptr) != 0) {
      *out = nullptr;
      *unav = 1;
    }
  };
  if (st == 0) {
    reach(first->hlink_vob, &in.hlink_vobh, &in.hlink_unavailable);
    for (int e = 0; e < 2; ++e) {
      const tbs_oid_t &oid = e == 0 ? first->from_vob : first->to_vob;
      vobh_t &out = e == 0 ? in.from_vobh : in.to_vobh;
      int32_t &unav = e == 0 ? in.from_unavailable : in.to_unavailable;
      // An end in the hyperlink's own VOB takes over that VOB's handle and availability, which
      // saves a second lookup and keeps the two answers in agreement.
      if (!hlink_null_oid(oid) && hlink_same_oid(oid, first->hlink_vob)) {
        out = in.hlink_vobh;
        unav = in.hlink_unavailable;
      } else {
        reach(oid, &out, &unav);
      }
    }
    if (in.hlink_vobh != nullptr) {
      const tbs_status_t got = dbid_in(v, in.hlink_vobh, first->hlink, &in.hlink);
      if (got == TBS_ST_NOT_FOUND || got == TBS_ST_VERSION_MISMATCH) {
        in.hlink_unavailable = 1;
        in.hlink = 0;
        version_mismatch_from = got == TBS_ST_VERSION_MISMATCH;
      } else if (got != 0) {
        st = got;
      }
    }
    if (st == 0 && in.hlink_vobh != nullptr && !in.hlink_unavailable) {
      for (int e = 0; e < 2 && st == 0; ++e) {
        char **text = e == 0 ? &in.from_text : &in.to_text;
        // hlink_get_text works in the hyperlink's VOB, so the transaction of `v` is set aside
        // around it. A missing text is normal: it counts as success and the pointer stays null.
        const tbs_status_t got = read_in(v, in.hlink_vobh, kName, [&](Read &) {
          const tbs_status_t t = hlink_get_text(in.hlink_vobh, in.hlink, area, e == 0, text);
          return t == TBS_ST_NOT_FOUND ? 0 : t;
        });
        if (got != 0) st = got;
      }
    }
  }
  // The ends: each end's VOB keeps the authoritative oid of its own end.
  for (int e = 0; e < 2 && st == 0 && !version_mismatch_from; ++e) {
    const bool from = e == 0;
    vobh_t ev = from ? in.from_vobh : in.to_vobh;
    if (ev == nullptr) continue;
    hlink_hlinkh_arrow_t *&arrow = from ? in.from_arrow : in.to_arrow;
    // For an end in `v` the arrow already read is used as it is. Both ends may thus share one
    // block, here or through the reuse of from_arrow below, and hlink_free_hlink_info allows for
    // that.
    if (ev == v) {
      arrow = first;
    } else if (!from && in.from_vobh == ev && in.from_arrow != nullptr) {
      arrow = in.from_arrow;
    } else {
      hlink_hlinkh_arrow_t far;
      bool missing = false;
      const tbs_status_t got = read_in(v, ev, kName, [&](Read &there) {
        tbs_dbid_t h = 0;
        db_dbid_t found = 0;
        const int32_t db = db_hlink_find_arrow(there.dbh(), &first->hlink, &found);
        if (db == DB_S_NOT_FOUND) {
          missing = true;
          return tbs_status_t(0);
        }
        if (db != 0) return there.db_failed(db, __LINE__);
        h = found;
        return read_arrow(there, h, &far);
      });
      if (got != 0) {
        if (got == TBS_ST_VERSION_MISMATCH) {
          (from ? version_mismatch_from : version_mismatch_to) = true;
          break;
        }
        st = got;
        break;
      }
      // The end's VOB has no arrow for this hyperlink. That is flagged, not failed: the arrow
      // stays null, the type stays 0, and the object is still looked up by the oid from `v`.
      if (missing) {
        in.arrow_missing = 1;
      } else {
        // The oid of this end is taken from its own VOB into `first`, and the oid of the other end
        // goes from `first` into the copy, so both name the same objects afterwards. The lookup
        // below relies on the updated `first`.
        if (from) {
          first->from_obj = far.from_obj;
          far.to_obj = first->to_obj;
        } else {
          first->to_obj = far.to_obj;
          far.from_obj = first->from_obj;
        }
        if ((arrow = new_arrow(area, far)) == nullptr) {
          st = TBS_ST_ENOMEM;
          break;
        }
      }
    }
    if (arrow != nullptr) (from ? in.from_type : in.to_type) = arrow->hltype;
    const tbs_oid_t &obj_oid = from ? first->from_obj : first->to_obj;
    if (hlink_null_oid(obj_oid)) continue;
    tbs_dbid_t &obj = from ? in.from_obj : in.to_obj;
    const tbs_status_t got = dbid_in(v, ev, obj_oid, &obj);
    if (got == TBS_ST_NOT_FOUND || got == TBS_ST_VERSION_MISMATCH) {
      obj = 0;
      (from ? in.from_unavailable : in.to_unavailable) = 1;
    } else if (got != 0) {
      st = got;
    }
  }
  if (st == 0 && r.started()) st = r.finish(__LINE__);
  if (version_mismatch_from || version_mismatch_to) {
    // An end in a VOB this client cannot talk to is unavailable, not a failure.
    if (version_mismatch_from) {
      in.from_unavailable = 1;
      in.from_vobh = nullptr;
      in.from_obj = 0;
    } else {
      in.to_unavailable = 1;
      in.to_vobh = nullptr;
      in.to_obj = 0;
    }
    st = 0;
  }
  // Must be worked out before hlink_free_hlink_info runs, since that clears both fields. If
  // `first` is one of them it is freed there; otherwise it has to be freed here.
  const bool kept = first == in.from_arrow || first == in.to_arrow;
  if (st != 0) {
    (void)r.failed(st, __LINE__);
    if (area == STG_AREA_HEAP) {
      if (!kept) stg_free(first);
      (void)hlink_free_hlink_info(info);
    }
    return st;
  }
  if (!kept && area == STG_AREA_HEAP) stg_free(first);
  return 0;
}

tbs_status_t hlink_get_info(vobh_t v, tbs_dbid_t hlink, stg_area_t area, int silent,
                            hlink_hlinkh_info_t *info) {
  static constexpr const char kName[] = "hlink_get_info";
  if (vob::check_handle(v, kHlinkModule, __LINE__)) {
    const tbs_status_t st = check_hlink(v, kName, hlink);
    if (st != 0) return st;
  }
  tbs_dbid_t h = 0;
  // The hyperlink's oid is the key to its arrow, so the dbid is turned into an oid and the oid
  // into a handle within one read. The information itself is then gathered by
  // hlink_hlinkh_get_info in a read of its own.
  const tbs_status_t st = hlink_with_read(v, kName, info != nullptr, [&](Read &r) {
    tbs_oid_t oid = TBS_OID_NULL;
    const tbs_status_t got = r.check(map_obj_get_oid(v, hlink, &oid), __LINE__);
    return got != 0 ? got : find_arrow(r, oid, &h);
  });
  return st != 0 ? st : hlink_hlinkh_get_info(v, h, area, silent, info);
}

tbs_status_t hlink_free_hlink_info(hlink_hlinkh_info_t *info) {
  if (info == nullptr) return 0;
  stg_free(info->from_text);
  stg_free(info->to_text);
  // Both fields may hold the same block, when the two ends lie in one VOB; the comparison keeps it
  // from being freed twice.
  if (info->to_arrow != info->from_arrow) stg_free(info->to_arrow);
  stg_free(info->from_arrow);
  info->from_text = info->to_text = nullptr;
  info->from_arrow = info->to_arrow = nullptr;
  return 0;
}

tbs_status_t hlink_fmt_info(const hlink_hlinkh_info_t *info, const char *from_name,
                            const char *to_name, stg_area_t area, char **text) {
  static constexpr const char kName[] = "hlink_fmt_info";
  vob::trace_called(vob::hlinkr::kHlinkSubsystem, kName);
  if (info == nullptr || text == nullptr || area == STG_AREA_NULL)
    return vob::objr::invalid(kHlink, kName, __LINE__);
  *text = nullptr;
  std::string from_standin, to_standin;
  const char *from = shown_name(from_name, info->from_obj, info->from_unavailable, &from_standin);
  const char *to = shown_name(to_name, info->to_obj, info->to_unavailable, &to_standin);
  std::string id;
  // The id string can be built only from a reachable hyperlink, so an unavailable one gets a text
  // from the message table instead.
  if (info->hlink_unavailable) {
    id = hlink_table_text(kHlinkIdNotAvailable);
  } else {
    char buf[kHlinkIdSize];
    const tbs_status_t st = hlink_get_idstr(info->hlink_vobh, info->hlink, sizeof buf, buf);
    if (st != 0) return st;
    id = buf;
  }
  // With both names and texts the result reads: Merge@52@/vobs/src  a.c "old" -> b.c "new". A part
  // that is null is left out along with its spaces and quotes, but the arrow is written in each
  // case.
  Text t(area);
  bool ok = t.add(id.c_str()) && t.add("  ");
  if (ok && from != nullptr) ok = t.add(from) && t.add(" ");
  if (ok && info->from_text != nullptr)
    ok = t.add("\"") && t.add(info->from_text) && t.add("\" ");
  if (ok) ok = t.add("-> ");
  if (ok && to != nullptr) ok = t.add(to);
  if (ok && info->to_text != nullptr) ok = t.add(" \"") && t.add(info->to_text) && t.add("\"");
  // *text was set to null above and changes only here, so the test below covers a failed add as
  // well as a failed keep().
  if (ok) *text = t.keep();
  return *text != nullptr ? 0 : TBS_ST_ENOMEM;
}

tbs_status_t hlink_fmt_single_ended_info(const hlink_hlinkh_info_t *info, int from,
                                         const char *name, stg_area_t area, char **text) {
  static constexpr const char kName[] = "hlink_fmt_single_ended_info";
  vob::trace_called(vob::hlinkr::kHlinkSubsystem, kName);
  if (info == nullptr || text == nullptr || area == STG_AREA_NULL)
    return vob::objr::invalid(kHlink, kName, __LINE__);
  *text = nullptr;
  std::string standin;
  const char *shown = from ? shown_name(name, info->from_obj, info->from_unavailable, &standin)
                           : shown_name(name, info->to_obj, info->to_unavailable, &standin);
  const char *end_text = from ? info->from_text : info->to_text;
  Text t(area);
  // For the from end the result reads: <- a.c "old", and for the other end: -> b.c "new". A null
  // name or text is simply left out, and the hyperlink's id does not appear.
  bool ok = t.add(from ? "<- " : "-> ");
  if (ok && shown != nullptr) ok = t.add(shown);
  if (ok && end_text != nullptr) ok = t.add(" \"") && t.add(end_text) && t.add("\"");
  if (ok) *text = t.keep();
  return *text != nullptr ? 0 : TBS_ST_ENOMEM;
}

tbs_status_t hlink_view_has_hlink(vobh_t v, const tbs_uuid_t *view_uuid, int *has) {
  int answer = 0;
  const tbs_status_t st = hlink_with_read(
      v, "hlink_view_has_hlink", v != nullptr && view_uuid != nullptr && has != nullptr,
      [&](Read &r) {
        // A view's object carries the view's uuid as its oid.
        tbs_oid_t oid;
        // The uuid is copied byte for byte into an oid, which is valid only while the two types
        // have the same size.
        static_assert(sizeof oid == sizeof *view_uuid);
        memcpy(&oid, view_uuid, sizeof oid);
        tbs_dbid_t obj = 0;
        tbs_status_t got = oid_dbid(r, oid, &obj);
        if (got == TBS_ST_NOT_FOUND) return r.finish(__LINE__, got);
        // Two queries that differ only in their last argument; the second is made only when the
        // first succeeds and finds nothing, and either one can set the answer.
        if (got == 0) got = obj_has_hlink(v, obj, 0, 1, &answer);
        if (got == 0 && !answer) got = obj_has_hlink(v, obj, 0, 0, &answer);
        return r.check(got, __LINE__);
      });
  // An unknown view still sets *has to 0, though the status says not found; other errors leave it
  // untouched. The null test is needed because a call with bad arguments also gets this far.
  if (has != nullptr && (st == 0 || st == TBS_ST_NOT_FOUND)) *has = answer;
  return st;
}

}  // extern "C"
