// The entries that map the caller's identities for the server host, over hostA's database
// server and credentials mapper (hostA is not Windows: the caller's own account is user 5000,
// group 6000 there).
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db_mapper.h"
#include "db_words.h"
#include "testbed/vobdb/fixture.h"

namespace {

using ::testing::HasSubstr;

// Checks that entries taking an owner or credentials replace them with the server host's
// identities before the call goes out. with_mapper supplies the database, the credentials mapper,
// the caller's own credentials and the user's name. The tests then read the decoded requests to
// see which identities travelled.
class DbWrapTest : public dbtest::DbMapperHosts {};

TEST_F(DbWrapTest, CreateMapsTheFileStatus) {
  const auto r = with_mapper([](testbed::Vobdb &db, testbed::Credmap &mapper,
                                const credutl_sid_credentials_t &own, const std::string &) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    // Objects can be created only inside a write transaction, so it must be open before the first
    // db_obj_create.
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
    // Without a file status: none sent, nothing asked of the mapper.
    db_dbid_t plain = 0;
    DB_CHECK_EQ(0, db_obj_create(h, nullptr, 5, "e", 0, 0, nullptr, &plain));
    // Must be checked before the call that has a file status, because that one needs the mapper.
    DB_CHECK_EQ(0, mapper.server().requests().size());
    bool absent = false;
    db.each_request<334>([&](const auto &over) { absent = over.fstat == nullptr; });
    DB_CHECK(absent);
    // With one: the remote owner and group travel; the caller's record stays as it was.
    tbs_fstat_db_t st{};
    st.type = 1;
    st.usid = own.usid;
    st.gsid = own.gsid;
    const tbs_fstat_db_t before = st;
    db_dbid_t with = 0;
    // The stub has to map a copy: the request carries the remote ids while st must still equal the
    // snapshot taken above.
    DB_CHECK_EQ(0, db_obj_create(h, nullptr, 5, "f", 0, 0, &st, &with));
    DB_CHECK(memcmp(&st, &before, sizeof st) == 0);
    std::string owner, group;
    db.each_request<334>([&](const auto &over) {
      // Both creates are visited here. The first carried no file status and is skipped, so owner
      // and group come from the second.
      if (over.fstat == nullptr) return;
      owner = text_of(over.fstat->usid);
      group = text_of(over.fstat->gsid);
    });
    DB_CHECK(owner == "UNIX:UID-5000");
    DB_CHECK(group == "UNIX:GID-6000");
    DB_CHECK_EQ(0, db_end_trans(h));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbWrapTest, RefusedMappingSendsNothing) {
  const auto r = with_mapper([](testbed::Vobdb &db, testbed::Credmap &mapper,
                                const credutl_sid_credentials_t &own, const std::string &user) {
    // The mapper will refuse this user with 1063. The calls below return 1, so the mapper's own
    // number does not reach the caller as a status.
    mapper.set_user_status(user, 1063);
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    tbs_fstat_db_t st{};
    st.usid = own.usid;
    st.gsid = own.gsid;
    DB_CHECK_EQ(1, db_obj_create(h, nullptr, 5, "f", 0, 0, &st, nullptr));
    DB_CHECK_EQ(1, db_obj_resolve_name_cred(h, 5, "f", &own, 0x2000, nullptr));
    char name[8];
    DB_CHECK_EQ(1, db_obj_get_name_cred(h, 1, 0, 8, &own, 0x2000, name));
    // No request of the three procedures arrived, which shows that the 1 was decided on the client
    // before anything was sent.
    DB_CHECK_EQ(0, db.count(334));
    DB_CHECK_EQ(0, db.count(479));
    DB_CHECK_EQ(0, db.count(477));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to map the local credentials to the remote credentials: "));
}

TEST_F(DbWrapTest, NameProceduresCarryMappedCredentials) {
  const auto r = with_mapper([](testbed::Vobdb &db, testbed::Credmap &,
                                const credutl_sid_credentials_t &own, const std::string &) {
    db_dbid_t e = 0;
    {
      // The element is put straight into the model and its id kept in e. The grant covers both
      // permissions asked for below, 0x2000 and 0x4000, and the lock ends with this block, before
      // the first client call.
      auto g = db.lock();
      vobdb::Object o;
      o.mtype = 5;
      o.name = "foo.c";
      vobdb::Vob &vob = *db.model().vob("/vobs/a");
      vob.create(o, &e, true);
      // Every caller may read the element's name and facts.
      vobdb::Fixture(vob).default_grant(0x2000 | 0x4000, {5});
    }
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    // Snapshot of the caller's credentials, compared after the three calls to show that mapping
    // did not alter them.
    const credutl_sid_credentials_t before = own;
    db_dbid_t dbid = 0;
    DB_CHECK_EQ(0, db_obj_resolve_name_cred(h, 5, "foo.c", &own, 0x2000, &dbid));
    DB_CHECK_EQ(e, dbid);
    char name[16] = "";
    DB_CHECK_EQ(0, db_obj_get_name_cred(h, e, 0, 16, &own, 0x2000, name));
    DB_CHECK(std::string(name) == "foo.c");
    // Clears the name left by the previous call, so that an empty string afterwards proves the
    // failed call wrote nothing.
    memset(name, 0, sizeof name);
    // "foo.c" and its terminator do not fit 4 bytes: 14, the buffer untouched.
    DB_CHECK_EQ(14, db_obj_get_name_cred_quick(h, e, 0, 4, &own, 0x4000, name));
    DB_CHECK(std::string(name) == "");
    DB_CHECK(memcmp(&before, &own, sizeof own) == 0);
    // The third entry takes the group rather than the user, so both halves of the mapping are
    // covered.
    std::string users[3];
    db.each_request<479>([&](const auto &over) {
      if (over.credentials != nullptr) users[0] = text_of(over.credentials->usid);
    });
    db.each_request<477>([&](const auto &over) {
      if (over.credentials != nullptr) users[1] = text_of(over.credentials->usid);
    });
    uint32_t permissions = 0;
    db.each_request<478>([&](const auto &over) {
      if (over.credentials != nullptr) users[2] = text_of(over.credentials->gsid);
      permissions = over.permissions;
    });
    DB_CHECK(users[0] == "UNIX:UID-5000");
    DB_CHECK(users[1] == "UNIX:UID-5000");
    DB_CHECK(users[2] == "UNIX:GID-6000");
    DB_CHECK_EQ(0x4000, permissions);
    // Without credentials nothing is mapped and none travel.
    DB_CHECK_EQ(0, db_obj_resolve_name_cred(h, 5, "foo.c", nullptr, 0x2000, &dbid));
    bool absent = false;
    // 479 has now been called twice. The visit ends with the later request, so absent reflects the
    // call without credentials.
    db.each_request<479>([&](const auto &over) { absent = over.credentials == nullptr; });
    DB_CHECK(absent);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Uses with_db, without a mapper: the remote entry sends the credentials exactly as given.
TEST_F(DbWrapTest, CredentialsOnTheWire) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    credutl_sid_credentials_t creds{};
    // The length is 7 but only five bytes are written; the other two are zero. On the wire they
    // become 00001388 01000000, the seven bytes and one of padding. 0x1388 is 5000, and 0x1770
    // below is 6000.
    creds.usid = {7, CREDUTL_SID_TYPE_UNIX, {0, 0, 0x13, 0x88, 1}};
    creds.gsid = {7, CREDUTL_SID_TYPE_UNIX, {0, 0, 0x17, 0x70, 2}};
    // Status 0, the name present, length 1, then 78, the letter x, with three bytes of padding.
    db.script_raw(477, dbtest::bytes_of("00000000 00000001 00000001 78000000"));
    char name[4] = "";
    DB_CHECK_EQ(0, db_obj_get_name_cred_remote(h, 9, 2, 4, &creds, 0x2000, name));
    DB_CHECK(std::string(name) == "x");
    // Dbids 9 and 2, size 4, the credentials present: each SID its length, its type and its
    // bytes; no further groups; the permissions.
    DB_CHECK(dbtest::words_of(db.requests_of(477)[0].args) ==
             "00000000 00000001 00000009 00000002 00000004 00000001 00000007 00000002 "
             "00001388 01000000 00000007 00000002 00001770 02000000 00000000 00002000");
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
