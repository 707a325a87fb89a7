#include "files/FileReplace.h"

#include <string>
#include <vector>

#include "files/VFile.h"
#include "files/VFileError.h"
#include "platform/PlatFileOps.h"
#include "platform/PlatUTF8.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "values/VValueBag.h"

namespace qelt {

namespace {

constexpr VError kErrWrite = QeltError(216);

// A file error about the temporary file is made again about the target:
// the same code and parameters, the target's name and path. Any other error
// (the system's cause, which names no file) is kept as it is.
VRefPtr<VErrorBase> AboutTarget(VErrorBase* inError, const VFilePath& inTemp, const VFilePath& inTarget)
{
    const auto* fileError = dynamic_cast<const VFileError*>(inError);
    if (fileError == nullptr || !fileError->GetPath().GetPath(FPS_SYSTEM).EqualToStringRaw(inTemp.GetPath(FPS_SYSTEM)))
        return VRefPtr<VErrorBase>(inError);
    VRefPtr<VErrorBase> told = AdoptRef<VErrorBase>(new VFileError(inTarget, inError->GetError()));
    const VValueBag* parameters = inError->GetBag();
    for (int n = 1; n <= parameters->GetAttributesCount(); ++n) {
        VString name;
        const VValueSingle* value = parameters->GetNthAttribute(n, &name);
        if (value != nullptr && !name.EqualToUSASCIICString("name") && !name.EqualToUSASCIICString("path"))
            told->GetBag()->SetAttribute(StPackedDictionaryKey(name), *value);
    }
    return told;
}

}  // namespace

VError WriteFileBesideAndRename(const VFile& inTarget, const std::function<VError(const VFile&)>& inWrite)
{
    VString path;
    inTarget.GetPlatformPath(path, FPS_POSIX);
    const std::string posix =
        plat::UTF16ToUTF8(path.GetCPointer(), static_cast<size_t>(path.GetLength()), plat::UTF8Mode::kPath);
    const std::string tempPosix = plat::SiblingTempName(posix.c_str());
    // The temporary name is ASCII and lies in the target's folder: the
    // folder part is kept as the target's own text.
    VString tempPath(path);
    tempPath.Truncate(tempPath.FindUniChar('/', tempPath.GetLength(), true));
    tempPath.AppendCString(tempPosix.c_str() + tempPosix.rfind('/') + 1);
    VRefPtr<VFile> temp = AdoptRef(new VFile(tempPath, FPS_POSIX));

    // The steps' errors are held back here, where neither the debug manager
    // nor the logger sees them, and handed on about the target: a user who
    // reads them never named the temporary file.
    std::vector<VRefPtr<VErrorBase>> raised;
    VError error = VE_OK;
    {
        StErrorContextInstaller steps(false, true);
        error = inWrite(*temp);
        if (error == VE_OK) {
            const int moved = plat::MovePath(tempPosix.c_str(), posix.c_str(), true);
            if (moved != 0)
                error = WrapFileError(inTarget.GetPath(), PosixError(moved), kErrWrite);
        }
        for (VErrorBase* step : steps.GetContext()->GetErrors())
            raised.push_back(AboutTarget(step, temp->GetPath(), inTarget.GetPath()));
    }
    if (error != VE_OK) {
        StErrorContextInstaller quiet(false, true);
        temp->Delete();
    }
    for (const VRefPtr<VErrorBase>& told : raised)
        VTask::PushError(told.Get());
    return error;
}

}  // namespace qelt
