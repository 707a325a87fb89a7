/*
 * Google Test cases that pin down how VJSONValue behaves: its stamps and string tags across
 * copies, moves and setters; how counted strings, objects and arrays are released; and how each
 * type reads as a number, bool, text, date or time. They also cover ordering with CompareTo and
 * DeepEqualTo, conversion to a VValueSingle with CreateVValue, stamp propagation into nested
 * containers, and the text that Stringify writes or refuses. Three small helpers build a string
 * value or read one back as std::string, and they record gtest failures along the way. Every test
 * builds its own values; only StErrorContextInstaller scopes error reporting, for the tests that
 * expect failures.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>

#include "TestSupport.h"
#include "json/json.h"
#include "kernel/VBoolean.h"
#include "kernel/VCompareOptions.h"
#include "kernel/VIntlMgr.h"
#include "kernel/VReal.h"
#include "kernel/VStringBlock.h"
#include "kernel/VString.h"
#include "runtime/VErrorContext.h"
#include "values/VTime.h"

namespace qelt {
namespace {

using test::ToStd;

// Builds a string-typed value from C text; the tests use it as shorthand for string inputs.
VJSONValue Str(const char* inText) { return VJSONValue(VString(inText)); }

// Reads any value through GetString, so a test fails when the call reports an error or leaves a
// null string, even if the returned text looks right.
std::string TextOf(const VJSONValue& inValue)
{
    VString text;
    EXPECT_EQ(inValue.GetString(text), VE_OK);
    EXPECT_FALSE(text.IsNull());
    return ToStd(text);
}

// Flags default to 0x1; callers pass other flags and compare against the exact expected text.
std::string JSONOf(const VJSONValue& inValue, unsigned int inFlags = 0x1)
{
    VString text;
    EXPECT_EQ(inValue.Stringify(text, inFlags), VE_OK);
    return ToStd(text);
}

// Covers how stamps behave: a new or copied value gets a fresh stamp, a move passes its stamp on,
// and setters and Clear leave it alone.
TEST(JSONValue, StampsAreFreshForCopiesAndKeptByMovesAndSetters)
{
    VJSONValue a(1.0);
    VJSONValue b(2.0);
    EXPECT_NE(a.GetStamp(), b.GetStamp());
    // Two constructions in a row give increasing stamps, so a later value's stamp is larger.
    EXPECT_GT(b.GetStamp(), a.GetStamp());

    VJSONValue copy(a);
    EXPECT_NE(copy.GetStamp(), a.GetStamp());
    const uint32_t before = copy.GetStamp();
    copy = b;
    EXPECT_NE(copy.GetStamp(), before);
    // Copy assignment gives the target a stamp that differs from both its old one and the
    // source's.
    EXPECT_NE(copy.GetStamp(), b.GetStamp());

    const uint32_t stampA = a.GetStamp();
    VJSONValue moved(std::move(a));
    EXPECT_EQ(moved.GetStamp(), stampA);
    VJSONValue target(JSON_null);
    target = std::move(moved);
    EXPECT_EQ(target.GetStamp(), stampA);

    // No setter and no Clear changes the stamp.
    target.SetString(VString("x"));
    target.SetBool(true);
    target.SetObject(nullptr);
    target.SetDate(2024, 3, 5);
    target.Clear();
    target.SetNumber(4);
    EXPECT_EQ(target.GetStamp(), stampA);
}

// After a move, the source is left valid but empty: a string source still has the string type, but
// with no block.
TEST(JSONValue, MovedFromSourcesHoldNothing)
{
    VJSONValue text = Str("hello");
    VJSONValue taken(std::move(text));
    EXPECT_EQ(TextOf(taken), "hello");
    EXPECT_TRUE(text.IsString());
    EXPECT_EQ(TextOf(text), "");
    const UniChar* left = text.GetInlineString().fString;
    EXPECT_EQ(left, nullptr);

    VJSONValue object(JSON_object);
    VJSONObject* raw = object.GetObject();
    VJSONValue holder(std::move(object));
    EXPECT_EQ(holder.GetObject(), raw);
    // RetainObject on the moved-from value yields null, and the object's count stays at 1, so the
    // move added no reference.
    EXPECT_EQ(object.RetainObject(), nullptr);
    EXPECT_EQ(raw->GetRefCount(), 1);
}

TEST(JSONValue, ADestroyedValueLetsGoOfWhatItHoldsAndAMovedFromOneOfNothing)
{
    // For each type that holds a count: the source is moved into a second
    // value, then each is destroyed; the count held outside tells that the
    // moved-from source gave up nothing and the value that took it gave up
    // its one count.
    enum Kind { kString, kObject, kArray };
    // Each pass rebuilds its local text, object and array, so the counts checked below start
    // fresh.
    for (Kind kind : {kString, kObject, kArray}) {
        SCOPED_TRACE(static_cast<int>(kind));
        VString text("a text long enough for a counted block of its own");
        VRefPtr<VJSONObject> object = AdoptRef(new VJSONObject());
        VRefPtr<VJSONArray> array = AdoptRef(new VJSONArray());
        auto count = [&]() -> unsigned int {
            switch (kind) {
                case kString:
                    // For the string case, the count is read from the shared block that holds
                    // text, so it rises when a value takes a share of that block.
                    return VStringBlock::GetCount(const_cast<UniChar*>(text.GetCPointer()), text.GetCapacity());
                case kObject:
                    return static_cast<unsigned int>(object->GetRefCount());
                case kArray:
                    return static_cast<unsigned int>(array->GetRefCount());
            }
            return 0;
        };
        auto source = std::make_unique<VJSONValue>(kind == kString   ? VJSONValue(text)
                                                   : kind == kObject ? VJSONValue(object.Get())
                                                                     : VJSONValue(array.Get()));
        // The count is 2 here: one reference held by the local variable and one by the source
        // value.
        ASSERT_EQ(count(), 2u);
        auto taker = std::make_unique<VJSONValue>(std::move(*source));
        source.reset();
        // Destroying the moved-from source leaves the count at 2, so the source released nothing
        // it no longer owned.
        EXPECT_EQ(count(), 2u);
        taker.reset();
        EXPECT_EQ(count(), 1u);
    }
}

// Checks that a string value shares the VString's block, and that the tag belongs to the value
// rather than to its text.
TEST(JSONValue, StringsShareTheirBlockAndKeepTheirTag)
{
    VString source("some text long enough for a heap block");
    VJSONValue value(source);
    ASSERT_TRUE(value.IsString());
    const UniChar* block = value.GetInlineString().fString;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(TextOf(value), "some text long enough for a heap block");

    // The text view shares the same block.
    VString view;
    value.GetString(view);
    // GetString hands back a view onto the same block, not a copy: the pointers match.
    EXPECT_EQ(view.GetCPointer(), block);

    // Setting the string it already shares changes nothing; another text
    // keeps the tag.
    const uint32_t tag = value.GetStringTag();
    // Setting the string the value already shares leaves the block pointer unchanged.
    value.SetString(view);
    const UniChar* after = value.GetInlineString().fString;
    EXPECT_EQ(after, block);
    value.SetString(VString("other"));
    EXPECT_EQ(value.GetStringTag(), tag);
    EXPECT_EQ(TextOf(value), "other");
    // Setting the value from its own inline string must leave the tag the same, just as setting a
    // different text did.
    value.SetString(value.GetInlineString());
    EXPECT_EQ(value.GetStringTag(), tag);

    // A copy shares the block and takes a new tag.
    VJSONValue copy(value);
    const UniChar* copyBlock = copy.GetInlineString().fString;
    const UniChar* valueBlock = value.GetInlineString().fString;
    EXPECT_EQ(copyBlock, valueBlock);
    EXPECT_NE(copy.GetStringTag(), value.GetStringTag());

    // An empty text holds no block; a null string gives null.
    VJSONValue empty{VString("")};
    EXPECT_TRUE(empty.IsString());
    const UniChar* emptyBlock = empty.GetInlineString().fString;
    const int emptyCapacity = empty.GetInlineString().fCapacity;
    EXPECT_EQ(emptyBlock, nullptr);
    EXPECT_EQ(emptyCapacity, 0);
    // VString(true) builds a null string; stored in a value, it turns the value to null instead of
    // an empty string.
    EXPECT_TRUE(VJSONValue(VString(true)).IsNull());
    value.SetString(VString(true));
    EXPECT_TRUE(value.IsNull());
}

// Clear keeps the type except for containers. True becomes false, a string becomes empty with a
// new tag, a number becomes 0, and a date stays a date that reads as false. An object or array
// becomes null, and undefined stays undefined.
TEST(JSONValue, ClearEmptiesWithinTheType)
{
    VJSONValue t(JSON_true);
    t.Clear();
    EXPECT_EQ(t.GetType(), JSON_false);
    VJSONValue s = Str("abc");
    const uint32_t tag = s.GetStringTag();
    s.Clear();
    EXPECT_TRUE(s.IsString());
    EXPECT_EQ(TextOf(s), "");
    EXPECT_NE(s.GetStringTag(), tag);
    VJSONValue n(3.5);
    n.Clear();
    EXPECT_EQ(n.GetNumber(), 0);
    VJSONValue d(JSON_null);
    d.SetDate(2024, 3, 5);
    d.Clear();
    EXPECT_TRUE(d.IsDate());
    EXPECT_FALSE(d.GetBool());
    VJSONValue o(JSON_object);
    o.Clear();
    EXPECT_TRUE(o.IsNull());
    VJSONValue a(JSON_array);
    a.Clear();
    EXPECT_TRUE(a.IsNull());
    VJSONValue u(JSON_undefined);
    u.Clear();
    EXPECT_TRUE(u.IsUndefined());
}

TEST(JSONValue, NumberView)
{
    struct Case {
        const char* text;
        double expected;
    };
    // The expectations show how hex text is read: after "0x", characters that are not hex digits
    // are skipped rather than ending the number. So "0x1G2" reads as 0x12 = 18, "0x-2" reads as 2,
    // and "0x" alone reads as 0. Decimal text stops at its first bad character: "7abc" gives 7,
    // and "1,5" gives 1 because a comma is not a decimal point.
    const Case cases[] = {
        {"0x1F", 31},  {"0X1f", 31}, {"0x10", 16}, {"0X10", 16}, {"0x", 0},     {"0x-2", 2},   {"0x1G2", 18},
        {"12.5", 12.5}, {"  -3e2", -300}, {"7abc", 7},   {"abc", 0},   {"", 0},  {"1,5", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(c.text).GetNumber(), c.expected) << c.text;
    // Sixteen F digits make 2^64 − 1, which cannot be held exactly in a double and rounds to 2^64.
    EXPECT_EQ(Str("0xFFFFFFFFFFFFFFFF").GetNumber(), 18446744073709551616.0);

    EXPECT_EQ(VJSONValue(JSON_true).GetNumber(), 1);
    EXPECT_EQ(VJSONValue(JSON_false).GetNumber(), 0);
    EXPECT_EQ(VJSONValue(JSON_null).GetNumber(), 0);
    EXPECT_EQ(VJSONValue(JSON_object).GetNumber(), 0);
    EXPECT_EQ(VJSONValue(JSON_array).GetNumber(), 0);
    VJSONValue date(JSON_null);
    date.SetDate(2024, 3, 5);
    // A date does not convert to a number: it reads as 0.
    EXPECT_EQ(date.GetNumber(), 0);
    EXPECT_EQ(VJSONValue(2.25).GetNumber(), 2.25);
}

TEST(JSONValue, NumberViewIgnoresTheProcessLocale)
{
    // Inside a comma-decimal locale, reading "2.5" and writing 0.5 must both still use a point.
    // The lambda's checks decide the result.
    EXPECT_TRUE(test::RunUnderCommaLocale([] {
        test::ChildChecks check;
        check(Str("2.5").GetNumber() == 2.5, "2.5 reads with a point");
        check(TextOf(VJSONValue(0.5)) == "0.5", "0.5 is written with a point");
        return check.Passed();
    }));
}

TEST(JSONValue, BoolView)
{
    // A string is true whenever it is not empty, so "0" and "false" are both true.
    EXPECT_FALSE(Str("").GetBool());
    EXPECT_TRUE(Str("0").GetBool());
    EXPECT_TRUE(Str("false").GetBool());
    // NaN reads as true here, so GetBool is not the same as comparing to zero.
    EXPECT_TRUE(VJSONValue(std::nan("")).GetBool());
    EXPECT_FALSE(VJSONValue(0.0).GetBool());
    EXPECT_TRUE(VJSONValue(-1.0).GetBool());
    EXPECT_TRUE(VJSONValue(JSON_object).GetBool());
    EXPECT_TRUE(VJSONValue(JSON_array).GetBool());
    EXPECT_FALSE(VJSONValue(JSON_null).GetBool());
    EXPECT_FALSE(VJSONValue(JSON_undefined).GetBool());
    VJSONValue date(JSON_date);
    // A date that was never set reads as false; once set, it reads as true.
    EXPECT_FALSE(date.GetBool());
    date.SetDate(2000, 1, 1);
    EXPECT_TRUE(date.GetBool());
}

TEST(JSONValue, TextView)
{
    EXPECT_EQ(TextOf(VJSONValue(0.5)), "0.5");
    EXPECT_EQ(TextOf(VJSONValue(3.0)), "3");
    // NaN is written as "null", the same way Stringify writes a value that is not finite.
    EXPECT_EQ(TextOf(VJSONValue(std::nan(""))), "null");
    EXPECT_EQ(TextOf(VJSONValue(JSON_true)), "true");
    EXPECT_EQ(TextOf(VJSONValue(JSON_false)), "false");
    EXPECT_EQ(TextOf(VJSONValue(JSON_object)), "[object Object]");
    EXPECT_EQ(TextOf(VJSONValue(JSON_null)), "");
    EXPECT_EQ(TextOf(VJSONValue(JSON_undefined)), "");
    VJSONValue date(JSON_null);
    date.SetDate(2024, 3, 5);
    EXPECT_EQ(TextOf(date), "2024-03-05");

    // Null and undefined give an empty string that is not null, whatever the
    // string held before.
    VString text(true);
    EXPECT_EQ(VJSONValue(JSON_undefined).GetString(text), VE_OK);
    EXPECT_FALSE(text.IsNull());
    EXPECT_TRUE(text.IsEmpty());
}

TEST(JSONValue, DatesPackAndUnpack)
{
    VJSONValue date(JSON_null);
    date.SetDate(2024, 3, 5);
    short y = -1, m = -1, d = -1;
    EXPECT_TRUE(date.GetDate(&y, &m, &d));
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(d, 5);
    // When a non-date value is asked for its date, GetDate returns false and sets all three
    // outputs to 0, overwriting the -1 values.
    EXPECT_FALSE(Str("2024-03-05").GetDate(&y, &m, &d));
    EXPECT_EQ(y, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(d, 0);

    // Dates order by year, then month, then day.
    VJSONValue later(JSON_null);
    later.SetDate(2024, 4, 1);
    VCompareOptions options;
    EXPECT_EQ(date.CompareTo(later, options), CR_SMALLER);
    EXPECT_EQ(later.CompareTo(date, options), CR_BIGGER);
}

// A VTime is stored as a date only, in UTC. Reading it back gives midnight of that day, so
// 23:59:59.999 on 5 March returns as 00:00:00.000 on 5 March.
TEST(JSONValue, TimesBecomeUTCDates)
{
    VTime time;
    time.FromUTCTime(2024, 3, 5, 23, 59, 59, 999);
    VJSONValue value(time);
    ASSERT_TRUE(value.IsDate());
    short y, m, d;
    EXPECT_TRUE(value.GetDate(&y, &m, &d));
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(d, 5);

    VTime back;
    value.GetTime(back);
    short h, mi, s, ms;
    back.GetUTCTime(y, m, d, h, mi, s, ms);
    EXPECT_FALSE(back.IsNull());
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(mi, 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(ms, 0);

    // CreateVValue on a date gives a VTime with the same milliseconds that GetTime returned.
    std::unique_ptr<VValueSingle> typed(value.CreateVValue(false));
    VTime* asTime = dynamic_cast<VTime*>(typed.get());
    ASSERT_NE(asTime, nullptr);
    EXPECT_EQ(asTime->GetMilliseconds(), back.GetMilliseconds());

    // An impossible date reads back as a null time; so does a number.
    VJSONValue impossible(JSON_null);
    // 2023 is not a leap year, so 29 February cannot be turned into a time and GetTime gives a
    // null time.
    impossible.SetDate(2023, 2, 29);
    impossible.GetTime(back);
    EXPECT_TRUE(back.IsNull());
    VJSONValue(1.0).GetTime(back);
    EXPECT_TRUE(back.IsNull());

    VTime null;
    null.SetNull(true);
    // A null VTime makes the value null, whether it is passed to the constructor or to SetTime.
    EXPECT_TRUE(VJSONValue(null).IsNull());
    value.SetTime(null);
    EXPECT_TRUE(value.IsNull());
}

TEST(JSONValue, CompareToOrdersByTypeThenPayload)
{
    VCompareOptions options;
    // Null and undefined compare as equal with CompareTo, but DeepEqualTo keeps them apart.
    EXPECT_EQ(VJSONValue(JSON_undefined).CompareTo(VJSONValue(JSON_null), options), CR_EQUAL);
    EXPECT_EQ(VJSONValue(JSON_null).CompareTo(VJSONValue(JSON_undefined), options), CR_EQUAL);
    EXPECT_FALSE(VJSONValue(JSON_undefined).DeepEqualTo(VJSONValue(JSON_null), options));
    // When the types differ, the type decides the order: a number sorts above a string whatever
    // the texts hold.
    EXPECT_EQ(VJSONValue(1.0).CompareTo(Str("a"), options), CR_BIGGER);
    EXPECT_EQ(Str("a").CompareTo(VJSONValue(1.0), options), CR_SMALLER);
    EXPECT_EQ(Str("abc").CompareTo(Str("abd"), options), CR_SMALLER);
    EXPECT_EQ(Str("abc").CompareTo(Str("abc"), options), CR_EQUAL);
    // By default, numbers within a small tolerance compare equal. The options built below with
    // SetDiacritical(true) make the comparison exact, so 1 becomes smaller than 1 + 1e-9.
    EXPECT_EQ(VJSONValue(1.0).CompareTo(VJSONValue(1.0 + 1e-9), options), CR_EQUAL);
    // NaN sorts below every number, even -1e300, and is equal to another NaN.
    EXPECT_EQ(VJSONValue(std::nan("")).CompareTo(VJSONValue(-1e300), options), CR_SMALLER);
    EXPECT_EQ(VJSONValue(std::nan("")).CompareTo(VJSONValue(std::nan("")), options), CR_EQUAL);
    VCompareOptions exact;
    exact.SetDiacritical(true);
    EXPECT_EQ(VJSONValue(1.0).CompareTo(VJSONValue(1.0 + 1e-9), exact), CR_SMALLER);
    // JSON_last is not a real type, so comparing it gives CR_UNRELEVANT instead of an order.
    EXPECT_EQ(VJSONValue(JSON_last).CompareTo(VJSONValue(JSON_last), options), CR_UNRELEVANT);

    // Containers compare by identity; deep equality looks inside.
    VJSONValue a(JSON_object);
    VJSONValue b(JSON_object);
    // Two separate empty objects are not equal under CompareTo, because it compares identity, yet
    // DeepEqualTo finds them equal.
    EXPECT_NE(a.CompareTo(b, options), CR_EQUAL);
    EXPECT_TRUE(a.DeepEqualTo(b, options));
    EXPECT_EQ(a.CompareTo(a, options), CR_EQUAL);
    EXPECT_TRUE(a.DeepEqualTo(a, options));
}

TEST(JSONValue, StringsCompareWithTheOptionsCollationWildcardAndBeginning)
{
    // The collation is that of the options' manager, not the task's: "ö"
    // sorts after "z" in Swedish and before it in English.
    VRefPtr<VIntlMgr> swedish = AdoptRef(VIntlMgr::Create(1053, 1053, 1));
    VRefPtr<VIntlMgr> english = AdoptRef(VIntlMgr::Create(1033, 1033, 1));
    ASSERT_NE(swedish.Get(), nullptr);
    ASSERT_NE(english.Get(), nullptr);
    VString oUmlaut;
    const UniChar unit = 0x00F6;
    // The single unit 0x00F6 is ö, built from UTF-16 because the source text is plain ASCII.
    oUmlaut.FromUniString(&unit, 1);
    VCompareOptions options;
    options.SetIntlMgr(swedish.Get());
    EXPECT_EQ(VJSONValue(oUmlaut).CompareTo(Str("z"), options), CR_BIGGER);
    options.SetIntlMgr(english.Get());
    EXPECT_EQ(VJSONValue(oUmlaut).CompareTo(Str("z"), options), CR_SMALLER);

    // With SetLike, '@' matches any run of characters, so "abc@" and "a@f" both equal "abcdef".
    // Without SetLike, "abc@" is compared as plain text. With SetBeginsWith, "abcdef" counts as
    // equal to its prefix "abc", while "abc" against "abd" still orders by the first character
    // that differs.
    const struct {
        const char* fText;
        const char* fOther;
        bool fLike;
        bool fBeginning;
        CompareResult fResult;
    } cases[] = {
        {"abcdef", "abc@", false, false, CR_BIGGER},
        {"abcdef", "abc@", true, false, CR_EQUAL},
        {"abcdef", "a@f", true, false, CR_EQUAL},
        {"abcdef", "abc", false, false, CR_BIGGER},
        {"abcdef", "abc", false, true, CR_EQUAL},
        {"abc", "abd", false, true, CR_SMALLER},
    };
    for (const auto& c : cases) {
        VCompareOptions each;
        each.SetIntlMgr(english.Get());
        each.SetLike(c.fLike);
        each.SetBeginsWith(c.fBeginning);
        EXPECT_EQ(Str(c.fText).CompareTo(Str(c.fOther), each), c.fResult)
            << c.fText << " against " << c.fOther << (c.fLike ? " like" : "") << (c.fBeginning ? " beginning" : "");
    }
}

TEST(JSONValue, CreateVValueGivesTheMatchingKind)
{
    std::unique_ptr<VValueSingle> b(VJSONValue(JSON_true).CreateVValue(false));
    ASSERT_NE(dynamic_cast<VBoolean*>(b.get()), nullptr);
    EXPECT_TRUE(b->GetBoolean());
    std::unique_ptr<VValueSingle> r(VJSONValue(2.5).CreateVValue(false));
    ASSERT_NE(dynamic_cast<VReal*>(r.get()), nullptr);
    EXPECT_EQ(r->GetReal(), 2.5);
    std::unique_ptr<VValueSingle> s(Str("text").CreateVValue(false));
    VString* str = dynamic_cast<VString*>(s.get());
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(ToStd(*str), "text");

    // Asked for a marker, an array gives a four-unit string instead of null; the last unit is 2
    // for an array and 1 for an object, as checked below. Without a marker request, an array gives
    // a null value, and null gives null either way.
    std::unique_ptr<VValueSingle> marked(VJSONValue(JSON_array).CreateVValue(true));
    VString* marker = dynamic_cast<VString*>(marked.get());
    ASSERT_NE(marker, nullptr);
    ASSERT_EQ(marker->GetLength(), 4);
    EXPECT_EQ(marker->GetCPointer()[0], 1);
    EXPECT_EQ(marker->GetCPointer()[1], 2);
    EXPECT_EQ(marker->GetCPointer()[2], 3);
    EXPECT_EQ(marker->GetCPointer()[3], 2);
    std::unique_ptr<VValueSingle> unmarked(VJSONValue(JSON_array).CreateVValue(false));
    EXPECT_TRUE(unmarked->IsNull());
    std::unique_ptr<VValueSingle> objectMarker(VJSONValue(JSON_object).CreateVValue(true));
    EXPECT_EQ(static_cast<VString*>(objectMarker.get())->GetCPointer()[3], 1);
    std::unique_ptr<VValueSingle> none(VJSONValue(JSON_null).CreateVValue(true));
    EXPECT_TRUE(none->IsNull());
}

TEST(JSONValue, StampPropagationReachesEveryContainerOnce)
{
    // With no stamp, the call must do nothing and must not crash.
    VJSONValue::CheckAndUpdateJsonStamp(VJSONValue(1.0), nullptr);  // nothing

    VJSONStamp* stamp = new VJSONStamp();
    // A plain number raises the stamp's counter once, to 1.
    VJSONValue::CheckAndUpdateJsonStamp(VJSONValue(1.0), stamp);
    EXPECT_EQ(stamp->GetCounter(), 1u);

    // A cycle: o.self = o, o.list = [o].
    VJSONValue root(JSON_object);
    VJSONObject* object = root.GetObject();
    VJSONValue list(JSON_array);
    list.GetArray()->Push(root);
    object->SetProperty(VString("self"), root);
    object->SetProperty(VString("list"), list);
    // The root can be reached three ways (itself, its "self" property, and through the list), yet
    // the counter rises only once, to 2. Both the object and the array now carry this stamp.
    VJSONValue::CheckAndUpdateJsonStamp(root, stamp);
    EXPECT_EQ(stamp->GetCounter(), 2u);
    EXPECT_EQ(object->GetJSONStamp(), stamp);
    EXPECT_EQ(list.GetArray()->GetJSONStamp(), stamp);

    // Stored values now raise the counter once each.
    object->SetProperty(VString("n"), VJSONValue(3.0));
    EXPECT_EQ(stamp->GetCounter(), 3u);
    list.GetArray()->Push(VJSONValue(4.0));
    EXPECT_EQ(stamp->GetCounter(), 4u);
    // Drops the reference that was taken when the stamp was created with new.
    stamp->Release();
}

TEST(JSONValue, StringifyWritesStandardText)
{
    VJSONValue root(JSON_object);
    VJSONValue list(JSON_array);
    list.GetArray()->Push(VJSONValue(1.0));
    list.GetArray()->Push(Str("x"));
    list.GetArray()->Push(VJSONValue(JSON_null));
    list.GetArray()->Push(VJSONValue(JSON_true));
    root.SetProperty(VString("a"), list);
    EXPECT_EQ(JSONOf(root, 0x1), "{\"a\":[1,\"x\",null,true]}");
    // The two calls differ only in their flags: with 0x1, names and strings are quoted; with 0,
    // they are written bare.
    EXPECT_EQ(JSONOf(root, 0), "{a:[1,x,null,true]}");

    VJSONValue pretty(JSON_object);
    pretty.SetProperty(VString("a"), VJSONValue(1.0));
    pretty.SetProperty(VString("b"), VJSONValue(JSON_array));
    // The expected text for flags 0x9 puts each member on its own tab-indented line with a space
    // after the colon, and writes an empty array as "[]".
    EXPECT_EQ(JSONOf(pretty, 0x9), "{\n\t\"a\": 1,\n\t\"b\": []\n}");

    EXPECT_EQ(JSONOf(VJSONValue(0.1)), "0.1");
    EXPECT_EQ(JSONOf(VJSONValue(0.5)), "0.5");
    // Large numbers are written with an upper-case exponent, and 2^53 − 1 is written out in full.
    EXPECT_EQ(JSONOf(VJSONValue(1e20)), "1E+20");
    EXPECT_EQ(JSONOf(VJSONValue(9007199254740991.0)), "9007199254740991");
    // Negative zero is written as 0; infinity and undefined are both written as null.
    EXPECT_EQ(JSONOf(VJSONValue(-0.0)), "0");
    EXPECT_EQ(JSONOf(VJSONValue(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(JSONOf(VJSONValue(JSON_undefined)), "null");

    const UniChar special[] = {'"', '\\', '/', 0x08, 0x0C, 0x0A, 0x0D, 0x09, 0x01, 0x7F, '&'};
    VString text;
    text.FromUniString(special, 11);
    EXPECT_EQ(JSONOf(VJSONValue(text)), "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u007F&\"");
    EXPECT_EQ(JSONOf(VJSONValue(text), 0x401), "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u007F\\u0026\"");

    VJSONValue date(JSON_null);
    date.SetDate(2024, 2, 29);
    // A date is written as a quoted UTC timestamp at midnight. With 0x201 it becomes the date
    // alone, and with 0x1001 the timestamp is wrapped in "!!".
    EXPECT_EQ(JSONOf(date, 0x1), "\"2024-02-29T00:00:00.000Z\"");
    EXPECT_EQ(JSONOf(date, 0x201), "\"2024-02-29\"");
    EXPECT_EQ(JSONOf(date, 0x1001), "\"!!2024-02-29T00:00:00.000Z!!\"");
}

TEST(JSONValue, StringifyRefusesCycles)
{
    // Errors are expected in this test, so the installer keeps them from being reported outside
    // it.
    StErrorContextInstaller errors(false);
    VJSONValue root(JSON_object);
    root.SetProperty(VString("me"), root);
    VString text("unchanged");
    // When Stringify fails with error 900 on a cycle, it leaves the output string exactly as it
    // was.
    EXPECT_EQ(root.Stringify(text, kJSONWriteQuoted), QeltError(900));
    EXPECT_EQ(ToStd(text), "unchanged");
    EXPECT_EQ(root.Stringify(text, kJSONWriteQuoted | kJSONWriteCircular), VE_OK);
    // With kJSONWriteCircular, the self-reference is written as the string "[circular]" instead of
    // causing a failure.
    EXPECT_EQ(ToStd(text), "{\"me\":\"[circular]\"}");

    VJSONValue list(JSON_array);
    list.GetArray()->Push(list);
    // An array that contains itself still fails with error 900, even with kJSONWriteCircular set.
    EXPECT_EQ(list.Stringify(text, kJSONWriteQuoted | kJSONWriteCircular), QeltError(900));

    // An object met twice, side by side.
    VJSONValue twice(JSON_array);
    VJSONValue shared(JSON_object);
    twice.GetArray()->Push(shared);
    twice.GetArray()->Push(shared);
    // Meeting the same object twice side by side is not a cycle, so it is written twice. With
    // kJSONWriteOnce set, that second meeting is an error (916).
    EXPECT_EQ(twice.Stringify(text, kJSONWriteQuoted), VE_OK);
    EXPECT_EQ(ToStd(text), "[{},{}]");
    EXPECT_EQ(twice.Stringify(text, kJSONWriteQuoted | kJSONWriteOnce), QeltError(916));
}

TEST(JSONValue, StringifyPreviewStopsOnce)
{
    VJSONValue list(JSON_array);
    for (int i = 0; i < 200; ++i)
        list.GetArray()->Push(VJSONValue(100.0 + i));
    VString text;
    ASSERT_EQ(list.Stringify(text, kJSONWriteQuoted | kJSONWritePreview), VE_OK);
    std::string expected = "[";
    // Each element from 100 to 271 has three digits, so 172 elements plus 171 commas and the
    // opening bracket make 688 units. The text stops there, and "..." is added once.
    for (int i = 0; i < 172; ++i) {
        if (i > 0)
            expected += ",";
        expected += std::to_string(100 + i);
    }
    expected += "...";
    EXPECT_EQ(ToStd(text), expected);
}

// The self-check builds two objects (one shared inside the other through an
// array), writes both as text and parses a nested array: nothing in it may
// raise an error, and the same structure and text give what is expected.
TEST(JSONValue, SelfCheckRaisesNothingAndItsStructureWritesAsText)
{
    // This installer records errors so that GetLastError can show that nothing was raised, during
    // the self-check or after it.
    StErrorContextInstaller errors(true, true);
    VJSONValue::test();
    EXPECT_EQ(errors.GetLastError(), VError(0));

    VJSONValue object(JSON_object);
    object.SetProperty(VString("name"), VJSONValue(VString("value")));
    object.SetProperty(VString("number"), VJSONValue(42.0));
    VJSONValue children(JSON_array);
    children.GetArray()->Push(VJSONValue(1.0));
    children.GetArray()->Push(object);
    // The same object is pushed twice, and it is written in full both times, with no cycle error.
    children.GetArray()->Push(object);
    VJSONValue second(JSON_object);
    second.SetProperty(VString("children"), children);
    VString text;
    EXPECT_EQ(second.Stringify(text, kJSONWriteQuoted), VError(0));
    EXPECT_EQ(ToStd(text), "{\"children\":[1,{\"name\":\"value\",\"number\":42},{\"name\":\"value\",\"number\":42}]}");

    VJSONValue parsed;
    // Parsing a nested array gives five top-level elements, and writing it back gives the same
    // text.
    EXPECT_EQ(parsed.ParseFromString(VString("[1,2,3,[4,5],6]")), VError(0));
    ASSERT_TRUE(parsed.IsArray());
    EXPECT_EQ(parsed.GetArray()->GetCount(), 5u);
    EXPECT_EQ(JSONOf(parsed), "[1,2,3,[4,5],6]");
    EXPECT_EQ(errors.GetLastError(), VError(0));
}

}  // namespace
}  // namespace qelt
