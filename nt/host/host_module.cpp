// Module handles: libraries loaded as data by path, the process's executable and its own
// shared libraries.
#include "host/host_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "host_io_priv.h"

struct nt_module_s {
  std::u16string path;         // the Windows path GetModuleFileName gives
  const void *image = nullptr; // the mapping of a library loaded by path
  size_t size = 0;
  bool of_process = false;     // a library of the process: never unmapped nor freed
};

namespace {

std::mutex g_host_module_mutex;
std::set<host_module_t> g_modules;                 // every handle that is open

// The process's libraries, by base address.  Their records live as long as the process, like
// the libraries themselves, so the table is never destroyed and they stay reachable from it.
std::map<const void *, host_module_t> &libraries() {
  static auto *table = new std::map<const void *, host_module_t>;
  return *table;
}

bool host_module_is_open(host_module_t m) { return m && g_modules.count(m) != 0; }

// The executable's Linux path; empty with the last error set when it cannot be read.
std::string executable_path() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) {
    host_set_last_error(host_errno_to_win32(n < 0 ? errno : ENOENT));
    return {};
  }
  return std::string(buf, size_t(n));
}

uint32_t host_module_copy_out(const std::u16string &name, char16_t *out, uint32_t out_chars) {
  if (out_chars == 0) {
    host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (name.size() < out_chars) {
    name.copy(out, name.size());
    out[name.size()] = u'\0';
    return uint32_t(name.size());
  }
  // As Windows does since XP: the name cut to the buffer, terminated, and the buffer's size.
  name.copy(out, out_chars - 1);
  out[out_chars - 1] = u'\0';
  host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
  return out_chars;
}

uint32_t load_error(int err) {
  if (err == ENOENT || err == ENOTDIR) return NT_ERROR_MOD_NOT_FOUND;
  return host_errno_to_win32(err);
}

}  // namespace

uint32_t host_get_module_file_name(host_module_t module, char16_t *out, uint32_t out_chars) {
  return host_no_throw(0u, [&]() -> uint32_t {
    std::u16string name;
    if (!module) {
      std::string exe = executable_path();
      if (exe.empty()) return 0;
      name = host_from_linux_path(exe);
    } else {
      std::lock_guard<std::mutex> lock(g_host_module_mutex);
      if (!host_module_is_open(module)) {
        host_set_last_error(NT_ERROR_MOD_NOT_FOUND);
        return 0;
      }
      name = module->path;
    }
    return host_module_copy_out(name, out, out_chars);
  });
}

host_module_t host_load_library_ex(const char16_t *path, uint32_t flags) {
  if (!path || !(flags & (HOST_LOAD_LIBRARY_AS_DATAFILE | HOST_LOAD_LIBRARY_AS_IMAGE_RESOURCE))) {
    host_set_last_error(NT_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return host_no_throw<host_module_t>(nullptr, [&]() -> host_module_t {
    char16_t full[1024];
    uint32_t n = host_get_full_path_name(path, 1024, full);
    if (n == 0) return nullptr;
    if (n >= 1024) {
      host_set_last_error(NT_ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
    std::string host_path;
    if (uint32_t e = host_to_linux_path(full, &host_path)) {
      host_set_last_error(e);
      return nullptr;
    }
    auto m = std::make_unique<nt_module_s>();
    m->path = full;
    nthost::FdCloser in{open(host_path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
      host_set_last_error(load_error(errno));
      return nullptr;
    }
    struct stat st;
    if (fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      host_set_last_error(NT_ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (st.st_size > 0) {
      void *image = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, in.fd, 0);
      if (image == MAP_FAILED) {
        host_set_last_error(host_errno_to_win32(errno));
        return nullptr;
      }
      m->image = image;
      m->size = size_t(st.st_size);
    }
    std::lock_guard<std::mutex> lock(g_host_module_mutex);
    try {
      g_modules.insert(m.get());
    } catch (const std::bad_alloc &) {
      if (m->image) munmap(const_cast<void *>(m->image), m->size);
      throw;
    }
    return m.release();
  });
}

bool host_free_library(host_module_t module) {
  std::unique_ptr<nt_module_s> gone;
  {
    std::lock_guard<std::mutex> lock(g_host_module_mutex);
    if (!host_module_is_open(module)) {
      host_set_last_error(NT_ERROR_INVALID_HANDLE);
      return false;
    }
    if (module->of_process) return true;
    g_modules.erase(module);
    gone.reset(module);
  }
  if (gone->image) munmap(const_cast<void *>(gone->image), gone->size);
  return true;
}

host_module_t host_module_from_address(const void *address) {
  return host_no_throw<host_module_t>(nullptr, [&]() -> host_module_t {
    Dl_info info = {};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fbase) {
      host_set_last_error(NT_ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_host_module_mutex);
    auto it = libraries().find(info.dli_fbase);
    if (it != libraries().end()) return it->second;
    // The executable's own name reads as the empty file name of the main program.
    std::string host_path = info.dli_fname ? info.dli_fname : "";
    if (host_path.empty() || host_path.front() != '/') {
      host_path = executable_path();
      if (host_path.empty()) return nullptr;
    }
    auto m = std::make_unique<nt_module_s>();
    m->path = host_from_linux_path(host_path);
    m->of_process = true;
    g_modules.insert(m.get());
    try {
      libraries().emplace(info.dli_fbase, m.get());
    } catch (const std::bad_alloc &) {
      g_modules.erase(m.get());
      throw;
    }
    return m.release();
  });
}

bool host_module_image(host_module_t module, const void **data, size_t *size) {
  std::lock_guard<std::mutex> lock(g_host_module_mutex);
  if (!host_module_is_open(module) || module->of_process) {
    host_set_last_error(NT_ERROR_INVALID_HANDLE);
    return false;
  }
  *data = module->image;
  *size = module->size;
  return true;
}
