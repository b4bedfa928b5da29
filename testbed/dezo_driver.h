// The stand-in file-system driver: listens on the host root's control-device sockets
// (<root>/dev/dezo_specdev, <root>/dev/dezo_rspecdev), answers each command block with the
// handler of its command (1 to 64), and records every block and buffer it was sent.  The wire
// form is the host layer's (nt/host/host/host_dezo.h).  Handlers run on the serving thread.
#ifndef QL_TESTBED_DEZO_DRIVER_H
#define QL_TESTBED_DEZO_DRIVER_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

// One device-control request as the driver received it, and what it answers.
struct DezoCall {
  int type = 0;                            // the device it came through
  uint32_t code = 0;                       // the control code
  std::array<uint32_t, 11> block{};        // the command block's words
  std::map<uint32_t, std::vector<uint8_t>> buffers;  // by handle
  uint32_t status = 0;                     // the Win32 status to answer
};

class DezoDriver {
 public:
  // The handler's answer is the block's result word; it may change the buffers and status.
  using Handler = std::function<uint32_t(DezoCall &call)>;

  explicit DezoDriver(std::string root) : root_(std::move(root)) {}
  ~DezoDriver();
  DezoDriver(const DezoDriver &) = delete;
  DezoDriver &operator=(const DezoDriver &) = delete;

  // Listens on the device of a type (0 or 1); false with errno when it cannot.
  bool start(int type);
  void stop();
  void on(uint32_t command, Handler handler);

  std::vector<DezoCall> calls() const;
  int opened() const;  // connections accepted so far
  int closed() const;  // connections the client closed

 private:
  void serve();
  bool read_request(int fd, DezoCall *call);

  std::string root_;
  mutable std::mutex lock_;
  std::map<uint32_t, Handler> handlers_;
  std::vector<DezoCall> calls_;
  int listen_[2] = {-1, -1};
  std::vector<std::pair<int, int>> conns_;  // descriptor, device type
  int opened_ = 0, closed_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace testbed

#endif
