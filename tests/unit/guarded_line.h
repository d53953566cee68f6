// A buffer between two unreadable pages: bytes placed against either one
// fault at once on any read past them, without a sanitizer. Needs no test
// framework, so plain programs (the Windows check) use it too.
#ifndef INKBAND_TESTS_UNIT_GUARDED_LINE_H
#define INKBAND_TESTS_UNIT_GUARDED_LINE_H

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace inkband::test {

class GuardedLine {
 public:
  // Room for `pages` pages of bytes between the guards.
  explicit GuardedLine(size_t pages = 4) : pages_(pages) {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = static_cast<uint8_t *>(
        VirtualAlloc(nullptr, (pages_ + 2) * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    ok_ = base_ != nullptr && VirtualProtect(base_, page_, PAGE_NOACCESS, &old) &&
          VirtualProtect(base_ + (pages_ + 1) * page_, page_, PAGE_NOACCESS, &old);
#else
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *map = mmap(nullptr, (pages_ + 2) * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = map == MAP_FAILED ? nullptr : static_cast<uint8_t *>(map);
    ok_ = base_ != nullptr && mprotect(base_, page_, PROT_NONE) == 0 &&
          mprotect(base_ + (pages_ + 1) * page_, page_, PROT_NONE) == 0;
#endif
  }
  ~GuardedLine() {
    if (base_ == nullptr) return;
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, (pages_ + 2) * page_);
#endif
  }
  GuardedLine(const GuardedLine &) = delete;
  GuardedLine &operator=(const GuardedLine &) = delete;

  bool ok() const { return ok_; }
  size_t capacity() const { return pages_ * page_; }

  // The bytes (at most capacity()) ending right at the upper guard page.
  uint8_t *PlaceAtEnd(const std::vector<uint8_t> &bytes) {
    uint8_t *start = base_ + (pages_ + 1) * page_ - bytes.size();
    if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
    return start;
  }
  // The bytes starting right behind the lower guard page.
  uint8_t *PlaceAtStart(const std::vector<uint8_t> &bytes) {
    uint8_t *start = base_ + page_;
    if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
    return start;
  }

 private:
  size_t pages_ = 0, page_ = 0;
  uint8_t *base_ = nullptr;
  bool ok_ = false;
};

}  // namespace inkband::test

#endif
