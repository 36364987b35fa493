#!/bin/bash
# Builds Tessolv and runs it under Wine from build/bin.
# With a display: opens the window there and returns when it is closed.
# Without one: runs on a private virtual display, saves build/tessolv.png
# after a few seconds of rendering, then closes the window with a close
# request and reports the exit code.
set -e
cd "$(dirname "$0")"

if [ "$1" = "--on-virtual-display" ]; then
    source tools/setup/ensure-build.sh >/dev/null
    tessolv_start
    sleep 3
    read -r _ x y w h _ < <(tessolv_windowctl rect Tessolv)
    import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$TESSOLV_BUILD/tessolv.png"
    code=0
    tessolv_close || code=$?
    echo "Exit code: $code"
    echo "Screenshot: $TESSOLV_BUILD/tessolv.png"
    exit $code
fi

source tools/setup/ensure-build.sh
if [ -n "$DISPLAY" ]; then
    set +e
    (cd "$TESSOLV_BUILD/bin" && exec "$TESSOLV_RUN" tessolv.exe)
    echo "Exit code: $?"
else
    tessolv_on_virtual_display "$0" --on-virtual-display
fi
