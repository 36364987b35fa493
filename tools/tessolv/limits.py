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

from .stops import Stop, say
from .system import usable_cpus

# Files a server holds besides its processes' threads, and the threads of
# one test program over those lavapipe and DXVK start per CPU: twice what
# was measured, for a case's threads peak at different times.
SERVER_FILES = 256
THREADS_PER_CASE = 20
THREADS_PER_CPU = 2
FILES_PER_THREAD = 3


def files_for_cases(cases):
    """Return the open files a Wine server may need with `cases` test
    programs at once on its prefix, their threads one set per CPU the
    command may use."""
    return SERVER_FILES + cases * threads_per_case() * FILES_PER_THREAD


def threads_per_case():
    return THREADS_PER_CASE + THREADS_PER_CPU * usable_cpus()


def raise_limit_for_cases(jobs, chosen):
    """Return how many cases to run at once, the soft open-file limit raised
    for them within the hard limit: `jobs`, or, where the hard limit is too
    low for them and the user did not choose them, the most that fit,
    saying so. Stop where the user chose them, or where not one fits,
    naming the most that fit and how to raise the hard limit. No higher
    than needed: a program that waits on files with select() can use none
    numbered above 1 024, nor can one that closes every file up to the
    limit afford a limit of a million."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    needed = files_for_cases(jobs)
    if soft == resource.RLIM_INFINITY or soft >= needed:
        return jobs
    if hard != resource.RLIM_INFINITY and hard < needed:
        fit = max(0, (hard - SERVER_FILES) // (threads_per_case() * FILES_PER_THREAD))
        try:
            user = pwd.getpwuid(os.getuid()).pw_name
        except KeyError:  # a user the password file does not name
            user = "*"
        raise_it = (f"as root, add the line '{user} hard nofile {needed}' to /etc/security/limits.conf "
                    "and log in again")
        what = f"a suite of {jobs} case{'s' if jobs > 1 else ''} at once"
        if not fit:
            raise Stop(f"{what} needs up to {needed} open files, and the hard limit of this login is {hard}, "
                       f"too low for even one: raise it ({raise_it})")
        if chosen:
            raise Stop(f"{what} needs up to {needed} open files, and the hard limit of this login is {hard}: "
                       f"run at most {fit} at once (-j {fit}), or raise it ({raise_it})")
        say(f"the hard limit of open files of this login, {hard}, is enough for {fit} cases at once, not {jobs}: "
            f"running {fit} at once (to run {jobs}, {raise_it})")
        jobs, needed = fit, files_for_cases(fit)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, needed), hard))
    return jobs
