"""Numbers that convert only through __float__ / __index__, shared by the tests."""


class Float:
    """Converts to `value` through __float__, raising it when it is an
    exception; runs `hook` first when one is given."""

    def __init__(self, value, hook=None):
        self.value, self.hook = value, hook

    def __float__(self):
        if self.hook:
            self.hook()
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


class Index:
    """Converts to `value` through __index__; runs `hook` first when one is given."""

    def __init__(self, value, hook=None):
        self.value, self.hook = value, hook

    def __index__(self):
        if self.hook:
            self.hook()
        return self.value
