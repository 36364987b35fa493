# Sourced by run.sh and test.sh: installs what a fresh Debian 12 machine is
# missing (only when something is), then configures and builds build/.
set -e

TESSOLV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TESSOLV_BUILD=$TESSOLV_ROOT/build
TESSOLV_RUN=$TESSOLV_ROOT/cmake/wine-run.sh

tessolv_packages=(
    cmake make g++
    g++-mingw-w64-x86-64-posix
    wine wine64 libgl1 libgl1-mesa-dri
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

tessolv_build() {
    if [ ! -f "$TESSOLV_BUILD/CMakeCache.txt" ]; then
        cmake -S "$TESSOLV_ROOT" -B "$TESSOLV_BUILD" \
            -DCMAKE_TOOLCHAIN_FILE="$TESSOLV_ROOT/cmake/mingw-w64.cmake" \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    cmake --build "$TESSOLV_BUILD" --parallel "$(nproc)"
}

tessolv_install_packages
tessolv_build
