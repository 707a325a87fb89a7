// Whole-array operations of JSON arrays: sorting by a caller's order,
// concatenation, joining into a text and the selection ranges of a list.
#include <exception>
#include <vector>

#include "json/VJSONArray.h"
#include "json/VJSONGraph.h"
#include "json/VJSONUser.h"
#include "json/VStorageLocker.h"
#include "kernel/VCompareOptions.h"
#include "runtime/VErrorBase.h"
#include "values/ISortable.h"

namespace qelt {

namespace {

// Thrown when a task changes an array whose storage locker that task does not use.
constexpr VError kErrorSharedArrayChange = MakeVError(kSignatureVQRT, -10720);
// Raised by Sort when building or sorting the order list throws; the elements are then left where
// they were.
constexpr VError kErrorSortFailed = QeltError(917);

// Only objects and arrays take graph links and may need to join a storage; other values are copied
// as they are.
bool IsContainer(const VJSONValue& inValue) { return inValue.IsObject() || inValue.IsArray(); }

}  // namespace

IJSONValueComparator::~IJSONValueComparator() = default;

// Sorts a list of indices, then applies the finished permutation to the elements in one pass. The
// stamp is increased on every path except the refusal of a shared array.
void VJSONArray::Sort(IJSONValueComparator* inComparator)
{
    // The lock-free read of the locker is a quick filter. Only an array that has a locker takes a
    // reference to it and checks which task uses it. A refusal leaves both the elements and the
    // stamp unchanged.
    if (_GetStorageLocker() != nullptr) {
        VRefPtr<VStorageLocker> locker = GetStorageLocker();
        if (locker != nullptr && !locker->IsUsedByCurrentTask()) {
            _ThrowError(kErrorSharedArrayChange);
            return;
        }
    }
    const size_t count = fValues.size();
    std::vector<int> order;
    bool sorted = true;
    try {
        // The order starts as the identity; for 3 elements it is {0, 1, 2}. A bad_alloc here is
        // caught below and becomes error 917.
        order.resize(count);
        for (size_t i = 0; i < count; ++i)
            order[i] = static_cast<int>(i);
        // With no comparator, or fewer than two elements, the order stays the identity, so the
        // permutation loop skips every index.
        if (count > 1 && inComparator != nullptr) {
            // Positions are read through the order list, each checked against
            // the list as it stands: the sort never leaves the array whatever
            // the comparator answers.
            auto element = [this, &order](int inPosition) -> const VJSONValue& {
                const size_t index = static_cast<size_t>(order.at(static_cast<size_t>(inPosition)));
                return fValues.at(index);
            };
            // IsBefore is asked both ways. When neither answer is true, the pair is equal. A
            // comparator that always answers true makes every first value smaller, yet the checked
            // accessors keep each read inside the lists.
            auto compare = [&](int a, int b) -> int {
                if (inComparator->IsBefore(element(a), element(b)))
                    return CR_SMALLER;
                if (inComparator->IsBefore(element(b), element(a)))
                    return CR_BIGGER;
                return CR_EQUAL;
            };
            // Only the index list is swapped. fValues is untouched until sorting ends, so an
            // exception thrown mid-sort leaves the array in its old order.
            auto swap = [&order](int a, int b) { std::swap(order.at(static_cast<size_t>(a)), order.at(static_cast<size_t>(b))); };
            SortIndices(0, static_cast<int>(count) - 1, compare, swap);
        }
    } catch (...) {
        sorted = false;
    }
    if (!sorted) {
        _ThrowError(kErrorSortFailed);
    } else if (count == fValues.size()) {
        StJSONContainerLocker lock(this, _GetStorageLocker() != nullptr || (fGraph != nullptr && fGraph->IsShared()));
        // The permutation, cycle by cycle, with moves: stamps travel with their elements.
        for (size_t i = 0; i < count; ++i) {
            if (order[i] == static_cast<int>(i))
                continue;
            VJSONValue held(std::move(fValues[i]));
            size_t j = i;
            while (static_cast<size_t>(order[j]) != i) {
                const size_t k = static_cast<size_t>(order[j]);
                fValues[j] = std::move(fValues[k]);
                order[j] = static_cast<int>(j);
                j = k;
            }
            fValues[j] = std::move(held);
            order[j] = static_cast<int>(j);
        }
    }
    if (GetJSONStamp() != nullptr)
        GetJSONStamp()->Increment();
}

bool VJSONArray::Concatenate(const VJSONArray& inOther)
{
    // An empty source returns true without taking a lock or touching the stamp.
    if (inOther.GetCount() == 0)
        return true;
    // The graph lock is taken when either array is shared, through a locker or through a shared
    // graph.
    const bool graphLock = _GetStorageLocker() != nullptr || (fGraph != nullptr && fGraph->IsShared()) ||
                           inOther._GetStorageLocker() != nullptr || inOther.IsSharedGraph();
    StJSONContainerLocker lock(this, graphLock);
    // The stamp is increased before the checks, so a refused or failed concatenation still changes
    // it.
    if (GetJSONStamp() != nullptr)
        GetJSONStamp()->Increment();
    try {
        // If reserve throws, the catch returns false with nothing appended.
        fValues.reserve(fValues.size() + inOther.fValues.size());
        if (_GetStorageLocker() != nullptr && !_GetStorageLocker()->IsUsedByCurrentTask()) {
            _ThrowError(kErrorSharedArrayChange);
            return false;
        }
        const size_t count = inOther.fValues.size();
        // count is read once. Concatenating an array to itself therefore appends each original
        // element exactly once, even though the source grows during the loop.
        for (size_t i = 0; i < count && i < inOther.fValues.size(); ++i) {
            const VJSONValue& value = inOther.fValues[i];
            if (_GetStorageLocker() != nullptr) {
                // In a shared array, a container element must join this storage first. A refusal
                // returns false and keeps the elements appended so far.
                if (IsContainer(value) && !_JoinStorage(value))
                    return false;
                VJSONValue::CheckAndUpdateJsonStamp(value, GetJSONStamp());
            }
            fValues.push_back(VJSONValue(value));
            // Each appended container is counted as a link from this array in the graphs.
            if (IsContainer(fValues.back()))
                VJSONGraph::Connect(&fGraph, fValues.back(), nullptr, this);
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void VJSONArray::JoinAsString(const VString& inSeparator, VString& outText, bool inKeepEmptyTexts,
                              bool inNullAsText) const
{
    outText.Clear();
    VJSONUser user(this, false);
    const size_t count = GetCount();
    // The separator goes only between texts that are actually written. With separator ",", the
    // array ["a", null, "b"] gives "a,b" when nulls are skipped and "a,<null text>,b" when
    // inNullAsText is set.
    bool written = false;
    auto write = [&](const VString& inItem) {
        if (written)
            outText.AppendString(inSeparator);
        outText.AppendString(inItem);
        written = true;
    };
    VJSONValue element(JSON_undefined);
    for (size_t i = 0; i < count; ++i) {
        // A failed read stops the join at that index, with the texts written so far kept.
        if (!GetAt(i, element))
            break;
        if (element.IsNull() || element.IsUndefined()) {
            if (inNullAsText)
                write(VJSONValue::sNullString);
            continue;
        }
        VString text;
        element.GetString(text);
        // With inKeepEmptyTexts false, ["a", "", "b"] gives "a,b". With it true, the result is
        // "a,,b".
        if ((text.IsNull() || text.IsEmpty()) && !inKeepEmptyTexts)
            continue;
        write(text);
    }
}

VJSONValue VJSONArray::GetSelectedRows(const VJSONValue& inSelection) const
{
    static const VString sRanges("ranges");
    static const VString sStart("start");
    static const VString sEnd("end");
    VJSONValue result(JSON_object);
    VJSONValue ranges(JSON_array);
    result.SetProperty(sRanges, ranges);
    const VJSONArray* selection = inSelection.GetArray();
    // A selection that is not an array gives an object whose ranges list is empty.
    if (selection == nullptr)
        return result;
    // Elements match without regard to diacritics, and numbers match within 1e-06.
    VCompareOptions options;
    options.SetDiacritical(false);
    options.SetEpsilon(1e-06);
    VJSONUser useThis(this, false);
    VJSONUser useSelection(selection, false);
    std::vector<VJSONValue> wanted;
    selection->GetValues(wanted);
    auto addRange = [&](size_t inStart, size_t inEnd) {
        VJSONValue range(JSON_object);
        range.SetProperty(sStart, VJSONValue(static_cast<double>(inStart)));
        range.SetProperty(sEnd, VJSONValue(static_cast<double>(inEnd)));
        ranges.GetArray()->Push(range);
    };
    bool inRun = false;
    size_t runStart = 0;
    const size_t count = GetCount();
    VJSONValue element(JSON_undefined);
    for (size_t i = 0; i < count; ++i) {
        if (!GetAt(i, element))
            break;
        bool selected = false;
        for (const VJSONValue& candidate : wanted) {
            // Objects match only by identity, never by content. An object and a non-object never
            // match.
            if (element.IsObject() || candidate.IsObject())
                selected = element.IsObject() && candidate.GetObject() == element.GetObject();
            else
                selected = element.CompareTo(candidate, options) == CR_EQUAL;
            if (selected)
                break;
        }
        // Example: six elements, with positions 1, 2 and 4 selected. At i = 1 a run opens; i = 3
        // closes it as {1, 2}; i = 4 opens another run, and i = 5 closes it as {4, 4}.
        if (selected && !inRun) {
            inRun = true;
            runStart = i;
        } else if (!selected && inRun) {
            inRun = false;
            addRange(runStart, i - 1);
        }
    }
    // A run that reaches the last element is closed at count - 1.
    if (inRun)
        addRange(runStart, count - 1);
    return result;
}

}  // namespace qelt
