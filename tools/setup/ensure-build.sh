# Sourced by run.sh, test.sh, package.sh and the tools' scripts: installs
# what a fresh Debian 12 machine is missing (only when something is), and
# defines the steps those scripts share: building what each needs of
# build/, and running the program on a display.
#
# A script that stops on a failed command says so in its last line,
# naming the command; one that stops for a reason of its own says why.
set -eE
tessolv_report_failure() {
    local code=$1 command=$2
    # Once, by the script's own shell: a function or subshell that failed
    # is reported where it was called.
    [ "$BASHPID" = "$$" ] && [ -z "$tessolv_failure_reported" ] || return 0
    tessolv_failure_reported=1
    echo "$(basename "$0"): stopped: \`$command\` failed with exit code $code" >&2
}
trap 'tessolv_report_failure $? "$BASH_COMMAND"' ERR

# Stops the script for a reason of its own, said in its last line.
tessolv_stop() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

TESSOLV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
TESSOLV_BUILD=$TESSOLV_ROOT/build
TESSOLV_RUN=$TESSOLV_ROOT/cmake/wine-run.sh

tessolv_packages=(
    cmake make g++
    g++-mingw-w64-x86-64-posix
    wine wine64 libgl1 libgl1-mesa-dri libvulkan1 mesa-vulkan-drivers
    xvfb xauth x11-utils imagemagick
    googletest libbenchmark-dev libglm-dev valgrind
    python3
)

tessolv_install_packages() {
    local missing=()
    local package
    for package in "${tessolv_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    # Another install at the same time (a second command, the system's own
    # updates) holds apt's locks; this one waits for them, within limits.
    local wait=(-o DPkg::Lock::Timeout=600)
    # An install cut off half-way left packages unpacked but not configured.
    $sudo env DEBIAN_FRONTEND=noninteractive dpkg --configure -a
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
}

# Runs a command holding the lock of the clone's build tree: two commands of
# one clone build, or read what was built, one at a time; the second waits,
# and says so. Nothing the command starts holds the lock (fd 9) past it.
tessolv_with_build_lock() {
    mkdir -p "$TESSOLV_BUILD"
    (
        if ! flock -n 9; then
            echo "Waiting for another command of this clone to finish with build/..."
            flock 9
        fi
        "$@" 9>&-
    ) 9>"$TESSOLV_BUILD/build.lock"
}

# Configures build/ if need be and builds the targets named, or everything
# when none is. TESSOLV_DXVK_DIR, when set, names the folder of DXVK's
# 64-bit DLLs (see cmake/wine-run.sh); a build of everything configures
# again whenever it changes, so the DXVK platforms' tests come and go with
# it, and a build of some targets keeps the configuration it finds.
tessolv_build() {
    tessolv_with_build_lock tessolv_configure_and_build "$@" ||
        tessolv_stop "the build failed; the messages above say why"
}

tessolv_configure_and_build() {
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    local cache=$TESSOLV_BUILD/CMakeCache.txt
    if [ ! -f "$cache" ] ||
        { [ ${#targets[@]} -eq 0 ] && ! grep -qxF "TESSOLV_DXVK_DIR:PATH=${TESSOLV_DXVK_DIR:-}" "$cache"; }; then
        cmake -S "$TESSOLV_ROOT" -B "$TESSOLV_BUILD" \
            -DCMAKE_TOOLCHAIN_FILE="$TESSOLV_ROOT/cmake/mingw-w64.cmake" \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DTESSOLV_DXVK_DIR="${TESSOLV_DXVK_DIR:-}" || return
    fi
    cmake --build "$TESSOLV_BUILD" --parallel "$(nproc)" "${targets[@]}"
}

# Runs a command on a private virtual display.
tessolv_on_virtual_display() {
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
}

# The wineserver of one platform's prefix (see cmake/wine-run.sh; an empty
# name is the runner's default), with wineserver's own arguments.
tessolv_wineserver() {
    local platform=$1 prefix
    shift
    prefix=$(TESSOLV_PLATFORM=$platform "$TESSOLV_RUN" --prefix) || return
    WINEPREFIX=$prefix wineserver "$@"
}

tessolv_windowctl() {
    "$TESSOLV_RUN" "$TESSOLV_BUILD/tools/windowctl.exe" "$@"
}

# Makes the run command's Wine prefix the one the program and the window
# tool run in, once no other command of this clone runs in it: they take
# turns, for they would share Wine's desktop, where a close request finds
# the window of whichever program is on it. The lock (fd 8) is held by the
# script and every Wine process it starts, so a run cut off with its program
# still open keeps the next one waiting until that program ends.
tessolv_take_run_prefix() {
    export TESSOLV_PLATFORM=run
    exec 8>"$TESSOLV_BUILD/run.lock"
    if ! flock -n 8; then
        echo "Waiting for another command of this clone that runs the program to end (its window to close)..."
        flock 8
    fi
}

# Starts build/bin/tessolv.exe in the background, as a user would; its
# process id is left in tessolv_program.
tessolv_launch() {
    (cd "$TESSOLV_BUILD/bin" && exec "$TESSOLV_RUN" tessolv.exe) &
    tessolv_program=$!
}

# Launches the program and waits for its window.
tessolv_start() {
    tessolv_launch
    if ! tessolv_windowctl wait Tessolv 60; then
        kill "$tessolv_program" 2>/dev/null || true
        tessolv_stop "the program's window did not appear within 60 s"
    fi
}

# Closes the window with a close request, waits for the program and returns
# its exit code; Wine's own processes are ended before the display goes.
tessolv_close() {
    tessolv_windowctl close Tessolv
    local code=0
    wait "$tessolv_program" || code=$?
    tessolv_wineserver "${TESSOLV_PLATFORM:-}" -k 2>/dev/null || true
    return $code
}

# Once per command: a script that sources this again (on the virtual display
# it started) finds everything in place.
if [ -z "$TESSOLV_SET_UP" ]; then
    tessolv_install_packages
    export TESSOLV_SET_UP=1
fi
