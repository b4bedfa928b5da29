/*
 * Drives the ntregy registry functions against the test host and checks both their status codes
 * and the bytes they leave behind. A test typically writes through one entry point and reads back
 * through another, so that key path, root, type and size are checked as well as the round trip.
 * The two helpers text_param and raw_value turn a failed read into readable text, which lets one
 * string comparison cover value and error alike. Several tests assert that a key or value is
 * absent before they write, so they need a registry that no earlier test has filled. Handles
 * returned by successful calls belong to the caller and are closed here.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "win32_expect.h"

namespace {

using Ntregy = qltest::HostTest;

const HKEY HKLM = NT_HKEY_LOCAL_MACHINE;
const HKEY HKCU = NT_HKEY_CURRENT_USER;
const char kProductKey[] = "\\Software\\Orvex\\Quillon\\CurrentVersion";

// Opens the key for reading and closes it at once. Any failure counts as absence, not only a
// missing key, so a false result does not tell the reason.
bool key_exists(HKEY root, const char *path) {
  HKEY k = nullptr;
  int32_t e = ntregy_get_handle(root, path, NT_KEY_READ, &k);
  if (e == 0) ntregy_close_key(k);
  return e == 0;
}

// What a failed read gives instead of the text.
const std::string kNotFound = "<ERROR_FILE_NOT_FOUND (2)>";

// The text of a string parameter, or the failure's code as "<ERROR_... (n)>".
std::string text_param(int number) {
  // One byte more than the size passed to the read, so there is room for the NUL set below. The
  // read itself may use 8192 bytes, just enough for the longest list a test here builds: 8191
  // characters and their terminator.
  char buf[8193];
  int32_t e = ntregy_get_param(number, sizeof buf - 1, buf, nullptr);
  if (e) return "<" + qltest::win32_code_text(uint32_t(e)) + ">";
  // Bounds the string built from buf even if the read filled its whole share without a terminator.
  buf[sizeof buf - 1] = '\0';
  return buf;
}

// Raw bytes of a value, or the failure's code as "<ERROR_... (n)>".
std::string raw_value(HKEY root, const char *path, const char *name) {
  // Size goes in as the capacity and comes back as the number of bytes in the value. A value that
  // does not fit in 256 bytes yields the error text instead of a cut-off result.
  char buf[256];
  uint32_t size = sizeof buf;
  HKEY k = nullptr;
  int32_t e = ntregy_get_value(root, path, name, buf, &size, &k);
  if (e) return "<" + qltest::win32_code_text(uint32_t(e)) + ">";
  ntregy_close_key(k);
  // Built from the length and not as a C string, because the values compared hold NUL bytes, both
  // as terminators and inside multi-strings and numbers.
  return std::string(buf, size);
}

TEST_F(Ntregy, ProductKeyAndProductName) {
  EXPECT_STREQ(ntregy_get_common_key(), kProductKey);
  EXPECT_STREQ(ntregy_get_common_key_mfc_style(), "Orvex\\Quillon\\CurrentVersion");

  const char *maker = nullptr, *product = nullptr, *version = nullptr;
  ntregy_get_product_type(&maker, &product, &version);
  EXPECT_STREQ(maker, "Orvex");
  EXPECT_STREQ(product, "Quillon");
  EXPECT_STREQ(version, "CurrentVersion");

  // A maker name of 100 characters comes back cut to 63, without an error. The null version in the
  // same call becomes an empty string.
  std::string long_name(100, 'm');
  ntregy_set_product_type(long_name.c_str(), "Prod", nullptr);
  ntregy_get_product_type(&maker, &product, &version);
  EXPECT_EQ(std::string(maker), std::string(63, 'm'));
  EXPECT_STREQ(product, "Prod");
  EXPECT_STREQ(version, "");
  // A null maker keeps the earlier 63-character one. The product passed beside it is not taken and
  // reads back empty, while the version is.
  ntregy_set_product_type(nullptr, "ignored", "V2");
  ntregy_get_product_type(&maker, &product, &version);
  EXPECT_EQ(std::string(maker), std::string(63, 'm'));
  EXPECT_STREQ(product, "");
  EXPECT_STREQ(version, "V2");
  // The product key is built from the built-in names only.
  EXPECT_STREQ(ntregy_get_common_key(), kProductKey);
  // The names stay set after the call that stored them, so they are put back for code that runs
  // later in the same process.
  ntregy_set_product_type("Orvex", "Quillon", "CurrentVersion");
}

TEST_F(Ntregy, UnsetParameterIsNotFoundAndShortBufferAsksForMore) {
  // A marker value: a failed read must leave the caller's buffer as it was, so 7 has to survive
  // the first call.
  uint32_t n = 7;
  EXPECT_WIN32(ntregy_get_param(NTREGY_PARAM_DISABLE_UNICODE_LONG_PATH, 4, &n, nullptr),
               NT_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(n, 7u);
  uint32_t one = 1;
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_DISABLE_UNICODE_LONG_PATH, &one, nullptr),
               NT_ERROR_SUCCESS);
  EXPECT_WIN32(ntregy_get_param(NTREGY_PARAM_DISABLE_UNICODE_LONG_PATH, 4, &n, nullptr),
               NT_ERROR_SUCCESS);
  EXPECT_EQ(n, 1u);

  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\orvex", nullptr), NT_ERROR_SUCCESS);
  // The path has 8 characters, so 9 bytes are needed with the NUL. A size of 8 must fail even
  // though the visible text would fit.
  char buf[9];
  EXPECT_WIN32(ntregy_get_param(NTREGY_PARAM_PRODUCT_HOME, 8, buf, nullptr), NT_ERROR_MORE_DATA);
  EXPECT_WIN32(ntregy_get_param(NTREGY_PARAM_PRODUCT_HOME, 9, buf, nullptr), NT_ERROR_SUCCESS);
  EXPECT_STREQ(buf, "C:\\orvex");

  // The short answer carries the size needed.
  uint32_t size = 4;
  // Starts as a non-null dummy so that the check below proves the failing call resets the handle
  // to null, which tells callers there is nothing to close.
  HKEY k = reinterpret_cast<HKEY>(1);
  EXPECT_WIN32(ntregy_get_value(HKLM, kProductKey, "ProductHome", buf, &size, &k),
               NT_ERROR_MORE_DATA);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(k, nullptr);

  // Deleting is not idempotent: the first call succeeds and the second reports that the value is
  // missing.
  EXPECT_WIN32(ntregy_del_param(NTREGY_PARAM_PRODUCT_HOME, nullptr), NT_ERROR_SUCCESS);
  EXPECT_WIN32(ntregy_get_param(NTREGY_PARAM_PRODUCT_HOME, 9, buf, nullptr),
               NT_ERROR_FILE_NOT_FOUND);
  EXPECT_WIN32(ntregy_del_param(NTREGY_PARAM_PRODUCT_HOME, nullptr), NT_ERROR_FILE_NOT_FOUND);
}

TEST_F(Ntregy, SetParamCreatesTheWholeChain) {
  // Guards the test itself: if the chain existed already, the checks after the write would prove
  // nothing about who created it.
  ASSERT_FALSE(key_exists(HKLM, "\\Software"));
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\data", nullptr), NT_ERROR_SUCCESS);
  for (const char *p : {"\\Software", "\\Software\\Orvex", "\\Software\\Orvex\\Quillon", kProductKey})
    EXPECT_TRUE(key_exists(HKLM, p)) << p;
  EXPECT_FALSE(key_exists(HKCU, "\\Software"));

  // A user parameter goes to the user root.
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_RECENTLY_USED_VIEWS, "v1", nullptr), NT_ERROR_SUCCESS);
  // Three bytes, since a string is stored together with its terminator.
  EXPECT_EQ(raw_value(HKCU, kProductKey, "RecentlyUsedViews"), std::string("v1\0", 3));

  // Empty components and leading backslashes of a path are skipped.
  HKEY k = nullptr;
  // The path is stored as A\B, and the read below uses that plain spelling. Creation is more
  // lenient than ntregy_get_handle, which TrailingSeparatorsNameTheKeyBeforeThem expects to refuse
  // a doubled separator inside a path.
  ASSERT_WIN32(ntregy_create_value(HKLM, "\\\\A\\\\B\\", "v", "x", 2, NT_REG_SZ, &k),
               NT_ERROR_SUCCESS);
  ntregy_close_key(k);
  EXPECT_EQ(raw_value(HKLM, "A\\B", "v"), std::string("x\0", 2));
}

TEST_F(Ntregy, ParameterRowsNameTheirValues) {
  // Ties a parameter number to the value name, root and type it must use. The numbers are part of
  // the interface, so a shifted table row would silently redirect a parameter to another value.
  struct Row {
    int number;
    const char *name;
    HKEY root;
    uint32_t type;
  };
  // Rows 36 and 55 share the name DomainMappingEnabled and differ only in the root, user against
  // machine. This catches a lookup that goes by name or picks the wrong root.
  const Row kRows[] = {
      {0, "OrvexRegy", HKLM, NT_REG_SZ},
      {6, "ProductInfoKeys", HKLM, NT_REG_MULTI_SZ},
      {10, "NoPersistentVOBPopup", HKCU, NT_REG_DWORD},
      {13, "QuillonGroupName", HKLM, NT_REG_SZ},
      {36, "DomainMappingEnabled", HKCU, NT_REG_DWORD},
      {48, "CredmapAllowedDomainList", HKLM, NT_REG_MULTI_SZ},
      {55, "DomainMappingEnabled", HKLM, NT_REG_DWORD},
      {56, "DomainMappingKeyword", HKLM, NT_REG_SZ},
      {62, "DisableUnicodeLongPath", HKLM, NT_REG_DWORD},
      {68, "EnforceAcls", HKCU, NT_REG_DWORD},
  };
  for (const Row &r : kRows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ntregy_get_datatype(r.number), r.type);
    // Four different bytes, so that a swapped byte order or a truncated write shows. The registry
    // holds it low byte first, as 04 03 02 01.
    uint32_t number = 0x01020304;
    // The literal's own closing NUL supplies the empty string that ends the list: "one", NUL,
    // "two", NUL and that last NUL make 9 bytes.
    const char multi[] = "one\0two\0";
    const void *data = r.type == NT_REG_DWORD ? static_cast<const void *>(&number)
                       : r.type == NT_REG_SZ  ? static_cast<const void *>("text")
                                              : static_cast<const void *>(multi);
    ASSERT_WIN32(ntregy_set_param(r.number, data, nullptr), NT_ERROR_SUCCESS);
    std::string expect = r.type == NT_REG_DWORD ? std::string("\x04\x03\x02\x01", 4)
                         : r.type == NT_REG_SZ  ? std::string("text\0", 5)
                                                : std::string("one\0two\0\0", 9);
    std::string got = raw_value(r.root, kProductKey, r.name);
    // The multi-string read ends with the terminator the read adds.
    if (r.type == NT_REG_MULTI_SZ) expect += '\0', got += '\0';
    EXPECT_EQ(got.substr(0, expect.size()), expect);
    ASSERT_WIN32(ntregy_del_param(r.number, nullptr), NT_ERROR_SUCCESS);
  }
  // Numbers without a parameter: gaps within the table and one on either side of it. They have no
  // type, and both reading and writing report an invalid parameter, which differs from the
  // not-found code of a parameter that is merely unset.
  for (int unused : {4, 5, 53, 60, -1, 69}) {
    SCOPED_TRACE(unused);
    uint32_t n = 1;
    EXPECT_EQ(ntregy_get_datatype(unused), uint32_t(NT_REG_NONE));
    EXPECT_WIN32(ntregy_get_param(unused, 4, &n, nullptr), NT_ERROR_INVALID_PARAMETER);
    EXPECT_WIN32(ntregy_set_param(unused, &n, nullptr), NT_ERROR_INVALID_PARAMETER);
  }
}

// The multi-string read and the value enumeration terminate inside the caller's size.
TEST_F(Ntregy, SafeFormsNeverWritePastSize) {
  const char multi[] = "ab\0c\0";  // 6 bytes with the final NUL
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_CREDMAP_ALLOWED_DOMAIN_LIST, multi, nullptr),
               NT_ERROR_SUCCESS);
  char buf[16];
  // The meaning of size_after depends on the outcome. A failure reports the capacity required, 7,
  // made up of 6 stored bytes and the NUL the read adds. A success reports 6, the stored bytes
  // without that extra NUL.
  struct Case {
    uint32_t size;
    int32_t status;
    uint32_t size_after;
  };
  // Size 6 is the critical case: it equals the stored length, yet the call must fail because the
  // added terminator would land one byte past the buffer.
  const Case kCases[] = {{0, NT_ERROR_MORE_DATA, 7},
                         {5, NT_ERROR_MORE_DATA, 7},
                         {6, NT_ERROR_MORE_DATA, 7},
                         {7, NT_ERROR_SUCCESS, 6},
                         {12, NT_ERROR_SUCCESS, 6}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.size);
    // Fills the buffer with a known pattern so that a byte written beyond the announced size can
    // be detected below.
    std::memset(buf, 0x5a, sizeof buf);
    uint32_t size = c.size;
    HKEY k = nullptr;
    EXPECT_WIN32(ntregy_get_value(HKLM, kProductKey, "CredmapAllowedDomainList", buf, &size, &k),
                 c.status);
    EXPECT_EQ(size, c.size_after);
    for (size_t i = c.size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0x5a) << "byte " << i;
    if (c.status == 0) {
      // Six stored bytes followed by the terminator the read appends, which is why 7 bytes are
      // compared although size says 6.
      EXPECT_EQ(std::string(buf, 7), std::string("ab\0c\0\0\0", 7));
      ntregy_close_key(k);
    } else {
      EXPECT_EQ(k, nullptr);
    }
  }

  HKEY k = nullptr;
  ASSERT_WIN32(ntregy_create_value(HKCU, "Enum", "name", "abc", 4, NT_REG_SZ, &k),
               NT_ERROR_SUCCESS);
  ntregy_close_key(k);
  ASSERT_WIN32(ntregy_get_handle(HKCU, "Enum", NT_KEY_READ, &k), NT_ERROR_SUCCESS);
  // The same rule for enumeration: "abc" is stored as 4 bytes, so 5 are required and a successful
  // call reports 4.
  const Case kEnum[] = {
      {0, NT_ERROR_MORE_DATA, 5}, {4, NT_ERROR_MORE_DATA, 5}, {5, NT_ERROR_SUCCESS, 4}};
  for (const Case &c : kEnum) {
    SCOPED_TRACE(c.size);
    std::memset(buf, 0x5a, sizeof buf);
    char name[8];
    std::memset(name, 0x5a, sizeof name);
    // Five is exactly enough for "name" and its NUL. On success the length comes back as 4,
    // without the NUL, and name[5] is the first byte the call must not touch.
    uint32_t name_len = 5, data_len = c.size, type = 0;
    EXPECT_WIN32(ntregy_enum_value(k, 0, name, &name_len, &type, buf, &data_len), c.status);
    EXPECT_EQ(data_len, c.size_after);
    for (size_t i = c.size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0x5a) << "byte " << i;
    EXPECT_EQ(name[5], 0x5a);
    if (c.status != 0) {
      // A short answer writes no name, and the name's size, which fitted, stays.
      EXPECT_EQ(name[0], 0x5a);
      EXPECT_EQ(name_len, 5u);
    } else {
      EXPECT_STREQ(name, "name");
      EXPECT_EQ(name_len, 4u);
      EXPECT_EQ(type, uint32_t(NT_REG_SZ));
      EXPECT_STREQ(buf, "abc");
    }
  }
  // A name that fills its buffer has no room for the terminator.
  char name[4];
  uint32_t name_len = 4, data_len = sizeof buf;
  EXPECT_WIN32(ntregy_enum_value(k, 0, name, &name_len, nullptr, buf, &data_len),
               NT_ERROR_MORE_DATA);
  // The key holds one value and no subkeys, so value index 1 and subkey index 0 both lie past the
  // end.
  EXPECT_WIN32(ntregy_enum_value(k, 1, name, &name_len, nullptr, buf, &data_len),
               NT_ERROR_NO_MORE_ITEMS);
  name_len = 8;
  char sub[8];
  uint32_t sub_len = sizeof sub;
  EXPECT_WIN32(ntregy_enum_subkeys(k, 0, sub, &sub_len), NT_ERROR_NO_MORE_ITEMS);
  ntregy_close_key(k);
}

// One step on a stored list: put before in place, add or remove tag, then compare status and list
// with status and after. A null tag on removal clears the list.
struct ListCase {
  const char *name;
  const char *before;  // nullptr: no list stored
  bool add;
  const char *tag;
  int32_t status;
  const char *after;   // nullptr: still no list
};

// Items match only as a whole and with the same case: neither TagA nor tagAB counts as tagA, so
// the tag is appended. Removing takes out the first match only, so a,b,a without a gives b,a.
// Taking away the last item leaves an empty list that is still stored, whereas removing from a
// missing list fails and creates nothing.
const ListCase kVobCases[] = {
    {"AddPresentIsNoChange", "tagB,tagA", true, "tagA", 0, "tagB,tagA"},
    {"AddAppends", "tagB,tagA", true, "tagC", 0, "tagB,tagA,tagC"},
    {"AddToMissing", nullptr, true, "tagA", 0, "tagA"},
    {"AddToEmpty", "", true, "tagA", 0, "tagA"},
    {"CompareIsExact", "TagA,tagAB", true, "tagA", 0, "TagA,tagAB,tagA"},
    {"RemoveOnly", "tagA", false, "tagA", 0, ""},
    {"RemoveFirst", "a,b,c", false, "a", 0, "b,c"},
    {"RemoveMiddle", "a,b,c", false, "b", 0, "a,c"},
    {"RemoveLast", "a,b,c", false, "c", 0, "a,b"},
    {"RemoveAbsent", "a,b,c", false, "bb", 0, "a,b,c"},
    {"RemoveFirstOfTwin", "a,b,a", false, "a", 0, "b,a"},
    {"RemoveFromMissing", nullptr, false, "a", NT_ERROR_FILE_NOT_FOUND, nullptr},
    {"RemoveAllByNull", "a,b", false, nullptr, 0, ""},
};

TEST_F(Ntregy, PersistentVobList) {
  for (const ListCase &c : kVobCases) {
    SCOPED_TRACE(c.name);
    // The result is ignored because the list may not exist. Without this step a case with a null
    // before would run on the list of the case before it.
    ntregy_del_param(NTREGY_PARAM_PERSISTENT_VOBS, nullptr);
    if (c.before) {
      ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_PERSISTENT_VOBS, c.before, nullptr),
                   NT_ERROR_SUCCESS);
    }
    int32_t e = c.add ? ntregy_add_persistent_vob(c.tag) : ntregy_remove_persistent_vob(c.tag);
    EXPECT_WIN32(e, c.status);
    EXPECT_EQ(text_param(NTREGY_PARAM_PERSISTENT_VOBS), c.after ? c.after : kNotFound);
  }
}

TEST_F(Ntregy, PersistentVobListNeverPassesItsBuffer) {
  // The longest list allowed has 8191 characters, which with the NUL makes 8192 bytes.
  std::string list(8000, 'v');
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_PERSISTENT_VOBS, list.c_str(), nullptr),
               NT_ERROR_SUCCESS);
  std::string fits(190, 't');  // 8000 + 1 + 190 = 8191 characters
  ASSERT_WIN32(ntregy_add_persistent_vob(fits.c_str()), NT_ERROR_SUCCESS);
  list += "," + fits;
  EXPECT_EQ(text_param(NTREGY_PARAM_PERSISTENT_VOBS), list);
  // Even one more character needs a comma too, giving 8193. The call must refuse and keep the old
  // list whole, as the next check shows, rather than store a shortened one.
  EXPECT_WIN32(ntregy_add_persistent_vob("x"), NT_ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(text_param(NTREGY_PARAM_PERSISTENT_VOBS), list);
}

TEST_F(Ntregy, RecentViews) {
  struct Case {
    const char *name;
    int32_t max;  // -1: not stored
    const char *before;
    const char *tag;
    const char *after;
  };
  // The new tag goes to the front, an older copy of it is removed, and the tail is cut to the
  // maximum. With a limit of five, adding new to five items makes six, so five drops out. A limit
  // of 0 cuts off even the tag just added and leaves an empty list.
  const Case kCases[] = {
      {"MissingMaxIsFive", -1, "one,two,three,four,five", "new", "new,one,two,three,four"},
      {"PresentMovesToFront", -1, "one,two,three", "three", "three,one,two"},
      {"MissingList", -1, nullptr, "solo", "solo"},
      {"MaxTwo", 2, "a,b,c", "z", "z,a"},
      {"MaxOneKeepsOnlyTheTag", 1, "a,b", "z", "z"},
      {"MaxZeroEmpties", 0, "a,b", "z", ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Both values are cleared because each case decides for itself whether they exist, and a limit
    // left from the case before would hide the default of five.
    ntregy_del_param(NTREGY_PARAM_RECENTLY_USED_VIEWS_MAX_LEN, nullptr);
    ntregy_del_param(NTREGY_PARAM_RECENTLY_USED_VIEWS, nullptr);
    if (c.max >= 0) {
      ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_RECENTLY_USED_VIEWS_MAX_LEN, &c.max, nullptr),
                   NT_ERROR_SUCCESS);
    }
    if (c.before) {
      ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_RECENTLY_USED_VIEWS, c.before, nullptr),
                   NT_ERROR_SUCCESS);
    }
    EXPECT_WIN32(ntregy_add_to_recent_views(c.tag), NT_ERROR_SUCCESS);
    EXPECT_EQ(text_param(NTREGY_PARAM_RECENTLY_USED_VIEWS), c.after);
    // A marker that the read must replace. When no limit was stored, reading it after the call
    // still succeeds and gives 5, so adding a view also settles the limit.
    int32_t max = 99;
    EXPECT_WIN32(ntregy_get_param(NTREGY_PARAM_RECENTLY_USED_VIEWS_MAX_LEN, 4, &max, nullptr),
                 NT_ERROR_SUCCESS);
    EXPECT_EQ(max, c.max >= 0 ? c.max : 5);
  }
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_RECENTLY_USED_VIEWS, "a,b,c", nullptr),
               NT_ERROR_SUCCESS);
  EXPECT_WIN32(ntregy_del_from_recent_views("b"), NT_ERROR_SUCCESS);
  EXPECT_EQ(text_param(NTREGY_PARAM_RECENTLY_USED_VIEWS), "a,c");
}

TEST_F(Ntregy, GeometryNeedsFourNumbers) {
  // Written as a subtraction because 2147483648 does not fit in an int, so the smallest value
  // cannot be written as one negated int literal.
  ASSERT_WIN32(ntregy_set_app_geometry("viewer", -10, 20, 300, -2147483647 - 1, nullptr),
               NT_ERROR_SUCCESS);
  // The geometry is stored as text under a subkey named after the application in the user root:
  // four decimal numbers with single spaces, 22 characters and a NUL.
  EXPECT_EQ(raw_value(HKCU, "\\Software\\Orvex\\Quillon\\CurrentVersion\\viewer", "Geometry"),
            std::string("-10 20 300 -2147483648\0", 23));
  int32_t a = 0, b = 0, c = 0, d = 0;
  ASSERT_WIN32(ntregy_get_app_geometry("viewer", &a, &b, &c, &d, nullptr), NT_ERROR_SUCCESS);
  EXPECT_EQ(a, -10);
  EXPECT_EQ(b, 20);
  EXPECT_EQ(c, 300);
  EXPECT_EQ(d, -2147483647 - 1);

  // Overwrites the same value with three numbers. Unusable text must be told apart from an
  // application that has no geometry at all, hence the two different codes below.
  ASSERT_WIN32(ntregy_set_app_param("viewer", "Geometry", NT_REG_SZ, "1 2 3", nullptr),
               NT_ERROR_SUCCESS);
  EXPECT_WIN32(ntregy_get_app_geometry("viewer", &a, &b, &c, &d, nullptr), NT_ERROR_INVALID_DATA);
  EXPECT_WIN32(ntregy_get_app_geometry("nobody", &a, &b, &c, &d, nullptr), NT_ERROR_FILE_NOT_FOUND);
}

TEST_F(Ntregy, AppValuesTakeTheirSizeFromTheType) {
  // ntregy_set_app_param takes no size. A number is 4 bytes, and strings end at their terminators,
  // but binary data has nothing to show its length and is therefore refused.
  uint32_t n = 77;
  ASSERT_WIN32(ntregy_set_app_param("tool", "Count", NT_REG_DWORD, &n, nullptr), NT_ERROR_SUCCESS);
  ASSERT_WIN32(ntregy_set_app_param("tool", "List", NT_REG_MULTI_SZ, "x\0yz\0", nullptr),
               NT_ERROR_SUCCESS);
  EXPECT_WIN32(ntregy_set_app_param("tool", "Blob", NT_REG_BINARY, "x", nullptr),
               NT_ERROR_INVALID_PARAMETER);
  uint32_t got = 0;
  EXPECT_WIN32(ntregy_get_app_param("tool", "Count", 4, &got, nullptr), NT_ERROR_SUCCESS);
  EXPECT_EQ(got, 77u);
  char list[8] = {};
  // The list x, yz is stored in 6 bytes, and the read needs one more for the terminator it adds,
  // so 6 fails and 7 succeeds.
  EXPECT_WIN32(ntregy_get_app_param("tool", "List", 6, list, nullptr), NT_ERROR_MORE_DATA);
  EXPECT_WIN32(ntregy_get_app_param("tool", "List", 7, list, nullptr), NT_ERROR_SUCCESS);
  EXPECT_EQ(std::string(list, 7), std::string("x\0yz\0\0\0", 7));
  // The refused binary write must not have left a value behind.
  EXPECT_WIN32(ntregy_get_app_param("tool", "Blob", 4, &got, nullptr), NT_ERROR_FILE_NOT_FOUND);
}

TEST_F(Ntregy, DriverParameters) {
  EXPECT_WIN32(ntregy_set_dezo_param(NTREGY_DEZO_XNSUFFIX, "##", nullptr), NT_ERROR_BAD_ARGUMENTS);
  // Restoring the default of this parameter reports success but stores nothing, which the read and
  // the missing SYSTEM key below confirm.
  EXPECT_WIN32(ntregy_default_dezo_param(NTREGY_DEZO_XNSUFFIX, nullptr), NT_ERROR_SUCCESS);
  char text[64];
  EXPECT_WIN32(ntregy_get_dezo_param(NTREGY_DEZO_XNSUFFIX, text, sizeof text, nullptr),
               NT_ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(key_exists(HKLM, "\\SYSTEM"));  // nothing written

  ASSERT_WIN32(ntregy_default_dezo_param(22, nullptr), NT_ERROR_SUCCESS);
  ASSERT_WIN32(ntregy_get_dezo_param(22, text, sizeof text, nullptr), NT_ERROR_SUCCESS);
  EXPECT_STREQ(text, "\\DosDevices\\C:\\dezologs");
  ASSERT_WIN32(ntregy_default_dezo_param(1, nullptr), NT_ERROR_SUCCESS);
  uint32_t n = 0;
  ASSERT_WIN32(ntregy_get_dezo_param(1, &n, 4, nullptr), NT_ERROR_SUCCESS);
  EXPECT_EQ(n, 16384u);
  // Here a number travels in the pointer argument itself and is not read through it, unlike
  // ntregy_set_param, which takes the address of the number. Passing an address here would store
  // the address.
  ASSERT_WIN32(ntregy_set_dezo_param(24, reinterpret_cast<const void *>(uintptr_t(999)), nullptr),
               NT_ERROR_SUCCESS);
  ASSERT_WIN32(ntregy_get_dezo_param(24, &n, 4, nullptr), NT_ERROR_SUCCESS);
  EXPECT_EQ(n, 999u);
  // 999 is 0x3E7, stored low byte first as E7 03 00 00.
  EXPECT_EQ(raw_value(HKLM, "\\SYSTEM\\CurrentControlSet\\Services\\dezo\\Parameters", "brokdwkp"),
            std::string("\xe7\x03\0\0", 4));
  EXPECT_WIN32(ntregy_del_dezo_param(24), NT_ERROR_SUCCESS);
  EXPECT_WIN32(ntregy_get_dezo_param(24, &n, 4, nullptr), NT_ERROR_FILE_NOT_FOUND);

  // What the installation recorded is read beside the parameters.
  HKEY k = nullptr;
  ASSERT_WIN32(
      ntregy_create_value(HKLM, "\\SYSTEM\\CurrentControlSet\\Services\\dezo\\InstallParameters",
                          "drive", "Q", 2, NT_REG_SZ, &k),
      NT_ERROR_SUCCESS);
  ntregy_close_key(k);
  ASSERT_WIN32(ntregy_get_installed_dezo_param(25, text, sizeof text, nullptr), NT_ERROR_SUCCESS);
  EXPECT_STREQ(text, "Q");
  // Parameter 25 exists only under InstallParameters, so the ordinary read must not find it: the
  // two keys do not stand in for each other.
  EXPECT_WIN32(ntregy_get_dezo_param(25, text, sizeof text, nullptr), NT_ERROR_FILE_NOT_FOUND);

  // A non-null text selects the string checks below, otherwise number is compared. install is the
  // expected answer on whether setup writes this default.
  struct Row {
    int index;
    uint32_t type;
    const char *text;
    uint32_t number;
    int install;
  };
  const Row kRows[] = {
      {0, NT_REG_DWORD, nullptr, 1, 0},          {1, NT_REG_DWORD, nullptr, 16384, 1},
      {21, NT_REG_SZ, "@@", 0, 0},               {25, NT_REG_SZ, "M", 0, 1},
      {35, NT_REG_DWORD, nullptr, 172800, 0},    {46, NT_REG_DWORD, nullptr, 160000, 1},
      {51, NT_REG_DWORD, nullptr, 1, 0},         {52, NT_REG_SZ, "@@", 0, 1},
      {55, NT_REG_SZ, "rview", 0, 1},            {56, NT_REG_DWORD, nullptr, 10, 1},
  };
  for (const Row &r : kRows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(ntregy_get_dezo_datatype(r.index), r.type);
    EXPECT_EQ(ntregy_should_install_default_dezo_param(r.index), r.install);
    char buf[16];
    std::memset(buf, 0x5a, sizeof buf);
    if (r.text) {
      // ntregy_get_default_param answers 1 for a buffer that is too small and 0 for success, not a
      // Win32 code. "M" needs 2 bytes, so size 1 must fail and leave the buffer untouched.
      uint32_t need = uint32_t(std::strlen(r.text) + 1);
      EXPECT_EQ(ntregy_get_default_param(r.index, buf, need - 1), 1);
      EXPECT_EQ(buf[0], 0x5a);
      EXPECT_EQ(ntregy_get_default_param(r.index, buf, need), 0);
      EXPECT_STREQ(buf, r.text);
    } else {
      EXPECT_EQ(ntregy_get_default_param(r.index, buf, 3), 1);
      EXPECT_EQ(ntregy_get_default_param(r.index, buf, 4), 0);
      // Copied out of the char buffer, since reading it through a uint32_t pointer could break
      // alignment and aliasing rules.
      uint32_t v;
      std::memcpy(&v, buf, 4);
      EXPECT_EQ(v, r.number);
    }
  }
  EXPECT_EQ(ntregy_should_install_default_dezo_param(57), 1);
}

TEST_F(Ntregy, ProductTreeRemovalLeavesTheNeighbour) {
  // The password is set as well, so the removal also has to succeed when a registry password has
  // been stored.
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\orvex", nullptr), NT_ERROR_SUCCESS);
  ASSERT_WIN32(ntregy_set_rgy_passwd("pw", nullptr), NT_ERROR_SUCCESS);
  HKEY k = nullptr;
  ASSERT_WIN32(ntregy_create_value(HKLM, "\\Software\\Orvex\\Neighbour\\CurrentVersion", "v", "x",
                                   2, NT_REG_SZ, &k),
               NT_ERROR_SUCCESS);
  ntregy_close_key(k);

  // Removal works upwards from the product key and stops at the maker key, because that key still
  // has the neighbour below it.
  EXPECT_WIN32(ntregy_del_quillon_tree(nullptr), NT_ERROR_SUCCESS);
  EXPECT_FALSE(key_exists(HKLM, "\\Software\\Orvex\\Quillon"));
  EXPECT_TRUE(key_exists(HKLM, "\\Software\\Orvex"));
  EXPECT_EQ(raw_value(HKLM, "\\Software\\Orvex\\Neighbour\\CurrentVersion", "v"), std::string("x\0", 2));

  // Without a neighbour the maker key goes too; the software key stays.
  ASSERT_WIN32(ntregy_del_key(HKLM, "\\Software\\Orvex\\Neighbour\\CurrentVersion"),
               NT_ERROR_SUCCESS);
  // Deleted after its child, since ntregy_del_key refuses a key that still has subkeys.
  ASSERT_WIN32(ntregy_del_key(HKLM, "\\Software\\Orvex\\Neighbour"), NT_ERROR_SUCCESS);
  // The first removal took the product key away, so it is created again to give the second one
  // something to remove.
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\orvex", nullptr), NT_ERROR_SUCCESS);
  EXPECT_WIN32(ntregy_del_quillon_tree(nullptr), NT_ERROR_SUCCESS);
  EXPECT_FALSE(key_exists(HKLM, "\\Software\\Orvex"));
  EXPECT_TRUE(key_exists(HKLM, "\\Software"));
  // Nothing left to remove is success.
  EXPECT_WIN32(ntregy_del_quillon_tree(nullptr), NT_ERROR_SUCCESS);
}

TEST_F(Ntregy, DeleteKeyRefusesSubkeys) {
  HKEY k = nullptr;
  ASSERT_WIN32(ntregy_create_value(HKLM, "Top\\Mid\\Low", "v", "x", 2, NT_REG_SZ, &k),
               NT_ERROR_SUCCESS);
  ntregy_close_key(k);
  // The refusal must change nothing: Low can still be deleted afterwards, and then Mid and Top,
  // from the bottom up.
  EXPECT_WIN32(ntregy_del_key(HKLM, "Top\\Mid"), NT_ERROR_ACCESS_DENIED);
  EXPECT_WIN32(ntregy_del_key(HKLM, "\\Top\\Mid\\Low"), NT_ERROR_SUCCESS);
  EXPECT_WIN32(ntregy_del_key(HKLM, "Top\\Mid"), NT_ERROR_SUCCESS);
  EXPECT_WIN32(ntregy_del_key(HKLM, "Top"), NT_ERROR_SUCCESS);
  EXPECT_WIN32(ntregy_del_key(HKLM, "Top"), NT_ERROR_FILE_NOT_FOUND);
  // With its key gone, deleting a value gives the same not-found code as deleting the key.
  EXPECT_WIN32(ntregy_del_value(HKLM, "Top", "v"), NT_ERROR_FILE_NOT_FOUND);
}

TEST_F(Ntregy, TrailingSeparatorsNameTheKeyBeforeThem) {
  // The handle argument may be null when the caller has no use for the opened key; then there is
  // nothing to close.
  ASSERT_WIN32(ntregy_create_value(HKLM, "Top\\Mid", "v", "x", 2, NT_REG_SZ, nullptr),
               NT_ERROR_SUCCESS);
  EXPECT_EQ(raw_value(HKLM, "\\Top\\Mid\\\\", "v"), std::string("x\0", 2));
  EXPECT_TRUE(key_exists(HKLM, "Top\\Mid\\"));
  EXPECT_WIN32(ntregy_del_value(HKLM, "Top\\Mid\\\\", "v"), NT_ERROR_SUCCESS);
  EXPECT_WIN32(ntregy_del_key(HKLM, "Top\\Mid\\\\"), NT_ERROR_SUCCESS);
  EXPECT_FALSE(key_exists(HKLM, "Top\\Mid"));
  // Shows that the trailing separators did not shift the deletion to the parent key.
  EXPECT_TRUE(key_exists(HKLM, "Top"));
  // Inside a path an empty component is still refused.
  HKEY k = reinterpret_cast<HKEY>(1);
  EXPECT_WIN32(ntregy_get_handle(HKLM, "Top\\\\Mid", NT_KEY_READ, &k), NT_ERROR_BAD_PATHNAME);
  EXPECT_EQ(k, nullptr);
}

TEST_F(Ntregy, RegistryPasswordLivesInTheOwnerOnlyStore) {
  // A distinctive text, so that finding it in one of the files below can only come from this
  // password.
  const char secret[] = "Pw-7c1e-unique";
  ASSERT_WIN32(ntregy_set_rgy_passwd(secret, nullptr), NT_ERROR_SUCCESS);
  char buf[32];
  ASSERT_WIN32(ntregy_get_rgy_passwd(buf, sizeof buf, nullptr), NT_ERROR_SUCCESS);
  EXPECT_STREQ(buf, secret);
  EXPECT_WIN32(ntregy_get_rgy_passwd(buf, 4, nullptr), NT_ERROR_MORE_DATA);

  std::string dir = host().path() + "/registry/";
  struct stat st;
  ASSERT_EQ(stat((dir + "machine-security.db").c_str(), &st), 0);
  // Masks off the file type bits and compares the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The write-ahead log is searched along with the main file, because a recent write may still sit
  // there before it is merged.
  EXPECT_EQ((qltest::read_file(dir + "machine.db") + qltest::read_file(dir + "machine.db-wal")).find(secret), std::string::npos);
  EXPECT_EQ(qltest::read_file(host().path() + "/debug.log").find(secret), std::string::npos);
  EXPECT_WIN32(ntregy_set_rgy_passwd(nullptr, nullptr), NT_ERROR_INVALID_PARAMETER);
}

TEST_F(Ntregy, ModificationTimeOfTheProductKey) {
  nt_filetime_t ft{};
  // Before the first write the product key does not exist, so it has no modification time to
  // report.
  EXPECT_WIN32(ntregy_get_common_key_modtime(&ft, nullptr), NT_ERROR_FILE_NOT_FOUND);
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_REGION, "r1", nullptr), NT_ERROR_SUCCESS);
  ASSERT_WIN32(ntregy_get_common_key_modtime(&ft, nullptr), NT_ERROR_SUCCESS);
  // Joins the two 32-bit halves. The cast must come before the shift, as shifting a 32-bit value
  // by 32 is undefined.
  uint64_t t = (uint64_t(ft.high) << 32) | ft.low;
  // Converts Unix seconds to the file time scale, which counts 100-nanosecond steps from 1601: ten
  // million steps a second plus the distance from 1601 to 1970.
  uint64_t now = uint64_t(time(nullptr)) * 10000000ull + 116444736000000000ull;
  // Subtracts the smaller from the larger, since an unsigned difference below zero would wrap to a
  // huge number.
  EXPECT_LT(t > now ? t - now : now - t, 50000000ull);  // within five seconds
  nt_filetime_t a{}, b{};
  // Both calls succeed once the product key exists and are compared with the time read from that
  // key above.
  ASSERT_WIN32(ntregy_modtime_product_info_keys(&a, nullptr), NT_ERROR_SUCCESS);
  ASSERT_WIN32(ntregy_modtime_qlrgy_keys(&b, nullptr), NT_ERROR_SUCCESS);
  EXPECT_EQ(a.low, ft.low);
  EXPECT_EQ(b.high, ft.high);
}

TEST_F(Ntregy, ProductInfoKeysFromLines) {
  struct Case {
    const char *text;
    std::string stored;
  };
  // A newline ends an item, while tabs and carriage returns are dropped without splitting, so beta
  // and gamma join into betagamma. The last line counts even without a newline. The explicit
  // lengths, 17 and 5, keep the inner NULs in the strings.
  const Case kCases[] = {
      {"alpha\nbeta\tgamma\n", std::string("alpha\0betagamma\0\0", 17)},
      {"x\r\ny", std::string("x\0y\0\0", 5)},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    ASSERT_WIN32(ntregy_update_product_info_keys(c.text, nullptr), NT_ERROR_SUCCESS);
    char buf[64];
    uint32_t size = sizeof buf;
    HKEY k = nullptr;
    ASSERT_WIN32(ntregy_get_value(HKLM, kProductKey, "ProductInfoKeys", buf, &size, &k),
                 NT_ERROR_SUCCESS);
    ntregy_close_key(k);
    EXPECT_EQ(std::string(buf, size), c.stored);
  }
}

TEST_F(Ntregy, ServerTypeRemovalToleratesAbsence) {
  // Unlike ntregy_del_param, which reports a missing value, this call treats absence as success,
  // so it can be repeated.
  EXPECT_WIN32(ntregy_del_rgy_svrtype(nullptr), NT_ERROR_SUCCESS);
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_SERVER_TYPE, "registry", nullptr), NT_ERROR_SUCCESS);
  EXPECT_WIN32(ntregy_del_rgy_svrtype(nullptr), NT_ERROR_SUCCESS);
  EXPECT_EQ(text_param(NTREGY_PARAM_SERVER_TYPE), kNotFound);
}

TEST_F(Ntregy, NullKeyPathsAreInvalidParameters) {
  HKEY k = reinterpret_cast<HKEY>(1);
  uint32_t size = 4;
  char buf[4];
  EXPECT_WIN32(ntregy_get_handle(HKLM, nullptr, NT_KEY_READ, &k), NT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(k, nullptr);
  // Set to the dummy again because the call before has just cleared it, and this check needs a
  // non-null start to prove anything.
  k = reinterpret_cast<HKEY>(1);
  EXPECT_WIN32(ntregy_get_value(HKLM, nullptr, "v", buf, &size, &k), NT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(k, nullptr);
  EXPECT_WIN32(ntregy_create_value(HKLM, nullptr, "v", "x", 2, NT_REG_SZ, &k),
               NT_ERROR_INVALID_PARAMETER);
  EXPECT_WIN32(ntregy_del_value(HKLM, nullptr, "v"), NT_ERROR_INVALID_PARAMETER);
  EXPECT_WIN32(ntregy_del_key(HKLM, nullptr), NT_ERROR_INVALID_PARAMETER);
}

TEST_F(Ntregy, RemoteAccessOnlyForThisHost) {
  // Fixes the computer name so the test knows which remote name means this host.
  host().set_setting("computer.name", "QLREGHOST");
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_REGION, "east", "QLREGHOST"), NT_ERROR_SUCCESS);
  char buf[16];
  // The local name is recognised without regard to case and with leading backslashes, so this
  // reads the value written under QLREGHOST.
  EXPECT_WIN32(ntregy_get_param(NTREGY_PARAM_REGION, sizeof buf, buf, "\\\\qlreghost"),
               NT_ERROR_SUCCESS);
  EXPECT_STREQ(buf, "east");
  EXPECT_WIN32(ntregy_get_param(NTREGY_PARAM_REGION, sizeof buf, buf, "far-away-host"),
               NT_ERROR_BAD_NETPATH);
  EXPECT_WIN32(ntregy_set_param(NTREGY_PARAM_REGION, "west", "far-away-host"),
               NT_ERROR_BAD_NETPATH);
  EXPECT_WIN32(ntregy_set_app_geometry("app", 1, 2, 3, 4, "far-away-host"), NT_ERROR_BAD_NETPATH);
  HKEY k = reinterpret_cast<HKEY>(1);
  EXPECT_WIN32(ntregy_connect_remote("far-away-host", HKLM, &k), NT_ERROR_BAD_NETPATH);
  EXPECT_EQ(k, nullptr);
  // The handle stands in for the root in the calls that follow. It is separate from the key handle
  // that ntregy_get_value returns, so both must be closed.
  ASSERT_WIN32(ntregy_connect_remote(host_computer_name().c_str(), HKLM, &k), NT_ERROR_SUCCESS);
  uint32_t size = sizeof buf;
  HKEY v = nullptr;
  EXPECT_WIN32(ntregy_get_value(k, kProductKey, "Region", buf, &size, &v), NT_ERROR_SUCCESS);
  ntregy_close_key(v);
  ntregy_close_key(k);
}

TEST_F(Ntregy, DamagedRegistryGivesAnErrorCode) {
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_REGION, "east", nullptr), NT_ERROR_SUCCESS);
  // The hive with its log and the log's index.
  for (const char *file : {"registry/machine.db", "registry/machine.db-wal", "registry/machine.db-shm"})
    host().write_file(file, std::string(32768, '\x7f') + "not a registry");
  char buf[16];
  // Damage has to surface as a status code from both the read and the write below; either of the
  // two corruption codes is accepted.
  int32_t e = ntregy_get_param(NTREGY_PARAM_REGION, sizeof buf, buf, nullptr);
  EXPECT_TRUE(e == NT_ERROR_BADDB || e == NT_ERROR_REGISTRY_CORRUPT)
      << qltest::win32_code_text(uint32_t(e));
  e = ntregy_set_param(NTREGY_PARAM_REGION, "west", nullptr);
  EXPECT_TRUE(e == NT_ERROR_BADDB || e == NT_ERROR_REGISTRY_CORRUPT)
      << qltest::win32_code_text(uint32_t(e));
  // The user hive is a file of its own and keeps working.
  EXPECT_WIN32(ntregy_add_persistent_vob("vob1"), NT_ERROR_SUCCESS);
}

TEST_F(Ntregy, ConcurrentWritersLoseNoValue) {
  constexpr int kWriters = 4;
  constexpr int kValues = 25;
  // One child starts the writers, so that every fork happens in a process with one thread;
  // the writers wait on `go` and start at once when it reaches its end.
  auto result = qltest::run_child([&] {
    // The pipe serves as a starting gate. No data is sent: read returns 0 once the last write end
    // is closed, which releases the waiting writers together.
    int go[2];
    CHILD_CHECK_EQ(pipe(go), 0);
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
      pid_t pid = fork();
      CHILD_CHECK(pid >= 0);
      if (pid == 0) {
        // The child inherits its own copy of the write end. If it kept it open, the read below
        // would not reach the end of the pipe and the writers would wait forever.
        close(go[1]);
        char x;
        CHILD_CHECK_EQ(read(go[0], &x, 1), 0);
        for (int i = 0; i < kValues; ++i) {
          std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
          // Gives each value its own number, as i stays below 1000: writer 3 at step 24 stores
          // 3024. A lost or mixed-up write therefore shows when read back.
          uint32_t n = uint32_t(w * 1000 + i);
          // Each round writes once below the user root and once below the machine root, so both
          // hives see competing writers.
          CHILD_CHECK(!ntregy_set_app_param("race", name.c_str(), NT_REG_DWORD, &n, nullptr));
          HKEY k = nullptr;
          CHILD_CHECK(!ntregy_create_value(HKLM, "\\Software\\Race", name.c_str(), &n, 4,
                                           NT_REG_DWORD, &k));
          ntregy_close_key(k);
        }
        // Leaves without running exit handlers or static destructors, which belong to the process
        // this one was forked from.
        _exit(0);
      }
      pids.push_back(pid);
    }
    close(go[0]);
    // Closing the last write end held by the starting process opens the gate, after the forks are
    // done.
    close(go[1]);
    // Counts writers that could not be waited for, were killed by a signal or ended with a
    // non-zero status. Waiting for them also ensures that the writing is over before the values
    // are read back.
    int failed = 0;
    for (pid_t pid : pids) {
      int st = 0;
      if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) ++failed;
    }
    return failed;
  });
  ASSERT_TRUE(result.exited);
  ASSERT_EQ(result.status, 0) << result.err;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValues; ++i) {
      std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
      uint32_t n = 0;
      EXPECT_WIN32(ntregy_get_app_param("race", name.c_str(), 4, &n, nullptr), NT_ERROR_SUCCESS)
          << name;
      EXPECT_EQ(n, uint32_t(w * 1000 + i)) << name;
      // Compares the machine value with the bytes of the number just read from the user root, so
      // the two stores must agree as well.
      EXPECT_EQ(raw_value(HKLM, "\\Software\\Race", name.c_str()),
                std::string(reinterpret_cast<const char *>(&n), 4)) << name;
    }
  }
}

}  // namespace
