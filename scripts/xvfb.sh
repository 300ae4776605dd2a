# Sourced: start_xvfb starts an Xvfb on a free display for windows under test,
# sets DISPLAY and xvfb_pid. QEX_SCREEN overrides the screen size.
start_xvfb() {
    local display=99
    # A display is taken when its lock file is there, or when a server
    # answers on it: one started from another root (a chroot of
    # scripts/in-debian.sh) shares this machine's abstract sockets but not
    # its /tmp.
    while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]] ||
        xdpyinfo -display ":$display" >/dev/null 2>&1; do
        display=$((display + 1))
    done
    Xvfb ":$display" -screen 0 "${QEX_SCREEN:-1280x800x24}" -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$display"
    for _ in $(seq 50); do
        xdpyinfo >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "xvfb: the screen :$display did not come up" >&2
    return 1
}
