// The file layer's JSON members and its safe replacement of a file's text.
#include "files/FileReplace.h"
#include "files/IFile.h"
#include "files/VFile.h"
#include "json/VJSONImporter.h"
#include "json/VJSONWriter.h"

namespace qelt {

// The text is read whole in the given charset with no carriage-return conversion. A read error is
// answered before any parse, and the parse uses strict dates.
VError IFile::GetContentAsJSON(VJSONValue& outValue, CharSet inCharSet) const
{
    VString text;
    VError error = GetContentAsString(text, inCharSet, eCRM_NONE);
    if (error != VE_OK)
        return error;
    VJSONImporter importer(text, kJSONImportStrictDates);
    return importer.Parse(outValue);
}

VError IFile::SetContentAsJSON(const VJSONValue& inValue, CharSet inCharSet, ECarriageReturnMode inMode,
                               bool inWithBOM) const
{
    VString text;
    // A value that cannot be stringified is answered before the file is touched, so its old
    // content stays.
    VError error = inValue.Stringify(text, kJSONWriteQuoted);
    if (error != VE_OK)
        return error;
    return ReplaceContentWithString(text, inCharSet, inMode, inWithBOM);
}

VError IFile::ReplaceContentWithString(const VString& inText, CharSet inCharSet, ECarriageReturnMode inMode,
                                       bool inWithBOM) const
{
    // Only a VFile goes through the write-beside-and-rename path. Any other IFile has its text set
    // in place.
    const VFile* file = dynamic_cast<const VFile*>(this);
    if (file == nullptr)
        return SetContentAsString(inText, inCharSet, inMode, inWithBOM);
    return WriteFileBesideAndRename(*file, [&](const VFile& inTemp) {
        return inTemp.SetContentAsString(inText, inCharSet, inMode, inWithBOM);
    });
}

// ---------------------------------------------------------------------------
// The JSON side

VError VJSONImporter::ParseFile(IFile* inFile, VJSONValue& outValue, uint32_t inOptions)
{
    // A null file is not an error: the value becomes undefined and VE_OK is answered.
    if (inFile == nullptr) {
        outValue.SetUndefined();
        return VE_OK;
    }
    VString path;
    inFile->GetPlatformPath(path, FPS_POSIX);
    VString text;
    // The text is always read as UTF-8, whatever the options are, and the importer's source is set
    // to the file's POSIX path.
    VError error = inFile->GetContentAsString(text, VTC_UTF_8, eCRM_NONE);
    if (error != VE_OK)
        return error;
    VJSONImporter importer(text, inOptions);
    importer.fSource = path;
    return importer.Parse(outValue);
}

VError VJSONValue::LoadFromFile(IFile* inFile, bool inDetectDates)
{
    // True turns on both the bang and the ISO date forms; false passes no options at all.
    return VJSONImporter::ParseFile(inFile, *this, inDetectDates ? (kJSONImportBangDates | kJSONImportISODates) : 0);
}

VError VJSONWriter::StringifyValueToFile(IFile* inFile, const VJSONValue& inValue, unsigned int inFlags)
{
    // A null file writes nothing and answers VE_OK.
    if (inFile == nullptr)
        return VE_OK;
    VJSONWriter writer(inFlags);
    VString text;
    VError error = writer.StringifyValue(inValue, text);
    if (error != VE_OK)
        return error;
    // The text is written as UTF-8 with no BOM and no carriage-return conversion, so a VFile is
    // replaced by rename.
    return inFile->ReplaceContentWithString(text, VTC_UTF_8, eCRM_NONE, false);
}

VError VJSONValue::SaveToFile(IFile* inFile, unsigned int inFlags) const
{
    return VJSONWriter::StringifyValueToFile(inFile, *this, inFlags);
}

}  // namespace qelt
