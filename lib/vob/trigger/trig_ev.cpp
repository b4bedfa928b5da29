// The event variables: the table of the 68 "QUILLON_" variables, setting one (its buffer kept
// as the environment's string), the build bracket that clears what a build did not set again,
// and the dynamic strings that chained builders carry past a later build.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ks/pfm.h"
#include "ks/strutl.h"
#include "nt/ntutil.h"
#include "nt/unixemu.h"
#include "tbs/tbs_status.h"
#include "trig_priv.h"

extern char **environ;

namespace {

using namespace vob::trig;

enum : uint32_t { kCleared = 1, kStale = 2, kSetNow = 4 };
constexpr size_t kMaxString = 0x7FFF;
constexpr long kCommentBudget = 0x6FFF;

struct EvRecord {
  int id;
  const char *name;
  char *buffer;
  size_t size;
  uint32_t flags;
  // Where the last put left the buffer in the environment: the array and the slot holding it
  // (environment null: not known to be there).
  char **environment = nullptr;
  size_t slot = 0;
};

EvRecord g_table[EV_COUNT] = {
    {0, "NULL", nullptr, 0, 0},          {1, "OP_KIND", nullptr, 0, 0},
    {2, "PN", nullptr, 0, 0},            {3, "XPN", nullptr, 0, 0},
    {4, "VOB_PN", nullptr, 0, 0},        {5, "OUT_PN", nullptr, 0, 0},
    {6, "CI_FPN", nullptr, 0, 0},        {7, "VIEW_TAG", nullptr, 0, 0},
    {8, "XN_SFX", nullptr, 0, 0},        {9, "ID_STR", nullptr, 0, 0},
    {10, "SLNKTXT", nullptr, 0, 0},      {11, "MTYPE", nullptr, 0, 0},
    {12, "ELTYPE", nullptr, 0, 0},       {13, "BRTYPE", nullptr, 0, 0},
    {14, "LBTYPE", nullptr, 0, 0},       {15, "ATTYPE", nullptr, 0, 0},
    {16, "HLTYPE", nullptr, 0, 0},       {17, "TRTYPE", nullptr, 0, 0},
    {18, "NEW_TYPE", nullptr, 0, 0},     {19, "VTYPE", nullptr, 0, 0},
    {20, "VAL", nullptr, 0, 0},          {21, "FTEXT", nullptr, 0, 0},
    {22, "TTEXT", nullptr, 0, 0},        {23, "FVOB_PN", nullptr, 0, 0},
    {24, "TVOB_PN", nullptr, 0, 0},      {25, "FXPN", nullptr, 0, 0},
    {26, "TXPN", nullptr, 0, 0},         {27, "IS_FROM", nullptr, 0, 0},
    {28, "ATTACH", nullptr, 0, 0},       {29, "COMMENT", nullptr, 0, 0},
    {30, "USER", nullptr, 0, 0},         {31, "PPID", nullptr, 0, 0},
    {32, "PN2", nullptr, 0, 0},          {33, "POP_KIND", nullptr, 0, 0},
    {34, "RPTYPE", nullptr, 0, 0},       {35, "RESERVED", nullptr, 0, 0},
    {36, "BEGIN_SERIES", nullptr, 0, 0}, {37, "END_SERIES", nullptr, 0, 0},
    {38, "SERIES_ID", nullptr, 0, 0},    {39, "FREPLICA", nullptr, 0, 0},
    {40, "TREPLICA", nullptr, 0, 0},     {41, "VIEW_KIND", nullptr, 0, 0},
    {42, "SNAPSHOT_PN", nullptr, 0, 0},  {43, "CHOWN", nullptr, 0, 0},
    {44, "CHGRP", nullptr, 0, 0},        {45, "CHMOD", nullptr, 0, 0},
    {46, "ACTIVITY", nullptr, 0, 0},     {47, "DLVR_ACTS", nullptr, 0, 0},
    {48, "FOLDER", nullptr, 0, 0},       {49, "PROJECT", nullptr, 0, 0},
    {50, "STREAM", nullptr, 0, 0},       {51, "SRC_STREAM", nullptr, 0, 0},
    {52, "COMPONENT", nullptr, 0, 0},    {53, "BASELINES", nullptr, 0, 0},
    {54, "TRTYPE_KIND", nullptr, 0, 0},  {55, "MOD_TYPE", nullptr, 0, 0},
    {56, "FTYPE", nullptr, 0, 0},        {57, "TTYPE", nullptr, 0, 0},
    {58, "TO_FOLDER", nullptr, 0, 0},    {59, "REPLACE", nullptr, 0, 0},
    {60, "TO_ACTIVITY", nullptr, 0, 0},  {61, "COMPONENTS", nullptr, 0, 0},
    {62, "PARENT_STREAM", nullptr, 0, 0}, {63, "SFM_OBJECT", nullptr, 0, 0},
    {64, "PROMOTION_LEVEL", nullptr, 0, 0}, {65, "POLICY", nullptr, 0, 0},
    {66, "ROLEMAP", nullptr, 0, 0},      {67, "CMI_OP", nullptr, 0, 0},
};
bool g_initialised = false;

bool valid_id(int id, const char *routine, int line) {
  if (id < 1 || id >= EV_COUNT) {
    int_error(MSG_BAD_EV, line, id, routine);
    return false;
  }
  return true;
}

size_t needed(const EvRecord &r, size_t value_len) {
  const size_t n = strlen(kPrefix) + strlen(r.name) + value_len + 4;
  return n >= kMaxString ? kMaxString : n;
}

bool skips_empty(int id) {
  return id == EV_PN || id == EV_XPN || id == EV_FXPN || id == EV_TXPN || id == EV_PN2;
}

// The length of every string of the environment together.
long environment_length() {
  long total = 0;
  for (char **e = environ; e != nullptr && *e != nullptr; ++e) total += long(strlen(*e));
  return total;
}

// "QUILLON_<name>=<value>" in `buffer` of `size` bytes (size > 0), cut to size - 1 bytes as
// snprintf would; the length written.
size_t format_into(char *buffer, size_t size, const char *name, const char *value) {
  size_t at = 0;
  const auto put = [&](const char *text, size_t n) {
    const size_t room = size - 1 - at;
    if (n > room) n = room;
    std::memcpy(buffer + at, text, n);
    at += n;
  };
  put(kPrefix, sizeof kPrefix - 1);
  put(name, std::strlen(name));
  put("=", 1);
  put(value, std::strlen(value));
  buffer[at] = '\0';
  return at;
}

// True when the environment still holds the record's buffer in the slot the last put left it
// in: a put of it again would find its own entry first and store the same pointer there, so
// the environment, and what children inherit, would be the same without it.  setenv and putenv
// of the name put another string in the slot, unsetenv moves the entries behind it, a new array
// has another address; the thread walks to the slot, as an array at the same address may be
// shorter.
bool still_in_place(const EvRecord &r) {
  char **const env = environ;
  if (env == nullptr || env != r.environment) return false;
  for (size_t i = 0; i < r.slot; ++i)
    if (env[i] == nullptr) return false;
  return env[r.slot] == r.buffer;
}

// Notes where the put just made left the buffer.
void note_place(EvRecord &r) {
  r.environment = nullptr;
  char **const env = environ;
  if (env == nullptr) return;
  for (size_t i = 0; env[i] != nullptr; ++i)
    if (env[i] == r.buffer) {
      r.environment = env;
      r.slot = i;
      return;
    }
}

void report_put_failure(const EvRecord &r, int error) {
  imsg_print(IMSG_KIND_ERROR, table(), MSG_SET_EV_FAILED, kPrefix, r.name, strerror(error));
}

}  // namespace

namespace vob::trig {

bool ev_set_now(int id) {
  return id > 0 && id < EV_COUNT && (g_table[id].flags & kSetNow) != 0;
}

}  // namespace vob::trig

extern "C" {

tbs_status_t trig_set_ev(int id, const char *value) {
  if (!valid_id(id, "trig_set_ev", __LINE__)) return TBS_ST_ERROR;
  EvRecord &r = g_table[id];
  if (r.id != id) return TBS_ST_ERROR;
  if ((value == nullptr || *value == '\0') && skips_empty(id)) return 0;
  if (value == nullptr) value = "";
  const size_t want = needed(r, strlen(value));
  size_t n = want;
  if (id == EV_COMMENT && (nt_osinfo() & NT_OS_NT5) != 0) {
    const char *current = getenv("QUILLON_COMMENT");
    const long c = current != nullptr ? long(strlen(current)) : 0;
    const long e = kCommentBudget - environment_length() + c;
    if (e > 0 && long(n) >= e) n = size_t(e);
  }
  char *old = nullptr;
  bool inhibited = false;
  if (r.buffer == nullptr) {
    r.buffer = static_cast<char *>(stg_alloc(STG_AREA_HEAP, n));
    if (r.buffer == nullptr) return TBS_ST_ENOMEM;
    r.size = n;
  } else if (r.size < n) {
    // The old buffer may still be the environment's string until the new one is put.
    pfm_inhibit();
    inhibited = true;
    old = r.buffer;
    r.buffer = static_cast<char *>(stg_alloc(STG_AREA_HEAP, n));
    if (r.buffer == nullptr) {
      r.buffer = old;
      pfm_enable();
      return TBS_ST_ENOMEM;
    }
    r.size = n;
  }
  const size_t written = format_into(r.buffer, want < r.size ? want : r.size, r.name, value);
  // An assignment with a value, into the buffer the environment already holds in its slot,
  // shows there as written; an empty one must still be taken out, and a cut one refused.
  const bool assigns = written > sizeof kPrefix + std::strlen(r.name);
  if (!(assigns && old == nullptr && still_in_place(r))) {
    r.environment = nullptr;
    if (unix_nt_putenv(r.buffer) != 0) {
      const int error = errno;
      if (inhibited) pfm_enable();
      report_put_failure(r, error);
      return tbs_errno2status(error);
    }
    if (assigns) note_place(r);
  }
  r.flags |= kSetNow;
  if (old != nullptr) stg_free(old);
  if (inhibited) pfm_enable();
  return 0;
}

char *trig_set_dynamic_ev(int id, const char *value, stg_area_t area) {
  if (!valid_id(id, "trig_set_dynamic_ev", __LINE__)) return nullptr;
  const EvRecord &r = g_table[id];
  if (r.id != id) return nullptr;
  if (value == nullptr) value = "";
  const size_t n = needed(r, strlen(value));
  char *out = static_cast<char *>(stg_alloc(area, n));
  if (out == nullptr) return nullptr;
  (void)strutl_snprintf(out, n, "%s%s=%s", kPrefix, r.name, value);
  return out;
}

char *trig_get_ev_str(int id) {
  if (!valid_id(id, "trig_get_ev_str", __LINE__)) return nullptr;
  return g_table[id].id == id ? g_table[id].buffer : nullptr;
}

void trig_init_ev_table(void) {
  for (int i = 0; i < EV_COUNT; ++i)
    if (g_table[i].id != i) int_error(MSG_TABLE_CORRUPT, __LINE__, i);
  if (g_table[0].buffer == nullptr) {
    g_table[0].size = needed(g_table[0], 0);
    g_table[0].buffer = static_cast<char *>(stg_alloc(STG_AREA_HEAP, g_table[0].size));
    if (g_table[0].buffer == nullptr)
      int_error(MSG_NO_EV_STORAGE, __LINE__, 0);
    else
      (void)strutl_snprintf(g_table[0].buffer, g_table[0].size, "%s%s=", kPrefix,
                            g_table[0].name);
  }
  g_initialised = true;
}

void trig_reset_evs(void) {
  if (!g_initialised) trig_init_ev_table();
  for (int i = 1; i < EV_COUNT; ++i) {
    EvRecord &r = g_table[i];
    if ((r.flags & kSetNow) != 0) r.flags = (r.flags & ~kSetNow) | kStale;
  }
}

void trig_update_evs(void) {
  for (int i = 1; i < EV_COUNT; ++i) {
    EvRecord &r = g_table[i];
    if ((r.flags & kSetNow) != 0) continue;
    if ((r.flags & kCleared) != 0 && (r.flags & kStale) == 0) continue;
    if (r.buffer == nullptr) {
      r.size = needed(r, 0);
      r.buffer = static_cast<char *>(stg_alloc(STG_AREA_HEAP, r.size));
      if (r.buffer == nullptr) {
        report_put_failure(r, ENOMEM);
        return;
      }
    }
    (void)strutl_snprintf(r.buffer, r.size, "%s%s=", kPrefix, r.name);
    r.environment = nullptr;
    if (unix_nt_putenv(r.buffer) != 0) {
      report_put_failure(r, errno);
      return;
    }
    r.flags = (r.flags | kCleared) & ~kStale;
  }
}

}  // extern "C"
