"""The open-file limit of the processes a command starts.

Wine's server holds three files for each thread of every process in its
prefix. A test program on DXVK runs up to some fifty threads on 15 CPUs
(lavapipe and DXVK each start about one per CPU), and a platform's server
then held 1 250 files with 15 cases at once: more than the soft limit of
1 024 that a login has, at which cases fail to start threads and files.
"""
import os
import pwd
import resource

from .stops import Stop

# Files a server holds besides its processes' threads, and the threads of
# one test program over those lavapipe and DXVK start per CPU: twice what
# was measured, for a case's threads peak at different times.
SERVER_FILES = 256
THREADS_PER_CASE = 20
THREADS_PER_CPU = 2
FILES_PER_THREAD = 3


def files_for_cases(cases):
    """The open files a Wine server may need with `cases` test programs at
    once on its prefix."""
    threads = THREADS_PER_CASE + THREADS_PER_CPU * (os.cpu_count() or 1)
    return SERVER_FILES + cases * threads * FILES_PER_THREAD


def allow_open_files(needed, what):
    """Raises the soft open-file limit to `needed` where it is lower, within
    the hard limit; stops, saying how to raise that, where it is lower too.
    No higher than needed: a program that waits on files with select() can
    use none numbered above 1 024, nor can one that closes every file up to
    the limit afford a limit of a million."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY or soft >= needed:
        return
    if hard != resource.RLIM_INFINITY and hard < needed:
        try:
            user = pwd.getpwuid(os.getuid()).pw_name
        except KeyError:  # a user the password file does not name
            user = "*"
        raise Stop(f"{what} needs up to {needed} open files, and the hard limit of this login is {hard}: "
                   f"raise it (as root, add the line '{user} hard nofile {needed}' "
                   "to /etc/security/limits.conf and log in again), or run fewer cases at once (-j)")
    resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))
