// How an imported tree and an object's own properties are kept: a tree an
// import makes is counted in its graph only once a change links it, its parts
// live as long as someone holds them, cycles made later are still freed,
// and properties keep their insertion order in small and large objects.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "json/json.h"
#include "kernel/VCompareOptions.h"
#include "kernel/VString.h"
#include "kernel/VStringBlock.h"
#include "process/VProcess.h"

namespace qelt {
namespace {

// Counts the destruction of the objects made by NewTreeCounted (their
// implementation is released last when the object goes).
int gTreeCountedDestroyed = 0;

class TreeCountingImplementation : public VObject, public IJSONObject {
public:
    ~TreeCountingImplementation() override { ++gTreeCountedDestroyed; }
};

VJSONObject* NewTreeCounted()
{
    TreeCountingImplementation* implementation = new TreeCountingImplementation();
    VJSONObject* object = new VJSONObject(nullptr, implementation, static_cast<VStorageLocker*>(nullptr));
    implementation->Release();
    return object;
}

VJSONValue ImportTree(const char* inText)
{
    VJSONValue value(JSON_undefined);
    EXPECT_EQ(VJSONImporter::ParseString(VString(inText), value, 0), VE_OK) << inText;
    return value;
}

std::string TextOf(const VJSONValue& inValue)
{
    VString text;
    EXPECT_EQ(inValue.Stringify(text, 0x1), VE_OK);
    return test::ToStd(text);
}

std::vector<std::string> OrderOf(const VJSONObject* inObject)
{
    std::vector<std::string> names;
    for (VJSONPropertyConstOrderedIterator it(inObject, kJSONIterOwnOnly); it.IsValid(); ++it) {
        names.push_back(test::ToStd(it.GetName()));
    }
    return names;
}

// The text of an array of inCount pairs [i,i+1]: its tree takes more memory
// than a thread keeps of the blocks it lets go.
std::string PairsText(int inCount)
{
    std::string text = "[";
    for (int i = 0; i < inCount; ++i)
        text.append(i == 0 ? "[" : ",[").append(std::to_string(i)).append(",").append(std::to_string(i + 1)).append("]");
    text.append("]");
    return text;
}

// Built by appending, which the optimised build's string checks accept.
std::string PairText(int inFirst)
{
    std::string text("[");
    text.append(std::to_string(inFirst)).append(",").append(std::to_string(inFirst + 1)).append("]");
    return text;
}

// The number of holders of a reference-counted object, read by taking one
// more reference and giving it back.
int32_t HoldersOf(const IRefCountable* inObject)
{
    inObject->Retain();
    return inObject->Release();
}

class JSONTreeTest : public ::testing::Test {
protected:
    void SetUp() override { gTreeCountedDestroyed = 0; }
};

constexpr const char* kTreeText = R"({"a":{"b":{"c":1},"list":[1,{"e":2},[3]]},"d":[{"f":"g"}],"n":null})";

TEST_F(JSONTreeTest, AnImportedTreeJoinsOneGraphWholeWhenAChangeLinksOneOfItsContainers)
{
    VJSONValue root = ImportTree(kTreeText);
    ASSERT_TRUE(root.IsObject());
    VJSONValue a = root.GetObject()->GetProperty(VString("a"));
    // The import only lists the tree's containers; nothing is counted yet.
    EXPECT_NE(root.GetObject()->_DeferredGraph(), nullptr);
    EXPECT_EQ(a.GetObject()->_DeferredGraph(), root.GetObject()->_DeferredGraph());

    // Linking a new object into the inner object counts the links of the
    // whole tree, parents and siblings included, as storing them one by one
    // would have.
    a.GetObject()->SetProperty(VString("x"), VJSONValue(JSON_object));
    EXPECT_EQ(a.GetObject()->_DeferredGraph(), nullptr);
    VJSONGraph* graph = a.GetObject()->GetGraph();
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(root.GetObject()->GetGraph(), graph);
    EXPECT_EQ(root.GetObject()->GetPropertyWithPath(VString("d[0]")).GetObject()->GetGraph(), graph);
    // root -> a, root -> d, a -> b, a -> list, list -> {"e"}, list -> [3],
    // d -> {"f"}, a -> x
    EXPECT_EQ(graph->GetInternalReferences(), 8);
    EXPECT_FALSE(graph->HasCycle());
    EXPECT_EQ(a.GetObject()->GetInternalCount(), 1);
    root.GetObject()->SetProperty(VString("y"), VJSONValue(JSON_array));
    EXPECT_EQ(root.GetObject()->GetGraph(), graph);
    EXPECT_EQ(graph->GetInternalReferences(), 9);
    EXPECT_EQ(TextOf(root),
              R"({"a":{"b":{"c":1},"list":[1,{"e":2},[3]],"x":{}},"d":[{"f":"g"}],"n":null,"y":[]})");
}

TEST_F(JSONTreeTest, ARetainedInnerContainerOutlivesItsTree)
{
    struct Case {
        const char* fPath;
        const char* fText;
    };
    const Case cases[] = {
        {"a", R"({"b":{"c":1},"list":[1,{"e":2},[3]]})"},
        {"a.list", R"([1,{"e":2},[3]])"},
        {"d[0]", R"({"f":"g"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fPath);
        VJSONValue inner;
        {
            VJSONValue root = ImportTree(kTreeText);
            inner = root.GetObject()->GetPropertyWithPath(VString(c.fPath));
            ASSERT_TRUE(inner.IsObject() || inner.IsArray());
        }
        // The tree is gone; what was taken out of it still reads whole.
        EXPECT_EQ(TextOf(inner), c.fText);
        // It can still be changed and linked on its own.
        if (VJSONObject* object = inner.GetObject())
            object->SetProperty(VString("again"), VJSONValue(JSON_object));
        else
            inner.GetArray()->Push(VJSONValue(JSON_object));
    }
}

TEST_F(JSONTreeTest, ContainersTakenFromAcrossALargeImportOutliveItAndOneAnother)
{
    // The containers of one import share blocks of memory: taken from the
    // first, a middle and the last part of a large tree, each still reads
    // whole once the tree and the containers let go before it are gone
    // (AddressSanitizer reports a read of what was freed).
    constexpr int kCount = 6000;
    std::string text = "[";
    for (int i = 0; i < kCount; ++i) {
        if (i > 0)
            text += ",";
        text += R"({"i":)" + std::to_string(i) + R"(,"list":[)" + std::to_string(i) + R"(,{"deep":[]}]})";
    }
    text += "]";
    std::vector<VJSONValue> taken;
    {
        VJSONValue root = ImportTree(text.c_str());
        ASSERT_TRUE(root.IsArray());
        ASSERT_EQ(root.GetArray()->GetCount(), static_cast<size_t>(kCount));
        for (int i : {0, kCount / 2, kCount - 1}) {
            taken.push_back(root.GetArray()->GetAt(static_cast<size_t>(i)));
            taken.push_back(taken.back().GetObject()->GetProperty(VString("list")));
        }
    }
    const int indexes[] = {0, kCount / 2, kCount - 1};
    auto expected = [&](size_t inTaken) {
        const std::string i = std::to_string(indexes[inTaken / 2]);
        const std::string list = "[" + i + R"(,{"deep":[]}])";
        return inTaken % 2 == 0 ? R"({"i":)" + i + R"(,"list":)" + list + "}" : list;
    };
    // Let go of them one by one, the objects before the lists they hold.
    for (size_t gone = 0; gone < taken.size(); ++gone) {
        for (size_t k = gone; k < taken.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(TextOf(taken[k]), expected(k));
        }
        // A container made outside the import goes into one made by it.
        if (VJSONArray* list = taken[gone].GetArray())
            list->Push(VJSONValue(JSON_object));
        taken[gone] = VJSONValue(JSON_null);
    }
}

TEST_F(JSONTreeTest, ContainersDroppedWhileTheImportRunsLeaveTheirNeighboursWhole)
{
    // A name given twice drops the container read first while the import
    // still carves from the memory it shares with its neighbours. Whether
    // the dropped one comes first, last or alone in its stretch of memory,
    // the containers kept must read whole after the tree is gone, and all
    // memory must be given back once they go (AddressSanitizer reports a
    // read of what was freed, LeakSanitizer memory never given back).
    struct Case {
        const char* fName;
        const char* fRepeated;  // one item of the top array
        const char* fKept;      // the text of the item's "k" once read
    };
    const Case cases[] = {
        {"object replaced by an object", R"({"k":{"x":[1,2]},"k":{"y":[3]}})", R"({"y":[3]})"},
        {"array replaced by a number", R"({"k":[[1],{"z":0}],"k":7})", "7"},
        {"kept before dropped", R"({"k":{"x":1},"d":[{"a":[]}],"d":null})", R"({"x":1})"},
        {"every container dropped", R"({"k":[],"k":{},"k":"s"})", R"("s")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fName);
        // Enough items to fill several blocks of the import's memory.
        constexpr int kCount = 3000;
        std::string text = "[";
        for (int i = 0; i < kCount; ++i)
            text.append(i == 0 ? "" : ",").append(c.fRepeated);
        text += "]";
        std::vector<VJSONValue> kept;
        {
            VJSONValue root = ImportTree(text.c_str());
            ASSERT_TRUE(root.IsArray());
            ASSERT_EQ(root.GetArray()->GetCount(), static_cast<size_t>(kCount));
            for (int i : {0, 1, kCount / 2, kCount - 1})
                kept.push_back(root.GetArray()->GetAt(static_cast<size_t>(i)));
            EXPECT_EQ(TextOf(root.GetArray()->GetAt(kCount - 1).GetObject()->GetProperty(VString("k"))), c.fKept);
        }
        for (const VJSONValue& item : kept)
            EXPECT_EQ(TextOf(item.GetObject()->GetProperty(VString("k"))), c.fKept);
    }
}

TEST_F(JSONTreeTest, BlocksLetGoAreKeptByTheThreadAndReusedByItsNextImport)
{
    // On a thread of its own, which keeps nothing at first and gives back
    // what it keeps when it ends (LeakSanitizer checks that).
    std::thread([] {
        EXPECT_EQ(VJSONRegion::_KeptBytes(), 0u);
        constexpr int kCount = 40000;
        const std::string text = PairsText(kCount);
        std::string whole;
        VJSONValue pair;
        {
            VJSONValue root = ImportTree(text.c_str());
            ASSERT_TRUE(root.IsArray());
            whole = TextOf(root);
            pair = root.GetArray()->GetAt(kCount / 2);
        }
        // The tree is gone but for one pair: the thread keeps as many of its
        // blocks as it may.
        const size_t kept = VJSONRegion::_KeptBytes();
        EXPECT_GT(kept, VJSONRegion::kMostKeptBytes / 2);
        EXPECT_LE(kept, VJSONRegion::kMostKeptBytes);
        {
            // The next import takes them all again; what it makes, and the
            // pair kept from the first import, read whole.
            VJSONValue again = ImportTree(text.c_str());
            EXPECT_EQ(VJSONRegion::_KeptBytes(), 0u);
            EXPECT_EQ(TextOf(again), whole);
            EXPECT_EQ(TextOf(pair), PairText(kCount / 2));
        }
        pair = VJSONValue(JSON_null);
        EXPECT_GT(VJSONRegion::_KeptBytes(), 0u);
        EXPECT_LE(VJSONRegion::_KeptBytes(), VJSONRegion::kMostKeptBytes);
        // A small import reuses a kept block.
        const size_t before = VJSONRegion::_KeptBytes();
        VJSONValue small = ImportTree("[[1,2]]");
        EXPECT_LT(VJSONRegion::_KeptBytes(), before);
        EXPECT_EQ(TextOf(small), "[[1,2]]");
    }).join();
}

// The resident size of the process, in bytes (0 where it cannot be read).
size_t ResidentBytes()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    size_t kb = 0;
    while (std::fgets(line, sizeof(line), status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kb = std::strtoull(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kb * 1024;
}

TEST_F(JSONTreeTest, AHeldTreeTakesTheRoomItsSizeNeedsAndGivesItAllBackWhenItGoes)
{
    // On a thread of its own, which keeps no blocks at first.
    std::thread([] {
        const size_t inUse = VJSONRegion::_BlockBytesInUse();
        struct Case {
            const char* fName;
            int fPairs;          // 0: the text below
            size_t fMostRoom;    // the most its blocks may take, held
        };
        const Case cases[] = {
            {"a small tree takes only the start of one block", 0, 4096},
            {"a large tree takes about what it needs", 20000, 20000 * 400},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.fName);
            const std::string text = c.fPairs == 0 ? std::string(R"([[1,2],{"a":[]}])") : PairsText(c.fPairs);
            {
                VJSONValue tree = ImportTree(text.c_str());
                EXPECT_GT(VJSONRegion::_BlockBytesInUse(), inUse);
                EXPECT_LE(VJSONRegion::_BlockBytesInUse() - inUse, c.fMostRoom);
                EXPECT_EQ(TextOf(tree), text);
            }
            EXPECT_EQ(VJSONRegion::_BlockBytesInUse(), inUse);
            EXPECT_LE(VJSONRegion::_KeptBytes(), VJSONRegion::kMostKeptBytes);
        }
    }).join();
}

TEST_F(JSONTreeTest, TheMemoryOfBlocksLetGoBeyondWhatIsKeptGoesBackToTheSystem)
{
    // A tree larger than what the thread and the pool keep: when it goes,
    // the process is smaller at once by about what they do not keep, and
    // once what they keep is given back, by about all its blocks took.
    std::thread([] {
        VJSONRegion::_GiveBackKept();
        constexpr int kCount = 150000;
        const std::string text = PairsText(kCount);
        const size_t inUse = VJSONRegion::_BlockBytesInUse();
        size_t treeRoom = 0;
        size_t held = 0;
        {
            VJSONValue tree = ImportTree(text.c_str());
            treeRoom = VJSONRegion::_BlockBytesInUse() - inUse;
            held = ResidentBytes();
        }
        const size_t mostKept = VJSONRegion::kMostKeptBytes + VJSONRegion::kMostPooledBytes;
        ASSERT_GT(treeRoom, mostKept + 4 * 1024 * 1024);
        const size_t released = ResidentBytes();
        VJSONRegion::_GiveBackKept();
        EXPECT_EQ(VJSONRegion::_KeptBytes(), 0u);
        const size_t givenBack = ResidentBytes();
        if (held != 0) {
            EXPECT_GE(held, released + (treeRoom - mostKept) / 2) << "held " << held << ", released " << released;
            EXPECT_GE(held, givenBack + treeRoom / 2) << "held " << held << ", given back " << givenBack;
        }
        // The blocks given back serve the next import again.
        VJSONValue again = ImportTree(text.c_str());
        EXPECT_EQ(TextOf(again.GetArray()->GetAt(kCount - 1)), PairText(kCount - 1));
    }).join();
}

TEST_F(JSONTreeTest, ValuesReadAroundLongArraysStayWholeAndInOrder)
{
    // The elements of the arrays around a long one wait below it while it
    // is read, and the room it took is given back once it is stored: what
    // waits below must come through whole, before and after.
    auto run = [](int inFirst, int inCount) {
        std::string text = "[";
        for (int i = 0; i < inCount; ++i)
            text.append(i == 0 ? "" : ",").append(std::to_string(inFirst + i));
        return text + "]";
    };
    const std::string longA = run(0, 20000);
    const std::string longB = run(7, 9000);
    const std::string cases[] = {
        "[" + longA + "]",
        "[1,[2,\"s\"]," + longA + ",3,[4]]",
        "[[0,[1," + longA + ",2]," + longB + "],[3," + longB + "],4]",
        R"({"a":[1,2],"b":)" + longA + R"(,"c":[[5],)" + longB + R"(],"d":6})",
        "[" + longA + "," + longB + "," + longA + "]",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        VJSONValue tree = ImportTree(text.c_str());
        EXPECT_EQ(TextOf(tree), text);
    }
}

TEST_F(JSONTreeTest, ATreeLetGoOnAnotherThreadWhileItsImporterGoesOnKeepsWhatIsHeld)
{
    // One thread imports and hands the tree to another, which lets it go
    // while the first imports again; containers taken from the tree before
    // it went read whole on either thread until they go too.
    constexpr int kCount = 20000;
    const std::string text = PairsText(kCount);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        VJSONValue root = ImportTree(text.c_str());
        ASSERT_TRUE(root.IsArray());
        std::vector<VJSONValue> taken;
        for (int i : {0, kCount / 2, kCount - 1})
            taken.push_back(root.GetArray()->GetAt(static_cast<size_t>(i)));
        VJSONValue takenThere = root.GetArray()->GetAt(kCount / 3);
        size_t keptThere = 0;
        std::thread other([&root, &takenThere, &keptThere, &text] {
            root = VJSONValue(JSON_null);
            EXPECT_EQ(TextOf(takenThere), PairText(kCount / 3));
            takenThere = VJSONValue(JSON_null);
            keptThere = VJSONRegion::_KeptBytes();
            // This thread's own import starts from the blocks it kept.
            VJSONValue own = ImportTree(text.c_str());
            EXPECT_EQ(TextOf(own.GetArray()->GetAt(7)), PairText(7));
        });
        VJSONValue meanwhile = ImportTree(text.c_str());
        EXPECT_EQ(TextOf(meanwhile.GetArray()->GetAt(kCount - 1)), PairText(kCount - 1));
        other.join();
        EXPECT_GT(keptThere, 0u);
        const int indexes[] = {0, kCount / 2, kCount - 1};
        for (size_t k = 0; k < taken.size(); ++k)
            EXPECT_EQ(TextOf(taken[k]), PairText(indexes[k]));
    }
}

TEST_F(JSONTreeTest, ContainersOfOneRegionLetGoOnTwoThreadsAtOnceAreEachFreedOnce)
{
    // Pairs imported in turns into one region, each its own tree, every
    // other one going to each thread, so that both let go of containers of
    // the same blocks at the same time, each counting its frees down at the
    // end of its teardown: a block freed twice would be handed to two
    // imports, and counted off twice in the room blocks take; a block never
    // freed would stay counted. (The containers of one tree share its graph,
    // which one thread at a time may change: each thread has trees of its
    // own.)
    constexpr int kCount = 20000;
    const size_t inUse = VJSONRegion::_BlockBytesInUse();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        VJSONValue lists[2] = {VJSONValue(JSON_array), VJSONValue(JSON_array)};
        {
            std::vector<VJSONValue> halves[2];
            {
                VJSONRegion::StScope region;
                for (int i = 0; i < kCount; ++i)
                    halves[i % 2].push_back(ImportTree(PairText(i).c_str()));
            }
            for (int k = 0; k < 2; ++k)
                lists[k].GetArray()->SwapValues(halves[k]);
        }
        std::thread threads[2];
        for (int k = 0; k < 2; ++k) {
            threads[k] = std::thread([&lists, k] {
                EXPECT_EQ(TextOf(lists[k].GetArray()->GetAt(1)), PairText(2 + k));
                lists[k] = VJSONValue(JSON_null);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(VJSONRegion::_BlockBytesInUse(), inUse);
    }
}

TEST_F(JSONTreeTest, ATreeHoldingContainersOfAnotherImportLetsBothGoWhole)
{
    // The teardown of one tree frees containers of two imports in turns;
    // the other import's tree, still held, reads whole afterwards.
    constexpr int kCount = 5000;
    VJSONValue first = ImportTree(PairsText(kCount).c_str());
    VJSONValue second = ImportTree(PairsText(kCount).c_str());
    ASSERT_TRUE(first.IsArray() && second.IsArray());
    const std::string secondText = TextOf(second);
    VJSONValue mixed(JSON_array);
    for (int i = 0; i < kCount; ++i) {
        mixed.GetArray()->Push(first.GetArray()->GetAt(static_cast<size_t>(i)));
        mixed.GetArray()->Push(second.GetArray()->GetAt(static_cast<size_t>(i)));
    }
    first = VJSONValue(JSON_null);
    mixed = VJSONValue(JSON_null);
    EXPECT_EQ(TextOf(second), secondText);
}

TEST_F(JSONTreeTest, ACycleMadeAfterAnImportIsStillFreed)
{
    // Each case closes a cycle through the imported tree with its first
    // linking change, then lets every outside reference go; the two counted
    // objects stored in leaves of the tree tell whether it was freed
    // (LeakSanitizer checks the rest).
    enum Link { kInnerToRoot, kArrayToRoot, kInnerToItself, kRootToItself, kRootReplacesInner, kRootReplacesElement };
    for (Link link : {kInnerToRoot, kArrayToRoot, kInnerToItself, kRootToItself, kRootReplacesInner,
                      kRootReplacesElement}) {
        SCOPED_TRACE(static_cast<int>(link));
        gTreeCountedDestroyed = 0;
        VJSONValue root = ImportTree(kTreeText);
        VJSONValue inner = root.GetObject()->GetProperty(VString("a"));
        VJSONValue list = inner.GetObject()->GetProperty(VString("list"));
        for (const char* leaf : {"a.list[1]", "d[0]"}) {
            VJSONObject* counted = NewTreeCounted();
            root.GetObject()->GetPropertyWithPath(VString(leaf)).GetObject()->SetProperty(VString("counted"),
                                                                                          VJSONValue(counted));
            counted->Release();
        }
        switch (link) {
            case kInnerToRoot:
                inner.GetObject()->SetProperty(VString("root"), root);
                break;
            case kArrayToRoot:
                list.GetArray()->Push(root);
                break;
            case kInnerToItself:
                inner.GetObject()->SetProperty(VString("self"), inner);
                break;
            case kRootToItself:
                root.GetObject()->SetProperty(VString("self"), root);
                break;
            case kRootReplacesInner:
                // The link to the inner object, never counted, goes as the
                // new one is counted.
                root.GetObject()->SetProperty(VString("a"), root);
                break;
            case kRootReplacesElement:
                list.GetArray()->SetAt(2, root);
                break;
        }
        list.SetNull();
        root.SetNull();
        if (link == kInnerToItself) {
            // The inner object's own cycle keeps it while it is held here;
            // the rest of the tree went with the root.
            EXPECT_EQ(gTreeCountedDestroyed, 1);
        }
        inner.SetNull();
        EXPECT_EQ(gTreeCountedDestroyed, 2);
    }
}

// Containers of classes made from the tree's own, counted as they go.
class TreeCountedObject : public VJSONObject {
public:
    ~TreeCountedObject() override { ++gTreeCountedDestroyed; }
};

class TreeCountedArray : public VJSONArray {
public:
    ~TreeCountedArray() override { ++gTreeCountedDestroyed; }
};

TEST_F(JSONTreeTest, AContainerOfAnotherClassInATreeGoesThroughItsOwnDestructorOnce)
{
    // A container of a class made from the object's or the array's is stored
    // without a graph, as an import stores its own, deep in an imported
    // tree; the tree's teardown, which lets its own containers go directly,
    // must still destroy this one as what it is, once, whether the tree
    // holds its last reference or another holder keeps it past the tree.
    struct Case {
        bool fArray;        // the counted container is an array
        const char* fPath;  // the container of the tree that stores it
        bool fHeldPastTree;
    };
    const Case cases[] = {
        {false, "a.b", false}, {true, "a.b", false}, {false, "a.list", false}, {true, "a.list", false},
        {false, "d[0]", true}, {true, "a.list[2]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fArray << " " << c.fPath << " " << c.fHeldPastTree);
        gTreeCountedDestroyed = 0;
        VJSONValue held;
        {
            VJSONValue root = ImportTree(kTreeText);
            VJSONValue holder = root.GetObject()->GetPropertyWithPath(VString(c.fPath));
            VJSONValue counted = c.fArray ? VJSONValue(static_cast<VJSONArray*>(new TreeCountedArray()))
                                          : VJSONValue(static_cast<VJSONObject*>(new TreeCountedObject()));
            // The value and the maker each hold one reference.
            if (c.fArray)
                counted.GetArray()->Release();
            else
                counted.GetObject()->Release();
            if (c.fHeldPastTree)
                held = counted;
            // Linked in the tree's deferred graph, as the import links its
            // own containers.
            VJSONGraph* tree = root.GetObject()->_DeferredGraph();
            ASSERT_NE(tree, nullptr);
            if (VJSONObject* object = holder.GetObject()) {
                ASSERT_TRUE(object->_StoreUnconnected(VString("counted"), std::move(counted), tree));
            } else {
                ASSERT_TRUE(holder.GetArray()->_PushUnconnected(std::move(counted), tree));
            }
            EXPECT_EQ(root.GetObject()->_DeferredGraph(), tree);
        }
        EXPECT_EQ(gTreeCountedDestroyed, c.fHeldPastTree ? 0 : 1);
        if (c.fHeldPastTree) {
            EXPECT_EQ(TextOf(held), c.fArray ? "[]" : "{}");
            held.SetNull();
            EXPECT_EQ(gTreeCountedDestroyed, 1);
        }
    }
}

TEST_F(JSONTreeTest, EachObjectOfATreeUsesItsClassUntilItGoes)
{
    // Every object takes the class "Object"; a tree's teardown lets its
    // objects go without their destructors, and must still give each use
    // back, and only for the objects that go with it.
    ASSERT_NE(VProcess::sInstance, nullptr);
    VJSONClassStore* store = VProcess::sInstance->GetClassStore();
    ASSERT_NE(store, nullptr);
    VJSONClass* objectClass = VJSONClass::FromClassObject(store->GetObjectClassObject());
    ASSERT_NE(objectClass, nullptr);
    const uint32_t before = objectClass->GetUseCount();
    VJSONValue held;
    {
        // The root, a, a.b, a.list[1] and d[0].
        VJSONValue root = ImportTree(kTreeText);
        EXPECT_EQ(objectClass->GetUseCount(), before + 5);
        held = root.GetObject()->GetPropertyWithPath(VString("a.list[1]"));
        ASSERT_TRUE(held.IsObject());
    }
    EXPECT_EQ(objectClass->GetUseCount(), before + 1);
    EXPECT_EQ(TextOf(held), R"({"e":2})");
    held.SetNull();
    EXPECT_EQ(objectClass->GetUseCount(), before);
}

TEST_F(JSONTreeTest, AContainerOfAnImportGivenALockerAStampAGraphOrAnImplementationLaterKeepsItAndLetsItGo)
{
    // The containers of an imported tree hold none of these until they are
    // given one; each case gives one to an inner object or array of the tree,
    // checks that it reads back and works, then lets the tree go, with the
    // inner container let go with the tree or held past it. The locker and
    // the stamp are held here too: their counts tell whether the container
    // gave them up (LeakSanitizer checks the container's own memory).
    enum Given { kLocker, kStamp, kGraph, kImplementation, kConstruction };
    struct Case {
        Given fGiven;
        const char* fPath;
        bool fHeldPastTree;
    };
    const Case cases[] = {
        {kLocker, "a", false},        {kLocker, "a.list", true},      {kStamp, "a", true},
        {kStamp, "a.list", false},    {kGraph, "a", true},            {kGraph, "a.list", false},
        {kImplementation, "a", true}, {kImplementation, "d[0]", false}, {kConstruction, "a.b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fGiven << " " << c.fPath << " " << c.fHeldPastTree);
        gTreeCountedDestroyed = 0;
        VRefPtr<VStorageLocker> locker = AdoptRef(new VStorageLocker(false, true));
        VRefPtr<VJSONStamp> stamp = AdoptRef(new VJSONStamp());
        VJSONValue inner;
        std::string innerText;
        {
            VJSONValue root = ImportTree(kTreeText);
            inner = root.GetObject()->GetPropertyWithPath(VString(c.fPath));
            VJSONObject* object = inner.GetObject();
            VJSONArray* array = inner.GetArray();
            ASSERT_TRUE(object != nullptr || array != nullptr);
            switch (c.fGiven) {
                case kLocker:
                    if (object != nullptr)
                        object->SetStorageLocker(locker.Get());
                    else
                        array->SetStorageLocker(locker.Get());
                    EXPECT_EQ(object != nullptr ? object->_GetStorageLocker() : array->_GetStorageLocker(),
                              locker.Get());
                    EXPECT_TRUE(object != nullptr ? object->IsSharedGraph() : array->IsSharedGraph());
                    EXPECT_EQ(HoldersOf(locker.Get()), 2);
                    break;
                case kStamp:
                    if (object != nullptr) {
                        object->SetJSONStamp(stamp.Get());
                        object->SetProperty(VString("more"), VJSONValue(1.0));
                    } else {
                        array->SetJSONStamp(stamp.Get());
                        array->Push(VJSONValue(1.0));
                    }
                    EXPECT_EQ(object != nullptr ? object->GetJSONStamp() : array->GetJSONStamp(), stamp.Get());
                    EXPECT_EQ(stamp->GetCounter(), 1u);
                    EXPECT_EQ(HoldersOf(stamp.Get()), 2);
                    break;
                case kGraph:
                    // The new link joins the whole tree to a graph.
                    if (object != nullptr)
                        object->SetProperty(VString("more"), VJSONValue(JSON_array));
                    else
                        array->Push(VJSONValue(JSON_object));
                    EXPECT_NE(object != nullptr ? object->GetGraph() : array->GetGraph(), nullptr);
                    break;
                case kImplementation: {
                    TreeCountingImplementation* implementation = new TreeCountingImplementation();
                    object->_SetImplementation(implementation);
                    EXPECT_EQ(object->GetImplementation(), implementation);
                    implementation->Release();
                    break;
                }
                case kConstruction:
                    object->_SetConstruction(3, true);
                    EXPECT_EQ(object->GetConstructionLevel(), 3);
                    EXPECT_TRUE(object->IsUnderConstruction());
                    break;
            }
            innerText = TextOf(inner);
            if (!c.fHeldPastTree)
                inner.SetNull();
        }
        if (c.fHeldPastTree) {
            // The tree is gone; the inner container still holds what it was
            // given and reads whole.
            EXPECT_EQ(TextOf(inner), innerText);
            if (VJSONObject* object = inner.GetObject()) {
                EXPECT_EQ(object->GetJSONStamp(), c.fGiven == kStamp ? stamp.Get() : nullptr);
                EXPECT_EQ(object->GetConstructionLevel(), c.fGiven == kConstruction ? 3 : 0);
                EXPECT_EQ(object->GetImplementation() != nullptr, c.fGiven == kImplementation);
            } else {
                EXPECT_EQ(inner.GetArray()->_GetStorageLocker(), c.fGiven == kLocker ? locker.Get() : nullptr);
            }
            EXPECT_EQ(gTreeCountedDestroyed, 0);
            inner.SetNull();
        }
        EXPECT_EQ(HoldersOf(locker.Get()), 1);
        EXPECT_EQ(HoldersOf(stamp.Get()), 1);
        EXPECT_EQ(gTreeCountedDestroyed, c.fGiven == kImplementation ? 1 : 0);
    }
}

TEST_F(JSONTreeTest, AnObjectKeepsInsertionOrderThroughRemovalAndReinsertion)
{
    // Small objects are searched by a scan, large ones through their index:
    // both keep the same order.
    for (size_t extra : {size_t(0), size_t(3), VJSONPropertyTable::kIndexThreshold + 5}) {
        SCOPED_TRACE(extra);
        VJSONValue value(JSON_object);
        VJSONObject* object = value.GetObject();
        std::vector<std::string> expected;
        for (const char* name : {"z", "a", "m"}) {
            object->SetProperty(VString(name), VJSONValue(1.0));
            expected.push_back(name);
        }
        for (size_t i = 0; i < extra; ++i) {
            std::string name("p");
            name.append(std::to_string(i));
            object->SetProperty(VString(name.c_str()), VJSONValue(static_cast<double>(i)));
            expected.push_back(name);
        }
        EXPECT_EQ(OrderOf(object), expected);

        object->RemoveProperty(VString("a"));
        expected.erase(expected.begin() + 1);
        EXPECT_EQ(OrderOf(object), expected);
        EXPECT_FALSE(object->HasOwnProperty(VString("a")));

        object->SetProperty(VString("a"), VJSONValue(2.0));
        expected.push_back("a");
        EXPECT_EQ(OrderOf(object), expected);
        // Setting an existing name again keeps its place.
        object->SetProperty(VString("z"), VJSONValue(3.0));
        EXPECT_EQ(OrderOf(object), expected);
        EXPECT_EQ(object->GetProperty(VString("z")).GetNumber(), 3.0);
        EXPECT_EQ(object->GetProperty(VString("a")).GetNumber(), 2.0);
        // The insertion indexes handed out are 0 to n - 1 in that order.
        VJSONPropertyMap map = object->GetInternalProperties();
        ASSERT_EQ(map.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(map.at(VString(expected[i].c_str())).second, i) << expected[i];
    }

    // An imported object, with a name the text gives twice (the last wins
    // and keeps the first place).
    VJSONValue imported = ImportTree(R"({"z":1,"a":2,"m":3,"a":4})");
    EXPECT_EQ(TextOf(imported), R"({"z":1,"a":4,"m":3})");
    imported.GetObject()->RemoveProperty(VString("z"));
    imported.GetObject()->SetProperty(VString("z"), VJSONValue(5.0));
    EXPECT_EQ(TextOf(imported), R"({"a":4,"m":3,"z":5})");
}

TEST_F(JSONTreeTest, AnObjectEmptiedAndFilledAgainAcrossTheIndexThresholdFindsEachMember)
{
    // Removing members one by one takes an object from an index down to a
    // scan and to nothing; filling it again takes it back. At every step each
    // member left is found at its value and the order is the insertion order.
    enum Order { kFirstEachTime, kLastEachTime, kMiddleEachTime };
    const size_t total = VJSONPropertyTable::kIndexThreshold + 4;
    for (Order order : {kFirstEachTime, kLastEachTime, kMiddleEachTime}) {
        SCOPED_TRACE(static_cast<int>(order));
        VJSONValue value(JSON_object);
        VJSONObject* object = value.GetObject();
        std::vector<std::string> names;
        auto check = [&] {
            EXPECT_EQ(OrderOf(object), names);
            EXPECT_EQ(object->GetOwnPropertyCount(), names.size());
            for (const std::string& name : names)
                EXPECT_EQ(object->GetProperty(VString(name.c_str())).GetNumber(), std::stod(name.substr(1))) << name;
        };
        // Adds the member "n<number>" of that number.
        auto add = [&](size_t inNumber) {
            std::string name("n");
            name.append(std::to_string(inNumber));
            object->SetProperty(VString(name.c_str()), VJSONValue(static_cast<double>(inNumber)));
            names.push_back(name);
        };
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < total; ++i)
                add(i + static_cast<size_t>(round) * 100);
            check();
            while (!names.empty()) {
                const size_t at = order == kFirstEachTime  ? 0
                                  : order == kLastEachTime ? names.size() - 1
                                                           : names.size() / 2;
                object->RemoveProperty(VString(names[at].c_str()));
                EXPECT_FALSE(object->HasOwnProperty(VString(names[at].c_str())));
                names.erase(names.begin() + static_cast<std::ptrdiff_t>(at));
                check();
            }
            EXPECT_TRUE(object->IsEmpty());
        }
        // Emptied at once, with an index, then filled again.
        for (size_t i = 0; i < total; ++i)
            add(i + 500);
        object->Clear();
        names.clear();
        check();
        add(7);
        check();
    }
}

TEST(JSONPropertyTableHash, EveryUnitOfANameReachesTheIndexSlot)
{
    // Names that differ in one unit, wherever it stands, must not share the
    // index's slots: otherwise a text of such names (made on purpose, or
    // just numbered keys) turns every look-up into a walk of the table.
    // The slot is the hash's low bits; 12 of them already tell apart the
    // names of a 4096-member object.
    const uint32_t mask = 0xFFF;
    for (int length = 1; length <= 40; ++length) {
        std::u16string base(static_cast<size_t>(length), u'a');
        for (int i = 0; i < length; ++i)
            base[static_cast<size_t>(i)] = static_cast<char16_t>(u'a' + i % 26);
        const uint32_t baseSlot =
            VJSONPropertyTable::Hash(VString(reinterpret_cast<const UniChar*>(base.c_str()))) & mask;
        int sameSlot = 0;
        for (int at = 0; at < length; ++at) {
            for (char16_t unit : {u'0', u'7', u'Z', u'\u00e9'}) {
                std::u16string changed = base;
                changed[static_cast<size_t>(at)] = unit;
                if (changed == base)
                    continue;
                const uint32_t slot =
                    VJSONPropertyTable::Hash(VString(reinterpret_cast<const UniChar*>(changed.c_str()))) & mask;
                if (slot == baseSlot)
                    ++sameSlot;
            }
        }
        // By chance alone about one change in 4096 lands on the same slot.
        EXPECT_LE(sameSlot, 1) << "length " << length;
    }
}

// A table fed as an importer feeds it (room reserved or not, names moved
// in or copied, small or indexed) stores each name once, keeps the first
// position of a name met again and finds every name afterwards.
TEST(JSONPropertyTable, FindOrAppendStoresEachNameOnceAtEverySize)
{
    for (int size : {1, 2, 7, 8, 9, 16, 17, 40}) {
        for (bool reserved : {false, true}) {
            for (bool moved : {false, true}) {
                SCOPED_TRACE(testing::Message() << "size " << size << " reserved " << reserved << " moved " << moved);
                VJSONPropertyTable table;
                if (reserved)
                    table.Reserve(static_cast<size_t>(size));
                auto name = [](int i) {
                    VString text("name_");
                    text.AppendLong(i);
                    return text;
                };
                auto store = [&](int i, double value) {
                    bool appended = false;
                    VJSONValue& stored = moved ? table.FindOrAppend(name(i), VJSONValue(value), appended)
                                               : table.FindOrAppend(static_cast<const VString&>(name(i)),
                                                                    VJSONValue(value), appended);
                    return std::make_pair(&stored, appended);
                };
                for (int i = 0; i < size; ++i) {
                    auto [stored, appended] = store(i, i);
                    ASSERT_TRUE(appended) << i;
                    ASSERT_EQ(stored->GetNumber(), i);
                    // Every name stored so far, met again, is found in place.
                    for (int j = 0; j <= i; j += (i / 4) + 1) {
                        auto [again, appendedAgain] = store(j, -1);
                        ASSERT_FALSE(appendedAgain) << j;
                        ASSERT_EQ(again->GetNumber(), j);
                    }
                }
                ASSERT_EQ(table.size(), static_cast<size_t>(size));
                for (int i = 0; i < size; ++i) {
                    EXPECT_EQ(table.Find(name(i)), static_cast<size_t>(i));
                    EXPECT_TRUE(table[static_cast<size_t>(i)].fName.EqualToString(name(i), true));
                }
                EXPECT_EQ(table.Find(name(size)), VJSONPropertyTable::kNotFound);
            }
        }
    }
}

TEST_F(JSONTreeTest, ALargeObjectFindsEveryMemberThroughItsIndex)
{
    // Names that differ only in the middle, or only in their last unit, may
    // share index slots: the index must tell them apart by their text.
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        std::string name("abcdefgh-");
        name.append(std::to_string(1000 + i)).append("-ijklmnop");
        names.push_back(name);
    }
    for (int i = 0; i < 40; ++i) {
        std::string name("k");
        name.append(std::to_string(i));
        names.push_back(name);
    }
    for (int i = 0; i < 20; ++i)
        names.push_back(std::to_string(138586300 + i));
    VJSONValue value(JSON_object);
    VJSONObject* object = value.GetObject();
    for (size_t i = 0; i < names.size(); ++i)
        object->SetProperty(VString(names[i].c_str()), VJSONValue(static_cast<double>(i)));
    ASSERT_EQ(object->GetOwnPropertyCount(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(object->GetProperty(VString(names[i].c_str())).GetNumber(), static_cast<double>(i)) << names[i];
    EXPECT_FALSE(object->HasOwnProperty(VString("abcdefgh-0999-ijklmnop")));
    EXPECT_FALSE(object->HasOwnProperty(VString("k40")));
    EXPECT_FALSE(object->HasOwnProperty(VString("138586320")));
    EXPECT_TRUE(object->GetProperty(VString("")).IsUndefined());

    // Every other member goes; the rest are still found at their values, the
    // removed ones are not, and the order is the insertion order.
    std::vector<std::string> kept;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i % 2 == 0)
            object->RemoveProperty(VString(names[i].c_str()));
        else
            kept.push_back(names[i]);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const VJSONValue found = object->GetProperty(VString(names[i].c_str()));
        if (i % 2 == 0)
            EXPECT_TRUE(found.IsUndefined()) << names[i];
        else
            EXPECT_EQ(found.GetNumber(), static_cast<double>(i)) << names[i];
    }
    EXPECT_EQ(OrderOf(object), kept);

    // The same members read from a text.
    std::string text = "{";
    for (size_t i = 0; i < names.size(); ++i)
        text.append(i == 0 ? "\"" : ",\"").append(names[i]).append("\":").append(std::to_string(i));
    text += "}";
    VJSONValue imported = ImportTree(text.c_str());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(imported.GetObject()->GetProperty(VString(names[i].c_str())).GetNumber(), static_cast<double>(i));
    EXPECT_TRUE(imported.GetObject()->DeepEqualTo(imported.GetObject(), VCompareOptions()));
}

TEST_F(JSONTreeTest, ANameReadAgainReplacesTheValueInItsFirstPlaceInSmallAndLargeObjects)
{
    // The importer stores an object's members in one go; a repeated name
    // must find its first entry whether the object is scanned or indexed.
    struct Case {
        const char* fText;
        const char* fExpected;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"a":9})",
         R"({"a":9,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8})"},
        {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"h":11,"i":12,"k":13})",
         R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":11,"i":12,"j":10,"k":13})"},
        {R"({"100001":1,"100002":2,"100003":3,"100004":4,"100005":5,"100006":6,"100007":7,"100008":8,)"
         R"("100009":9,"100001":10,"100009":11})",
         R"({"100001":10,"100002":2,"100003":3,"100004":4,"100005":5,"100006":6,"100007":7,"100008":8,)"
         R"("100009":11})"},
    };
    for (const Case& c : cases) {
        VJSONValue imported = ImportTree(c.fText);
        EXPECT_EQ(TextOf(imported), c.fExpected) << c.fText;
    }
}

// The text of an array of inCount objects whose names repeat: each has
// "id" and "kind", and one of inDistinct names "field_<n>".
std::string RepeatedNamesText(int inCount, int inDistinct)
{
    std::string text = "[";
    for (int i = 0; i < inCount; ++i) {
        text.append(i == 0 ? "{" : ",{").append(R"("id":)").append(std::to_string(i));
        text.append(R"(,"kind":"k","field_)").append(std::to_string(i % inDistinct)).append(R"(":[1]})");
    }
    text.append("]");
    return text;
}

// The count of the block a name holds.
unsigned int NameCount(const VString& inName)
{
    return VStringBlock::GetCount(const_cast<UniChar*>(inName.GetCPointer()), inName.GetCapacity());
}

TEST_F(JSONTreeTest, ANameSharedWithAStringKeptOutsideTheTreeOutlivesItsTeardown)
{
    // Few distinct names, and more than a teardown counts down together.
    for (int distinct : {1, 7, 900}) {
        SCOPED_TRACE(distinct);
        VString kept;
        VJSONValue inner;
        {
            VJSONValue root = ImportTree(RepeatedNamesText(3000, distinct).c_str());
            ASSERT_TRUE(root.IsArray());
            VJSONObject* first = root.GetArray()->GetAt(0).GetObject();
            ASSERT_NE(first, nullptr);
            VJSONPropertyConstOrderedIterator it(first, kJSONIterOwnOnly);
            ASSERT_TRUE(it.IsValid());
            kept = it.GetName();
            // The name's block is the one the tree's objects share.
            ASSERT_EQ(kept.GetCPointer(), it.GetName().GetCPointer());
            ASSERT_GT(NameCount(kept), 2u);
            // An inner object taken out keeps its own share of the names.
            inner = root.GetArray()->GetAt(1);
        }
        EXPECT_EQ(test::ToStd(kept), "id");
        // The outside string and the kept object are the only holders.
        EXPECT_EQ(NameCount(kept), 2u);
        EXPECT_EQ(OrderOf(inner.GetObject()), (std::vector<std::string>{"id", "kind", "field_" + std::to_string(1 % distinct)}));
        inner = VJSONValue(JSON_undefined);
        EXPECT_EQ(NameCount(kept), 1u);
    }
}

TEST_F(JSONTreeTest, ATreeLetGoWhileAnotherThreadCopiesItsNamesLeavesExactCounts)
{
    // The other thread takes and drops copies of names the tree shares
    // (each a locked count) while this thread tears the tree down.
    for (int round = 0; round < 5; ++round) {
        VJSONValue root = ImportTree(RepeatedNamesText(2000, 5).c_str());
        std::vector<VString> names;
        for (VJSONPropertyConstOrderedIterator it(root.GetArray()->GetAt(0).GetObject(), kJSONIterOwnOnly);
             it.IsValid(); ++it)
            names.push_back(it.GetName());
        ASSERT_EQ(names.size(), 3u);
        std::atomic<bool> started{false};
        std::atomic<bool> stop{false};
        std::thread other([&names, &started, &stop] {
            std::vector<VString> held(names);
            started = true;
            while (!stop.load()) {
                for (const VString& name : held) {
                    VString copy(name);
                    EXPECT_FALSE(copy.IsEmpty());
                }
            }
        });
        while (!started.load())
            std::this_thread::yield();
        root = VJSONValue(JSON_undefined);
        stop = true;
        other.join();
        EXPECT_EQ(test::ToStd(names[0]), "id");
        EXPECT_EQ(test::ToStd(names[1]), "kind");
        for (const VString& name : names)
            EXPECT_EQ(NameCount(name), 1u) << test::ToStd(name);
    }
}

}  // namespace
}  // namespace qelt
