/*
 * Clones JSON trees through a cloner that maps each source container to its clone. A container
 * reached twice, or through a cycle, therefore gets a single copy, and the cycle closes on that
 * copy. Each container's Clone sets outResult to its new copy before cloning its contents. It asks
 * the cloner, through CloneValue, for every nested object or array. The sharing mode decides two
 * things: whether shared sources are kept rather than copied, and whether every copy shares the
 * cloner's single storage locker. The cloner holds that locker until it is destroyed. Nesting
 * depth is bounded by kMaxDepth.
 */
#include "json/VJSONCloner.h"

#include <new>
#include <vector>

#include "json/IJSONObject.h"
#include "json/VJSONArray.h"
#include "json/VJSONGraph.h"
#include "json/VJSONObject.h"
#include "json/VJSONPropertyIterator.h"
#include "json/VJSONUser.h"
#include "json/VStorageLocker.h"
#include "runtime/VErrorBase.h"

namespace qelt {

VJSONCloner::VJSONCloner(uint32_t inSharingMode) : fSharingMode(inSharingMode) {}

VJSONCloner::~VJSONCloner()
{
    // The map goes first: its copies may be under the locker.
    fClones.clear();
    if (fLocker != nullptr)
        fLocker->Release();
}

// The first call creates the locker that the cloner owns and releases in its destructor. Each
// later call marks the same locker as no longer fresh.
VStorageLocker* VJSONCloner::GetStorageLockerAndAssignIfNecessary()
{
    if (fLocker == nullptr) {
        fLocker = new VStorageLocker(false, true);
    } else {
        fLocker->SetFresh(false);
    }
    return fLocker;
}

void VJSONCloner::SetStorageLocker(VStorageLocker* inLocker)
{
    if (inLocker == fLocker)
        return;
    // The new locker is retained before the old one is released.
    if (inLocker != nullptr)
        inLocker->Retain();
    VStorageLocker* old = fLocker;
    fLocker = inLocker;
    if (old != nullptr)
        old->Release();
}

template <class Container>
VError VJSONCloner::_Clone(const Container* inContainer, VJSONValue& outResult)
{
    if (inContainer == nullptr) {
        outResult.SetUndefined();
        return VE_OK;
    }
    try {
        // A placeholder is inserted before cloning. Both Clone methods overwrite it with the new
        // copy before they clone any contents, so a cycle that comes back to this container
        // receives the copy under construction.
        auto inserted = fClones.emplace(static_cast<const void*>(inContainer), VJSONValue(JSON_undefined));
        VJSONValue& entry = inserted.first->second;
        if (!inserted.second) {
            // Made earlier, or being filled higher up (a cycle closes on it).
            outResult = entry;
            return VE_OK;
        }
        // Beyond kMaxDepth levels, cloning fails with error 108. The placeholder stays undefined,
        // and any later meeting of this container also gets undefined.
        if (fDepth >= kMaxDepth) {
            outResult.SetUndefined();
            const VError error = QeltError(108);
            _ThrowError(error);
            return error;
        }
        ++fDepth;
        VError error = inContainer->Clone(entry, *this);
        --fDepth;
        outResult = entry;
        return error;
    } catch (const std::bad_alloc&) {
        outResult.SetUndefined();
        const VError error = QeltError(100);
        _ThrowError(error);
        return error;
    }
}

VError VJSONCloner::CloneObject(const VJSONObject* inObject, VJSONValue& outResult)
{
    return _Clone(inObject, outResult);
}

VError VJSONCloner::CloneArray(const VJSONArray* inArray, VJSONValue& outResult)
{
    return _Clone(inArray, outResult);
}

// Replaces a container value in place with its clone; other values are left as they are. The
// source reference keeps the container alive while ioValue is overwritten by its own clone.
VError VJSONCloner::CloneValue(VJSONValue& ioValue)
{
    if (const VJSONObject* object = ioValue.GetObject()) {
        VRefPtr<VJSONObject> source(const_cast<VJSONObject*>(object));
        return CloneObject(source.Get(), ioValue);
    }
    if (const VJSONArray* array = ioValue.GetArray()) {
        VRefPtr<VJSONArray> source(const_cast<VJSONArray*>(array));
        return CloneArray(source.Get(), ioValue);
    }
    return VE_OK;
}

// ---------------------------------------------------------------------------
// Containers

VError VJSONObject::Clone(VJSONValue& outResult, VJSONCloner& ioCloner) const
{
    // In keep-shared mode, the object itself is returned when it has a locker or when its
    // implementation reports it sharable.
    if (ioCloner.GetSharingMode() == kJSONCloneKeepShared) {
        bool keep = _GetStorageLocker() != nullptr;
        if (!keep && GetImplementation() != nullptr) {
            bool needsLocker = false;
            keep = GetImplementation()->IJSON_IsSharable(this, needsLocker);
        }
        if (keep) {
            outResult.SetObject(const_cast<VJSONObject*>(this));
            return VE_OK;
        }
    }
    if (GetImplementation() != nullptr) {
        uint64_t error = 0;
        EJSONStatus status = GetImplementation()->IJSON_Clone(this, ioCloner, outResult, &error);
        // The implementation may perform the clone itself. Any status other than NotHandled ends
        // the clone with the error code it reported.
        if (status != eJSONStatus_NotHandled)
            return static_cast<VError>(error);
    }
    // A plain copy has the same class and construction level and no locker. In share-copy mode it
    // then receives the cloner's locker.
    VRefPtr<VJSONObject> copy = AdoptRef(new VJSONObject(GetClassObject(), nullptr, static_cast<VStorageLocker*>(nullptr)));
    copy->_SetConstruction(GetConstructionLevel(), copy->IsUnderConstruction());
    if (ioCloner.GetSharingMode() == kJSONCloneShareCopy)
        copy->SetStorageLocker(ioCloner.GetStorageLockerAndAssignIfNecessary());
    VJSONUser user(copy.Get(), false);
    outResult.SetObject(copy.Get());
    return CloneProperties(ioCloner, copy.Get());
}

VError VJSONObject::CloneProperties(VJSONCloner& ioCloner, VJSONObject* ioTarget) const
{
    if (ioTarget == nullptr)
        return VE_OK;
    // The target's internal properties are cleared first. Then only own properties are copied, in
    // their order, and each one is cloned before it is set. The first error stops the copy with
    // the properties set so far.
    ioTarget->ClearInternalProperties();
    for (VJSONPropertyConstOrderedIterator it(this, kJSONIterOwnOnly); it.IsValid(); it.Next()) {
        VJSONValue value = it.GetValue();
        VError error = ioCloner.CloneValue(value);
        if (error != VE_OK)
            return error;
        ioTarget->SetOwnProperty(it.GetName(), value);
    }
    return VE_OK;
}

VError VJSONArray::Clone(VJSONValue& outResult, VJSONCloner& ioCloner) const
{
    // An array is kept rather than copied only when it has a storage locker.
    if (ioCloner.GetSharingMode() == kJSONCloneKeepShared && _GetStorageLocker() != nullptr) {
        outResult.SetArray(const_cast<VJSONArray*>(this));
        return VE_OK;
    }
    VRefPtr<VJSONArray> copy = AdoptRef(new VJSONArray(static_cast<VStorageLocker*>(nullptr)));
    outResult.SetArray(copy.Get());
    if (ioCloner.GetSharingMode() == kJSONCloneShareCopy)
        copy->SetStorageLocker(ioCloner.GetStorageLockerAndAssignIfNecessary());
    // The elements are read under the source's locks, then cloned one by one
    // (a clone may lock other containers).
    std::vector<VJSONValue> elements;
    GetValues(elements);
    try {
        copy->fValues.reserve(elements.size());
    } catch (const std::exception&) {
        return QeltError(100);
    }
    // Each element is cloned and then appended under the copy's lock, and a container element is
    // connected into the copy's graph. An error returns at once and leaves the partial copy in
    // outResult.
    for (VJSONValue& element : elements) {
        VError error = ioCloner.CloneValue(element);
        if (error != VE_OK)
            return error;
        StJSONContainerLocker lock(copy.Get(), copy->_GetStorageLocker() != nullptr || (copy->fGraph != nullptr && copy->fGraph->IsShared()));
        try {
            copy->fValues.push_back(VJSONValue(element));
        } catch (const std::exception&) {
            return QeltError(100);
        }
        if (copy->fValues.back().IsObject() || copy->fValues.back().IsArray())
            VJSONGraph::Connect(&copy->fGraph, copy->fValues.back(), nullptr, copy.Get());
    }
    return VE_OK;
}

}  // namespace qelt
