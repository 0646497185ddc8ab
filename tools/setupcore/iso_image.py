"""Makes an ISO 9660 image of a folder with xorriso, for the fixture makers."""

import os
import subprocess
import sys


def make_iso(tree, iso):
    """Images tree (deep folders kept in place) as iso and returns its bytes.

    xorriso is quiet when it succeeds; when it fails, its own messages are
    shown.  Its exit value 1 means a signal from outside stopped it, which
    says nothing about the tree, so that one is tried up to three times.
    """
    os.makedirs(os.path.dirname(iso), exist_ok=True)
    for attempt in (1, 2, 3):
        if os.path.exists(iso):
            os.remove(iso)
        run = subprocess.run(["xorriso", "-as", "mkisofs", "-D", "-V", "QUENDAR_CD", "-o", iso, tree],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if run.returncode == 0:
            with open(iso, "rb") as f:
                return f.read()
        sys.stderr.write("xorriso failed (exit %d, attempt %d) making %s:\n%s\n"
                         % (run.returncode, attempt, iso, run.stdout.decode("latin-1")))
        if run.returncode != 1:
            break
    raise SystemExit("xorriso could not make " + iso)
