/*
 * A buffered stream over one file. The constructor retains the file, opening for reading or for
 * writing gets a descriptor and one buffer, and closing releases both. The buffer holds a window
 * of the file: fBufferStart is the file offset of its first byte and fBufferFill how many of its
 * bytes are valid. Reads refill the window from the descriptor when it misses; writes gather bytes
 * in the window and hand them to the descriptor through _WriteOut. fFileSize is the size the
 * stream believes, raised by writes and set by DoSetSize, and written to the descriptor when
 * closing for writing is asked to set the size.
 */
#include "files/VFileStream.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "files/VFile.h"
#include "files/VFileDesc.h"
#include "kernel/VMemory.h"
#include "runtime/VErrorBase.h"

namespace qelt {

namespace {

constexpr VError kErrEndOfData = QeltError(200);
constexpr VError kErrNotWriting = QeltError(204);
constexpr VError kErrNoFile = QeltError(205);
// Every buffer is capped at the largest signed 32-bit value; from kLargeFile (2^31) on, a reading
// buffer is no longer fitted to the file's size.
constexpr uint64_t kLargestBuffer = 2147483647;
constexpr uint64_t kLargeFile = 2147483648ull;
const int kBufferTag = static_cast<int>(FourCC("stmf"));

}  // namespace

// The retain here is balanced by the release in the destructor.
VFileStream::VFileStream(const VFile* inFile, unsigned int inOpenOptions) : fFile(inFile), fOpenOptions(inOpenOptions)
{
    if (fFile != nullptr)
        fFile->Retain();
}

VFileStream::~VFileStream()
{
    ReleaseBuffer();
    delete fDesc;
    if (fFile != nullptr)
        fFile->Release();
}

// ---- the buffer ----------------------------------------------------------------

void VFileStream::_Allocate(uint64_t inSize)
{
    // The size halves on each failed allocation, 1 MiB, 512 KiB and so on down to 1 byte. If even
    // that fails, the buffer stays null with size 0, and transfers then go straight to the
    // descriptor.
    fBuffer = nullptr;
    fBufferSize = 0;
    uint64_t size = inSize;
    while (size > 0) {
        fBuffer = static_cast<char*>(VMemory::NewPtr(static_cast<size_t>(size), kBufferTag));
        if (fBuffer != nullptr) {
            fBufferSize = size;
            break;
        }
        if (size == 1)
            break;
        size /= 2;
    }
    fBufferStart = 0;
    fBufferFill = 0;
}

uint64_t VFileStream::_ReadingBufferSize(uint64_t inMax) const
{
    // A negative size counts as zero. A 3000-byte file with inMax 65536 gets 3000 bytes, an empty
    // file gets inMax, and a file of 2^31 bytes or more gets min(inMax, kLargestBuffer).
    uint64_t size = static_cast<uint64_t>(fFileSize < 0 ? 0 : fFileSize);
    if (size >= kLargeFile)
        return std::min(inMax, kLargestBuffer);
    return (size != 0 && size < inMax) ? size : inMax;
}

void VFileStream::ReleaseBuffer()
{
    VMemory::DisposePtr(fBuffer);
    fBuffer = nullptr;
    fBufferSize = 0;
    fBufferStart = 0;
    fBufferFill = 0;
}

void VFileStream::AllocateBuffer(uint64_t inWanted)
{
    // A buffer that already exists is kept whatever its size, and only the window is emptied. A
    // wanted size of 0, or one above fMaxBufferSize, gives fMaxBufferSize.
    if (fBuffer == nullptr)
        _Allocate((inWanted != 0 && inWanted <= fMaxBufferSize) ? inWanted : fMaxBufferSize);
    fBufferStart = 0;
    fBufferFill = 0;
}

void VFileStream::SetBufferSize(uint64_t inSize)
{
    // Pending writes go out before the release below, which would otherwise drop them.
    if (IsWriting())
        Flush();
    ReleaseBuffer();
    fMaxBufferSize = inSize;
    if (IsReading()) {
        uint64_t size = static_cast<uint64_t>(fFileSize < 0 ? 0 : fFileSize);
        _Allocate(size >= kLargestBuffer ? std::min(inSize, kLargestBuffer)
                                         : ((size != 0 && size < inSize) ? size : inSize));
    } else if (IsWriting()) {
        _Allocate(std::min(inSize, kLargestBuffer));
    }
}

VError VFileStream::_WriteOut()
{
    if (fBufferFill == 0)
        return VE_OK;
    // The bytes go at fBufferStart. On success the empty window moves just past them; on failure
    // the fill is kept, so a later flush tries again.
    VError err = fDesc->PutData(fBuffer, static_cast<size_t>(fBufferFill), fBufferStart);
    if (err == VE_OK) {
        fBufferStart += static_cast<long long>(fBufferFill);
        fBufferFill = 0;
    }
    return err;
}

// ---- open and close ----------------------------------------------------------------

VError VFileStream::DoOpenReading()
{
    if (fFile == nullptr) {
        _ThrowError(kErrNoFile);
        return kErrNoFile;
    }
    if (fDesc == nullptr) {
        // A descriptor that is already open is reused, and the size is read again.
        VError err = fFile->Open(FA_READ, &fDesc, kFileOptionReadAhead);
        if (err != VE_OK)
            return err;
    }
    fFileSize = fDesc->GetSize();
    if (fBuffer == nullptr)
        _Allocate(_ReadingBufferSize(fMaxBufferSize));
    fBufferStart = 0;
    fBufferFill = 0;
    return VE_OK;
}

VError VFileStream::DoOpenWriting()
{
    if (fFile == nullptr) {
        _ThrowError(kErrNoFile);
        return kErrNoFile;
    }
    // A stream that already holds a descriptor cannot open for writing, and 204 is raised.
    if (fDesc != nullptr) {
        _ThrowError(kErrNotWriting);
        return kErrNotWriting;
    }
    VError err = fFile->Open(FA_SHARED, &fDesc, fOpenOptions);
    if (err != VE_OK)
        return err;
    fFileSize = fDesc->GetSize();
    if (fBuffer == nullptr)
        _Allocate(std::min(fMaxBufferSize, kLargestBuffer));
    fBufferStart = 0;
    fBufferFill = 0;
    return VE_OK;
}

VError VFileStream::DoCloseReading()
{
    ReleaseBuffer();
    delete fDesc;
    fDesc = nullptr;
    return VE_OK;
}

VError VFileStream::DoCloseWriting(bool inSetSize)
{
    ReleaseBuffer();
    VError err = VE_OK;
    // With inSetSize, the file is cut or extended to the size the stream tracked.
    if (inSetSize && fDesc != nullptr)
        err = fDesc->SetSize(fFileSize);
    delete fDesc;
    fDesc = nullptr;
    return err;
}

// ---- transfers ----------------------------------------------------------------------

VError VFileStream::DoGetData(void* outBuffer, unsigned long* ioCount)
{
    const uint64_t asked = *ioCount;
    char* out = static_cast<char*>(outBuffer);
    const long long pos = GetPos();
    uint64_t copied = 0;
    // Bytes the window already holds are served first; if they cover the whole request, the
    // descriptor is not touched.
    if (fBufferFill > 0 && pos >= fBufferStart && pos < fBufferStart + static_cast<long long>(fBufferFill)) {
        uint64_t available = fBufferFill - static_cast<uint64_t>(pos - fBufferStart);
        copied = std::min(asked, available);
        std::memcpy(out, fBuffer + (pos - fBufferStart), static_cast<size_t>(copied));
        if (copied == asked)
            return VE_OK;
    }
    const uint64_t rest = asked - copied;
    const long long at = pos + static_cast<long long>(copied);
    VError err = VE_OK;
    // A remainder no larger than the buffer refills it at the first missing byte. With a 4096-byte
    // buffer, a 10-byte read at offset 100 of a 1000-byte file loads bytes 100 to 999. Larger
    // remainders are read straight into the caller's memory.
    if (fBufferSize > 0 && rest <= fBufferSize) {
        // Refill: the fill is what the descriptor really delivered, so a file
        // that shrank since it was opened never shows stale bytes.
        fBufferStart = at;
        fBufferFill = 0;
        uint64_t want = (fFileSize > at) ? std::min(static_cast<uint64_t>(fFileSize - at), fBufferSize) : 0;
        size_t got = 0;
        if (want > 0)
            err = fDesc->GetData(fBuffer, static_cast<size_t>(want), at, &got);
        fBufferFill = got;
        uint64_t n = std::min<uint64_t>(got, rest);
        std::memcpy(out + copied, fBuffer, static_cast<size_t>(n));
        copied += n;
    } else {
        size_t got = 0;
        err = fDesc->GetData(out + copied, static_cast<size_t>(rest), at, &got);
        copied += got;
    }
    *ioCount = static_cast<unsigned long>(copied);
    // The descriptor's end-of-data error is not passed on as such: a short count answers
    // kErrEndOfData, and a full one answers VE_OK.
    if (err != VE_OK && err != kErrEndOfData)
        return err;
    return copied < asked ? kErrEndOfData : VE_OK;
}

VError VFileStream::DoPutData(const void* inBytes, unsigned long inCount)
{
    const char* src = static_cast<const char*>(inBytes);
    uint64_t left = inCount;
    const long long start = GetPos();
    long long at = start;
    // Bytes that land inside the window or right after its end are merged into it. With an 8-byte
    // buffer holding 5 bytes from 0, writing 6 bytes at 5 copies 3, makes the fill 8 and leaves 3
    // bytes.
    if (fBufferSize > 0 && fBufferFill > 0) {
        const long long end = fBufferStart + static_cast<long long>(fBufferFill);
        if (at >= fBufferStart && at <= end) {
            uint64_t offset = static_cast<uint64_t>(at - fBufferStart);
            uint64_t n = std::min(left, fBufferSize - offset);
            std::memcpy(fBuffer + offset, src, static_cast<size_t>(n));
            fBufferFill = std::max(fBufferFill, offset + n);
            src += n;
            left -= n;
            at += static_cast<long long>(n);
        }
        if (left > 0) {
            // The buffer is full, or the bytes go elsewhere: write it out.
            if (VError err = _WriteOut(); err != VE_OK)
                return err;
        }
    }
    if (left > 0) {
        // A remainder as large as the buffer, or any remainder when there is no buffer, goes
        // straight to the descriptor. A smaller one starts a new window at its own position.
        if (left >= fBufferSize) {
            if (VError err = fDesc->PutData(src, static_cast<size_t>(left), at); err != VE_OK)
                return err;
        } else {
            std::memcpy(fBuffer, src, static_cast<size_t>(left));
            fBufferStart = at;
            fBufferFill = left;
        }
    }
    // Writes only raise the tracked size; only DoSetSize lowers it.
    if (start + static_cast<long long>(inCount) > fFileSize)
        fFileSize = start + static_cast<long long>(inCount);
    return VE_OK;
}

VError VFileStream::DoFlush()
{
    VError err = _WriteOut();
    VError flushErr = fDesc != nullptr ? fDesc->Flush() : VE_OK;
    // The empty window restarts at the current position. An error from writing out takes
    // precedence over the descriptor's flush error.
    fBufferStart = GetPos();
    fBufferFill = 0;
    return err != VE_OK ? err : flushErr;
}

// ---- position and size ------------------------------------------------------------------

VError VFileStream::DoSetPos(long long inPos)
{
    // When writing, a position past the window's end writes it out first. A position past the
    // tracked size extends the file there; moving back keeps the window.
    if (IsWriting()) {
        VError err = VE_OK;
        if (inPos > fBufferStart + static_cast<long long>(fBufferFill))
            err = DoFlush();
        if (err == VE_OK && inPos > fFileSize) {
            err = fDesc->SetSize(inPos);
            if (err == VE_OK)
                fFileSize = inPos;
        }
        return err;
    }
    // When reading, a position beyond the size is refused with 200 and the window is left as it
    // is.
    if (inPos > fFileSize) {
        _ThrowError(kErrEndOfData);
        return kErrEndOfData;
    }
    return VE_OK;
}

VError VFileStream::DoSetSize(long long inSize)
{
    // The file first: a size it refuses leaves the buffered bytes, which may
    // be on disk nowhere else, as they were.
    VError err = fDesc->SetSize(inSize);
    if (err != VE_OK)
        return err;
    fFileSize = inSize;
    // The window is clipped to the new size: emptied if it starts at or beyond it, cut if it
    // crosses it.
    const long long end = fBufferStart + static_cast<long long>(fBufferFill);
    if (fBufferStart >= inSize)
        fBufferFill = 0;
    else if (end > inSize)
        fBufferFill = static_cast<uint64_t>(inSize - fBufferStart);
    return VE_OK;
}

long long VFileStream::DoGetSize() { return fFileSize; }

}  // namespace qelt
