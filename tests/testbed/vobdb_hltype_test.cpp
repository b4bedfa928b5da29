// The VOB database stand-in's hyperlink-type info through the client's stubs: the info written
// only in a write transaction and undone by an abort, each text cut to the size a read sends.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "db_hosts.h"
#include "testbed/vobdb/fixture.h"

namespace {
namespace vobdb_hltype_test {

class VobdbHltype : public dbtest::DbHosts {};

constexpr vob_mtype_t kMtHltype = 16;

int start(db_db_h_t h, int32_t intent) {
  return db_start_trans_get_info(h, intent, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
}

TEST_F(VobdbHltype, InfoIsWrittenJournaledAndCutToTheSizesSent) {
  const auto r = with_db([](testbed::Vobdb &) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    DB_CHECK_EQ(0, start(h, 2));
    db_dbid_t t = 0;
    DB_CHECK_EQ(0, db_obj_create_remote(h, nullptr, kMtHltype, "Design", 0, 0, nullptr, &t));
    // Outside a write transaction nothing is written.
    DB_CHECK_EQ(0, db_end_trans(h));
    DB_CHECK_EQ(1, db_hlink_type_set_info(h, t, 5, "from end", 1, "to", 3));
    DB_CHECK_EQ(0, start(h, 2));
    DB_CHECK_EQ(0, db_hlink_type_set_info(h, t, 5, "from end", 1, "to", 3));
    DB_CHECK_EQ(0, db_end_trans(h));
    struct Case {
      size_t from_size, to_size;
      const char *from, *to;
    };
    const Case cases[] = {{64, 64, "from end", "to"}, {5, 2, "from", "t"}, {1, 1, "", ""}};
    for (const Case &k : cases) {
      uint32_t word = 0;
      char from[64] = "?", to[64] = "?";
      vob_occurs_t fo = 0, too = 0;
      DB_CHECK_EQ(0, start(h, 1));
      DB_CHECK_EQ(0, db_hlink_type_get_info(h, t, &word, k.from_size, from, &fo, k.to_size, to,
                                            &too));
      DB_CHECK_EQ(0, db_end_trans(h));
      DB_CHECK_EQ(word, 5u);
      DB_CHECK(std::string(from) == k.from);
      DB_CHECK(std::string(to) == k.to);
      DB_CHECK(fo == 1 && too == 3);
    }
    // An aborted rewrite leaves the info as it was; an unknown type answers 8.
    DB_CHECK_EQ(0, start(h, 2));
    DB_CHECK_EQ(0, db_hlink_type_set_info(h, t, 0, "", 2, "", 2));
    DB_CHECK_EQ(0, db_abort_trans(h));
    uint32_t word = 0;
    char from[8] = "", to[8] = "";
    vob_occurs_t fo = 0, too = 0;
    DB_CHECK_EQ(0, start(h, 1));
    DB_CHECK_EQ(0, db_hlink_type_get_info(h, t, &word, sizeof from, from, &fo, sizeof to, to,
                                          &too));
    DB_CHECK(fo == 1 && too == 3);
    DB_CHECK_EQ(8, db_hlink_type_get_info(h, t + 1000, &word, sizeof from, from, &fo, sizeof to,
                                          to, &too));
    DB_CHECK_EQ(0, db_end_trans(h));
    DB_CHECK_EQ(0, db_close_db(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
}

}  // namespace vobdb_hltype_test
}  // namespace
