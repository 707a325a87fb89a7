/*
 * Implements the base stream that concrete streams extend through the Do* hooks: it tracks the
 * open mode, the position fPos and a sticky error fError, and most operations return early while
 * fError is set. Callers open with OpenReading or OpenWriting, transfer bytes, numbers, values or
 * text, then close with the matching Close call. Numbers are byte-swapped when fNeedSwap is set,
 * and text goes through a decoder or encoder retained for fCharSet. When an in-place buffer
 * exists, a raw write window into it is opened after a write and folded back into fPos and the
 * buffer's data size before any step that moves or grows the block. An optional progress indicator
 * is fed the current position after transfers.
 */
#include "files/VStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "kernel/StStringConverter.h"
#include "kernel/VMemory.h"
#include "kernel/VString.h"
#include "kernel/VTextConverter.h"
#include "kernel/VTextConverters.h"
#include "kernel/VValue.h"
#include "kernel/VValueInfo.h"
#include "runtime/VErrorBase.h"
#include "runtime/VProgressIndicator.h"
#include "values/VArrayString.h"
#include "runtime/VErrorContext.h"

namespace qelt {

namespace {

// Error codes raised by the stream. kErrEndOfData is the one that several text readers below treat
// as a normal end rather than a failure.
constexpr VError kErrBeforeStart = QeltError(3);
constexpr VError kErrMemory = QeltError(100);
constexpr VError kErrEndOfData = QeltError(200);
constexpr VError kErrNotOpen = QeltError(201);
constexpr VError kErrAlreadyOpen = QeltError(202);
constexpr VError kErrNotReading = QeltError(203);
constexpr VError kErrNotWriting = QeltError(204);
constexpr VError kErrStopped = QeltError(206);
constexpr VError kErrBadTag = QeltError(207);
constexpr VError kErrCannotUnget = QeltError(211);

// Throws into the error context but leaves fError untouched, so misuse of the open and close state
// does not poison later calls on the stream.
VError Raise(VError err)
{
    _ThrowError(err);
    return err;
}

}  // namespace

VStream::VStream() = default;

// Drops the converters and the indicator reference taken in SetProgressIndicator.
VStream::~VStream()
{
    _ReleaseConverters();
    ReleaseRefCountable(fProgress);
}

VStream::UnderlyingData VStream::GetUnderlyingData() const
{
    return UnderlyingData{};
}

// Default hooks succeed without doing anything, so a concrete stream overrides only those it
// needs.
VError VStream::DoOpenReading() { return VE_OK; }
VError VStream::DoOpenWriting() { return VE_OK; }
VError VStream::DoCloseReading() { return VE_OK; }
VError VStream::DoCloseWriting(bool) { return VE_OK; }
VError VStream::DoUngetData(const void*, unsigned long) { return VE_OK; }
VError VStream::DoSetPos(long long) { return VE_OK; }
VError VStream::DoFlush() { return VE_OK; }

// Throws and also records the error in fError, so later calls on the stream return it at once
// until it is cleared.
VError VStream::_ThrowAndStore(VError err)
{
    _ThrowError(err);
    _StoreError(err);
    return err;
}

// Reverses the bytes in place: for size 4, 01 02 03 04 becomes 04 03 02 01. Sizes 0 and 1 leave
// the value unchanged.
void VStream::_SwapBytes(void* value, unsigned long size)
{
    unsigned char* p = static_cast<unsigned char*>(value);
    std::reverse(p, p + size);
}

void VStream::SetProgressIndicator(VProgressIndicator* indicator)
{
    // Writes through the window are not reported.
    _CloseWriteWindow();
    // Retaining before releasing keeps the indicator alive when the same indicator is passed
    // again.
    RetainRefCountable(indicator);
    ReleaseRefCountable(fProgress);
    fProgress = indicator;
}

void VStream::_BeginProgressSession(long long max, const char* message)
{
    // OpenWriting passes -1 as the maximum because no size is known while writing.
    if (fProgress != nullptr)
        fProgress->BeginSession(max, VString(message));
}

void VStream::_EndProgressSession()
{
    if (fProgress != nullptr)
        fProgress->EndSession();
}

// The session's value is the position, the bytes moved so far, so that the
// indicator's fraction against the stream's size is meaningful.
bool VStream::_ReportProgress(unsigned long)
{
    // Returns true when there is no indicator. It returns false only when the indicator asks to
    // stop, and the size argument is ignored.
    return fProgress == nullptr || fProgress->Progress(GetPos());
}

VError VStream::_ReportWrite(unsigned long)
{
    // _ReportProgress written out: this runs after every write.
    if (fProgress != nullptr && !fProgress->Progress(GetPos()))
        _ThrowAndStore(kErrStopped);
    // Returns the stored error, which is kErrStopped when the indicator refused, so a write result
    // reflects a stop.
    return fError;
}

// --- open and close ---------------------------------------------------------

VError VStream::OpenReading()
{
    // Opening a second time, in either mode, is refused without storing an error.
    if (fIsReading || fIsWriting)
        return Raise(kErrAlreadyOpen);
    if (fReadingRefused)
        return Raise(kErrNotReading);
    // The decoder is retained before the hook runs, so a charset without a converter fails before
    // DoOpenReading touches anything.
    VError convErr = _RetainDecoder();
    if (convErr != VE_OK)
        return convErr;
    fPos = 0;
    // A failing hook leaves fIsReading false, so the stream stays closed with the error stored.
    _StoreError(DoOpenReading());
    if (fError != VE_OK)
        return fError;
    fIsReading = true;
    // The maximum is the stream's size, which matches the position later passed to Progress.
    _BeginProgressSession(DoGetSize(), "Reading From Stream");
    return fError;
}

VError VStream::OpenWriting()
{
    if (fIsReading || fIsWriting)
        return Raise(kErrAlreadyOpen);
    if (fWritingRefused)
        return Raise(kErrNotWriting);
    // As in OpenReading, the encoder is checked first and the writing flag is set only after the
    // hook succeeds.
    VError convErr = _RetainEncoder();
    if (convErr != VE_OK)
        return convErr;
    fPos = 0;
    _StoreError(DoOpenWriting());
    if (fError != VE_OK)
        return fError;
    fIsWriting = true;
    _BeginProgressSession(-1, "Writing to Stream");
    return fError;
}

// Opens for reading, then checks a leading unsigned int tag. On a match the read continues after
// the tag. If the tag matches in the other byte order, fNeedSwap is flipped so later numeric reads
// swap. For example, a tag 0x01020304 written in the other order reads as 0x04030201 and matches
// after the second swap. Otherwise the stream is rewound to 0 and kErrBadTag is raised, with the
// stream still open for reading.
VError VStream::OpenReading(unsigned int tag)
{
    VError err = OpenReading();
    if (err != VE_OK)
        return err;
    unsigned int value = 0;
    unsigned long got = 0;
    // A short or failed read returns kErrBadTag with the stream left open and positioned after
    // whatever was read.
    if (GetData(&value, sizeof(value), &got) != VE_OK || got != sizeof(value))
        return kErrBadTag;  // the read's own error stays stored
    if (fNeedSwap)
        _SwapBytes(&value, sizeof(value));
    if (value == tag)
        return fError;
    // Reversing again gives the byte order opposite to the one just compared.
    _SwapBytes(&value, sizeof(value));
    if (value == tag) {
        SetNeedSwap(!fNeedSwap);
        return fError;
    }
    // The rewind is attempted only when no error is stored, and fPos follows the hook only if it
    // succeeded.
    if (fError == VE_OK) {
        _StoreError(DoSetPos(0));
        if (fError == VE_OK)
            fPos = 0;
    }
    return Raise(kErrBadTag);
}

VError VStream::CloseReading()
{
    if (!fIsReading)
        return Raise(kErrNotReading);
    // The hook's result is ignored, and the return value is any error stored earlier.
    DoCloseReading();
    _EndProgressSession();
    fIsReading = false;
    return fError;
}

VError VStream::CloseWriting(bool flag)
{
    if (!fIsWriting)
        return Raise(kErrNotWriting);
    // A flush is skipped after an earlier error so that the pending bytes of a failed stream are
    // not pushed out.
    if (fError == VE_OK)
        _StoreError(DoFlush());
    // The concrete close may still fail (a file cut to its final size): that
    // failure is the close's result, never lost.
    VError closeError = DoCloseWriting(flag);
    if (fError == VE_OK)
        _StoreError(closeError);
    _EndProgressSession();
    // Folding the window here makes the buffer's data size final before the writing flag drops.
    _CloseWriteWindow();
    fIsWriting = false;
    return fError;
}

VError VStream::SetReadOnly(bool readOnly)
{
    // Only a flag checked by the next OpenWriting; an already open stream is not affected.
    fWritingRefused = readOnly;
    return VE_OK;
}

VError VStream::SetWriteOnly(bool writeOnly)
{
    fReadingRefused = writeOnly;
    return VE_OK;
}

VError VStream::Flush()
{
    if (!fIsWriting)
        return Raise(kErrNotWriting);
    _StoreError(DoFlush());
    return fError;
}

// --- position and size ------------------------------------------------------

VError VStream::SetPos(long long pos)
{
    // A stored error blocks the move entirely, and fPos keeps its value.
    if (fError != VE_OK)
        return fError;
    if (!fIsReading && !fIsWriting)
        return _ThrowAndStore(kErrNotOpen);
    // The window is folded first so that bytes written through it are counted before fPos is
    // replaced.
    _CloseWriteWindow();
    _StoreError(DoSetPos(pos));
    if (fError == VE_OK)
        fPos = pos;
    return fError;
}

VError VStream::SetPosByOffset(long long offset)
{
    if (fError != VE_OK)
        return fError;
    if (!fIsReading && !fIsWriting)
        return _ThrowAndStore(kErrNotOpen);
    // Before the start, or so far beyond it that the position cannot be held.
    const long long pos = GetPos();
    // With pos 10, an offset of -11 fails since -11 < -10, while -10 moves to 0. A positive offset
    // fails when pos + offset would pass LLONG_MAX.
    if ((offset < 0 && offset < -pos) || (offset > 0 && pos > LLONG_MAX - offset))
        return _ThrowAndStore(kErrBeforeStart);
    return SetPos(pos + offset);
}

VError VStream::SetSize(long long size)
{
    if (fError != VE_OK)
        return fError;
    if (!fIsWriting)
        return _ThrowAndStore(kErrNotWriting);
    // An end before the start: refused here for every kind of stream, before
    // the concrete stream changes anything.
    if (size < 0)
        return _ThrowAndStore(kErrBeforeStart);
    _CloseWriteWindow();
    _StoreError(DoSetSize(size));
    // The position is pulled back to the new end: at fPos 100, SetSize(40) leaves fPos 40. A
    // larger size leaves fPos alone.
    if (fError == VE_OK && fPos > size)
        fPos = size;
    return fError;
}

long long VStream::GetSize()
{
    // Goes straight to the hook with no open or error check.
    return DoGetSize();
}

// --- bytes ------------------------------------------------------------------

VError VStream::GetData(void* buffer, unsigned long size, unsigned long* read)
{
    if (fError != VE_OK)
        return fError;
    if (!fIsReading)
        return _ThrowAndStore(kErrNotReading);
    // count is in-out for the hook. Any larger value it reports is clamped to size, so fPos never
    // moves past what the caller asked for.
    unsigned long count = size;
    // The hook's error is stored, but the bytes it did deliver still count toward fPos and *read.
    _StoreError(DoGetData(buffer, &count));
    if (count > size)
        count = size;
    fPos += static_cast<long long>(count);
    if (read != nullptr)
        *read = count;
    // Progress is checked only for non-empty reads, and a stop is stored only when no other error
    // already is.
    if (size != 0 && !_ReportProgress(size) && fError == VE_OK)
        _ThrowAndStore(kErrStopped);
    return fError;
}

VError VStream::_PutData(const void* buffer, unsigned long size)
{
    if (fError != VE_OK)
        return fError;
    if (!fIsWriting)
        return _ThrowAndStore(kErrNotWriting);
    // The concrete write moves or grows the block: the window closes first.
    _CloseWriteWindow();
    // fPos moves only when the hook succeeds. A failing write leaves the position where it was.
    _StoreError(DoPutData(buffer, size));
    if (fError == VE_OK) {
        fPos += static_cast<long long>(size);
        if (size != 0)
            _ReportWrite(size);
        // Reopens the window at the new fPos so that following small writes can go straight into
        // the buffer's spare capacity.
        _OpenWriteWindow();
    }
    return fError;
}

void VStream::_OpenWriteWindow()
{
    // No window while an indicator, byte swapping, an error or a non-writing state is present,
    // because writes through the window bypass progress reports, swapping and checks.
    if (fInPlaceBuffer == nullptr || fError != VE_OK || !fIsWriting || fProgress != nullptr || fNeedSwap ||
        fPos < 0)
        return;
    char* data = static_cast<char*>(fInPlaceBuffer->GetDataPtr());
    uint64_t capacity = fInPlaceBuffer->GetAllocatedSize();
    // A position past the allocated size gives no window. A position equal to it gives an empty
    // window, with start equal to end.
    if (data == nullptr || static_cast<uint64_t>(fPos) > capacity)
        return;
    // The window runs from fPos to the allocated end. With capacity 1024 and fPos 100, it offers
    // 924 bytes.
    fWriteStart = data + fPos;
    fWriteNext = fWriteStart;
    fWriteEnd = data + capacity;
}

// Expects an open window and an in-place buffer. It adds the bytes written through the window to
// fPos and raises the data size to the furthest byte written. The size never shrinks.
void VStream::_FoldWriteWindow()
{
    fPos += fWriteNext - fWriteStart;
    uint64_t written = static_cast<uint64_t>(fWriteNext - static_cast<char*>(fInPlaceBuffer->GetDataPtr()));
    if (written > fInPlaceBuffer->GetDataSize())
        fInPlaceBuffer->SetDataSize(written);
    fWriteStart = nullptr;
    fWriteNext = nullptr;
    fWriteEnd = nullptr;
}

// Data size including bytes written through the open window but not yet folded. With data size 50
// and the window's next byte at offset 80, the result is 80.
uint64_t VStream::_InPlaceSize() const
{
    uint64_t size = fInPlaceBuffer->GetDataSize();
    if (fWriteNext == nullptr)
        return size;
    uint64_t written = static_cast<uint64_t>(fWriteNext - static_cast<const char*>(fInPlaceBuffer->GetDataPtr()));
    return written > size ? written : size;
}

VError VStream::UngetData(const void* buffer, unsigned long size)
{
    // After an end of data, a non-empty unget is still allowed, so readers that hit the end can
    // push back the bytes they did not use. Any other stored error blocks it.
    if (fError != VE_OK) {
        if (fError != kErrEndOfData || size == 0)
            return fError;
    } else if (size == 0) {
        return VE_OK;
    }
    if (!fIsReading)
        return _ThrowAndStore(kErrNotReading);
    // No more bytes can be pushed back than lie before the position: at fPos 3, ungetting 4 bytes
    // is refused.
    if (fPos < 0 || static_cast<unsigned long long>(fPos) < size)
        return _ThrowAndStore(kErrCannotUnget);
    _StoreError(DoUngetData(buffer, size));
    if (fError == VE_OK)
        fPos -= static_cast<long long>(size);
    return fError;
}

// --- arrays of numbers ------------------------------------------------------

VError VStream::_GetNumbers(void* buffer, int* count, unsigned long elementSize)
{
    if (fError != VE_OK || !fIsReading) {
        *count = 0;
        if (fError == VE_OK)
            _ThrowAndStore(kErrNotReading);
        return fError;
    }
    if (*count <= 0) {
        *count = 0;
        return fError;
    }
    unsigned long asked = static_cast<unsigned long>(*count) * elementSize;
    unsigned long got = asked;
    _StoreError(DoGetData(buffer, &got));
    if (got > asked)
        got = asked;
    fPos += static_cast<long long>(got);
    if (!_ReportProgress(asked) && fError == VE_OK)
        _ThrowAndStore(kErrStopped);
    unsigned long whole = got / elementSize;
    *count = static_cast<int>(whole);
    // Only whole elements are swapped, each in place in the caller's buffer.
    if (fNeedSwap && elementSize > 1) {
        unsigned char* p = static_cast<unsigned char*>(buffer);
        for (unsigned long i = 0; i < whole; ++i)
            _SwapBytes(p + i * elementSize, elementSize);
    }
    return fError;
}

VError VStream::_PutNumbersOutOfWindow(const void* buffer, int count, unsigned long elementSize)
{
    // Unswapped and single-byte elements go straight to _PutData, and a negative count writes zero
    // bytes.
    if (!fNeedSwap || count <= 0 || elementSize < 2)
        return _PutData(buffer, count > 0 ? static_cast<unsigned long>(count) * elementSize : 0);
    return _PutSwappedNumbers(buffer, count, elementSize);
}

VError VStream::_PutSwappedNumbers(const void* buffer, int count, unsigned long elementSize)
{
    const unsigned long bytes = static_cast<unsigned long>(count) * elementSize;
    if (fError != VE_OK)
        return fError;
    if (!fIsWriting)
        return _ThrowAndStore(kErrNotWriting);
    // The caller's array stays unchanged: swap a copy.
    unsigned char* copy = static_cast<unsigned char*>(_AllocTemp(bytes));
    if (copy == nullptr)
        return _ThrowAndStore(kErrMemory);
    std::memcpy(copy, buffer, bytes);
    for (unsigned long i = 0; i < bytes; i += elementSize)
        _SwapBytes(copy + i, elementSize);
    PutData(copy, bytes);
    _FreeTemp(copy);
    return fError;
}

// Each getter fixes the element size, and swapping follows fNeedSwap.
VError VStream::GetWords(short* buffer, int* count) { return _GetNumbers(buffer, count, sizeof(short)); }
VError VStream::GetLongs(int* buffer, int* count) { return _GetNumbers(buffer, count, sizeof(int)); }
VError VStream::GetLong8s(long long* buffer, int* count) { return _GetNumbers(buffer, count, sizeof(long long)); }
VError VStream::GetReals(double* buffer, int* count) { return _GetNumbers(buffer, count, sizeof(double)); }

// --- values -----------------------------------------------------------------

VError VStream::PutValue(const VValue& value, bool withKind)
{
    // The kind is written as an unsigned short before the value, and values without info write
    // VK_UNDEFINED. GetValue reads it back in that order.
    if (withKind && fError == VE_OK) {
        const VValueInfo* info = value.GetValueInfo();
        unsigned short kind = info != nullptr ? info->GetKey() : static_cast<unsigned short>(VK_UNDEFINED);
        Put(kind);
    }
    return value.WriteToStream(this, 0);
}

// Reads the unsigned short kind, swapping it if fNeedSwap is set, builds an empty value of that
// kind and fills it from the stream. It returns nullptr when the kind cannot be read or no value
// exists for it.
VValue* VStream::GetValue()
{
    if (fError != VE_OK)
        return nullptr;
    if (!fIsReading) {
        _ThrowAndStore(kErrNotReading);
        return nullptr;
    }
    unsigned short kind = 0;
    if (GetData(&kind, sizeof(kind)) != VE_OK)
        return nullptr;
    if (fNeedSwap)
        _SwapBytes(&kind, sizeof(kind));
    VValue* value = VValue::NewValueFromValueKind(kind);
    if (value == nullptr)
        return nullptr;
    value->ReadFromStream(this, 0);
    return value;
}

// Writes each byte as two uppercase hex digits, high nibble first, so 0x3C becomes "3C". It stops
// at the first stored error.
VError VStream::PutHexBytes(const void* bytes, unsigned long count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (unsigned long i = 0; i < count && fError == VE_OK; ++i) {
        char high = kDigits[p[i] >> 4];
        char low = kDigits[p[i] & 0x0F];
        if (PutData(&high, 1) == VE_OK)
            PutData(&low, 1);
    }
    return fError;
}

// Opens this stream for reading itself, so it must be closed on entry. It rewinds and copies its
// content to dest in pieces of up to 4096 bytes, then closes reading directly. It returns the
// first error from either side, while a read error also stays stored in this stream.
VError VStream::PutContentInto(VStream* dest)
{
    if (dest == nullptr)
        return Raise(kErrNotWriting);
    VError err = OpenReading();
    if (err != VE_OK)
        return err;
    if (fError == VE_OK) {
        _StoreError(DoSetPos(0));
        if (fError == VE_OK)
            fPos = 0;
    }
    VError first = fError;
    long long remaining = DoGetSize();
    char buffer[4096];
    while (first == VE_OK && remaining > 0) {
        // Pieces are the smaller of what remains and the buffer: a 10000-byte stream goes over as
        // 4096, 4096 and 1808.
        unsigned long piece = static_cast<unsigned long>(std::min<long long>(remaining, sizeof(buffer)));
        unsigned long got = 0;
        first = GetData(buffer, piece, &got);
        if (first != VE_OK)
            break;
        first = dest->PutData(buffer, got);
        remaining -= static_cast<long long>(piece);
    }
    DoCloseReading();
    _EndProgressSession();
    fIsReading = false;
    return first;
}

void* VStream::_AllocTemp(unsigned long size)
{
    // Temporary blocks come from VMemory and must be freed with _FreeTemp.
    return VMemory::NewPtr(size, static_cast<int>(FourCC("stm ")));
}

void VStream::_FreeTemp(void* block)
{
    VMemory::DisposePtr(block);
}

// --- text -------------------------------------------------------------------

namespace {

constexpr VError kErrNoConverter = QeltError(208);
constexpr VError kErrConversion = QeltError(210);
constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;

// Only these two charsets take the direct unit paths in GetText and GetTextLine.
bool IsUTF16CharSet(CharSet charSet)
{
    return charSet == VTC_UTF_16_BIGENDIAN || charSet == VTC_UTF_16_SMALLENDIAN;
}

// The validating UTF-8 automaton: 256 byte classes, then 9 states of 16
// transitions; state 0 accepts, state 1 rejects.
const unsigned char kUTF8Automaton[256 + 9 * 16] = {
    // 0x00-0x7F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x80-0x8F, 0x90-0x9F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    // 0xA0-0xBF
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    // 0xC0-0xC1, 0xC2-0xDF
    8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // 0xE0, 0xE1-0xEC, 0xED, 0xEE-0xEF, 0xF0, 0xF1-0xF3, 0xF4, 0xF5-0xFF
    10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3, 11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    // state 0: accepting
    0, 1, 2, 3, 5, 8, 7, 1, 1, 1, 4, 6, 1, 1, 1, 1,
    // state 1: rejecting
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // state 2: one continuation byte expected
    1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1,
    // state 3: two continuation bytes expected
    1, 2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1,
    // state 4: after E0 (A0-BF only)
    1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1,
    // state 5: after ED (80-9F only)
    1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1,
    // state 6: after F0 (90-BF only)
    1, 1, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,
    // state 7: three continuation bytes expected
    1, 3, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,
    // state 8: after F4 (80-8F only)
    1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

}  // namespace

// Runs the automaton over the bytes: each byte is mapped to a class, and the class selects the
// next state in a row of 16. The function returns false on the first rejection and true only if
// the input ends in the accepting state, so a multibyte sequence cut at the end gives false. Empty
// input gives true.
bool DetectUTF8(const void* bytes, int count)
{
    if (count < 1)
        return true;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    unsigned int state = 0;
    for (int i = 0; i < count; ++i) {
        unsigned int charClass = kUTF8Automaton[p[i]];
        state = kUTF8Automaton[256 + state * 16 + charClass];
        if (state == 1)
            return false;
    }
    return state == 0;
}

VError VStream::_RetainDecoder()
{
    if (fDecoder != nullptr)
        return VE_OK;
    // The converter is retained once and kept until _ReleaseConverters. An invalid one is released
    // at once and refused.
    VToUnicodeConverter* decoder = VTextConverters::Get()->RetainToUnicodeConverter(fCharSet);
    if (decoder == nullptr || !decoder->IsValid()) {
        if (decoder != nullptr)
            decoder->Release();
        return Raise(kErrNoConverter);
    }
    fDecoder = decoder;
    return VE_OK;
}

VError VStream::_RetainEncoder()
{
    if (fEncoder != nullptr)
        return VE_OK;
    VFromUnicodeConverter* encoder = VTextConverters::Get()->RetainFromUnicodeConverter(fCharSet);
    if (encoder == nullptr || !encoder->IsValid()) {
        if (encoder != nullptr)
            encoder->Release();
        return Raise(kErrNoConverter);
    }
    fEncoder = encoder;
    return VE_OK;
}

void VStream::_ReleaseConverters()
{
    if (fDecoder != nullptr) {
        fDecoder->Release();
        fDecoder = nullptr;
    }
    if (fEncoder != nullptr) {
        fEncoder->Release();
        fEncoder = nullptr;
    }
}

// Releases both converters and retains only the one the current mode needs. When the stream is
// closed, the converter is acquired at the next open.
VError VStream::SetCharSet(CharSet charSet)
{
    if (fError != VE_OK)
        return fError;
    _ReleaseConverters();
    fCharSet = charSet;
    if (fIsReading) {
        VError err = _RetainDecoder();
        if (err != VE_OK)
            _StoreError(err);
    } else if (fIsWriting) {
        VError err = _RetainEncoder();
        if (err != VE_OK)
            _StoreError(err);
    }
    return fError;
}

VError VStream::WriteBOM()
{
    unsigned long size = 0;
    // Writes the mark bytes for the current charset one by one through Put. A charset without a
    // mark writes nothing.
    const unsigned char* mark = VTextConverters::GetBOMForCharSet(fCharSet, &size);
    for (unsigned long i = 0; mark != nullptr && i < size; ++i)
        Put(mark[i]);
    return fError;
}

// Reads up to four leading bytes. A byte order mark selects its charset, and the bytes after it
// are pushed back: FF FE 41 00 selects UTF-16 small-endian and returns 41 00. Without a mark, a
// zero pattern or an optional UTF-8 check of up to 2048 bytes may override the default. All
// looked-at bytes except the mark are pushed back, and the chosen charset is set.
VError VStream::GuessCharSetFromLeadingBytes(CharSet defaultCharSet, bool analyseUTF8, bool* foundBOM)
{
    if (foundBOM != nullptr)
        *foundBOM = false;
    // Any stored error other than end of data just applies the default without reading.
    if (fError != VE_OK && fError != kErrEndOfData)
        return SetCharSet(defaultCharSet);
    // A previous end of data is cleared so the probe read can run.
    _StoreError(VE_OK);

    unsigned char bytes[4] = {0, 0, 0, 0};
    unsigned long got = 0;
    VError err;
    {
        // A short read leaves no error in the caller's context.
        StErrorContextInstaller silent(false, true);
        err = GetData(bytes, sizeof(bytes), &got);
    }
    if (err != VE_OK && err != kErrEndOfData)
        return err;
    _StoreError(VE_OK);

    CharSet chosen = defaultCharSet;
    bool mark = true;
    // The UTF-8 mark uses three bytes, so a fourth byte read is pushed back. The UTF-32 marks use
    // all four.
    if (got >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        chosen = VTC_UTF_8;
        if (got == 4)
            UngetData(bytes + 3, 1);
    } else if (got == 4 && bytes[0] == 0x00 && bytes[1] == 0x00 && bytes[2] == 0xFE && bytes[3] == 0xFF) {
        chosen = VTC_UTF_32_BIGENDIAN;
    } else if (got == 4 && bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0x00 && bytes[3] == 0x00) {
        chosen = VTC_UTF_32_SMALLENDIAN;
    } else if (got >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        chosen = VTC_UTF_16_BIGENDIAN;
        UngetData(bytes + 2, got - 2);
    } else if (got >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        chosen = VTC_UTF_16_SMALLENDIAN;
        UngetData(bytes + 2, got - 2);
    } else {
        mark = false;
    }
    if (mark) {
        if (foundBOM != nullptr)
            *foundBOM = true;
        return SetCharSet(chosen);
    }

    if (got == 4) {
        // Alternating zeros suggest UTF-16 text: 00 41 00 42 picks big-endian, and 41 00 42 00
        // picks small-endian.
        if (bytes[0] == 0 && bytes[1] != 0 && bytes[2] == 0 && bytes[3] != 0) {
            chosen = VTC_UTF_16_BIGENDIAN;
        } else if (bytes[0] != 0 && bytes[1] == 0 && bytes[2] != 0 && bytes[3] == 0) {
            chosen = VTC_UTF_16_SMALLENDIAN;
        } else if (defaultCharSet == VTC_UTF_16_BIGENDIAN || defaultCharSet == VTC_UTF_16_SMALLENDIAN) {
            bool ascii = true;
            for (unsigned char b : bytes)
                ascii = ascii && b >= 0x01 && b <= 0x7F;
            if (ascii)
                chosen = VTC_UTF_8;
        }
    }
    UngetData(bytes, got);

    // The peeked bytes are pushed back. Valid UTF-8, or nothing to read, overrides the earlier
    // choice. A window that ends inside a multibyte character fails DetectUTF8 and keeps that
    // choice.
    if (analyseUTF8 && fError == VE_OK) {
        long long left = DoGetSize() - GetPos();
        unsigned long want = left > 0 ? static_cast<unsigned long>(std::min<long long>(left, 2048)) : 0;
        unsigned char window[2048];
        unsigned long read = 0;
        if (want > 0) {
            StErrorContextInstaller silent(false, true);
            GetData(window, want, &read);
            if (fError == kErrEndOfData)
                _StoreError(VE_OK);
            UngetData(window, read);
        }
        if (read == 0 || DetectUTF8(window, static_cast<int>(read)))
            chosen = VTC_UTF_8;
    }
    return SetCharSet(chosen);
}

// Decodes the rest of the stream into text in chunks of up to 4096 bytes. Bytes the decoder leaves
// unconsumed, such as the first two bytes of a three-byte UTF-8 character at a chunk's end, are
// moved to the front and completed by the next read. Bytes still pending at the end raise a
// conversion error with a message.
VError VStream::GetText(VString& text)
{
    if (fError != VE_OK)
        return fError;
    if (!fIsReading)
        return _ThrowAndStore(kErrNotReading);
    if (fDecoder == nullptr)
        return _ThrowAndStore(kErrNoConverter);
    unsigned char buffer[4096];
    unsigned long pending = 0;
    for (;;) {
        long long left = DoGetSize() - GetPos();
        unsigned long room = sizeof(buffer) - pending;
        unsigned long want = left > 0 ? static_cast<unsigned long>(std::min<long long>(left, room)) : 0;
        if (want > 0) {
            unsigned long got = 0;
            GetData(buffer + pending, want, &got);
            pending += got;
        }
        unsigned long consumed = 0;
        // A failed conversion or one that consumes nothing ends the loop, and the bytes then
        // pending decide whether the error below is raised.
        if (!fDecoder->ConvertString(buffer, pending, &consumed, text) || consumed == 0)
            break;
        if (consumed > pending)
            consumed = pending;
        std::memmove(buffer, buffer + consumed, pending - consumed);
        pending -= consumed;
        if (fError != VE_OK || GetPos() >= DoGetSize())
            break;
    }
    if (pending > 0 && fError == VE_OK) {
        VString message("unterminated unicode conversion.");
        _ThrowError(kErrConversion, &message);
        _StoreError(kErrConversion);
    }
    return fError;
}

// Appends up to maxChars string units to text and returns the unused bytes to the stream. A
// maxChars below 1 reads nothing and returns the stored error.
VError VStream::GetText(VString& text, int maxChars, bool allowOvershoot)
{
    if (maxChars < 1 || fError != VE_OK)
        return fError;
    if (!fIsReading)
        return _ThrowAndStore(kErrNotReading);
    if (fDecoder == nullptr)
        return _ThrowAndStore(kErrNoConverter);
    const int startLength = text.GetLength();
    // Room for the characters asked, but never for more than the stream can
    // still deliver: a large maximum on a short stream allocates little.
    long long left = std::max<long long>(DoGetSize() - GetPos(), 0);
    // UTF-16 needs two bytes per unit, while other charsets get left + 16. For example, maxChars
    // 1000 with 30 bytes left in UTF-8 reserves 46 units.
    long long room = std::min<long long>(maxChars, IsUTF16CharSet(fCharSet) ? left / 2 : left + 16);
    // A total length above INT_MAX is refused as a memory error before any allocation.
    if (static_cast<long long>(startLength) + room > INT_MAX ||
        !text._ReallocBuffer(startLength + static_cast<int>(room), true))
        return _ThrowAndStore(kErrMemory);

    if (IsUTF16CharSet(fCharSet)) {
        // UTF-16 bytes are read straight into the string's buffer after its current content.
        UniChar* units = const_cast<UniChar*>(text.GetCPointer()) + startLength;
        unsigned long got = 0;
        // Asking for more than the room would only meet the end of data.
        unsigned long asked = static_cast<unsigned long>(maxChars) * 2;
        unsigned long fits = static_cast<unsigned long>(room) * 2;
        GetData(units, std::min(asked, fits), &got);
        // Asking past the end stores an end of data. For example, maxChars 10 with 8 bytes left
        // reads 8 bytes, which gives 4 units.
        if (asked > fits && fError == VE_OK)
            _ThrowAndStore(kErrEndOfData);
        if ((got & 1) != 0) {
            // Give back the half unit; an end of data met stays recorded.
            VError kept = fError;
            _StoreError(VE_OK);
            UngetData(reinterpret_cast<unsigned char*>(units) + got - 1, 1);
            if (fError == VE_OK)
                _StoreError(kept);
            --got;
        }
        unsigned long count = got / 2;
        // Units are swapped in place for big-endian, while small-endian bytes are used as they
        // are.
        if (fCharSet == VTC_UTF_16_BIGENDIAN) {
            for (unsigned long i = 0; i < count; ++i)
                units[i] = static_cast<UniChar>((units[i] >> 8) | (units[i] << 8));
        }
        // Sets the string's length to cover the units read.
        text.Validate(startLength + static_cast<int>(count));
        return fError;
    }

    StErrorContextInstaller filter(kErrEndOfData, VE_OK);
    unsigned char window[32];
    unsigned long pending = 0;
    int appended = 0;
    for (;;) {
        // Asks for two bytes per missing unit plus 10 bytes, limited by the free space in the
        // 32-byte window.
        long long wanted = static_cast<long long>(maxChars - appended) * 2 + 10;
        unsigned long ask = static_cast<unsigned long>(std::min<long long>(wanted, sizeof(window) - pending));
        unsigned long got = 0;
        if (ask > 0)
            GetData(window + pending, ask, &got);
        pending += got;
        const int before = text.GetLength();
        unsigned long consumed = 0;
        bool ok = fDecoder->ConvertString(window, pending, &consumed, text);
        if (consumed > pending)
            consumed = pending;
        int produced = text.GetLength() - before;
        // Still under the maximum: the unconsumed bytes are kept for the next round. The loop
        // stops on an error or when neither reading nor decoding advanced.
        if (ok && appended + produced < maxChars) {
            appended += produced;
            std::memmove(window, window + consumed, pending - consumed);
            pending -= consumed;
            if (fError != VE_OK || (got == 0 && consumed == 0))
                break;  // end of data (200 stays) or no progress possible
            continue;
        }
        // Exactly at the maximum: the undecoded bytes go back to the stream.
        if (ok && appended + produced == maxChars) {
            if (fError == kErrEndOfData)
                _StoreError(VE_OK);
            UngetData(window + consumed, pending - consumed);
            break;
        }
        // The decoding failed or went past the maximum.
        if (fError == kErrEndOfData)
            _StoreError(VE_OK);
        if (ok && allowOvershoot) {
            UngetData(window + consumed, pending - consumed);
            break;
        }
        // Drops this round's output and decodes again one character at a time, trying longer byte
        // prefixes until one yields units. With 3 units still allowed and a round producing 5, the
        // first 3 are kept and the rest of the bytes go back.
        text.Truncate(before, false);
        // Decode one character at a time until the maximum is reached.
        unsigned long used = 0;
        bool undecodable = false;
        while (appended < maxChars && used < pending) {
            bool progressed = false;
            for (unsigned long k = 1; used + k <= pending; ++k) {
                const int length = text.GetLength();
                unsigned long taken = 0;
                bool stepOk = fDecoder->ConvertString(window + used, k, &taken, text);
                int units = text.GetLength() - length;
                if (stepOk && units > 0) {
                    if (appended + units > maxChars) {
                        text.Truncate(length, false);
                        break;
                    }
                    appended += units;
                    used += taken > 0 ? taken : k;
                    progressed = true;
                    break;
                }
            }
            if (!progressed) {
                undecodable = appended < maxChars;
                break;
            }
        }
        // The error is raised only when some bytes yield no unit before the maximum is reached.
        // Otherwise the unused bytes are pushed back.
        if (undecodable) {
            _ThrowAndStore(kErrConversion);
        } else {
            UngetData(window + used, pending - used);
        }
        break;
    }
    return fError;
}

VError VStream::GetTextLine(VString& line, bool keepLineEnd, const UniChar* lineEndUnit)
{
    // The line is cleared first, so an early error returns it empty.
    line.Clear();
    if (fError != VE_OK)
        return fError;
    if (!fIsReading)
        return _ThrowAndStore(kErrNotReading);
    // End of data only ends the line: it is not reported to the caller's context.
    StErrorContextInstaller filter(kErrEndOfData, VE_OK);
    if (IsUTF16CharSet(fCharSet))
        return _GetTextLineUTF16(line, keepLineEnd, lineEndUnit);
    return _GetTextLineBytes(line, keepLineEnd, lineEndUnit);
}

// Reads one line and splits it on tab units into fields, keeping empty ones: "a", tab, tab, "b"
// gives "a", "" and "b". An empty line gives one empty field, and an end of data is returned
// together with the fields.
VError VStream::GetTTRLine(VArrayString& fields)
{
    fields.SetCount(0);
    VString line;
    VError err = GetTextLine(line, false, nullptr);
    if (err != VE_OK && err != kErrEndOfData)
        return err;
    const UniChar* units = line.GetCPointer();
    const int length = line.GetLength();
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        if (i == length || units[i] == 0x09) {
            VString piece;
            piece.FromUniString(units + start, i - start);
            fields.AppendString(piece);
            start = i + 1;
        }
    }
    return err;
}

// Reads 256-byte chunks and scans for the line end. That is the low byte of lineEndUnit when one
// is given, otherwise LF or CR. The bytes after the end are pushed back so the next call starts
// there. LF, CR LF and a lone CR each end a line, and a kept line end is stored as CR.
VError VStream::_GetTextLineBytes(VString& line, bool keepLineEnd, const UniChar* lineEndUnit)
{
    std::string bytes;
    bool readAny = false;
    bool appendCR = false;
    unsigned char chunk[256];
    for (;;) {
        unsigned long got = 0;
        GetData(chunk, sizeof(chunk), &got);
        if (got > 0)
            readAny = true;
        unsigned long i = 0;
        for (; i < got; ++i) {
            unsigned char b = chunk[i];
            if (lineEndUnit != nullptr ? b == static_cast<unsigned char>(*lineEndUnit & 0xFF)
                                       : (b == kLF || b == kCR))
                break;
        }
        if (i == got) {
            bytes.append(reinterpret_cast<const char*>(chunk), got);
            if (fError != VE_OK || got == 0) {
                // An unterminated last line still gets a CR when line ends are kept.
                if (fError == kErrEndOfData && keepLineEnd)
                    appendCR = true;
                break;
            }
            continue;
        }
        bytes.append(reinterpret_cast<const char*>(chunk), i);
        unsigned char b = chunk[i];
        if (lineEndUnit == nullptr && b == kLF) {
            UngetData(chunk + i + 1, got - i - 1);
            if (keepLineEnd)
                bytes.push_back(static_cast<char>(kCR));
        } else if (lineEndUnit == nullptr && b == kCR && i + 1 < got && chunk[i + 1] == kLF) {
            UngetData(chunk + i + 2, got - i - 2);
            if (keepLineEnd)
                bytes.push_back(static_cast<char>(kCR));
        } else if (lineEndUnit == nullptr && b == kCR && i + 1 == got && fError == VE_OK) {
            unsigned char next = 0;
            unsigned long one = 0;
            GetData(&next, 1, &one);
            if (one == 1 && next != kLF)
                UngetData(&next, 1);
            if (keepLineEnd)
                bytes.push_back(static_cast<char>(kCR));
        } else {
            // A custom line end is kept as itself rather than as CR.
            UngetData(chunk + i + 1, got - i - 1);
            if (keepLineEnd)
                bytes.push_back(static_cast<char>(b));
        }
        break;
    }
    if (!bytes.empty())
        line.AppendBlock(bytes.data(), bytes.size(), fCharSet);
    if (appendCR)
        line.AppendUniChar(kCR);
    // An end of data after some bytes were read is cleared, so the last line returns VE_OK and the
    // next call reports the end.
    if (fError == kErrEndOfData && readAny)
        _StoreError(VE_OK);
    return fError;
}

// Works like _GetTextLineBytes on two-byte units in 512-byte chunks. Here LF ends a line even when
// lineEndUnit is given, and a kept LF or CR end is added as CR. The line's bytes are collected in
// stream order and decoded once at the end.
VError VStream::_GetTextLineUTF16(VString& line, bool keepLineEnd, const UniChar* lineEndUnit)
{
    // The unit comparisons swap big-endian input, so the same rule is used for small-endian bytes.
    const bool swapped = fCharSet == VTC_UTF_16_BIGENDIAN;
    auto unitAt = [swapped](const unsigned char* p) -> UniChar {
        UniChar u;
        std::memcpy(&u, p, 2);
        return swapped ? static_cast<UniChar>((u >> 8) | (u << 8)) : u;
    };
    std::string bytes;  // the line's units in the stream's byte order
    bool readAny = false;
    bool appendCR = false;
    unsigned char chunk[512];
    for (;;) {
        unsigned long got = 0;
        GetData(chunk, sizeof(chunk), &got);
        if (got > 0)
            readAny = true;
        // A half unit at the very end of the data cannot be decoded: it is dropped.
        unsigned long units = got / 2;
        unsigned long i = 0;
        for (; i < units; ++i) {
            UniChar u = unitAt(chunk + 2 * i);
            if (u == kLF || (lineEndUnit != nullptr ? u == *lineEndUnit : u == kCR))
                break;
        }
        if (i == units) {
            bytes.append(reinterpret_cast<const char*>(chunk), units * 2);
            if (fError != VE_OK || got == 0) {
                if (fError == kErrEndOfData && keepLineEnd)
                    appendCR = true;
                break;
            }
            // An odd trailing byte is pushed back so that the next chunk starts on a unit
            // boundary.
            if ((got & 1) != 0)
                UngetData(chunk + got - 1, 1);
            continue;
        }
        bytes.append(reinterpret_cast<const char*>(chunk), i * 2);
        UniChar u = unitAt(chunk + 2 * i);
        unsigned long after = 2 * i + 2;
        if (u == kLF) {
            UngetData(chunk + after, got - after);
            if (keepLineEnd)
                appendCR = true;
        } else if (lineEndUnit == nullptr && u == kCR && i + 1 < units && unitAt(chunk + after) == kLF) {
            UngetData(chunk + after + 2, got - after - 2);
            if (keepLineEnd)
                appendCR = true;
        } else if (lineEndUnit == nullptr && u == kCR && i + 1 == units && fError == VE_OK) {
            // Look ahead one unit past the chunk for the LF of a pair.
            unsigned char rest[3];
            // The chunk ends with the CR unit, or with the CR and one odd byte, so one or two more
            // bytes complete the unit that follows it.
            unsigned long restCount = got - after;  // 0 or 1 byte already read
            std::memcpy(rest, chunk + after, restCount);
            unsigned long more = 0;
            GetData(rest + restCount, 2 - restCount, &more);
            restCount += more;
            // A following LF is consumed as part of the pair, and anything else read is pushed
            // back.
            if (restCount == 2 && unitAt(rest) == kLF) {
                // consumed
            } else {
                UngetData(rest, restCount);
            }
            if (keepLineEnd)
                appendCR = true;
        } else {
            UngetData(chunk + after, got - after);
            if (keepLineEnd)
                bytes.append(reinterpret_cast<const char*>(chunk + 2 * i), 2);
        }
        break;
    }
    if (!bytes.empty())
        line.AppendBlock(bytes.data(), bytes.size(), fCharSet);
    if (appendCR)
        line.AppendUniChar(kCR);
    // As in the byte reader, an end of data after some input is cleared so the last line is
    // returned normally.
    if (fError == kErrEndOfData && readAny)
        _StoreError(VE_OK);
    return fError;
}

VError VStream::PutText(const VString& text)
{
    if (fError != VE_OK)
        return fError;
    if (!fIsWriting)
        return _ThrowAndStore(kErrNotWriting);
    // Converts the text to fCharSet bytes using the line-end mode in fCRMode, then writes them in
    // one PutData call.
    StStringConverter<char> converter(text, fCharSet, fCRMode);
    if (!converter.IsOK()) {
        // The converter has raised its own error.
        _StoreError(QeltError(300));
        return fError;
    }
    return PutData(converter.GetCPointer(), converter.GetSize());
}

VError VStream::PutPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VError err = PutVPrintf(format, args);
    va_end(args);
    return err;
}

VError VStream::PutVPrintf(const char* format, va_list args)
{
    if (fError != VE_OK)
        return fError;
    // Formats into a VString and writes it through PutText, so the charset and line-end conversion
    // apply to the result.
    VStr<255> text;
    text.VPrintf(format, args);
    return PutText(text);
}

}  // namespace qelt
