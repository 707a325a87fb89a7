// A SetSize that a stream refuses, on every kind of stream: the error is
// raised, stored and returned, and the size, the position and the bytes
// stay as they were.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FileTestSupport.h"
#include "TestSupport.h"
#include "files/VBlobStream.h"
#include "files/VConstPtrStream.h"
#include "files/VFile.h"
#include "files/VFileStream.h"
#include "files/VPtrStream.h"
#include "runtime/VErrorContext.h"
#include "values/VBlob.h"

namespace qelt {

namespace {

const std::string kBytes = "0123456789";
constexpr long long kHuge = 1LL << 62;

enum class Kind { kMemory, kConstMemory, kBlob, kConstBlob, kFile };
enum class State { kWriting, kReading, kClosed };

const char* Name(Kind inKind)
{
    switch (inKind) {
        case Kind::kMemory: return "memory";
        case Kind::kConstMemory: return "const memory";
        case Kind::kBlob: return "blob";
        case Kind::kConstBlob: return "const blob";
        case Kind::kFile: return "file";
    }
    return "";
}

const char* Name(State inState)
{
    switch (inState) {
        case State::kWriting: return "writing";
        case State::kReading: return "reading";
        case State::kClosed: return "closed";
    }
    return "";
}

// A stream of the kind holding kBytes, in the state asked for at position 4
// (0 when closed). A stream that can write is given its bytes through the
// stream: a file stream left writing still holds them in its buffer only.
struct Subject {
    Subject(Kind inKind, State inState)
    {
        const bool writable = inKind != Kind::kConstMemory && inKind != Kind::kConstBlob;
        switch (inKind) {
            case Kind::kMemory:
                fStream = std::make_unique<VPtrStream>();
                break;
            case Kind::kConstMemory:
                fStream = std::make_unique<VConstPtrStream>(kBytes.data(), kBytes.size());
                break;
            case Kind::kBlob:
                fStream = std::make_unique<VBlobStream>();
                break;
            case Kind::kConstBlob:
                fConstBlob = std::make_unique<VConstBlobWithPtr>(kBytes.data(), kBytes.size());
                fStream = std::make_unique<VBlobStream>(fConstBlob.get());
                break;
            case Kind::kFile: {
                const std::string path = test::MakeTempFolder("setsize") + "/f";
                test::WriteText(path, "");
                fFile = AdoptRef(new VFile(test::PosixToPath(path)));
                fStream = std::make_unique<VFileStream>(fFile.Get());
                break;
            }
        }
        if (writable) {
            EXPECT_EQ(fStream->OpenWriting(), VE_OK);
            EXPECT_EQ(fStream->PutData(kBytes.data(), kBytes.size()), VE_OK);
            if (inState != State::kWriting) {
                EXPECT_EQ(fStream->CloseWriting(), VE_OK);
            }
        } else if (inState == State::kWriting) {
            EXPECT_EQ(fStream->OpenWriting(), VE_OK);
        }
        if (inState == State::kReading) {
            EXPECT_EQ(fStream->OpenReading(), VE_OK);
        }
        if (inState != State::kClosed) {
            EXPECT_EQ(fStream->SetPos(4), VE_OK);
        }
    }

    // The bytes of the stream, read again from the start once the error is
    // cleared and the stream closed (a file stream's buffer is then on disk).
    std::string Contents()
    {
        fStream->ResetLastError();
        if (fStream->IsWriting()) {
            EXPECT_EQ(fStream->CloseWriting(), VE_OK);
        }
        if (fStream->IsReading()) {
            EXPECT_EQ(fStream->CloseReading(), VE_OK);
        }
        EXPECT_EQ(fStream->OpenReading(), VE_OK);
        std::string bytes(static_cast<size_t>(fStream->GetSize()), '\0');
        EXPECT_EQ(fStream->GetData(bytes.data(), bytes.size()), VE_OK);
        EXPECT_EQ(fStream->CloseReading(), VE_OK);
        return bytes;
    }

    std::unique_ptr<VConstBlobWithPtr> fConstBlob;
    VRefPtr<VFile> fFile;
    std::unique_ptr<VStream> fStream;
};

}  // namespace

TEST(VStream, ARefusedSetSizeReportsItsErrorAndChangesNothing)
{
    struct Case {
        Kind kind;
        State state;
        long long size;
        VError error;
        const char* faults;  // file faults while the size is set
    };
    const Case cases[] = {
        // A negative size, whatever the stream.
        {Kind::kMemory, State::kWriting, -1, QeltError(3), nullptr},
        {Kind::kBlob, State::kWriting, -1, QeltError(3), nullptr},
        {Kind::kConstBlob, State::kWriting, -1, QeltError(3), nullptr},
        {Kind::kFile, State::kWriting, -1, QeltError(3), nullptr},
        {Kind::kFile, State::kWriting, -5000, QeltError(3), nullptr},
        // A size that memory cannot hold.
        {Kind::kMemory, State::kWriting, kHuge, QeltError(100), nullptr},
        {Kind::kBlob, State::kWriting, kHuge, QeltError(100), nullptr},
        // Bytes that cannot be changed.
        {Kind::kConstBlob, State::kWriting, 2, QeltError(204), nullptr},
        {Kind::kConstMemory, State::kReading, 2, QeltError(204), nullptr},
        {Kind::kConstMemory, State::kReading, -1, QeltError(204), nullptr},
        // A file that refuses the cut, while its buffer holds every byte.
        {Kind::kFile, State::kWriting, 2, QeltError(219), "write:1:EIO"},
        // Not open for writing.
        {Kind::kMemory, State::kReading, 2, QeltError(204), nullptr},
        {Kind::kMemory, State::kClosed, 2, QeltError(204), nullptr},
        {Kind::kBlob, State::kReading, 2, QeltError(204), nullptr},
        {Kind::kFile, State::kReading, 2, QeltError(204), nullptr},
        {Kind::kFile, State::kClosed, -1, QeltError(204), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.kind)) + ", " + Name(c.state) + ", size " + std::to_string(c.size));
        Subject subject(c.kind, c.state);
        VStream& stream = *subject.fStream;
        ASSERT_EQ(stream.GetLastError(), VE_OK);
        const long long size = stream.GetSize();
        const long long position = stream.GetPos();

        StErrorContextInstaller errors;
        {
            std::unique_ptr<test::StTestFaults> faults;
            if (c.faults != nullptr)
                faults = std::make_unique<test::StTestFaults>(c.faults);
            EXPECT_EQ(stream.SetSize(c.size), c.error);
        }
        const VErrorBase* raised = errors.GetContext()->GetLast();
        EXPECT_EQ(raised != nullptr ? raised->GetError() : VE_OK, c.error);
        EXPECT_EQ(stream.GetLastError(), c.error);
        EXPECT_EQ(stream.GetSize(), size);
        EXPECT_EQ(stream.GetPos(), position);
        EXPECT_EQ(subject.Contents(), kBytes);
    }
}

}  // namespace qelt
