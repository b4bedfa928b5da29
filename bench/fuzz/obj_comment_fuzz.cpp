// libFuzzer target of the generated comments of object writes and of the values they record.
// The first byte picks the case.  Lock comments (high bit clear): fuzzed name lists (split at
// NUL bytes) behind the lock text's prefix must come out whole, in order, one blank before
// each name, in a text whose room follows the growth rule (1024 first, then the larger of
// twice the room and the length needed plus one), then request comments: two fuzzed replica
// names (split at the first NUL byte) into a buffer of fuzzed size must give the whole text
// cut at 637 characters, or at the buffer's room.  Attribute values (high bit set): fuzzed
// value information (bounds of either kind, an enumeration, of integers or strings) stored for
// an attribute type of an in-process database stand-in, and a fuzzed value of either type
// through attype_check_value, whose verdict must be the one the information gives.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "obj_lock_text.h"
#include "obj_master_w_priv.h"
#include "vob/access/attype.h"
#include "vobdb_setup.h"

namespace {

using vob::objlock::GrowText;

// The room after an addition of `count` characters to a text of `length` characters in `room`.
size_t room_after(size_t room, size_t length, size_t count) {
  if (room == 0) room = 1024;
  return length + count + 1 <= room ? room : std::max(room * 2, length + count + 1);
}

void lock_comment(const uint8_t *data, size_t size) {
  std::vector<std::string> names;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      names.push_back(current);
      current.clear();
    } else {
      current.push_back(char(data[i]));
    }
  }
  names.push_back(current);
  // Long lists of long names, so that the text grows more than once.
  const size_t repeat = names[0].empty() ? 1 : size_t(uint8_t(names[0][0])) % 9 + 1;
  std::vector<const char *> pointers;
  for (size_t r = 0; r < repeat; ++r)
    for (const std::string &n : names) pointers.push_back(n.c_str());
  const char *prefix = "Locked except for users:";
  GrowText text;
  if (!vob::objlock::excepted_comment(prefix, pointers.data(), int32_t(pointers.size()), &text))
    abort();
  std::string expected = prefix;
  size_t room = room_after(0, 0, strlen(prefix));
  for (const char *p : pointers) {
    room = room_after(room, expected.size(), 1 + strlen(p));
    expected += ' ';
    expected += p;
  }
  if (expected != text.text() || text.length() != expected.size() || text.room() != room) abort();
}

void request_comment(uint8_t room, const uint8_t *data, size_t size) {
  const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
  const size_t old_length = nul != nullptr ? size_t(nul - data) : size;
  const std::string old_name(reinterpret_cast<const char *>(data), old_length);
  const std::string new_name =
      nul != nullptr ? std::string(reinterpret_cast<const char *>(nul + 1), size - old_length - 1)
                     : std::string();
  // Names end at their first NUL as C texts do.
  const std::string old_text = old_name.c_str(), new_text = new_name.c_str();
  const size_t out_size = size_t(room) * 4 + 1;
  std::vector<char> out(out_size, 'x');
  vob::masterw::request_comment(old_text.c_str(), new_text.c_str(), out.data(), out.size());
  const std::string whole =
      "Reqmaster changed master replica from \"" + old_text + "\" to \"" + new_text + "\".";
  const size_t keep = std::min({whole.size(), vob::masterw::kRequestCommentMax, out_size - 1});
  if (std::string(out.data()) != whole.substr(0, keep)) abort();
}

// Reads the fuzzed input front to back; zeros past its end.
struct Reader {
  const uint8_t *data;
  size_t size;
  uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  int32_t integer() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return int32_t(v);
  }
  // A short text of printable letters, so that the order of two texts is their bytes' order.
  std::string text() {
    std::string t;
    for (size_t n = byte() % 4; n > 0; --n) t.push_back(char('a' + byte() % 4));
    return t;
  }
};

struct Typed {
  bool is_string = false;
  int32_t integer = 0;
  std::string text;
  bool operator==(const Typed &o) const {
    return is_string == o.is_string && integer == o.integer && text == o.text;
  }
  bool operator<(const Typed &o) const { return is_string ? text < o.text : integer < o.integer; }
};

db_attr_value_t stored(qlbench::VobdbSetup &s, const Typed &v) {
  db_attr_value_t d{};
  if (!v.is_string) {
    d.integer_value = v.integer;
    return d;
  }
  d.fourth_value = s.db.reads().next_value++;
  s.db.reads().values[d.fourth_value] = std::string(v.text.c_str(), v.text.size() + 1);
  return d;
}

void value_check(const uint8_t *data, size_t size) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  static const tbs_dbid_t type = [&s] {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = 15;
    o.name = "fuzzed";
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    return tbs_dbid_t(id);
  }();
  Reader in{data, size};
  const uint8_t shape = in.byte();
  const bool strings = shape & 0x1;
  auto value = [&](bool is_string) {
    Typed t;
    t.is_string = is_string;
    if (is_string)
      t.text = in.text();
    else
      t.integer = in.integer();
    return t;
  };
  // Bounds or an enumeration, never both, as the information is stored.
  const int lower_kind = (shape >> 1) % 3 + 1, upper_kind = (shape >> 3) % 3 + 1;
  const bool ranged = !strings && (lower_kind != 1 || upper_kind != 1);
  const Typed lower = value(strings), upper = value(strings);
  std::vector<Typed> enums;
  if (!ranged)
    for (size_t n = (shape >> 5) % 8; n > 0; --n) enums.push_back(value(strings));
  const Typed given = value((in.byte() & 0x3) == 0 ? !strings : strings);
  {
    auto g = s.db.lock();
    s.db.reads().values.clear();
    vobdb::AttrTypeInfo info;
    info.vtype = strings ? VOB_VTYPE_STRING : VOB_VTYPE_INTEGER;
    if (ranged) {
      info.lower_kind = lower_kind;
      info.upper_kind = upper_kind;
      info.lower = stored(s, lower);
      info.upper = stored(s, upper);
    }
    for (const Typed &e : enums) info.enums.push_back(stored(s, e));
    s.db.attr_types().info[type] = info;
  }
  bool allowed = given.is_string == strings;
  if (allowed && ranged) {
    if (lower_kind != 1) allowed = lower_kind == 2 ? lower < given : !(given < lower);
    if (allowed && upper_kind != 1) allowed = upper_kind == 2 ? given < upper : !(upper < given);
  } else if (allowed && !enums.empty()) {
    allowed = std::find(enums.begin(), enums.end(), given) != enums.end();
  }
  vob_value_t v{};
  v.vtype = given.is_string ? VOB_VTYPE_STRING : VOB_VTYPE_INTEGER;
  if (given.is_string)
    v.u.string = const_cast<char *>(given.text.c_str());
  else
    v.u.integer = given.integer;
  const tbs_status_t st = attype_check_value(s.vobh, type, &v);
  if (st != (allowed ? 0 : TBS_ST_ERROR)) abort();
  // The information read back holds what was stored.
  vob_attype_vinfo_t got{};
  if (attype_get_info(s.vobh, type, STG_AREA_HEAP, &got) != 0) abort();
  if (got.enum_count != int32_t(enums.size()) || (got.lower != nullptr) != (ranged && lower_kind != 1) ||
      (got.upper != nullptr) != (ranged && upper_kind != 1))
    abort();
  if (attype_free_vinfo(&got) != 0 || got.lower != nullptr || got.enums != nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 0x80)
    value_check(data + 1, size - 1);
  else {
    lock_comment(data + 1, size - 1);
    // The room of the request comment from the case byte's other bits, up to 1017.
    request_comment(uint8_t(data[0] << 1), data + 1, size - 1);
  }
  return 0;
}
