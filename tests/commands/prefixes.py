#!/usr/bin/env python3
"""The Wine prefixes the commands make, as a user meets them.

    prefixes.py BUILD CASE

with PYTHONPATH naming tools/ and tests/support/, as the suite gives it.
CASE is one of:
  prefix-cut-off        the base every prefix is made from, and then a
                        prefix, whose maker is killed part-way: the next
                        case run on that platform makes it anew, saying so
                        for the base, and passes;
                        then, its settings changed as an older runner would
                        have made them, it is made anew again, and said so
  prefix-cannot-be-made a plain file where the prefix's folder should be, and
                        a regedit that fails: exit 3, its last line naming
                        the prefix; a regedit that Wine cannot start once is
                        tried again, said so, and the prefix made; a made
                        prefix whose recipe cannot be read stops the runner,
                        and is not made anew
  dxvk-dlls-changed     with DXVK, a DXVK prefix whose DLLs changed since it
                        was made is made anew, and said so; a Wine prefix
                        made from the same base beside it keeps Wine's own
                        DLLs, the base's, and a registry of its own
  prefix-writes-stay-apart
                        a program's write to win.ini in one prefix, and a
                        Wine update asked of it: neither reaches the base or
                        another prefix, and the prefix is made anew
  base-follows-wine     the base is made anew for another build of Wine
  prefix-in-use-made-anew
                        a prefix made anew while a program runs in it: the
                        maker waits, saying so, until the program ends; and
                        one removed while a program runs in it: the maker
                        ends the program, saying so, and makes it at once
  user-environment      a DXVK case run with a DXVK user's own settings
                        exported (DXVK_LOG_LEVEL, DXVK_HUD) and Wine DLL
                        overrides of the user's: it runs as the suite reads it
  first-start-hangs     two makers at once of a prefix whose first start by
                        Wine hangs once: the hang named, logged with its
                        processes, and tried again; the prefix made once
  stale-desktop         a platform's Wine left with its desktop on another
                        display: ended when the platform is readied, its
                        desktop opened on the display of the run
"""
import contextlib
import filecmp
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from script_checks import check, last_line, remove_tree, wine_process
from tessolv import servers, system
from tessolv.places import RUNNER
from command_cases import LAUNCHER, ROOT, finish, hanging, read_until, run_from_command_line, start, wine_stand_in


def run_runner(env, *arguments, timeout=600):
    """Run the Wine runner to its end in `env`, its output kept."""
    return subprocess.run([RUNNER, *arguments], env=env, capture_output=True, text=True, timeout=timeout)


def prefix_env(wine_dir, own_base=False):
    """The environment of a runner on prefixes in `wine_dir`, made from the
    suite's base, or, for a case that makes or changes a base, from one of
    its own there."""
    env = dict(os.environ, TESSOLV_WINE_DIR=wine_dir, TESSOLV_PLATFORM="gl-11_0")
    if own_base:
        env["TESSOLV_WINE_BASE"] = os.path.join(wine_dir, "base")
    return env


def prefix_cut_off(build):
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    prefix = os.path.join(wine_dir, "gl-11_0")
    system32 = os.path.join(prefix, "drive_c", "windows", "system32")
    settings = os.path.join(prefix, "tessolv-recipe.txt")

    def run_case():
        # Through the tests' launcher, which judges the case as the suite
        # does: Wine's server may end a sound exit with SIGKILL.
        return subprocess.run([*LAUNCHER, os.path.join(build, "tests", "e2e_tests.exe"), "--gtest_filter=Platform.*"],
                              cwd=os.path.join(build, "bin"), env=prefix_env(wine_dir, own_base=True),
                              capture_output=True, text=True, timeout=600)
    base = os.path.join(wine_dir, "base")
    env = prefix_env(wine_dir, own_base=True)
    try:
        # The base every prefix is made from, and then the prefix, each with
        # its maker killed, with everything it started, part-way: where it
        # waits for the server's saving of the new base, and where it waits
        # for regedit to give the prefix its settings (each wait made
        # endless by a stand-in).
        for what, folder, hang, said in (
                ("the base", base, ("wineserver", "-w"), "that every platform's is made from"),
                ("the prefix", prefix, ("wine", "regedit"), "making the Wine prefix of platform gl-11_0 in")):
            servers.end_server_of(Path(folder))
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(folder, "tessolv-ready"))
            cut_off(env, hanging(wine_dir, *hang))
            servers.end_server_of(Path(folder))
            check(not os.path.exists(os.path.join(folder, "tessolv-ready")), f"{what}'s ready mark was there part-way")
            case = run_case()
            check(case.returncode == 0, f"the case on {what} cut off ended with {case.returncode}:\n"
                                        f"{case.stdout[-2000:]}{case.stderr[-2000:]}")
            check(said in case.stderr, f"the runner did not say it made {what} anew: {case.stderr[-2000:]!r}")
        check(os.path.isfile(os.path.join(prefix, "tessolv-ready")), "the prefix has no ready mark again")
        check(os.path.isfile(os.path.join(system32, "kernel32.dll")), "the prefix has no kernel32.dll again")

        servers.end_server_of(Path(prefix))
        old_server_folder = str(servers.wine_server_folder(Path(prefix)))
        with open(settings) as f:
            wanted = f.read()
        with open(settings, "w") as f:
            f.write(wanted.replace('"renderer"="gl"', '"renderer"="vulkan"'))
        case = run_case()
        check(case.returncode == 0, f"the case on the prefix made anew ended with {case.returncode}:\n"
                                    f"{case.stdout[-2000:]}{case.stderr[-2000:]}")
        check("with other settings, DXVK files or base than it would be now; making it anew" in case.stderr,
              f"the runner did not say it made the prefix anew: {case.stderr[-2000:]!r}")
        with open(settings) as f:
            check(f.read() == wanted, "the prefix made anew holds the old settings")
        check(os.path.isdir(os.path.dirname(old_server_folder)) and not os.path.exists(old_server_folder),
              f"the prefix made anew left the folder of its old server, {old_server_folder}")
    finally:
        remove_tree(wine_dir)


def cut_off(env, hang):
    """Starts a maker of the prefix with the stand-in `(folder, mark)` in
    front on PATH, and kills it, with everything it started, once the mark
    is there (within two minutes, or once it has ended)."""
    folder, mark = hang
    maker = subprocess.Popen([RUNNER, "--prefix"], env=dict(env, PATH=f"{folder}:{env['PATH']}"),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + 120
    while not os.path.exists(mark) and maker.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    check(os.path.exists(mark), f"the maker never reached the stand-in {mark}")
    with contextlib.suppress(ProcessLookupError):
        os.killpg(maker.pid, signal.SIGKILL)
    maker.wait()


def dxvk_dlls_changed(build):
    """A DXVK prefix is made anew once the DXVK DLLs it was made with change."""
    if not os.environ.get("TESSOLV_DXVK_DIR"):
        return
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    dlls = os.path.join(wine_dir, "dxvk")
    # Copies of the user's own, writable whatever their mode: one is changed.
    shutil.copytree(os.environ["TESSOLV_DXVK_DIR"], dlls, copy_function=shutil.copyfile)
    env = dict(prefix_env(wine_dir), TESSOLV_PLATFORM="dxvk-11_0", TESSOLV_DXVK_DIR=dlls)
    try:
        for step in ("made", "changed"):
            done = run_runner(env, "--prefix")
            check(done.returncode == 0, f"the DXVK prefix, {step}, ended with {done.returncode}:\n{done.stderr}")
            anew = "making it anew" in done.stderr
            check(anew == (step == "changed"), f"the DXVK prefix, {step}: the runner said {done.stderr!r}")
            if step == "made":
                with open(os.path.join(dlls, "dxgi.dll"), "ab") as f:
                    f.write(b"\0")
        # A Wine platform made from the same base keeps Wine's DLLs: DXVK's
        # replaced the DXVK prefix's links, never wrote through them.
        done = run_runner(dict(env, TESSOLV_PLATFORM="gl-11_0"), "--prefix")
        check(done.returncode == 0, f"the Wine prefix beside it ended with {done.returncode}:\n{done.stderr}")
        base = os.path.join(build, "wine-base", "drive_c", "windows", "system32")
        for dll in ("d3d11.dll", "dxgi.dll"):
            in_dxvk, in_wine = (os.path.join(wine_dir, platform, "drive_c", "windows", "system32", dll)
                                for platform in ("dxvk-11_0", "gl-11_0"))
            check(filecmp.cmp(in_dxvk, os.path.join(dlls, dll), shallow=False),
                  f"the DXVK prefix's {dll} is not DXVK's")
            check(os.path.samefile(in_wine, os.path.join(base, dll))
                  and not filecmp.cmp(in_wine, in_dxvk, shallow=False),
                  f"the Wine prefix's {dll} is not the base's, Wine's own")
        check(os.stat(os.path.join(wine_dir, "gl-11_0", "system.reg")).st_nlink == 1,
              "the Wine prefix's registry is shared with another prefix")
    finally:
        remove_tree(wine_dir)


def prefix_writes_stay_apart(build):
    """A program's write under C:\\windows in one prefix, and a Wine update
    asked of it as a new Wine asks: neither reaches the base nor another
    prefix made from it, and the prefix asked is made anew instead. A write
    through a link in system32 (as root, and by attrib -r) is found by the
    next prefix used, and the base and that prefix are made anew."""
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    env = prefix_env(wine_dir, own_base=True)
    try:
        for platform in ("gl-11_0", "gl-10_0"):
            done = run_runner(dict(env, TESSOLV_PLATFORM=platform), "--prefix")
            check(done.returncode == 0, f"the prefix {platform} ended with {done.returncode}:\n{done.stderr}")
        base = os.path.join(wine_dir, "base", "drive_c", "windows")
        before = files_as_they_are(base)
        done = run_runner(env, "cmd", "/c", "echo tessolv-probe>>C:\\windows\\win.ini", timeout=120)
        with open(os.path.join(wine_dir, "gl-11_0", "drive_c", "windows", "win.ini"), errors="replace") as f:
            check(done.returncode == 0 and "tessolv-probe" in f.read(),
                  f"the write to win.ini ended with {done.returncode}:\n{done.stderr}")
        for other in (base, os.path.join(wine_dir, "gl-10_0", "drive_c", "windows")):
            with open(os.path.join(other, "win.ini"), errors="replace") as f:
                check("tessolv-probe" not in f.read(), f"the write to one prefix's win.ini reached {other}")
        with open(os.path.join(wine_dir, "gl-11_0", ".update-timestamp"), "w") as f:
            f.write("1\n")
        done = run_runner(env, "cmd", "/c", "exit", timeout=300)
        check(done.returncode == 0 and "making it anew" in done.stderr,
              f"the prefix asked for an update ended with {done.returncode}, saying:\n{done.stderr}")
        changed = sorted(path for path, state in files_as_they_are(base).items() if before.get(path) != state)
        check(not changed, f"the base's files changed: {changed[:5]}")
        # Writes through a link in system32, which its read-only mode does
        # not stop: root's, and Wine's attrib -r, a chmod of the shared
        # file. The next prefix used makes the base, and itself, anew.
        system32 = os.path.join(base, "system32")
        rows = [("root's write", "stdole2.tlb", ["cmd", "/c", "echo x>>C:\\windows\\system32\\stdole2.tlb"]),
                ("attrib -r", "l_intl.nls", ["attrib", "-r", "C:\\windows\\system32\\l_intl.nls"])]
        for how, name, command in rows if os.geteuid() == 0 else rows[1:]:
            made = os.stat(os.path.join(system32, name))
            done = run_runner(env, *command, timeout=120)
            written = os.stat(os.path.join(wine_dir, "gl-11_0", "drive_c", "windows", "system32", name))
            check(done.returncode == 0 and (written.st_size, written.st_mode) != (made.st_size, made.st_mode),
                  f"{how} ended with {done.returncode} and changed nothing:\n{done.stderr}")
            done = run_runner(dict(env, TESSOLV_PLATFORM="gl-10_0"), "--prefix")
            check(done.returncode == 0 and f"system32/{name}, which Wine's prefixes share, was changed" in done.stderr,
                  f"after {how}, the other prefix ended with {done.returncode}, saying:\n{done.stderr}")
            for prefix in (os.path.join(wine_dir, "base"), os.path.join(wine_dir, "gl-10_0")):
                now = os.stat(os.path.join(prefix, "drive_c", "windows", "system32", name))
                check((now.st_size, now.st_mode) == (made.st_size, made.st_mode),
                      f"after {how}, {prefix}'s {name} is not Wine's own")
    finally:
        remove_tree(wine_dir)


def prefix_in_use_made_anew(build):
    """A prefix made anew while a program runs in it waits, saying so, for
    the program to end, and is made anew then; it ended nothing."""
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    prefix = os.path.join(wine_dir, "gl-11_0")
    env = prefix_env(wine_dir)
    try:
        program = start([RUNNER, os.path.join(build, "tests", "misbehaving.exe"), "--gtest_filter=Misbehaving.*"],
                        dict(env, TESSOLV_MISBEHAVE="wait"), cwd=os.path.join(build, "bin"))
        seen, waiting = read_until(program, lambda line: line.strip() == "waiting", 300)
        if not check(waiting, f"the program in the prefix never waited:\n{seen[-2000:]}"):
            finish(program, 0)
            return
        # Made by an older recipe, as a change of the runner leaves it.
        with open(os.path.join(prefix, "tessolv-recipe.txt"), "a") as recipe:
            recipe.write("an older setting\n")
        maker = start([RUNNER, "--prefix"], env)
        said, held = read_until(maker, lambda line: "waiting for the programs running in the Wine prefix" in line, 120)
        check(held and wine_process("misbehaving.exe", f"WINEPREFIX={prefix}"),
              f"the maker did not wait for the program, or ended it:\n{said[-2000:]}")
        os.killpg(program.pid, signal.SIGKILL)
        finish(program, 30)
        out, code = finish(maker, 300)
        check(code == 0 and "making it anew" in said + out,
              f"the maker, once the program ended, ended with {code}:\n{(said + out)[-2000:]}")
        # The prefix removed while a program runs in it: the program can only
        # fail, and is ended, not waited for.
        program = start([RUNNER, os.path.join(build, "tests", "misbehaving.exe"), "--gtest_filter=Misbehaving.*"],
                        dict(env, TESSOLV_MISBEHAVE="wait"), cwd=os.path.join(build, "bin"))
        seen, waiting = read_until(program, lambda line: line.strip() == "waiting", 300)
        if check(waiting, f"the program in the prefix never waited:\n{seen[-2000:]}"):
            # Gone at once, as an rm -rf leaves it, whatever Wine writes
            # meanwhile.
            os.rename(prefix, f"{prefix} removed")
            maker = run_runner(env, "--prefix", timeout=120)
            check(maker.returncode == 0 and "was removed while Wine's processes ran in it" in maker.stderr
                  and not wine_process("misbehaving.exe", f"WINEPREFIX={prefix}"),
                  f"the maker of a prefix removed while a program ran in it ended with {maker.returncode}:\n"
                  f"{maker.stderr[-2000:]}")
        finish(program, 30)
    finally:
        remove_tree(wine_dir)


def base_follows_wine(build):
    """The base every prefix is made from is made anew by another build of
    Wine, known by its server's file: here a stand-in for it, in front on
    PATH, which runs the real one."""
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    try:
        other = wine_stand_in(os.path.join(wine_dir, "bin"), "*", ":", tool="wineserver")
        for wine, path in (("this Wine", os.environ["PATH"]), ("another Wine", f"{other}:{os.environ['PATH']}")):
            done = run_runner(dict(prefix_env(wine_dir, own_base=True), PATH=path), "--prefix")
            check(done.returncode == 0 and "that every platform's is made from" in done.stderr,
                  f"with {wine} the base was not made: {done.returncode}, saying:\n{done.stderr[-2000:]}")
    finally:
        remove_tree(wine_dir)


def files_as_they_are(folder):
    """Each file under `folder`, with its size, time and mode."""
    states = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            status = os.lstat(os.path.join(parent, name))
            states[os.path.join(parent, name)] = (status.st_size, status.st_mtime_ns, status.st_mode)
    return states


def user_environment(build):
    """A DXVK user's own settings, and Wine DLL overrides of the user's, do
    not reach a test platform."""
    if not os.environ.get("TESSOLV_DXVK_DIR"):
        return
    env = dict(os.environ, TESSOLV_PLATFORM="dxvk-11_0", DXVK_LOG_LEVEL="warn", DXVK_HUD="fps",
               WINEDLLOVERRIDES="d3d11,dxgi=b")
    done = subprocess.run([*LAUNCHER, os.path.join(build, "tests", "e2e_tests.exe"),
                           "--gtest_filter=Platform.IsTheOneAskedFor"], cwd=os.path.join(build, "bin"), env=env,
                          capture_output=True, text=True, timeout=120)
    check(done.returncode == 0, f"with a DXVK user's environment the case ended with {done.returncode}:\n"
                                f"{done.stdout[-2000:]}{done.stderr[-2000:]}")


# What Wine's regedit does in front of the real one: it fails, always or
# once, saying what it is told to.
FAILING_REGEDIT = ('if [ "$TESSOLV_REGEDIT_FAILS" = always ] || [ ! -e "$TESSOLV_REGEDIT_FAILED" ]; then '
                   'touch "$TESSOLV_REGEDIT_FAILED"; echo "$TESSOLV_REGEDIT_SAYS" >&2; exit 1; fi')
COULD_NOT_START = "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018"


def prefix_cannot_be_made(build):
    """A prefix that cannot be made is named, with exit 3; a made prefix
    whose recipe cannot be read stops the runner and is not made anew; a
    step that Wine could not start is tried again, and said so. (what is
    wrong, how it is set up, the exit code, whether the prefix's path is
    printed, what the last line names, whether the runner tries a step
    again.)"""
    rows = [
        ("a plain file where the prefix's folder should be", plain_file_as_prefix, 3, False, "{prefix}", False),
        ("a made prefix whose recipe cannot be read", unreadable_recipe, 1, False, "cannot read", False),
        ("a regedit that fails", failing_regedit("always", "regedit: cannot import the settings"),
         3, False, "{prefix}", False),
        ("a regedit that Wine cannot start once", failing_regedit("once", COULD_NOT_START), 0, True, "", True),
    ]
    for row, set_up, wanted, printed, named, again in rows:
        wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
        prefix = os.path.join(wine_dir, "gl-11_0")
        try:
            env = prefix_env(wine_dir)
            set_up(wine_dir, prefix, env)
            done = run_runner(env, "--prefix", timeout=300)
            check(done.returncode == wanted and done.stdout == (f"{prefix}\n" if printed else ""),
                  f"{row}: ended with {done.returncode}, printing {done.stdout!r}:\n{done.stderr[-2000:]}")
            check(named.format(prefix=prefix) in last_line(done.stderr),
                  f"{row}: the last line {last_line(done.stderr)!r} does not name {named.format(prefix=prefix)!r}")
            check(("trying it again" in done.stderr) == again,
                  f"{row}: the runner {'did not try' if again else 'tried'} a step again")
            if set_up is unreadable_recipe:
                check(os.path.isfile(os.path.join(prefix, "tessolv-ready")), f"{row}: the prefix was made anew")
        finally:
            remove_tree(wine_dir)


def plain_file_as_prefix(wine_dir, prefix, env):
    with open(prefix, "w") as f:
        f.write("not a folder\n")


def unreadable_recipe(wine_dir, prefix, env):
    # Not made anew: that would end every program running in it.
    os.makedirs(os.path.join(prefix, "tessolv-recipe.txt"))
    open(os.path.join(prefix, "tessolv-ready"), "w").close()


def failing_regedit(fails, says):
    """A stand-in for Wine in front on PATH whose regedit fails, "always" or
    "once", saying `says`."""
    def set_up(wine_dir, prefix, env):
        wrapper = wine_stand_in(os.path.join(wine_dir, "bin"), "regedit*", FAILING_REGEDIT)
        env.update(PATH=f"{wrapper}:{env['PATH']}", TESSOLV_REGEDIT_FAILS=fails,
                   TESSOLV_REGEDIT_FAILED=os.path.join(wine_dir, "regedit-failed"), TESSOLV_REGEDIT_SAYS=says)
    return set_up


def first_start_hangs(build):
    """Two makers at once of a prefix whose first start by Wine hangs once:
    one makes it, naming the hang, with what Wine's processes were doing,
    logged, and trying the start again; the other, once its turn comes,
    finds the prefix made and makes nothing."""
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    try:
        mark = os.path.join(wine_dir, "hung once")
        wrapper = wine_stand_in(os.path.join(wine_dir, "bin"), "wineboot",
                                f"[ -e {shlex.quote(mark)} ] || {{ touch {shlex.quote(mark)}; exec sleep 3600; }}")
        env = dict(prefix_env(wine_dir), PATH=f"{wrapper}:{os.environ['PATH']}")
        makers = [start([RUNNER, "--prefix"], env) for _ in range(2)]
        said = ""
        for maker in makers:
            out, code = finish(maker, 600)
            said += out
            check(code == 0, f"a maker ended with {code}, saying:\n{out[-2000:]}")
        check(os.path.exists(mark) and said.count("Wine's first start did not end within") == 1
              and "trying it again" in said,
              f"the first start that hung once was not named once and tried again:\n{said[-3000:]}")
        check(said.count("making the Wine prefix of platform gl-11_0 in ") == 1 and "making it anew" not in said,
              f"the prefix was not made once by the two makers:\n{said[-3000:]}")
        with open(os.path.join(wine_dir, "gl-11_0.log"), errors="replace") as log:
            check("Wine's processes of the prefix then" in log.read(), "the hang's processes are not logged")
    finally:
        remove_tree(wine_dir)


def stale_desktop(build):
    """A platform's Wine left running with its desktop on another display,
    as a run cut off before its end leaves it, is ended when the platform is
    readied: the desktop then opens on the display of the run that readies
    it, where its cases' windows are looked for."""
    from tessolv import display
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    prefix = os.path.join(wine_dir, "gl-11_0")
    fixture = [sys.executable, "-B", os.path.join(ROOT, "tests", "support", "platform_fixture.py")]

    def run_fixture(step):
        out, code = finish(start([*fixture, step], prefix_env(wine_dir)), 300)
        check(code == 0, f"the platform's {step} step ended with {code}:\n{out[-2000:]}")

    try:
        with display.virtual():
            run_fixture("ready")
            with display.virtual():
                run_fixture("ready")
                desktops = [settings.get("DISPLAY") for _, settings, words in system.running()
                            if settings.get("WINEPREFIX") == prefix and "explorer.exe" in " ".join(words).lower()]
                check(desktops == [os.environ["DISPLAY"]],
                      f"readied on the display {os.environ['DISPLAY']}, the platform's desktops are on {desktops}")
        run_fixture("end")
    finally:
        remove_tree(wine_dir)


CASES = {
    "prefix-cut-off": prefix_cut_off,
    "prefix-cannot-be-made": prefix_cannot_be_made,
    "dxvk-dlls-changed": dxvk_dlls_changed,
    "prefix-writes-stay-apart": prefix_writes_stay_apart,
    "base-follows-wine": base_follows_wine,
    "prefix-in-use-made-anew": prefix_in_use_made_anew,
    "user-environment": user_environment,
    "first-start-hangs": first_start_hangs,
    "stale-desktop": stale_desktop,
}


if __name__ == "__main__":
    sys.exit(run_from_command_line(CASES))
