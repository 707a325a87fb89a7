/*
 * Tests the platform layer: clock readings, deadline waits on a condition, a recursive mutex, page
 * mapping, and backtrace and symbol lookup. The tests are independent of each other. The memory
 * tests pair each map or reserve with a matching unmap. Each failure case checks that a call
 * reports false or null and leaves earlier state intact.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/PlatBacktrace.h"
#include "platform/PlatClock.h"
#include "platform/PlatMemory.h"
#include "platform/PlatSync.h"

using namespace qelt::plat;

TEST(PlatClock, MonotonicUnitsAgree)
{
    uint64_t ms = MonotonicMilliseconds();
    uint64_t us = MonotonicMicroseconds();
    uint64_t ns = MonotonicNanoseconds();
    // Read in this order, each later and finer reading, scaled down to the earlier unit, can only
    // equal or exceed it: ms 5 means us is at least 5000.
    EXPECT_LE(ms, us / 1000);
    EXPECT_LE(us, ns / 1000);
    uint64_t previous = MonotonicNanoseconds();
    for (int i = 0; i < 1000; ++i) {
        uint64_t now = MonotonicNanoseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(PlatSync, ConditionWaitsUntilTheDeadline)
{
    Mutex mutex;
    Condition condition;
    bool flag = false;
    uint64_t start = MonotonicNanoseconds();
    uint64_t deadline = DeadlineAfterMilliseconds(30);
    mutex.Lock();
    EXPECT_FALSE(condition.WaitUntil(mutex, deadline, [&] { return flag; }));
    mutex.Unlock();
    // 30 ms is 30,000,000 ns, so the wait held at least until its deadline.
    EXPECT_GE(MonotonicNanoseconds() - start, 30000000u);
    // A deadline in the past returns at once.
    mutex.Lock();
    // A -1 ms delay gives a deadline already passed.
    EXPECT_FALSE(condition.WaitUntil(mutex, DeadlineAfterMilliseconds(-1)));
    mutex.Unlock();

    // The flag is set under the mutex before Broadcast, so the waiter's predicate sees it true.
    // The 60 s deadline only bounds a hang.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ScopedLock<Mutex> lock(mutex);
        flag = true;
        condition.Broadcast();
    });
    mutex.Lock();
    EXPECT_TRUE(condition.WaitUntil(mutex, DeadlineAfterMilliseconds(60000), [&] { return flag; }));
    mutex.Unlock();
    setter.join();
}

TEST(PlatSync, RecursiveMutexReentersAndExcludes)
{
    RecursiveMutex mutex;
    mutex.Lock();
    // The owning thread re-enters, raising the hold count to two, which is why Unlock is called
    // twice below.
    EXPECT_TRUE(mutex.TryLock());
    std::atomic<bool> other{true};
    std::thread t([&] { other = mutex.TryLock(); });
    t.join();
    EXPECT_FALSE(other.load());
    mutex.Unlock();
    mutex.Unlock();
    YieldThread();
}

TEST(PlatMemory, MapsFixedPagesWithoutReplacing)
{
    size_t page = PageSize();
    // page + 1 bytes round up to two whole pages, so the last byte of the second page is writable.
    char* p = static_cast<char*>(MapPages(page + 1, nullptr));
    ASSERT_NE(p, nullptr);
    p[2 * page - 1] = 3;
    // A fixed address already mapped is refused rather than replaced, and its contents survive.
    EXPECT_EQ(MapPages(page, p), nullptr);  // taken
    EXPECT_EQ(p[2 * page - 1], 3);
    EXPECT_EQ(MapPages(SIZE_MAX, nullptr), nullptr);
    EXPECT_TRUE(UnmapPages(p, page + 1));
    EXPECT_FALSE(UnmapPages(nullptr, page));
    char* again = static_cast<char*>(MapPages(page, p));
    // A fresh mapping at the same address reads zero.
    if (again != nullptr) {  // the freed place is usually still free
        EXPECT_EQ(again, p);
        EXPECT_EQ(again[0], 0);
        UnmapPages(again, page);
    }
}

TEST(PlatMemory, ReservedPagesOpenWhenCommittedAndReadZeroOnceDiscarded)
{
    const size_t page = PageSize();
    const size_t size = 16 * page;
    char* p = static_cast<char*>(ReservePages(size));
    ASSERT_NE(p, nullptr);
    // Commit needs a page-aligned start.
    EXPECT_FALSE(CommitPages(p + 1, page));  // not at a page
    EXPECT_FALSE(CommitPages(nullptr, page));
    ASSERT_TRUE(CommitPages(p, 4 * page));
    EXPECT_EQ(p[0], 0);
    for (size_t i = 0; i < 4; ++i)
        p[i * page + 7] = static_cast<char>(i + 1);
    // Part of what was written goes back; the rest keeps its bytes.
    ASSERT_TRUE(DiscardPages(p + page, 2 * page));
    // Only pages 1 and 2 were discarded and read zero. Pages 0 and 3 keep their bytes 1 and 4.
    EXPECT_EQ(p[7], 1);
    EXPECT_EQ(p[page + 7], 0);
    EXPECT_EQ(p[2 * page + 7], 0);
    EXPECT_EQ(p[3 * page + 7], 4);
    p[page + 7] = 9;  // writable again
    EXPECT_EQ(p[page + 7], 9);
    EXPECT_FALSE(DiscardPages(p + 1, page));
    EXPECT_TRUE(UnmapPages(p, size));
}

namespace {
// noinline keeps this helper as a frame of its own on the stack.
[[gnu::noinline]] unsigned CaptureHere(void** frames, unsigned count) { return CaptureBacktrace(frames, 0, count); }
}  // namespace

TEST(PlatBacktrace, FramesSymbolsAndDemangling)
{
    void* frames[8];
    unsigned n = CaptureHere(frames, 8);
    ASSERT_GT(n, 0u);
    EXPECT_LE(n, 8u);
    void* one[1];
    EXPECT_EQ(CaptureBacktrace(one, 0, 1), 1u);
    // Skipping more frames than the stack holds yields none.
    EXPECT_EQ(CaptureBacktrace(one, 100000, 1), 0u);
    EXPECT_EQ(CaptureBacktrace(nullptr, 0, 4), 0u);

    SymbolInfo info;
    ASSERT_TRUE(DescribeAddress(frames[0], info));
    EXPECT_FALSE(info.imagePath.empty());
    EXPECT_FALSE(DescribeAddress(nullptr, info));

    std::string out;
    ASSERT_TRUE(DemangleSymbol("_ZN4qelt7VObjectD0Ev", out));
    EXPECT_EQ(out, "qelt::VObject::~VObject()");
    out = "unchanged";
    // On failure out keeps its previous value, as the check below confirms.
    EXPECT_FALSE(DemangleSymbol("main", out));
    EXPECT_FALSE(DemangleSymbol("", out));
    EXPECT_FALSE(DemangleSymbol(nullptr, out));
    EXPECT_EQ(out, "unchanged");
}
