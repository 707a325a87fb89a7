/*
 * Wraps a Xerces DOM behind opaque handles: each handle is the library pointer itself
 * reinterpreted, and the public calls run their library work inside Guarded, so a library or
 * memory exception becomes a fallback answer (null, false, 0 or an empty string).
 * CreateNodeDocumentFromBuffer parses bytes into a document under a security manager and an error
 * handler, and rejects a document nested too deep. Parse and the DOMParse calls walk an existing
 * tree into an IXMLHandler. The Create, Add and Set calls edit the tree, resolving prefixed names
 * against the element's scope. SerializeToBlob writes through a memory target and converts line
 * ends, and the bag functions read and write value bags through the same calls.
 */
#include "xml/IXMLDomWrapper.h"

#include <cstring>
#include <new>
#include <string>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "files/FileReplace.h"
#include "files/VFile.h"
#include "files/VFileStream.h"
#include "files/VURL.h"
#include "kernel/VBoolean.h"
#include "kernel/VLong.h"
#include "kernel/VReal.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "values/VBagArray.h"
#include "values/VBlob.h"
#include "values/VDuration.h"
#include "values/VTime.h"
#include "values/VValueBag.h"
#include "xml/IXMLHandler.h"
#include "xml/VXMLBagHandler.h"
#include "xml/VXMLParser.h"
#include "xml/XercesStart.h"

namespace qelt {

namespace {

using namespace xercesc;

// N and E turn a handle back into the library pointer, and ToNode and ToElement turn one into a
// handle; all four are plain reinterpret casts, so a handle and the pointer it wraps share the
// same bits.
DOMNode* N(VXMLDOMNode_opaque* inNode)
{
    return reinterpret_cast<DOMNode*>(inNode);
}

DOMElement* E(VXMLDOMElement_opaque* inElement)
{
    return reinterpret_cast<DOMElement*>(inElement);
}

VXMLDOMNode_opaque* ToNode(DOMNode* inNode)
{
    return reinterpret_cast<VXMLDOMNode_opaque*>(inNode);
}

VXMLDOMElement_opaque* ToElement(DOMElement* inElement)
{
    return reinterpret_cast<VXMLDOMElement_opaque*>(inElement);
}

// Runs the work and answers the fallback when the library (or memory)
// throws.
template <class R, class F>
R Guarded(R inFallback, F&& inWork)
{
    // Every exception is caught, bad_alloc and the library's DOM exceptions included, and the
    // caller gets the fallback value.
    try {
        return inWork();
    } catch (...) {
        return inFallback;
    }
}

// Same as above for work with no answer: an exception is swallowed, and whatever the work changed
// before it threw stays changed.
template <class F>
void Guarded(F&& inWork)
{
    try {
        inWork();
    } catch (...) {
    }
}

// A zero-terminated copy of the string's units.
std::u16string X(const VString& inText)
{
    // Built from a pointer and a length, so c_str() is zero-terminated even where the VString's
    // buffer is not; the cast assumes UniChar has char16_t's layout.
    return std::u16string(reinterpret_cast<const char16_t*>(inText.GetCPointer()),
                          static_cast<size_t>(inText.GetLength()));
}

// A null library string gives an empty VString rather than a fault; getters such as getNodeValue
// answer null for some node kinds.
VString V(const XMLCh* inText)
{
    VString text;
    if (inText != nullptr)
        text.FromUniString(reinterpret_cast<const UniChar*>(inText), static_cast<int>(XMLString::stringLen(inText)));
    return text;
}

// Library strings as XMLCh arrays: the "LS" feature asked of the implementation registry, the
// default output encoding, the serializer's newline and the default system ID of buffers parsed
// without one.
const XMLCh kLS[] = {'L', 'S', 0};
const XMLCh kUTF8[] = {'U', 'T', 'F', '-', '8', 0};
const XMLCh kNewLine[] = {'\n', 0};
const XMLCh kBlob[] = {'B', 'l', 'o', 'b', 0};

// The dynamic_cast answers null when the registered implementation has no load-and-save interface;
// every caller checks for null.
DOMImplementationLS* Implementation()
{
    // Documents may be made before anyone started the library.
    StartXercesOnce();
    return dynamic_cast<DOMImplementationLS*>(DOMImplementationRegistry::getDOMImplementation(kLS));
}

// A qualified name split at its first colon (counted only from position 2),
// with the namespace its prefix resolves to in the element's scope; the
// prefixes xml and xmlns resolve to their reserved names when nothing binds
// them.
struct QualifiedName {
    // The name as given; it is used whole when no namespace is found.
    std::u16string fName;
    // The part after the colon, filled only when the prefix resolved.
    std::u16string fLocalName;
    // Points at a string that the DOM or XMLUni holds, not a copy; null means the name is used
    // unqualified.
    const XMLCh* fNamespace = nullptr;
};

// Example: with xmlns:a="u" in scope, "a:b" gives fNamespace "u" and fLocalName "b"; "b", ":b" or
// an unbound "q:b" give no namespace and an empty local name, and callers fall back to fName.
QualifiedName Resolve(const DOMElement* inElement, const std::u16string& inName)
{
    QualifiedName result;
    result.fName = inName;
    const size_t colon = inName.find(u':');
    if (colon == std::u16string::npos || colon == 0 || inElement == nullptr)
        return result;
    const std::u16string prefix = inName.substr(0, colon);
    const XMLCh* uri = inElement->lookupNamespaceURI(prefix.c_str());
    // The reserved URIs are used only when no declaration in scope answered for the prefix.
    if (uri == nullptr && prefix == u"xml")
        uri = XMLUni::fgXMLURIName;
    if (uri == nullptr && prefix == u"xmlns")
        uri = XMLUni::fgXMLNSURIName;
    if (uri != nullptr) {
        result.fNamespace = uri;
        result.fLocalName = inName.substr(colon + 1);
    }
    return result;
}

// Raises the library's DOM parse errors as 'xmlc' 2 and 3.
class DOMErrors : public DOMErrorHandler {
public:
    // Warnings are ignored. Errors set fFailed and raise 'xmlc' 2, and fatal errors raise 3;
    // returning true lets the parser go on after a plain error, and false stops it at a fatal one.
    bool handleError(const DOMError& inError) override
    {
        const short severity = inError.getSeverity();
        if (severity == DOMError::DOM_SEVERITY_WARNING)
            return true;
        DOMLocator* where = inError.getLocation();
        const int line = where != nullptr ? static_cast<int>(where->getLineNumber()) : 0;
        const int column = where != nullptr ? static_cast<int>(where->getColumnNumber()) : 0;
        fFailed = true;
        ThrowXMLError(severity == DOMError::DOM_SEVERITY_FATAL_ERROR ? 3 : 2, V(inError.getMessage()),
                      where != nullptr ? V(where->getURI()) : VString(), VString(), line, column);
        return severity != DOMError::DOM_SEVERITY_FATAL_ERROR;
    }

    // Read once parsing ends: a document is dropped if any error or fatal error was seen, even
    // when the parser still returned one.
    bool fFailed = false;
};

bool WalkNode(DOMNode* inNode, IXMLHandler* inHandler, int inDepth);

// Depth is the element's own depth among element ancestors; passing kMaxDepth ends the walk with
// false. A null handler from StartElement also stops the walk, before any attribute is set.
bool WalkElement(DOMElement* inElement, IXMLHandler* inHandler, int inDepth)
{
    if (inDepth > VXMLParser::kMaxDepth)
        return false;
    const VString name = V(inElement->getNodeName());
    VRefPtr<IXMLHandler> child = AdoptRef(inHandler->StartElement(name));
    if (!child)
        return false;
    DOMNamedNodeMap* attributes = inElement->getAttributes();
    const XMLSize_t count = attributes != nullptr ? attributes->getLength() : 0;
    for (XMLSize_t i = 0; i < count; ++i) {
        DOMNode* attribute = attributes->item(i);
        // Attributes go to the child handler under their qualified names and with their values as
        // the DOM holds them.
        child->SetAttribute(V(attribute->getNodeName()), V(attribute->getNodeValue()));
    }
    // The same depth is passed on: WalkNode adds one for each element child, so a root element at
    // depth 1 gives its children depth 2.
    const bool result = WalkNode(inElement, child.Get(), inDepth);
    // EndElement is sent even when the walk below failed, so each StartElement that returned a
    // handler is balanced.
    child->EndElement(name);
    return result;
}

bool WalkNode(DOMNode* inNode, IXMLHandler* inHandler, int inDepth)
{
    bool result = true;
    // Siblings are visited in document order; comments, entity references and other node kinds are
    // skipped.
    for (DOMNode* child = inNode->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        switch (child->getNodeType()) {
            case DOMNode::ELEMENT_NODE:
                // Each element child's answer replaces the previous one, so the answer is that of
                // the last element child walked.
                result = WalkElement(static_cast<DOMElement*>(child), inHandler, inDepth + 1);
                break;
            case DOMNode::TEXT_NODE:
            // CDATA reaches the handler as plain text, indistinguishable from a text node.
            case DOMNode::CDATA_SECTION_NODE:
                inHandler->SetText(V(child->getNodeValue()));
                break;
            case DOMNode::PROCESSING_INSTRUCTION_NODE: {
                auto* instruction = static_cast<DOMProcessingInstruction*>(child);
                // A processing instruction is passed on only when both its target and its data are
                // present.
                if (instruction->getTarget() != nullptr && instruction->getData() != nullptr)
                    inHandler->processingInstruction(V(instruction->getTarget()), V(instruction->getData()));
                break;
            }
            default:
                break;
        }
    }
    return result;
}

// Answers the node itself for a document node, its owner document otherwise, and null for null.
DOMDocument* DocumentOf(DOMNode* inNode)
{
    if (inNode == nullptr)
        return nullptr;
    if (inNode->getNodeType() == DOMNode::DOCUMENT_NODE)
        return static_cast<DOMDocument*>(inNode);
    return inNode->getOwnerDocument();
}

// The depth of the node's element ancestors, the node included.
int Depth(DOMNode* inNode)
{
    // A document node counts 0 and the root element 1; non-element ancestors are skipped.
    int depth = 0;
    for (DOMNode* node = inNode; node != nullptr; node = node->getParentNode())
        if (node->getNodeType() == DOMNode::ELEMENT_NODE)
            ++depth;
    return depth;
}

// Whether some element lies deeper than the limit, walked in document order
// without recursion.
bool TooDeep(DOMNode* inRoot, int inLimit)
{
    // Every level counts, not only elements: from a document with limit 2, the root element is
    // level 1, a child element 2, and a text node inside that child 3, which makes the tree too
    // deep.
    int depth = 0;
    DOMNode* node = inRoot;
    while (node != nullptr) {
        DOMNode* child = node->getFirstChild();
        if (child != nullptr) {
            node = child;
            ++depth;
            if (depth > inLimit)
                return true;
            continue;
        }
        // Climbs to the nearest ancestor that has a next sibling, undoing one level per step;
        // reaching the root means the whole tree is done.
        while (node != inRoot && node->getNextSibling() == nullptr) {
            node = node->getParentNode();
            --depth;
        }
        if (node == inRoot)
            break;
        node = node->getNextSibling();
    }
    return false;
}

// An element with no owner document gets no text and no error.
void AppendText(DOMElement* inElement, const VString& inText)
{
    DOMDocument* document = inElement->getOwnerDocument();
    if (document != nullptr)
        inElement->appendChild(document->createTextNode(X(inText).c_str()));
}

// Only the first child is looked at: for "<a><!--c-->text</a>" the text is not found and the
// answer is empty.
VString FirstChildValue(DOMElement* inElement, DOMNode::NodeType inType)
{
    if (inElement == nullptr)
        return VString();
    DOMNode* first = inElement->getFirstChild();
    if (first == nullptr || first->getNodeType() != inType)
        return VString();
    return V(first->getNodeValue());
}

// The text form VValueSingle gives for XML, with the caller's options.
VString XMLText(const VValueSingle& inValue, unsigned int inOptions)
{
    VString text;
    inValue.GetXMLString(text, inOptions);
    return text;
}

// Attributes go first, then for each element name each bag in its array becomes a child element,
// appended and recursed into with the depth one higher; past VValueBag::kMaxDepth or on a failed
// creation the answer is false, and elements already appended stay in the tree.
bool WriteBag(const VValueBag& inBag, DOMElement* inElement, std::vector<VXMLDOMNode_opaque*>* outCreatedNodes,
              int inDepth)
{
    DOMDocument* document = inElement->getOwnerDocument();
    if (document == nullptr || inDepth > VValueBag::kMaxDepth)
        return false;
    VString name, text;
    for (int i = 1; i <= inBag.GetAttributesCount(); ++i) {
        const VValueSingle* value = inBag.GetNthAttribute(i, &name);
        if (value == nullptr)
            continue;
        // Strings are set as they are; other kinds take their XML text form and are passed through
        // TranscodeFromXML before being set as the attribute value.
        if (value->GetValueInfo()->GetKind() == VK_STRING) {
            value->GetString(text);
        } else {
            value->GetXMLString(text, 1);
            text.TranscodeFromXML();
        }
        // Going through SetNodeElementAttribute gives a prefixed name its namespace and marks an
        // "id" attribute as an ID; empty values are kept, not removed.
        IXMLDomWrapper::SetNodeElementAttribute(ToElement(inElement), name, text, false, nullptr);
    }
    for (int n = 1; n <= inBag.GetElementNamesCount(); ++n) {
        VBagArray* children = inBag.GetNthElementName(n, &name);
        if (children == nullptr)
            continue;
        const std::u16string qualified = X(name);
        for (int i = 1; i <= children->GetCount(); ++i) {
            VRefPtr<VValueBag> child = AdoptRef(children->RetainNth(i));
            if (!child)
                continue;
            // The element's namespace comes from the parent's scope; it is created detached and
            // appended just below.
            VXMLDOMElement_opaque* created = IXMLDomWrapper::CreateElement(
                reinterpret_cast<VXMLDOMDocument_opaque*>(document), ToElement(inElement),
                reinterpret_cast<const UniChar*>(qualified.c_str()));
            if (created == nullptr)
                return false;
            // Each new element is recorded before it is appended and filled, so the list also
            // holds the elements of a write that later fails.
            if (outCreatedNodes != nullptr)
                outCreatedNodes->push_back(ToNode(E(created)));
            inElement->appendChild(E(created));
            if (!WriteBag(*child, E(created), outCreatedNodes, inDepth + 1))
                return false;
        }
    }
    return true;
}

}  // namespace

// ---- Walking ---------------------------------------------------------------

bool IXMLDomWrapper::Parse(VXMLDOMNode_opaque* inNode, IXMLHandler* inHandler)
{
    // An element handle makes the handler see the element itself; any other node, a document for
    // one, gives only its children. The starting depth is the node's place in its tree, so the
    // depth limit counts from the document's root.
    if (inNode == nullptr || inHandler == nullptr)
        return false;
    return Guarded(false, [&] {
        DOMNode* node = N(inNode);
        if (node->getNodeType() == DOMNode::ELEMENT_NODE)
            return WalkElement(static_cast<DOMElement*>(node), inHandler, Depth(node));
        return WalkNode(node, inHandler, Depth(node));
    });
}

// Walks only the children, even when the handle is an element.
bool IXMLDomWrapper::DOMParseNode(VXMLDOMNode_opaque* inNode, IXMLHandler* inHandler)
{
    if (inNode == nullptr || inHandler == nullptr)
        return false;
    return Guarded(false, [&] { return WalkNode(N(inNode), inHandler, Depth(N(inNode))); });
}

bool IXMLDomWrapper::DOMParseElement(VXMLDOMElement_opaque* inElement, IXMLHandler* inHandler)
{
    if (inElement == nullptr || inHandler == nullptr)
        return false;
    return Guarded(false, [&] { return WalkElement(E(inElement), inHandler, Depth(E(inElement))); });
}

// ---- Queries ---------------------------------------------------------------

size_t IXMLDomWrapper::GetNumberOfChildrenNodes(VXMLDOMNode_opaque* inNode)
{
    // An exception from the library answers 0.
    return Guarded(size_t(0), [&] { return static_cast<size_t>(N(inNode)->getChildNodes()->getLength()); });
}

VXMLDOMNode_opaque* IXMLDomWrapper::GetChildNode(VXMLDOMNode_opaque* inNode, int inIndex)
{
    // A negative index answers null; an index past the end gets null from the DOM's item().
    if (inIndex < 0)
        return nullptr;
    return Guarded(static_cast<VXMLDOMNode_opaque*>(nullptr),
                   [&] { return ToNode(N(inNode)->getChildNodes()->item(static_cast<XMLSize_t>(inIndex))); });
}

void IXMLDomWrapper::GetNodeElementName(VXMLDOMElement_opaque* inElement, VString& outName)
{
    outName.Clear();
    if (inElement != nullptr)
        Guarded([&] { outName = V(E(inElement)->getNodeName()); });
}

VXMLDOMElement_opaque* IXMLDomWrapper::GetNodeElement(VXMLDOMNode_opaque* inNode)
{
    // Not guarded: a non-element node answers null, and a null handle answers null.
    if (inNode == nullptr || N(inNode)->getNodeType() != DOMNode::ELEMENT_NODE)
        return nullptr;
    return ToElement(static_cast<DOMElement*>(N(inNode)));
}

VXMLDOMNode_opaque* IXMLDomWrapper::GetNodeFromNodeElement(VXMLDOMElement_opaque* inElement)
{
    // The element handle is reused as the node handle unchanged.
    return reinterpret_cast<VXMLDOMNode_opaque*>(inElement);
}

VXMLDOMDocument_opaque* IXMLDomWrapper::GetNodeDocument(VXMLDOMNode_opaque* inNode)
{
    return Guarded(static_cast<VXMLDOMDocument_opaque*>(nullptr),
                   [&] { return reinterpret_cast<VXMLDOMDocument_opaque*>(DocumentOf(N(inNode))); });
}

VXMLDOMElement_opaque* IXMLDomWrapper::GetRootNodeElement(VXMLDOMNode_opaque* inNode)
{
    return Guarded(static_cast<VXMLDOMElement_opaque*>(nullptr), [&] {
        DOMDocument* document = DocumentOf(N(inNode));
        return document != nullptr ? ToElement(document->getDocumentElement()) : nullptr;
    });
}

// getElementById finds only attributes marked as IDs; documents are parsed without validation, so
// the marking comes from RegisterNodeIDs or SetNodeElementAttribute.
VXMLDOMElement_opaque* IXMLDomWrapper::FindNodeElementByID(VXMLDOMNode_opaque* inNode, const VString& inID)
{
    return Guarded(static_cast<VXMLDOMElement_opaque*>(nullptr), [&] {
        DOMDocument* document = DocumentOf(N(inNode));
        return document != nullptr ? ToElement(document->getElementById(X(inID).c_str())) : nullptr;
    });
}

void IXMLDomWrapper::RegisterNodeIDs(VXMLDOMNode_opaque* inNode)
{
    // Any node of the document will do: the walk starts at the document and covers every element
    // in document order without recursion.
    Guarded([&] {
        DOMDocument* document = DocumentOf(N(inNode));
        if (document == nullptr)
            return;
        DOMNode* node = document;
        while (node != nullptr) {
            if (node->getNodeType() == DOMNode::ELEMENT_NODE) {
                auto* element = static_cast<DOMElement*>(node);
                DOMNamedNodeMap* attributes = element->getAttributes();
                const XMLSize_t count = attributes != nullptr ? attributes->getLength() : 0;
                for (XMLSize_t i = 0; i < count; ++i) {
                    // An unprefixed "id" is marked by name; a prefixed one only when its prefix
                    // resolves and its local name is "id", so "xml:id" is marked and an unbound
                    // "q:id" is not.
                    const std::u16string name = reinterpret_cast<const char16_t*>(attributes->item(i)->getNodeName());
                    QualifiedName qualified = Resolve(element, name);
                    if (qualified.fNamespace != nullptr) {
                        if (qualified.fLocalName == u"id")
                            element->setIdAttributeNS(qualified.fNamespace, qualified.fLocalName.c_str(), true);
                    } else if (name == u"id") {
                        element->setIdAttribute(name.c_str(), true);
                    }
                }
            }
            if (node->getFirstChild() != nullptr) {
                node = node->getFirstChild();
                continue;
            }
            // Climbs until a next sibling exists; reaching the document ends the walk.
            while (node != nullptr && node != document && node->getNextSibling() == nullptr)
                node = node->getParentNode();
            node = (node == nullptr || node == document) ? nullptr : node->getNextSibling();
        }
    });
}

bool IXMLDomWrapper::GetDocumentURL(VXMLDOMNode_opaque* inNode, VURL& outURL)
{
    // Answers false when the node has no document or the document has no URI, and otherwise
    // whether the URL built from it is valid; outURL may be changed even when the answer is false.
    return Guarded(false, [&] {
        DOMDocument* document = DocumentOf(N(inNode));
        if (document == nullptr || document->getDocumentURI() == nullptr)
            return false;
        const VString uri = V(document->getDocumentURI());
        outURL.FromString(uri, !uri.BeginsWith(VString("file://"), false));
        return outURL.IsValid();
    });
}

// ---- Documents -------------------------------------------------------------

VXMLDOMNode_opaque* IXMLDomWrapper::CloneNodeDocument(VXMLDOMNode_opaque* inDocumentNode)
{
    // Clones the whole document the node belongs to, whichever node of it is passed.
    if (inDocumentNode == nullptr)
        return nullptr;
    VXMLDOMDocument_opaque* copy = CloneNodeDocument(reinterpret_cast<VXMLDOMDocument_opaque*>(
        Guarded(static_cast<DOMDocument*>(nullptr), [&] { return DocumentOf(N(inDocumentNode)); })));
    // A document handle and its node handle differ: the node is a base of
    // the document.
    return ToNode(reinterpret_cast<DOMDocument*>(copy));
}

VXMLDOMDocument_opaque* IXMLDomWrapper::CloneNodeDocument(VXMLDOMDocument_opaque* inDocument)
{
    if (inDocument == nullptr)
        return nullptr;
    // Deep copy with the original's document URI set on it; the copy belongs to the caller, who
    // releases it with ReleaseNode.
    return Guarded(static_cast<VXMLDOMDocument_opaque*>(nullptr), [&] {
        auto* document = reinterpret_cast<DOMDocument*>(inDocument);
        auto* copy = static_cast<DOMDocument*>(document->cloneNode(true));
        if (copy != nullptr)
            copy->setDocumentURI(document->getDocumentURI());
        return reinterpret_cast<VXMLDOMDocument_opaque*>(copy);
    });
}

void IXMLDomWrapper::ReleaseNode(VXMLDOMNode_opaque* inNode)
{
    // Releases the node through the library.
    if (inNode != nullptr)
        Guarded([&] { N(inNode)->release(); });
}

VXMLDOMNode_opaque* IXMLDomWrapper::CreateNodeDocumentFromBuffer(const void* inData, size_t inSize,
                                                                 const VString* inSystemID)
{
    // A null data pointer is parsed as an empty buffer, which the parser reports as an error, so
    // the answer is null.
    static const XMLByte kEmpty[1] = {0};
    const XMLByte* bytes = inData != nullptr ? static_cast<const XMLByte*>(inData) : kEmpty;
    if (inData == nullptr)
        inSize = 0;
    DOMDocument* document = nullptr;
    try {
        DOMImplementationLS* implementation = Implementation();
        if (implementation == nullptr)
            return nullptr;
        // The security manager and the error handler live on this frame; the parser that holds
        // them is released before they go.
        SecurityManager security;
        // Entity expansion is capped at VXMLParser::kMaxEntityExpansions.
        security.setEntityExpansionLimit(VXMLParser::kMaxEntityExpansions);
        DOMErrors errors;
        DOMLSParser* parser =
            implementation->createLSParser(DOMImplementationLS::MODE_SYNCHRONOUS, nullptr, XMLPlatformUtils::fgMemoryManager);
        // The parser is released on every path: here when parsing throws, before the exception
        // goes on to the outer catch, which answers null.
        try {
            DOMConfiguration* config = parser->getDomConfig();
            config->setParameter(XMLUni::fgDOMEntities, true);
            config->setParameter(XMLUni::fgDOMNamespaces, true);
            // Validation is off and no external DTD is read, and each error ends in a null
            // document; UserAdoptsDOMDocument makes the returned document the caller's, so
            // releasing the parser does not take it with it.
            config->setParameter(XMLUni::fgXercesValidationErrorAsFatal, true);
            config->setParameter(XMLUni::fgXercesContinueAfterFatalError, false);
            config->setParameter(XMLUni::fgDOMValidate, false);
            config->setParameter(XMLUni::fgXercesLoadExternalDTD, false);
            config->setParameter(XMLUni::fgXercesUserAdoptsDOMDocument, true);
            config->setParameter(XMLUni::fgXercesDisableDefaultEntityResolution, true);
            config->setParameter(XMLUni::fgXercesSecurityManager, &security);
            config->setParameter(XMLUni::fgDOMErrorHandler, static_cast<DOMErrorHandler*>(&errors));
            // Without a system ID the source is named "Blob", and error reports carry that name.
            const std::u16string systemID = inSystemID != nullptr ? X(*inSystemID) : std::u16string(kBlob);
            // The last argument leaves the buffer with the caller; it is not freed with the
            // source.
            MemBufInputSource source(bytes, inSize, systemID.c_str(), false);
            Wrapper4InputSource input(&source, false);
            document = parser->parse(&input);
        } catch (...) {
            parser->release();
            throw;
        }
        parser->release();
        if (document != nullptr && errors.fFailed) {
            // A document the library gave up on is only the part before the
            // fault: no document.
            document->release();
            document = nullptr;
        }
        if (document != nullptr && TooDeep(document, VXMLParser::kMaxDepth)) {
            ThrowXMLError(3, VString("elements are nested too deep"),
                          inSystemID != nullptr ? *inSystemID : VString("Blob"), VString(), 0, 0);
            document->release();
            document = nullptr;
        }
    } catch (...) {
        if (document != nullptr)
            Guarded([&] { document->release(); });
        return nullptr;
    }
    return ToNode(document);
}

// ---- Serialising -----------------------------------------------------------

bool IXMLDomWrapper::SerializeToBlob(VXMLDOMNode_opaque* inNode, VBlob* inBlob, int inOffset, size_t& outSize,
                                     bool inPrettyPrint)
{
    // outSize is reset first and stays 0 on any failure.
    outSize = 0;
    if (inNode == nullptr || inBlob == nullptr)
        return false;
    return Guarded(false, [&] {
        // The node written may be any node, but its document must be found: the document supplies
        // the declared encoding.
        DOMDocument* document = DocumentOf(N(inNode));
        DOMImplementationLS* implementation = Implementation();
        if (document == nullptr || implementation == nullptr)
            return false;
        DOMLSSerializer* serializer = implementation->createLSSerializer();
        if (serializer == nullptr)
            return false;
        DOMLSOutput* output = implementation->createLSOutput();
        bool ok = false;
        try {
            DOMConfiguration* config = serializer->getDomConfig();
            // Pretty-printing is asked for only where the serializer accepts it.
            if (config->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, inPrettyPrint))
                config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, inPrettyPrint);
            config->setParameter(XMLUni::fgDOMWRTBOM, false);
            const XMLCh* declared = document->getXmlEncoding();
            // The declared encoding is kept, and UTF-8 is used when none was declared.
            output->setEncoding(declared != nullptr && *declared != 0 ? declared : kUTF8);
            const VString encoding = V(output->getEncoding());
            // The serializer always writes LF; CopyMemBufFormatTargetToBlob then converts the line
            // ends.
            serializer->setNewLine(kNewLine);
            // 1023 is only the starting size of the target's buffer; it grows as the serializer
            // writes.
            MemBufFormatTarget target(1023);
            output->setByteStream(&target);
            // An exception while writing answers false, and the serializer and output are still
            // released below.
            serializer->write(N(inNode), output);
            ok = CopyMemBufFormatTargetToBlob(inBlob, inOffset, outSize,
                                              reinterpret_cast<VXMLMemBufFormatTarget_opaque*>(&target), encoding,
                                              true);
        } catch (...) {
            ok = false;
        }
        output->release();
        serializer->release();
        return ok;
    });
}

// The whole text is built in a blob first, then written at the stream's current position; true
// only when PutData answers 0.
bool IXMLDomWrapper::SerializeToFile(VXMLDOMNode_opaque* inNode, VFileStream& ioStream, size_t& outSize,
                                     bool inPrettyPrint)
{
    VBlobWithPtr blob;
    if (!SerializeToBlob(inNode, &blob, 0, outSize, inPrettyPrint))
        return false;
    return ioStream.PutData(blob.GetDataPtr(), static_cast<unsigned long>(outSize)) == 0;
}

// The text is built before the file is touched; WriteFileBesideAndRename is handed a callback that
// writes it into the file it is given, and success is that call answering 0.
bool IXMLDomWrapper::WriteToFile(VXMLDOMNode_opaque* inNode, const VFile& inFile, bool inPrettyPrint)
{
    VBlobWithPtr blob;
    size_t size = 0;
    if (!SerializeToBlob(inNode, &blob, 0, size, inPrettyPrint))
        return false;
    return WriteFileBesideAndRename(inFile, [&](const VFile& inTemp) {
               return inTemp.SetContent(blob.GetDataPtr(), size);
           }) == 0;
}

// Line ends are converted only for UTF-8, UTF-16 and UTF-32 or UCS-4 (names compared as passed to
// EqualToString); any other encoding, or inConvertLineEnds false, copies the bytes as they are.
bool IXMLDomWrapper::CopyMemBufFormatTargetToBlob(VBlob* inBlob, int inOffset, size_t& outSize,
                                                  VXMLMemBufFormatTarget_opaque* inTarget, const VString& inEncoding,
                                                  bool inConvertLineEnds)
{
    outSize = 0;
    if (inBlob == nullptr || inTarget == nullptr)
        return false;
    auto* target = reinterpret_cast<MemBufFormatTarget*>(inTarget);
    const XMLByte* bytes = target->getRawBuffer();
    const size_t length = target->getLen();

    size_t unit = 0;
    if (inConvertLineEnds) {
        if (inEncoding.EqualToString(VString("UTF-8"), false))
            unit = 1;
        else if (inEncoding.EqualToString(VString("UTF-16"), false))
            unit = 2;
        else
            for (const char* name : {"UTF-32", "UCS4", "UCS-4", "UCS_4"})
                if (inEncoding.EqualToString(VString(name), false))
                    unit = 4;
    }
    std::string converted;
    if (unit != 0) {
        try {
            // Running out of memory raises QeltError(5) and answers false with nothing written.
            converted.reserve(length);
        } catch (const std::bad_alloc&) {
            _ThrowError(QeltError(5));
            return false;
        }
        // LF becomes CR, CR LF one CR; a lone CR stays.
        auto unitAt = [&](size_t inPos) {
            unsigned int value = 0;
            // The unit is read in host byte order into the low bytes of a zeroed value, then
            // compared with the code of the line-end character.
            std::memcpy(&value, bytes + inPos, unit);
            return value;
        };
        // A trailing piece shorter than a unit is copied unchanged: 7 bytes of UTF-16 give 6
        // converted bytes and 1 copied as is.
        const size_t whole = length - length % unit;
        for (size_t pos = 0; pos < whole; pos += unit) {
            const unsigned int value = unitAt(pos);
            if (value == '\n') {
                const unsigned int cr = '\r';
                converted.append(reinterpret_cast<const char*>(&cr), unit);
                continue;
            }
            // For CR LF the CR is copied and the LF skipped: in UTF-16, bytes 0D 00 0A 00 become
            // 0D 00. A CR at the very end stays alone.
            if (value == '\r' && pos + unit < whole && unitAt(pos + unit) == '\n') {
                converted.append(reinterpret_cast<const char*>(bytes + pos), unit);
                pos += unit;
                continue;
            }
            converted.append(reinterpret_cast<const char*>(bytes + pos), unit);
        }
        converted.append(reinterpret_cast<const char*>(bytes + whole), length - whole);
    }
    const void* data = unit != 0 ? static_cast<const void*>(converted.data()) : static_cast<const void*>(bytes);
    const size_t size = unit != 0 ? converted.size() : length;
    // The data is written at inOffset; outSize is set only when the blob accepts it.
    const VError error = inBlob->PutData(data, static_cast<long long>(size), inOffset);
    if (error != 0)
        return false;
    outSize = size;
    return true;
}

// ---- Editing ---------------------------------------------------------------

VXMLDOMElement_opaque* IXMLDomWrapper::CreateElement(VXMLDOMDocument_opaque* inDocument,
                                                     VXMLDOMElement_opaque* inParentElement,
                                                     const UniChar* inQualifiedName)
{
    // The element is created detached; callers append it.
    if (inDocument == nullptr || inQualifiedName == nullptr)
        return nullptr;
    return Guarded(static_cast<VXMLDOMElement_opaque*>(nullptr), [&] {
        auto* document = reinterpret_cast<DOMDocument*>(inDocument);
        const std::u16string name = reinterpret_cast<const char16_t*>(inQualifiedName);
        if (inParentElement != nullptr) {
            const size_t colon = name.find(u':');
            const XMLCh* uri = nullptr;
            // An unprefixed name takes the parent's default namespace; a prefixed one takes the
            // namespace its prefix resolves to in the parent's scope.
            if (colon == std::u16string::npos)
                uri = E(inParentElement)->lookupNamespaceURI(nullptr);
            else
                uri = Resolve(E(inParentElement), name).fNamespace;
            if (uri != nullptr)
                return ToElement(document->createElementNS(uri, name.c_str()));
        }
        // With no parent, or no namespace found, the element is created without a namespace under
        // the full name.
        return ToElement(document->createElement(name.c_str()));
    });
}

// The child is appended as the last child of inElement, its namespace resolved from inElement.
VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inElement, const VString& inName)
{
    if (inElement == nullptr)
        return nullptr;
    return Guarded(static_cast<VXMLDOMElement_opaque*>(nullptr), [&]() -> VXMLDOMElement_opaque* {
        DOMDocument* document = E(inElement)->getOwnerDocument();
        if (document == nullptr)
            return nullptr;
        const std::u16string name = X(inName);
        VXMLDOMElement_opaque* child = CreateElement(reinterpret_cast<VXMLDOMDocument_opaque*>(document), inElement,
                                                     reinterpret_cast<const UniChar*>(name.c_str()));
        if (child != nullptr)
            E(inElement)->appendChild(E(child));
        return child;
    });
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inElement, const VString& inName,
                                                      const VString& inValue)
{
    VXMLDOMElement_opaque* child = AddNodeElement(inElement, inName);
    // When the text cannot be added the answer is null, but the empty element stays appended.
    if (child != nullptr && !Guarded(false, [&] {
            AppendText(E(child), inValue);
            return true;
        }))
        return nullptr;
    return child;
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inElement, const VString& inName,
                                                      const VTime& inValue, unsigned int inOptions)
{
    return AddNodeElement(inElement, inName, XMLText(inValue, inOptions));
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inElement, const VString& inName,
                                                      const VDuration& inValue, unsigned int inOptions)
{
    return AddNodeElement(inElement, inName, XMLText(inValue, inOptions));
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inElement, const VString& inName,
                                                      double inValue)
{
    // Numbers, booleans and other scalar kinds go through their XML text forms with option 1.
    return AddNodeElement(inElement, inName, XMLText(VReal(inValue), 1));
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inElement, const VString& inName,
                                                      unsigned char inValue)
{
    // Any non-zero value counts as true.
    return AddNodeElement(inElement, inName, XMLText(VBoolean(inValue != 0), 1));
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inElement, const VString& inName,
                                                      int inValue)
{
    VString text;
    text.FromLong(inValue);
    return AddNodeElement(inElement, inName, text);
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inElement, const VString& inName,
                                                      const VValueSingle* inValue)
{
    if (inValue == nullptr)
        return nullptr;
    // Only booleans, longs, reals, times, durations and strings are written; any other kind, or a
    // null value, answers null and adds nothing.
    switch (inValue->GetValueInfo()->GetKind()) {
        case VK_BOOLEAN:
            return AddNodeElement(inElement, inName, static_cast<unsigned char>(inValue->GetBoolean() ? 1 : 0));
        case VK_LONG:
            return AddNodeElement(inElement, inName, inValue->GetLong());
        case VK_REAL:
            return AddNodeElement(inElement, inName, inValue->GetReal());
        case VK_TIME:
            return AddNodeElement(inElement, inName, XMLText(*inValue, 1));
        case VK_DURATION:
            return AddNodeElement(inElement, inName, XMLText(*inValue, 1));
        case VK_STRING: {
            VString text;
            inValue->GetString(text);
            return AddNodeElement(inElement, inName, text);
        }
        default:
            return nullptr;
    }
}

// When the first child is a text node only that node changes and any later children stay, so
// "<a>x<b/></a>" set to "y" gives "<a>y<b/></a>". Otherwise every child is removed and released,
// and one text node takes their place.
void IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VString& inText)
{
    if (inElement == nullptr)
        return;
    Guarded([&] {
        DOMElement* element = E(inElement);
        DOMNode* first = element->getFirstChild();
        if (first != nullptr && first->getNodeType() == DOMNode::TEXT_NODE) {
            first->setNodeValue(X(inText).c_str());
            return;
        }
        if (element->getOwnerDocument() == nullptr)
            return;
        while (DOMNode* child = element->getFirstChild())
            element->removeChild(child)->release();
        AppendText(element, inText);
    });
}

void IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, unsigned char inValue)
{
    SetNodeElementValue(inElement, XMLText(VBoolean(inValue != 0), 1));
}

void IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, int inValue)
{
    VString text;
    text.FromLong(inValue);
    SetNodeElementValue(inElement, text);
}

void IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, double inValue)
{
    SetNodeElementValue(inElement, XMLText(VReal(inValue), 1));
}

void IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VTime& inValue,
                                         unsigned int inOptions)
{
    SetNodeElementValue(inElement, XMLText(inValue, inOptions));
}

void IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VDuration& inValue,
                                         unsigned int inOptions)
{
    SetNodeElementValue(inElement, XMLText(inValue, inOptions));
}

void IXMLDomWrapper::GetNodeElementValueString(VXMLDOMElement_opaque* inElement, VString& outText)
{
    // A null element, or one whose first child is not text, gives an empty string.
    outText = Guarded(VString(), [&] { return FirstChildValue(E(inElement), DOMNode::TEXT_NODE); });
}

void IXMLDomWrapper::GetNodeElementCDATA(VXMLDOMElement_opaque* inElement, VString& outText)
{
    outText = Guarded(VString(), [&] { return FirstChildValue(E(inElement), DOMNode::CDATA_SECTION_NODE); });
}

// Text that does not parse as an XML boolean answers false.
bool IXMLDomWrapper::GetNodeElementValueBoolean(VXMLDOMElement_opaque* inElement)
{
    VString text;
    GetNodeElementValueString(inElement, text);
    VBoolean value(false);
    return value.FromXMLString(text) ? value.GetBoolean() : false;
}

int IXMLDomWrapper::GetNodeElementValueLong(VXMLDOMElement_opaque* inElement)
{
    VString text;
    GetNodeElementValueString(inElement, text);
    // The number is whatever VLong makes of the text; an empty value goes to FromString as an
    // empty string.
    VLong value;
    value.FromString(text);
    return value.GetLong();
}

double IXMLDomWrapper::GetNodeElementValueReal(VXMLDOMElement_opaque* inElement)
{
    VString text;
    GetNodeElementValueString(inElement, text);
    VReal value;
    value.FromString(text);
    return value.GetReal();
}

bool IXMLDomWrapper::GetNodeElementValueTime(VXMLDOMElement_opaque* inElement, VTime& outValue)
{
    VString text;
    GetNodeElementValueString(inElement, text);
    return outValue.FromXMLString(text);
}

bool IXMLDomWrapper::GetNodeElementValueDuration(VXMLDOMElement_opaque* inElement, VDuration& outValue)
{
    VString text;
    GetNodeElementValueString(inElement, text);
    return outValue.FromXMLString(text);
}

// A prefix that resolves is looked up by namespace and local name, any other name by its full
// name. A missing attribute answers false and leaves outValue unchanged.
bool IXMLDomWrapper::GetNodeElementAttribute(VXMLDOMElement_opaque* inElement, const VString& inName,
                                             VString& outValue)
{
    if (inElement == nullptr)
        return false;
    return Guarded(false, [&] {
        DOMElement* element = E(inElement);
        const QualifiedName name = Resolve(element, X(inName));
        DOMAttr* attribute = name.fNamespace != nullptr
                                 ? element->getAttributeNodeNS(name.fNamespace, name.fLocalName.c_str())
                                 : element->getAttributeNode(name.fName.c_str());
        if (attribute == nullptr || attribute->getValue() == nullptr)
            return false;
        outValue = V(attribute->getValue());
        return true;
    });
}

// The attribute is removed only when the value is empty and inRemoveIfEmpty is set, else it is
// set, an empty value included. An "id" attribute is marked as an ID when set, and *outIsID
// reports true for it on removal too.
bool IXMLDomWrapper::SetNodeElementAttribute(VXMLDOMElement_opaque* inElement, const VString& inName,
                                             const VString& inValue, bool inRemoveIfEmpty, bool* outIsID)
{
    if (outIsID != nullptr)
        *outIsID = false;
    if (inElement == nullptr)
        return false;
    return Guarded(false, [&] {
        DOMElement* element = E(inElement);
        const QualifiedName name = Resolve(element, X(inName));
        const std::u16string value = X(inValue);
        const bool remove = inValue.IsEmpty() && inRemoveIfEmpty;
        if (name.fNamespace != nullptr) {
            if (remove)
                element->removeAttributeNS(name.fNamespace, name.fLocalName.c_str());
            else
                element->setAttributeNS(name.fNamespace, name.fName.c_str(), value.c_str());
            if (name.fLocalName == u"id") {
                if (!remove)
                    element->setIdAttributeNS(name.fNamespace, name.fLocalName.c_str(), true);
                if (outIsID != nullptr)
                    *outIsID = true;
            }
        } else {
            if (remove)
                element->removeAttribute(name.fName.c_str());
            else
                element->setAttribute(name.fName.c_str(), value.c_str());
            if (name.fName == u"id") {
                if (!remove)
                    element->setIdAttribute(name.fName.c_str(), true);
                if (outIsID != nullptr)
                    *outIsID = true;
            }
        }
        return true;
    });
}

// ---- Bags ------------------------------------------------------------------

VError ReadBagFromDomXML(VXMLDOMNode_opaque* inNode, VValueBag& ioBag)
{
    // A handle that is not an element fails with 'xmlc' 2 before anything is read.
    VXMLDOMElement_opaque* element = IXMLDomWrapper::GetNodeElement(inNode);
    if (element == nullptr)
        return MakeVError(kSignatureXMLC, 2);
    VString name;
    IXMLDomWrapper::GetNodeElementName(element, name);
    // Errors the handler raises while walking are collected here, and the last one is the answer
    // even when the walk itself returned true.
    StErrorContextInstaller errors(true, false);
    VRefPtr<VXMLBagHandler_UniqueElement> handler = AdoptRef(new VXMLBagHandler_UniqueElement(&ioBag, name));
    const bool walked = IXMLDomWrapper::Parse(inNode, handler.Get());
    const VError last = errors.GetLastError();
    if (last != 0)
        return last;
    return walked ? VError(0) : MakeVError(kSignatureXMLC, 2);
}

bool WriteBagToDomXMLElement(const VValueBag& inBag, VXMLDOMElement_opaque* inElement,
                             std::vector<VXMLDOMNode_opaque*>* outCreatedNodes)
{
    if (inElement == nullptr)
        return false;
    // The depth starts at the element's place in its document, so VValueBag::kMaxDepth counts from
    // the document root.
    return Guarded(false, [&] { return WriteBag(inBag, E(inElement), outCreatedNodes, Depth(E(inElement))); });
}

VError WriteBagToDomXML(const VValueBag& inBag, VXMLDOMNode_opaque* inNode,
                        std::vector<VXMLDOMNode_opaque*>* outCreatedNodes)
{
    // A handle that is not an element answers QeltError(3); a failed write answers QeltError(1),
    // with the elements already written left in place.
    VXMLDOMElement_opaque* element = IXMLDomWrapper::GetNodeElement(inNode);
    if (element == nullptr)
        return QeltError(3);
    return WriteBagToDomXMLElement(inBag, element, outCreatedNodes) ? VError(0) : QeltError(1);
}

}  // namespace qelt
