// Wire words written short, as one reads them off a record: "1 P 11 642F7800 oid1" stands for
// 00000001, the common prefix of the first open database (reserved word, handle 1),
// 00000011, 642F7800 and the four words of kOid1.
#ifndef QL_TESTS_DB_SERVER_DB_WORDS_SHORT_H
#define QL_TESTS_DB_SERVER_DB_WORDS_SHORT_H

#include <cstdio>
#include <sstream>
#include <string>

#include "db_server/db_proto.h"

namespace dbtest {

// 11223344-5566-7788-99AA-BBCCDDEEFF01 and 01020304-0506-0708-090A-0B0C0D0E0F10.
inline const tbs_oid_t kOid1 = {0x11223344, 0x5566, 0x7788, 0x99, 0xAA,
                                {0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
inline const tbs_oid_t kOid2 = {0x01020304, 0x0506, 0x0708, 0x09, 0x0A,
                                {0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

inline std::string wire(const std::string &short_words) {
  std::istringstream in(short_words);
  std::string w, out;
  auto add = [&](const std::string &word) { out += (out.empty() ? "" : " ") + word; };
  while (in >> w) {
    if (w == "P") {
      add("00000000 00000001");
    } else if (w == "oid1") {
      add("11223344 77885566 99AABBCC DDEEFF01");
    } else if (w == "oid2") {
      add("01020304 07080506 090A0B0C 0D0E0F10");
    } else {
      char buf[9];
      snprintf(buf, sizeof buf, "%08lX", std::stoul(w, nullptr, 16));
      add(buf);
    }
  }
  return out;
}

}  // namespace dbtest

#endif
