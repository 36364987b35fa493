#!/bin/bash
# Builds Tessolv and runs it under Wine from build/bin.
# With a display: opens the window there and returns when it is closed.
# Without one: runs on a private virtual display, saves build/tessolv.png
# after a few seconds of rendering, then closes the window with a close
# request and reports the exit code.
set -e
cd "$(dirname "$0")"

if [ "$1" = "--on-virtual-display" ]; then
    source tools/ensure-build.sh >/dev/null
    windowctl=$TESSOLV_BUILD/tools/windowctl.exe
    (cd "$TESSOLV_BUILD/bin" && exec "$TESSOLV_RUN" tessolv.exe) &
    program=$!
    if ! "$TESSOLV_RUN" "$windowctl" wait Tessolv 60; then
        echo "The window did not appear." >&2
        kill "$program" 2>/dev/null || true
        exit 1
    fi
    sleep 3
    read -r _ x y w h _ < <("$TESSOLV_RUN" "$windowctl" rect Tessolv)
    import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$TESSOLV_BUILD/tessolv.png"
    "$TESSOLV_RUN" "$windowctl" close Tessolv
    set +e
    wait "$program"
    code=$?
    # Let Wine's own processes go before the virtual display does.
    WINEPREFIX=$TESSOLV_BUILD/wineprefix wineserver -k 2>/dev/null
    echo "Exit code: $code"
    echo "Screenshot: $TESSOLV_BUILD/tessolv.png"
    exit $code
fi

source tools/ensure-build.sh
if [ -n "$DISPLAY" ]; then
    set +e
    (cd "$TESSOLV_BUILD/bin" && exec "$TESSOLV_RUN" tessolv.exe)
    echo "Exit code: $?"
else
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --on-virtual-display
fi
