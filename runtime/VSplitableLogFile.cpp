/*
 * Writes a log as numbered parts in one folder, each named from the base name, an underscore, the
 * part number and an extension. Every append first calls CheckLogSize, which closes a part once
 * fPosition reaches kSplitSize, deletes the part leaving the window of fMaxLogsToKeep, and opens
 * the next part truncated. CheckEndOfLine then writes the separator before each entry except the
 * first after an opening. fPosition starts at the file's size when opened and each write's byte
 * count goes to _Wrote. The header is written at every Open and the footer at every Close.
 */
#include "runtime/VSplitableLogFile.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "files/VFile.h"
#include "files/VFolder.h"
#include "kernel/StStringConverter.h"
#include "runtime/VErrorContext.h"

namespace qelt {

// Copied into fMaxLogsToKeep by the constructor, so changing it affects only instances made
// afterwards.
int VSplitableLogFile::sDefaultMaxLogsToKeep = 50;

namespace {

// Gives the POSIX form of the path as a std::string, the form that fopen, remove and the
// empty-path check in CheckLogSize use.
std::string PosixUTF8(const VFilePath& inPath)
{
    VString posix;
    inPath.GetPosixPath(posix);
    return to_string(posix);
}

bool FileExists(const VFilePath& inPath)
{
    VRefPtr<VFile> file = AdoptRef(new VFile(inPath));
    return file->Exists();
}

}  // namespace

VSplitableLogFile::VSplitableLogFile(const VFolder& inFolder, const VString& inName, int inLogNumber, bool inByteMode)
    : fFolderPath(inFolder.GetPath()),
      fName(inName),
      fLogNumber(inLogNumber),
      fMaxLogsToKeep(sDefaultMaxLogsToKeep),
      fByteMode(inByteMode)
{
}

VSplitableLogFile::~VSplitableLogFile()
{
    Close();
}

void VSplitableLogFile::BuildLogFileName(const VString& inName, int inLogNumber, VString& outName)
{
    BuildLogFileNameWithExt(inName, inLogNumber, VString(), outName);
}

// Example: name "server", number 3 and an empty or null extension give "server_3.txt"; with
// extension ".log" they give "server_3.log". The extension is appended as is, so it must carry its
// own dot.
void VSplitableLogFile::BuildLogFileNameWithExt(const VString& inName, int inLogNumber, const VString& inExtension,
                                                VString& outName)
{
    outName.FromString(inName);
    outName.AppendCString("_");
    outName.AppendLong(inLogNumber);
    if (inExtension.IsNull() || inExtension.IsEmpty())
        outName.AppendCString(".txt");
    else
        outName.AppendString(inExtension);
}

void VSplitableLogFile::_BuildFileName(int inLogNumber, VString& outName) const
{
    BuildLogFileNameWithExt(fName, inLogNumber, fExtension, outName);
}

void VSplitableLogFile::GetCurrentFileName(VString& outName) const
{
    _BuildFileName(fLogNumber, outName);
}

// Leaves outPath cleared when the folder path is invalid or empty or the name is empty; Open then
// fails on the invalid path.
void VSplitableLogFile::_BuildFilePath(VFilePath& outPath, int inLogNumber) const
{
    outPath.Clear();
    VString folder;
    fFolderPath.GetPath(folder);
    if (!fFolderPath.IsValid() || folder.IsEmpty() || fName.IsEmpty())
        return;
    VString name;
    _BuildFileName(inLogNumber, name);
    outPath.FromFilePath(fFolderPath);
    outPath.ToSubFile(name);
}

// When a stream is already open, only the header is written again. fJustOpened is set even on
// failure, so the first entry after any attempt gets no separator. With inSearchFreePart, existing
// parts are skipped: if parts 0 and 1 exist and fLogNumber is 0, part 2 is opened.
bool VSplitableLogFile::Open(bool inTruncate, bool inSearchFreePart)
{
    if (fStream == nullptr) {
        VFilePath path;
        _BuildFilePath(path, fLogNumber);
        if (!path.IsValid()) {
            fJustOpened = true;
            return false;
        }
        if (inSearchFreePart) {
            while (FileExists(path)) {
                ++fLogNumber;
                _BuildFilePath(path, fLogNumber);
            }
        }
        const std::string posix = PosixUTF8(path);
        {
            // A folder that cannot be made shows as a failed opening only.
            StErrorContextInstaller silent(false, true);
            VRefPtr<VFolder> folder = AdoptRef(new VFolder(fFolderPath));
            folder->CreateRecursive(false);
        }
        // Without truncation the part is opened for appending, created when
        // missing, in one call: another program that writes the same part
        // (a run started in the same second) neither cuts what this one
        // wrote nor has its lines overwritten, as every write goes to the
        // end of the file.
        if (inTruncate)
            fStream = std::fopen(posix.c_str(), fByteMode ? "wb" : "w");
        else
            fStream = std::fopen(posix.c_str(), fByteMode ? "ab" : "a");
        if (fStream == nullptr) {
            fJustOpened = true;
            return false;
        }
        struct stat info;
        // In append mode the starting size counts what the part already held, so a reopened part
        // splits at the same total size.
        fPosition = ::fstat(fileno(fStream), &info) == 0 ? static_cast<long>(info.st_size) : 0;
    }
    if (!fHeader.IsEmpty()) {
        StStringConverter<char> bytes(fHeader, fCharSet);
        _Wrote(static_cast<long>(std::fwrite(bytes.GetCPointer(), 1, bytes.GetSize(), fStream)));
    }
    fJustOpened = true;
    return true;
}

bool VSplitableLogFile::Open(int inLogNumber, bool inTruncate)
{
    fLogNumber = inLogNumber;
    return Open(inTruncate, false);
}

// With no open stream, only the number changes; the next Open uses it.
void VSplitableLogFile::SetLogNumber(int inLogNumber, bool inTruncate)
{
    fLogNumber = inLogNumber;
    if (fStream != nullptr) {
        Close();
        Open(inTruncate, false);
    }
}

void VSplitableLogFile::Close()
{
    if (fStream == nullptr)
        return;
    if (!fFooter.IsEmpty()) {
        StStringConverter<char> bytes(fFooter, fCharSet);
        std::fwrite(bytes.GetCPointer(), 1, bytes.GetSize(), fStream);
    }
    // A stream that is stdout stays open; only the pointer is dropped.
    if (fStream != stdout)
        std::fclose(fStream);
    fStream = nullptr;
}

void VSplitableLogFile::Flush()
{
    if (fStream != nullptr)
        std::fflush(fStream);
}

// Returns 0 when no split happens, otherwise the new part number. Example: keeping 50 and
// splitting part 50 moves to part 51 and deletes part 1 (51 − 50). A limit below 1 disables
// deletion.
int VSplitableLogFile::CheckLogSize()
{
    if (fStream == nullptr || fPosition < kSplitSize)
        return 0;
    Close();
    const int oldNumber = fLogNumber;
    fLogNumber = oldNumber + 1;
    const int kept = fMaxLogsToKeep;
    if (kept >= 1 && oldNumber >= kept) {
        // Only the exact part that leaves the window is deleted.
        VFilePath old;
        _BuildFilePath(old, fLogNumber - kept);
        const std::string posix = PosixUTF8(old);
        if (!posix.empty()) {
            // The part is removed only if it can be opened for reading, which serves as the
            // existence check.
            if (FILE* probe = std::fopen(posix.c_str(), "r")) {
                std::fclose(probe);
                std::remove(posix.c_str());
            }
        }
    }
    Open(true, false);
    return fLogNumber;
}

// The first entry after an opening gets no separator; each later entry is preceded by it.
void VSplitableLogFile::CheckEndOfLine()
{
    if (fJustOpened) {
        fJustOpened = false;
    } else if (!fSeparator.IsEmpty() && fStream != nullptr) {
        StStringConverter<char> bytes(fSeparator, fCharSet);
        _Wrote(static_cast<long>(std::fwrite(bytes.GetCPointer(), 1, bytes.GetSize(), fStream)));
    }
}

// The size check runs before writing, so an entry is never split across parts, and a part can
// exceed kSplitSize by its last entry.
void VSplitableLogFile::AppendFormattedString(const char* inFormat, ...)
{
    CheckLogSize();
    if (fStream == nullptr)
        return;
    CheckEndOfLine();
    va_list args;
    va_start(args, inFormat);
    _Wrote(std::vfprintf(fStream, inFormat, args));
    va_end(args);
}

// A null text still lets a due split happen but writes nothing.
void VSplitableLogFile::AppendString(const char* inText)
{
    CheckLogSize();
    if (fStream == nullptr || inText == nullptr)
        return;
    CheckEndOfLine();
    const size_t length = std::strlen(inText);
    _Wrote(static_cast<long>(std::fwrite(inText, 1, length, fStream)));
}

void VSplitableLogFile::AppendString(const VString& inText)
{
    CheckLogSize();
    if (fStream == nullptr)
        return;
    CheckEndOfLine();
    StStringConverter<char> bytes(inText, fCharSet);
    _Wrote(static_cast<long>(std::fwrite(bytes.GetCPointer(), 1, bytes.GetSize(), fStream)));
}

}  // namespace qelt
