/*
 * Checks the international manager against fixed expectations. It covers how a dialect is chosen
 * from environment values or a raw code, and the fallbacks used when a dialect or collation is not
 * offered. It also covers the locale variables read on first use, pattern scanning, case mapping
 * and Unicode normalization, formatting by pattern and by platform style, and the comparison
 * wrappers. The helpers convert between VString and std::u16string so expectations can be written
 * as UTF-16 literals. Manager creates one reference and releases it on scope exit. Each test
 * builds its own managers, so no locale state carries from one test to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/VCollator.h"
#include "kernel/VCompareOptions.h"
#include "kernel/VIntlMgr.h"
#include "kernel/VString.h"
#include "values/VDuration.h"
#include "values/VTime.h"

namespace qelt {

namespace {

// Copies exactly GetLength units out of the string, with no terminator, so that embedded zero
// units and the precise length take part in each comparison.
std::u16string U16(const VString& inText)
{
    return std::u16string(reinterpret_cast<const char16_t*>(inText.GetCPointer()),
                          static_cast<size_t>(inText.GetLength()));
}

// The length comes from char_traits, so the text ends at the first zero unit; an empty literal
// gives an empty, non-null string.
VString V(const char16_t* inText)
{
    VString s;
    s.FromUniString(reinterpret_cast<const UniChar*>(inText),
                    static_cast<int>(std::char_traits<char16_t>::length(inText)));
    return s;
}

// Holds one manager reference.
struct Manager {
    // The third argument to Create is 1. CreateFallsBackOnUnknownDialects expects both the
    // collator options and the collator mode to read 1 afterwards.
    Manager(unsigned int inDialect, unsigned int inCollation) : fManager(VIntlMgr::Create(inDialect, inCollation, 1)) {}
    ~Manager()
    {
        // Create may return null; tests assert on fManager before using the arrow operator, and
        // the destructor then has nothing to release.
        if (fManager != nullptr)
            fManager->Release();
    }
    VIntlMgr* operator->() const { return fManager; }
    VIntlMgr* fManager;
};

}  // namespace

TEST(VIntlMgr, UserDialectFromEnvironmentValues)
{
    // The four fields are passed in this order to ResolveDialectFromEnvironment. The expectations
    // show the precedence rules. A usable language value wins over LANG, while an empty one is
    // passed over. LC_ALL set to C yields to LC_MESSAGES. Only the first colon-separated entry
    // counts. An unrecognised first language gives the default rather than falling through to
    // LANG. Empty, C, POSIX and all-null inputs give 1033.
    struct {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        unsigned int dialect;
    } cases[] = {
        {"fr_CA", nullptr, nullptr, "en_US.UTF-8", 3084},
        {nullptr, nullptr, nullptr, "fr_CA.UTF-8", 3084},
        {"zh_CN", nullptr, nullptr, nullptr, 2052},
        {"zh_TW:en", nullptr, nullptr, nullptr, 1028},
        {"zh-Hans-CN", nullptr, nullptr, nullptr, 1033},
        {nullptr, "C", "de_DE.UTF-8", "fr_FR.UTF-8", 1031},
        {nullptr, "ar_SA", nullptr, nullptr, 1025},
        {"", "POSIX", nullptr, "C.UTF-8", 1033},
        {nullptr, nullptr, nullptr, nullptr, 1033},
        {"tlh_XX", nullptr, nullptr, "fr_FR", 1033},  // the first language decides
    };
    for (const auto& c : cases) {
        // The failure message names the language and LANG values, with a dash for null, so a
        // failing row can be identified.
        EXPECT_EQ(VIntlMgr::ResolveDialectFromEnvironment(c.language, c.lcAll, c.lcMessages, c.lang), c.dialect)
            << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST(VIntlMgr, ResolveDialectCode)
{
    // A known code is returned unchanged; so is an unknown one such as 0x7777, which
    // CreateFallsBackOnUnknownDialects shows Create treats differently.
    EXPECT_EQ(VIntlMgr::ResolveDialectCode(2057), 2057u);
    EXPECT_EQ(VIntlMgr::ResolveDialectCode(0x7777), 0x7777u);  // unknown codes pass unchanged
    // Zero stands for the user's dialect; it must resolve to a real, non-zero code, and the two
    // all-ones values below must resolve to the same one.
    unsigned int user = VIntlMgr::ResolveDialectCode(0);
    EXPECT_NE(user, 0u);
    EXPECT_EQ(VIntlMgr::ResolveDialectCode(0xFFFFFFFF), user);
    EXPECT_EQ(VIntlMgr::ResolveDialectCode(0xFFFFFFFE), user);
}

TEST(VIntlMgr, CreateFallsBackOnUnknownDialects)
{
    // Each row gives the requested dialect and collation and the pair the manager reports. 0x0C09
    // is 3081, so that dialect is kept unchanged while its collation falls back to 1033. For
    // 0x7C0C, the low byte 0x0C with sub-language 1 gives 0x040C, which is 1036. An unknown
    // dialect falls back without affecting a valid collation.
    struct {
        unsigned int dialect, collation, wantDialect, wantCollation;
    } cases[] = {
        {2058, 1038, 2058, 1033},    // Hungarian collation is not offered
        {1036, 1054, 1036, 1033},    // nor Thai
        {0x0C09, 0x7777, 3081, 1033}, // neither 0x7777 nor 0x0777 exists
        {0x7C0C, 0x7C0C, 1036, 1036}, // primary language with the first sub-language
        {0x7777, 3084, 1033, 3084},
    };
    for (const auto& c : cases) {
        // One manager per row, released at the end of each iteration by the holder's destructor.
        Manager m(c.dialect, c.collation);
        // ASSERT rather than EXPECT, since every following line dereferences the manager.
        ASSERT_NE(m.fManager, nullptr);
        EXPECT_EQ(m->GetDialectCode(), c.wantDialect) << c.dialect;
        ASSERT_NE(m->GetCollator(), nullptr);
        EXPECT_EQ(m->GetCollator()->GetDialectCode(), c.wantCollation) << c.collation;
        // The options and mode reflect the 1 passed at creation, whichever fallback was taken.
        EXPECT_EQ(m->GetCollator()->GetOptions(), 1);
        EXPECT_EQ(m->GetCollatorMode(), 1u);
    }
}

TEST(VIntlMgr, LocaleVariables)
{
    // The separators, currency and patterns come from the platform's locale data for the dialect.
    // Date order 1 matches the value DateOrderFromOrderText gives for day-month-year in
    // ScanningDateAndTimePatterns.
    Manager fr(1036, 1036);
    EXPECT_EQ(U16(fr->GetDecimalSeparator()), u",");
    EXPECT_EQ(U16(fr->GetCurrency()), u"\u20AC");
    EXPECT_EQ(fr->GetDateOrder(), 1u);
    EXPECT_EQ(U16(fr->GetDateSeparator()), u"/");
    EXPECT_EQ(U16(fr->GetTimeSeparator()), u":");
    EXPECT_FALSE(fr->Use12HoursClock());
    // The short pattern uses a single y, which PatternFormatting shows prints the full year.
    EXPECT_EQ(U16(fr->GetShortDatePattern()), u"dd/MM/y");
    EXPECT_FALSE(fr->GetFullDatePattern().IsEmpty());
    EXPECT_FALSE(fr->GetLongTimePattern().IsEmpty());

    Manager de(1031, 1031);
    EXPECT_EQ(de->GetDateOrder(), 1u);
    EXPECT_EQ(U16(de->GetDateSeparator()), u".");

    Manager ja(1041, 1041);
    // Date order 2 is the year-month-day order, as in the y/M/d row of
    // ScanningDateAndTimePatterns.
    EXPECT_EQ(ja->GetDateOrder(), 2u);
    EXPECT_EQ(U16(ja->GetDateSeparator()), u"/");

    Manager en(2057, 2057);
    EXPECT_EQ(U16(en->GetDecimalSeparator()), u".");
    EXPECT_EQ(U16(en->GetCurrency()), u"\u00A3");

    Manager us(4105, 4105);  // English of Canada: a 12-hour clock
    // Only the 12-hour locale is checked for non-empty AM and PM strings.
    EXPECT_TRUE(us->Use12HoursClock());
    EXPECT_FALSE(us->GetAMString().IsEmpty());
    EXPECT_FALSE(us->GetPMString().IsEmpty());

    // A locale without a region has only the generic currency sign: the
    // euro is reported instead.
    Manager am(94, 94);
    // The generic-sign case is replaced by the euro rather than left empty or passed through.
    EXPECT_EQ(U16(am->GetCurrency()), u"\u20AC");
}

// The locale variables are read when first asked for: a copy made before
// that, asked first, gives what the original gives, and tasks that ask a
// fresh manager at the same moment all get the same values.
TEST(VIntlMgr, LocaleVariablesReadOnFirstUseAreTheSameForCopiesAndConcurrentReaders)
{
    // The clone is made before anything has been read, so the copy is the first to ask and must
    // fill its own values.
    Manager fr(1036, 1036);
    VIntlMgr* copy = fr->Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(U16(copy->GetShortDatePattern()), u"dd/MM/y");
    EXPECT_EQ(U16(copy->GetDecimalSeparator()), u",");
    // The original is asked only after the copy, so both orders of first use are compared.
    EXPECT_EQ(U16(fr->GetShortDatePattern()), U16(copy->GetShortDatePattern()));
    EXPECT_EQ(U16(fr->GetTimeSeparator()), U16(copy->GetTimeSeparator()));
    EXPECT_EQ(fr->GetDateOrder(), copy->GetDateOrder());
    // The clone is not held by Manager, so its reference is released by hand.
    copy->Release();

    Manager de(1031, 1031);
    // Eight threads read from a manager nobody has asked yet, so they race on the first read. Each
    // thread writes only its own slot of the vectors, so the results need no locking.
    std::vector<std::thread> threads;
    std::vector<std::u16string> patterns(8), separators(8);
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value so that each thread keeps its own slot while the rest is
        // shared by reference.
        threads.emplace_back([&, i] {
            patterns[static_cast<size_t>(i)] = U16(de->GetShortDatePattern());
            separators[static_cast<size_t>(i)] = U16(de->GetDateSeparator());
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(patterns[static_cast<size_t>(i)], patterns[0]) << i;
        EXPECT_EQ(separators[static_cast<size_t>(i)], u".") << i;
    }
    // Without this check, eight threads that all got an empty pattern would still agree with each
    // other.
    EXPECT_FALSE(patterns[0].empty());
}

TEST(VIntlMgr, ScanningDateAndTimePatterns)
{
    // For each pattern the row gives the order text and separator ScanDatePattern should return,
    // whether it finds an AM/PM field, and the date order computed from the order text. The rows
    // show several rules. Each of d, M and y is recorded once, in order of first appearance. The
    // separator is the first non-field text between fields. Text in single or double quotes is
    // skipped, so the quoted a and colon count for nothing. Order Mdy and an empty order both give
    // date order 0.
    struct {
        const char16_t* pattern;
        const char16_t* order;
        const char16_t* separator;
        bool ampm;
        unsigned int dateOrder;
    } cases[] = {
        {u"dd.MM.yy", u"dMy", u".", false, 1},       {u"y/M/d", u"yMd", u"/", false, 2},
        {u"h:mm a", u"", u":", true, 0},             {u"HH 'h' mm", u"", u" ", false, 0},
        {u"'a'HH\"x:\"-mm", u"", u"-", false, 0},     {u"M/d/yy", u"Mdy", u"/", false, 0},
        {u"dd-yyyy-MM", u"dyM", u"-", false, 4},     {u"", u"", u"", false, 0},
    };
    for (const auto& c : cases) {
        VString order, separator;
        // The flag starts at the opposite of the expected value, so the check proves
        // ScanDatePattern writes it in every case instead of leaving it as it was.
        bool ampm = !c.ampm;
        VIntlMgr::ScanDatePattern(V(c.pattern), order, separator, ampm);
        EXPECT_EQ(U16(order), c.order);
        EXPECT_EQ(U16(separator), c.separator);
        EXPECT_EQ(ampm, c.ampm);
        EXPECT_EQ(VIntlMgr::DateOrderFromOrderText(order), c.dateOrder);
    }
}

TEST(VIntlMgr, CaseMappingFitsEveryResult)
{
    // The third argument selects upper case when true and lower case when false, as the last case
    // shows. The length of the text may change.
    Manager m(1033, 1033);
    VString empty;
    // An empty string takes no buffer and stays empty.
    m->ToUpperLowerCase(empty, false, true);
    EXPECT_TRUE(empty.IsEmpty());

    // Short text through the stack buffer, long text through the heap.
    VString shortText = V(u"stra\u00DFe");
    m->ToUpperLowerCase(shortText, false, true);
    // The sharp s maps to two units, so the result is one unit longer than the source.
    EXPECT_EQ(U16(shortText), u"STRASSE");

    std::u16string source(300, u'a');
    VString longText = V(source.c_str());
    m->ToUpperLowerCase(longText, false, true);
    EXPECT_EQ(U16(longText), std::u16string(300, u'A'));

    // Results longer than the buffers: 200 x U+FB03 gives 600 units (over
    // the 512 of the stack), 300 x U+FB03 gives 900 (over twice the length).
    for (size_t count : {200u, 300u}) {
        // Each U+FB03 maps to the three units FFI, so 200 and 300 ligatures give 600 and 900
        // units.
        VString ligatures = V(std::u16string(count, u'\uFB03').c_str());
        m->ToUpperLowerCase(ligatures, false, true);
        std::u16string expected;
        for (size_t i = 0; i < count; ++i)
            expected += u"FFI";
        EXPECT_EQ(U16(ligatures), expected) << count;
    }

    VString lower = V(u"\u00C9T\u00C9");
    m->ToUpperLowerCase(lower, false, false);
    EXPECT_EQ(U16(lower), u"\u00E9t\u00E9");
}

TEST(VIntlMgr, NormalizationPutsTextInEachForm)
{
    Manager m(1033, 1033);
    // Each case gives a mode, an input and the expected output. The rows cover the four forms,
    // mode none, out-of-range modes and a surrogate pair.
    struct Case {
        NormalizationMode mode;
        const char16_t* text;
        const char16_t* normalized;
    };
    const Case cases[] = {
        {eNormalizeD, u"caf\u00E9", u"cafe\u0301"},
        {eNormalizeC, u"cafe\u0301", u"caf\u00E9"},
        {eNormalizeC, u"caf\u00E9", u"caf\u00E9"},
        {eNormalizeD, u"plain ascii", u"plain ascii"},
        // Canonical order of marks: below (U+0323) before above (U+0301).
        {eNormalizeD, u"a\u0301\u0323", u"a\u0323\u0301"},
        {eNormalizeC, u"a\u0301\u0323", u"\u1EA1\u0301"},
        // Hangul syllables and jamo.
        {eNormalizeD, u"\uD55C", u"\u1112\u1161\u11AB"},
        {eNormalizeC, u"\u1112\u1161\u11AB", u"\uD55C"},
        // The compatibility forms fold ligatures and circled digits; the
        // canonical ones keep them.
        {eNormalizeKD, u"\uFB01\u00E9", u"fie\u0301"},
        {eNormalizeKC, u"\u2460\uFB01", u"1fi"},
        {eNormalizeC, u"\uFB01", u"\uFB01"},
        {eNormalizeKD, u"\uFF21\u00B2\u212B", u"A2A\u030A"},
        {eNormalizeKC, u"\uFF76\u00B2e\u0301", u"\u30AB2\u00E9"},
        {eNormalizeD, u"\uFF21\u00B2\u212B", u"\uFF21\u00B2A\u030A"},
        {eNormalizeNone, u"e\u0301", u"e\u0301"},
        // A mode that names no form leaves the text as it is.
        {static_cast<NormalizationMode>(5), u"e\u0301\uFB01", u"e\u0301\uFB01"},
        {static_cast<NormalizationMode>(-1), u"\u00E9", u"\u00E9"},
        // A character outside the basic plane with a mark after it.
        {eNormalizeC, u"\U0001D400e\u0301", u"\U0001D400\u00E9"},
        {eNormalizeD, u"", u""},
    };
    for (const Case& c : cases) {
        // gtest cannot print UTF-16 text, so each case is labelled by its mode number and input
        // length instead.
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(std::char_traits<char16_t>::length(c.text)));
        VString text = V(c.text);
        m->NormalizeString(text, c.mode);
        EXPECT_EQ(U16(text), c.normalized);
    }

    // A null string stays null; a long text is normalised whole.
    VString null(true);
    m->NormalizeString(null, eNormalizeC);
    EXPECT_TRUE(null.IsNull());
    std::u16string longText;
    // 1000 pairs of e and combining acute make 2000 units, which compose to 1000 precomposed
    // units; this text is longer than the short cases.
    for (int i = 0; i < 1000; ++i)
        longText += u"e\u0301";
    VString composed = V(longText.c_str());
    m->NormalizeString(composed, eNormalizeC);
    EXPECT_EQ(U16(composed), std::u16string(1000, u'\u00E9'));
}

TEST(VIntlMgr, PatternFormatting)
{
    Manager m(1033, 1033);
    // Every call formats with true as its third argument and 2024-03-05 07:08:09 UTC as the time.
    VTime t;
    t.FromUTCTime(2024, 3, 5, 7, 8, 9, 0);
    // The rows show the pattern rules. Repeating a numeric letter zero-pads to that width, as in
    // yyyyyy giving 002024 and HHH giving 077, but yy still prints the full year. D is the day of
    // the year: 31 + 29 + 5 = 65 in this leap year. Quoted text keeps its quotes. Five-letter and
    // six-letter runs of E, and five of M, give one- and two-letter names. A, q and z print
    // nothing, while B, b and punctuation are copied as they are.
    struct {
        const char16_t* pattern;
        const char16_t* expected;
    } cases[] = {
        {u"yyyy-MM-dd HH:mm:ss", u"2024-03-05 07:08:09"},
        {u"d/M/y", u"5/3/2024"},
        {u"h a", u"7 AM"},
        {u"kk", u"07"},
        {u"D", u"65"},
        {u"DDD", u"065"},
        {u"yy", u"2024"},
        {u"yyyyyy", u"002024"},
        {u"HHH", u"077"},
        {u"'T'", u"'T'"},
        {u"GGGG G", u"Anno Domini AD"},
        {u"EEEE, MMMM d", u"Tuesday, March 5"},
        {u"EEE MMM", u"Tue Mar"},
        {u"EEEEE EEEEEE MMMMM", u"T Tu M"},
        {u"Aqz", u""},
        {u"#Bb!", u"#Bb!"},
        {u"K:mm", u"7:08"},
    };
    for (const auto& c : cases) {
        VString out;
        m->FormatDateTimeWithPattern(t, V(c.pattern), true, nullptr, out);
        EXPECT_EQ(U16(out), c.expected) << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
    }

    VString monthName = V(u"Germinal");
    VString out;
    // The supplied month name replaces the locale's name for MMMM and MMM, MMMMM takes its first
    // letter, and the numeric MM and M are unaffected.
    m->FormatDateTimeWithPattern(t, V(u"MMMM MMM MMMMM MM M"), true, &monthName, out);
    EXPECT_EQ(U16(out), u"Germinal Germinal G 03 3");

    VTime midnight;
    midnight.FromUTCTime(2024, 3, 5, 0, 0, 0, 0);
    // At midnight, k counts 1 to 24 and prints 24, h counts 1 to 12 and prints 12, and K counts 0
    // to 11 and prints 0. The same output string is reused, so each call must replace its earlier
    // contents.
    m->FormatDateTimeWithPattern(midnight, V(u"kk hh a K"), true, nullptr, out);
    EXPECT_EQ(U16(out), u"24 12 AM 0");
    VTime evening;
    evening.FromUTCTime(2024, 3, 5, 23, 0, 0, 0);
    m->FormatDateTimeWithPattern(evening, V(u"h a"), true, nullptr, out);
    EXPECT_EQ(U16(out), u"11 PM");
}

TEST(VIntlMgr, PlatformFormatting)
{
    Manager fr(1036, 1036);
    VTime t;
    t.FromUTCTime(2024, 3, 5, 7, 8, 9, 0);
    VString out;
    // The time and styles are given in UTC with true, and the expectations assume the formatting
    // matches that UTC hour.
    fr->FormatDate(t, out, eOS_SHORT_FORMAT, true);
    EXPECT_EQ(U16(out), u"05/03/2024");
    out.FromCString("kept");
    // An unknown style leaves the date output untouched; "kept" was stored first so that this can
    // be seen.
    fr->FormatDate(t, out, static_cast<EOSFormats>(7), true);
    EXPECT_EQ(U16(out), u"kept");
    fr->FormatTime(t, out, eOS_SHORT_FORMAT, true);
    EXPECT_EQ(U16(out), u"07:08");
    // For time, the same unknown style clears the output instead.
    fr->FormatTime(t, out, static_cast<EOSFormats>(7), true);
    EXPECT_TRUE(out.IsEmpty());
    fr->FormatDate(t, out, eOS_LONG_FORMAT, true);
    EXPECT_EQ(U16(out), u"mardi 5 mars 2024");

    // GetImpl reaches the platform layer directly; the template is a skeleton of fields that the
    // platform orders for the locale.
    fr->GetImpl().FormatVTimeWithTemplate(t, out, VString("yMMMd"), true);
    EXPECT_EQ(U16(out), u"5 mars 2024");

    VDuration d;
    // One hour and thirty minutes prints as 01:30 in the short style.
    d.SetDuration(0, 1, 30, 0, 0);
    fr->FormatDuration(d, out, eOS_SHORT_FORMAT);
    EXPECT_EQ(U16(out), u"01:30");

    VString name;
    // Month numbers start at 1 and weekday numbers at 0, with 0 giving Sunday's name.
    fr->GetMonthName(3, false, name);
    EXPECT_EQ(U16(name), u"mars");
    fr->GetWeekDayName(0, false, name);
    EXPECT_EQ(U16(name), u"dimanche");
    // An out-of-range month or weekday clears the name; x is stored first so that the clearing is
    // visible.
    fr->GetMonthName(13, false, name);
    EXPECT_TRUE(name.IsEmpty());
    name.FromCString("x");
    fr->GetWeekDayName(-1, true, name);
    EXPECT_TRUE(name.IsEmpty());
}

// A manager keeps its formatters: the same style pair used for a time in the
// system's zone and for a duration in GMT, and by several threads at once,
// gives each caller its own right text.
TEST(VIntlMgr, KeptFormattersGiveTheSameTexts)
{
    Manager fr(1036, 1036);
    struct Case {
        int day, hour, minute;
        std::u16string date, time;
    } cases[] = {
        {5, 7, 8, u"05/03/2024", u"07:08"},
        {31, 23, 59, u"31/03/2024", u"23:59"},
        {1, 0, 0, u"01/03/2024", u"00:00"},
    };
    VDuration d;
    d.SetDuration(0, 1, 30, 0, 0);
    VString out;
    // The second round reuses the formatters kept from the first. Each case alternates a time with
    // a duration, so a formatter kept for one must not change what the other prints.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            VTime t;
            t.FromUTCTime(2024, 3, c.day, c.hour, c.minute, 0, 0);
            fr->FormatTime(t, out, eOS_SHORT_FORMAT, true);
            EXPECT_EQ(U16(out), c.time);
            fr->FormatDuration(d, out, eOS_SHORT_FORMAT);
            EXPECT_EQ(U16(out), u"01:30");
        }
    }

    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    // Four threads format dates and times from one manager at once. Each starts at a different
    // case offset, (i + k) mod 3, so at any moment the threads are asking for different texts.
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&, k] {
            VString text;
            for (int i = 0; i < 300; ++i) {
                const Case& c = cases[(i + k) % 3];
                VTime t;
                t.FromUTCTime(2024, 3, c.day, c.hour, c.minute, 0, 0);
                fr->FormatDate(t, text, eOS_SHORT_FORMAT, true);
                // A mismatch adds 1 to this thread's own counter; no two threads share a counter.
                wrong[k] += U16(text) != c.date;
                fr->FormatTime(t, text, eOS_SHORT_FORMAT, true);
                wrong[k] += U16(text) != c.time;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(VIntlMgr, NamesAreMadeOnceUnderConcurrentUse)
{
    // The manager is fresh, so the eight threads race on building the month names for the first
    // time.
    Manager m(1031, 1031);
    std::vector<std::thread> threads;
    std::vector<std::u16string> results(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            VString name;
            // Thread i asks for month 1 + i mod 12; slot 0 therefore holds month 1 and slot 2
            // holds month 3.
            m->GetMonthName(1 + i % 12, false, name);
            results[static_cast<size_t>(i)] = U16(name);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(results[0], u"Januar");
    EXPECT_EQ(results[2], u"M\u00E4rz");
}

TEST(VIntlMgr, WrappersAndSignatures)
{
    // The clone gets its own collator object but keeps the dialect.
    Manager m(1033, 1033);
    VIntlMgr* copy = m->Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->GetCollator(), m->GetCollator());
    EXPECT_EQ(copy->GetDialectCode(), 1033u);
    copy->Release();

    VString text = V(u"report.txt"), suffix = V(u".TXT");
    int length = 0;
    // With the fifth argument false, the upper-case suffix matches the lower-case end; the matched
    // length of 4 is written through the last argument.
    EXPECT_TRUE(m->EndsWithString(text.GetCPointer(), 10, suffix.GetCPointer(), 4, false, &length));
    EXPECT_EQ(length, 4);
    VString bonjour = V(u"Bonjour"), pattern = V(u"B@r");
    // In this Like comparison @ matches any run of units, so B@r matches Bonjour.
    EXPECT_EQ(m->CompareString_Like(bonjour.GetCPointer(), 7, pattern.GetCPointer(), 3, false), CR_EQUAL);

    // The comparison options carry their own manager pointer and a Like flag. Switching the flag
    // turns the same pattern from a match into a non-match.
    VCompareOptions options;
    options.SetIntlMgr(m.fManager);
    options.SetLike(true);
    EXPECT_EQ(m->CompareString(bonjour.GetCPointer(), 7, pattern.GetCPointer(), 3, options), CR_EQUAL);
    options.SetLike(false);
    EXPECT_NE(m->CompareString(bonjour.GetCPointer(), 7, pattern.GetCPointer(), 3, options), CR_EQUAL);

    VString signature;
    m->GetKewordAlgorithmSignature(signature);
    EXPECT_EQ(U16(signature), u"AlphaNum");

    // The target holds three bytes while the source has four.
    char source[4] = {'a', 'b', 'c', 'd'};
    char target[3] = {};
    int size = 3;
    // Converting to UTF-16 fails and leaves the size unchanged. Converting UTF-8 to UTF-8
    // succeeds, keeps the size at 3 and fills the target with the first three source bytes.
    EXPECT_FALSE(VIntlMgr::DebugConvertString(source, 4, VTC_UTF_8, target, size, VTC_UTF_16));
    EXPECT_EQ(size, 3);
    EXPECT_TRUE(VIntlMgr::DebugConvertString(source, 4, VTC_UTF_8, target, size, VTC_UTF_8));
    EXPECT_EQ(size, 3);
    EXPECT_EQ(target[2], 'c');
}

}  // namespace qelt
