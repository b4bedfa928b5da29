// The lines of "ACT_VOB_MODCNT": parsing both forms with bounded fields, the key search at line
// starts, and the root directory element of a VOB named by its oid.
#include "act_modcnt_priv.h"

#include <cstring>

#include "db_server/db_procs.h"
#include "vob/session/map.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"

namespace vob::modcnt {

namespace {

constexpr vob_wkobj_t kWkRootDir = 2;

bool parse_oid(std::string_view field, tbs_oid_t *out) {
  if (field.empty() || field.size() > kOidTextMax) return false;
  char copy[kOidTextMax + 1];
  memcpy(copy, field.data(), field.size());
  copy[field.size()] = '\0';
  return tbs_str_to_oid(copy, out) == 0;
}

bool parse_count(std::string_view field, uint32_t *out) {
  if (field.empty() || field.size() > 10) return false;
  uint64_t v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  return true;
}

}  // namespace

bool parse_lines(std::string_view text, bool current, bool skip_empty, std::vector<Line> *out) {
  out->clear();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() && skip_empty) continue;
    Line l;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view ids = line.substr(0, eq);
    if (current) {
      const size_t semi = ids.find(';');
      if (semi == std::string_view::npos) return false;
      if (!parse_oid(ids.substr(0, semi), &l.first)) return false;
      ids = ids.substr(semi + 1);
    }
    if (!parse_oid(ids, &l.vob) || !parse_count(line.substr(eq + 1), &l.count)) return false;
    out->push_back(l);
  }
  return true;
}

std::string oid_text(const tbs_oid_t &oid) {
  char buf[64] = "";
  (void)tbs_oid_to_str(&oid, buf);
  return buf;
}

bool is_null(const tbs_oid_t &oid) {
  static const tbs_oid_t kNull{};
  return memcmp(&oid, &kNull, sizeof oid) == 0;
}

size_t find_key(std::string_view text, std::string_view key) {
  for (size_t at = 0; at < text.size();) {
    if (text.substr(at, key.size()) == key) return at;
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::string_view::npos;
}

tbs_status_t root_dir_of(const tbs_oid_t &vob_oid, tbs_oid_t *out, bool quiet) {
  *out = tbs_oid_t{};
  vobh_t vh = nullptr;
  tbs_status_t st = map_vob_oid_to_vobh(&vob_oid, quiet ? 1 : 0, &vh, nullptr);
  if (st != 0) return st;
  tbs_dbid_t root = 0;
  if (map_get_wk_obj(vh, kWkRootDir, &root) != 0 || root == 0) return 0;
  return map_obj_get_oid(vh, root, out);
}

tbs_status_t read_var(logw::Trans &t, tbs_dbid_t activity, std::string *text, bool *present,
                      int line) {
  vob_procdef_pvar_type_t kind = 0;
  vob_mtype_t m = 0;
  char *stored = nullptr;
  const int dst = db_process_get_var(t.dbh(), uint32_t(activity), kVar, &kind, &m, &stored);
  text->clear();
  *present = false;
  if (dst == logw::kDbNotFound) return 0;
  if (dst != 0) return t.check_db(dst, line);
  *present = true;
  if (stored != nullptr) {
    *text = stored;
    (void)db_process_free_var(t.dbh(), stored);
  }
  return 0;
}

}  // namespace vob::modcnt
