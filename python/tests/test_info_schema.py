"""jbgfilter.info() and `jbig info --json` tell one schema, the one the README's table gives."""

import json
import re

import pytest

import jbgfilter

from conftest import DATA, ROOT

FILES = sorted((DATA / "conformance").glob("*.jbg")) + sorted((DATA / "orders").glob("*.jbg"))
PYTHON_ONLY = {"kind", "palette_colors", "stripe_lines"}
OPTIONAL = {"height_recovered"}


def readme_schema():
    """The keys of the README's schema table, and which of them only Python gives."""
    text = (ROOT / "README.md").read_text()
    table = re.search(r"<!-- info-schema:begin -->(.*?)<!-- info-schema:end -->", text, re.S)
    assert table, "README.md has no schema table between the info-schema markers"
    keys, python = set(), set()
    for row in table.group(1).splitlines():
        cells = [cell.strip() for cell in row.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`"):
            continue
        names = set(re.findall(r"`([a-z_]+)`", cells[0]))
        keys |= names
        if cells[2] == "Python":
            python |= names
    return keys, python


def test_the_readme_table_is_what_both_give():
    keys, python = readme_schema()
    assert python == PYTHON_ONLY
    assert "layer_sizes" in keys and "stripe_height" in keys


@pytest.mark.parametrize("path", FILES, ids=lambda path: path.name)
def test_info_gives_what_the_tool_gives(tool, path):
    keys, python_only = readme_schema()
    result = tool("info", "--json", path, check=False)
    described = json.loads(result.stdout)[0]
    if "error" in described:
        with pytest.raises(jbgfilter.Error):
            jbgfilter.info(path)
        return
    assert result.returncode == 0
    info = jbgfilter.info(str(path))
    # Every key the tool writes, with the JSON value it writes: the dict through JSON and back.
    assert set(described) - OPTIONAL == keys - python_only - OPTIONAL
    assert set(info) == set(described) | python_only
    assert json.loads(json.dumps({key: info[key] for key in described})) == described
    # The same stream as bytes: the same facts, with no file name.
    from_bytes = jbgfilter.info(path.read_bytes())
    assert from_bytes["file"] is None
    assert {k: v for k, v in from_bytes.items() if k != "file"} == {k: v for k, v in info.items() if k != "file"}


def test_former_values_stay_for_one_release():
    palette = jbgfilter.info(DATA / "conformance" / "v34_palette_p8.jbg")
    assert palette["palette"] == {"entries": 256, "order_code": 5}
    assert palette["palette"][:2] == palette["palette_colors"][:2] == [(255, 255, 255), (254, 254, 254)]
    assert len(palette["palette"]) == 256 and palette["stripe_lines"] == palette["stripe_height"]
    layered = jbgfilter.info(DATA / "conformance" / "v60_d3_lrltwo.jbg")
    assert layered["layers"] == 4 and layered["layers"] == [(25, 19), (50, 38), (100, 75), (200, 150)]
    assert layered["layers"][-1] == (200, 150) and list(layered["layers"]) == [tuple(s) for s in layered["layer_sizes"]]
    assert layered["options"] == "LRLTWO TPDON TPBON" and layered["options"] == ["LRLTWO", "TPDON", "TPBON"]
    assert "TPDON" in layered["options"] and "TPD" not in layered["options"] and len(layered["options"]) == 3
