// The label entry of the operation log against hostA's database stand-in: the object a label
// payload from another replica names here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ks/imsg.h"
#include "obj_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/api/vob_oplog.h"
#include "vob/replica/replica.h"
#include "vob/session/oplog_xdr.h"

namespace {
namespace vob_oplog_rows_test {

using ::testing::HasSubstr;
using vobtest::Servers;

// Builds label payloads as bytes, feeds them to vob_label_oplog_decode_data inside the with_vob
// callback, and checks the status, the dbid and the oid remembered as missing. Each row prints a
// CASE marker to stderr, which the test later uses to tie messages to rows.
class VobOplogRows : public objtest::ObjTest {
 protected:
  // An empty string means the encoding failed; the row loop rejects it before decoding.
  static std::string encoded(const vob_oplog_data_t &payload) {
    char *bytes = nullptr;
    size_t length = 0;
    XDR *stream = nullptr;
    if (oplog_encode_data(&payload, &bytes, &length, &stream) != 0) return "";
    // Copied by length before the stream is freed, since the payload holds zero bytes.
    std::string out(bytes, length);
    (void)oplog_encode_free(&stream);
    return out;
  }
};

// A label payload names an object here, none (the null oid), or one missing here, which is
// remembered; any other kind and a payload that does not decode are refused with dbid 0.
TEST_F(VobOplogRows, ALabelPayloadNamesItsObjectHere) {
  const auto r = with_vob([&](Servers &s) {
    tbs_oid_t known{};
    db_dbid_t known_dbid = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      vobdb::Object x;
      x.mtype = 15;
      x.name = "x";
      known_dbid = fx.object(x);
      known = s.vob->find(known_dbid)->oid;
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    imsg_set_trace_subsys("vob");
    imsg_set_trace_verbosity(1);
    const tbs_oid_t unknown = vobtest::oid(0x77);
    auto label = [](vob_oplog_op_t op, const tbs_oid_t &obj) {
      vob_oplog_data_t d{};
      d.op = op;
      d.u.mklabel.obj_oid = obj;
      return d;
    };
    // Carries the oid of an object that exists here, so the refusal comes from op 46 and not from
    // a failed lookup.
    vob_oplog_data_t attr{};
    attr.op = 46;
    attr.u.mkattr.obj_oid = known;
    attr.u.mkattr.value.vtype = VOB_VTYPE_INTEGER;
    // The last row gives its length, 5, because its literal starts with a zero byte and would
    // otherwise make an empty string.
    struct Case {
      const char *name;
      std::string bytes;
      tbs_status_t status;
      db_dbid_t dbid;
      bool missing;
    } cases[] = {
        {"mklabel of an object here", encoded(label(44, known)), 0, known_dbid, false},
        {"rmlabel of an object here", encoded(label(45, known)), 0, known_dbid, false},
        {"the null oid", encoded(label(44, tbs_oid_t{})), 0, 0, false},
        {"an object missing here", encoded(label(44, unknown)), 0, 0, true},
        {"mkattr", encoded(attr), TBS_ST_EINVAL, 0, false},
        {"bytes that hold no payload", std::string("\x00\x00\x00\x2c\x01", 5), TBS_ST_ERROR, 0,
         false},
    };
    for (const Case &c : cases) {
      CHILD_CHECK(!c.bytes.empty());
      fprintf(stderr, "CASE %s\n", c.name);
      // Starts at 999 so that an expected 0 proves the call wrote it.
      tbs_dbid_t dbid = 999;
      CHILD_CHECK_EQ(vob_label_oplog_decode_data(h, c.bytes.data(), c.bytes.size(), &dbid),
                     c.status);
      CHILD_CHECK_EQ(dbid, c.dbid);
      // The remembered oid outlasts the call, so row order matters: the fourth row sets it and the
      // two refused rows after it must leave it unchanged. A row added after the fourth needs its
      // name here too.
      CHILD_CHECK_EQ(std::memcmp(&vob::replica::missing_oid(), &unknown, sizeof unknown) == 0,
                     c.missing || std::string(c.name) == "mkattr" ||
                         std::string(c.name) == "bytes that hold no payload");
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("CASE mkattr\n"));
  // Without the marker, find gives npos and substr throws.
  const std::string attr = r.err.substr(r.err.find("CASE mkattr\n"));
  EXPECT_THAT(attr, HasSubstr("oplog is neither mklabel nor rmlabel: 46\n"));
  EXPECT_THAT(attr.substr(attr.find("CASE bytes")), HasSubstr("decode fail\n"));
}

}  // namespace vob_oplog_rows_test
}  // namespace
