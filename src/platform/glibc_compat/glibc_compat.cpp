// Functions of glibc 2.35 and 2.36 that archives linked in call, defined here
// so that the release programs run with glibc 2.34 (Debian 12, which builds
// them, has 2.36). Release builds make the linker take these definitions
// (-Wl,--undefined, see CMakeLists.txt); other builds use glibc's.
//
//   arc4random, arc4random_buf (2.36): libevent's secure random generator.
//     The kernel's random bytes (getrandom, 2.25), as glibc's own are.
//   _dl_find_object (2.35): GCC 12's unwinder in libgcc_eh.a, which finds the
//     exception tables of the object holding an address through it. The
//     same answer from dl_iterate_phdr (2.2.4), as the unwinder used before.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Fills `buffer` from getrandom, else from /dev/urandom; like glibc's, never fails.
void fillRandom(unsigned char* buffer, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::getrandom(buffer, size, 0);
    if (n > 0) {
      buffer += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    while (size > 0) {
      const ssize_t got = ::read(fd, buffer, size);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) std::abort();
      buffer += got;
      size -= static_cast<std::size_t>(got);
    }
    ::close(fd);
  }
}

}  // namespace

extern "C" void arc4random_buf(void* buffer, std::size_t size) noexcept {
  fillRandom(static_cast<unsigned char*>(buffer), size);
}

extern "C" std::uint32_t arc4random() noexcept {
  std::uint32_t value = 0;
  fillRandom(reinterpret_cast<unsigned char*>(&value), sizeof value);
  return value;
}

namespace {

struct ObjectSearch {
  ElfW(Addr) address;
  dl_find_object* result;
};

// dl_iterate_phdr's callback: fills in the search's result and stops at the
// object one of whose loaded segments holds the address.
int findObject(dl_phdr_info* info, std::size_t /*size*/, void* argument) {
  auto& search = *static_cast<ObjectSearch*>(argument);
  bool holds = false;
  ElfW(Addr) start = ~ElfW(Addr){0};
  ElfW(Addr) end = 0;
  const ElfW(Phdr)* frames = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_GNU_EH_FRAME) frames = &segment;
    if (segment.p_type != PT_LOAD) continue;
    const ElfW(Addr) from = info->dlpi_addr + segment.p_vaddr;
    const ElfW(Addr) to = from + segment.p_memsz;
    holds = holds || (search.address >= from && search.address < to);
    start = std::min(start, from);
    end = std::max(end, to);
  }
  if (!holds) return 0;
  *search.result = dl_find_object{};
  search.result->dlfo_map_start = reinterpret_cast<void*>(start);
  search.result->dlfo_map_end = reinterpret_cast<void*>(end);
  search.result->dlfo_eh_frame =
      frames != nullptr ? reinterpret_cast<void*>(info->dlpi_addr + frames->p_vaddr) : nullptr;
  return 1;
}

}  // namespace

extern "C" int _dl_find_object(void* address, dl_find_object* result) noexcept {
  ObjectSearch search{reinterpret_cast<ElfW(Addr)>(address), result};
  return ::dl_iterate_phdr(findObject, &search) != 0 ? 0 : -1;
}
