/*
 * Turns Xerces SAX callbacks into calls on a stack of IXMLHandler objects. VXMLParser::_Parse
 * configures a parser from the option bits. It sets an entity-expansion limit, turns off the
 * library's default entity resolution, and installs one SAX_Handlers adapter as document handler,
 * error handler and entity resolver. The adapter pushes one stack entry per open non-empty element
 * and forwards text, attributes, processing instructions and entity lookups to the top entry.
 * Parse errors, the depth and text-size bounds the adapter enforces, and library exceptions caught
 * in _Parse all become 'xmlc' errors on the error stack through ThrowXMLError. Library start-up
 * and shut-down go through Init, DeInit and StartXercesOnce, which one mutex serialises.
 */
#include "xml/VXMLParser.h"

#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>
#include <new>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLDocumentHandler.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

#include "files/IFile.h"
#include "files/VFile.h"
#include "files/VFolder.h"
#include "kernel/IRefCountable.h"
#include "kernel/VLong.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "values/StBagKey.h"
#include "xml/IXMLHandler.h"
#include "xml/XercesNetAccessor.h"
#include "xml/XercesStart.h"

namespace qelt {

namespace {

using namespace xercesc;

// Keys under which ThrowXMLError stores where and why a parse failed in the error's bag.
const StBagKeyNoDefault<VString, VString> kMessageKey("message");
const StBagKeyNoDefault<VString, VString> kSystemIDKey("systemID");
const StBagKeyNoDefault<VString, VString> kPublicIDKey("publicID");
const StBagKeyNoDefault<int, VLong> kLineKey("line");
const StBagKeyNoDefault<int, VLong> kColumnKey("column");

// Zero-terminated UTF-16 unit arrays, because the library reads system ids and encoding names as
// terminated XMLCh strings.
const UniChar kFromMem[] = {'f', 'r', 'o', 'm', 'm', 'e', 'm', 0};
const UniChar kUTF16LE[] = {'U', 'T', 'F', '-', '1', '6', 'L', 'E', 0};

// Reinterprets the unit array in place without copying; both sides are read as the same 16-bit
// units.
inline const XMLCh* AsXMLCh(const UniChar* inUnits)
{
    return reinterpret_cast<const XMLCh*>(inUnits);
}

inline const UniChar* AsUniChar(const XMLCh* inUnits)
{
    return reinterpret_cast<const UniChar*>(inUnits);
}

void SetFromXMLCh(VString& outText, const XMLCh* inUnits)
{
    // A null library string becomes an empty VString; otherwise the length is the library's count
    // of units up to the terminator.
    if (inUnits == nullptr) {
        outText.Clear();
        return;
    }
    outText.FromUniString(AsUniChar(inUnits), static_cast<int>(XMLString::stringLen(inUnits)));
}

int ClampToInt(XMLFileLoc inValue)
{
    return inValue > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(inValue);
}

// The library's SAX parser, with its scanner's position in reach of the
// adapter.
class PositionedSAXParser : public SAXParser {
public:
    using SAXParser::SAXParser;
    // Reaches the scanner's locator through the base class's getScanner, so _Stop can report where
    // a bound was hit.
    const Locator* GetLocator() const { return getScanner().getLocator(); }
};

// Thrown by the adapter to stop a parse that went past a bound; caught in
// VXMLParser::_Parse once the error has been raised.
struct StopParse {};

// Receives the library's callbacks and runs the handler stack of one parse.
class SAX_Handlers : public XMLDocumentHandler, public EntityResolver, public ErrorHandler {
public:
    SAX_Handlers(PositionedSAXParser* inParser, VXMLParser* inOwner, IXMLHandler* inRoot, unsigned long long inTextBudget)
        : fParser(inParser), fOwner(inOwner), fTextBudget(inTextBudget)
    {
        // The root handler is the one entry that endElement never pops, so the stack is never
        // empty during callbacks.
        fStack.emplace_back(inRoot);
    }

    ~SAX_Handlers() override = default;

    // XMLDocumentHandler
    void docCharacters(const XMLCh* const inChars, const XMLSize_t inLength, const bool) override
    {
        IXMLHandler* top = fStack.back().Get();
        // A null top means the text lies inside an element that no handler accepted, so it is
        // ignored, and it does not draw on the budget.
        if (top == nullptr || inLength == 0)
            return;
        // Each unit costs two bytes of budget: 1000 units take 2000 bytes, and with only 1500 left
        // the parse stops instead; _Stop never returns, so the subtraction cannot wrap.
        const unsigned long long bytes = static_cast<unsigned long long>(inLength) * sizeof(UniChar);
        if (bytes > fTextBudget)
            _Stop("the text of the document's entities goes past its limit");
        fTextBudget -= bytes;
        // FromUniString takes an int length, so a longer run cannot be handed over and stops the
        // parse.
        if (inLength > 0x7FFFFFFF)
            _Stop("a run of text is too long");
        fText.FromUniString(AsUniChar(inChars), static_cast<int>(inLength));
        top->SetText(fText);
    }

    void docComment(const XMLCh* const) override {}

    void docPI(const XMLCh* const inTarget, const XMLCh* const inData) override
    {
        IXMLHandler* top = fStack.back().Get();
        if (top == nullptr || inTarget == nullptr || inData == nullptr)
            return;
        VString target, data;
        SetFromXMLCh(target, inTarget);
        SetFromXMLCh(data, inData);
        top->processingInstruction(target, data);
    }

    void endDocument() override {}

    void endElement(const XMLElementDecl& inDecl, const unsigned int, const bool, const XMLCh* const) override
    {
        if (fStack.size() <= 1)
            return;  // never pops the root entry
        // The reference is moved out before the pop so the handler stays alive through its
        // EndElement call.
        VRefPtr<IXMLHandler> top = std::move(fStack.back());
        fStack.pop_back();
        if (top) {
            SetFromXMLCh(fName, inDecl.getFullName());
            top->EndElement(fName);
        }
    }

    void endEntityReference(const XMLEntityDecl&) override {}
    void ignorableWhitespace(const XMLCh* const, const XMLSize_t, const bool) override {}
    void resetDocument() override {}
    void startDocument() override {}

    void startElement(const XMLElementDecl& inDecl, const unsigned int, const XMLCh* const,
                      const RefVectorOf<XMLAttr>& inAttributes, const XMLSize_t inCount, const bool inIsEmpty,
                      const bool) override
    {
        // The stack holds the root entry plus one per open non-empty element, so with 256 elements
        // already open the next start stops the parse.
        if (static_cast<int>(fStack.size()) > VXMLParser::kMaxDepth)
            _Stop("elements are nested too deep");
        IXMLHandler* top = fStack.back().Get();
        VRefPtr<IXMLHandler> child;
        if (top != nullptr) {
            SetFromXMLCh(fName, inDecl.getFullName());
            child.Adopt(top->StartElement(fName));
        }
        // A refused non-empty element still gets a null entry, so its whole subtree reaches no
        // handler and its end pops that entry; a refused empty element gets none because nothing
        // will pop it.
        if (!child) {
            if (!inIsEmpty)
                fStack.emplace_back(nullptr);
            return;
        }
        // The stack takes the reference over; an empty element keeps it
        // here until its end, given at once.
        IXMLHandler* handler = child.Get();
        if (!inIsEmpty)
            fStack.push_back(std::move(child));
        // Attributes that only a DTD default supplies are skipped unless
        // kXMLReportUnspecifiedAttributes was given.
        const bool reportAll = fOwner->GetReportUnspecifiedAttributes();
        for (XMLSize_t i = 0; i < inCount; ++i) {
            const XMLAttr* attribute = inAttributes.elementAt(i);
            if (!attribute->getSpecified() && !reportAll)
                continue;
            SetFromXMLCh(fAttributeName, attribute->getQName());
            SetFromXMLCh(fAttributeValue, attribute->getValue());
            // Attributes go to the handler the element's start returned, after it is pushed, so a
            // handler that returns itself sees them on its new top.
            handler->SetAttribute(fAttributeName, fAttributeValue);
        }
        if (inIsEmpty) {
            // A handler may have changed the shared name buffer meanwhile.
            SetFromXMLCh(fName, inDecl.getFullName());
            handler->EndElement(fName);
        }
    }

    void startEntityReference(const XMLEntityDecl&) override {}
    void XMLDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const, const XMLCh* const) override {}

    // EntityResolver: the library never reads an entity on its own; what no
    // handler gives is read as empty.
    InputSource* resolveEntity(const XMLCh* const, const XMLCh* const inSystemID) override
    {
        // The open element's handler is asked first and the parser's own folder second; a null
        // answer here leaves the entity unread.
        IXMLHandler* top = fStack.back().Get();
        if (top == nullptr || inSystemID == nullptr)
            return nullptr;
        VString systemID;
        SetFromXMLCh(systemID, inSystemID);
        VRefPtr<VFile> file = AdoptRef(top->ResolveEntity(systemID));
        if (!file)
            file.Adopt(fOwner->ResolveEntity(systemID));
        if (!file)
            return nullptr;
        VString path;
        file->GetPlatformPath(path, FPS_POSIX);
        // The copy gives the path a terminator, which LocalFileInputSource needs and the VString
        // buffer is not shown to have.
        const std::u16string terminated(reinterpret_cast<const char16_t*>(path.GetCPointer()),
                                        static_cast<size_t>(path.GetLength()));
        // The new input source is returned to the library for it to read the entity from.
        return new LocalFileInputSource(terminated.c_str());
    }

    // ErrorHandler
    void warning(const SAXParseException&) override {}
    // Errors and fatal errors only raise an 'xmlc' 2 or 3 error here; the parse's answer is later
    // decided by the parser's error count.
    void error(const SAXParseException& inException) override { _Raise(2, inException); }
    void fatalError(const SAXParseException& inException) override { _Raise(3, inException); }
    void resetErrors() override {}

private:
    void _Raise(int inNumber, const SAXParseException& inException)
    {
        VString message, systemID, publicID;
        SetFromXMLCh(message, inException.getMessage());
        SetFromXMLCh(systemID, inException.getSystemId());
        SetFromXMLCh(publicID, inException.getPublicId());
        ThrowXMLError(inNumber, message, systemID, publicID, ClampToInt(inException.getLineNumber()),
                      ClampToInt(inException.getColumnNumber()));
    }

    [[noreturn]] void _Stop(const char* inMessage)
    {
        // The locator may be null, and then the error carries zero for the line and column and
        // empty ids.
        const Locator* locator = fParser->GetLocator();
        VString systemID, publicID;
        int line = 0, column = 0;
        if (locator != nullptr) {
            SetFromXMLCh(systemID, locator->getSystemId());
            SetFromXMLCh(publicID, locator->getPublicId());
            line = ClampToInt(locator->getLineNumber());
            column = ClampToInt(locator->getColumnNumber());
        }
        // ThrowXMLError only pushes the error and returns, so the throw below is what actually
        // leaves the library's parse loop.
        ThrowXMLError(3, VString(inMessage), systemID, publicID, line, column);
        throw StopParse();
    }

    PositionedSAXParser* fParser;
    VXMLParser* fOwner;
    // Bytes of text still allowed to reach handlers; it shrinks with each run passed on.
    unsigned long long fTextBudget;
    // Holds one reference per entry, with null entries for elements that no handler accepted.
    std::deque<VRefPtr<IXMLHandler>> fStack;
    // Buffers reused from one event to the next, so that short names and
    // runs of text need no heap block.
    VStr<63> fName;
    VStr<63> fAttributeName;
    VStr<255> fAttributeValue;
    VStr<255> fText;
};

}  // namespace

void ThrowXMLError(int inNumber, const VString& inMessage, const VString& inSystemID, const VString& inPublicID,
                   int inLine, int inColumn)
{
    // Builds an error with signature kSignatureXMLC and the given number, fills its bag with the
    // five fields, and pushes it on the error stack without throwing.
    VErrorBase* error = new VErrorBase(MakeVError(kSignatureXMLC, inNumber));
    VValueBag& bag = *error->GetBag();
    kMessageKey.Set(bag, inMessage);
    kSystemIDKey.Set(bag, inSystemID);
    kPublicIDKey.Set(bag, inPublicID);
    kLineKey.Set(bag, inLine);
    kColumnKey.Set(bag, inColumn);
    _PushRetainedError(error, 0);
}

VXMLParser::VXMLParser() = default;

VXMLParser::~VXMLParser()
{
    // Gives back the folder reference that SetEntitiesLocalFolder retained.
    ReleaseRefCountable(fEntitiesFolder);
}

void VXMLParser::SetEntitiesLocalFolder(const VString& inPrefix, VFolder* inFolder)
{
    fEntitiesPrefix = inPrefix;
    // Setting the same folder again skips the release, which could otherwise free the folder
    // before it is retained anew.
    if (inFolder != fEntitiesFolder) {
        ReleaseRefCountable(fEntitiesFolder);
        fEntitiesFolder = RetainRefCountable(inFolder);
    }
}

VFile* VXMLParser::ResolveEntity(const VString& inSystemID)
{
    return ResolveEntityFromFolder(fEntitiesPrefix, fEntitiesFolder, inSystemID);
}

VFile* VXMLParser::ResolveEntityFromFolder(const VString& inPrefix, VFolder* inFolder, const VString& inSystemID)
{
    // No folder, or a system id that does not begin with the prefix, gives null.
    if (inFolder == nullptr || !inSystemID.BeginsWith(inPrefix, false))
        return nullptr;
    VString relative(inSystemID);
    if (!inPrefix.IsEmpty())
        relative.Remove(1, inPrefix.GetLength());
    // Only a plain relative path stays inside the folder: no leading '/',
    // no empty segment, no "..".
    std::vector<VString> segments;
    relative.GetSubStrings(UniChar('/'), segments, true, false);
    // An id equal to its prefix leaves nothing to resolve.
    if (relative.IsEmpty() || segments.empty())
        return nullptr;
    for (const VString& segment : segments) {
        // "a//b", a leading '/' (an empty first segment) and "a/../b" are all refused here before
        // any path is built.
        if (segment.IsEmpty() || segment.EqualToUSASCIICString(".."))
            return nullptr;
    }
    VFilePath path(inFolder->GetPath(), relative, FPS_POSIX, true);
    // The built path must name a file and sit under the folder's path; only then is a new VFile
    // returned, for the caller to own.
    if (!path.IsFile() || !path.IsChildOfRawPath(inFolder->GetPath()))
        return nullptr;
    return new VFile(path);
}

bool VXMLParser::Parse(const void* inData, size_t inSize, IXMLHandler* inHandler, unsigned int inOptions)
{
    // No forced encoding, so the library detects it from the bytes.
    return _Parse(inData, inSize, nullptr, kFromMem, false, inHandler, inOptions);
}

bool VXMLParser::Parse(const VString& inText, IXMLHandler* inHandler, unsigned int inOptions)
{
    // The size is in bytes, two per unit: a 10-character string is passed as 20 bytes.
    return _Parse(inText.GetCPointer(), static_cast<size_t>(inText.GetLength()) * sizeof(UniChar), kUTF16LE,
                  kFromMem, false, inHandler, inOptions);
}

bool VXMLParser::Parse(IFile* inFile, IXMLHandler* inHandler, unsigned int inOptions)
{
    if (inFile == nullptr)
        return false;
    VString path;
    inFile->GetPlatformPath(path, FPS_POSIX);
    std::u16string systemID(reinterpret_cast<const char16_t*>(path.GetCPointer()), static_cast<size_t>(path.GetLength()));
    if (dynamic_cast<VFile*>(inFile) != nullptr) {
        // The size bounds the text that entity expansion may add.
        long long size = 0;
        {
            // Reading the size in a context of its own keeps a failed size query off the caller's
            // error stack; the size then stays 0 and only lowers the text budget.
            StErrorContextInstaller quiet(false, true);
            inFile->GetSize(&size);
        }
        // The library reads the file itself from the path; no bytes are passed, and the size feeds
        // only the text budget.
        return _Parse(nullptr, size > 0 ? static_cast<size_t>(size) : 0, nullptr,
                      reinterpret_cast<const UniChar*>(systemID.c_str()), true, inHandler, inOptions);
    }
    VMemoryBuffer<1024, 2, 1048576> buffer;
    // A file that cannot be read answers false without parsing.
    if (inFile->GetContent(buffer) != 0)
        return false;
    return _Parse(buffer.GetDataPtr(), buffer.GetDataSize(), nullptr, reinterpret_cast<const UniChar*>(systemID.c_str()),
                  false, inHandler, inOptions);
}

bool VXMLParser::_Parse(const void* inBytes, size_t inSize, const UniChar* inForcedEncoding,
                        const UniChar* inSystemID, bool inLocalFile, IXMLHandler* inHandler,
                        unsigned int inOptions)
{
    // A reader called before Init, or after the last DeInit, starts the
    // library here.
    StartXercesOnce();

    // A memory source always gets a valid pointer, with size 0 when no bytes were given.
    static const XMLByte kEmpty[1] = {0};
    const XMLByte* bytes = inBytes != nullptr ? static_cast<const XMLByte*>(inBytes) : kEmpty;
    const size_t memorySize = inBytes != nullptr ? inSize : 0;
    // Kept on the parser so that the adapter can read it through GetReportUnspecifiedAttributes.
    fReportUnspecifiedAttributes = (inOptions & kXMLReportUnspecifiedAttributes) != 0;

    bool ok = false;
    try {
        // Declared before the parser, so it is destroyed after it and stays valid for as long as
        // the parser points to it.
        SecurityManager security;
        security.setEntityExpansionLimit(kMaxEntityExpansions);
        PositionedSAXParser parser(nullptr, XMLPlatformUtils::fgMemoryManager, nullptr);
        if ((inOptions & kXMLValidateAlways) != 0)
            parser.setValidationScheme(SAXParser::Val_Always);
        else if ((inOptions & kXMLValidateNever) != 0)
            parser.setValidationScheme(SAXParser::Val_Never);
        else
            parser.setValidationScheme(SAXParser::Val_Auto);
        parser.setDoNamespaces((inOptions & kXMLNamespaces) != 0);
        parser.setLoadExternalDTD((inOptions & kXMLLoadExternalDTD) != 0);
        // Turned off so that every external entity goes through the adapter's resolveEntity.
        parser.setDisableDefaultEntityResolution(true);
        parser.setSecurityManager(&security);

        // Budget is the input's size plus kMaxExpandedTextBytes: a 1000-byte file allows 1000 +
        // 67,108,864 bytes of text to reach handlers.
        SAX_Handlers adapter(&parser, this, inHandler, static_cast<unsigned long long>(inSize) + kMaxExpandedTextBytes);
        parser.installAdvDocHandler(&adapter);
        parser.setErrorHandler(&adapter);
        parser.setEntityResolver(&adapter);

        std::unique_ptr<InputSource> source;
        if (inLocalFile) {
            source = std::make_unique<LocalFileInputSource>(AsXMLCh(inSystemID));
        } else {
            auto memory = std::make_unique<MemBufInputSource>(bytes, memorySize, AsXMLCh(inSystemID), false);
            // The caller's bytes outlive the parse: the library reads them
            // in place.
            memory->setCopyBufToStream(false);
            source = std::move(memory);
            if (inForcedEncoding != nullptr)
                source->setEncoding(AsXMLCh(inForcedEncoding));
        }
        try {
            parser.parse(*source);
            // True only when the library counted no errors, warnings aside.
            ok = parser.getErrorCount() == 0;
        } catch (const StopParse&) {
            // The bound's error was already raised in _Stop, so catching it here only makes the
            // answer false.
            ok = false;
        }
    } catch (const XMLException& e) {
        VString message;
        SetFromXMLCh(message, e.getMessage());
        ThrowXMLError(3, message, VString(inSystemID), VString(), 0, 0);
    } catch (const SAXParseException& e) {
        VString message, systemID, publicID;
        SetFromXMLCh(message, e.getMessage());
        SetFromXMLCh(systemID, e.getSystemId());
        SetFromXMLCh(publicID, e.getPublicId());
        ThrowXMLError(3, message, systemID, publicID, ClampToInt(e.getLineNumber()), ClampToInt(e.getColumnNumber()));
    } catch (const SAXException& e) {
        VString message;
        SetFromXMLCh(message, e.getMessage());
        ThrowXMLError(3, message, VString(inSystemID), VString(), 0, 0);
    } catch (const OutOfMemoryException&) {
        ThrowXMLError(3, VString("out of memory"), VString(inSystemID), VString(), 0, 0);
    } catch (const std::bad_alloc&) {
        ThrowXMLError(3, VString("out of memory"), VString(inSystemID), VString(), 0, 0);
    }
    return ok;
}

namespace {

// The library counts its starts and stops without a lock of its own: the
// owners' Init and DeInit and the one start below take turns here. Constant
// initialised, with nothing to undo at exit, so a stop at the very end of
// the process still finds it.
constinit std::mutex sStartLock;
static_assert(std::is_trivially_destructible_v<std::mutex>);

}  // namespace

void StartXercesOnce()
{
    static std::once_flag sStarted;
    // Runs Init at most once per process, however many threads get here at once.
    std::call_once(sStarted, [] {
        VXMLParser::Init();
        // Given back when the process ends: the last stop, the owners' or
        // this one, terminates the library as it did before this start.
        std::atexit(VXMLParser::DeInit);
    });
}

bool VXMLParser::Init()
{
    // The parser's network accessor is ours and refuses every URL; naming
    // it here puts it in the link ahead of the library's libcurl-based one.
    (void)XercesNetAccessorRefusesURLs();
    // The lock keeps the library's start count from racing with DeInit or another Init.
    std::lock_guard<std::mutex> lock(sStartLock);
    XMLPlatformUtils::Initialize();
    // Always answers true; a failing Initialize surfaces as a library exception, not as false.
    return true;
}

void VXMLParser::DeInit()
{
    std::lock_guard<std::mutex> lock(sStartLock);
    // Each DeInit balances one Init, under the same lock.
    XMLPlatformUtils::Terminate();
}

}  // namespace qelt
