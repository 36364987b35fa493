# shellcheck shell=bash
# Sourced by every command (run.sh, test.sh, package.sh and the scripts of
# tools/commands/), by the absolute path of the script's own folder, so a
# command works started by any path, through a symlink, from any folder.
#
# One way to fail: a step that can fail is followed by
#     || tessolv_stop "what could not be done"
# and the command then ends what it started and says why in its last line,
# on standard error. SIGINT, SIGTERM and SIGHUP end it the same way. A step
# that takes long runs through tessolv_run, in the background while the
# script waits for it, since bash answers a signal only between commands.

TESSOLV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
TESSOLV_BUILD=$TESSOLV_ROOT/build
TESSOLV_RUN=$TESSOLV_ROOT/cmake/wine-run.sh
# The folders the environment names are made absolute, with ".." taken out
# as CMake stores a path, so that every process of the command, in any
# working folder, reads the same ones.
for folder in TESSOLV_WINE_DIR TESSOLV_DXVK_DIR; do
    [ -z "${!folder}" ] || export "$folder=$(realpath -m -s "${!folder}")"
done
# The Wine prefixes, and the locks of the commands that use them (see
# cmake/wine-run.sh).
TESSOLV_WINE=${TESSOLV_WINE_DIR:-$TESSOLV_BUILD/wine}
tessolv_name=$(basename "$0")

# ---- Stopping -------------------------------------------------------------

tessolv_stop_reason=
tessolv_exit_steps=()
tessolv_display_pid=
tessolv_tmp=$(mktemp -d) || exit 1
# The command's own error output: a signal can end it inside a step whose
# error output goes elsewhere (a window tool's, to /dev/null), and the last
# line still goes here.
exec {tessolv_stderr}>&2

# Ends the command with the given exit code, saying why in its last line.
tessolv_end() {
    tessolv_stop_reason=$2
    exit "$1"
}

tessolv_stop() {
    tessolv_end 1 "$*"
}

# Names a function to call when the command ends, however it ends; the
# last named is called first.
tessolv_at_exit() {
    tessolv_exit_steps+=("$1")
}

# Every process the command started that still runs, from one snapshot of
# the process table; not the display, which ends last, after Wine's
# processes, nor the subshell that asks.
tessolv_descendants() {
    local asking=$BASHPID
    ps -e -o pid= -o ppid= | awk -v root=$$ -v skip="$asking $tessolv_display_pid" '
        BEGIN { n = split(skip, s, " "); for (i = 1; i <= n; i++) skipped[s[i]] = 1 }
        { children[$2] = children[$2] " " $1 }
        END {
            queue[1] = root; head = 1; tail = 1
            while (head <= tail) {
                n = split(children[queue[head++]], c, " ")
                for (i = 1; i <= n; i++) if (!(c[i] in skipped)) { queue[++tail] = c[i]; print c[i] }
            }
        }'
}

# Ends every process the command started: asked with SIGTERM, then, those
# still running after 5 s, with SIGKILL.
tessolv_end_children() {
    local pids
    command -v ps >/dev/null || return 0 # not yet installed: nothing started
    pids=$(tessolv_descendants)
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086 # one argument a process id
    kill -TERM $pids 2>/dev/null
    for _ in $(seq 50); do
        pids=$(tessolv_descendants)
        [ -n "$pids" ] || return 0
        sleep 0.1
    done
    # shellcheck disable=SC2086 # one argument a process id
    kill -KILL $pids 2>/dev/null
}

tessolv_finish() {
    local code=$? step
    trap '' INT TERM HUP
    exec 2>&"$tessolv_stderr"
    tessolv_end_children
    for ((step = ${#tessolv_exit_steps[@]} - 1; step >= 0; step--)); do
        "${tessolv_exit_steps[step]}"
    done
    tessolv_end_display
    rm -rf "$tessolv_tmp"
    [ -z "$tessolv_stop_reason" ] || echo "$tessolv_name: $tessolv_stop_reason" >&2
    exit "$code"
}
trap tessolv_finish EXIT
for signal in INT TERM HUP; do
    # shellcheck disable=SC2064 # the signal's name is fixed here
    trap "tessolv_end $((128 + $(kill -l $signal))) 'stopped by SIG$signal'" $signal
done

# Runs a step in the background and waits for it: a signal then ends the
# command at once, not when the step ends. The step's standard input is
# /dev/null.
tessolv_run() {
    "$@" &
    wait $!
}

# ---- Arguments ------------------------------------------------------------

# Answers -h or --help, given first after the usage, with the usage and
# exit code 0, before any work is done.
tessolv_answer_help() {
    case $2 in -h|--help) echo "$1"; exit 0 ;; esac
}

# The same, and refuses any other argument by name, with exit code 2.
tessolv_no_arguments() {
    tessolv_answer_help "$@"
    [ $# -lt 2 ] || tessolv_end 2 "'$2' is not an argument this command takes (see --help)"
}

# ---- Set-up ---------------------------------------------------------------

tessolv_packages=(
    cmake make g++
    g++-mingw-w64-x86-64-posix
    wine wine64 libgl1 libgl1-mesa-dri libvulkan1 mesa-vulkan-drivers
    xvfb xauth x11-utils imagemagick procps
    googletest libbenchmark-dev libglm-dev valgrind
    python3 shellcheck
)

# apt's and dpkg's locks: the frontend lock and dpkg's own (dpkg), the
# package lists' (apt-get update) and the download cache's.
tessolv_apt_locks='^(/var/lib/dpkg/lock-frontend|/var/lib/dpkg/lock|/var/lib/apt/lists/lock|/var/cache/apt/archives/lock)$'

# The lock of apt's or dpkg's that another process holds, as "path command
# process-id"; nothing where none is held.
tessolv_apt_holder() {
    "${tessolv_sudo[@]}" lslocks -n -r -o PATH,COMMAND,PID |
        awk -v locks="$tessolv_apt_locks" '$1 ~ locks { print; exit }'
}

# Runs one step of an install once no other process (another command's
# install, the system's own daily update) holds apt's or dpkg's locks,
# waiting, and saying so, for at most 10 minutes. A step that fails because
# another took a lock first is run again once it is free.
tessolv_apt_step() {
    local what=$1 lock command pid waited=0
    shift
    while :; do
        while read -r lock command pid < <(tessolv_apt_holder) && [ -n "$lock" ]; do
            [ $waited -gt 0 ] || echo "$tessolv_name: waiting for $lock, held by $command (process $pid)..." >&2
            [ $waited -lt 600 ] ||
                tessolv_stop "$lock is still held by $command (process $pid) after 10 minutes; try again once it is done"
            tessolv_run sleep 1
            waited=$((waited + 1))
        done
        tessolv_run "${tessolv_sudo[@]}" env DEBIAN_FRONTEND=noninteractive "$@" && return
        [ -n "$(tessolv_apt_holder)" ] || tessolv_stop "$what"
    done
}

# Installs what a fresh Debian 12 machine is missing, only when something
# is; two commands' installs take turns on apt's locks (the second then
# asks for what the first installed, which apt passes over).
tessolv_install_packages() {
    local missing=() package
    for package in "${tessolv_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    tessolv_sudo=()
    [ "$(id -u)" -eq 0 ] || tessolv_sudo=(sudo)
    # An install cut off half-way left packages unpacked but not configured.
    tessolv_apt_step "dpkg could not finish an install cut off earlier" dpkg --configure -a
    tessolv_apt_step "apt could not read the package lists" apt-get update -q
    tessolv_apt_step "apt could not install ${missing[*]}" \
        apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# ---- Locks ----------------------------------------------------------------

# Takes the lock file on the file descriptor given, waiting while another
# command holds it and saying what for.
tessolv_take_lock() {
    local fd=$1 lock=$2 holder=$3
    mkdir -p "$(dirname "$lock")" || tessolv_stop "cannot make the folder of $lock"
    eval "exec $fd>\"\$lock\"" || tessolv_stop "cannot open $lock"
    flock -n "$fd" && return
    echo "$tessolv_name: waiting for $holder to end..." >&2
    tessolv_run flock "$fd"
}

# Runs a step holding the lock of the clone's build tree: commands of one
# clone build, or read what was built, one at a time. Nothing the step
# starts keeps the lock past it (a Wine server the shader compiler started,
# say).
tessolv_with_build_lock() {
    (
        tessolv_take_lock 9 "$TESSOLV_BUILD/build.lock" "another command of this clone to finish with build/"
        "$@" 9>&-
    ) &
    wait $!
}

# ---- Building -------------------------------------------------------------

# Configures build/ if need be and builds the targets named, or everything
# when none is. TESSOLV_DXVK_DIR, when set, names the folder of DXVK's
# 64-bit DLLs (see cmake/wine-run.sh): a build of everything configures
# again when it differs from the one build/ was configured with, so the
# DXVK platforms' tests come and go with it; a build of some targets keeps
# the configuration it finds. A configure that failed is made again by the
# next build of any kind: the mark of a configure is written only once one
# has succeeded.
tessolv_build() {
    tessolv_with_build_lock tessolv_configure_and_build "$@" ||
        tessolv_stop "the build failed; the messages above say why"
}

tessolv_configure_and_build() {
    local mark=$TESSOLV_BUILD/configured-with targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    if [ ! -f "$mark" ] || { [ $# -eq 0 ] && [ "$(cat "$mark")" != "TESSOLV_DXVK_DIR=${TESSOLV_DXVK_DIR:-}" ]; }; then
        rm -f "$mark"
        cmake -S "$TESSOLV_ROOT" -B "$TESSOLV_BUILD" \
            -DCMAKE_TOOLCHAIN_FILE="$TESSOLV_ROOT/cmake/mingw-w64.cmake" \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DTESSOLV_DXVK_DIR="${TESSOLV_DXVK_DIR:-}" || return
        echo "TESSOLV_DXVK_DIR=${TESSOLV_DXVK_DIR:-}" >"$mark"
    fi
    cmake --build "$TESSOLV_BUILD" --parallel "$(nproc)" "${targets[@]}"
}

# ---- The virtual display --------------------------------------------------

# Starts a private virtual display for the rest of the command and points
# DISPLAY at it. Xvfb picks a free display number and takes it itself
# (-displayfd), atomically, so commands started at the same instant never
# pick the same one; only the holder of its cookie may connect.
tessolv_virtual_display() {
    local auth=$tessolv_tmp/Xauthority cookie number=
    cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    if ! : >"$auth" || ! xauth -q -f "$auth" add :0 . "$cookie"; then
        tessolv_stop "cannot write the display's cookie"
    fi
    Xvfb -displayfd 3 -auth "$auth" -nolisten tcp -screen 0 1280x1024x24 \
        3>"$tessolv_tmp/display" 2>"$tessolv_tmp/Xvfb.log" </dev/null 7>&- 8>&- 9>&- &
    tessolv_display_pid=$!
    for _ in $(seq 300); do
        number=$(cat "$tessolv_tmp/display")
        [ -z "$number" ] || break
        kill -0 $tessolv_display_pid 2>/dev/null || break
        tessolv_run sleep 0.1
    done
    [ -n "$number" ] || { cat "$tessolv_tmp/Xvfb.log" >&2; tessolv_stop "the virtual display did not start within 30 s"; }
    # The server reads every cookie of its file; the clients look theirs up
    # by the display's number.
    xauth -q -f "$auth" add ":$number" . "$cookie" || tessolv_stop "cannot write the display's cookie"
    export DISPLAY=:$number XAUTHORITY=$auth
}

tessolv_end_display() {
    [ -n "$tessolv_display_pid" ] || return 0
    kill "$tessolv_display_pid" 2>/dev/null
    wait "$tessolv_display_pid" 2>/dev/null
}

# Stops unless the display DISPLAY names can be opened.
tessolv_check_display() {
    xdpyinfo >/dev/null 2>&1 || tessolv_stop "cannot open the display '$DISPLAY' that DISPLAY names"
}

# ---- Wine and the program -------------------------------------------------

# The Wine prefix of a platform (see cmake/wine-run.sh), made if need be.
tessolv_prefix() {
    TESSOLV_PLATFORM=$1 "$TESSOLV_RUN" --prefix
}

# The wineserver of one platform's prefix, with wineserver's own arguments;
# the prefix is not made here.
tessolv_wineserver() {
    local prefix=$TESSOLV_WINE/$1
    shift
    [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver "$@"
}

# The window tool on the platform TESSOLV_PLATFORM names, ended past the
# seconds given first: Wine now and then hangs starting a process.
tessolv_windowctl() {
    local limit=$1
    shift
    timeout --foreground -k 5 "$limit" "$TESSOLV_RUN" "$TESSOLV_BUILD/tools/windowctl.exe" "$@"
}

# Makes the run command's Wine prefix the one the program and the window
# tool run in, once no other command of this clone runs in it: they take
# turns, for they would share Wine's desktop, where a close request finds
# the window of whichever program is on it. The lock (fd 7) is held by the
# script and every Wine process it starts, so a run cut off with its program
# still open keeps the next one waiting until that program ends. Wine's
# processes of the prefix end with the command, before its display does.
tessolv_take_run_prefix() {
    export TESSOLV_PLATFORM=run
    tessolv_take_lock 7 "$TESSOLV_WINE/run.lock" "another command of this clone that runs the program (its window to close)"
    tessolv_prefix run >/dev/null || tessolv_stop "the run command's Wine prefix cannot be made; the lines above say why"
    tessolv_at_exit tessolv_end_run_prefix
}

tessolv_end_run_prefix() {
    tessolv_wineserver run -k 2>/dev/null
}

# Starts build/bin/tessolv.exe in the background, as a user would; its
# process id is left in tessolv_program.
tessolv_launch() {
    (cd "$TESSOLV_BUILD/bin" && exec "$TESSOLV_RUN" tessolv.exe) &
    tessolv_program=$!
}

tessolv_wait_for_window() {
    tessolv_windowctl 60 wait Tessolv 50 || tessolv_stop "the program's window did not appear within 50 s"
}

tessolv_start() {
    tessolv_launch
    tessolv_wait_for_window
}

# Saves the window's client area, as the display shows it, as a PNG file.
tessolv_screenshot() {
    local rect x y w h
    rect=$(tessolv_windowctl 20 rect Tessolv) || tessolv_stop "the window tool could not find the window to measure it"
    read -r _ _ _ _ _ _ x y w h <<<"$rect"
    import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$1" ||
        tessolv_stop "ImageMagick could not save the screenshot as $1"
}

# Waits at most the given seconds for the program to end; fails if it still
# runs.
tessolv_wait_for_program() {
    local tenths
    for ((tenths = 0; tenths < $1 * 10; tenths++)); do
        kill -0 "$tessolv_program" 2>/dev/null || return 0
        sleep 0.1
    done
    ! kill -0 "$tessolv_program" 2>/dev/null
}

# Closes the window as its close box does and leaves the program's exit
# code in tessolv_exit_code. The request is sent again every 5 s while the
# program runs (Wine now and then fails to start the window tool); past
# six requests, 30 s at least, the program is ended, and the command stops
# saying so.
tessolv_close() {
    for _ in 1 2 3 4 5 6; do
        tessolv_windowctl 10 close Tessolv >/dev/null 2>&1
        if tessolv_wait_for_program 5; then
            wait "$tessolv_program"
            # shellcheck disable=SC2034 # read by the command
            tessolv_exit_code=$?
            return
        fi
    done
    tessolv_stop "the program did not end on six close requests in 30 s; ended it"
}
