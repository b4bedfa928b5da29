// libFuzzer target of the event texts: the first byte picks the event id reader, the comment
// merge (the next byte gives the mode, 1 to 3, the rest splits at its first NUL into old
// comment and new text), or the parsers of the smaller enumerations on the rest.  An id that reads is
// printed back and must read the same; a merge is NULL exactly when what it joins is empty or a
// lone newline, never empty otherwise, and in replace mode a prefix of the new text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "event_priv.h"
#include "ks/stg.h"
#include "vob/object/event.h"
#include "vob/session/utl_enum.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

std::string upto_nul(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  return std::string(text, strnlen(text, size));
}

void id(const std::string &text) {
  unsigned long long number = 0;
  if (!vob::event::parse_id(text.c_str(), &number)) {
    check(number == 0);
    return;
  }
  char printed[32];
  snprintf(printed, sizeof printed, "%llu", number);
  unsigned long long again = 0;
  check(vob::event::parse_id(printed, &again) && again == number);
}

void merge(const uint8_t *data, size_t size) {
  if (size < 1) return;
  // Refused modes log an internal error, which needs an installed product: only 1 to 3 here.
  const int mode = 1 + int(data[0] % 3);
  const std::string old = upto_nul(data + 1, size - 1);
  const size_t rest = old.size() + 1 < size - 1 ? old.size() + 2 : size;
  const std::string text = rest < size ? upto_nul(data + rest, size - rest) : std::string();
  char *out = nullptr;
  const tbs_status_t st = event_combine_comments(old.c_str(), text.c_str(), mode, STG_AREA_HEAP,
                                                 &out);
  check(st == 0);
  const std::string joined = mode == 3 ? text : old + text;
  check((out == nullptr) == (joined.empty() || joined == "\n"));
  if (out == nullptr) return;
  const std::string merged(out);
  check(!merged.empty());
  if (mode == 3) check(text.compare(0, merged.size(), merged) == 0);
  stg_free(out);
}

void parsers(const std::string &text) {
  const char *t = text.c_str();
  const vob_property_t p = utl_str_to_property(t);
  check(p >= 0 && p < 100);
  if (p != 0) check(text == utl_property_to_str(p));
  const vob_sched_priority_t s = utl_str_to_sched_priority(t);
  check(s % 10 == 0 && s >= 0 && s <= 100);
  if (s != 0) check(text == utl_sched_priority_to_str(s));
  const vob_procdef_op_t op = utl_str_to_procdef_op(t);
  if (op != 0) check(text == utl_procdef_op_to_str(op));
  const vob_mtype_t acl = utl_str_to_policy_acl_type(t);
  check(acl == 0 || acl == 1 || acl == 5 || acl == 43 || acl == 44);
  check(utl_str_to_procdef_action_type(t) <= 3);
  check(utl_str_to_procdef_exec_type(t) <= 2);
  vob_mtype_t mtype = -1;
  const vob_procdef_pvar_type_t pvar = utl_str_to_pvar_type(t, &mtype);
  check(pvar >= 0 && pvar <= 2 && (pvar == 2) == (mtype != 0));
  double days = 0;
  if (text.size() >= sizeof days) {
    memcpy(&days, text.data(), sizeof days);
    (void)utl_days_to_duration(days);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0:
      id(upto_nul(data + 1, size - 1));
      break;
    case 1:
      merge(data + 1, size - 1);
      break;
    default:
      parsers(upto_nul(data + 1, size - 1));
  }
  return 0;
}
