// Simulated hosts for the broker client's tests: hostA to hostG are the loopback addresses
// 127.0.1.1 to 127.0.1.7 in the host root's hosts file, hostDual is hostA's broker on both
// families (127.0.1.1 and ::1), hostDown 127.0.1.99 has no broker, and this host is 127.0.0.1.  Each case runs in
// a child that starts the brokers itself (one port for all, published as "brokd <port>/udp"),
// so no serving thread exists when the test process forks.
#ifndef QL_TESTS_BROKD_BROKD_HOSTS_H
#define QL_TESTS_BROKD_BROKD_HOSTS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "ks/sysutl.h"
#include "nt/ntregy.h"
#include "testbed/brokd/brokd_standin.h"

namespace brokdtest {

class BrokdHosts : public qltest::HostTest {
 protected:
  static constexpr int kHosts = 7;

  void SetUp() override {
    qltest::HostTest::SetUp();
    me_ = sysutl_myhostname();
    std::string hosts = "127.0.0.1 " + me_ + "\n127.0.1.99 hostDown\n";
    for (int i = 0; i < kHosts; ++i)
      hosts += "127.0.1." + std::to_string(i + 1) + " " + name(i) + "\n";
    hosts += "127.0.1.1 hostDual\n::1 hostDual\n";
    host().write_file("etc/hosts", hosts);
    host().write_file("drive_c/P/bin/.keep", "");
    host().write_file("drive_c/P/var/config/.keep", "");
  }
  static std::string name(int i) { return std::string("host") + static_cast<char>('A' + i); }
  void install_broker() { host().write_file("drive_c/P/bin/brokd_server.exe", ""); }
  // Moves the system clock `seconds` from the real one.
  void clock_offset(int seconds) { host().set_setting("clock.offset", std::to_string(seconds)); }

  // Runs body in a child with the product at C:\P, this host's broker (local()) and those of
  // hostA to hostG (broker(i)) started there.
  qltest::ChildResult child(const std::function<int()> &body) {
    return qltest::run_child([&] {
      clock_offset(0);  // a test's cases share the host root
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
      std::vector<std::string> addresses;
      for (int i = 0; i < kHosts; ++i) addresses.push_back("127.0.1." + std::to_string(i + 1));
      // false: the brokers found no port free on every address.
      CHILD_CHECK(testbed::start_brokers(&local_, addresses, &brokers_));
      CHILD_CHECK(testbed::publish_brokd(host().path(), local_->port()));
      return body();
    });
  }
  testbed::Brokd &local() { return *local_; }
  testbed::Brokd &broker(int i) { return *brokers_[i]; }

  std::string me_;

 private:
  std::unique_ptr<testbed::Brokd> local_;
  std::vector<std::unique_ptr<testbed::Brokd>> brokers_;
};

}  // namespace brokdtest

#endif
