/*
 * Holds a JSON array's elements in a list and keeps that list in step with three kinds of
 * bookkeeping. The first is the link counts of the graph that joins containers: each child object
 * or array stored in an array with a graph is one counted link. The second is the optional JSON
 * stamp that changes increment or update, and the third is the optional storage locker of a shared
 * array, which only the task using it may change. Public methods hold a StJSONContainerLocker,
 * flagged when a storage locker or a shared graph is involved. Removals move elements out of the
 * list, then uncount them and release their dependencies, then destroy them from last to first.
 * The importer's unconnected pushes list links in a deferred tree instead of connecting them, and
 * _FreeTornDown hands an array straight back to its region during a tree's teardown.
 */
#include "json/VJSONArray.h"

#include <climits>
#include <iterator>
#include <new>
#include <stdexcept>

#include "json/VJSONGraph.h"
#include "json/VStorageLocker.h"
#include "kernel/VCompareOptions.h"
#include "runtime/VErrorBase.h"
#include "runtime/VTaskMgr.h"

namespace qelt {

// _FreeTornDown gives the array back to VJSONRegion by size alone, so the build stops if a member
// ever raises the class's alignment above the region's 8-byte steps.
static_assert(alignof(VJSONArray) <= 8, "the region carves containers at 8-byte steps");

// 0 means no task is monitored; otherwise the id of the task whose arrays are counted in
// sTaskCounter (+1 per array made, -1 per array destroyed or freed in teardown).
std::atomic<uint32_t> VJSONArray::sTaskToMonitor{0};
std::atomic<int32_t> VJSONArray::sTaskCounter{0};

namespace {

// Raised when a shared array is changed by a task for which its storage locker's
// IsUsedByCurrentTask answers false; the change is refused and nothing is touched.
constexpr int kErrorSharedArrayChange = -10720;

void ThrowModelError(int inNumber) { _ThrowError(MakeVError(kSignatureVQRT, inNumber)); }

bool IsContainer(const VJSONValue& inValue) { return inValue.IsObject() || inValue.IsArray(); }

// Tells a container whose graph is shared; scalars and containers without a shared graph answer
// false, so such values never ask for the graph lock.
bool ValueIsSharedGraph(const VJSONValue& inValue)
{
    if (const VJSONObject* object = inValue.GetObject())
        return object->IsSharedGraph();
    if (const VJSONArray* array = inValue.GetArray())
        return array->IsSharedGraph();
    return false;
}

// Undoes one counted link: the child container's internal count and the graph's internal
// references both drop by one. Scalars and a null graph change nothing.
void UncountLink(VJSONGraph* inGraph, const VJSONValue& inValue)
{
    if (inGraph == nullptr)
        return;
    if (VJSONObject* object = inValue.GetObject()) {
        object->_AddInternalCount(-1);
        inGraph->AddInternalReferences(-1);
    } else if (VJSONArray* array = inValue.GetArray()) {
        array->_AddInternalCount(-1);
        inGraph->AddInternalReferences(-1);
    }
}

// Destroys the values from the last to the first.
template <class List>
void DestroyLastFirst(List& ioValues)
{
    // pop_back one at a time, so the elements are destroyed from the back, in the same order as
    // the teardown path's _ReleaseLastFirstInTeardown.
    while (!ioValues.empty())
        ioValues.pop_back();
}

// Kept out of line and cold because it runs only while a task is monitored; the task id lookup
// then happens on every array made or destroyed.
[[gnu::noinline, gnu::cold]] void CountMonitoredTaskNow(uint32_t inMonitored, int32_t inDelta)
{
    if (static_cast<uint32_t>(VTaskMgr::GetCurrentTaskID()) == inMonitored)
        VJSONArray::sTaskCounter.fetch_add(inDelta, std::memory_order_relaxed);
}

// Every array made and destroyed passes here: the test of the monitored
// task is inline, the rest out of the way.
inline void CountMonitoredTask(int32_t inDelta)
{
    // Relaxed order suffices: the value is only compared and the counter only summed, and nothing
    // else is published through them.
    uint32_t monitored = VJSONArray::sTaskToMonitor.load(std::memory_order_relaxed);
    if (monitored != 0)
        CountMonitoredTaskNow(monitored, inDelta);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and lifetime

VJSONArray::VJSONArray(VStorageLocker* inLocker)
{
    // A side record is made only when a locker is given; the array takes its own reference to the
    // locker, which the side then holds.
    if (inLocker != nullptr) {
        VJSONContainerSide& side = VJSONContainerSide::Make(fSide);
        inLocker->Retain();
        side.fStorageLocker = inLocker;
    }
    CountMonitoredTask(1);
}

// The new locker is held while the array is made, so that it goes if making
// the array throws; the array keeps its own reference.
VJSONArray::VJSONArray(bool inShared)
    : VJSONArray((inShared ? AdoptRef(new VStorageLocker(false, true)) : VRefPtr<VStorageLocker>()).Get())
{
}

VJSONArray::~VJSONArray()
{
    // A connected array uncounts every link it holds, leaves its graph and drops its graph
    // reference; an array only listed in a deferred graph leaves that list under that graph's own
    // lock instead.
    if (fGraph != nullptr || _ListedGraph() != nullptr) {
        StGraphLocker lock(JSONContainerShared::NeedsGraphLock(*this));
        if (fGraph != nullptr) {
            _UncountFrom(0);
            fGraph->RemoveArray(this);
            // fGraph is cleared before the release, so the array never points at a graph it no
            // longer holds a reference to.
            VJSONGraph* graph = fGraph;
            fGraph = nullptr;
            graph->Release();
        } else if (VJSONGraph* listed = _ListedGraph()) {
            StGraphLocker listedLock(listed->IsShared());
            VJSONGraph::_LeaveListedGraph(this);
        }
    }
    if (_GetSide() != nullptr)
        VJSONContainerSide::Destroy(fSide);
    CountMonitoredTask(-1);
    // The count was already taken above, so an empty array is done here.
    if (fValues.empty())
        return;
    // The elements are moved to a local list first, so fValues is already empty while they are
    // destroyed.
    ValueList values;
    values.swap(fValues);
    if (VStringBlock::IsBatching()) {
        // Inside a tree's teardown (see VJSONValue::_ReleaseInTeardown).
        _ReleaseLastFirstInTeardown(values.data(), values.size());
        return;
    }
    DestroyLastFirst(values);
}

int32_t VJSONArray::Retain(const char*) const { return JSONContainerShared::Retain(*this); }

int32_t VJSONArray::Release(const char*) const { return JSONContainerShared::Release(*this); }

void VJSONArray::_ReleaseInTeardown() const { JSONContainerShared::ReleaseInTeardown(*this); }

// Walks from the last element down: with inCount 3 the body sees 2, 1, 0; with 0 the test fails at
// once and nothing runs.
[[gnu::always_inline]] inline void VJSONArray::_ReleaseLastFirstInTeardown(VJSONValue* ioValues, size_t inCount)
{
    for (size_t i = inCount; i-- != 0;)
        ioValues[i]._ReleaseInTeardown();
}

// Frees without the destructor: it uncounts the array from the monitored task, leaves the deferred
// graph if it is listed in one, releases the elements last to first, then gives the list block
// (capacity times element size) and the array itself back to the region.
[[gnu::always_inline]] inline void VJSONArray::_FreeTornDown()
{
    CountMonitoredTask(-1);
    if (fMemberLink.fOwner != nullptr)
        VJSONGraph::_LeaveDeferredGraph(this);
    // The list goes as its allocator lets it go.
    VJSONValue* values = fValues.data();
    _ReleaseLastFirstInTeardown(values, fValues.size());
    if (values != nullptr)
        VJSONRegion::Free(values, fValues.capacity() * sizeof(VJSONValue));
    // The class's operator delete, written out to stay inline.
    VJSONRegion::Free(this, sizeof(VJSONArray));
}

// ---------------------------------------------------------------------------
// Reading

VJSONValue VJSONArray::GetAt(size_t inIndex) const
{
    // The lock is asked for only when the array has a storage locker; an index past the end gives
    // an undefined value.
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    if (inIndex >= fValues.size())
        return VJSONValue(JSON_undefined);
    return VJSONValue(fValues[inIndex]);
}

bool VJSONArray::GetAt(size_t inIndex, VJSONValue& outValue) const
{
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    // Out of range: outValue becomes undefined and the answer is false, so callers can tell a
    // stored undefined from a missing element.
    if (inIndex >= fValues.size()) {
        outValue.SetUndefined();
        return false;
    }
    outValue = fValues[inIndex];
    return true;
}

void VJSONArray::GetValues(std::vector<VJSONValue>& outValues) const
{
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    // The copies are built before the swap, so outValues is left as it was if copying throws.
    std::vector<VJSONValue> copies(fValues.begin(), fValues.end());
    outValues.swap(copies);
}

uint32_t VJSONArray::GetStampAt(size_t inIndex) const
{
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    // 0 for an index past the end.
    return inIndex < fValues.size() ? fValues[inIndex].GetStamp() : 0;
}

VError VJSONArray::GetString(VString& outText, std::unordered_set<const VJSONArray*>* ioVisited) const
{
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    // An empty array gives empty text without entering the visited set.
    if (fValues.empty()) {
        outText.Clear();
        return VE_OK;
    }
    std::unordered_set<const VJSONArray*> own;
    // A top-level call gets its own set; nested calls share the caller's, which holds the arrays
    // on the current path from the top.
    std::unordered_set<const VJSONArray*>* visited = ioVisited != nullptr ? ioVisited : &own;
    if (visited->count(this) != 0) {
        // An array met again inside itself: its place stays an empty field
        // and the failure travels up to the caller.
        VError error = QeltError(900);
        _ThrowError(error);
        return error;
    }
    visited->insert(this);
    VError error = VE_OK;
    std::vector<VString> texts(fValues.size());
    for (size_t i = 0; i < fValues.size(); ++i) {
        error = fValues[i].GetString(texts[i], visited);
        if (error != VE_OK)
            break;
    }
    // Taken out after the children, so the set holds only the current path: the same array
    // appearing twice as siblings is joined twice, and only nesting inside itself is refused.
    visited->erase(this);

    // Commas plus text lengths: three texts of lengths 2, 0 and 5 give 2 + 7 = 9. At or above
    // INT_MAX, 'qelt' 107 is raised and returned, and outText is left as it was.
    long long total = static_cast<long long>(texts.size()) - 1;
    for (const VString& text : texts)
        total += text.GetLength();
    if (total >= INT_MAX) {
        VError tooLong = QeltError(107);
        _ThrowError(tooLong);
        return tooLong;
    }
    VString joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            joined.AppendUniChar(',');
        joined.AppendString(texts[i]);
    }
    // After a failed element the later texts stay empty, yet the join still happens and the first
    // error is returned with the text.
    outText.FromString(joined);
    return error;
}

bool VJSONArray::DeepEqualTo(const VJSONArray* inOther, const VCompareOptions& inOptions) const
{
    VJSONDeepEqualVisits visits;
    return _DeepEqualTo(inOther, inOptions, visits);
}

bool VJSONArray::_DeepEqualTo(const VJSONArray* inOther, const VCompareOptions& inOptions,
                              VJSONDeepEqualVisits& ioVisits) const
{
    // The same array is equal to itself; a null other is never equal.
    if (inOther == this)
        return true;
    if (inOther == nullptr)
        return false;
    // A pair already under comparison is taken as equal here.
    if (!ioVisits.insert(std::make_pair(static_cast<const void*>(this), static_cast<const void*>(inOther))).second)
        return true;
    // Both arrays are locked, this one first, each only when it has a storage locker.
    StJSONContainerLocker lockThis(this, _GetStorageLocker() != nullptr);
    StJSONContainerLocker lockOther(inOther, inOther->_GetStorageLocker() != nullptr);
    if (fValues.size() != inOther->fValues.size())
        return false;
    for (size_t i = 0; i < fValues.size(); ++i) {
        const VJSONValue& a = fValues[i];
        const VJSONValue& b = inOther->fValues[i];
        // Types must match first; containers recurse with the shared visits, scalars compare
        // through CompareTo with the caller's options.
        if (a.GetType() != b.GetType())
            return false;
        if (a.IsArray()) {
            if (!a.GetArray()->_DeepEqualTo(b.GetArray(), inOptions, ioVisits))
                return false;
        } else if (a.IsObject()) {
            if (!a.GetObject()->_DeepEqualTo(b.GetObject(), inOptions, ioVisits))
                return false;
        } else if (a.CompareTo(b, inOptions) != CR_EQUAL) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Graph helpers

void VJSONArray::_UncountFrom(size_t inFrom)
{
    // Only the counts change: elements from inFrom to the end stay in the list, and an array
    // without a graph holds no counted links.
    if (fGraph == nullptr)
        return;
    for (size_t i = inFrom; i < fValues.size(); ++i)
        UncountLink(fGraph, fValues[i]);
}

// Only a container stored in an array with a graph has a counted link: it is uncounted, then its
// dependencies are released if needed.
void VJSONArray::_DropFromGraph(const VJSONValue& inValue)
{
    if (fGraph == nullptr || !IsContainer(inValue))
        return;
    UncountLink(fGraph, inValue);
    VJSONGraph::ReleaseValueDependenciesIfNecessary(inValue);
}

// Counts only; the elements stay in place.
void VJSONArray::DisconnectAll(size_t inFrom) { _UncountFrom(inFrom); }

// Uncounts every link, then destroys the elements without a stamp change or a per-element
// dependency release.
void VJSONArray::ClearFromGraph()
{
    _UncountFrom(0);
    ValueList values;
    values.swap(fValues);
    DestroyLastFirst(values);
}

// An object without a locker whose implementation says it is sharable without one joins nothing.
// Any other container is assigned this array's locker; scalars always succeed. The array must
// already have a storage locker.
bool VJSONArray::_JoinStorage(const VJSONValue& inValue)
{
    if (VJSONObject* object = inValue.GetObject()) {
        if (object->_GetStorageLocker() == nullptr && object->GetImplementation() != nullptr) {
            bool needsLocker = false;
            if (object->GetImplementation()->IJSON_IsSharable(object, needsLocker) && !needsLocker)
                return true;
        }
        return _GetStorageLocker()->Assign(object->_GetStorageLocker(), object, nullptr);
    }
    if (VJSONArray* array = inValue.GetArray())
        return _GetStorageLocker()->Assign(array->_GetStorageLocker(), nullptr, array);
    return true;
}

void VJSONArray::_StoreAt(size_t inIndex, const VJSONValue& inValue)
{
    // The old element is held until the new one is stored and connected;
    // then its link is uncounted and checked.
    // An array without graph holds no counted link: a deferred tree's links
    // are counted when the connection of the new element counts them, and
    // the old element has left the array by then.
    VJSONValue copy(inValue);
    VJSONValue old(std::move(fValues[inIndex]));
    // Read before Connect, which takes &fGraph and may give the array a graph; the old element of
    // an array that had none was never counted.
    const bool oldCounted = fGraph != nullptr;
    fValues[inIndex] = std::move(copy);
    if (IsContainer(fValues[inIndex]))
        VJSONGraph::Connect(&fGraph, fValues[inIndex], nullptr, this);
    if (oldCounted)
        _DropFromGraph(old);
}

// ---------------------------------------------------------------------------
// Changing

bool VJSONArray::_SetAtShared(size_t inIndex, const VJSONValue& inValue)
{
    StJSONContainerLocker lock(this, true);
    // Rechecked under the lock, where it cannot change.
    if (_GetStorageLocker() == nullptr) {
        // The array stopped being shared meanwhile.
        if (inIndex >= fValues.size())
            return true;
        VJSONValue::CheckAndUpdateJsonStamp(inValue, GetJSONStamp());
        _StoreAt(inIndex, inValue);
        return true;
    }
    if (!_GetStorageLocker()->IsUsedByCurrentTask()) {
        ThrowModelError(kErrorSharedArrayChange);
        return false;
    }
    // The storage is joined before the index is checked, and a join refusal returns false with the
    // element unchanged.
    if (IsContainer(inValue) && !_JoinStorage(inValue))
        return false;
    // An index past the end stores nothing and still answers true, as in SetAt.
    if (inIndex >= fValues.size())
        return true;
    if (GetJSONStamp() != nullptr)
        GetJSONStamp()->Increment();
    _StoreAt(inIndex, inValue);
    return true;
}

bool VJSONArray::SetAt(size_t inIndex, const VJSONValue& inValue)
{
    if (_GetStorageLocker() != nullptr)
        return _SetAtShared(inIndex, inValue);
    // The graph lock is asked for when this array's graph or the new value's graph is shared.
    StJSONContainerLocker lock(this, (fGraph != nullptr && fGraph->IsShared()) || ValueIsSharedGraph(inValue));
    // True here does not mean stored: an index past the end is ignored.
    if (inIndex >= fValues.size())
        return true;
    VJSONValue::CheckAndUpdateJsonStamp(inValue, GetJSONStamp());
    _StoreAt(inIndex, inValue);
    return true;
}

bool VJSONArray::SetAt_unchecked(size_t inIndex, const VJSONValue& inValue)
{
    if (_GetStorageLocker() != nullptr)
        return SetAt(inIndex, inValue);
    // Callers guarantee the index; a wrong one is refused rather than
    // written past the end.
    if (inIndex >= fValues.size())
        return false;
    if (GetJSONStamp() != nullptr)
        GetJSONStamp()->Increment();
    // Two scalars involve no graph link, so the plain assignment skips the lock and _StoreAt; the
    // stamp was already incremented.
    if (!IsContainer(fValues[inIndex]) && !IsContainer(inValue)) {
        fValues[inIndex] = inValue;
        return true;
    }
    StJSONContainerLocker lock(this, (fGraph != nullptr && fGraph->IsShared()) || ValueIsSharedGraph(inValue));
    _StoreAt(inIndex, inValue);
    return true;
}

bool VJSONArray::Push(const VJSONValue& inValue)
{
    if (_GetStorageLocker() == nullptr) {
        // Unshared: the copy is appended, then connected if it is a container; an allocation
        // failure drops it with false.
        StJSONContainerLocker lock(this, (fGraph != nullptr && fGraph->IsShared()) || ValueIsSharedGraph(inValue));
        VJSONValue::CheckAndUpdateJsonStamp(inValue, GetJSONStamp());
        try {
            fValues.push_back(VJSONValue(inValue));
        } catch (const std::exception&) {
            return false;
        }
        if (IsContainer(fValues.back()))
            VJSONGraph::Connect(&fGraph, fValues.back(), nullptr, this);
        return true;
    }
    StJSONContainerLocker lock(this, true);
    if (_GetStorageLocker() != nullptr && !_GetStorageLocker()->IsUsedByCurrentTask()) {
        ThrowModelError(kErrorSharedArrayChange);
        return false;
    }
    try {
        // Shared: a null placeholder takes the new slot, then SetAt fills it through _SetAtShared,
        // which joins the storage and bumps the stamp.
        fValues.push_back(VJSONValue(VJSONValue::sNull));
    } catch (const std::exception&) {
        return false;
    }
    return SetAt(fValues.size() - 1, inValue);
}

bool VJSONArray::_PushUnconnected(VJSONValue&& ioValue, VJSONGraph*& ioTree)
{
    const VJSONContainerSide* side = _GetSide();
    // Refused (false, value left with the caller) for a shared array, a tree that cannot hold this
    // array deferred, the array itself as its own element, or a value that cannot be deferred.
    if ((side != nullptr && side->fStorageLocker != nullptr) || !VJSONGraph::_CanHoldDeferred(this, ioTree) ||
        ioValue.GetArray() == this || !VJSONGraph::_CanDefer(ioValue, ioTree))
        return false;
    // A container first needs the tree made deferred; its link is then listed, not connected.
    if (IsContainer(ioValue) && !VJSONGraph::_MakeDeferred(ioTree))
        return false;
    VJSONValue::CheckAndUpdateJsonStamp(ioValue, side != nullptr ? side->fStamp : nullptr);
    try {
        // Arrays of two (points, pairs) are common in what an import reads:
        // the first block holds two elements.
        if (fValues.capacity() == 0)
            fValues.reserve(2);
        fValues.push_back(std::move(ioValue));
        if (IsContainer(fValues.back()))
            ioTree->_ListLinks(this, &fValues.back(), 1);
    } catch (const std::exception&) {
        // Dropped, as Push drops what it cannot append.
    }
    return true;
}

bool VJSONArray::_PushAllUnconnected(VJSONValue* ioValues, size_t inCount, VJSONGraph*& ioTree)
{
    const VJSONContainerSide* side = _GetSide();
    if ((side != nullptr && side->fStorageLocker != nullptr) || !VJSONGraph::_CanHoldDeferred(this, ioTree))
        return false;
    VJSONStamp* stamp = side != nullptr ? side->fStamp : nullptr;
    if (fValues.empty() && stamp == nullptr) {
        // A new array, as the importer hands it over: the list is made at
        // its exact size with the values moved in one run (moves do not
        // throw: a failure to allocate leaves the values with the caller).
        try {
            // Built at the exact size by moving; if the allocation throws, the values stay with
            // the caller and true is still returned.
            ValueList values(std::make_move_iterator(ioValues), std::make_move_iterator(ioValues + inCount));
            fValues.swap(values);
        } catch (const std::exception&) {
            return true;  // dropped, as Push drops what it cannot append
        }
        // The links are checked and listed in the one pass that a list of
        // numbers takes anyway. Values that may not all be linked so go
        // back; what was listed meanwhile waits, listed alone, for the
        // caller to store them one by one (see VJSONGraph::JoinTree).
        for (const VJSONValue& value : fValues) {
            if (value.IsObject() || value.IsArray()) {
                // On a refusal every value goes back to the caller's slots and the list is
                // emptied, so the caller can store them one by one.
                if (value.GetArray() == this || !VJSONGraph::_CanDefer(value, ioTree) ||
                    !VJSONGraph::_MakeDeferred(ioTree)) {
                    for (size_t i = 0; i < inCount; ++i)
                        ioValues[i] = std::move(fValues[i]);
                    ValueList().swap(fValues);
                    return false;
                }
                ioTree->_List(this);
                ioTree->_ListValue(value);
            }
        }
        return true;
    }
    bool links = false;
    // All values are checked before any is moved; links reports whether a container is among them.
    if (!VJSONGraph::_CanDeferAll(
            this, inCount, [ioValues](size_t inIndex) -> const VJSONValue& { return ioValues[inIndex]; }, false,
            ioTree, links))
        return false;
    try {
        // Reserved up front so the moves below never reallocate, and the tail listed below starts
        // right after the old elements.
        fValues.reserve(fValues.size() + inCount);
    } catch (const std::exception&) {
        return true;  // dropped, as Push drops what it cannot append
    }
    for (size_t i = 0; i < inCount; ++i) {
        if (stamp != nullptr)
            VJSONValue::CheckAndUpdateJsonStamp(ioValues[i], stamp);
        fValues.push_back(std::move(ioValues[i]));
    }
    if (links)
        ioTree->_ListLinks(this, fValues.data() + (fValues.size() - inCount), inCount);
    return true;
}

void VJSONArray::RemoveAt(size_t inIndex, size_t inCount)
{
    StJSONContainerLocker lock(this, JSONContainerShared::NeedsGraphLock(*this));
    // A start past the end does nothing, not even a stamp change.
    if (inIndex >= fValues.size())
        return;
    if (_GetStorageLocker() != nullptr && !_GetStorageLocker()->IsUsedByCurrentTask()) {
        ThrowModelError(kErrorSharedArrayChange);
        return;
    }
    const size_t available = fValues.size() - inIndex;
    // The count is clipped to what remains: 5 elements, index 3, count 10 gives end 5, removing
    // two.
    const size_t end = inIndex + (inCount < available ? inCount : available);
    if (end > inIndex) {
        // The removed elements leave the list first and are dropped from the
        // graph afterwards, so that a release of this array's own group
        // cannot pull the list from under the removal.
        std::vector<VJSONValue> removed;
        removed.reserve(end - inIndex);
        for (size_t i = inIndex; i < end; ++i)
            removed.push_back(std::move(fValues[i]));
        fValues.erase(fValues.begin() + static_cast<std::ptrdiff_t>(inIndex),
                      fValues.begin() + static_cast<std::ptrdiff_t>(end));
        for (const VJSONValue& value : removed)
            _DropFromGraph(value);
        DestroyLastFirst(removed);
    }
    // Incremented even when nothing was removed (inCount 0).
    if (GetJSONStamp() != nullptr)
        GetJSONStamp()->Increment();
}

bool VJSONArray::Resize(size_t inCount)
{
    StJSONContainerLocker lock(this, JSONContainerShared::NeedsGraphLock(*this));
    if (_GetStorageLocker() != nullptr && !_GetStorageLocker()->IsUsedByCurrentTask()) {
        ThrowModelError(kErrorSharedArrayChange);
        return false;
    }
    bool ok = true;
    // Shrinking moves the tail out and truncates, then drops and destroys it, as RemoveAt does.
    if (inCount < fValues.size()) {
        std::vector<VJSONValue> removed;
        removed.reserve(fValues.size() - inCount);
        for (size_t i = inCount; i < fValues.size(); ++i)
            removed.push_back(std::move(fValues[i]));
        fValues.resize(inCount, VJSONValue::sNull);
        for (const VJSONValue& value : removed)
            _DropFromGraph(value);
        DestroyLastFirst(removed);
    } else if (inCount > fValues.size()) {
        try {
            // Growing appends nulls; a failure to allocate answers false with the stamp still
            // incremented.
            fValues.resize(inCount, VJSONValue::sNull);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (GetJSONStamp() != nullptr)
        GetJSONStamp()->Increment();
    return ok;
}

bool VJSONArray::Resize(size_t inCount, JSONType inType)
{
    StJSONContainerLocker lock(this, JSONContainerShared::NeedsGraphLock(*this));
    if (_GetStorageLocker() != nullptr && !_GetStorageLocker()->IsUsedByCurrentTask()) {
        ThrowModelError(kErrorSharedArrayChange);
        return false;
    }
    // Unlike the other Resize, a shared array's stamp is not incremented here.
    if (_GetStorageLocker() == nullptr && GetJSONStamp() != nullptr)
        GetJSONStamp()->Increment();
    if (inCount < fValues.size()) {
        std::vector<VJSONValue> removed;
        removed.reserve(fValues.size() - inCount);
        for (size_t i = inCount; i < fValues.size(); ++i)
            removed.push_back(std::move(fValues[i]));
        fValues.resize(inCount, VJSONValue::sNull);
        for (const VJSONValue& value : removed)
            _DropFromGraph(value);
        DestroyLastFirst(removed);
        return true;
    }
    if (inCount == fValues.size())
        return true;
    try {
        // Elements already appended before a throw stay, and false is returned.
        VJSONValue prototype(inType);
        fValues.reserve(inCount);
        // Every new element refers to the same new container: each one is
        // connected as it is appended, so the graph counts every link once.
        while (fValues.size() < inCount) {
            fValues.push_back(prototype);
            if (IsContainer(fValues.back()))
                VJSONGraph::Connect(&fGraph, fValues.back(), nullptr, this);
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void VJSONArray::Clear()
{
    StJSONContainerLocker lock(this, JSONContainerShared::NeedsGraphLock(*this));
    if (_GetStorageLocker() != nullptr && !_GetStorageLocker()->IsUsedByCurrentTask()) {
        ThrowModelError(kErrorSharedArrayChange);
        return;
    }
    if (_GetStorageLocker() == nullptr && GetJSONStamp() != nullptr)
        GetJSONStamp()->Increment();
    // The list is emptied before any element is dropped, so the array is already empty while the
    // graph is updated.
    ValueList removed;
    removed.swap(fValues);
    for (const VJSONValue& value : removed)
        _DropFromGraph(value);
    DestroyLastFirst(removed);
}

bool VJSONArray::SwapValues(std::vector<VJSONValue>& ioValues)
{
    // The lock is also asked for when any incoming value's graph is shared.
    bool graphLock = JSONContainerShared::NeedsGraphLock(*this);
    for (const VJSONValue& value : ioValues)
        graphLock = graphLock || ValueIsSharedGraph(value);
    StJSONContainerLocker lock(this, graphLock);
    if (_GetStorageLocker() != nullptr) {
        if (!_GetStorageLocker()->IsUsedByCurrentTask()) {
            ThrowModelError(kErrorSharedArrayChange);
            return false;
        }
        // Each container joins this storage before any change; a refusal returns false with both
        // lists as they were.
        for (const VJSONValue& value : ioValues) {
            if (IsContainer(value) && !_JoinStorage(value))
                return false;
        }
    }
    ValueList incoming;
    std::vector<VJSONValue> previous;
    try {
        // Both lists are reserved before anything changes, so an allocation failure answers false
        // with nothing changed, and the appends below cannot reallocate.
        incoming.reserve(ioValues.size());
        previous.reserve(fValues.size());
    } catch (const std::exception&) {
        return false;
    }
    if (GetJSONStamp() != nullptr)
        GetJSONStamp()->Increment();
    // The current elements leave the array and its graph's counts, and go
    // back to the caller (moved, their stamps kept); the new ones are
    // appended and connected one by one.
    _UncountFrom(0);
    for (VJSONValue& value : fValues)
        previous.push_back(std::move(value));
    ValueList emptied;
    emptied.swap(fValues);
    fValues.swap(incoming);
    for (const VJSONValue& value : ioValues) {
        fValues.push_back(value);
        if (IsContainer(fValues.back()))
            VJSONGraph::Connect(&fGraph, fValues.back(), nullptr, this);
    }
    // The caller's vector ends with the array's former elements.
    ioValues.swap(previous);
    return true;
}

void VJSONArray::TouchStampAt(size_t inIndex)
{
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    // An index past the end is ignored.
    if (inIndex < fValues.size())
        fValues[inIndex]._TouchStamp();
}

void VJSONArray::SetJSONStamp(VJSONStamp* inStamp) { JSONContainerShared::SetJSONStamp(*this, inStamp); }

// ---------------------------------------------------------------------------
// Sharing

VRefPtr<VStorageLocker> VJSONArray::GetStorageLocker() const { return JSONContainerShared::GetStorageLocker(*this); }

void VJSONArray::SetStorageLocker(VStorageLocker* inLocker) { JSONContainerShared::SetStorageLocker(*this, inLocker); }

// Sets the side's locker field alone; the public SetStorageLocker goes through
// JSONContainerShared's own handling.
void VJSONArray::_SetStorageLocker(VStorageLocker* inLocker)
{
    JSONContainerShared::SetField(*this, &VJSONContainerSide::fStorageLocker, inLocker);
}

VJSONGraph* VJSONArray::_DeferredGraph() const { return VJSONGraph::_DeferredOf(this); }

VJSONGraph* VJSONArray::GetGraph() const { return JSONContainerShared::GetGraph(*this); }

int32_t VJSONArray::GetInternalCount() const { return JSONContainerShared::GetInternalCount(*this); }

int32_t VJSONArray::GetSharedID() const { return JSONContainerShared::GetSharedID(*this); }

bool VJSONArray::IsSharedGraph() const { return JSONContainerShared::IsSharedGraph(*this); }

}  // namespace qelt
