// The VOB database stand-in's domain ids through the client's stubs: stored and read back,
// refused outside a write transaction and for an object that is no domain, undone by an
// abort (the digest as it was).
#include <gtest/gtest.h>

#include <string>

#include "db_hosts.h"

namespace {
namespace vobdb_domain_test {

class VobdbDomain : public dbtest::DbHosts {};

TEST_F(VobdbDomain, IdsStoredReadAndUndone) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    db_dbid_t domain = 0, role = 0;
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr));
    DB_CHECK_EQ(0, db_obj_create_remote(h, nullptr, 34, "Home", 0, 0, nullptr, &domain));
    DB_CHECK_EQ(0, db_obj_create_remote(h, nullptr, 31, "Role", 0, 0, nullptr, &role));
    char first[] = "S-1-5-21-7";
    char *text = first;
    DB_CHECK_EQ(0, db_domain_set_info(h, domain, &text));
    DB_CHECK_EQ(8, db_domain_set_info(h, role, &text));
    DB_CHECK_EQ(0, db_end_trans(h));
    uint64_t committed = 0;
    {
      auto g = db.lock();
      committed = db.model().vob("/vobs/a")->digest();
    }
    // Outside a transaction nothing is written.
    char second[] = "S-1-5-21-8";
    text = second;
    DB_CHECK_EQ(1, db_domain_set_info(h, domain, &text));
    // An aborted change leaves the id and the digest as they were.
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr));
    DB_CHECK_EQ(0, db_domain_set_info(h, domain, &text));
    DB_CHECK_EQ(0, db_abort_trans(h));
    {
      auto g = db.lock();
      DB_CHECK_EQ(committed, db.model().vob("/vobs/a")->digest());
    }
    char *got = nullptr;
    DB_CHECK_EQ(0, db_domain_get_info(h, domain, &got));
    DB_CHECK(got != nullptr && std::string(got) == "S-1-5-21-7");
    DB_CHECK_EQ(0, db_domain_free_info(h, &got));
    DB_CHECK_EQ(8, db_domain_get_info(h, role, &got));
    DB_CHECK_EQ(0, db_close_db(h));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace vobdb_domain_test
}  // namespace
