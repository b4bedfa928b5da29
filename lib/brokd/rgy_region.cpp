// This host's registry settings in the product parameters: regions, registry hosts, the
// process default region and the region of the calling user under the web interface.
#include <cstdlib>
#include <cstring>

#include "brokd/rgy.h"
#include "ks/ks_product.h"
#include "ks/stg.h"
#include "nt/ntregy.h"
#include "rgy_priv.h"
#include "tbs/tbs_product.h"

namespace {

// The process default region: overrides `Region` for this process while set.
char *process_region = nullptr;
// Receives what rgy_get_default_region hands out; every call overwrites it.
char default_region[RGY_REGION_SIZE];

// Reads a text parameter into buf (`size` bytes): "" when it is not set or cannot be read.
int32_t read_text(int number, uint32_t size, char *buf) {
  // Emptied first so that buf holds a valid text whatever the read does; `size` must be at least
  // 1, since the last byte is written below as well.
  buf[0] = '\0';
  const int32_t rc = ntregy_get_param(number, size, buf, nullptr);
  // A failed read may have left part of a text behind, so callers that ignore the return code
  // still see "".
  if (rc != 0) buf[0] = '\0';
  // The callers run strlen on the result, which relies on a terminator inside the buffer.
  buf[size - 1] = '\0';
  return rc;
}

// Copies text when its length with the terminator fits `size`; false when it does not.
bool rgy_region_copy_out(const char *text, size_t size, size_t *len, char *buf) {
  // `need` counts the terminator: "abc" needs 4 bytes, so a size of 4 is enough and a size of 3 is
  // refused. On refusal neither buf nor *len is touched.
  size_t need = std::strlen(text) + 1;
  if (need > size) return false;
  if (len != nullptr) *len = need;
  std::memcpy(buf, text, need);
  return true;
}

// Both texts copied out; a text that does not fit fails the call, the other is still copied.
tbs_status_t copy_both(const char *first, size_t first_size, size_t *first_len, char *first_buf,
                       const char *second, size_t second_size, size_t *second_len,
                       char *second_buf) {
  // The status only ever moves from OK to error, so a second copy that succeeds cannot hide a
  // first that failed.
  tbs_status_t st = TBS_ST_OK;
  if (!rgy_region_copy_out(first, first_size, first_len, first_buf)) st = TBS_ST_ERROR;
  if (!rgy_region_copy_out(second, second_size, second_len, second_buf)) st = TBS_ST_ERROR;
  return st;
}

// Stores a pair of parameters, with NULL stored as an empty text. The second is written even when
// the first failed, so an error can mean that one of the two has changed.
tbs_status_t write_both(int first, const char *first_text, int second, const char *second_text) {
  tbs_status_t st = TBS_ST_OK;
  if (ntregy_set_param(first, first_text != nullptr ? first_text : "", nullptr) != 0)
    st = TBS_ST_ERROR;
  if (ntregy_set_param(second, second_text != nullptr ? second_text : "", nullptr) != 0)
    st = TBS_ST_ERROR;
  return st;
}

}  // namespace

// The process region, while set, wins over the stored `Region`; the interop region is read from
// the parameters in both cases. The lengths handed back include the terminator.
extern "C" tbs_status_t registry_prop_get_region_names_local(size_t region_size,
                                                             size_t interop_size,
                                                             size_t *region_len,
                                                             size_t *interop_len, char *region,
                                                             char *interop) {
  char reg[RGY_REGION_SIZE];
  char inter[RGY_REGION_SIZE];
  if (process_region != nullptr) {
    // strncpy adds no terminator when the source fills the space, so the last byte is set by hand;
    // a longer process region is cut to RGY_REGION_SIZE - 1 characters.
    std::strncpy(reg, process_region, sizeof reg - 1);
    reg[sizeof reg - 1] = '\0';
  } else if (read_text(NTREGY_PARAM_REGION, sizeof reg, reg) != 0) {
    return TBS_ST_ERROR;
  }
  // The return code is dropped on purpose: without an interop region the caller gets "" and a
  // length of 1, not an error.
  read_text(NTREGY_PARAM_INTEROP_REGION, sizeof inter, inter);
  return copy_both(reg, region_size, region_len, region, inter, interop_size, interop_len,
                   interop);
}

// Changes the stored parameters only. A process region that is set stays in force, so this process
// goes on reading the override. The two leading integers are ignored.
extern "C" tbs_status_t registry_prop_set_region_names_local(int32_t, int32_t, const char *region,
                                                             const char *interop) {
  return write_both(NTREGY_PARAM_REGION, region, NTREGY_PARAM_INTEROP_REGION, interop);
}

// The main host is required and its failed read ends the call before any output is written; a
// backup that cannot be read comes back as "".
extern "C" tbs_status_t registry_prop_get_hostnames_local(size_t host_size, size_t backup_size,
                                                          size_t *host_len, size_t *backup_len,
                                                          char *host, char *backup) {
  char h[RGY_HOST_SIZE];
  char b[RGY_HOST_SIZE];
  if (read_text(NTREGY_PARAM_ORVEX_RGY, sizeof h, h) != 0) return TBS_ST_ERROR;
  read_text(NTREGY_PARAM_REG_BACKUP, sizeof b, b);
  return copy_both(h, host_size, host_len, host, b, backup_size, backup_len, backup);
}

extern "C" tbs_status_t registry_prop_set_hostnames_local(int32_t, int32_t, const char *host,
                                                          const char *backup) {
  return write_both(NTREGY_PARAM_ORVEX_RGY, host, NTREGY_PARAM_REG_BACKUP, backup);
}

// The result points into the one static buffer, so it must not be freed, and a caller that keeps
// the text has to copy it before the next call. On failure *region is left alone.
extern "C" tbs_status_t rgy_get_default_region(char **region) {
  if (region == nullptr) return TBS_ST_EINVAL;
  char interop[RGY_REGION_SIZE];
  size_t len = 0;
  size_t ilen = 0;
  tbs_status_t st;
  // Both conditions must hold: the web interface is running and the variable names a map file.
  // Otherwise the host's own settings decide.
  const char *map = std::getenv("QLWEB_USER_REGION_MAPFILE");
  if (ks_web_gui() && map != nullptr) {
    st = registry_prop_get_user_region(map, sizeof default_region, default_region);
  } else {
    // The interop region and both lengths are fetched only because the call takes them; they are
    // discarded here.
    st = registry_prop_get_region_names_local(sizeof default_region, sizeof interop, &len, &ilen,
                                              default_region, interop);
  }
  if (st != TBS_ST_OK) return st;
  *region = default_region;
  return TBS_ST_OK;
}

// The variant for callers that want their own copy. The size must cover the terminator: a region
// of 5 characters needs 6 bytes, and with less the buffer stays unwritten. The shared static
// buffer is still overwritten on the way.
extern "C" tbs_status_t rgy_fetch_default_region(size_t size, char *buffer) {
  if (buffer == nullptr) return TBS_ST_EINVAL;
  char *region = nullptr;
  tbs_status_t st = rgy_get_default_region(&region);
  if (st != TBS_ST_OK) return st;
  if (std::strlen(region) + 1 > size) return TBS_ST_EINVAL;
  std::memcpy(buffer, region, std::strlen(region) + 1);
  return TBS_ST_OK;
}

// The old text can be freed at once because readers get copies of it, never this pointer. If the
// new copy cannot be allocated, the override is gone and the stored region applies again.
extern "C" tbs_status_t registry_prop_set_process_default_region_local(const char *region) {
  stg_free(process_region);
  process_region = nullptr;
  // NULL and "" both mean "no override", so process_region is never an empty text.
  if (region == nullptr || region[0] == '\0') return TBS_ST_OK;
  process_region = stg_strdup(region);
  if (process_region == nullptr) {
    rgy::print_op_failed("registry_prop_set_process_default_region_local", TBS_ST_ENOSPC);
    return TBS_ST_ENOSPC;
  }
  return TBS_ST_OK;
}

extern "C" tbs_status_t rgy_set_process_default_region(const char *region) {
  return registry_prop_set_process_default_region_local(region);
}
