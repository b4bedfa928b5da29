// Test support: switching the process's locale for one test, the fixture of tests that run in
// the C locale, and finding the locales that scripts/setup generates into <build>/locale.
#ifndef QL_TESTS_SUPPORT_LOCALE_GUARD_H
#define QL_TESTS_SUPPORT_LOCALE_GUARD_H

#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "host_fixture.h"

namespace qltest {

// Sets every category of the locale to `name` for the life of the object and restores the
// previous locale afterwards.  ok() tells whether the locale could be set.
class LocaleGuard {
 public:
  explicit LocaleGuard(const char *name) {
    const char *old = setlocale(LC_ALL, nullptr);
    saved_ = old ? old : "C";
    ok_ = setlocale(LC_ALL, name) != nullptr;
  }
  ~LocaleGuard() { setlocale(LC_ALL, saved_.c_str()); }
  LocaleGuard(const LocaleGuard &) = delete;
  LocaleGuard &operator=(const LocaleGuard &) = delete;
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

// A fresh host root and the C locale for every category, whatever the test program's locale
// was; both are given back afterwards.
class CLocaleTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    c_locale_.emplace("C");
  }
  void TearDown() override {
    c_locale_.reset();
    HostTest::TearDown();
  }

 private:
  std::optional<LocaleGuard> c_locale_;
};

// The directory of generated locales: $LOCPATH when it holds `name`, else <build>/locale
// beside the test program (<build>/tests/ks/ks_tests).  Empty when neither holds it.
inline std::string generated_locale_dir(const char *name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (const char *env = getenv("LOCPATH"); env && *env && fs::exists(fs::path(env) / name, ec))
    return env;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path dir = exe.parent_path().parent_path().parent_path() / "locale";
  return fs::exists(dir / name, ec) ? dir.string() : std::string();
}

}  // namespace qltest

#endif
