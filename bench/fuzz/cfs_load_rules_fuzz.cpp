// libFuzzer target of the load-rule edits of a view's config spec text (ws_cspec_text.cpp,
// compiled in).  An input is a config spec text and pathnames: the bytes up to the first 0x00
// are the text, and each further 0x00-separated field a pathname (at most 8).  Both rewrites
// run (append the load lines; drop every load line, then append), and each result goes through
// cfs_parse: either a pathname is refused by the edit, or the parse fails, or the last load
// rules of the parsed text carry exactly the expected paths, or quotation marks, backslashes,
// comments, braces or option-like pathnames could have changed how the lines read (the
// installation refuses such a text by the same comparison); any other outcome aborts.  A text
// that has lost its load lines must hold no line that is a load rule.  Run with
// -close_fd_mask=3: parses print their errors.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cm/cfs.h"
#include "cfs_fuzz_root.h"
#include "ks/list.h"
#include "view/ws/ws_cspec.h"

namespace {

void setup() { qlfuzz::cfs_world("ql_cfs_load_rules_fuzz", true); }

// A pathname whose line the scanner reads as the editor wrote it whatever text comes before:
// no quotation mark, backslash, comment sign or brace, not an option, not empty.
bool plain(const std::string &p) {
  return !p.empty() && p[0] != '-' && p.find_first_of("\"'\\#{}") == std::string::npos;
}

// Parses text; when it parses and neither the text nor a pathname holds what could join lines
// or turn a path into something else, its last load rules must be one path each, the expected
// ones.  Anything else is refused by the installation's own check of the same condition.
void check(const std::string &text, const std::string &before,
           const std::vector<std::string> &paths) {
  {
    std::ofstream out("spec", std::ios::binary | std::ios::trunc);
    out << text;
  }
  const tbs_uuid_t view{};
  cfs_t *cfs = nullptr;
  if (cfs_parse("spec", &view, &cfs) != 0) return;
  std::vector<const cfs_rule_t *> loads;
  for (int n = 1; n <= cfs->rule_count; ++n)
    if (cfs->rules[n]->kind == CFS_RULE_SCOPE) loads.push_back(cfs->rules[n]);
  bool same = loads.size() >= paths.size();
  for (size_t i = 0; same && i < paths.size(); ++i) {
    list_hdr_t *list = loads[loads.size() - paths.size() + i]->paths;
    void *value = nullptr;
    same = list != nullptr && list_length(list) == 1 && list_next(list, nullptr, &value) &&
           paths[i] == static_cast<const char *>(value);
  }
  cfs_free(&cfs);
  if (same) return;
  if (before.find_first_of("\"'\\") != std::string::npos) return;
  for (const std::string &p : paths)
    if (!plain(p)) return;
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  const std::string all(reinterpret_cast<const char *>(data), size);
  size_t cut = all.find('\0');
  const std::string text = all.substr(0, cut);
  std::vector<std::string> pnames;
  while (cut != std::string::npos && pnames.size() < 8) {
    const size_t next = all.find('\0', cut + 1);
    pnames.push_back(all.substr(cut + 1, next == std::string::npos ? std::string::npos
                                                                   : next - cut - 1));
    cut = next;
  }
  std::string lines;
  std::vector<std::string> paths;
  for (const std::string &p : pnames) {
    std::string line, path;
    if (ws_cspec::load_line(p, &line, &path) != 0) return 0;
    if (line.back() != '\n' || line.find('\n') != line.size() - 1) abort();
    lines += line;
    paths.push_back(path);
  }
  std::string added = text;
  ws_cspec::end_with_newline(&added);
  if (!text.empty() && added.back() != '\n') abort();
  check(added + lines, added, paths);

  std::string dropped = ws_cspec::drop_load_lines(text);
  for (size_t at = 0; at < dropped.size();) {
    const size_t nl = dropped.find('\n', at);
    const size_t end = nl == std::string::npos ? dropped.size() : nl;
    if (ws_cspec::is_load_line(dropped.data() + at, end - at)) abort();
    at = end + 1;
  }
  ws_cspec::end_with_newline(&dropped);
  check(dropped + lines, dropped, paths);
  return 0;
}
