/*
 * Drives the host layer's registry calls end to end, from key paths and values down to the
 * database files that hold them under the fixture's host root. Tests usually create keys through
 * make_key, act through the returned handle, and then look again through a fresh handle, an
 * enumeration, a child process or the files themselves. Handles have to be closed by the test,
 * while the predefined roots stay usable throughout. Some tests damage the stored files, switch to
 * another user or make allocations fail, and then expect plain error codes and null handles.
 */
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "host/host_reg.h"
#include "alloc_fault.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostReg = qltest::HostTest;

const HKEY HKLM = NT_HKEY_LOCAL_MACHINE;
const HKEY HKCU = NT_HKEY_CURRENT_USER;

// Opens key\path, creating it; the test fails when that does not work.
HKEY make_key(HKEY root, const char *path, uint32_t *disposition = nullptr) {
  // Starts as null, so a failed creation is recorded and the caller still gets a defined value.
  // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
  HKEY k = nullptr;
  EXPECT_WIN32(host_reg_create_key(root, path, NT_KEY_ALL_ACCESS, &k, disposition),
               NT_ERROR_SUCCESS)
      << path;
  return k;
}

// The two 32-bit halves are joined before comparing; the high half is widened first, since
// shifting a 32-bit value by 32 is undefined.
uint64_t filetime(const nt_filetime_t &ft) { return (uint64_t(ft.high) << 32) | ft.low; }

// Converts Unix seconds to 100-nanosecond units counted from 1601. Unix time 0 becomes
// 116444736000000000 and each second adds 10000000. The fraction of a second is lost, so the
// result can lag the real time by almost a second.
uint64_t now_filetime() {
  return uint64_t(time(nullptr)) * 10000000ull + 116444736000000000ull;
}

TEST_F(HostReg, CreateReportsDispositionAndNamesIgnoreCase) {
  uint32_t disp = 0;
  HKEY k = make_key(HKLM, "Software\\Maker\\Tool", &disp);
  EXPECT_EQ(disp, uint32_t(HOST_REG_CREATED_NEW_KEY));
  host_reg_close_key(k);
  k = make_key(HKLM, "SOFTWARE\\maker\\TOOL", &disp);
  EXPECT_EQ(disp, uint32_t(HOST_REG_OPENED_EXISTING_KEY));
  host_reg_close_key(k);

  HKEY parent = nullptr;
  ASSERT_WIN32(host_reg_open_key(HKLM, "software\\MAKER", NT_KEY_READ, &parent), NT_ERROR_SUCCESS);
  char name[32];
  // The length goes in as the buffer's capacity and comes back as the name's length without its
  // terminator, hence 4 for "Tool".
  uint32_t len = sizeof name;
  ASSERT_WIN32(host_reg_enum_key(parent, 0, name, &len), NT_ERROR_SUCCESS);
  EXPECT_STREQ(name, "Tool");  // the case it was created with
  EXPECT_EQ(len, 4u);
  host_reg_close_key(parent);

  // A non-null start value lets the null check below prove that the failed open cleared the
  // handle.
  HKEY none = reinterpret_cast<HKEY>(1);
  EXPECT_WIN32(host_reg_open_key(HKLM, "Software\\Nobody", NT_KEY_READ, &none),
               NT_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(none, nullptr);
  // An empty component between two separators is a malformed path, which is told apart from a
  // well-formed path to a key that does not exist.
  EXPECT_WIN32(host_reg_open_key(HKLM, "Software\\\\Maker", NT_KEY_READ, &none),
               NT_ERROR_BAD_PATHNAME);
  // The two hives are apart.
  EXPECT_WIN32(host_reg_open_key(HKCU, "Software\\Maker", NT_KEY_READ, &none),
               NT_ERROR_FILE_NOT_FOUND);
}

TEST_F(HostReg, ValuesOfEveryTypeRoundTripAndShortBuffersAskForMore) {
  struct Case {
    const char *name;
    uint32_t type;
    std::string data;
  };
  // The explicit lengths keep embedded and trailing zero bytes: "a\0bc\0\0" is stored as 6 bytes,
  // where a plain C string would stop after the "a". The row with an empty name covers the key's
  // default value, and the last row a value with no data at all.
  const Case kCases[] = {
      {"text", NT_REG_SZ, std::string("hello\0", 6)},
      {"expand", NT_REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9)},
      {"number", NT_REG_DWORD, std::string("\x2a\0\0\0", 4)},
      {"big", NT_REG_DWORD_BIG_ENDIAN, std::string("\0\0\0\x2a", 4)},
      {"multi", NT_REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"binary", NT_REG_BINARY, std::string("\0\xff\x01", 3)},
      {"", NT_REG_SZ, std::string("default\0", 8)},
      {"empty", NT_REG_BINARY, std::string()},
  };
  HKEY k = make_key(HKCU, "Values");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_WIN32(host_reg_set_value(k, c.name, c.type, c.data.data(), uint32_t(c.data.size())),
                 NT_ERROR_SUCCESS);
    uint32_t type = 99, size = 0;
    // A null buffer asks only for the type and size, so this succeeds instead of reporting that
    // more room is needed.
    ASSERT_WIN32(host_reg_query_value(k, c.name, &type, nullptr, &size), NT_ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.data.size());
    // Four spare bytes of a known pattern follow the data, so a write past the value's end shows
    // up at index data.size(). For the empty value that is index 0, which still exists because of
    // the spare bytes.
    std::vector<char> buf(c.data.size() + 4, '\x5a');
    size = uint32_t(buf.size());
    ASSERT_WIN32(host_reg_query_value(k, c.name, &type, buf.data(), &size), NT_ERROR_SUCCESS);
    EXPECT_EQ(std::string(buf.data(), size), c.data);
    EXPECT_EQ(buf[c.data.size()], '\x5a');
    // An empty value has no shorter buffer to try, and size() - 1 would wrap round to a huge
    // number.
    if (!c.data.empty()) {
      std::fill(buf.begin(), buf.end(), '\x5a');
      // One byte too few: the 6 bytes of "text" are offered 5, and the call must answer with the
      // full 6 so that the caller can retry.
      size = uint32_t(c.data.size() - 1);
      EXPECT_WIN32(host_reg_query_value(k, c.name, &type, buf.data(), &size), NT_ERROR_MORE_DATA);
      EXPECT_EQ(size, c.data.size());
      EXPECT_EQ(buf[0], '\x5a');  // nothing written
    }
  }
  // A value name of any case finds the value; a missing one gives 2.
  uint32_t size = 0;
  EXPECT_WIN32(host_reg_query_value(k, "TEXT", nullptr, nullptr, &size), NT_ERROR_SUCCESS);
  EXPECT_WIN32(host_reg_query_value(k, "absent", nullptr, nullptr, &size), NT_ERROR_FILE_NOT_FOUND);
  // The delete ignores case as the lookup does, so the second one, in yet another case, finds
  // nothing left.
  EXPECT_WIN32(host_reg_delete_value(k, "Text"), NT_ERROR_SUCCESS);
  EXPECT_WIN32(host_reg_delete_value(k, "text"), NT_ERROR_FILE_NOT_FOUND);
  host_reg_close_key(k);
}

TEST_F(HostReg, NamesAreDataNotStatements) {
  // The quote would end a string literal if names were pasted into SQL text. There is no backslash
  // in it, so it is a single key component, and the same text serves as a value name.
  const char *evil = "x'); DROP TABLE keys; --";
  HKEY k = make_key(HKLM, evil);
  // The size counts the terminator, as it does for the string values elsewhere here; that is what
  // lets the query below fill a buffer usable as a C string.
  ASSERT_WIN32(host_reg_set_value(k, evil, NT_REG_SZ, "v", 2), NT_ERROR_SUCCESS);
  host_reg_close_key(k);
  ASSERT_WIN32(host_reg_open_key(HKLM, evil, NT_KEY_READ, &k), NT_ERROR_SUCCESS);
  char buf[4];
  uint32_t size = sizeof buf;
  EXPECT_WIN32(host_reg_query_value(k, evil, nullptr, buf, &size), NT_ERROR_SUCCESS);
  EXPECT_STREQ(buf, "v");
  host_reg_close_key(k);
}

TEST_F(HostReg, DeleteKeyRefusesSubkeysAndOldHandlesSeeItGone) {
  // One call creates both A and B, since missing parents on the path are made too.
  host_reg_close_key(make_key(HKLM, "A\\B"));
  HKEY b = nullptr;
  ASSERT_WIN32(host_reg_open_key(HKLM, "A\\B", NT_KEY_ALL_ACCESS, &b), NT_ERROR_SUCCESS);
  ASSERT_WIN32(host_reg_set_value(b, "v", NT_REG_SZ, "x", 2), NT_ERROR_SUCCESS);

  // A still has the subkey B and must be refused. The child has to go first, as the two deletes at
  // the end of the test do.
  EXPECT_WIN32(host_reg_delete_key(HKLM, "A"), NT_ERROR_ACCESS_DENIED);
  EXPECT_WIN32(host_reg_delete_key(HKLM, "A\\b"), NT_ERROR_SUCCESS);
  EXPECT_WIN32(host_reg_delete_key(HKLM, "A\\B"), NT_ERROR_FILE_NOT_FOUND);
  uint32_t size = 0;
  // This handle was opened before the delete. It stays a valid handle to close, but its use
  // reports a deleted key rather than an invalid handle.
  EXPECT_WIN32(host_reg_query_value(b, "v", nullptr, nullptr, &size), NT_ERROR_KEY_DELETED);
  host_reg_close_key(b);

  // A key made again under the same name starts without the old values.
  b = make_key(HKLM, "A\\B");
  EXPECT_WIN32(host_reg_query_value(b, "v", nullptr, nullptr, &size), NT_ERROR_FILE_NOT_FOUND);
  host_reg_close_key(b);
  EXPECT_WIN32(host_reg_delete_key(HKLM, "A\\B"), NT_ERROR_SUCCESS);
  EXPECT_WIN32(host_reg_delete_key(HKLM, "A"), NT_ERROR_SUCCESS);
}

TEST_F(HostReg, EnumerationIsStable) {
  HKEY k = make_key(HKCU, "Enum");
  // Keys and values are added out of alphabetical order on purpose: subkeys must come back sorted
  // by name, values in the order in which they were first set.
  for (const char *sub : {"delta", "Alpha", "charlie", "Bravo"})
    host_reg_close_key(make_key(k, sub));
  for (const char *val : {"zeta", "Eta", "alpha"})
    ASSERT_WIN32(host_reg_set_value(k, val, NT_REG_SZ, "1", 2), NT_ERROR_SUCCESS);
  // Setting a value again keeps its place.
  ASSERT_WIN32(host_reg_set_value(k, "ZETA", NT_REG_DWORD, "\1\0\0\0", 4), NT_ERROR_SUCCESS);

  std::vector<std::string> subs, vals;
  char name[16];
  uint32_t len;
  for (uint32_t i = 0;; ++i) {
    // The call overwrites len with the length of the name it returned, so the full capacity must
    // be restored on each pass or a longer name would no longer fit.
    len = sizeof name;
    uint32_t e = host_reg_enum_key(k, i, name, &len);
    if (e == NT_ERROR_NO_MORE_ITEMS) break;
    ASSERT_WIN32(e, NT_ERROR_SUCCESS);
    subs.push_back(name);
  }
  for (uint32_t i = 0;; ++i) {
    len = sizeof name;
    uint32_t type = 0, data_len = 0;
    uint32_t e = host_reg_enum_value(k, i, name, &len, &type, nullptr, &data_len);
    if (e == NT_ERROR_NO_MORE_ITEMS) break;
    ASSERT_WIN32(e, NT_ERROR_SUCCESS);
    vals.push_back(name);
  }
  EXPECT_EQ(subs, (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}));
  EXPECT_EQ(vals, (std::vector<std::string>{"zeta", "Eta", "alpha"}));

  len = 5;  // "Alpha" needs 6 with its terminator
  EXPECT_WIN32(host_reg_enum_key(k, 0, name, &len), NT_ERROR_MORE_DATA);
  // On failure the length includes the terminator, unlike on success, so it can be used directly
  // as the size of the next buffer.
  EXPECT_EQ(len, 6u);
  len = sizeof name;
  // Index 0 is "zeta", which now holds the 4-byte number set under "ZETA", so 3 bytes are one too
  // few.
  uint32_t data_len = 3;
  char data[8];
  EXPECT_WIN32(host_reg_enum_value(k, 0, name, &len, nullptr, data, &data_len), NT_ERROR_MORE_DATA);
  EXPECT_EQ(data_len, 4u);

  host_reg_info_t info;
  ASSERT_WIN32(host_reg_query_info(k, &info), NT_ERROR_SUCCESS);
  EXPECT_EQ(info.subkeys, 4u);
  EXPECT_EQ(info.values, 3u);
  // The longest subkey name is "charlie" with 7 characters. The value maximum measures data, not
  // names: the 4-byte number gives 4, although the name "alpha" has 5 characters.
  EXPECT_EQ(info.max_subkey_len, 7u);
  EXPECT_EQ(info.max_value_len, 4u);
  host_reg_close_key(k);
}

TEST_F(HostReg, LastWriteTimeFollowsChanges) {
  uint64_t before = now_filetime() - 20000000;  // two seconds of slack for the clock's grain
  HKEY k = make_key(HKLM, "Times");
  host_reg_info_t info;
  ASSERT_WIN32(host_reg_query_info(k, &info), NT_ERROR_SUCCESS);
  uint64_t created = filetime(info.last_write);
  EXPECT_GE(created, before);
  EXPECT_LE(created, now_filetime() + 20000000);
  ASSERT_WIN32(host_reg_set_value(k, "v", NT_REG_SZ, "x", 2), NT_ERROR_SUCCESS);
  ASSERT_WIN32(host_reg_query_info(k, &info), NT_ERROR_SUCCESS);
  // The comparison is strict, so the write time has to advance even when the change follows the
  // creation immediately.
  EXPECT_GT(filetime(info.last_write), created);
  host_reg_close_key(k);
}

TEST_F(HostReg, HandlesAreCheckedAndAccessIsEnforced) {
  HKEY k = make_key(HKLM, "Access");
  host_reg_close_key(k);
  // k still holds the closed handle's value, and no key was opened in between that could have been
  // given the same one.
  EXPECT_WIN32(host_reg_close_key(k), NT_ERROR_INVALID_HANDLE);
  uint32_t size = 0;
  EXPECT_WIN32(host_reg_query_value(nullptr, "v", nullptr, nullptr, &size),
               NT_ERROR_INVALID_HANDLE);
  // Closing a predefined root reports success and does not end its use: the opens below go through
  // it again.
  EXPECT_WIN32(host_reg_close_key(HKLM), NT_ERROR_SUCCESS);

  // Rights are fixed by the open: a read handle cannot set a value, and a write handle can set it
  // but not read back what it has just set.
  ASSERT_WIN32(host_reg_open_key(HKLM, "Access", NT_KEY_READ, &k), NT_ERROR_SUCCESS);
  EXPECT_WIN32(host_reg_set_value(k, "v", NT_REG_SZ, "x", 2), NT_ERROR_ACCESS_DENIED);
  host_reg_close_key(k);
  ASSERT_WIN32(host_reg_open_key(HKLM, "Access", NT_KEY_WRITE, &k), NT_ERROR_SUCCESS);
  EXPECT_WIN32(host_reg_set_value(k, "v", NT_REG_SZ, "x", 2), NT_ERROR_SUCCESS);
  EXPECT_WIN32(host_reg_query_value(k, "v", nullptr, nullptr, &size), NT_ERROR_ACCESS_DENIED);
  host_reg_close_key(k);
}

TEST_F(HostReg, ConnectReachesOnlyThisHost) {
  host().set_setting("computer.name", "QLREGBOX");
  // This host may be named plainly, with leading backslashes and in another case, as localhost, or
  // by an empty name.
  for (const char *name : {"QLREGBOX", "\\\\qlregbox", "localhost", ""}) {
    SCOPED_TRACE(name);
    HKEY k = nullptr;
    ASSERT_WIN32(host_reg_connect(name, HKLM, &k), NT_ERROR_SUCCESS);
    HKEY sub = nullptr;
    // The first pass creates the key and the later ones open it; both count as success, so no
    // disposition is asked for.
    EXPECT_WIN32(host_reg_create_key(k, "Remote", NT_KEY_WRITE, &sub, nullptr), NT_ERROR_SUCCESS);
    host_reg_close_key(sub);
    EXPECT_WIN32(host_reg_close_key(k), NT_ERROR_SUCCESS);
  }
  HKEY k = reinterpret_cast<HKEY>(1);
  EXPECT_WIN32(host_reg_connect("elsewhere-qlregbox", HKLM, &k), NT_ERROR_BAD_NETPATH);
  EXPECT_EQ(k, nullptr);
}

// Fills the text with a fixed pattern so that failures repeat exactly. Byte 0 is 0x5c, byte 1 is
// 0x83 ^ 0x5c = 0xdf, and the pattern starts over every 256 bytes.
std::string junk(size_t n) {
  std::string j(n, '\0');
  for (size_t i = 0; i < n; ++i) j[i] = char((i * 131) ^ 0x5c);
  return j;
}

// Damage may be noticed at different points of a call, so either of the two codes is accepted.
bool damaged(uint32_t e) { return e == NT_ERROR_BADDB || e == NT_ERROR_REGISTRY_CORRUPT; }

TEST_F(HostReg, DamagedHiveGivesAnErrorCode) {
  // A hive that is damaged before this process first opens it.
  host().write_file("registry/machine.db", junk(8192));
  HKEY k = nullptr;
  EXPECT_PRED1(damaged, host_reg_open_key(HKLM, "Any", NT_KEY_READ, &k));
  EXPECT_PRED1(damaged, host_reg_create_key(HKLM, "Any", NT_KEY_WRITE, &k, nullptr));
  EXPECT_EQ(k, nullptr);
  // The user hive is a file of its own and keeps working.
  HKEY u = make_key(HKCU, "Fine");
  host_reg_close_key(u);
}

TEST_F(HostReg, HiveDamagedWhileOpenGivesAnErrorCode) {
  HKEY k = make_key(HKLM, "Soon\\Damaged");
  ASSERT_WIN32(host_reg_set_value(k, "v", NT_REG_SZ, "x", 2), NT_ERROR_SUCCESS);
  host_reg_close_key(k);
  // The hive with its log and the log's index.
  for (const char *file : {"registry/machine.db", "registry/machine.db-wal", "registry/machine.db-shm"})
    host().write_file(file, junk(32768));

  // Both through the connection this process holds and in a child process.
  uint32_t size = 0;
  EXPECT_PRED1(damaged, host_reg_open_key(HKLM, "Soon\\Damaged", NT_KEY_READ, &k));
  EXPECT_PRED1(damaged, host_reg_create_key(HKLM, "Other", NT_KEY_WRITE, &k, nullptr));
  // Queries the root itself, which needs no earlier open, since the opens above have failed.
  EXPECT_PRED1(damaged, host_reg_query_value(HKLM, "v", nullptr, nullptr, &size));
  // The child's check ends it with a non-zero status on failure, so the status compared below
  // carries the result back to this process.
  auto child = qltest::run_child([] {
    HKEY c = nullptr;
    CHILD_CHECK(damaged(host_reg_open_key(HKLM, "Soon", NT_KEY_READ, &c)));
    return 0;
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0);
}

TEST_F(HostReg, SecurityValuesLiveInTheOwnerOnlyStore) {
  const char secret[] = "s3cr3t-value-xyz";
  HKEY k = make_key(HKLM, "Software\\Maker\\Security");
  ASSERT_WIN32(host_reg_set_value(k, "Pass", NT_REG_SZ, secret, sizeof secret), NT_ERROR_SUCCESS);
  // A key below Security must be kept apart as well; its value holds the same secret, so one
  // search of the ordinary store covers both.
  HKEY below = make_key(k, "Deeper");
  ASSERT_WIN32(host_reg_set_value(below, "Pass2", NT_REG_SZ, secret, sizeof secret),
               NT_ERROR_SUCCESS);
  host_reg_close_key(below);

  char buf[32];
  uint32_t size = sizeof buf;
  ASSERT_WIN32(host_reg_query_value(k, "pass", nullptr, buf, &size), NT_ERROR_SUCCESS);
  EXPECT_STREQ(buf, secret);
  char name[16];
  uint32_t len = sizeof name;
  // Type, data and data size may all be null when only the name is wanted.
  ASSERT_WIN32(host_reg_enum_value(k, 0, name, &len, nullptr, nullptr, nullptr), NT_ERROR_SUCCESS);
  EXPECT_STREQ(name, "Pass");
  host_reg_close_key(k);

  std::string dir = host().path() + "/registry/";
  struct stat st;
  ASSERT_EQ(stat((dir + "machine-security.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The log can hold values not yet moved into the database, so its permissions matter as much as
  // those of the database.
  ASSERT_EQ(stat((dir + "machine-security.db-wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A store is its database and its log.
  auto store = [&](const char *name) { return qltest::read_file(dir + name) + qltest::read_file(dir + name + "-wal"); };
  EXPECT_NE(store("machine-security.db").find(secret), std::string::npos);
  EXPECT_EQ(store("machine.db").find(secret), std::string::npos);

  // Deleting the keys removes their values from the store.
  EXPECT_WIN32(host_reg_delete_key(HKLM, "Software\\Maker\\Security\\Deeper"), NT_ERROR_SUCCESS);
  EXPECT_WIN32(host_reg_delete_key(HKLM, "Software\\Maker\\Security"), NT_ERROR_SUCCESS);
  // The key is created again because a query needs one to go through; finding no value shows that
  // the old one did not come back with the name.
  k = make_key(HKLM, "Software\\Maker\\Security");
  size = sizeof buf;
  EXPECT_WIN32(host_reg_query_value(k, "Pass", nullptr, buf, &size), NT_ERROR_FILE_NOT_FOUND);
  host_reg_close_key(k);
}

// Another user of the host root reads the machine hive but changes nothing, and never reads
// the security store.  Needs root to become that user.
TEST_F(HostReg, OtherUsersOnlyReadTheMachineHive) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  HKEY k = make_key(HKLM, "Shared");
  ASSERT_WIN32(host_reg_set_value(k, "v", NT_REG_SZ, "x", 2), NT_ERROR_SUCCESS);
  host_reg_close_key(k);
  k = make_key(HKLM, "Shared\\Security");
  ASSERT_WIN32(host_reg_set_value(k, "Pass", NT_REG_SZ, "y", 2), NT_ERROR_SUCCESS);
  host_reg_close_key(k);
  // The other user must be able to enter the host root; otherwise the calls below could fail
  // because of the directory instead of the hive's own permissions.
  ASSERT_EQ(chmod(host().path().c_str(), 0755), 0);

  auto child = qltest::run_child([] {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it.
    CHILD_CHECK_EQ(setgid(65534), 0);
    CHILD_CHECK_EQ(setuid(65534), 0);
    HKEY c = nullptr;
    // The refusal comes at the open itself, not at a later write through the handle.
    CHILD_CHECK_EQ(host_reg_open_key(HKLM, "Shared", NT_KEY_WRITE, &c), NT_ERROR_ACCESS_DENIED);
    CHILD_CHECK_EQ(host_reg_open_key(HKLM, "Shared", NT_KEY_READ, &c), 0);
    char buf[4];
    uint32_t size = sizeof buf;
    CHILD_CHECK_EQ(host_reg_query_value(c, "v", nullptr, buf, &size), 0);
    CHILD_CHECK_EQ(buf[0], 'x');
    host_reg_close_key(c);
    CHILD_CHECK_EQ(host_reg_create_key(HKLM, "Shared\\New", NT_KEY_READ, &c, nullptr),
                   NT_ERROR_ACCESS_DENIED);
    CHILD_CHECK_EQ(host_reg_delete_key(HKLM, "Shared\\Security"), NT_ERROR_ACCESS_DENIED);
    // The key can be opened for reading, and only the query for its value is refused.
    CHILD_CHECK_EQ(host_reg_open_key(HKLM, "Shared\\Security", NT_KEY_READ, &c), 0);
    size = sizeof buf;
    CHILD_CHECK_EQ(host_reg_query_value(c, "Pass", nullptr, buf, &size), NT_ERROR_ACCESS_DENIED);
    host_reg_close_key(c);
    return 0;
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.status, 0) << child.err;
}

}  // namespace

namespace {

// Every allocation of each call fails in turn: the call answers 8 and hands out no handle, no
// C++ exception leaves it, and it leaves no block behind.
TEST_F(HostReg, FailedAllocationsGiveACodeAndLeaveNothingBehind) {
  host_reg_close_key(make_key(HKLM, "Oom\\Key"));
  struct Case {
    const char *name;
    std::function<uint32_t(HKEY *)> call;
  };
  // Each entry takes the place for the new handle and returns the error code, so one loop can
  // treat all the calls alike.
  const Case kCases[] = {
      {"open", [](HKEY *k) { return host_reg_open_key(HKLM, "Oom\\Key", NT_KEY_READ, k); }},
      {"create",
       [](HKEY *k) {
         return host_reg_create_key(HKLM, "Oom\\Key\\New", NT_KEY_WRITE, k, nullptr);
       }},
      // A loopback address is this host whatever the settings say, and telling that allocates.
      {"connect", [](HKEY *k) { return host_reg_connect("127.0.0.1", HKLM, k); }},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    HKEY k = nullptr;
    // This run also creates New, so the later passes of "create" open an existing key and do not
    // depend on how far an earlier failed pass got.
    ASSERT_WIN32(c.call(&k), NT_ERROR_SUCCESS);  // whatever is kept once is made now
    host_reg_close_key(k);
    // Each pass makes a later allocation fail. The loop ends at the first pass in which the call
    // finishes before reaching the chosen one; the bound stops a call that never gets there.
    for (long at = 0;; ++at) {
      ASSERT_LT(at, 10000) << "the call never ran out of allocations";
      k = reinterpret_cast<HKEY>(1);
      long live = qltest::live_blocks();
      uint32_t e;
      bool fired;
      {
        qltest::FailingAllocation fail(at);
        e = c.call(&k);
        fired = fail.fired();
      }
      if (!fired) {
        EXPECT_WIN32(e, NT_ERROR_SUCCESS);
        host_reg_close_key(k);
        break;
      }
      if (e == 0) {  // the call had a way round that allocation
        host_reg_close_key(k);
        continue;
      }
      // Counted before the checks, whose messages could add blocks of their own. The successful
      // branches skip this count, because an open handle may rightly own memory.
      long left = qltest::live_blocks() - live;
      EXPECT_WIN32(e, NT_ERROR_NOT_ENOUGH_MEMORY) << "allocation " << at;
      EXPECT_EQ(k, nullptr) << "allocation " << at;
      EXPECT_EQ(left, 0) << "blocks left behind by allocation " << at;
    }
  }
}

// Windows checks a creation against the parent key, not against the handle it came through.
TEST_F(HostReg, CreatingASubkeyDoesNotDependOnTheParentHandlesAccess) {
  host_reg_close_key(make_key(HKLM, "Parent"));
  // The last handle is opened with no rights at all. Putting the access value into the child's
  // name, such as "Child0", gives each pass a key that does not exist yet.
  for (uint32_t access : {uint32_t(NT_KEY_READ), uint32_t(NT_KEY_QUERY_VALUE), 0u}) {
    SCOPED_TRACE(access);
    HKEY parent = nullptr;
    ASSERT_WIN32(host_reg_open_key(HKLM, "Parent", access, &parent), NT_ERROR_SUCCESS);
    HKEY child = nullptr;
    uint32_t disp = 0;
    std::string name = "Child" + std::to_string(access);
    EXPECT_WIN32(host_reg_create_key(parent, name.c_str(), NT_KEY_WRITE, &child, &disp),
                 NT_ERROR_SUCCESS);
    EXPECT_EQ(disp, uint32_t(HOST_REG_CREATED_NEW_KEY));
    // The new handle has the access asked for, whatever its parent's.
    EXPECT_WIN32(host_reg_set_value(child, "v", NT_REG_SZ, "x", 2), NT_ERROR_SUCCESS);
    host_reg_close_key(child);
    host_reg_close_key(parent);
  }
}

TEST_F(HostReg, TrailingSeparatorsNameTheKeyBeforeThem) {
  // In the escaped literal this path ends in two separators.
  HKEY k = make_key(HKLM, "Tail\\Key\\\\");
  ASSERT_WIN32(host_reg_set_value(k, "v", NT_REG_SZ, "x", 2), NT_ERROR_SUCCESS);
  host_reg_close_key(k);
  for (const char *path : {"Tail\\Key", "Tail\\Key\\", "Tail\\Key\\\\", "Tail\\Key\\\\\\"}) {
    SCOPED_TRACE(path);
    ASSERT_WIN32(host_reg_open_key(HKLM, path, NT_KEY_READ, &k), NT_ERROR_SUCCESS);
    uint32_t size = 0;
    EXPECT_WIN32(host_reg_query_value(k, "v", nullptr, nullptr, &size), NT_ERROR_SUCCESS);
    host_reg_close_key(k);
  }
  // Nothing was made below the key.
  ASSERT_WIN32(host_reg_open_key(HKLM, "Tail\\Key", NT_KEY_READ, &k), NT_ERROR_SUCCESS);
  host_reg_info_t info;
  ASSERT_WIN32(host_reg_query_info(k, &info), NT_ERROR_SUCCESS);
  // Taking the extra separators as empty components would have left a subkey here.
  EXPECT_EQ(info.subkeys, 0u);
  host_reg_close_key(k);

  // Only separators at the end are forgiven. A leading one, a doubled one between names, or a path
  // of nothing else is malformed, and the last row shows that a trailing one does not excuse an
  // inner pair.
  for (const char *path : {"\\Tail", "Tail\\\\Key", "\\", "Tail\\\\Key\\"}) {
    SCOPED_TRACE(path);
    k = reinterpret_cast<HKEY>(1);
    EXPECT_WIN32(host_reg_open_key(HKLM, path, NT_KEY_READ, &k), NT_ERROR_BAD_PATHNAME);
    EXPECT_EQ(k, nullptr);
  }
  // Deletion accepts the trailing separators too, and removes the key they follow.
  EXPECT_WIN32(host_reg_delete_key(HKLM, "Tail\\Key\\\\"), NT_ERROR_SUCCESS);
  EXPECT_WIN32(host_reg_open_key(HKLM, "Tail\\Key", NT_KEY_READ, &k), NT_ERROR_FILE_NOT_FOUND);
}

// A missing value has no size; with a buffer the size the caller gave is left as it was.
TEST_F(HostReg, MissingValueHasNoSize) {
  HKEY k = make_key(HKCU, "Sizes");
  ASSERT_WIN32(host_reg_set_value(k, "present", NT_REG_SZ, "abc", 4), NT_ERROR_SUCCESS);
  char buf[8];
  for (void *data : {static_cast<void *>(nullptr), static_cast<void *>(buf)}) {
    SCOPED_TRACE(data ? "with a buffer" : "without a buffer");
    // Without a buffer the size starts at an arbitrary non-zero number, so reading 0 afterwards
    // proves that the call wrote it. With the buffer it starts at 8 and must still be 8.
    uint32_t size = data ? sizeof buf : 0xdeadbeefu;
    EXPECT_WIN32(host_reg_query_value(k, "absent", nullptr, data, &size), NT_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(size, data ? sizeof buf : 0u);
  }
  host_reg_close_key(k);
}

}  // namespace
