# Sourced by run.sh, test.sh and the tools' scripts: installs what a fresh
# Debian 12 machine is missing (only when something is), then configures and
# builds build/. Also defines the steps those scripts share for running the
# program on a display.
set -e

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
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# TESSOLV_DXVK_DIR, when set, names the folder of DXVK's 64-bit DLLs (see
# cmake/wine-run.sh); the build is configured again whenever it changes, so
# the DXVK platforms' tests come and go with it.
tessolv_build() {
    local cache=$TESSOLV_BUILD/CMakeCache.txt
    if [ ! -f "$cache" ] || ! grep -qxF "TESSOLV_DXVK_DIR:PATH=${TESSOLV_DXVK_DIR:-}" "$cache"; then
        cmake -S "$TESSOLV_ROOT" -B "$TESSOLV_BUILD" \
            -DCMAKE_TOOLCHAIN_FILE="$TESSOLV_ROOT/cmake/mingw-w64.cmake" \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DTESSOLV_DXVK_DIR="${TESSOLV_DXVK_DIR:-}"
    fi
    cmake --build "$TESSOLV_BUILD" --parallel "$(nproc)"
}

# Runs a command on a private virtual display.
tessolv_on_virtual_display() {
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
}

# The wineserver of one platform's prefix (see cmake/wine-run.sh; an empty
# name is the runner's default), with wineserver's own arguments.
tessolv_wineserver() {
    local platform=$1
    shift
    WINEPREFIX=$(TESSOLV_PLATFORM=$platform "$TESSOLV_RUN" --prefix) wineserver "$@"
}

tessolv_windowctl() {
    "$TESSOLV_RUN" "$TESSOLV_BUILD/tools/windowctl.exe" "$@"
}

# Starts build/bin/tessolv.exe in the background, as a user would, and waits
# for its window; its process id is left in tessolv_program.
tessolv_start() {
    (cd "$TESSOLV_BUILD/bin" && exec "$TESSOLV_RUN" tessolv.exe) &
    tessolv_program=$!
    if ! tessolv_windowctl wait Tessolv 60; then
        echo "The window did not appear." >&2
        kill "$tessolv_program" 2>/dev/null || true
        return 1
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
if [ -z "$TESSOLV_BUILT" ]; then
    tessolv_install_packages
    tessolv_build
    export TESSOLV_BUILT=1
fi
