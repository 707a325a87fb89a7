/*
 * A JSON value whose fType picks one payload: a string record with its tag, a number, a packed
 * date, or an object or array that the value holds a reference to. Constructors, assignments and
 * setters take hold of the new payload before they drop the old one, so a source reachable only
 * through the old payload stays alive. The views convert any type to a number, bool, text or time.
 * Comparisons order values by type first and then by payload. Releasing a container opens a
 * teardown and a batch for member names, so the frees of a whole tree are counted block by block.
 */
#include "json/VJSONValue.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONRegion.h"
#include "kernel/VBoolean.h"
#include "kernel/VCompareOptions.h"
#include "kernel/VReal.h"
#include "platform/PlatNumbers.h"
#include "runtime/VErrorBase.h"
#include "values/VTime.h"

namespace qelt {

// ---------------------------------------------------------------------------
// Process-wide counters and constants

std::atomic<uint32_t> __VInlineString_tag{0};
std::atomic<uint32_t> VJSONValue::sStamp{0};

namespace {

// Each array ends with a 0 unit. LiteralLength leaves that unit out of the length, while sizeof
// passes the whole array, terminator included, as the buffer's size.
UniChar kUndefinedUnits[] = {'u', 'n', 'd', 'e', 'f', 'i', 'n', 'e', 'd', 0};
UniChar kNullUnits[] = {'n', 'u', 'l', 'l', 0};
UniChar kTrueUnits[] = {'t', 'r', 'u', 'e', 0};
UniChar kFalseUnits[] = {'f', 'a', 'l', 's', 'e', 0};
UniChar kObjectUnits[] = {'[', 'o', 'b', 'j', 'e', 'c', 't', ' ', 'O', 'b', 'j', 'e', 'c', 't', ']', 0};

// The literal's length, without its terminator.
template <size_t N>
constexpr int LiteralLength(const UniChar (&)[N])
{
    // N counts the terminator: kNullUnits has 5 units, so its length is 4.
    return static_cast<int>(N - 1);
}

}  // namespace

// Built in this order by the static initialisation, each with a fresh stamp.
const VJSONValue VJSONValue::sUndefined(JSON_undefined);
const VJSONValue VJSONValue::sNull(JSON_null);
const VJSONValue VJSONValue::sTrue(JSON_true);
const VJSONValue VJSONValue::sFalse(JSON_false);
const VJSONValue VJSONValue::sLastType(JSON_last);

// The texts wrap static UTF-16 arrays: they need no memory manager.
const VString VJSONValue::sUndefinedString(kUndefinedUnits, LiteralLength(kUndefinedUnits), sizeof(kUndefinedUnits));
const VString VJSONValue::sNullString(kNullUnits, LiteralLength(kNullUnits), sizeof(kNullUnits));
const VString VJSONValue::sTrueString(kTrueUnits, LiteralLength(kTrueUnits), sizeof(kTrueUnits));
const VString VJSONValue::sFalseString(kFalseUnits, LiteralLength(kFalseUnits), sizeof(kFalseUnits));
const VString VJSONValue::sObjectString(kObjectUnits, LiteralLength(kObjectUnits), sizeof(kObjectUnits));

VJSONStamp::~VJSONStamp() = default;

// ---------------------------------------------------------------------------
// Helpers

namespace {

// The year sits in the high 16 bits, the month in bits 8 to 15 and the day in bits 0 to 7. For
// example, 328457 (0x00050309) unpacks to year 5, month 3, day 9.
void UnpackDate(uint32_t inDate, int& outYear, int& outMonth, int& outDay)
{
    // The shift is done on a signed value, so a negative year comes back. For year -1, _PackDate
    // gives 0xFFFF0000 plus the month and day, and the shift returns -1.
    outYear = static_cast<short>(static_cast<int32_t>(inDate) >> 16);
    outMonth = static_cast<int>((inDate >> 8) & 0xFF);
    outDay = static_cast<int>(inDate & 0xFF);
}

// The JSON text of a date through the time of its midnight: UTC, or the
// local midnight under 0x80; the time writes itself with the flags (quotes
// under 0x1, the date alone under 0x200, "!!" marks under 0x1000).
void AppendDateText(VString& ioText, uint32_t inDate, unsigned int inFlags)
{
    // The time is set to midnight, so only the date part of the time is written.
    int year, month, day;
    UnpackDate(inDate, year, month, day);
    VTime time;
    if ((inFlags & 0x80) != 0)
        time.FromLocalTime(static_cast<short>(year), static_cast<short>(month), static_cast<short>(day), 0, 0, 0, 0);
    else
        time.FromUTCTime(static_cast<short>(year), static_cast<short>(month), static_cast<short>(day), 0, 0, 0, 0);
    // The time writes into its own text, which is then appended, so whatever ioText already holds
    // is kept.
    VString text;
    time.GetJSONString(text, inFlags);
    ioText.AppendString(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and lifetime

void VJSONValue::_MakeEmptyPayload(JSONType inType)
{
    // Only the payload is set here; fType and the stamp are left to the caller. A container made
    // here is held by this value, and _ReleasePayload lets it go. Null, undefined and the bools
    // zero the shared number field.
    switch (inType) {
        case JSON_string:
            fString.fRecord = VInlineString{0, nullptr, 0};
            fString.fTag = NewStringTag();
            break;
        case JSON_number:
            fNumber = 0.0;
            break;
        case JSON_object:
            fObject = new VJSONObject();
            break;
        case JSON_array:
            // The cast picks the constructor that takes a VStorageLocker*, here with none given.
            fArray = new VJSONArray(static_cast<VStorageLocker*>(nullptr));
            break;
        case JSON_date:
            fDate = 0;
            break;
        default:
            fNumber = 0.0;
            break;
    }
}

// The value starts as null with a zeroed payload, so a null pointer gives a null value. Otherwise
// the object is retained, and the caller keeps its own reference.
VJSONValue::VJSONValue(VJSONObject* inObject) : fType(JSON_null), fStamp(NewStamp())
{
    fNumber = 0.0;
    if (inObject != nullptr) {
        inObject->Retain();
        fObject = inObject;
        fType = JSON_object;
    }
}

VJSONValue::VJSONValue(VJSONArray* inArray) : fType(JSON_null), fStamp(NewStamp())
{
    fNumber = 0.0;
    if (inArray != nullptr) {
        inArray->Retain();
        fArray = inArray;
        fType = JSON_array;
    }
}

// A null VString gives a null value. An empty VString that is not null still becomes a string.
VJSONValue::VJSONValue(const VString& inString) : fType(JSON_null), fStamp(NewStamp())
{
    fNumber = 0.0;
    if (!inString.IsNull())
        _TakeString(inString);
}

// The record is emptied before Assign, so Assign never reads an uninitialised record.
VJSONValue::VJSONValue(const VInlineString& inString) : fType(JSON_string), fStamp(NewStamp())
{
    fString.fRecord = VInlineString{0, nullptr, 0};
    VStringBlock::Assign(fString.fRecord, inString);
    fString.fTag = NewStringTag();
}

VJSONValue::VJSONValue(double inNumber) : fType(JSON_number), fStamp(NewStamp()) { fNumber = inNumber; }

VJSONValue::VJSONValue(const VTime& inTime) : fType(JSON_null), fStamp(NewStamp())
{
    fNumber = 0.0;
    SetTime(inTime);
}

// The stamp starts at 0 and is drawn only after the payload is copied, so the copy gets a stamp of
// its own, not the source's. A copied string gets a new tag, while containers are shared through
// one more retain.
VJSONValue::VJSONValue(const VJSONValue& inOther) : VObject(inOther), fType(JSON_null), fStamp(0)
{
    fNumber = 0.0;
    _CopyPayloadFrom(inOther);
    fStamp = NewStamp();
}

VJSONValue& VJSONValue::operator=(const VJSONValue& inOther)
{
    if (this != &inOther) {
        // The old payload is dropped only after the new one is held: the
        // source may be reachable only through what this value holds.
        VJSONValue old(std::move(*this));
        // _CopyPayloadFrom expects this value to hold nothing. The move into old has just taken
        // the previous payload away.
        _CopyPayloadFrom(inOther);
        fStamp = NewStamp();
    }
    return *this;
}

// Unlike copy assignment, the stamp travels with the payload here. The source keeps its fType but
// loses its string record or container pointer, so a moved-from container value holds a null
// pointer. This is why the views check fObject and fArray against null.
VJSONValue& VJSONValue::operator=(VJSONValue&& ioOther) noexcept
{
    if (this != &ioOther) {
        VJSONValue old(std::move(*this));
        fStamp = ioOther.fStamp;
        _MovePayloadFrom(ioOther);
    }
    return *this;
}

// The stamp and the container are made before anything changes. If new throws, the value is left
// exactly as it was.
void VJSONValue::_MakeContainer(JSONType inType)
{
    // The stamp, then the container, as a value made of the type takes
    // them; the old payload goes once the new one is held.
    const uint32_t stamp = NewStamp();
    VJSONObject* object = nullptr;
    VJSONArray* array = nullptr;
    if (inType == JSON_object)
        object = new VJSONObject();
    else
        array = new VJSONArray(static_cast<VStorageLocker*>(nullptr));
    // Only a payload that _HoldsReference reports is released. Any other payload is simply
    // overwritten below.
    if (_HoldsReference())
        _ReleasePayload();
    fType = inType;
    fStamp = stamp;
    if (object != nullptr)
        fObject = object;
    else
        fArray = array;
}

// fType is left unchanged, and each caller sets the new type afterwards. The string record is
// released but not reset, so the caller must overwrite it.
void VJSONValue::_ReleasePayload()
{
    switch (fType) {
        case JSON_string:
            VStringBlock::Release(fString.fRecord);
            break;
        case JSON_object: {
            VJSONObject* object = fObject;
            // The pointer is cleared before Release, so this value no longer points at the object
            // while its tree is torn down.
            fObject = nullptr;
            if (object != nullptr) {
                // What the release frees, the tree under the object
                // included, is counted down block by block, and so are the
                // names of its members.
                VStringBlock::StReleaseBatch names;
                // The scopes end in reverse order. The teardown settles its pending frees first,
                // and then the name batch closes.
                VJSONRegion::StTeardown teardown;
                object->Release();
            }
            break;
        }
        case JSON_array: {
            VJSONArray* array = fArray;
            fArray = nullptr;
            if (array != nullptr) {
                VStringBlock::StReleaseBatch names;
                VJSONRegion::StTeardown teardown;
                array->Release();
            }
            break;
        }
        default:
            break;
    }
}

// Drops the payload through the calls meant for use inside a teardown: the string by its buffer
// and capacity, and the containers through _ReleaseInTeardown instead of Release. The type becomes
// null, so the value holds nothing afterwards.
void VJSONValue::_ReleaseHeldInTeardown()
{
    switch (fType) {
        case JSON_string:
            VStringBlock::Release(fString.fRecord.fString, fString.fRecord.fCapacity);
            break;
        case JSON_object:
            if (fObject != nullptr)
                fObject->_ReleaseInTeardown();
            break;
        case JSON_array:
            if (fArray != nullptr)
                fArray->_ReleaseInTeardown();
            break;
        default:
            break;
    }
    fType = JSON_null;
}

// The caller must have emptied this value first, because no old payload is released here. Strings
// are assigned into a fresh record with a new tag, while containers are shared by retaining them.
void VJSONValue::_CopyPayloadFrom(const VJSONValue& inOther)
{
    fType = inOther.fType;
    switch (inOther.fType) {
        case JSON_string:
            fString.fRecord = VInlineString{0, nullptr, 0};
            VStringBlock::Assign(fString.fRecord, inOther.fString.fRecord);
            fString.fTag = NewStringTag();
            break;
        case JSON_object:
            fObject = inOther.fObject;
            if (fObject != nullptr)
                fObject->Retain();
            break;
        case JSON_array:
            fArray = inOther.fArray;
            if (fArray != nullptr)
                fArray->Retain();
            break;
        case JSON_number:
            fNumber = inOther.fNumber;
            break;
        case JSON_date:
            fDate = inOther.fDate;
            break;
        default:
            fNumber = 0.0;
            break;
    }
}

void VJSONValue::_MovePayloadFrom(VJSONValue& ioOther)
{
    fType = ioOther.fType;
    switch (ioOther.fType) {
        case JSON_string:
            // The whole string struct is copied, tag included. Only the source's record is
            // emptied, so its buffer is not released twice.
            fString = ioOther.fString;
            ioOther.fString.fRecord = VInlineString{0, nullptr, 0};
            break;
        case JSON_object:
            fObject = ioOther.fObject;
            ioOther.fObject = nullptr;
            break;
        case JSON_array:
            fArray = ioOther.fArray;
            ioOther.fArray = nullptr;
            break;
        case JSON_number:
            fNumber = ioOther.fNumber;
            break;
        case JSON_date:
            fDate = ioOther.fDate;
            break;
        default:
            fNumber = 0.0;
            break;
    }
}

// Takes the buffer that RetainBuffer returns, together with its length and capacity; a null buffer
// gives an empty record. Nothing is released here, so the caller must drop any old payload first.
void VJSONValue::_TakeString(const VString& inString)
{
    int length = 0;
    int capacity = 0;
    UniChar* block = inString.RetainBuffer(&length, &capacity);
    if (block == nullptr) {
        length = 0;
        capacity = 0;
    }
    fType = JSON_string;
    fString.fRecord = VInlineString{length, block, capacity};
    fString.fTag = NewStringTag();
}

// Packs the date as year*65536 + month*256 + day. Month and day must each fit in 8 bits. For
// example, 5, 3, 9 packs to 328457. Because the year sits highest, comparing packed dates as
// signed numbers orders them by year, then month, then day.
uint32_t VJSONValue::_PackDate(int inYear, int inMonth, int inDay)
{
    return static_cast<uint32_t>(inYear) * 65536u + static_cast<uint32_t>(inMonth) * 256u +
           static_cast<uint32_t>(inDay);
}

// ---------------------------------------------------------------------------
// Setters

void VJSONValue::SetString(const VString& inString)
{
    // A null string makes the value null, just as the constructor does.
    if (inString.IsNull()) {
        SetNull();
        return;
    }
    if (fType == JSON_string) {
        const VInlineString& record = fString.fRecord;
        // If the record already holds this very buffer at this length, there is nothing to change.
        if (record.fString != nullptr && record.fString == inString.GetCPointer() &&
            record.fLength == inString.GetLength())
            return;
        int length = 0;
        int capacity = 0;
        // The new buffer is retained before the old one is released, and the string's tag stays
        // the same.
        UniChar* block = inString.RetainBuffer(&length, &capacity);
        if (block == nullptr) {
            length = 0;
            capacity = 0;
        }
        VStringBlock::Release(fString.fRecord);
        fString.fRecord = VInlineString{length, block, capacity};
        return;
    }
    // When the value holds another type, that payload goes first, and then the string is taken
    // with a new tag.
    _ReleasePayload();
    _TakeString(inString);
}

void VJSONValue::SetString(const VInlineString& inString)
{
    if (fType == JSON_string) {
        // When the record already holds the same buffer pointer, nothing is done.
        if (fString.fRecord.fString == inString.fString)
            return;
        VStringBlock::Assign(fString.fRecord, inString);
        return;
    }
    _ReleasePayload();
    fType = JSON_string;
    fString.fRecord = VInlineString{0, nullptr, 0};
    VStringBlock::Assign(fString.fRecord, inString);
    fString.fTag = NewStringTag();
}

// The record is stored as it is, with no retain, so the caller hands over its hold on the buffer.
// Only the old string is released.
void VJSONValue::_AdoptString(const VInlineString& inString)
{
    if (fType == JSON_string) {
        VStringBlock::Release(fString.fRecord);
        fString.fRecord = inString;
        return;
    }
    _ReleasePayload();
    fType = JSON_string;
    fString.fRecord = inString;
    fString.fTag = NewStringTag();
}

void VJSONValue::SetObject(VJSONObject* inObject)
{
    if (inObject == nullptr) {
        SetNull();
        return;
    }
    // When the value already holds this object, nothing is done. Otherwise the new object is
    // retained before the old one is released, so an object held only through the old one
    // survives.
    if (fType == JSON_object) {
        if (fObject == inObject)
            return;
        inObject->Retain();
        VJSONObject* old = fObject;
        fObject = inObject;
        if (old != nullptr)
            old->Release();
        return;
    }
    // The retain comes first because _ReleasePayload may free the tree that inObject belongs to.
    inObject->Retain();
    _ReleasePayload();
    fType = JSON_object;
    fObject = inObject;
}

void VJSONValue::SetArray(VJSONArray* inArray)
{
    if (inArray == nullptr) {
        SetNull();
        return;
    }
    if (fType == JSON_array) {
        if (fArray == inArray)
            return;
        inArray->Retain();
        VJSONArray* old = fArray;
        fArray = inArray;
        if (old != nullptr)
            old->Release();
        return;
    }
    inArray->Retain();
    _ReleasePayload();
    fType = JSON_array;
    fArray = inArray;
}

// Only the UTC date is kept; the time of day is dropped. A null time makes the value null.
void VJSONValue::SetTime(const VTime& inTime)
{
    if (inTime.IsNull()) {
        SetNull();
        return;
    }
    short year, month, day, hour, minute, second, millisecond;
    inTime.GetUTCTime(year, month, day, hour, minute, second, millisecond);
    SetDate(year, month, day);
}

// The parts are packed without any range check; see _PackDate for the limits.
void VJSONValue::SetDate(short inYear, short inMonth, short inDay)
{
    _ReleasePayload();
    fType = JSON_date;
    fDate = _PackDate(inYear, inMonth, inDay);
}

// Clear resets the payload but keeps the type, except for containers, which become null. True
// becomes false, while false, null and undefined are left as they are.
void VJSONValue::Clear()
{
    switch (fType) {
        case JSON_true:
            fType = JSON_false;
            break;
        case JSON_string:
            VStringBlock::Release(fString.fRecord);
            fString.fTag = NewStringTag();
            break;
        case JSON_number:
            fNumber = 0.0;
            break;
        case JSON_date:
            fDate = 0;
            break;
        case JSON_object:
        case JSON_array:
            _ReleasePayload();
            fType = JSON_null;
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// Views

double VJSONValue::GetNumber() const
{
    // Only numbers, true and strings give a value other than 0. Objects, arrays, dates, false,
    // null and undefined give 0.
    switch (fType) {
        case JSON_number:
            return fNumber;
        case JSON_true:
            return 1.0;
        case JSON_string: {
            const VInlineString& record = fString.fRecord;
            const UniChar* units = record.fString;
            if (units == nullptr || record.fLength <= 0)
                return 0.0;
            VString text(record, true);
            // A string starting with 0x or 0X is read as hexadecimal, so "0x1F" gives 31. Any
            // other string goes through GetReal.
            if (record.fLength >= 2 && units[0] == '0' && (units[1] == 'x' || units[1] == 'X'))
                return static_cast<double>(text.GetHexLong());
            return text.GetReal();
        }
        default:
            return 0.0;
    }
}

// A string counts as true when its record has a buffer, even one of length 0. A NaN number counts
// as true, since NaN == 0.0 is false.
bool VJSONValue::GetBool() const
{
    switch (fType) {
        case JSON_true:
        case JSON_object:
        case JSON_array:
            return true;
        case JSON_string:
            return fString.fRecord.fString != nullptr;
        case JSON_number:
            return !(fNumber == 0.0);
        case JSON_date:
            return fDate != 0;
        default:
            return false;
    }
}

// ioVisited is passed on only to the array's own GetString. Every object gives the fixed "[object
// Object]" text.
VError VJSONValue::GetString(VString& outText, std::unordered_set<const VJSONArray*>* ioVisited) const
{
    switch (fType) {
        case JSON_null:
        case JSON_undefined:
            outText.Clear();
            return VE_OK;
        case JSON_false:
            outText.FromString(sFalseString);
            return VE_OK;
        case JSON_true:
            outText.FromString(sTrueString);
            return VE_OK;
        case JSON_string:
            outText.FromString(fString.fRecord);
            return VE_OK;
        case JSON_number:
            VReal::RealToJSONString(fNumber, outText);
            return VE_OK;
        case JSON_object:
            outText.FromString(sObjectString);
            return VE_OK;
        case JSON_array:
            if (fArray == nullptr) {
                outText.Clear();
                return VE_OK;
            }
            return fArray->GetString(outText, ioVisited);
        case JSON_date: {
            outText.Clear();
            // Flag 0x200 writes the date alone, in UTC because 0x80 is absent, and without quotes
            // because 0x1 is absent.
            AppendDateText(outText, fDate, 0x200);
            return VE_OK;
        }
        default:
            return VE_OK;
    }
}

// A date becomes its UTC midnight, and a string is parsed by VTime. Every other type gives a
// cleared time marked as null.
void VJSONValue::GetTime(VTime& outTime) const
{
    if (fType == JSON_date) {
        int year, month, day;
        UnpackDate(fDate, year, month, day);
        outTime.FromUTCTime(static_cast<short>(year), static_cast<short>(month), static_cast<short>(day), 0, 0, 0, 0);
    } else if (fType == JSON_string) {
        VString text(fString.fRecord, true);
        outTime.FromString(text);
    } else {
        outTime.Clear();
        outTime.SetNull(true);
    }
}

// Each out pointer may be null. When the value is not a date, every part that is asked for gets 0
// and the result is false.
bool VJSONValue::GetDate(short* outYear, short* outMonth, short* outDay) const
{
    int year = 0, month = 0, day = 0;
    bool isDate = fType == JSON_date;
    if (isDate)
        UnpackDate(fDate, year, month, day);
    if (outYear != nullptr)
        *outYear = static_cast<short>(year);
    if (outMonth != nullptr)
        *outMonth = static_cast<short>(month);
    if (outDay != nullptr)
        *outDay = static_cast<short>(day);
    return isDate;
}

// The caller gets its own reference and must release it. A moved-from object value, whose pointer
// is null, gives null.
VJSONObject* VJSONValue::RetainObject() const
{
    if (fType != JSON_object || fObject == nullptr)
        return nullptr;
    fObject->Retain();
    return fObject;
}

VJSONArray* VJSONValue::RetainArray() const
{
    if (fType != JSON_array || fArray == nullptr)
        return nullptr;
    fArray->Retain();
    return fArray;
}

// The caller owns the VValueSingle returned. An object's implementation gets the first chance to
// make the value.
VValueSingle* VJSONValue::CreateVValue(bool inMarkContainers) const
{
    switch (fType) {
        case JSON_false:
        case JSON_true:
            return new VBoolean(fType == JSON_true);
        case JSON_string:
            return new VString(fString.fRecord);
        case JSON_number:
            return new VReal(fNumber);
        case JSON_date: {
            VTime* time = new VTime();
            GetTime(*time);
            return time;
        }
        case JSON_object:
        case JSON_array: {
            if (fType == JSON_object && fObject != nullptr && fObject->GetImplementation() != nullptr) {
                VValueSingle* value = fObject->GetImplementation()->IJSON_CreateVValue();
                if (value != nullptr)
                    return value;
            }
            if (inMarkContainers) {
                VString* marker = new VString();
                // The marker is four units: 1, 2, 3, followed by 1 for an object or 2 for an
                // array.
                const UniChar units[4] = {1, 2, 3, static_cast<UniChar>(fType == JSON_object ? 1 : 2)};
                marker->FromUniString(units, 4);
                return marker;
            }
            return new VString(true);
        }
        default:
            return new VString(true);
    }
}

// ---------------------------------------------------------------------------
// Comparisons

namespace {

// Two strings compare as strings do under the same options: through the
// options' international manager, with their like (wildcard), diacritical and
// beginning-only flags.
CompareResult CompareTexts(const VInlineString& inA, const VInlineString& inB, const VCompareOptions& inOptions)
{
    VString a(inA, true);
    VString b(inB, true);
    return a.CompareToSameKindWithOptions(&b, inOptions);
}

}  // namespace

// Values of different types are ordered by their JSON type values, except that null and undefined
// count as equal to each other.
CompareResult VJSONValue::CompareTo(const VJSONValue& inOther, const VCompareOptions& inOptions) const
{
    if (fType != inOther.fType) {
        bool thisVoid = fType == JSON_null || fType == JSON_undefined;
        bool otherVoid = inOther.fType == JSON_null || inOther.fType == JSON_undefined;
        if (thisVoid && otherVoid)
            return CR_EQUAL;
        return fType < inOther.fType ? CR_SMALLER : CR_BIGGER;
    }
    switch (fType) {
        case JSON_null:
        case JSON_false:
        case JSON_true:
        case JSON_undefined:
            return CR_EQUAL;
        case JSON_string:
            return CompareTexts(fString.fRecord, inOther.fString.fRecord, inOptions);
        case JSON_number:
            return VReal::sInfo.CompareTwoPtrToDataWithOptions(&fNumber, &inOther.fNumber, inOptions);
        case JSON_object:
            if (fObject == inOther.fObject)
                return CR_EQUAL;
            // Containers compare by identity only. std::less gives a total order even over
            // unrelated pointers.
            return std::less<const void*>()(fObject, inOther.fObject) ? CR_SMALLER : CR_BIGGER;
        case JSON_array:
            if (fArray == inOther.fArray)
                return CR_EQUAL;
            return std::less<const void*>()(fArray, inOther.fArray) ? CR_SMALLER : CR_BIGGER;
        case JSON_date: {
            // The packed dates are compared as signed numbers, so a negative year sorts before
            // year 0.
            int32_t a = static_cast<int32_t>(fDate);
            int32_t b = static_cast<int32_t>(inOther.fDate);
            return a == b ? CR_EQUAL : (a < b ? CR_SMALLER : CR_BIGGER);
        }
        default:
            // Any type not listed above, such as JSON_last, is unrelated.
            return CR_UNRELEVANT;
    }
}

// Unlike CompareTo, this requires the same type first, so null and undefined are not deep-equal.
// Two null container pointers count as equal here.
bool VJSONValue::DeepEqualTo(const VJSONValue& inOther, const VCompareOptions& inOptions) const
{
    if (fType != inOther.fType)
        return false;
    if (fType == JSON_array) {
        if (fArray == nullptr || inOther.fArray == nullptr)
            return fArray == inOther.fArray;
        return fArray->DeepEqualTo(inOther.fArray, inOptions);
    }
    if (fType == JSON_object) {
        if (fObject == nullptr || inOther.fObject == nullptr)
            return fObject == inOther.fObject;
        return fObject->DeepEqualTo(inOther.fObject, inOptions);
    }
    return CompareTo(inOther, inOptions) == CR_EQUAL;
}

// ---------------------------------------------------------------------------
// Property shortcuts

VJSONValue VJSONValue::GetProperty(const VString& inName) const
{
    // A value that is not an object gives undefined, not null.
    if (fType == JSON_object && fObject != nullptr)
        return fObject->GetProperty(inName, nullptr);
    return VJSONValue(JSON_undefined);
}

// The method is const, yet it changes the shared object, so every value holding that object sees
// the new property. For a value that is not an object, it does nothing.
void VJSONValue::SetProperty(const VString& inName, const VJSONValue& inValue) const
{
    if (fType == JSON_object && fObject != nullptr)
        fObject->SetProperty(inName, inValue, nullptr);
}

// ---------------------------------------------------------------------------
// Stamps

void VJSONValue::CheckAndUpdateJsonStamp(const VJSONValue& inValue, VJSONStamp* inStamp)
{
    if (inStamp == nullptr)
        return;
    // The stamp is incremented for every value, scalars included. The tree is walked only when the
    // top container carries a different stamp.
    inStamp->Increment();
    if (inValue.fType == JSON_object) {
        if (inValue.fObject == nullptr || inValue.fObject->GetJSONStamp() == inStamp)
            return;
    } else if (inValue.fType == JSON_array) {
        if (inValue.fArray == nullptr || inValue.fArray->GetJSONStamp() == inStamp)
            return;
    } else {
        return;
    }
    // The visited set stops a shared or cyclic container from being walked twice.
    std::set<const void*> visited;
    _ChangeJSONStamp(inValue, inStamp, visited);
}

// The walk recurses once for each level of nesting, so deep trees need a deep stack.
void VJSONValue::_ChangeJSONStamp(const VJSONValue& inValue, VJSONStamp* inStamp, std::set<const void*>& ioVisited)
{
    if (inValue.fType == JSON_object) {
        VJSONObject* object = inValue.fObject;
        if (object == nullptr || !ioVisited.insert(object).second)
            return;
        object->SetJSONStamp(inStamp);
        std::vector<std::pair<VString, VJSONValue>> properties;
        object->GetOwnPropertiesInOrder(properties);
        for (const auto& property : properties)
            _ChangeJSONStamp(property.second, inStamp, ioVisited);
    } else if (inValue.fType == JSON_array) {
        VJSONArray* array = inValue.fArray;
        if (array == nullptr || !ioVisited.insert(array).second)
            return;
        array->SetJSONStamp(inStamp);
        for (size_t i = 0; i < array->GetCount(); ++i)
            _ChangeJSONStamp(array->GetAt(i), inStamp, ioVisited);
    }
}

// ---------------------------------------------------------------------------
// Self-check

void VJSONValue::test()
{
    // The results are thrown away, so the test checks nothing. It only runs the paths for
    // building, reading and writing values.
    VJSONValue object(JSON_object);
    object.SetProperty(VString("name"), VJSONValue(VString("value")));
    object.SetProperty(VString("number"), VJSONValue(42.0));
    object.SetProperty(VString("bool"), sTrue);
    if (VJSONObject* obj = object.GetObject()) {
        std::vector<std::pair<VString, VJSONValue>> properties;
        obj->GetOwnPropertiesInOrder(properties);
        for (const auto& property : properties) {
            VString text;
            property.second.GetString(text);
        }
    }

    VJSONValue second(JSON_object);
    // Each of these units must be escaped in JSON text: the quote, backslash, slash, backspace,
    // form feed, newline, carriage return and tab.
    const UniChar special[] = {'"', '\\', '/', 0x08, 0x0C, 0x0A, 0x0D, 0x09};
    VString specialText;
    specialText.FromUniString(special, 8);
    second.SetProperty(VString("string"), VJSONValue(specialText));
    second.SetProperty(VString("null"), sNull);
    second.SetProperty(VString("undefined"), sUndefined);
    VJSONValue children(JSON_array);
    if (VJSONArray* array = children.GetArray()) {
        array->Push(VJSONValue(1.0));
        // The first object now also sits inside the second object's array, so the same container
        // is shared, not copied.
        array->Push(object);
    }
    second.SetProperty(VString("children"), children);

    VString text;
    object.Stringify(text, 0x1);
    second.Stringify(text, 0x9);

    VJSONValue parsed;
    parsed.ParseFromString(VString("[1,2,3,[4,5],6]"));
}

}  // namespace qelt
