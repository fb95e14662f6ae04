"""The state walker never waits for ever on a picture program: a state whose window the system never made
active fails with the program's reason, and a program that says nothing more fails once the walker's bound
on silence has passed, with what it was waiting after. Each program here is a shell that behaves so.

    state_walker_bounds.py     (in at_session.sh)
"""

import shlex
import sys
import time

import state_walker
from atspi_support import ScenarioFailure, fail, run

REASON = 'not active after 45 s; the keyboard is Qt\'s window "Firmware Update" (FirmwareAssistantWindow)'


def walk_fails(session, script):
    """The walker's failure on a program that is this shell script, and the seconds it took."""
    sys.argv = ['state_walker.py', 'sh', '-c', script]
    started = time.monotonic()
    try:
        state_walker.walk(session)
    except ScenarioFailure as failure:
        return str(failure), time.monotonic() - started
    fail('the walk of %r passed' % script)


def scenario(session):
    state_walker.SILENCE_BOUND = 3
    # The state's window never got the keyboard: the state fails with the program's reason, and the program
    # is let go on to its end.
    failure, _ = walk_fails(session, 'echo %s; read answer; exit 0' % shlex.quote('inactive selection-menu-open: ' + REASON))
    if 'FAULT selection-menu-open: ' + REASON not in failure or '1 faults in 1 states' not in failure:
        fail('an inactive state failed as: %s' % failure)

    # A program that stops saying anything: a failure after the bound, naming the state it stopped after.
    failure, took = walk_fails(session, 'echo "inactive first: never active"; read answer; exec sleep 120')
    if 'stopped after state first' not in failure or 'said nothing for 3 s' not in failure:
        fail('a silent program failed as: %s' % failure)
    if not 3 <= took < 60:
        fail('a silent program failed after %.1f s, not once the 3 s bound had passed' % took)


if __name__ == '__main__':
    run(scenario)
