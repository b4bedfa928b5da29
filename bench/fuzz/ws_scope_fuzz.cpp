// libFuzzer target of the load-rule pathnames: arbitrary pathnames expanded into arbitrary loaded
// scopes, ordered as scope records, joined, and tested for the cycle of a directory link (a
// target that equals or contains the link).  Every answer must stay inside its buffers and agree
// with the others: each pathname yields itself or the scopes below it, the order is a total
// order, a joined pathname lies below its first part, and no pathname is below a strict child.
// The input is lines; the first line's first byte splits them into loaded scopes and pathnames.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ks/fileutl_name.h"
#include "view/ws/ws.h"
#include "view/ws/ws_scope.h"

namespace {

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size() && out.size() < 64) {
    const size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t split = data[0];
  // The functions take C strings: every line up to its first NUL.
  std::vector<std::string> all = lines_of(std::string(reinterpret_cast<const char *>(data) + 1,
                                                      size - 1));
  for (std::string &s : all) s = std::string(s.c_str());
  const size_t n_existing = all.empty() ? 0 : split % (all.size() + 1);
  std::vector<char *> existing, pnames;
  for (size_t i = 0; i < all.size(); ++i)
    (i < n_existing ? existing : pnames).push_back(all[i].data());

  char **list = nullptr;
  int count = -1, expanded = -1;
  if (ws_expand_scopes(existing.data(), int(existing.size()), pnames.data(), int(pnames.size()),
                       &list, &count, &expanded) != 0)
    abort();
  if (count < int(pnames.size()) || (count == 0) != (list == nullptr)) abort();
  // Each pathname gave, in order, the loaded scopes below it or else itself.
  int at = 0;
  for (char *p : pnames) {
    int below = 0;
    for (char *e : existing)
      if (fileutl_pname_equal_or_parent(p, e)) {
        if (at >= count || strcmp(list[at], e) != 0) abort();
        ++at;
        ++below;
      }
    if (below == 0) {
      if (at >= count || strcmp(list[at], p) != 0) abort();
      ++at;
    }
  }
  if (at != count) abort();
  ws_free_expand_scopes(list, count);

  for (size_t i = 0; i < all.size(); ++i) {
    const ws_scope_rec_t a{{uint32_t(i), 0, 0, 0, 0, {}}, all[i].data()};
    if (ws_scope_cmp(&a, &a) != 0) abort();
    for (size_t j = 0; j < all.size(); ++j) {
      const ws_scope_rec_t b{{uint32_t(j), 0, 0, 0, 0, {}}, all[j].data()};
      const int ab = ws_scope_cmp(&a, &b), ba = ws_scope_cmp(&b, &a);
      if ((ab < 0) != (ba > 0) || (ab == 0) != (i == j && ba == 0)) abort();

      char joined[1024], small[16];
      (void)ws_concat_pname_sz(small, sizeof small, all[i].c_str(), all[j].c_str());
      if (ws_concat_pname_sz(joined, sizeof joined, all[i].c_str(), all[j].c_str()) != 0) continue;
      const std::string &first = all[i], &second = all[j];
      // The cycle test: a link below its target is a cycle, its target below the link is not.
      if (!first.empty() && !is_sep(first.back()) && !second.empty() && !is_sep(second[0])) {
        if (!fileutl_pname_equal_or_parent(first.c_str(), joined)) abort();
        if (fileutl_pname_equal_or_parent(joined, first.c_str())) abort();
      }
    }
  }
  return 0;
}
