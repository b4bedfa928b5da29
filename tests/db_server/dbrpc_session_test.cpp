// The transaction bracket over hostA's database server: starting a transaction with the
// facts of the VOB object (bytes on the wire by hand), committing, aborting, nesting, and the
// generation number.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "db_hosts.h"
#include "db_words.h"

namespace {

class DbSessionTest : public dbtest::DbHosts {};

// The object id 11223344-5566-7788-99AA-BBCCDDEEFF01 in its four words.
const tbs_oid_t kSessionOid = {0x11223344, 0x5566, 0x7788, 0x99, 0xAA, {0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};

TEST_F(DbSessionTest, StartTransactionOnTheWire) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    // Status 0; dbid 1; flags 0x10; the object id; meta-type 1; type absent; level 8.
    db.script_raw(322, dbtest::bytes_of("00000000 00000001 00000001 00000001 00000010 "
                                        "00000001 11223344 77885566 99AABBCC DDEEFF01 "
                                        "00000001 00000001 00000000 00000001 00000008"));
    db_trans_cmd_t cmd{};
    cmd.form = 1;
    cmd.u.text = const_cast<char *>("ls");
    db_dbid_t dbid = 0, type = 77;
    uint32_t flags = 0;
    tbs_oid_t oid{};
    vob_mtype_t mtype = 0;
    vob_feature_level_t level = 0;
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, &cmd, &dbid, &flags, &oid, &mtype, &type,
                                           &level));
    DB_CHECK_EQ(1, dbid);
    DB_CHECK_EQ(0x10, flags);
    DB_CHECK(memcmp(&kSessionOid, &oid, sizeof oid) == 0);
    DB_CHECK_EQ(1, mtype);
    DB_CHECK_EQ(77, type);  // sent absent: left as it was
    DB_CHECK_EQ(8, level);
    // Reserved word, handle 1, intent 2, area 1, the command present in form 1: "ls".
    const auto sent = db.requests_of(322);
    DB_CHECK_EQ(1, sent.size());
    DB_CHECK(dbtest::words_of(sent[0].args) ==
             "00000000 00000001 00000002 00000001 00000001 00000001 00000002 6C730000");
    std::string text;
    db.each_request<322>([&](const auto &over) {
      if (over.command != nullptr && over.command->form == 1) text = over.command->u.text;
    });
    DB_CHECK(text == "ls");
    // Without a command the pointer travels absent; without out-pointers nothing is copied.
    db.clear_script(322);
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 1, 1, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
    DB_CHECK(dbtest::words_of(db.requests_of(322)[1].args) ==
             "00000000 00000001 00000001 00000001 00000000");
    DB_CHECK_EQ(0, db_end_trans(h));
    DB_CHECK_EQ(0, db_close_db(h));
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbSessionTest, TransactionBracket) {
  const auto r = with_db([](testbed::Vobdb &db) {
    vobdb::Vob *vob = nullptr;
    db_dbid_t vob_object = 0;
    {
      auto g = db.lock();
      vob = db.model().vob("/vobs/a");
      vob_object = vob->vob_object();
    }
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    // Ending or aborting outside a transaction.
    DB_CHECK_EQ(2, db_end_trans(h));
    DB_CHECK_EQ(2, db_abort_trans(h));

    db_trans_cmd_t cmd{};
    cmd.form = 1;
    cmd.u.text = const_cast<char *>("mkelem foo.c");
    db_dbid_t dbid = 0;
    vob_mtype_t mtype = 0;
    vob_feature_level_t level = 0;
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, &cmd, &dbid, nullptr, nullptr, &mtype,
                                           nullptr, &level));
    DB_CHECK_EQ(vob_object, dbid);
    DB_CHECK_EQ(vobdb::kMtypeVob, mtype);
    DB_CHECK_EQ(8, level);
    db_dbid_t made = 0;
    {
      auto g = db.lock();
      DB_CHECK(vob->writable());
      DB_CHECK(vob->transaction().command == "mkelem foo.c");
      vobdb::Object o;
      o.mtype = vobdb::kMtypeElement;
      o.name = "foo.c";
      DB_CHECK_EQ(0, vob->create(o, &made));
    }
    // A nested start in another area is refused; in the same area it nests, and only the
    // outermost end commits.
    DB_CHECK_EQ(12, db_start_trans_get_info(h, 2, 2, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr));
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
    DB_CHECK_EQ(0, db_end_trans(h));
    {
      auto g = db.lock();
      DB_CHECK(vob->in_trans());
    }
    DB_CHECK_EQ(0, db_end_trans(h));
    {
      auto g = db.lock();
      DB_CHECK(!vob->in_trans());
      DB_CHECK(vob->find(made) != nullptr);
    }

    // An abort, even of an inner transaction, undoes the whole; the dbid is not given again.
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, &cmd, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr));
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
    db_dbid_t lost = 0;
    {
      auto g = db.lock();
      vobdb::Object o;
      o.mtype = vobdb::kMtypeElement;
      o.name = "bar.c";
      DB_CHECK_EQ(0, vob->create(o, &lost));
    }
    DB_CHECK_EQ(0, db_abort_trans(h));
    DB_CHECK_EQ(2, db_end_trans(h));
    {
      auto g = db.lock();
      DB_CHECK(vob->find(lost) == nullptr);
      DB_CHECK(vob->find_name(vobdb::kMtypeElement, "bar.c") == nullptr);
      db_dbid_t next = 0;
      DB_CHECK_EQ(1, vob->create(vobdb::Object{}, &next));  // no transaction: no write
    }

    // A read transaction writes nothing.
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 1, 1, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
    {
      auto g = db.lock();
      db_dbid_t id = 0;
      DB_CHECK_EQ(1, vob->create(vobdb::Object{}, &id));
    }
    DB_CHECK_EQ(0, db_end_trans(h));
    // A handle the server no longer knows.
    {
      auto g = db.lock();
      DB_CHECK(db.model().close(h->handle));
    }
    DB_CHECK_EQ(2, db_start_trans_get_info(h, 1, 1, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
    DB_CHECK_EQ(2, db_end_trans(h));
    DB_CHECK_EQ(2, db_close_db(h));
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbSessionTest, GenerationNumber) {
  const auto r = with_db([](testbed::Vobdb &db) {
    vobdb::Vob *vob = nullptr;
    {
      auto g = db.lock();
      vob = db.model().vob("/vobs/a");
    }
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    uint32_t gen = 0;
    DB_CHECK_EQ(0, db_get_db_gen_num(h, &gen));
    DB_CHECK_EQ(1, gen);
    // A commit leaves it; replacing the database moves it on; a test may set it.
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
    DB_CHECK_EQ(0, db_end_trans(h));
    DB_CHECK_EQ(0, db_get_db_gen_num(h, &gen));
    DB_CHECK_EQ(1, gen);
    {
      auto g = db.lock();
      vob->replace();
    }
    DB_CHECK_EQ(0, db_get_db_gen_num(h, &gen));
    DB_CHECK_EQ(2, gen);
    {
      auto g = db.lock();
      vob->set_generation(0x12345678);
    }
    DB_CHECK_EQ(0, db_get_db_gen_num(h, &gen));
    DB_CHECK_EQ(0x12345678, gen);
    DB_CHECK(dbtest::words_of(db.requests_of(84)[0].args) == "00000000 00000001");
    // Status 8 with the number absent leaves the caller's variable.
    db.script_raw(84, dbtest::bytes_of("00000008 00000000"));
    gen = 5;
    DB_CHECK_EQ(8, db_get_db_gen_num(h, &gen));
    DB_CHECK_EQ(5, gen);
    DB_CHECK_EQ(0, db_close_db(h));
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
