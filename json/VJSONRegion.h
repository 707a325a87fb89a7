// Where the objects and arrays an import makes live: blocks carved in
// order (a region per import) instead of one heap allocation each.
//
//   block: [holders | obj | obj | ... | free tail]
//
// Every block is 64 KB of the address space kept for blocks (the arena,
// reserved in chunks as the blocks in use grow, each chunk's range in a
// small table) and starts at a multiple of 64 KB: an object's block is its
// address rounded down, and an object outside the chunks comes from the
// ordinary heap. So no object carries a word of its own to say where it
// lives (at 8 bytes for a container of 100, that word was a twentieth of a
// tree). When the system refuses the arena more address space, containers
// take the ordinary heap once its blocks are in use. The first blocks of an
// import carve only their first 2, 4, 8, 16 and 32 KB, and pages never
// carved are never touched, so that a small tree takes little memory.
//
// A block counts the objects carved from it that are still alive (while an
// import still carves from it, the region keeps that count itself and the
// block holds a large bias instead); the last to go frees the block. So
// every container keeps its own exact reference count: one that outlives
// the tree it was read in (retained by a caller) keeps its block, and the
// rest of the block is freed with it. Containers made outside an import
// take the ordinary heap. The lists of an object's members and of an
// array's elements are allocated the same way (VJSONRegionAllocator). A
// block no object holds any more is kept by the thread that let it go, up
// to kMostKeptBytes, for its next imports; beyond that it goes to a pool
// all threads share, which keeps up to kMostPooledBytes of blocks with
// their memory and gives the memory of the rest back to the system (2 MB
// at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace qelt {

class VJSONRegion {
public:
    // While one lives, the containers made on this thread are carved from
    // the region it opens (a region already open on the thread is kept).
    class StScope {
    public:
        StScope();
        ~StScope();
        StScope(const StScope&) = delete;
        StScope& operator=(const StScope&) = delete;

    private:
        bool fOpened = false;
    };

    // While one lives on a thread, the objects the thread frees from region
    // blocks lower their block's count together: once for each run of
    // objects of one block, when an object of another block comes or the
    // outermost one ends. A tree's teardown frees its containers and lists
    // block after block, and a locked operation for each object was the
    // most of its cost. Whoever lowers a count to zero still frees the
    // block, on whatever thread; the block only goes a little later.
    class StTeardown {
    public:
        StTeardown() noexcept { ++sPending.fDepth; }
        ~StTeardown()
        {
            if (--sPending.fDepth == 0 && sPending.fBlock != nullptr)
                _SettlePending();
        }
        StTeardown(const StTeardown&) = delete;
        StTeardown& operator=(const StTeardown&) = delete;
    };

    // The allocation and the release of a container (its operator new and
    // sized delete), for types aligned to at most 8 bytes. Allocate throws
    // std::bad_alloc. The common cases, an object carved from the block a
    // region carves from and a free during a teardown, are written here.
    static void* Allocate(size_t inSize)
    {
        Carving& carving = sCarving;
        if (inSize <= kMostCarved) {
            const size_t size = _SlotSize(inSize);
            if (static_cast<size_t>(carving.fEnd - carving.fNext) >= size) {
                char* memory = carving.fNext;
                carving.fNext = memory + size;
                ++carving.fCarved;
                return memory;
            }
        }
        return _AllocateElsewhere(inSize);
    }
    // Allocate answering null instead of throwing.
    static void* AllocateOrNull(size_t inSize) noexcept;
    // inSize, the object's, may be 0 when not known. Always inline: a
    // teardown frees every container and list through it.
    [[gnu::always_inline]] static void Free(void* inObject, size_t inSize) noexcept
    {
#if !defined(__SANITIZE_ADDRESS__)  // there, every freed slot is poisoned
        // An object inside the pending block is of that block: blocks lie
        // at multiples of their size, and nothing else lies in them.
        Pending& pending = sPending;
        const uintptr_t block = reinterpret_cast<uintptr_t>(inObject) & ~(kBlockSize - 1);
        if (block == reinterpret_cast<uintptr_t>(pending.fBlock) && pending.fBlock != nullptr &&
            pending.fDepth != 0) {
            ++pending.fCount;
            return;
        }
#endif
        _FreeElsewhere(inObject, inSize);
    }

    // The most a thread keeps of the blocks it let go, and what the calling
    // thread keeps now (given back when the thread ends).
    static constexpr size_t kMostKeptBytes = 2 * 1024 * 1024 + 62 * 1024;
    static size_t _KeptBytes() noexcept;
    // The most the shared pool keeps of blocks with their memory.
    static constexpr size_t kMostPooledBytes = 16 * 1024 * 1024;
    // Gives the memory of what the calling thread keeps, and of what the
    // pool keeps, back to the system now (for measurements of memory).
    static void _GiveBackKept() noexcept;
    // What the blocks that trees (or an import) hold take, counted as the
    // room each may carve: what the ordinary heap's counts do not see.
    static size_t _BlockBytesInUse() noexcept;
    // The address space the arena holds (for measurements).
    static size_t _ReservedBytes() noexcept;

private:
    // The size of every block, and its alignment.
    static constexpr uintptr_t kBlockSize = 64 * 1024;
    // A size above kMostCarved is taken from the ordinary heap even during
    // an import.
    static constexpr size_t kMostCarved = 16 * 1024;
    // The room an object of inSize bytes takes in a block: the object
    // rounded up to 8 bytes, and never none (two objects never share an
    // address, and an object never starts where its block ends).
    static constexpr size_t _SlotSize(size_t inSize)
    {
        return inSize == 0 ? 8 : (inSize + 7) & ~static_cast<size_t>(7);
    }

    // The thread's open region: the block it carves from, and the free room
    // left in it (none, fNext and fEnd null, without an open region or
    // before its first block).
    struct Carving {
        char* fNext;
        char* fEnd;
        void* fBlock;
        int32_t fCarved;     // the objects carved from fBlock so far
        int32_t fNextClass;  // the class of the next block (the room it carves)
        bool fOpen;
    };
    static constinit thread_local Carving sCarving;
    // The frees not yet counted in their block (see StTeardown).
    struct Pending {
        void* fBlock;
        int32_t fCount;
        int32_t fDepth;  // the StTeardown scopes open on the thread
    };
    static constinit thread_local Pending sPending;
    // Lowers the pending block's count by the frees pending.
    static void _SettlePending() noexcept;
    // Allocate and Free for the other cases: a new block, the ordinary
    // heap, an object of another block than the pending one.
    static void* _AllocateElsewhere(size_t inSize);
    static void _FreeElsewhere(void* inObject, size_t inSize) noexcept;
};

// The allocator of the lists an imported container keeps (VJSONRegion's
// blocks during an import, the ordinary heap otherwise).
template <class T>
struct VJSONRegionAllocator {
    using value_type = T;
    VJSONRegionAllocator() = default;
    template <class U>
    VJSONRegionAllocator(const VJSONRegionAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t inCount)
    {
        if (inCount > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(VJSONRegion::Allocate(inCount * sizeof(T)));
    }
    void deallocate(T* inItems, size_t inCount) noexcept { VJSONRegion::Free(inItems, inCount * sizeof(T)); }
    template <class U>
    bool operator==(const VJSONRegionAllocator<U>&) const noexcept
    {
        return true;
    }
};

}  // namespace qelt
