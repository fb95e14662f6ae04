# Sourced inside the mount namespace of the tests that run the package in a throwaway root
# (throwaway_root_test.sh, installed_firmware_test.sh): the root laid out with what a system in it needs of
# its own. Plain POSIX sh; the caller runs under `set -eu` in a namespace of its own, so nothing here
# reaches the host's mounts.
#   . private_root.sh; overlay_root "$scratch" "$root" || exit 78; private_mounts "$root"

# The machine's own / at <root>, every change in a tmpfs under <scratch> that goes with the namespace; fails
# when no overlay can be mounted.
overlay_root() {
    mkdir -p "$1/layers" &&
        mount -t tmpfs -o size=4g,mode=755 tmpfs "$1/layers" &&
        mkdir -p "$1/layers/upper" "$1/layers/work" "$2" &&
        mount -t overlay overlay -o "lowerdir=/,upperdir=$1/layers/upper,workdir=$1/layers/work" "$2"
}

# The root's own /proc, /dev (the host's harmless nodes bound in, its own shm and ptys), /run and /tmp.
private_mounts() {
    mount -t proc proc "$1/proc"
    mount -t tmpfs -o mode=755 tmpfs "$1/dev"
    for node in null zero full random urandom tty; do
        touch "$1/dev/$node"
        mount --bind "/dev/$node" "$1/dev/$node"
    done
    mkdir -p "$1/dev/shm" "$1/dev/pts"
    mount -t tmpfs -o mode=1777 tmpfs "$1/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$1/dev/pts"
    ln -s pts/ptmx "$1/dev/ptmx"
    mount -t tmpfs -o mode=755 tmpfs "$1/run"
    mount -t tmpfs -o mode=1777 tmpfs "$1/tmp"
}

# Also sourced in the root, by the check that runs there (from /tmp/private_root.sh):
# <command>... as <user>, as in a login of theirs: their home, a runtime folder of their own with the session
# bus's address in it, and no display. Words before the command that read VAR=value go to its environment too.
#   run_as_user orvik-user ORVIK_HID_VENDOR_ID=0x2D1F sh /tmp/check.sh user
run_as_user() {
    as_user=$1
    shift
    as_uid=$(id -u "$as_user")
    as_runtime=/run/user/$as_uid
    mkdir -p "$as_runtime"
    chown "$as_user:" "$as_runtime"
    chmod 700 "$as_runtime"
    setpriv --reuid="$as_uid" --regid="$(id -g "$as_user")" --init-groups -- env -i \
        HOME="$(getent passwd "$as_user" | cut -d: -f6)" USER="$as_user" LOGNAME="$as_user" PATH="$PATH" \
        XDG_RUNTIME_DIR="$as_runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$as_runtime/bus" QT_QPA_PLATFORM=offscreen \
        "$@"
}

# In the user's login (run_as_user): their session bus at $XDG_RUNTIME_DIR/bus, open to every name; the
# daemon's errors go to <log>, if named.
start_session_bus() {
    cat >"$XDG_RUNTIME_DIR/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:path=$XDG_RUNTIME_DIR/bus</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
    if [ -n "${1:-}" ]; then
        dbus-daemon --config-file="$XDG_RUNTIME_DIR/bus.conf" --fork >/dev/null 2>"$1"
    else
        dbus-daemon --config-file="$XDG_RUNTIME_DIR/bus.conf" --fork >/dev/null
    fi
}
