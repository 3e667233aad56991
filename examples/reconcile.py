#!/usr/bin/env python3
"""Match received payments to the open items (invoices, credit notes) they settle.

    python3 examples/reconcile.py [--items CSV] [--payments CSV] [--max-items N]
        [--encoding NAME] [--out CSV] [--max-combinations N] [--tolerance-cents N]
        [--jobs N | --scheduler ADDRESS]

Open items:  reference,customer,amount    (one row per invoice or credit note)
Payments:    payment,customer,amount      (in the order they were received)

Payments are taken in file order. For each one, corvant finds the first
combination of at most N (default 4) of that customer's open items whose
amounts add up to the payment; those items are then closed, so no item settles
two payments. The output lists the matches (flagging those another
combination of the same size would also settle), then the payments left
unmatched with the reason and any near miss.

Only the payer's own items are searched: with hundreds of items, some
combination of four would add up to almost any amount by chance.

The work is in the package `reconciliation` beside this script.
"""

import sys

try:
    from reconciliation.cli import main
except ModuleNotFoundError as error:
    if error.name != "corvant":
        raise
    sys.exit("reconcile: the corvant module is not installed; run `python3 -m pip install .` in the repository first")

if __name__ == "__main__":
    main(sys.argv[1:])
