#pragma once

#include <QTest>

#include <optional>

#include <sys/wait.h>
#include <unistd.h>

// Permissions do not bind root, and the tests run as root in CI: a test of an unreadable
// directory runs itself again as nobody.

/// Runs the test function `testFunction` of this test executable again as the user nobody and
/// waits for it: its exit status, or nothing when it could not be run as nobody here.
inline std::optional<int> rerunAsNobody(const char *testFunction)
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return std::nullopt;
    self[length] = '\0';
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                self, "-silent", testFunction, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) >= 126)
        return std::nullopt;
    return WEXITSTATUS(status);
}

/// Runs the calling test function again as nobody when this one runs as root, and ends it there
/// with that run's result (skipped when it could not be run as nobody); as anyone else it goes on.
#define RERUN_AS_NOBODY_IF_ROOT()                                                                  \
    do {                                                                                           \
        if (::geteuid() == 0) {                                                                    \
            const std::optional<int> status = rerunAsNobody(QTest::currentTestFunction());         \
            if (!status)                                                                           \
                QSKIP("Cannot run the check as nobody here.");                                     \
            QCOMPARE(*status, 0);                                                                  \
            return;                                                                                \
        }                                                                                          \
    } while (false)
