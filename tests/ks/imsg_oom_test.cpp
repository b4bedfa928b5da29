// The message layer when memory runs out: no C++ exception leaves its operations, each gives
// its documented failure, and a raise of the fault manager still passes through them.  The
// program's operator new fails on demand (qltest::NoMemory); each case runs in a child, since
// the layer's state lives for the process.
#include "ks/imsg.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "host_fixture.h"
#include "ks/pfm.h"

namespace {
namespace imsg_oom_test {

using qltest::NoMemory;

const char *const kTexts[] = {"%s\n", "%-40d\n", "%1!s! and %2!d!\n"};
const uint16_t kIds[] = {1, 2, 3};
const imsg_msg_table_t kTable = {"qltest_lib", "qltest/oom", 1, 3, kTexts, kIds};

class ImsgOom : public qltest::HostTest {};

// A name longer than any prefix the layer kept room for.
const std::string kLongName(2000, 'n');

struct EdgeCase {
  const char *name;
  // Runs the operation without memory and reports whether its result is the documented
  // failure; the body runs in a child, so an exception that escapes ends it by a signal.
  std::function<bool()> run;
};

const EdgeCase kEdgeCases[] = {
    {"print", [] {
       imsg_set_app_name(kLongName.c_str());
       NoMemory none;
       return imsg_print(IMSG_KIND_WARNING, &kTable, 0, "x") == -1;
     }},
    {"tagged_snprintf", [] {
       char buf[256] = "old";
       int r;
       {
         NoMemory none;
         r = imsg_snprintf_taggable(IMSG_TAG_ALWAYS, buf, sizeof buf, &kTable, 1, 7);
       }
       return r == -1 && buf[0] == '\0';
     }},
    {"tagged_sprintf", [] {
       imsg_ate_enable_tagging();
       char buf[256] = "old";
       int r;
       {
         NoMemory none;
         r = imsg_sprintf(buf, &kTable, 1, 7);
       }
       return r == -1 && buf[0] == '\0';
     }},
    {"dynamic_len_snprintf", [] {
       imsg_ate_enable_tagging();
       char *text = reinterpret_cast<char *>(1);
       int r;
       {
         NoMemory none;
         r = imsg_dynamic_len_snprintf(&text, 64, 1024, &kTable, 1, 7);
       }
       return r == -1 && text == nullptr;
     }},
    // The insert formatter fails as the system's does without memory: its error and an empty
    // text.
    {"insert_format", [] {
       char buf[256] = "old";
       int r;
       {
         NoMemory none;
         r = imsg_snprintf(buf, sizeof buf, &kTable, 2, "a", 5);
       }
       return r == 0 && buf[0] == '\0';
     }},
    {"make_width", [] {
       char buf[64] = "old";
       NoMemory none;
       return imsg_make_width("abcdef", 8, 3, 0, 0, sizeof buf, buf, nullptr) == 0;
     }},
    {"set_errnum_file", [] {
       const std::string path = std::string(getenv("QUILLON_HOST_ROOT")) + "/errnum";
       FILE *f = fopen(path.c_str(), "w");
       if (f) fclose(f);
       NoMemory none;
       return imsg_set_errnum_file(path.c_str()) == ENOMEM;
     }},
    {"set_app_name_keeps_the_old_name", [] {
       imsg_set_app_name("qltool");
       {
         NoMemory none;
         imsg_set_app_name(kLongName.c_str());
       }
       return strcmp(imsg_get_app_name(), "qltool") == 0;
     }},
    {"trace_list_is_not_stored", [] {
       imsg_set_trace_verbosity(1);
       const std::string list = "ks/first:ks/second:" + kLongName;
       {
         NoMemory none;
         imsg_set_trace_subsys(list.c_str());
       }
       return imsg_should_trace("ks/first", 1) == 0;
     }},
};

TEST_F(ImsgOom, OperationsGiveTheirDocumentedFailureWithoutMemory) {
  for (const EdgeCase &c : kEdgeCases) {
    SCOPED_TRACE(c.name);
    qltest::ChildResult r = qltest::run_child([&] { return c.run() ? 0 : 1; });
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0);
  }
}

// Whichever allocation of a first print fails (the catalogue search, the prefix, the insert
// formatter's pieces), the print ends inside the layer with one of its own results.
TEST_F(ImsgOom, EveryFailedAllocationOfAPrintEndsInsideIt) {
  const std::string nlspath = host().path() + "/cat/%N_%L.cat";
  qltest::ChildResult r = qltest::run_child([&] {
    setenv("NLSPATH", nlspath.c_str(), 1);
    imsg_set_app_name(kLongName.c_str());
    for (long n = 0; n < 1000; ++n) {
      int result;
      bool fired;
      {
        qltest::FailingAllocation fail(n);
        result = imsg_print(IMSG_KIND_WARNING, &kTable, 2, "a", 5);
        fired = fail.fired();
      }
      if (!fired) return n > 0 ? 0 : 2;  // 2: the print took no memory at all
      CHILD_CHECK(!(result != 0 && result != -1));
    }
    return 3;
  });
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 0);
}

// The error of the insert formatter is the system's out-of-memory number.
TEST_F(ImsgOom, InsertFormatterReportsTheMissingMemory) {
  qltest::ChildResult r = qltest::run_child([] {
    imsg_set_app_name("qltool");
    char buf[64];
    NoMemory none;
    imsg_snprintf(buf, sizeof buf, &kTable, 2, "a", 5);
    return 0;
  });
  EXPECT_EQ(r.err, "qltool: Error: IMSG Internal Error(FM): 8\n");
}

// Plain texts need no memory of operator new once the layer runs: they still print.
TEST_F(ImsgOom, PlainMessagesStillPrint) {
  qltest::ChildResult r = qltest::run_child([] {
    imsg_set_app_name("qltool");
    char buf[64];
    NoMemory none;
    imsg_print(IMSG_KIND_ERROR, &kTable, 0, "printed");
    CHILD_CHECK(imsg_snprintf_type(buf, sizeof buf, IMSG_KIND_WARNING, &kTable, 0, "typed") > 0 &&
                strcmp(buf, "qltool: Warning: typed\n") == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "qltool: Error: printed\n");
}

// A catalogue that cannot be searched for counts as missing: the built-in text prints.
TEST_F(ImsgOom, CatalogueSearchWithoutMemoryLeavesTheBuiltInText) {
  const std::string nlspath = host().path() + "/cat/%N_%L.cat";
  qltest::ChildResult r = qltest::run_child([&] {
    setenv("NLSPATH", nlspath.c_str(), 1);
    NoMemory none;
    CHILD_CHECK_EQ(imsg_print(IMSG_KIND_OUT, &kTable, 0, "built-in"), 0);
    return 0;
  });
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "built-in\n");
}

// A raise from an output procedure is not taken for a failure: it reaches its frame.
TEST_F(ImsgOom, RaiseFromAnOutputProcedureReachesItsFrame) {
  qltest::ChildResult r = qltest::run_child([] {
    pfm_init();
    imsg_append_proc_t procs[IMSG_KIND_COUNT];
    imsg_get_redirect_procs(IMSG_KIND_COUNT, procs, nullptr);
    procs[IMSG_KIND_ERROR] = [](void *, const char *) -> int { pfm_raise(42); };
    imsg_set_redirect_procs(procs, IMSG_KIND_COUNT, nullptr);
    cl_rec_t rec{};
    const int status = ks::pfm_protect(
        rec, 0, [] { imsg_print(IMSG_KIND_ERROR, &kTable, 0, "x"); },
        [](int) { return ks::pfm_then::recover; });
    CHILD_CHECK_EQ(status, 42);
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
}

}  // namespace imsg_oom_test
}  // namespace
