#!/bin/sh
# Runs a Windows program under Wine in one of the build tree's private
# prefixes, never the user's own.
#
# TESSOLV_PLATFORM names the Direct3D 11 implementation, and with it the
# prefix build/wine/<platform>:
#   gl-11_0, gl-10_0          Wine's OpenGL back end (Mesa llvmpipe)
#   vulkan-11_0, vulkan-10_0  Wine's Vulkan back end (Mesa lavapipe)
#   build-time                the build's own runs (the shader compiler)
# The default is gl-11_0. The _10_0 platforms cap every shader model at 4,
# which makes Wine's device offer feature level 10_0 at most.
#
# A prefix is made on first use, under a lock, so parallel runs never race
# to create it, and is ready only once its settings are written and its
# wineserver has saved them. With --prefix as the only argument the prefix
# is made if need be and its path printed; with --platforms, the platforms
# a program may be tested on are printed; nothing is run.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
platforms="gl-11_0 gl-10_0 vulkan-11_0 vulkan-10_0"
if [ "$1" = "--platforms" ]; then
    echo "$platforms"
    exit 0
fi
platform=${TESSOLV_PLATFORM:-gl-11_0}
case " $platforms build-time " in
    *" $platform "*) ;;
    *) echo "wine-run.sh: unknown platform '$platform'" >&2; exit 2 ;;
esac
WINEPREFIX=$here/build/wine/$platform
export WINEPREFIX
# No Mono or Gecko installer dialogs in a fresh prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"
wine=$(command -v wine || echo /usr/lib/wine/wine64)

write_settings() {
    settings=$WINEPREFIX/tessolv-settings.reg
    {
        echo 'REGEDIT4'
        echo
        # A crash ends its process at once, with a backtrace on its error
        # output, instead of waiting on a crash dialog nobody can close.
        echo '[HKEY_CURRENT_USER\Software\Wine\WineDbg]'
        echo '"ShowCrashDialog"=dword:00000000'
        echo
        echo '[HKEY_CURRENT_USER\Software\Wine\Direct3D]'
        case $platform in
            vulkan-*) echo '"renderer"="vulkan"' ;;
            *) echo '"renderer"="gl"' ;;
        esac
        case $platform in
            *-10_0)
                for stage in VS PS GS HS DS CS; do
                    echo "\"MaxShaderModel$stage\"=dword:00000004"
                done
                ;;
        esac
    } >"$settings"
    "$wine" regedit /S "$settings"
}

if [ ! -f "$WINEPREFIX/tessolv-ready" ]; then
    mkdir -p "$WINEPREFIX"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/tessolv-ready" ]; then
            "$wine" wineboot --init >/dev/null 2>&1 || true
            write_settings >/dev/null 2>&1
            wineserver -w
            touch "$WINEPREFIX/tessolv-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
if [ "$1" = "--prefix" ]; then
    echo "$WINEPREFIX"
    exit 0
fi
exec "$wine" "$@"
