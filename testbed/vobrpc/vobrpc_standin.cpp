// The stand-in per-VOB database server: the quit request as scripted.
#include "testbed/vobrpc/vobrpc_standin.h"

#include <arpa/inet.h>

namespace testbed {

// Installs the default script in the constructor, so the quit request has a handler before start()
// can let a call in.
Vobrpc::Vobrpc() : server_(kProg, kVers) { set_quit(Quit::answer); }

bool Vobrpc::start(const std::string &address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return server_.start(a, 0);
}

// Needs start() first, since the port is read once here and copied into the broker's entry.
void Vobrpc::register_with(Brokd &broker, const std::string &stg_path) {
  Brokd::Server entry;
  entry.program = kProg;
  entry.version = kVers;
  entry.protocol = 2;
  entry.ports = {{AF_INET, server_.tcp_port()}};
  entry.path = stg_path;
  broker.add_server(entry);
}

void Vobrpc::set_quit(Quit quit) {
  // The fault is set either way, so leaving silence for another script also clears it.
  server_.fault(kQuitVob, quit == Quit::silence ? Fault::no_answer : Fault::none);
  const accept_stat stat = quit == Quit::rpc_error ? SYSTEM_ERR : SUCCESS;
  // The handler outlives this call, so it holds its own copy of stat.
  server_.on(kQuitVob, [stat](const Request &) { return Answer{stat, {}, AUTH_OK}; });
}

size_t Vobrpc::quits() const {
  size_t n = 0;
  for (const Request &r : server_.requests())
    if (r.proc == kQuitVob) ++n;
  return n;
}

}  // namespace testbed
