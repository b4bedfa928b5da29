// Site configuration knobs: the table of the 56 knobs, their knoblets' storage (install
// default, site registry, host file or driver parameter, user profile or per-user parameter),
// range checks and effective values.
#include "brokd/brokd_knob.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <strings.h>

#include "brokd_knob_priv.h"
#include "dezo/dezo_ioctl.h"
#include "ks/ks_product.h"
#include "ks/strutl.h"
#include "ks/strutl_cvt.h"
#include "nt/ntregy.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_profile.h"

namespace {

using brokd::knob_table;

constexpr tbs_status_t kError = TBS_ST_ERROR;
// The storage layers return this when nothing is stored. read_knoblet turns it into success
// without a value, which lets effective move on to the next knoblet, so a real failure must not be
// reported with this code.
constexpr tbs_status_t kNoValue = TBS_ST_NOT_FOUND;
constexpr tbs_status_t kInvalid = TBS_ST_EINVAL;

// ERROR_FILE_NOT_FOUND, the Win32 code for a registry value that does not exist. The parameter
// calls return a signed int32_t, hence the casts where it is compared.
constexpr uint32_t kWin32FileNotFound = 2;
constexpr size_t kTemplateMax = 1024;
constexpr size_t kParamTextSize = 8192;
constexpr size_t kFileLineSize = 1024;

// Range kinds.
enum Range { R_NONE = 0, R_NON_ZERO = 1, R_NOT_NEGATIVE = 2, R_AT_LEAST = 3, R_AT_MOST = 4,
             R_BETWEEN = 5 };

// Allowed-value kinds of string knobs.
enum Allowed { A_NONE = 0, A_LIST = 1, A_CHECK = 2 };

// One storage slot of a knob. present says whether the knob has the knoblet at all, while kind
// selects the storage in read_knoblet and write_knoblet and must equal the slot's own index for
// check_knoblet to accept it.
struct Knoblet {
  bool present;
  int kind;
  const char *value;  // install default (knoblet 0) or user command template (knoblet 4)
  const char *extra;  // host knoblet: the directory under the host-data directory
};

// One row of the table. minimum and maximum count only for the range kinds that use them, and
// allowed_text only for string knobs, as has_range looks at range or allowed depending on type.
struct Knob {
  int32_t id;
  int name_index;
  int description_index;
  int param;    // product or driver parameter number, -1 for none
  bool driver;  // the parameter is a driver parameter
  int type;
  int range;
  int32_t minimum;
  // Used by R_BETWEEN alone. R_AT_MOST keeps its upper bound in minimum, so a row of that kind
  // must put its limit there.
  int32_t maximum;
  int allowed;
  const char *allowed_text;
  tbs_status_t (*allowed_check)(const char *value);
  Knoblet knoblets[BROKD_KNOBLET_COUNT];
};

// Bits of the knoblets a knob has.
constexpr unsigned K0 = 1, K1 = 2, K2 = 4, K3 = 8, K4 = 16;

// A user template no profile entry can match: its option is not a word a profile entry takes.
constexpr char kNoTemplate[] = "- -knob-per-user-parameter- <";
constexpr char kDezoConfig[] = "dezoconfig";

// Builds one row from its literals. Knoblets are given as bits, so K0 | K1 | K3 (1 + 2 + 8 = 11)
// marks slots 0, 1 and 3 as present and leaves 2 and 4 absent.
constexpr Knob knob(int32_t id, int type, unsigned knoblets, const char *dflt, int name_index,
                    int description_index, int range = R_NONE, int32_t minimum = 0,
                    int32_t maximum = 0, int param = -1, bool driver = false,
                    const char *user_template = nullptr, const char *allowed = nullptr) {
  Knob k{};
  k.id = id;
  k.type = type;
  k.name_index = name_index;
  k.description_index = description_index;
  k.range = range;
  k.minimum = minimum;
  k.maximum = maximum;
  k.param = param;
  k.driver = driver;
  k.allowed = allowed != nullptr ? A_LIST : A_NONE;
  k.allowed_text = allowed;
  k.allowed_check = nullptr;
  // An absent knoblet's slot carries its own number, so asking for it names the knoblet as
  // missing (message 10).
  for (int i = 0; i < BROKD_KNOBLET_COUNT; ++i)
    k.knoblets[i] = Knoblet{(knoblets & (1u << i)) != 0, i, nullptr, nullptr};
  // Slot 0 holds the default as text, whatever the type, so it passes through the same conversions
  // as a stored value: a boolean needs "TRUE" or "FALSE" here and an integer a number in text
  // form.
  k.knoblets[0].value = dflt;
  k.knoblets[4].value = user_template;
  if (driver) k.knoblets[3].extra = kDezoConfig;
  return k;
}

constexpr int B = BROKD_KNOB_BOOLEAN, I = BROKD_KNOB_INTEGER, S = BROKD_KNOB_STRING;

// Integer knobs with a default, a site and a host knoblet. driver stays false, so their host value
// lives in a file. mx matters only with R_BETWEEN and can be left out for the other range kinds.
constexpr Knob td_int(int32_t id, const char *dflt, int name, int desc, int range, int32_t mn,
                      int32_t mx = 0) {
  return knob(id, I, K0 | K2 | K3, dflt, name, desc, range, mn, mx);
}
// Driver integers have no site knoblet: a value comes from the driver parameter or falls back to
// "0". Being R_NOT_NEGATIVE, they accept 0 but refuse -1.
constexpr Knob dezo_int(int32_t id, int name, int desc, int param) {
  return knob(id, I, K0 | K3, "0", name, desc, R_NOT_NEGATIVE, 0, 0, param, true);
}
constexpr Knob dezo_bool(int32_t id, int name, int desc, int param) {
  return knob(id, B, K0 | K3, "TRUE", name, desc, R_NONE, 0, 0, param, true);
}

// Rows must stay in id order without gaps, id n at index n - 1, because
// brokd_knob_id_by_name_and_knoblet indexes the table with id - 1. The row's position also selects
// its entry in g_texts and is the cursor of the two iteration functions, so reordering rows breaks
// more than the listing.
const Knob kKnobs[BROKD_KNOB_COUNT] = {
    knob(1, I, K0 | K1 | K3, "512000", 75, 20, R_AT_LEAST, 51200),
    knob(2, B, K0 | K1, "TRUE", 76, 21),
    knob(3, S, K0 | K4, "-reserved", 77, 22, R_NONE, 0, 0, -1, false,
         "checkout -reserved < & checkout -unreserved <",
         "-reserved,-unreserved,-reserved -unreserved,-unreserved -reserved"),
    knob(4, B, K0 | K1 | K4, "FALSE", 78, 23, R_NONE, 0, 0, NTREGY_PARAM_VIEW_INTEROP, false,
         kNoTemplate),
    knob(5, B, K0 | K1, "TRUE", 79, 24),
    knob(6, B, K0 | K1 | K4, "FALSE", 80, 37, R_NONE, 0, 0, NTREGY_PARAM_CHECKIN_PRESERVE_TIME,
         false, kNoTemplate),
    knob(7, B, K0 | K1 | K4, "FALSE", 81, 38, R_NONE, 0, 0,
         NTREGY_PARAM_CHECKOUT_PRESERVE_TIME, false, kNoTemplate),
    knob(8, B, K0 | K1, "FALSE", 82, 39),
    td_int(9, "1", 83, 25, R_AT_LEAST, 1),
    td_int(10, "1073741824", 84, 26, R_AT_LEAST, 1),
    td_int(11, "3", 85, 27, R_AT_LEAST, 1),
    td_int(12, "120", 86, 28, R_BETWEEN, 0, 1440),
    knob(13, S, K0 | K2, "", 87, 29),
    knob(14, S, K0 | K2, "", 88, 30),
    td_int(15, "1073741824", 90, 32, R_AT_LEAST, 1),
    td_int(16, "1073741824", 89, 31, R_AT_LEAST, 1),
    td_int(17, "100", 91, 33, R_AT_LEAST, 10),
    td_int(18, "168", 92, 34, R_BETWEEN, 1, 8760),
    td_int(19, "14", 93, 35, R_BETWEEN, 7, 365),
    td_int(20, "90", 94, 36, R_BETWEEN, 7, 365),
    knob(21, S, K0 | K2 | K3, "", 95, 40),
    td_int(22, "1073741824", 96, 41, R_AT_LEAST, 1),
    td_int(23, "3", 97, 42, R_AT_LEAST, 1),
    td_int(24, "120", 98, 43, R_BETWEEN, 0, 1440),
    td_int(25, "100", 99, 44, R_AT_LEAST, 10),
    td_int(26, "168", 100, 45, R_BETWEEN, 1, 8760),
    td_int(27, "14", 101, 46, R_BETWEEN, 7, 365),
    td_int(28, "90", 102, 47, R_BETWEEN, 7, 365),
    knob(29, S, K0 | K2 | K3, "", 103, 48),
    dezo_int(30, 104, 49, 12),   // largeinit
    dezo_int(31, 105, 50, 15),   // mnmax
    dezo_int(32, 106, 51, 5),    // dncdirmax
    dezo_int(33, 107, 52, 9),    // dncregmax
    dezo_int(34, 108, 53, 8),    // dncnoentmax
    dezo_int(35, 109, 54, 20),   // vobfreemax
    dezo_int(36, 110, 55, 4),    // cvpfreemax
    dezo_int(37, 111, 56, 27),   // rpccache
    dezo_int(38, 112, 57, 32),   // rddirblocks
    dezo_int(39, 113, 58, 34),   // vobfreemin
    dezo_int(40, 114, 59, 36),   // cvpfreemin
    dezo_int(41, 115, 60, 35),   // age_cvp_time_sec
    dezo_int(42, 116, 61, 37),   // vobhashtab_sz
    dezo_int(43, 117, 62, 38),   // cvphashtab_sz
    dezo_int(44, 118, 63, 39),   // dnchashtab_sz
    dezo_int(45, 119, 64, 40),   // threadhashtab_sz
    dezo_int(46, 120, 65, 41),   // prochashtab_sz
    dezo_int(47, 121, 66, 48),   // ctxt_atime_refresh
    knob(48, I, K0 | K3, "0", 134, 135, R_BETWEEN, 0, 9999, -1, true),
    dezo_bool(49, 122, 67, 0),   // acenabled
    dezo_bool(50, 123, 68, 3),   // ctoenabled
    dezo_bool(51, 124, 69, 6),   // dncenabled
    dezo_bool(52, 125, 70, 18),  // rlenabled
    dezo_bool(53, 132, 133, 51), // rdcenabled
    dezo_bool(54, 126, 71, 19),  // rvcenabled
    knob(55, S, K0 | K4, "", 127, 72, R_NONE, 0, 0, -1, false, "checkout -nmaster <",
         "-nmaster"),
    knob(56, S, K0 | K4, "", 128, 73, R_NONE, 0, 0, -1, false, "mkelem -master <", "-master"),
};

// Names and descriptions, formatted from the catalogue once per process.
struct Texts {
  char name[BROKD_KNOB_NAME_MAX + 1];
  char *description;
};
// Runs parallel to kKnobs. Entries are filled once and then only read, so the pointers handed out
// by brokd_knob_name and brokd_knob_description stay valid and callers must not free them.
Texts g_texts[BROKD_KNOB_COUNT];
std::once_flag g_texts_once;

// Runs under g_texts_once. It must not call brokd_knob_name_of, which would enter the same once
// flag again, so it reads g_texts[i].name directly.
void initialize_all_strings() {
  for (int i = 0; i < BROKD_KNOB_COUNT; ++i) {
    const Knob &k = kKnobs[i];
    imsg_snprintf(g_texts[i].name, sizeof g_texts[i].name, knob_table(), k.name_index);
    char *text = nullptr;
    if (imsg_dynamic_len_snprintf(&text, 150, 10000, knob_table(), k.description_index) < 0) {
      if (imsg_should_trace("brokd/knob", 1))
        imsg_print(IMSG_KIND_TRACE, "imsg_dynamic_len_snprintf failure while scanning the "
                                    "description of the property \"%s\".\n",
                   -1, g_texts[i].name);
      // A failed description is kept as NULL instead of stopping the loop. The other knobs still
      // get their texts, the second loop logs the gap, and brokd_knob_description returns an error
      // for this knob.
      text = nullptr;
    }
    g_texts[i].description = text;
  }
  for (int i = 0; i < BROKD_KNOB_COUNT; ++i)
    if (g_texts[i].name[0] == '\0' || g_texts[i].description == nullptr)
      tbs_log_int_error("brokd/knob", "brokd_knob_initialize_all_strings(#%d)", -1, __FILE__,
                        __LINE__, nullptr, i);
}

// Pointer subtraction, valid only for a reference into kKnobs itself. A copied Knob would give a
// meaningless index, which is why the helpers pass knobs by reference.
int position(const Knob &k) { return static_cast<int>(&k - kKnobs); }

const char *brokd_knob_name_of(const Knob &k) {
  // The first request for any name fills all the texts, and concurrent callers wait until that is
  // done. Code that reads g_texts has to come through here first.
  std::call_once(g_texts_once, initialize_all_strings);
  return g_texts[position(k)].name;
}


// The knob of `id`, or NULL after message 1 or 2.
const Knob *find(int32_t id) {
  // Ids run from 1 to BROKD_KNOB_COUNT, so 0 and negative ids stop here. The second message is for
  // an id inside that range that no row carries.
  if (id < 1 || id > BROKD_KNOB_COUNT) {
    imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_BAD_ID, static_cast<int>(id));
    return nullptr;
  }
  for (const Knob &k : kKnobs)
    if (k.id == id) return &k;
  imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_NO_SUCH_ID, static_cast<int>(id));
  return nullptr;
}

// NULL covers both an unknown id and a knob of another type. A message has been printed in either
// case, so callers just return their status without printing again.
const Knob *find_typed(int32_t id, int type) {
  const Knob *k = find(id);
  if (k == nullptr) return nullptr;
  if (k->type != type) {
    imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_WRONG_TYPE, brokd_knob_name_of(*k));
    return nullptr;
  }
  return k;
}

// 0 when the knob has `knoblet`; else 1001 after message 4 or 10.
tbs_status_t check_knoblet(const Knob &k, int knoblet) {
  // The bounds are tested first because the slot is indexed right after. An index of -1 or
  // BROKD_KNOBLET_COUNT gets the invalid-knoblet message, while slot 3 of knob 2, which is valid
  // but absent, gets the other one below.
  if (knoblet < 0 || knoblet >= BROKD_KNOBLET_COUNT || k.knoblets[knoblet].kind != knoblet) {
    imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_INVALID_KNOBLET,
               brokd_knob_name_of(k), knoblet);
    return kError;
  }
  if (!k.knoblets[knoblet].present) {
    imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_NO_KNOBLET, brokd_knob_name_of(k),
               knoblet);
    return kError;
  }
  return 0;
}

const char *type_name(int type) {
  switch (type) {
    case BROKD_KNOB_BOOLEAN: return "boolean";
    case BROKD_KNOB_INTEGER: return "integer";
    case BROKD_KNOB_STRING: return "string";
    default: return "??unknown??";
  }
}

// Returns the status along with printing the message, so a conversion can end with a single return
// of this call.
tbs_status_t bad_value(const Knob &k, const char *text) {
  imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_BAD_VALUE, text, brokd_knob_name_of(k),
             type_name(k.type));
  return kInvalid;
}

// Accepts just the two words, in any case. "1" or "yes" is refused, and *value then keeps what it
// held before.
bool to_boolean(const char *text, int32_t *value) {
  if (strcasecmp(text, "TRUE") == 0) *value = 1;
  else if (strcasecmp(text, "FALSE") == 0) *value = 0;
  else return false;
  return true;
}

bool to_integer(const char *text, int32_t *value) {
  return strutl_kstr_or_str_to_long(text, value) == 0;
}

// --- Storage of the host and user knoblets ---

// The knob's host file: in the host configuration directory, or with the knoblet's extra text
// in that directory under the host-data directory.
std::string host_file(const Knob &k) {
  char buf[TBS_PATH_SIZE];
  const char *extra = k.knoblets[BROKD_KNOBLET_HOST].extra;
  // The result is returned as a std::string, so the path is copied before the local buffer goes
  // out of scope.
  if (extra == nullptr) return tbs_product_host_config_dir(buf, brokd_knob_name_of(k));
  std::string dir = ks_hostdata_dir(buf, extra, nullptr);
  const char *driver_dir = std::strcmp(extra, kDezoConfig) == 0 ? dezo_get_host_config_dir() : "";
  if (driver_dir != nullptr && *driver_dir != '\0') dir += std::string("\\") + driver_dir;
  return dir + "\\" + brokd_knob_name_of(k);
}

tbs_status_t read_file(const Knob &k, std::string *value) {
  FILE *f = unix_nt_fopen(host_file(k).c_str(), "r");
  // A missing file means that the knob is not set on this host and the search may go on. Any other
  // open failure is passed on as an error, so an unreadable file is not mistaken for an unset
  // knob.
  if (f == nullptr) return errno == ENOENT ? kNoValue : tbs_errno2status(errno);
  char line[kFileLineSize];
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  unix_nt_fclose(f);
  // An empty file is an error, not an unset knob. A file holding just a newline does count as a
  // value, the empty string.
  if (!got) return kError;
  // Cuts at the first CR or LF, so files with either line ending read alike. Only the first line
  // is used, up to kFileLineSize - 1 characters.
  line[std::strcspn(line, "\r\n")] = '\0';
  *value = line;
  return 0;
}

tbs_status_t write_file(const Knob &k, const char *value) {
  const std::string path = host_file(k);
  // A null value means unset, and the file is removed. An empty string is different: it writes a
  // file with an empty line, which read_file reports as a stored empty value.
  if (value == nullptr) return unix_nt_unlink(path.c_str()) == 0 ? 0 : tbs_errno2status(errno);
  FILE *f = unix_nt_fopen(path.c_str(), "w");
  if (f == nullptr) return tbs_errno2status(errno);
  const bool ok = std::fprintf(f, "%s\n", value) >= 0;
  // The close runs even if the write failed, so the stream is not leaked. Its result counts too,
  // because buffered output may reach the disk only now and fail there.
  const bool closed = unix_nt_fclose(f) == 0;
  // Falls back to EIO when errno is 0, so that a failed write is not converted from an error
  // number that means success.
  return ok && closed ? 0 : tbs_errno2status(errno != 0 ? errno : EIO);
}

uint32_t param_type(const Knob &k) {
  return k.driver ? ntregy_get_dezo_datatype(k.param) : ntregy_get_datatype(k.param);
}

tbs_status_t read_param(const Knob &k, std::string *value) {
  // A knob without a parameter number reads as unset, not as an error. Knob 3 with no matching
  // profile entry, or driver knob 48, thus falls through to its install default.
  if (k.param < 0) return kNoValue;
  const uint32_t type = param_type(k);
  if (type == NT_REG_DWORD) {
    uint32_t n = 0;
    // The two getters take their arguments in different orders: buffer then size for the driver,
    // size then buffer for the product.
    const int32_t rc = k.driver ? ntregy_get_dezo_param(k.param, &n, sizeof n, nullptr)
                                : ntregy_get_param(k.param, sizeof n, &n, nullptr);
    if (rc != 0) return static_cast<uint32_t>(rc) == kWin32FileNotFound ? kNoValue : kError;
    // The number becomes text so that all storages deliver the same form. For a boolean any
    // non-zero number reads as "TRUE"; an integer is taken as signed, so 0xFFFFFFFF becomes "-1".
    if (k.type == BROKD_KNOB_BOOLEAN) *value = n != 0 ? "TRUE" : "FALSE";
    else *value = std::to_string(static_cast<int32_t>(n));
    return 0;
  }
  if (type == NT_REG_SZ) {
    std::unique_ptr<char[]> buf(new char[kParamTextSize]());
    const int32_t rc = k.driver ? ntregy_get_dezo_param(k.param, buf.get(), kParamTextSize, nullptr)
                                : ntregy_get_param(k.param, kParamTextSize, buf.get(), nullptr);
    if (rc != 0) return static_cast<uint32_t>(rc) == kWin32FileNotFound ? kNoValue : kError;
    // The last byte is forced to zero, so the text ends inside the buffer even if the stored data
    // fills it without a terminator.
    buf[kParamTextSize - 1] = '\0';
    *value = buf.get();
    return 0;
  }
  return kError;
}

tbs_status_t write_param(const Knob &k, const char *value) {
  // Reading a knob without a parameter gives no value, but writing one fails because there is
  // nowhere to store it. This also applies to unsetting it.
  if (k.param < 0) return kError;
  if (value == nullptr) {
    const int32_t rc = k.driver ? ntregy_del_dezo_param(k.param) : ntregy_del_param(k.param, nullptr);
    if (rc == 0) return 0;
    // Deleting a parameter that is not there gives TBS_ST_ENOENT, not kNoValue, so a caller of
    // unset can tell this case from other failures.
    return static_cast<uint32_t>(rc) == kWin32FileNotFound ? TBS_ST_ENOENT : kError;
  }
  const uint32_t type = param_type(k);
  int32_t rc;
  if (type == NT_REG_DWORD) {
    uint32_t n = 0;
    int32_t b = 0;
    if (k.type == BROKD_KNOB_BOOLEAN) {
      // Spellings are stored as given, and a boolean's spelling ignores case.
      if (!to_boolean(value, &b)) return kError;
      n = static_cast<uint32_t>(b);
    } else if (strutl_strtoul(value, 10, &n) != 0 || value[0] == '-' || value[0] == '\0') {
      // The explicit tests refuse an empty text and one that begins with a minus sign whatever the
      // conversion made of them, so "-5" is not stored as a large unsigned number.
      return kError;
    }
    // The driver setter gets the number itself, carried in the pointer argument, whereas the
    // product setter gets the address of n. Swapping the two forms would store an address or treat
    // the number as one.
    rc = k.driver ? ntregy_set_dezo_param(k.param, reinterpret_cast<const void *>(uintptr_t{n}),
                                          nullptr)
                  : ntregy_set_param(k.param, &n, nullptr);
  } else if (type == NT_REG_SZ) {
    rc = k.driver ? ntregy_set_dezo_param(k.param, value, nullptr)
                  : ntregy_set_param(k.param, value, nullptr);
  } else {
    return kError;
  }
  return rc == 0 ? 0 : kError;
}

// The user knoblet: the profile through the command template, else the knob's parameter.
tbs_status_t read_user(const Knob &k, std::string *value) {
  const char *tmpl = k.knoblets[BROKD_KNOBLET_USER].value;
  if (tmpl == nullptr) {
    imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_NO_TEMPLATE, brokd_knob_name_of(k));
    return kError;
  }
  if (std::strlen(tmpl) >= kTemplateMax) {
    imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_NO_TEMPLATE, brokd_knob_name_of(k));
    return kInvalid;
  }
  // An empty template skips the profile and goes straight to the parameter. A null one is an
  // error, since a user knoblet is expected to have a template.
  if (*tmpl == '\0') return read_param(k, value);
  const std::string_view text(tmpl);
  // A single '|' anywhere puts the whole template in first-match mode. Without one, the
  // alternatives are joined by '&', and the parts of all that match are collected in template
  // order.
  const bool first_match = text.find('|') != std::string_view::npos;
  std::string result;
  bool matched = false;
  size_t at = 0;
  while (at <= text.size()) {
    // Both separators split the text, whichever mode applies. When none is left, end becomes the
    // size, and at = end + 1 then passes the size and ends the loop.
    size_t end = text.find_first_of("|&", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string alt(text.substr(at, end - at));
    at = end + 1;
    std::string words[3];
    int n = 0;
    size_t p = 0;
    // Splits an alternative into command, option and result. For "checkout -reserved <" these are
    // "checkout", "-reserved" and "<"; further words are ignored, and an alternative with fewer
    // than three is skipped.
    while (n < 3) {
      p = alt.find_first_not_of(" \t", p);
      if (p == std::string::npos) break;
      const size_t q = alt.find_first_of(" \t", p);
      words[n++] = alt.substr(p, q == std::string::npos ? std::string::npos : q - p);
      p = q;
    }
    if (n < 3) continue;
    const char *arg = nullptr;
    if (tbs_check_profile(words[0].c_str(), words[1].c_str(), &arg) != 1) continue;
    std::string part;
    // "<" yields the option word itself, "%" the argument from the profile, and anything else is
    // taken literally. For knob 3, a profile matching both alternatives gives "-reserved
    // -unreserved", and one matching only the second gives "-unreserved".
    if (words[2] == "<") part = words[1];
    else if (words[2] == "%") part = arg != nullptr ? arg : "";
    else part = words[2];
    if (!part.empty()) {
      if (!result.empty()) result += ' ';
      result += part;
    }
    // Tracked apart from result, because a match may contribute no text, as "%" does without an
    // argument. The knoblet then holds an empty value instead of falling back to the parameter.
    matched = true;
    if (first_match) break;
  }
  // Nothing in the profile matched, so the per-user parameter decides. Knobs using kNoTemplate
  // rely on this path.
  if (!matched) return read_param(k, value);
  *value = result;
  return 0;
}

// One knoblet's raw text: 0 with *has set, 0 without it when the storage holds no value, or
// the storage's failure.
tbs_status_t read_knoblet(const Knob &k, int knoblet, const char *host, std::string *value,
                          bool *has) {
  *has = false;
  // host reaches only the site calls below. The host and user storages are read without it, so
  // naming another host does not redirect those two.
  tbs_status_t st;
  switch (k.knoblets[knoblet].kind) {
    case BROKD_KNOBLET_DEFAULT:
      *value = k.knoblets[knoblet].value != nullptr ? k.knoblets[knoblet].value : "";
      st = 0;
      break;
    case BROKD_KNOBLET_SITE:
    case BROKD_KNOBLET_SITE_TD:
      st = brokd::knob_site_read(brokd_knob_name_of(k), k.id == BROKD_KNOB_VIEW_CACHE_SIZE, host,
                                 value);
      break;
    case BROKD_KNOBLET_HOST:
      st = k.driver ? read_param(k, value) : read_file(k, value);
      break;
    case BROKD_KNOBLET_USER:
      st = read_user(k, value);
      break;
    default:
      imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_UNKNOWN_KIND,
                 k.knoblets[knoblet].kind);
      return kError;
  }
  // The one place where a missing value stops being a status. Callers must look at *has, since 0
  // alone does not mean that *value was filled.
  if (st == kNoValue) return 0;
  if (st == 0) *has = true;
  return st;
}

// A null value means remove, and each storage handles it. The install default belongs to the table
// and is refused for both writing and removing.
tbs_status_t write_knoblet(const Knob &k, int knoblet, const char *host, const char *value) {
  switch (k.knoblets[knoblet].kind) {
    case BROKD_KNOBLET_DEFAULT:
      imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_DEFAULT_KNOBLET,
                 brokd_knob_name_of(k));
      return kError;
    case BROKD_KNOBLET_SITE:
    case BROKD_KNOBLET_SITE_TD:
      return brokd::knob_site_write(brokd_knob_name_of(k), k.id == BROKD_KNOB_VIEW_CACHE_SIZE, host,
                                    value);
    case BROKD_KNOBLET_HOST:
      return k.driver ? write_param(k, value) : write_file(k, value);
    case BROKD_KNOBLET_USER:
      // Writes go to the per-user parameter and leave the profile alone. Since read_user asks the
      // profile first, a matching profile entry still wins over a value written here, and string
      // knobs 3, 55 and 56, which have no parameter, cannot be written.
      return write_param(k, value);
    default:
      imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_UNKNOWN_KIND,
                 k.knoblets[knoblet].kind);
      return kError;
  }
}

// The effective value: the first knoblet, 4 down to 0, that holds one.
tbs_status_t effective(const Knob &k, const char *host, std::string *value) {
  // Higher slots override lower ones. Knob 1 has slots 3, 1 and 0, so its host file is tried
  // first, then the site value, then "512000".
  for (int i = BROKD_KNOBLET_COUNT - 1; i >= 0; --i) {
    if (!k.knoblets[i].present) continue;
    bool has = false;
    // A storage failure ends the search. Going on would return a lower knoblet's value as if the
    // higher one were unset.
    if (tbs_status_t st = read_knoblet(k, i, host, value, &has)) return st;
    if (has) return 0;
  }
  imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_NO_DEFAULT, brokd_knob_name_of(k));
  return kError;
}

tbs_status_t brokd_knob_copy_out(const Knob &k, const std::string &value, size_t size,
                                 char *buffer) {
  // The terminator needs room too: "-reserved" has 9 characters and needs a size of 10. A value
  // that does not fit is reported as a bad value and nothing is copied, so callers never get a
  // truncated text.
  if (value.size() + 1 > size) return bad_value(k, value.c_str());
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return 0;
}

// The head of the one-knoblet operations: the knob, of `type` unless it is -1, with `knoblet`.
const Knob *knoblet_head(int32_t id, int type, int knoblet, tbs_status_t *st) {
  const Knob *k = type < 0 ? find(id) : find_typed(id, type);
  *st = kError;
  if (k == nullptr) return nullptr;
  // Leaves 0 in *st on success and the failure otherwise, so a caller can test the returned
  // pointer and return st when it is null.
  if ((*st = check_knoblet(*k, knoblet)) != 0) return nullptr;
  return k;
}

tbs_status_t range_integer(const Knob &k, int32_t v) {
  const char *n = brokd_knob_name_of(k);
  const imsg_msg_table_t *t = knob_table();
  switch (k.range) {
    case R_NON_ZERO:
      // The comma operator prints the message and then yields kInvalid as the returned status; the
      // cases below do the same.
      if (v == 0) return imsg_print(IMSG_KIND_ERROR, t, brokd::KNOB_MSG_NON_ZERO, n, v), kInvalid;
      return 0;
    case R_NOT_NEGATIVE:
      if (v < 0) return imsg_print(IMSG_KIND_ERROR, t, brokd::KNOB_MSG_NOT_NEGATIVE, n, v), kInvalid;
      return 0;
    case R_AT_LEAST:
      if (v < k.minimum)
        return imsg_print(IMSG_KIND_ERROR, t, brokd::KNOB_MSG_AT_LEAST, n, k.minimum, v), kInvalid;
      return 0;
    case R_AT_MOST:
      if (v > k.minimum)
        return imsg_print(IMSG_KIND_ERROR, t, brokd::KNOB_MSG_AT_MOST, n, k.minimum, v), kInvalid;
      return 0;
    case R_BETWEEN:
      // Both ends are allowed. Knob 12, with 0 to 1440, accepts 0 and 1440 and refuses 1441.
      if (v < k.minimum || v > k.maximum)
        return imsg_print(IMSG_KIND_ERROR, t, brokd::KNOB_MSG_BETWEEN, n, k.minimum, k.maximum, v),
               kInvalid;
      return 0;
    // R_NONE ends here as an error, so callers must ask has_range first, as
    // brokd_knob_range_check_integer does.
    default:
      return kError;
  }
}

tbs_status_t range_string(const Knob &k, const char *text) {
  if (k.allowed == A_CHECK) return k.allowed_check(text);
  if (k.allowed != A_LIST) return 0;
  const std::string_view list(k.allowed_text);
  size_t at = 0;
  // Compares the text with whole comma-separated items, ignoring case. For knob 3 "-Unreserved"
  // passes and "-unres" does not; a pair must have exactly one space between the words. An empty
  // text fails for a list such as "-nmaster", so clearing such a knob takes an unset.
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string_view::npos) end = list.size();
    const std::string one(list.substr(at, end - at));
    if (strcasecmp(one.c_str(), text) == 0) return 0;
    at = end + 1;
  }
  imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_ONE_OF, brokd_knob_name_of(k),
             k.allowed_text, text);
  return kInvalid;
}

bool has_range(const Knob &k) {
  return k.type == BROKD_KNOB_STRING ? k.allowed != A_NONE : k.range != R_NONE;
}

// A value text of the knob's type, range-checked.
tbs_status_t check_spelling(const Knob &k, const char *text) {
  // Only checks the text: the converted number is used for the range test and dropped. The caller
  // goes on to store the original spelling.
  int32_t v = 0;
  switch (k.type) {
    case BROKD_KNOB_BOOLEAN:
      if (!to_boolean(text, &v)) return bad_value(k, text);
      return brokd_knob_range_check_boolean(k.id);
    case BROKD_KNOB_INTEGER:
      if (!to_integer(text, &v)) return bad_value(k, text);
      return brokd_knob_range_check_integer(k.id, v);
    case BROKD_KNOB_STRING:
      return brokd_knob_range_check_string(k.id, text);
    default:
      imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_BAD_TYPE, brokd_knob_name_of(k),
                 k.type);
      return kError;
  }
}

// Turns running out of memory in the strings and buffers into a status, because the extern "C"
// callers cannot be expected to handle a C++ exception.
template <class F>
tbs_status_t no_throw(F &&f) {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    return TBS_ST_ENOMEM;
  }
}

// The effective-value reads: `take` converts the value the knob has.
template <class Take>
tbs_status_t effective_read(int32_t id, int type, const char *host, Take &&take) {
  const Knob *k = find_typed(id, type);
  if (k == nullptr) return kError;
  return no_throw([&]() -> tbs_status_t {
    std::string text;
    if (tbs_status_t st = effective(*k, host, &text)) return st;
    return take(*k, text);
  });
}

// The one-knoblet reads (of a knob of `type`, any type for -1): `take` converts a value the
// knoblet holds; *is_set is 1 when it did.
template <class Take>
tbs_status_t knoblet_read(int32_t id, int type, int knoblet, const char *host, int32_t *is_set,
                          Take &&take) {
  *is_set = 0;
  tbs_status_t st;
  const Knob *k = knoblet_head(id, type, knoblet, &st);
  if (k == nullptr) return st;
  return no_throw([&]() -> tbs_status_t {
    std::string text;
    bool has = false;
    if (tbs_status_t rc = read_knoblet(*k, knoblet, host, &text, &has)) return rc;
    // An unset knoblet is a success with *is_set at 0, and the caller's value or buffer is left
    // untouched.
    if (!has) return 0;
    // *is_set becomes 1 only after the conversion worked, so a stored text of the wrong form gives
    // an error with *is_set still 0.
    if (tbs_status_t rc = take(*k, text)) return rc;
    *is_set = 1;
    return 0;
  });
}

tbs_status_t take_boolean(const Knob &k, const std::string &text, int32_t *value) {
  return to_boolean(text.c_str(), value) ? 0 : bad_value(k, text.c_str());
}

tbs_status_t take_integer(const Knob &k, const std::string &text, int32_t *value) {
  return to_integer(text.c_str(), value) ? 0 : bad_value(k, text.c_str());
}

}  // namespace

extern "C" {

int brokd_knob_next(int index, int32_t *id) {
  // Start with index 0 and pass each result back in. The last knob returns BROKD_KNOB_COUNT, and
  // the call after that lands here, where 0 marks the end; a caller that passes this 0 back starts
  // over.
  if (index < 0 || index >= BROKD_KNOB_COUNT) {
    *id = 0;
    return 0;
  }
  *id = kKnobs[index].id;
  return index + 1;
}

int brokd_knob_next_with_knoblet(int knoblet, int index, int32_t *id) {
  *id = 0;
  if (knoblet < 0 || knoblet >= BROKD_KNOBLET_COUNT) return 0;
  // Skips knobs without the knoblet and returns the position after the hit. For knoblet 4 starting
  // at 0, indexes 0 and 1 are skipped, and knob 3 at index 2 comes back with 3 as the next index.
  for (int i = index < 0 ? 0 : index; i < BROKD_KNOB_COUNT; ++i) {
    const Knoblet &kl = kKnobs[i].knoblets[knoblet];
    if (!kl.present) continue;
    if (kl.kind != knoblet) {
      imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_INVALID_KNOBLET,
                 brokd_knob_name_of(kKnobs[i]), knoblet);
      return 0;
    }
    *id = kKnobs[i].id;
    return i + 1;
  }
  return 0;
}

tbs_status_t brokd_knob_type(int32_t id, int32_t *type) {
  const Knob *k = find(id);
  if (k == nullptr) return kError;
  *type = k->type;
  return 0;
}

tbs_status_t brokd_knob_name(int32_t id, const char **text) {
  const Knob *k = find(id);
  if (k == nullptr) return kError;
  *text = brokd_knob_name_of(*k);
  return 0;
}

tbs_status_t brokd_knob_description(int32_t id, const char **text) {
  const Knob *k = find(id);
  if (k == nullptr) return kError;
  // Called for its side effect: it makes sure that the texts exist before g_texts is read
  // directly.
  brokd_knob_name_of(*k);
  *text = g_texts[position(*k)].description;
  return *text != nullptr ? 0 : kError;
}

tbs_status_t brokd_knob_id_by_name(const char *name, int32_t *id) {
  *id = 0;
  for (const Knob &k : kKnobs) {
    if (strutl_stricoll(brokd_knob_name_of(k), name) == 0) {
      *id = k.id;
      return 0;
    }
  }
  // An unknown name gives a status without a message, unlike an unknown id, so callers can probe
  // for names quietly.
  return kNoValue;
}

tbs_status_t brokd_knob_id_by_name_and_knoblet(const char *name, int knoblet, int32_t *id) {
  int32_t found = 0;
  if (tbs_status_t st = brokd_knob_id_by_name(name, &found)) {
    *id = 0;
    return st;
  }
  const Knob &k = kKnobs[found - 1];
  if (knoblet < 0 || knoblet >= BROKD_KNOBLET_COUNT || !k.knoblets[knoblet].present) {
    *id = 0;
    return kNoValue;
  }
  *id = found;
  return 0;
}

tbs_status_t brokd_knob_range_check_boolean(int32_t id) {
  const Knob *k = find(id);
  if (k == nullptr) return kError;
  // Booleans have no range to break, so a boolean knob passes. A knob of another type passes too
  // unless it has a range: knob 13 gives 0, while knob 1 gives the wrong-type error.
  if (k->type == BROKD_KNOB_BOOLEAN || !has_range(*k)) return 0;
  imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_WRONG_TYPE, brokd_knob_name_of(*k));
  return kError;
}

tbs_status_t brokd_knob_range_check_integer(int32_t id, int32_t value) {
  const Knob *k = find(id);
  if (k == nullptr) return kError;
  // Comes before the type test, so a knob without a range passes whatever its type. The type is
  // only enforced where there is a range to apply.
  if (!has_range(*k)) return 0;
  if (k->type != BROKD_KNOB_INTEGER) {
    imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_WRONG_TYPE, brokd_knob_name_of(*k));
    return kError;
  }
  return range_integer(*k, value);
}

tbs_status_t brokd_knob_range_check_string(int32_t id, const char *text) {
  const Knob *k = find(id);
  if (k == nullptr) return kError;
  if (!has_range(*k)) return 0;
  if (k->type != BROKD_KNOB_STRING) {
    imsg_print(IMSG_KIND_ERROR, knob_table(), brokd::KNOB_MSG_WRONG_TYPE, brokd_knob_name_of(*k));
    return kError;
  }
  return no_throw([&] { return range_string(*k, text); });
}

tbs_status_t brokd_knob_get_boolean(int32_t id, const char *host, int32_t *value) {
  return effective_read(id, BROKD_KNOB_BOOLEAN, host, [&](const Knob &k, const std::string &t) {
    return take_boolean(k, t, value);
  });
}

tbs_status_t brokd_knob_get_integer(int32_t id, const char *host, int32_t *value) {
  return effective_read(id, BROKD_KNOB_INTEGER, host, [&](const Knob &k, const std::string &t) {
    return take_integer(k, t, value);
  });
}

tbs_status_t brokd_knob_get_string(int32_t id, const char *host, size_t size, char *buffer) {
  return effective_read(id, BROKD_KNOB_STRING, host, [&](const Knob &k, const std::string &t) {
    return brokd_knob_copy_out(k, t, size, buffer);
  });
}

tbs_status_t brokd_knob_get_value_spelling(int32_t id, const char *host, size_t size,
                                           char *buffer) {
  // Clears the whole buffer first, so it holds an empty string if the read fails and no old bytes
  // remain after a short value. A size of 0 leaves the buffer alone.
  if (size > 0) std::memset(buffer, 0, size);
  return brokd_knob_get_string(id, host, size, buffer);
}

tbs_status_t brokd_knoblet_get_boolean(int32_t id, int knoblet, const char *host,
                                       int32_t *is_set, int32_t *value) {
  return knoblet_read(id, BROKD_KNOB_BOOLEAN, knoblet, host, is_set,
                      [&](const Knob &k, const std::string &t) { return take_boolean(k, t, value); });
}

tbs_status_t brokd_knoblet_get_integer(int32_t id, int knoblet, const char *host,
                                       int32_t *is_set, int32_t *value) {
  return knoblet_read(id, BROKD_KNOB_INTEGER, knoblet, host, is_set,
                      [&](const Knob &k, const std::string &t) { return take_integer(k, t, value); });
}

static tbs_status_t knoblet_text(int32_t id, int type, int knoblet, const char *host,
                                 int32_t *is_set, size_t size, char *buffer) {
  return knoblet_read(id, type, knoblet, host, is_set, [&](const Knob &k, const std::string &t) {
    return brokd_knob_copy_out(k, t, size, buffer);
  });
}

tbs_status_t brokd_knoblet_get_string(int32_t id, int knoblet, const char *host,
                                      int32_t *is_set, size_t size, char *buffer) {
  return knoblet_text(id, BROKD_KNOB_STRING, knoblet, host, is_set, size, buffer);
}

tbs_status_t brokd_knoblet_get_value_spelling(int32_t id, int knoblet, const char *host,
                                              int32_t *is_set, size_t size, char *buffer) {
  // -1 lifts the type test, so integers and booleans are returned as text as well. A driver
  // boolean stored as 1 comes back as "TRUE".
  return knoblet_text(id, -1, knoblet, host, is_set, size, buffer);
}

tbs_status_t brokd_knoblet_set_boolean(int32_t id, int knoblet, const char *host,
                                       int32_t value) {
  tbs_status_t st;
  const Knob *k = knoblet_head(id, BROKD_KNOB_BOOLEAN, knoblet, &st);
  if (k == nullptr) return st;
  return no_throw([&] { return write_knoblet(*k, knoblet, host, value ? "TRUE" : "FALSE"); });
}

tbs_status_t brokd_knoblet_set_integer(int32_t id, int knoblet, const char *host,
                                       int32_t value) {
  tbs_status_t st;
  const Knob *k = knoblet_head(id, BROKD_KNOB_INTEGER, knoblet, &st);
  if (k == nullptr) return st;
  // Tested before the range check, so that setting the install default reports that it cannot be
  // changed, not that the number is out of range. The null value is not used on that path.
  if (knoblet == BROKD_KNOBLET_DEFAULT) return write_knoblet(*k, knoblet, host, nullptr);
  if (tbs_status_t rc = brokd_knob_range_check_integer(id, value)) return rc;
  // The temporary string lives until the end of the full expression, so its c_str() stays valid
  // for the whole write.
  return no_throw([&] { return write_knoblet(*k, knoblet, host, std::to_string(value).c_str()); });
}

tbs_status_t brokd_knoblet_set_string(int32_t id, int knoblet, const char *host,
                                      const char *text) {
  tbs_status_t st;
  const Knob *k = knoblet_head(id, BROKD_KNOB_STRING, knoblet, &st);
  if (k == nullptr) return st;
  if (knoblet == BROKD_KNOBLET_DEFAULT) return write_knoblet(*k, knoblet, host, nullptr);
  if (tbs_status_t rc = brokd_knob_range_check_string(id, text)) return rc;
  return no_throw([&] { return write_knoblet(*k, knoblet, host, text); });
}

tbs_status_t brokd_knoblet_set_value_from_spelling(int32_t id, int knoblet, const char *host,
                                                   const char *text) {
  tbs_status_t st;
  const Knob *k = knoblet_head(id, -1, knoblet, &st);
  if (k == nullptr) return st;
  if (knoblet == BROKD_KNOBLET_DEFAULT) return write_knoblet(*k, knoblet, host, nullptr);
  return no_throw([&]() -> tbs_status_t {
    if (tbs_status_t rc = check_spelling(*k, text)) return rc;
    // Text storages keep the caller's spelling, so "true" stays "true" in the site registry or a
    // host file, whereas a numeric parameter stores it as 1.
    return write_knoblet(*k, knoblet, host, text);
  });
}

tbs_status_t brokd_knoblet_unset_value(int32_t id, int knoblet, const char *host) {
  tbs_status_t st;
  const Knob *k = knoblet_head(id, -1, knoblet, &st);
  if (k == nullptr) return st;
  return no_throw([&] { return write_knoblet(*k, knoblet, host, nullptr); });
}

static tbs_status_t install_default(int32_t id, int type, int32_t *value) {
  const Knob *k = find(id);
  if (k == nullptr) return kError;
  // Only driver knobs have an installed parameter to ask for. A type of -1 accepts integers and
  // booleans alike, which adm_host_knoblet_set_install_default uses.
  if (!k->driver || (type >= 0 && k->type != type)) return kInvalid;
  if (k->param < 0) return kNoValue;
  uint32_t n = 0;
  const int32_t rc = ntregy_get_installed_dezo_param(k->param, &n, sizeof n, nullptr);
  if (rc != 0) return static_cast<uint32_t>(rc) == kWin32FileNotFound ? kNoValue : kError;
  *value = static_cast<int32_t>(n);
  if (k->type == BROKD_KNOB_BOOLEAN) {
    *value = n != 0;
    return brokd_knob_range_check_boolean(id);
  }
  // A stored number above 2147483647 turned negative in the cast, so the non-negative range of the
  // driver integers refuses it here.
  return brokd_knob_range_check_integer(id, *value);
}

tbs_status_t adm_host_knoblet_get_install_default_boolean(int32_t id, const char *,
                                                          int32_t *value) {
  return install_default(id, BROKD_KNOB_BOOLEAN, value);
}

tbs_status_t adm_host_knoblet_get_install_default_integer(int32_t id, const char *,
                                                          int32_t *value) {
  return install_default(id, BROKD_KNOB_INTEGER, value);
}

tbs_status_t adm_host_knoblet_set_install_default(int32_t id, const char *host) {
  const Knob *k = find(id);
  if (k == nullptr) return kError;
  if (!k->driver) return kInvalid;
  int32_t v = 0;
  const tbs_status_t st = install_default(id, -1, &v);
  // With no installed value to copy, the host value is removed instead, and reads then fall back
  // to the default in the table. If there was no host value either, the result is the status of
  // that removal, not 0.
  if (st == kNoValue) return brokd_knoblet_unset_value(id, BROKD_KNOBLET_HOST, host);
  if (st != 0) return st;
  if (k->type == BROKD_KNOB_BOOLEAN) return brokd_knoblet_set_boolean(id, BROKD_KNOBLET_HOST, host, v);
  return brokd_knoblet_set_integer(id, BROKD_KNOBLET_HOST, host, v);
}

}  // extern "C"
