#pragma once

/// Exit statuses of the command line.
enum ExitCode : int {
    ExitSuccess = 0,
    ExitFailures = 1,
    ExitUsage = 2,
    ExitStopped = 130,
};
