#include "json/VJSONRegion.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/PlatMemory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QELT_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define QELT_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define QELT_POISON(address, size) ((void)(address), (void)(size))
#define QELT_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace qelt {

namespace {

// While a block is carved from, its count holds kCarving instead of the
// objects carved so far: the region counts those without a locked
// operation, and settles the count once, when it stops carving from the
// block. A free meanwhile only lowers kCarving, which no block can reach
// (a block holds at most kBlockSize / 8 objects).
constexpr int32_t kCarving = int32_t{1} << 30;

constexpr size_t kBlockSize = 64 * 1024;

// An import carves 2 KB of its first block, then twice as much of each next
// one up to the whole block: the class of a block (0 to kClasses - 1) is
// log2 of the room it carves over kFirstRoom.
constexpr size_t kFirstRoom = 2048;
constexpr int kClasses = 6;
constexpr int kWhole = kClasses - 1;
static_assert(kFirstRoom << kWhole == kBlockSize);

struct Block {
    std::atomic<int32_t> fHolders;  // the live objects (see kCarving)
    // How far the block's memory was ever carved, in KB, rounded up: the
    // pages beyond that were never touched, or were given back since.
    uint16_t fTouchedKB;
    uint8_t fClass;
};

// Objects are 8-byte aligned (the containers ask no more).
constexpr size_t kHeaderSize = 8;
static_assert(sizeof(Block) <= kHeaderSize);

size_t ClassRoom(int inClass) { return kFirstRoom << inClass; }

// ---------------------------------------------------------------------------
// The arena: address space reserved in chunks as the blocks handed out
// grow, opened kCommitStep at a time, handed out block by block. Each chunk
// starts at a multiple of the block size, and its range is recorded in
// sChunks, which the test of an object's home reads without a lock (an
// entry is written before the count that shows it, and never changes
// after). A new chunk is reserved only once every block of the others has
// been handed out; it is as large as half the chunks before it together
// (kFirstChunk at least, kMostChunk at most), so that the part of the arena
// never handed out stays within a third of it (or the first chunk). When
// that much cannot be had, one of kLeastChunk is tried; when that cannot
// be had either, the arena stops growing for good, and containers take the
// heap once its blocks are all in use.

constexpr size_t kCommitStep = size_t{4} << 20;
constexpr size_t kFirstChunk = size_t{16} << 20;
constexpr size_t kLeastChunk = kCommitStep;
constexpr size_t kMostChunk = size_t{1} << 30;
constexpr size_t kMostArenaBytes = size_t{16} << 30;
constexpr size_t kMostArenaBlocks = kMostArenaBytes / kBlockSize;
constexpr int kMostChunks = 64;
constexpr size_t kCleanListBytes = kMostArenaBlocks * sizeof(uint32_t);
static_assert(kFirstChunk % kCommitStep == 0 && kMostChunk % kCommitStep == 0);

// A block's number: its chunk's index above kChunkShift bits, its place in
// the chunk below. Numbers of neighbouring blocks of one chunk are
// neighbours; those of two chunks never are (a chunk has fewer blocks than
// the bits below can count).
constexpr int kChunkShift = 15;
static_assert(kMostChunk / kBlockSize < (size_t{1} << kChunkShift));
static_assert((uint64_t{kMostChunks} << kChunkShift) <= UINT32_MAX);

struct Chunk {
    uintptr_t fStart;
    size_t fBytes;
};

constinit Chunk sChunks[kMostChunks] = {};
constinit std::atomic<int> sChunkCount{0};

// The index of the chunk that holds the address, or -1.
int ChunkOf(const void* inAddress)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(inAddress);
    const int count = sChunkCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        if (address - sChunks[i].fStart < sChunks[i].fBytes)
            return i;
    }
    return -1;
}

bool InArena(const void* inAddress) { return ChunkOf(inAddress) >= 0; }

Block* BlockOf(const void* inObject)
{
    return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(inObject) & ~(uintptr_t{kBlockSize} - 1));
}

// The room a block takes while trees hold it (VJSONRegion::_BlockBytesInUse).
constinit std::atomic<size_t> sBytesInUse{0};
// The address space the chunks take, slack for their alignment included,
// and the list of clean blocks (VJSONRegion::_ReservedBytes).
constinit std::atomic<size_t> sReservedBytes{0};

// The blocks no thread keeps, shared by all threads. Up to kMostPooled of
// them keep their memory (the next imports of any thread take them without
// faulting their pages in again); the memory of the others goes back to the
// system, kDiscardBatch blocks at a time: each call for it makes every
// processor that runs the process forget its address translations, which
// costs far more than the call itself, so runs of neighbouring blocks go
// back in one call. Blocks are found again by their number.
constexpr size_t kMostPooled = VJSONRegion::kMostPooledBytes / kBlockSize;
constexpr size_t kDiscardBatch = 32;

struct Pool {
    std::mutex fLock;
    bool fRefused = false;   // the system refused the arena more address space
    size_t fArenaBytes = 0;  // the bytes of all chunks
    size_t fCommitted = 0;   // the bytes of the last chunk open
    size_t fHanded = 0;      // the bytes of the last chunk handed out at least once
    uint32_t fDirty[kMostPooled] = {};  // numbers of blocks with their memory
    size_t fDirtyCount = 0;
    uint32_t fDiscard[kDiscardBatch] = {};  // blocks beyond, whose memory goes back next
    size_t fDiscardCount = 0;
    uint32_t* fClean = nullptr;  // kMostArenaBlocks numbers, of pages never touched
    size_t fCleanCount = 0;
};

constinit Pool sPool;

uint32_t NumberOf(const void* inBlock)
{
    const int chunk = ChunkOf(inBlock);
    const uintptr_t place = (reinterpret_cast<uintptr_t>(inBlock) - sChunks[chunk].fStart) / kBlockSize;
    return (static_cast<uint32_t>(chunk) << kChunkShift) | static_cast<uint32_t>(place);
}

char* BlockAt(uint32_t inNumber)
{
    const Chunk& chunk = sChunks[inNumber >> kChunkShift];
    return reinterpret_cast<char*>(chunk.fStart) + size_t{inNumber & ((uint32_t{1} << kChunkShift) - 1)} * kBlockSize;
}

// Reserves inBytes of address space starting at a multiple of the block
// size and records it as a chunk; under the pool's lock. False when the
// system refuses.
bool ReserveChunk(Pool& ioPool, size_t inBytes) noexcept
{
    // One block more, for the start to be a multiple of the block size.
    char* reserved = static_cast<char*>(plat::ReservePages(inBytes + kBlockSize));
    if (reserved == nullptr)
        return false;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(reserved) + kBlockSize - 1) & ~(uintptr_t{kBlockSize} - 1);
    const int count = sChunkCount.load(std::memory_order_relaxed);
    sChunks[count] = Chunk{start, inBytes};
    sChunkCount.store(count + 1, std::memory_order_release);
    ioPool.fArenaBytes += inBytes;
    ioPool.fCommitted = 0;
    ioPool.fHanded = 0;
    sReservedBytes.fetch_add(inBytes + kBlockSize, std::memory_order_relaxed);
    return true;
}

// Gives the arena a new chunk (its first, with the list of clean blocks);
// under the pool's lock. False when it cannot grow.
bool Grow(Pool& ioPool) noexcept
{
    const int count = sChunkCount.load(std::memory_order_relaxed);
    if (ioPool.fRefused || count == kMostChunks || ioPool.fArenaBytes == kMostArenaBytes)
        return false;
    if (count == 0) {
        ioPool.fClean = static_cast<uint32_t*>(plat::MapPages(kCleanListBytes, nullptr));
        if (ioPool.fClean == nullptr) {
            ioPool.fRefused = true;
            return false;
        }
        sReservedBytes.fetch_add(kCleanListBytes, std::memory_order_relaxed);
    }
    const size_t left = kMostArenaBytes - ioPool.fArenaBytes;
    const size_t wanted = std::min({std::max(kFirstChunk, ioPool.fArenaBytes / 2 / kCommitStep * kCommitStep),
                                    kMostChunk, left});
    if (ReserveChunk(ioPool, wanted) || (wanted > kLeastChunk && ReserveChunk(ioPool, kLeastChunk)))
        return true;
    ioPool.fRefused = true;
    if (count == 0) {
        plat::UnmapPages(ioPool.fClean, kCleanListBytes);
        ioPool.fClean = nullptr;
        sReservedBytes.fetch_sub(kCleanListBytes, std::memory_order_relaxed);
    }
    return false;
}

// A block never handed out, from the last chunk (or a new one); null when
// the arena cannot give one. Under the pool's lock.
void* TakeFresh(Pool& ioPool) noexcept
{
    const int count = sChunkCount.load(std::memory_order_relaxed);
    if ((count == 0 || ioPool.fHanded == sChunks[count - 1].fBytes) && !Grow(ioPool))
        return nullptr;
    const Chunk& chunk = sChunks[sChunkCount.load(std::memory_order_relaxed) - 1];
    char* start = reinterpret_cast<char*>(chunk.fStart);
    if (ioPool.fHanded == ioPool.fCommitted) {
        if (!plat::CommitPages(start + ioPool.fCommitted, kCommitStep))
            return nullptr;
        ioPool.fCommitted += kCommitStep;
    }
    void* memory = start + ioPool.fHanded;
    ioPool.fHanded += kBlockSize;
    return memory;
}

// Gives the memory of the numbered blocks back to the system (their
// headers read zero after), runs of neighbours in one call; sorts them.
void DiscardBlocks(uint32_t* ioNumbers, size_t inCount) noexcept
{
    std::sort(ioNumbers, ioNumbers + inCount);
    for (size_t first = 0; first < inCount;) {
        size_t end = first + 1;
        while (end < inCount && ioNumbers[end] == ioNumbers[end - 1] + 1)
            ++end;
        char* start = BlockAt(ioNumbers[first]);
        const size_t bytes = (end - first) * kBlockSize;
        QELT_UNPOISON(start, bytes);
        if (!plat::DiscardPages(start, bytes)) {
            // Whatever the system did, the headers read as never touched.
            for (size_t i = first; i < end; ++i)
                std::memset(BlockAt(ioNumbers[i]), 0, kHeaderSize);
        }
        first = end;
    }
}

// Gives the memory of the numbered blocks back to the system and lists them
// with the blocks never touched; the pool's lock not held.
void DiscardAsClean(Pool& ioPool, uint32_t* ioNumbers, size_t inCount) noexcept
{
    DiscardBlocks(ioNumbers, inCount);
    std::lock_guard<std::mutex> lock(ioPool.fLock);
    std::copy(ioNumbers, ioNumbers + inCount, ioPool.fClean + ioPool.fCleanCount);
    ioPool.fCleanCount += inCount;
}

// A pooled block with its memory, or null; under the pool's lock.
void* TakeDirty(Pool& ioPool) noexcept
{
    if (ioPool.fDiscardCount > 0)
        return BlockAt(ioPool.fDiscard[--ioPool.fDiscardCount]);
    if (ioPool.fDirtyCount > 0)
        return BlockAt(ioPool.fDirty[--ioPool.fDirtyCount]);
    return nullptr;
}

// A block for an import's next carve of inClass's room, with the memory it
// had if any; null when the arena has none left (or does not exist).
void* TakeFromPool(int inClass) noexcept
{
    Pool& pool = sPool;
    void* memory = nullptr;
    bool fromDirty = false;
    {
        std::lock_guard<std::mutex> lock(pool.fLock);
        // A whole block wants memory already there; a smaller room wants
        // pages never touched, so that a small tree held long holds little.
        if (inClass == kWhole && (memory = TakeDirty(pool)) != nullptr) {
            // Taken.
        } else if (pool.fCleanCount > 0) {
            memory = BlockAt(pool.fClean[--pool.fCleanCount]);
        } else if ((memory = TakeFresh(pool)) != nullptr) {
            // Taken.
        } else if ((memory = TakeDirty(pool)) != nullptr) {
            fromDirty = inClass != kWhole;
        }
    }
    if (fromDirty) {
        // Only the room carved may hold memory once the tree is made.
        Block* block = static_cast<Block*>(memory);
        const size_t page = plat::PageSize();
        const size_t room = (ClassRoom(inClass) + page - 1) & ~(page - 1);
        const size_t touched = static_cast<size_t>(block->fTouchedKB) * 1024;
        if (touched > room) {
            QELT_UNPOISON(memory, kBlockSize);
            if (plat::DiscardPages(static_cast<char*>(memory) + room, touched - room))
                block->fTouchedKB = static_cast<uint16_t>(room / 1024);
        }
    }
    return memory;
}

// Puts a block no thread keeps into the pool.
void PutInPool(void* ioBlock) noexcept
{
    Pool& pool = sPool;
    uint32_t batch[kDiscardBatch];
    {
        std::lock_guard<std::mutex> lock(pool.fLock);
        if (pool.fDirtyCount < kMostPooled) {
            pool.fDirty[pool.fDirtyCount++] = NumberOf(ioBlock);
            return;
        }
        pool.fDiscard[pool.fDiscardCount++] = NumberOf(ioBlock);
        if (pool.fDiscardCount < kDiscardBatch)
            return;
        std::copy(pool.fDiscard, pool.fDiscard + kDiscardBatch, batch);
        pool.fDiscardCount = 0;
    }
    DiscardAsClean(pool, batch, kDiscardBatch);
}

// Gives the memory of every pooled block back to the system.
void DiscardPool() noexcept
{
    Pool& pool = sPool;
    uint32_t numbers[kMostPooled + kDiscardBatch];
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(pool.fLock);
        while (void* block = TakeDirty(pool))
            numbers[count++] = NumberOf(block);
    }
    DiscardAsClean(pool, numbers, count);
}

// ---------------------------------------------------------------------------
// The blocks a thread let go, kept for its next imports: kKeptWhole whole
// blocks and one of each smaller room (the first blocks of every import).
// The rest go to the pool.

constexpr uint32_t kKeptWhole = 32;  // 2 MB
static_assert(kKeptWhole * kBlockSize + (kBlockSize - kFirstRoom) == VJSONRegion::kMostKeptBytes);

// Trivially destructible, so that it stays usable after the thread's
// destructors have run; fClosed then sends every block to the pool.
struct BlockCache {
    void* fSmall[kWhole];        // one of each smaller room, or null
    void* fWhole[kKeptWhole];    // the first fWholeCount are kept
    uint32_t fWholeCount;
    bool fClosed;
};

thread_local BlockCache tCache;

// Hands the kept blocks to the pool.
void GiveBack(BlockCache& ioCache) noexcept
{
    for (int i = 0; i < kWhole; ++i) {
        if (void* block = ioCache.fSmall[i]) {
            ioCache.fSmall[i] = nullptr;
            PutInPool(block);
        }
    }
    while (ioCache.fWholeCount > 0)
        PutInPool(ioCache.fWhole[--ioCache.fWholeCount]);
}

// Gives the thread's blocks back when the thread ends.
struct BlockCacheCloser {
    ~BlockCacheCloser()
    {
        tCache.fClosed = true;
        GiveBack(tCache);
    }
};

thread_local BlockCacheCloser tCacheCloser;

// Keeps a block that no object holds any more, or pools it.
void RetireBlock(Block* inBlock) noexcept
{
    const int blockClass = inBlock->fClass;
    sBytesInUse.fetch_sub(ClassRoom(blockClass), std::memory_order_relaxed);
    void* memory = inBlock;
    // All but the header, which the pool reads.
    QELT_POISON(static_cast<char*>(memory) + kHeaderSize, kBlockSize - kHeaderSize);
    BlockCache& cache = tCache;
    if (cache.fClosed) {
        PutInPool(memory);
        return;
    }
    (void)&tCacheCloser;  // constructed with the thread's first kept block
    if (blockClass < kWhole) {
        if (cache.fSmall[blockClass] == nullptr) {
            cache.fSmall[blockClass] = memory;
            return;
        }
    } else if (cache.fWholeCount < kKeptWhole) {
        cache.fWhole[cache.fWholeCount++] = memory;
        return;
    }
    PutInPool(memory);
}

// A block to carve the class's room from, kept or new; null when the arena
// has none.
Block* NewBlock(int inClass) noexcept
{
    BlockCache& cache = tCache;
    void* memory = nullptr;
    if (inClass < kWhole) {
        memory = cache.fSmall[inClass];
        cache.fSmall[inClass] = nullptr;
    } else if (cache.fWholeCount > 0) {
        memory = cache.fWhole[--cache.fWholeCount];
    }
    if (memory == nullptr)
        memory = TakeFromPool(inClass);
    if (memory == nullptr)
        return nullptr;
    QELT_UNPOISON(memory, ClassRoom(inClass));
    // The header of a block used before still says how far it was touched.
    Block* block = static_cast<Block*>(memory);
    const uint16_t touched = block->fTouchedKB;
    block = new (memory) Block{{kCarving}, touched, static_cast<uint8_t>(inClass)};
    sBytesInUse.fetch_add(ClassRoom(inClass), std::memory_order_relaxed);
    return block;
}

// Lowers the block's count by inCount; the last holder retires the block.
void Drop(Block* inBlock, int32_t inCount) noexcept
{
    if (inBlock->fHolders.fetch_sub(inCount, std::memory_order_acq_rel) == inCount)
        RetireBlock(inBlock);
}

// The region stops carving from its block: the count becomes the number of
// objects carved from it still alive.
void StopCarving(void*& ioBlock, char*& ioNext, char*& ioEnd, int32_t& ioCarved) noexcept
{
    Block* block = static_cast<Block*>(ioBlock);
    const size_t carved = static_cast<size_t>(ioNext - static_cast<char*>(ioBlock));
    const auto carvedKB = static_cast<uint16_t>((carved + 1023) / 1024);
    if (carvedKB > block->fTouchedKB)
        block->fTouchedKB = carvedKB;
    QELT_POISON(ioNext, static_cast<size_t>(ioEnd - ioNext));
    Drop(block, kCarving - ioCarved);
    ioBlock = nullptr;
    ioNext = nullptr;
    ioEnd = nullptr;
    ioCarved = 0;
}

}  // namespace

constinit thread_local VJSONRegion::Carving VJSONRegion::sCarving{nullptr, nullptr, nullptr, 0, 0, false};
constinit thread_local VJSONRegion::Pending VJSONRegion::sPending{nullptr, 0, 0};

VJSONRegion::StScope::StScope()
{
    Carving& carving = sCarving;
    if (!carving.fOpen) {
        carving.fOpen = true;
        carving.fNextClass = 0;
        fOpened = true;
    }
}

VJSONRegion::StScope::~StScope()
{
    if (!fOpened)
        return;
    Carving& carving = sCarving;
    carving.fOpen = false;
    if (carving.fBlock != nullptr)
        StopCarving(carving.fBlock, carving.fNext, carving.fEnd, carving.fCarved);
}

void* VJSONRegion::_AllocateElsewhere(size_t inSize)
{
    static_assert(kBlockSize == qelt::kBlockSize);
    static_assert(kMostCarved == kBlockSize / 4);
    if (inSize > kBlockSize * 1024 * 1024)
        throw std::bad_alloc();  // no container asks as much; the sums below stay in range
    const size_t size = _SlotSize(inSize);
    Carving& carving = sCarving;
    if (!carving.fOpen || size > kMostCarved)
        return ::operator new(inSize);
    // The block has no room left for the object (or there is none yet): the
    // next room, or larger for a list that would not fit in it.
    int blockClass = carving.fNextClass;
    while (ClassRoom(blockClass) < kHeaderSize + size)
        ++blockClass;
    Block* block = NewBlock(blockClass);
    if (block == nullptr)
        return ::operator new(inSize);  // no arena: the heap, as outside an import
    if (carving.fBlock != nullptr)
        StopCarving(carving.fBlock, carving.fNext, carving.fEnd, carving.fCarved);
    carving.fBlock = block;
    carving.fNext = reinterpret_cast<char*>(block) + kHeaderSize;
    carving.fEnd = reinterpret_cast<char*>(block) + ClassRoom(blockClass);
    carving.fNextClass = blockClass < kWhole ? blockClass + 1 : blockClass;
    char* memory = carving.fNext;
    carving.fNext += size;
    ++carving.fCarved;
    return memory;
}

size_t VJSONRegion::_KeptBytes() noexcept
{
    const BlockCache& cache = tCache;
    size_t bytes = cache.fWholeCount * kBlockSize;
    for (int i = 0; i < kWhole; ++i) {
        if (cache.fSmall[i] != nullptr)
            bytes += ClassRoom(i);
    }
    return bytes;
}

void VJSONRegion::_GiveBackKept() noexcept
{
    GiveBack(tCache);
    DiscardPool();
}

size_t VJSONRegion::_BlockBytesInUse() noexcept { return sBytesInUse.load(std::memory_order_relaxed); }

size_t VJSONRegion::_ReservedBytes() noexcept { return sReservedBytes.load(std::memory_order_relaxed); }

void* VJSONRegion::AllocateOrNull(size_t inSize) noexcept
{
    try {
        return Allocate(inSize);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void VJSONRegion::_FreeElsewhere(void* inObject, size_t inSize) noexcept
{
    if (inObject == nullptr)
        return;
    if (!InArena(inObject)) {
        ::operator delete(inObject);
        return;
    }
    Block* block = BlockOf(inObject);
    // The slot is never given again.
    QELT_POISON(inObject, inSize);
    Pending& pending = sPending;
    if (pending.fDepth == 0) {
        Drop(block, 1);
        return;
    }
    if (pending.fBlock == block) {
        ++pending.fCount;
        return;
    }
    if (pending.fBlock != nullptr)
        Drop(static_cast<Block*>(pending.fBlock), pending.fCount);
    pending.fBlock = block;
    pending.fCount = 1;
}

void VJSONRegion::_SettlePending() noexcept
{
    Pending& pending = sPending;
    Block* block = static_cast<Block*>(pending.fBlock);
    const int32_t count = pending.fCount;
    pending.fBlock = nullptr;
    pending.fCount = 0;
    Drop(block, count);
}

}  // namespace qelt
