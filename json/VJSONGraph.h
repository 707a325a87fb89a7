// The bookkeeping that lets reference-counted JSON objects and arrays that
// refer to one another be freed: all containers connected through object or
// array values share one graph, which counts every reference to its members
// and those that members hold to members. When a group of members is left
// referenced only from inside itself, the graph empties those members, which
// breaks their cycles and lets the ordinary counting free them.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <typeinfo>
#include <vector>

#include "kernel/IRefCountable.h"
#include "kernel/VObject.h"
#include "json/VStorageLocker.h"
#include "runtime/VCriticalSection.h"

namespace qelt {

class VJSONObject;
class VJSONArray;
class VJSONValue;

// The process-wide graph lock, always taken before a storage's critical
// section. A locker built with false takes nothing.
class StGraphLocker {
public:
    explicit StGraphLocker(bool inLock = true) : fLocked(inLock)
    {
        if (fLocked)
            sMutex.Lock();
    }
    ~StGraphLocker()
    {
        if (fLocked)
            sMutex.Unlock();
    }
    StGraphLocker(const StGraphLocker&) = delete;
    StGraphLocker& operator=(const StGraphLocker&) = delete;

    static VCriticalSection sMutex;

private:
    bool fLocked;
};

// The locks of one operation on a container: the graph lock when asked,
// then, with the graph lock held, the critical section of the container's
// storage locker when it (still) has one. Released in the reverse order.
class StJSONContainerLocker {
public:
    template <class Container>
    StJSONContainerLocker(const Container* inContainer, bool inTakeGraphLock) : fGraphLocked(inTakeGraphLock)
    {
        if (!fGraphLocked)
            return;
        StGraphLocker::sMutex.Lock();
        fLocker = inContainer->_GetStorageLocker();
        if (fLocker != nullptr) {
            fLocker->Retain();
            fLocker->GetCriticalSection().Lock();
        }
    }
    ~StJSONContainerLocker()
    {
        if (fLocker != nullptr) {
            fLocker->GetCriticalSection().Unlock();
            fLocker->Release();
        }
        if (fGraphLocked)
            StGraphLocker::sMutex.Unlock();
    }
    StJSONContainerLocker(const StJSONContainerLocker&) = delete;
    StJSONContainerLocker& operator=(const StJSONContainerLocker&) = delete;

    // The storage locker whose section is held, or null.
    VStorageLocker* GetLocker() const { return fLocker; }

private:
    bool fGraphLocked;
    VStorageLocker* fLocker = nullptr;
};

class VJSONGraph : public VObject, public IRefCountable {
public:
    VJSONGraph() = default;
    ~VJSONGraph() override;

    VJSONGraph(const VJSONGraph&) = delete;
    VJSONGraph& operator=(const VJSONGraph&) = delete;

    bool HasCycle() const { return fCycle != 0; }
    bool IsShared() const { return fShared != 0; }
    int32_t GetTotalReferences() const { return fTotalReferences.load(std::memory_order_relaxed); }
    int32_t GetInternalReferences() const { return fInternalReferences; }
    // The members (none counted while the graph is deferred).
    size_t GetObjectCount() const { return fObjects.fCount; }
    size_t GetArrayCount() const { return fArrays.fCount; }

    // Records that the container (an object or an array, the other null)
    // holds one more reference to the value container; the graph arguments
    // are the addresses of the two containers' graph pointers.
    static void Connect(VJSONGraph** ioContainerGraph, VJSONGraph** ioValueGraph, const VJSONObject* inContainerObject,
                        const VJSONArray* inContainerArray, const VJSONObject* inValueObject,
                        const VJSONArray* inValueArray);
    // The same for an object or array value; other values do nothing.
    static void Connect(VJSONGraph** ioContainerGraph, const VJSONValue& inValue,
                        const VJSONObject* inContainerObject, const VJSONArray* inContainerArray);
    // ---- Deferred graphs ---------------------------------------------------
    // A builder that makes a tree of new containers (the importer) links
    // them without counting: each container and each container it stores
    // are listed in one deferred graph, and nothing else is kept. Such a
    // tree holds no cycle and no shared container, so no release check and
    // no lock depends on its counts; its containers keep null graph
    // pointers and go as containers outside any graph go. The first thing
    // that needs the graph (a link made to or from a member, GetGraph,
    // GetInternalCount) makes it a graph like any other, counted as linking
    // each container as it was stored would have counted it, so that every
    // answer is as if the tree had been linked one store at a time. Members
    // stay listed until they go, whatever links are removed meanwhile: the
    // graph of a tree never splits. The members together hold one
    // reference to it while there is one.
    bool _IsDeferred() const { return fDeferred != 0; }
    // Whether the container may hold links not counted in the deferred
    // graph (null: one to be made): it has no graph and is listed nowhere
    // or there already.
    template <class Container>
    static bool _CanHoldDeferred(const Container* inContainer, const VJSONGraph* inTree)
    {
        return inContainer->fGraph == nullptr &&
               (inContainer->fMemberLink.fOwner == nullptr || inContainer->fMemberLink.fOwner == inTree);
    }
    // Whether the value may be linked without counting in that graph: any
    // value but an object or array; a container that may hold such links
    // and is not shared. Each container is stored once (a tree): that is
    // the builder's to ensure. (A template so that the value's containers are
    // known where it is used.)
    template <class Value>
    [[gnu::always_inline]] static bool _CanDefer(const Value& inValue, const VJSONGraph* inTree)
    {
        if (const auto* object = inValue.GetObject())
            return _CanHoldDeferred(object, inTree) && (object->_GetSide() == nullptr || !_IsSharedObject(object));
        if (const auto* array = inValue.GetArray())
            return _CanHoldDeferred(array, inTree) && array->_GetStorageLocker() == nullptr;
        return true;
    }
    // _CanDefer for the values a container is about to store, read as
    // inValueAt(i) for i below inCount: not the container itself, and with
    // inRefuseUndefined not undefined either. With outLinks, whether one
    // is an object or an array; then the deferred graph is made (ioTree;
    // false when memory runs out).
    template <class Container, class ValueAt>
    [[gnu::always_inline]] static bool _CanDeferAll(const Container* inContainer, size_t inCount,
                                                    ValueAt&& inValueAt, bool inRefuseUndefined, VJSONGraph*& ioTree,
                                                    bool& outLinks)
    {
        bool links = false;
        for (size_t i = 0; i < inCount; ++i) {
            const auto& value = inValueAt(i);
            if (inRefuseUndefined && value.IsUndefined())
                return false;
            if (value.IsObject() || value.IsArray()) {
                if (static_cast<const void*>(value.GetObject()) == inContainer ||
                    static_cast<const void*>(value.GetArray()) == inContainer || !_CanDefer(value, ioTree))
                    return false;
                links = true;
            }
        }
        outLinks = links;
        return !links || _MakeDeferred(ioTree);
    }
    // Makes the deferred graph when ioTree is null (the caller then holds
    // its reference); false when memory runs out.
    static bool _MakeDeferred(VJSONGraph*& ioTree) noexcept { return ioTree != nullptr || _NewDeferred(ioTree); }
    // Lists in this deferred graph a container and the objects and arrays
    // among the values it has just stored (allocates nothing).
    void _ListLinks(VJSONArray* inContainer, const VJSONValue* inValues, size_t inCount);
    void _ListLinks(VJSONObject* inContainer, const VJSONValue* inValues, size_t inCount);
    // Lists a container that holds or is held through a link not counted
    // in this deferred graph (allocates nothing).
    template <class Container>
    [[gnu::always_inline]] void _List(Container* inContainer)
    {
        if (inContainer->fMemberLink.fOwner == this)
            return;
        // The first member takes the members' reference. A container that
        // may be linked so is listed nowhere else.
        if (fObjects.fHead == nullptr && fArrays.fHead == nullptr)
            Retain();
        _Members(inContainer).PushFront(inContainer);
    }
    // _List for the object or array a container has just stored; nothing
    // for any other value.
    template <class Value>
    [[gnu::always_inline]] void _ListValue(const Value& inValue)
    {
        if (auto* object = inValue.GetObject())
            _List(object);
        else if (auto* array = inValue.GetArray())
            _List(array);
    }
    // The deferred graph that lists the container, or null.
    template <class Container>
    static VJSONGraph* _DeferredOf(const Container* inContainer)
    {
        VJSONGraph* owner = inContainer != nullptr ? inContainer->fMemberLink.fOwner : nullptr;
        return owner != nullptr && owner->fDeferred != 0 && inContainer->fGraph == nullptr ? owner : nullptr;
    }
    // Makes the deferred graph that lists the container, if any, a counted
    // graph that its members designate.
    template <class Container>
    static void _Materialise(const Container* inContainer)
    {
        if (_DeferredOf(inContainer) == nullptr)
            return;
        StGraphLocker lock;
        if (VJSONGraph* tree = _DeferredOf(inContainer))
            tree->_MaterialiseNow(nullptr, nullptr, nullptr, nullptr);
    }
    // Gives the tree under a container listed in a deferred graph a graph
    // of its own, taken out of the deferred one, as storing its containers
    // one by one would have made it; nothing for any other container. For
    // a builder that is about to store into that container, or to store
    // it, the ordinary way: the container must be the top of its tree
    // (stored in no member of the deferred graph), which the rest of the
    // deferred graph then does not reach. A container listed without a link
    // to another member only leaves the list.
    static void JoinTree(VJSONObject* inRootObject, VJSONArray* inRootArray);
    // JoinTree for an object or array value; nothing for any other value.
    static void JoinTree(const VJSONValue& inValue);
    // Uncounts the link to the value and runs the release check for it.
    static void Disconnect(VJSONGraph* inGraph, const VJSONValue& inValue);

    // The release check for a container whose link from a member has just
    // been uncounted (the link's reference not dropped yet).
    static void ReleaseObjectDependenciesIfNecessary(VJSONObject* inObject);
    static void ReleaseArrayDependenciesIfNecessary(VJSONArray* inArray);
    // Runs the check that fits the value (objects and arrays only).
    static void ReleaseValueDependenciesIfNecessary(const VJSONValue& inValue);

    // Collects the containers reachable from one container into the sets
    // and the two counts.
    static void CollectObjectReferences(VJSONObject* inObject, std::set<VJSONObject*>& ioObjects,
                                        std::set<VJSONArray*>& ioArrays, int& ioTotal, int& ioInternal);
    static void CollectArrayReferences(VJSONArray* inArray, std::set<VJSONObject*>& ioObjects,
                                       std::set<VJSONArray*>& ioArrays, int& ioTotal, int& ioInternal);
    // Lists the containers reachable from one container for a release check;
    // *outRepeated is set when one is met twice.
    static void CollectObjectReferences(VJSONObject* inObject, std::vector<VJSONObject*>& ioObjects,
                                        std::vector<VJSONArray*>& ioArrays, int& ioVisits, bool* outRepeated);
    static void CollectArrayReferences(VJSONArray* inArray, std::vector<VJSONObject*>& ioObjects,
                                       std::vector<VJSONArray*>& ioArrays, int& ioVisits, bool* outRepeated);

    static void _CheckConsistency(VJSONGraph*, const VJSONObject*, const VJSONArray*) {}

    // Collects from the object and from the array (either may be null).
    void CollectReferences(const VJSONObject* inObject, const VJSONArray* inArray);
    // Releases the listed containers when nothing outside them refers to them.
    void ReleaseDependenciesIfNecessary(IRefCountable* inUnused, const std::vector<VJSONObject*>& inObjects,
                                        const std::vector<VJSONArray*>& inArrays, int inVisits);
    // Releases all members when the reference being released is the only one
    // from outside the graph; true when it did.
    bool ReleaseGraphDependenciesIfNecessary(IRefCountable* inUnused);

    // Used by the containers.
    void AddTotalReferences(int32_t inDelta) { fTotalReferences.fetch_add(inDelta, std::memory_order_relaxed); }
    void AddInternalReferences(int32_t inDelta) { fInternalReferences += inDelta; }
    void RemoveObject(VJSONObject* inObject) { fObjects.Remove(inObject); }
    void RemoveArray(VJSONArray* inArray) { fArrays.Remove(inArray); }
    // Takes a container out of the list of the graph it is still listed in
    // after it let that graph go (a member released as garbage), or of the
    // deferred graph it was linked in, as it goes.
    template <class Container>
    static void _LeaveListedGraph(Container* inContainer)
    {
        if (VJSONGraph* owner = inContainer->_ListedGraph())
            owner->_Unlist(inContainer);
    }
    // The same for a container of an imported tree that its teardown frees
    // now, listed in a deferred graph.
    template <class Container>
    static void _LeaveDeferredGraph(Container* inContainer)
    {
        inContainer->fMemberLink.fOwner->_UnlinkDeferred(inContainer);
    }

private:
    // The members of one kind: an intrusive list through the containers'
    // member links, so that joining, leaving and merging allocate nothing.
    template <class Container>
    struct MemberList {
        Container* fHead = nullptr;
        size_t fCount = 0;
        VJSONGraph* fGraph = nullptr;

        bool Contains(const Container* inContainer) const { return inContainer->fMemberLink.fOwner == fGraph; }
        // Links the container in (leaving another graph's list); false when
        // it is already listed here.
        bool Add(Container* inContainer)
        {
            VJSONGraphMemberLink& link = inContainer->fMemberLink;
            if (link.fOwner == fGraph)
                return false;
            if (link.fOwner != nullptr)
                link.fOwner->_Unlist(inContainer);
            PushFront(inContainer);
            ++fCount;
            return true;
        }
        void Remove(Container* inContainer)
        {
            if (inContainer->fMemberLink.fOwner != fGraph)
                return;
            Unlink(inContainer);
            --fCount;
            inContainer->fMemberLink = VJSONGraphMemberLink();
        }
        // The list alone, without the count (a deferred graph counts its
        // members when it is counted), for a container known to be listed
        // nowhere, and one known to be listed here whose link is left as it
        // is. Inline: a deferred graph lists and unlists each container of
        // an imported tree.
        void PushFront(Container* inContainer)
        {
            VJSONGraphMemberLink& link = inContainer->fMemberLink;
            link.fPrev = nullptr;
            link.fNext = fHead;
            if (fHead != nullptr)
                fHead->fMemberLink.fPrev = inContainer;
            fHead = inContainer;
            link.fOwner = fGraph;
        }
        void Unlink(Container* inContainer)
        {
            const VJSONGraphMemberLink& link = inContainer->fMemberLink;
            Container* prev = static_cast<Container*>(link.fPrev);
            Container* next = static_cast<Container*>(link.fNext);
            if (prev != nullptr)
                prev->fMemberLink.fNext = next;
            else
                fHead = next;
            if (next != nullptr)
                next->fMemberLink.fPrev = prev;
        }
        // Moves every member of the other list here, calling inEach on each.
        template <class Each>
        void TakeAll(MemberList& ioOther, Each&& inEach);
        // The members, in list order.
        void CopyTo(std::vector<Container*>& outMembers) const;
        // Unlinks every member (the graph is going).
        void Clear();
    };
    MemberList<VJSONObject>& _Members(const VJSONObject*) { return fObjects; }
    MemberList<VJSONArray>& _Members(const VJSONArray*) { return fArrays; }
    static bool _NewDeferred(VJSONGraph*& outTree) noexcept;
    // The flags are written only when they change (they are never cleared):
    // a task deciding whether to take the graph lock reads the shared flag
    // of its container's graph before it holds the lock, while another task
    // connects to that graph under it.
    void _SetCycle()
    {
        if (fCycle == 0)
            fCycle = 1;
    }
    void _SetShared()
    {
        if (fShared == 0)
            fShared = 1;
    }
    // Takes a member off its list; a deferred graph left without members
    // lets their reference go (which may free it).
    template <class Container>
    void _Unlist(Container* inContainer)
    {
        if (fDeferred == 0) {
            _Members(inContainer).Remove(inContainer);
            return;
        }
        _UnlinkDeferred(inContainer);
        inContainer->fMemberLink = VJSONGraphMemberLink();
    }
    // Takes a member off the lists of this deferred graph, its link left as
    // it is; the last member to go lets the members' reference go.
    template <class Container>
    void _UnlinkDeferred(Container* inContainer)
    {
        _Members(inContainer).Unlink(inContainer);
        if (fObjects.fHead == nullptr && fArrays.fHead == nullptr)
            Release();
    }
    // Counts a deferred graph and makes its members designate it. The
    // link from inLinkObject or inLinkArray to inValueObject or
    // inValueArray, already stored by a change that is connecting it, is
    // left out: the connection counts it.
    void _MaterialiseNow(const VJSONObject* inLinkObject, const VJSONArray* inLinkArray,
                         const VJSONObject* inValueObject, const VJSONArray* inValueArray);
    // Collects one container's reachable containers into this graph.
    void _CollectObject(VJSONObject* inObject, int& ioTotal, int& ioInternal);
    void _CollectArray(VJSONArray* inArray, int& ioTotal, int& ioInternal);
    void _CollectValue(const VJSONValue& inValue, int& ioTotal, int& ioInternal);

    static bool _IsSharedObject(const VJSONObject* inObject);
    static bool _IsSharedArray(const VJSONArray* inArray);
    static void _ReleaseIfNecessary(VJSONObject* inObject, VJSONArray* inArray);

    unsigned char fCycle = 0;
    unsigned char fShared = 0;
    unsigned char fDeferred = 0;
    std::atomic<int32_t> fTotalReferences{0};
    int32_t fInternalReferences = 0;
    MemberList<VJSONObject> fObjects{nullptr, 0, this};
    MemberList<VJSONArray> fArrays{nullptr, 0, this};
};

// What objects and arrays do alike, written once: their reference counting
// through the graph, their storage locker and their change stamp. Reached as
// a friend of both classes; each calls it from its own member functions.
//
// Whether an operation takes the graph lock is decided by reading the
// container's locker and graph fields before the lock is held. That read
// cannot race: a container with neither a storage locker nor a shared graph
// is reachable from one thread only (unshared JSON belongs to the thread that
// holds it), so no other thread changes those fields under the reader; and a
// container gets a locker, or joins a shared graph, only under the graph
// lock, after which every later operation on it takes the lock first.
struct JSONContainerShared {
    template <class Container>
    static bool NeedsGraphLock(const Container& inContainer)
    {
        return inContainer._GetStorageLocker() != nullptr ||
               (inContainer.fGraph != nullptr && inContainer.fGraph->IsShared());
    }

    template <class Container>
    static int32_t Retain(const Container& inContainer)
    {
        StGraphLocker lock(NeedsGraphLock(inContainer));
        if (inContainer.fGraph != nullptr)
            inContainer.fGraph->AddTotalReferences(1);
        return inContainer.fRefCount.fetch_add(1) + 1;
    }

    // The count drops under the graph lock; the container is destroyed after
    // it is let go (its elements take the lock again as they go).
    template <class Container>
    static int32_t Release(const Container& inContainer)
    {
        // The last reference to a container outside any graph and storage:
        // no other holder can retain it meanwhile, so it goes without the
        // locked decrement (a torn-down tree takes this path for each of its
        // containers).
        if (inContainer.fGraph == nullptr && inContainer._GetStorageLocker() == nullptr &&
            inContainer.fRefCount.load(std::memory_order_acquire) == 1) {
            inContainer.fRefCount.store(0, std::memory_order_relaxed);
            const_cast<Container&>(inContainer).DoOnRefCountZero();
            return 0;
        }
        int32_t count;
        {
            StGraphLocker lock(NeedsGraphLock(inContainer));
            if (inContainer.fGraph != nullptr && inContainer.fGraph->HasCycle())
                inContainer.fGraph->ReleaseGraphDependenciesIfNecessary(nullptr);
            if (inContainer.fGraph != nullptr)
                inContainer.fGraph->AddTotalReferences(-1);
            count = inContainer.fRefCount.fetch_sub(1) - 1;
        }
        if (count == 0)
            const_cast<Container&>(inContainer).DoOnRefCountZero();
        return count;
    }

    // A release from a tree's teardown (the thread's name batch and region
    // teardown open). The last reference to a container of exactly this
    // class, outside any graph and storage, goes as Release would let it
    // go, without the virtual calls on the way; one that also has no side
    // record and is in no graph's list but a deferred one, as an import
    // makes them, goes without its destructor (_FreeTornDown leaves the
    // list, releases what it holds and frees it). Any other goes through
    // Release.
    template <class Container>
    static void ReleaseInTeardown(const Container& inContainer)
    {
        if (inContainer.fGraph == nullptr && inContainer.fRefCount.load(std::memory_order_acquire) == 1 &&
            typeid(inContainer) == typeid(Container)) {
            Container* container = const_cast<Container*>(&inContainer);
            const VJSONGraph* listed = inContainer._ListedGraph();
            if (inContainer._GetSide() == nullptr && (listed == nullptr || listed->_IsDeferred())) {
                container->_FreeTornDown();
                return;
            }
            if (inContainer._GetStorageLocker() == nullptr) {
                container->fRefCount.store(0, std::memory_order_relaxed);
                container->Container::~Container();
                Container::operator delete(container, sizeof(Container));
                return;
            }
        }
        inContainer.Release();
    }

    template <class Container>
    static VRefPtr<VStorageLocker> GetStorageLocker(const Container& inContainer)
    {
        if (inContainer._GetStorageLocker() == nullptr)
            return VRefPtr<VStorageLocker>();
        StGraphLocker lock;
        return VRefPtr<VStorageLocker>(inContainer._GetStorageLocker());
    }

    // Puts a new reference in a field and lets the old one go.
    template <class T>
    static void Exchange(T*& ioField, T* inNew)
    {
        if (inNew == ioField)
            return;
        if (inNew != nullptr)
            inNew->Retain();
        T* old = ioField;
        ioField = inNew;
        if (old != nullptr)
            old->Release();
    }

    // Exchange for a field of the container's side record, which is made
    // only to hold something: setting null on a container without one
    // changes nothing.
    template <class Container, class T>
    static void SetField(Container& ioContainer, T* VJSONContainerSide::* inField, T* inNew)
    {
        VJSONContainerSide* side = ioContainer._GetSide();
        if (side == nullptr) {
            if (inNew == nullptr)
                return;
            side = &VJSONContainerSide::Make(ioContainer.fSide);
        }
        Exchange(side->*inField, inNew);
    }

    template <class Container>
    static void SetStorageLocker(Container& ioContainer, VStorageLocker* inLocker)
    {
        StGraphLocker lock(NeedsGraphLock(ioContainer));
        SetField(ioContainer, &VJSONContainerSide::fStorageLocker, inLocker);
    }

    template <class Container, class Stamp>
    static void SetJSONStamp(Container& ioContainer, Stamp* inStamp)
    {
        StGraphLocker lock(NeedsGraphLock(ioContainer));
        SetField(ioContainer, &VJSONContainerSide::fStamp, static_cast<VJSONStamp*>(inStamp));
    }

    template <class Container>
    static int32_t GetSharedID(const Container& inContainer)
    {
        if (inContainer._GetStorageLocker() == nullptr)
            return 0;
        StJSONContainerLocker lock(&inContainer, true);
        VStorageLocker* locker = lock.GetLocker();
        return locker != nullptr ? locker->GetSharedID() : 0;
    }

    template <class Container>
    static bool IsSharedGraph(const Container& inContainer)
    {
        return NeedsGraphLock(inContainer);
    }

    // A tree whose graph is deferred is counted before its graph is read.
    template <class Container>
    static VJSONGraph* GetGraph(const Container& inContainer)
    {
        VJSONGraph::_Materialise(&inContainer);
        return inContainer.fGraph;
    }
    template <class Container>
    static int32_t GetInternalCount(const Container& inContainer)
    {
        VJSONGraph::_Materialise(&inContainer);
        return inContainer.fInternalCount;
    }
};

}  // namespace qelt
