// The address space that imports take for their blocks: it grows with the
// blocks in use, so that a process under a limit of its address space still
// has the rest for its other needs; and where no more can be had, imports
// take the ordinary heap and give the same trees. Each test runs in a
// program of its own (a death-test child), whose arena nothing has used yet.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "json/json.h"
#include "kernel/VCppMemMgr.h"
#include "kernel/VMemory.h"
#include "kernel/VString.h"
#include "kernel/VSystem.h"

namespace qelt {
namespace {

constexpr size_t kMB = size_t{1} << 20;

// The text of an array of inCount pairs [i,i+1], from inFirst on.
std::string RegionPairsText(int inFirst, int inCount)
{
    std::string text = "[";
    for (int i = inFirst; i < inFirst + inCount; ++i) {
        text.append(i == inFirst ? "[" : ",[").append(std::to_string(i)).append(",");
        text.append(std::to_string(i + 1)).append("]");
    }
    return text + "]";
}

// The tree of a text that must read without error, or undefined.
VJSONValue RegionImport(const std::string& inText)
{
    VJSONValue value(JSON_undefined);
    if (VJSONImporter::ParseString(VString(inText.c_str()), value, 0) != VE_OK)
        value.SetUndefined();
    return value;
}

std::string RegionText(const VJSONValue& inValue)
{
    VString text;
    if (inValue.Stringify(text, kJSONWriteQuoted) != VE_OK)
        return "<not written>";
    return test::ToStd(text);
}

// Lets the process take no more than inHeadroom bytes of address space
// beyond what it takes now (the soft limit, which LiftAddressSpaceLimit
// raises again).
bool LimitAddressSpace(size_t inHeadroom)
{
    const size_t used = VSystem::VirtualMemoryUsedSize();
    struct rlimit limit;
    if (used == 0 || ::getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    limit.rlim_cur = static_cast<rlim_t>(used + inHeadroom);
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

bool LiftAddressSpaceLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

// Whether the memory manager gives a block of inSize bytes (given back at once).
bool GivesBlock(size_t inSize)
{
    void* block = VMemory::NewPtr(inSize, kMemTag_MemBuffer);
    VMemory::DisposePtr(block);
    return block != nullptr;
}

using JSONRegionTest = test::FreshProgramTest;

[[noreturn]] void ProportionChild()
{
    test::ChildChecks check;
    check(VJSONRegion::_ReservedBytes() == 0, "nothing is reserved before the first import");
    const std::string small = R"([[1,2],{"a":[]}])";
    VJSONValue smallTree = RegionImport(small);
    check(RegionText(smallTree) == small, "a small tree reads whole");
    check(VJSONRegion::_BlockBytesInUse() > 0, "the small tree lives in the arena");
    check(VJSONRegion::_ReservedBytes() > 0 && VJSONRegion::_ReservedBytes() <= 32 * kMB,
          "a small import reserves a few megabytes at most");
    // A tree of some 35 MB of blocks, more than the first reservations.
    const std::string large = RegionPairsText(0, 200000);
    VJSONValue largeTree = RegionImport(large);
    const size_t inUse = VJSONRegion::_BlockBytesInUse();
    check(inUse > 24 * kMB, "the large tree lives in the arena");
    check(VJSONRegion::_ReservedBytes() <= 2 * inUse + 32 * kMB,
          "the address space reserved grows in proportion to the blocks in use");
    check(RegionText(largeTree) == large, "the large tree reads whole");
    std::_Exit(check.Passed() ? 0 : 1);
}

TEST_F(JSONRegionTest, TheArenaReservesAddressSpaceInProportionToTheBlocksInUse)
{
    EXPECT_EXIT(ProportionChild(), ::testing::ExitedWithCode(0), "");
}

// The address sanitizer keeps terabytes of address space for its shadow
// memory, and its allocator does not meet a limit of the address space as
// the system's does: the tests under a limit run in the optimised build.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITH_THE_ADDRESS_SANITIZER() GTEST_SKIP() << "address-space limits are checked in the optimised build"
#else
#define SKIP_WITH_THE_ADDRESS_SANITIZER() (void)0
#endif

[[noreturn]] void LargeBlockChild(size_t inHeadroom, size_t inBlock)
{
    test::ChildChecks check;
    check(LimitAddressSpace(inHeadroom), "the limit is set");
    const std::string small = R"({"a":[1,2,{"b":"c"}],"d":{}})";
    VJSONValue tree = RegionImport(small);
    check(RegionText(tree) == small, "a small tree reads whole under the limit");
    check(VJSONRegion::_BlockBytesInUse() > 0, "the small tree lives in the arena");
    check(GivesBlock(inBlock), "the memory manager still gives the large block");
    VJSONValue again = RegionImport(small);
    check(RegionText(again) == small, "the next import reads whole too");
    std::_Exit(check.Passed() ? 0 : 1);
}

TEST_F(JSONRegionTest, AfterASmallImportUnderALimitOfTheAddressSpaceTheMemoryManagerStillGivesALargeBlock)
{
    SKIP_WITH_THE_ADDRESS_SANITIZER();
    struct Case {
        const char* fName;
        size_t fHeadroom;  // beyond what the process takes
        size_t fBlock;     // asked of the memory manager after the import
    };
    const Case cases[] = {
        {"a limit a little above 16 GB, then a block of 1 GB", (size_t{16} << 30) + 512 * kMB, size_t{1} << 30},
        {"a limit a few hundred MB above, then half of them", 384 * kMB, 192 * kMB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fName);
        EXPECT_EXIT(LargeBlockChild(c.fHeadroom, c.fBlock), ::testing::ExitedWithCode(0), "");
    }
}

[[noreturn]] void HeapOnlyChild()
{
    test::ChildChecks check;
    const std::vector<std::string> texts = {
        R"([[1,2],{"a":[]}])",
        R"({"name":"value","list":[true,false,null,1.5,"x"],"inner":{"deep":{"deeper":[[],{}]}}})",
        RegionPairsText(0, 3000),
    };
    // Below what the arena's least reservation takes.
    check(LimitAddressSpace(3 * kMB), "the limit is set");
    std::vector<VJSONValue> trees;
    for (const std::string& text : texts)
        trees.push_back(RegionImport(text));
    check(VJSONRegion::_ReservedBytes() == 0, "the arena has no address space");
    check(VJSONRegion::_BlockBytesInUse() == 0, "no tree lives in the arena");
    check(LiftAddressSpaceLimit(), "the limit is lifted");
    for (size_t i = 0; i < texts.size(); ++i)
        check(RegionText(trees[i]) == texts[i], "a tree read through the heap is the tree of its text");
    // Let go, taken apart and read again.
    trees.clear();
    check(RegionText(RegionImport(texts.back())) == texts.back(), "an import after them reads whole");
    std::_Exit(check.Passed() ? 0 : 1);
}

TEST_F(JSONRegionTest, WithoutAddressSpaceForTheArenaImportsTakeTheHeapAndGiveTheSameTrees)
{
    SKIP_WITH_THE_ADDRESS_SANITIZER();
    EXPECT_EXIT(HeapOnlyChild(), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void ArenaStopsGrowingChild()
{
    test::ChildChecks check;
    // The arena's first reservation, then a limit below what any further
    // one takes: trees are read and held until the blocks run out, and a
    // few more after that.
    constexpr int kPairs = 600;
    VJSONValue first = RegionImport(RegionPairsText(0, kPairs));
    const size_t room = VJSONRegion::_BlockBytesInUse();
    const size_t reserved = VJSONRegion::_ReservedBytes();
    check(room > 0 && reserved > 0, "the first tree lives in the arena");
    check(LimitAddressSpace(3 * kMB + kMB / 2), "the limit is set");
    std::vector<VJSONValue> trees;
    std::vector<int> firsts;
    int fromTheHeap = 0;
    const size_t most = 2 * reserved / room + 16;
    for (size_t i = 0; i < most && fromTheHeap < 4; ++i) {
        const int pairFirst = static_cast<int>(i + 1) * kPairs;
        const size_t before = VJSONRegion::_BlockBytesInUse();
        trees.push_back(RegionImport(RegionPairsText(pairFirst, kPairs)));
        firsts.push_back(pairFirst);
        if (VJSONRegion::_BlockBytesInUse() - before < room / 2)
            ++fromTheHeap;
    }
    check(fromTheHeap == 4, "once the arena could grow no more, trees took the heap");
    check(VJSONRegion::_ReservedBytes() == reserved, "the arena kept its first reservation alone");
    check(LiftAddressSpaceLimit(), "the limit is lifted");
    bool whole = true;
    for (size_t i = 0; i < trees.size(); ++i)
        whole = whole && RegionText(trees[i]) == RegionPairsText(firsts[i], kPairs);
    check(whole, "every tree, in the arena, in the heap or in both, reads whole");
    // Trees of both kinds let go in turn, every other first.
    for (size_t i = 0; i < trees.size(); i += 2)
        trees[i] = VJSONValue(JSON_null);
    trees.clear();
    first = VJSONValue(JSON_null);
    check(VJSONRegion::_BlockBytesInUse() == 0, "every block is let go with its trees");
    std::_Exit(check.Passed() ? 0 : 1);
}

TEST_F(JSONRegionTest, WhenTheArenaCanGrowNoMoreTheNextContainersTakeTheHeap)
{
    SKIP_WITH_THE_ADDRESS_SANITIZER();
    EXPECT_EXIT(ArenaStopsGrowingChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qelt
