"""Payment reconciliation with corvant: match received payments to the open
items (invoices, credit notes) of the same customer that they settle.

Modules, each with one job:

- `ledger`: reading the two CSV files into tables, refusing bad input with one
  clear message (`InputError`);
- `matching`: the per-customer search: matches, the ambiguity flag, the work
  budget and the near-miss hints;
- `shards`: cutting the ledger into shards by customer and running them
  serially, in worker processes or on a Dask cluster;
- `report`: the text report and the CSV file;
- `progress`: the progress bar on a terminal;
- `cli`: the command line (`examples/reconcile.py` runs it).
"""
