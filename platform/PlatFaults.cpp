/*
 * Parses the fault rules from QELT_TEST_FAULTS into a process-wide list on the first FaultCheck
 * (or on ResetFaults) and matches each later call against them. All access to the list goes
 * through one mutex. Each rule counts the calls it matches, and on the chosen call it kills the
 * process, adds a pause, or supplies an errno value. Any pause is slept after the lock is let go.
 */
#include "platform/PlatFaults.h"

#ifdef QELT_FAULT_INJECTION

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qelt::plat {

namespace {

// One parsed rule: `when` is N, `andLater` comes from a trailing '+', and `seen` counts the
// matching calls since the last load.
struct Rule {
    std::string operation;
    long when = 0;
    bool andLater = false;
    bool kill = false;
    int pauseMilliseconds = 0;
    int error = 0;
    long seen = 0;
};

struct ErrnoName {
    const char* name;
    int value;
};

constexpr ErrnoName kErrnoNames[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EINTR", EINTR},   {"EIO", EIO},
    {"EBADF", EBADF},   {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM}, {"EACCES", EACCES},
    {"EBUSY", EBUSY},   {"EEXIST", EEXIST}, {"EXDEV", EXDEV},   {"ENOTDIR", ENOTDIR},
    {"EISDIR", EISDIR}, {"EINVAL", EINVAL}, {"EFBIG", EFBIG},   {"ENOSPC", ENOSPC},
    {"EROFS", EROFS},   {"EMLINK", EMLINK}, {"ENAMETOOLONG", ENAMETOOLONG},
    {"ENOSYS", ENOSYS}, {"ENOTEMPTY", ENOTEMPTY}, {"ELOOP", ELOOP},
    {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOTSUP", ENOTSUP}, {"EDQUOT", EDQUOT}, {"ENOLCK", ENOLCK},
};

// A function-local static, so the mutex exists before the first call whatever the order of static
// construction.
std::mutex& RulesLock()
{
    static std::mutex sLock;
    return sLock;
}

struct Rules {
    bool loaded = false;
    std::vector<Rule> list;
};

Rules& TheRules()
{
    static Rules sRules;
    return sRules;
}

// A text starting with "pause" never falls through to the errno forms. For "pause1500", strtol
// reads from index 5, gives 1500 and stops at the terminator; bare "pause", "pause0" and anything
// over 600000 are rejected.
bool ParseAction(const std::string& text, Rule& rule)
{
    if (text == "kill") {
        rule.kill = true;
        return true;
    }
    if (text.rfind("pause", 0) == 0) {
        char* end = nullptr;
        long milliseconds = std::strtol(text.c_str() + 5, &end, 10);
        if (text.size() == 5 || *end != '\0' || milliseconds <= 0 || milliseconds > 600000)
            return false;
        rule.pauseMilliseconds = static_cast<int>(milliseconds);
        return true;
    }
    for (const ErrnoName& e : kErrnoNames) {
        if (text == e.name) {
            rule.error = e.value;
            return true;
        }
    }
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // A decimal errno must be 1..4095; for example "28" is accepted as is.
    if (text.empty() || *end != '\0' || value <= 0 || value > 4095)
        return false;
    rule.error = static_cast<int>(value);
    return true;
}

// A malformed rule is ignored: the variable only ever adds faults.
void Load(Rules& rules)
{
    rules.list.clear();
    rules.loaded = true;
    const char* env = std::getenv("QELT_TEST_FAULTS");
    if (env == nullptr)
        return;
    std::string all(env);
    size_t start = 0;
    // `<=` lets the item after the last comma, or an empty variable, be parsed; setting start to
    // size+1 ends the loop.
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        std::string item = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = (comma == std::string::npos) ? all.size() + 1 : comma + 1;
        size_t c1 = item.find(':');
        size_t c2 = (c1 == std::string::npos) ? std::string::npos : item.find(':', c1 + 1);
        if (c2 == std::string::npos)
            continue;
        Rule rule;
        rule.operation = item.substr(0, c1);
        std::string count = item.substr(c1 + 1, c2 - c1 - 1);
        // "3+" becomes when 3 with andLater; a bare "+" leaves count empty and the rule is
        // dropped.
        if (!count.empty() && count.back() == '+') {
            rule.andLater = true;
            count.pop_back();
        }
        char* end = nullptr;
        rule.when = std::strtol(count.c_str(), &end, 10);
        if (count.empty() || *end != '\0' || rule.when <= 0)
            continue;
        if (!ParseAction(item.substr(c2 + 1), rule))
            continue;
        rules.list.push_back(rule);
    }
}

}  // namespace

int FaultCheck(const char* operation)
{
    int result = 0;
    int pause = 0;
    {
        std::lock_guard<std::mutex> hold(RulesLock());
        Rules& rules = TheRules();
        if (!rules.loaded)
            Load(rules);
        // A "change" rule matches every operation except "lock".
        const bool isChange = std::strcmp(operation, "lock") != 0;
        for (Rule& rule : rules.list) {
            if (rule.operation != operation && !(rule.operation == "change" && isChange))
                continue;
            ++rule.seen;
            // For "rename:2+", seen goes 1, 2, 3… and the rule fires on the second call and each
            // later one.
            bool fire = rule.andLater ? rule.seen >= rule.when : rule.seen == rule.when;
            if (!fire)
                continue;
            if (rule.kill)
                ::kill(::getpid(), SIGKILL);
            pause += rule.pauseMilliseconds;
            // The first firing rule with an error wins; pause-only rules carry error 0 and do not
            // block it, while all pauses add up.
            if (result == 0)
                result = rule.error;
        }
    }
    // Waited without the lock: the steps of other threads go on meanwhile.
    if (pause > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    return result;
}

void ResetFaults()
{
    std::lock_guard<std::mutex> hold(RulesLock());
    Load(TheRules());
}

}  // namespace qelt::plat

#endif
