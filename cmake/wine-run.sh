#!/bin/sh
# Runs a Windows program under Wine in one of the build tree's private
# prefixes, never the user's own.
#
# TESSOLV_PLATFORM names the Direct3D 11 implementation, and with it the
# prefix build/wine/<platform>:
#   gl-11_0, gl-10_0          Wine's OpenGL back end (Mesa llvmpipe)
#   vulkan-11_0, vulkan-10_0  Wine's Vulkan back end (Mesa lavapipe)
#   dxvk-11_0, dxvk-10_0,     DXVK, Direct3D 11 on Vulkan (lavapipe), in
#   dxvk-9_3                  place of Wine's own; only where
#                             TESSOLV_DXVK_DIR names a folder holding its
#                             64-bit d3d11.dll and dxgi.dll (the x64 folder
#                             of DXVK's release archive)
#   run                       the run command's own: Wine's OpenGL back end, in
#                             a prefix no test uses
#   build-time                the build's own runs (the shader compiler)
# The default is gl-11_0. The Wine _10_0 platforms cap every shader model at
# 4, which makes Wine's device offer feature level 10_0 at most; the capped
# DXVK platforms cap DXVK's feature level in its configuration file.
#
# The prefixes live in build/wine, or in the folder TESSOLV_WINE_DIR names.
# A prefix is made on first use, under a lock, so parallel runs never race
# to create it. It is ready only once its mark, tessolv-ready, is written,
# last, after Wine's files, the settings and the server's saving of them; a
# prefix without the mark is what a cut-off creation left, and is made anew.
# So is one made by another recipe: other settings (tessolv-settings.reg
# keeps those it was made with), or other DXVK DLLs or configuration.
# What Wine says while it makes one goes to <prefix>.log; where a prefix
# cannot be made, the runner says so, naming it, shows the log's end and
# exits with 3. With --prefix as the only argument the prefix is made if
# need be and its path printed; with --platforms, the platforms a program
# may be tested on are printed; nothing is run.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
platforms="gl-11_0 gl-10_0 vulkan-11_0 vulkan-10_0"
if [ -n "$TESSOLV_DXVK_DIR" ]; then
    for dll in d3d11.dll dxgi.dll; do
        if [ ! -f "$TESSOLV_DXVK_DIR/$dll" ]; then
            echo "wine-run.sh: TESSOLV_DXVK_DIR is $TESSOLV_DXVK_DIR, which holds no $dll;" \
                 "it must name the x64 folder of DXVK's release archive" >&2
            exit 2
        fi
    done
    platforms="$platforms dxvk-11_0 dxvk-10_0 dxvk-9_3"
fi
if [ "$1" = "--platforms" ]; then
    echo "$platforms"
    exit 0
fi
platform=${TESSOLV_PLATFORM:-gl-11_0}
case " $platforms run build-time " in
    *" $platform "*) ;;
    *)
        case $platform in
            dxvk-*) echo "wine-run.sh: platform '$platform' needs TESSOLV_DXVK_DIR" >&2 ;;
            *) echo "wine-run.sh: unknown platform '$platform'" >&2 ;;
        esac
        exit 2
        ;;
esac
WINEPREFIX=${TESSOLV_WINE_DIR:-$here/build/wine}/$platform
export WINEPREFIX
# No Mono or Gecko installer dialogs in a fresh prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"
case $platform in
    dxvk-*)
        # DXVK logs to standard error only, at the level asked for (info by
        # default, which names DXVK and its version), and writes no files.
        export DXVK_LOG_LEVEL="${DXVK_LOG_LEVEL:-info}"
        export DXVK_LOG_PATH=none
        # shellcheck disable=SC1003 # tr reads the two characters as one backslash
        DXVK_CONFIG_FILE="Z:$(echo "$WINEPREFIX/dxvk.conf" | tr / '\\')"
        export DXVK_CONFIG_FILE
        ;;
esac
wine=$(command -v wine || echo /usr/lib/wine/wine64)

# The prefix's registry settings, as regedit reads them.
settings() {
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
        dxvk-*) ;;
        *) echo '"renderer"="gl"' ;;
    esac
    case $platform in
        gl-10_0|vulkan-10_0)
            for stage in VS PS GS HS DS CS; do
                echo "\"MaxShaderModel$stage\"=dword:00000004"
            done
            ;;
    esac
    case $platform in
        dxvk-*)
            # DXVK's DLLs are loaded in place of Wine's own. Xvfb reports
            # a refresh rate of 0 Hz through XRandR, and DXVK 2.6 divides
            # by it when it makes a swap chain; without XRandR Wine
            # reports 60 Hz.
            echo
            echo '[HKEY_CURRENT_USER\Software\Wine\DllOverrides]'
            echo '"d3d11"="native"'
            echo '"dxgi"="native"'
            echo
            echo '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]'
            echo '"UseXRandR"="N"'
            ;;
    esac
}

# DXVK's configuration: the capped platforms cap its feature level.
dxvk_config() {
    level=${platform#dxvk-}
    if [ "$level" != 11_0 ]; then
        echo "d3d11.maxFeatureLevel = $level"
    fi
}

system32=$WINEPREFIX/drive_c/windows/system32

# Whether the prefix is whole and made as it would be made now.
up_to_date() {
    [ -f "$WINEPREFIX/tessolv-ready" ] && settings | cmp -s - "$WINEPREFIX/tessolv-settings.reg" || return 1
    case $platform in
        dxvk-*)
            dxvk_config | cmp -s - "$WINEPREFIX/dxvk.conf" &&
                cmp -s "$TESSOLV_DXVK_DIR/d3d11.dll" "$system32/d3d11.dll" &&
                cmp -s "$TESSOLV_DXVK_DIR/dxgi.dll" "$system32/dxgi.dll"
            ;;
    esac
}

write_settings() {
    settings >"$WINEPREFIX/tessolv-settings.reg" &&
        timeout --foreground -k 10 120 "$wine" regedit /S "$WINEPREFIX/tessolv-settings.reg"
}

# Makes the prefix from nothing; fails, with the log's end on the error
# output, where Wine could not make it whole.
make_prefix() {
    log=$WINEPREFIX.log
    if [ -f "$WINEPREFIX/tessolv-ready" ]; then
        echo "wine-run.sh: the Wine prefix of platform $platform was made with other settings or DXVK files" \
             "than it would be now; making it anew" >&2
    fi
    if [ -d "$WINEPREFIX" ]; then
        # Left half-made, or made by another recipe: a server of its own may
        # still run in it.
        wineserver -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
    fi
    : >"$log"
    # Wine's steps have a limit each: a prefix takes some 15 s to make.
    if mkdir "$WINEPREFIX" 2>>"$log" &&
        WINEDEBUG=fixme-all timeout --foreground -k 10 300 "$wine" wineboot --init >>"$log" 2>&1 &&
        timeout --foreground 120 wineserver -w >>"$log" 2>&1 &&
        check_made >>"$log" 2>&1 &&
        write_settings >>"$log" 2>&1 &&
        install_dxvk >>"$log" 2>&1 &&
        timeout --foreground 120 wineserver -w >>"$log" 2>&1 &&
        touch "$WINEPREFIX/tessolv-ready" 2>>"$log"; then
        return 0
    fi
    echo "wine-run.sh: the end of $log, what Wine said while making the prefix:" >&2
    tail -n 20 "$log" >&2
    echo "wine-run.sh: the Wine prefix of platform $platform cannot be made: $WINEPREFIX" >&2
    return 3
}

# A wineboot cut off before it installed Wine's DLLs leaves a prefix that
# can start nothing.
check_made() {
    for file in kernel32.dll user32.dll d3d11.dll; do
        if [ ! -f "$system32/$file" ]; then
            echo "wineboot left no $file in system32"
            return 1
        fi
    done
}

install_dxvk() {
    case $platform in
        dxvk-*)
            cp "$TESSOLV_DXVK_DIR/d3d11.dll" "$TESSOLV_DXVK_DIR/dxgi.dll" "$system32/" &&
                dxvk_config >"$WINEPREFIX/dxvk.conf"
            ;;
    esac
}

if ! up_to_date; then
    if ! mkdir -p "$(dirname "$WINEPREFIX")"; then
        echo "wine-run.sh: the Wine prefix of platform $platform cannot be made: $WINEPREFIX" >&2
        exit 3
    fi
    (
        flock 9
        up_to_date || make_prefix
    ) 9>"$WINEPREFIX.lock" || exit 3
fi
if [ "$1" = "--prefix" ]; then
    echo "$WINEPREFIX"
    exit 0
fi
exec "$wine" "$@"
