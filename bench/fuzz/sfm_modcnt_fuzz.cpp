// libFuzzer target of the line parser of "ACT_VOB_MODCNT", the text both activity layers keep
// per component or per VOB: any text is parsed in both forms, from a buffer exactly its size,
// so that a read past the text or a write past a field reaches the sanitizer.  What parses is
// written out again and must parse to the same lines, and every line found by its key must
// start a line; the writer's replacement of that line keeps the rest of the text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "act_modcnt_text_priv.h"

namespace {

using vob::modcnt::Line;

std::string render(const std::vector<Line> &lines, bool current) {
  std::string out;
  for (const Line &l : lines) {
    if (current) out += vob::modcnt::oid_text(l.first) + ";";
    out += vob::modcnt::oid_text(l.vob) + "=" + std::to_string(l.count) + "\n";
  }
  return out;
}

bool same(const std::vector<Line> &a, const std::vector<Line> &b, bool current) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].count != b[i].count || memcmp(&a[i].vob, &b[i].vob, sizeof a[i].vob) != 0)
      return false;
    if (current && memcmp(&a[i].first, &b[i].first, sizeof a[i].first) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The text lives in a block of exactly its size: no terminator to lean on.
  std::unique_ptr<char[]> copy(new char[size > 0 ? size : 1]);
  if (size > 0) memcpy(copy.get(), data, size);
  const std::string_view text(copy.get(), size);
  for (const bool current : {false, true}) {
    for (const bool skip_empty : {false, true}) {
      std::vector<Line> lines;
      if (!vob::modcnt::parse_lines(text, current, skip_empty, &lines)) continue;
      std::vector<Line> again;
      if (!vob::modcnt::parse_lines(render(lines, current), current, skip_empty, &again) ||
          !same(lines, again, current))
        abort();
    }
  }
  // A key taken from the text's first line is found at a line start, if anywhere.
  const size_t eq = text.find('=');
  if (eq != std::string_view::npos) {
    const std::string_view key = text.substr(0, eq + 1);
    const size_t at = vob::modcnt::find_key(text, key);
    if (at != std::string_view::npos && at != 0 && text[at - 1] != '\n') abort();
    if (at != std::string_view::npos && text.substr(at, key.size()) != key) abort();
    // The writer's replacement keeps every other line and ends with the key's new line.
    std::string out;
    if (vob::modcnt::replace_line(text, key, std::string_view(), 7, &out)) {
      const std::string tail = std::string(key) + "7\n";
      if (out.size() < tail.size() || out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
        abort();
      if (at == std::string_view::npos && out.size() != text.size() + tail.size()) abort();
    } else if (at == std::string_view::npos || text.find('\n', at) != std::string_view::npos) {
      abort();
    }
  }
  return 0;
}
