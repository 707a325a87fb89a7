// Reading and writing JSON objects by path, and the per-property stamps.
#include <climits>
#include <cmath>

#include "json/IJSONObject.h"
#include "json/VJSONArray.h"
#include "json/VJSONClass.h"
#include "json/VJSONGraph.h"
#include "json/VJSONObject.h"
#include "runtime/VErrorBase.h"

namespace qelt {

namespace {

// Error code thrown by ExtractPath when a piece after a '[' does not end with ']'.
constexpr VError kErrorBracket = QeltError(901);
// Error code thrown by ExtractPath when a path has no segments, or when a part is left empty.
constexpr VError kErrorEmptyPart = QeltError(902);

// Reports the error through _ThrowError and also returns it, so that ExtractPath can report and
// return a failure in one statement.
VError Throw(VError inError)
{
    _ThrowError(inError);
    return inError;
}

// An array index from a path part, as the string's integer reader gives it.
long long IndexOf(const VString& inPart) { return inPart.GetLong(); }

// In path reads, this part means the array's count rather than an element.
bool IsLength(const VString& inPart)
{
    static const VString sLength("length");
    return inPart.EqualToString(sLength, false);
}

// An empty array, or an empty object, for a missing step of a path.
VJSONValue NewContainerFor(const VString& inNextPart)
{
    // A next part made only of digits gets an array, and any other gets an object. For example, in
    // "a.0" the missing "a" becomes [], while in "a.b" it becomes {}.
    return VJSONValue(isvalidnumber(inNextPart) ? JSON_array : JSON_object);
}

}  // namespace

// Accepts only the ASCII digits 0 to 9, so "-1" and "+2" are refused and a negative index never
// creates an array.
bool isvalidnumber(const VString& inPart)
{
    const UniChar* p = inPart.GetCPointer();
    for (int i = 0; i < inPart.GetLength(); ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
    }
    return true;
}

// Splits on '.', then splits each segment on '['. For example, "a.b[2][3]" gives "a", then "b",
// "2]" and "3]", which become a, b, 2, 3. When the path fails, the offending part is the last one
// left in outParts.
VError VJSONObject::ExtractPath(const VString& inPath, std::vector<VString>& outParts)
{
    outParts.clear();
    std::vector<VString> segments;
    inPath.GetSubStrings('.', segments, true, true);
    if (segments.empty())
        return Throw(kErrorEmptyPart);
    for (const VString& segment : segments) {
        // A segment for which FindUniChar returns 0 is kept whole, brackets included, and is not
        // split on '['.
        if (segment.FindUniChar('[') == 0) {
            outParts.push_back(segment);
            if (segment.IsEmpty())
                return Throw(kErrorEmptyPart);
            continue;
        }
        std::vector<VString> pieces;
        segment.GetSubStrings('[', pieces, true, true);
        for (size_t i = 0; i < pieces.size(); ++i) {
            VString part(pieces[i]);
            if (i > 0) {
                // Every piece after the first must end with ']'. For example, "b[2" gives the
                // pieces "b" and "2", and fails with kErrorBracket.
                if (part.IsEmpty() || part.GetCPointer()[part.GetLength() - 1] != ']') {
                    outParts.push_back(part);
                    return Throw(kErrorBracket);
                }
                part.Truncate(part.GetLength() - 1, false);
            }
            outParts.push_back(part);
            if (part.IsEmpty())
                return Throw(kErrorEmptyPart);
        }
    }
    return VE_OK;
}

VJSONValue VJSONObject::GetPropertyWithPath(const VString& inPath, VDBLanguageContext* inContext) const
{
    std::vector<VString> parts;
    // The error has already been thrown by ExtractPath, so a bad path reads as undefined here.
    if (ExtractPath(inPath, parts) != VE_OK)
        return VJSONValue(JSON_undefined);
    return GetPropertyWithPath(parts, inContext);
}

// Walks from this object one part at a time. For example, in {"a":[10,20]} the parts a,1 give 20
// and a,length give 2. Reaching a scalar before the parts run out gives undefined.
VJSONValue VJSONObject::GetPropertyWithPath(const std::vector<VString>& inParts, VDBLanguageContext* inContext) const
{
    // VJSONValue takes a non-const object pointer, but this walk only reads.
    VJSONValue current(const_cast<VJSONObject*>(this));
    for (const VString& part : inParts) {
        if (VJSONObject* object = current.GetObject()) {
            VJSONValue next = object->GetProperty(part, inContext);
            current = std::move(next);
        } else if (VJSONArray* array = current.GetArray()) {
            if (IsLength(part)) {
                current = VJSONValue(static_cast<double>(array->GetCount()));
            } else {
                const long long index = IndexOf(part);
                VJSONValue next(JSON_undefined);
                // A negative index, as GetLong reads it, leaves the value undefined and reads no
                // element.
                if (index >= 0)
                    array->GetAt(static_cast<size_t>(index), next);
                current = std::move(next);
            }
        } else {
            return VJSONValue(JSON_undefined);
        }
    }
    return current;
}

// Writes inValue at the end of the path, building each missing or null step on the way. For
// example, "a.0.b" on {} makes a an array, puts an object at its index 0, and sets b in that
// object.
bool VJSONObject::SetPropertyWithPath(const VString& inPath, const VJSONValue& inValue, VDBLanguageContext* inContext)
{
    std::vector<VString> parts;
    if (ExtractPath(inPath, parts) != VE_OK)
        return false;
    VJSONValue current(this);
    VString previous;
    for (size_t i = 0; i < parts.size(); ++i) {
        const VString& part = parts[i];
        const bool last = i + 1 == parts.size();
        if (VJSONObject* object = current.GetObject()) {
            if (last) {
                object->SetProperty(part, inValue, inContext);
                break;
            }
            VJSONValue child = object->GetProperty(part, inContext);
            if (child.IsUndefined() || child.IsNull())
                child = NewContainerFor(parts[i + 1]);
            // The parent is written before the walk goes down into the child, so a newly made
            // container is attached to the tree.
            object->SetProperty(part, child, inContext);
            current = std::move(child);
        } else if (VJSONArray* array = current.GetArray()) {
            const long long index = IndexOf(part);
            if (index >= 0 && static_cast<size_t>(index) >= array->GetCount()) {
                // A far index would make a huge array of nulls: refused.
                if (static_cast<size_t>(index) + 1 - array->GetCount() > kMaxPathGrowth) {
                    _ThrowError(QeltError(100));
                    return false;
                }
                array->Resize(static_cast<size_t>(index) + 1);
            }
            if (last) {
                if (index >= 0)
                    array->SetAt(static_cast<size_t>(index), inValue);
                break;
            }
            VJSONValue child(JSON_undefined);
            if (index >= 0)
                array->GetAt(static_cast<size_t>(index), child);
            if (child.IsUndefined() || child.IsNull())
                child = NewContainerFor(parts[i + 1]);
            if (index >= 0)
                array->SetAt(static_cast<size_t>(index), child);
            current = std::move(child);
        } else {
            // A scalar was met before the path ended. The error is 903 when the next part is
            // digits and 904 otherwise, and it is given the part that led to the scalar.
            _ThrowError(QeltError(isvalidnumber(part) ? 903 : 904), &previous);
            return false;
        }
        // Remembers the part just walked, for that error.
        previous = part;
    }
    return true;
}

// Stops at the first path that fails, and paths set before it stay set.
bool VJSONObject::SetPropertiesWithPaths(const std::vector<std::pair<VString, VJSONValue>>& inProperties)
{
    for (const auto& property : inProperties) {
        if (!SetPropertyWithPath(property.first, property.second, nullptr))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Stamps

uint32_t VJSONObject::GetPropertyStamp(const VString& inName) const
{
    // The implementation has the first answer, and only eJSONStatus_NotHandled falls through to
    // the stored stamps. A name that is not found gives 0.
    uint32_t stamp = 0;
    if (GetImplementation() != nullptr) {
        EJSONStatus status = GetImplementation()->IJSON_GetPropertyStamp(inName, &stamp);
        if (status != eJSONStatus_NotHandled)
            return stamp;
    }
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    if (const VJSONValue* found = fProperties.FindValue(inName))
        stamp = found->GetStamp();
    // An attribute computed by the class has no stored value: its stamp is
    // the counter of the object's change stamp, made on first need.
    if (fClass != nullptr && !fClass->GetGetterMap().empty() &&
        fClass->GetGetterMap().find(inName) != fClass->GetGetterMap().end()) {
        // The change stamp is made on first need, through const_cast, because this is a const
        // read.
        if (GetJSONStamp() == nullptr) {
            VRefPtr<VJSONStamp> fresh = AdoptRef(new VJSONStamp);
            const_cast<VJSONObject*>(this)->SetJSONStamp(fresh.Get());
        }
        stamp = GetJSONStamp()->GetCounter();
    }
    return stamp;
}

void VJSONObject::TouchPropertyStamp(const VString& inName)
{
    // Unlike GetPropertyStamp, the lock here is taken before the implementation is asked.
    StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr);
    IJSONObject* implementation = GetImplementation();
    if (implementation != nullptr && implementation->IJSON_TouchPropertyStamp(inName) != eJSONStatus_NotHandled)
        return;
    // Moving the object-wide counter also changes the stamp that GetPropertyStamp gives for
    // computed attributes.
    if (GetJSONStamp() != nullptr)
        GetJSONStamp()->Increment();
    if (VJSONValue* found = fProperties.FindValue(inName))
        found->_TouchStamp();
}

// Finds the container of the last part by path, then asks that container. For example, "a.b.c"
// asks the value at a.b for the stamp of c. A bad path, or a scalar container, gives 0.
uint32_t VJSONObject::GetPropertyStampWithPath(const VString& inPath) const
{
    std::vector<VString> parts;
    if (ExtractPath(inPath, parts) != VE_OK || parts.empty())
        return 0;
    if (parts.size() == 1)
        return GetPropertyStamp(parts[0]);
    VString last = parts.back();
    parts.pop_back();
    VJSONValue container = GetPropertyWithPath(parts, nullptr);
    if (VJSONObject* object = container.GetObject())
        return object->GetPropertyStamp(last);
    if (VJSONArray* array = container.GetArray()) {
        // For an array, "length" has no stamp of its own, so its count stands in and changes
        // whenever the size does.
        if (last.EqualToUSASCIICString("length"))
            return static_cast<uint32_t>(array->GetCount());
        const long long index = IndexOf(last);
        return index >= 0 ? array->GetStampAt(static_cast<size_t>(index)) : 0;
    }
    return 0;
}

void VJSONObject::TouchPropertyStampWithPath(const VString& inPath)
{
    std::vector<VString> parts;
    if (ExtractPath(inPath, parts) != VE_OK || parts.empty())
        return;
    if (parts.size() == 1) {
        TouchPropertyStamp(parts[0]);
        return;
    }
    VString last = parts.back();
    parts.pop_back();
    VJSONValue container = GetPropertyWithPath(parts, nullptr);
    if (VJSONObject* object = container.GetObject()) {
        object->TouchPropertyStamp(last);
    } else if (VJSONArray* array = container.GetArray()) {
        // "length" has no stamp to touch.
        if (last.EqualToUSASCIICString("length"))
            return;
        const long long index = IndexOf(last);
        if (index >= 0)
            array->TouchStampAt(static_cast<size_t>(index));
    }
}

// ---------------------------------------------------------------------------
// Typed reads

bool VJSONValue::GetBoolByPath(const VJSONValue& inRoot, const VString& inPath)
{
    const VJSONObject* object = inRoot.GetObject();
    // Only a value of type JSON_true gives true. A root that is not an object, a missing value, or
    // any other type gives false.
    return object != nullptr && object->GetPropertyWithPath(inPath, nullptr).GetType() == JSON_true;
}

int32_t VJSONValue::GetLongByPath(const VJSONValue& inRoot, const VString& inPath)
{
    const VJSONObject* object = inRoot.GetObject();
    if (object == nullptr)
        return 0;
    VJSONValue value = object->GetPropertyWithPath(inPath, nullptr);
    if (!value.IsNumber())
        return 0;
    // Truncates toward zero, so 3.9 gives 3 and -3.9 gives -3. A NaN, an infinity or a value such
    // as 3e10 lies outside int32 and gives INT_MIN. A missing or non-number value gives 0.
    const double number = std::trunc(value.GetNumber());
    // NaN is tested on its own because every comparison with NaN is false and would let it through
    // to the cast.
    if (std::isnan(number) || number < static_cast<double>(INT_MIN) || number > static_cast<double>(INT_MAX))
        return INT_MIN;
    return static_cast<int32_t>(number);
}

bool VJSONValue::GetStringByPath(const VJSONValue& inRoot, const VString& inPath, VString& outText)
{
    const VJSONObject* object = inRoot.GetObject();
    if (object == nullptr)
        return false;
    VJSONValue value = object->GetPropertyWithPath(inPath, nullptr);
    // On false, outText is left as it was.
    if (!value.IsString())
        return false;
    value.GetString(outText);
    return true;
}

}  // namespace qelt
