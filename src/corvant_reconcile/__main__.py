"""`python -m corvant_reconcile`: the same as the `corvant-reconcile` command."""

from .cli import main

if __name__ == "__main__":
    main()
