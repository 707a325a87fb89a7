#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cstdlib>
#include <new>

#include "json/json.h"

// This program's plain operator new fails on demand, so that the tests below
// can run out of memory at each allocation of a step in turn. Every
// allocation and free on a thread is counted on that thread: what a failed
// step made and did not give back shows as a count above its baseline.
namespace {

thread_local int gAllocationsBeforeFailure = -1;
thread_local long gLiveAllocations = 0;

void* CountedAllocate(size_t inSize)
{
    if (gAllocationsBeforeFailure == 0)
        throw std::bad_alloc();
    if (gAllocationsBeforeFailure > 0)
        --gAllocationsBeforeFailure;
    void* block = std::malloc(inSize == 0 ? 1 : inSize);
    if (block == nullptr)
        throw std::bad_alloc();
    ++gLiveAllocations;
    return block;
}

void* CountedAllocateOrNull(size_t inSize) noexcept
{
    try {
        return CountedAllocate(inSize);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CountedFree(void* inBlock) noexcept
{
    if (inBlock == nullptr)
        return;
    --gLiveAllocations;
    std::free(inBlock);
}

}  // namespace

void* operator new(size_t inSize) { return CountedAllocate(inSize); }
void* operator new[](size_t inSize) { return CountedAllocate(inSize); }
void* operator new(size_t inSize, const std::nothrow_t&) noexcept { return CountedAllocateOrNull(inSize); }
void* operator new[](size_t inSize, const std::nothrow_t&) noexcept { return CountedAllocateOrNull(inSize); }
void operator delete(void* inBlock) noexcept { CountedFree(inBlock); }
void operator delete[](void* inBlock) noexcept { CountedFree(inBlock); }
void operator delete(void* inBlock, size_t) noexcept { CountedFree(inBlock); }
void operator delete[](void* inBlock, size_t) noexcept { CountedFree(inBlock); }
void operator delete(void* inBlock, const std::nothrow_t&) noexcept { CountedFree(inBlock); }
void operator delete[](void* inBlock, const std::nothrow_t&) noexcept { CountedFree(inBlock); }

namespace qelt {
namespace {

// Runs inStep with the first, second, ... allocation failing until a run
// completes; each failed run must have given back all it took.
template <class Step>
void FailEachAllocationOf(const char* inName, Step inStep)
{
    inStep();  // makes what the process keeps once (class store, caches)
    for (int failAt = 0; failAt < 32; ++failAt) {
        SCOPED_TRACE(testing::Message() << inName << ", allocation " << failAt << " fails");
        long before = gLiveAllocations;
        bool completed = false;
        gAllocationsBeforeFailure = failAt;
        try {
            inStep();
            completed = true;
        } catch (const std::bad_alloc&) {
        }
        gAllocationsBeforeFailure = -1;
        EXPECT_EQ(gLiveAllocations, before);
        if (completed)
            return;
    }
    ADD_FAILURE() << inName << " never completed";
}

TEST(JSONOutOfMemoryTest, SharedContainersGiveBackTheirLockerWhenMakingThemFails)
{
    FailEachAllocationOf("shared array", [] { VRefPtr<VJSONArray> array = AdoptRef(new VJSONArray(true)); });
    FailEachAllocationOf("shared object", [] {
        VRefPtr<VJSONObject> object = AdoptRef(new VJSONObject(nullptr, nullptr, true));
    });
    FailEachAllocationOf("object with a locker", [] {
        VRefPtr<VStorageLocker> locker = AdoptRef(new VStorageLocker(false, true));
        VRefPtr<VJSONObject> object = AdoptRef(new VJSONObject(nullptr, nullptr, locker.Get()));
    });
}

}  // namespace
}  // namespace qelt
