// A run of pages whose protections a test chooses, to place test data next
// to memory that cannot be read or written.
#ifndef BRISEL_PLATFORM_TESTS_PAGES_H
#define BRISEL_PLATFORM_TESTS_PAGES_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace pftest {

enum class Page { ReadWrite, ReadOnly, NoAccess, Unmapped };

class Pages {
public:
    // Maps the pages read-write, writes filler into every one, then gives
    // each its state.
    Pages(std::initializer_list<Page> states, char filler = 'x') : Pages(std::vector<Page>(states), filler) {}
    explicit Pages(const std::vector<Page> &states, char filler = 'x')
        : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))), count_(states.size()) {
        void *mapped = mmap(nullptr, size_ * count_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = mapped == MAP_FAILED ? nullptr : static_cast<char *>(mapped);
        if (base_ == nullptr)
            return;
        for (size_t i = 0; i < size_ * count_; ++i)
            base_[i] = filler;
        size_t index = 0;
        for (Page state : states) {
            char *page = base_ + index * size_;
            switch (state) {
            case Page::ReadWrite:
                break;
            case Page::ReadOnly:
                mprotect(page, size_, PROT_READ);
                break;
            case Page::NoAccess:
                mprotect(page, size_, PROT_NONE);
                break;
            case Page::Unmapped:
                munmap(page, size_);
                unmapped_.push_back(index);
                break;
            }
            ++index;
        }
    }
    ~Pages() {
        if (base_ == nullptr)
            return;
        for (size_t index = 0; index < count_; ++index) {
            bool gone = false;
            for (size_t u : unmapped_)
                gone = gone || u == index;
            if (!gone)
                munmap(base_ + index * size_, size_);
        }
    }
    Pages(const Pages &) = delete;
    Pages &operator=(const Pages &) = delete;

    bool ok() const { return base_ != nullptr; }
    size_t pageSize() const { return size_; }
    // The address offset bytes from the start of the given page.
    char *at(size_t page, size_t offset = 0) const { return base_ + page * size_ + offset; }
    // The address bytes before the end of the given page.
    char *beforeEnd(size_t page, size_t bytes) const { return base_ + (page + 1) * size_ - bytes; }

private:
    size_t size_;
    size_t count_;
    char *base_ = nullptr;
    std::vector<size_t> unmapped_;
};

}  // namespace pftest

#endif
