/*
 * Keeps the reference graphs of JSON containers. For each graph it keeps the summed reference
 * counts of its members and the number of links between members, so that a group held only by
 * itself, such as a cycle, can be let go. Connect makes, joins or merges graphs whenever a
 * container stores another container. A deferred graph only lists the containers of a tree that
 * was built without counting. It is counted when its first real link arrives, through
 * _MaterialiseNow, or the tree is moved into a new graph by JoinTree. Members are kept in
 * intrusive lists through fMemberLink. Release checks compare a container's internal count with
 * its reference count; when the group is held from inside only, every member leaves the graph.
 */
#include "json/VJSONGraph.h"

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "json/VStorageLocker.h"

namespace qelt {

VCriticalSection StGraphLocker::sMutex;

VJSONGraph::~VJSONGraph()
{
    // Clearing resets each member's link, so no container keeps pointing at a destroyed graph.
    fObjects.Clear();
    fArrays.Clear();
}

// ---------------------------------------------------------------------------
// Member lists

template <class Container>
template <class Each>
void VJSONGraph::MemberList<Container>::TakeAll(MemberList& ioOther, Each&& inEach)
{
    // Every member of the other list must be visited to set its owner. The list is then spliced in
    // front of this one: the last node taken is linked to the old head. The other list is left
    // empty.
    Container* last = nullptr;
    for (Container* walk = ioOther.fHead; walk != nullptr; walk = static_cast<Container*>(walk->fMemberLink.fNext)) {
        walk->fMemberLink.fOwner = fGraph;
        inEach(walk);
        last = walk;
    }
    if (last == nullptr)
        return;
    last->fMemberLink.fNext = fHead;
    if (fHead != nullptr)
        fHead->fMemberLink.fPrev = last;
    fHead = ioOther.fHead;
    fCount += ioOther.fCount;
    ioOther.fHead = nullptr;
    ioOther.fCount = 0;
}

template <class Container>
void VJSONGraph::MemberList<Container>::CopyTo(std::vector<Container*>& outMembers) const
{
    // A snapshot lets callers remove members or clear them from the graph while they walk the
    // copy.
    outMembers.clear();
    outMembers.reserve(fCount);
    for (Container* walk = fHead; walk != nullptr; walk = static_cast<Container*>(walk->fMemberLink.fNext))
        outMembers.push_back(walk);
}

template <class Container>
void VJSONGraph::MemberList<Container>::Clear()
{
    Container* walk = fHead;
    while (walk != nullptr) {
        Container* next = static_cast<Container*>(walk->fMemberLink.fNext);
        walk->fMemberLink = VJSONGraphMemberLink();
        walk = next;
    }
    fHead = nullptr;
    fCount = 0;
}

// The container destructors reach Remove through RemoveObject, RemoveArray
// and _LeaveListedGraph.
template struct VJSONGraph::MemberList<VJSONObject>;
template struct VJSONGraph::MemberList<VJSONArray>;

namespace {

// Takes a container's storage section, when it has one, for a walk.
class StWalkLocker {
public:
    // Only a container that has a storage locker takes its section for the walk.
    explicit StWalkLocker(VStorageLocker* inLocker) : fLocker(inLocker)
    {
        if (fLocker != nullptr)
            fLocker->GetCriticalSection().Lock();
    }
    ~StWalkLocker()
    {
        if (fLocker != nullptr)
            fLocker->GetCriticalSection().Unlock();
    }
    StWalkLocker(const StWalkLocker&) = delete;
    StWalkLocker& operator=(const StWalkLocker&) = delete;

private:
    VStorageLocker* fLocker;
};

}  // namespace

bool VJSONGraph::_IsSharedObject(const VJSONObject* inObject) { return inObject != nullptr && inObject->IsShared(); }

// An array counts as shared only through its storage locker.
bool VJSONGraph::_IsSharedArray(const VJSONArray* inArray)
{
    return inArray != nullptr && inArray->_GetStorageLocker() != nullptr;
}

void VJSONGraph::Connect(VJSONGraph** ioContainerGraph, VJSONGraph** ioValueGraph,
                         const VJSONObject* inContainerObject, const VJSONArray* inContainerArray,
                         const VJSONObject* inValueObject, const VJSONArray* inValueArray)
{
    if (ioContainerGraph == nullptr || ioValueGraph == nullptr)
        return;
    // A tree linked without counting is counted first, as it stood before
    // this link (already stored in the container), so that the link joins
    // what storing the tree one container at a time would have made.
    VJSONGraph* containerTree =
        inContainerObject != nullptr ? _DeferredOf(inContainerObject) : _DeferredOf(inContainerArray);
    VJSONGraph* valueTree = inValueObject != nullptr ? _DeferredOf(inValueObject) : _DeferredOf(inValueArray);
    // The container's deferred tree is counted with the link's two ends. The link is already
    // stored, so the walk counts it once; _MaterialiseNow takes that count back, and the increment
    // below counts it again. The link is therefore counted once in the end.
    if (containerTree != nullptr)
        containerTree->_MaterialiseNow(inContainerObject, inContainerArray, inValueObject, inValueArray);
    if (valueTree != nullptr && valueTree != containerTree)
        valueTree->_MaterialiseNow(nullptr, nullptr, nullptr, nullptr);
    // A value that is neither object nor array adds no link, but the deferred trees are still
    // counted.
    if (inValueObject != nullptr)
        ++const_cast<VJSONObject*>(inValueObject)->fInternalCount;
    else if (inValueArray != nullptr)
        ++const_cast<VJSONArray*>(inValueArray)->fInternalCount;
    else
        return;

    const bool valueShared = _IsSharedObject(inValueObject) || _IsSharedArray(inValueArray);
    const bool containerShared = _IsSharedObject(inContainerObject) || _IsSharedArray(inContainerArray);
    const bool sameContainer = (inContainerObject != nullptr && inContainerObject == inValueObject) ||
                               (inContainerArray != nullptr && inContainerArray == inValueArray);
    VJSONGraph* containerGraph = *ioContainerGraph;
    VJSONGraph* valueGraph = *ioValueGraph;

    // A container that stores itself: a new graph is marked cyclic, and the walk counts the self
    // link. An existing graph only counts the new link.
    if (sameContainer) {
        if (containerGraph == nullptr) {
            VJSONGraph* graph = new VJSONGraph();
            *ioContainerGraph = graph;
            graph->_SetCycle();
            if (valueShared)
                graph->_SetShared();
            graph->CollectReferences(inContainerObject, inContainerArray);
        } else {
            containerGraph->_SetCycle();
            ++containerGraph->fInternalReferences;
        }
        return;
    }

    // A new graph is designated by both containers, so it holds two references. The second walk
    // skips members that the first walk has already added, but it still counts its links.
    if (containerGraph == nullptr && valueGraph == nullptr) {
        VJSONGraph* graph = new VJSONGraph();
        *ioContainerGraph = graph;
        graph->Retain();
        *ioValueGraph = graph;
        if (valueShared || containerShared)
            graph->_SetShared();
        graph->CollectReferences(inContainerObject, inContainerArray);
        graph->CollectReferences(inValueObject, inValueArray);
        return;
    }

    // The walk of the container counts its values, including the new link, so no separate
    // increment is needed here.
    if (containerGraph == nullptr) {
        valueGraph->Retain();
        *ioContainerGraph = valueGraph;
        if (containerShared)
            valueGraph->_SetShared();
        valueGraph->CollectReferences(inContainerObject, inContainerArray);
        return;
    }

    // Walking the value does not meet the link from the container, so that link is counted
    // explicitly.
    if (valueGraph == nullptr) {
        containerGraph->Retain();
        *ioValueGraph = containerGraph;
        if (valueShared)
            containerGraph->_SetShared();
        ++containerGraph->fInternalReferences;
        containerGraph->CollectReferences(inValueObject, inValueArray);
        return;
    }

    // Both ends are already in one graph, so the link closes a loop.
    if (containerGraph == valueGraph) {
        containerGraph->_SetCycle();
        ++containerGraph->fInternalReferences;
        return;
    }

    // Two graphs: the value's graph is merged into the container's.
    VJSONGraph* target = containerGraph;
    VJSONGraph* source = valueGraph;
    // Example: a source designated by 3 members holds 3 references, and 4 with this retain. After
    // the moved references are taken off it holds 1, and the Release drops it.
    source->Retain();  // kept alive while its members move
    if (source->fCycle != 0)
        target->_SetCycle();
    if (source->fShared != 0)
        target->_SetShared();
    target->fTotalReferences.fetch_add(source->fTotalReferences.load());
    target->fInternalReferences += source->fInternalReferences;
    source->fTotalReferences.store(0);
    source->fInternalReferences = 0;
    // Every member moves; those that designate the source designate the
    // target instead (the graph references move with them, in one step).
    int32_t moved = 0;
    target->fObjects.TakeAll(source->fObjects, [&](VJSONObject* inObject) {
        if (inObject->fGraph == source) {
            inObject->fGraph = target;
            ++moved;
        }
    });
    target->fArrays.TakeAll(source->fArrays, [&](VJSONArray* inArray) {
        if (inArray->fGraph == source) {
            inArray->fGraph = target;
            ++moved;
        }
    });
    target->fRefCount.fetch_add(moved);
    source->fRefCount.fetch_sub(moved);
    source->Release();
    // Finally, the new link itself is counted.
    ++target->fInternalReferences;
}

void VJSONGraph::Connect(VJSONGraph** ioContainerGraph, const VJSONValue& inValue,
                         const VJSONObject* inContainerObject, const VJSONArray* inContainerArray)
{
    if (VJSONObject* object = inValue.GetObject())
        Connect(ioContainerGraph, &object->fGraph, inContainerObject, inContainerArray, object, nullptr);
    else if (VJSONArray* array = inValue.GetArray())
        Connect(ioContainerGraph, &array->fGraph, inContainerObject, inContainerArray, nullptr, array);
}

// ---------------------------------------------------------------------------
// Deferred graphs

bool VJSONGraph::_NewDeferred(VJSONGraph*& outTree) noexcept
{
    // Allocation failure is reported as false instead of an exception. On success the graph is
    // marked as deferred: it lists containers without counting them.
    try {
        outTree = new VJSONGraph();
    } catch (const std::bad_alloc&) {
        return false;
    }
    outTree->fDeferred = 1;
    return true;
}

namespace {

template <class Container>
void ListLinks(VJSONGraph& ioTree, Container* inContainer, const VJSONValue* inValues, size_t inCount)
{
    // The container and each of its values are listed in the tree.
    ioTree._List(inContainer);
    for (size_t i = 0; i < inCount; ++i)
        ioTree._ListValue(inValues[i]);
}

}  // namespace

void VJSONGraph::_ListLinks(VJSONArray* inContainer, const VJSONValue* inValues, size_t inCount)
{
    ListLinks(*this, inContainer, inValues, inCount);
}

void VJSONGraph::_ListLinks(VJSONObject* inContainer, const VJSONValue* inValues, size_t inCount)
{
    ListLinks(*this, inContainer, inValues, inCount);
}

void VJSONGraph::_MaterialiseNow(const VJSONObject* inLinkObject, const VJSONArray* inLinkArray,
                                 const VJSONObject* inValueObject, const VJSONArray* inValueArray)
{
    // Every member designates the graph (each holding one reference, where
    // the members held one together), and then each link from a member to
    // a member is counted: the same figures as connecting each link as it
    // was made, in a tree, where no link closes a loop and none is shared.
    fDeferred = 0;
    // total sums the reference counts of the members; links counts the links from member to
    // member.
    int32_t total = 0;
    auto designate = [&](auto& ioMembers) {
        for (auto* member = ioMembers.fHead; member != nullptr;
             member = static_cast<decltype(member)>(member->fMemberLink.fNext)) {
            member->fGraph = this;
            total += member->GetRefCount();
            ++ioMembers.fCount;
        }
    };
    designate(fObjects);
    designate(fArrays);
    // Before this point the members together held one reference to the graph; now each member
    // holds one. With 4 members the count goes from 1 to 4.
    fRefCount.fetch_add(static_cast<int32_t>(fObjects.fCount + fArrays.fCount) - 1);
    // Counts (inDelta 1) or leaves out (-1) a link to the container when it
    // is a member; false when it is not.
    int32_t links = 0;
    auto countLink = [&](auto* inContainer, int32_t inDelta) {
        if (inContainer == nullptr || inContainer->fMemberLink.fOwner != this)
            return false;
        inContainer->fInternalCount += inDelta;
        links += inDelta;
        return true;
    };
    auto count = [&](const VJSONValue& inValue) {
        if (!countLink(inValue.GetObject(), 1))
            countLink(inValue.GetArray(), 1);
    };
    for (VJSONObject* object = fObjects.fHead; object != nullptr;
         object = static_cast<VJSONObject*>(object->fMemberLink.fNext)) {
        // Each member's values are read under its locker. A value that is a member adds one to its
        // internal count and one link.
        StWalkLocker lock(object->_GetStorageLocker());
        for (const VJSONPropertyEntry& entry : object->fProperties)
            count(entry.fValue);
    }
    for (VJSONArray* array = fArrays.fHead; array != nullptr;
         array = static_cast<VJSONArray*>(array->fMemberLink.fNext)) {
        StWalkLocker lock(array->_GetStorageLocker());
        for (const VJSONValue& value : array->fValues)
            count(value);
    }
    // The link being connected, when it runs between two members.
    const bool linkListed = (inLinkObject != nullptr && inLinkObject->fMemberLink.fOwner == this) ||
                            (inLinkArray != nullptr && inLinkArray->fMemberLink.fOwner == this);
    // If the value is not a listed object, the array end of the link is tried.
    if (linkListed && !countLink(const_cast<VJSONObject*>(inValueObject), -1))
        countLink(const_cast<VJSONArray*>(inValueArray), -1);
    // The walk's figures replace the graph's figures instead of being added to them.
    fTotalReferences.store(total);
    fInternalReferences = links;
}

void VJSONGraph::JoinTree(const VJSONValue& inValue)
{
    if (VJSONObject* object = inValue.GetObject())
        JoinTree(object, nullptr);
    else if (VJSONArray* array = inValue.GetArray())
        JoinTree(nullptr, array);
}

void VJSONGraph::JoinTree(VJSONObject* inRootObject, VJSONArray* inRootArray)
{
    // Only a root that a deferred tree lists is joined. Any other root returns without change.
    VJSONGraph* tree = inRootObject != nullptr ? _DeferredOf(inRootObject) : _DeferredOf(inRootArray);
    if (tree == nullptr)
        return;
    // A container listed without a link to another member (a builder that
    // listed it and then gave its values back) only leaves the list: it
    // has no link, so no graph.
    auto isMember = [&](const VJSONValue& inValue) {
        const VJSONObject* object = inValue.GetObject();
        const VJSONArray* array = inValue.GetArray();
        return (object != nullptr && object->fMemberLink.fOwner == tree) ||
               (array != nullptr && array->fMemberLink.fOwner == tree);
    };
    // Only the root's direct values are checked for a link to another listed member.
    bool linked = false;
    if (inRootObject != nullptr) {
        for (const VJSONPropertyEntry& entry : inRootObject->fProperties)
            linked = linked || isMember(entry.fValue);
    } else {
        for (const VJSONValue& value : inRootArray->fValues)
            linked = linked || isMember(value);
    }
    if (!linked) {
        if (inRootObject != nullptr)
            tree->_Unlist(inRootObject);
        else
            tree->_Unlist(inRootArray);
        return;
    }
    // The tree's members are moved to the new graph as they are met, so that
    // one met again (a shared reference) is counted as a link, not walked.
    // The deferred graph is held until the walk ends: the last member that
    // leaves it lets the members' reference go.
    tree->Retain();
    // The new graph starts with the one reference that the root's designation takes.
    VJSONGraph* graph = new VJSONGraph();
    std::vector<VJSONObject*> objects;
    std::vector<VJSONArray*> arrays;
    int32_t links = 0;
    auto move = [&](auto* inMember) {
        tree->_Unlist(inMember);
        graph->_Members(inMember).Add(inMember);
        inMember->fGraph = graph;
    };
    // Counts the link to a member and moves it, the first time it is met.
    auto take = [&](auto* inMember, auto& ioMembers) {
        // A member met again gets its link counted and marks the graph cyclic. A container outside
        // the tree adds no link.
        if (inMember->fMemberLink.fOwner == graph) {
            graph->_SetCycle();
        } else if (inMember->fMemberLink.fOwner == tree) {
            move(inMember);
            ioMembers.push_back(inMember);
        } else {
            return;
        }
        ++inMember->fInternalCount;
        ++links;
    };
    auto visit = [&](const VJSONValue& inValue) {
        if (VJSONObject* object = inValue.GetObject())
            take(object, objects);
        else if (VJSONArray* array = inValue.GetArray())
            take(array, arrays);
    };
    if (inRootObject != nullptr) {
        move(inRootObject);
        objects.push_back(inRootObject);
    } else {
        move(inRootArray);
        arrays.push_back(inRootArray);
    }
    // Breadth first over the two lists: each container is walked once.
    size_t nextObject = 0;
    size_t nextArray = 0;
    // Listed objects are walked while any remain; arrays are walked in between only when no object
    // is pending.
    while (nextObject < objects.size() || nextArray < arrays.size()) {
        if (nextObject < objects.size()) {
            for (const VJSONPropertyEntry& entry : objects[nextObject++]->fProperties)
                visit(entry.fValue);
        } else {
            for (const VJSONValue& value : arrays[nextArray++]->fValues)
                visit(value);
        }
    }
    tree->Release();
    // Each moved member designates the graph. A root with two children gives three members, so two
    // references are added to the first.
    graph->fRefCount.fetch_add(static_cast<int32_t>(objects.size() + arrays.size()) - 1);
    int32_t total = 0;
    for (VJSONObject* object : objects)
        total += object->GetRefCount();
    for (VJSONArray* array : arrays)
        total += array->GetRefCount();
    graph->fTotalReferences.store(total);
    graph->fInternalReferences = links;
}

void VJSONGraph::Disconnect(VJSONGraph* inGraph, const VJSONValue& inValue)
{
    if (inGraph == nullptr)
        return;
    // The link is uncounted on both the value and the graph before the release check.
    if (VJSONObject* object = inValue.GetObject()) {
        --object->fInternalCount;
        --inGraph->fInternalReferences;
        ReleaseObjectDependenciesIfNecessary(object);
    } else if (VJSONArray* array = inValue.GetArray()) {
        --array->fInternalCount;
        --inGraph->fInternalReferences;
        ReleaseArrayDependenciesIfNecessary(array);
    }
}

void VJSONGraph::ReleaseValueDependenciesIfNecessary(const VJSONValue& inValue)
{
    if (VJSONObject* object = inValue.GetObject())
        ReleaseObjectDependenciesIfNecessary(object);
    else if (VJSONArray* array = inValue.GetArray())
        ReleaseArrayDependenciesIfNecessary(array);
}

void VJSONGraph::_ReleaseIfNecessary(VJSONObject* inObject, VJSONArray* inArray)
{
    VJSONGraph* graph = inObject != nullptr ? inObject->fGraph : inArray->fGraph;
    int32_t internal = inObject != nullptr ? inObject->fInternalCount : inArray->fInternalCount;
    int32_t count = inObject != nullptr ? inObject->GetRefCount() : inArray->GetRefCount();
    // The check continues only when every reference but one comes from inside the graph. For
    // example, a reference count of 3 needs an internal count of 2. The group is passed to the
    // release step only when the walk met a container twice.
    if (graph == nullptr || internal == 0 || internal != count - 1)
        return;
    std::vector<VJSONObject*> objects;
    std::vector<VJSONArray*> arrays;
    int visits = 0;
    bool repeated = false;
    if (inObject != nullptr)
        CollectObjectReferences(inObject, objects, arrays, visits, &repeated);
    else
        CollectArrayReferences(inArray, objects, arrays, visits, &repeated);
    if (repeated)
        graph->ReleaseDependenciesIfNecessary(nullptr, objects, arrays, visits);
}

void VJSONGraph::ReleaseObjectDependenciesIfNecessary(VJSONObject* inObject)
{
    if (inObject != nullptr)
        _ReleaseIfNecessary(inObject, nullptr);
}

void VJSONGraph::ReleaseArrayDependenciesIfNecessary(VJSONArray* inArray)
{
    if (inArray != nullptr)
        _ReleaseIfNecessary(nullptr, inArray);
}

void VJSONGraph::CollectObjectReferences(VJSONObject* inObject, std::set<VJSONObject*>& ioObjects,
                                         std::set<VJSONArray*>& ioArrays, int& ioTotal, int& ioInternal)
{
    // The sets stop a repeated walk. Every container-valued link is counted, including one to a
    // container already met.
    if (inObject == nullptr || !ioObjects.insert(inObject).second)
        return;
    ioTotal += inObject->GetRefCount();
    StWalkLocker lock(inObject->_GetStorageLocker());
    for (const VJSONPropertyEntry& entry : inObject->fProperties) {
        const VJSONValue& value = entry.fValue;
        if (VJSONObject* object = value.GetObject()) {
            ++ioInternal;
            CollectObjectReferences(object, ioObjects, ioArrays, ioTotal, ioInternal);
        } else if (VJSONArray* array = value.GetArray()) {
            ++ioInternal;
            CollectArrayReferences(array, ioObjects, ioArrays, ioTotal, ioInternal);
        }
    }
}

void VJSONGraph::CollectArrayReferences(VJSONArray* inArray, std::set<VJSONObject*>& ioObjects,
                                        std::set<VJSONArray*>& ioArrays, int& ioTotal, int& ioInternal)
{
    if (inArray == nullptr || !ioArrays.insert(inArray).second)
        return;
    ioTotal += inArray->GetRefCount();
    StWalkLocker lock(inArray->_GetStorageLocker());
    for (const VJSONValue& value : inArray->fValues) {
        if (VJSONObject* object = value.GetObject()) {
            ++ioInternal;
            CollectObjectReferences(object, ioObjects, ioArrays, ioTotal, ioInternal);
        } else if (VJSONArray* array = value.GetArray()) {
            ++ioInternal;
            CollectArrayReferences(array, ioObjects, ioArrays, ioTotal, ioInternal);
        }
    }
}

void VJSONGraph::CollectObjectReferences(VJSONObject* inObject, std::vector<VJSONObject*>& ioObjects,
                                         std::vector<VJSONArray*>& ioArrays, int& ioVisits, bool* outRepeated)
{
    if (inObject == nullptr)
        return;
    // Every meeting is counted as a visit, repeats included. Repeats are found by a linear search
    // of the lists.
    ++ioVisits;
    for (VJSONObject* listed : ioObjects) {
        if (listed == inObject) {
            if (outRepeated != nullptr)
                *outRepeated = true;
            return;
        }
    }
    ioObjects.push_back(inObject);
    StWalkLocker lock(inObject->_GetStorageLocker());
    for (const VJSONPropertyEntry& entry : inObject->fProperties) {
        const VJSONValue& value = entry.fValue;
        if (VJSONObject* object = value.GetObject())
            CollectObjectReferences(object, ioObjects, ioArrays, ioVisits, outRepeated);
        else if (VJSONArray* array = value.GetArray())
            CollectArrayReferences(array, ioObjects, ioArrays, ioVisits, outRepeated);
    }
}

void VJSONGraph::CollectArrayReferences(VJSONArray* inArray, std::vector<VJSONObject*>& ioObjects,
                                        std::vector<VJSONArray*>& ioArrays, int& ioVisits, bool* outRepeated)
{
    if (inArray == nullptr)
        return;
    ++ioVisits;
    for (VJSONArray* listed : ioArrays) {
        if (listed == inArray) {
            if (outRepeated != nullptr)
                *outRepeated = true;
            return;
        }
    }
    ioArrays.push_back(inArray);
    StWalkLocker lock(inArray->_GetStorageLocker());
    for (const VJSONValue& value : inArray->fValues) {
        if (VJSONObject* object = value.GetObject())
            CollectObjectReferences(object, ioObjects, ioArrays, ioVisits, outRepeated);
        else if (VJSONArray* array = value.GetArray())
            CollectArrayReferences(array, ioObjects, ioArrays, ioVisits, outRepeated);
    }
}

void VJSONGraph::_CollectObject(VJSONObject* inObject, int& ioTotal, int& ioInternal)
{
    // Add refusing a container that is already a member stops the walk; its link was already
    // counted by _CollectValue.
    if (inObject == nullptr || !fObjects.Add(inObject))
        return;
    ioTotal += inObject->GetRefCount();
    StWalkLocker lock(inObject->_GetStorageLocker());
    for (const VJSONPropertyEntry& entry : inObject->fProperties)
        _CollectValue(entry.fValue, ioTotal, ioInternal);
}

void VJSONGraph::_CollectValue(const VJSONValue& inValue, int& ioTotal, int& ioInternal)
{
    if (VJSONObject* object = inValue.GetObject()) {
        ++ioInternal;
        _CollectObject(object, ioTotal, ioInternal);
    } else if (VJSONArray* array = inValue.GetArray()) {
        ++ioInternal;
        _CollectArray(array, ioTotal, ioInternal);
    }
}

void VJSONGraph::_CollectArray(VJSONArray* inArray, int& ioTotal, int& ioInternal)
{
    if (inArray == nullptr || !fArrays.Add(inArray))
        return;
    ioTotal += inArray->GetRefCount();
    StWalkLocker lock(inArray->_GetStorageLocker());
    for (const VJSONValue& value : inArray->fValues)
        _CollectValue(value, ioTotal, ioInternal);
}

void VJSONGraph::CollectReferences(const VJSONObject* inObject, const VJSONArray* inArray)
{
    int total = 0;
    int internal = 0;
    if (inObject != nullptr)
        _CollectObject(const_cast<VJSONObject*>(inObject), total, internal);
    if (inArray != nullptr)
        _CollectArray(const_cast<VJSONArray*>(inArray), total, internal);
    // The walk's figures are added to the graph's figures.
    fTotalReferences.fetch_add(total);
    fInternalReferences += internal;
}

void VJSONGraph::ReleaseDependenciesIfNecessary(IRefCountable*, const std::vector<VJSONObject*>& inObjects,
                                                const std::vector<VJSONArray*>& inArrays, int inVisits)
{
    int sum = 0;
    for (VJSONObject* object : inObjects)
        sum += object->GetRefCount();
    for (VJSONArray* array : inArrays)
        sum += array->GetRefCount();
    // The group is let go only when its reference counts sum to the visits. Example: A holds B, B
    // holds A, and A has one outside reference. The visits are A, B and A again, which makes 3.
    // The counts are A 2 and B 1, which also makes 3. The group is therefore held only by that
    // outside reference.
    if (sum != inVisits)
        return;

    // The graph is retained so that it survives members dropping their references to it. Each
    // member is retained as well, so that clearing another member cannot free it before it leaves
    // the lists.
    Retain();
    for (VJSONObject* object : inObjects) {
        VJSONGraph* graph = object->fGraph;
        object->fGraph = nullptr;
        if (graph != nullptr)
            graph->Release();
        object->Retain();
    }
    for (VJSONArray* array : inArrays) {
        VJSONGraph* graph = array->fGraph;
        array->fGraph = nullptr;
        if (graph != nullptr)
            graph->Release();
        array->Retain();
    }
    // The released group leaves the graph's figures: its references (the
    // listed counts, which all came from the visits) and the links among its
    // members (every visit but the one of the starting container).
    fTotalReferences.fetch_sub(inVisits);
    // In the example, 3 visits remove 3 references and 2 links.
    fInternalReferences -= inVisits - 1;
    for (VJSONObject* object : inObjects)
        object->ClearFromGraph();
    for (VJSONArray* array : inArrays)
        array->ClearFromGraph();
    for (VJSONObject* object : inObjects)
        fObjects.Remove(object);
    for (VJSONArray* array : inArrays)
        fArrays.Remove(array);
    for (VJSONObject* object : inObjects)
        object->Release();
    for (VJSONArray* array : inArrays)
        array->Release();
    Release();
}

bool VJSONGraph::ReleaseGraphDependenciesIfNecessary(IRefCountable*)
{
    // Here the whole graph goes: every reference to a member except one is an internal link.
    if (fInternalReferences + 1 != fTotalReferences.load())
        return false;
    Retain();
    std::vector<VJSONObject*> objects;
    std::vector<VJSONArray*> arrays;
    fObjects.CopyTo(objects);
    fArrays.CopyTo(arrays);
    for (VJSONObject* object : objects) {
        VJSONGraph* graph = object->fGraph;
        object->fGraph = nullptr;
        if (graph != nullptr)
            graph->Release();
        object->Retain();
    }
    for (VJSONArray* array : arrays) {
        VJSONGraph* graph = array->fGraph;
        array->fGraph = nullptr;
        if (graph != nullptr)
            graph->Release();
        array->Retain();
    }
    for (VJSONObject* object : objects) {
        object->ClearFromGraph();
        object->Release();
    }
    for (VJSONArray* array : arrays) {
        array->ClearFromGraph();
        array->Release();
    }
    Release();
    return true;
}

}  // namespace qelt
