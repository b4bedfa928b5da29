// The dump and load programs' hand-over files.
#include "testbed/vobdb/dumpload/dumpfile.h"

#include <charconv>

namespace vobdb::dumpload {

namespace {

// Turns hand-over data and run records into text and back. The dump and load forms share one
// writer and one reader, told apart by a magic line and a flag that admits the schema key. Both
// directions apply the same source check, so a source that was written also reads back. Run
// records use length-prefixed fields instead, so an argument may hold any byte, line feeds
// included.
constexpr std::string_view kDumpMagic = "vobdb.dump 1";
constexpr std::string_view kLoadMagic = "vobdb.load 1";

// Refusing control characters keeps out the line feed that would split the value over two lines.
// The unsigned type lets bytes from 0x80 up, as in UTF-8, pass; as negative chars they would fail
// the 0x20 test.
bool valid_source(std::string_view s) {
  if (s.empty() || s.size() > kMaxSource) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool write(std::string_view magic, const HandOver &h, bool load, std::string *text) {
  if (!valid_source(h.source) || (load && h.has_schema && h.schema < 0)) return false;
  std::string out(magic);
  out += "\nsource=" + h.source + "\n";
  if (load && h.has_schema) out += "schema=" + std::to_string(h.schema) + "\n";
  *text = std::move(out);
  return true;
}

bool read(std::string_view magic, std::string_view text, bool load, HandOver *h) {
  *h = HandOver{};
  if (text.size() > kMaxFile) return false;
  bool first = true, have_source = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // every line ends with a line feed
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (first) {
      if (line != magic) return false;
      first = false;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    // Splits at the first '=', so "source=a=b" gives the value "a=b".
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "source") {
      if (have_source || !valid_source(value)) return false;
      h->source = std::string(value);
      have_source = true;
    } else if (key == "schema" && load) {
      // Ten characters fit 2147483647, the largest schema; a larger value such as 9999999999 still
      // parses in 64 bits and is then refused by range.
      if (h->has_schema || value.empty() || value.size() > 10) return false;
      int64_t n = 0;
      const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || p != value.data() + value.size() || n < 0 || n > INT32_MAX)
        return false;
      h->has_schema = true;
      h->schema = int32_t(n);
    } else {
      return false;
    }
  }
  // Empty text fails because no magic line was seen, and a lone magic line fails for want of a
  // source.
  return !first && have_source;
}

}  // namespace

bool write_dump(const HandOver &h, std::string *text) {
  HandOver plain = h;
  plain.has_schema = false;
  return write(kDumpMagic, plain, false, text);
}
bool write_load(const HandOver &h, std::string *text) { return write(kLoadMagic, h, true, text); }
bool read_dump(std::string_view text, HandOver *h) { return read(kDumpMagic, text, false, h); }
bool read_load(std::string_view text, HandOver *h) { return read(kLoadMagic, text, true, h); }

namespace {

void put_field(std::string &out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += '\n';
}

bool take_field(std::string_view &text, std::string *field) {
  const size_t colon = text.find(':');
  // At most nine digits keeps the length below 1,000,000,000, so the sums below cannot overflow.
  if (colon == std::string_view::npos || colon == 0 || colon > 9) return false;
  size_t n = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + colon, n);
  if (ec != std::errc() || p != text.data() + colon) return false;
  // For "2:ab\n" the colon is at 1, five bytes are needed and the line feed must be at index 4.
  if (text.size() < colon + 1 + n + 1 || text[colon + 1 + n] != '\n') return false;
  *field = std::string(text.substr(colon + 1, n));
  text.remove_prefix(colon + 1 + n + 1);
  return true;
}

}  // namespace

std::string encode_run(const ProgramRun &run) {
  std::string out = "run\n";
  put_field(out, run.program);
  put_field(out, run.cwd);
  for (const std::string &a : run.args) put_field(out, a);
  out += "end\n";
  return out;
}

std::vector<ProgramRun> decode_runs(std::string_view text) {
  std::vector<ProgramRun> out;
  while (text.substr(0, 4) == "run\n") {
    text.remove_prefix(4);
    std::vector<std::string> fields;
    std::string field;
    // A field starts with a digit, so "end\n" cannot be mistaken for one, even when an argument's
    // bytes are "end". On a cut-off record take_field fails, and only the whole records before it
    // are returned.
    while (text.substr(0, 4) != "end\n") {
      if (!take_field(text, &field)) return out;
      fields.push_back(std::move(field));
    }
    text.remove_prefix(4);
    if (fields.size() < 2) return out;
    ProgramRun run;
    run.program = fields[0];
    run.cwd = fields[1];
    run.args.assign(fields.begin() + 2, fields.end());
    out.push_back(std::move(run));
  }
  return out;
}

}  // namespace vobdb::dumpload
