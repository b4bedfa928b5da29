// View tags: their registry entries and export ids, their removal, their registration with the
// file-system driver, the start of the view tool, and the names of non-shareable derived
// objects.
#include "view/clnt/view_tag.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "brokd/rgy_xdr.h"
#include "nt/ntregy.h"
#include "nt/unixemu.h"
#include "testbed/dezo_driver.h"
#include "view/clnt/view_def.h"
#include "view_fixture.h"

namespace {

using ::testing::HasSubstr;
using viewtest::Servers;
using viewtest::view_uuid;

// The uuid behind each entry that tag_entry seeds. Tests that create tags pass view_uuid(2)
// instead, so a search for that uuid's text finds only what the calls under test wrote.
const std::string kU1 = viewtest::uuid_text(view_uuid(1));

// Builds an entry as a run of "-key=value;" fields. `more` goes in behind the last semicolon, so
// it must be empty or consist of complete fields itself: "-view_exid=2;" works, "view_exid=2"
// would not be a field of its own.
std::string tag_entry(const std::string &tag, const std::string &host, const std::string &more) {
  return "-tag=" + tag + ";-hostname=" + host + ";-global_path=\\\\" + host + "\\" + tag +
         ";-view_uuid=" + kU1 + ";" + more;
}

// The entries of the view_tag database whose text holds `part`.
int count_entries(Servers &s, const std::string &part) {
  int n = 0;
  // This is a plain substring match, so callers close a value with its semicolon: "-tag=t;" does
  // not match "-tag=t1;". Fields can be checked together only if they are given in the order in
  // which the entry stores them.
  for (const auto &e : s.registry->entries(RGY_DB_VIEW_TAG))
    if (e.text.find(part) != std::string::npos) ++n;
  return n;
}

// Reads four bytes at a byte offset in this machine's byte order, copying them so that alignment
// does not matter. A short buffer gives 0, which looks like a stored 0; the fields checked through
// this are therefore expected to hold nonzero values.
uint32_t word(const std::vector<uint8_t> &data, size_t at) {
  uint32_t w = 0;
  if (at + 4 <= data.size()) std::memcpy(&w, data.data() + at, 4);
  return w;
}

class ViewTag : public viewtest::ViewTest {
 protected:
  // The tags' entries live in region "site"; hostA runs the same system as this host.
  qltest::ChildResult with_tags(const std::function<void(Servers &)> &script,
                                const std::function<int(Servers &)> &body) {
    // The host texts are in place before `script` runs, so a script can rely on them or replace
    // them. A test with nothing to seed passes nullptr, which arrives as an empty function and is
    // skipped.
    return with_views(
        [&](Servers &s) {
          // Slot 0 is the host name and slot 3 its system; the other eight stay empty. The same
          // vector serves both hosts, so they differ in just these two slots.
          testbed::Brokd::Texts texts(10);
          texts[0] = "hostA";
          texts[3] = "Windows NT";
          s.brokd_a->set_hostinfo(texts);
          texts[0] = "hostB";
          texts[3] = "Linux";
          broker(1).set_hostinfo(texts);
          if (script) script(s);
        },
        body);
  }
};

TEST_F(ViewTag, EntriesTakeTheSmallestFreeExportIdOfTheirHost) {
  const auto r = with_tags(
      [](Servers &s) {
        // The ids in use on hostA are spread over the regions "site" and "other". A search kept to
        // "site" would see only 1 and hand out 2, so the expected 3 also proves that the scan
        // crosses regions.
        s.registry->put(RGY_DB_VIEW_TAG, tag_entry("t1", "hostA", "-region=site;-view_exid=1;"),
                        "site");
        s.registry->put(RGY_DB_VIEW_TAG, tag_entry("x2", "hostA", "-view_exid=2;"), "other");
        s.registry->put(RGY_DB_VIEW_TAG, tag_entry("x4", "hostA", "-view_exid=4;"), "other");
        s.registry->put(RGY_DB_VIEW_TAG, tag_entry("b3", "hostB", "-view_exid=3;"), "other");
        // "0x3" must not be read as 3. If it were, 1 to 4 would all be taken on hostA and the new
        // tag would get 5.
        s.registry->put(RGY_DB_VIEW_TAG, tag_entry("bad", "hostA", "-view_exid=0x3;"), "other");
        // An id far above the others must leave the result alone, since the smallest gap is wanted
        // and not the highest id plus one.
        s.registry->put(RGY_DB_VIEW_TAG, tag_entry("big", "hostA", "-view_exid=5000;"), "other");
      },
      [](Servers &s) {
        testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
        // The driver starts before the first create call, so that its call log can show which of
        // the calls below reach it.
        CHILD_CHECK(driver.start(0));
        const tbs_uuid_t u2 = view_uuid(2);
        // An existing tag without replace.
        CHILD_CHECK_EQ(view_create_view_tag_uuid("t1", "", nullptr, "hostA", "\\\\hostA\\t1",
                                                 nullptr, nullptr, 0, 1, 1, &u2),
                       TBS_ST_EEXIST);
        // The refusal of an existing tag comes before the driver is touched, so the old tag stays
        // registered there.
        CHILD_CHECK(driver.calls().empty());
        // A new tag of hostA: 1, 2 and 4 are used there (3 on hostB does not count).
        CHILD_CHECK_EQ(view_create_view_tag_uuid("new", "", "a title", "hostA", "\\\\hostA\\n",
                                                 nullptr, nullptr, 0, 1, 1, &u2),
                       0);
        // One search string checks the whole entry, including the order of its fields. The region
        // was passed as null, yet the entry names "site", the region the tags live in.
        CHILD_CHECK_EQ(count_entries(s, "-tag=new;-title=a title;-hostname=hostA;"
                                        "-global_path=\\\\hostA\\n;-region=site;-view_uuid=" +
                                            viewtest::uuid_text(u2) + ";-view_exid=3;"),
                       1);
        // Replacing keeps the tag's own id and unregisters the old tag first.
        CHILD_CHECK_EQ(view_create_view_tag_uuid("t1", "", nullptr, "hostA", "\\\\hostA\\r",
                                                 nullptr, nullptr, 1, 1, 1, &u2),
                       0);
        // The old entry is gone and not merely joined by a second one. With "new" now on 3, hostA
        // uses 1 to 4, so a fresh scan that still counted the old t1 would give 5; the id 1 below
        // shows that it was carried over.
        CHILD_CHECK_EQ(count_entries(s, "-tag=t1;"), 1);
        CHILD_CHECK_EQ(count_entries(s, "-global_path=\\\\hostA\\r;-region=site;-view_uuid=" +
                                            viewtest::uuid_text(u2) + ";-view_exid=1;"),
                       1);
        const auto calls = driver.calls();
        // The log covers the whole body so far. One call means that creating "new" did not involve
        // the driver and only the replacement did.
        CHILD_CHECK_EQ(calls.size(), 1u);
        CHILD_CHECK_EQ(calls[0].block[0], 8u);  // RMVIEWTAG
        CHILD_CHECK_EQ(calls[0].block[1], 2u);  // the lookup flag
        // block[9] is the key of the call's record among its buffers. Offset 4 of that record
        // holds the length of the tag's name, without a terminator.
        CHILD_CHECK_EQ(word(calls[0].buffers.at(calls[0].block[9]), 4), 2u);  // "t1"
        // Without an export id nothing is scanned.
        const size_t searches = s.registry->calls(BROKD_PROC_RGY_FINDBYSTRING);
        CHILD_CHECK_EQ(view_create_view_tag_uuid("plain", "", nullptr, "hostA", "\\\\hostA\\p",
                                                 "site", nullptr, 0, 1, 0, &u2),
                       0);
        // The one search that remains is the lookup of the tag itself. A scan for export ids would
        // add at least one more.
        CHILD_CHECK_EQ(s.registry->calls(BROKD_PROC_RGY_FINDBYSTRING) - searches, 1u);
        CHILD_CHECK_EQ(count_entries(s, "-tag=plain;-hostname=hostA;-global_path=\\\\hostA\\p;"
                                        "-region=site;-view_uuid=" +
                                            viewtest::uuid_text(u2) + ";"),
                       1);
        CHILD_CHECK_EQ(count_entries(s, "-view_uuid=" + viewtest::uuid_text(u2) + ";-view_exid"),
                       2);  // "new" and "t1", not "plain"
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("View tag registry entry for tag 't1' already exists.\n"));
}

TEST_F(ViewTag, TheScanGoesInBatchesAndCanRunOut) {
  const auto r = with_tags(
      [](Servers &s) {
        // hostB gets 120 ids without a gap, enough for more than two batches of 50, and the next
        // free one is 121.
        for (int i = 1; i <= 120; ++i)
          s.registry->put(RGY_DB_VIEW_TAG,
                          tag_entry("b" + std::to_string(i), "hostB",
                                    "-view_exid=" + std::to_string(i) + ";"));
        // hostA has every id up to the maximum taken, so no gap is left to hand out.
        for (int i = 1; i <= VIEW_EXPORT_ID_MAX; ++i)
          s.registry->put(RGY_DB_VIEW_TAG,
                          tag_entry("a" + std::to_string(i), "hostA",
                                    "-view_exid=" + std::to_string(i) + ";"));
      },
      [](Servers &s) {
        const tbs_uuid_t u2 = view_uuid(2);
        size_t before = s.registry->calls(BROKD_PROC_RGY_FINDBYSTRING);
        CHILD_CHECK_EQ(view_create_view_tag_uuid("nb", "", nullptr, "hostB", "\\\\hostB\\nb",
                                                 nullptr, nullptr, 0, 1, 1, &u2),
                       0);
        // 50, 50 and 20 entries, then the search for the tag itself.
        CHILD_CHECK_EQ(s.registry->calls(BROKD_PROC_RGY_FINDBYSTRING) - before, 4u);
        CHILD_CHECK_EQ(count_entries(s, "-tag=nb;"), 1);
        // Finding 121 requires the third batch: after the first two alone, 101 would look free.
        CHILD_CHECK_EQ(count_entries(s, viewtest::uuid_text(u2) + ";-view_exid=121;"), 1);
        // `before` now counts adds instead of searches. The failure to find an id has to come
        // before anything is written, so this count must not move.
        before = s.registry->calls(BROKD_PROC_RGY_ADD);
        CHILD_CHECK_EQ(view_create_view_tag_uuid("na", "", nullptr, "hostA", "\\\\hostA\\na",
                                                 nullptr, nullptr, 0, 1, 1, &u2),
                       TBS_ST_ERROR);
        CHILD_CHECK_EQ(s.registry->calls(BROKD_PROC_RGY_ADD), before);
        CHILD_CHECK_EQ(count_entries(s, "-tag=na;"), 0);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Host 'hostA' has no free view export ID numbers\n"));
}

TEST_F(ViewTag, StaleAddsAreRetriedTenTimesInAll) {
  const auto r = with_tags(nullptr, [](Servers &s) {
    const tbs_uuid_t u2 = view_uuid(2);
    // The next two adds are answered as stale. The create call has to repeat itself and gets
    // through on the third add, hence the difference of 3 below.
    s.registry->modified_next(2);
    size_t before = s.registry->calls(BROKD_PROC_RGY_ADD);
    CHILD_CHECK_EQ(view_create_view_tag_uuid("t", "", nullptr, "hostA", "\\\\hostA\\t", nullptr,
                                             nullptr, 0, 1, 1, &u2),
                   0);
    CHILD_CHECK_EQ(s.registry->calls(BROKD_PROC_RGY_ADD) - before, 3u);
    // Three attempts leave one entry, so a stale add stores nothing.
    CHILD_CHECK_EQ(count_entries(s, "-tag=t;"), 1);
    // From here on no add succeeds, which shows the limit: the first attempt counts towards the
    // ten, and then the registry's own status is handed back to the caller.
    s.registry->always_modified(true);
    before = s.registry->calls(BROKD_PROC_RGY_ADD);
    CHILD_CHECK_EQ(view_create_view_tag_uuid("u", "", nullptr, "hostA", "\\\\hostA\\u", nullptr,
                                             nullptr, 0, 1, 1, &u2),
                   TBS_ST_REGISTRY_MODIFIED);
    CHILD_CHECK_EQ(s.registry->calls(BROKD_PROC_RGY_ADD) - before, 10u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewTag, TheRegistryInformationOfATag) {
  const auto r = with_tags(
      [&](Servers &s) {
        // This tag names the present host while the view's storage, in the object entry below, is
        // on hostA. The choice of path must therefore follow the host in the tag's entry.
        s.registry->put(RGY_DB_VIEW_TAG,
                        "-tag=here;-hostname=" + me_ + ";-global_path=\\\\" + me_ +
                            "\\here;-view_uuid=" + kU1 + ";",
                        "site");
        s.registry->put(RGY_DB_VIEW_TAG, tag_entry("there", "hostA", ""), "site");
        // The view object is joined to both tags by its uuid and is the source of the local path,
        // which the tag entries do not hold.
        s.registry->put(RGY_DB_VIEW_OBJECT,
                        "-hostname=hostA;-local_path=C:\\vws\\v1.vws;-view_uuid=" + kU1 + ";");
      },
      [&](Servers &) {
        tbs_uuid_t u{};
        char host[64], local[1024], path[1024], global[1024];
        CHILD_CHECK_EQ(view_rgy_getinfo_ex("none", "site", nullptr, &u, 64, host, 1024, local,
                                           1024, path, 1024, global),
                       TBS_ST_NOT_FOUND);
        CHILD_CHECK_EQ(view_rgy_getinfo_ex("here", "site", nullptr, &u, 64, host, 1024, local,
                                           1024, path, 1024, global),
                       0);
        const tbs_uuid_t u1 = view_uuid(1);
        // The uuid is the one from the tag's entry, converted back from its text.
        CHILD_CHECK(tbs_uuid_eq(&u, &u1));
        CHILD_CHECK_EQ(std::string(host), me_);
        CHILD_CHECK_EQ(std::string(local), std::string("C:\\vws\\v1.vws"));
        CHILD_CHECK_EQ(std::string(path), std::string("C:\\vws\\v1.vws"));  // this host: local
        CHILD_CHECK_EQ(std::string(global), "\\\\" + me_ + "\\here");
        CHILD_CHECK_EQ(view_rgy_getinfo("there", "site", nullptr, nullptr, 64, host, 1024, local,
                                        1024, path),
                       0);
        // "there" belongs to hostA, so the path to use is the global one, while "here" above gave
        // the local path.
        CHILD_CHECK_EQ(std::string(path), std::string("\\\\hostA\\there"));
        // Every out may be left out; a path that does not fit is refused.
        CHILD_CHECK_EQ(view_rgy_getinfo("there", "site", nullptr, nullptr, 0, nullptr, 0, nullptr,
                                        0, nullptr),
                       0);
        // The global path has 13 characters and needs 14 bytes with its terminator, so 8 are too
        // few. The other buffers are large enough, which leaves the path as the cause of the
        // error.
        CHILD_CHECK_EQ(view_rgy_getinfo("there", "site", nullptr, nullptr, 64, host, 1024, local,
                                        8, path),
                       TBS_ST_ENAMETOOLONG);
        // This lookup takes no region and still finds the entry in "site".
        CHILD_CHECK_EQ(view_tag_get_path("there", sizeof global, global), 0);
        CHILD_CHECK_EQ(std::string(global), std::string("\\\\hostA\\there"));
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewTag, RemovalDropsTheEntryWhenTheDriverDoesNotKnowTheTag) {
  const auto r = with_tags(
      [](Servers &s) {
        // Each tag serves one case: no driver, a driver that does not know the tag, and a driver
        // that refuses to let it go.
        for (const char *t : {"gone", "unknown", "kept"})
          s.registry->put(RGY_DB_VIEW_TAG, tag_entry(t, "hostA", ""), "site");
      },
      [](Servers &s) {
        // No driver at all.
        CHILD_CHECK_EQ(view_rm_view_tag("gone", "site", nullptr, 1), 0);
        CHILD_CHECK_EQ(count_entries(s, "-tag=gone;"), 0);
        testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
        CHILD_CHECK(driver.start(0));
        // The handler holds `answer` by reference, so assigning to it later changes the driver's
        // reply without installing a new handler.
        uint32_t answer = TBS_ST_ENOENT;
        driver.on(8, [&answer](testbed::DezoCall &) { return answer; });
        CHILD_CHECK_EQ(view_rm_view_tag("unknown", "site", nullptr, 1), 0);
        CHILD_CHECK_EQ(count_entries(s, "-tag=unknown;"), 0);
        // Unlike ENOENT, EBUSY means that the driver still has the tag. Its entry must then
        // survive and the status must reach the caller; otherwise a registered tag would have no
        // registry entry.
        answer = TBS_ST_EBUSY;
        CHILD_CHECK_EQ(view_rm_view_tag("kept", "site", nullptr, 1), TBS_ST_EBUSY);
        CHILD_CHECK_EQ(count_entries(s, "-tag=kept;"), 1);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to remove \"kept\": "));
}

// The address slots are sized for IPv6, so the IPv4 form is written over the start of one and the
// rest stays zero. `address` must be valid dotted text, because a failed conversion is not
// reported; `port` is given in host byte order.
brokd_server_addr_t one_ipv4(const char *address, uint16_t port) {
  brokd_server_addr_t a{};
  a.count = 1;
  auto *in = reinterpret_cast<sockaddr_in *>(&a.addr[0]);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  inet_pton(AF_INET, address, &in->sin_addr);
  return a;
}

TEST_F(ViewTag, TheDriverIsOfferedEachAddressMappedFirst) {
  const auto r = with_tags(nullptr, [](Servers &) {
    testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
    CHILD_CHECK(driver.start(0));
    // The handler refuses while the counter, read before it is raised, is at most 0. From 0 it
    // refuses one call (0) and accepts the next (1); from -1, as set further down, it refuses two.
    int refused = 0;
    driver.on(62, [&refused](testbed::DezoCall &) {
      return refused++ <= 0 ? uint32_t(TBS_ST_EPFNOSUPPORT) : 0u;
    });
    const tbs_uuid_t u = view_uuid(1);
    const brokd_server_addr_t addrs = one_ipv4("127.0.1.1", 4321);
    CHILD_CHECK_EQ(view_mfs_register_tag_ex("t", "C:\\vws\\v1.vws", "hostA", "/vws/v1.vws",
                                            "\\\\hostA\\vws\\v1.vws", &u, &addrs, 1),
                   0);
    auto calls = driver.calls();
    // One address leads to two offers: the mapped form, which is refused, and then the plain IPv4
    // form.
    CHILD_CHECK_EQ(calls.size(), 2u);
    // Both records must agree in everything but the address, so the loop checks the common fields
    // and the addresses are compared after it.
    for (size_t i = 0; i < calls.size() && i < 2; ++i) {
      const std::vector<uint8_t> &rec = calls[i].buffers.at(calls[i].block[9]);
      CHILD_CHECK_EQ(calls[i].block[0], 62u);
      CHILD_CHECK_EQ(calls[i].block[8], 120u);
      CHILD_CHECK_EQ(rec.size(), 120u);
      CHILD_CHECK_EQ(word(rec, 4), 1u);                       // "t"
      CHILD_CHECK_EQ(word(rec, 52), 11u);                     // "/vws/v1.vws"
      // The record's texts reach the driver with it.
      const auto text = calls[i].buffers.find(word(rec, 48));
      // Offset 48 holds the key of the text's buffer. That buffer has 12 bytes, the 11 counted at
      // offset 52 and the terminator, which the length leaves out.
      CHILD_CHECK(text != calls[i].buffers.end() &&
                  std::string(text->second.begin(), text->second.end()) ==
                      std::string("/vws/v1.vws", 12));
      // The uuid fills 72 to 87, the address 88 to 115 with the 28 bytes of a sockaddr_in6, and
      // the last word is at 116, which makes up the 120 bytes.
      CHILD_CHECK(std::memcmp(rec.data() + 72, &u, 16) == 0);
      CHILD_CHECK_EQ(word(rec, 116), 1u);                     // the same system
    }
    // The record's address is in the driver's own layout, whose families are 2 (IPv4) and 23
    // (IPv6), whatever numbers this platform gives them.
    const std::vector<uint8_t> &mapped = calls[0].buffers.at(calls[0].block[9]);
    sockaddr_in6 six{};
    std::memcpy(&six, mapped.data() + 88, sizeof six);
    CHILD_CHECK_EQ(uint32_t(six.sin6_family), 23u);
    CHILD_CHECK_EQ(ntohs(six.sin6_port), 4321);
    CHILD_CHECK(IN6_IS_ADDR_V4MAPPED(&six.sin6_addr));
    const std::vector<uint8_t> &plain = calls[1].buffers.at(calls[1].block[9]);
    sockaddr_in four{};
    std::memcpy(&four, plain.data() + 88, sizeof four);
    CHILD_CHECK_EQ(uint32_t(four.sin_family), 2u);
    CHILD_CHECK_EQ(ntohs(four.sin_port), 4321);
    // A server's IPv6 address is offered as it is, with the driver's family number.
    brokd_server_addr_t both = addrs;
    // The second slot lies behind the IPv4 address, so it is tried only after both forms of that
    // one have been refused.
    both.count = 2;
    sockaddr_in6 *v6 = &both.addr[1];
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(4322);
    inet_pton(AF_INET6, "fd00::7", &v6->sin6_addr);
    refused = -1;  // both forms of the IPv4 address refused, the IPv6 one taken
    const size_t first = driver.calls().size();
    CHILD_CHECK_EQ(view_mfs_register_tag_ex("t", "C:\\vws\\v1.vws", "hostA", "/vws/v1.vws",
                                            "\\\\hostA\\vws\\v1.vws", &u, &both, 1),
                   0);
    calls = driver.calls();
    // The three new calls are the mapped form, the plain form and the IPv6 address. The log keeps
    // growing over the test, hence the offset by `first`.
    CHILD_CHECK_EQ(calls.size(), first + 3);
    // The check is repeated as a condition so that first + 2 is known to be a valid index here.
    if (calls.size() == first + 3) {
      const std::vector<uint8_t> &rec = calls[first + 2].buffers.at(calls[first + 2].block[9]);
      sockaddr_in6 sent{};
      std::memcpy(&sent, rec.data() + 88, sizeof sent);
      CHILD_CHECK_EQ(uint32_t(sent.sin6_family), 23u);
      CHILD_CHECK_EQ(ntohs(sent.sin6_port), 4322);
      CHILD_CHECK(std::memcmp(&sent.sin6_addr, &v6->sin6_addr, 16) == 0);
    }
    // Without a global pathname the plain record.
    driver.on(7, [](testbed::DezoCall &) { return 0u; });
    CHILD_CHECK_EQ(view_mfs_register_tag("t", "C:\\vws\\v1.vws", "hostA", "/vws/v1.vws", &u,
                                         &addrs, 0),
                   0);
    calls = driver.calls();
    CHILD_CHECK_EQ(calls.back().block[0], 7u);
    CHILD_CHECK_EQ(calls.back().block[1], 0u);
    // The plain record is 12 bytes shorter than the other. Its same-system word moves by the same
    // amount, from 116 to 104, and is still the last one.
    CHILD_CHECK_EQ(calls.back().block[8], 108u);
    CHILD_CHECK_EQ(word(calls.back().buffers.at(calls.back().block[9]), 104), 1u);
    // Another system: its logon credentials go to the driver first; a driver that refuses
    // them gets no tag record, and the refusal is the answer.
    const size_t before = driver.calls().size();
    CHILD_CHECK(view_mfs_register_tag("t", "C:\\vws\\v1.vws", "hostB", "/vws/v1.vws", &u,
                                      &addrs, 1) != 0);
    calls = driver.calls();
    CHILD_CHECK(calls.size() > before);
    // Only the calls made since `before` are examined, as the earlier registrations in the log did
    // use 62 and 7.
    for (size_t i = before; i < calls.size(); ++i)
      CHILD_CHECK(calls[i].block[0] != 62u && calls[i].block[0] != 7u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ViewTag, ExportIdsOfTheDriver) {
  const auto r = with_tags(nullptr, [](Servers &) {
    int32_t id = 0;
    CHILD_CHECK_EQ(view_mfs_get_tag_exportid("t", 1, &id), TBS_ST_NOT_OBJECT);  // no driver
    testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
    CHILD_CHECK(driver.start(0));
    // The handler reads this at each call; -1 is the id of a tag that is not exported.
    int32_t answer = -1;
    driver.on(54, [&answer](testbed::DezoCall &c) {
      // The reply travels in the request's own record: the id is written at offset 12 of the
      // buffer that block[9] names. A reference is needed here, since a change to a copy would not
      // get back to the caller.
      std::vector<uint8_t> &data = c.buffers[c.block[9]];
      if (data.size() >= 16) std::memcpy(data.data() + 12, &answer, 4);
      return 0u;
    });
    // The driver's call succeeds, but an id of -1 is turned into "not found". With 9 the next call
    // returns 0 and passes the id on.
    CHILD_CHECK_EQ(view_mfs_get_tag_exportid("t", 1, &id), TBS_ST_NOT_FOUND);
    answer = 9;
    CHILD_CHECK_EQ(view_mfs_get_tag_exportid("t", 1, &id), 0);
    CHILD_CHECK_EQ(id, 9);
    driver.on(43, [](testbed::DezoCall &) { return uint32_t(TBS_ST_ENOENT); });
    // The driver's ENOENT comes back as TBS_ST_NOT_FOUND, so callers see the same status for a
    // missing tag as from the id query.
    CHILD_CHECK_EQ(view_mfs_export_tag("t", 12, 1), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(view_mfs_unexport_tag("t", 1), 0);
    CHILD_CHECK_EQ(view_mfs_unregister_alltags(), 0);
    const auto calls = driver.calls();
    // Two queries, an export, an unexport and the removal of all tags; the query made before the
    // driver started left no trace.
    CHILD_CHECK_EQ(calls.size(), 5u);
    CHILD_CHECK_EQ(calls[1].block[8], 16u);
    // This query was answered with 9, yet the log shows -1: the log holds the record as it was
    // sent, and the client fills in -1 beforehand.
    CHILD_CHECK_EQ(word(calls[1].buffers.at(calls[1].block[9]), 12), 0xFFFFFFFFu);
    CHILD_CHECK_EQ(calls[2].block[0], 43u);
    CHILD_CHECK_EQ(word(calls[2].buffers.at(calls[2].block[9]), 12), 12u);
    CHILD_CHECK_EQ(calls[3].block[0], 44u);
    // The unexport record ends before the id, so it is 12 bytes long where the query's has 16.
    CHILD_CHECK_EQ(calls[3].block[8], 12u);
    CHILD_CHECK_EQ(calls[4].block[0], 38u);
    // Unregistering all tags names none of them, so no record goes along.
    CHILD_CHECK_EQ(calls[4].block[8], 0u);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The product and its host data directory (where internal errors are logged) of the fixture.
class ViewNshareable : public viewtest::ViewTest {};

TEST_F(ViewNshareable, ExtendedNamesAndTheirResolution) {
  // `size` is the room claimed for the base name, and a null `base` means that the buffer must
  // stay as it was. "C:\v\a.o" has 8 characters, so 9 bytes are just enough and 8 are not.
  // 2147483648 is 2 to the 31st, the smallest number with the top bit set. A backslash behind the
  // "@@" rules the name out.
  struct Case {
    const char *name;
    size_t size;
    int expected;
    const char *base;
  } cases[] = {
      {"C:\\v\\a.o@@12-Mar.10:11.2147483649", 64, 1, "C:\\v\\a.o"},
      {"C:\\v\\a.o@@12-Mar.10:11.2147483648", 64, 1, "C:\\v\\a.o"},
      {"C:\\v\\a.o@@12-Mar.10:11.2147483647", 64, 0, nullptr},  // top bit clear: shareable
      {"C:\\v\\a.o@@12-Mar.10:11.2147483649", 9, 1, "C:\\v\\a.o"},
      {"C:\\v\\a.o@@12-Mar.10:11.2147483649", 8, 0, nullptr},  // the base does not fit
      {"C:\\v\\a.o", 64, 0, nullptr},
      {"C:\\v\\a.o@@x\\y.2147483649", 64, 0, nullptr},
  };
  const auto r = child([&]() -> int {
    for (const Case &c : cases) {
      // The buffer is filled afresh for each case, so that a write on a failing case shows and no
      // earlier result can pass for a new one.
      char base[64] = "untouched";
      CHILD_CHECK_EQ(view_looks_like_nshareable_do_ext_name(c.name, c.size, base), c.expected);
      CHILD_CHECK_EQ(std::string(base), std::string(c.base != nullptr ? c.base : "untouched"));
    }
    char base[64];
    void *vobh = nullptr;
    tbs_status_t st = 0;
    // Without a driver the name is looked up in its workspace, and C:\v lies in none (1003).
    CHILD_CHECK_EQ(view_resolve_nshareable_do("C:\\v\\a.o@@12-Mar.10:11.2147483649", 1,
                                              sizeof base, base, &vobh, &st),
                   1003);
    // The status comes back twice, as the return value and through the pointer, and both must
    // agree. The object handle stays null on failure.
    CHILD_CHECK_EQ(st, 1003);
    CHILD_CHECK(vobh == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

#ifdef QL_QLVIEWTOOL_PATH
std::vector<std::string> tool_argv(const std::string &root) {
  // The tool runs on its own; its record is looked for for ten seconds at most.
  const std::string path = root + "/qlviewtool/argv";
  // 200 rounds of 50 milliseconds make up the ten seconds; the wait ends as soon as the file
  // exists.
  for (int i = 0; i < 200 && access(path.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // If the tool never ran, the file cannot be opened and the result is an empty list, so the
  // caller's comparison fails instead of hanging.
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  std::string arg;
  while (std::getline(in, arg, '\0')) out.push_back(arg);
  return out;
}

TEST_F(ViewTag, RegisteringForUseHereStartsTheViewTool) {
  // The tool goes where the host tree keeps its programs, as a symbolic link. The test can later
  // delete the link to play a missing tool and leave the real one alone.
  const std::string tool = host().path() + "/drive_c/P/bin/qlviewtool.exe";
  ASSERT_EQ(symlink(QL_QLVIEWTOOL_PATH, tool.c_str()), 0);
  const auto r = with_tags(
      [](Servers &s) {
        for (const char *t : {"v1", "v2", "v3"})
          s.registry->put(RGY_DB_VIEW_TAG,
                          std::string("-tag=") + t +
                              ";-hostname=hostA;-global_path=C:\\vws\\v1.vws;-view_uuid=" + kU1 +
                              ";",
                          "site");
        s.registry->put(RGY_DB_VIEW_OBJECT, "-hostname=hostA;-local_path=" +
                                                viewtest::host_path(1) + ";-view_uuid=" + kU1 + ";");
      },
      [&](Servers &s) {
        // The parent directory has to exist first; the && keeps that order and stops if it cannot
        // be made.
        CHILD_CHECK(unix_nt_mkdir("C:\\vws") == 0 && unix_nt_mkdir("C:\\vws\\v1.vws") == 0);
        // Without a driver: the warning.
        CHILD_CHECK_EQ(view_register_view_tag("v1", 1), TBS_ST_NOT_OBJECT);
        testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
        CHILD_CHECK(driver.start(0));
        // Registration with the global path is answered with EEXIST every time, even on the second
        // try. Only the plain record, 7, gets the tag in.
        driver.on(62, [](testbed::DezoCall &) { return uint32_t(TBS_ST_EEXIST); });
        driver.on(7, [](testbed::DezoCall &) { return 0u; });
        // Asked before the first successful registration, this returns 2 because there is no list.
        // The same call returns 0 after it, which shows that registering put "v1" on the list of
        // recent views.
        CHILD_CHECK_EQ(ntregy_del_from_recent_views("v1"), 2);  // no list yet
        CHILD_CHECK_EQ(view_register_view_tag("v1", 1), 0);
        std::vector<uint32_t> codes;
        for (const auto &c : driver.calls()) codes.push_back(c.block[0]);
        // Registered already: unregistered and registered again with the plain record.
        CHILD_CHECK(codes == (std::vector<uint32_t>{62, 62, 8, 7}));
        const std::vector<std::string> argv = tool_argv(getenv("QUILLON_HOST_ROOT"));
        // The tool gets its own name without a path or suffix, then the switch and the tag.
        CHILD_CHECK(argv == (std::vector<std::string>{"qlviewtool", "/startview", "v1"}));
        CHILD_CHECK_EQ(ntregy_del_from_recent_views("v1"), 0);
        // Without the tool the registration stands.
        unlink(tool.c_str());
        // A tool that cannot be started costs only a warning on the error output; the call still
        // returns 0.
        CHILD_CHECK_EQ(view_register_view_tag("v2", 1), 0);
        // A driver without IPv6: every address is named.
        driver.on(62, [](testbed::DezoCall &) { return uint32_t(TBS_ST_EPFNOSUPPORT); });
        // Refusing both forms of the server's address uses up all there is to offer, so the
        // driver's status is returned and the message lists the address as unusable.
        CHILD_CHECK_EQ(view_register_view_tag("v3", 1), TBS_ST_EPFNOSUPPORT);
        // A snapshot view cannot be served by the driver.
        testbed::View *v = s.a.model().find(view_uuid(1));
        if (v == nullptr) return 1;
        // This turns the view in the server's model into a snapshot view, after the same tag was
        // registered without trouble above.
        v->props[2] = 1;
        const size_t before = driver.calls().size();
        CHILD_CHECK_EQ(view_register_view_tag("v1", 1), TBS_ST_ERROR);
        // The kind of view is checked before any registration, so the driver hears nothing of the
        // refused one.
        CHILD_CHECK_EQ(driver.calls().size(), before);
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.err;
  // The messages were written in the child in the course of the body and are checked here in its
  // collected error output, one for each of the failing steps.
  EXPECT_THAT(r.err, HasSubstr("The view cannot be started because the DEZO is not installed.\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to invoke \"qlviewtool\": "));
  EXPECT_THAT(r.err, HasSubstr("Unable to activate dynamic view \"v3\":\nCannot access host "
                               "\"hostA\" using any known network address.\n"));
  EXPECT_THAT(r.err, HasSubstr("Unusable address: [127.0.1.1]:"));
  EXPECT_THAT(r.err, HasSubstr("You cannot use a snapshot view with the DEZO.\n"));
}
#endif

}  // namespace
