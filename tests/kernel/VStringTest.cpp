/*
 * Checks VString and the counted blocks behind it. It covers the sizing rule that sets each new
 * block's capacity, copy-on-write sharing through a per-block count, and the texts never written
 * in place: wrapped literals, borrowed blocks and blocks made before the memory manager existed.
 * It also covers batched releases, the editing operations and their position rules, the raw value
 * and stream forms, and the round trip through the platform string. The helpers at the top read a
 * block's count, take a counted record with RetainBuffer, and expose the flags byte.
 * StMemoryManager installs a fresh memory manager for a test's lifetime, and every string made
 * under it must be destroyed before it is.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "files/VConstPtrStream.h"
#include "files/VPtrStream.h"
#include "kernel/VCppMemMgr.h"
#include "kernel/VLong.h"
#include "kernel/VObject.h"
#include "kernel/VString.h"
#include "runtime/VErrorContext.h"
#include "kernel/VStringBlock.h"
#include "platform/PlatString.h"

namespace qelt {
namespace {

using test::Units;

// Lets UTF-16 literals be passed where UniChar pointers are expected.
const UniChar* U(const char16_t* s) { return reinterpret_cast<const UniChar*>(s); }

// The count of the counted block a string holds.
unsigned int BlockCount(const VString& s)
{
    // The count is found from the block's capacity, so the capacity must be the block's own.
    // GetCount takes a non-const pointer but only reads through it.
    return VStringBlock::GetCount(const_cast<UniChar*>(s.GetCPointer()), s.GetCapacity());
}

// A record holding one count of the string's text (RetainBuffer).
VInlineString MakeRecord(const VString& s)
{
    // The count taken by RetainBuffer must later be given back through VStringBlock::Release, or
    // the block is never freed.
    int length = 0, capacity = 0;
    UniChar* block = s.RetainBuffer(&length, &capacity);
    VInlineString record{};
    record.fLength = length;
    record.fString = block;
    record.fCapacity = capacity;
    return record;
}

// The units of a text and the unit behind them (its terminator).
std::u16string WithTerminator(const UniChar* units, int length)
{
    // Reads one unit past the length, so a write that changed the terminator of a shared block
    // would show up as a difference.
    return std::u16string(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(length) + 1);
}

UniChar* BlockOf(const VInlineString& r) { return r.fString; }
int CapacityOf(const VInlineString& r) { return r.fCapacity; }
int LengthOf(const VInlineString& r) { return r.fLength; }

// A string that exposes its flags byte.
class ProbeString : public VString {
public:
    using VString::VString;
    // Exposes a protected member so that tests can compare the raw flags byte against fixed
    // values.
    unsigned char Flags() const { return _GetFlags(); }
    bool IsInline() const { return _IsInline(); }
};

// ---------------------------------------------------------------------------
// Buffer model

TEST(VStringBuffer, GrowthRule)
{
    // The size counts the units of the whole block, and the capacity is three less. For example,
    // (0, 1) gives 8 units and a capacity of 5. For (50, 100) the growth is 101 / 5 = 20, and (100
    // + 20 + 8) rounded down to a multiple of 8 gives 128. From empty, or when length equals
    // needed, the growth is only 2: (0, 100) gives 104. Near the limit, the size is needed plus
    // three, rounded up to even. Requests from 2147483645 upward give 0.
    struct Case {
        int length, needed;
        long long size;
    } cases[] = {{0, 1, 8},      {0, 6, 16},     {3, 6, 16},     {0, 100, 104},
                 {50, 100, 128}, {100, 100, 104}, {10, 200, 248}, {0, 5, 8},
                 // Near the limit: the exact size, with room for the count.
                 {5, 2147483644, 2147483648LL}, {5, 2147483643, 2147483646LL},
                 // Beyond it: refused.
                 {5, 2147483645, 0}, {5, 2147483646, 0}, {5, INT_MAX, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(VString::ComputeProgressiveResize(c.length, c.needed), c.size) << c.length << " " << c.needed;
}

TEST(VStringBuffer, CapacitiesFollowTheGrowthRule)
{
    // An empty string owns no block, so its capacity is 0.
    VString s;
    EXPECT_EQ(s.GetCapacity(), 0);
    s.AppendUniChar('a');
    // The first append asks for 1 unit, which is under 6, so the block is 8 units and the capacity
    // is 8 - 3 = 5.
    EXPECT_EQ(s.GetCapacity(), 5);
    EXPECT_EQ(BlockCount(s), 1u);

    VString fifty;
    for (int i = 0; i < 50; ++i)
        fifty.AppendUniChar('x');
    // Passing true keeps the 50 units. The new capacity is the rule's 128 less 3.
    ASSERT_TRUE(fifty._ReallocBuffer(100, true));
    EXPECT_EQ(fifty.GetCapacity(), 125);
    EXPECT_EQ(fifty.GetLength(), 50);
    EXPECT_EQ(Units(fifty), std::u16string(50, u'x'));

    VString hundred;
    hundred.FromUniString(std::vector<UniChar>(100, 'y').data(), 100);
    // When the length already equals the request, the growth is the minimum of 2: (100 + 2 + 8) /
    // 8 * 8 = 104, which leaves a capacity of 101.
    ASSERT_TRUE(hundred._ReallocBuffer(100, true));
    EXPECT_EQ(hundred.GetCapacity(), 101);
    EXPECT_EQ(Units(hundred), std::u16string(100, u'y'));
}

TEST(VStringBuffer, OversizedRequestsFailAndKeepTheText)
{
    VString s("abc");
    const UniChar* before = s.GetCPointer();
    {
        // The first length past the limit is refused with 'qelt' 107.
        test::StStartedProcess process;
        // The refusal is reported through the current error context. Reading it back needs a
        // started process and an installed context, so only the first refusal is checked this way.
        ASSERT_TRUE(process.IsStarted());
        StErrorContextInstaller errors(true, true);
        EXPECT_FALSE(s._ReallocBuffer(2147483645, true));
        EXPECT_EQ(errors.GetLastError(), QeltError(107));
    }
    // The later refusals are checked only for their result: the block pointer and the text must be
    // exactly as they were.
    EXPECT_FALSE(s._ReallocBuffer(2147483646, true));
    EXPECT_FALSE(s._ReallocBuffer(-1, true));
    EXPECT_EQ(s.GetCPointer(), before);
    EXPECT_EQ(Units(s), u"abc");
}

TEST(VStringBuffer, CopySharesAndWritesCopyFirst)
{
    // Copy construction and assignment each add a count to the block rather than copying units.
    VString a("hello world");
    VString b(a);
    EXPECT_EQ(a.GetCPointer(), b.GetCPointer());
    EXPECT_EQ(BlockCount(a), 2u);

    VString c;
    c = a;
    EXPECT_EQ(BlockCount(a), 3u);

    // A write to a shared block copies first, so a keeps the old block and its count drops from 3
    // to 2.
    b.AppendUniChar('!');
    EXPECT_NE(a.GetCPointer(), b.GetCPointer());
    EXPECT_EQ(Units(a), u"hello world");
    EXPECT_EQ(Units(b), u"hello world!");
    EXPECT_EQ(BlockCount(a), 2u);

    // The last sharer of the old block also copies before writing, leaving a as the only holder
    // with a count of 1.
    c.SetUniChar(1, 'J');
    EXPECT_EQ(Units(c), u"Jello world");
    EXPECT_EQ(Units(a), u"hello world");
    EXPECT_EQ(BlockCount(a), 1u);

    // Truncating a shared block leaves the other holder alone.
    VString d(a);
    // Truncating a shared block must not touch the other holder's length or units.
    d.Truncate(5);
    EXPECT_EQ(Units(d), u"hello");
    EXPECT_EQ(Units(a), u"hello world");
    EXPECT_EQ(a.GetLength(), 11);
}

TEST(VStringBuffer, NullStringsAreNeverShared)
{
    // A null string has no block; copying it makes another null string, and RetainBuffer returns
    // null with zero length and capacity.
    VString null(true);
    EXPECT_TRUE(null.IsNull());
    VString copy(null);
    EXPECT_TRUE(copy.IsNull());
    EXPECT_TRUE(copy.IsEmpty());
    int length = -1, capacity = -1;
    EXPECT_EQ(null.RetainBuffer(&length, &capacity), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(capacity, 0);

    VString text("abc");
    // Assigning from a null string makes the target null too, not merely empty.
    text.FromString(null);
    EXPECT_TRUE(text.IsNull());
    EXPECT_TRUE(text.IsEmpty());

    // Becoming null releases the text; leaving it through a write keeps it.
    VString s("some text");
    s.SetNull(true);
    EXPECT_TRUE(s.IsEmpty());
    // Any write clears the null state; after SetNull the old text is gone, so only xy remains.
    s.AppendCString("xy");
    EXPECT_FALSE(s.IsNull());
    EXPECT_EQ(Units(s), u"xy");
}

TEST(VStringBuffer, MoveTakesTheBlock)
{
    VString a("moved text");
    const UniChar* block = a.GetCPointer();
    // Moving hands the block pointer over without taking a count, and leaves the source empty.
    VString b(std::move(a));
    EXPECT_EQ(b.GetCPointer(), block);
    EXPECT_TRUE(a.IsEmpty());  // NOLINT(bugprone-use-after-move)
    VString c("other");
    c = std::move(b);
    EXPECT_EQ(c.GetCPointer(), block);
    EXPECT_EQ(Units(c), u"moved text");
    EXPECT_EQ(BlockCount(c), 1u);
    // A move into itself must keep the text and the block.
    c = std::move(c);
    EXPECT_EQ(Units(c), u"moved text");
}

// A page of read-only memory holding a zero-terminated UTF-16 text: a
// write into it would crash the test.
class ReadOnlyText {
public:
    explicit ReadOnlyText(const char16_t* text)
    {
        // The page is mapped writable so the text can be copied in, then made read-only. The text,
        // with its terminator, must fit in one page.
        fSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        fPage = ::mmap(nullptr, fSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::u16string s(text);
        std::memcpy(fPage, s.c_str(), (s.size() + 1) * 2);
        ::mprotect(fPage, fSize, PROT_READ);
    }
    // Unmapping at the end of the scope means a string still pointing into the page would fault if
    // read afterwards.
    ~ReadOnlyText() { ::munmap(fPage, fSize); }
    UniChar* Units() const { return static_cast<UniChar*>(fPage); }

private:
    void* fPage;
    size_t fSize;
};

TEST(VStringBuffer, AppendsNeverReallocateMoreOftenThanTheSizingRule)
{
    // Whenever an append replaces the block, the new capacity is at least
    // what the sizing rule gives for the request, so a run of appends never
    // reallocates more often than the rule alone would; the text stays whole.
    for (int piece : {1, 3, 50}) {
        // For each piece size, the test tracks how many times the block was replaced and how many
        // times a model following the rule alone would replace it.
        VString s;
        std::u16string model;
        int ours = 0;
        int rule = 0;
        long long ruleCapacity = 0;
        std::vector<UniChar> units(static_cast<size_t>(piece));
        for (int i = 0; i < 3000; ++i) {
            for (int k = 0; k < piece; ++k)
                units[static_cast<size_t>(k)] = static_cast<UniChar>('a' + (i + k) % 26);
            const int oldLength = s.GetLength();
            const int oldCapacity = s.GetCapacity();
            s.AppendUniChars(units.data(), piece);
            model.append(units.begin(), units.end());
            // The length the append asks for, which is the request given to the rule.
            const int wanted = oldLength + piece;
            // A change in capacity means a new block was made, and the new capacity must be at
            // least the one the rule gives.
            if (s.GetCapacity() != oldCapacity) {
                ++ours;
                EXPECT_GE(s.GetCapacity(), VString::ComputeProgressiveResize(oldLength, wanted) - 3)
                    << "piece " << piece << " at length " << oldLength;
            }
            // The rule model reallocates only when the request exceeds its own capacity, and then
            // takes the rule's capacity as the new one.
            if (wanted > ruleCapacity) {
                ++rule;
                ruleCapacity = VString::ComputeProgressiveResize(oldLength, wanted) - 3;
            }
        }
        EXPECT_EQ(Units(s), model) << "piece " << piece;
        EXPECT_LE(ours, rule) << "piece " << piece;
        // The text appended to itself while the block grows.
        s.AppendUniChars(s.GetCPointer(), s.GetLength());
        // The source points into the block being grown, so the append must read its units before
        // the old block is released.
        EXPECT_EQ(Units(s), model + model) << "piece " << piece;
    }
}

// n units of text, a different letter at each place.
std::u16string Letters(int n)
{
    // The letters repeat every 26 units, so neighbouring units differ and a misplaced copy changes
    // the text.
    std::u16string text;
    for (int i = 0; i < n; ++i)
        text += static_cast<char16_t>(u'a' + i % 26);
    return text;
}

// The sizing rule of string blocks written out plainly: the capacity of the
// block made when a text of inLength units must make room for inNeeded.
long long RuleCapacity(long long inLength, long long inNeeded)
{
    // Any request under 6 units takes an 8-unit block, giving a capacity of 5.
    if (inNeeded < 6)
        return 8 - 3;
    long long growth = 0;
    // There is no proportional growth for a first block, made from empty, or for a request equal
    // to the length. Otherwise the growth is a fifth of needed + 1, capped at 10485760 units.
    if (inLength != 0 && inLength != inNeeded)
        growth = std::min<long long>((inNeeded + 1) / 5, 10485760);
    if (growth < 2)
        growth = 2;
    // Example: (10, 200) gives a growth of 201 / 5 = 40 and 248 units, so the capacity is 245.
    return (inNeeded + growth + 8) / 8 * 8 - 3;
}

// Makes a new memory manager of the given mode the process's for the life
// of the holder (a pooled one with 40 MiB for its pools); the strings made
// meanwhile must be gone before it ends.
class StMemoryManager {
public:
    // The previous manager pointer is saved so it can be restored. Strings made before this holder
    // keep blocks from the previous manager.
    explicit StMemoryManager(EAllocatorKind inKind)
        : fPrevious(VObject::sCppMemMgr), fManager(new VCppMemMgr(inKind))
    {
        // A pooled manager needs a virtual allocation to serve its pools, here 40 MiB.
        if (inKind == eAllocatorPooled) {
            EXPECT_TRUE(fManager->AddVirtualAllocation(40 * 1024 * 1024, nullptr, false));
        }
        VObject::sCppMemMgr = fManager;
    }
    ~StMemoryManager()
    {
        // The previous manager is restored before the new one is deleted, so no later allocation
        // reaches a deleted manager.
        VObject::sCppMemMgr = fPrevious;
        delete fManager;
    }
    StMemoryManager(const StMemoryManager&) = delete;
    StMemoryManager& operator=(const StMemoryManager&) = delete;

private:
    VCppMemMgr* fPrevious;
    VCppMemMgr* fManager;
};

const char* ModeName(EAllocatorKind inKind) { return inKind == eAllocatorPooled ? "pooled" : "malloc"; }

TEST(VStringBuffer, GrowingAndTruncatingGiveTheCapacitiesOfTheSizingRule)
{
    // Each way of making a text of `length` units `n` units long in one step.
    // `more` units of text are added; Replace puts them in place of the
    // last unit, so it is handed one unit more.
    struct Grow {
        const char* name;
        bool needsText;
        std::function<void(VString&, const std::u16string&)> apply;
    };
    // The apply functions take a string of the start length to the target length n. Insert
    // positions count from 1, so 1 inserts before the first unit.
    const Grow grows[] = {
        {"AppendUniChars", false,
         [](VString& s, const std::u16string& more) { s.AppendUniChars(U(more.c_str()), int(more.size())); }},
        {"AppendUniCString", false,
         [](VString& s, const std::u16string& more) { s.AppendUniCString(U(more.c_str())); }},
        {"AppendString", false,
         [](VString& s, const std::u16string& more) { s.AppendString(VString(U(more.c_str()))); }},
        {"AppendBlock UTF-16", false,
         [](VString& s, const std::u16string& more) { s.AppendBlock(more.data(), more.size() * 2, VTC_UTF_16); }},
        {"AppendCString", false,
         [](VString& s, const std::u16string& more) {
             s.AppendCString(std::string(more.begin(), more.end()).c_str());
         }},
        {"AppendPrintf", false,
         [](VString& s, const std::u16string& more) {
             s.AppendPrintf("%s", std::string(more.begin(), more.end()).c_str());
         }},
        {"operator+ of a text held alone", false,
         [](VString& s, const std::u16string& more) { s = std::move(s) + VString(U(more.c_str())); }},
        {"Insert at the start", false,
         [](VString& s, const std::u16string& more) { s.Insert(VString(U(more.c_str())), 1); }},
        {"Insert in the middle", true,
         [](VString& s, const std::u16string& more) { s.Insert(VString(U(more.c_str())), (s.GetLength() + 1) / 2); }},
        {"Replace the last unit", true,
         [](VString& s, const std::u16string& more) {
             // The last unit is replaced by more plus one extra unit, so the net growth equals the
             // size of more.
             s.Replace(VString(U((more + u"z").c_str())), s.GetLength(), 1);
         }},
    };
    // Each write that keeps the length, on a block shared with another holder.
    const Grow keeps[] = {
        {"SetUniChar", true, [](VString& s, const std::u16string&) { s.SetUniChar(1, 'Q'); }},
        {"Exchange", true, [](VString& s, const std::u16string&) { s.Exchange('a', 'Q', 1, 1); }},
        {"Replace a unit by a unit", true, [](VString& s, const std::u16string&) { s.Replace(VString("Q"), 1, 1); }},
        {"Insert nothing", true, [](VString& s, const std::u16string&) { s.Insert(VString(), 1); }},
    };
    // A cut of the grown text: its new length, the capacity afterwards and
    // whether the block is kept (it is given back only when its capacity is
    // above the length plus an eighth plus 32).
    struct Cut {
        // These cuts follow the rule that a block is given back only when its capacity exceeds
        // length + length / 8 + 32. Cutting 101 to 62 gives 62 + 7 + 32 = 101, so the block is
        // kept. Cutting to 61 gives 100, so the block is given back and the new one has capacity
        // 61. A cut to 82 from capacity 125 gives 124, so the block is given back, and the new one
        // has capacity 85.
        int to, capacity;
        bool kept;
    };
    struct Case {
        int length, n;
        long long size;
        int capacity;
        std::vector<Cut> cuts;
    } cases[] = {
        {0, 1, 8, 5, {{0, 5, true}}},
        {0, 6, 16, 13, {{0, 13, true}}},
        {3, 6, 16, 13, {{3, 13, true}}},
        {0, 100, 104, 101, {{62, 101, true}, {61, 61, false}}},
        {50, 100, 128, 125, {{90, 125, true}, {83, 125, true}, {82, 85, false}}},
        {100, 100, 104, 101, {{62, 101, true}, {61, 61, false}}},
        {10, 200, 248, 245, {{190, 245, true}, {189, 189, false}, {0, 0, false}}},
    };
    // A block grows in each mode of the memory manager its own way; the
    // capacities are the same.
    for (EAllocatorKind mode : {eAllocatorMalloc, eAllocatorPooled}) {
        for (const Case& c : cases) {
            // A fresh manager for each case, so both allocator modes make their blocks from the
            // same starting state.
            StMemoryManager manager(mode);
            EXPECT_EQ(VString::ComputeProgressiveResize(c.length, c.n), c.size) << c.length << " " << c.n;
            const bool sameLength = c.length == c.n;
            // When the length is unchanged the length-keeping writes are run; otherwise the
            // growing operations are.
            for (const Grow& g : sameLength ? std::span<const Grow>(keeps) : std::span<const Grow>(grows)) {
                // Insert in the middle, Replace and the length-keeping writes need an existing
                // unit, so they are skipped when starting from empty.
                if (g.needsText && c.length == 0)
                    continue;
                const std::u16string start = Letters(c.length);
                const std::u16string more = Letters(c.n - c.length);
                // The text of `length` units, on a block of its own (made larger
                // than the rule gives, when it is to be shared, so that the copy
                // made on the write shows its own size).
                auto make = [&](std::unique_ptr<VString>& holder) {
                    auto s = std::make_unique<VString>();
                    s->FromUniString(U(start.c_str()), c.length);
                    // For the length-keeping writes, the block is first enlarged to twice the
                    // length and shared with a holder. The copy made by the write must then show
                    // the rule's capacity, not the enlarged one.
                    if (sameLength) {
                        EXPECT_TRUE(s->_ReallocBuffer(2 * c.length, true));
                        holder = std::make_unique<VString>(*s);
                    }
                    // The same operation is applied anew for each cut, so the cuts do not build on
                    // each other.
                    g.apply(*s, more);
                    return s;
                };
                const std::string where = std::string(g.name) + " from " + std::to_string(c.length) + " to " +
                                          std::to_string(c.n) + " units, " + ModeName(mode) + " mode";
                std::unique_ptr<VString> holder;
                std::unique_ptr<VString> s = make(holder);
                EXPECT_EQ(s->GetLength(), c.n) << where;
                EXPECT_EQ(s->GetCapacity(), c.capacity) << where;
                // A holder exists only in the shared cases, and its text must be untouched by the
                // write.
                if (holder) {
                    EXPECT_EQ(Units(*holder), start) << where;
                }
                for (const Cut& cut : c.cuts) {
                    std::unique_ptr<VString> holderOfCut;
                    std::unique_ptr<VString> t = make(holderOfCut);
                    const std::u16string text = Units(*t);
                    const UniChar* block = t->GetCPointer();
                    t->Truncate(cut.to);
                    EXPECT_EQ(t->GetCapacity(), cut.capacity) << where << ", truncated to " << cut.to;
                    // The pointer stays the same exactly when the rule keeps the block.
                    EXPECT_EQ(t->GetCPointer() == block, cut.kept) << where << ", truncated to " << cut.to;
                    EXPECT_EQ(Units(*t), text.substr(0, static_cast<size_t>(cut.to))) << where << ", truncated to "
                                                                                      << cut.to;
                }
            }
        }
    }
}

TEST(VStringBuffer, AppendsOfSmallPiecesGrowByTheSizingRuleAtEveryStep)
{
    // From empty to a few hundred units, every block a run of appends makes
    // has the capacity the rule gives for the length it had and the length
    // asked: never more.
    struct Path {
        const char* name;
        int inlineCapacity;  // 0 for a plain string
        int piece;
        std::function<void(VString&, const std::u16string&)> append;
    };
    const Path paths[] = {
        {"AppendUniChar", 0, 1, [](VString& s, const std::u16string& p) { s.AppendUniChar(p[0]); }},
        {"AppendUniChar in a VStr<15>", 15, 1, [](VString& s, const std::u16string& p) { s.AppendUniChar(p[0]); }},
        {"AppendUniChars of one unit", 0, 1,
         [](VString& s, const std::u16string& p) { s.AppendUniChars(U(p.c_str()), 1); }},
        {"AppendString of one unit", 0, 1,
         [](VString& s, const std::u16string& p) { s.AppendString(VString(static_cast<UniChar>(p[0]))); }},
        {"AppendCString of one unit", 0, 1,
         [](VString& s, const std::u16string& p) { s.AppendCString(std::string(1, char(p[0])).c_str()); }},
        {"AppendPrintf of one unit", 0, 1, [](VString& s, const std::u16string& p) { s.AppendPrintf("%c", p[0]); }},
        {"AppendLong of one digit", 0, 1, [](VString& s, const std::u16string&) { s.AppendLong(7); }},
        {"Insert of a unit at the end", 0, 1,
         [](VString& s, const std::u16string& p) { s.Insert(static_cast<UniChar>(p[0]), s.GetLength() + 1); }},
        {"Insert of a unit at the start", 0, 1,
         [](VString& s, const std::u16string& p) { s.Insert(static_cast<UniChar>(p[0]), 1); }},
        {"AppendUniChars of three units", 0, 3,
         [](VString& s, const std::u16string& p) { s.AppendUniChars(U(p.c_str()), 3); }},
        {"AppendString of 50 units", 0, 50,
         [](VString& s, const std::u16string& p) { s.AppendString(VString(U(p.c_str()))); }},
    };
    for (EAllocatorKind mode : {eAllocatorMalloc, eAllocatorPooled}) {
        for (const Path& path : paths) {
            StMemoryManager manager(mode);
            const std::string where = std::string(path.name) + ", " + ModeName(mode) + " mode";
            std::unique_ptr<VString> s;
            // VStr<15> starts with an inline capacity of 15, so its first block is made only when
            // the 16th unit is appended.
            if (path.inlineCapacity == 15)
                s = std::make_unique<VStr<15>>();
            else
                s = std::make_unique<VString>();
            ASSERT_EQ(s->GetCapacity(), path.inlineCapacity) << where;
            const std::u16string piece = Letters(path.piece);
            std::vector<long long> ours, rule;
            long long capacity = path.inlineCapacity;
            while (s->GetLength() < 600) {
                const int length = s->GetLength();
                path.append(*s, piece);
                ASSERT_EQ(s->GetLength(), length + path.piece) << where;
                // The rule is replayed: a new block is expected only when the request exceeds the
                // current capacity. For one-unit appends from empty, this gives capacity 5, then
                // RuleCapacity(5, 6) = 13, then RuleCapacity(13, 14) = 21.
                if (length + path.piece > capacity) {
                    capacity = RuleCapacity(length, length + path.piece);
                    rule.push_back(capacity);
                }
                // Only changes of capacity are recorded, so the vector lists each block's capacity
                // once.
                if (ours.empty() || ours.back() != s->GetCapacity())
                    ours.push_back(s->GetCapacity());
            }
            // The first recorded value is the inline capacity, which the rule's list does not
            // contain.
            if (path.inlineCapacity != 0)
                ours.erase(ours.begin());  // the inline buffer, before the first block
            EXPECT_EQ(ours, rule) << where;
        }
    }
}

TEST(VStringBuffer, WrappedLiteralIsNeverWritten)
{
    ReadOnlyText literal(u"literal");
    {
        // The 4096 bytes of room are 2048 units, which leaves 2047 once one unit is kept for the
        // terminator. The pointer is the literal itself, not a copy.
        ProbeString s(literal.Units(), 7, 4096);
        EXPECT_EQ(s.Flags(), 0x52);
        EXPECT_EQ(s.GetCPointer(), literal.Units());
        EXPECT_EQ(s.GetCapacity(), 2047);

        // A copy copies the units into a block of its own.
        VString copy(s);
        EXPECT_NE(copy.GetCPointer(), literal.Units());
        EXPECT_EQ(Units(copy), u"literal");
        // A copy of wrapped text gets its own counted block with a count of 1, rather than sharing
        // the page.
        EXPECT_EQ(BlockCount(copy), 1u);

        // Writes that would fit the wrapped capacity still copy first.
        s.AppendUniChar('!');
        EXPECT_NE(s.GetCPointer(), literal.Units());
        EXPECT_EQ(Units(s), u"literal!");
    }
    struct Edit {
        const char* name;
        void (*apply)(VString&);
        const char16_t* expected;
    } edits[] = {
        {"SetUniChar", [](VString& s) { s.SetUniChar(1, 'L'); }, u"Literal"},
        {"Truncate", [](VString& s) { s.Truncate(3); }, u"lit"},
        {"Remove", [](VString& s) { s.Remove(1, 3); }, u"eral"},
        {"Insert", [](VString& s) { s.Insert('_', 2); }, u"l_iteral"},
        {"Exchange", [](VString& s) { s.Exchange('l', 'L'); }, u"LiteraL"},
        {"SubString", [](VString& s) { s.SubString(2, 3); }, u"ite"},
        {"Validate", [](VString& s) { s.Validate(2); }, u"li"},
    };
    // Each edit wraps the literal afresh. The page is read-only, so any write into it would crash,
    // and the final check confirms the literal still reads as before.
    for (const Edit& e : edits) {
        VString s(literal.Units(), static_cast<unsigned long>(4096));
        e.apply(s);
        EXPECT_EQ(Units(s), e.expected) << e.name;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(literal.Units())), u"literal") << e.name;
    }

    // Wrapping a null pointer gives a null string, whatever length and room are passed.
    VString nullWrap(static_cast<UniChar*>(nullptr), 3, 8);
    EXPECT_TRUE(nullWrap.IsNull());
}

TEST(VStringBuffer, BorrowedBlockIsNeverWritten)
{
    VStr<15> source("borrowed");
    // The source text is inline, so the record is a new, exact-size block with a count of 1.
    VInlineString record = MakeRecord(source);
    UniChar* block = BlockOf(record);
    int capacity = CapacityOf(record);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(VStringBlock::GetCount(block, capacity), 1u);
    {
        // The view uses the block without taking a count, which is why the count is still 1 until
        // a copy is made.
        ProbeString view(record, true);
        EXPECT_EQ(view.Flags(), 0x12);
        EXPECT_EQ(view.GetCPointer(), block);
        // Sharing a borrowed block takes a count of its own.
        VString copy(view);
        EXPECT_EQ(copy.GetCPointer(), block);
        EXPECT_EQ(VStringBlock::GetCount(block, capacity), 2u);

        // Writes to the view copy first, so the borrowed block keeps its original text.
        view.SetUniChar(1, 'B');
        EXPECT_EQ(Units(view), u"Borrowed");
        view.Truncate(3);
        EXPECT_EQ(Units(view), u"Bor");
    }
    // Leaving the scope gives back only the copy's count, so the record's count of 1 is what
    // remains.
    EXPECT_EQ(VStringBlock::GetCount(block, capacity), 1u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(block), LengthOf(record)), u"borrowed");
    // Releasing the record frees the block and clears the record's pointer.
    VStringBlock::Release(record);
    EXPECT_EQ(BlockOf(record), nullptr);
}

TEST(VStringBuffer, InlineRecordSharing)
{
    VString text("shared with a record");
    // The string's count and the record's count make 2.
    VInlineString record = MakeRecord(text);
    EXPECT_EQ(BlockOf(record), text.GetCPointer());
    EXPECT_EQ(LengthOf(record), text.GetLength());
    EXPECT_EQ(CapacityOf(record), text.GetCapacity());
    EXPECT_EQ(BlockCount(text), 2u);
    {
        VString fromRecord(record);
        EXPECT_EQ(BlockCount(text), 3u);
        VString assigned("x");
        // The first FromString takes a count for the record's block; the assigned string's own
        // block is replaced.
        assigned.FromString(record);
        EXPECT_EQ(BlockCount(text), 4u);
        assigned.FromString(record);  // already holds it: no new count
        EXPECT_EQ(BlockCount(text), 4u);
        EXPECT_EQ(Units(assigned), u"shared with a record");
        EXPECT_FALSE(assigned.IsNull());
    }
    // After the scope, the two string holders are gone and the count is back to 2. Assign adds one
    // for other, making 3, and the two releases bring it back to 1, the string's own count.
    VInlineString other{};
    VStringBlock::Assign(other, record);
    EXPECT_EQ(BlockCount(text), 3u);
    VStringBlock::Release(other);
    VStringBlock::Release(record);
    EXPECT_EQ(BlockCount(text), 1u);

    VInlineString empty{};
    // A zeroed record gives an empty string that is not null.
    VString fromEmpty(empty);
    EXPECT_TRUE(fromEmpty.IsEmpty());
    EXPECT_FALSE(fromEmpty.IsNull());
}

TEST(VStringBuffer, RetainBufferOfInlineTextMakesAnExactBlock)
{
    VStr<15> s("abc");
    EXPECT_EQ(s.GetCapacity(), 15);
    int length = 0, capacity = 0;
    // The inline buffer cannot be shared, so RetainBuffer copies the text into a new block sized
    // exactly for its length.
    UniChar* block = s.RetainBuffer(&length, &capacity);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(block, s.GetCPointer());
    EXPECT_EQ(length, 3);
    EXPECT_EQ(capacity, 3);
    // For a capacity of 3 the block is 6 units: three of text plus three more, with the count
    // starting at index 4.
    EXPECT_EQ(VStringBlock::ExactUnits(3), 6);
    EXPECT_EQ(VStringBlock::CountIndex(3), 4);
    EXPECT_EQ(VStringBlock::GetCount(block, capacity), 1u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(block)), u"abc");
    // Release takes the capacity to find the count, so it must match the capacity RetainBuffer
    // reported.
    VStringBlock::Release(block, capacity);
}

// Releases made through a batch are held back until the outermost batch
// of the thread ends, then lower each count by exactly their number.
TEST(VStringBlockBatch, ReleasesWaitForTheOutermostBatchAndCountExactly)
{
    VString kept("a name shared by many holders");
    UniChar* block = const_cast<UniChar*>(kept.GetCPointer());
    // Five copies plus the original give a count of 6.
    std::vector<VString> holders(5, kept);
    ASSERT_EQ(BlockCount(kept), 6u);
    // Text that is not a counted block is left to the destructor.
    VString literal(const_cast<UniChar*>(U(u"wrapped")), 7, ~0UL);
    VStr<15> inline_("inline");
    {
        VStringBlock::StReleaseBatch outer;
        {
            VStringBlock::StReleaseBatch inner;
            EXPECT_TRUE(VStringBlock::IsBatching());
            // The inner batch ends with its releases still pending, since only the outermost batch
            // of the thread applies them.
            for (VString& holder : holders)
                holder._ReleaseBlockBatched();
            literal._ReleaseBlockBatched();
            inline_._ReleaseBlockBatched();
        }
        EXPECT_TRUE(VStringBlock::IsBatching());
        // Five releases are queued against the block, and its count is still 6 until the outer
        // batch ends.
        EXPECT_EQ(VStringBlock::_PendingReleases(block), 5u);
        EXPECT_EQ(BlockCount(kept), 6u);
    }
    EXPECT_FALSE(VStringBlock::IsBatching());
    EXPECT_EQ(VStringBlock::_PendingReleases(block), 0u);
    // When the outer batch ends, the count is lowered by exactly the five pending releases.
    EXPECT_EQ(BlockCount(kept), 1u);
    EXPECT_EQ(Units(kept), u"a name shared by many holders");
    EXPECT_EQ(Units(literal), u"wrapped");
    EXPECT_EQ(Units(inline_), u"inline");
    // A holder whose share went to the batch is an empty string, usable
    // again.
    for (VString& holder : holders) {
        // A holder that gave its share to the batch becomes an empty, usable string before the
        // batch runs.
        EXPECT_TRUE(holder.IsEmpty());
        EXPECT_FALSE(holder.IsNull());
        holder.AppendCString("again");
        EXPECT_EQ(Units(holder), u"again");
    }
}

// More blocks than the batch has room for, released in turn: blocks that
// give up their slot are counted down at once, the rest at the end; each
// block kept elsewhere ends with exactly that holder's count, and every
// other block is freed once (the sanitizers report a double free or a
// leak).
TEST(VStringBlockBatch, ManyBlocksReleasedInTurnEndWithExactCounts)
{
    // Fifteen hundred blocks with three holders each, more than the batch is expected to hold at
    // once.
    constexpr int kBlocks = 1500;
    constexpr int kHoldersEach = 3;
    std::vector<VString> kept;
    std::vector<VString> holders;
    kept.reserve(kBlocks);
    holders.reserve(kBlocks * kHoldersEach);
    for (int i = 0; i < kBlocks; ++i) {
        // The text local is destroyed at the end of each iteration. Each block's count is then
        // three holders, plus one more for every even-numbered block that is kept.
        VString text("block ");
        text.AppendLong(i);
        for (int h = 0; h < kHoldersEach; ++h)
            holders.push_back(text);
        // Every other block is kept outside the batch.
        if (i % 2 == 0)
            kept.push_back(text);
    }
    {
        VStringBlock::StReleaseBatch batch;
        // Holder h of every block, then holder h + 1 of every block.
        for (int h = 0; h < kHoldersEach; ++h) {
            // Holder h of every block is released before any block's next holder. Each block
            // therefore comes back only after all the others, after its slot may have been given
            // up.
            for (int i = 0; i < kBlocks; ++i)
                holders[static_cast<size_t>(i * kHoldersEach + h)]._ReleaseBlockBatched();
        }
    }
    // Kept entry k is block 2k, since only even-numbered blocks were pushed.
    for (size_t k = 0; k < kept.size(); ++k) {
        ASSERT_EQ(BlockCount(kept[k]), 1u) << k;
        VString expected("block ");
        expected.AppendLong(static_cast<int>(k * 2));
        ASSERT_TRUE(kept[k].EqualToString(expected, true)) << k;
    }
}

// A block shared with a thread that keeps taking and dropping copies while
// this thread releases its holders through a batch.
TEST(VStringBlockBatch, ABlockSharedWithAnotherThreadKeepsAnExactCount)
{
    // Twenty rounds give the two threads many chances to overlap.
    for (int round = 0; round < 20; ++round) {
        VString shared("a name another thread holds");
        std::vector<VString> holders(64, shared);
        std::atomic<bool> stop{false};
        // The other thread holds its own count and keeps taking and dropping copies. The count
        // therefore changes while the batch lowers it.
        std::thread other([&shared, &stop] {
            VString held(shared);
            while (!stop.load()) {
                VString copy(held);
                EXPECT_EQ(Units(copy), u"a name another thread holds");
            }
        });
        {
            // The 64 holders are released through the batch while the other thread is still
            // copying.
            VStringBlock::StReleaseBatch batch;
            for (VString& holder : holders)
                holder._ReleaseBlockBatched();
        }
        stop = true;
        other.join();
        // Once the other thread has stopped and its strings are gone, only the original holder's
        // count is left.
        EXPECT_EQ(BlockCount(shared), 1u);
    }
}

TEST(VStringBuffer, TruncateRules)
{
    // A high surrogate at the cut is dropped with its pair.
    VString pair;
    // The units are a, b, c, d, a surrogate pair and z; a cut to 5 ends right after the high
    // surrogate.
    pair.FromUniString(U(u"abcd\xD83D\xDE00z"), 7);
    // With true, the high surrogate left without its pair at the cut is dropped too, giving 4
    // units.
    pair.Truncate(5, true);
    EXPECT_EQ(pair.GetLength(), 4);
    VString cut;
    cut.FromUniString(U(u"abcd\xD83D\xDE00z"), 7);
    cut.Truncate(5, false);
    EXPECT_EQ(cut.GetLength(), 5);

    // Shrinking gives memory back only beyond an eighth plus 32 units.
    for (int cap : {32, 33}) {
        // The source is inline, so MakeRecord makes an exact block whose capacity is exactly cap.
        VStr<40> source;
        source.FromUniString(std::vector<UniChar>(cap, 'q').data(), cap);
        VInlineString record = MakeRecord(source);
        ASSERT_EQ(CapacityOf(record), cap);
        ProbeString s(record);
        // Once the record is released, s is the block's only holder, so the truncation can reuse
        // or free the block without copying.
        VStringBlock::Release(record);
        ASSERT_EQ(BlockCount(s), 1u);
        // Cutting to 0 gives 0 + 0 + 32 = 32. A capacity of 33 exceeds it, so that block is given
        // back and the string returns to inline; 32 is kept.
        s.Truncate(0);
        EXPECT_EQ(s.GetLength(), 0);
        EXPECT_EQ(s.IsInline(), cap == 33) << cap;
        EXPECT_EQ(s.GetCapacity(), cap == 33 ? 0 : 32) << cap;
    }

    VString s("abc");
    // Truncating beyond the length changes nothing, and a negative length empties the string.
    s.Truncate(10);
    s.Truncate(-3);
    EXPECT_EQ(s.GetLength(), 0);
}

TEST(VStringBuffer, ValidateChecksTheCapacity)
{
    VString s;
    // Passing false makes room without keeping text, so the length stays 0 while units are written
    // directly.
    ASSERT_TRUE(s._ReallocBuffer(10, false));
    UniChar* p = const_cast<UniChar*>(s.GetCPointer());
    p[0] = 'o';
    p[1] = 'k';
    int capacity = s.GetCapacity();
    // Validate refuses a length above the capacity or below zero, and leaves the length at 0.
    EXPECT_FALSE(s.Validate(capacity + 1));
    EXPECT_FALSE(s.Validate(-1));
    EXPECT_EQ(s.GetLength(), 0);
    // After SetNull the block is made again; a valid Validate sets the length and clears the null
    // state.
    s.SetNull(true);
    ASSERT_TRUE(s._ReallocBuffer(10, false));
    p = const_cast<UniChar*>(s.GetCPointer());
    p[0] = 'o';
    p[1] = 'k';
    EXPECT_TRUE(s.Validate(2));
    EXPECT_FALSE(s.IsNull());
    EXPECT_EQ(Units(s), u"ok");
}

TEST(VStringBuffer, InlineStringsAvoidTheHeap)
{
    ProbeString plain;
    EXPECT_TRUE(plain.IsInline());
    // VStr<4> holds four units inline, as its capacity of 4 shows.
    VStr<4> four("abcd");
    EXPECT_EQ(four.GetCapacity(), 4);
    EXPECT_EQ(Units(four), u"abcd");
    // The fifth unit takes a block: the request of 5 is under 6, so the capacity becomes 5.
    four.AppendUniChar('e');
    EXPECT_EQ(Units(four), u"abcde");
    EXPECT_GT(four.GetCapacity(), 4);
    // Cutting to 2 gives 2 + 0 + 32 = 34, which is above the capacity of 5, so the block is kept.
    four.Truncate(2);
    EXPECT_EQ(four.GetCapacity(), 5);  // too little to give back
    // An explicit resize to 2 fits the inline room, so the text moves back into it.
    EXPECT_TRUE(four._ReallocBuffer(2, true));
    EXPECT_EQ(four.GetCapacity(), 4);  // back inline
    EXPECT_EQ(Units(four), u"ab");

    // Copies of inline text copy; a VStr copy of a heap string shares.
    VString heap("a text on the heap");
    // The inline room is not used when the source is on a counted block: the block is shared
    // instead.
    VStr<255> big(heap);
    EXPECT_EQ(big.GetCPointer(), heap.GetCPointer());

    // NewString makes exactly the capacity asked for, so ten units fit without any growth.
    std::unique_ptr<VString> made(VString::NewString(10));
    EXPECT_EQ(made->GetCapacity(), 10);
    made->AppendCString("0123456789");
    EXPECT_EQ(made->GetCapacity(), 10);
    EXPECT_EQ(Units(*made), u"0123456789");
}

TEST(VStringBuffer, BlocksMadeBeforeTheMemoryManager)
{
    // Strings built during static initialisation take C-library blocks;
    // they stay usable and are given back (the leak checker would notice).
    VCppMemMgr* manager = VObject::sCppMemMgr;
    // The manager pointer is cleared so these strings are made as if during static initialisation,
    // then restored before any check.
    VObject::sCppMemMgr = nullptr;
    auto early = std::make_unique<ProbeString>();
    early->AppendCString("early");
    VString earlyCopy(*early);
    VString second("second");
    VObject::sCppMemMgr = manager;

    // These flag bits mark a block taken before the memory manager existed.
    EXPECT_EQ(early->Flags() & 0x70, 0x70);
    EXPECT_EQ(early->GetCapacity(), 5);
    // Such a block is never shared, so the copy has its own block.
    EXPECT_NE(earlyCopy.GetCPointer(), early->GetCPointer());  // never shared
    const UniChar* block = early->GetCPointer();
    early->SetUniChar(1, 'E');  // its own block: written in place
    EXPECT_EQ(early->GetCPointer(), block);
    // Growing beyond the early block moves the text onto a counted block owned by the current
    // manager.
    early->AppendCString(" and late");  // moves to a counted block
    EXPECT_EQ(Units(*early), u"Early and late");
    EXPECT_EQ(BlockCount(*early), 1u);
    EXPECT_EQ(Units(earlyCopy), u"early");
    // The early string is destroyed here, while the manager it now uses is still installed.
    early.reset();
}

// A string whose inline buffer holds a five-unit literal.
class LiteralString : public VString {
public:
    // The literal is placed in the inline room, which fRoom provides right after the base object.
    LiteralString() : VString(5, L"h\u00E9llo") {}
    unsigned char Flags() const { return _GetFlags(); }

private:
    UniChar fRoom[5];
};

TEST(VStringBuffer, LiteralInTheInlineBuffer)
{
    LiteralString s;
    EXPECT_EQ(Units(s), u"h\u00E9llo");
    // The flags match those of a wrapped literal, so writes copy first here too.
    EXPECT_EQ(s.Flags(), 0x52);
    EXPECT_EQ(s.GetCapacity(), 5);
    VString copy(s);
    EXPECT_NE(copy.GetCPointer(), s.GetCPointer());
    EXPECT_EQ(Units(copy), u"h\u00E9llo");
    s.AppendCString("!");
    EXPECT_EQ(Units(s), u"h\u00E9llo!");
}

// ---------------------------------------------------------------------------
// Construction and editing

TEST(VStringEdit, Constructors)
{
    // Constructing from a zero unit keeps it as one unit of text, while FromUniChar with zero
    // gives an empty string.
    VString zero(static_cast<UniChar>(0));
    EXPECT_EQ(zero.GetLength(), 1);
    VString c(static_cast<UniChar>('x'));
    EXPECT_EQ(Units(c), u"x");
    VString fromUni(U(u"uni"));
    EXPECT_EQ(Units(fromUni), u"uni");
    // A null UniChar pointer gives an empty string, not a null one.
    VString fromNullUni(static_cast<const UniChar*>(nullptr));
    EXPECT_TRUE(fromNullUni.IsEmpty());
    EXPECT_FALSE(fromNullUni.IsNull());
    VString ascii("plain");
    EXPECT_EQ(Units(ascii), u"plain");
    // A char pointer is read as UTF-8, so four bytes become a surrogate pair.
    VString utf8("caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(Units(utf8), u"caf\u00E9 \U0001F600");
    VString wide(L"w\u00E9de");
    EXPECT_EQ(Units(wide), u"w\u00E9de");
    const char bytes[] = {'h', 0, 'i', 0, '!'};
    // With five UTF-16 bytes, the odd last byte is dropped, giving two units.
    VString block(bytes, 5, VTC_UTF_16);
    EXPECT_EQ(Units(block), u"hi");
    VString fresh;
    EXPECT_FALSE(fresh.IsNull());
    // A newly made string is marked dirty.
    EXPECT_TRUE(fresh.IsDirty());

    VString s("abc");
    s.FromUniChar(0);
    EXPECT_TRUE(s.IsEmpty());
    s.FromUniChar('z');
    EXPECT_EQ(Units(s), u"z");
}

TEST(VStringEdit, AppendAndFromBlock)
{
    VString s("ab");
    s.AppendCString("\xC3\xA9");
    EXPECT_EQ(Units(s), u"ab\u00E9");
    s.AppendCString("xyz");
    EXPECT_EQ(Units(s), u"ab\u00E9xyz");
    // Appending a zero unit adds it as text, so the length grows to 7.
    s.AppendUniChar(0);
    EXPECT_EQ(s.GetLength(), 7);

    VString t;
    const char odd[] = {'A', 0, 'B', 0, 'C'};
    // The reported count is the bytes given, 5, even though only 4 made units.
    EXPECT_EQ(t.FromBlock(odd, 5, VTC_UTF_16), 5u);
    EXPECT_EQ(Units(t), u"AB");
    EXPECT_EQ(t.FromBlock("d\xC3\xA9j\xC3\xA0", 6, VTC_UTF_8), 6u);
    EXPECT_EQ(Units(t), u"d\u00E9j\u00E0");
    // Starting one byte in, the source is not aligned for UTF-16; the four bytes still become two
    // units.
    t.AppendBlock(odd + 1, 4, VTC_UTF_16);  // unaligned source
    EXPECT_EQ(t.GetLength(), 6);
    t.AppendBlock("!", 1, VTC_UTF_8);
    // Positions count from 1, so unit 7 is the last one appended.
    EXPECT_EQ(t.GetUniChar(7), '!');

    const unsigned char bom[] = {0xEF, 0xBB, 0xBF, 'o', 'k'};
    // The UTF-8 byte-order mark overrides the character set asked for, is returned, and is not
    // kept in the text.
    EXPECT_EQ(t.FromBlockWithOptionalBOM(bom, 5, VTC_US_ASCII), VTC_UTF_8);
    EXPECT_EQ(Units(t), u"ok");

    // Appending an empty or null text still marks the string as holding text.
    VString null(true);
    // Even an empty or null text appended clears the null state.
    null.AppendString(VString(true));
    EXPECT_FALSE(null.IsNull());
    VString n2(true);
    n2.AppendUniCString(nullptr);
    EXPECT_FALSE(n2.IsNull());

    VLong number;
    number.FromLong(42);
    VString v("n=");
    v.AppendValue(number);
    // The appended value text is compared by length against the value's own string form.
    EXPECT_EQ(v.GetLength(), 2 + VString([&] {
                                   VString tmp;
                                   number.GetString(tmp);
                                   return tmp;
                               }()).GetLength());
}

TEST(VStringEdit, AppendingAStringToItself)
{
    VString heap("abcdef");
    // Appending a string to itself must read the source before any reallocation replaces it.
    heap.AppendString(heap);
    EXPECT_EQ(Units(heap), u"abcdefabcdef");
    VStr<8> inlined("abcd");
    // The inline case grows out of its eight units on the second doubling, while reading from
    // those same units.
    inlined.AppendString(inlined);
    EXPECT_EQ(Units(inlined), u"abcdabcd");
    inlined.AppendString(inlined);
    EXPECT_EQ(Units(inlined), u"abcdabcdabcdabcd");
    VString part("0123456789");
    part.AppendUniChars(part.GetCPointer() + 2, 3);
    EXPECT_EQ(Units(part), u"0123456789234");
    // The whole string is inserted before position 3: 01, then the full string, then the rest.
    part.Insert(part, 3);
    EXPECT_EQ(Units(part), u"01012345678923423456789234");
    VString rep("abcd");
    // Unit 2, b, is replaced by the whole four-unit string, giving a, abcd, cd.
    rep.Replace(rep, 2, 1);
    EXPECT_EQ(Units(rep), u"aabcdcd");
    VString from("xyz");
    from.FromUniString(from.GetCPointer() + 1, 2);
    EXPECT_EQ(Units(from), u"yz");
    // Its own units read again as bytes of another set.
    VString ascii("AB");
    // The source is the string's own units, read as the four bytes A, 0, B, 0 on a little-endian
    // machine, and each byte becomes one unit.
    ascii.FromBlock(ascii.GetCPointer(), 4, VTC_UTF_8);
    EXPECT_EQ(Units(ascii), std::u16string(u"A\0B\0", 4));
    VString grown("EF");
    grown.AppendBlock(grown.GetCPointer(), 4, VTC_UTF_8);
    EXPECT_EQ(Units(grown), std::u16string(u"EFE\0F\0", 6));
    VStr<8> inlined8("CD");
    inlined8.FromBlock(inlined8.GetCPointer(), 4, VTC_UTF_8);
    EXPECT_EQ(Units(inlined8), std::u16string(u"C\0D\0", 4));
}

TEST(VStringEdit, InsertRemoveReplace)
{
    // Each case runs on a string that shares its block with another holder. The cases show that
    // positions count from 1. Position 0 does nothing, and positions past the end append. Counts
    // beyond the end are clamped, zero or negative counts change nothing, and every write leaves
    // the other holder's text as it was.
    struct Case {
        const char* name;
        void (*apply)(VString&);
        const char16_t* expected;
    } cases[] = {
        {"Insert unit at 0", [](VString& s) { s.Insert('x', 0); }, u"abcd"},
        {"Insert 0 unit", [](VString& s) { s.Insert(static_cast<UniChar>(0), 1); }, u"abcd"},
        {"Insert unit at 99", [](VString& s) { s.Insert('x', 99); }, u"abcdx"},
        {"Insert unit at 1", [](VString& s) { s.Insert('x', 1); }, u"xabcd"},
        {"Insert unit at the last unit", [](VString& s) { s.Insert('x', 4); }, u"abcxd"},
        {"Insert unit after the last unit", [](VString& s) { s.Insert('x', 5); }, u"abcdx"},
        {"Insert text at 3", [](VString& s) { s.Insert(VString("XY"), 3); }, u"abXYcd"},
        {"Insert text at 5", [](VString& s) { s.Insert(VString("XY"), 5); }, u"abcdXY"},
        {"Insert text at 0", [](VString& s) { s.Insert(VString("XY"), 0); }, u"abcd"},
        {"Remove 2,10", [](VString& s) { s.Remove(2, 10); }, u"a"},
        {"Remove 5,1", [](VString& s) { s.Remove(5, 1); }, u"abcd"},
        {"Remove 2,2", [](VString& s) { s.Remove(2, 2); }, u"ad"},
        {"Remove 1,-1", [](VString& s) { s.Remove(1, -1); }, u"abcd"},
        {"Replace 3,5", [](VString& s) { s.Replace(VString("XY"), 3, 5); }, u"abXY"},
        {"Replace 2,1", [](VString& s) { s.Replace(VString("XY"), 2, 1); }, u"aXYcd"},
        {"Replace 5,1", [](VString& s) { s.Replace(VString("XY"), 5, 1); }, u"abcd"},
        {"Replace 1,0", [](VString& s) { s.Replace(VString("XY"), 1, 0); }, u"abcd"},
        {"Replace 2,2 by empty", [](VString& s) { s.Replace(VString(), 2, 2); }, u"ad"},
        {"SubString 2,2", [](VString& s) { s.SubString(2, 2); }, u"bc"},
        {"SubString 3,99", [](VString& s) { s.SubString(3, 99); }, u"cd"},
        {"Exchange none", [](VString& s) { s.Exchange('z', 'y'); }, u"abcd"},
    };
    for (const Case& c : cases) {
        VString s("abcd");
        VString shared(s);
        c.apply(s);
        EXPECT_EQ(Units(s), c.expected) << c.name;
        EXPECT_EQ(Units(shared), u"abcd") << c.name;
    }

    VString huge("ab");
    VString before(huge);
    // A count of INT_MAX must not overflow when added to the position; the whole rest of the
    // string is removed.
    huge.Remove(1, INT_MAX);
    EXPECT_TRUE(huge.IsEmpty());
    // Replacing up to INT_MAX units from position 2 replaces the rest with Q.
    before.Replace(VString("Q"), 2, INT_MAX);
    EXPECT_EQ(Units(before), u"aQ");
}

TEST(VStringEdit, RangesAndExchange)
{
    VString s("abcd");
    // Before(n) gives the units before position n, and After(n) the units after it; both clamp to
    // the text.
    EXPECT_EQ(Units(s.Before(3)), u"ab");
    EXPECT_EQ(Units(s.Before(9)), u"abcd");
    EXPECT_EQ(Units(s.Before(0)), u"");
    EXPECT_EQ(Units(s.After(2)), u"cd");
    EXPECT_EQ(Units(s.After(4)), u"");
    EXPECT_EQ(Units(s.After(0)), u"abcd");

    VString d("old");
    // The count is clamped to the text. A start past the end, a zero count or a negative count
    // each empty the destination.
    s.GetSubString(2, 99, d);
    EXPECT_EQ(Units(d), u"bcd");
    s.GetSubString(5, 1, d);
    EXPECT_TRUE(d.IsEmpty());
    d.FromCString("old");
    s.GetSubString(5, 0, d);
    EXPECT_TRUE(d.IsEmpty());
    s.GetSubString(2, -1, d);
    EXPECT_TRUE(d.IsEmpty());

    // Adding two strings leaves the left operand as it was.
    VString sum = s + VString("ef");
    EXPECT_EQ(Units(sum), u"abcdef");
    EXPECT_EQ(Units(s), u"abcd");

    struct Case {
        int start, count;
        const char16_t* expected;
    } cases[] = {{1, 2, u"bbaa"}, {1, 1, u"baaa"}, {3, 9, u"aabb"}, {0, 1, u"aaaa"}, {1, 0, u"aaaa"}, {5, 1, u"aaaa"}};
    for (const Case& c : cases) {
        VString a("aaaa");
        a.Exchange('a', 'b', c.start, c.count);
        EXPECT_EQ(Units(a), c.expected) << c.start << "," << c.count;
    }
}

TEST(VStringEdit, RemoveWhiteSpaces)
{
    VString s;
    s.FromUniString(U(u" \tab c\t "), 8);
    int leading = -1, trailing = -1;
    // The counters report how many units were removed from each side.
    s.RemoveWhiteSpaces(true, true, &leading, &trailing);
    EXPECT_EQ(Units(s), u"ab c");
    EXPECT_EQ(leading, 2);
    EXPECT_EQ(trailing, 2);

    VString blanks(" \t  ");
    // A string of only blanks is counted entirely as leading, with 0 trailing.
    blanks.RemoveWhiteSpaces(true, true, &leading, &trailing);
    EXPECT_TRUE(blanks.IsEmpty());
    EXPECT_EQ(leading, 4);
    EXPECT_EQ(trailing, 0);

    VString onlyTrailing("  x  ");
    leading = -7;
    // A side not asked for leaves its counter untouched, as the -7 shows.
    onlyTrailing.RemoveWhiteSpaces(false, true, &leading, &trailing);
    EXPECT_EQ(Units(onlyTrailing), u"  x");
    EXPECT_EQ(leading, -7);
    EXPECT_EQ(trailing, 2);
}

TEST(VStringEdit, Swap)
{
    // Null inline string with a one-letter heap string.
    VString null(true);
    VString letter("z");
    // Swapping trades the null state as well as the text.
    null.Swap(letter);
    EXPECT_FALSE(null.IsNull());
    EXPECT_EQ(Units(null), u"z");
    EXPECT_TRUE(letter.IsNull());
    EXPECT_TRUE(letter.IsEmpty());

    VString a("first text");
    VString b("second");
    const UniChar* blockA = a.GetCPointer();
    a.Swap(b);
    EXPECT_EQ(Units(a), u"second");
    EXPECT_EQ(Units(b), u"first text");
    // Heap blocks trade pointers rather than units.
    EXPECT_EQ(b.GetCPointer(), blockA);

    VStr<8> x("abc");
    VStr<8> y("defgh");
    x.Swap(y);
    EXPECT_EQ(Units(x), u"defgh");
    EXPECT_EQ(Units(y), u"abc");
    VStr<4> small("ab");
    VStr<8> longer("abcdefg");
    // The longer text does not fit the four units of inline room, so it must move onto a block in
    // the smaller string.
    small.Swap(longer);
    EXPECT_EQ(Units(small), u"abcdefg");
    EXPECT_EQ(Units(longer), u"ab");
}

TEST(VStringBuffer, ABlockHandedOutIsNeverWrittenByTheStringThatMadeIt)
{
    // A string that grew by appends holds a block no one else knows, and
    // appends to it without looking at the count. Every way of handing the
    // block to another holder must end that: the next append copies first.
    struct Case {
        const char* name;
        // Hands out the block of `grown`; the holder's units, terminator
        // included, are read back through `held` before and after `grown`
        // is written to.
        std::function<std::function<std::u16string()>(VString& grown)> handOut;
    };
    // Each case hands out the grown string's block in a different way, then returns a reader for
    // the holder's units and terminator.
    const std::vector<Case> cases = {
        {"copy construction",
         [](VString& grown) {
             auto held = std::make_shared<VString>(grown);
             return [held] { return WithTerminator(held->GetCPointer(), held->GetLength()); };
         }},
        {"copy assignment",
         [](VString& grown) {
             auto held = std::make_shared<VString>("other");
             *held = grown;
             return [held] { return WithTerminator(held->GetCPointer(), held->GetLength()); };
         }},
        {"a record of the buffer",
         [](VString& grown) {
             // The shared pointer's deleter gives back the record's count when the last reader
             // goes away.
             auto record = std::shared_ptr<VInlineString>(new VInlineString(MakeRecord(grown)),
                                                          [](VInlineString* r) {
                                                              VStringBlock::Release(*r);
                                                              delete r;
                                                          });
             return [record] { return WithTerminator(BlockOf(*record), LengthOf(*record)); };
         }},
        {"a sum with an empty string",
         [](VString& grown) {
             auto held = std::make_shared<VString>(grown + VString());
             return [held] { return WithTerminator(held->GetCPointer(), held->GetLength()); };
         }},
        {"moved away, then copied back",
         [](VString& grown) {
             // The copy is taken while the block is moved away, so the count must still stop the
             // writes that follow in place.
             VString moved(std::move(grown));
             auto held = std::make_shared<VString>(moved);
             grown = std::move(moved);
             return [held] { return WithTerminator(held->GetCPointer(), held->GetLength()); };
         }},
        {"swapped with a heap string, then copied",
         [](VString& grown) {
             VString other("another long text");
             grown.Swap(other);
             auto held = std::make_shared<VString>(other);
             grown.Swap(other);
             return [held] { return WithTerminator(held->GetCPointer(), held->GetLength()); };
         }},
        {"swapped with an inline string, then copied",
         [](VString& grown) {
             VStr<40> other("inline");
             grown.Swap(other);
             auto held = std::make_shared<VString>(other);
             other.Swap(grown);
             return [held] { return WithTerminator(held->GetCPointer(), held->GetLength()); };
         }},
        {"copied on another thread",
         [](VString& grown) {
             auto held = std::make_shared<VString>();
             // The copy is taken on another thread, and the join orders it before the writes that
             // follow.
             std::thread([&grown, held] { *held = grown; }).join();
             return [held] { return WithTerminator(held->GetCPointer(), held->GetLength()); };
         }},
    };
    // The first write after the hand-out fits the block, or outgrows it (a
    // block that grows in place must be one no one else holds).
    for (int outgrow : {0, 100}) {
        // With an outgrow of 0 the first write fits the block; with 100 the block must grow, which
        // is only allowed in place when no one else holds it.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(outgrow == 0 ? "writes that fit" : "a first write that outgrows the block");
            VString grown;
            // Forty two-unit appends make 80 units on a block no other holder knows of.
            for (int i = 0; i < 40; ++i)
                grown.AppendUniChars(U(u"ab"), 2);
            const std::u16string before = WithTerminator(grown.GetCPointer(), grown.GetLength());
            auto held = c.handOut(grown);
            // The hand-out itself must leave both the units and the terminator of the grown string
            // unchanged.
            ASSERT_EQ(WithTerminator(grown.GetCPointer(), grown.GetLength()), before);
            ASSERT_EQ(held(), before);
            const std::u16string extra = Letters(outgrow);
            grown.AppendUniChars(U(extra.c_str()), outgrow);
            grown.AppendUniChar('!');
            grown.AppendUniChars(U(u"xyz"), 3);
            grown.SetUniChar(1, 'Z');
            EXPECT_EQ(held(), before);
            // The expected text drops the saved terminator, adds the extra units, puts Z in the
            // first unit and ends with !xyz.
            std::u16string written = before.substr(0, before.size() - 1) + extra;
            written[0] = u'Z';
            written.append(u"!xyz");
            EXPECT_EQ(Units(grown), written);
        }
    }
}

// Normalisation goes through the current task's international manager;
// without one (no process) the text is left as it is.
TEST(VStringEdit, DecomposeAndComposeRoundTrip)
{
    // No process has been started yet, so Decompose leaves the unit as it is.
    const UniChar eAcute[] = {0x00E9, 0};
    VString alone(eAcute);
    alone.Decompose();
    EXPECT_EQ(Units(alone), u"\u00E9");

    test::StStartedProcess process;
    VString text(eAcute);
    text.Decompose();
    EXPECT_EQ(Units(text), u"e\u0301");
    text.Compose();
    EXPECT_EQ(Units(text), u"\u00E9");

    // A text already in the form keeps its buffer (nothing is rewritten).
    VString ascii("unchanged text of some length");
    // The text is unchanged by either form, so the block must not be replaced.
    const UniChar* before = ascii.GetCPointer();
    ascii.Compose();
    ascii.Decompose();
    EXPECT_EQ(ascii.GetCPointer(), before);
}

// The two forms are the canonical ones: compatibility characters (ligatures,
// circled, full-width and half-width forms, superscripts, styled letters)
// are never folded, while canonical equivalents are, singletons included.
TEST(VStringEdit, ComposeAndDecomposeAreCanonicalAndKeepCompatibilityCharacters)
{
    test::StStartedProcess process;
    struct Case {
        const char* what;
        std::u16string text;
        std::u16string decomposed;
        std::u16string composed;
    };
    // Each row gives an input, its decomposed form and its composed form.
    const Case cases[] = {
        {"ligature fi", u"\uFB01", u"\uFB01", u"\uFB01"},
        {"circled one", u"\u2460", u"\u2460", u"\u2460"},
        {"full-width A", u"\uFF21", u"\uFF21", u"\uFF21"},
        {"half-width ka", u"\uFF76", u"\uFF76", u"\uFF76"},
        {"superscript two", u"x\u00B2", u"x\u00B2", u"x\u00B2"},
        {"black-letter H", u"\u210C", u"\u210C", u"\u210C"},
        {"bold A outside the basic plane", u"\U0001D400", u"\U0001D400", u"\U0001D400"},
        {"e acute, composed", u"\u00E9", u"e\u0301", u"\u00E9"},
        {"e acute, decomposed", u"e\u0301", u"e\u0301", u"\u00E9"},
        {"marks in canonical order", u"a\u0301\u0323", u"a\u0323\u0301", u"\u1EA1\u0301"},
        {"hangul syllable", u"\uD55C", u"\u1112\u1161\u11AB", u"\uD55C"},
        {"hangul jamo", u"\u1112\u1161\u11AB", u"\u1112\u1161\u11AB", u"\uD55C"},
        {"hangul LV syllable and final jamo", u"\uD558\u11AB", u"\u1112\u1161\u11AB", u"\uD55C"},
        {"angstrom sign", u"\u212B", u"A\u030A", u"\u00C5"},
        {"ohm sign", u"\u2126", u"\u03A9", u"\u03A9"},
        {"excluded from composition", u"\u0958", u"\u0915\u093C", u"\u0915\u093C"},
        {"both kinds", u"\uFB01e\u0301\u2460\uFF21\u00B2", u"\uFB01e\u0301\u2460\uFF21\u00B2",
         u"\uFB01\u00E9\u2460\uFF21\u00B2"},
        {"both kinds, composed first", u"caf\u00E9 \uFB01 \u2460", u"cafe\u0301 \uFB01 \u2460",
         u"caf\u00E9 \uFB01 \u2460"},
        {"empty", u"", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VString decomposed = test::S(c.text);
        decomposed.Decompose();
        EXPECT_EQ(Units(decomposed), c.decomposed);
        VString composed = test::S(c.text);
        composed.Compose();
        EXPECT_EQ(Units(composed), c.composed);
        // Each form is stable, and one leads to the other.
        decomposed.Decompose();
        // Applying a form a second time must change nothing, and each form leads to the other.
        EXPECT_EQ(Units(decomposed), c.decomposed);
        composed.Compose();
        EXPECT_EQ(Units(composed), c.composed);
        decomposed.Compose();
        EXPECT_EQ(Units(decomposed), c.composed);
        composed.Decompose();
        EXPECT_EQ(Units(composed), c.decomposed);
    }
}

// ---------------------------------------------------------------------------
// Value kind 10

TEST(VStringValue, RawForm)
{
    VString s("hello");
    unsigned char raw[32] = {};
    // A limit of 9 bytes leaves room for the 4-byte length and two whole units, so 8 bytes are
    // written and the stored length is 2.
    EXPECT_EQ(s.WriteToPtr(raw, false, 9), raw + 8);
    int length;
    std::memcpy(&length, raw, 4);
    EXPECT_EQ(length, 2);
    unsigned long long unused = 0;
    // The full size is 4 + 5 * 2 = 14 bytes, and a limit caps the reported space.
    EXPECT_EQ(s.GetSpace(unused), 14u);
    EXPECT_EQ(s.GetSpace(unused, 9), 9u);

    EXPECT_EQ(s.WriteToPtr(raw), raw + 14);
    EXPECT_EQ(VString::sInfo.GetSizeOfValueDataPtr(raw), 14u);
    std::unique_ptr<VValue> loaded(VString::sInfo.LoadFromPtr(raw));
    EXPECT_EQ(Units(*static_cast<VString*>(loaded.get())), u"hello");

    unsigned char copy[32];
    std::memcpy(copy, raw, sizeof(raw));
    // Swapping converts to the other byte order. On a little-endian machine, the length 5 lands in
    // the last length byte and each unit's letter in its second byte.
    EXPECT_EQ(VString::sInfo.ByteSwapPtr(raw, true), raw + 14);
    EXPECT_EQ(raw[3], 5);
    EXPECT_EQ(raw[5], 'h');
    // Swapping back must restore every byte.
    VString::sInfo.ByteSwapPtr(raw, false);
    EXPECT_EQ(std::memcmp(raw, copy, sizeof(raw)), 0);

    // Loading into a null string clears the null state.
    VString target(true);
    EXPECT_EQ(target.LoadFromPtr(raw), raw + 14);
    EXPECT_FALSE(target.IsNull());
    EXPECT_EQ(Units(target), u"hello");

    EXPECT_EQ(VString::sInfo.GetKind(), VK_STRING);
    EXPECT_EQ(VString::sInfo.GetAvgSpace(), 64u);
    EXPECT_EQ(VValue::ValueInfoFromValueKind(VK_STRING), &VString::sInfo);
    EXPECT_EQ(s.GetValueInfo(), &VString::sInfo);
    // A clone shares the block with the original.
    std::unique_ptr<VValue> clone(s.Clone());
    EXPECT_EQ(static_cast<VString*>(clone.get())->GetCPointer(), s.GetCPointer());
    EXPECT_EQ(s.GetSizeInStream(), 20u);
    EXPECT_EQ(VString().GetSizeInStream(), 4u);
    EXPECT_TRUE(VString::sEmpty.IsEmpty());
    EXPECT_FALSE(VString::sEmpty.IsNull());

    // An 8-byte buffer gets 6 bytes back.
    char dump[8];
    int size = sizeof(dump);
    EXPECT_EQ(s.DebugDump(dump, size), VTC_UTF_16);
    EXPECT_EQ(size, 6);
}

TEST(VStringValue, ConversionsAndOrder)
{
    VLong number;
    VString text("a text on its block");
    VString viaValue;
    // Conversion from another string shares its block instead of copying units.
    viaValue.FromValue(text);
    EXPECT_EQ(viaValue.GetCPointer(), text.GetCPointer());
    VString copy;
    EXPECT_TRUE(copy.FromValueSameKind(&text));
    EXPECT_EQ(copy.GetCPointer(), text.GetCPointer());

    struct Case {
        const char* a;
        const char* b;
        CompareResult expected;
    } cases[] = {{"abc", "abc", CR_EQUAL}, {"abc", "abd", CR_SMALLER}, {"abd", "abc", CR_BIGGER},
                 {"ab", "abc", CR_SMALLER}, {"", "", CR_EQUAL}, {"b", "abc", CR_BIGGER}};
    // Shorter prefixes sort first, and the first differing unit decides, so b sorts after abc.
    for (const Case& c : cases)
        EXPECT_EQ(VString(c.a).CompareTo(VString(c.b)), c.expected) << c.a << " " << c.b;
    EXPECT_TRUE(VString("x").EqualTo(VString("x")));

    // Without a process object a value dumps nothing.
    char buffer[16];
    // Without a process object, the size is reset to 0 and nothing is written.
    int size = sizeof(buffer);
    EXPECT_EQ(number.VValueSingle::DebugDump(buffer, size), VTC_UTF_16);
    EXPECT_EQ(size, 0);
}

// Writes with a VPtrStream and reads the bytes back through a stream over them.
class StreamFixture : public ::testing::Test {
protected:
    // The bytes are copied out before the stream is closed, since the pointer belongs to the
    // stream.
    std::vector<unsigned char> Write(const VString& s, bool swap)
    {
        VPtrStream out;
        out.SetNeedSwap(swap);
        EXPECT_EQ(out.OpenWriting(), VE_OK);
        EXPECT_EQ(s.WriteToStream(&out), VE_OK);
        const unsigned char* p = static_cast<const unsigned char*>(out.GetDataPtr());
        std::vector<unsigned char> bytes(p, p + out.GetDataSize());
        out.CloseWriting();
        return bytes;
    }
    // The last argument, when given, receives how many bytes the read consumed.
    VError Read(const std::vector<unsigned char>& bytes, VString& s, bool swap = false, long long* outPos = nullptr)
    {
        VConstPtrStream in(bytes.data(), bytes.size());
        in.SetNeedSwap(swap);
        EXPECT_EQ(in.OpenReading(), VE_OK);
        VError err = s.ReadFromStream(&in);
        if (outPos != nullptr)
            *outPos = in.GetPos();
        in.CloseReading();
        return err;
    }
    // The integers and units are written in host byte order; the reader is not asked to swap.
    static std::vector<unsigned char> Ints(std::initializer_list<int> ints, std::initializer_list<UniChar> units)
    {
        std::vector<unsigned char> bytes;
        for (int v : ints)
            bytes.insert(bytes.end(), reinterpret_cast<unsigned char*>(&v), reinterpret_cast<unsigned char*>(&v) + 4);
        for (UniChar u : units)
            bytes.insert(bytes.end(), reinterpret_cast<unsigned char*>(&u), reinterpret_cast<unsigned char*>(&u) + 2);
        return bytes;
    }
};

TEST_F(StreamFixture, RoundTrips)
{
    std::vector<unsigned char> empty = Write(VString(), false);
    // An empty string is written as a length of 0 and nothing more.
    EXPECT_EQ(empty, std::vector<unsigned char>(4, 0));
    VString back("x");
    EXPECT_EQ(Read(empty, back), VE_OK);
    EXPECT_TRUE(back.IsEmpty());
    EXPECT_FALSE(back.IsNull());

    std::vector<unsigned char> swapped = Write(VString("abc"), true);
    // Swapped output stores the length as -3 in big-endian order, then each unit big-endian. The
    // negative length marks this form.
    std::vector<unsigned char> expected = {0xFF, 0xFF, 0xFF, 0xFD, 0, 'a', 0, 'b', 0, 'c'};
    EXPECT_EQ(swapped, expected);
    VString read(true);
    EXPECT_EQ(Read(swapped, read, true), VE_OK);
    EXPECT_EQ(Units(read), u"abc");
    EXPECT_FALSE(read.IsNull());

    std::vector<unsigned char> plain = Write(VString("\u00E9t\u00E9"), false);
    // Four length bytes plus three two-byte units make 10 bytes.
    EXPECT_EQ(plain.size(), 10u);
    EXPECT_EQ(Read(plain, read), VE_OK);
    EXPECT_EQ(Units(read), u"\u00E9t\u00E9");
}

TEST_F(StreamFixture, OlderForm)
{
    VString s("keep");
    // A positive length followed by code 1 is read as that many units; the trailing zero unit is
    // not part of the text.
    EXPECT_EQ(Read(Ints({2, 1}, {'A', 'B', 0}), s), VE_OK);
    EXPECT_EQ(Units(s), u"AB");

    VString other("keep");
    // Code 5 followed by bytes up to a zero leaves the string unchanged, with 8 + 3 bytes
    // consumed.
    std::vector<unsigned char> code5 = Ints({2, 5}, {});
    code5.insert(code5.end(), {'x', 'y', 0, 'z'});
    long long pos = 0;
    EXPECT_EQ(Read(code5, other, false, &pos), VE_OK);
    EXPECT_EQ(Units(other), u"keep");
    EXPECT_EQ(pos, 11);
}

TEST_F(StreamFixture, LengthsBeyondTheDataAreABadStream)
{
    // Each length is one the data cannot supply. The read reports QeltError(200), and the string
    // holds the units actually present. Its capacity stays small, showing that no block of the
    // claimed size was made.
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        const char16_t* text;  // the units that were there
    } cases[] = {
        {"INT_MIN", Ints({INT_MIN}, {'a'}), u"a"},
        {"-INT_MAX", Ints({-INT_MAX}, {}), u""},
        {"-1000 with 2 units", Ints({-1000}, {'a', 'b'}), u"ab"},
        {"old INT_MAX", Ints({INT_MAX, 1}, {'a', 'b'}), u"ab"},
        {"old 3 with 3 units", Ints({3, 2}, {'a', 'b', 'c'}), u"abc"},
        {"odd byte", [] {
             std::vector<unsigned char> b = Ints({-2}, {'a'});
             b.push_back('b');
             return b;
         }(), u"a"},
    };
    for (const Case& c : cases) {
        VString s("before");
        EXPECT_EQ(Read(c.bytes, s), QeltError(200)) << c.name;
        EXPECT_EQ(Units(s), c.text) << c.name;
        EXPECT_LE(s.GetCapacity(), 64) << c.name;
    }
    // A truncated header is the stream's error too; the string is unchanged.
    VString s("before");
    // Only two of the four length bytes are present.
    EXPECT_EQ(Read({0xFF, 0xFF}, s), QeltError(200));
    EXPECT_EQ(Units(s), u"before");
}

TEST_F(StreamFixture, ValueWithItsKind)
{
    VPtrStream out;
    ASSERT_EQ(out.OpenWriting(), VE_OK);
    EXPECT_EQ(out.PutValue(VString("kind ten")), VE_OK);
    const unsigned char* p = static_cast<const unsigned char*>(out.GetDataPtr());
    std::vector<unsigned char> bytes(p, p + out.GetDataSize());
    out.CloseWriting();
    // The value's kind is written first as a single byte, so GetValue can rebuild a VString.
    EXPECT_EQ(bytes[0], 10);
    VConstPtrStream in(bytes.data(), bytes.size());
    ASSERT_EQ(in.OpenReading(), VE_OK);
    std::unique_ptr<VValue> value(in.GetValue());
    VString* text = dynamic_cast<VString*>(value.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Units(*text), u"kind ten");
    in.CloseReading();
}

TEST(VStringBuffer, CountsHoldAcrossThreads)
{
    // Copies made and dropped on several threads at once share one block;
    // the count ends where it started (a lost update would double-free or
    // leak the block under the sanitizers).
    VString shared("a text shared between threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                VString copy(shared);
                VString other;
                other = copy;
                // Every hundredth copy is written to, forcing a copy-on-write while other threads
                // change the count.
                if (i % 100 == 0)
                    other.AppendUniChar('!');
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(BlockCount(shared), 1u);
}

// ---------------------------------------------------------------------------
// Platform text

struct PlatRelease {
    // Hands the platform string back through Release when the pointer goes away.
    void operator()(const plat::PlatString* p) const { p->Release(); }
};
using PlatPtr = std::unique_ptr<const plat::PlatString, PlatRelease>;

TEST(VStringPlatform, RoundTripKeepsEveryUnit)
{
    VString s;
    // The units include a lone low surrogate and a lone high one at the end; all six must survive
    // the round trip.
    s.FromUniString(U(u"a\xD83D\xDE00\xDC00z\xD800"), 6);  // lone surrogates too
    PlatPtr text(s.MAC_RetainCFStringCopy());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetLength(), 6);
    VString back;
    back.MAC_FromCFString(text.get());
    EXPECT_EQ(Units(back), Units(s));

    // A null string gives an empty platform string, not a null pointer.
    PlatPtr fromNull(VString(true).MAC_RetainCFStringCopy());
    EXPECT_EQ(fromNull->GetLength(), 0);

    VString keep("unchanged");
    // A null platform string leaves the text unchanged.
    keep.MAC_FromCFString(nullptr);
    EXPECT_EQ(Units(keep), u"unchanged");

    VString made(true);
    // An empty platform string gives an empty string and clears the null state.
    made.MAC_FromCFString(fromNull.get());
    EXPECT_TRUE(made.IsEmpty());
    EXPECT_FALSE(made.IsNull());
}

TEST(VStringPlatform, ChunkedReadMatchesDirectRead)
{
    // 5000 units, read without a direct pointer in chunks of 1024.
    std::string utf8;
    // 2500 one-unit characters, a third of them two-byte UTF-8, plus 1250 four-byte characters at
    // two units each, make 5000 units.
    std::u16string expected;
    for (int i = 0; i < 2500; ++i) {
        if (i % 3 == 0) {
            utf8 += "\xC3\xA9";
            expected += u'\u00E9';
        } else {
            utf8 += static_cast<char>('a' + i % 26);
            expected += static_cast<char16_t>(u'a' + i % 26);
        }
    }
    for (int i = 0; i < 1250; ++i) {
        utf8 += "\xF0\x9F\x98\x80";
        expected += u"\U0001F600";
    }
    ASSERT_EQ(expected.size(), 5000u);
    // A string built from UTF-8 offers no direct unit pointer, so reading it goes through the
    // chunked path.
    PlatPtr chunked(plat::PlatString::CreateFromUTF8(utf8.data(), utf8.size()));
    ASSERT_EQ(chunked->GetUnitsPtr(), nullptr);
    ASSERT_EQ(chunked->GetLength(), 5000);
    // A string built from units exposes them directly, so reading it takes the direct path with
    // the same expected text.
    PlatPtr direct(plat::PlatString::Create(U(expected.c_str()), 5000));
    ASSERT_NE(direct->GetUnitsPtr(), nullptr);

    VString a("old"), b("old");
    a.MAC_FromCFString(chunked.get());
    b.MAC_FromCFString(direct.get());
    EXPECT_EQ(Units(a), expected);
    EXPECT_EQ(Units(b), expected);
}

}  // namespace
}  // namespace qelt
