// The checkers' container utilities: states and their text, the report line of a container,
// the collection of protection-problem descriptions, container pathnames against the database
// and the element's directory, the VOB's lock and object pathnames for messages.
#include "vob/check/ck_utl.h"

#include <cstdlib>
#include <cstring>

#include "ck_priv.h"
#include "obj_priv.h"
#include "vob/check/ck_pool_db.h"
#include "vob/object/ob.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/obj_v.h"
#include "vob/session/vob_msgs.h"

namespace {

using vob::ck::kPnameSize;

// Turns findings about a container into state bits, message text and yes-or-no answers.
// ck_utl_pstate2cstate reduces a protection state to the container state bits, and the report
// function prints such a state through ck_utl_cont_state_to_str. Protection descriptions are
// collected in a table and a running total that the caller keeps and passes back on each call. The
// state text and the overflow text sit in module variables shared by all calls. The questions put
// to the database clear their answer first and set it only after the reads have succeeded.
constexpr const char kCkUtlModule[] = "ck_utl";
constexpr vob::objr::Facility kCkUtlFacility{vob::ck::kVobFacility, kCkUtlModule};

// Indexes of the pool checker's table.
enum CkUtlPoolIndex {
  kPoolOverflow = 40,
  kPoolMisprotected = 87,
  kPoolMissing = 88,
  kPoolUnknown = 89
};
// Indexes of the common checker table.
enum CkUtlCmsgIndex { kCmsgContLine = 8, kCmsgReportHeading = 21, kCmsgNotLocked = 29 };
// The VOB object among the well-known objects.
constexpr vob_wkobj_t kCkUtlWkVob = 1;
// Descriptions stored beyond this many characters give the overflow text.
constexpr int32_t kDescriptionLimit = 50000;
constexpr size_t kStateSize = 1024, kWordSize = 128;

// Module storage, kept for the rest of the process (one checker thread).
char *g_state_text = nullptr;
char *g_state_word = nullptr;
// Set whenever a description table is created, and returned once a total has passed
// kDescriptionLimit.
const char *g_overflow_text = nullptr;

const imsg_msg_table_t *pool_table() { return _ck_pool_vob_msg_table_adr(); }
const imsg_msg_table_t *cmsg_table() { return _ck_cmsg_vob_msg_table_adr(); }

// Appends message `index` of `table` to the state text, cut at kStateSize - 1 characters.
void append_word(const imsg_msg_table_t *table, int index) {
  (void)imsg_snprintf(g_state_word, kWordSize, table, index);
  // strncat writes its terminator after the count it is given, hence the further 1 taken off. With
  // 1000 characters used, up to 23 more are added and the terminator lands on the last of the 1024
  // bytes.
  const size_t used = strlen(g_state_text);
  if (used + 1 < kStateSize) {
    strncat(g_state_text, g_state_word, kStateSize - 1 - used);
  }
}

}  // namespace

extern "C" {

// Keeps the two bits that both kinds of state share and drops the rest, so a result never brings
// out the unknown word of ck_utl_cont_state_to_str.
tbs_status_t ck_utl_pstate2cstate(uint32_t pstate, uint32_t *cstate) {
  uint32_t c = 0;
  if ((pstate & CK_CSTATE_MISPROTECTED) != 0) c = CK_CSTATE_MISPROTECTED;
  if ((pstate & CK_CSTATE_MISSING) != 0) c |= CK_CSTATE_MISSING;
  *cstate = c;
  return 0;
}

// The text lies in one buffer that the next call overwrites, so a caller must use or copy it
// before asking again. A state of 0 gives an empty text. Each bit is cleared once it is named;
// whatever is left at the end gives a single unknown word, however many bits remain.
const char *ck_utl_cont_state_to_str(uint32_t cstate) {
  if (g_state_text == nullptr) {
    g_state_text = static_cast<char *>(malloc(kStateSize));
    g_state_word = static_cast<char *>(malloc(kWordSize));
    // Both buffers exist or neither does. The text buffer alone would pass the test above on the
    // next call and leave append_word with a null word buffer. After the reset, the next call
    // tries again.
    if (g_state_text == nullptr || g_state_word == nullptr) {
      free(g_state_text);
      free(g_state_word);
      g_state_text = g_state_word = nullptr;
      return "";
    }
  }
  g_state_text[0] = '\0';
  if ((cstate & CK_CSTATE_MISPROTECTED) != 0) {
    append_word(pool_table(), kPoolMisprotected);
    cstate &= ~uint32_t(CK_CSTATE_MISPROTECTED);
  }
  if ((cstate & CK_CSTATE_MISSING) != 0) {
    if (g_state_text[0] != '\0') append_word(vob::ck::common_table(), vob::ck::kCommonBlank);
    append_word(pool_table(), kPoolMissing);
    cstate &= ~uint32_t(CK_CSTATE_MISSING);
  }
  if (cstate != 0) {
    if (g_state_text[0] != '\0') append_word(vob::ck::common_table(), vob::ck::kCommonBlank);
    append_word(pool_table(), kPoolUnknown);
  }
  return g_state_text;
}

// Gives equal descriptions one stored text, which the caller gets back in place of its own. An
// empty description returns null and leaves both flags unwritten; a table or entry that cannot be
// made returns null as well.
const char *ck_utl_add_fs_cont_prot_info(hash_ht_t *table, int32_t *total, const char *description,
                                         int *already_known, int *overflow) {
  if (description == nullptr || description[0] == '\0') return nullptr;
  *already_known = 0;
  *overflow = 0;
  if (*table == nullptr) {
    // The overflow text goes in first, by a call of this same function. That call finds the table
    // made, so the recursion is one level deep. The text counts in *total like the others.
    if ((*table = hash_str_create(512, 0, 1)) == nullptr) return nullptr;
    *total = 0;
    char text[kPnameSize];
    (void)imsg_snprintf(text, sizeof text, pool_table(), kPoolOverflow);
    int known = 0, over = 0;
    g_overflow_text = ck_utl_add_fs_cont_prot_info(table, total, text, &known, &over);
  }
  // The limit is tested before the lookup: past it even known descriptions give the overflow.
  if (*total > kDescriptionLimit) {
    *overflow = 1;
    return g_overflow_text;
  }
  const char *stored = nullptr;
  void *data = nullptr;
  if (hash_str_enter(*table, description, &stored, &data) != 0) {
    *already_known = 1;
    return stored;
  }
  // Only new text adds to the total, with its terminator. As the limit is tested before the
  // addition, the last text is stored whole: at 49990, one of 99 characters still goes in and
  // makes 50090, and the next call gets the overflow text.
  if (stored == nullptr) return nullptr;
  *total += int32_t(strlen(description) + 1);
  return stored;
}

// Bit 0 or bit 1 of mode asks for the container line, and bit 1 for the description too: mode 1
// prints the state alone, mode 2 or 3 both. With in_block 0 the report stands alone and has its
// own heading and closing rule.
void ck_utl_report_ref_cont_problems(uint32_t mode, int in_block, const char *heading,
                                     const char *directory, const char *container, uint32_t cstate,
                                     const char *description) {
  if (cstate == 0 || (mode & 3u) == 0) return;
  if (in_block == 0) imsg_print(IMSG_KIND_OK, cmsg_table(), kCmsgReportHeading);
  if (heading != nullptr && heading[0] != '\0') imsg_print(IMSG_KIND_OK, "%s\n", -1, heading);
  char pname[kPnameSize] = "";
  const char *name = container != nullptr ? container : "";
  if (directory != nullptr && directory[0] != '\0')
    (void)snprintf(pname, sizeof pname, "%s\\%s", directory, name);
  else
    (void)snprintf(pname, sizeof pname, "%s", name);
  imsg_print(IMSG_KIND_OK, cmsg_table(), kCmsgContLine, pname, ck_utl_cont_state_to_str(cstate));
  // The vob server's description is printed as it stands, never read as a format.
  if (description != nullptr && description[0] != '\0' && (mode & 2u) != 0)
    imsg_print(IMSG_KIND_OK, "%s", -1, description);
  if (in_block == 0) imsg_print(IMSG_KIND_OK, "----------\n", -1);
}

// A pathname unknown to the database is an answer, not a failure: status 0 with *referenced 0.
// found is handed over only after the read has finished, so a failure leaves *referenced at 0.
tbs_status_t ck_utl_cont_is_referenced(vobh_t vobh, const char *container_pname, int *referenced) {
  static constexpr const char kName[] = "ck_utl_cont_is_referenced";
  *referenced = 0;
  int found = 0;
  const tbs_status_t st = vob::objr::with_read(
      vobh, kName, container_pname != nullptr,
      [&](vob::objr::Read &r) -> tbs_status_t {
        db_dbid_t container = 0;
        const int32_t db = db_container_lookup(r.dbh(), container_pname, &container);
        if (db == 0)
          found = 1;
        else if (db != DB_S_NOT_FOUND)
          return r.db_failed(db, __LINE__);
        return r.finish(__LINE__);
      },
      kCkUtlFacility);
  if (st == 0) *referenced = found;
  return st;
}

// Only the container's pathname is converted to backslashes, so expected_directory must come with
// them. CK_BOGUS_CONTAINER_PNAME is accepted whatever directory is expected, and is compared in
// the caller's spelling.
tbs_status_t ck_utl_is_correct_cont_dir(const char *expected_directory, const char *container_pname,
                                        int *correct) {
  *correct = 0;
  const size_t len = strlen(container_pname);
  if (len >= kPnameSize) return vob::ck::too_small(kCkUtlModule, __LINE__);
  char copy[kPnameSize];
  memcpy(copy, container_pname, len + 1);
  for (char *c = copy; *c != '\0'; ++c)
    if (*c == '/') *c = '\\';
  const size_t dir_len = strlen(expected_directory);
  if (strncmp(copy, expected_directory, dir_len) == 0 ||
      strcmp(container_pname, CK_BOGUS_CONTAINER_PNAME) == 0)
    *correct = 1;
  return 0;
}

tbs_status_t ck_utl_is_vob_locked(vobh_t vobh, int quiet, int *locked) {
  *locked = 0;
  tbs_dbid_t vob_object = 0;
  if (tbs_status_t st = map_get_wk_obj(vobh, kCkUtlWkVob, &vob_object); st != 0) return st;
  vob_lock_info_t lock{};
  // That the information exists is the whole answer. Its contents were requested in the heap, so
  // they are freed at once.
  tbs_status_t st = obj_get_lock(vobh, vob_object, STG_AREA_HEAP, &lock);
  if (st == 0) {
    st = ob_free_lock_info(vobh, &lock);
    if (st == 0) *locked = 1;
    return st;
  }
  // Not found means not locked, which is status 0 with a message unless quiet; other failures are
  // passed on without that message.
  if (st != TBS_ST_NOT_FOUND) return st;
  if (quiet == 0)
    imsg_print(IMSG_KIND_ERROR, cmsg_table(), kCmsgNotLocked, map_get_any_vob_name(vobh));
  return 0;
}

// Supplies a name for messages, so finding none is no error: the status is 0 and the buffer empty.
// Only a transaction still open on the VOB is refused with an error.
tbs_status_t ck_utl_obj_to_pname(vobh_t vobh, tbs_dbid_t dbid, const char *view_tag, size_t size,
                                 char *buffer) {
  if (size > 0) buffer[0] = '\0';
  if (vobh == nullptr || view_tag == nullptr || view_tag[0] == '\0') return 0;
  if (map_db_trans_in_progress(vobh) != 0) {
    tbs_log_int_error(vob::ck::kVobFacility, _vob_vob_msg_table_adr(), vob::ck::kVobTransInProgress,
                      kCkUtlModule, __LINE__, nullptr, "ck_utl_obj_to_pname");
    return TBS_ST_ERROR;
  }
  // Only the third option: fall back on the tag when the view gives no mount prefix.
  if (obj_to_pname(vobh, dbid, view_tag, 0, 0, 1, 0, size, buffer) != 0 && size > 0)
    buffer[0] = '\0';
  return 0;
}

}  // extern "C"
