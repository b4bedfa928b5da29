// Hyperlink types: the occurrence rules of a type's two ends, and its hyperlinks read by
// handle in batches.
#include "hltype_priv.h"

namespace {

using vob::hltype::kHltype;
using vob::objr::Read;
using vob::objr::with_read;

}  // namespace

extern "C" {

// Answers reads about a hyperlink type: its two occurrence values, its hyperlinks in batches, and
// whether it has a hyperlink at all. The occurrence and existence calls do their work in a lambda
// run by with_read and fill the results in after it returns. The existence test is built on the
// batch reader, so the two share the cursor protocol: the caller starts with a null cursor, passes
// it back on the next call, and takes a cursor that is null afterwards as the end.
tbs_status_t hltype_get_occurs(vobh_t v, tbs_dbid_t hltype, vob_occurs_t *from,
                               vob_occurs_t *to) {
  // Traced under the name of the info read it makes.
  static const char kName[] = "hltype_get_info";
  vob_occurs_t got_from = 0, got_to = 0;
  const tbs_status_t st = with_read(v, kName, from != nullptr && to != nullptr, [&](Read &r) {
    if (tbs_status_t s = vob::hltype::debug_validate(v, r, kName, hltype); s != 0) return s;
    // The texts are not handed out; one byte each asks for none of them.
    uint32_t word = 0;
    char from_text[1], to_text[1];
    return r.check_db(db_hlink_type_get_info(r.dbh(), uint32_t(hltype), &word, sizeof from_text,
                                             from_text, &got_from, sizeof to_text, to_text,
                                             &got_to),
                      __LINE__);
  }, kHltype);
  if (st == 0) {
    *from = got_from;
    *to = got_to;
  }
  return st;
}

tbs_status_t hltype_next_hlinks(vobh_t v, tbs_dbid_t hltype, ob_cursor_t **cursor,
                                int32_t maximum, tbs_dbid_t *hlinkhs, int32_t *count) {
  static const char kName[] = "hltype_next_hlinks";
  // The check runs in a read of its own, finished before next_list is called. While level 1
  // tracing is off, the type is not validated here.
  if (imsg_trace_wanted(kHltype.subsystem, 1) && vob::check_handle(v, kHltype.module, __LINE__)) {
    Read r(v, kName, kHltype);
    tbs_status_t st = r.check(r.start(), __LINE__);
    if (st == 0) st = vob::hltype::debug_validate(v, r, kName, hltype);
    if (st == 0) st = r.finish(__LINE__);
    if (st != 0) {
      if (count != nullptr) *count = 0;
      return st;
    }
  }
  return vob::type::next_list(v, kName, kHltype.subsystem, hltype, cursor, maximum, hlinkhs,
                              count, [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                                return db_hlink_type_next_arrows(dbh, uint32_t(hltype), position,
                                                                 maximum, hlinkhs, got);
                              });
}

tbs_status_t hltype_hlinks_exist(vobh_t v, tbs_dbid_t hltype, int *exist) {
  static const char kName[] = "hltype_hlinks_exist";
  int found = 0;
  const tbs_status_t st = with_read(v, kName, exist != nullptr, [&](Read &r) {
    if (tbs_status_t s = vob::hltype::debug_validate(v, r, kName, hltype); s != 0) return s;
    ob_cursor_t *cursor = nullptr;
    tbs_status_t s = 0;
    do {
      tbs_dbid_t one = 0;
      int32_t n = 0;
      // Asks for one handle at a time, since the first one found settles the answer.
      s = hltype_next_hlinks(v, hltype, &cursor, 1, &one, &n);
      if (s == 0 && cursor != nullptr && n > 0) found = 1;
    } while (s == 0 && cursor != nullptr && found == 0);
    // The loop can stop at the first hit with the cursor still open, so it is closed here on
    // success and failure alike.
    vob::type::close_quietly(v, &cursor);
    return r.check(s, __LINE__);
  }, kHltype);
  // A failed call reports 0, so a caller has to look at the status before taking 0 to mean that no
  // hyperlinks exist.
  if (exist != nullptr) *exist = st == 0 ? found : 0;
  return st;
}

}  // extern "C"
