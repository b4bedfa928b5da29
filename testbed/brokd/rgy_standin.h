// The stand-in registry behind a stand-in broker: twelve in-memory databases of (entry
// number, text, region), answered through the broker's registry procedures with the registry
// client's own filters.  Every change gives the database a new second stamp uuid; a new
// entry's identifier is the database stamp of its get_id, and an add with an identifier that
// a later change made stale is refused with 1026.
#ifndef QL_TESTBED_BROKD_RGY_STANDIN_H
#define QL_TESTBED_BROKD_RGY_STANDIN_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testbed/brokd/brokd_standin.h"

namespace testbed {

class Registry {
 public:
  struct Entry {
    uint32_t number = 0;
    std::string text;
    std::string region;  // "" is in every region
  };

  // Attaches the registry procedures to `brokd`, which must outlive this object.
  explicit Registry(Brokd &brokd);

  // Adds an entry directly (a change of the database); returns its number.
  uint32_t put(int32_t db, const std::string &text, const std::string &region = "");
  std::vector<Entry> entries(int32_t db) const;
  // The password of chk_access; none (the default) answers 1002.
  void set_password(const std::string &password);
  void set_backup(const std::string &text);
  std::string backup() const;
  // The kinds received by the two configuration procedures, and svr_conf's answer.
  std::vector<int32_t> clnt_conf_kinds() const;
  std::vector<int32_t> svr_conf_kinds() const;
  void set_svr_conf_status(int32_t status);

  // Scripts.
  void always_modified(bool on);       // every add answers 1026
  void set_status(int32_t status);     // every registry procedure answers this status (0: off)
  void silence(bool on);               // no registry procedure answers at all
  void pattern_unavailable();          // procedure 76 is not offered
  void set_extra_entries(int32_t n);   // searches return n more entries than asked for
  void modified_next(int32_t n);       // the next n adds answer 1026

  // The calls of a registry procedure received so far.
  size_t calls(uint32_t proc) const { return brokd_.requests_of(proc).size(); }

 private:
  struct Db {
    uint32_t next_number = 1;
    uint32_t changes = 0;
    std::vector<Entry> entries;
  };
  void changed(int32_t db);

  Brokd &brokd_;
  mutable std::mutex lock_;
  std::map<int32_t, Db> dbs_;
  uint32_t ids_ = 0;
  std::string password_;
  bool have_password_ = false;
  std::string backup_;
  std::vector<int32_t> clnt_kinds_, svr_kinds_;
  int32_t svr_conf_status_ = 0;
  bool always_modified_ = false;
  int32_t status_ = 0;
  int32_t extra_ = 0;
  int32_t modified_next_ = 0;

  friend struct RegistryHandlers;
};

}  // namespace testbed

#endif
