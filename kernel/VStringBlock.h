// The counted heap block of UTF-16 text that strings share between copies and
// that JSON values hold through a VInlineString record.
//
// Layout of a block of capacity C (in UTF-16 units):
//   units 0 .. C-1   the text (length L <= C), unit L is always 0
//   ...              room up to the count
//   units K, K+1     an unsigned 32-bit reference count, K = (C + 2) & ~1
// The block is allocated through the process memory manager. Every holder
// (a string or a VInlineString) owns one count; the holder whose release
// brings the count to 0 frees the block.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/VKernelTypes.h"

namespace qelt {

// The compact string record that JSON values keep: length, counted block
// (null for no text), capacity, packed without gaps. A record owns one count
// of its block; release it with VStringBlock::Release.
#pragma pack(push, 1)
struct VInlineString {
    int fLength;
    UniChar* fString;
    int fCapacity;
};
#pragma pack(pop)

static_assert(sizeof(VInlineString) == 16, "VInlineString is packed: int, pointer, int");

// Operations on counted blocks. All static; the count is changed atomically.
class VStringBlock {
public:
    // The allocation tags of string blocks.
    static constexpr int kTagString = static_cast<int>(FourCC("str "));
    static constexpr int kTagRetained = static_cast<int>(FourCC("strX"));

    // Index (in units) of the count of a block of the given capacity.
    static constexpr long CountIndex(int inCapacity) { return (static_cast<long>(inCapacity) + 2) & ~1L; }

    // Number of units of a block that holds exactly inLength units of text,
    // its terminator and its count (the capacity of such a block is inLength).
    static constexpr long ExactUnits(int inLength) { return (static_cast<long>(inLength) + 4) & ~1L; }

    static unsigned int* CountPtr(UniChar* inBlock, int inCapacity)
    {
        return reinterpret_cast<unsigned int*>(inBlock + CountIndex(inCapacity));
    }

    // Sets the count of a new block to 1.
    static void InitCount(UniChar* inBlock, int inCapacity) { *CountPtr(inBlock, inCapacity) = 1; }

    // Adds one reference.
    static void Retain(UniChar* inBlock, int inCapacity)
    {
        std::atomic_ref<unsigned int>(*CountPtr(inBlock, inCapacity)).fetch_add(1);
    }

    // Adds one reference to a block that no other thread can reach while it
    // is done (every holder is on this thread and none has been handed
    // out): the same count, without the locked instruction of Retain.
    static void RetainLocal(UniChar* inBlock, int inCapacity)
    {
        std::atomic_ref<unsigned int> count(*CountPtr(inBlock, inCapacity));
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    // The current count (a plain read: only the holder's own reference keeps
    // the block alive while it looks).
    static unsigned int GetCount(UniChar* inBlock, int inCapacity)
    {
        return std::atomic_ref<unsigned int>(*CountPtr(inBlock, inCapacity)).load(std::memory_order_relaxed);
    }

    // True when another holder shares the block.
    static bool IsShared(UniChar* inBlock, int inCapacity) { return GetCount(inBlock, inCapacity) >= 2; }

    // Drops one reference; frees the block when it was the last one.
    static void Release(UniChar* inBlock, int inCapacity);

    // Allocates a block of inUnits units through the memory manager (null on
    // failure or when there is no memory manager). The count is not set.
    static UniChar* Allocate(long inUnits, int inTag);

    // Grows a block that one holder holds alone to inUnits units, keeping
    // its units, where the memory manager can do it without the holder's
    // copy (malloc mode: in place when the heap has room, else moved by the
    // C library); null, the block untouched and still valid, otherwise. The
    // count is not set.
    static UniChar* Regrow(UniChar* inBlock, long inUnits);

    // Frees a block through the memory manager (nothing without one).
    static void Free(UniChar* inBlock);

    // While one lives on a thread, the counts handed to ReleaseBatched are
    // lowered together: each block's releases are added up in a small table
    // of the thread and its count is lowered once, by their number, when the
    // outermost scope ends (or earlier, when another block takes its slot).
    // A tree's teardown drops the same few names thousands of times, and one
    // locked decrement for each was a large part of its cost. Counts are
    // only lowered later, never by more than was released: a block shared
    // with holders elsewhere, on any thread, is never freed early, and
    // whoever lowers its count to zero frees it.
    class StReleaseBatch {
    public:
        StReleaseBatch() noexcept { ++sBatch.fDepth; }
        ~StReleaseBatch()
        {
            if (--sBatch.fDepth == 0 && sBatch.fUsedCount != 0)
                _SettleBatch();
        }
        StReleaseBatch(const StReleaseBatch&) = delete;
        StReleaseBatch& operator=(const StReleaseBatch&) = delete;
    };

    // True while an StReleaseBatch lives on the calling thread.
    static bool IsBatching() noexcept { return sBatch.fDepth != 0; }

    // Drops one reference through the thread's batch; call only while
    // IsBatching().
    static void ReleaseBatched(UniChar* inBlock, int inCapacity) noexcept
    {
        Pending* set = sBatch.fSlots + _BatchSet(inBlock);
        for (uint32_t way = 0; way < kBatchWays; ++way) {
            if (set[way].fBlock == inBlock) {
                ++set[way].fCount;
                return;
            }
        }
        _BatchElsewhere(inBlock, inCapacity, set);
    }

    // The releases the calling thread's batch holds back (for tests).
    static unsigned int _PendingReleases(UniChar* inBlock) noexcept
    {
        const Pending* set = sBatch.fSlots + _BatchSet(inBlock);
        for (uint32_t way = 0; way < kBatchWays; ++way) {
            if (set[way].fBlock == inBlock)
                return set[way].fCount;
        }
        return 0;
    }

    // Releases the record's block (if any) and empties the record.
    static void Release(VInlineString& ioRecord)
    {
        if (ioRecord.fString != nullptr)
            Release(ioRecord.fString, ioRecord.fCapacity);
        ioRecord.fString = nullptr;
        ioRecord.fLength = 0;
        ioRecord.fCapacity = 0;
    }

    // Makes ioDest share inSource's block (one more count), releasing what
    // ioDest held before. Safe when both hold the same block.
    static void Assign(VInlineString& ioDest, const VInlineString& inSource)
    {
        UniChar* block = inSource.fString;
        int capacity = inSource.fCapacity;
        if (block != nullptr)
            Retain(block, capacity);
        Release(ioDest);
        ioDest.fString = block;
        ioDest.fCapacity = capacity;
        ioDest.fLength = inSource.fLength;
    }

private:
    // Lowers the block's count by inReleases; frees it at zero.
    static void _ReleaseMany(UniChar* inBlock, int inCapacity, unsigned int inReleases) noexcept;

    // The thread's batch: blocks in sets of kBatchWays slots chosen by a
    // hash of their address (a text's few hundred names rarely drive each
    // other out), and the slots in use, so that settling touches only those.
    static constexpr uint32_t kBatchWays = 4;
    static constexpr uint32_t kBatchSets = 64;
    static constexpr uint32_t kBatchSlots = kBatchWays * kBatchSets;
    struct Pending {
        UniChar* fBlock;
        int fCapacity;
        unsigned int fCount;
    };
    struct Batch {
        Pending fSlots[kBatchSlots];
        uint8_t fUsed[kBatchSlots];
        uint32_t fUsedCount;
        int32_t fDepth;  // the StReleaseBatch scopes open on the thread
    };
    static_assert(kBatchSlots <= 256, "fUsed holds slot numbers in bytes");
    static constinit thread_local Batch sBatch;
    // The first slot of the block's set.
    static uint32_t _BatchSet(const UniChar* inBlock) noexcept
    {
        // Blocks made one after the other lie a few dozen bytes apart: the
        // product spreads them over the sets.
        return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(inBlock) * 0x9E3779B97F4A7C15ull) >> 58) *
               kBatchWays;
    }
    // ReleaseBatched when no slot of the set holds the block.
    static void _BatchElsewhere(UniChar* inBlock, int inCapacity, Pending* ioSet) noexcept;
    // Lowers the count of every block of the batch and empties it.
    static void _SettleBatch() noexcept;
};

}  // namespace qelt
