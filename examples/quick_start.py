"""Which of these invoice amounts make up a payment of 1,130.50?"""

import corvant

invoices = [
    (250.00, 1001),
    (480.25, 1002),
    (99.90, 1003),
    (400.25, 1004),
    (650.25, 1005),
    (130.00, 1006),
]
payment = 1130.50

# The result is (ids, values) or (None, None). Testing result[0] rather than
# an unpacked name lets a type checker see that both lists are there after it.
result = corvant.find_match(invoices, payment, 3, False)
if result[0] is None:
    print(f"No combination of up to 3 invoices adds up to {payment:.2f}")
else:
    ids, values = result
    print(f"Payment {payment:.2f} = " + " + ".join(f"{v:.2f} (invoice {i})" for i, v in zip(ids, values)))
