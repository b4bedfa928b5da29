// The view update's walk over the extended entries of a name: what it takes from well-formed
// records, and its refusal of records that the used length does not hold (each buffer is a
// block of exactly the used length, so a read past it is seen by the sanitizer).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "utl_pop_v.h"

namespace {
namespace utl_pop_v_test {

// One record as the view server packs it: the header, the name and its terminator, rounded up
// to 4 bytes.
std::vector<char> record(const std::string &name, uint32_t flags, uint8_t oid_byte,
                         size_t claimed = SIZE_MAX) {
  const size_t n = name.size();
  std::vector<char> e((58 + n + 1 + 3) & ~size_t(3), 0);
  std::memcpy(e.data() + 8, &flags, 4);
  std::memset(e.data() + 16, oid_byte, 16);
  const uint16_t len = uint16_t(claimed == SIZE_MAX ? n : claimed);
  std::memcpy(e.data() + 56, &len, 2);
  std::memcpy(e.data() + 58, name.data(), n);
  return e;
}

std::vector<char> joined(std::initializer_list<std::vector<char>> records, size_t cut = 0) {
  std::vector<char> all;
  for (const auto &r : records) all.insert(all.end(), r.begin(), r.end());
  all.resize(all.size() - cut);
  return all;
}

TEST(NameEntries, TheFirstSelectedEntryOfTheNameAndAnyLoadedOne) {
  struct Case {
    const char *what;
    std::vector<char> buf;
    bool found;
    uint8_t oid_byte;
    bool loaded;
  };
  const Case cases[] = {
      {"none", {}, false, 0, false},
      {"selected and loaded", joined({record("f.c", 0x201, 7)}), true, 7, true},
      {"other names are not looked at",
       joined({record("g.c", 0x201, 1), record("f.c", 0x1, 2), record("f.c.keep", 0x200, 3)}),
       true, 2, false},
      {"first selected wins, loaded from any",
       joined({record("F.C", 0x200, 1), record("f.c", 0x1, 4), record("f.c", 0x1, 5)}), true, 4,
       true},
      {"loaded only", joined({record("f.c", 0x200, 9)}), false, 0, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    vob::viewutl::NameEntries out;
    out.loaded = true;
    ASSERT_EQ(vob::viewutl::scan_name_entries(k.buf.data(), k.buf.size(), "f.c", &out), 0);
    EXPECT_EQ(out.found, k.found);
    EXPECT_EQ(out.loaded, k.loaded);
    tbs_oid_t want{};
    if (k.found) std::memset(&want, k.oid_byte, sizeof want);
    EXPECT_EQ(std::memcmp(&out.oid, &want, sizeof want), 0);
  }
}

TEST(NameEntries, ARecordTheUsedLengthDoesNotHoldIsRefused) {
  struct Case {
    const char *what;
    std::vector<char> buf;
  };
  const Case cases[] = {
      {"short of a header", std::vector<char>(57, 0)},
      {"last record cut", joined({record("f.c", 1, 1), record("f.c", 1, 2)}, 1)},
      {"name past the used length", joined({record("f.c", 1, 1, 300)})},
      {"name past its record", joined({record("f.c", 1, 1, 4), record("x", 0, 0)}, 4)},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // A block of exactly the used length: nothing behind it may be read.
    std::vector<char> exact(k.buf);
    exact.shrink_to_fit();
    vob::viewutl::NameEntries out;
    EXPECT_EQ(vob::viewutl::scan_name_entries(exact.data(), exact.size(), "f.c", &out),
              TBS_ST_ERROR);
  }
}

}  // namespace utl_pop_v_test
}  // namespace
