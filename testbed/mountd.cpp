/*
 * Encodes an export list by hand as big-endian words and padded strings, and gives the finished
 * bytes to the server as its EXPORT answer. The constructor installs an empty list, so a client
 * gets a single zero word until set_exports runs.
 */
#include "testbed/mountd.h"

namespace testbed {
namespace {

void word(Bytes &out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void text(Bytes &out, const std::string &s) {
  word(out, uint32_t(s.size()));
  // The padding counts from the start of `out`, which holds because everything before it is a
  // multiple of four: "abc" adds three bytes and one zero.
  out.insert(out.end(), s.begin(), s.end());
  while (out.size() % 4) out.push_back(0);
}

}  // namespace

Mountd::Mountd() : server_(kProg, kVers) { set_exports({}); }

Bytes Mountd::encode_list(const std::vector<Export> &exports) {
  Bytes out;
  for (const Export &e : exports) {
    word(out, 1);  // a node follows
    text(out, e.first);
    for (const std::string &g : e.second) {
      word(out, 1);
      text(out, g);
    }
    word(out, 0);  // end of the groups
  }
  word(out, 0);  // end of the list
  return out;
}

void Mountd::set_exports(std::vector<Export> exports) {
  server_.answer(kExport, encode_list(exports));
}

}  // namespace testbed
