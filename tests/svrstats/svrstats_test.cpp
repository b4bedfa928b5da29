// The statistics service over loopback TCP with a client of the RPC library, and the running
// statistics.
#include <rpc/rpc.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "../ks/ks_svc_support.h"
#include "host_fixture.h"
#include "ks/ks_svc.h"
#include "svrstats/svrstats.h"
#include "tbs/tbs_status.h"

namespace {

using kssvc::in_child;
using kssvc::kWait;
using kssvc::with_client;
using kssvc::xp;

// Raised by hook on the serving side and read by the client body, so the two must share one
// address space.
int g_hook_calls = 0;

int three_counters(stg_area_t area, uint32_t *count, void **array) {
  auto *v = static_cast<uint32_t *>(stg_alloc(area, 3 * sizeof(uint32_t)));
  v[0] = 7;
  v[1] = 8;
  v[2] = 9;
  *count = 3;
  *array = v;
  return 0;
}

int one_database(stg_area_t area, uint32_t *count, void **array) {
  auto *d = static_cast<svrstats_db_stats_t *>(stg_alloc(area, sizeof(svrstats_db_stats_t)));
  // Clearing first makes every field not set below a known zero, so the record has no stray bytes
  // on the wire.
  std::memset(d, 0, sizeof *d);
  d->name = stg_area_strdup(area, "a");
  d->second_name = stg_area_strdup(area, "bc");
  d->number = -2;
  // In the order the client reads them: count, sum of squares, total, minimum, maximum. They fit
  // the samples 5, 3 and 9: 25 + 9 + 81 = 115 and 5 + 3 + 9 = 17.
  d->int_stats = {3, 115, 17, 3, 9};
  d->real_stats[1].maximum = 2.5;
  // The client reads real_stats and row as one run of 14 statistics: real_stats[1] is its index 1
  // and row[11] its last, index 13, as two real_stats come first.
  d->row[11] = {4, 1.0, 2.0, -3.0, 11.5};
  *count = 1;
  *array = d;
  return 1033;  // the callback's status travels with its array
}

void hook(struct svc_req *, SVCXPRT *) { ++g_hook_calls; }

// The database callback is left null. Cases that need it, or another version, change a copy, so
// this table stays the same for the others.
const svrstats_ops_t kOps = {SVRSTATS_OPS_VERSION, three_counters, nullptr, nullptr, hook,
                             nullptr, nullptr};

CLIENT *stats_client(uint16_t port) {
  sockaddr_in a = kssvc::loopback(port);
  // RPC_ANYSOCK lets the library open the socket itself, and the zero buffer sizes choose its
  // defaults. A null result means that no client could be made.
  int sock = RPC_ANYSOCK;
  return clnttcp_create(&a, SVRSTATS_PROGRAM, SVRSTATS_VERSION, &sock, 0, 0);
}

// The client's own reading of the records, written from their layouts.
struct Contact {
  int status;
  u_int version;
};
bool_t xdr_contact(XDR *x, Contact *c) { return xdr_int(x, &c->status) && xdr_u_int(x, &c->version); }

struct Counters {
  int status;
  u_int count;
  u_int *values;
};
// Decoding into a null values pointer makes xdr_array allocate the array, which the caller must
// then release with the same routine.
bool_t xdr_counters(XDR *x, Counters *c) {
  return xdr_int(x, &c->status) &&
         xdr_array(x, reinterpret_cast<char **>(&c->values), &c->count, UINT_MAX,
                   sizeof(u_int), xp(xdr_u_int));
}

bool_t xdr_d(XDR *x, num_stats_d_t *s) {
  return xdr_u_int(x, &s->count) && xdr_double(x, &s->sum_squares) &&
         xdr_double(x, &s->total) && xdr_double(x, &s->minimum) && xdr_double(x, &s->maximum);
}
struct Db {
  int status;
  u_int count;
  char *name, *second;
  int number;
  u_int words[5];
  num_stats_d_t stats[14];
};
// The record follows only when the count is 1. A count of 0 ends the reply as a success, and a
// larger one fails the decoding. In a freeing pass the count is still 1, so the same walk reaches
// the two strings and frees them.
bool_t xdr_db(XDR *x, Db *d) {
  if (!xdr_int(x, &d->status) || !xdr_u_int(x, &d->count)) return FALSE;
  if (d->count != 1) return d->count == 0;
  if (!xdr_string(x, &d->name, 64) || !xdr_string(x, &d->second, 64) || !xdr_int(x, &d->number))
    return FALSE;
  for (u_int &w : d->words)
    if (!xdr_u_int(x, &w)) return FALSE;
  for (num_stats_d_t &s : d->stats)
    if (!xdr_d(x, &s)) return FALSE;
  return TRUE;
}

class SvrstatsTest : public qltest::HostTest {};

TEST_F(SvrstatsTest, ProceduresAnswerOverTcp) {
  in_child([] {
    SVCXPRT *x = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
    CHILD_CHECK_NE(x, nullptr);
    CHILD_CHECK_EQ(svrstats_init_transp(x, &kOps), 0);
    const uint16_t port = x->xp_port;
    return with_client([port] {
      CLIENT *cl = stats_client(port);
      // Each step that fails returns a number of its own, 10 to 19, so the status tells which one
      // it was; 0 is success.
      if (cl == nullptr) return 10;
      struct Case {
        u_int version;
        int status;
      } contacts[] = {{1, 0}, {2, TBS_ST_VERSION_MISMATCH}};
      for (const Case &c : contacts) {
        u_int v = c.version;
        Contact r{};
        if (clnt_call(cl, SVRSTATS_CONTACT_CALL, xp(xdr_u_int), reinterpret_cast<caddr_t>(&v),
                      xp(xdr_contact), reinterpret_cast<caddr_t>(&r), kWait) != RPC_SUCCESS)
          return 11;
        // A version mismatch is reported inside the reply: the call itself succeeds, and the
        // service answers with its own version 1 for both requests.
        if (r.status != c.status || r.version != 1) return 12;
      }
      if (clnt_call(cl, SVRSTATS_NULL, xp(xdr_void), nullptr, xp(xdr_void), nullptr, kWait) !=
          RPC_SUCCESS)
        return 13;
      Counters counters{};
      if (clnt_call(cl, SVRSTATS_GET_STATS, xp(xdr_void), nullptr, xp(xdr_counters),
                    reinterpret_cast<caddr_t>(&counters), kWait) != RPC_SUCCESS)
        return 14;
      if (counters.status != 0 || counters.count != 3 || counters.values[0] != 7 ||
          counters.values[2] != 9)
        return 15;
      clnt_freeres(cl, xp(xdr_counters), reinterpret_cast<caddr_t>(&counters));
      // No database callback: 1002 and an empty array.
      Db db{};
      if (clnt_call(cl, SVRSTATS_GET_DB_STATS, xp(xdr_void), nullptr, xp(xdr_db),
                    reinterpret_cast<caddr_t>(&db), kWait) != RPC_SUCCESS)
        return 16;
      if (db.status != TBS_ST_NOT_FOUND || db.count != 0) return 17;
      // An unknown procedure of a registered program gives RPC_PROCUNAVAIL, unlike the
      // RPC_PROGUNAVAIL of a program that was never registered.
      if (clnt_call(cl, 7, xp(xdr_void), nullptr, xp(xdr_void), nullptr, kWait) !=
          RPC_PROCUNAVAIL)
        return 18;
      clnt_destroy(cl);
      // The null procedure, two contacts, the counters, the databases and procedure 7.
      return g_hook_calls == 6 ? 0 : 19;
    });
  });
}

TEST_F(SvrstatsTest, DatabaseRecordsKeepTheirLayout) {
  in_child([] {
    SVCXPRT *x = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
    svrstats_ops_t ops = kOps;
    ops.get_db_stats = one_database;
    CHILD_CHECK_NE(x, nullptr);
    CHILD_CHECK_EQ(svrstats_init_transp(x, &ops), 0);
    const uint16_t port = x->xp_port;
    return with_client([port] {
      CLIENT *cl = stats_client(port);
      if (cl == nullptr) return 10;
      Db db{};
      if (clnt_call(cl, SVRSTATS_GET_DB_STATS, xp(xdr_void), nullptr, xp(xdr_db),
                    reinterpret_cast<caddr_t>(&db), kWait) != RPC_SUCCESS)
        return 11;
      // db owns its decoded strings, so they outlive the client and are released with xdr_free,
      // which needs no handle.
      clnt_destroy(cl);
      // Wrapping the checks lets each early return pass through the xdr_free below.
      const int rc = [&db] {
        if (db.status != 1033 || db.count != 1) return 12;
        if (std::strcmp(db.name, "a") != 0 || std::strcmp(db.second, "bc") != 0 ||
            db.number != -2)
          return 13;
        const u_int words[5] = {3, 115, 17, 3, 9};
        if (std::memcmp(words, db.words, sizeof words) != 0) return 14;
        if (db.stats[1].maximum != 2.5) return 15;
        const num_stats_d_t &last = db.stats[13];
        if (last.count != 4 || last.total != 2.0 || last.minimum != -3.0 || last.maximum != 11.5)
          return 16;
        return 0;
      }();
      xdr_free(xp(xdr_db), reinterpret_cast<char *>(&db));
      return rc;
    });
  });
}

TEST_F(SvrstatsTest, AnotherTableVersionRegistersNothing) {
  in_child([] {
    SVCXPRT *x = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
    svrstats_ops_t ops = kOps;
    ops.version = 2;
    CHILD_CHECK_NE(x, nullptr);
    CHILD_CHECK_EQ(svrstats_init_transp(x, &ops), TBS_ST_VERSION_MISMATCH);
    // The transport exists though registration was refused, so the client still connects and it is
    // the call that fails.
    const uint16_t port = x->xp_port;
    return with_client([port] {
      CLIENT *cl = stats_client(port);
      if (cl == nullptr) return 10;
      const enum clnt_stat st =
          clnt_call(cl, SVRSTATS_NULL, xp(xdr_void), nullptr, xp(xdr_void), nullptr, kWait);
      clnt_destroy(cl);
      return st == RPC_PROGUNAVAIL ? 0 : 11;
    });
  });
}

TEST(NumStats, SamplesAccumulateAndCombine) {
  num_stats_i_t i{};
  num_stats_d_t d{};
  // The first sample has to set both extremes: compared with the zeroed start, the minimum would
  // stay 0 instead of 3.
  for (int v : {5, 3, 9}) {
    num_stats_accumulate_i(v, &i);
    num_stats_accumulate_d(v, &d);
  }
  EXPECT_EQ(3u, i.count);
  EXPECT_EQ(17, i.total);
  EXPECT_EQ(115u, i.sum_squares);
  EXPECT_EQ(3, i.minimum);
  EXPECT_EQ(9, i.maximum);
  EXPECT_EQ(3u, d.count);
  EXPECT_EQ(17.0, d.total);
  EXPECT_EQ(115.0, d.sum_squares);
  EXPECT_EQ(3.0, d.minimum);
  EXPECT_EQ(9.0, d.maximum);
  // An empty statistic still takes part in the extremes.
  const num_stats_i_t zero_i{};
  const num_stats_d_t zero_d{};
  num_stats_combine_i(&i, &zero_i);
  num_stats_combine_d(&d, &zero_d);
  EXPECT_EQ(0, i.minimum);
  EXPECT_EQ(0.0, d.minimum);
  EXPECT_EQ(3u, i.count);
  EXPECT_EQ(9, i.maximum);
}

// The total wraps from INT32_MAX to INT32_MIN, while the extremes compare the samples themselves.
// The squares give 1 + 1 * 1 = 2.
TEST(NumStats, IntegerSumsWrapAround) {
  num_stats_i_t i{};
  num_stats_accumulate_i(INT32_MAX, &i);
  num_stats_accumulate_i(1, &i);
  EXPECT_EQ(INT32_MIN, i.total);
  EXPECT_EQ(1, i.minimum);
  EXPECT_EQ(INT32_MAX, i.maximum);
  // 0x7FFFFFFF squared is 1 modulo 2^32.
  EXPECT_EQ(2u, i.sum_squares);
}

}  // namespace
