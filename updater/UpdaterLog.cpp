// The updater's logging front end and its errors with path parameters.
#include "updater/UpdaterLog.h"

#include "kernel/IRefCountable.h"
#include "kernel/VString.h"
#include "kernel/VSystem.h"
#include "process/VProcess.h"
#include "runtime/ILoggerBagKeys.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "values/VValueBag.h"

using namespace qelt;

// Without a process or a logger the record is dropped. Otherwise the formatted text becomes one
// value bag, carrying the text, the level and the updater's log signature, which goes to the
// process logger.
void Log(EMessageLevel inLevel, const char* inFormat, va_list inArguments)
{
    if (VProcess::sInstance == nullptr || VProcess::sInstance->GetLogger() == nullptr)
        return;
    VString message;
    message.VPrintf(inFormat, inArguments);
    VRefPtr<VValueBag> record = AdoptRef(new VValueBag);
    ILoggerBagKeys::message.Set(*record, message);
    ILoggerBagKeys::level.Set(*record, inLevel);
    ILoggerBagKeys::component_signature.Set(*record, kUpdaterLogSignature);
    VProcess::sInstance->GetLogger()->LogBag(record.Get());
}

// Each expansion defines one printf-style entry point that brackets its arguments with va_start
// and va_end around a single call to Log.
#define QELT_UPDATER_LOG_AT(name, level)          \
    void name(const char* inFormat, ...)          \
    {                                             \
        va_list arguments;                        \
        va_start(arguments, inFormat);            \
        Log(level, inFormat, arguments);          \
        va_end(arguments);                        \
    }

QELT_UPDATER_LOG_AT(LogError, EML_Error)
QELT_UPDATER_LOG_AT(LogWarning, EML_Warning)
QELT_UPDATER_LOG_AT(LogInfo, EML_Info)
QELT_UPDATER_LOG_AT(LogDebug, EML_Debug)

#undef QELT_UPDATER_LOG_AT

namespace {

// The parameters that carry paths, in the toolbox's own form.
constexpr const char* kPathParameters[] = {"path", "srcPath", "dstPath", "from", "to", "destination"};

}  // namespace

// Each listed parameter whose text is in the toolbox's path form is rewritten in place as a POSIX
// path. Parameters missing from the bag are passed over.
void ShowPathsAsPosix(VErrorBase* ioError)
{
    VValueBag* parameters = ioError->GetBag();
    for (const char* name : kPathParameters) {
        const StPackedDictionaryKey key(name);
        VString text;
        // Positions are 1-based (GetUniChar(GetLength()) reads the last character), so 0 means the
        // text has no colon and is not taken for a toolbox path.
        if (!parameters->GetAttribute(key, text) || text.FindUniChar(':') == 0)
            continue;
        VString posix;
        VFilePath(text, FPS_SYSTEM).GetPosixPath(posix);
        if (posix.IsEmpty())
            continue;
        // A folder path loses its trailing slash: "/Applications/Foo.app/" becomes
        // "/Applications/Foo.app". The root "/" has length 1 and stays as it is.
        if (posix.GetLength() > 1 && posix.GetUniChar(posix.GetLength()) == '/')
            posix.Truncate(posix.GetLength() - 1);
        parameters->SetAttribute(key, posix);
    }
}

// The localised description is tried first. The generic error string is used only when the
// description comes out empty.
VString ReadableErrorText(const VErrorBase* inError)
{
    VString text;
    inError->GetErrorDescription(text);
    if (text.IsEmpty())
        inError->GetErrorString(text);
    return text;
}

namespace {

// A zero code raises nothing and returns 0, so callers can pass any result through. Each path is
// stored under its name as GetPath text, the toolbox form that ShowPathsAsPosix rewrites when the
// name is in its list.
VError ThrowWithParameters(VError inCode, std::initializer_list<std::pair<const char*, const VFilePath*>> inPaths)
{
    if (inCode == 0)
        return 0;
    VRefPtr<VErrorBase> error = AdoptRef(new VErrorBase(inCode));
    for (const auto& [name, path] : inPaths) {
        VString text;
        path->GetPath(text);
        error->GetBag()->SetAttribute(StPackedDictionaryKey(name), text);
    }
    VTask::PushError(error.Get());
    return inCode;
}

}  // namespace

void DumpErrorStack(const VErrorContext* inContext, bool inNewestFirst)
{
    if (inContext == nullptr)
        return;
    // A copy of the list, each error retained while it is used: logging may
    // raise errors of its own.
    std::vector<VRefPtr<VErrorBase>> errors;
    for (VErrorBase* error : inContext->GetErrors())
        errors.emplace_back(error);
    if (inNewestFirst)
        std::reverse(errors.begin(), errors.end());
    for (const VRefPtr<VErrorBase>& error : errors) {
        // From here on the error is only reported: its paths are shown as
        // the user wrote them, here and wherever it is reported later.
        ShowPathsAsPosix(error.Get());
        VString text = ReadableErrorText(error.Get());
        // The text goes in as an argument rather than as the format, so a percent sign in an error
        // message is printed as it is.
        LogError("%S", &text);
    }
}

void _LogError(const VErrorBase* inError)
{
    if (inError == nullptr)
        return;
    // The error is held while logging may raise errors, as in DumpErrorStack. Unlike there, its
    // path parameters keep the toolbox form.
    VRefPtr<const VErrorBase> held(inError);
    VString text = ReadableErrorText(inError);
    LogError("%S", &text);
}

VError ThrowErrorWithPath(VError inCode, const VFilePath& inPath)
{
    return ThrowWithParameters(inCode, {{"path", &inPath}});
}

VError ThrowErrorWithPaths(VError inCode, const VFilePath& inSource, const VFilePath& inDestination)
{
    return ThrowWithParameters(inCode, {{"srcPath", &inSource}, {"dstPath", &inDestination}});
}

VError ThrowErrorWithPathsNamed(VError inCode, const char* inSourceName, const VFilePath& inSource,
                                const char* inDestinationName, const VFilePath& inDestination)
{
    // Only names in the path list, such as "from" or "destination", are rewritten to POSIX when
    // the error is dumped. Other names keep the toolbox form.
    return ThrowWithParameters(inCode, {{inSourceName, &inSource}, {inDestinationName, &inDestination}});
}

VError ThrowServiceError(VError inCode, const VString& inServiceName)
{
    if (inCode == 0)
        return 0;
    VRefPtr<VErrorBase> error = AdoptRef(new VErrorBase(inCode));
    // The zero rule is the same as for the path variants. ServiceName is not a path parameter, so
    // reporting leaves it untouched.
    error->GetBag()->SetAttribute(StPackedDictionaryKey("ServiceName"), inServiceName);
    VTask::PushError(error.Get());
    return inCode;
}

void DisplayMessage(const char* inText)
{
    VSystem::ENotificationResponse answer = VSystem::eNotificationNone;
    VSystem::DisplayNotification(VString("Debug"), VString(inText), 0, &answer);
}
