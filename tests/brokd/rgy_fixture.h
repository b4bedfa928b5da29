// Test support of the registry client: a child process with stand-in brokers (each with its
// stand-in registry) on loopback addresses named in the host root's hosts file.
#ifndef QL_TESTS_BROKD_RGY_FIXTURE_H
#define QL_TESTS_BROKD_RGY_FIXTURE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "nt/ntregy.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/brokd/rgy_standin.h"

namespace rgytest {

// One simulated registry host.
struct Host {
  std::string name;
  std::string address;
  std::unique_ptr<testbed::Brokd> brokd;
  std::unique_ptr<testbed::Registry> registry;
};

class RgyTest : public qltest::HostTest {
 protected:
  // Names the simulated hosts; the first is the configured registry host ("rgyhost").
  void SetUp() override {
    qltest::HostTest::SetUp();
    names_ = {"rgyhost", "hostB", "hostC"};
    write_hosts();
    host().write_file("drive_c/P/var/config/.keep", "");
    // This host has the broker's server component, so that it may be asked for services.
    host().write_file("drive_c/P/bin/brokd_server.exe", "");
  }
  void add_names(const std::vector<std::string> &names) {
    for (const auto &n : names) names_.push_back(n);
    write_hosts();
  }
  static std::string address_of(size_t i) { return "127.0.1." + std::to_string(i + 2); }

  // Runs body in a child with a broker and registry on every host of `started` (indexes of
  // the names); the registry host parameter names the first host.
  qltest::ChildResult child(const std::vector<size_t> &started,
                            const std::function<int(std::vector<Host> &)> &body,
                            const std::string &input = {}) {
    return qltest::run_child(
        [&] {
          CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
          CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_ORVEX_RGY, names_[0].c_str(), nullptr), 0);
          std::vector<Host> hosts(names_.size());
          uint16_t port = 0;
          for (size_t i = 0; i < names_.size(); ++i) {
            hosts[i].name = names_[i];
            hosts[i].address = address_of(i);
          }
          // The hosts share one port; another process may hold the chosen one on a later
          // address, and then every broker starts again on a new port.
          bool all = false;
          for (int attempt = 0; attempt < 50 && !all; ++attempt) {
            port = 0;
            all = true;
            for (size_t i : started) hosts[i].brokd.reset();
            for (size_t i : started) {
              hosts[i].brokd = std::make_unique<testbed::Brokd>();
              if (!hosts[i].brokd->start(hosts[i].address, port)) {
                all = false;
                break;
              }
              port = hosts[i].brokd->port();
            }
          }
          // false: the brokers found no port free on every address.
          CHILD_CHECK(all);
          for (size_t i : started)
            hosts[i].registry = std::make_unique<testbed::Registry>(*hosts[i].brokd);
          CHILD_CHECK(!(port != 0 && !testbed::publish_brokd(host().path(), port)));
          return body(hosts);
        },
        input);
  }
  qltest::ChildResult child(const std::function<int(std::vector<Host> &)> &body) {
    return child({0}, body);
  }

 private:
  void write_hosts() {
    std::string text;
    for (size_t i = 0; i < names_.size(); ++i) text += address_of(i) + " " + names_[i] + "\n";
    host().write_file("etc/hosts", text);
  }
  std::vector<std::string> names_;
};

}  // namespace rgytest

#endif
