// Version-extended and derived-object pathnames.  The symbol is kept per process, so every
// case runs in a child.
#include "tbs/tbs_pname.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dezo/dezo_ioctl.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "testbed/dezo_driver.h"

namespace {

// Checks how pathnames are joined with a version, searched for a version suffix, stripped, and
// decoded as derived-object names. The tests pass their whole body to in_child, so a symbol looked
// up in one case cannot carry over into the next. The first three work with "@@"; the last two
// supply another symbol, through the registry or the driver, and must do so before the first
// pathname call fixes it.
class TbsPname : public qltest::HostTest {
 protected:
  // Failures recorded in the child have to travel back as an exit status: 1 if an expectation
  // failed, else 0. An ASSERT leaves the body but not this wrapper, so it is counted too.
  void in_child(const std::function<void()> &body) {
    qltest::ChildResult r = qltest::run_child([&] {
      body();
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
};

TEST_F(TbsPname, ExtendedAndPrefixForms) {
  in_child([] {
    char out[TBS_PNAME_SIZE];
    EXPECT_EQ(tbs_version_ext_pname(out, "src\\foo.c", "\\main\\3"), 0);
    EXPECT_STREQ(out, "src\\foo.c@@\\main\\3");
    // Null parts count as empty, which leaves the bare symbol.
    EXPECT_EQ(tbs_version_ext_pname(out, nullptr, nullptr), 0);
    EXPECT_STREQ(out, "@@");
    // The prefix form puts "^@@" in front of the last component: "src\" + "^@@" + "\foo.c" +
    // "\main\3".
    EXPECT_EQ(tbs_version_prefix_pname(out, "src\\foo.c", "\\main\\3"), 0);
    EXPECT_STREQ(out, "src\\^@@\\foo.c\\main\\3");
    EXPECT_EQ(tbs_version_prefix_pname(out, "foo.c", "\\main\\3"), 0);
    EXPECT_STREQ(out, "^@@\\foo.c\\main\\3");
    EXPECT_EQ(tbs_version_prefix_pname(out, nullptr, "\\main"), 0);
    EXPECT_STREQ(out, "^@@\\main");
    // Cut to the buffer.
    std::string longname(2000, 'a');
    EXPECT_EQ(tbs_version_ext_pname(out, longname.c_str(), "\\main\\3"), 0);
    // Cutting is not reported as an error; the length leaves the last byte for the terminator.
    EXPECT_EQ(std::strlen(out), size_t(TBS_PNAME_SIZE - 1));
  });
}

TEST_F(TbsPname, SuffixTestAndStripping) {
  in_child([] {
    // The index is where the symbol starts: "src\foo.c" has 9 characters, so 9. Rows without a
    // symbol expect -1, which is also the starting value.
    struct Case {
      const char *path;
      int found;
      int index;
    } cases[] = {
        {"src\\foo.c@@\\main\\3", 1, 9},
        {"src\\foo.c@@", 1, 9},
        {"src\\foo.c", 0, -1},
        {"foo.c@@\\main", 1, 5},
        {"@@", 1, 0},
        {"", 0, -1},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.path);
      int index = -1;
      EXPECT_EQ(tbs_pname_contains_version_suffix_at_index(c.path, &index), c.found);
      EXPECT_EQ(index, c.index);
      EXPECT_EQ(tbs_pname_contains_version_suffix(c.path), c.found);
    }
    // The symbol is removed only at the very end, so b keeps it in front of its version. Empty and
    // null input must be accepted.
    char a[] = "foo.c@@", b[] = "foo.c@@\\main", e[] = "";
    tbs_strip_ver_ext_chars(a);
    tbs_strip_ver_ext_chars(b);
    tbs_strip_ver_ext_chars(e);
    tbs_strip_ver_ext_chars(nullptr);
    EXPECT_STREQ(a, "foo.c");
    EXPECT_STREQ(b, "foo.c@@\\main");
  });
}

TEST_F(TbsPname, DerivedObjectNames) {
  in_child([] {
    // The last symbol counts: "a@@b@@x.12" gives 4, not 1. The number follows the last dot and may
    // be hexadecimal, 0x10 being 16.
    struct Good {
      const char *path;
      int index;
      uint32_t number;
    } good[] = {
        {"foo.o@@14-Dec.10:15.4711", 5, 4711},
        {"dir\\foo.o@@14-Dec.10:15.0x10", 9, 16},
        {"a@@b@@x.12", 4, 12},
    };
    for (const Good &c : good) {
      SCOPED_TRACE(c.path);
      int index = -1;
      uint32_t number = 0;
      EXPECT_EQ(tbs_decode_do_pname(c.path, &index, &number), 0);
      EXPECT_EQ(index, c.index);
      EXPECT_EQ(number, c.number);
      EXPECT_EQ(tbs_decode_do_pname(c.path, nullptr, nullptr), 0);
    }
    // Rejected are separators behind the symbol, a missing dot or symbol, and a number that is
    // empty, signed or followed by letters. A failure leaves the index as it was.
    for (const char *bad : {"foo.o@@a\\b.12", "foo.o@@abc", "foo.o@@x.12z", "foo.o", "foo.o@@x.",
                            "foo.o@@x/y.1", "foo.o@@x.-1"}) {
      SCOPED_TRACE(bad);
      int index = -1;
      EXPECT_EQ(tbs_decode_do_pname(bad, &index, nullptr), TBS_PNAME_STATUS_FAILED);
      EXPECT_EQ(index, -1);
    }
    tbs_fstat_db_t st{};
    st.mtime.tv_sec = 1000000000;
    char out[TBS_PNAME_SIZE];
    EXPECT_EQ(tbs_format_do_idstr(out, 0, st, 4711), 0);
    std::string text = out;
    EXPECT_EQ(text.substr(text.rfind('.')), ".4711") << text;
    // The formatted identifier decodes back behind a symbol.
    uint32_t number = 0;
    EXPECT_EQ(tbs_decode_do_pname(("foo.o@@" + text).c_str(), nullptr, &number), 0) << text;
    EXPECT_EQ(number, 4711u);
  });
}

TEST_F(TbsPname, SymbolFromTheRegistryWithoutDriver) {
  in_child([] {
    ASSERT_EQ(ntregy_set_dezo_param(52, "##", nullptr), 0);
    char out[TBS_PNAME_SIZE];
    EXPECT_EQ(tbs_version_ext_pname(out, "foo.c", "\\main\\0"), 0);
    EXPECT_STREQ(out, "foo.c##\\main\\0");
    EXPECT_EQ(tbs_version_prefix_pname(out, nullptr, nullptr), 0);
    EXPECT_STREQ(out, "^##");
  });
}

TEST_F(TbsPname, SymbolFromTheDriver) {
  in_child([] {
    testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
    ASSERT_TRUE(driver.start(DEZO_VIEW_ROOT_TYPE));
    driver.on(TBS_DEZO_CMD_XN_SYMBOL, [](testbed::DezoCall &call) -> uint32_t {
      auto &data = call.buffers[call.block[9]];
      // sizeof counts the terminator, so three bytes are copied.
      const char sym[] = "%%";
      if (data.size() >= sizeof sym) std::memcpy(data.data(), sym, sizeof sym);
      return 0;
    });
    char out[TBS_PNAME_SIZE];
    EXPECT_EQ(tbs_version_ext_pname(out, "foo.c", "\\main\\1"), 0);
    EXPECT_STREQ(out, "foo.c%%\\main\\1");
    // Computed once: the driver is asked no more.
    size_t asked = 0;
    for (const auto &c : driver.calls()) asked += c.block[0] == TBS_DEZO_CMD_XN_SYMBOL;
    // This call needs the symbol as well, so a second request would raise the recount to 2.
    EXPECT_EQ(tbs_pname_contains_version_suffix("foo.c%%"), 1);
    size_t again = 0;
    for (const auto &c : driver.calls()) again += c.block[0] == TBS_DEZO_CMD_XN_SYMBOL;
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(again, 1u);
    driver.stop();
  });
}

}  // namespace
