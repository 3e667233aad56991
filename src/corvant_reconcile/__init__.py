"""Payment reconciliation with corvant: match received payments to the open
items (invoices, credit notes) of the same customer that they settle, and say
how far each match can be trusted.

Run it as `corvant-reconcile` or `python -m corvant_reconcile`. Modules, each
with one job:

- `amounts`: the amount formats of real exports and their two readings;
- `ledger`: reading a CSV file into a table, refusing bad input with one
  clear message (`InputError`);
- `matching`: the per-customer search: matches by reference and by amount,
  their chance and alternatives, what is closed, the near-miss hints;
- `shards`: cutting the ledger into shards by customer and running them
  serially;
- `workers`, `worker`: worker processes under a time budget per payment
  (`--jobs`, `--max-seconds`);
- `cluster`: the shards as tasks on a Dask cluster (`--scheduler`);
- `report`: the text report, the `--out` and `--remaining` files;
- `progress`: the progress bar on a terminal;
- `cli`: the command line.
"""
