"""Calls that the type information must refuse: test_typing.py expects a
checker error on exactly the lines marked `misuse`, and on no other line."""

import corvant

corvant.find_match([(1.0, 2.5)], 1.0, 1, False)  # misuse: a float id
corvant.find_match([("1.5", 1)], 1.0, 1, False)  # misuse: a str value
corvant.find_match([[1.0, 1]], 1.0, 1, False)  # misuse: items must be tuples
corvant.find_match([(1.0, 1, 2)], 1.0, 1, False)  # misuse: items are pairs
corvant.find_match({(1.0, 1)}, 1.0, 1, False)  # misuse: a set is no sequence
corvant.find_match([], 1.0, 2.0, False)  # misuse: combos is an int
corvant.find_match([], 1.0, 2, 1)  # misuse: debug is a bool
corvant.find_match([], 1.0, 2)  # misuse: debug is missing
corvant.find_match([], 1.0, 2, False, verbose=True)  # misuse: no such parameter
ids, values = corvant.find_match([], 1.0, 2, False)
ids.append(1)  # misuse: ids may be None
total: float = sum(values)  # misuse: values may be None
corvant.find_match("ab", 1.0, 1, False)  # misuse: a str is no sequence of pairs
# A dict literal in the call is checked against the parameter as its context,
# which some checker versions let through: a dict already made is what a
# caller passes by mistake.
by_name = {"a": (1.0, 1)}
corvant.find_match(by_name, 1.0, 1, False)  # misuse: a dict is no sequence
corvant.find_match(((1.0, i) for i in range(2)), 1.0, 1, False)  # misuse: a generator is no sequence
corvant.find_match([], "1.0", 1, False)  # misuse: target is a number
corvant.find_match([], 1.0, 1, None)  # misuse: debug is a bool
