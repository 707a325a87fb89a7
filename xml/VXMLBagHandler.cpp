/*
 * Builds a VValueBag tree from XML parse events, and writes bags back out as XML.
 * VXMLBagHandler_UniqueElement sits at the bottom of the handler stack and accepts only the first
 * top-level element. When a name is expected, that element must match it. The accepted element
 * gets a VXMLBagHandler that fills the caller's bag. That handler returns itself for every nested
 * element, keeping a stack of bags and a parallel stack of per-element whitespace state. The load
 * functions run the parser in an error context of their own and answer its last error, while the
 * write functions dump the bag after an XML declaration, either to a stream behind a version
 * number or to a file.
 */
#include "xml/VXMLBagHandler.h"

#include "files/FileReplace.h"
#include "files/IFile.h"
#include "files/VFile.h"
#include "files/VFileDesc.h"
#include "files/VFolder.h"
#include "files/VStream.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "values/VValueBag.h"
#include "xml/VXMLParser.h"

namespace qelt {

namespace {

const char kXMLDeclarationUTF16[] = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
const char kXMLDeclarationUTF8[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Root element name used both when writing a stream and when reading one back, so a stream only
// loads if its root carries this name.
const char kStreamRootName[] = "bag";
// Written before the XML text; the reader refuses a stream whose first int differs.
constexpr int kStreamVersion = 1;

}  // namespace

VXMLBagHandler::VXMLBagHandler(VValueBag* inBag)
{
    // The caller's bag is the bottom of the stack, so the accepted root element's attributes and
    // text go straight onto it; its level entry tracks that element's pending blanks.
    fBagStack.AddTail(inBag);
    fLevels.emplace_back();
}

namespace {

bool IsBlank(const VString& inText)
{
    // Characters are read 1-based, from 1 to GetLength; an empty string has no characters and so
    // counts as blank.
    for (int i = 1; i <= inText.GetLength(); ++i) {
        if (!IXMLHandler::WCharIsSpace(inText.GetUniChar(i)))
            return false;
    }
    return true;
}

}  // namespace

void VXMLBagHandler::_FlushBlanks(Level& ioLevel, VValueBag* inBag)
{
    // Moves the whitespace held back for a level into the bag's character data, or only drops it
    // when there is no bag; either way the level's buffer ends empty.
    if (!ioLevel.fPendingBlanks.IsEmpty()) {
        if (inBag != nullptr)
            inBag->AppendToCData(ioLevel.fPendingBlanks);
        ioLevel.fPendingBlanks.Clear();
    }
}

VXMLBagHandler::~VXMLBagHandler() = default;

IXMLHandler* VXMLBagHandler::StartElement(const VString& inElementName)
{
    // Each element gets a fresh bag, added to the current top bag under the element's name and
    // then pushed, so that the attributes, text and nested elements that follow land on it.
    VRefPtr<VValueBag> child = AdoptRef(new VValueBag);
    const int count = fBagStack.GetCount();
    if (count > 0) {
        // RetainNth takes a 1-based index and hands over a reference, which AdoptRef takes, so the
        // top bag is released when this scope ends.
        VRefPtr<VValueBag> top = AdoptRef(fBagStack.RetainNth(count));
        if (top)
            top->AddElement(StPackedDictionaryKey(inElementName), child.Get());
    }
    if (!fLevels.empty()) {
        // Whitespace seen before a child element is layout between elements, so the parent drops
        // it; marking the parent as having children also keeps its trailing blanks out at its end.
        fLevels.back().fPendingBlanks.Clear();
        fLevels.back().fHasChildren = true;
    }
    fBagStack.AddTail(child.Get());
    fLevels.emplace_back();
    // The same handler serves every nesting level; the caller adopts the returned pointer, so
    // returning this needs one more reference.
    Retain();
    return this;
}

void VXMLBagHandler::EndElement(const VString&)
{
    const int count = fBagStack.GetCount();
    if (count > 0) {
        // Only a leaf keeps whitespace-only text: for <a>  </a> the two spaces stay pending and
        // are flushed into a's bag here, while for <a> <b/> </a> both blank runs are dropped.
        if (!fLevels.empty() && !fLevels.back().fHasChildren) {
            VRefPtr<VValueBag> top = AdoptRef(fBagStack.RetainNth(count));
            _FlushBlanks(fLevels.back(), top.Get());
        }
        // Pops the bag and its level together, so the two stacks stay the same height.
        fBagStack.DeleteNth(count);
    }
    if (!fLevels.empty())
        fLevels.pop_back();
}

void VXMLBagHandler::SetAttribute(const VString& inName, const VString& inValue)
{
    const int count = fBagStack.GetCount();
    if (count == 0)
        return;
    VRefPtr<VValueBag> top = AdoptRef(fBagStack.RetainNth(count));
    if (top)
        top->SetAttribute(StPackedDictionaryKey(inName), inValue);
}

void VXMLBagHandler::SetText(const VString& inText)
{
    const int count = fBagStack.GetCount();
    if (count == 0)
        return;
    VRefPtr<VValueBag> top = AdoptRef(fBagStack.RetainNth(count));
    if (!top || fLevels.empty())
        return;
    Level& level = fLevels.back();
    // Blank runs wait in the level's buffer because whether they count is only known later: the
    // next non-blank text keeps them in front of it, and a child element or the end of a parent
    // drops them.
    if (IsBlank(inText)) {
        level.fPendingBlanks.AppendString(inText);
        return;
    }
    _FlushBlanks(level, top.Get());
    top->AppendToCData(inText);
}

VXMLBagHandler_UniqueElement::VXMLBagHandler_UniqueElement(VValueBag* inBag, const VString& inElementName)
    : fBag(RetainRefCountable(inBag)), fElementName(inElementName)
{
}

VXMLBagHandler_UniqueElement::~VXMLBagHandler_UniqueElement()
{
    ReleaseRefCountable(fBag);
}

IXMLHandler* VXMLBagHandler_UniqueElement::StartElement(const VString& inElementName)
{
    // fCount grows on every call, so only the first top-level element can get a handler, and only
    // if its name matches when a name was given; a later element, or a mismatched first one,
    // answers null and its whole content is skipped.
    ++fCount;
    if (!fElementName.IsEmpty() && !inElementName.EqualToString(fElementName, false))
        return nullptr;
    if (fCount != 1)
        return nullptr;
    // With no expected name, the first element's own name is kept as the one to expect.
    if (fElementName.IsEmpty())
        fElementName = inElementName;
    // The entities of the element's content are resolved from the same
    // local source as those of the document's prolog.
    VXMLBagHandler* handler = new VXMLBagHandler(fBag);
    if (fEntitiesFolder != nullptr)
        handler->SetEntitiesLocalFolder(fEntitiesPrefix, fEntitiesFolder);
    return handler;
}

// Text outside the accepted element is dropped.
void VXMLBagHandler_UniqueElement::SetText(const VString&)
{
}

VError WriteBagToStreamInXML(const VValueBag& inBag, VStream* inStream)
{
    VString text(kXMLDeclarationUTF16);
    inBag.DumpXML(text, VString(kStreamRootName), false);
    // The stream holds the version number first and then the XML text; the reader checks the
    // number before it reads the text.
    inStream->Put<int>(kStreamVersion);
    return text.WriteToStream(inStream);
}

VError ReadBagFromStreamInXML(VValueBag& ioBag, VStream* inStream)
{
    int version = 0;
    unsigned long read = 0;
    inStream->GetData(&version, sizeof(version), &read);
    // The version was read as raw bytes, so it is byte-swapped by hand when the stream's byte
    // order differs.
    if (inStream->NeedSwap())
        version = static_cast<int>(__builtin_bswap32(static_cast<unsigned int>(version)));
    if (inStream->GetLastError() != 0 || version != kStreamVersion)
        return inStream->GetLastError();

    VString text;
    VError error = text.ReadFromStream(inStream);
    if (error != 0)
        return error;

    // Errors raised during the parse collect in this context, and its last one is the answer; the
    // parser's own boolean result is not used.
    StErrorContextInstaller errors(true, false);
    VRefPtr<VXMLBagHandler_UniqueElement> handler =
        AdoptRef(new VXMLBagHandler_UniqueElement(&ioBag, VString(kStreamRootName)));
    VXMLParser parser;
    parser.Parse(text, handler.Get(), 0);
    return errors.GetLastError();
}

namespace {

// Keeps the debugger from breaking on the errors of a parse: raises the
// current task's no-break count for the holder's life.
class StNoBreak {
public:
    StNoBreak() : fTask(VTask::GetCurrent())
    {
        if (fTask != nullptr)
            fTask->GetDebugContext().StartNoBreak();
    }
    ~StNoBreak()
    {
        if (fTask != nullptr)
            fTask->GetDebugContext().StopNoBreak();
    }
    StNoBreak(const StNoBreak&) = delete;
    StNoBreak& operator=(const StNoBreak&) = delete;

private:
    VTask* fTask;
};

// Runs the parse of a bag loader in an error context of its own, without
// breaking into the debugger on its errors; answers the last error it
// raised.
template <class Source>
VError LoadBag(const Source& inSource, const VString& inRootName, VValueBag& ioBag, unsigned int inOptions,
               const VString* inEntitiesPrefix = nullptr, VFolder* inEntitiesFolder = nullptr)
{
    StNoBreak noBreak;
    StErrorContextInstaller errors(true, false);
    VRefPtr<VXMLBagHandler_UniqueElement> handler = AdoptRef(new VXMLBagHandler_UniqueElement(&ioBag, inRootName));
    // A local entities source is set only when a prefix and a folder are both given and the folder
    // exists.
    if (inEntitiesPrefix != nullptr && inEntitiesFolder != nullptr && inEntitiesFolder->Exists())
        handler->SetEntitiesLocalFolder(*inEntitiesPrefix, inEntitiesFolder);
    VXMLParser parser;
    parser.Parse(inSource, handler.Get(), inOptions);
    return errors.GetLastError();
}

}  // namespace

VError LoadBagFromXML(IFile* inFile, const VString& inRootName, VValueBag& ioBag, unsigned int inOptions)
{
    return LoadBag(inFile, inRootName, ioBag, inOptions);
}

VError LoadBagFromXML(IFile* inFile, const VString& inRootName, VValueBag& ioBag, unsigned int inOptions,
                      const VString* inEntitiesPrefix, VFolder* inEntitiesFolder)
{
    return LoadBag(inFile, inRootName, ioBag, inOptions, inEntitiesPrefix, inEntitiesFolder);
}

VError LoadBagFromXML(const VString& inText, const VString& inRootName, VValueBag& ioBag, unsigned int inOptions,
                      const VString* inEntitiesPrefix, VFolder* inEntitiesFolder)
{
    return LoadBag(inText, inRootName, ioBag, inOptions, inEntitiesPrefix, inEntitiesFolder);
}

VError WriteBagToFileInXML(const VValueBag& inBag, const VString& inRootName, IFile* inFile, bool inIndented)
{
    // A null file writes nothing and answers 0.
    if (inFile == nullptr)
        return 0;
    VString text(kXMLDeclarationUTF8);
    inBag.DumpXML(text, inRootName, inIndented);

    // Only a VFile goes through the write-beside-and-rename helper; any other IFile is written in
    // place.
    const VFile* file = dynamic_cast<const VFile*>(inFile);
    if (file == nullptr) {
        // A file that is not on disk has no place beside it.
        const VError error = inFile->SetContentAsString(text, VTC_UTF_8, eCRM_NONE, false);
        // The file is deleted after a failed write, and the write's error is still the answer.
        if (error != 0)
            inFile->Delete();
        return error;
    }

    // The text is written to the file that the helper passes in, and the helper's answer becomes
    // this function's answer.
    return WriteFileBesideAndRename(*file, [&](const VFile& inTemp) {
        return inTemp.SetContentAsString(text, VTC_UTF_8, eCRM_NONE, false);
    });
}

VError LoadBagFromXML(const VString& inText, const VString& inRootName, VValueBag& ioBag, unsigned int inOptions)
{
    return LoadBag(inText, inRootName, ioBag, inOptions);
}

}  // namespace qelt
