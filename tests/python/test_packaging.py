"""The README is also the package's page on PyPI, where a relative link or a
bare in-page anchor leads nowhere: every link in it must be absolute."""

import re
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def test_readme_links_are_absolute():
    text = README.read_text(encoding="utf-8")
    inline = re.findall(r"\]\(\s*<?([^)\s>]+)", text)
    defined = re.findall(r"^\s*\[[^\]]+\]:\s*<?(\S+?)>?\s*$", text, flags=re.M)
    targets = inline + defined
    assert targets, "no links found: the pattern no longer matches the README"
    assert [t for t in targets if not t.startswith("https://")] == []
