// The text edits behind the load-rule calls of the view's config spec files: which lines are
// load rules, the text without them, and the line that loads one pathname.  They touch no file
// and no server, so that any text and pathname can be put through them on their own.
#include <cstring>

#include "view/ws/ws_cspec.h"

namespace {

constexpr size_t kLineMax = 1072;     // characters of one load line before its newline
constexpr size_t kQuotedMax = 1023;   // characters of a pathname once quoted

bool needs_quotes(const std::string &p) { return p.find_first_of(" \t;") != std::string::npos; }

// One whole quoted string as the config spec scanner reads one: the quote, then characters
// other than that quote, a backslash or NUL, or a backslash and any character but a newline,
// then the closing quote at the very end.
bool whole_quoted(const std::string &p) {
  if (p.size() < 2) return false;
  const char q = p[0];
  size_t i = 1;
  while (i < p.size()) {
    const char c = p[i];
    if (c == q) return i == p.size() - 1;
    if (c == '\0') return false;
    if (c == '\\') {
      if (i + 1 >= p.size() || p[i + 1] == '\n') return false;
      i += 2;
      continue;
    }
    ++i;
  }
  return false;
}

}  // namespace

namespace ws_cspec {

bool is_load_line(const char *line, size_t length) {
  size_t i = 0;
  while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (length - i < 4 || std::memcmp(line + i, "load", 4) != 0) return false;
  i += 4;
  return i == length || line[i] == ' ' || line[i] == '\t';
}

std::string drop_load_lines(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const size_t end = nl == std::string::npos ? text.size() : nl;
    if (!is_load_line(text.data() + at, end - at)) {
      out.append(text, at, end - at);
      if (nl != std::string::npos) out += '\n';
    }
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

tbs_status_t load_line(const std::string &pname, std::string *line, std::string *path) {
  if (pname.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return TBS_ST_EINVAL;
  std::string written = pname;
  if (!pname.empty() && (pname[0] == '"' || pname[0] == '\'')) {
    if (!whole_quoted(pname)) return TBS_ST_EINVAL;
    *path = pname.substr(1, pname.size() - 2);
  } else if (needs_quotes(pname)) {
    written = "\"" + pname + "\"";
    if (written.size() > kQuotedMax) return TBS_ST_ENAMETOOLONG;
    *path = pname;
  } else {
    *path = pname;
  }
  *line = "load " + written;
  if (line->size() > kLineMax) return TBS_ST_ENAMETOOLONG;
  *line += '\n';
  return 0;
}

void end_with_newline(std::string *text) {
  if (!text->empty() && text->back() != '\n') *text += '\n';
}

}  // namespace ws_cspec
