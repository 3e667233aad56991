#!/usr/bin/env python3
"""Match received payments to the open items (invoices, credit notes) they settle.

The reconciliation tool is installed with the package: `corvant-reconcile`
(or `python -m corvant_reconcile`) runs it, and so does this script, from a
clone, once `python3 -m pip install .` has been run there. See
`corvant-reconcile --help` and the README.
"""

import sys

try:
    from corvant_reconcile.cli import main
except ModuleNotFoundError as error:
    if error.name not in ("corvant", "corvant_reconcile"):
        raise
    sys.exit("reconcile: corvant is not installed; run `python3 -m pip install .` in the repository first")

if __name__ == "__main__":
    main(sys.argv[1:])
