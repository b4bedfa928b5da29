// The text form of operation-log entries: the one-line summary, the long form of the generic
// fields, and the payload's members through the printer of each member type.  Every line goes
// through the message layer with the dump's current kind, which a call sets for itself and
// gives back.
#include <cstdint>
#include <cstring>
#include <string>

#include "ks/date.h"
#include "ks/stg.h"
#include "obj_logw_priv.h"
#include "oplog_dump_priv.h"
#include "tbs/tbs_acl.h"
#include "vob/access/policy.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/obj_v.h"
#include "vob/session/oplog.h"
#include "vob/session/utl.h"
#include "vob/session/utl_enum.h"
#include "vob/session/val.h"

namespace {

// Prints operation-log entries as text. oplog_dump_entry_genl prints the generic fields in short
// or long form, then, if asked, decodes the payload and passes it to print_members, which writes
// through the Printer methods. Ordinary output takes its message kind from
// oplog_dump_current_kind, which OplogDumpKind sets for one call and restores; some errors are
// printed as errors whatever that kind is. Object ids go through oplog_dump_print_obj, which can
// add the meta-type and name that this VOB knows for them.
constexpr const char kOplogDumpModule[] = "lib/vob/oplog_dump";

// Indexes of the operation-log table.
enum OplogDumpMsg {
  OPLOG_DUMP_ORDER = 0,
  OPLOG_DUMP_LABEL_TEXT = 1,
  OPLOG_DUMP_LABEL_LINE = 2,
  OPLOG_DUMP_LABEL_QUOTED = 3,
  OPLOG_DUMP_LABEL_UNSIGNED = 4,
  OPLOG_DUMP_LABEL_SIGNED = 5,
  OPLOG_DUMP_LABEL_HEX = 6,
  OPLOG_DUMP_LABEL_TIMEVAL = 7,
  OPLOG_DUMP_RULE = 8,
  OPLOG_DUMP_UNSUPPORTED = 9,
  OPLOG_DUMP_NAME = 10,
  OPLOG_DUMP_INDENT = 11,
  OPLOG_DUMP_LABEL_ONLY = 12,
  OPLOG_DUMP_MTYPE_NAME = 13,
  OPLOG_DUMP_SHORT = 14,
  OPLOG_DUMP_LABEL_TIME = 18,
  OPLOG_DUMP_MISSING_CR = 26,
};
// Indexes of the common table of the basic types.
constexpr int kOplogDumpText = 0;
constexpr int kOplogDumpNewline = 1;
constexpr int kOplogDumpOperationFailed = 46;
constexpr int kOplogDumpTwoSpaces = 78;

constexpr size_t kOplogDumpOidSize = 64;
constexpr size_t kOplogDumpReplicaNameSize = 256;
constexpr size_t kOplogDumpNameSize = 1024;
constexpr size_t kOplogDumpFstatSize = 1024;
// A member line longer than this continues its name on the next line.
constexpr size_t kOplogDumpWrap = 70;
// The lines of a file status or config spec after the first.
constexpr int kOplogDumpLinesIndent = 13;
// The two ops for which od_long reports an error when the entry carries no `cr`.
constexpr vob_oplog_op_t kOplogDumpCheckinDo = 39;
constexpr vob_oplog_op_t kOplogDumpCheckinDoV5 = 173;

// Read by each ordinary print through od_kind, and set only by OplogDumpKind, so a direct call of
// oplog_dump_data prints with whatever kind is in force, 0 at the start.
int oplog_dump_current_kind = 0;

imsg_kind_t od_kind() { return imsg_kind_t(oplog_dump_current_kind); }

template <class... A>
void od_print(int index, A... args) {
  imsg_print(od_kind(), _oplog_vob_msg_table_adr(), index, args...);
}
void od_newline() { imsg_print(od_kind(), _tbs_cmsg_tbs_msg_table_adr(), kOplogDumpNewline); }
void od_two_spaces() {
  imsg_print(od_kind(), _tbs_cmsg_tbs_msg_table_adr(), kOplogDumpTwoSpaces);
}

// The names of elements, versions, links, derived objects and branches depend on a view.
bool od_named_in_view(int32_t mtype) {
  // For these meta-types oplog_dump_print_obj shows "*no view*" instead of asking for a name when
  // the caller gave no view.
  switch (mtype) {
    case 2: case 3: case 5: case 6: case 7: case 8: case 9: case 11: case 26:
      return true;
    default:
      return false;
  }
}

unsigned long od_ul(uint64_t v) { return static_cast<unsigned long>(v); }
// An address in the two hex members: only its low 32 bits are shown.
unsigned od_address(const void *p) { return unsigned(reinterpret_cast<uintptr_t>(p)); }

// The kind of one call, given back when it ends.
class OplogDumpKind {
 public:
  // Saves the kind in force rather than assuming 0, so nested calls unwind correctly: inside a
  // dump of kind 2, a call with kind 1 gives back 2 when it ends.
  explicit OplogDumpKind(int kind) : saved_(oplog_dump_current_kind) {
    oplog_dump_current_kind = kind;
  }
  // A copy would restore the saved kind a second time, at the wrong moment.
  OplogDumpKind(const OplogDumpKind &) = delete;
  OplogDumpKind &operator=(const OplogDumpKind &) = delete;
  ~OplogDumpKind() { oplog_dump_current_kind = saved_; }

 private:
  int saved_;
};

// The one-line summary: order, kind, the replica's name ("?" when this VOB lacks it) and id.
tbs_status_t od_short(vobh_t v, const vob_oplog_ent_t *e) {
  // A replica missing from this VOB is normal for a log entry and shows as "?"; any other lookup
  // failure returns before the line is printed.
  char name[kOplogDumpReplicaNameSize] = "";
  tbs_dbid_t replica = 0;
  tbs_status_t st = map_obj_oid_to_dbid(v, &e->replica_oid, &replica);
  if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
  if (st == 0 && replica != 0) {
    st = map_obj_get_name(v, replica, sizeof name, name);
    if (st == TBS_ST_NOT_FOUND) name[0] = '\0';
    else if (st != 0) return st;
  }
  od_print(OPLOG_DUMP_SHORT, od_ul(e->order), utl_oplog_op_to_str(e->op),
           name[0] != '\0' ? name : "?", od_ul(e->oplog_id));
  return 0;
}

// The generic fields of the long form; the first failure of the object printer.
tbs_status_t od_long(vobh_t v, const vob_oplog_ent_t *e, int names, const char *view) {
  // Prints as much as it can: a failed object line does not stop the fields after it. The first
  // such failure is kept and returned at the end, so a later success cannot hide it.
  od_print(OPLOG_DUMP_ORDER, od_ul(e->order));
  od_print(OPLOG_DUMP_LABEL_LINE, "op", utl_oplog_op_to_str(e->op));
  tbs_status_t first = oplog_dump_print_obj(v, &e->replica_oid, view, "replica_oid", names, 0);
  od_print(OPLOG_DUMP_LABEL_UNSIGNED, "oplog_id", od_ul(e->oplog_id));
  od_newline();
  od_print(OPLOG_DUMP_LABEL_TIME, "op_time", date_fmt_token_utc(int64_t(e->time)));
  od_two_spaces();
  od_print(OPLOG_DUMP_LABEL_TIME, "create_time", date_fmt_token_utc(int64_t(e->time2)));
  od_newline();
  // The null test keeps entries that concern no version from showing a line of zeros.
  if (!vob::is_null(e->oid)) {
    const tbs_status_t st = oplog_dump_print_obj(v, &e->oid, view, "version_oid", names, 0);
    if (first == 0) first = st;
  }
  if (e->event != nullptr) {
    od_print(OPLOG_DUMP_LABEL_QUOTED, "event comment",
             e->event->comment != nullptr ? e->event->comment : "");
    od_newline();
  }
  // Only the address is shown, not the contents. For the two check-in ops a missing `cr` is
  // reported as an error, but the dump goes on and the status does not change.
  if (e->cr != nullptr) {
    od_print(OPLOG_DUMP_LABEL_HEX, "cr_info", od_address(e->cr));
    od_newline();
  } else if (e->op == kOplogDumpCheckinDo || e->op == kOplogDumpCheckinDoV5) {
    imsg_print(IMSG_KIND_ERROR, _oplog_vob_msg_table_adr(), OPLOG_DUMP_MISSING_CR,
               od_ul(e->oplog_id));
  }
  od_print(OPLOG_DUMP_LABEL_UNSIGNED, "data size", od_ul(e->payload_length));
  od_two_spaces();
  od_print(OPLOG_DUMP_LABEL_HEX, "data", od_address(e->payload));
  od_newline();
  return first;
}

}  // namespace

namespace vob::oplogdump {

int kind() { return oplog_dump_current_kind; }

void Printer::obj(const char *label, const tbs_oid_t &oid, bool with_mtype) {
  // A lookup that fails leaves its line open; the members after it still print.
  (void)oplog_dump_print_obj(v_, &oid, view_, label, names_, with_mtype ? 1 : 0);
}

// A null text leaves out the whole line, while an empty one prints as a quoted empty text, so the
// two can be told apart in the output.
void Printer::text(const char *label, const char *value) {
  if (value == nullptr) return;
  od_print(OPLOG_DUMP_LABEL_QUOTED, label, value);
  od_newline();
}

void Printer::u32(const char *label, uint32_t value) {
  od_print(OPLOG_DUMP_LABEL_UNSIGNED, label, od_ul(value));
  od_newline();
}

void Printer::i32(const char *label, int32_t value) {
  od_print(OPLOG_DUMP_LABEL_SIGNED, label, int(value));
  od_newline();
}

void Printer::boolean(const char *label, int32_t value) {
  plain(label, value != 0 ? "TRUE" : "FALSE");
}

// Null shows as an empty text here, unlike in text(), so the label is kept. The line gets no
// od_newline of its own, and callers must not add one.
void Printer::plain(const char *label, const char *text) {
  od_print(OPLOG_DUMP_LABEL_LINE, label, text != nullptr ? text : "");
}

void Printer::fstat(const char *label, const tbs_fstat_t &value) {
  char text[kOplogDumpFstatSize] = "";
  (void)tbs_format_fstat(&value, sizeof text, text);
  lines(label, text);
}

void Printer::fstat(const char *label, const tbs_fstat_db_t &value) {
  char text[kOplogDumpFstatSize] = "";
  (void)tbs_format_fstat_db(&value, sizeof text, text);
  lines(label, text);
}

// Puts the first line beside the label and each later one behind an indent of 13. The text
// "a\nb\n" gives two lines: after the second break nothing is left, and the loop stops. An empty
// text still prints one empty line, which closes the label's line.
void Printer::lines(const char *label, const char *text) {
  if (text == nullptr) return;
  od_print(OPLOG_DUMP_LABEL_ONLY, label);
  const imsg_msg_table_t *common = _tbs_cmsg_tbs_msg_table_adr();
  std::string line;
  bool first = true;
  for (const char *at = text;;) {
    const char *end = std::strchr(at, '\n');
    const size_t n = end != nullptr ? size_t(end - at) : std::strlen(at);
    // The text's own last line break ends the last line; it starts no empty one.
    if (n == 0 && end == nullptr && !first) break;
    // The piece is copied because the message layer needs a terminated string and the text itself
    // is const.
    line.assign(at, n);
    if (!first) od_print(OPLOG_DUMP_INDENT, kOplogDumpLinesIndent, "");
    imsg_print(od_kind(), common, kOplogDumpText, line.c_str());
    od_newline();
    first = false;
    if (end == nullptr) break;
    at = end + 1;
  }
}

void Printer::time(const char *label, time_t value) {
  od_print(OPLOG_DUMP_LABEL_TIME, label, date_fmt_token_utc(int64_t(value)));
  od_newline();
}

void Printer::timeval(const char *label, const tbs_timeval_t &value) {
  od_print(OPLOG_DUMP_LABEL_TIMEVAL, label, od_ul(uint32_t(value.tv_sec)),
           od_ul(uint32_t(value.tv_usec)));
  od_newline();
}

void Printer::uuid(const char *label, const tbs_uuid_t &value) {
  char text[kOplogDumpOidSize] = "";
  plain(label, tbs_uuid_to_str(&value, text));
}

// A value that cannot be turned into text shows as "?", so that one bad value does not end the
// dump. The text is allocated on the heap and freed here after printing.
void Printer::value(const char *label, const vob_value_t *value) {
  char *text = nullptr;
  const tbs_status_t st = val_value_to_str(value, 1, STG_AREA_HEAP, &text);
  plain(label, st == 0 && text != nullptr ? text : "?");
  stg_free(text);
}

void Printer::vinfo(const vob_attype_vinfo_t &info) {
  char type[64] = "";
  const char *t = val_vtype_to_str(info.vtype, sizeof type, type);
  plain("vtype", t != nullptr ? t : "?");
  // Default and limits are optional. A null limit leaves out its line and the flag that belongs to
  // it, since the flag means nothing alone.
  if (info.dflt != nullptr) value("dft_value", info.dflt);
  if (info.lower != nullptr) {
    value("low_value", info.lower);
    boolean("low_gt", info.lower_inclusive);
  }
  if (info.upper != nullptr) {
    value("high_value", info.upper);
    boolean("high_lt", info.upper_inclusive);
  }
  for (int32_t i = 0; info.enums != nullptr && i < info.enum_count; ++i)
    value("enum_value", &info.enums[i]);
}

void Printer::occurs(const char *label, vob_occurs_t value) {
  plain(label, utl_occurs_to_str(value));
}

void Printer::master_kind(vob_master_kind_t value) {
  static constexpr Word kWords[] = {{1, "shared"}, {2, "unshared"}};
  word("master_kind", value, kWords);
}

void Printer::globalness(vob_globalness_t value) {
  static constexpr Word kWords[] = {
      {0, "none"}, {1, "global definition"}, {2, "local instance"}, {3, "as-is"}};
  word("globalness", value, kWords);
}

void Printer::preserve(const char *label, int32_t value) {
  static constexpr Word kWords[] = {
      {1, "identities and permissions"}, {2, "none"}, {3, "permissions only"}};
  word(label, value, kWords);
}

void Printer::mtype(const char *label, vob_mtype_t value) { plain(label, utl_mtype_to_str(value)); }

void Printer::replica_info(const vob_replica_info_t *info) {
  // Absence is printed explicitly rather than skipped, so a reader can see that the member was
  // looked at.
  if (info == nullptr) {
    plain("replica_info", "{not set}");
    return;
  }
  text("host_id_str", info->name);
  time("incarnation", info->time);
}

// The filter number and the object share a line: a one-column indent separates them, and obj()
// ends the line.
void Printer::filter(const vob_oplog_filter_entry_t &entry, bool with_mtype) {
  od_print(OPLOG_DUMP_LABEL_SIGNED, "filter", int(entry.filter));
  od_print(OPLOG_DUMP_INDENT, 1, "");
  obj("obj_oid", entry.obj_oid, with_mtype);
}

void Printer::identity(const vob_oplog_identity_t &identity) {
  obj("domain_oid", identity.domain_oid);
  text("login_name", identity.login_name);
  text("identity", identity.identity);
}

void Printer::epoch(const vob_oplog_epoch_pair_t &pair) {
  obj("replica_oid", pair.replica_oid);
  u32("oplog id", pair.oplog_id);
}

}  // namespace vob::oplogdump

extern "C" {

// Prints the label and oid, then, if `names` is set, what this VOB knows of the object. An object
// it lacks is not an error: the line says so and the call returns 0. Other failures to find the
// object or read its meta-type are returned.
tbs_status_t oplog_dump_print_obj(vobh_t vobh, const tbs_oid_t *oid, const char *view,
                                  const char *label, int names, int with_mtype) {
  if (oid == nullptr || label == nullptr)
    return vob::logw::invalid("oplog_dump_print_obj", kOplogDumpModule, __LINE__);
  char oid_text[kOplogDumpOidSize] = "";
  (void)tbs_oid_to_str(oid, oid_text);
  od_print(OPLOG_DUMP_LABEL_TEXT, label, oid_text);
  // A null oid names no object, so there is nothing to look up even when names are wanted.
  if (names == 0 || vob::is_null(*oid)) {
    od_newline();
    return 0;
  }
  tbs_dbid_t dbid = 0;
  tbs_status_t st = map_obj_oid_to_dbid(vobh, oid, &dbid);
  if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
  const bool found = st == 0 && dbid != 0;
  const char *mtype_text = "";
  const char *shown = "*object not found*";
  char name[kOplogDumpNameSize] = "";
  if (found) {
    int32_t mtype = 0;
    if ((st = map_obj_get_mtype(vobh, dbid, &mtype)) != 0) return st;
    if (with_mtype != 0) mtype_text = utl_mtype_to_str(mtype);
    if (od_named_in_view(mtype) && (view == nullptr || view[0] == '\0')) {
      shown = "*no view*";
    } else {
      // A failed name lookup only turns the name into "?"; the status is not passed on, and the
      // line is still completed.
      st = obj_get_any_name(vobh, dbid, view, 1, sizeof name, name);
      shown = st == 0 && name[0] != '\0' ? name : "?";
    }
  }
  if (mtype_text == nullptr) mtype_text = "";
  // Counts the four texts without separators. An 11-character label, a 35-character oid and a
  // 30-character name make 76, over 70, so the name moves to the next line behind an indent of 12,
  // one more than the label's length.
  const size_t width = std::strlen(mtype_text) + std::strlen(shown) + std::strlen(oid_text) +
                       std::strlen(label);
  if (width > kOplogDumpWrap) {
    od_newline();
    od_print(OPLOG_DUMP_INDENT, int(std::strlen(label) + 1), "");
  }
  // An object this VOB lacks has no meta-type to show.
  if (with_mtype != 0 && found)
    od_print(OPLOG_DUMP_MTYPE_NAME, mtype_text, shown);
  else
    od_print(OPLOG_DUMP_NAME, shown);
  od_newline();
  return 0;
}

// Each list item stands alone: if its permissions cannot be fetched or its list cannot be printed,
// an error is shown and the next one follows. The caller gets no status. A null list prints
// nothing.
void oplog_dump_policy_acls(const vob_oplog_policy_acl_t *list, int32_t count) {
  const imsg_msg_table_t *common = _tbs_cmsg_tbs_msg_table_adr();
  for (int32_t i = 0; list != nullptr && i < count; ++i) {
    const vob_oplog_policy_acl_t &pair = list[i];
    od_print(OPLOG_DUMP_LABEL_LINE, "obj mtype", utl_mtype_to_str(pair.mtype));
    // The permission names depend on the meta-type, so they are fetched anew for each item before
    // its list is printed.
    int32_t perm_count = 0;
    const policy_app_perm_t *perms = nullptr;
    policy_app_masks_t masks{};
    tbs_status_t st = policy_get_app_perms(pair.mtype, &perm_count, &perms, &masks);
    if (st != 0) {
      imsg_print(IMSG_KIND_ERROR, common, kOplogDumpOperationFailed, "policy_get_app_perms",
                 tbs_strerror(st));
      continue;
    }
    st = tbs_sid_acl_utl_print(pair.acl, perms, perm_count, &masks);
    if (st != 0)
      imsg_print(IMSG_KIND_ERROR, common, kOplogDumpOperationFailed, "tbs_sid_acl_utl_print",
                 tbs_strerror(st));
  }
}

tbs_status_t oplog_dump_data(vobh_t vobh, const vob_oplog_data_t *payload, int names,
                             const char *view) {
  if (payload == nullptr)
    return vob::logw::invalid("oplog_dump_data", kOplogDumpModule, __LINE__);
  vob::oplogdump::Printer p(vobh, names, view);
  // A false answer means print_members does not handle this op; it becomes an error message naming
  // the op, and TBS_ST_ERROR.
  if (vob::oplogdump::print_members(p, *payload)) return 0;
  imsg_print(IMSG_KIND_ERROR, _oplog_vob_msg_table_adr(), OPLOG_DUMP_UNSUPPORTED,
             utl_oplog_op_to_str(payload->op));
  return TBS_ST_ERROR;
}

// The short form stops at its first failure, before the payload. The long form goes on to the
// payload and still returns its own first failure in preference to a later one.
tbs_status_t oplog_dump_entry_genl(vobh_t vobh, const vob_oplog_ent_t *entry, int long_form,
                                   int payload, int names, const char *view, int kind) {
  if (entry == nullptr)
    return vob::logw::invalid("oplog_dump_entry_genl", kOplogDumpModule, __LINE__);
  // Returns before the kind is touched, so a null op prints nothing and counts as success.
  if (entry->op == VOB_OPLOG_OP_NULL) return 0;
  OplogDumpKind scope(kind);
  tbs_status_t first = long_form != 0 ? od_long(vobh, entry, names, view) : od_short(vobh, entry);
  if (long_form == 0 && first != 0) return first;
  if (payload == 0) return first;
  vob_oplog_data_t decoded{};
  vob_oplog_data_t *held = nullptr;
  // `decoded` is storage for the record, while `held` is the pointer used for printing and given
  // back by oplog_decode_free, so both must live until then.
  tbs_status_t st = oplog_decode_data(entry->payload, entry->payload_length, &decoded, &held);
  if (st != 0) return first != 0 ? first : st;
  if (long_form != 0) od_print(OPLOG_DUMP_RULE);
  st = oplog_dump_data(vobh, held, names, view);
  (void)oplog_decode_free(&held);
  return first != 0 ? first : st;
}

// The plain form of the dump: kind 0, whatever kind an outer call has set, which is restored
// afterwards.
tbs_status_t oplog_dump_entry(vobh_t vobh, const vob_oplog_ent_t *entry, int long_form,
                              int payload, int names, const char *view) {
  return oplog_dump_entry_genl(vobh, entry, long_form, payload, names, view, 0);
}

}  // extern "C"
