#!/bin/sh
# Every program's --help and manual page speak a Linux desktop's words (a tray icon, a settings window, a
# dialog: no menu bar item, pane, sheet, Dock or Finder) and say what the program does without a session bus
# and without a display; and each starts as its table row says in a login with no session bus, with and
# without a display: "bus" ends with 1 naming the bus, "display" with 1 naming the display, "-" is not
# started (the updater's window runs on without a bus, as its usage says).
#     help_words_test.sh <manual page folder> <program>...
set -eu
pages=$1
shift
stage_prefix=orvik-help-words
. "$(dirname "$0")/no_session_stage.sh"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# command          no bus, a display  no bus, no display
table="
orvik-devicehub    bus                bus
orvik-menu         bus                display
orvik-settings     bus                display
orvik-firmware     -                  display
orvik-skype        bus                bus
orvik-bria         bus                bus
orvik-sametime     bus                bus
orvik-onex         bus                bus
orvik-equinox      bus                bus"

# Words of another desktop, as whole words; the tray icon's bundle folder keeps its name.
check_words() {
    what=$1 file=$2
    # One line, so that a phrase the page breaks over two lines is found whole.
    sed 's#\\-#-#g' "$file" | tr '\n' ' ' | sed 's#/usr/share/orvik/Orvik menu bar item/#<bundle>#g' >"$stage/words"
    for word in "menu bar" "menu-bar" "status item" "pane" "panes" "sheet" "sheets" "Dock" "Finder" \
        "System Preferences" "login item"; do
        ! grep -qw -- "$word" "$stage/words" ||
            fail "$what says \"$word\": ...$(grep -o -- ".\{0,40\}$word.\{0,40\}" "$stage/words" | head -1)..."
    done
    grep -qi "session bus" "$stage/words" || fail "$what does not say what it does without a session bus"
    grep -qi "display" "$stage/words" || fail "$what does not say what it does without a display"
}

start_as() {
    name=$1 expected=$2 display=$3
    [ "$expected" != - ] || return 0
    status=0
    (cd "$stage" && env $display timeout 60 "$program") >"$stage/out" 2>"$stage/err" </dev/null || status=$?
    [ "$status" != 124 ] || fail "$name ran on with ${display:-no display} and no session bus"
    [ "$status" = 1 ] || fail "$name exited $status, not 1, with ${display:-no display}: $(cat "$stage/err")"
    case "$expected" in
    bus) reason="no D-Bus session bus" ;;
    display) reason="no display" ;;
    esac
    grep -q "$reason" "$stage/err" || fail "$name did not say \"$reason\": $(cat "$stage/err")"
}

count=0
for program in "$@"; do
    name=$(basename "$program")
    row=$(echo "$table" | awk -v name="$name" '$1 == name')
    [ -n "$row" ] || fail "$name has no row in the table"
    status=0
    (cd "$stage" && "$program" --help) >"$stage/help" 2>&1 || status=$?
    [ "$status" = 0 ] || fail "$name --help exited $status"
    check_words "$name --help" "$stage/help"
    gzip -dc "$pages/$name.1.gz" >"$stage/page" || fail "$name has no manual page in $pages"
    check_words "the manual page of $name" "$stage/page"
    start_as "$name" "$(echo "$row" | awk '{ print $2 }')" QT_QPA_PLATFORM=offscreen
    start_as "$name" "$(echo "$row" | awk '{ print $3 }')" ""
    count=$((count + 1))
done
echo "PASS: $count programs"
