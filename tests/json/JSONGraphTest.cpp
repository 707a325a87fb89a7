#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "kernel/VString.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"

namespace qelt {
namespace {

// Counts the objects made by NewCounted that have been destroyed: each holds
// an implementation that the object releases last in its destruction.
int gDestroyed = 0;

class CountingImplementation : public VObject, public IJSONObject {
public:
    ~CountingImplementation() override { ++gDestroyed; }
};

VJSONObject* NewCounted()
{
    CountingImplementation* implementation = new CountingImplementation();
    VJSONObject* object = new VJSONObject(nullptr, implementation, static_cast<VStorageLocker*>(nullptr));
    implementation->Release();
    return object;
}

class JSONGraphTest : public ::testing::Test {
protected:
    void SetUp() override { gDestroyed = 0; }
};

TEST_F(JSONGraphTest, AnObjectInsideItselfIsFreed)
{
    VJSONObject* object = NewCounted();
    object->SetProperty(VString("self"), VJSONValue(object));
    ASSERT_NE(object->GetGraph(), nullptr);
    EXPECT_TRUE(object->GetGraph()->HasCycle());
    EXPECT_EQ(object->GetRefCount(), 2);
    object->Release();
    EXPECT_EQ(gDestroyed, 1);
}

TEST_F(JSONGraphTest, TwoObjectsReferringToEachOtherAreFreedWithTheLastOutsideReference)
{
    VJSONObject* a = NewCounted();
    VJSONObject* b = NewCounted();
    a->SetProperty(VString("b"), VJSONValue(b));
    b->SetProperty(VString("a"), VJSONValue(a));
    b->Release();  // b is now held by a only
    EXPECT_EQ(gDestroyed, 0);
    ASSERT_NE(a->GetGraph(), nullptr);
    EXPECT_EQ(a->GetGraph()->GetTotalReferences(), 3);
    EXPECT_EQ(a->GetGraph()->GetInternalReferences(), 2);
    a->Release();
    EXPECT_EQ(gDestroyed, 2);
}

TEST_F(JSONGraphTest, ACycleHeldByAThirdObjectLivesUntilThePropertyGoes)
{
    VJSONObject* holder = NewCounted();
    VJSONObject* a = NewCounted();
    VJSONObject* b = NewCounted();
    holder->SetProperty(VString("a"), VJSONValue(a));
    a->SetProperty(VString("b"), VJSONValue(b));
    b->SetProperty(VString("a"), VJSONValue(a));
    a->Release();
    b->Release();
    EXPECT_EQ(gDestroyed, 0);
    EXPECT_EQ(holder->GetProperty(VString("a")).GetObject()->GetProperty(VString("b")).GetType(), JSON_object);

    holder->RemoveProperty(VString("a"));
    EXPECT_EQ(gDestroyed, 2);
    // The released pair left the graph's figures: only the holder remains.
    ASSERT_NE(holder->GetGraph(), nullptr);
    EXPECT_EQ(holder->GetGraph()->GetTotalReferences(), holder->GetRefCount());
    EXPECT_EQ(holder->GetGraph()->GetInternalReferences(), 0);
    holder->Release();
    EXPECT_EQ(gDestroyed, 3);
}

TEST_F(JSONGraphTest, ClearingOrReplacingTheOnlyLinkToACycleFreesIt)
{
    for (int way = 0; way < 3; ++way) {
        gDestroyed = 0;
        VJSONObject* holder = NewCounted();
        VJSONObject* a = NewCounted();
        VJSONObject* b = NewCounted();
        holder->SetProperty(VString("a"), VJSONValue(a));
        a->SetProperty(VString("b"), VJSONValue(b));
        b->SetProperty(VString("a"), VJSONValue(a));
        a->Release();
        b->Release();
        if (way == 0)
            holder->Clear();
        else if (way == 1)
            holder->SetProperty(VString("a"), VJSONValue(1.0));
        else
            holder->SetProperty(VString("a"), VJSONValue(JSON_undefined));
        EXPECT_EQ(gDestroyed, 2) << way;
        holder->Release();
        EXPECT_EQ(gDestroyed, 3) << way;
    }
}

TEST_F(JSONGraphTest, ArraysDroppingACycleFreeIt)
{
    for (int way = 0; way < 3; ++way) {
        gDestroyed = 0;
        VJSONArray* array = new VJSONArray(static_cast<VStorageLocker*>(nullptr));
        VJSONObject* a = NewCounted();
        VJSONObject* b = NewCounted();
        array->Push(VJSONValue(1.0));
        array->Push(VJSONValue(a));
        a->SetProperty(VString("b"), VJSONValue(b));
        b->SetProperty(VString("a"), VJSONValue(a));
        a->Release();
        b->Release();
        if (way == 0)
            array->RemoveAt(1, 1);
        else if (way == 1)
            array->Resize(1);
        else
            array->Clear();
        EXPECT_EQ(gDestroyed, 2) << way;
        array->Release();
    }
}

TEST_F(JSONGraphTest, ATreeIsNeverEmptiedByTheGraph)
{
    VJSONObject* root = NewCounted();
    VJSONObject* child = NewCounted();
    VJSONObject* leaf = NewCounted();
    root->SetProperty(VString("child"), VJSONValue(child));
    child->SetProperty(VString("leaf"), VJSONValue(leaf));
    leaf->Release();
    ASSERT_NE(root->GetGraph(), nullptr);
    EXPECT_FALSE(root->GetGraph()->HasCycle());
    root->RemoveProperty(VString("child"));
    // The outside reference keeps the subtree whole.
    EXPECT_EQ(gDestroyed, 0);
    EXPECT_EQ(child->GetProperty(VString("leaf")).GetType(), JSON_object);
    child->Release();
    EXPECT_EQ(gDestroyed, 2);
    root->Release();
    EXPECT_EQ(gDestroyed, 3);
}

TEST_F(JSONGraphTest, TheSameObjectTwiceIsNoCycleToFree)
{
    VJSONObject* container = NewCounted();
    VJSONObject* value = NewCounted();
    container->SetProperty(VString("x"), VJSONValue(value));
    container->SetProperty(VString("y"), VJSONValue(value));
    ASSERT_NE(container->GetGraph(), nullptr);
    EXPECT_TRUE(container->GetGraph()->HasCycle());
    EXPECT_EQ(container->GetGraph()->GetInternalReferences(), 2);
    EXPECT_EQ(value->GetInternalCount(), 2);
    container->RemoveProperty(VString("x"));
    EXPECT_EQ(gDestroyed, 0);
    EXPECT_EQ(container->GetProperty(VString("y")).GetObject(), value);
    value->Release();
    EXPECT_EQ(gDestroyed, 0);
    container->Release();
    EXPECT_EQ(gDestroyed, 2);
}

// A cycle whose member is still held from outside survives the loss of its
// last link from the rest of the graph, every property in place.
TEST_F(JSONGraphTest, AMemberHeldOutsideKeepsItsCycleWholeWhenTheLastLinkGoes)
{
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        gDestroyed = 0;
        VRefPtr<VJSONObject> holder = AdoptRef(NewCounted());
        VJSONObject* a = NewCounted();
        VRefPtr<VJSONObject> b = AdoptRef(NewCounted());
        holder->SetProperty(VString("a"), VJSONValue(a));
        a->SetProperty(VString("b"), VJSONValue(b.Get()));
        b->SetProperty(VString("a"), VJSONValue(a));
        a->Release();  // a is held by the holder and by b; b by a and by us
        if (way == 0)
            holder->RemoveProperty(VString("a"));
        else if (way == 1)
            holder->Clear();
        else
            holder = nullptr;
        EXPECT_EQ(gDestroyed, way == 2 ? 1 : 0);
        {
            VJSONValue toA = b->GetProperty(VString("a"));
            ASSERT_EQ(toA.GetType(), JSON_object);
            EXPECT_EQ(toA.GetObject()->GetProperty(VString("b")).GetObject(), b.Get());
        }
        // The pair shares the holder's graph, which never splits: it goes
        // with the last of the three.
        b = nullptr;
        holder = nullptr;
        EXPECT_EQ(gDestroyed, 3);
    }
}

// The same array twice in one object is no cycle: the text writer gives it
// twice, and raises nothing (error 900 is for real cycles).
TEST_F(JSONGraphTest, TheSameArrayTwiceWritesAsTextWithoutError)
{
    VJSONValue inner(JSON_array);
    inner.GetArray()->Push(VJSONValue(1.0));
    VJSONValue root(JSON_object);
    root.SetProperty(VString("x"), inner);
    root.SetProperty(VString("y"), inner);
    StErrorContextInstaller errors(true, true);
    VString text;
    EXPECT_EQ(root.Stringify(text, kJSONWriteQuoted), VError(0));
    EXPECT_EQ(errors.GetLastError(), VError(0));
    std::string bytes;
    for (int i = 0; i < text.GetLength(); ++i)
        bytes += static_cast<char>(text.GetCPointer()[i]);
    EXPECT_EQ(bytes, "{\"x\":[1],\"y\":[1]}");
}

TEST_F(JSONGraphTest, SetAtTheCountIsRefusedAndNeverGrowsTheArray)
{
    VRefPtr<VJSONArray> array = AdoptRef(new VJSONArray(static_cast<VStorageLocker*>(nullptr)));
    array->Push(VJSONValue(1.0));
    VRefPtr<VJSONObject> object = AdoptRef(NewCounted());
    const int before = object->GetRefCount();
    array->SetAt(1, VJSONValue(object.Get()));
    EXPECT_EQ(array->GetCount(), 1u);
    EXPECT_EQ(array->GetAt(0).GetNumber(), 1.0);
    EXPECT_EQ(object->GetRefCount(), before);  // nothing kept a copy
    EXPECT_EQ(object->GetInternalCount(), 0);
}

TEST_F(JSONGraphTest, ConnectingTwoGraphsMergesThem)
{
    VJSONObject* left = NewCounted();
    VJSONObject* leftChild = NewCounted();
    VJSONObject* right = NewCounted();
    VJSONArray* rightChild = new VJSONArray(static_cast<VStorageLocker*>(nullptr));
    left->SetProperty(VString("c"), VJSONValue(leftChild));
    right->SetProperty(VString("c"), VJSONValue(rightChild));
    VJSONGraph* target = left->GetGraph();
    ASSERT_NE(target, nullptr);
    ASSERT_NE(right->GetGraph(), target);

    left->SetProperty(VString("r"), VJSONValue(right));
    EXPECT_EQ(right->GetGraph(), target);
    EXPECT_EQ(rightChild->GetGraph(), target);
    EXPECT_EQ(leftChild->GetGraph(), target);
    EXPECT_EQ(target->GetObjectCount(), 3u);
    EXPECT_EQ(target->GetArrayCount(), 1u);
    EXPECT_EQ(target->GetInternalReferences(), 3);

    leftChild->Release();
    right->Release();
    rightChild->Release();
    left->Release();
    EXPECT_EQ(gDestroyed, 3);
}

TEST_F(JSONGraphTest, AnArrayInsideItselfIsFreed)
{
    VJSONArray* array = new VJSONArray(static_cast<VStorageLocker*>(nullptr));
    VJSONObject* payload = NewCounted();
    array->Push(VJSONValue(payload));
    payload->Release();
    array->Push(VJSONValue(array));
    array->Release();
    EXPECT_EQ(gDestroyed, 1);
}

// An implementation that keeps one array outside the property map and
// registers it with the object's graph.
class HoldingImplementation : public VObject, public IJSONObject {
public:
    HoldingImplementation() : fHeld(JSON_array) {}
    void IJSON_DoConnectDependencies(VJSONObject* inObject) override { inObject->ConnectImplementationProperty(fHeld); }
    void IJSON_DoDisconnectDependencies(VJSONObject* inObject) override
    {
        inObject->DisconnectImplementationProperty(fHeld);
    }
    VJSONValue fHeld;
};

TEST_F(JSONGraphTest, ImplementationDependenciesCountInTheGraph)
{
    HoldingImplementation* implementation = new HoldingImplementation();
    VJSONObject* object = new VJSONObject(nullptr, implementation, static_cast<VStorageLocker*>(nullptr));
    VJSONArray* held = implementation->fHeld.GetArray();
    implementation->Release();
    ASSERT_NE(object->GetGraph(), nullptr);
    EXPECT_EQ(held->GetGraph(), object->GetGraph());
    EXPECT_EQ(held->GetInternalCount(), 1);
    EXPECT_EQ(object->GetGraph()->GetInternalReferences(), 1);

    // The held array refers back to its owner: the release still frees both.
    VJSONObject* counted = NewCounted();
    held->Push(VJSONValue(object));
    held->Push(VJSONValue(counted));
    counted->Release();
    object->Release();
    EXPECT_EQ(gDestroyed, 1);
}

// The same tree made by storing copies of its containers one by one, as
// callers build trees: the reference for the graph the importer gives.
VJSONValue StoreOneByOne(const VJSONValue& inValue)
{
    if (const VJSONObject* object = inValue.GetObject()) {
        VJSONValue copy(JSON_object);
        std::vector<std::pair<VString, VJSONValue>> properties;
        object->GetOwnPropertiesInOrder(properties);
        for (const auto& property : properties)
            copy.GetObject()->SetProperty(property.first, StoreOneByOne(property.second));
        return copy;
    }
    if (const VJSONArray* array = inValue.GetArray()) {
        VJSONValue copy(JSON_array);
        for (size_t i = 0; i < array->GetCount(); ++i)
            copy.GetArray()->Push(StoreOneByOne(array->GetAt(i)));
        return copy;
    }
    return inValue;
}

// Compares the graph fields of two trees of the same shape, container by
// container; inGraphs pairs the graphs met so far.
void ExpectSameGraphs(const VJSONValue& inActual, const VJSONValue& inExpected, const std::string& inPath,
                      std::vector<std::pair<const VJSONGraph*, const VJSONGraph*>>& ioGraphs,
                      std::vector<const void*>& ioSeen)
{
    auto compare = [&](const auto* inA, const auto* inB) {
        EXPECT_EQ(inA->IsSharedGraph(), inB->IsSharedGraph()) << inPath;
        EXPECT_EQ(inA->GetInternalCount(), inB->GetInternalCount()) << inPath;
        EXPECT_EQ(inA->GetRefCount(), inB->GetRefCount()) << inPath;
        const VJSONGraph* a = inA->GetGraph();
        const VJSONGraph* b = inB->GetGraph();
        ASSERT_EQ(a == nullptr, b == nullptr) << inPath;
        if (a == nullptr)
            return;
        for (const auto& pair : ioGraphs) {
            if (pair.first == a || pair.second == b) {
                EXPECT_TRUE(pair.first == a && pair.second == b) << inPath << ": graphs split differently";
                return;
            }
        }
        ioGraphs.emplace_back(a, b);
        EXPECT_EQ(a->GetObjectCount(), b->GetObjectCount()) << inPath;
        EXPECT_EQ(a->GetArrayCount(), b->GetArrayCount()) << inPath;
        EXPECT_EQ(a->GetInternalReferences(), b->GetInternalReferences()) << inPath;
        EXPECT_EQ(a->GetTotalReferences(), b->GetTotalReferences()) << inPath;
        EXPECT_EQ(a->HasCycle(), b->HasCycle()) << inPath;
        EXPECT_EQ(a->IsShared(), b->IsShared()) << inPath;
    };
    ASSERT_EQ(inActual.GetType(), inExpected.GetType()) << inPath;
    // A container met again (through a cycle) is compared once.
    const void* container = inActual.GetObject() != nullptr ? static_cast<const void*>(inActual.GetObject())
                                                             : static_cast<const void*>(inActual.GetArray());
    if (container != nullptr) {
        for (const void* seen : ioSeen) {
            if (seen == container)
                return;
        }
        ioSeen.push_back(container);
    }
    if (const VJSONObject* object = inActual.GetObject()) {
        compare(object, inExpected.GetObject());
        // Both sides hold their copies of the values alike while they are
        // compared (an object met twice is held twice on both).
        std::vector<std::pair<VString, VJSONValue>> properties;
        std::vector<std::pair<VString, VJSONValue>> expectedProperties;
        object->GetOwnPropertiesInOrder(properties);
        inExpected.GetObject()->GetOwnPropertiesInOrder(expectedProperties);
        ASSERT_EQ(properties.size(), expectedProperties.size()) << inPath;
        for (size_t i = 0; i < properties.size(); ++i) {
            std::string name;
            for (int unit = 0; unit < properties[i].first.GetLength(); ++unit)
                name += static_cast<char>(properties[i].first.GetCPointer()[unit]);
            ASSERT_TRUE(properties[i].first.EqualToStringRaw(expectedProperties[i].first)) << inPath << "." << name;
            ExpectSameGraphs(properties[i].second, expectedProperties[i].second, inPath + "." + name, ioGraphs,
                             ioSeen);
        }
    } else if (const VJSONArray* array = inActual.GetArray()) {
        compare(array, inExpected.GetArray());
        for (size_t i = 0; i < array->GetCount(); ++i)
            ExpectSameGraphs(array->GetAt(i), inExpected.GetArray()->GetAt(i),
                             inPath + "[" + std::to_string(i) + "]", ioGraphs, ioSeen);
    }
}

// An imported tree has, container for container, the graph that storing
// its containers one by one gives; the import itself only lists its
// containers (a deferred graph), counted when the graph is first asked for.
TEST_F(JSONGraphTest, AnImportedTreeHasTheGraphThatStoringItsContainersOneByOneGives)
{
    struct Case {
        const char* text;
        bool fails;
        bool linked;  // a container of the tree stores another
    };
    const Case cases[] = {
        {"{}", false, false},
        {"[1,2,\"x\"]", false, false},
        {"[[]]", false, true},
        {"{\"a\":{\"b\":[1,{\"c\":[]}]},\"d\":[[],[[{}]]],\"e\":3}", false, true},
        {"{\"a\":{\"x\":1},\"a\":{\"y\":[2]}}", false, true},  // the second "a" replaces the first
        {"[{\"a\":[1,[2,[3]]]},{\"b\":{}},[],{}]", false, true},
        {"{\"a\":[1,{\"b\":{}}],\"c\":[{\"d\":[", true, true},  // what was read before the failure stays
    };
    for (const Case& c : cases) {
        VJSONValue imported(JSON_undefined);
        VErrorContext errors;
        const VError error = VJSONImporter::ParseString(VString(c.text), imported, 0);
        EXPECT_EQ(error != VE_OK, c.fails) << c.text;
        const VJSONGraph* deferred = imported.GetObject() != nullptr ? imported.GetObject()->_DeferredGraph()
                                                                     : imported.GetArray()->_DeferredGraph();
        EXPECT_EQ(deferred != nullptr, c.linked) << c.text;
        const VJSONValue expected = StoreOneByOne(imported);
        std::vector<std::pair<const VJSONGraph*, const VJSONGraph*>> graphs;
        std::vector<const void*> seen;
        ExpectSameGraphs(imported, expected, c.text, graphs, seen);
    }
}

TEST_F(JSONGraphTest, ACycleMadeThroughAnImportedTreeIsFreedWithItsLastOutsideReference)
{
    VJSONValue root(JSON_undefined);
    ASSERT_EQ(VJSONImporter::ParseString(VString("{\"a\":{\"b\":[{}]},\"c\":[1]}"), root, 0), VE_OK);
    // A counted object joins the tree, and the innermost object refers back
    // to the root.
    VJSONObject* counted = NewCounted();
    root.GetObject()->SetProperty(VString("counted"), VJSONValue(counted));
    counted->Release();
    VJSONValue inner = root.GetObject()->GetPropertyWithPath(VString("a.b[0]"));
    ASSERT_TRUE(inner.IsObject());
    inner.GetObject()->SetProperty(VString("root"), root);
    ASSERT_NE(root.GetObject()->GetGraph(), nullptr);
    EXPECT_TRUE(root.GetObject()->GetGraph()->HasCycle());
    root.SetNull();
    EXPECT_EQ(gDestroyed, 0);  // the inner object is still held here
    inner.SetNull();
    EXPECT_EQ(gDestroyed, 1);
}

// Builds {"a": [[], sub], "d": {"e": []}, "s": other, "n": 1} where sub and
// other come with graphs of their own, either stored one by one or built as
// the importer builds: links deferred where both sides may be, and where
// not, the deferred tree under each side given its graph and the value
// stored the ordinary way. The caller keeps the two subtrees' roots.
VJSONValue BuildWithConnectedSubtrees(bool inDeferred, VJSONObject*& outSub, VJSONObject*& outOther)
{
    outSub = NewCounted();
    outSub->SetProperty(VString("child"), VJSONValue(JSON_object));
    outOther = NewCounted();
    outOther->SetProperty(VString("self"), VJSONValue(outOther));  // a cycle
    VJSONValue root(JSON_object);
    VJSONValue array(JSON_array);
    VJSONValue d(JSON_object);
    if (inDeferred) {
        VJSONGraph* tree = nullptr;
        auto store = [&](const VJSONValue& inContainer, const char* inName, const VJSONValue& inValue) {
            VJSONValue value = inValue;
            if (VJSONObject* object = inContainer.GetObject()) {
                if (object->_StoreUnconnected(VString(inName), std::move(value), tree))
                    return true;
                VJSONGraph::JoinTree(inContainer);
                VJSONGraph::JoinTree(inValue);
                object->SetProperty(VString(inName), inValue);
            } else {
                if (inContainer.GetArray()->_PushUnconnected(std::move(value), tree))
                    return true;
                VJSONGraph::JoinTree(inContainer);
                VJSONGraph::JoinTree(inValue);
                inContainer.GetArray()->Push(inValue);
            }
            return false;
        };
        EXPECT_TRUE(store(array, nullptr, VJSONValue(JSON_array)));
        EXPECT_FALSE(store(array, nullptr, VJSONValue(outSub)));
        EXPECT_TRUE(store(d, "e", VJSONValue(JSON_array)));
        EXPECT_NE(d.GetObject()->_DeferredGraph(), nullptr);
        EXPECT_FALSE(store(root, "a", array));
        EXPECT_FALSE(store(root, "d", d));
        EXPECT_FALSE(store(root, "s", VJSONValue(outOther)));
        EXPECT_FALSE(store(root, "n", VJSONValue(1.0)));
        EXPECT_NE(tree, nullptr);
        if (tree != nullptr)
            tree->Release();
    } else {
        array.GetArray()->Push(VJSONValue(JSON_array));
        array.GetArray()->Push(VJSONValue(outSub));
        d.GetObject()->SetProperty(VString("e"), VJSONValue(JSON_array));
        root.GetObject()->SetProperty(VString("a"), array);
        root.GetObject()->SetProperty(VString("d"), d);
        root.GetObject()->SetProperty(VString("s"), VJSONValue(outOther));
        root.GetObject()->SetProperty(VString("n"), VJSONValue(1.0));
    }
    return root;
}

TEST_F(JSONGraphTest, ConnectingATreeJoinsSubtreesThatHaveAGraphAsStoresDo)
{
    VJSONObject* subA = nullptr;
    VJSONObject* otherA = nullptr;
    VJSONObject* subB = nullptr;
    VJSONObject* otherB = nullptr;
    VJSONValue connected = BuildWithConnectedSubtrees(true, subA, otherA);
    VJSONValue stored = BuildWithConnectedSubtrees(false, subB, otherB);
    std::vector<std::pair<const VJSONGraph*, const VJSONGraph*>> graphs;
    std::vector<const void*> seen;
    ExpectSameGraphs(connected, stored, "root", graphs, seen);
    EXPECT_EQ(otherA->GetGraph(), connected.GetObject()->GetGraph());
    EXPECT_TRUE(connected.GetObject()->GetGraph()->HasCycle());

    // The cycle goes with the last outside references.
    for (VJSONObject* object : {subA, otherA, subB, otherB})
        object->Release();
    EXPECT_EQ(gDestroyed, 0);
    connected.SetNull();
    EXPECT_EQ(gDestroyed, 2);
    stored.SetNull();
    EXPECT_EQ(gDestroyed, 4);
}

// The text of a value that has no text form: the wrapper of its binary
// form that the text writer makes.
std::string WrappedText(const VJSONValue& inValue)
{
    VString text;
    EXPECT_EQ(inValue.Stringify(text, kJSONWriteQuoted | kJSONWriteBinaryFallback), VE_OK);
    EXPECT_TRUE(text.BeginsWithRawString(VString("{\"__PRIVATE_BINARY_OBJECT\":\"")));
    std::string bytes;
    for (int i = 0; i < text.GetLength(); ++i)
        bytes += static_cast<char>(text.GetCPointer()[i]);
    return bytes;
}

VJSONValue Imported(const std::string& inText)
{
    VJSONValue value(JSON_undefined);
    EXPECT_EQ(VJSONImporter::ParseString(VString(inText.c_str()), value, 0), VE_OK) << inText;
    return value;
}

// A tree whose members read from their binary form come with graphs of
// their own (one holds an object twice, one holds itself) is joined as
// stores join them, around the parts the import linked without counting:
// before such a member ("d" before "a"), after it ("z"), and inside a
// member that holds one ("a").
TEST_F(JSONGraphTest, AnImportedTreeJoinsMembersThatHaveAGraphAsStoresDo)
{
    VJSONValue twice(JSON_object);
    VJSONValue shared(JSON_object);
    twice.SetProperty(VString("o1"), shared);
    twice.SetProperty(VString("o2"), shared);
    VJSONValue self(JSON_object);
    self.SetProperty(VString("me"), self);
    const std::string twiceText = WrappedText(twice);
    const std::string selfText = WrappedText(self);
    self.GetObject()->RemoveProperty(VString("me"));

    const VJSONValue imported = Imported("{\"d\":{\"x\":[{}]},\"a\":{\"w\":" + twiceText + ",\"e\":[]},\"s\":" +
                                         selfText + ",\"n\":1,\"z\":{\"y\":[]}}");
    VJSONValue expected(JSON_object);
    expected.SetProperty(VString("d"), StoreOneByOne(Imported("{\"x\":[{}]}")));
    VJSONValue a(JSON_object);
    a.SetProperty(VString("w"), Imported(twiceText));
    a.SetProperty(VString("e"), VJSONValue(JSON_array));
    expected.SetProperty(VString("a"), a);
    expected.SetProperty(VString("s"), Imported(selfText));
    expected.SetProperty(VString("n"), VJSONValue(1.0));
    expected.SetProperty(VString("z"), StoreOneByOne(Imported("{\"y\":[]}")));
    a.SetNull();

    std::vector<std::pair<const VJSONGraph*, const VJSONGraph*>> graphs;
    std::vector<const void*> seen;
    ExpectSameGraphs(imported, expected, "root", graphs, seen);
    EXPECT_EQ(graphs.size(), 1u);  // one graph for the whole tree
    ASSERT_NE(imported.GetObject()->GetGraph(), nullptr);
    EXPECT_TRUE(imported.GetObject()->GetGraph()->HasCycle());
}

// Resolves a path of member names and element indexes separated by '/'
// ("" is the root).
VJSONValue ContainerAt(const VJSONValue& inRoot, const std::string& inPath)
{
    VJSONValue at = inRoot;
    size_t begin = 0;
    while (begin < inPath.size()) {
        size_t end = inPath.find('/', begin);
        if (end == std::string::npos)
            end = inPath.size();
        const std::string step = inPath.substr(begin, end - begin);
        if (at.IsArray())
            at = at.GetArray()->GetAt(static_cast<size_t>(std::stoul(step)));
        else
            at = at.GetProperty(VString(step.c_str()));
        begin = end + 1;
    }
    return at;
}

// Every object and array of a tree, each once.
void CollectContainers(const VJSONValue& inValue, std::vector<VJSONValue>& ioContainers)
{
    const void* container = inValue.GetObject() != nullptr ? static_cast<const void*>(inValue.GetObject())
                                                            : static_cast<const void*>(inValue.GetArray());
    if (container == nullptr)
        return;
    for (const VJSONValue& seen : ioContainers) {
        if (seen.GetObject() == container || seen.GetArray() == container)
            return;
    }
    ioContainers.push_back(inValue);
    if (const VJSONObject* object = inValue.GetObject()) {
        std::vector<std::pair<VString, VJSONValue>> properties;
        object->GetOwnPropertiesInOrder(properties);
        for (const auto& property : properties)
            CollectContainers(property.second, ioContainers);
    } else {
        for (size_t i = 0; i < inValue.GetArray()->GetCount(); ++i)
            CollectContainers(inValue.GetArray()->GetAt(i), ioContainers);
    }
}

bool IsSharedGraph(const VJSONValue& inContainer)
{
    return inContainer.GetObject() != nullptr ? inContainer.GetObject()->IsSharedGraph()
                                              : inContainer.GetArray()->IsSharedGraph();
}

// An implementation that every task may use without a locker.
class SharableImplementation : public VObject, public IJSONObject {
public:
    bool IJSON_IsSharable(const VJSONObject*, bool& outNeedsLocker) const override
    {
        outNeedsLocker = false;
        return true;
    }
};

// The links that make a graph shared, made to one container of a tree.
enum class Link { kSharedObject, kSharedArray, kSharableObject, kUnderALocker, kPlainObject };

const char* NameOf(Link inLink)
{
    switch (inLink) {
        case Link::kSharedObject:
            return "a shared object stored into it";
        case Link::kSharedArray:
            return "a shared array stored into it";
        case Link::kSharableObject:
            return "a sharable object stored into it";
        case Link::kUnderALocker:
            return "it stored into a shared object";
        case Link::kPlainObject:
            return "a plain object stored into it";
    }
    return "";
}

// Makes the link to the container; the shared object that takes the
// container under its locker (kUnderALocker) goes to ioHolder.
void MakeLink(Link inLink, const VJSONValue& inContainer, VJSONValue& ioHolder)
{
    VJSONValue value;
    switch (inLink) {
        case Link::kSharedObject:
            value = VJSONValue(AdoptRef(new VJSONObject(nullptr, nullptr, true)).Get());
            break;
        case Link::kSharedArray:
            value = VJSONValue(AdoptRef(new VJSONArray(true)).Get());
            break;
        case Link::kSharableObject: {
            VRefPtr<SharableImplementation> implementation = AdoptRef(new SharableImplementation());
            value = VJSONValue(
                AdoptRef(new VJSONObject(nullptr, implementation.Get(), static_cast<VStorageLocker*>(nullptr))).Get());
            break;
        }
        case Link::kUnderALocker: {
            // The container takes a fresh locker of its own, and the shared
            // object's storage takes it over as it is stored there.
            VRefPtr<VStorageLocker> fresh = AdoptRef(new VStorageLocker(false, true));
            if (VJSONObject* object = inContainer.GetObject())
                object->SetStorageLocker(fresh.Get());
            else
                inContainer.GetArray()->SetStorageLocker(fresh.Get());
            ioHolder = VJSONValue(AdoptRef(new VJSONObject(nullptr, nullptr, true)).Get());
            VJSONUser user(ioHolder, false);
            EXPECT_TRUE(ioHolder.GetObject()->SetProperty(VString("tree"), inContainer));
            return;
        }
        case Link::kPlainObject:
            value = VJSONValue(JSON_object);
            break;
    }
    if (VJSONObject* object = inContainer.GetObject())
        EXPECT_TRUE(object->SetProperty(VString("linked"), value));
    else
        EXPECT_TRUE(inContainer.GetArray()->Push(value));
}

// The same tree built by hand and imported, the same link made to the same
// container of each: every container of both answers alike whether its
// graph is shared, and the two trees split into graphs alike (a tree is one
// graph, parents and siblings of the linked container included).
TEST_F(JSONGraphTest, ALinkToAContainerOfAnImportedTreeReachesTheWholeTreeAsInOneBuiltByHand)
{
    struct Case {
        const char* fText;
        const char* fPath;  // of the linked container
    };
    const Case cases[] = {
        {"{\"a\":{},\"b\":[]}", "a"},
        {"{\"a\":{},\"b\":[]}", "b"},
        {"{\"a\":{},\"b\":[]}", ""},
        {"[{},[]]", "1"},
        {"[[[]]]", "0/0"},
        {"{\"a\":{\"b\":{\"c\":[1,{}]}},\"d\":[[],{\"e\":{}}],\"f\":1}", "a/b/c/1"},
        {"{\"a\":{\"b\":{\"c\":[1,{}]}},\"d\":[[],{\"e\":{}}],\"f\":1}", "d/0"},
        {"{\"a\":1}", ""},
    };
    const Link links[] = {Link::kSharedObject, Link::kSharedArray, Link::kSharableObject, Link::kUnderALocker,
                          Link::kPlainObject};
    for (const Case& c : cases) {
        for (Link link : links) {
            SCOPED_TRACE(testing::Message() << c.fText << " at \"" << c.fPath << "\", " << NameOf(link));
            const VJSONValue imported = Imported(c.fText);
            const VJSONValue byHand = StoreOneByOne(imported);
            VJSONValue importedHolder;
            VJSONValue byHandHolder;
            MakeLink(link, ContainerAt(imported, c.fPath), importedHolder);
            MakeLink(link, ContainerAt(byHand, c.fPath), byHandHolder);

            std::vector<std::pair<const VJSONGraph*, const VJSONGraph*>> graphs;
            std::vector<const void*> seen;
            ExpectSameGraphs(imported, byHand, "root", graphs, seen);
            EXPECT_EQ(graphs.size(), 1u);
            const bool shared = link != Link::kPlainObject;
            for (const VJSONValue* tree : {&imported, &byHand}) {
                std::vector<VJSONValue> containers;
                CollectContainers(*tree, containers);
                for (const VJSONValue& container : containers)
                    EXPECT_EQ(IsSharedGraph(container), shared) << (tree == &imported ? "imported" : "by hand");
            }
        }
    }
}

// The graph of a tree never splits: containers taken out of an imported
// tree (a link removed, or the root let go) while something holds them are
// still in the graph a later link reaches, as in a tree built by hand.
TEST_F(JSONGraphTest, ContainersTakenOutOfAnImportedTreeStayInItsGraphAsInOneBuiltByHand)
{
    enum class Cut { kRemove, kClear, kReplace, kDropRoot };
    struct Case {
        const char* fText;
        const char* fHeld;   // a container held here before the cut
        Cut fCut;            // what takes it out of the tree
        const char* fLinked;  // where the shared object is stored afterwards
    };
    const Case cases[] = {
        {"{\"a\":{\"x\":[]},\"b\":[]}", "a", Cut::kRemove, "b"},
        {"{\"a\":{\"x\":[]},\"b\":[]}", "a/x", Cut::kClear, "b"},
        {"{\"a\":{\"x\":[]},\"b\":[]}", "a", Cut::kReplace, "a/x"},
        {"[[{}],[[]],{}]", "0", Cut::kRemove, "1/0"},
        {"{\"a\":{\"x\":[]},\"b\":[{}]}", "b/0", Cut::kDropRoot, "a/x"},
        {"{\"a\":{\"x\":[]},\"b\":[{}]}", "a", Cut::kDropRoot, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fText << ", holding " << c.fHeld << ", cut " << static_cast<int>(c.fCut)
                                        << ", linking at " << c.fLinked);
        VJSONValue trees[2] = {Imported(c.fText), VJSONValue()};
        trees[1] = StoreOneByOne(trees[0]);
        VJSONValue held[2];
        VJSONValue linked[2];
        for (int k = 0; k < 2; ++k) {
            held[k] = ContainerAt(trees[k], c.fHeld);
            linked[k] = ContainerAt(trees[k], c.fLinked);
            const std::string path = c.fHeld;
            const size_t slash = path.rfind('/');
            const VJSONValue parent = ContainerAt(trees[k], slash == std::string::npos ? "" : path.substr(0, slash));
            const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
            switch (c.fCut) {
                case Cut::kRemove:
                    if (parent.IsObject())
                        parent.GetObject()->RemoveProperty(VString(last.c_str()));
                    else
                        parent.GetArray()->RemoveAt(std::stoul(last), 1);
                    break;
                case Cut::kClear:
                    if (parent.IsObject())
                        parent.GetObject()->Clear();
                    else
                        parent.GetArray()->Clear();
                    break;
                case Cut::kReplace:
                    if (parent.IsObject())
                        parent.GetObject()->SetProperty(VString(last.c_str()), VJSONValue(1.0));
                    else
                        parent.GetArray()->SetAt(std::stoul(last), VJSONValue(1.0));
                    break;
                case Cut::kDropRoot:
                    trees[k] = VJSONValue();
                    break;
            }
            VJSONValue holder;
            MakeLink(Link::kSharedObject, linked[k], holder);
        }
        for (int k = 0; k < 2; ++k) {
            std::vector<VJSONValue> containers;
            CollectContainers(held[k], containers);
            for (const VJSONValue& container : containers)
                EXPECT_TRUE(IsSharedGraph(container)) << (k == 0 ? "imported" : "by hand");
        }
        std::vector<std::pair<const VJSONGraph*, const VJSONGraph*>> graphs;
        std::vector<const void*> seen;
        ExpectSameGraphs(held[0], held[1], "held", graphs, seen);
        ExpectSameGraphs(linked[0], linked[1], "linked", graphs, seen);
        EXPECT_EQ(graphs.size(), 1u);
    }
}

// One task changes an imported tree through its root while another changes
// it through the shared object stored into one of its containers: the whole
// tree is one shared graph, so every change takes the graph lock (the
// ThreadSanitizer run checks that nothing else is touched unguarded).
TEST_F(JSONGraphTest, TwoTasksChangeAnImportedTreeThroughItsRootAndThroughASharedObjectInIt)
{
    const VJSONValue root = Imported("{\"a\":{},\"b\":[1,{}],\"c\":{\"d\":[]}}");
    const VJSONValue shared(AdoptRef(new VJSONObject(nullptr, nullptr, true)).Get());
    ASSERT_TRUE(ContainerAt(root, "a").GetObject()->SetProperty(VString("shared"), shared));
    std::vector<VJSONValue> containers;
    CollectContainers(root, containers);
    for (const VJSONValue& container : containers)
        ASSERT_TRUE(IsSharedGraph(container));

    constexpr int kRounds = 200;
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    auto startTogether = [&] {
        ++ready;
        while (ready.load() < 2) {
        }
    };
    auto throughRoot = [&] {
        startTogether();
        VJSONObject* object = root.GetObject();
        VJSONArray* b = ContainerAt(root, "b").GetArray();
        for (int i = 0; i < kRounds; ++i) {
            if (!object->SetProperty(VString("k"), VJSONValue(JSON_object)) ||
                !b->Push(VJSONValue(JSON_array)) || !object->SetProperty(VString("n"), VJSONValue(i * 1.0)))
                ++failures;
            if (i % 3 == 2) {
                b->RemoveAt(2, 2);
                object->RemoveProperty(VString("k"));
            }
        }
    };
    auto throughShared = [&] {
        startTogether();
        VJSONObject* object = shared.GetObject();
        for (int i = 0; i < kRounds; ++i) {
            VJSONUser user(object, false);
            if (!object->SetProperty(VString("list"), VJSONValue(AdoptRef(new VJSONArray(true)).Get())) ||
                !object->SetProperty(VString("n"), VJSONValue(i * 1.0)))
                ++failures;
        }
    };
    {
        VRefPtr<VTask> first = AdoptRef(new VTask(0, eTaskStylePreemptive, throughRoot));
        VRefPtr<VTask> second = AdoptRef(new VTask(0, eTaskStylePreemptive, throughShared));
        ASSERT_TRUE(first->Run());
        ASSERT_TRUE(second->Run());
        EXPECT_TRUE(first->WaitForDeath(60000));
        EXPECT_TRUE(second->WaitForDeath(60000));
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ContainerAt(root, "a/shared/n").GetNumber(), kRounds - 1.0);
    EXPECT_EQ(root.GetProperty(VString("n")).GetNumber(), kRounds - 1.0);

    // The graph still counts exactly the tree: its members, their
    // references and the links among them.
    containers.clear();
    CollectContainers(root, containers);
    const VJSONGraph* graph = root.GetObject()->GetGraph();
    ASSERT_NE(graph, nullptr);
    int32_t total = 0;
    int32_t links = 0;
    std::vector<int32_t> linksTo(containers.size(), 0);
    for (const VJSONValue& container : containers) {
        const bool isObject = container.GetObject() != nullptr;
        EXPECT_EQ(isObject ? container.GetObject()->GetGraph() : container.GetArray()->GetGraph(), graph);
        total += isObject ? container.GetObject()->GetRefCount() : container.GetArray()->GetRefCount();
        std::vector<VJSONValue> values;
        if (isObject) {
            std::vector<std::pair<VString, VJSONValue>> properties;
            container.GetObject()->GetOwnPropertiesInOrder(properties);
            for (const auto& property : properties)
                values.push_back(property.second);
        } else {
            container.GetArray()->GetValues(values);
        }
        for (const VJSONValue& value : values) {
            for (size_t i = 0; i < containers.size(); ++i) {
                if ((value.GetObject() != nullptr && value.GetObject() == containers[i].GetObject()) ||
                    (value.GetArray() != nullptr && value.GetArray() == containers[i].GetArray())) {
                    ++links;
                    ++linksTo[i];
                }
            }
        }
    }
    for (size_t i = 0; i < containers.size(); ++i) {
        const VJSONValue& container = containers[i];
        EXPECT_EQ(container.GetObject() != nullptr ? container.GetObject()->GetInternalCount()
                                                   : container.GetArray()->GetInternalCount(),
                  linksTo[i])
            << i;
    }
    EXPECT_EQ(graph->GetObjectCount() + graph->GetArrayCount(), containers.size());
    EXPECT_EQ(graph->GetTotalReferences(), total);
    EXPECT_EQ(graph->GetInternalReferences(), links);
}

}  // namespace
}  // namespace qelt
