/* The least a careful runner must do per file, in plain C: start the program with posix_spawnp (a
 * name without a slash is looked up on the PATH) in its own process group with default signal
 * dispositions, standard input from /dev/null and standard error on a pipe, learn of its end
 * through a pidfd, reap it. Usage: spawn_floor PROGRAM WAVE...; the program is given each WAVE and
 * its name with ".mp3" for its last four characters. It puts a floor under the encode benchmark:
 * what is left above it is the cost of the event loop, the walk and proving and renaming each MP3. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv)
{
    for (int i = 2; i < argc; ++i) {
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_t actions;
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        int errors[2];
        if (pipe2(errors, O_CLOEXEC) != 0)
            return 1;
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
        const size_t length = strlen(argv[i]);
        char *mp3 = strdup(argv[i]);
        if (!mp3 || length < 4)
            return 1;
        memcpy(mp3 + length - 4, ".mp3", 4);
        char *arguments[] = {argv[1], argv[i], mp3, NULL};
        pid_t pid;
        if (posix_spawnp(&pid, argv[1], &actions, &attributes, arguments, environ) != 0)
            return 1;
        close(errors[1]);
        const int pidFd = (int)syscall(SYS_pidfd_open, pid, 0);
        struct pollfd ends[2] = {{pidFd, POLLIN, 0}, {errors[0], POLLIN, 0}};
        poll(ends, 2, 100);
        close(pidFd);
        close(errors[0]);
        int status;
        waitpid(pid, &status, 0);
        free(mp3);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    return 0;
}
