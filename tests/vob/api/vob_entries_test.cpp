// The generated entries: what the library exports, and the entries with logic of their own,
// against hostA's database stand-in over real RPC.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vob/api/vob_obj.h"
#include "vob/api/vob_ob.h"
#include "vob/session/map_cache_obj.h"
#include "vob_entries_shapes.h"
#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;
using vobtest::Servers;

TEST(VobEntries, ExportedRowsAreFoundAndHiddenRowsAreNot) {
  Dl_info where{};
  // Finds the file that really holds the entry. Were the entry linked into the test program, the
  // name check below would fail before any row is judged.
  ASSERT_NE(dladdr(reinterpret_cast<void *>(&vob_obj_get_name), &where), 0);
  // RTLD_NOLOAD only takes a reference to the library already loaded, which dlclose gives back at
  // the end.
  void *lib = dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr) << dlerror();
  ASSERT_THAT(std::string(where.dli_fname), HasSubstr("libobjbase"));
  size_t exported = 0;
  for (const auto &row : vob::api::kEntryShapes) {
    // dlsym also searches the library's dependencies, so a hidden row counts as found if one of
    // them exports the same name.
    const bool found = dlsym(lib, row.name) != nullptr;
    EXPECT_EQ(found, row.exported) << row.name << " (" << row.module << ":" << row.line << ")";
    if (row.uncalled) {
      EXPECT_FALSE(row.exported) << row.name;
    }
    exported += row.exported;
  }
  // Guards against a table that is empty or has no exported row, which the loop would pass.
  EXPECT_GT(exported, 0u);
  dlclose(lib);
}

class VobNames : public vobtest::VobTest {};

TEST_F(VobNames, TheObjectNameEntryIsFramedOverTheCachedRead) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = vobtest::VobTest::register_a(s);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t dbid = 0;
    {
      auto g = s.db.lock();
      dbid = s.vob->vob_object();
    }
    char name[256];
    char direct[256];
    const tbs_status_t st = vob_obj_get_name(h, dbid, sizeof name, name);
    CHILD_CHECK_EQ(st, map_obj_get_name(h, dbid, sizeof direct, direct));
    // Both buffers start uninitialized, so the names are compared only when the reads succeeded.
    if (st == 0) CHILD_CHECK(strcmp(name, direct) == 0);
    CHILD_CHECK(h->tr_on == 0 && h->tr_lvl == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
