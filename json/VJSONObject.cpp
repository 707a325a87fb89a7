/*
 * Keeps an object's named members in a property table in the order they were first stored, and
 * serves reads, stores and removals under a container lock that also takes the graph lock when the
 * object or the stored value is shared. The implementation, storage locker and stamp live in a
 * side record that is made only when one of them is set and is freed with the object. For reads
 * and writes an implementation, when present, is asked first; the object's own table is used when
 * it answers not handled, and class functions, getters and setters are used around it. A container
 * stored in a member is linked into the object's graph and counted per link, and is uncounted when
 * it leaves, so the graph can free groups nothing reaches any more; the importer's stores instead
 * list links as deferred in a tree graph. An object with a storage locker refuses changes from
 * tasks that do not use that locker, and it shows "__LockerID" as a read-only own member.
 */
#include "json/VJSONObject.h"

#include <algorithm>
#include <new>

#include "json/VJSONArray.h"
#include "json/VJSONClass.h"
#include "json/VJSONClassStore.h"
#include "json/VJSONFunctionContext.h"
#include "json/VJSONGraph.h"
#include "json/VJSONWriter.h"
#include "json/VStorageLocker.h"
#include "kernel/VCompareOptions.h"
#include "json/VProcessServices_json.h"
#include "runtime/VErrorBase.h"

namespace qelt {

// An object placed at any 8-byte step of the region is aligned only if its type needs no more than
// 8; the build stops otherwise.
static_assert(alignof(VJSONObject) <= 8, "the region carves containers at 8-byte steps");

namespace {

// Model error numbers under kSignatureVQRT: a change to a shared object from a task that does not
// use its locker, a scalar stored into an object whose locker accepts all, and a value given as a
// class object that has no class.
constexpr int kErrorSharedObjectChange = -10719;
constexpr int kErrorScalarInAcceptsAll = -10727;
constexpr int kErrorNotAClass = -10745;

// Only pushes the error; each caller still answers its own failure value after it.
void ThrowModelError(int inNumber) { _ThrowError(MakeVError(kSignatureVQRT, inNumber)); }

// Only objects and arrays hold graph links, so every count, connection and dependency check below
// is guarded by this test.
bool IsContainer(const VJSONValue& inValue) { return inValue.IsObject() || inValue.IsArray(); }

// Whether storing the value must take the graph lock: an object or array
// that has a storage locker or whose graph is shared.
bool ValueIsSharedGraph(const VJSONValue& inValue)
{
    if (const VJSONObject* object = inValue.GetObject())
        return object->IsSharedGraph();
    if (const VJSONArray* array = inValue.GetArray())
        return array->IsSharedGraph();
    // A scalar never takes part in a graph, so it never calls for the graph lock.
    return false;
}

// Lowers the value container's internal count and the graph's internal
// references by one.
void UncountLink(VJSONGraph* inGraph, const VJSONValue& inValue)
{
    // A null graph means the holder never counted its links, so there is nothing to lower; scalars
    // are passed over because only container links are counted.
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

}  // namespace

// ---------------------------------------------------------------------------
// Name map

size_t VJSONPropertyNameHash::operator()(const VString& inName) const
{
    // The member index's hash: every unit of the name counts.
    return VJSONPropertyTable::Hash(inName);
}

bool VJSONPropertyNameEqual::operator()(const VString& inA, const VString& inB) const
{
    // Exact comparison of UTF-16 units with the lengths compared first: there is no case folding
    // or normalisation, so names that differ only in case, or in composed and decomposed forms,
    // are separate keys.
    const int length = inA.GetLength();
    if (length != inB.GetLength())
        return false;
    const UniChar* a = inA.GetCPointer();
    const UniChar* b = inB.GetCPointer();
    for (int i = 0; i < length; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

bool VJSONObject::IsLockerIDName(const VString& inName)
{
    static const char kName[] = "__LockerID";
    // sizeof counts the terminating zero, so kLength is the ten visible characters and the
    // comparison below is over the whole name.
    constexpr int kLength = static_cast<int>(sizeof(kName) - 1);
    if (inName.GetLength() != kLength)
        return false;
    const UniChar* units = inName.GetCPointer();
    for (int i = 0; i < kLength; ++i) {
        if (units[i] != static_cast<UniChar>(kName[i]))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Construction and lifetime

VJSONContainerSide& VJSONContainerSide::Make(std::atomic<VJSONContainerSide*>& ioSide)
{
    // The acquire load makes a side that another thread published visible with its fields, so an
    // existing side is used without allocating.
    VJSONContainerSide* side = ioSide.load(std::memory_order_acquire);
    if (side != nullptr)
        return *side;
    VJSONContainerSide* made = new VJSONContainerSide();
    // When another thread publishes a side first, the exchange fails and loads that side into
    // side; the spare record is then deleted, so every caller ends up with the same single side.
    if (ioSide.compare_exchange_strong(side, made, std::memory_order_acq_rel, std::memory_order_acquire))
        return *made;
    delete made;
    return *side;
}

void VJSONContainerSide::Destroy(std::atomic<VJSONContainerSide*>& ioSide)
{
    VJSONContainerSide* side = ioSide.load(std::memory_order_acquire);
    if (side == nullptr)
        return;
    // Each field is cleared before its reference is released, so the side never names a released
    // object while that release runs.
    if (IJSONObject* implementation = side->fImplementation) {
        side->fImplementation = nullptr;
        implementation->Release();
    }
    if (VStorageLocker* locker = side->fStorageLocker) {
        side->fStorageLocker = nullptr;
        locker->Release();
    }
    if (VJSONStamp* stamp = side->fStamp) {
        side->fStamp = nullptr;
        stamp->Release();
    }
    // The atomic is set to null before the record is deleted, so a later Make builds a new side
    // and does not return the freed one.
    ioSide.store(nullptr, std::memory_order_relaxed);
    delete side;
}

VJSONObject::VJSONObject(VJSONObject* inClassObject, IJSONObject* inImplementation, VStorageLocker* inLocker)
{
    // Without a class object the object takes the root class "Object", once
    // the process has made its class store.
    VJSONObject* classObject = inClassObject;
    // _SetClass ignores null, so an object made before any class store exists, and given no class
    // object, stays without a class.
    if (classObject == nullptr) {
        if (VJSONClassStore* store = GetProcessClassStore())
            classObject = store->GetObjectClassObject();
    }
    _SetClass(VJSONClass::FromClassObject(classObject));
    try {
        // The side is allocated only when there is something to put in it, so plain objects carry
        // no side record.
        if (inImplementation != nullptr || inLocker != nullptr) {
            VJSONContainerSide& side = VJSONContainerSide::Make(fSide);
            if (inImplementation != nullptr) {
                // Each reference is retained before it is stored; if a later step throws, the
                // catch below releases it through Destroy.
                inImplementation->Retain();
                side.fImplementation = inImplementation;
            }
            if (inLocker != nullptr) {
                inLocker->Retain();
                side.fStorageLocker = inLocker;
            }
        }
        // Dependencies are connected only after the implementation and the locker are both in
        // place, so the implementation finds the object complete.
        if (GetImplementation() != nullptr)
            GetImplementation()->IJSON_DoConnectDependencies(this);
    } catch (...) {
        // No destructor runs for an object whose constructor throws: what
        // it took so far is given back here.
        VJSONContainerSide::Destroy(fSide);
        _ClearClass();
        throw;
    }
}

// As for arrays, the new locker is held while the object is made.
VJSONObject::VJSONObject(VJSONObject* inClassObject, IJSONObject* inImplementation, bool inShared)
    : VJSONObject(inClassObject, inImplementation,
                  (inShared ? AdoptRef(new VStorageLocker(false, true)) : VRefPtr<VStorageLocker>()).Get())
{
}

VJSONObject::~VJSONObject()
{
    if (GetImplementation() != nullptr)
        GetImplementation()->IJSON_DoDisconnectDependencies(this);
    _ClearClass();
    // An object with a graph holds a count on each of its container members; those counts are
    // dropped before the object leaves the graph, and then the reference that fGraph held is
    // released.
    if (fGraph != nullptr) {
        StGraphLocker lock(_GetStorageLocker() != nullptr || fGraph->IsShared());
        _UncountValues();
        fGraph->RemoveObject(this);
        // fGraph is cleared before Release, so the object no longer names a graph that this
        // release may free.
        VJSONGraph* graph = fGraph;
        fGraph = nullptr;
        graph->Release();
    } else if (VJSONGraph* listed = _ListedGraph()) {
        StGraphLocker lock(_GetStorageLocker() != nullptr || listed->IsShared());
        VJSONGraph::_LeaveListedGraph(this);
    }
    if (_GetSide() != nullptr)
        VJSONContainerSide::Destroy(fSide);
    // Clear empties the table before the values go.
    fProperties.Clear();
}

void VJSONObject::_SetImplementation(IJSONObject* inImplementation)
{
    // Setting the current implementation again returns at once, without a disconnect and a
    // reconnect.
    if (inImplementation == GetImplementation())
        return;
    // The new implementation is retained before the old one is released.
    if (inImplementation != nullptr)
        inImplementation->Retain();
    // Make runs even when inImplementation is null, so clearing the implementation of an object
    // without a side leaves it with an empty side.
    VJSONContainerSide& side = VJSONContainerSide::Make(fSide);
    if (IJSONObject* old = side.fImplementation) {
        // The old implementation's dependencies are disconnected while it is still retained and
        // set, and only then is it released.
        old->IJSON_DoDisconnectDependencies(this);
        side.fImplementation = nullptr;
        old->Release();
    }
    side.fImplementation = inImplementation;
    if (GetImplementation() != nullptr)
        GetImplementation()->IJSON_DoConnectDependencies(this);
}

int32_t VJSONObject::Retain(const char*) const { return JSONContainerShared::Retain(*this); }

int32_t VJSONObject::Release(const char*) const { return JSONContainerShared::Release(*this); }

void VJSONObject::_ReleaseInTeardown() const { JSONContainerShared::ReleaseInTeardown(*this); }

[[gnu::always_inline]] inline void VJSONObject::_FreeTornDown()
{
    // Nothing but its class, its members and its place in a deferred
    // graph's list: of the destructor's work only their release is left.
    if (fMemberLink.fOwner != nullptr)
        VJSONGraph::_LeaveDeferredGraph(this);
    // The use that _SetClass took on the class object is given back here, as _ClearClass would do
    // in the destructor.
    if (VJSONClass* aClass = fClass)
        aClass->UnuseClassObject();
    fProperties._ReleaseAllInTeardown();
    // The class's operator delete, written out to stay inline.
    VJSONRegion::Free(this, sizeof(VJSONObject));
}

// ---------------------------------------------------------------------------
// Ordered access

void VJSONObject::GetOwnPropertiesInOrder(std::vector<std::pair<VString, VJSONValue>>& outProperties) const
{
    // The output is cleared first, so on return it holds this object's members only, in table
    // order, taken while the lock is held; members added or removed later do not show in it.
    outProperties.clear();
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    outProperties.reserve(fProperties.size());
    for (const VJSONPropertyEntry& entry : fProperties)
        outProperties.emplace_back(entry.fName, entry.fValue);
}

size_t VJSONObject::GetOwnPropertyCount() const
{
    // Counts the table only: __LockerID and anything an implementation serves are not included.
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    return fProperties.size();
}

// ---------------------------------------------------------------------------
// Reading

VJSONValue VJSONObject::GetProperty(const VString& inName, VDBLanguageContext* inContext) const
{
    VJSONValue result(JSON_undefined);
    {
        StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
        if (GetImplementation() != nullptr) {
            // Any status other than not handled ends the lookup with the implementation's result,
            // even when that result is undefined; the own table and the class are then not
            // consulted.
            EJSONStatus status = GetImplementation()->IJSON_GetProperty(this, inName, result, inContext);
            if (status != eJSONStatus_NotHandled)
                return result;
        }
        result = _GetOwnProperty(inName);
    }
    // The class's members, then its getters, outside the object's locks.
    if (result.IsUndefined() && fClass != nullptr) {
        const VJSONFunctionMap& functions = fClass->GetFunctionMap();
        auto function = functions.find(inName);
        if (function != functions.end()) {
            // Only an undefined result reaches this point, so an own member hides a class function
            // or getter of the same name; a function comes back as a value that wraps it, and a
            // getter is called with this object as this, its result taken as the value.
            result = VJSONValue(function->second);
        } else if (!fClass->GetGetterMap().empty()) {
            auto getter = fClass->GetGetterMap().find(inName);
            if (getter != fClass->GetGetterMap().end())
                getter->second->CallAsFunction(const_cast<VJSONObject*>(this), nullptr, nullptr, result, nullptr,
                                               inContext);
        }
    }
    return result;
}

VJSONValue VJSONObject::GetOwnProperty(const VString& inName) const
{
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    return _GetOwnProperty(inName);
}

VJSONValue VJSONObject::_GetOwnProperty(const VString& inName) const
{
    // On a shared object __LockerID reads as the locker's shared ID as a number and the table is
    // not searched, so a stored member of that name stays hidden; _SetOwnProperty refuses the name
    // on such objects.
    if (_GetStorageLocker() != nullptr && IsLockerIDName(inName))
        return VJSONValue(static_cast<double>(_GetStorageLocker()->GetSharedID()));
    const VJSONValue* found = fProperties.FindValue(inName);
    if (found == nullptr)
        return VJSONValue(JSON_undefined);
    return VJSONValue(*found);
}

bool VJSONObject::HasOwnProperty(const VString& inName) const
{
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    return _HasOwnProperty(inName);
}

bool VJSONObject::_HasOwnProperty(const VString& inName) const
{
    if (_GetStorageLocker() != nullptr && IsLockerIDName(inName))
        return true;
    return fProperties.Find(inName) != VJSONPropertyTable::kNotFound;
}

bool VJSONObject::HasProperty(const VString& inName, VDBLanguageContext* inContext) const
{
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    bool lookOwn = true;
    if (GetImplementation() != nullptr) {
        VJSONValue temporary(JSON_undefined);
        EJSONStatus status = GetImplementation()->IJSON_GetProperty(this, inName, temporary, inContext);
        // Only a done status with a defined value counts as found through the implementation.
        if (status == eJSONStatus_Done && !temporary.IsUndefined())
            return true;
        // When the implementation handled the name but gave undefined, or answered with a status
        // other than done or not handled, own members are skipped; the prototype is still asked,
        // with no context, while this object's lock is held.
        lookOwn = status == eJSONStatus_NotHandled;
    }
    if (lookOwn && _HasOwnProperty(inName))
        return true;
    // The prototype chain: without class there is no prototype.
    if (const VJSONObject* prototype = _GetPrototype())
        return prototype->HasProperty(inName, nullptr);
    return false;
}

VJSONValue VJSONObject::GetPropertyByIndex(size_t inIndex, EJSONStatus* outStatus) const
{
    VJSONValue result(JSON_undefined);
    EJSONStatus status = eJSONStatus_NotHandled;
    {
        StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
        // Indexed access goes only through the implementation; without one the answer is undefined
        // with not handled.
        if (GetImplementation() != nullptr)
            status = GetImplementation()->IJSON_GetPropertyByIndex(this, inIndex, result);
    }
    if (outStatus != nullptr)
        *outStatus = status;
    return result;
}

size_t VJSONObject::GetCountPropertiesByIndex(EJSONStatus* outStatus) const
{
    size_t count = 0;
    EJSONStatus status = eJSONStatus_NotHandled;
    {
        StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
        // Without an implementation the count stays 0 and the status not handled.
        if (GetImplementation() != nullptr)
            status = GetImplementation()->IJSON_GetCountPropertiesByIndex(this, &count);
    }
    if (outStatus != nullptr)
        *outStatus = status;
    return count;
}

VJSONPropertyMap VJSONObject::GetInternalProperties() const
{
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    VJSONPropertyMap properties;
    // Each value is paired with its position in table order, counting from 0, so the order travels
    // with each name.
    uint64_t index = 0;
    for (const VJSONPropertyEntry& entry : fProperties)
        properties.emplace(entry.fName, std::make_pair(entry.fValue, index++));
    return properties;
}

bool VJSONObject::IsEmpty() const
{
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    if (!fProperties.empty())
        return false;
    if (GetImplementation() != nullptr && !GetImplementation()->IJSON_IsEmpty(this))
        return false;
    // A class getter counts as a member, so an instance of a class with getters is never empty,
    // even with no own members and an empty implementation.
    return fClass == nullptr || fClass->GetGetterMap().empty();
}

VError VJSONObject::GetString(VString& outText) const
{
    // Every object answers the same fixed text, whatever its members.
    outText.FromString(VJSONValue::sObjectString);
    return VE_OK;
}

void VJSONObject::GetDescription(VString& outText, bool inPreview, VDBLanguageContext* inContext) const
{
    if (GetImplementation() != nullptr &&
        GetImplementation()->IJSON_GetDescription(this, outText) != eJSONStatus_NotHandled)
        return;
    // Quoting is always on; the preview option only adds the preview flag to it.
    VJSONWriter writer(inContext, inPreview ? (kJSONWritePreview | kJSONWriteQuoted) : kJSONWriteQuoted);
    writer.StringifyObject(this, outText);
}

void VJSONObject::GetClassName(VString& outName) const
{
    outName.Clear();
    if (GetImplementation() != nullptr) {
        EJSONStatus status = GetImplementation()->IJSON_GetClassName(this, outName);
        // The implementation's name is kept only when the status is handled and the name is not
        // empty; otherwise the name is cleared and the class, then the locker, decide it.
        if (status != eJSONStatus_NotHandled && !outName.IsNull() && !outName.IsEmpty())
            return;
        outName.Clear();
    }
    if (fClass != nullptr) {
        outName = fClass->GetName();
        if (!outName.IsNull() && !outName.IsEmpty())
            return;
    }
    if (_GetStorageLocker() != nullptr)
        outName.FromCString("Shared Object");
    else
        outName.FromCString("Object");
}

VJSONObject* VJSONObject::GetClassObject() const { return fClass != nullptr ? fClass->GetClassObject() : nullptr; }

VJSONObject* VJSONObject::_GetPrototype() const { return fClass != nullptr ? fClass->GetPrototype() : nullptr; }

// The root class has level 0, so an object without a class and an instance of the root class are
// both generic.
bool VJSONObject::IsGenericObject() const { return fClass == nullptr || fClass->GetLevel() == 0; }

bool VJSONObject::IsInstanceOf(VJSONClass* inClass) const
{
    for (VJSONClass* walk = fClass; walk != nullptr; walk = walk->GetSuperclass()) {
        if (walk == inClass)
            return true;
    }
    // The loop never matches a null class, so IsInstanceOf(nullptr) is true for every object, and
    // an object without a class matches only null.
    return inClass == nullptr;
}

bool VJSONObject::IsInstanceOf(const VJSONObject* inClassObject) const
{
    VJSONClass* aClass = VJSONClass::FromClassObject(inClassObject);
    if (aClass == nullptr) {
        // A class object that is not a class pushes kErrorNotAClass and answers false, instead of
        // answering false quietly.
        ThrowModelError(kErrorNotAClass);
        return false;
    }
    return IsInstanceOf(aClass);
}

void VJSONObject::_SetClass(VJSONClass* inClass)
{
    if (inClass == nullptr || inClass == fClass)
        return;
    // The new class is used before the old one is given back, and the field changes in between, so
    // fClass never names a class this object no longer uses.
    inClass->UseClassObject();
    VJSONClass* old = fClass;
    fClass = inClass;
    if (old != nullptr)
        old->UnuseClassObject();
}

void VJSONObject::_ClearClass()
{
    if (VJSONClass* old = fClass) {
        fClass = nullptr;
        old->UnuseClassObject();
    }
}

EJSONStatus VJSONObject::CallAsFunction(VJSONObject* inThisObject, VJSONArray* inThisArray,
                                        std::vector<VJSONValue>* inParameters, VJSONValue& outResult,
                                        CDBVqBaseContext* inBaseContext, VDBLanguageContext* inLanguageContext)
{
    // Only an implementation can be called; without one nothing is called and no result is
    // written.
    if (GetImplementation() == nullptr)
        return eJSONStatus_NotHandled;
    VJSONFunctionContext context(inThisObject, inThisArray, inParameters, inBaseContext, inLanguageContext);
    EJSONStatus status = GetImplementation()->IJSON_CallAsFunction(this, &context);
    // The result is read from the context whatever the status, so outResult is overwritten even
    // when the call reports a failure.
    context.GetResult(outResult);
    return status;
}

bool VJSONObject::DeepEqualTo(const VJSONObject* inOther, const VCompareOptions& inOptions) const
{
    // The visit set lives for a single top-level comparison and follows nested objects and arrays,
    // so cycles on both sides end.
    VJSONDeepEqualVisits visits;
    return _DeepEqualTo(inOther, inOptions, visits);
}

bool VJSONObject::_DeepEqualTo(const VJSONObject* inOther, const VCompareOptions& inOptions,
                               VJSONDeepEqualVisits& ioVisits) const
{
    if (inOther == this)
        return true;
    if (inOther == nullptr)
        return false;
    // A pair already under comparison is taken as equal here: its final
    // answer is decided where the comparison began.
    if (!ioVisits.insert(std::make_pair(static_cast<const void*>(this), static_cast<const void*>(inOther))).second)
        return true;
    // Both objects are locked, this one first, for the whole comparison, including the nested
    // comparisons called below.
    StJSONContainerLocker lockThis(this, _GetStorageLocker() != nullptr);
    StJSONContainerLocker lockOther(inOther, inOther->_GetStorageLocker() != nullptr);
    if (GetImplementation() != nullptr) {
        bool equal = false;
        if (GetImplementation()->IJSON_DeepEqualTo(this, inOther, &equal) != eJSONStatus_NotHandled)
            return equal;
    }
    // Equal sizes plus each name being found on the other side means the name sets are the same,
    // so order is ignored: {"a":1,"b":2} equals {"b":2,"a":1}.
    if (fProperties.size() != inOther->fProperties.size())
        return false;
    for (const VJSONPropertyEntry& entry : fProperties) {
        const VJSONValue* found = inOther->fProperties.FindValue(entry.fName);
        if (found == nullptr)
            return false;
        const VJSONValue& a = entry.fValue;
        const VJSONValue& b = *found;
        // The types must match first, so the number 1 and the string "1" differ whatever CompareTo
        // would do with them under the options.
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
// Writing

bool VJSONObject::_JoinStorage(const VJSONValue& inValue)
{
    // Called only when this object has a storage locker: the value is brought under that locker
    // before it is stored, and a false answer stores nothing.
    if (VJSONObject* object = inValue.GetObject()) {
        // An unlocked object whose implementation is sharable without a locker is accepted as it
        // is and keeps no locker.
        if (object->_GetStorageLocker() == nullptr && object->GetImplementation() != nullptr) {
            bool needsLocker = false;
            if (object->GetImplementation()->IJSON_IsSharable(object, needsLocker) && !needsLocker)
                return true;
        }
        return _GetStorageLocker()->Assign(object->_GetStorageLocker(), object, nullptr);
    }
    if (VJSONArray* array = inValue.GetArray())
        return _GetStorageLocker()->Assign(array->_GetStorageLocker(), nullptr, array);
    // Scalars carry no locker and always join.
    return true;
}

VJSONValue* VJSONObject::_PutEntry(const VString& inName, VJSONValue&& ioValue, VJSONValue& outOld)
{
    // On a name already present, the old value goes to outOld and the new one takes its slot in
    // place, so the member keeps its position; a new name is appended at the end.
    bool appended = false;
    VJSONValue& stored = fProperties.FindOrAppend(inName, std::move(ioValue), appended);
    if (!appended) {
        outOld = std::move(stored);
        stored = std::move(ioValue);
    }
    return &stored;
}

bool VJSONObject::_SetOwnProperty(const VString& inName, const VJSONValue& inValue)
{
    try {
        if (_GetStorageLocker() != nullptr) {
            // __LockerID is read-only on a shared object: storing it answers false with no error.
            if (IsLockerIDName(inName))
                return false;
            // Only the task that is using the locker may change a shared object; other tasks push
            // kErrorSharedObjectChange.
            if (!_GetStorageLocker()->IsUsedByCurrentTask()) {
                ThrowModelError(kErrorSharedObjectChange);
                return false;
            }
            if (!_JoinStorage(inValue))
                return false;
            // A locker that accepts all takes only null, objects and arrays as member values;
            // undefined never gets here, because the callers turn it into a removal.
            if (_GetStorageLocker()->AcceptsAll()) {
                JSONType type = inValue.GetType();
                if (type != JSON_null && type != JSON_object && type != JSON_array && type != JSON_undefined) {
                    ThrowModelError(kErrorScalarInAcceptsAll);
                    return false;
                }
            }
        }

        // The old value is held until the new one is stored and connected,
        // then its link is uncounted and checked.
        // An object without graph holds no counted link: a deferred tree's
        // links are counted when the connection of the new value counts
        // them, and the old value has left the object by then.
        VJSONValue old(JSON_undefined);
        const bool oldCounted = fGraph != nullptr;
        VJSONValue* stored = _PutEntry(inName, VJSONValue(inValue), old);
        // Connect links the stored container into this object's graph, and may give the object its
        // graph.
        if (IsContainer(*stored))
            VJSONGraph::Connect(&fGraph, *stored, this, nullptr);
        VJSONValue::CheckAndUpdateJsonStamp(*stored, GetJSONStamp());
        // The old container's link is uncounted only if it was counted, which requires a graph
        // before this store.
        if (oldCounted && IsContainer(old)) {
            UncountLink(fGraph, old);
            VJSONGraph::ReleaseValueDependenciesIfNecessary(old);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Whether the object may take members with their links deferred in the
// tree: a plain object, without implementation, class setter, storage
// locker or graph, listed in no other deferred graph.
static bool CanStoreDeferred(const VJSONObject& inObject, const VJSONContainerSide* inSide,
                             const VJSONClass* inClass, const VJSONGraph* inTree)
{
    return (inSide == nullptr || (inSide->fImplementation == nullptr && inSide->fStorageLocker == nullptr)) &&
           VJSONGraph::_CanHoldDeferred(&inObject, inTree) &&
           (inClass == nullptr || inClass->GetSetterMap().empty());
}

bool VJSONObject::_StoreUnconnected(const VString& inName, VJSONValue&& ioValue, VJSONGraph*& ioTree)
{
    const VJSONContainerSide* side = _GetSide();
    // False stores nothing and tells the caller to store the ordinary way: an object that cannot
    // hold deferred links, an undefined value, the object stored in itself, or a value the tree
    // cannot defer.
    if (!CanStoreDeferred(*this, side, fClass, ioTree) || ioValue.IsUndefined() || ioValue.GetObject() == this ||
        !VJSONGraph::_CanDefer(ioValue, ioTree))
        return false;
    // A container needs the tree's deferred graph; when _MakeDeferred fails the store falls back
    // to the ordinary way, with nothing changed.
    if (IsContainer(ioValue) && !VJSONGraph::_MakeDeferred(ioTree))
        return false;
    try {
        VJSONValue old(JSON_undefined);
        VJSONValue* stored = _PutEntry(inName, std::move(ioValue), old);
        if (IsContainer(*stored))
            ioTree->_ListLinks(this, stored, 1);
        VJSONValue::CheckAndUpdateJsonStamp(*stored, side != nullptr ? side->fStamp : nullptr);
    } catch (const std::bad_alloc&) {
        // Dropped, as a store that runs out of memory drops it.
    }
    // True also after an allocation failure dropped the member, so the caller does not store it
    // again the ordinary way.
    return true;
}

bool VJSONObject::_StoreAllUnconnected(VJSONPropertyEntry* ioMembers, size_t inCount, VJSONGraph*& ioTree)
{
    const VJSONContainerSide* side = _GetSide();
    if (!CanStoreDeferred(*this, side, fClass, ioTree))
        return false;
    VJSONStamp* stamp = side != nullptr ? side->fStamp : nullptr;
    // An undefined member (a removal) is refused too.
    bool links = false;
    // Every member is checked before any is stored, so either all are stored here or none is and
    // the caller falls back.
    if (!VJSONGraph::_CanDeferAll(
            this, inCount, [ioMembers](size_t inIndex) -> const VJSONValue& { return ioMembers[inIndex].fValue; },
            true, ioTree, links))
        return false;
    for (size_t i = 0; i < inCount; ++i) {
        try {
            bool appended = false;
            // Names and values are moved out of ioMembers, so the caller's entries are left
            // moved-from after this loop.
            VJSONValue* stored =
                &fProperties.FindOrAppend(std::move(ioMembers[i].fName), std::move(ioMembers[i].fValue), appended);
            // A name repeated in the input replaces the earlier value in its first slot: members
            // a:1, b:2, a:3 leave a table with a:3, then b:2.
            if (!appended)
                *stored = std::move(ioMembers[i].fValue);
            // Only containers are listed, and a new object has no stamp to
            // spread.
            if (stored->IsObject() || stored->IsArray()) {
                // The object and the stored container are both listed in the tree so that their
                // links can be counted later.
                ioTree->_List(this);
                ioTree->_ListValue(*stored);
            }
            if (stamp != nullptr)
                VJSONValue::CheckAndUpdateJsonStamp(*stored, stamp);
        } catch (const std::bad_alloc&) {
            // Dropped, as a store that runs out of memory drops it.
        }
    }
    return true;
}

bool VJSONObject::SetOwnProperty(const VString& inName, const VJSONValue& inValue)
{
    // Storing undefined is a removal, and it answers true even when the name was absent.
    if (inValue.IsUndefined()) {
        RemoveOwnProperty(inName);
        return true;
    }
    // The graph lock is taken when either this object or the stored value belongs to a shared
    // graph, since the store may link the two.
    bool graphLock = JSONContainerShared::NeedsGraphLock(*this) ||
                     ValueIsSharedGraph(inValue);
    StJSONContainerLocker lock(this, graphLock);
    return _SetOwnProperty(inName, inValue);
}

bool VJSONObject::SetProperty(const VString& inName, const VJSONValue& inValue, VDBLanguageContext* inContext)
{
    // RemoveProperty lets the implementation handle the removal first.
    if (inValue.IsUndefined()) {
        RemoveProperty(inName);
        return true;
    }
    if (GetImplementation() != nullptr) {
        EJSONStatus status = GetImplementation()->IJSON_SetProperty(this, inName, inValue, inContext);
        if (status != eJSONStatus_NotHandled)
            return status == eJSONStatus_Done;
    }
    // A class setter of that name receives the value as its only parameter and its result is
    // ignored; a handled call ends the store, true only on done, and the own table is left
    // untouched.
    if (fClass != nullptr && !fClass->GetSetterMap().empty()) {
        auto setter = fClass->GetSetterMap().find(inName);
        if (setter != fClass->GetSetterMap().end()) {
            std::vector<VJSONValue> parameters(1, inValue);
            VJSONValue ignored;
            EJSONStatus status =
                setter->second->CallAsFunction(this, nullptr, &parameters, ignored, nullptr, inContext);
            if (status != eJSONStatus_NotHandled)
                return status == eJSONStatus_Done;
        }
    }
    bool graphLock = JSONContainerShared::NeedsGraphLock(*this) ||
                     ValueIsSharedGraph(inValue);
    StJSONContainerLocker lock(this, graphLock);
    return _SetOwnProperty(inName, inValue);
}

bool VJSONObject::SetProperties(const std::vector<std::pair<VString, VJSONValue>>& inProperties,
                                VDBLanguageContext* inContext)
{
    // An empty list returns before the implementation is told of any change.
    if (inProperties.empty())
        return true;
    bool ok = true;
    bool begun = true;
    // When the begin call fails no property is set, but the end call below still runs.
    if (GetImplementation() != nullptr && GetImplementation()->IJSON_BeginChangeProperties() == eJSONStatus_Failed) {
        ok = false;
        begun = false;
    }
    if (begun) {
        for (const auto& property : inProperties) {
            // The first failing SetProperty stops the loop; properties set before it stay set.
            if (!SetProperty(property.first, property.second, inContext)) {
                ok = false;
                break;
            }
        }
    }
    // The end call runs whether the loop finished, stopped or never began, and its failure also
    // makes the answer false.
    if (GetImplementation() != nullptr && GetImplementation()->IJSON_EndChangeProperties() == eJSONStatus_Failed)
        ok = false;
    return ok;
}

void VJSONObject::_EraseEntry(size_t inPosition)
{
    // The removed value is held while the later entries move down (their
    // insertion indexes drop by one) and the graph checks what its link kept
    // alive.
    VJSONValue removed(std::move(fProperties[inPosition].fValue));
    fProperties.Erase(inPosition);
    // Only an object with a graph counted the link, so only then is it uncounted and its
    // dependencies checked.
    if (fGraph != nullptr && IsContainer(removed)) {
        UncountLink(fGraph, removed);
        VJSONGraph::ReleaseValueDependenciesIfNecessary(removed);
    }
}

void VJSONObject::_RemoveOwnProperty(const VString& inName)
{
    if (_GetStorageLocker() != nullptr && !_GetStorageLocker()->IsUsedByCurrentTask()) {
        ThrowModelError(kErrorSharedObjectChange);
        return;
    }
    // The stamp moves on before the lookup, so it changes even when the name is absent.
    if (GetJSONStamp() != nullptr)
        GetJSONStamp()->Increment();
    const size_t found = fProperties.Find(inName);
    if (found != VJSONPropertyTable::kNotFound)
        _EraseEntry(found);
}

void VJSONObject::RemoveOwnProperty(const VString& inName)
{
    // Removing links no new value, so only this object's own graph rule decides whether the graph
    // lock is needed.
    StJSONContainerLocker lock(this, JSONContainerShared::NeedsGraphLock(*this));
    _RemoveOwnProperty(inName);
}

void VJSONObject::RemoveProperty(const VString& inName)
{
    // Any status other than not handled means the implementation dealt with the name, and the own
    // table is left alone.
    if (GetImplementation() != nullptr &&
        GetImplementation()->IJSON_RemoveProperty(this, inName) != eJSONStatus_NotHandled)
        return;
    RemoveOwnProperty(inName);
}

void VJSONObject::ClearProperty(const VString& inName, VDBLanguageContext* inContext)
{
    // The value is read through GetProperty, so it can come from the implementation, the own
    // table, a class function or a getter.
    VJSONValue value = GetProperty(inName, inContext);
    // Each kind is reset to its empty form: true or false to false, "abc" to "", 5 to 0, an object
    // or an array to null, a date to SetDate(0, 0, 0); an undefined value is left as it is and
    // nothing is written.
    switch (value.GetType()) {
        case JSON_undefined:
            return;
        case JSON_false:
        case JSON_true:
            value.SetBool(false);
            break;
        case JSON_string:
            value.SetString(VString());
            break;
        case JSON_number:
            value.SetNumber(0.0);
            break;
        case JSON_object:
        case JSON_array:
            value.SetNull();
            break;
        case JSON_date:
            value.SetDate(0, 0, 0);
            break;
        default:
            value.SetNull();
            break;
    }
    // The write goes through SetProperty, so an implementation or a class setter sees it; a value
    // that came from a getter, or a function, is stored as an own member when nothing else takes
    // it.
    SetProperty(inName, value, inContext);
}

void VJSONObject::Clear()
{
    // The implementation clears first, then the own table is emptied whatever it did.
    if (GetImplementation() != nullptr)
        GetImplementation()->IJSON_Clear(this);
    ClearInternalProperties();
}

void VJSONObject::ClearInternalProperties()
{
    StJSONContainerLocker lock(this, JSONContainerShared::NeedsGraphLock(*this));
    if (_GetStorageLocker() != nullptr && !_GetStorageLocker()->IsUsedByCurrentTask()) {
        ThrowModelError(kErrorSharedObjectChange);
        return;
    }
    VJSONPropertyTable removed;
    // The members are swapped out first, so the object is already empty while their links are
    // uncounted and checked; the local table releases them when it goes out of scope.
    removed.Swap(fProperties);
    if (fGraph != nullptr) {
        // Each dropped link is uncounted and checked, so that a group that
        // only this object's properties kept reachable is freed.
        for (const VJSONPropertyEntry& entry : removed)
            UncountLink(fGraph, entry.fValue);
        // All links are uncounted before the first check, so no check sees a count from a member
        // this object has dropped.
        for (const VJSONPropertyEntry& entry : removed)
            VJSONGraph::ReleaseValueDependenciesIfNecessary(entry.fValue);
    }
    // The stamp moves on even when there was nothing to remove.
    if (GetJSONStamp() != nullptr)
        GetJSONStamp()->Increment();
}

VError VJSONObject::MergeWith(const VJSONObject* inOther, bool inOnlyMissing)
{
    if (inOther == nullptr)
        return VE_OK;
    std::vector<std::pair<VString, VJSONValue>> properties;
    // The other object's members are taken as a list first, so merging an object into itself does
    // not change what is walked.
    inOther->GetOwnPropertiesInOrder(properties);
    for (const auto& property : properties) {
        // With inOnlyMissing only this object's own members are checked: merging {a:2, b:3} into
        // {a:1} gives {a:1, b:3}, and without the option {a:2, b:3}.
        if (inOnlyMissing && HasOwnProperty(property.first))
            continue;
        // Each member goes through SetProperty, so implementations and setters apply; the answer
        // is VE_OK whatever they answer.
        SetProperty(property.first, property.second, nullptr);
    }
    return VE_OK;
}

void VJSONObject::ConnectImplementationProperty(const VJSONValue& inValue)
{
    // Only containers take part in the graph; a scalar needs no link.
    if (!IsContainer(inValue))
        return;
    StGraphLocker lock(JSONContainerShared::NeedsGraphLock(*this) ||
                       ValueIsSharedGraph(inValue));
    // This link lies outside the properties: deferred trees, on either
    // side, are counted before it.
    VJSONGraph::_Materialise(this);
    if (const VJSONObject* object = inValue.GetObject())
        VJSONGraph::_Materialise(object);
    else
        VJSONGraph::_Materialise(inValue.GetArray());
    const bool hadGraph = fGraph != nullptr;
    VJSONGraph::Connect(&fGraph, inValue, this, nullptr);
    // A connection that gives this object its graph counts the new link
    // while it walks the object's properties; this link lies outside them,
    // so it is counted here.
    if (!hadGraph && fGraph != nullptr)
        fGraph->AddInternalReferences(1);
}

void VJSONObject::DisconnectImplementationProperty(const VJSONValue& inValue)
{
    if (!IsContainer(inValue))
        return;
    StGraphLocker lock(JSONContainerShared::NeedsGraphLock(*this));
    // Without a graph no link was counted, so there is nothing to drop.
    if (fGraph == nullptr)
        return;
    UncountLink(fGraph, inValue);
    VJSONGraph::ReleaseValueDependenciesIfNecessary(inValue);
}

// ---------------------------------------------------------------------------
// Sharing

VRefPtr<VStorageLocker> VJSONObject::GetStorageLocker() const { return JSONContainerShared::GetStorageLocker(*this); }

void VJSONObject::SetStorageLocker(VStorageLocker* inLocker) { JSONContainerShared::SetStorageLocker(*this, inLocker); }

void VJSONObject::_SetStorageLocker(VStorageLocker* inLocker)
{
    JSONContainerShared::SetField(*this, &VJSONContainerSide::fStorageLocker, inLocker);
}

int32_t VJSONObject::GetSharedID() const { return JSONContainerShared::GetSharedID(*this); }

bool VJSONObject::IsSharedGraph() const { return JSONContainerShared::IsSharedGraph(*this); }

VJSONGraph* VJSONObject::_DeferredGraph() const { return VJSONGraph::_DeferredOf(this); }

VJSONGraph* VJSONObject::GetGraph() const { return JSONContainerShared::GetGraph(*this); }

int32_t VJSONObject::GetInternalCount() const { return JSONContainerShared::GetInternalCount(*this); }

// A locker alone makes the object shared, and so does an implementation that calls itself
// sharable; whether it would need a locker is not looked at here.
bool VJSONObject::IsShared() const
{
    if (_GetStorageLocker() != nullptr)
        return true;
    if (GetImplementation() != nullptr) {
        bool needsLocker = false;
        return GetImplementation()->IJSON_IsSharable(this, needsLocker);
    }
    return false;
}

// ---------------------------------------------------------------------------
// Stamps

void VJSONObject::SetJSONStamp(VJSONStamp* inStamp)
{
    JSONContainerShared::SetJSONStamp(*this, inStamp);
    // The implementation is given the same stamp, so changes it reports can be stamped in step.
    if (GetImplementation() != nullptr)
        GetImplementation()->IJSON_SetJSONStamp(inStamp);
}

// ---------------------------------------------------------------------------
// Graph

void VJSONObject::_UncountValues()
{
    if (fGraph == nullptr)
        return;
    // Only the counts go: the members stay in the table and the graph keeps this object.
    for (const VJSONPropertyEntry& entry : fProperties)
        UncountLink(fGraph, entry.fValue);
}

// Members stay in place; only their counted links are dropped.
void VJSONObject::DisconnectAll() { _UncountValues(); }

void VJSONObject::ClearFromGraph()
{
    _UncountValues();
    // The counts are dropped first, and then the table is swapped into a local that releases the
    // members; unlike ClearInternalProperties, no dependency check runs and the stamp does not
    // move.
    if (!fProperties.empty()) {
        VJSONPropertyTable dropped;
        dropped.Swap(fProperties);
    }
}

}  // namespace qelt
