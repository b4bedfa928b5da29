// Build-audit control, invalidation and tuning through the stand-in driver's view model.
#include "view/clnt/view_mfs_ctl.h"

#include "nt/nterrors.h"
#include "view/clnt/view_clnt_cache.h"
#include "view_mfs_fixture.h"

namespace {

using mfstest::kObject;
using mfstest::MfsTest;

// The first word of a recorded block is its control code. The driver keeps the calls of the whole
// child run, so the lists and sizes compared in the tests are cumulative.
std::vector<uint32_t> codes(const testbed::DezoDriver &d) {
  std::vector<uint32_t> out;
  for (const auto &c : d.calls()) out.push_back(c.block[0]);
  return out;
}

TEST_F(MfsTest, AuditStartRestartsFromTheAuditFile) {
  in_child(true, [](mfstest::Driver *d) {
    // A null file name is refused before the driver is opened, which the count of 0 proves.
    CHILD_CHECK_EQ(view_audit_start(nullptr, 1), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(d->driver.opened(), 0);
    // Only the first start is aborted. The client has to answer by setting the audit file again
    // and repeating the start, and the caller sees nothing but success.
    d->views.script(VIEW_MFS_START_AUDIT, 1, NT_ERROR_OPERATION_ABORTED);
    CHILD_CHECK_EQ(view_audit_start("M:\\t\\audit.log", 5), 0);
    // The file is set before each start, the repeated one included; sending the start alone again
    // would not match.
    const std::vector<uint32_t> want = {VIEW_MFS_SET_AFILE, VIEW_MFS_START_AUDIT,
                                        VIEW_MFS_SET_AFILE, VIEW_MFS_START_AUDIT};
    CHILD_CHECK(codes(d->driver) == want);
    d->views.with([](testbed::DezoModel &m) {
      CHILD_CHECK(m.audit.running);
      CHILD_CHECK_EQ(m.audit.flags, 5u);
      CHILD_CHECK_EQ(m.audit.afile, "M:\\t\\audit.log");
      // rfind with position 0 is a test for a prefix: the object name must be a device path,
      // unlike the drive path kept in afile.
      CHILD_CHECK(m.audit.afile_obj.rfind("\\Device\\", 0) == 0);
      return 0;
    });
    CHILD_CHECK_EQ(view_audit_sync(), 0);
    CHILD_CHECK_EQ(view_audit_marker(17), 0);
    CHILD_CHECK_EQ(view_audit_set_flags(3), 0);
    CHILD_CHECK_EQ(view_audit_stop(), 0);
    d->views.with([](testbed::DezoModel &m) {
      CHILD_CHECK(!m.audit.running);
      CHILD_CHECK_EQ(m.audit.syncs, 1);
      CHILD_CHECK(m.audit.markers == std::vector<uint32_t>{17});
      return 0;
    });
  });
}

// Each output of the state call is optional, and a null one costs no driver call. The steps run in
// order and stop at the first failure, leaving later outputs untouched.
TEST_F(MfsTest, AuditStateReadsOnlyWhatIsAsked) {
  in_child(true, [](mfstest::Driver *d) {
    const view_bhandle_t bh{4, 5}, second{6, 7};
    // A null second handle clears the flag word; giving one sets VIEW_MFS_BH_SECOND, which tells
    // the driver that the second field counts.
    CHILD_CHECK_EQ(view_audit_set_bhandle(bh, nullptr), 0);
    CHILD_CHECK_EQ(d->views.with([](testbed::DezoModel &m) { return m.audit.bh.flags; }), 0u);
    CHILD_CHECK_EQ(view_audit_set_bhandle(bh, &second), 0);
    d->views.with([](testbed::DezoModel &m) {
      CHILD_CHECK_EQ(m.audit.bh.flags, VIEW_MFS_BH_SECOND);
      CHILD_CHECK_EQ(m.audit.bh.second.word1, 6u);
      m.audit.afile = "M:\\t\\a-long-audit-name";
      m.audit.procf = 9;
      return 0;
    });
    CHILD_CHECK_EQ(view_audit_get_state(nullptr, nullptr, 0, nullptr), 0);
    CHILD_CHECK(codes(d->driver).size() == 2);  // the two SET_BH only
    view_bhandle_t got{};
    // Deliberately shorter than the name. Seven characters and the terminating null fit, so the
    // result is "M:\\t\\a-", and the call still returns 0.
    char afile[8];
    uint32_t procf = 0;
    CHILD_CHECK_EQ(view_audit_get_state(&got, afile, sizeof afile, &procf), 0);
    CHILD_CHECK_EQ(got.word1, 4u);
    CHILD_CHECK_EQ(got.word2, 5u);
    CHILD_CHECK_EQ(std::string(afile), "M:\\t\\a-");
    CHILD_CHECK_EQ(procf, 9u);
    // The first failing step ends the call.
    d->views.script(VIEW_MFS_GET_BH, 1, 0, TBS_ST_EACCES);
    // Reset from the 9 read before, so that a 0 afterwards shows the last step was not reached.
    procf = 0;
    CHILD_CHECK_EQ(view_audit_get_state(&got, nullptr, 0, &procf), TBS_ST_EACCES);
    CHILD_CHECK_EQ(procf, 0u);
  });
}

// The operation kind selects the target code sent to the driver, while mode 2 and the identifiers
// stay the same. The later calls go by name, view or object without a kind and have fixed targets.
TEST_F(MfsTest, ObjectInvalidationTargetsByOperationKind) {
  in_child(true, [](mfstest::Driver *d) {
    const struct {
      int kind;
      uint32_t target;
    } cases[] = {{14, 5}, {27, 5}, {124, 7}, {130, 7}, {126, 6}, {131, 6}, {50, 2}};
    // Pairs of kinds share the targets 5, 7 and 6. Kind 50 gives target 2, the same target that
    // view_mfs_inval_obj_oid sends at the end of this test.
    const tbs_uuid_t replica = mfstest::uuid(3);
    const tbs_oid_t obj = mfstest::oid(4);
    for (const auto &c : cases) {
      // Starts at a value the call must overwrite: the output is set to 0 even when the driver
      // does all the work.
      int snap = 7;
      CHILD_CHECK_EQ(view_inval_obj("t", &replica, &obj, c.kind, 1, &snap), 0);
      CHILD_CHECK_EQ(snap, 0);
      d->views.with([&](testbed::DezoModel &m) {
        const testbed::DezoInval &iv = m.invals.back();
        CHILD_CHECK_EQ(iv.rec.mode, 2u);
        CHILD_CHECK_EQ(iv.rec.target, c.target);
        CHILD_CHECK(mfstest::same(iv.rec.uuid1, replica));
        CHILD_CHECK_EQ(iv.rec.uuid2.time_low, obj.time_low);
        // The driver is addressed by path, so the tag "t" arrives joined to the view drive.
        CHILD_CHECK_EQ(iv.pname1, "M:\\t");
        // An argument of 1 before the output pointer becomes flag value 2 in the driver's record;
        // the name call below passes 0 and gets 0.
        CHILD_CHECK_EQ(iv.flags, 2u);
        return 0;
      });
    }
    const tbs_oid_t dir = mfstest::oid(5);
    // The output pointer may be null in these calls.
    CHILD_CHECK_EQ(view_inval_name_oid("t", &replica, &dir, "leaf", 0, nullptr), 0);
    d->views.with([&](testbed::DezoModel &m) {
      const testbed::DezoInval &iv = m.invals.back();
      CHILD_CHECK_EQ(iv.rec.mode, 1u);
      CHILD_CHECK_EQ(iv.rec.target, 1u);
      CHILD_CHECK_EQ(iv.name, "leaf");
      CHILD_CHECK_EQ(iv.flags, 0u);
      return 0;
    });
    CHILD_CHECK_EQ(view_inval_view("t", 1, nullptr), 0);
    CHILD_CHECK_EQ(view_mfs_inval_vob("t", &replica, 1), 0);
    CHILD_CHECK_EQ(view_mfs_inval_obj_oid("t", &replica, &obj, 1), 0);
    d->views.with([&](testbed::DezoModel &m) {
      // The three calls above each added one record, so they are found by counting back from the
      // end: view, vob, object.
      const size_t n = m.invals.size();
      CHILD_CHECK_EQ(m.invals[n - 3].rec.target, 3u);
      CHILD_CHECK_EQ(m.invals[n - 2].rec.target, 4u);
      CHILD_CHECK_EQ(m.invals[n - 1].rec.mode, 1u);
      CHILD_CHECK_EQ(m.invals[n - 1].rec.target, 2u);
      return 0;
    });
  });
}

TEST_F(MfsTest, FailedDriverInvalidationAsksTheServerByTag) {
  // The server step opens the view by tag, which fails (the registry's lookup is still a least
  // form): the driver's status is returned.
  qltest::ChildResult r = in_child(true, [](mfstest::Driver *d) {
    CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_REGION, "site", nullptr), 0);
    int snap = 7;
    // The driver model knows no view of this tag. The ENOENT it gives must survive the failed
    // server step, and the output is cleared although the whole call fails.
    CHILD_CHECK_EQ(view_inval_view("nope", 1, &snap), TBS_ST_ENOENT);
    CHILD_CHECK_EQ(snap, 0);
    // Here the view is known and the driver refuses. The different status shows that the result
    // follows the driver's own error and is not a fixed value.
    d->views.script(VIEW_MFS_IOINVAL, 1, NT_ERROR_ACCESS_DENIED);
    CHILD_CHECK_EQ(view_inval_name("t", nullptr, nullptr, "x", 1, &snap), TBS_ST_EACCES);
  });
  EXPECT_NE(r.err.find("View tag \"nope\""), std::string::npos) << r.err;
  // Set before the child starts so that it is inherited. The status stays the same, but the
  // message about the tag must no longer appear.
  set_env("ORVEX_NO_WS", "TRUE");
  r = in_child(true, [](mfstest::Driver *) {
    CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_REGION, "site", nullptr), 0);
    CHILD_CHECK_EQ(view_inval_view("nope", 1, nullptr), TBS_ST_ENOENT);
  });
  EXPECT_EQ(r.err.find("View tag"), std::string::npos) << r.err;
}

// Three kinds of invalidation side by side: attributes of one path through the driver, the name
// cache inside this client, and the driver's own caches.
TEST_F(MfsTest, CachedAttributesAndNameCacheInvalidation) {
  in_child(true, [](mfstest::Driver *d) {
    CHILD_CHECK_EQ(view_invalidate_dezo_cached_attributes(kObject), 0);
    d->views.with([](testbed::DezoModel &m) {
      const testbed::DezoInval &iv = m.invals.back();
      // The path alone names the object here, so the uuid is zero and the name has no address.
      CHILD_CHECK_EQ(iv.rec.mode, 3u);
      CHILD_CHECK_EQ(iv.rec.target, 0u);
      CHILD_CHECK(mfstest::same(iv.rec.uuid1, tbs_uuid_t{}));
      CHILD_CHECK_EQ(iv.rec.name.addr, 0u);
      CHILD_CHECK_EQ(iv.flags, 0u);
      CHILD_CHECK_EQ(iv.pname1, kObject);
      return 0;
    });
    CHILD_CHECK_EQ(view_invalidate_dezo_cached_attributes("M:\\t\\gone"), TBS_ST_ENOENT);
    // The client name cache alone: no driver call.
    const size_t before = d->driver.calls().size();
    // With a null tag there is no view path to send, and the unchanged call count shows that the
    // driver was not asked.
    CHILD_CHECK_EQ(view_inval_set_ws_version(nullptr, mfstest::uuid(3), mfstest::oid(4)), 0);
    CHILD_CHECK_EQ(d->driver.calls().size(), before);
    CHILD_CHECK_EQ(view_mfs_flush_mnode(), 0);
    CHILD_CHECK_EQ(view_invalidate_cache_bhandle(), 0);
    d->views.with([](testbed::DezoModel &m) {
      // The flush carries the code 1; the change of cache sizes tested further on uses 2.
      CHILD_CHECK(m.flushes == std::vector<uint32_t>{1});
      CHILD_CHECK_EQ(m.revalidates, 1);
      return 0;
    });
  });
}

// In the six states, 0 leaves a cache alone, 1 sets its bit and 2 clears it. Each cache is tried
// from an all-clear and from an all-set word, so a change to a neighbouring bit shows up.
TEST_F(MfsTest, CacheStatesSetAndClearTheirOwnBits) {
  in_child(true, [](mfstest::Driver *d) {
    d->views.with([](testbed::DezoModel &m) {
      // The pattern has bits both inside and outside the six, and must come back unchanged when
      // every state is 0.
      m.enable = 0x5a5a0141;
      return 0;
    });
    const int zero[6] = {0, 0, 0, 0, 0, 0};
    CHILD_CHECK_EQ(view_mfs_set_cache_states(zero), 0);
    CHILD_CHECK_EQ(d->views.with([](testbed::DezoModel &m) { return m.enable; }), 0x5a5a0141u);
    // The bits do not follow the order of the array: index 1 is 0x80 and index 5 is 0x08.
    // Reordering either side alone would switch the wrong cache.
    const uint32_t bits[6] = {0x01, 0x80, 0x20, 0x02, 0x10, 0x08};
    for (int i = 0; i < 6; ++i) {
      int states[6] = {0, 0, 0, 0, 0, 0};
      d->views.with([](testbed::DezoModel &m) {
        m.enable = 0;
        return 0;
      });
      states[i] = 1;
      CHILD_CHECK_EQ(view_mfs_set_cache_states(states), 0);
      CHILD_CHECK_EQ(d->views.with([](testbed::DezoModel &m) { return m.enable; }), bits[i]);
      d->views.with([](testbed::DezoModel &m) {
        m.enable = 0xffffffffu;
        return 0;
      });
      // Starting from all ones, index 1 must leave 0xffffff7f.
      states[i] = 2;
      CHILD_CHECK_EQ(view_mfs_set_cache_states(states), 0);
      CHILD_CHECK_EQ(d->views.with([](testbed::DezoModel &m) { return m.enable; }),
                     0xffffffffu & ~bits[i]);
      int got[6];
      CHILD_CHECK_EQ(view_mfs_get_cache_states(got), 0);
      // Reading translates back to the same codes, 2 for the cleared cache and 1 for the others,
      // so the answer is not a plain boolean.
      for (int k = 0; k < 6; ++k) CHILD_CHECK_EQ(got[k], k == i ? 2 : 1);
    }
  });
}

TEST_F(MfsTest, CacheSizesFlushTheNameCacheFirst) {
  in_child(true, [](mfstest::Driver *d) {
    view_mfs_cache_sizes_t s{};
    // This mask bit does not concern the name cache, so the size goes to the driver without a
    // flush.
    s.mask = 0x1;
    s.values[0] = 100;
    CHILD_CHECK_EQ(view_mfs_set_cache_sizes(&s), 0);
    CHILD_CHECK(d->views.with([](testbed::DezoModel &m) { return m.flushes.empty(); }));
    // This bit needs the flush, which must come before the new size.
    s.mask = 0x4;
    CHILD_CHECK_EQ(view_mfs_set_cache_sizes(&s), 0);
    // The list covers both calls so far: one request for the first mask, two for the second.
    const std::vector<uint32_t> want = {VIEW_MFS_SET_CACHE_SIZES, VIEW_MFS_FLUSH_CACHE,
                                        VIEW_MFS_SET_CACHE_SIZES};
    CHILD_CHECK(codes(d->driver) == want);
    CHILD_CHECK(d->views.with([](testbed::DezoModel &m) {
      return m.flushes == std::vector<uint32_t>{2};
    }));
    // The NT error is 0 here and the failure is given as a TBS status instead, which must reach
    // the caller unchanged.
    d->views.script(VIEW_MFS_FLUSH_CACHE, 1, 0, TBS_ST_EBUSY);
    CHILD_CHECK_EQ(view_mfs_set_cache_sizes(&s), TBS_ST_EBUSY);
    // Three earlier calls and the failed flush make 4.
    CHILD_CHECK_EQ(codes(d->driver).size(), 4u);  // no SET_CACHE_SIZES after it
    // Defaults: version 7, no mask, -1 at offset 72.
    view_mfs_cache_sizes_t def;
    // Filled with a non-zero pattern, so that the zero mask found in the request must have been
    // written by the call and cannot be left over.
    memset(&def, 0x33, sizeof def);
    CHILD_CHECK_EQ(view_mfs_get_cache_defaults(&def), 0);
    d->views.with([](testbed::DezoModel &m) {
      uint8_t raw[96];
      memcpy(raw, &m.compute_in, sizeof raw);
      uint32_t w0, w1;
      int32_t w72;
      memcpy(&w0, raw, 4);
      memcpy(&w1, raw + 4, 4);
      memcpy(&w72, raw + 72, 4);
      CHILD_CHECK_EQ(w0, 7u);
      CHILD_CHECK_EQ(w1, 0u);
      CHILD_CHECK_EQ(w72, -1);
      return 0;
    });
    view_mfs_cache_sizes_t got{};
    CHILD_CHECK_EQ(view_mfs_get_cache_sizes(&got), 0);
    // Still the value of the first call: the second passed the same 100, and the third never
    // reached the driver.
    CHILD_CHECK_EQ(got.values[0], 100);
  });
}

// The statistics call makes up to three requests in a fixed order, and a failure ends it there.
// Reading must precede zeroing, or the counters returned would already be cleared.
TEST_F(MfsTest, StatisticsStopAtTheFirstFailure) {
  in_child(true, [](mfstest::Driver *d) {
    d->views.with([](testbed::DezoModel &m) {
      m.stats[0] = 9;
      m.usage[0] = 8;
      m.view_stats["t"] = std::vector<uint8_t>(216, 4);
      return 0;
    });
    view_mfs_stats_t stats{};
    view_mfs_cache_usage_t usage{};
    CHILD_CHECK_EQ(view_mfs_get_statistics(1, &stats, &usage), 0);
    CHILD_CHECK_EQ(stats.bytes[0], 9);
    CHILD_CHECK_EQ(usage.bytes[0], 8);
    const std::vector<uint32_t> want = {VIEW_MFS_GET_STATS, VIEW_MFS_ZERO_STATS,
                                        VIEW_MFS_GET_CACHE_USAGE};
    CHILD_CHECK(codes(d->driver) == want);
    d->views.script(VIEW_MFS_ZERO_STATS, 1, NT_ERROR_ACCESS_DENIED);
    CHILD_CHECK_EQ(view_mfs_get_statistics(1, &stats, &usage), TBS_ST_EACCES);
    // Three calls from the first round plus the read and the refused zeroing make 5; the cache
    // usage was not asked for.
    CHILD_CHECK_EQ(codes(d->driver).size(), 5u);
    view_mfs_view_stats_t vs{};
    CHILD_CHECK_EQ(view_dezo_get_view_statistics("t", &vs), 0);
    CHILD_CHECK_EQ(vs.bytes[0], 4);
    CHILD_CHECK_EQ(view_dezo_get_view_statistics("nope", &vs), TBS_ST_ENOENT);
  });
}

}  // namespace
