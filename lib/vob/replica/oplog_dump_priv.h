// Private to objbase: the members of an operation-log payload printed one by one, each in the
// form of its type, with the dump's current message kind.  The per-kind order is in
// oplog_dump_kinds.cpp; the entry, object and policy printers in oplog_dump.cpp.
#ifndef VOB_REPLICA_OPLOG_DUMP_PRIV_H
#define VOB_REPLICA_OPLOG_DUMP_PRIV_H

#include <cstddef>
#include <cstdint>

#include "tbs/tbs_status.h"
#include "vob/replica/oplog_w.h"

namespace vob::oplogdump {

// The message kind every line of the dump is printed with (process-wide).
int kind();

// A printable member type's words; any value outside the list prints "unknown".
struct Word {
  int32_t value;
  const char *text;
};

class Printer {
 public:
  Printer(vobh_t v, int names, const char *view) : v_(v), names_(names), view_(view) {}

  // An object member, with its meta-type when `with_mtype`.
  void obj(const char *label, const tbs_oid_t &oid, bool with_mtype = false);
  // A text member: only when the text is given.
  void text(const char *label, const char *value);
  void u32(const char *label, uint32_t value);
  void i32(const char *label, int32_t value);
  void boolean(const char *label, int32_t value);
  // An enumeration by its words.
  template <size_t N>
  void word(const char *label, int32_t value, const Word (&words)[N]) {
    const char *t = "unknown";
    for (const Word &w : words)
      if (w.value == value) t = w.text;
    plain(label, t);
  }
  // "<label>= <text>" and a line break.
  void plain(const char *label, const char *text);
  // A file status or a config spec: the lines after the first indented by 13 spaces.
  void fstat(const char *label, const tbs_fstat_t &value);
  void fstat(const char *label, const tbs_fstat_db_t &value);
  void lines(const char *label, const char *text);
  void time(const char *label, time_t value);
  void timeval(const char *label, const tbs_timeval_t &value);
  void uuid(const char *label, const tbs_uuid_t &value);
  // An attribute value ("?" when it has no text form).
  void value(const char *label, const vob_value_t *value);
  // An attribute type's value type, bounds, default and enumeration values.
  void vinfo(const vob_attype_vinfo_t &info);
  // The enumerations several kinds share.
  void occurs(const char *label, vob_occurs_t value);
  void master_kind(vob_master_kind_t value);
  void globalness(vob_globalness_t value);
  void preserve(const char *label, int32_t value);
  void mtype(const char *label, vob_mtype_t value);
  // The replica information of kinds 138 and 168: its host and incarnation, or "{not set}".
  void replica_info(const vob_replica_info_t *info);
  // A replica-type filter and its object on one line.
  void filter(const vob_oplog_filter_entry_t &entry, bool with_mtype);
  void identity(const vob_oplog_identity_t &identity);
  void epoch(const vob_oplog_epoch_pair_t &pair);

 private:
  vobh_t v_;
  int names_;
  const char *view_;
};

// Prints the members of `payload` in its kind's order; false for a kind without members.
bool print_members(Printer &p, const vob_oplog_data_t &payload);

}  // namespace vob::oplogdump

#endif
