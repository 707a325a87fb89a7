// DOM documents behind opaque handles: parsing from memory, walking into
// bags, editing, IDs and namespaces, serialising with CR line ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>

#include "TestSupport.h"
#include "XMLTestSupport.h"
#include "files/VFile.h"
#include "kernel/VLong.h"
#include "runtime/VErrorContext.h"
#include "values/VBlob.h"
#include "values/VValueBag.h"
#include "xml/IXMLDomWrapper.h"
#include "xml/VXMLParser.h"

using namespace qelt;
using qelt::test::Attribute;
using qelt::test::Utf8;

namespace {

// A parsed document, released at the end of the scope.
class StDocument {
public:
    // Parses the whole text from memory. fNode stays null when the text is refused, and the
    // bad-buffer test checks for exactly that.
    explicit StDocument(const std::string& inText)
        : fNode(IXMLDomWrapper::CreateNodeDocumentFromBuffer(inText.data(), inText.size(), nullptr))
    {
    }
    // Releases fNode whatever it holds, including the null left by a refused parse.
    ~StDocument() { IXMLDomWrapper::ReleaseNode(fNode); }
    // Copying is removed so that each parsed node is released by one owner only.
    StDocument(const StDocument&) = delete;
    StDocument& operator=(const StDocument&) = delete;

    VXMLDOMNode_opaque* Node() const { return fNode; }
    // Looks the root up on each call rather than caching it, so callers get it after edits too.
    VXMLDOMElement_opaque* Root() const { return IXMLDomWrapper::GetRootNodeElement(fNode); }

private:
    VXMLDOMNode_opaque* fNode;
};

// Copies exactly `size` bytes from the blob, so the result needs no terminator in the blob. A
// failed serialisation is recorded by EXPECT_TRUE, but a string is still returned.
std::string Serialize(VXMLDOMNode_opaque* inNode)
{
    VBlobWithPtr blob;
    size_t size = 0;
    EXPECT_TRUE(IXMLDomWrapper::SerializeToBlob(inNode, &blob, 0, size, false));
    return std::string(static_cast<const char*>(blob.GetDataPtr()), size);
}

// Every kind of entry on one document: made from memory, walked into a bag,
// edited, copied, serialised and released. The hook runs once the document
// is made. True when each entry gave what it should.
bool UseEveryKindOfEntry(const std::function<void()>& inAfterMade)
{
    StDocument document("<root a=\"1\"><child>text</child></root>");
    // Returns before the hook runs, so the hook only ever sees a made document.
    if (document.Node() == nullptr)
        return false;
    // In the stopping case, an owner's DeInit happens here while the document is still alive, so
    // every later entry runs after that stop.
    inAfterMade();
    VValueBag bag;
    // The root holds one attribute and a single child element, so the bag must give a="1" and
    // exactly one element name.
    if (ReadBagFromDomXML(IXMLDomWrapper::GetNodeFromNodeElement(document.Root()), bag) != VError(0) ||
        Attribute(bag, "a") != "1" || bag.GetElementNamesCount() != 1)
        return false;
    // The number 7 becomes the new element's text, which shows up as the "7" in the expected
    // serialisation.
    VXMLDOMElement_opaque* added = IXMLDomWrapper::AddNodeElement(document.Root(), VString("added"), 7);
    // The ID lookup must return the very handle AddNodeElement gave. Writing the bag then adds
    // a="1" and an empty child, because the child's text does not come back through the bag.
    if (added == nullptr ||
        !IXMLDomWrapper::SetNodeElementAttribute(added, VString("id"), VString("x"), false, nullptr) ||
        IXMLDomWrapper::FindNodeElementByID(document.Node(), VString("x")) != added ||
        WriteBagToDomXML(bag, IXMLDomWrapper::GetNodeFromNodeElement(added), nullptr) != VError(0))
        return false;
    // The clone must serialise to the same text as the edited original.
    VXMLDOMNode_opaque* copy = IXMLDomWrapper::CloneNodeDocument(document.Node());
    const std::string text = Serialize(document.Node());
    const bool same = copy != nullptr && Serialize(copy) == text;
    IXMLDomWrapper::ReleaseNode(copy);
    // Uses find rather than equality because the serialisation begins with an XML declaration
    // before the root.
    return same && text.find("<root a=\"1\"><child>text</child><added a=\"1\" id=\"x\">7<child/></added></root>") !=
                       std::string::npos;
}

bool LibraryStarted()
{
    // Xerces sets its global memory manager when it is initialised and clears it on terminate, so
    // a non-null value is read as "started".
    return xercesc::XMLPlatformUtils::fgMemoryManager != nullptr;
}

}  // namespace

TEST(XMLDom, ADocumentReadsIntoABagAndBack)
{
    StDocument document("<root a=\"1\"><child b=\"2\">text</child><child/></root>");
    ASSERT_NE(document.Node(), nullptr);
    VValueBag bag;
    // Reads from the root element's node; the document node itself is refused below.
    EXPECT_EQ(ReadBagFromDomXML(IXMLDomWrapper::GetNodeFromNodeElement(document.Root()), bag), VError(0));
    EXPECT_EQ(Attribute(bag, "a"), "1");
    // Both children are named "child", so the two elements count as one element name.
    EXPECT_EQ(bag.GetElementNamesCount(), 1);

    // Not an element: 'xmlc' 2.
    VValueBag other;
    EXPECT_EQ(ReadBagFromDomXML(document.Node(), other), MakeVError(kSignatureXMLC, 2));

    // The bag written into a new element of another document.
    StDocument target("<copy/>");
    std::vector<VXMLDOMNode_opaque*> created;
    // `created` collects one node per written element: one for each of the two children, and none
    // for attributes.
    EXPECT_EQ(WriteBagToDomXML(bag, IXMLDomWrapper::GetNodeFromNodeElement(target.Root()), &created), VError(0));
    EXPECT_EQ(created.size(), 2u);
    // Compared whole, declaration included. The target's root takes the bag's attribute a="1", and
    // the child's text "text" is not carried over.
    EXPECT_EQ(Serialize(target.Node()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><copy a=\"1\"><child b=\"2\"/><child/></copy>");
    // The document node is not an element, so writing into it fails with QeltError(3).
    EXPECT_EQ(WriteBagToDomXML(bag, target.Node(), nullptr), QeltError(3));
}

// A program may use the DOM entries before anyone started the library, after
// the last owner stopped it, or while an owner stops it; from several threads
// at once, or while an owner starts and stops it on another thread. Each case
// runs in a fresh process in which the test program's own start of the
// library is undone first; when the process ends, the library is terminated
// unless an owner still holds it.
TEST(XMLDom, EveryEntryWorksWhenNoOneStartedTheLibraryAndTheEndTerminatesIt)
{
    enum class Other { kNone, kStopsWhileADocumentLives, kHoldsItToTheEnd, kStartsAndStopsMeanwhile };
    struct Case {
        const char* what;
        Other owner;
        int threads;
    };
    const Case cases[] = {
        {"no owner", Other::kNone, 1},
        {"an owner stops while a document lives", Other::kStopsWhileADocumentLives, 1},
        {"an owner holds it to the end", Other::kHoldsItToTheEnd, 1},
        {"four threads at once", Other::kNone, 4},
        {"an owner starts and stops it on another thread", Other::kStartsAndStopsMeanwhile, 1},
    };
    // In the threadsafe style each child re-runs the test program up to this statement. The
    // program's own library start therefore happens again in the child and must be undone first.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // What the child's end checks: 1 when an entry failed, 3 when the
    // library is not in the state the case expects at the very end.
    static bool sEntriesWorked;
    // The values are statics because the atexit handler is a captureless lambda and can only read
    // statics. The parent sets them before each child starts.
    static bool sTerminatedAtEnd;
    for (const Case& c : cases) {
        // Only the holder case expects the library still started at the end. For example, with
        // kNone the expected end state is LibraryStarted() false.
        sTerminatedAtEnd = c.owner != Other::kHoldsItToTheEnd;
        EXPECT_EXIT(
            {
                VXMLParser::DeInit();
                if (LibraryStarted())
                    std::_Exit(2);
                // Runs after every handler registered later, the library's
                // last stop included.
                std::atexit([] {
                    // sEntriesWorked is assigned just before std::exit, so it reflects every
                    // thread's rounds.
                    if (!sEntriesWorked)
                        std::_Exit(1);
                    // Exit code 0 means the end state matches the case. With kNone: started is
                    // false and expected-terminated is true, so they differ and the code is 0.
                    // With the holder: started is true and expected-terminated is false, so the
                    // code is also 0.
                    std::_Exit(LibraryStarted() != sTerminatedAtEnd ? 0 : 3);
                });
                if (c.owner == Other::kStopsWhileADocumentLives || c.owner == Other::kHoldsItToTheEnd)
                    VXMLParser::Init();
                std::once_flag ownerStops;
                auto afterMade = [&] {
                    // call_once makes exactly one DeInit balance the single Init, even though the
                    // hook runs in each of the five rounds.
                    if (c.owner == Other::kStopsWhileADocumentLives)
                        std::call_once(ownerStops, [] { VXMLParser::DeInit(); });
                };
                std::atomic<bool> ok = true;
                std::atomic<bool> done = false;
                std::thread owner;
                if (c.owner == Other::kStartsAndStopsMeanwhile)
                    owner = std::thread([&] {
                        // The owner does at most 100 start and stop pairs. It ends early once
                        // `done` is set after all worker threads have joined.
                        for (int i = 0; i < 100 && !done; ++i) {
                            VXMLParser::Init();
                            VXMLParser::DeInit();
                        }
                    });
                std::vector<std::thread> threads;
                for (int t = 0; t < c.threads; ++t)
                    threads.emplace_back([&] {
                        // Each thread does five full rounds. Any failed round clears the shared
                        // flag, which the end handler turns into exit code 1.
                        for (int i = 0; i < 5; ++i)
                            if (!UseEveryKindOfEntry(afterMade))
                                ok = false;
                    });
                for (std::thread& thread : threads)
                    thread.join();
                done = true;
                if (owner.joinable())
                    owner.join();
                sEntriesWorked = ok;
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << c.what;
    }
}

TEST(XMLDom, SerialisingGivesCRLineEnds)
{
    // The input mixes bare LF with CRLF inside the text content.
    StDocument document("<r>\n<a>one\r\ntwo</a>\n</r>");
    ASSERT_NE(document.Node(), nullptr);
    const std::string text = Serialize(document.Node());
    // Both forms must come out as a single CR, so no LF byte may remain anywhere.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_NE(text.find("<r>\r<a>one\rtwo</a>\r</r>"), std::string::npos) << text;

    // Another encoding is copied as it is.
    StDocument latin("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\n\xE9</r>");
    ASSERT_NE(latin.Node(), nullptr);
    const std::string bytes = Serialize(latin.Node());
    // In a non-UTF-8 document the LF stays an LF and the raw byte passes through unconverted.
    EXPECT_NE(bytes.find("<r>\n\xE9</r>"), std::string::npos) << bytes;
}

TEST(XMLDom, IDsAndPrefixedAttributesResolveThroughTheElementsScope)
{
    // The x prefix is declared on the root, so it resolves for attributes set on the root's
    // children.
    StDocument document("<root xmlns:x=\"urn:x\"><a/><b/></root>");
    ASSERT_NE(document.Node(), nullptr);
    VXMLDOMNode_opaque* a = IXMLDomWrapper::GetChildNode(IXMLDomWrapper::GetNodeFromNodeElement(document.Root()), 0);
    VXMLDOMNode_opaque* b = IXMLDomWrapper::GetChildNode(IXMLDomWrapper::GetNodeFromNodeElement(document.Root()), 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    bool isID = false;
    // The isID output reports that the plain "id" attribute was taken as an ID.
    EXPECT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(IXMLDomWrapper::GetNodeElement(a), VString("id"),
                                                        VString("first"), false, &isID));
    EXPECT_TRUE(isID);
    // A prefixed "x:id" also counts as an ID once its prefix resolves through the element's scope.
    EXPECT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(IXMLDomWrapper::GetNodeElement(b), VString("x:id"),
                                                        VString("second"), false, &isID));
    EXPECT_TRUE(isID);
    EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(document.Node(), VString("first")), IXMLDomWrapper::GetNodeElement(a));
    EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(document.Node(), VString("second")),
              IXMLDomWrapper::GetNodeElement(b));
    // An ID that no element carries gives null rather than an error.
    EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(document.Node(), VString("none")), nullptr);

    // The xml prefix needs no declaration.
    EXPECT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(document.Root(), VString("xml:lang"), VString("fr"), false,
                                                        nullptr));
    VString value;
    EXPECT_TRUE(IXMLDomWrapper::GetNodeElementAttribute(document.Root(), VString("xml:lang"), value));
    EXPECT_EQ(Utf8(value), "fr");
    EXPECT_NE(Serialize(document.Node()).find("xml:lang=\"fr\""), std::string::npos);

    // Removing an empty value, and names the library refuses.
    EXPECT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(document.Root(), VString("xml:lang"), VString(), true,
                                                        nullptr));
    // Passing true with an empty value removed the attribute, so reading it back now fails.
    EXPECT_FALSE(IXMLDomWrapper::GetNodeElementAttribute(document.Root(), VString("xml:lang"), value));
    // A name that starts with a digit and contains a space is refused, and SetNodeElementAttribute
    // returns false.
    EXPECT_FALSE(IXMLDomWrapper::SetNodeElementAttribute(document.Root(), VString("1 bad"), VString("v"), false,
                                                         nullptr));
    // An element name with angle brackets is refused, and no element is added.
    EXPECT_EQ(IXMLDomWrapper::AddNodeElement(document.Root(), VString("<no>")), nullptr);
}

TEST(XMLDom, ElementValuesAreSetAndRead)
{
    StDocument document("<root><e><inner/></e><n/></root>");
    ASSERT_NE(document.Node(), nullptr);
    VXMLDOMElement_opaque* e = IXMLDomWrapper::GetNodeElement(
        IXMLDomWrapper::GetChildNode(IXMLDomWrapper::GetNodeFromNodeElement(document.Root()), 0));
    // Setting a value replaces the element's existing child, the inner element, with the text.
    IXMLDomWrapper::SetNodeElementValue(e, VString("42"));
    // Only the new text node remains, so the count is 1.
    EXPECT_EQ(IXMLDomWrapper::GetNumberOfChildrenNodes(IXMLDomWrapper::GetNodeFromNodeElement(e)), 1u);
    EXPECT_EQ(IXMLDomWrapper::GetNodeElementValueLong(e), 42);
    IXMLDomWrapper::SetNodeElementValue(e, 2.5);
    EXPECT_DOUBLE_EQ(IXMLDomWrapper::GetNodeElementValueReal(e), 2.5);
    // An unsigned char value goes through the boolean setter; 1 reads back as true.
    IXMLDomWrapper::SetNodeElementValue(e, static_cast<unsigned char>(1));
    EXPECT_TRUE(IXMLDomWrapper::GetNodeElementValueBoolean(e));

    VXMLDOMElement_opaque* n = IXMLDomWrapper::GetNodeElement(
        IXMLDomWrapper::GetChildNode(IXMLDomWrapper::GetNodeFromNodeElement(document.Root()), 1));
    // An element with no text reads as 0 and false rather than failing.
    EXPECT_EQ(IXMLDomWrapper::GetNodeElementValueLong(n), 0);
    EXPECT_FALSE(IXMLDomWrapper::GetNodeElementValueBoolean(n));

    VXMLDOMElement_opaque* added = IXMLDomWrapper::AddNodeElement(document.Root(), VString("count"), 7);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(IXMLDomWrapper::GetNodeElementValueLong(added), 7);
    VLong value(9);
    // The pointer form takes its value from the VLong, here 9.
    added = IXMLDomWrapper::AddNodeElement(document.Root(), VString("v"), &value);
    EXPECT_EQ(IXMLDomWrapper::GetNodeElementValueLong(added), 9);
    VString name;
    IXMLDomWrapper::GetNodeElementName(added, name);
    EXPECT_EQ(Utf8(name), "v");

    // A copy keeps the content and its own life.
    VXMLDOMNode_opaque* copy = IXMLDomWrapper::CloneNodeDocument(document.Node());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Serialize(copy), Serialize(document.Node()));
    IXMLDomWrapper::ReleaseNode(copy);
}

TEST(XMLDom, BadBuffersGiveNoDocumentAndAnError)
{
    // 300 nested elements, deep enough that the parser must refuse the buffer.
    const std::string deep = [] {
        std::string text;
        for (int i = 0; i < 300; ++i)
            text += "<e>";
        for (int i = 0; i < 300; ++i)
            text += "</e>";
        return text;
    }();
    // The cases are an unclosed element, an empty buffer, the deep nesting and an external entity.
    // Each must give no document and leave an error.
    const std::string cases[] = {
        "<root><a></root>",
        "",
        deep,
        "<!DOCTYPE r [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]><r>&ext;</r>",
    };
    for (const std::string& text : cases) {
        // A fresh error context per case keeps one case's error from satisfying the next case's
        // check.
        StErrorContextInstaller errors(true, false);
        StDocument document(text);
        // Only the first 40 characters are printed, which keeps the 600-tag case readable.
        EXPECT_EQ(document.Node(), nullptr) << text.substr(0, 40);
        EXPECT_FALSE(errors.GetContext()->IsEmpty()) << text.substr(0, 40);
    }
}

TEST(XMLDom, AFileIsWrittenWholeBesideTheOldOne)
{
    const std::string folder = qelt::test::MakeTempFolder("domfiles");
    const std::string path = folder + "/doc.xml";
    // The target already exists with other content, so the write must replace it.
    std::ofstream(path) << "old";
    VFile file(VString(path.c_str()), FPS_POSIX);
    StDocument document("<r>\n<a/>\n</r>");
    ASSERT_NE(document.Node(), nullptr);
    EXPECT_TRUE(IXMLDomWrapper::WriteToFile(document.Node(), file, false));
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file holds exactly what serialisation gives, with LF turned to CR.
    EXPECT_EQ(text, Serialize(document.Node()));
    EXPECT_EQ(text.find('\n'), std::string::npos);

    // A folder in the way: false, the folder kept, nothing left beside.
    const std::string blocked = folder + "/blocked.xml";
    // A directory sits at the target path, so the replacement cannot land there.
    std::filesystem::create_directory(blocked);
    VFile blockedFile(VString(blocked.c_str()), FPS_POSIX);
    StErrorContextInstaller errors(true, false);
    EXPECT_FALSE(IXMLDomWrapper::WriteToFile(document.Node(), blockedFile, false));
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    // Two entries means doc.xml and the blocked folder only; no new file is left beside either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
}
