// libFuzzer target of the hyperlink id-string parser and the two display-text builders.  The
// first byte picks the work: even reads the rest as an id string (a heap block of exactly its
// length and terminator, so that a read past it is caught) and checks the parts against the
// text; odd splits the rest at NUL bytes into the from and to names and texts, takes the
// second byte's bits as the record's end flags, and checks both texts against the same parts
// put together here, and their growable header.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hlink_idstr.h"
#include "ks/stg.h"
#include "vob/object/hlink.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void idstr(const uint8_t *data, size_t size) {
  const size_t length = strnlen(reinterpret_cast<const char *>(data), size);
  std::unique_ptr<char[]> text(new char[length + 1]);
  memcpy(text.get(), data, length);
  text[length] = '\0';
  vob::hlinkr::IdParts parts;
  if (!vob::hlinkr::parse_idstr(text.get(), &parts)) return;
  const size_t type_len = strlen(parts.type);
  check(type_len >= 1 && type_len <= vob::hlinkr::IdParts::kTypeMax);
  check(memcmp(parts.type, text.get(), type_len) == 0 && text[type_len] == '@');
  char *end = nullptr;
  const long long number = strtoll(text.get() + type_len + 1, &end, 10);
  check(number == parts.number);
  if (parts.vob != nullptr) {
    check(*end == '@');
    check(parts.vob > end && parts.vob < text.get() + length);
    check(!isspace(static_cast<unsigned char>(*parts.vob)));
    check(strlen(parts.vob) <= vob::hlinkr::IdParts::kVobMax);
  }
}

std::string expected_two(const hlink_hlinkh_info_t &info, const char *from, const char *to) {
  const std::string standin = "<object not available>";
  std::string out = "<hlink-id not available>  ";
  if (from == nullptr && (info.from_obj != 0 || info.from_unavailable)) from = standin.c_str();
  if (to == nullptr && (info.to_obj != 0 || info.to_unavailable)) to = standin.c_str();
  if (from != nullptr) out += std::string(from) + " ";
  if (info.from_text != nullptr) out += "\"" + std::string(info.from_text) + "\" ";
  out += "-> ";
  if (to != nullptr) out += to;
  if (info.to_text != nullptr) out += " \"" + std::string(info.to_text) + "\"";
  return out;
}

void check_text(char *text, const std::string &want) {
  check(text != nullptr && want == text);
  uint32_t header[4];
  memcpy(header, text - HLINK_TEXT_HEADER_SIZE, sizeof header);
  check(header[1] == 1 && header[0] >= want.size() + 1);
  stg_free(text - HLINK_TEXT_HEADER_SIZE);
}

void texts(const uint8_t *data, size_t size) {
  if (size < 1) return;
  const uint8_t flags = data[0];
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += char(data[i]);
    }
  }
  parts.push_back(cur);
  parts.resize(4);
  auto part = [&](int i, int bit) { return flags & bit ? parts[size_t(i)].c_str() : nullptr; };
  hlink_hlinkh_info_t info;
  memset(&info, 0, sizeof info);
  info.hlink_unavailable = 1;
  info.from_obj = flags & 0x10 ? 5 : 0;
  info.to_obj = flags & 0x20 ? 6 : 0;
  info.from_unavailable = flags & 0x40 ? 1 : 0;
  info.to_unavailable = flags & 0x80 ? 1 : 0;
  info.from_text = const_cast<char *>(part(2, 0x4));
  info.to_text = const_cast<char *>(part(3, 0x8));
  const char *from = part(0, 0x1);
  const char *to = part(1, 0x2);
  char *text = nullptr;
  check(hlink_fmt_info(&info, from, to, STG_AREA_HEAP, &text) == 0);
  check_text(text, expected_two(info, from, to));
  for (int shown = 0; shown < 2; ++shown) {
    const char *name = shown ? from : to;
    std::string want = shown ? "<- " : "-> ";
    const bool exists = shown ? info.from_obj != 0 || info.from_unavailable
                              : info.to_obj != 0 || info.to_unavailable;
    if (name != nullptr) want += name;
    else if (exists) want += "<object not available>";
    const char *end_text = shown ? info.from_text : info.to_text;
    if (end_text != nullptr) want += " \"" + std::string(end_text) + "\"";
    check(hlink_fmt_single_ended_info(&info, shown, name, STG_AREA_HEAP, &text) == 0);
    check_text(text, want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 == 0) idstr(data + 1, size - 1);
  else texts(data + 1, size - 1);
  return 0;
}
